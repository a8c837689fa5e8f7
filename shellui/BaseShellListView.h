// TVellBaseShellListView: the common base of every list in the program that
// shows shell items in columns (the folder list, the path list, the drive
// list). A Qt tree view in the list's report form over a model of its own:
// items are plain objects with their caption and one text and raw value per
// column; the columns are bound to shell columns, keep the rule that the
// header's section N shows sub-item N-1, remember their widths per kind of
// folder and keep their visual order when one goes; a header menu chooses
// them; the list sorts by one column in one direction with the arrow in the
// header; check boxes, rename in place, a delayed notice of selection
// changes, drag and drop of files and thumbnails come with it.
//
// The descendants decide which columns exist (CreateColumns), fill the items
// (FillItemData) and compare them (CustomCompareFunc). Delays run on the
// user-interface clock (ui/Clock.h). GUI thread only.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "settings/ModelCollections.h" // TColor
#include "shell/ColumnCatalogue.h"
#include "shell/ColumnInfo.h"
#include "shell/ItemIdList.h"
#include "shell/SelectionList.h"
#include "shell/ShellChangeNotifier.h"
#include "shell/ShellHistory.h"
#include "shell/ShellLink.h" // TRefreshLevel
#include "shell/SystemImageList.h"
#include "shell/ViewSettings.h"
#include "shell/Vistrel.h"
#include "shell/VistrelControlHelper.h"
#include "shell/WorkItems.h"

#include <QAction>
#include <QHeaderView>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QTreeView>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QMenu;
class QMimeData;

namespace norvane {

class IOneShotTimer;
class TVellBaseShellListView;
class TVellShellListModel;

/// The icon sizes of the list.
enum class TVellIconSize : uint8_t { Small, Large, ExtraLarge, Jumbo };
/// How the check boxes behave.
enum class TVellCheckMode : uint8_t { None, Simple, SelectionList, AutoCheckSelect };
enum class TVellListItemAction : uint8_t {
  shiPathCheckSucceeded,
  shiPathCheckFailed,
  shiDataLoaded
};
enum class TSortStage : uint8_t { ssBeforeSort, ssAfterSort };
/// What a column change did.
enum class TVellShellColumnChangedEvent : uint8_t { sceShown, sceHidden };
/// The list's forms: report shows the columns; the others show the names.
enum class TViewStyle : uint8_t { vsIcon, vsSmallIcon, vsList, vsReport };
std::string_view EnumTypeName(TVellIconSize);
std::string_view EnumIdentifier(TVellIconSize pValue);
std::string_view EnumTypeName(TVellCheckMode);
std::string_view EnumIdentifier(TVellCheckMode pValue);

using TColumnArray = std::vector<TShellColumnId>;

/// The order key a column has when it is placed among the others.
inline constexpr int kUnpinnedCustomColumnKey = 320;
/// A remembered width that says "nothing remembered".
inline constexpr int kNoRememberedWidth = -3;

// ---------------------------------------------------------------------------
// Columns

class TVellShellListColumns;

/// One column: the shell property it shows and the sub-item that holds its
/// text (-1: the item's caption).
class TVellShellListColumn {
public:
  explicit TVellShellListColumn(TVellShellListColumns* pCollection);

  /// The position in the collection, which is also the visual position.
  int Index() const;
  TVellShellListColumns& Collection() const { return *fCollection; }

  int ShellIndex() const { return fShellIndex; }
  /// Binds the column to another shell column number (no width) and marks
  /// its values dirty.
  void SetShellIndex(int pValue);
  const TShellColumnId& ShColumnId() const { return fShColumnId; }
  void SetShColumnId(const TShellColumnId& pValue);
  int SubItemIndex() const { return fSubItemIndex; }
  void SetSubItemIndex(int pValue) { fSubItemIndex = pValue; }
  /// A custom column's own visibility; a shell column is always visible (a
  /// hidden one is removed).
  bool Visible() const { return fShellIndex < 0 ? fVisible : true; }
  void SetVisible(bool pValue);

  int Width() const { return fWidth; }
  void SetWidth(int pValue);
  /// 0: no limit of its own; 1 keeps a hidden custom column shut.
  int MaxWidth() const { return fMaxWidth; }
  void SetMaxWidth(int pValue) { fMaxWidth = pValue; }
  const std::string& Caption() const { return fCaption; }
  void SetCaption(std::string pValue);
  TAlignment Alignment() const { return fAlignment; }
  void SetAlignment(TAlignment pValue);

  int FormerWidth = 100;
  bool SubItemsDirty = false;
  int FixedPosition = -1;
  bool Remove = false;
  int Tag = 0;
  int ImageIndex = -1;

  /// The description of the column with its width back at 96 dpi.
  TColumnInfo GetColumnInfo() const;
  /// Binds to shell column pNumber of the view's folder; a positive pWidth
  /// then becomes the width.
  void BindToShellColumn(int pNumber, int pWidth);
  /// Id, number, caption, alignment and width (at the view's dpi; 100 for a
  /// zero width) from a description, which the view's OnGetColumnInfo may
  /// change first.
  void SetFromColumnInfo(TColumnInfo pInfo);
  void HideCustomColumn();
  void ShowCustomColumn();

private:
  friend class TVellShellListColumns;
  friend class TVellBaseShellListView;
  TVellShellListColumns* fCollection;
  int fShellIndex = -1;
  int fSubItemIndex = -1;
  bool fVisible = true;
  TShellColumnId fShColumnId;
  int fWidth = 100;
  int fMaxWidth = 0;
  std::string fCaption;
  TAlignment fAlignment = TAlignment::taLeftJustify;
};

/// The columns of a view, in visual order.
class TVellShellListColumns {
public:
  explicit TVellShellListColumns(TVellBaseShellListView* pOwner) : fOwner(pOwner) {}

  TVellBaseShellListView* Owner() const { return fOwner; }
  int Count() const { return static_cast<int>(fColumns.size()); }
  TVellShellListColumn& operator[](int pIndex) const {
    return *fColumns.at(static_cast<size_t>(pIndex));
  }
  int IndexOf(const TVellShellListColumn* pColumn) const;

  /// A custom column with the next custom number.
  TVellShellListColumn& Add();
  /// A custom column of id CreateCustomId(pPid); EArgumentException "pPid
  /// must be unique." when that id is taken. Its sub-item is the next one.
  TVellShellListColumn& Add(uint32_t pPid);
  /// A column appended without consuming a custom number (its id is set by
  /// the caller).
  TVellShellListColumn& AddPlain();
  /// The owner shows the column; nullptr when it could not.
  TVellShellListColumn* Show(const TShellColumnId& pId);
  /// Removes the column at pIndex through the owner (its sub-items go too).
  void Delete(int pIndex);
  /// Hides the column through the owner.
  void Delete(const TShellColumnId& pId);
  void Clear();
  /// Moves a column to another collection position.
  void Move(int pFrom, int pTo);
  /// Orders the columns by sub-item, drops those marked Remove and numbers
  /// the sub-items 0, 1, 2 ... again (the name column -1). The objects of
  /// the columns that stay are kept.
  void RebuildBySubItem();

  TVellShellListColumn* GetColumnBySHColumnId(const TShellColumnId& pId) const;
  TVellShellListColumn* GetColumnByShellIndex(int pShellIndex) const;
  /// The column whose text is sub-item pSubItemIndex; nullptr for none.
  TVellShellListColumn* GetColumnBySubItemIndex(int pSubItemIndex) const;
  /// Some column after the first is a custom one.
  bool HasCustomColumns() const;
  bool IsCustomColumn(int pIndex) const;

  /// Remembers the ids in collection order.
  void StoreCurrentColumnOrder();
  /// Gives the remembered ids that still have a column the positions 0, 1,
  /// 2 ...; the others follow them.
  void ResetStoredColumnOrder();
  const TColumnArray& StoredColumnOrder() const { return fColumnOrder; }

  /// One line per column, each introduced by CRLF: "index: caption,
  /// SubItemIndex: n".
  std::string ToString() const;

  void BeginUpdate() { ++fUpdateCount; }
  void EndUpdate();
  int UpdateCount() const { return fUpdateCount; }

private:
  friend class TVellShellListColumn;
  void Changed();

  TVellBaseShellListView* fOwner;
  std::vector<std::unique_ptr<TVellShellListColumn>> fColumns;
  uint32_t fNextColumnId = 0;
  TColumnArray fColumnOrder;
  int fUpdateCount = 0;
};

// ---------------------------------------------------------------------------
// Items

/// The item of every shell list: the shell item it shows, its check state,
/// a caption computed on demand, a text colour, and one text and raw value
/// per sub-item column. Plain data; the view's model shows it.
class TVellCheckableListItem {
public:
  explicit TVellCheckableListItem(TVellBaseShellListView* pListView);
  virtual ~TVellCheckableListItem();
  TVellCheckableListItem(const TVellCheckableListItem&) = delete;
  TVellCheckableListItem& operator=(const TVellCheckableListItem&) = delete;

  TVellBaseShellListView* ListView() const { return fListView; }
  /// The row of the item; -1 when it is in no list.
  int Index() const;

  /// The explicit caption when set, else the computed one.
  virtual std::string Caption() const;
  /// A non-empty explicit caption also drops the computed one.
  virtual void SetCaption(std::string pValue);
  bool IsCaptionSet() const { return !fExplicitCaption.empty(); }
  void SetComputedCaption(std::string pValue) { fCaption = std::move(pValue); }

  /// The column texts; an empty list is filled through the view first.
  virtual std::vector<std::string>& SubItems();
  /// Without filling.
  std::vector<std::string>& RawSubItems() { return fSubItems; }
  const std::vector<TVariant>& Values() const { return fValues; }

  /// ssUnused while the state image is negative; else the five-state value.
  virtual TVellSelectionState CheckState() const;
  /// Nothing for the same state; raises OnCheckStateChanged of the view when
  /// the item had a state before.
  virtual void SetCheckState(TVellSelectionState pValue);
  /// True only for ssChecked: a partly selected entry is no selection of
  /// its own.
  virtual bool Checked() const;
  virtual void SetChecked(bool pValue);
  int StateIndex() const { return fStateIndex; }

  int ImageIndex = -1;
  int OverlayIndex = -1;

  virtual std::string Path() const;
  const TItemIdListPtr& AbsoluteItemIdList();
  /// Stores the item (never nullptr), takes its last part as relative list
  /// and marks the sub-items unfilled.
  void SetAbsoluteItemIdList(TItemIdListPtr pValue);
  const TItemIdListPtr& RelativePIDL();

  TColor TextColor() const { return fTextColor; }
  void SetTextColor(TColor pValue);
  bool Initialized() const { return fInitialized; }
  void SetInitialized(bool pValue) { fInitialized = pValue; }
  bool SubItemsFilled = false;
  /// The token handed to the background work started for the item;
  /// cancelled when the item goes.
  std::shared_ptr<ICancellationToken> CancellationToken() { return fCancellationToken.Get(); }

  /// Forgets the loaded data (image above 0, sub-items, loaded flags), so
  /// that the next display loads it again.
  virtual void ResetData();
  void FullRefresh() { ResetData(); }

  /// Negative, 0 or positive by the list's sort column (see the view).
  virtual int Compare(TVellCheckableListItem& pItem2);
  /// The order of shell column pShellIndex between this item and another:
  /// by the raw values, else by the texts. 0 for a negative column.
  virtual int CompareByShellColumn(TVellCheckableListItem& pItem2, int pShellIndex);
  /// The raw value and text of a column for sorting: from the sub-items
  /// when the column is shown, else read from the item.
  TVariant SortValue(const TShellColumnId& pColumnId, std::string& pText);

  /// pSubItemIndex -1 sets the caption; otherwise text and raw value of the
  /// sub-item. EArgumentException "Not enough subitems" beyond the sub-items.
  virtual void SetValue(int pSubItemIndex, const std::string& pValue,
                        const TVariant& pVariantValue);
  void SetValue(int pSubItemIndex, const std::string& pValue) {
    SetValue(pSubItemIndex, pValue, TVariant::FromString(pValue));
  }
  /// The text of the column of pColumnId: caption for the name column;
  /// inserted while the item has fewer sub-items than the list has sub-item
  /// columns, else replaced. Nothing without a list or a column.
  virtual void SetColumnValue(const TShellColumnId& pColumnId, const std::string& pText,
                              const TVariant& pValue);
  void SetColumnText(const TShellColumnId& pColumnId, const std::string& pText) {
    SetColumnValue(pColumnId, pText, TVariant::FromString(pText));
  }
  /// The engine's text of shell column pColumnNumber inserted at
  /// pSubItemIndex when that sub-item exists, else appended.
  virtual void AddColumnText(TVistrel& pEngine, int pColumnNumber, int pSubItemIndex);
  /// Removes the sub-item text and raw value at pIndex when it exists.
  void DeleteSubItem(int pIndex);
  /// The text of a column read from the item itself; empty without item.
  virtual std::string GetColumnText(const TShellColumnId& pColumnId);
  /// The text of the column when the sub-items are filled and hold it;
  /// else (unless pLoaded) read from the item.
  std::string GetValue(const TShellColumnId& pColumnId, bool pLoaded);

protected:
  friend class TVellShellListModel;
  friend class TVellBaseShellListView;
  TVellBaseShellListView* fListView;
  std::string fCaption;
  std::string fExplicitCaption;
  std::vector<std::string> fSubItems;
  std::vector<TVariant> fValues;
  TItemIdListPtr fRelativeItemIdList;
  TItemIdListPtr fAbsoluteItemIdList;
  bool fInitialized = false;

private:
  int fIndex = -1; // kept by the model
  int fStateIndex = -1;
  bool fVclChecked = false;
  bool fSubItemsGetUpdated = false;
  TColor fTextColor;
  norvane::CancellationToken fCancellationToken;
};

/// The item of the path list and the drive list: one arbitrary path, folders
/// first when sorted.
class TVellFileListItem : public TVellCheckableListItem {
public:
  using TVellCheckableListItem::TVellCheckableListItem;
  std::string Path() const override;
  /// A different path becomes the item parsed from it.
  void SetPath(std::string_view pPath);
  bool IsFolder = false;
  /// The entry's info tip as last fetched; "-" until then (and after its
  /// data is reset).
  std::string InfoTip = "-";
  int Compare(TVellCheckableListItem& pItem2) override;
  /// The size in bytes: of a file its directory entry's (-1 when it is
  /// missing); of a folder 0 at first, growing when the background count of
  /// its tree arrives (the list then shows the item again).
  int64_t FileSize();
  int32_t FileCount();
  /// Forgets the size, so that the next FileSize counts again.
  virtual void ResetSizeData();
  void ResetData() override;

private:
  void GetFileSizeAndCount();
  int64_t fFileSize = -1;
  int32_t fFileCount = 0;
};

// ---------------------------------------------------------------------------
// The header

/// The sort arrow of a header section.
enum class TSortArrow : uint8_t { saNone, saUp, saDown };

/// The header of the list: holds the sort arrow per section (logical index),
/// which the list's style hook paints.
class TVellHeaderView : public QHeaderView {
  Q_OBJECT
public:
  explicit TVellHeaderView(QWidget* pParent);
  TSortArrow SortArrow(int pLogicalIndex) const;
  void SetSortArrow(int pLogicalIndex, TSortArrow pArrow);

protected:
  /// Past the last section the header goes on as an empty section, so a
  /// list whose columns are narrower than the view does not show a white
  /// gap beside its captions.
  void paintEvent(QPaintEvent* pEvent) override;

private:
  std::unordered_map<int, TSortArrow> fArrows;
};

/// An entry of the header menu: the column it stands for, and whether it
/// stays in the menu when its column is hidden.
class TVellHeaderMenuItem : public QAction {
  Q_OBJECT
public:
  TVellHeaderMenuItem(QMenu* pMenu, const std::string& pCaption, bool pVisible,
                      const TShellColumnId& pShColId,
                      std::function<void(TVellHeaderMenuItem*)> pOnClick);
  const TShellColumnId& ColumnId() const { return fColumnId; }
  bool Sticky = false;
  /// The first column entry of the menu for the id; nullptr for none.
  static TVellHeaderMenuItem* FindBySHColId(QMenu* pMenu, const TShellColumnId& pShColId);

private:
  TShellColumnId fColumnId;
};

// ---------------------------------------------------------------------------
// The view

using TOnCheckStateChanged = std::function<void(
    QObject* pSender, int pItemIndex, const std::string& pPath, TVellSelectionState pCheckState)>;
/// The list's selection event (the mediator has its own TItemIdListEvent).
using TListItemIdListEvent =
    std::function<void(QObject* pSender, const TItemIdListPtr& pItemIdList)>;
using TOnListItemEvent = std::function<void(QObject* pSender, TVellCheckableListItem* pItem,
                                            TVellListItemAction pAction)>;
using TOnOperation =
    std::function<void(QObject* pSender, TVellShellOperations pOperation,
                       const std::vector<std::string>& pFiles, const std::string& pDestination)>;
using TOnHandleShellNotification =
    std::function<void(QObject* pSender, TNotificationEvent pEvent, const TItemIdListPtr& pItem1,
                       const TItemIdListPtr& pItem2, bool& pHandled)>;
using TOnSort = std::function<void(QObject* pSender, TSortStage pStage)>;
using TOnShellColumnChanged = std::function<void(QObject* pSender, const TShellColumnId& pId,
                                                 TVellShellColumnChangedEvent pEvent)>;
using TOnBeforeShellColumnChanged =
    std::function<void(QObject* pSender, const TShellColumnId& pId,
                       TVellShellColumnChangedEvent pEvent, bool& pAllowChange)>;
using TOnGetColumnInfo =
    std::function<void(QObject* pSender, const TShellColumnId& pId, TColumnInfo& pColumnInfo)>;
using TOnThumbnailUpdated =
    std::function<void(QObject* pSender, TVellCheckableListItem* pItem, QImage& pThumbnail)>;
/// Compares two items for the sort: negative, 0 or positive.
using TListCompareFunc =
    std::function<int(TVellCheckableListItem& pItem1, TVellCheckableListItem& pItem2)>;

class TVellBaseShellListView : public QTreeView, public IVellShellControl {
  Q_OBJECT

public:
  explicit TVellBaseShellListView(QWidget* pParent = nullptr);
  ~TVellBaseShellListView() override;

  /// The class name followed by " V12.2.0.930".
  std::string Version() const;

  // --- Items ------------------------------------------------------------------------------

  int ItemCount() const;
  TVellCheckableListItem* Item(int pIndex) const;
  /// A new item at the end (or at pIndex), made by CreateItem.
  TVellCheckableListItem* AddItem();
  TVellCheckableListItem* InsertItem(int pIndex);
  void DeleteItem(int pIndex);
  void ClearItems();
  /// Shows an item anew after its data changed.
  void ItemChanged(TVellCheckableListItem& pItem);
  /// Batches item changes: the list is shown anew once at the end.
  void BeginItemsUpdate();
  void EndItemsUpdate();
  bool IsEmpty() const { return ItemCount() == 0; }

  // --- Selection --------------------------------------------------------------------------

  bool IsItemSelected(int pIndex) const;
  void SetItemSelected(int pIndex, bool pSelected);
  int SelCount() const;
  /// The focused item when it is selected, else the first selected; nullptr
  /// with nothing selected.
  TVellCheckableListItem* Selected() const;
  std::vector<TVellCheckableListItem*> SelectedItems() const;
  void SelectAll() override;
  /// The milliseconds by which the selection notice follows the first
  /// change of a burst; below 1 it is sent at once.
  int ChangeDelay = 200;

  // --- Update and refresh ---------------------------------------------------------------

  virtual void BeginUpdate();
  virtual void EndUpdate();
  bool IsUpdating() const { return fIsUpdating > 0; }
  void Refresh(TRefreshLevel pLevel);
  /// Cancels the view's delayed work and queues the arrows' update; the
  /// descendants reload their items after it.
  virtual void FullRefresh();
  virtual void SmartRefresh() { FullRefresh(); }

  /// The caption search: from pStartIndex + 1 (pStartIndex when inclusive; a
  /// start below -1 counts as -1) to the end, then with pWrap from 0 up to
  /// the start. Prefix or whole caption, without regard to case.
  TVellCheckableListItem* FindCaption(int pStartIndex, const std::string& pValue, bool pPartial,
                                      bool pInclusive, bool pWrap) const;
  virtual std::string GetItemDisplayName(TVellCheckableListItem& pItem,
                                         TVistrel* pEngine = nullptr);

  // --- Columns ----------------------------------------------------------------------------

  TVellShellListColumns& Columns() { return fColumns; }
  int AutoSizeColumn() const { return fAutoSizeColumn; }
  void SetAutoSizeColumn(int pValue) { fAutoSizeColumn = pValue; }
  int DefaultColumnWidth() const { return fDefaultColumnWidth; }
  void SetDefaultColumnWidth(int pValue) { fDefaultColumnWidth = pValue; }
  /// Appends a column described by pInfo (no custom number used).
  TVellShellListColumn& AddColumn(const TColumnInfo& pInfo);
  int GetSubItemIndex(int pIndex) const;
  /// Shows or hides the column of the id (the columns are created first
  /// when they were not); the header menu is built anew afterwards.
  virtual int SetColumnVisibility(const TShellColumnId& pId, bool pVisible);
  /// The column's position; -1 when it is not there.
  virtual int ShowColumn(const TShellColumnId& pId);
  /// -1 done, -2 the name column (it stays), -3 no visible column with the id.
  virtual int HideColumn(const TShellColumnId& pId);
  virtual int GetColumnPosition(const TShellColumnId& pId) const;
  bool IsColumnVisible(const TShellColumnId& pId) const;
  TColumnArray GetVisibleColumns() const;
  void ResetColumns();
  virtual void ClearColumns(bool pReset);
  virtual void StoreColumnWidths();
  void ResetColumnWidths();
  /// The remembered width of shell column pNumber for the current kind of
  /// folder (see kNoRememberedWidth).
  int RememberedColumnWidth(int pNumber) const;
  void SetRememberedColumnWidth(int pNumber, int pWidth);
  /// The highest shell column number the current kind of folder visits.
  int GetMaxColumn();
  void SetMaxColumn(int pValue);
  bool ColumnsCreated();
  void SetColumnsCreated(bool pValue);
  /// Where a column goes among the others by its order key (a list may pin
  /// the column's place first).
  virtual int GetColumnInsertPosition(TVellShellListColumn& pColumn) const;
  void RemoveShellColumn(const TShellColumnId& pId);
  /// Rebuilds the collection so that column N shows sub-item N-1 again.
  void RefreshColumns();
  virtual void FillColumn(int pShellIndex);
  void AdjustAutoSizeColumn();
  /// Fits the widths to the content: in list style the column width to the
  /// widest caption (plus 20, at most pMaxWidth, at least pMinWidth); in
  /// report style every column to its texts, once the visible rows are
  /// loaded (tried again 100 ms later until they are).
  void AutoAdjustColumnWidths(int pMinWidth, int pMaxWidth);
  virtual void DoCreateColumns();
  virtual void AssignCustomColumnTexts(TVellCheckableListItem& pItem);
  virtual void PrepareSubItems(TVellCheckableListItem& pItem);
  /// The description of a column as the shown folder offers it; shell
  /// index -1 when the folder does not offer it.
  TColumnInfo ReadColumnInfo(const TShellColumnId& pId);
  void DoGetColumnInfo(const TShellColumnId& pId, TColumnInfo& pInfo);
  bool NameColumnFixed() const { return fNameColumnFixed; }
  void SetNameColumnFixed(bool pValue) { fNameColumnFixed = pValue; }
  /// Whether a header drag of the section pLogical to pNewVisual is allowed
  /// (nothing goes in front of a fixed name column).
  bool CanMoveColumn(int pLogical, int pNewVisual) const;
  /// Called when the columns changed: the header follows the collection.
  void ColumnsChanged();
  TVellHeaderView* Header() const { return fHeader; }

  // --- Header menu -----------------------------------------------------------------------

  bool ShowHeaderContextMenu = true;
  virtual void CreateHeaderMenu();
  QMenu* GetHeaderMenu();
  /// Drops the menu; the next right click builds it again.
  void DiscardHeaderMenu();
  /// Opens the header menu at pPoint (header coordinates).
  virtual void ColRightClick(TVellShellListColumn* pColumn, QPoint pPoint);
  void HeaderMenuItemClick(TVellHeaderMenuItem* pItem);
  /// Puts the built menu's entry of pId at pIndex and makes it sticky (it
  /// stays in the menu while its column is hidden); makes the entry when the
  /// menu has none.
  void PlaceStickyHeaderMenuItem(const TShellColumnId& pId, int pIndex);
  virtual void ShowColumnSelectionDialog();
  void ColumnSelectionBeforeAdd(const TShellColumnId& pId, std::string& pCaption, bool& pHide);

  // --- Sorting ----------------------------------------------------------------------------

  /// Makes the column the sort column with the direction (1 or -1) and
  /// sorts. EVistrelError when the folder does not offer a shell column.
  void Sort(const TShellColumnId& pColumnId, int pDirection);
  void Sort();
  bool IsSorted() const { return fIsSorted; }
  void SetIsSorted(bool pValue);
  TShellColumnId SortedBy() const;
  int SortDirection() const;
  /// The collection index of the sort column; -1 when it is not shown.
  int SortColumn() const;
  /// A header click: the same column again inverts the direction; a new one
  /// starts descending for numbers and dates, ascending for texts.
  virtual void SetSortColumn(int pValue);
  bool ReverseSortOrder() const { return SortDirection() == -1; }
  virtual void SetReverseSortOrder(bool pValue);
  virtual void DoSort();
  void UpdateSortArrows();
  const TColumnInfo& SortColInfo() const { return fSortColInfo; }
  std::shared_ptr<IVellViewSettings> ViewSettings() const { return fViewSettings; }
  void SetViewSettings(std::shared_ptr<IVellViewSettings> pValue) {
    fViewSettings = std::move(pValue);
  }
  TListCompareFunc CustomCompareFunc;

  // --- Check boxes ------------------------------------------------------------------------

  bool Checkboxes() const { return fCheckBoxes; }
  virtual void SetCheckboxes(bool pValue);
  TVellCheckMode CheckMode() const { return fCheckMode; }
  void SetCheckMode(TVellCheckMode pValue);
  /// Inverts the check of an item that has one (not ssUnused, ssDisabled).
  void ToggleCheck(TVellCheckableListItem& pItem);
  void SetAllChecked(bool pChecked, bool pSelectedOnly);
  /// A click on an item's check box (or Space on it): a selected item of a
  /// multi-selection takes the whole selection with it.
  void CheckClicked(TVellCheckableListItem& pItem);
  virtual void DoCheckStateChanged(TVellCheckableListItem* pItem);
  virtual void DoListItemAction(TVellCheckableListItem* pItem, TVellListItemAction pAction);

  // --- Editing ----------------------------------------------------------------------------

  bool ReadOnly() const { return fReadOnly; }
  virtual void SetReadOnly(bool pValue) { fReadOnly = pValue; }
  virtual void EditSelected();
  /// Renames the item through the shell; on failure the caption comes back
  /// and the editor opens again 100 ms later.
  virtual void RenameItem(TVellCheckableListItem& pItem, const std::string& pNewName);
  /// The part of a name the editor selects: up to its last ".", when that
  /// comes after the first character; the whole name otherwise.
  static int NameSelectionLength(const std::string& pName);
  bool IsEditingLabel() const;

  // --- Shell notifications ---------------------------------------------------------------

  /// A change the descendants learnt of; while a label is being edited it
  /// waits until the edit ends, then it is handled in arrival order.
  void ShellNotify(TNotificationEvent pEvent, const TItemIdListPtr& pItem1,
                   const TItemIdListPtr& pItem2);
  virtual void HandleShellNotification(TNotificationEvent pEvent, const TItemIdListPtr& pItem1,
                                       const TItemIdListPtr& pItem2);

  // --- Icons, thumbnails, painting -------------------------------------------------------

  TVellIconSize IconSize() const { return fIconSize; }
  void SetIconSize(TVellIconSize pValue);
  int IconSpacing() const { return fIconSpacing; }
  void SetIconSpacing(int pValue) { fIconSpacing = pValue; }
  /// The spacing between icons (spacing plus image size); (-1, -1) for the
  /// system spacing.
  QSize IconSpacingSize() const;
  /// Follows a change of resolution from pD to pM dpi.
  void ChangeScale(int pM, int pD);
  /// The pixels of the small and the large icons.
  int SmallIconPixels() const;
  int LargeIconPixels() const;
  /// Icon style with the extra-large (48) or jumbo (256) system icons;
  /// setting False changes nothing.
  bool ShowExtraLargeIcons() const;
  void SetShowExtraLargeIcons(bool pValue);
  bool ShowJumboIcons() const;
  void SetShowJumboIcons(bool pValue);
  TViewStyle ViewStyle() const { return fViewStyle; }
  virtual void SetViewStyle(TViewStyle pValue);
  bool Thumbnails() const { return fThumbnails; }
  virtual void SetThumbnails(bool pValue);
  int ThumbnailWidth() const { return fThumbnailWidth; }
  int ThumbnailHeight() const { return fThumbnailHeight; }
  void SetThumbnailSize(int pWidth, int pHeight);
  TColor ThumbnailBorderColor = 0x1FFFFFFF;
  bool FastFolderThumbnails = true;
  /// The slots of thumbnails; one per thumbnail index.
  std::vector<QImage>& ThumbnailImages() { return fThumbnailImages; }
  /// Puts a computed thumbnail into slot pImageIndex, fitted into the
  /// thumbnail size (at the bottom, centred); dropped for a slot outside.
  virtual void SetThumbnail(QImage pBitmap, int pImageIndex, TVellCheckableListItem* pItem);
  /// The image fitted into a box: its rows at the bottom, centred across,
  /// the rest filled with pBackground, framed with pBorder unless none.
  static QImage FitThumbnail(const QImage& pImage, int pWidth, int pHeight,
                             const QColor& pBackground, TColor pBorder);
  /// Asks the thumbnail pool for the item's thumbnail into slot pImageIndex
  /// (fitted when it arrives); dropped when the item or the view goes first.
  void RequestThumbnail(TVellCheckableListItem& pItem, int pImageIndex);
  /// The result of an icon work item: kind 0 the image, kind 1 the overlay.
  virtual void SetItemImage(int pImageIndex, int pKind, TVellCheckableListItem* pItem);
  const std::string& EmptyText() const { return fEmptyText; }
  void SetEmptyText(std::string pValue);
  /// Where the empty text is drawn (viewport coordinates).
  QRect EmptyTextRect() const;

  // --- Drag and drop ---------------------------------------------------------------------

  bool OleDragDrop() const { return fOleDragDrop; }
  void SetOleDragDrop(bool pValue);
  TVellDropEffects AllowedDragEffects() const { return fAllowedDragEffects; }
  virtual void SetAllowedDragEffects(TVellDropEffects pValue);
  TVellDropEffects AllowedDropEffects() const { return fAllowedDropEffects; }
  virtual void SetAllowedDropEffects(TVellDropEffects pValue);
  /// The data of the selected items as a drag or the clipboard carries it.
  QMimeData* CreateDataOfSelection(bool pCut);
  /// Starts a drag of the selection with the mouse button (Qt's button).
  virtual void StartShellDrag(Qt::MouseButton pButton);
  /// The drag source's answer: cancel on Escape or another button, go on
  /// while the starting button is down, drop otherwise (MK_ key bits).
  enum class TDragContinue : uint8_t { dcContinue, dcDrop, dcCancel };
  TDragContinue QueryContinueDrag(bool pEscapePressed, int pKeyState) const;
  int DragButton() const { return fDragButton; }
  int DropButton() const { return fDropButton; }
  void SetDropTargetItem(TVellCheckableListItem* pItem);
  TVellCheckableListItem* DropTargetItem() const { return fDropItem; }
  /// The files of the drag over the view (read once per drag).
  const std::vector<std::string>& GetDroppedFiles();
  void SetDroppedFiles(std::vector<std::string> pFiles) { fDroppedFiles = std::move(pFiles); }
  /// Selects the items whose paths were just dropped (matched by full path);
  /// the list of dropped paths is emptied.
  void SelectDroppedFiles();
  /// The drop-target steps, called by the drag events (public for tests).
  virtual void DragEnter(const QMimeData* pData, int pKeyState);
  virtual void DragOver(int pKeyState, QPoint pPoint);
  virtual void DragLeave();
  virtual void Drop(const QMimeData* pData, int pKeyState, QPoint pPoint);

  // --- Context menus and commands ------------------------------------------------------------

  bool ShellContextMenu = false;
  bool GoUp() override { return false; }
  virtual bool ShowBackgroundMenu(QPoint) { return false; }
  virtual std::string ShowContextMenu(QPoint) { return {}; }
  virtual void DoOperation(TVellShellOperations pOperations, const std::vector<std::string>& pFiles,
                           const std::string& pDestination);
  bool AutomaticRefresh = true;
  // --- The shell link ------------------------------------------------------------------

  /// Registers the view with the mediator (unregistering it from the old
  /// one) and takes the mediator's history; nullptr gives the view its own
  /// history again. The view unregisters itself when it goes.
  void SetShellLink(TVellShellLink* pShellLink) override;
  TVellShellLink* GetShellLink() const override { return fShellLink; }
  void NotifyPathChanged(const TItemIdListPtr& pPidl) override { PathChanged(pPidl); }
  void NotifyFileChanged(const TItemIdListPtr& pFolderPidl,
                         const TItemIdListPtr& pFilePidl) override {
    FileChanged(pFolderPidl, pFilePidl);
  }
  void Refresh(TRefreshLevel pLevel, const TItemIdListPtr&) override { Refresh(pLevel); }
  /// Another linked control moved to a folder / selected a file; the
  /// descendants follow (nothing here).
  virtual void PathChanged(const TItemIdListPtr&) {}
  virtual void FileChanged(const TItemIdListPtr&, const TItemIdListPtr&) {}

  /// The navigation history: the view's own until a link lends its own.
  const std::shared_ptr<IVellShellHistory>& History() const { return fHistory; }
  void SetHistory(std::shared_ptr<IVellShellHistory> pHistory);

  // --- Events ------------------------------------------------------------------------------

  TOnCheckStateChanged OnCheckStateChanged;
  TListItemIdListEvent OnSelectionChanged;
  TOnListItemEvent OnListItemAction;
  TOnOperation OnOperation;
  TOnHandleShellNotification OnShellNotification;
  /// After an item was removed (DeleteItem, ClearItems), with its path.
  std::function<void(QObject* pSender, const std::string& pPath)> OnDeletion;
  TOnSort OnSort;
  std::function<void(QObject* pSender)> OnCreateColumns;
  TOnBeforeShellColumnChanged OnBeforeShellColumnChanged;
  TOnShellColumnChanged OnAfterShellColumnChanged;
  TOnGetColumnInfo OnGetColumnInfo;
  TOnThumbnailUpdated OnThumbnailUpdated;
  std::function<void(QObject* pSender, TVellCheckableListItem* pItem)> OnGetImageIndex;

  /// The shell engine of the shown folder.
  TVistrel& Vistrel() { return *fVistrel; }
  bool Initialized() const { return fInitialized; }
  bool Details() const { return fDetails; }
  void SetDetails(bool pValue);

  /// Loads an item's data when the list first needs it.
  virtual void InitializeItem(TVellCheckableListItem& pItem);
  /// Fills an item's caption and column values (all with pColumn -1).
  virtual void FillItemData(TVellCheckableListItem& pItem, int pColumn, bool pForce) = 0;
  /// The descendants create their columns here.
  virtual void CreateColumns() = 0;
  /// The icon of an image index at the list's small size (cached).
  QPixmap IconPixmap(int pImageIndex) const;

protected:
  /// The item class hook.
  virtual std::unique_ptr<TVellCheckableListItem> CreateItem();
  virtual void DoSelectionChanged(const TItemIdListPtr& pItemIdList);
  /// Runs pProcedure pMilliseconds later unless FullRefresh or destruction
  /// came first.
  void QueueDelayed(int pMilliseconds, std::function<void()> pProcedure);

  void keyPressEvent(QKeyEvent* pEvent) override;
  /// The item's shell menu, or the background menu on no item; from the
  /// keyboard at the selected item's icon corner, or at (1, 1) without one.
  void contextMenuEvent(QContextMenuEvent* pEvent) override;
  void paintEvent(QPaintEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;
  void dragEnterEvent(QDragEnterEvent* pEvent) override;
  void dragMoveEvent(QDragMoveEvent* pEvent) override;
  void dragLeaveEvent(QDragLeaveEvent* pEvent) override;
  void dropEvent(QDropEvent* pEvent) override;
  void startDrag(Qt::DropActions pSupportedActions) override;
  void closeEditor(QWidget* pEditor, QAbstractItemDelegate::EndEditHint pHint) override;
  bool edit(const QModelIndex& pIndex, EditTrigger pTrigger, QEvent* pEvent) override;
  using QTreeView::edit;

  int fIsUpdating = 0;
  std::unique_ptr<TVistrel> fVistrel;
  std::vector<std::string> fDroppedFiles;
  int fDragButton = 0;
  TVellCheckableListItem* fDropItem = nullptr;
  QPointer<QMenu> fHeaderMenuStrip;

private:
  friend class TVellShellListModel;
  friend class TVellShellListColumn;
  friend class TVellCheckableListItem;
  struct TColumnsState {
    bool ColumnsCreated = false;
    int MaxColumn = 0;
  };
  TVellShellFolder CurrentFolderKind() const;
  void SelectionChangedByModel();
  void DoSelectItems(const QItemSelection& pSelected, const QItemSelection& pDeselected);
  void ChangeTimerFired();
  void SyncHeader();
  void HeaderSectionMoved(int pLogical, int pOldVisual, int pNewVisual);
  void HeaderSectionResized(int pLogical, int pNewSize);
  void HeaderSectionClicked(int pLogical);
  TVellShellListColumn* ColumnOfLogical(int pLogical) const;
  void CancelDelayed();
  void ReplayDeferredNotifications();

  TVellShellListColumns fColumns;
  TVellShellListModel* fModel;
  TVellHeaderView* fHeader;
  int fAutoSizeColumn = -1;
  int fDefaultColumnWidth = -1;
  bool fCheckBoxes = false;
  TVellCheckMode fCheckMode = TVellCheckMode::None;
  bool fIsSorted = false;
  TColumnInfo fSortColInfo;
  std::shared_ptr<IVellViewSettings> fViewSettings;
  bool fNameColumnFixed = true;
  bool fDetails = true;
  bool fInitialized = true;
  bool fReadOnly = false;
  bool fIgnoreChanges = false;
  bool fSyncing = false;
  bool fOleDragDrop = true;
  TVellDropEffects fAllowedDragEffects{TVellDropEffect::deCopy};
  TVellDropEffects fAllowedDropEffects{TVellDropEffect::deCopy};
  int fDropButton = 0;
  const QMimeData* fDroppedData = nullptr;
  int64_t fLastAutoScroll = 0;
  TVellIconSize fIconSize = TVellIconSize::Large;
  int fIconSpacing = -1;
  TViewStyle fViewStyle = TViewStyle::vsReport;
  bool fThumbnails = false;
  bool fIsUpdatingThumbnails = false;
  int fThumbnailWidth = 96;
  int fThumbnailHeight = 96;
  std::vector<QImage> fThumbnailImages;
  std::string fEmptyText;
  std::unique_ptr<IOneShotTimer> fChangeTimer;
  // Remembered widths per kind of folder and shell column number: a map,
  // so that any column number the folder offers has a place.
  std::map<std::pair<TVellShellFolder, int>, int> fColumnWidth;
  std::map<TVellShellFolder, TColumnsState> fColumnsPropertiesForSpecialFolder;
  std::vector<std::unique_ptr<IOneShotTimer>> fDelayed;
  uint64_t fDelayGeneration = 0;
  struct TDeferredNotification {
    TNotificationEvent Event;
    TItemIdListPtr Item1, Item2;
  };
  std::vector<TDeferredNotification> fDeferredNotifications;
  mutable std::unordered_map<int, QPixmap> fIconCache;
  std::shared_ptr<IVellShellHistory> fHistory;
  TVellShellLink* fShellLink = nullptr; // not owned; cleared when it detaches the view
  // Held weakly by the thumbnail work items: results for a view that is
  // gone have no receiver.
  std::shared_ptr<IThumbnailViewer> fThumbnailViewer;
};

} // namespace norvane
