// The date-interval picker: a pop-up in which the user chooses one of the
// predefined intervals (today, this week, last year ...), a rolling interval
// of the last N days, weeks, months or years, or a manual interval between
// two optional dates. Its value is a TTimespan, so a relative choice stays
// relative and is evaluated anew whenever a search runs. The date filters of
// the search box and the date column filters of the multi-filter panel show
// it. GUI thread only.
#pragma once
#include "foundation/DateUtils.h"
#include "foundation/Exceptions.h"
#include "ui/ControlsCommon.h"
#include "ui/Form.h"
#include "ui/Panel.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QCalendarWidget;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimeEdit;
class QVBoxLayout;
class QWidget;

namespace norvane {

class TRadioButtonGroup;
class TVellCheckBox;

/// The intervals the picker can offer, in the order its buttons stand.
enum class TIntervalDefinition : uint8_t {
  FullRange,
  Today,
  Yesterday,
  ThisWeek,
  LastWeek,
  ThisMonth,
  LastMonth,
  ThisYear,
  LastYear,
  CustomTimeSince,
  CustomInterval,
};
inline constexpr int cIntervalDefinitionCount = 11;

/// A set of interval definitions (one bit per definition).
class TIntervalDefinitions {
public:
  TIntervalDefinitions() = default;
  TIntervalDefinitions(std::initializer_list<TIntervalDefinition> pItems) {
    for (TIntervalDefinition item : pItems)
      Include(item);
  }
  /// All eleven definitions.
  static TIntervalDefinitions All();
  void Include(TIntervalDefinition pItem) { fBits |= Bit(pItem); }
  bool Contains(TIntervalDefinition pItem) const { return (fBits & Bit(pItem)) != 0; }
  bool Empty() const { return fBits == 0; }
  int Count() const;
  bool operator==(const TIntervalDefinitions&) const = default;

private:
  static uint16_t Bit(TIntervalDefinition pItem) {
    return static_cast<uint16_t>(1U << static_cast<unsigned>(pItem));
  }
  uint16_t fBits = 0;
};

/// Captions and time spans of the definitions. pNow is the local date-time
/// the captions and the manual default are made for. Any other ordinal
/// raises EUnknownEnumException.
class TIntervalDefinitionHelper {
public:
  /// The caption with its placeholders filled ("This month (March)");
  /// CustomTimeSince keeps "{0}" and "{1}".
  static std::string GetCaption(TIntervalDefinition pDefinition, TDateTime pNow);
  static std::string GetCaption(TIntervalDefinition pDefinition);
  /// The definition's interval; CustomInterval: from the start of the day 36
  /// months before pNow to the end of pNow's day.
  static TTimespan GetTimespan(TIntervalDefinition pDefinition, TDateTime pNow);
  static TTimespan GetTimespan(TIntervalDefinition pDefinition);
};

/// One interval button: it carries the interval it stands for.
class TIntervalRadioButton : public TVellRadioButton {
  Q_OBJECT

public:
  TIntervalRadioButton(QWidget* pOwner, TIntervalDefinition pIntervalDefinition);

  TTimespan& Timespan() { return fTimespan; }
  void SetTimespan(const TTimespan& pValue) { fTimespan = pValue; }
  /// The text that stands for the interval; the caption when none is set.
  std::string IntervalDescription() const;
  void SetIntervalDescription(std::string pValue) { fIntervalDescription = std::move(pValue); }
  TIntervalDefinition IntervalDefinition() const { return fIntervalDefinition; }

private:
  TTimespan fTimespan;
  std::string fIntervalDescription;
  TIntervalDefinition fIntervalDefinition;
};

/// The date-interval pop-up. Its value is always the interval of the
/// checked button. ModalResult is mrCancel after Cancel or Escape and mrNone
/// otherwise (Apply, Enter, a double-click on a day, losing activation).
class TVellIntervalPickerPopup : public TVellAutoHideForm {
  Q_OBJECT

public:
  static constexpr std::string_view cNoRestriction = TranslateNoop("No restriction");
  static constexpr std::string_view cInvalidHint =
      TranslateNoop("Start date must not be after end date.");

  explicit TVellIntervalPickerPopup(QWidget* pOwner = nullptr);
  ~TVellIntervalPickerPopup() override;

  /// Fired after every change of the selection.
  std::function<void(TVellIntervalPickerPopup& pSender)> OnChange;
  /// Fired whenever the pop-up hides.
  std::function<void(TVellIntervalPickerPopup& pSender)> OnHide;

  TIntervalDefinitions PredefinedIntervals() const { return fPredefinedIntervals; }
  /// Adds one button per offered interval (callers set it once) and checks
  /// the top-most.
  void SetPredefinedIntervals(TIntervalDefinitions pValue);
  /// The interval of the checked button (Unrestricted when none is).
  TTimespan Timespan();
  /// Checks the first button with an equal interval; otherwise an absolute
  /// value goes to the manual button and a relative one to the rolling row
  /// (more days than the spin edit holds in a larger unit).
  void SetTimespan(const TTimespan& pValue);
  TDateTime MinDate() const { return fMinDate; }
  void SetMinDate(TDateTime pValue);
  TDateTime MaxDate() const { return fMaxDate; }
  void SetMaxDate(TDateTime pValue);
  bool ShowCheckboxes() const { return fShowCheckboxes; }
  void SetShowCheckboxes(bool pValue);
  bool ShowTimePickers() const;
  void SetShowTimePickers(bool pValue);
  bool ShowButtons() const { return fShowButtons; }
  void SetShowButtons(bool pValue);
  const std::string& NothingSelectedCaption() const { return fNothingSelectedCaption; }
  void SetNothingSelectedCaption(std::string pValue);
  void SetFullRangeDescription(std::string pValue) { fFullRangeDescription = std::move(pValue); }

  TIntervalRadioButton* GetSelectedRadioButton() const;
  /// The buttons in their order, top to bottom.
  std::vector<TIntervalRadioButton*> RadioButtons() const;
  /// The text of the chosen interval; with pUseCalendarValuesIfInvalid an
  /// edit text that is no date-time is replaced by the bound itself.
  std::string GetIntervalCaption(bool pUseCalendarValuesIfInvalid);
  /// Whether the start is not after the end (the edits are framed otherwise).
  bool IsSelectionValid();

  // The controls, for the owner and for tests.
  QLineEdit* LabelFrom() const { return fLabelFrom; }
  QLineEdit* LabelTo() const { return fLabelTo; }
  QCheckBox* CheckBoxFrom() const { return fCheckBoxFrom; }
  QCheckBox* CheckBoxTo() const { return fCheckBoxTo; }
  QCalendarWidget* CalendarFrom() const { return fCalendarFrom; }
  QCalendarWidget* CalendarTo() const { return fCalendarTo; }
  QSpinBox* SpinEditSince() const { return fSpinEditSince; }
  QComboBox* ComboboxSince() const { return fComboboxSince; }
  QWidget* CalendarPanel() const { return fCalendarPanel; }
  QPushButton* ApplyButton() const { return fApplyButton; }
  QPushButton* CancelButton() const { return fCancelButton; }
  TIntervalRadioButton* RadioButtonCustom() const { return fRadioButtonCustom; }
  TIntervalRadioButton* RadioButtonCustomTimeSince() const { return fRadioButtonCustomTimeSince; }

  /// Cancel: back to the value held when shown, result mrCancel, closed.
  void CancelClick();

protected:
  void showEvent(QShowEvent* pEvent) override;
  void hideEvent(QHideEvent* pEvent) override;
  void keyPressEvent(QKeyEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  TIntervalRadioButton* AddIntervalRadioButton(TIntervalDefinition pDefinition);
  void CreateControlsForTimeSince();
  void TimeSinceValueChanged();
  void IntervalRadioButtonClick(TIntervalRadioButton& pButton);
  void SetDateFrom(TDateTime pValue);
  void SetDateTo(TDateTime pValue);
  TDateTime GetDateFrom() const;
  TDateTime GetDateTo() const;
  void UserSelectionChanged();
  void UpdateDateLabels();
  void CheckValidity();
  void DateEditLabelChange(QLineEdit* pEdit);
  void CheckBoxClicked(QCheckBox* pSender);
  void UpdateCalendarEnabled(QCheckBox* pBox, QCalendarWidget* pCalendar, QWidget* pTimeRow);
  void PlaceButtons();
  void ApplyMinMax();

  std::string fNothingSelectedCaption{cNoRestriction};
  TIntervalDefinitions fPredefinedIntervals;
  TRadioButtonGroup* fIntervalRadioButtons = nullptr;
  std::vector<TIntervalRadioButton*> fButtons; // in definition order
  TIntervalRadioButton* fRadioButtonCustom = nullptr;
  TIntervalRadioButton* fRadioButtonCustomTimeSince = nullptr;
  QWidget* fTimeSinceRow = nullptr;
  QSpinBox* fSpinEditSince = nullptr;
  QComboBox* fComboboxSince = nullptr;
  TDateTime fMinDate = 0;
  TDateTime fMaxDate = kMaxDateTime;
  std::string fFullRangeDescription;
  TTimespan fInitialTimeSpan;
  bool fShowCheckboxes = true;
  bool fLabelsChanging = false;
  bool fShowButtons = false;
  bool fShowTimePickers = true;
  bool fInClick = false;

  QLineEdit* fLabelFrom = nullptr;
  QLineEdit* fLabelTo = nullptr;
  QWidget* fRadioButtonsPanel = nullptr;
  QVBoxLayout* fRadioLayout = nullptr;
  QWidget* fCalendarPanel = nullptr;
  QCheckBox* fCheckBoxFrom = nullptr;
  QCheckBox* fCheckBoxTo = nullptr;
  QCalendarWidget* fCalendarFrom = nullptr;
  QCalendarWidget* fCalendarTo = nullptr;
  QCheckBox* fTimeCheckFrom = nullptr;
  QCheckBox* fTimeCheckTo = nullptr;
  QTimeEdit* fDateTimePickerFrom = nullptr;
  QTimeEdit* fDateTimePickerTo = nullptr;
  QWidget* fTimeRowFrom = nullptr;
  QWidget* fTimeRowTo = nullptr;
  QWidget* fButtonPanel = nullptr;
  QPushButton* fApplyButton = nullptr;
  QPushButton* fCancelButton = nullptr;
};

/// A drop-down field that shows the caption of a date interval and opens a
/// date-interval picker below itself; an optional check box at its left
/// edge switches the filter on and off.
class TVellIntervalPickerPanel : public TVellPopupPanel<TVellIntervalPickerPopup> {
  Q_OBJECT

public:
  explicit TVellIntervalPickerPanel(QWidget* pParent = nullptr);

  /// Fired after every change of the interval.
  std::function<void(TVellIntervalPickerPanel& pSender)> OnChange;

  bool ShowCheckbox() const;
  void SetShowCheckbox(bool pValue);
  bool Checked() const;
  void SetChecked(bool pValue);
  /// Set: a click that checks the box while no bound is set checks both
  /// bounds and drops the pop-up down; then the event fires.
  void SetOnCheckboxClick(std::function<void(TVellIntervalPickerPanel& pSender)> pEvent);
  TIntervalDefinitions PredefinedIntervals() const { return Popup()->PredefinedIntervals(); }
  void SetPredefinedIntervals(TIntervalDefinitions pValue) {
    Popup()->SetPredefinedIntervals(pValue);
  }
  TTimespan Value() { return Popup()->Timespan(); }
  void UpdateCaption() override;
  QCheckBox* Checkbox() const { return fCheckbox; }

protected:
  void keyPressEvent(QKeyEvent* pEvent) override;

private:
  void PopupChanged();
  QCheckBox* fCheckbox = nullptr;
  std::function<void(TVellIntervalPickerPanel& pSender)> fOnCheckboxClick;
};

} // namespace norvane
