/*
 * Fills the panels of a status bar for searches: counts and sizes of found, checked or selected
 * items, a free status text, the progress of the running search and the number of scan errors. A
 * small base presenter turns the search container's state events into start and finish hooks; the
 * status presenter on top watches the mark states of the list presenters and the scan error list.
 * Those notifications go through an update aggregator, whose callback runs RefreshAll and so
 * rewrites the panels from the current state instead of applying single changes. Callbacks hold
 * the presenter weakly, and RefreshAll and UpdateAllPanels requeue themselves when called off the
 * main thread. Initialize has to run first, since it creates the observers, the panels, the
 * progress bar and the aggregator; Dispose takes the subscriptions back.
 */
#include "presenters/StatusPresenter.h"

#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "model/search/Search.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "presenters/SearchListPresenter.h"
#include "presenters/views/ItemDialogs.h"
#include "services/Localization.h"
#include "settings/GlobalOptionsCommon.h"
#include "ui/ProgressBar.h"

#include <QWidget>

namespace norvane {

namespace {

// Falls back to an automatic unit when the global options have no instance, so a summary can be
// formatted without them.
TSizeFormat CurrentSizeFormat() {
  if (TVELLCommonGlobalOptions* options = TVELLCommonGlobalOptions::Instance())
    return options->GetSizeFormat();
  return TSizeFormat::Create(TSizeUnit::suAuto, 1, TIncludeUnit::iuSizeValues);
}

// A cross cast: null when the presenter does not implement the search list interface, which lets
// the same function serve as the filter for FindPresenters and as the conversion afterwards.
IVellBaseSearchListPresenter* AsSearchList(IPresenter<IHierarchicalObject>& pPresenter) {
  return dynamic_cast<IVellBaseSearchListPresenter*>(&pPresenter);
}

// Indexed by the panel constants, and the loop in Initialize adds one panel per entry, so the
// order and length here must match those constants.
constexpr int kDefaultWidths[] = {250, 250, 100, 500, 200};

// Attributes of 0 have no directory bit, so such an entry is neither a folder nor, by the test in
// IsFileError, a file; ScanErrorsText then counts it as a whole location.
bool IsFolderError(IHierarchicalObject& pItem) {
  return (pItem.GetAttributes() & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

/// An entry for one file: what a content condition could not read.
bool IsFileError(IHierarchicalObject& pItem) {
  const TAttributes attributes = pItem.GetAttributes();
  return attributes != 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

} // namespace

// Sorts the entries into folders, files and others and picks the most specific sentence that holds
// for all of them. With 3 folders and 2 files it gives "5 folders and files could not be read";
// one further entry without attributes turns that into "6 paths could not be searched".
std::string TVellBaseSearchStatusPresenter::ScanErrorsText(
    const std::vector<std::shared_ptr<IHierarchicalObject>>& pErrors) {
  int folders = 0, files = 0, others = 0;
  for (const std::shared_ptr<IHierarchicalObject>& item : pErrors) {
    // A null entry fails both tests and lands in others, so the total still equals the length of
    // the list.
    if (item && IsFolderError(*item))
      ++folders;
    else if (item && IsFileError(*item))
      ++files;
    else
      ++others;
  }
  // The singular is taken for exactly 1; 0 and 2 both use the plural. The template is translated
  // before the number goes in, because the lookup needs the constant text.
  const auto count = [](int pCount, std::string_view pOne, std::string_view pMany) {
    return FormatPlaceholders1(TLocalization::TranslateText(pCount == 1 ? pOne : pMany),
                               FormatWithThousands(pCount));
  };
  if (others == 0 && files == 0)
    return count(folders, TranslateNoop("{0} folder could not be read"),
                 TranslateNoop("{0} folders could not be read"));
  if (others == 0 && folders == 0)
    return count(files, TranslateNoop("{0} file could not be read"),
                 TranslateNoop("{0} files could not be read"));
  // Both counts are at least 1 here, the cases with a zero having returned above, so the sum is 2
  // or more and no singular form is needed.
  if (others == 0)
    return FormatPlaceholders1(
        TLocalization::TranslateText("{0} folders and files could not be read"),
        FormatWithThousands(folders + files));
  // Whole locations (a root that failed, a remote search that was refused)
  // among them: the list says which.
  return count(folders + files + others, TranslateNoop("{0} path could not be searched"),
               TranslateNoop("{0} paths could not be searched"));
}

// --- TVellBaseSearchPresenter -----------------------------------------------------------------

TVellBaseSearchPresenter::TVellBaseSearchPresenter(std::shared_ptr<TManager> pPresenterManager,
                                                   std::shared_ptr<ISearchContainer> pSearches)
    : fPresenterManager(std::move(pPresenterManager)),
      fSearches(pSearches ? std::move(pSearches) : TSearchContainer::Instance()) {}

// The qualified call names this class's own version, the one a virtual call would reach during
// destruction anyway. After an explicit Dispose it does nothing.
TVellBaseSearchPresenter::~TVellBaseSearchPresenter() {
  TVellBaseSearchPresenter::Dispose();
}

void TVellBaseSearchPresenter::Initialize() {
  // A token of 0 means not subscribed, so a second call does not add a second handler.
  if (!fSearches || fStateToken != 0)
    return;
  // Needs an object already owned by a shared_ptr: in a constructor the weak pointer would be
  // empty and the handler below would never find its presenter. Being weak, it also keeps the
  // container's event from prolonging the presenter's life.
  std::weak_ptr<TInterfacedObject> weak = weak_from_this();
  fStateToken = fSearches->GetOnStateChanged().Add([weak](TObject* pSender, TSearchState pState) {
    std::shared_ptr<TInterfacedObject> self = weak.lock();
    auto* presenter = dynamic_cast<TVellBaseSearchPresenter*>(self.get());
    if (!presenter || presenter->IsDisposed())
      return;
    if (pState == TSearchState::ssSearching)
      presenter->SearchStarted(pSender, pState);
    else if (pState == TSearchState::ssDiscarded || pState == TSearchState::ssFinished)
      presenter->SearchFinished();
  });
}

void TVellBaseSearchPresenter::Dispose() {
  // The exchange lets a single caller through, even when two threads dispose at once. The flag is
  // set before the handler is removed, so a state change arriving in between is turned away by the
  // handler's IsDisposed check.
  if (fDisposed.exchange(true))
    return;
  if (fSearches && fStateToken != 0)
    fSearches->GetOnStateChanged().Remove(fStateToken);
  fStateToken = 0;
}

// Does nothing here; it is the hook that the state handler from Initialize calls when a search
// begins.
void TVellBaseSearchPresenter::SearchStarted(TObject* pSearch, TSearchState pState) {
  (void)pSearch;
  (void)pState;
}

void TVellBaseSearchPresenter::SearchFinished() {}

// --- TVellBaseSearchStatusPresenter -----------------------------------------------------------

TVellBaseSearchStatusPresenter::TVellBaseSearchStatusPresenter(
    IVellStatusBar& pStatusBar, std::shared_ptr<TManager> pPresenterManager,
    std::shared_ptr<TResultList> pScanErrors, std::shared_ptr<ISearchContainer> pSearches)
    : TVellBaseSearchPresenter(std::move(pPresenterManager), std::move(pSearches)),
      fStatusBar(pStatusBar), fScanErrors(std::move(pScanErrors)) {}

TVellBaseSearchStatusPresenter::~TVellBaseSearchStatusPresenter() {
  TVellBaseSearchStatusPresenter::Dispose();
}

void TVellBaseSearchStatusPresenter::Initialize() {
  TVellBaseSearchPresenter::Initialize();
  std::weak_ptr<TInterfacedObject> weak = weak_from_this();
  // Shared by both observers. It tests the aggregator because the observers are subscribed before
  // that is created, and Dispose resets it again.
  auto requestRefresh = [weak] {
    std::shared_ptr<TInterfacedObject> self = weak.lock();
    auto* presenter = dynamic_cast<TVellBaseSearchStatusPresenter*>(self.get());
    if (presenter && !presenter->IsDisposed() && presenter->fUpdateAggregator)
      presenter->fUpdateAggregator->Execute();
  };
  // The observers are objects of their own that hold the presenter weakly:
  // an observable keeps its observers alive, and must not keep the
  // presenter.
  fMarkStateObserver = std::make_shared<TFunctionObserver<TMarkState>>(
      [requestRefresh](const TMarkState&, TElementOperation, uint64_t) { requestRefresh(); });
  fScanErrorObserver = std::make_shared<TFunctionObserver<std::shared_ptr<IHierarchicalObject>>>(
      [requestRefresh](const std::shared_ptr<IHierarchicalObject>&, TElementOperation, uint64_t) {
        requestRefresh();
      });

  if (fPresenterManager) {
    auto offersMarkStates = [](IPresenter<IHierarchicalObject>& pPresenter) {
      return dynamic_cast<IMarkStateObservable*>(&pPresenter) != nullptr;
    };
    for (const auto& presenter : fPresenterManager->FindPresenters(offersMarkStates, false, {})) {
      auto* observable = dynamic_cast<IMarkStateObservable*>(presenter.get());
      std::shared_ptr<IObservable<TMarkState>> observers = observable->GetMarkStateObservable();
      // A presenter may offer the interface and still have no observable; it is skipped.
      if (!observers)
        continue;
      observers->Subscribe(fMarkStateObserver);
      // Kept as a weak pointer for Dispose to unsubscribe from, so that a list presenter which
      // ends earlier is not held by the status bar.
      fObservedMarkStates.push_back(observers);
    }
  }

  QWidget* bar = fStatusBar.StatusBarWidget();
  fProgressBar = new TVellProgressBar(bar);
  fProgressBar->SetShowInTaskbar(true);
  fProgressBar->setVisible(false);
  // The bar is the presenter's own: its panels are the indexes above.
  for (int width : kDefaultWidths)
    fStatusBar.AddPanel(width);
  fStatusBar.SetPanelAutoSize(kStatusTextPanel, true);
  fStatusBar.SetPanelControl(kProgressPanel, fProgressBar.data());

  // Created only after the panels exist, so a refresh started by a notification cannot meet a
  // half-built bar; requests made before this point are dropped by requestRefresh.
  fUpdateAggregator = std::make_shared<TUpdateAggregator>(
      [weak] {
        std::shared_ptr<TInterfacedObject> self = weak.lock();
        if (auto* presenter = dynamic_cast<TVellBaseSearchStatusPresenter*>(self.get()))
          presenter->RefreshAll();
      },
      false, 500, true);

  // The constructor stored the list without subscribing, as the observer did not exist yet. Taking
  // it out first makes SetScanErrors see a changed value; otherwise its equality check would
  // return without subscribing or refreshing. With no list both sides are null and that early
  // return is taken.
  std::shared_ptr<TResultList> errors = std::exchange(fScanErrors, nullptr);
  SetScanErrors(std::move(errors));
}

void TVellBaseSearchStatusPresenter::Dispose() {
  // Only tests the flag; the base Dispose at the end sets it. Calling the base first would change
  // what IsDisposed reports while the subscriptions are still being removed.
  if (IsDisposed())
    return;
  // The bar may be gone already (the window ends first): no panel is
  // touched here.
  ReplaceScanErrors(nullptr);
  for (const auto& weak : fObservedMarkStates)
    if (std::shared_ptr<IObservable<TMarkState>> observers = weak.lock())
      observers->Unsubscribe(fMarkStateObserver);
  fObservedMarkStates.clear();
  if (fUpdateAggregator) {
    fUpdateAggregator->Dispose();
    fUpdateAggregator.reset();
  }
  TVellBaseSearchPresenter::Dispose();
}

// Runs the procedure at once on the main thread and queues it otherwise, so a caller on another
// thread must not expect the result on return.
void TVellBaseSearchStatusPresenter::InMainThread(std::function<void()> pProcedure) {
  if (TDispatcher::IsMainThread()) {
    pProcedure();
    return;
  }
  std::weak_ptr<TInterfacedObject> weak = weak_from_this();
  TDispatcher::Queue([weak, procedure = std::move(pProcedure)] {
    // The locked pointer is held while the procedure runs, which is why callers may capture a
    // plain this. If the presenter has ended or been disposed by then, the procedure is dropped.
    std::shared_ptr<TInterfacedObject> self = weak.lock();
    auto* presenter = dynamic_cast<TVellBaseSearchStatusPresenter*>(self.get());
    if (presenter && !presenter->IsDisposed())
      procedure();
  });
}

void TVellBaseSearchStatusPresenter::Update(const std::shared_ptr<IHierarchicalObject>& pToDisplay,
                                            TUpdateLevel pUpdateLevel) {
  // A repaint changes no data, so no panel text is rebuilt.
  if (pUpdateLevel == TUpdateLevel::ualRepaint)
    return;
  UpdateAllPanels(pToDisplay, pUpdateLevel);
  // The error panel needs a copy of the whole error list, so it is rebuilt just for a full update
  // or a configuration change; the other levels refresh the counts, text and progress alone.
  if (pUpdateLevel == TUpdateLevel::ualFull || pUpdateLevel == TUpdateLevel::ualConfigChanged)
    RefreshScanErrors();
}

IVellProgressControl& TVellBaseSearchStatusPresenter::Progressbar() {
  if (!fProgressBar)
    throw EInvalidOperation("TVellBaseSearchStatusPresenter: the progress bar exists after "
                            "Initialize and until the status bar is destroyed.");
  return *fProgressBar;
}

// The variant that may return null, before Initialize or once the status bar is destroyed, where
// Progressbar() throws.
TVellProgressBar* TVellBaseSearchStatusPresenter::ProgressBarControl() const {
  return fProgressBar.data();
}

// Only stores the text. It appears with the next RefreshStatusText, which UpdateAllPanels calls.
void TVellBaseSearchStatusPresenter::SetStatusText(std::string pValue) {
  fStatusText = std::move(pValue);
}

void TVellBaseSearchStatusPresenter::SetScanErrors(std::shared_ptr<TResultList> pValue) {
  if (pValue == fScanErrors)
    return;
  ReplaceScanErrors(std::move(pValue));
  RefreshAll();
}

// Moves the subscription from the old list to the new one without refreshing, which is why Dispose
// uses it with null instead of SetScanErrors. The old list must be unsubscribed before the member
// is overwritten. A list that is not observable is still kept and shown, but its changes are not
// announced here.
void TVellBaseSearchStatusPresenter::ReplaceScanErrors(std::shared_ptr<TResultList> pValue) {
  if (auto observable =
          std::dynamic_pointer_cast<IObservable<std::shared_ptr<IHierarchicalObject>>>(fScanErrors))
    observable->Unsubscribe(fScanErrorObserver);
  fScanErrors = std::move(pValue);
  if (auto observable =
          std::dynamic_pointer_cast<IObservable<std::shared_ptr<IHierarchicalObject>>>(fScanErrors);
      observable && fScanErrorObserver)
    observable->Subscribe(fScanErrorObserver);
}

void TVellBaseSearchStatusPresenter::RefreshAll() {
  if (!TDispatcher::IsMainThread()) {
    InMainThread([this] { RefreshAll(); });
    return;
  }
  RefreshScanErrors();
  UpdateAllPanels(nullptr, TUpdateLevel::ualQuick);
}

void TVellBaseSearchStatusPresenter::RefreshScanErrors() {
  // While the application is ending the panels are left as they are.
  if (IsApplicationTerminated())
    return;
  ShowScanErrors(fScanErrors ? fScanErrors->ToArray()
                             : std::vector<std::shared_ptr<IHierarchicalObject>>());
}

void TVellBaseSearchStatusPresenter::ShowScanErrors(
    const std::vector<std::shared_ptr<IHierarchicalObject>>& pErrors) {
  if (pErrors.empty()) {
    ShowScanErrorCount(0);
    return;
  }
  // Sets the click handler, the image and a plain count first; the text is then replaced by the
  // sentence from ScanErrorsText. For 75 unreadable folders the panel goes from "75 Errors" to "75
  // folders could not be read".
  ShowScanErrorCount(static_cast<int>(pErrors.size()));
  if (fStatusBar.PanelCount() > kErrorsPanel) {
    // What went wrong in words ("75 folders could not be read"), wide
    // enough for the words.
    fStatusBar.ChangePanelText(kErrorsPanel, ScanErrorsText(pErrors));
    fStatusBar.SetPanelWidthAt96(kErrorsPanel, kDefaultWidths[kErrorsPanel]);
  }
}

void TVellBaseSearchStatusPresenter::ShowScanErrorCount(int pCount) {
  // The constants are zero-based indexes, so a count equal to the index means the panel has not
  // been added.
  if (fStatusBar.PanelCount() <= kErrorsPanel)
    return;
  // Without errors the text, the handler and the image are all cleared and the width becomes 0, so
  // a hidden panel keeps no click action from an earlier scan.
  if (pCount < 1) {
    fStatusBar.ChangePanelText(kErrorsPanel, "");
    fStatusBar.SetPanelClickHandler(kErrorsPanel, {}, -1, true);
    fStatusBar.SetPanelWidthAt96(kErrorsPanel, 0);
    return;
  }
  std::weak_ptr<TInterfacedObject> weak = weak_from_this();
  fStatusBar.SetPanelClickHandler(
      kErrorsPanel,
      [weak] {
        std::shared_ptr<TInterfacedObject> self = weak.lock();
        if (auto* presenter = dynamic_cast<TVellBaseSearchStatusPresenter*>(self.get()))
          presenter->ShowScanErrorList();
      },
      kErrorsImageIndex, true);
  fStatusBar.ChangePanelText(kErrorsPanel, FormatWithThousands(pCount) + " " +
                                               TLocalization::TranslateText("Errors"));
  fStatusBar.SetPanelWidthAt96(kErrorsPanel, kDefaultWidths[kErrorsPanel]);
}

// Reads the list at the time of the click, so errors added since the panel was last written are
// included.
void TVellBaseSearchStatusPresenter::ShowScanErrorList() {
  std::vector<std::shared_ptr<IHierarchicalObject>> items;
  if (fScanErrors)
    items = fScanErrors->ToArray();
  const std::string caption =
      TLocalization::TranslateText("Errors detected within the last scan.") + " " +
      TLocalization::TranslateText("Right click to open folder or copy the list.");
  // A handler set in OnShowScanErrors replaces the built-in dialog entirely.
  if (OnShowScanErrors)
    OnShowScanErrors(caption, items);
  else
    TDSMDialog::ShowErrors(items, caption);
}

// Both arguments are ignored: the panels are rebuilt from the list presenters and the stored
// status text, so the requeued call can pass null and any level.
void TVellBaseSearchStatusPresenter::UpdateAllPanels(
    const std::shared_ptr<IHierarchicalObject>& pToDisplay, TUpdateLevel pUpdateLevel) {
  (void)pToDisplay;
  (void)pUpdateLevel;
  if (!TDispatcher::IsMainThread()) {
    InMainThread([this] { UpdateAllPanels(nullptr, TUpdateLevel::ualQuick); });
    return;
  }
  // Covers calls that come before Initialize has added the panels as well as those after Dispose.
  if (IsDisposed() || fStatusBar.PanelCount() <= kMarkedPanel)
    return;
  if (fPresenterManager) {
    auto lists = fPresenterManager->FindPresenters(
        [](IPresenter<IHierarchicalObject>& pPresenter) { return AsSearchList(pPresenter); }, true,
        {});
    // With several lists the last one wins, as the bar has one set of
    // count panels.
    for (const auto& presenter : lists) {
      // The cast cannot give null, since the filter above accepted only presenters for which it
      // succeeds.
      std::shared_ptr<ISearchResultSummary> summary = AsSearchList(*presenter)->GetResultSummary();
      WriteSummaryPanel(kFoundPanel, TMarkState::ms_All, summary, false);
      // Checked items take precedence over selected ones, and a single selected row is not worth a
      // count. With 3 checked and 10 selected the panel shows the 3; with none checked and 1
      // selected it is hidden.
      if (summary && summary->NumberOfItems(TMarkState::ms_Checked) > 0)
        WriteSummaryPanel(kMarkedPanel, TMarkState::ms_Checked, summary, true);
      else if (summary && summary->NumberOfItems(TMarkState::ms_Selected) > 1)
        WriteSummaryPanel(kMarkedPanel, TMarkState::ms_Selected, summary, true);
      else
        WriteSummaryPanel(kMarkedPanel, TMarkState::ms_UnSpecified, nullptr, true);
    }
  }
  RefreshStatusText();
  RefreshProgress();
}

void TVellBaseSearchStatusPresenter::WriteSummaryPanel(
    int pPanel, TMarkState pMarkState, const std::shared_ptr<ISearchResultSummary>& pSummary,
    bool pHideWhenEmpty) {
  if (pSummary && pMarkState != TMarkState::ms_UnSpecified) {
    const TSummaryFormatOptions options = TSummaryFormatOptions::Create(
        pMarkState, GetSummaryContext(), IncludeSizeInSummary(), CurrentSizeFormat(), "");
    fStatusBar.ChangePanelText(pPanel, pSummary->FormatSummary(options));
    // At its width, or wider where the text needs it (a count in a longer
    // language is not cut short); the found count too, which stays shown.
    fStatusBar.SetPanelWidthAt96(pPanel, kDefaultWidths[pPanel]);
    return;
  }
  // Reached without a summary or with ms_UnSpecified, the caller's way to ask for an empty panel.
  // The found panel passes false and so keeps its width while blank.
  fStatusBar.ChangePanelText(pPanel, "");
  if (pHideWhenEmpty)
    fStatusBar.SetPanelWidthAt96(pPanel, 0);
}

void TVellBaseSearchStatusPresenter::RefreshProgress() {
  if (!fProgressBar || !fPresenterManager || !fSearches)
    return;
  auto lists = fPresenterManager->FindPresenters(
      [](IPresenter<IHierarchicalObject>& pPresenter) { return AsSearchList(pPresenter); }, true,
      {});
  if (lists.empty())
    return;
  // The last list, the same one whose counts remain in the panels, so progress and counts belong
  // to the same presenter. Its id is also the key of its search in the container.
  const TPresenterID id = AsSearchList(*lists.back())->GetPresenterID();
  std::shared_ptr<ISearch> search = fSearches->GetSearch(id);
  // Outside a running search the bar keeps its last position and mode; resetting it is not done
  // here.
  if (!search || search->GetSearchState() != TSearchState::ssSearching)
    return;
  // A search that cannot tell its progress runs the marquee (it must not
  // raise on every refresh).
  auto* progressive = dynamic_cast<IProgressive*>(search.get());
  const int progress = progressive ? progressive->GetProgress() : -1;
  // Negative means unknown, either from the -1 above or from the search itself. Other values are
  // taken as a position on a scale up to 100, so 40 fills two fifths of the bar.
  if (progress < 0) {
    fProgressBar->SetMarquee(true);
    return;
  }
  fProgressBar->SetMarquee(false);
  fProgressBar->SetMax(100);
  fProgressBar->SetPosition(progress);
}

void TVellBaseSearchStatusPresenter::RefreshStatusText() {
  ShowStatusText(fStatusText);
}

void TVellBaseSearchStatusPresenter::ShowStatusText(std::string_view pText) {
  if (fStatusBar.PanelCount() > kStatusTextPanel)
    fStatusBar.ChangePanelText(kStatusTextPanel, pText);
}

// Together with IncludeSizeInSummary this decides the wording WriteSummaryPanel asks of the
// summary, for the found and the marked panel alike.
TFilesFolders TVellBaseSearchStatusPresenter::GetSummaryContext() {
  return TFilesFolders::ffFilesAndFolders;
}

bool TVellBaseSearchStatusPresenter::IncludeSizeInSummary() {
  return true;
}

} // namespace norvane
