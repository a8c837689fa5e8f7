// A share of a real smbd chosen on the chooser's Directory page through the
// main window, offscreen: typed as "smb://127.0.0.1:PORT/Data" it becomes
// the location, and a search over it lists exactly what a filter of
// `smbclient -c 'recurse; ls'` selects; a share that is not there, a wrong
// password (kept in a private gnome-keyring) and a server that is down say
// so on the page, add nothing, and leave the chooser and the window usable.
// A refused password asks in the credentials prompt until the share accepts
// what was typed (kept in the keyring when "save" is ticked, so that the
// next run asks no more); a cancelled prompt leaves the refusal on the page;
// no password is written to the settings or the debug log.
#include "app/DriveListPresenter.h"
#include "app/LoginPrompt.h"
#include "app/MainForm.h"
#include "concurrency/Dispatcher.h"
#include "platform/SecretStore.h"
#include "searchui/CustomStyleDropdown.h"
#include "searchui/ScanTargetChooser.h"
#include "services/Debug.h"
#include "services/GlobalContainer.h"
#include "settings/CredentialStore.h"
#include "sources/SharePointLogins.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/sources/SmbServerSupport.h"
#include "tests/support/ShellCommands.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

namespace norvane {
namespace {

using P = TScanTargetPage;

constexpr const char* cShareChildVariable = "NORVANE_SHARE_CHOOSER_CHILD";

/// The chooser the window resolves, with the steps the test takes.
std::shared_ptr<TScanTargetPopupBrowser>& ShareChooser() {
  static std::shared_ptr<TScanTargetPopupBrowser> browser;
  return browser;
}

/// What the user does in the credentials prompt: the password typed (with
/// "save" ticked or not), or Cancel.
struct TLoginAnswer {
  bool Cancel = false;
  std::string Password;
  bool Save = true;
};

/// The prompts shown and the answers still to give (GUI thread only).
struct TLoginScript {
  std::deque<TLoginAnswer> Answers;
  std::vector<TLoginPrompt> Shown;
};

TLoginScript& LoginScript() {
  static TLoginScript script;
  return script;
}

/// Once the credentials prompt is up, answers it as pAnswer says, through
/// its fields and buttons.
void AnswerLoginDialog(TLoginAnswer pAnswer) {
  QTimer::singleShot(0, [pAnswer] {
    QWidget* modal = QApplication::activeModalWidget();
    auto* password = modal ? modal->findChild<QLineEdit*>(QStringLiteral("PasswordEdit")) : nullptr;
    if (!password) {
      AnswerLoginDialog(pAnswer); // not shown yet
      return;
    }
    if (pAnswer.Cancel) {
      modal->findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
      return;
    }
    password->selectAll();
    QTest::keyClicks(password, QString::fromStdString(pAnswer.Password));
    if (auto* save = modal->findChild<QCheckBox*>(QStringLiteral("CheckBox")))
      save->setChecked(pAnswer.Save);
    modal->findChild<QPushButton*>(QStringLiteral("OKButton"))->click();
  });
}

/// The program's own prompt, answered from the script; a prompt that the
/// script does not expect is cancelled (and counted).
bool ScriptedLoginPrompt(TLoginPrompt& pPrompt) {
  if (!TDispatcher::IsMainThread()) {
    bool confirmed = false;
    TDispatcher::Synchronize([&] { confirmed = ScriptedLoginPrompt(pPrompt); });
    return confirmed;
  }
  TLoginScript& script = LoginScript();
  script.Shown.push_back(pPrompt);
  TLoginAnswer answer;
  answer.Cancel = true;
  if (!script.Answers.empty()) {
    answer = script.Answers.front();
    script.Answers.pop_front();
  }
  AnswerLoginDialog(answer);
  return ShowLoginPrompt(pPrompt);
}

void RegisterShareChooserOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    test::RegisterMainWindowServices();
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    container.RegisterType<IScanTargetBrowser>().DelegateTo(
        []() -> std::shared_ptr<IScanTargetBrowser> { return ShareChooser(); });
    RegisterUserLoginHelper(container, {}, ScriptedLoginPrompt);
    container.Build();
  });
}

/// Started in the child only: the parent merely runs the child.
smbtest::TSmbd& ShareServer() {
  static smbtest::TSmbd server;
  static const bool started = server.Start();
  (void)started;
  return server;
}

class ScanTargetChooserShareTest : public test::TMainWindowTest {
protected:
  ScanTargetChooserShareTest() : TMainWindowTest("norvane-chooser-share") {}

  void SetUp() override {
    if (!std::getenv(cShareChildVariable))
      return;
    RegisterShareChooserOnce();
    TMainWindowTest::SetUp();
    if (HasFatalFailure())
      return;
    ShareChooser() = std::make_shared<TScanTargetPopupBrowser>();
    ShareChooser()->Services.ClipboardText = [] { return std::string(); };
  }

  void TearDown() override {
    if (!std::getenv(cShareChildVariable))
      return;
    TMainWindowTest::TearDown();
    ShareChooser().reset();
    TCredentialStore::SetInstance(nullptr);
  }

  /// Types pPath into the Directory page's path field and presses Enter,
  /// then waits until the share answered (its notice no longer connects).
  static void TypeShare(TScanTargetPopup& pPopup, const std::string& pPath) {
    pPopup.ShowPage(P::stpDirectory);
    QLineEdit& edit = *pPopup.FolderPathEdit();
    edit.setFocus();
    edit.selectAll();
    QTest::keyClicks(&edit, QString::fromStdString(pPath));
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return pPopup.ShareNotice()->isVisible() &&
                 !pPopup.ShareNotice()->text().startsWith(QStringLiteral("Connecting"));
        },
        cWaitMs));
  }

  bool Searched(const std::string& pLocation) {
    for (const std::string& path : fWindow->DriveListPresenter()->GetSearchPaths())
      if (path == pLocation || path == pLocation + "/")
        return true;
    return false;
  }
};

// Runs the child below under a private bus with a fresh keyring.
TEST_F(ScanTargetChooserShareTest, AShareTypedOnTheDirectoryPageIsSearchedOrSaysWhyNot) {
  if (std::getenv(cShareChildVariable))
    GTEST_SKIP() << "the parent of the child below";
  if (const char* missing = test::MissingKeyringProgram())
    GTEST_SKIP() << missing << " is missing (scripts/install-deps)";
  int status = 0;
  const std::string log = test::RunTestInPrivateSession("ScanTargetChooserShareTest.Child",
                                                        cShareChildVariable, status);
  if (log.find("smbd cannot run here") != std::string::npos)
    GTEST_SKIP() << log;
  ASSERT_EQ(status, 0) << log;
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}

TEST_F(ScanTargetChooserShareTest, Child) {
  if (!std::getenv(cShareChildVariable))
    GTEST_SKIP() << "runs inside the share chooser test's private session";
  smbtest::TSmbd& server = ShareServer();
  if (!server.Problem().empty())
    GTEST_SKIP() << "smbd cannot run here: " << server.Problem();
  ASSERT_TRUE(test::UnlockTestKeyring());
  auto secrets = std::make_shared<TSecretServiceStore>();
  // The password as the user would keep it: in the desktop's keyring only.
  auto keep = [&](const std::string& pPassword) {
    TURL url = TURL::Create(server.Url());
    url.Username = smbtest::cUser;
    url.Password = pPassword;
    ASSERT_EQ(TCredentialStore(secrets).StoreCredentials(url, true).Keeping,
              TCredentialKeeping::ckSaved);
  };
  keep(smbtest::cPassword);
  TCredentialStore::SetInstance(std::make_shared<TCredentialStore>(secrets));
  const std::string location = server.Url() + "/Data";

  // A refused password asks again, until the share accepts what was typed.
  const std::string debugLog = fRoot + "/debug.txt";
  TDebug::SetDefaultLogFilePath(debugLog);
  TDebug::SetActive(true);
  TDebug::EnsureInitialized();
  constexpr const char* cTypedWrong = "typed-Wrong-7";
  keep("kept-Wrong-3");
  LoginScript().Answers = {{false, cTypedWrong, false}, {false, smbtest::cPassword, true}};
  // In the chooser alone: a window searching the share would list it too,
  // and be asked as well.
  auto checkShare = [&](const std::string& pPath) {
    TScanTargetPopup::TServices services;
    services.ClipboardText = [] { return std::string(); };
    TScanTargetPopup popup(nullptr, services);
    popup.show();
    TypeShare(popup, pPath);
    const std::string said = popup.ShareNotice()->text().toStdString();
    EXPECT_TRUE(popup.ScanNowButton()->isEnabled()) << said;
    popup.reject();
    return said;
  };
  EXPECT_EQ(checkShare(location + "/sub"), location + "/sub can be searched.");
  ASSERT_EQ(LoginScript().Shown.size(), 2u);
  EXPECT_TRUE(LoginScript().Answers.empty());
  for (const TLoginPrompt& shown : LoginScript().Shown) {
    EXPECT_EQ(shown.UserName, smbtest::cUser);
    EXPECT_NE(shown.Caption.find("127.0.0.1"), std::string::npos) << shown.Caption;
    EXPECT_NE(shown.Message.find("did not accept"), std::string::npos) << shown.Message;
  }
  // Saved: a new run (its own memory empty) signs in without asking.
  TCredentialStore::SetInstance(std::make_shared<TCredentialStore>(secrets));
  EXPECT_EQ(checkShare(location + "/deep"), location + "/deep can be searched.");
  EXPECT_EQ(LoginScript().Shown.size(), 2u) << "asked again";
  {
    TURL url = TURL::Create(server.Url());
    url.Username = smbtest::cUser;
    ASSERT_TRUE(TCredentialStore(secrets).TryGetPasswordAndUser(url));
    EXPECT_EQ(url.Password, smbtest::cPassword);
  }
  TDebug::Finalize();
  TDebug::SetDefaultLogFilePath("");
  const std::string settings = (fConfig->SettingsFolder() / "Settings.xml").string();
  std::filesystem::create_directories(fConfig->SettingsFolder());
  fOptions->SetXMLFileName(settings);
  fOptions->WriteOptions();
  for (const std::string& file : {settings, debugLog}) {
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in.good()) << file;
    std::stringstream text;
    text << in.rdbuf();
    if (file == debugLog)
      EXPECT_NE(text.str().find("was refused"), std::string::npos) << "the log was written";
    for (const char* secret : {smbtest::cPassword, cTypedWrong, "kept-Wrong-3"})
      EXPECT_EQ(text.str().find(secret), std::string::npos) << file << " holds " << secret;
  }
  LoginScript().Shown.clear();

  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  std::string notice;
  ShareChooser()->Execute = [&](TScanTargetPopup& pPopup) {
    pPopup.show();
    TypeShare(pPopup, location);
    notice = pPopup.ShareNotice()->text().toStdString();
    EXPECT_EQ(pPopup.ScanTarget().Path, location);
    EXPECT_TRUE(pPopup.ScanNowButton()->isEnabled()) << notice;
    pPopup.ScanNowButton()->click();
    return pPopup.result();
  };
  window.DriveListPresenter()->BrowseAndAddPath();
  ASSERT_TRUE(DriveUntil([&] { return Searched(location); })) << notice;

  // The window's search equals a filter of smbclient's listing.
  std::set<std::string> expected;
  for (const auto& [path, size, folder] : server.ReferenceTree("Data"))
    if (!folder && path.ends_with(".txt"))
      expected.insert(location + "/" + path);
  ASSERT_GE(expected.size(), 4u);
  QWidget* edit = fWindow->SearchComboBox()->EditField();
  edit->setFocus();
  QTest::keyClicks(edit, "*.txt");
  EXPECT_TRUE(DriveUntil([&] {
    return fSearch->GetStartCount() > 0 && fSearch->IsSettled() &&
           ListedPaths().size() >= expected.size();
  }));
  EXPECT_EQ(ListedPaths(), expected);

  struct TCase {
    const char* Name;
    std::function<void()> Prepare;
    std::string Path;
    std::vector<const char*> Says;
  };
  const TCase cases[] = {
      {"a share that is not there", [] {}, server.Url() + "/Nothing", {"does not exist"}},
      {"a wrong password, the prompt cancelled",
       [&] {
         keep("not-the-password");
         TCredentialStore::SetInstance(std::make_shared<TCredentialStore>(secrets));
         LoginScript().Answers = {{true, "", false}};
       },
       location + "/sub",
       {"refused", "password"}},
      {"a server that is down", [&] { server.Stop(); }, location + "/deep", {"cannot be reached"}},
  };
  const std::vector<std::string> before = fWindow->DriveListPresenter()->GetSearchPaths();
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    test.Prepare();
    const std::string other = fRoot + "/pinned";
    ShareChooser()->Execute = [&](TScanTargetPopup& pPopup) {
      pPopup.show();
      TypeShare(pPopup, test.Path);
      const std::string text = pPopup.ShareNotice()->text().toStdString();
      for (const char* part : test.Says)
        EXPECT_NE(text.find(part), std::string::npos) << text;
      EXPECT_NE(text.find(test.Path), std::string::npos) << "names the share: " << text;
      EXPECT_EQ(text.find(smbtest::cPassword), std::string::npos) << text;
      EXPECT_FALSE(pPopup.ScanNowButton()->isEnabled());
      QTest::keyClick(&pPopup, Qt::Key_Return);
      EXPECT_TRUE(pPopup.isVisible()) << "Enter accepts nothing";
      // Still usable: another folder typed in is the target at once.
      QLineEdit& path = *pPopup.FolderPathEdit();
      path.selectAll();
      QTest::keyClicks(&path, QString::fromStdString(other));
      QTest::keyClick(&path, Qt::Key_Return);
      EXPECT_TRUE(!pPopup.ShareNotice()->isVisible());
      EXPECT_EQ(pPopup.ScanTarget().Path, other);
      EXPECT_TRUE(pPopup.ScanNowButton()->isEnabled());
      pPopup.reject();
      return pPopup.result();
    };
    window.DriveListPresenter()->BrowseAndAddPath();
    QCoreApplication::processEvents();
    EXPECT_EQ(fWindow->DriveListPresenter()->GetSearchPaths(), before);
    EXPECT_TRUE(LoginScript().Answers.empty()) << "the prompt was not shown";
    LoginScript().Answers.clear();
  }
  // (The window's own listing of the share may have been refused and asked too.)
  EXPECT_GE(LoginScript().Shown.size(), 1u);
  // The window still searches what it had.
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(edit, "a.txt");
  EXPECT_TRUE(DriveUntil([&] {
    return fSearch->IsSettled() && ListedPaths() == std::set<std::string>{location + "/a.txt"};
  })) << ListedPaths().size();
}

} // namespace
} // namespace norvane
