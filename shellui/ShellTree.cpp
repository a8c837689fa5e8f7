// The shell tree: a node store of folders, an item model over it for the
// view, listings on the worker pool and check states from the selection list.
#include "shellui/ShellTree.h"

#include "concurrency/ThreadingWorkItems.h"
#include "platform/Exceptions.h"
#include "shellui/detail/FolderListing.h"

#include <QDir>
#include <QIcon>
#include <QKeyEvent>
#include <QStyle>
#include <algorithm>
#include <filesystem>
#include <unordered_map>

namespace norvane {

namespace {

QString Q(const std::string& pText) {
  return QString::fromStdString(pText);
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
  /// Kept although the show options hide it (a located hidden folder).
  bool Sticky = false;
  TFill Fill = TFill::Unlisted;
  /// The computed TVellSelectionState; -1 while none was.
  int State = -1;
  TVellShellTreeNode Handle;
};

class TShellTreeModel : public QAbstractItemModel {
public:
  explicit TShellTreeModel(TVellShellTree& pTree) : QAbstractItemModel(&pTree), fTree(pTree) {
    fFolderIcon =
        QIcon::fromTheme(QStringLiteral("folder"), pTree.style()->standardIcon(QStyle::SP_DirIcon));
    fFileIcon = QIcon::fromTheme(QStringLiteral("text-x-generic"),
                                 pTree.style()->standardIcon(QStyle::SP_FileIcon));
  }

  TShellTreeNodeData* Root() const { return fRoot.get(); }

  void Reset(const std::string& pPath) {
    beginResetModel();
    fById.clear();
    fRoot = NewNode(nullptr, pPath, pPath, true);
    endResetModel();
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
    auto found = fById.find(pId);
    return found == fById.end() ? nullptr : found->second;
  }

  QModelIndex IndexOf(const TShellTreeNodeData* pNode) const {
    if (!pNode)
      return {};
    int row = 0;
    if (pNode->Parent) {
      const auto& siblings = pNode->Parent->Children;
      for (; row < static_cast<int>(siblings.size()); ++row)
        if (siblings[row].get() == pNode)
          break;
    }
    return createIndex(row, 0, const_cast<TShellTreeNodeData*>(pNode));
  }

  static TShellTreeNodeData* NodeOf(const QModelIndex& pIndex) {
    return pIndex.isValid() ? static_cast<TShellTreeNodeData*>(pIndex.internalPointer()) : nullptr;
  }

  /// Adds listed entries not yet children, in order.
  void Merge(TShellTreeNodeData* pNode, std::vector<std::pair<std::string, bool>>& pEntries,
             const std::string& pWanted) {
    const QModelIndex parent = IndexOf(pNode);
    const std::string prefix = pNode->Path == "/" ? std::string("/") : pNode->Path + "/";
    auto make = [&](std::pair<std::string, bool>& pEntry) {
      auto child = NewNode(pNode, prefix + pEntry.first, pEntry.first, pEntry.second);
      child->Sticky = pEntry.first == pWanted;
      return child;
    };
    if (pNode->Children.empty()) {
      if (pEntries.empty())
        return;
      beginInsertRows(parent, 0, static_cast<int>(pEntries.size()) - 1);
      for (auto& entry : pEntries)
        pNode->Children.push_back(make(entry));
      endInsertRows();
      return;
    }
    for (auto& entry : pEntries) {
      auto& children = pNode->Children;
      auto same = std::find_if(children.begin(), children.end(),
                               [&](const auto& pChild) { return pChild->Name == entry.first; });
      if (same != children.end())
        continue;
      auto at = std::find_if(children.begin(), children.end(), [&](const auto& pChild) {
        return detail::ComesBefore(entry.first, entry.second, pChild->Name, pChild->IsFolder);
      });
      const int row = static_cast<int>(at - children.begin());
      beginInsertRows(parent, row, row);
      children.insert(children.begin() + row, make(entry));
      endInsertRows();
    }
  }

  void StateChanged(TShellTreeNodeData* pNode) {
    const QModelIndex index = IndexOf(pNode);
    emit dataChanged(index, index, {Qt::CheckStateRole});
  }

  void AllStatesChanged() {
    if (fRoot)
      StatesChangedBelow(fRoot.get());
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
    if (!pParent.isValid())
      return pRow == 0 && fRoot ? createIndex(0, 0, fRoot.get()) : QModelIndex();
    TShellTreeNodeData* parent = NodeOf(pParent);
    if (pRow >= static_cast<int>(parent->Children.size()))
      return {};
    return createIndex(pRow, 0, parent->Children[pRow].get());
  }

  QModelIndex parent(const QModelIndex& pIndex) const override {
    TShellTreeNodeData* node = NodeOf(pIndex);
    return node && node->Parent ? IndexOf(node->Parent) : QModelIndex();
  }

  int rowCount(const QModelIndex& pParent) const override {
    if (!pParent.isValid())
      return fRoot ? 1 : 0;
    return static_cast<int>(NodeOf(pParent)->Children.size());
  }

  int columnCount(const QModelIndex&) const override { return 1; }

  bool hasChildren(const QModelIndex& pParent) const override {
    if (!pParent.isValid())
      return fRoot != nullptr;
    const TShellTreeNodeData* node = NodeOf(pParent);
    if (node->Fill == TFill::Listed || !node->Children.empty())
      return !node->Children.empty();
    return node->IsFolder;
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
    case Qt::AccessibleTextRole:
      return Q(node->Name);
    case Qt::ToolTipRole:
      return Q(node->Path);
    case Qt::DecorationRole:
      return node->IsFolder ? fFolderIcon : fFileIcon;
    case Qt::CheckStateRole:
      if (!fTree.Checkboxes())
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
      return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const TVellSelectionState state = ShownState(node);
    if (fTree.Checkboxes() && state != TVellSelectionState::ssDisabled &&
        state != TVellSelectionState::ssUnused)
      result |= Qt::ItemIsUserCheckable;
    return result;
  }

  bool setData(const QModelIndex& pIndex, const QVariant&, int pRole) override {
    TShellTreeNodeData* node = NodeOf(pIndex);
    return node && pRole == Qt::CheckStateRole && fTree.ToggleCheck(&node->Handle);
  }

private:
  void StatesChangedBelow(TShellTreeNodeData* pNode) {
    StateChanged(pNode);
    for (auto& child : pNode->Children)
      StatesChangedBelow(child.get());
  }

  TVellShellTree& fTree;
  std::unique_ptr<TShellTreeNodeData> fRoot;
  std::unordered_map<uint64_t, TShellTreeNodeData*> fById;
  uint64_t fNextId = 1;
  QIcon fFolderIcon;
  QIcon fFileIcon;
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
  return fData->Parent ? &fData->Parent->Handle : nullptr;
}
int TVellShellTreeNode::Level() const {
  int level = 0;
  for (const TShellTreeNodeData* node = fData->Parent; node; node = node->Parent)
    ++level;
  return level;
}
int TVellShellTreeNode::StateIndex() const {
  return fData->State;
}
bool TVellShellTreeNode::IsFolder() const {
  return fData->IsFolder;
}

// --- TVellShellTree ----------------------------------------------------------------------

struct TVellShellTree::TAlive {
  TVellShellTree* Tree;
};

TVellShellTree::TVellShellTree(QWidget* pParent)
    : QTreeView(pParent), fAlive(std::make_shared<TAlive>(TAlive{this})) {
  fModel = new detail::TShellTreeModel(*this);
  setModel(fModel);
  setHeaderHidden(true);
  setUniformRowHeights(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& pCurrent) {
            TShellTreeNodeData* node = fModel->NodeOf(pCurrent);
            // The user's own choice replaces a path still being located.
            if (node && node->Path != fPendingSelection)
              fPendingSelection.clear();
            if (OnSelectionChanged)
              OnSelectionChanged(node ? node->Path : std::string());
          });
}

TVellShellTree::~TVellShellTree() {
  // Listings and states still on their way find no tree.
  fAlive->Tree = nullptr;
}

void TVellShellTree::SetRootedAtFileSystemFolder(const std::string& pPath) {
  std::error_code error;
  const std::string path = pPath.empty() ? std::string() : detail::NormalFolderPath(pPath);
  if (path.empty() || path.front() != '/' || !std::filesystem::is_directory(path, error))
    throw EArgumentException(
        "TVellShellTree cannot be rooted at a file or non existing folder. Path: " + pPath);
  fRootPath = path;
  fPendingSelection.clear();
  fModel->Reset(path);
  const QModelIndex root = fModel->IndexOf(fModel->Root());
  expand(root);
  setCurrentIndex(root);
  UpdateCheckStates();
}

void TVellShellTree::ListAgain() {
  if (fRootPath.empty())
    return;
  const std::string selected = SelectedFolder();
  SetRootedAtFileSystemFolder(fRootPath);
  LocateNode(selected, TLocateMode::lmSelect);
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
  std::vector<TShellTreeNodeData*> pending{fModel->Root()};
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
          } catch (const std::exception&) {
            // A failed query shows the node as not selectable.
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

void TVellShellTree::RequestListing(TShellTreeNodeData* pNode, const std::string& pWanted) {
  if (pNode->Fill == TFill::Listing)
    return;
  pNode->Fill = TFill::Listing;
  ++fListingsInFlight;
  const uint64_t id = pNode->Id;
  const std::string path = pNode->Path;
  const bool showHidden = fShowHidden;
  const bool showFiles = fShowFiles;
  QStringList masks;
  if (!fFilter.empty() && fFilter != "*")
    masks = Q(fFilter).split(QLatin1Char(';'), Qt::SkipEmptyParts);
  auto entries = std::make_shared<std::vector<std::pair<std::string, bool>>>();
  auto failed = std::make_shared<bool>(false);
  std::weak_ptr<TAlive> alive = fAlive;
  TAsyncProcedure::CreateAndQueue(
      [=] { *entries = detail::ListFolder(path, showHidden, showFiles, masks, pWanted, *failed); },
      nullptr,
      [alive, id, entries, failed, pWanted] {
        if (auto tree = alive.lock(); tree && tree->Tree) {
          TVellShellTree& self = *tree->Tree;
          --self.fListingsInFlight;
          if (TShellTreeNodeData* node = self.fModel->ById(id)) {
            node->Fill = TFill::Listed;
            self.fModel->Merge(node, *entries, pWanted);
            if (self.fCheckboxes)
              self.UpdateCheckStates();
            if (self.OnFolderListed)
              self.OnFolderListed(node->Handle);
            self.ContinuePendingSelection(node, pWanted);
          }
        }
      });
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
}

TVellShellTreeNode* TVellShellTree::LocateNode(const std::string& pPath, TLocateMode pMode) {
  TShellTreeNodeData* node = fModel->Root();
  if (!node || pPath.empty() || pPath.front() != '/')
    return nullptr;
  const std::string path = detail::NormalFolderPath(pPath);
  std::string rest;
  if (path != fRootPath) {
    // Path identity is exact: "/d/A" and "/d/a" are two folders.
    const std::string prefix = fRootPath == "/" ? std::string("/") : fRootPath + "/";
    if (!path.starts_with(prefix))
      return nullptr;
    rest = path.substr(prefix.size());
  }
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
  if (pMode == TLocateMode::lmSelect) {
    fPendingSelection.clear();
    SelectNode(node);
  }
  return &node->Handle;
}

void TVellShellTree::SelectNode(TShellTreeNodeData* pNode) {
  for (TShellTreeNodeData* above = pNode->Parent; above; above = above->Parent)
    expand(fModel->IndexOf(above));
  const QModelIndex index = fModel->IndexOf(pNode);
  setCurrentIndex(index);
  scrollTo(index);
}

std::string TVellShellTree::CreateDir(const std::string& pParent, const std::string& pName) {
  if (pParent.empty())
    throw EArgumentException("Parent folder must be specified.");
  std::error_code error;
  const std::string parent = detail::NormalFolderPath(pParent);
  if (!std::filesystem::is_directory(parent, error))
    throw EArgumentException("Parent folder of a new folder must be valid.");
  // A name with "/" or a "." step would place the folder elsewhere.
  if (const std::string why = pName.empty() ? std::string() : FolderNameError(pName); !why.empty())
    throw EArgumentException(why);
  const std::string prefix = parent == "/" ? std::string("/") : parent + "/";
  std::string path = prefix + (pName.empty() ? std::string("New folder") : pName);
  for (int number = 2; pName.empty() && std::filesystem::exists(path, error); ++number)
    path = prefix + "New folder (" + std::to_string(number) + ")";
  if (!std::filesystem::create_directory(path, error) || error)
    throw EInOutError("The folder " + path + " cannot be created: " +
                      (error ? error.message() : std::string("it exists already")));
  LocateNode(path, TLocateMode::lmSelect);
  return path;
}

std::string TVellShellTree::SelectedFolder() const {
  TShellTreeNodeData* node = fModel->NodeOf(currentIndex());
  return node ? node->Path : std::string();
}

void TVellShellTree::SetSelectedFolder(const std::string& pPath) {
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
  return fListingsInFlight > 0 || fStateRunsInFlight > 0;
}

void TVellShellTree::keyPressEvent(QKeyEvent* pEvent) {
  if (pEvent->key() == Qt::Key_Space && pEvent->modifiers() == Qt::NoModifier) {
    // Space toggles the selected node's box; without boxes it does nothing.
    if (fCheckboxes)
      ToggleCheck(Selected());
    pEvent->accept();
    return;
  }
  if (pEvent->key() == Qt::Key_Up && pEvent->modifiers() == Qt::AltModifier) {
    // Up to the parent folder; nothing above the root.
    if (TVellShellTreeNode* node = Selected(); node && node->Parent())
      SelectNode(node->Parent()->fData);
    pEvent->accept();
    return;
  }
  QTreeView::keyPressEvent(pEvent);
}

std::string FolderNameError(std::string_view pName) {
  if (pName.empty())
    return "A folder name cannot be empty.";
  if (pName == "." || pName == "..")
    return "A folder cannot be named \".\" or \"..\".";
  if (pName.find('/') != std::string_view::npos || pName.find('\0') != std::string_view::npos)
    return "A folder name cannot contain \"/\" or a NUL character.";
  return {};
}

} // namespace norvane
