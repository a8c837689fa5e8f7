/*
 * Builds the pattern preview dialog and keeps the colours of its tree, folder list and path list
 * in step with the first row of the pattern grid. Each grid change goes through
 * PatternManagerChange, which stores the row's pattern in fHasRow and fPattern and then has the
 * three views coloured again; ColourFor turns those two fields and a path into a colour. Folder
 * choices flow both ways between tree and list, and comparisons with the current folder end the
 * exchange. The first show restores the folder and switches the pattern preview off elsewhere,
 * while hiding saves the folder and switches it on again.
 */
#include "searchui/PatternPreview.h"

#include "concurrency/Validators.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/SysUtils.h"
#include "searchui/PatternManagerEx.h"
#include "services/Debug.h"
#include "settings/GlobalOptions.h"
#include "shellui/FileList.h"
#include "shellui/PathEdit.h"
#include "shellui/ShellList.h"
#include "shellui/ShellTree.h"
#include "ui/Dialogs.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>
#include <filesystem>

namespace norvane {

// Builds the widgets from top to bottom: grid, two tabs, buttons. Handlers are attached along the
// way and capture this, so they see a field's value when they run and not when they are attached.
// The call at the end gives the first colours.
TPatternPreviewForm::TPatternPreviewForm(QWidget* pParent)
    : TVELLForm(pParent, "TPatternPreviewForm") {
  setWindowTitle(Tr("Pattern Preview"));
  resize(ScaleToControlDpi(this, 641), ScaleToControlDpi(this, 479));
  setMinimumSize(ScaleToControlDpi(this, 500), ScaleToControlDpi(this, 400));
  auto* layout = new QVBoxLayout(this);
  const int margin = ScaleToControlDpi(this, 3);
  layout->setContentsMargins(margin, margin, margin, margin);

  fPatternManager =
      new TPatternManagerEx(this, {TOptionalColumn::hcAction, TOptionalColumn::hcPatternType});
  fPatternManager->setObjectName("PatternManager");
  fPatternManager->SetShowBottomButtons(false);
  fPatternManager->SetEnablePopupMenu(false);
  fPatternManager->SetDefaultPatternTarget(TPatternTarget::ptaFileName);
  fPatternManager->SetAvailablePatternTargets(
      {TPatternTarget::ptaFileName, TPatternTarget::ptaFullPath, TPatternTarget::ptaOwner,
       TPatternTarget::ptaParentFolderName, TPatternTarget::ptaAnyParentFolderName});
  fPatternManager->SetHighlightSelectedPatterns(false);
  fPatternManager->SetInsertEmptyPanel(true);
  // Only the minimum width of 420 lasts from this call: setFixedHeight below replaces both the
  // minimum and the maximum height with that of one row.
  fPatternManager->setMinimumSize(ScaleToControlDpi(this, 420), ScaleToControlDpi(this, 85));
  fPatternManager->setFixedHeight(fPatternManager->HeightForRows(1));
  // PatternManagerChange uses the tree, the list and the path list, which are created further
  // down, so nothing between here and their creation may make the grid report a change.
  fPatternManager->OnChange = [this] { PatternManagerChange(); };
  layout->addWidget(fPatternManager);

  fPageControl = new QTabWidget(this);
  layout->addWidget(fPageControl, 1);

  // The folder tree and the folder's contents.
  auto* explorer = new QSplitter(Qt::Horizontal);
  explorer->setObjectName("Explorer");
  explorer->setHandleWidth(ScaleToControlDpi(this, 6));
  // The desktop's folder tree: its places (home, the file system, the
  // drives) with hidden folders, its menu, renaming in place, drag and drop
  // and the history (Alt+Left and Alt+Right, the mouse's side buttons).
  // Each folder shown is coloured by the pattern when it is first painted.
  fShellTree = new TVellShellTree(explorer);
  fShellTree->setObjectName("VellShellTree");
  fShellTree->SetShowHidden(true);
  fShellTree->SetFilter("*");
  fShellTree->setFrameShape(QFrame::NoFrame);
  fShellTree->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The tree asks for a colour per node, so the match runs for folders it shows and not for the
  // whole file system.
  fShellTree->OnGetTextColor = [this](const TVellShellTreeNode& pNode) {
    return ColourFor(pNode.Path());
  };
  fShellTree->OnSelectionChanged = [this](const std::string& pFolder) { FolderChosen(pFolder); };
  // The folder's contents: every entry, hidden ones too, each coloured by
  // the pattern once the folder is read.
  fShellList = new TVellShellList(explorer, "VellShellList");
  fShellList->setObjectName("VellShellList");
  fShellList->SetFilter("*");
  fShellList->SetShowHidden(true);
  fShellList->NoFillOnStartup = true;
  fShellList->setFrameShape(QFrame::NoFrame);
  // Each row is coloured when it is first shown, also one that appears
  // while the folder is shown.
  fShellList->OnGetTextColor = [this](TVellShellList&, const TVellShellFolderEntry& pEntry) {
    return ColourFor(pEntry.Path);
  };
  // Opening a folder in the list shows it in the tree too.
  fShellList->OnPathChanged = [this](TVellShellList& pList) {
    // SelectedFolder also counts a folder the tree is still opening. Without this comparison, a
    // list path that SelectFolder has just set would be sent back to the tree again.
    if (pList.Path() != SelectedFolder())
      SelectFolder(pList.Path());
  };
  explorer->addWidget(fShellTree);
  explorer->addWidget(fShellList);
  // Only the list, at index 1, has a stretch factor, so widening the window widens the list and
  // the tree keeps its width.
  explorer->setStretchFactor(1, 1);
  explorer->setSizes({ScaleToControlDpi(this, 232), ScaleToControlDpi(this, 400)});
  fPageControl->addTab(explorer, Tr("&Explorer View"));

  // The list of paths the user collects.
  auto* list = new QWidget;
  list->setObjectName("List");
  auto* listLayout = new QVBoxLayout(list);
  listLayout->setContentsMargins(0, 0, 0, 0);
  fFileList = new TVellFileList(list);
  fFileList->setObjectName("VellFileList");
  fFileList->ShellContextMenu = false;
  fFileList->SetDetails(false);
  fFileList->CreateColumns();
  // One column: the paths take the list's whole width.
  fFileList->header()->setStretchLastSection(true);
  fFileList->setSelectionBehavior(QAbstractItemView::SelectRows);
  // A new item has no earlier colour to keep, so an invalid result from ColourFor becomes the
  // normal text colour here, unlike in ColourFileList.
  fFileList->OnAddItem = [this](QObject*, TVellFileListItem* pItem, bool&) {
    if (!pItem)
      return;
    const QColor colour = ColourFor(pItem->Path());
    pItem->SetTextColor(colour.isValid() ? FromQColor(colour) : clWindowText);
  };
  // Key presses go to the focused list and not to the form, so eventFilter has to watch it to
  // handle the Delete key.
  fFileList->installEventFilter(this);
  fFileListPopupMenu = new QMenu(this);
  fFileListPopupMenu->addAction(Tr("Delete Selected"), this,
                                [this] { fFileList->DeleteSelected(); });
  fFileListPopupMenu->addAction(Tr("Clear"), this, [this] { fFileList->Clear(); });
  fFileList->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(fFileList, &QWidget::customContextMenuRequested, this, [this](const QPoint& pPoint) {
    // For a scrolling view Qt gives this point in the coordinates of the viewport, so it is mapped
    // from there and not from the list widget, which also includes the header.
    fFileListPopupMenu->popup(fFileList->viewport()->mapToGlobal(pPoint));
  });
  listLayout->addWidget(fFileList, 1);
  auto* bottom = new QWidget(list);
  auto* bottomLayout = new QHBoxLayout(bottom);
  const int side = ScaleToControlDpi(this, 8);
  bottomLayout->setContentsMargins(side, side, side, side);
  fPathEdit = new TVellPathEdit(bottom);
  fPathEdit->setObjectName("PathEdit");
  // The handler uses fAddButton, which is created on the next line; the path must not change
  // before that.
  fPathEdit->OnChange = [this](QObject*) { fAddButton->setEnabled(!fPathEdit->Path().empty()); };
  fAddButton = new QPushButton(Tr("Add to List"), bottom);
  fAddButton->setObjectName("AddButton");
  fAddButton->setMinimumWidth(ScaleToControlDpi(this, 100));
  fAddButton->setEnabled(false);
  connect(fAddButton, &QPushButton::clicked, this, [this] { AddPathToList(); });
  bottomLayout->addWidget(fPathEdit, 1);
  bottomLayout->addWidget(fAddButton);
  listLayout->addWidget(bottom);
  fPageControl->addTab(list, Tr("&List of Paths"));

  auto* buttons = new QWidget(this);
  auto* buttonLayout = new QHBoxLayout(buttons);
  buttonLayout->setContentsMargins(side, side / 2, side, side / 2);
  buttonLayout->addStretch(1);
  fOKButton = new QPushButton(Tr("&OK"), buttons);
  fOKButton->setObjectName("OKButton");
  fCancelButton = new QPushButton(Tr("&Cancel"), buttons);
  fCancelButton->setObjectName("CancelButton");
  for (QPushButton* button : {fOKButton, fCancelButton}) {
    button->setMinimumWidth(ScaleToControlDpi(this, 100));
    buttonLayout->addWidget(button);
  }
  fOKButton->setDefault(true);
  connect(fOKButton, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
  connect(fCancelButton, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
  layout->addWidget(buttons);

  auto* help = new QAction(Tr("&Help"), this);
  help->setToolTip(Tr("Display help file."));
  help->setShortcut(QKeySequence::HelpContents);
  help->setShortcutContext(Qt::WindowShortcut);
  // An exception must not leave a Qt slot, so a failing help call ends in an error dialog.
  connect(help, &QAction::triggered, this, [this] {
    try {
      ShowHelp(this);
    } catch (const std::exception& error) {
      TDialog::ShowError(error, {}, true);
    }
  });
  // The shortcut works only once the action belongs to a widget of the window; no menu or button
  // shows it here.
  addAction(help);

  // OK with a pattern that is not valid is refused; every other close is
  // allowed.
  OnCloseQuery = [this](TVELLForm&) {
    if (ModalResult() != mrOk)
      return true;
    const std::shared_ptr<IPattern> pattern = GetPattern();
    auto validate = std::dynamic_pointer_cast<IValidate>(pattern);
    if (!validate || validate->IsValid())
      return true;
    ShowInvalidPattern(validate->ErrorMessage());
    // Closed another way later, it is no OK.
    SetModalResult(mrNone);
    return false;
  };

  // Sets fHasRow and fPattern from the grid as it stands now. All three views have to exist by
  // this point.
  PatternManagerChange();
}

// Detaches the callbacks of the two shell views first, while this object is still whole, because
// the child widgets outlive the body of this destructor.
TPatternPreviewForm::~TPatternPreviewForm() {
  // The form's base still runs queued work (a folder listing the tree
  // asked for) while it goes: nothing of it may call back into this form.
  fShellTree->OnGetTextColor = nullptr;
  fShellTree->OnSelectionChanged = nullptr;
  fShellList->OnGetTextColor = nullptr;
  fShellList->OnPathChanged = nullptr;
  // A preview closed without being shown leaves the flag as it was.
  if (fShown)
    SetPatternPreviewEnabled(true);
}

// The style is read on each call, so a colour computed after a style change fits the new style.
QColor TPatternPreviewForm::PassColour() {
  // Darker shades on the light style, lighter ones on the dark, so that
  // both read well on the list's background.
  return IsDarkStyleActive() ? QColor(96, 208, 96) : QColor(0, 128, 0);
}

QColor TPatternPreviewForm::FailColour() {
  return IsDarkStyleActive() ? QColor(255, 110, 110) : QColor(255, 0, 0);
}

// Gives one of three results: an invalid QColor means leave the item's own colour, otherwise pass
// or fail. For example, no row gives invalid, a row without a pattern gives the fail colour, and
// an exception in Matches is logged and gives invalid. Callers must test isValid before they use
// the result.
QColor TPatternPreviewForm::ColourFor(const std::string& pPath) const {
  if (!fHasRow)
    return {};
  if (!fPattern)
    return FailColour();
  try {
    return fPattern->Matches(pPath, true) ? PassColour() : FailColour();
  } catch (const std::exception& error) {
    // This item keeps its colour; the others are coloured.
    TDebug::LogException("Pattern preview: " + pPath, &error);
    return {};
  }
}

// The two fields must be set before the views are coloured, since ColourFor reads nothing else of
// the grid. Only row 0 counts. The path list is coloured at once, while the shell views merely
// drop their colours and ask again through OnGetTextColor.
void TPatternPreviewForm::PatternManagerChange() {
  fHasRow = fPatternManager->Count() > 0;
  // Sharing ownership keeps the pattern alive for later colour requests even if the grid lets go
  // of it.
  fPattern = fHasRow ? fPatternManager->GetPatternGridPanel(0)->Pattern() : nullptr;
  ColourFileList();
  fShellTree->InvalidateTextColors();
  ColourShellList();
}

void TPatternPreviewForm::ColourFileList() {
  // Each item stores its own colour, so all of them are visited on every change; the cost grows
  // with the length of the list.
  for (int i = 0; i < fFileList->ItemCount(); ++i) {
    TVellFileListItem* item = fFileList->FileItem(i);
    const QColor colour = ColourFor(item->Path());
    // An item whose match failed keeps the colour it had.
    if (colour.isValid()) {
      item->SetTextColor(FromQColor(colour));
      fFileList->ItemChanged(*item);
    }
  }
}

void TPatternPreviewForm::ColourShellList() {
  fShellList->InvalidateTextColors();
}

// A handler in OnError replaces the dialog entirely, so an owner can receive messages without a
// modal window opening.
void TPatternPreviewForm::ShowError(const std::string& pMessage) {
  if (OnError)
    OnError(pMessage);
  else
    TDialog::ShowError(pMessage, TVellDialogType::dtError, {TVellDialogButton::dbClose},
                       TVellDialogResult::drClose);
}

void TPatternPreviewForm::ShowInvalidPattern(const std::string& pErrorMessage) {
  ShowError(
      FormatPlaceholders1(Translate("The given pattern is not valid:\r\n\r\n{0}"), pErrorMessage));
}

// Checks the pattern before touching the grid, so a refused pattern leaves the previous content in
// place. An accepted one replaces all rows, as Assign gets a new list that holds just this
// pattern.
void TPatternPreviewForm::AddPattern(const std::shared_ptr<IPattern>& pPattern) {
  if (!pPattern)
    return;
  if (auto validate = std::dynamic_pointer_cast<IValidate>(pPattern);
      validate && !validate->IsValid()) {
    ShowInvalidPattern(validate->ErrorMessage());
    return;
  }
  auto list = std::make_shared<TPatternList>();
  list->Add(pPattern);
  fPatternManager->Assign(list);
  // Called directly, so the colours are right whether or not Assign reports a change through
  // OnChange.
  PatternManagerChange();
  const std::string text = pPattern->GetPattern();
  // Both conditions are needed: a file name pattern has no folder to open, and a relative text
  // does not say where its folder lies.
  if (pPattern->GetTarget() == PatternTargetColumn(TPatternTarget::ptaFullPath) &&
      TPath::IsRooted(text)) {
    std::string wildcard;
    // The folder is kept even when the form is already visible. Before the first show it just
    // waits here, and showEvent opens it after the stored folder.
    fPatternFolder = TPath::SplitPathWithWildcards(text, wildcard);
    if (fShown)
      SelectFolder(fPatternFolder);
  }
}

std::shared_ptr<IPattern> TPatternPreviewForm::GetPattern() const {
  // Reads the grid itself and not fPattern, so the result is the row's current pattern even if no
  // change was reported.
  TPatternGridPanel* row = fPatternManager->GetPatternGridPanel(0);
  return row ? row->Pattern() : nullptr;
}

std::string TPatternPreviewForm::SelectedFolder() const {
  // A folder on its way counts: the list shows it already.
  if (const std::string& pending = fShellTree->PendingSelection(); !pending.empty())
    return pending;
  return fShellTree->SelectedFolder();
}

// Walks up from pPath to the first folder that exists, then sets the tree and the list. With
// /home/a/gone/x and only /home/a present, the path becomes /home/a/gone and then /home/a. A path
// that ends up empty or is still no folder changes nothing.
void TPatternPreviewForm::SelectFolder(const std::string& pPath) {
  // The length test keeps the root: stripping the delimiter from a lone / would leave an empty
  // path.
  std::string path = pPath.size() > 1 ? TPath::ExcludeTrailingPathDelimiter(pPath) : pPath;
  // A folder that is gone: its nearest existing parent.
  std::error_code error;
  // The overload with an error code does not throw, so an unreadable folder is treated like a
  // missing one.
  while (path.size() > 1 && !std::filesystem::is_directory(path, error))
    path = TPath::GetParentFolder(path);
  if (path.empty() || !std::filesystem::is_directory(path, error))
    return;
  fShellTree->SetSelectedFolder(path);
  // Called directly so that the list is filled at once and need not wait for the tree to reach the
  // folder. When the tree reports the same folder later, FolderChosen sees that the list already
  // has it and returns.
  FolderChosen(path);
}

void TPatternPreviewForm::FolderChosen(const std::string& pFolder) {
  if (pFolder.empty() || pFolder == fShellList->Path())
    return;
  std::string error;
  // A folder that cannot be listed is only logged, as it may come from merely moving through the
  // tree and should not open a dialog.
  if (!fShellList->SetPath(pFolder, &error))
    TDebug::Log("Pattern preview: " + error);
}

void TPatternPreviewForm::AddPathToList() {
  // The order matters: blanks outside the quotes go first, then the quotes, then the delimiter
  // that the closing quote had hidden. An entry of "/home/a/" with quotes and blanks around it
  // becomes /home/a.
  std::string path(Trim(fPathEdit->Path()));
  if (path.empty())
    return;
  path = UnquoteString(path, U'"');
  if (path.size() > 1)
    path = TPath::ExcludeTrailingPathDelimiter(path);
  // The path list may refuse a path by throwing; the user sees the message and the text stays in
  // the edit.
  try {
    fFileList->Add(path, false);
  } catch (const std::exception& error) {
    ShowError(error.what());
  }
}

// The setup runs on the first show only. Up to three folders are selected in turn and the last
// valid one wins: the system root, the stored folder, then the folder of the pattern.
void TPatternPreviewForm::showEvent(QShowEvent* pEvent) {
  TVELLForm::showEvent(pEvent);
  if (fShown)
    return;
  fShown = true;
  // Selecting the root first gives SelectedFolder a value to serve as the default when no folder
  // has been stored.
  SelectFolder(TSystem::SystemRootDrive());
  if (TVellGlobalOptions* options = TVellGlobalOptions::Instance())
    SelectFolder(options->ReadString(cSelectedFolderSetting, SelectedFolder()));
  if (!fPatternFolder.empty())
    SelectFolder(fPatternFolder);
  // Paired with the call that passes true in hideEvent, and with the one in the destructor for a
  // form destroyed while fShown is set.
  SetPatternPreviewEnabled(false);
  if (TPatternGridPanel* row = fPatternManager->GetPatternGridPanel(0))
    row->FocusPatternEdit();
}

void TPatternPreviewForm::hideEvent(QHideEvent* pEvent) {
  TVELLForm::hideEvent(pEvent);
  if (!fShown)
    return;
  SetPatternPreviewEnabled(true);
  // Saves the folder under the key that showEvent reads; without global options the choice is
  // simply not kept.
  if (TVellGlobalOptions* options = TVellGlobalOptions::Instance())
    options->WriteString(cSelectedFolderSetting, SelectedFolder());
}

// Enter and Escape set the same results as the two buttons, so Enter also goes through the
// validity check in OnCloseQuery.
void TPatternPreviewForm::keyPressEvent(QKeyEvent* pEvent) {
  switch (pEvent->key()) {
  case Qt::Key_Escape:
    SetModalResult(mrCancel);
    return;
  case Qt::Key_Return:
  case Qt::Key_Enter:
    SetModalResult(mrOk);
    return;
  default:
    TVELLForm::keyPressEvent(pEvent);
  }
}

// Compares the event type before the cast, since only a key press may be read as a QKeyEvent.
// Returning true keeps the list from handling Delete a second time.
bool TPatternPreviewForm::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (pWatched == fFileList && pEvent->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(pEvent)->key() == Qt::Key_Delete) {
    fFileList->DeleteSelected();
    return true;
  }
  return TVELLForm::eventFilter(pWatched, pEvent);
}

} // namespace norvane
