// The ribbon's value editors: one value shown in a spinner and a combo box
// of the ribbon (TRibbonSpinEditCombo; TRibbonSizeValueEdit: a byte count as
// number and unit), and a gallery action that can tell whether its gallery
// is open (TVellRibbonCollectionAction).
//
// The ribbon creates and destroys the commands of the two controls, maybe
// more than once; the editor keeps the value meanwhile as a pending value.
// GUI thread only.
#pragma once

#include "ui/Ribbon.h"

#include <QAction>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace norvane {

/// One value in a ribbon spinner and a ribbon combo box.
class TRibbonSpinEditCombo {
public:
  TRibbonSpinEditCombo();
  virtual ~TRibbonSpinEditCombo();
  TRibbonSpinEditCombo(const TRibbonSpinEditCombo&) = delete;
  TRibbonSpinEditCombo& operator=(const TRibbonSpinEditCombo&) = delete;

  /// Binds (or with nullptr unbinds) the combo box command. Unbinding while
  /// both are bound and nothing is pending keeps the current value pending;
  /// binding the second command writes a pending value and clears it.
  void SetComboBox(TUICommandCollection* pCommand);
  void SetSpinEdit(TUICommandDecimal* pCommand);
  TUICommandCollection* ComboBox() const { return fComboBox; }
  TUICommandDecimal* SpinEdit() const { return fSpinEdit; }
  /// True when both commands are bound.
  bool IsInitialized() const { return fComboBox != nullptr && fSpinEdit != nullptr; }

  int64_t Value() const { return GetValue(); }
  void SetValue(int64_t pValue) { DoSetValue(pValue); }

  /// True when both commands exist and both are enabled.
  bool Enabled() const;
  /// Enables or disables the action of each control that exists.
  void SetEnabled(bool pValue);
  QString Hint() const { return fHint.value_or(QString()); }
  void SetHint(const QString& pHint);
  QString Caption() const { return fCaption.value_or(QString()); }
  void SetCaption(const QString& pCaption);
  /// Runs when the user changes either control.
  void SetOnUserInput(std::function<void()> pEvent);

  /// The pending value (-1: none). For tests.
  int64_t PendingValue() const { return fTempValue; }

protected:
  virtual void InitializeComboValues() = 0;
  virtual void DoSetValue(int64_t pValue) = 0;
  virtual int64_t GetValue() const = 0;

  TUICommandCollection* fComboBox = nullptr; // not owned
  TUICommandDecimal* fSpinEdit = nullptr;    // not owned
  std::optional<QString> fHint;
  std::optional<QString> fCaption;
  std::function<void()> fOnUserInput;
  int64_t fTempValue = -1;
  std::unique_ptr<TRibbonCollectionAction> fComboboxAction;
  std::unique_ptr<QAction> fSpinEditAction;

private:
  void KeepValueBeforeUnbind();
  void WritePendingValue();
};

/// A byte count as a number and a unit ("Bytes", "KB", "MB", "GB"): the
/// largest unit that divides the value exactly is shown.
class TRibbonSizeValueEdit : public TRibbonSpinEditCombo {
public:
  TRibbonSizeValueEdit() = default;
  ~TRibbonSizeValueEdit() override;

protected:
  void InitializeComboValues() override;
  void DoSetValue(int64_t pValue) override;
  int64_t GetValue() const override;
};

/// A gallery action of the main window that knows whether its gallery is
/// open: the first item's command's caption is looked up on the ribbon of
/// the action's window while that window is the active one.
class TVellRibbonCollectionAction : public TRibbonCollectionAction {
  Q_OBJECT

public:
  explicit TVellRibbonCollectionAction(QObject* pOwner = nullptr);
  bool IsCurrentlyDisplayed() const override;
};

} // namespace norvane
