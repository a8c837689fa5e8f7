// The "Check for updates" command: the check runs on a worker behind a busy
// dialog with a cancel button, and its result is shown from the GUI thread.
// A newer version whose setup the service names is offered for download and
// installation, now or when the program ends (services/UpdateDownloader.h:
// nothing runs that its signature does not vouch for); a portable program,
// or a version without a setup here, is offered through the product page.
#pragma once

#include "services/UpdateCheck.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <functional>
#include <memory>
#include <string>

namespace norvane {

/// The update service's address: the settings' UpdateServiceURL, else the
/// one below the settings' home address, with this build's article number;
/// empty without either (nothing is asked then).
std::string UpdateServiceUrl();

/// Trusted certificates (PEM) for the update service and its downloads in
/// place of the system's (empty: the system's). For tests with a server of
/// their own. Thread-safe.
void SetUpdateServiceCaFile(std::string pCaFile);

/// Queues the download of the setup of pResult on the global worker pool;
/// once it verified, the setup is handed on now, or with pInstallLater kept
/// in the settings to be handed on when the program ends. A failed download
/// shows the "Download Error" dialog, a setup that does not verify says so.
/// GUI thread; returns at once.
void FireAndForgetDownloadAndInstall(const TUpdateCheckResult& pResult, bool pInstallLater);

/// Starts a manual check (GUI thread). A second call while one runs does
/// nothing. pShowAlways: the update dialog also for a version that is not
/// newer.
void StartManualUpdateCheck(bool pShowAlways = false);

/// Cancels every automatic check that runs (through its token; none is
/// waited for): a manual check replaces them. GUI thread.
void CancelAutomaticUpdateChecks();

/// Stores the online version in the settings (dotted text, and the old
/// number for earlier versions).
void RememberOnlineVersion(const TUpdateCheckResult& pResult);

/// Stores the online version, then shows the result of a check (GUI thread): the update dialog, "Your version
/// is up to date" for a manual check, or the error.
void ShowUpdateCheckResult(const TUpdateCheckResult& pResult, bool pManual, bool pShowAlways);

/// The automatic check of one main window: Start runs
/// RunAutomaticUpdateCheck (with its schedule) on a thread of its own; Stop
/// cancels it through the token and waits for it. A thread that overstays
/// the wait is left to end on its own and its result dropped; it is never
/// killed. GUI thread.
class TAutomaticUpdateCheck {
public:
  /// pOnResult: the result of a check that ran, called on the check's
  /// thread (not after Stop).
  TAutomaticUpdateCheck(IUpdateCheckClock& pClock, TAutomaticCheckHooks pHooks,
                        std::function<void(const TUpdateCheckResult&)> pOnResult,
                        std::shared_ptr<TCancellationToken> pToken);
  ~TAutomaticUpdateCheck();
  TAutomaticUpdateCheck(const TAutomaticUpdateCheck&) = delete;
  TAutomaticUpdateCheck& operator=(const TAutomaticUpdateCheck&) = delete;

  void Start();
  /// Cancels and waits up to pBound. True when the thread has ended.
  bool Stop(std::chrono::milliseconds pBound = std::chrono::seconds(3));
  bool IsStarted() const { return fThread.joinable(); }
  /// How the run ended; nullopt while it runs or before Start.
  std::optional<TAutomaticCheckRun> Outcome() const;

private:
  struct TShared;
  IUpdateCheckClock& fClock;
  TAutomaticCheckHooks fHooks;
  std::function<void(const TUpdateCheckResult&)> fOnResult;
  std::shared_ptr<TCancellationToken> fToken;
  std::shared_ptr<TShared> fShared;
  std::thread fThread;
};

/// The clock of the main window's automatic check; nullptr: the real one.
/// For tests.
void SetAutomaticUpdateCheckClock(IUpdateCheckClock* pClock);
/// The article number the automatic check goes by; nullopt: the build's.
/// For tests (a build without one never checks automatically).
void SetAutomaticUpdateCheckArticleNumber(std::optional<int32_t> pNumber);

/// The main window's automatic check, started: nullptr when this build has
/// no article number or pSuppressed (no user interface, "RESTRICTED").
/// pWindowReady is asked on the check's thread. The state is read from the
/// settings now and written back on the GUI thread; a newer version is
/// shown from the GUI thread.
std::unique_ptr<TAutomaticUpdateCheck> StartAutomaticUpdateCheck(std::function<bool()> pWindowReady,
                                                                 bool pSuppressed);

} // namespace norvane
