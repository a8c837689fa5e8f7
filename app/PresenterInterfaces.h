// The ids under which the main window registers its presenters with the
// presenter manager, and the interfaces of the search-box and location-list
// presenters through which the window, its commands and the other
// presenters reach them (found by id, then cast). Nothing here knows the
// presenters' classes.
//
// GUI thread only, every operation.
#pragma once

#include "platform/Guid.h"
#include "presenters/Presenter.h" // PreviewPresenterID

#include <string>
#include <vector>

class QObject;
class QWidget;

namespace norvane {

inline constexpr TPresenterID ResultListPresenterID{"{38C7C5B9-D07F-40D1-94DB-A2AD8F05E91E}"};
inline constexpr TPresenterID SearchBoxPresenterID{"{6616B1D9-6FD4-4107-8CC5-947BE0736B07}"};
inline constexpr TPresenterID StatusBarPresenterID{"{01870B62-20A1-41D1-B264-768B6A066018}"};
inline constexpr TPresenterID DriveListPresenterID{"{58DDA5EC-D5FA-44C4-A943-12A1B1F65FF0}"};

/// The search-box presenter: composes and starts the searches, and owns the
/// filter dialogs and pop-ups. pSender is the action or control the user
/// invoked (pop-ups open below it); it may be nullptr.
class ISearchBoxPresenter {
public:
  static constexpr TGuid IID{"{A8CDDCC7-4159-4344-87CB-29424B16AB52}"};
  virtual ~ISearchBoxPresenter() = default;
  virtual void OpenMoveDialog() = 0;
  virtual void ShowFileGroupsDialog(QObject* pSender) = 0;
  virtual void ShowContentFilterDialog() = 0;
  virtual void ShowExcludeFilterDialog() = 0;
  virtual void ShowQueryComposer(QWidget* pSenderControl) = 0;
  virtual void ShowDateAccessedFilter(QObject* pSender) = 0;
  virtual void ShowDateCreatedFilter(QObject* pSender) = 0;
  virtual void ShowDateModifiedFilter(QObject* pSender) = 0;
  /// Puts the patterns into the search field and searches.
  virtual void SearchForPatterns(const std::vector<std::string>& pPatterns) = 0;
  /// A new search after pDelay ms (replacing a pending one); -1: at once,
  /// also while typing does not start searches.
  virtual void StartSearchDelayed(int pDelay) = 0;
  virtual void ApplyHistoryOption() = 0;
  virtual void UpdateSearchHint() = 0;
  virtual void RefreshColumnGalleries() = 0;
  virtual void ResetSearch() = 0;
  virtual void StopSearch() = 0;
};

/// The location-list presenter: the search locations the user picks.
class IDriveListPresenter {
public:
  static constexpr TGuid IID{"{2AB46FE7-18E8-447D-B69A-EEB80BFF3741}"};
  virtual ~IDriveListPresenter() = default;
  /// The paths become the selected search locations.
  virtual void SetCommandLinePaths(const std::vector<std::string>& pPaths) = 0;
  virtual void SetPathAvailable(const std::string& pPath, bool pAvailable) = 0;
  /// Lets the user pick a folder and adds it as a search location.
  virtual void BrowseAndAddPath(QObject* pSender) = 0;
  virtual void ApplyStyle() = 0;
};

} // namespace norvane
