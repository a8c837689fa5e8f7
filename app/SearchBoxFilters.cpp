/*
 * Keeps the search filters in step between the stored filter options, the labels of the filter
 * bar, the pop-ups and the ribbon commands. A change comes in when a pop-up hides, a label or its
 * remove button is clicked, or a ribbon command runs; the handler writes the new state and asks
 * the presenter for a search. GetFilterExpressions turns that state into search conditions, and
 * UpdateFilterPanel rebuilds the labels from it. Sizes, dates and the include and exclude switches
 * live in the options, while the checked file groups and the switch of the group filter live in
 * this object. A label is known by the number in its "filterTag" property, which links it to its
 * click and its removal.
 */
#include "app/SearchBoxFilters.h"

#include "foundation/ItemModelTypes.h"
#include "foundation/StringUtils.h"
#include "model/metadata/SizeFormats.h"
#include "platform/Exceptions.h"
#include "search/Expressions.h"
#include "search/ExpressionsColumns.h"
#include "search/ExpressionsValues.h"
#include "searchui/CustomStyleDropdown.h"
#include "searchui/FilterPopups.h"
#include "searchui/IntervalPicker.h"
#include "searchui/PopupControls.h"
#include "searchui/QueryComposer.h"
#include "settings/FileTypeGroups.h"
#include "settings/Options.h"
#include "settings/OptionsFilters.h"
#include "ui/ControlsCommon.h"
#include "ui/Dialogs.h"
#include "ui/Ribbon.h"
#include "ui/SpinEdit.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QToolButton>
#include <algorithm>

namespace norvane {

namespace {

// Takes pointer and length, because a string_view need not end in a null character. The text is
// read as UTF-8.
QString Q(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

/// Label clicks and hovering, for every label of the bar.
class TFilterLabelEvents final : public QObject {
public:
  std::function<void(QLabel*)> OnClick;
  // Gets the label the mouse came onto, or nullptr when the mouse left one; UpdateRemoveButton
  // relies on that nullptr to hide the button.
  std::function<void(QLabel*)> OnHover;
  /// The mouse came onto (true) or left a label.
  std::function<void(QLabel*, bool)> OnHotChange;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override {
    auto* label = qobject_cast<QLabel*>(pWatched);
    if (!label)
      return false;
    switch (pEvent->type()) {
    case QEvent::MouseButtonRelease:
      if (static_cast<QMouseEvent*>(pEvent)->button() == Qt::LeftButton && OnClick)
        OnClick(label);
      // The release is consumed for the other mouse buttons as well, though OnClick runs for the
      // left one alone.
      return true;
    case QEvent::Enter:
      if (OnHotChange)
        OnHotChange(label, true);
      if (OnHover)
        OnHover(label);
      break;
    case QEvent::Leave:
      if (OnHotChange)
        OnHotChange(label, false);
      if (OnHover)
        OnHover(nullptr);
      break;
    default:
      break;
    }
    return false;
  }
};

/// The picture of "remove all filters": a funnel with a cross (a plain cross
/// would look like the remove button of a single label beside it).
constexpr std::string_view cRemoveAllGlyph = "filter-off";

} // namespace

TSearchBoxFilters::TSearchBoxFilters(TSearchBoxFilterControls pControls,
                                     std::shared_ptr<TGlobalOptions> pOptions)
    : fControls(pControls), fOptions(std::move(pOptions)), fFilterBar(pControls.FilterBar) {
  if (!fControls.FilterBar)
    throw EArgumentNilException("pControls.FilterBar");
  if (!fOptions)
    throw EArgumentNilException("pOptions");
  // The pop-ups become children of this window, so it may delete them before this object goes;
  // fPopupGuards is there to notice that.
  QWidget* owner = fControls.PopupOwner ? fControls.PopupOwner : fControls.FilterBar->window();
  fSizeFilter = new TVellSizeFilter(owner);
  fFilesFolders = new TVellFilesFoldersDropdown(owner);
  fFileGroups = new TVellFileGroupsFilterDropdown(owner);
  fComposer = new TVellQueryComposer(owner);

  // Size pop-up: loaded from the settings once here, and before each showing.
  TNRVFilterOptions& filter = Filter();
  fSizeFilter->MinimumSizeCheckbox()->SetCheckedWithoutClick(filter.GetMinSizeFilterActive());
  fSizeFilter->MaximumSizeCheckbox()->SetCheckedWithoutClick(filter.GetMaxSizeFilterActive());
  fSizeFilter->CustomSearchMinSize()->SetValue(filter.GetMinSizeFilter());
  fSizeFilter->CustomSearchMaxSize()->SetValue(filter.GetMaxSizeFilter());
  fSizeFilter->OnHide = [this](TVellFilterPopup&) { SizeFilterHidden(); };
  fFilesFolders->OnHide = [this](TVellFilterPopup&) { FilesFoldersHidden(); };
  fFileGroups->OnHide = [this](TVellFilterPopup&) { FileGroupsHidden(); };

  // The three date pickers.
  const TTimespan* stored[] = {&filter.GetDateAccessedFilter(), &filter.GetDateCreatedFilter(),
                               &filter.GetDateModifiedFilter()};
  // The index is the numeric value of TDateFilter. The stored spans, fDatePickers, fDateTriggers
  // and the command names in ShowDateFilter must all keep the order Accessed, Created, Modified,
  // or a picker would edit another date's filter.
  for (int i = 0; i < 3; ++i) {
    auto* picker = new TVellIntervalPickerPopup(owner);
    picker->SetPredefinedIntervals({TIntervalDefinition::ThisWeek, TIntervalDefinition::ThisMonth,
                                    TIntervalDefinition::ThisYear, TIntervalDefinition::LastYear,
                                    TIntervalDefinition::CustomTimeSince,
                                    TIntervalDefinition::CustomInterval});
    picker->SetShowCheckboxes(true);
    picker->SetShowButtons(true);
    picker->SetShowTimePickers(false);
    picker->SetMinDate(kUnixDateDelta);
    picker->SetMaxDate(kMaxDateTime);
    picker->SetTimespan(*stored[i]);
    // Captured by value below, so each handler keeps its own filter after the loop has moved on.
    const auto which = static_cast<TDateFilter>(i);
    picker->OnHide = [this, which](TVellIntervalPickerPopup&) { DatePickerHidden(which); };
    fDatePickers[i] = picker;
    fDateTriggers[i] = std::make_unique<TVellRibbonPopupTrigger>(*picker, fControls.Ribbon);
    fDateTriggers[i]->OnFindCommand = fControls.FindRibbonCommand;
  }

  fSizeTrigger = std::make_unique<TVellRibbonPopupTrigger>(*fSizeFilter, fControls.Ribbon);
  fSizeTrigger->OnFindCommand = fControls.FindRibbonCommand;

  // The input help writes into the search field.
  fComposer->SetShowEmpty(false);
  fComposer->SetSyncEdit(fControls.SearchField);
  fComposer->SetDoNotAskAgainList(fOptions->GetDoNotAskAgainList());
  fComposer->OnComposerHide = [this](TVellQueryComposer&) { ComposerHidden(); };

  // The caption label stays while the bar is rebuilt.
  for (QObject* child : fFilterBar->children())
    if (auto* label = qobject_cast<QLabel*>(child)) {
      // The first label found in the bar is taken as its caption. From then on FilterLabels counts
      // any other label there as a filter label, and UpdateFilterPanel deletes it, so nothing else
      // may keep a QLabel directly in the bar.
      fCaptionLabel = label;
      break;
    }
  if (!fCaptionLabel) {
    fCaptionLabel = new QLabel(Tr("Filters: "), fFilterBar);
    fCaptionLabel->move(ScaleToControlDpi(fFilterBar, 1), 0);
    fCaptionLabel->setFixedHeight(ScaleToControlDpi(fFilterBar, 24));
    fCaptionLabel->show();
  }
  fCaptionLabel->setProperty("filterTag", cTagCaption);

  auto events = std::make_unique<TFilterLabelEvents>();
  events->OnClick = [this](QLabel* pLabel) { FilterLabelClick(pLabel); };
  events->OnHover = [this](QLabel* pLabel) { UpdateRemoveButton(pLabel); };
  // Hovering changes the picture of the remove-all label alone; the other labels show hovering
  // through the underline that UpdateRemoveButton sets.
  events->OnHotChange = [this](QLabel* pLabel, bool pHot) {
    if (pLabel->property("filterTag").toInt() == cTagRemoveAll)
      SetRemoveAllHot(*pLabel, pHot);
  };
  fHoverFilter = std::move(events);

  fRemoveButton = new QToolButton(fControls.UpperPanel ? fControls.UpperPanel : fFilterBar.data());
  fRemoveButton->setObjectName("remove_pathlabel_button");
  fRemoveButton->setAutoRaise(true);
  fRemoveButton->setText(QStringLiteral("\u00D7"));
  // The cross fills the small button without its frame's padding.
  fRemoveButton->setStyleSheet(QStringLiteral("QToolButton { padding: 0px; margin: 0px; }"));
  fRemoveButton->setToolTip(Tr(cRemoveHint));
  fRemoveButton->hide();
  QObject::connect(fRemoveButton, &QToolButton::clicked, fRemoveButton, [this] {
    // Read before RemoveFilter runs: that call can rebuild the bar, which clears
    // fRemoveButtonLabel and deletes the label. What is handed on is the tag, a plain number that
    // outlives the label.
    QLabel* label = fRemoveButtonLabel;
    fRemoveButton->hide();
    if (label)
      RemoveFilter(label->property("filterTag").toInt());
  });
  fRemoveButton->installEventFilter(fHoverFilter.get());

  // The guards turn null when the owner window deletes a pop-up, so the destructor's delete then
  // does nothing instead of freeing it twice.
  for (QWidget* popup :
       std::initializer_list<QWidget*>{fSizeFilter, fFilesFolders, fFileGroups, fComposer,
                                       fDatePickers[0], fDatePickers[1], fDatePickers[2]})
    fPopupGuards.emplace_back(popup);
  SyncGroups();
  // Needs the caption label, the event filter, the remove button and the date pickers, so it comes
  // after they are made.
  UpdateFilterPanel();
  // The labels hold text that is already translated, so a change of language has to build them
  // anew.
  fLanguageChange = std::make_unique<TLanguageChangeSubscription>([this] { UpdateFilterPanel(); });
}

TSearchBoxFilters::~TSearchBoxFilters() {
  // The subscription goes first, so that no language change can rebuild the bar during the
  // teardown. The triggers follow before the pop-ups, because they were made for these pop-ups and
  // would otherwise outlast them.
  fLanguageChange.reset();
  for (auto& trigger : fDateTriggers)
    trigger.reset();
  fSizeTrigger.reset();
  // The pop-ups' handlers point here: they go with this, unless their owner
  // window took them already.
  for (const QPointer<QWidget>& popup : fPopupGuards)
    delete popup.data();
  // The labels belong to the bar, which may live longer than this object, while their event filter
  // ends with it. FilterLabels returns a separate list, so deleting during the loop is sound; the
  // caption label stays in the bar.
  for (QLabel* label : FilterLabels())
    delete label;
  delete fRemoveButton.data();
}

void TSearchBoxFilters::SetPresenter(std::weak_ptr<TSearchBoxPresenter> pPresenter) {
  fPresenter = std::move(pPresenter);
}

TNRVFilterOptions& TSearchBoxFilters::Filter() const {
  // The result is dereferenced without a test, so the options must have a filter object for as
  // long as this one is used.
  return *fOptions->GetFilterOptions();
}

void TSearchBoxFilters::StartSearchDelayed() {
  // Without a live presenter there is no search to start, but the changed filter still has to
  // show, so the bar is rebuilt directly. DoStartSearch falls back in the same way.
  if (auto presenter = fPresenter.lock())
    presenter->StartSearchDelayed(1);
  else
    UpdateFilterPanel();
}

void TSearchBoxFilters::DoStartSearch() {
  if (auto presenter = fPresenter.lock())
    presenter->DoStartSearch();
  else
    UpdateFilterPanel();
}

// --- File groups ---------------------------------------------------------------------

void TSearchBoxFilters::SyncGroups() {
  // Takes the group list from the options anew and carries the checks over by caption, so they
  // survive reordering; a renamed group counts as new and starts unchecked. Missing settings or an
  // empty list leave fGroups empty.
  const std::shared_ptr<IFileTypeGroups> groups = fOptions->GetFileTypes();
  std::vector<TGroupCheck> fresh;
  if (groups)
    for (int32_t i = 0; i < groups->Count(); ++i) {
      TGroupCheck entry{groups->GetItem(i)->GetCaption(), false};
      for (const TGroupCheck& old : fGroups)
        if (old.Caption == entry.Caption)
          entry.Checked = old.Checked;
      fresh.push_back(std::move(entry));
    }
  // A list that is not empty leaves here with at least one group checked. If A was the one checked
  // and the new list is B, C, then B is checked, so that the group filter has something to filter
  // by when it is switched on.
  if (!fresh.empty() && std::none_of(fresh.begin(), fresh.end(), [](auto& g) { return g.Checked; }))
    fresh.front().Checked = true;
  fGroups = std::move(fresh);
}

int TSearchBoxFilters::FileGroupCount() {
  // Counting also reloads the list. FileGroupCaption, IsFileGroupChecked and SetFileGroupChecked
  // work on the list as it was last loaded, so call this first when the groups may have changed.
  SyncGroups();
  return static_cast<int>(fGroups.size());
}

std::string TSearchBoxFilters::FileGroupCaption(int pIndex) {
  // An index out of range gives an empty caption; ShowFileGroupsDialog passes that on when a
  // label's group is no longer in the list.
  return pIndex >= 0 && pIndex < static_cast<int>(fGroups.size())
             ? fGroups[static_cast<size_t>(pIndex)].Caption
             : std::string();
}

bool TSearchBoxFilters::IsFileGroupChecked(int pIndex) {
  return pIndex >= 0 && pIndex < static_cast<int>(fGroups.size()) &&
         fGroups[static_cast<size_t>(pIndex)].Checked;
}

void TSearchBoxFilters::SetFileGroupChecked(int pIndex, bool pValue) {
  // Changes the check alone: it neither switches the group filter on nor starts a search, and an
  // index out of range is ignored.
  if (pIndex >= 0 && pIndex < static_cast<int>(fGroups.size()))
    fGroups[static_cast<size_t>(pIndex)].Checked = pValue;
}

void TSearchBoxFilters::ToggleFileGroupFilter() {
  // The checks of the groups are left alone, so switching the filter off and on again brings back
  // the same choice.
  fGalleryChecked = !fGalleryChecked;
  StartSearchDelayed();
}

// --- ISearchFilterParts ---------------------------------------------------------------

void TSearchBoxFilters::Refresh() {
  UpdateFilterPanel();
}

bool TSearchBoxFilters::HasActiveFilter() {
  const TNRVFilterOptions& filter = Filter();
  // The include-files, include-folders and exclude switches do not count as active filters here.
  return fGalleryChecked || filter.GetMinSizeFilterActive() || filter.GetMaxSizeFilterActive() ||
         filter.GetDateAccessedFilterActive() || filter.GetDateCreatedFilterActive() ||
         filter.GetDateModifiedFilterActive();
}

std::vector<std::shared_ptr<IExpression>> TSearchBoxFilters::GetFilterExpressions() {
  // The result has a slot for each size and date filter, with nullptr where it is off, so a caller
  // must skip empty entries. The group condition comes first but has a slot only while its filter
  // is on. With just the accessed date active the list is null, null, date, null, null.
  std::vector<std::shared_ptr<IExpression>> parts;
  const TNRVFilterOptions& filter = Filter();
  if (fGalleryChecked) {
    std::shared_ptr<IExpression> groups;
    // The checked groups are joined with OR, since a file needs to match just one of them: A and C
    // checked gives "A or C". If none is checked the condition stays null and is added as such.
    for (const TGroupCheck& group : fGroups) {
      if (!group.Checked)
        continue;
      std::shared_ptr<IExpression> condition =
          std::make_shared<TFileTypeGroupExpression>(group.Caption, TStringOperator::Equals, false);
      if (groups)
        groups = groups->OrWith(condition);
      else
        groups = condition;
    }
    parts.push_back(groups);
  }
  const TShellColumnId size = MetaDataColumn(TViewType::vt_Size);
  // Both bounds are inclusive, so an equal minimum and maximum still match files of exactly that
  // size.
  parts.push_back(filter.GetMinSizeFilterActive()
                      ? std::make_shared<TSizeExpression>(size, TOperator::LargerOrEqual,
                                                          filter.GetMinSizeFilter(), false)
                      : nullptr);
  parts.push_back(filter.GetMaxSizeFilterActive()
                      ? std::make_shared<TSizeExpression>(size, TOperator::SmallerOrEqual,
                                                          filter.GetMaxSizeFilter(), false)
                      : nullptr);
  const auto date = [](bool pActive, const TTimespan& pSpan,
                       TViewType pColumn) -> std::shared_ptr<IExpression> {
    if (!pActive)
      return nullptr;
    // The bounds are computed now: the search's threads share the span.
    TTimespan span = pSpan;
    span.UpdateTimespanValues();
    return std::make_shared<TTimespanExpression>(span, MetaDataColumn(pColumn), false);
  };
  parts.push_back(date(filter.GetDateAccessedFilterActive(), filter.GetDateAccessedFilter(),
                       TViewType::vt_LastAccess));
  parts.push_back(date(filter.GetDateCreatedFilterActive(), filter.GetDateCreatedFilter(),
                       TViewType::vt_CreationDate));
  parts.push_back(date(filter.GetDateModifiedFilterActive(), filter.GetDateModifiedFilter(),
                       TViewType::vt_LastChange));
  return parts;
}

// --- The bar -----------------------------------------------------------------------------

std::vector<QLabel*> TSearchBoxFilters::FilterLabels() const {
  std::vector<QLabel*> labels;
  if (!fFilterBar)
    return labels;
  // children() lists the labels in the order they were made; AddFilterLabel counts on this when it
  // takes the last one as its neighbour.
  for (QObject* child : fFilterBar->children())
    if (auto* label = qobject_cast<QLabel*>(child); label && label != fCaptionLabel)
      labels.push_back(label);
  return labels;
}

QLabel* TSearchBoxFilters::FilterLabel(int pTag) const {
  for (QLabel* label : FilterLabels())
    if (label->property("filterTag").toInt() == pTag)
      return label;
  return nullptr;
}

void TSearchBoxFilters::SetRemoveAllHot(QLabel& pLabel, bool pHot) {
  const int size = ScaleToControlDpi(fFilterBar, 16);
  pLabel.setPixmap(RibbonGlyph(cRemoveAllGlyph)
                       .pixmap(QSize(size, size), pLabel.devicePixelRatioF(),
                               pHot ? QIcon::Active : QIcon::Disabled));
}

QLabel* TSearchBoxFilters::AddFilterLabel(const std::string& pText, std::string_view pHint,
                                          int pTag, const QFont& pFont, bool pRemoveAllGlyph) {
  // The new label is placed after the one added last, or after the caption when the bar is
  // otherwise empty. Labels must therefore be added in the order in which they are to appear.
  QWidget* last = fCaptionLabel;
  const std::vector<QLabel*> labels = FilterLabels();
  if (!labels.empty())
    last = labels.back();
  auto* label = new QLabel(Q(pText), fFilterBar);
  label->setProperty("filterTag", pTag);
  label->setFont(pFont);
  label->setToolTip(Tr(pHint));
  label->setCursor(Qt::PointingHandCursor);
  label->setFixedHeight(ScaleToControlDpi(fFilterBar, 24));
  if (pRemoveAllGlyph)
    SetRemoveAllHot(*label, false);
  label->adjustSize();
  label->setFixedHeight(ScaleToControlDpi(fFilterBar, 24));
  // Example at 96 dpi in a bar 300 wide: after a label at x 200 with width 60 the next one starts
  // at 275. With width 50 it would end at 325, so it moves to x 1, one row (24) further down. A
  // label wider than the bar gets a row of its own and is cut off.
  int left = last->x() + last->width() + ScaleToControlDpi(fFilterBar, 5 + 10);
  int top = last->y();
  if (left + label->width() > fFilterBar->width()) {
    // A new row.
    left = ScaleToControlDpi(fFilterBar, 1);
    top = last->y() + ScaleToControlDpi(fFilterBar, 24);
  }
  label->move(left, top);
  label->installEventFilter(fHoverFilter.get());
  label->show();
  return label;
}

void TSearchBoxFilters::UpdateFilterPanel() {
  if (!fFilterBar)
    return;
  if (fRemoveButton)
    fRemoveButton->hide();
  // Cleared before the labels are deleted, because UpdateRemoveButton would otherwise change the
  // font of a label that is gone.
  fRemoveButtonLabel = nullptr;
  for (QLabel* label : FilterLabels())
    delete label;
  // The tags of the group labels are positions in fGroups, so the list has to be current before
  // the labels are made.
  SyncGroups();
  const TNRVFilterOptions& filter = Filter();
  // Starts from the caption's font for its family and size, but drops the caption's own emphasis.
  // The underline in particular must be off, since it marks the hovered label.
  QFont font = fCaptionLabel->font();
  font.setBold(false);
  font.setItalic(false);
  font.setUnderline(false);
  std::vector<QLabel*> green;
  // While the group filter is on, one label for each checked group takes the place of the "Files"
  // label. The group at position 2 gets the tag cTagGroupBase + 2, from which RemoveFilter finds
  // it again.
  if (fGalleryChecked) {
    for (size_t i = 0; i < fGroups.size(); ++i)
      if (fGroups[i].Checked)
        green.push_back(AddFilterLabel(ShownFileGroupCaption(fGroups[i].Caption), cLabelHint,
                                       cTagGroupBase + static_cast<int>(i), font));
  } else if (filter.GetIncludeFiles()) {
    green.push_back(AddFilterLabel(Translate("Files"), cLabelHint, cTagFiles, font));
  }
  if (filter.GetIncludeFolders())
    green.push_back(AddFilterLabel(Translate("Folders"), cLabelHint, cTagFolders, font));
  // The picker itself words the interval, so the stored span has to be in it before the caption is
  // asked for.
  const auto dateLabel = [&](bool pActive, const char* pPrefix, int pTag,
                             TVellIntervalPickerPopup* pPicker, const TTimespan& pStored) {
    if (!pActive)
      return;
    // An open picker shows what the user is choosing; it is not reset.
    if (!pPicker->isVisible())
      pPicker->SetTimespan(pStored);
    green.push_back(
        AddFilterLabel(FormatPlaceholders1(Translate(pPrefix), pPicker->GetIntervalCaption(true)),
                       cLabelHint, pTag, font));
  };
  dateLabel(filter.GetDateAccessedFilterActive(), TrNoop("Accessed: {0}"), cTagAccessed,
            fDatePickers[0], filter.GetDateAccessedFilter());
  dateLabel(filter.GetDateCreatedFilterActive(), TrNoop("Created: {0}"), cTagCreated,
            fDatePickers[1], filter.GetDateCreatedFilter());
  dateLabel(filter.GetDateModifiedFilterActive(), TrNoop("Modified: {0}"), cTagModified,
            fDatePickers[2], filter.GetDateModifiedFilter());
  if (filter.GetMinSizeFilterActive())
    green.push_back(
        AddFilterLabel(FormatPlaceholders1(Translate("Minimum size: {0}"),
                                           TSizeFormatHelper::FormatSize(
                                               TSizeFormat::Default(), filter.GetMinSizeFilter())),
                       cLabelHint, cTagMinSize, font));
  if (filter.GetMaxSizeFilterActive())
    green.push_back(
        AddFilterLabel(FormatPlaceholders1(Translate("Maximum size: {0}"),
                                           TSizeFormatHelper::FormatSize(
                                               TSizeFormat::Default(), filter.GetMaxSizeFilter())),
                       cLabelHint, cTagMaxSize, font));
  // The colour is set in one pass over the labels collected so far. The exclude and remove-all
  // labels are made afterwards and so do not turn green.
  for (QLabel* label : green) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(26, 154, 26));
    label->setPalette(palette);
  }
  if (filter.GetExcludeFilterEnabled()) {
    QLabel* label = AddFilterLabel(Translate("Exclude Filter"), cLabelHint, cTagExclude, font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 102, 102));
    label->setPalette(palette);
  }
  // The bar always holds its caption, so the remove-all glyph is always there:
  // greyed, and in its own colours while the mouse is over it.
  QLabel* removeAll = AddFilterLabel({}, cRemoveAllHint, cTagRemoveAll, font, true);

  // The remove-all label was placed last, so its lower edge is that of the last row. With the
  // caption at y 0 and 96 dpi, one row gives a height of 24 and two rows give 48.
  const int height = removeAll->y() + removeAll->height();
  fFilterBar->setFixedHeight(height);
  if (fControls.UpperPanel && fControls.UpperPanel != fFilterBar)
    fControls.UpperPanel->setFixedHeight(height + ScaleToControlDpi(fFilterBar, 24));
  if (fControls.UpperPanel)
    fControls.UpperPanel->update();
  if (fControls.LowerPanel)
    fControls.LowerPanel->update();
}

void TSearchBoxFilters::UpdateRemoveButton(QLabel* pHovered) {
  if (!fRemoveButton)
    return;
  if (pHovered == nullptr) {
    // Leaving a label for its own remove button keeps the button.
    if (fRemoveButton->underMouse())
      return;
    // The hovered label is underlined as long as it owns the button, so both marks are taken back
    // together.
    if (fRemoveButtonLabel) {
      QFont font = fRemoveButtonLabel->font();
      font.setUnderline(false);
      fRemoveButtonLabel->setFont(font);
    }
    fRemoveButton->hide();
    fRemoveButtonLabel = nullptr;
    return;
  }
  const int tag = pHovered->property("filterTag").toInt();
  // Neither of these two stands for a single filter, so they get no remove button.
  if (tag == cTagCaption || tag == cTagRemoveAll)
    return;
  // The previous label can still be underlined here: leaving it for its remove button kept both
  // marks, and the mouse may then have gone straight on to another label.
  if (fRemoveButtonLabel && fRemoveButtonLabel != pHovered) {
    QFont font = fRemoveButtonLabel->font();
    font.setUnderline(false);
    fRemoveButtonLabel->setFont(font);
  }
  QFont font = pHovered->font();
  font.setUnderline(true);
  pHovered->setFont(font);
  fRemoveButtonLabel = pHovered;
  QWidget* parent = fRemoveButton->parentWidget();
  // The button's parent may be the upper panel and not the bar, so the position goes from the
  // label to the window and from there into the parent's coordinates.
  const QPoint at = pHovered->mapTo(pHovered->window(), QPoint(pHovered->width() + 3, -3));
  const QPoint local = parent->mapFrom(pHovered->window(), at);
  // At 96 dpi this gives a button of 12 by 12. Its x is the label's right edge plus 3 minus 1, so
  // it covers 2 to 14 of the gap; on a label 24 high it starts at -3 + 12 - 5 + 2, which is 6
  // below the label's top.
  const int size = ScaleToControlDpi(fFilterBar, 10);
  // Within the gap to the next label (15 pixels at 96 dpi), not over it.
  fRemoveButton->setGeometry(local.x() - 1, local.y() + pHovered->height() / 2 - size / 2 + 2,
                             size + 2, size + 2);
  fRemoveButton->raise();
  fRemoveButton->show();
}

void TSearchBoxFilters::RemoveFilter(int pTag) {
  TNRVFilterOptions& filter = Filter();
  switch (pTag) {
  case cTagFiles:
    // Taking away one of the two kinds switches the other on, so the search still lists something.
    // The folders case below mirrors this.
    filter.SetIncludeFiles(false);
    filter.SetIncludeFolders(true);
    break;
  case cTagFolders:
    filter.SetIncludeFiles(true);
    filter.SetIncludeFolders(false);
    break;
  case cTagMinSize:
    filter.SetMinSizeFilterActive(false);
    fSizeFilter->MinimumSizeCheckbox()->SetCheckedWithoutClick(false);
    break;
  case cTagMaxSize:
    filter.SetMaxSizeFilterActive(false);
    fSizeFilter->MaximumSizeCheckbox()->SetCheckedWithoutClick(false);
    break;
  case cTagCreated:
    filter.SetDateCreatedFilterActive(false);
    break;
  case cTagModified:
    filter.SetDateModifiedFilterActive(false);
    break;
  case cTagAccessed:
    filter.SetDateAccessedFilterActive(false);
    break;
  case cTagExclude:
    filter.SetExcludeFilterEnabled(false);
    break;
  case cTagRemoveAll:
    // Back to the starting state, which is files without folders. The filters are switched off,
    // but their sizes and date spans stay stored and return when a filter is switched on again.
    filter.SetIncludeFiles(true);
    filter.SetIncludeFolders(false);
    filter.SetExcludeFilterEnabled(false);
    filter.SetMinSizeFilterActive(false);
    filter.SetMaxSizeFilterActive(false);
    fSizeFilter->MinimumSizeCheckbox()->SetCheckedWithoutClick(false);
    fSizeFilter->MaximumSizeCheckbox()->SetCheckedWithoutClick(false);
    filter.SetDateAccessedFilterActive(false);
    filter.SetDateCreatedFilterActive(false);
    filter.SetDateModifiedFilterActive(false);
    for (auto group = fGroups.rbegin(); group != fGroups.rend(); ++group)
      group->Checked = false;
    fGalleryChecked = false;
    // Keeps the rule of SyncGroups that one group stays checked, ready for the next time the group
    // filter is switched on.
    if (!fGroups.empty())
      fGroups.front().Checked = true;
    break;
  default:
    // The tag was given when the label was made; the list may have become shorter since, so its
    // position is tested again.
    if (pTag >= cTagGroupBase && pTag - cTagGroupBase < static_cast<int>(fGroups.size())) {
      // With A and C checked, removing A finds 2 checks: A is cleared and the filter stays on.
      // Removing C next finds 1: C keeps its check and the filter goes off.
      const int checked = static_cast<int>(
          std::count_if(fGroups.begin(), fGroups.end(), [](auto& g) { return g.Checked; }));
      // The last group keeps its check as the choice for next time; the
      // filter itself goes off.
      fGroups[static_cast<size_t>(pTag - cTagGroupBase)].Checked = checked == 1;
      fGalleryChecked = checked != 1;
    }
    break;
  }
  // Uses the direct start, where the pop-ups and ribbon commands use the delayed one. The bar may
  // be rebuilt by it, so a label pointer held by a caller should not be used afterwards.
  DoStartSearch();
}

void TSearchBoxFilters::ShowBelow(QWidget* pPopup, QWidget* pLabel) {
  pPopup->adjustSize();
  const QPoint at = pLabel->mapToGlobal(QPoint(0, pLabel->height() + ScaleToControlDpi(pLabel, 5)));
  pPopup->move(at);
  pPopup->show();
  pPopup->raise();
  pPopup->activateWindow();
}

void TSearchBoxFilters::FilterLabelClick(QLabel* pLabel) {
  if (!pLabel)
    return;
  // The group test below takes any tag from cTagGroupBase up, and the date and exclude tags are
  // tested after it. Those constants must therefore stay below cTagGroupBase, or their labels
  // would open the group list.
  const int tag = pLabel->property("filterTag").toInt();
  const TNRVFilterOptions& filter = Filter();
  if (tag == cTagRemoveAll) {
    RemoveFilter(cTagRemoveAll);
    return;
  }
  if (tag == cTagMinSize || tag == cTagMaxSize) {
    ShowSizeFilter(pLabel);
  } else if (tag == cTagFiles || tag == cTagFolders) {
    if (QApplication::closingDown())
      return;
    // Loaded from the options before each showing, because FilesFoldersHidden compares the boxes
    // with the options to decide whether a new search is needed.
    fFilesFolders->IncludeFilesCheckbox()->setChecked(filter.GetIncludeFiles());
    fFilesFolders->IncludeFoldersCheckbox()->setChecked(filter.GetIncludeFolders());
    ShowBelow(fFilesFolders, pLabel);
  } else if (tag >= cTagGroupBase) {
    if (QApplication::closingDown())
      return;
    // The rows must have the same order as fGroups: FileGroupsHidden matches row and group by
    // position, not by the shown caption, which can differ from the stored one.
    SyncGroups();
    QListWidget* list = fFileGroups->FileGroups();
    list->clear();
    for (const TGroupCheck& group : fGroups) {
      list->addItem(Q(ShownFileGroupCaption(group.Caption)));
      list->item(list->count() - 1)->setSelected(group.Checked);
    }
    ShowBelow(fFileGroups, pLabel);
  } else if (tag == cTagAccessed) {
    ShowDateAccessedFilter(pLabel);
  } else if (tag == cTagCreated) {
    ShowDateCreatedFilter(pLabel);
  } else if (tag == cTagModified) {
    ShowDateModifiedFilter(pLabel);
  } else if (tag == cTagExclude) {
    if (OnShowExcludeFilterDialog)
      OnShowExcludeFilterDialog();
  }
}

// --- Pop-ups -----------------------------------------------------------------------------

void TSearchBoxFilters::ShowDateAccessedFilter(QWidget* pSender) {
  ShowDateFilter(TDateFilter::Accessed, pSender);
}
void TSearchBoxFilters::ShowDateCreatedFilter(QWidget* pSender) {
  ShowDateFilter(TDateFilter::Created, pSender);
}
void TSearchBoxFilters::ShowDateModifiedFilter(QWidget* pSender) {
  ShowDateFilter(TDateFilter::Modified, pSender);
}

void TSearchBoxFilters::ShowDateFilter(TDateFilter pWhich, QWidget* pSender) {
  const TNRVFilterOptions& filter = Filter();
  const TTimespan& stored = pWhich == TDateFilter::Accessed  ? filter.GetDateAccessedFilter()
                            : pWhich == TDateFilter::Created ? filter.GetDateCreatedFilter()
                                                             : filter.GetDateModifiedFilter();
  TVellIntervalPickerPopup* picker = fDatePickers[static_cast<int>(pWhich)];
  // Reset to the stored span, so a choice cancelled earlier does not appear again.
  picker->SetTimespan(stored);
  // A label places the picker below itself. Any other sender is tried at the ribbon first, then as
  // a plain widget, and without a sender the picker shows where it is.
  if (qobject_cast<QLabel*>(pSender)) {
    ShowBelow(picker, pSender);
    return;
  }
  // Asked by the ribbon: below its interval command.
  static constexpr std::string_view commands[3] = {
      "DateAccessedIntervalAction", "DateCreatedIntervalAction", "DateModifiedIntervalAction"};
  if (ShowBelowRibbonCommand(*fDateTriggers[static_cast<int>(pWhich)],
                             commands[static_cast<int>(pWhich)]))
    return;
  if (pSender)
    ShowBelow(picker, pSender);
  else
    picker->show();
}

bool TSearchBoxFilters::ShowBelowRibbonCommand(TVellRibbonPopupTrigger& pTrigger,
                                               std::string_view pCommandName) {
  TUICommand* command = fControls.Ribbon ? fControls.Ribbon->CommandByName(pCommandName) : nullptr;
  // False tells the caller that nothing was shown, because there is no ribbon or it does not know
  // the command, and that it must place the pop-up itself.
  if (!command)
    return false;
  // Shown once the ribbon has finished handling the click.
  pTrigger.SetRibbonCommand(command);
  pTrigger.SetAlignment(TAlignment::taLeftJustify);
  pTrigger.ShowPopup();
  return true;
}

void TSearchBoxFilters::ShowSizeFilter(QWidget* pSender) {
  const TNRVFilterOptions& filter = Filter();
  // The ribbon's size commands change the options while this pop-up is closed, so its boxes and
  // values are loaded again before it shows.
  fSizeFilter->MinimumSizeCheckbox()->SetCheckedWithoutClick(filter.GetMinSizeFilterActive());
  fSizeFilter->MaximumSizeCheckbox()->SetCheckedWithoutClick(filter.GetMaxSizeFilterActive());
  fSizeFilter->CustomSearchMinSize()->SetValue(filter.GetMinSizeFilter());
  fSizeFilter->CustomSearchMaxSize()->SetValue(filter.GetMaxSizeFilter());
  if (qobject_cast<QLabel*>(pSender)) {
    ShowBelow(fSizeFilter, pSender);
    return;
  }
  // The way through the ribbon does not pass ShowBelow, which would otherwise fit the size.
  fSizeFilter->adjustSize();
  if (ShowBelowRibbonCommand(*fSizeTrigger, "SizeFilterPopupAction"))
    return;
  if (pSender)
    ShowBelow(fSizeFilter, pSender);
  else
    fSizeFilter->show();
}

void TSearchBoxFilters::ShowQueryComposer(QWidget* pSender) {
  fComposer->UpdateFileTypes(fOptions->GetFileTypes());
  // The width is used just below, so the size has to be fitted first.
  fComposer->adjustSize();
  if (pSender) {
    // Lines up the right edges: with a sender 200 wide and a composer 350 wide the offset is -150,
    // so the composer reaches to the left of the sender.
    const QPoint at = pSender->mapToGlobal(QPoint(
        pSender->width() - fComposer->width(), pSender->height() + ScaleToControlDpi(pSender, 5)));
    fComposer->move(at);
  }
  fComposer->show();
  fComposer->raise();
  fComposer->activateWindow();
}

void TSearchBoxFilters::SizeFilterHidden() {
  // Cancel leaves the options untouched. The pop-up still holds the rejected values, which
  // ShowSizeFilter replaces at the next opening.
  if (fSizeFilter->ModalResult() == mrCancel)
    return;
  TNRVFilterOptions& filter = Filter();
  const bool minOn = fSizeFilter->MinimumSizeCheckbox()->isChecked();
  const bool maxOn = fSizeFilter->MaximumSizeCheckbox()->isChecked();
  const int64_t minValue = fSizeFilter->CustomSearchMinSize()->Value();
  const int64_t maxValue = fSizeFilter->CustomSearchMaxSize()->Value();
  // Compared before the setters below overwrite the old values. A new number counts only while its
  // filter is on: changing the minimum from 5 to 10 with its box unchecked stores 10 but starts no
  // search.
  const bool changed = minOn != filter.GetMinSizeFilterActive() ||
                       (minOn && minValue != filter.GetMinSizeFilter()) ||
                       maxOn != filter.GetMaxSizeFilterActive() ||
                       (maxOn && maxValue != filter.GetMaxSizeFilter());
  filter.SetMinSizeFilterActive(minOn);
  filter.SetMaxSizeFilterActive(maxOn);
  filter.SetMinSizeFilter(minValue);
  filter.SetMaxSizeFilter(maxValue);
  // Runs even when nothing differs, and before the search, so a listener must cope with unchanged
  // values.
  if (OnSizeFiltersChanged)
    OnSizeFiltersChanged();
  if (changed)
    StartSearchDelayed();
}

void TSearchBoxFilters::FilesFoldersHidden() {
  if (fFilesFolders->ModalResult() == mrCancel)
    return;
  TNRVFilterOptions& filter = Filter();
  const bool files = fFilesFolders->IncludeFilesCheckbox()->isChecked();
  const bool folders = fFilesFolders->IncludeFoldersCheckbox()->isChecked();
  // Has to be worked out before the two setters, after which both sides would be equal.
  const bool changed = files != filter.GetIncludeFiles() || folders != filter.GetIncludeFolders();
  filter.SetIncludeFiles(files);
  filter.SetIncludeFolders(folders);
  if (changed)
    StartSearchDelayed();
}

void TSearchBoxFilters::FileGroupsHidden() {
  if (fFileGroups->ModalResult() == mrCancel)
    return;
  QListWidget* list = fFileGroups->FileGroups();
  bool changed = false;
  // Bounded by both lengths, because fGroups may have been loaded anew while the list was open. If
  // the user cleared every row, the next SyncGroups checks the first group again.
  for (int i = 0; i < list->count() && i < static_cast<int>(fGroups.size()); ++i) {
    const bool selected = list->item(i)->isSelected();
    TGroupCheck& group = fGroups[static_cast<size_t>(i)];
    if (group.Checked != selected) {
      group.Checked = selected;
      changed = true;
    }
  }
  if (changed)
    StartSearchDelayed();
}

void TSearchBoxFilters::DatePickerHidden(TDateFilter pWhich) {
  TVellIntervalPickerPopup* picker = fDatePickers[static_cast<int>(pWhich)];
  if (picker->ModalResult() == mrCancel)
    return;
  TNRVFilterOptions& filter = Filter();
  const TTimespan value = picker->Timespan();
  // Confirming the same span is ignored only if the filter is already on; while it is off, the
  // same span still switches it on and starts a search.
  switch (pWhich) {
  case TDateFilter::Accessed:
    if (filter.GetDateAccessedFilterActive() && filter.GetDateAccessedFilter().Equals(value))
      return;
    filter.SetDateAccessedFilter(value);
    filter.SetDateAccessedFilterActive(true);
    break;
  case TDateFilter::Created:
    if (filter.GetDateCreatedFilterActive() && filter.GetDateCreatedFilter().Equals(value))
      return;
    filter.SetDateCreatedFilter(value);
    filter.SetDateCreatedFilterActive(true);
    break;
  case TDateFilter::Modified:
    if (filter.GetDateModifiedFilterActive() && filter.GetDateModifiedFilter().Equals(value))
      return;
    filter.SetDateModifiedFilter(value);
    filter.SetDateModifiedFilterActive(true);
    break;
  }
  StartSearchDelayed();
}

void TSearchBoxFilters::ComposerHidden() {
  if (fComposer->ModalResult() == mrCancel)
    return;
  TNRVFilterOptions& filter = Filter();
  bool filtersChanged = false;
  // The composed text now says what the file-group and date filters said.
  // A group filter that was on goes off; one that was off stays off: turned
  // on, it would add a group the user did not choose to the composed one
  // (the remembered group AND the composed group lists next to nothing).
  const bool typeComposed = (fComposer->FileGroupsRadioBtn()->isChecked() &&
                             !fComposer->FileGroupsBox()->currentText().isEmpty()) ||
                            (fComposer->FileExtensionRadioBtn()->isChecked() &&
                             !fComposer->FileExtensionEdit()->text().isEmpty());
  if (typeComposed && fGalleryChecked) {
    fGalleryChecked = false;
    filtersChanged = true;
  }
  if (fComposer->FileDateCheckBox()->isChecked() &&
      !fComposer->FileDateCombobox()->currentText().isEmpty()) {
    // Asked before the five setters below clear the answers. A composed date switches off the size
    // filters along with the three date filters.
    filtersChanged = filtersChanged || filter.GetMinSizeFilterActive() ||
                     filter.GetMaxSizeFilterActive() || filter.GetDateAccessedFilterActive() ||
                     filter.GetDateCreatedFilterActive() || filter.GetDateModifiedFilterActive();
    filter.SetMinSizeFilterActive(false);
    filter.SetMaxSizeFilterActive(false);
    filter.SetDateAccessedFilterActive(false);
    filter.SetDateCreatedFilterActive(false);
    filter.SetDateModifiedFilterActive(false);
  }
  if (!fComposer->FileContentEdit()->text().isEmpty() && fControls.ContentField &&
      !fControls.ContentField->Text().empty()) {
    // The composer now carries the content text, so the separate content field is emptied. That
    // counts as a change, since the field's old text no longer takes part in the search.
    fControls.ContentField->SetText({});
    filtersChanged = true;
  }
  // A filter switched off changes the results even when the text did not.
  if (fComposer->ValueChanged() || filtersChanged)
    StartSearchDelayed();
}

// --- Ribbon commands ------------------------------------------------------------------------

void TSearchBoxFilters::DateCheckBoxExecute(int pWhich, QWidget* pSender) {
  TNRVFilterOptions& filter = Filter();
  // The number follows the order of TDateFilter: 0 accessed, 1 created, 2 modified.
  const auto which = static_cast<TDateFilter>(pWhich);
  const bool active = which == TDateFilter::Accessed  ? filter.GetDateAccessedFilterActive()
                      : which == TDateFilter::Created ? filter.GetDateCreatedFilterActive()
                                                      : filter.GetDateModifiedFilterActive();
  const TTimespan& stored = which == TDateFilter::Accessed  ? filter.GetDateAccessedFilter()
                            : which == TDateFilter::Created ? filter.GetDateCreatedFilter()
                                                            : filter.GetDateModifiedFilter();
  // A filter without an interval cannot filter: choose one first.
  if (!active && stored.Equals(TTimespan{})) {
    // Nothing is switched on yet: DatePickerHidden does that once the user confirms a span, and a
    // cancel leaves the filter off.
    ShowDateFilter(which, pSender);
    return;
  }
  // Toggles the switch alone. The span stays stored, so the next click brings the same interval
  // back without opening the picker.
  switch (which) {
  case TDateFilter::Accessed:
    filter.SetDateAccessedFilterActive(!active);
    break;
  case TDateFilter::Created:
    filter.SetDateCreatedFilterActive(!active);
    break;
  case TDateFilter::Modified:
    filter.SetDateModifiedFilterActive(!active);
    break;
  }
  StartSearchDelayed();
}

void TSearchBoxFilters::MinSizeCheckBoxExecute() {
  TNRVFilterOptions& filter = Filter();
  filter.SetMinSizeFilterActive(!filter.GetMinSizeFilterActive());
  // The pop-up's box is a second copy of this switch and is brought in line here, since the change
  // came from the ribbon.
  fSizeFilter->MinimumSizeCheckbox()->SetCheckedWithoutClick(filter.GetMinSizeFilterActive());
  StartSearchDelayed();
}

void TSearchBoxFilters::MaxSizeCheckBoxExecute() {
  TNRVFilterOptions& filter = Filter();
  filter.SetMaxSizeFilterActive(!filter.GetMaxSizeFilterActive());
  fSizeFilter->MaximumSizeCheckbox()->SetCheckedWithoutClick(filter.GetMaxSizeFilterActive());
  StartSearchDelayed();
}

void TSearchBoxFilters::MinSizeEditChanged(int64_t pValue) {
  TNRVFilterOptions& filter = Filter();
  // Entering a value also switches the filter on, so the user need not check the box first. The
  // pop-up's box follows at once; its number is loaded by ShowSizeFilter at the next opening.
  filter.SetMinSizeFilter(pValue);
  filter.SetMinSizeFilterActive(true);
  fSizeFilter->MinimumSizeCheckbox()->SetCheckedWithoutClick(true);
  StartSearchDelayed();
}

void TSearchBoxFilters::MaxSizeEditChanged(int64_t pValue) {
  TNRVFilterOptions& filter = Filter();
  // The minimum is not compared with this value, so a maximum below it is stored as given.
  filter.SetMaxSizeFilter(pValue);
  filter.SetMaxSizeFilterActive(true);
  fSizeFilter->MaximumSizeCheckbox()->SetCheckedWithoutClick(true);
  StartSearchDelayed();
}

} // namespace norvane
