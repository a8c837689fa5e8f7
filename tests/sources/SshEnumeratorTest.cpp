// The SSH source against a real sshd (started once for the suite on
// 127.0.0.1): a folder tree as a location equals find's view of it (names with
// blanks and non-ASCII letters, links listed and never followed, a folder the
// account may not read reported for that folder alone); the server's key
// checked against known_hosts (unknown: asked with the fingerprint ssh-keygen
// shows, accepted once or for good or refused; changed: refused without
// asking); a missing folder; downloads, uploads, renames and deletes checked
// on the disk; and the password sign-in against paramiko's server.
#include "sources/network/SshEnumerator.h"

#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "services/GlobalContainer.h"
#include "settings/CredentialStore.h"
#include "sources/detail/SshModule.h"
#include "tests/sources/SshServerSupport.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using sshtest::TListing;
using sshtest::TSshd;
using nettest::Quoted;
using nettest::RunTool;

/// Every entry below an enumerator, path relative to pBase; the folders
/// that could not be read with the code of their error.
void Walk(IHierarchicalEnumerator& pEnumerator, const std::string& pBase, TListing& pListing,
          std::map<std::string, uint32_t>& pErrors) {
  while (pEnumerator.Next()) {
    const std::string path = pEnumerator.GetFullPath();
    EXPECT_TRUE(path.starts_with(pBase + "/")) << path;
    const std::string relative = path.substr(pBase.size() + 1);
    const TAttributes attributes = pEnumerator.GetAttributes();
    const char kind = pEnumerator.IsFolder() ? 'd' : (attributes & 0x400) ? 'l' : 'f';
    pListing.emplace(relative, kind == 'f' ? pEnumerator.GetSize() : 0, kind);
    std::shared_ptr<IHierarchicalEnumerator> child = pEnumerator.GetChildHierarchicalEnumerator();
    EXPECT_EQ(child != nullptr, kind == 'd') << relative;
    if (child) {
      try {
        Walk(*child, pBase, pListing, pErrors);
      } catch (const EOSError& e) {
        pErrors[relative] = e.ErrorCode();
      }
    }
  }
}

/// The user's part in the key question, answered as the test says.
class TFakeHostKeyPrompt : public ISshHostKeyPrompt {
public:
  TSshHostKeyAnswer AskUnknownHostKey(const std::string& pServer, const std::string& pKeyType,
                                      const std::string& pFingerprint) override {
    ++Asked;
    Server = pServer;
    KeyType = pKeyType;
    Fingerprint = pFingerprint;
    return Answer;
  }
  TSshHostKeyAnswer Answer = TSshHostKeyAnswer::Cancel;
  std::atomic<int> Asked{0};
  std::string Server, KeyType, Fingerprint;
};

class SshSource : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    sServer = new TSshd;
    if (!sServer->Start())
      return;
    // The suite's own user: its key and known_hosts, no agent of the machine.
    sSavedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", sServer->Home().c_str(), 1);
    ::unsetenv("SSH_AUTH_SOCK");
    sStore = std::make_shared<TCredentialStore>(nullptr);
    TCredentialStore::SetInstance(sStore);
    sSaved = THierarchicalEnumeratorFactory::ExchangeRegisteredClasses({});
    RegisterSshEnumerator();
    sPrompt = std::make_shared<TFakeHostKeyPrompt>();
    TVellGlobalContainer::Global().RegisterType<ISshHostKeyPrompt>().DelegateTo(
        [] { return std::static_pointer_cast<ISshHostKeyPrompt>(sPrompt); });
    TVellGlobalContainer::Global().Build();
  }
  static void TearDownTestSuite() {
    if (sStore) {
      THierarchicalEnumeratorFactory::ExchangeRegisteredClasses(sSaved);
      ::setenv("HOME", sSavedHome.c_str(), 1);
    }
    TSshConnection::ForgetAll();
    TCredentialStore::SetInstance(nullptr);
    sStore.reset();
    delete sServer;
    sServer = nullptr;
  }
  void SetUp() override {
    if (!sServer->Problem().empty())
      GTEST_SKIP() << "sshd cannot run here: " << sServer->Problem();
    TSshConnection::ForgetAll();
    sServer->Trust();
    sPrompt->Answer = TSshHostKeyAnswer::Cancel;
    sPrompt->Asked = 0;
  }
  static std::string Location(const fs::path& pFolder) {
    return sServer->Url() + pFolder.string();
  }
  /// The code of the EOSError that listing pLocation raises (0: none).
  static uint32_t ListingError(const std::string& pLocation, std::string* pMessage = nullptr) {
    try {
      std::shared_ptr<IHierarchicalEnumerator> tree =
          THierarchicalEnumeratorFactory::CreateForPath(pLocation, {}, false);
      while (tree->Next()) {
      }
      return 0;
    } catch (const EOSError& e) {
      if (pMessage)
        *pMessage = e.what();
      return e.ErrorCode();
    }
  }

  static inline TSshd* sServer = nullptr;
  static inline std::shared_ptr<TCredentialStore> sStore;
  static inline std::vector<THierarchicalEnumeratorClass> sSaved;
  static inline std::shared_ptr<TFakeHostKeyPrompt> sPrompt;
  static inline std::string sSavedHome;
};

TEST_F(SshSource, AFolderTreeAsALocationEqualsFindAndAnUnreadableFolderIsItsOwnError) {
  TListing reference = TSshd::ReferenceTree(sServer->Data());
  ASSERT_TRUE(reference.count({"deep/er/y.bin", 200000, 'f'}));
  ASSERT_TRUE(reference.count({"out", 0, 'l'}));
  // The account of the SFTP server may not look into "locked" (find may).
  reference.erase({"locked/secret.txt", 1, 'f'});
  const std::string location = Location(sServer->Data());
  std::shared_ptr<IHierarchicalEnumerator> tree =
      THierarchicalEnumeratorFactory::CreateForPath(location, {}, true);
  ASSERT_TRUE(std::dynamic_pointer_cast<TSshEnumerator>(tree));
  TListing listing;
  std::map<std::string, uint32_t> errors;
  Walk(*tree, location, listing, errors);
  EXPECT_EQ(listing, reference);
  EXPECT_EQ(errors, (std::map<std::string, uint32_t>{{"locked", ERROR_ACCESS_DENIED}}));
  EXPECT_EQ(sPrompt->Asked, 0);

  // The times are the file's; a second walk after Reset reads the same.
  tree->Reset({});
  struct stat status {};
  ASSERT_EQ(::stat((sServer->Data() / "a.txt").c_str(), &status), 0);
  bool seen = false;
  while (tree->Next())
    if (tree->GetObjectName() == "a.txt") {
      seen = true;
      EXPECT_EQ(tree->GetLastChangeDate(), TVellFileTime::FromUnixTime(status.st_mtime, 0));
      EXPECT_EQ(tree->GetFullPath(), location + "/a.txt");
    }
  EXPECT_TRUE(seen);
}

TEST_F(SshSource, TheFactoryKnowsTheProtocolAndPathsParseAsTheServerNamesThem) {
  std::vector<std::string> protocols;
  THierarchicalEnumeratorFactory::GetKnownEnumeratorsProtocols(protocols);
  EXPECT_NE(std::find(protocols.begin(), protocols.end(), "ssh:"), protocols.end());

  struct TCase {
    const char* Path;
    bool Valid;
    const char* Host;
    uint16_t Port;
    const char* User;
    const char* Folder;
  };
  const TCase cases[] = {
      {"ssh://host", true, "host", 0, "", "/"},
      {"SSH://me@host:2222/srv/my data/", true, "host", 2222, "me", "/srv/my data"},
      {"ssh://me:secret@host/~/docs", true, "host", 0, "me", "/~/docs"},
      {"ssh://host/a/../b", false, "", 0, "", ""},
      {"ssh://host:0/a", false, "", 0, "", ""},
      {"ssh://host:99999", false, "", 0, "", ""},
      {"ssh://-oProxyCommand=x/a", false, "", 0, "", ""},
      {"ssh://ho st/a", false, "", 0, "", ""},
      {"ssh:///a", false, "", 0, "", ""},
      {"ssh://host/100%41 b", true, "host", 0, "", "/100%41 b"},
      {"sftp://host/a", false, "", 0, "", ""},
  };
  for (const TCase& c : cases) {
    std::optional<TSshLocation> location = ParseSshPath(c.Path);
    ASSERT_EQ(location.has_value(), c.Valid) << c.Path;
    if (!location)
      continue;
    EXPECT_EQ(location->Host, c.Host) << c.Path;
    EXPECT_EQ(location->Port, c.Port) << c.Path;
    EXPECT_EQ(location->User, c.User) << c.Path;
    EXPECT_EQ(location->Path, c.Folder) << c.Path;
    // The password never comes back with the path.
    EXPECT_EQ(location->FullPath().find("secret"), std::string::npos);
    EXPECT_EQ(ParseSshPath(location->FullPath())->Path, location->Path) << c.Path;
  }
  // As the enumerator factory passes a location on: escaped.
  EXPECT_EQ(ParseSshPath("ssh://host/my%20data/%C3%9Cml", true)->Path, "/my data/\xC3\x9Cml");
  EXPECT_FALSE(ParseSshPath("ssh://host/a%2Fb", true));
  EXPECT_FALSE(ParseSshPath("ssh://host/a/%2E%2E/b", true));
}

TEST_F(SshSource, AnUnknownHostKeyIsAskedWithItsFingerprintAndAcceptedOnceForGoodOrRefused) {
  const std::string location = Location(sServer->Data() / "sub");
  std::error_code error;
  fs::remove(sServer->KnownHosts(), error);

  std::string message;
  EXPECT_EQ(ListingError(location, &message), 1223u);
  EXPECT_EQ(sPrompt->Asked, 1);
  EXPECT_EQ(sPrompt->Fingerprint, sServer->Fingerprint());
  EXPECT_TRUE(sPrompt->Fingerprint.starts_with("SHA256:"));
  EXPECT_EQ(sPrompt->KeyType, "ssh-ed25519");
  EXPECT_EQ(sPrompt->Server, "127.0.0.1:" + std::to_string(sServer->Port()));
  EXPECT_NE(message.find(sServer->Fingerprint()), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(sServer->KnownHosts()));

  // Once: this run trusts it, known_hosts stays as it was.
  sPrompt->Answer = TSshHostKeyAnswer::AcceptOnce;
  EXPECT_EQ(ListingError(location), 0u);
  EXPECT_EQ(sPrompt->Asked, 2);
  EXPECT_FALSE(fs::exists(sServer->KnownHosts()));
  sPrompt->Answer = TSshHostKeyAnswer::Cancel;
  EXPECT_EQ(ListingError(location), 0u); // kept for this run
  EXPECT_EQ(sPrompt->Asked, 2);

  // For good: ssh-keygen finds the key in known_hosts, later runs do not ask.
  TSshConnection::ForgetAll();
  sPrompt->Answer = TSshHostKeyAnswer::AcceptAlways;
  EXPECT_EQ(ListingError(location), 0u);
  EXPECT_EQ(sPrompt->Asked, 3);
  const nettest::TToolRun found =
      RunTool("ssh-keygen -F '[127.0.0.1]:" + std::to_string(sServer->Port()) + "' -f " +
              Quoted(sServer->KnownHosts().string()));
  EXPECT_EQ(found.ExitCode, 0) << found.Output;
  TSshConnection::ForgetAll();
  sPrompt->Answer = TSshHostKeyAnswer::Cancel;
  EXPECT_EQ(ListingError(location), 0u);
  EXPECT_EQ(sPrompt->Asked, 3);
}

TEST_F(SshSource, AChangedHostKeyIsRefusedWithoutAsking) {
  sServer->Trust("otherhostkey");
  const std::string before = sshtest::ReadText(sServer->KnownHosts());
  sPrompt->Answer = TSshHostKeyAnswer::AcceptAlways;
  std::string message;
  EXPECT_EQ(ListingError(Location(sServer->Data()), &message), ERROR_ACCESS_DENIED);
  EXPECT_EQ(sPrompt->Asked, 0);
  EXPECT_NE(message.find(sServer->Fingerprint()), std::string::npos) << message;
  EXPECT_NE(message.find("known_hosts"), std::string::npos) << message;
  EXPECT_EQ(sshtest::ReadText(sServer->KnownHosts()), before);
}

TEST_F(SshSource, AMissingFolderAndAServerThatIsDownAreClearErrors) {
  std::string message;
  EXPECT_EQ(ListingError(Location(sServer->Data() / "no such folder"), &message),
            ERROR_PATH_NOT_FOUND);
  EXPECT_NE(message.find("no such folder"), std::string::npos) << message;
  EXPECT_EQ(ListingError("ssh://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/x"),
            ERROR_BAD_NETPATH);
}

TEST_F(SshSource, TheStorageDownloadsUploadsRenamesAndDeletesOnTheServer) {
  const std::string base = Location(sServer->Data());
  std::shared_ptr<TSshRemoteStorageService> storage = TSshRemoteStorageService::ForLocation(base);
  ASSERT_TRUE(storage);
  storage->Authenticate();
  const fs::path local = sServer->Folder() / "local";
  fs::create_directories(local);

  // Names with blanks and non-ASCII letters reach the file and its bytes.
  const std::string name = "\xC3\x9Cnic\xC3\xB6"
                           "de \xE6\x97\xA5\xE6\x9C\xAC.txt";
  std::shared_ptr<TSshEnumerator> item = TSshEnumerator::CreateForPath(base, {});
  while (item->Next() && item->GetObjectName() != name) {
  }
  ASSERT_EQ(item->GetObjectName(), name);
  storage->Download(item, (local / "copy.txt").string());
  EXPECT_EQ(sshtest::ReadText(local / "copy.txt"), "u");
  std::shared_ptr<TSshEnumerator> big = TSshEnumerator::CreateForPath(base + "/deep/er", {});
  while (big->Next() && big->GetObjectName() != "y.bin") {
  }
  storage->Download(big, (local / "y.bin").string());
  EXPECT_EQ(sshtest::ReadText(local / "y.bin"), std::string(200000, 'y'));

  // Into the folder the server's account may write to.
  const std::string writable = base + "/writable";
  std::shared_ptr<TSshEnumerator> folder = TSshEnumerator::CreateForPath(base, {});
  while (folder->Next() && folder->GetObjectName() != "writable") {
  }
  ASSERT_EQ(folder->GetObjectName(), "writable");
  nettest::WriteText(local / "up load.txt", "uploaded");
  storage->Upload((local / "up load.txt").string(), folder);
  EXPECT_EQ(sshtest::ReadText(sServer->Data() / "writable/up load.txt"), "uploaded");
  try {
    storage->Upload((local / "up load.txt").string(), folder);
    ADD_FAILURE() << "an existing file was replaced";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_FILE_EXISTS);
  }
  EXPECT_TRUE(storage->Stat(writable + "/up load.txt").Exists);
  storage->Copy(writable + "/up load.txt", writable + "/copied.txt");
  EXPECT_EQ(sshtest::ReadText(sServer->Data() / "writable/copied.txt"), "uploaded");
  storage->Rename(writable + "/copied.txt", writable + "/renamed.txt");
  EXPECT_FALSE(fs::exists(sServer->Data() / "writable/copied.txt"));
  storage->CreateFolder(writable + "/new/deeper");
  EXPECT_TRUE(fs::is_directory(sServer->Data() / "writable/new/deeper"));
  EXPECT_TRUE(storage->Stat(writable + "/new").Folder);

  std::shared_ptr<TSshEnumerator> entries = TSshEnumerator::CreateForPath(writable, {});
  std::vector<std::shared_ptr<IHierarchicalBase>> doomed;
  while (entries->Next()) {
    // The item as a one-entry snapshot (the enumerator moves on).
    std::shared_ptr<TSshEnumerator> one = TSshEnumerator::CreateForPath(writable, {});
    while (one->Next() && one->GetObjectName() != entries->GetObjectName()) {
    }
    doomed.push_back(one);
  }
  ASSERT_EQ(doomed.size(), 3u);
  for (const auto& entry : doomed)
    storage->Delete(entry, true);
  EXPECT_TRUE(fs::is_empty(sServer->Data() / "writable"));
  EXPECT_FALSE(storage->Stat(writable + "/renamed.txt").Exists);
  // A path of another server is refused, nothing is touched.
  EXPECT_THROW(storage->Stat("ssh://other.example/x"), EOSError);
}

TEST_F(SshSource, ADownloadOfALinkNeverFetchesWhatItPointsTo) {
  // A link on the server to a file outside the served tree.
  const fs::path outside = sServer->Folder() / "outside secret.txt";
  nettest::WriteText(outside, "secret");
  ::chmod(outside.c_str(), 0644);
  const fs::path link = sServer->Data() / "link to secret";
  fs::create_symlink(outside, link);
  struct TRemove {
    fs::path Link;
    ~TRemove() {
      std::error_code ignored;
      fs::remove(Link, ignored);
    }
  } remove{link};
  const std::string base = Location(sServer->Data());
  std::shared_ptr<TSshRemoteStorageService> storage = TSshRemoteStorageService::ForLocation(base);
  ASSERT_TRUE(storage);
  storage->Authenticate();
  std::shared_ptr<TSshEnumerator> item = TSshEnumerator::CreateForPath(base, {});
  while (item->Next() && item->GetObjectName() != "link to secret") {
  }
  ASSERT_EQ(item->GetObjectName(), "link to secret");
  const fs::path local = sServer->Folder() / "fetched";
  fs::create_directories(local);
  std::string message;
  try {
    storage->Download(item, (local / "link to secret").string());
  } catch (const EOSError& e) {
    message = e.what();
  }
  EXPECT_NE(message.find("it is a link on the server"), std::string::npos) << message;
  std::string found = nettest::RunTool("grep -rl secret " + Quoted(local.string())).Output;
  EXPECT_EQ(found, "") << "the link's target was fetched";
  EXPECT_TRUE(fs::is_empty(local)) << "nothing is left behind";
}

TEST_F(SshSource, APasswordSignInWorksAndAWrongPasswordIsRefused) {
  if (!sServer->PasswordPort() && !sServer->StartPasswordServer("tester", "pw-Tester-1"))
    GTEST_SKIP() << sServer->Problem();
  const std::string server = "ssh://tester@127.0.0.1:" + std::to_string(sServer->PasswordPort());
  nettest::WriteText(sServer->KnownHosts(),
                     sshtest::KnownHostsLine(sServer->Folder() / "paramikokey.pub",
                                             sServer->PasswordPort()));
  auto store = [&](const char* pPassword) {
    TURL url = TURL::Create(server);
    url.Password = pPassword;
    sStore->StoreCredentials(url, false);
    TSshConnection::ForgetAll();
  };
  store("not-the-password");
  std::string message;
  EXPECT_EQ(ListingError(server + sServer->Data().string(), &message), 1244u);
  EXPECT_EQ(message.find("not-the-password"), std::string::npos) << message;
  store("pw-Tester-1");
  std::shared_ptr<IHierarchicalEnumerator> tree =
      THierarchicalEnumeratorFactory::CreateForPath(server + sServer->Data().string() + "/sub", {},
                                                    false);
  std::set<std::string> names;
  while (tree->Next())
    names.insert(tree->GetObjectName());
  EXPECT_EQ(names, (std::set<std::string>{"b.log", "c.txt"}));
  // Names that are not one path segment are left out of the listing.
  fs::create_directories(sServer->Data() / "hostile-names");
  nettest::WriteText(sServer->Data() / "hostile-names" / "fine.txt", "fine");
  tree = THierarchicalEnumeratorFactory::CreateForPath(
      server + sServer->Data().string() + "/hostile-names", {}, false);
  names.clear();
  while (tree->Next())
    names.insert(tree->GetObjectName());
  EXPECT_EQ(names, (std::set<std::string>{"fine.txt"}));
}

} // namespace
} // namespace norvane
