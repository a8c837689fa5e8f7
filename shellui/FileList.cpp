/*
 * Fills a list with the files that searches find and keeps it in step with later changes on disk.
 * Search sets up the change notifier and starts fSearcher, which reports back through
 * AddFoundPaths, SearchProgress, SortRequested and SearchesFinished. Notifications arrive in
 * HandlePathNotification, which adds, rescans or rechecks entries; entry limits and minimum
 * intervals keep that work small in long lists and during bursts of events. Captions, columns,
 * thumbnails, deletion by key and background drops are adapted here on top of the base list.
 */
#include "shellui/FileList.h"

#include "platform/Diagnostics.h"
#include "platform/FileSystem.h"
#include "shell/PathList.h"
#include "shell/Vistrel.h"
#include "ui/Clock.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <algorithm>

namespace norvane {

namespace {

// Runs a step when the scope ends, on every path.
template <typename F> class TFinally {
public:
  explicit TFinally(F pStep) : fStep(std::move(pStep)) {}
  // Destructors are noexcept by default, so a step that throws would end the program.
  ~TFinally() { fStep(); }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

private:
  F fStep;
};

std::string WithoutTrailingSlash(std::string pPath) {
  // The size test keeps the root: "/a//" becomes "/a", but "/" stays "/".
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.pop_back();
  return pPath;
}

// A check that has never run is due at once. With the last one at 1000 and an interval of 300,
// 1299 is too early and 1300 is due.
bool Due(const std::optional<int64_t>& pLast, int64_t pNow, int64_t pInterval) {
  return !pLast || pNow - *pLast >= pInterval;
}

} // namespace

TVellFileList::TVellFileList(QWidget* pParent)
    : TVellCustomFileList(pParent), fSearchOptions(std::make_unique<TVellSearchOptions>()),
      fSearcher(std::make_unique<TVellFileSearcher>(static_cast<IFileSearchTarget&>(*this))) {
  // The list itself accepts a path twice, so code that wants unique entries has to ask
  // ReturnItemInList first, as AddFoundPaths and AddIfNew do.
  AllowDuplicates = true;
  using E = TNotificationEvent;
  fChangeNotifier->SetEventFilter({E::neFileChange, E::neFileCreate, E::neFileDelete,
                                   E::neFileRename, E::neDriveAdd, E::neDriveRemove,
                                   E::neShellDriveAdd, E::neFolderCreate, E::neFolderDelete,
                                   E::neFolderRename, E::neFolderUpdate});
  SetAutomaticRefresh(true);
  // Entries stay in the order in which they are found until a sort is asked for.
  SetIsSorted(false);
}

TVellFileList::~TVellFileList() {
  // The walks end before the list they report to goes.
  fSearcher.reset();
}

void TVellFileList::SetSearchOptions(const TVellSearchOptions& pValue) {
  fSearchOptions->Assign(pValue);
}

// --- Searching

void TVellFileList::Search(const std::string& pPath) {
  // A new search follows new files again, whatever was set before.
  fIgnoreNewFiles = false;
  // The old watches go before the new path is added; otherwise changes in the previous folder
  // would still reach this list. An empty path leaves nothing watched, though the search is still
  // started.
  fChangeNotifier->Clear();
  fChangeNotifier->SetRecursive(fSearchOptions->GetRecursiveSearch());
  if (!pPath.empty())
    fChangeNotifier->AddPath(pPath);
  fLastSearchPath = pPath;
  // Rescan uses this path and time to skip a folder that the search has only just read.
  fLastSearchTime = UiClock().NowMs();
  fSearcher->Search(pPath, *fSearchOptions, false);
}

void TVellFileList::Stop() {
  fSearcher->Stop();
}

void TVellFileList::AddFoundPaths(const std::vector<std::string>& pPaths, bool pOnlyNewFiles) {
  // One update spans the whole batch, and the guard closes it even when something outside the
  // inner try throws.
  BeginItemsUpdate();
  TFinally end([this] { EndItemsUpdate(); });
  for (const std::string& path : pPaths) {
    // Needed where a folder is read again: entries already listed must not appear twice.
    if (pOnlyNewFiles && ReturnItemInList(path, 0))
      continue;
    try {
      Add(path, false, -1);
    } catch (const std::exception&) {
      // A path that cannot be shown is skipped; the others still arrive.
    }
  }
}

void TVellFileList::SearchProgress(const std::string& pPath) {
  if (OnSearchProgress)
    OnSearchProgress(this, pPath);
}

void TVellFileList::SortRequested() {
  DoSort();
}

void TVellFileList::SearchesFinished() {
  if (OnEndSearch)
    OnEndSearch(this);
}

// --- Captions and totals

bool TVellFileList::ShowsFullPaths() {
  return fCaptionFormat == TFileListCaption::Path ||
         (fCaptionFormat == TFileListCaption::Auto && Columns().Count() < 2);
}

void TVellFileList::SetCaptionFormat(TFileListCaption pValue) {
  // Compares the effect, not the setting. Going from Auto to Path with one column shows full paths
  // before and after, so no refresh is needed.
  const bool before = ShowsFullPaths();
  fCaptionFormat = pValue;
  if (ShowsFullPaths() != before)
    FullRefresh();
}

// Picks the first source that applies: the full path if those are shown, the open engine's name,
// the last part of the path, then the base class. "/home/a/" gives "a", while "/" leaves nothing
// after its slash and falls through to the base.
std::string TVellFileList::GetItemDisplayName(TVellCheckableListItem& pItem, TVistrel* pEngine) {
  if (ShowsFullPaths()) {
    if (const TItemIdListPtr& absolute = pItem.AbsoluteItemIdList())
      return absolute->DisplayPath();
    return pItem.Path();
  }
  if (pEngine)
    return pEngine->ObjectName();
  const std::string path = WithoutTrailingSlash(pItem.Path());
  const size_t last = path.find_last_of("/\\:");
  std::string name = last == std::string::npos ? path : path.substr(last + 1);
  if (name.empty())
    name = TVellCustomFileList::GetItemDisplayName(pItem, nullptr);
  return name;
}

void TVellFileList::RefreshCaptions() {
  for (int i = 0; i < ItemCount(); ++i)
    if (TVellFileListItem* item = FileItem(i)) {
      item->SetComputedCaption(GetItemDisplayName(*item));
      ItemChanged(*item);
    }
}

void TVellFileList::FullRefresh() {
  TVellCustomFileList::FullRefresh();
  // Captions are stored in the items, so they are computed again once the base refresh is through.
  RefreshCaptions();
}

int64_t TVellFileList::TotalFileSize() {
  int64_t total = 0;
  for (int i = 0; i < ItemCount(); ++i)
    if (TVellFileListItem* item = FileItem(i))
      total += item->FileSize();
  return total;
}

int32_t TVellFileList::TotalFileCount() {
  int32_t total = 0;
  for (int i = 0; i < ItemCount(); ++i)
    if (TVellFileListItem* item = FileItem(i))
      total += item->FileCount();
  return total;
}

int64_t TVellFileList::SelectedFileSize() {
  int64_t total = 0;
  for (TVellCheckableListItem* selected : SelectedItems())
    if (auto* item = dynamic_cast<TVellFileListItem*>(selected))
      total += item->FileSize();
  return total;
}

int32_t TVellFileList::SelectedFileCount() {
  int32_t total = 0;
  for (TVellCheckableListItem* selected : SelectedItems())
    if (auto* item = dynamic_cast<TVellFileListItem*>(selected))
      total += item->FileCount();
  return total;
}

// --- Columns

void TVellFileList::CreateColumns() {
  try {
    Vistrel().SetSpecialFolder(TVellShellFolder::SF_PERSONAL);
  } catch (const std::exception&) {
    // The columns do not depend on the folder's own contents.
  }
  // Widths must be stored while the old columns still exist; the next call clears them.
  StoreColumnWidths();
  ClearColumns(false);
  fInFolderColumnIndex = 1;
  // InitializeItem does nothing while this update is open, so no item is filled against a
  // half-built set of columns. The inner block closes the update before the columns are declared
  // created.
  Columns().BeginUpdate();
  {
    TFinally end([this] { Columns().EndUpdate(); });
    using C = TShellColumns;
    const std::vector<TShellColumnId> shown =
        Details() ? std::vector<TShellColumnId>{C::Name(), C::ParentFolder(), C::Size(),
                                                C::StorageType(), C::WriteTime()}
                  : std::vector<TShellColumnId>{C::Name()};
    for (const TShellColumnId& id : shown) {
      TColumnInfo info = ReadColumnInfo(id);
      // These are minimum widths: a stored 300 for the name stays, a 100 is raised to 220.
      if (id == C::Name())
        info.fWidth = std::max(info.fWidth, 220);
      else if (id == C::ParentFolder())
        info.fWidth = std::max(info.fWidth, 260);
      if (id == C::Size())
        info.fAlignment = TAlignment::taRightJustify;
      TVellShellListColumn& column = AddColumn(info);
      if (id == C::ParentFolder())
        column.FixedPosition = fInFolderColumnIndex;
    }
  }
  SetColumnsCreated(true);
  UpdateSortArrows();
  // Raised after all columns exist, so a handler can change them, and before the automatic width
  // is worked out, so its changes count.
  if (OnCreateColumns)
    OnCreateColumns(this);
  AdjustAutoSizeColumn();
}

// --- Items

void TVellFileList::InitializeItem(TVellCheckableListItem& pItem) {
  if (Columns().UpdateCount() > 0)
    return;
  TVellCustomFileList::InitializeItem(pItem);
  // While the existence check runs, the data is not filled in, as the file may turn out to be
  // gone.
  if (!IsExistenceCheckRunning(pItem))
    FillItemData(pItem, -1, false);
  if (!Thumbnails() || pItem.Path().empty())
    return;
  // The icon stands in the thumbnail's place until the picture arrives.
  const QColor background = palette().color(QPalette::Base);
  QImage drawn(ThumbnailWidth(), ThumbnailHeight(), QImage::Format_ARGB32_Premultiplied);
  drawn.fill(background);
  if (pItem.ImageIndex >= 0) {
    const QPixmap icon = IconPixmap(pItem.ImageIndex);
    QPainter painter(&drawn);
    // Centres the icon: in a width of 96, one 32 wide starts at (96 - 32) / 2 = 32.
    painter.drawPixmap((drawn.width() - icon.width()) / 2, (drawn.height() - icon.height()) / 2,
                       icon);
  }
  std::vector<QImage>& thumbnails = ThumbnailImages();
  // Taken before the push, so it is the index of the new picture: with three present, the slot is
  // 3. The request gets the same slot, which ties the later picture to this place.
  const int slot = static_cast<int>(thumbnails.size());
  thumbnails.push_back(
      FitThumbnail(drawn, ThumbnailWidth(), ThumbnailHeight(), background, ThumbnailBorderColor));
  pItem.ImageIndex = slot;
  ItemChanged(pItem);
  RequestThumbnail(pItem, slot);
}

int TVellFileList::SetColumnVisibility(const TShellColumnId& pId, bool pVisible) {
  try {
    Vistrel().SetSpecialFolder(TVellShellFolder::SF_PERSONAL);
  } catch (const std::exception& error) {
    // The columns of a file list do not depend on that folder's contents.
    DebugLog(std::string("The documents folder cannot be opened: ") + error.what());
  }
  // Runs even if the folder could not be opened, so the column still changes.
  return TVellCustomFileList::SetColumnVisibility(pId, pVisible);
}

void TVellFileList::CreateHeaderMenu() {
  // The base builds the menu first, since the sticky entry is placed into it.
  TVellCustomFileList::CreateHeaderMenu();
  if (fInFolderColumnIndex >= 0)
    PlaceStickyHeaderMenuItem(TShellColumns::ParentFolder(), fInFolderColumnIndex);
}

TVellFileListItem* TVellFileList::Add(const TItemIdListPtr& pItemIdList, bool pChecked, int pPos) {
  TVellFileListItem* item = TVellCustomFileList::Add(pItemIdList, pChecked, pPos);
  if (!item)
    return nullptr;
  const bool iconStyle =
      ViewStyle() == TViewStyle::vsIcon || ViewStyle() == TViewStyle::vsSmallIcon;
  // Icon views need a new arrangement only for an insertion in the middle. ItemCount already
  // includes the new entry: with five before, position 2 gives 2 < 5 and sorts, position 5 is the
  // end and does not. An append with -1 fails the first test.
  if (iconStyle && pPos >= 0 && pPos < ItemCount() - 1) {
    if (IsUpdating())
      fSortByIndexLater = true;
    else
      SortByIndex();
  }
  return item;
}

void TVellFileList::BeginUpdate() {
  TVellCustomFileList::BeginUpdate();
  fSortByIndexLater = false;
}

void TVellFileList::EndUpdate() {
  TVellCustomFileList::EndUpdate();
  // With nested updates only the outermost end sorts. The flag is cleared first, so an update
  // opened and closed by the sort itself cannot start another.
  if (fSortByIndexLater && !IsUpdating()) {
    fSortByIndexLater = false;
    SortByIndex();
  }
}

void TVellFileList::SortByIndex() {
  // The rows are the entries in index order already; a sort by a column
  // would place an inserted entry elsewhere, so the column sort is let go.
  const TListCompareFunc compare = CustomCompareFunc;
  // The result is negative when the first entry stands earlier: indexes 2 and 5 give -3. The
  // previous comparison is put back below, so index order applies to this one sort.
  CustomCompareFunc = [](TVellCheckableListItem& pItem1, TVellCheckableListItem& pItem2) {
    return pItem1.Index() - pItem2.Index();
  };
  DoSort();
  CustomCompareFunc = compare;
}

void TVellFileList::SetAllowedDragEffects(TVellDropEffects pValue) {
  TVellCustomFileList::SetAllowedDragEffects(pValue);
  // Every call resets CopyMode, so a caller that wants another mode must set it afterwards.
  CopyMode = TVellDropEffect::deDefault;
}

void TVellFileList::RenameItem(TVellCheckableListItem& pItem, const std::string& pNewName) {
  TVellCustomFileList::RenameItem(pItem, pNewName);
  auto* item = dynamic_cast<TVellFileListItem*>(&pItem);
  // The base call may have left the item outside the list; a negative index means there is no row
  // to update.
  if (!item || item->Index() < 0)
    return;
  item->SetComputedCaption(GetItemDisplayName(*item));
  // The new name may bring another type and icon, so picture, item data and size are all marked as
  // unknown.
  item->ImageIndex = -1;
  item->SetInitialized(false);
  item->ResetSizeData();
  ItemChanged(*item);
}

void TVellFileList::FileChanged(const TItemIdListPtr& pFolder, const TItemIdListPtr& pFile) {
  TVellCustomFileList::FileChanged(pFolder, pFile);
  // A selection of several entries is left alone, because following the file would replace it with
  // a single one.
  if (!pFolder || !pFile || pFolder->IsInvalid() || pFile->IsInvalid() || SelCount() > 1)
    return;
  std::string path = pFile->Path();
  if (path.empty() || path.front() != '/') {
    // A file given relative to its folder.
    std::string folder = WithoutTrailingSlash(pFolder->Path());
    const std::string name = pFile->DisplayName(TItemIdListDisplayNameFormat::dnfInFolder);
    if (folder.empty() || name.empty())
      return;
    // The root already ends in a slash, so joining it like other folders would give "//name",
    // which would not match a listed path.
    path = folder == "/" ? "/" + name : folder + "/" + name;
  }
  TVellFileListItem* entry = ReturnItemInList(path, 0);
  if (!entry)
    return;
  clearSelection();
  SetItemSelected(entry->Index(), true);
  scrollTo(model()->index(entry->Index(), 0));
}

// --- Notifications

void TVellFileList::HandlePathNotification(TNotificationEvent pEvent, const std::string& pPath1,
                                           const std::string& pPath2) {
  using E = TNotificationEvent;
  // The base handles the event first, so the lookups below work on the list as it stands
  // afterwards.
  TVellCustomFileList::HandlePathNotification(pEvent, pPath1, pPath2);
  if ((pEvent == E::neFileDelete || pEvent == E::neFolderDelete) && Thumbnails())
    DoSort();
  TVellFileListItem* added = nullptr;
  if (!fIgnoreNewFiles) {
    if (pEvent == E::neFileCreate || pEvent == E::neFolderCreate)
      added = AddIfNew(pPath1);
    else if (pEvent == E::neFileChange) {
      const std::vector<std::string> watched = fChangeNotifier->Directories();
      // A change reported for a watched folder itself concerns its contents, so the folder must
      // not be added as an entry. Slashes are trimmed on both sides because either path may carry
      // one.
      const bool isWatched =
          std::any_of(watched.begin(), watched.end(), [&](const std::string& pWatched) {
            return WithoutTrailingSlash(pWatched) == WithoutTrailingSlash(pPath1);
          });
      if (!isWatched)
        added = AddIfNew(pPath1);
    } else if (pEvent == E::neFolderUpdate && !pPath1.empty())
      Rescan(pPath1);
  }
  if (pEvent == E::neFileChange || pEvent == E::neFolderDelete)
    RecheckBelow(pPath1);
  TVellFileListItem* entry = added;
  // Past the entry limit this lookup is skipped, which spares long lists a search for every event.
  if (!entry && ItemCount() <= cMaxFollowedEntries && !pPath1.empty())
    entry = ReturnItemInList(pPath1, 0);
  if (!entry && !pPath2.empty())
    entry = ReturnItemInList(pPath2, 0);
  if (entry) {
    if (Thumbnails())
      InitializeItem(*entry);
    // The stored size may be out of date after any event on the entry.
    entry->ResetSizeData();
  }
}

TVellFileListItem* TVellFileList::AddIfNew(const std::string& pPath) {
  const int64_t now = UiClock().NowMs();
  // The cheap tests stand before any access to the disk. One path is examined per interval; calls
  // in between return null.
  if (ItemCount() > cMaxFollowedEntries || pPath.empty() ||
      !Due(fLastAddIfNotExistsSearch, now, cCheckIntervalMs))
    return nullptr;
  // Set before the remaining tests, so a path that is then rejected uses up the interval too.
  fLastAddIfNotExistsSearch = now;
  if (ReturnItemInList(pPath, 0))
    return nullptr;
  TFileStatus status;
  if (GetFileStatus(pPath, false, status).Failed())
    return nullptr;
  // Rebuilds what a search would have delivered, so the same options decide: "/a/b.txt" gives the
  // name "b.txt" and the folder "/a/", with its slash.
  const std::string path = WithoutTrailingSlash(pPath);
  const size_t slash = path.find_last_of('/');
  TFindData entry;
  entry.Name = slash == std::string::npos ? path : path.substr(slash + 1);
  entry.Attributes = status.Attributes;
  entry.Size = status.Size;
  entry.CreationTime = TVellFileTime(status.Creation.value_or(0));
  entry.LastAccessTime = TVellFileTime(status.LastAccess);
  entry.LastWriteTime = TVellFileTime(status.LastWrite);
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  if (!fSearchOptions->Matches(entry, folder))
    return nullptr;
  try {
    return Add(pPath, false, -1);
  } catch (const std::exception&) {
    return nullptr;
  }
}

void TVellFileList::Rescan(const std::string& pPath) {
  if (ItemCount() > cMaxFollowedEntries || !fSearcher->IsActive())
    return;
  if (WithoutTrailingSlash(pPath) == WithoutTrailingSlash(fLastSearchPath) &&
      UiClock().NowMs() - fLastSearchTime < cRescanIntervalMs)
    return;
  TVellSearchOptions options;
  // Works on a copy, so that turning recursion off for this one folder leaves the user's search
  // options as they are.
  options.Assign(*fSearchOptions);
  options.SetRecursiveSearch(false);
  fSearcher->Search(pPath, options, true);
}

void TVellFileList::RecheckBelow(const std::string& pPath) {
  const int64_t now = UiClock().NowMs();
  if (ItemCount() > cMaxFollowedEntries || pPath.empty() ||
      !Due(fLastDeleteIfNotExistsSearch, now, cCheckIntervalMs))
    return;
  BeginItemsUpdate();
  {
    TFinally end([this] { EndItemsUpdate(); });
    // Runs backwards, so an entry that goes during the loop does not shift those still to be
    // visited. Entries already being checked are passed over.
    for (int i = ItemCount() - 1; i >= 0; --i) {
      TVellFileListItem* item = FileItem(i);
      if (item && !IsExistenceCheckRunning(*item) &&
          TVellPathList::IsSubPathOf(WithoutTrailingSlash(pPath), item->Path()))
        StartExistenceCheck(*item, true);
    }
  }
  // Stores the time at which the pass began, so its own duration counts towards the interval.
  fLastDeleteIfNotExistsSearch = now;
}

// --- Keys and drops

void TVellFileList::keyPressEvent(QKeyEvent* pEvent) {
  // While a label is edited, Delete belongs to the text and must not touch the file.
  if (pEvent->key() != Qt::Key_Delete || IsEditingLabel()) {
    TVellCustomFileList::keyPressEvent(pEvent);
    return;
  }
  pEvent->accept();
  // The key is already accepted here, so a read-only list swallows it without passing it on.
  if (ReadOnly())
    return;
  TShellCommand command;
  command.fCommand = TShellAction::saDelete;
  // Entries leave the list only if the shell command reports success; after a failure they stay.
  if (InvokeCommandOnSelected(command))
    DeleteSelected();
}

void TVellFileList::dragEnterEvent(QDragEnterEvent* pEvent) {
  if (!AllowDropToBackground || DragButton() != 0) {
    pEvent->ignore();
    return;
  }
  TVellCustomFileList::dragEnterEvent(pEvent);
  // After the base, which accepts the proposed action (a copy): a drop on
  // the background links.
  if (pEvent->isAccepted() && (pEvent->possibleActions() & Qt::LinkAction)) {
    pEvent->setDropAction(Qt::LinkAction);
    pEvent->accept();
  }
}

void TVellFileList::dragMoveEvent(QDragMoveEvent* pEvent) {
  if (!AllowDropToBackground || DragButton() != 0) {
    pEvent->ignore();
    return;
  }
  // Unlike on enter, the link is set before the base call, so the base handles the move with that
  // action already chosen.
  if (pEvent->possibleActions() & Qt::LinkAction)
    pEvent->setDropAction(Qt::LinkAction);
  TVellCustomFileList::dragMoveEvent(pEvent);
}

} // namespace norvane
