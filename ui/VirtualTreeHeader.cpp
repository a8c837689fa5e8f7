// The header of the virtual tree and its columns (see VirtualTreeHeader.h).
#include "ui/VirtualTreeHeader.h"

#include "platform/Exceptions.h"
#include "ui/VirtualStringTree.h"
#include "ui/detail/CheckBoxStyle.h"

#include <QAbstractTableModel>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>
#include <fmt/format.h>

namespace norvane {

namespace detail {

/// The header's model: columns without rows; the captions and check boxes
/// come from the columns of the header.
class THeaderModel : public QAbstractTableModel {
public:
  // The header is passed as the QObject parent, which makes it the owner: setModel does not take
  // ownership, and Qt deletes the model together with the header.
  explicit THeaderModel(TVTHeader& pHeader) : QAbstractTableModel(&pHeader), fHeader(pHeader) {}

  int rowCount(const QModelIndex&) const override { return 0; }
  // The answer comes from fCount and not from the column list, because the list changes between
  // the begin and end calls and Qt expects the old count until the change is finished.
  int columnCount(const QModelIndex& pParent) const override {
    return pParent.isValid() ? 0 : fCount;
  }
  QVariant data(const QModelIndex&, int) const override { return {}; }
  QVariant headerData(int pSection, Qt::Orientation pOrientation, int pRole) const override {
    // The section is checked against the real column list, which can already be shorter than
    // fCount while a column is being removed or the list cleared.
    if (pOrientation != Qt::Horizontal || pSection < 0 || pSection >= fHeader.Columns().Count())
      return {};
    const TVirtualTreeColumn& column = fHeader.Columns()[pSection];
    switch (pRole) {
    case Qt::DisplayRole:
      return QString::fromStdString(column.Text());
    case Qt::TextAlignmentRole:
      // The column supplies just the horizontal part of the alignment; the caption is centred
      // vertically whatever the column says.
      return static_cast<int>((column.Alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
    case Qt::DecorationRole:
      // The box travels as the section's icon, so it needs both the column's check box and
      // hoShowImages. GetHitInfo tests the same pair, and the two must stay alike or clicks would
      // land on a box nobody sees.
      if (column.CheckBox() && fHeader.Options().Contains(TVTHeaderOption::hoShowImages))
        return QIcon(fHeader.CheckBoxPixmap(column.CheckState()));
      return {};
    default:
      return {};
    }
  }

  void BeginInsert(int pIndex) { beginInsertColumns({}, pIndex, pIndex); }
  void EndInsert() {
    // The count has to rise before endInsertColumns, since that call makes the view ask for the
    // new number of sections.
    ++fCount;
    endInsertColumns();
  }
  void BeginRemove(int pIndex) { beginRemoveColumns({}, pIndex, pIndex); }
  void EndRemove() {
    --fCount;
    endRemoveColumns();
  }
  void Reset(int pCount) {
    beginResetModel();
    fCount = pCount;
    endResetModel();
  }
  void Changed(int pSection) { emit headerDataChanged(Qt::Horizontal, pSection, pSection); }

private:
  TVTHeader& fHeader;
  int fCount = 0;
};

} // namespace detail

namespace {

// coParentColor is on at first, so a column has no colour of its own until SetColor removes the
// option.
constexpr TVTColumnOptions kDefaultColumnOptions{
    TVTColumnOption::coAllowClick,   TVTColumnOption::coDraggable,
    TVTColumnOption::coEnabled,      TVTColumnOption::coParentBidiMode,
    TVTColumnOption::coParentColor,  TVTColumnOption::coResizable,
    TVTColumnOption::coShowDropMark, TVTColumnOption::coVisible,
    TVTColumnOption::coAllowFocus,   TVTColumnOption::coEditable};

} // namespace

// --- Columns --------------------------------------------------------------------

TVirtualTreeColumn::TVirtualTreeColumn(TVTHeader& pOwner, TColumnIndex pIndex)
    : fOwner(pOwner), fIndex(pIndex), fOptions(kDefaultColumnOptions) {}

void TVirtualTreeColumn::SetText(std::string_view pText) {
  fText = std::string(pText);
  fOwner.ColumnChanged(fIndex);
}

int TVirtualTreeColumn::Width() const {
  // QHeaderView gives 0 for a hidden section, so this is the width on screen and not the one that
  // returns when the column is shown again.
  return fOwner.sectionSize(fIndex);
}

void TVirtualTreeColumn::SetWidth(int pWidth) {
  // std::clamp needs its bounds in order, so the maximum is raised to the minimum when it is
  // smaller: with minimum 50 and maximum 30, a request for 80 gives 50. The resize then passes
  // through the sectionResized handler, which records the width and refits the other columns.
  fOwner.resizeSection(fIndex, std::clamp(pWidth, fMinWidth, std::max(fMinWidth, fMaxWidth)));
}

TColumnIndex TVirtualTreeColumn::Position() const {
  return fOwner.visualIndex(fIndex);
}

void TVirtualTreeColumn::SetPosition(TColumnIndex pPosition) {
  // moveSection works with visual positions on both sides, so the column's fixed index is
  // translated first. A position beyond either end is moved to the nearest valid one.
  fOwner.moveSection(fOwner.visualIndex(fIndex),
                     std::clamp(pPosition, 0, fOwner.Columns().Count() - 1));
}

int TVirtualTreeColumn::Left() const {
  // Measured from the start of the header's content, without the scroll offset; ColumnFromPosition
  // uses the same coordinates.
  return fOwner.sectionPosition(fIndex);
}

void TVirtualTreeColumn::SetOptions(TVTColumnOptions pOptions) {
  // The old visibility must be read before the options are replaced. The event then fires just for
  // a real change, and after the section was shown or hidden, so a handler finds the new state in
  // place.
  const bool wasVisible = Visible();
  fOptions = pOptions;
  fOwner.setSectionHidden(fIndex, !pOptions.Contains(TVTColumnOption::coVisible));
  fOwner.ColumnChanged(fIndex);
  TVirtualStringTree& tree = fOwner.Treeview();
  if (wasVisible != Visible() && tree.OnColumnVisibilityChanged)
    tree.OnColumnVisibilityChanged(fOwner, fIndex);
}

void TVirtualTreeColumn::SetAlignment(Qt::Alignment pAlignment) {
  fAlignment = pAlignment;
  fOwner.ColumnChanged(fIndex);
}

void TVirtualTreeColumn::SetElideMode(Qt::TextElideMode pMode) {
  if (fElideMode == pMode)
    return;
  fElideMode = pMode;
  fOwner.ColumnChanged(fIndex);
}

void TVirtualTreeColumn::SetColor(TColor pColor) {
  fColor = pColor;
  // The option is removed directly, without SetOptions, as visibility does not change here. Giving
  // the column its parent's colour back means setting coParentColor again, as TVTHeaderEx does
  // when the tint moves.
  fOptions.Exclude(TVTColumnOption::coParentColor);
  fOwner.ColumnChanged(fIndex);
}

void TVirtualTreeColumn::SetCheckBox(bool pValue) {
  fCheckBox = pValue;
  fOwner.ColumnChanged(fIndex);
}

void TVirtualTreeColumn::SetCheckState(TCheckState pState) {
  fCheckState = pState;
  fOwner.ColumnChanged(fIndex);
}

void TVirtualTreeColumn::SetImageIndex(int pIndex) {
  fImageIndex = pIndex;
  fOwner.ColumnChanged(fIndex);
}

// The column joins the list between the two model calls, so that it can be read when the view
// learns of the new section. Columns live on the heap, so the returned reference stays valid when
// later additions grow the list, until the column is deleted.
TVirtualTreeColumn& TVirtualTreeColumns::Add() {
  const auto index = static_cast<TColumnIndex>(fColumns.size());
  fOwner.fModel->BeginInsert(index);
  fColumns.push_back(std::make_unique<TVirtualTreeColumn>(fOwner, index));
  fOwner.fModel->EndInsert();
  // The section exists in the view only after EndInsert, so the starting width and the resize mode
  // set by ApplyOptions have to come after it.
  fOwner.resizeSection(index, ScaleToControlDpi(&fOwner.Treeview(), 100));
  fOwner.ApplyOptions();
  fOwner.Treeview().HeaderChanged();
  return *fColumns.back();
}

TVirtualTreeColumn& TVirtualTreeColumns::operator[](TColumnIndex pIndex) {
  // This check guards the cast to size_t below, where a negative index such as NoColumn would turn
  // into a huge one.
  if (!IsValidColumn(pIndex))
    throw EArgumentOutOfRangeException(
        fmt::format("Column index out of range: {} (columns: {})", pIndex, Count()));
  return *fColumns[static_cast<size_t>(pIndex)];
}

const TVirtualTreeColumn& TVirtualTreeColumns::operator[](TColumnIndex pIndex) const {
  return const_cast<TVirtualTreeColumns&>(*this)[pIndex];
}

void TVirtualTreeColumns::Delete(TColumnIndex pIndex) {
  if (!IsValidColumn(pIndex))
    return;
  fOwner.fModel->BeginRemove(pIndex);
  fColumns.erase(fColumns.begin() + pIndex);
  // Columns pass their own index to the header, so those behind the gap are renumbered before
  // EndRemove makes the view ask for captions and widths again.
  for (size_t i = 0; i < fColumns.size(); ++i)
    fColumns[i]->fIndex = static_cast<TColumnIndex>(i);
  fOwner.fModel->EndRemove();
  // The sort column is stored as an index and must keep pointing at the same column: with column 3
  // sorted, deleting column 1 makes it 2, and deleting column 3 leaves no sort column.
  if (fOwner.fSortColumn == pIndex)
    fOwner.fSortColumn = NoColumn;
  else if (fOwner.fSortColumn > pIndex)
    --fOwner.fSortColumn;
  fOwner.ApplySortIndicator();
  fOwner.Treeview().ColumnsRemoved();
  fOwner.Treeview().HeaderChanged();
}

void TVirtualTreeColumns::Clear() {
  // The list is emptied before the model is reset; in between, headerData answers with nothing
  // because it checks the list itself.
  fColumns.clear();
  fOwner.fModel->Reset(0);
  fOwner.fSortColumn = NoColumn;
  fOwner.ApplySortIndicator();
  fOwner.Treeview().ColumnsRemoved();
  fOwner.Treeview().HeaderChanged();
}

// Gives column indexes in the order shown on screen, which differs from index order once a column
// was dragged: with column 2 moved to the front of three, the result is 2, 0, 1.
std::vector<TColumnIndex> TVirtualTreeColumns::GetVisibleColumns() const {
  std::vector<TColumnIndex> result;
  for (int visual = 0; visual < Count(); ++visual) {
    const int logical = fOwner.logicalIndex(visual);
    if (logical >= 0 && !fOwner.isSectionHidden(logical))
      result.push_back(logical);
  }
  return result;
}

TColumnIndex TVirtualTreeColumns::GetFirstVisibleColumn() const {
  for (int visual = 0; visual < Count(); ++visual) {
    const int logical = fOwner.logicalIndex(visual);
    if (logical >= 0 && !fOwner.isSectionHidden(logical))
      return logical;
  }
  return NoColumn;
}

TColumnIndex TVirtualTreeColumns::ColumnFromPosition(int pX) const {
  for (int visual = 0; visual < Count(); ++visual) {
    const int logical = fOwner.logicalIndex(visual);
    if (logical < 0 || fOwner.isSectionHidden(logical))
      continue;
    const int left = fOwner.sectionPosition(logical);
    // The right edge is excluded, so neighbouring columns do not overlap: with a column of 100
    // pixels at 0, x 99 belongs to it and x 100 to the next one shown.
    if (pX >= left && pX < left + fOwner.sectionSize(logical))
      return logical;
  }
  return NoColumn;
}

int TVirtualTreeColumns::TotalWidth() const {
  return fOwner.length();
}

// --- Header ------------------------------------------------------------------------

TVTHeader::TVTHeader(TVirtualStringTree& pTree)
    : QHeaderView(Qt::Horizontal, &pTree), fTree(pTree), fColumns(*this),
      fModel(new detail::THeaderModel(*this)) {
  setModel(fModel);
  // A QHeaderView made on its own does not react to clicks by default, and without this
  // sectionClicked would not be emitted.
  setSectionsClickable(true);
  setHighlightSections(false);
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setTextElideMode(Qt::ElideRight);
  setFocusPolicy(Qt::NoFocus);
  setStretchLastSection(false);
  // Besides limiting what the user can drag, this width is the lower bound FitAutoSizeColumn uses
  // for the floors it asks for.
  setMinimumSectionSize(ScaleToControlDpi(&pTree, 10));
  // hoVisible is not in this set, so ApplyOptions hides the header until the option is added.
  fOptions = {TVTHeaderOption::hoColumnResize, TVTHeaderOption::hoDrag,
              TVTHeaderOption::hoShowSortGlyphs};
  ApplyOptions();
  connect(this, &QHeaderView::sectionClicked, this, [this](int pIndex) { SectionClicked(pIndex); });
  connect(this, &QHeaderView::sectionResized, this, [this](int pLogicalIndex, int, int pNewSize) {
    // Widths set by FitAutoSizeColumn arrive here too. They must not be stored as kept widths, or
    // a column squeezed in a narrow window would not grow back when the window widens.
    if (!fFitting && fColumns.IsValidColumn(pLogicalIndex)) {
      // A width given by the program or the user is the one to keep; the
      // other columns make room for the auto-size column again.
      fColumns[pLogicalIndex].fKeptWidth = pNewSize;
      // The resized column is handed on so that the fit does not take its new width away again.
      if (pLogicalIndex != fAutoSizeIndex)
        FitAutoSizeColumn(pLogicalIndex);
    }
    // The tree is told of every width change, those made by the fit included, because the layout
    // of its cells depends on them.
    fTree.HeaderChanged();
    if (fTree.OnColumnResize && fColumns.IsValidColumn(pLogicalIndex))
      fTree.OnColumnResize(*this, pLogicalIndex);
  });
  connect(this, &QHeaderView::sectionMoved, this,
          [this](int pLogicalIndex, int pOldVisualIndex, int) {
            fTree.HeaderChanged();
            if (fTree.OnHeaderDragged && fColumns.IsValidColumn(pLogicalIndex))
              fTree.OnHeaderDragged(*this, pLogicalIndex, pOldVisualIndex);
          });
  connect(this, &QHeaderView::sectionHandleDoubleClicked, this, [this](int pIndex) {
    if (fOptions.Contains(TVTHeaderOption::hoDblClickResize))
      AutoFitColumns(false, TSmartAutoFitType::smaUseColumnOption, pIndex, pIndex);
  });
}

TVTHeader::~TVTHeader() = default;

void TVTHeader::SetOptions(TVTHeaderOptions pOptions) {
  fOptions = pOptions;
  ApplyOptions();
  fTree.HeaderChanged();
}

void TVTHeader::ApplyOptions() {
  setSectionsMovable(fOptions.Contains(TVTHeaderOption::hoDrag));
  const bool resizable = fOptions.Contains(TVTHeaderOption::hoColumnResize);
  for (int i = 0; i < fColumns.Count(); ++i) {
    // Dragging a column's edge needs both the header's hoColumnResize and the column's
    // coResizable; without either one the section is fixed.
    QHeaderView::ResizeMode mode =
        resizable && fColumns[i].Options().Contains(TVTColumnOption::coResizable)
            ? QHeaderView::Interactive
            : QHeaderView::Fixed;
    // The auto-size column stretches even when it is not resizable, since this test comes last and
    // overrides the mode chosen above.
    if (fOptions.Contains(TVTHeaderOption::hoAutoResize) && i == fAutoSizeIndex)
      mode = QHeaderView::Stretch;
    setSectionResizeMode(i, mode);
  }
  setSortIndicatorShown(fOptions.Contains(TVTHeaderOption::hoShowSortGlyphs));
  setMouseTracking(fOptions.Contains(TVTHeaderOption::hoHotTrack));
  setVisible(fOptions.Contains(TVTHeaderOption::hoVisible));
  ApplySortIndicator();
  // This has to follow the loop, which puts the auto-size column back to Stretch; in a narrow list
  // the fit may need to switch it to Interactive.
  FitAutoSizeColumn();
}

// The function gives the narrowest width for a column; zero or less marks a column that does not
// yield. Without a function FitAutoSizeColumn does nothing and the auto-size column is simply
// stretched by Qt.
void TVTHeader::SetNarrowestWidths(std::function<int(TColumnIndex)> pNarrowest) {
  fNarrowest = std::move(pNarrowest);
  FitAutoSizeColumn();
}

// Shares the viewport among the columns. Say it is 600 wide, the auto column's floor 100, one
// rigid column 120, and two yielding ones keep 200 and 250 with narrowest 80. Spare is 500, then
// 380; the first gets 200, the second the remaining 180, and the auto column stretches over the
// last 100. At 400 they get 180 and 80, spare ends at -80, and the list scrolls by 80.
void TVTHeader::FitAutoSizeColumn(TColumnIndex pResized) {
  const TColumnIndex autoIndex = fAutoSizeIndex;
  if (fFitting || !fNarrowest || !fOptions.Contains(TVTHeaderOption::hoAutoResize) ||
      !fColumns.IsValidColumn(autoIndex) || !fColumns[autoIndex].Visible())
    return;
  // Resizing sections below emits sectionResized, whose handler would store the widths and start
  // this method again; the flag stops both.
  fFitting = true;
  // A stretched column alone shrinks to nothing in a narrow list ("Na")
  // while the others keep their widths: the yielding columns give up their
  // width first, then the auto-size column stops at its floor and the list
  // scrolls.
  const int floor = std::max(minimumSectionSize(), fNarrowest(autoIndex));
  int spare = viewport()->width() - floor;
  std::vector<std::pair<TColumnIndex, int>> yielding;
  for (const TColumnIndex i : fColumns.GetVisibleColumns()) {
    if (i == autoIndex)
      continue;
    // A column just given its width keeps it: the others make room, then
    // the list scrolls.
    if (const int narrowest = fNarrowest(i); narrowest > 0 && i != pResized)
      yielding.emplace_back(i, std::max(minimumSectionSize(), narrowest));
    else
      spare -= sectionSize(i);
  }
  for (const auto& [i, narrowest] : yielding) {
    const int kept = fColumns[i].KeptWidth();
    // Yielding columns are served in screen order, so the rightmost gives up its width first. The
    // lower bound takes the smaller of narrowest and kept width, which keeps the bounds in order
    // and leaves a column the user made narrower than its floor at that width: narrowest 80 and
    // kept 60 give 60.
    const int width = std::clamp(spare, std::min(narrowest, kept), kept);
    if (width != sectionSize(i))
      resizeSection(i, width);
    spare -= width;
  }
  // With room left Qt stretches the auto column over its floor plus the spare pixels. A stretched
  // section cannot be given a size, so when space runs out it becomes Interactive and is set to
  // the floor below.
  const QHeaderView::ResizeMode mode = spare >= 0 ? QHeaderView::Stretch : QHeaderView::Interactive;
  if (sectionResizeMode(autoIndex) != mode)
    setSectionResizeMode(autoIndex, mode);
  if (mode == QHeaderView::Interactive && sectionSize(autoIndex) != floor)
    resizeSection(autoIndex, floor);
  fFitting = false;
}

void TVTHeader::resizeEvent(QResizeEvent* pEvent) {
  QHeaderView::resizeEvent(pEvent);
  FitAutoSizeColumn();
}

void TVTHeader::ApplySortIndicator() {
  if (fColumns.IsValidColumn(fSortColumn))
    setSortIndicator(fSortColumn, fSortDirection == TSortDirection::sdAscending
                                      ? Qt::AscendingOrder
                                      : Qt::DescendingOrder);
  else
    setSortIndicator(-1, Qt::AscendingOrder);
}

void TVTHeader::SetSortColumn(TColumnIndex pColumn) {
  // Keeps the direction and goes through the virtual method, so a derived header sees this change
  // as it sees one made by a click.
  DoSetSortColumn(pColumn, fSortDirection);
}

void TVTHeader::DoSetSortColumn(TColumnIndex pColumn, TSortDirection pDirection) {
  // An index past the end becomes the last column and one below NoColumn becomes NoColumn, so the
  // stored sort column fits the header.
  const TColumnIndex column = std::clamp(pColumn, NoColumn, fColumns.Count() - 1);
  // Compared after clamping, so asking again for the same order does not cause another repaint or
  // sort.
  if (column == fSortColumn && pDirection == fSortDirection)
    return;
  fSortColumn = column;
  fSortDirection = pDirection;
  ApplySortIndicator();
  fTree.Invalidate();
  fTree.RequestAutoSort();
}

void TVTHeader::SetSortDirection(TSortDirection pDirection) {
  if (pDirection == fSortDirection)
    return;
  fSortDirection = pDirection;
  ApplySortIndicator();
  fTree.Invalidate();
  fTree.RequestAutoSort();
}

TColumnIndex TVTHeader::MainColumn() const {
  if (fColumns.Count() == 0)
    return NoColumn;
  // A main column that is not valid falls back to column 0, so a header with columns has a main
  // column.
  return fColumns.IsValidColumn(fMainColumn) ? fMainColumn : 0;
}

void TVTHeader::SetAutoSizeIndex(TColumnIndex pColumn) {
  fAutoSizeIndex = pColumn;
  // The modes of all columns are set again, which also gives the former auto-size column its
  // normal resize mode back.
  ApplyOptions();
}

void TVTHeader::AutoFitColumns(bool, TSmartAutoFitType pSmartAutoFitType,
                               TColumnIndex pRangeStartCol, TColumnIndex pRangeEndCol) {
  if (fColumns.Count() == 0)
    return;
  // NoColumn leaves that end of the range open. The loop then cuts the range to existing columns,
  // so with 4 columns a range of 2 to 9 fits columns 2 and 3.
  const TColumnIndex first = pRangeStartCol == NoColumn ? 0 : pRangeStartCol;
  const TColumnIndex last = pRangeEndCol == NoColumn ? fColumns.Count() - 1 : pRangeEndCol;
  for (TColumnIndex index = std::max(0, first); index <= std::min(last, fColumns.Count() - 1);
       ++index) {
    TVirtualTreeColumn& column = fColumns[index];
    if (!column.Visible() || !column.Options().Contains(TVTColumnOption::coResizable))
      continue;
    // Only smaAllRows measures rows off the screen: that asks every shown
    // row for its text, which a list of a million rows should not do on a
    // double click.
    const bool onScreen = pSmartAutoFitType != TSmartAutoFitType::smaAllRows;
    const int content = fTree.GetMaxColumnWidth(index, onScreen);
    const int caption = sectionSizeFromContents(index).width();
    // The wider of cells and caption wins, so content of 140 and a caption of 90 give 140.
    // SetWidth still applies the column's own limits.
    column.SetWidth(std::max(content, caption));
  }
}

void TVTHeader::StyleChanged() {
  // Captions and box pictures are drawn by the style, so the view is told to ask for them again,
  // section by section.
  for (int i = 0; i < fColumns.Count(); ++i)
    fModel->Changed(i);
  viewport()->update();
}

TVTHeaderHitInfo TVTHeader::GetHitInfo(QPoint pPoint) const {
  TVTHeaderHitInfo info;
  const int logical = logicalIndexAt(pPoint.x());
  if (logical < 0)
    return info;
  info.Column = logical;
  info.HitPosition.Include(TVTHeaderHitPosition::hhiOnColumn);
  const TVirtualTreeColumn& column = fColumns[logical];
  if (column.CheckBox() && fOptions.Contains(TVTHeaderOption::hoShowImages)) {
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.rect = QRect(sectionViewportPosition(logical), 0, sectionSize(logical), height());
    option.section = logical;
    const QRect label = style()->subElementRect(QStyle::SE_HeaderLabel, &option, this);
    const int extent = style()->pixelMetric(QStyle::PM_SmallIconSize, &option, this);
    // The box area runs from the section's left edge, so the margin before the picture counts as
    // well. In a section at 0 with its label at 4 and an icon of 16, x from 0 to 21 hits the box.
    if (pPoint.x() >= option.rect.left() && pPoint.x() < label.left() + extent + 2)
      info.HitPosition.Include(TVTHeaderHitPosition::hhiOnCheckbox);
  }
  return info;
}

// The common end of the column setters. It brings the section's visibility in line with the
// options, then repaints header and tree, since both draw from the column's data.
void TVTHeader::ColumnChanged(TColumnIndex pIndex) {
  if (fColumns.IsValidColumn(pIndex)) {
    setSectionHidden(pIndex, !fColumns[pIndex].Visible());
    fModel->Changed(pIndex);
  }
  viewport()->update();
  fTree.Invalidate();
}

QPixmap TVTHeader::CheckBoxPixmap(TCheckState pState) const {
  const int extent = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
  const qreal ratio = devicePixelRatioF();
  // The pixmap is made in device pixels and then given the ratio, so that drawing below uses
  // logical coordinates and stays sharp on a scaled screen: an icon of 16 at ratio 2 has 32
  // pixels.
  QPixmap pixmap(QSize(extent, extent) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  QStyleOptionButton option;
  option.initFrom(this);
  const int width = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
  const int height = style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, this);
  // The indicator may be smaller than the icon and is centred in it; 13 pixels in an icon of 16
  // start at 1.
  option.rect = QRect((extent - width) / 2, (extent - height) / 2, width, height);
  option.state = QStyle::State_Enabled | detail::CheckStyleState(pState);
  if (IsDisabledCheckState(pState))
    option.state &= ~QStyle::State_Enabled;
  style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, this);
  return pixmap;
}

void TVTHeader::mousePressEvent(QMouseEvent* pEvent) {
  // sectionClicked later brings just the column index, so position, button and modifier keys are
  // saved here, before the base handles the press.
  fPressInfo = GetHitInfo(pEvent->position().toPoint());
  fPressInfo.Button = pEvent->button();
  fPressInfo.Shift = pEvent->modifiers();
  QHeaderView::mousePressEvent(pEvent);
}

void TVTHeader::SectionClicked(int pLogicalIndex) {
  if (!fColumns.IsValidColumn(pLogicalIndex))
    return;
  TVTHeaderHitInfo info = fPressInfo;
  if (info.Column != pLogicalIndex) {
    // A click without a press seen (a synthesised one): on the caption.
    info = TVTHeaderHitInfo{};
    info.Column = pLogicalIndex;
    info.HitPosition.Include(TVTHeaderHitPosition::hhiOnColumn);
  }
  TVirtualTreeColumn& column = fColumns[pLogicalIndex];
  if (!column.Options().Contains(TVTColumnOption::coAllowClick))
    return;
  const bool onCheckbox = info.HitPosition.Contains(TVTHeaderHitPosition::hhiOnCheckbox);
  if (onCheckbox && column.CheckBox()) {
    const TCheckKind kind = CheckKindOf(column.CheckState());
    // A mixed box becomes checked, like an unchecked one. The switch must come before
    // DoHeaderClick below, because TVirtualStringTreeEx passes the state it finds in the column on
    // to the nodes.
    column.SetCheckState(kind == TCheckKind::ckChecked ? TCheckState::csUncheckedNormal
                                                       : TCheckState::csCheckedNormal);
  } else if (fOptions.Contains(TVTHeaderOption::hoHeaderClickAutoSort) &&
             info.Button == Qt::LeftButton) {
    // A click on the sorted column reverses its direction, while another column starts ascending.
    // A click on the check box takes the branch above and so does not sort.
    if (fSortColumn == pLogicalIndex)
      DoSetSortColumn(pLogicalIndex, fSortDirection == TSortDirection::sdAscending
                                         ? TSortDirection::sdDescending
                                         : TSortDirection::sdAscending);
    else
      DoSetSortColumn(pLogicalIndex, TSortDirection::sdAscending);
  }
  fTree.DoHeaderClick(info);
}

void TVTHeader::contextMenuEvent(QContextMenuEvent* pEvent) {
  // Without the option, or with no column to list, the event goes to the base handler.
  if (!fOptions.Contains(TVTHeaderOption::hoAutoColumnPopupMenu) || fColumns.Count() == 0) {
    QHeaderView::contextMenuEvent(pEvent);
    return;
  }
  QMenu menu(this);
  const std::vector<TColumnIndex> visible = fColumns.GetVisibleColumns();
  for (int visual = 0; visual < fColumns.Count(); ++visual) {
    // Entries follow the order on screen, but each action captures the column's index, which
    // dragging does not change.
    const TColumnIndex index = logicalIndex(visual);
    TVirtualTreeColumn& column = fColumns[index];
    QAction* action = menu.addAction(QString::fromStdString(column.Text()));
    action->setCheckable(true);
    // The check mark is set before toggled is connected, so building the menu does not change any
    // column.
    action->setChecked(column.Visible());
    // The last visible column stays: a tree without columns has no header
    // to bring them back with.
    action->setEnabled(!(column.Visible() && visible.size() == 1));
    connect(action, &QAction::toggled, this, [this, index](bool pChecked) {
      TVirtualTreeColumn& target = fColumns[index];
      TVTColumnOptions options = target.Options();
      if (pChecked)
        options.Include(TVTColumnOption::coVisible);
      else
        options.Exclude(TVTColumnOption::coVisible);
      target.SetOptions(options);
    });
  }
  // Runs after the column entries are added and before the menu opens, so a handler can still
  // extend or change it.
  if (OnPopupMenu)
    OnPopupMenu(menu);
  menu.exec(pEvent->globalPos());
}

void TVTHeader::changeEvent(QEvent* pEvent) {
  // A font change is announced before the base handles it, a new style or palette after it. The
  // palette counts as a style change because colours derived from it, such as the sort column's
  // tint in TVTHeaderEx, have to be computed again.
  if (pEvent->type() == QEvent::FontChange)
    FontChanged();
  QHeaderView::changeEvent(pEvent);
  if (pEvent->type() == QEvent::StyleChange || pEvent->type() == QEvent::PaletteChange)
    StyleChanged();
}

} // namespace norvane
