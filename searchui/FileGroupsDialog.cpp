/*
 * Runs an edit-and-commit cycle around an embedded group editor. Showing the dialog fills the
 * editor frame with copies of the list that fGroups returns; closing it ends in done, where an
 * accepted result stores the frame's groups in that list and then calls fDoUpdate. Until then the
 * changes stay in the frame's own list, so a rejected dialog has nothing to undo.
 */
#include "searchui/FileGroupsDialog.h"

#include "searchui/DialogButtonPanel.h"
#include "searchui/FileGroupEdit.h"
#include "searchui/PatternManager.h"
#include "settings/FileTypeGroups.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace norvane {

TFileGroupsOptionForm::TFileGroupsOptionForm(
    QWidget* pOwner, std::function<std::shared_ptr<IFileTypeGroups>()> pGroups,
    std::function<void()> pDoUpdate)
    : QDialog(pOwner), fGroups(std::move(pGroups)), fDoUpdate(std::move(pDoUpdate)) {
  setObjectName(QStringLiteral("FileGroupsOptionForm"));
  setWindowTitle(Tr("Edit File Groups"));
  resize(ScaleToControlDpi(this, 544), ScaleToControlDpi(this, 486));
  setMinimumSize(ScaleToControlDpi(this, 530), ScaleToControlDpi(this, 400));
  auto* layout = new QVBoxLayout(this);
  fFrame = new TFileGroupsEditFrame(this);
  // The dialog's own "Cancel" undoes a removal; no question for each.
  fFrame->ConfirmDelete = false;
  fFrame->Extensions()->SetAddButtonCaption(Tr("&Add File Extension"));
  layout->addWidget(fFrame, 1);
  QDialogButtonBox* buttons = AddDialogButtonPanel(*this, cHelpContext, [this](int pContext) {
    if (ShowHelp)
      ShowHelp(pContext);
    else
      ShowProgramHelp(pContext);
  });
  fOk = buttons->button(QDialogButtonBox::Ok);
  fCancel = buttons->button(QDialogButtonBox::Cancel);
  fDefaults = buttons->addButton(Tr("Reset to &default"), QDialogButtonBox::ResetRole);
  fDefaults->setObjectName(QStringLiteral("DefaultFileGroupsButton"));
  fDefaults->setToolTip(Tr("Reset file groups to default settings."));
  // A push button in a QDialog is auto-default, so Enter would press it while it has the focus.
  fDefaults->setAutoDefault(false);
  connect(fDefaults, &QPushButton::clicked, this, [this] { fFrame->ResetToDefault(); });
  // While a group is renamed in place, Enter and Escape belong to its editor.
  fFrame->OnStartEditNode = [this] { fOk->setDefault(false); };
  fFrame->OnEndEditNode = [this] { fOk->setDefault(true); };
}

TFileGroupsOptionForm::~TFileGroupsOptionForm() = default;

void TFileGroupsOptionForm::showEvent(QShowEvent* pEvent) {
  QDialog::showEvent(pEvent);
  LoadGroups();
}

// The row index is set before Assign, which rebuilds the tree with it; the caption is looked up
// afterwards, when its row exists.
void TFileGroupsOptionForm::LoadGroups() {
  fFrame->SetSelectedFileGroup(0);
  if (std::shared_ptr<IFileTypeGroups> groups = fGroups ? fGroups() : nullptr)
    fFrame->Assign(*groups);
  else
    fFrame->Assign(TFileTypeGroups());
  if (!fSelectedCaption.empty())
    fFrame->SelectGroup(fSelectedCaption);
  fFrame->Tree()->setFocus();
}

// The list is asked for again, not kept from LoadGroups. Without one nothing is stored and
// fDoUpdate is not called.
void TFileGroupsOptionForm::Apply() {
  std::shared_ptr<IFileTypeGroups> groups = fGroups ? fGroups() : nullptr;
  if (!groups)
    return;
  // Cleared and refilled with copies: the dialog keeps editing its own.
  groups->Assign(fFrame->FileTypeGroups());
  if (fDoUpdate)
    fDoUpdate();
}

// QDialog routes accept, reject and its close button through here. Storing comes first, so that
// handlers of the finished and accepted signals find the new groups in place.
void TFileGroupsOptionForm::done(int pResult) {
  if (pResult == QDialog::Accepted)
    Apply();
  QDialog::done(pResult);
}

} // namespace norvane
