// The window of a task dialog: icon, instruction and text on the content
// area, custom buttons (as command links when any has a note), and the
// verification check box and the common buttons on the footer. Only
// ui/Dialogs.cpp builds it.
#pragma once

#include "ui/Dialogs.h"

#include <QDialog>

class QAbstractButton;
class QCheckBox;

namespace norvane::detail {

/// GUI thread only.
class TTaskDialogForm : public QDialog {
  Q_OBJECT

public:
  /// Builds the window from the record (texts translated by the caller).
  TTaskDialogForm(TTaskDialogProperties& pProperties, QWidget* pParent);

  /// The modal result of the button pressed; mrCancel when the window was
  /// closed otherwise (Escape, the window's close button).
  int Answer() const { return fAnswer; }
  bool CheckBoxChecked() const;

protected:
  void reject() override;
  void showEvent(QShowEvent* pEvent) override;

private:
  void Finish(int pModalResult);

  TTaskDialogProperties& fProperties;
  QCheckBox* fCheckBox = nullptr;
  QAbstractButton* fDefaultButton = nullptr;
  int fAnswer = mrCancel;
};

} // namespace norvane::detail
