// IColumnFilterPanel: what a list presenter needs of a column filter row
// (one filter control per visible column, above the list). The row itself
// is a control of the search input (searchui/MultiFilterPanel.h), built
// after this folder; it offers this interface so that the presenter can
// keep its controls in step with the columns of the tree and hear the
// user's filters. GUI thread only.
#pragma once

#include "foundation/ShellColumnId.h"

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace norvane {

class IColumnFilterPanel {
public:
  /// Start and end of a filter without dates.
  static constexpr int64_t cNoDate = INT64_MIN;
  /// The text of a filter control that filters nothing.
  static constexpr std::string_view cNoFilter = "No filter";

  /// A filter changed: its column, its text ("No filter" or empty: none),
  /// and for a date filter the start and end as file times (else cNoDate).
  using TFilterEvent = std::function<void(const TShellColumnId& pColumn, const std::string& pText,
                                          int64_t pStart, int64_t pEnd)>;
  /// The values a column's list offers.
  using TGetAvailableFiltersEvent =
      std::function<std::vector<std::string>(const TShellColumnId& pColumn)>;

  virtual ~IColumnFilterPanel() = default;

  TFilterEvent OnFilterChanged;
  TGetAvailableFiltersEvent OnGetAvailableFilterValues;

  /// The row as a widget (its resolution scales the widths).
  virtual QWidget* PanelControl() = 0;
  /// Creates the column's filter control at the end of the row and returns
  /// it.
  virtual QWidget* AddFilterPanel(const TShellColumnId& pMetaData,
                                  const std::vector<std::string>& pAvailableFilterValues,
                                  bool pMultiSelect) = 0;
  /// Takes the column's control out of the row; a column without control is
  /// ignored.
  virtual void RemoveFilterPanel(const TShellColumnId& pMetaData) = 0;
  /// The control at the row position; nullptr when there is none.
  virtual QWidget* GetFilterPanelFromIndex(int pIndex) const = 0;
  /// The number of controls in the row.
  virtual int FilterPanelCount() const = 0;
  /// Moves a control of the row to pIndex (at most the last position).
  virtual void MoveFilterPanel(QWidget* pControl, int pIndex) = 0;
  /// The column of a control; an invalid id for none.
  virtual TShellColumnId ColumnOf(const QWidget* pControl) const = 0;
};

} // namespace norvane
