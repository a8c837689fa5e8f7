#include "shellui/ShellList.h"

#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/FileMetadata.h"
#include "foundation/SysUtilsVariants.h"
#include "shell/ItemIdList.h"
#include "shell/ShellChangeNotifier.h"
#include "shell/ShellTypes.h"
#include "shell/Thumbnail.h"
#include "shell/ViewSettings.h"
#include "shell/Vistrel.h"
#include "shell/WorkItems.h"
#include "shellui/CustomFileList.h"
#include "shellui/Dialogs.h"
#include "shellui/FileOperation.h"
#include "shellui/ShellPixels.h"
#include "shellui/detail/QtText.h"
#include "shellui/detail/ShellListImages.h"
#include "shellui/detail/ShellMenuActions.h"
#include "sources/network/NetworkEnumerators.h"
#include "ui/Clipboard.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

using shellui_detail::FromQ;
using shellui_detail::ToQ;

struct TVellShellList::TNodeData {
  TVellShellFolderEntry Entry;
  /// The type's description and icon, found when the row is first painted.
  std::string TypeText;
  std::string IconName, GenericIconName;
  bool TypeKnown = false;
  /// The texts and values of the further columns, read from the column
  /// engine when first painted.
  std::map<TColumnIndex, std::pair<std::string, TVariant>> OtherCells;
  /// Counts the times OtherCells was cleared: cells read on a worker before
  /// a change are not taken after it.
  uint32_t CellsRevision = 0;
  int IconIndex = -1;
  /// Invalid: the style's colour. Asked of OnGetTextColor once.
  QColor TextColor;
  bool TextColorKnown = false;
  /// The " .. " row of the parent folder (ShowParentFolder).
  bool IsParent = false;
  /// The thumbnail's image index once it arrived; asked for once.
  int ThumbnailIndex = -1;
  bool ThumbnailAsked = false;
};

namespace {

std::string SizeText(const TVellShellFolderEntry& pEntry) {
  if (pEntry.IsFolder)
    return {};
  // Whole kilobytes rounded up, as file managers show them; 0 stays 0.
  const int64_t kilobytes = (pEntry.Size + 1023) / 1024;
  return FromQ(QLocale().toString(static_cast<qlonglong>(kilobytes))) + " " + Translate("KB");
}

std::string DateText(const TVellShellFolderEntry& pEntry) {
  const QDateTime time = QDateTime::fromMSecsSinceEpoch(pEntry.ModifiedNs / 1000000);
  return FromQ(time.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

/// Points the columns' engine at a file-system folder or the drives view.
void SetColumnEngineFolder(TVistrel& pEngine, bool pDrives) {
  if (pDrives)
    pEngine.SetSpecialFolder(TVellShellFolder::SF_DRIVES);
  else
    pEngine.SetFolder("/");
}

/// The columns of a file-system folder or of the drives view.
std::vector<TShellColumnId> EngineColumns(bool pDrives) {
  TVistrel engine;
  SetColumnEngineFolder(engine, pDrives);
  std::vector<TShellColumnId> ids;
  for (int n = 0, count = engine.ColumnCount(); n < count; ++n)
    ids.push_back(engine.GetShColumnIdFromColumnNumber(n));
  return ids;
}

/// Every column the list has: those of a file-system folder in the engine's
/// order (name, size, type and date modified first), then the drives' own.
const std::vector<TShellColumnId>& AllShellListColumns() {
  static const std::vector<TShellColumnId> ids = [] {
    std::vector<TShellColumnId> all = EngineColumns(false);
    for (const TShellColumnId& id : EngineColumns(true))
      if (std::find(all.begin(), all.end(), id) == all.end())
        all.push_back(id);
    return all;
  }();
  return ids;
}

/// The titles of the further columns for the catalogues; the property
/// table's names are translated where a column shows them.
[[maybe_unused]] constexpr const char* cFurtherColumnTitles[] = {
    TrNoop("Date created"), TrNoop("Date accessed"), TrNoop("Attributes"),
    TrNoop("Owner"),        TrNoop("File extension"), TrNoop("Folder path"),
    TrNoop("Path"),         TrNoop("Target"),         TrNoop("Item type"),
    TrNoop("Total size"),   TrNoop("Free space"),     TrNoop("File system")};

/// The columns the engine shows at first in the drives view or a folder.
std::vector<TShellColumnId> DefaultShellListColumns(bool pDrives) {
  TVistrel engine;
  SetColumnEngineFolder(engine, pDrives);
  std::vector<TShellColumnId> ids;
  for (int n = 0, count = engine.ColumnCount(); n < count; ++n)
    if (engine.GetDefaultColumnState(n) & SHCOLSTATE_ONBYDEFAULT)
      ids.push_back(engine.GetShColumnIdFromColumnNumber(n));
  return ids;
}

/// A number's or a date's value (a date as days, its time the fraction);
/// nothing for a text. A long double holds every 64-bit integer exactly.
std::optional<long double> NumberOf(const TVariant& pValue) {
  switch (pValue.Kind()) {
  case TVariant::TKind::vkInteger:
    return static_cast<long double>(pValue.AsInt());
  case TVariant::TKind::vkUInt64:
    return static_cast<long double>(pValue.AsUInt());
  case TVariant::TKind::vkDouble:
    return static_cast<long double>(pValue.AsDouble());
  case TVariant::TKind::vkDate:
    return static_cast<long double>(pValue.AsDate());
  default:
    return std::nullopt;
  }
}

/// The order of two cells of a further column: numbers and dates by value
/// (a date to its millisecond, not to its day), others by their text.
int CompareFurtherCells(const std::pair<std::string, TVariant>& pLeft,
                        const std::pair<std::string, TVariant>& pRight) {
  const std::optional<long double> left = NumberOf(pLeft.second);
  const std::optional<long double> right = NumberOf(pRight.second);
  if (left && right)
    return *left < *right ? -1 : *left > *right ? 1 : 0;
  return pLeft.first.compare(pRight.first);
}

/// A local date-time (days since 1899-12-30) as DateText writes one. The
/// value is a local clock reading already: it is counted on as it stands.
std::string LocalDateText(double pDays) {
  const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
  const QDateTime time = epoch.addMSecs(static_cast<qint64>(std::llround(pDays * 86400000.0)));
  return FromQ(time.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

/// The type's description and theme icon names, by the name alone:
/// reading a hundred thousand files' contents to paint a page is far too
/// slow. A link to a folder shows as a folder.
void FindType(const TVellShellFolderEntry& pEntry, std::string& pText, std::string& pIcon,
              std::string& pGenericIcon) {
  if (pEntry.IsDrive) {
    pText = pEntry.Kind;
    pIcon = "drive-harddisk";
    pGenericIcon = "folder";
    return;
  }
  if (pEntry.IsFolder) {
    // The MIME database's folder type first, as the desktop names it.
    pText = Translate("Folder");
    pIcon = "inode-directory";
    pGenericIcon = "folder";
    return;
  }
  static const QMimeDatabase database;
  const QMimeType type = database.mimeTypeForFile(ToQ(pEntry.Path), QMimeDatabase::MatchExtension);
  pText = FromQ(DescriptionOfType(type));
  pIcon = FromQ(type.iconName());
  pGenericIcon = FromQ(type.genericIconName());
}

/// The text and value of a further column of the entry at pPath, as the
/// column engine gives them. Thread-safe: the workers of a sort call it.
std::pair<std::string, TVariant> ReadFurtherCell(const std::string& pPath,
                                                 const TShellColumnId& pId) {
  std::pair<std::string, TVariant> cell;
  try {
    TVistrel engine(pPath);
    cell.first = engine.GetColumnText(pId, false, cell.second);
    // Every date of the list reads alike: as the modification date does.
    if (cell.second.Kind() == TVariant::TKind::vkDate)
      cell.first = LocalDateText(cell.second.AsDate());
  } catch (const std::exception&) {
    // An entry gone meanwhile shows nothing; the notifier removes it.
  }
  return cell;
}

/// Joins the workers that are past their last use of the list, so that
/// they do not pile up; the others keep running.
template <class TWorkers> void JoinFinishedWorkers(TWorkers& pWorkers) {
  std::erase_if(pWorkers, [](auto& pWorker) {
    if (!pWorker.second->Done)
      return false;
    pWorker.first.join();
    return true;
  });
}

/// Up to this many missing cells a sort reads on the GUI thread (a few
/// milliseconds); more are read on workers.
constexpr size_t cCellsReadInPlace = 500;

/// Whether a name passes one of the masks ("*" and "?", case ignored).
bool PassesMasks(const std::string& pName, const std::vector<std::string>& pMasks) {
  if (pMasks.empty())
    return true;
  const QString name = ToQ(pName);
  for (const std::string& mask : pMasks)
    if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(
                               ToQ(mask), QRegularExpression::UnanchoredWildcardConversion),
                           QRegularExpression::CaseInsensitiveOption)
            .match(name)
            .hasMatch())
      return true;
  return false;
}

} // namespace

TVellShellList::TVellShellList(QWidget* pParent, std::string_view pName)
    : TVirtualStringTreeEx(pParent, pName), fNotifier(std::make_unique<TVellShellChangeNotifier>()) {
  SetNodeDataType<TNodeData>();
  TVTSelectionOptions selection = SelectionOptions();
  selection.Include(TVTSelectionOption::toFullRowSelect);
  selection.Include(TVTSelectionOption::toMultiSelect);
  selection.Exclude(TVTSelectionOption::toAlwaysSelectNode);
  SetSelectionOptions(selection);
  TVTPaintOptions paint = PaintOptions();
  paint.Exclude(TVTPaintOption::toShowRoot);
  paint.Include(TVTPaintOption::toUseExplorerTheme);
  SetPaintOptions(paint);
  TVTHeaderOptions header = Header().Options();
  header.Include(TVTHeaderOption::hoVisible);
  header.Include(TVTHeaderOption::hoShowSortGlyphs);
  header.Include(TVTHeaderOption::hoHeaderClickAutoSort);
  // The name takes the spare width; in a narrow pane it and then the type
  // give way before the columns scroll.
  header.Include(TVTHeaderOption::hoAutoResize);
  Header().SetOptions(header);

  for (const TShellColumnId& id : AllShellListColumns()) {
    TVirtualTreeColumn& column = Header().Columns().Add();
    column.SetText(Translate(TShellColumnIdText::DisplayName(id)));
    if (TVellShellColumnProvider::GetColumnInfoFromPropertySystem(id).fAlignment ==
        TAlignment::taRightJustify)
      column.SetAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  Header().Columns()[cColumnSize].SetAlignment(Qt::AlignRight | Qt::AlignVCenter);
  ApplyDefaultColumns();
  // The header's own menu of every column is replaced by the folder's.
  header.Include(TVTHeaderOption::hoAutoColumnPopupMenu);
  Header().SetOptions(header);
  Header().OnPopupMenu = [this](QMenu& pMenu) {
    pMenu.clear();
    FillHeaderMenu(pMenu);
  };
  FitColumnsToFont();
  Header().SetMainColumn(cColumnName);
  Header().SetAutoSizeIndex(cColumnName);
  Header().SetNarrowestWidths([this](TColumnIndex pColumn) {
    const int unit = fontMetrics().averageCharWidth();
    return pColumn == cColumnName ? unit * 16 : pColumn == cColumnType ? unit * 12 : 0;
  });


  OnGetText = [this](TVirtualStringTree&, TVirtualNode* pNode, TColumnIndex pColumn, TVSTTextType,
                     std::string& pText) { pText = CellText(pNode, pColumn); };
  OnGetImageIndex = [this](TVirtualStringTree&, TVirtualNode* pNode, TVTImageKind pKind,
                           TColumnIndex pColumn, bool&, int& pIndex) {
    TNodeData* data = DataOf(pNode);
    if (!data || pColumn != cColumnName || !fImages ||
        (pKind != TVTImageKind::ikNormal && pKind != TVTImageKind::ikSelected))
      return;
    if (fThumbnails && !data->Entry.IsFolder && !data->IsParent) {
      if (data->ThumbnailIndex >= 0) {
        pIndex = data->ThumbnailIndex;
        return;
      }
      RequestThumbnail(pNode);
    }
    if (data->IconIndex < 0) {
      EnsureType(*data);
      const QIcon lastResort = style()->standardIcon(data->Entry.IsFolder ? QStyle::SP_DirIcon
                                                     : data->Entry.IsLink ? QStyle::SP_FileLinkIcon
                                                                          : QStyle::SP_FileIcon);
      data->IconIndex = fImages->IndexOf(data->IconName, data->GenericIconName, lastResort,
                                         data->Entry.IsLink);
    }
    pIndex = data->IconIndex;
  };
  OnPaintText = [this](TVirtualStringTree&, QPainter& pPainter, TVirtualNode* pNode, TColumnIndex,
                       TVSTTextType) {
    if (Selected(pNode))
      return;
    if (const QColor color = ItemTextColor(pNode); color.isValid())
      pPainter.setPen(color);
  };
  OnCompareNodes = [this](TVirtualStringTree&, TVirtualNode* pLeft, TVirtualNode* pRight,
                          TColumnIndex pColumn, int& pResult) {
    const TNodeData* left = DataOf(pLeft);
    const TNodeData* right = DataOf(pRight);
    if (!left || !right)
      return;
    if (left->IsParent || right->IsParent) {
      // The parent's row stays first in either direction.
      const bool descending = Header().SortDirection() == TSortDirection::sdDescending;
      pResult = left->IsParent == right->IsParent ? 0 : (left->IsParent != descending ? -1 : 1);
      return;
    }
    const TVellShellFolderEntry& a = left->Entry;
    const TVellShellFolderEntry& b = right->Entry;
    pResult = 0;
    if (pColumn == cColumnSize && a.Size != b.Size && !a.IsFolder && !b.IsFolder)
      pResult = a.Size < b.Size ? -1 : 1;
    else if (pColumn == cColumnModified && a.ModifiedNs != b.ModifiedNs)
      pResult = a.ModifiedNs < b.ModifiedNs ? -1 : 1;
    else if (pColumn == cColumnType)
      pResult = CellText(pLeft, cColumnType).compare(CellText(pRight, cColumnType));
    else if (pColumn > cColumnModified &&
             (!left->OtherCells.contains(pColumn) || !right->OtherCells.contains(pColumn)) &&
             !EnsureColumnCells(pColumn)) {
      // The values are being read: until they are in, the rows that have
      // one come last and the others keep their order; the list sorts
      // again when they arrive.
      pResult = int(left->OtherCells.contains(pColumn)) - int(right->OtherCells.contains(pColumn));
      return;
    } else if (pColumn > cColumnModified) {
      // CellText reads a value still missing (EnsureColumnCells read the
      // others); the cells are compared in place, a hundred thousand rows
      // take a couple of million comparisons.
      const auto cell = [&](TVirtualNode* pNode, const TNodeData* pData)
          -> const std::pair<std::string, TVariant>& {
        auto found = pData->OtherCells.find(pColumn);
        if (found == pData->OtherCells.end()) {
          (void)CellText(pNode, pColumn);
          found = pData->OtherCells.find(pColumn);
        }
        return found->second;
      };
      pResult = CompareFurtherCells(cell(pLeft, left), cell(pRight, right));
    }
    if (pResult == 0) // then by name, folders first: a total order
      pResult = ShellFolderEntryLess(a, b) ? -1 : ShellFolderEntryLess(b, a) ? 1 : 0;
  };
  OnNodeDblClick = [this](TVirtualStringTree&, const THitInfo& pHit) {
    // Only on the selection: a double click beside it does nothing.
    if (pHit.HitNode && Selected(pHit.HitNode))
      InvokeCommandOnSelected(TShellCommand(TShellAction::saDefault));
  };
  ConnectDragAndDrop();

  fNotifier->SetEnabled(false);
  fNotifier->SetRecursive(false);
  fNotifier->OnChange = [this](TVellShellChangeNotifier&, TNotificationEvent pEvent,
                               const std::string& pPath1, const std::string& pPath2) {
    HandleChange(pEvent, pPath1, pPath2);
  };
}

TVellShellList::~TVellShellList() {
  // The persistent kinds keep the columns as the user left them.
  if (PersistViewSettings == TVellPersistViewSettings::Persistent ||
      PersistViewSettings == TVellPersistViewSettings::PersistentSpecialFolder)
    StorePersistentViewSettings();
  // The notifier's queued events must not reach a half-destroyed list.
  fNotifier.reset();
  CancelNetworkRead();
  for (auto& [worker, read] : fNetworkWorkers)
    worker.join();
  CancelCellRead();
  for (auto& [worker, read] : fCellWorkers)
    worker.join();
}

struct TVellShellList::TCellRead {
  TColumnIndex Column = NoColumn;
  TShellColumnId Id;
  struct TCell {
    uint32_t Record = 0;
    uint32_t Revision = 0;
    std::string Path;
    std::pair<std::string, TVariant> Value;
  };
  /// Filled before the workers start; each Value is written by one worker.
  std::vector<TCell> Cells;
  std::atomic<bool> Cancelled{false};
  /// The worker is past its last use of the list.
  std::atomic<bool> Done{false};
};

void TVellShellList::CancelCellRead() {
  if (fCellRead)
    fCellRead->Cancelled = true;
  fCellRead.reset();
}

bool TVellShellList::EnsureColumnCells(TColumnIndex pColumn) {
  if (fCellRead && fCellRead->Column == pColumn)
    return false; // on their way
  const TShellColumnId id = ColumnId(pColumn);
  // The rows by path, not in the tree's order, which a running sort is
  // changing.
  std::vector<TVirtualNode*> missing;
  for (const auto& [path, node] : fNodes)
    if (const TNodeData* data = DataOf(node);
        data && !data->IsParent && !data->OtherCells.contains(pColumn))
      missing.push_back(node);
  if (missing.size() <= cCellsReadInPlace || !id.IsValid()) {
    for (TVirtualNode* node : missing)
      (void)CellText(node, pColumn);
    return true;
  }
  CancelCellRead();
  JoinFinishedWorkers(fCellWorkers);
  auto read = std::make_shared<TCellRead>();
  read->Column = pColumn;
  read->Id = id;
  read->Cells.reserve(missing.size());
  for (TVirtualNode* node : missing) {
    const TNodeData* data = DataOf(node);
    read->Cells.push_back({NodeRecordNumber(node), data->CellsRevision, data->Entry.Path, {}});
  }
  fCellRead = read;
  TVellShellList* list = this; // alive until its destructor joined the worker
  std::thread worker([list, read] {
    // An owner or a date costs a stat and a look-up each: the rows are
    // shared among a few threads.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::atomic<size_t> next{0};
    const auto readSome = [&] {
      for (size_t i; !read->Cancelled && (i = next.fetch_add(1)) < read->Cells.size();)
        read->Cells[i].Value = ReadFurtherCell(read->Cells[i].Path, read->Id);
    };
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads; ++i)
      helpers.emplace_back(readSome);
    readSome();
    for (std::thread& helper : helpers)
      helper.join();
    if (!read->Cancelled)
      QMetaObject::invokeMethod(
          list, [list, read] { list->CellsArrived(read); }, Qt::QueuedConnection);
    read->Done = true;
  });
  fCellWorkers.emplace_back(std::move(worker), read);
  return false;
}

void TVellShellList::CellsArrived(const std::shared_ptr<TCellRead>& pRead) {
  if (fCellRead != pRead)
    return; // another folder or column was asked for meanwhile
  fCellRead.reset();
  for (TCellRead::TCell& cell : pRead->Cells) {
    TVirtualNode* node = NodeOfRecordNumber(cell.Record);
    TNodeData* data = node ? DataOf(node) : nullptr;
    // A row gone, or changed since, reads its cell again when it needs it.
    if (!data || data->Entry.Path != cell.Path || data->CellsRevision != cell.Revision)
      continue;
    data->OtherCells.emplace(pRead->Column, std::move(cell.Value));
  }
  if (Header().SortColumn() == pRead->Column)
    SortTree(pRead->Column, Header().SortDirection());
  Invalidate();
}

struct TVellShellList::TNetworkRead {
  std::atomic<bool> Cancelled{false};
  /// The worker is past its last use of the list.
  std::atomic<bool> Done{false};
  std::mutex Lock;
  std::shared_ptr<IHierarchicalEnumerator> Enumerator;
};

void TVellShellList::CancelNetworkRead() {
  if (!fNetworkRead)
    return;
  fNetworkRead->Cancelled = true;
  std::lock_guard lock(fNetworkRead->Lock);
  // The computer browse list waits between its tries; Stop ends the wait.
  if (auto computers =
          std::dynamic_pointer_cast<TNetworkComputerEnumerator>(fNetworkRead->Enumerator))
    computers->Stop();
  fNetworkRead.reset();
}

bool TVellShellList::StartNetworkRead(const std::string& pPath) {
  CancelNetworkRead();
  JoinFinishedWorkers(fNetworkWorkers);
  auto read = std::make_shared<TNetworkRead>();
  fNetworkRead = read;
  TVellShellList* list = this; // alive until its destructor joined the worker
  std::thread worker([list, read, pPath] {
    std::vector<TVellShellFolderEntry> entries;
    std::string error;
    try {
      std::shared_ptr<IHierarchicalEnumerator> enumerator =
          THierarchicalEnumeratorFactory::CreateForPath(pPath, {}, false);
      if (!enumerator)
        error = "No network enumerator reads this path";
      {
        std::lock_guard lock(read->Lock);
        read->Enumerator = enumerator;
      }
      while (enumerator && !read->Cancelled && enumerator->Next()) {
        TVellShellFolderEntry entry;
        entry.Name = enumerator->GetObjectName();
        entry.Path = enumerator->GetFullPath();
        const TAttributes attributes = enumerator->GetAttributes();
        entry.IsFolder = (attributes & 16) != 0;
        entry.IsHidden = (attributes & 2) != 0;
        if (!entry.IsFolder)
          entry.Size = enumerator->GetSize();
        int64_t seconds = 0;
        int32_t nanoseconds = 0;
        if (enumerator->GetLastChangeDate().TryToUnixTime(seconds, nanoseconds))
          entry.ModifiedNs = seconds * 1'000'000'000 + nanoseconds;
        entries.push_back(std::move(entry));
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (read->Cancelled) {
      read->Done = true;
      return;
    }
    QMetaObject::invokeMethod(
        list,
        [list, read, pPath, error, entries = std::move(entries)]() mutable {
          if (list->fNetworkRead != read)
            return; // another folder was asked for meanwhile
          list->fNetworkRead.reset();
          if (!error.empty())
            list->ReportError(pPath + ": " + error);
          else
            list->ShowEntries(pPath, std::string(), std::move(entries));
        },
        Qt::QueuedConnection);
    read->Done = true;
  });
  fNetworkWorkers.emplace_back(std::move(worker), read);
  return true;
}

TVellShellList::TNodeData* TVellShellList::DataOf(TVirtualNode* pNode) const {
  return GetNodeData<TNodeData>(pNode);
}

const TVellShellFolderEntry* TVellShellList::EntryOf(TVirtualNode* pNode) const {
  const TNodeData* data = DataOf(pNode);
  return data ? &data->Entry : nullptr;
}

TVirtualNode* TVellShellList::NodeOfPath(const std::string& pPath) const {
  const auto found = fNodes.find(pPath);
  return found == fNodes.end() ? nullptr : found->second;
}

std::string TVellShellList::CellText(TVirtualNode* pNode, TColumnIndex pColumn) {
  TNodeData* data = DataOf(pNode);
  if (!data)
    return {};
  switch (pColumn) {
  case cColumnName:
    if (data->IsParent)
      return " .. ";
    if (FileNameFormat == TVellFileNameFormat::ExcludeExtensions && !data->Entry.IsFolder) {
      // "name.tar.gz" shows "name.tar"; ".bashrc" keeps its name.
      const size_t dot = data->Entry.Name.find_last_of('.');
      if (dot != std::string::npos && dot > 0)
        return data->Entry.Name.substr(0, dot);
    }
    return data->Entry.Name;
  case cColumnSize:
    return data->IsParent ? std::string() : SizeText(data->Entry);
  case cColumnType:
    EnsureType(*data);
    return data->TypeText;
  case cColumnModified:
    return DateText(data->Entry);
  default: {
    if (data->IsParent || pColumn < 0 ||
        static_cast<size_t>(pColumn) >= AllShellListColumns().size())
      return {};
    auto found = data->OtherCells.find(pColumn);
    const TShellColumnId& id = AllShellListColumns()[static_cast<size_t>(pColumn)];
    if (found == data->OtherCells.end() && data->Entry.IsDrive &&
        (id == TShellColumns::FullCapacity() || id == TShellColumns::FreeSize() ||
         id == TShellColumns::FileSystem())) {
      // Each mount point of the drives view is a volume of its own, also
      // one the item lists do not count as a drive.
      std::pair<std::string, TVariant> cell;
      TVolumeInformation volume;
      if (!GetVolumeInformationOfPath(data->Entry.Path, volume).Failed()) {
        if (id == TShellColumns::FileSystem()) {
          cell.first = volume.FileSystemName;
          cell.second = TVariant::FromString(volume.FileSystemName);
        } else {
          const uint64_t bytes =
              id == TShellColumns::FreeSize() ? volume.FreeBytes : volume.TotalBytes;
          cell.first = FormatFileSize(static_cast<int64_t>(bytes), false);
          cell.second = TVariant::FromUInt(bytes);
        }
      }
      found = data->OtherCells.emplace(pColumn, std::move(cell)).first;
    }
    if (found == data->OtherCells.end())
      found = data->OtherCells.emplace(pColumn, ReadFurtherCell(data->Entry.Path, id)).first;
    return found->second.first;
  }
  }
}

TShellColumnId TVellShellList::ColumnId(TColumnIndex pColumn) const {
  const std::vector<TShellColumnId>& ids = AllShellListColumns();
  return pColumn >= 0 && static_cast<size_t>(pColumn) < ids.size()
             ? ids[static_cast<size_t>(pColumn)]
             : TShellColumns::Invalid();
}

TColumnIndex TVellShellList::ColumnOfId(const TShellColumnId& pId) const {
  const std::vector<TShellColumnId>& ids = AllShellListColumns();
  const auto found = std::find(ids.begin(), ids.end(), pId);
  return found == ids.end() ? NoColumn : static_cast<TColumnIndex>(found - ids.begin());
}

std::vector<TShellColumnId> TVellShellList::OfferedColumns() const {
  return EngineColumns(SpecialFolder() == TVellShellFolder::SF_DRIVES);
}

bool TVellShellList::SetColumnVisibility(const TShellColumnId& pId, bool pVisible) {
  const TColumnIndex column = ColumnOfId(pId);
  const std::vector<TShellColumnId> offered = OfferedColumns();
  if (column == NoColumn || (column == cColumnName && !pVisible) ||
      std::find(offered.begin(), offered.end(), pId) == offered.end())
    return false;
  TVirtualTreeColumn& shown = Header().Columns()[column];
  TVTColumnOptions options = shown.Options();
  if (pVisible)
    options.Include(TVTColumnOption::coVisible);
  else
    options.Exclude(TVTColumnOption::coVisible);
  shown.SetOptions(options);
  // A column shown for the first time (or kept hidden) gets room for its texts.
  if (pVisible && shown.Width() < fontMetrics().averageCharWidth() * 4)
    shown.SetWidth(FittedWidth(column));
  if (!pVisible && Header().SortColumn() == column) {
    // A hidden column sorts no more: back to the names.
    Header().SetSortColumn(cColumnName);
    Header().SetSortDirection(TSortDirection::sdAscending);
    SortTree(cColumnName, TSortDirection::sdAscending);
  }
  Header().FitAutoSizeColumn();
  Invalidate();
  return true;
}

void TVellShellList::ApplyDefaultColumns() {
  const std::vector<TShellColumnId> shown =
      DefaultShellListColumns(SpecialFolder() == TVellShellFolder::SF_DRIVES);
  TVirtualTreeColumns& columns = Header().Columns();
  for (TColumnIndex column = 0; column < static_cast<TColumnIndex>(columns.Count()); ++column) {
    TVTColumnOptions options = columns[column].Options();
    if (column == cColumnName ||
        std::find(shown.begin(), shown.end(), ColumnId(column)) != shown.end())
      options.Include(TVTColumnOption::coVisible);
    else
      options.Exclude(TVTColumnOption::coVisible);
    columns[column].SetOptions(options);
  }
}

void TVellShellList::FillHeaderMenu(QMenu& pMenu) {
  QPointer<TVellShellList> self(this);
  for (const TShellColumnId& id : OfferedColumns()) {
    const TColumnIndex column = ColumnOfId(id);
    if (column == NoColumn)
      continue;
    QAction* entry = pMenu.addAction(ToQ(Header().Columns()[column].Text()));
    entry->setObjectName(ToQ("ShellListColumn_" + TShellColumnIdText::ToString(id)));
    entry->setCheckable(true);
    entry->setChecked(Header().Columns()[column].Visible());
    // The name always shows: without it a row has nothing to click.
    entry->setEnabled(column != cColumnName);
    connect(entry, &QAction::toggled, this, [self, id](bool pChecked) {
      if (self)
        self->SetColumnVisibility(id, pChecked);
    });
  }
  pMenu.addSeparator();
  QAction* dialog = pMenu.addAction(ToQ(Translate("Additional...")));
  dialog->setObjectName("ColumnSelectionDialogEntry");
  connect(dialog, &QAction::triggered, this, [self] {
    if (self)
      self->ShowColumnSelectionDialog();
  });
}

void TVellShellList::ShowColumnSelectionDialog() {
  TVellShellColumnSelectionDialog dialog(this);
  dialog.FolderIdList = SpecialFolder() == TVellShellFolder::SF_DRIVES
                            ? TVellItemIdList::CreateForSpecialFolder(TVellShellFolder::SF_DRIVES)
                            : TVellItemIdList::Parse(fDiskFolder.empty() ? "/" : fDiskFolder);
  const std::vector<TShellColumnId> offered = OfferedColumns();
  for (const TShellColumnId& id : offered)
    if (Header().Columns()[ColumnOfId(id)].Visible())
      dialog.SelectedColumns.push_back(id);
  if (!dialog.Execute())
    return;
  // What the list has no column for stays out; the name stays in.
  for (const TShellColumnId& id : offered) {
    const bool chosen = std::find(dialog.SelectedColumns.begin(), dialog.SelectedColumns.end(),
                                  id) != dialog.SelectedColumns.end();
    if (chosen || std::find(dialog.DeselectedColumns.begin(), dialog.DeselectedColumns.end(),
                            id) != dialog.DeselectedColumns.end())
      SetColumnVisibility(id, chosen || id == TShellColumns::Name());
  }
}

void TVellShellList::EnsureType(TNodeData& pData) {
  if (pData.TypeKnown)
    return;
  FindType(pData.Entry, pData.TypeText, pData.IconName, pData.GenericIconName);
  pData.TypeKnown = true;
}

bool TVellShellList::Listed(const TVellShellFolderEntry& pEntry) {
  if (!fShowHidden && (pEntry.IsHidden || (!pEntry.Name.empty() && pEntry.Name.front() == '.')))
    return false;
  if (!pEntry.IsFolder && !PassesMasks(pEntry.Name, fFilterMasks))
    return false;
  bool canAdd = true;
  if (OnAddItem)
    OnAddItem(*this, pEntry, canAdd);
  return canAdd;
}

namespace {

/// The columns' ids in the list's order (name, size, type, date modified):
/// those of the folder engine's default columns.
const std::vector<TColumnInfo>& ShellListColumnInfos() {
  static const std::vector<TColumnInfo> infos = TVellBaseViewSettings().ReadColumnInfo();
  return infos;
}

/// How a column is named in the stored view state: the first ones as the
/// defaults name them (stored states rely on it), the others by their own id.
TColumnInfo StoredColumnInfo(size_t pColumn) {
  const std::vector<TColumnInfo>& infos = ShellListColumnInfos();
  if (pColumn < infos.size())
    return infos[pColumn];
  TColumnInfo info = TVellShellColumnProvider::GetColumnInfoFromPropertySystem(
      AllShellListColumns()[pColumn]);
  info.fShellIndex = static_cast<int32_t>(pColumn);
  return info;
}

/// Earlier builds stored the Type column under the item-type id, which is
/// also the id of the "Item type" column. Such a state never names the type
/// text; its first item-type entry is the Type column unless a column that
/// lies between the two in the list comes before it (then Type was hidden
/// and the entry is "Item type"). Its item-type sort is the Type column's
/// too. A state of this build is left as it is.
void ReadEarlierTypeColumn(std::vector<TColumnInfo>& pStored, TSortColumn& pSort) {
  const TShellColumnId itemType = TShellColumns::ElementType();
  const TShellColumnId typeText = TShellColumns::StorageType();
  const auto names = [&](const TColumnInfo& pInfo) { return pInfo.fShellColumn == typeText; };
  if (std::any_of(pStored.begin(), pStored.end(), names) || pSort.Key == typeText)
    return;
  const std::vector<TShellColumnId>& all = AllShellListColumns();
  const auto between = [&](const TShellColumnId& pId) {
    const auto at = std::find(all.begin(), all.end(), pId);
    const auto itemTypeAt = std::find(all.begin(), all.end(), itemType);
    return at > all.begin() + TVellShellList::cColumnType && at < itemTypeAt;
  };
  for (TColumnInfo& info : pStored) {
    if (between(info.fShellColumn))
      return;
    if (info.fShellColumn == itemType) {
      info.fShellColumn = typeText;
      break;
    }
  }
  if (pSort.Key == itemType)
    pSort.Key = typeText;
}

} // namespace

std::unique_ptr<TVellViewSettingsPropertyBag> TVellShellList::OpenPropertyBag() {
  if (fPath.empty())
    return nullptr;
  auto bag = std::make_unique<TVellViewSettingsPropertyBag>(
      PersistViewSettings == TVellPersistViewSettings::PersistentSpecialFolder,
      std::vector<std::string>{std::string(cDrivesFolder), std::string(cTrashFolder)});
  if (!bag->Open(fPath, PropertyBagName))
    return nullptr;
  return bag;
}

void TVellShellList::StorePersistentViewSettings() {
  std::unique_ptr<TVellViewSettingsPropertyBag> bag = OpenPropertyBag();
  if (!bag)
    return;
  const TVirtualTreeColumns& columns = Header().Columns();
  // The shown columns with their widths, in the list's order; a hidden one
  // is not in the stream.
  std::vector<TColumnInfo> shown;
  for (TColumnIndex column = 0; column < static_cast<TColumnIndex>(columns.Count()); ++column)
    if (columns[column].Visible()) {
      TColumnInfo info = StoredColumnInfo(static_cast<size_t>(column));
      info.fWidth = columns[column].Width();
      shown.push_back(std::move(info));
    }
  try {
    bag->WriteColumnInfo(shown);
    const TColumnIndex sortColumn = Header().SortColumn();
    if (sortColumn >= 0 && sortColumn < static_cast<TColumnIndex>(columns.Count()))
      bag->SetSortColumn(
          {StoredColumnInfo(static_cast<size_t>(sortColumn)).fShellColumn,
           Header().SortDirection() == TSortDirection::sdDescending ? -1 : 1});
  } catch (const std::exception& error) {
    DebugLog(std::string("The shell list's column settings were not stored: ") + error.what());
  }
}

bool TVellShellList::RestorePersistentViewSettings() {
  std::unique_ptr<TVellViewSettingsPropertyBag> bag = OpenPropertyBag();
  if (!bag)
    return false;
  const std::vector<TColumnInfo>& infos = ShellListColumnInfos();
  std::vector<TColumnInfo> stored;
  TSortColumn sort;
  try {
    stored = bag->ReadColumnInfo();
    sort = bag->GetSortColumn();
    ReadEarlierTypeColumn(stored, sort);
  } catch (const std::exception& error) {
    DebugLog(std::string("The shell list's column settings were not read: ") + error.what());
    return false;
  }
  TVirtualTreeColumns& columns = Header().Columns();
  // Nothing stored reads as the defaults: the list keeps its own widths.
  if (stored != infos) {
    for (size_t column = 0; column < size_t(columns.Count()); ++column) {
      const TShellColumnId id = StoredColumnInfo(column).fShellColumn;
      const auto found = std::find_if(stored.begin(), stored.end(),
                                      [&](const TColumnInfo& pInfo) { return pInfo.fShellColumn == id; });
      TVirtualTreeColumn& shown = columns[static_cast<TColumnIndex>(column)];
      TVTColumnOptions options = shown.Options();
      // The name column always shows.
      if (found != stored.end() || column == cColumnName)
        options.Include(TVTColumnOption::coVisible);
      else
        options.Exclude(TVTColumnOption::coVisible);
      shown.SetOptions(options);
      if (found != stored.end() && found->fWidth > 0)
        shown.SetWidth(found->fWidth);
    }
  }
  for (size_t column = 0; column < size_t(columns.Count()); ++column)
    if (sort.Key == StoredColumnInfo(column).fShellColumn) {
      Header().SetSortColumn(static_cast<TColumnIndex>(column));
      Header().SetSortDirection(sort.Direction == -1 ? TSortDirection::sdDescending
                                                     : TSortDirection::sdAscending);
    }
  return true;
}

void TVellShellList::StoreViewSettings() {
  if (PersistViewSettings == TVellPersistViewSettings::None || fPath.empty())
    return;
  if (PersistViewSettings != TVellPersistViewSettings::Temporary)
    StorePersistentViewSettings();
  TViewSettings settings;
  const TVirtualTreeColumns& columns = Header().Columns();
  for (TColumnIndex column = 0; column < static_cast<TColumnIndex>(columns.Count()); ++column) {
    settings.Widths.push_back(columns[column].Width());
    settings.Visible.push_back(columns[column].Visible());
  }
  settings.SortColumn = Header().SortColumn();
  settings.SortDirection = Header().SortDirection();
  fKeptViewSettings[SpecialFolder()] = std::move(settings);
}

void TVellShellList::RestoreViewSettings() {
  if (PersistViewSettings == TVellPersistViewSettings::None)
    return;
  if (PersistViewSettings != TVellPersistViewSettings::Temporary &&
      RestorePersistentViewSettings())
    return;
  const auto found = fKeptViewSettings.find(SpecialFolder());
  if (found == fKeptViewSettings.end())
    return;
  const TViewSettings& settings = found->second;
  TVirtualTreeColumns& columns = Header().Columns();
  for (size_t column = 0; column < settings.Widths.size() && column < size_t(columns.Count());
       ++column) {
    TVirtualTreeColumn& shown = columns[static_cast<TColumnIndex>(column)];
    // A hidden column has no width of its own: it keeps the one it had.
    if (settings.Widths[column] > 0)
      shown.SetWidth(settings.Widths[column]);
    TVTColumnOptions options = shown.Options();
    if (settings.Visible[column])
      options.Include(TVTColumnOption::coVisible);
    else
      options.Exclude(TVTColumnOption::coVisible);
    shown.SetOptions(options);
  }
  Header().SetSortColumn(settings.SortColumn);
  Header().SetSortDirection(settings.SortDirection);
}

void TVellShellList::SetFileNameFormat(TVellFileNameFormat pValue) {
  if (FileNameFormat == pValue)
    return;
  FileNameFormat = pValue;
  Invalidate();
}

void TVellShellList::SetFilter(const std::string& pFilter) {
  if (pFilter == fFilter)
    return;
  fFilter = pFilter;
  fFilterMasks.clear();
  size_t start = 0;
  while (start <= pFilter.size()) {
    const size_t end = std::min(pFilter.find(';', start), pFilter.size());
    std::string mask(Trim(std::string_view(pFilter).substr(start, end - start)));
    if (!mask.empty() && mask != "*" && mask != "*.*")
      fFilterMasks.push_back(std::move(mask));
    else if (!mask.empty()) {
      fFilterMasks.clear(); // "*" passes every name
      break;
    }
    start = end + 1;
  }
  if (!fPath.empty())
    FullRefresh();
}

QColor TVellShellList::ItemTextColor(TVirtualNode* pNode) {
  TNodeData* data = DataOf(pNode);
  if (!data)
    return {};
  if (!data->TextColorKnown) {
    data->TextColorKnown = true;
    if (OnGetTextColor && !data->IsParent)
      data->TextColor = OnGetTextColor(*this, data->Entry);
    // The file system's own states, as file managers colour them; an
    // encrypted entry shows so also when it is compressed.
    const bool dark = IsDarkStyleActive();
    if (!data->TextColor.isValid() && ColorEncrypted && data->Entry.IsEncrypted)
      data->TextColor = dark ? QColor(110, 200, 110) : QColor(0, 128, 0);
    else if (!data->TextColor.isValid() && ColorCompressed && data->Entry.IsCompressed)
      data->TextColor = dark ? QColor(120, 160, 255) : QColor(0, 0, 255);
  }
  return data->TextColor;
}

void TVellShellList::InvalidateTextColors() {
  for (TVirtualNode* node = GetFirst(); node; node = GetNextSibling(node))
    if (TNodeData* data = DataOf(node))
      data->TextColorKnown = false;
  viewport()->update();
}

void TVellShellList::SetItemTextColor(TVirtualNode* pNode, const QColor& pColor) {
  if (TNodeData* data = DataOf(pNode); data) {
    data->TextColorKnown = true;
    data->TextColor = pColor;
    InvalidateNode(pNode);
  }
}

bool TVellShellList::IsInFolder(const std::string& pPath) const {
  return !fDiskFolder.empty() && ShellParentFolder(pPath) == fDiskFolder;
}

void TVellShellList::SetShowHidden(bool pValue) {
  if (fShowHidden == pValue)
    return;
  fShowHidden = pValue;
  if (!fPath.empty())
    FullRefresh();
}

bool TVellShellList::IsFileSystemFolder() const {
  return !fPath.empty() && fPath.front() == '/';
}

TVellShellFolder TVellShellList::SpecialFolder() const {
  if (fPath == cDrivesFolder)
    return TVellShellFolder::SF_DRIVES;
  if (fPath == cTrashFolder)
    return TVellShellFolder::SF_BITBUCKET;
  if (fPath == cNetworkFolder)
    return TVellShellFolder::SF_NETWORK;
  return fPath.empty() ? TVellShellFolder::SF_INVALID : TVellShellFolder::SF_FILESYSTEMFOLDER;
}

bool TVellShellList::SetSpecialFolder(TVellShellFolder pFolder, std::string* pError) {
  switch (pFolder) {
  case TVellShellFolder::SF_NETWORK:
    return SetPath(std::string(cNetworkFolder), pError);
  case TVellShellFolder::SF_FILESYSTEMFOLDER:
  case TVellShellFolder::SF_UNKNOWN:
  case TVellShellFolder::SF_INVALID:
    return false;
  case TVellShellFolder::SF_DRIVES:
    return SetPath(std::string(cDrivesFolder), pError);
  case TVellShellFolder::SF_BITBUCKET:
    return SetPath(std::string(cTrashFolder), pError);
  default:
    break;
  }
  const std::string folder = TShellSpecialFolders::FolderPath(pFolder);
  if (folder.empty()) {
    // Printers and the like: nothing on this system lists them.
    if (pError)
      *pError = FormatPlaceholders1(Translate("This folder is not available here: {0}"),
                                    EnumIdentifier(pFolder));
    return false;
  }
  return SetPath(folder, pError);
}

bool TVellShellList::SetPath(const std::string& pPath, std::string* pError) {
  if (pPath == cDrivesFolder || pPath == cTrashFolder || IsNetworkFolderPath(pPath)) {
    if (OnBeforeNavigate && !OnBeforeNavigate(pPath)) {
      if (pError)
        *pError = "Refused";
      return false;
    }
    return ShowFolder(pPath, pError);
  }
  if (pPath.empty() || pPath.front() != '/') {
    if (pError)
      *pError = FormatPlaceholders1(Translate("Not an absolute path: {0}"), pPath);
    return false;
  }
  std::string path = pPath;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  if (OnBeforeNavigate && !OnBeforeNavigate(path)) {
    if (pError)
      *pError = "Refused";
    return false;
  }
  return ShowFolder(path, pError);
}

bool TVellShellList::ShowFolder(const std::string& pPath, std::string* pError) {
  if (IsNetworkFolderPath(pPath))
    return StartNetworkRead(pPath);
  CancelNetworkRead();
  std::vector<TVellShellFolderEntry> entries;
  std::string error;
  const std::string diskFolder = pPath == cDrivesFolder  ? std::string()
                                 : pPath == cTrashFolder ? TShellSpecialFolders::TrashFolder() + "/files"
                                                         : pPath;
  const bool read = pPath == cDrivesFolder ? ReadDrivesFolder(entries, error)
                    : pPath == cTrashFolder
                        ? ReadTrashFolder(TShellSpecialFolders::TrashFolder(), entries, error)
                        : ReadShellFolder(pPath, entries, error);
  if (!read) {
    if (pError)
      *pError = pPath + ": " + error;
    return false;
  }
  ShowEntries(pPath, diskFolder, std::move(entries));
  return true;
}

void TVellShellList::ShowEntries(const std::string& pPath, const std::string& pDiskFolder,
                                 std::vector<TVellShellFolderEntry> entries) {
  const std::string diskFolder = pDiskFolder;
  const bool changed = pPath != fPath;
  std::vector<std::string> keep;
  if (!changed)
    keep = SelectedPaths();
  const TVellShellFolder kind = SpecialFolder();
  if (changed)
    StoreViewSettings();
  fPath = pPath;
  fDiskFolder = diskFolder;
  if (changed && SpecialFolder() != kind)
    ApplyDefaultColumns();
  if (changed)
    RestoreViewSettings();
  // The thumbnails asked for the rows that go are not wanted any more.
  fThumbnailToken.Reset();
  fThumbnailPaths.clear();
  if (fImages)
    fImages->ClearThumbnails();
  // What was pending is in the new read, or belongs to another folder.
  fPending.clear();
  CancelCellRead();
  std::sort(entries.begin(), entries.end(), ShellFolderEntryLess);
  BeginUpdate();
  // A sort column kept for this kind of folder orders the new rows.
  const TColumnIndex sortColumn = Header().SortColumn();
  Clear();
  fNodes.clear();
  fNodes.reserve(entries.size());
  if (fShowParentFolder && IsFileSystemFolder() && fPath != "/") {
    TVirtualNode* node = AddChild(nullptr);
    TNodeData* data = DataOf(node);
    data->IsParent = true;
    data->Entry.Path = ShellParentFolder(fPath);
    data->Entry.Name = "..";
    data->Entry.IsFolder = true;
  }
  for (TVellShellFolderEntry& entry : entries)
    if (Listed(entry))
      AddEntry(std::move(entry));
  if (sortColumn != NoColumn && sortColumn != cColumnName)
    SortTree(sortColumn, Header().SortDirection());
  EndUpdate();
  ++fFullRefreshCount;
  if (!keep.empty())
    SetSelectedPaths(keep);
  fFilled = true;
  if (changed) {
    if (!fIsMoving)
      AddToHistory();
    WatchFolder();
    if (OnPathChanged)
      OnPathChanged(*this);
  }
  if (OnPopulated)
    OnPopulated(*this);
}

void TVellShellList::WatchFolder() {
  fNotifier->SetEnabled(false);
  fNotifier->Clear();
  if (fDiskFolder.empty())
    return; // the drives view: nothing to watch
  fNotifier->AddPath(fDiskFolder, false);
  fNotifier->SetEnabled(true);
}

void TVellShellList::FullRefresh() {
  if (fPath.empty())
    return;
  if (!ShowFolder(fPath, nullptr))
    LeaveVanishedFolder();
}

bool TVellShellList::GoUp() {
  // Above "/" is the drives view; above that and the trash nothing.
  const std::string parent = fPath == "/"                 ? std::string(cDrivesFolder)
                             : IsNetworkFolderPath(fPath) ? NetworkParentFolder(fPath)
                                                          : ShellParentFolder(fPath);
  if (parent.empty())
    return false;
  if (!AllowCommand(TShellCommand::Create(TShellAction::saGoUp, parent), {parent}))
    return false;
  return SetPath(parent);
}

void TVellShellList::AddToHistory() {
  // A new folder ends the forward part; the same folder twice is one entry.
  if (fHistoryIndex >= 0 && fHistory[static_cast<size_t>(fHistoryIndex)] == fPath)
    return;
  fHistory.resize(static_cast<size_t>(fHistoryIndex + 1));
  fHistory.push_back(fPath);
  fHistoryIndex = static_cast<int>(fHistory.size()) - 1;
}

bool TVellShellList::IsMovePossible(int pDelta) const {
  const int target = fHistoryIndex + pDelta;
  return pDelta != 0 && target >= 0 && target < static_cast<int>(fHistory.size());
}

bool TVellShellList::MoveInHistory(int pDelta) {
  if (!IsMovePossible(pDelta))
    return false;
  const int target = fHistoryIndex + pDelta;
  fIsMoving = true;
  const bool moved = SetPath(fHistory[static_cast<size_t>(target)]);
  fIsMoving = false;
  if (moved)
    fHistoryIndex = target;
  return moved;
}

void TVellShellList::LeaveVanishedFolder() {
  if (!IsFileSystemFolder())
    return;
  struct stat info {};
  // Up as long as that works and gets nearer to "/"; a refusing navigation
  // check or a folder that cannot be read ends the climb.
  while (!fPath.empty() && !(::stat(fPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
    const size_t depth = std::count(fPath.begin(), fPath.end(), '/');
    const std::string before = fPath;
    if (!GoUp() || fPath == before || !IsFileSystemFolder() ||
        static_cast<size_t>(std::count(fPath.begin(), fPath.end(), '/')) >= depth)
      break;
  }
  if (!IsFileSystemFolder() || (::stat(fPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode)))
    return;
  // The list cannot stay on a folder that is gone: straight to the nearest
  // one there is, which may refuse nothing.
  std::string target = NearestExistingFolder(fPath);
  while (!ShowFolder(target, nullptr) && target != "/")
    target = ShellParentFolder(target);
}

TVirtualNode* TVellShellList::AddEntry(TVellShellFolderEntry pEntry) {
  TVirtualNode* node = AddChild(nullptr);
  TNodeData* data = DataOf(node);
  fNodes[pEntry.Path] = node;
  data->Entry = std::move(pEntry);
  return node;
}

void TVellShellList::RemoveEntry(const std::string& pPath) {
  const auto found = fNodes.find(pPath);
  if (found == fNodes.end())
    return;
  TVirtualNode* node = found->second;
  fNodes.erase(found);
  DeleteNode(node);
}

void TVellShellList::SyncEntry(const std::string& pPath) {
  TVellShellFolderEntry entry;
  const bool there = fPath == cTrashFolder
                         ? ReadTrashEntry(TShellSpecialFolders::TrashFolder(), pPath, entry)
                         : ReadShellFolderEntry(pPath, entry);
  if (!there || !Listed(entry)) {
    RemoveEntry(pPath);
    return;
  }
  if (TVirtualNode* node = NodeOfPath(pPath)) {
    TNodeData* data = DataOf(node);
    data->Entry = std::move(entry);
    data->TypeKnown = false;
    data->OtherCells.clear();
    ++data->CellsRevision;
    data->IconIndex = -1;
    data->TextColorKnown = false;
    // A changed file gets a new thumbnail.
    data->ThumbnailIndex = -1;
    data->ThumbnailAsked = false;
    InvalidateNode(node);
    return;
  }
  AddEntry(std::move(entry));
}

void TVellShellList::HandleChange(TNotificationEvent pEvent, const std::string& pPath1,
                                  const std::string& pPath2) {
  if (fPath.empty())
    return;
  fPending.push_back({pEvent, pPath1, pPath2});
  if (fApplyQueued)
    return;
  fApplyQueued = true;
  QPointer<TVellShellList> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self)
      self->ApplyPendingChanges();
  });
}

void TVellShellList::ApplyPendingChanges() {
  fApplyQueued = false;
  std::vector<TPendingChange> pending;
  pending.swap(fPending);
  if (pending.size() > cSmartRefreshLimit) {
    FullRefresh();
    return;
  }
  const std::string folder = fPath;
  BeginUpdate();
  for (const TPendingChange& change : pending) {
    if (fPath != folder)
      break; // the folder went; the new one was read whole
    ApplyChange(change.Event, change.Path1, change.Path2);
  }
  EndUpdate();
}

void TVellShellList::ApplyChange(TNotificationEvent pEvent, const std::string& pPath1,
                                 const std::string& pPath2) {
  if (fPath.empty())
    return;
  if (fDiskFolder.empty())
    return;
  // The shown folder itself went (deleted, renamed, or a folder above it).
  struct stat info {};
  if (::stat(fDiskFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    LeaveVanishedFolder();
    return;
  }
  switch (pEvent) {
  case TNotificationEvent::neFileCreate:
  case TNotificationEvent::neFolderCreate:
  case TNotificationEvent::neFileChange:
  case TNotificationEvent::neAttributesChange:
  case TNotificationEvent::neFileDelete:
  case TNotificationEvent::neFolderDelete:
    if (IsInFolder(pPath1))
      SyncEntry(pPath1);
    break;
  case TNotificationEvent::neFileRename:
  case TNotificationEvent::neFolderRename:
    if (IsInFolder(pPath1)) {
      const bool wasSelected = [&] {
        TVirtualNode* node = NodeOfPath(pPath1);
        return node && Selected(node);
      }();
      RemoveEntry(pPath1);
      if (IsInFolder(pPath2)) {
        SyncEntry(pPath2);
        if (TVirtualNode* node = NodeOfPath(pPath2); node && wasSelected)
          SetSelected(node, true);
      }
    } else if (IsInFolder(pPath2)) {
      SyncEntry(pPath2);
    }
    break;
  case TNotificationEvent::neFolderUpdate:
    if (pPath1 == fDiskFolder || pPath1.empty())
      FullRefresh(); // the watch lost events: only a new read is exact
    else if (IsInFolder(pPath1))
      SyncEntry(pPath1);
    break;
  default:
    break;
  }
}

std::vector<std::string> TVellShellList::ItemPaths() {
  std::vector<std::string> paths;
  paths.reserve(RootNodeCount());
  for (TVirtualNode* node = GetFirst(); node; node = GetNextSibling(node))
    if (const TNodeData* data = DataOf(node); data && !data->IsParent)
      paths.push_back(data->Entry.Path);
  return paths;
}

std::vector<std::string> TVellShellList::SelectedPaths() {
  std::vector<std::string> paths;
  for (TVirtualNode* node = GetFirstSelected(); node; node = GetNextSelected(node))
    if (const TNodeData* data = DataOf(node); data && !data->IsParent)
      paths.push_back(data->Entry.Path);
  return paths;
}

bool TVellShellList::IsParentItem(TVirtualNode* pNode) const {
  const TNodeData* data = DataOf(pNode);
  return data && data->IsParent;
}

TVirtualNode* TVellShellList::ParentItem() {
  for (TVirtualNode* node = GetFirst(); node; node = GetNextSibling(node))
    if (IsParentItem(node))
      return node;
  return nullptr;
}

void TVellShellList::SetShowParentFolder(bool pValue) {
  if (fShowParentFolder == pValue)
    return;
  fShowParentFolder = pValue;
  if (!fPath.empty())
    FullRefresh();
}

void TVellShellList::SetSelectedPaths(const std::vector<std::string>& pPaths) {
  ClearSelection();
  TVirtualNode* first = nullptr;
  for (const std::string& path : pPaths)
    if (TVirtualNode* node = NodeOfPath(path)) {
      SetSelected(node, true);
      if (!first)
        first = node;
    }
  if (first) {
    SetFocusedNode(first);
    ScrollIntoView(first);
  }
}

std::string TVellShellList::CreateNewFile(const TVellNewFileTemplate& pTemplate, std::string& pError) {
  if (!IsFileSystemFolder()) {
    pError = Translate("No folder is shown.");
    return {};
  }
  const std::string path = CreateNewFileFromTemplate(fPath, pTemplate, pError);
  if (path.empty())
    return {};
  SyncEntry(path);
  SetSelectedPaths({path});
  return path;
}

std::string TVellShellList::CreateNewFolder(std::string& pError) {
  if (!IsFileSystemFolder()) {
    pError = Translate("No folder is shown.");
    return {};
  }
  for (int attempt = 0; attempt < cNewFileTries; ++attempt) {
    const std::string path =
        ShellJoinPath(fPath, NewFileCandidateName(Translate("New folder"), "", attempt));
    // mkdir claims the name in one step, as O_EXCL does for files.
    if (::mkdir(path.c_str(), 0777) == 0) {
      SyncEntry(path);
      SetSelectedPaths({path});
      return path;
    }
    if (errno != EEXIST) {
      pError = path + ": " + std::strerror(errno);
      return {};
    }
  }
  pError = Translate(cNewFileExistsText);
  return {};
}

std::string TVellShellList::RenameItem(TVirtualNode* pNode, const std::string& pNewName) {
  const TNodeData* data = DataOf(pNode);
  if (!data)
    return Translate("No entry to rename.");
  if (std::string refused = CheckShellItemName(pNewName); !refused.empty())
    return refused;
  const std::string oldPath = data->Entry.Path;
  if (!IsFileSystemFolder())
    return Translate("Entries of this folder cannot be renamed.");
  const std::string newPath = ShellJoinPath(ShellParentFolder(oldPath), pNewName);
  if (newPath == oldPath)
    return {};
  // Never over an entry made there meanwhile.
  if (std::string error = shellui_detail::RenameWithoutReplacing(oldPath, newPath); !error.empty())
    return error;
  // Reported before the row may go (a hidden new name): the callers drop
  // the old path.
  if (OnItemRenamed)
    OnItemRenamed(oldPath, newPath);
  const bool wasSelected = Selected(pNode);
  RemoveEntry(oldPath);
  SyncEntry(newPath);
  if (TVirtualNode* node = NodeOfPath(newPath); node && wasSelected)
    SetSelected(node, true);
  return {};
}

bool TVellShellList::PasteIntoFolder() {
  return IsFileSystemFolder() && PasteInto(fPath);
}

bool TVellShellList::PasteInto(const std::string& pFolder) {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  if (pFolder.empty() || !data || ReadOnly)
    return false;
  std::unique_ptr<IVellClipboard> clipboard = ClipboardOfMimeData(*data);
  const std::vector<std::string> files = GetFileNamesFromClipboard(*clipboard);
  const TFileListOperationRunner& runner = Runner();
  if (files.empty() || !runner)
    return false;
  const bool move = GetClipboardPreferredDropEffect(*clipboard) == TVellDropEffect::deMove;
  QPointer<TVellShellList> self(this);
  const std::string folder = pFolder;
  runner(move ? TVellOperationType::otMove : TVellOperationType::otCopy, files, pFolder,
         cDefaultOperationOptions, [self, move, folder](const TFileOperationResult& pResult) {
           // The rows come from the change notifier; the items the engine
           // made are picked out here, and only they are reported.
           if (!self)
             return;
           std::vector<std::string> made, sources;
           for (const TFileOperationItemResult& item : pResult.Items)
             if (item.Succeeded() && !item.Skipped && !item.Target.empty()) {
               if (self->IsInFolder(item.Target))
                 self->SyncEntry(item.Target);
               made.push_back(item.Target);
               sources.push_back(item.Source);
             }
           self->SetSelectedPaths(made);
           if (!sources.empty())
             self->Report({TVellShellOperation::sopPaste, TVellShellOperation::sopAdd,
                           move ? TVellShellOperation::sopMove : TVellShellOperation::sopCopy},
                          sources, folder);
         });
  return true;
}

const TFileListOperationRunner& TVellShellList::Runner() const {
  return FileOperationRunner ? FileOperationRunner : FileListOperationRunner();
}

bool TVellShellList::CopySelectionToClipboard(bool pCut) {
  const std::vector<std::string> paths = SelectedPaths();
  if (paths.empty())
    return false;
  auto* data = new QMimeData;
  PutClipboardItems(*data, FileListClipboardItems(paths, pCut));
  QApplication::clipboard()->setMimeData(data);
  ClearCutState();
  if (pCut)
    for (const std::string& path : paths)
      SetCutOrCopy(NodeOfPath(path), true);
  return true;
}

bool TVellShellList::DeleteSelected() {
  return InvokeCommandOnSelected(TShellCommand(TShellAction::saDelete));
}

bool TVellShellList::DeleteItems(const std::vector<std::string>& pPaths, bool pToTrash) {
  const TFileListOperationRunner& runner = Runner();
  if (pPaths.empty() || !runner || ReadOnly)
    return false;
  TOperationOptions options = cDefaultOperationOptions;
  // What is deleted in the trash is gone for good.
  const bool inTrash = fPath == cTrashFolder;
  if (!pToTrash || inTrash)
    options.Exclude(TOperationOption::soAllowUndo);
  QPointer<TVellShellList> self(this);
  runner(TVellOperationType::otDelete, pPaths, {}, options,
         [self, sources = pPaths, inTrash](const TFileOperationResult& pResult) {
           if (!self)
             return;
           // Only what the engine confirms is reported deleted; each row
           // shows what is on disk now.
           std::vector<std::string> deleted;
           for (const TFileOperationItemResult& item : pResult.Items)
             if (item.Succeeded() && !item.Skipped) {
               deleted.push_back(item.Source);
               if (inTrash)
                 RemoveTrashInfo(item.Source);
             }
           for (const std::string& path : sources)
             if (self->IsInFolder(path))
               self->SyncEntry(path);
           if (deleted.empty())
             return;
           if (self->OnItemsDeleted)
             self->OnItemsDeleted(deleted);
           self->Report({TVellShellOperation::sopDelete, TVellShellOperation::sopRemove}, deleted,
                        {});
         });
  return true;
}

void TVellShellList::keyPressEvent(QKeyEvent* pEvent) {
  if (fNameEditor) {
    TVirtualStringTreeEx::keyPressEvent(pEvent);
    return;
  }
  if (IsGrid() && HandleGridKey(pEvent))
    return;
  const Qt::KeyboardModifiers mods = pEvent->modifiers() & ~Qt::KeypadModifier;
  const auto onSelection = [this](TShellAction pAction) {
    InvokeCommandOnSelected(TShellCommand(pAction), TCommandSource::Keyboard);
  };
  switch (pEvent->key()) {
  case Qt::Key_Backspace:
    if (mods == Qt::NoModifier) {
      GoUp();
      return;
    }
    break;
  case Qt::Key_Left:
  case Qt::Key_Right:
  case Qt::Key_Up:
    if (mods == Qt::AltModifier) {
      if (pEvent->key() == Qt::Key_Up)
        GoUp();
      else
        MoveInHistory(pEvent->key() == Qt::Key_Left ? -1 : 1);
      return;
    }
    break;
  case Qt::Key_F2:
    if (mods == Qt::NoModifier) {
      EditSelected();
      return;
    }
    break;
  case Qt::Key_F5:
    if (mods == Qt::NoModifier) {
      FullRefresh();
      return;
    }
    break;
  case Qt::Key_F10:
    if (mods == Qt::ShiftModifier) {
      if (TVirtualNode* node = FocusedNode(); node && Selected(node))
        ShowContextMenu(viewport()->mapToGlobal(GetDisplayRect(node, cColumnName).topLeft()));
      return;
    }
    break;
  case Qt::Key_Menu:
    if (TVirtualNode* node = FocusedNode(); node && Selected(node))
      ShowContextMenu(viewport()->mapToGlobal(GetDisplayRect(node, cColumnName).center()));
    return;
  case Qt::Key_Delete:
    if (mods == Qt::NoModifier || mods == Qt::ShiftModifier) {
      if (!ReadOnly)
        onSelection(mods == Qt::ShiftModifier ? TShellAction::saDeleteNoUndo
                                              : TShellAction::saDelete);
      return;
    }
    break;
  case Qt::Key_Escape:
    ClearCutState();
    return;
  case Qt::Key_Return:
  case Qt::Key_Enter:
    if (mods == Qt::AltModifier) {
      onSelection(TShellAction::saProperties);
      return;
    }
    if (mods == Qt::NoModifier) {
      onSelection(TShellAction::saDefault);
      return;
    }
    break;
  default:
    break;
  }
  if (pEvent->matches(QKeySequence::SelectAll)) {
    SelectAll(false);
    return;
  }
  if (pEvent->matches(QKeySequence::Copy)) {
    onSelection(TShellAction::saCopy);
    return;
  }
  if (pEvent->matches(QKeySequence::Cut)) {
    if (!ReadOnly)
      onSelection(TShellAction::saCut);
    return;
  }
  if (pEvent->matches(QKeySequence::Paste)) {
    if (!ReadOnly)
      InvokeCommandOnFolder(TShellCommand(TShellAction::saPaste), TCommandSource::Keyboard);
    return;
  }
  TVirtualStringTreeEx::keyPressEvent(pEvent);
}

void TVellShellList::mousePressEvent(QMouseEvent* pEvent) {
  if (pEvent->button() == Qt::BackButton || pEvent->button() == Qt::ForwardButton) {
    MoveInHistory(pEvent->button() == Qt::BackButton ? -1 : 1);
    return;
  }
  TVirtualStringTreeEx::mousePressEvent(pEvent);
}

void TVellShellList::BuildBackgroundMenu(QMenu& pMenu) {
  pMenu.clear();
  QPointer<TVellShellList> self(this);
  // View: the list's views, the one shown checked.
  QMenu* view = pMenu.addMenu(Tr("View"));
  view->setObjectName("ShellListView");
  view->menuAction()->setObjectName("ShellListView");
  auto* viewGroup = new QActionGroup(view);
  struct TViewEntry {
    const char* Caption;
    const char* Name;
    bool Thumbnails;
    TViewStyle Style;
    TVellIconSize Size;
  };
  static constexpr TViewEntry cViews[] = {
      {TrNoop("Thumbnails"), "ShellListViewThumbnails", true, TViewStyle::vsIcon,
       TVellIconSize::Large},
      {TrNoop("Extra large icons"), "ShellListViewExtraLargeIcons", false, TViewStyle::vsIcon,
       TVellIconSize::ExtraLarge},
      {TrNoop("Large icons"), "ShellListViewLargeIcons", false, TViewStyle::vsIcon,
       TVellIconSize::Large},
      {TrNoop("Small icons"), "ShellListViewSmallIcons", false, TViewStyle::vsSmallIcon,
       TVellIconSize::Large},
      {TrNoop("List"), "ShellListViewList", false, TViewStyle::vsList, TVellIconSize::Large},
      {TrNoop("Details"), "ShellListViewDetails", false, TViewStyle::vsReport,
       TVellIconSize::Large},
  };
  for (const TViewEntry& shown : cViews) {
    QAction* entry = view->addAction(Tr(shown.Caption));
    entry->setObjectName(shown.Name);
    entry->setCheckable(true);
    // The icon size tells only the icon view's entries apart.
    entry->setChecked(fThumbnails == shown.Thumbnails && fViewStyle == shown.Style &&
                      (shown.Thumbnails || shown.Style != TViewStyle::vsIcon ||
                       fIconSize == shown.Size));
    viewGroup->addAction(entry);
    const TViewEntry chosen = shown;
    connect(entry, &QAction::triggered, this, [self, chosen] {
      if (!self)
        return;
      if (chosen.Thumbnails) {
        self->SetThumbnails(true);
        return;
      }
      self->SetThumbnails(false);
      if (chosen.Style == TViewStyle::vsIcon)
        self->SetIconSize(chosen.Size);
      self->SetViewStyle(chosen.Style);
    });
  }
  pMenu.addSeparator();
  // Sort: one entry per shown column, the sort column checked.
  QMenu* sort = pMenu.addMenu(Tr("Sort by"));
  sort->setObjectName("ShellListSort");
  sort->menuAction()->setObjectName("ShellListSort");
  auto* sortGroup = new QActionGroup(sort);
  const TVirtualTreeColumns& columns = Header().Columns();
  for (TColumnIndex column = 0; column < static_cast<TColumnIndex>(columns.Count()); ++column) {
    if (!columns[column].Visible())
      continue;
    QAction* entry = sort->addAction(ToQ(columns[column].Text()));
    entry->setObjectName(QStringLiteral("_SortColumnPopupMenuItem%1").arg(column));
    entry->setCheckable(true);
    entry->setChecked(Header().SortColumn() == column);
    sortGroup->addAction(entry);
    connect(entry, &QAction::triggered, this, [self, column] {
      if (!self)
        return;
      TVTHeader& header = self->Header();
      // The same column again turns the order round, as a header click does.
      const TSortDirection direction =
          header.SortColumn() == column && header.SortDirection() == TSortDirection::sdAscending
              ? TSortDirection::sdDescending
              : TSortDirection::sdAscending;
      header.SetSortColumn(column);
      header.SetSortDirection(direction);
      self->SortTree(column, direction);
    });
  }
  QAction* refresh = pMenu.addAction(Tr("Refresh"));
  refresh->setObjectName("ShellListRefresh");
  connect(refresh, &QAction::triggered, this, [self] {
    if (self)
      self->FullRefresh();
  });
  pMenu.addSeparator();
  const QMimeData* clipboardData = QApplication::clipboard()->mimeData();
  const bool canPaste = !ReadOnly && IsFileSystemFolder() && clipboardData && clipboardData->hasUrls();
  QAction* paste = pMenu.addAction(Tr("Paste"));
  paste->setObjectName("ShellListPaste");
  paste->setEnabled(canPaste);
  connect(paste, &QAction::triggered, this, [self] {
    if (self)
      self->InvokeCommandOnFolder(TShellCommand(TShellAction::saPaste),
                                  TCommandSource::ContextMenu);
  });
  QAction* pasteLinks = pMenu.addAction(Tr("Paste as link"));
  pasteLinks->setObjectName("ShellListPasteLinks");
  pasteLinks->setEnabled(canPaste);
  connect(pasteLinks, &QAction::triggered, this, [self] {
    if (self)
      self->PasteAsLinks();
  });
  pMenu.addSeparator();
  QMenu* newMenu = pMenu.addMenu(Tr("New"));
  newMenu->setObjectName("ShellListNew");
  newMenu->menuAction()->setObjectName("ShellListNew");
  QAction* folder = newMenu->addAction(
      QIcon::fromTheme(QStringLiteral("folder-new"), style()->standardIcon(QStyle::SP_DirIcon)),
      Tr("Folder"));
  folder->setObjectName("ShellListNewFolder");
  connect(folder, &QAction::triggered, this, [self] {
    if (self)
      self->InvokeCommandOnFolder(TShellCommand::FromString("NewFolder"),
                                  TCommandSource::ContextMenu);
  });
  const std::vector<TVellNewFileTemplate> templates =
      ReadNewFileTemplates(TemplatesFolder.empty() ? NewFileTemplatesFolder() : TemplatesFolder);
  if (!templates.empty())
    newMenu->addSeparator();
  static const QMimeDatabase database;
  for (const TVellNewFileTemplate& entry : templates) {
    const QMimeType type =
        database.mimeTypeForFile(ToQ(entry.TemplatePath), QMimeDatabase::MatchExtension);
    QAction* action = newMenu->addAction(
        QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(),
                                                           style()->standardIcon(QStyle::SP_FileIcon))),
        ToQ(entry.Name + entry.Extension));
    action->setObjectName(ToQ("ShellListNew_" + entry.Name + entry.Extension));
    connect(action, &QAction::triggered, this, [self, entry] {
      std::string error;
      if (!self)
        return;
      const std::string path = self->CreateNewFile(entry, error);
      if (path.empty())
        self->ReportError(error);
      else
        self->EditPath(path);
    });
  }
  newMenu->setEnabled(IsFileSystemFolder() && !ReadOnly);
  if (OnProperties) {
    pMenu.addSeparator();
    QAction* properties = pMenu.addAction(Tr("Properties"));
    properties->setObjectName("ShellListProperties");
    properties->setEnabled(IsFileSystemFolder());
    connect(properties, &QAction::triggered, this, [self] {
      if (self)
        self->InvokeCommandOnFolder(TShellCommand(TShellAction::saProperties),
                                    TCommandSource::ContextMenu);
    });
  }
}

int TVellShellList::FittedWidth(TColumnIndex pColumn) {
  // In the texts' own measure, so a large font does not cut them.
  const QFontMetrics metrics(font());
  const int padding = metrics.averageCharWidth() * 2 + 8;
  const TShellColumnId id = ColumnId(pColumn);
  switch (pColumn) {
  case cColumnName:
    return metrics.averageCharWidth() * 32 + padding;
  case cColumnSize:
    return metrics.horizontalAdvance(Tr("9,999,999 KB")) + padding;
  case cColumnType:
    return metrics.horizontalAdvance(Tr("plain text document")) + padding;
  case cColumnModified:
    return std::max(metrics.horizontalAdvance(QStringLiteral("0000-00-00 00:00")),
                    metrics.horizontalAdvance(Tr("Date modified"))) +
           padding;
  default:
    break;
  }
  if (id == TShellColumns::Path() || id == TShellColumns::ParentFolder() ||
      id == TShellColumns::ShortcutTarget())
    return metrics.averageCharWidth() * 32 + padding;
  const int title = metrics.horizontalAdvance(ToQ(Header().Columns()[pColumn].Text()));
  if (id == TShellColumns::FullCapacity() || id == TShellColumns::FreeSize())
    return std::max(title, metrics.horizontalAdvance(QStringLiteral("999 GB"))) + padding;
  if (id == TShellColumns::FileSystem() || id == TShellColumns::Attributes() ||
      id == TShellColumns::FileExtension() || id == TShellColumns::Owner())
    return std::max(title, metrics.averageCharWidth() * 8) + padding;
  // The others: their title or a date, whichever is wider.
  const int dateWidth = metrics.horizontalAdvance(QLocale().toString(
      QDateTime(QDate(2000, 12, 28), QTime(23, 58, 58)), QLocale::ShortFormat));
  return std::max({title, dateWidth, metrics.averageCharWidth() * 12}) + padding;
}

void TVellShellList::FitColumnsToFont() {
  TVirtualTreeColumns& columns = Header().Columns();
  for (TColumnIndex column = 0; column < static_cast<TColumnIndex>(columns.Count()); ++column)
    columns[column].SetWidth(FittedWidth(column));
  const QFontMetrics metrics(font());
  // Icons grow with the type, never below the style's small icons; a
  // thumbnail row is as high as its picture.
  const int iconSize = fThumbnails ? ThumbnailSize()
                                   : std::max(style()->pixelMetric(QStyle::PM_SmallIconSize),
                                              metrics.height());
  // (in pixels at 96 dpi: the tree scales it.)
  SetDefaultNodeHeight(fThumbnails ? cThumbnailSideAt96 + 4 : 20);
  if (!fImages) {
    fImages = std::make_unique<TShellListImages>(QSize(iconSize, iconSize));
    SetImages(fImages.get());
  } else if (fImages->ImageSize().height() != iconSize) {
    fImages->SetImageSize(QSize(iconSize, iconSize));
    SetImages(fImages.get());
  }
}

void TVellShellList::changeEvent(QEvent* pEvent) {
  TVirtualStringTreeEx::changeEvent(pEvent);
  if (pEvent->type() == QEvent::FontChange)
    FitColumnsToFont();
}

void TVellShellList::ReportError(const std::string& pText) {
  if (OnError) {
    OnError(pText);
    return;
  }
  DebugLog(pText);
  if (ShowErrorMessages)
    QMessageBox::warning(this, QApplication::applicationDisplayName(), ToQ(pText));
}

void TVellShellList::SetThumbnails(bool pValue) {
  if (fThumbnails == pValue)
    return;
  // The thumbnails are an icon view of their size.
  if (pValue)
    SetViewStyle(TViewStyle::vsIcon);
  fThumbnails = pValue;
  FitColumnsToFont();
  UpdateScrollBars();
  for (TVirtualNode* node = GetFirst(); node; node = GetNextSibling(node))
    if (TNodeData* data = DataOf(node))
      data->IconIndex = -1; // the icons of the new size
  Invalidate();
}

int TVellShellList::ThumbnailSize() const {
  return ScaleToControlDpi(this, cThumbnailSideAt96);
}

bool TVellShellList::HasThumbnail(TVirtualNode* pNode) const {
  const TNodeData* data = DataOf(pNode);
  return data && data->ThumbnailIndex >= 0;
}

/// Takes the pool's thumbnails on the GUI thread and hands them to the list.
class TVellShellList::TThumbnailReceiver : public IThumbnailViewer {
public:
  explicit TThumbnailReceiver(TVellShellList& pList) : fList(pList) {}
  void ThumbnailReady(std::unique_ptr<TThumbnail> pBitmap, int, int64_t pTag) override {
    if (!pBitmap || pBitmap->Png.empty())
      return; // the type's icon stays
    QImage image;
    if (image.loadFromData(reinterpret_cast<const uchar*>(pBitmap->Png.data()),
                           static_cast<int>(pBitmap->Png.size()), "PNG"))
      fList.ThumbnailArrived(image, pTag);
  }

private:
  TVellShellList& fList;
};

void TVellShellList::RequestThumbnail(TVirtualNode* pNode) {
  TNodeData* data = DataOf(pNode);
  if (!data || data->ThumbnailAsked)
    return;
  data->ThumbnailAsked = true;
  if (!fThumbnailReceiver)
    fThumbnailReceiver = std::make_shared<TThumbnailReceiver>(*this);
  const int side = ThumbnailSize();
  // The row is found again by its record number; the path checks that it is
  // still the same entry.
  auto work = std::make_shared<TThumbnailWorkItem>(
      data->Entry.Path, side, side, std::weak_ptr<IThumbnailViewer>(fThumbnailReceiver), 0,
      static_cast<int64_t>(NodeRecordNumber(pNode)), fThumbnailToken.Get());
  fThumbnailPaths[NodeRecordNumber(pNode)] = data->Entry.Path;
  TThumbnailThreadPool::Instance()->AddWorkItem(work, TPriority::Normal);
}

void TVellShellList::ThumbnailArrived(const QImage& pImage, int64_t pTag) {
  const auto number = static_cast<uint32_t>(pTag);
  TVirtualNode* node = NodeOfRecordNumber(number);
  TNodeData* data = DataOf(node);
  const auto asked = fThumbnailPaths.find(number);
  if (!data || asked == fThumbnailPaths.end() || asked->second != data->Entry.Path || !fImages)
    return; // the row went meanwhile
  fThumbnailPaths.erase(asked);
  const int side = ThumbnailSize();
  const QImage fitted = pImage.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // Thumbnails take memory: past a few thousand they all go, and the rows
  // on screen ask again.
  if (fImages->ThumbnailCount() >= cThumbnailLimit) {
    fImages->ClearThumbnails();
    for (TVirtualNode* row = GetFirst(); row; row = GetNextSibling(row))
      if (TNodeData* rowData = DataOf(row)) {
        rowData->ThumbnailIndex = -1;
        rowData->ThumbnailAsked = false;
      }
  }
  data->ThumbnailIndex = fImages->AddThumbnail(fitted);
  InvalidateNode(node);
}

void TVellShellList::SetBackgroundImage(const QImage& pImage) {
  fBackgroundImage = pImage;
  fBackgroundPixmap = pImage.isNull() ? QPixmap() : QPixmap::fromImage(pImage);
  viewport()->update();
}

void TVellShellList::SetBackgroundImageStyle(TVellBackgroundImageStyle pStyle) {
  fBackgroundImageStyle = pStyle;
  viewport()->update();
}

void TVellShellList::paintEvent(QPaintEvent* pEvent) {
  if (IsGrid()) {
    QPainter painter(viewport());
    PaintGrid(painter, pEvent->rect());
  } else {
    TVirtualStringTreeEx::paintEvent(pEvent);
  }
  if (fBackgroundImage.isNull())
    return;
  // Over the painted rows, faint enough to leave every text legible in the
  // light and the dark style; painted from the picture in memory.
  QPainter painter(viewport());
  painter.setClipRect(pEvent->rect());
  painter.setOpacity(0.2);
  const QRect area = viewport()->rect();
  switch (fBackgroundImageStyle) {
  case TVellBackgroundImageStyle::bisLeftTop:
    painter.drawPixmap(area.topLeft(), fBackgroundPixmap);
    break;
  case TVellBackgroundImageStyle::bisRightBottom:
    painter.drawPixmap(area.bottomRight() - QPoint(fBackgroundPixmap.width() - 1,
                                                   fBackgroundPixmap.height() - 1),
                       fBackgroundPixmap);
    break;
  case TVellBackgroundImageStyle::bisTiled:
    painter.drawTiledPixmap(area, fBackgroundPixmap);
    break;
  }
}

QPixmap TVellShellList::RowIcon(TVirtualNode* pNode) {
  const TNodeData* data = DataOf(pNode);
  if (!data || !fImages || data->IconIndex < 0)
    return {};
  const QSize size = fImages->ImageSize();
  QPixmap picture(size);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  fImages->Draw(painter, picture.rect(), data->IconIndex, false);
  return picture;
}

std::string TVellShellList::InfoTipOf(TVirtualNode* pNode) {
  TNodeData* data = DataOf(pNode);
  if (!data)
    return {};
  EnsureType(*data);
  std::string tip = data->Entry.Name + "\n" + Tr("Type: ").toStdString() + data->TypeText;
  if (!data->Entry.IsFolder)
    tip += "\n" + Tr("Size: ").toStdString() + SizeText(data->Entry);
  tip += "\n" + Tr("Date modified: ").toStdString() + DateText(data->Entry);
  if (data->Entry.IsLink) {
    char target[4096];
    const ssize_t length = ::readlink(data->Entry.Path.c_str(), target, sizeof target);
    if (length > 0)
      tip +=
          "\n" + Tr("Link to: ").toStdString() + std::string(target, static_cast<size_t>(length));
  }
  return tip;
}

bool TVellShellList::viewportEvent(QEvent* pEvent) {
  if (pEvent->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(pEvent);
    TVirtualNode* node = GetNodeAt(help->pos());
    const std::string tip = InfoTipOf(node);
    if (tip.empty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), ToQ(tip), viewport(),
                         GetDisplayRect(node, NoColumn));
    return true;
  }
  return TVirtualStringTreeEx::viewportEvent(pEvent);
}

void TVellShellList::showEvent(QShowEvent* pEvent) {
  TVirtualStringTreeEx::showEvent(pEvent);
  // A list given no folder shows the drives view when it first shows,
  // unless it waits for a navigation.
  if (!fFilled && fPath.empty() && !NoFillOnStartup)
    SetSpecialFolder(TVellShellFolder::SF_DRIVES);
}

void TVellShellList::contextMenuEvent(QContextMenuEvent* pEvent) {
  const QPoint point = viewport()->mapFromGlobal(pEvent->globalPos());
  if (TVirtualNode* node = GetNodeAt(point)) {
    // A right click on a row outside the selection makes it the selection.
    if (!Selected(node)) {
      ClearSelection();
      SetSelected(node, true);
    }
    SetFocusedNode(node);
    ShowContextMenu(pEvent->globalPos());
    return;
  }
  QMenu menu(this);
  BuildBackgroundMenu(menu);
  if (ExecContextMenu)
    ExecContextMenu(menu, pEvent->globalPos());
  else
    menu.exec(pEvent->globalPos());
}

} // namespace norvane
