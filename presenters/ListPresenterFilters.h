// TListPresenterFilters: a list presenter's column filter row. It keeps one
// filter control per visible column in the row, in the columns' screen
// order and as wide as each column (minus the row's spacing), follows the
// header when a column is shown, hidden, dragged or resized, answers the
// values a control's list offers, and hides the rows that a chosen filter
// does not match (clearing the filter shows them again). Each list presenter
// owns one (TVellBaseListPresenter::Filters); the row is the caller's.
//
// GUI thread only.
#pragma once

#include "foundation/ShellColumnId.h"
#include "ui/VirtualTree.h"

#include <QPointer>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace norvane {

class IColumnFilterPanel;
class IMetaDataFormatter;
class IHierarchicalObject;
class TVellBaseListPresenter;
template <typename T> class IViewModelProvider;

class TListPresenterFilters {
public:
  /// Hooks the header's visibility, drag and resize events of pView.
  TListPresenterFilters(TVellBaseListPresenter& pPresenter, TVirtualStringTreeEx& pView);
  ~TListPresenterFilters();
  TListPresenterFilters(const TListPresenterFilters&) = delete;
  TListPresenterFilters& operator=(const TListPresenterFilters&) = delete;
  /// Unhooks the tree and the row; the filters end (every row shown).
  void Dispose();

  /// Stores the row (not owned; nullptr detaches) and binds its events; the
  /// row is rebuilt for the columns shown now. A row destroyed by its owner
  /// is let go of.
  void SetFilterPanel(IColumnFilterPanel* pPanel);
  IColumnFilterPanel* FilterPanel() const;
  /// One control per column shown, in screen order (multi-valued for the
  /// multi-value columns), each the column's width minus 5 (at 96 dpi); the
  /// filters of the old controls end.
  void RebuildFilterPanel();

  /// A filter control changed: "No filter" or an empty text ends the
  /// column's filter; a date filter keeps the rows whose value lies between
  /// pStart and pEnd (file times); a text filter keeps the rows whose value
  /// is the text ("//group" for every value of a group; a check list's
  /// "group: a, b" for any of its values). The rows are filtered at once.
  void FilterChanged(const TShellColumnId& pColumn, const std::string& pText, int64_t pStart,
                     int64_t pEnd);
  /// Some column is filtered.
  bool Active() const { return !fFilters.empty(); }
  /// Hides or shows one row by the filters (a new or changed row).
  void ApplyTo(TVirtualNode* pNode);
  /// Hides or shows every top-level row by the filters, in one update.
  void ApplyToAll();

private:
  struct TValue {
    std::string Group;
    std::string Value;
  };
  struct TFilter {
    bool IsDate = false;
    int64_t Start = 0;
    int64_t End = 0;
    /// Any of these matches; a value empty with a group: any of the group.
    std::vector<TValue> Values;
  };
  using TProvider = IViewModelProvider<IHierarchicalObject>;

  void ColumnVisibilityChanged(TColumnIndex pColumn);
  void HeaderDragged(TColumnIndex pColumn, TColumnIndex pOldPosition);
  void ColumnResized(TColumnIndex pColumn);
  /// The panel while it lives.
  IColumnFilterPanel* Panel() const;
  void SizeControl(QWidget* pControl, TColumnIndex pColumn) const;
  void SizeControls();
  QWidget* AddControl(TColumnIndex pColumn, bool pMultiSelect);
  bool Matches(TVirtualNode* pNode, const std::shared_ptr<TProvider>& pProvider,
               const std::shared_ptr<IHierarchicalObject>& pCurrent);
  void ClearFilters();

  class THeaderWatch;
  TVellBaseListPresenter* fPresenter; // The owner; nullptr after Dispose.
  TVirtualStringTreeEx* fView;        // nullptr after Dispose.
  IColumnFilterPanel* fPanel = nullptr;
  QPointer<QWidget> fPanelControl; // Tells when the owner destroyed the row.
  std::vector<std::pair<TShellColumnId, TFilter>> fFilters;
  std::unique_ptr<THeaderWatch> fHeaderWatch;
};

} // namespace norvane
