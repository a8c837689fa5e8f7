// The shell tree: TVellShellTree, the folder tree of the desktop's namespace
// below a root folder. A folder's sub-folders are listed by a worker when the
// folder first opens (a slow mount never stalls the GUI thread), LocateNode
// finds or opens the chain of folders to a path, and with check boxes every
// node shows what a TVellSelectionList says of its path; a click or Space on
// a box changes the list, never the other way round.
#pragma once

#include "shell/SelectionList.h"

#include <QTreeView>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norvane {

namespace detail {
class TShellTreeModel;
struct TShellTreeNodeData;
} // namespace detail

/// What LocateNode does on the way to a path.
enum class TLocateMode : uint8_t {
  /// Opens the chain (listing unlisted folders on a worker), adds a folder
  /// the show options hide as a sticky node, and selects the deepest node
  /// reached; once the listings arrive the path itself is selected.
  lmSelect,
  /// Looks only at listed nodes; expands and adds nothing.
  lmFind,
};

/// One node of the tree: a folder (or, with ShowFiles, a file) by its path.
/// Owned by the tree; valid until its folder is listed again or the tree
/// goes.
class TVellShellTreeNode {
public:
  /// The native path, as the kernel returned the names.
  const std::string& Path() const;
  /// The name shown (the last path segment; the root shows its path).
  const std::string& Text() const;
  TVellShellTreeNode* Parent() const;
  int Level() const;
  /// False for a file (listed with ShowFiles).
  bool IsFolder() const;
  /// The check state last computed for the node; -1 while none was.
  int StateIndex() const;

private:
  friend struct detail::TShellTreeNodeData;
  friend class TVellShellTree;
  explicit TVellShellTreeNode(detail::TShellTreeNodeData* pData) : fData(pData) {}
  detail::TShellTreeNodeData* fData;
};

/// The folder tree. GUI thread only.
class TVellShellTree : public QTreeView {
public:
  explicit TVellShellTree(QWidget* pParent = nullptr);
  ~TVellShellTree() override;

  /// Roots the tree at a folder (its only root node, expanded). Raises
  /// EArgumentException "TVellShellTree cannot be rooted at a file or non
  /// existing folder. Path: " + path when it is no folder. Blocking: looks
  /// at the path once.
  void SetRootedAtFileSystemFolder(const std::string& pPath);
  const std::string& RootedAtFileSystemFolder() const { return fRootPath; }

  /// Hidden folders (names starting with ".") are listed; a change lists
  /// the open folders again.
  void SetShowHidden(bool pValue);
  bool ShowHidden() const { return fShowHidden; }
  /// Files matching Filter are listed with the folders.
  void SetShowFiles(bool pValue);
  bool ShowFiles() const { return fShowFiles; }
  /// The name masks of the files shown, ";"-separated ("" or "*": all).
  void SetFilter(const std::string& pFilter);
  const std::string& Filter() const { return fFilter; }

  /// The selection list behind the check boxes (not owned beyond the
  /// shared pointer). Without one the boxes cannot be switched on.
  void SetSelectionList(std::shared_ptr<TVellSelectionList> pList);
  const std::shared_ptr<TVellSelectionList>& SelectionList() const { return fSelectionList; }
  /// Tri-state check boxes before the nodes; stays false without a
  /// selection list.
  void SetCheckboxes(bool pValue);
  bool Checkboxes() const { return fCheckboxes; }
  /// Toggles a node's box: checked nodes leave the selection list,
  /// unchecked and grayed ones join it. False for a disabled node, without
  /// boxes or without a list.
  bool ToggleCheck(TVellShellTreeNode* pNode);
  /// Computes every listed node's check state again (on a worker); the
  /// states reach the nodes on the GUI thread.
  void UpdateCheckStates();

  /// The node of pPath below the root, on the way described by pMode;
  /// nullptr when it is not (yet) there. A path outside the root gives
  /// nullptr. With lmSelect a path that is still being listed is selected
  /// when its listing arrives (see IsLoading).
  TVellShellTreeNode* LocateNode(const std::string& pPath, TLocateMode pMode);
  /// Creates a folder named pName in pParent (pName empty: "New folder",
  /// numbered when taken) and selects it once its node is listed. Returns
  /// the new folder's path. Raises EArgumentException "Parent folder must be
  /// specified." for an empty pParent, "Parent folder of a new folder must
  /// be valid." for one that is no folder, FolderNameError's text for a name
  /// that cannot be used (nothing is created then), and EInOutError when the
  /// system refuses. Blocking: one mkdir.
  std::string CreateDir(const std::string& pParent, const std::string& pName);
  /// The path of the selected node ("" for none).
  std::string SelectedFolder() const;
  /// LocateNode(pPath, lmSelect).
  void SetSelectedFolder(const std::string& pPath);
  TVellShellTreeNode* Selected() const;
  TVellShellTreeNode* RootNode() const;
  /// The listed children of a node.
  std::vector<TVellShellTreeNode*> Children(TVellShellTreeNode* pNode) const;
  /// The view's index of a node.
  QModelIndex IndexOf(TVellShellTreeNode* pNode) const;
  TVellShellTreeNode* NodeOf(const QModelIndex& pIndex) const;
  /// A listing or a check-state computation is on its way.
  bool IsLoading() const;
  /// A path asked for with lmSelect that is not selected yet ("": none).
  const std::string& PendingSelection() const { return fPendingSelection; }

  /// The selected node changed (by the user or by LocateNode).
  std::function<void(const std::string& pPath)> OnSelectionChanged;
  /// A node's computed check state changed (not for its first state).
  std::function<void(TVellShellTreeNode& pNode, TVellSelectionState pState)>
      OnTreeNodeCheckStateChanged;
  /// A folder's listing was applied.
  std::function<void(TVellShellTreeNode& pNode)> OnFolderListed;

protected:
  void keyPressEvent(QKeyEvent* pEvent) override;

private:
  friend class detail::TShellTreeModel;
  struct TAlive;

  /// Queues the listing of a folder on a worker, with pWanted probed too
  /// (a hidden folder on the way to a located path).
  /// Lists the tree again from the root, keeping the selected folder.
  void ListAgain();
  void RequestListing(detail::TShellTreeNodeData* pNode, const std::string& pWanted);
  void StatesArrived(std::vector<std::pair<uint64_t, TVellSelectionState>> pStates);
  void ContinuePendingSelection(detail::TShellTreeNodeData* pListed, const std::string& pProbed);
  void SelectNode(detail::TShellTreeNodeData* pNode);

  detail::TShellTreeModel* fModel = nullptr;
  std::string fRootPath;
  bool fShowHidden = false;
  bool fShowFiles = false;
  std::string fFilter;
  bool fCheckboxes = false;
  std::shared_ptr<TVellSelectionList> fSelectionList;
  std::string fPendingSelection;
  int fListingsInFlight = 0;
  int fStateRunsInFlight = 0;
  /// The folder whose listing just arrived, while the pending selection
  /// goes on from it.
  detail::TShellTreeNodeData* fLastListed = nullptr;
  /// The name that listing looked for (a folder its filter would hide).
  std::string fLastProbed;
  /// Cleared when the tree goes: queued results for it are dropped.
  std::shared_ptr<TAlive> fAlive;
};

/// Why a new name for a folder cannot be used ("" when it can): empty, "."
/// or "..", or holding "/" or NUL, which would place the folder elsewhere.
std::string FolderNameError(std::string_view pName);

} // namespace norvane
