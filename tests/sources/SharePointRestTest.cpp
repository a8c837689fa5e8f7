// The SharePoint request layer against a scripted transport and a fake clock:
// the address tables, the throttling and retry rules with their budgets,
// the one silent new sign-in, the web address cache, hardened XML, paged
// reads that stay on the site's host, and the chunk boundaries of uploads
// through a stream that is never held whole.
#include "sources/SharePointRest.h"

#include "foundation/HashUtils.h"
#include "platform/Exceptions.h"

#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>

namespace norvane {
namespace {

/// Answers requests from a script (in order) and records them.
class TScriptedTransport : public ISharePointTransport {
public:
  std::function<TSharePointResponse(const TSharePointRequest&)> Handler;
  std::vector<TSharePointRequest> Sent;
  /// Large uploads keep no bodies.
  bool KeepBodies = true;

  TSharePointResponse Send(const TSharePointRequest& pRequest) override {
    Sent.push_back(pRequest);
    if (!KeepBodies)
      Sent.back().Body.clear();
    return Handler(pRequest);
  }
};

TSharePointResponse Answer(long pStatus, std::string pBody = {},
                           std::vector<std::pair<std::string, std::string>> pHeaders = {}) {
  TSharePointResponse response;
  response.Status = pStatus;
  response.StatusText = pStatus == 200 ? "OK" : "Error";
  response.Body = std::move(pBody);
  response.Headers = std::move(pHeaders);
  return response;
}

/// A clock whose waits only add up; a worker thread unless told otherwise.
struct TFakeClock {
  int64_t WaitedMs = 0;
  std::vector<int64_t> Waits;
  bool MainThread = false;
  bool CancelAfterFirstWait = false;

  TSharePointClock Clock() {
    TSharePointClock clock;
    clock.Wait = [this](std::chrono::milliseconds pWait) {
      Waits.push_back(pWait.count());
      WaitedMs += pWait.count();
      return !(CancelAfterFirstWait && Waits.size() >= 1);
    };
    clock.Random = [](uint32_t) { return 100u; };
    clock.IsMainThread = [this] { return MainThread; };
    clock.UnixNow = [] { return int64_t{1700000000}; };
    return clock;
  }
};

TSharePointRequest Request(std::string pUrl) {
  TSharePointRequest request;
  request.Url = std::move(pUrl);
  return request;
}

struct TLayerFixture {
  std::shared_ptr<TScriptedTransport> Transport = std::make_shared<TScriptedTransport>();
  TFakeClock Clock;
  TSharePointLimits Limits;
  std::string Token = "tok";

  std::unique_ptr<TSharePointRequestLayer> Make(TSharePointRequestLayer::TReauthenticate pReauth = {}) {
    return std::make_unique<TSharePointRequestLayer>(Transport, Clock.Clock(), Limits,
                                                     [this] { return Token; }, std::move(pReauth));
  }
};

TEST(SharePointAddressTest, BrowserAddressesBecomeFolderAddresses) {
  struct TCase {
    const char* Input;
    const char* Path;
  } cases[] = {
      {"https://t.example/sites/Team/Shared%20Documents/Forms/AllItems.aspx?id=%2Fsites%2FTeam%2FShared%20"
       "Documents%2FPlans&viewid=1",
       "/sites/Team/Shared Documents/Plans"},
      {"https://t.example/sites/Team/Shared%20Documents/Forms/AllItems.aspx", "/sites/Team/Shared Documents"},
      {"https://t.example/sites/Team/Lib/Forms/AllItems.aspx?RootFolder=%2Fsites%2FTeam%2FLib%2FSub",
       "/sites/Team/Lib/Sub"},
      // An id outside the library is not taken.
      {"https://t.example/sites/Team/Lib/Forms/AllItems.aspx?id=%2Fother", "/sites/Team/Lib"},
      {"https://t-my.example/personal/user_tenant/_layouts/15/onedrive.aspx", "/personal/user_tenant/Documents"},
      {"https://t-my.example/personal/u/_layouts/15/onedrive.aspx?id=%2Fpersonal%2Fu%2FDocuments%2FX",
       "/personal/u/Documents/X"},
      {"https://t.example/:f:/r/sites/Team/Shared%20Documents/Plans?e=abc", "/sites/Team/Shared Documents/Plans"},
      {"https://t.example/:f:/s/Team/EaBc", "/sites/Team/EaBc"},
      {"https://t.example/sites/Team/Lib/Sub", "/sites/Team/Lib/Sub"},
  };
  for (const TCase& c : cases) {
    TURL trimmed = TSharePointRequestLayer::TrimBrowserURL(TURL::Create(c.Input));
    EXPECT_EQ(trimmed.Path, c.Path) << c.Input;
    if (std::string(c.Input).find(".aspx") != std::string::npos || std::string(c.Input).find("/:f") != std::string::npos)
      EXPECT_EQ(trimmed.Params, "") << c.Input;
  }
}

TEST(SharePointAddressTest, ObjectSelectorsAndTheParameterAlias) {
  struct TCase {
    const char* Path;
    bool Folder;
    const char* Selector;
  } selectors[] = {
      {"/sites/Team/Shared Documents", true, "GetFolderByServerRelativeUrl('/sites/Team/Shared%20Documents')"},
      {"/sites/Team/Docs/100%.txt", false, "GetFileByServerRelativePath(decodedurl='/sites/Team/Docs/100%25.txt')"},
      {"/sites/a/b/", true, "GetFolderByServerRelativeUrl('/sites/a/b')"},
      {"sites/a", true, "GetFolderByServerRelativeUrl('/sites/a')"},
      {"/sites/a/report's 1.docx", false, "GetFileByServerRelativeUrl('/sites/a/report%27%27s%201.docx')"},
      {"/sites/a/x#y&z+w", false, "GetFileByServerRelativePath(decodedurl='/sites/a/x%23y%26z%2Bw')"},
  };
  for (const auto& c : selectors)
    EXPECT_EQ(TSharePointRequestLayer::BuildObjectSelector(c.Path, c.Folder), c.Selector) << c.Path;

  struct TAlias {
    const char* Input;
    const char* Output;
  } aliases[] = {
      {"https://h/_api/Web/GetFolderByServerRelativeUrl('/sites/a')/Files?$select=Name",
       "https://h/_api/Web/GetFolderByServerRelativeUrl(@v)/Files?$select=Name&@v='/sites/a'"},
      {"https://h/_api/Web/GetFileByServerRelativePath(decodedurl='/a/100%25.txt')/$value",
       "https://h/_api/Web/GetFileByServerRelativePath(decodedurl=@v)/$value?@v='/a/100%25.txt'"},
      {"https://h/_api/Web/webs?$select=Name", "https://h/_api/Web/webs?$select=Name"},
  };
  for (const auto& c : aliases)
    EXPECT_EQ(TSharePointRequestLayer::ToParameterAlias(c.Input), c.Output) << c.Input;
  // A quote in a folder name stays inside its literal: doubled, then encoded.
  const std::string quoted = TSharePointRequestLayer::ToParameterAlias(
      "https://h/_api/Web/" + TSharePointRequestLayer::BuildObjectSelector("/a/it's \"x\"", true) + "/Folders");
  EXPECT_EQ(quoted, "https://h/_api/Web/GetFolderByServerRelativeUrl(@v)/Folders?@v='/a/it%27%27s%20%22x%22'");
}

TEST(SharePointAddressTest, RetryAfterIsSecondsOrADate) {
  const int64_t now = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT
  EXPECT_EQ(ParseRetryAfter("10", now), 10);
  EXPECT_EQ(ParseRetryAfter(" 7 ", now), 7);
  EXPECT_EQ(ParseRetryAfter("Sun, 06 Nov 1994 08:50:37 GMT", now), 60);
  EXPECT_EQ(ParseRetryAfter("Sun, 06 Nov 1994 08:40:00 GMT", now), 0);
  EXPECT_EQ(ParseRetryAfter("soon", now), -1);
  EXPECT_EQ(ParseRetryAfter("", now), -1);
  EXPECT_GT(ParseRetryAfter("99999999999999999999", now), int64_t{1} << 40);
}

TEST(SharePointThrottleTest, EachAnswerKindWaitsAndRepeatsAsTheRulesSay) {
  struct TCase {
    const char* Name;
    std::vector<TSharePointResponse> Script;
    std::vector<int64_t> Waits;
    long FinalStatus;
    int64_t DelayAfter;
  } cases[] = {
      {"429 with Retry-After 10", {Answer(429, "", {{"retry-after", "10"}}), Answer(200, "ok")}, {10000}, 200, 0},
      {"503 without Retry-After", {Answer(503), Answer(200, "ok")}, {120000}, 200, 0},
      {"Retry-After 0 still waits a second", {Answer(429, "", {{"retry-after", "0"}}), Answer(200, "ok")}, {1000}, 200, 0},
      {"an HTTP date", {Answer(429, "", {{"retry-after", "Tue, 14 Nov 2023 22:14:20 GMT"}}), Answer(200)}, {60000}, 200, 0},
      {"500 repeated after a second", {Answer(500, "oops"), Answer(500, "oops"), Answer(204)}, {1000, 1000}, 204, 0},
      {"a known error is final",
       {Answer(500, "<m:code>-2130575245, Microsoft.SharePoint.SPException</m:code>")}, {}, 500, 0},
      {"404 is no reason to repeat", {Answer(404)}, {}, 404, 0},
  };
  for (TCase& c : cases) {
    TLayerFixture fixture;
    std::deque<TSharePointResponse> script(c.Script.begin(), c.Script.end());
    fixture.Transport->Handler = [&](const TSharePointRequest&) {
      TSharePointResponse next = script.front();
      script.pop_front();
      return next;
    };
    auto layer = fixture.Make();
    TSharePointResponse response = layer->ExecuteRequest(Request("https://h/x"));
    EXPECT_EQ(response.Status, c.FinalStatus) << c.Name;
    EXPECT_EQ(fixture.Clock.Waits, c.Waits) << c.Name;
    EXPECT_EQ(layer->ThrottleDelay(), c.DelayAfter) << c.Name;
    EXPECT_TRUE(script.empty()) << c.Name;
  }
}

TEST(SharePointThrottleTest, WaitsStopAtTheBudgetWhateverTheServerAsks) {
  // Two minutes of throttling allowed; the server asks for far more.
  TLayerFixture fixture;
  fixture.Limits.MaxThrottleWaitMinutes = 2;
  fixture.Transport->Handler = [](const TSharePointRequest&) {
    return Answer(429, "", {{"retry-after", "99999999"}});
  };
  auto layer = fixture.Make();
  try {
    layer->ExecuteRequest(Request("https://h/x"));
    FAIL() << "no error";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), 170u);
    EXPECT_NE(std::string(error.what()).find("throttled"), std::string::npos) << error.what();
  }
  EXPECT_EQ(fixture.Clock.WaitedMs, 120000);
  ASSERT_FALSE(fixture.Clock.Waits.empty());
  for (int64_t wait : fixture.Clock.Waits)
    EXPECT_LE(wait, 120000);

  // "Retry-After: 0" for ever: the waits of a second each reach the budget.
  TLayerFixture eager;
  eager.Limits.MaxThrottleWaitMinutes = 2;
  eager.Transport->Handler = [](const TSharePointRequest&) { return Answer(429, "", {{"retry-after", "0"}}); };
  EXPECT_THROW(eager.Make()->ExecuteRequest(Request("https://h/x")), EOSError);
  EXPECT_EQ(eager.Clock.WaitedMs, 120000);
  EXPECT_EQ(eager.Transport->Sent.size(), 121u);

  // On the user interface's thread a throttled request fails at once.
  TLayerFixture main;
  main.Clock.MainThread = true;
  main.Transport->Handler = [](const TSharePointRequest&) { return Answer(429, "", {{"retry-after", "10"}}); };
  EXPECT_THROW(main.Make()->ExecuteRequest(Request("https://h/x")), EOSError);
  EXPECT_TRUE(main.Clock.Waits.empty());
  EXPECT_EQ(main.Transport->Sent.size(), 1u);

  // Other failures give up after 300 s on a worker.
  TLayerFixture other;
  other.Transport->Handler = [](const TSharePointRequest&) { return Answer(500, "down"); };
  EXPECT_THROW(other.Make()->ExecuteRequest(Request("https://h/x")), EOSError);
  EXPECT_EQ(other.Clock.WaitedMs, 300000);
}

TEST(SharePointThrottleTest, InvalidAnswersAreRepeatedWithinABudgetEvenWithoutALimit) {
  TLayerFixture fixture;
  fixture.Limits.MaxThrottleWaitMinutes = -1;
  int calls = 0;
  fixture.Transport->Handler = [&](const TSharePointRequest&) -> TSharePointResponse {
    ++calls;
    throw EOSError("The server returned an invalid or unrecognized response", 12152);
  };
  auto layer = fixture.Make();
  try {
    layer->ExecuteRequest(Request("https://h/x"));
    FAIL() << "no error";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), 12152u);
    EXPECT_NE(std::string(error.what()).find(" - Request: https://h/x"), std::string::npos) << error.what();
  }
  for (int64_t wait : fixture.Clock.Waits)
    EXPECT_EQ(wait, 1000); // 900 + the fake's 100.
  EXPECT_EQ(fixture.Clock.WaitedMs, 300000);
  EXPECT_EQ(calls, 301);
}

TEST(SharePointThrottleTest, ACancelDuringAWaitEndsTheRequest) {
  TLayerFixture fixture;
  fixture.Clock.CancelAfterFirstWait = true;
  fixture.Transport->Handler = [](const TSharePointRequest&) { return Answer(503); };
  try {
    fixture.Make()->ExecuteRequest(Request("https://h/x"));
    FAIL() << "no error";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), 1223u);
  }
  EXPECT_EQ(fixture.Transport->Sent.size(), 1u);
}

TEST(SharePointRequestTest, ANotAuthenticatedAnswerSignsInOnceAndRepeats) {
  TLayerFixture fixture;
  int signIns = 0;
  fixture.Transport->Handler = [&](const TSharePointRequest& pRequest) {
    for (const auto& header : pRequest.Headers)
      if (header == "Authorization: Bearer new")
        return Answer(200, "fine");
    return Answer(401);
  };
  auto layer = fixture.Make([&] {
    ++signIns;
    fixture.Token = "new";
    return true;
  });
  EXPECT_EQ(layer->GetText("https://h/_api/Web/x"), "fine");
  EXPECT_EQ(signIns, 1);

  // A sign-in that does not help fails with the first error, once.
  TLayerFixture refused;
  refused.Transport->Handler = [](const TSharePointRequest&) { return Answer(401); };
  int tries = 0;
  auto second = refused.Make([&] {
    ++tries;
    return false;
  });
  try {
    second->GetText("https://h/_api/Web/x");
    FAIL() << "no error";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), 1244u);
  }
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(refused.Transport->Sent.size(), 1u);
}

constexpr const char* cContextInfo =
    R"(<?xml version="1.0" encoding="utf-8"?><d:GetContextWebInformation xmlns:d="http://schemas.microsoft.com/ado/2007/08/dataservices" xmlns:m="http://schemas.microsoft.com/ado/2007/08/dataservices/metadata" m:type="SP.ContextWebInformation"><d:FormDigestValue>0xDIGEST</d:FormDigestValue><d:WebFullUrl>https://h/sites/Team</d:WebFullUrl></d:GetContextWebInformation>)";

TEST(SharePointRequestTest, TheWebAddressIsAskedOncePerFolderAndItsDigestGoesAlong) {
  TLayerFixture fixture;
  int contextInfos = 0;
  fixture.Transport->Handler = [&](const TSharePointRequest& pRequest) {
    if (pRequest.Url.find("_api/contextinfo") != std::string::npos) {
      ++contextInfos;
      return Answer(200, cContextInfo);
    }
    return Answer(200, "x");
  };
  auto layer = fixture.Make();
  const TURL folder = TURL::Create("https://h/sites/Team/Lib");
  EXPECT_EQ(layer->GetWebFullURL(folder), "https://h/sites/Team");
  EXPECT_EQ(layer->GetWebFullURL(folder), "https://h/sites/Team");
  EXPECT_EQ(contextInfos, 1);
  EXPECT_EQ(fixture.Transport->Sent[0].Url, "https://h/sites/Team/Lib/_api/contextinfo");
  EXPECT_TRUE(fixture.Transport->Sent[0].Post);
  EXPECT_EQ(layer->XRequestDigest(), "0xDIGEST");
  layer->GetText("https://h/sites/Team/_api/Web/x");
  const auto& headers = fixture.Transport->Sent.back().Headers;
  EXPECT_NE(std::find(headers.begin(), headers.end(), "X-RequestDigest: 0xDIGEST"), headers.end());
  layer->GetWebFullURL(TURL::Create("https://h/sites/Team/Other"));
  EXPECT_EQ(contextInfos, 2);
}

TEST(SharePointRequestTest, AWebAddressThatIsNoXmlOrOnAnotherHostFails) {
  struct TCase {
    const char* Body;
    uint32_t Code;
  } cases[] = {
      {"not xml", 267},
      {R"(<d:X xmlns:d="http://schemas.microsoft.com/ado/2007/08/dataservices"/>)", 1},
      {R"(<d:X xmlns:d="http://schemas.microsoft.com/ado/2007/08/dataservices"><d:WebFullUrl>https://evil.example/s</d:WebFullUrl></d:X>)",
       1},
  };
  for (const auto& c : cases) {
    TLayerFixture fixture;
    fixture.Transport->Handler = [&](const TSharePointRequest&) { return Answer(200, c.Body); };
    try {
      fixture.Make()->GetWebFullURL(TURL::Create("https://h/sites/a"));
      ADD_FAILURE() << c.Body;
    } catch (const EOSError& error) {
      EXPECT_EQ(error.ErrorCode(), c.Code) << c.Body;
    }
  }
}

TEST(SharePointXmlTest, PrefixesFollowTheNamespacesAndEntitiesAreNeverExpanded) {
  // The server may choose any prefixes; the readers' XPaths still select.
  pugi::xml_document document;
  ASSERT_TRUE(TSharePointXml::Load(
      R"(<a:feed xmlns:a="http://www.w3.org/2005/Atom" xmlns:x="http://schemas.microsoft.com/ado/2007/08/dataservices/metadata" xmlns:y="http://schemas.microsoft.com/ado/2007/08/dataservices"><a:entry><a:content><x:properties><y:Name>n1</y:Name></x:properties></a:content></a:entry><a:link rel="next" href="https://h/p2"/></a:feed>)",
      document));
  EXPECT_EQ(TSharePointXml::Text(document, "/*/default:entry/default:content/m:properties/d:Name"), "n1");
  EXPECT_EQ(TSharePointXml::Text(document, "//default:link[@rel=\"next\"]/@href"), "https://h/p2");

  // A default namespace counts like a prefix.
  ASSERT_TRUE(TSharePointXml::Load(R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry/></feed>)", document));
  EXPECT_EQ(document.select_nodes("/*/default:entry").size(), 1u);

  // External and nested entities: the document loads, nothing is expanded.
  const char* cHostile = R"(<?xml version="1.0"?>
<!DOCTYPE x [<!ENTITY e SYSTEM "file:///etc/passwd"><!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]>
<d:X xmlns:d="http://schemas.microsoft.com/ado/2007/08/dataservices"><d:A>&e;</d:A><d:B>&c;</d:B></d:X>)";
  if (TSharePointXml::Load(cHostile, document)) {
    EXPECT_EQ(TSharePointXml::Text(document, "//d:A").find("root:"), std::string::npos);
    EXPECT_LT(TSharePointXml::Text(document, "//d:B").size(), 10u);
  }
  EXPECT_FALSE(TSharePointXml::Load("<a><b></a>", document));
  EXPECT_FALSE(TSharePointXml::Load(std::string(100, 'x'), document, 10));
}

std::string FeedPage(const std::vector<std::string>& pNames, const std::string& pNext) {
  std::string page = R"(<feed xmlns="http://www.w3.org/2005/Atom" xmlns:d="http://schemas.microsoft.com/ado/2007/08/dataservices" xmlns:m="http://schemas.microsoft.com/ado/2007/08/dataservices/metadata">)";
  for (const auto& name : pNames)
    page += "<entry><content><m:properties><d:Title>" + name + "</d:Title></m:properties></content></entry>";
  if (!pNext.empty())
    page += "<link rel=\"next\" href=\"" + pNext + "\"/>";
  return page + "</feed>";
}

TEST(SharePointPagingTest, NextLinksAreFollowedOnlyOnTheSiteAndNeverInACircle) {
  struct TCase {
    const char* Name;
    std::map<std::string, std::string> Pages;
    size_t Entries;
    size_t Requests;
  } cases[] = {
      {"two pages", {{"https://h/p1", FeedPage({"a", "b"}, "https://h/p2")}, {"https://h/p2", FeedPage({"c"}, "")}}, 3, 2},
      {"another host", {{"https://h/p1", FeedPage({"a"}, "https://evil.example/p2")}}, 1, 1},
      {"another port", {{"https://h/p1", FeedPage({"a"}, "https://h:8443/p2")}}, 1, 1},
      {"itself", {{"https://h/p1", FeedPage({"a"}, "https://h/p1")}}, 1, 1},
      {"a circle", {{"https://h/p1", FeedPage({"a"}, "https://h/p2")}, {"https://h/p2", FeedPage({"b"}, "https://h/p1")}}, 2, 2},
  };
  for (const auto& c : cases) {
    TLayerFixture fixture;
    fixture.Transport->Handler = [&](const TSharePointRequest& pRequest) {
      auto found = c.Pages.find(pRequest.Url);
      return found == c.Pages.end() ? Answer(404) : Answer(200, found->second);
    };
    pugi::xml_document result;
    fixture.Make()->ReadPagedFeed("https://h/p1", "https://h/_api/", result);
    EXPECT_EQ(result.select_nodes("/feed/default:entry").size(), c.Entries) << c.Name;
    EXPECT_EQ(fixture.Transport->Sent.size(), c.Requests) << c.Name;
    for (const auto& request : fixture.Transport->Sent)
      EXPECT_EQ(request.Url.rfind("https://h/", 0), 0u) << c.Name;
  }
  // The page cap.
  TLayerFixture endless;
  endless.Limits.MaxPages = 3;
  int page = 0;
  endless.Transport->Handler = [&](const TSharePointRequest&) {
    ++page;
    return Answer(200, FeedPage({"x"}, "https://h/p" + std::to_string(page + 1)));
  };
  pugi::xml_document result;
  endless.Make()->ReadPagedFeed("https://h/p1", "https://h/_api/", result);
  EXPECT_EQ(page, 3);
}

/// A server's chunked upload: reassembles the bytes, answers offsets.
struct TUploadServer {
  std::vector<std::pair<std::string, size_t>> Calls; // operation, bytes
  std::string Digest;
  uint64_t Received = 0;
  bool Exists = false;
  std::vector<uint8_t> Tail; // The last bytes, for the check below.

  TSharePointResponse Handle(const TSharePointRequest& pRequest) {
    const std::string& url = pRequest.Url;
    auto op = [&](const char* pName) { return url.find(pName) != std::string::npos; };
    std::string name = op("AddStubUsingPath") ? "stub" : op("startupload") ? "start" : op("continueupload") ? "continue"
                       : op("finishupload") ? "finish" : op("cancelupload") ? "cancel" : op("$value") ? "put" : "?";
    Calls.emplace_back(name, pRequest.Body.size());
    if (name == "stub")
      return Exists ? Answer(400, "<m:code>-2130575257, Microsoft.SharePoint.SPException</m:code>") : Answer(201);
    Received += pRequest.Body.size();
    if (name == "start" || name == "continue") {
      const std::string element = name == "start" ? "d:StartUpload" : "d:ContinueUpload";
      return Answer(200, "<" + element + " xmlns:d=\"http://schemas.microsoft.com/ado/2007/08/dataservices\">" +
                             std::to_string(Received) + "</" + element + ">");
    }
    return Answer(200);
  }
};

/// pSize bytes of a pattern, delivered in reads of at most pMaxRead bytes
/// (a short read now and then), never held whole.
TSharePointReadFunction PatternSource(uint64_t pSize, size_t pMaxRead) {
  auto position = std::make_shared<uint64_t>(0);
  // A period of 251 bytes, copied a block at a time.
  auto pattern = std::make_shared<std::string>();
  for (int i = 0; i < 251 * 64; ++i)
    *pattern += static_cast<char>(i * 31 % 251);
  return [=](char* pBuffer, size_t pWanted) {
    size_t count = static_cast<size_t>(std::min<uint64_t>({pWanted, pMaxRead, pSize - *position}));
    for (size_t done = 0; done < count;) {
      const size_t offset = static_cast<size_t>((*position + done) % 251);
      const size_t piece = std::min(count - done, pattern->size() - offset);
      std::memcpy(pBuffer + done, pattern->data() + offset, piece);
      done += piece;
    }
    *position += count;
    return count;
  };
}

TEST(SharePointUploadTest, LargeFilesGoInEightMebibyteChunksAndSmallOnesInOnePiece) {
  constexpr uint64_t M = 8388608;
  struct TCase {
    uint64_t Size;
    std::vector<std::pair<std::string, size_t>> Calls;
  } cases[] = {
      {10, {{"stub", 0}, {"put", 10}}},
      {262144000, {}},
      {268435456, {}},
  };
  cases[1].Calls.push_back({"stub", 0});
  cases[1].Calls.push_back({"start", M});
  for (int i = 0; i < 30; ++i)
    cases[1].Calls.push_back({"continue", M});
  cases[1].Calls.push_back({"finish", 2097152});
  cases[2].Calls.push_back({"stub", 0});
  cases[2].Calls.push_back({"start", M});
  for (int i = 0; i < 31; ++i)
    cases[2].Calls.push_back({"continue", M});
  cases[2].Calls.push_back({"finish", 0});
  for (const auto& c : cases) {
    TLayerFixture fixture;
    fixture.Transport->KeepBodies = false;
    TUploadServer server;
    fixture.Transport->Handler = [&](const TSharePointRequest& pRequest) { return server.Handle(pRequest); };
    // Reads of 3 MiB: every chunk is made of short reads.
    fixture.Make()->UploadStream("https://h/sites/a", "/sites/a/Lib", "f.bin", c.Size,
                                 PatternSource(c.Size, 3u << 20), false);
    EXPECT_EQ(server.Calls, c.Calls) << c.Size;
    EXPECT_EQ(server.Received, c.Size);
  }
}

TEST(SharePointUploadTest, AnExistingFileIsACollisionAndAShortSourceFailsAndCancels) {
  TLayerFixture fixture;
  fixture.Transport->KeepBodies = false;
  TUploadServer server;
  server.Exists = true;
  fixture.Transport->Handler = [&](const TSharePointRequest& pRequest) { return server.Handle(pRequest); };
  auto layer = fixture.Make();
  try {
    layer->UploadStream("https://h/sites/a", "/sites/a/Lib", "f.bin", 10, PatternSource(10, 10), false);
    FAIL() << "no error";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), 80u);
  }
  EXPECT_EQ(server.Calls.size(), 1u); // Nothing written over it.
  layer->UploadStream("https://h/sites/a", "/sites/a/Lib", "f.bin", 10, PatternSource(10, 10), true);
  EXPECT_EQ(server.Calls.back().first, "put");

  // A source that ends early: an error, and the server's upload cancelled.
  TUploadServer second;
  fixture.Transport->Handler = [&](const TSharePointRequest& pRequest) { return second.Handle(pRequest); };
  EXPECT_THROW(layer->UploadStream("https://h/sites/a", "/sites/a/Lib", "g.bin", 300000000,
                                   PatternSource(280000000, 1u << 20), false),
               EOSError);
  EXPECT_EQ(second.Calls.back().first, "cancel");
  EXPECT_EQ(std::count_if(second.Calls.begin(), second.Calls.end(), [](auto& c) { return c.first == "finish"; }), 0);
}

TEST(SharePointNamesTest, NewNamesThatWouldLeaveTheirFolderAreRefusedBeforeAnyRequest) {
  for (const char* name : {"", ".", "..", "a/b", "a\\b", "a:b", "a*b", "a?b", "a\"b", "a<b", "a|b", "a\nb"}) {
    try {
      TSharePointRequestLayer::CheckNewName(name);
      ADD_FAILURE() << name;
    } catch (const EOSError& error) {
      EXPECT_EQ(error.ErrorCode(), 123u) << name;
    }
  }
  for (const char* name : {"a.b", "report's 1.docx", "100%", "x#y", "ü"})
    EXPECT_NO_THROW(TSharePointRequestLayer::CheckNewName(name)) << name;
  TLayerFixture fixture;
  fixture.Transport->Handler = [](const TSharePointRequest&) { return Answer(201); };
  EXPECT_THROW(fixture.Make()->CreateFolder("https://h/s", "/s/Lib", "../x"), EOSError);
  EXPECT_TRUE(fixture.Transport->Sent.empty());
}

} // namespace
} // namespace norvane
