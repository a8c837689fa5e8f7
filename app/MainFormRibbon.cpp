// The main window's ribbon modes and the size editors' bindings.
#include "app/MainFormRibbon.h"

#include "app/RibbonMarkup.h"
#include "foundation/PathUtils.h"
#include "foundation/SysUtils.h"
#include "platform/Exceptions.h"
#include "services/Debug.h"
#include "settings/Options.h"

namespace norvane {

// Builds the mode mask from the three inputs alone. Administrator and NotAdministrator are
// alternatives: setting one clears the other. The start button and debug log modes follow their
// flags.
uint32_t ComputeRibbonApplicationModes(bool pAdministrator, bool pShowStartButton,
                                       bool pDebugLogActive) {
  uint32_t modes = ribbon_mode::Always;
  if (pAdministrator)
    modes = (modes | ribbon_mode::Administrator) & ~ribbon_mode::NotAdministrator;
  else
    modes = (modes | ribbon_mode::NotAdministrator) & ~ribbon_mode::Administrator;
  modes |= ribbon_mode::Always3;
  if (pShowStartButton)
    modes |= ribbon_mode::StartButton;
  else
    modes &= ~ribbon_mode::StartButton;
  if (pDebugLogActive)
    modes |= ribbon_mode::DebugLog;
  else
    modes &= ~ribbon_mode::DebugLog;
  return modes;
}

std::string RibbonSettingsFilePath(const std::string& pSettingsFile) {
  // Without a slash there is no directory to put the ribbon's file in, so the result is empty.
  if (pSettingsFile.find('/') == std::string::npos)
    return {};
  return TPath::ReplaceLastPart(pSettingsFile, "RibbonOptions.xml");
}

TMainFormRibbon::TMainFormRibbon(TRibbon& pRibbon, TGlobalOptions& pOptions,
                                 std::function<QAction*(const std::string&)> pActionLookup,
                                 TRibbonModeInputs pInputs)
    : fRibbon(&pRibbon), fOptions(pOptions), fActionLookup(std::move(pActionLookup)),
      fInputs(std::move(pInputs)), fMinSizeEdit(std::make_unique<TRibbonSizeValueEdit>()),
      fMaxSizeEdit(std::make_unique<TRibbonSizeValueEdit>()) {
  // Inputs the caller left empty get the real system queries. SetRibbonApplicationModes calls both
  // without testing them, and calling an empty std::function would throw.
  if (!fInputs.IsAdministrator)
    fInputs.IsAdministrator = [] { return TSystem::IsAdministrator(); };
  if (!fInputs.IsDebugLogActive)
    fInputs.IsDebugLogActive = [] { return TDebug::IsActive(); };
}

// The handlers installed by InitRibbon capture this, so they are detached before the editors go; a
// ribbon that lives longer must not call back into a destroyed object.
TMainFormRibbon::~TMainFormRibbon() {
  if (fRibbon) {
    fRibbon->OnCommandCreate = nullptr;
    fRibbon->OnCommandDestroy = nullptr;
  }
  DoDestroy();
}

// Handlers, settings path and modes are all in place before Load, so a command created while
// loading already reaches RibbonCommandCreate. The result is that of Load, or false without a
// ribbon.
bool TMainFormRibbon::InitRibbon() {
  if (!fRibbon)
    return false;
  RegisterApplicationRibbon();
  if (fActionLookup)
    fRibbon->ActionLookup = fActionLookup;
  fRibbon->OnCommandCreate = [this](TUICommand& pCommand) { RibbonCommandCreate(pCommand); };
  fRibbon->OnCommandDestroy = [this](TUICommand& pCommand) { RibbonCommandDestroy(pCommand); };
  SetRibbonApplicationModes();
  return fRibbon->Load(kApplicationRibbon);
}

// Asks the inputs and options afresh on each call, so calling it again after one of them changed
// passes the new modes to the ribbon.
void TMainFormRibbon::SetRibbonApplicationModes() {
  if (!fRibbon)
    return;
  fRibbon->SetSettingsFilePath(RibbonSettingsFilePath(fOptions.GetXMLFileName()));
  fRibbon->SetApplicationModes(ComputeRibbonApplicationModes(
      fInputs.IsAdministrator(), fOptions.GetShowStartButton(), fInputs.IsDebugLogActive()));
}

void TMainFormRibbon::SearchResultListAfterPaint(bool pListHasItems, bool pSearching) {
  if (!fRibbon)
    return;
  // A running search keeps the result list's tab available even while the list is still empty; it
  // becomes unavailable only when there are neither items nor a search.
  fRibbon->SetContextualTabAvailability(ribbon_cmd::ConTabResultList,
                                        pListHasItems || pSearching
                                            ? TContextAvailability::caAvailable
                                            : TContextAvailability::caNotAvailable);
}

// May run more than once. Afterwards both editors are null, which is why the command handlers
// below test them before use.
void TMainFormRibbon::DoDestroy() {
  fMinSizeEdit.reset();
  fMaxSizeEdit.reset();
}

// Replaces the former list. The pointers are not owned and are dereferenced in
// RibbonCommandDestroy, so the actions must stay alive while listed; null entries are skipped
// there.
void TMainFormRibbon::SetCollectionActions(std::vector<TRibbonCollectionAction*> pActions) {
  fCollectionActions = std::move(pActions);
}

namespace {

// Returns a reference, so callers need no null test: a command of another class raises
// EInvalidCast instead.
TUICommandCollection& AsCollection(TUICommand& pCommand) {
  auto* collection = dynamic_cast<TUICommandCollection*>(&pCommand);
  if (!collection)
    throw EInvalidCast("Invalid class typecast");
  return *collection;
}

TUICommandDecimal& AsDecimal(TUICommand& pCommand) {
  auto* decimal = dynamic_cast<TUICommandDecimal*>(&pCommand);
  if (!decimal)
    throw EInvalidCast("Invalid class typecast");
  return *decimal;
}

} // namespace

// Connects the size editors to their ribbon controls as these come into being. Each editor has two
// controls, a combo box and a spin edit, that are created as separate commands and bound
// independently. Other commands are ignored.
void TMainFormRibbon::RibbonCommandCreate(TUICommand& pCommand) {
  const auto filters = fOptions.GetFilterOptions();
  switch (pCommand.CommandId()) {
  case ribbon_cmd::MinSizeComboBoxAction:
    if (fMinSizeEdit) {
      fMinSizeEdit->SetComboBox(&AsCollection(pCommand));
      // The stored filter size is set together with the combo box, after binding it; the spin edit
      // cases below only bind. Without filter options the editor starts at 0.
      fMinSizeEdit->SetValue(filters ? filters->GetMinSizeFilter() : 0);
    }
    break;
  case ribbon_cmd::MaxSizeComboBoxAction:
    if (fMaxSizeEdit) {
      fMaxSizeEdit->SetComboBox(&AsCollection(pCommand));
      fMaxSizeEdit->SetValue(filters ? filters->GetMaxSizeFilter() : 0);
    }
    break;
  case ribbon_cmd::MinSizeSpinEditAction:
    if (fMinSizeEdit)
      fMinSizeEdit->SetSpinEdit(&AsDecimal(pCommand));
    break;
  case ribbon_cmd::MaxSizeSpinEditAction:
    if (fMaxSizeEdit)
      fMaxSizeEdit->SetSpinEdit(&AsDecimal(pCommand));
    break;
  default:
    break;
  }
}

// Counterpart of RibbonCommandCreate: drops the references to a command that is going away, so
// that neither the collection actions nor the editors keep a dangling pointer.
void TMainFormRibbon::RibbonCommandDestroy(TUICommand& pCommand) {
  // Compares by address and does not stop at the first match, so several actions sharing the
  // command are all released.
  for (TRibbonCollectionAction* action : fCollectionActions)
    if (action && action->UICommand() == &pCommand)
      action->SetUICommand(nullptr);
  // The editors are released by command id. No cast is needed here, because only null is passed
  // on.
  switch (pCommand.CommandId()) {
  case ribbon_cmd::MinSizeComboBoxAction:
    if (fMinSizeEdit)
      fMinSizeEdit->SetComboBox(nullptr);
    break;
  case ribbon_cmd::MaxSizeComboBoxAction:
    if (fMaxSizeEdit)
      fMaxSizeEdit->SetComboBox(nullptr);
    break;
  case ribbon_cmd::MinSizeSpinEditAction:
    if (fMinSizeEdit)
      fMinSizeEdit->SetSpinEdit(nullptr);
    break;
  case ribbon_cmd::MaxSizeSpinEditAction:
    if (fMaxSizeEdit)
      fMaxSizeEdit->SetSpinEdit(nullptr);
    break;
  default:
    break;
  }
}

} // namespace norvane
