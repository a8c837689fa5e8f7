// A share of a real smbd (started once for the suite on 127.0.0.1) as a
// search location: its tree is walked through the share enumerators into a
// walked root's index, and a search over it finds exactly what a filter of
// `smbclient -c 'recurse; ls'` selects; a share named by its UNC path gets
// such a walked root from the root registry.
#include "ntfs/CustomRoots.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "platform/SecretStore.h"
#include "search/MftSearch.h"
#include "search/QueryParser.h"
#include "search/SearchOptions.h"
#include "search/SearchServices.h"
#include "settings/CredentialStore.h"
#include "sources/network/NetworkEnumerators.h"
#include "tests/ntfs/RootTestSupport.h"
#include "tests/sources/SmbServerSupport.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/TestPaths.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>

namespace norvane {
namespace {

// The tests share one server and one credential store: the suite's static setup makes both before
// the first test, and its teardown drops both after the last. Two tests go through the
// process-wide root registry and free it at their end, so that roots added by one don't reach the
// next. The other two work as a pair: one runs the search program as a user would and then starts
// the other by name in a private session, telling it so by an environment variable.
constexpr uint64_t cShareWaitMs = 120000;

class NetworkShareSearch : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    static std::once_flag once;
    // The global container outlives the suite, and gtest can set a suite up again in the same
    // process (repeated runs), so registering and building are guarded to happen once.
    std::call_once(once, [] {
      root_test::RegisterServices();
      TVellGlobalContainer& container = TVellGlobalContainer::Global();
      RegisterNtfsServices(container);
      RegisterSearchServices(container);
      container.Build();
    });
    sServer = new smbtest::TSmbd;
    // After a failed start the server object stays, since SetUp reads its Problem() to skip each
    // test; the store stays null, which the teardown copes with.
    if (!sServer->Start())
      return;
    sStore = std::make_shared<TCredentialStore>(nullptr);
    TCredentialStore::SetInstance(sStore);
    TURL url = TURL::Create(sServer->Url());
    url.Username = smbtest::cUser;
    url.Password = smbtest::cPassword;
    sStore->StoreCredentials(url, false);
  }
  static void TearDownTestSuite() {
    TCredentialStore::SetInstance(nullptr);
    sStore.reset();
    delete sServer;
    sServer = nullptr;
  }
  void SetUp() override {
    // A skip in SetUp keeps the test's body from running, so the bodies use the server without
    // checking it.
    if (!sServer->Problem().empty())
      GTEST_SKIP() << "smbd cannot run here: " << sServer->Problem();
  }

  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite.
  static inline smbtest::TSmbd* sServer = nullptr;
  static inline std::shared_ptr<TCredentialStore> sStore;
};

TEST_F(NetworkShareSearch, ASearchOverAShareFindsWhatAFilterOfSmbclientsListingSelects) {
  const std::string location = sServer->Url() + "/Data";
  std::shared_ptr<TMftRoots> registry = TMftRoots::Instance();
  // The root carries the same location string that the searches below are given, and it is
  // registered and scanned before the first of them starts.
  auto root = std::make_shared<TVirtualMftRoot>(location, TNotifyEvent{}, false);
  registry->AddRoot(root);
  root->Scan();
  ASSERT_EQ(root->GetLastFillError(), "");

  const smbtest::TListing listing = sServer->ReferenceTree("Data");
  struct TCase {
    const char* Query;
    std::function<bool(const std::string&, int64_t, bool)> Selects;
  };
  // Each predicate restates its query independently of the parser. All of them refuse folders, to
  // match the search's Includefiles flag.
  const TCase cases[] = {
      {"*.txt", [](const std::string& pPath, int64_t,
                   bool pFolder) { return !pFolder && pPath.ends_with(".txt"); }},
      {"size:>100",
       [](const std::string&, int64_t pSize, bool pFolder) { return !pFolder && pSize > 100; }},
      {"de",
       [](const std::string& pPath, int64_t, bool pFolder) {
         // Only the last component counts: "sub/index.txt" gives "index.txt", which holds "de",
         // while "index/a.txt" gives "a.txt", which doesn't. Without a slash, npos + 1 wraps to 0
         // and the whole path is the name.
         const std::string name = pPath.substr(pPath.rfind('/') + 1);
         return !pFolder && name.find("de") != std::string::npos;
       }},
  };
  for (const TCase& c : cases) {
    std::set<std::string> expected;
    for (const auto& [path, size, folder] : listing)
      if (c.Selects(path, size, folder))
        expected.insert(location + "/" + path);
    // With nothing expected, a search that finds nothing would pass too.
    ASSERT_FALSE(expected.empty()) << c.Query;
    TDSMExpressionParser parser(TGrammarSettings::Default());
    TQueryParseResult parsed = parser.TryParse(c.Query);
    ASSERT_FALSE(parsed.Failed) << c.Query;
    std::shared_ptr<TMftSearch> search = TMftSearch::Create();
    auto container = TMftSearchContainer::Create(search);
    search->Start(TMftSearchOptions::ForPaths(parsed.Expression, {location},
                                              TSearchFlags{TSearchFlag::Includefiles}));
    ASSERT_TRUE(search->WaitUntilSettled(cShareWaitMs));
    std::set<std::string> found;
    for (const auto& item : search->GetMainResultList()->ToArray())
      if (item)
        found.insert(item->GetFullPath());
    EXPECT_EQ(found, expected) << c.Query;
    // The discarded search has to settle before its container is disposed and the next query
    // begins.
    search->Discard();
    EXPECT_TRUE(search->WaitUntilSettled(cShareWaitMs));
    container->Dispose();
  }
  // The local reference goes first, so that this test no longer holds the registry when the
  // instance is freed.
  registry.reset();
  TMftRoots::FreeInstance();
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

TEST_F(NetworkShareSearch, AShareNamedAsAUncPathBecomesAWalkedRoot) {
  std::shared_ptr<TMftRoots> registry = TMftRoots::Instance();
  // The same share in both spellings, UNC path and URL; a null cast would mean that no root or one
  // of another type came back.
  for (const std::string& share : {std::string("\\\\127.0.0.1\\Data"), sServer->Url() + "/Data"})
    EXPECT_TRUE(
        std::dynamic_pointer_cast<TVirtualMftRoot>(registry->CreateRootIfNotExists(share, false)))
        << share;
  // With every class of the program registered, the network forms still
  // reach the network enumerators.
  EXPECT_TRUE(std::dynamic_pointer_cast<TShareFolderEnumerator>(
      THierarchicalEnumeratorFactory::CreateForPath("\\\\127.0.0.1\\Data", {}, false)));
  // The form of the path picks the enumerator: server and share, server alone, bare backslashes,
  // or an address ending in a star. Only the type of the object made is checked.
  EXPECT_TRUE(std::dynamic_pointer_cast<TShareEnumerator>(
      THierarchicalEnumeratorFactory::CreateForPath("\\\\127.0.0.1", {}, false)));
  EXPECT_TRUE(std::dynamic_pointer_cast<TNetworkComputerEnumerator>(
      THierarchicalEnumeratorFactory::CreateForPath("\\\\", {}, false)));
  EXPECT_TRUE(std::dynamic_pointer_cast<TIpV4ClassCNetEnumerator>(
      THierarchicalEnumeratorFactory::CreateForPath("\\\\192.168.1.*", {}, false)));
  registry.reset();
  TMftRoots::FreeInstance();
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

constexpr const char* cShareDriverChild = "NORVANE_SHARE_DRIVER_CHILD";

// The driver takes both share forms as locations, not as folders below the
// current one: the UNC form reaches for the server (here: nothing listens
// on its standard port), the URL form lists the share with the password
// the secret service keeps (a private session with a fresh keyring).
TEST_F(NetworkShareSearch, TheDriverTakesSharePathsAsLocations) {
  // Inside the private session this test must not start another one.
  if (std::getenv(cShareDriverChild))
    GTEST_SKIP() << "the parent of the child below";
  int status = 0;
  const std::string unc = "\\\\127.0.0.1\\Data";
  // The message is looked for in the output, so the error stream is merged into it.
  const std::string refused = test::CommandOutput(
      nettest::Quoted(test::FindProgram()) + " " + nettest::Quoted(unc) + " 2>&1", status);
  EXPECT_EQ(status, 1) << refused;
  EXPECT_NE(refused.find("norvane-find: " + unc + ": "), std::string::npos) << refused;
  EXPECT_NE(refused.find("cannot be reached"), std::string::npos) << refused;
  // Checked only here, so that the refusal above is tested even without a keyring.
  if (const char* missing = test::MissingKeyringProgram())
    GTEST_SKIP() << missing << " is missing (scripts/install-deps)";
  const std::string log =
      test::RunTestInPrivateSession("NetworkShareSearch.DriverChild", cShareDriverChild, status);
  ASSERT_EQ(status, 0) << log;
  // A skipped or unmatched test also exits with 0; this line proves that the child really ran and
  // passed.
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}

TEST_F(NetworkShareSearch, DriverChild) {
  if (!std::getenv(cShareDriverChild))
    GTEST_SKIP() << "runs inside the driver test's private session";
  ASSERT_TRUE(test::UnlockTestKeyring());
  TURL url = TURL::Create(sServer->Url());
  url.Username = smbtest::cUser;
  url.Password = smbtest::cPassword;
  // The search program is a process of its own and can't see this one's store, so the password has
  // to reach it through the secret service.
  ASSERT_EQ(
      TCredentialStore(std::make_shared<TSecretServiceStore>()).StoreCredentials(url, true).Keeping,
      TCredentialKeeping::ckSaved);
  const std::string location = sServer->Url() + "/Data";
  std::string expected;
  for (const auto& [path, size, folder] : sServer->ReferenceTree("Data"))
    if (!folder && path.ends_with(".txt"))
      expected += location + "/" + path + "\n";
  int status = 0;
  const std::string listed =
      test::CommandOutput(nettest::Quoted(test::FindProgram()) + " " + nettest::Quoted(location) +
                              " --files-only --query '*.txt'",
                          status);
  EXPECT_EQ(status, 0) << listed;
  // Compared as text, so the order counts too. Each expected line ends in a newline, while the
  // captured output is expected without its last one: "a\nb" against "a\nb\n".
  EXPECT_EQ(listed + "\n", expected);
}

} // namespace
} // namespace norvane
