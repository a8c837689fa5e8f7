/*
 * Shows shell items as a flat table in a tree view: the model owns the items, the column
 * collection owns the columns, and the view joins both to the header, the selection, sorting,
 * checks and drag and drop. Header section N stands for sub-item N-1, and section 0 is the
 * caption; a column's place on screen is kept apart from that number. Items are loaded when the
 * model is first asked for their image or caption. Column changes run through Changed to
 * SyncHeader, and fSyncing keeps the header's own signals from coming back. Update brackets nest
 * and must be closed as often as they are opened.
 */
#include "shellui/BaseShellListView.h"

#include "concurrency/ThreadingPool.h"
#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "shell/ShellErrors.h"
#include "shell/ShellTypes.h"
#include "shell/WorkItems.h"
#include "shellui/Dialogs.h"
#include "shellui/ListViewStyleHook.h"
#include "shellui/detail/DropActions.h"
#include "shellui/detail/QtText.h"
#include "ui/Clipboard.h"
#include "ui/Clock.h"
#include "ui/Controls.h"
#include "ui/Style.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <unordered_set>

namespace norvane {

using shellui_detail::FromQ;
using shellui_detail::ToQ;

namespace {

// One bit each, so buttons and modifiers fit into one int and the three button bits can be masked
// out of it again, as QueryContinueDrag does.
constexpr int MK_LBUTTON = 1;
constexpr int MK_RBUTTON = 2;
constexpr int MK_SHIFT = 4;
constexpr int MK_CONTROL = 8;
constexpr int MK_MBUTTON = 16;
constexpr int MK_ALT = 32;

/// Runs a step when the scope ends, also when it ends by an exception.
template <typename F> class TFinally {
public:
  explicit TFinally(F pStep) : fStep(std::move(pStep)) {}
  // A destructor is noexcept by default, so an exception that leaves the step ends the program;
  // steps have to deal with their own failures.
  ~TFinally() { fStep(); }
  // A copy would run the step a second time, for instance closing an update bracket twice.
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

private:
  F fStep;
};

// Packs Qt's separate button and modifier sets into one number: the left button with Ctrl gives 1
// + 8 = 9. Buttons or modifiers without a constant above are dropped.
int KeyStateOf(Qt::MouseButtons pButtons, Qt::KeyboardModifiers pModifiers) {
  int state = 0;
  if (pButtons & Qt::LeftButton)
    state |= MK_LBUTTON;
  if (pButtons & Qt::RightButton)
    state |= MK_RBUTTON;
  if (pButtons & Qt::MiddleButton)
    state |= MK_MBUTTON;
  if (pModifiers & Qt::ShiftModifier)
    state |= MK_SHIFT;
  if (pModifiers & Qt::ControlModifier)
    state |= MK_CONTROL;
  if (pModifiers & Qt::AltModifier)
    state |= MK_ALT;
  return state;
}

Qt::DropActions DropActionsOf(TVellDropEffects pEffects) {
  return detail::DropActionsOfMask(DropEffectsToMask(pEffects));
}

Qt::Alignment AlignmentOf(TAlignment pAlignment) {
  switch (pAlignment) {
  case TAlignment::taRightJustify:
    return Qt::AlignRight | Qt::AlignVCenter;
  case TAlignment::taCenter:
    return Qt::AlignHCenter | Qt::AlignVCenter;
  case TAlignment::taLeftJustify:
    break;
  }
  return Qt::AlignLeft | Qt::AlignVCenter;
}

/// The order of two raw values: numbers and dates by value, anything else
/// by its text in natural order. Empty values come first.
int CompareValues(const TVariant& pA, const TVariant& pB) {
  using K = TVariant::TKind;
  const bool emptyA = pA.IsEmptyOrNull();
  const bool emptyB = pB.IsEmptyOrNull();
  if (emptyA || emptyB)
    return emptyA == emptyB ? 0 : (emptyA ? -1 : 1);
  auto numeric = [](const TVariant& v) {
    return v.Kind() == K::vkInteger || v.Kind() == K::vkUInt64 || v.Kind() == K::vkDouble ||
           v.Kind() == K::vkDate || v.Kind() == K::vkBoolean;
  };
  // Both sides must be numeric for a comparison by value. A number against a text goes on to the
  // text comparison below.
  if (numeric(pA) && numeric(pB)) {
    // One common floating type lets signed, unsigned and fractional values meet: -1 sorts below an
    // unsigned 5, while a direct comparison of the two integer types would wrap the -1 to a huge
    // number.
    auto value = [](const TVariant& v) -> long double {
      switch (v.Kind()) {
      case K::vkInteger:
        return static_cast<long double>(v.AsInt());
      case K::vkUInt64:
        return static_cast<long double>(v.AsUInt());
      case K::vkBoolean:
        return v.AsBool() ? 1 : 0;
      case K::vkDate:
        return static_cast<long double>(v.AsDate());
      default:
        return static_cast<long double>(v.AsDouble());
      }
    };
    const long double a = value(pA);
    const long double b = value(pB);
    // A NaN is neither less nor greater and therefore counts as equal to whatever it is compared
    // with.
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  return CompareTextLogical(VariantToText(pA), VariantToText(pB));
}

// For messages: a column without a readable name is given by its key text, so the text does not
// end up with a gap.
std::string ColumnName(const TShellColumnId& pId) {
  std::string name = TShellColumnIdText::ToString(pId);
  return name.empty() ? TShellColumnIdText::KeyText(pId) : name;
}

/// Hands thumbnails from the pool to the view that asked for them.
class TListThumbnailViewer : public IThumbnailViewer {
public:
  explicit TListThumbnailViewer(TVellBaseShellListView* pView) : fView(pView) {}
  // Decodes the PNG and looks for the first item whose ImageIndex is pIndex. Data that cannot be
  // decoded is dropped and leaves the old picture. When no item carries the index any more, item
  // stays null; SetThumbnail then still stores the picture but repaints no row.
  void ThumbnailReady(std::unique_ptr<TThumbnail> pBitmap, int pIndex, int64_t) override {
    if (!pBitmap || pBitmap->Png.empty())
      return;
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(pBitmap->Png.data()),
                            static_cast<int>(pBitmap->Png.size()), "PNG"))
      return;
    TVellCheckableListItem* item = nullptr;
    for (int i = 0; i < fView->ItemCount() && !item; ++i)
      if (fView->Item(i)->ImageIndex == pIndex)
        item = fView->Item(i);
    fView->SetThumbnail(std::move(image), pIndex, item);
  }

private:
  TVellBaseShellListView* fView;
};

} // namespace

std::string_view EnumTypeName(TVellIconSize) {
  return "TVellIconSize";
}
std::string_view EnumIdentifier(TVellIconSize pValue) {
  // The value of the enum is the index here, so the names must stand in the order of the enum's
  // values; a new value needs its name at the same place.
  static constexpr std::array<std::string_view, 4> kNames{"Small", "Large", "ExtraLarge", "Jumbo"};
  const auto index = static_cast<size_t>(pValue);
  // A number cast into the enum from outside may lie beyond the names; it is refused before it is
  // used as an index.
  if (index >= kNames.size())
    throw UnknownEnum(pValue);
  return kNames[index];
}
std::string_view EnumTypeName(TVellCheckMode) {
  return "TVellCheckMode";
}
std::string_view EnumIdentifier(TVellCheckMode pValue) {
  static constexpr std::array<std::string_view, 4> kNames{"None", "Simple", "SelectionList",
                                                          "AutoCheckSelect"};
  const auto index = static_cast<size_t>(pValue);
  if (index >= kNames.size())
    throw UnknownEnum(pValue);
  return kNames[index];
}

// ---------------------------------------------------------------------------
// The model: the items in rows, the header's section N showing sub-item N-1.

class TVellShellListModel : public QAbstractItemModel {
public:
  explicit TVellShellListModel(TVellBaseShellListView* pView)
      : QAbstractItemModel(pView), fView(pView) {}

  // The index carries no pointer, just row and column. After rows change places an old index
  // therefore names another item, which is why Sort moves the persistent indexes itself.
  QModelIndex index(int pRow, int pColumn, const QModelIndex& pParent = {}) const override {
    if (pParent.isValid() || pRow < 0 || pRow >= RowCount() || pColumn < 0 ||
        pColumn >= fColumnCount)
      return {};
    return createIndex(pRow, pColumn);
  }
  QModelIndex parent(const QModelIndex&) const override { return {}; }
  int rowCount(const QModelIndex& pParent = {}) const override {
    return pParent.isValid() ? 0 : RowCount();
  }
  int columnCount(const QModelIndex& pParent = {}) const override {
    return pParent.isValid() ? 0 : fColumnCount;
  }

  QVariant data(const QModelIndex& pIndex, int pRole) const override {
    if (!pIndex.isValid())
      return {};
    TVellCheckableListItem& item = *fItems[static_cast<size_t>(pIndex.row())];
    const int column = pIndex.column();
    // Loading is tied to column 0 and to these two roles, so rows that are not drawn are not
    // loaded for drawing. fInitializing blocks a nested load: filling an item can announce a
    // changed row, and the view may then ask for data while the first load still runs. An item
    // whose ImageIndex stays negative is tried again at the next request.
    if (column == 0 && (pRole == Qt::DecorationRole || pRole == Qt::DisplayRole) &&
        (!item.Initialized() || item.ImageIndex < 0) && !fInitializing) {
      // The default image-index handler: an item's data is loaded when the
      // list first needs its image.
      fInitializing = true;
      TFinally done([this] { fInitializing = false; });
      if (!item.Initialized() || item.ImageIndex < 0)
        fView->InitializeItem(item);
      // Called after the item has been loaded, so the handler sees the loaded item and its choice
      // of image is the last one.
      if (fView->OnGetImageIndex)
        fView->OnGetImageIndex(fView, &item);
    }
    switch (pRole) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      if (column == 0)
        return ToQ(item.Caption());
      else {
        // Column 1 shows texts[0], column 2 texts[1]. In details view SubItems may first fill an
        // empty list through FillItemData; otherwise the texts are taken as they are. A column
        // without a text yet shows as empty.
        const std::vector<std::string>& texts =
            fView->Details() ? item.SubItems() : item.RawSubItems();
        const size_t at = static_cast<size_t>(column - 1);
        return at < texts.size() ? ToQ(texts[at]) : QString();
      }
    case Qt::DecorationRole:
      if (column != 0)
        return {};
      if (fView->Thumbnails()) {
        // With thumbnails on, ImageIndex counts in the thumbnail list and not in the system icons.
        // An index beyond that list falls through to the icon below.
        auto& thumbnails = fView->ThumbnailImages();
        if (item.ImageIndex >= 0 && item.ImageIndex < static_cast<int>(thumbnails.size()))
          return thumbnails[static_cast<size_t>(item.ImageIndex)];
      }
      return item.ImageIndex >= 0 ? QVariant(fView->IconPixmap(item.ImageIndex)) : QVariant();
    case Qt::CheckStateRole:
      if (column != 0 || !fView->Checkboxes())
        return {};
      // An empty value means no box is drawn at all. A disabled item takes the default case and
      // shows an empty box, which flags() keeps from being clicked.
      switch (item.CheckState()) {
      case TVellSelectionState::ssUnused:
        return {};
      case TVellSelectionState::ssChecked:
        return Qt::Checked;
      case TVellSelectionState::ssGrayed:
        return Qt::PartiallyChecked;
      default:
        return Qt::Unchecked;
      }
    case Qt::ForegroundRole:
      if (item.TextColor() != clWindowText)
        return QBrush(ToQColor(item.TextColor()));
      return {};
    case Qt::BackgroundRole:
      // The row under a drag gets the highlight colour at alpha 64 of 255, about a quarter, so its
      // text stays readable. SetDropTargetItem repaints the rows when the target changes.
      if (fView->DropTargetItem() == &item) {
        QColor highlight = fView->palette().color(QPalette::Highlight);
        highlight.setAlpha(64);
        return QBrush(highlight);
      }
      return {};
    case Qt::TextAlignmentRole:
      if (const TVellShellListColumn* c = fView->fColumns.GetColumnBySubItemIndex(column - 1))
        return QVariant::fromValue(AlignmentOf(c->Alignment()));
      return {};
    default:
      return {};
    }
  }

  Qt::ItemFlags flags(const QModelIndex& pIndex) const override {
    // The invalid index stands for the empty area of the list. It must accept drops as well, or
    // files could be dropped only onto rows.
    if (!pIndex.isValid())
      return fView->OleDragDrop() ? Qt::ItemIsDropEnabled : Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (fView->OleDragDrop())
      flags |= Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    if (pIndex.column() == 0) {
      const TVellCheckableListItem& item = *fItems[static_cast<size_t>(pIndex.row())];
      if (!fView->ReadOnly())
        flags |= Qt::ItemIsEditable;
      const TVellSelectionState state = item.CheckState();
      if (fView->Checkboxes() && state != TVellSelectionState::ssUnused &&
          state != TVellSelectionState::ssDisabled)
        flags |= Qt::ItemIsUserCheckable;
    }
    return flags;
  }

  bool setData(const QModelIndex& pIndex, const QVariant& pValue, int pRole) override {
    if (!pIndex.isValid() || pIndex.column() != 0)
      return false;
    TVellCheckableListItem& item = *fItems[static_cast<size_t>(pIndex.row())];
    if (pRole == Qt::CheckStateRole) {
      // The new value from Qt is ignored. CheckClicked works out the state from the item itself,
      // because one click can change a whole selection.
      fView->CheckClicked(item);
      return true;
    }
    if (pRole == Qt::EditRole) {
      const std::string name = FromQ(pValue.toString());
      // An unchanged or empty name ends the edit without a rename. True is still returned, as the
      // input has been dealt with.
      if (name != item.Caption() && !name.empty())
        fView->RenameItem(item, name);
      return true;
    }
    return false;
  }

  QVariant headerData(int pSection, Qt::Orientation pOrientation, int pRole) const override {
    if (pOrientation != Qt::Horizontal)
      return {};
    const TVellShellListColumn* column = fView->fColumns.GetColumnBySubItemIndex(pSection - 1);
    if (!column)
      return {};
    if (pRole == Qt::DisplayRole)
      return ToQ(column->Caption());
    if (pRole == Qt::TextAlignmentRole)
      return QVariant::fromValue(AlignmentOf(column->Alignment()));
    return {};
  }

  Qt::DropActions supportedDropActions() const override {
    return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
  }
  Qt::DropActions supportedDragActions() const override {
    return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
  }

  int RowCount() const { return static_cast<int>(fItems.size()); }
  int ColumnCount() const { return fColumnCount; }

  // Takes over the item at pIndex, clamped to the list. Outside an update the view is told at
  // once; inside one the item is merely placed and fDirty makes the last EndUpdate reset the view.
  // Either way the numbers from pIndex on are renewed, since items find their own row by fIndex.
  void Insert(int pIndex, std::unique_ptr<TVellCheckableListItem> pItem) {
    pIndex = std::clamp(pIndex, 0, RowCount());
    if (fUpdateCount > 0) {
      fItems.insert(fItems.begin() + pIndex, std::move(pItem));
      fDirty = true;
    } else {
      beginInsertRows({}, pIndex, pIndex);
      fItems.insert(fItems.begin() + pIndex, std::move(pItem));
      // The numbers are put right before endInsertRows, because slots that run at that signal may
      // already ask items for their index.
      Renumber(pIndex);
      endInsertRows();
      return;
    }
    Renumber(pIndex);
  }

  void Remove(int pIndex) {
    if (pIndex < 0 || pIndex >= RowCount())
      return;
    if (fUpdateCount > 0) {
      // The erase below destroys the item. Its number is withdrawn first, so a repaint asked for
      // while it goes meets -1 and RowsChanged ignores it.
      fItems[static_cast<size_t>(pIndex)]->fIndex = -1;
      fItems.erase(fItems.begin() + pIndex);
      Renumber(pIndex);
      fDirty = true;
      return;
    }
    beginRemoveRows({}, pIndex, pIndex);
    fItems[static_cast<size_t>(pIndex)]->fIndex = -1;
    fItems.erase(fItems.begin() + pIndex);
    Renumber(pIndex);
    endRemoveRows();
  }

  void Clear() {
    if (fUpdateCount == 0)
      beginResetModel();
    fItems.clear();
    if (fUpdateCount == 0)
      endResetModel();
    else
      fDirty = true;
  }

  void BeginUpdate() { ++fUpdateCount; }
  // Only the outermost call, and only when rows were changed in between, resets the view. A call
  // without an open bracket does nothing, so the count cannot become negative.
  void EndUpdate() {
    if (fUpdateCount > 0 && --fUpdateCount == 0 && fDirty) {
      fDirty = false;
      ResetKeepingSelection();
    }
  }
  bool IsUpdating() const { return fUpdateCount > 0; }

  /// A new column count, the rows and their selection kept.
  void SetColumnCount(int pCount) {
    if (pCount == fColumnCount)
      return;
    // The count is parked here and taken over inside the reset, as Qt allows the shape of a model
    // to change only between the begin and end calls. Until then index() works with the old count.
    fPendingColumnCount = pCount;
    ResetKeepingSelection();
  }

  // Sorts the items and carries the selection and the current row along. Persistent indexes hold
  // rows, not items, so the items behind them are noted first and each index is then pointed to
  // its item's new row: a selected item that goes from row 4 to row 1 turns index (4, 0) into (1,
  // 0).
  void Sort(const TListCompareFunc& pCompare) {
    if (fItems.size() < 2)
      return;
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    std::vector<TVellCheckableListItem*> itemsBefore;
    for (const QModelIndex& index : before)
      itemsBefore.push_back(fItems[static_cast<size_t>(index.row())].get());
    // The sort is stable: items that compare as equal keep their order, so rows do not jump when
    // the same sort runs again.
    std::stable_sort(
        fItems.begin(), fItems.end(),
        [&](const std::unique_ptr<TVellCheckableListItem>& pA,
            const std::unique_ptr<TVellCheckableListItem>& pB) { return pCompare(*pA, *pB) < 0; });
    // Must come before the loop below, which reads the new rows from fIndex.
    Renumber(0);
    QModelIndexList after;
    for (int i = 0; i < before.size(); ++i)
      after.push_back(index(itemsBefore[static_cast<size_t>(i)]->fIndex, before[i].column()));
    changePersistentIndexList(before, after);
    emit layoutChanged();
  }

  // Inside an update nothing is sent. The range test also catches an item that was taken out,
  // whose number is -1.
  void RowsChanged(int pFirst, int pLast) {
    if (fUpdateCount > 0 || pFirst < 0 || pLast < pFirst || fColumnCount == 0)
      return;
    emit dataChanged(index(pFirst, 0), index(pLast, fColumnCount - 1));
  }
  void AllChanged() {
    // With no items the last row is -1, which RowsChanged rejects, so an empty list refreshes its
    // header alone.
    RowsChanged(0, RowCount() - 1);
    if (fColumnCount > 0)
      emit headerDataChanged(Qt::Horizontal, 0, fColumnCount - 1);
  }

  std::vector<std::unique_ptr<TVellCheckableListItem>> fItems;

private:
  // Keeps fIndex equal to the place in fItems. Each insertion, removal and reordering has to end
  // here, from the first place that changed; items before pFrom keep their numbers.
  void Renumber(int pFrom) {
    for (size_t i = static_cast<size_t>(std::max(pFrom, 0)); i < fItems.size(); ++i)
      fItems[i]->fIndex = static_cast<int>(i);
  }

  void ResetKeepingSelection() {
    // The selection is kept by item, which survives the reset.
    std::vector<TVellCheckableListItem*> selected = fView->SelectedItems();
    const QModelIndex current = fView->currentIndex();
    TVellCheckableListItem* currentItem = current.isValid() && current.row() < RowCount()
                                              ? fItems[static_cast<size_t>(current.row())].get()
                                              : nullptr;
    // A reset makes Qt forget the selection and the current row; both were read above as item
    // pointers and are set again below from the items' new numbers.
    beginResetModel();
    if (fPendingColumnCount >= 0) {
      fColumnCount = fPendingColumnCount;
      fPendingColumnCount = -1;
    }
    Renumber(0);
    endResetModel();
    QItemSelection selection;
    for (TVellCheckableListItem* item : selected)
      if (item->fIndex >= 0 && fColumnCount > 0)
        selection.select(index(item->fIndex, 0), index(item->fIndex, fColumnCount - 1));
    if (!selection.isEmpty())
      fView->selectionModel()->select(selection, QItemSelectionModel::Select);
    // The current row is restored with NoUpdate, which moves the focus without touching the
    // selection made just before.
    if (currentItem && currentItem->fIndex >= 0 && fColumnCount > 0)
      fView->selectionModel()->setCurrentIndex(index(currentItem->fIndex, 0),
                                               QItemSelectionModel::NoUpdate);
  }

  TVellBaseShellListView* fView;
  // Starts at 1 because the caption is shown even while the column collection is empty.
  int fColumnCount = 1;
  // A count waiting for the next reset; -1 means that none is waiting.
  int fPendingColumnCount = -1;
  int fUpdateCount = 0;
  bool fDirty = false;
  // Mutable because data() is const but loads items on demand.
  mutable bool fInitializing = false;
};

namespace {

/// The editor of a caption; the view selects the name in it.
class TShellListDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* pParent, const QStyleOptionViewItem& pOption,
                        const QModelIndex& pIndex) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(pParent, pOption, pIndex);
    // Kept so that the view's edit() can set the selection right after the editor opens. The cast
    // gives null for an editor that is no line edit.
    LastEditor = qobject_cast<QLineEdit*>(editor);
    return editor;
  }
  // A QPointer turns null by itself when Qt deletes the editor, so an ended edit leaves no stale
  // pointer.
  mutable QPointer<QLineEdit> LastEditor;
};

} // namespace

// ---------------------------------------------------------------------------
// Columns

TVellShellListColumn::TVellShellListColumn(TVellShellListColumns* pCollection)
    : fCollection(pCollection) {}

int TVellShellListColumn::Index() const {
  return fCollection->IndexOf(this);
}

// Binding to another shell column takes over that column's id, caption and width. The texts
// already in the items still belong to the old column, which SubItemsDirty records.
void TVellShellListColumn::SetShellIndex(int pValue) {
  if (pValue == fShellIndex)
    return;
  BindToShellColumn(pValue, 0);
  SubItemsDirty = true;
}

void TVellShellListColumn::SetShColumnId(const TShellColumnId& pValue) {
  if (pValue == fShColumnId)
    return;
  TVellBaseShellListView* view = fCollection->Owner();
  BindToShellColumn(view ? view->Vistrel().GetIndexOfShColumnId(pValue) : -1, 0);
  // BindToShellColumn sets the id from the column number. The requested id is therefore written
  // last, so it also stands when the folder does not know the column and the number is -1.
  fShColumnId = pValue;
  SubItemsDirty = true;
}

// With a view the request goes through it, because showing or hiding a column also moves the texts
// of the items, remembers widths and raises events. Without one just the flag changes.
void TVellShellListColumn::SetVisible(bool pValue) {
  if (TVellBaseShellListView* view = fCollection->Owner())
    view->SetColumnVisibility(fShColumnId, pValue);
  else
    fVisible = pValue;
}

// A limit of 0 means none. A hidden custom column has the limit 1, so a request for 120 becomes 1
// there. Returning on an unchanged width keeps the header and the column from answering each
// other's changes.
void TVellShellListColumn::SetWidth(int pValue) {
  if (fMaxWidth > 0)
    pValue = std::min(pValue, fMaxWidth);
  if (pValue == fWidth)
    return;
  fWidth = pValue;
  fCollection->Changed();
}

void TVellShellListColumn::SetCaption(std::string pValue) {
  fCaption = std::move(pValue);
  fCollection->Changed();
}

void TVellShellListColumn::SetAlignment(TAlignment pValue) {
  fAlignment = pValue;
  fCollection->Changed();
}

TColumnInfo TVellShellListColumn::GetColumnInfo() const {
  TColumnInfo info;
  info.fShellIndex = fShellIndex;
  info.fShellColumn = fShColumnId;
  const TVellBaseShellListView* view = fCollection->Owner();
  // The width is given back free of the screen's scaling, the reverse of what SetFromColumnInfo
  // does, so it can be used on a screen with another DPI.
  info.fWidth = view ? UnscaleFromDpi(fWidth, LogicalDpi(view)) : 100;
  info.fAlignment = fAlignment;
  info.fTitle = fCaption;
  return info;
}

// Ties the column to shell column pNumber and reads its title, alignment and width from the
// engine. If the engine stands on nothing valid, the number is negative or the answer names no
// column, the former title and width stay. The bracket turns the several changes into one notice.
void TVellShellListColumn::BindToShellColumn(int pNumber, int pWidth) {
  fCollection->BeginUpdate();
  TFinally end([this] { fCollection->EndUpdate(); });
  fShellIndex = pNumber;
  TVellBaseShellListView* view = fCollection->Owner();
  if (view) {
    TVistrel& engine = view->Vistrel();
    fShColumnId = engine.GetShColumnIdFromColumnNumber(pNumber);
    if (engine.CheckIfValid(true) && pNumber >= 0) {
      TColumnInfo info;
      engine.GetColumnInfo(pNumber, info);
      if (info.fShellColumn.IsValid())
        SetFromColumnInfo(info);
    }
  }
  // Lifted before SetWidth, or the limit of a hidden column would cut the width given here. A
  // pWidth of 0 keeps the width that came with the column information.
  fMaxWidth = 0;
  if (pWidth > 0)
    SetWidth(pWidth);
}

// Works on its own copy of the information, which the OnGetColumnInfo handler may change. Id and
// number are taken before the handler runs, so it can alter title, alignment and width but not
// which column this is.
void TVellShellListColumn::SetFromColumnInfo(TColumnInfo pInfo) {
  fShColumnId = pInfo.fShellColumn;
  fShellIndex = pInfo.fShellIndex;
  TVellBaseShellListView* view = fCollection->Owner();
  if (view)
    view->DoGetColumnInfo(fShColumnId, pInfo);
  fCaption = pInfo.fTitle;
  fAlignment = pInfo.fAlignment;
  // A width of 0 stands for "not given" and becomes 100. Any other width is scaled to the screen
  // of the view.
  fWidth = pInfo.fWidth != 0 && view ? ScaleToControlDpi(view, pInfo.fWidth) : 100;
  Tag = fShellIndex;
  fCollection->Changed();
}

// A custom column is hidden in place, not removed, because its texts cannot be read again from the
// folder. The width is put aside for ShowCustomColumn, and the limit of 1 keeps it narrow until
// then.
void TVellShellListColumn::HideCustomColumn() {
  FormerWidth = fWidth;
  fWidth = 0;
  fMaxWidth = 1;
  fVisible = false;
  fCollection->Changed();
}

void TVellShellListColumn::ShowCustomColumn() {
  fVisible = true;
  fMaxWidth = 0;
  fWidth = FormerWidth;
  if (fShellIndex >= 0)
    if (TVellBaseShellListView* view = fCollection->Owner())
      view->SetRememberedColumnWidth(fShellIndex, FormerWidth);
  fCollection->Changed();
}

int TVellShellListColumns::IndexOf(const TVellShellListColumn* pColumn) const {
  for (size_t i = 0; i < fColumns.size(); ++i)
    if (fColumns[i].get() == pColumn)
      return static_cast<int>(i);
  return -1;
}

// The number moves on only after Add(pPid) has succeeded; a refused id leaves it where it was.
TVellShellListColumn& TVellShellListColumns::Add() {
  TVellShellListColumn& column = Add(fNextColumnId);
  ++fNextColumnId;
  return column;
}

TVellShellListColumn& TVellShellListColumns::Add(uint32_t pPid) {
  const TShellColumnId id = TShellColumns::CreateCustomId(pPid);
  if (GetColumnBySHColumnId(id))
    throw EArgumentException("pPid must be unique.");
  TVellShellListColumn& column = AddPlain();
  // The new column counts already, so the first gets -1 (the caption), the second 0 and the third
  // 1.
  column.fSubItemIndex = Count() - 2;
  column.fShColumnId = id;
  Changed();
  return column;
}

// Sends no notice and sets no sub-item number; the caller has to do both. The returned reference
// outlives later additions, because the vector holds pointers and the column itself does not move.
TVellShellListColumn& TVellShellListColumns::AddPlain() {
  fColumns.push_back(std::make_unique<TVellShellListColumn>(this));
  return *fColumns.back();
}

TVellShellListColumn* TVellShellListColumns::Show(const TShellColumnId& pId) {
  if (!fOwner)
    return nullptr;
  const int index = fOwner->SetColumnVisibility(pId, true);
  return index >= 0 && index < Count() ? fColumns[static_cast<size_t>(index)].get() : nullptr;
}

void TVellShellListColumns::Delete(int pIndex) {
  if (pIndex >= 0 && pIndex < Count() && fOwner)
    fOwner->RemoveShellColumn(fColumns[static_cast<size_t>(pIndex)]->ShColumnId());
}

// Unlike the deletion by index this one hides: a custom column stays in the collection, a shell
// column with a number above 0 is removed, and shell column 0 stays visible.
void TVellShellListColumns::Delete(const TShellColumnId& pId) {
  if (fOwner)
    fOwner->SetColumnVisibility(pId, false);
}

void TVellShellListColumns::Clear() {
  fColumns.clear();
  fNextColumnId = 0;
  Changed();
}

// Changes the place on screen and leaves the sub-item numbers alone, so the items' texts still
// fit. pTo counts after the column has been taken out: moving place 1 to 3 in A B C D gives A C D
// B.
void TVellShellListColumns::Move(int pFrom, int pTo) {
  if (pFrom < 0 || pFrom >= Count())
    return;
  pTo = std::clamp(pTo, 0, Count() - 1);
  if (pFrom == pTo)
    return;
  auto column = std::move(fColumns[static_cast<size_t>(pFrom)]);
  fColumns.erase(fColumns.begin() + pFrom);
  fColumns.insert(fColumns.begin() + pTo, std::move(column));
  Changed();
}

// Puts the columns in sub-item order, drops the marked ones and numbers the rest from -1 without
// gaps: of -1, 0, 1, 2 with 1 marked, the last becomes 1. The texts of marked columns must be gone
// from the items by then. The order on screen is lost, so callers store it before and restore it
// after.
void TVellShellListColumns::RebuildBySubItem() {
  std::stable_sort(fColumns.begin(), fColumns.end(),
                   [](const std::unique_ptr<TVellShellListColumn>& pA,
                      const std::unique_ptr<TVellShellListColumn>& pB) {
                     return pA->SubItemIndex() < pB->SubItemIndex();
                   });
  std::erase_if(fColumns, [](const std::unique_ptr<TVellShellListColumn>& pColumn) {
    return pColumn->Remove;
  });
  for (size_t i = 0; i < fColumns.size(); ++i)
    fColumns[i]->fSubItemIndex = static_cast<int>(i) - 1;
  Changed();
}

TVellShellListColumn*
TVellShellListColumns::GetColumnBySHColumnId(const TShellColumnId& pId) const {
  for (const auto& column : fColumns)
    if (IsEqualShellColumnId(column->ShColumnId(), pId))
      return column.get();
  return nullptr;
}

TVellShellListColumn* TVellShellListColumns::GetColumnByShellIndex(int pShellIndex) const {
  for (const auto& column : fColumns)
    if (column->ShellIndex() == pShellIndex)
      return column.get();
  return nullptr;
}

TVellShellListColumn* TVellShellListColumns::GetColumnBySubItemIndex(int pSubItemIndex) const {
  for (const auto& column : fColumns)
    if (column->SubItemIndex() == pSubItemIndex)
      return column.get();
  return nullptr;
}

bool TVellShellListColumns::HasCustomColumns() const {
  // The first column is left out: it shows the caption and needs no text among the sub-items.
  for (size_t i = 1; i < fColumns.size(); ++i)
    if (fColumns[i]->ShellIndex() == -1)
      return true;
  return false;
}

bool TVellShellListColumns::IsCustomColumn(int pIndex) const {
  return pIndex >= 0 && pIndex < Count() && fColumns[static_cast<size_t>(pIndex)]->ShellIndex() < 0;
}

void TVellShellListColumns::StoreCurrentColumnOrder() {
  fColumnOrder.clear();
  for (const auto& column : fColumns)
    fColumnOrder.push_back(column->ShColumnId());
}

// Brings the columns back into the stored order. An id whose column has gone is skipped without
// using up a place, so A, C, B with C removed gives A, B. Columns that were not stored end up
// behind the others.
void TVellShellListColumns::ResetStoredColumnOrder() {
  int position = 0;
  for (const TShellColumnId& id : fColumnOrder) {
    TVellShellListColumn* column = GetColumnBySHColumnId(id);
    if (!column)
      continue;
    Move(column->Index(), position);
    ++position;
  }
}

std::string TVellShellListColumns::ToString() const {
  std::string text;
  for (size_t i = 0; i < fColumns.size(); ++i)
    text += fmt::format("\r\n{}: {}, SubItemIndex: {}", i, fColumns[i]->Caption(),
                        fColumns[i]->SubItemIndex());
  return text;
}

void TVellShellListColumns::EndUpdate() {
  if (fUpdateCount > 0 && --fUpdateCount == 0)
    Changed();
}

// The one way out for column changes. Inside a bracket it stays silent, and EndUpdate calls it
// once at the end.
void TVellShellListColumns::Changed() {
  if (fUpdateCount == 0 && fOwner)
    fOwner->ColumnsChanged();
}

// ---------------------------------------------------------------------------
// Items

TVellCheckableListItem::TVellCheckableListItem(TVellBaseShellListView* pListView)
    : fListView(pListView), fTextColor(clWindowText) {}

TVellCheckableListItem::~TVellCheckableListItem() {
  // Work still running for the item holds this token and asks it before touching the item; see
  // GetFileSizeAndCount.
  fCancellationToken.Cancel();
}

int TVellCheckableListItem::Index() const {
  return fIndex;
}

std::string TVellCheckableListItem::Caption() const {
  return IsCaptionSet() ? fExplicitCaption : fCaption;
}

// A caption set here wins over the computed one, which is dropped. An empty text leaves the
// computed caption as it is.
void TVellCheckableListItem::SetCaption(std::string pValue) {
  fExplicitCaption = std::move(pValue);
  if (!fExplicitCaption.empty())
    fCaption.clear();
}

// Loads the texts when they are first asked for. The flag stops a loop, because FillItemData may
// itself call SubItems. A list that is still empty afterwards is asked for again at the next call.
std::vector<std::string>& TVellCheckableListItem::SubItems() {
  if (!fSubItemsGetUpdated && fSubItems.empty() && fListView) {
    fSubItemsGetUpdated = true;
    TFinally done([this] { fSubItemsGetUpdated = false; });
    fListView->FillItemData(*this, -1, false);
  }
  return fSubItems;
}

TVellSelectionState TVellCheckableListItem::CheckState() const {
  if (fStateIndex < 0)
    return TVellSelectionState::ssUnused;
  // The list draws all five states, so the state image is the state.
  return static_cast<TVellSelectionState>(fStateIndex);
}

void TVellCheckableListItem::SetCheckState(TVellSelectionState pValue) {
  if (pValue == CheckState())
    return;
  const int old = fStateIndex;
  fStateIndex = static_cast<int>(pValue);
  fVclChecked = pValue == TVellSelectionState::ssChecked;
  if (fListView) {
    fListView->fModel->RowsChanged(fIndex, fIndex);
    // The first state an item gets, coming from "no box", is set-up and raises no event; later
    // changes do.
    if (old >= 0)
      fListView->DoCheckStateChanged(this);
  }
}

bool TVellCheckableListItem::Checked() const {
  return CheckState() == TVellSelectionState::ssChecked;
}

// A disabled box cannot be changed. With AutoCheckSelect the selection follows the check; the
// signal this causes comes back through DoSelectItems, where the state is already equal and
// SetCheckState returns, so it does not go round.
void TVellCheckableListItem::SetChecked(bool pValue) {
  if (CheckState() == TVellSelectionState::ssDisabled)
    return;
  SetCheckState(pValue ? TVellSelectionState::ssChecked : TVellSelectionState::ssUnChecked);
  if (fListView && fListView->CheckMode() == TVellCheckMode::AutoCheckSelect && fIndex >= 0)
    fListView->SetItemSelected(fIndex, pValue);
}

std::string TVellCheckableListItem::Path() const {
  return fAbsoluteItemIdList ? fAbsoluteItemIdList->Path() : std::string();
}

const TItemIdListPtr& TVellCheckableListItem::AbsoluteItemIdList() {
  return fAbsoluteItemIdList;
}

// Derives the last part of the list at once. The desktop has depth 0 and so no last part.
// SubItemsFilled is cleared because the texts describe the former location.
void TVellCheckableListItem::SetAbsoluteItemIdList(TItemIdListPtr pValue) {
  fAbsoluteItemIdList = std::move(pValue);
  fRelativeItemIdList =
      fAbsoluteItemIdList && !fAbsoluteItemIdList->IsInvalid() && fAbsoluteItemIdList->Depth() > 0
          ? fAbsoluteItemIdList->GetLastPart()
          : nullptr;
  SubItemsFilled = false;
}

const TItemIdListPtr& TVellCheckableListItem::RelativePIDL() {
  if (!fRelativeItemIdList && fAbsoluteItemIdList && !fAbsoluteItemIdList->IsInvalid() &&
      fAbsoluteItemIdList->Depth() > 0)
    fRelativeItemIdList = fAbsoluteItemIdList->GetLastPart();
  return fRelativeItemIdList;
}

void TVellCheckableListItem::SetTextColor(TColor pValue) {
  if (pValue == fTextColor)
    return;
  fTextColor = pValue;
  if (fListView)
    fListView->fModel->RowsChanged(fIndex, fIndex);
}

// Forgets the loaded texts and values but keeps the ids and the caption. With fInitialized false
// the model loads the item again when its caption or image is next drawn.
void TVellCheckableListItem::ResetData() {
  if (ImageIndex > 0)
    ImageIndex = -1;
  fSubItems.clear();
  fValues.clear();
  SubItemsFilled = false;
  fInitialized = false;
}

// Gives the raw value and fills pText beside it. For a shown column both come from the parallel
// lists of the item, loaded first if needed. A value that is missing comes back empty, and the
// caller then compares the texts.
TVariant TVellCheckableListItem::SortValue(const TShellColumnId& pColumnId, std::string& pText) {
  if (fListView)
    if (const TVellShellListColumn* column = fListView->Columns().GetColumnBySHColumnId(pColumnId);
        column && column->SubItemIndex() >= 0) {
      SubItems();
      const size_t at = static_cast<size_t>(column->SubItemIndex());
      pText = at < fSubItems.size() ? fSubItems[at] : std::string();
      if (at < fValues.size())
        return fValues[at];
      return {};
    }
  // A column that is not shown (a hidden sort column) is read from the item.
  if (!fAbsoluteItemIdList || fAbsoluteItemIdList->IsInvalid())
    return {};
  // An engine of its own, so the view's engine stays on the shown folder during a sort.
  TVistrel engine(fAbsoluteItemIdList);
  TVariant value;
  pText = engine.GetColumnText(pColumnId, false, value);
  return value;
}

int TVellCheckableListItem::CompareByShellColumn(TVellCheckableListItem& pItem2, int pShellIndex) {
  if (pShellIndex < 0 || !fListView)
    return 0;
  // The id kept by the sort is preferred for its own number; for other numbers the engine is
  // asked.
  const TShellColumnId id = fListView->SortColInfo().fShellColumn.IsValid() &&
                                    fListView->SortColInfo().fShellIndex == pShellIndex
                                ? fListView->SortColInfo().fShellColumn
                                : fListView->Vistrel().GetShColumnIdFromColumnNumber(pShellIndex);
  std::string textA, textB;
  const TVariant a = SortValue(id, textA);
  const TVariant b = pItem2.SortValue(id, textB);
  // Raw values decide only when both items have one; otherwise both are compared as texts, so 10
  // and 9 follow the rules of natural order.
  if (!a.IsEmptyOrNull() && !b.IsEmptyOrNull())
    return CompareValues(a, b);
  return CompareTextLogical(textA, textB);
}

// Three cases by the sorted shell column: above 0 compares that column, 0 (the name) goes straight
// to the captions, and below 0 looks for a custom column. Ties in the first case are settled by
// the caption; a custom column compares its texts alone.
int TVellCheckableListItem::Compare(TVellCheckableListItem& pItem2) {
  if (!fListView)
    return 0;
  TVellBaseShellListView& view = *fListView;
  const int n = view.SortColInfo().fShellIndex;
  const int s = view.SortColumn();
  int result = 0;
  if (n < 0) {
    if (TShellColumns::IsCustomColumnId(view.SortedBy()) && view.Columns().Count() > 0 && s >= 0) {
      if (!SubItemsFilled)
        view.InitializeItem(*this);
      if (!pItem2.SubItemsFilled)
        view.InitializeItem(pItem2);
      const int k = view.Columns()[s].SubItemIndex();
      if (k < 0 || static_cast<int>(fSubItems.size()) < k + 1)
        return -1;
      if (static_cast<int>(pItem2.fSubItems.size()) < k + 1)
        return 1;
      return CompareTextLogical(fSubItems[static_cast<size_t>(k)],
                                pItem2.fSubItems[static_cast<size_t>(k)]);
    }
  } else if (n > 0) {
    result = CompareByShellColumn(pItem2, n);
  }
  if (result == 0)
    result = CompareTextLogical(Caption(), pItem2.Caption());
  return result;
}

void TVellCheckableListItem::SetValue(int pSubItemIndex, const std::string& pValue,
                                      const TVariant& pVariantValue) {
  if (pSubItemIndex == -1) {
    SetCaption(pValue);
    return;
  }
  // Only a place that exists can be written; PrepareSubItems makes the places. Index -1 was
  // handled above as the caption.
  if (pSubItemIndex < 0 || pSubItemIndex > static_cast<int>(fSubItems.size()) - 1)
    throw EArgumentException("Not enough subitems");
  fSubItems[static_cast<size_t>(pSubItemIndex)] = pValue;
  // The values may lag behind the texts, so they are brought to the same length before the write
  // at the same place.
  if (fValues.size() < fSubItems.size())
    fValues.resize(fSubItems.size());
  fValues[static_cast<size_t>(pSubItemIndex)] = pVariantValue;
  if (fListView)
    fListView->fModel->RowsChanged(fIndex, fIndex);
}

void TVellCheckableListItem::SetColumnValue(const TShellColumnId& pColumnId,
                                            const std::string& pText, const TVariant& pValue) {
  if (!fListView)
    return;
  const TVellShellListColumn* column = fListView->Columns().GetColumnBySHColumnId(pColumnId);
  if (!column)
    return;
  const int at = column->SubItemIndex();
  if (at < 0) {
    SetCaption(pText);
    return;
  }
  if (fValues.size() < fSubItems.size())
    fValues.resize(fSubItems.size());
  const size_t position = std::min(static_cast<size_t>(at), fSubItems.size());
  // While texts are missing the new one is inserted, afterwards it replaces. With 4 columns there
  // are 3 sub-items: an item with 2 texts gets the text for place 1 inserted, moving its second
  // text to place 2; an item with 3 texts has the one at place 1 replaced.
  if (static_cast<int>(fSubItems.size()) < fListView->Columns().Count() - 1) {
    fSubItems.insert(fSubItems.begin() + static_cast<ptrdiff_t>(position), pText);
    fValues.insert(fValues.begin() + static_cast<ptrdiff_t>(position), pValue);
  } else if (static_cast<size_t>(at) < fSubItems.size()) {
    fSubItems[static_cast<size_t>(at)] = pText;
    fValues[static_cast<size_t>(at)] = pValue;
  }
}

// Reads one column from pEngine, which must already stand on this item, and puts text and value at
// the same place. An index of -1 or one past the end appends, which is the usual case for a column
// just added.
void TVellCheckableListItem::AddColumnText(TVistrel& pEngine, int pColumnNumber,
                                           int pSubItemIndex) {
  TVariant value;
  const TShellColumnId id = pEngine.GetShColumnIdFromColumnNumber(pColumnNumber);
  const std::string text = pEngine.GetColumnText(id, false, value);
  if (fValues.size() < fSubItems.size())
    fValues.resize(fSubItems.size());
  if (pSubItemIndex != -1 && pSubItemIndex >= 0 &&
      pSubItemIndex < static_cast<int>(fSubItems.size())) {
    fSubItems.insert(fSubItems.begin() + pSubItemIndex, text);
    fValues.insert(fValues.begin() + pSubItemIndex, value);
  } else {
    fSubItems.push_back(text);
    fValues.push_back(value);
  }
}

void TVellCheckableListItem::DeleteSubItem(int pIndex) {
  if (pIndex < 0 || pIndex >= static_cast<int>(fSubItems.size()))
    return;
  fSubItems.erase(fSubItems.begin() + pIndex);
  // The values can be fewer than the texts, so their end is tested separately.
  if (pIndex < static_cast<int>(fValues.size()))
    fValues.erase(fValues.begin() + pIndex);
}

std::string TVellCheckableListItem::GetColumnText(const TShellColumnId& pColumnId) {
  if (!pColumnId.IsValid() || !fAbsoluteItemIdList || fAbsoluteItemIdList->IsInvalid())
    return {};
  return fAbsoluteItemIdList->GetShellInformation({pColumnId}, true);
}

// Prefers the text already loaded. With pLoaded set nothing is read from the source and an unknown
// text comes back empty; without it an empty loaded text is also read anew.
std::string TVellCheckableListItem::GetValue(const TShellColumnId& pColumnId, bool pLoaded) {
  std::string result;
  if (SubItemsFilled && fListView)
    if (const TVellShellListColumn* column = fListView->Columns().GetColumnBySHColumnId(pColumnId))
      if (column->SubItemIndex() >= 0 &&
          column->SubItemIndex() < static_cast<int>(fSubItems.size()))
        result = fSubItems[static_cast<size_t>(column->SubItemIndex())];
  if (result.empty() && !pLoaded && fAbsoluteItemIdList && !fAbsoluteItemIdList->IsInvalid()) {
    TVistrel engine(fAbsoluteItemIdList);
    result = engine.GetColumnText(pColumnId, false);
  }
  return result;
}

std::string TVellFileListItem::Path() const {
  return fAbsoluteItemIdList
             ? fAbsoluteItemIdList->DisplayName(TItemIdListDisplayNameFormat::dnfPreferPhysical)
             : std::string();
}

void TVellFileListItem::SetPath(std::string_view pPath) {
  if (pPath == Path())
    return;
  SetAbsoluteItemIdList(TVellItemIdList::Parse(pPath));
  // The relative part is dropped here and made again by RelativePIDL when someone asks for it.
  fRelativeItemIdList.reset();
}

// Folders come before files whatever the column. The parent folder and the type are worked out
// from the path here; every other column is left to the base class.
int TVellFileListItem::Compare(TVellCheckableListItem& pItem2) {
  auto* other = dynamic_cast<TVellFileListItem*>(&pItem2);
  if (!fListView || !other)
    return 0;
  if (IsFolder != other->IsFolder)
    return IsFolder ? -1 : 1;
  const TShellColumnId sortedBy = fListView->SortedBy();
  if (sortedBy == TShellColumns::ParentFolder()) {
    auto folder = [](const std::string& pPath) {
      // Keeps the slash at the end: "/home/a/x.txt" gives "/home/a/". Items of one folder are then
      // ordered by caption.
      const size_t slash = pPath.rfind('/');
      return slash == std::string::npos ? std::string() : pPath.substr(0, slash + 1);
    };
    const int result = CompareTextLogical(folder(Path()), folder(other->Path()));
    return result != 0 ? result : CompareTextLogical(Caption(), other->Caption());
  }
  if (sortedBy == TShellColumns::ElementType()) {
    auto extension = [](const std::string& pPath) {
      const size_t slash = pPath.rfind('/');
      const size_t dot = pPath.rfind('.');
      // A dot before the last slash belongs to a folder: in "/a.b/readme" the dot is at 2 and the
      // slash at 4, so there is no extension.
      return dot == std::string::npos || (slash != std::string::npos && dot < slash)
                 ? std::string()
                 : pPath.substr(dot);
    };
    // Compares the names of the file types, not the extensions, so extensions with the same type
    // name stand together. Equal types keep their former order through the stable sort.
    return CompareTextLogical(TVellSystemImageList::GetFileType(extension(Path())),
                              TVellSystemImageList::GetFileType(extension(other->Path())));
  }
  return TVellCheckableListItem::Compare(pItem2);
}

// A size of -1 means "not counted yet" and makes the next FileSize or FileCount start again.
void TVellFileListItem::ResetSizeData() {
  fFileSize = -1;
  fFileCount = 0;
  fInitialized = false;
}

void TVellFileListItem::ResetData() {
  TVellCheckableListItem::ResetData();
  InfoTip = "-";
  // The ids are reloaded before the display name is asked for, so the caption shows the present
  // name. The explicit caption is cleared last, as it would otherwise cover the new one.
  if (fAbsoluteItemIdList && !fAbsoluteItemIdList->IsInvalid())
    fAbsoluteItemIdList->Reload();
  if (fListView)
    fCaption = fListView->GetItemDisplayName(*this);
  fExplicitCaption.clear();
}

// The size is set to 0 before the count starts. This marks it as begun, so FileCount does not
// start a second one, and gives the folder count its starting value. A folder therefore shows 0
// until its work has reported.
int64_t TVellFileListItem::FileSize() {
  if (fFileSize < 0) {
    fFileSize = 0;
    GetFileSizeAndCount();
  }
  return fFileSize;
}

int32_t TVellFileListItem::FileCount() {
  if (fFileSize < 0) {
    fFileSize = 0;
    GetFileSizeAndCount();
  }
  return fFileCount;
}

// A file is measured at once. A folder goes to the worker pool, and its result is added later by
// the handler, which then repaints the row.
void TVellFileListItem::GetFileSizeAndCount() {
  const std::string path = Path();
  if (!TVellSelectionList::IsFolder(path)) {
    fFileSize = GetFileSizeOfPath(path);
    fFileCount = 1;
    return;
  }
  // Held by value in the handler, so it can still be asked after the item has been destroyed.
  const std::shared_ptr<ICancellationToken> token = CancellationToken();
  auto work = std::make_shared<TVellFolderSizeWorkItem>(path, 0, token, true, false, 1);
  work->SetOnWorkDone([this, token](const std::shared_ptr<IWorkItem>& pWorkItem) {
    // The item cancels its token when it goes: nothing of it is touched then.
    if (token->IsCancellationRequested() || pWorkItem->GetStatus() == TTaskStatus::Canceled)
      return;
    auto* counted = dynamic_cast<TVellFolderSizeWorkItem*>(pWorkItem.get());
    if (!counted)
      return;
    fFileCount += static_cast<int32_t>(counted->FileCount());
    fFileSize += counted->Size();
    if (fListView)
      fListView->ItemChanged(*this);
  });
  TWorkerPool::GlobalInstance()->AddWorkItem(work, TPriority::Normal);
}

// ---------------------------------------------------------------------------
// Header and header menu items

TVellHeaderView::TVellHeaderView(QWidget* pParent) : QHeaderView(Qt::Horizontal, pParent) {}

void TVellHeaderView::paintEvent(QPaintEvent* pEvent) {
  QHeaderView::paintEvent(pEvent);
  const int width = viewport()->width();
  // What the sections still cover: sections of 600 pixels scrolled by 100 cover 500, so in a
  // header 800 wide the last 300 are painted here. Qt leaves that part without the look of a
  // section.
  const int used = length() - offset();
  if (count() == 0 || used >= width)
    return;
  QPainter painter(viewport());
  QStyleOptionHeader option;
  initStyleOption(&option);
  // In a right-to-left layout the sections start at the right, so the free part lies at the left
  // edge.
  option.rect = isRightToLeft() ? QRect(0, 0, width - used, viewport()->height())
                                : QRect(used, 0, width - used, viewport()->height());
  option.state |= QStyle::State_Raised;
  option.position = QStyleOptionHeader::End;
  // The bevel only: no caption, no sort arrow.
  style()->drawControl(QStyle::CE_HeaderSection, &option, &painter, this);
}

TSortArrow TVellHeaderView::SortArrow(int pLogicalIndex) const {
  const auto found = fArrows.find(pLogicalIndex);
  return found == fArrows.end() ? TSortArrow::saNone : found->second;
}

// A missing entry stands for "no arrow", so the map holds just the sections that show one, and an
// unchanged arrow causes no repaint.
void TVellHeaderView::SetSortArrow(int pLogicalIndex, TSortArrow pArrow) {
  if (SortArrow(pLogicalIndex) == pArrow)
    return;
  if (pArrow == TSortArrow::saNone)
    fArrows.erase(pLogicalIndex);
  else
    fArrows[pLogicalIndex] = pArrow;
  viewport()->update();
}

TVellHeaderMenuItem::TVellHeaderMenuItem(QMenu* pMenu, const std::string& pCaption, bool pVisible,
                                         const TShellColumnId& pShColId,
                                         std::function<void(TVellHeaderMenuItem*)> pOnClick)
    : QAction(ToQ(pCaption), pMenu), fColumnId(pShColId) {
  setCheckable(true);
  setChecked(pVisible);
  // The name column is listed but cannot be switched off.
  if (IsEqualShellColumnId(pShColId, TShellColumns::Name()))
    setEnabled(false);
  // Qt sends triggered for a user's choice and not for setChecked, so the view can put a tick back
  // without being called again. The tick has already changed when this runs.
  connect(this, &QAction::triggered, this, [this, pOnClick] {
    if (pOnClick)
      pOnClick(this);
  });
}

TVellHeaderMenuItem* TVellHeaderMenuItem::FindBySHColId(QMenu* pMenu,
                                                        const TShellColumnId& pShColId) {
  if (!pMenu)
    return nullptr;
  for (QAction* action : pMenu->actions())
    if (auto* item = qobject_cast<TVellHeaderMenuItem*>(action))
      if (IsEqualShellColumnId(item->ColumnId(), pShColId))
        return item;
  return nullptr;
}

// ---------------------------------------------------------------------------
// The view

TVellBaseShellListView::TVellBaseShellListView(QWidget* pParent)
    : QTreeView(pParent), fColumns(this) {
  fVistrel = std::make_unique<TVistrel>();
  fVistrel->ShowErrorMessages = false;
  fModel = new TVellShellListModel(this);
  fHeader = new TVellHeaderView(this);
  setHeader(fHeader);
  // Comes before the connection to selectionModel() below, because setModel creates a new
  // selection model and signals of an older one would not arrive.
  setModel(fModel);
  fHeader->setSectionsMovable(true);
  fHeader->setSectionsClickable(true);
  fHeader->setStretchLastSection(false);
  fHeader->setHighlightSections(false);
  fHeader->setSortIndicatorShown(false);
  fHeader->setContextMenuPolicy(Qt::CustomContextMenu);
  fHeader->setStyle(new TVellListViewStyleHook(fHeader));
  connect(fHeader, &QHeaderView::customContextMenuRequested, this, [this](const QPoint& pPoint) {
    ColRightClick(ColumnOfLogical(fHeader->logicalIndexAt(pPoint)), pPoint);
  });
  connect(fHeader, &QHeaderView::sectionMoved, this,
          [this](int pLogical, int pOld, int pNew) { HeaderSectionMoved(pLogical, pOld, pNew); });
  connect(fHeader, &QHeaderView::sectionResized, this,
          [this](int pLogical, int, int pNewSize) { HeaderSectionResized(pLogical, pNewSize); });
  connect(fHeader, &QHeaderView::sectionClicked, this,
          [this](int pLogical) { HeaderSectionClicked(pLogical); });
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& pSelected, const QItemSelection& pDeselected) {
            // The checks are brought in line first, so a handler of the selection change already
            // sees the new check states.
            DoSelectItems(pSelected, pDeselected);
            SelectionChangedByModel();
          });

  setRootIsDecorated(false);
  setItemsExpandable(false);
  // With equal rows the view measures one for all. Measuring asks the model for caption and image,
  // which loads the item, so measuring each row would load the whole folder.
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  setItemDelegate(new TShellListDelegate(this));
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(false);
  setDragDropMode(QAbstractItemView::DragDrop);
  const int small = SmallIconPixels();
  setIconSize(QSize(small, small));

  fViewSettings = std::make_shared<TNoPersistViewSettings>();
  // No shell column is sorted by yet, which Compare treats as the custom-column case.
  fSortColInfo.fShellIndex = -1;
  fColumnsPropertiesForSpecialFolder[CurrentFolderKind()].MaxColumn = 255;
  fChangeTimer = UiClock().CreateTimer([this] { ChangeTimerFired(); });
  fHistory = std::make_shared<TPidlHistory>();
  fThumbnailViewer = std::make_shared<TListThumbnailViewer>(this);
}

void TVellBaseShellListView::SetShellLink(TVellShellLink* pShellLink) {
  if (pShellLink == fShellLink)
    return;
  TVellShellLink* old = fShellLink;
  // Stored before the old link is told, so a call from there back into the view already finds the
  // new one.
  fShellLink = pShellLink;
  if (old)
    old->UnregisterShellControl(this);
  if (pShellLink) {
    pShellLink->RegisterShellControl(this);
    // The mediator's history, held without ownership: the mediator detaches
    // the view before it goes.
    fHistory = std::shared_ptr<IVellShellHistory>(std::shared_ptr<void>(), pShellLink);
  } else
    fHistory = std::make_shared<TPidlHistory>();
}

// A null history is replaced by an empty one of the view's own, so fHistory can be used without a
// test.
void TVellBaseShellListView::SetHistory(std::shared_ptr<IVellShellHistory> pHistory) {
  fHistory = pHistory ? std::move(pHistory) : std::make_shared<TPidlHistory>();
}

TVellBaseShellListView::~TVellBaseShellListView() {
  // The link is left while the view is still whole. The delayed steps and the change timer go
  // next, since their procedures hold this view.
  SetShellLink(nullptr);
  CancelDelayed();
  fChangeTimer.reset();
  if (fHeaderMenuStrip)
    delete fHeaderMenuStrip.data();
}

std::string TVellBaseShellListView::Version() const {
  std::string name = metaObject()->className();
  if (const size_t colons = name.rfind("::"); colons != std::string::npos)
    name = name.substr(colons + 2);
  return name + " V12.2.0.930";
}

// The key under which column widths, the column limit and the created mark are kept, so each kind
// of folder has its own. Without a folder all of them go under SF_INVALID.
TVellShellFolder TVellBaseShellListView::CurrentFolderKind() const {
  return fVistrel->FolderIdList() ? fVistrel->SpecialFolder() : TVellShellFolder::SF_INVALID;
}

// --- Items

int TVellBaseShellListView::ItemCount() const {
  return fModel->RowCount();
}

TVellCheckableListItem* TVellBaseShellListView::Item(int pIndex) const {
  if (pIndex < 0 || pIndex >= ItemCount())
    return nullptr;
  return fModel->fItems[static_cast<size_t>(pIndex)].get();
}

std::unique_ptr<TVellCheckableListItem> TVellBaseShellListView::CreateItem() {
  return std::make_unique<TVellCheckableListItem>(this);
}

TVellCheckableListItem* TVellBaseShellListView::AddItem() {
  return InsertItem(ItemCount());
}

// The plain pointer is taken before the model receives ownership and stays valid until the item is
// removed or the list cleared.
TVellCheckableListItem* TVellBaseShellListView::InsertItem(int pIndex) {
  std::unique_ptr<TVellCheckableListItem> item = CreateItem();
  TVellCheckableListItem* result = item.get();
  fModel->Insert(pIndex, std::move(item));
  return result;
}

void TVellBaseShellListView::DeleteItem(int pIndex) {
  TVellCheckableListItem* item = Item(pIndex);
  if (!item)
    return;
  // The item is about to be destroyed; a drop target still pointing to it would be read at the
  // next repaint or change of target.
  if (item == fDropItem)
    fDropItem = nullptr;
  // Read before the removal, as the item no longer exists when the handler is told.
  const std::string path = OnDeletion ? item->Path() : std::string();
  fModel->Remove(pIndex);
  if (OnDeletion)
    OnDeletion(this, path);
}

void TVellBaseShellListView::ClearItems() {
  fDropItem = nullptr;
  std::vector<std::string> paths;
  if (OnDeletion)
    for (int i = 0; i < ItemCount(); ++i)
      paths.push_back(Item(i)->Path());
  fModel->Clear();
  // The handler is tested each time, because it may unset itself while it runs.
  for (const std::string& path : paths)
    if (OnDeletion)
      OnDeletion(this, path);
}

void TVellBaseShellListView::ItemChanged(TVellCheckableListItem& pItem) {
  fModel->RowsChanged(pItem.Index(), pItem.Index());
}

void TVellBaseShellListView::BeginItemsUpdate() {
  fModel->BeginUpdate();
}

void TVellBaseShellListView::EndItemsUpdate() {
  fModel->EndUpdate();
}

// --- Selection

bool TVellBaseShellListView::IsItemSelected(int pIndex) const {
  if (pIndex < 0 || pIndex >= ItemCount())
    return false;
  return selectionModel()->isRowSelected(pIndex, {});
}

void TVellBaseShellListView::SetItemSelected(int pIndex, bool pSelected) {
  if (pIndex < 0 || pIndex >= ItemCount() || fModel->ColumnCount() == 0)
    return;
  selectionModel()->select(fModel->index(pIndex, 0), (pSelected ? QItemSelectionModel::Select
                                                                : QItemSelectionModel::Deselect) |
                                                         QItemSelectionModel::Rows);
}

int TVellBaseShellListView::SelCount() const {
  return static_cast<int>(selectionModel()->selectedRows().size());
}

std::vector<TVellCheckableListItem*> TVellBaseShellListView::SelectedItems() const {
  std::vector<int> rows;
  // During an update the selection can still name rows that the model has already lost; those are
  // passed over.
  for (const QModelIndex& index : selectionModel()->selectedRows())
    if (index.row() < ItemCount())
      rows.push_back(index.row());
  // Qt returns the rows in the order of the selected ranges; sorting gives callers the order on
  // screen.
  std::sort(rows.begin(), rows.end());
  std::vector<TVellCheckableListItem*> items;
  for (int row : rows)
    items.push_back(Item(row));
  return items;
}

// The current row counts only if it is selected too. After Ctrl and a click took it out of the
// selection, the topmost selected item is given instead.
TVellCheckableListItem* TVellBaseShellListView::Selected() const {
  const QModelIndex current = currentIndex();
  if (current.isValid() && IsItemSelected(current.row()))
    return Item(current.row());
  const std::vector<TVellCheckableListItem*> items = SelectedItems();
  return items.empty() ? nullptr : items.front();
}

void TVellBaseShellListView::SelectAll() {
  selectAll();
  setFocus();
}

// With AutoCheckSelect, carries each change of the selection over to the check boxes. It handles
// only the rows that changed, not the whole selection, and a range includes its bottom row.
void TVellBaseShellListView::DoSelectItems(const QItemSelection& pSelected,
                                           const QItemSelection& pDeselected) {
  if (fCheckMode != TVellCheckMode::AutoCheckSelect || fIgnoreChanges)
    return;
  // The check follows the selection; the checks' own selection changes are
  // not followed again.
  fIgnoreChanges = true;
  TFinally done([this] { fIgnoreChanges = false; });
  for (const auto& [range, checked] : {std::pair{pSelected, true}, std::pair{pDeselected, false}})
    for (const QItemSelectionRange& part : range)
      for (int row = part.top(); row <= part.bottom(); ++row)
        if (TVellCheckableListItem* item = Item(row))
          item->SetChecked(checked);
}

void TVellBaseShellListView::SelectionChangedByModel() {
  if (fIgnoreChanges)
    return;
  if (ChangeDelay >= 1) {
    // A timer that runs keeps its time: a burst is reported once, the delay
    // after its first change.
    if (!fChangeTimer->IsActive())
      fChangeTimer->Start(ChangeDelay);
    return;
  }
  TVellCheckableListItem* selected = SelCount() > 0 ? Selected() : nullptr;
  DoSelectionChanged(selected ? selected->AbsoluteItemIdList() : nullptr);
}

// Reads the selection as it is now, not as it was when the timer started, so a burst of changes
// reports its last state. Stopping the timer lets the next change start a new delay.
void TVellBaseShellListView::ChangeTimerFired() {
  fChangeTimer->Stop();
  if (TVellCheckableListItem* selected = Selected())
    DoSelectionChanged(selected->AbsoluteItemIdList());
  else if (SelCount() == 0)
    DoSelectionChanged(nullptr);
}

// Tells the handler first and then the shell link, which receives the parent folder and the last
// part separately. No selection is sent as two nulls; the desktop itself, at depth 0, is not sent.
void TVellBaseShellListView::DoSelectionChanged(const TItemIdListPtr& pItemIdList) {
  if (OnSelectionChanged)
    OnSelectionChanged(this, pItemIdList);
  if (!fShellLink)
    return;
  if (!pItemIdList || pItemIdList->IsInvalid())
    fShellLink->FileChanged(this, nullptr, nullptr);
  else if (pItemIdList->Depth() > 0)
    fShellLink->FileChanged(this, pItemIdList->GetParent(), pItemIdList->GetLastPart());
}

// --- Update and refresh

void TVellBaseShellListView::BeginUpdate() {
  // Two counts run side by side: this one marks the view as busy, the model's own holds back its
  // signals.
  ++fIsUpdating;
  BeginItemsUpdate();
}

void TVellBaseShellListView::EndUpdate() {
  // The model closes first, so its reset still runs while the view counts as updating.
  EndItemsUpdate();
  if (fIsUpdating > 0)
    --fIsUpdating;
}

void TVellBaseShellListView::Refresh(TRefreshLevel pLevel) {
  if (pLevel == TRefreshLevel::rfFull)
    FullRefresh();
  else
    SmartRefresh();
}

void TVellBaseShellListView::QueueDelayed(int pMilliseconds, std::function<void()> pProcedure) {
  // Timers that fired are dropped here, never inside their own call.
  fDelayed.erase(std::remove_if(fDelayed.begin(), fDelayed.end(),
                                [](const std::unique_ptr<IOneShotTimer>& pTimer) {
                                  return !pTimer->IsActive();
                                }),
                 fDelayed.end());
  // The number in force now is kept in the timer's procedure. CancelDelayed raises the counter, so
  // a step that fires after it finds another number and does nothing.
  const uint64_t generation = fDelayGeneration;
  fDelayed.push_back(UiClock().CreateTimer([this, generation, procedure = std::move(pProcedure)] {
    if (generation == fDelayGeneration)
      procedure();
  }));
  fDelayed.back()->Start(pMilliseconds);
}

// Stops the timers but does not destroy them, since this can be called from inside one of their
// procedures. QueueDelayed clears them away later.
void TVellBaseShellListView::CancelDelayed() {
  ++fDelayGeneration;
  for (const auto& timer : fDelayed)
    timer->Stop();
}

// Drops every delayed step that is waiting, whoever queued it, before it queues its own. A step
// that must survive has to be queued after this call.
void TVellBaseShellListView::FullRefresh() {
  CancelDelayed();
  QueueDelayed(300, [this] { UpdateSortArrows(); });
}

// Looks from the start row to the end and, with pWrap, goes on from the top. With 10 items and
// start 4 it visits 5 to 9 and then 0 to 3; row 4 itself is tested only with pInclusive. A start
// of -1 begins at the first row.
TVellCheckableListItem* TVellBaseShellListView::FindCaption(int pStartIndex,
                                                            const std::string& pValue,
                                                            bool pPartial, bool pInclusive,
                                                            bool pWrap) const {
  const int count = ItemCount();
  if (pStartIndex < -1)
    pStartIndex = -1;
  const QString value = ToQ(pValue);
  auto matches = [&](int pIndex) {
    const QString caption = ToQ(Item(pIndex)->Caption());
    return pPartial ? caption.startsWith(value, Qt::CaseInsensitive)
                    : caption.compare(value, Qt::CaseInsensitive) == 0;
  };
  for (int i = pInclusive ? std::max(pStartIndex, 0) : pStartIndex + 1; i < count; ++i)
    if (matches(i))
      return Item(i);
  if (pWrap)
    for (int i = 0; i < std::min(std::max(pStartIndex, 0), count); ++i)
      if (matches(i))
        return Item(i);
  return nullptr;
}

std::string TVellBaseShellListView::GetItemDisplayName(TVellCheckableListItem& pItem,
                                                       TVistrel* pEngine) {
  // A given engine is taken to stand on the item already, which spares a second look at its ids.
  if (pEngine)
    return pEngine->ObjectName();
  if (const TItemIdListPtr& item = pItem.AbsoluteItemIdList())
    return item->DisplayName(TItemIdListDisplayNameFormat::dnfNormal);
  return {};
}

// --- Columns

void TVellBaseShellListView::ColumnsChanged() {
  // Silent inside a bracket, and also while the header itself caused the change; otherwise the
  // view would rearrange the header in the middle of its own signal.
  if (fColumns.UpdateCount() == 0 && !fSyncing)
    SyncHeader();
}

// Outside report view there are no columns to speak of. Section 0 looks for sub-item -1, the
// caption column.
TVellShellListColumn* TVellBaseShellListView::ColumnOfLogical(int pLogical) const {
  if (fViewStyle != TViewStyle::vsReport)
    return nullptr;
  return fColumns.GetColumnBySubItemIndex(pLogical - 1);
}

void TVellBaseShellListView::SyncHeader() {
  fSyncing = true;
  TFinally done([this] { fSyncing = false; });
  const bool report = fViewStyle == TViewStyle::vsReport;
  // The caption column is there even before the columns are made.
  const int wanted = report ? std::max(fColumns.Count(), 1) : 1;
  // The number of sections is put right first, as the loop below can move and size only sections
  // that exist. With the same number a plain refresh is enough.
  if (fModel->ColumnCount() != wanted)
    fModel->SetColumnCount(wanted);
  else
    fModel->AllChanged();
  fHeader->setVisible(report);
  if (!report)
    return;
  for (int i = 0; i < fColumns.Count(); ++i) {
    const TVellShellListColumn& column = fColumns[i];
    const int logical = column.SubItemIndex() + 1;
    if (logical < 0 || logical >= wanted)
      continue;
    // Goes from left to right and fetches the section that belongs at place i. It comes from the
    // right of i, so the places already settled are not disturbed.
    const int visual = fHeader->visualIndex(logical);
    if (visual != i)
      fHeader->moveSection(visual, i);
    fHeader->setSectionHidden(logical, !column.Visible());
    if (column.Visible())
      fHeader->resizeSection(logical, column.Width());
  }
}

// The rule holds only while the name column is the first one; once it stands elsewhere, every
// section may be moved.
bool TVellBaseShellListView::CanMoveColumn(int pLogical, int pNewVisual) const {
  if (!fNameColumnFixed || fColumns.Count() == 0 ||
      !IsEqualShellColumnId(fColumns[0].ShColumnId(), TShellColumns::Name()))
    return true;
  const TVellShellListColumn* moved = ColumnOfLogical(pLogical);
  if (moved == &fColumns[0])
    return false; // the name column itself stays
  // Nothing is dropped in front of the name column.
  return pNewVisual > 0;
}

void TVellBaseShellListView::HeaderSectionMoved(int pLogical, int pOldVisual, int pNewVisual) {
  if (fSyncing)
    return;
  // Covers both branches: moving the section back sends the same signal again, and each Move of
  // the collection would call SyncHeader while the order is half taken over.
  fSyncing = true;
  TFinally done([this] { fSyncing = false; });
  if (!CanMoveColumn(pLogical, pNewVisual)) {
    fHeader->moveSection(pNewVisual, pOldVisual);
    return;
  }
  // The collection follows the header's order.
  for (int visual = 0; visual < fHeader->count(); ++visual)
    if (TVellShellListColumn* column = ColumnOfLogical(fHeader->logicalIndex(visual)))
      fColumns.Move(column->Index(), visual);
}

void TVellBaseShellListView::HeaderSectionResized(int pLogical, int pNewSize) {
  if (fSyncing)
    return;
  // The size of a hidden section is not taken over, so the column keeps the width it had.
  if (TVellShellListColumn* column = ColumnOfLogical(pLogical); column && column->Visible()) {
    fSyncing = true;
    column->SetWidth(pNewSize);
    fSyncing = false;
  }
}

void TVellBaseShellListView::HeaderSectionClicked(int pLogical) {
  TVellShellListColumn* column = ColumnOfLogical(pLogical);
  if (!column)
    return;
  try {
    SetSortColumn(column->Index());
  } catch (const EVistrelError& error) {
    // A click on a column the folder cannot sort by ends quietly.
    DebugLog(fmt::format("Sorting by {} failed: {}", column->Caption(), error.what()));
  }
}

TVellShellListColumn& TVellBaseShellListView::AddColumn(const TColumnInfo& pInfo) {
  fColumns.BeginUpdate();
  TFinally end([this] { fColumns.EndUpdate(); });
  TVellShellListColumn& column = fColumns.AddPlain();
  // The column has been added already, so Count() - 2 is the next free sub-item: -1 for the first
  // column.
  column.SetSubItemIndex(fColumns.Count() - 2);
  column.SetFromColumnInfo(pInfo);
  return column;
}

int TVellBaseShellListView::GetSubItemIndex(int pIndex) const {
  return pIndex >= 0 && pIndex < fColumns.Count() ? fColumns[pIndex].SubItemIndex() : -1;
}

int TVellBaseShellListView::SetColumnVisibility(const TShellColumnId& pId, bool pVisible) {
  // The ticks of the menu no longer fit after the change, so it is dropped when the method ends,
  // also by an exception, and built anew when next needed.
  TFinally discard([this] { DiscardHeaderMenu(); });
  if (!ColumnsCreated())
    FullRefresh();
  return pVisible ? ShowColumn(pId) : HideColumn(pId);
}

// Returns the place of the column, or -1 when the folder has no such column. A column that is
// present but hidden just gets its width back; a new one is added at the end, filled from the
// loaded items and then moved to its place.
int TVellBaseShellListView::ShowColumn(const TShellColumnId& pId) {
  if (TVellShellListColumn* column = fColumns.GetColumnBySHColumnId(pId)) {
    if (!column->Visible()) {
      column->ShowCustomColumn();
      AdjustAutoSizeColumn();
      if (OnAfterShellColumnChanged)
        OnAfterShellColumnChanged(this, pId, TVellShellColumnChangedEvent::sceShown);
    }
    return column->Index();
  }
  const int n = fVistrel->GetIndexOfShColumnId(pId);
  if (n < 0)
    return -1;
  if (GetMaxColumn() < n)
    SetMaxColumn(n);
  int position = -1;
  fColumns.BeginUpdate();
  // Runs last on every way out. The rows are released before the columns, whose release brings the
  // header in line; arrows and automatic width need the finished header.
  TFinally finish([this, &pId] {
    EndItemsUpdate();
    fColumns.EndUpdate();
    UpdateSortArrows();
    AdjustAutoSizeColumn();
    if (OnAfterShellColumnChanged)
      OnAfterShellColumnChanged(this, pId, TVellShellColumnChangedEvent::sceShown);
  });
  // RefreshColumns puts the columns in sub-item order, so the order on screen is saved here and
  // brought back once the new column has its number and texts.
  fColumns.StoreCurrentColumnOrder();
  RefreshColumns();
  BeginItemsUpdate();
  // A negative width is that of a column the user hid: -120 brings it back at 120. Anything else
  // gives 0, which leaves the engine's width in place.
  const int remembered = RememberedColumnWidth(n);
  const int width = remembered < 0 && remembered != kNoRememberedWidth ? -remembered : 0;
  TVellShellListColumn& column = fColumns.AddPlain();
  column.SetSubItemIndex(fColumns.Count() - 2);
  column.BindToShellColumn(n, width);
  // Overwrites the negative mark, so the column no longer counts as hidden with a width.
  SetRememberedColumnWidth(n, 0);
  // Reads this one column for the items already loaded; the others get it when they load.
  FillColumn(n);
  fColumns.ResetStoredColumnOrder();
  position = GetColumnInsertPosition(column);
  fColumns.Move(column.Index(), position);
  return position;
}

// The result tells what happened: -3 for a column that is not shown, -2 for shell column 0, which
// cannot be hidden, and -1 once the column is hidden.
int TVellBaseShellListView::HideColumn(const TShellColumnId& pId) {
  TVellShellListColumn* column = fColumns.GetColumnBySHColumnId(pId);
  if (!column || !column->Visible())
    return -3;
  if (column->ShellIndex() == 0)
    return -2;
  BeginItemsUpdate();
  TFinally finish([this, &pId] {
    EndItemsUpdate();
    AdjustAutoSizeColumn();
    UpdateSortArrows();
    if (OnAfterShellColumnChanged)
      OnAfterShellColumnChanged(this, pId, TVellShellColumnChangedEvent::sceHidden);
  });
  // Stored as a negative number, which ShowColumn recognises as the width to return to.
  if (column->ShellIndex() > 0)
    SetRememberedColumnWidth(column->ShellIndex(), -column->Width());
  if (column->ShellIndex() < 0)
    column->HideCustomColumn();
  else
    RemoveShellColumn(pId);
  return -1;
}

int TVellBaseShellListView::GetColumnPosition(const TShellColumnId& pId) const {
  const TVellShellListColumn* column = fColumns.GetColumnBySHColumnId(pId);
  return column && column->Visible() ? column->Index() : -1;
}

bool TVellBaseShellListView::IsColumnVisible(const TShellColumnId& pId) const {
  const TVellShellListColumn* column = fColumns.GetColumnBySHColumnId(pId);
  return column && column->Visible();
}

TColumnArray TVellBaseShellListView::GetVisibleColumns() const {
  TColumnArray result;
  for (int i = 0; i < fColumns.Count(); ++i)
    if (fColumns[i].Visible())
      result.push_back(fColumns[i].ShColumnId());
  return result;
}

void TVellBaseShellListView::ResetColumns() {
  // The old columns go before the new ones are made, and the items drop their texts last, so they
  // are read again in the new layout.
  ClearColumns(true);
  CreateColumns();
  for (int i = 0; i < ItemCount(); ++i)
    Item(i)->ResetData();
  fModel->AllChanged();
}

void TVellBaseShellListView::ClearColumns(bool pReset) {
  if (!fInitialized)
    return;
  BeginUpdate();
  TFinally end([this] { EndUpdate(); });
  DiscardHeaderMenu();
  fColumns.Clear();
  // A plain clearing keeps the remembered widths, which a change of view style relies on. A reset
  // also forgets them and the mark that the columns were made.
  if (pReset) {
    ResetColumnWidths();
    SetColumnsCreated(false);
  }
}

void TVellBaseShellListView::StoreColumnWidths() {
  // Custom columns have no shell number to store a width under and are passed over.
  for (int i = fColumns.Count() - 1; i >= 0; --i)
    if (fColumns[i].ShellIndex() >= 0)
      SetRememberedColumnWidth(fColumns[i].ShellIndex(), fColumns[i].Width());
}

void TVellBaseShellListView::ResetColumnWidths() {
  const TVellShellFolder kind = CurrentFolderKind();
  // Erases the entries of the present folder kind alone; erase returns the next entry, so the loop
  // stays valid.
  for (auto entry = fColumnWidth.begin(); entry != fColumnWidth.end();)
    entry = entry->first.first == kind ? fColumnWidth.erase(entry) : std::next(entry);
}

int TVellBaseShellListView::RememberedColumnWidth(int pNumber) const {
  const auto found = fColumnWidth.find({CurrentFolderKind(), pNumber});
  return found == fColumnWidth.end() ? kNoRememberedWidth : found->second;
}

void TVellBaseShellListView::SetRememberedColumnWidth(int pNumber, int pWidth) {
  fColumnWidth[{CurrentFolderKind(), pNumber}] = pWidth;
}

int TVellBaseShellListView::GetMaxColumn() {
  TColumnsState& state = fColumnsPropertiesForSpecialFolder[CurrentFolderKind()];
  // 0 stands for "not set". The lookup creates the entry for this folder kind if there is none, so
  // the default is then kept.
  if (state.MaxColumn == 0)
    state.MaxColumn = 319;
  return state.MaxColumn;
}

void TVellBaseShellListView::SetMaxColumn(int pValue) {
  fColumnsPropertiesForSpecialFolder[CurrentFolderKind()].MaxColumn = pValue < 1 ? 319 : pValue;
}

bool TVellBaseShellListView::ColumnsCreated() {
  return fColumnsPropertiesForSpecialFolder[CurrentFolderKind()].ColumnsCreated;
}

void TVellBaseShellListView::SetColumnsCreated(bool pValue) {
  fColumnsPropertiesForSpecialFolder[CurrentFolderKind()].ColumnsCreated = pValue;
}

// Finds where a column belongs by a key: its pinned place, else its shell number, else the common
// key of unpinned custom columns. The search runs from the right to the first smaller key. With
// keys 0, 2, 5 and a new column of key 3 at the end, it stops at place 1 and returns 2, giving 0,
// 2, 3, 5.
int TVellBaseShellListView::GetColumnInsertPosition(TVellShellListColumn& pColumn) const {
  auto key = [](const TVellShellListColumn& pC) {
    if (pC.FixedPosition >= 0)
      return pC.FixedPosition;
    return pC.ShellIndex() >= 0 ? pC.ShellIndex() : kUnpinnedCustomColumnKey;
  };
  const int own = key(pColumn);
  for (int i = fColumns.Count() - 1; i >= 0; --i) {
    const TVellShellListColumn& other = fColumns[i];
    if (&other == &pColumn)
      continue;
    const int otherKey = key(other);
    // For equal keys a pinned column stays in front. If the column itself stands left of place i,
    // taking it out shifts i by one, which the subtraction makes up for.
    if (otherKey < own || (otherKey == own && other.FixedPosition == otherKey))
      return i + 1 - (pColumn.Index() < i ? 1 : 0);
  }
  return 0;
}

void TVellBaseShellListView::RemoveShellColumn(const TShellColumnId& pId) {
  TVellShellListColumn* column = fColumns.GetColumnBySHColumnId(pId);
  if (!column)
    return;
  fColumns.StoreCurrentColumnOrder();
  const int subItem = column->SubItemIndex();
  // The texts go while the old numbers are valid. RefreshColumns then closes the gap in the
  // numbers, and the later texts have already moved up by one to match.
  for (int i = 0; i < ItemCount(); ++i)
    Item(i)->DeleteSubItem(subItem);
  column->Remove = true;
  RefreshColumns();
  fColumns.ResetStoredColumnOrder();
}

void TVellBaseShellListView::RefreshColumns() {
  if (fColumns.Count() == 0)
    return;
  bool needed = false;
  // A column that stands elsewhere than its sub-item number says also counts, so columns the user
  // moved bring on a rebuild. That is why callers save the order first.
  for (int i = 0; i < fColumns.Count(); ++i)
    if (fColumns[i].Remove || fColumns[i].SubItemIndex() != i - 1)
      needed = true;
  if (!needed)
    return;
  fColumns.BeginUpdate();
  BeginUpdate();
  TFinally end([this] {
    EndUpdate();
    fColumns.EndUpdate();
    UpdateSortArrows();
  });
  // The column objects are kept (callers hold them); only their order and
  // sub-item numbers are rebuilt, and the marked ones go.
  fColumns.RebuildBySubItem();
}

void TVellBaseShellListView::FillColumn(int pShellIndex) {
  TVellShellListColumn* column = fColumns.GetColumnByShellIndex(pShellIndex);
  if (!column)
    return;
  // The view's engine is led through the items one by one below; the folder is noted here to bring
  // it back.
  const TItemIdListPtr folder = fVistrel->FolderIdList();
  for (int i = 0; i < ItemCount(); ++i) {
    TVellCheckableListItem& item = *Item(i);
    const TItemIdListPtr& absolute = item.AbsoluteItemIdList();
    // Items not loaded yet are left out, since they read all their columns when they load.
    if (!(item.Initialized() || item.SubItemsFilled) || !absolute || absolute->IsInvalid())
      continue;
    // One item that cannot be read is logged and does not keep the others from getting their text.
    try {
      fVistrel->SetAbsoluteItemIdList(absolute);
      item.AddColumnText(*fVistrel, pShellIndex, column->SubItemIndex());
    } catch (const EVistrelError& error) {
      DebugLog(fmt::format("Column value of {}: {}", item.Caption(), error.what()));
    }
  }
  // The engine stays on the shown folder.
  if (folder && fVistrel->FolderIdList() != folder)
    fVistrel->SetFolderIdList(folder);
  column->SubItemsDirty = false;
}

// Gives the free width to one column, or takes it from there. In a viewport 800 wide with 700
// used, a column of 200 grows to 300; with 1000 used it would shrink to 0 and gets the scaled 80
// instead.
void TVellBaseShellListView::AdjustAutoSizeColumn() {
  if (fAutoSizeColumn < 0 || fAutoSizeColumn >= fColumns.Count())
    return;
  int sum = 0;
  for (int i = 0; i < fColumns.Count(); ++i)
    if (fColumns[i].Visible())
      sum += fColumns[i].Width();
  TVellShellListColumn& column = fColumns[fAutoSizeColumn];
  column.SetWidth(
      std::max(column.Width() + viewport()->width() - sum, ScaleToControlDpi(this, 80)));
}

void TVellBaseShellListView::AutoAdjustColumnWidths(int pMinWidth, int pMaxWidth) {
  if ((fViewStyle != TViewStyle::vsList && fViewStyle != TViewStyle::vsReport) || ItemCount() == 0)
    return;
  if (fViewStyle == TViewStyle::vsReport) {
    // Estimated without asking a row (which would load it).
    const int rowHeight = std::max(fontMetrics().height(), iconSize().height()) + 2;
    // The rows that fit plus one cut off at the bottom: a height of 400 with rows of 18 gives 22 +
    // 1 = 23, at most the number of items.
    const int visible = std::min(viewport()->height() / rowHeight + 1, ItemCount());
    for (int i = 0; i < visible; ++i)
      if (!Item(i)->SubItemsFilled) {
        // A width measured before the visible rows have their texts would be too small, so the
        // whole method is tried again after 100 ms until they are loaded.
        QueueDelayed(
            100, [this, pMinWidth, pMaxWidth] { AutoAdjustColumnWidths(pMinWidth, pMaxWidth); });
        return;
      }
    fHeader->resizeSections(QHeaderView::ResizeToContents);
    // Fitting is done once; afterwards the user can drag the widths again.
    fHeader->setSectionResizeMode(QHeaderView::Interactive);
  } else {
    const QFontMetrics metrics(font());
    int width = pMinWidth;
    for (int i = 0; i < ItemCount(); ++i)
      width = std::max(width, metrics.horizontalAdvance(ToQ(Item(i)->Caption())));
    // The widest caption, at least pMinWidth, gets 20 added; once it is wider than pMaxWidth by
    // itself, the limit is used as it is.
    SetDefaultColumnWidth(width > pMaxWidth ? pMaxWidth : width + 20);
  }
  AdjustAutoSizeColumn();
}

void TVellBaseShellListView::DoCreateColumns() {
  if (!OnCreateColumns)
    return;
  OnCreateColumns(this);
  // The place of the last shell column decides about pinning: custom columns that the handler put
  // before it are held at their place by FixedPosition, those behind it are not.
  int lastShell = -1;
  for (int i = 0; i < fColumns.Count(); ++i)
    if (fColumns[i].ShellIndex() >= 0)
      lastShell = i;
  if (fViewStyle == TViewStyle::vsReport)
    for (int i = fColumns.Count() - 1; i >= 0; --i)
      if (fColumns[i].ShellIndex() < 0 && i < lastShell)
        fColumns[i].FixedPosition = i;
  // The handler may have arranged the columns freely; the numbers are made gapless in between
  // without losing that arrangement.
  fColumns.StoreCurrentColumnOrder();
  RefreshColumns();
  fColumns.ResetStoredColumnOrder();
}

// Texts beyond the last sub-item column are handed to the custom columns in column order. With 4
// columns the surplus begins at index 3: each text is taken from there, deleted and set under the
// id of its column, until no surplus is left.
void TVellBaseShellListView::AssignCustomColumnTexts(TVellCheckableListItem& pItem) {
  if (!fColumns.HasCustomColumns())
    return;
  std::vector<std::string>& texts = pItem.RawSubItems();
  const int columnSubItems = fColumns.Count() - 1;
  if (static_cast<int>(texts.size()) <= columnSubItems)
    return;
  for (int i = fNameColumnFixed ? 1 : 0; i < fColumns.Count(); ++i) {
    if (!fColumns.IsCustomColumn(i))
      continue;
    if (static_cast<int>(texts.size()) <= columnSubItems)
      break;
    const std::string text = texts[static_cast<size_t>(columnSubItems)];
    pItem.DeleteSubItem(columnSubItems);
    pItem.SetColumnText(fColumns[i].ShColumnId(), text);
  }
}

void TVellBaseShellListView::PrepareSubItems(TVellCheckableListItem& pItem) {
  // One place for each column but the caption. Missing texts are added as empty ones, surplus
  // texts stay, and the values are brought to exactly this number.
  const size_t wanted = static_cast<size_t>(std::max(fColumns.Count() - 1, 0));
  std::vector<std::string>& texts = pItem.RawSubItems();
  while (texts.size() < wanted)
    texts.emplace_back();
  pItem.fValues.resize(wanted);
}

// A column the folder offers comes back with its number. Any other is described by the property
// system with number -1, which callers such as Sort read as "not offered here".
TColumnInfo TVellBaseShellListView::ReadColumnInfo(const TShellColumnId& pId) {
  TColumnInfo info;
  info.fShellIndex = -1;
  info.fShellColumn = pId;
  const int number = fVistrel->GetIndexOfShColumnId(pId);
  if (number >= 0 && fVistrel->CheckIfValid(true)) {
    fVistrel->GetColumnInfo(number, info);
    // An answer without a valid id is turned back to the requested id, so the result still names
    // the column asked for.
    if (!info.fShellColumn.IsValid()) {
      info.fShellIndex = -1;
      info.fShellColumn = pId;
    }
  } else {
    TColumnInfo described = TVellShellColumnProvider::GetColumnInfoFromPropertySystem(pId);
    described.fShellIndex = -1;
    described.fShellColumn = pId;
    info = described;
  }
  return info;
}

void TVellBaseShellListView::DoGetColumnInfo(const TShellColumnId& pId, TColumnInfo& pInfo) {
  if (OnGetColumnInfo)
    OnGetColumnInfo(this, pId, pInfo);
}

// --- Header menu

void TVellBaseShellListView::DiscardHeaderMenu() {
  if (fHeaderMenuStrip) {
    fHeaderMenuStrip->hide();
    // Deleted later and not at once, because this can run from a click on one of the menu's own
    // entries.
    fHeaderMenuStrip->deleteLater();
  }
  fHeaderMenuStrip = nullptr;
}

void TVellBaseShellListView::CreateHeaderMenu() {
  DiscardHeaderMenu();
  auto* menu = new QMenu(this);
  fHeaderMenuStrip = menu;
  std::vector<std::string> captions;
  auto onClick = [this](TVellHeaderMenuItem* pItem) { HeaderMenuItemClick(pItem); };
  // Without a valid folder the shell part is empty; the custom columns and the dialog entry are
  // still offered.
  const int count = fVistrel->CheckIfValid(true) ? fVistrel->ColumnCount() : 0;
  for (int n = 0; n < count; ++n) {
    const TShellColumnId id = fVistrel->GetShColumnIdFromColumnNumber(n);
    TColumnInfo info;
    fVistrel->GetColumnInfo(n, info);
    const uint32_t state = fVistrel->GetDefaultColumnState(n) | info.fFlags;
    // Columns offered only through the dialog are listed while shown.
    if ((state == 0 || (state & 0x80) != 0) && !IsColumnVisible(id))
      continue;
    DoGetColumnInfo(id, info);
    // Several columns can share a title; the first one is listed and the others are left out,
    // since the user could not tell them apart.
    if (std::find(captions.begin(), captions.end(), info.fTitle) != captions.end())
      continue;
    captions.push_back(info.fTitle);
    menu->addAction(new TVellHeaderMenuItem(menu, info.fTitle, IsColumnVisible(id), id, onClick));
  }
  for (int i = 0; i < fColumns.Count(); ++i)
    if (fColumns[i].ShellIndex() < 0)
      menu->addAction(new TVellHeaderMenuItem(menu, fColumns[i].Caption(), fColumns[i].Visible(),
                                              fColumns[i].ShColumnId(), onClick));
  menu->addSeparator();
  QAction* dialog = menu->addAction(ToQ(Translate("Additional...")));
  dialog->setObjectName("ColumnSelectionDialogEntry");
  connect(dialog, &QAction::triggered, this, [this] { ShowColumnSelectionDialog(); });
}

// Built when first needed. Changes through SetColumnVisibility discard the menu, so its ticks are
// fresh at the next request.
QMenu* TVellBaseShellListView::GetHeaderMenu() {
  if (!fHeaderMenuStrip || fHeaderMenuStrip->actions().isEmpty())
    CreateHeaderMenu();
  return fHeaderMenuStrip;
}

void TVellBaseShellListView::ColRightClick(TVellShellListColumn*, QPoint pPoint) {
  if (!ShowHeaderContextMenu || !fDetails)
    return;
  if (QMenu* menu = GetHeaderMenu())
    menu->popup(fHeader->mapToGlobal(pPoint));
}

void TVellBaseShellListView::PlaceStickyHeaderMenuItem(const TShellColumnId& pId, int pIndex) {
  QMenu* menu = fHeaderMenuStrip;
  // Places an entry in a menu that exists; without one the call has no effect, so it has to follow
  // GetHeaderMenu.
  if (!menu)
    return;
  TVellHeaderMenuItem* item = TVellHeaderMenuItem::FindBySHColId(menu, pId);
  if (!item) {
    const TVellShellListColumn* column = fColumns.GetColumnBySHColumnId(pId);
    const std::string caption = column ? column->Caption() : ReadColumnInfo(pId).fTitle;
    item = new TVellHeaderMenuItem(menu, caption, IsColumnVisible(pId), pId,
                                   [this](TVellHeaderMenuItem* pItem) { HeaderMenuItemClick(pItem); });
  } else {
    // Taken out first, so pIndex counts the places without this entry.
    menu->removeAction(item);
  }
  item->Sticky = true;
  const QList<QAction*> actions = menu->actions();
  // An index outside the menu gives null, and insertAction then appends.
  QAction* before = pIndex >= 0 && pIndex < actions.size() ? actions[pIndex] : nullptr;
  menu->insertAction(before, item);
}

void TVellBaseShellListView::HeaderMenuItemClick(TVellHeaderMenuItem* pItem) {
  const TShellColumnId id = pItem->ColumnId();
  // Qt has switched the tick before the click arrives, so it shows what the user wants, not what
  // is shown now.
  const bool show = pItem->isChecked();
  bool allow = true;
  if (OnBeforeShellColumnChanged)
    OnBeforeShellColumnChanged(this, id,
                               show ? TVellShellColumnChangedEvent::sceShown
                                    : TVellShellColumnChangedEvent::sceHidden,
                               allow);
  if (!allow) {
    // A refusal by the handler puts the tick back to match the column; setChecked does not lead
    // here again.
    pItem->setChecked(!show);
    return;
  }
  if (show) {
    ShowColumn(id);
    return;
  }
  if (TVellShellListColumn* column = fColumns.GetColumnBySHColumnId(id)) {
    // The engine's own information is asked, without the handler's changes. A sticky entry stays
    // in the menu even when its column is hidden.
    if (column->ShellIndex() > 0 && !pItem->Sticky) {
      TColumnInfo info;
      fVistrel->GetColumnInfo(column->ShellIndex(), info);
      if ((info.fFlags & 0x80) != 0)
        pItem->deleteLater(); // such columns leave the menu once hidden
    }
    HideColumn(id);
  }
}

void TVellBaseShellListView::ColumnSelectionBeforeAdd(const TShellColumnId& pId,
                                                      std::string& pCaption, bool&) {
  TColumnInfo info = ReadColumnInfo(pId);
  DoGetColumnInfo(pId, info);
  pCaption = info.fTitle;
}

// Offers the folder's columns together with the custom ones, which the folder does not know and
// which are therefore passed by id and caption. Cancelling leaves everything as it was.
void TVellBaseShellListView::ShowColumnSelectionDialog() {
  TVellShellColumnSelectionDialog dialog(this);
  dialog.OnColumnsAdd = [this](QObject*, const TShellColumnId& pId, std::string& pCaption,
                               bool& pHide) { ColumnSelectionBeforeAdd(pId, pCaption, pHide); };
  dialog.FolderIdList = fVistrel->FolderIdList();
  for (int i = 0; i < fColumns.Count(); ++i) {
    const TVellShellListColumn& column = fColumns[i];
    if (column.ShellIndex() < 0 ||
        IsEqualShellColumnId(column.ShColumnId(), TShellColumns::VellDriveListFreePercentage()))
      dialog.AddCustomColumn(column.ShColumnId(), column.Caption());
    if (column.Visible())
      dialog.SelectedColumns.push_back(column.ShColumnId());
  }
  if (!dialog.Execute())
    return;
  // Both brackets stay open over all the changes, so the header is rebuilt once at the end and not
  // for each column.
  BeginItemsUpdate();
  fColumns.BeginUpdate();
  TFinally end([this] {
    fColumns.EndUpdate();
    EndItemsUpdate();
    UpdateSortArrows();
    DiscardHeaderMenu();
  });
  for (const TShellColumnId& id : dialog.SelectedColumns)
    ShowColumn(id);
  for (const TShellColumnId& id : dialog.DeselectedColumns)
    HideColumn(id);
}

// --- Sorting

TShellColumnId TVellBaseShellListView::SortedBy() const {
  return fViewSettings->GetSortColumnId();
}

int TVellBaseShellListView::SortDirection() const {
  return fViewSettings->GetSortOrder();
}

void TVellBaseShellListView::Sort(const TShellColumnId& pColumnId, int pDirection) {
  if (!pColumnId.IsValid())
    return;
  TColumnInfo info;
  info.fShellIndex = -1;
  if (pColumnId == TShellColumns::ElementType())
    info = ReadColumnInfo(TShellColumnIdText::FromString("System.ItemTypeText"));
  if (info.fShellIndex == -1)
    info = ReadColumnInfo(pColumnId);
  // Thrown before the sort information and the settings are touched, so a refused column leaves
  // the former order in force. Custom columns may lack a number and pass.
  if (info.fShellIndex == -1 && !TShellColumns::IsCustomColumnId(pColumnId)) {
    std::string folder;
    if (auto debug = std::dynamic_pointer_cast<IHasDebugInfo>(fVistrel->FolderIdList()))
      folder = debug->GetInfo(TItemIdListInfoLevel::Normal);
    throw EVistrelError(
        fmt::format("Column {} is not supported in this view: {}", ColumnName(pColumnId), folder));
  }
  fSortColInfo = info;
  fIsSorted = true;
  // Anything but -1 counts as the forward direction, so a 0 cannot get into the settings.
  fViewSettings->SetSortColumn({pColumnId, pDirection == -1 ? -1 : 1});
  UpdateSortArrows();
  DoSort();
}

void TVellBaseShellListView::Sort() {
  fIsSorted = true;
  UpdateSortArrows();
  Sort(SortedBy(), SortDirection());
}

// Switching off leaves the items where they are and takes away the arrow; switching on sorts by
// the column and direction last kept.
void TVellBaseShellListView::SetIsSorted(bool pValue) {
  if (pValue == fIsSorted)
    return;
  fIsSorted = pValue;
  if (pValue)
    Sort(SortedBy(), SortDirection());
  else
    UpdateSortArrows();
}

// The place on screen, not the sub-item number. A hidden or missing column gives -1, although the
// list can still be sorted by it.
int TVellBaseShellListView::SortColumn() const {
  if (fColumns.Count() == 0)
    return -1;
  const TVellShellListColumn* column = fColumns.GetColumnBySHColumnId(SortedBy());
  return column && column->Visible() ? column->Index() : -1;
}

void TVellBaseShellListView::SetSortColumn(int pValue) {
  std::shared_ptr<TVellWaitCursor> cursor = TVellWaitCursor::Show();
  if (pValue == -1) {
    SetIsSorted(false);
    return;
  }
  if (pValue < 0 || pValue >= fColumns.Count())
    throw EArgumentException("The column index passed exceeds the range of existing columns.");
  const TShellColumnId id = fColumns[pValue].ShColumnId();
  int direction = 1;
  // Choosing the sorted column again turns the direction round. Another column begins with its own
  // default, decided below.
  if (IsEqualShellColumnId(id, SortedBy()) && fIsSorted)
    direction = -SortDirection();
  else {
    const TColumnInfo info = ReadColumnInfo(id);
    const uint32_t type = info.fFlags & 0xF;
    const bool numberOrDate = type == 2 || type == 3 ||
                              info.fDisplayType == TPropertyDisplayType::pdtNumber ||
                              info.fDisplayType == TPropertyDisplayType::pdtDateTime;
    // Numbers and dates begin in reverse, everything else in the forward order.
    direction = numberOrDate ? -1 : 1;
  }
  Sort(id, direction);
}

void TVellBaseShellListView::SetReverseSortOrder(bool pValue) {
  const int wanted = pValue ? -1 : 1;
  if (wanted != SortDirection())
    Sort(SortedBy(), wanted);
}

void TVellBaseShellListView::DoSort() {
  if (!fIsSorted)
    return;
  if (OnSort)
    OnSort(this, TSortStage::ssBeforeSort);
  // The closing event is sent even if the sort throws. The cursor is created after this step and
  // so is released before the handler runs.
  TFinally after([this] {
    if (OnSort)
      OnSort(this, TSortStage::ssAfterSort);
  });
  std::shared_ptr<TVellWaitCursor> cursor = TVellWaitCursor::Show();
  if (CustomCompareFunc)
    fModel->Sort(CustomCompareFunc);
}

// Takes away all arrows before setting one, so two never show. The arrow goes by the sub-item
// number: a column at place 3 with sub-item 1 has section 2.
void TVellBaseShellListView::UpdateSortArrows() {
  for (int logical = 0; logical < fModel->ColumnCount(); ++logical)
    fHeader->SetSortArrow(logical, TSortArrow::saNone);
  const int sortColumn = SortColumn();
  if (!fIsSorted || sortColumn < 0)
    return;
  fHeader->SetSortArrow(fColumns[sortColumn].SubItemIndex() + 1,
                        ReverseSortOrder() ? TSortArrow::saDown : TSortArrow::saUp);
}

// --- Check boxes

void TVellBaseShellListView::SetCheckboxes(bool pValue) {
  // Keeps the mode and the flag in step. Switching on chooses SelectionList only when no mode is
  // set, so a mode chosen before is kept.
  if (pValue && fCheckMode == TVellCheckMode::None)
    fCheckMode = TVellCheckMode::SelectionList;
  else if (!pValue && fCheckMode != TVellCheckMode::None)
    fCheckMode = TVellCheckMode::None;
  if (pValue == fCheckBoxes)
    return;
  fCheckBoxes = pValue;
  FullRefresh();
  fModel->AllChanged();
}

void TVellBaseShellListView::SetCheckMode(TVellCheckMode pValue) {
  if (pValue == fCheckMode)
    return;
  // Stored before SetCheckboxes runs; with the mode still at None that method would put
  // SelectionList in its place.
  fCheckMode = pValue;
  SetCheckboxes(pValue != TVellCheckMode::None);
}

void TVellBaseShellListView::ToggleCheck(TVellCheckableListItem& pItem) {
  const TVellSelectionState state = pItem.CheckState();
  if (state == TVellSelectionState::ssUnused || state == TVellSelectionState::ssDisabled)
    return;
  std::shared_ptr<TVellWaitCursor> cursor = TVellWaitCursor::Show();
  ++fIsUpdating;
  TFinally done([this] { --fIsUpdating; });
  // A grayed box does not count as checked, so toggling it gives a checked one.
  pItem.SetChecked(!pItem.Checked());
}

void TVellBaseShellListView::SetAllChecked(bool pChecked, bool pSelectedOnly) {
  if (!fCheckBoxes || ItemCount() == 0)
    return;
  std::shared_ptr<TVellWaitCursor> cursor = TVellWaitCursor::Show();
  BeginUpdate();
  TFinally end([this] { EndUpdate(); });
  for (int i = 0; i < ItemCount(); ++i)
    if (!pSelectedOnly || IsItemSelected(i))
      Item(i)->SetChecked(pChecked);
}

void TVellBaseShellListView::CheckClicked(TVellCheckableListItem& pItem) {
  const TVellSelectionState state = pItem.CheckState();
  if (state == TVellSelectionState::ssUnused || state == TVellSelectionState::ssDisabled)
    return;
  // A click on one of several selected items sets them all to the opposite of the clicked one: if
  // that was unchecked, all become checked, whatever each was before. With AutoCheckSelect this is
  // left out, because there each check would alter the selection itself.
  if (fCheckMode != TVellCheckMode::AutoCheckSelect && SelCount() > 1 &&
      IsItemSelected(pItem.Index())) {
    const bool checked = !pItem.Checked();
    for (TVellCheckableListItem* item : SelectedItems())
      item->SetChecked(checked);
    return;
  }
  ToggleCheck(pItem);
}

void TVellBaseShellListView::DoCheckStateChanged(TVellCheckableListItem* pItem) {
  if (pItem && OnCheckStateChanged)
    OnCheckStateChanged(this, pItem->Index(), pItem->Path(), pItem->CheckState());
}

void TVellBaseShellListView::DoListItemAction(TVellCheckableListItem* pItem,
                                              TVellListItemAction pAction) {
  if (OnListItemAction)
    OnListItemAction(this, pItem, pAction);
}

// Just marks the item as loaded; no data is read here.
void TVellBaseShellListView::InitializeItem(TVellCheckableListItem& pItem) {
  pItem.SetInitialized(true);
}

// --- Editing

int TVellBaseShellListView::NameSelectionLength(const std::string& pName) {
  // Counts bytes up to the last dot: "report.txt" gives 6 and "a.tar.gz" 5. A dot at the start is
  // no extension, so ".profile" gives its full 8.
  const size_t dot = pName.rfind('.');
  return dot != std::string::npos && dot > 0 ? static_cast<int>(dot)
                                             : static_cast<int>(pName.size());
}

bool TVellBaseShellListView::IsEditingLabel() const {
  return state() == QAbstractItemView::EditingState;
}

void TVellBaseShellListView::EditSelected() {
  if (TVellCheckableListItem* item = Selected(); item && fModel->ColumnCount() > 0)
    edit(fModel->index(item->Index(), 0));
}

void TVellBaseShellListView::RenameItem(TVellCheckableListItem& pItem,
                                        const std::string& pNewName) {
  // Read before the item changes, for the operation event and the log.
  const std::string oldCaption = pItem.Caption();
  const std::string oldPath = pItem.Path();
  const TItemIdListPtr absolute = pItem.AbsoluteItemIdList();
  if (!absolute || absolute->IsInvalid())
    return;
  const std::string name = TShellControlHelper::PrepareForRename(
      oldCaption, pNewName, TShellControlHelper::ControlShowsExtensions(TVellFileNameFormat::Auto));
  try {
    // The item gets the new ids only after Rename has returned. If it throws, the item keeps the
    // list it had and its caption is computed again from it.
    TItemIdListPtr renamed = absolute->Concat();
    renamed->Rename(name, true);
    // An explicit caption would go on covering the new name.
    pItem.fExplicitCaption.clear();
    pItem.SetAbsoluteItemIdList(renamed);
    pItem.ResetData();
    pItem.SetComputedCaption(GetItemDisplayName(pItem));
    fModel->RowsChanged(pItem.Index(), pItem.Index());
    DoOperation({TVellShellOperation::sopRename}, {oldPath}, pItem.Path());
    // The new name may belong elsewhere in the order.
    DoSort();
  } catch (const EVistrelError& error) {
    DebugLog(fmt::format("Rename of {} failed: {}", oldPath, error.what()));
    pItem.SetComputedCaption(GetItemDisplayName(pItem));
    fModel->RowsChanged(pItem.Index(), pItem.Index());
    // The editor that delivered the name is still closing at this point, so the next one is opened
    // through a timer. The user can then correct the refused name.
    QueueDelayed(100, [this] { EditSelected(); });
  }
}

bool TVellBaseShellListView::edit(const QModelIndex& pIndex, EditTrigger pTrigger, QEvent* pEvent) {
  auto* delegate = static_cast<TShellListDelegate*>(itemDelegate());
  // Cleared first, so an editor left from an earlier edit is not taken for the new one when Qt
  // opens none.
  delegate->LastEditor = nullptr;
  if (!QTreeView::edit(pIndex, pTrigger, pEvent))
    return false;
  // The view selects the whole text when it opens the editor; the name
  // without its extension is what a rename usually changes.
  if (QLineEdit* editor = delegate->LastEditor) {
    const std::string name = FromQ(editor->text());
    // The length is in bytes of UTF-8, while the editor counts UTF-16 units. The name is cut by
    // bytes and converted back: for "é.txt" 2 bytes become 1 unit.
    const int bytes = NameSelectionLength(name);
    editor->setSelection(0, static_cast<int>(ToQ(std::string_view(name).substr(0, bytes)).size()));
  }
  return true;
}

void TVellBaseShellListView::closeEditor(QWidget* pEditor,
                                         QAbstractItemDelegate::EndEditHint pHint) {
  // The base class ends the editing state, which has to be over before the waiting notices are
  // handled.
  QTreeView::closeEditor(pEditor, pHint);
  ReplayDeferredNotifications();
}

// --- Shell notifications

void TVellBaseShellListView::ShellNotify(TNotificationEvent pEvent, const TItemIdListPtr& pItem1,
                                         const TItemIdListPtr& pItem2) {
  if (IsEditingLabel()) {
    // Handled once the edit ends: a refresh now would close the editor.
    fDeferredNotifications.push_back({pEvent, pItem1, pItem2});
    return;
  }
  HandleShellNotification(pEvent, pItem1, pItem2);
}

void TVellBaseShellListView::ReplayDeferredNotifications() {
  if (IsEditingLabel())
    return;
  std::vector<TDeferredNotification> pending;
  // Emptied before the handlers run, so a notice that is put off meanwhile lands in a fresh list
  // and the loop does not walk over a growing one. The order of arrival is kept.
  pending.swap(fDeferredNotifications);
  for (const TDeferredNotification& notification : pending)
    HandleShellNotification(notification.Event, notification.Item1, notification.Item2);
}

void TVellBaseShellListView::HandleShellNotification(TNotificationEvent pEvent,
                                                     const TItemIdListPtr& pItem1,
                                                     const TItemIdListPtr& pItem2) {
  bool handled = false;
  if (OnShellNotification)
    OnShellNotification(this, pEvent, pItem1, pItem2, handled);
}

// --- Icons, thumbnails, painting

int TVellBaseShellListView::SmallIconPixels() const {
  return ScaleToControlDpi(this, 16);
}

int TVellBaseShellListView::LargeIconPixels() const {
  switch (fIconSize) {
  case TVellIconSize::Small:
    return ScaleToControlDpi(this, 16);
  case TVellIconSize::Large:
    return ScaleToControlDpi(this, 32);
  case TVellIconSize::ExtraLarge:
    return ScaleToControlDpi(this, 48);
  case TVellIconSize::Jumbo:
    return ScaleToControlDpi(this, 256);
  }
  return ScaleToControlDpi(this, 32);
}

void TVellBaseShellListView::SetIconSize(TVellIconSize pValue) {
  fIconSize = pValue;
  fIconCache.clear();
  viewport()->update();
}

QSize TVellBaseShellListView::IconSpacingSize() const {
  // A negative spacing means the default and is passed on as -1. Otherwise it is added to the
  // picture: 20 around icons of 32 gives 52 by 52.
  if (fIconSpacing < 0)
    return {-1, -1};
  const int side = fThumbnails ? 0 : LargeIconPixels();
  const int width = fThumbnails ? fThumbnailWidth : side;
  const int height = fThumbnails ? fThumbnailHeight : side;
  return {fIconSpacing + width, fIconSpacing + height};
}

void TVellBaseShellListView::ChangeScale(int pM, int pD) {
  if (pM != pD) {
    // The cached icons have the size of the old scale and would be drawn too small or too large.
    fIconCache.clear();
    const int small = SmallIconPixels();
    setIconSize(QSize(small, small));
  }
  // Scales by pM / pD: 20 at 144 over 96 becomes 30, and 15 gives 22.5, which rounds to the even
  // 22. A default or zero spacing stays as it is.
  if (fIconSpacing > 0 && pD != 0)
    fIconSpacing = RoundHalfEven(static_cast<double>(fIconSpacing) * pM / pD);
  QueueDelayed(300, [this] { UpdateSortArrows(); });
}

// Reads an icon once for each index. An empty icon is cached too, so an index without a picture is
// not asked for at every paint.
QPixmap TVellBaseShellListView::IconPixmap(int pImageIndex) const {
  const auto found = fIconCache.find(pImageIndex);
  if (found != fIconCache.end())
    return found->second;
  const TIconImage icon = TVellSystemImageList::GetInstance(SmallIconPixels()).GetIcon(pImageIndex);
  QPixmap pixmap;
  if (!icon.IsEmpty()) {
    const QImage image(reinterpret_cast<const uchar*>(icon.Pixels.data()), icon.Width, icon.Height,
                       icon.Width * 4, QImage::Format_ARGB32_Premultiplied);
    // The image merely refers to the pixels of the local icon. The copy gives it its own memory,
    // which does not depend on the icon any longer.
    pixmap = QPixmap::fromImage(image.copy());
  }
  fIconCache.emplace(pImageIndex, pixmap);
  return pixmap;
}

bool TVellBaseShellListView::ShowExtraLargeIcons() const {
  return fViewStyle == TViewStyle::vsIcon && !fThumbnails && fIconSize == TVellIconSize::ExtraLarge;
}

// False does nothing; the way back is another icon size or view style. Thumbnails are switched off
// first, since they use their own size.
void TVellBaseShellListView::SetShowExtraLargeIcons(bool pValue) {
  if (!pValue)
    return;
  SetThumbnails(false);
  SetViewStyle(TViewStyle::vsIcon);
  SetIconSize(TVellIconSize::ExtraLarge);
}

bool TVellBaseShellListView::ShowJumboIcons() const {
  return fViewStyle == TViewStyle::vsIcon && !fThumbnails && fIconSize == TVellIconSize::Jumbo;
}

void TVellBaseShellListView::SetShowJumboIcons(bool pValue) {
  if (!pValue)
    return;
  SetThumbnails(false);
  SetViewStyle(TViewStyle::vsIcon);
  SetIconSize(TVellIconSize::Jumbo);
}

void TVellBaseShellListView::SetViewStyle(TViewStyle pValue) {
  // Icon view passes even when already set, because the call also has to end the thumbnail mode.
  if (pValue == fViewStyle && pValue != TViewStyle::vsIcon)
    return;
  // The widths are read before the columns are cleared below, and that clearing keeps them for the
  // return to report view.
  if (fViewStyle == TViewStyle::vsReport && pValue != TViewStyle::vsReport)
    StoreColumnWidths();
  if (pValue != TViewStyle::vsReport)
    ClearColumns(false);
  if (pValue == TViewStyle::vsSmallIcon)
    ClearItems();
  fViewStyle = pValue;
  // The image indexes of the items count in the thumbnail list. Set to -1 they make the model ask
  // for the system icons again.
  if (fThumbnails) {
    fThumbnails = false;
    for (int i = 0; i < ItemCount(); ++i)
      Item(i)->ImageIndex = -1;
  }
  // The new style is already stored here, which DoCreateColumns needs to pin the columns of a
  // report.
  if (pValue == TViewStyle::vsReport && fColumns.Count() == 0)
    CreateColumns();
  SyncHeader();
}

void TVellBaseShellListView::SetThumbnails(bool pValue) {
  if (!pValue) {
    fThumbnails = false;
    return;
  }
  if (fViewStyle != TViewStyle::vsIcon)
    SetViewStyle(TViewStyle::vsIcon);
  // Set after SetViewStyle, which clears the flag.
  fThumbnails = true;
  // While SetThumbnail stores a picture, a handler that ends up here must not reset the items, as
  // they would lose the images they are receiving.
  if (fIsUpdatingThumbnails)
    return;
  setIconSize(QSize(fThumbnailWidth, fThumbnailHeight));
  for (int i = 0; i < ItemCount(); ++i)
    Item(i)->ResetData();
  fModel->AllChanged();
}

void TVellBaseShellListView::SetThumbnailSize(int pWidth, int pHeight) {
  fThumbnailWidth = pWidth;
  fThumbnailHeight = pHeight;
  // Calls the setter although the mode is on already, because it takes over the icon size and has
  // the items loaded again.
  if (fThumbnails)
    SetThumbnails(true);
}

// Places the image without scaling it: 100 by 50 in a frame of 120 by 90 sits at x = 10, y = 40. A
// larger image gets negative offsets and loses its top and sides.
QImage TVellBaseShellListView::FitThumbnail(const QImage& pImage, int pWidth, int pHeight,
                                            const QColor& pBackground, TColor pBorder) {
  QImage result(pWidth, pHeight, QImage::Format_ARGB32_Premultiplied);
  result.fill(pBackground);
  QPainter painter(&result);
  // The image sits at the bottom, with the added rows above it, and is
  // centred across (the left margin is half the difference, rounded down).
  const int x = (pWidth - pImage.width()) / 2;
  const int y = pHeight - pImage.height();
  painter.drawImage(QPoint(x, y), pImage);
  if (pBorder != kColorNone) {
    painter.setPen(ToQColor(pBorder));
    painter.setBrush(Qt::NoBrush);
    // One less in each direction, because the outline of drawRect reaches one pixel beyond the
    // given size.
    painter.drawRect(0, 0, pWidth - 1, pHeight - 1);
  }
  return result;
}

// Stores a finished picture under its index. An index beyond the list, as from a request made
// before the list became shorter, is dropped.
void TVellBaseShellListView::SetThumbnail(QImage pBitmap, int pImageIndex,
                                          TVellCheckableListItem* pItem) {
  if (pBitmap.isNull() || pImageIndex < 0 ||
      pImageIndex >= static_cast<int>(fThumbnailImages.size()))
    return;
  fIsUpdatingThumbnails = true;
  TFinally done([this] { fIsUpdatingThumbnails = false; });
  const QColor background = palette().color(QPalette::Base);
  QImage fitted =
      FitThumbnail(pBitmap, fThumbnailWidth, fThumbnailHeight, background, ThumbnailBorderColor);
  // The handler may draw on the picture or replace it. One of another size is fitted again without
  // a border, and one left null keeps the former thumbnail.
  if (OnThumbnailUpdated) {
    OnThumbnailUpdated(this, pItem, fitted);
    if (!fitted.isNull() && fitted.size() != QSize(fThumbnailWidth, fThumbnailHeight))
      fitted = FitThumbnail(fitted, fThumbnailWidth, fThumbnailHeight, background, kColorNone);
  }
  if (!fitted.isNull())
    fThumbnailImages[static_cast<size_t>(pImageIndex)] = fitted;
  if (pItem)
    fModel->RowsChanged(pItem->Index(), pItem->Index());
}

// The index travels with the work and comes back in ThumbnailReady, which finds the item by it.
// The item's token ends the work when the item is destroyed.
void TVellBaseShellListView::RequestThumbnail(TVellCheckableListItem& pItem, int pImageIndex) {
  const std::string path = pItem.Path();
  if (path.empty() || pImageIndex < 0)
    return;
  std::shared_ptr<IWorkItem> work = std::make_shared<TThumbnailWorkItem>(
      path, fThumbnailWidth, fThumbnailHeight, fThumbnailViewer, pImageIndex, 0,
      pItem.CancellationToken(), false, 0, false);
  TThumbnailThreadPool::Instance()->AddWorkItem(work, TPriority::Normal);
}

void TVellBaseShellListView::SetItemImage(int pImageIndex, int pKind,
                                          TVellCheckableListItem* pItem) {
  // Runs even without an item: files dropped earlier may be in the list by the time an image
  // arrives and are then selected.
  SelectDroppedFiles();
  if (!pItem)
    return;
  if (pKind == 0) {
    // An unknown or unchanged image needs no repaint, which keeps late answers from redrawing rows
    // for nothing.
    if (pImageIndex >= 0 && pImageIndex != pItem->ImageIndex) {
      pItem->ImageIndex = pImageIndex;
      fModel->RowsChanged(pItem->Index(), pItem->Index());
    }
  } else if (pKind == 1)
    pItem->OverlayIndex = pImageIndex < 0 ? -1 : pImageIndex;
}

void TVellBaseShellListView::SetEmptyText(std::string pValue) {
  if (pValue == fEmptyText)
    return;
  fEmptyText = std::move(pValue);
  viewport()->update();
}

QRect TVellBaseShellListView::EmptyTextRect() const {
  const QFontMetrics metrics(viewport()->font());
  const QString text = ToQ(fEmptyText);
  const int width = metrics.horizontalAdvance(text);
  const int height = metrics.height();
  // Centred in the viewport and shifted with the scrolling: 800 wide with a text of 200 gives 300,
  // and 250 when scrolled by 50.
  const int x = (viewport()->width() - width) / 2 - horizontalScrollBar()->value();
  const int y = ScaleToControlDpi(this, 10);
  return {x, y, width, height};
}

void TVellBaseShellListView::paintEvent(QPaintEvent* pEvent) {
  QTreeView::paintEvent(pEvent);
  // The text is drawn after the base class has painted, so the background does not cover it.
  if (ItemCount() > 0 || fEmptyText.empty())
    return;
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::Text));
  painter.drawText(EmptyTextRect(), Qt::AlignHCenter | Qt::TextSingleLine | Qt::TextDontClip,
                   ToQ(fEmptyText));
}

void TVellBaseShellListView::resizeEvent(QResizeEvent* pEvent) {
  QTreeView::resizeEvent(pEvent);
  QueueDelayed(100, [this] { AdjustAutoSizeColumn(); });
}

void TVellBaseShellListView::SetDetails(bool pValue) {
  if (pValue == fDetails)
    return;
  fDetails = pValue;
  FullRefresh();
}

// --- Keys

void TVellBaseShellListView::keyPressEvent(QKeyEvent* pEvent) {
#ifndef NDEBUG
  // A deliberate failure for checking the crash reporter: debug builds only.
  if (pEvent->key() == Qt::Key_E &&
      (pEvent->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier)) ==
          (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier) &&
      !IsEditingLabel())
    throw EVistrelError("Test exception");
#endif
  QTreeView::keyPressEvent(pEvent);
}

void TVellBaseShellListView::contextMenuEvent(QContextMenuEvent* pEvent) {
  TVellCheckableListItem* item = nullptr;
  QPoint point;
  // The keyboard gives no useful point, so the menu opens below the selected row, right of its
  // icon, or in the corner when nothing is selected. The mouse takes the item under it, or the
  // background.
  if (pEvent->reason() == QContextMenuEvent::Keyboard) {
    if (TVellCheckableListItem* selected = Selected(); selected && fModel->ColumnCount() > 0) {
      item = selected;
      const QRect row = visualRect(fModel->index(selected->Index(), 0));
      point = QPoint(row.left() + iconSize().width(), row.bottom());
    } else
      point = QPoint(1, 1);
  } else {
    point = pEvent->pos();
    if (const QModelIndex index = indexAt(point); index.isValid())
      item = Item(index.row());
  }
  const QPoint screen = viewport()->mapToGlobal(point);
  pEvent->accept();
  if (item) {
    if (ShellContextMenu)
      ShowContextMenu(screen);
    else
      QTreeView::contextMenuEvent(pEvent);
  } else if (!ShowBackgroundMenu(screen))
    QTreeView::contextMenuEvent(pEvent);
}

// --- Drag and drop

void TVellBaseShellListView::SetOleDragDrop(bool pValue) {
  fOleDragDrop = pValue;
  setAcceptDrops(pValue);
  setDragEnabled(pValue);
}

void TVellBaseShellListView::SetAllowedDragEffects(TVellDropEffects pValue) {
  NormalizeDropEffects(fAllowedDragEffects, pValue);
}

void TVellBaseShellListView::SetAllowedDropEffects(TVellDropEffects pValue) {
  NormalizeDropEffects(fAllowedDropEffects, pValue);
}

// The caller becomes the owner of the data. Items without a path are left out, so the result can
// name fewer files than are selected.
QMimeData* TVellBaseShellListView::CreateDataOfSelection(bool pCut) {
  std::vector<std::string> paths;
  for (TVellCheckableListItem* item : SelectedItems())
    if (std::string path = item->Path(); !path.empty())
      paths.push_back(std::move(path));
  auto* data = new QMimeData();
  PutClipboardItems(*data, FileListClipboardItems(paths, pCut));
  return data;
}

void TVellBaseShellListView::StartShellDrag(Qt::MouseButton pButton) {
  // Noted for QueryContinueDrag, which tells by it whether the button that began the drag is still
  // held.
  fDragButton = pButton == Qt::RightButton    ? MK_RBUTTON
                : pButton == Qt::MiddleButton ? MK_MBUTTON
                                              : MK_LBUTTON;
  if (SelCount() == 0)
    return;
  auto* drag = new QDrag(this);
  drag->setMimeData(CreateDataOfSelection(false));
  const Qt::DropActions actions = DropActionsOf(fAllowedDragEffects);
  // Returns only when the drag has ended. Copy is the default where it is allowed; otherwise no
  // default is named. The operation reported after it also clears the drag button.
  drag->exec(actions, actions & Qt::CopyAction ? Qt::CopyAction : Qt::IgnoreAction);
  DoOperation({TVellShellOperation::sopDrag}, {}, {});
}

TVellBaseShellListView::TDragContinue
TVellBaseShellListView::QueryContinueDrag(bool pEscapePressed, int pKeyState) const {
  // The XOR leaves the two other buttons: for the left one 1 ^ 19 = 18, so pressing the right or
  // middle button cancels. This is tested before the held button, as both can be down together.
  if (pEscapePressed || (pKeyState & (fDragButton ^ (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON))) != 0)
    return TDragContinue::dcCancel;
  if ((pKeyState & fDragButton) != 0)
    return TDragContinue::dcContinue;
  return TDragContinue::dcDrop;
}

void TVellBaseShellListView::startDrag(Qt::DropActions) {
  StartShellDrag(Qt::LeftButton);
}

// The target is changed before the repaints, so the old row is already drawn without its
// highlight.
void TVellBaseShellListView::SetDropTargetItem(TVellCheckableListItem* pItem) {
  TVellCheckableListItem* previous = fDropItem;
  fDropItem = pItem;
  if (previous)
    fModel->RowsChanged(previous->Index(), previous->Index());
  if (pItem)
    fModel->RowsChanged(pItem->Index(), pItem->Index());
}

// Reads the names once, when first asked for. The data belongs to the drag and is known only
// between DragEnter and DragLeave; names read by then stay available afterwards.
const std::vector<std::string>& TVellBaseShellListView::GetDroppedFiles() {
  if (fDroppedData && fDroppedFiles.empty()) {
    std::unique_ptr<IVellClipboard> data = ClipboardOfMimeData(*fDroppedData);
    fDroppedFiles = GetFileNamesFromClipboard(*data);
  }
  return fDroppedFiles;
}

void TVellBaseShellListView::SelectDroppedFiles() {
  if (fDroppedFiles.empty())
    return;
  // One attempt only: the names are forgotten at the end even if some of them are not in the list
  // yet.
  TFinally clear([this] { fDroppedFiles.clear(); });
  // By the whole path: two dropped files of the same name in different
  // folders, or a list as long as the drop, must not select other items.
  std::unordered_multiset<std::string> remaining;
  for (const std::string& path : fDroppedFiles)
    remaining.insert(RemoveTrailingSeparator(path));
  for (int i = 0; i < ItemCount() && !remaining.empty(); ++i) {
    const auto found = remaining.find(RemoveTrailingSeparator(Item(i)->Path()));
    if (found == remaining.end())
      continue;
    SetItemSelected(i, true);
    // Takes away one entry, so a path dropped twice can match two items, and the loop ends early
    // once all are found.
    remaining.erase(found);
  }
}

void TVellBaseShellListView::DragEnter(const QMimeData* pData, int pKeyState) {
  fDroppedData = pData;
  // Names of an earlier drag would otherwise be taken for those of the new one.
  fDroppedFiles.clear();
  fDropButton = pKeyState;
  fLastAutoScroll = UiClock().NowMs();
}

void TVellBaseShellListView::DragOver(int pKeyState, QPoint) {
  fDropButton = pKeyState;
}

// Lets go of the target row and of the data, which does not outlive the drag. The file names stay,
// because SelectDroppedFiles needs them after a drop.
void TVellBaseShellListView::DragLeave() {
  SetDropTargetItem(nullptr);
  fDroppedData = nullptr;
  fDropButton = 0;
}

// Ends like a drag that leaves; the file names have to be read before this if they are wanted.
void TVellBaseShellListView::Drop(const QMimeData*, int, QPoint) {
  DragLeave();
}

void TVellBaseShellListView::dragEnterEvent(QDragEnterEvent* pEvent) {
  if (!fOleDragDrop) {
    pEvent->ignore();
    return;
  }
  DragEnter(pEvent->mimeData(), KeyStateOf(pEvent->buttons(), pEvent->modifiers()));
  pEvent->acceptProposedAction();
}

void TVellBaseShellListView::dragMoveEvent(QDragMoveEvent* pEvent) {
  DragOver(KeyStateOf(pEvent->buttons(), pEvent->modifiers()), pEvent->position().toPoint());
  // What the source allows and this list accepts, never more.
  const Qt::DropActions allowed = pEvent->possibleActions() & DropActionsOf(fAllowedDropEffects);
  if (allowed == Qt::IgnoreAction) {
    pEvent->ignore();
    return;
  }
  // If the proposed action is not allowed, the first allowed one of copy, move and link is taken:
  // a proposed move where copy and link are allowed becomes a copy.
  if (!(allowed & pEvent->proposedAction()))
    pEvent->setDropAction(allowed & Qt::CopyAction   ? Qt::CopyAction
                          : allowed & Qt::MoveAction ? Qt::MoveAction
                                                     : Qt::LinkAction);
  pEvent->accept();
}

void TVellBaseShellListView::dragLeaveEvent(QDragLeaveEvent* pEvent) {
  DragLeave();
  pEvent->accept();
}

void TVellBaseShellListView::dropEvent(QDropEvent* pEvent) {
  Drop(pEvent->mimeData(), KeyStateOf(pEvent->buttons(), pEvent->modifiers()),
       pEvent->position().toPoint());
  pEvent->accept();
}

void TVellBaseShellListView::DoOperation(TVellShellOperations pOperations,
                                         const std::vector<std::string>& pFiles,
                                         const std::string& pDestination) {
  if (pOperations.Contains(TVellShellOperation::sopDelete) && !AutomaticRefresh) {
    BeginItemsUpdate();
    TFinally end([this] { EndItemsUpdate(); });
    // Goes upwards from the last row. The selection is not told of removals during the update, and
    // this way a removal shifts only rows already visited, so its row numbers still fit. With
    // AutomaticRefresh on, the rows are not removed here.
    for (int i = ItemCount() - 1; i >= 0; --i)
      if (IsItemSelected(i))
        DeleteItem(i);
  }
  if (pOperations.Contains(TVellShellOperation::sopDrag))
    fDragButton = 0;
  if (OnOperation)
    OnOperation(this, pOperations, pFiles, pDestination);
}

} // namespace norvane
