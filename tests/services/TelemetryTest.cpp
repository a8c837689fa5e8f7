/*
 * Runs telemetry against a local HTTP server that records each request, then checks the JSON
 * writer that escapes texts for such posts. TTelemetry holds its consent, endpoint, id and event
 * cache in static state shared by the whole process, so the fixture resets it around each test.
 * Events go into the cache, and a report first posts the metadata of an installation not yet
 * reported, then the events. The id's state moves from Unassigned to Created when an id is made
 * and to Completed once its metadata has been accepted.
 */
#include "foundation/WinApi.h"
#include "platform/Guid.h"
#include "services/Telemetry.h"
#include "services/detail/JsonWriter.h"
#include "tests/services/NetTestServerSupport.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <thread>

namespace norvane {
namespace {

using nettest::TRecordedRequest;

/// The braced id without braces and hyphens, as the posts carry it.
std::string Compact(std::string pId) {
  // "{0123ABCD-4567-89EF-0123-456789ABCDEF}" has 38 characters and comes out as the 32 hex digits
  // alone.
  std::string id;
  for (char c : pId)
    if (c != '{' && c != '}' && c != '-')
      id += c;
  return id;
}

class TelemetryTest : public ::testing::Test {
protected:
  void SetUp() override {
    // State left by an earlier test would otherwise decide this one: a Completed id, for instance,
    // suppresses the metadata post.
    TTelemetry::Reset();
    // A machine configured for no domain, whatever this one is.
    SetSystemConfigurationRoot(fSystem.Path());
    ASSERT_TRUE(fServer.Start());
  }
  void TearDown() override {
    TTelemetry::Reset();
    // The root is process-wide as well and must not go on pointing at this fixture's folder in
    // later tests.
    SetSystemConfigurationRoot({});
    fServer.Stop();
  }
  logtest::TTempFolder fSystem;
  /// Consent, settings and the server's endpoint below pBase.
  void Configure(const std::string& pBase = "/ok") {
    // The base path picks the server's answer: posts below "/ok" are accepted, those below "/fail"
    // are not.
    TTelemetry::SetEnabled(true);
    TTelemetry::SetSettingsAvailable(true);
    TTelemetry::SetEndpoint(fServer.Url(pBase));
    TTelemetry::SetProduct("NVN", "1.2");
  }

  nettest::TTestServer fServer;
};

TEST_F(TelemetryTest, WithoutConsentNoIdIsMadeAndNothingIsSent) {
  TTelemetry::SetSettingsAvailable(true);
  TTelemetry::SetEndpoint(fServer.Url("/ok"));
  EXPECT_FALSE(TTelemetry::Enabled());
  // With consent this call makes an id on demand, so asking for one is itself part of the test.
  EXPECT_EQ(TTelemetry::GetUserID(), "");
  TTelemetry::AddEvent("Start", 1);
  // With true the call returns after its posts are done, so requests and state can be checked at
  // once; false leaves them to the background.
  TTelemetry::ReportCachedEvents(true);
  TTelemetry::ReportNewUserID(true);
  TTelemetry::Finalize();
  EXPECT_EQ(TTelemetry::GetUserID(), "");
  EXPECT_EQ(TTelemetry::UserIDState(), TUserIDState::Unassigned);
  // Consent given later: the events from before it were never kept.
  TTelemetry::SetEnabled(true);
  // An empty cache posts nothing, so no request here means that "Start" was dropped when it was
  // added, not merely held back.
  TTelemetry::ReportCachedEvents(true);
  EXPECT_TRUE(fServer.Requests().empty());
}

TEST_F(TelemetryTest, EmptyCacheNeitherPostsNorMakesAnId) {
  Configure();
  // The id is made for the metadata post, and that post is made only when there are events to
  // follow it.
  TTelemetry::ReportCachedEvents(true);
  EXPECT_EQ(TTelemetry::UserIDState(), TUserIDState::Unassigned);
  EXPECT_TRUE(fServer.Requests().empty());
}

TEST_F(TelemetryTest, ReportPostsMetadataThenEventsAsJson) {
  Configure();
  TTelemetry::AddEvent("Start", 3);
  // The literal is split after \x9F because the "e" is a hex digit and would be read as part of
  // the escape.
  TTelemetry::AddEvent("Gr\xC3\xBC\xC3\x9F" "e\n\"", -1);
  TTelemetry::ReportCachedEvents(true);
  std::vector<TRecordedRequest> requests = fServer.ParsedRequests();
  // An assertion that ends the test, since the elements are indexed below.
  ASSERT_EQ(requests.size(), 2u);
  const std::string id = Compact(TTelemetry::GetUserID());
  ASSERT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{32}"))) << id;

  EXPECT_EQ(requests[0].Method, "POST");
  EXPECT_EQ(requests[0].Path, "/ok/metadata/");
  EXPECT_EQ(requests[0].ContentType, "application/json");
  // regex_match must cover the whole body, so the order of the members and the lack of spaces are
  // checked too. Only the time zone is left open, as it depends on the machine.
  EXPECT_TRUE(std::regex_match(requests[0].Body,
                               std::regex("\\{\"ID\":\"" + id + "\",\"IsPartOfDomain\":false,"
                                          "\"IsWindowsServer\":false,\"TimeZone\":\"[^\"]*\"\\}")))
      << requests[0].Body;
  EXPECT_EQ(TTelemetry::UserIDState(), TUserIDState::Completed);

  EXPECT_EQ(requests[1].Path, "/ok/events/");
  EXPECT_EQ(requests[1].ContentType, "application/json");
  const std::string time = "\"Time\":\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\"";
  EXPECT_TRUE(std::regex_match(
      requests[1].Body,
      std::regex("\\{\"ID\":\"" + id + "\",\"Product\":\"NVN\",\"Version\":\"1\\.2\",\"Events\":\\[\\{" +
                 time + ",\"EventName\":\"Start\",\"Value\":3\\},\\{" + time +
                 ",\"EventName\":\"Gr\\\\u00fc\\\\u00dfe\\\\u000a\\\\\"\",\"Value\":-1\\}\\]\\}")))
      << requests[1].Body;

  // The next report finds the installation reported: events only.
  TTelemetry::AddEvent("Search", 1);
  TTelemetry::ReportCachedEvents(true);
  requests = fServer.ParsedRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].Path, "/ok/events/");
}

// A machine that SSSD joined to a directory domain says so; one in a Samba
// workgroup does not.
TEST_F(TelemetryTest, MetadataSaysWhetherTheMachineIsPartOfADomain) {
  // The root is still empty here. Each call looks at the files anew, which is why one process can
  // give different answers below.
  EXPECT_NE(TTelemetry::MetadataJson("ID").find("\"IsPartOfDomain\":false"), std::string::npos);
  std::filesystem::create_directories(fSystem / "etc/samba");
  std::ofstream(fSystem / "etc/samba/smb.conf") << "[global]\n  workgroup = OFFICE\n";
  EXPECT_NE(TTelemetry::MetadataJson("ID").find("\"IsPartOfDomain\":false"), std::string::npos);
  std::filesystem::create_directories(fSystem / "etc/sssd");
  // smb.conf stays in place, so this also shows that its workgroup does not outweigh the joined
  // domain. The temporary stream closes at the end of the statement, before the file is read.
  std::ofstream(fSystem / "etc/sssd/sssd.conf")
      << "[sssd]\ndomains = corp.example.com\n\n[domain/corp.example.com]\nid_provider = ad\n";
  EXPECT_NE(TTelemetry::MetadataJson("ID").find("\"IsPartOfDomain\":true"), std::string::npos);
}

TEST_F(TelemetryTest, FailedMetadataPostKeepsCreatedAndTriesAgain) {
  Configure("/fail");
  TTelemetry::ReportNewUserID(true);
  const std::string id = TTelemetry::GetUserID();
  // Created means that the id exists but the server has not accepted its metadata; the next report
  // tries again with the same id.
  EXPECT_EQ(TTelemetry::UserIDState(), TUserIDState::Created);
  TTelemetry::SetEndpoint(fServer.Url("/ok"));
  TTelemetry::ReportNewUserID(true);
  EXPECT_EQ(TTelemetry::UserIDState(), TUserIDState::Completed);
  EXPECT_EQ(TTelemetry::GetUserID(), id);
  std::vector<TRecordedRequest> requests = fServer.ParsedRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Path, "/fail/metadata/");
  EXPECT_EQ(requests[1].Path, "/ok/metadata/");
  EXPECT_EQ(requests[0].Body, requests[1].Body);
  // Completed: nothing more to report.
  TTelemetry::ReportNewUserID(true);
  EXPECT_EQ(fServer.Requests().size(), 2u);

  // No server at all: logged, not raised, and still to be reported.
  TTelemetry::SetUserIDState(TUserIDState::Created);
  fServer.Stop();
  // The state was put back to Created because a Completed id is not posted, and then no connection
  // would be attempted.
  EXPECT_NO_THROW(TTelemetry::ReportNewUserID(true));
  EXPECT_EQ(TTelemetry::UserIDState(), TUserIDState::Created);
}

TEST_F(TelemetryTest, StoredIdsAreTakenAndBadOnesReplaced) {
  // Consent comes first, as GetUserID gives an empty text without it.
  TTelemetry::SetEnabled(true);
  const std::string stored = "{0123ABCD-4567-89EF-0123-456789ABCDEF}";
  TTelemetry::SetUserID(stored);
  TTelemetry::SetUserIDState(TUserIDState::Completed);
  EXPECT_EQ(TTelemetry::GetUserID(), stored);
  EXPECT_EQ(TTelemetry::UserIDState(), TUserIDState::Completed);

  // A text that is no GUID gives way to a new id, and Completed falls back to Created because the
  // server does not know the new one.
  TTelemetry::SetUserID("not a guid");
  std::string made = TTelemetry::GetUserID();
  EXPECT_NE(made, stored);
  EXPECT_TRUE(TGuid::TryParse(made).has_value()) << made;
  EXPECT_EQ(TTelemetry::UserIDState(), TUserIDState::Created);

  // Withdrawn consent forgets the id, so it is not written again.
  TTelemetry::SetEnabled(false);
  EXPECT_EQ(TTelemetry::GetUserID(), "");
  EXPECT_EQ(TTelemetry::UserIDState(), TUserIDState::Unassigned);
}

TEST_F(TelemetryTest, BackgroundAndFinalReportsReachTheServer) {
  Configure();
  TTelemetry::AddEvent("Start", 1);
  TTelemetry::ReportCachedEvents(false);
  EXPECT_EQ(fServer.WaitForRequests(2).size(), 2u);
  // The server can record both requests before the reporting thread has stored the new state, so
  // that is waited for separately.
  test::WaitUntil([] { return TTelemetry::UserIDState() == TUserIDState::Completed; });
  EXPECT_EQ(TTelemetry::UserIDState(), TUserIDState::Completed);

  // At program end the post is made before Finalize returns.
  TTelemetry::AddEvent("Stop", 2);
  // The id is Completed by now, so Finalize adds a single request, the events post at index 2.
  TTelemetry::Finalize();
  std::vector<TRecordedRequest> requests = fServer.ParsedRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[2].Body.find("\"EventName\":\"Stop\""), std::string::npos);
}

TEST_F(TelemetryTest, ConcurrentEventsAreEachPostedOnce) {
  Configure();
  // Names run from E0 to E39 without overlap: thread 2 at i = 5 adds E25.
  constexpr int threads = 4, perThread = 10;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([t] {
      for (int i = 0; i < perThread; ++i) {
        TTelemetry::AddEvent("E" + std::to_string(t * perThread + i), i);
        // True for i = 0, 3, 6 and 9, so sixteen reports compete with the adding and with one
        // another.
        if (i % 3 == 0)
          TTelemetry::ReportCachedEvents(true);
      }
    });
  for (std::thread& worker : workers)
    worker.join();
  // Posts whatever the competing reports left in the cache, now that no thread adds more.
  TTelemetry::ReportCachedEvents(true);
  // A multiset keeps duplicates; a set would hide an event posted twice.
  std::multiset<std::string> names;
  for (const TRecordedRequest& request : fServer.ParsedRequests()) {
    if (request.Path != "/ok/events/")
      continue;
    static const std::regex name("\"EventName\":\"(E[0-9]+)\"");
    for (auto it = std::sregex_iterator(request.Body.begin(), request.Body.end(), name);
         it != std::sregex_iterator(); ++it)
      names.insert((*it)[1].str());
  }
  // The total rules out extra names, and the counts below rule out a lost event masked by a
  // doubled one.
  EXPECT_EQ(names.size(), static_cast<size_t>(threads * perThread));
  for (int i = 0; i < threads * perThread; ++i)
    EXPECT_EQ(names.count("E" + std::to_string(i)), 1u) << i;
}

TEST(JsonWriterTest, EscapesEverythingOutsidePrintableAscii) {
  struct Case {
    std::string Text;
    std::string Json;
  } cases[] = {
      {"plain ~", "\"plain ~\""},
      {"\"\\", "\"\\\"\\\\\""},
      {std::string("\x01\x1f\t", 3), "\"\\u0001\\u001f\\u0009\""},
      {"\xC3\xA9\xE2\x82\xAC", "\"\\u00e9\\u20ac\""},
      {"\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\""},
      {"a\xFF" "b\xC3", "\"a\\ufffdb\\ufffd\""},
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""}, // an encoded surrogate is no UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Json);
    EXPECT_EQ(detail::TJsonWriter::Quote(c.Text), c.Json);
  }
  detail::TJsonWriter json;
  // The writer sets the commas itself, in arrays as well as between members, and sets none in the
  // empty object.
  json.BeginObject().Key("a").BeginArray().Integer(1).Boolean(true).BeginObject().EndObject();
  json.EndArray().Key("b").String("x").EndObject();
  EXPECT_EQ(json.Text(), "{\"a\":[1,true,{}],\"b\":\"x\"}");
}

} // namespace
} // namespace norvane
