// TVellShellList: the list of one file-system folder, the file pane of the
// pattern preview's explorer view. A virtual list (ui/VirtualTree.h), so a
// folder of a hundred thousand entries shows at once: each row's texts are
// made when it is painted; the icon views lay the same rows out as a grid
// of equal cells. It keeps itself current through the change
// notifier: an entry made, renamed, changed or deleted in the folder changes
// only its own row; when the shown folder itself goes the list moves to the
// nearest folder that still exists. Entries are identified by their exact
// full path, so "A" and "a" are two entries and a saved selection comes back
// exactly. It keeps a history of the folders shown (back and forward), shows
// each type's icon from the desktop's icon theme, and offers the selection's
// context menu (the program's verbs and "Open with" from the desktop's
// associations), renaming in place, drag and drop with the desktop's file
// managers, and a background menu (Sort, Refresh, Paste, Paste as shortcut,
// New: a folder and one entry per file of the templates folder). Every
// command passes the before-command chain, which may refuse it; what a file
// operation did is reported only as the engine confirms it. GUI thread only.
#pragma once

#include "shellui/BaseShellListView.h" // TViewStyle, TVellIconSize
#include "shellui/CustomFileList.h"    // TFileListOperationRunner
#include "shellui/ShellFolderItems.h"
#include "shellui/ShellNewFile.h"
#include "shell/ShellTypes.h"
#include "shell/VistrelControlHelper.h"
#include "concurrency/ThreadingWorkItems.h"
#include "ui/VirtualTree.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QStringDecoder>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

class QLineEdit;
class QMenu;

namespace norvane {

class TVellShellChangeNotifier;
class TMimeApps;
class TShellListImages;
class TVellViewSettingsPropertyBag;
enum class TNotificationEvent : uint8_t;

/// Where the background picture sits.
enum class TVellBackgroundImageStyle : uint8_t { bisLeftTop, bisRightBottom, bisTiled };

/// Where a list keeps its column settings between folders.
enum class TVellPersistViewSettings : uint8_t { None, Temporary, Persistent, PersistentSpecialFolder };

class TVellShellList : public TVirtualStringTreeEx {
  Q_OBJECT

public:
  /// The first columns; the further ones the list has (ColumnId) follow:
  /// the other columns of a file-system folder, then the drives' capacity,
  /// free space and file system.
  enum : TColumnIndex { cColumnName = 0, cColumnSize, cColumnType, cColumnModified };

  explicit TVellShellList(QWidget* pParent = nullptr, std::string_view pName = "ShellList");
  ~TVellShellList() override;

  // --- Folder and navigation -------------------------------------------------------

  /// The shown folder: a path, cDrivesFolder, cTrashFolder or a network
  /// path (IsNetworkFolderPath); empty before the first SetPath.
  const std::string& Path() const { return fPath; }
  /// Shows the folder. False, and nothing changes, when OnBeforeNavigate
  /// refuses or the folder cannot be read (pError then holds why). A
  /// network folder is read on a worker: true at once, the rows come later
  /// (OnPopulated), and an error goes to ReportError (OnError).
  bool SetPath(const std::string& pPath, std::string* pError = nullptr);
  /// To the parent folder (through OnBeforeNavigate); false at "/" or when
  /// refused.
  bool GoUp();
  /// Asked before each change of folder with the target; false refuses.
  std::function<bool(const std::string& pTarget)> OnBeforeNavigate;

  /// The folder shown as a special folder: SF_DRIVES for the drives view
  /// (cDrivesFolder, the mount points), SF_BITBUCKET for the trash
  /// (cTrashFolder), SF_FILESYSTEMFOLDER for a path; SF_INVALID for none.
  TVellShellFolder SpecialFolder() const;
  /// Shows a special folder: the drives view, the trash, or the folder of a
  /// user folder (home, documents ...). False with pError for one without a
  /// place here (the network, printers) and for SF_FILESYSTEMFOLDER,
  /// SF_UNKNOWN and SF_INVALID.
  bool SetSpecialFolder(TVellShellFolder pFolder, std::string* pError = nullptr);
  /// A folder of the file system is shown (not the drives view or the trash).
  bool IsFileSystemFolder() const;

  /// Whether the history holds a folder pDelta steps back (< 0) or forward.
  bool IsMovePossible(int pDelta) const;
  /// Shows the folder pDelta steps back or forward in the history, adding
  /// no entry; false, and the history stays, when there is none or the
  /// move is refused or the folder cannot be read.
  bool MoveInHistory(int pDelta);
  /// The folders shown, oldest first, and the place of the shown one.
  const std::vector<std::string>& History() const { return fHistory; }
  int HistoryIndex() const { return fHistoryIndex; }
  std::function<void(TVellShellList& pSender)> OnPathChanged;
  /// After each full fill.
  std::function<void(TVellShellList& pSender)> OnPopulated;

  /// Hidden entries (names starting with ".") are listed. Default false.
  bool ShowHidden() const { return fShowHidden; }
  void SetShowHidden(bool pValue);
  /// A " .. " row for the parent folder is listed first (not in a root, the
  /// drives view or the trash). Default false.
  bool ShowParentFolder() const { return fShowParentFolder; }
  void SetShowParentFolder(bool pValue);
  bool IsParentItem(TVirtualNode* pNode) const;
  TVirtualNode* ParentItem();
  /// How names show extensions: Auto and IncludeExtensions as they are,
  /// ExcludeExtensions without the last one (files only).
  TVellFileNameFormat FileNameFormat = TVellFileNameFormat::Auto;
  void SetFileNameFormat(TVellFileNameFormat pValue);
  /// Where the columns' widths, shown columns and sort order are kept when
  /// the list moves to another folder: Temporary (the default) keeps one
  /// set per kind of folder (file-system folders, the drives view, the
  /// trash) while the list lives; None keeps nothing. Persistent keeps them
  /// per folder in the program's view-state store (shell/ViewSettings.h),
  /// PersistentSpecialFolder one set for all ordinary folders and one each
  /// for the drives view and the trash; they are written when the list
  /// leaves a folder or goes, and read by any list that shows the folder.
  TVellPersistViewSettings PersistViewSettings = TVellPersistViewSettings::Temporary;
  /// The name of the view state the persistent kinds keep (empty: "Shell").
  std::string PropertyBagName;
  /// Names of files (not folders) the list shows: wildcards "*" and "?",
  /// several separated by ";", letter case ignored; empty or "*" shows all.
  const std::string& Filter() const { return fFilter; }
  void SetFilter(const std::string& pFilter);
  /// The list fills only on a navigation or a FullRefresh; without it a
  /// list given no folder shows the drives view when it is first shown.
  /// Default false.
  bool NoFillOnStartup = false;
  /// Compressed entries show in blue, encrypted ones in green (where the
  /// file system says so; a row's OnGetTextColor colour goes first).
  /// Default false.
  bool ColorCompressed = false;
  bool ColorEncrypted = false;
  /// Commands that change files (delete, cut, paste, rename, drops) are
  /// refused. Default false.
  bool ReadOnly = false;
  /// Asked before each entry is listed; pCanAdd false leaves it out.
  std::function<void(TVellShellList& pSender, const TVellShellFolderEntry& pEntry, bool& pCanAdd)>
      OnAddItem;
  /// The icon view shows a thumbnail of each file (from the desktop's
  /// thumbnail cache, made with Qt's image readers where missing, on the
  /// thumbnail pool) in cells that fit it; a file without one keeps its
  /// type's icon. True switches to vsIcon; another view style, or false,
  /// leaves the thumbnails. Default false.
  bool Thumbnails() const { return fThumbnails; }
  void SetThumbnails(bool pValue);
  /// How the entries are laid out. vsReport (the default): one row per
  /// entry with its columns. vsIcon: a grid
  /// of cells, the icon of IconSize above the name; vsSmallIcon: small
  /// icons beside the names, filled row by row; vsList: the same filled
  /// column by column and scrolled sideways. The grid has no header; its
  /// cells are of one size, painted from the same rows as the details.
  /// A view other than vsReport leaves the thumbnails.
  TViewStyle ViewStyle() const { return fViewStyle; }
  void SetViewStyle(TViewStyle pStyle);
  /// The icons' size in vsIcon: Small 32, Large 48, ExtraLarge 96, Jumbo
  /// 256 pixels at 96 dpi, larger with a large type. Default Large.
  TVellIconSize IconSize() const { return fIconSize; }
  void SetIconSize(TVellIconSize pSize);
  /// A grid cell in pixels; empty in vsReport.
  QSize CellSize() const { return fViewStyle == TViewStyle::vsReport ? QSize() : fCell; }
  /// Cells in one line of the grid: a row of vsIcon and vsSmallIcon, a
  /// column of vsList.
  int CellsPerLine() const { return fPerLine; }
  /// The grid's hit test and cell rectangles in the icon views (pColumn
  /// cColumnName: the name's part of the cell), the rows' in vsReport.
  THitInfo GetHitInfoAt(QPoint pPoint) override;
  QRect GetDisplayRect(TVirtualNode* pNode, TColumnIndex pColumn) override;
  bool ScrollIntoView(TVirtualNode* pNode, bool pCenter = false) override;
  /// The side of a thumbnail in pixels (for the screen's dpi).
  int ThumbnailSize() const;
  /// Whether the row shows its thumbnail now (not its type's icon).
  bool HasThumbnail(TVirtualNode* pNode) const;
  /// A picture shown faintly under the rows (held in memory: nothing is
  /// written to disk for it); a null image shows none.
  const QImage& BackgroundImage() const { return fBackgroundImage; }
  void SetBackgroundImage(const QImage& pImage);
  TVellBackgroundImageStyle BackgroundImageStyle() const { return fBackgroundImageStyle; }
  void SetBackgroundImageStyle(TVellBackgroundImageStyle pStyle);
  /// The text colour of a row (invalid: the style's), kept until the row
  /// goes or the folder is read again.
  void SetItemTextColor(TVirtualNode* pNode, const QColor& pColor);
  QColor ItemTextColor(TVirtualNode* pNode);
  /// Asked for a row's text colour when it is first painted (or read), so a
  /// folder of many entries asks only for the rows shown; invalid: the
  /// style's. The answer is kept until the entry changes or
  /// InvalidateTextColors.
  std::function<QColor(TVellShellList& pSender, const TVellShellFolderEntry& pEntry)> OnGetTextColor;
  void InvalidateTextColors();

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

  // --- Columns ------------------------------------------------------------------------

  /// The property a column shows; the invalid id for no column.
  TShellColumnId ColumnId(TColumnIndex pColumn) const;
  /// The column showing pId; NoColumn for none.
  TColumnIndex ColumnOfId(const TShellColumnId& pId) const;
  /// A sort by a further column waits for its values, which workers read;
  /// the list sorts again when they are in.
  bool ReadingColumnValues() const { return fCellRead != nullptr; }
  /// The columns the shown folder offers, in its order: all those of the
  /// column engine for a file-system folder or the trash, the drives'
  /// columns in the drives view. The others stay hidden there.
  std::vector<TShellColumnId> OfferedColumns() const;
  /// Shows or hides the column of pId; false for a column the shown folder
  /// does not offer and for hiding the name.
  bool SetColumnVisibility(const TShellColumnId& pId, bool pVisible);
  /// The header's menu (right click on the header): a check entry per
  /// column the folder offers (the name's always checked and disabled), a
  /// separator and "Additional..." (the column selection dialog).
  void FillHeaderMenu(QMenu& pMenu);
  /// The column selection dialog over the offered columns; what it returns
  /// is shown and hidden.
  void ShowColumnSelectionDialog();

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

  /// Asked before every command with its verb and items; AllowExecute false
  /// refuses it.
  std::function<void(TVellShellList& pSender, const std::string& pCommand,
                     const std::shared_ptr<IItemIdListCollection>& pItems, bool& pAllowExecute)>
      OnBeforeShellCommand;
  /// Asked after OnBeforeShellCommand; fCancel refuses the command.
  std::function<void(TVellShellList& pSender, TBeforeCommandEventArgs& pArgs)> OnBeforeCommand;
  /// The list's link of the before-command chain: both handlers, then (when
  /// allowed) a new clipboard command ends the ghosting of an earlier cut.
  /// False refuses.
  bool BeforeCommand(TBeforeCommandEventArgs& pArgs);
  /// Runs pCommand through the chain with pPaths (empty: the shown folder).
  bool AllowCommand(const TShellCommand& pCommand, const std::vector<std::string>& pPaths,
                    TCommandSource pSource = TCommandSource::Call);
  /// Runs the command on the selection: open (a folder or a link to one is
  /// shown in the list, anything else opened by the desktop), Open with,
  /// copy, cut, delete (to the trash, or for good without soAllowUndo),
  /// rename (in place), properties. False when nothing is selected, the
  /// chain refuses or the command did not start.
  bool InvokeCommandOnSelected(const TShellCommand& pCommand,
                               TCommandSource pSource = TCommandSource::Call);
  /// Runs the command on the shown folder: paste, "NewFolder", properties.
  bool InvokeCommandOnFolder(const TShellCommand& pCommand,
                             TCommandSource pSource = TCommandSource::Call);
  /// Shows the selection's context menu at the screen point; the verb
  /// chosen (empty for none). ExecContextMenu, when set, shows the menu
  /// instead (tests).
  std::string ShowContextMenu(QPoint pScreenPoint);
  std::function<QAction*(QMenu& pMenu, QPoint pScreenPoint)> ExecContextMenu;
  /// Told the verb chosen in the context menu; pExecute false drops it.
  std::function<void(TVellShellList& pSender, const std::string& pVerb, bool& pExecute)>
      OnContextMenuSelect;
  /// The desktop's associations of "Open with" (empty: read when needed).
  std::shared_ptr<const TMimeApps> MimeApps;
  /// Reported after a command with what it did: the operations, the files
  /// and the destination. A move, a paste, a delete and a drop are
  /// reported when the file-operation engine has ended, for the items it
  /// confirms; a vanished entry alone is never reported as moved.
  std::function<void(TVellShellList& pSender, TVellShellOperations pOperations,
                     const std::vector<std::string>& pFiles, const std::string& pDestination)>
      OnOperation;
  /// Asked by the Properties entries with the paths (the selection, or the
  /// shown folder); without it they are not offered.
  std::function<void(TVellShellList& pSender, const std::vector<std::string>& pPaths)> OnProperties;

  /// Starts editing the focused selected row's name in place (F2); false
  /// when nothing is selected, the list is read-only or the chain refuses.
  /// Enter renames (RenameItem; a refused name is reported and the editor
  /// stays), Escape cancels.
  bool EditSelected();
  /// The editor while a name is edited, else nullptr.
  QLineEdit* NameEditor() const { return fNameEditor; }
  /// Asked for every error a command meets (the text); without it the
  /// error goes to the debug log and, with ShowErrorMessages, a message box.
  std::function<void(const std::string& pText)> OnError;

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
  /// Fills pMenu with the background commands: Sort (one entry per column),
  /// Refresh, Paste, Paste as shortcut, New (New folder, then one entry per
  /// template), Properties (with OnProperties).
  void BuildBackgroundMenu(QMenu& pMenu);
  /// Makes a symbolic link in the shown folder to each file on the
  /// clipboard (named as the file; "name (1)" ... when taken); the links
  /// made. A file that fails is reported and the next one follows.
  std::vector<std::string> PasteAsLinks();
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
  /// Whether the row's entry was cut to the clipboard (shown ghosted).
  bool IsCut(TVirtualNode* pNode) const;
  /// Ends the ghosting of every cut row.
  void ClearCutState();

  // --- Drag and drop --------------------------------------------------------------------

  /// The effect a drag without keys takes (deDefault: move within one file
  /// system, else copy; Ctrl copies, Shift moves, both link).
  TVellDropEffect CopyMode = TVellDropEffect::deDefault;
  /// The effects a drop onto the list may take.
  TVellDropEffects AllowedDropEffects{TVellDropEffect::deCopy, TVellDropEffect::deMove,
                                      TVellDropEffect::deLink};
  /// Asked before a drop is carried out with the target folder and the
  /// files; pExecuteDrop false stops it.
  std::function<void(TVellShellList& pSender, const std::string& pTarget,
                     const std::vector<std::string>& pFiles, bool& pExecuteDrop)>
      OnBeforeShellDrop;
  /// The folder a drop at the viewport point goes to (a folder row, else the
  /// shown folder) and its effect for the files and keys; deNone refuses.
  /// Public for tests.
  TVellDropEffect DropEffectAt(QPoint pPoint, const std::vector<std::string>& pFiles,
                               Qt::KeyboardModifiers pKeys, std::string& pTarget);
  /// Carries out a drop of pFiles into pTarget with the effect, through the
  /// file-operation runner (a link: symbolic links); false when nothing
  /// was started. Public for tests.
  bool DropFiles(const std::vector<std::string>& pFiles, const std::string& pTarget,
                 TVellDropEffect pEffect);
  /// The data a drag of the selection carries (text/uri-list and
  /// x-special/gnome-copied-files); nullptr with nothing selected, or when
  /// OnBeforeShellDrag clears it (no drag then).
  QMimeData* CreateDragData();
  /// May look at, replace or clear (no drag) the data of a drag; the list
  /// owns what it is left with.
  std::function<void(TVellShellList& pSender, QMimeData*& pDraggedFiles)> OnBeforeShellDrag;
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
  /// The mouse's back and forward buttons move in the history.
  void mousePressEvent(QMouseEvent* pEvent) override;
  bool viewportEvent(QEvent* pEvent) override;
  void showEvent(QShowEvent* pEvent) override;
  void DoStartDrag() override;
  void paintEvent(QPaintEvent* pEvent) override;
  void UpdateScrollBars() override;
  /// The list view scrolls sideways under the wheel.
  void wheelEvent(QWheelEvent* pEvent) override;
  void SelectRowsInBand(const QRect& pContentRect) override;

private:
  bool IsGrid() const { return fViewStyle != TViewStyle::vsReport; }
  /// vsList fills its lines top to bottom and scrolls sideways.
  bool IsColumnMajor() const { return fViewStyle == TViewStyle::vsList; }
  int GridIconSide() const;
  int GridMargin() const;
  /// The cell size and the cells per line for the font and the viewport.
  void LayoutGrid();
  /// The cell of the entry at row pIndex in viewport coordinates.
  QRect CellRect(int64_t pIndex) const;
  /// The row of the cell under the viewport point; -1 for none.
  int64_t CellIndexAt(QPoint pPoint) const;
  /// The cell's name part (where the name is painted and edited).
  QRect CellTextRect(const QRect& pCell) const;
  void PaintGrid(QPainter& pPainter, const QRect& pDirty);
  void PaintCell(QPainter& pPainter, TVirtualNode* pNode, const QRect& pCell);
  /// The arrows, Home, End and the page keys in the grid; true when used.
  bool HandleGridKey(QKeyEvent* pEvent);
  /// Every row asks its icon again (of the size the view now shows).
  void ResetIcons();
  struct TNodeData;
  TNodeData* DataOf(TVirtualNode* pNode) const;
  TVirtualNode* AddEntry(TVellShellFolderEntry pEntry);
  void RemoveEntry(const std::string& pPath);
  /// Adds or updates the row of pPath from the file system, removes it when
  /// the entry is gone.
  void SyncEntry(const std::string& pPath);
  /// Whether the entry is shown: hidden names, the filter, OnAddItem.
  bool Listed(const TVellShellFolderEntry& pEntry);
  void EnsureType(TNodeData& pData);
  bool IsInFolder(const std::string& pPath) const;
  /// The shown folder is gone: up while that works, else straight to the
  /// nearest folder that exists.
  void LeaveVanishedFolder();
  bool ShowFolder(const std::string& pPath, std::string* pError);
  /// Shows entries read for pPath (the list's part of ShowFolder).
  void ShowEntries(const std::string& pPath, const std::string& pDiskFolder,
                   std::vector<TVellShellFolderEntry> pEntries);
  /// A network folder is read on a worker (the browse list can take
  /// seconds); the list fills, or reports the error, when it is back.
  bool StartNetworkRead(const std::string& pPath);
  /// The cells of a further column that a sort needs, read on workers when
  /// there are more of them than a paint reads: the list sorts again once
  /// they are in. True when every row of pColumn has its cell now.
  bool EnsureColumnCells(TColumnIndex pColumn);
  struct TCellRead;
  void CellsArrived(const std::shared_ptr<TCellRead>& pRead);
  void CancelCellRead();
  std::shared_ptr<TCellRead> fCellRead;
  std::vector<std::pair<std::thread, std::shared_ptr<TCellRead>>> fCellWorkers;
  struct TNetworkRead;
  std::shared_ptr<TNetworkRead> fNetworkRead;
  std::vector<std::pair<std::thread, std::shared_ptr<TNetworkRead>>> fNetworkWorkers;
  void CancelNetworkRead();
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
  /// A column's width for the font: room for its usual texts.
  int FittedWidth(TColumnIndex pColumn);
  /// Every column's visibility as the folder kind starts with it: the
  /// offered columns the engine shows by default.
  void ApplyDefaultColumns();
  const TFileListOperationRunner& Runner() const;
  const TMimeApps& Apps();
  bool RunMenuVerb(const std::string& pVerb, const std::vector<std::string>& pPaths,
                   TCommandSource pSource);
  bool DeleteItems(const std::vector<std::string>& pPaths, bool pToTrash);
  void Report(TVellShellOperations pOperations, const std::vector<std::string>& pFiles,
              const std::string& pDestination);
  bool HandleOpen(const std::string& pPath);
  void FinishNameEdit(bool pCommit);
  /// What an allowed command ends: a clipboard command the earlier cut.
  void CommandAllowed(const TShellCommand& pCommand);
  /// The row F2 edits: the focused one when selected, else the first selected.
  TVirtualNode* EditedNode();
  /// Opens the name editor on the row without asking the chain.
  bool StartNameEdit(TVirtualNode* pNode);
  bool PasteInto(const std::string& pFolder);
  /// Symbolic links in pFolder to each file (the next free name); the made.
  std::vector<std::string> MakeLinks(const std::vector<std::string>& pFiles,
                                     const std::string& pFolder);
  void EditPath(const std::string& pPath);
  std::string InfoTipOf(TVirtualNode* pNode);
  void AddToHistory();
  void ConnectDragAndDrop();
  void StoreViewSettings();
  /// The view state of the shown folder for the persistent kinds; nullptr
  /// when it cannot be opened.
  std::unique_ptr<TVellViewSettingsPropertyBag> OpenPropertyBag();
  void StorePersistentViewSettings();
  /// False when nothing could be read (the list keeps what it has).
  bool RestorePersistentViewSettings();
  /// Asks the thumbnail pool for the row's thumbnail once.
  void RequestThumbnail(TVirtualNode* pNode);
  class TThumbnailReceiver;
  friend class TThumbnailReceiver;
  void ThumbnailArrived(const QImage& pImage, int64_t pTag);
  void RestoreViewSettings();
  /// The row's icon as a picture (a drag shows it); null for none.
  QPixmap RowIcon(TVirtualNode* pNode);

  std::string fPath;
  /// The folder on disk whose entries are listed and watched: the path, the
  /// trash's files/ folder, empty for the drives view.
  std::string fDiskFolder;
  bool fShowHidden = false;
  bool fShowParentFolder = false;
  bool fThumbnails = false;
  TViewStyle fViewStyle = TViewStyle::vsReport;
  TVellIconSize fIconSize = TVellIconSize::Large;
  QSize fCell;
  int fPerLine = 1;
  // Paint scratch of the grid, kept between cells.
  std::string fPaintText;
  QString fPaintName;
  QStringDecoder fPaintDecoder{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless};
  static constexpr int cThumbnailSideAt96 = 72;
  static constexpr size_t cThumbnailLimit = 3000;
  /// The path each asked thumbnail was asked for, by row record number.
  std::unordered_map<uint32_t, std::string> fThumbnailPaths;
  /// Receives the pool's thumbnails; the work items hold it weakly, so
  /// none arrives once the list is gone.
  std::shared_ptr<TThumbnailReceiver> fThumbnailReceiver;
  /// Cancelled when the rows are read again: the requests for the old rows
  /// are dropped.
  CancellationToken fThumbnailToken;
  QImage fBackgroundImage;
  QPixmap fBackgroundPixmap;
  TVellBackgroundImageStyle fBackgroundImageStyle = TVellBackgroundImageStyle::bisTiled;
  std::string fFilter;
  std::vector<std::string> fFilterMasks;
  std::vector<std::string> fHistory;
  int fHistoryIndex = -1;
  bool fIsMoving = false;
  bool fFilled = false;
  /// Set while a drag this list started runs: no drop onto its own folder.
  bool fDragging = false;
  QLineEdit* fNameEditor = nullptr;
  std::string fEditedPath;
  std::shared_ptr<const TMimeApps> fApps;
  /// The columns of one kind of folder as the user left them.
  struct TViewSettings {
    std::vector<int> Widths;
    std::vector<bool> Visible;
    TColumnIndex SortColumn = NoColumn;
    TSortDirection SortDirection = TSortDirection::sdAscending;
  };
  std::map<TVellShellFolder, TViewSettings> fKeptViewSettings;
  int fFullRefreshCount = 0;
  std::unordered_map<std::string, TVirtualNode*> fNodes;
  std::unique_ptr<TVellShellChangeNotifier> fNotifier;
  std::unique_ptr<TShellListImages> fImages;
};

} // namespace norvane
