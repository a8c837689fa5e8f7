/*
 * Lets the user delete and reorder saved searches and hands the result back when the dialog is
 * accepted. A showing refills the tree from fSearches, and each node holds a shared pointer to one
 * search. Deleting touches just the nodes. done() with Accepted calls Apply, which walks the nodes
 * from top to bottom and passes copies to SetSearches; another result leaves the stored list
 * alone. fDoUpdate runs last, so it finds the list already replaced.
 */
#include "searchui/SavedSearchesDialog.h"

#include "presenters/views/StringListView.h"
#include "searchui/DialogButtonPanel.h"
#include "settings/OptionsFilters.h"
#include "ui/Ribbon.h"
#include "ui/SpeedButtonEx.h"
#include "ui/Style.h"
#include "ui/Translate.h"
#include "ui/VirtualTree.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace norvane {

TSavedSearchesForm::TSavedSearchesForm(QWidget* pOwner,
                                       std::shared_ptr<INRVFileMatchOptionsList> pSearches,
                                       std::function<void()> pDoUpdate)
    : QDialog(pOwner), fSearches(std::move(pSearches)), fDoUpdate(std::move(pDoUpdate)) {
  setWindowTitle(Tr("Saved Searches"));
  setObjectName("SavedSearchesForm");
  resize(ScaleToControlDpi(this, 420), ScaleToControlDpi(this, 360));
  setMinimumSize(ScaleToControlDpi(this, 320), ScaleToControlDpi(this, 260));
  auto* layout = new QVBoxLayout(this);
  fListView = new TVellStringListView(this);
  fListView->setObjectName("TemplatesStringListView");
  fListView->SetCaption("Manage saved searches");
  fListView->SetShowCheckboxes(false);
  layout->addWidget(fListView, 1);

  // Entries are only deleted and moved here; new ones come from the search
  // box.
  fListView->ButtonAdd().hide();
  fListView->MenuButton().hide();
  fListView->ButtonDelete().setToolTip(Tr("Delete selected searches."));
  fListView->MoveUpButton().setToolTip(Tr("Move selected searches up one position"));
  fListView->MoveDownButton().setToolTip(Tr("Move selected searches down one position"));
  fListView->SetDeleteButtonLast(true);
  fListView->OnButtonDeleteClicked = [this] { DeleteSelected(); };

  TVirtualStringTreeEx& list = fListView->ListView();
  // The callbacks below, LoadSearches and Apply read the node data back as TSearch, so they must
  // change together with this type.
  list.SetNodeDataType<TSearch>();
  // The list holds one icon, so 0 is the only index OnGetImageIndex can hand out. The tree gets a
  // raw pointer while fImages keeps the ownership.
  fImages =
      std::make_unique<TIconTreeImages>(std::vector<QIcon>{RibbonGlyph("saved")}, QSize(16, 16));
  list.SetImages(fImages.get());
  list.OnGetText = [](TVirtualStringTree& pTree, TVirtualNode* pNode, TColumnIndex, TVSTTextType,
                      std::string& pText) {
    if (const TSearch* search = pTree.GetNodeData<TSearch>(pNode); search && *search)
      pText = (*search)->GetTitle();
  };
  list.OnGetImageIndex = [](TVirtualStringTree&, TVirtualNode*, TVTImageKind pKind, TColumnIndex,
                            bool&, int& pIndex) {
    if (pKind == TVTImageKind::ikNormal || pKind == TVTImageKind::ikSelected)
      pIndex = 0;
  };
  list.OnGetHint = [](TVirtualStringTree& pTree, TVirtualNode* pNode, TColumnIndex,
                      std::string& pHint) {
    if (const TSearch* search = pTree.GetNodeData<TSearch>(pNode); search && *search) {
      pHint = (*search)->ToHint(true);
      // The hint's lines end in CR LF; a tool tip wants plain line feeds.
      std::erase(pHint, '\r');
      // A hint that ended in two CR LF pairs has two line feeds left here; both go, so the tip has
      // no blank lines at its bottom.
      while (!pHint.empty() && pHint.back() == '\n')
        pHint.pop_back();
    }
  };

  AddDialogButtonPanel(*this, cHelpContext);
}

// Members are destroyed before the QDialog base deletes its child widgets, so without this call
// the tree would for a while point to freed images.
TSavedSearchesForm::~TSavedSearchesForm() {
  // The tree paints with the images until it goes with this dialog.
  fListView->ListView().SetImages(nullptr);
}

void TSavedSearchesForm::showEvent(QShowEvent* pEvent) {
  QDialog::showEvent(pEvent);
  LoadSearches();
}

// Clearing first keeps a second showing from doubling the entries and drops deletions that were
// not accepted.
void TSavedSearchesForm::LoadSearches() {
  TVirtualStringTreeEx& list = fListView->ListView();
  list.Clear();
  if (fSearches)
    for (const TSearch& search : fSearches->ToArray())
      *list.GetNodeData<TSearch>(list.AddChild(nullptr)) = search;
  fListView->UpdateButtons();
}

void TSavedSearchesForm::DeleteSelected() {
  fListView->ListView().DeleteSelectedNodes();
  fListView->UpdateButtons();
}

std::vector<std::string> TSavedSearchesForm::ShownTitles() const {
  std::vector<std::string> titles;
  TVirtualStringTreeEx& list = fListView->ListView();
  for (TVirtualNode* node = list.GetFirstChild(nullptr); node; node = list.GetNextSibling(node))
    if (const TSearch* search = list.GetNodeData<TSearch>(node); search && *search)
      titles.push_back((*search)->GetTitle());
  return titles;
}

// The nodes share their objects with the stored list, so each one is copied before the list is
// replaced. The copies are complete before Clear lets the nodes' references go.
void TSavedSearchesForm::Apply() {
  TVirtualStringTreeEx& list = fListView->ListView();
  std::vector<TSearch> copies;
  for (TVirtualNode* node = list.GetFirstChild(nullptr); node; node = list.GetNextSibling(node)) {
    const TSearch* search = list.GetNodeData<TSearch>(node);
    if (!search || !*search)
      continue;
    auto copy = std::make_shared<TNRVFileMatchOptions>();
    copy->Assign(**search);
    copies.push_back(std::move(copy));
  }
  list.Clear();
  if (fSearches)
    fSearches->SetSearches(std::move(copies));
}

void TSavedSearchesForm::keyPressEvent(QKeyEvent* pEvent) {
  // Delete removes the selected entries wherever the focus is.
  if (pEvent->key() == Qt::Key_Delete && pEvent->modifiers() == Qt::NoModifier) {
    DeleteSelected();
    pEvent->accept();
    return;
  }
  QDialog::keyPressEvent(pEvent);
}

// Applying comes before the base call, which hides the dialog and emits its signals: whoever
// listens to them finds the new list.
void TSavedSearchesForm::done(int pResult) {
  if (pResult == QDialog::Accepted)
    Apply();
  QDialog::done(pResult);
  if (fDoUpdate)
    fDoUpdate();
}

} // namespace norvane
