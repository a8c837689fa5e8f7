/*
 * Keeps the status bar in step with the index search and the scanned roots. Search events enter
 * through SearchStarted and SearchFinished, which do their work by way of InMainThread and switch
 * the progress bar, the running flag and a one-shot timer together. While the flag is set, each
 * tick refreshes the panels and arms the next tick. RefreshStatusText rebuilds the text from the
 * current state, with the stored hint and location notice as fallbacks. Initialize has to run
 * before the timer and the language subscription exist, and Dispose takes both down before the
 * base is disposed.
 */
#include "app/StatusbarPresenter.h"

#include "app/StatusBar.h"
#include "concurrency/GenericsEnumerator.h"
#include "model/roots/RootRegistry.h"
#include "search/MftSearch.h"
#include "services/Localization.h"
#include "settings/OptionsFilters.h"
#include "ui/ProgressBar.h"

namespace norvane {

namespace {

constexpr int kProgressRefreshMs = 500;

/// Uninitialised, scanning or updating, and not disposed: the roots that
/// the count of active scans counts.
bool IsBeingRead(IHierarchicalRoot& pRoot) {
  const TRootStates state = pRoot.GetRootState();
  // The state is a set, so a disposed root can still carry a scanning flag; this test has to come
  // first.
  if (state.Contains(TRootState::rsDisposed))
    return false;
  return state.Contains(TRootState::rsUninitialized) || state.Contains(TRootState::rsScanning) ||
         state.Contains(TRootState::rsUpdating);
}

// Copies the shared pointers, so the roots stay alive while the caller walks the list. A null
// registry or enumerator gives an empty list; null entries are passed on, and the caller has to
// skip them.
std::vector<std::shared_ptr<IHierarchicalRoot>> RootsOf(const std::shared_ptr<IScanRoots>& pRoots) {
  std::vector<std::shared_ptr<IHierarchicalRoot>> roots;
  if (!pRoots)
    return roots;
  std::shared_ptr<IEnumerator<std::shared_ptr<IHierarchicalRoot>>> enumerator =
      pRoots->GetEnumerator();
  while (enumerator && enumerator->MoveNext())
    roots.push_back(enumerator->GetCurrent());
  return roots;
}

} // namespace

TStatusbarPresenter::TStatusbarPresenter(TVellStatusBar& pStatusBar,
                                         std::shared_ptr<TManager> pPresenterManager,
                                         std::shared_ptr<TResultList> pScanErrors,
                                         std::shared_ptr<ISearch> pIndexSearch,
                                         std::shared_ptr<IScanRoots> pRoots,
                                         std::shared_ptr<TNRVFilterOptions> pFilterOptions,
                                         std::shared_ptr<ISearchContainer> pSearches)
    : TVellBaseSearchStatusPresenter(pStatusBar, std::move(pPresenterManager),
                                     std::move(pScanErrors), std::move(pSearches)),
      fIndexSearch(std::move(pIndexSearch)), fRoots(std::move(pRoots)),
      fFilterOptions(std::move(pFilterOptions)) {}

TStatusbarPresenter::~TStatusbarPresenter() {
  // The qualified call names this class's version, since virtual dispatch no longer reaches a
  // derived class here. After an earlier Dispose it returns at once.
  TStatusbarPresenter::Dispose();
}

void TStatusbarPresenter::Initialize() {
  TVellBaseSearchStatusPresenter::Initialize();
  // The callbacks hold a weak pointer: a strong one in the timer, which this object owns, would be
  // a cycle that keeps both alive. The object must already be held by a shared_ptr here, or the
  // lock fails and the callbacks do nothing.
  std::weak_ptr<TInterfacedObject> weak = weak_from_this();
  fUpdateStatusBarTimer = UiClock().CreateTimer([weak] {
    std::shared_ptr<TInterfacedObject> self = weak.lock();
    if (auto* presenter = dynamic_cast<TStatusbarPresenter*>(self.get()))
      presenter->ProgressTimerFired();
  });
  fLanguageCookie = TLocalization::SubscribeChange([weak](std::string_view) {
    std::shared_ptr<TInterfacedObject> self = weak.lock();
    if (auto* presenter = dynamic_cast<TStatusbarPresenter*>(self.get()))
      presenter->InMainThread([presenter] { presenter->RefreshAll(); });
  });
}

void TStatusbarPresenter::Dispose() {
  if (IsDisposed())
    return;
  if (fLanguageCookie != 0)
    TLocalization::UnsubscribeChange(fLanguageCookie);
  // Zero means no subscription.
  fLanguageCookie = 0;
  fUpdateStatusBarTimer.reset();
  fProgressRunning = false;
  TVellBaseSearchStatusPresenter::Dispose();
}

void TStatusbarPresenter::SearchStarted(TObject* pSearch, TSearchState pState) {
  (void)pSearch;
  InMainThread([this, pState] {
    // Read when the closure runs, so a search that has moved on since the event counts with its
    // present state; pState decides only when there is no index search.
    const TSearchState state = fIndexSearch ? fIndexSearch->GetSearchState() : pState;
    if (state == TSearchState::ssInitializing || state == TSearchState::ssSearching)
      StartProgress();
    // What a command told belongs to the results before this search.
    fHint.clear();
    Update(nullptr, TUpdateLevel::ualQuick);
    SetStatusText("");
  });
}

void TStatusbarPresenter::SearchFinished() {
  // The window may be going: touch no panel then.
  if (IsApplicationTerminated())
    return;
  InMainThread([this] {
    StopProgress();
    Update(nullptr, TUpdateLevel::ualQuick);
    SetStatusText("");
  });
}

void TStatusbarPresenter::StartProgress() {
  if (TVellProgressBar* bar = ProgressBarControl())
    bar->Show();
  fProgressRunning = true;
  if (fUpdateStatusBarTimer)
    fUpdateStatusBarTimer->Start(kProgressRefreshMs);
}

void TStatusbarPresenter::StopProgress() {
  if (TVellProgressBar* bar = ProgressBarControl())
    bar->Close();
  // A tick that still arrives after this returns early and does not arm the timer again.
  fProgressRunning = false;
  if (fUpdateStatusBarTimer)
    fUpdateStatusBarTimer->Stop();
}

void TStatusbarPresenter::ProgressTimerFired() {
  if (!fProgressRunning || IsDisposed())
    return;
  // The counts follow the rows while they arrive (the list says nothing
  // per row during a run), twice a second, with the progress.
  UpdateAllPanels(nullptr, TUpdateLevel::ualQuick);
  // The timer fires once per Start, so the refresh goes on only because it is armed again here,
  // after the panels are updated.
  fUpdateStatusBarTimer->Start(kProgressRefreshMs);
}

void TStatusbarPresenter::RefreshStatusText() {
  std::string text;
  if (fIndexSearch && fIndexSearch->GetSearchState() == TSearchState::ssSearching) {
    text = TLocalization::TranslateText("Searching...");
  } else {
    std::shared_ptr<IScanRoots> roots =
        fRoots ? fRoots : (fIndexSearch ? fIndexSearch->GetSearchRoots() : nullptr);
    if (TDSMCustomRoots::ActiveScans(roots) >= 1) {
      text = TLocalization::TranslateText("Scanning");
      // Each root adds a blank, its path and a comma, and the last comma is then dropped: roots C:
      // and D: give "Scanning C:, D:".
      for (const std::shared_ptr<IHierarchicalRoot>& root : RootsOf(roots))
        if (root && IsBeingRead(*root))
          text += " " + root->GetPath() + ",";
      if (text.ends_with(','))
        text.pop_back();
    }
    // A run whose regular expression gave up on names is not complete: say
    // so until the next run starts.
    if (auto search = std::dynamic_pointer_cast<IMftSearch>(fIndexSearch))
      if (const int64_t unchecked = search->GetUncheckedNamesCount(); unchecked > 0) {
        if (!text.empty())
          text += "; ";
        text += UncheckedNamesText(unchecked);
      }
  }
  // The hint hides the location notice, and both stay stored while a search or scan is named, so
  // they reappear once a later refresh finds nothing else to say.
  if (text.empty())
    text = fHint;
  if (text.empty())
    text = fLocationNotice;
  SetStatusText(std::move(text));
  TVellBaseSearchStatusPresenter::RefreshStatusText();
}

void TStatusbarPresenter::SetLocationNotice(std::string pText) {
  fLocationNotice = std::move(pText);
  RefreshStatusText();
}

void TStatusbarPresenter::SetHint(std::string pText) {
  fHint = std::move(pText);
  RefreshStatusText();
}

TFilesFolders TStatusbarPresenter::GetSummaryContext() {
  const bool files = !fFilterOptions || fFilterOptions->GetIncludeFiles();
  const bool folders = !fFilterOptions || fFilterOptions->GetIncludeFolders();
  if (files && folders)
    return TFilesFolders::ffFilesAndFolders;
  // With both switches off this test wins, so the result is ffFoldersOnly, which agrees with
  // IncludeSizeInSummary leaving sizes out.
  if (!files)
    return TFilesFolders::ffFoldersOnly;
  return TFilesFolders::ffFilesOnly;
}

bool TStatusbarPresenter::IncludeSizeInSummary() {
  return !fFilterOptions || fFilterOptions->GetIncludeFiles();
}

} // namespace norvane
