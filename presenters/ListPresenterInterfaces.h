// The small interfaces through which the main window's commands ask a list
// presenter to act without knowing its class: select, check, walk its items,
// sort by a column, show its column dialog, switch the thumbnail view. A
// command finds the presenter through the presenter manager by id and casts
// it to one of these; a presenter that does not offer the interface is
// simply left alone by that command. (The list presenters of presenters/
// are reached through an adapter of the commands until their base class
// offers these itself.)
//
// GUI thread only, every operation.
#pragma once

#include "foundation/ItemModelTypes.h"
#include "foundation/ShellColumnId.h"
#include "model/HierarchicalInterfaces.h"
#include "platform/Guid.h"
#include "settings/Options.h" // TSortDirection

#include <functional>
#include <memory>
#include <vector>

namespace norvane {

/// A view's selection.
class ISelectable {
public:
  static constexpr TGuid IID{"{67E9E4CC-38C8-408D-AD04-38FDE4683D7B}"};
  virtual ~ISelectable() = default;
  virtual int GetSelectedCount() = 0;
  virtual void SelectAll() = 0;
  virtual void SelectNone() = 0;
  virtual void InvertSelection() = 0;
};

/// A view's check marks.
class ICheckable {
public:
  static constexpr TGuid IID{"{E261B7EE-E396-4662-BC77-5C0FCCB67DF7}"};
  virtual ~ICheckable() = default;
  virtual int GetCheckedCount() = 0;
};

/// The items a list presenter shows.
class IListPresenter {
public:
  static constexpr TGuid IID{"{3F7B0C9E-5E7D-4C57-9C0B-6D1A2E4B8F21}"};
  virtual ~IListPresenter() = default;
  /// Calls pProc for every item in pMarkState, top to bottom.
  virtual void
  IterateItems(TMarkState pMarkState,
               const std::function<void(const std::shared_ptr<IHierarchicalObject>&)>& pProc) = 0;
  /// The item of the focused row; nullptr when no row has the focus.
  virtual std::shared_ptr<IHierarchicalObject> GetFocusedItem() = 0;
};

/// A list that sorts by a column of type T.
template <typename T> class ISortableBy {
public:
  virtual ~ISortableBy() = default;
  /// Sorts at once by pColumn in the column's own first direction.
  virtual void SortBy(const T& pColumn) = 0;
  /// Sorts at once by pColumn in pDirection.
  virtual void SortBy(const T& pColumn, TSortDirection pDirection) = 0;
  /// False while the list has no sort column; else its column and direction.
  virtual bool GetSortColumn(T& pColumn, TSortDirection& pDirection) = 0;
  /// The first column the list shows; invalid when it shows none.
  virtual T GetFirstVisibleColumn() = 0;
};

/// A presenter that offers more columns than it shows.
class IHasAdditionalColumns {
public:
  static constexpr TGuid IID{"{9C3E58A4-2B61-4E0F-8D77-41A6C0E5B9D2}"};
  virtual ~IHasAdditionalColumns() = default;
  /// Shows the dialog in which the user picks the visible columns (modal).
  virtual void ShowAdditionalColumnsDialog() = 0;
};

/// A list that can show its items as thumbnails.
class IThumbnailView {
public:
  static constexpr TGuid IID{"{D2A4F1B7-8C3E-4A69-B05D-7E19C6F3A842}"};
  virtual ~IThumbnailView() = default;
  virtual bool GetThumbnailView() = 0;
  virtual void SetThumbnailView(bool pValue) = 0;
};

} // namespace norvane
