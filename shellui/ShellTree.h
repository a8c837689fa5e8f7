// The shell tree: TVellShellTree, the folder tree of the desktop's namespace.
// Its top level is one folder, the sub-folders of one folder, the user's home
// with the file system's root and the drives' mount points, or roots the
// program adds. A folder's sub-folders are listed by a worker when the folder
// first opens (a slow mount never stalls the GUI thread; the names come
// before each entry's own state, so one slow entry holds up no path through
// the folder), LocateNode finds or opens the chain of folders to a path, and
// with check boxes every node shows what a TVellSelectionList says of its
// path; a click or Space on a box changes the list, never the other way
// round. Open folders follow the disk through the shell layer's change
// notifier; the context menu, renaming in place, the clipboard and drag and
// drop carry out the program's verbs, the file operations reporting only
// what the engine confirms.
#pragma once

#include "shell/SelectionList.h"
#include "shell/ShellLink.h" // TRefreshLevel
#include "shell/ShellTypes.h"
#include "shell/VistrelControlHelper.h"
#include "shellui/CustomFileList.h" // TFileListOperationRunner

#include <QColor>
#include <QTimer>
#include <QTreeView>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace norvane {

class TVellShellChangeNotifier;
class TMimeApps;
enum class TNotificationEvent : uint8_t;

namespace detail {
class TShellTreeModel;
struct TShellTreeNodeData;
struct TFolderEntry;
} // namespace detail

/// Which folders the tree shows at its top level.
enum class TMultipleRoots : uint8_t {
  /// One root: RootedAtFileSystemFolder.
  mrSingleRoot,
  /// Only the roots the program adds with AddRoot.
  mrMultipleRoots,
  /// The desktop's places: the user's home folder, the file system's root
  /// and the mount point of each drive outside those two (what the drives
  /// view lists).
  mrAuto,
  /// The sub-folders of RootedAtFileSystemFolder, which is not shown; a
  /// folder made there later becomes a root.
  mrFirstLevel
};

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
  /// A symbolic link (shown with the link emblem).
  bool IsLink() const;
  /// Marked cut: on the clipboard to be moved (shown dimmed).
  bool IsCut() const;
  /// The theme icon's name of the node's type ("folder", "user-home",
  /// "drive-harddisk", a file's MIME icon).
  const std::string& IconName() const;
  /// The file system keeps the entry compressed or encrypted (read only
  /// with ShowOverlayIcons and ColorCompressed or ColorEncrypted).
  bool IsCompressed() const;
  bool IsEncrypted() const;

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

  // --- Roots -----------------------------------------------------------------------

  /// Roots the tree at a folder: in mrSingleRoot (which mrAuto becomes) the
  /// folder is the only root node, expanded; in mrFirstLevel its sub-folders
  /// are the roots. Raises EArgumentException "TVellShellTree cannot be
  /// rooted at a file or non existing folder. Path: " + path when it is no
  /// folder; the roots stay then. Blocking: looks at the path once.
  void SetRootedAtFileSystemFolder(const std::string& pPath);
  const std::string& RootedAtFileSystemFolder() const { return fRootPath; }
  /// Default mrAuto, whose roots are made when the tree is first shown (or
  /// by this setter). mrMultipleRoots clears the roots.
  void SetMultipleRoots(TMultipleRoots pValue);
  TMultipleRoots MultipleRoots() const { return fMultipleRoots; }
  /// Appends a root node for a folder (expanded with pExpand); nullptr for a
  /// path that is not absolute. Does not look at the disk.
  TVellShellTreeNode* AddRoot(const std::string& pPath, bool pExpand);
  /// No roots, no nodes, no history.
  void ClearRoots();
  /// The top-level nodes in order (the empty rows between them left out).
  std::vector<TVellShellTreeNode*> RootNodes() const;
  /// Without it (the default) an empty row that can be neither selected nor
  /// reached by the keys stands between two roots AddRoot made.
  void SetSingleSpacedRoots(bool pValue);
  bool SingleSpacedRoots() const { return fSingleSpacedRoots; }
  /// The rows of the top level, the empty rows between roots counted.
  int TopLevelRowCount() const;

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

  /// The link and unreadable emblems, the dimming of hidden folders and
  /// the compressed and encrypted states (default true); a change lists the
  /// open folders again.
  void SetShowOverlayIcons(bool pValue);
  bool ShowOverlayIcons() const { return fShowOverlayIcons; }
  /// Compressed entries show in blue, encrypted ones in green (encrypted
  /// wins); a change lists the open folders again.
  void SetColorCompressed(bool pValue);
  bool ColorCompressed() const { return fColorCompressed; }
  void SetColorEncrypted(bool pValue);
  bool ColorEncrypted() const { return fColorEncrypted; }

  /// Asked for a node's text colour when it is first painted (or read), so
  /// that only the nodes shown are asked; invalid: the tree's own colours
  /// (dimmed when cut or hidden, the compressed and encrypted states). The
  /// answer is kept until the node is listed again or InvalidateTextColors.
  std::function<QColor(const TVellShellTreeNode& pNode)> OnGetTextColor;
  /// The colour OnGetTextColor gives a node (asked once); invalid for none.
  QColor NodeTextColor(const TVellShellTreeNode* pNode) const;
  /// Asks OnGetTextColor again for every node, as they are painted.
  void InvalidateTextColors();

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
  /// With pEditMode the new folder's name is opened for editing.
  std::string CreateDir(const std::string& pParent, const std::string& pName,
                        bool pEditMode = false);
  /// The path of the selected node ("" for none).
  std::string SelectedFolder() const;
  /// LocateNode(pPath, lmSelect); "" selects the file system's root (else
  /// the first root).
  void SetSelectedFolder(const std::string& pPath);
  /// When a folder is chosen its siblings close and it opens.
  bool ExpandOnSelected = false;
  TVellShellTreeNode* Selected() const;
  TVellShellTreeNode* RootNode() const;
  /// The listed children of a node.
  std::vector<TVellShellTreeNode*> Children(TVellShellTreeNode* pNode) const;
  /// The view's index of a node.
  QModelIndex IndexOf(TVellShellTreeNode* pNode) const;
  TVellShellTreeNode* NodeOf(const QModelIndex& pIndex) const;
  /// A listing (its names, or the states of its entries that follow them)
  /// or a check-state computation is on its way.
  bool IsLoading() const;
  /// A path asked for with lmSelect that is not selected yet ("": none).
  const std::string& PendingSelection() const { return fPendingSelection; }

  // --- Selection timing and history ---------------------------------------------

  /// How long keyboard moves (Down, Home, End, the page keys, letters) wait
  /// before OnSelectionChanged, so that holding a key does not announce
  /// every folder passed; Left, Up, Right, the mouse and LocateNode announce
  /// at once. Default 200 ms.
  void SetChangeDelay(int pMilliseconds) { fChangeDelay = pMilliseconds; }
  int ChangeDelay() const { return fChangeDelay; }
  /// A keyboard move waits for its announcement.
  bool ChangePending() const { return fChangeTimer.isActive(); }
  /// Whether MoveInHistory(pDelta) has an entry to go to.
  bool IsMovePossible(int pDelta) const;
  /// Back (pDelta < 0) or forward in the folders selected before; false
  /// when there is no such entry.
  bool MoveInHistory(int pDelta);
  /// The history's folders, oldest first, and the position in it.
  const std::vector<std::string>& History() const { return fHistory; }
  int HistoryPosition() const { return fHistoryPosition; }
  /// To the parent folder; false at a root or without a selection.
  bool GoUp();

  /// The selected node changed: at once for the mouse and LocateNode, after
  /// ChangeDelay for keyboard moves.
  std::function<void(const std::string& pPath)> OnSelectionChanged;
  /// A node's computed check state changed (not for its first state).
  std::function<void(TVellShellTreeNode& pNode, TVellSelectionState pState)>
      OnTreeNodeCheckStateChanged;
  /// A folder's listing was applied.
  std::function<void(TVellShellTreeNode& pNode)> OnFolderListed;
  /// Called on the worker once a folder was read, before its listing is
  /// handed to the GUI thread; the handler set when the listing is asked
  /// for is the one called. Tests make a folder change while it is read.
  std::function<void(const std::string& pPath)> OnFolderRead;
  /// Called on the worker with each listed entry's path before the entry
  /// itself is asked what it is (unreadable, compressed, encrypted), after
  /// its folder's names were handed over; taken like OnFolderRead. Tests
  /// stand in a mount point that does not answer.
  std::function<void(const std::string& pPath)> OnReadingEntry;

  // --- Changes on disk -------------------------------------------------------------

  /// Open folders follow the disk (default true): each folder whose
  /// sub-folders are shown is watched, and a folder closed loses its
  /// listing (it is listed afresh when it opens again).
  void SetAutomaticRefresh(bool pValue);
  bool AutomaticRefresh() const { return fAutomaticRefresh; }
  /// The folders watched now, sorted.
  std::vector<std::string> WatchedFolders() const;
  /// A change the notifier reported. While a label is edited it waits and
  /// is applied when the edit ends, so nothing made, deleted or renamed
  /// meanwhile is lost.
  void HandleChange(TNotificationEvent pEvent, const std::string& pPath1,
                    const std::string& pPath2);
  /// A node's name is being edited.
  bool IsEditing() const { return state() == QAbstractItemView::EditingState; }
  /// Changes waiting for the end of a label edit.
  size_t DeferredChangeCount() const { return fDeferred.size(); }
  /// Lists every open folder again, keeping the selection.
  void FullRefresh();
  /// rfFull and rfSmart list the open folders again (FullRefresh),
  /// rfCheckboxes computes the check states again; any other value raises
  /// EInvalidOperation "Unknown TRefreshLevel".
  void Refresh(TRefreshLevel pLevel);

  // --- Commands ----------------------------------------------------------------------

  /// Nothing is changed through the tree: no rename, delete, cut, paste or
  /// drop; the menu keeps the verbs that change nothing.
  bool ReadOnly = false;
  /// Runs a verb on the selected node: the menu's verbs of the shell layer
  /// ("open", "openwith:<id>", "explore", "copypath", "cmd"), "copy",
  /// "cut", "paste", "delete", "rename", "newfolder". False without a
  /// selection, when OnBeforeCommand refuses, ReadOnly forbids it or it did
  /// not start. Copy, cut, paste and delete run through the file-operation
  /// runner; their OnOperation comes when the run has ended, with the items
  /// it confirms.
  bool InvokeCommandOnSelected(const std::string& pVerb);
  /// Asked before every command with its verb and paths; false refuses.
  std::function<bool(const std::string& pVerb, const std::vector<std::string>& pPaths)>
      OnBeforeCommand;
  /// What a command did: the operations, the paths concerned (for rename the
  /// old path) and the destination (the new path, the folder pasted or
  /// dropped into).
  std::function<void(TVellShellOperations pOperations, const std::vector<std::string>& pFiles,
                     const std::string& pDestination)>
      OnOperation;
  /// Asked by Alt+Enter and the menu's Properties with the selected
  /// node's path; without it neither is offered.
  std::function<void(TVellShellTree& pSender, const std::vector<std::string>& pPaths)> OnProperties;
  /// A label edit ended without a new name.
  std::function<void(TVellShellTreeNode& pNode)> OnEditCanceled;
  /// A command failed; the text says why (default: shown as a tool tip at
  /// the node).
  std::function<void(const std::string& pText)> OnError;
  /// Renames the node's folder in place (never replacing an entry of that
  /// name). Returns "" on success, else why: a name refused by
  /// FolderNameError or the system's error. The node keeps its place, open
  /// state and children; OnOperation reports sopRename.
  std::string RenameNode(TVellShellTreeNode* pNode, const std::string& pNewName);
  /// The file-operation runner (empty: the installed one).
  TFileListOperationRunner FileOperationRunner;
  /// Shows the context menu of the selected node at pScreenPoint; returns
  /// the verb carried out ("" for none).
  std::string ShowContextMenu(QPoint pScreenPoint);
  /// Shows the menu and returns the action chosen (tests answer for the
  /// user); empty: QMenu::exec.
  std::function<QAction*(QMenu& pMenu, QPoint pScreenPoint)> ExecContextMenu;
  /// The applications behind "Open with" (empty: the desktop's).
  std::shared_ptr<const TMimeApps> MimeApps;
  /// Clears every cut mark.
  void ClearCutMarks();

  // --- Drag and drop -------------------------------------------------------------

  /// The effect of drops: deDefault moves within a file system and copies
  /// across (Shift moves, Ctrl copies, Ctrl+Shift links); deCopy, deMove,
  /// deLink always that; deNone refuses drops.
  TVellDropEffect CopyMode = TVellDropEffect::deDefault;
  /// The effect a drop of pSources onto pTarget gets with pModifiers
  /// (deNone: refused: a read-only tree, a file, the dragged folder itself
  /// or a folder inside it). Blocking: looks at the file systems once.
  TVellDropEffect DropEffectFor(const std::vector<std::string>& pSources,
                                TVellShellTreeNode* pTarget, Qt::KeyboardModifiers pModifiers);
  /// The effects a drag out of the tree may offer and a drop onto it may
  /// take (default [deDefault]: all); written through NormalizeDropEffects
  /// (deNone and deDefault stand alone); each write sets CopyMode deDefault.
  void SetAllowedDragEffects(TVellDropEffects pValue);
  TVellDropEffects AllowedDragEffects() const { return fAllowedDragEffects; }
  void SetAllowedDropEffects(TVellDropEffects pValue);
  TVellDropEffects AllowedDropEffects() const { return fAllowedDropEffects; }
  /// The actions a drag out of the tree offers: CopyMode's (deDefault:
  /// those of AllowedDragEffects), never a move from a read-only tree.
  /// None: nothing is dragged.
  Qt::DropActions DragActions() const;
  /// The effect of a drop: DropEffectFor, then held to AllowedDropEffects
  /// (a refused effect gives the first allowed of copy, move and link), then
  /// OnShellDragOver, held to the set again.
  TVellDropEffect AllowedDropEffectFor(const std::vector<std::string>& pSources,
                                       TVellShellTreeNode* pTarget,
                                       Qt::KeyboardModifiers pModifiers, QPoint pPoint);
  /// Asked while files are dragged over a node, with the effect the tree
  /// chose; may change it (deNone refuses the drop there).
  std::function<void(TVellShellTreeNode& pTarget, const std::vector<std::string>& pFiles,
                     Qt::KeyboardModifiers pModifiers, QPoint pPoint, TVellDropEffect& pEffect)>
      OnShellDragOver;
  /// Asked before a node is dragged out: may replace the data (text/uri-list
  /// and x-special/gnome-copied-files of the folder) or clear it (no drag).
  TOnBeforeShellDragEvent OnBeforeShellDrag;
  /// Asked before dropped files are carried out, with the target and the
  /// files; false drops nothing.
  std::function<bool(TVellShellTreeNode& pTarget, const std::vector<std::string>& pFiles)>
      OnBeforeShellDrop;
  /// Drops the files onto a folder node with the effect (copy and move
  /// through the runner, links made here); false when nothing started.
  bool DropFiles(const std::vector<std::string>& pSources, TVellShellTreeNode* pTarget,
                 TVellDropEffect pEffect);

protected:
  void keyPressEvent(QKeyEvent* pEvent) override;
  void contextMenuEvent(QContextMenuEvent* pEvent) override;
  void showEvent(QShowEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  void closeEditor(QWidget* pEditor, QAbstractItemDelegate::EndEditHint pHint) override;
  void startDrag(Qt::DropActions pSupportedActions) override;
  void dragMoveEvent(QDragMoveEvent* pEvent) override;
  void dropEvent(QDropEvent* pEvent) override;
  void currentChanged(const QModelIndex& pCurrent, const QModelIndex& pPrevious) override;
  /// The mouse's back and forward buttons walk the history.
  void mousePressEvent(QMouseEvent* pEvent) override;
  /// A file (with ShowFiles) opens with its default application, unless the
  /// owner handles doubleClicked itself.
  void mouseDoubleClickEvent(QMouseEvent* pEvent) override;

private:
  friend class detail::TShellTreeModel;
  struct TAlive;
  struct TChange {
    TNotificationEvent Event;
    std::string Path1, Path2;
  };

  /// Makes the roots again, keeping the selected folder (after a change of
  /// the show options).
  void ListAgain();
  /// Watches a folder and queues its listing on a worker, with pWanted
  /// probed too (a hidden folder on the way to a located path).
  void RequestListing(detail::TShellTreeNodeData* pNode, const std::string& pWanted);
  /// The names a reading of a folder found, on the GUI thread: merged into
  /// the node of pId, and a path being located goes on through them.
  void ListingArrived(uint64_t pId, const std::string& pPath,
                      std::vector<detail::TFolderEntry>& pEntries, const std::string& pWanted,
                      bool pAgain);
  void StatesArrived(std::vector<std::pair<uint64_t, TVellSelectionState>> pStates);
  void ContinuePendingSelection(detail::TShellTreeNodeData* pListed, const std::string& pProbed);
  void SelectNode(detail::TShellTreeNodeData* pNode);
  void ApplyChange(const TChange& pChange);
  void FlushDeferredChanges();
  /// Lists a listed folder again (adding and dropping children).
  void Relist(detail::TShellTreeNodeData* pNode);
  /// Relist for the node of a path (or the folder above the roots).
  void RelistFolder(const std::string& pPath);
  /// Removes a node with everything below it (their watches end).
  void RemoveNode(detail::TShellTreeNodeData* pNode);
  /// A node's folder moved to pNewPath within its parent: new name and
  /// paths below, watches moved, sorted again.
  void MoveNodeTo(detail::TShellTreeNodeData* pNode, const std::string& pNewPath);
  /// Drops a closed folder's listing and its watches.
  void ForgetListing(detail::TShellTreeNodeData* pNode);
  /// The nodes of an exact path in every root that shows it.
  std::vector<detail::TShellTreeNodeData*> NodesByPath(const std::string& pPath) const;
  void Watch(detail::TShellTreeNodeData* pNode);
  /// Ends the watches of a node and of every node below it.
  void UnwatchBelow(detail::TShellTreeNodeData* pNode);
  void Announce();
  void DoOperation(TVellShellOperations pOperations, const std::vector<std::string>& pFiles,
                   const std::string& pDestination);
  /// A root the tree stands on: never renamed, cut, deleted or dragged.
  bool IsFixedRoot(const detail::TShellTreeNodeData* pNode) const;
  void ReportError(const std::string& pText);
  const TFileListOperationRunner& Runner() const;
  bool Paste();
  bool DeleteSelected();
  void CopyToClipboard(bool pCut);
  void FillAutoRoots();
  void FitIconsToFont();
  /// Sets an option the listings or the rows depend on; a change lists the
  /// open folders again.
  void SetListingOption(bool& pOption, bool pValue);
  /// The Qt actions of a drop-effect set with CopyMode (deDefault: the
  /// set's).
  Qt::DropActions ActionsAllowed(TVellDropEffects pAllowed) const;

  detail::TShellTreeModel* fModel = nullptr;
  std::string fRootPath;
  TMultipleRoots fMultipleRoots = TMultipleRoots::mrAuto;
  bool fRootsMade = false;
  int fChangeDelay = 200;
  /// The next selection change comes from a key that waits (see
  /// ChangeDelay).
  bool fDelayChange = false;
  QTimer fChangeTimer;
  std::vector<std::string> fHistory;
  int fHistoryPosition = -1;
  bool fMovingInHistory = false;
  bool fAutomaticRefresh = true;
  std::unique_ptr<TVellShellChangeNotifier> fNotifier;
  /// How many listed nodes watch each folder.
  std::map<std::string, int> fWatchCount;
  std::vector<TChange> fDeferred;
  /// Raised while a rename runs; changes wait like during an edit.
  int fIsRenaming = 0;
  /// The edit being closed stored a new name.
  bool fEditCommitted = false;
  /// Paths of the dragged nodes while the tree's own drag runs.
  std::vector<std::string> fDragging;
  /// A drop onto the tree is being carried out.
  bool fDropping = false;
  /// The tree's own drag ended on the tree itself (the drop reports it).
  bool fDroppedHere = false;
  /// The accessible name made from the component name (one set on purpose
  /// is kept).
  std::string fDerivedAccessibleName;
  /// The folder CreateDir made, whose name is edited once it is selected.
  std::string fEditAfterSelect;
  bool fShowHidden = false;
  bool fShowFiles = false;
  bool fSingleSpacedRoots = false;
  bool fShowOverlayIcons = true;
  bool fColorCompressed = false;
  bool fColorEncrypted = false;
  TVellDropEffects fAllowedDragEffects{TVellDropEffect::deDefault};
  TVellDropEffects fAllowedDropEffects{TVellDropEffect::deDefault};
  std::string fFilter;
  bool fCheckboxes = false;
  std::shared_ptr<TVellSelectionList> fSelectionList;
  std::string fPendingSelection;
  /// The folder OnSelectionChanged named last: a listing that rebuilds the
  /// rows around the selected folder moves the current row but chooses
  /// nothing new.
  std::string fAnnouncedPath;
  /// Readings whose names have not arrived yet.
  int fListingsInFlight = 0;
  /// Readings whose entry details have not arrived yet.
  int fDetailsInFlight = 0;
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
