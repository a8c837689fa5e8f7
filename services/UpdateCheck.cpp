/*
 * Asks the update service whether a newer version exists, and decides when the automatic check may
 * ask. PerformUpdateCheck collects the version document in memory, ParseVersionDocument turns it
 * into a version and setup addresses, and IsNewerVersion picks the outcome; an unusable answer
 * becomes a Failed result with a text for the user. RunAutomaticUpdateCheck reaches the window,
 * the stored state and the check only through its hooks, and the time only through its clock. What
 * it remembers between runs is the TAutoCheckState that the hooks load and save.
 */
#include "services/UpdateCheck.h"

#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "services/Curl.h"
#include "services/Debug.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fmt/format.h>
#include <pugixml.hpp>
#include <thread>

namespace norvane {
namespace {

constexpr uint32_t cStartDelayMs = 10000;
constexpr uint32_t cCheckDelayMs = 10000;
constexpr uint32_t cMainWindowWaitMs = 30000;
constexpr uint32_t cMainWindowPollMs = 1000;

// Returns a view into pText, so the caller's text must outlive it. The cast to unsigned char
// matters: bytes from 0x80 up, such as UTF-8 text, would be negative as signed chars and be cut
// off as blanks.
std::string_view TrimBlanksAndControls(std::string_view pText) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!pText.empty() && blank(pText.front()))
    pText.remove_prefix(1);
  while (!pText.empty() && blank(pText.back()))
    pText.remove_suffix(1);
  return pText;
}

std::string UnableToConnect() {
  return Translate("Unable to connect to the server.");
}

std::string MoreDetails() {
  return Translate("For more details please take a look in your Windows event log (category "
                   "\"Application\").");
}

class TSystemClock final : public IUpdateCheckClock {
public:
  TDateTime Now() override { return TDateUtils::Now(); }
  bool Wait(uint32_t pMs, const ICancellationIndicator* pCancellation) override {
    // The steady clock keeps the wait's length right when the system time is changed meanwhile.
    // Sleeping in slices of at most 50 ms bounds how late a cancellation is noticed; without an
    // indicator the full time is waited.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(pMs);
    while (std::chrono::steady_clock::now() < end) {
      if (pCancellation && pCancellation->IsCancellationRequested())
        return false;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          std::chrono::milliseconds(50), end - std::chrono::steady_clock::now()));
    }
    // Asked once more because cancellation may come during the last slice, or pMs may be 0 and the
    // loop never run.
    return !(pCancellation && pCancellation->IsCancellationRequested());
  }
};

} // namespace

TVersion ParseOnlineVersion(std::string_view pText) {
  std::string text(Trim(pText));
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front())))
    return TVersion::Invalid();
  if (std::count(text.begin(), text.end(), '.') < 2) {
    // The service's form: one digit of minor version right after the point
    // (a text without a point gets it after its first character).
    size_t point = text.find('.');
    // "431" becomes "4.31" here and "4.3.1" below. "43" ends as "4.3", since no digit is left for
    // a release.
    if (point == std::string::npos) {
      point = 1;
      text.insert(point, ".");
    }
    // Only the first digit after the point is the minor version and the rest is the release:
    // "4.310" gives 4.3.10, not 4.31.0.
    if (point + 2 < text.size() && std::isdigit(static_cast<unsigned char>(text[point + 2])))
      text.insert(point + 2, ".");
  }
  return TVersion::Parse(text);
}

bool ParseVersionDocument(std::string_view pBody, TVersionDocument& pDocument,
                          std::string& pError) {
  // Clears what an earlier call left, so a child missing from this document keeps its default:
  // invalid version, no limit, no size.
  pDocument = {};
  const std::string_view body = TrimBlanksAndControls(pBody);
  pugi::xml_document document;
  // No parse_doctype: a DOCTYPE is skipped, its entities are never declared,
  // expanded or fetched (pugixml has no network access at all).
  const unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol;
  pugi::xml_parse_result parsed = document.load_buffer(body.data(), body.size(), options);
  if (!parsed) {
    pError = parsed.description();
    return false;
  }
  pugi::xml_node root = document.document_element();
  if (pugi::xml_node version = root.child("version"))
    pDocument.Version = ParseOnlineVersion(version.text().get());
  // Writes pValue only when the whole trimmed text is a number that fits 64 bits. "12a", an empty
  // text or an overflow leaves the default of -1 in place and does not fail the document.
  const auto number = [](pugi::xml_node pNode, int64_t& pValue) {
    const std::string text(Trim(pNode.text().get()));
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size() && !text.empty())
      pValue = value;
  };
  if (pugi::xml_node minOS = root.child("minOS"))
    number(minOS, pDocument.MinOSBuild);
  // A missing child gives a null node whose text is empty, so no test is needed; IsGiven then
  // reports false.
  pDocument.Setup.SetupUrl = std::string(Trim(root.child("setup").text().get()));
  pDocument.Setup.SignatureUrl = std::string(Trim(root.child("signature").text().get()));
  if (pugi::xml_node size = root.child("size")) {
    number(size, pDocument.Setup.Size);
    // Any negative size counts as not given, so -1 is the one value for "unknown" that later code
    // meets.
    if (pDocument.Setup.Size < 0)
      pDocument.Setup.Size = -1;
  }
  return true;
}

std::string UpdateCheckUrl(std::string_view pServiceBase, int32_t pArticleNumber) {
  std::string_view base = pServiceBase;
  while (base.ends_with('/'))
    base.remove_suffix(1);
  return fmt::format("{}/functions/getCurrentVersion.php?article={}&version=1", base,
                     pArticleNumber);
}

bool IsNewerVersion(const TVersion& pOnline, const TVersion& pRunning) {
  // One build of 0 is enough to leave the builds out: online build 0 against running build 812 is
  // no difference.
  const bool ignoreBuild = pOnline.fBugfix == 0 || pRunning.fBugfix == 0;
  return pOnline.CompareTo(pRunning, ignoreBuild) > 0;
}

TUpdateCheckResult PerformUpdateCheck(const TUpdateCheckRequest& pRequest) {
  // Starts as Failed, so the early returns below need to set only the text.
  TUpdateCheckResult result;
  const std::string errorTitle = Translate("Error while performing \"Check for Update\"");
  if (!pRequest.Url.starts_with("https://")) {
    result.ErrorText = UnableToConnect();
    return result;
  }
  std::string body;
  try {
    detail::TCurlRequest request;
    request.Url = pRequest.Url;
    request.NoCache = true;
    request.CaFile = pRequest.CaFile;
    request.Cancellation = pRequest.Cancellation;
    // Refuses the piece that would take the body past 65536 bytes; exactly 65536 still fits. The
    // body is captured by reference and must outlive the transfer.
    request.Sink = [&body](std::string_view pData) {
      // A version document is a few hundred bytes; a portal page is not one.
      if (body.size() + pData.size() > 64 * 1024)
        return false;
      body.append(pData);
      return true;
    };
    detail::TCurlResult answer = detail::PerformCurl("Check for update", request);
    // Comes before the status test, as a cancelled request would otherwise be shown to the user as
    // a connection error.
    if (answer.Outcome == detail::TCurlOutcome::Cancelled) {
      result.Outcome = TUpdateCheckOutcome::Cancelled;
      return result;
    }
    // Part of a document must not be parsed, so emptying the body sends each such answer to the
    // connection error below.
    if (answer.Status != 200 || answer.Outcome != detail::TCurlOutcome::Completed)
      body.clear();
  } catch (const EOSError& error) {
    TDebug::Log(std::string("EOSError when download URL: ") + error.what());
    body.clear();
  } catch (const std::bad_alloc&) {
    // Must stand before the std::exception handler, which would catch it too and turn lack of
    // memory into a failed check.
    throw;
  } catch (const std::exception& error) {
    TDebug::Log(std::string("Update check failed: ") + error.what());
    body.clear();
  }
  if (TrimBlanksAndControls(body).empty()) {
    result.ErrorText = UnableToConnect();
    return result;
  }
  TVersionDocument document;
  std::string parseError;
  if (!ParseVersionDocument(body, document, parseError)) {
    TDebug::Log(fmt::format("{}:\r\nXML parse error: {}", errorTitle, parseError));
    result.ErrorText = fmt::format("{}.\r\n\r\n{}", errorTitle, MoreDetails());
    return result;
  }
  // Well-formed XML without a usable "version" child ends here, for example a page from some other
  // server; the body goes to the log.
  if (!document.Version.IsValid()) {
    TDebug::Log(fmt::format("{}:\r\n{}\r\n{}", errorTitle, UnableToConnect(), body));
    result.ErrorText = fmt::format("{}\r\n\r\n{}", UnableToConnect(), MoreDetails());
    return result;
  }
  result.OnlineVersion = document.Version;
  result.MinOSBuild = document.MinOSBuild;
  result.Setup = document.Setup;
  // Compatible does not change the outcome: with a minimum of 200 and a running build of 150 the
  // result can be Newer and not Compatible, and the caller has to look at both.
  result.Compatible = document.MinOSBuild < 0 || pRequest.OSBuild >= document.MinOSBuild;
  result.Outcome = IsNewerVersion(document.Version, pRequest.RunningVersion)
                       ? TUpdateCheckOutcome::Newer
                       : TUpdateCheckOutcome::UpToDate;
  return result;
}

// TDateTime counts days, so the interval is simply added: last check 45000.5 and 7 days make
// 45007.5 not yet due and 45007.6 due. The default last check of 0 makes a first run due.
bool IsAutomaticCheckDue(const TAutoCheckState& pState, TDateTime pNow) {
  return pState.AutomaticCheck && !pState.DeactivatedByUser &&
         pNow > pState.LastAutoCheck + pState.IntervalDays;
}

IUpdateCheckClock& SystemUpdateCheckClock() {
  // Created on first use and shared by all callers, which works because the clock holds no data of
  // its own.
  static TSystemClock sClock;
  return sClock;
}

TAutomaticCheckRun RunAutomaticUpdateCheck(IUpdateCheckClock& pClock,
                                           const TAutomaticCheckHooks& pHooks,
                                           const ICancellationIndicator* pCancellation,
                                           TUpdateCheckResult& pResult) {
  if (!pClock.Wait(cStartDelayMs, pCancellation))
    return TAutomaticCheckRun::Cancelled;
  for (uint32_t waited = 0;; waited += cMainWindowPollMs) {
    if (pHooks.MainWindowReady()) {
      TAutoCheckState state = pHooks.LoadState();
      if (!IsAutomaticCheckDue(state, pClock.Now()))
        return TAutomaticCheckRun::NotDue;
      state.LastAutoCheck = pClock.Now();
      // From here on the interval is used up, even if the wait below is cancelled and no check
      // takes place.
      pHooks.SaveState(state);
      if (!pClock.Wait(cCheckDelayMs, pCancellation))
        return TAutomaticCheckRun::Cancelled;
      pResult = pHooks.Check();
      return TAutomaticCheckRun::Checked;
    }
    // The window is asked at 0, 1000 and so on up to 29000 ms, thus 30 times with 29 waits
    // between. Giving up stores nothing, so the next run finds the check still due.
    if (waited + cMainWindowPollMs >= cMainWindowWaitMs)
      return TAutomaticCheckRun::GaveUp;
    if (!pClock.Wait(cMainWindowPollMs, pCancellation))
      return TAutomaticCheckRun::Cancelled;
  }
}

} // namespace norvane
