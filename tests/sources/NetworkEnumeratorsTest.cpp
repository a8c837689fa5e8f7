// The network enumerators: the shares of a real smbd (started once for the
// suite on 127.0.0.1) against `smbclient -L`, a share's tree as a location
// against `smbclient -c 'recurse; ls'`, a wrong password, a server that is
// down and a folder that goes away during a walk as clear errors; which
// enumerator a network path goes to, the class-C range, and the computer
// enumeration with fake sources under a fake clock (each computer once
// whatever source names it, and a cancel that ends the retry waits).
#include "sources/network/NetworkEnumerators.h"

#include "concurrency/ThreadingWorkItems.h"
#include "platform/Exceptions.h"
#include "services/GlobalContainer.h"
#include "settings/CredentialStore.h"
#include "sources/RemoteStorage.h"
#include "tests/sources/SmbServerSupport.h"
#include "tests/support/ShellCommands.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using smbtest::TListing;
using smbtest::TSmbd;

/// Every entry below an enumerator, path relative to pBase with "/".
void Walk(IHierarchicalEnumerator& pEnumerator, const std::string& pBase, TListing& pListing) {
  // Depth first: a folder is recorded and then its child is walked with the same pBase, so entries
  // of all levels share one listing with paths relative to the top.
  while (pEnumerator.Next()) {
    const std::string path = pEnumerator.GetFullPath();
    EXPECT_TRUE(path.starts_with(pBase + "/")) << path;
    pListing.emplace(path.substr(pBase.size() + 1),
                     pEnumerator.IsFolder() ? 0 : pEnumerator.GetSize(), pEnumerator.IsFolder());
    if (pEnumerator.IsFolder())
      if (auto child = pEnumerator.GetChildHierarchicalEnumerator())
        Walk(*child, pBase, pListing);
  }
}

/// The login helper's part that the user plays: the right password.
class TAnsweringLoginHelper : public IUserLoginHelper {
public:
  // The answer is written into the caller's URL; Asked lets a test see whether the kept login was
  // used instead of a new prompt.
  void Authenticate(TURL& pURL, bool) override {
    ++Asked;
    pURL.Username = smbtest::cUser;
    pURL.Password = smbtest::cPassword;
  }
  TStoredLoginKind FindStoredLogin(const TURL&) override { return TStoredLoginKind::None; }
  void StoreCredentials(const TURL&, bool) override {}
  std::atomic<int> Asked{0};
};

/// The user at the prompt: the passwords typed in turn (the last one again
/// whenever asked more often); an empty one cancels.
class TScriptedLoginHelper : public IUserLoginHelper {
public:
  explicit TScriptedLoginHelper(std::vector<std::string> pTyped) : fTyped(std::move(pTyped)) {}
  void Authenticate(TURL& pURL, bool pIgnoreStoredValues) override {
    EXPECT_TRUE(pIgnoreStoredValues) << "asked for what was refused";
    // The index stops at the last entry: with one typed password, calls 0, 1 and 2 all read entry
    // 0. The list must hold at least one entry, because size() - 1 would wrap around on an empty
    // one.
    const std::string& typed = fTyped[std::min<size_t>(Asked++, fTyped.size() - 1)];
    // The tests expect the caller to see the refusal's error 1244 and not this exception's 1223,
    // so the enumerator has to catch the cancel and report the earlier error.
    if (typed.empty())
      throw EOSError("The sign-in was cancelled.", 1223);
    pURL.Username = smbtest::cUser;
    pURL.Password = typed;
  }
  TStoredLoginKind FindStoredLogin(const TURL&) override { return TStoredLoginKind::None; }
  void StoreCredentials(const TURL&, bool) override {}
  std::atomic<size_t> Asked{0};

private:
  std::vector<std::string> fTyped;
};

// One server serves all tests of the suite, so a test that renames a folder, stops the server or
// registers a login helper has to undo it before it ends.
class NetworkShares : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    sServer = new TSmbd;
    // Returning here leaves sStore null, which TearDownTestSuite reads as a sign that the
    // registered classes were never exchanged.
    if (!sServer->Start())
      return;
    // Created without a secret store, so the logins of these tests stay apart from any keyring.
    sStore = std::make_shared<TCredentialStore>(nullptr);
    TCredentialStore::SetInstance(sStore);
    // Swapping in an empty list returns the classes registered so far and leaves the factory with
    // the network enumerators only, so no other class can claim a test path.
    sSaved = THierarchicalEnumeratorFactory::ExchangeRegisteredClasses({});
    RegisterNetworkEnumerators();
  }
  static void TearDownTestSuite() {
    if (sStore)
      THierarchicalEnumeratorFactory::ExchangeRegisteredClasses(sSaved);
    TCredentialStore::SetInstance(nullptr);
    sStore.reset();
    delete sServer;
    sServer = nullptr;
  }
  void SetUp() override {
    // Leaving SetUpTestSuite early does not stop the tests, so each one checks for itself and is
    // skipped with the reason.
    if (!sServer->Problem().empty())
      GTEST_SKIP() << "smbd cannot run here: " << sServer->Problem();
    // Some tests store a wrong password, so the right one is put back before each test.
    StorePassword(smbtest::cPassword);
  }
  static void StorePassword(const std::string& pPassword) {
    // The login is stored for the server's URL without a share, and it serves both the share list
    // and the folders below a share.
    TURL url = TURL::Create(sServer->Url());
    url.Username = smbtest::cUser;
    url.Password = pPassword;
    sStore->StoreCredentials(url, false);
  }

  static inline TSmbd* sServer = nullptr;
  static inline std::shared_ptr<TCredentialStore> sStore;
  static inline std::vector<THierarchicalEnumeratorClass> sSaved;
};

TEST_F(NetworkShares, TheSharesOfAServerEqualSmbclientsListHiddenOnesMarkedAndNeverIpc) {
  const std::set<std::string> reference = sServer->ReferenceShares();
  // Checks the reference first: if the server offered other shares, the comparison below would say
  // little about the enumerator.
  ASSERT_EQ(reference, (std::set<std::string>{"C$", "Data", "Work", "hidden$"}));
  std::shared_ptr<IHierarchicalEnumerator> shares =
      THierarchicalEnumeratorFactory::CreateForPath(sServer->Url(), {}, false);
  ASSERT_TRUE(std::dynamic_pointer_cast<TShareEnumerator>(shares));
  for (int run = 0; run < 2; ++run) { // Reset walks the same list again
    std::map<std::string, TAttributes> found;
    while (shares->Next()) {
      // Keyed by name, so the order in which the server lists its shares does not matter.
      found[shares->GetObjectName()] = shares->GetAttributes();
      EXPECT_EQ(shares->GetFullPath(), sServer->Url() + "/" + shares->GetObjectName());
    }
    // A share has attribute 16; the names ending in $ have 18, which is 16 plus 2, the hidden
    // mark.
    EXPECT_EQ(found,
              (std::map<std::string, TAttributes>{{"C$", 18}, {"Data", 16}, {"Work", 16}, {"hidden$", 18}}));
    shares->Reset({});
  }
}

TEST_F(NetworkShares, AShareTreeAsALocationEqualsSmbclientsRecursiveListing) {
  const TListing reference = sServer->ReferenceTree("Data");
  // Guards against an empty or cut-off reference, since two empty listings would compare as equal.
  ASSERT_GE(reference.size(), 10u);
  ASSERT_TRUE(reference.count({"deep/er/y.bin", 3000, false}));
  const std::string location = sServer->Url() + "/Data";
  std::shared_ptr<IHierarchicalEnumerator> tree =
      THierarchicalEnumeratorFactory::CreateForPath(location, {}, true);
  ASSERT_TRUE(std::dynamic_pointer_cast<TShareFolderEnumerator>(tree));
  TListing listing;
  Walk(*tree, location, listing);
  EXPECT_EQ(listing, reference);
  // The share enumerator hands the same tree out as the share's children.
  auto shares = std::make_shared<TShareEnumerator>(sServer->Url());
  // The body is empty on purpose: the loop stops on the item named Data. Next comes first in the
  // condition, so the name is read only while there is an item.
  while (shares->Next() && shares->GetObjectName() != "Data") {
  }
  ASSERT_EQ(shares->GetObjectName(), "Data");
  TListing throughShare;
  // Walk also checks that every path starts with the location, so the tree reached through the
  // share must build the same full paths as the one opened directly.
  Walk(*shares->GetChildHierarchicalEnumerator(), location, throughShare);
  EXPECT_EQ(throughShare, reference);
}

TEST_F(NetworkShares, AWrongPasswordIsALoginErrorAndTheLoginHelperIsAsked) {
  StorePassword("not-the-password");
  try {
    auto shares = std::make_shared<TShareEnumerator>(sServer->Url());
    // Nothing can be asked at this point, as no login helper is registered yet, so the refusal
    // itself has to come out as the error.
    shares->Next();
    ADD_FAILURE() << "a wrong password listed shares";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), 1244u);
    EXPECT_NE(std::string(e.what()).find("user name or password is incorrect"), std::string::npos)
        << e.what();
    // The message has to name the server that refused, but must not repeat the password that was
    // tried.
    EXPECT_NE(std::string(e.what()).find(sServer->Url()), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("not-the-password"), std::string::npos) << e.what();
  }
  // With the program's login helper the user is asked, and the answer kept.
  auto helper = std::make_shared<TAnsweringLoginHelper>();
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  // The delegate hands out this one helper each time, so its counter sees every prompt, whichever
  // enumerator asks.
  container.RegisterType<IUserLoginHelper>().DelegateTo([helper] { return helper; });
  container.Build();
  auto data = std::make_shared<TShareFolderEnumerator>(*ParseSmbPath(sServer->Url() + "/Data"));
  EXPECT_TRUE(data->Next());
  EXPECT_EQ(helper->Asked.load(), 1);
  auto shares = std::make_shared<TShareEnumerator>(sServer->Url());
  EXPECT_TRUE(shares->Next());
  // Still 1: the second enumerator signs in with the answer kept from the first, without another
  // prompt.
  EXPECT_EQ(helper->Asked.load(), 1);
  // The container is global, so a delegate that returns null takes the helper out again; later
  // tests would otherwise be answered by it.
  container.RegisterType<IUserLoginHelper>().DelegateTo(
      []() -> std::shared_ptr<IUserLoginHelper> { return nullptr; });
  container.Build();
}

// A refused sign-in asks again after each refusal until the server accepts
// what was typed; a cancel, or a prompt that keeps answering what is
// refused, leaves the refusal's own error.
TEST_F(NetworkShares, ARefusedSignInAsksAgainUntilAcceptedOrCancelled) {
  // Typed holds the answers in order, Lists says whether the walk ends in a listing, and Asked is
  // the exact number of prompts expected.
  struct TCase {
    const char* Name;
    std::vector<std::string> Typed;
    bool Lists;
    size_t Asked;
  };
  // In the first case the stored password is refused, then typo-1, then typo-2, and the third
  // prompt brings the right one. An empty entry cancels. In the last case typo-1 is given again
  // and again, and the enumerator has to give up after five prompts instead of asking forever.
  const TCase cases[] = {
      {"wrong twice, then right", {"typo-1", "typo-2", smbtest::cPassword}, true, 3},
      {"cancelled", {""}, false, 1},
      {"wrong after a wrong one, then cancelled", {"typo-1", ""}, false, 2},
      {"wrong whatever is asked", {"typo-1"}, false, 5},
  };
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    // Set anew for each case, because an accepted answer is kept and would let the next case sign
    // in without a prompt.
    StorePassword("not-the-password");
    auto helper = std::make_shared<TScriptedLoginHelper>(test.Typed);
    container.RegisterType<IUserLoginHelper>().DelegateTo([helper] { return helper; });
    container.Build();
    auto data = std::make_shared<TShareFolderEnumerator>(*ParseSmbPath(sServer->Url() + "/Data"));
    try {
      EXPECT_TRUE(data->Next());
      // Reached only when Next did not raise, so a listing in a case that should be refused fails
      // here.
      EXPECT_TRUE(test.Lists) << "listed with a wrong password";
    } catch (const EOSError& e) {
      EXPECT_FALSE(test.Lists) << e.what();
      EXPECT_EQ(e.ErrorCode(), 1244u) << e.what();
      EXPECT_NE(std::string(e.what()).find("user name or password is incorrect"), std::string::npos)
          << e.what();
      // Neither the stored password nor a typed one may show up in the message, whichever attempt
      // it describes.
      for (const char* typed : {"typo-1", "typo-2", "not-the-password"})
        EXPECT_EQ(std::string(e.what()).find(typed), std::string::npos) << e.what();
    }
    // Stands after the try block, so the number of prompts is checked for accepted and refused
    // cases alike.
    EXPECT_EQ(helper->Asked.load(), test.Asked);
  }
  container.RegisterType<IUserLoginHelper>().DelegateTo(
      []() -> std::shared_ptr<IUserLoginHelper> { return nullptr; });
  container.Build();
}

TEST_F(NetworkShares, AFolderThatGoesAwayAndAServerThatIsDownAreClearErrors) {
  const std::string location = sServer->Url() + "/Data";
  auto data = std::make_shared<TShareFolderEnumerator>(*ParseSmbPath(location));
  std::shared_ptr<IHierarchicalEnumerator> sub;
  // The child enumerator for sub is created while the folder still exists; its first Next comes
  // after the rename, so the error arises in the walk and not at creation.
  while (data->Next())
    if (data->GetObjectName() == "sub")
      sub = data->GetChildHierarchicalEnumerator();
  ASSERT_TRUE(sub);
  fs::rename(sServer->Data() / "sub", sServer->Data() / "gone");
  try {
    sub->Next();
    ADD_FAILURE() << "a folder that went away listed entries";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), 3u) << e.what();
    // The error has to name the folder that is missing and not just the share.
    EXPECT_NE(std::string(e.what()).find(location + "/sub"), std::string::npos) << e.what();
  }
  // Put back at once, since the other tests compare the tree of the same server.
  fs::rename(sServer->Data() / "gone", sServer->Data() / "sub");

  sServer->Stop();
  // Both ways in are tried, the server's share list and a folder inside a share, and both must
  // report the same error.
  for (const std::string& path : {sServer->Url(), location + "/deep"}) {
    try {
      std::shared_ptr<IHierarchicalEnumerator> enumerator =
          THierarchicalEnumeratorFactory::CreateForPath(path, {}, false);
      // Creation and first Next share the try block, so the error may come from either of them.
      enumerator->Next();
      ADD_FAILURE() << path << " was listed with the server down";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode(), 53u) << e.what();
      EXPECT_NE(std::string(e.what()).find("cannot be reached"), std::string::npos) << e.what();
    }
  }
  // Starts the server again for the tests that follow; the new enumerator below then shows that
  // the failed attempts left nothing behind that blocks a later connection.
  ASSERT_TRUE(sServer->Launch()) << sServer->Problem();
  auto shares = std::make_shared<TShareEnumerator>(sServer->Url());
  EXPECT_TRUE(shares->Next());
}

// Runs the child below under a private bus with a fresh keyring.
TEST_F(NetworkShares, ThePasswordOfAShareComesFromTheSecretService) {
  if (const char* missing = test::MissingKeyringProgram())
    GTEST_SKIP() << missing << " is missing (scripts/install-deps)";
  int status = 0;
  // Starts the ChildKeyring test in a session of its own, with the environment variable that lets
  // it run.
  const std::string log = test::RunTestInPrivateSession("NetworkShares.ChildKeyring",
                                                        "NORVANE_SHARE_KEYRING_CHILD", status);
  ASSERT_EQ(status, 0) << log;
  // Status 0 is not enough: a child that was skipped also exits with 0, but then reports 0 tests
  // as passed.
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}

TEST_F(NetworkShares, ChildKeyring) {
  // In an ordinary run the variable is not set, so this test is skipped and does not touch the
  // user's own keyring.
  if (!std::getenv("NORVANE_SHARE_KEYRING_CHILD"))
    GTEST_SKIP() << "runs inside the secret-service test's private session";
  ASSERT_TRUE(test::UnlockTestKeyring());
  auto secrets = std::make_shared<TSecretServiceStore>();
  TURL url = TURL::Create(sServer->Url());
  url.Username = smbtest::cUser;
  url.Password = smbtest::cPassword;
  // Saved through a temporary store, so after this statement the password is held by the secret
  // service and not by a store object that is still in use.
  ASSERT_EQ(TCredentialStore(secrets).StoreCredentials(url, true).Keeping,
            TCredentialKeeping::ckSaved);
  int status = 0;
  // Reads the entry back with a separate program, which also fixes the attributes it is filed
  // under: protocol, host and user.
  EXPECT_EQ(
      test::CommandOutput(std::string("secret-tool lookup protocol smb host 127.0.0.1 user ") +
                              smbtest::cUser,
                          status),
      smbtest::cPassword);
  // A store that knows nothing of this run: only the secret service has it.
  TCredentialStore::SetInstance(std::make_shared<TCredentialStore>(secrets));
  auto shares = std::make_shared<TShareEnumerator>(sServer->Url());
  EXPECT_TRUE(shares->Next());
  // The suite's store becomes the instance again for later tests; the ASSERT checks all come
  // before the exchange, so none of them can skip this line.
  TCredentialStore::SetInstance(sStore);
}

// --- Paths, ranges and computers, without a server ---------------------------------

class NetworkPaths : public ::testing::Test {
protected:
  // Exchanged for each test and not once per suite, as no server has to be started here.
  void SetUp() override {
    fSaved = THierarchicalEnumeratorFactory::ExchangeRegisteredClasses({});
    RegisterNetworkEnumerators();
  }
  void TearDown() override { THierarchicalEnumeratorFactory::ExchangeRegisteredClasses(fSaved); }
  std::vector<THierarchicalEnumeratorClass> fSaved;
};

// A null enumerator gives false for every type, so a path that yields nothing counts as "other"
// below and not as a crash.
template <typename T> bool Is(const std::shared_ptr<IHierarchicalEnumerator>& pEnumerator) {
  return std::dynamic_pointer_cast<T>(pEnumerator) != nullptr;
}

TEST_F(NetworkPaths, EachPathFormGoesToItsEnumerator) {
  struct TCase {
    const char* Path;
    const char* Kind;
  };
  // In these literals each pair of backslashes is one: the first path reads \\192.168.1.*. A
  // prefix without a host, or with only a star, means all computers; a host alone, with or without
  // a port, a server; anything after the host a share's tree. A trailing backslash changes
  // nothing.
  const TCase cases[] = {
      {"\\\\192.168.1.*", "range"},
      {"\\\\192.168.1.1?", "range"},
      {"\\\\192.168.1.*\\", "range"},
      {"\\\\", "computers"},
      {"\\\\*", "computers"},
      {"smb://", "computers"},
      {"\\\\192.168.1.5", "server"},
      {"\\\\server", "server"},
      {"\\\\server\\", "server"},
      {"smb://server:4450", "server"},
      {"\\\\server\\share", "tree"},
      {"\\\\server\\share\\a\\b", "tree"},
      {"smb://server:4450/share/a", "tree"},
      {"smb://user@server/share", "tree"},
  };
  for (const TCase& c : cases) {
    std::shared_ptr<IHierarchicalEnumerator> enumerator =
        THierarchicalEnumeratorFactory::CreateForPath(c.Path, {}, false);
    const std::string kind = Is<TIpV4ClassCNetEnumerator>(enumerator)     ? "range"
                             : Is<TNetworkComputerEnumerator>(enumerator) ? "computers"
                             : Is<TShareEnumerator>(enumerator)           ? "server"
                             : Is<TShareFolderEnumerator>(enumerator)     ? "tree"
                                                                          : "other";
    EXPECT_EQ(kind, c.Kind) << c.Path;
  }
  // A share named .., a port above 65535, a wildcard inside a host name and a digit after the
  // star: each must be refused as unsupported and not handed to the nearest fitting enumerator.
  for (const char* refused :
       {"\\\\server\\..\\x", "smb://server:99999/a", "smb://ser*ver/a", "\\\\192.168.1.2*9"})
    EXPECT_THROW(THierarchicalEnumeratorFactory::CreateForPath(refused, {}, false),
                 ENotSupportedException)
        << refused;
  try {
    TShareEnumerator empty("");
    ADD_FAILURE();
  } catch (const EInvalidArgumentValue& e) {
    EXPECT_STREQ(e.what(), "TShareEnumerator.Create: Parameter \"aServerName\" must not be empty");
  }
  EXPECT_EQ(ParseSmbPath("smb://u:secret@h:445/s/a/b")->User, "u");
  // The full path keeps user and port but drops the password, so a path that is shown or logged
  // does not reveal it.
  EXPECT_EQ(ParseSmbPath("smb://u:secret@h:445/s/a/b")->FullPath(), "smb://u@h:445/s/a/b");
}

TEST_F(NetworkPaths, AClassCRangeListsTheAddressesItsMaskFits) {
  struct TCase {
    const char* Path;
    std::vector<std::string> First;
    size_t Count;
  };
  // The star gives 253 addresses from .2 to .254. 1? needs exactly two digits, so it fits .10 to
  // .19, ten addresses. 25? would fit .250 to .259, but the range ends at .254, which leaves five.
  const TCase cases[] = {
      {"\\\\192.168.1.*", {"192.168.1.2", "192.168.1.3"}, 253},
      {"\\\\192.168.1.1?", {"192.168.1.10", "192.168.1.11"}, 10},
      {"\\\\10.0.0.25?", {"10.0.0.250", "10.0.0.251"}, 5},
  };
  for (const TCase& c : cases) {
    std::shared_ptr<IHierarchicalEnumerator> range =
        THierarchicalEnumeratorFactory::CreateForPath(c.Path, {}, false);
    ASSERT_TRUE(Is<TIpV4ClassCNetEnumerator>(range)) << c.Path;
    std::vector<std::string> names;
    while (range->Next())
      names.push_back(range->GetObjectName());
    // Has to be an ASSERT: the next line takes the first two names and needs them to exist.
    ASSERT_EQ(names.size(), c.Count) << c.Path;
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 2), c.First) << c.Path;
    EXPECT_TRUE(std::dynamic_pointer_cast<IHighLatency>(range));
    range->Reset({});
    ASSERT_TRUE(range->Next());
    // The object name is the bare address, while the full path carries the two leading backslashes
    // of a server path. It is also the first address again, as Reset starts the range over.
    EXPECT_EQ(range->GetFullPath(), "\\\\" + c.First.front());
    EXPECT_TRUE(Is<TShareEnumerator>(range->GetChildHierarchicalEnumerator()));
  }
}

/// Time that passes only when the enumerator waits.
class TFakeClock : public INetworkScanClock {
public:
  std::chrono::milliseconds Now() override { return fNow; }
  // Returns true when the wait was ended by a stop. OnWait runs before the first check, so a
  // cancel made in the hook ends this same wait without moving the time. Otherwise the whole
  // duration passes at once and no thread sleeps.
  bool Wait(std::chrono::milliseconds pDuration, const std::function<bool()>& pStopped) override {
    ++Waits;
    if (OnWait)
      OnWait();
    if (pStopped())
      return true;
    fNow += pDuration;
    return pStopped();
  }
  // Nothing to wake, since Wait does not block.
  void Wake() override {}
  int Waits = 0;
  std::function<void()> OnWait;

private:
  std::chrono::milliseconds fNow{1000000};
};

/// A source answering pAnswers in turn, then nothing.
TNetworkComputerEnumerator::TComputerSource Source(std::vector<std::vector<std::string>> pAnswers,
                                                   int& pCalls) {
  // The answers are moved into the function, but the counter is held by reference, so the test's
  // variable must outlive the enumerator. The counter goes on after the answers run out, which
  // lets the tests count the empty passes too.
  return [answers = std::move(pAnswers), &pCalls](const std::string&) {
    const size_t call = static_cast<size_t>(pCalls++);
    return call < answers.size() ? answers[call] : std::vector<std::string>{};
  };
}

// Reads on from the current position, so after a Next by the caller only the remaining names are
// returned.
std::vector<std::string> Names(IHierarchicalEnumerator& pEnumerator) {
  std::vector<std::string> names;
  while (pEnumerator.Next())
    names.push_back(pEnumerator.GetObjectName());
  return names;
}

TEST_F(NetworkPaths, EveryComputerComesOnceWhateverSourceNamesIt) {
  {
    int primary = 0, fallback = 0;
    auto clock = std::make_shared<TFakeClock>();
    auto computers = std::make_shared<TNetworkComputerEnumerator>(
        "", THierarchicalEnumeratorOptions{},
        Source({{}, {}, {"NAS", "pc1", "nas"}, {"nas", "PC2"}, {"pc2", "\\\\NAS"}}, primary),
        Source({{"never"}}, fallback), clock);
    // Passes 1 and 2 are empty. Pass 3 gives NAS and pc1 and drops nas, as names are compared
    // without case. Pass 4 adds PC2, and pass 5 brings only known names, since \\NAS counts as
    // NAS. The first spelling seen is the one that is kept.
    EXPECT_EQ(Names(*computers), (std::vector<std::string>{"NAS", "pc1", "PC2"}));
    // The primary source answered before the limit, so the fallback must not be asked at all.
    EXPECT_EQ(fallback, 0);
    EXPECT_EQ(primary, 5); // the last pass brought nothing new
    // Five passes have four waits between them.
    EXPECT_EQ(clock->Waits, 4);
  }
  {
    // The primary source does not answer at first: the fallback after the
    // 15 s limit; what it delivered never comes again from a later pass.
    int primary = 0, fallback = 0;
    auto clock = std::make_shared<TFakeClock>();
    // Sixteen empty answers cover the whole time before the limit; the seventeenth call then finds
    // the names added below.
    std::vector<std::vector<std::string>> answers(16);
    answers.push_back({"box", "NEW", "nas"});
    auto computers = std::make_shared<TNetworkComputerEnumerator>(
        "", THierarchicalEnumeratorOptions{}, Source(answers, primary),
        Source({{"NAS", "nas", "Box"}}, fallback), clock);
    computers->Next();
    EXPECT_EQ(computers->GetObjectName(), "NAS");
    EXPECT_EQ(computers->GetFullPath(), "\\\\NAS");
    EXPECT_TRUE(Is<TShareEnumerator>(computers->GetChildHierarchicalEnumerator()));
    EXPECT_EQ(fallback, 1);
    // Tries at second 0 and at each of the seconds 1 to 15 make sixteen calls, after which the
    // fallback is asked once.
    EXPECT_EQ(primary, 16); // one try, then 15 a second apart
    // The fallback gave NAS, nas and Box, of which nas is a duplicate. Call 17 of the primary
    // source then gives box, NEW and nas, and only NEW is unknown.
    EXPECT_EQ(Names(*computers), (std::vector<std::string>{"Box", "NEW"}));
    // Call 18 brings no names, and that ends the enumeration.
    EXPECT_EQ(primary, 18);
  }
}

TEST_F(NetworkPaths, ACancelEndsTheRetryWaitsAtOnce) {
  int primary = 0, fallback = 0;
  auto clock = std::make_shared<TFakeClock>();
  auto token = std::make_shared<TCancellationToken>();
  // The cancel arrives during the first wait, after the primary source has answered once with
  // nothing.
  clock->OnWait = [&] { token->Cancel(); };
  auto computers = std::make_shared<TNetworkComputerEnumerator>(
      "", THierarchicalEnumeratorOptions{}, Source({}, primary), Source({{"X"}}, fallback), clock);
  computers->SetCancellationToken(token);
  EXPECT_FALSE(computers->Next());
  EXPECT_EQ(clock->Waits, 1);
  // A cancelled search must not go on to the fallback, whose X would otherwise be delivered as an
  // item.
  EXPECT_EQ(fallback, 0);

  // With the real clock, Stop from another thread ends a wait that would
  // last 15 s; only a hang reaches the test's bound.
  std::atomic<int> calls{0};
  auto waiting = std::make_shared<TNetworkComputerEnumerator>(
      "", THierarchicalEnumeratorOptions{},
      [&](const std::string&) {
        // Tells the test thread that the worker is inside Next; a Stop before that would not show
        // that a running wait is ended.
        ++calls;
        return std::vector<std::string>{};
      },
      [](const std::string&) { return std::vector<std::string>{"late"}; },
      std::make_shared<TSteadyNetworkScanClock>());
  // Starts as true, so the check at the end passes only if Next really returned false. Had the
  // wait run its full length, the fallback's name would have made it true.
  bool answered = true;
  std::thread worker([&] { answered = waiting->Next(); });
  ASSERT_TRUE(test::WaitUntil([&] { return calls.load() > 0; }));
  waiting->Stop();
  // The join comes before answered is read, so the worker's write is complete and visible to this
  // thread.
  worker.join();
  EXPECT_FALSE(answered);
}

} // namespace
} // namespace norvane
