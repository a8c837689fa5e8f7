// TStatusbarPresenter: the program's status-bar presenter. Over the status
// presenter (counts, errors link, progress bar) it adds what belongs to
// this program: the status text ("Searching..." while the index search
// runs, "Scanning" with the roots still being read, the names a regular
// expression could not check), the progress bar that
// runs while a search runs and the counts that follow the rows as they
// arrive (both refreshed every 500 ms), the wording of the
// counts by the files/folders switches, and sizes only while files are
// included.
//
// The main window creates it over its status bar, registers it under
// StatusbarPresenterID and calls Initialize. GUI thread, except the
// search-state hooks, which move themselves there.
#pragma once

#include "presenters/StatusPresenter.h"
#include "ui/Clock.h"

#include <memory>

namespace norvane {

class TNRVFilterOptions;
class TVellStatusBar;

/// The id of the status-bar presenter in the main window's manager.
inline constexpr TPresenterID StatusbarPresenterID{"{01870B62-20A1-41D1-B264-768B6A066018}"};

class TStatusbarPresenter : public TVellBaseSearchStatusPresenter {
public:
  /// pIndexSearch: the search whose state decides "Searching..." and the
  /// progress display (the program's index search). pRoots: the registry
  /// whose scanning roots the text names (nullptr: the search's own).
  /// pFilterOptions: the files and folders switches (nullptr: both on).
  /// pSearches: the container the search is registered with (nullptr: the
  /// shared one). The bar must outlive the presenter.
  TStatusbarPresenter(TVellStatusBar& pStatusBar, std::shared_ptr<TManager> pPresenterManager,
                      std::shared_ptr<TResultList> pScanErrors,
                      std::shared_ptr<ISearch> pIndexSearch, std::shared_ptr<IScanRoots> pRoots,
                      std::shared_ptr<TNRVFilterOptions> pFilterOptions,
                      std::shared_ptr<ISearchContainer> pSearches = nullptr);
  ~TStatusbarPresenter() override;

  /// The base's panels, then the progress timer and the language-change
  /// subscription.
  void Initialize() override;
  void Dispose() override;

  /// Shows the progress bar and starts its refresh when the index search
  /// is initialising or searching. Any thread.
  void SearchStarted(TObject* pSearch, TSearchState pState) override;
  /// Closes the progress bar and stops its refresh (nothing while the
  /// program ends). Any thread.
  void SearchFinished() override;

  /// True while the progress bar is refreshed.
  bool IsProgressTimerActive() const { return fProgressRunning; }

  /// A line on a location that cannot be searched as asked (what is wrong,
  /// what to do), kept in the bar whenever no search or scan is named
  /// there; "" clears it. GUI thread only.
  void SetLocationNotice(std::string pText);
  const std::string& LocationNotice() const { return fLocationNotice; }

  /// A command's message to the user (how an export ended), kept in the
  /// bar whenever no search or scan is named there, before the location
  /// notice, until the next search starts; "" clears it. GUI thread only.
  void SetHint(std::string pText);
  const std::string& Hint() const { return fHint; }

protected:
  /// "Searching...", else "Scanning <root>, <root>" and, when the index
  /// search could not check names (a regular expression too complex), how
  /// many; else the location notice; or empty.
  void RefreshStatusText() override;
  /// Folders only when files are off, files only when folders are off,
  /// objects otherwise.
  TFilesFolders GetSummaryContext() override;
  /// Sizes only while files are included.
  bool IncludeSizeInSummary() override;

private:
  void StartProgress();
  void StopProgress();
  void ProgressTimerFired();

  std::shared_ptr<ISearch> fIndexSearch;
  std::shared_ptr<IScanRoots> fRoots;
  std::shared_ptr<TNRVFilterOptions> fFilterOptions;
  std::string fLocationNotice;                          // GUI thread.
  std::string fHint;                                    // GUI thread.
  std::unique_ptr<IOneShotTimer> fUpdateStatusBarTimer; // GUI thread.
  bool fProgressRunning = false;                        // GUI thread.
  size_t fLanguageCookie = 0;
};

} // namespace norvane
