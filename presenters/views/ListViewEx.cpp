/*
 * A tree widget used as a flat list that sorts its own rows, remembers its column layout in the
 * registry and exports its rows as text, together with an action that copies such text to the
 * clipboard. Header clicks, the setters and loaded settings all change the same sort column and
 * direction, and Resort then reorders the top-level items through DefaultCompare. Column
 * visibility and width are tied together: a hidden column has width 0, which is also how saving
 * and loading recognise it. The copy action follows the model of the view it is bound to and lets
 * go of it before the view's rows disappear, so the list has to announce its end from its own
 * destructor. The object name and the columns must be set up before settings are loaded.
 */
#include "presenters/views/ListViewEx.h"

#include "foundation/Exceptions.h"
#include "foundation/RegUtils.h"
#include "foundation/StringUtils.h"
#include "platform/Registry.h"
#include "services/Localization.h"
#include "ui/Style.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <optional>

namespace norvane {

namespace {

// A negative column reads the first one, so a caller without a sort column still compares
// captions.
std::string TextOf(QTreeWidgetItem* pItem, int pColumn) {
  return pItem->text(std::max(pColumn, 0)).toStdString();
}

/// A time of day as a fraction of a day: "h:mm", "h:mm:ss".
std::optional<double> TimeOfDay(std::string_view pText) {
  // Reads up to three groups of one or two digits parted by colons. A colon is accepted only after
  // a digit and only twice, which also keeps the index into parts within 0 to 2.
  int parts[3] = {0, 0, 0};
  int count = 0;
  int digits = 0;
  for (const char c : pText) {
    if (c >= '0' && c <= '9') {
      parts[count] = parts[count] * 10 + (c - '0');
      if (++digits > 2)
        return std::nullopt;
    } else if (c == ':' && count < 2 && digits > 0) {
      ++count;
      digits = 0;
    } else {
      return std::nullopt;
    }
  }
  // At least one colon is required, so a plain "12" stays a number, and a trailing colon as in
  // "12:" is refused. The upper limits make 23:59:59 the largest time; "24:00" is no time.
  if (count == 0 || digits == 0 || parts[0] > 23 || parts[1] > 59 || parts[2] > 59)
    return std::nullopt;
  // "6:00" gives 21600 / 86400 = 0.25, the same scale as dates counted in days, so a time and a
  // date can be compared with each other.
  return (parts[0] * 3600 + parts[1] * 60 + parts[2]) / 86400.0;
}

/// A date, a date with time, or a time as days (the time as fraction).
std::optional<double> DateOrTime(const std::string& pText) {
  // Zero counts as no value in both attempts. "0:00" therefore yields nothing here, and
  // CompareTexts goes on to compare it as a number or as text.
  double value = 0;
  if (TryParseDateText(pText, value) && value != 0)
    return value;
  if (std::optional<double> time = TimeOfDay(std::string(Trim(pText))); time && *time != 0)
    return time;
  return std::nullopt;
}

/// The factor of a size unit to bytes; 0 for no size unit.
double SizeFactor(const std::string& pUnit) {
  const std::string unit = LowerCase(std::string(Trim(pUnit)));
  // Decimal and binary spellings share one factor: "kb" and "kib" both stand for 1024 bytes. The
  // names are lower case because the unit is lowered before the lookup.
  const std::pair<const char*, double> units[] = {{"b", 1},
                                                  {"byte", 1},
                                                  {"bytes", 1},
                                                  {"kb", 1024.0},
                                                  {"kib", 1024.0},
                                                  {"mb", 1048576.0},
                                                  {"mib", 1048576.0},
                                                  {"gb", 1073741824.0},
                                                  {"gib", 1073741824.0},
                                                  {"tb", 1099511627776.0},
                                                  {"tib", 1099511627776.0},
                                                  {"pb", 1125899906842624.0},
                                                  {"pib", 1125899906842624.0}};
  for (const auto& [name, factor] : units)
    if (unit == name)
      return factor;
  return 0;
}

// Reduces a difference to -1, 0 or 1, so that callers can negate or test it without caring about
// its size.
int Sign(double pValue) {
  return (pValue > 0) - (pValue < 0);
}

/// The cell as the text export writes it.
/// A disabled item, or one only partly checked (something below it is).
bool DrawnGrey(Qt::ItemFlags pFlags, Qt::CheckState pCheck) {
  // The partly checked state counts only for items the user can check; a disabled item is grey
  // whatever its check state.
  return !(pFlags & Qt::ItemIsEnabled) ||
         ((pFlags & Qt::ItemIsUserCheckable) && pCheck == Qt::PartiallyChecked);
}

/// Room around a cell's check box and text, so that rows and columns do
/// not run into each other.
class TCellPaddingDelegate : public QStyledItemDelegate {
public:
  // The list is also the QObject parent and so deletes the delegate. Setting a delegate on a view
  // does not hand over ownership, and the reference to the list stays valid for the delegate's
  // life.
  explicit TCellPaddingDelegate(TListViewEx& pList) : QStyledItemDelegate(&pList), fList(pList) {}
  // Adds the padding on both sides of what Qt asks for, with the font's height as the least row
  // height. LongLineToolTip measures cells through this too, so the padding counts as needed room;
  // a change here must match the inset in paint.
  QSize sizeHint(const QStyleOptionViewItem& pOption, const QModelIndex& pIndex) const override {
    const QSize size = QStyledItemDelegate::sizeHint(pOption, pIndex);
    return {size.width() + 2 * Horizontal(),
            std::max(size.height(), pOption.fontMetrics.height()) + 2 * Vertical()};
  }

protected:
  // The base class calls this for painting and measuring alike. The check state comes from column
  // 0 whichever cell is drawn, so a partly checked item turns grey across its whole row.
  void initStyleOption(QStyleOptionViewItem* pOption, const QModelIndex& pIndex) const override {
    QStyledItemDelegate::initStyleOption(pOption, pIndex);
    const QVariant check = pIndex.siblingAtColumn(0).data(Qt::CheckStateRole);
    if (DrawnGrey(pIndex.flags(),
                  check.isValid() ? check.value<Qt::CheckState>() : Qt::Unchecked)) {
      const QColor grey = pOption->palette.color(QPalette::Disabled, QPalette::Text);
      pOption->palette.setColor(QPalette::Text, grey);
      // Selected cells draw their text with the highlighted colour, so without this line a grey
      // row would look enabled while it is selected.
      pOption->palette.setColor(QPalette::HighlightedText, grey);
    }
  }

public:
  void paint(QPainter* pPainter, const QStyleOptionViewItem& pOption,
             const QModelIndex& pIndex) const override {
    QStyleOptionViewItem option = pOption;
    // Only the copy is narrowed, by the padding left and right. The base class would fill the
    // selection just inside this narrower rectangle and leave gaps between columns, which is why
    // the fill below uses the untouched pOption.rect.
    option.rect.adjust(Horizontal(), 0, -Horizontal(), 0);
    // The selection still covers the whole cell.
    if (option.state & QStyle::State_Selected)
      pPainter->fillRect(pOption.rect, option.palette.brush(QPalette::Highlight));
    QStyledItemDelegate::paint(pPainter, option, pIndex);
  }

private:
  int Horizontal() const { return ScaleToControlDpi(&fList, 4); }
  int Vertical() const { return ScaleToControlDpi(&fList, 2); }
  TListViewEx& fList;
};

} // namespace

// Turns off Qt's own sorting, takes over clicks and the context menu of the header, and sets up
// the tracking of divider drags, which eventFilter completes.
TListViewEx::TListViewEx(QWidget* pParent) : QTreeWidget(pParent) {
  setItemDelegate(new TCellPaddingDelegate(*this));
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSortingEnabled(false); // the list sorts itself
  header()->setSortIndicatorShown(false);
  header()->setSectionsClickable(true);
  header()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(header(), &QHeaderView::sectionClicked, this,
          [this](int pColumn) { ColumnClick(pColumn); });
  connect(header(), &QHeaderView::customContextMenuRequested, this, [this](const QPoint& pPoint) {
    BuildColumnChooser()->popup(header()->mapToGlobal(pPoint));
  });
  // The header reports a press and every width; a drag of a divider is the
  // first resize after a press up to the release.
  header()->viewport()->installEventFilter(this);
  connect(header(), &QHeaderView::sectionResized, this,
          [this](int pColumn, int pOldSize, int pNewSize) {
            // A negative fResizingColumn means that no drag has been noticed since the press. The
            // first width change sets it, so OnBeginColumnResize fires once per drag, while
            // OnColumnResize fires for every change, including widths set by code.
            if (fHeaderPressed && fResizingColumn < 0) {
              fResizingColumn = pColumn;
              if (OnBeginColumnResize)
                OnBeginColumnResize(*this, pColumn, pOldSize);
            }
            if (OnColumnResize)
              OnColumnResize(*this, pColumn, pNewSize);
          });
}

// Watches the left mouse button on the header's viewport, where the mouse events arrive, to find
// the start and end of a divider drag. Events are only observed and still reach the header, or
// clicks and dragging would stop working.
bool TListViewEx::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (pWatched == header()->viewport()) {
    if (pEvent->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(pEvent)->button() == Qt::LeftButton) {
      fHeaderPressed = true;
      fResizingColumn = -1;
    } else if (pEvent->type() == QEvent::MouseButtonRelease &&
               static_cast<QMouseEvent*>(pEvent)->button() == Qt::LeftButton) {
      // The column is read before the state is reset, and the state is reset before the callback,
      // so a handler that sets widths itself does not start a new drag. A press and release
      // without a resize leaves -1 here and reports no end.
      const int column = fResizingColumn;
      fHeaderPressed = false;
      fResizingColumn = -1;
      if (column >= 0 && OnEndColumnResize)
        OnEndColumnResize(*this, column, columnWidth(column));
    }
  }
  return QTreeWidget::eventFilter(pWatched, pEvent);
}

// Both steps need the list intact: saving reads the column widths, and Destroying must go out
// before the base class destructor removes the items. A slot connected to QObject::destroyed would
// hear of it only after that.
TListViewEx::~TListViewEx() {
  if (fAutoSaveSettings)
    SaveSettings();
  emit Destroying();
}

void TListViewEx::SetEmptyListMessage(std::string pText) {
  fEmptyListMessage = std::move(pText);
  viewport()->update();
}

// --- Sorting -------------------------------------------------------------------------------------

void TListViewEx::UpdateSortArrow() {
  // The arrow needs both a column and a direction. Because Qt's sorting is off, moving the
  // indicator changes just the picture and leaves the rows to Resort.
  const bool shown = fSortColumn >= 0 && fSortDirection != TListSortDirection::sdNone;
  header()->setSortIndicatorShown(shown);
  if (shown)
    header()->setSortIndicator(fSortColumn, fSortDirection == TListSortDirection::sdAscending
                                                ? Qt::AscendingOrder
                                                : Qt::DescendingOrder);
}

// Stores any column, even one out of range, but sorts only when the column exists, a direction is
// set and automatic sorting is on. Setting the same column again does not sort again; Resort does
// that.
void TListViewEx::SetSortColumn(int pColumn) {
  if (pColumn == fSortColumn)
    return;
  fSortColumn = pColumn;
  UpdateSortArrow();
  if (pColumn >= 0 && pColumn < columnCount() && fSortDirection != TListSortDirection::sdNone &&
      fAutoResort)
    Resort();
}

void TListViewEx::SetSortDirection(TListSortDirection pDirection) {
  if (pDirection == fSortDirection)
    return;
  fSortDirection = pDirection;
  UpdateSortArrow();
  if (pDirection != TListSortDirection::sdNone && fAutoResort)
    Resort();
}

void TListViewEx::ColumnClick(int pColumn) {
  // Direction comes before column because the test needs the old fSortColumn. With the column set
  // first, a click on a new column would look like a second click and sort it descending whenever
  // the list was ascending. A second click on an ascending column turns it to descending; other
  // clicks give ascending.
  SetSortDirection(fSortDirection == TListSortDirection::sdAscending && pColumn == fSortColumn
                       ? TListSortDirection::sdDescending
                       : TListSortDirection::sdAscending);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Restoring in a destructor brings the cursor back even when a comparison in OnCompare throws.
  struct TRestore {
    ~TRestore() { QApplication::restoreOverrideCursor(); }
  } restore;
  SetSortColumn(pColumn);
}

// Tries the most specific reading first: both texts as dates or times, then both as numbers with a
// unit, then as text in the order of the user's locale. A reading is used only when both texts fit
// it, so a date against a word is compared as text.
int TListViewEx::CompareTexts(const std::string& pText1, const std::string& pText2) {
  const std::optional<double> date1 = DateOrTime(pText1);
  const std::optional<double> date2 = date1 ? DateOrTime(pText2) : std::nullopt;
  if (date1 && date2)
    return Sign(*date1 - *date2);
  double number1 = 0;
  double number2 = 0;
  std::string unit1;
  std::string unit2;
  if (ParseNumberWithUnit(pText1, number1, unit1) && ParseNumberWithUnit(pText2, number2, unit2)) {
    // Sizes in different units compare by their bytes.
    const double factor1 = SizeFactor(unit1);
    const double factor2 = SizeFactor(unit2);
    // Read as 2 with "KB" and 1500 with "B", the values become 2048 and 1500, so the first is
    // larger although its number is smaller. When either unit is unknown or absent, the bare
    // numbers are compared.
    if (factor1 > 0 && factor2 > 0) {
      number1 *= factor1;
      number2 *= factor2;
    }
    return number1 < number2 ? -1 : number1 > number2 ? 1 : 0;
  }
  return Sign(
      QString::localeAwareCompare(QString::fromStdString(pText1), QString::fromStdString(pText2)));
}

// A missing item counts as equal to anything. OnCompare replaces the text comparison completely
// and should answer for ascending order, since the result is negated here for descending.
int TListViewEx::DefaultCompare(QTreeWidgetItem* pItem1, QTreeWidgetItem* pItem2,
                                int pColumn) const {
  if (!pItem1 || !pItem2)
    return 0;
  const int result = OnCompare ? OnCompare(pItem1, pItem2, pColumn)
                               : CompareTexts(TextOf(pItem1, pColumn), TextOf(pItem2, pColumn));
  return fSortDirection == TListSortDirection::sdDescending ? -result : result;
}

// Sorts the top-level items only, by taking them out and adding them back in the new order;
// children travel with their parents.
void TListViewEx::Resort() {
  if (fSortColumn < 0 || fSortColumn >= columnCount())
    return;
  std::vector<QTreeWidgetItem*> items;
  items.reserve(static_cast<size_t>(topLevelItemCount()));
  while (topLevelItemCount() > 0)
    items.push_back(takeTopLevelItem(0));
  // During the sort the list is empty and the items are held by the vector alone, so OnCompare
  // must work from the items rather than their rows, and code added here must not return before
  // they are put back. The stable sort keeps equal rows in their former order in both directions.
  std::stable_sort(items.begin(), items.end(), [this](QTreeWidgetItem* pA, QTreeWidgetItem* pB) {
    return DefaultCompare(pA, pB, fSortColumn) < 0;
  });
  for (QTreeWidgetItem* item : items)
    addTopLevelItem(item);
}

// --- Items ---------------------------------------------------------------------------------------

QTreeWidgetItem* TListViewEx::Add(const std::string& pCaption, bool pChecked) {
  QTreeWidgetItem* item = nullptr;
  if (!fAllowDuplicates) {
    const QString caption = QString::fromStdString(pCaption);
    // Duplicates are found by the first column, ignoring case, among top-level items. Adding "ABC"
    // when "abc" exists returns the existing item with its caption unchanged, but with the check
    // state just passed in.
    for (int i = 0; i < topLevelItemCount() && !item; ++i)
      if (topLevelItem(i)->text(0).compare(caption, Qt::CaseInsensitive) == 0)
        item = topLevelItem(i);
  }
  if (!item) {
    // Giving the list as parent appends the item at the end and makes the list its owner. No sort
    // follows, so a sorted list needs Resort after adding.
    item = new QTreeWidgetItem(this, QStringList{QString::fromStdString(pCaption)});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    for (const auto& [column, alignment] : fColumnAlignments)
      item->setTextAlignment(column, alignment | Qt::AlignVCenter);
  }
  item->setCheckState(0, pChecked ? Qt::Checked : Qt::Unchecked);
  viewport()->update();
  return item;
}

void TListViewEx::Add(const std::vector<std::string>& pCaptions, bool pChecked) {
  for (const std::string& caption : pCaptions)
    Add(caption, pChecked);
}

void TListViewEx::SetColumnAlignment(int pColumn, Qt::Alignment pAlignment) {
  if (pColumn < 0 || pColumn >= columnCount())
    return;
  // Kept so that Add can align rows that come later; the loop below covers only those already
  // present. A column that does not exist yet is ignored and not remembered, so columns have to be
  // created first.
  fColumnAlignments[pColumn] = pAlignment;
  headerItem()->setTextAlignment(pColumn, pAlignment | Qt::AlignVCenter);
  for (int i = 0; i < topLevelItemCount(); ++i)
    topLevelItem(i)->setTextAlignment(pColumn, pAlignment | Qt::AlignVCenter);
}

void TListViewEx::CheckAll() {
  for (int i = 0; i < topLevelItemCount(); ++i)
    topLevelItem(i)->setCheckState(0, Qt::Checked);
}

void TListViewEx::UncheckAll() {
  for (int i = 0; i < topLevelItemCount(); ++i)
    topLevelItem(i)->setCheckState(0, Qt::Unchecked);
}

// Uses the same rule as the delegate, so callers get the answer that matches what is painted.
bool TListViewEx::IsDrawnGrey(const QTreeWidgetItem& pItem) {
  return DrawnGrey(pItem.flags(), pItem.checkState(0));
}

int TListViewEx::GetTextWidth(const QString& pText) const {
  return fontMetrics().horizontalAdvance(pText);
}

// Starts from the rectangle of the whole row and steps through the columns. With widths 100, 60
// and 40 and a row starting at 0, sub-item 2 moves the left edge to 100, then 160, and ends 40
// wide. Sub-item 0 keeps the whole row, and a number past the last column stops at the last one.
QRect TListViewEx::GetSubItemRect(QTreeWidgetItem* pItem, int pSubItem, int pBorder) const {
  QRect rect = pItem ? visualItemRect(pItem) : QRect();
  if (rect.isNull())
    return rect;
  for (int i = 1; i <= pSubItem && i < columnCount(); ++i) {
    rect.setLeft(rect.left() + columnWidth(i - 1));
    rect.setWidth(columnWidth(i));
  }
  if (pBorder > 0)
    rect.adjust(pBorder, pBorder, -pBorder, -pBorder);
  return rect;
}

// Gives the full text of a cell that is too narrow for it, otherwise an empty string: when the
// feature is off, no cell is at the point, or the cell brings a tooltip of its own.
QString TListViewEx::LongLineToolTip(QPoint pViewportPoint) const {
  if (!fShowLongLineToolTip)
    return {};
  const QModelIndex index = indexAt(pViewportPoint);
  if (!index.isValid() || !index.data(Qt::ToolTipRole).toString().isEmpty())
    return {};
  const QString text = index.data(Qt::DisplayRole).toString();
  if (text.isEmpty())
    return {};
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  // What the cell would need against what it has: its text is cut when
  // the need is more.
  const int needed = itemDelegateForIndex(index)->sizeHint(option, index).width();
  return needed > visualRect(index).width() ? text : QString();
}

void TListViewEx::SetUseExplorerFontSettings(bool pValue) {
  if (pValue == UseExplorerFontSettings())
    return;
  if (pValue) {
    setFont(QFont()); // nothing of its own: the desktop's font again
    setAttribute(Qt::WA_SetFont, false);
  } else {
    // Marking every property as resolved makes the current font the list's own, so a later change
    // of the application font no longer alters it. The other branch undoes this with an empty
    // font, which inherits everything.
    QFont own = font();
    own.setResolveMask(QFont::AllPropertiesResolved);
    setFont(own);
  }
}

void TListViewEx::SetTransparentItems(bool pValue) {
  if (pValue == fTransparentItems)
    return;
  fTransparentItems = pValue;
  // Rows paint no background of their own; the list's colour is the
  // viewport's fill, so leaving it out lets what is behind show (the
  // palette stays the style's, which a later change of style updates).
  viewport()->setAutoFillBackground(!pValue);
  viewport()->update();
}

// Handles tooltips for cells without one of their own and leaves the rest to Qt. Returning true
// ends the event here, so the base class does not act on the empty tooltip; passing the cell's
// rectangle hides the tip once the mouse leaves it.
bool TListViewEx::viewportEvent(QEvent* pEvent) {
  if (pEvent->type() == QEvent::ToolTip) {
    const QPoint point = static_cast<QHelpEvent*>(pEvent)->pos();
    const QModelIndex index = indexAt(point);
    if (index.isValid() && index.data(Qt::ToolTipRole).toString().isEmpty()) {
      const QString tip = LongLineToolTip(point);
      if (tip.isEmpty())
        QToolTip::hideText();
      else
        QToolTip::showText(static_cast<QHelpEvent*>(pEvent)->globalPos(), tip, viewport(),
                           visualRect(index));
      return true;
    }
  }
  return QTreeWidget::viewportEvent(pEvent);
}

// --- Columns -------------------------------------------------------------------------------------

QMenu* TListViewEx::BuildColumnChooser() {
  // The menu is rebuilt on each call so that titles and ticks are current. The previous one is
  // deleted, so a caller must not keep the returned pointer beyond the next call; the list owns
  // it.
  delete fColumnHeaderMenu;
  fColumnHeaderMenu = new QMenu(this);
  fColumnHeaderMenu->setObjectName(QStringLiteral("ColumnChooser"));
  for (int column = 0; column < columnCount(); ++column) {
    if (IsColumnShown(column) && columnWidth(column) > 0)
      fColumnsWidth[column] = columnWidth(column);
    QAction* action = fColumnHeaderMenu->addAction(headerItem()->text(column));
    action->setCheckable(true);
    action->setChecked(IsColumnShown(column));
    action->setData(column);
    connect(action, &QAction::triggered, this,
            [this, column](bool pChecked) { SetColumnShown(column, pChecked); });
  }
  return fColumnHeaderMenu;
}

void TListViewEx::SetColumnShown(int pColumn, bool pShown) {
  if (pColumn < 0 || pColumn >= columnCount() || pShown == IsColumnShown(pColumn))
    return;
  if (!pShown) {
    // Hidden sections cannot be dragged wider or auto-sized.
    if (columnWidth(pColumn) > 0)
      fColumnsWidth[pColumn] = columnWidth(pColumn);
    // The width has to be stored before this line, since a hidden column reports width 0.
    setColumnHidden(pColumn, true);
    return;
  }
  setColumnHidden(pColumn, false);
  const auto found = fColumnsWidth.find(pColumn);
  // A column without a remembered width gets the width of its title plus 12 pixels, so it comes
  // back wide enough to be seen.
  const int width = found != fColumnsWidth.end() && found->second > 0
                        ? found->second
                        : fontMetrics().horizontalAdvance(headerItem()->text(pColumn)) + 12;
  setColumnWidth(pColumn, width);
}

std::string TListViewEx::AsText(std::string_view pSeparator, std::string_view pQuote,
                                bool pIncludeHeader) const {
  // Columns dragged to under 3 pixels are left out like hidden ones, as the user cannot read them.
  // Header and rows share this test, which keeps their cells lined up.
  auto shown = [this](int pColumn) { return IsColumnShown(pColumn) && columnWidth(pColumn) >= 3; };
  std::string text;
  if (pIncludeHeader) {
    for (int column = 0; column < columnCount(); ++column) {
      if (!shown(column))
        continue;
      if (column > 0)
        text += pSeparator;
      text += ListTextCell(headerItem()->text(column).toStdString(), pSeparator, pQuote);
    }
    text += "\r\n";
  }
  // Exports top-level items in their current order, without children. Each line ends with a line
  // break, the last one too.
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = topLevelItem(i);
    for (int column = 0; column < columnCount(); ++column) {
      if (!shown(column))
        continue;
      if (column > 0)
        text += pSeparator;
      text += ListTextCell(item->text(column).toStdString(), pSeparator, pQuote);
    }
    text += "\r\n";
  }
  return text;
}

// --- Settings ------------------------------------------------------------------------------------

std::string TListViewEx::SettingsKey() const {
  // The object name tells the lists of one application apart; two lists with the same name would
  // share and overwrite one set of values.
  return "\\Software\\VELL Software\\" + TProcessState::ApplicationTitle() + "\\" +
         objectName().toStdString();
}

// Switching on loads the stored layout at once, and the destructor saves it as long as this stays
// on. Set the object name and create the columns first, as loading skips a nameless list and
// covers only the columns that exist.
void TListViewEx::SetAutoSaveSettings(bool pValue) {
  if (pValue == fAutoSaveSettings)
    return;
  fAutoSaveSettings = pValue;
  if (pValue)
    LoadSettings();
}

void TListViewEx::LoadSettings() {
  if (objectName().isEmpty())
    return;
  TVellRegIniFile registry(HKEY_CURRENT_USER, KEY_READ);
  if (!registry.OpenKey(SettingsKey(), false))
    return;
  // Each read passes the present value as its default, so a value absent from the registry changes
  // nothing. Opening the key without creating it leaves the list as it is on first use.
  SetSortColumn(registry.ReadInteger({}, "SortColumn", fSortColumn));
  const int direction = registry.ReadInteger({}, "SortOrder", static_cast<int>(fSortDirection));
  // The number is checked before the cast, so a damaged or foreign value cannot become a direction
  // the enum does not have.
  if (direction >= 0 && direction <= static_cast<int>(TListSortDirection::sdDescending))
    SetSortDirection(static_cast<TListSortDirection>(direction));
  for (int column = 0; column < columnCount(); ++column) {
    const int width =
        registry.ReadInteger("ListColumn" + std::to_string(column), "Width", columnWidth(column));
    // A hidden column was stored with width 0: it comes back hidden, as a
    // shown column of width 0 could neither be seen nor be ticked again.
    if (width == 0) {
      SetColumnShown(column, false);
    } else if (width > 0) {
      setColumnHidden(column, false);
      setColumnWidth(column, width);
    }
  }
}

void TListViewEx::SaveSettings() {
  if (objectName().isEmpty())
    return;
  TVellRegIniFile registry(HKEY_CURRENT_USER, KEY_ALL_ACCESS);
  if (!registry.OpenKey(SettingsKey(), true))
    return;
  registry.WriteInteger({}, "SortColumn", fSortColumn);
  registry.WriteInteger({}, "SortOrder", static_cast<int>(fSortDirection));
  // columnWidth gives 0 for a hidden column, so the width alone also records that it is hidden;
  // LoadSettings relies on this.
  for (int column = 0; column < columnCount(); ++column)
    registry.WriteInteger("ListColumn" + std::to_string(column), "Width", columnWidth(column));
}

// --- Painting and keys ---------------------------------------------------------------------------

void TListViewEx::paintEvent(QPaintEvent* pEvent) {
  // The base class paints first, so that the message is drawn over the empty background. The
  // painter works on the viewport, because that is the surface being painted in a scroll area.
  QTreeWidget::paintEvent(pEvent);
  if (topLevelItemCount() > 0 || fEmptyListMessage.empty())
    return;
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
  const QRect area = viewport()->rect().adjusted(5, 4, -5, 0);
  painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                   QString::fromStdString(fEmptyListMessage));
}

void TListViewEx::keyPressEvent(QKeyEvent* pEvent) {
  // While a cell is being edited Ctrl+A goes on to the base class, so that it does not select all
  // rows. The modifiers must match exactly: Ctrl+Shift+A is not taken either.
  if (pEvent->key() == Qt::Key_A && pEvent->modifiers() == Qt::ControlModifier &&
      state() != QAbstractItemView::EditingState) {
    selectAll();
    pEvent->accept();
    return;
  }
  QTreeWidget::keyPressEvent(pEvent);
}

// --- Copy action ---------------------------------------------------------------------------------

std::string ListTextCell(const std::string& pText, std::string_view pSeparator,
                         std::string_view pQuote) {
  // A given quote goes around every cell. Without one, only cells holding the separator, a double
  // quote or a line break are quoted, with inner quotes doubled: 5" disk becomes "5"" disk".
  if (!pQuote.empty())
    return std::string(pQuote) + pText + std::string(pQuote);
  const bool needsQuotes = (!pSeparator.empty() && pText.find(pSeparator) != std::string::npos) ||
                           pText.find_first_of("\"\r\n") != std::string::npos;
  if (!needsQuotes)
    return pText;
  return "\"" + StringReplace(pText, "\"", "\"\"", rfReplaceAll) + "\"";
}

// For any item view: the text comes from pText, which receives the separator, quote and header
// options at the moment of copying.
TListViewCopy::TListViewCopy(QAbstractItemView* pView, TListText pText, QObject* pParent)
    : QAction(QString::fromStdString(TLocalization::TranslateText("&Copy list to clipboard")),
              pParent),
      fText(std::move(pText)) {
  setToolTip(QString::fromStdString(
      TLocalization::TranslateText("Copy the contents of the list to the clipboard.")));
  connect(this, &QAction::triggered, this, [this] { ExecuteTarget(); });
  Bind(pView);
}

TListViewCopy::TListViewCopy(TListViewEx* pListView, QObject* pParent)
    : QAction(QString::fromStdString(TLocalization::TranslateText("&Copy list to clipboard")),
              pParent) {
  setToolTip(QString::fromStdString(
      TLocalization::TranslateText("Copy the contents of the list to the clipboard.")));
  connect(this, &QAction::triggered, this, [this] { ExecuteTarget(); });
  if (pListView) {
    Bind(pListView);
  } else {
    // Without a list the action waits for focus: it binds to the first list with rows that
    // receives it and keeps that one, even when focus moves on, until the list is destroyed. After
    // that it can bind again.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* pNow) {
      auto* list = dynamic_cast<TListViewEx*>(pNow);
      if (!list && pNow)
        list = dynamic_cast<TListViewEx*>(pNow->parentWidget()); // its viewport
      if (!fView && list && list->topLevelItemCount() > 0)
        Bind(list);
    });
  }
  UpdateTarget();
}

// Starts by dropping the former view's connections, so that binding twice does not double them.
// The signals come from the model the view has now, so a view needs its model before it is bound.
void TListViewCopy::Bind(QAbstractItemView* pView) {
  Unbind();
  fView = pView;
  if (!pView)
    return;
  QAbstractItemModel* model = pView->model();
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
    fConnections.push_back(connect(model, signal, this, [this] { UpdateTarget(); }));
  fConnections.push_back(
      connect(model, &QAbstractItemModel::modelReset, this, [this] { UpdateTarget(); }));
  // Let go before the list's items go, which tells of removed rows.
  const auto letGo = [this] {
    // Unbind clears fView first, so UpdateTarget finds no view, disables the action and does not
    // touch one that is being destroyed.
    Unbind();
    UpdateTarget();
  };
  // A TListViewEx announces its end while its items still exist; other views offer only QObject's
  // destroyed signal, which comes later.
  if (auto* list = qobject_cast<TListViewEx*>(pView))
    fConnections.push_back(connect(list, &TListViewEx::Destroying, this, letGo));
  else
    fConnections.push_back(connect(pView, &QObject::destroyed, this, letGo));
  UpdateTarget();
}

void TListViewCopy::Unbind() {
  for (const QMetaObject::Connection& connection : fConnections)
    disconnect(connection);
  fConnections.clear();
  fView = nullptr;
}

// A text function given at construction takes precedence; otherwise the bound list writes itself.
// Without a view the result is empty.
std::string TListViewCopy::AsText() const {
  if (fText)
    return fView ? fText(Separator, Quote, IncludeHeader) : std::string();
  const TListViewEx* list = ListView();
  return list ? list->AsText(Separator, Quote, IncludeHeader) : std::string();
}

void TListViewCopy::ExecuteTarget() {
  if (fView)
    QApplication::clipboard()->setText(QString::fromStdString(AsText()));
}

void TListViewCopy::UpdateTarget() {
  // Tests the view and its model before counting, as this also runs while nothing is bound. The
  // count is of top-level rows, so the action is disabled for an empty list.
  setEnabled(fView && fView->model() && fView->model()->rowCount() > 0);
}

} // namespace norvane
