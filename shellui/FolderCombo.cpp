/*
 * Implements a combo box that shows an image, indent and overlay for each entry, and a folder
 * combo on top of it whose entries stand for paths. The edit combo keeps the image numbers and the
 * indent in item data roles; each image setter rebuilds the row's icon, and a delegate applies the
 * indent while drawing. The folder combo owns one combo item per entry it adds, stores that item's
 * address in Qt::UserRole and frees the item when its row is about to be removed. Icons are
 * requested from the worker pool under the item's id, and the result is matched back to whatever
 * row the item has by then. The flag fCancelled links popup, keyboard and text changes: opening
 * the list or pressing Escape sets it, and a choice or a text change clears it.
 */
#include "shellui/FolderCombo.h"

#include "concurrency/ThreadingPool.h"
#include "foundation/PathRules.h"
#include "platform/Diagnostics.h"
#include "shell/PathList.h"
#include "shell/SystemImageList.h"
#include "shellui/detail/CompletionModels.h"
#include "shellui/detail/QtText.h"
#include "ui/Clipboard.h"
#include "ui/Clock.h"
#include "ui/Style.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <algorithm>
#include <atomic>
#include <fmt/format.h>

namespace norvane {

using shellui_detail::FromQ;
using shellui_detail::ToQ;

namespace {

// Qt::UserRole holds the entry's combo item.
constexpr int kIndentRole = Qt::UserRole + 2;
// A row that has no value under one of the three image roles reads as -1, which means no image.
constexpr int kImageRole = Qt::UserRole + 3;
constexpr int kSelectedImageRole = Qt::UserRole + 4;
constexpr int kOverlayRole = Qt::UserRole + 5;

// Ids are unique across all combos in the process. They serve as tags for icon results because a
// row number may shift, and an address may be reused, before the result arrives.
std::atomic<int64_t> gNextComboItemId{1};

// The default is returned only when nothing was stored, so a stored 0, which is a valid image
// number, stays distinct from a missing one.
int IntRole(const QComboBox& pCombo, int pIndex, int pRole, int pDefault) {
  const QVariant value = pCombo.itemData(pIndex, pRole);
  return value.isValid() ? value.toInt() : pDefault;
}

/// Draws the entries with their indent and gives them the combo's height.
class TEditComboDelegate : public QStyledItemDelegate {
public:
  explicit TEditComboDelegate(TVellCustomEditComboBox* pCombo)
      : QStyledItemDelegate(pCombo), fCombo(pCombo) {}

  // The panel is drawn first with the untouched rectangle, then the left edge moves in and the
  // base class draws the content. An indent of 2 gives 2 + 8 * 2 = 18 units before scaling to the
  // control's DPI; a negative indent counts as 0.
  void paint(QPainter* pPainter, const QStyleOptionViewItem& pOption,
             const QModelIndex& pIndex) const override {
    QStyleOptionViewItem option = pOption;
    initStyleOption(&option, pIndex);
    // The row's background spans the whole width; the content is indented.
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : fCombo->style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, pPainter, widget);
    const int indent = pIndex.data(kIndentRole).toInt();
    option.rect.adjust(ScaleToControlDpi(fCombo, 2 + 8 * std::max(0, indent)), 0, 0, 0);
    QStyledItemDelegate::paint(pPainter, option, pIndex);
  }

  // The width comes from the style and the text; the height is forced to ItemHeight() so that an
  // image taller than the font still fits.
  QSize sizeHint(const QStyleOptionViewItem& pOption, const QModelIndex& pIndex) const override {
    QSize size = QStyledItemDelegate::sizeHint(pOption, pIndex);
    size.setHeight(fCombo->ItemHeight());
    return size;
  }

private:
  // Also the delegate's QObject parent, which deletes it, so the pointer holds for as long as the
  // delegate is in use.
  TVellCustomEditComboBox* fCombo;
};

} // namespace

// ---------------------------------------------------------------------------
// Combo items

TVellComboItem::TVellComboItem(TItemIdListPtr pItemIdList)
    : fPidl(std::move(pItemIdList)), fId(gNextComboItemId.fetch_add(1)) {}

// The item's icon request was given this token, so destroying the item is all it takes to cancel
// the request. RowsRemoved relies on that.
TVellComboItem::~TVellComboItem() {
  fCancellationToken.Cancel();
}

// An item without an id list is known by its caption alone, which then stands in for the path.
std::string TVellComboItem::Path() const {
  return fPidl ? fPidl->DisplayPath() : fCaption;
}

// Only the id list is replaced. The caption, the text of the row and an icon request already
// queued stay as they were.
void TVellComboItem::SetPath(std::string_view pValue) {
  fPidl = TVellItemIdList::Parse(pValue);
}

// Persistent items come before all others whatever their paths; within each of the two groups the
// path decides.
int TVellComboItem::CompareTo(const TVellComboItem& pItem2) const {
  if (Persistent != pItem2.Persistent)
    return Persistent ? -1 : 1;
  return ComparePathEntries(Path(), pItem2.Path());
}

// ---------------------------------------------------------------------------
// The edit combo box

TVellCustomEditComboBox::TVellCustomEditComboBox(QWidget* pParent)
    : QComboBox(pParent), fSystemImages(std::make_unique<TVellSystemImages>(
                              TVellSystemImageList::GetInstance(ScaleToControlDpi(this, 16)))) {
  // fImages is a plain pointer, here into the list that fSystemImages owns. SetImages can point it
  // at another list, or at none, without freeing this one.
  fImages = fSystemImages.get();
  SetEditable(true);
  SetUseSystemFont(true);
  setMaxVisibleItems(24);
  setItemDelegate(new TEditComboDelegate(this));
  setIconSize(QSize(fImages->Width(), fImages->Height()));
  // Qt emits activated only when the user picks an entry, so a setCurrentIndex from code does not
  // reach Select. The signal editTextChanged is wider: it also fires when code changes the text.
  connect(this, &QComboBox::activated, this, [this](int pIndex) { Select(pIndex); });
  connect(this, &QComboBox::editTextChanged, this, [this] { Change(); });
}

TVellCustomEditComboBox::~TVellCustomEditComboBox() {
  fCancellationToken.Cancel();
}

std::string TVellCustomEditComboBox::EditText() const {
  return FromQ(currentText());
}

void TVellCustomEditComboBox::SetEditText(std::string_view pText) {
  setEditText(ToQ(pText));
}

// The line edit is created by the switch to editable, so BeginEdit is connected only on that
// switch. Connecting on every call would run it several times per keystroke.
void TVellCustomEditComboBox::SetEditable(bool pValue) {
  const bool wasEditable = isEditable();
  setEditable(pValue);
  if (pValue && !wasEditable) {
    // Typed texts are navigated to, never added as entries.
    setInsertPolicy(QComboBox::NoInsert);
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { BeginEdit(); });
  }
}

// Passing false only clears the flag; the font now in use stays.
void TVellCustomEditComboBox::SetUseSystemFont(bool pValue) {
  fUseSystemFont = pValue;
  if (pValue)
    setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
}

void TVellCustomEditComboBox::Undo() {
  // Going back is no new edit: the cancel stands.
  const bool cancelled = fCancelled;
  // With no choice made so far, or when the list has shrunk below the remembered row, there is no
  // entry to return to, and the line edit's own undo is used instead.
  if (fLastSelectedIndex < 0 || fLastSelectedIndex >= count()) {
    if (lineEdit())
      lineEdit()->undo();
  } else {
    setCurrentIndex(fLastSelectedIndex);
    setEditText(itemText(fLastSelectedIndex));
  }
  // The setters above can raise editTextChanged, and Change() then clears the flag. Without this
  // line an undone edit would no longer count as cancelled.
  fCancelled = cancelled;
}

void TVellCustomEditComboBox::SelectAll() {
  if (lineEdit())
    lineEdit()->selectAll();
}

// A negative number turns the override off, and paintEvent falls back to the icon of the current
// entry.
void TVellCustomEditComboBox::SetEditImage(int pImageIndex) {
  fEditImage = pImageIndex;
  update();
}

// The pointer is kept as passed, so the list must stay valid until another one is set. Null is
// allowed: the loop then gives every row an empty icon, and the icon size stays as it was.
void TVellCustomEditComboBox::SetImages(IVellImageList* pValue) {
  fImages = pValue;
  if (fImages)
    setIconSize(QSize(fImages->Width(), fImages->Height()));
  for (int i = 0; i < count(); ++i)
    UpdateDecoration(i);
}

// The taller of text and image decides, plus a small margin. With a text height of 15 and images
// of 16, an unscaled control gets 16 + 2 = 18.
int TVellCustomEditComboBox::ItemHeight() const {
  const int styleHeight = QFontMetrics(font()).height();
  return std::max(styleHeight, fImages ? fImages->Height() : 0) + ScaleToControlDpi(this, 2);
}

int TVellCustomEditComboBox::Indent(int pIndex) const {
  return IntRole(*this, pIndex, kIndentRole, 0);
}

// No icon has to be rebuilt here, since the delegate reads the indent each time it paints the row.
void TVellCustomEditComboBox::SetIndent(int pIndex, int pIndent) {
  setItemData(pIndex, pIndent, kIndentRole);
}

int TVellCustomEditComboBox::ImageIndex(int pIndex) const {
  return IntRole(*this, pIndex, kImageRole, -1);
}

void TVellCustomEditComboBox::SetImageIndex(int pIndex, int pImageIndex) {
  setItemData(pIndex, pImageIndex, kImageRole);
  UpdateDecoration(pIndex);
}

int TVellCustomEditComboBox::SelectedImageIndex(int pIndex) const {
  return IntRole(*this, pIndex, kSelectedImageRole, -1);
}

void TVellCustomEditComboBox::SetSelectedImageIndex(int pIndex, int pImageIndex) {
  setItemData(pIndex, pImageIndex, kSelectedImageRole);
  UpdateDecoration(pIndex);
}

int TVellCustomEditComboBox::OverlayIndex(int pIndex) const {
  return IntRole(*this, pIndex, kOverlayRole, -1);
}

void TVellCustomEditComboBox::SetOverlayIndex(int pIndex, int pImageIndex) {
  setItemData(pIndex, pImageIndex, kOverlayRole);
  UpdateDecoration(pIndex);
}

// Builds the row's icon anew from its stored image numbers, so the image setters may be called in
// any order. An index outside the list is ignored.
void TVellCustomEditComboBox::UpdateDecoration(int pIndex) {
  if (pIndex < 0 || pIndex >= count())
    return;
  QIcon icon;
  const int image = ImageIndex(pIndex);
  // Without a valid normal image the icon stays empty, even if an overlay or a selected image is
  // set.
  if (fImages && fImages->HasImage(image)) {
    QImage normal = fImages->Image(image);
    const int overlay = OverlayIndex(pIndex);
    if (!normal.isNull() && fImages->HasImage(overlay)) {
      // Painting on this QImage detaches it from any data it shares, so the overlay does not leak
      // into the image list's picture.
      QPainter painter(&normal);
      painter.drawImage(0, 0, fImages->Image(overlay));
    }
    if (!normal.isNull())
      icon.addPixmap(QPixmap::fromImage(normal), QIcon::Normal);
    const int selected = SelectedImageIndex(pIndex);
    if (fImages->HasImage(selected)) {
      // The overlay is drawn on the normal image only; the selected image is used as it is.
      const QImage open = fImages->Image(selected);
      if (!open.isNull())
        icon.addPixmap(QPixmap::fromImage(open), QIcon::Selected);
    }
  }
  // Set even when empty, so that an icon from an earlier image number does not linger.
  setItemIcon(pIndex, icon);
}

void TVellCustomEditComboBox::Select(int pIndex) {
  // Stored before the callback, so an Undo called from OnSelect already returns to the new choice.
  fLastSelectedIndex = pIndex;
  if (OnSelect)
    OnSelect(this);
  // Cleared last: once the handler has returned, the choice counts as made, whatever the handler
  // did to the flag.
  fCancelled = false;
}

// Runs for typed text and for text set by code alike, so code that must keep fCancelled across a
// text change has to save and restore it, as Undo does.
void TVellCustomEditComboBox::Change() {
  fCancelled = false;
  if (OnChange)
    OnChange(this);
}

void TVellCustomEditComboBox::showPopup() {
  // Focus comes before the flag is set. In the folder combo, gaining focus synchronizes the text,
  // which can run Change() and would clear the flag again.
  if (!hasFocus())
    setFocus(Qt::PopupFocusReason);
  // The popup counts as cancelled until Select or Change says otherwise, so closing it without a
  // choice leaves the flag set.
  fCancelled = true;
  // Called before the list appears, so the handler can still fill it.
  if (OnDropDown)
    OnDropDown(this);
  QComboBox::showPopup();
}

void TVellCustomEditComboBox::hidePopup() {
  QComboBox::hidePopup();
  if (OnCloseUp)
    OnCloseUp(this);
}

void TVellCustomEditComboBox::keyPressEvent(QKeyEvent* pEvent) {
  const int key = pEvent->key();
  const bool listOpen = view() && view()->isVisible();
  // On a closed list QComboBox would step through the entries with these keys. Unless
  // CloseupScrollable is set they are swallowed here, and fCancelled keeps its value.
  if ((key == Qt::Key_Up || key == Qt::Key_Down) && !listOpen && !CloseupScrollable) {
    pEvent->accept();
    return;
  }
  // Every key that gets this far resets the flag, so only Escape leaves it set. The folder combo
  // reads it after this method returns.
  fCancelled = key == Qt::Key_Escape;
  // If the clipboard holds files, the first file name replaces the whole text instead of being
  // inserted at the cursor. With no file formats, an empty file list or a clipboard error, the key
  // goes on to the base class as a normal paste.
  if (pEvent->matches(QKeySequence::Paste) && IsEditable()) {
    try {
      const std::shared_ptr<IVellClipboard> clipboard = GetClipboard();
      const std::vector<std::string> formats = clipboard->Formats();
      const bool hasFiles =
          std::find(formats.begin(), formats.end(), std::string(kMimeUriList)) != formats.end() ||
          std::find(formats.begin(), formats.end(), std::string(kMimeGnomeCopiedFiles)) !=
              formats.end();
      if (hasFiles) {
        const std::vector<std::string> files = GetFileNamesFromClipboard(*clipboard);
        if (!files.empty()) {
          SetEditText(files.front());
          pEvent->accept();
          return;
        }
      }
    } catch (const EClipboardException& error) {
      DebugLog(fmt::format("Paste into the combo box: {}", error.what()));
    }
  }
  QComboBox::keyPressEvent(pEvent);
}

void TVellCustomEditComboBox::paintEvent(QPaintEvent* pEvent) {
  // Custom painting is needed only for a valid edit image. In all other cases the base class draws
  // the current entry's own icon.
  if (fEditImage < 0 || !fImages || !fImages->HasImage(fEditImage)) {
    QComboBox::paintEvent(pEvent);
    return;
  }
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  option.currentIcon = QIcon(QPixmap::fromImage(fImages->Image(fEditImage)));
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

// ---------------------------------------------------------------------------
// The folder combo

/// Hands icon results to the combo; the combo owns it, so a result for a
/// combo that is gone finds no viewer.
class TFolderComboViewer : public IIconViewer {
public:
  explicit TFolderComboViewer(TVellCustomFolderCombo* pCombo) : fCombo(pCombo) {}
  void IconReady(int pIconIndex, TVellIconType pIconType, int64_t pTag) override {
    fCombo->IconReady(pIconIndex, pIconType, pTag);
  }

private:
  TVellCustomFolderCombo* fCombo;
};

TVellCustomFolderCombo::TVellCustomFolderCombo(QWidget* pParent)
    : TVellCustomEditComboBox(pParent), fViewer(std::make_shared<TFolderComboViewer>(this)) {
  // Every way an entry goes (Delete, Clear, the combo's own removeItem)
  // frees its combo item once.
  connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
          [this](const QModelIndex&, int pFirst, int pLast) { RowsRemoved(pFirst, pLast); });
  SetAutoCompleteOptions(fAutoCompleteOptions);
}

// The rows are removed here, while fComboItems still exists, because each removal runs
// RowsRemoved, which searches that list. Left to the base destructor, the rows would outlive the
// list.
TVellCustomFolderCombo::~TVellCustomFolderCombo() {
  fViewer.reset();
  Clear();
}

// The options are remembered even when there is no line edit to apply them to. If both suggest and
// append are asked for, the popup wins over inline completion.
void TVellCustomFolderCombo::SetAutoCompleteOptions(TAutoCompleteOptions pValue) {
  fAutoCompleteOptions = pValue;
  if (!lineEdit())
    return;
  const bool suggest = pValue.Contains(TAutoCompleteOption::acoAutoSuggest);
  if (!suggest && !pValue.Contains(TAutoCompleteOption::acoAutoAppend)) {
    lineEdit()->setCompleter(nullptr);
    return;
  }
  QCompleter* completer = lineEdit()->completer();
  // An editable QComboBox starts with a completer over its own entries, so the model is checked
  // and not just the pointer. Once the path completer is in place, later calls only change its
  // mode.
  if (!completer || completer->model() != shellui_detail::PathCompletionModel(true)) {
    completer = new QCompleter(shellui_detail::PathCompletionModel(true), this);
    lineEdit()->setCompleter(completer);
  }
  completer->setCompletionMode(suggest ? QCompleter::PopupCompletion
                                       : QCompleter::InlineCompletion);
}

// Empty when nothing is selected, and also when the selected entry has no combo item or its item
// has no id list.
std::string TVellCustomFolderCombo::SelectedPath() const {
  const TVellComboItem* item = SelectedComboItem();
  return item && item->PIDL() ? item->PIDL()->DisplayPath() : std::string();
}

// The first -1 leaves the place to InsertItem, the second one asks for the icon to be looked up.
int TVellCustomFolderCombo::Add(const TItemIdListPtr& pItemIdList) {
  return InsertItem(-1, 0, pItemIdList, -1, {});
}

// Sorting applies only when pIndex is negative; an explicit index is used even if Sorted is set.
// The new entry goes before the first one with a greater path: adding "/b" to "/a" and "/c" gives
// index 1. Equal paths go after those present, and entries without an id list are passed over.
int TVellCustomFolderCombo::InsertItem(int pIndex, int pIndent, const TItemIdListPtr& pItemIdList,
                                       int pIconNumber, std::string_view pCaption) {
  auto item = std::make_unique<TVellComboItem>(pItemIdList);
  if (pIndex < 0 && Sorted) {
    // By path in byte order, so "/d/A" and "/d/a" keep their places.
    const std::string path = pItemIdList ? pItemIdList->Path() : std::string();
    pIndex = count();
    for (int i = 0; i < count(); ++i) {
      const TVellComboItem* other = GetVellComboItem(i);
      if (other && other->PIDL() && path.compare(other->PIDL()->Path()) < 0) {
        pIndex = i;
        break;
      }
    }
  }
  return AddComboItem(std::move(item), pIndex, pIndent, pIconNumber, pCaption);
}

int TVellCustomFolderCombo::AddComboItem(std::unique_ptr<TVellComboItem> pItem, int pIndex,
                                         int pIndent, int pIconNumber, std::string_view pCaption) {
  TVellComboItem* item = pItem.get();
  std::string caption(pCaption);
  // An empty caption is replaced by the path. The desktop, or an id list with an empty path, gets
  // its display name instead.
  if (caption.empty() && item->PIDL()) {
    caption = item->PIDL()->Path();
    if (caption.empty() || item->PIDL()->IsSpecialFolder(TVellShellFolder::SF_DESKTOP))
      caption = item->PIDL()->DisplayName(TItemIdListDisplayNameFormat::dnfInFolder);
  }
  item->fCaption = caption;
  // An index outside the list means append: with 3 entries, both -1 and 7 become 3.
  const int index = pIndex >= 0 && pIndex < count() ? pIndex : count();
  // The item must be owned before its row exists. Inserting into an empty combo selects the new
  // row and can fire handlers, and GetVellComboItem accepts only items found in this list.
  fComboItems.push_back(std::move(pItem));
  insertItem(index, ToQ(caption),
             QVariant::fromValue(static_cast<qulonglong>(reinterpret_cast<uintptr_t>(item))));
  SetIndent(index, pIndent);
  // A given icon number is final, so no lookup is queued for it.
  if (pIconNumber >= 0) {
    SetImageIndex(index, pIconNumber);
    SetSelectedImageIndex(index, pIconNumber);
    return index;
  }
  // The plain folder icon is shown at once and stays until the lookup delivers another number, so
  // adding an entry does not wait for its icon.
  const int folder = TVellSystemImageList::GetFolderIconNumber(false);
  SetImageIndex(index, folder);
  SetSelectedImageIndex(index, folder);
  const TVellIconTypes icon{TVellIconType::itNormal};
  // The request carries the item's id as its tag, for IconReady, and the item's token, so that it
  // is cancelled when the entry goes. Without an id list the caption is what gets looked up.
  std::shared_ptr<IWorkItem> work =
      item->PIDL() ? std::make_shared<TIconWorkItem>(item->PIDL(), icon, fViewer, item->Id(),
                                                     item->Token().Get())
                   : std::make_shared<TIconWorkItem>(item->Caption(), icon, fViewer, item->Id(),
                                                     item->Token().Get());
  TWorkerPool::GlobalInstance()->AddWorkItem(work, TPriority::Normal);
  return index;
}

// Frees the combo item too, by way of the model's signal and RowsRemoved. An index outside the
// list is ignored.
void TVellCustomFolderCombo::Delete(int pIndex) {
  if (pIndex >= 0 && pIndex < count())
    removeItem(pIndex);
}

// Goes from the last row to the first, so a removal does not shift the rows still to be visited.
void TVellCustomFolderCombo::Clear() {
  for (int i = count() - 1; i >= 0; --i)
    removeItem(i);
}

// Called before the model drops the rows, so their item data can still be read here. The range
// includes pLast. A row without a combo item has nothing to free.
void TVellCustomFolderCombo::RowsRemoved(int pFirst, int pLast) {
  for (int row = pFirst; row <= pLast; ++row) {
    TVellComboItem* item = GetVellComboItem(row);
    if (!item)
      continue;
    const auto owned = std::find_if(fComboItems.begin(), fComboItems.end(),
                                    [item](const auto& pOwned) { return pOwned.get() == item; });
    if (owned != fComboItems.end())
      fComboItems.erase(owned); // cancels its icon request
  }
}

// The stored number is compared with the owned pointers and not dereferenced. The address of an
// item just erased by RowsRemoved therefore gives null while its row is still in the model.
TVellComboItem* TVellCustomFolderCombo::GetVellComboItem(int pIndex) const {
  if (pIndex < 0 || pIndex >= count())
    return nullptr;
  const QVariant data = itemData(pIndex, Qt::UserRole);
  if (!data.isValid())
    return nullptr;
  auto* item = reinterpret_cast<TVellComboItem*>(static_cast<uintptr_t>(data.toULongLong()));
  // Only the combo's own items count: an entry added through QComboBox's
  // API carries no combo item.
  for (const auto& owned : fComboItems)
    if (owned.get() == item)
      return item;
  return nullptr;
}

// Searched anew for each call, since insertions and removals move rows. A result of -1 tells
// IconReady that the entry has gone.
int TVellCustomFolderCombo::RowOfItem(int64_t pId) const {
  for (int i = 0; i < count(); ++i)
    if (const TVellComboItem* item = GetVellComboItem(i); item && item->Id() == pId)
      return i;
  return -1;
}

// The first row that matches by path or by its shown text wins. The desktop entry is left out of
// the path test, so it can be found only by its text.
int TVellCustomFolderCombo::IndexOfPath(std::string_view pFullPath) const {
  for (int i = 0; i < count(); ++i) {
    if (const TVellComboItem* item = GetVellComboItem(i)) {
      const TItemIdListPtr& pidl = item->PIDL();
      if (pidl && !pidl->IsSpecialFolder(TVellShellFolder::SF_DESKTOP) &&
          SamePath(pidl->DisplayPath(), pFullPath))
        return i;
    }
    if (SamePathText(FromQ(itemText(i)), pFullPath))
      return i;
  }
  return -1;
}

// True for the first 100 ms after the popup closed: closed at 5000, it holds at 5099 and no longer
// at 5100.
bool TVellCustomFolderCombo::IsClosingUp() const {
  return UiClock().NowMs() - fLastCloseUp < 100;
}

// The result is never below the combo's own width, as the search starts from that width less the
// room. With a width of 200 and a room of 44, a longest text of 230 gives 274, while one of 100
// gives 156 + 44 = 200.
int TVellCustomFolderCombo::DroppedWidth() const {
  const int room = ScaleToControlDpi(this, 28) + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  int width = this->width() - room;
  const QFontMetrics metrics(font());
  for (int i = 0; i < count(); ++i)
    width = std::max(width, metrics.horizontalAdvance(itemText(i)));
  return width + room;
}

// Brings selection and text into line. A text that matches an entry selects it and ends the use of
// the typed text; an empty text falls back to the path of the selected entry.
void TVellCustomFolderCombo::SynchronizeText() {
  std::string text = EditText();
  if (text.empty())
    text = SelectedPath();
  const int index = IndexOfPath(text);
  if (index >= 0) {
    if (index != currentIndex())
      setCurrentIndex(index);
    fUseEditText = false;
  } else {
    setCurrentIndex(-1);
    // Clearing the selection also empties the line edit, so the text is put back afterwards.
    SetEditText(text);
  }
}

void TVellCustomFolderCombo::Select(int pIndex) {
  // Cleared before the base class calls OnSelect, so the handler already finds the chosen entry in
  // force and not the typed text.
  fUseEditText = false;
  TVellCustomEditComboBox::Select(pIndex);
}

void TVellCustomFolderCombo::showPopup() {
  // Measured again at each opening, because entries and font may have changed since the last one.
  view()->setMinimumWidth(DroppedWidth());
  TVellCustomEditComboBox::showPopup();
}

void TVellCustomFolderCombo::hidePopup() {
  // Stamped before the base call, so IsClosingUp() is already true when OnCloseUp runs.
  fLastCloseUp = UiClock().NowMs();
  TVellCustomEditComboBox::hidePopup();
}

void TVellCustomFolderCombo::keyPressEvent(QKeyEvent* pEvent) {
  const int key = pEvent->key();
  const bool listOpen = view() && view()->isVisible();
  // With the list open, Enter belongs to the base class, which picks the highlighted entry. With
  // it closed, the text is navigated to and the event ends here.
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !listOpen) {
    const std::string text = EditText();
    NavigateTo(text);
    // Once more after the event: the navigation may have filled the list.
    QPointer<TVellCustomFolderCombo> self(this);
    TDelayedProcedure::CreateAndQueue(
        [self, text] {
          // The combo may have been destroyed before this runs, in which case the QPointer is
          // null. The second navigation happens only if the text now matches an entry.
          if (self && self->IndexOfPath(text) >= 0)
            self->NavigateTo(text);
        },
        0, false);
    pEvent->accept();
    return;
  }
  TVellCustomEditComboBox::keyPressEvent(pEvent);
  // Keys that carry no text, such as the arrows, leave the state alone. Escape is named separately
  // so that it counts even when its event has no text.
  if (!pEvent->text().isEmpty() || key == Qt::Key_Escape) {
    if (Cancelled()) {
      // Undo comes first, because SynchronizeText works from whatever text it finds and would
      // otherwise keep the abandoned one.
      Undo();
      SynchronizeText();
    } else {
      fUseEditText = true;
    }
  }
}

// Text without a matching entry survives both focus changes; only the selection is adjusted.
void TVellCustomFolderCombo::focusInEvent(QFocusEvent* pEvent) {
  TVellCustomEditComboBox::focusInEvent(pEvent);
  SynchronizeText();
}

void TVellCustomFolderCombo::focusOutEvent(QFocusEvent* pEvent) {
  TVellCustomEditComboBox::focusOutEvent(pEvent);
  SynchronizeText();
}

// Looks up the row by item id and drops the result if the entry has gone or no icon was found. It
// changes the widget, so it must run on the GUI thread.
void TVellCustomFolderCombo::IconReady(int pIconIndex, TVellIconType pIconType, int64_t pTag) {
  const int row = RowOfItem(pTag);
  if (row < 0 || pIconIndex < 0)
    return;
  switch (pIconType) {
  case TVellIconType::itNormal:
    // An unchanged number is skipped, which spares rebuilding the row's icon. A selected image
    // that is already set is kept; only a missing one follows the normal image.
    if (pIconIndex != ImageIndex(row)) {
      SetImageIndex(row, pIconIndex);
      if (SelectedImageIndex(row) < 0)
        SetSelectedImageIndex(row, pIconIndex);
    }
    break;
  case TVellIconType::itOverlay:
    if (pIconIndex != OverlayIndex(row))
      SetOverlayIndex(row, pIconIndex);
    break;
  case TVellIconType::itSelected:
    if (pIconIndex != SelectedImageIndex(row))
      SetSelectedImageIndex(row, pIconIndex);
    break;
  }
}

} // namespace norvane
