// The filter row of a column list: one filter control per visible column,
// each as wide as its column, in which the user narrows the list by a
// column value or, for date columns, by a date interval. The row knows
// nothing of the list: its owner adds and removes the controls per column,
// supplies the values offered, and receives every change through
// OnFilterChanged. GUI thread only.
#pragma once
#include "ui/PanelContainers.h"
// moc cannot read the standard headers this one brings in, and needs nothing
// of it.
#ifndef Q_MOC_RUN
#include "foundation/ShellColumnId.h"
#include "presenters/ColumnFilterPanel.h"
#endif

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace norvane {

class TMultiFilterPanel : public TRoundStackPanel, public IColumnFilterPanel {
  Q_OBJECT

public:
  explicit TMultiFilterPanel(QWidget* pParent = nullptr);

  /// True for the program's date columns (last modified, last accessed,
  /// created, current date, last saved) and every column whose property is
  /// shown as a date-time.
  static bool IsDateColumn(const TShellColumnId& pColumn);
  /// Creates the column's filter control (an interval field for a date
  /// column, a check list with pMultiSelect, else a combo box), adds it at
  /// the end of the row and returns it.
  QWidget* AddFilterPanel(const TShellColumnId& pMetaData,
                          const std::vector<std::string>& pAvailableFilterValues,
                          bool pMultiSelect) override;
  /// Takes the column's control out of the row (it stays owned by the row);
  /// a column without control is ignored.
  void RemoveFilterPanel(const TShellColumnId& pMetaData) override;
  /// The control at the row position; nullptr when there is none.
  QWidget* GetFilterPanelFromIndex(int pIndex) const override;
  /// The column of a control; an invalid id for none.
  TShellColumnId ColumnOf(const QWidget* pControl) const override;
  QWidget* PanelControl() override { return this; }
  int FilterPanelCount() const override;
  void MoveFilterPanel(QWidget* pControl, int pIndex) override;

private:
  void FilterChanged(QWidget* pControl);
  void RefreshValues(QWidget* pControl);
  void ApplyStyle(QWidget* pControl);

  std::vector<std::pair<QWidget*, TShellColumnId>> fFilterPanelToMetaDataMapper;
};

} // namespace norvane
