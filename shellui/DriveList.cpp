/*
 * Shows drives and added locations as rows with capacity, free space and a free-percentage bar,
 * and keeps those figures current. Rows come from a background enumeration of the computer folder,
 * from paths handed to Add, AddDrive or AddEditable, and from change notifications. A work item on
 * the worker pool calculates the figures of a row; DiskSpaceCalculated takes the results, stores
 * them, fills the column texts and may remove the row. Existence checks run apart from this and
 * end in ItemIdListsReceived, which then lets the calculation start. In owner-filled mode there is
 * no enumeration, and notifications only cause figures to be read again.
 */
#include "shellui/DriveList.h"

#include "concurrency/ThreadingPool.h"
#include "foundation/Exceptions.h" // Translate
#include "foundation/PathRules.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/MountTable.h"
#include "shell/ColumnCatalogue.h"
#include "shell/Vistrel.h"
#include "shellui/detail/QtText.h"
#include "ui/Clock.h"
#include "ui/Style.h"

#include <QApplication>
#include <QHelpEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <sys/stat.h>

namespace norvane {

using shellui_detail::FromQ;
using shellui_detail::ToQ;

namespace {

// Runs a step when the scope is left, by return or by exception, so that paired calls such as
// BeginItemsUpdate and EndItemsUpdate stay balanced. Copying is deleted because a copy would run
// the step twice. The step must not throw: a destructor is noexcept by default, so an exception
// leaving it ends the program.
template <typename F> class TFinally {
public:
  explicit TFinally(F pStep) : fStep(std::move(pStep)) {}
  ~TFinally() { fStep(); }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

private:
  F fStep;
};

// The free-percentage column's place among the columns (and its entry's in
// the header menu).
constexpr int kFreePercentagePosition = 4;

// Matches exactly three characters, two backslashes and a star. Such an entry gets the workgroup
// icon in InitializeItem, and UpdateDriveData starts no calculation for it.
bool IsWholeNetwork(std::string_view pPath) {
  return pPath == "\\\\*";
}

// The free-percentage column of the drive list shows its bar; every other
// column is painted as usual.
class TFreeSpaceBarDelegate : public QStyledItemDelegate {
public:
  // The list is also the QObject parent, so it deletes the delegate; fList is a plain back pointer
  // that owns nothing.
  explicit TFreeSpaceBarDelegate(TVellDriveList* pList)
      : QStyledItemDelegate(pList), fList(pList) {}

  void paint(QPainter* pPainter, const QStyleOptionViewItem& pOption,
             const QModelIndex& pIndex) const override {
    // PinColumn gives an index into Columns(), not a model column. Sub-items count from 0 while
    // model column 0 holds the caption, hence the + 1: sub-item 2 is model column 3.
    const int pin = fList->PinColumn();
    if (pin >= 0 && fList->Columns()[pin].SubItemIndex() + 1 == pIndex.column()) {
      PaintPin(pPainter, pOption, pIndex);
      return;
    }
    const int column = fList->FreePercentageColumn();
    TVellDriveListItem* entry = fList->DriveItem(pIndex.row());
    // The order of the tests matters: column must be known to be non-negative before it indexes
    // Columns(). A disabled list, a cell of at most 10 scaled pixels and an entry without a
    // capacity fall back to the ordinary painting, which shows the cell's text instead of a bar.
    if (column < 0 || !entry || !fList->isEnabled() ||
        fList->Columns()[column].SubItemIndex() + 1 != pIndex.column() ||
        pOption.rect.width() <= ScaleToControlDpi(fList, 10) || entry->TotalSpace() < 1) {
      QStyledItemDelegate::paint(pPainter, pOption, pIndex);
      return;
    }
    PaintCellBackground(pPainter, pOption, pIndex);
    // The bar's length uses the exact percentage, the label the rounded one: 37.6 draws 37.6 % of
    // the width and reads "38 %", the same text that FillItemData stores for the cell.
    const double percent = entry->PercentFree();
    TVellDriveList::DrawPercentBar(
        *pPainter, pOption.rect, percent, ToQColor(fList->GetBarColor(*entry)),
        ScaleToControlDpi(fList, 2), fmt::format("{} %", std::lround(percent)), pOption.palette);
  }

private:
  // The cell's background (selection, hover) as the style paints it, no text.
  void PaintCellBackground(QPainter* pPainter, const QStyleOptionViewItem& pOption,
                           const QModelIndex& pIndex) const {
    QStyleOptionViewItem option = pOption;
    // This fills in the text from the model, so the text can only be cleared afterwards; the
    // callers draw their own content on top of the bare background.
    initStyleOption(&option, pIndex);
    option.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &option, pPainter, widget);
  }

  // The pin of a pinned row, a faint one under the mouse to click on.
  void PaintPin(QPainter* pPainter, const QStyleOptionViewItem& pOption,
                const QModelIndex& pIndex) const {
    PaintCellBackground(pPainter, pOption, pIndex);
    TVellDriveListItem* entry = fList->DriveItem(pIndex.row());
    if (!entry)
      return;
    // IsPinned is an optional callback. While it is unset no row counts as pinned, and only the
    // faint pin under the mouse is drawn.
    const bool pinned = fList->IsPinned && fList->IsPinned(entry->Path());
    const bool hot = (pOption.state & QStyle::State_MouseOver) != 0;
    if (!pinned && !hot)
      return;
    const QColor colour = pinned
                              ? pOption.palette.color((pOption.state & QStyle::State_Selected) != 0
                                                          ? QPalette::HighlightedText
                                                          : QPalette::Highlight)
                              : pOption.palette.color(QPalette::Disabled, QPalette::Text);
    // The pin is at most 16 scaled pixels and leaves a pixel free above and below: a row 14 pixels
    // high gives a pin of 12. The box is then centred, so a 16 pixel pin in a cell 36 wide starts
    // 10 pixels in.
    const int size = std::min(ScaleToControlDpi(fList, 16), pOption.rect.height() - 2);
    const QRect box(pOption.rect.left() + (pOption.rect.width() - size) / 2,
                    pOption.rect.top() + (pOption.rect.height() - size) / 2, size, size);
    const QIcon icon = QIcon::fromTheme(QStringLiteral("view-pin-symbolic"));
    // The pixmap is requested at the device's pixel ratio so that it stays sharp on a scaled
    // screen; a painter without a device counts as ratio 1.
    const qreal ratio = pPainter->device() ? pPainter->device()->devicePixelRatioF() : 1.0;
    QPixmap pixmap = icon.isNull() ? QPixmap() : icon.pixmap(QSize(size, size), ratio);
    // Without a usable theme icon a character stands in for it: a filled diamond for a pinned row,
    // a hollow one for the row under the mouse.
    if (pixmap.isNull()) {
      pPainter->save();
      pPainter->setPen(colour);
      pPainter->drawText(box, Qt::AlignCenter,
                         pinned ? QStringLiteral("\u25C6") : QStringLiteral("\u25C7"));
      pPainter->restore();
      return;
    }
    // The symbolic icon takes the colour of the style (it reads in the dark
    // style too).
    QPainter tint(&pixmap);
    // SourceIn keeps the transparency already in the pixmap and replaces only the colour, so the
    // fill takes the shape of the icon rather than becoming a solid square.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(pixmap.rect(), colour);
    // Painting on the pixmap has to end before the pixmap itself is drawn.
    tint.end();
    pPainter->drawPixmap(box, pixmap);
  }

  // Not owned; the delegate asks it for the entries, the column places and the pin callback at
  // each paint.
  TVellDriveList* fList;
};

// Highest model column that gets the delegate. A column beyond it would show neither the bar nor
// the pin.
constexpr int cMaxColumns = 16;
// The custom property number of the pin column.
constexpr uint32_t cPinColumnPid = 0x50494E;

} // namespace

// ---------------------------------------------------------------------------
// Drive types

uint32_t GetDriveTypeOfPath(std::string_view pPath) {
  // Gives the DRIVE_ code for a path. Virtual disk and network paths are answered before stat is
  // called, so the local file system and the mount table are consulted just for the remaining
  // paths. A path that stat cannot reach counts as having no root, which FullRefresh uses to drop
  // entries that are gone.
  if (pPath.empty())
    return DRIVE_NO_ROOT_DIR;
  if (IsVDiskPath(pPath))
    return DRIVE_FIXED;
  if (TVellPathList::IsUNCPath(pPath) || pPath.starts_with("\\\\"))
    return DRIVE_REMOTE;
  const std::string path = RemoveTrailingSeparator(pPath);
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0)
    return DRIVE_NO_ROOT_DIR;
  std::vector<TDriveMount> drives;
  // The path exists at this point, so an unreadable mount table yields "unknown" and not "no
  // root".
  if (ReadDriveMounts(drives).Failed())
    return DRIVE_UNKNOWN;
  // The drive whose mount point is the longest one above the path.
  const TDriveMount* holder = nullptr;
  for (const TDriveMount& drive : drives) {
    const std::string& point = drive.Entry.MountPoint;
    // The character after the mount point must be a separator, or a mere name prefix would match.
    // With mounts "/" and "/mnt/data", the path "/mnt/data/x" has '/' at index 9 and belongs to
    // "/mnt/data"; "/mnt/database" has 'b' there and belongs to "/". The root needs its own test
    // because the character after its single '/' is already part of a name.
    const bool above =
        point == "/" || path == point ||
        (path.starts_with(point) && path.size() > point.size() && path[point.size()] == '/');
    if (above && (!holder || point.size() > holder->Entry.MountPoint.size()))
      holder = &drive;
  }
  return holder ? DriveTypeCode(holder->Kind) : DRIVE_UNKNOWN;
}

// ---------------------------------------------------------------------------
// TVellDriveListItem

double TVellDriveListItem::PercentFree() const {
  // Covers both an unknown total (-1) and a total of 0, so the division below never has a zero
  // divisor. 50 free of 200 gives 25.0.
  if (fTotalSpace < 1)
    return 0;
  return static_cast<double>(fFreeSpace) / static_cast<double>(fTotalSpace) * 100.0;
}

// The text the owner gave takes precedence over the path of the item id list, because a location
// such as a URL may have no path there. Find compares with this value, so an owner-filled entry
// stays reachable under the text it was added with.
std::string TVellDriveListItem::Path() const {
  return fLocation.empty() ? TVellFileListItem::Path() : fLocation;
}

// The type is determined on first use and then kept, which saves a stat and a reading of the mount
// table per call. DRIVE_UNKNOWN doubles as "not determined yet", so a lookup that ended in it is
// repeated at the next call.
uint32_t TVellDriveListItem::DriveType() {
  if (fDriveType == DRIVE_UNKNOWN)
    fDriveType = GetDriveTypeOfPath(Path());
  return fDriveType;
}

// An entry whose list view is missing or of another class gives a null cast and counts as having
// no check under way.
bool TVellDriveListItem::CheckIfExistsTestRunning() const {
  const auto* list = dynamic_cast<const TVellCustomFileList*>(ListView());
  return list && list->IsExistenceCheckRunning(*this);
}

// The reset is dropped, not postponed, while a check runs: ItemIdListsReceived sets the id list
// and the caption and initialises the entry again when the check ends.
void TVellDriveListItem::ResetData() {
  if (CheckIfExistsTestRunning())
    return;
  TVellFileListItem::ResetData();
}

void TVellDriveListItem::AddColumnText(TVistrel& pEngine, int pColumnNumber, int pSubItemIndex) {
  // Without a capacity an empty text is put in place and the base is not asked. Inserting at the
  // index keeps the later texts aligned with their columns: with texts A and B, index 1 gives A,
  // empty, B. An index below 0 or past the end appends.
  if (fTotalSpace <= 0) {
    std::vector<std::string>& texts = RawSubItems();
    if (pSubItemIndex >= 0 && static_cast<size_t>(pSubItemIndex) <= texts.size())
      texts.insert(texts.begin() + pSubItemIndex, std::string());
    else
      texts.emplace_back();
    return;
  }
  TVellFileListItem::AddColumnText(pEngine, pColumnNumber, pSubItemIndex);
}

void TVellDriveListItem::ResetSizeData() {
  // -1 means "not known", 0 "known to have no capacity". DiskSpaceCalculated turns a reported -1
  // into 0 before it compares, so after this reset such a result is not dismissed as unchanged.
  fTotalSpace = -1;
  TVellFileListItem::ResetSizeData();
}

// ---------------------------------------------------------------------------
// TDriveListItemDataWorkItem

void TDriveListItemDataWorkItem::DoWork() {
  // The base calculates the figures first, because the tip is read only when they came out as 0 or
  // more. An Exception from the shell engine is logged and leaves the tip empty; the figures stay
  // valid. The engine is a local one since this runs on a pool thread.
  TCalculateSpaceWorkItem::DoWork();
  if (fTipItem && !fTipItem->IsInvalid() && TotalSpace() >= 0) {
    try {
      TVistrel engine;
      engine.ShowErrorMessages = false;
      engine.SetAbsoluteItemIdList(fTipItem);
      fSystemTooltip = engine.GetInfoTip(false);
    } catch (const Exception& error) {
      DebugLog(fmt::format("The tip of a drive cannot be read: {}", error.what()));
    }
  }
}

// The flag is set before the base's WorkDone, so that whatever this triggers already sees a
// finished item: DiskSpaceCalculated takes the tip only from an item that reports IsDone.
void TDriveListItemDataWorkItem::WorkDone() {
  fDone = true;
  TCalculateSpaceWorkItem::WorkDone();
}

// Attribute 1 is the tip; any other number gives an empty text.
std::string TDriveListItemDataWorkItem::GetStringValue(int pAttribute) const {
  return pAttribute == 1 ? fSystemTooltip : std::string();
}

// ---------------------------------------------------------------------------
// TVellDriveList

TVellDriveList::TVellDriveList(QWidget* pParent)
    : TVellCustomFileList(pParent), fExcludeList(std::make_unique<TVellPathList>()) {
  TVellShellChangeNotifier& notifier = ChangeNotifier();
  using E = TNotificationEvent;
  notifier.SetEventFilter(TNotificationEvents{
      E::neDriveAdd, E::neDriveRemove, E::neShellDriveAdd, E::neDriveSpaceChange, E::neMediaInsert,
      E::neMediaRemove, E::neFolderDelete, E::neFolderRename, E::neFolderUpdate, E::neNetShare,
      E::neServerDisconnect});
  // The results of the enumeration arrive here as well, as neAsyncResult and nePopulated, next to
  // the changes of the computer folder.
  notifier.OnChangePIDL = [this](TObject&, TNotificationEvent pEvent,
                                 const std::shared_ptr<IItemIdList>& pItem1,
                                 const std::shared_ptr<IItemIdList>& pItem2) {
    HandlePidlNotification(pEvent, pItem1, pItem2);
  };
  notifier.Clear();
  notifier.AddPath(TVellShellChangeNotifier::cComputerFolder);
  notifier.SetEnabled(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  SetOleDragDrop(false);
  TVellBaseShellListView::SetReadOnly(true);
  FileSystemOnly = false;
  CheckIfExists = false;
  AutomaticRefresh = true;
  SetAutoSizeColumn(-1);
  SetIsSorted(true);
  fExcludeList->SetCheckIfExists(false);
  // Runs for a path newly put on the exclude list, so excluding a path also removes its row,
  // whichever method added it.
  fExcludeList->OnAdd = [this](const std::string& pPath, int) { ExcludeListAdded(pPath); };
  // Only created here. The first showEvent starts it, or a notification that calls for new
  // figures.
  fUpdateTimer = UiClock().CreateTimer([this] { UpdateTimerTimer(); });
  auto* bars = new TFreeSpaceBarDelegate(this);
  // Column 0, the caption, keeps its ordinary delegate. One delegate serves all the other columns
  // and decides per cell, since the bar and the pin can move to another column.
  for (int logical = 1; logical <= cMaxColumns; ++logical)
    setItemDelegateForColumn(logical, bars);
  // Without tracking, move events arrive only while a button is held, and the faint pin could not
  // follow the mouse.
  setMouseTracking(true);
}

// The work items are shared with the worker pool and can outlive the list, so the enumeration is
// cancelled and each calculation under way is told to end. The timer goes before the entries are
// walked, because its callback uses the list.
TVellDriveList::~TVellDriveList() {
  if (fEnumeratorWorkItem)
    fEnumeratorWorkItem->SetStatus(TTaskStatus::Canceled);
  fUpdateTimer.reset();
  for (int i = 0; i < ItemCount(); ++i)
    if (TVellDriveListItem* entry = DriveItem(i); entry && entry->fCalculationWorkItem)
      entry->fCalculationWorkItem->Terminate();
}

std::unique_ptr<TVellCheckableListItem> TVellDriveList::CreateItem() {
  auto item = std::make_unique<TVellDriveListItem>(this);
  // AddDrive cannot pass the owner's text through the base's Add, so it leaves it in
  // fPendingLocation and the entry picks it up here. Outside such a call the text is empty and
  // Path falls back to the id list.
  item->fLocation = fPendingLocation;
  return item;
}

TVellDriveListItem* TVellDriveList::DriveItem(int pIndex) const {
  return dynamic_cast<TVellDriveListItem*>(Item(pIndex));
}

// Looks the entry up through the base's ReturnItemInList, whereas Find compares the entries' own
// Path texts. Either gives null when there is no such entry.
TVellDriveListItem* TVellDriveList::DriveItemOf(const std::string& pPath) const {
  return dynamic_cast<TVellDriveListItem*>(ReturnItemInList(pPath, 0));
}

// --- Population

void TVellDriveList::FillDriveList() {
  // An owner-filled list is never enumerated, and a second enumeration does not start beside one
  // still running. The drives come in one by one through HandlePidlNotification.
  if (fOwnerFilled || IsPopulating())
    return;
  TItemIdListPtr computer = TVellItemIdList::CreateForSpecialFolder(TVellShellFolder::SF_DRIVES);
  fEnumeratorWorkItem = TShellFolderEnumeratorWorkItem::CreateAndQueue(ChangeNotifier(), computer);
}

// A work item that has completed or was cancelled counts as over even while it is still held, so a
// new enumeration does not depend on nePopulated having arrived.
bool TVellDriveList::IsPopulating() const {
  if (!fEnumeratorWorkItem)
    return false;
  const TTaskStatus status = fEnumeratorWorkItem->GetStatus();
  return status != TTaskStatus::Completed && status != TTaskStatus::Canceled;
}

// The third parameter, a position, is not used. The row index is read after AddDrive because that
// may have sorted the list. Scrolling is left out while a label is edited, so the view does not
// move under the editor.
TVellFileListItem* TVellDriveList::Add(const std::string& pPath, bool pChecked, int) {
  TVellFileListItem* item = AddDrive(pPath, pChecked);
  if (item && pChecked && !IsEditingLabel())
    scrollTo(model()->index(item->Index(), 0));
  return item;
}

// Adds a path, or renews the entry that already has it in an owner-filled list. Gives null when
// the path is excluded, when it is empty in an owner-filled list, or when the entry is refused.
TVellFileListItem* TVellDriveList::AddDrive(const std::string& pPath, bool pChecked) {
  if (IsExcluded(pPath))
    return nullptr;
  TVellFileListItem* item = nullptr;
  if (!fOwnerFilled) {
    item = TVellCustomFileList::Add(TVellItemIdList::Parse(pPath), false, -1);
  } else if (!pPath.empty()) {
    // The owner's locations are found by the text they were given, which
    // also names a location that is no path of this machine (a URL).
    item = Find(pPath);
    // A location that is already there is read again in place and keeps its check; if DoAddItem
    // now refuses it, its row is taken out.
    if (item) {
      item->ResetData();
      if (!DoAddItem(*item)) {
        DeleteItem(item->Index());
        return nullptr;
      }
    } else {
      fPendingLocation = pPath;
      // Clears the pending location even when Add throws; otherwise the next entry created would
      // inherit a location that is not its own.
      TFinally clear([this] { fPendingLocation.clear(); });
      item = TVellCustomFileList::Add(TVellItemIdList::Parse(pPath), false, -1);
    }
  }
  if (!item)
    return nullptr;
  // One check per entry at a time. Until it ends StartDataWorkItem refuses this entry, so its
  // figures come after the check.
  if (!IsExistenceCheckRunning(*item))
    StartExistenceCheck(*item, CheckIfExists);
  if (Checkboxes()) {
    // An entry with no state yet starts unchecked. Since pChecked only ever sets the check, adding
    // an existing path with false leaves a check made earlier alone.
    if (item->CheckState() == TVellSelectionState::ssUnused)
      item->SetCheckState(TVellSelectionState::ssUnChecked);
    if (pChecked)
      item->SetCheckState(TVellSelectionState::ssChecked);
  }
  if (Initialized())
    DoSort();
  return item;
}

// Adds a row that exists only to be typed into and opens its editor. The row has no item id list,
// and this is how closeEditor and FinishEditing recognise it. Gives null while another label is
// being edited.
TVellFileListItem* TVellDriveList::AddEditable(const std::string& pPath, bool pChecked) {
  if (IsEditingLabel())
    return nullptr;
  // Editing needs a writable list. FinishEditing puts the saved setting back, so it has to run at
  // the end of each such edit.
  fOldReadOnly = ReadOnly();
  SetReadOnly(false);
  auto* item = static_cast<TVellFileListItem*>(AddItem());
  item->SetCaption(pPath);
  item->ImageIndex = TVellSystemImageList::GetFolderIconNumber(false);
  item->SetInitialized(true);
  if (Checkboxes())
    item->SetCheckState(pChecked ? TVellSelectionState::ssChecked
                                 : TVellSelectionState::ssUnChecked);
  clearSelection();
  SetItemSelected(item->Index(), true);
  setCurrentIndex(model()->index(item->Index(), 0));
  // Both values are reset before the editor opens, so nothing typed into an earlier editor can be
  // taken for this one's text.
  fTypedText = pPath;
  fTyped = false;
  EditSelected();
  // The editor exists only after EditSelected, so it is looked up now. textEdited fires for
  // changes by the user and not for setText, which is why fTyped stays false when the model merely
  // refills the editor.
  for (QLineEdit* editor : findChildren<QLineEdit*>())
    if (editor->isVisible())
      connect(editor, &QLineEdit::textEdited, this, [this](const QString& pText) {
        fTypedText = FromQ(pText);
        fTyped = true;
      });
  return item;
}

// The result is sorted by character value, so it does not depend on the order of the rows.
// CheckedPaths gives the same paths in row order.
std::vector<std::string> TVellDriveList::CheckedDrives() const {
  std::vector<std::string> paths;
  for (int i = ItemCount() - 1; i >= 0; --i)
    if (Item(i)->CheckState() == TVellSelectionState::ssChecked)
      paths.push_back(Item(i)->Path());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// --- The owner's list

void TVellDriveList::SetOwnerFilled(bool pValue) {
  fOwnerFilled = pValue;
  // An enumeration already under way is cancelled so that it adds no drives to the owner's list;
  // HandlePidlNotification ignores results that still arrive.
  if (pValue && fEnumeratorWorkItem) {
    fEnumeratorWorkItem->SetStatus(TTaskStatus::Canceled);
    fEnumeratorWorkItem.reset();
  }
}

TVellDriveListItem* TVellDriveList::Find(std::string_view pPath) const {
  for (int i = 0; i < ItemCount(); ++i)
    if (TVellDriveListItem* entry = DriveItem(i); entry && SamePath(entry->Path(), pPath))
      return entry;
  return nullptr;
}

void TVellDriveList::SetChecked(std::string_view pPath, bool pChecked) {
  SetCheckState(pPath,
                pChecked ? TVellSelectionState::ssChecked : TVellSelectionState::ssUnChecked);
}

// A path without an entry is ignored. ItemChanged is needed for the view to show the new state.
void TVellDriveList::SetCheckState(std::string_view pPath, TVellSelectionState pState) {
  if (TVellDriveListItem* entry = Find(pPath)) {
    entry->SetCheckState(pState);
    ItemChanged(*entry);
  }
}

void TVellDriveList::Delete(std::string_view pPath) {
  if (TVellDriveListItem* entry = Find(pPath))
    DeleteItem(entry->Index());
}

void TVellDriveList::ExcludeListAdd(std::string_view pPath) {
  if (!IsExcluded(pPath))
    fExcludeList->Add(std::string(pPath)); // removes the entry
  // Covers a path that was on the exclude list before, for which nothing is added above. When the
  // row is already gone, Find gives null and nothing happens.
  Delete(pPath);
}

void TVellDriveList::ExcludeListRemove(std::string_view pPath) {
  // Counts down because a deletion shifts the entries behind it, which have then been visited.
  // Every stored spelling that SamePath treats as equal goes. The drive's row is not added again
  // here.
  for (int i = fExcludeList->Count() - 1; i >= 0; --i)
    if (SamePath((*fExcludeList)[i], pPath))
      fExcludeList->Delete(i);
}

bool TVellDriveList::IsExcluded(std::string_view pPath) const {
  for (int i = 0; i < fExcludeList->Count(); ++i)
    if (SamePath((*fExcludeList)[i], pPath))
      return true;
  return false;
}

std::vector<std::string> TVellDriveList::ExcludedPaths() const {
  std::vector<std::string> paths;
  for (int i = 0; i < fExcludeList->Count(); ++i)
    paths.push_back((*fExcludeList)[i]);
  return paths;
}

std::vector<std::string> TVellDriveList::CheckedPaths() const {
  std::vector<std::string> paths;
  for (int i = 0; i < ItemCount(); ++i)
    if (Item(i)->CheckState() == TVellSelectionState::ssChecked)
      paths.push_back(Item(i)->Path());
  return paths;
}

std::vector<std::string> TVellDriveList::ItemPaths() const {
  std::vector<std::string> paths;
  for (int i = 0; i < ItemCount(); ++i)
    paths.push_back(Item(i)->Path());
  return paths;
}

std::vector<TShellColumnId> TVellDriveList::ShellColumnsOfTheList() {
  std::vector<TShellColumnId> ids;
  // Starts at 1 because column 0 is the name, which cannot be hidden. The free-percentage column
  // is a custom one and is appended by hand.
  for (int number = 1; number < Vistrel().ColumnCount(); ++number)
    ids.push_back(Vistrel().GetShColumnIdFromColumnNumber(number));
  ids.push_back(TShellColumns::VellDriveListFreePercentage());
  return ids;
}

std::vector<std::string> TVellDriveList::ColumnLayout() const {
  auto& self = const_cast<TVellDriveList&>(*this);
  std::vector<std::string> entries;
  const TVellShellListColumns& columns = self.Columns();
  // Widths are stored independent of the screen's scaling. At 150 % the factor is 1440 / 960 =
  // 1.5, and a column 165 wide is stored as 110, which SetColumnLayout scales back to 165. Scaling
  // a number as large as 960 keeps the factor accurate although the result is a whole number.
  const double scale = ScaleToControlDpi(this, 960) / 960.0;
  for (int i = 0; i < columns.Count(); ++i)
    if (columns[i].Visible())
      entries.push_back(fmt::format("{}={}", TShellColumnIdText::KeyText(columns[i].ShColumnId()),
                                    std::lround(columns[i].Width() / scale)));
  // A hidden column is stored with a negative width, so that the one the user
  // hid stays hidden at the next start.
  for (const TShellColumnId& id : self.ShellColumnsOfTheList())
    if (!IsColumnVisible(id))
      entries.push_back(fmt::format("{}=-1", TShellColumnIdText::KeyText(id)));
  return entries;
}

void TVellDriveList::CreateHeaderMenu() {
  TVellCustomFileList::CreateHeaderMenu();
  // Runs after the base has built the menu, since it places an entry of that menu.
  PlaceStickyHeaderMenuItem(TShellColumns::VellDriveListFreePercentage(), kFreePercentagePosition);
}

int TVellDriveList::GetColumnInsertPosition(TVellShellListColumn& pColumn) const {
  // The place is set before the base looks for one, so the column returns to its fixed position
  // when it is shown again.
  if (pColumn.ShColumnId() == TShellColumns::VellDriveListFreePercentage())
    pColumn.FixedPosition = kFreePercentagePosition;
  return TVellCustomFileList::GetColumnInsertPosition(pColumn);
}

// Applies entries in the form ColumnLayout writes, key=width. An entry that cannot be read is
// skipped and the others still count; a column that is not mentioned stays as it is.
void TVellDriveList::SetColumnLayout(const std::vector<std::string>& pEntries) {
  const std::vector<TShellColumnId> shellColumns = ShellColumnsOfTheList();
  for (const std::string& entry : pEntries) {
    // The last '=' separates key and width, so a key that contains one itself is still read whole.
    const size_t equals = entry.rfind('=');
    if (equals == std::string::npos)
      continue;
    int width = 0;
    const char* first = entry.data() + equals + 1;
    const auto [end, error] = std::from_chars(first, entry.data() + entry.size(), width);
    // The number must fill the rest of the entry: "120" is taken, while "120px", an empty width, 0
    // and anything beyond 4000 in size are skipped.
    if (error != std::errc() || end != entry.data() + entry.size() || width == 0 ||
        std::abs(width) > 4000)
      continue;
    TShellColumnId id;
    if (!TShellColumnIdText::TryParseKeyText(std::string_view(entry.data(), equals), id))
      continue;
    // The name column always shows, and the pin column's visibility is a
    // setting of its own: only their widths are taken.
    const bool shownOrHidden =
        std::find(shellColumns.begin(), shellColumns.end(), id) != shellColumns.end();
    // Only the sign counts here, so -1 and -110 both hide the column.
    if (width < 0) {
      if (shownOrHidden)
        HideColumn(id);
      continue;
    }
    if (shownOrHidden && !IsColumnVisible(id))
      ShowColumn(id);
    TVellShellListColumn* column = Columns().GetColumnBySHColumnId(id);
    if (!column || !column->Visible())
      continue;
    column->SetWidth(ScaleToControlDpi(this, width));
    // Kept outside the column because CreateColumns discards the columns and gives the new pin
    // column this width.
    if (id == PinColumnId())
      fPinColumnWidth = column->Width();
  }
}

// --- The pin column

TShellColumnId TVellDriveList::PinColumnId() {
  return TShellColumns::CreateCustomId(cPinColumnPid);
}

void TVellDriveList::SetHasPinColumn(bool pValue) {
  if (pValue == fHasPinColumn)
    return;
  fHasPinColumn = pValue;
  // Columns not made yet are left to the first CreateColumns, which reads the flag. Otherwise they
  // are made anew to add or drop the pin column.
  if (Columns().Count() > 0)
    CreateColumns();
}

// Gives the index within Columns(), or -1 without a pin column; a hidden one still has its index.
// The cast is needed because Columns() cannot be called on a const list.
int TVellDriveList::PinColumn() const {
  const TVellShellListColumn* column =
      const_cast<TVellDriveList*>(this)->Columns().GetColumnBySHColumnId(PinColumnId());
  return column ? column->Index() : -1;
}

// Before the columns exist the answer is what CreateColumns will make of the two flags.
bool TVellDriveList::PinColumnVisible() const {
  const int index = PinColumn();
  return index >= 0 ? const_cast<TVellDriveList*>(this)->Columns()[index].Visible()
                    : fHasPinColumn && !fPinColumnHidden;
}

void TVellDriveList::SetPinColumnVisible(bool pValue) {
  // Recorded even when there is no pin column yet, so that CreateColumns hides or shows it
  // accordingly.
  fPinColumnHidden = !pValue;
  if (PinColumn() < 0 || PinColumnVisible() == pValue)
    return;
  if (pValue)
    ShowColumn(PinColumnId());
  else
    HideColumn(PinColumnId());
}

// --- Settings

void TVellDriveList::SetExcludeList(const std::vector<std::string>& pPaths) {
  // Replaces the whole list. Each Add removes the row of its path through OnAdd, but no row is
  // added for a path that is no longer excluded.
  fExcludeList->Clear();
  for (const std::string& path : pPaths)
    fExcludeList->Add(path);
}

void TVellDriveList::ExcludeListAdded(const std::string& pPath) {
  TVellCustomFileList::DeleteItem(pPath);
}

void TVellDriveList::SetShowShellObjectNames(bool pValue) {
  fShowShellObjectNames = pValue;
  // The captions must be rewritten here, as InitializeItem leaves a caption alone once it is set.
  for (int i = 0; i < ItemCount(); ++i)
    Item(i)->SetCaption(GetItemDisplayName(*Item(i)));
  RefreshView();
}

void TVellDriveList::SetStatusBarColor(TColor pValue) {
  fStatusBarColor = pValue;
  if (isEnabled())
    FullRefresh();
  RefreshView();
}

void TVellDriveList::SetReadOnly(bool pValue) {
  TVellCustomFileList::SetReadOnly(pValue);
}

// --- Refresh

void TVellDriveList::SmartRefresh() {
  fRefreshLater = false;
  FillDriveList();
  for (int i = 0; i < ItemCount(); ++i)
    if (TVellDriveListItem* entry = DriveItem(i))
      StartDataWorkItem(*entry);
  QueueDelayed(300, [this] { UpdateSortArrows(); });
}

void TVellDriveList::FullRefresh() {
  if (fOwnerFilled) {
    // The owner's entries are what it put there: the columns are made anew
    // and every entry reads its data again, checks untouched.
    TVellBaseShellListView::FullRefresh();
    CreateColumns();
    for (int i = 0; i < ItemCount(); ++i) {
      Item(i)->ResetData();
      ItemChanged(*Item(i));
    }
    SmartRefresh();
    return;
  }
  // The entries the user added and the checks the user made survive the
  // rebuild (they are the search roots): every entry that still exists is
  // added again and checked as it was; the listing of "This PC" then adds
  // the drives that are new.
  std::vector<std::string> kept;
  std::vector<std::string> checked;
  // The paths and checks are copied before ClearItems deletes the entries. A row with an empty
  // path, such as one still being typed, is not carried over.
  for (int i = 0; i < ItemCount(); ++i) {
    const TVellCheckableListItem* item = Item(i);
    const std::string path = item->Path();
    if (path.empty())
      continue;
    if (item->CheckState() == TVellSelectionState::ssChecked)
      checked.push_back(path);
    // A path that is gone does not come back.
    if (GetDriveTypeOfPath(path) != DRIVE_NO_ROOT_DIR)
      kept.push_back(path);
  }
  TVellBaseShellListView::FullRefresh();
  BeginItemsUpdate();
  {
    // The update ends with this block, even after an exception, and before SmartRefresh starts
    // work on the new rows.
    TFinally end([this] { EndItemsUpdate(); });
    ClearItems();
    // The columns come before the entries, so that the entries are set up against the new columns.
    CreateColumns();
    // AddDrive leaves out paths that are excluded by now. The checks follow in a second pass, and
    // a checked path that was not added again finds no entry and is skipped.
    for (const std::string& path : kept)
      AddDrive(path, false);
    for (const std::string& path : checked)
      if (TVellFileListItem* item = ReturnItemInList(path, 0); item && Checkboxes())
        item->SetCheckState(TVellSelectionState::ssChecked);
  }
  SmartRefresh();
}

void TVellDriveList::UpdateDriveData(TVellDriveListItem& pEntry) {
  if (!IsWholeNetwork(pEntry.Path()))
    StartDataWorkItem(pEntry);
}

void TVellDriveList::StartDataWorkItem(TVellDriveListItem& pEntry) {
  // A running check blocks the calculation; ItemIdListsReceived starts it later through
  // InitializeItem and UpdateDriveData, which in that case needs the details view.
  if (!isEnabled() || IsExistenceCheckRunning(pEntry))
    return;
  // One calculation per entry at a time, so the timer, tooltips and notifications can ask as often
  // as they like. A finished or cancelled one is replaced.
  if (pEntry.fCalculationWorkItem) {
    const TTaskStatus status = pEntry.fCalculationWorkItem->GetStatus();
    if (status != TTaskStatus::Completed && status != TTaskStatus::Canceled)
      return;
  }
  // The work item is given the path, a tag and a cancellation token instead of the row itself,
  // because the row may be deleted while the pool works.
  auto workItem = std::make_shared<TDriveListItemDataWorkItem>(
      pEntry.Path(), DiskSpaceViewer(), TagOf(pEntry), pEntry.CancellationToken(),
      pEntry.AbsoluteItemIdList());
  workItem->fTipItem = pEntry.AbsoluteItemIdList();
  // Stored before it is queued, so the entry already refers to it when a pool thread finishes it
  // quickly.
  pEntry.fCalculationWorkItem = workItem;
  TWorkerPool::GlobalInstance()->AddWorkItem(workItem, TPriority::Normal);
}

void TVellDriveList::DiskSpaceCalculated(const std::string& pPath, int64_t pTotalSpace,
                                         int64_t pFreeSpace) {
  // The row is looked up by path because it may have been removed while the calculation ran.
  TVellDriveListItem* entry = DriveItemOf(pPath);
  if (!entry)
    return;
  // The figures may be those of an earlier calculation of the entry while a
  // newer one still runs and writes its tip: that one's tip is taken when
  // it ends.
  if (auto* workItem = dynamic_cast<TDriveListItemDataWorkItem*>(entry->fCalculationWorkItem.get());
      workItem && workItem->IsDone()) {
    entry->SystemTooltip = workItem->GetStringValue(1);
    entry->fCalculationWorkItem.reset();
  }
  // A negative total means that no figures could be had. A drive-letter row then goes if it is an
  // optical drive or if the list shows only what exists; other rows stay, without figures.
  if (pTotalSpace < 0 && IsDriveLetterPath(pPath) &&
      (entry->DriveType() == DRIVE_CDROM || CheckIfExists)) {
    DeleteItem(entry->Index());
    return;
  }
  // From here on "no figures" is a capacity of 0, which FillItemData shows as blank texts.
  if (pTotalSpace == -1) {
    pTotalSpace = 0;
    pFreeSpace = 0;
  }
  // Nothing is redrawn while the formatted free space reads the same. The stored value is not
  // updated in that case, so small changes add up against it until the text differs.
  if (entry->SubItemsFilled && entry->fTotalSpace == pTotalSpace &&
      FormatFileSize(entry->fFreeSpace, false) == FormatFileSize(pFreeSpace, false))
    return;
  entry->fTotalSpace = pTotalSpace;
  const int64_t oldFree = entry->fFreeSpace;
  entry->fFreeSpace = pFreeSpace;
  if (pTotalSpace >= 0)
    FillItemData(*entry, -1, false);
  // This can delete the row, so the reference must not be used after it.
  UpdateAvailability(*entry, CheckIfExists);
  // The entry may be gone now.
  entry = DriveItemOf(pPath);
  RefreshView();
  // Compares exact bytes and reports changes of the free space only; a changed total with the same
  // free space raises no event. The event passes the values now stored in the entry.
  if (entry && oldFree != pFreeSpace && OnDriveSpaceChanged)
    OnDriveSpaceChanged(this, entry->Path(), entry->fTotalSpace, entry->fFreeSpace);
}

void TVellDriveList::UpdateAvailability(TVellDriveListItem& pEntry, bool pCheckIfExists) {
  // The row is deleted when the check applies and the entry is unavailable, so the caller's
  // reference may be dead on return. In this mode a row that stays is left as it is, without a new
  // icon.
  if (pCheckIfExists) {
    if (!pEntry.IsAvailable())
      DeleteItem(pEntry.Index());
    return;
  }
  // Only network rows change their icon with availability; InitializeItem gives them the offline
  // one until figures arrive. drawRow marks any unavailable row with a cross.
  if (pEntry.DriveType() == DRIVE_REMOTE) {
    pEntry.ImageIndex = TVellSystemImageList::GetIndexFromIconNames(
        pEntry.IsAvailable() ? std::vector<std::string>{"folder-remote", "network-server"}
                             : std::vector<std::string>{"network-offline", "folder-remote"});
  }
  ItemChanged(pEntry);
}

// Starting anew merges bursts: three notifications within a second, each asking for 1000 ms, lead
// to one update a second after the last. With 0 or less the timer stays stopped.
void TVellDriveList::RestartTimer(int pMilliseconds) {
  fUpdateTimer->Stop();
  if (pMilliseconds > 0)
    fUpdateTimer->Start(pMilliseconds);
}

void TVellDriveList::UpdateTimerTimer() {
  // Sets the regular interval again, since a notification may have brought this tick forward with
  // a shorter one.
  RestartTimer(static_cast<int>(DefaultUpdateInterval));
  for (int i = 0; i < ItemCount(); ++i)
    if (TVellDriveListItem* entry = DriveItem(i))
      StartDataWorkItem(*entry);
}

void TVellDriveList::HandlePidlNotification(TNotificationEvent pEvent,
                                            const TItemIdListPtr& pItemIdList1,
                                            const TItemIdListPtr&) {
  switch (pEvent) {
  case TNotificationEvent::neFolderUpdate:
    if (pItemIdList1 && pItemIdList1->IsSpecialFolder(TVellShellFolder::SF_DRIVES))
      RestartTimer(1000);
    break;
  case TNotificationEvent::neAsyncResult:
    // A drive found by the enumeration. Other contents of the computer folder, those without a
    // path or not a drive root, are left out, and so are results reaching an owner-filled list.
    if (pItemIdList1 && !fOwnerFilled) {
      const std::string path = pItemIdList1->Path();
      if (!path.empty() && IsDriveRootPath(path))
        AddDrive(path, false);
    }
    break;
  case TNotificationEvent::nePopulated:
    fEnumeratorWorkItem.reset();
    break;
  default:
    break;
  }
}

void TVellDriveList::HandlePathNotification(TNotificationEvent pEvent, const std::string& pPath1,
                                            const std::string& pPath2) {
  if (!isEnabled())
    return;
  // New rows or a sort would disturb the open editor, so the change is only noted; FinishEditing
  // then refreshes everything instead of replaying single events.
  if (IsEditingLabel()) {
    fRefreshLater = true;
    return;
  }
  // The application sees the event first and can set handled to keep the list from reacting
  // itself.
  if (OnShellNotification) {
    bool handled = false;
    OnShellNotification(this, pEvent, TVellItemIdList::Parse(pPath1),
                        pPath2.empty() ? TVellItemIdList::NullItemIdList()
                                       : TVellItemIdList::Parse(pPath2),
                        handled);
    if (handled)
      return;
  }
  using E = TNotificationEvent;
  if (fOwnerFilled) {
    // The owner adds, removes and moves its locations; the list reads the
    // figures again.
    if (pEvent == E::neDriveSpaceChange || pEvent == E::neDriveAdd || pEvent == E::neDriveRemove) {
      RestartTimer(1000);
    } else if (TVellDriveListItem* entry = DriveItemOf(pPath1);
               entry && (pEvent == E::neFolderUpdate || pEvent == E::neNetShare ||
                         pEvent == E::neMediaInsert || pEvent == E::neMediaRemove)) {
      UpdateDriveData(*entry);
    }
    return;
  }
  // A drive reported as added whose path does not exist is treated as removed, so no dead row
  // appears.
  if (pEvent == E::neDriveAdd && GetDriveTypeOfPath(pPath1) == DRIVE_NO_ROOT_DIR)
    pEvent = E::neDriveRemove;
  switch (pEvent) {
  case E::neFileRename:
  case E::neFolderRename:
    // The same path twice means that only the displayed name may have changed, so the caption is
    // renewed. With two different paths the entry moves to the new one and keeps its row.
    if (SamePath(pPath1, pPath2)) {
      if (TVellFileListItem* item = ReturnItemInList(pPath1, 0))
        item->SetCaption(GetItemDisplayName(*item));
    } else if (TVellFileListItem* item = ReturnItemInList(pPath1, 0)) {
      item->SetPath(pPath2);
      item->SetCaption(GetItemDisplayName(*item));
      ItemChanged(*item);
    }
    break;
  case E::neDriveAdd:
  case E::neShellDriveAdd:
  case E::neMediaInsert:
    AddDrive(pPath1, false);
    break;
  case E::neMediaRemove:
    if (TVellDriveListItem* entry = DriveItemOf(pPath1)) {
      // A fixed disk disappears together with its medium. Another drive, such as a card reader,
      // keeps its row and has its figures read again, which marks it as unavailable if there are
      // none.
      if (entry->DriveType() == DRIVE_FIXED)
        TVellCustomFileList::DeleteItem(pPath1);
      else
        UpdateDriveData(*entry);
    }
    break;
  case E::neDriveRemove:
  case E::neFolderDelete:
    if (TVellDriveListItem* entry = DriveItemOf(pPath1)) {
      // An unmounted drive's folder now belongs to the drive above it: its
      // figures would be that drive's, so the entry goes.
      const bool unmounted = pEvent == E::neDriveRemove && !IsDriveRootPath(pPath1);
      if (CheckIfExists || unmounted || entry->DriveType() == DRIVE_REMOVABLE)
        TVellCustomFileList::DeleteItem(pPath1);
      else
        UpdateDriveData(*entry);
    }
    break;
  case E::neDriveSpaceChange:
    // Waits a second instead of calculating at once, because space changes tend to come in quick
    // succession while files are written.
    RestartTimer(1000);
    break;
  case E::neFolderUpdate:
  case E::neNetShare:
    if (TVellDriveListItem* entry = DriveItemOf(pPath1))
      UpdateDriveData(*entry);
    break;
  default:
    break;
  }
}

void TVellDriveList::ItemIdListsReceived(IItemIdListWorkItem& pWorkItem) {
  auto* workItem = dynamic_cast<IWorkItem*>(&pWorkItem);
  // The tag leads back to the row that asked for the check; it finds nothing when that row has
  // been deleted in the meantime.
  TVellFileListItem* found = workItem ? ItemOfTag(workItem->GetTag()) : nullptr;
  auto* entry = dynamic_cast<TVellDriveListItem*>(found);
  if (!entry)
    return;
  // Must come before InitializeItem below: while the check counts as running, StartDataWorkItem
  // would refuse and the entry would get no figures.
  ForgetExistenceCheck(*entry);
  const TItemIdListPtr resolved = pWorkItem.ItemIdList();
  const bool invalid = !resolved || resolved->IsInvalid();
  // A failed check leaves the former id list in place.
  if (!invalid)
    entry->SetAbsoluteItemIdList(resolved);
  DoListItemAction(entry, invalid ? TVellListItemAction::shiPathCheckFailed
                                  : TVellListItemAction::shiPathCheckSucceeded);
  if (CheckIfExists && invalid) {
    DeleteItem(entry->Index());
    return;
  }
  // Renewed now because a resolved id list can supply the display name where only the path could
  // be shown before.
  entry->SetCaption(GetItemDisplayName(*entry));
  InitializeItem(*entry);
  ItemChanged(*entry);
}

// --- Items, columns and drawing

void TVellDriveList::CreateColumns() {
  Vistrel().SetSpecialFolder(TVellShellFolder::SF_DRIVES);
  // Everything worth keeping is read before ClearColumns discards the old columns, first the pin
  // column's state and then the widths of the shell columns.
  if (const int pin = PinColumn(); pin >= 0) {
    // The pin column's width and visibility outlive the rebuild (the shell
    // columns' widths are remembered by number; it has none).
    fPinColumnHidden = !Columns()[pin].Visible();
    if (Columns()[pin].Visible())
      fPinColumnWidth = Columns()[pin].Width();
  }
  StoreColumnWidths();
  ClearColumns(false);
  // Read before SetColumnsCreated below turns it. The first build uses default widths, later ones
  // the remembered widths.
  const bool first = !ColumnsCreated();
  using C = TShellColumns;
  if (first) {
    // Every column hidden but the name and the figures; a remembered width
    // of 0 shows a column at its default width.
    ResetColumnWidths();
    for (const TShellColumnId& id :
         {C::FullCapacity(), C::FreeSize(), C::VellDriveListFreePercentage()})
      if (const int number = Vistrel().GetIndexOfShColumnId(id); number >= 0)
        SetRememberedColumnWidth(number, 0);
  }
  Columns().BeginUpdate();
  {
    // While the update is open InitializeItem returns at once, so no entry is filled against
    // half-made columns. The guard ends it even if reading a column throws.
    TFinally end([this] { Columns().EndUpdate(); });
    // The columns the user left shown, in the folder's order: a hidden one
    // remembers its width negated (nothing remembered is hidden too).
    std::vector<TShellColumnId> shown{C::Name()};
    if (Details()) {
      // Bounded by both the folder's number of columns and the highest one the list allows.
      const int count = std::min(Vistrel().ColumnCount(), GetMaxColumn() + 1);
      for (int number = 1; number < count; ++number)
        if (RememberedColumnWidth(number) >= 0)
          shown.push_back(Vistrel().GetShColumnIdFromColumnNumber(number));
      const TShellColumnId percentage = C::VellDriveListFreePercentage();
      if (RememberedColumnWidth(Vistrel().GetIndexOfShColumnId(percentage)) >= 0)
        shown.push_back(percentage);
    }
    for (const TShellColumnId& id : shown) {
      TColumnInfo info = ReadColumnInfo(id);
      const int remembered =
          info.fShellIndex >= 0 ? RememberedColumnWidth(info.fShellIndex) : kNoRememberedWidth;
      // A remembered 0 shows the column but holds no width, so it falls through to the defaults.
      // For the figure columns these are the shell's width less 20, but at least 70: 120 becomes
      // 100, and 80 becomes 70.
      if (remembered > 0 && !first)
        info.fWidth = remembered;
      else if (id == C::Name())
        info.fWidth = fShowShellObjectNames ? 200 : 70;
      else if (id == C::VellDriveListFreePercentage())
        info.fWidth = 110;
      else
        info.fWidth = std::max(info.fWidth - 20, 70);
      if (id == C::VellDriveListFreePercentage()) {
        info.fAlignment = TAlignment::taCenter;
        if (info.fTitle.empty())
          info.fTitle = Vistrel().GetColumnText(id, true);
      }
      if (id != C::Name() && id != C::VellDriveListFreePercentage())
        info.fAlignment = TAlignment::taRightJustify;
      TVellShellListColumn& column = AddColumn(info);
      if (id == C::VellDriveListFreePercentage())
        column.FixedPosition = kFreePercentagePosition;
    }
    if (fHasPinColumn) {
      TColumnInfo info;
      // -1 marks a column the shell does not know, which FillItemData skips for that reason.
      info.fShellIndex = -1;
      info.fShellColumn = PinColumnId();
      info.fTitle = Translate("Pin");
      info.fWidth = 35;
      info.fAlignment = TAlignment::taCenter;
      TVellShellListColumn& pin = AddColumn(info);
      if (fPinColumnWidth > 0)
        pin.SetWidth(fPinColumnWidth);
      // The pin column is added last and then moved to the front; its width is set before and its
      // hiding applied after the move.
      Columns().Move(pin.Index(), 0);
      if (fPinColumnHidden)
        pin.HideCustomColumn();
    }
  }
  // A figure column, and the pin column, is never narrower than its caption
  // with the sort arrow beside it ("Total size", "% Free space" in a larger
  // font or another language).
  const int arrow = style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, this) +
                    style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
  for (int i = 0; i < Columns().Count(); ++i) {
    TVellShellListColumn& column = Columns()[i];
    const bool pin = column.ShColumnId() == PinColumnId();
    // Later builds leave the widths alone, since they are the user's. The exception is a pin
    // column without a stored width, for instance one switched on after the first build.
    if (column.ShColumnId() == TShellColumns::Name() || (!first && !(pin && fPinColumnWidth == 0)))
      continue;
    // With a caption needing 80 pixels and an arrow of 20, a column 70 wide grows to 100, while
    // one 110 wide stays.
    const int needed = Header()->sectionSizeHint(column.SubItemIndex() + 1) + arrow;
    if (column.Visible() && column.Width() < needed)
      column.SetWidth(needed);
  }
  // Looked up once per build. FillItemData compares each column's shell index with these to tell
  // which text to write.
  fTotalSpaceShellColumnIndex = Vistrel().GetIndexOfShColumnId(TShellColumns::FullCapacity());
  fFreeSpaceShellColumnIndex = Vistrel().GetIndexOfShColumnId(TShellColumns::FreeSize());
  fNetworkAddressShellIndex = Vistrel().GetIndexOfShColumnId(TShellColumns::NetworkLocation());
  SetColumnsCreated(true);
  UpdateSortArrows();
  if (OnCreateColumns)
    OnCreateColumns(this);
  AdjustAutoSizeColumn();
}

// A hidden column gives -1 like a missing one, so the delegate draws no bar for it.
int TVellDriveList::FreePercentageColumn() const {
  auto& columns = const_cast<TVellDriveList*>(this)->Columns();
  const TVellShellListColumn* column =
      columns.GetColumnBySHColumnId(TShellColumns::VellDriveListFreePercentage());
  return column && column->Visible() ? column->Index() : -1;
}

// Gives an entry its icon, sub-items, check state and caption, then asks for its figures. It may
// run more than once for an entry, so what has been set before is kept.
void TVellDriveList::InitializeItem(TVellCheckableListItem& pItem) {
  auto* entry = dynamic_cast<TVellDriveListItem*>(&pItem);
  if (!entry || Columns().UpdateCount() > 0)
    return;
  const std::string path = entry->Path();
  // The network entry gets its icon each time. For the others an icon already chosen stays, or it
  // would undo what UpdateAvailability set for a network row.
  if (IsWholeNetwork(path))
    entry->ImageIndex = TVellSystemImageList::GetIndexFromIconNames({"network-workgroup"});
  else if (entry->ImageIndex < 0) {
    switch (entry->DriveType()) {
    case DRIVE_REMOTE:
      entry->ImageIndex =
          TVellSystemImageList::GetIndexFromIconNames({"network-offline", "folder-remote"});
      break;
    case DRIVE_REMOVABLE:
      entry->ImageIndex =
          TVellSystemImageList::GetIndexFromIconNames({"drive-removable-media", "drive-harddisk"});
      break;
    case DRIVE_CDROM:
      entry->ImageIndex =
          TVellSystemImageList::GetIndexFromIconNames({"drive-optical", "media-optical"});
      break;
    default:
      entry->ImageIndex = IsDriveRootPath(path)
                              ? TVellSystemImageList::GetIndexFromIconNames({"drive-harddisk"})
                              : TVellSystemImageList::GetFolderIconNumber(false);
      break;
    }
  }
  PrepareSubItems(*entry);
  TVellBaseShellListView::InitializeItem(*entry);
  if (Checkboxes() && entry->CheckState() == TVellSelectionState::ssUnused)
    entry->SetCheckState(TVellSelectionState::ssUnChecked);
  if (!entry->IsCaptionSet())
    entry->SetCaption(GetItemDisplayName(*entry));
  // The figures show only in the details view, so no calculation is started for other views.
  if (Details())
    UpdateDriveData(*entry);
}

// Writes the texts of one column, or of all when pColumn is negative. DiskSpaceCalculated passes
// -1; CompareItems asks just for the column it sorts by.
void TVellDriveList::FillItemData(TVellCheckableListItem& pItem, int pColumn, bool) {
  auto* entry = dynamic_cast<TVellDriveListItem*>(&pItem);
  if (!entry || !Details() || Columns().Count() == 0)
    return;
  PrepareSubItems(*entry);
  TVistrel engine;
  engine.ShowErrorMessages = false;
  const TItemIdListPtr& absolute = entry->AbsoluteItemIdList();
  if (absolute && !absolute->IsInvalid())
    engine.SetAbsoluteItemIdList(absolute);
  std::vector<std::string>& texts = entry->RawSubItems();
  for (int i = 1; i < Columns().Count(); ++i) {
    if (pColumn >= 0 && i != pColumn)
      continue;
    const TVellShellListColumn& column = Columns()[i];
    const int subItem = column.SubItemIndex();
    const int number = column.ShellIndex();
    // Leaves out columns without a sub-item, the pin column with its shell index of -1, and
    // columns for which the entry has no text slot yet.
    if (subItem < 0 || static_cast<size_t>(subItem) >= texts.size() || number == -1)
      continue;
    std::string text;
    // Without a capacity each text becomes empty, which also wipes figures of an earlier
    // calculation. The network address alone is still read, since it does not depend on the
    // figures.
    if (entry->fTotalSpace > 0) {
      if (number == fTotalSpaceShellColumnIndex)
        text = FormatFileSize(entry->fTotalSpace, false);
      else if (number == fFreeSpaceShellColumnIndex)
        text = FormatFileSize(entry->fFreeSpace, false);
      else if (column.ShColumnId() == TShellColumns::VellDriveListFreePercentage())
        text = fmt::format("{} %", std::lround(entry->PercentFree()));
      else if (absolute && !absolute->IsInvalid())
        text = engine.GetColumnText(column.ShColumnId(), false);
    } else if (number == fNetworkAddressShellIndex && absolute && !absolute->IsInvalid()) {
      text = engine.GetColumnText(column.ShColumnId(), false);
    }
    texts[static_cast<size_t>(subItem)] = text;
  }
  // Lets DiskSpaceCalculated skip equal results from now on; before this, even unchanged figures
  // have to be written once.
  entry->SubItemsFilled = true;
  DoListItemAction(entry, TVellListItemAction::shiDataLoaded);
  ItemChanged(*entry);
}

std::string TVellDriveList::GetItemDisplayName(TVellCheckableListItem& pItem, TVistrel* pEngine) {
  if (pEngine)
    return pEngine->ObjectName();
  const std::string path = pItem.Path();
  if (!fShowShellObjectNames)
    return path;
  const TItemIdListPtr& absolute = pItem.AbsoluteItemIdList();
  // Until the id list is resolved the path serves as the name; ItemIdListsReceived renews the
  // caption afterwards.
  if (!absolute || !absolute->IsResolved() || absolute->IsInvalid())
    return path;
  if (TVellPathList::IsUNCPath(path)) {
    // A normal name without a backslash does not tell where the share is, so the path form is used
    // in its place.
    std::string name = absolute->DisplayName(TItemIdListDisplayNameFormat::dnfNormal);
    return name.find('\\') == std::string::npos
               ? absolute->DisplayName(TItemIdListDisplayNameFormat::dnfPath)
               : name;
  }
  if (IsDriveRootPath(path)) {
    // As a file manager names a drive: its name and where it is ("Label
    // (C:)" there, "data (/mnt/data)" here).
    const std::string name = absolute->DisplayName(TItemIdListDisplayNameFormat::dnfInFolder);
    // An empty name, or one equal to the path, shows the path alone and avoids a caption such as
    // "/ (/)".
    return name.empty() || name == path ? path : fmt::format("{} ({})", name, path);
  }
  return absolute->DisplayName(TItemIdListDisplayNameFormat::dnfPath);
}

void TVellDriveList::DoSort() {
  // Sorting would move the row under the open editor. An edit that adds an entry leads to a sort
  // again through AddDrive.
  if (IsEditingLabel())
    return;
  TVellCustomFileList::DoSort();
  if (TVellCheckableListItem* selected = Selected())
    scrollTo(model()->index(selected->Index(), 0));
}

TColor TVellDriveList::GetBarColor(TVellDriveListItem& pEntry) {
  // A full disc is normal for optical media and deserves no warning colour.
  if (pEntry.DriveType() == DRIVE_CDROM)
    return fStatusBarColor;
  const double percent = pEntry.PercentFree();
  // The error level is tested first, so it should lie below the warning level. With levels of 5
  // and 15, for example, 4.9 gives the error colour, 5.0 the warning colour and 15.0 the normal
  // one.
  if (percent < ErrorLevelPercent)
    return ErrorColor;
  if (percent < WarnLevelPercent)
    return WarnColor;
  return fStatusBarColor;
}

void TVellDriveList::DrawPercentBar(QPainter& pPainter, const QRect& pRect, double pPercent,
                                    const QColor& pBarColor, int pInset, const std::string& pText,
                                    const QPalette& pPalette) {
  pPainter.save();
  QRect box = pRect.adjusted(pInset, pInset, -pInset, -pInset);
  pPainter.setPen(pPalette.color(QPalette::Mid));
  pPainter.setBrush(pPalette.color(QPalette::Button));
  // A rectangle drawn with a one pixel pen reaches one pixel further right and down than its size,
  // so it is made smaller to stay within the box.
  pPainter.drawRect(box.adjusted(0, 0, -1, -1));
  QRect bar = box.adjusted(1, 1, -1, -1);
  // A cell 110 wide with an inset of 2 leaves 106 for the box and 104 inside its frame, so 25 %
  // fills 26 pixels. Clamping keeps the bar within the frame for any input.
  bar.setWidth(static_cast<int>(std::lround(bar.width() * std::clamp(pPercent, 0.0, 100.0) / 100)));
  if (bar.width() > 0)
    pPainter.fillRect(bar, pBarColor);
  // The text is drawn in two parts: over the bar in a colour that reads on
  // the bar's own colour (which stays the same in either style), over the
  // rest of the box in the style's text colour, so a text that straddles
  // the bar's end reads in the dark style too.
  const QString text = ToQ(pText);
  // By the bar's perceived brightness (a bright green has a low HSL lightness).
  const double luminance =
      0.299 * pBarColor.red() + 0.587 * pBarColor.green() + 0.114 * pBarColor.blue();
  // Pure green has 0.587 * 255, about 150, and gets black text; pure red has about 76 and gets
  // white.
  const QColor onBar = luminance > 128 ? QColor(Qt::black) : QColor(Qt::white);
  const QRect rest(bar.right() + 1, pRect.top(), pRect.right() - bar.right(), pRect.height());
  pPainter.setClipRect(rest);
  pPainter.setPen(pPalette.color(QPalette::Text));
  // Both drawings centre the text in the full cell and differ only in clip and pen, so the two
  // halves of a letter at the bar's end meet exactly.
  pPainter.drawText(pRect, Qt::AlignCenter, text);
  if (bar.width() > 0) {
    pPainter.setClipRect(
        QRect(pRect.left(), pRect.top(), bar.right() + 1 - pRect.left(), pRect.height()));
    pPainter.setPen(onBar);
    pPainter.drawText(pRect, Qt::AlignCenter, text);
  }
  pPainter.restore();
}

// Gives a negative, zero or positive result for the column sorted by, or by the name when there is
// none. Entries of another class compare as equal.
int TVellDriveList::CompareItems(TVellCheckableListItem& pItem1, TVellCheckableListItem& pItem2) {
  auto* a = dynamic_cast<TVellDriveListItem*>(&pItem1);
  auto* b = dynamic_cast<TVellDriveListItem*>(&pItem2);
  if (!a || !b)
    return 0;
  using C = TShellColumns;
  TShellColumnId column = SortedBy();
  if (!column.IsValid())
    column = C::Name();
  int result = 0;
  const auto compareCaptions = [&] { return CompareText(a->Caption(), b->Caption()); };
  if (column == C::Name()) {
    const std::string pathA = a->Path();
    const std::string pathB = b->Path();
    // Two entries with the same path are told apart by their captions, where one starting with a
    // backslash sorts after one that does not.
    if (SamePath(pathA, pathB)) {
      const std::string captionA = a->Caption();
      const std::string captionB = b->Caption();
      const bool shareA = !captionA.empty() && captionA.front() == '\\';
      const bool shareB = !captionB.empty() && captionB.front() == '\\';
      if (!captionA.empty() && !captionB.empty() && shareA != shareB)
        result = shareA ? 1 : -1;
      else
        result = compareCaptions();
    } else if (pathA.empty() != pathB.empty()) {
      // An entry without a path, such as a row still being typed, goes behind the others.
      result = pathA.empty() ? 1 : -1;
    } else {
      const bool shareA = !pathA.empty() && pathA.front() == '\\';
      const bool shareB = !pathB.empty() && pathB.front() == '\\';
      // Local paths come before network shares; within each group the paths decide.
      result = shareA != shareB ? (shareA ? 1 : -1) : CompareText(pathA, pathB);
    }
  } else if (column == PinColumnId()) {
    // Pinned rows first, each group in the natural order of the paths.
    const bool pinnedA = IsPinned && IsPinned(a->Path());
    const bool pinnedB = IsPinned && IsPinned(b->Path());
    result = pinnedA != pinnedB ? (pinnedA ? -1 : 1) : CompareTextLogical(a->Path(), b->Path());
  } else if (column == C::FullCapacity() || column == C::FreeSize() ||
             column == C::VellDriveListFreePercentage()) {
    const auto value = [&](TVellDriveListItem& pEntry) -> int64_t {
      if (column == C::FullCapacity())
        return pEntry.fTotalSpace;
      if (column == C::FreeSize())
        return pEntry.fFreeSpace;
      // Compares the rounded percentage, the number the user sees: 24.6 and 25.4 both count as 25,
      // and the captions then decide. An unknown capacity counts as 0.
      return pEntry.fTotalSpace <= 0 ? 0 : std::lround(pEntry.PercentFree());
    };
    const int64_t va = value(*a);
    const int64_t vb = value(*b);
    result = va < vb ? -1 : va > vb ? 1 : compareCaptions();
  } else {
    const int sortColumn = SortColumn();
    const int subItem = GetSubItemIndex(sortColumn);
    if (sortColumn >= 0 && subItem >= 0) {
      for (TVellDriveListItem* entry : {a, b})
        if (entry->RawSubItems().size() < static_cast<size_t>(subItem) + 1)
          FillItemData(*entry, sortColumn, false);
      const auto& textsA = a->RawSubItems();
      const auto& textsB = b->RawSubItems();
      const size_t at = static_cast<size_t>(subItem);
      result = CompareTextLogical(at < textsA.size() ? textsA[at] : std::string(),
                                  at < textsB.size() ? textsB[at] : std::string());
    }
  }
  // The whole result is negated, so a reversed order also puts pinned rows last and turns round
  // the order of ties.
  return ReverseSortOrder() ? -result : result;
}

// --- Editing and keys

void TVellDriveList::EditCancelled(TVellFileListItem* pItem) {
  FinishEditing(pItem, {}, true);
}

void TVellDriveList::closeEditor(QWidget* pEditor, QAbstractItemDelegate::EndEditHint pHint) {
  // The row and the typed state are taken before the base closes the editor, as closing it may
  // change them.
  TVellFileListItem* item = FileItem(currentIndex().row());
  // What the user typed (the editor may show the entry's caption again once
  // the model answers a change of its row).
  const std::string text = fTypedText;
  const bool modified = fTyped;
  fTyped = false;
  // No item id list marks the row made by AddEditable. Any other row is an ordinary rename and is
  // left to the base.
  const bool bare = item && !item->AbsoluteItemIdList();
  if (!bare) {
    TVellCustomFileList::closeEditor(pEditor, pHint);
    return;
  }
  // The bare entry of AddEditable: the model does not rename it; the typed
  // path becomes an entry of its own.
  TVellBaseShellListView::closeEditor(pEditor, QAbstractItemDelegate::NoHint);
  // Escape, an empty text and a text the user never touched all count as cancelled. Accepting the
  // path preset by AddEditable without typing therefore removes the row as well.
  FinishEditing(item, text,
                pHint == QAbstractItemDelegate::RevertModelCache || text.empty() || !modified);
}

void TVellDriveList::FinishEditing(TVellFileListItem* pItem, const std::string& pText,
                                   bool pCancelled) {
  // Makes up for the notifications that were put aside while the editor was open.
  if (fRefreshLater)
    SmartRefresh();
  TVellFileListItem* selected = nullptr;
  if (pItem && pItem->Index() >= 0) {
    if (pCancelled) {
      // Only the bare row goes; an entry whose renaming was cancelled stays.
      if (!pItem->AbsoluteItemIdList())
        DeleteItem(pItem->Index());
    } else {
      // The bare row is replaced by a real entry. The path has to leave the exclude list first,
      // because AddDrive would refuse it otherwise.
      DeleteItem(pItem->Index());
      fExcludeList->Remove(pText);
      selected = Add(pText, true, -1);
    }
  }
  SetReadOnly(fOldReadOnly);
  if (selected) {
    clearSelection();
    SetItemSelected(selected->Index(), true);
    scrollTo(model()->index(selected->Index(), 0));
  }
}

void TVellDriveList::keyPressEvent(QKeyEvent* pEvent) {
  if (pEvent->key() == Qt::Key_F5 && !IsEditingLabel()) {
    SmartRefresh();
    pEvent->accept();
    return;
  }
  if (pEvent->key() == Qt::Key_Delete && !IsEditingLabel()) {
    // Removes the selected entries, also from a read-only list; a drive
    // stays away until it is added again (shares are not excluded). The
    // entries selected now, not whatever the view selects after a removal.
    std::vector<std::string> removed;
    // The paths are collected first and the rows removed afterwards. Empty paths cannot be looked
    // up later, so those rows are deleted by index at once.
    for (TVellCheckableListItem* selected : SelectedItems()) {
      removed.push_back(selected->Path());
      if (removed.back().empty())
        DeleteItem(selected->Index()); // a bare entry of AddEditable
    }
    for (const std::string& path : removed) {
      TVellCustomFileList::DeleteItem(path);
      // Only local paths are excluded. A removed share may therefore come back, while a drive
      // found by a later enumeration is refused by AddDrive.
      if (!path.empty() && path.front() != '\\')
        fExcludeList->Add(path);
    }
    pEvent->accept();
    return;
  }
  TVellCustomFileList::keyPressEvent(pEvent);
}

void TVellDriveList::drawRow(QPainter* pPainter, const QStyleOptionViewItem& pOption,
                             const QModelIndex& pIndex) const {
  // The base paints the row first, so that the cross lies on top of the icon.
  TVellCustomFileList::drawRow(pPainter, pOption, pIndex);
  TVellDriveListItem* entry = DriveItem(pIndex.row());
  if (!entry || entry->IsAvailable() || !isEnabled())
    return;
  // An entry without figures: a grey cross over its icon.
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(model()->index(pIndex.row(), 0));
  option.features |= QStyleOptionViewItem::HasDecoration;
  if (Checkboxes())
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
  option.decorationSize = iconSize();
  const QRect icon = style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, this);
  // The cross sits in the lower right corner of the icon: with a right edge at 20 and a size of 6
  // its lines run from 13 to 19.
  const int size = ScaleToControlDpi(this, 6);
  const int right = icon.right() - 1;
  const int bottom = icon.bottom() - 1;
  pPainter->save();
  pPainter->setRenderHint(QPainter::Antialiasing);
  pPainter->setPen(QPen(QColor(0x80, 0x80, 0x80), ScaleToControlDpi(this, 2)));
  pPainter->drawLine(right - size, bottom - size, right, bottom);
  pPainter->drawLine(right, bottom - size, right - size, bottom);
  pPainter->restore();
}

void TVellDriveList::showEvent(QShowEvent* pEvent) {
  TVellCustomFileList::showEvent(pEvent);
  // The columns and entries are first made when the list is shown, and just once. Entries put in
  // before that are kept, because the list is filled only when it is still empty.
  if (fFirstFill) {
    fFirstFill = false;
    if (Columns().Count() == 0)
      CreateColumns();
    if (ItemCount() == 0 && isEnabled())
      FullRefresh();
    RestartTimer(static_cast<int>(DefaultUpdateInterval));
  }
}

bool TVellDriveList::viewportEvent(QEvent* pEvent) {
  // A left press in the pin column toggles the pin; the second click of a
  // double click comes as no press, so it toggles nothing a second time.
  if (pEvent->type() == QEvent::MouseButtonPress && OnPinColumnClick) {
    auto* mouse = static_cast<QMouseEvent*>(pEvent);
    const QModelIndex index = indexAt(mouse->position().toPoint());
    const int pin = PinColumn();
    // The press is not consumed: it goes on to the base below, so the click selects the row as
    // usual.
    if (mouse->button() == Qt::LeftButton && index.isValid() && pin >= 0 &&
        Columns()[pin].Visible() && index.column() == Columns()[pin].SubItemIndex() + 1)
      if (TVellDriveListItem* entry = DriveItem(index.row())) {
        // A copy, since the handler may change the list and with it the entry. The repaint
        // afterwards asks IsPinned again for each visible row.
        const std::string path = entry->Path();
        OnPinColumnClick(path);
        viewport()->update();
      }
  }
  if (pEvent->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(pEvent);
    const QModelIndex index = indexAt(help->pos());
    if (TVellDriveListItem* entry = index.isValid() ? DriveItem(index.row()) : nullptr) {
      // Resting the mouse on a row also renews its figures. The tip shown now is the one from the
      // last finished calculation.
      StartDataWorkItem(*entry);
      // A dash stands for "no capacity" while the tip is put together. It is replaced by the
      // display name if there is one to add, and otherwise removed below, so it is never shown.
      std::string tip = entry->TotalSpace() > 0 ? entry->SystemTooltip : std::string("-");
      // With only paths as captions, the display name is added to the tip: a tip "T" and a name
      // "data" give two lines, a dash gives just "data".
      if (!fShowShellObjectNames && !IsExistenceCheckRunning(*entry))
        if (const TItemIdListPtr& item = entry->AbsoluteItemIdList(); item && !item->IsInvalid()) {
          const std::string extra = item->DisplayName(TItemIdListDisplayNameFormat::dnfInFolder);
          tip = tip == "-" || tip.empty() ? extra : tip + "\n" + extra;
        }
      if (tip == "-")
        tip.clear();
      if (!tip.empty()) {
        QToolTip::showText(help->globalPos(), ToQ(tip), viewport());
        return true;
      }
    }
    QToolTip::hideText();
    return true;
  }
  return TVellCustomFileList::viewportEvent(pEvent);
}

} // namespace norvane
