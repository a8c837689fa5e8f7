// The shell tree: a node store of folders, an item model over it for the
// view, listings on the worker pool, check states from the selection list,
// the change notifier's reports, and the commands of the menu, the keys and
// drag and drop.
#include "shellui/ShellTree.h"

#include "concurrency/Dispatcher.h"
#include "concurrency/ThreadingWorkItems.h"
#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/MountTable.h"
#include "platform/SpecialFolders.h"
#include "shell/ItemIdList.h" // TShellSpecialFolders
#include "shell/MimeApps.h"
#include "shell/ShellChangeNotifier.h"
#include "shell/ShellItemTypes.h"
#include "shellui/DropFiles.h"
#include "shellui/FileOperation.h"
#include "shellui/ShellFolderItems.h"
#include "shellui/ShellPixels.h"
#include "shellui/detail/DropActions.h"
#include "shellui/detail/FileStateColor.h"
#include "shellui/detail/FolderListing.h"
#include "shellui/detail/ShellMenuActions.h"
#include "ui/Clipboard.h"
#include "ui/Translate.h"
#include "ui/VirtualTree.h" // AccessibleNameFromComponentName

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaMethod>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace norvane {

namespace {

QString Q(const std::string& pText) {
  return QString::fromStdString(pText);
}

std::string ParentOf(const std::string& pPath) {
  return ShellParentFolder(pPath);
}

std::string NameOf(const std::string& pPath) {
  return std::filesystem::path(pPath).filename().string();
}

std::string Join(const std::string& pFolder, const std::string& pName) {
  return pFolder == "/" ? "/" + pName : pFolder + "/" + pName;
}

/// pPath is pFolder or lies below it.
bool IsAtOrBelow(const std::string& pPath, const std::string& pFolder) {
  // An empty row between roots has no path and holds nothing.
  if (pFolder.empty())
    return false;
  if (pPath == pFolder)
    return true;
  const std::string prefix = pFolder == "/" ? std::string("/") : pFolder + "/";
  return pPath.starts_with(prefix);
}

/// The theme icons of the desktop's own folders (home, the XDG user
/// folders), by path, as the shell layer names them; computed once, since a
/// listing of thousands of folders asks for each. GUI thread.
const std::map<std::string, std::string>& PlaceIcons() {
  static const std::map<std::string, std::string> cIcons = [] {
    std::map<std::string, std::string> icons;
    std::vector<std::string> places{TSpecialFolders::HomeDir()};
    for (size_t dir = 0; dir < cXdgUserDirCount; ++dir)
      places.push_back(TShellSpecialFolders::UserDir(static_cast<TXdgUserDir>(dir)));
    for (const std::string& place : places) {
      std::error_code error;
      if (place.empty() || place == "/" || !std::filesystem::is_directory(place, error))
        continue;
      const std::vector<std::string> names = TShellItemTypes::IconNamesForPath(place);
      if (!names.empty())
        icons.emplace(place, names.front());
    }
    icons["/"] = "drive-harddisk";
    return icons;
  }();
  return cIcons;
}

std::string FolderIconName(const std::string& pPath) {
  const auto& icons = PlaceIcons();
  const auto found = icons.find(pPath);
  return found == icons.end() ? std::string("folder") : found->second;
}

} // namespace

namespace detail {

enum class TFill : uint8_t { Unlisted, Listing, Listed };

struct TShellTreeNodeData {
  TShellTreeNodeData() : Handle(this) {}
  uint64_t Id = 0;
  std::string Path;
  std::string Name;
  TShellTreeNodeData* Parent = nullptr;
  std::vector<std::unique_ptr<TShellTreeNodeData>> Children;
  bool IsFolder = true;
  bool IsLink = false;
  bool Unreadable = false;
  bool Cut = false;
  /// As its folder's listing gave it (0: not known, a root).
  uint64_t Inode = 0;
  /// The empty row between two roots: no path, never listed or selected.
  bool IsGap = false;
  bool IsCompressed = false;
  bool IsEncrypted = false;
  /// Kept although the show options hide it (a located hidden folder).
  bool Sticky = false;
  /// Its folder is watched for changes (counted in fWatchCount).
  bool Watched = false;
  TFill Fill = TFill::Unlisted;
  /// A change arrived while the listing was on its way: list once more.
  bool Dirty = false;
  /// Counts the readings of the folder: only the latest one's entry
  /// details are applied.
  uint64_t Reading = 0;
  /// The computed TVellSelectionState; -1 while none was.
  int State = -1;
  std::string IconName;
  /// The colour OnGetTextColor gave (invalid: none), once asked.
  QColor TextColor;
  bool TextColorKnown = false;
  TVellShellTreeNode Handle;
};

class TShellTreeModel : public QAbstractItemModel {
public:
  explicit TShellTreeModel(TVellShellTree& pTree) : QAbstractItemModel(&pTree), fTree(pTree) {
    Reset({});
  }

  /// The node above the roots: not shown; in mrFirstLevel its path is the
  /// folder whose sub-folders are the roots, else empty.
  TShellTreeNodeData* Top() const { return fTop.get(); }
  TShellTreeNodeData* Root() const {
    return fTop->Children.empty() ? nullptr : fTop->Children.front().get();
  }

  void Reset(const std::string& pTopPath) {
    beginResetModel();
    fById.clear();
    fTop = std::make_unique<TShellTreeNodeData>();
    fTop->Path = pTopPath;
    fTop->Fill = pTopPath.empty() ? TFill::Listed : TFill::Unlisted;
    endResetModel();
  }

  TShellTreeNodeData* AddRoot(const std::string& pPath, const std::string& pName,
                              bool pSpaced = false) {
    if (pSpaced && !fTop->Children.empty())
      InsertGap(static_cast<int>(fTop->Children.size()));
    const int row = static_cast<int>(fTop->Children.size());
    beginInsertRows({}, row, row);
    fTop->Children.push_back(NewNode(fTop.get(), pPath, pName, true));
    TShellTreeNodeData* root = fTop->Children.back().get();
    root->IconName = FolderIconName(pPath);
    endInsertRows();
    return root;
  }

  /// An empty row at pRow of the top level.
  void InsertGap(int pRow) {
    beginInsertRows({}, pRow, pRow);
    auto gap = NewNode(fTop.get(), {}, {}, false);
    gap->IsGap = true;
    gap->Fill = TFill::Listed;
    fTop->Children.insert(fTop->Children.begin() + pRow, std::move(gap));
    endInsertRows();
  }

  /// An empty row between each two roots, or none.
  void SetGaps(bool pSpaced) {
    auto& roots = fTop->Children;
    for (int row = static_cast<int>(roots.size()) - 1; row >= 0; --row)
      if (roots[row]->IsGap)
        Take(roots[row].get());
    if (pSpaced)
      for (int row = static_cast<int>(roots.size()) - 1; row > 0; --row)
        InsertGap(row);
  }

  std::unique_ptr<TShellTreeNodeData> NewNode(TShellTreeNodeData* pParent, std::string pPath,
                                              std::string pName, bool pFolder) {
    auto node = std::make_unique<TShellTreeNodeData>();
    node->Id = fNextId++;
    node->Path = std::move(pPath);
    node->Name = std::move(pName);
    node->Parent = pParent;
    node->IsFolder = pFolder;
    fById[node->Id] = node.get();
    return node;
  }

  TShellTreeNodeData* ById(uint64_t pId) const {
    if (pId == 0)
      return fTop.get();
    auto found = fById.find(pId);
    return found == fById.end() ? nullptr : found->second;
  }

  static int RowOf(const TShellTreeNodeData* pNode) {
    const auto& siblings = pNode->Parent->Children;
    for (int row = 0; row < static_cast<int>(siblings.size()); ++row)
      if (siblings[row].get() == pNode)
        return row;
    return -1;
  }

  QModelIndex IndexOf(const TShellTreeNodeData* pNode) const {
    if (!pNode || pNode == fTop.get() || !pNode->Parent)
      return {};
    return createIndex(RowOf(pNode), 0, const_cast<TShellTreeNodeData*>(pNode));
  }

  static TShellTreeNodeData* NodeOf(const QModelIndex& pIndex) {
    return pIndex.isValid() ? static_cast<TShellTreeNodeData*>(pIndex.internalPointer()) : nullptr;
  }

  /// Makes the listed entries the children: new ones are added in order,
  /// and with pDropMissing children no longer listed go (sticky ones stay).
  void Merge(TShellTreeNodeData* pNode, std::vector<TFolderEntry>& pEntries,
             const std::string& pWanted, bool pDropMissing) {
    const QModelIndex parent = IndexOf(pNode);
    auto make = [&](TFolderEntry& pEntry) {
      auto child = NewNode(pNode, Join(pNode->Path, pEntry.Name), pEntry.Name, pEntry.IsFolder);
      child->Sticky = pEntry.Name == pWanted;
      child->IsLink = pEntry.IsLink;
      child->Inode = pEntry.Inode;
      child->Unreadable = pEntry.Unreadable;
      child->IsCompressed = pEntry.IsCompressed;
      child->IsEncrypted = pEntry.IsEncrypted;
      child->IconName = pEntry.IsFolder ? FolderIconName(child->Path) : pEntry.IconName;
      return child;
    };
    if (pDropMissing) {
      std::unordered_map<std::string_view, const TFolderEntry*> listed;
      for (const TFolderEntry& entry : pEntries)
        listed.emplace(entry.Name, &entry);
      // A folder renamed after its rename was reported but before this
      // listing was read is still here under its new name: the same node
      // moves there, staying open and selected, rather than a new one
      // taking its place (its rename, reported later, then finds nothing).
      std::unordered_set<std::string_view> shownNames;
      for (const auto& child : pNode->Children)
        shownNames.insert(child->Name);
      std::unordered_map<uint64_t, const TFolderEntry*> newFolders;
      for (const TFolderEntry& entry : pEntries)
        if (entry.IsFolder && entry.Inode != 0 && !shownNames.contains(entry.Name))
          newFolders.emplace(entry.Inode, &entry);
      std::vector<std::pair<TShellTreeNodeData*, std::string>> renamed;
      for (int row = static_cast<int>(pNode->Children.size()) - 1; row >= 0; --row) {
        TShellTreeNodeData* child = pNode->Children[row].get();
        if (listed.contains(child->Name))
          continue;
        const auto same = child->IsFolder && child->Inode != 0 ? newFolders.find(child->Inode)
                                                                 : newFolders.end();
        if (same != newFolders.end() && !fTree.IsFixedRoot(child)) {
          renamed.emplace_back(child, Join(pNode->Path, same->second->Name));
          newFolders.erase(same);
        } else if (!child->Sticky || !child->Name.starts_with('.') || fTree.fShowHidden) {
          // A located hidden folder is left out of listings that hide it;
          // any other name missing from the listing is gone.
          fTree.RemoveNode(child);
        }
      }
      for (auto& [child, path] : renamed) {
        fTree.MoveNodeTo(child, path);
        // Its own listing may have been read at the old path, and found
        // nothing (a watched one is listed again by the move).
        if (!child->Watched)
          fTree.Relist(child);
      }
    }
    if (pNode->Children.empty()) {
      if (pEntries.empty())
        return;
      beginInsertRows(parent, 0, static_cast<int>(pEntries.size()) - 1);
      for (auto& entry : pEntries)
        pNode->Children.push_back(make(entry));
      endInsertRows();
      return;
    }
    // By name, so a folder of many thousands is merged in one pass.
    std::unordered_map<std::string_view, TShellTreeNodeData*> shown;
    for (const auto& child : pNode->Children)
      shown.emplace(child->Name, child.get());
    for (auto& entry : pEntries) {
      auto& children = pNode->Children;
      // A child shown already keeps its states until the reading's details
      // arrive (ApplyDetails).
      if (shown.contains(entry.Name))
        continue;
      const int row = SortedRow(pNode, entry.Name, entry.IsFolder, nullptr);
      beginInsertRows(parent, row, row);
      children.insert(children.begin() + row, make(entry));
      endInsertRows();
    }
  }

  /// The entry details of a reading of pNode (by name): the states the
  /// file system keeps now.
  void ApplyDetails(TShellTreeNodeData* pNode, const std::vector<TFolderEntry>& pEntries) {
    std::unordered_map<std::string_view, const TFolderEntry*> read;
    for (const TFolderEntry& entry : pEntries)
      read.emplace(entry.Name, &entry);
    for (const auto& child : pNode->Children) {
      const auto found = read.find(child->Name);
      if (found == read.end())
        continue;
      const TFolderEntry& entry = *found->second;
      if (child->Unreadable == entry.Unreadable && child->IsCompressed == entry.IsCompressed &&
          child->IsEncrypted == entry.IsEncrypted)
        continue;
      child->Unreadable = entry.Unreadable;
      child->IsCompressed = entry.IsCompressed;
      child->IsEncrypted = entry.IsEncrypted;
      Changed(child.get());
    }
  }

  /// Where a child of that name goes among pNode's children (pSkip left
  /// out of the count).
  static int SortedRow(const TShellTreeNodeData* pNode, const std::string& pName, bool pFolder,
                       const TShellTreeNodeData* pSkip) {
    const auto& children = pNode->Children;
    if (!pSkip) {
      // The children are kept in ComesBefore order.
      const auto at =
          std::partition_point(children.begin(), children.end(), [&](const auto& pChild) {
            return !ComesBefore(pName, pFolder, pChild->Name, pChild->IsFolder);
          });
      return static_cast<int>(at - children.begin());
    }
    int row = 0;
    for (const auto& child : children) {
      if (child.get() == pSkip)
        continue;
      if (ComesBefore(pName, pFolder, child->Name, child->IsFolder))
        break;
      ++row;
    }
    return row;
  }

  /// Takes a node out (its ids are forgotten) and returns it.
  std::unique_ptr<TShellTreeNodeData> Take(TShellTreeNodeData* pNode) {
    TShellTreeNodeData* parent = pNode->Parent;
    const int row = RowOf(pNode);
    beginRemoveRows(IndexOf(parent), row, row);
    std::unique_ptr<TShellTreeNodeData> taken = std::move(parent->Children[row]);
    parent->Children.erase(parent->Children.begin() + row);
    Forget(taken.get());
    endRemoveRows();
    return taken;
  }

  void RemoveChildren(TShellTreeNodeData* pNode) {
    if (pNode->Children.empty())
      return;
    beginRemoveRows(IndexOf(pNode), 0, static_cast<int>(pNode->Children.size()) - 1);
    for (auto& child : pNode->Children)
      Forget(child.get());
    pNode->Children.clear();
    endRemoveRows();
  }

  /// pNode was renamed: its row moves to its sorted place.
  void Resort(TShellTreeNodeData* pNode) {
    TShellTreeNodeData* parent = pNode->Parent;
    const int from = RowOf(pNode);
    const int to = SortedRow(parent, pNode->Name, pNode->IsFolder, pNode);
    const QModelIndex index = IndexOf(pNode);
    emit dataChanged(index, index);
    if (to == from)
      return;
    // Qt counts the destination before the row leaves.
    const QModelIndex parentIndex = IndexOf(parent);
    beginMoveRows(parentIndex, from, from, parentIndex, to > from ? to + 1 : to);
    auto moving = std::move(parent->Children[from]);
    parent->Children.erase(parent->Children.begin() + from);
    parent->Children.insert(parent->Children.begin() + to, std::move(moving));
    endMoveRows();
  }

  void Changed(TShellTreeNodeData* pNode) {
    const QModelIndex index = IndexOf(pNode);
    emit dataChanged(index, index);
  }

  void StateChanged(TShellTreeNodeData* pNode) {
    const QModelIndex index = IndexOf(pNode);
    emit dataChanged(index, index, {Qt::CheckStateRole});
  }

  void AllStatesChanged() {
    for (auto& root : fTop->Children)
      StatesChangedBelow(root.get());
  }

  /// The state a node shows: its own, or while none was computed its
  /// parent's (a new folder in a checked one shows checked at once).
  static TVellSelectionState ShownState(const TShellTreeNodeData* pNode) {
    for (; pNode; pNode = pNode->Parent)
      if (pNode->State >= 0)
        return static_cast<TVellSelectionState>(pNode->State);
    return TVellSelectionState::ssUnChecked;
  }

  QModelIndex index(int pRow, int pColumn, const QModelIndex& pParent) const override {
    if (pColumn != 0 || pRow < 0)
      return {};
    TShellTreeNodeData* parent = pParent.isValid() ? NodeOf(pParent) : fTop.get();
    if (pRow >= static_cast<int>(parent->Children.size()))
      return {};
    return createIndex(pRow, 0, parent->Children[pRow].get());
  }

  QModelIndex parent(const QModelIndex& pIndex) const override {
    TShellTreeNodeData* node = NodeOf(pIndex);
    return node ? IndexOf(node->Parent) : QModelIndex();
  }

  int rowCount(const QModelIndex& pParent) const override {
    const TShellTreeNodeData* parent = pParent.isValid() ? NodeOf(pParent) : fTop.get();
    return static_cast<int>(parent->Children.size());
  }

  int columnCount(const QModelIndex&) const override { return 1; }

  QVariant headerData(int pSection, Qt::Orientation pOrientation, int pRole) const override {
    // The header is hidden, but a screen reader still reads the column.
    if (pSection == 0 && pOrientation == Qt::Horizontal && pRole == Qt::DisplayRole)
      return TVellShellTree::tr("Name");
    return {};
  }

  bool hasChildren(const QModelIndex& pParent) const override {
    const TShellTreeNodeData* node = pParent.isValid() ? NodeOf(pParent) : fTop.get();
    if (node->Fill == TFill::Listed || !node->Children.empty())
      return !node->Children.empty();
    return node->IsFolder && !node->Unreadable;
  }

  bool canFetchMore(const QModelIndex& pParent) const override {
    const TShellTreeNodeData* node = NodeOf(pParent);
    return node && node->IsFolder && node->Fill == TFill::Unlisted;
  }

  void fetchMore(const QModelIndex& pParent) override {
    if (TShellTreeNodeData* node = NodeOf(pParent); node && node->Fill == TFill::Unlisted)
      fTree.RequestListing(node, {});
  }

  QVariant data(const QModelIndex& pIndex, int pRole) const override {
    const TShellTreeNodeData* node = NodeOf(pIndex);
    if (!node)
      return {};
    switch (pRole) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return Q(node->Name);
    case Qt::AccessibleTextRole:
      return Q(node->Name);
    case Qt::AccessibleDescriptionRole:
      return Q(node->IsLink ? FormatPlaceholders1(Translate("Link to folder {0}"), node->Path)
                            : node->Path);
    case Qt::ToolTipRole:
      return Q(node->Path);
    case Qt::DecorationRole:
      return Icon(*node);
    case Qt::ForegroundRole: {
      // The owner's colour of the node goes first (the pattern preview's
      // pass and fail).
      if (const QColor own = fTree.NodeTextColor(&node->Handle); own.isValid())
        return own;
      // Cut and hidden entries are shown dimmed, as the desktop does.
      if (node->Cut ||
          (fTree.ShowOverlayIcons() && node->Name.starts_with('.') && node->Parent != fTop.get()))
        return fTree.palette().brush(QPalette::Disabled, QPalette::Text);
      const QColor state = FileStateTextColor(fTree.ColorCompressed() && node->IsCompressed,
                                              fTree.ColorEncrypted() && node->IsEncrypted);
      if (state.isValid())
        return state;
      return {};
    }
    case Qt::CheckStateRole:
      if (!fTree.Checkboxes() || node->IsGap)
        return {};
      switch (ShownState(node)) {
      case TVellSelectionState::ssChecked:
        return Qt::Checked;
      case TVellSelectionState::ssGrayed:
        return Qt::PartiallyChecked;
      case TVellSelectionState::ssUnused:
        return {};
      default:
        return Qt::Unchecked;
      }
    default:
      return {};
    }
  }

  Qt::ItemFlags flags(const QModelIndex& pIndex) const override {
    const TShellTreeNodeData* node = NodeOf(pIndex);
    if (!node)
      return Qt::ItemIsDropEnabled;
    if (node->IsGap)
      return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!fTree.IsFixedRoot(node)) {
      // Roots are never renamed or dragged: the tree stands on them.
      result |= Qt::ItemIsDragEnabled;
      if (!fTree.ReadOnly)
        result |= Qt::ItemIsEditable;
    }
    if (node->IsFolder && !fTree.ReadOnly)
      result |= Qt::ItemIsDropEnabled;
    const TVellSelectionState state = ShownState(node);
    if (fTree.Checkboxes() && state != TVellSelectionState::ssDisabled &&
        state != TVellSelectionState::ssUnused)
      result |= Qt::ItemIsUserCheckable;
    return result;
  }

  bool setData(const QModelIndex& pIndex, const QVariant& pValue, int pRole) override {
    TShellTreeNodeData* node = NodeOf(pIndex);
    if (!node)
      return false;
    if (pRole == Qt::CheckStateRole)
      return fTree.ToggleCheck(&node->Handle);
    if (pRole != Qt::EditRole)
      return false;
    fTree.fEditCommitted = true;
    const std::string name = pValue.toString().toStdString();
    if (name == node->Name)
      return true;
    const uint64_t id = node->Id;
    if (std::string error = fTree.RenameNode(&node->Handle, name); !error.empty()) {
      fTree.ReportError(error);
      // The name can be corrected at once.
      QPointer<TVellShellTree> tree(&fTree);
      QTimer::singleShot(0, &fTree, [tree, id] {
        if (tree)
          if (TShellTreeNodeData* again = tree->fModel->ById(id))
            tree->edit(tree->fModel->IndexOf(again));
      });
      return false;
    }
    return true;
  }

  QStringList mimeTypes() const override { return {Q(std::string(kMimeUriList))}; }
  Qt::DropActions supportedDropActions() const override {
    return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
  }
  Qt::DropActions supportedDragActions() const override { return supportedDropActions(); }

private:
  QIcon Icon(const TShellTreeNodeData& pNode) const {
    if (pNode.IsGap)
      return {};
    const bool link = pNode.IsLink && fTree.ShowOverlayIcons();
    const bool locked = pNode.Unreadable && fTree.ShowOverlayIcons();
    const std::string& name = !pNode.IconName.empty() ? pNode.IconName
                              : pNode.IsFolder        ? std::string("folder")
                                                      : std::string("text-x-generic");
    const std::string key = name + (link ? "+link" : "") + (locked ? "+lock" : "");
    if (auto found = fIcons.find(key); found != fIcons.end())
      return found->second;
    QIcon base = ShellItemIcon(name);
    if (base.isNull())
      base = fTree.style()->standardIcon(pNode.IsFolder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    QIcon icon = base;
    if (link || locked) {
      // The emblem in the lower right corner, at each size the view asks.
      const QIcon emblem = QIcon::fromTheme(Q(link ? "emblem-symbolic-link" : "emblem-unreadable"));
      icon = QIcon();
      for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap = base.pixmap(size, size);
        if (pixmap.isNull())
          continue;
        QPainter painter(&pixmap);
        const int side = std::max(8, size / 2);
        const QRect corner(pixmap.width() - side, pixmap.height() - side, side, side);
        if (!emblem.isNull()) {
          painter.drawPixmap(corner, emblem.pixmap(side, side));
        } else {
          // A theme without the emblem: a plain arrow, so a link is still
          // told from its target.
          painter.setRenderHint(QPainter::Antialiasing);
          painter.setPen(QPen(fTree.palette().color(QPalette::Base), std::max(1, side / 8)));
          painter.setBrush(fTree.palette().color(QPalette::Text));
          painter.drawRect(corner.adjusted(0, 0, -1, -1));
          painter.setPen(QPen(fTree.palette().color(QPalette::Base), std::max(1, side / 6)));
          painter.drawLine(corner.bottomLeft() + QPoint(side / 4, -side / 4),
                           corner.topRight() + QPoint(-side / 4, side / 4));
        }
        painter.end();
        icon.addPixmap(pixmap);
      }
    }
    fIcons.emplace(key, icon);
    return icon;
  }

  void StatesChangedBelow(TShellTreeNodeData* pNode) {
    StateChanged(pNode);
    for (auto& child : pNode->Children)
      StatesChangedBelow(child.get());
  }

  void Forget(TShellTreeNodeData* pNode) {
    fById.erase(pNode->Id);
    for (auto& child : pNode->Children)
      Forget(child.get());
  }

  TVellShellTree& fTree;
  std::unique_ptr<TShellTreeNodeData> fTop;
  std::unordered_map<uint64_t, TShellTreeNodeData*> fById;
  uint64_t fNextId = 1;
  mutable std::unordered_map<std::string, QIcon> fIcons;
};

} // namespace detail

using detail::TFill;
using detail::TShellTreeNodeData;

// --- TVellShellTreeNode ------------------------------------------------------------------

const std::string& TVellShellTreeNode::Path() const {
  return fData->Path;
}
const std::string& TVellShellTreeNode::Text() const {
  return fData->Name;
}
TVellShellTreeNode* TVellShellTreeNode::Parent() const {
  // The node above the roots is no node of the tree.
  return fData->Parent && fData->Parent->Parent ? &fData->Parent->Handle : nullptr;
}
int TVellShellTreeNode::Level() const {
  int level = 0;
  for (const TShellTreeNodeData* node = fData->Parent; node && node->Parent; node = node->Parent)
    ++level;
  return level;
}
int TVellShellTreeNode::StateIndex() const {
  return fData->State;
}
bool TVellShellTreeNode::IsFolder() const {
  return fData->IsFolder;
}
bool TVellShellTreeNode::IsLink() const {
  return fData->IsLink;
}
bool TVellShellTreeNode::IsCut() const {
  return fData->Cut;
}
const std::string& TVellShellTreeNode::IconName() const {
  return fData->IconName;
}
bool TVellShellTreeNode::IsCompressed() const {
  return fData->IsCompressed;
}
bool TVellShellTreeNode::IsEncrypted() const {
  return fData->IsEncrypted;
}

// --- TVellShellTree ----------------------------------------------------------------------

struct TVellShellTree::TAlive {
  TVellShellTree* Tree;
};

TVellShellTree::TVellShellTree(QWidget* pParent)
    : QTreeView(pParent), fNotifier(std::make_unique<TVellShellChangeNotifier>()),
      fAlive(std::make_shared<TAlive>(TAlive{this})) {
  fModel = new detail::TShellTreeModel(*this);
  setModel(fModel);
  setHeaderHidden(true);
  setUniformRowHeights(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  // Drops land on a folder, never between two.
  setDragDropOverwriteMode(true);
  // A folder held under a drag opens after two seconds.
  setAutoExpandDelay(2000);
  // Screen readers name the tree after its component name ("FileSystem
  // ShellTree" reads "File System Shell Tree") unless one is given.
  setObjectName(QStringLiteral("ShellTree"));
  auto nameFromComponent = [this] {
    const std::string current = accessibleName().toStdString();
    if (!current.empty() && current != fDerivedAccessibleName)
      return;
    fDerivedAccessibleName = AccessibleNameFromComponentName(objectName().toStdString());
    setAccessibleName(Q(fDerivedAccessibleName));
  };
  connect(this, &QObject::objectNameChanged, this, nameFromComponent);
  nameFromComponent();
  FitIconsToFont();
  fChangeTimer.setSingleShot(true);
  connect(&fChangeTimer, &QTimer::timeout, this, [this] { Announce(); });
  // A closed folder is listed afresh when it opens: nothing stale is kept
  // or watched.
  connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& pIndex) {
    if (TShellTreeNodeData* node = fModel->NodeOf(pIndex); node && fAutomaticRefresh)
      QTimer::singleShot(0, this, [this, id = node->Id] {
        if (TShellTreeNodeData* closed = fModel->ById(id);
            closed && !isExpanded(fModel->IndexOf(closed)))
          ForgetListing(closed);
      });
  });

  fNotifier->SetRecursive(false);
  // A folder's changes are those of its entries; an overflow (changes lost)
  // comes as neFolderUpdate and lists the folder again.
  TNotificationEvents events;
  for (TNotificationEvent event :
       {TNotificationEvent::neFileCreate, TNotificationEvent::neFileDelete,
        TNotificationEvent::neFileRename, TNotificationEvent::neFolderCreate,
        TNotificationEvent::neFolderDelete, TNotificationEvent::neFolderRename,
        TNotificationEvent::neFolderUpdate})
    events.Include(event);
  fNotifier->SetEventFilter(events);
  fNotifier->OnChange = [this](TVellShellChangeNotifier&, TNotificationEvent pEvent,
                               const std::string& pPath1,
                               const std::string& pPath2) { HandleChange(pEvent, pPath1, pPath2); };
}

TVellShellTree::~TVellShellTree() {
  // Listings and states still on their way find no tree, and queued
  // changes never reach a half-destroyed one.
  fAlive->Tree = nullptr;
  fNotifier.reset();
}

// --- Roots ----------------------------------------------------------------------------

void TVellShellTree::SetRootedAtFileSystemFolder(const std::string& pPath) {
  std::error_code error;
  const std::string path = pPath.empty() ? std::string() : detail::NormalFolderPath(pPath);
  if (path.empty() || path.front() != '/' || !std::filesystem::is_directory(path, error))
    throw EArgumentException(
        "TVellShellTree cannot be rooted at a file or non existing folder. Path: " + pPath);
  fRootPath = path;
  if (fMultipleRoots == TMultipleRoots::mrAuto || fMultipleRoots == TMultipleRoots::mrMultipleRoots)
    fMultipleRoots = TMultipleRoots::mrSingleRoot;
  fRootsMade = true;
  ClearRoots();
  if (fMultipleRoots == TMultipleRoots::mrFirstLevel) {
    fModel->Reset(path);
    RequestListing(fModel->Top(), {});
    return;
  }
  TShellTreeNodeData* root = fModel->AddRoot(path, path);
  const QModelIndex index = fModel->IndexOf(root);
  expand(index);
  setCurrentIndex(index);
  UpdateCheckStates();
}

void TVellShellTree::SetMultipleRoots(TMultipleRoots pValue) {
  // The desktop's places are made again after ClearRoots; roots the program
  // added stay.
  if (pValue == fMultipleRoots && fRootsMade &&
      (pValue != TMultipleRoots::mrAuto || !fModel->Top()->Children.empty()))
    return;
  fMultipleRoots = pValue;
  fRootsMade = true;
  switch (pValue) {
  case TMultipleRoots::mrMultipleRoots:
    ClearRoots();
    break;
  case TMultipleRoots::mrAuto:
    FillAutoRoots();
    break;
  case TMultipleRoots::mrSingleRoot:
  case TMultipleRoots::mrFirstLevel:
    if (!fRootPath.empty())
      SetRootedAtFileSystemFolder(fRootPath);
    break;
  }
}

void TVellShellTree::FillAutoRoots() {
  ClearRoots();
  // The desktop's places: home, the file system, and each drive whose
  // mount point lies outside both (below "/" every drive is reached, but a
  // drive of its own is what the drives view lists).
  const std::string home = TSpecialFolders::HomeDir();
  if (!home.empty() && home != "/")
    AddRoot(home, true);
  AddRoot("/", false);
  std::vector<TDriveMount> drives;
  if (TLastError failure = ReadDriveMounts(drives); failure.Failed())
    DebugLog("TVellShellTree: the drives cannot be read: " + failure.Message());
  for (const TDriveMount& drive : drives) {
    const std::string& point = drive.Entry.MountPoint;
    if (point == "/" || point == home || (!home.empty() && IsAtOrBelow(home, point)))
      continue;
    if (TVellShellTreeNode* node = AddRoot(point, false)) {
      node->fData->Name = point;
      node->fData->IconName = drive.Kind == TMountKind::mkRemovable ? "drive-removable-media"
                              : drive.Kind == TMountKind::mkOptical ? "drive-optical"
                              : drive.Kind == TMountKind::mkNetwork ? "folder-remote"
                                                                    : "drive-harddisk";
    }
  }
  if (TShellTreeNodeData* first = fModel->Root())
    setCurrentIndex(fModel->IndexOf(first));
}

TVellShellTreeNode* TVellShellTree::AddRoot(const std::string& pPath, bool pExpand) {
  if (pPath.empty() || pPath.front() != '/')
    return nullptr;
  const std::string path = detail::NormalFolderPath(pPath);
  std::string name = path == "/" ? Translate("File System") : NameOf(path);
  if (path == TSpecialFolders::HomeDir())
    name = Translate("Home");
  TShellTreeNodeData* root = fModel->AddRoot(path, name, !fSingleSpacedRoots);
  if (pExpand)
    expand(fModel->IndexOf(root));
  UpdateCheckStates();
  return &root->Handle;
}

QColor TVellShellTree::NodeTextColor(const TVellShellTreeNode* pNode) const {
  if (!pNode || !pNode->fData || pNode->fData->IsGap)
    return {};
  TShellTreeNodeData* data = pNode->fData;
  if (!data->TextColorKnown) {
    data->TextColorKnown = true;
    data->TextColor = OnGetTextColor ? OnGetTextColor(*pNode) : QColor();
  }
  return data->TextColor;
}

void TVellShellTree::InvalidateTextColors() {
  std::vector<TShellTreeNodeData*> pending{fModel->Top()};
  while (!pending.empty()) {
    TShellTreeNodeData* node = pending.back();
    pending.pop_back();
    node->TextColorKnown = false;
    for (auto& child : node->Children)
      pending.push_back(child.get());
  }
  viewport()->update();
}

void TVellShellTree::ClearRoots() {
  for (const auto& [path, count] : fWatchCount)
    fNotifier->RemovePath(path);
  fWatchCount.clear();
  fPendingSelection.clear();
  fChangeTimer.stop();
  fHistory.clear();
  fHistoryPosition = -1;
  fModel->Reset(fMultipleRoots == TMultipleRoots::mrFirstLevel ? fModel->Top()->Path
                                                               : std::string());
}

std::vector<TVellShellTreeNode*> TVellShellTree::RootNodes() const {
  std::vector<TVellShellTreeNode*> roots;
  for (auto& root : fModel->Top()->Children)
    if (!root->IsGap)
      roots.push_back(&root->Handle);
  return roots;
}

int TVellShellTree::TopLevelRowCount() const {
  return fModel->rowCount({});
}

void TVellShellTree::SetSingleSpacedRoots(bool pValue) {
  if (pValue == fSingleSpacedRoots)
    return;
  fSingleSpacedRoots = pValue;
  // The roots of a folder's entries (mrFirstLevel) never have gaps.
  if (fMultipleRoots != TMultipleRoots::mrFirstLevel)
    fModel->SetGaps(!pValue);
}

void TVellShellTree::SetListingOption(bool& pOption, bool pValue) {
  if (pValue == pOption)
    return;
  pOption = pValue;
  // What the listings read or what the rows show changed.
  FullRefresh();
  viewport()->update();
}

void TVellShellTree::SetShowOverlayIcons(bool pValue) {
  SetListingOption(fShowOverlayIcons, pValue);
}

void TVellShellTree::SetColorCompressed(bool pValue) {
  SetListingOption(fColorCompressed, pValue);
}

void TVellShellTree::SetColorEncrypted(bool pValue) {
  SetListingOption(fColorEncrypted, pValue);
}

void TVellShellTree::FitIconsToFont() {
  // The icons grow with the text (a large font should not leave them
  // tiny), in the sizes themes draw.
  const int height = QFontMetrics(font()).height();
  int side = 16;
  for (int size : {22, 24, 32, 48})
    if (size <= height)
      side = size;
  setIconSize(QSize(side, side));
}

void TVellShellTree::changeEvent(QEvent* pEvent) {
  QTreeView::changeEvent(pEvent);
  if (pEvent->type() == QEvent::FontChange)
    FitIconsToFont();
}

void TVellShellTree::showEvent(QShowEvent* pEvent) {
  // The desktop's places are read when the tree is first shown, as a tree
  // rooted elsewhere by then never needs them.
  if (!fRootsMade && fMultipleRoots == TMultipleRoots::mrAuto) {
    fRootsMade = true;
    FillAutoRoots();
  }
  QTreeView::showEvent(pEvent);
}

void TVellShellTree::ListAgain() {
  // Before the roots are made there is nothing to list again.
  if (!fRootsMade || (fRootPath.empty() && fMultipleRoots != TMultipleRoots::mrAuto))
    return;
  const std::string selected = SelectedFolder();
  if (fMultipleRoots == TMultipleRoots::mrAuto)
    FillAutoRoots();
  else if (fMultipleRoots != TMultipleRoots::mrMultipleRoots)
    SetRootedAtFileSystemFolder(fRootPath);
  else
    FullRefresh();
  if (!selected.empty())
    LocateNode(selected, TLocateMode::lmSelect);
}

void TVellShellTree::FullRefresh() {
  // Each open folder is listed again in place: nodes stay open, the
  // selection stays, what went is dropped and what came is added.
  std::vector<TShellTreeNodeData*> pending{fModel->Top()};
  while (!pending.empty()) {
    TShellTreeNodeData* node = pending.back();
    pending.pop_back();
    if (node->Fill == TFill::Listed && (node == fModel->Top() ? !node->Path.empty() : true))
      Relist(node);
    for (auto& child : node->Children)
      pending.push_back(child.get());
  }
}

void TVellShellTree::Refresh(TRefreshLevel pLevel) {
  switch (pLevel) {
  case TRefreshLevel::rfFull:
  case TRefreshLevel::rfSmart:
    FullRefresh();
    return;
  case TRefreshLevel::rfCheckboxes:
    UpdateCheckStates();
    return;
  }
  throw EInvalidOperation("Unknown TRefreshLevel");
}

void TVellShellTree::SetShowHidden(bool pValue) {
  if (fShowHidden == pValue)
    return;
  fShowHidden = pValue;
  ListAgain();
}

void TVellShellTree::SetShowFiles(bool pValue) {
  if (fShowFiles == pValue)
    return;
  fShowFiles = pValue;
  ListAgain();
}

void TVellShellTree::SetFilter(const std::string& pFilter) {
  // Every assignment lists again: the folders may have changed meanwhile.
  fFilter = pFilter;
  ListAgain();
}

// --- Check boxes --------------------------------------------------------------------

void TVellShellTree::SetSelectionList(std::shared_ptr<TVellSelectionList> pList) {
  fSelectionList = std::move(pList);
  if (!fSelectionList)
    SetCheckboxes(false);
  else
    UpdateCheckStates();
}

void TVellShellTree::SetCheckboxes(bool pValue) {
  // Check boxes need a selection list to show and to change.
  fCheckboxes = pValue && fSelectionList;
  fModel->AllStatesChanged();
  UpdateCheckStates();
}

bool TVellShellTree::ToggleCheck(TVellShellTreeNode* pNode) {
  if (!pNode || !fCheckboxes || !fSelectionList)
    return false;
  TShellTreeNodeData* node = pNode->fData;
  const TVellSelectionState shown = detail::TShellTreeModel::ShownState(node);
  if (shown == TVellSelectionState::ssDisabled || shown == TVellSelectionState::ssUnused)
    return false;
  const bool check = shown != TVellSelectionState::ssChecked;
  if (check)
    fSelectionList->AddPathToSelection(node->Path);
  else
    fSelectionList->RemovePathFromSelection(node->Path);
  // Shown at once; the list's own answer follows from the worker.
  const auto now = check ? TVellSelectionState::ssChecked : TVellSelectionState::ssUnChecked;
  const int before = node->State;
  node->State = static_cast<int>(now);
  fModel->StateChanged(node);
  if (before >= 0 && before != node->State && OnTreeNodeCheckStateChanged)
    OnTreeNodeCheckStateChanged(node->Handle, now);
  UpdateCheckStates();
  return true;
}

void TVellShellTree::UpdateCheckStates() {
  if (!fCheckboxes || !fSelectionList || !fModel->Root())
    return;
  auto work = std::make_shared<std::vector<std::pair<uint64_t, std::string>>>();
  std::vector<TShellTreeNodeData*> pending;
  for (auto& root : fModel->Top()->Children)
    if (!root->IsGap)
      pending.push_back(root.get());
  while (!pending.empty()) {
    TShellTreeNodeData* node = pending.back();
    pending.pop_back();
    work->emplace_back(node->Id, node->Path);
    for (auto& child : node->Children)
      pending.push_back(child.get());
  }
  auto results = std::make_shared<std::vector<std::pair<uint64_t, TVellSelectionState>>>();
  std::weak_ptr<TAlive> alive = fAlive;
  std::shared_ptr<TVellSelectionList> list = fSelectionList;
  ++fStateRunsInFlight;
  // The list may resolve shortcuts and look at drives: never on the GUI
  // thread.
  TAsyncProcedure::CreateAndQueue(
      [work, results, list] {
        results->reserve(work->size());
        for (const auto& [id, path] : *work) {
          TVellSelectionState state = TVellSelectionState::ssDisabled;
          try {
            state = list->IsPathSelected(path);
          } catch (const std::exception& error) {
            // A failed query shows the node as not selectable.
            DebugLog(
                fmt::format("TVellShellTree: the state of {} is unknown: {}", path, error.what()));
          }
          results->emplace_back(id, state);
        }
      },
      nullptr,
      [alive, results] {
        if (auto tree = alive.lock(); tree && tree->Tree)
          tree->Tree->StatesArrived(std::move(*results));
      });
}

void TVellShellTree::StatesArrived(std::vector<std::pair<uint64_t, TVellSelectionState>> pStates) {
  --fStateRunsInFlight;
  // A later run (after another toggle) has the newer answer.
  if (fStateRunsInFlight > 0)
    return;
  for (const auto& [id, state] : pStates) {
    TShellTreeNodeData* node = fModel->ById(id);
    if (!node)
      continue;
    const int before = node->State;
    if (before == static_cast<int>(state))
      continue;
    node->State = static_cast<int>(state);
    fModel->StateChanged(node);
    if (before >= 0 && OnTreeNodeCheckStateChanged)
      OnTreeNodeCheckStateChanged(node->Handle, state);
  }
}

// --- Listing and locating -------------------------------------------------------------

void TVellShellTree::RequestListing(TShellTreeNodeData* pNode, const std::string& pWanted) {
  if (pNode->Fill == TFill::Listing)
    return;
  const bool again = pNode->Fill == TFill::Listed;
  pNode->Fill = TFill::Listing;
  pNode->Dirty = false;
  // Watched before it is read, so nothing made in between goes unseen.
  Watch(pNode);
  ++fListingsInFlight;
  const uint64_t id = pNode == fModel->Top() ? 0 : pNode->Id;
  const std::string path = pNode->Path;
  const bool showHidden = fShowHidden;
  const bool showFiles = fShowFiles;
  const bool attributes = fShowOverlayIcons && (fColorCompressed || fColorEncrypted);
  QStringList masks;
  if (!fFilter.empty() && fFilter != "*")
    masks = Q(fFilter).split(QLatin1Char(';'), Qt::SkipEmptyParts);
  auto entries = std::make_shared<std::vector<detail::TFolderEntry>>();
  auto failed = std::make_shared<bool>(false);
  std::weak_ptr<TAlive> alive = fAlive;
  std::function<void(const std::string&)> onRead = OnFolderRead;
  std::function<void(const std::string&)> onEntry = OnReadingEntry;
  const uint64_t reading = ++pNode->Reading;
  ++fDetailsInFlight;
  TAsyncProcedure::CreateAndQueue(
      [=] {
        *entries = detail::ListFolderEntries(path, showHidden, showFiles, masks, pWanted, *failed);
        if (onRead)
          onRead(path);
        // The names go first: a path being located goes on through them
        // while each entry is asked what it is, where one mount point that
        // does not answer would hold up the whole folder.
        TDispatcher::Queue([alive, id, path, names = *entries, pWanted, again]() mutable {
          if (auto tree = alive.lock(); tree && tree->Tree)
            tree->Tree->ListingArrived(id, path, names, pWanted, again);
        });
        detail::ReadFolderEntryDetails(path, *entries, attributes, onEntry);
      },
      nullptr,
      [alive, id, reading, entries] {
        auto tree = alive.lock();
        if (!tree || !tree->Tree)
          return;
        TVellShellTree& self = *tree->Tree;
        --self.fDetailsInFlight;
        TShellTreeNodeData* node = self.fModel->ById(id);
        if (node && node->Reading == reading)
          self.fModel->ApplyDetails(node, *entries);
      });
}

void TVellShellTree::ListingArrived(uint64_t pId, const std::string& pPath,
                                    std::vector<detail::TFolderEntry>& pEntries,
                                    const std::string& pWanted, bool pAgain) {
  --fListingsInFlight;
  TShellTreeNodeData* node = fModel->ById(pId);
  // The node may have gone meanwhile.
  if (!node || node->Fill != TFill::Listing)
    return;
  if (node->Path != pPath) {
    // Renamed while it was read: read it where it is now.
    node->Fill = pAgain ? TFill::Listed : TFill::Unlisted;
    RequestListing(node, pWanted);
    return;
  }
  node->Fill = TFill::Listed;
  fModel->Merge(node, pEntries, pWanted, pAgain || node->Dirty);
  if (node->Dirty) {
    RequestListing(node, {});
    // The listing holds what was there when it was read: a path being
    // located goes on through it rather than waiting for a folder that
    // keeps changing (a busy /tmp) to hold still for a whole listing.
    ContinuePendingSelection(node, pWanted);
    return;
  }
  if (fCheckboxes)
    UpdateCheckStates();
  if (OnFolderListed && node != fModel->Top())
    OnFolderListed(node->Handle);
  ContinuePendingSelection(node, pWanted);
}

void TVellShellTree::Relist(TShellTreeNodeData* pNode) {
  if (pNode->IsGap)
    return;
  if (pNode->Fill == TFill::Listing) {
    pNode->Dirty = true;
    return;
  }
  if (pNode->Fill == TFill::Listed)
    RequestListing(pNode, {});
}

void TVellShellTree::RelistFolder(const std::string& pPath) {
  for (TShellTreeNodeData* node : NodesByPath(pPath))
    Relist(node);
  if (!pPath.empty() && fModel->Top()->Path == pPath)
    Relist(fModel->Top());
}

void TVellShellTree::ContinuePendingSelection(TShellTreeNodeData* pListed,
                                              const std::string& pProbed) {
  if (fPendingSelection.empty())
    return;
  const std::string path = fPendingSelection;
  fLastListed = pListed;
  fLastProbed = pProbed;
  LocateNode(path, TLocateMode::lmSelect);
  fLastListed = nullptr;
  fLastProbed.clear();
  if (!fEditAfterSelect.empty() && SelectedFolder() == fEditAfterSelect) {
    fEditAfterSelect.clear();
    setFocus();
    edit(currentIndex());
  }
}

TVellShellTreeNode* TVellShellTree::LocateNode(const std::string& pPath, TLocateMode pMode) {
  if (pPath.empty() || pPath.front() != '/')
    return nullptr;
  const std::string path = detail::NormalFolderPath(pPath);
  // Path identity is exact: "/d/A" and "/d/a" are two folders. The walk
  // starts at the deepest root holding the path (the folder above the
  // roots in mrFirstLevel).
  TShellTreeNodeData* node = nullptr;
  TShellTreeNodeData* top = fModel->Top();
  if (!top->Path.empty() && IsAtOrBelow(path, top->Path) && path != top->Path)
    node = top;
  else
    for (auto& root : top->Children)
      if (IsAtOrBelow(path, root->Path) && (!node || root->Path.size() > node->Path.size()))
        node = root.get();
  if (!node)
    return nullptr;
  std::string rest;
  if (path != node->Path)
    rest = path.substr(node->Path == "/" ? 1 : node->Path.size() + 1);
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string::npos)
      end = rest.size();
    const std::string name = rest.substr(start, end - start);
    start = end + 1;
    auto& children = node->Children;
    auto child = std::find_if(children.begin(), children.end(),
                              [&](const auto& pChild) { return pChild->Name == name; });
    if (child != children.end()) {
      node = child->get();
      continue;
    }
    if (pMode != TLocateMode::lmSelect)
      return nullptr;
    if (node->Fill == TFill::Listed && node == fLastListed && fLastProbed == name) {
      // Listed and probed: the folder is not there. The nearest folder on
      // the way is as close as the tree gets.
      fPendingSelection.clear();
      if (node != top)
        SelectNode(node);
      return nullptr;
    }
    fPendingSelection = path;
    if (node->Fill != TFill::Listing) {
      node->Fill = TFill::Unlisted;
      RequestListing(node, name);
    }
    return nullptr;
  }
  if (node == top)
    return nullptr;
  if (pMode == TLocateMode::lmSelect) {
    fPendingSelection.clear();
    SelectNode(node);
  }
  return &node->Handle;
}

void TVellShellTree::SelectNode(TShellTreeNodeData* pNode) {
  for (TShellTreeNodeData* above = pNode->Parent; above; above = above->Parent)
    if (QModelIndex index = fModel->IndexOf(above); index.isValid())
      expand(index);
  const QModelIndex index = fModel->IndexOf(pNode);
  setCurrentIndex(index);
  scrollTo(index);
}

std::string TVellShellTree::CreateDir(const std::string& pParent, const std::string& pName,
                                      bool pEditMode) {
  if (pParent.empty())
    throw EArgumentException("Parent folder must be specified.");
  std::error_code error;
  const std::string parent = detail::NormalFolderPath(pParent);
  if (!std::filesystem::is_directory(parent, error))
    throw EArgumentException("Parent folder of a new folder must be valid.");
  // A name with "/" or a "." step would place the folder elsewhere.
  if (const std::string why = pName.empty() ? std::string() : FolderNameError(pName); !why.empty())
    throw EArgumentException(why);
  std::string path = Join(parent, pName.empty() ? Translate("New folder") : pName);
  for (int number = 2; pName.empty() && std::filesystem::exists(path, error); ++number)
    path = Join(parent, FormatPlaceholdersInt1(Translate("New folder ({0})"), number));
  if (!std::filesystem::create_directory(path, error) || error)
    throw EInOutError(
        FormatPlaceholders2(Translate("The folder {0} cannot be created: {1}"), path,
                            error ? error.message() : Translate("it exists already")));
  // The parent's listing may already be on its way without the new folder.
  RelistFolder(parent);
  if (pEditMode)
    fEditAfterSelect = path;
  LocateNode(path, TLocateMode::lmSelect);
  if (pEditMode && SelectedFolder() == path) {
    fEditAfterSelect.clear();
    setFocus();
    edit(currentIndex());
  }
  return path;
}

std::string TVellShellTree::SelectedFolder() const {
  TShellTreeNodeData* node = fModel->NodeOf(currentIndex());
  return node ? node->Path : std::string();
}

void TVellShellTree::SetSelectedFolder(const std::string& pPath) {
  // No folder: the file system's root, as the desktop's computer view.
  if (pPath.empty()) {
    for (auto& root : fModel->Top()->Children)
      if (root->Path == "/")
        return SelectNode(root.get());
    if (TShellTreeNodeData* first = fModel->Root())
      SelectNode(first);
    return;
  }
  LocateNode(pPath, TLocateMode::lmSelect);
}

TVellShellTreeNode* TVellShellTree::Selected() const {
  TShellTreeNodeData* node = fModel->NodeOf(currentIndex());
  return node ? &node->Handle : nullptr;
}

TVellShellTreeNode* TVellShellTree::RootNode() const {
  return fModel->Root() ? &fModel->Root()->Handle : nullptr;
}

std::vector<TVellShellTreeNode*> TVellShellTree::Children(TVellShellTreeNode* pNode) const {
  std::vector<TVellShellTreeNode*> result;
  if (pNode)
    for (auto& child : pNode->fData->Children)
      result.push_back(&child->Handle);
  return result;
}

QModelIndex TVellShellTree::IndexOf(TVellShellTreeNode* pNode) const {
  return pNode ? fModel->IndexOf(pNode->fData) : QModelIndex();
}

TVellShellTreeNode* TVellShellTree::NodeOf(const QModelIndex& pIndex) const {
  TShellTreeNodeData* node = fModel->NodeOf(pIndex);
  return node ? &node->Handle : nullptr;
}

bool TVellShellTree::IsLoading() const {
  return fListingsInFlight > 0 || fDetailsInFlight > 0 || fStateRunsInFlight > 0;
}

// --- Selection, timing and history -----------------------------------------------------

void TVellShellTree::currentChanged(const QModelIndex& pCurrent, const QModelIndex& pPrevious) {
  QTreeView::currentChanged(pCurrent, pPrevious);
  TShellTreeNodeData* node = fModel->NodeOf(pCurrent);
  // The user's own choice replaces a path still being located.
  if (node && node->Path != fPendingSelection)
    fPendingSelection.clear();
  if (fDelayChange && fChangeDelay > 0) {
    fChangeTimer.start(fChangeDelay);
    return;
  }
  fChangeTimer.stop();
  Announce();
}

void TVellShellTree::Announce() {
  const std::string path = SelectedFolder();
  if (!fMovingInHistory && !path.empty() &&
      (fHistoryPosition < 0 || fHistory[fHistoryPosition] != path)) {
    fHistory.resize(fHistoryPosition + 1);
    fHistory.push_back(path);
    fHistoryPosition = static_cast<int>(fHistory.size()) - 1;
  }
  if (OnSelectionChanged && path != fAnnouncedPath) {
    fAnnouncedPath = path;
    OnSelectionChanged(path);
  }
  // Only the chosen folder stays open among its siblings (not while the
  // mouse button that chose it is held: a drag may start).
  TShellTreeNodeData* node = fModel->NodeOf(currentIndex());
  if (ExpandOnSelected && node) {
    for (auto& sibling : node->Parent->Children)
      if (sibling.get() != node)
        collapse(fModel->IndexOf(sibling.get()));
    if (!(QApplication::mouseButtons() & Qt::LeftButton))
      expand(currentIndex());
  }
}

bool TVellShellTree::IsMovePossible(int pDelta) const {
  const int target = fHistoryPosition + pDelta;
  return pDelta != 0 && fHistoryPosition >= 0 && target >= 0 &&
         target < static_cast<int>(fHistory.size());
}

bool TVellShellTree::MoveInHistory(int pDelta) {
  if (!IsMovePossible(pDelta))
    return false;
  fHistoryPosition += pDelta;
  fMovingInHistory = true;
  LocateNode(fHistory[fHistoryPosition], TLocateMode::lmSelect);
  fMovingInHistory = false;
  return true;
}

bool TVellShellTree::GoUp() {
  TVellShellTreeNode* node = Selected();
  if (!node || !node->Parent())
    return false;
  if (OnBeforeCommand && !OnBeforeCommand("goup", {node->Parent()->Path()}))
    return false;
  SelectNode(node->Parent()->fData);
  return true;
}

void TVellShellTree::mousePressEvent(QMouseEvent* pEvent) {
  if (pEvent->button() == Qt::BackButton || pEvent->button() == Qt::ForwardButton) {
    MoveInHistory(pEvent->button() == Qt::BackButton ? -1 : 1);
    pEvent->accept();
    return;
  }
  QTreeView::mousePressEvent(pEvent);
}

void TVellShellTree::mouseDoubleClickEvent(QMouseEvent* pEvent) {
  QTreeView::mouseDoubleClickEvent(pEvent);
  TShellTreeNodeData* node = fModel->NodeOf(indexAt(pEvent->position().toPoint()));
  if (pEvent->button() == Qt::LeftButton && node && !node->IsFolder &&
      node == fModel->NodeOf(currentIndex()) &&
      !isSignalConnected(QMetaMethod::fromSignal(&QAbstractItemView::doubleClicked)))
    InvokeCommandOnSelected("open");
}

void TVellShellTree::keyPressEvent(QKeyEvent* pEvent) {
  const Qt::KeyboardModifiers modifiers = pEvent->modifiers() & ~Qt::KeypadModifier;
  const bool alt = modifiers == Qt::AltModifier;
  const bool ctrl = modifiers == Qt::ControlModifier;
  const bool plain = modifiers == Qt::NoModifier;
  TVellShellTreeNode* selected = Selected();
  auto done = [pEvent] { pEvent->accept(); };
  switch (pEvent->key()) {
  case Qt::Key_Space:
    if (plain) {
      // Space toggles the selected node's box; without boxes it does nothing.
      if (fCheckboxes)
        ToggleCheck(selected);
      return done();
    }
    break;
  case Qt::Key_Up:
    if (alt) {
      GoUp();
      return done();
    }
    break;
  case Qt::Key_Left:
  case Qt::Key_Right:
    if (alt) {
      MoveInHistory(pEvent->key() == Qt::Key_Left ? -1 : 1);
      return done();
    }
    break;
  case Qt::Key_Return:
  case Qt::Key_Enter:
    if (modifiers & Qt::AltModifier) {
      InvokeCommandOnSelected("properties");
      return done();
    }
    break;
  case Qt::Key_Escape:
    ClearCutMarks();
    return done();
  case Qt::Key_Delete:
    if (plain && !ReadOnly && selected && !IsFixedRoot(selected->fData))
      InvokeCommandOnSelected("delete");
    return done();
  case Qt::Key_F2:
    if (plain && selected)
      InvokeCommandOnSelected("rename");
    return done();
  case Qt::Key_F5:
    FullRefresh();
    return done();
  case Qt::Key_F10:
    if (modifiers == Qt::ShiftModifier && selected) {
      const QRect rect = visualRect(currentIndex());
      ShowContextMenu(viewport()->mapToGlobal(rect.bottomLeft()));
    }
    return done();
  case Qt::Key_Asterisk:
    // Only this folder: "*" of a plain tree view would open every folder
    // below it, down to the whole file system.
    if (selected) {
      expand(currentIndex());
      scrollTo(currentIndex());
    }
    return done();
  case Qt::Key_C:
  case Qt::Key_X:
  case Qt::Key_V:
    if (ctrl) {
      InvokeCommandOnSelected(pEvent->key() == Qt::Key_C   ? "copy"
                              : pEvent->key() == Qt::Key_X ? "cut"
                                                           : "paste");
      return done();
    }
    break;
  default:
    break;
  }
  // Left, Up and Right move at once; any other key that moves the
  // selection (Down, Home, End, the page keys, letters) waits ChangeDelay.
  const int key = pEvent->key();
  fDelayChange = key != Qt::Key_Left && key != Qt::Key_Up && key != Qt::Key_Right;
  QTreeView::keyPressEvent(pEvent);
  fDelayChange = false;
}

// --- Changes on disk -------------------------------------------------------------------

void TVellShellTree::SetAutomaticRefresh(bool pValue) {
  fAutomaticRefresh = pValue;
  fNotifier->SetEnabled(pValue);
}

std::vector<std::string> TVellShellTree::WatchedFolders() const {
  std::vector<std::string> watched;
  for (const auto& [path, count] : fWatchCount)
    watched.push_back(path);
  return watched;
}

void TVellShellTree::Watch(TShellTreeNodeData* pNode) {
  if (!fAutomaticRefresh || pNode->Watched || pNode->Path.empty())
    return;
  pNode->Watched = true;
  // A folder shown twice (below home and below "/") is watched once.
  if (++fWatchCount[pNode->Path] == 1)
    fNotifier->AddPath(pNode->Path, false);
}

void TVellShellTree::UnwatchBelow(TShellTreeNodeData* pNode) {
  std::vector<TShellTreeNodeData*> pending{pNode};
  while (!pending.empty()) {
    TShellTreeNodeData* node = pending.back();
    pending.pop_back();
    for (auto& child : node->Children)
      pending.push_back(child.get());
    if (!node->Watched)
      continue;
    node->Watched = false;
    auto found = fWatchCount.find(node->Path);
    if (found != fWatchCount.end() && --found->second == 0) {
      fWatchCount.erase(found);
      fNotifier->RemovePath(node->Path);
    }
  }
}

void TVellShellTree::ForgetListing(TShellTreeNodeData* pNode) {
  if (pNode->Fill == TFill::Unlisted && pNode->Children.empty())
    return;
  UnwatchBelow(pNode);
  // A located path inside stays reachable: it is listed again on its way.
  fModel->RemoveChildren(pNode);
  pNode->Fill = TFill::Unlisted;
  pNode->Dirty = false;
}

std::vector<TShellTreeNodeData*> TVellShellTree::NodesByPath(const std::string& pPath) const {
  // Every root holding the path may show it (home is below "/" too).
  std::vector<TShellTreeNodeData*> nodes;
  TShellTreeNodeData* top = fModel->Top();
  std::vector<TShellTreeNodeData*> starts;
  if (!top->Path.empty() && IsAtOrBelow(pPath, top->Path) && pPath != top->Path)
    starts.push_back(top);
  else
    for (auto& root : top->Children)
      if (IsAtOrBelow(pPath, root->Path))
        starts.push_back(root.get());
  for (TShellTreeNodeData* node : starts) {
    std::string rest = pPath == node->Path
                           ? std::string()
                           : pPath.substr(node->Path == "/" ? 1 : node->Path.size() + 1);
    size_t start = 0;
    while (node && start < rest.size()) {
      size_t end = rest.find('/', start);
      if (end == std::string::npos)
        end = rest.size();
      const std::string_view name(rest.data() + start, end - start);
      start = end + 1;
      TShellTreeNodeData* next = nullptr;
      for (auto& child : node->Children)
        if (child->Name == name) {
          next = child.get();
          break;
        }
      node = next;
    }
    if (node && node != top)
      nodes.push_back(node);
  }
  return nodes;
}

void TVellShellTree::HandleChange(TNotificationEvent pEvent, const std::string& pPath1,
                                  const std::string& pPath2) {
  TChange change{pEvent, pPath1, pPath2};
  // While a name is edited or a rename runs the rows must hold still; the
  // change is applied when that ends, so nothing made meanwhile is lost.
  if (fIsRenaming > 0 || state() == QAbstractItemView::EditingState) {
    fDeferred.push_back(std::move(change));
    return;
  }
  ApplyChange(change);
}

void TVellShellTree::FlushDeferredChanges() {
  std::vector<TChange> changes = std::move(fDeferred);
  fDeferred.clear();
  for (const TChange& change : changes)
    ApplyChange(change);
}

void TVellShellTree::ApplyChange(const TChange& pChange) {
  // A root stays where it was put (in mrFirstLevel the roots are entries).
  auto movable = [this](TShellTreeNodeData* pNode) { return !IsFixedRoot(pNode); };
  switch (pChange.Event) {
  case TNotificationEvent::neFolderCreate:
  case TNotificationEvent::neFileCreate:
    // Listed again rather than added: the listing decides (hidden names,
    // files, links to folders) as on the first listing, on a worker.
    RelistFolder(ParentOf(pChange.Path1));
    break;
  case TNotificationEvent::neFolderDelete:
  case TNotificationEvent::neFileDelete:
    for (TShellTreeNodeData* node : NodesByPath(pChange.Path1))
      if (movable(node))
        RemoveNode(node);
    break;
  case TNotificationEvent::neFolderRename:
  case TNotificationEvent::neFileRename: {
    const bool sameFolder = ParentOf(pChange.Path1) == ParentOf(pChange.Path2);
    const std::string name = NameOf(pChange.Path2);
    for (TShellTreeNodeData* node : NodesByPath(pChange.Path1)) {
      if (!movable(node))
        continue;
      TShellTreeNodeData* there = nullptr;
      if (sameFolder)
        for (auto& sibling : node->Parent->Children)
          if (sibling->Name == name)
            there = sibling.get();
      if (!sameFolder || there || !node->IsFolder) {
        // Shown already, or elsewhere, or a file whose new name the filter
        // may hide: the listings decide.
        RemoveNode(node);
      } else if (!fShowHidden && name.starts_with('.') && !node->Sticky) {
        RemoveNode(node);
      } else {
        MoveNodeTo(node, pChange.Path2);
      }
    }
    RelistFolder(ParentOf(pChange.Path2));
    break;
  }
  case TNotificationEvent::neFolderUpdate:
    RelistFolder(pChange.Path1);
    break;
  default:
    break;
  }
}

void TVellShellTree::RemoveNode(TShellTreeNodeData* pNode) {
  // The selection moves to the folder above rather than to a neighbour.
  if (TShellTreeNodeData* current = fModel->NodeOf(currentIndex());
      current && IsAtOrBelow(current->Path, pNode->Path) && pNode->Parent->Parent) {
    fChangeTimer.stop();
    setCurrentIndex(fModel->IndexOf(pNode->Parent));
  }
  UnwatchBelow(pNode);
  fModel->Take(pNode);
}

void TVellShellTree::MoveNodeTo(TShellTreeNodeData* pNode, const std::string& pNewPath) {
  const std::string oldPath = pNode->Path;
  // The watches name folders by path: those below move too.
  std::vector<TShellTreeNodeData*> watched;
  std::vector<TShellTreeNodeData*> pending{pNode};
  while (!pending.empty()) {
    TShellTreeNodeData* node = pending.back();
    pending.pop_back();
    if (node->Watched)
      watched.push_back(node);
    for (auto& child : node->Children)
      pending.push_back(child.get());
  }
  UnwatchBelow(pNode);
  pending = {pNode};
  while (!pending.empty()) {
    TShellTreeNodeData* node = pending.back();
    pending.pop_back();
    node->Path = pNewPath + node->Path.substr(oldPath.size());
    // A colour given for the old path may not hold for the new one.
    node->TextColorKnown = false;
    for (auto& child : node->Children)
      pending.push_back(child.get());
  }
  pNode->Name = NameOf(pNewPath);
  if (pNode->IsFolder)
    pNode->IconName = FolderIconName(pNode->Path);
  for (TShellTreeNodeData* node : watched)
    Watch(node);
  // Changes reported under the old paths by the watches that just ended
  // may have found no node: the moved listings are read again.
  for (TShellTreeNodeData* node : watched)
    Relist(node);
  const bool wasCurrent = fModel->NodeOf(currentIndex()) == pNode;
  fModel->Resort(pNode);
  if (IsAtOrBelow(fPendingSelection, oldPath))
    fPendingSelection = pNewPath + fPendingSelection.substr(oldPath.size());
  if (wasCurrent) {
    scrollTo(currentIndex());
    Announce();
  }
  UpdateCheckStates();
}

// --- Commands -------------------------------------------------------------------------

bool TVellShellTree::IsFixedRoot(const TShellTreeNodeData* pNode) const {
  // In mrFirstLevel the roots are entries of a folder like any other.
  return !pNode->Parent->Parent && fMultipleRoots != TMultipleRoots::mrFirstLevel;
}

void TVellShellTree::ReportError(const std::string& pText) {
  DebugLog("TVellShellTree: " + pText);
  if (OnError) {
    OnError(pText);
    return;
  }
  const QRect rect = visualRect(currentIndex());
  QToolTip::showText(viewport()->mapToGlobal(rect.bottomLeft()), Q(pText), this);
}

void TVellShellTree::DoOperation(TVellShellOperations pOperations,
                                 const std::vector<std::string>& pFiles,
                                 const std::string& pDestination) {
  if (pOperations.Contains(TVellShellOperation::sopRename) && fSelectionList && !pFiles.empty())
    fSelectionList->PathWasRenamed(pFiles.front(), pDestination);
  if (OnOperation && !pFiles.empty())
    OnOperation(pOperations, pFiles, pDestination);
}

const TFileListOperationRunner& TVellShellTree::Runner() const {
  return FileOperationRunner ? FileOperationRunner : FileListOperationRunner();
}

std::string TVellShellTree::RenameNode(TVellShellTreeNode* pNode, const std::string& pNewName) {
  if (!pNode)
    return Translate("No folder to rename.");
  TShellTreeNodeData* node = pNode->fData;
  if (ReadOnly || IsFixedRoot(node))
    return FormatPlaceholders1(Translate("The folder {0} cannot be renamed here."), node->Path);
  if (std::string refused = FolderNameError(pNewName); !refused.empty())
    return refused;
  const std::string oldPath = node->Path;
  const std::string newPath = Join(ParentOf(oldPath), pNewName);
  if (newPath == oldPath)
    return {};
  if (OnBeforeCommand && !OnBeforeCommand("rename", {oldPath}))
    return FormatPlaceholders1(Translate("The rename of {0} was refused."), oldPath);
  ++fIsRenaming;
  std::string error = shellui_detail::RenameWithoutReplacing(oldPath, newPath);
  if (error.empty()) {
    MoveNodeTo(node, newPath);
    DoOperation({TVellShellOperation::sopRename}, {oldPath}, newPath);
  }
  --fIsRenaming;
  if (fIsRenaming == 0 && state() != QAbstractItemView::EditingState)
    FlushDeferredChanges();
  return error;
}

void TVellShellTree::closeEditor(QWidget* pEditor, QAbstractItemDelegate::EndEditHint pHint) {
  TShellTreeNodeData* node = fModel->NodeOf(currentIndex());
  const bool committed = fEditCommitted;
  fEditCommitted = false;
  QTreeView::closeEditor(pEditor, pHint);
  if (!committed && node && OnEditCanceled)
    OnEditCanceled(node->Handle);
  // What changed on disk meanwhile comes in now.
  if (fIsRenaming == 0)
    QTimer::singleShot(0, this, [self = QPointer<TVellShellTree>(this)] {
      if (self && self->state() != QAbstractItemView::EditingState)
        self->FlushDeferredChanges();
    });
}

void TVellShellTree::ClearCutMarks() {
  std::vector<TShellTreeNodeData*> pending;
  for (auto& root : fModel->Top()->Children)
    pending.push_back(root.get());
  while (!pending.empty()) {
    TShellTreeNodeData* node = pending.back();
    pending.pop_back();
    if (node->Cut) {
      node->Cut = false;
      fModel->Changed(node);
    }
    for (auto& child : node->Children)
      pending.push_back(child.get());
  }
}

void TVellShellTree::CopyToClipboard(bool pCut) {
  TShellTreeNodeData* node = fModel->NodeOf(currentIndex());
  if (!node)
    return;
  auto* data = new QMimeData;
  PutClipboardItems(*data, FileListClipboardItems({node->Path}, pCut));
  QApplication::clipboard()->setMimeData(data);
  if (pCut) {
    node->Cut = true;
    fModel->Changed(node);
  }
}

bool TVellShellTree::Paste() {
  TShellTreeNodeData* target = fModel->NodeOf(currentIndex());
  const QMimeData* data = QApplication::clipboard()->mimeData();
  if (!target || !target->IsFolder || !data)
    return false;
  std::unique_ptr<IVellClipboard> clipboard = ClipboardOfMimeData(*data);
  const std::vector<std::string> files = GetFileNamesFromClipboard(*clipboard);
  if (files.empty())
    return false;
  const bool move = GetClipboardPreferredDropEffect(*clipboard) == TVellDropEffect::deMove;
  return DropFiles(files, &target->Handle,
                   move ? TVellDropEffect::deMove : TVellDropEffect::deCopy);
}

bool TVellShellTree::DeleteSelected() {
  TShellTreeNodeData* node = fModel->NodeOf(currentIndex());
  const TFileListOperationRunner& runner = Runner();
  if (!node || IsFixedRoot(node) || !runner)
    return false;
  const std::string path = node->Path;
  QPointer<TVellShellTree> self(this);
  runner(TVellOperationType::otDelete, {path}, {}, cDefaultOperationOptions,
         [self](const TFileOperationResult& pResult) {
           if (!self)
             return;
           // Only what the engine confirms is gone; a cancelled or failed
           // delete leaves the folder and its node.
           std::vector<std::string> deleted;
           for (const TFileOperationItemResult& item : pResult.Items)
             if (item.Succeeded() && !item.Skipped) {
               deleted.push_back(item.Source);
               for (TShellTreeNodeData* gone : self->NodesByPath(item.Source))
                 self->RemoveNode(gone);
             }
           self->DoOperation({TVellShellOperation::sopDelete, TVellShellOperation::sopRemove},
                             deleted, {});
         });
  return true;
}

bool TVellShellTree::InvokeCommandOnSelected(const std::string& pVerb) {
  TShellTreeNodeData* node = fModel->NodeOf(currentIndex());
  if (!node)
    return false;
  const std::vector<std::string> paths{node->Path};
  if (SameText(pVerb, "properties") && !OnProperties)
    return false;
  if (OnBeforeCommand && !OnBeforeCommand(pVerb, paths))
    return false;
  if (SameText(pVerb, "properties")) {
    // Changes nothing: also in a read-only tree.
    OnProperties(*this, paths);
    return true;
  }
  if (ReadOnly && !IsVerbAllowedWhenReadOnly(pVerb))
    return false;
  if (SameText(pVerb, "copy") || SameText(pVerb, "cut") || SameText(pVerb, "paste"))
    ClearCutMarks();
  if (SameText(pVerb, "newfolder")) {
    if (!node->IsFolder)
      return false;
    try {
      CreateDir(node->Path, {}, true);
    } catch (const Exception& error) {
      ReportError(error.what());
      return false;
    }
    return true;
  }
  if (SameText(pVerb, "rename")) {
    if (IsFixedRoot(node))
      return false;
    setFocus();
    edit(currentIndex());
    return state() == QAbstractItemView::EditingState;
  }
  if (SameText(pVerb, "delete"))
    return DeleteSelected();
  if (SameText(pVerb, "copy") || SameText(pVerb, "cut")) {
    if (SameText(pVerb, "cut") && IsFixedRoot(node))
      return false;
    CopyToClipboard(SameText(pVerb, "cut"));
    return true;
  }
  if (SameText(pVerb, "paste"))
    return Paste();
  // Opening, "Open with", the folder, the path and the terminal start
  // programs of the desktop through the shell layer.
  const std::shared_ptr<const TMimeApps> apps =
      MimeApps ? MimeApps : std::make_shared<const TMimeApps>(TMimeAppsFolders::FromEnvironment());
  TShellCommandContext context;
  context.ReadOnly = ReadOnly;
  context.SetClipboardText = [](const std::string& pText) {
    QApplication::clipboard()->setText(Q(pText));
  };
  try {
    return InvokeContextMenuCommand(pVerb, paths, *apps, context);
  } catch (const EOSError& error) {
    ReportError(
        FormatPlaceholders3(Translate("{0} of {1} failed: {2}"), pVerb, node->Path, error.what()));
  }
  return false;
}

std::string TVellShellTree::ShowContextMenu(QPoint pScreenPoint) {
  TShellTreeNodeData* node = fModel->NodeOf(currentIndex());
  if (!node)
    return {};
  const std::shared_ptr<const TMimeApps> apps =
      MimeApps ? MimeApps : std::make_shared<const TMimeApps>(TMimeAppsFolders::FromEnvironment());
  const TShellContextMenu model = TShellContextMenu::Build({node->Path}, *apps, ReadOnly);
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("ShellTreeMenu"));
  std::unordered_map<QAction*, std::string> verbs;
  // "properties" has nobody here to carry it out.
  shellui_detail::AddShellMenuItems(menu, model.Items(), verbs, [](std::string_view pVerb) {
    return SameText(pVerb, "properties");
  });
  const bool root = IsFixedRoot(node);
  const QMimeData* clipboard = QApplication::clipboard()->mimeData();
  for (auto& [action, verb] : verbs) {
    if (SameText(verb, "paste"))
      action->setEnabled(clipboard && clipboard->hasUrls());
    // The tree stands on its roots: they are not renamed, cut or deleted.
    if (root && (SameText(verb, "rename") || SameText(verb, "cut") || SameText(verb, "delete")))
      action->setEnabled(false);
  }
  if (!ReadOnly && node->IsFolder) {
    menu.addSeparator();
    QAction* folder =
        menu.addAction(QIcon::fromTheme(QStringLiteral("folder-new")), Tr("New &folder"));
    folder->setObjectName(QStringLiteral("newfolder"));
    verbs.emplace(folder, "newfolder");
  }
  if (OnProperties) {
    menu.addSeparator();
    QAction* properties = menu.addAction(Tr("P&roperties"));
    properties->setObjectName(QStringLiteral("properties"));
    verbs.emplace(properties, "properties");
  }
  QAction* chosen = ExecContextMenu ? ExecContextMenu(menu, pScreenPoint) : menu.exec(pScreenPoint);
  const auto found = verbs.find(chosen);
  if (found == verbs.end() || !chosen->isEnabled())
    return {};
  const std::string verb = found->second;
  return InvokeCommandOnSelected(verb) ? verb : std::string();
}

void TVellShellTree::contextMenuEvent(QContextMenuEvent* pEvent) {
  // The node under the mouse is selected first; the menu key takes the
  // selected node.
  if (pEvent->reason() == QContextMenuEvent::Mouse) {
    const QModelIndex index = indexAt(pEvent->pos());
    if (!index.isValid())
      return;
    setCurrentIndex(index);
  }
  if (!currentIndex().isValid())
    return;
  QPoint point = pEvent->globalPos();
  if (pEvent->reason() != QContextMenuEvent::Mouse)
    point = viewport()->mapToGlobal(visualRect(currentIndex()).bottomLeft());
  ShowContextMenu(point);
  pEvent->accept();
}

// --- Drag and drop ---------------------------------------------------------------------

TVellDropEffect TVellShellTree::DropEffectFor(const std::vector<std::string>& pSources,
                                              TVellShellTreeNode* pTarget,
                                              Qt::KeyboardModifiers pModifiers) {
  if (ReadOnly || !pTarget || !pTarget->IsFolder() || pSources.empty() ||
      CopyMode == TVellDropEffect::deNone)
    return TVellDropEffect::deNone;
  const std::string& target = pTarget->Path();
  for (const std::string& source : pSources)
    // Into itself or below itself: nothing to do; into its own folder:
    // it is there already.
    if (source.empty() || source.front() != '/' || IsAtOrBelow(target, source) ||
        ParentOf(source) == target)
      return TVellDropEffect::deNone;
  if (CopyMode != TVellDropEffect::deDefault)
    return CopyMode;
  const Qt::KeyboardModifiers keys = pModifiers & (Qt::ControlModifier | Qt::ShiftModifier);
  if (keys == (Qt::ControlModifier | Qt::ShiftModifier))
    return TVellDropEffect::deLink;
  if (keys == Qt::ShiftModifier)
    return TVellDropEffect::deMove;
  if (keys == Qt::ControlModifier)
    return TVellDropEffect::deCopy;
  // As the desktop does: within one file system a move, across a copy.
  struct stat from {
  }, to{};
  if (::lstat(pSources.front().c_str(), &from) == 0 && ::stat(target.c_str(), &to) == 0 &&
      from.st_dev == to.st_dev)
    return TVellDropEffect::deMove;
  return TVellDropEffect::deCopy;
}

void TVellShellTree::SetAllowedDragEffects(TVellDropEffects pValue) {
  NormalizeDropEffects(fAllowedDragEffects, pValue);
  CopyMode = TVellDropEffect::deDefault;
}

void TVellShellTree::SetAllowedDropEffects(TVellDropEffects pValue) {
  NormalizeDropEffects(fAllowedDropEffects, pValue);
  CopyMode = TVellDropEffect::deDefault;
}

Qt::DropActions TVellShellTree::ActionsAllowed(TVellDropEffects pAllowed) const {
  const uint32_t mask = CopyMode == TVellDropEffect::deDefault
                            ? DropEffectsToMask(pAllowed)
                            : DropEffectToDropEffectMask(CopyMode) & DropEffectsToMask(pAllowed);
  return detail::DropActionsOfMask(mask);
}

Qt::DropActions TVellShellTree::DragActions() const {
  Qt::DropActions actions = ActionsAllowed(fAllowedDragEffects);
  if (ReadOnly)
    actions &= ~Qt::MoveAction;
  return actions;
}

TVellDropEffect TVellShellTree::AllowedDropEffectFor(const std::vector<std::string>& pSources,
                                                     TVellShellTreeNode* pTarget,
                                                     Qt::KeyboardModifiers pModifiers,
                                                     QPoint pPoint) {
  const uint32_t mask = DropEffectsToMask(fAllowedDropEffects);
  auto allowed = [mask](TVellDropEffect pEffect) {
    return pEffect != TVellDropEffect::deNone && (DropEffectToDropEffectMask(pEffect) & mask) != 0;
  };
  TVellDropEffect effect = DropEffectFor(pSources, pTarget, pModifiers);
  if (effect == TVellDropEffect::deNone)
    return effect;
  if (!allowed(effect)) {
    // The keys asked for an effect the set refuses: the set's own, as the
    // desktop offers what a target allows; a fixed CopyMode stays refused.
    TVellDropEffect fallback = TVellDropEffect::deNone;
    if (CopyMode == TVellDropEffect::deDefault)
      for (TVellDropEffect candidate :
           {TVellDropEffect::deCopy, TVellDropEffect::deMove, TVellDropEffect::deLink})
        if (allowed(candidate)) {
          fallback = candidate;
          break;
        }
    effect = fallback;
  }
  if (effect != TVellDropEffect::deNone && OnShellDragOver) {
    OnShellDragOver(*pTarget, pSources, pModifiers, pPoint, effect);
    if (!allowed(effect))
      effect = TVellDropEffect::deNone;
  }
  return effect;
}

bool TVellShellTree::DropFiles(const std::vector<std::string>& pSources,
                               TVellShellTreeNode* pTarget, TVellDropEffect pEffect) {
  if (!pTarget || pSources.empty() || ReadOnly)
    return false;
  const std::string target = pTarget->Path();
  const uint64_t targetId = pTarget->fData->Id;
  const bool fromClipboard = pEffect != TVellDropEffect::deLink && fDragging.empty();
  if (pEffect == TVellDropEffect::deLink) {
    // Links are made here: one symlink call each, reported one by one.
    std::vector<std::string> linked;
    for (const std::string& source : pSources) {
      const std::string link = Join(target, NameOf(source));
      if (::symlink(source.c_str(), link.c_str()) == 0)
        linked.push_back(source);
      else
        ReportError(link + ": " + std::strerror(errno));
    }
    if (TShellTreeNodeData* node = fModel->ById(targetId))
      Relist(node);
    DoOperation({TVellShellOperation::sopDrop}, linked, target);
    return !linked.empty();
  }
  const TFileListOperationRunner& runner = Runner();
  if (!runner || (pEffect != TVellDropEffect::deCopy && pEffect != TVellDropEffect::deMove))
    return false;
  const bool move = pEffect == TVellDropEffect::deMove;
  TVellShellOperations operations{move ? TVellShellOperation::sopMove
                                       : TVellShellOperation::sopCopy};
  // A paste is reported as one, a drop as one.
  const bool paste = fromClipboard && !fDropping;
  if (paste) {
    operations.Include(TVellShellOperation::sopPaste);
    operations.Include(TVellShellOperation::sopAdd);
  } else {
    operations.Include(TVellShellOperation::sopDrop);
  }
  QPointer<TVellShellTree> self(this);
  runner(move ? TVellOperationType::otMove : TVellOperationType::otCopy, pSources, target,
         cDefaultOperationOptions,
         [self, targetId, target, operations](const TFileOperationResult& pResult) {
           if (!self)
             return;
           // Each item counts by what the engine did with it: a failed,
           // cancelled or skipped item is neither moved nor copied.
           std::vector<std::string> done;
           for (const TFileOperationItemResult& item : pResult.Items)
             if (item.Succeeded() && !item.Skipped)
               done.push_back(item.Source);
           if (TShellTreeNodeData* node = self->fModel->ById(targetId);
               node && node->Path == target)
             self->Relist(node);
           self->DoOperation(operations, done, target);
         });
  return true;
}

void TVellShellTree::startDrag(Qt::DropActions) {
  TShellTreeNodeData* node = fModel->NodeOf(currentIndex());
  // Roots are never dragged: the tree stands on them.
  if (!node || IsFixedRoot(node))
    return;
  const std::string path = node->Path;
  auto* data = new QMimeData;
  PutClipboardItems(*data, FileListClipboardItems({path}, false));
  if (OnBeforeShellDrag) {
    // The handler may replace the data or clear it (no drag); the tree owns
    // what it is left with.
    QMimeData* given = data;
    OnBeforeShellDrag(this, data);
    if (data != given)
      delete given;
    if (!data)
      return;
  }
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  drag->setPixmap(
      fModel->data(currentIndex(), Qt::DecorationRole).value<QIcon>().pixmap(iconSize()));
  fDragging = {path};
  fDroppedHere = false;
  // A read-only tree changes nothing, also through a drop elsewhere.
  const Qt::DropActions actions = DragActions();
  if (!actions) {
    // The allowed effects leave nothing to drag with.
    delete drag;
    return;
  }
  const Qt::DropAction action = drag->exec(actions, (actions & Qt::MoveAction)   ? Qt::MoveAction
                                                    : (actions & Qt::CopyAction) ? Qt::CopyAction
                                                                                 : Qt::LinkAction);
  fDragging.clear();
  if (fDroppedHere)
    return;
  // The target carried it out; a move counts only when the folder is gone.
  TVellShellOperations operations{TVellShellOperation::sopDrag};
  if (action == Qt::CopyAction)
    operations.Include(TVellShellOperation::sopCopy);
  struct stat info {};
  const bool gone = ::lstat(path.c_str(), &info) != 0;
  if (action == Qt::MoveAction && gone) {
    operations.Include(TVellShellOperation::sopMove);
    operations.Include(TVellShellOperation::sopRemove);
  }
  if (action != Qt::IgnoreAction && (action != Qt::MoveAction || gone))
    DoOperation(operations, {path}, {});
}

namespace {

std::vector<std::string> DroppedFiles(const QMimeData* pData) {
  if (!pData || !pData->hasUrls())
    return {};
  std::unique_ptr<IVellClipboard> clipboard = ClipboardOfMimeData(*pData);
  return GetFileNamesFromClipboard(*clipboard);
}

/// The default effect copies.
Qt::DropAction ActionOf(TVellDropEffect pEffect) {
  return DropActionOfEffect(pEffect, Qt::CopyAction);
}

} // namespace

void TVellShellTree::dragMoveEvent(QDragMoveEvent* pEvent) {
  // The view scrolls near the edges and opens a folder held under the drag.
  QTreeView::dragMoveEvent(pEvent);
  const QPoint point = pEvent->position().toPoint();
  TVellShellTreeNode* target = NodeOf(indexAt(point));
  const TVellDropEffect effect =
      AllowedDropEffectFor(DroppedFiles(pEvent->mimeData()), target, pEvent->modifiers(), point);
  if (effect == TVellDropEffect::deNone) {
    pEvent->ignore();
    return;
  }
  pEvent->setDropAction(ActionOf(effect));
  pEvent->accept();
}

void TVellShellTree::dropEvent(QDropEvent* pEvent) {
  const QPoint point = pEvent->position().toPoint();
  TVellShellTreeNode* target = NodeOf(indexAt(point));
  const std::vector<std::string> files = DroppedFiles(pEvent->mimeData());
  const TVellDropEffect effect = AllowedDropEffectFor(files, target, pEvent->modifiers(), point);
  setState(QAbstractItemView::NoState);
  viewport()->update();
  if (effect == TVellDropEffect::deNone) {
    pEvent->ignore();
    return;
  }
  fDropping = true;
  const bool started =
      (!OnBeforeShellDrop || OnBeforeShellDrop(*target, files)) && DropFiles(files, target, effect);
  fDropping = false;
  fDroppedHere = !fDragging.empty();
  if (!started) {
    pEvent->ignore();
    return;
  }
  // The source learns the effect, not an item it could remove before the
  // engine has moved it: a move is told as a copy, and the source sees the
  // moved files go through its own change following.
  pEvent->setDropAction(effect == TVellDropEffect::deMove ? Qt::CopyAction : ActionOf(effect));
  pEvent->accept();
}

std::string FolderNameError(std::string_view pName) {
  return CheckShellItemName(pName);
}

} // namespace norvane
