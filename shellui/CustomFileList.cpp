/*
 * Shows a flat list of files, folders and virtual shell entries, and runs commands, pasting and
 * dragging on them. A path becomes an entry at once, while a work item on the worker pool resolves
 * it; the answer comes back through the viewers object, is matched to the entry by its tag, and
 * either removes the entry or completes it with data and an icon. Commands pass through a
 * before-command check that may refuse them. Deleting or pasting files goes to an installable
 * runner, and its confirmed results decide which entries go and what is reported to the operation
 * handler.
 */
#include "shellui/CustomFileList.h"

#include "concurrency/ThreadingPool.h"
#include "foundation/PathRules.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "shell/ItemIdListCollection.h"
#include "shell/ShellErrors.h"
#include "shell/VistrelCommands.h"
#include "shell/VistrelControlHelper.h"
#include "shell/WorkItems.h"
#include "shellui/FileListOperations.h"
#include "shellui/FileOperation.h"
#include "shellui/detail/QtText.h"
#include "shellui/detail/ShellMenuActions.h"
#include "ui/Clipboard.h"
#include "ui/Style.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QHelpEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <unordered_map>

namespace norvane {

using shellui_detail::FromQ;
using shellui_detail::ToQ;

// The answers of the work items, handed to the list on the main thread.
class TVellCustomFileList::TViewers : public IItemIDListViewer,
                                      public IIconViewer,
                                      public IDiskSpaceViewer {
public:
  // Made in the list's constructor and held by the list, so the list is there whenever its own
  // viewers object is used.
  explicit TViewers(TVellCustomFileList* pList) : fList(pList) {}

  // A null work item is ignored; any other is passed on by reference, so the list reads its tag
  // and result during this call.
  void ItemIdListReady(const std::shared_ptr<IItemIdListWorkItem>& pWorkItem) override {
    if (pWorkItem)
      fList->ItemIdListsReceived(*pWorkItem);
  }
  // The tag is looked up again when the icon arrives. If the entry was deleted while the icon was
  // being loaded, the lookup gives null and the answer is dropped.
  void IconReady(int pIconIndex, TVellIconType pIconType, int64_t pTag) override {
    if (TVellFileListItem* item = fList->ItemOfTag(pTag))
      fList->IconArrived(*item, pIconIndex, pIconType);
  }
  void DiskSpaceReady(const std::string& pPath, int64_t pTotalSpace, int64_t pFreeSpace) override {
    fList->DiskSpaceArrived(pPath, pTotalSpace, pFreeSpace);
  }

  /// The pending existence checks by entry (an entry that went has a
  /// cancelled one: its token went with it).
  std::unordered_map<const TVellCheckableListItem*, std::shared_ptr<IWorkItem>> ExistenceChecks;

private:
  // A plain back pointer. The list holds the viewers in a shared pointer and hands out weak ones
  // through its accessors, so a holder of those does not extend the viewers' life past the list's.
  TVellCustomFileList* fList;
};

namespace {

// Runs a step when the scope ends, on every path.
template <typename F> class TFinally {
public:
  // Takes the step by value and moves it in. What the step captures by reference or through this
  // must outlive the scope.
  explicit TFinally(F pStep) : fStep(std::move(pStep)) {}
  // Also runs while an exception unwinds the scope. A destructor is noexcept by default, so a step
  // that throws ends the program.
  ~TFinally() { fStep(); }
  // A copy would run the step a second time, for example leave an update block twice that was
  // entered once.
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

private:
  F fStep;
};

// No work item means nothing is pending. A status other than Completed or Canceled counts as
// pending, so work that is still queued does too.
bool IsPending(const std::shared_ptr<IWorkItem>& pWorkItem) {
  if (!pWorkItem)
    return false;
  const TTaskStatus status = pWorkItem->GetStatus();
  return status != TTaskStatus::Completed && status != TTaskStatus::Canceled;
}

} // namespace

namespace {
// Returns a reference to one static object, built on the first call. The setter assigns through
// that reference, and lists without a runner of their own read it when an operation starts.
TFileListOperationRunner& InstalledRunner() {
  // The file-operation component unless the program installs another one.
  static TFileListOperationRunner sRunner = FileOperationComponentRunner(); // GUI thread only
  return sRunner;
}
} // namespace

// Replaces the runner for lists whose FileOperationRunner is empty. Passing an empty function
// makes their file operations return false without touching a file.
void SetFileListOperationRunner(TFileListOperationRunner pRunner) {
  InstalledRunner() = std::move(pRunner);
}

const TFileListOperationRunner& FileListOperationRunner() {
  return InstalledRunner();
}

// The viewers must exist before the first entry is added, because each existence check and icon
// request is given them. The callbacks set here capture this, which holds because the list owns
// the notifier.
TVellCustomFileList::TVellCustomFileList(QWidget* pParent)
    : TVellBaseShellListView(pParent), fViewers(std::make_shared<TViewers>(this)),
      fChangeNotifier(std::make_unique<TVellShellChangeNotifier>()) {
  Vistrel().ShowErrorMessages = false;
  SetDetails(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  SetViewStyle(TViewStyle::vsReport);
  ShellContextMenu = true;
  SetOleDragDrop(true);
  SetCheckboxes(false);
  // Only the folders the existence check confirmed are watched, each
  // without its tree.
  fChangeNotifier->SetRecursive(false);
  // Change notices from the watched folders end up in HandlePathNotification; the notifier itself
  // is not needed there and stays unnamed.
  fChangeNotifier->OnChange = [this](TVellShellChangeNotifier&, TNotificationEvent pEvent,
                                     const std::string& pPath1, const std::string& pPath2) {
    HandlePathNotification(pEvent, pPath1, pPath2);
  };
  // Sorting calls back into CompareItems, so the sort direction is applied there.
  CustomCompareFunc = [this](TVellCheckableListItem& pItem1, TVellCheckableListItem& pItem2) {
    return CompareItems(pItem1, pItem2);
  };
}

// This and the next two accessors return the same object under its three interfaces. The pointers
// are weak: whoever keeps one must lock it, and gets null once the list has let go of the viewers.
std::weak_ptr<IItemIDListViewer> TVellCustomFileList::ItemIdListViewer() const {
  return fViewers;
}

std::weak_ptr<IIconViewer> TVellCustomFileList::IconViewer() const {
  return fViewers;
}

std::weak_ptr<IDiskSpaceViewer> TVellCustomFileList::DiskSpaceViewer() const {
  return fViewers;
}

// The records are keyed by the entry's address. An entry that goes must be taken out here, or a
// later entry at the same address would be mistaken for the old one. The check itself is not
// cancelled by this call.
void TVellCustomFileList::ForgetExistenceCheck(const TVellCheckableListItem& pItem) {
  fViewers->ExistenceChecks.erase(&pItem);
}

// The notifier goes first so that no change notice can start work on a half-destroyed list. After
// that the recorded checks are told to end, while the viewers and their map still exist.
TVellCustomFileList::~TVellCustomFileList() {
  // No answer reaches a list that is going.
  fChangeNotifier.reset();
  for (auto& [item, workItem] : fViewers->ExistenceChecks)
    if (workItem)
      workItem->Terminate();
}

// Makes the entries TVellFileListItem objects. FileItem and the cast in Add depend on this type,
// so a derived list that creates its own entries must derive them from it.
std::unique_ptr<TVellCheckableListItem> TVellCustomFileList::CreateItem() {
  return std::make_unique<TVellFileListItem>(this);
}

// Gives null when the entry at this row is missing or of another type, so callers test the result
// before using it.
TVellFileListItem* TVellCustomFileList::FileItem(int pIndex) const {
  return dynamic_cast<TVellFileListItem*>(Item(pIndex));
}

// Searches row by row, so the cost grows with the list. Null is a normal result here: it means the
// entry went before its answer came.
TVellFileListItem* TVellCustomFileList::ItemOfTag(int64_t pTag) const {
  for (int i = 0; i < ItemCount(); ++i)
    if (TagOf(*Item(i)) == pTag)
      return FileItem(i);
  return nullptr;
}

// --- Adding and finding

TVellFileListItem* TVellCustomFileList::Add(const std::string& pPath, bool pChecked, int pPos) {
  if (pPath.empty())
    throw EArgumentException("pPath must be assigned");
  return Add(TVellItemIdList::Parse(pPath), pChecked, pPos);
}

// Returns the new entry, the existing one for a duplicate, or null when a handler refused it. A
// missing id list, or a virtual element in a list with FileSystemOnly set, raises
// EArgumentException before the list is changed.
TVellFileListItem* TVellCustomFileList::Add(const TItemIdListPtr& pItemIdList, bool pChecked,
                                            int pPos) {
  if (!pItemIdList)
    throw EArgumentException("pItemIdList must be assigned");
  const std::string path = pItemIdList->Path();
  if (FileSystemOnly && path.empty())
    throw EArgumentException("Virtual elements cannot be added if FileSystemOnly is true");
  // A duplicate is searched by path, or by display path for a virtual element. The entry found is
  // reset and offered to the handlers again, and a refusal now removes it from the list. pChecked
  // and pPos have no effect on this branch.
  if (!AllowDuplicates) {
    if (TVellFileListItem* existing =
            ReturnItemInList(!path.empty() ? path : pItemIdList->DisplayPath(), 0)) {
      existing->ResetData();
      if (!DoAddItem(*existing)) {
        DeleteItem(existing->Index());
        return nullptr;
      }
      return existing;
    }
  }
  // With 5 entries, pPos 2 inserts before the third row, while -1 or 5 fails the range test and
  // appends at the end.
  TVellCheckableListItem* added = pPos >= 0 && pPos < ItemCount() ? InsertItem(pPos) : AddItem();
  auto* item = static_cast<TVellFileListItem*>(added);
  // The id list must be set before the caption, which is made from the entry's path, and both
  // before DoAddItem, whose handlers look at the finished entry.
  item->SetAbsoluteItemIdList(pItemIdList);
  item->SetComputedCaption(GetItemDisplayName(*item));
  if (pChecked)
    item->SetChecked(true);
  // The entry is already in the list when the handlers are asked, so a refusal has to take it out
  // again. Its row is read afresh, since a handler may have changed the list.
  if (!DoAddItem(*item)) {
    DeleteItem(item->Index());
    return nullptr;
  }
  // Started last, so that a refused entry costs no background work. The entry is returned
  // unverified and may disappear later, when the answer says it does not exist; callers should not
  // keep the pointer.
  if (CheckIfExists)
    StartExistenceCheck(*item, true);
  return item;
}

// Asks OnAddItem first and OnAddPath only if that did not refuse. Both get canAdd by reference,
// starting as true. A virtual element has no path and is offered by its display path instead.
bool TVellCustomFileList::DoAddItem(TVellFileListItem& pItem) {
  bool canAdd = true;
  if (OnAddItem)
    OnAddItem(this, &pItem, canAdd);
  if (canAdd && OnAddPath) {
    const std::string path = pItem.Path();
    if (!path.empty())
      OnAddPath(this, path, canAdd);
    else if (const TItemIdListPtr& item = pItem.AbsoluteItemIdList())
      OnAddPath(this, item->DisplayPath(), canAdd);
  }
  // Custom column texts are taken over only when at least one of the two handlers is set and the
  // entry was accepted.
  if (canAdd && (OnAddItem || OnAddPath))
    AssignCustomColumnTexts(pItem);
  return canAdd;
}

// Adds many paths inside one update block. A leading "-" marks an unchecked entry: "-/home/a" adds
// "/home/a" unchecked. The mark is stripped whatever pInitiallyChecked says, and empty lines are
// skipped.
void TVellCustomFileList::AddStrings(const std::vector<std::string>& pPaths,
                                     bool pInitiallyChecked) {
  if (pPaths.empty())
    return;
  BeginUpdate();
  // Add throws for a virtual element when FileSystemOnly is set. The update block is then still
  // closed, but the remaining lines are not added.
  TFinally end([this] { EndUpdate(); });
  for (std::string line : pPaths) {
    if (line.empty())
      continue;
    bool unchecked = false;
    if (line.front() == '-') {
      unchecked = true;
      line.erase(0, 1);
      // A line of just "-" has nothing left after the mark, and Add would throw on an empty path.
      if (line.empty())
        continue;
    }
    // Two backslashes alone are turned into two backslashes and a star before they are parsed.
    if (line == "\\\\")
      line = "\\\\*";
    // Added without a check mark, because the state is set below. Null means that a handler
    // refused the entry.
    TVellFileListItem* item = Add(line, false, -1);
    if (!item || !Checkboxes())
      continue;
    // With pInitiallyChecked, "/a" ends up checked and "-/a" unchecked. Without it, "/a" keeps the
    // state it got when it was added. A list tied to a shell link checks through ToggleCheck
    // instead of setting the state directly.
    if (pInitiallyChecked && !unchecked) {
      if (GetShellLink())
        ToggleCheck(*item);
      else
        item->SetCheckState(TVellSelectionState::ssChecked);
    } else if (unchecked) {
      item->SetCheckState(TVellSelectionState::ssUnChecked);
    }
  }
}

// Returns the first match at or after pStartIndex, with a negative start read as 0. An empty path
// matches nothing, so virtual entries, whose own path is empty, are not found by accident.
TVellFileListItem* TVellCustomFileList::ReturnItemInList(const std::string& pFilePath,
                                                         int pStartIndex) const {
  if (pFilePath.empty())
    return nullptr;
  for (int i = std::max(pStartIndex, 0); i < ItemCount(); ++i) {
    TVellFileListItem* item = FileItem(i);
    if (!item)
      continue;
    if (SamePath(item->Path(), pFilePath))
      return item;
    // Virtual entries are matched by display path, and only if their id list is already resolved;
    // the test comes first, so the display path of an unresolved one is not asked for.
    const TItemIdListPtr& absolute = item->AbsoluteItemIdList();
    if (absolute && absolute->IsResolved() && SamePath(absolute->DisplayPath(), pFilePath))
      return item;
  }
  return nullptr;
}

// Removes every entry with this path, since AllowDuplicates permits several. The search restarts
// at row 0 each time because a deletion moves the rows below it. Background work for the entry is
// cancelled first.
void TVellCustomFileList::DeleteItem(const std::string& pFullPath) {
  while (TVellFileListItem* item = ReturnItemInList(pFullPath, 0)) {
    item->CancellationToken()->Cancel();
    if (item->Checked())
      item->SetChecked(false);
    DeleteItem(item->Index());
  }
}

void TVellCustomFileList::DeleteSelected() {
  std::vector<TVellCheckableListItem*> selected = SelectedItems();
  BeginItemsUpdate();
  TFinally end([this] { EndItemsUpdate(); });
  // From the last row, so that the rows still to go keep their numbers.
  std::sort(selected.begin(), selected.end(),
            [](auto* pA, auto* pB) { return pA->Index() > pB->Index(); });
  for (TVellCheckableListItem* item : selected)
    DeleteItem(item->Index());
}

std::string TVellCustomFileList::GetFullPath(int pIndex) const {
  const TVellFileListItem* item = FileItem(pIndex);
  return item ? item->Path() : std::string();
}

// Gives an empty string both when nothing is selected and when the selected entry is virtual.
std::string TVellCustomFileList::SelectedPath() const {
  const TVellCheckableListItem* item = Selected();
  return item ? item->Path() : std::string();
}

// The result is sorted by string value, so it does not follow the row order. A selected virtual
// entry adds an empty string.
std::vector<std::string> TVellCustomFileList::SelectedPaths() const {
  std::vector<std::string> paths;
  for (int i = ItemCount() - 1; i >= 0; --i)
    if (IsItemSelected(i))
      paths.push_back(Item(i)->Path());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// An empty list clears the selection. Otherwise each row is compared with the wanted paths up to
// the first match, so a path that is not in the list is passed over silently.
void TVellCustomFileList::SetSelectedPaths(const std::vector<std::string>& pPaths) {
  if (pPaths.empty()) {
    clearSelection();
    return;
  }
  for (int i = 0; i < ItemCount(); ++i) {
    const std::string path = Item(i)->Path();
    for (const std::string& wanted : pPaths)
      if (SameText(path, wanted)) {
        SetItemSelected(i, true);
        break;
      }
  }
}

// Sorted by string value, prefix included. As "-" sorts before "/", an unchecked "/z" comes before
// a checked "/a": the result is "-/z", "/a". SetPaths reads this form back.
std::vector<std::string> TVellCustomFileList::Paths() const {
  std::vector<std::string> paths;
  for (int i = ItemCount() - 1; i >= 0; --i) {
    const TVellCheckableListItem* item = Item(i);
    if (PrefixCheckStates && Checkboxes() && !item->Checked())
      paths.push_back("-" + item->Path());
    else
      paths.push_back(item->Path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

void TVellCustomFileList::SetPaths(const std::vector<std::string>& pPaths) {
  ClearItems();
  // The "-" that Paths writes for an unchecked entry is read back as such,
  // never as a part of the path.
  AddStrings(pPaths, PrefixCheckStates && Checkboxes());
}

void TVellCustomFileList::CheckAll() {
  if (Checkboxes() && ItemCount() > 0)
    SetAllChecked(true, false);
}

void TVellCustomFileList::UnCheckAll() {
  if (Checkboxes() && ItemCount() > 0)
    SetAllChecked(false, false);
}

void TVellCustomFileList::Clear() {
  ClearItems();
}

void TVellCustomFileList::SetShowOverlayIcons(bool pValue) {
  if (pValue == fShowOverlayIcons)
    return;
  fShowOverlayIcons = pValue;
  if (isEnabled())
    FullRefresh();
}

// The setting is stored in any case, since later existence answers read it before adding a watch.
// The notifier is switched only if the list has entries.
void TVellCustomFileList::SetAutomaticRefresh(bool pValue) {
  AutomaticRefresh = pValue;
  if (ItemCount() > 0)
    fChangeNotifier->SetEnabled(pValue);
}

// --- Existence checks and item data

void TVellCustomFileList::StartExistenceCheck(TVellFileListItem& pItem, bool pCheck) {
  TResolveItemIdListFlags flags;
  if (pCheck)
    flags.Include(TResolveItemIdListFlag::CheckIfExists);
  const TItemIdListPtr& absolute = pItem.AbsoluteItemIdList();
  std::shared_ptr<TVellItemIdListWorkItem> workItem =
      absolute ? std::make_shared<TVellItemIdListWorkItem>(absolute, fViewers, TagOf(pItem),
                                                           pItem.CancellationToken(), flags)
               : std::make_shared<TVellItemIdListWorkItem>(pItem.Path(), fViewers, TagOf(pItem),
                                                           pItem.CancellationToken(), flags);
  // A second check on the same entry replaces the record of the first, so IsExistenceCheckRunning
  // speaks of the latest one.
  fViewers->ExistenceChecks[&pItem] = workItem;
  TWorkerPool::GlobalInstance()->AddWorkItem(workItem, TPriority::Normal);
}

// A record alone is not enough: cancelled work may still be in the map, so its status is asked as
// well.
bool TVellCustomFileList::IsExistenceCheckRunning(const TVellCheckableListItem& pItem) const {
  const auto found = fViewers->ExistenceChecks.find(&pItem);
  return found != fViewers->ExistenceChecks.end() && IsPending(found->second);
}

// Receives the answer for one entry. A null or invalid id list removes the entry; otherwise the
// resolved list replaces the one it had, its folder is watched if AutomaticRefresh is on, and the
// entry is redrawn with its data.
void TVellCustomFileList::ItemIdListsReceived(IItemIdListWorkItem& pWorkItem) {
  // The tag belongs to the other interface of the work item, hence the cross-cast. Without a tag,
  // or with one whose entry has gone, the answer is ignored.
  auto* workItem = dynamic_cast<IWorkItem*>(&pWorkItem);
  TVellFileListItem* item = workItem ? ItemOfTag(workItem->GetTag()) : nullptr;
  if (!item)
    return;
  // The record is dropped before the outcome is judged, so on both paths the check no longer
  // counts as running.
  fViewers->ExistenceChecks.erase(item);
  const TItemIdListPtr resolved = pWorkItem.ItemIdList();
  if (!resolved || resolved->IsInvalid()) {
    DeleteItem(item->Index());
    return;
  }
  item->SetAbsoluteItemIdList(resolved);
  // The folder that holds the entry is watched, without its tree: it reports
  // the entry's deletion, and its rename with the new name (a watch of the
  // entry itself only learns that the watch ended).
  if (const std::string path = resolved->Path();
      AutomaticRefresh && !path.empty() && path.front() == '/') {
    // For "/home/u/a.txt" the last slash is at 7 and "/home/u" is watched. For "/a.txt" it is at
    // 0, where the cut would leave an empty string, so the root is named explicitly.
    const size_t slash = path.find_last_of('/');
    fChangeNotifier->AddPath(slash == 0 ? std::string("/") : path.substr(0, slash), false);
  }
  if (CheckIfExists)
    InitializeItem(*item);
  ItemChanged(*item);
}

// Prepares an entry for display: base data, image, then check state. With FileSystemOnly an entry
// whose id list gives no path is left as it is, before the base class sees it.
void TVellCustomFileList::InitializeItem(TVellCheckableListItem& pItem) {
  auto* item = dynamic_cast<TVellFileListItem*>(&pItem);
  if (!item)
    return;
  const TItemIdListPtr& absolute = item->AbsoluteItemIdList();
  const std::string path = absolute ? absolute->Path() : std::string();
  if (FileSystemOnly && path.empty())
    return;
  TVellBaseShellListView::InitializeItem(pItem);
  if (item->ImageIndex < 1) {
    if (!path.empty())
      item->ImageIndex =
          TVellSystemImageList::GetIndexFromPathByExt(path, TVellImageListSize::si_Small, false);
    // Thumbnail view asks for no icon here. Otherwise the icon is requested by path, or by id list
    // for a virtual entry; with neither there is nothing to request.
    if (!Thumbnails()) {
      std::shared_ptr<TIconWorkItem> icon =
          path.empty()
              ? (absolute ? std::make_shared<TIconWorkItem>(
                                absolute, TVellIconTypes{TVellIconType::itNormal}, fViewers,
                                TagOf(pItem), pItem.CancellationToken())
                          : nullptr)
              : std::make_shared<TIconWorkItem>(path, TVellIconTypes{TVellIconType::itNormal},
                                                fViewers, TagOf(pItem), pItem.CancellationToken());
      if (icon)
        TWorkerPool::GlobalInstance()->AddWorkItem(icon, TPriority::Normal);
    }
  }
  // With a shell link its selection list decides the state, overriding what the entry had. Without
  // one, only an unused state is turned into unchecked, so a state already set survives.
  if (Checkboxes()) {
    if (TVellShellLink* link = GetShellLink())
      item->SetCheckState(link->SelectionList().IsPathSelected(item->Path()));
    else if (item->CheckState() == TVellSelectionState::ssUnused)
      item->SetCheckState(TVellSelectionState::ssUnChecked);
  }
}

// The normal icon goes to image slot 0 and the overlay to slot 1. A negative normal index is
// ignored, which keeps the image chosen by extension.
void TVellCustomFileList::IconArrived(TVellFileListItem& pItem, int pIconIndex,
                                      TVellIconType pType) {
  if (pType == TVellIconType::itNormal && pIconIndex >= 0)
    SetItemImage(pIconIndex, 0, &pItem);
  else if (pType == TVellIconType::itOverlay)
    SetItemImage(pIconIndex, 1, &pItem);
}

// Fills the column texts and values of one entry; a negative pColumn means all columns. Nothing is
// done outside the details view or before a valid id list is there.
void TVellCustomFileList::FillItemData(TVellCheckableListItem& pItem, int pColumn, bool) {
  const TItemIdListPtr& absolute = pItem.AbsoluteItemIdList();
  if (!absolute || absolute->IsInvalid() || !Details())
    return;
  PrepareSubItems(pItem);
  // A separate engine is used, so the list's own one keeps its current element. Its error messages
  // are off because this runs for display, not on a user's command.
  TVistrel engine;
  engine.ShowErrorMessages = false;
  engine.SetAbsoluteItemIdList(absolute);
  // The sub-items are one fewer than the columns: 4 columns give sub-items 0 to 2. A sub-item
  // without a column is skipped.
  for (int subItem = 0; subItem < Columns().Count() - 1; ++subItem)
    if (const TVellShellListColumn* column = Columns().GetColumnBySubItemIndex(subItem))
      if (pColumn < 0 || column->Index() == pColumn) {
        TVariant value;
        const std::string text = engine.GetColumnText(column->ShColumnId(), false, value);
        pItem.SetColumnValue(column->ShColumnId(), text, value);
      }
  pItem.SubItemsFilled = true;
}

// An engine that is passed in decides the name. Otherwise the full path is shown, and the base
// class names entries that have no path.
std::string TVellCustomFileList::GetItemDisplayName(TVellCheckableListItem& pItem,
                                                    TVistrel* pEngine) {
  if (pEngine)
    return pEngine->ObjectName();
  const std::string path = pItem.Path();
  if (!path.empty())
    return path;
  return TVellBaseShellListView::GetItemDisplayName(pItem, nullptr);
}

// Without a valid sort column entries compare as equal. In reverse order the sign is flipped, so
// -1 becomes 1 while 0 stays 0.
int TVellCustomFileList::CompareItems(TVellCheckableListItem& pItem1,
                                      TVellCheckableListItem& pItem2) {
  if (!SortedBy().IsValid())
    return 0;
  const int result = pItem1.Compare(pItem2);
  return ReverseSortOrder() ? -result : result;
}

// --- Refresh and notifications

void TVellCustomFileList::FullRefresh() {
  if (!isEnabled() || IsUpdating())
    return;
  TVellBaseShellListView::FullRefresh();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TFinally cursor([] { QApplication::restoreOverrideCursor(); });
  ++fIsUpdating;
  BeginItemsUpdate();
  {
    // The inner scope closes the update before the sort below, and does so even if a handler
    // throws.
    TFinally end([this] {
      EndItemsUpdate();
      --fIsUpdating;
    });
    // Runs from the last row up, so DeleteItem(i) does not shift the rows still to be visited.
    for (int i = ItemCount() - 1; i >= 0; --i) {
      TVellFileListItem* item = FileItem(i);
      if (!item || !item->Initialized())
        continue;
      item->ResetData();
      if (OnAddItem) {
        bool canAdd = true;
        OnAddItem(this, item, canAdd);
        if (!canAdd)
          DeleteItem(i);
        else
          AssignCustomColumnTexts(*item);
      }
    }
  }
  // The thumbnails are dropped, and the sort comes last because the reset entries may compare
  // differently now.
  ThumbnailImages().clear();
  DoSort();
  UpdateSortArrows();
}

// A cheaper refresh: files written a short time ago are initialized again, while for the others
// only the check state is taken from the shell link, if there is one.
void TVellCustomFileList::SmartRefresh() {
  if (!isEnabled())
    return;
  // 0.0002 days in file-time ticks (100 ns).
  constexpr int64_t cRecent = 172800000;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t nowTime =
      FileTimeFromUnix(std::chrono::duration_cast<std::chrono::seconds>(now).count(), 0);
  for (int i = 0; i < ItemCount(); ++i) {
    TVellFileListItem* item = FileItem(i);
    if (!item)
      continue;
    TFileStatus status;
    const std::string path = item->Path();
    // The distance is taken without sign, so a write time slightly ahead of this clock counts as
    // recent too. An entry without a path or without a readable status does not.
    const bool recent = !path.empty() && !GetFileStatus(path, true, status).Failed() &&
                        std::abs(nowTime - status.LastWrite) < cRecent;
    if (recent)
      InitializeItem(*item);
    else if (Checkboxes() && GetShellLink())
      item->SetCheckState(GetShellLink()->SelectionList().IsPathSelected(path));
  }
}

// Keeps the entries in step with the disk. A watched folder also reports files that are not
// listed; for those the lookup gives null and nothing happens. Events other than deletion and
// rename are ignored.
void TVellCustomFileList::HandlePathNotification(TNotificationEvent pEvent,
                                                 const std::string& pPath1,
                                                 const std::string& pPath2) {
  switch (pEvent) {
  case TNotificationEvent::neFileDelete:
  case TNotificationEvent::neFolderDelete:
    if (TVellFileListItem* item = ReturnItemInList(pPath1, 0))
      DeleteItem(item->Index());
    break;
  case TNotificationEvent::neFileRename:
  case TNotificationEvent::neFolderRename:
    if (TVellFileListItem* item = ReturnItemInList(pPath1, 0)) {
      // The new path must be set before the caption, which is made from it. ResetData then drops
      // what was read under the old name.
      item->SetPath(pPath2);
      item->SetComputedCaption(GetItemDisplayName(*item));
      item->ResetData();
      ItemChanged(*item);
    }
    break;
  default:
    break;
  }
}

// --- Commands

bool TVellCustomFileList::BeforeCommand(TBeforeCommandEventArgs& pArgs) {
  if (OnBeforeCommand && !OnBeforeCommand(pArgs))
    pArgs.fCancel = true;
  if (pArgs.fCancel)
    return false;
  // Without ExecuteDelete, deleting means removing entries, and that is done right here. The
  // command is then cancelled so that the files stay, which makes the caller see false although
  // the entries are gone.
  if (pArgs.fCommand.fCommand == TShellAction::saDelete && !ExecuteDelete) {
    pArgs.fCancel = true;
    DeleteSelected();
  }
  return !pArgs.fCancel;
}

// Runs one command on the selection. The result says that it was carried out or started; a file
// deletion may finish later, through its callback.
bool TVellCustomFileList::InvokeCommandOnSelected(const TShellCommand& pCommand) {
  // Handled before the selection is tested, since pasting into the list needs no selected entry.
  if (pCommand.fCommand == TShellAction::saPaste) {
    PasteFilesFromClipboard();
    return true;
  }
  if (!Selected())
    return false;
  auto collection = std::make_shared<TItemIdListCollection>();
  // Entries without an id list are left out; if none remains there is nothing to run the command
  // on.
  for (TVellCheckableListItem* item : SelectedItems())
    if (const TItemIdListPtr& absolute = item->AbsoluteItemIdList())
      collection->Add(absolute);
  if (collection->Count() == 0)
    return false;
  const bool allowed = TShellControlHelper::DoBeforeShellCommand(
      [this](TBeforeCommandEventArgs& pArgs) { return BeforeCommand(pArgs); }, pCommand, collection,
      TCommandSource::Call);
  if (!allowed)
    return false;
  if (pCommand.fCommand == TShellAction::saDelete && !ExecuteDelete) {
    DeleteSelected();
    return false;
  }
  if (pCommand.fCommand == TShellAction::saCopy || pCommand.fCommand == TShellAction::saCut) {
    const bool cut = pCommand.fCommand == TShellAction::saCut;
    // The clipboard takes ownership of the data. Cut differs from copy in the flag given to the
    // data and in the grey text of the entries.
    QApplication::clipboard()->setMimeData(CreateDataOfSelection(cut));
    if (cut)
      for (TVellCheckableListItem* item : SelectedItems())
        item->SetTextColor(clGrayText);
    return true;
  }
  if (pCommand.fCommand == TShellAction::saDelete ||
      pCommand.fCommand == TShellAction::saDeleteNoUndo) {
    // The paths are gathered now and captured by value, because the selection may be different
    // when the result arrives. Virtual entries have no path and are left out.
    std::vector<std::string> sources;
    for (TVellCheckableListItem* item : SelectedItems())
      if (std::string path = item->Path(); !path.empty())
        sources.push_back(std::move(path));
    const bool started = RunFileOperation(
        TVellOperationType::otDelete, sources, {}, pCommand.OperationOptions,
        [this, sources](const TFileOperationResult& pResult) {
          // Only what the component confirms: the entries of the items it
          // deleted go and are reported; a failed item keeps its entry
          // unless its file is gone all the same.
          std::vector<std::string> deleted;
          for (const TFileOperationItemResult& item : pResult.Items)
            if (item.Succeeded() && !item.Skipped)
              deleted.push_back(item.Source);
          for (const std::string& path : deleted)
            DeleteItem(path);
          if (!pResult.Succeeded() && (!CheckIfExists || AllowDuplicates))
            RemoveVanishedEntries(sources);
          if (!deleted.empty())
            DoOperation({TVellShellOperation::sopDelete, TVellShellOperation::sopRemove}, deleted,
                        {});
        });
    return started;
  }
  // Applies to exactly one selected entry, which is edited in place unless the list is read-only.
  // With several selected, the rename goes on to the shell command below.
  if (pCommand.fCommand == TShellAction::saRename && SelCount() == 1) {
    if (ReadOnly())
      return false;
    EditSelected();
    return true;
  }
  // Failures of these two kinds are logged and reported as false; any other exception goes on to
  // the caller.
  try {
    const std::shared_ptr<IItemIdListCollection> items = collection;
    items->InvokeCommand(pCommand);
    return true;
  } catch (const EOSError& error) {
    DebugLog(
        fmt::format("{} on the selected entries failed: {}", pCommand.ToCommand(), error.what()));
  } catch (const ENotSupportedException& error) {
    DebugLog(
        fmt::format("{} on the selected entries failed: {}", pCommand.ToCommand(), error.what()));
  }
  return false;
}

// Starts a file operation with the list's own runner, or else the program-wide one. False means
// that nothing was started and pOnFinished will not be called; true says nothing yet about
// success.
bool TVellCustomFileList::RunFileOperation(
    TVellOperationType pOperation, const std::vector<std::string>& pSources,
    const std::string& pDestination, TOperationOptions pOptions,
    std::function<void(const TFileOperationResult& pResult)> pOnFinished) {
  const TFileListOperationRunner& runner =
      FileOperationRunner ? FileOperationRunner : InstalledRunner();
  if (!runner || pSources.empty()) {
    if (!runner)
      DebugLog("No file-operation component is installed: the list's command changes nothing");
    return false;
  }
  // The result may come after the list is gone.
  QPointer<TVellCustomFileList> self(this);
  runner(pOperation, pSources, pDestination, pOptions,
         [self, onFinished = std::move(pOnFinished)](const TFileOperationResult& pResult) {
           if (self)
             onFinished(pResult);
         });
  return true;
}

// Compares the entries with the disk after an operation that failed in part: where no status can
// be read, the entries with that path go.
void TVellCustomFileList::RemoveVanishedEntries(const std::vector<std::string>& pSources) {
  for (const std::string& path : pSources) {
    TFileStatus status;
    if (GetFileStatus(path, true, status).Failed())
      DeleteItem(path);
  }
}

void TVellCustomFileList::DoOperation(TVellShellOperations pOperations,
                                      const std::vector<std::string>& pFiles,
                                      const std::string& pDestination) {
  if (OnOperation)
    OnOperation(this, pOperations, pFiles, pDestination);
}

// Copies or moves the clipboard's files into the selected folder on disk and adds no entries. It
// refuses unless the selected entry is an existing directory and the clipboard names files.
bool TVellCustomFileList::PasteIntoSelected() {
  TVellCheckableListItem* target = Selected();
  const QMimeData* data = QApplication::clipboard()->mimeData();
  if (!target || !data)
    return false;
  const std::string folder = target->Path();
  TFileStatus status;
  if (folder.empty() || GetFileStatus(folder, true, status).Failed() || !status.IsDirectory())
    return false;
  std::unique_ptr<IVellClipboard> clipboard = ClipboardOfMimeData(*data);
  const std::vector<std::string> files = GetFileNamesFromClipboard(*clipboard);
  if (files.empty())
    return false;
  // Only an explicit move preference moves the files; without one they are copied.
  const bool move = GetClipboardPreferredDropEffect(*clipboard) == TVellDropEffect::deMove;
  return RunFileOperation(
      move ? TVellOperationType::otMove : TVellOperationType::otCopy, files, folder,
      cDefaultOperationOptions, [this, folder, move](const TFileOperationResult& pResult) {
        // Reports the items that succeeded and were not skipped. If 3 files were pasted and 1 was
        // skipped, the handler hears of 2; with none done it is not called.
        std::vector<std::string> done;
        for (const TFileOperationItemResult& item : pResult.Items)
          if (item.Succeeded() && !item.Skipped)
            done.push_back(item.Source);
        if (done.empty())
          return;
        TVellShellOperations operations{TVellShellOperation::sopPaste, TVellShellOperation::sopAdd};
        operations.Include(move ? TVellShellOperation::sopMove : TVellShellOperation::sopCopy);
        DoOperation(operations, done, folder);
      });
}

// Returns the answer of pCheck, not whether anything was added: null data with a passing check
// gives true. The check runs first, so a refusal leaves the list untouched.
bool TVellCustomFileList::AddFromMimeData(const QMimeData* pData,
                                          const std::function<bool()>& pCheck) {
  const bool allowed = pCheck ? pCheck() : true;
  if (!allowed || !pData)
    return allowed;
  std::unique_ptr<IVellClipboard> clipboard = ClipboardOfMimeData(*pData);
  for (const std::string& path : GetFileNamesFromClipboard(*clipboard)) {
    // Caught for each path, so one that the list does not accept is logged and the rest are still
    // added.
    try {
      Add(path, false, -1);
    } catch (const EArgumentException& error) {
      DebugLog(fmt::format("{} is not added to the list: {}", path, error.what()));
    }
  }
  return allowed;
}

// Adds the clipboard's files as entries and copies nothing on disk; PasteIntoSelected does the
// copying. The before-command check gets the files about to be pasted, not the selection. The
// lambda may capture data because it runs inside the call.
void TVellCustomFileList::PasteFilesFromClipboard() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  if (!data)
    return;
  AddFromMimeData(data, [this, data] {
    std::unique_ptr<IVellClipboard> clipboard = ClipboardOfMimeData(*data);
    auto collection = std::make_shared<TItemIdListCollection>();
    for (const std::string& path : GetFileNamesFromClipboard(*clipboard))
      collection->Add(TVellItemIdList::Parse(path));
    TShellCommand paste;
    paste.fCommand = TShellAction::saPaste;
    return TShellControlHelper::DoBeforeShellCommand(
        [this](TBeforeCommandEventArgs& pArgs) { return BeforeCommand(pArgs); }, paste, collection,
        TCommandSource::Call);
  });
}

// The dropped files become entries unless OnBeforeShellDrop clears execute. Without a handler or
// without data nothing is refused here.
void TVellCustomFileList::Drop(const QMimeData* pData, int pKeyState, QPoint pPoint) {
  AddFromMimeData(pData, [this, pData, pKeyState] {
    if (!OnBeforeShellDrop || !pData)
      return true;
    std::unique_ptr<IVellClipboard> clipboard = ClipboardOfMimeData(*pData);
    const std::vector<std::string> files = GetFileNamesFromClipboard(*clipboard);
    bool execute = true;
    OnBeforeShellDrop(this, DropTargetItem(), files, execute, pKeyState);
    return execute;
  });
  TVellBaseShellListView::Drop(pData, pKeyState, pPoint);
}

// --- Drag, context menu and info tip

namespace {
// The mouse buttons of a drag as the key-state bits of drag and drop.
constexpr int MK_LBUTTON = 1;
constexpr int MK_RBUTTON = 2;
constexpr int MK_MBUTTON = 16;
} // namespace

// Returns the effects that all selected entries permit, as a bit mask; 0 means no drag. CopyMode
// fixes the effect unless it is deDefault, where the list's allowed effects apply.
uint32_t TVellCustomFileList::DragEffectsOfSelection() {
  if (SelCount() == 0)
    return 0;
  uint32_t effects = CopyMode == TVellDropEffect::deDefault
                         ? DropEffectsToMask(AllowedDragEffects())
                         : DropEffectToDropEffectMask(CopyMode);
  // The shell's can-copy, can-move and can-link bits are the drop-effect
  // bits: every entry may only narrow them.
  static_assert(SFGAO_CANCOPY == 1 && SFGAO_CANMOVE == 2 && SFGAO_CANLINK == 4);
  for (TVellCheckableListItem* item : SelectedItems()) {
    const TItemIdListPtr& absolute = item->AbsoluteItemIdList();
    if (!absolute || absolute->IsInvalid())
      return 0;
    // Starting with 7 (copy, move, link), an entry that allows copy and link leaves 5, and a next
    // one that allows only copy leaves 1.
    effects &= absolute->GetAttributes(effects);
  }
  return effects;
}

// Runs a whole drag, from the allowed effects to the report to OnOperation. The button is kept in
// fDragButton while the drag lasts and cleared on each way out.
void TVellCustomFileList::StartShellDrag(Qt::MouseButton pButton) {
  fDragButton = pButton == Qt::RightButton    ? MK_RBUTTON
                : pButton == Qt::MiddleButton ? MK_MBUTTON
                                              : MK_LBUTTON;
  TFinally end([this] { fDragButton = 0; });
  const uint32_t effects = DragEffectsOfSelection();
  if (effects == 0)
    return;
  std::unique_ptr<QMimeData> data(CreateDataOfSelection(false));
  if (OnBeforeShellDrag) {
    // The handler may put other data in place of the given pointer. The list then gives up the old
    // object without deleting it and owns the new one; setting null cancels the drag.
    QMimeData* given = data.get();
    OnBeforeShellDrag(this, given);
    if (given != data.get()) {
      data.release();
      data.reset(given);
    }
  }
  if (!data)
    return;
  std::unique_ptr<IVellClipboard> clipboard = ClipboardOfMimeData(*data);
  // Read before the drag starts, because the data then passes to the drag object and the names are
  // still needed for the report.
  const std::vector<std::string> files = GetFileNamesFromClipboard(*clipboard);
  uint32_t effect = 0;
  // A set ExecDrag replaces Qt's drag loop. It gets a borrowed pointer, as the data stays owned
  // here, and returns the effect in the same bits: 1 copy, 2 move, 4 link.
  if (ExecDrag) {
    effect = ExecDrag(data.get(), effects);
  } else {
    Qt::DropActions actions;
    if (effects & 1)
      actions |= Qt::CopyAction;
    if (effects & 2)
      actions |= Qt::MoveAction;
    if (effects & 4)
      actions |= Qt::LinkAction;
    auto* drag = new QDrag(this);
    drag->setMimeData(data.release()); // the drag owns it now
    // Copy is proposed whenever it is allowed, so a plain drop does not move files; otherwise the
    // choice among the allowed actions is left to Qt.
    const Qt::DropAction done =
        drag->exec(actions, actions & Qt::CopyAction ? Qt::CopyAction : Qt::IgnoreAction);
    effect = done == Qt::CopyAction   ? 1
             : done == Qt::MoveAction ? 2
             : done == Qt::LinkAction ? 4
                                      : 0;
  }
  if (effect == 0)
    return;
  TVellShellOperations operations{TVellShellOperation::sopDrag};
  if (effect == 1)
    operations.Include(TVellShellOperation::sopCopy);
  else if (effect == 2) {
    // A target's word that it moved the files is not proof: only the files
    // gone from their place are reported as moved (and their entries may go).
    std::vector<std::string> moved;
    for (const std::string& file : files) {
      TFileStatus status;
      if (GetFileStatus(file, false, status).Failed())
        moved.push_back(file);
    }
    if (moved.empty())
      return;
    operations.Include(TVellShellOperation::sopMove);
    operations.Include(TVellShellOperation::sopRemove);
    DoOperation(operations, moved, {});
    return;
  }
  DoOperation(operations, files, {});
}

// Shows the menu at a global position and returns the verb that was run, or an empty string if
// none was. The verb is returned whether or not its command succeeded.
std::string TVellCustomFileList::ShowContextMenu(QPoint pPoint) {
  if (SelCount() == 0)
    return {};
  bool handled = false;
  // The handler gets the position in viewport coordinates and can show a menu of its own by
  // setting handled.
  if (OnContextPopup)
    OnContextPopup(this, viewport()->mapFromGlobal(pPoint), handled);
  if (handled)
    return {};
  std::vector<std::string> paths;
  for (TVellCheckableListItem* item : SelectedItems())
    if (std::string path = item->Path(); !path.empty())
      paths.push_back(std::move(path));
  if (paths.empty())
    return {};
  // Without a given set of applications one is read from the environment for this menu. The shared
  // pointer keeps it alive for the reference below, up to the end of the command.
  const std::shared_ptr<const TMimeApps> mimeApps =
      MimeApps ? MimeApps
               : std::make_shared<const TMimeApps>(TMimeAppsFolders::FromEnvironment());
  const TMimeApps& apps = *mimeApps;
  const TShellContextMenu model = TShellContextMenu::Build(paths, apps, ReadOnly());
  QMenu menu(this);
  std::unordered_map<QAction*, std::string> verbs;
  // "properties" has nobody here to carry it out.
  shellui_detail::AddShellMenuItems(menu, model.Items(), verbs, [](std::string_view pVerb) {
    return SameText(pVerb, "properties");
  });
  const QMimeData* clipboard = QApplication::clipboard()->mimeData();
  // Paste is offered only while the clipboard holds file URLs, whatever the menu model said.
  for (auto& [action, verb] : verbs)
    if (SameText(verb, "paste"))
      action->setEnabled(clipboard && clipboard->hasUrls());
  if (PopupMenu && !PopupMenu->actions().isEmpty()) {
    menu.addSeparator();
    menu.addActions(PopupMenu->actions());
  }
  QAction* chosen = ExecContextMenu ? ExecContextMenu(menu, pPoint) : menu.exec(pPoint);
  const auto found = verbs.find(chosen);
  if (found == verbs.end() || !chosen->isEnabled())
    return {}; // nothing, or one of PopupMenu's, which ran by itself
  // A large selection's menu was built from a sample; the verb must apply
  // to every entry.
  TShellContextMenu whole;
  const TShellMenuItem* item = model.FindByVerb(found->second);
  if (item)
    item = model.ResolveChoice(*item, paths, apps, whole);
  if (!item)
    return {};
  // Copied out, because the item may belong to a menu model, while the command may change the
  // list.
  const std::string verb = item->Verb;
  RunMenuVerb(verb, paths, apps);
  return verb;
}

// Routes a menu verb to the list's own command or to the shell command code. The result tells
// whether it was carried out or started.
bool TVellCustomFileList::RunMenuVerb(const std::string& pVerb,
                                      const std::vector<std::string>& pPaths,
                                      const TMimeApps& pApps) {
  // What changes the entries or the files goes through the list's own
  // commands (delete removes entries unless ExecuteDelete; paste copies into
  // the selected folder and reports what the file operation confirms).
  static constexpr std::pair<std::string_view, TShellAction> cListCommands[] = {
      {"cut", TShellAction::saCut},
      {"copy", TShellAction::saCopy},
      {"delete", TShellAction::saDelete},
      {"rename", TShellAction::saRename},
  };
  // Not in the table above, because saPaste would add the clipboard's files as entries, while the
  // menu's paste means the selected folder.
  if (SameText(pVerb, "paste"))
    return PasteIntoSelected();
  for (const auto& [verb, action] : cListCommands)
    if (SameText(pVerb, verb)) {
      TShellCommand command;
      command.fCommand = action;
      return InvokeCommandOnSelected(command);
    }
  // Opening, "Open with", the folder, the paths and the terminal start
  // programs of the desktop; the before-command chain may refuse them.
  TShellCommandContext context;
  context.ReadOnly = ReadOnly();
  // Translates the paths back to entries to build the collection for the check. Paths that are not
  // listed, or whose entry has no id list, are left out.
  context.BeforeCommand = [this](std::string_view pCommandVerb,
                                 const std::vector<std::string>& pCommandPaths) {
    auto collection = std::make_shared<TItemIdListCollection>();
    for (const std::string& path : pCommandPaths)
      if (TVellFileListItem* entry = ReturnItemInList(path, 0))
        if (const TItemIdListPtr& absolute = entry->AbsoluteItemIdList())
          collection->Add(absolute);
    return TShellControlHelper::DoBeforeShellCommand(
        [this](TBeforeCommandEventArgs& pArgs) { return BeforeCommand(pArgs); }, pCommandVerb,
        collection, TCommandSource::ContextMenu);
  };
  context.SetClipboardText = [](const std::string& pText) {
    QApplication::clipboard()->setText(ToQ(pText));
  };
  try {
    return InvokeContextMenuCommand(pVerb, pPaths, pApps, context);
  } catch (const EOSError& error) {
    // A program that cannot start (no terminal, a broken desktop entry)
    // ends the command quietly, as every shell failure of a menu does.
    DebugLog(fmt::format("{} on the selected entries failed: {}", pVerb, error.what()));
  }
  return false;
}

// Builds the tip from the entry's shell text, then pExtra, then OnInfoTip, which may change even
// an empty tip. An InfoTip of "-" means not fetched yet; a fetched text is kept in the entry and
// used again.
std::string TVellCustomFileList::InfoTipOf(TVellFileListItem& pItem, bool pFetchTip,
                                           const std::string& pExtra) {
  std::string tip;
  if (pFetchTip) {
    tip = pItem.InfoTip;
    const std::string path = pItem.Path();
    if (tip == "-") {
      // A drive or a share is not asked: that could touch a slow medium.
      if (!path.empty() && !IsDriveRootPath(path) && !TPathListRules::IsUNCPath(path))
        if (const TItemIdListPtr& absolute = pItem.AbsoluteItemIdList();
            absolute && !absolute->IsInvalid()) {
          TVistrel engine;
          engine.ShowErrorMessages = false;
          engine.SetAbsoluteItemIdList(absolute);
          tip = engine.GetInfoTip(false);
          pItem.InfoTip = tip;
        }
    } else {
      DebugLog("Using cached value for " + path);
    }
  }
  // "A" with the extra text "B" gives "A", a line break and "B". If the tip is still "-", as for a
  // share, it is cleared and the extra text is left out too, so the mark is never shown.
  if (!pExtra.empty() && tip != "-") {
    if (!tip.empty())
      tip += "\r\n";
    tip += pExtra;
  } else if (tip == "-") {
    tip.clear();
  }
  if (OnInfoTip)
    OnInfoTip(this, &pItem, tip);
  return tip;
}

// Handles only tooltip events, and only with ShowInfoTips on; the rest goes to the base class, as
// do positions without an entry or with one that has no id list.
bool TVellCustomFileList::viewportEvent(QEvent* pEvent) {
  if (pEvent->type() != QEvent::ToolTip || !ShowInfoTips)
    return TVellBaseShellListView::viewportEvent(pEvent);
  auto* help = static_cast<QHelpEvent*>(pEvent);
  const QModelIndex index = indexAt(help->pos());
  TVellFileListItem* item = index.isValid() ? FileItem(index.row()) : nullptr;
  if (!item || !item->AbsoluteItemIdList())
    return TVellBaseShellListView::viewportEvent(pEvent);
  const std::string tip = InfoTipOf(*item, true, {});
  // An empty tip still consumes the event, after hiding a tip left over from another row.
  if (tip.empty()) {
    QToolTip::hideText();
    return true;
  }
  // Right of the entry's check box and icon, just below its row: Qt moves a
  // tip down from the point it is given by about a pointer's height itself,
  // so the row's middle is given (a full pointer's height more put the tip
  // under the next row, where it read as that row's).
  const QRect row = visualRect(index);
  const QPoint anchor(row.left() + ScaleToControlDpi(this, 32), row.center().y());
  QToolTip::showText(viewport()->mapToGlobal(anchor), ToQ(tip), viewport());
  return true;
}

// Maps keys to commands. Handled keys are accepted even if the command was refused, so the base
// class does not act on them as well.
void TVellCustomFileList::keyPressEvent(QKeyEvent* pEvent) {
  // While a name is being edited the keys belong to the editor; otherwise Delete or Ctrl+X would
  // act on the entries.
  if (IsEditingLabel()) {
    TVellBaseShellListView::keyPressEvent(pEvent);
    return;
  }
  const bool control = pEvent->modifiers().testFlag(Qt::ControlModifier);
  const auto run = [this](TShellAction pAction) {
    TShellCommand command;
    command.fCommand = pAction;
    return InvokeCommandOnSelected(command);
  };
  switch (pEvent->key()) {
  case Qt::Key_Return:
  case Qt::Key_Enter:
    run(pEvent->modifiers() & Qt::AltModifier ? TShellAction::saProperties
                                              : TShellAction::saDefault);
    pEvent->accept();
    return;
  case Qt::Key_A:
    if (control) {
      SelectAll();
      setFocus();
      pEvent->accept();
      return;
    }
    break;
  case Qt::Key_C:
    if (control) {
      run(TShellAction::saCopy);
      pEvent->accept();
      return;
    }
    break;
  case Qt::Key_V:
    if (control) {
      run(TShellAction::saPaste);
      pEvent->accept();
      return;
    }
    break;
  case Qt::Key_X:
    // In a read-only list the key is passed on to the base class instead of cutting.
    if (control && !ReadOnly()) {
      run(TShellAction::saCut);
      pEvent->accept();
      return;
    }
    break;
  case Qt::Key_Delete:
    run(TShellAction::saDelete);
    pEvent->accept();
    return;
  // F2 and F5 leave the switch with break, so unlike the keys above they also reach the base
  // class.
  case Qt::Key_F2:
    if (Selected())
      run(TShellAction::saRename);
    break;
  case Qt::Key_F5:
    if (isEnabled())
      FullRefresh();
    // A linked shell control is refreshed as well, even if this list is disabled and skipped its
    // own refresh.
    if (TVellShellLink* link = GetShellLink())
      link->Refresh(this, TRefreshLevel::rfFull, nullptr);
    break;
  default:
    break;
  }
  TVellBaseShellListView::keyPressEvent(pEvent);
}

// The entry is looked up before the base class closes the editor, since closing can change the
// current row. RevertModelCache is the hint Qt sends when the edit is abandoned, as with Escape.
void TVellCustomFileList::closeEditor(QWidget* pEditor, QAbstractItemDelegate::EndEditHint pHint) {
  TVellFileListItem* item = FileItem(currentIndex().row());
  TVellBaseShellListView::closeEditor(pEditor, pHint);
  if (pHint == QAbstractItemDelegate::RevertModelCache && item)
    EditCancelled(item);
}

} // namespace norvane
