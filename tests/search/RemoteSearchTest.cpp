// The remote search work items: the index-server search against a loopback
// HTTP server (request built from the search's condition and sent from the
// pool, hits as results, failures as scan errors with the local search
// still run, cancellation), and the SharePoint search over an enumerator
// injected through its factory (the path, the directory condition, hits
// outside their folder, content conditions, errors).
#include "concurrency/GenericsList.h"
#include "concurrency/ThreadingPool.h"
#include "foundation/Exceptions.h"
#include "model/HierarchicalObject.h"
#include "model/roots/Root.h"
#include "model/search/Search.h"
#include "ntfs/CustomRoots.h"
#include "platform/ErrorCodes.h"
#include "search/Expressions.h"
#include "search/ExpressionsColumns.h"
#include "search/ExpressionsValues.h"
#include "search/Patterns.h"
#include "search/RemoteSearchWorkItems.h"
#include "search/SearchOptions.h"
#include "search/SearchWorkItems.h"
#include "tests/ntfs/RootTestSupport.h"
#include "tests/search/SearchTestDouble.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/SettingsScope.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::THttpAnswer;
using test::THttpRequest;
using test::TLoopbackHttpServer;
using TPaths = std::multiset<std::string>;
using enum TViewType;
using search_test::TTestSearch;

/// A root that is no index (a remote location).
class TRemoteRoot : public TBaseRoot {
public:
  explicit TRemoteRoot(std::string pPath) : TBaseRoot(std::move(pPath)) {}
  /// A root made with its own enumerator, as the registry makes roots.
  explicit TRemoteRoot(const TResolveArgs& pArgs) : TBaseRoot(pArgs) {}
  // Builds a new dummy element on each call from the path and a shared pointer to this root, so
  // the root has to be held by a shared_ptr; the tests create it with make_shared.
  std::shared_ptr<IHierarchicalElement> GetRootElement() override {
    return THierarchicalElementDummy::Create(GetPath(), SharedSelf<TBaseRoot>());
  }

protected:
  // Reports success without adding an entry, so what a test finds under such a root comes from the
  // remote search and not from a scan.
  bool Fill() override { return true; }
};

std::shared_ptr<IExpression> NameContains(const std::string& pText) {
  return std::make_shared<TStringExpression>(pText, TStringOperator::Contains,
                                             TExpressionColumns::Name(), false);
}

// A condition on file content, which a remote hit cannot be tested against by its name; the
// SharePoint tests combine it with a name condition through AndOf.
std::shared_ptr<IExpression> ContentContains(const std::string& pText) {
  return std::make_shared<TFileContentExpression>(TStringExpressionParameters::CreateForFileContent(
      pText, TStringOperator::Contains, false, false, false));
}

// The result is itself an expression and can be nested, as in AndOf({either, attribute}), where
// one part is an Or that holds another And.
std::shared_ptr<IExpression> AndOf(std::vector<std::shared_ptr<IExpression>> pParts) {
  auto node = std::make_shared<TExpressionAnd>();
  for (auto& part : pParts)
    node->Add(part);
  return node;
}

// With both flags set the SharePoint search adds no directory condition of its own, so by default
// the expression it passes on holds just the conditions of the test.
const TSearchFlags cFilesAndFolders{TSearchFlag::Includefiles, TSearchFlag::IncludeFolders};

// Errors are kept as items: the item's full path tells where the search failed and this column
// tells why, so tests check the two separately.
std::string ErrorText(const std::shared_ptr<IHierarchicalObject>& pItem) {
  return pItem->GetFormattedString(MetaDataColumn(vt_Error));
}

// The body is passed on unchecked, which the failure cases use to send plain text or HTML where
// JSON is expected.
THttpAnswer Json(std::string pBody, int pStatus = 200, std::string pReason = "OK") {
  THttpAnswer answer;
  answer.Status = pStatus;
  answer.Reason = std::move(pReason);
  answer.Body = std::move(pBody);
  return answer;
}

class RemoteSearchTest : public ::testing::Test {
protected:
  // Services are registered before Build is called on the container. The SharePoint fixture
  // inherits this function, so it runs once for each of the two suites when both run in one
  // process.
  static void SetUpTestSuite() {
    root_test::RegisterServices();
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    RegisterPatternServices(container);
    container.Build();
  }
  // The process id and the test name keep the directories of parallel runs apart. A directory left
  // behind under the same name is removed first, so a test starts with an empty one.
  void SetUp() override {
    fBase = fs::temp_directory_path() /
            fmt::format("norvane-remote-{}-{}", getpid(),
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(fBase);
    fs::create_directories(fBase);
    fSearch = std::make_shared<TTestSearch>();
  }
  // The search is discarded before the factory is reset and the directory is deleted. An installed
  // factory captures the fixture's this pointer, so it must not outlive the test. The error_code
  // overload keeps a failed deletion from throwing.
  void TearDown() override {
    fSearch->Discard();
    TSharepointSearchWorkItem::ExchangeEnumeratorFactory(nullptr);
    std::error_code ignored;
    fs::remove_all(fBase, ignored);
  }

  // Settings that meet all three conditions for a work item: enabled, a server name and a port
  // other than 0. The port is read from the running server, so the server has to exist first.
  TIndexServerSettings SettingsFor(const TLoopbackHttpServer& pServer) const {
    TIndexServerSettings settings;
    settings.UseIndexServer = true;
    settings.ServerName = "127.0.0.1";
    settings.Port = pServer.Port();
    return settings;
  }
  std::shared_ptr<IMftSearchOptions> Options(std::shared_ptr<IExpression> pExpression,
                                             const std::string& pPath,
                                             TSearchFlags pFlags = cFilesAndFolders) {
    return TMftSearchOptions::ForPaths(std::move(pExpression), {pPath}, pFlags);
  }

  // Only the test that scans a real directory tree puts files here; the other tests use paths that
  // need not exist.
  fs::path fBase;
  // Prepare is called again before a further run in the same test, and the expectations after that
  // run cover its results and errors alone.
  std::shared_ptr<TTestSearch> fSearch;
};

// ---------------------------------------------------------------------------
// Index server

TEST_F(RemoteSearchTest, IndexServerWorkItemOnlyWhenTheSettingsEnableItAndWithoutARequest) {
  // The server would answer correctly, so a null work item can only be due to the settings.
  TLoopbackHttpServer server([](const THttpRequest&) { return Json(R"({"hits":[]})"); });
  auto root = std::make_shared<TRemoteRoot>("/srv/data");
  fSearch->Prepare(Options(NameContains("a"), "/srv/data"));
  struct TCase {
    bool Use;
    std::string Name;
    uint32_t Port;
  };
  // Each case spoils exactly one of the three settings and leaves the other two valid, so every
  // check is shown to be enough on its own.
  const TCase cases[] = {
      {false, "127.0.0.1", server.Port()}, {true, "", server.Port()}, {true, "127.0.0.1", 0}};
  for (const TCase& entry : cases) {
    TIndexServerSettings settings = SettingsFor(server);
    settings.UseIndexServer = entry.Use;
    settings.ServerName = entry.Name;
    settings.Port = entry.Port;
    EXPECT_EQ(TIndexServerSearchWorkItem::CreateWorkItem(fSearch, root, settings), nullptr);
  }
  // Same search and root as in the loop, now with valid settings: this proves that the nulls above
  // were not caused by the root or the condition.
  auto item = TIndexServerSearchWorkItem::CreateWorkItem(fSearch, root, SettingsFor(server));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(server.RequestCount(), 0u) << "the request belongs to the pool, not to the start";

  // Through the settings singleton, as the search's choice asks it.
  test::TSettingsScope scope;
  // Without access to the active settings object the rest cannot be tested. The skip leaves the
  // test here, after the checks with explicit settings have already run.
  if (!scope.Options())
    GTEST_SKIP() << "another settings object is the process's instance";
  // The same cases again through the overload without a settings argument, which has to read the
  // values just written to the singleton.
  for (const TCase& entry : cases) {
    scope.Options()->SetUseIndexServer(entry.Use);
    scope.Options()->SetIndexServerName(entry.Name);
    scope.Options()->SetIndexServerPort(entry.Port);
    EXPECT_EQ(TIndexServerSearchWorkItem::CreateWorkItem(fSearch, root), nullptr);
  }
  scope.Options()->SetUseIndexServer(true);
  scope.Options()->SetIndexServerName("127.0.0.1");
  scope.Options()->SetIndexServerPort(server.Port());
  // The work item is dropped without being run, so the request count below has to stay at 0.
  EXPECT_NE(TIndexServerSearchWorkItem::CreateWorkItem(fSearch, root), nullptr);
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(RemoteSearchTest, IndexServerSearchSendsTheConditionAndListsTheHits) {
  // Three hits with different demands: a name with an escaped quote and backslash, a folder entry
  // without a date, and an entry whose folder lies outside the searched path.
  TLoopbackHttpServer server([](const THttpRequest&) {
    return Json(R"({"hits":[
      {"name":"a\"b\\c.txt","pathWithoutName":"/srv/data/x/","size":10,
       "lastChange":"2024-02-03T04:05:06Z"},
      {"name":"sub","pathWithoutName":"/srv/data/","size":0},
      {"name":"escape","pathWithoutName":"/srv/elsewhere/"}]})");
  });
  auto root = std::make_shared<TRemoteRoot>("/srv/data/");
  const std::shared_ptr<IExpression> condition = NameContains("a\"b\\c");
  fSearch->Prepare(Options(condition, "/srv/data/"));
  ASSERT_TRUE(fSearch->RunOnPool(
      TIndexServerSearchWorkItem::CreateWorkItem(fSearch, root, SettingsFor(server))));

  // The third hit is missing because /srv/elsewhere/ is not below /srv/data/. It is dropped
  // silently: the next line expects no error for it.
  EXPECT_EQ(fSearch->ResultPaths(), (TPaths{"/srv/data/x/a\"b\\c.txt", "/srv/data/sub"}));
  EXPECT_TRUE(fSearch->Errors().empty());
  // Has to be an ASSERT, since the next line takes the first request and there would be none if
  // nothing had been sent.
  ASSERT_EQ(server.RequestCount(), 1u);
  const nlohmann::json body = nlohmann::json::parse(server.Requests().front().Body);
  EXPECT_EQ(body.at("searchPath"), "/srv/data/");
  EXPECT_EQ(body.at("searchType"), "Files");
  ASSERT_TRUE(body.at("query").is_object());
  // Both sides are parsed before they are compared, so spacing and the order of keys do not
  // matter, only the content.
  EXPECT_EQ(body.at("query"), nlohmann::json::parse(condition->ToJSON()));
  // The quote and the backslash must survive escaping in the condition, embedding in the body and
  // parsing: the value read back is a, quote, b, backslash, c.
  EXPECT_EQ(body.at("query").at("value"), "a\"b\\c");
}

TEST_F(RemoteSearchTest, EveryConditionReachesTheServerAsAJsonObject) {
  auto regex = std::make_shared<TStringExpression>(R"(\d+"x)", TStringOperator::MatchesRegEx,
                                                   TExpressionColumns::Name(), false);
  // 1 << 40 is 1099511627776, too large for 32 bits, so the number has to be written at its full
  // width.
  auto size = std::make_shared<TNumericExpression>(MetaDataColumn(vt_Size), TOperator::Larger,
                                                   int64_t{1} << 40, false);
  auto date = std::make_shared<TTimespanExpression>(
      TTimespan::Create(EncodeDateTime(2024, 3, 1, 12, 30), EncodeDateTime(2024, 3, 2)),
      MetaDataColumn(vt_LastChange), false);
  auto attribute = std::make_shared<TAttributeExpression>(static_cast<TAttributes>(0x10), true);
  // The last case nests three levels: (regex or (size and date)) and attribute. Each kind of
  // condition is thus tested alone and inside a combination.
  auto either = std::make_shared<TExpressionOr>();
  either->Add(regex);
  either->Add(AndOf({size, date}));
  const std::shared_ptr<IExpression> cases[] = {regex, size, date, attribute,
                                                AndOf({either, attribute})};
  for (const auto& condition : cases) {
    const std::string text = condition->ToJSON();
    // The path holds quotes that must be escaped, while the condition text is already JSON and
    // must go in as it is. Escaping it as well would make "query" a string and fail the is_object
    // check.
    const std::string body = TIndexServerEnumerator::BuildRequestBody("/srv/\"q\"/", text);
    const nlohmann::json parsed = nlohmann::json::parse(body);
    EXPECT_EQ(parsed.at("searchPath"), "/srv/\"q\"/");
    ASSERT_TRUE(parsed.at("query").is_object()) << text;
    EXPECT_EQ(parsed.at("query"), nlohmann::json::parse(text));
  }
  // The pattern contains a backslash and a quote, the two characters that break a JSON string when
  // they are not escaped.
  EXPECT_EQ(nlohmann::json::parse(regex->ToJSON()).at("value"), R"(\d+"x)");
  // Dates in the invariant form: a "." before the fraction whatever the locale.
  const std::string span = nlohmann::json::parse(date->ToJSON()).at("value");
  // A locale with a decimal comma would put a comma into the value, so none may occur anywhere in
  // it.
  EXPECT_EQ(span.find(','), std::string::npos) << span;
}

TEST_F(RemoteSearchTest, FailedIndexServerSearchIsAScanErrorAndTheIndexIsSearchedLocally) {
  // The tree has one folder, Data, with alpha.txt in it, and beta.txt beside that folder. It must
  // be complete before the scan, and the scan must have ended before a search relies on the index.
  const fs::path tree = fBase / "tree";
  fs::create_directories(tree / "Data");
  std::ofstream(tree / "Data" / "alpha.txt") << "x";
  std::ofstream(tree / "beta.txt") << "y";
  auto indexRoot = std::make_shared<TVirtualMftRoot>(tree.string());
  indexRoot->Scan();
  ASSERT_TRUE(indexRoot->WaitForScan(60000));

  struct TCase {
    const char* Name;
    THttpAnswer Answer;
    const char* ErrorPart;
  };
  // The first case fails on the HTTP status. The other two answer with status 200 and fail on the
  // body: one is not JSON at all, the other is valid JSON without a "hits" array.
  const TCase cases[] = {
      {"server error", Json("boom", 500, "Internal Server Error"), "StatusCode = 500"},
      {"error page", Json("<html>Service unavailable</html>"), "not the expected JSON"},
      {"no hits array", Json(R"({"results":[]})"), "not the expected JSON"},
  };
  for (const TCase& entry : cases) {
    // A new server for each round. Its handler refers to the entry, which lives in the array
    // outside the loop and so outlasts the server.
    TLoopbackHttpServer server([&](const THttpRequest&) { return entry.Answer; });
    // Data, alpha.txt and beta.txt all contain an "a" while the name of the folder "tree" does
    // not, which gives exactly the three local results expected below.
    fSearch->Prepare(Options(NameContains("a"), tree.string()));
    ASSERT_TRUE(fSearch->RunOnPool(
        TIndexServerSearchWorkItem::CreateWorkItem(fSearch, indexRoot, SettingsFor(server))))
        << entry.Name;
    const auto errors = fSearch->Errors();
    ASSERT_EQ(errors.size(), 1u) << entry.Name;
    // The error is attached to the root that was searched, not to the server or to a single file.
    EXPECT_EQ(errors.front()->GetFullPath(), indexRoot->GetPath()) << entry.Name;
    EXPECT_NE(ErrorText(errors.front()).find(entry.ErrorPart), std::string::npos)
        << entry.Name << ": " << ErrorText(errors.front());
    // The local search of the index still ran.
    EXPECT_EQ(fSearch->ResultPaths(),
              (TPaths{(tree / "Data").string(), (tree / "Data" / "alpha.txt").string(),
                      (tree / "beta.txt").string()}))
        << entry.Name;
  }
}

TEST_F(RemoteSearchTest, QueryWithoutJsonFormIsAScanErrorAndNothingIsSent) {
  TLoopbackHttpServer server([](const THttpRequest&) { return Json(R"({"hits":[]})"); });
  auto root = std::make_shared<TRemoteRoot>("/srv/data");
  // An And without any parts is valid as an object but cannot be expressed as JSON, so the work
  // item must stop before it contacts the server.
  fSearch->Prepare(Options(std::make_shared<TExpressionAnd>(), "/srv/data"));
  ASSERT_TRUE(fSearch->RunOnPool(
      TIndexServerSearchWorkItem::CreateWorkItem(fSearch, root, SettingsFor(server))));
  EXPECT_EQ(server.RequestCount(), 0u);
  // The index server's error; the local choice for a root that is no index
  // is the SharePoint search, which reports that it has no search source.
  size_t indexServerErrors = 0;
  // Two sources of errors are possible here, so the texts are told apart: the index server's
  // message is counted, and anything else must be the SharePoint message.
  for (const auto& error : fSearch->Errors()) {
    if (ErrorText(error).find("no JSON form") != std::string::npos)
      ++indexServerErrors;
    else
      EXPECT_EQ(ErrorText(error), TSharepointSearchWorkItem::NoSearchAvailableText());
  }
  EXPECT_EQ(indexServerErrors, 1u);
}

TEST_F(RemoteSearchTest, SlowIndexServerAnswerIsCancelledWithTheSearch) {
  TLoopbackHttpServer server([](const THttpRequest&) {
    THttpAnswer answer = Json(R"({"hits":[{"name":"late","pathWithoutName":"/srv/data/"}]})");
    // Longer than all waits in this test together (30 s for the request, 60 s for the work item,
    // 30 s of polling), so the work item can only finish in time by being cancelled.
    answer.Delay = 120s;
    return answer;
  });
  auto root = std::make_shared<TRemoteRoot>("/srv/data");
  fSearch->Prepare(Options(NameContains("late"), "/srv/data"));
  auto item = TIndexServerSearchWorkItem::CreateWorkItem(fSearch, root, SettingsFor(server));
  // Added to the pool directly instead of through RunOnPool, so that this thread goes on and can
  // cancel while the transfer is under way.
  fSearch->GetThreadPool()->AddWorkItem(item, TPriority::Normal);
  // Cancelling before the request has arrived would test a different case, a search stopped before
  // it sends anything.
  ASSERT_TRUE(server.WaitForRequests(1, 30s));
  fSearch->GetCancellationToken()->Cancel();
  ASSERT_TRUE(item->WaitFor(60000)) << "the work item hangs on the transfer";
  // The server may notice the closed connection a little after the client has given up, so the
  // count is polled for up to 3000 times 10 ms, which is 30 s.
  for (int i = 0; i < 3000 && server.AbandonedByClient() == 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.AbandonedByClient(), 1u);
  // The delayed hit matches the condition, so it would appear here if the answer had still been
  // used.
  EXPECT_TRUE(fSearch->ResultPaths().empty());
  EXPECT_TRUE(fSearch->Errors().empty()) << "a cancelled search reports no failure";
}

/// An answer at hand whose Next cancels the search when it reaches hit
/// pCancelAt (1-based), as a cancel arriving while the hits are walked.
class TCancellingEnumerator : public TIndexServerEnumerator {
public:
  // The base class gets a finished document to walk, so no request is needed and the moment of the
  // cancel is exact.
  TCancellingEnumerator(std::shared_ptr<const nlohmann::json> pDocument, std::string pPath,
                        std::shared_ptr<ICancellationToken> pToken, int pCancelAt)
      : TIndexServerEnumerator(std::move(pDocument), std::move(pPath)), fToken(std::move(pToken)),
        fCancelAt(pCancelAt) {}
  // Counts only hits that were really delivered, and still returns true for the one that triggers
  // the cancel. With pCancelAt 3 the caller holds the third hit while the token is already
  // cancelled.
  bool Next() override {
    const bool more = TIndexServerEnumerator::Next();
    if (more && ++fCount == fCancelAt)
      fToken->Cancel();
    return more;
  }

private:
  std::shared_ptr<ICancellationToken> fToken;
  int fCancelAt;
  int fCount = 0;
};

TEST_F(RemoteSearchTest, CancelledSearchAddsNoFurtherHits) {
  nlohmann::json hits = nlohmann::json::array();
  // All ten names, f0 to f9, match the condition and lie in the searched folder, so only the
  // cancel can shorten the list.
  for (int i = 0; i < 10; ++i)
    hits.push_back({{"name", fmt::format("f{}", i)}, {"pathWithoutName", "/srv/data/"}});
  auto document = std::make_shared<nlohmann::json>(nlohmann::json{{"hits", hits}});
  auto root = std::make_shared<TRemoteRoot>("/srv/data");
  fSearch->Prepare(Options(NameContains("f"), "/srv/data"));
  auto enumerator = std::make_shared<TCancellingEnumerator>(document, "/srv/data",
                                                            fSearch->GetCancellationToken(), 3);
  // The answer comes from the enumerator passed in, so default settings without a server are
  // enough here.
  auto item = std::make_shared<TIndexServerSearchWorkItem>(fSearch, root, TIndexServerSettings{},
                                                           enumerator);
  // Called directly on this thread, so the work has ended on return and no waiting is needed.
  item->DoWork();
  // f2 is the third hit: it had been fetched but not yet added when the token was cancelled, so it
  // has to be left out along with all later ones.
  EXPECT_EQ(fSearch->ResultPaths(), (TPaths{"/srv/data/f0", "/srv/data/f1"}));
}

// ---------------------------------------------------------------------------
// SharePoint

/// One hit of the SharePoint test enumerator.
struct TSharepointHit {
  std::string Name;
  /// Where the item says it is (its path without name).
  std::string Folder;
  /// The folder the service reported with it (percent-encoded).
  std::string ReportedFolder;
  // Selects the attribute value that the enumerator reports: 0x10 for a folder, 0x20 for a file.
  bool IsFolder = false;
};

/// The hits of a SharePoint search as an enumerator: announces pTotal hits
/// (vt_Files) and raises pFailure at the hit after the last one when given.
class TSharepointTestEnumerator : public TBaseHierarchicalEnumeratorUnix {
public:
  TSharepointTestEnumerator(std::vector<TSharepointHit> pHits, int64_t pTotal,
                            std::function<void()> pAtEnd)
      : TBaseHierarchicalEnumeratorUnix(THierarchicalEnumeratorOptions{}), fHits(std::move(pHits)), fTotal(pTotal),
        fAtEnd(std::move(pAtEnd)) {}
  bool Next() override {
    // The index starts at SIZE_MAX, so the first increment wraps to 0, the first hit. With one hit
    // the calls give 0 < 1, true, then 1 < 1, false.
    if (++fIndex < fHits.size())
      return true;
    // Runs before the end is reported. If the callback throws, the caller gets the exception in
    // place of false, after it has received all hits.
    if (fAtEnd)
      fAtEnd();
    return false;
  }
  // The hits form a flat list, so a hit that is a folder offers nothing to descend into.
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override {
    return nullptr;
  }
  std::string GetEnumeratedPath() override { return Hit().Folder; }
  std::string GetObjectName() override { return Hit().Name; }
  TAttributes GetAttributes() override { return Hit().IsFolder ? 0x10 : 0x20; }
  int64_t GetSize() override { return 5; }
  std::string GetProtocolPrefix() const override { return "sharepoint_search:"; }
  // Keeps the two folders of a hit apart: the display column gives the folder the service
  // reported, the plain column the folder of the item itself. The search compares the two to
  // decide whether to keep the hit.
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    if (pColumn == MetaDataColumn(vt_DisplayPathWithoutName))
      return Hit().ReportedFolder;
    if (pColumn == MetaDataColumn(vt_PathWithoutName))
      return Hit().Folder;
    return TBaseHierarchicalEnumeratorUnix::GetFormattedString(pColumn);
  }
  // The announced total is independent of the number of hits, so a test can choose the two
  // separately.
  int64_t GetPlainValue(const TShellColumnId& pColumn) override {
    if (pColumn == MetaDataColumn(vt_Files))
      return fTotal;
    return TBaseHierarchicalEnumeratorUnix::GetPlainValue(pColumn);
  }

private:
  // Valid only after Next has returned true. Before the first call or past the end, at() throws
  // std::out_of_range instead of reading beyond the vector.
  const TSharepointHit& Hit() const { return fHits.at(fIndex); }
  std::vector<TSharepointHit> fHits;
  int64_t fTotal;
  std::function<void()> fAtEnd;
  // Stands for "before the first hit". The wrap to 0 is well defined because size_t is unsigned.
  size_t fIndex = SIZE_MAX;
};

/// What the work item handed to the factory.
struct TFactoryCall {
  std::shared_ptr<IExpression> Expression;
  std::string Path;
  std::shared_ptr<IHierarchicalEnumerator> RootEnumerator;
  // Install does not reset this count, so it adds up over all runs of a test.
  int Calls = 0;
};

// The root carries the percent-encoded form; results and the path given to the factory use the
// decoded one. Neither ends in a slash, so tests append it where a folder path is needed.
const std::string cSite = "https://contoso.example/sites/team%20a/Shared%20Documents";
const std::string cDecodedSite = "https://contoso.example/sites/team a/Shared Documents";

class SharepointSearchTest : public RemoteSearchTest {
protected:
  // Hits, total and callback are captured by value because the factory runs later, when the
  // arguments of this call are gone. The fixture itself is captured by pointer and must still
  // exist then.
  void Install(std::vector<TSharepointHit> pHits, int64_t pTotal = 0,
               std::function<void()> pAtEnd = nullptr) {
    TSharepointSearchWorkItem::ExchangeEnumeratorFactory(
        [this, pHits, pTotal, pAtEnd](const std::shared_ptr<IExpression>& pExpression,
                                      const std::string& pPath,
                                      const THierarchicalEnumeratorOptions& pOptions)
            -> std::shared_ptr<IHierarchicalEnumerator> {
          // The factory is called while the search runs on the pool, and the test reads the record
          // from its own thread.
          std::lock_guard lock(fCallLock);
          fCall.Expression = pExpression;
          fCall.Path = pPath;
          fCall.RootEnumerator = pOptions.RootEnumerator;
          ++fCall.Calls;
          // A new enumerator for each call, since one that has been walked to its end cannot start
          // again.
          return std::make_shared<TSharepointTestEnumerator>(pHits, pTotal, pAtEnd);
        });
  }
  // Returns a copy made under the lock, so the expectations can look at it without holding the
  // lock.
  TFactoryCall Call() {
    std::lock_guard lock(fCallLock);
    return fCall;
  }
  // Reads fRoot at the time of the run, so a test can replace the root first. The search gets the
  // encoded path, and decoding it is left to the work item.
  bool Run(std::shared_ptr<IExpression> pExpression, TSearchFlags pFlags = cFilesAndFolders) {
    fSearch->Prepare(Options(std::move(pExpression), cSite, pFlags));
    return fSearch->RunOnPool(std::make_shared<TSharepointSearchWorkItem>(fSearch, fRoot));
  }

  std::shared_ptr<TRemoteRoot> fRoot = std::make_shared<TRemoteRoot>(cSite);
  std::mutex fCallLock;
  TFactoryCall fCall; // Guarded by fCallLock.
};

TEST_F(SharepointSearchTest, RootPathIsSearchedWithBlanksForPercent20AndTheRootsEnumerator) {
  Install({});
  ASSERT_TRUE(Run(NameContains("x")));
  EXPECT_EQ(Call().Calls, 1);
  EXPECT_EQ(Call().Path, cDecodedSite);
  EXPECT_EQ(Call().RootEnumerator, nullptr);

  // The same enumerator object must reach the factory, which the pointer comparison at the end
  // checks. A root made from a path alone has none, hence the nullptr expected before.
  std::shared_ptr<IHierarchicalEnumerator> own =
      std::make_shared<TSharepointTestEnumerator>(std::vector<TSharepointHit>{}, 0, nullptr);
  fRoot = std::make_shared<TRemoteRoot>(
      TResolveArgs{std::shared_ptr<IScanRoots>(), own, std::string(cSite)});
  ASSERT_TRUE(Run(NameContains("x")));
  EXPECT_EQ(Call().Calls, 2);
  EXPECT_EQ(Call().RootEnumerator, own);
}

TEST_F(SharepointSearchTest, DirectoryConditionFollowsTheFilesAndFoldersFlags) {
  struct TCase {
    const char* Name;
    TSearchFlags Flags;
    bool HasCondition;
    bool Negated; // with a condition: files only (not a directory)
  };
  // Only the case with both flags needs no condition. Files only demands "not a directory",
  // folders only demands "a directory", and with neither flag the condition is the same as for
  // folders only.
  const TCase cases[] = {
      {"files and folders", cFilesAndFolders, false, false},
      {"files only", TSearchFlags{TSearchFlag::Includefiles}, true, true},
      {"folders only", TSearchFlags{TSearchFlag::IncludeFolders}, true, false},
      {"neither", TSearchFlags{}, true, false},
  };
  for (const TCase& entry : cases) {
    Install({});
    const std::shared_ptr<IExpression> query = NameContains("report");
    ASSERT_TRUE(Run(query, entry.Flags)) << entry.Name;
    std::vector<std::shared_ptr<TAttributeExpression>> conditions;
    // The query holds just a name condition, so an attribute condition found anywhere in the
    // expression must have been added by the work item.
    TExpressionHelper::ForEachExpression(Call().Expression, [&](const auto& pNode) {
      if (auto attribute = std::dynamic_pointer_cast<TAttributeExpression>(pNode))
        conditions.push_back(attribute);
    });
    ASSERT_EQ(conditions.size(), entry.HasCondition ? 1u : 0u) << entry.Name;
    if (entry.HasCondition) {
      EXPECT_EQ(conditions.front()->GetAttributes(), 0x10u) << entry.Name;
      EXPECT_EQ(conditions.front()->GetNegated(), entry.Negated) << entry.Name;
    }
    // The query is passed as a copy: the search's own condition is unchanged.
    EXPECT_NE(Call().Expression.get(), query.get()) << entry.Name;
    // The first check shows that the search still holds the same object, the second that this
    // object was not altered in place.
    EXPECT_EQ(fSearch->GetSearchOptions()->GetSearchExpression(), query);
    EXPECT_EQ(query->ToInvariantString(), NameContains("report")->ToInvariantString());
  }
}

TEST_F(SharepointSearchTest, HitsOutsideTheirReportedFolderAreDropped) {
  const std::string sub = cDecodedSite + "/Sub/";
  // The first two hits lie in their reported folder once it is decoded, whether or not it ends in
  // a slash and whatever its letter case. "Subway" starts with "Sub" but is another folder, so
  // comparing bare prefixes would wrongly keep prefix.txt.
  Install(
      {
          {"in.txt", sub, cSite + "/Sub", false},
          {"case.txt", sub, "https://contoso.example/sites/TEAM%20A/shared%20documents/sub/",
           false},
          {"outside.txt", cDecodedSite + "/Other/", cSite + "/Sub", false},
          {"prefix.txt", cDecodedSite + "/Subway/", cSite + "/Sub", false},
      },
      4);
  ASSERT_TRUE(Run(NameContains(".txt")));
  EXPECT_EQ(fSearch->ResultPaths(), (TPaths{sub + "in.txt", sub + "case.txt"}));
  // Dropped hits still count: the estimate is the announced total of 4, and 4 items are searched
  // although only two become results.
  EXPECT_EQ(fSearch->Estimated(), 4);
  EXPECT_EQ(fSearch->GetSearchedItemsCount(), 4);
  EXPECT_TRUE(fSearch->Errors().empty());
}

TEST_F(SharepointSearchTest, ContentConditionsDoNotExcludeHitsButOtherConditionsDo) {
  const std::string folder = cDecodedSite + "/";
  // Neither hit offers any content to look into. budget.xlsx must be kept without its text being
  // confirmed, while notes.txt still fails the name condition.
  Install({{"budget.xlsx", folder, cSite, false}, {"notes.txt", folder, cSite, false}});
  const std::shared_ptr<IExpression> query =
      AndOf({NameContains("budget"), ContentContains("quarterly figures")});
  ASSERT_TRUE(Run(query));
  EXPECT_EQ(fSearch->ResultPaths(), (TPaths{folder + "budget.xlsx"}));
  // Only the copy's content condition was switched off.
  EXPECT_TRUE(TExpressionHelper::IsFileContentSearchActive(query));
}

TEST_F(SharepointSearchTest, WithoutASearchSourceTheRootGetsAScanError) {
  // No factory was installed, so the search has nowhere to ask. The run itself still succeeds, and
  // the problem shows only as an error item.
  ASSERT_TRUE(Run(NameContains("x")));
  EXPECT_TRUE(fSearch->ResultPaths().empty());
  const auto errors = fSearch->Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors.front()->GetFullPath(), cSite);
  EXPECT_EQ(ErrorText(errors.front()), TSharepointSearchWorkItem::NoSearchAvailableText());
}

TEST_F(SharepointSearchTest, OperatingSystemErrorKeepsEarlierHitsAndReportsAShortText) {
  const std::string folder = cDecodedSite + "/";
  // The first Next delivers first.txt and the second throws, so the failure comes when one result
  // has already been found.
  Install({{"first.txt", folder, cSite, false}}, 1, [] {
    throw EOSErrorHelper::CreateFromCodeAndText(5, "https://contoso.example/sites/team/secret");
  });
  ASSERT_TRUE(Run(NameContains("txt")));
  EXPECT_EQ(fSearch->ResultPaths(), (TPaths{folder + "first.txt"}));
  const auto errors = fSearch->Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors.front()->GetFullPath(), cSite);
  // The scheme and the host are cut from the address in the exception text, and only the path
  // remains in the reported error.
  EXPECT_EQ(ErrorText(errors.front()), "/sites/team/secret");
}

} // namespace
} // namespace norvane
