// The ribbon's value editors and the gallery action that knows whether its
// gallery is open.
#include "app/RibbonValueEdits.h"

#include "foundation/Exceptions.h"
#include "ui/Translate.h"

#include <QApplication>
#include <QWidget>
#include <cmath>

namespace norvane {

namespace {

/// 1024 to the power pIndex, computed in single precision as the unit list
/// was always computed, then rounded.
int64_t UnitFactor(int pIndex) {
  // Powers of two are exact in single precision, so the rounding loses nothing: index 1 gives
  // 1024, index 3 gives 1073741824.
  return std::llround(std::pow(1024.0f, static_cast<float>(pIndex)));
}

} // namespace

TRibbonSpinEditCombo::TRibbonSpinEditCombo() = default;

TRibbonSpinEditCombo::~TRibbonSpinEditCombo() = default;

void TRibbonSpinEditCombo::KeepValueBeforeUnbind() {
  // The ribbon destroys and makes its commands again (a re-created window):
  // the value must survive that.
  if (IsInitialized() && fTempValue == -1)
    fTempValue = GetValue();
}

void TRibbonSpinEditCombo::WritePendingValue() {
  // The first of the two binds ends here with the value still pending, because the controls can
  // take it only together; the second bind passes and writes it.
  if (!IsInitialized() || fTempValue == -1)
    return;
  const int64_t value = fTempValue;
  // Cleared before the write: GetValue prefers a pending value to the controls, so one left behind
  // would hide whatever the user enters later.
  fTempValue = -1;
  DoSetValue(value);
}

void TRibbonSpinEditCombo::SetComboBox(TUICommandCollection* pCommand) {
  // Must run while fComboBox still points to the old command, since IsInitialized and GetValue
  // need both commands. When the spinner is unbound next, the editor is no longer initialized and
  // the kept value stays as it is.
  if (!pCommand)
    KeepValueBeforeUnbind();
  fComboboxAction.reset();
  fComboBox = pCommand;
  if (!pCommand)
    return;
  fComboboxAction = std::make_unique<TRibbonCollectionAction>();
  QObject::connect(fComboboxAction.get(), &QAction::triggered, [this] {
    if (fOnUserInput)
      fOnUserInput();
  });
  fComboboxAction->SetUICommand(pCommand);
  // The units have to be in the list before WritePendingValue, since DoSetValue walks them to
  // choose one; with an empty list it would write the plain byte count.
  InitializeComboValues();
  pCommand->SetBooleanValue(true);
  WritePendingValue();
  if (fHint)
    pCommand->SetTooltipDescription(*fHint);
  if (fCaption)
    fComboboxAction->setText(*fCaption);
}

void TRibbonSpinEditCombo::SetSpinEdit(TUICommandDecimal* pCommand) {
  if (!pCommand)
    KeepValueBeforeUnbind();
  fSpinEditAction.reset();
  fSpinEdit = pCommand;
  if (!pCommand)
    return;
  pCommand->SetDecimalPlaces(0);
  pCommand->SetRepresentativeString(QStringLiteral("1024"));
  fSpinEditAction = std::make_unique<QAction>();
  QObject::connect(fSpinEditAction.get(), &QAction::triggered, [this] {
    if (fOnUserInput)
      fOnUserInput();
  });
  if (fHint)
    fSpinEditAction->setToolTip(*fHint);
  if (fCaption)
    fSpinEditAction->setText(*fCaption);
  pCommand->SetAction(fSpinEditAction.get());
  WritePendingValue();
}

bool TRibbonSpinEditCombo::Enabled() const {
  return IsInitialized() && fComboBox->Enabled() && fSpinEdit->Enabled();
}

void TRibbonSpinEditCombo::SetEnabled(bool pValue) {
  // Reaches the actions that exist now. Unlike the hint and the caption, this state is not stored
  // for a control bound later.
  if (fSpinEditAction)
    fSpinEditAction->setEnabled(pValue);
  if (fComboboxAction)
    fComboboxAction->setEnabled(pValue);
}

void TRibbonSpinEditCombo::SetHint(const QString& pHint) {
  fHint = pHint;
  if (fSpinEdit)
    fSpinEdit->SetTooltipDescription(pHint);
  if (fComboBox)
    fComboBox->SetTooltipDescription(pHint);
}

void TRibbonSpinEditCombo::SetCaption(const QString& pCaption) {
  fCaption = pCaption;
  if (fSpinEdit)
    fSpinEdit->SetCaption(pCaption);
}

void TRibbonSpinEditCombo::SetOnUserInput(std::function<void()> pEvent) {
  // The actions call through fOnUserInput, so each existing one runs the new
  // event from now on.
  fOnUserInput = std::move(pEvent);
}

TRibbonSizeValueEdit::~TRibbonSizeValueEdit() = default;

void TRibbonSizeValueEdit::InitializeComboValues() {
  for (const char* unit : {TrNoop("Bytes"), TrNoop("KB"), TrNoop("MB"), TrNoop("GB")})
    fComboboxAction->AddItem(QString::fromStdString(Translate(unit)).trimmed());
}

void TRibbonSizeValueEdit::DoSetValue(int64_t pValue) {
  if (!IsInitialized()) {
    fTempValue = pValue;
    return;
  }
  const int count = fComboboxAction ? static_cast<int>(fComboboxAction->Items().size()) : 0;
  // From the largest unit down, the first exact divisor wins: 2097152 shows as 2 MB, while 1536
  // leaves 512 over at KB and shows as 1536 Bytes. Factor 1 divides everything, so a list with
  // items returns from inside the loop.
  for (int i = count - 1; i >= 0; --i) {
    const int64_t factor = UnitFactor(i);
    if (pValue % factor == 0) {
      fSpinEdit->SetValue(static_cast<double>(pValue / factor));
      // Zero is divisible by the largest factor too, so without this case it would show as 0 GB.
      fComboboxAction->SetSelectedItem(pValue == 0 ? 0 : i);
      return;
    }
  }
  fSpinEdit->SetValue(static_cast<double>(pValue));
}

int64_t TRibbonSizeValueEdit::GetValue() const {
  if (fTempValue != -1)
    return fTempValue;
  if (!fSpinEdit)
    return -1;
  // No selection (a negative index) counts as Bytes. A fraction in the spinner is rounded to whole
  // bytes: 1.5 with KB gives 1536.
  const int unit = fComboboxAction ? std::max(0, fComboboxAction->SelectedItem()) : 0;
  return std::llround(fSpinEdit->Value() * static_cast<double>(UnitFactor(unit)));
}

TVellRibbonCollectionAction::TVellRibbonCollectionAction(QObject* pOwner)
    : TRibbonCollectionAction(pOwner) {}

bool TVellRibbonCollectionAction::IsCurrentlyDisplayed() const {
  if (!UICommand() || Items().empty() || Items().front().CommandId == 0)
    return false;
  // The form that owns the action: the window of its nearest widget owner.
  QWidget* form = nullptr;
  for (QObject* owner = parent(); owner && !form; owner = owner->parent())
    if (auto* widget = qobject_cast<QWidget*>(owner))
      form = widget->window();
  if (!form || !form->isVisible() || QApplication::activeWindow() != form)
    return false;
  for (const TRibbon* ribbon : form->findChildren<TRibbon*>()) {
    const TUICommand* command = ribbon->Command(Items().front().CommandId);
    if (command && ribbon->IsCaptionDisplayed(command->Caption()))
      return true;
  }
  return false;
}

} // namespace norvane
