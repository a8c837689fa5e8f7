// TVTHeader, the header of columns of the virtual tree (ui/VirtualStringTree.h),
// and its columns. The header is a QHeaderView over a model that has columns
// and no rows; it draws the captions, sort arrows and column check boxes and
// reports clicks to the tree. A column's geometry lives in the header view,
// its other attributes in TVirtualTreeColumn.
//
// GUI thread only, like every widget.
#pragma once

#include "ui/Style.h"
#include "ui/VirtualTreeTypes.h"

#include <QHeaderView>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QMenu;

namespace norvane {

class TVirtualStringTree;
class TVTHeader;

namespace detail {
class THeaderModel;
} // namespace detail

/// What lies under a point of the header.
enum class TVTHeaderHitPosition : uint8_t { hhiNoWhere, hhiOnColumn, hhiOnIcon, hhiOnCheckbox };
std::string_view EnumTypeName(TVTHeaderHitPosition);
std::string_view EnumIdentifier(TVTHeaderHitPosition pValue);
using TVTHeaderHitPositions = TEnumSet<TVTHeaderHitPosition>;

struct TVTHeaderHitInfo {
  TColumnIndex Column = NoColumn;
  TVTHeaderHitPositions HitPosition;
  Qt::MouseButton Button = Qt::LeftButton;
  Qt::KeyboardModifiers Shift;
};

/// How AutoFitColumns measures: the rows on the screen (smaSmart), or every
/// shown row of the tree (smaAllRows, which asks every shown row's text).
enum class TSmartAutoFitType : uint8_t { smaAllRows, smaSmart, smaUseColumnOption };
std::string_view EnumTypeName(TSmartAutoFitType);
std::string_view EnumIdentifier(TSmartAutoFitType pValue);

// --- Columns and header --------------------------------------------------------------

/// One column of a header. Its geometry (width, position, visibility) lives
/// in the header view; the other attributes here. Owned by TVTHeader.
class TVirtualTreeColumn {
public:
  TVirtualTreeColumn(TVTHeader& pOwner, TColumnIndex pIndex);

  TColumnIndex Index() const { return fIndex; }
  const std::string& Text() const { return fText; }
  void SetText(std::string_view pText);
  /// Pixels at the tree's current resolution.
  int Width() const;
  void SetWidth(int pWidth);
  /// The width the column was given (by the program or the user's drag):
  /// Width() while the header has the room for it, more while the column
  /// gives way to the auto-size column in a narrow list. The width to keep.
  int KeptWidth() const { return fKeptWidth > 0 ? fKeptWidth : Width(); }
  int MinWidth() const { return fMinWidth; }
  void SetMinWidth(int pWidth) { fMinWidth = pWidth; }
  int MaxWidth() const { return fMaxWidth; }
  void SetMaxWidth(int pWidth) { fMaxWidth = pWidth; }
  /// The visual position (0 is the leftmost).
  TColumnIndex Position() const;
  void SetPosition(TColumnIndex pPosition);
  /// Left edge in the tree's content coordinates (scrolling not applied).
  int Left() const;
  TVTColumnOptions Options() const { return fOptions; }
  void SetOptions(TVTColumnOptions pOptions);
  bool Visible() const { return fOptions.Contains(TVTColumnOption::coVisible); }
  Qt::Alignment Alignment() const { return fAlignment; }
  void SetAlignment(Qt::Alignment pAlignment);
  /// Where a text too long for the cell is cut: at its end (the default),
  /// or in its middle, which keeps the end in view (a path's last names).
  Qt::TextElideMode ElideMode() const { return fElideMode; }
  void SetElideMode(Qt::TextElideMode pMode);
  /// The background of the column's cells while coParentColor is off.
  /// Setting it switches coParentColor off.
  TColor Color() const { return fColor; }
  void SetColor(TColor pColor);
  bool CheckBox() const { return fCheckBox; }
  void SetCheckBox(bool pValue);
  TCheckState CheckState() const { return fCheckState; }
  void SetCheckState(TCheckState pState);
  int ImageIndex() const { return fImageIndex; }
  void SetImageIndex(int pIndex);
  int Tag = 0;

private:
  friend class TVTHeader;
  friend class TVirtualTreeColumns;
  TVTHeader& fOwner;
  TColumnIndex fIndex;
  std::string fText;
  int fMinWidth = 10;
  int fMaxWidth = 10000;
  int fKeptWidth = 0; // 0: Width()
  TVTColumnOptions fOptions;
  Qt::Alignment fAlignment = Qt::AlignLeft;
  Qt::TextElideMode fElideMode = Qt::ElideRight;
  TColor fColor = clWindow;
  bool fCheckBox = false;
  TCheckState fCheckState = TCheckState::csUncheckedNormal;
  int fImageIndex = -1;
};

/// The columns of a header, by index (the order they were added in; the
/// order on screen is each column's Position).
class TVirtualTreeColumns {
public:
  explicit TVirtualTreeColumns(TVTHeader& pOwner) : fOwner(pOwner) {}
  /// A new column at the end, visible, 100 pixels (at 96 dpi) wide.
  TVirtualTreeColumn& Add();
  int Count() const { return static_cast<int>(fColumns.size()); }
  /// EArgumentOutOfRangeException for an index outside 0..Count-1.
  TVirtualTreeColumn& operator[](TColumnIndex pIndex);
  const TVirtualTreeColumn& operator[](TColumnIndex pIndex) const;
  bool IsValidColumn(TColumnIndex pIndex) const { return pIndex >= 0 && pIndex < Count(); }
  void Delete(TColumnIndex pIndex);
  void Clear();
  /// The visible columns from left to right.
  std::vector<TColumnIndex> GetVisibleColumns() const;
  TColumnIndex GetFirstVisibleColumn() const;
  /// The column at x (content coordinates), NoColumn past the last.
  TColumnIndex ColumnFromPosition(int pX) const;
  /// Width of all visible columns.
  int TotalWidth() const;

private:
  TVTHeader& fOwner;
  std::vector<std::unique_ptr<TVirtualTreeColumn>> fColumns;
};

/// The header of a tree: the column captions, sort arrows and column check
/// boxes, resizing, moving and clicking of columns. Owned by its tree.
class TVTHeader : public QHeaderView {
  Q_OBJECT

public:
  explicit TVTHeader(TVirtualStringTree& pTree);
  ~TVTHeader() override;

  TVirtualStringTree& Treeview() const { return fTree; }
  TVirtualTreeColumns& Columns() { return fColumns; }
  const TVirtualTreeColumns& Columns() const { return fColumns; }

  TVTHeaderOptions Options() const { return fOptions; }
  virtual void SetOptions(TVTHeaderOptions pOptions);

  TColumnIndex SortColumn() const { return fSortColumn; }
  /// Sets the column whose sort arrow is shown; with the tree's toAutoSort
  /// the tree sorts by it.
  void SetSortColumn(TColumnIndex pColumn);
  TSortDirection SortDirection() const { return fSortDirection; }
  void SetSortDirection(TSortDirection pDirection);

  /// The column with the tree's expand buttons and check boxes.
  TColumnIndex MainColumn() const;
  void SetMainColumn(TColumnIndex pColumn) { fMainColumn = pColumn; }
  /// The column that takes the spare width with hoAutoResize.
  TColumnIndex AutoSizeIndex() const { return fAutoSizeIndex; }
  void SetAutoSizeIndex(TColumnIndex pColumn);
  /// With hoAutoResize, how narrow a column may get in a narrow header:
  /// for the auto-size column the width it keeps at least (past that the
  /// columns scroll); for another the width it narrows to, left to right,
  /// before that happens, 0 for one that keeps its width. Asked at each fit
  /// (so it may follow the font); without it the auto-size column alone
  /// shrinks.
  void SetNarrowestWidths(std::function<int(TColumnIndex)> pNarrowest);
  /// Lays the auto-size and yielding columns out for the header's width;
  /// pResized (just given its width) keeps it.
  void FitAutoSizeColumn(TColumnIndex pResized = NoColumn);

  /// Fits the columns pRangeStartCol..pRangeEndCol (all for NoColumn) to
  /// their content; see TSmartAutoFitType.
  virtual void AutoFitColumns(bool pAnimated = true,
                              TSmartAutoFitType pSmartAutoFitType = TSmartAutoFitType::smaSmart,
                              TColumnIndex pRangeStartCol = NoColumn,
                              TColumnIndex pRangeEndCol = NoColumn);
  /// The style (light or dark) changed.
  virtual void StyleChanged();

  /// The hit test of a point in the header's coordinates.
  TVTHeaderHitInfo GetHitInfo(QPoint pPoint) const;

  /// With hoAutoColumnPopupMenu: the header's menu of columns, handed over
  /// before it shows, so that the owner puts entries of its own into it.
  std::function<void(QMenu& pMenu)> OnPopupMenu;

  // Used by the columns.
  void ColumnChanged(TColumnIndex pIndex);
  QPixmap CheckBoxPixmap(TCheckState pState) const;

protected:
  /// Stores the sort column and direction; derived headers wrap it.
  virtual void DoSetSortColumn(TColumnIndex pColumn, TSortDirection pDirection);
  /// A font change of the header (before the new font is used).
  virtual void FontChanged() {}

  void mousePressEvent(QMouseEvent* pEvent) override;
  void contextMenuEvent(QContextMenuEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;

private:
  friend class TVirtualTreeColumns;
  friend class TVirtualTreeColumn;
  void ApplyOptions();
  void ApplySortIndicator();
  void SectionClicked(int pLogicalIndex);

  TVirtualStringTree& fTree;
  TVirtualTreeColumns fColumns;
  detail::THeaderModel* fModel; // Owned as a QObject child.
  TVTHeaderOptions fOptions;
  TColumnIndex fSortColumn = NoColumn;
  TSortDirection fSortDirection = TSortDirection::sdAscending;
  TColumnIndex fMainColumn = 0;
  TColumnIndex fAutoSizeIndex = NoColumn;
  std::function<int(TColumnIndex)> fNarrowest;
  bool fFitting = false;
  TVTHeaderHitInfo fPressInfo;
};

} // namespace norvane
