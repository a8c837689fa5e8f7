// TListViewEx: the report-style list of the program's dialogs (paths, rules,
// patterns) — a sort column and direction shown in the header, re-sorting
// by a comparison that knows dates, numbers with units (sizes by their
// bytes) and text, a column chooser on the header's context menu, an
// empty-list message, check-all, duplicate-free adding, and the sort state
// and widths kept in the registry. TListViewCopy puts the list on the
// clipboard as tab-separated text.
//
// GUI thread only.
#pragma once

#include <QAction>
#include <QTreeWidget>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class QMenu;

namespace norvane {

/// The sort direction of a list view (stored by its number).
enum class TListSortDirection : uint8_t { sdNone, sdAscending, sdDescending };

class TListViewEx : public QTreeWidget {
  Q_OBJECT

public:
  using TColumnResizeEvent =
      std::function<void(TListViewEx& pSender, int pColumnIndex, int pColumnWidth)>;
  /// Orders two items by a column: < 0, 0, > 0 (ascending).
  using TCompareEvent =
      std::function<int(QTreeWidgetItem* pItem1, QTreeWidgetItem* pItem2, int pColumn)>;

  explicit TListViewEx(QWidget* pParent = nullptr);
  /// Saves the settings first with AutoSaveSettings; tells Destroying
  /// while the list is still whole.
  ~TListViewEx() override;

  const std::string& EmptyListMessage() const { return fEmptyListMessage; }
  void SetEmptyListMessage(std::string pText);

  int SortColumn() const { return fSortColumn; }
  /// Shows the arrow in the new column and re-sorts when the column exists,
  /// there is a direction and AutoResort is on; nothing when unchanged.
  void SetSortColumn(int pColumn);
  TListSortDirection SortDirection() const { return fSortDirection; }
  void SetSortDirection(TListSortDirection pDirection);
  bool AutoResort() const { return fAutoResort; }
  void SetAutoResort(bool pValue) { fAutoResort = pValue; }
  bool AllowDuplicates() const { return fAllowDuplicates; }
  void SetAllowDuplicates(bool pValue) { fAllowDuplicates = pValue; }
  /// Loads the settings now (when the control has a name) and saves them
  /// when it is destroyed.
  bool AutoSaveSettings() const { return fAutoSaveSettings; }
  void SetAutoSaveSettings(bool pValue);

  /// A header click: the sort column toggles its direction, another column
  /// starts ascending.
  void ColumnClick(int pColumn);
  /// Sorts the items by the sort column and direction now.
  void Resort();
  /// The default order of two items by a column, direction applied.
  int DefaultCompare(QTreeWidgetItem* pItem1, QTreeWidgetItem* pItem2, int pColumn) const;
  /// The order of two cell texts: as dates or times when both are, as
  /// numbers when both are (sizes by their bytes, so "12 KB" comes before
  /// "3 MB"), else as text in the locale's order. Ascending.
  static int CompareTexts(const std::string& pText1, const std::string& pText2);

  /// The item with the caption (reused unless AllowDuplicates; the caption
  /// compared without case), its check box set.
  QTreeWidgetItem* Add(const std::string& pCaption, bool pChecked);
  void Add(const std::vector<std::string>& pCaptions, bool pChecked);
  void CheckAll();
  void UncheckAll();
  /// Aligns a column's caption and cells (those added later too), as the
  /// size columns of a list are right-aligned.
  void SetColumnAlignment(int pColumn, Qt::Alignment pAlignment);

  /// The width of pText in the list's font, in pixels.
  int GetTextWidth(const QString& pText) const;
  /// The rectangle of an item's cell pSubItem (0 the caption, n the n-th
  /// sub-item) in viewport coordinates, from the row's bounds and the
  /// widths of the columns before it, shrunk by pBorder on every side.
  QRect GetSubItemRect(QTreeWidgetItem* pItem, int pSubItem, int pBorder = 0) const;
  /// A cell whose text is cut off shows it whole in a tool tip (on by
  /// default); a cell with a tool tip of its own keeps that one.
  bool ShowLongLineToolTip() const { return fShowLongLineToolTip; }
  void SetShowLongLineToolTip(bool pValue) { fShowLongLineToolTip = pValue; }
  /// The tool tip for the point of the viewport: the whole text of a cut
  /// cell there, else empty.
  QString LongLineToolTip(QPoint pViewportPoint) const;
  /// The list follows the desktop's font (it has no font of its own).
  bool UseExplorerFontSettings() const { return !testAttribute(Qt::WA_SetFont); }
  void SetUseExplorerFontSettings(bool pValue);
  /// Items drawn without a background: what lies behind the list shows
  /// through (off by default: the list's own colour).
  bool TransparentItems() const { return fTransparentItems; }
  void SetTransparentItems(bool pValue);
  /// Items that cannot be used (disabled) or are only partly checked are
  /// drawn in the grey of disabled text.
  static bool IsDrawnGrey(const QTreeWidgetItem& pItem);

  /// The column chooser: every column, ticked when shown; the caller opens
  /// it (the header's context menu does). Owned by the list.
  QMenu* BuildColumnChooser();
  /// Hides a column (its width kept) or shows it again with that width.
  void SetColumnShown(int pColumn, bool pShown);
  bool IsColumnShown(int pColumn) const { return !isColumnHidden(pColumn); }

  /// The list as text: a header line of the shown captions (with
  /// pIncludeHeader), then one line per item; cells of shown columns joined
  /// by pSeparator, each between pQuote; CR LF after every line. Without a
  /// quote, a cell holding the separator, a quote or a line break is quoted
  /// with '"' (inner quotes doubled), so that the cells stay cells.
  std::string AsText(std::string_view pSeparator = "\t", std::string_view pQuote = {},
                     bool pIncludeHeader = true) const;

  /// The registry key of the settings (below HKEY_CURRENT_USER).
  std::string SettingsKey() const;
  void LoadSettings();
  void SaveSettings();

  TCompareEvent OnCompare;
  /// A drag of a column's divider starts (the column, its width before).
  TColumnResizeEvent OnBeginColumnResize;
  /// Every change of a column's width (the new width), dragged or not.
  TColumnResizeEvent OnColumnResize;
  /// The drag ended with the button's release (the final width).
  TColumnResizeEvent OnEndColumnResize;

  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

signals:
  /// The list is being destroyed (its items and model still exist).
  void Destroying();

protected:
  void paintEvent(QPaintEvent* pEvent) override;
  bool viewportEvent(QEvent* pEvent) override;
  void keyPressEvent(QKeyEvent* pEvent) override;

private:
  void UpdateSortArrow();

  std::string fEmptyListMessage;
  TListSortDirection fSortDirection = TListSortDirection::sdNone;
  int fSortColumn = -1;
  bool fAutoResort = true;
  bool fAutoSaveSettings = false;
  bool fAllowDuplicates = false;
  bool fShowLongLineToolTip = true;
  bool fTransparentItems = false;
  QMenu* fColumnHeaderMenu = nullptr;
  /// Per column: the last width it had while shown.
  std::map<int, int> fColumnsWidth;
  std::map<int, Qt::Alignment> fColumnAlignments;
  /// The left button is down on the header; the column whose divider it
  /// drags (-1 before the first resize).
  bool fHeaderPressed = false;
  int fResizingColumn = -1;
};

/// A cell of a list's text: between pQuote when one is given; else as it
/// is, unless it holds the separator, a quote or a line break, when it is
/// quoted with '"' (inner quotes doubled), so that the cells stay cells.
/// Pure.
std::string ListTextCell(const std::string& pText, std::string_view pSeparator,
                         std::string_view pQuote);

/// "&Copy list to clipboard": the list as tab-separated text with a header
/// line on the clipboard. Enabled while the list has items; follows items
/// added and removed. Without a list of its own it takes the first list
/// with items that gets the focus and keeps it. A list that is destroyed is
/// let go (the action is disabled then).
class TListViewCopy : public QAction {
  Q_OBJECT

public:
  /// The text of another kind of list (the drive list): its rows with the
  /// separator, the quote and the header line asked for.
  using TListText = std::function<std::string(std::string_view pSeparator,
                                              std::string_view pQuote, bool pIncludeHeader)>;

  TListViewCopy(TListViewEx* pListView, QObject* pParent = nullptr);
  /// The same for a list view that is no TListViewEx: pText makes its text,
  /// its model's rows tell whether there is something to copy.
  TListViewCopy(QAbstractItemView* pView, TListText pText, QObject* pParent = nullptr);

  /// The list bound (nullptr for none or for one that is no TListViewEx).
  TListViewEx* ListView() const { return qobject_cast<TListViewEx*>(fView); }
  std::string Separator = "\t";
  std::string Quote;
  bool IncludeHeader = true;
  std::string AsText() const;
  /// Puts AsText on the clipboard.
  void ExecuteTarget();
  /// Enabled when the list has items.
  void UpdateTarget();

private:
  void Bind(QAbstractItemView* pView);
  void Unbind();

  /// Cleared when the list goes (TListViewEx's Destroying, else destroyed).
  QAbstractItemView* fView = nullptr;
  TListText fText;
  std::vector<QMetaObject::Connection> fConnections;
};

} // namespace norvane
