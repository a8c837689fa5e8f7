#include "shellui/ShellList.h"

#include "platform/Diagnostics.h"
#include "shell/ShellChangeNotifier.h"
#include "shell/ShellTypes.h"
#include "shellui/CustomFileList.h"
#include "shellui/FileOperation.h"
#include "shellui/detail/QtText.h"
#include "ui/Clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QKeyEvent>
#include <QFontMetrics>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace norvane {

using shellui_detail::FromQ;
using shellui_detail::ToQ;

struct TVellShellList::TNodeData {
  TVellShellFolderEntry Entry;
  /// The type's description, made when the row is first painted.
  std::string TypeText;
  bool TypeKnown = false;
};

namespace {

std::string SizeText(const TVellShellFolderEntry& pEntry) {
  if (pEntry.IsFolder)
    return {};
  // Whole kilobytes rounded up, as file managers show them; 0 stays 0.
  const int64_t kilobytes = (pEntry.Size + 1023) / 1024;
  return FromQ(QLocale().toString(static_cast<qlonglong>(kilobytes))) + " KB";
}

std::string DateText(const TVellShellFolderEntry& pEntry) {
  const QDateTime time = QDateTime::fromMSecsSinceEpoch(pEntry.ModifiedNs / 1000000);
  return FromQ(time.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

std::string TypeTextOf(const TVellShellFolderEntry& pEntry) {
  if (pEntry.IsFolder)
    return "Folder";
  // By the name alone: reading a hundred thousand files' contents to paint
  // a page is far too slow.
  static const QMimeDatabase database;
  return FromQ(database.mimeTypeForFile(ToQ(pEntry.Path), QMimeDatabase::MatchExtension).comment());
}

std::string JoinPath(const std::string& pFolder, std::string_view pName) {
  std::string path = pFolder;
  if (path.empty() || path.back() != '/')
    path += '/';
  path += pName;
  return path;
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
  Header().SetOptions(header);

  for (const char* caption : {"Name", "Size", "Type", "Date modified"})
    Header().Columns().Add().SetText(caption);
  Header().Columns()[cColumnSize].SetAlignment(Qt::AlignRight | Qt::AlignVCenter);
  FitColumnsToFont();
  Header().SetMainColumn(cColumnName);


  OnGetText = [this](TVirtualStringTree&, TVirtualNode* pNode, TColumnIndex pColumn, TVSTTextType,
                     std::string& pText) { pText = CellText(pNode, pColumn); };
  OnGetImageIndex = [this](TVirtualStringTree&, TVirtualNode* pNode, TVTImageKind pKind,
                           TColumnIndex pColumn, bool&, int& pIndex) {
    const TNodeData* data = DataOf(pNode);
    if (!data || pColumn != cColumnName ||
        (pKind != TVTImageKind::ikNormal && pKind != TVTImageKind::ikSelected))
      return;
    pIndex = data->Entry.IsFolder ? 0 : data->Entry.IsLink ? 2 : 1;
  };
  OnCompareNodes = [this](TVirtualStringTree&, TVirtualNode* pLeft, TVirtualNode* pRight,
                          TColumnIndex pColumn, int& pResult) {
    const TNodeData* left = DataOf(pLeft);
    const TNodeData* right = DataOf(pRight);
    if (!left || !right)
      return;
    const TVellShellFolderEntry& a = left->Entry;
    const TVellShellFolderEntry& b = right->Entry;
    pResult = 0;
    if (pColumn == cColumnSize && a.Size != b.Size && !a.IsFolder && !b.IsFolder)
      pResult = a.Size < b.Size ? -1 : 1;
    else if (pColumn == cColumnModified && a.ModifiedNs != b.ModifiedNs)
      pResult = a.ModifiedNs < b.ModifiedNs ? -1 : 1;
    else if (pColumn == cColumnType)
      pResult = CellText(pLeft, cColumnType).compare(CellText(pRight, cColumnType));
    if (pResult == 0) // then by name, folders first: a total order
      pResult = ShellFolderEntryLess(a, b) ? -1 : ShellFolderEntryLess(b, a) ? 1 : 0;
  };
  OnNodeDblClick = [this](TVirtualStringTree&, const THitInfo& pHit) {
    if (const TNodeData* data = DataOf(pHit.HitNode); data && data->Entry.IsFolder)
      SetPath(data->Entry.Path);
  };

  fNotifier->SetEnabled(false);
  fNotifier->SetRecursive(false);
  fNotifier->OnChange = [this](TVellShellChangeNotifier&, TNotificationEvent pEvent,
                               const std::string& pPath1, const std::string& pPath2) {
    HandleChange(pEvent, pPath1, pPath2);
  };
}

TVellShellList::~TVellShellList() {
  // The notifier's queued events must not reach a half-destroyed list.
  fNotifier.reset();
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
    return data->Entry.Name;
  case cColumnSize:
    return SizeText(data->Entry);
  case cColumnType:
    if (!data->TypeKnown) {
      data->TypeText = TypeTextOf(data->Entry);
      data->TypeKnown = true;
    }
    return data->TypeText;
  case cColumnModified:
    return DateText(data->Entry);
  default:
    return {};
  }
}

bool TVellShellList::Listed(const TVellShellFolderEntry& pEntry) const {
  return fShowHidden || pEntry.Name.empty() || pEntry.Name.front() != '.';
}

bool TVellShellList::IsInFolder(const std::string& pPath) const {
  return !fPath.empty() && ShellParentFolder(pPath) == fPath;
}

void TVellShellList::SetShowHidden(bool pValue) {
  if (fShowHidden == pValue)
    return;
  fShowHidden = pValue;
  if (!fPath.empty())
    FullRefresh();
}

bool TVellShellList::SetPath(const std::string& pPath, std::string* pError) {
  if (pPath.empty() || pPath.front() != '/') {
    if (pError)
      *pError = "Not an absolute path: " + pPath;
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
  std::vector<TVellShellFolderEntry> entries;
  std::string error;
  if (!ReadShellFolder(pPath, entries, error)) {
    if (pError)
      *pError = pPath + ": " + error;
    return false;
  }
  const bool changed = pPath != fPath;
  std::vector<std::string> keep;
  if (!changed)
    keep = SelectedPaths();
  fPath = pPath;
  // What was pending is in the new read, or belongs to another folder.
  fPending.clear();
  std::sort(entries.begin(), entries.end(), ShellFolderEntryLess);
  BeginUpdate();
  Clear();
  fNodes.clear();
  fNodes.reserve(entries.size());
  for (TVellShellFolderEntry& entry : entries)
    if (Listed(entry))
      AddEntry(std::move(entry));
  EndUpdate();
  ++fFullRefreshCount;
  if (!keep.empty())
    SetSelectedPaths(keep);
  if (changed) {
    WatchFolder();
    if (OnPathChanged)
      OnPathChanged(*this);
  }
  if (OnPopulated)
    OnPopulated(*this);
  return true;
}

void TVellShellList::WatchFolder() {
  fNotifier->SetEnabled(false);
  fNotifier->Clear();
  fNotifier->AddPath(fPath, false);
  fNotifier->SetEnabled(true);
}

void TVellShellList::FullRefresh() {
  if (fPath.empty())
    return;
  if (!ShowFolder(fPath, nullptr))
    LeaveVanishedFolder();
}

bool TVellShellList::GoUp() {
  const std::string parent = ShellParentFolder(fPath);
  if (parent.empty())
    return false;
  return SetPath(parent);
}

void TVellShellList::LeaveVanishedFolder() {
  struct stat info {};
  // Up as long as that works and gets nearer to "/"; a refusing navigation
  // check or a folder that cannot be read ends the climb.
  while (!fPath.empty() && !(::stat(fPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
    const size_t depth = std::count(fPath.begin(), fPath.end(), '/');
    const std::string before = fPath;
    if (!GoUp() || fPath == before ||
        static_cast<size_t>(std::count(fPath.begin(), fPath.end(), '/')) >= depth)
      break;
  }
  if (::stat(fPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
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
  if (!ReadShellFolderEntry(pPath, entry) || !Listed(entry)) {
    RemoveEntry(pPath);
    return;
  }
  if (TVirtualNode* node = NodeOfPath(pPath)) {
    TNodeData* data = DataOf(node);
    data->Entry = std::move(entry);
    data->TypeKnown = false;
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
  // The shown folder itself went (deleted, renamed, or a folder above it).
  struct stat info {};
  if (::stat(fPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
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
    if (pPath1 == fPath || pPath1.empty())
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
    if (const TNodeData* data = DataOf(node))
      paths.push_back(data->Entry.Path);
  return paths;
}

std::vector<std::string> TVellShellList::SelectedPaths() {
  std::vector<std::string> paths;
  for (TVirtualNode* node = GetFirstSelected(); node; node = GetNextSelected(node))
    if (const TNodeData* data = DataOf(node))
      paths.push_back(data->Entry.Path);
  return paths;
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
  if (fPath.empty()) {
    pError = "No folder is shown.";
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
  if (fPath.empty()) {
    pError = "No folder is shown.";
    return {};
  }
  for (int attempt = 0; attempt < cNewFileTries; ++attempt) {
    const std::string path = JoinPath(fPath, NewFileCandidateName("New folder", "", attempt));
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
  pError = cNewFileExistsText;
  return {};
}

std::string TVellShellList::RenameItem(TVirtualNode* pNode, const std::string& pNewName) {
  const TNodeData* data = DataOf(pNode);
  if (!data)
    return "No entry to rename.";
  if (std::string refused = CheckShellItemName(pNewName); !refused.empty())
    return refused;
  const std::string oldPath = data->Entry.Path;
  const std::string newPath = JoinPath(fPath, pNewName);
  if (newPath == oldPath)
    return {};
  // The target is claimed in the same step as the rename, so an entry made
  // there meanwhile is never replaced; file systems without that step get
  // the check just before.
  if (::renameat2(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newPath.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS)
      return (errno == EEXIST ? newPath : oldPath) + ": " + std::strerror(errno);
    struct stat info {};
    if (::lstat(newPath.c_str(), &info) == 0)
      return newPath + ": " + std::strerror(EEXIST);
    if (::rename(oldPath.c_str(), newPath.c_str()) != 0)
      return oldPath + ": " + std::strerror(errno);
  }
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
  const QMimeData* data = QApplication::clipboard()->mimeData();
  if (fPath.empty() || !data)
    return false;
  std::unique_ptr<IVellClipboard> clipboard = ClipboardOfMimeData(*data);
  const std::vector<std::string> files = GetFileNamesFromClipboard(*clipboard);
  const TFileListOperationRunner& runner = Runner();
  if (files.empty() || !runner)
    return false;
  const bool move = GetClipboardPreferredDropEffect(*clipboard) == TVellDropEffect::deMove;
  QPointer<TVellShellList> self(this);
  runner(move ? TVellOperationType::otMove : TVellOperationType::otCopy, files, fPath,
         cDefaultOperationOptions, [self](const TFileOperationResult& pResult) {
           // The rows come from the change notifier; the items the engine
           // made are picked out here.
           if (!self)
             return;
           std::vector<std::string> made;
           for (const TFileOperationItemResult& item : pResult.Items)
             if (item.Succeeded() && !item.Skipped && !item.Target.empty()) {
               self->SyncEntry(item.Target);
               made.push_back(item.Target);
             }
           self->SetSelectedPaths(made);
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
  return true;
}

bool TVellShellList::DeleteSelected() {
  std::vector<std::string> sources = SelectedPaths();
  const TFileListOperationRunner& runner = Runner();
  if (sources.empty() || !runner)
    return false;
  QPointer<TVellShellList> self(this);
  runner(TVellOperationType::otDelete, sources, {}, cDefaultOperationOptions,
         [self, sources](const TFileOperationResult& pResult) {
           if (!self)
             return;
           // Only what the engine confirms is reported deleted; each row
           // shows what is on disk now.
           std::vector<std::string> deleted;
           for (const TFileOperationItemResult& item : pResult.Items)
             if (item.Succeeded() && !item.Skipped)
               deleted.push_back(item.Source);
           for (const std::string& path : sources)
             if (self->IsInFolder(path))
               self->SyncEntry(path);
           if (!deleted.empty() && self->OnItemsDeleted)
             self->OnItemsDeleted(deleted);
         });
  return true;
}

void TVellShellList::keyPressEvent(QKeyEvent* pEvent) {
  const bool plain = (pEvent->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (plain) {
    switch (pEvent->key()) {
    case Qt::Key_Backspace:
      GoUp();
      return;
    case Qt::Key_F5:
      FullRefresh();
      return;
    case Qt::Key_Delete:
      DeleteSelected();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (const TNodeData* data = DataOf(FocusedNode()); data && data->Entry.IsFolder) {
        SetPath(data->Entry.Path);
        return;
      }
      break;
    default:
      break;
    }
  }
  if (pEvent->matches(QKeySequence::Copy) || pEvent->matches(QKeySequence::Cut)) {
    CopySelectionToClipboard(pEvent->matches(QKeySequence::Cut));
    return;
  }
  if (pEvent->matches(QKeySequence::Paste)) {
    PasteIntoFolder();
    return;
  }
  TVirtualStringTreeEx::keyPressEvent(pEvent);
}

void TVellShellList::BuildBackgroundMenu(QMenu& pMenu) {
  pMenu.clear();
  QPointer<TVellShellList> self(this);
  QAction* refresh = pMenu.addAction(tr("Refresh"));
  refresh->setObjectName("ShellListRefresh");
  connect(refresh, &QAction::triggered, this, [self] {
    if (self)
      self->FullRefresh();
  });
  QAction* paste = pMenu.addAction(tr("Paste"));
  paste->setObjectName("ShellListPaste");
  const QMimeData* clipboardData = QApplication::clipboard()->mimeData();
  paste->setEnabled(clipboardData && clipboardData->hasUrls());
  connect(paste, &QAction::triggered, this, [self] {
    if (self)
      self->PasteIntoFolder();
  });
  pMenu.addSeparator();
  QMenu* newMenu = pMenu.addMenu(tr("New"));
  newMenu->setObjectName("ShellListNew");
  QAction* folder = newMenu->addAction(style()->standardIcon(QStyle::SP_DirIcon), tr("Folder"));
  folder->setObjectName("ShellListNewFolder");
  connect(folder, &QAction::triggered, this, [self] {
    std::string error;
    if (self && self->CreateNewFolder(error).empty())
      self->ReportError(error);
  });
  const std::vector<TVellNewFileTemplate> templates =
      ReadNewFileTemplates(TemplatesFolder.empty() ? NewFileTemplatesFolder() : TemplatesFolder);
  if (!templates.empty())
    newMenu->addSeparator();
  for (const TVellNewFileTemplate& entry : templates) {
    QAction* action = newMenu->addAction(style()->standardIcon(QStyle::SP_FileIcon),
                                         ToQ(entry.Name + entry.Extension));
    action->setObjectName(ToQ("ShellListNew_" + entry.Name + entry.Extension));
    connect(action, &QAction::triggered, this, [self, entry] {
      std::string error;
      if (self && self->CreateNewFile(entry, error).empty())
        self->ReportError(error);
    });
  }
  newMenu->setEnabled(!fPath.empty());
}

void TVellShellList::FitColumnsToFont() {
  // In the texts' own measure, so a large font does not cut them.
  const QFontMetrics metrics(font());
  const int padding = metrics.averageCharWidth() * 2 + 8;
  TVirtualTreeColumns& columns = Header().Columns();
  columns[cColumnName].SetWidth(metrics.averageCharWidth() * 32 + padding);
  columns[cColumnSize].SetWidth(metrics.horizontalAdvance(QStringLiteral("9,999,999 KB")) + padding);
  columns[cColumnType].SetWidth(
      metrics.horizontalAdvance(QStringLiteral("plain text document")) + padding);
  columns[cColumnModified].SetWidth(
      std::max(metrics.horizontalAdvance(QStringLiteral("0000-00-00 00:00")),
               metrics.horizontalAdvance(QStringLiteral("Date modified"))) +
      padding);
  // Icons grow with the type, never below the style's small icons.
  const int iconSize = std::max(style()->pixelMetric(QStyle::PM_SmallIconSize), metrics.height());
  if (!fImages || fImages->ImageSize().height() != iconSize) {
    auto images = std::make_unique<TIconTreeImages>(
        std::vector<QIcon>{style()->standardIcon(QStyle::SP_DirIcon),
                           style()->standardIcon(QStyle::SP_FileIcon),
                           style()->standardIcon(QStyle::SP_FileLinkIcon)},
        QSize(iconSize, iconSize));
    SetImages(images.get());
    fImages = std::move(images);
  }
}

void TVellShellList::changeEvent(QEvent* pEvent) {
  TVirtualStringTreeEx::changeEvent(pEvent);
  if (pEvent->type() == QEvent::FontChange)
    FitColumnsToFont();
}

void TVellShellList::ReportError(const std::string& pText) {
  DebugLog(pText);
  if (ShowErrorMessages)
    QMessageBox::warning(this, QApplication::applicationDisplayName(), ToQ(pText));
}

void TVellShellList::contextMenuEvent(QContextMenuEvent* pEvent) {
  if (GetNodeAt(pEvent->pos()) != nullptr) {
    TVirtualStringTreeEx::contextMenuEvent(pEvent);
    return;
  }
  QMenu menu(this);
  BuildBackgroundMenu(menu);
  menu.exec(pEvent->globalPos());
}

} // namespace norvane
