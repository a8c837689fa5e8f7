/*
 * Builds a row of filter controls and turns their edits into OnFilterChanged calls. AddFilterPanel
 * chooses the kind of control, connects its events and records its column; when an event arrives,
 * ColumnOf turns the control back into that column. The layout holds the row order, with a stretch
 * as its last entry, while the mapper also keeps controls taken out of the row. Offered values are
 * fetched from the owner when a list drops down.
 */
#include "searchui/MultiFilterPanel.h"

#include "searchui/IntervalPicker.h"
#include "shell/ColumnCatalogue.h"
#include "shell/ShellTypes.h"
#include "ui/ComboBox.h"
#include "ui/Style.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <algorithm>

namespace norvane {

namespace {

QString Q(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

/// A combo box that asks for its values each time its list drops down.
class TFilterComboBox : public TVellComboBox {
public:
  using TVellComboBox::TVellComboBox;
  std::function<void()> OnDropDown;
  void showPopup() override {
    // Runs before the base call, so the list is already refilled when it opens.
    if (OnDropDown)
      OnDropDown();
    TVellComboBox::showPopup();
  }
};

} // namespace

TMultiFilterPanel::TMultiFilterPanel(QWidget* pParent) : TRoundStackPanel(pParent, Qt::Horizontal) {
  StackLayout()->setSpacing(ScaleToControlDpi(this, 5));
  StackLayout()->setContentsMargins(ScaleToControlDpi(this, 5), ScaleToControlDpi(this, 3),
                                    ScaleToControlDpi(this, 5), ScaleToControlDpi(this, 3));
  // Packs the controls to the left. It stays the last layout entry, so the layout's count is one
  // more than the number of controls; inserting, indexing and counting below rely on that.
  StackLayout()->addStretch(1);
  // The controls follow the widths of a list's columns, and a stretched
  // column follows the list's width: were the row to ask for the sum of
  // its controls, the window would widen the list, the column and the row
  // again without end. Controls beyond the row's width are cut off.
  StackLayout()->setSizeConstraint(QLayout::SetNoConstraint);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

bool TMultiFilterPanel::IsDateColumn(const TShellColumnId& pColumn) {
  if (TShellColumnIdHelper::IsMetaDataColumn(pColumn)) {
    const uint32_t number = TShellColumnIdHelper::GetPid(pColumn);
    if (number == 9 || number == 10 || number == 11 || number == 25 || number == 32)
      return true;
  }
  // Columns not matched by number are judged by their property's display type; one without a
  // description is no date column.
  const TPropertyDescription* description = TPropertySystem::FindByKey(pColumn);
  return description && description->DisplayType == TPropertyDisplayType::pdtDateTime;
}

QWidget* TMultiFilterPanel::AddFilterPanel(const TShellColumnId& pMetaData,
                                           const std::vector<std::string>& pAvailableFilterValues,
                                           bool pMultiSelect) {
  QWidget* control = nullptr;
  const int maxHeight = ScaleToControlDpi(this, 23);
  // The column type wins over pMultiSelect, and a date column ignores the offered values. In each
  // branch OnChange is set after the initial values, so filling the control is not reported as a
  // filter change.
  if (IsDateColumn(pMetaData)) {
    auto* picker = new TVellIntervalPickerPanel(this);
    picker->setMaximumHeight(maxHeight);
    picker->SetAutoHeight(true);
    picker->SetShowCheckbox(false);
    picker->SetPredefinedIntervals(TIntervalDefinitions::All());
    picker->OnChange = [this](TVellIntervalPickerPanel& pSender) { FilterChanged(&pSender); };
    control = picker;
  } else if (pMultiSelect) {
    auto* list = new TCheckListCombobox(this);
    list->setMaximumHeight(maxHeight);
    list->SetAutoHeight(true);
    list->SetItems(pAvailableFilterValues);
    list->SetText(cNoFilter);
    list->OnChange = [this](TCheckListCombobox& pSender) { FilterChanged(&pSender); };
    list->OnPopupShow = [this](TVellPopupPanelBase& pSender) { RefreshValues(&pSender); };
    control = list;
  } else {
    auto* box = new TFilterComboBox(this);
    // Must come first: the line edit used for the placeholder below exists only in an editable
    // box. The completer is removed because Qt's default one would complete typed text to a listed
    // value.
    box->setEditable(true);
    box->setCompleter(nullptr);
    box->SetPanelStyle(TPanelStyle::Rounded);
    for (const std::string& value : pAvailableFilterValues)
      box->addItem(Q(value));
    // Qt selects the first item added to an empty box, which would look like a chosen filter.
    // Index -1 clears that, so the placeholder shows and the text is empty.
    box->setCurrentIndex(-1);
    box->lineEdit()->setPlaceholderText(Q(cNoFilter));
    box->OnChange = [this](TVellComboBox& pSender) { FilterChanged(&pSender); };
    box->OnDropDown = [this, box] { RefreshValues(box); };
    control = box;
  }
  ApplyStyle(control);
  // Before the stretch at the end.
  StackLayout()->insertWidget(StackLayout()->count() - 1, control);
  // Entries are not erased when a control goes, so a new control may have the address of a
  // destroyed one; its old entry is then overwritten instead of doubled.
  auto known =
      std::find_if(fFilterPanelToMetaDataMapper.begin(), fFilterPanelToMetaDataMapper.end(),
                   [&](const auto& pEntry) { return pEntry.first == control; });
  if (known != fFilterPanelToMetaDataMapper.end())
    known->second = pMetaData;
  else
    fFilterPanelToMetaDataMapper.emplace_back(control, pMetaData);
  return control;
}

void TMultiFilterPanel::ApplyStyle(QWidget* pControl) {
  pControl->setAutoFillBackground(true);
  QPalette palette = pControl->palette();
  // Auto-fill paints with the Window colour, so that role takes the row's Base colour.
  palette.setColor(QPalette::Window, this->palette().color(QPalette::Base));
  pControl->setPalette(palette);
}

void TMultiFilterPanel::RemoveFilterPanel(const TShellColumnId& pMetaData) {
  for (auto& [control, column] : fFilterPanelToMetaDataMapper) {
    if (!(column == pMetaData) || !control)
      continue;
    // A column removed and added again has two entries. The older control is no longer in the
    // layout and is skipped, so the one now in the row is found.
    if (StackLayout()->indexOf(control) < 0)
      continue;
    StackLayout()->removeWidget(control);
    // Leaving the layout neither hides a widget nor changes its parent, so without this it would
    // stay visible at its old place.
    control->hide();
    return;
  }
}

QWidget* TMultiFilterPanel::GetFilterPanelFromIndex(int pIndex) const {
  if (pIndex < 0 || pIndex >= StackLayout()->count() - 1)
    return nullptr;
  QLayoutItem* item = StackLayout()->itemAt(pIndex);
  return item ? item->widget() : nullptr;
}

int TMultiFilterPanel::FilterPanelCount() const {
  return StackLayout()->count() - 1; // the stretch at the end is no control
}

void TMultiFilterPanel::MoveFilterPanel(QWidget* pControl, int pIndex) {
  if (!pControl || StackLayout()->indexOf(pControl) < 0)
    return;
  StackLayout()->removeWidget(pControl);
  // The index counts positions after the removal. With A, B, C, moving A to 2 leaves B, C and
  // inserts A behind them; an index of 5 is clamped to 2, still before the stretch.
  StackLayout()->insertWidget(std::clamp(pIndex, 0, FilterPanelCount()), pControl);
}

TShellColumnId TMultiFilterPanel::ColumnOf(const QWidget* pControl) const {
  for (const auto& [control, column] : fFilterPanelToMetaDataMapper)
    if (control == pControl)
      return column;
  return {};
}

void TMultiFilterPanel::RefreshValues(QWidget* pControl) {
  if (!OnGetAvailableFilterValues)
    return;
  if (auto* box = dynamic_cast<TFilterComboBox*>(pControl)) {
    const std::vector<std::string> values = OnGetAvailableFilterValues(ColumnOf(pControl));
    // Clearing an editable box also empties its edit field, so the typed text is saved and put
    // back. Signals stay blocked until this branch ends, so the refill does not look like a user's
    // edit.
    const QString text = box->currentText();
    const QSignalBlocker block(box);
    box->clear();
    for (const std::string& value : values)
      box->addItem(Q(value));
    box->setEditText(text);
  } else if (auto* list = dynamic_cast<TCheckListCombobox*>(pControl)) {
    // A check list is filled once.
    if (list->Items().empty())
      list->SetItems(OnGetAvailableFilterValues(ColumnOf(pControl)));
  }
}

void TMultiFilterPanel::FilterChanged(QWidget* pControl) {
  if (!OnFilterChanged)
    return;
  const TShellColumnId column = ColumnOf(pControl);
  if (auto* picker = dynamic_cast<TVellIntervalPickerPanel*>(pControl)) {
    TTimespan value = picker->Value();
    // The bounds are worked out at the moment of the change and passed as file-time numbers, next
    // to the serialised interval itself.
    const int64_t start =
        TVellFileTime::FromDateTime(value.GetTimespanStart().ToLocalDateTime()).ToInt64();
    const int64_t end =
        TVellFileTime::FromDateTime(value.GetTimespanEnd().ToLocalDateTime()).ToInt64();
    OnFilterChanged(column, value.ToSerializableString(), start, end);
    return;
  }
  std::string text;
  // An editable box gives the text in its edit field, so typed values count as well as listed
  // ones. Both text kinds send cNoDate for the two bounds.
  if (auto* box = dynamic_cast<QComboBox*>(pControl))
    text = box->currentText().toStdString();
  else if (auto* list = dynamic_cast<TCheckListCombobox*>(pControl))
    text = list->CaptionEdit()->text().toStdString();
  OnFilterChanged(column, text, cNoDate, cNoDate);
}

} // namespace norvane
