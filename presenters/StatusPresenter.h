// The presenters bound to the running search rather than to a tree: the
// base TVellBaseSearchPresenter turns the search container's state changes
// into two hooks (a search started, a search ended), and
// TVellBaseSearchStatusPresenter fills the main window's status bar from it:
// the counts of the visible search lists (found, checked or selected, with
// sizes), the number of scan errors as a link, a status text and the
// progress of the running search. The application's search-box and
// status-bar presenters derive from them.
//
// The status bar is reached through IVellStatusBar, which the application's
// status bar control implements, so that this folder needs no control of the
// application shell and the tests drive a plain fake.
#pragma once

#include "concurrency/GenericsObservable.h"
#include "concurrency/ThreadUtils.h"
#include "model/MarkStateObservable.h"
#include "model/search/SearchInterfaces.h"
#include "presenters/PresenterManager.h"
#include "presenters/viewmodels/ResultListViewModels.h"
#include "shell/ShellTypes.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace norvane {

class IVellProgressControl;
class TVellProgressBar;

/// The status bar as the status presenter drives it: panels in index order
/// with widths given at 96 dpi (the bar scales them to its own), text,
/// click handlers that can make a panel a link, and embedded controls. GUI
/// thread only.
class IVellStatusBar {
public:
  virtual ~IVellStatusBar() = default;
  /// The bar as a widget: the parent of the controls put into its panels.
  virtual QWidget* StatusBarWidget() = 0;
  /// Appends a panel of that width and returns its index.
  virtual int AddPanel(int pWidthAt96) = 0;
  virtual int PanelCount() const = 0;
  /// The panel takes an equal share of the width the others leave.
  virtual void SetPanelAutoSize(int pIndex, bool pValue) = 0;
  virtual void SetPanelWidthAt96(int pIndex, int pWidthAt96) = 0;
  virtual int PanelWidthAt96(int pIndex) const = 0;
  /// Writes a text (the first panel shows it after one blank).
  virtual void ChangePanelText(int pIndex, std::string_view pText) = 0;
  virtual std::string PanelText(int pIndex) const = 0;
  /// pHandler empty: no click action; pFormatAsLink: the panel looks like a
  /// link (link colour, underlined, hand cursor). pImageIndex: the picture
  /// before the text (-1 none).
  virtual void SetPanelClickHandler(int pIndex, std::function<void()> pHandler, int pImageIndex,
                                    bool pFormatAsLink) = 0;
  virtual bool PanelHasClickHandler(int pIndex) const = 0;
  /// The control is moved into the panel's rectangle (nullptr: none).
  virtual void SetPanelControl(int pIndex, QWidget* pControl) = 0;
};

/// The base of the presenters that follow the searches of a container.
/// Create with std::make_shared, then Initialize. GUI thread, except where
/// said.
class TVellBaseSearchPresenter : public TDisposableObject, public IPresenter<IHierarchicalObject> {
public:
  using TManager = IPresenterManager<IHierarchicalObject>;

  /// pSearches: the container whose state changes are followed (the shared
  /// one when nullptr).
  explicit TVellBaseSearchPresenter(std::shared_ptr<TManager> pPresenterManager,
                                    std::shared_ptr<ISearchContainer> pSearches = nullptr);
  ~TVellBaseSearchPresenter() override;

  /// Subscribes to the container's search-state changes (the handler holds
  /// the presenter weakly).
  virtual void Initialize();
  /// Ends the subscription. A second call does nothing.
  void Dispose() override;
  std::shared_ptr<TManager> GetPresenterManager() override { return fPresenterManager; }
  std::shared_ptr<ISearchContainer> GetSearchContainer() const { return fSearches; }
  bool IsDisposed() const { return fDisposed.load(); }

  /// A search entered ssSearching; empty here. Runs on the thread that
  /// changed the state.
  virtual void SearchStarted(TObject* pSearch, TSearchState pState);
  /// A search was discarded or finished; empty here. Runs on the thread
  /// that changed the state.
  virtual void SearchFinished();

protected:
  std::shared_ptr<TManager> fPresenterManager;
  std::shared_ptr<ISearchContainer> fSearches;

private:
  TSearchStateChangedEvent::TToken fStateToken = 0;
  std::atomic<bool> fDisposed{false};
};

/// The status presenter: owns the panels of the status bar and the progress
/// bar in its last panel.
///
/// Panels: 0 found objects (250), 1 checked objects, else the selection of
/// two or more (250; width 0 when empty), 2 the scan errors as a link that
/// says what could not be read (at least 100, as wide as its words; width 0
/// without errors), 3 the status text (the rest), 4 the progress bar (200;
/// hidden until its users show it).
///
/// Threads: the observer callbacks may come from any thread; they only ask
/// the update aggregator, which merges a burst into one refresh on the GUI
/// thread. Everything that touches the bar runs on the GUI thread.
class TVellBaseSearchStatusPresenter : public TVellBaseSearchPresenter {
public:
  static constexpr int kFoundPanel = 0;
  static constexpr int kMarkedPanel = 1;
  static constexpr int kErrorsPanel = 2;
  static constexpr int kStatusTextPanel = 3;
  static constexpr int kProgressPanel = 4;
  /// The picture of the errors link in the program's 16-pixel image list.
  static constexpr int kErrorsImageIndex = 41;

  /// Shows the scan errors instead of the error list window (TDSMDialog::
  /// ShowErrors). Gets the dialog's caption and the items.
  using TShowErrorsHandler = std::function<void(
      const std::string& pCaption, const std::vector<std::shared_ptr<IHierarchicalObject>>&)>;

  /// pStatusBar must outlive the presenter (the main window owns both).
  /// pScanErrors may be nullptr.
  TVellBaseSearchStatusPresenter(IVellStatusBar& pStatusBar,
                                 std::shared_ptr<TManager> pPresenterManager,
                                 std::shared_ptr<TResultList> pScanErrors,
                                 std::shared_ptr<ISearchContainer> pSearches = nullptr);
  ~TVellBaseSearchStatusPresenter() override;

  /// Adds the panels and the progress bar, subscribes to the mark states of
  /// every presenter of the manager that offers them (those registered
  /// later are not observed), makes the aggregator and takes the scan-error
  /// list.
  void Initialize() override;
  /// Leaves the scan-error list and the observed presenters and stops the
  /// aggregator.
  void Dispose() override;

  /// ualRepaint: nothing; ualQuick: the panels; ualFull and
  /// ualConfigChanged: the panels and the error count.
  void Update(const std::shared_ptr<IHierarchicalObject>& pToDisplay,
              TUpdateLevel pUpdateLevel) override;

  /// The progress control of the bar (show, close, position, marquee).
  IVellProgressControl& Progressbar();
  /// The progress bar itself; nullptr before Initialize.
  TVellProgressBar* ProgressBarControl() const;

  const std::string& GetStatusText() const { return fStatusText; }
  /// Stores the text only; RefreshStatusText shows it.
  virtual void SetStatusText(std::string pValue);

  std::shared_ptr<TResultList> GetScanErrors() const { return fScanErrors; }
  /// Replaces the observed scan-error list (nullptr: none) and refreshes;
  /// the same list again does nothing.
  void SetScanErrors(std::shared_ptr<TResultList> pValue);

  TShowErrorsHandler OnShowScanErrors;

  /// The error count, then all panels. Off the GUI thread it queues itself.
  void RefreshAll();
  /// The counts of the visible search lists, the status text, the
  /// progress. Off the GUI thread it queues itself.
  virtual void UpdateAllPanels(const std::shared_ptr<IHierarchicalObject>& pToDisplay,
                               TUpdateLevel pUpdateLevel);
  /// The error count panel from the list (nothing while the program ends).
  void RefreshScanErrors();
  /// The errors panel's text for a list of scan errors: how many folders,
  /// files or paths could not be read ("75 folders could not be read").
  /// Pure apart from translation.
  static std::string ScanErrorsText(
      const std::vector<std::shared_ptr<IHierarchicalObject>>& pErrors);
  /// The progress bar from the search of the last visible search list,
  /// while it searches: its percentage, or the marquee when it cannot tell.
  void RefreshProgress();

protected:
  /// Shows the stored status text.
  virtual void RefreshStatusText();
  virtual void ShowStatusText(std::string_view pText);
  virtual void ShowScanErrorCount(int pCount);
  /// The wording of the counts: files, folders or objects.
  virtual TFilesFolders GetSummaryContext();
  virtual bool IncludeSizeInSummary();

  /// Runs pProcedure on the GUI thread: at once there, else queued (and
  /// dropped when the presenter is gone or disposed by then). Never waits.
  void InMainThread(std::function<void()> pProcedure);

  IVellStatusBar& fStatusBar;

private:
  /// Shows a count in pPanel; pHideWhenEmpty gives a panel without one no
  /// width.
  void WriteSummaryPanel(int pPanel, TMarkState pMarkState,
                         const std::shared_ptr<ISearchResultSummary>& pSummary, bool pHideWhenEmpty);
  /// The errors panel for the list: hidden without errors, else a link
  /// saying what could not be read.
  void ShowScanErrors(const std::vector<std::shared_ptr<IHierarchicalObject>>& pErrors);
  /// Opens the window that lists the scan errors (the link's click).
  void ShowScanErrorList();
  /// Moves the observer from the old list to the new one.
  void ReplaceScanErrors(std::shared_ptr<TResultList> pValue);

  std::string fStatusText; // GUI thread.
  QPointer<TVellProgressBar> fProgressBar;
  std::shared_ptr<TResultList> fScanErrors; // GUI thread.
  std::shared_ptr<IObserver<std::shared_ptr<IHierarchicalObject>>> fScanErrorObserver;
  std::shared_ptr<IObserver<TMarkState>> fMarkStateObserver;
  std::vector<std::weak_ptr<IObservable<TMarkState>>> fObservedMarkStates;
  std::shared_ptr<TUpdateAggregator> fUpdateAggregator;
};

} // namespace norvane
