// The Graph search of a SharePoint site against a scripted Graph service:
// the body's shape and order, the restriction to the site with KQL phrases
// that a quote cannot leave, hits outside the site dropped, paging by
// moreResultsAvailable, the region found once from the error text and one
// retry with it, and every failure an error rather than an empty result.
#include "sources/SharePointSearch.h"

#include "SharePointTestSupport.h"
#include "platform/Exceptions.h"
#include "shell/ColumnCatalogue.h"
#include "sources/SharePointEnumerator.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

using namespace sptest;

// Builds one search hit as JSON text, ready for Page. Name and path go through nlohmann::json, so
// a quote in a path is escaped here rather than breaking the answer. The other fields are
// constants the tests compare against: Hit("a.txt", ...) has the hit id "id-a.txt", the summary
// "about a.txt" and size 42. The parentlink stays the same whatever pPath is.
std::string Hit(const std::string& pName, const std::string& pPath, bool pFolder = false) {
  nlohmann::json hit = {{"hitId", "id-" + pName},
                        {"summary", "about " + pName},
                        {"resource",
                         {{"fields",
                           {{"filename", pName},
                            {"path", pPath},
                            {"isContainer", pFolder},
                            {"size", 42},
                            {"lastModifiedTime", "2024-03-31T01:30:00Z"},
                            {"created", "2024-01-02T03:04:05Z"},
                            {"parentlink", "https://h/sites/team/Docs/Forms/AllItems.aspx"},
                            {"driveId", "b!drive"}}}}}};
  return hit.dump();
}

// Joins hits that are already serialised, so each must be valid JSON on its own. The comma goes
// before the second and later hits, and an empty list gives "hits":[]. With the default pTotal the
// answer claims a total of 0 even when it holds hits.
std::string Page(const std::vector<std::string>& pHits, bool pMore, int pTotal = 0) {
  std::string hits = "[";
  for (size_t i = 0; i < pHits.size(); ++i)
    hits += (i ? "," : "") + pHits[i];
  hits += "]";
  return R"({"value":[{"hitsContainers":[{"total":)" + std::to_string(pTotal) + R"(,"moreResultsAvailable":)" +
         (pMore ? "true" : "false") + R"(,"hits":)" + hits + "}]}]}";
}

// Malformed JSON makes parse throw, which fails the test that asked.
nlohmann::json Body(const TSharePointRequest& pRequest) { return nlohmann::json::parse(pRequest.Body); }

// Joins the real search service to a scripted server. An enumerator asks Service, whose request
// layer sends to Server, and the storage service for the site sends to that same Server. Tests
// script the search answer first, because constructing an enumerator already sends the first
// request, and then read the results or the requests recorded in Server->Sent.
class SharePointSearch : public ::testing::Test {
protected:
  // Also called by hand from tests that have replaced Server. Storage and the layer are given the
  // pointer when they are built, so a new Server takes effect only once SetUp has rebuilt them and
  // scripted the two site answers again.
  void SetUp() override {
    Server->On("_api/contextinfo", ContextInfo("https://h/sites/team"));
    Server->On("_api/Web/?$select=Title", TitleAnswer());
    Storage = std::make_shared<TSharePointStorageService>(TURL::Create("https://h/sites/team"), Server, InstantClock(),
                                                          TSharePointLimits{}, [] { return std::string("t"); });
    // The token differs from the "t" given to the storage service, so the Authorization check on a
    // search shows which of the two was used.
    auto layer = std::make_shared<TSharePointRequestLayer>(Server, InstantClock(), TSharePointLimits{},
                                                           [] { return std::string("graph-token"); });
    Service = std::make_shared<TSharePointSearchService>(Storage, layer, "https://graph.test/");
  }
  // Sent also records the requests made for the site itself, so only those to the exact search
  // address are kept, in the order they were sent. The result holds copies and outlives a later
  // Sent.clear().
  std::vector<TSharePointRequest> Searches() const {
    std::vector<TSharePointRequest> found;
    for (const auto& request : Server->Sent)
      if (request.Url == "https://graph.test/v1.0/search/query")
        found.push_back(request);
    return found;
  }
  // Runs the enumerator to its end, so it has nothing left to give afterwards.
  static std::vector<std::string> Names(TSharePointSearchEnumerator& pEnumerator) {
    std::vector<std::string> names;
    while (pEnumerator.Next())
      names.push_back(pEnumerator.GetObjectName());
    return names;
  }

  std::shared_ptr<TScriptedServer> Server = std::make_shared<TScriptedServer>();
  std::shared_ptr<TSharePointStorageService> Storage;
  std::shared_ptr<TSharePointSearchService> Service;
};

TEST_F(SharePointSearch, TheBodyAsksForTheFieldsInOrderRestrictedToTheSite) {
  Server->On("/v1.0/search/query", Answer(200, Page({Hit("a.txt", "https://h/sites/team/Docs/a.txt")}, false, 1)));
  TSharePointSearchEnumerator search(Service, "filename:a* \xC3\xA4", "https://h/sites/team/Docs");
  EXPECT_EQ(Names(search), std::vector<std::string>{"a.txt"});
  const auto searches = Searches();
  ASSERT_EQ(searches.size(), 1u);
  // Keys in their order, non-ASCII as \u escapes.
  const std::string expectedBody =
      R"x({"requests":[{"entityTypes":["listItem"],"query":{"querystring":"filename:a* \u00e4 AND ((path:\"https://h/sites/team/Docs\") OR (parentlink:\"https://h/sites/team/Docs\"))"},"fields":["filename","isContainer","id","size","lastModifiedTime","path","parentlink","contentclass","title","createdBy","created","DisplayDate","lastModifiedBy","filetype","keywords","driveId"],"sortProperties":[{"name":"FileName","isDescending":false}],"from":0,"size":500}]})x";
  EXPECT_EQ(searches[0].Body, expectedBody);
  EXPECT_TRUE(Server->SentHeader("graph.test", "Content-Type: application/json"));
  EXPECT_TRUE(Server->SentHeader("graph.test", "Authorization: Bearer graph-token"));

  // The values of the hit.
  Server->Sent.clear();
  // An empty query leaves the site restriction alone, with no leading AND, and the slash at the
  // end of the address does not reach the phrases.
  TSharePointSearchEnumerator again(Service, "", "https://h/sites/team/Docs/");
  ASSERT_TRUE(again.Next());
  // Sent was cleared above, so index 0 is this second search.
  EXPECT_EQ(Body(Searches()[0])["requests"][0]["query"]["querystring"],
            R"x(((path:"https://h/sites/team/Docs") OR (parentlink:"https://h/sites/team/Docs")))x");
  // The hit has isContainer false, so no directory attribute is set.
  EXPECT_EQ(again.GetAttributes(), 0u);
  EXPECT_EQ(again.GetSize(), 42);
  EXPECT_EQ(again.GetFormattedString(MetaDataColumn(TViewType::vt_PathWithoutName)), "https://h/sites/team/Docs");
  EXPECT_EQ(again.GetFormattedString(SharepointHitIdColumn()), "id-a.txt");
  EXPECT_EQ(again.GetFormattedString(SharepointDriveIdColumn()), "b!drive");
  EXPECT_EQ(again.GetFormattedString(TShellColumns::SearchSummary()), "about a.txt");
  EXPECT_EQ(again.GetPlainValue(MetaDataColumn(TViewType::vt_Files)), 1);
  TVellFileTime expected;
  ASSERT_TRUE(TryParseXmlDateTime("2024-03-31T01:30:00Z", expected));
  // The hit's created time is a different date, so mixing up the two fields would fail here.
  EXPECT_EQ(again.GetLastChangeDate(), expected);
  // Search results are a flat list, and asking for a level below one throws.
  EXPECT_THROW(again.GetChildHierarchicalEnumerator(), EInvalidOperation);
}

TEST_F(SharePointSearch, AQuoteInTheAddressStaysInsideItsPhraseAndHitsOutsideTheSiteAreDropped) {
  // Only the first hit lies under the site. The third shares the site's address as a plain string
  // prefix but continues with "X" instead of a slash, so a bare prefix comparison would let it in.
  // The last has the right path on another host.
  Server->On("/v1.0/search/query",
             Answer(200, Page({Hit("in.txt", "https://h/sites/te\"am/in.txt"),
                               Hit("other.txt", "https://h/sites/other/other.txt"),
                               Hit("prefix.txt", "https://h/sites/te\"amX/prefix.txt"),
                               Hit("away.txt", "https://evil.example/sites/te\"am/away.txt")},
                              false)));
  TSharePointSearchEnumerator search(Service, "x", "https://h/sites/te\"am");
  EXPECT_EQ(Names(search), std::vector<std::string>{"in.txt"});
  const std::string query = Body(Searches()[0])["requests"][0]["query"]["querystring"];
  // The quote is handled differently in the two phrases: percent-encoded as %22 in path, escaped
  // with a backslash in parentlink.
  EXPECT_EQ(query, R"x(x AND ((path:"https://h/sites/te%22am") OR (parentlink:"https://h/sites/te\"am")))x");
  // Quote and backslash each gain a backslash. Were the backslash left single, one at the end of a
  // value would escape the phrase's closing quote.
  EXPECT_EQ(KqlPhrase(R"(a"b\c)"), R"(a\"b\\c)");
}

TEST_F(SharePointSearch, MoreResultsFetchTheNextPage) {
  // The answer depends on the requested offset, and any offset but 0 ends the paging. Both pages
  // report a total of 0, so the second is fetched on moreResultsAvailable alone.
  Server->On("/v1.0/search/query", [](const TSharePointRequest& pRequest) {
    const int from = Body(pRequest)["requests"][0]["from"];
    return from == 0 ? Answer(200, Page({Hit("1.txt", "https://h/sites/team/1.txt")}, true))
                     : Answer(200, Page({Hit("2.txt", "https://h/sites/team/2.txt")}, false));
  });
  TSharePointSearchEnumerator search(Service, "q", "https://h/sites/team");
  EXPECT_EQ(Names(search), (std::vector<std::string>{"1.txt", "2.txt"}));
  const auto searches = Searches();
  ASSERT_EQ(searches.size(), 2u);
  // The offset grows by the page size asked for, 0 + 500 = 500, not by the single hit the first
  // page returned.
  EXPECT_EQ(Body(searches[1])["requests"][0]["from"], 500);
}

TEST_F(SharePointSearch, TheRegionIsTakenFromTheErrorAndTriedOnce) {
  const std::string regionError =
      R"({"error":{"code":"BadRequest","message":"Requested region  not found. Only valid regions are NAM, EUR."}})";
  int calls = 0;
  // Refuses each request until it names the region NAM, the first of the two listed in the
  // message.
  Server->On("/v1.0/search/query", [&](const TSharePointRequest& pRequest) {
    ++calls;
    const nlohmann::json request = Body(pRequest)["requests"][0];
    if (request.contains("region") && request["region"] == "NAM")
      return Answer(200, Page({Hit("r.txt", "https://h/sites/team/r.txt")}, false));
    return Answer(400, regionError);
  });
  TSharePointSearchEnumerator search(Service, "q", "https://h/sites/team");
  EXPECT_EQ(Names(search), std::vector<std::string>{"r.txt"});
  EXPECT_EQ(Service->Region(), "NAM");
  // One refused request without a region and one retry with it.
  EXPECT_EQ(calls, 2);
  // Later searches carry the region from the start.
  TSharePointSearchEnumerator later(Service, "q", "https://h/sites/team");
  // Nothing has been read from this enumerator, so the count going from 2 to 3 shows that the
  // constructor sends the request, and that no refusal came first.
  EXPECT_EQ(calls, 3);

  // A service that keeps refusing: one retry, then an error.
  calls = 0;
  // The rebuilt Service has not learned a region yet, so the search begins without one again.
  Server = std::make_shared<TScriptedServer>();
  SetUp();
  Server->On("/v1.0/search/query", [&](const TSharePointRequest&) {
    ++calls;
    return Answer(400, regionError);
  });
  EXPECT_THROW(TSharePointSearchEnumerator(Service, "q", "https://h/sites/team"), EOSError);
  // The refusal of the retry names valid regions too, yet it starts no further attempt.
  EXPECT_EQ(calls, 2);
}

TEST_F(SharePointSearch, FailuresAreErrorsNotEmptyResults) {
  struct TCase {
    const char* Name;
    TSharePointResponse Response;
  };
  // The second case shows that a 200 status is not enough to count as success, and the last has a
  // body with no message to quote.
  const std::vector<TCase> cases = {
      {"400 with an error body", Answer(400, R"({"error":{"code":"BadRequest","message":"Syntax error"}})")},
      {"an error object with 200", Answer(200, R"({"error":{"code":"X","message":"went wrong"}})")},
      {"no JSON", Answer(200, "<html>")},
      {"access denied", Answer(403, "{}")},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    // A fresh server and service for each case keep one answer or learned state from reaching the
    // next.
    Server = std::make_shared<TScriptedServer>();
    SetUp();
    Server->On("/v1.0/search/query", test.Response);
    EXPECT_THROW(TSharePointSearchEnumerator(Service, "q", "https://h/sites/team"), EOSError);
  }
}

TEST_F(SharePointSearch, AnEmptyFirstPageOfAMissingLocationIsPathNotFound) {
  Server->On("/v1.0/search/query", Answer(200, Page({}, false)));
  // Plays the folder lookup that tells an empty result from a missing location: an address
  // containing "gone" gets a 404, others an entry that exists.
  Server->On("GetFolderByServerRelativeUrl", [](const TSharePointRequest& pRequest) {
    const bool exists = pRequest.Url.find("gone") == std::string::npos;
    return exists ? Answer(200, "<entry xmlns=\"http://www.w3.org/2005/Atom\" "
                                "xmlns:d=\"http://schemas.microsoft.com/ado/2007/08/dataservices\" "
                                "xmlns:m=\"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata\"><content>"
                                "<m:properties><d:Exists>true</d:Exists></m:properties></content></entry>")
                  : Answer(404, "");
  });
  TSharePointSearchEnumerator existing(Service, "q", "https://h/sites/team/Docs");
  // The folder exists, so no hits is simply the end of the enumeration.
  EXPECT_FALSE(existing.Next());
  TSharePointSearchEnumerator missing(Service, "q", "https://h/sites/team/gone");
  try {
    // Unlike a refused search, which throws from the constructor, the missing location shows at
    // the first Next.
    missing.Next();
    FAIL() << "no error";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), 3u);
    EXPECT_STREQ(error.what(), "https://h/sites/team/gone");
  }
}

} // namespace
} // namespace norvane
