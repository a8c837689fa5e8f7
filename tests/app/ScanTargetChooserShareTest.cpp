// A share of a real smbd chosen on the chooser's Directory page through the
// main window, offscreen: typed as "smb://127.0.0.1:PORT/Data" it becomes
// the location, and a search over it lists exactly what a filter of
// `smbclient -c 'recurse; ls'` selects; a share that is not there, a wrong
// password (kept in a private gnome-keyring) and a server that is down say
// so on the page, add nothing, and leave the chooser and the window usable.
#include "app/DriveListPresenter.h"
#include "app/MainForm.h"
#include "platform/SecretStore.h"
#include "searchui/CustomStyleDropdown.h"
#include "searchui/ScanTargetChooser.h"
#include "services/GlobalContainer.h"
#include "settings/CredentialStore.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/sources/SmbServerSupport.h"
#include "tests/support/ShellCommands.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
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

void RegisterShareChooserOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    test::RegisterMainWindowServices();
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    container.RegisterType<IScanTargetBrowser>().DelegateTo(
        []() -> std::shared_ptr<IScanTargetBrowser> { return ShareChooser(); });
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

  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  const std::string location = server.Url() + "/Data";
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
      {"a wrong password",
       [&] { keep("not-the-password"); },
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
  }
  // The window still searches what it had.
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(edit, "a.txt");
  EXPECT_TRUE(DriveUntil([&] {
    return fSearch->IsSettled() && ListedPaths() == std::set<std::string>{location + "/a.txt"};
  })) << ListedPaths().size();
}

} // namespace
} // namespace norvane
