// TVellCustomFileList: a list of arbitrary paths (files, folders, drives,
// shares, shell objects), each one entry with its icon, caption and shell
// columns, optionally with a check box. The owner fills it (Add, AddStrings,
// Paths) and reads it back (Paths, SelectedPaths, the check states); it can
// check in the background that each added path exists and drop the missing
// ones, and it follows deletions and renames of its entries through the
// change notifier. Its commands act on the list, not on the files: delete
// removes entries, paste and drop add entries.
//
// The base of the drive list (shellui/DriveList.h); never placed on a form
// itself, since the descendants decide the columns (CreateColumns). GUI
// thread only.
#pragma once

#include "shellui/BaseShellListView.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class QMimeData;

namespace norvane {

class TVellCustomFileList;
class TMimeApps;
struct TFileOperationResult;
enum class TVellOperationType : uint8_t;

/// Runs one file operation of the list's commands on the file-operation
/// component (shellui/FileOperation.h): copy, move or delete of pSources
/// (into pDestination), and pOnFinished with the result of every item once it
/// has ended, on the GUI thread.
using TFileListOperationRunner =
    std::function<void(TVellOperationType pOperation, const std::vector<std::string>& pSources,
                       const std::string& pDestination, TOperationOptions pOptions,
                       std::function<void(const TFileOperationResult& pResult)> pOnFinished)>;
/// Installs the runner every list uses unless it has its own (by default the
/// file-operation component, FileOperationComponentRunner); nullptr removes
/// it. GUI thread.
void SetFileListOperationRunner(TFileListOperationRunner pRunner);
/// The installed runner (empty when none). GUI thread.
const TFileListOperationRunner& FileListOperationRunner();

/// May refuse an entry before it is shown.
using TOnAddItem = std::function<void(QObject* pSender, TVellFileListItem* pItem, bool& pCanAdd)>;
/// May refuse a path before it is shown.
using TOnAddPath = std::function<void(QObject* pSender, const std::string& pPath, bool& pCanAdd)>;
/// Asked before a drag of the selection starts: may replace the data or
/// clear it (nullptr: no drag). The list owns what it is left with.
using TOnBeforeShellDragEvent = std::function<void(QObject* pSender, QMimeData*& pDraggedFiles)>;
/// May change an entry's info tip before it shows.
using TOnInfoTip =
    std::function<void(QObject* pSender, TVellFileListItem* pItem, std::string& pInfoTip)>;
/// Asked before an entry's context menu opens; pHandled true shows none.
using TOnContextPopup = std::function<void(QObject* pSender, QPoint pPoint, bool& pHandled)>;
/// Asked before dropped files are added; pExecuteDrop false adds nothing.
using TOnBeforeShellDropEvent = std::function<void(
    QObject* pSender, TVellCheckableListItem* pDropTarget,
    const std::vector<std::string>& pDroppedFiles, bool& pExecuteDrop, int pKeyState)>;

class TVellCustomFileList : public TVellBaseShellListView {
  Q_OBJECT

public:
  explicit TVellCustomFileList(QWidget* pParent = nullptr);
  ~TVellCustomFileList() override;

  // --- Entries ----------------------------------------------------------------------------

  /// The entry at pIndex as the list's item class; nullptr outside.
  TVellFileListItem* FileItem(int pIndex) const;
  /// Adds the path parsed as an item (see the item form). EArgumentException
  /// "pPath must be assigned" for an empty path.
  virtual TVellFileListItem* Add(const std::string& pPath, bool pChecked, int pPos = -1);
  /// Adds an item: unless AllowDuplicates an entry of the same path is reset
  /// and returned instead; a new one goes to pPos (0 <= pPos < count) or to
  /// the end. nullptr when OnAddItem or OnAddPath refused it.
  /// EArgumentException "pItemIdList must be assigned" for none; "Virtual
  /// elements cannot be added if FileSystemOnly is true" for an item
  /// without path while FileSystemOnly.
  virtual TVellFileListItem* Add(const TItemIdListPtr& pItemIdList, bool pChecked, int pPos = -1);
  /// Adds every non-empty line in order: a leading "-" marks the line
  /// unchecked and is removed; "\\" becomes "\\*" (the whole network). With
  /// pInitiallyChecked and check boxes the unmarked entries are checked.
  void AddStrings(const std::vector<std::string>& pPaths, bool pInitiallyChecked);
  /// The first entry at or after pStartIndex whose path is pFilePath
  /// (SamePath), or whose resolved item's display path is; nullptr for none.
  TVellFileListItem* ReturnItemInList(const std::string& pFilePath, int pStartIndex = 0) const;
  bool IsItemInList(const std::string& pFileName) const {
    return ReturnItemInList(pFileName, 0) != nullptr;
  }
  using TVellBaseShellListView::DeleteItem;
  /// Removes every entry of the path (unchecking each first, so a linked
  /// selection follows).
  void DeleteItem(const std::string& pFullPath);
  /// Removes the selected entries.
  void DeleteSelected();
  std::string GetFullPath(int pIndex) const;
  /// The path of the selected entry; empty with nothing selected.
  std::string SelectedPath() const;
  /// The paths of the selected entries, sorted.
  std::vector<std::string> SelectedPaths() const;
  /// An empty list deselects everything; otherwise every entry whose path
  /// is listed becomes selected (the others keep their selection).
  void SetSelectedPaths(const std::vector<std::string>& pPaths);
  /// The paths of every entry, sorted; with PrefixCheckStates and check
  /// boxes an unchecked entry is written "-" and its path.
  std::vector<std::string> Paths() const;
  /// Replaces the entries by the lines, read as AddStrings reads them (a
  /// "-" prefix is an unchecked entry), so that what Paths gave comes back;
  /// the unmarked lines are checked when check boxes are on.
  void SetPaths(const std::vector<std::string>& pPaths);
  void CheckAll();
  void UnCheckAll();
  void Clear();

  // --- Settings ----------------------------------------------------------------------------

  bool CheckIfExists = false;
  bool ExecuteDelete = false;
  bool FileSystemOnly = true;
  bool AllowDuplicates = false;
  bool PrefixCheckStates = false;
  TVellDropEffect CopyMode = TVellDropEffect::deDefault;
  bool ShowOverlayIcons() const { return fShowOverlayIcons; }
  void SetShowOverlayIcons(bool pValue);
  /// Follows deletions and renames of the checked entries' folders.
  void SetAutomaticRefresh(bool pValue);

  TOnAddItem OnAddItem;
  TOnAddPath OnAddPath;
  TOnBeforeShellDropEvent OnBeforeShellDrop;
  TOnBeforeShellDragEvent OnBeforeShellDrag;
  TOnInfoTip OnInfoTip;
  TOnContextPopup OnContextPopup;
  std::function<bool(TBeforeCommandEventArgs& pArgs)> OnBeforeCommand;

  // --- Refresh and notifications ------------------------------------------------------------

  /// Reloads the entries' data; OnAddItem may refuse entries again.
  void FullRefresh() override;
  /// Reloads entries whose file changed in the last 17 seconds.
  void SmartRefresh() override;
  /// A change of a watched path: a deleted entry goes, a renamed one follows.
  virtual void HandlePathNotification(TNotificationEvent pEvent, const std::string& pPath1,
                                      const std::string& pPath2);
  /// The result of an entry's existence check (main thread).
  virtual void ItemIdListsReceived(IItemIdListWorkItem& pWorkItem);
  /// The entry's existence check is still pending.
  bool IsExistenceCheckRunning(const TVellCheckableListItem& pItem) const;
  TVellShellChangeNotifier& ChangeNotifier() { return *fChangeNotifier; }

  // --- Commands -------------------------------------------------------------------------------

  /// The before-command chain: OnBeforeCommand may refuse; delete without
  /// ExecuteDelete removes the selected entries and refuses.
  virtual bool BeforeCommand(TBeforeCommandEventArgs& pArgs);
  /// Runs a command on the selected entries. Paste adds the clipboard's files
  /// (true). Delete without ExecuteDelete removes the entries (false); with
  /// it the files go to the trash through the file-operation component, and
  /// when it has ended the entries of the deleted items go and OnOperation
  /// reports [sopDelete, sopRemove] with exactly those. Copy and cut put the
  /// selection on the clipboard (cut entries are drawn dimmed).
  virtual bool InvokeCommandOnSelected(const TShellCommand& pCommand);
  /// Adds the clipboard's files as unchecked entries; copies nothing.
  void PasteFilesFromClipboard();
  /// Copies the clipboard's files into the selected folder entry (moves
  /// them when they were cut). OnOperation reports the items the
  /// file-operation component confirms, when it has ended: [sopPaste,
  /// sopAdd, sopCopy or sopMove]. False when nothing was started.
  bool PasteIntoSelected();
  /// The runner of the file operations (empty: the installed one). Without
  /// any, commands that change files change nothing and return false.
  TFileListOperationRunner FileOperationRunner;
  /// Adds the files of the data (text/uri-list) when pCheck agrees; an entry
  /// that cannot be added is skipped. Returns pCheck's answer.
  bool AddFromMimeData(const QMimeData* pData, const std::function<bool()>& pCheck);
  /// Adds the dropped files as entries; the source keeps its files.
  void Drop(const QMimeData* pData, int pKeyState, QPoint pPoint) override;

  /// The effects a drag of the selection offers (drop-effect bits: 1 copy,
  /// 2 move, 4 link): CopyMode's (deDefault: those of AllowedDragEffects),
  /// less what an entry does not allow (an entry whose folder cannot be
  /// written, or a drive, cannot be moved). 0 with nothing selected.
  uint32_t DragEffectsOfSelection();
  /// Drags the selection with those effects (none: no drag); OnBeforeShellDrag
  /// may replace or clear the data. Afterwards OnOperation reports [sopDrag]
  /// with sopCopy, or sopMove and sopRemove, when the target took the files.
  void StartShellDrag(Qt::MouseButton pButton) override;
  /// Runs the drag of StartShellDrag and answers the effect the target chose
  /// (0 for none). By default a QDrag; tests give their own.
  std::function<uint32_t(QMimeData* pData, uint32_t pEffects)> ExecDrag;

  /// The context menu of the selected entries, as the desktop's file menu
  /// (the shell layer's menu model): Open, Open with (the applications of
  /// every selected file's type), Open in the folder, Cut, Copy, Paste (one
  /// folder), Copy as Path, the terminal, Rename (one entry), Delete; a
  /// read-only list offers only what changes nothing. The list's PopupMenu's
  /// actions come below. Cut, copy, paste, rename and delete are the list's
  /// own commands (delete removes entries unless ExecuteDelete); the others
  /// start the desktop's programs after the before-command chain agreed.
  /// Answers the verb that ran ("open", "openwith:ID", "copypath", "delete",
  /// ...; empty for none or one of the PopupMenu's). Nothing with no entry
  /// selected or when OnContextPopup handles it.
  std::string ShowContextMenu(QPoint pPoint) override;
  /// The desktop's associations the menu offers; empty: read from the
  /// environment at each menu (an application installed meanwhile shows).
  std::shared_ptr<const TMimeApps> MimeApps;
  /// Carries out a verb of the menu on pPaths (the selected entries).
  bool RunMenuVerb(const std::string& pVerb, const std::vector<std::string>& pPaths,
                   const TMimeApps& pApps);
  /// Extra commands shown below the file commands; not owned.
  QPointer<QMenu> PopupMenu;
  /// Shows the menu at pPoint and answers the chosen action (nullptr: none).
  /// By default QMenu::exec; tests give their own.
  std::function<QAction*(QMenu& pMenu, QPoint pPoint)> ExecContextMenu;

  /// The info tip of an entry: its cached tip, fetched from the shell engine
  /// when there is none yet (not for a drive root or a network share); with
  /// pExtra a further line. OnInfoTip may change it. Empty: no tip.
  std::string InfoTipOf(TVellFileListItem& pItem, bool pFetchTip, const std::string& pExtra);
  /// Whether info tips show over the entries. Default true.
  bool ShowInfoTips = true;

  // --- Items ----------------------------------------------------------------------------------

  void InitializeItem(TVellCheckableListItem& pItem) override;
  void FillItemData(TVellCheckableListItem& pItem, int pColumn, bool pForce) override;
  std::string GetItemDisplayName(TVellCheckableListItem& pItem,
                                 TVistrel* pEngine = nullptr) override;

protected:
  std::unique_ptr<TVellCheckableListItem> CreateItem() override;
  /// OnAddItem, then OnAddPath; true when the entry may stay.
  virtual bool DoAddItem(TVellFileListItem& pItem);
  /// A label edit that ended without a change (the drive list removes its
  /// bare entry).
  virtual void EditCancelled(TVellFileListItem*) {}
  /// The order of two entries by the sort column (the items' own rule).
  virtual int CompareItems(TVellCheckableListItem& pItem1, TVellCheckableListItem& pItem2);
  /// Queues the entry's existence check (flags [CheckIfExists] when pCheck).
  void StartExistenceCheck(TVellFileListItem& pItem, bool pCheck);
  /// The entry whose pointer a work item carries as its tag; nullptr when
  /// it is gone.
  TVellFileListItem* ItemOfTag(int64_t pTag) const;
  static int64_t TagOf(const TVellCheckableListItem& pItem) {
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(&pItem));
  }
  /// The receivers of the work items' answers (held weakly by them, so a
  /// late answer for a list that is gone has no receiver).
  std::weak_ptr<IItemIDListViewer> ItemIdListViewer() const;
  std::weak_ptr<IIconViewer> IconViewer() const;
  std::weak_ptr<IDiskSpaceViewer> DiskSpaceViewer() const;
  /// The entry's existence check has answered.
  void ForgetExistenceCheck(const TVellCheckableListItem& pItem);
  class TViewers;
  std::shared_ptr<TViewers> fViewers;
  std::unique_ptr<TVellShellChangeNotifier> fChangeNotifier;
  virtual void IconArrived(TVellFileListItem& pItem, int pIconIndex, TVellIconType pType);
  virtual void DiskSpaceArrived(const std::string&, int64_t, int64_t) {}

  /// Raises OnOperation (the base's removal of the selected entries does
  /// not apply: the list removes exactly the entries the operation confirms).
  void DoOperation(TVellShellOperations pOperations, const std::vector<std::string>& pFiles,
                   const std::string& pDestination) override;
  /// Starts an operation on the runner; false without one.
  bool RunFileOperation(TVellOperationType pOperation, const std::vector<std::string>& pSources,
                        const std::string& pDestination, TOperationOptions pOptions,
                        std::function<void(const TFileOperationResult& pResult)> pOnFinished);
  /// After a delete: the entries of pSources whose path no longer exists
  /// go, each by its own path (one that still exists stays).
  void RemoveVanishedEntries(const std::vector<std::string>& pSources);

  void keyPressEvent(QKeyEvent* pEvent) override;
  void closeEditor(QWidget* pEditor, QAbstractItemDelegate::EndEditHint pHint) override;
  /// The info tip of the entry under the cursor.
  bool viewportEvent(QEvent* pEvent) override;

private:
  friend class TViewers;
  bool fShowOverlayIcons = false;
};

} // namespace norvane
