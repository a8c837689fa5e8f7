// The program's number inputs: TVellSpinEditEx, a number box that clamps to
// its bounds as the user types and may be tied to a check box that the box
// turns on when it is used (and whose state greys it); TVellMeasureEdit, a
// length in millimetres or inches by the user's locale, stored in tenths of
// a millimetre; TCustomInt64Edit and TSizeValueEdit, a 64-bit value as a
// figure and a unit (bytes, KB, MB, GB).
//
// Values are held as long double (64 bits of mantissa on x86-64), so every
// 64-bit integer is kept exactly. GUI thread only; the edit's events are
// std::function members.
#pragma once

#include "foundation/ItemModelTypes.h"
#include "ui/ComboBox.h"
#include "ui/Panel.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

/// A number box. A bound of 0 is no bound. A typed value beyond the maximum
/// becomes the maximum at once (the caret then goes to the end); one below
/// the minimum becomes the minimum.
class TVellSpinEditEx : public QAbstractSpinBox {
  Q_OBJECT

public:
  explicit TVellSpinEditEx(QWidget* pParent = nullptr);

  /// After every change of the value (typed, stepped or set).
  std::function<void(TVellSpinEditEx& pSender)> OnChangeValue;

  long double Value() const { return fValue; }
  /// Clamps to the bounds, shows the value and fires OnChangeValue when it
  /// changed.
  void SetValue(long double pValue);
  /// The value rounded to a 64-bit integer (exact for every 64-bit value).
  int64_t IntValue() const;
  void SetIntValue(int64_t pValue) { SetValue(static_cast<long double>(pValue)); }

  long double MinValue() const { return fMinValue; }
  long double MaxValue() const { return fMaxValue; }
  /// Stores the bound and clamps the value to it.
  void SetMinValue(long double pValue);
  void SetMaxValue(long double pValue);
  long double SmallStep() const { return fSmallStep; }
  void SetSmallStep(long double pStep) { fSmallStep = pStep; }
  int Decimals() const { return fDecimals; }
  /// The digits after the decimal point that are shown and taken.
  void SetDecimals(int pDecimals);

  TPanelStyle Style() const { return fStyle; }
  /// Rounded: no frame of the style, a rounded frame of its own.
  void SetStyle(TPanelStyle pStyle);
  /// Whether a value below 0 may be typed or stepped to (true for a new
  /// box; a size figure never is negative).
  bool NegativeAllowed() const { return fNegativeAllowed; }
  void SetNegativeAllowed(bool pValue);

  /// The associated check box (not owned): typing, stepping or clicking in
  /// the box checks it (when it is enabled); while it is unchecked the box
  /// shows in the colours of an inactive field but stays usable.
  QAbstractButton* CheckBox() const { return fCheckBox; }
  void SetCheckBox(QAbstractButton* pCheckBox);
  /// Checks or unchecks the associated check box, only when it is enabled.
  void SetCheckboxChecked(bool pValue);

  /// The text of a value as the box shows it.
  QString TextOf(long double pValue) const;
  /// The value of a text: "-", digits, one "." or "," and digits; nullopt
  /// for anything else. A whole figure beyond 64 bits saturates.
  static std::optional<long double> ParseValue(const QString& pText);

  void stepBy(int pSteps) override;
  QSize sizeHint() const override;

protected:
  StepEnabled stepEnabled() const override;
  QValidator::State validate(QString& pInput, int& pPosition) const override;
  void fixup(QString& pInput) const override;
  void mousePressEvent(QMouseEvent* pEvent) override;
  void paintEvent(QPaintEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;
  void focusOutEvent(QFocusEvent* pEvent) override;

private:
  void TextEdited(const QString& pText);
  /// The value after the bounds (a bound of 0 is none).
  long double Clamped(long double pValue) const;
  void ShowValue();
  void ApplyCheckBoxLook();
  long double fValue = 0;
  long double fMinValue = 0;
  long double fMaxValue = 0;
  long double fSmallStep = 1;
  int fDecimals = 0;
  TPanelStyle fStyle = TPanelStyle::Normal;
  QPointer<QAbstractButton> fCheckBox;
  bool fNegativeAllowed = true;
  bool fShowing = false;
};

/// A length in millimetres (metric locale: no decimals, steps of 1) or
/// inches (2 decimals, steps of 0.01); the program keeps it in tenths of a
/// millimetre. The decimals are chosen at construction, the unit of each
/// conversion by the locale at that time.
class TVellMeasureEdit : public TVellSpinEditEx {
  Q_OBJECT

public:
  explicit TVellMeasureEdit(QWidget* pParent = nullptr);

  /// The value in tenths of a millimetre.
  long double InternalValue() const;
  void SetInternalValue(long double pTenthsOfMillimetre);

  /// Whether the locale measures in metric units (the process locale's
  /// LC_MEASUREMENT through platform/ by default; tests install their own).
  /// Empty restores the default.
  static void SetMetricQuery(std::function<bool()> pQuery);
  static bool IsMetric();
};

/// A 64-bit value as a figure (left, 0.4 of the width) and a unit box. A
/// bound of 0 is no bound. The figure is never larger than the maximum
/// divided by the selected unit's multiplier, so figure × multiplier never
/// passes the maximum nor overflows, and showing a value never changes it.
class TCustomInt64Edit : public QWidget {
  Q_OBJECT

public:
  explicit TCustomInt64Edit(QWidget* pParent = nullptr);

  /// After every change the user made (figure or unit), once.
  std::function<void(TCustomInt64Edit& pSender)> OnChange;

  virtual int64_t Value() const = 0;
  /// Shows the value; fires no OnChange.
  virtual void SetValue(int64_t pValue) = 0;
  int64_t Min() const { return fMinValue; }
  int64_t Max() const { return fMaxValue; }
  /// Stores the bound; a value beyond it is clamped at once.
  virtual void SetMin(int64_t pValue);
  virtual void SetMax(int64_t pValue);
  int Gap() const { return fGap; }
  void SetGap(int pGapAt96);
  TPanelStyle Style() const { return fStyle; }
  void SetStyle(TPanelStyle pStyle);
  /// The multiplier of the selected unit (0 when none).
  virtual long double GetMultiplier() const = 0;

  TVellSpinEditEx* SpinEdit() const { return fSpinEdit; }
  TVellComboBox* ComboBox() const { return fComboBox; }
  QSize sizeHint() const override;

protected:
  virtual void UpdateUnits() = 0;
  virtual void ArrangeControls();
  virtual void DoChange();
  /// The figure's bound for the selected unit.
  void ApplyFigureBounds();
  void resizeEvent(QResizeEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  void focusInEvent(QFocusEvent* pEvent) override;

  int64_t fMinValue = 0;
  int64_t fMaxValue = 9223372036854775806;
  /// Set while code changes the children, so that they report nothing.
  bool fSetting = false;

private:
  void ValueChanged();
  TVellSpinEditEx* fSpinEdit = nullptr;
  TVellComboBox* fComboBox = nullptr;
  double fAspectRatio = 0.4;
  int fGap = 1;
  TPanelStyle fStyle = TPanelStyle::Normal;
};

/// A file size in bytes as a figure and the largest unit that holds it
/// exactly (bytes, KB, MB, GB: powers of 1024); a unit is offered when the
/// maximum exceeds it (or is 0).
class TSizeValueEdit : public TCustomInt64Edit {
  Q_OBJECT

public:
  explicit TSizeValueEdit(QWidget* pParent = nullptr);

  /// The figure × the selected unit (0 when none is selected).
  int64_t Value() const override;
  void SetValue(int64_t pValue) override;
  long double GetMultiplier() const override;
  /// The selected unit (only suByte to suGiga occur).
  TSizeUnit SizeUnit() const;
  QAbstractButton* CheckBox() const { return SpinEdit()->CheckBox(); }
  void SetCheckBox(QAbstractButton* pCheckBox) { SpinEdit()->SetCheckBox(pCheckBox); }

protected:
  void UpdateUnits() override;
};

} // namespace norvane
