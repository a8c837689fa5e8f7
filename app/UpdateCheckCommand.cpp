/*
 * Asks the update service for the latest version, on the user's command or on a background
 * schedule, shows the answer in dialogs and can fetch and start the setup. Requests are filled
 * from the settings on the calling thread; the check and the download run on other threads, and
 * dialogs and settings writes go back through TDispatcher. Both kinds of check end in
 * ShowUpdateCheckResult, which stores the version before it decides what to show. From there
 * ShowNewerExists leads to a web page or to FireAndForgetDownloadAndInstall. A manual check first
 * cancels the automatic ones through a shared list of weak tokens.
 */
#include "app/UpdateCheckCommand.h"

#include "concurrency/Dispatcher.h"
#include "foundation/Exceptions.h"
#include "foundation/Product.h"
#include "foundation/SysUtils.h"
#include "platform/Process.h"
#include "services/Debug.h"
#include "services/Localization.h"
#include "services/UpdateDownloader.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/Options.h"
#include "ui/Dialogs.h"

#include <QApplication>
#include <QPointer>
#include <QProgressDialog>
#include <atomic>
#include <fmt/format.h>
#include <mutex>
#include <vector>

namespace norvane {
namespace {

// The buttons of the update dialog, numbered from 100 in the order shown.
constexpr int32_t cGoToWebsite = 100;
constexpr int32_t cDownloadAndInstallNow = 101;
constexpr int32_t cDownloadAndInstallLater = 102;
constexpr int32_t cShowChanges = 103;
// The buttons of the "Download Error" dialog.
constexpr int32_t cDownloadHelp = 100;
// These numbers overlap those of the update dialog (101 is also cDownloadAndInstallNow). That
// works because each dialog's result is compared only with its own set, in the switch right after
// it is shown.
constexpr int32_t cDownloadManually = 101;
constexpr int32_t cDownloadCancel = 102;

// True from the start of a manual check until its result arrives on the GUI thread; it keeps a
// second one from starting meanwhile.
std::atomic<bool> sCheckRunning{false};

std::mutex sCaFileLock;
std::string sCaFile; // Guarded by sCaFileLock.

// Returns a copy made under the lock, so a request keeps its own value when SetUpdateServiceCaFile
// is called later from another thread.
std::string CaFile() {
  std::lock_guard lock(sCaFileLock);
  return sCaFile;
}

// Null when there is no settings instance, so callers test the pointer and fall back to their
// defaults.
std::shared_ptr<TCheckForUpdateOptions> CheckForUpdateOptions() {
  if (auto settings = TGlobalOptions::GetInstance())
    return settings->GetCheckForUpdateOptions();
  return nullptr;
}

/// The request of a manual or automatic check: this program's version
/// against the update service.
TUpdateCheckRequest MakeUpdateCheckRequest(std::shared_ptr<TCancellationToken> pToken) {
  TUpdateCheckRequest request;
  request.Url = UpdateServiceUrl();
  request.RunningVersion = ProductInfo().Version();
  // minOS names a Windows build; a system without one is not held to it.
  const int build = TSystem::GetOSBuildNumber();
  // A known build passes unchanged (22631 stays 22631); 0 or less becomes the largest 64-bit
  // value, which no minimum can exceed.
  request.OSBuild = build > 0 ? build : INT64_MAX;
  request.CaFile = CaFile();
  // The caller keeps its own reference to the same token, so cancelling it there reaches a check
  // that is already running with a copy of this request.
  request.Cancellation = std::move(pToken);
  return request;
}

std::string Caption() {
  return ProductInfo().ProductName(TAdditionalProductInfos{TAdditionalProductInfo::piVersion});
}

/// A message of the check with one plain button: nothing to choose, so no
/// command link.
void ShowNotice(std::string_view pTitle, std::string_view pText, TVellDialogIcon pIcon,
                TVellDialogButton pButton, int pButtonResult) {
  TTaskDialogProperties properties = TTaskDialogProperties::Minimal(pTitle, pText);
  properties.IconType = pIcon;
  properties.CommonButtons = TVellDialogButtons{pButton};
  properties.DefaultButton = pButtonResult;
  properties.DialogCaption = Caption();
  TDialog::ShowTaskDialog(properties);
}

// A failure to open the page ends here as an error dialog. The callers are dialog handlers with no
// handling of their own, so the exception must not travel further.
void OpenPage(const std::string& pUrl) {
  try {
    OpenWithDesktop(pUrl);
  } catch (const std::exception& error) {
    TDialog::ShowError(error, {}, false);
  }
}

/// The "Download Error" dialog of a failed download, with its ways out.
void ShowDownloadError(const std::string& pError) {
  const std::string text = fmt::format(
      "{}\r\n{}\r\n\r\n{}: {}\r\n\r\n{}\r\n{}",
      Translate("Unfortunately your update could not be downloaded."),
      Translate("This problem can be caused by your internet security settings."),
      Translate("Error message"), pError.substr(0, 260), Translate("Please check your settings."),
      Translate("Alternatively, you can download and install the update manually."));
  TTaskDialogProperties properties = TTaskDialogProperties::Minimal(Translate("Download Error"), text);
  properties.DialogCaption = Translate("Download Error");
  properties.IconType = TVellDialogIcon::diError;
  properties.CustomButtons().Add(Translate("&Help"),
                                 Translate("Open your web browser and access our Knowledge Base"),
                                 cDownloadHelp);
  properties.CustomButtons().Add(
      Translate("&Download manually"),
      Translate("Open your web browser and log in to our customer area"), cDownloadManually);
  properties.CustomButtons().Add(Translate("&Cancel"), cDownloadCancel);
  properties.DefaultButton = cDownloadManually;
  // The call returns the number of the custom button pressed. Cancel (102) and any other way of
  // closing the dialog land in the default branch and do nothing.
  switch (TDialog::ShowTaskDialog(properties)) {
  case cDownloadHelp:
    OpenPage(TProductInfo::VellKnowledgeBaseURL() + "/6979");
    break;
  case cDownloadManually:
    OpenPage(ProductInfo().ProductPage());
    break;
  default:
    break;
  }
}

/// A setup that was downloaded but not handed on: why.
void ShowSetupNotStarted(const std::string& pReason) {
  TTaskDialogProperties properties =
      TTaskDialogProperties::Error(Translate("The update was not installed"), pReason);
  properties.DialogCaption = Caption();
  TDialog::ShowTaskDialog(properties);
}

// Shows one dialog in three variants: not compatible, setup can be downloaded, or website only. It
// is also used for a version that is not newer when the caller asked to show the dialog in any
// case.
void ShowNewerExists(const TUpdateCheckResult& pResult) {
  const std::string title = ProductInfo().ProductName();
  // The setup is downloaded where the service names one and the program is
  // installed (a portable copy is updated by hand, from the website).
  const bool download = pResult.Compatible && pResult.Setup.IsGiven() && !TSystem::IsPortable();
  // Incompatibility is tested first, so it wins over both questions. The inner texts are
  // translated at run time and so cannot be checked as format strings by the compiler;
  // fmt::runtime is needed for them, and a translation has to keep its placeholders.
  const std::string text = fmt::format(
      "{}\r\n{}",
      fmt::format(fmt::runtime(Translate("A newer version (V{}) of {} is now available.")),
                  pResult.OnlineVersion.ToString(), title),
      !pResult.Compatible
          ? Translate("Unfortunately, this update does not support your operating system.")
      : download ? Translate("Do you want to download the latest version?")
                 : Translate("Do you want to open the product website to get the latest version?"));
  TTaskDialogProperties properties = TTaskDialogProperties::Minimal(
      pResult.Compatible ? Translate("Update Available") : Translate("Update not Compatible"),
      text);
  properties.DialogCaption = Caption();
  properties.IconType = TVellDialogIcon::diInformation;
  // The pages are offered only where the settings name the product's site.
  const bool site = !ProductInfo().ProductPage().empty();
  // With something to choose, the plain button is Cancel; with nothing, it is Close. Example: a
  // portable copy without a product page has download false and site false, so it gets the text, a
  // Close button and mrClose as default.
  const bool buttons = download || site;
  properties.CommonButtons =
      TVellDialogButtons{buttons ? TVellDialogButton::dbCancel : TVellDialogButton::dbClose};
  properties.DefaultButton = mrClose;
  // The download buttons and the website button exclude each other: an installed copy with a setup
  // gets the first two, otherwise the website is offered if there is one. An incompatible version
  // can therefore still lead to the website.
  if (download) {
    properties.CustomButtons().Add(
        Translate("Download and Install &Now"),
        fmt::format(fmt::runtime(Translate("Download and install the latest version of {} now.")),
                    title),
        cDownloadAndInstallNow);
    // The numbered placeholder {0} puts the one argument, the product name, into both places of
    // the sentence.
    properties.CustomButtons().Add(
        Translate("Download Now and Install &Later"),
        fmt::format(fmt::runtime(Translate("Download the latest version of {0} now and install it "
                                           "as soon as {0} is being closed.")),
                    title),
        cDownloadAndInstallLater);
    properties.DefaultButton = cDownloadAndInstallNow;
  } else if (site) {
    properties.CustomButtons().Add(
        Translate("&Go to website"),
        fmt::format(fmt::runtime(Translate("Open the {} product website.")), title), cGoToWebsite);
    properties.DefaultButton = cGoToWebsite;
  }
  // Added last and independently of the branch above, so the changes can be looked up beside a
  // download as well as beside the website button.
  if (site)
    properties.CustomButtons().Add(
        Translate("Show &Changes"),
        fmt::format(fmt::runtime(Translate("Show recent changes for {}.")), title), cShowChanges);
  switch (TDialog::ShowTaskDialog(properties)) {
  case cGoToWebsite:
    OpenPage(ProductInfo().ProductPage());
    break;
  case cDownloadAndInstallNow:
    FireAndForgetDownloadAndInstall(pResult, false);
    break;
  case cDownloadAndInstallLater:
    FireAndForgetDownloadAndInstall(pResult, true);
    break;
  case cShowChanges:
    OpenPage(ProductInfo().ProductPage() + "/changes.shtml");
    break;
  default:
    break;
  }
}

} // namespace

// An empty result tells StartManualUpdateCheck to show a notice in place of a check. The settings'
// own address takes precedence, and the home address is used only when that is missing or empty.
std::string UpdateServiceUrl() {
  std::string base;
  if (auto options = CheckForUpdateOptions())
    base = options->GetUpdateServiceURL();
  if (base.empty())
    base = TProductInfo::VellHomeURL();
  // Without an address of its own or a home address in the settings this
  // build asks no service at all.
  return base.empty() ? base : UpdateCheckUrl(base, ProductInfo().ArticleNumber());
}

// Affects requests built from now on; a check or download already queued keeps the value it
// copied.
void SetUpdateServiceCaFile(std::string pCaFile) {
  std::lock_guard lock(sCaFileLock);
  sCaFile = std::move(pCaFile);
}

// Everything the worker needs is gathered here, on the calling thread, and captured by value:
// pResult is a reference that may be gone by the time the worker runs, and the settings are not
// read there.
void FireAndForgetDownloadAndInstall(const TUpdateCheckResult& pResult, bool pInstallLater) {
  TUpdateSetupRequest request;
  request.Source = pResult.Setup;
  std::shared_ptr<TCheckForUpdateOptions> options = CheckForUpdateOptions();
  // Without settings the release key built into the program is used, so the request still carries
  // a key to verify the setup with.
  request.PublicKey = options ? options->GetSetupSigningKey()
                              : std::string(TCheckForUpdateOptions::cReleaseSigningKey);
  request.Language = TLocalization::GetCurrentLanguage();
  request.CaFile = CaFile();
  TAsyncProcedure::CreateAndQueue([request, pInstallLater] {
    const TUpdateSetupResult downloaded = DownloadUpdateSetup(request);
    // Only a verified setup goes past this block. A failed download and a refused setup each get
    // their own dialog, queued to the GUI thread; any other outcome ends without a message.
    if (downloaded.Outcome != TUpdateSetupOutcome::Verified) {
      TDispatcher::Queue([downloaded] {
        if (downloaded.Outcome == TUpdateSetupOutcome::DownloadFailed)
          ShowDownloadError(downloaded.Message);
        else if (downloaded.Outcome == TUpdateSetupOutcome::Refused)
          ShowSetupNotStarted(downloaded.Message);
      });
      return;
    }
    if (pInstallLater) {
      // Handed on when the settings go at the end (after a check of its
      // signature once more).
      TDispatcher::Queue([downloaded] {
        // The settings may be gone by the time this runs on the GUI thread, so the instance is
        // looked up here and not captured earlier.
        if (auto settings = TGlobalOptions::GetInstance()) {
          settings->SetInstallerFullPath(downloaded.SetupFile);
          settings->SetInstallerParameters(downloaded.Parameters);
        }
      });
      return;
    }
    // Forgets a setup kept by an earlier "install later" choice before this one is started, so
    // that the old one is not handed on as well when the program ends.
    TDispatcher::Synchronize([] {
      if (auto settings = TGlobalOptions::GetInstance()) {
        settings->SetInstallerFullPath({});
        settings->SetInstallerParameters({});
      }
    });
    std::string error;
    // The signature file and the key are passed along with the setup, and the key is the same one
    // the download was requested with. A false return leaves the reason in error, which is copied
    // into the queued dialog.
    if (!StartUpdateSetup(downloaded.SetupFile, downloaded.SignatureFile, request.PublicKey,
                          downloaded.Parameters, false, error))
      TDispatcher::Queue([error] { ShowSetupNotStarted(error); });
  });
}

// Called for every outcome, failed and cancelled checks included. The validity test keeps such a
// result from overwriting the version stored by an earlier check.
void RememberOnlineVersion(const TUpdateCheckResult& pResult) {
  if (!pResult.OnlineVersion.IsValid())
    return;
  auto settings = std::dynamic_pointer_cast<TVELLDiskSpaceGlobalOptions>(TGlobalOptions::GetInstance());
  if (!settings)
    return;
  if (auto options = settings->GetCheckForUpdateOptions()) {
    options->SetLatestOnlineVersionText(pResult.OnlineVersion.ToString());
    // Earlier versions read only the number.
    options->SetLatestOnlineVersion(pResult.OnlineVersion.ToNumber());
  }
}

// The flags decide how much is said. An automatic check passes false for both and so speaks up
// only for a newer version; a manual one also reports errors and "up to date".
void ShowUpdateCheckResult(const TUpdateCheckResult& pResult, bool pManual, bool pShowAlways) {
  RememberOnlineVersion(pResult);
  switch (pResult.Outcome) {
  case TUpdateCheckOutcome::Cancelled:
    return;
  case TUpdateCheckOutcome::Failed:
    if (pManual)
      ShowNotice(Translate("Error while performing \"Check for Update\""), pResult.ErrorText,
                 TVellDialogIcon::diError, TVellDialogButton::dbClose, mrClose);
    return;
  case TUpdateCheckOutcome::Newer:
    ShowNewerExists(pResult);
    return;
  case TUpdateCheckOutcome::UpToDate:
    // pShowAlways is tested before pManual, so with both set the update dialog replaces the "up to
    // date" notice.
    if (pShowAlways) {
      ShowNewerExists(pResult);
    } else if (pManual) {
      ShowNotice(Translate("Your version is up to date"),
                 fmt::format("{}\r\n{}", Translate("There are no updates available."),
                             fmt::format(fmt::runtime(Translate(
                                             "You are already using the latest version of {}.")),
                                         ProductInfo().ProductName())),
                 TVellDialogIcon::diInformation, TVellDialogButton::dbOk, mrOk);
    }
    return;
  }
}

void StartManualUpdateCheck(bool pShowAlways) {
  if (UpdateServiceUrl().empty()) {
    // No service set (the settings' ProductHomeURL): no server is asked.
    ShowNotice(Translate("No update service is set"),
               Translate("This copy has no update service to ask. Updates come with the package "
                         "it was installed from."),
               TVellDialogIcon::diInformation, TVellDialogButton::dbClose, mrClose);
    return;
  }
  // exchange sets the flag and returns its old value in one step, so two calls cannot both pass.
  // It comes after the test for a service address because that early return would otherwise leave
  // the flag set and block later checks.
  if (sCheckRunning.exchange(true))
    return;
  // Comes after the flag test, so a repeated command that starts nothing does not cancel the
  // automatic check either.
  CancelAutomaticUpdateChecks();
  auto token = std::make_shared<TCancellationToken>();
  // Minimum and maximum of 0 make the bar a busy indicator without a percentage. The dialog
  // deletes itself when closed, and the QPointer then turns null, which the result handler relies
  // on.
  QPointer<QProgressDialog> busy =
      new QProgressDialog(QString::fromStdString(Translate("Checking for updates ...")),
                          QString::fromStdString(Translate("Cancel")), 0, 0,
                          QApplication::activeWindow());
  busy->setWindowTitle(QString::fromStdString(Caption()));
  busy->setAttribute(Qt::WA_DeleteOnClose);
  // QProgressDialog otherwise waits some seconds before it appears; 0 shows it at once.
  busy->setMinimumDuration(0);
  // Cancelling only sets the token. The worker still returns a result and the handler below still
  // runs, which is what clears sCheckRunning and closes the dialog.
  QObject::connect(busy, &QProgressDialog::canceled, [token] { token->Cancel(); });
  busy->show();

  const TUpdateCheckRequest request = MakeUpdateCheckRequest(token);
  // The worker only carries the dialog pointer along; it is tested and used in the queued part, on
  // the GUI thread, where widgets belong.
  TAsyncProcedure::CreateAndQueue([request, busy, pShowAlways] {
    TUpdateCheckResult result = PerformUpdateCheck(request);
    TDispatcher::Queue([result, busy, pShowAlways] {
      // Cleared before the result is shown, so the flag does not stay set for as long as the user
      // leaves the result dialog open.
      sCheckRunning = false;
      if (busy)
        busy->close();
      ShowUpdateCheckResult(result, true, pShowAlways);
    });
  });
}

// --- The automatic check -------------------------------------------------------------------

namespace {
// The tokens of the automatic checks that were started, for a manual check
// to cancel them.
std::mutex sAutomaticTokensLock;
// Weak pointers, so the list does not keep the token of a finished check alive; Start removes the
// expired ones.
std::vector<std::weak_ptr<TCancellationToken>> sAutomaticTokens; // Guarded by the lock.
} // namespace

// Collects strong references under the lock and cancels after releasing it, so whatever Cancel
// sets off does not run with the list locked. The list is emptied at once, since a cancelled token
// needs no second call.
void CancelAutomaticUpdateChecks() {
  std::vector<std::shared_ptr<TCancellationToken>> running;
  {
    std::lock_guard lock(sAutomaticTokensLock);
    for (const auto& weak : sAutomaticTokens)
      if (auto token = weak.lock())
        running.push_back(std::move(token));
    sAutomaticTokens.clear();
  }
  for (const auto& token : running)
    token->Cancel();
}

// State common to the object and its thread, held by both through a shared_ptr: a thread that Stop
// has detached can still lock it and store its outcome after the object is gone.
struct TAutomaticUpdateCheck::TShared {
  std::mutex Lock;
  std::condition_variable Ended;
  std::optional<TAutomaticCheckRun> Outcome; // Guarded by Lock.
  std::atomic<bool> Dropped{false};
};

// A null token is replaced by a new one, so Start and Stop can use fToken without a test. The
// clock is kept by reference and has to outlive the thread, also one that Stop leaves behind.
TAutomaticUpdateCheck::TAutomaticUpdateCheck(
    IUpdateCheckClock& pClock, TAutomaticCheckHooks pHooks,
    std::function<void(const TUpdateCheckResult&)> pOnResult,
    std::shared_ptr<TCancellationToken> pToken)
    : fClock(pClock), fHooks(std::move(pHooks)), fOnResult(std::move(pOnResult)),
      fToken(pToken ? std::move(pToken) : std::make_shared<TCancellationToken>()),
      fShared(std::make_shared<TShared>()) {}

// Can block for up to the default bound of 3 seconds. Without Stop, destroying a std::thread that
// is still joinable would end the program.
TAutomaticUpdateCheck::~TAutomaticUpdateCheck() {
  Stop();
}

void TAutomaticUpdateCheck::Start() {
  // A second call while the thread is held does nothing. Since Stop cancels the token for good, a
  // stopped check cannot be started again; a new object is needed.
  if (fThread.joinable() || fToken->IsCancellationRequested())
    return;
  {
    std::lock_guard lock(sAutomaticTokensLock);
    std::erase_if(sAutomaticTokens, [](const auto& pWeak) { return pWeak.expired(); });
    sAutomaticTokens.push_back(fToken);
  }
  // The thread owns what it uses, so one left behind by Stop stays sound.
  fThread = std::thread([clock = &fClock, hooks = fHooks, onResult = fOnResult, token = fToken,
                         shared = fShared] {
    TUpdateCheckResult result;
    // Starting value for the case that the run throws: the exception is logged, the outcome reads
    // Cancelled and no result is passed on.
    TAutomaticCheckRun run = TAutomaticCheckRun::Cancelled;
    try {
      run = RunAutomaticUpdateCheck(*clock, hooks, token.get(), result);
    } catch (const std::exception& error) {
      TDebug::LogException("Automatic update check", &error);
    }
    // A check that completed may have been stopped in the meantime, so both the flag and the token
    // are looked at before the result goes out.
    if (run == TAutomaticCheckRun::Checked && onResult && !shared->Dropped &&
        !token->IsCancellationRequested())
      onResult(result);
    // The outcome is stored after the callback has returned, so Stop also waits for the callback.
    // One that waited for the GUI thread would hold up a Stop called there until its bound runs
    // out; queueing avoids that.
    std::lock_guard lock(shared->Lock);
    shared->Outcome = run;
    shared->Ended.notify_all();
  });
}

bool TAutomaticUpdateCheck::Stop(std::chrono::milliseconds pBound) {
  // Cancelling comes first, so the wait below is for a thread that has already been told to end.
  fToken->Cancel();
  if (!fThread.joinable())
    return true;
  bool ended = false;
  {
    std::unique_lock lock(fShared->Lock);
    // The predicate covers a thread that ended before the wait began, whose notification would be
    // missed, and wake-ups without cause.
    ended = fShared->Ended.wait_for(lock, pBound, [this] { return fShared->Outcome.has_value(); });
  }
  if (ended) {
    // Once the outcome is set the thread has only to release the lock and return, so this join is
    // short.
    fThread.join();
    return true;
  }
  // Set before the thread is let go, so a run that completes later finds it and drops its result.
  fShared->Dropped = true;
  fThread.detach();
  return false;
}

std::optional<TAutomaticCheckRun> TAutomaticUpdateCheck::Outcome() const {
  std::lock_guard lock(fShared->Lock);
  return fShared->Outcome;
}

namespace {
std::atomic<IUpdateCheckClock*> sAutomaticCheckClock{nullptr};
// 0 is a real override and differs from -1: it makes the automatic check behave like a build
// without an article number.
std::atomic<int32_t> sAutomaticCheckArticleNumber{-1}; // -1: the build's
} // namespace

void SetAutomaticUpdateCheckArticleNumber(std::optional<int32_t> pNumber) {
  sAutomaticCheckArticleNumber = pNumber ? *pNumber : -1;
}

void SetAutomaticUpdateCheckClock(IUpdateCheckClock* pClock) {
  sAutomaticCheckClock = pClock;
}

std::unique_ptr<TAutomaticUpdateCheck> StartAutomaticUpdateCheck(std::function<bool()> pWindowReady,
                                                                 bool pSuppressed) {
  const int32_t overridden = sAutomaticCheckArticleNumber.load();
  // Override -1 takes the build's number, 0 or more replaces it, and the check needs a number
  // above 0. Example: override 0 gives nullptr whatever the build has, while override 5 starts a
  // check even in a build without a number.
  if (pSuppressed || (overridden >= 0 ? overridden : ProductInfo().ArticleNumber()) <= 0)
    return nullptr;
  // Without settings or their update options the state keeps its default values, and the check is
  // started all the same.
  TAutoCheckState state;
  if (auto settings =
          std::dynamic_pointer_cast<TVELLDiskSpaceGlobalOptions>(TGlobalOptions::GetInstance()))
    if (auto options = settings->GetCheckForUpdateOptions()) {
      // The setting says "check automatically" and the state says "deactivated", hence the
      // negation.
      state.DeactivatedByUser = !options->GetCheckForUpdatesAutomatically();
      state.LastAutoCheck = options->GetLastAutomaticCheckForUpdate();
    }
  auto token = std::make_shared<TCancellationToken>();
  TAutomaticCheckHooks hooks;
  hooks.MainWindowReady = std::move(pWindowReady);
  // Read on the GUI thread now; the check's thread touches no settings.
  hooks.LoadState = [state] { return state; };
  // Called during the run, so the write is queued to the GUI thread. Only the time of the last
  // check goes back; the user's choice is not touched.
  hooks.SaveState = [](const TAutoCheckState& pState) {
    TDispatcher::Queue([last = pState.LastAutoCheck] {
      if (auto settings =
              std::dynamic_pointer_cast<TVELLDiskSpaceGlobalOptions>(TGlobalOptions::GetInstance()))
        if (auto options = settings->GetCheckForUpdateOptions())
          options->SetLastAutomaticCheckForUpdate(last);
    });
  };
  // Built with the token that is also given to the check object, so Stop or a manual check cancels
  // the request itself and not just the schedule around it.
  const TUpdateCheckRequest request = MakeUpdateCheckRequest(token);
  hooks.Check = [request] { return PerformUpdateCheck(request); };
  IUpdateCheckClock* clock = sAutomaticCheckClock.load();
  // The result callback runs on the check's thread and only queues a copy of the result, so it
  // returns at once and does not hold up Stop.
  auto check = std::make_unique<TAutomaticUpdateCheck>(
      clock ? *clock : SystemUpdateCheckClock(), std::move(hooks),
      [](const TUpdateCheckResult& pResult) {
        // An automatic check shows only a newer version, never an error.
        TDispatcher::Queue([pResult] { ShowUpdateCheckResult(pResult, false, false); });
      },
      token);
  check->Start();
  return check;
}

} // namespace norvane
