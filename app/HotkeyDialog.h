// The dialog behind "Select hotkey": the user presses the combination that
// brings the main window to the front, and Apply (or Enter) grabs it. A
// combination that another program holds is refused in the dialog, which
// stays open; an empty one only releases the hotkey. Closing the dialog
// otherwise keeps the stored combination and grabs it again.
//
// GUI thread only.
#pragma once

#include "ui/Form.h"

#include <cstdint>
#include <functional>

class QKeySequence;
class QKeySequenceEdit;
class QLabel;
class QPushButton;

namespace norvane {

class TGlobalOptions;

/// The shortcut value the settings store for a key sequence's first
/// combination (the inverse of ShortCutToKeySequence); 0 for an empty
/// sequence or a key that cannot be a hotkey.
uint16_t KeySequenceToShortCut(const QKeySequence& pSequence);

/// How the dialog reaches the hotkey: Register grabs a shortcut (false when
/// another program holds it or the desktop allows no grab), Unregister
/// releases the one grabbed, Available tells whether grabs are possible.
struct THotkeyServices {
  std::function<bool(uint16_t pShortCut)> Register;
  std::function<void()> Unregister;
  std::function<bool()> Available;
};

class TChooseHotkeyForm : public TVELLForm {
  Q_OBJECT

public:
  TChooseHotkeyForm(QWidget* pOwner, TGlobalOptions& pOptions, THotkeyServices pServices);

  /// Apply: stores and grabs the edit's combination and closes the dialog
  /// (true), or shows why it cannot and stays open (false).
  bool Apply();

  QKeySequenceEdit* HotkeyEdit() const { return fHotkeyEdit; }
  QPushButton* OKButton() const { return fOKButton; }
  /// The reason of the last refusal; hidden while there is none.
  QLabel* ErrorLabel() const { return fErrorLabel; }

protected:
  void showEvent(QShowEvent* pEvent) override;
  void closeEvent(QCloseEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  void ShowError(const QString& pText);

  TGlobalOptions& fOptions;
  THotkeyServices fServices;
  QKeySequenceEdit* fHotkeyEdit = nullptr;
  QPushButton* fOKButton = nullptr;
  QLabel* fErrorLabel = nullptr;
  bool fApplied = false;
};

} // namespace norvane
