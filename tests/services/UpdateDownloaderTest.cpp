// The setup of an update, from a real HTTPS server on 127.0.0.1: only a setup
// whose detached signature verifies with the settings' key is kept and
// handed on (a Debian package to a stand-in pkexec on PATH, which records
// what it is given); a badly signed, a truncated, an oversized setup, the
// service's refusal and plain http addresses leave nothing behind and start
// nothing.
#include "services/UpdateDownloader.h"

#include "foundation/IOFilesTemporary.h"
#include "tests/services/NetTestServerSupport.h"
#include "tests/support/EnvScope.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using logtest::ReadFile;

std::string HexOf(const unsigned char* pBytes, size_t pSize) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < pSize; ++i) {
    text += digits[pBytes[i] >> 4];
    text += digits[pBytes[i] & 15];
  }
  return text;
}

void WriteBytes(const std::string& pPath, const std::string& pBytes) {
  std::ofstream(pPath, std::ios::binary).write(pBytes.data(), static_cast<std::streamsize>(pBytes.size()));
}

/// The names in a folder, sorted; empty for a folder that is not there.
std::vector<std::string> NamesIn(const std::string& pFolder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(pFolder, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class UpdateDownloaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_GE(::sodium_init(), 0);
    if (!nettest::MakeSelfSignedCertificate(fServer.Folder(), fCert, fKey))
      GTEST_SKIP() << "openssl is not available";
    ::crypto_sign_keypair(fPublic, fSecret);
    unsigned char otherPublic[crypto_sign_PUBLICKEYBYTES];
    ::crypto_sign_keypair(otherPublic, fOtherSecret);
    // The setups: "good" and "oversized" signed by the key, "bad" by another
    // one, "truncated" signed but cut by the server.
    fs::create_directories(fFiles.Path());
    for (const char* name : {"good", "bad", "oversized", "truncated", "refused"}) {
      std::string content = std::string("!<arch>\ndebian-binary   ") + name + std::string(6000, 'p');
      if (std::string(name) == "refused")
        content = "Error";
      const std::string path = fFiles / (std::string(name) + ".deb");
      WriteBytes(path, content);
      Sign(path, std::string(name) == "bad" ? fOtherSecret : fSecret);
    }
    ASSERT_TRUE(fServer.Start(fCert, fKey, fFiles.Path()));
    // The stand-in package installer records its arguments and keeps a copy
    // of the package it is handed.
    fs::create_directories(fBin.Path());
    const std::string pkexec = fBin / "pkexec";
    std::ofstream(pkexec) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                          << fBin / "pkexec.args" << "'\neval last=\\${$#}\ncp \"$last\" '"
                          << fBin / "installed.deb" << "'\nexit 0\n";
    ::chmod(pkexec.c_str(), 0755);
    const char* path = std::getenv("PATH");
    fSearchPath = fBin.Path() + ":" + (path ? path : "");
    fPath.emplace("PATH", fSearchPath.c_str());
  }

  void Sign(const std::string& pPath, const unsigned char* pSecret) {
    const std::string content = ReadFile(pPath);
    unsigned char signature[crypto_sign_BYTES];
    ::crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(content.data()),
                           content.size(), pSecret);
    WriteBytes(pPath + ".sig", std::string(reinterpret_cast<char*>(signature), sizeof signature));
  }

  /// The request for the setup of the document "setup-<pCase>".
  TUpdateSetupRequest RequestFor(const std::string& pCase) {
    TUpdateCheckRequest check;
    check.Url = UpdateCheckUrl(fServer.Url("/updates/setup-" + pCase, true), 17);
    check.RunningVersion = TVersion::Create(4, 3, 0, 0);
    check.CaFile = fCert;
    const TUpdateCheckResult result = PerformUpdateCheck(check);
    EXPECT_EQ(result.Outcome, TUpdateCheckOutcome::Newer) << result.ErrorText;
    TUpdateSetupRequest request;
    request.Source = result.Setup;
    request.PublicKey = HexOf(fPublic, sizeof fPublic);
    request.Language = "pt-BR";
    request.Folder = fCache / "Temporary Setups";
    request.CaFile = fCert;
    request.ShowProgress = false;
    return request;
  }

  nettest::TTestServer fServer;
  std::string fCert;
  std::string fKey;
  logtest::TTempFolder fFiles;
  logtest::TTempFolder fCache;
  logtest::TTempFolder fBin;
  std::string fSearchPath;
  std::optional<test::TEnvScope> fPath;
  unsigned char fPublic[crypto_sign_PUBLICKEYBYTES];
  unsigned char fSecret[crypto_sign_SECRETKEYBYTES];
  unsigned char fOtherSecret[crypto_sign_SECRETKEYBYTES];
};

TEST_F(UpdateDownloaderTest, OnlyTheSignedSetupIsKeptAndHandedToThePackageManager) {
  struct TCase {
    const char* Name;
    TUpdateSetupOutcome Outcome;
    const char* Message;
  };
  const std::vector<TCase> cases = {
      {"bad", TUpdateSetupOutcome::Refused, "not the one its maker signed"},
      {"truncated", TUpdateSetupOutcome::DownloadFailed, ""},
      {"oversized", TUpdateSetupOutcome::DownloadFailed, "more than the"},
      {"refused", TUpdateSetupOutcome::DownloadFailed, "refused"},
      {"plainhttp", TUpdateSetupOutcome::DownloadFailed, "not https"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TUpdateSetupResult result = DownloadUpdateSetup(RequestFor(c.Name));
    EXPECT_EQ(result.Outcome, c.Outcome) << result.Message;
    EXPECT_NE(result.Message.find(c.Message), std::string::npos) << result.Message;
    EXPECT_EQ(NamesIn(fCache / "Temporary Setups"), std::vector<std::string>{})
        << "nothing of a setup that failed is kept";
  }
  EXPECT_FALSE(fs::exists(fBin / "pkexec.args")) << "nothing was handed on";

  const TUpdateSetupResult good = DownloadUpdateSetup(RequestFor("good"));
  ASSERT_EQ(good.Outcome, TUpdateSetupOutcome::Verified) << good.Message;
  EXPECT_EQ(good.SetupFile, fCache / "Temporary Setups/Norvane-Setup.deb");
  EXPECT_EQ(good.SignatureFile, good.SetupFile + ".sig");
  EXPECT_EQ(good.Parameters, "/AUTOUPDATE /LANG=pt_BR");
  EXPECT_EQ(ReadFile(good.SetupFile), ReadFile(fFiles / "good.deb"));
  EXPECT_FALSE(fs::exists(fBin / "pkexec.args")) << "a download alone starts nothing";

  std::string error;
  ASSERT_TRUE(StartUpdateSetup(good.SetupFile, good.SignatureFile, HexOf(fPublic, sizeof fPublic),
                               good.Parameters, false, error))
      << error;
  const std::string args = ReadFile(fBin / "pkexec.args");
  std::istringstream lines(args);
  std::vector<std::string> argv;
  for (std::string line; std::getline(lines, line);)
    argv.push_back(line);
  ASSERT_EQ(argv.size(), 4u) << args;
  EXPECT_TRUE(argv[0].ends_with("/apt-get")) << args;
  EXPECT_EQ(argv[1], "install");
  EXPECT_EQ(argv[2], "--yes");
  EXPECT_TRUE(argv[3].ends_with(".deb")) << args;
  EXPECT_NE(argv[3], good.SetupFile) << "the package manager gets the copy that verified";
  EXPECT_EQ(ReadFile(fBin / "installed.deb"), ReadFile(fFiles / "good.deb"));
}

// A setup changed after its download, or checked with another key, is
// deleted when it is to be handed on, and nothing starts.
TEST_F(UpdateDownloaderTest, ASetupChangedSinceItsDownloadIsDeletedAndNotStarted) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const TUpdateSetupResult good = DownloadUpdateSetup(RequestFor("good"));
    ASSERT_EQ(good.Outcome, TUpdateSetupOutcome::Verified) << good.Message;
    std::string key = HexOf(fPublic, sizeof fPublic);
    if (round == 0)
      std::ofstream(good.SetupFile, std::ios::app) << "appended";
    else
      key = HexOf(fOtherSecret + 32, 32); // the other key's public half
    std::string error;
    EXPECT_FALSE(StartUpdateSetup(good.SetupFile, good.SignatureFile, key, good.Parameters, false,
                                  error));
    EXPECT_NE(error.find("not the one its maker signed"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(good.SetupFile));
    EXPECT_FALSE(fs::exists(good.SignatureFile));
  }
  EXPECT_FALSE(fs::exists(fBin / "pkexec.args"));
  std::string error;
  EXPECT_FALSE(StartUpdateSetup(fFiles / "good.deb", fFiles / "good.deb.sig", "not a key", "",
                                false, error));
  EXPECT_NE(error.find("SetupSigningKey"), std::string::npos) << error;
}

// A setup that is a program runs from the descriptor that verified, with
// "/AUTOUPDATE /LANG=..." and the further switches as its arguments: a copy
// of ln, given "-s" and a folder, links each argument into that folder.
TEST_F(UpdateDownloaderTest, ASignedSetupProgramRunsWithItsSwitches) {
  const std::string program = fFiles / "setup-program";
  fs::copy_file("/bin/ln", program);
  Sign(program, fSecret);
  const std::string links = fFiles / "links";
  fs::create_directories(links);
  std::string error;
  ASSERT_TRUE(StartUpdateSetup(program, program + ".sig", HexOf(fPublic, sizeof fPublic),
                               UpdateSetupParameters("pt-BR", "-s " + links), true, error))
      << error;
  EXPECT_EQ(fs::read_symlink(links + "/AUTOUPDATE"), "/AUTOUPDATE");
  EXPECT_EQ(fs::read_symlink(links + "/LANG=pt_BR"), "/LANG=pt_BR");
}

TEST(UpdateSetupParametersTest, LanguageUsesUnderscoresAndExtraSwitchesFollow) {
  EXPECT_EQ(UpdateSetupParameters("de", ""), "/AUTOUPDATE /LANG=de");
  EXPECT_EQ(UpdateSetupParameters("pt-BR", "/SILENT"), "/AUTOUPDATE /LANG=pt_BR /SILENT");
  EXPECT_EQ(UpdateSetupParameters("zh-Hans", ""), "/AUTOUPDATE /LANG=zh_Hans");
}

TEST(UpdateSetupFolderTest, SetupsGoIntoTheUsersCache) {
  logtest::TTempFolder cache;
  test::TEnvScope scope("XDG_CACHE_HOME", cache.Path().c_str());
  EXPECT_EQ(TemporarySetupsFolder(), cache / "norvane/Temporary Setups");
}

} // namespace
} // namespace norvane
