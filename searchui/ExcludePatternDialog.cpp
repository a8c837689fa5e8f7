/*
 * Lets the user edit the exclude patterns of a filter-options object in a grid. LoadPatterns fills
 * the grid from the options; the constructor does not, so it has to run before the user edits.
 * Accepting the dialog carries the grid back through Apply, which also sets the exclude switch and
 * starts the optional search.
 */
#include "searchui/ExcludePatternDialog.h"

#include "searchui/DialogButtonPanel.h"
#include "searchui/PatternManagerEx.h"
#include "settings/OptionsFilters.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace norvane {

TExcludePatternOptionForm::TExcludePatternOptionForm(QWidget* pParent, TNRVFilterOptions& pOptions,
                                                     std::function<void()> pDoSearch)
    : QDialog(pParent), fOptions(pOptions), fDoSearch(std::move(pDoSearch)) {
  setObjectName("ExcludePatternOptionForm");
  setWindowTitle(Tr("Exclude Filter"));
  resize(ScaleToControlDpi(this, 614), ScaleToControlDpi(this, 416));
  setMinimumSize(ScaleToControlDpi(this, 530), ScaleToControlDpi(this, 400));
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(Tr("Files and Folders to Exclude "), this);
  auto* inner = new QVBoxLayout(group);
  fGrid = new TPatternManagerEx(group, {TOptionalColumn::hcActive, TOptionalColumn::hcPatternType});
  fGrid->setMinimumSize(ScaleToControlDpi(this, 480), ScaleToControlDpi(this, 132));
  fGrid->SetDefaultPatternType(TPatternType::ptyExclude);
  fGrid->SetAvailablePatternTargets({TPatternTarget::ptaFileName, TPatternTarget::ptaFullPath,
                                     TPatternTarget::ptaOwner, TPatternTarget::ptaParentFolderName,
                                     TPatternTarget::ptaAnyParentFolderName,
                                     TPatternTarget::ptaFolderName, TPatternTarget::ptaObjectName});
  fGrid->SetDefaultPatternTarget(TPatternTarget::ptaObjectName);
  inner->addWidget(fGrid);
  layout->addWidget(group, 1);
  QDialogButtonBox* buttons = AddDialogButtonPanel(*this, cHelpContext, [this](int pContext) {
    // ShowHelp is tested at each click, so a handler set after construction still takes effect.
    if (ShowHelp)
      ShowHelp(pContext);
    else
      ShowProgramHelp(pContext);
  });
  // Beside Help, away from OK and Cancel.
  QPushButton* defaults =
      buttons->addButton(Tr("Add &Default Filters"), QDialogButtonBox::ResetRole);
  defaults->setObjectName("DefaultFiltersButton");
  defaults->setToolTip(Tr("Add default filters to exclude filter."));
  // Push buttons in a QDialog are auto-default; left on, Enter with the focus here would add the
  // filters instead of accepting.
  defaults->setAutoDefault(false);
  connect(defaults, &QPushButton::clicked, this, [this] { AddDefaultFilters(); });
}

void TExcludePatternOptionForm::LoadPatterns() {
  fGrid->Assign(fOptions.GetExcludePatterns());
}

void TExcludePatternOptionForm::AddDefaultFilters() {
  fGrid->AddPatterns(std::make_shared<TNVExcludePatternList>(true), true);
}

void TExcludePatternOptionForm::Apply() {
  const std::shared_ptr<IExcludePatterns>& stored = fOptions.GetExcludePatterns();
  fGrid->AssignTo(stored, TIncludeType::itAll);
  // Counted after AssignTo, so the new content decides: three patterns with one active switch the
  // filter on, even if it was off before. The search comes last to see both changes.
  fOptions.SetExcludeFilterEnabled(stored->Count(true) > 0);
  if (fDoSearch)
    fDoSearch();
}

// QDialog routes accept() and reject() through here, Escape included. A cancel can only switch the
// filter off, never on.
void TExcludePatternOptionForm::done(int pResult) {
  if (pResult == QDialog::Accepted)
    Apply();
  // Closing in any way: no active pattern, no exclude filter.
  if (fOptions.GetExcludePatterns()->Count(true) == 0)
    fOptions.SetExcludeFilterEnabled(false);
  // Last, so that slots of finished() or accepted() find the options already updated.
  QDialog::done(pResult);
}

} // namespace norvane
