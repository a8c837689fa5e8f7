// TVellDriveList: the list in which the user chooses which drives and folders
// a search covers. It lists the drives of "This PC" (the mounts of real file
// systems and the index's "vdisk:" images), plus the folders and shares the
// user added, each with a check box, its size, its free space and a bar of
// the free space coloured by warning and error levels. It follows mounts and
// unmounts through the change notifier (which the kernel wakes on every
// change of the mount table) and reads the space figures again every 10
// seconds in the background. The checked entries (CheckedDrives) are what
// the location presenter makes the search roots. In the location pop-up the
// list is the model of the search-location strip: its owner fills it with
// the locations (OwnerFilled), and a pin column marks the pinned ones.
//
// TVellDriveListItem carries an entry's figures; TDriveListItemDataWorkItem
// reads them off the GUI thread. GUI thread only.
#pragma once

#include "shell/PathList.h"
#include "shell/WorkItems.h"
#include "shellui/CustomFileList.h"

#include <QColor>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPainter;

namespace norvane {

class IOneShotTimer;
class TVellDriveList;

/// The Windows drive types the list branches on (GetDriveTypeW codes).
inline constexpr uint32_t DRIVE_UNKNOWN = 0;
inline constexpr uint32_t DRIVE_NO_ROOT_DIR = 1;
inline constexpr uint32_t DRIVE_REMOVABLE = 2;
inline constexpr uint32_t DRIVE_FIXED = 3;
inline constexpr uint32_t DRIVE_REMOTE = 4;
inline constexpr uint32_t DRIVE_CDROM = 5;
inline constexpr uint32_t DRIVE_RAMDISK = 6;

/// The drive type of the drive that holds pPath: the kind of its mount
/// (platform/MountTable.h); a "vdisk:" image is a fixed drive; a UNC path a
/// network one; DRIVE_NO_ROOT_DIR for a path that does not exist. Blocking
/// (reads the mount table).
uint32_t GetDriveTypeOfPath(std::string_view pPath);

/// An entry of the drive list: its path and its drive's figures.
class TVellDriveListItem : public TVellFileListItem {
public:
  using TVellFileListItem::TVellFileListItem;

  /// Bytes; 0 until the figures arrive.
  int64_t FreeSpace() const { return fFreeSpace; }
  /// Bytes; -1 until the figures arrive.
  int64_t TotalSpace() const { return fTotalSpace; }
  /// FreeSpace / TotalSpace × 100; 0 while TotalSpace < 1.
  double PercentFree() const;
  /// The drive type of the entry's path, determined on first use (an
  /// undetermined answer is asked again next time).
  uint32_t DriveType();
  bool IsAvailable() const { return fTotalSpace > 0; }
  /// The text the owner added the entry with, in an owner-filled list (so a
  /// location keeps the form it was given, trailing separator and all);
  /// otherwise the path of the entry's item.
  std::string Path() const override;
  bool CheckIfExistsTestRunning() const;
  /// The info tip of the last data read; "-" until one was read.
  std::string SystemTooltip = "-";

  /// Nothing while the existence check runs.
  void ResetData() override;
  /// An unavailable entry gets an empty text.
  void AddColumnText(TVistrel& pEngine, int pColumnNumber, int pSubItemIndex) override;
  void ResetSizeData() override;

private:
  friend class TVellDriveList;
  int64_t fFreeSpace = 0;
  int64_t fTotalSpace = -1;
  uint32_t fDriveType = DRIVE_UNKNOWN;
  std::shared_ptr<IWorkItem> fCalculationWorkItem;
  std::string fLocation;
};

/// Reads an entry's size, free space and info tip on a worker thread.
class TDriveListItemDataWorkItem : public TCalculateSpaceWorkItem {
public:
  using TCalculateSpaceWorkItem::TCalculateSpaceWorkItem;
  void DoWork() override;
  void WorkDone() override;
  /// For 1 the info tip read; empty otherwise. Read after the work ended.
  std::string GetStringValue(int pAttribute) const;
  /// Whether its completion has begun (main thread): only then is the tip
  /// no longer written by a worker.
  bool IsDone() const { return fDone; }

private:
  TItemIdListPtr fTipItem; // set before queuing
  std::string fSystemTooltip;
  bool fDone = false;
  friend class TVellDriveList;
};

using TOnDriveSpaceChanged = std::function<void(QObject* pSender, const std::string& pPath,
                                                int64_t pTotalSpace, int64_t pFreeSpace)>;

class TVellDriveList : public TVellCustomFileList {
  Q_OBJECT

public:
  explicit TVellDriveList(QWidget* pParent = nullptr);
  ~TVellDriveList() override;

  TVellDriveListItem* DriveItem(int pIndex) const;
  TVellDriveListItem* DriveItemOf(const std::string& pPath) const;

  // --- Population --------------------------------------------------------------------

  /// Lists "This PC" in the background (when no listing runs); each drive
  /// found is added unchecked.
  void FillDriveList();
  /// A listing of "This PC" is running.
  bool IsPopulating() const;
  /// AddDrive; a checked entry is scrolled into view.
  TVellFileListItem* Add(const std::string& pPath, bool pChecked, int pPos = -1) override;
  using TVellCustomFileList::Add;
  /// Adds a drive or folder unless ExcludeList holds it; an existing entry
  /// is reused. With check boxes the entry is unchecked, or checked with
  /// pChecked. nullptr when excluded or refused.
  TVellFileListItem* AddDrive(const std::string& pPath, bool pChecked);
  /// Appends a bare entry for a path the user types, checked with pChecked
  /// and check boxes, and opens its label editor; nullptr while a label is
  /// edited.
  TVellFileListItem* AddEditable(const std::string& pPath, bool pChecked);

  /// The paths of the entries whose state is exactly checked (a grayed one
  /// is not), sorted.
  std::vector<std::string> CheckedDrives() const;

  // --- The owner's list ------------------------------------------------------------------

  /// The owner fills the list (the location pop-up): "This PC" is not listed
  /// by the list itself, mounts, unmounts and renames are the owner's to
  /// follow (the list only reads the figures again), FullRefresh keeps every
  /// entry with its check state, and an entry's path is the text it was
  /// added with. Default false.
  bool OwnerFilled() const { return fOwnerFilled; }
  void SetOwnerFilled(bool pValue);
  /// The owner has finished its first fill (errors about refused entries
  /// are told from then on).
  bool FillFinished = false;
  /// The entry of the same path (SamePath); nullptr for none.
  TVellDriveListItem* Find(std::string_view pPath) const;
  /// Checks or unchecks the entry of pPath (OnCheckStateChanged when it
  /// changes); nothing without an entry.
  void SetChecked(std::string_view pPath, bool pChecked);
  /// The same with any state: ssGrayed marks a location that cannot be used
  /// now (shown half checked, not in CheckedDrives; a click checks it again).
  void SetCheckState(std::string_view pPath, TVellSelectionState pState);
  /// Removes the entry of pPath (OnDeletion after it went).
  void Delete(std::string_view pPath);
  /// Puts pPath on ExcludeList, which removes its entry.
  void ExcludeListAdd(std::string_view pPath);
  void ExcludeListRemove(std::string_view pPath);
  bool IsExcluded(std::string_view pPath) const;
  /// The paths of ExcludeList.
  std::vector<std::string> ExcludedPaths() const;
  /// The checked entries' paths in the order the list shows them.
  std::vector<std::string> CheckedPaths() const;
  /// The paths of the entries in the order the list shows them.
  std::vector<std::string> ItemPaths() const;

  /// The columns' widths as "KEY=width" (the column id's key text, the
  /// width at 96 dpi; -1 for a hidden column), to be stored with the settings.
  std::vector<std::string> ColumnLayout() const;
  /// Shows, hides and sizes the columns as stored (entries of other columns,
  /// and malformed ones, are passed over).
  void SetColumnLayout(const std::vector<std::string>& pEntries);

  // --- The pin column ---------------------------------------------------------------------

  /// The id of the narrow "Pin" column.
  static TShellColumnId PinColumnId();
  /// Gives the list a "Pin" column (35 px, in front of the name) in which
  /// IsPinned rows show a pin and the hot row a faint one; a left click in it
  /// raises OnPinColumnClick with the row's path. Sorted by it, pinned rows
  /// come first, each group in natural order ("Folder 2" before "Folder 10").
  void SetHasPinColumn(bool pValue);
  bool HasPinColumn() const { return fHasPinColumn; }
  /// Hidden, no pins show and clicks there pin nothing.
  bool PinColumnVisible() const;
  void SetPinColumnVisible(bool pValue);
  /// The collection index of the pin column; -1 when there is none.
  int PinColumn() const;
  std::function<bool(const std::string& pPath)> IsPinned;
  std::function<void(const std::string& pPath)> OnPinColumnClick;

  // --- Settings --------------------------------------------------------------------------

  /// Paths never shown: a path added here goes from the view.
  TVellPathList& ExcludeList() { return *fExcludeList; }
  void SetExcludeList(const std::vector<std::string>& pPaths);
  bool ShowShellObjectNames() const { return fShowShellObjectNames; }
  void SetShowShellObjectNames(bool pValue);
  TColor StatusBarColor() const { return fStatusBarColor; }
  /// A new colour repaints the bars; the entries and their check states stay.
  void SetStatusBarColor(TColor pValue);
  TColor WarnColor = 0x00FFFF;
  TColor ErrorColor = 0x0000FF;
  int WarnLevelPercent = 8;
  int ErrorLevelPercent = 2;
  /// Milliseconds between two readings of the figures; 0 stops the timer
  /// after its next tick.
  uint32_t DefaultUpdateInterval = 10000;
  void SetReadOnly(bool pValue) override;

  TOnDriveSpaceChanged OnDriveSpaceChanged;

  // --- Refresh -----------------------------------------------------------------------------

  /// Lists "This PC" again (new drives appear) and reads every entry's figures.
  void SmartRefresh() override;
  /// Rebuilds the columns and the entries; the entries the user added and
  /// the check states stay.
  void FullRefresh() override;
  /// Reads the entry's figures in the background, unless a reading or an
  /// existence check is pending for it ("\\*" has none).
  void UpdateDriveData(TVellDriveListItem& pEntry);
  void StartDataWorkItem(TVellDriveListItem& pEntry);
  /// The figures of pPath arrived (main thread).
  void DiskSpaceCalculated(const std::string& pPath, int64_t pTotalSpace, int64_t pFreeSpace);
  /// One tick of the periodic reading.
  void UpdateTimerTimer();
  void HandlePathNotification(TNotificationEvent pEvent, const std::string& pPath1,
                              const std::string& pPath2) override;
  void HandlePidlNotification(TNotificationEvent pEvent, const TItemIdListPtr& pItemIdList1,
                              const TItemIdListPtr& pItemIdList2);
  void ItemIdListsReceived(IItemIdListWorkItem& pWorkItem) override;
  void RefreshView() { viewport()->update(); }

  // --- Items, columns and drawing ------------------------------------------------------------

  void CreateColumns() override;
  /// The free-percentage entry stays in the header menu, at its column's
  /// place, while the column is hidden.
  void CreateHeaderMenu() override;
  /// The free-percentage column keeps its place wherever it is shown from.
  int GetColumnInsertPosition(TVellShellListColumn& pColumn) const override;
  void InitializeItem(TVellCheckableListItem& pItem) override;
  void FillItemData(TVellCheckableListItem& pItem, int pColumn, bool pForce) override;
  std::string GetItemDisplayName(TVellCheckableListItem& pItem,
                                 TVistrel* pEngine = nullptr) override;
  void DoSort() override;
  /// The colour of an entry's bar: StatusBarColor for an optical drive;
  /// else ErrorColor below ErrorLevelPercent, WarnColor below
  /// WarnLevelPercent, StatusBarColor otherwise (strict comparisons).
  TColor GetBarColor(TVellDriveListItem& pEntry);
  /// The bar: a framed box inset by pInset, filled for pPercent of its width
  /// with pBarColor, the text centred over it.
  static void DrawPercentBar(QPainter& pPainter, const QRect& pRect, double pPercent,
                             const QColor& pBarColor, int pInset, const std::string& pText,
                             const QPalette& pPalette);
  /// The columns besides the name that the user can show and hide.
  std::vector<TShellColumnId> ShellColumnsOfTheList();
  /// The collection index of the free-percentage column; -1 when hidden.
  int FreePercentageColumn() const;
  /// The order of two entries by the sort column.
  int CompareItems(TVellCheckableListItem& pItem1, TVellCheckableListItem& pItem2) override;

protected:
  std::unique_ptr<TVellCheckableListItem> CreateItem() override;
  void EditCancelled(TVellFileListItem* pItem) override;
  void DiskSpaceArrived(const std::string& pPath, int64_t pTotal, int64_t pFree) override {
    DiskSpaceCalculated(pPath, pTotal, pFree);
  }
  void keyPressEvent(QKeyEvent* pEvent) override;
  void closeEditor(QWidget* pEditor, QAbstractItemDelegate::EndEditHint pHint) override;
  void drawRow(QPainter* pPainter, const QStyleOptionViewItem& pOption,
               const QModelIndex& pIndex) const override;
  void showEvent(QShowEvent* pEvent) override;
  bool viewportEvent(QEvent* pEvent) override;

private:
  void ExcludeListAdded(const std::string& pPath);
  void FinishEditing(TVellFileListItem* pItem, const std::string& pText, bool pCancelled);
  void UpdateAvailability(TVellDriveListItem& pEntry, bool pCheckIfExists);
  void RestartTimer(int pMilliseconds);

  std::unique_ptr<TVellPathList> fExcludeList;
  bool fShowShellObjectNames = true;
  TColor fStatusBarColor = 0xFF9090;
  bool fOldReadOnly = true;
  bool fRefreshLater = false;
  bool fFirstFill = true;
  // The text typed into the label editor of an editable entry.
  std::string fTypedText;
  bool fTyped = false;
  std::unique_ptr<IOneShotTimer> fUpdateTimer;
  std::shared_ptr<IWorkItem> fEnumeratorWorkItem;
  int fTotalSpaceShellColumnIndex = -1;
  int fFreeSpaceShellColumnIndex = -1;
  int fNetworkAddressShellIndex = -1;
  bool fOwnerFilled = false;
  bool fHasPinColumn = false;
  bool fPinColumnHidden = false;
  int fPinColumnWidth = 0;
  // The path the next entry made by CreateItem keeps (owner-filled list).
  std::string fPendingLocation;
};

} // namespace norvane
