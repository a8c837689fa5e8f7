// "Check for updates" in the real main window against a real HTTPS update
// service on 127.0.0.1 that offers the setup of a newer version: "Download
// and Install Now" hands a setup signed with the settings' key to the
// package manager (a stand-in pkexec on PATH that records what it gets),
// "Download Now and Install Later" keeps it for the end; a badly signed, a
// truncated and an oversized setup say why in a dialog, and nothing of them
// is started or kept.
#include "app/UpdateCheckCommand.h"

#include "foundation/IOFilesTemporary.h"
#include "services/UpdateDownloader.h"
#include "settings/SerializableObjects.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/services/NetTestServerSupport.h"
#include "tests/support/EnvScope.h"

#include <QApplication>
#include <QPixmap>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sodium.h>
#include <sys/stat.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;

/// Clicks the button captioned pCaption (access key left out) of the first
/// modal window that has one, from a timer, so that it also answers a dialog
/// shown inside a nested event loop; other modal windows (the busy dialog)
/// are left alone. Answered() tells when it clicked, Text() what the window's
/// labels said.
class TModalAnswer {
public:
  explicit TModalAnswer(QString pCaption) : fCaption(std::move(pCaption)) {
    QObject::connect(&fTimer, &QTimer::timeout, [this] { Look(); });
    fTimer.start(5);
  }
  bool Answered() const { return fAnswered; }
  const std::string& Text() const { return fText; }

private:
  void Look() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
      return;
    for (QPushButton* button : modal->findChildren<QPushButton*>())
      if (button->text().remove('&') == fCaption && button->isVisible()) {
        for (QLabel* label : modal->findChildren<QLabel*>())
          fText += label->text().toStdString() + "\n";
        // A picture of the dialog for people who check the look.
        if (const char* folder = std::getenv("NORVANE_TEST_SHOTS"))
          modal->grab().save(QString::fromStdString(std::string(folder) + "/update-" +
                                                    std::to_string(++sShots) + ".png"));
        fTimer.stop();
        fAnswered = true;
        button->click();
        return;
      }
  }
  static inline int sShots = 0;
  QString fCaption;
  QTimer fTimer;
  bool fAnswered = false;
  std::string fText;
};

std::string KeyHex(const unsigned char* pKey) {
  std::string hex;
  for (size_t i = 0; i < crypto_sign_PUBLICKEYBYTES; ++i)
    hex += fmt::format("{:02x}", pKey[i]);
  return hex;
}

class MainWindowUpdateTest : public test::TMainWindowTest {
protected:
  MainWindowUpdateTest() : TMainWindowTest("norvane-update") {}

  void SetUp() override {
    TMainWindowTest::SetUp();
    if (HasFatalFailure())
      return;
    ASSERT_GE(::sodium_init(), 0);
    if (!nettest::MakeSelfSignedCertificate(fServer.Folder(), fCert, fKey))
      GTEST_SKIP() << "openssl is not available";
    ::crypto_sign_keypair(fPublic, fSecret);
    unsigned char otherPublic[crypto_sign_PUBLICKEYBYTES];
    unsigned char otherSecret[crypto_sign_SECRETKEYBYTES];
    ::crypto_sign_keypair(otherPublic, otherSecret);
    for (const char* name : {"good", "bad", "truncated", "oversized"}) {
      const std::string content = std::string("!<arch>\ndebian-binary   ") + name +
                                  std::string(20000, 'n');
      const std::string setup = fFiles / (std::string(name) + ".deb");
      std::ofstream(setup, std::ios::binary) << content;
      unsigned char signature[crypto_sign_BYTES];
      ::crypto_sign_detached(signature, nullptr,
                             reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                             std::string(name) == "bad" ? otherSecret : fSecret);
      std::ofstream(setup + ".sig", std::ios::binary)
          .write(reinterpret_cast<const char*>(signature), sizeof signature);
    }
    ASSERT_TRUE(fServer.Start(fCert, fKey, fFiles.Path()));
    // The package installer that the program hands a setup to: it records
    // its arguments and keeps a copy of the package.
    const std::string pkexec = fBin / "pkexec";
    std::ofstream(pkexec) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                          << fBin / "pkexec.args" << "'\neval last=\\${$#}\ncp \"$last\" '"
                          << fBin / "installed.deb" << "'\n";
    ::chmod(pkexec.c_str(), 0755);
    const char* path = std::getenv("PATH");
    fSearchPath = fBin.Path() + ":" + (path ? path : "");
    fPath.emplace("PATH", fSearchPath.c_str());
    fCacheHome.emplace("XDG_CACHE_HOME", fCache.Path().c_str());
    SetUpdateServiceCaFile(fCert);
    Updates().SetSetupSigningKey(KeyHex(fPublic));
    // The private folders of this test: the program's own would lie in the
    // configuration of the test that first asked for them, gone with it.
    TTemporaryFiles::SetRegistry(std::make_shared<TTemporaryFileRegistry>(
        fTemporary / "files", [this] { return fTemporary / "exec"; }));
    MakeWindow();
  }

  void TearDown() override {
    if (TTemporaryFiles::Registry()) {
      TTemporaryFiles::Registry()->Finalize();
      TTemporaryFiles::SetRegistry(nullptr);
    }
    SetUpdateServiceCaFile({});
    if (fOptions) {
      Updates().Reset();
      fOptions->SetInstallerFullPath({});
      fOptions->SetInstallerParameters({});
    }
    TMainWindowTest::TearDown();
  }

  TCheckForUpdateOptions& Updates() { return *fOptions->GetCheckForUpdateOptions(); }

  /// Chooses "Check for updates" with the service offering the setup of
  /// pCase, answers the update dialog with pChoice and, when pThen is given,
  /// the dialog after it; returns that dialog's text.
  std::string CheckAndChoose(const std::string& pCase, const char* pChoice,
                             const char* pThen = nullptr) {
    Updates().SetUpdateServiceURL(fServer.Url("/updates/setup-" + pCase, true));
    TModalAnswer choice{QString::fromUtf8(pChoice)};
    // A dialog that should not come is closed, so that the test fails on
    // what it checks instead of waiting in that dialog for good.
    auto then = std::make_unique<TModalAnswer>(QString::fromUtf8(pThen ? pThen : "OK"));
    Run("CheckForUpdateAction");
    EXPECT_TRUE(DriveUntil([&] { return choice.Answered(); })) << "no update dialog";
    EXPECT_NE(choice.Text().find("A newer version (V99.0) of"), std::string::npos)
        << choice.Text();
    if (!pThen)
      return {};
    EXPECT_TRUE(DriveUntil([&] { return then->Answered(); })) << "no dialog after the download";
    return then->Text();
  }

  std::string SetupsFolder() const { return fCache / "norvane/Temporary Setups"; }
  std::vector<std::string> Setups() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(SetupsFolder(), error))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  nettest::TTestServer fServer;
  std::string fCert;
  std::string fKey;
  logtest::TTempFolder fFiles;
  logtest::TTempFolder fBin;
  logtest::TTempFolder fCache;
  logtest::TTempFolder fTemporary;
  std::string fSearchPath;
  std::optional<test::TEnvScope> fPath;
  std::optional<test::TEnvScope> fCacheHome;
  unsigned char fPublic[crypto_sign_PUBLICKEYBYTES];
  unsigned char fSecret[crypto_sign_SECRETKEYBYTES];
};

TEST_F(MainWindowUpdateTest, DownloadAndInstallNowHandsTheSignedSetupToThePackageManager) {
  CheckAndChoose("good", "Download and Install Now");
  ASSERT_TRUE(DriveUntil([&] { return fs::exists(fBin / "installed.deb"); }))
      << "the package manager got nothing";
  std::istringstream lines(logtest::ReadFile(fBin / "pkexec.args"));
  std::vector<std::string> argv;
  for (std::string line; std::getline(lines, line);)
    argv.push_back(line);
  ASSERT_EQ(argv.size(), 4u);
  EXPECT_TRUE(argv[0].ends_with("/apt-get"));
  EXPECT_EQ(argv[1], "install");
  EXPECT_EQ(argv[2], "--yes");
  EXPECT_EQ(logtest::ReadFile(fBin / "installed.deb"), logtest::ReadFile(fFiles / "good.deb"));
  EXPECT_EQ(Setups(), (std::vector<std::string>{"Norvane-Setup.deb", "Norvane-Setup.deb.sig"}));
  EXPECT_EQ(fOptions->GetInstallerFullPath(), "");
}

TEST_F(MainWindowUpdateTest, DownloadNowAndInstallLaterKeepsTheSetupForTheEnd) {
  CheckAndChoose("good", "Download Now and Install Later");
  ASSERT_TRUE(DriveUntil([&] { return !fOptions->GetInstallerFullPath().empty(); }));
  EXPECT_EQ(fOptions->GetInstallerFullPath(), SetupsFolder() + "/Norvane-Setup.deb");
  EXPECT_EQ(fOptions->GetInstallerParameters().substr(0, 17), "/AUTOUPDATE /LANG");
  EXPECT_EQ(logtest::ReadFile(fOptions->GetInstallerFullPath()), logtest::ReadFile(fFiles / "good.deb"));
  EXPECT_FALSE(fs::exists(fBin / "pkexec.args")) << "nothing is installed before the end";
}

TEST_F(MainWindowUpdateTest, SetupsThatAreNotTheSignedOnesSayWhyAndNothingIsKept) {
  struct TCase {
    const char* Name;
    const char* Button; // of the dialog that follows
    const char* Says;
  };
  for (const TCase& c : {TCase{"bad", "OK", "not the one its maker signed"},
                         TCase{"truncated", "Cancel", "could not be downloaded"},
                         TCase{"oversized", "Cancel", "more than the"}}) {
    SCOPED_TRACE(c.Name);
    const std::string said = CheckAndChoose(c.Name, "Download and Install Now", c.Button);
    EXPECT_NE(said.find(c.Says), std::string::npos) << said;
    EXPECT_EQ(Setups(), std::vector<std::string>{});
  }
  EXPECT_FALSE(fs::exists(fBin / "pkexec.args"));
  EXPECT_EQ(fOptions->GetInstallerFullPath(), "");
}

} // namespace
} // namespace norvane
