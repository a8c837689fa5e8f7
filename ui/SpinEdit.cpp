/*
 * Number fields: a spin box holding a long double, a measure field in millimetres or inches, and a
 * figure with a unit beside it for 64-bit sizes. In the spin box the stored value leads and the
 * text follows: typing goes through ParseValue and Clamped, code goes through SetValue, which
 * rewrites the text. The size field keeps no total of its own; Value multiplies figure by unit,
 * and SetValue splits a total into the two again. Flags raised for a scope mark changes made by
 * the code itself, so that they are not taken for the user's.
 */
#include "ui/SpinEdit.h"

#include "foundation/Exceptions.h"
#include "foundation/SysUtils.h"
#include "ui/Controls.h"
#include "ui/ControlsCommon.h"
#include "ui/Style.h"

#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSpinBox>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <mutex>

namespace norvane {

namespace {

constexpr long double kInt64Max = static_cast<long double>(std::numeric_limits<int64_t>::max());
constexpr long double kInt64Min = static_cast<long double>(std::numeric_limits<int64_t>::min());

/// Sets a flag for as long as it lives and restores the previous state.
class TFlagScope {
public:
  explicit TFlagScope(bool& pFlag) : fFlag(pFlag), fPrevious(pFlag) { fFlag = true; }
  ~TFlagScope() { fFlag = fPrevious; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

private:
  bool& fFlag;
  // Restoring the earlier state, not false, lets scopes nest: ValueChanged holds fSetting while
  // SetValue raises it again, and the inner end must not lower it for the outer one.
  bool fPrevious;
};

} // namespace

// --- TVellSpinEditEx -----------------------------------------------------------------

TVellSpinEditEx::TVellSpinEditEx(QWidget* pParent) : QAbstractSpinBox(pParent) {
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
  setKeyboardTracking(true);
  lineEdit()->setProperty("norvaneNoTranslation", true); // a figure, never a text of ours
  // textEdited is emitted for the user's typing but not for setText, so showing a value does not
  // come back as an edit.
  connect(lineEdit(), &QLineEdit::textEdited, this, &TVellSpinEditEx::TextEdited);
  ShowValue();
}

// Accepts both "." and "," as decimal separator, whatever the locale. "-1,5" gives -1.5, and "5."
// and ".5" are read too; an empty text, a lone "-", a second separator or any other character
// gives nullopt.
std::optional<long double> TVellSpinEditEx::ParseValue(const QString& pText) {
  const std::string text = pText.trimmed().toStdString();
  if (text.empty())
    return std::nullopt;
  size_t position = 0;
  const bool negative = text[0] == '-';
  if (negative)
    ++position;
  std::string whole;
  std::string fraction;
  bool separator = false;
  for (; position < text.size(); ++position) {
    const char c = text[position];
    if (c >= '0' && c <= '9')
      (separator ? fraction : whole) += c;
    else if ((c == '.' || c == ',') && !separator)
      separator = true;
    else
      return std::nullopt;
  }
  if (whole.empty() && fraction.empty())
    return std::nullopt;
  if (fraction.empty()) {
    // Whole figures exactly, not through a floating conversion.
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), magnitude);
    // A figure too long even for 64 unsigned bits, such as twenty nines, goes to the limit on its
    // side instead of failing.
    if (error == std::errc::result_out_of_range || end != whole.data() + whole.size())
      return negative ? kInt64Min : kInt64Max;
    const long double value = static_cast<long double>(magnitude);
    if (!negative)
      return value > kInt64Max ? kInt64Max : value;
    return -value < kInt64Min ? kInt64Min : -value;
  }
  // from_chars knows only the point, so the parts are joined with one: "1,5" is read as "1.5". The
  // sign is put on afterwards.
  const std::string number = (whole.empty() ? std::string("0") : whole) + "." + fraction;
  long double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc())
    return std::nullopt;
  return negative ? -value : value;
}

// Halves round away from zero: without decimals 2.5 shows "3". Going through an integer also drops
// the sign of a negative zero, so -0.4 shows "0" and not "-0".
QString TVellSpinEditEx::TextOf(long double pValue) const {
  if (fDecimals <= 0) {
    const long double rounded = std::roundl(pValue);
    if (rounded <= kInt64Max && rounded >= kInt64Min)
      return QString::number(static_cast<qlonglong>(rounded));
    return QString::fromStdString(fmt::format("{:.0f}", rounded));
  }
  return QString::fromStdString(fmt::format("{:.{}f}", pValue, fDecimals));
}

// A limit of 0 counts as none, so a floor at zero comes from fNegativeAllowed and not from
// fMinValue. With limits 1 and 100, 250 gives 100 and 0 gives 1.
long double TVellSpinEditEx::Clamped(long double pValue) const {
  if (!fNegativeAllowed && pValue < 0)
    pValue = 0;
  if (fMaxValue != 0 && pValue > fMaxValue)
    return fMaxValue;
  if (fMinValue != 0 && pValue < fMinValue)
    return fMinValue;
  return pValue;
}

void TVellSpinEditEx::ShowValue() {
  TFlagScope showing(fShowing);
  lineEdit()->setText(TextOf(fValue));
}

// The text is rewritten even when the value stays the same, which clears away a half-typed entry.
// OnChangeValue runs only for a real change, judged after clamping, when value and text are both
// in place.
void TVellSpinEditEx::SetValue(long double pValue) {
  const long double value = Clamped(pValue);
  const bool changed = value != fValue;
  fValue = value;
  ShowValue();
  if (changed && OnChangeValue)
    OnChangeValue(*this);
}

int64_t TVellSpinEditEx::IntValue() const {
  const long double rounded = std::roundl(fValue);
  // Where long double is no wider than double, the upper limit rounds up to 2^63, which int64_t
  // cannot hold. Equality therefore already returns the limit, before the cast.
  if (rounded >= kInt64Max)
    return std::numeric_limits<int64_t>::max();
  if (rounded <= kInt64Min)
    return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(rounded);
}

// Setting the present value again applies the new limit to it, so this, SetMaxValue and
// SetNegativeAllowed can each run OnChangeValue.
void TVellSpinEditEx::SetMinValue(long double pValue) {
  fMinValue = pValue;
  SetValue(fValue);
}

void TVellSpinEditEx::SetMaxValue(long double pValue) {
  fMaxValue = pValue;
  SetValue(fValue);
}

// Changes only what is shown; fValue keeps its full precision. 2.75 shows "3" without decimals and
// "2.75" again with two.
void TVellSpinEditEx::SetDecimals(int pDecimals) {
  fDecimals = pDecimals < 0 ? 0 : pDecimals;
  ShowValue();
}

void TVellSpinEditEx::SetNegativeAllowed(bool pValue) {
  fNegativeAllowed = pValue;
  SetValue(fValue);
}

void TVellSpinEditEx::SetStyle(TPanelStyle pStyle) {
  // The style's frame stays in both looks: it keeps the edit off the edges,
  // where the rounded frame is drawn.
  fStyle = pStyle;
  if (pStyle == TPanelStyle::Rounded)
    SetRoundedRegion(this, 4);
  else
    clearMask();
  update();
}

void TVellSpinEditEx::SetCheckBox(QAbstractButton* pCheckBox) {
  // The former box must no longer drive the look of this field. A null pCheckBox unties the field
  // and gives it back its normal colours.
  if (fCheckBox)
    disconnect(fCheckBox, nullptr, this, nullptr);
  fCheckBox = pCheckBox;
  if (pCheckBox)
    connect(pCheckBox, &QAbstractButton::toggled, this, [this] { ApplyCheckBoxLook(); });
  ApplyCheckBoxLook();
}

// Greys the field by colour alone while its box is off. It stays enabled, so typing or stepping in
// it can still switch the box on.
void TVellSpinEditEx::ApplyCheckBoxLook() {
  QPalette palette = this->palette();
  if (!fCheckBox || fCheckBox->isChecked()) {
    palette.setColor(QPalette::Text, ToQColor(clWindowText));
    palette.setColor(QPalette::Base, ToQColor(clWindow));
  } else {
    palette.setColor(QPalette::Text, ToQColor(clGrayText));
    palette.setColor(QPalette::Base, ToQColor(clBtnFace));
  }
  setPalette(palette);
  lineEdit()->setPalette(palette);
}

// Does nothing without a box, so callers need not test for one; a disabled box keeps its state.
void TVellSpinEditEx::SetCheckboxChecked(bool pValue) {
  if (fCheckBox && fCheckBox->isEnabled())
    fCheckBox->setChecked(pValue);
}

// Takes over each entry that reads as a number; an unfinished one leaves the value alone. The text
// is rewritten only when clamping changed the number, otherwise "1." would lose its point while
// being typed. With a maximum of 100, a zero typed after "100" reads as 1000 and shows "100"
// again; the value was 100 before, so OnChangeValue does not run.
void TVellSpinEditEx::TextEdited(const QString& pText) {
  if (fShowing)
    return;
  const std::optional<long double> typed = ParseValue(pText);
  if (!typed)
    return;
  const long double value = Clamped(*typed);
  const bool clamped = value != *typed;
  const bool changed = value != fValue;
  fValue = value;
  if (clamped) {
    ShowValue();
    // The caret is sent to the end later, not from inside the line edit's own signal, so that
    // typing goes on behind the capped figure.
    if (fMaxValue != 0 && value == fMaxValue)
      ExecuteLater(this, [this] { lineEdit()->end(false); });
  }
  if (changed && OnChangeValue)
    OnChangeValue(*this);
  if (fCheckBox)
    SetCheckboxChecked(true);
}

// pSteps is negative for downward steps, and Qt passes 10 or -10 for the page keys. SetValue stops
// an overshoot at the limit.
void TVellSpinEditEx::stepBy(int pSteps) {
  SetValue(fValue + static_cast<long double>(pSteps) * fSmallStep);
  if (fCheckBox)
    SetCheckboxChecked(true);
}

// Follows the rules of Clamped, so an arrow goes dead where a step would change nothing. With
// negatives off, 0 is the floor even without a minimum.
QAbstractSpinBox::StepEnabled TVellSpinEditEx::stepEnabled() const {
  StepEnabled result = StepNone;
  if (fMaxValue == 0 || fValue < fMaxValue)
    result |= StepUpEnabled;
  if ((fMinValue == 0 || fValue > fMinValue) && (fNegativeAllowed || fValue > 0))
    result |= StepDownEnabled;
  return result;
}

// Judges the form of the text only: Invalid refuses the keystroke, Intermediate lets it stand for
// now. The range is not checked here, because TextEdited clamps.
QValidator::State TVellSpinEditEx::validate(QString& pInput, int& /*pPosition*/) const {
  const QString text = pInput.trimmed();
  if (text.isEmpty() || (text == QStringLiteral("-") && fNegativeAllowed))
    return QValidator::Intermediate;
  if (text.startsWith(QLatin1Char('-')) && !fNegativeAllowed)
    return QValidator::Invalid;
  // indexOf gives -1 for the sign that is absent, so the larger index is the separator's. "1,25"
  // gives 1, which leaves 4 - 1 - 1 = 2 decimals.
  const qsizetype separator =
      std::max(text.indexOf(QLatin1Char('.')), text.indexOf(QLatin1Char(',')));
  if (separator >= 0 && (fDecimals == 0 || text.size() - separator - 1 > fDecimals))
    return QValidator::Invalid;
  // A lone "." cannot be read yet but may become ".5", so it may stand. For text without a
  // separator the index is -1, which never equals the last position of a non-empty text.
  if (!ParseValue(text))
    return separator == text.size() - 1 ? QValidator::Intermediate : QValidator::Invalid;
  return QValidator::Acceptable;
}

// Qt calls this for a text left unfinished; the stored value replaces it.
void TVellSpinEditEx::fixup(QString& pInput) const {
  pInput = TextOf(fValue);
}

void TVellSpinEditEx::focusOutEvent(QFocusEvent* pEvent) {
  QAbstractSpinBox::focusOutEvent(pEvent);
  ShowValue(); // an unfinished text ("-", "") shows the value again
}

void TVellSpinEditEx::mousePressEvent(QMouseEvent* pEvent) {
  QAbstractSpinBox::mousePressEvent(pEvent);
  if (fCheckBox)
    SetCheckboxChecked(true);
}

void TVellSpinEditEx::paintEvent(QPaintEvent* pEvent) {
  QAbstractSpinBox::paintEvent(pEvent);
  if (fStyle != TPanelStyle::Rounded)
    return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal pen = std::max(1, ScaleToControlDpi(this, 1));
  painter.setPen(QPen(ToQColor(hasFocus() ? clHighlight : FieldFrameColor()), pen));
  painter.setBrush(Qt::NoBrush);
  const qreal corner = ScaleToControlDpi(this, 6) / 2.0;
  // Half the pen's width lies on each side of the line, so the inset keeps the frame wholly inside
  // the widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2), corner,
                          corner);
}

void TVellSpinEditEx::resizeEvent(QResizeEvent* pEvent) {
  QAbstractSpinBox::resizeEvent(pEvent);
  if (fStyle == TPanelStyle::Rounded)
    SetRoundedRegion(this, 4);
}

QSize TVellSpinEditEx::sizeHint() const {
  QSize hint = QAbstractSpinBox::sizeHint();
  // The base class does not know fMinValue and fMaxValue, so room for seven digits is reserved
  // here.
  const int digits = fontMetrics().horizontalAdvance(QStringLiteral("0000000"));
  hint.setWidth(std::max(hint.width(), digits + ScaleToControlDpi(this, 24)));
  return hint;
}

// --- TVellMeasureEdit ---------------------------------------------------------------

namespace {

std::mutex gMetricLock;
std::function<bool()> gMetricQuery; // Guarded by gMetricLock.

} // namespace

// Decimals and step are chosen once, while InternalValue and SetInternalValue ask IsMetric on each
// call. The metric query therefore has to be set before the field is made.
TVellMeasureEdit::TVellMeasureEdit(QWidget* pParent) : TVellSpinEditEx(pParent) {
  SetMinValue(0);
  // A minimum of 0 means none to Clamped; this switch is what keeps the measure from going below
  // zero.
  SetNegativeAllowed(false);
  if (IsMetric()) {
    SetDecimals(0);
    SetSmallStep(1);
  } else {
    SetDecimals(2);
    SetSmallStep(0.01L);
  }
}

// An empty function hands the choice back to the system's locale.
void TVellMeasureEdit::SetMetricQuery(std::function<bool()> pQuery) {
  std::lock_guard lock(gMetricLock);
  gMetricQuery = std::move(pQuery);
}

bool TVellMeasureEdit::IsMetric() {
  std::function<bool()> query;
  {
    std::lock_guard lock(gMetricLock);
    // The query is copied under the lock and called outside it, so one that itself calls
    // SetMetricQuery does not block on this mutex.
    query = gMetricQuery;
  }
  return query ? query() : TSystem::CurrentLocaleIsMetric();
}

// The result is in tenths of a millimetre whichever unit is shown: 25 mm give 250, and 1 inch
// gives 254.
long double TVellMeasureEdit::InternalValue() const {
  return TSystem::UnitToLoMetric(static_cast<double>(Value()),
                                 IsMetric() ? TPageMeasureUnits::pmMillimeters
                                            : TPageMeasureUnits::pmInches);
}

void TVellMeasureEdit::SetInternalValue(long double pTenthsOfMillimetre) {
  SetValue(TSystem::LoMetricToUnit(static_cast<double>(pTenthsOfMillimetre),
                                   IsMetric() ? TPageMeasureUnits::pmMillimeters
                                              : TPageMeasureUnits::pmInches));
}

// --- TCustomInt64Edit ---------------------------------------------------------------

TCustomInt64Edit::TCustomInt64Edit(QWidget* pParent) : QWidget(pParent) {
  setFocusPolicy(Qt::StrongFocus);
  fSpinEdit = new TVellSpinEditEx(this);
  fSpinEdit->setObjectName(QStringLiteral("Figure"));
  fSpinEdit->SetNegativeAllowed(false);
  // While fSetting is up, figure and unit are being changed by this class itself; passing that on
  // would run ValueChanged on a half-finished state.
  fSpinEdit->OnChangeValue = [this](TVellSpinEditEx&) {
    if (!fSetting)
      ValueChanged();
  };
  fComboBox = new TVellComboBox(this);
  fComboBox->setObjectName(QStringLiteral("Unit"));
  fComboBox->SetMinWidth(0);
  connect(fComboBox, &QComboBox::currentIndexChanged, this, [this] {
    if (!fSetting)
      ValueChanged();
  });
  // Unlike currentIndexChanged, activated is emitted only for a choice by the user, so filling the
  // list does not check the box.
  connect(fComboBox, &QComboBox::activated, this, [this] { fSpinEdit->SetCheckboxChecked(true); });
  setTabOrder(fSpinEdit, fComboBox);
  setFocusProxy(fSpinEdit);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize TCustomInt64Edit::sizeHint() const {
  const QSize figure = fSpinEdit->sizeHint();
  const QSize unit = fComboBox->sizeHint();
  // The figure gets only its share of the width, so the whole must be wide enough for that share:
  // at a ratio of 0.6, a figure of 90 pixels asks for 150.
  const int width = std::max(RoundHalfEven(figure.width() / fAspectRatio),
                             figure.width() + unit.width() + ScaleToControlDpi(this, fGap));
  return {width, std::max(figure.height(), unit.height())};
}

// The gap is taken from the unit's part: 200 pixels at a ratio of 0.6 with a gap of 4 give 120 for
// the figure and 76 for the unit. A very narrow field leaves the unit width 0.
void TCustomInt64Edit::ArrangeControls() {
  const int gap = ScaleToControlDpi(this, fGap);
  const int figureWidth = RoundHalfEven(width() * fAspectRatio);
  fSpinEdit->setGeometry(0, 0, figureWidth, height());
  fComboBox->setGeometry(figureWidth + gap, 0, std::max(0, width() - figureWidth - gap), height());
}

void TCustomInt64Edit::resizeEvent(QResizeEvent* pEvent) {
  QWidget::resizeEvent(pEvent);
  ArrangeControls();
}

void TCustomInt64Edit::changeEvent(QEvent* pEvent) {
  QWidget::changeEvent(pEvent);
  if (pEvent->type() == QEvent::FontChange)
    updateGeometry();
}

void TCustomInt64Edit::focusInEvent(QFocusEvent* pEvent) {
  QWidget::focusInEvent(pEvent);
  if (fSpinEdit->isEnabled())
    fSpinEdit->setFocus();
}

void TCustomInt64Edit::SetGap(int pGapAt96) {
  if (pGapAt96 == fGap)
    return;
  fGap = pGapAt96;
  ArrangeControls();
}

void TCustomInt64Edit::SetStyle(TPanelStyle pStyle) {
  fStyle = pStyle;
  fSpinEdit->SetStyle(pStyle);
  fComboBox->SetPanelStyle(pStyle);
}

void TCustomInt64Edit::DoChange() {
  if (OnChange)
    OnChange(*this);
}

// Caps the figure so that figure times unit stays within the maximum, or within int64_t when there
// is none. A maximum of 10485760 allows 10240 in KB. A unit larger than the maximum would give 0,
// which the spin edit takes for no limit, so the cap is at least 1.
void TCustomInt64Edit::ApplyFigureBounds() {
  const long double multiplier = GetMultiplier();
  const int64_t maximum = fMaxValue != 0 ? fMaxValue : std::numeric_limits<int64_t>::max();
  const int64_t cap =
      multiplier >= 1 ? static_cast<int64_t>(maximum / static_cast<int64_t>(multiplier)) : maximum;
  // The new cap can lower the figure and so run OnChangeValue, which must not start ValueChanged
  // again.
  TFlagScope setting(fSetting);
  fSpinEdit->SetMaxValue(static_cast<long double>(cap < 1 ? 1 : cap));
}

// Handles a change of figure or unit by the user. The cap comes first because it depends on the
// unit: 2000 KB switched to MB under a maximum of 10 MB becomes 10 MB. DoChange runs once, after
// all corrections and with the flag restored, so the handler sees the final value.
void TCustomInt64Edit::ValueChanged() {
  {
    TFlagScope setting(fSetting);
    ApplyFigureBounds();
    const int64_t value = Value();
    if (fMaxValue != 0 && value > fMaxValue)
      SetValue(fMaxValue);
    else if (fMinValue != 0 && value < fMinValue)
      SetValue(fMinValue);
  }
  DoChange();
}

// As in SetMax, 0 removes the limit, and the present value is moved only if it breaks the new one.
void TCustomInt64Edit::SetMin(int64_t pValue) {
  fMinValue = pValue;
  if (pValue != 0 && Value() < pValue)
    SetValue(pValue);
}

void TCustomInt64Edit::SetMax(int64_t pValue) {
  fMaxValue = pValue;
  if (pValue != 0 && Value() > pValue)
    SetValue(pValue);
  // Which units are offered depends on the maximum, so the list is made again even when the value
  // fits.
  UpdateUnits();
}

// --- TSizeValueEdit -------------------------------------------------------------------

namespace {

struct TSizeUnitEntry {
  const char* Caption;
  int64_t Multiplier;
};
// Must ascend from Bytes: SetValue searches the list from its end for the largest unit, and
// SizeUnit turns the list index straight into a TSizeUnit. UpdateUnits drops units only from the
// end, so the indexes hold.
constexpr TSizeUnitEntry kSizeUnits[] = {
    {"Bytes", 1}, {"KB", 1024}, {"MB", 1048576}, {"GB", 1073741824}};

} // namespace

TSizeValueEdit::TSizeValueEdit(QWidget* pParent) : TCustomInt64Edit(pParent) {
  UpdateUnits();
}

void TSizeValueEdit::UpdateUnits() {
  // Read before the list is cleared: without a selected unit Value gives 0, and the entry would be
  // lost.
  const int64_t value = Value();
  {
    TFlagScope setting(fSetting);
    ComboBox()->clear();
    // A unit is offered only when the maximum exceeds it, Bytes in every case. With a maximum of
    // exactly 1048576 the list ends at KB, and the maximum shows as 1024 KB.
    for (const TSizeUnitEntry& unit : kSizeUnits)
      if (unit.Multiplier == 1 || fMaxValue == 0 || fMaxValue > unit.Multiplier)
        ComboBox()->addItem(QString::fromStdString(Translate(unit.Caption)),
                            QVariant::fromValue(static_cast<qlonglong>(unit.Multiplier)));
  }
  SetValue(value);
}

long double TSizeValueEdit::GetMultiplier() const {
  const int index = ComboBox()->currentIndex();
  if (index < 0)
    return 0;
  return static_cast<long double>(ComboBox()->itemData(index).toLongLong());
}

TSizeUnit TSizeValueEdit::SizeUnit() const {
  const int index = ComboBox()->currentIndex();
  return static_cast<TSizeUnit>(index < 0 ? 0 : index);
}

int64_t TSizeValueEdit::Value() const {
  const auto multiplier = static_cast<int64_t>(GetMultiplier());
  if (multiplier == 0)
    return 0;
  int64_t result = 0;
  // A product beyond 64 bits becomes the largest int64_t instead of wrapping round to a wrong or
  // negative size.
  if (__builtin_mul_overflow(SpinEdit()->IntValue(), multiplier, &result))
    return std::numeric_limits<int64_t>::max();
  return result;
}

// Splits the clamped total into the largest unit that divides it without remainder, so nothing is
// rounded: 2097152 shows as 2 MB, but 1536 as 1536 Bytes. Every unit divides 0, so the search is
// skipped for it and it shows in Bytes.
void TSizeValueEdit::SetValue(int64_t pValue) {
  int64_t value = pValue < 0 ? 0 : pValue;
  if (fMaxValue != 0 && value > fMaxValue)
    value = fMaxValue;
  if (fMinValue != 0 && value < fMinValue)
    value = fMinValue;
  TFlagScope setting(fSetting);
  int unit = 0;
  for (int i = ComboBox()->count() - 1; i > 0 && value != 0; --i)
    if (value % ComboBox()->itemData(i).toLongLong() == 0) {
      unit = i;
      break;
    }
  if (ComboBox()->count() == 0) {
    // Without units the plain number is shown; 0 lifts any cap left in the spin edit.
    SpinEdit()->SetMaxValue(0);
    SpinEdit()->SetIntValue(value);
    return;
  }
  // The order matters: ApplyFigureBounds reads the unit selected here, and the figure comes last
  // because the former unit's cap could cut it, as a cap of 10 for MB would cut 1536 Bytes.
  ComboBox()->setCurrentIndex(unit);
  ApplyFigureBounds();
  SpinEdit()->SetIntValue(value / ComboBox()->itemData(unit).toLongLong());
}

} // namespace norvane
