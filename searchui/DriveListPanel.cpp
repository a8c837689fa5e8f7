/*
 * Shows the search locations as a strip of path labels with check boxes, backed by a list in a
 * pop-up. Additions, check changes and deletions in the list come to the strip through callbacks,
 * which make, check or remove labels; a toggled label goes back to the list through SetChecked.
 * The mapper finds a label by path and the flow gives its place in the row, so both change
 * together. Work between BeginUpdate and EndUpdate ends in one comparison of labels with list
 * entries. The pinning strip builds on this and keeps its pins in step with the labels.
 */
#include "searchui/DriveListPanel.h"

#include "foundation/Exceptions.h"
#include "foundation/PathRules.h"
#include "foundation/StringUtils.h"
#include "presenters/views/ListViewEx.h"
#include "services/Debug.h"
#include "shell/ColumnCatalogue.h"
#include "shell/VistrelControlHelper.h"
#include "shellui/Dialogs.h"
#include "shellui/DropFiles.h"
#include "ui/AccessibleRole.h"
#include "ui/DialogsInput.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>
#include <unistd.h>
#include <utility>

namespace norvane {

// ---------------------------------------------------------------------------
// TPathLabelEx

namespace {

/// A label to a screen reader: a check box named by its path (the box and
/// the path drawn inside are its picture, no objects of their own).
class TPathLabelAccessible : public QAccessibleWidget {
public:
  explicit TPathLabelAccessible(TPathLabelEx& pLabel)
      : QAccessibleWidget(&pLabel, QAccessible::CheckBox) {}
  QString text(QAccessible::Text pType) const override {
    if (pType == QAccessible::Name)
      return QString::fromStdString(Label().Path());
    return QAccessibleWidget::text(pType);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.checked = Label().Checked();
    return state;
  }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QStringList actionNames() const override { return {toggleAction()}; }
  // Toggling goes through SetChecked, as the strip's own changes do, so the toggled handler runs
  // and the list follows a screen reader too. Other action names are ignored.
  void doAction(const QString& pActionName) override {
    if (pActionName == toggleAction())
      Label().SetChecked(!Label().Checked());
  }

private:
  TPathLabelEx& Label() const { return *static_cast<TPathLabelEx*>(widget()); }
};

QAccessibleInterface* MakePathLabelAccessible(const QString&, QObject* pObject) {
  if (auto* label = qobject_cast<TPathLabelEx*>(pObject))
    return new TPathLabelAccessible(*label);
  return nullptr;
}

} // namespace

TPathLabelEx::TPathLabelEx(const std::string& pPath, QWidget* pParent) : TVellPathLabel(pParent) {
  // The static's initialiser runs with the first label made and not again, so the factory is
  // installed once however many labels follow.
  static const bool accessible = [] {
    QAccessible::installFactory(MakePathLabelAccessible);
    return true;
  }();
  (void)accessible;
  // No focus on a click: the strip's own click handling gives it, after
  // judging the selection by where the focus was (a click on the selected
  // label that has the focus edits it, Shift reaches back to the label
  // focused before).
  setFocusPolicy(Qt::TabFocus);
  SetShowCheckbox(true);
  SetPath(pPath);
  // Checked by a click or by the strip: either way the location follows.
  connect(Checkbox(), &QCheckBox::toggled, this, [this] {
    // The event names the state that changed, not its new value: checked is set to true here for a
    // cleared box as well, and the reader then asks state() for the value.
    if (QAccessible::isActive()) {
      QAccessible::State checked;
      checked.checked = true;
      QAccessibleStateChangeEvent event(this, checked);
      QAccessible::updateAccessibility(&event);
    }
    if (OnLabelCheckStateChanged)
      OnLabelCheckStateChanged(*this);
  });
}

int TPathLabelEx::FullWidth(int pHeight) const {
  return WidthForWholeText(pHeight);
}

QString TPathLabelEx::ShownText() const {
  return QString::fromStdString(Caption());
}

void TPathLabelEx::SetSelected(bool pValue) {
  if (fSelected == pValue)
    return;
  fSelected = pValue;
  update();
}

void TPathLabelEx::keyReleaseEvent(QKeyEvent* pEvent) {
  // Space checks every selected label together: the strip does that on the
  // key's press.
  if (pEvent->key() == Qt::Key_Space) {
    QWidget::keyReleaseEvent(pEvent);
    return;
  }
  TVellPathLabel::keyReleaseEvent(pEvent);
}

void TPathLabelEx::paintEvent(QPaintEvent* pEvent) {
  // Painted before the base class, so that what it draws lies over the highlight. A selected label
  // gets a translucent fill and a strong border; one that only has the focus gets no fill and a
  // fainter border. The half-pixel inset outlines a label 100 wide from 0.5 to 99.5.
  if (fSelected || hasFocus()) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor highlight = ToQColor(clHighlight);
    QColor fill = highlight;
    fill.setAlpha(fSelected ? 60 : 0);
    painter.setBrush(fill);
    highlight.setAlpha(fSelected ? 160 : 90);
    painter.setPen(highlight);
    const int radius = ScaleToControlDpi(this, 3);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  }
  TVellPathLabel::paintEvent(pEvent);
}

// ---------------------------------------------------------------------------
// TVellDriveListPopup

TVellDriveListPopup::TVellDriveListPopup(QWidget* pOwner)
    : TVellAutoHideForm(pOwner, "DriveListPopup") {
  resize(ScaleToControlDpi(this, 566), ScaleToControlDpi(this, 263));
  setMinimumSize(ScaleToControlDpi(this, 400), ScaleToControlDpi(this, 200));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  fDriveList = new TVellDriveList(this);
  fDriveList->setObjectName(QStringLiteral("DriveList"));
  // The strip's owner fills the list with its locations; the list shows
  // them with their drives' figures and keeps those current.
  fDriveList->SetOwnerFilled(true);
  fDriveList->SetCheckboxes(true);
  fDriveList->SetHasPinColumn(true);
  fDriveList->SetStatusBarColor(0x00E800);
  fDriveList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  fDriveList->setFrameShape(QFrame::NoFrame);
  fDriveList->setContextMenuPolicy(Qt::CustomContextMenu);
  fDriveList->CreateColumns();
  // The name takes the width the figures leave (a drive's name with its
  // mount point is long), so the bars stand at the right edge.
  if (const TVellShellListColumn* name =
          fDriveList->Columns().GetColumnBySHColumnId(TShellColumns::Name()))
    fDriveList->SetAutoSizeColumn(name->Index());
  // Pinned locations first, each group in natural order; a click on another
  // caption sorts by that column.
  fDriveList->Sort(TVellDriveList::PinColumnId(), 1);
  // The list's default command (a double click, Enter) goes to the owner.
  fDriveList->OnBeforeCommand = [this](TBeforeCommandEventArgs& pArgs) {
    if (pArgs.fCommand.fCommand != TShellAction::saDefault || !OnListActivated)
      return true;
    pArgs.fCancel = true;
    OnListActivated();
    return false;
  };
  connect(fDriveList, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& pIndex) {
    // PinColumn() is negative when there is no such column. SubItemIndex() counts the cells behind
    // the caption, so the view's column is one higher: sub-item 0 stands in column 1.
    const int pin = fDriveList->PinColumn();
    // A double click in the pin column pins; it opens nothing.
    if (pin >= 0 && pIndex.column() == fDriveList->Columns()[pin].SubItemIndex() + 1)
      return;
    if (OnListActivated)
      OnListActivated();
  });
  layout->addWidget(fDriveList, 1);

  fBar = new QWidget(this);
  auto* bar = new QHBoxLayout(fBar);
  bar->setContentsMargins(ScaleToControlDpi(this, 14), ScaleToControlDpi(this, 6),
                          ScaleToControlDpi(this, 2), ScaleToControlDpi(this, 2));
  fBrowseAction = new QAction(Tr("Browse and add &path"), this);
  fBrowseAction->setToolTip(Tr("Browse for an additional drive or path using a dialog box."));
  connect(fBrowseAction, &QAction::triggered, this, [this] { BrowseForFolder(); });
  auto* browse = new QPushButton(fBrowseAction->text(), fBar);
  browse->setObjectName(QStringLiteral("BrowseAndAddPathPopupButton"));
  browse->setToolTip(fBrowseAction->toolTip());
  connect(browse, &QPushButton::clicked, fBrowseAction, &QAction::trigger);
  fAddUNCPathAction = new QAction(Tr("&Add path"), this);
  fAddUNCPathAction->setToolTip(Tr("Enter a local path or a network mount manually."));
  NewItemCaption = "//host/share";
  connect(fAddUNCPathAction, &QAction::triggered, this, [this] { AddUNCPath(); });
  auto* typed = new QPushButton(fAddUNCPathAction->text(), fBar);
  typed->setObjectName(QStringLiteral("AddUNCPathPopupButton"));
  connect(typed, &QPushButton::clicked, fAddUNCPathAction, &QAction::trigger);
  // The button shows the action's caption and hint as they change.
  connect(fAddUNCPathAction, &QAction::changed, typed, [this, typed] {
    typed->setText(fAddUNCPathAction->text());
    typed->setToolTip(fAddUNCPathAction->toolTip());
  });
  typed->setToolTip(fAddUNCPathAction->toolTip());
  bar->addWidget(typed);
  bar->addStretch(1);
  bar->addWidget(browse);
  bar->addSpacing(ScaleToControlDpi(this, 6));
  // The grip at the bottom right resizes the pop-up; its height is kept.
  auto* grip = new QSizeGrip(fBar);
  grip->setObjectName(QStringLiteral("ResizerGrip"));
  bar->addWidget(grip, 0, Qt::AlignBottom | Qt::AlignRight);
  layout->addWidget(fBar);

  fImportFileAction = new QAction(Tr("Import paths from file..."), this);
  fImportFileAction->setToolTip(Tr("Opens a text file with paths and adds them to the list."));
  connect(fImportFileAction, &QAction::triggered, this, [this] { ImportPathsFromChosenFile(); });
  // The list actions' copy: the rows, tab-separated, with a header line.
  fCopyAction = new TListViewCopy(
      fDriveList,
      [this](std::string_view pSeparator, std::string_view pQuote, bool pIncludeHeader) {
        return ListAsText(pSeparator, pQuote, pIncludeHeader);
      },
      this);

  fRemoveAction = new QAction(Tr("&Remove path from list"), this);
  fRemoveAction->setToolTip(Tr("Remove the selected path or drive permanently from the list."));
  connect(fRemoveAction, &QAction::triggered, this, [this] { RemoveSelected(); });
  fContextMenu = new QMenu(this);
  fContextMenu->addAction(fBrowseAction);
  fContextMenu->addAction(fAddUNCPathAction);
  fContextMenu->addAction(fRemoveAction);
  fContextMenu->addSeparator();
  fContextMenu->addAction(fImportFileAction);
  fContextMenu->addAction(fCopyAction);
  connect(fDriveList, &QWidget::customContextMenuRequested, this, [this](const QPoint& pPoint) {
    // Set at the moment the menu opens: removing needs a selected row, copying at least one row in
    // the list.
    fRemoveAction->setEnabled(fDriveList->SelCount() > 0);
    fCopyAction->setEnabled(fDriveList->ItemCount() > 0);
    fContextMenu->popup(fDriveList->viewport()->mapToGlobal(pPoint));
  });
}

void TVellDriveListPopup::showEvent(QShowEvent* pEvent) {
  TVellAutoHideForm::showEvent(pEvent);
  // The keyboard starts on a row: arrows move, Space checks.
  if (fDriveList->ItemCount() > 0 && !fDriveList->currentIndex().isValid())
    fDriveList->setCurrentIndex(fDriveList->model()->index(0, 0));
}

// Needed after a pin change: the list is sorted by the pin column at first, so rows may move, and
// their pin marks have to be drawn again.
void TVellDriveListPopup::RefreshView() {
  fDriveList->DoSort();
  fDriveList->viewport()->update();
}

// Paths are copied out in row order, so that callers such as RemoveSelected and PinSelected can
// change the list while they go through the result.
std::vector<std::string> TVellDriveListPopup::SelectedPaths() const {
  std::vector<std::string> paths;
  for (int i = 0; i < fDriveList->ItemCount(); ++i)
    if (fDriveList->IsItemSelected(i))
      paths.push_back(fDriveList->Item(i)->Path());
  return paths;
}

// Hides the pop-up while a dialog runs and brings it back afterwards. The dialog's result is
// computed before the local back is destroyed, so the pop-up returns once the dialog is done. A
// pop-up that is not open, as may be when the strip's add button calls BrowseForFolder, is left
// closed.
std::string TVellDriveListPopup::AsideForDialog(const std::function<std::string()>& pDialog) {
  if (!isVisible())
    return pDialog();
  hide();
  // Back also when the dialog raises.
  struct TBack {
    TVellDriveListPopup& Popup;
    ~TBack() {
      if (Popup.isVisible())
        return;
      if (auto* panel = qobject_cast<TVellPopupPanelBase*>(Popup.parentWidget()))
        panel->DropDown();
      else
        Popup.show();
      Popup.activateWindow();
      Popup.fDriveList->setFocus(Qt::PopupFocusReason);
    }
  } back{*this};
  return pDialog();
}

// Shared by the pop-up's button, its menu and the strip's add button. ChooseLocation, when set,
// takes the place of the folder dialog; either way an empty path means nothing was chosen.
void TVellDriveListPopup::BrowseForFolder() {
  const std::string path = AsideForDialog([this] {
    if (ChooseLocation)
      return ChooseLocation(this);
    TVellBrowseForFolder dialog;
    dialog.WindowTitle = Translate("Select a search location");
    dialog.Title = Translate("Select a new path and add it to the list of available locations");
    return dialog.Execute(this) ? dialog.Path() : std::string();
  });
  if (path.empty())
    return;
  // An earlier RemoveSelected may have put the path on the exclude list, so it is taken off before
  // the add. The entry is added checked, and the list's OnAddItem callback gives the strip its
  // label.
  fDriveList->ExcludeListRemove(path);
  fDriveList->Add(path, true);
}

void TVellDriveListPopup::AddUNCPath() {
  const std::string text = AsideForDialog([this] {
    if (EnterPath)
      return EnterPath(this, NewItemCaption);
    bool ok = false;
    const QString entered =
        QInputDialog::getText(this, Tr("Add path"), Tr("Path or URL:"), QLineEdit::Normal,
                              QString::fromStdString(NewItemCaption), &ok);
    return ok ? entered.trimmed().toStdString() : std::string();
  });
  // The untouched placeholder is no location.
  if (text.empty() || text == NewItemCaption)
    return;
  if (AddTypedPath) {
    AddTypedPath(text);
    return;
  }
  fDriveList->ExcludeListRemove(text);
  fDriveList->Add(text, true);
}

// Gives the number of entries the list gained, or -1 when the file cannot be opened. Lines that
// add no entry do not count: ten lines of which two add nothing give 8.
int TVellDriveListPopup::ImportPathsFromFile(const std::string& pFileName) {
  std::ifstream file(pFileName, std::ios::binary);
  if (!file)
    return -1;
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    // The file is read in binary, so a line ended by CR LF still carries the CR, which would
    // become part of the path.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    // One leading "-" marks an unchecked entry in the stored form; the
    // import adds every line unchecked anyway.
    if (line.starts_with('-'))
      line.erase(0, 1);
    if (!line.empty())
      lines.push_back(std::move(line));
  }
  const int before = fDriveList->ItemCount();
  // Sorting waits until every line is in (also when a handler of the list
  // raises), and the list is shown anew once.
  {
    const bool sorted = fDriveList->IsSorted();
    fDriveList->SetIsSorted(false);
    fDriveList->BeginItemsUpdate();
    struct TRestore {
      TVellDriveList& List;
      bool Sorted;
      ~TRestore() {
        List.EndItemsUpdate();
        List.SetIsSorted(Sorted);
      }
    } restore{*fDriveList, sorted};
    for (const std::string& line : lines) {
      fDriveList->ExcludeListRemove(line);
      // Imported paths stay in the list: ListAddItem gives an unchecked entry a label only with
      // AutoAdd.
      fDriveList->Add(line, false);
    }
  }
  return fDriveList->ItemCount() - before;
}

void TVellDriveListPopup::ImportPathsFromChosenFile() {
  const std::string fileName = AsideForDialog([this] {
    if (ChooseImportFile)
      return ChooseImportFile(this);
    TVellSaveDialogProperties properties;
    properties.Title = CaptionToPlainText(fImportFileAction->text().toStdString());
    properties.FileFilters =
        TFileFilters{TFileFilter::ffAllFiles, TFileFilter::ffText, TFileFilter::ffCsv};
    properties.FileFilterSelected = TFileFilter::ffText;
    return TVELLCheckBoxOpenDialog::ShowCheckBoxDialog(this, properties) ? properties.FileName
                                                                         : std::string();
  });
  if (!fileName.empty())
    ImportPathsFromFile(fileName);
}

// Writes the list as text in the order of the columns, leaving out hidden ones; each line ends in
// CR LF. With ";" as separator and two visible columns Name and Size that need no quotes, the
// header reads Name;Size. The line helper asks a function for each cell, so header and rows share
// the same column choice and quoting.
std::string TVellDriveListPopup::ListAsText(std::string_view pSeparator, std::string_view pQuote,
                                            bool pIncludeHeader) const {
  TVellShellListColumns& columns = fDriveList->Columns();
  const int pin = fDriveList->PinColumn();
  // The cells of the shown columns of one line.
  const auto line = [&](const std::function<std::string(int)>& pCell) {
    std::string text;
    // A flag instead of i > 0, because the first column may be a hidden one, which would leave a
    // separator at the start.
    bool first = true;
    for (int i = 0; i < columns.Count(); ++i) {
      if (!columns[i].Visible())
        continue;
      if (!first)
        text += pSeparator;
      first = false;
      text += ListTextCell(pCell(i), pSeparator, pQuote);
    }
    return text + "\r\n";
  };
  std::string text;
  if (pIncludeHeader)
    text += line([&](int pColumn) { return columns[pColumn].Caption(); });
  for (int row = 0; row < fDriveList->ItemCount(); ++row) {
    TVellDriveListItem* entry = fDriveList->DriveItem(row);
    text += line([&](int pColumn) -> std::string {
      const int subItem = columns[pColumn].SubItemIndex();
      if (pColumn == pin)
        return fDriveList->IsPinned && fDriveList->IsPinned(entry->Path()) ? Translate("Pinned")
                                                                           : std::string();
      if (subItem < 0)
        return entry->Caption();
      const auto& texts = entry->SubItems();
      // A row may hold fewer texts than there are columns; an empty cell keeps the later ones in
      // their places.
      return static_cast<size_t>(subItem) < texts.size() ? texts[static_cast<size_t>(subItem)]
                                                         : std::string();
    });
  }
  return text;
}

void TVellDriveListPopup::CopyListToClipboard() {
  fCopyAction->ExecuteTarget();
}

// Does nothing while a label in the list is being edited. Otherwise the selected paths go onto the
// exclude list, which is why BrowseForFolder and AddPath take a path off it before adding.
void TVellDriveListPopup::RemoveSelected() {
  if (fDriveList->IsEditingLabel())
    return;
  for (const std::string& path : SelectedPaths())
    fDriveList->ExcludeListAdd(path);
}

void TVellDriveListPopup::SetRestricted(bool pValue) {
  fRestricted = pValue;
  fBar->setVisible(!pValue);
}

// ---------------------------------------------------------------------------
// TVellDriveListPanel

TVellDriveListPanel::TVellDriveListPanel(QWidget* pParent)
    : TVellPopupPanel<TVellDriveListPopup>(pParent) {
  // A field whose list drops down (Alt+Down), to a screen reader.
  SetAccessibleRole(*this, QAccessible::ComboBox);
  setAccessibleName(Tr("Search locations"));
  setMinimumHeight(ScaleToControlDpi(this, 25));
  fLanguageChange = std::make_unique<TLanguageChangeSubscription>([this] { Relayout(); });
  fContentPanel = new QWidget(this);
  fContentPanel->setObjectName(QStringLiteral("ContentPanel"));
  fContentPanel->setToolTip(Tr("Click here to add more search paths."));
  fContentPanel->installEventFilter(this);
  fEllipsis = new QLabel(QStringLiteral("..."), this);
  fEllipsis->hide();
  fEllipsis->installEventFilter(this);
  fPathEdit = new QLineEdit(fContentPanel);
  fPathEdit->setObjectName(QStringLiteral("PathEdit"));
  fPathEdit->hide();
  fPathEdit->installEventFilter(this);

  fAddNewButton = new QToolButton(this);
  fAddNewButton->setObjectName(QStringLiteral("add_new_button"));
  fAddNewButton->setAutoRaise(true);
  fAddNewButton->setFocusPolicy(Qt::NoFocus);
  auto* addAction = new QAction(Tr("&Add new path"), this);
  addAction->setShortcut(
      QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Plus)));
  addAction->setShortcutContext(Qt::WindowShortcut);
  addAction->setToolTip(Tr("Opens a dialog that allows to select a new drive or path. (%1)")
                            .arg(addAction->shortcut().toString(QKeySequence::NativeText)));
  addAction->setText(QStringLiteral("+"));
  // A tool button shows the icon text of its default action. With "+" set there, the action can
  // take its full caption back afterwards without the button growing to fit it.
  addAction->setIconText(QStringLiteral("+"));
  connect(addAction, &QAction::triggered, this, [this] { Popup()->BrowseForFolder(); });
  fAddNewButton->setDefaultAction(addAction);
  addAction->setText(Tr("&Add new path"));
  fAddNewButton->setText(QStringLiteral("+"));

  fRemovePathLabelButton = new QToolButton(this);
  fRemovePathLabelButton->setObjectName(QStringLiteral("remove_pathlabel_button"));
  fRemovePathLabelButton->setAutoRaise(true);
  fRemovePathLabelButton->setFocusPolicy(Qt::NoFocus);
  fRemovePathLabelButton->setText(QStringLiteral("\u00D7"));
  fRemovePathLabelButton->setToolTip(Tr("Remove this path from the search"));
  fRemovePathLabelButton->hide();
  connect(fRemovePathLabelButton, &QToolButton::clicked, this, [this] { RemoveHoveredLabel(); });
  // The button follows the mouse over the labels, the free space and itself.
  setMouseTracking(true);
  fContentPanel->setMouseTracking(true);
  fRemovePathLabelButton->installEventFilter(this);

  fDropFiles = new TVellDropFiles(this);
  fDropFiles->SetUseTemporaryFiles(false);
  fDropFiles->OnDragOver = [](TVellDropFiles&, uint32_t, QPoint, TVellDropEffect& pEffect) {
    pEffect = TVellDropEffect::deMove;
  };
  fDropFiles->OnDrop = [this](TVellDropFiles& pSender, uint32_t, QPoint, TVellDropEffect&) {
    // A copy: the drop target refills its list at the next drag.
    const std::vector<std::string> dropped = pSender.DroppedFiles();
    AddPaths(dropped, false);
  };
  fDropFiles->SetControl(this);

  auto* popup = new TVellDriveListPopup(this);
  SetPopup(popup);
  popup->TriggerControls().emplace_back(fContentPanel);
  popup->TriggerControls().emplace_back(fEllipsis);
  TVellDriveList& list = popup->DriveList();
  list.OnAddItem = [this](QObject*, TVellFileListItem* pItem, bool& pCanAdd) {
    if (pItem)
      ListAddItem(*pItem, pCanAdd);
  };
  list.OnDeletion = [this](QObject*, const std::string& pPath) {
    DeletePathFromPanel(pPath);
    if (OnDriveListDeletion)
      OnDriveListDeletion(pPath);
  };
  list.OnCheckStateChanged = [this](QObject*, int pIndex, const std::string& pPath,
                                    TVellSelectionState pState) {
    ListCheckStateChanged(pIndex, pPath, pState);
  };
}

// The pop-up with its list is a child widget and is destroyed after this body, when the members
// the callbacks use are gone; cleared callbacks keep it from reaching them. IsPinned and
// OnPinColumnClick come from the pinning strip, whose own part is already destroyed here.
// fDestroying stops DeletePathFromPanel and HandleShellNotification meanwhile.
TVellDriveListPanel::~TVellDriveListPanel() {
  fDestroying = true;
  TVellDriveList& list = DriveList();
  list.OnAddItem = nullptr;
  list.OnDeletion = nullptr;
  list.OnCheckStateChanged = nullptr;
  list.IsPinned = nullptr;
  list.OnPinColumnClick = nullptr;
}

// Compares with SamePath instead of looking up the key, so another spelling that SamePath takes
// for the same location finds its label.
TPathLabelEx* TVellDriveListPanel::LabelOf(std::string_view pPath) const {
  for (const auto& [path, label] : fDriveListMapper) {
    if (SamePath(path, pPath))
      return label;
  }
  return nullptr;
}

// An empty text clears the problem. The entry is kept without a label too: AddPathLabel calls
// ApplyLocationTip, which shows it as soon as the path gets one.
void TVellDriveListPanel::SetLocationProblem(const std::string& pPath, const std::string& pText) {
  if (pText.empty())
    fLocationProblems.erase(pPath);
  else
    fLocationProblems[pPath] = pText;
  if (TPathLabelEx* label = LabelOf(pPath))
    ApplyLocationTip(*label);
}

void TVellDriveListPanel::SetLocationChecking(const std::string& pPath, bool pChecking) {
  if (pChecking)
    fCheckingLocations.insert(pPath);
  else
    fCheckingLocations.erase(pPath);
  if (TPathLabelEx* label = LabelOf(pPath))
    ApplyLocationTip(*label);
}

bool TVellDriveListPanel::IsLocationChecking(const std::string& pPath) const {
  return std::any_of(fCheckingLocations.begin(), fCheckingLocations.end(),
                     [&](const std::string& pEntry) { return SamePath(pEntry, pPath); });
}

// Rebuilds the whole hint from the path, the checking note and the known problems, each behind a
// blank line, so calling it again does not pile up text. A label under check also shows its path
// in italics.
void TVellDriveListPanel::ApplyLocationTip(TPathLabelEx& pLabel) const {
  QString tip = QString::fromStdString(pLabel.Path());
  const bool checking = IsLocationChecking(pLabel.Path());
  if (checking)
    tip += QStringLiteral("\n\n") + QString::fromStdString(Translate("Checking the location..."));
  if (QFont font = pLabel.font(); font.italic() != checking) {
    font.setItalic(checking);
    pLabel.setFont(font);
  }
  for (const auto& [path, problem] : fLocationProblems)
    if (SamePath(path, pLabel.Path()))
      tip += QStringLiteral("\n\n") + QString::fromStdString(problem);
  // The label's own hint: the whole path, shortened or not, and what is
  // known of the location.
  pLabel.SetHint(tip.toStdString());
}

// With "/a" and "/c" in the row, "/b" goes to index 1 and "/" to index 0; an empty row gives 0.
// The order is a plain byte comparison, so capitals come before small letters.
int TVellDriveListPanel::InsertionIndex(const std::string& pPath) const {
  // Behind the last label whose path sorts before the new one.
  int index = 0;
  for (size_t i = 0; i < fFlow.size(); ++i) {
    if (!fFlow[i]->Path().empty() && pPath.compare(fFlow[i]->Path()) > 0)
      index = static_cast<int>(i) + 1;
  }
  return index;
}

// Gives null when the path already has a label, which lets callers ask without checking first. The
// mapper and the flow are filled together here, and DeletePathFromPanel takes the label out of
// both.
TPathLabelEx* TVellDriveListPanel::AddPathLabel(const std::string& pPath, bool pChecked) {
  if (LabelOf(pPath))
    return nullptr;
  auto* label = new TPathLabelEx(pPath, fContentPanel);
  fDriveListMapper[pPath] = label;
  int index = InsertionIndex(pPath);
  fFlow.insert(fFlow.begin() + index, label);
  // Set before the handler below is attached: the starting state is the one the caller passes in,
  // and it must not go to the list as a change.
  label->SetChecked(pChecked);
  label->OnLabelCheckStateChanged = [this](TPathLabelEx& pLabel) { LabelCheckStateChanged(pLabel); };
  label->installEventFilter(this);
  label->setMouseTracking(true);
  label->CheckBox()->setMouseTracking(true);
  label->CheckBox()->installEventFilter(this);
  if (label->Image()) {
    label->Image()->setMouseTracking(true);
    label->Image()->installEventFilter(this);
  }
  ApplyLocationTip(*label);
  label->show();
  Relayout();
  return label;
}

// Applies to paths added from now on, which ListAddItem judges; entries already in the list are
// not looked at again. The new caption and hint reach the pop-up's button through the action's
// changed signal.
void TVellDriveListPanel::SetLocalDrivesOnly(bool pValue) {
  fLocalDrivesOnly = pValue;
  TVellDriveListPopup& popup = *Popup();
  QAction* action = popup.AddUNCPathAction();
  if (pValue) {
    popup.NewItemCaption = "/";
    action->setText(Tr("&Add path"));
    action->setToolTip(Tr("Enter a drive or directory path manually"));
  } else {
    popup.NewItemCaption = "//host/share";
    action->setText(Tr("&Add path"));
    action->setToolTip(Tr("Enter a local path or a network mount manually."));
  }
}

namespace {

/// The mount holding pPath: the longest mount point at or above it.
const TDriveMount* MountOf(std::string_view pPath, const std::vector<TDriveMount>& pDrives) {
  const TDriveMount* best = nullptr;
  for (const TDriveMount& drive : pDrives) {
    const std::string& point = drive.Entry.MountPoint;
    // The character behind the mount point must be a slash: "/mnt/usb" holds "/mnt/usb/x" but not
    // "/mnt/usb2". The root is asked for apart, since its own slash is already the separator.
    const bool holds =
        point == "/" ||
        (pPath.starts_with(point) && (pPath.size() == point.size() || pPath[point.size()] == '/'));
    if (holds && (!best || point.size() > best->Entry.MountPoint.size()))
      best = &drive;
  }
  return best;
}

} // namespace

// Judges by the mount that holds the path and does not look at the path itself, so the location
// need not exist. A leading cVDiskPrefix is cut off first, and the rest is judged like any other
// path.
bool IsLocalDrivePath(std::string_view pPath, const std::vector<TDriveMount>& pDrives) {
  if (IsVDiskPath(pPath))
    pPath.remove_prefix(cVDiskPrefix.size());
  // "//host/share" is the network form, not a path of this machine.
  if (!pPath.starts_with('/') || pPath.starts_with("//"))
    return false;
  const TDriveMount* mount = MountOf(pPath, pDrives);
  if (!mount)
    return true; // no drive there: accepted, as a drive without a root is
  if (mount->Kind != TMountKind::mkLocalDisk && mount->Kind != TMountKind::mkRemovable &&
      mount->Kind != TMountKind::mkOptical)
    return false;
  // A folder of a file system that is mounted whole elsewhere, bound here:
  // what a substituted drive letter is on Windows.
  if (mount->Entry.Root != "/") {
    // With Root "/docs" on device 8:1, another entry for 8:1 whose Root is "/" shows that the
    // folder belongs to that mount, and the path is refused. Without such an entry it counts as a
    // drive of its own.
    for (const TDriveMount& other : pDrives)
      if (&other != mount && other.Entry.Major == mount->Entry.Major &&
          other.Entry.Minor == mount->Entry.Minor && other.Entry.Root == "/")
        return false;
  }
  return true;
}

// Passes a new list entry through the local drives rule and then the owner's handler, either of
// which can refuse it. An accepted entry that is checked gets its label at once, an unchecked one
// only with AutoAdd.
void TVellDriveListPanel::ListAddItem(TVellFileListItem& pItem, bool& pCanAdd) {
  const std::string path = pItem.Path();
  if (fLocalDrivesOnly) {
    const bool local = IsLocalDrive ? IsLocalDrive(path) : [&] {
      std::vector<TDriveMount> drives;
      ReadDriveMounts(drives);
      return IsLocalDrivePath(path, drives);
    }();
    if (!local) {
      pCanAdd = false;
      // While the list is still being filled, refused entries drop out silently; the owner hears
      // of one refused after that.
      if (OnLocalDrivesOnlyError && DriveList().FillFinished)
        OnLocalDrivesOnlyError(path);
      return;
    }
  }
  if (OnDriveListAddItem)
    OnDriveListAddItem(pItem, pCanAdd);
  if (pCanAdd && (AutoAdd || pItem.Checked()))
    AddPathLabel(path, pItem.Checked());
}

void TVellDriveListPanel::ListCheckStateChanged(int pIndex, const std::string& pPath,
                                                TVellSelectionState pState) {
  const bool checked = pState == TVellSelectionState::ssChecked;
  // An existing label follows either way, and clearing it does not remove it. A missing one is
  // made for a checked entry, but not during an update: RefreshPathLabels makes those at the end.
  if (TPathLabelEx* label = LabelOf(pPath))
    label->SetChecked(checked);
  else if (!IsUpdating() && checked)
    AddPathLabel(pPath, true);
  if (OnDriveListCheckStateChanged)
    OnDriveListCheckStateChanged(pIndex, pPath, pState);
}

void TVellDriveListPanel::LabelCheckStateChanged(TPathLabelEx& pLabel) {
  // The list's answer sets the box to the value it has, which ends here. A
  // cleared box of a location that is not checked (one marked not
  // available) leaves its state alone.
  const TVellDriveListItem* item = DriveList().Find(pLabel.Path());
  if (!pLabel.Checked() && item && !item->Checked())
    return;
  DriveList().SetChecked(pLabel.Path(), pLabel.Checked());
}

// Brings the labels in line with the list: each label is a candidate for removal until its path
// turns up. With labels "/a" and "/b" and a list of "/b" and "/c" checked and "/d" unchecked, "/b"
// stays, "/c" gets a label, "/d" gets none and "/a" goes.
void TVellDriveListPanel::RefreshPathLabels() {
  ++fRefreshCount;
  // With an edit still open and its text changed, the old location is given up. CommitEdit has
  // already cleared fPathEditShowing when it calls here.
  if (fPathEditShowing && fPathEdit->text().toStdString() != fPathBeforeEdit)
    DriveList().SetChecked(fPathBeforeEdit, false);
  std::vector<std::string> candidates;
  for (const auto& entry : fDriveListMapper)
    candidates.push_back(entry.first);
  // A copy: adding labels below changes nothing of the list itself.
  std::vector<std::pair<std::string, bool>> items;
  for (int i = 0; i < DriveList().ItemCount(); ++i)
    items.emplace_back(DriveList().Item(i)->Path(), DriveList().Item(i)->Checked());
  for (const auto& [path, checked] : items) {
    if (TPathLabelEx* label = LabelOf(path))
      std::erase(candidates, label->Path());
    else if (checked)
      AddPathLabel(path, true);
  }
  for (const std::string& path : candidates)
    DeletePathFromPanel(path);
}

// Removes the labels, not the entries: DeletePathFromPanel clears each path's check in the list.
// The keys are copied first, since each call erases one from the mapper.
void TVellDriveListPanel::Clear() {
  std::vector<std::string> keys;
  for (const auto& entry : fDriveListMapper)
    keys.push_back(entry.first);
  for (const std::string& key : keys)
    DeletePathFromPanel(key);
}

void TVellDriveListPanel::AddPath(const std::string& pPath, bool pChecked,
                                  bool pShowUncheckedPathInPanel) {
  if (pPath.empty())
    return;
  DriveList().ExcludeListRemove(pPath);
  DriveList().Add(pPath, pChecked);
  // A checked path gets its label through the list's callbacks. An unchecked one gets it here on
  // request, provided the list took the path; if it has one already, AddPathLabel does nothing.
  if (pShowUncheckedPathInPanel && !pChecked && DriveList().Find(pPath))
    AddPathLabel(pPath, false);
}

// A leading "-" marks an unchecked path: "-/data" adds "/data" cleared, "/data" adds it checked,
// and a lone "-" leaves an empty path that AddPath ignores. The update bracket lets the labels be
// compared with the list once, after the last path.
void TVellDriveListPanel::AddPaths(const std::vector<std::string>& pPaths,
                                   bool pAddUncheckedPathsToPanel) {
  BeginUpdate();
  for (const std::string& entry : pPaths) {
    if (entry.starts_with('-'))
      AddPath(entry.substr(1), false, pAddUncheckedPathsToPanel);
    else
      AddPath(entry, true, pAddUncheckedPathsToPanel);
  }
  EndUpdate();
}

// Nested updates count down, and the outermost one refreshes the labels. A call without a matching
// BeginUpdate finds the count at 0 and does nothing.
void TVellDriveListPanel::EndUpdate() {
  if (fUpdateCount > 0 && --fUpdateCount == 0)
    RefreshPathLabels();
}

std::vector<std::string> TVellDriveListPanel::GetPathsInPanel(bool pChecked) const {
  std::vector<std::string> paths;
  for (const auto& [path, label] : fDriveListMapper) {
    if (label->Checked() == pChecked)
      paths.push_back(path);
  }
  return paths;
}

void TVellDriveListPanel::EnsurePathSelected() {
  // The root of the file system is the location every search starts with.
  if (::access("/", R_OK | X_OK) != 0)
    return;
  DriveList().ExcludeListRemove("/");
  DriveList().Add("/", true);
}

// Takes a path's label off the strip and clears its check in the list. A path without a label, or
// a strip being destroyed, changes nothing.
void TVellDriveListPanel::DeletePathFromPanel(const std::string& pPath) {
  if (fDestroying)
    return;
  auto found = std::find_if(fDriveListMapper.begin(), fDriveListMapper.end(),
                            [&](const auto& pEntry) { return SamePath(pEntry.first, pPath); });
  if (found == fDriveListMapper.end())
    return;
  // Copied before the erase below destroys the key; the list and the owner still need it.
  const std::string key = found->first;
  TPathLabelEx* label = found->second;
  if (label == fLastFocused)
    fLastFocused = nullptr;
  if (label == fRemoveButtonLabel) {
    fRemoveButtonLabel = nullptr;
    fRemovePathLabelButton->hide();
  }
  // Out of both containers before the list hears of it: its answer through ListCheckStateChanged
  // then finds no label to change and, being a cleared state, makes no new one.
  fDriveListMapper.erase(found);
  std::erase(fFlow, label);
  label->OnLabelCheckStateChanged = nullptr;
  DriveList().SetChecked(key, false);
  label->hide();
  // Deleted later, because the call may come from within the label's own event, such as the Delete
  // key in LabelKeyPress.
  label->deleteLater();
  Relayout();
  update();
  if (OnDeletePathFromPanel)
    OnDeletePathFromPanel(key);
}

void TVellDriveListPanel::UpdateRemoveButton(const QPoint& pCursor) {
  TPathLabelEx* hot = nullptr;
  for (TPathLabelEx* label : fFlow) {
    if (label->isHidden())
      continue; // wrapped out of the visible row
    // Without the check box at the label's start; with the button's place
    // beyond its end (mirrored right to left).
    const int box = ScaleToControlDpi(this, 20);
    const int beyond = ScaleToControlDpi(this, 10);
    const int rim = ScaleToControlDpi(this, 3);
    // Without scaling and left to right, a label from 100 to 180 reacts between 120 and 190, and 3
    // pixels above and below. The button then sits from 180 to 190, inside that area, so moving
    // onto it keeps it shown. The next label starts 8 pixels on and reacts from 20 further, so two
    // areas do not meet.
    const QRect bounds(label->mapTo(this, QPoint(0, 0)), label->size());
    const QRect area = isRightToLeft() ? bounds.adjusted(-beyond, -rim, -box, rim)
                                       : bounds.adjusted(box, -rim, beyond, rim);
    if (area.contains(pCursor)) {
      hot = label;
      break;
    }
  }
  fRemoveButtonLabel = hot;
  if (!hot) {
    fRemovePathLabelButton->hide();
    return;
  }
  const int size = ScaleToControlDpi(this, 10);
  const QPoint topLeft = hot->mapTo(this, QPoint(0, 0));
  const int left = isRightToLeft() ? topLeft.x() - size : topLeft.x() + hot->width();
  fRemovePathLabelButton->setGeometry(left, std::max(0, topLeft.y() + 1), size, size);
  fRemovePathLabelButton->show();
  fRemovePathLabelButton->raise();
}

TPathLabelEx* TVellDriveListPanel::RemoveButtonLabel() const {
  return fRemovePathLabelButton->isHidden() ? nullptr : fRemoveButtonLabel;
}

void TVellDriveListPanel::RemoveHoveredLabel() {
  TPathLabelEx* label = RemoveButtonLabel();
  if (!label)
    return;
  const std::string path = label->Path();
  label->SetChecked(false);
  DeletePathFromPanel(path);
}

// Left alone while an edit or an update is under way, since both change the entries themselves and
// refresh the strip when they end.
void TVellDriveListPanel::HandleShellNotification(TNotificationEvent pEvent,
                                                  const std::string& pPath1,
                                                  const std::string& pPath2) {
  if (fDestroying || fPathEditShowing || IsUpdating())
    return;
  if (pEvent == TNotificationEvent::neFolderRename && !pPath2.empty()) {
    TDebug::Log(pPath1 + " was changed to " + pPath2);
    // The renamed folder may be a location or hold locations further down:
    // each moves to the same place below the new name.
    std::vector<std::pair<std::string, std::string>> moves;
    // Renaming "/data/old" to "/data/new" moves "/data/old/x" to "/data/new/x", while
    // "/data/older" stays because no slash follows the prefix.
    auto follow = [&](const std::string& pPath) {
      if (SamePath(pPath, pPath1)) {
        moves.emplace_back(pPath, pPath2);
      } else if (IsNativePath(pPath1) && pPath.starts_with(pPath1)) {
        const bool slashed = pPath1.ends_with('/');
        if (slashed || pPath[pPath1.size()] == '/') {
          // If the old name ends in a slash, the rest that is cut off starts without one, so the
          // new name gets its own: "/data/new/" and "x".
          std::string moved = pPath2;
          if (slashed && !moved.ends_with('/'))
            moved += '/';
          moves.emplace_back(pPath, moved + pPath.substr(pPath1.size()));
        }
      }
    };
    // The moves are collected first and carried out after, because RenameLocation changes the list
    // and the mapper being read here. Labels are asked only when the list lacks their path, or a
    // location would be moved twice.
    for (const std::string& path : DriveList().ItemPaths())
      follow(path);
    for (const auto& [path, label] : fDriveListMapper)
      if (!DriveList().Find(path))
        follow(path);
    for (const auto& [from, to] : moves)
      RenameLocation(from, to);
  }
  if (OnDriveListShellNotification)
    OnDriveListShellNotification(pEvent, pPath1, pPath2);
  if (pEvent == TNotificationEvent::neDriveAdd || pEvent == TNotificationEvent::neDriveRemove ||
      pEvent == TNotificationEvent::neMediaInsert || pEvent == TNotificationEvent::neMediaRemove) {
    if (TPathLabelEx* label = LabelOf(pPath1))
      label->update();
  }
}

void TVellDriveListPanel::RenameLocation(const std::string& pOldPath, const std::string& pNewPath) {
  const TVellDriveListItem* item = DriveList().Find(pOldPath);
  const TPathLabelEx* label = LabelOf(pOldPath);
  // Read before anything changes: the old entry and its label are removed below, and the pointers
  // must not be used after that. Without an entry the label's box decides.
  const bool checked = item ? item->Checked() : label && label->Checked();
  const bool labelled = label != nullptr;
  // Through the list's own operations, so whoever follows the list (the
  // search's roots) hears the old location go and the new one come.
  BeginUpdate();
  DriveList().ExcludeListRemove(pNewPath);
  DriveList().Add(pNewPath, checked);
  if (labelled)
    AddPathLabel(pNewPath, checked);
  DriveList().SetChecked(pOldPath, false);
  DriveList().Delete(pOldPath);
  EndUpdate();
}

bool TVellDriveListPanel::EllipsisVisible() const {
  return !fEllipsis->isHidden();
}

void TVellDriveListPanel::resizeEvent(QResizeEvent* pEvent) {
  TVellPopupPanel<TVellDriveListPopup>::resizeEvent(pEvent);
  Relayout();
}

void TVellDriveListPanel::changeEvent(QEvent* pEvent) {
  TVellPopupPanel<TVellDriveListPopup>::changeEvent(pEvent);
  if (pEvent->type() == QEvent::LayoutDirectionChange)
    Relayout();
}

namespace {
const char* const cExpandHint = TrNoop("<Click here to expand the list>");
} // namespace

// Places the labels in one visible row and hides the rest, then puts the add button, the dots and
// the hint around them. Positions are computed left to right, and visualRect mirrors them for a
// right-to-left strip. Changes of the labels, the size, the language or the direction all come
// here.
void TVellDriveListPanel::Relayout() {
  const int border = std::max(1, ScaleToControlDpi(this, 1));
  const int margin = ScaleToControlDpi(this, 2);
  const int addWidth = ScaleToControlDpi(this, 16);
  const int inner = std::max(0, height() - 2 * border);
  const int gap = ScaleToControlDpi(this, 8);
  const int maxWidth = ScaleToControlDpi(this, 300);
  fEllipsis->adjustSize();
  // "..." stands at the right, before the drop-down button; the labels of
  // one row fill what is left but the add button's place behind them.
  const int rightEdge = width() - DropDownButton()->width() - margin;
  // With a strip 400 wide, a drop-down button of 20, dots of 12 and no scaling, rightEdge is 378
  // and ellipsisLeft 366; the row gets 357 without the dots and 345 with them.
  const int ellipsisLeft = rightEdge - fEllipsis->width();
  const int plainWidth = std::max(0, rightEdge - margin - addWidth - ScaleToControlDpi(this, 3));
  const int overflowWidth =
      std::max(0, ellipsisLeft - margin - addWidth - ScaleToControlDpi(this, 3));

  // The controls of the flow in order: the labels, and the path editor at
  // the place of the label it edits.
  std::vector<std::pair<QWidget*, int>> flow;
  for (size_t i = 0; i < fFlow.size(); ++i) {
    // The edited label is already gone from the flow, so the editor goes in front of the label now
    // at its index: editing "/b" among "/a", "/b" and "/c" puts it before "/c".
    if (fPathEditShowing && static_cast<int>(i) == fEditPosition)
      flow.emplace_back(fPathEdit, fPathEdit->width());
    // Labels far down the flow do not fit their text: a dozen wide ones
    // would never show anyway.
    const int w =
        i > 10 ? ScaleToControlDpi(this, 100) : std::min(maxWidth, fFlow[i]->FullWidth(inner));
    flow.emplace_back(fFlow[i], w);
  }
  if (fPathEditShowing && fEditPosition >= static_cast<int>(fFlow.size()))
    flow.emplace_back(fPathEdit, fPathEdit->width());
  int total = 0;
  for (const auto& [control, w] : flow)
    total += w + gap;
  // The gap behind the last control does not count. Three labels of 110 need 346 and fit in the
  // 357 above; three of 120 need 376, so the dots appear and the third label, which would end at
  // 376, is past 345 and hidden.
  const bool overflow = !flow.empty() && total - gap > plainWidth;
  const int contentWidth = overflow ? overflowWidth : plainWidth;

  int x = 0;
  int lastRight = 0;
  bool wrapped = false;
  for (const auto& [control, w] : flow) {
    int width = w;
    const bool editor = control == fPathEdit;
    // The editor stays where its label was, as wide as the row lets it.
    if (editor)
      width = std::max(std::min(w, contentWidth - x), std::min(w, ScaleToControlDpi(this, 60)));
    // The first label is placed even if it is too wide, and cut to the row. After one label wraps,
    // shorter ones behind it are hidden as well, so the row shows an unbroken start of the flow.
    if (!editor && (wrapped || (x > 0 && x + width > contentWidth))) {
      wrapped = true; // on the rows the strip does not show
      control->hide();
      continue;
    }
    const QRect placed(x, 0, editor ? width : std::min(width, contentWidth - x), inner);
    // Laid out left to right; a right-to-left strip shows the mirror image.
    control->setGeometry(
        QStyle::visualRect(layoutDirection(), QRect(0, 0, contentWidth, inner), placed));
    control->show();
    lastRight = placed.right() + 1;
    x = lastRight + gap;
  }
  const QRect panel = rect();
  fContentPanel->setGeometry(
      QStyle::visualRect(layoutDirection(), panel, QRect(margin, border, contentWidth, inner)));
  fEllipsis->setVisible(overflow);
  if (overflow)
    fEllipsis->setGeometry(QStyle::visualRect(
        layoutDirection(), panel,
        QRect(QPoint(ellipsisLeft, (height() - fEllipsis->height()) / 2), fEllipsis->size())));
  // The add button stands behind the last label of the visible row.
  const int addLeft = margin + lastRight + (lastRight > 0 ? ScaleToControlDpi(this, 1) : 0);
  fAddNewButton->setGeometry(QStyle::visualRect(
      layoutDirection(), panel, QRect(addLeft, (height() - addWidth) / 2, addWidth, addWidth)));

  // The hint invites a click until the pop-up has been opened once, where
  // the free space holds it centred without touching the add button.
  fExpandHintRect = QRect();
  if (!fPopupHasBeenShown) {
    const QString hint = Tr(cExpandHint);
    // In a row of 357, a hint 200 wide starts at 81. With no label the add button needs the space
    // up to 28, so the hint shows; a label 100 wide pushes that to 129 and the hint gives way.
    const int hintWidth = fontMetrics().horizontalAdvance(hint);
    const int hintLeft = margin + (contentWidth - hintWidth + 1) / 2;
    if (hintLeft >= addLeft + addWidth + ScaleToControlDpi(this, 10))
      fExpandHintRect =
          QStyle::visualRect(layoutDirection(), panel, QRect(hintLeft, border, hintWidth, inner));
  }
  update();
}

QString TVellDriveListPanel::ExpandHint() const {
  return fExpandHintRect.isNull() ? QString() : Tr(cExpandHint);
}

void TVellDriveListPanel::PopupShowing() {
  // A pending edit is committed before the list takes the focus.
  CommitEdit();
  fPopupHasBeenShown = true;
  Relayout();
}

void TVellDriveListPanel::paintEvent(QPaintEvent* pEvent) {
  TVellPopupPanel<TVellDriveListPopup>::paintEvent(pEvent);
  if (!fExpandHintRect.isNull() && !fPathEditShowing) {
    QPainter painter(this);
    painter.setPen(ToQColor(clGrayText));
    painter.drawText(fExpandHintRect, Qt::AlignCenter, Tr(cExpandHint));
  }
}

void TVellDriveListPanel::mouseMoveEvent(QMouseEvent* pEvent) {
  UpdateRemoveButton(pEvent->position().toPoint());
  TVellPopupPanel<TVellDriveListPopup>::mouseMoveEvent(pEvent);
}

void TVellDriveListPanel::leaveEvent(QEvent* pEvent) {
  // The button lies over the strip, so moving onto it leaves the strip itself; it has to stay for
  // the click.
  if (!fRemovePathLabelButton->underMouse())
    UpdateRemoveButton(QPoint(-1, -1));
  TVellPopupPanel<TVellDriveListPopup>::leaveEvent(pEvent);
}

void TVellDriveListPanel::mousePressEvent(QMouseEvent* pEvent) {
  DropDown();
  pEvent->accept();
}

void TVellDriveListPanel::DeselectAll() {
  for (TPathLabelEx* label : fFlow)
    label->SetSelected(false);
  update();
}

// Ctrl toggles this label alone. A click on a label already selected and focused opens the editor.
// Any other click makes it the one selected label, and Shift then adds the range.
void TVellDriveListPanel::LabelClicked(TPathLabelEx& pLabel, Qt::KeyboardModifiers pModifiers) {
  if (pModifiers & Qt::ControlModifier) {
    pLabel.SetSelected(!pLabel.Selected());
  } else if (pLabel.Selected() && pLabel.hasFocus()) {
    StartEdit(pLabel);
    return;
  } else {
    DeselectAll();
    pLabel.SetSelected(true);
    // Shift+click reaches back to the label focused last.
    if (pModifiers & Qt::ShiftModifier)
      SelectRange(pLabel);
  }
  // The focus comes last, because LabelFocused sets fLastFocused, and both the edit test and
  // SelectRange need the state from before the click.
  pLabel.setFocus(Qt::MouseFocusReason);
}

void TVellDriveListPanel::SelectRange(TPathLabelEx& pLabel) {
  // Works in either direction: with the last focus at index 1 and this label at index 4, or the
  // reverse, 1 to 4 are selected. Without a last focused label the range starts at the first one.
  auto a = std::find(fFlow.begin(), fFlow.end(), &pLabel) - fFlow.begin();
  auto last = std::find(fFlow.begin(), fFlow.end(), fLastFocused);
  auto b = last == fFlow.end() ? 0 : last - fFlow.begin();
  for (auto i = std::min(a, b); i <= std::max(a, b) && i < static_cast<long>(fFlow.size()); ++i)
    fFlow[static_cast<size_t>(i)]->SetSelected(true);
  update();
}

// Entering by Tab, or with neither Ctrl nor Shift held, selects just this label. Shift, which
// Shift+Tab holds too, extends the selection from the label focused before; Ctrl without Tab or
// Shift leaves the selection as it is.
void TVellDriveListPanel::LabelFocused(TPathLabelEx& pLabel, Qt::FocusReason pReason) {
  const Qt::KeyboardModifiers mods = QApplication::keyboardModifiers();
  const bool tab = pReason == Qt::TabFocusReason || pReason == Qt::BacktabFocusReason;
  if (pReason == Qt::MouseFocusReason) {
    // The click handler decided the selection.
  } else if ((tab && !(mods & Qt::ShiftModifier)) ||
             !(mods & (Qt::ControlModifier | Qt::ShiftModifier))) {
    DeselectAll();
    pLabel.SetSelected(true);
  } else if (mods & Qt::ShiftModifier) {
    SelectRange(pLabel);
  }
  fLastFocused = &pLabel;
}

bool TVellDriveListPanel::LabelKeyPress(TPathLabelEx& pLabel, QKeyEvent* pEvent) {
  // Without this, Alt+Down on the keypad would carry the keypad flag and fail the exact comparison
  // with AltModifier.
  const Qt::KeyboardModifiers mods = pEvent->modifiers() & ~Qt::KeypadModifier;
  switch (pEvent->key()) {
  case Qt::Key_Delete: {
    // Collected first, because each removal changes fFlow. It is the selected labels that go,
    // which need not include the focused one.
    std::vector<std::string> paths;
    for (TPathLabelEx* label : fFlow) {
      if (label->Selected())
        paths.push_back(label->Path());
    }
    for (const std::string& path : paths)
      DeletePathFromPanel(path);
    return true;
  }
  case Qt::Key_A:
    if (mods & Qt::ControlModifier) {
      for (TPathLabelEx* label : fFlow)
        label->SetSelected(true);
      update();
      return true;
    }
    return false;
  case Qt::Key_F2:
    StartEdit(pLabel);
    return true;
  case Qt::Key_Down:
    if (mods == Qt::AltModifier) {
      DropDown();
      return true;
    }
    return false;
  case Qt::Key_Space:
    if (mods & Qt::ControlModifier) {
      pLabel.SetSelected(!pLabel.Selected());
    } else {
      // Every selected label takes the state this one toggles to.
      const bool target = !pLabel.Checked();
      // The focused label takes part even when it is not selected. The labels are collected before
      // any is changed, since a check change goes through the list and its handlers, which can
      // alter fFlow.
      std::vector<TPathLabelEx*> selected;
      for (TPathLabelEx* label : fFlow) {
        if (label->Selected() || label == &pLabel)
          selected.push_back(label);
      }
      for (TPathLabelEx* label : selected)
        label->SetChecked(target);
    }
    update();
    return true;
  default:
    return false;
  }
}

// Turns a label into a text field at its place. The label is removed at once, which also clears
// its location in the list, and CommitEdit adds what the field then holds. One edit runs at a
// time.
void TVellDriveListPanel::StartEdit(TPathLabelEx& pLabel) {
  if (fPathEditShowing)
    return;
  if (OnBeforeEdit)
    OnBeforeEdit(pLabel.Path());
  DeselectAll();
  fPathEditShowing = true;
  // Path and position are taken while the label is still in the flow; DeletePathFromPanel at the
  // end removes it, and the layout pass there already places the editor.
  fPathBeforeEdit = pLabel.Path();
  fEditPosition = static_cast<int>(std::find(fFlow.begin(), fFlow.end(), &pLabel) - fFlow.begin());
  fPathEdit->setText(QString::fromStdString(fPathBeforeEdit));
  // Room to type a path, also over a short label such as "/".
  fPathEdit->resize(
      std::max(pLabel.width() + ScaleToControlDpi(this, 40), ScaleToControlDpi(this, 200)),
      pLabel.height());
  fPathEdit->show();
  fPathEdit->setFocus(Qt::OtherFocusReason);
  fPathEdit->selectAll();
  DeletePathFromPanel(fPathBeforeEdit);
}

// Ends an open edit from Enter, Escape, a loss of focus or the opening pop-up; without one it
// returns at once, so the callers need not ask.
void TVellDriveListPanel::CommitEdit() {
  if (!fPathEditShowing)
    return;
  // Closed before hiding: the editor's loss of focus comes back here.
  fPathEditShowing = false;
  const std::string text = fPathEdit->text().trimmed().toStdString();
  const std::string before = fPathBeforeEdit;
  fPathBeforeEdit.clear();
  fPathEdit->hide();
  if (!text.empty()) {
    DriveList().ExcludeListRemove(text);
    // When the list gives no entry for the new path, the old location is cleared as well, unless
    // the text is unchanged.
    const TVellFileListItem* item = DriveList().Add(text, true);
    if (!item && text != before)
      DriveList().SetChecked(before, false);
    RefreshPathLabels();
  }
  Relayout();
  // Every edit that OnBeforeEdit opened is closed here, also one that ended
  // empty (its location stays removed), so the owner never stays muted.
  if (OnAfterEdit)
    OnAfterEdit(text, before);
}

// True means the press is used up; false lets it go on to the check box. pPosition counts from the
// label's corner, so a press on the icon is mapped before it comes here.
bool TVellDriveListPanel::LabelPressed(TPathLabelEx& pLabel, const QPoint& pPosition,
                                       Qt::KeyboardModifiers pModifiers) {
  // A press on the box itself toggles it; elsewhere (the icon, the path)
  // it selects.
  if (pLabel.CheckBox()->geometry().contains(pPosition))
    return false;
  LabelClicked(pLabel, pModifiers);
  return true;
}

// Watches the labels with their parts, the free space, the dots, the editor and the remove button.
// It first moves the remove button to fit the mouse without using up the event, then deals with
// the control concerned.
bool TVellDriveListPanel::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (pEvent->type() == QEvent::MouseMove || pEvent->type() == QEvent::Enter) {
    if (auto* widget = qobject_cast<QWidget*>(pWatched))
      UpdateRemoveButton(widget->mapTo(this, widget->mapFromGlobal(QCursor::pos())));
  } else if (pEvent->type() == QEvent::Leave && pWatched != fRemovePathLabelButton) {
    UpdateRemoveButton(mapFromGlobal(QCursor::pos()));
  }
  if (pWatched == fPathEdit) {
    if (pEvent->type() == QEvent::FocusOut) {
      CommitEdit();
    } else if (pEvent->type() == QEvent::KeyPress) {
      int key = static_cast<QKeyEvent*>(pEvent)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
        // No cancelling key: Escape commits the typed text like Enter.
        CommitEdit();
        return true;
      }
    }
    return TVellPopupPanel<TVellDriveListPopup>::eventFilter(pWatched, pEvent);
  }
  if ((pWatched == fContentPanel || pWatched == fEllipsis) &&
      pEvent->type() == QEvent::MouseButtonPress) {
    // Used up, so that the press is not answered a second time by the strip's own mousePressEvent.
    DropDown();
    return true;
  }
  // A press on the icon comes to the icon's control: judged like one on the
  // label (it selects).
  if (pEvent->type() == QEvent::MouseButtonPress && pWatched->isWidgetType())
    if (auto* label = qobject_cast<TPathLabelEx*>(static_cast<QWidget*>(pWatched)->parentWidget());
        label && static_cast<QWidget*>(pWatched) == label->Image()) {
      auto* mouse = static_cast<QMouseEvent*>(pEvent);
      if (LabelPressed(*label, label->Image()->mapTo(label, mouse->position().toPoint()),
                       mouse->modifiers()))
        return true;
    }
  if (auto* label = qobject_cast<TPathLabelEx*>(pWatched)) {
    switch (pEvent->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(pEvent);
      if (LabelPressed(*label, mouse->position().toPoint(), mouse->modifiers()))
        return true;
      break;
    }
    case QEvent::FocusIn:
      LabelFocused(*label, static_cast<QFocusEvent*>(pEvent)->reason());
      break;
    case QEvent::KeyPress:
      if (LabelKeyPress(*label, static_cast<QKeyEvent*>(pEvent)))
        return true;
      break;
    default:
      break;
    }
  }
  return TVellPopupPanel<TVellDriveListPopup>::eventFilter(pWatched, pEvent);
}

// ---------------------------------------------------------------------------
// TVellPinDriveListPanel

TVellPinDriveListPanel::TVellPinDriveListPanel(QWidget* pParent) : TVellDriveListPanel(pParent) {
  TVellDriveListPopup* popup = Popup();
  auto* pin = new QAction(Tr("Pin to list"), popup);
  pin->setObjectName(QStringLiteral("PinPath"));
  pin->setToolTip(Tr("Pin this path permanently to the list"));
  connect(pin, &QAction::triggered, this, [this] { PinSelected(true); });
  auto* unpin = new QAction(Tr("Unpin from list"), popup);
  unpin->setObjectName(QStringLiteral("UnpinPath"));
  unpin->setToolTip(Tr("Unpin this path from the list"));
  connect(unpin, &QAction::triggered, this, [this] { PinSelected(false); });
  QMenu* menu = popup->ContextMenu();
  QList<QAction*> actions = menu->actions();
  QAction* before = actions.size() > 1 ? actions[1] : nullptr;
  menu->insertAction(before, pin);
  menu->insertAction(before, unpin);
  TVellDriveList& list = popup->DriveList();
  list.IsPinned = [this](const std::string& pPath) { return IsPinned(pPath); };
  list.OnPinColumnClick = [this](const std::string& pPath) {
    // A click turns the pin over; a path the list does not know is ignored.
    if (TVellDriveListItem* item = DriveList().Find(pPath))
      PinRow(*item, !IsPinned(pPath));
  };
}

bool TVellPinDriveListPanel::PinColumnVisible() const {
  return DriveList().PinColumnVisible();
}

void TVellPinDriveListPanel::SetPinColumnVisible(bool pValue) {
  DriveList().SetPinColumnVisible(pValue);
}

bool TVellPinDriveListPanel::IsPinned(std::string_view pPath) const {
  return std::any_of(fPinnedPaths.begin(), fPinnedPaths.end(),
                     [&](const std::string& pPinned) { return SamePath(pPinned, pPath); });
}

void TVellPinDriveListPanel::PinRow(TVellFileListItem& pItem, bool pDoPin) {
  const std::string path = pItem.Path();
  if (OnPinPath)
    OnPinPath(path, pDoPin);
  if (pDoPin) {
    // Pinning twice keeps one entry, and the pins are sorted again after each new one.
    if (!IsPinned(path)) {
      fPinnedPaths.push_back(path);
      std::sort(fPinnedPaths.begin(), fPinnedPaths.end(),
                [](const std::string& pLeft, const std::string& pRight) {
                  return CompareTextLogical(pLeft, pRight) < 0;
                });
    }
    // A pinned path gets a label even while unchecked; one it already has is kept.
    AddPathLabel(path, pItem.Checked());
  } else {
    std::erase_if(fPinnedPaths,
                  [&](const std::string& pPinned) { return SamePath(pPinned, path); });
    // A checked location keeps its label without the pin; just a cleared one leaves the strip. The
    // base version is called because the pin is already gone.
    if (pItem.CheckState() == TVellSelectionState::ssUnChecked)
      TVellDriveListPanel::DeletePathFromPanel(path);
  }
  Popup()->RefreshView();
}

// Without an entry in the list nothing can be pinned. pCreateIfNotExist adds the path unchecked
// first, and if the list gives no entry for it, nothing happens.
void TVellPinDriveListPanel::PinItem(const std::string& pPath, bool pDoPin,
                                     bool pCreateIfNotExist) {
  TVellFileListItem* item = DriveList().Find(pPath);
  if (!item && pCreateIfNotExist)
    item = DriveList().Add(pPath, false);
  if (item)
    PinRow(*item, pDoPin);
}

void TVellPinDriveListPanel::PinItems(std::vector<std::string> pPaths, bool pDoPin,
                                      bool pCreateIfNotExist) {
  // pPaths is a copy: pinning changes PinnedPaths, which may be the caller's
  // list.
  for (const std::string& path : pPaths)
    PinItem(path, pDoPin, pCreateIfNotExist);
}

void TVellPinDriveListPanel::PinSelected(bool pDoPin) {
  for (const std::string& path : Popup()->SelectedPaths()) {
    if (TVellDriveListItem* item = DriveList().Find(path))
      PinRow(*item, pDoPin);
  }
}

void TVellPinDriveListPanel::RenameLocation(const std::string& pOldPath,
                                            const std::string& pNewPath) {
  // The pin is taken off before the base class deletes the old path: otherwise DeletePathFromPanel
  // would find it pinned and send it through PinItem. The new path is pinned after the base class
  // has added it.
  const bool pinned = IsPinned(pOldPath);
  if (pinned) {
    // The owner lets the old path's pin go while its location still exists;
    // the label stays, so the base class moves it.
    bool doPin = false;
    if (OnPinPath)
      OnPinPath(pOldPath, doPin);
    std::erase_if(fPinnedPaths,
                  [&](const std::string& pPinned) { return SamePath(pPinned, pOldPath); });
  }
  TVellDriveListPanel::RenameLocation(pOldPath, pNewPath);
  // No entry is made here: if the list refused the new path, the pin lapses with the old one.
  if (pinned)
    PinItem(pNewPath, true, false);
}

void TVellPinDriveListPanel::DeletePathFromPanel(const std::string& pPath) {
  // The label goes first. PinItem then ends up in PinRow, whose own call to the base version finds
  // no label left, so the two do not keep calling each other.
  TVellDriveListPanel::DeletePathFromPanel(pPath);
  // A label removed from the strip ends the pin of its path.
  if (!fDestroying && IsPinned(pPath))
    PinItem(pPath, false, false);
}

} // namespace norvane
