/*
 * Runs a pattern list editor: a one-column list with optional check boxes, an entry field, and
 * add, remove, import and export commands. New patterns pass through AddString, which formats
 * them, looks for duplicates and asks the insert handlers; AddStrings wraps it for whole lists.
 * The flag fBatch is shared by nearly all changing methods: while it is set, list signals do not
 * reach OnChange, so code that changes rows on its own behalf must set it and put it back.
 * UpdateButtons keeps the field and the buttons in step with the current row.
 */
#include "searchui/PatternManager.h"

#include "concurrency/GenericsSerializable.h"
#include "foundation/IOFiles.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "presenters/views/ListViewEx.h"
#include "searchui/PatternGridRules.h"
#include "searchui/detail/PatternIcons.h"
#include "settings/GlobalOptions.h"
#include "settings/OptionsReaderWriter.h"
#include "settings/PatternLists.h"
#include "settings/Rtti.h"
#include "ui/ButtonEx.h"
#include "ui/Controls.h"
#include "ui/Dialogs.h"
#include "ui/DialogsInput.h"
#include "ui/ImageList.h"
#include "ui/Resources.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QAbstractItemModel>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QHeaderView>
#include <QTimer>
#include <QTreeWidget>
#include <QMenu>
#include <QVBoxLayout>
#include <algorithm>

namespace norvane {

/// A string list as the settings write it: the lines as the section's
/// items, under the type of the older pattern files.
class TPatternStrings final : public IVELLSerializable {
public:
  // The patterns as plain lines; check marks are not part of them.
  std::vector<std::string> Lines;
  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) override {
    TSectionScope scope(pWriter);
    scope.Enter(pPrefix, TCreationOption::coIfNotExists);
    // The section is emptied before the type and the lines are written; done later, it would take
    // them away again.
    pWriter.EraseCurrentSection();
    // ImportFromFile finds the list by this type name, so the two must stay the same.
    pWriter.WriteObjectType("TStringList");
    pWriter.WriteStrings({}, Lines);
  }
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) override {
    TSectionScope scope(pReader);
    // Reading must not create the section; when it is missing, Lines stays as it was.
    if (!scope.Enter(pPrefix, TCreationOption::coNever))
      return false;
    return pReader.ReadStrings({}, Lines);
  }
};

namespace {

QString Q(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

const TFileFilters cPatternFileTypes{TFileFilter::ffAllFiles, TFileFilter::ffText,
                                     TFileFilter::ffCsv, TFileFilter::ffXml};

/// The text in double quotes (inner quotes doubled) when pQuoteAlso holds
/// for it or it holds the delimiter or a quote.
std::string QuotedPart(const std::string& pText, char pDelimiter, bool pQuoteBlanks) {
  const bool blank = pQuoteBlanks && std::any_of(pText.begin(), pText.end(),
                                                 [](char c) { return c == ' ' || c == '\t'; });
  // A part without blank, delimiter or quote goes out unchanged. With blanks to be quoted, "my
  // file" gets quotes although no delimiter is in it.
  if (!blank && pText.find(pDelimiter) == std::string::npos && pText.find('"') == std::string::npos)
    return pText;
  std::string quoted = "\"";
  for (char c : pText) {
    // A quote is written twice, so a"b becomes "a""b" and SplitQuoted can read it back.
    if (c == '"')
      quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// The delimiter goes between parts and not behind the last; an empty list gives an empty text.
std::string JoinQuoted(const std::vector<std::string>& pParts, char pDelimiter, bool pQuoteBlanks) {
  std::string joined;
  for (size_t i = 0; i < pParts.size(); ++i) {
    if (i > 0)
      joined += pDelimiter;
    joined += QuotedPart(pParts[i], pDelimiter, pQuoteBlanks);
  }
  return joined;
}

/// The parts of a text cut at pDelimiter; a part in double quotes keeps
/// delimiters, "" in it is a quote.
std::vector<std::string> SplitQuoted(std::string_view pText, char pDelimiter) {
  std::vector<std::string> parts;
  std::string part;
  bool quoted = false;
  // Tells an empty text, which gives no parts, from one that ends in a delimiter: "a;" cut at ";"
  // gives "a" and an empty part.
  bool any = false;
  for (size_t i = 0; i < pText.size(); ++i) {
    const char c = pText[i];
    any = true;
    if (quoted) {
      // Inside quotes two quotes are one literal quote and both are used up here; a single one
      // ends the quoted stretch.
      if (c == '"' && i + 1 < pText.size() && pText[i + 1] == '"') {
        part += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        part += c;
      }
    } else if (c == '"') {
      // A quote may open in the middle of a part: ab"c;d" cut at ";" is the one part abc;d. Left
      // open, it runs to the end of the text.
      quoted = true;
    } else if (c == pDelimiter) {
      parts.push_back(std::move(part));
      // A moved-from string has no promised content, so it is cleared before the next part is
      // collected.
      part.clear();
    } else {
      part += c;
    }
  }
  if (any)
    parts.push_back(std::move(part));
  return parts;
}

} // namespace

// Builds the list on the left and the pane with field and buttons on the right, then connects
// them. The connections come after the widgets exist, and the closing UpdateButtons sets the first
// button states.
TVellPatternManager::TVellPatternManager(QWidget* pParent) : QWidget(pParent) {
  resize(ScaleToControlDpi(this, 250), ScaleToControlDpi(this, 150));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // One column that takes the list's width, no header.
  fList = new TListViewEx(this);
  fList->setObjectName(QStringLiteral("PatternList"));
  fList->setColumnCount(1);
  fList->setHeaderHidden(true);
  fList->setRootIsDecorated(false);
  fList->setUniformRowHeights(true);
  fList->header()->setStretchLastSection(true);
  fList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  fList->setEditTriggers(QAbstractItemView::EditKeyPressed);
  fList->setContextMenuPolicy(Qt::CustomContextMenu);
  // A dropped row goes between rows, never into one.
  fList->invisibleRootItem()->setFlags(fList->invisibleRootItem()->flags() | Qt::ItemIsDropEnabled);
  // The list and the field both send their events through eventFilter, which handles Enter, Delete
  // and F2 before the widgets do.
  fList->installEventFilter(this);
  layout->addWidget(fList, 1);
  fPane = new QWidget(this);
  fPane->setFixedWidth(ScaleToControlDpi(this, 145));
  auto* right = new QVBoxLayout(fPane);
  right->setContentsMargins(ScaleToControlDpi(this, 5), 0, ScaleToControlDpi(this, 5), 0);
  right->setSpacing(ScaleToControlDpi(this, 5));
  fEdit = new QLineEdit(fPane);
  fEdit->setToolTip(Tr("Enter a pattern"));
  fEdit->installEventFilter(this);
  TVellImageCollection* images = &TVellResources::Instance().ImageCollection();
  auto make = [&](const char* pCaption, const char* pHint, int pImage) {
    auto* button = new TButtonEx(fPane);
    button->SetCaption(pCaption);
    button->setToolTip(Tr(pHint));
    button->SetImages(images);
    button->SetImageIndex(pImage);
    button->setIcon(detail::PatternCommandIcon(pImage));
    button->SetImageMargins(QMargins(8, 0, 8, 0));
    button->SetAutoSize(false);
    button->setMinimumHeight(ScaleToControlDpi(this, 25));
    return button;
  };
  fAddButton =
      make(TrNoop("Add &Pattern"), TrNoop("Add the entered pattern"), detail::cImageAddBlue);
  fAddButton->setObjectName(objectName() + "_AddButton");
  fRemoveButton = make(TrNoop("Re&move"), TrNoop("Removes the selected pattern(s) from the list."),
                       detail::cImageBlock);
  fRemoveButton->setObjectName(objectName() + "_DeleteButton");
  right->addWidget(fEdit);
  right->addSpacing(ScaleToControlDpi(this, 5));
  right->addWidget(fAddButton);
  right->addWidget(fRemoveButton);
  right->addStretch(1);
  layout->addWidget(fPane);

  // The source usEdit keeps UpdateButtons from writing the current row's text over what the user
  // is typing or has just deleted.
  connect(fEdit, &QLineEdit::textChanged, this, [this] { UpdateButtons(TUpdateSource::usEdit); });
  connect(fAddButton, &QPushButton::clicked, this, [this] {
    if (!fEdit->text().isEmpty()) {
      AddString(fEdit->text().toStdString(), true, 0);
      // The text stays but is selected, so the next typed pattern replaces it.
      fEdit->selectAll();
    }
    fEdit->setFocus(Qt::OtherFocusReason);
    UpdateButtons();
  });
  connect(fRemoveButton, &QPushButton::clicked, this, [this] { RemoveSelected(); });
  // Comes for an edited text and a toggled check box, but also for flags, icons and marks set by
  // code, which is why such code sets fBatch when it is no change of the user's.
  connect(fList, &QTreeWidget::itemChanged, this, [this] { ItemsChanged(); });
  // A drag inside the list takes a row out and puts it back elsewhere: one
  // change, told once the drop is done. The editor's own additions and
  // removals tell theirs themselves.
  const auto rowsChanged = [this] {
    // The first row signal starts the timer and later ones find the flag set, so the removal and
    // the insertion of one drop end in a single ItemsChanged.
    if (fBatch || fMoveChangePending)
      return;
    fMoveChangePending = true;
    // Passing this as context cancels the call when the editor is destroyed before the timer
    // fires.
    QTimer::singleShot(0, this, [this] {
      fMoveChangePending = false;
      ItemsChanged();
    });
  };
  connect(fList->model(), &QAbstractItemModel::rowsMoved, this, rowsChanged);
  connect(fList->model(), &QAbstractItemModel::rowsInserted, this, rowsChanged);
  connect(fList->model(), &QAbstractItemModel::rowsRemoved, this, rowsChanged);
  // A press on the row that is already current changes no current item, so this signal is needed
  // to bring its text back into the field.
  connect(fList, &QTreeWidget::itemPressed, this, [this] { UpdateButtons(TUpdateSource::usList); });
  connect(fList, &QTreeWidget::currentItemChanged, this,
          [this] { UpdateButtons(TUpdateSource::usList); });
  // The point is in viewport coordinates. A click on the empty area below the rows opens the menu
  // too, so that Import can be reached in an empty list.
  connect(fList, &QWidget::customContextMenuRequested, this, [this](const QPoint& pPoint) {
    if (!fList->indexAt(pPoint).isValid() && !fList->viewport()->rect().contains(pPoint))
      return;
    ListPopupMenu()->popup(fList->viewport()->mapToGlobal(pPoint));
  });
  UpdateButtons();
}

// A set OnMessage takes the place of the error dialog, so a host can show the text its own way.
void TVellPatternManager::ShowMessage(const std::string& pMessage) {
  if (OnMessage)
    OnMessage(pMessage);
  else
    TDialog::ShowError(pMessage, TVellDialogType::dtError, {TVellDialogButton::dbClose},
                       TVellDialogResult::drClose);
}

// Sets the button states and, depending on who calls, copies the current row into the field. It
// may be called at any time, also from the signals its own setText raises: that nested call comes
// with usEdit and writes nothing.
void TVellPatternManager::UpdateButtons(TUpdateSource pSource) {
  const bool empty = fEdit->text().isEmpty();
  fAddButton->setEnabled(!empty);
  // Enter in the field adds; elsewhere it is the dialog's.
  fAddButton->setDefault(!empty && fEdit->hasFocus());
  QTreeWidgetItem* current = fList->currentItem();
  // RemoveSelected starts from the current row as well, so without one the button would do
  // nothing.
  fRemoveButton->setEnabled(current != nullptr);
  if (!current)
    return;
  // A press on a row or a removal replaces the field's text in each case; other sources fill it
  // only when it is empty, and typing never does.
  if ((empty && pSource != TUpdateSource::usEdit) || pSource == TUpdateSource::usList ||
      pSource == TUpdateSource::usRemove)
    if (fEdit->text() != current->text(0))
      fEdit->setText(current->text(0));
}

// The buttons follow during a batch too; only the report to OnChange is held back.
void TVellPatternManager::ItemsChanged() {
  UpdateButtons();
  if (!fBatch && OnChange)
    OnChange();
}

// Empties the list without telling OnChange; a caller that acts for the user does so itself, as
// ImportFromFile does.
void TVellPatternManager::Clear() {
  // The old value is put back rather than false, so a call inside a running batch does not end it.
  const bool batch = fBatch;
  fBatch = true;
  fList->clear();
  fBatch = batch;
  UpdateButtons();
}

// Replaces the whole list silently: neither step tells OnChange, though the insert handlers run
// for the new patterns.
void TVellPatternManager::Assign(const std::vector<std::string>& pStrings,
                                 bool pCheckForDuplicates) {
  Clear();
  AddStrings(pStrings, pCheckForDuplicates);
}

void TVellPatternManager::AddStrings(const std::vector<std::string>& pStrings,
                                     bool pCheckForDuplicates) {
  // AllowDuplicates is borrowed to pass the choice on to AddString; the value from before comes
  // back at the end of the batch.
  const bool allowed = AllowDuplicates;
  if (!pCheckForDuplicates)
    AllowDuplicates = true;
  fBatch = true;
  // The batch ends also when an insert fails.
  struct TEndBatch {
    TVellPatternManager& Editor;
    bool Allowed;
    ~TEndBatch() {
      // The order counts: the settings are restored first, then the rows are sorted once for the
      // whole list, and the buttons last see the finished state.
      Editor.AllowDuplicates = Allowed;
      Editor.fBatch = false;
      if (Editor.fSorted)
        Editor.ResortList();
      Editor.UpdateButtons();
    }
  } end{*this, allowed};
  for (const std::string& text : pStrings) {
    // The reverse of GetStrings with its prefix option: a text that starts with cUncheckedPrefix,
    // case ignored, loses it and becomes an unchecked row.
    const bool unchecked =
        text.size() >= cUncheckedPrefix.size() &&
        SameText(std::string_view(text).substr(0, cUncheckedPrefix.size()), cUncheckedPrefix);
    AddString(unchecked ? text.substr(cUncheckedPrefix.size()) : text, !unchecked, 0);
  }
}

// Inserts one pattern or updates the equal one that is there. Formatting comes first, then the
// duplicate search, the handler that may rewrite or refuse, a second search, and the new row.
// OnChange is called here only outside a batch.
void TVellPatternManager::AddString(std::string pString, bool pAutoCheck, int pImageIndex) {
  // With path formatting, src\obj has no wildcard and becomes src\obj*, then, as it is not rooted,
  // *src\obj*. A text such as src\*.h keeps its end and only gets the leading "*". Since a
  // backslash was found, pString[0] exists.
  if (AutoFormatForPaths && pString.find('\\') != std::string::npos) {
    if (pString.find_first_of("*?") == std::string::npos)
      pString += '*';
    if (!TPath::IsRooted(pString) && pString[0] != '*' && pString[0] != '?')
      pString.insert(0, "*");
  }
  // Typing a pattern that exists can check it but never unchecks it. OnChange hears of it through
  // itemChanged, and only when the mark really changes.
  if (const int existing = AllowDuplicates ? -1 : IndexOf(pString); existing >= 0) {
    if (pAutoCheck)
      SetChecked(existing, true);
    return;
  }
  if (UpperCaseOnly)
    pString = UpperCase(pString);
  bool reject = false;
  // The handler gets the formatted text and can change it in place; once it sets reject, nothing
  // has been added and nothing needs undoing.
  if (OnBeforeInsertNewPattern)
    OnBeforeInsertNewPattern(pString, reject);
  if (reject)
    return;
  // The rule may have rewritten the text into one that is already there
  // ("jpg" -> "*.jpg"): that pattern takes the check mark and the image
  // instead, and counts as inserted.
  if (const int existing = AllowDuplicates ? -1 : IndexOf(pString); existing >= 0) {
    SetChecked(existing, pAutoCheck);
    if (fImages && pImageIndex >= 0 && pImageIndex < fImages->Count())
      fList->topLevelItem(existing)->setIcon(0, QPixmap::fromImage(fImages->GetImage(pImageIndex)));
    if (OnAfterInsertNewPattern)
      OnAfterInsertNewPattern(pString);
    return;
  }
  // Created without a parent and filled first, so the flags and the check mark raise no signals;
  // the list owns it from addTopLevelItem on.
  auto* item = new QTreeWidgetItem(QStringList{Q(pString)});
  const bool batch = fBatch;
  fBatch = true; // the item's first state is no change of the user's
  // Qt::ItemIsDropEnabled is left out on purpose of the drop rule: a row that accepted drops would
  // take the dragged one as its child, and the loops here see top-level rows only.
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (ShowCheckBoxes)
    flags |= Qt::ItemIsUserCheckable;
  if (fAllowEdit)
    flags |= Qt::ItemIsEditable;
  if (fAllowDragAndDrop)
    flags |= Qt::ItemIsDragEnabled;
  item->setFlags(flags);
  // Without check boxes no state is set, and GetChecked counts such a row as checked.
  if (ShowCheckBoxes)
    item->setCheckState(0, pAutoCheck ? Qt::Checked : Qt::Unchecked);
  if (fImages && pImageIndex >= 0 && pImageIndex < fImages->Count())
    item->setIcon(0, QPixmap::fromImage(fImages->GetImage(pImageIndex)));
  fList->addTopLevelItem(item);
  fBatch = batch;
  if (!fBatch) {
    // The field shows the selected pattern (nothing without one).
    fEdit->setText(Q(SelectedText()));
  }
  // Runs before the sort below, so a row number the handler looks up may not hold afterwards.
  if (OnAfterInsertNewPattern)
    OnAfterInsertNewPattern(pString);
  if (fSorted && !fBatch)
    ResortList();
  // In a batch this stays quiet, and whoever started the batch decides whether the whole counts as
  // a change.
  if (!fBatch && OnChange)
    OnChange();
  UpdateButtons();
}

// Returns the trimmed texts in list order. With pCheckedOnly the unchecked rows are left out and
// the prefix option has no effect; otherwise the prefix is the only trace of an unchecked row.
std::vector<std::string> TVellPatternManager::GetStrings(bool pCheckedOnly,
                                                         bool pAddUncheckedPrefix) const {
  std::vector<std::string> result;
  for (int i = 0; i < fList->topLevelItemCount(); ++i) {
    std::string text(Trim(fList->topLevelItem(i)->text(0).toStdString()));
    if (GetChecked(i))
      result.push_back(text);
    else if (!pCheckedOnly)
      result.push_back(pAddUncheckedPrefix ? std::string(cUncheckedPrefix) + text : text);
  }
  return result;
}

// Compares without regard to case and returns the first match or -1, so "*.TXT" counts as a
// duplicate of "*.txt".
int TVellPatternManager::IndexOf(std::string_view pPattern) const {
  for (int i = 0; i < fList->topLevelItemCount(); ++i)
    if (SameText(fList->topLevelItem(i)->text(0).toStdString(), pPattern))
      return i;
  return -1;
}

int TVellPatternManager::Count() const {
  return fList->topLevelItemCount();
}

// In a list without check boxes this equals Count(), because GetChecked is true for each row.
int TVellPatternManager::CheckedCount() const {
  int count = 0;
  for (int i = 0; i < fList->topLevelItemCount(); ++i)
    count += GetChecked(i) ? 1 : 0;
  return count;
}

std::string TVellPatternManager::GetItem(int pIndex) const {
  QTreeWidgetItem* item = fList->topLevelItem(pIndex);
  // Qt returns null for a row number out of range, which gives an empty text here.
  return item ? item->text(0).toStdString() : std::string();
}

bool TVellPatternManager::GetChecked(int pIndex) const {
  QTreeWidgetItem* item = fList->topLevelItem(pIndex);
  if (!item)
    return false;
  // A row that cannot be checked counts as checked, so that a list without check boxes still
  // returns its patterns under pCheckedOnly.
  return !(item->flags() & Qt::ItemIsUserCheckable) || item->checkState(0) == Qt::Checked;
}

void TVellPatternManager::SetChecked(int pIndex, bool pValue) {
  QTreeWidgetItem* item = fList->topLevelItem(pIndex);
  // Rows without a check box are left alone: setting a state would make Qt draw a box for them.
  if (!item || !(item->flags() & Qt::ItemIsUserCheckable))
    return;
  item->setCheckState(0, pValue ? Qt::Checked : Qt::Unchecked);
}

bool TVellPatternManager::GetSelected(int pIndex) const {
  QTreeWidgetItem* item = fList->topLevelItem(pIndex);
  return item && item->isSelected();
}

// The current row can be unselected, for example after a Ctrl+click on it; then the first of the
// selected rows is taken, and an empty text when there is none.
std::string TVellPatternManager::SelectedText() const {
  const QList<QTreeWidgetItem*> selected = fList->selectedItems();
  if (QTreeWidgetItem* current = fList->currentItem(); current && current->isSelected())
    return current->text(0).toStdString();
  return selected.isEmpty() ? std::string() : selected.front()->text(0).toStdString();
}

// Each mark that really changes is told through itemChanged, so outside a batch OnChange can run
// several times in one call.
void TVellPatternManager::CheckAll(bool pValue) {
  for (int i = 0; i < fList->topLevelItemCount(); ++i)
    SetChecked(i, pValue);
}

void TVellPatternManager::CheckSelected(bool pValue) {
  for (int i = 0; i < fList->topLevelItemCount(); ++i)
    if (fList->topLevelItem(i)->isSelected())
      SetChecked(i, pValue);
}

// Deletes the selected rows, then moves the current row to the place that became free and tells
// OnChange once.
void TVellPatternManager::RemoveSelected() {
  // The row number is kept from before the deletion, as the item itself may be among those
  // deleted.
  const int current = fList->indexOfTopLevelItem(fList->currentItem());
  if (current < 0)
    return;
  const bool batch = fBatch;
  // Keeps the deletions from starting the delayed report meant for drags; the one below replaces
  // it.
  fBatch = true;
  // Deleting an item also takes it out of the tree; the loop runs over a copied list of pointers,
  // so this does not disturb it.
  for (QTreeWidgetItem* item : fList->selectedItems())
    delete item;
  fBatch = batch;
  // Removing the last of five rows gives min(4, 3), so row 3 becomes current. In an emptied list
  // the number is -1, the item null, and there is no current row.
  fList->setCurrentItem(fList->topLevelItem(std::min(current, fList->topLevelItemCount() - 1)));
  if (OnChange)
    OnChange();
  // With usRemove the field takes the new current row's text; when no row is left, it keeps what
  // it shows.
  UpdateButtons(TUpdateSource::usRemove);
}

void TVellPatternManager::EditSelected() {
  if (!fAllowEdit)
    return;
  // Opens the editor in the row and returns at once; the new text arrives later through
  // itemChanged, and does not pass through AddString and its checks.
  if (QTreeWidgetItem* item = fList->currentItem(); item && item->isSelected())
    fList->editItem(item, 0);
}

void TVellPatternManager::ResortList() {
  // Sorting takes the rows out and puts them back: no change of the user's.
  const bool batch = fBatch;
  fBatch = true;
  fList->Resort();
  fBatch = batch;
}

// Patterns added later follow the setting too: AddString sorts again after a single one,
// AddStrings once at its end.
void TVellPatternManager::SetSorted(bool pValue) {
  fSorted = pValue;
  // Sorted by its column in the list's own order (numbers by value); not
  // sorted: no sort column.
  if (fSorted) {
    fList->SetSortDirection(TListSortDirection::sdAscending);
    fList->SetSortColumn(0);
    ResortList();
  } else {
    fList->SetSortColumn(-1);
  }
}

// The flag serves rows still to come and the loop changes those already there; both are needed for
// all rows to behave alike.
void TVellPatternManager::SetAllowEdit(bool pValue) {
  fAllowEdit = pValue;
  fList->setEditTriggers(pValue ? QAbstractItemView::EditKeyPressed
                                : QAbstractItemView::NoEditTriggers);
  const bool batch = fBatch;
  // Changing an item's flags raises itemChanged, which would otherwise be told as a change of the
  // patterns.
  fBatch = true;
  for (int i = 0; i < fList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = fList->topLevelItem(i);
    item->setFlags(pValue ? item->flags() | Qt::ItemIsEditable
                          : item->flags() & ~Qt::ItemIsEditable);
  }
  fBatch = batch;
}

// Works like SetAllowEdit: drag flags on the present rows, the member for later ones, and a batch
// around the loop.
void TVellPatternManager::SetAllowDragAndDrop(bool pValue) {
  fAllowDragAndDrop = pValue;
  // InternalMove accepts only rows of this list, so nothing can be dropped in from elsewhere.
  fList->setDragDropMode(pValue ? QAbstractItemView::InternalMove : QAbstractItemView::NoDragDrop);
  fList->setDefaultDropAction(Qt::MoveAction);
  const bool batch = fBatch;
  fBatch = true;
  for (int i = 0; i < fList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = fList->topLevelItem(i);
    item->setFlags(pValue ? item->flags() | Qt::ItemIsDragEnabled
                          : item->flags() & ~Qt::ItemIsDragEnabled);
  }
  fBatch = batch;
}

// Getter and setter use widths independent of the screen's scale; the pane itself holds the scaled
// one.
int TVellPatternManager::RightPaneWidth() const {
  return UnscaleFromDpi(fPane->width(), LogicalDpi(this));
}

void TVellPatternManager::SetRightPaneWidth(int pWidth) {
  fPane->setFixedWidth(ScaleToControlDpi(this, pWidth));
}

void TVellPatternManager::SetAddButtonCaption(const QString& pCaption) {
  const QFontMetrics metrics(fAddButton->font());
  // Must be measured before setText, while the button still has its old caption.
  const int growth = metrics.horizontalAdvance(pCaption) -
                     metrics.horizontalAdvance(fAddButton->text().remove('&'));
  fAddButton->setText(pCaption);
  // The pane grows only when the caption got longer and the button no longer fits; a shorter
  // caption never narrows it.
  if (growth > 0 && fPane->width() < fAddButton->sizeHint().width())
    fPane->setFixedWidth(fPane->width() + growth);
}

// Unchecked rows carry their prefix, so SetDelimitedText can restore the marks along with the
// patterns.
std::string TVellPatternManager::DelimitedText() const {
  return JoinQuoted(GetStrings(false, true), Delimiter, false);
}

// Replaces the list; equal patterns in the text are merged and OnChange is not called.
void TVellPatternManager::SetDelimitedText(std::string_view pText) {
  Clear();
  AddStrings(SplitQuoted(pText, Delimiter), true);
}

// Chooses the form by the extension, case ignored: one pattern per line, one separated line, or
// XML for all others. Failures that throw come back as false with the reason in pError.
bool TVellPatternManager::ExportToFile(const std::string& pFileName, bool pCheckedOnly,
                                       std::string& pError) const {
  // Written without the unchecked prefix, so the file does not hold the check marks; rows come
  // back checked on import.
  const std::vector<std::string> lines = GetStrings(pCheckedOnly, false);
  try {
    const std::string extension = LowerCase(TPath::ExtractFileExtension(pFileName));
    if (extension == ".txt") {
      std::string text;
      for (const std::string& line : lines)
        text += line + "\n";
      WriteTextFileEx(pFileName, text, false);
    } else if (extension == ".csv") {
      // The separator follows the locale, and ImportFromFile asks the same function, so both agree
      // while the decimal separator stays the same.
      WriteTextFileUTF8(pFileName, JoinQuoted(lines, SystemListSeparator().front(), true), false);
    } else {
      auto strings = std::make_shared<TPatternStrings>();
      strings->Lines = lines;
      TVellGlobalOptions::WriteObjectToXML(TObjectRef::From(strings), pFileName);
    }
  } catch (const std::exception& error) {
    pError = error.what();
    return false;
  }
  return true;
}

// Reads the whole file into lines first and touches the list only after that, so a failure leaves
// the patterns as they were.
bool TVellPatternManager::ImportFromFile(const std::string& pFileName, std::string& pError) {
  std::vector<std::string> lines;
  try {
    const std::string extension = LowerCase(TPath::ExtractFileExtension(pFileName));
    if (extension == ".txt") {
      const std::string text = ReadTextFileToString(pFileName);
      size_t start = 0;
      while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line break runs to the end of the text; start then passes the size
        // and the loop ends.
        if (end == std::string::npos)
          end = text.size();
        std::string_view line = Trim(std::string_view(text).substr(start, end - start));
        if (!line.empty())
          lines.emplace_back(line);
        start = end + 1;
      }
    } else if (extension == ".csv") {
      lines = TPatternList::SplitDelimitedText(ReadTextFileToString(pFileName),
                                               SystemListSeparator().front());
    } else {
      // The export's settings file holds the string list below its root;
      // a file that does not parse or holds none changes nothing.
      TXMLOptionsReaderWriter storage;
      storage.LoadFromFile(pFileName);
      auto isList = [&] { return SameText(storage.ReadObjectType(), "TStringList"); };
      // The root may be the list itself; if not, its direct children are tried in turn, and deeper
      // levels are not searched.
      bool found = isList();
      if (!found && storage.MoveToFirstChild())
        do
          found = isList();
        while (!found && storage.MoveToNextSibling());
      if (!found) {
        pError =
            FormatPlaceholders1(Translate("The file holds no list of patterns: {0}"), pFileName);
        return false;
      }
      // The search has left the reader standing on the section it found, so the lines are read
      // from there.
      storage.ReadStrings({}, lines);
    }
  } catch (const std::exception& error) {
    pError = error.what();
    return false;
  }
  Clear();
  AddStrings(lines, true);
  // Clear and AddStrings are silent, so the import counts as one change however many patterns it
  // brings.
  if (OnChange)
    OnChange();
  return true;
}

// Asks for a file and passes the state of the dialog's check box on as the checked-only choice; a
// cancelled dialog does nothing.
void TVellPatternManager::ExportPatterns() {
  TVellSaveDialogProperties properties = TVellSaveDialogProperties::Create(
      Translate("Save patterns as XML file"), cPatternFileTypes, TFileFilter::ffXml);
  properties.DefaultExtension = "xml";
  properties.CheckBoxCaption1 = Translate("&Export checked patterns only");
  properties.Options = fdoOverWritePrompt;
  if (!TVELLCheckBoxSaveDialog::ShowCheckBoxDialog(this, properties))
    return;
  std::string error;
  if (!ExportToFile(properties.FileName, properties.CheckState1, error))
    ShowMessage(error);
}

void TVellPatternManager::ImportPatterns() {
  const std::string file =
      TInputQuery::PromptForFileNames(cPatternFileTypes, TFileFilter::ffXml,
                                      Translate("Load patterns from XML file"), 0, false, {});
  // No file name means that nothing was chosen, which is no error and shows no message.
  if (file.empty())
    return;
  std::string error;
  if (!ImportFromFile(file, error))
    ShowMessage(error);
}

// Builds the menu anew for each request, so the entries and their enabled states fit the present
// selection and settings.
QMenu* TVellPatternManager::ListPopupMenu() {
  // The menu from the last call dies here with its actions, so a returned pointer is good only
  // until the next call.
  delete fListPopupMenu;
  fListPopupMenu = new QMenu(this);
  fListPopupMenu->setToolTipsVisible(true);
  const bool selected = !fList->selectedItems().isEmpty();
  // Returns the action so that the caller can set its enabled state right behind the call.
  auto add = [this](const char* pCaption, const char* pHint, std::function<void()> pAction) {
    QAction* action = fListPopupMenu->addAction(Tr(pCaption));
    action->setToolTip(Tr(pHint));
    connect(action, &QAction::triggered, this, std::move(pAction));
    return action;
  };
  if (fAllowEdit)
    add(TrNoop("Edit Pattern"), TrNoop("Edit the selected pattern"), [this] {
      EditSelected();
    })->setEnabled(selected);
  add(TrNoop("Re&move"), TrNoop("Removes the selected pattern(s) from the list."), [this] {
    RemoveSelected();
  })->setEnabled(selected);
  fListPopupMenu->addSeparator();
  if (ShowCheckBoxes) {
    add(TrNoop("Check"), TrNoop("Check the selected pattern"), [this] {
      CheckSelected(true);
    })->setEnabled(selected);
    add(TrNoop("Uncheck"), TrNoop("Uncheck the selected pattern"), [this] {
      CheckSelected(false);
    })->setEnabled(selected);
    fListPopupMenu->addSeparator();
  }
  add(TrNoop("&Import..."), TrNoop("Import patterns from an XML file that was exported before"),
      [this] { ImportPatterns(); });
  add(TrNoop("&Export..."), TrNoop("Export the patterns as XML file to restore it later"), [this] {
    // Depends on the number of rows and not on the selection, as the export takes the whole list.
    ExportPatterns();
  })->setEnabled(Count() > 0);
  return fListPopupMenu;
}

bool TVellPatternManager::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (pEvent->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(pEvent);
    if (pWatched == fEdit && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
      // The key adds the pattern and goes no further (not to a dialog's
      // default button).
      UpdateButtons(TUpdateSource::usEdit);
      fAddButton->click();
      return true;
    }
    if (pWatched == fEdit)
      UpdateButtons(TUpdateSource::usEdit);
    // Delete with Shift, Ctrl or Alt is passed on to the list and removes nothing.
    if (pWatched == fList && key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
      RemoveSelected();
      return true;
    }
    if (pWatched == fList && key->key() == Qt::Key_F2 &&
        (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0) {
      // Handled here and consumed, so the list's own edit key does not act as well; EditSelected
      // does nothing when editing is not allowed.
      EditSelected();
      return true;
    }
  }
  // The add button is the default only while the field has the focus, so its state is worked out
  // again when the focus comes or goes.
  if (pWatched == fEdit &&
      (pEvent->type() == QEvent::FocusIn || pEvent->type() == QEvent::FocusOut))
    UpdateButtons(TUpdateSource::usEdit);
  return QWidget::eventFilter(pWatched, pEvent);
}

void TVellPatternManager::changeEvent(QEvent* pEvent) {
  QWidget::changeEvent(pEvent);
  // Enabled again, the buttons decide their own state.
  if (pEvent->type() == QEvent::EnabledChange && isEnabled())
    UpdateButtons();
}

// Shows an editor filled with pPatterns in a dialog and writes the result back only when it is
// accepted; otherwise pPatterns stays untouched.
bool TVellPatternManager::ShowPatternDialog(std::vector<std::string>& pPatterns,
                                            std::string_view pMessageText, bool pCheckedOnly) {
  auto* editor = new TVellPatternManager(nullptr);
  // Equal patterns, case ignored, are merged here, so an accepted list can come back shorter even
  // without an edit.
  editor->Assign(pPatterns, true);
  TSingleControlDialog dialog(editor);
  dialog.MessageText = std::string(pMessageText);
  if (dialog.Show() != QDialog::Accepted)
    return false;
  // Either only the checked patterns without a prefix, or all of them with the unchecked ones
  // marked, so that a later call shows the same check marks.
  pPatterns = editor->GetStrings(pCheckedOnly, !pCheckedOnly);
  return true;
}

} // namespace norvane
