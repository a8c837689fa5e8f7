// The options dialog against a real settings file in a private
// XDG_CONFIG_HOME: every control shows the value the settings hold, OK and
// Apply write the changed ones in one change event and save the file that
// a new settings object reads back, Cancel leaves the file byte for byte
// as it was, refused margins write nothing, the print preview lays the
// report out again only when its print settings changed, a saved
// password is forgotten in the desktop's keyring (checked with
// `secret-tool` on a private session bus), and the Amazon S3 server's
// address and region are checked before they are written.
#include "app/OptionsDialog.h"

#include "export/print/PageSetup.h"
#include "export/print/PrintPreview.h"
#include "foundation/Exceptions.h"
#include "platform/SecretStore.h"
#include "services/Localization.h"
#include "services/NetUrl.h"
#include "services/WindowsEventLog.h"
#include "settings/CredentialStore.h"
#include "settings/ExportTypes.h"
#include "settings/Options.h"
#include "tests/support/PrivateConfigHome.h"
#include "tests/support/ShellCommands.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

namespace norvane {
namespace {

namespace fs = std::filesystem;

std::string FileBytes(const std::string& pPath) {
  std::ifstream file(pPath, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

/// Runs pStep once pWidget is shown by a modal loop: queued again until the
/// widget shows, a bounded number of times (only a hang exhausts it).
void WhenShown(QWidget* pWidget, std::function<void()> pStep, int pTries = 100000) {
  QTimer::singleShot(0, pWidget, [pWidget, pStep = std::move(pStep), pTries]() mutable {
    if (pWidget->isVisible() || pTries <= 0)
      pStep();
    else
      WhenShown(pWidget, std::move(pStep), pTries - 1);
  });
}

class OptionsDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    fConfig.emplace("norvane-options");
    TProcessState::SetNoGui(false);
    fOptions = TVellGlobalOptions::New<TGlobalOptions>();
    fCookie = fOptions->AddChangeHandler(
        [this](TVellGlobalOptions&, TUpdateLevel) { ++fChangeEvents; });
    fDialog = std::make_unique<TOptionsForm>(nullptr, *fOptions);
  }
  /// Apply, the warnings it shows taking their defaults without a user
  /// interface.
  bool ApplyWithoutUserInterface() {
    TProcessState::SetNoGui(true);
    const bool applied = fDialog->Apply();
    TProcessState::SetNoGui(false);
    return applied;
  }
  void TearDown() override {
    fDialog.reset();
    fOptions->RemoveChangeHandler(fCookie);
    fOptions.reset();
    fConfig.reset();
  }
  void Show() {
    fDialog->show();
    fChangeEvents = 0;
  }
  /// The settings file with the values of now, saved.
  std::string SavedFile() {
    fOptions->WriteOptions();
    return FileBytes(fOptions->GetXMLFileName());
  }

  std::optional<test::TPrivateConfigHome> fConfig;
  std::shared_ptr<TGlobalOptions> fOptions;
  std::unique_ptr<TOptionsForm> fDialog;
  size_t fCookie = 0;
  int fChangeEvents = 0;
};

TEST_F(OptionsDialogTest, ThePagesAreListedAndTheControlsShowTheSettings) {
  fOptions->SetRunAsTrayIcon(true);
  fOptions->SetShowCheckBoxes(true);
  fOptions->SetFollowReparsePoints(true);
  fOptions->SetSizeUnit(TSizeUnit::suMega);
  fOptions->SetFontSize(12);
  fOptions->SetUIStyle(TUIStyle::Dark);
  fOptions->SetSearchHistoryPatternsCount(23);
  fOptions->SetExportTitle("Quarterly");
  fOptions->SetOrientationLandscape(true);
  fOptions->GetMedia()->GetItem(TMediaType::cmPrinter)->SetPrintMargins({100, 110, 120, 130});
  fOptions->SetEmailTransportType(TEmailTransportType::ettSmtp);
  fOptions->GetMail()->SetMailFrom("me@example.org");
  fOptions->GetMail()->SetMailTo("you@example.org");
  fOptions->GetMailTransportSettings()->SetServerAddress("smtp.example.org");
  fOptions->GetMailTransportSettings()->SetServerPort(587);
  fOptions->GetMailTransportSettings()->SetIsAuthenticationRequired(true);
  fOptions->GetMailTransportSettings()->SetUsername("me");
  fOptions->GetMailTransportSettings()->SetPassword("old secret");
  Show();
  ASSERT_EQ(fDialog->PageList()->count(), 6);
  EXPECT_EQ(fDialog->PageList()->item(0)->text(), "General");
  EXPECT_EQ(fDialog->PageList()->item(3)->text(), "Print and export");
  EXPECT_EQ(fDialog->PageList()->item(5)->text(), "E-mail");
  EXPECT_EQ(fDialog->Pages()->count(), 6);
  fDialog->ShowPage(TOptionsPage::opPrint);
  EXPECT_EQ(fDialog->Pages()->currentIndex(), 3);
  EXPECT_EQ(fDialog->CurrentPage(), TOptionsPage::opPrint);

  EXPECT_TRUE(fDialog->CheckBox("RunAsTrayIcon")->isChecked());
  EXPECT_TRUE(fDialog->CheckBox("ShowTrayIconOnMinimizeOnly")->isEnabled());
  EXPECT_TRUE(fDialog->CheckBox("ShowCheckBoxes")->isChecked());
  EXPECT_TRUE(fDialog->CheckBox("FollowReparsePoints")->isChecked());
  EXPECT_FALSE(fDialog->CheckBox("StartMaximized")->isChecked());
  EXPECT_EQ(fDialog->SizeUnitCombo()->currentText(), "MB");
  EXPECT_EQ(fDialog->FontSizeCombo()->currentText(), "Large");
  EXPECT_EQ(fDialog->ThemeCombo()->currentText(), "Dark theme");
  EXPECT_EQ(fDialog->HistoryCountSpin()->value(), 23);
  EXPECT_EQ(fDialog->ExportTitleEdit()->text(), "Quarterly");
  EXPECT_EQ(fDialog->PageSetup()->Margins(), (TRect{100, 110, 120, 130}));
  EXPECT_EQ(fDialog->PageSetup()->Orientation(), TPrinterOrientation::poLandscape);

  EXPECT_EQ(fDialog->MailTransportCombo()->currentIndex(), 1);
  EXPECT_EQ(fDialog->MailFromEdit()->text(), "me@example.org");
  EXPECT_EQ(fDialog->MailToEdit()->text(), "you@example.org");
  EXPECT_EQ(fDialog->MailSubjectEdit()->text(), "Norvane Report");
  EXPECT_EQ(fDialog->SmtpServerEdit()->text(), "smtp.example.org");
  EXPECT_EQ(fDialog->SmtpPortSpin()->value(), 587);
  EXPECT_EQ(fDialog->SmtpEncryptionCombo()->currentIndex(), 1) << "STARTTLS";
  EXPECT_TRUE(fDialog->SmtpSignInCheckBox()->isChecked());
  EXPECT_EQ(fDialog->SmtpUserEdit()->text(), "me");
  EXPECT_TRUE(fDialog->SmtpPasswordEdit()->isEnabled());
  // No control ever shows the password.
  for (QLineEdit* edit : fDialog->findChildren<QLineEdit*>())
    EXPECT_EQ(edit->text().indexOf("old secret"), -1) << edit->objectName().toStdString();
}

TEST_F(OptionsDialogTest, EveryCheckBoxWritesItsOwnSetting) {
  struct TCase {
    const char* Name;
    std::function<bool(TGlobalOptions&)> Get;
  };
  const TCase cases[] = {
      {"StartMaximized", [](TGlobalOptions& o) { return o.GetStartMaximized(); }},
      {"DisableSplashScreen", [](TGlobalOptions& o) { return o.GetDisableSplashScreen(); }},
      {"RunAsTrayIcon", [](TGlobalOptions& o) { return o.GetRunAsTrayIcon(); }},
      {"ShowTrayIconOnMinimizeOnly",
       [](TGlobalOptions& o) { return o.GetShowTrayIconOnMinimizeOnly(); }},
      {"MinimizeOnOpen", [](TGlobalOptions& o) { return o.GetMinimizeOnOpen(); }},
      {"MultipleInstances", [](TGlobalOptions& o) { return o.GetMultipleInstances(); }},
      {"AlwaysStartAsAdministrator",
       [](TGlobalOptions& o) { return o.GetAlwaysStartAsAdministrator(); }},
      {"IncludeSubFolders", [](TGlobalOptions& o) { return o.GetIncludeSubFolders(); }},
      {"MatchNormalizedText", [](TGlobalOptions& o) { return o.GetMatchNormalizedText(); }},
      {"FollowReparsePoints", [](TGlobalOptions& o) { return o.GetFollowReparsePoints(); }},
      {"ExcludeFilterEnabled",
       [](TGlobalOptions& o) { return o.GetFilterOptions()->GetExcludeFilterEnabled(); }},
      {"DefaultValueAutomaticUpdates",
       [](TGlobalOptions& o) { return o.GetDefaultValueAutomaticUpdates(); }},
      {"AutoCheckDrives", [](TGlobalOptions& o) { return o.GetAutoCheckDrives(); }},
      {"HistoryEnabled", [](TGlobalOptions& o) { return o.GetHistoryEnabled(); }},
      {"AutoCompleteEnabled", [](TGlobalOptions& o) { return o.GetAutoCompleteEnabled(); }},
      {"ShowCheckBoxes", [](TGlobalOptions& o) { return o.GetShowCheckBoxes(); }},
      {"ShowStartButton", [](TGlobalOptions& o) { return o.GetShowStartButton(); }},
      {"AutoSort", [](TGlobalOptions& o) { return o.GetAutoSort(); }},
      {"EnableDragDrop", [](TGlobalOptions& o) { return o.GetEnableDragDrop(); }},
      {"UseSimpleMailBody", [](TGlobalOptions& o) { return o.GetUseSimpleMailBody(); }},
  };
  Show();
  for (const TCase& c : cases) {
    QCheckBox* box = fDialog->CheckBox(c.Name);
    ASSERT_NE(box, nullptr) << c.Name;
    const bool before = c.Get(*fOptions);
    EXPECT_EQ(box->isChecked(), before) << c.Name;
    box->setChecked(!before);
    ASSERT_TRUE(fDialog->Apply()) << c.Name;
    EXPECT_EQ(c.Get(*fOptions), !before) << c.Name;
    EXPECT_EQ(fDialog->ChangedSettings(), std::vector<std::string>{c.Name});
  }
  EXPECT_EQ(fChangeEvents, static_cast<int>(std::size(cases)));
}

TEST_F(OptionsDialogTest, OkSavesTheChangesInOneEventAndANewSettingsObjectReadsThem) {
  Show();
  int applied = 0;
  fDialog->OnApplied = [&applied](TOptionsForm&) { ++applied; };
  fDialog->CheckBox("StartMaximized")->setChecked(true);
  fDialog->SizeUnitCombo()->setCurrentIndex(3); // GB
  fDialog->DateFormatCombo()->setCurrentIndex(2);
  fDialog->HistoryCountSpin()->setValue(40);
  fDialog->ExportTitleEdit()->setText("Report of the archive");
  fDialog->ExportFontSizeSpin()->setValue(4.5);
  fDialog->PageSetup()->SetMargins({150, 160, 170, 180});
  fDialog->OKButton()->click();
  EXPECT_EQ(fChangeEvents, 1);
  EXPECT_EQ(applied, 1);
  EXPECT_TRUE(fDialog->Changed("PrintMargins"));

  // The title and the margins hold for this run; they are not kept in
  // the settings file.
  EXPECT_EQ(fOptions->GetExportTitle(), "Report of the archive");
  EXPECT_EQ(fOptions->GetMedia()->GetItem(TMediaType::cmPrinter)->GetPrintMargins(),
            (TRect{150, 160, 170, 180}));
  auto reread = TVellGlobalOptions::New<TGlobalOptions>();
  EXPECT_TRUE(reread->GetStartMaximized());
  EXPECT_EQ(reread->GetSizeUnit(), TSizeUnit::suGiga);
  EXPECT_EQ(reread->GetDateTimeFormat(), TDateFormat::dfDateTimeLong);
  EXPECT_EQ(reread->GetSearchHistoryPatternsCount(), 40);
  EXPECT_EQ(reread->GetExportFontSize(), 45);
}

TEST_F(OptionsDialogTest, CancelAndAnUnchangedOkLeaveTheFileAsItWas) {
  const std::string before = SavedFile();
  Show();
  fDialog->CheckBox("ShowCheckBoxes")->setChecked(true);
  fDialog->SizeUnitCombo()->setCurrentIndex(0);
  fDialog->ExportTitleEdit()->setText("not wanted");
  WhenShown(fDialog.get(), [this] { fDialog->CancelButton()->click(); });
  EXPECT_FALSE(fDialog->Execute(TOptionsPage::opResults));
  EXPECT_EQ(FileBytes(fOptions->GetXMLFileName()), before);
  EXPECT_FALSE(fOptions->GetShowCheckBoxes());
  EXPECT_EQ(fOptions->GetExportTitle(), "");
  EXPECT_EQ(fChangeEvents, 0);

  // Shown again, the dialog has the settings' values, not the cancelled
  // ones; OK without a change writes nothing and tells nobody.
  WhenShown(fDialog.get(), [this] {
    EXPECT_FALSE(fDialog->CheckBox("ShowCheckBoxes")->isChecked());
    EXPECT_EQ(fDialog->ExportTitleEdit()->text(), "");
    fDialog->OKButton()->click();
  });
  EXPECT_TRUE(fDialog->Execute());
  EXPECT_EQ(fDialog->ChangedSettings(), std::vector<std::string>{});
  EXPECT_EQ(FileBytes(fOptions->GetXMLFileName()), before);
  EXPECT_EQ(fChangeEvents, 0);
}

TEST_F(OptionsDialogTest, StoredValuesBeyondTheControlsRangeStayUntilTheUserChangesThem) {
  fOptions->SetSearchHistoryPatternsCount(250);
  fOptions->SetExportFontSize(250);
  Show();
  EXPECT_EQ(fDialog->HistoryCountSpin()->value(), 100);
  EXPECT_EQ(fDialog->ExportFontSizeSpin()->value(), 20.0);
  fDialog->CheckBox("AutoSort")->setChecked(!fOptions->GetAutoSort());
  ASSERT_TRUE(fDialog->Apply());
  EXPECT_EQ(fDialog->ChangedSettings(), std::vector<std::string>{"AutoSort"});
  EXPECT_EQ(fOptions->GetSearchHistoryPatternsCount(), 250);
  EXPECT_EQ(fOptions->GetExportFontSize(), 250);

  // Changed by the user, the value is written, also when it goes back to
  // what the dialog showed first; applied again, nothing is.
  for (const int count : {40, 100}) {
    fDialog->HistoryCountSpin()->setValue(count);
    ASSERT_TRUE(fDialog->Apply());
    EXPECT_EQ(fDialog->ChangedSettings(), std::vector<std::string>{"SearchHistoryPatternsCount"});
    EXPECT_EQ(fOptions->GetSearchHistoryPatternsCount(), count);
  }
  ASSERT_TRUE(fDialog->Apply());
  EXPECT_EQ(fDialog->ChangedSettings(), std::vector<std::string>{});
  EXPECT_EQ(fOptions->GetExportFontSize(), 250);
}

TEST_F(OptionsDialogTest, AnotherLanguageReachesTheTitleOfThePageSetup) {
  Show();
  auto title = [this] { return fDialog->PageSetup()->PageSetupGroupBox->title().toStdString(); };
  EXPECT_EQ(title().rfind("Page Setup (", 0), 0u) << title();
  TLocalization::SetCurrentLanguage("de");
  const std::string german = title();
  TLocalization::SetCurrentLanguage("en");
  EXPECT_EQ(german.rfind("Seite einrichten (", 0), 0u) << german;
  EXPECT_EQ(title().rfind("Page Setup (", 0), 0u) << title();
}

// The unit of the report's font height is written as the language writes
// millimetres, also after a switch.
TEST_F(OptionsDialogTest, TheFontHeightsUnitFollowsTheLanguage) {
  Show();
  EXPECT_EQ(fDialog->ExportFontSizeSpin()->suffix(), QString(" mm"));
  TLocalization::SetCurrentLanguage("ru");
  const QString russian = fDialog->ExportFontSizeSpin()->suffix();
  TLocalization::SetCurrentLanguage("en");
  EXPECT_EQ(russian, QString::fromUtf8(" мм"));
  EXPECT_EQ(fDialog->ExportFontSizeSpin()->suffix(), QString(" mm"));
}

TEST_F(OptionsDialogTest, MarginsThatLeaveNoRoomAreRefusedAndNothingIsWritten) {
  const std::string before = SavedFile();
  Show();
  fDialog->CheckBox("AutoSort")->setChecked(true);
  fDialog->PageSetup()->SetMargins({1500, 1500, 1500, 1500});
  fDialog->ShowPage(TOptionsPage::opGeneral);
  const bool applied = ApplyWithoutUserInterface();
  EXPECT_FALSE(applied);
  EXPECT_EQ(fDialog->CurrentPage(), TOptionsPage::opPrint);
  EXPECT_FALSE(fOptions->GetAutoSort());
  EXPECT_EQ(fChangeEvents, 0);
  EXPECT_EQ(FileBytes(fOptions->GetXMLFileName()), before);
}

TEST_F(OptionsDialogTest, AnOrientationOrFontHeightThatLeavesNoRoomIsRefusedWithTheSameMargins) {
  // Margins that leave room on an upright A4 or Letter page, but not on
  // one turned, or not for lines of 20 mm.
  struct TCase {
    const char* Name;
    TRect Margins;
    std::function<void(TOptionsForm&)> Change;
  };
  const std::vector<TCase> cases = {
      {"turned to landscape", {100, 1000, 100, 1000},
       [](TOptionsForm& pDialog) {
         pDialog.PageSetup()->SetOrientation(TPrinterOrientation::poLandscape);
       }},
      {"lines of 20 mm", {100, 1200, 100, 1200},
       [](TOptionsForm& pDialog) { pDialog.ExportFontSizeSpin()->setValue(20.0); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fOptions->SetOrientationLandscape(false);
    fOptions->SetExportFontSize(0);
    fOptions->GetMedia()->GetItem(TMediaType::cmPrinter)->SetPrintMargins(c.Margins);
    const std::string before = SavedFile();
    fDialog->hide();
    Show();
    fDialog->CheckBox("AutoSort")->setChecked(!fOptions->GetAutoSort());
    c.Change(*fDialog);
    fDialog->ShowPage(TOptionsPage::opGeneral);
    const bool applied = ApplyWithoutUserInterface();
    EXPECT_FALSE(applied);
    EXPECT_EQ(fDialog->CurrentPage(), TOptionsPage::opPrint);
    EXPECT_FALSE(fOptions->GetOrientationLandscape());
    EXPECT_EQ(fOptions->GetExportFontSize(), 0);
    EXPECT_EQ(fChangeEvents, 0);
    EXPECT_EQ(FileBytes(fOptions->GetXMLFileName()), before);
  }
}

TEST_F(OptionsDialogTest, TheAmazonS3ServerIsReadAndWrittenThroughTheSettings) {
  fOptions->SetS3Endpoint("http://127.0.0.1:9000");
  fOptions->SetS3Region("eu-west-1");
  Show();
  EXPECT_EQ(fDialog->S3EndpointEdit()->text(), "http://127.0.0.1:9000");
  EXPECT_EQ(fDialog->S3RegionEdit()->text(), "eu-west-1");
  fDialog->S3EndpointEdit()->setText(" https://storage.example:9443/s3 ");
  fDialog->S3RegionEdit()->setText("ap-south-1");
  ASSERT_TRUE(fDialog->Apply());
  EXPECT_EQ(fDialog->ChangedSettings(), (std::vector<std::string>{"S3Endpoint", "S3Region"}));
  EXPECT_EQ(fChangeEvents, 1);
  {
    auto reread = TVellGlobalOptions::New<TGlobalOptions>();
    EXPECT_EQ(reread->GetS3Endpoint(), "https://storage.example:9443/s3");
    EXPECT_EQ(reread->GetS3Region(), "ap-south-1");
  }

  // What no request could use is refused, with nothing written.
  const std::string before = SavedFile();
  struct TCase {
    const char* Endpoint;
    const char* Region;
  };
  for (const TCase& c : {TCase{"ftp://storage.example", "ap-south-1"},
                         TCase{"storage example", "ap-south-1"},
                         TCase{"https://KEY:secret@storage.example", "ap-south-1"},
                         TCase{"https://storage.example:9443/s3", "EU West"},
                         TCase{"https://storage.example:9443/s3", "eu/../x"}}) {
    fDialog->ShowPage(TOptionsPage::opGeneral);
    fDialog->CheckBox("AutoSort")->setChecked(!fOptions->GetAutoSort());
    fDialog->S3EndpointEdit()->setText(c.Endpoint);
    fDialog->S3RegionEdit()->setText(c.Region);
    const bool applied = ApplyWithoutUserInterface();
    EXPECT_FALSE(applied) << c.Endpoint << " " << c.Region;
    EXPECT_EQ(fDialog->CurrentPage(), TOptionsPage::opNetwork);
    EXPECT_EQ(fOptions->GetS3Endpoint(), "https://storage.example:9443/s3");
    EXPECT_EQ(fOptions->GetS3Region(), "ap-south-1");
    EXPECT_EQ(FileBytes(fOptions->GetXMLFileName()), before);
  }
  fDialog->CheckBox("AutoSort")->setChecked(fOptions->GetAutoSort());
  // Empty fields are Amazon's own servers and the first region again.
  fDialog->S3EndpointEdit()->clear();
  fDialog->S3RegionEdit()->clear();
  ASSERT_TRUE(fDialog->Apply());
  EXPECT_EQ(fOptions->GetS3Endpoint(), "");
  EXPECT_EQ(fOptions->GetS3Region(), "");
  EXPECT_EQ(fChangeEvents, 2);
}

TEST_F(OptionsDialogTest, ThePreviewIsLaidOutAgainOnlyWhenItsPrintSettingsChanged) {
  QWidget owner;
  TPrintPreviewExport preview(&owner, {});
  int layouts = 0;
  int layoutReads = 0;
  preview.SetOpenPrintSettings(
      [this] { fDialog->Execute(TOptionsPage::opPrint); },
      [&layoutReads] {
        ++layoutReads;
        return TCanvasLayoutSettings{};
      });
  preview.Prepare([&layouts] {
    ++layouts;
    return TListExportSettings{};
  });
  preview.Window()->UpdatePages();
  ASSERT_EQ(layouts, 1);

  // Cancelled, and closed with OK but unchanged: no new layout.
  WhenShown(fDialog.get(), [this] {
    EXPECT_EQ(fDialog->CurrentPage(), TOptionsPage::opPrint);
    fDialog->PageSetup()->SetMargins({10, 10, 10, 10});
    fDialog->CancelButton()->click();
  });
  preview.Window()->PageSetupAction->trigger();
  WhenShown(fDialog.get(), [this] { fDialog->OKButton()->click(); });
  preview.Window()->PageSetupAction->trigger();
  EXPECT_EQ(layouts, 1);
  EXPECT_EQ(layoutReads, 0);

  // A changed margin: the report is laid out again with the new layout.
  WhenShown(fDialog.get(), [this] {
    fDialog->PageSetup()->SetMargins({120, 120, 120, 120});
    fDialog->OKButton()->click();
  });
  preview.Window()->PageSetupAction->trigger();
  EXPECT_EQ(layouts, 2);
  EXPECT_EQ(layoutReads, 1);
  EXPECT_EQ(fOptions->GetMedia()->GetItem(TMediaType::cmPrinter)->GetPrintMargins(),
            (TRect{120, 120, 120, 120}));
}

TEST_F(OptionsDialogTest, ForgettingAPasswordTellsWhatHappened) {
  auto keyring = std::make_shared<TMemorySecretStore>();
  auto store = std::make_shared<TCredentialStore>(keyring);
  TURL url = TURL::Create("https://files.example.com/share");
  url.Username = "anna";
  url.Password = "s3cret";
  store->StoreCredentials(url, true);
  ASSERT_EQ(keyring->Count(), 2u); // the user's and the default user's entry
  TOptionsForm dialog(nullptr, *fOptions, store);
  dialog.show();
  dialog.ShowPage(TOptionsPage::opNetwork);
  // The page never shows a secret.
  for (QLineEdit* edit : dialog.findChildren<QLineEdit*>())
    EXPECT_EQ(edit->text().indexOf("s3cret"), -1);

  struct TCase {
    const char* Address;
    const char* User;
    const char* Told;
    size_t KeptAfter;
  };
  const TCase cases[] = {
      {"no address", "anna", "is no address", 2},
      {"https://files.example.com", "bert", "No password is saved for bert @ https://files.example.com", 2},
      {"https://files.example.com", "anna",
       "The saved password for anna @ https://files.example.com is forgotten.", 0},
      {"https://files.example.com", "", "No password is saved for https://files.example.com", 0},
  };
  for (const TCase& c : cases) {
    dialog.ForgetAddressEdit()->setText(c.Address);
    dialog.ForgetUserEdit()->setText(c.User);
    dialog.ForgetButton()->click();
    EXPECT_NE(dialog.ForgetResultLabel()->text().toStdString().find(c.Told), std::string::npos)
        << dialog.ForgetResultLabel()->text().toStdString();
    EXPECT_EQ(keyring->Count(), c.KeptAfter) << c.Address << " " << c.User;
  }
  TURL asked = TURL::Create("https://files.example.com/share");
  EXPECT_FALSE(store->TryGetPasswordAndUser(asked));

  // Told in the user's language, whichever of the answers it is.
  TLocalization::SetCurrentLanguage("de");
  dialog.ForgetAddressEdit()->setText("https://files.example.com");
  dialog.ForgetUserEdit()->setText("bert");
  dialog.ForgetButton()->click();
  const std::string told = dialog.ForgetResultLabel()->text().toStdString();
  TLocalization::SetCurrentLanguage("en");
  EXPECT_EQ(told, "Für bert @ https://files.example.com ist kein Kennwort gespeichert.");
}

/// What the no-GUI dialogs write to the system log.
class TOptionsDialogLog : public IEventLogWriter {
public:
  bool Write(std::string_view, int, std::string_view pText) override {
    std::lock_guard lock(fLock);
    fText += std::string(pText) + "\n";
    return true;
  }
  std::string Take() {
    std::lock_guard lock(fLock);
    return std::exchange(fText, {});
  }

private:
  std::mutex fLock;
  std::string fText;
};

/// A keyring that refuses every secret (a session without a secret service).
class TRefusingSecretStore : public ISecretStore {
public:
  void StoreSecret(const TSecretKey&, std::string_view, const std::string&) override {
    throw ESecretStoreUnavailable("no secret service on this session bus");
  }
  std::optional<std::string> LookupSecret(const TSecretKey&) override { return std::nullopt; }
  bool RemoveSecret(const TSecretKey&) override { return false; }
};

class OptionsMailPageTest : public OptionsDialogTest {
protected:
  void SetUp() override {
    OptionsDialogTest::SetUp();
    fKeyring = std::make_shared<TMemorySecretStore>();
    TCredentialStore::SetInstance(std::make_shared<TCredentialStore>(fKeyring));
  }
  void TearDown() override {
    TCredentialStore::SetInstance(nullptr);
    OptionsDialogTest::TearDown();
  }
  /// The page filled as a user fills it for an SMTP server with a sign-in.
  void FillSmtp() {
    Show();
    fDialog->ShowPage(TOptionsPage::opMail);
    fDialog->MailTransportCombo()->setCurrentIndex(1);
    fDialog->MailFromEdit()->setText("reports@example.org");
    fDialog->MailToEdit()->setText("anna@example.org; bert@example.net");
    fDialog->MailSubjectEdit()->setText("Found on %DATE%");
    fDialog->MailFormatCombo()->setCurrentIndex(1);
    fDialog->SmtpServerEdit()->setText("mail.example.org");
    fDialog->SmtpPortSpin()->setValue(465);
    fDialog->SmtpEncryptionCombo()->setCurrentIndex(0);
    fDialog->SmtpSignInCheckBox()->setChecked(true);
    fDialog->SmtpUserEdit()->setText("reports");
    fDialog->SmtpPasswordEdit()->setText("pa55 w\"ord");
  }
  std::shared_ptr<TMemorySecretStore> fKeyring;
};

TEST_F(OptionsMailPageTest, TheMailSettingsAreWrittenAndThePasswordGoesToTheKeyringOnly) {
  FillSmtp();
  EXPECT_TRUE(fDialog->SmtpUserEdit()->isEnabled());
  ASSERT_TRUE(fDialog->Apply());
  EXPECT_EQ(fChangeEvents, 1);
  EXPECT_EQ(fOptions->GetEmailTransportType(), TEmailTransportType::ettSmtp);
  const std::shared_ptr<IMail> mail = fOptions->GetMail();
  EXPECT_EQ(mail->GetMailFrom(), "reports@example.org");
  EXPECT_EQ(mail->GetMailTo(), "anna@example.org; bert@example.net");
  EXPECT_EQ(mail->GetSubject(), "Found on %DATE%");
  EXPECT_EQ(mail->GetFormat(), TMailFormat::mfHtml);
  auto smtp =
      std::dynamic_pointer_cast<TSmtpTransportSettings>(fOptions->GetMailTransportSettings());
  ASSERT_NE(smtp, nullptr);
  EXPECT_EQ(smtp->GetServerAddress(), "mail.example.org");
  EXPECT_EQ(smtp->GetServerPort(), 465);
  EXPECT_TRUE(smtp->GetUseSSL());
  EXPECT_FALSE(smtp->GetAllowUnencrypted());
  EXPECT_TRUE(smtp->GetIsAuthenticationRequired());
  EXPECT_EQ(smtp->GetUsername(), "reports");
  // The settings object holds no password: the send asks the keyring.
  EXPECT_EQ(smtp->GetPassword(), "");
  EXPECT_EQ(smtp->ResolvePassword(), "pa55 w\"ord");
  EXPECT_TRUE(fDialog->SmtpPasswordEdit()->text().isEmpty());
  const std::string file = FileBytes(fOptions->GetXMLFileName());
  EXPECT_NE(file.find("mail.example.org"), std::string::npos);
  EXPECT_EQ(file.find("pa55"), std::string::npos) << file;
  EXPECT_EQ(file.find("<Password"), std::string::npos) << "not even enciphered";

  // A settings object that reads the file shows everything but the password.
  auto later = TVellGlobalOptions::New<TGlobalOptions>();
  TOptionsForm again(nullptr, *later);
  again.show();
  EXPECT_EQ(again.SmtpServerEdit()->text(), "mail.example.org");
  EXPECT_EQ(again.MailFromEdit()->text(), "reports@example.org");
  EXPECT_TRUE(again.SmtpPasswordEdit()->text().isEmpty());
  auto laterSmtp =
      std::dynamic_pointer_cast<TSmtpTransportSettings>(later->GetMailTransportSettings());
  ASSERT_NE(laterSmtp, nullptr);
  EXPECT_EQ(laterSmtp->ResolvePassword(), "pa55 w\"ord");

  // The desktop's mail program: the SMTP controls are off, the values stay.
  fDialog->MailTransportCombo()->setCurrentIndex(0);
  EXPECT_FALSE(fDialog->SmtpServerEdit()->isEnabled());
  EXPECT_FALSE(fDialog->SmtpPasswordEdit()->isEnabled());
  ASSERT_TRUE(fDialog->Apply());
  EXPECT_EQ(fOptions->GetEmailTransportType(), TEmailTransportType::ettMapi);
  EXPECT_EQ(smtp->GetServerAddress(), "mail.example.org");
}

TEST_F(OptionsMailPageTest, ValuesThatCannotSendAreRefusedAndNothingIsWritten) {
  struct TCase {
    const char* What;
    std::function<void(TOptionsForm&)> Change;
    const char* Told;
  };
  const TCase cases[] = {
      {"a sender that is no address", [](TOptionsForm& d) { d.MailFromEdit()->setText("me@"); },
       "Mail From"},
      {"a recipient that is no address",
       [](TOptionsForm& d) { d.MailToEdit()->setText("anna@example.org; bert"); }, "Mail To"},
      {"no server", [](TOptionsForm& d) { d.SmtpServerEdit()->clear(); },
       "No SMTP mail server address has been set."},
      {"a server that is no host name", [](TOptionsForm& d) { d.SmtpServerEdit()->setText("-x"); },
       "is not a valid server"},
      {"SMTP without a sender", [](TOptionsForm& d) { d.MailFromEdit()->clear(); }, "Mail From"},
      {"a sign-in without a user", [](TOptionsForm& d) { d.SmtpUserEdit()->clear(); },
       "needs a user name"},
      {"a password without encryption",
       [](TOptionsForm& d) { d.SmtpEncryptionCombo()->setCurrentIndex(2); },
       "never sent without encryption"},
      {"a keyring that refuses the password",
       [](TOptionsForm&) {
         TCredentialStore::SetInstance(
             std::make_shared<TCredentialStore>(std::make_shared<TRefusingSecretStore>()));
       },
       "cannot be kept in the desktop's keyring"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TCredentialStore::SetInstance(std::make_shared<TCredentialStore>(fKeyring));
    const std::string before = SavedFile();
    FillSmtp();
    c.Change(*fDialog);
    fChangeEvents = 0;
    auto log = std::make_shared<TOptionsDialogLog>();
    SetEventLogWriter(log);
    const bool applied = ApplyWithoutUserInterface();
    SetEventLogWriter(nullptr);
    EXPECT_NE(log->Take().find(c.Told), std::string::npos) << c.Told;
    EXPECT_FALSE(applied);
    EXPECT_EQ(fDialog->CurrentPage(), TOptionsPage::opMail);
    EXPECT_EQ(fChangeEvents, 0);
    EXPECT_EQ(FileBytes(fOptions->GetXMLFileName()), before);
    EXPECT_EQ(fKeyring->Count(), 0u) << "no password kept for refused settings";
    fDialog->hide();
  }
}

// Runs the child below under a private session bus with a fresh keyring.
TEST(OptionsDialogKeyringTest, AForgottenPasswordIsGoneFromTheKeyring) {
  if (const char* missing = test::MissingKeyringProgram())
    GTEST_SKIP() << missing << " is missing (scripts/install-deps)";
  int status = 0;
  const std::string log = test::RunTestInPrivateSession(
      "OptionsDialogKeyringTest.Child", "NORVANE_OPTIONS_KEYRING_CHILD", status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}

TEST(OptionsDialogKeyringTest, Child) {
  if (!std::getenv("NORVANE_OPTIONS_KEYRING_CHILD"))
    GTEST_SKIP() << "runs inside the keyring test's private session";
  ASSERT_TRUE(test::UnlockTestKeyring());
  test::TPrivateConfigHome config("norvane-options-keyring");
  auto options = TVellGlobalOptions::New<TGlobalOptions>();
  auto store = std::make_shared<TCredentialStore>(std::make_shared<TSecretServiceStore>());
  TURL url = TURL::Create("smb://nas.example.com/media");
  url.Username = "carl";
  url.Password = "pa ss";
  ASSERT_EQ(store->StoreCredentials(url, true).Keeping, TCredentialKeeping::ckSaved);
  int status = 0;
  const std::string lookup = "secret-tool lookup protocol smb host nas.example.com user carl";
  ASSERT_EQ(test::CommandOutput(lookup, status), "pa ss");

  TOptionsForm dialog(nullptr, *options, store);
  dialog.show();
  dialog.ForgetAddressEdit()->setText("smb://nas.example.com");
  dialog.ForgetUserEdit()->setText("carl");
  dialog.ForgetButton()->click();
  EXPECT_NE(dialog.ForgetResultLabel()->text().indexOf("forgotten"), -1);
  test::CommandOutput(lookup, status);
  EXPECT_NE(status, 0) << "still in the keyring";
  test::CommandOutput("secret-tool lookup protocol smb host nas.example.com user "
                      "'%VELL_DEFAULT_LOGON_USER%'",
                      status);
  EXPECT_NE(status, 0) << "the default user is still in the keyring";
}

// Runs the child below under a private session bus with a fresh keyring.
TEST(OptionsDialogKeyringTest, AnSmtpPasswordGoesToTheKeyringNeverToTheFile) {
  if (const char* missing = test::MissingKeyringProgram())
    GTEST_SKIP() << missing << " is missing (scripts/install-deps)";
  int status = 0;
  const std::string log = test::RunTestInPrivateSession(
      "OptionsDialogKeyringTest.SmtpChild", "NORVANE_OPTIONS_SMTP_KEYRING_CHILD", status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}

TEST(OptionsDialogKeyringTest, SmtpChild) {
  if (!std::getenv("NORVANE_OPTIONS_SMTP_KEYRING_CHILD"))
    GTEST_SKIP() << "runs inside the keyring test's private session";
  ASSERT_TRUE(test::UnlockTestKeyring());
  test::TPrivateConfigHome config("norvane-options-smtp-keyring");
  TCredentialStore::SetInstance(
      std::make_shared<TCredentialStore>(std::make_shared<TSecretServiceStore>()));
  auto options = TVellGlobalOptions::New<TGlobalOptions>();
  TOptionsForm dialog(nullptr, *options);
  dialog.show();
  dialog.ShowPage(TOptionsPage::opMail);
  dialog.MailTransportCombo()->setCurrentIndex(1);
  dialog.MailFromEdit()->setText("reports@example.org");
  dialog.SmtpServerEdit()->setText("mail.example.org");
  dialog.SmtpPortSpin()->setValue(587);
  dialog.SmtpEncryptionCombo()->setCurrentIndex(1);
  dialog.SmtpSignInCheckBox()->setChecked(true);
  dialog.SmtpUserEdit()->setText("reports");
  dialog.SmtpPasswordEdit()->setText("s3cr3t pass");
  ASSERT_TRUE(dialog.Apply());
  int status = 0;
  EXPECT_EQ(test::CommandOutput(
                "secret-tool lookup protocol smtp host mail.example.org user reports", status),
            "s3cr3t pass");
  EXPECT_EQ(status, 0);
  const std::string file = FileBytes(options->GetXMLFileName());
  EXPECT_NE(file.find("mail.example.org"), std::string::npos);
  EXPECT_EQ(file.find("s3cr3t"), std::string::npos) << file;
  TCredentialStore::SetInstance(nullptr);
}

} // namespace

namespace test {

int RunOptionsDemo(int argc, char** argv) {
  QApplication application(argc, argv);
  TLocalization::Initialize();
  TPrivateConfigHome config("norvane-options-demo");
  auto options = TVellGlobalOptions::New<TGlobalOptions>();
  TOptionsForm dialog(nullptr, *options);
  const int page = argc > 2 ? std::atoi(argv[2]) : 0;
  dialog.show();
  dialog.ShowPage(static_cast<TOptionsPage>(page));
  return application.exec();
}

} // namespace test
} // namespace norvane
