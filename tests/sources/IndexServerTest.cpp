/*
 * Exercises the HTTP client behind index-server searches, and the REST helper functions, against
 * real servers on the loopback address. Most tests start a server whose handler returns a canned
 * answer, point settings at its port, and call the enumerator's factory, which sends the search
 * request itself. They then check both ends: the hits or exception the caller gets, and the
 * requests the server recorded. Some also capture the debug log, to check what is written there
 * and what must stay out of it.
 */
#include "concurrency/ThreadingWorkItems.h"
#include "foundation/DateUtils.h"
#include "model/HierarchicalObject.h"
#include "platform/Exceptions.h"
#include "sources/IndexServerEnumerator.h"
#include "sources/RestUtils.h"
#include "tests/services/NetTestServerSupport.h"
#include "tests/support/DebugLogCapture.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/SettingsScope.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace norvane {
namespace {

using namespace std::chrono_literals;
using test::TDebugLogCaptureScope;
using test::THttpAnswer;
using test::THttpRequest;
using test::TLoopbackHttpServer;
using enum TViewType;

/// A query text as the expressions' JSON form writes it.
const std::string cQuery = R"({"property":"Vell.Name","operator":"Like","value":"a\"b\\c"})";

// Sets only the switch, host and port. HTTPS and the access token keep their defaults, which the
// tests rely on when they expect plain HTTP and no authorization header.
TIndexServerSettings SettingsFor(const TLoopbackHttpServer& pServer) {
  TIndexServerSettings settings;
  settings.UseIndexServer = true;
  settings.ServerName = "127.0.0.1";
  settings.Port = pServer.Port();
  return settings;
}

// The body is passed through as it is, so tests also use this to send HTML or plain text where the
// client expects JSON.
THttpAnswer Json(std::string pBody, int pStatus = 200, std::string pReason = "OK") {
  THttpAnswer answer;
  answer.Status = pStatus;
  answer.Reason = std::move(pReason);
  answer.Body = std::move(pBody);
  return answer;
}

// A text that does not parse is reported as a non-fatal failure with the text itself, so the
// calling test carries on.
TVellFileTime Iso(const char* pText) {
  TVellFileTime value;
  EXPECT_TRUE(TryParseXmlDateTime(pText, value)) << pText;
  return value;
}

/// A port on which nothing listens.
uint16_t ClosedPort() {
  uint16_t port = 0;
  {
    // The server lives only inside the inner block. Its port was really assigned by the system,
    // and is given up again before the number is returned.
    TLoopbackHttpServer server([](const THttpRequest&) { return THttpAnswer{}; });
    port = server.Port();
  }
  return port;
}

TEST(IndexServerRequestTest, BodyCarriesPathAndQueryAsJsonWhateverTheyHold) {
  TLoopbackHttpServer server([](const THttpRequest&) { return Json(R"({"hits":[]})"); });
  // The path holds a quote, backslashes and something that looks like a JSON object. A body built
  // by joining strings would be broken or altered by it; only proper escaping brings it back
  // unchanged.
  const std::string path = R"(C:\Da"ta\{"x": 1})";
  auto enumerator = TIndexServerEnumerator::CreateEnumerator(SettingsFor(server), path, cQuery);
  ASSERT_NE(enumerator, nullptr);
  EXPECT_FALSE(enumerator->Next());

  // Still one request after Next() has reported the end: an empty result does not make the
  // enumerator ask again.
  ASSERT_EQ(server.RequestCount(), 1u);
  const THttpRequest request = server.Requests().front();
  EXPECT_EQ(request.Method, "POST");
  EXPECT_EQ(request.Path, "/api/v1/search");
  EXPECT_EQ(request.Header("content-type"), "application/json");
  EXPECT_FALSE(request.HasHeader("authorization"));
  const nlohmann::json body = nlohmann::json::parse(request.Body);
  ASSERT_TRUE(body.is_object());
  // Exactly three members, so a field added to the request body has to be added here too.
  EXPECT_EQ(body.size(), 3u);
  EXPECT_EQ(body.at("searchPath"), path);
  EXPECT_EQ(body.at("searchType"), "Files");
  // The query must be embedded as a nested object, not as a string that contains JSON text.
  ASSERT_TRUE(body.at("query").is_object());
  EXPECT_EQ(body.at("query"), nlohmann::json::parse(cQuery));
  // Checks the decoded value: the query text writes a\"b\\c, which stands for a"b\c. Escaping it
  // twice on the way would show here.
  EXPECT_EQ(body.at("query").at("value"), "a\"b\\c");
}

TEST(IndexServerRequestTest, HitsBecomeItemsWithTheirFullPathSizeAndDates) {
  TLoopbackHttpServer server([](const THttpRequest&) {
    // The second hit has only a name, folder and size, which shows that allocated size, dates and
    // owner may be absent without the hit being dropped.
    return Json(R"({"hits":[
      {"name":"a.txt","pathWithoutName":"/srv/data/sub/","size":42,"allocated":4096,
       "creationDate":"2024-01-02T03:04:05Z","lastChange":"2024-02-03T04:05:06Z","owner":"ann",
       "attributes":16},
      {"name":"b","pathWithoutName":"/srv/data/","size":7}]})");
  });
  auto enumerator =
      TIndexServerEnumerator::CreateEnumerator(SettingsFor(server), "/srv/data/", cQuery);
  ASSERT_NE(enumerator, nullptr);
  ASSERT_TRUE(enumerator->Next());
  EXPECT_EQ(enumerator->GetObjectName(), "a.txt");
  EXPECT_EQ(enumerator->GetFullPath(), "/srv/data/sub/a.txt");
  EXPECT_EQ(enumerator->GetSize(), 42);
  EXPECT_EQ(enumerator->GetPlainValue(MetaDataColumn(vt_Allocated)), 4096);
  EXPECT_EQ(enumerator->GetCreationDate(), Iso("2024-01-02T03:04:05Z"));
  EXPECT_EQ(enumerator->GetLastChangeDate(), Iso("2024-02-03T04:05:06Z"));
  EXPECT_EQ(enumerator->GetFormattedString(MetaDataColumn(vt_Owner)), "ann");
  // The first hit says 16, yet the enumerator reports 0: the server's attributes are not taken
  // over.
  EXPECT_EQ(enumerator->GetAttributes(), 0u);

  // The result item made from the hit.
  auto item = THierarchicalObject::Create(*enumerator, nullptr);
  EXPECT_EQ(item->GetObjectName(), "a.txt");
  EXPECT_EQ(item->GetFullPath(), "/srv/data/sub/a.txt");
  EXPECT_EQ(item->GetSize(), 42);
  EXPECT_EQ(item->GetLastChangeDate(), Iso("2024-02-03T04:05:06Z"));
  EXPECT_FALSE(item->IsFolder());

  ASSERT_TRUE(enumerator->Next());
  EXPECT_EQ(enumerator->GetFullPath(), "/srv/data/b");
  EXPECT_EQ(enumerator->GetSize(), 7);
  EXPECT_FALSE(enumerator->Next());
  EXPECT_EQ(enumerator->GetDroppedHitCount(), 0u);
}

// Calls the path check directly, without a server. A folder must lie at or below the root, end
// with a delimiter and hold no "." , ".." or empty parts, and the name must be a single plain path
// component.
TEST(IndexServerRequestTest, HitsThatCannotBeTrustedAreJudgedByPathAndName) {
  struct TCase {
    const char* Root;
    std::string Folder;
    // Folder and Name are std::string because one row has a NUL inside the name. As a C string,
    // "a\0b" would end after "a" and wrongly look acceptable.
    std::string Name;
    bool Accepted;
  };
  // The root matches with or without its trailing delimiter, but only on whole components:
  // "/srv/dataX/" starts with "/srv/data" and is still refused. Case counts for the "/" paths,
  // while the drive-letter root C:\Data accepts c:\data\sub\.
  const TCase cases[] = {
      {"/srv/data", "/srv/data/", "a", true},
      {"/srv/data/", "/srv/data/x/y z/", "a b.txt", true},
      {"/srv/data", "/srv/other/", "a", false},
      {"/srv/data", "/srv/dataX/", "a", false},
      {"/srv/data", "/srv/data/../etc/", "passwd", false},
      {"/srv/data", "/srv/data/./", "a", false},
      {"/srv/data", "/srv/data//", "a", false},
      {"/srv/data", "/srv/data/sub", "a", false}, // no delimiter at the end
      {"/srv/data", "/srv/data/", "a/b", false},
      {"/srv/data", "/srv/data/", "..", false},
      {"/srv/data", "/srv/data/", "", false},
      {"/srv/data", "/srv/data/", "a\nb", false},
      {"/srv/data", "/srv/data/", std::string("a\0b", 3), false},
      {"/srv/data", "/srv/data/", "\xFF\xFE", false},
      {"/srv/data", "/srv/data/s\x7F/", "a", false},
      {"/srv/data", "/srv/Data/", "a", false}, // native paths: case counts
      {R"(C:\Data)", R"(c:\data\sub\)", "x.txt", true},
      {R"(C:\Data)", R"(C:\Data\..\)", "x", false},
      {R"(C:\Data)", R"(C:\Data\sub/../)", "x", false},
      {R"(C:\Data)", R"(C:\Data\)", R"(a\b)", false},
  };
  // CheckHit returns a text, and an empty one means the hit is accepted.
  for (const TCase& entry : cases)
    EXPECT_EQ(TIndexServerEnumerator::CheckHit(entry.Root, entry.Folder, entry.Name).empty(),
              entry.Accepted)
        << entry.Root << " | " << entry.Folder << " | " << entry.Name;
}

TEST(IndexServerRequestTest, UntrustedHitsAreSkippedCountedAndLoggedOnce) {
  TLoopbackHttpServer server([](const THttpRequest&) {
    // Six entries, of which only ok.txt is usable. The other five are a folder that climbs out of
    // the root, a NUL in the name, a folder elsewhere, a missing name and an entry that is not an
    // object. One bad entry must not end the enumeration.
    return Json(R"({"hits":[
      {"name":"passwd","pathWithoutName":"/srv/data/../etc/","size":1},
      {"name":"ok.txt","pathWithoutName":"/srv/data/","size":2},
      {"name":"x\u0000y","pathWithoutName":"/srv/data/","size":3},
      {"name":"elsewhere","pathWithoutName":"/home/","size":4},
      {"pathWithoutName":"/srv/data/","size":5},
      "not an object"]})");
  });
  TDebugLogCaptureScope log;
  auto enumerator =
      TIndexServerEnumerator::CreateEnumerator(SettingsFor(server), "/srv/data", cQuery);
  ASSERT_NE(enumerator, nullptr);
  std::vector<std::string> paths;
  while (enumerator->Next())
    paths.push_back(enumerator->GetFullPath());
  EXPECT_EQ(paths, std::vector<std::string>{"/srv/data/ok.txt"});
  EXPECT_EQ(enumerator->GetDroppedHitCount(), 5u);
  // Asking again after the end must stay false and must not write the summary a second time, which
  // the log counts below confirm.
  EXPECT_FALSE(enumerator->Next());
  // Five hits were dropped, but only one line describes a single hit and one line gives the total,
  // so a bad answer cannot flood the log.
  EXPECT_EQ(log->LinesStartingWith("TIndexServerEnumerator: a hit below").size(), 1u);
  EXPECT_EQ(log->LinesStartingWith("TIndexServerEnumerator: 5 hit(s)").size(), 1u);
}

TEST(IndexServerRequestTest, FailedRequestsRaiseWithTheAnswerAndAreLogged) {
  struct TCase {
    THttpAnswer Answer;
    const char* MessagePart;
    bool HasResponse;
  };
  // HasResponse separates two kinds of failure. A bad status raises with the status and body
  // attached, even if the body is well formed, as in the 404 row. A 200 whose body lacks a "hits"
  // array at the top level raises without a response.
  const TCase cases[] = {
      {Json("boom", 500, "Internal Server Error"), "StatusCode = 500", true},
      {Json(R"({"hits":[]})", 404, "Not Found"), "StatusCode = 404", true},
      {Json("<html>an error page</html>"), "not the expected JSON", false},
      {Json(R"({"nohits":[]})"), "not the expected JSON", false},
      {Json(R"({"hits":{"a":1}})"), "not the expected JSON", false},
      {Json(R"([{"hits":[]}])"), "not the expected JSON", false},
  };
  for (const TCase& entry : cases) {
    // Each row gets its own server and log capture, so the counts of exactly one line below belong
    // to that row alone. The handler refers to the row, which outlives the server.
    TLoopbackHttpServer server([&](const THttpRequest&) { return entry.Answer; });
    TDebugLogCaptureScope log;
    try {
      TIndexServerEnumerator::CreateEnumerator(SettingsFor(server), "/srv/data", cQuery);
      ADD_FAILURE() << entry.Answer.Body << " raised nothing";
    } catch (const ERESTException& error) {
      EXPECT_NE(error.Message().find(entry.MessagePart), std::string::npos) << error.Message();
      EXPECT_EQ(error.HasResponse(), entry.HasResponse) << entry.Answer.Body;
      EXPECT_EQ(
          log->LinesStartingWith("ERESTException trying to create TIndexServerEnumerator: ").size(),
          1u);
      if (entry.HasResponse) {
        EXPECT_EQ(error.StatusCode(), entry.Answer.Status);
        EXPECT_EQ(error.ResponseContent(), entry.Answer.Body);
        EXPECT_EQ(log->LinesStartingWith("ERequestError.StatusCode: " +
                                         std::to_string(entry.Answer.Status))
                      .size(),
                  1u);
        EXPECT_EQ(
            log->LinesStartingWith("ERequestError.ResponseContent: " + entry.Answer.Body).size(),
            1u);
      }
    }
    // Checked outside the catch block because the URL and body are logged for each request,
    // whatever comes of it.
    EXPECT_EQ(
        log->LinesStartingWith("Search Query POST URL: " + server.Url("/api/v1/search")).size(),
        1u);
    EXPECT_EQ(log->LinesStartingWith("Search Query JSON Body: {").size(), 1u);
  }
}

TEST(IndexServerRequestTest, UnreachableServerRaisesWithoutResponse) {
  TIndexServerSettings settings;
  settings.UseIndexServer = true;
  settings.ServerName = "127.0.0.1";
  settings.Port = ClosedPort();
  try {
    TIndexServerEnumerator::CreateEnumerator(settings, "/srv/data", cQuery);
    ADD_FAILURE() << "raised nothing";
  } catch (const ERESTException& error) {
    // With no connection there is no status or body to report, so callers must ask HasResponse()
    // before they use either; the message is still filled in.
    EXPECT_FALSE(error.HasResponse());
    EXPECT_FALSE(error.Message().empty());
  }
}

TEST(IndexServerRequestTest, TokenIsSentAsBearerAndNeverLogged) {
  const std::string token = "s3cr3t-T0ken";
  // Both outcomes are tried because success and failure write different log lines, and the error
  // path also builds a message that could carry the token.
  for (int status : {200, 401}) {
    TLoopbackHttpServer server([&](const THttpRequest&) {
      return status == 200 ? Json(R"({"hits":[]})") : Json("denied", 401, "Unauthorized");
    });
    TIndexServerSettings settings = SettingsFor(server);
    settings.AccessToken = token;
    TDebugLogCaptureScope log;
    try {
      TIndexServerEnumerator::CreateEnumerator(settings, "/srv/data", cQuery);
      // Reached only if nothing was raised, so it fails when the 401 answer is accepted. The check
      // in the catch block covers the opposite case.
      EXPECT_EQ(status, 200);
    } catch (const ERESTException& error) {
      EXPECT_EQ(status, 401);
      EXPECT_EQ(error.Message().find(token), std::string::npos);
    }
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.Requests().front().Header("authorization"), "Bearer " + token);
    // Guards the next check: if nothing had been captured, the search for the token would pass
    // without proving anything.
    EXPECT_FALSE(log->Lines().empty());
    EXPECT_FALSE(log->AnyLineContains(token)) << status;
  }
}

TEST(IndexServerRequestTest, HttpsSettingAsksOverHttps) {
  TLoopbackHttpServer server([](const THttpRequest&) { return Json(R"({"hits":[]})"); });
  TIndexServerSettings settings = SettingsFor(server);
  // With HTTPS off the URL equals the server's own. Switching it on changes only the scheme; host,
  // port and path stay the same.
  EXPECT_EQ(settings.SearchUrl(), server.Url("/api/v1/search"));
  settings.UseHttps = true;
  EXPECT_EQ(settings.SearchUrl(),
            "https://127.0.0.1:" + std::to_string(server.Port()) + "/api/v1/search");
  // This server speaks no TLS: the request fails, it is never answered in
  // clear.
  EXPECT_THROW(TIndexServerEnumerator::CreateEnumerator(settings, "/srv/data", cQuery),
               ERESTException);
  // The attempt shows up as a refused TLS handshake and not as a request, so there was no second
  // try over plain HTTP.
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_EQ(server.RefusedTls(), 1u);
}

TEST(IndexServerRequestTest, HttpsReachesATrustedTlsServerOnly) {
  logtest::TTempFolder folder;
  std::string cert, key;
  // The certificate is made at run time with openssl, so a machine without it skips the test
  // instead of failing it.
  if (!nettest::MakeSelfSignedCertificate(folder, cert, key))
    GTEST_SKIP() << "openssl is missing or cannot make a certificate: https is not tested";
  nettest::TTestServer server;
  ASSERT_TRUE(server.Start(cert, key));
  TIndexServerSettings settings;
  settings.UseIndexServer = true;
  settings.ServerName = "127.0.0.1";
  settings.Port = static_cast<uint32_t>(server.Port());
  settings.UseHttps = true;
  settings.AccessToken = "tls-token";
  // A certificate that does not verify: refused before anything is sent.
  EXPECT_THROW(TIndexServerEnumerator::CreateEnumerator(settings, "/srv/data", cQuery),
               ERESTException);
  // The handshake fails first, so neither the query nor the access token has reached the server.
  EXPECT_TRUE(server.ParsedRequests().empty());
  // Trusted: the request goes over TLS; this server answers "{}", which is
  // no index-server answer.
  settings.CaFile = cert;
  // The self-signed certificate serves as its own CA file, so verification now succeeds. The error
  // expected here is about the content of the answer, which proves that the exchange over TLS was
  // completed.
  try {
    TIndexServerEnumerator::CreateEnumerator(settings, "/srv/data", cQuery);
    ADD_FAILURE() << "an answer without hits was taken";
  } catch (const ERESTException& error) {
    EXPECT_NE(error.Message().find("not the expected JSON"), std::string::npos) << error.Message();
  }
  const auto requests = server.ParsedRequests();
  // Only the second attempt is counted; the refused one left no request behind.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests.front().Method, "POST");
  EXPECT_EQ(requests.front().Path, "/api/v1/search");
  EXPECT_EQ(nlohmann::json::parse(requests.front().Body).at("searchPath"), "/srv/data");
}

TEST(IndexServerRequestTest, SlowAnswerIsCancelledByTheToken) {
  TLoopbackHttpServer server([](const THttpRequest&) {
    THttpAnswer answer = Json(R"({"hits":[{"name":"late","pathWithoutName":"/srv/data/"}]})");
    // Longer than the 60 seconds allowed for the call to return below, so a timely return can only
    // come from the cancellation and not from the answer.
    answer.Delay = 120s;
    return answer;
  });
  std::shared_ptr<ICancellationToken> token = TCustomCancellationToken::Construct();
  // CreateEnumerator blocks until the transfer ends, so it runs on another thread while this one
  // cancels. The future is declared after the server and the token, and is therefore destroyed,
  // waiting for that thread, before the objects it refers to.
  auto request = std::async(std::launch::async, [&] {
    return TIndexServerEnumerator::CreateEnumerator(SettingsFor(server), "/srv/data", cQuery,
                                                    token);
  });
  // Waits until the request has arrived, so that the cancellation hits a transfer in progress and
  // not a call that has yet to start.
  ASSERT_TRUE(server.WaitForRequests(1, 30s));
  token->Cancel();
  ASSERT_EQ(request.wait_for(60s), std::future_status::ready) << "the transfer did not stop";
  // Cancellation gives a null enumerator, not an exception.
  EXPECT_EQ(request.get(), nullptr);
  // The server notices the closed connection in its own time, so this polls for up to 3000 × 10
  // ms, or 30 seconds, and stops as soon as it does.
  for (int i = 0; i < 3000 && server.AbandonedByClient() == 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.AbandonedByClient(), 1u);
  EXPECT_EQ(server.AnswersSent(), 0u);
}

TEST(IndexServerRequestTest, ArgumentsAreCheckedBeforeAnyRequest) {
  TLoopbackHttpServer server([](const THttpRequest&) { return Json(R"({"hits":[]})"); });
  struct TCase {
    std::string Name;
    uint32_t Port;
    std::string Path;
    std::string Query;
    const char* Parameter;
  };
  const uint32_t port = server.Port();
  // Each row spoils one argument, and the message must name that parameter. The last two queries
  // fail differently: \d is not a valid JSON escape, while the array is valid JSON but not an
  // object.
  const TCase cases[] = {
      {"", port, "/srv", cQuery, "pServerName"},
      {"127.0.0.1", 0, "/srv", cQuery, "pPort"},
      {"127.0.0.1", port, "", cQuery, "pSearchPath"},
      {"127.0.0.1", port, "/srv", "", "pSearchText"},
      {"127.0.0.1", port, "/srv", R"({"property": "Vell.Name", "value": "\d})", "pSearchText"},
      {"127.0.0.1", port, "/srv", R"(["not", "an object"])", "pSearchText"},
  };
  for (const TCase& entry : cases) {
    TIndexServerSettings settings;
    settings.UseIndexServer = true;
    settings.ServerName = entry.Name;
    settings.Port = entry.Port;
    try {
      TIndexServerEnumerator::CreateEnumerator(settings, entry.Path, entry.Query);
      ADD_FAILURE() << entry.Parameter << " raised nothing";
    } catch (const EInvalidArgumentValue& error) {
      EXPECT_NE(error.Message().find(entry.Parameter), std::string::npos) << error.Message();
    }
  }
  TIndexServerSettings off = SettingsFor(server);
  off.UseIndexServer = false;
  // A switched-off index server is not an error: the result is null, where a bad argument raises.
  EXPECT_EQ(TIndexServerEnumerator::CreateEnumerator(off, "/srv", cQuery), nullptr);
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(IndexServerRequestTest, SettingsThatDoNotEnableTheServerSendNothing) {
  test::TSettingsScope scope;
  // The scope yields no options when another settings object is already the process-wide instance,
  // and the test cannot set any values then.
  if (!scope.Options())
    GTEST_SKIP() << "another settings object is the process's instance";
  TLoopbackHttpServer server([](const THttpRequest&) { return Json(R"({"hits":[]})"); });
  TVELLDiskSpaceGlobalOptions& options = *scope.Options();
  struct TCase {
    bool Use;
    std::string Name;
    uint32_t Port;
  };
  // Each row lacks one of the three things needed: the switch, the name or the port. Here an empty
  // name or a zero port counts as not enabled and gives null, whereas CreateEnumerator raises for
  // the same values.
  const TCase cases[] = {
      {false, "127.0.0.1", server.Port()}, {true, "", server.Port()}, {true, "127.0.0.1", 0}};
  for (const TCase& entry : cases) {
    options.SetUseIndexServer(entry.Use);
    options.SetIndexServerName(entry.Name);
    options.SetIndexServerPort(entry.Port);
    EXPECT_FALSE(TIndexServerSettings::FromSettings().IsEnabled());
    EXPECT_EQ(TIndexServerEnumerator::CreateForSearch(nullptr, "/srv"), nullptr);
  }
  EXPECT_EQ(server.RequestCount(), 0u);
  // The loop leaves its last row in the options, with port 0, so all values are set again before
  // the enabled case is read.
  options.SetUseIndexServer(true);
  options.SetIndexServerName("127.0.0.1");
  options.SetIndexServerPort(server.Port());
  options.SetIndexServerUseHttps(true);
  options.SetIndexServerAccessToken("tok");
  // FromSettings() takes the values in force at the time of the call, so it has to come after the
  // setters.
  const TIndexServerSettings settings = TIndexServerSettings::FromSettings();
  EXPECT_TRUE(settings.IsEnabled());
  EXPECT_TRUE(settings.UseHttps);
  EXPECT_EQ(settings.AccessToken, "tok");
}

// ---------------------------------------------------------------------------
// The REST helper

TEST(RestUtilsTest, GetDataFromRestAnswersTheBodyOf200AndRaisesOnAnythingElse) {
  TLoopbackHttpServer server([](const THttpRequest& pRequest) {
    if (pRequest.Path == "/ok")
      return Json("hello");
    if (pRequest.Path == "/created")
      return Json("made", 201, "Created");
    return Json("nothing here", 404, "Not Found");
  });
  EXPECT_EQ(TVellRESTUtils::GetDataFromREST(server.Url("/ok")), "hello");
  try {
    TVellRESTUtils::GetDataFromREST(server.Url("/missing"));
    ADD_FAILURE() << "raised nothing";
  } catch (const ERESTException& error) {
    EXPECT_EQ(error.Message(), "Error in RestRequest: Not Found. StatusCode = 404");
    EXPECT_EQ(error.StatusCode(), 404);
    EXPECT_EQ(error.ResponseContent(), "nothing here");
  }
  // For this function 201 is an error too, although PostJSONToREST accepts it.
  EXPECT_THROW(TVellRESTUtils::GetDataFromREST(server.Url("/created")), ERESTException);
  // The status is 200, but hello is not JSON, so the JSON variant raises where the plain one
  // returned the text.
  EXPECT_THROW(TVellRESTUtils::GetJSONFromREST(server.Url("/ok")), ERESTException);
  EXPECT_EQ(server.Requests().front().Method, "GET");
}

TEST(RestUtilsTest, PostJsonToRestAcceptsOnly2xx) {
  TLoopbackHttpServer server([](const THttpRequest& pRequest) {
    if (pRequest.Path == "/created")
      return Json(R"({"id":1})", 201, "Created");
    return Json("<html>error page</html>", 500, "Internal Server Error");
  });
  // The nested braces build the object {"a": "\"q\""}. The call further down passes a ready-made
  // JSON string instead, so both forms of the body are covered.
  EXPECT_EQ(TVellRESTUtils::PostJSONToREST(server.Url("/created"), nlohmann::json{{"a", "\"q\""}}),
            R"({"id":1})");
  EXPECT_EQ(nlohmann::json::parse(server.Requests().front().Body).at("a"), "\"q\"");
  try {
    TVellRESTUtils::PostJSONToREST(server.Url("/fails"), std::string("{}"));
    ADD_FAILURE() << "an error page was taken for an answer";
  } catch (const ERESTException& error) {
    // The error page travels in the exception and is not returned, so a caller cannot mistake it
    // for a result.
    EXPECT_EQ(error.StatusCode(), 500);
    EXPECT_EQ(error.ResponseContent(), "<html>error page</html>");
  }
}

TEST(RestUtilsTest, AnswerLargerThanTheLimitFails) {
  TLoopbackHttpServer server([](const THttpRequest&) { return Json(std::string(100000, 'x')); });
  TRestRequestOptions options;
  // The body has 100000 bytes. A limit of 1000 makes the call raise rather than return a shortened
  // body, and a limit of 200000 lets the whole body through.
  options.MaxBodySize = 1000;
  EXPECT_THROW(TVellRESTUtils::PostJSON(server.Url("/big"), "{}", options), ERESTException);
  options.MaxBodySize = 200000;
  EXPECT_EQ(TVellRESTUtils::PostJSON(server.Url("/big"), "{}", options).Body.size(), 100000u);
}

} // namespace
} // namespace norvane
