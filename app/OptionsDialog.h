// The Options dialog: the settings a user changes, on pages picked from a
// list on the left (general and window behaviour, search, result list,
// print and export, network, e-mail). Every control shows the value the settings
// hold when the dialog is shown; OK and Apply write the values that differ
// through the settings objects in one batch, so their change event fires
// once and the window follows at once, and save the settings file; Cancel
// and closing change nothing.
//
// GUI thread only.
#pragma once

#include "settings/GlobalOptions.h"
#include "ui/Form.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace norvane {

class TCredentialStore;
class TGlobalOptions;
class TPageSetupFrame;

/// The pages of the dialog, in the order of the page list.
enum class TOptionsPage : uint8_t { opGeneral, opSearch, opResults, opPrint, opNetwork, opMail };

class TOptionsForm : public TVELLForm {
  Q_OBJECT

public:
  /// pCredentials: where the network page forgets saved passwords (nullptr:
  /// TCredentialStore::Instance() when asked).
  TOptionsForm(QWidget* pOwner, TGlobalOptions& pOptions,
               std::shared_ptr<TCredentialStore> pCredentials = nullptr);
  ~TOptionsForm() override;

  /// Shows pPage of the dialog modally with the current values; true when
  /// OK closed it. Blocking.
  bool Execute(TOptionsPage pPage = TOptionsPage::opGeneral);
  /// Selects a page.
  void ShowPage(TOptionsPage pPage);
  TOptionsPage CurrentPage() const;
  /// The controls from the settings as they are now.
  void ReadOptions();
  /// Writes the values that differ from the settings and saves them. False,
  /// with nothing written, when a value is refused (the dialog says why).
  bool Apply();
  /// The names of the settings the last Apply changed ("RunAsTrayIcon",
  /// "SizeUnit", ...): the window applies what belongs to it.
  const std::vector<std::string>& ChangedSettings() const { return fChanged; }
  bool Changed(std::string_view pSetting) const;

  /// After every Apply that changed a setting.
  std::function<void(TOptionsForm& pSender)> OnApplied;

  QListWidget* PageList() const { return fPageList; }
  QStackedWidget* Pages() const { return fPages; }
  QPushButton* OKButton() const { return fOKButton; }
  QPushButton* CancelButton() const { return fCancelButton; }
  QPushButton* ApplyButton() const { return fApplyButton; }
  /// A check box of the dialog by its setting's name ("ShowCheckBoxes").
  QCheckBox* CheckBox(std::string_view pSetting) const;
  QComboBox* LanguageCombo() const { return fLanguage; }
  QComboBox* ThemeCombo() const { return fTheme; }
  QComboBox* FontSizeCombo() const { return fFontSize; }
  QComboBox* SizeUnitCombo() const { return fSizeUnit; }
  QComboBox* DateFormatCombo() const { return fDateFormat; }
  QComboBox* DateStyleCombo() const { return fDateStyle; }
  QSpinBox* HistoryCountSpin() const { return fHistoryCount; }
  TPageSetupFrame* PageSetup() const { return fPageSetup; }
  /// The report font's height in millimetres.
  QDoubleSpinBox* ExportFontSizeSpin() const { return fExportFontSize; }
  QLineEdit* ExportTitleEdit() const { return fExportTitle; }
  QLineEdit* ForgetAddressEdit() const { return fForgetAddress; }
  QLineEdit* ForgetUserEdit() const { return fForgetUser; }
  QPushButton* ForgetButton() const { return fForgetButton; }
  QLabel* ForgetResultLabel() const { return fForgetResult; }
  /// The Amazon S3 server (empty: Amazon's own) and region of the network page.
  QLineEdit* S3EndpointEdit() const { return fS3Endpoint; }
  QLineEdit* S3RegionEdit() const { return fS3Region; }
  /// The e-mail page: the way mail leaves (0 the desktop's mail program,
  /// 1 an SMTP server), the template and the SMTP server's settings. The
  /// password is never shown; one typed goes to the desktop's keyring.
  QComboBox* MailTransportCombo() const { return fMailTransport; }
  QLineEdit* MailFromEdit() const { return fMailFrom; }
  QLineEdit* MailToEdit() const { return fMailTo; }
  QLineEdit* MailSubjectEdit() const { return fMailSubject; }
  /// 0 text, 1 HTML.
  QComboBox* MailFormatCombo() const { return fMailFormat; }
  QLineEdit* SmtpServerEdit() const { return fSmtpServer; }
  QSpinBox* SmtpPortSpin() const { return fSmtpPort; }
  /// 0 SSL/TLS (STARTTLS when the server offers only that), 1 STARTTLS,
  /// 2 none (only without a password).
  QComboBox* SmtpEncryptionCombo() const { return fSmtpEncryption; }
  QCheckBox* SmtpSignInCheckBox() const { return fSmtpSignIn; }
  QLineEdit* SmtpUserEdit() const { return fSmtpUser; }
  QLineEdit* SmtpPasswordEdit() const { return fSmtpPassword; }
  QLineEdit* AzureEndpointEdit() const { return fAzureEndpoint; }

  /// Forgets the saved password of the address and user in the network
  /// page's fields and tells in the page what happened.
  void ForgetPassword();

  void ReTranslate() override;

protected:
  void showEvent(QShowEvent* pEvent) override;
  /// Grows the dialog to its largest page, within the screen.
  void FitToPages();

private:
  /// A yes/no setting shown as a check box.
  struct TBoolSetting {
    std::string Name;
    std::function<bool()> Get;
    std::function<void(bool)> Set;
    QCheckBox* Box = nullptr;
  };

  QWidget* AddPage(const char* pTitle);
  QCheckBox* AddBool(QWidget* pPage, std::string pName, const char* pCaption,
                     std::function<bool()> pGet, std::function<void(bool)> pSet);
  /// A line edit with its label on pPage (pPlaceholder may be nullptr).
  QLineEdit* AddEdit(QWidget* pPage, const char* pName, const char* pCaption,
                     const char* pPlaceholder);
  /// A combo box with its label on pPage.
  QComboBox* AddCombo(QWidget* pPage, const char* pName, const char* pCaption);
  void CreateGeneralPage();
  void CreateSearchPage();
  void CreateResultsPage();
  void CreatePrintPage();
  void CreateNetworkPage();
  void CreateMailPage();
  /// The SMTP controls follow the transport and the sign-in choice.
  void EnableMailControls();
  /// Checks the e-mail page and keeps a typed password in the keyring;
  /// false with the page shown and the reason told when it refuses.
  bool AcceptMailPage();
  /// Writes the e-mail page's values that differ (inside Apply's batch).
  void ApplyMailPage();
  void FillChoices();
  /// The report font height's unit in the current language.
  void SetFontHeightUnit();
  void Note(std::string pSetting);
  /// The report font height of the print page (0.1 mm).
  int32_t ExportFontSizeNow() const;

  TGlobalOptions& fOptions;
  std::shared_ptr<TCredentialStore> fCredentials;
  std::vector<const char*> fPageTitles;
  std::vector<TBoolSetting> fBools;
  std::vector<std::string> fChanged;
  QListWidget* fPageList = nullptr;
  QStackedWidget* fPages = nullptr;
  QPushButton* fOKButton = nullptr;
  QPushButton* fCancelButton = nullptr;
  QPushButton* fApplyButton = nullptr;
  QComboBox* fLanguage = nullptr;
  QComboBox* fTheme = nullptr;
  QComboBox* fFontSize = nullptr;
  QComboBox* fSizeUnit = nullptr;
  QComboBox* fDateFormat = nullptr;
  QComboBox* fDateStyle = nullptr;
  QSpinBox* fHistoryCount = nullptr;
  TPageSetupFrame* fPageSetup = nullptr;
  QDoubleSpinBox* fExportFontSize = nullptr;
  QLineEdit* fExportTitle = nullptr;
  QLineEdit* fForgetAddress = nullptr;
  QLineEdit* fForgetUser = nullptr;
  QPushButton* fForgetButton = nullptr;
  QLabel* fForgetResult = nullptr;
  QLineEdit* fS3Endpoint = nullptr;
  QLineEdit* fS3Region = nullptr;
  QComboBox* fMailTransport = nullptr;
  QLineEdit* fMailFrom = nullptr;
  QLineEdit* fMailTo = nullptr;
  QLineEdit* fMailSubject = nullptr;
  QComboBox* fMailFormat = nullptr;
  QLineEdit* fSmtpServer = nullptr;
  QSpinBox* fSmtpPort = nullptr;
  QComboBox* fSmtpEncryption = nullptr;
  QCheckBox* fSmtpSignIn = nullptr;
  QLineEdit* fSmtpUser = nullptr;
  QLineEdit* fSmtpPassword = nullptr;
  QLineEdit* fAzureEndpoint = nullptr;
  /// What the range-bound controls showed after ReadOptions: a stored value
  /// outside their range shows clamped, and is written only when the user
  /// changes the control.
  std::optional<int> fShownHistoryCount;
  std::optional<int32_t> fShownExportFontSize;
  std::optional<TRect> fShownMargins;
};

} // namespace norvane
