// The Azure application registration that the sign-in to SharePoint Online
// with the user's own account needs: TAzureConfigFrame edits the application
// id and the redirect address kept in the settings, TAzureFrame is the dialog
// around it (the main window's "Connect with Sharepoint Online"). While
// either value is empty the scan-target chooser shows a hint with a help
// link instead.
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace norvane {

class TGlobalOptions;
class TVELLDiskSpaceGlobalOptions;

/// The group of the two values. GUI thread only.
class TAzureConfigFrame : public QGroupBox {
  Q_OBJECT
public:
  explicit TAzureConfigFrame(QWidget* pParent = nullptr);

  /// The redirect field's hint ("<product>://auth") and both fields from
  /// the settings. Registry errors propagate.
  void ApplyOptionsToFrame(const TVELLDiskSpaceGlobalOptions& pOptions);
  /// Writes both fields to the settings as typed. Raises what the settings
  /// raise for a value they refuse (EInvalidArgumentValue), before anything
  /// is written when the first one is refused.
  void ApplyFrameToOptions(TVELLDiskSpaceGlobalOptions& pOptions) const;
  /// Why the settings would refuse the fields ("" when they take them):
  /// the application id must be a GUID, the redirect address an https://
  /// address; empty fields are taken.
  std::string Validate() const;

  QLineEdit* ApplicationIDEdit() const { return fApplicationID; }
  QLineEdit* RedirectURIEdit() const { return fRedirectURI; }
  QLabel* FurtherInfoLink() const { return fFurtherInfo; }

  /// Opens a help topic (the link opens topic 650). Default: the program's
  /// help.
  std::function<void(int pTopic)> ShowHelpTopic;

private:
  QLineEdit* fApplicationID = nullptr;
  QLineEdit* fRedirectURI = nullptr;
  QLabel* fFurtherInfo = nullptr;
};

/// "Azure Application Registration": the frame with "Cancel" and "Ok".
/// "Ok" writes both values in one change of the settings and closes; a
/// value the settings refuse is shown in the dialog, which stays open with
/// nothing written. "Cancel" writes nothing. GUI thread only.
class TAzureFrame : public QDialog {
  Q_OBJECT
public:
  /// pOptions: the settings edited (nullptr: the program's).
  explicit TAzureFrame(QWidget* pParent = nullptr, TVELLDiskSpaceGlobalOptions* pOptions = nullptr);

  TAzureConfigFrame* ConfigFrame() const { return fFrame; }
  QPushButton* OkButton() const { return fOk; }
  QPushButton* CancelButton() const { return fCancel; }
  /// The refusal shown after "Ok" (hidden while there is none).
  QLabel* ErrorLabel() const { return fError; }

  /// "Ok": see the class.
  void Apply();

private:
  TVELLDiskSpaceGlobalOptions& Options() const;

  TVELLDiskSpaceGlobalOptions* fOptions = nullptr;
  /// The program's settings when none were given.
  mutable std::shared_ptr<TGlobalOptions> fProgramOptions;
  TAzureConfigFrame* fFrame = nullptr;
  QLabel* fError = nullptr;
  QPushButton* fOk = nullptr;
  QPushButton* fCancel = nullptr;
};

} // namespace norvane
