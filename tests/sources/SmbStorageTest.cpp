// The share storage service against a real smbd's writable share, each
// result read back with smbclient: files and folders stat, download and
// upload whole (an upload never replaces unless asked), renames refuse a
// taken name, copies and deletes take folders with what they hold, and the
// server's change notification reports what another client does. In the
// desktop's secret service (a gnome-keyring on a private bus, read with
// secret-tool) a typed password is kept only once the server accepted it,
// under the server's port, two servers of one host keeping their own, and a
// refused or cancelled one never replaces what was kept.
#include "model/HierarchicalObject.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "services/GlobalContainer.h"
#include "settings/CredentialStore.h"
#include "sources/SharePointLogins.h"
#include "sources/network/SmbStorage.h"
#include "tests/sources/SmbServerSupport.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/WaitUntil.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using smbtest::TSmbd;

uint32_t SmbErrorOf(const std::function<void()>& pCall, std::string* pMessage = nullptr) {
  try {
    pCall();
  } catch (const EOSError& error) {
    if (pMessage)
      *pMessage = error.what();
    return error.ErrorCode();
  }
  return 0;
}

class SmbStorage : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    sServer = new TSmbd;
    if (!sServer->Start())
      return;
    sKept = std::make_shared<TMemorySecretStore>();
    TCredentialStore::SetInstance(std::make_shared<TCredentialStore>(sKept));
  }
  static void TearDownTestSuite() {
    TCredentialStore::SetInstance(nullptr);
    delete sServer;
    sServer = nullptr;
  }
  void SetUp() override {
    if (!sServer->Problem().empty())
      GTEST_SKIP() << "smbd cannot run here: " << sServer->Problem();
    TURL url = TURL::Create(sServer->Url());
    url.Username = smbtest::cUser;
    url.Password = smbtest::cPassword;
    TCredentialStore::Instance()->StoreCredentials(url, false);
    fName = "t" + std::to_string(++sCount);
    fs::create_directories(sServer->Work() / fName);
    fLocal = sServer->Work().parent_path() / ("local-" + fName);
    fs::create_directories(fLocal);
    fService = TSmbRemoteStorageService::ForLocation(Location());
    ASSERT_NE(fService, nullptr);
    fService->Authenticate();
  }

  std::string Location(const std::string& pBelow = {}) const {
    return sServer->Url() + "/Work/" + fName + (pBelow.empty() ? "" : "/" + pBelow);
  }
  std::string Remote(const std::string& pBelow) const { return fName + "/" + pBelow; }
  static std::shared_ptr<IHierarchicalBase> Item(const std::string& pPath, bool pFolder = false) {
    auto item = THierarchicalBaseDummy::Create(pPath, "", nullptr);
    item->SetValue(MetaDataColumn(TViewType::vt_Attributes), TVariant::FromInt(pFolder ? 0x10 : 0x20));
    return item;
  }
  std::string WriteLocal(const std::string& pName, const std::string& pContent) {
    const fs::path path = fLocal / pName;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << pContent;
    return path.string();
  }
  static std::string ReadLocal(const std::string& pPath) {
    std::ifstream in(pPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  static inline TSmbd* sServer = nullptr;
  static inline std::shared_ptr<TMemorySecretStore> sKept;
  static inline int sCount = 0;
  std::string fName;
  fs::path fLocal;
  std::shared_ptr<TSmbRemoteStorageService> fService;
};

TEST_F(SmbStorage, UploadsDownloadsAndStatesAreWholeAndNeverReplaceUnasked) {
  // Names a share holds as they are: blanks, "%", non-ASCII.
  const std::string name = "a b %41 \xC3\xBC.txt";
  std::string big(3 * 1048576 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 7919 % 251);
  for (const auto& [file, content] : {std::pair{name, std::string("first")}, std::pair{std::string("big.bin"), big}}) {
    SCOPED_TRACE(file);
    fService->Upload(WriteLocal(file, content), Item(Location(), true));
    EXPECT_EQ(sServer->Fetch("Work", Remote(file)), content);
    const std::string back = (fLocal / ("back-" + file)).string();
    fService->Download(Item(Location(file)), back);
    EXPECT_EQ(ReadLocal(back), content);
    const TRemoteItemState state = fService->Stat(Location(file));
    EXPECT_TRUE(state.Exists);
    EXPECT_FALSE(state.Folder);
  }
  // A second upload of the name is refused and leaves the first.
  WriteLocal(name, "second");
  EXPECT_EQ(SmbErrorOf([&] { fService->Upload((fLocal / name).string(), Item(Location(), true)); }),
            ERROR_ALREADY_EXISTS);
  EXPECT_EQ(sServer->Fetch("Work", Remote(name)), "first");
  EXPECT_TRUE(fService->UploadFile((fLocal / name).string(), Item(Location(), true), true));
  EXPECT_EQ(sServer->Fetch("Work", Remote(name)), "second");
  // A missing item: no state, and a download that leaves the target alone.
  EXPECT_FALSE(fService->Stat(Location("missing.txt")).Exists);
  const std::string kept = WriteLocal("kept.txt", "kept");
  EXPECT_EQ(SmbErrorOf([&] { fService->Download(Item(Location("missing.txt")), kept); }),
            ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(ReadLocal(kept), "kept");
  EXPECT_TRUE(fService->Stat(Location()).Folder);
}

TEST_F(SmbStorage, RenamesCopiesFoldersAndDeletesAreWhatSmbclientSees) {
  fs::create_directories(sServer->Work() / fName / "tree" / "sub");
  std::ofstream(sServer->Work() / fName / "tree" / "one.txt") << "one";
  std::ofstream(sServer->Work() / fName / "tree" / "sub" / "two.txt") << "two";
  std::ofstream(sServer->Work() / fName / "taken.txt") << "taken";
  // A rename never replaces what is there.
  EXPECT_EQ(SmbErrorOf([&] { fService->Rename(Location("tree/one.txt"), Location("taken.txt")); }),
            ERROR_ALREADY_EXISTS);
  EXPECT_EQ(sServer->Fetch("Work", Remote("taken.txt")), "taken");
  fService->Rename(Location("tree/one.txt"), Location("tree/uno.txt"));
  EXPECT_EQ(sServer->Fetch("Work", Remote("tree/uno.txt")), "one");
  EXPECT_EQ(sServer->Fetch("Work", Remote("tree/one.txt")), std::nullopt);
  // A folder copies with what it holds; a taken target is refused.
  fService->Copy(Location("tree"), Location("copy"));
  EXPECT_EQ(sServer->Fetch("Work", Remote("copy/uno.txt")), "one");
  EXPECT_EQ(sServer->Fetch("Work", Remote("copy/sub/two.txt")), "two");
  EXPECT_EQ(SmbErrorOf([&] { fService->Copy(Location("tree/uno.txt"), Location("taken.txt")); }),
            ERROR_ALREADY_EXISTS);
  // New folders, missing ones above made too.
  fService->CreateFolder(Location("made/deeper"));
  EXPECT_TRUE(fService->Stat(Location("made/deeper")).Folder);
  EXPECT_NE(sServer->Smbclient("Work", "cd " + fName + "/made; ls").Output.find("deeper"),
            std::string::npos);
  // A folder goes with everything in it; the share itself never does.
  fService->Delete(Item(Location("copy"), true), true);
  EXPECT_EQ(sServer->Fetch("Work", Remote("copy/sub/two.txt")), std::nullopt);
  EXPECT_FALSE(fService->Stat(Location("copy")).Exists);
  EXPECT_EQ(SmbErrorOf([&] { fService->Delete(Item(sServer->Url() + "/Work", true), true); }),
            ERROR_ACCESS_DENIED);
  // A path of another server is none of this one's.
  EXPECT_EQ(SmbErrorOf([&] { fService->Stat("smb://127.0.0.2:1/Work/x"); }), ERROR_INVALID_PARAMETER);
}

TEST_F(SmbStorage, TheServersChangeNotificationReportsWhatAnotherClientDoes) {
  std::mutex lock;
  std::vector<TSmbPathChange> heard; // Guarded by lock.
  std::atomic<bool> stop{false};
  std::atomic<bool> watching{false};
  std::atomic<int> rounds{0};
  std::string failure;
  std::thread watcher([&] {
    try {
      fService->Watch(Location(), 100, [&](const std::vector<TSmbPathChange>& pChanges) {
        watching = true;
        ++rounds;
        std::lock_guard guard(lock);
        heard.insert(heard.end(), pChanges.begin(), pChanges.end());
        return !stop.load();
      });
    } catch (const EOSError& error) {
      failure = error.what();
      watching = true;
    }
  });
  auto heardOf = [&](const std::string& pPath) {
    std::lock_guard guard(lock);
    return std::any_of(heard.begin(), heard.end(),
                       [&](const TSmbPathChange& pChange) { return pChange.FullPath == pPath; });
  };
  ASSERT_TRUE(test::WaitUntil([&] { return watching.load(); }));
  // smbclient, another client of the share, puts a file, and another one
  // into a new folder: each is heard of. One put in the instant between two
  // requests goes unheard (the share's root then reads it at the next
  // change): another is put every three rounds until one is.
  const std::string local = WriteLocal("new.txt", "new");
  EXPECT_EQ(sServer->Smbclient("Work", "cd " + fName + "; mkdir fresh").ExitCode, 0);
  int put = 0, putAtRound = -3;
  EXPECT_TRUE(test::WaitUntil([&] {
    for (int i = 0; i < put; ++i)
      if (heardOf(Location("fresh/later" + std::to_string(i) + ".txt")))
        return true;
    if (rounds.load() >= putAtRound + 3 && put < 20) {
      putAtRound = rounds.load();
      EXPECT_EQ(sServer->Smbclient("Work", "cd " + fName + "/fresh; put \"" + local + "\" later" +
                                               std::to_string(put++) + ".txt")
                    .ExitCode,
                0);
    }
    return false;
  })) << failure;
  EXPECT_LE(put, 3) << "most puts are heard";
  stop = true;
  watcher.join();
  EXPECT_TRUE(failure.empty()) << failure;
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

constexpr const char* cKeyringChildVariable = "NORVANE_SMB_KEYRING_CHILD";

/// secret-tool's answer for the program's key of pPort (empty: none).
std::string KeyringLookup(int pPort) {
  int status = 0;
  return test::CommandOutput("secret-tool lookup protocol smb host 127.0.0.1 port " +
                                 std::to_string(pPort) + " user " + smbtest::cUser + " 2>/dev/null",
                             status);
}

/// Every secret of the program's for 127.0.0.1, as secret-tool lists them.
std::string KeyringSearch() {
  int status = 0;
  return test::CommandOutput(
      "secret-tool search --all --unlock protocol smb host 127.0.0.1 2>&1", status);
}

/// The user at the credentials prompt: the passwords typed in turn (an
/// empty one cancels), each with "save" ticked; the messages it was shown.
struct TTypedPasswords {
  std::vector<std::string> Typed;
  std::vector<std::string> Shown;
  bool Answer(TLoginPrompt& pPrompt) {
    Shown.push_back(pPrompt.Message);
    if (Shown.size() > Typed.size() || Typed[Shown.size() - 1].empty())
      return false;
    pPrompt.UserName = smbtest::cUser;
    pPrompt.Password = Typed[Shown.size() - 1];
    pPrompt.Persist = true;
    return true;
  }
};

/// Runs the test pChild in a private session with a fresh keyring (pVariable
/// set there) and expects it to pass; skipped where it cannot run.
void RunKeyringChild(const char* pChild, const char* pVariable) {
  if (std::getenv(pVariable))
    GTEST_SKIP() << "the parent of " << pChild;
  if (const char* missing = test::MissingKeyringProgram())
    GTEST_SKIP() << missing << " is missing (scripts/install-deps)";
  int status = 0;
  const std::string log = test::RunTestInPrivateSession(pChild, pVariable, status);
  if (log.find("smbd cannot run here") != std::string::npos)
    GTEST_SKIP() << log;
  ASSERT_EQ(status, 0) << log;
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}

TEST(SmbKeyring, OnlyAcceptedPasswordsAreSavedEachUnderItsServersPort) {
  RunKeyringChild("SmbKeyring.Child", cKeyringChildVariable);
}

TEST(SmbKeyring, Child) {
  if (!std::getenv(cKeyringChildVariable))
    GTEST_SKIP() << "runs inside the keyring test's private session";
  smbtest::TSmbd first("pw-First-1"), second("pw-Second-2");
  if (!first.Start() || !second.Start())
    GTEST_SKIP() << "smbd cannot run here: " << first.Problem() << second.Problem();
  ASSERT_TRUE(test::UnlockTestKeyring());
  TCredentialStore::SetInstance(std::make_shared<TCredentialStore>(std::make_shared<TSecretServiceStore>()));
  TTypedPasswords typing;
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  RegisterUserLoginHelper(container, {}, [&](TLoginPrompt& pPrompt) { return typing.Answer(pPrompt); });
  container.Build();
  auto list = [](const smbtest::TSmbd& pServer) {
    TShareFolderEnumerator data(*ParseSmbPath(pServer.Url() + "/Work"));
    try {
      data.Next();
    } catch (const EOSError& error) {
      return error.ErrorCode();
    }
    return 0u;
  };
  // Nothing known: asked (and told why), a wrong password refused and not
  // kept, then the right one accepted and kept under the server's port.
  typing.Typed = {"typo-1", "pw-First-1"};
  EXPECT_EQ(list(first), 0u);
  ASSERT_EQ(typing.Shown.size(), 2u);
  EXPECT_NE(typing.Shown[0].find("asks for a user name and password"), std::string::npos) << typing.Shown[0];
  EXPECT_NE(typing.Shown[1].find("did not accept"), std::string::npos) << typing.Shown[1];
  EXPECT_EQ(KeyringLookup(first.Port()), "pw-First-1");
  EXPECT_EQ(KeyringSearch().find("typo-1"), std::string::npos) << KeyringSearch();
  // The second server on the same host keeps its own.
  typing = {{"pw-Second-2"}, {}};
  TCredentialStore::SetInstance(std::make_shared<TCredentialStore>(std::make_shared<TSecretServiceStore>()));
  EXPECT_EQ(list(second), 0u);
  EXPECT_EQ(typing.Shown.size(), 1u);
  EXPECT_EQ(KeyringLookup(second.Port()), "pw-Second-2");
  EXPECT_EQ(KeyringLookup(first.Port()), "pw-First-1");
  const std::string all = KeyringSearch();
  EXPECT_NE(all.find("attribute.port = " + std::to_string(first.Port())), std::string::npos) << all;
  EXPECT_NE(all.find("attribute.port = " + std::to_string(second.Port())), std::string::npos) << all;
  // A new run signs in with what was kept, without asking.
  typing = {{}, {}};
  TCredentialStore::SetInstance(std::make_shared<TCredentialStore>(std::make_shared<TSecretServiceStore>()));
  EXPECT_EQ(list(first), 0u);
  EXPECT_TRUE(typing.Shown.empty());
  // The keyring holds a password the second server no longer takes: it is
  // refused, a wrong one is typed, then the prompt is cancelled. The keyring
  // still holds what it held, never the wrong one typed.
  {
    TURL stale = TURL::Create(second.Url());
    stale.Username = smbtest::cUser;
    stale.Password = "pw-Stale-3";
    TCredentialStore(std::make_shared<TSecretServiceStore>()).StoreCredentials(stale, true);
  }
  typing = {{"typo-2", ""}, {}};
  TCredentialStore::SetInstance(std::make_shared<TCredentialStore>(std::make_shared<TSecretServiceStore>()));
  EXPECT_EQ(list(second), 1244u);
  EXPECT_EQ(typing.Shown.size(), 2u);
  EXPECT_EQ(KeyringLookup(second.Port()), "pw-Stale-3");
  EXPECT_EQ(KeyringSearch().find("typo-2"), std::string::npos);
  container.RegisterType<IUserLoginHelper>().DelegateTo(
      []() -> std::shared_ptr<IUserLoginHelper> { return nullptr; });
  container.Build();
  TCredentialStore::SetInstance(nullptr);
}

constexpr const char* cEarlierKeyringChildVariable = "NORVANE_SMB_EARLIER_KEYRING_CHILD";

/// Keeps pPassword as earlier versions did: under protocol, host and user,
/// without any port, with the target's default user beside it.
bool StoreAsEarlierVersions(const std::string& pPassword) {
  int status = 0;
  const std::string schema = std::string(TSecretServiceStore::cSecretSchemaName);
  test::CommandOutput("printf '%s' " + nettest::Quoted(pPassword) +
                          " | secret-tool store --label='Norvane: tester at smb://127.0.0.1' xdg:schema " +
                          schema + " protocol smb host 127.0.0.1 user " + smbtest::cUser + " 2>&1",
                      status);
  if (status != 0)
    return false;
  test::CommandOutput("printf '%s' " + nettest::Quoted(std::string(smbtest::cUser) + "\t" + pPassword) +
                          " | secret-tool store --label='Norvane: default user of smb://127.0.0.1' xdg:schema " +
                          schema + " protocol smb host 127.0.0.1 user '" + std::string(cDefaultLogonUser) +
                          "' 2>&1",
                      status);
  return status == 0;
}

/// How many of the program's secrets for 127.0.0.1 carry no port.
size_t PortlessSecrets() {
  const std::string all = KeyringSearch();
  size_t items = 0, ports = 0;
  for (size_t at = all.find("label = "); at != std::string::npos; at = all.find("label = ", at + 1))
    ++items;
  for (size_t at = all.find("attribute.port = "); at != std::string::npos; at = all.find("attribute.port = ", at + 1))
    ++ports;
  return items - ports;
}

TEST(SmbKeyring, AnEarlierVersionsPasswordIsUsedAndMovedUnderThePortOnceAccepted) {
  RunKeyringChild("SmbKeyring.EarlierChild", cEarlierKeyringChildVariable);
}

TEST(SmbKeyring, EarlierChild) {
  if (!std::getenv(cEarlierKeyringChildVariable))
    GTEST_SKIP() << "runs inside the keyring test's private session";
  smbtest::TSmbd server("pw-First-1");
  if (!server.Start())
    GTEST_SKIP() << "smbd cannot run here: " << server.Problem();
  ASSERT_TRUE(test::UnlockTestKeyring());
  TTypedPasswords typing;
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  RegisterUserLoginHelper(container, {}, [&](TLoginPrompt& pPrompt) { return typing.Answer(pPrompt); });
  container.Build();
  auto list = [&] {
    TShareFolderEnumerator data(*ParseSmbPath(server.Url() + "/Work"));
    try {
      data.Next();
    } catch (const EOSError& error) {
      return error.ErrorCode();
    }
    return 0u;
  };
  // A password the server no longer takes, kept by an earlier version: it
  // is tried, refused, the prompt cancelled, and it stays where it was.
  ASSERT_TRUE(StoreAsEarlierVersions("pw-Stale-9"));
  ASSERT_EQ(PortlessSecrets(), 2u) << KeyringSearch();
  typing = {{""}, {}};
  TCredentialStore::SetInstance(std::make_shared<TCredentialStore>(std::make_shared<TSecretServiceStore>()));
  EXPECT_EQ(list(), 1244u);
  EXPECT_EQ(typing.Shown.size(), 1u) << "asked once, after the refusal";
  EXPECT_EQ(PortlessSecrets(), 2u) << KeyringSearch();
  EXPECT_EQ(KeyringLookup(server.Port()), "");
  // The right one kept by an earlier version: used without asking, then
  // kept under the server's port, the old entries gone.
  ASSERT_TRUE(StoreAsEarlierVersions("pw-First-1"));
  typing = {{}, {}};
  TCredentialStore::SetInstance(std::make_shared<TCredentialStore>(std::make_shared<TSecretServiceStore>()));
  EXPECT_EQ(list(), 0u);
  EXPECT_TRUE(typing.Shown.empty());
  EXPECT_EQ(KeyringLookup(server.Port()), "pw-First-1");
  EXPECT_EQ(PortlessSecrets(), 0u) << KeyringSearch();
  // A new run finds it under the new key.
  TCredentialStore::SetInstance(std::make_shared<TCredentialStore>(std::make_shared<TSecretServiceStore>()));
  EXPECT_EQ(list(), 0u);
  EXPECT_TRUE(typing.Shown.empty());
  container.RegisterType<IUserLoginHelper>().DelegateTo(
      []() -> std::shared_ptr<IUserLoginHelper> { return nullptr; });
  container.Build();
  TCredentialStore::SetInstance(nullptr);
}

} // namespace
} // namespace norvane
