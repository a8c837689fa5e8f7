/*
 * Edits a working set of file type groups, with a tree of groups above and the masks of the
 * selected group below. Assign fills the set from the caller's groups; after that each accepted
 * edit changes the set and reports through OnChange. A tree row holds no pointer to its group but
 * finds it by caption, so row text and caption must change together and captions must stay
 * distinct. While fIsUpdating is set, the widgets are being filled by code, and their handlers
 * must not take that for the user's edits.
 */
#include "searchui/FileGroupEdit.h"

#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "presenters/views/ListViewEx.h"
#include "searchui/BalloonHelpButton.h"
#include "searchui/PatternGridRules.h"
#include "searchui/PatternManager.h"
#include "settings/FileTypeGroups.h"
#include "shell/SystemImageList.h"
#include "shellui/ImageFromImageList.h"
#include "ui/Dialogs.h"
#include "ui/DialogsInput.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace norvane {
namespace {

QString Q(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

/// The translated template with its "{n}" filled.
std::string Format(std::string_view pTemplate, std::initializer_list<std::string_view> pValues) {
  // Translated before filling, because a translation is looked up by the text that still has its
  // placeholders.
  return FormatPlaceholdersArray(Translate(pTemplate), pValues);
}

/// The message dialogs refuse texts that look like format templates; a
/// group name may hold a "%" ("100% cotton"): a zero-width space after each
/// one keeps the text shown as typed.
std::string Shown(std::string pText) {
  // Just the text on screen is altered; the group keeps its caption as typed.
  if (!IsFormatTemplate(pText))
    return pText;
  std::string safe;
  for (char c : pText) {
    safe += c;
    if (c == '%')
      safe += "\xE2\x80\x8B"; // U+200B ZERO WIDTH SPACE
  }
  return safe;
}

constexpr std::string_view cGroupExists =
    TranslateNoop("A file group named \"{0}\" already exists.");
constexpr std::string_view cReallyDelete =
    TranslateNoop("Do you really want to delete the file group \"{0}\"?");
constexpr std::string_view cAssociated =
    TranslateNoop("The extension {0} is already associated to another file group (\"{1}\").\r\n\r\n"
                  "Do you still want to add it to file group \"{2}\"?");
constexpr std::string_view cDescriptionPrompt =
    TranslateNoop("Please enter a description for the new file group.");

/// The extension a mask stands for ("*.wav" -> ".wav"); empty without one.
std::string ExtensionOfMask(std::string_view pMask) {
  // The last dot counts: *.tar.gz gives .gz, while *. and readme give an empty string.
  const size_t dot = pMask.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= pMask.size())
    return {};
  return std::string(pMask.substr(dot));
}

// An empty extension or a missing image gives a null icon, so setting the result on a row also
// clears an icon it had before.
QIcon IconOfExtension(const std::string& pExtension) {
  if (pExtension.empty())
    return {};
  const int index =
      TVellSystemImageList::GetIndexFromExtension(pExtension, TVellImageListSize::si_Small, false);
  const QImage image =
      TVellSystemImages(TVellSystemImageList::GetInstance(TVellImageListSize::si_Small))
          .Image(index);
  return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

} // namespace

/// The in-place editor of a tree row: it tells the frame when editing
/// starts and ends, and lets the frame decide whether the new name is taken.
class TFileGroupsEditFrame::TCaptionDelegate final : public QStyledItemDelegate {
public:
  // The frame becomes the QObject parent because a view does not take ownership of the delegate
  // set on it.
  explicit TCaptionDelegate(TFileGroupsEditFrame& pFrame)
      : QStyledItemDelegate(&pFrame), fFrame(pFrame) {}

  QWidget* createEditor(QWidget* pParent, const QStyleOptionViewItem& pOption,
                        const QModelIndex& pIndex) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(pParent, pOption, pIndex);
    if (fFrame.OnStartEditNode)
      fFrame.OnStartEditNode();
    return editor;
  }
  // Runs whether the edit was committed or cancelled, so an owner can pair OnEndEditNode with
  // OnStartEditNode.
  void destroyEditor(QWidget* pEditor, const QModelIndex& pIndex) const override {
    QStyledItemDelegate::destroyEditor(pEditor, pIndex);
    if (fFrame.OnEndEditNode)
      fFrame.OnEndEditNode();
  }
  // The base method is deliberately not called: it would write the text straight into the row, and
  // after a refused name GroupOf would no longer find the row's group.
  void setModelData(QWidget* pEditor, QAbstractItemModel*, const QModelIndex&) const override {
    // The frame renames the group and the row, or keeps both.
    if (auto* edit = qobject_cast<QLineEdit*>(pEditor))
      fFrame.RenameSelectedGroup(edit->text().toStdString());
  }

private:
  TFileGroupsEditFrame& fFrame;
};

// Sets up the widgets first and the handlers after them. fGroups is empty until Assign is called,
// so the closing UpdateActions leaves the add and remove buttons and the actions on a row
// disabled.
TFileGroupsEditFrame::TFileGroupsEditFrame(QWidget* pParent)
    : QWidget(pParent), fGroups(std::make_unique<TFileTypeGroups>()) {
  setObjectName(QStringLiteral("FileGroupsEditFrame"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* definitions = new QGroupBox(Tr("File group definitions"), this);
  definitions->setObjectName(QStringLiteral("GroupDefinitionGroupBox"));
  auto* top = new QHBoxLayout(definitions);
  top->setSpacing(0);
  // The field and the buttons stand in a column laid out as the extension
  // editor's right pane below, and as wide, so that the two columns line up.
  fButtonColumn = new QWidget(definitions);
  auto* buttons = new QVBoxLayout(fButtonColumn);
  buttons->setContentsMargins(ScaleToControlDpi(this, 5), 0, ScaleToControlDpi(this, 5), 0);
  buttons->setSpacing(ScaleToControlDpi(this, 5));
  fCaptionEdit = new QLineEdit(fButtonColumn);
  fCaptionEdit->setObjectName(QStringLiteral("LeditCaption"));
  fCaptionEdit->setPlaceholderText(Tr("New group name"));
  fAddButton = new QPushButton(Tr("Add &Group"), fButtonColumn);
  fAddButton->setObjectName(QStringLiteral("ButtonAdd"));
  fAddButton->setToolTip(
      Tr("Add a new file group to the list. The name can be specified in the input field."));
  fAddButton->setIcon(QIcon::fromTheme(QStringLiteral("list-add")));
  fAddButton->setAutoDefault(false);
  fAddButton->setEnabled(false);
  fRemoveButton = new QPushButton(Tr("&Remove"), fButtonColumn);
  fRemoveButton->setObjectName(QStringLiteral("ButtonRemove"));
  fRemoveButton->setToolTip(Tr("Remove the selected file group from the list."));
  fRemoveButton->setIcon(QIcon::fromTheme(QStringLiteral("list-remove")));
  fRemoveButton->setAutoDefault(false);
  buttons->addWidget(fCaptionEdit);
  buttons->addSpacing(ScaleToControlDpi(this, 5));
  buttons->addWidget(fAddButton);
  buttons->addWidget(fRemoveButton);
  buttons->addStretch(1);
  fTree = new QTreeWidget(definitions);
  fTree->setObjectName(QStringLiteral("TreeFileTypeGroups"));
  fTree->setHeaderHidden(true);
  fTree->setRootIsDecorated(false);
  fTree->setIndentation(ScaleToControlDpi(this, 19));
  fTree->setMouseTracking(true); // hot tracking
  fTree->setSelectionMode(QAbstractItemView::SingleSelection);
  fTree->setEditTriggers(QAbstractItemView::EditKeyPressed);
  fTree->setItemDelegate(new TCaptionDelegate(*this));
  // Rows stand in caption order, which need not be the order in fGroups. An index into one must
  // not be used for the other.
  fTree->setSortingEnabled(true);
  fTree->sortByColumn(0, Qt::AscendingOrder);
  fTree->setContextMenuPolicy(Qt::CustomContextMenu);
  // Extensions dragged from the list below land on a group.
  fTree->setAcceptDrops(true);
  fTree->viewport()->setAcceptDrops(true);
  fTree->setDragDropMode(QAbstractItemView::DropOnly);
  // A scroll area gets its drag and drop events at the viewport, so the filter sits there and not
  // on the tree itself.
  fTree->viewport()->installEventFilter(this);
  top->addWidget(fTree, 1);
  top->addWidget(fButtonColumn);
  layout->addWidget(definitions, 1);
  auto* extensions = new QGroupBox(Tr("Associated file extensions"), this);
  extensions->setObjectName(QStringLiteral("FileDefinitionGroupBox"));
  auto* bottom = new QVBoxLayout(extensions);
  fExtensions = new TVellPatternManager(extensions);
  fExtensions->setObjectName(QStringLiteral("ExtensionsPatternManager"));
  fExtensions->SetSorted(true);
  fExtensions->ShowCheckBoxes = false;
  fExtensions->AddButton()->setToolTip(Tr("Adds a new pattern to the selected file group."));
  fExtensions->RemoveButton()->setToolTip(Tr("Removes the selected pattern(s) from the list."));
  fExtensions->AddButton()->setAutoDefault(false);
  fExtensions->RemoveButton()->setAutoDefault(false);
  TListViewEx* list = fExtensions->ListBox();
  list->setDragEnabled(true);
  list->setDragDropMode(QAbstractItemView::DragOnly);
  list->setIconSize(QSize(ScaleToControlDpi(this, 16), ScaleToControlDpi(this, 16)));
  // Enter in a field adds what it holds instead of closing the dialog.
  fCaptionEdit->installEventFilter(this);
  fExtensions->Edit()->installEventFilter(this);
  bottom->addWidget(fExtensions);
  // The pane widens for a longer add caption; the column above follows.
  fExtensions->RightPane()->installEventFilter(this);
  fButtonColumn->setFixedWidth(fExtensions->RightPane()->maximumWidth());
  layout->addWidget(extensions, 1);

  fSemicolonHint = new TVellBalloonHint(this, fCaptionEdit);
  fSemicolonHint->SetDescription(Tr(cSemicolonHint));
  fSemicolonHint->SetHideAfter(2000);
  fSemicolonHint->SetPosition(THintPosition::Below);

  fEditCaptionAction = new QAction(Tr("Edit &Caption"), this);
  fEditCaptionAction->setShortcut(QKeySequence(Qt::Key_F2));
  fEditCaptionAction->setShortcutContext(Qt::WidgetShortcut);
  fEditDescriptionAction = new QAction(Tr("&Edit Description"), this);
  fRemoveAction = new QAction(Tr("&Remove"), this);
  fRemoveAction->setToolTip(Tr("Remove the selected file group from the list."));
  fResetAction = new QAction(Tr("Reset to &default"), this);
  fTreeMenu = new QMenu(this);
  fTreeMenu->setObjectName(QStringLiteral("PopupTreeView"));
  fTreeMenu->addAction(fEditCaptionAction);
  fTreeMenu->addAction(fEditDescriptionAction);
  fTreeMenu->addAction(fRemoveAction);
  fTreeMenu->addAction(fResetAction);
  connect(fEditCaptionAction, &QAction::triggered, this, [this] { EditSelectedCaption(); });
  connect(fEditDescriptionAction, &QAction::triggered, this, [this] { EditSelectedDescription(); });
  connect(fRemoveAction, &QAction::triggered, this, [this] { RemoveSelectedGroup(); });
  connect(fResetAction, &QAction::triggered, this, [this] {
    // With OnResetToDefault set, the frame neither asks nor resets; the whole step is then up to
    // the owner.
    if (OnResetToDefault)
      OnResetToDefault();
    else
      ResetToDefault();
  });
  connect(fTree, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pAt) { ShowTreeMenu(pAt); });

  // Takes semicolons out of typed or pasted text. The caret must be read before setText, which
  // moves it to the end. With ab;c and the caret at 3, one semicolon lies to the left, so the
  // caret goes to 2, still between b and c. The setText call enters this handler again, finds no
  // semicolon and just updates the actions.
  connect(fCaptionEdit, &QLineEdit::textChanged, this, [this](const QString& pText) {
    if (pText.contains(';')) {
      const int caret = fCaptionEdit->cursorPosition();
      const int removed = static_cast<int>(pText.left(caret).count(';'));
      fCaptionEdit->setText(QString(pText).remove(';'));
      fCaptionEdit->setCursorPosition(caret - removed);
      fSemicolonHint->ShowHint(fCaptionEdit);
    }
    UpdateActions();
  });
  connect(fAddButton, &QPushButton::clicked, this,
          [this] { AddGroup(fCaptionEdit->text().toStdString()); });
  connect(fRemoveButton, &QPushButton::clicked, this, [this] { RemoveSelectedGroup(); });
  // Rebuilding the tree changes the current row by itself. The flag holds back loading then, and
  // Refresh loads the masks once at its end.
  connect(fTree, &QTreeWidget::currentItemChanged, this, [this] {
    if (!fIsUpdating)
      LoadPatterns();
    UpdateActions();
  });
  // Decides on a mask before it enters the list: first the form, then whether another group
  // already has it. pInsert and pReject carry the outcome back to the pattern manager.
  fExtensions->OnBeforeInsertNewPattern = [this](std::string& pInsert, bool& pReject) {
    const TExtensionResult checked = NormaliseExtension(pInsert);
    pReject = checked.Check != TExtensionCheck::ecAccepted;
    // Other kinds of refusal stay silent.
    if (checked.Check == TExtensionCheck::ecInvalidCharacters)
      Message(Translate(cInvalidExtensionMessage));
    if (pReject)
      return;
    pInsert = checked.Normalised;
    // Masks loaded by code are still checked and normalised, but they belong to the group already,
    // so no question is asked about them.
    if (fIsUpdating)
      return;
    const std::shared_ptr<IFileTypeGroup> selected = SelectedGroup();
    // Looks through all groups but the selected one. A yes adds the mask here and leaves it in the
    // other group as well, so a mask may belong to several groups.
    for (const std::shared_ptr<IFileTypeGroup>& group : fGroups->ToArray()) {
      if (group == selected || !group->GetPatterns().ContainsMask(pInsert))
        continue;
      const std::string question =
          Format(cAssociated,
                 {pInsert, group->GetCaption(), selected ? selected->GetCaption() : std::string()});
      // The hook receives the plain question; the dialog needs the text passed through Shown, as
      // captions are part of it.
      if (OnAskAssociation) {
        pReject = !OnAskAssociation(question);
      } else {
        TTaskDialogProperties properties = TTaskDialogProperties::DoNotShowAgain(
            Translate("Extension already associated."), Shown(question));
        properties.CommonButtons = {TVellDialogButton::dbYes, TVellDialogButton::dbNo};
        properties.DefaultButton = mrYes;
        // Any answer but yes keeps the mask out.
        pReject = TDialog::ShowDoNotAskAgainDialog(properties, cAssociationQuestionId) != mrYes;
      }
      break; // only the first such group is asked about
    }
  };
  // Icons alone are brought up to date here; storing the masks in the group is the work of
  // OnChange below.
  fExtensions->OnAfterInsertNewPattern = [this](const std::string&) {
    if (fIsUpdating)
      return;
    // The group's icon may follow its first extension.
    if (std::shared_ptr<IFileTypeGroup> group = SelectedGroup())
      group->ResetSystemIconIndex();
    UpdateNodeIcon(fTree->currentItem());
    UpdatePatternIcons();
  };
  // Rewrites the group's masks from the list as a whole, so adding and removing need no separate
  // handling. The flag check matters: LoadPatterns clears the list before filling it, and a change
  // reported at that moment would empty the selected group.
  fExtensions->OnChange = [this] {
    if (fIsUpdating)
      return;
    if (std::shared_ptr<IFileTypeGroup> group = SelectedGroup()) {
      TPatterns& patterns = group->GetPatterns();
      patterns.Clear();
      for (const std::string& mask : fExtensions->GetStrings(false, true))
        patterns.Add(mask);
      if (OnChange)
        OnChange();
    }
  };
  UpdateActions();
}

TFileGroupsEditFrame::~TFileGroupsEditFrame() {
  // The delegate calls back into this frame while the tree closes an editor.
  fTree->setItemDelegate(nullptr);
}

// A hook gets the text unchanged. Shown is applied for the message dialog alone.
void TFileGroupsEditFrame::Message(const std::string& pText) {
  if (OnMessage)
    OnMessage(pText);
  else
    TDialog::Show(Shown(pText), TVellDialogType::dtInformation, {TVellDialogButton::dbOk},
                  TVellDialogResult::drOk);
}

// Any result but OK counts as a no.
bool TFileGroupsEditFrame::Confirm(const std::string& pTitle, const std::string& pText) {
  if (OnConfirm)
    return OnConfirm(pTitle, pText);
  return TDialog::Show(Shown(pTitle), Shown(pText), TVellDialogType::dtWarning,
                       {TVellDialogButton::dbOk, TVellDialogButton::dbCancel},
                       TVellDialogResult::drOk) == TVellDialogResult::drOk;
}

// Serves four watched objects: the extension pane for its width, the two input fields for Enter,
// and the tree's viewport for drops. Returning true ends the event here; false lets the widget
// handle it as usual.
bool TFileGroupsEditFrame::eventFilter(QObject* pWatched, QEvent* pEvent) {
  const QEvent::Type type = pEvent->type();
  // The viewport's filter is installed before fExtensions is created, so an event may arrive while
  // there is no pattern manager yet.
  if (fExtensions && pWatched == fExtensions->RightPane()) {
    if (type == QEvent::Resize)
      fButtonColumn->setFixedWidth(fExtensions->RightPane()->maximumWidth());
    return false;
  }
  if (type == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(pEvent);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // An empty field lets Enter through to the dialog, as the add button has nothing to add.
    if (enter && pWatched == fCaptionEdit && !fCaptionEdit->text().isEmpty()) {
      fAddButton->click();
      return true;
    }
    if (enter && pWatched == fExtensions->Edit() && !fExtensions->Edit()->text().isEmpty()) {
      fExtensions->AddButton()->click();
      return true;
    }
    return false;
  }
  if (pWatched != fTree->viewport())
    return false;
  // Only an extension of the list below may be dropped, on another group.
  if (type == QEvent::DragEnter || type == QEvent::DragMove) {
    // In Qt the drag enter and drag move events both derive from QDropEvent, so one cast serves
    // both.
    auto* drag = static_cast<QDropEvent*>(pEvent);
    const bool fromList = drag->source() == static_cast<QObject*>(fExtensions->ListBox());
    QTreeWidgetItem* target = fTree->itemAt(drag->position().toPoint());
    // Entering is accepted wherever the pointer is, since a refused enter would bring no move
    // events. Each move then judges the row below the pointer; the selected group's own row and
    // the empty area are refused.
    if (fromList && (type == QEvent::DragEnter || (target && target != fTree->currentItem())))
      drag->acceptProposedAction();
    else
      drag->ignore();
    return true;
  }
  if (type == QEvent::Drop) {
    auto* drop = static_cast<QDropEvent*>(pEvent);
    if (drop->source() == static_cast<QObject*>(fExtensions->ListBox()))
      MoveCurrentPatternTo(fTree->itemAt(drop->position().toPoint()));
    // The tree never takes the list's items as rows of its own.
    drop->setDropAction(Qt::IgnoreAction);
    // Accepted with IgnoreAction, the drop tells the dragging list that nothing was moved out, so
    // it does not delete rows itself. MoveCurrentPatternTo has already reloaded that list if the
    // move took place.
    drop->accept();
    return true;
  }
  return false;
}

// Makes new group objects, so a caption or description changed here does not reach the caller's
// groups. pGroups must not be this frame's own fGroups, which is cleared before pGroups is read.
// OnChange is not called; a caller that needs it does so itself, as ResetToDefault does.
void TFileGroupsEditFrame::Assign(const IFileTypeGroups& pGroups) {
  fGroups->Clear();
  for (const std::shared_ptr<IFileTypeGroup>& group : pGroups.ToArray()) {
    auto copy = std::make_shared<TFileTypeGroup>(group->GetCaption(), "", group->GetDescription(),
                                                 group->GetExtensionForIcon());
    copy->GetPatterns() = group->GetPatterns();
    fGroups->Add(copy);
  }
  Refresh(true);
}

// Compares captions exactly and returns the first match, or null for a null item. This identifies
// a group because AddGroup and RenameSelectedGroup refuse a caption that another group has.
std::shared_ptr<IFileTypeGroup> TFileGroupsEditFrame::GroupOf(const QTreeWidgetItem* pItem) const {
  if (!pItem)
    return nullptr;
  const std::string caption = pItem->text(0).toStdString();
  for (const std::shared_ptr<IFileTypeGroup>& group : fGroups->ToArray())
    if (group->GetCaption() == caption)
      return group;
  return nullptr;
}

std::shared_ptr<IFileTypeGroup> TFileGroupsEditFrame::SelectedGroup() const {
  return GroupOf(fTree->currentItem());
}

// The group must be in fGroups before this call, since UpdateNodeIcon looks it up there by the
// row's caption. The tree given as parent owns the new row.
QTreeWidgetItem* TFileGroupsEditFrame::AddNode(const std::shared_ptr<IFileTypeGroup>& pGroup) {
  auto* item = new QTreeWidgetItem(fTree, QStringList{Q(pGroup->GetCaption())});
  item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsDropEnabled);
  item->setToolTip(0, Q(pGroup->GetDescription()));
  UpdateNodeIcon(item);
  return item;
}

// The group's own icon extension comes first, then its first mask. With no icon extension and the
// masks *.wav and *.mp3, the icon is that of .wav. A group with neither gets a null icon.
QIcon FileGroupIcon(IFileTypeGroup* pGroup) {
  if (!pGroup)
    return {};
  std::string extension = ExtensionOfMask(pGroup->GetExtensionForIcon());
  if (extension.empty() && pGroup->GetPatterns().Count() > 0)
    extension = ExtensionOfMask(pGroup->GetPatterns().Masks().front());
  return IconOfExtension(extension);
}

// Accepts a null item: GroupOf then returns null and nothing is touched.
void TFileGroupsEditFrame::UpdateNodeIcon(QTreeWidgetItem* pItem) {
  std::shared_ptr<IFileTypeGroup> group = GroupOf(pItem);
  if (group)
    pItem->setIcon(0, FileGroupIcon(group.get()));
}

void TFileGroupsEditFrame::UpdatePatternIcons() {
  TListViewEx* list = fExtensions->ListBox();
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = list->topLevelItem(i);
    item->setIcon(0, IconOfExtension(ExtensionOfMask(item->text(0).toStdString())));
  }
}

// Adding depends on the field alone, the other actions on a current row. Handlers that change
// either of them must end up here.
void TFileGroupsEditFrame::UpdateActions() {
  const bool selected = fTree->currentItem() != nullptr;
  fAddButton->setEnabled(!fCaptionEdit->text().isEmpty());
  fRemoveButton->setEnabled(selected);
  fRemoveAction->setEnabled(selected);
  fEditDescriptionAction->setEnabled(selected);
  fEditCaptionAction->setEnabled(selected);
}

void TFileGroupsEditFrame::ShowTreeMenu(const QPoint& pAt) {
  UpdateActions();
  // The requested position is in viewport coordinates, so it is mapped from the viewport and not
  // from the tree's frame.
  fTreeMenu->popup(fTree->viewport()->mapToGlobal(pAt));
}

// Brings the widgets in line with fGroups. Without pRebuildTree the rows stay and the masks of the
// current group are loaded again.
void TFileGroupsEditFrame::Refresh(bool pRebuildTree) {
  fIsUpdating = true;
  if (pRebuildTree) {
    fTree->clear();
    // The catch-all group is not edited here; it stays in the list.
    for (const std::shared_ptr<IFileTypeGroup>& group : fGroups->ToArray())
      if (!group->ContainsAllFilesMask())
        AddNode(group);
    // fSelectedFileGroup is a row number in the sorted tree. One outside the range falls back to
    // the first row: 5 with three rows selects row 0. An empty tree gets no current row.
    const int count = fTree->topLevelItemCount();
    if (count > 0)
      fTree->setCurrentItem(fTree->topLevelItem(
          fSelectedFileGroup >= 0 && fSelectedFileGroup < count ? fSelectedFileGroup : 0));
  }
  // Cleared before LoadPatterns, which sets and clears the flag itself.
  fIsUpdating = false;
  LoadPatterns();
  UpdateActions();
}

void TFileGroupsEditFrame::LoadPatterns() {
  // The flag is a plain bool and not a counter, so after this method it is false even if the
  // caller had set it.
  fIsUpdating = true;
  fExtensions->Clear();
  if (std::shared_ptr<IFileTypeGroup> group = SelectedGroup())
    fExtensions->AddStrings(group->GetPatterns().Masks(), true);
  UpdatePatternIcons();
  fIsUpdating = false;
}

// Without an exact match the selection stays as it is.
void TFileGroupsEditFrame::SelectGroup(const std::string& pCaption) {
  const QList<QTreeWidgetItem*> found = fTree->findItems(Q(pCaption), Qt::MatchExactly);
  if (!found.isEmpty())
    fTree->setCurrentItem(found.front());
}

// Adds a group with no masks and selects it. An empty or taken caption changes nothing, and a
// taken one leaves the typed text in the field for correction.
void TFileGroupsEditFrame::AddGroup(const std::string& pCaption) {
  if (pCaption.empty())
    return;
  // Goes through fGroups and not the rows, so the name of a catch-all group, which has no row, is
  // taken too.
  for (const std::shared_ptr<IFileTypeGroup>& group : fGroups->ToArray())
    if (SameText(group->GetCaption(), pCaption)) {
      Message(Format(cGroupExists, {pCaption}));
      return;
    }
  // The caption serves as the first description until the user edits it.
  auto group = std::make_shared<TFileTypeGroup>(pCaption, "", pCaption, "");
  fGroups->Add(group);
  if (OnChange)
    OnChange();
  QTreeWidgetItem* item = AddNode(group);
  // Clearing the field runs its textChanged handler, which disables the add button again.
  fCaptionEdit->clear();
  // Making the row current loads its still empty mask list, so the next extension typed goes to
  // the new group.
  fTree->setCurrentItem(item);
}

void TFileGroupsEditFrame::RemoveSelectedGroup() {
  std::shared_ptr<IFileTypeGroup> group = SelectedGroup();
  if (!group)
    return;
  // With ConfirmDelete off the group goes without a question.
  if (ConfirmDelete && !Confirm(Format(cReallyDelete, {group->GetCaption()}), {}))
    return;
  fGroups->Remove(group);
  if (OnChange)
    OnChange();
  // Deleting the row makes Qt choose another current one, and the currentItemChanged handler loads
  // that group's masks.
  delete fTree->currentItem();
  // With the last row gone there is no group left to load, so the masks shown are cleared here.
  if (fTree->topLevelItemCount() == 0)
    fExtensions->Clear();
  fTree->setFocus();
  UpdateActions();
}

// Returns false with group and row untouched when the name is refused. The delegate calls this
// when an in-place edit is committed.
bool TFileGroupsEditFrame::RenameSelectedGroup(const std::string& pNewText) {
  QTreeWidgetItem* item = fTree->currentItem();
  std::shared_ptr<IFileTypeGroup> group = GroupOf(item);
  if (!group)
    return false;
  // A name is one text of the group lists: no semicolon, no blank name.
  std::string name = pNewText;
  // Removes semicolons instead of refusing the name: a;b becomes ab.
  std::erase(name, ';');
  // Trim serves this test alone; blanks around a name that has other characters are kept.
  if (Trim(name).empty())
    return false;
  // The renamed group counts too: an unchanged name is refused as well.
  for (const std::shared_ptr<IFileTypeGroup>& other : fGroups->ToArray())
    if (SameText(other->GetCaption(), name)) {
      Message(Format(cGroupExists, {name}));
      return false;
    }
  // Caption and row text change together, before OnChange, because GroupOf matches one against the
  // other. The sorted tree may move the row, but the item pointer stays valid.
  group->SetCaption(name);
  item->setText(0, Q(name));
  if (OnChange)
    OnChange();
  return true;
}

// Just opens the editor; the new name arrives later through the delegate's setModelData.
void TFileGroupsEditFrame::EditSelectedCaption() {
  if (QTreeWidgetItem* item = fTree->currentItem()) {
    fTree->setFocus();
    fTree->editItem(item, 0);
  }
}

void TFileGroupsEditFrame::EditSelectedDescription() {
  QTreeWidgetItem* item = fTree->currentItem();
  std::shared_ptr<IFileTypeGroup> group = GroupOf(item);
  if (!group)
    return;
  // A copy goes into the query as the starting text and comes back changed, so the group is not
  // touched until the query is confirmed. An empty description is accepted.
  std::string description = group->GetDescription();
  const bool entered = OnQueryText
                           ? OnQueryText(Translate(cDescriptionPrompt), description)
                           : TInputQuery::QueryString(TProcessState::ApplicationTitle(),
                                                      Translate(cDescriptionPrompt), description);
  // A cancelled query leaves the text as it was.
  if (!entered)
    return;
  group->SetDescription(description);
  // The row holds its own copy of the description as a tooltip, which would otherwise show the old
  // text.
  item->setToolTip(0, Q(description));
  if (OnChange)
    OnChange();
}

// Replaces all groups after a confirmed question and returns false when it is declined. The
// default groups go through Assign, so later edits work on new group objects.
bool TFileGroupsEditFrame::ResetToDefault() {
  if (!Confirm(Translate("Reset file groups?"),
               Translate("All file groups will be reset to their defaults.")))
    return false;
  // The standard groups end with the catch-all group, which the program's
  // own list does not hold.
  TStandardFileTypes standard;
  TFileTypeGroups defaults;
  const std::vector<std::shared_ptr<IFileTypeGroup>> groups = standard.ToArray();
  // Leaves out the last group: of five, those at 0 to 3 are added. Writing i + 1 on the left
  // avoids subtracting from an unsigned size, which would wrap around for an empty list.
  for (size_t i = 0; i + 1 < groups.size(); ++i)
    defaults.Add(groups[i]);
  Assign(defaults);
  if (OnChange)
    OnChange();
  return true;
}

// Moves the current mask of the lower list to the group of the given row. Returns false and
// changes nothing without a mask, a source or a target, when both are the same group, or when the
// target has the mask already.
bool TFileGroupsEditFrame::MoveCurrentPatternTo(QTreeWidgetItem* pTarget) {
  QTreeWidgetItem* current = fExtensions->ListBox()->currentItem();
  std::shared_ptr<IFileTypeGroup> source = SelectedGroup();
  std::shared_ptr<IFileTypeGroup> target = GroupOf(pTarget);
  if (!current || !source || !target || source == target)
    return false;
  // Taken as text now, because the final LoadPatterns clears the list and current must not be used
  // after that.
  const std::string pattern = current->text(0).toStdString();
  if (!source->GetPatterns().ContainsMask(pattern) || target->GetPatterns().ContainsMask(pattern))
    return false;
  // At the first OnChange the mask is in both groups; the second one reports the finished move.
  target->GetPatterns().Add(pattern);
  if (OnChange)
    OnChange();
  // Added first, then taken away: nothing is lost when the second fails.
  if (target->GetPatterns().ContainsMask(pattern)) {
    TPatterns& masks = source->GetPatterns();
    // The remaining masks are gathered before Clear, as they could not be read afterwards. Moving
    // *.wav out of *.mp3, *.wav and *.ogg keeps *.mp3 and *.ogg in their order.
    std::vector<std::string> kept;
    for (const std::string& mask : masks.Masks())
      if (!SameText(mask, pattern))
        kept.push_back(mask);
    masks.Clear();
    for (const std::string& mask : kept)
      masks.Add(mask);
    if (OnChange)
      OnChange();
  }
  // Either icon may come from the group's first mask, which the move can change on both sides.
  UpdateNodeIcon(pTarget);
  UpdateNodeIcon(fTree->currentItem());
  // The mask was taken from the group and not from the list, so the list is loaded again to match.
  LoadPatterns();
  return true;
}

} // namespace norvane
