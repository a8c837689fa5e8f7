/*
 * Keeps a row of filter controls in step with the columns of a tree view's header, and marks the
 * top-level rows that fail the filters entered there. Header events hand the column settings back
 * to the presenter first, then add, move, remove or size controls. Text coming from the panel is
 * parsed into one entry per column in fFilters, and ApplyToAll then tests the rows against those
 * entries. A row has to pass the filter of each column, while one matching value is enough within
 * a column. Dispose unhooks the callbacks, which hold a pointer to this object, before the view
 * and presenter are let go.
 */
#include "presenters/ListPresenterFilters.h"

#include "foundation/StringUtils.h"
#include "presenters/ColumnFilterPanel.h"
#include "presenters/ListPresenter.h"
#include "presenters/ListPresenterSelection.h"
#include "services/Localization.h"
#include "settings/DiskSpaceOptions.h"
#include "ui/ControlsCommon.h"
#include "ui/Style.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace norvane {

namespace {

using VT = TViewType;

/// The column whose texts a filter reads: the own Path column is read as
/// its folder, as the values offered are.
TShellColumnId FilterColumn(const TShellColumnId& pColumn) {
  return pColumn == MetaDataColumn(VT::vt_FullPath) ? MetaDataColumn(VT::vt_DisplayPathWithoutName)
                                                    : pColumn;
}

/// "group: value" split as the offered values are; no ": " gives no group.
void SplitGroup(std::string_view pText, std::string& pGroup, std::string& pValue) {
  pText = Trim(pText);
  // Only the first ": " splits: "a: b: c" gives the group "a" and the value "b: c".
  if (const size_t colon = pText.find(": "); colon != std::string_view::npos) {
    pGroup = std::string(Trim(pText.substr(0, colon)));
    pValue = std::string(Trim(pText.substr(colon + 2)));
  } else {
    pGroup.clear();
    pValue = std::string(pText);
  }
}

/// pText cut at every pSeparator.
std::vector<std::string> SplitAt(std::string_view pText, std::string_view pSeparator) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t end = pText.find(pSeparator, start);
    parts.emplace_back(
        pText.substr(start, end == std::string_view::npos ? pText.npos : end - start));
    // The part after the last separator is added before this test, so an empty text gives one
    // empty part and the result is never an empty list.
    if (end == std::string_view::npos)
      return parts;
    start = end + pSeparator.size();
  }
}

// FilterChanged cuts a text at its commas only for these columns; in other columns a comma belongs
// to the value.
bool IsMultiValueColumn(const TShellColumnId& pColumn) {
  const std::vector<TShellColumnId> multi = TListPresenterSelection::GetMultiValueFilterMetaData();
  return std::find(multi.begin(), multi.end(), pColumn) != multi.end();
}

} // namespace

/// Qt lays out a stretched section (the header's auto-size column) without
/// telling of its new width, after a resize of the header or in its delayed
/// layout (a timer): after either, the controls are sized again.
class TListPresenterFilters::THeaderWatch : public QObject {
public:
  explicit THeaderWatch(TListPresenterFilters& pOwner) : fOwner(pOwner) {}
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override {
    // fQueued folds a burst of events into one call: three resizes before the timer fires size the
    // controls once.
    if ((pEvent->type() == QEvent::Resize || pEvent->type() == QEvent::Timer) && !fQueued) {
      fQueued = true;
      // An event filter runs before the header handles the event, so the widths read here would
      // still be the old ones. The zero timer waits for the event loop, and with this object as
      // its context the call is dropped if the watch is destroyed first.
      QTimer::singleShot(0, this, [this] {
        // Reset before sizing, so that an event raised by SizeControls can queue another pass.
        fQueued = false;
        fOwner.SizeControls();
      });
    }
    return QObject::eventFilter(pWatched, pEvent);
  }

private:
  TListPresenterFilters& fOwner;
  bool fQueued = false;
};

TListPresenterFilters::TListPresenterFilters(TVellBaseListPresenter& pPresenter,
                                             TVirtualStringTreeEx& pView)
    : fPresenter(&pPresenter), fView(&pView), fHeaderWatch(std::make_unique<THeaderWatch>(*this)) {
  pView.Header().installEventFilter(fHeaderWatch.get());
  // The column model takes the header's state back first, so the layout
  // the user makes is the one kept.
  pView.OnColumnVisibilityChanged = [this](TVTHeader&, TColumnIndex pColumn) {
    if (fPresenter)
      fPresenter->TakeColumnSettingsBack();
    ColumnVisibilityChanged(pColumn);
    // Told last, once the row of controls matches the new columns.
    if (fPresenter)
      fPresenter->ColumnsChanged();
  };
  pView.OnHeaderDragged = [this](TVTHeader&, TColumnIndex pColumn, TColumnIndex pOldPosition) {
    if (fPresenter)
      fPresenter->TakeColumnSettingsBack();
    HeaderDragged(pColumn, pOldPosition);
    if (fPresenter)
      fPresenter->ColumnsChanged();
  };
  pView.OnColumnResize = [this](TVTHeader&, TColumnIndex pColumn) {
    if (fPresenter)
      fPresenter->TakeColumnSettingsBack();
    ColumnResized(pColumn);
  };
}

TListPresenterFilters::~TListPresenterFilters() {
  Dispose();
}

// Can run more than once, as the destructor calls it too: a second call finds neither panel nor
// view and does nothing.
void TListPresenterFilters::Dispose() {
  if (IColumnFilterPanel* panel = Panel()) {
    panel->OnFilterChanged = nullptr;
    panel->OnGetAvailableFilterValues = nullptr;
  }
  fPanel = nullptr;
  fPanelControl = nullptr;
  if (fView) {
    // Needs fView and fPresenter still set, since ApplyToAll returns at once without them and the
    // rows would stay marked as filtered.
    ClearFilters();
    fView->Header().removeEventFilter(fHeaderWatch.get());
    fView->OnColumnVisibilityChanged = nullptr;
    fView->OnHeaderDragged = nullptr;
    fView->OnColumnResize = nullptr;
  }
  fView = nullptr;
  fPresenter = nullptr;
}

// The other methods reach the panel through here, so it counts as absent whenever fPanelControl is
// null.
IColumnFilterPanel* TListPresenterFilters::Panel() const {
  return fPanelControl ? fPanel : nullptr;
}

IColumnFilterPanel* TListPresenterFilters::FilterPanel() const {
  return Panel();
}

// Filters belong to the panel they were typed in: a change of panel drops them, and a null panel
// leaves the view unfiltered. The old panel's callbacks are cleared so that it can no longer
// change the filters.
void TListPresenterFilters::SetFilterPanel(IColumnFilterPanel* pPanel) {
  if (IColumnFilterPanel* old = Panel(); old && old != pPanel) {
    old->OnFilterChanged = nullptr;
    old->OnGetAvailableFilterValues = nullptr;
  }
  fPanel = pPanel;
  fPanelControl = pPanel ? pPanel->PanelControl() : nullptr;
  ClearFilters();
  if (!pPanel || !fPresenter)
    return;
  pPanel->OnGetAvailableFilterValues = [this](const TShellColumnId& pColumn) {
    return fPresenter ? fPresenter->Selection().GetAvailableFilterValues(pColumn)
                      : std::vector<std::string>{};
  };
  pPanel->OnFilterChanged = [this](const TShellColumnId& pColumn, const std::string& pText,
                                   int64_t pStart,
                                   int64_t pEnd) { FilterChanged(pColumn, pText, pStart, pEnd); };
  // Comes after the callbacks are set, so they are in place when the controls are created.
  RebuildFilterPanel();
}

// --- Keeping the row in step with the header ---------------------------------------------------

void TListPresenterFilters::SizeControl(QWidget* pControl, TColumnIndex pColumn) const {
  IColumnFilterPanel* panel = Panel();
  if (!pControl || !panel || !fView || !fView->Header().Columns().IsValidColumn(pColumn))
    return;
  // The row puts 5 pixels between its controls: each control then starts
  // under its column.
  const int width =
      fView->Header().Columns()[pColumn].Width() - ScaleToControlDpi(panel->PanelControl(), 5);
  // At a scale of 100 % a column 120 wide gets a control of 115; one 3 wide would give -2, which
  // is raised to 0.
  pControl->setFixedWidth(std::max(width, 0));
}

// Callers check fPresenter first, as it is used here without a test. Returns null if there is no
// panel or the column has no valid id.
QWidget* TListPresenterFilters::AddControl(TColumnIndex pColumn, bool pMultiSelect) {
  IColumnFilterPanel* panel = Panel();
  const TShellColumnId id = fPresenter->GetColumnId(pColumn);
  if (!panel || !id.IsValid())
    return nullptr;
  QWidget* control = panel->AddFilterPanel(id, {}, pMultiSelect);
  SizeControl(control, pColumn);
  return control;
}

void TListPresenterFilters::RebuildFilterPanel() {
  IColumnFilterPanel* panel = Panel();
  if (!panel || !fView || !fPresenter)
    return;
  while (QWidget* control = panel->GetFilterPanelFromIndex(0)) {
    // The count shows whether the removal worked; without it a control that stays at index 0 would
    // keep the loop running for ever.
    const int before = panel->FilterPanelCount();
    panel->RemoveFilterPanel(panel->ColumnOf(control));
    if (panel->FilterPanelCount() == before)
      break; // a control the row cannot name: leave the rest
  }
  // The new controls start without a text, so filters left from the old ones would hide rows with
  // nothing in the row to show why.
  ClearFilters();
  for (TColumnIndex column : fView->Header().Columns().GetVisibleColumns())
    AddControl(column, IsMultiValueColumn(fPresenter->GetColumnId(column)));
}

void TListPresenterFilters::ColumnVisibilityChanged(TColumnIndex pColumn) {
  IColumnFilterPanel* panel = Panel();
  if (!panel || !fView || !fPresenter || !fView->Header().Columns().IsValidColumn(pColumn))
    return;
  const TShellColumnId id = fPresenter->GetColumnId(pColumn);
  if (fView->Header().Columns()[pColumn].Visible()) {
    QWidget* control = AddControl(pColumn, false);
    const std::vector<TColumnIndex> visible = fView->Header().Columns().GetVisibleColumns();
    const auto at = std::find(visible.begin(), visible.end(), pColumn);
    // The place is counted among visible columns only: with A and C shown, turning on B between
    // them gives index 1.
    panel->MoveFilterPanel(control, static_cast<int>(at - visible.begin()));
    return;
  }
  panel->RemoveFilterPanel(id);
  const auto filter = std::find_if(fFilters.begin(), fFilters.end(),
                                   [&](const auto& pEntry) { return pEntry.first == id; });
  if (filter != fFilters.end()) {
    // A hidden column filters nothing: its rows come back.
    fFilters.erase(filter);
    ApplyToAll();
  }
}

void TListPresenterFilters::HeaderDragged(TColumnIndex pColumn, TColumnIndex pOldPosition) {
  (void)pOldPosition; // the control is found by its column: hidden columns have none
  IColumnFilterPanel* panel = Panel();
  if (!panel || !fView || !fPresenter)
    return;
  const TShellColumnId id = fPresenter->GetColumnId(pColumn);
  const std::vector<TColumnIndex> visible = fView->Header().Columns().GetVisibleColumns();
  // A header position would count hidden columns too. With one hidden column ahead of it, the
  // fourth column in the header is third here, so its control goes to index 2.
  const auto at = std::find(visible.begin(), visible.end(), pColumn);
  if (at == visible.end())
    return;
  for (int i = 0; i < panel->FilterPanelCount(); ++i)
    if (QWidget* control = panel->GetFilterPanelFromIndex(i); panel->ColumnOf(control) == id) {
      panel->MoveFilterPanel(control, static_cast<int>(at - visible.begin()));
      return;
    }
}

void TListPresenterFilters::ColumnResized(TColumnIndex pColumn) {
  (void)pColumn;
  SizeControls();
}

void TListPresenterFilters::SizeControls() {
  IColumnFilterPanel* panel = Panel();
  if (!panel || !fPresenter)
    return;
  // Every control: a column that takes the spare width (the header's
  // auto-size column) changes with the others without a resize of its own.
  for (int i = 0; i < panel->FilterPanelCount(); ++i) {
    QWidget* control = panel->GetFilterPanelFromIndex(i);
    // Goes from the control back to its column; SizeControl checks the index and leaves the width
    // alone if it names no valid column.
    SizeControl(control, fPresenter->IndexOfColumn(panel->ColumnOf(control)));
  }
}

// --- Filtering the rows ------------------------------------------------------------------------

void TListPresenterFilters::FilterChanged(const TShellColumnId& pColumn, const std::string& pText,
                                          int64_t pStart, int64_t pEnd) {
  const std::string_view text = Trim(pText);
  auto known = std::find_if(fFilters.begin(), fFilters.end(),
                            [&](const auto& pEntry) { return pEntry.first == pColumn; });
  // Tested before the dates: an empty text or the "no filter" caption, raw or translated, removes
  // the column's filter even if a start or end is passed with it.
  const bool none = text.empty() || text == IColumnFilterPanel::cNoFilter ||
                    text == TLocalization::TranslateText(IColumnFilterPanel::cNoFilter);
  if (none || !pColumn.IsValid()) {
    if (known != fFilters.end())
      fFilters.erase(known);
  } else {
    TFilter filter;
    if (pStart != IColumnFilterPanel::cNoDate || pEnd != IColumnFilterPanel::cNoDate) {
      filter.IsDate = true;
      filter.Start = pStart;
      // An open end becomes the largest value, so that the plain range test in Matches lets
      // through everything from Start on.
      filter.End = pEnd == IColumnFilterPanel::cNoDate ? INT64_MAX : pEnd;
    } else if (text.starts_with(TVellCheckGroup::GroupPrefix)) {
      // The empty value stands for the whole group: Matches then compares the group alone.
      filter.Values.push_back(
          {std::string(Trim(text.substr(TVellCheckGroup::GroupPrefix.size()))), std::string()});
    } else if (IsMultiValueColumn(pColumn)) {
      // A check list's caption: "group: a, b, other: c".
      std::string group;
      // The group carries over to the tokens after it: "group: a, b, other: c" gives group/a,
      // group/b and other/c.
      for (const std::string& token : SplitAt(text, ", ")) {
        std::string tokenGroup;
        std::string value;
        SplitGroup(token, tokenGroup, value);
        if (!tokenGroup.empty())
          group = tokenGroup;
        // An empty value would match each row of its group, so empty tokens are left out.
        if (!value.empty())
          filter.Values.push_back({group, value});
      }
    } else {
      TValue value;
      SplitGroup(text, value.Group, value.Value);
      filter.Values.push_back(value);
    }
    // Replacing the entry in place keeps one filter per column, which the searches by column rely
    // on.
    if (known != fFilters.end())
      known->second = std::move(filter);
    else
      fFilters.emplace_back(pColumn, std::move(filter));
  }
  ApplyToAll();
}

// The first filter that fails rejects the row. The provider is passed in so that ApplyToAll
// fetches it once for the whole pass.
bool TListPresenterFilters::Matches(TVirtualNode* pNode,
                                    const std::shared_ptr<TProvider>& pProvider,
                                    const std::shared_ptr<IHierarchicalObject>& pCurrent) {
  std::shared_ptr<IHierarchicalObject> item = fPresenter->ItemOfNode(pNode);
  if (!item || !pProvider)
    return true; // nothing to read a value from: not filtered
  for (const auto& [column, filter] : fFilters) {
    if (filter.IsDate) {
      const int64_t value = pProvider->GetValue(item, FilterColumn(column), pCurrent);
      // Both bounds are included: a value equal to Start or End passes.
      if (value < filter.Start || value > filter.End)
        return false;
      continue;
    }
    std::string group;
    std::string value;
    // Read in the size format set at this moment, since the filter is compared with the text and
    // not with a number.
    SplitGroup(pProvider->GetText(item, FilterColumn(column), pCurrent,
                                  TVELLDiskSpaceGlobalOptions::Instance().GetSizeFormat()),
               group, value);
    // An empty part of a filter value matches anything. For a row "Type: a", the values
    // Type/(empty), (empty)/a and Type/a pass, and Type/b does not.
    const bool any = std::any_of(filter.Values.begin(), filter.Values.end(), [&](const TValue& p) {
      if (!p.Group.empty() && !SameText(p.Group, group))
        return false;
      return p.Value.empty() || SameText(p.Value, value);
    });
    if (!any)
      return false;
  }
  return true;
}

void TListPresenterFilters::ApplyTo(TVirtualNode* pNode) {
  // With no filter set, only a row still marked needs work: its mark is taken off below.
  if (!pNode || !fView || !fPresenter || (!Active() && !fView->IsFiltered(pNode)))
    return;
  fView->SetIsFiltered(pNode, Active() && !Matches(pNode, fPresenter->GetViewModelProvider(),
                                                   fPresenter->GetCurrentObject()));
}

void TListPresenterFilters::ApplyToAll() {
  if (!fView || !fPresenter)
    return;
  // Not inside a running sort (its progress runs events): the rows are
  // filtered by what is set at its end.
  if (fPresenter->DeferUntilSorted(TVellBaseListPresenter::TAfterSort::asFilters,
                                   [this] { ApplyToAll(); }))
    return;
  const std::shared_ptr<TProvider> provider =
      Active() ? fPresenter->GetViewModelProvider() : nullptr;
  const std::shared_ptr<IHierarchicalObject> current = fPresenter->GetCurrentObject();
  fView->BeginUpdate();
  // Walks the top-level rows only; their children are not tested here.
  for (TVirtualNode* node = fView->GetFirstChild(nullptr); node; node = fView->GetNextSibling(node))
    fView->SetIsFiltered(node, Active() && !Matches(node, provider, current));
  fView->EndUpdate();
}

void TListPresenterFilters::ClearFilters() {
  // Saves a pass over the rows when there is nothing to take back.
  if (fFilters.empty())
    return;
  fFilters.clear();
  ApplyToAll();
}

} // namespace norvane
