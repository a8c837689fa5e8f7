// TRegExEdit: a single-line edit for a regular expression that can check
// its text while the user types. An invalid expression gets a red frame and
// the engine's error message as the edit's hint; a valid (or empty) one
// shows the normal frame and the edit's own hint again.
//
// GUI thread only; the event OnChange is the edit's (ui/Edit.h).
#pragma once

#include "ui/Edit.h"

#include <QString>

namespace norvane {

class TRegExEdit : public TVELLEdit {
  Q_OBJECT

public:
  explicit TRegExEdit(QWidget* pParent = nullptr);

  /// Validate on every change of the text. Switching it on validates at
  /// once; switching it off marks the edit valid.
  bool AutoValidateRegEx() const { return fAutoValidateRegEx; }
  void SetAutoValidateRegEx(bool pValue);
  /// The result of the last validation (true for a new edit).
  bool IsValid() const { return fIsValid; }
  /// Checks the syntax of the text now; the empty text is valid.
  void ValidateRegEx();

protected:
  void paintEvent(QPaintEvent* pEvent) override;

private:
  void SetValid(bool pValid, const std::string& pMessage);
  /// The edit's own hint while the error message is shown as hint.
  QString fHint;
  bool fHintStored = false;
  bool fFrameVisible = false;
  bool fAutoValidateRegEx = false;
  bool fIsValid = true;
};

} // namespace norvane
