// TVellShellList: the list of one file-system folder, the file pane of the
// pattern preview's explorer view. A virtual list (ui/VirtualTree.h), so a
// folder of a hundred thousand entries shows at once: each row's texts are
// made when it is painted. It keeps itself current through the change
// notifier: an entry made, renamed, changed or deleted in the folder changes
// only its own row; when the shown folder itself goes the list moves to the
// nearest folder that still exists. Entries are identified by their exact
// full path, so "A" and "a" are two entries and a saved selection comes back
// exactly. Its background menu offers Refresh, Paste and New (a folder, and
// one entry per file of the templates folder). GUI thread only.
#pragma once

#include "shellui/CustomFileList.h" // TFileListOperationRunner
#include "shellui/ShellFolderItems.h"
#include "shellui/ShellNewFile.h"
#include "ui/VirtualTree.h"

#include <QIcon>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QMenu;

namespace norvane {

class TVellShellChangeNotifier;
class TIconTreeImages;
enum class TNotificationEvent : uint8_t;

class TVellShellList : public TVirtualStringTreeEx {
  Q_OBJECT

public:
  enum : TColumnIndex { cColumnName = 0, cColumnSize, cColumnType, cColumnModified };

  explicit TVellShellList(QWidget* pParent = nullptr, std::string_view pName = "ShellList");
  ~TVellShellList() override;

  // --- Folder and navigation -------------------------------------------------------

  /// The shown folder; empty before the first SetPath.
  const std::string& Path() const { return fPath; }
  /// Shows the folder. False, and nothing changes, when OnBeforeNavigate
  /// refuses or the folder cannot be read (pError then holds why).
  bool SetPath(const std::string& pPath, std::string* pError = nullptr);
  /// To the parent folder (through OnBeforeNavigate); false at "/" or when
  /// refused.
  bool GoUp();
  /// Asked before each change of folder with the target; false refuses.
  std::function<bool(const std::string& pTarget)> OnBeforeNavigate;
  std::function<void(TVellShellList& pSender)> OnPathChanged;
  /// After each full fill.
  std::function<void(TVellShellList& pSender)> OnPopulated;

  /// Hidden entries (names starting with ".") are listed. Default false.
  bool ShowHidden() const { return fShowHidden; }
  void SetShowHidden(bool pValue);

  /// Reads the folder again; the selection is kept by exact path.
  void FullRefresh();
  /// How many full fills ran (the change following never needs one).
  int FullRefreshCount() const { return fFullRefreshCount; }

  // --- Entries ---------------------------------------------------------------------

  uint32_t ItemCount() const { return RootNodeCount(); }
  const TVellShellFolderEntry* EntryOf(TVirtualNode* pNode) const;
  /// The row of an exact path; nullptr for none.
  TVirtualNode* NodeOfPath(const std::string& pPath) const;
  /// The entries' paths in list order.
  std::vector<std::string> ItemPaths();
  std::vector<std::string> SelectedPaths();
  /// Selects exactly the rows whose paths are listed (byte comparison);
  /// the first becomes focused.
  void SetSelectedPaths(const std::vector<std::string>& pPaths);
  /// The texts of a row as shown.
  std::string CellText(TVirtualNode* pNode, TColumnIndex pColumn);

  // --- Changes ------------------------------------------------------------------------

  /// A change the notifier reported (public for tests). Changes are taken
  /// together until the event loop is idle; more than cSmartRefreshLimit of
  /// them are read as one full refresh, which is then faster than row by row.
  void HandleChange(TNotificationEvent pEvent, const std::string& pPath1, const std::string& pPath2);
  static constexpr size_t cSmartRefreshLimit = 500;
  /// Applies the changes taken so far now.
  void ApplyPendingChanges();
  TVellShellChangeNotifier& ChangeNotifier() { return *fNotifier; }

  // --- Commands -----------------------------------------------------------------------

  /// Makes a new file from the template in the shown folder, lists and
  /// selects it; its path, or empty with pError.
  std::string CreateNewFile(const TVellNewFileTemplate& pTemplate, std::string& pError);
  /// Makes a new folder "New folder" ("New folder (1)" ... when taken).
  std::string CreateNewFolder(std::string& pError);
  /// Renames the row's entry within the folder; empty on success, else the
  /// error (a refused name, or the system's). OnItemRenamed reports the old
  /// and the new path, also when the new name is one the list hides.
  std::string RenameItem(TVirtualNode* pNode, const std::string& pNewName);
  std::function<void(const std::string& pOldPath, const std::string& pNewPath)> OnItemRenamed;
  /// The menu's commands show their errors ("File already exists") in a
  /// message box; without, they only go to the debug log. Default false.
  bool ShowErrorMessages = false;
  /// The templates folder the New menu reads (empty: NewFileTemplatesFolder).
  std::string TemplatesFolder;
  /// Fills pMenu with the background commands: Refresh, Paste, New (New
  /// folder, then one entry per template).
  void BuildBackgroundMenu(QMenu& pMenu);
  /// Pastes the clipboard's files into the shown folder through the
  /// file-operation runner (moves them when they were cut); false when
  /// nothing was started.
  bool PasteIntoFolder();
  /// Puts the selected entries on the clipboard as the desktop's file
  /// managers read them (text/uri-list, x-special/gnome-copied-files marked
  /// "copy" or "cut"); false with nothing selected.
  bool CopySelectionToClipboard(bool pCut);
  /// Deletes the selected entries (to the trash) through the file-operation
  /// runner; false when nothing was started. When the run has ended,
  /// OnItemsDeleted reports exactly the items it confirms, and each source's
  /// row follows what is on disk (a refused or failed item keeps its row).
  bool DeleteSelected();
  std::function<void(const std::vector<std::string>& pDeleted)> OnItemsDeleted;
  /// The runner of the file operations (empty: the installed one, see
  /// shellui/CustomFileList.h).
  TFileListOperationRunner FileOperationRunner;

protected:
  void contextMenuEvent(QContextMenuEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  /// Backspace goes up, Enter opens a folder, F5 reads the folder again,
  /// Delete deletes the selection, Ctrl+C, Ctrl+X and Ctrl+V copy, cut and
  /// paste.
  void keyPressEvent(QKeyEvent* pEvent) override;

private:
  struct TNodeData;
  TNodeData* DataOf(TVirtualNode* pNode) const;
  TVirtualNode* AddEntry(TVellShellFolderEntry pEntry);
  void RemoveEntry(const std::string& pPath);
  /// Adds or updates the row of pPath from the file system, removes it when
  /// the entry is gone.
  void SyncEntry(const std::string& pPath);
  bool Listed(const TVellShellFolderEntry& pEntry) const;
  bool IsInFolder(const std::string& pPath) const;
  /// The shown folder is gone: up while that works, else straight to the
  /// nearest folder that exists.
  void LeaveVanishedFolder();
  bool ShowFolder(const std::string& pPath, std::string* pError);
  void ApplyChange(TNotificationEvent pEvent, const std::string& pPath1, const std::string& pPath2);
  struct TPendingChange {
    TNotificationEvent Event;
    std::string Path1, Path2;
  };
  std::vector<TPendingChange> fPending;
  bool fApplyQueued = false;
  void WatchFolder();
  void ReportError(const std::string& pText);
  void FitColumnsToFont();
  const TFileListOperationRunner& Runner() const;

  std::string fPath;
  bool fShowHidden = false;
  int fFullRefreshCount = 0;
  std::unordered_map<std::string, TVirtualNode*> fNodes;
  std::unique_ptr<TVellShellChangeNotifier> fNotifier;
  std::unique_ptr<TIconTreeImages> fImages;
};

} // namespace norvane
