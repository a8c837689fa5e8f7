// The update check against a local HTTPS server with the test's own CA, the
// version texts, and the automatic schedule under a fake clock.
#include "services/UpdateCheck.h"

#include "tests/services/NetTestServerSupport.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

// With at most one point each digit is a part of its own: "4.31" and "431" both give 4.3.1, and a
// missing third digit counts as 0.
TEST(OnlineVersionTest, ServiceFormAndDottedForm) {
  struct {
    const char* Text;
    TVersion Expected;
  } cases[] = {
      {"4.31", TVersion::Create(4, 3, 1, 0)},
      {"4.30", TVersion::Create(4, 3, 0, 0)},
      {"4.3", TVersion::Create(4, 3, 0, 0)},
      {"431", TVersion::Create(4, 3, 1, 0)},
      // Two or more points: the parts as written, so 4.3.10 is not 4.3.1.0.
      {"4.3.10", TVersion::Create(4, 3, 10, 0)},
      {"4.12.3", TVersion::Create(4, 12, 3, 0)},
      {" 4.31 ", TVersion::Create(4, 3, 1, 0)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseOnlineVersion(c.Text).ToString(), c.Expected.ToString()) << c.Text;
  // Unreadable text gives an invalid version instead of an exception, so callers have to ask
  // IsValid.
  EXPECT_FALSE(ParseOnlineVersion("").IsValid());
  EXPECT_FALSE(ParseOnlineVersion("abc").IsValid());
  // 4.3.10 is newer than 4.3.9 and older than 4.4.0 (the old number form
  // made 4.3.10 equal to 4.4.0).
  EXPECT_TRUE(IsNewerVersion(ParseOnlineVersion("4.3.10"), TVersion::Create(4, 3, 9, 0)));
  EXPECT_FALSE(IsNewerVersion(ParseOnlineVersion("4.3.10"), TVersion::Create(4, 4, 0, 0)));
}

TEST(OnlineVersionTest, ZeroBuildOnEitherSideCountsAsEqual) {
  const TVersion running = TVersion::Create(4, 3, 0, 974);
  EXPECT_TRUE(IsNewerVersion(ParseOnlineVersion("4.31"), running));
  EXPECT_FALSE(IsNewerVersion(ParseOnlineVersion("4.30"), running));
  EXPECT_TRUE(IsNewerVersion(TVersion::Create(4, 3, 0, 975), running));
}

class UpdateCheckServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Without the openssl tool the tests are skipped, not failed; the skip leaves SetUp, so the
    // server is not started either.
    if (!nettest::MakeSelfSignedCertificate(fServer.Folder(), fCert, fKey))
      GTEST_SKIP() << "openssl is not available";
    ASSERT_TRUE(fServer.Start(fCert, fKey));
  }

  TUpdateCheckResult Check(const std::string& pDocument) {
    TUpdateCheckRequest request;
    // The document name selects the server's answer, true asks for an https address, and 17 ends
    // up as the article in the query.
    request.Url = UpdateCheckUrl(fServer.Url("/updates/" + pDocument, true), 17);
    request.RunningVersion = TVersion::Create(4, 3, 0, 974);
    request.OSBuild = 19045;
    // The certificate is self-signed, so it serves as its own CA; without this the connection is
    // refused.
    request.CaFile = fCert;
    return PerformUpdateCheck(request);
  }

  nettest::TTestServer fServer;
  std::string fCert;
  std::string fKey;
};

TEST_F(UpdateCheckServerTest, NewerEqualAndTooHighMinimum) {
  TUpdateCheckResult newer = Check("newer");
  EXPECT_EQ(newer.Outcome, TUpdateCheckOutcome::Newer);
  EXPECT_EQ(newer.OnlineVersion.ToString(), "4.3.1");
  EXPECT_TRUE(newer.Compatible);
  auto requests = fServer.ParsedRequests();
  ASSERT_EQ(requests.size(), 1u);
  // The recorded path includes the query, which pins down the whole address that UpdateCheckUrl
  // builds.
  EXPECT_EQ(requests[0].Path, "/updates/newer/functions/getCurrentVersion.php?article=17&version=1");

  EXPECT_EQ(Check("equal").Outcome, TUpdateCheckOutcome::UpToDate);
  EXPECT_EQ(Check("dotted").OnlineVersion.ToString(), "4.3.10");

  TUpdateCheckResult minos = Check("minos");
  // A minimum above the request's OSBuild, 19045 here, does not change the outcome: the version is
  // still Newer, and only Compatible tells that it cannot be used.
  EXPECT_EQ(minos.Outcome, TUpdateCheckOutcome::Newer);
  EXPECT_EQ(minos.MinOSBuild, 99999999);
  EXPECT_FALSE(minos.Compatible);
}

TEST_F(UpdateCheckServerTest, BadAnswersFailWithTheirTexts) {
  struct {
    const char* Document;
    const char* TextStart;
  } cases[] = {
      {"empty", "Unable to connect to the server."},
      // An error page is no version document, whatever it holds.
      {"error", "Unable to connect to the server."},
      {"portal", "Unable to connect to the server."},
      {"malformed", "Error while performing \"Check for Update\".\r\n\r\n"},
  };
  for (const auto& c : cases) {
    TUpdateCheckResult result = Check(c.Document);
    EXPECT_EQ(result.Outcome, TUpdateCheckOutcome::Failed) << c.Document;
    // Only the start is compared, because details of the parse error can follow the blank line.
    EXPECT_TRUE(result.ErrorText.starts_with(c.TextStart)) << c.Document << ": " << result.ErrorText;
  }
}

TEST_F(UpdateCheckServerTest, ExternalEntityIsNeverFetched) {
  TUpdateCheckResult result = Check("entity");
  // The document parses (the DOCTYPE is skipped); the unknown entity is not
  // expanded, and nothing asks the server for it.
  EXPECT_NE(result.Outcome, TUpdateCheckOutcome::Cancelled);
  for (const auto& request : fServer.ParsedRequests())
    EXPECT_EQ(request.Path.find("entity-fetched"), std::string::npos);
  // The count also catches a fetch of the entity under some other path.
  EXPECT_EQ(fServer.ParsedRequests().size(), 1u);
}

TEST_F(UpdateCheckServerTest, PlainHttpAndUntrustedCertificatesAreRefused) {
  TUpdateCheckRequest request;
  request.RunningVersion = TVersion::Create(4, 3, 0, 974);
  request.Url = UpdateCheckUrl(fServer.Url("/updates/newer", false), 17);
  // The right CA is given, so the plain http address is the only thing left to refuse.
  request.CaFile = fCert;
  EXPECT_EQ(PerformUpdateCheck(request).Outcome, TUpdateCheckOutcome::Failed);
  request.Url = UpdateCheckUrl(fServer.Url("/updates/newer", true), 17);
  request.CaFile.clear(); // the system's CAs
  // The address is https now, but the system's CAs do not vouch for the self-signed certificate.
  EXPECT_EQ(PerformUpdateCheck(request).Outcome, TUpdateCheckOutcome::Failed);
  // Both attempts must end before a request is sent; a failure after the server had answered would
  // show up here.
  EXPECT_TRUE(fServer.ParsedRequests().empty()) << "a request got through";
}

/// Time passes only through Wait.
class TFakeClock : public IUpdateCheckClock {
public:
  explicit TFakeClock(TDateTime pNow) : fNow(pNow) {}
  TDateTime Now() override { return fNow; }
  // TDateTime counts days and a day has 86400000 ms, so a wait of 10000 ms adds about 0.000116.
  // Returns at once, and false means that cancellation was requested; the time moves on in either
  // case.
  bool Wait(uint32_t pMs, const ICancellationIndicator* pCancellation) override {
    fNow += pMs / 86400000.0;
    fWaitedMs += pMs;
    return !(pCancellation && pCancellation->IsCancellationRequested());
  }
  TDateTime fNow;
  // Counts waits alone, so setting fNow directly to jump ahead by days does not disturb it.
  uint64_t fWaitedMs = 0;
};

struct TScheduleFixture {
  TAutoCheckState State;
  int Saves = 0;
  int Checks = 0;
  bool Ready = true;
  // The hooks capture this, so the fixture must outlive them. LoadState hands out a copy, which
  // means that a change reaches State only through SaveState and is counted there.
  TAutomaticCheckHooks Hooks() {
    return {.MainWindowReady = [this] { return Ready; },
            .LoadState = [this] { return State; },
            .SaveState = [this](const TAutoCheckState& p) { State = p, ++Saves; },
            .Check = [this] {
              ++Checks;
              TUpdateCheckResult result;
              result.Outcome = TUpdateCheckOutcome::UpToDate;
              return result;
            }};
  }
};

TEST(AutomaticUpdateCheckTest, OncePerSevenDaysUnderAFakeClock) {
  const TDateTime start = 46000.5;
  TScheduleFixture fixture;
  // Eight days ago is past the interval of seven, so the first run is due.
  fixture.State.LastAutoCheck = start - 8;
  TFakeClock clock(start);
  TUpdateCheckResult result;
  EXPECT_EQ(RunAutomaticUpdateCheck(clock, fixture.Hooks(), nullptr, result),
            TAutomaticCheckRun::Checked);
  EXPECT_EQ(fixture.Checks, 1);
  EXPECT_EQ(clock.fWaitedMs, 20000u); // 10 s before, 10 s after storing the time
  // The time stored is the one after the first wait, not the start. The tolerance of 1e-9 days is
  // below a tenth of a millisecond.
  EXPECT_NEAR(fixture.State.LastAutoCheck, start + 10000 / 86400000.0, 1e-9);

  // Six days later: not due, no check, nothing stored.
  clock.fNow = fixture.State.LastAutoCheck + 6;
  // Even with a wait of ten seconds added, six days stay well below seven.
  EXPECT_EQ(RunAutomaticUpdateCheck(clock, fixture.Hooks(), nullptr, result),
            TAutomaticCheckRun::NotDue);
  EXPECT_EQ(fixture.Checks, 1);
  EXPECT_EQ(fixture.Saves, 1);

  // Past seven days: due again.
  clock.fNow = fixture.State.LastAutoCheck + 7.01;
  // The extra 0.01 day, some 14 minutes, keeps rounding from deciding the result.
  EXPECT_EQ(RunAutomaticUpdateCheck(clock, fixture.Hooks(), nullptr, result),
            TAutomaticCheckRun::Checked);
  EXPECT_EQ(fixture.Checks, 2);

  // Turned off by the user: never.
  fixture.State.DeactivatedByUser = true;
  // Thirty more days make the check overdue, so only the user's flag can hold it back.
  clock.fNow += 30;
  EXPECT_EQ(RunAutomaticUpdateCheck(clock, fixture.Hooks(), nullptr, result),
            TAutomaticCheckRun::NotDue);
  EXPECT_EQ(fixture.Checks, 2);
}

TEST(AutomaticUpdateCheckTest, GivesUpAfterThirtySecondsWithoutAMainWindow) {
  TScheduleFixture fixture;
  fixture.Ready = false;
  TFakeClock clock(46000.5);
  TUpdateCheckResult result;
  EXPECT_EQ(RunAutomaticUpdateCheck(clock, fixture.Hooks(), nullptr, result),
            TAutomaticCheckRun::GaveUp);
  EXPECT_EQ(fixture.Checks, 0);
  // Ten seconds of initial wait come before the thirty spent on the window. The lower bound allows
  // one second less, so the exact polling step is not fixed.
  EXPECT_LE(clock.fWaitedMs, 10000u + 30000u);
  EXPECT_GE(clock.fWaitedMs, 10000u + 29000u);
}

TEST(AutomaticUpdateCheckTest, CancelledBeforeTheCheckChecksNothing) {
  TScheduleFixture fixture;
  TFakeClock clock(46000.5);
  TCancellationToken token;
  // Cancelled before the run starts, so the fake clock's very first Wait already returns false.
  token.Cancel();
  TUpdateCheckResult result;
  EXPECT_EQ(RunAutomaticUpdateCheck(clock, fixture.Hooks(), &token, result),
            TAutomaticCheckRun::Cancelled);
  EXPECT_EQ(fixture.Checks, 0);
  // Storing the time here would put off the next check by seven days although none was made.
  EXPECT_EQ(fixture.Saves, 0);
}

} // namespace
} // namespace norvane
