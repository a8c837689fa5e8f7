/*
 * Lets a user choose a time interval from preset radio buttons, a rolling "within the last" row or
 * two calendars with optional times, and shows the choice in a drop-down field. Each radio button
 * carries its own time span; the checked button's span is the result. Choosing a button writes its
 * bounds into the calendars, and a change in the calendars rebuilds the span of the manual button,
 * after which the text edits, the validity mark and the listeners are brought up to date. Two
 * flags keep this circle from feeding itself: fInClick mutes UserSelectionChanged while code fills
 * the controls, and fLabelsChanging marks edits that code is writing. An open start is the value 0
 * and an open end is kMaxDateTime throughout.
 */
#include "searchui/IntervalPicker.h"

#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "platform/Locale.h"
#include "ui/ControlsCommon.h"
#include "ui/Dialogs.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <cmath>

namespace norvane {

namespace {

QString Q(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}
std::string S(const QString& pText) {
  return pText.toUtf8().toStdString();
}

// Day zero of TDateTime, whose whole part counts days from here and whose fraction is the time of
// day. So 2.75 is two days after this date, at 18:00.
const QDate cDateBase(1899, 12, 30);

// Rounds down instead of cutting towards zero, so that a value before the base date still lands on
// the day that contains it: -0.25 gives day -1, not day 0. ToQTime takes its fraction from the
// same floor, which keeps the two halves consistent.
QDate ToQDate(TDateTime pValue) {
  return cDateBase.addDays(static_cast<qint64>(std::floor(pValue)));
}
TDateTime FromQDate(const QDate& pDate) {
  return static_cast<TDateTime>(cDateBase.daysTo(pDate));
}
QTime ToQTime(TDateTime pValue) {
  const double fraction = pValue - std::floor(pValue);
  const int ms = static_cast<int>(std::lround(fraction * 86'400'000.0));
  // A fraction just below 1 can round up to 86,400,000 ms, which is no valid QTime; the cap turns
  // it into 23:59:59.999.
  return QTime::fromMSecsSinceStartOfDay(std::min(ms, 86'399'999));
}
TDateTime FromQTime(const QTime& pTime) {
  return pTime.msecsSinceStartOfDay() / 86'400'000.0;
}

/// About two seconds: how close a time must be to the end of the day to be
/// taken for it.
constexpr double cEndOfDayResolution = 2.2768670309653916e-05;

// Compares times of day with a tolerance, so that an end of day cut to whole seconds, such as
// 23:59:59, is still recognised. SetDateTo and UpdateDateLabels use this to treat such a bound as
// a whole day without a time of its own.
bool IsEndOfDayTime(TDateTime pTime) {
  return TDateUtils::Compare(TDateUtils::ExtractTime(pTime),
                             TDateUtils::ExtractTime(TDateUtils::EndOfDay(0)),
                             cEndOfDayResolution) == 0;
}

std::string ShortDate(TDateTime pValue) {
  return FormatDateTime(GetFormatSettings()->ShortDateFormat, pValue, *GetFormatSettings());
}
// DateEditLabelChange compares typed text with exactly this format, so a change here also changes
// which typed date and time is accepted.
std::string ShortDateTime(TDateTime pValue) {
  const auto settings = GetFormatSettings();
  return FormatDateTime(settings->ShortDateFormat + " " + settings->LongTimeFormat, pValue,
                        *settings);
}

// Continues the search behind the inserted text, so a replacement that itself contains the pattern
// is not replaced again. The pattern must not be empty, because an empty one is found at each
// position and the loop would not end.
std::string Replace(std::string pText, std::string_view pWhat, std::string_view pWith) {
  for (size_t at = pText.find(pWhat); at != std::string::npos;
       at = pText.find(pWhat, at + pWith.size()))
    pText.replace(at, pWhat.size(), pWith);
  return pText;
}

// Strips spaces alone, not tabs or line breaks. Text made up of nothing but spaces becomes empty.
std::string Trimmed(std::string pText) {
  const size_t first = pText.find_first_not_of(' ');
  if (first == std::string::npos)
    return {};
  const size_t last = pText.find_last_not_of(' ');
  return pText.substr(first, last - first + 1);
}

} // namespace

// --- Definitions -------------------------------------------------------------------------

TIntervalDefinitions TIntervalDefinitions::All() {
  // Walks the numeric values from 0 up, so the enumerators have to stay contiguous and agree with
  // cIntervalDefinitionCount.
  TIntervalDefinitions all;
  for (int i = 0; i < cIntervalDefinitionCount; ++i)
    all.Include(static_cast<TIntervalDefinition>(i));
  return all;
}

int TIntervalDefinitions::Count() const {
  int count = 0;
  for (int i = 0; i < cIntervalDefinitionCount; ++i)
    count += Contains(static_cast<TIntervalDefinition>(i)) ? 1 : 0;
  return count;
}

std::string TIntervalDefinitionHelper::GetCaption(TIntervalDefinition pDefinition) {
  return GetCaption(pDefinition, TDateUtils::Now());
}

// Takes the current time as a parameter so that month and year names follow a given moment. The
// month comes from stepping back through IncMonth, so in January "Last month" correctly names
// December.
std::string TIntervalDefinitionHelper::GetCaption(TIntervalDefinition pDefinition, TDateTime pNow) {
  const auto settings = GetFormatSettings();
  // The day names begin with Sunday at index 0. A week here runs from Monday to Sunday, which is
  // why last week's caption ends with index 0.
  const std::string& monday = settings->LongDayNames[1];
  const auto monthName = [&](TDateTime pDate) {
    // Months count from 1 and the name table from 0, so March, month 3, reads entry 2.
    return settings->LongMonthNames[static_cast<size_t>(DecodeDateTime(pDate).Month - 1)];
  };
  const auto year = [](TDateTime pDate) { return std::to_string(DecodeDateTime(pDate).Year); };
  switch (pDefinition) {
  case TIntervalDefinition::FullRange:
    return Translate("Whole time span");
  case TIntervalDefinition::Today:
    return Translate("Today");
  case TIntervalDefinition::Yesterday:
    return Translate("Yesterday");
  case TIntervalDefinition::ThisWeek:
    return FormatPlaceholders1(Translate("This week ({0} - Today)"), monday);
  case TIntervalDefinition::LastWeek:
    return FormatPlaceholders2(Translate("Last week ({0} - {1})"), monday,
                               settings->LongDayNames[0]);
  case TIntervalDefinition::ThisMonth:
    return FormatPlaceholders1(Translate("This month ({0})"), monthName(pNow));
  case TIntervalDefinition::LastMonth:
    return FormatPlaceholders1(Translate("Last month ({0})"), monthName(IncMonth(pNow, -1)));
  case TIntervalDefinition::ThisYear:
    return FormatPlaceholders1(Translate("This year ({0})"), year(pNow));
  case TIntervalDefinition::LastYear:
    return FormatPlaceholders1(Translate("Last year ({0})"), year(IncMonth(pNow, -12)));
  case TIntervalDefinition::CustomTimeSince:
    // Returned with its placeholders still in place: CreateControlsForTimeSince strips them for
    // the button's caption, and the row's description has them filled with the count and the unit.
    return Translate("Within the last {0} {1}");
  case TIntervalDefinition::CustomInterval:
    return Translate("Select manually ...");
  }
  // The switch has no default branch, so a value outside the enumeration ends up here and is
  // reported with its number.
  throw UnknownEnumValue("TIntervalDefinition", std::to_string(static_cast<int>(pDefinition)));
}

TTimespan TIntervalDefinitionHelper::GetTimespan(TIntervalDefinition pDefinition) {
  return GetTimespan(pDefinition, TDateUtils::Now());
}

// The presets are relative spans, given as an offset back in units, a length and a unit: "this"
// periods start at offset 0, "last" periods at offset 1. The final argument is true for the
// rolling span alone. Relative spans are not tied to pNow; the manual interval is the one case
// that uses it.
TTimespan TIntervalDefinitionHelper::GetTimespan(TIntervalDefinition pDefinition, TDateTime pNow) {
  using enum TDateValue;
  switch (pDefinition) {
  case TIntervalDefinition::FullRange:
    return TTimespan::Unrestricted();
  case TIntervalDefinition::Today:
    return TTimespan::Create(0, 1, dvDays, false);
  case TIntervalDefinition::Yesterday:
    return TTimespan::Create(1, 1, dvDays, false);
  case TIntervalDefinition::ThisWeek:
    return TTimespan::Create(0, 1, dvWeeks, false);
  case TIntervalDefinition::LastWeek:
    return TTimespan::Create(1, 1, dvWeeks, false);
  case TIntervalDefinition::ThisMonth:
    return TTimespan::Create(0, 1, dvMonths, false);
  case TIntervalDefinition::LastMonth:
    return TTimespan::Create(1, 1, dvMonths, false);
  case TIntervalDefinition::ThisYear:
    return TTimespan::Create(0, 1, dvYears, false);
  case TIntervalDefinition::LastYear:
    return TTimespan::Create(1, 1, dvYears, false);
  case TIntervalDefinition::CustomTimeSince:
    return TTimespan::Create(0, 1, dvDays, true);
  case TIntervalDefinition::CustomInterval:
    // The manual interval starts out with fixed bounds, from the beginning of the day 36 months
    // ago to the end of today.
    return TTimespan::Create(DatePart(IncMonth(pNow, -36)), TDateUtils::EndOfDay(pNow));
  }
  throw UnknownEnumValue("TIntervalDefinition", std::to_string(static_cast<int>(pDefinition)));
}

// --- Radio button --------------------------------------------------------------------------

TIntervalRadioButton::TIntervalRadioButton(QWidget* pOwner, TIntervalDefinition pIntervalDefinition)
    : TVellRadioButton(pOwner),
      fTimespan(TIntervalDefinitionHelper::GetTimespan(pIntervalDefinition)),
      fIntervalDefinition(pIntervalDefinition) {}

// Falls back to the caption when no description was set. The rolling button needs its own
// description because its caption leaves out the number and unit that stand in the controls beside
// it.
std::string TIntervalRadioButton::IntervalDescription() const {
  return fIntervalDescription.empty() ? Caption() : fIntervalDescription;
}

// --- Pop-up --------------------------------------------------------------------------------

TVellIntervalPickerPopup::TVellIntervalPickerPopup(QWidget* pOwner)
    : TVellAutoHideForm(pOwner, "IntervalPickerPopup") {
  auto* layout = new QVBoxLayout(this);
  // One pixel on each side. The top panel's minimum width subtracts these two pixels, so the whole
  // window comes to the scaled 525.
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  // Makes the window follow its contents, so it grows and shrinks by itself when the calendar or
  // button panel is shown or hidden.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // The two bounds as text.
  auto* top = new QWidget(this);
  top->setObjectName("TopPanel");
  // The window's fixed width (the layout fits the height to the contents).
  top->setMinimumWidth(ScaleToControlDpi(this, 525) - 2);
  auto* topLayout = new QGridLayout(top);
  const auto intervalLabel = [&](const char* pText) {
    auto* label = new QLabel(Tr(pText), top);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() + 4);
    label->setFont(font);
    return label;
  };
  topLayout->addWidget(intervalLabel(TrNoop("Interval starts at:")), 0, 0);
  topLayout->addWidget(intervalLabel(TrNoop("Interval ends at:")), 0, 1);
  fLabelFrom = new QLineEdit(Tr(cNoRestriction), top);
  fLabelFrom->setObjectName("LabelFrom");
  fLabelTo = new QLineEdit(Tr(cNoRestriction), top);
  fLabelTo->setObjectName("LabelTo");
  topLayout->addWidget(fLabelFrom, 1, 0);
  topLayout->addWidget(fLabelTo, 1, 1);
  layout->addWidget(top);
  for (QLineEdit* edit : {fLabelFrom, fLabelTo}) {
    // Qt sends textEdited for the user's typing and not for setText, so the texts that
    // UpdateDateLabels writes do not come back here to be parsed.
    connect(edit, &QLineEdit::textEdited, this, [this, edit] { DateEditLabelChange(edit); });
    // Lets eventFilter see mouse presses on the edit and empty it when it shows the "no
    // restriction" text.
    edit->installEventFilter(this);
  }

  // The interval buttons.
  auto* main = new QWidget(this);
  main->setObjectName("MainPanel");
  auto* mainLayout = new QVBoxLayout(main);
  mainLayout->setContentsMargins(6, 6, 6, 6);
  fRadioButtonsPanel = new QWidget(main);
  fRadioButtonsPanel->setObjectName("RadioButtonsPanel");
  fRadioLayout = new QVBoxLayout(fRadioButtonsPanel);
  fRadioLayout->setContentsMargins(ScaleToControlDpi(this, 16), ScaleToControlDpi(this, 9), 0,
                                   ScaleToControlDpi(this, 9));
  fRadioLayout->setSpacing(ScaleToControlDpi(this, 4));
  mainLayout->addWidget(fRadioButtonsPanel);

  // The manual interval: two calendars, each with its check box and time.
  fCalendarPanel = new QWidget(main);
  fCalendarPanel->setObjectName("CalendarPanel");
  auto* calendars = new QGridLayout(fCalendarPanel);
  // Builds one side of the manual interval in the given column, 0 for the start and 1 for the end.
  // The pointers are reference parameters, so the call fills the popup's fields directly.
  const auto makeSide = [&](int pColumn, QCheckBox*& pBox, QCalendarWidget*& pCalendar,
                            QCheckBox*& pTimeCheck, QTimeEdit*& pTime, QWidget*& pTimeRow,
                            const char* pHint) {
    pBox = new QCheckBox(pColumn == 0 ? Tr("Start") : Tr("End"), fCalendarPanel);
    pCalendar = new QCalendarWidget(fCalendarPanel);
    pCalendar->setFirstDayOfWeek(Qt::Monday);
    // The calendar widget pulls a selected date into this range, so what is read back can differ
    // from what was set.
    pCalendar->setDateRange(QDate(1000, 1, 1), QDate(9000, 12, 31));
    pCalendar->setToolTip(Tr(pHint));
    pCalendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    pTimeRow = new QWidget(fCalendarPanel);
    auto* row = new QHBoxLayout(pTimeRow);
    row->setContentsMargins(0, 0, 0, 0);
    pTimeCheck = new QCheckBox(Tr("Time:"), pTimeRow);
    pTime = new QTimeEdit(pTimeRow);
    pTime->setDisplayFormat("HH:mm:ss");
    row->addWidget(pTimeCheck);
    row->addWidget(pTime, 1);
    calendars->addWidget(pBox, 0, pColumn);
    calendars->addWidget(pCalendar, 1, pColumn);
    calendars->addWidget(pTimeRow, 2, pColumn);
    // The handlers below outlive this call, so they hold copies of the pointers instead of the
    // reference parameters.
    QCheckBox* box = pBox;
    QCalendarWidget* calendar = pCalendar;
    // "Select "Today"": that bound becomes now, the calendar shows its month.
    auto* today = new QAction(Tr("&Select \"Today\""), pCalendar);
    today->setObjectName(pColumn == 0 ? "MenuItemNowDateFrom" : "MenuItemNowDateTo");
    pCalendar->addAction(today);
    pCalendar->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(today, &QAction::triggered, this, [this, box, calendar] {
      // Setting the bound may change the check box, the time and the time check in turn, and each
      // would report a change. The flag holds those back, and one UserSelectionChanged below
      // reports the finished result.
      fInClick = true;
      if (box == fCheckBoxFrom)
        SetDateFrom(TDateUtils::Now());
      else
        SetDateTo(TDateUtils::Now());
      fInClick = false;
      calendar->showToday();
      UserSelectionChanged();
    });
    connect(pBox, &QCheckBox::toggled, this, [this, box] { CheckBoxClicked(box); });
    connect(pCalendar, &QCalendarWidget::selectionChanged, this,
            [this] { UserSelectionChanged(); });
    // Sent on a double click or Enter on a date. The selection has already been applied by then,
    // so closing the window is enough.
    connect(pCalendar, &QCalendarWidget::activated, this, [this] {
      SetModalResult(mrNone);
      close();
    });
    connect(pTimeCheck, &QCheckBox::toggled, this, [this] { UserSelectionChanged(); });
    connect(pTime, &QTimeEdit::timeChanged, this, [this] { UserSelectionChanged(); });
  };
  makeSide(0, fCheckBoxFrom, fCalendarFrom, fTimeCheckFrom, fDateTimePickerFrom, fTimeRowFrom,
           TrNoop("Select the start point of the interval"));
  makeSide(1, fCheckBoxTo, fCalendarTo, fTimeCheckTo, fDateTimePickerTo, fTimeRowTo,
           TrNoop("Select the end point of the interval"));
  fCalendarPanel->hide();
  mainLayout->addWidget(fCalendarPanel);
  layout->addWidget(main);

  // Apply and Cancel (hidden by default).
  fButtonPanel = new QWidget(this);
  fButtonPanel->setObjectName("ButtonPanel");
  auto* buttons = new QHBoxLayout(fButtonPanel);
  buttons->addStretch(1);
  fCancelButton = new QPushButton(Tr("Cancel"), fButtonPanel);
  fApplyButton = new QPushButton(Tr("Apply"), fButtonPanel);
  buttons->addWidget(fCancelButton);
  buttons->addWidget(fApplyButton);
  // Nothing is left to commit here, since changes take effect as they are made. Cancel is the
  // button that has work to do: it puts the earlier interval back.
  connect(fApplyButton, &QPushButton::clicked, this, [this] {
    SetModalResult(mrNone);
    close();
  });
  connect(fCancelButton, &QPushButton::clicked, this, [this] { CancelClick(); });
  fButtonPanel->hide();
  layout->addWidget(fButtonPanel);

  // The group has to exist before the first button is added, because AddIntervalRadioButton joins
  // each button to it.
  fIntervalRadioButtons = new TRadioButtonGroup(this);
  // The manual button is created first and kept for the popup's lifetime, since
  // UserSelectionChanged writes its span whichever button is checked. SetPredefinedIntervals later
  // decides whether it is seen.
  fRadioButtonCustom = AddIntervalRadioButton(TIntervalDefinition::CustomInterval);
  fRadioButtonCustom->hide();
  // Fills the calendars with real bounds from the start and leaves the manual button checked until
  // a preset takes over.
  SetTimespan(TIntervalDefinitionHelper::GetTimespan(TIntervalDefinition::CustomInterval));
}

TVellIntervalPickerPopup::~TVellIntervalPickerPopup() = default;

TIntervalRadioButton*
TVellIntervalPickerPopup::AddIntervalRadioButton(TIntervalDefinition pDefinition) {
  auto* button = new TIntervalRadioButton(fRadioButtonsPanel, pDefinition);
  // The description of the full range is added when the button is created, so it must be set
  // before that. showEvent leaves this button's caption alone, which keeps the addition from being
  // lost.
  std::string caption = TIntervalDefinitionHelper::GetCaption(pDefinition);
  if (pDefinition == TIntervalDefinition::FullRange && !fFullRangeDescription.empty())
    caption += " (" + fFullRangeDescription + ")";
  button->SetCaption(caption);
  button->setMinimumHeight(ScaleToControlDpi(this, 23));
  button->SetRadioGroup(fIntervalRadioButtons);
  button->OnClick = [this](TVellRadioButton& pSender) {
    IntervalRadioButtonClick(static_cast<TIntervalRadioButton&>(pSender));
  };
  // PlaceButtons and showEvent both walk fButtons. The rolling button stays out because it is laid
  // out as part of its row, and because a renewed caption would bring its raw placeholders back.
  if (pDefinition != TIntervalDefinition::CustomTimeSince)
    fButtons.push_back(button);
  PlaceButtons();
  return button;
}

void TVellIntervalPickerPopup::PlaceButtons() {
  // The definitions' order; the rolling row and the manual button last.
  std::vector<TIntervalRadioButton*> ordered = fButtons;
  // A stable sort, so buttons with the same definition keep the order in which they were added.
  std::stable_sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) {
    return a->IntervalDefinition() < b->IntervalDefinition();
  });
  // takeAt hands over the layout item, which must be deleted here. The widget in it is not deleted
  // with it and can be placed again below.
  while (fRadioLayout->count() > 0)
    delete fRadioLayout->takeAt(0);
  for (TIntervalRadioButton* button : ordered)
    if (button != fRadioButtonCustom)
      fRadioLayout->addWidget(button);
  if (fTimeSinceRow)
    fRadioLayout->addWidget(fTimeSinceRow);
  if (fRadioButtonCustom)
    fRadioLayout->addWidget(fRadioButtonCustom);
}

// Creates a button or the rolling row for each requested definition. The manual interval is
// skipped in the loop because its button exists since construction and merely has to be shown or
// hidden.
void TVellIntervalPickerPopup::SetPredefinedIntervals(TIntervalDefinitions pValue) {
  fPredefinedIntervals = pValue;
  for (int i = 0; i < cIntervalDefinitionCount; ++i) {
    const auto definition = static_cast<TIntervalDefinition>(i);
    if (!pValue.Contains(definition) || definition == TIntervalDefinition::CustomInterval)
      continue;
    if (definition == TIntervalDefinition::CustomTimeSince)
      CreateControlsForTimeSince();
    else
      AddIntervalRadioButton(definition);
  }
  const bool custom = pValue.Contains(TIntervalDefinition::CustomInterval);
  fRadioButtonCustom->setVisible(custom);
  // A typed date turns into a manual interval, so without that choice the edits must not accept
  // typing.
  fLabelFrom->setReadOnly(!custom);
  fLabelTo->setReadOnly(!custom);
  if (!custom)
    fCalendarPanel->hide();
  // The top-most button becomes the checked one.
  const std::vector<TIntervalRadioButton*> buttons = RadioButtons();
  if (!buttons.empty())
    buttons.front()->setChecked(true);
}

// Reads the layout instead of fButtons, so the result runs from top to bottom as the user sees it,
// with the rolling row represented by the button inside it. The manual button is tested with
// isHidden, not isVisible, because the latter is also false for each button while the popup itself
// is closed.
std::vector<TIntervalRadioButton*> TVellIntervalPickerPopup::RadioButtons() const {
  std::vector<TIntervalRadioButton*> buttons;
  for (int i = 0; i < fRadioLayout->count(); ++i) {
    QWidget* widget = fRadioLayout->itemAt(i)->widget();
    if (widget == fTimeSinceRow && fRadioButtonCustomTimeSince)
      buttons.push_back(fRadioButtonCustomTimeSince);
    else if (auto* button = qobject_cast<TIntervalRadioButton*>(widget);
             button && (button != fRadioButtonCustom || !fRadioButtonCustom->isHidden()))
      buttons.push_back(button);
  }
  return buttons;
}

void TVellIntervalPickerPopup::CreateControlsForTimeSince() {
  fTimeSinceRow = new QWidget(fRadioButtonsPanel);
  fTimeSinceRow->setMinimumHeight(ScaleToControlDpi(this, 23));
  auto* row = new QHBoxLayout(fTimeSinceRow);
  row->setContentsMargins(0, 0, 0, 0);
  fRadioButtonCustomTimeSince =
      new TIntervalRadioButton(fTimeSinceRow, TIntervalDefinition::CustomTimeSince);
  // With both placeholders removed and the spaces trimmed, "Within the last {0} {1}" leaves
  // "Within the last"; the spin box and the unit list complete the sentence.
  fRadioButtonCustomTimeSince->SetCaption(Trimmed(
      Replace(Replace(TIntervalDefinitionHelper::GetCaption(TIntervalDefinition::CustomTimeSince),
                      "{0}", ""),
              "{1}", "")));
  fRadioButtonCustomTimeSince->SetRadioGroup(fIntervalRadioButtons);
  fRadioButtonCustomTimeSince->OnClick = [this](TVellRadioButton& pSender) {
    IntervalRadioButtonClick(static_cast<TIntervalRadioButton&>(pSender));
  };
  fSpinEditSince = new QSpinBox(fTimeSinceRow);
  // The upper limit matters to SetTimespan as well, which converts a longer count of days into a
  // larger unit.
  fSpinEditSince->setRange(1, 1000);
  fSpinEditSince->setValue(1);
  fSpinEditSince->setFixedWidth(ScaleToControlDpi(this, 60));
  // The entries must stay in the numeric order of TDateValue, because TimeSinceValueChanged casts
  // the index to a unit and SetTimespan casts a unit to the index.
  fComboboxSince = new QComboBox(fTimeSinceRow);
  for (TDateValue unit :
       {TDateValue::dvDays, TDateValue::dvWeeks, TDateValue::dvMonths, TDateValue::dvYears})
    fComboboxSince->addItem(Q(TTimespan::UnitText(unit)));
  fComboboxSince->setCurrentIndex(0);
  fComboboxSince->setFixedWidth(ScaleToControlDpi(this, 100));
  row->addWidget(fRadioButtonCustomTimeSince);
  row->addWidget(fSpinEditSince);
  row->addWidget(fComboboxSince);
  row->addStretch(1);
  setTabOrder(fRadioButtonCustomTimeSince, fSpinEditSince);
  setTabOrder(fSpinEditSince, fComboboxSince);
  // Connected after the starting values are set. TimeSinceValueChanged also selects the rolling
  // button, so an earlier connection would select it while the row is being built.
  connect(fSpinEditSince, &QSpinBox::valueChanged, this, [this] { TimeSinceValueChanged(); });
  connect(fComboboxSince, &QComboBox::currentIndexChanged, this,
          [this] { TimeSinceValueChanged(); });
  PlaceButtons();
  // The description of the row as it starts: 1 day.
  fRadioButtonCustomTimeSince->SetIntervalDescription(Trimmed(
      Replace(Replace(TIntervalDefinitionHelper::GetCaption(TIntervalDefinition::CustomTimeSince),
                      "{0}", "1"),
              "{1}", TTimespan::UnitText(TDateValue::dvDays))));
}

// Turns the number and unit into the rolling button's span and description, then makes that button
// the choice, so touching either control is enough to select the row. For example, 3 with list
// index 1 gives a rolling span of 3 weeks.
void TVellIntervalPickerPopup::TimeSinceValueChanged() {
  if (!fRadioButtonCustomTimeSince)
    return;
  const int count = fSpinEditSince->value();
  // A list without a selection has index -1, which is treated as the first unit, days.
  const auto unit = static_cast<TDateValue>(std::max(0, fComboboxSince->currentIndex()));
  fRadioButtonCustomTimeSince->SetTimespan(TTimespan::Create(0, count, unit, true));
  fRadioButtonCustomTimeSince->SetIntervalDescription(Trimmed(
      Replace(Replace(TIntervalDefinitionHelper::GetCaption(TIntervalDefinition::CustomTimeSince),
                      "{0}", std::to_string(count)),
              "{1}", TTimespan::UnitText(unit))));
  // Checking a button that is already checked changes nothing, so in that case the handler is
  // called directly to pass the new span on.
  if (fRadioButtonCustomTimeSince->isChecked())
    IntervalRadioButtonClick(*fRadioButtonCustomTimeSince);
  else
    fRadioButtonCustomTimeSince->setChecked(true);
}

// Applies a chosen button: shows the calendars for the manual one, copies the span's bounds into
// the controls and reports the change. An unrestricted span has no bounds to copy and leaves the
// controls as they are.
void TVellIntervalPickerPopup::IntervalRadioButtonClick(TIntervalRadioButton& pButton) {
  const bool custom = &pButton == fRadioButtonCustom;
  fCalendarPanel->setVisible(custom);
  fCheckBoxFrom->setVisible(custom && fShowCheckboxes);
  fCheckBoxTo->setVisible(custom && fShowCheckboxes);
  // The edits show the bounds of every choice; the manual button's own
  // interval is rebuilt from the controls afterwards.
  if (!pButton.Timespan().Equals(TTimespan::Unrestricted())) {
    // The previous value is put back afterwards instead of false, so a call made inside another
    // guarded change stays guarded.
    const bool wasInClick = fInClick;
    fInClick = true;
    TTimespan span = pButton.Timespan();
    const TVellFileTime start = span.GetTimespanStart();
    const TVellFileTime end = span.GetTimespanEnd();
    SetDateFrom(start.ToInt64() == 0 ? 0 : start.ToLocalDateTime());
    const TDateTime endLocal = end.ToLocalDateTime();
    // An end of 0 or one within a day of the maximum counts as open. The margin means that a
    // maximum moved by some hours in the conversion to local time is still recognised.
    SetDateTo(endLocal == 0 || endLocal >= kMaxDateTime - 1 ? kMaxDateTime : endLocal);
    fInClick = wasInClick;
  }
  if (custom || !fInClick)
    UserSelectionChanged();
}

// Loads a start into the controls; 0 means an open start and leaves the calendar's date untouched.
// Only the calendar's signals are blocked, so the callers set fInClick to mute the check boxes and
// the time field. The check box handler still runs and updates what is enabled.
void TVellIntervalPickerPopup::SetDateFrom(TDateTime pValue) {
  if (pValue == 0) {
    if (fShowCheckboxes)
      fCheckBoxFrom->setChecked(false);
    return;
  }
  const QSignalBlocker block(fCalendarFrom);
  if (fShowCheckboxes)
    fCheckBoxFrom->setChecked(true);
  const TDateTime time = TDateUtils::ExtractTime(pValue);
  fDateTimePickerFrom->setTime(ToQTime(time));
  // A start within about a second of midnight counts as a plain date. The time box is ticked here
  // but not unticked, so DateEditLabelChange clears it first when a date is typed without a time.
  if (TDateUtils::Compare(time, 0, cEndOfDayResolution / 2) != 0)
    fTimeCheckFrom->setChecked(true);
  fCalendarFrom->setSelectedDate(ToQDate(pValue));
}

// Mirrors SetDateFrom with the opposite defaults: kMaxDateTime means an open end, and the end of
// the day, not midnight, is the time that needs no tick. An end at 17:30 ticks the time box, one
// at 23:59:59 does not.
void TVellIntervalPickerPopup::SetDateTo(TDateTime pValue) {
  if (pValue >= kMaxDateTime) {
    if (fShowCheckboxes)
      fCheckBoxTo->setChecked(false);
    return;
  }
  const QSignalBlocker block(fCalendarTo);
  if (fShowCheckboxes)
    fCheckBoxTo->setChecked(true);
  const TDateTime time = TDateUtils::ExtractTime(pValue);
  fDateTimePickerTo->setTime(ToQTime(time));
  if (!IsEndOfDayTime(time))
    fTimeCheckTo->setChecked(true);
  fCalendarTo->setSelectedDate(ToQDate(pValue));
}

// Reads the start back from the controls, with 0 for an unticked box or an invalid date. The
// limits are compared with midnight of the chosen day, before a time is added, and a limit that
// applies is returned as it stands, without the chosen time.
TDateTime TVellIntervalPickerPopup::GetDateFrom() const {
  if (!fCheckBoxFrom->isChecked() || !fCalendarFrom->selectedDate().isValid())
    return 0;
  TDateTime date = FromQDate(fCalendarFrom->selectedDate());
  if (date < fMinDate)
    return fMinDate;
  if (date > fMaxDate)
    return fMaxDate;
  if (ShowTimePickers() && fTimeCheckFrom->isChecked())
    date += FromQTime(fDateTimePickerFrom->time());
  return date;
}

TDateTime TVellIntervalPickerPopup::GetDateTo() const {
  if (!fCheckBoxTo->isChecked() || !fCalendarTo->selectedDate().isValid())
    return kMaxDateTime;
  TDateTime date = FromQDate(fCalendarTo->selectedDate());
  if (date < fMinDate)
    return fMinDate;
  if (date > fMaxDate)
    return fMaxDate;
  if (ShowTimePickers() && fTimeCheckTo->isChecked())
    return date + FromQTime(fDateTimePickerTo->time());
  // Without a time of its own the end covers the whole chosen day; midnight at its beginning would
  // leave that day out.
  return TDateUtils::EndOfDay(date);
}

// Common last step of changes in the controls. The manual button's span is rebuilt first because
// the validity check reads the span of the checked button, and the listeners come last so that
// they find the span and the texts up to date. While fInClick is set nothing happens, and whoever
// set it has to report the change.
void TVellIntervalPickerPopup::UserSelectionChanged() {
  if (fInClick)
    return;
  fRadioButtonCustom->SetTimespan(TTimespan::Create(GetDateFrom(), GetDateTo()));
  UpdateDateLabels();
  CheckValidity();
  if (OnChange)
    OnChange(*this);
}

void TVellIntervalPickerPopup::UpdateDateLabels() {
  fLabelsChanging = true;
  TIntervalRadioButton* checked = GetSelectedRadioButton();
  // The full range shows the "nothing selected" text on both sides even though the calendars may
  // still hold bounds from an earlier choice.
  const bool fullRange = checked && checked->IntervalDefinition() == TIntervalDefinition::FullRange;
  if (!fullRange && fCheckBoxFrom->isChecked()) {
    const TDateTime from = GetDateFrom();
    fLabelFrom->setText(
        Q(TDateUtils::ExtractTime(from) == 0 ? ShortDate(from) : ShortDateTime(from)));
  } else {
    fLabelFrom->setText(Q(fNothingSelectedCaption));
  }
  if (!fullRange && fCheckBoxTo->isChecked()) {
    // Built from the calendar's day and not from GetDateTo, whose end-of-day time would otherwise
    // appear behind a plain date. A time is added when its box is ticked and it is not the end of
    // the day.
    std::string text = ShortDate(FromQDate(fCalendarTo->selectedDate()));
    if (ShowTimePickers() && fTimeCheckTo->isChecked() &&
        !IsEndOfDayTime(FromQTime(fDateTimePickerTo->time())))
      text += " " + S(fDateTimePickerTo->time().toString("HH:mm:ss"));
    fLabelTo->setText(Q(text));
  } else {
    fLabelTo->setText(Q(fNothingSelectedCaption));
  }
  fLabelsChanging = false;
}

// Without a checked button there is nothing to object to, which matches Timespan returning an
// unrestricted span in that case.
bool TVellIntervalPickerPopup::IsSelectionValid() {
  TIntervalRadioButton* checked = GetSelectedRadioButton();
  return !checked || checked->Timespan().IsValid();
}

void TVellIntervalPickerPopup::CheckValidity() {
  const bool valid = IsSelectionValid();
  // Both edits are marked together, since validity belongs to the interval as a whole. An empty
  // style sheet and tool tip take the mark away again.
  for (QLineEdit* edit : {fLabelFrom, fLabelTo}) {
    edit->setStyleSheet(valid ? QString() : QStringLiteral("QLineEdit { border: 1px solid red; }"));
    edit->setToolTip(valid ? QString() : Tr(cInvalidHint));
  }
}

// Takes over a typed bound as soon as the text is complete, and switches to the manual interval.
// Text that cannot be parsed is ignored, so the last accepted interval stays in force while the
// user is typing.
void TVellIntervalPickerPopup::DateEditLabelChange(QLineEdit* pEdit) {
  if (fLabelsChanging || pEdit->text().isEmpty())
    return;
  const std::string text = S(pEdit->text());
  TDateTime value = 0;
  if (!TryStrToDateTime(text, value, *GetFormatSettings()))
    return;
  const bool isStart = pEdit == fLabelFrom;
  // Text counts as complete when the parsed value, formatted again, gives the same text. With a
  // four-digit year format, a year typed as far as "20" may already parse but is written back
  // differently, so it is not taken yet.
  const bool dateAlone = Trimmed(text) == ShortDate(DatePart(value));
  const bool dateAndTime = Trimmed(text) == ShortDateTime(value);
  if (dateAlone || (dateAndTime && ShowTimePickers())) {
    fInClick = true;
    if (isStart) {
      // A typed start date means the start of that day.
      if (dateAlone)
        fTimeCheckFrom->setChecked(false);
      SetDateFrom(dateAlone ? DatePart(value) : value);
    } else {
      if (dateAlone)
        fTimeCheckTo->setChecked(false);
      // A typed end date without a time stands for the whole day, so its last moment is used.
      SetDateTo(dateAlone ? TDateUtils::EndOfDay(value) : value);
    }
    fInClick = false;
    // Has to come before the manual button is checked: choosing a button loads its span into the
    // controls, and an outdated span would overwrite the date just typed.
    fRadioButtonCustom->SetTimespan(TTimespan::Create(GetDateFrom(), GetDateTo()));
    fCalendarPanel->setVisible(true);
    if (!fRadioButtonCustom->isChecked()) {
      const bool was = fLabelsChanging;
      fLabelsChanging = true; // keep what the user is typing
      fRadioButtonCustom->setChecked(true);
      fLabelsChanging = was;
    }
    fRadioButtonCustom->SetTimespan(TTimespan::Create(GetDateFrom(), GetDateTo()));
  }
  // Also reached when the text parsed but matched neither accepted form. The span is unchanged
  // then, but GetIntervalCaption uses the text of the edits, so listeners may still have something
  // new to show.
  CheckValidity();
  if (OnChange)
    OnChange(*this);
}

void TVellIntervalPickerPopup::CheckBoxClicked(QCheckBox* pSender) {
  if (pSender != fCheckBoxFrom && pSender != fCheckBoxTo)
    throw ENotSupportedException("Event handler was called for a control that is not supported.");
  // GetDateFrom treats an invalid date as an open start, so ticking the box would have no effect
  // without a date. The start then defaults to 36 months before now.
  if (pSender == fCheckBoxFrom && fCheckBoxFrom->isChecked() &&
      !fCalendarFrom->selectedDate().isValid()) {
    const QSignalBlocker block(fCalendarFrom);
    fCalendarFrom->setSelectedDate(ToQDate(IncMonth(TDateUtils::Now(), -36)));
  }
  // Done before UserSelectionChanged and regardless of fInClick, so the calendars are enabled
  // correctly even when code ticks the boxes during a guarded change.
  UpdateCalendarEnabled(fCheckBoxFrom, fCalendarFrom, fTimeRowFrom);
  UpdateCalendarEnabled(fCheckBoxTo, fCalendarTo, fTimeRowTo);
  UserSelectionChanged();
}

void TVellIntervalPickerPopup::UpdateCalendarEnabled(QCheckBox* pBox, QCalendarWidget* pCalendar,
                                                     QWidget* pTimeRow) {
  pCalendar->setEnabled(pBox->isChecked());
  if (ShowTimePickers())
    pTimeRow->setEnabled(pBox->isChecked());
}

// The cast relies on the group holding nothing but TIntervalRadioButton objects, which is what
// both places that join buttons to it create. The result can be the manual button even while that
// is hidden.
TIntervalRadioButton* TVellIntervalPickerPopup::GetSelectedRadioButton() const {
  for (TVellRadioButton* button : *fIntervalRadioButtons)
    if (button && button->isChecked())
      return static_cast<TIntervalRadioButton*>(button);
  return nullptr;
}

TTimespan TVellIntervalPickerPopup::Timespan() {
  TIntervalRadioButton* checked = GetSelectedRadioButton();
  return checked ? checked->Timespan() : TTimespan::Unrestricted();
}

// Looks for a visible button with an equal span first, so that a value matching a preset selects
// the preset. Otherwise an absolute value goes to the calendars and the manual button, and a
// relative one to the rolling row if there is one.
void TVellIntervalPickerPopup::SetTimespan(const TTimespan& pValue) {
  for (TVellRadioButton* item : *fIntervalRadioButtons) {
    auto* button = static_cast<TIntervalRadioButton*>(item);
    if (button && button != fRadioButtonCustom && !button->isHidden() &&
        button->Timespan().Equals(pValue)) {
      if (button->isChecked())
        IntervalRadioButtonClick(*button);
      else
        button->setChecked(true);
      return;
    }
  }
  TTimespan value = pValue;
  if (!value.IsRelative() || !fRadioButtonCustomTimeSince) {
    // Also the place of a relative value without a rolling row: its bounds
    // of today.
    if (value.IsRelative())
      value.MakeAbsolute();
    fInClick = true;
    SetDateFrom(value.DateFrom());
    // An end of 0 is read as "no end", the same as kMaxDateTime, which is the form SetDateTo
    // expects.
    SetDateTo(value.DateTo() == 0 ? kMaxDateTime : value.DateTo());
    // Called explicitly because a check box whose state did not change sends no signal, and its
    // calendar would then keep an outdated enabled state.
    UpdateCalendarEnabled(fCheckBoxFrom, fCalendarFrom, fTimeRowFrom);
    UpdateCalendarEnabled(fCheckBoxTo, fCalendarTo, fTimeRowTo);
    fInClick = false;
    // Set before the button is checked, since its handler copies the button's span back into the
    // controls.
    fRadioButtonCustom->SetTimespan(TTimespan::Create(GetDateFrom(), GetDateTo()));
    if (fRadioButtonCustom->isChecked())
      IntervalRadioButtonClick(*fRadioButtonCustom);
    else
      fRadioButtonCustom->setChecked(true);
    return;
  }
  int count = value.IntervalLength();
  TDateValue unit = value.IntervalUnit();
  // The spin box would cut a larger number down to its maximum of 1000 and so shorten the
  // interval. A count such as 1500 days is expressed in a larger unit instead.
  if (unit == TDateValue::dvDays && count > fSpinEditSince->maximum()) {
    const TTimespanUnitCount larger = DaysToTimespanUnit(count);
    count = larger.Count;
    unit = larger.Unit;
  }
  {
    // Number and unit belong together. With their signals blocked, TimeSinceValueChanged runs once
    // below with the finished pair and not in between with a new number and the old unit.
    const QSignalBlocker blockSpin(fSpinEditSince);
    const QSignalBlocker blockUnit(fComboboxSince);
    fSpinEditSince->setValue(count);
    fComboboxSince->setCurrentIndex(static_cast<int>(unit));
  }
  TimeSinceValueChanged();
}

void TVellIntervalPickerPopup::SetMinDate(TDateTime pValue) {
  fMinDate = pValue;
  ApplyMinMax();
}

void TVellIntervalPickerPopup::SetMaxDate(TDateTime pValue) {
  fMaxDate = pValue;
  ApplyMinMax();
}

// Narrows the absolute spans of the buttons to the allowed dates; relative ones are left alone
// because their bounds move with the current date. With limits of 100 and 200, a manual span from
// 50 to 150 becomes 100 to 150.
void TVellIntervalPickerPopup::ApplyMinMax() {
  for (TVellRadioButton* item : *fIntervalRadioButtons) {
    auto* button = static_cast<TIntervalRadioButton*>(item);
    if (!button)
      continue;
    TTimespan& span = button->Timespan();
    if (span.IsRelative())
      continue;
    const bool fullRange = button->IntervalDefinition() == TIntervalDefinition::FullRange;
    TDateTime from = span.DateFrom();
    TDateTime to = span.DateTo();
    bool changed = false;
    if (fullRange || from < fMinDate) {
      changed = changed || from != fMinDate;
      from = std::max(from, fMinDate);
    }
    if (fullRange || to > fMaxDate) {
      changed = changed || to != fMaxDate;
      to = std::min(to, fMaxDate);
    }
    if (!changed)
      continue;
    button->SetTimespan(TTimespan::Create(from, to));
    // The checked button's bounds are also on display, so its handler runs again to refresh the
    // controls and tell the listeners.
    if (button->isChecked())
      IntervalRadioButtonClick(*button);
  }
}

// The boxes belong to the manual interval and stay hidden under the other choices;
// IntervalRadioButtonClick applies the same rule when the choice changes.
void TVellIntervalPickerPopup::SetShowCheckboxes(bool pValue) {
  fShowCheckboxes = pValue;
  const bool custom = fRadioButtonCustom->isChecked();
  fCheckBoxFrom->setVisible(pValue && custom);
  fCheckBoxTo->setVisible(pValue && custom);
}

bool TVellIntervalPickerPopup::ShowTimePickers() const {
  return fShowTimePickers;
}

// More than a matter of display: with the time rows off, GetDateFrom and GetDateTo ignore the
// times, and the edits no longer accept a typed date with a time.
void TVellIntervalPickerPopup::SetShowTimePickers(bool pValue) {
  fShowTimePickers = pValue;
  fTimeRowFrom->setVisible(pValue);
  fTimeRowTo->setVisible(pValue);
}

void TVellIntervalPickerPopup::SetShowButtons(bool pValue) {
  fShowButtons = pValue;
  fButtonPanel->setVisible(pValue);
}

void TVellIntervalPickerPopup::SetNothingSelectedCaption(std::string pValue) {
  fNothingSelectedCaption = std::move(pValue);
  UpdateDateLabels();
}

// Describes the choice in words. A relative span gives its description, such as "Today"; an
// absolute one is phrased as "Between", "After" or "Before", depending on which bounds are set,
// with the texts taken from the edits. The result is empty when no button is checked.
std::string TVellIntervalPickerPopup::GetIntervalCaption(bool pUseCalendarValuesIfInvalid) {
  TIntervalRadioButton* checked = GetSelectedRadioButton();
  if (!checked)
    return {};
  TTimespan& span = checked->Timespan();
  if (span.IsRelative())
    return checked->IntervalDescription();
  if (span.Equals(TTimespan::Unrestricted()))
    return Translate(cNoRestriction);
  const bool hasFrom = span.DateFrom() > 0;
  const bool hasTo = span.DateTo() < kMaxDateTime;
  if (!hasFrom && !hasTo)
    return Translate(cNoRestriction);
  // The edits show the bounds of the chosen interval; a typed text that is
  // no date gives way to the bound itself.
  const auto boundText = [&](QLineEdit* pEdit, TDateTime pBound) {
    std::string text = S(pEdit->text());
    TDateTime parsed = 0;
    // Without the flag, text that is no date goes into the caption as typed; with it, the span's
    // own bound is shown instead.
    if (pUseCalendarValuesIfInvalid && !TryStrToDateTime(text, parsed, *GetFormatSettings()))
      text = ShowTimePickers() ? ShortDateTime(pBound) : ShortDate(pBound);
    return text;
  };
  if (hasFrom && hasTo)
    return FormatPlaceholders2(Translate("Between {0} and {1}"),
                               boundText(fLabelFrom, span.DateFrom()),
                               boundText(fLabelTo, span.DateTo()));
  if (hasFrom)
    return FormatPlaceholders1(Translate("After {0}"), boundText(fLabelFrom, span.DateFrom()));
  return FormatPlaceholders1(Translate("Before {0}"), boundText(fLabelTo, span.DateTo()));
}

void TVellIntervalPickerPopup::CancelClick() {
  // Restores the interval that showEvent recorded. This happens before closing, so that an OnHide
  // listener already finds the restored value.
  SetTimespan(fInitialTimeSpan);
  SetModalResult(mrCancel);
  close();
}

void TVellIntervalPickerPopup::showEvent(QShowEvent* pEvent) {
  SetModalResult(mrNone);
  // Month and year captions follow the calendar.
  for (TIntervalRadioButton* button : fButtons)
    if (button->IntervalDefinition() != TIntervalDefinition::FullRange &&
        button->IntervalDefinition() != TIntervalDefinition::CustomInterval)
      button->SetCaption(TIntervalDefinitionHelper::GetCaption(button->IntervalDefinition()));
  // Recorded each time the popup opens, so Cancel goes back to the state at this opening and not
  // to an older one.
  fInitialTimeSpan = Timespan();
  UpdateDateLabels();
  TVellAutoHideForm::showEvent(pEvent);
}

void TVellIntervalPickerPopup::hideEvent(QHideEvent* pEvent) {
  // The base class finishes its own work first, so the listener runs afterwards.
  TVellAutoHideForm::hideEvent(pEvent);
  if (OnHide)
    OnHide(*this);
}

bool TVellIntervalPickerPopup::eventFilter(QObject* pWatched, QEvent* pEvent) {
  // An edit that says "No restriction" is emptied on a click, so that the
  // user can type at once.
  if (pEvent->type() == QEvent::MouseButtonPress &&
      (pWatched == fLabelFrom || pWatched == fLabelTo)) {
    auto* edit = static_cast<QLineEdit*>(pWatched);
    if (!edit->isReadOnly() && edit->text() == Tr(cNoRestriction)) {
      fLabelsChanging = true;
      edit->clear();
      fLabelsChanging = false;
    }
  }
  return TVellAutoHideForm::eventFilter(pWatched, pEvent);
}

// Enter closes the popup and keeps the choice, as Apply does. While the unit list is dropped down,
// Enter belongs to that list and the popup stays open. The list is missing when no rolling row was
// created, hence the null check.
void TVellIntervalPickerPopup::keyPressEvent(QKeyEvent* pEvent) {
  if ((pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter) &&
      !(fComboboxSince && fComboboxSince->view()->isVisible())) {
    SetModalResult(mrNone);
    close();
    return;
  }
  TVellAutoHideForm::keyPressEvent(pEvent);
}

// --- Drop-down field -------------------------------------------------------------------------

TVellIntervalPickerPanel::TVellIntervalPickerPanel(QWidget* pParent)
    : TVellPopupPanel<TVellIntervalPickerPopup>(pParent) {
  fCheckbox = new QCheckBox(this);
  // The box takes no focus of its own; the field keeps it and handles Space for the box in
  // keyPressEvent.
  fCheckbox->setFocusPolicy(Qt::NoFocus);
  fCheckbox->move(ScaleToControlDpi(this, 3), 0);
  fCheckbox->hide();
  setFocusPolicy(Qt::StrongFocus);
  auto* popup = new TVellIntervalPickerPopup(this);
  SetPopup(popup);
  // Attached after the popup has been constructed, so the changes made during construction go
  // unheard. The PopupChanged call at the end makes up for them.
  popup->OnChange = [this](TVellIntervalPickerPopup&) { PopupChanged(); };
  // Listens to clicked, which setChecked does not send, so PopupChanged can update the box without
  // running this handler. Ticking it while both bounds are open sets both and opens the popup for
  // the user to adjust them; unticking leaves the popup's interval as it is.
  connect(fCheckbox, &QCheckBox::clicked, this, [this] {
    if (fCheckbox->isChecked() && !Popup()->CheckBoxFrom()->isChecked() &&
        !Popup()->CheckBoxTo()->isChecked()) {
      Popup()->CheckBoxFrom()->setChecked(true);
      Popup()->CheckBoxTo()->setChecked(true);
      if (!Popup()->isVisible())
        DropDown();
    }
    if (fOnCheckboxClick)
      fOnCheckboxClick(*this);
  });
  PopupChanged();
}

void TVellIntervalPickerPanel::PopupChanged() {
  // The box shows whether at least one bound is set, so it follows the popup and not the user's
  // last click.
  fCheckbox->setChecked(Popup()->CheckBoxFrom()->isChecked() || Popup()->CheckBoxTo()->isChecked());
  UpdateCaption();
  if (OnChange)
    OnChange(*this);
}

bool TVellIntervalPickerPanel::ShowCheckbox() const {
  // Tests the explicit hidden flag, so the answer is right even while the field itself is not on
  // screen.
  return !fCheckbox->isHidden();
}

void TVellIntervalPickerPanel::SetShowCheckbox(bool pValue) {
  fCheckbox->setVisible(pValue);
  UpdateCaption();
}

bool TVellIntervalPickerPanel::Checked() const {
  return fCheckbox->isChecked();
}

void TVellIntervalPickerPanel::SetChecked(bool pValue) {
  // Changes the mark alone: neither the popup's bounds nor the click listener are involved.
  fCheckbox->setChecked(pValue);
}

void TVellIntervalPickerPanel::SetOnCheckboxClick(
    std::function<void(TVellIntervalPickerPanel& pSender)> pEvent) {
  fOnCheckboxClick = std::move(pEvent);
}

void TVellIntervalPickerPanel::UpdateCaption() {
  // The leading spaces keep the text clear of the check box, which lies on top of the field. For
  // that reason SetShowCheckbox has to renew the caption too.
  SetText((ShowCheckbox() ? std::string(6, ' ') : std::string()) +
          Popup()->GetIntervalCaption(false));
}

// Down opens the popup or closes it if it is already open. Space goes through click, so it has the
// same effect as the mouse, including the listener; without a visible box it is left to the base
// class.
void TVellIntervalPickerPanel::keyPressEvent(QKeyEvent* pEvent) {
  if (pEvent->key() == Qt::Key_Down && pEvent->modifiers() == Qt::NoModifier) {
    if (Popup()->isVisible())
      Popup()->close();
    else
      DropDown();
    return;
  }
  if (pEvent->key() == Qt::Key_Space && ShowCheckbox()) {
    fCheckbox->click();
    return;
  }
  TVellPopupPanel<TVellIntervalPickerPopup>::keyPressEvent(pEvent);
}

} // namespace norvane
