// The view models of result lists: TResultListViewModelProvider shows a flat
// list of items as the children of the view's root; TSearchViewModelProvider
// adds what a search view needs — a title with the found, checked or
// selected count and size, the number of items the search could not read
// and the paths it searched; duplicate groups in bold; and no sorting until
// a sort column is set, so the rows keep the order in which they arrived.
// ISearchResultSummary is the counters those titles read.
#pragma once

#include "concurrency/GenericsList.h"
#include "model/ModelRecords.h"
#include "model/search/SearchInterfaces.h"
#include "presenters/viewmodels/ViewModelProviders.h"

#include <memory>
#include <string>

namespace norvane {

/// The counters of one result list: found (ms_All), checked and selected
/// items and their sizes. Thread-safe (atomic counters).
class ISearchResultSummary {
public:
  static constexpr TGuid IID{"{2C357C1D-31EF-4792-ADC8-9460B204479C}"};
  virtual ~ISearchResultSummary() = default;
  /// ENotImplemented for a mark state other than ms_All, ms_Checked,
  /// ms_Selected.
  virtual int64_t SizeOfItems(TMarkState pMarkState) = 0;
  virtual int32_t NumberOfItems(TMarkState pMarkState) = 0;
  /// Other mark states are ignored.
  virtual void AdjustNumberOfItems(TMarkState pMarkState, int32_t pDelta) = 0;
  virtual void AdjustSizeOfItems(TMarkState pMarkState, int64_t pDelta) = 0;
  virtual std::string FormatSummary(const TSummaryFormatOptions& pOptions) = 0;
  /// The id of the presenter the summary belongs to.
  virtual TGuid GetSearchID() = 0;
};

/// Items that stand for a group of items (a group of duplicates).
class IHierarchicalObjectGroup {
public:
  static constexpr TGuid IID{"{5F3CEC3D-FDED-4CEB-9DBD-5728564BEC82}"};
  virtual ~IHierarchicalObjectGroup() = default;
};

/// A flat list as the children of the view's root.
class TResultListViewModelProvider : public TBaseViewModelProvider<IHierarchicalObject> {
public:
  TResultListViewModelProvider(std::shared_ptr<TResultList> pResultList, std::string pTitle)
      : TBaseViewModelProvider<IHierarchicalObject>(std::move(pTitle)),
        fResultList(std::move(pResultList)) {}

  /// Every item of the list (a copy taken now: removals meanwhile neither
  /// break the walk nor lose items from it).
  std::shared_ptr<IEnumerable<TItem>> GetChildren(const TItem& pItem) override;
  int64_t GetChildCount(const TItem& pItem, const TRecursionLevel& pRecursionLevel,
                        bool& pRecursive) override;
  /// A plain provider over the same list, titled with this one's full title.
  std::shared_ptr<IViewModelProvider<IHierarchicalObject>> Clone() override;

protected:
  std::shared_ptr<TResultList> fResultList;
};

/// The provider of a search's result list.
class TSearchViewModelProvider : public TResultListViewModelProvider {
public:
  /// pSearches: where the search of the summary's id is looked up (the
  /// shared container by default).
  TSearchViewModelProvider(std::shared_ptr<TResultList> pResultList, std::string pTitle,
                           std::shared_ptr<ISearchResultSummary> pResultSummary,
                           std::shared_ptr<ISearchContainer> pSearches = nullptr);

  /// 0 for every pair while no sort column is set (arrival order).
  int Compare(const TItem& pItem1, const TItem& pItem2,
              const std::shared_ptr<IHierarchicalObject>& pRoot) override;
  /// Found, checked or selected count by the level's mark state.
  int64_t GetChildCount(const TItem& pItem, const TRecursionLevel& pRecursionLevel,
                        bool& pRecursive) override;
  /// The element rules, then bold exactly for group items.
  void GetStyleSettings(const TItem& pItem, const TShellColumnId& pColumn,
                        const std::shared_ptr<IHierarchicalObject>& pRoot,
                        TCustomStyleSettings& pStyles) override;
  /// The summary line (for a mark state other than ms_UnSpecified), the
  /// note of unreadable items, then a line with the searched paths. Without
  /// a search under the summary's id, the note and the paths line are left
  /// out. ENotImplemented (from the summary) for ms_UnChecked and
  /// ms_UnSelected.
  std::string GetTitle(TMarkState pMarkState) override;
  std::string GetShortTitle() override { return fTitle; }

private:
  std::shared_ptr<ISearchResultSummary> fResultSummary;
  std::shared_ptr<ISearchContainer> fSearches;
};

/// A title made safe as a file name: no control characters (line breaks
/// become a blank), no path separators, quotes or the characters Windows
/// forbids, no leading dots, at most 200 bytes (whole characters).
std::string SanitizeTitleForFileName(std::string_view pTitle);

} // namespace norvane
