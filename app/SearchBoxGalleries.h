// The ribbon's galleries of the result list's columns and of the program's
// languages. "Columns" lists every column the result list offers (those it
// shows and those its column chooser adds) with a check mark on the shown
// ones: picking one shows or hides it in the list's header; its last item,
// "More columns...", opens the column chooser. "Sort by" lists the same
// columns: picking one shows it if it was hidden and sorts the list by it in
// the column's first direction (descending for sizes and dates, ascending
// for the rest), or keeps the direction when the list already sorts by it.
// "Language" has one item per language the program has, the current one
// checked; picking one switches the interface language at once.
//
// The galleries follow the list: a column shown, hidden or moved in the
// header, or columns chosen in the chooser, rebuild the column galleries on
// the next turn, and their check marks are computed again each time a
// gallery opens. A language change rebuilds all three at once.
//
// The main window makes one after its result list; GUI thread only.
#pragma once

#include "app/RibbonValueEdits.h"
#include "foundation/ShellColumnId.h"

#include <QPointer>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QObject;

namespace norvane {

class TGlobalOptions;
class TLanguageSelectionAction;
class TVellBaseListPresenter;

class TSearchBoxGalleries {
public:
  /// Makes the three galleries ("VisibleColumnsCollectionAction",
  /// "SortColumnCollectionAction", "LanguageCollectionAction", owned by
  /// pOwner, or by this object when it is null) and fills them. pResultList:
  /// the list whose columns the galleries show (not kept alive; while it is
  /// gone the column galleries are empty). Raises EArgumentNilException
  /// without settings.
  TSearchBoxGalleries(QObject* pOwner, std::shared_ptr<TGlobalOptions> pOptions,
                      std::weak_ptr<TVellBaseListPresenter> pResultList);
  ~TSearchBoxGalleries();
  TSearchBoxGalleries(const TSearchBoxGalleries&) = delete;
  TSearchBoxGalleries& operator=(const TSearchBoxGalleries&) = delete;

  TVellRibbonCollectionAction* VisibleColumnsGallery() const { return fVisibleColumns; }
  TVellRibbonCollectionAction* SortColumnGallery() const { return fSortColumn; }
  TVellRibbonCollectionAction* LanguageGallery() const { return fLanguage; }
  /// The three, for the ribbon's binding.
  std::vector<TRibbonCollectionAction*> Galleries() const;

  /// Shows the column chooser of the result list; default: the list's
  /// ShowAdditionalColumnsDialog (modal).
  std::function<void()> ShowMoreColumns;

  /// The columns the galleries list: those the result list offers, then
  /// any other column its header has.
  std::vector<TShellColumnId> ColumnSet() const;
  /// Both column galleries again from the column set, now.
  void RefreshColumnGalleries();
  /// RefreshColumnGalleries on the GUI thread's next turn (once however
  /// often asked before it runs).
  void UpdateColumnGalleries();
  /// The language gallery again from the available languages, now.
  void RebuildLanguageGallery();
  /// The check marks of every item from the list and the settings; a
  /// column gallery whose columns are no longer the column set is rebuilt.
  void UpdateChecks();

  /// The actions of a gallery's items, in gallery order.
  static std::vector<QAction*> ItemActions(const TRibbonCollectionAction* pGallery);
  /// The column an item of a column gallery stands for; invalid for
  /// "More columns..." and items of other galleries.
  static TShellColumnId ColumnOf(const QAction& pItem);

  /// An item of "Columns": its column shown when it was hidden (added to
  /// the header when the header does not have it), else hidden; the last
  /// visible column stays.
  void VisibilityToggle(QAction& pItem);
  /// An item of "Sort by": its column shown when hidden, stored as the
  /// settings' sort column and direction, and the list sorted by it.
  void SortChoice(QAction& pItem);
  /// "More columns...": the chooser, then the column galleries on the next
  /// turn.
  void ShowMoreColumnsDialogActionExecute();

private:
  std::shared_ptr<TVellBaseListPresenter> ResultList() const;
  void SetGalleryTexts();
  void FillColumnGallery(TVellRibbonCollectionAction& pGallery, bool pWithMoreColumns);
  void ClearItems(TVellRibbonCollectionAction& pGallery);
  bool IsSorted(const TShellColumnId& pColumn) const;
  void LanguageChanged();

  std::shared_ptr<TGlobalOptions> fOptions;
  std::weak_ptr<TVellBaseListPresenter> fResultList;
  std::unique_ptr<QObject> fOwnActions;
  /// Parent of the items and receiver of the deferred calls: they run only
  /// while this object lives.
  std::unique_ptr<QObject> fLife;
  QPointer<TVellRibbonCollectionAction> fVisibleColumns;
  QPointer<TVellRibbonCollectionAction> fSortColumn;
  QPointer<TVellRibbonCollectionAction> fLanguage;
  bool fRefreshQueued = false;
  size_t fLanguageCookie = 0;
};

} // namespace norvane
