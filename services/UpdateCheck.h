// The check for a newer version: the request to the update service, the
// version document it answers with, the comparison with the running
// version, and the automatic check's schedule (at most once per interval,
// after the main window is up). The setup of a newer version that the
// document names is downloaded and handed on by services/UpdateDownloader.h.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "foundation/DateUtils.h"
#include "foundation/Version.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace norvane {

/// The version document's "version" text as a version. The service writes
/// the major version, a point, the minor version as one digit and the
/// release ("4.31" is 4.3.1); a text with two or more points is read as
/// dotted parts ("4.3.10"), so that a minor version or release of 10 or
/// more can be written. The invalid version for an empty or non-numeric
/// text.
TVersion ParseOnlineVersion(std::string_view pText);

/// The setup of the newer version as the version document names it: its
/// address, the address of its detached Ed25519 signature, and its size.
struct TUpdateSetupSource {
  std::string SetupUrl;
  std::string SignatureUrl;
  /// Bytes; -1 when the document gives none.
  int64_t Size = -1;
  /// Both addresses are given (whether they are https is checked where they
  /// are fetched).
  bool IsGiven() const { return !SetupUrl.empty() && !SignatureUrl.empty(); }
};

/// What the version document says.
struct TVersionDocument {
  TVersion Version = TVersion::Invalid();
  /// The lowest OS build the version runs on; -1: no limit.
  int64_t MinOSBuild = -1;
  /// From the children "setup", "signature" and "size"; empty when the
  /// document names no setup.
  TUpdateSetupSource Setup;
};

/// Parses the body (trimmed) with no DTD, no entity expansion beyond XML's
/// own and no network access. False with the parser's message in pError for
/// a document that is not well-formed.
bool ParseVersionDocument(std::string_view pBody, TVersionDocument& pDocument,
                          std::string& pError);

/// The service address: pServiceBase + "/functions/getCurrentVersion.php?
/// article=<n>&version=1".
std::string UpdateCheckUrl(std::string_view pServiceBase, int32_t pArticleNumber);

enum class TUpdateCheckOutcome { Newer, UpToDate, Failed, Cancelled };

struct TUpdateCheckResult {
  TUpdateCheckOutcome Outcome = TUpdateCheckOutcome::Failed;
  TVersion OnlineVersion = TVersion::Invalid();
  int64_t MinOSBuild = -1;
  /// False when the newer version needs a later OS build than this one.
  bool Compatible = true;
  /// The setup the document names (for Newer and UpToDate).
  TUpdateSetupSource Setup;
  /// For Failed: the text for the user.
  std::string ErrorText;
};

struct TUpdateCheckRequest {
  /// https only: anything else fails before a connection.
  std::string Url;
  TVersion RunningVersion;
  /// The running OS build to compare "minOS" with.
  int64_t OSBuild = 0;
  /// Trusted certificates instead of the system's (a test's own CA).
  std::string CaFile;
  std::shared_ptr<ICancellationIndicator> Cancellation;
};

/// Fetches and reads the version document (blocking; run it on a worker).
/// Only an answer with status 200 counts; every failure ends in Failed with
/// "Unable to connect to the server." or the parse error text. Never raises
/// but std::bad_alloc.
TUpdateCheckResult PerformUpdateCheck(const TUpdateCheckRequest& pRequest);

/// The online version compared with the running one: major, minor and
/// release, then the build when both builds are not 0, then the text.
bool IsNewerVersion(const TVersion& pOnline, const TVersion& pRunning);

/// The persisted state of the automatic check.
struct TAutoCheckState {
  bool AutomaticCheck = true;
  bool DeactivatedByUser = false;
  TDateTime LastAutoCheck = 0;
  int IntervalDays = 7;
};

/// Whether pNow is later than the last check plus the interval.
bool IsAutomaticCheckDue(const TAutoCheckState& pState, TDateTime pNow);

/// The time source of the schedule, so tests run it under a fake clock.
class IUpdateCheckClock {
public:
  virtual ~IUpdateCheckClock() = default;
  virtual TDateTime Now() = 0;
  /// Waits pMs; false when pCancellation reports cancellation first.
  virtual bool Wait(uint32_t pMs, const ICancellationIndicator* pCancellation) = 0;
};

/// The real clock (TDateTime's Now, waits that end early on cancellation).
IUpdateCheckClock& SystemUpdateCheckClock();

struct TAutomaticCheckHooks {
  /// The main window is shown and enabled (asked once a second).
  std::function<bool()> MainWindowReady;
  std::function<TAutoCheckState()> LoadState;
  std::function<void(const TAutoCheckState&)> SaveState;
  /// The check itself.
  std::function<TUpdateCheckResult()> Check;
};

enum class TAutomaticCheckRun { NotDue, GaveUp, Cancelled, Checked };

/// The automatic check on a worker: 10 s; then for up to 30 s, once a
/// second, until the main window is ready: load the state, stop when the
/// check is off or not due, else store the time of this check (before the
/// check, so a failing one waits for the next interval too), 10 s, check.
/// pResult receives the check's result for Checked.
TAutomaticCheckRun RunAutomaticUpdateCheck(IUpdateCheckClock& pClock,
                                           const TAutomaticCheckHooks& pHooks,
                                           const ICancellationIndicator* pCancellation,
                                           TUpdateCheckResult& pResult);

} // namespace norvane
