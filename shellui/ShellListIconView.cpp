// The shell folder list's icon views: the rows of the node store laid out
// as a grid of cells of one size, so that a cell's place follows from its
// row alone and a page of a hundred thousand entries paints as fast as the
// details' rows. Nothing is kept per cell.
#include "shellui/ShellList.h"

#include "shellui/detail/ShellListImages.h"
#include "ui/Style.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyleOptionRubberBand>
#include <algorithm>

namespace norvane {

void TVellShellList::SetViewStyle(TViewStyle pStyle) {
  if (fViewStyle == pStyle)
    return;
  TVirtualNode* focused = FocusedNode();
  fViewStyle = pStyle;
  // Another view leaves the thumbnails.
  if (fThumbnails)
    SetThumbnails(false);
  // The grid has no columns to head.
  TVTHeaderOptions options = Header().Options();
  if (IsGrid())
    options.Exclude(TVTHeaderOption::hoVisible);
  else
    options.Include(TVTHeaderOption::hoVisible);
  Header().SetOptions(options);
  // Zeroed before ResetIcons, so that UpdateScrollBars works out a first shown row of 0. It would
  // otherwise divide the old view's offset by the old fCell, taken along the new view's axis.
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(0);
  ResetIcons();
  // Must follow ResetIcons: in a grid, ScrollIntoView needs the new fCell, fPerLine and scroll
  // ranges.
  if (focused)
    ScrollIntoView(focused);
}

void TVellShellList::SetIconSize(TVellIconSize pSize) {
  if (fIconSize == pSize)
    return;
  fIconSize = pSize;
  ResetIcons();
}

void TVellShellList::ResetIcons() {
  // The theme's icons scale: the rows keep their indexes, only the
  // measures change.
  FitColumnsToFont();
  // In a grid this also runs LayoutGrid, so the cells are measured anew before the repaint.
  UpdateScrollBars();
  Invalidate();
}

// LayoutGrid, CellTextRect and PaintCell all take the side from here, which keeps picture, name
// and cell in step. The text sets a lower bound: at unscaled DPI, Small with a line spacing of 20
// gives max(32, 30) = 32, with 30 it gives max(32, 45) = 45.
int TVellShellList::GridIconSide() const {
  if (fViewStyle != TViewStyle::vsIcon)
    return std::max(style()->pixelMetric(QStyle::PM_SmallIconSize), fontMetrics().height());
  if (fThumbnails)
    return ThumbnailSize();
  // The icons grow with a large type as the details' do, so that the
  // names never dwarf them.
  const int line = fontMetrics().lineSpacing();
  switch (fIconSize) {
  case TVellIconSize::Small:
    return std::max(ScaleToControlDpi(this, 32), line * 3 / 2);
  case TVellIconSize::Large:
    return std::max(ScaleToControlDpi(this, 48), line * 2);
  case TVellIconSize::ExtraLarge:
    return std::max(ScaleToControlDpi(this, 96), line * 4);
  case TVellIconSize::Jumbo:
    return std::max(ScaleToControlDpi(this, 256), line * 8);
  }
  return std::max(ScaleToControlDpi(this, 48), line * 2);
}

// The blank border before the first cell on both axes. CellRect adds it and CellIndexAt and
// SelectRowsInBand take it off again, so all must use this one value.
int TVellShellList::GridMargin() const {
  return ScaleToControlDpi(this, 4);
}

// Sets fCell and fPerLine, from which painting, hit testing, scrolling and keys derive every
// position. It has to run again whenever the font, the icon side or the viewport changes.
void TVellShellList::LayoutGrid() {
  const QFontMetrics metrics = fontMetrics();
  const int pad = ScaleToControlDpi(this, 4);
  const int side = GridIconSide();
  if (fViewStyle == TViewStyle::vsIcon) {
    // Room for about twelve characters on two lines under the icon.
    const int width = std::max(side, metrics.averageCharWidth() * 12) + 2 * pad;
    // With side 48, pad 4, characters 7 wide and lines of 17, the cell is max(48, 84) + 8 = 92
    // wide and 4 + 48 + 4 + 34 + 4 = 94 high.
    fCell = QSize(width, pad + side + pad + 2 * metrics.lineSpacing() + pad);
  } else {
    // As airy as the details' rows.
    const int height = std::max(side, metrics.height()) + pad + pad / 2;
    fCell = QSize(pad + side + pad + metrics.averageCharWidth() * 24 + pad, height);
  }
  const int margin = GridMargin();
  const QSize area = viewport()->size();
  // A line is a column of cells in column-major views and a row of cells otherwise. A viewport 800
  // wide with margin 4 holds 792 / 92 = 8 cells. At least 1 is kept even when no cell fits,
  // because other methods divide by fPerLine.
  fPerLine = IsColumnMajor() ? std::max(1, (area.height() - 2 * margin) / fCell.height())
                             : std::max(1, (area.width() - 2 * margin) / fCell.width());
}

void TVellShellList::UpdateScrollBars() {
  if (!IsGrid()) {
    TVirtualStringTreeEx::UpdateScrollBars();
    return;
  }
  QScrollBar* along = IsColumnMajor() ? horizontalScrollBar() : verticalScrollBar();
  // The first line shown stays first when the lines hold more or fewer
  // cells now (a wider window, another font).
  const int oldStep = IsColumnMajor() ? fCell.width() : fCell.height();
  const int64_t firstShown =
      oldStep > 0 ? static_cast<int64_t>(along->value()) / oldStep * fPerLine : 0;
  const int oldPerLine = fPerLine;
  // Overwrites fCell and fPerLine, so the old step, the first row and oldPerLine have to be read
  // above.
  LayoutGrid();
  // Rounded up, so a partly filled last line counts: 17 entries at 8 per line make (17 + 7) / 8 =
  // 3 lines.
  const int64_t lines = (static_cast<int64_t>(VisibleCount()) + fPerLine - 1) / fPerLine;
  const int margin = GridMargin();
  QScrollBar* across = IsColumnMajor() ? verticalScrollBar() : horizontalScrollBar();
  const int step = IsColumnMajor() ? fCell.width() : fCell.height();
  const int page = IsColumnMajor() ? viewport()->width() : viewport()->height();
  const int64_t content = 2 * margin + lines * step;
  // Worked out in 64 bits, as a long list can exceed an int. The lower bound gives an empty range
  // when everything fits; the upper leaves headroom for adding a page to the value.
  along->setRange(0, static_cast<int>(std::clamp<int64_t>(content - page, 0,
                                                          std::numeric_limits<int>::max() / 2)));
  along->setPageStep(std::max(1, page));
  along->setSingleStep(step);
  // CellIndexAt adds the values of both bars, while CellRect subtracts only the one along the
  // lines. The empty range holds this bar at 0, which keeps the two in agreement.
  across->setRange(0, 0);
  if (oldPerLine != fPerLine || oldStep != step)
    along->setValue(static_cast<int>(std::min<int64_t>(firstShown / fPerLine * step,
                                                       std::numeric_limits<int>::max() / 2)));
}

// Column-major lines stack sideways and the vertical bar has no range, so a purely vertical turn
// of the wheel is handed to the horizontal bar. Events with a sideways part take the inherited
// path.
void TVellShellList::wheelEvent(QWheelEvent* pEvent) {
  if (IsColumnMajor() && pEvent->angleDelta().x() == 0) {
    QApplication::sendEvent(horizontalScrollBar(), pEvent);
    return;
  }
  TVirtualStringTreeEx::wheelEvent(pEvent);
}

QRect TVellShellList::CellRect(int64_t pIndex) const {
  const int margin = GridMargin();
  const int64_t line = pIndex / fPerLine;
  const int64_t place = pIndex % fPerLine;
  if (IsColumnMajor())
    return QRect(static_cast<int>(margin + line * fCell.width() - horizontalScrollBar()->value()),
                 static_cast<int>(margin + place * fCell.height()), fCell.width(), fCell.height());
  return QRect(static_cast<int>(margin + place * fCell.width()),
               static_cast<int>(margin + line * fCell.height() - verticalScrollBar()->value()),
               fCell.width(), fCell.height());
}

// The inverse of CellRect, with -1 for a point on no entry. In the same grid the point (200, 100)
// becomes (196, 96) without the margin, so column 2, row 1 and index 1 * 8 + 2 = 10.
int64_t TVellShellList::CellIndexAt(QPoint pPoint) const {
  const int margin = GridMargin();
  const int64_t x = static_cast<int64_t>(pPoint.x()) + horizontalScrollBar()->value() - margin;
  const int64_t y = static_cast<int64_t>(pPoint.y()) + verticalScrollBar()->value() - margin;
  // Tested before dividing, because integer division truncates towards zero: -3 / 92 is 0 and
  // would turn the margin into a part of the first cell.
  if (x < 0 || y < 0 || pPoint.x() >= viewport()->width() || pPoint.y() >= viewport()->height())
    return -1;
  const int64_t column = x / fCell.width();
  const int64_t row = y / fCell.height();
  int64_t index;
  if (IsColumnMajor()) {
    if (row >= fPerLine)
      return -1;
    index = column * fPerLine + row;
  } else {
    // The strip left over beside the last full cell belongs to no entry. Without this test, column
    // 8 of row 0 would answer index 8, which is drawn at the start of the next row.
    if (column >= fPerLine)
      return -1;
    index = row * fPerLine + column;
  }
  // Rejects the blank places after the last entry.
  return index < VisibleCount() ? index : -1;
}

QRect TVellShellList::CellTextRect(const QRect& pCell) const {
  const int pad = ScaleToControlDpi(this, 4);
  const int side = GridIconSide();
  if (fViewStyle == TViewStyle::vsIcon)
    return QRect(pCell.left() + pad, pCell.top() + pad + side + pad, pCell.width() - 2 * pad,
                 2 * fontMetrics().lineSpacing());
  const int left = pCell.left() + pad + side + pad;
  // QRect::right() is left + width - 1, hence the + 1. A cell 196 wide at 0 with side 16 and pad 4
  // has its text from 24 with width 195 - 4 - 24 + 1 = 168.
  return QRect(left, pCell.top(), pCell.right() - pad - left + 1, pCell.height());
}

// In a grid the whole cell, padding included, counts as the name column; icon and text are not
// told apart.
THitInfo TVellShellList::GetHitInfoAt(QPoint pPoint) {
  if (!IsGrid())
    return TVirtualStringTreeEx::GetHitInfoAt(pPoint);
  THitInfo info;
  const int64_t index = CellIndexAt(pPoint);
  if (index < 0) {
    info.HitPositions.Include(THitPosition::hiNowhere);
    return info;
  }
  info.HitNode = NodeAtRow(static_cast<uint32_t>(index));
  info.HitColumn = cColumnName;
  info.HitPositions.Include(THitPosition::hiOnItem);
  return info;
}

QRect TVellShellList::GetDisplayRect(TVirtualNode* pNode, TColumnIndex pColumn) {
  if (!IsGrid())
    return TVirtualStringTreeEx::GetDisplayRect(pNode, pColumn);
  // A null node gets the row just past the end, so the one test below turns it down with an empty
  // rectangle.
  const uint32_t row = pNode ? RowOfNode(pNode) : VisibleCount();
  if (row >= VisibleCount())
    return {};
  const QRect cell = CellRect(row);
  return pColumn == cColumnName ? CellTextRect(cell) : cell;
}

// In a grid the answer tells whether the node has a row, not whether anything moved.
bool TVellShellList::ScrollIntoView(TVirtualNode* pNode, bool pCenter) {
  if (!IsGrid())
    return TVirtualStringTreeEx::ScrollIntoView(pNode, pCenter);
  const uint32_t row = pNode ? RowOfNode(pNode) : VisibleCount();
  if (row >= VisibleCount())
    return false;
  QScrollBar* along = IsColumnMajor() ? horizontalScrollBar() : verticalScrollBar();
  const int step = IsColumnMajor() ? fCell.width() : fCell.height();
  const int page = IsColumnMajor() ? viewport()->width() : viewport()->height();
  const int64_t start = GridMargin() + static_cast<int64_t>(row / fPerLine) * step;
  const int64_t current = along->value();
  if (pCenter)
    along->setValue(static_cast<int>(start - (page - step) / 2));
  else if (start < current)
    along->setValue(static_cast<int>(start));
  else if (start + step > current + page)
    along->setValue(static_cast<int>(start + step - page));
  return true;
}

// Takes content coordinates, scroll offset included. In a grid it only adds to the selection, so
// clearing or restoring earlier rows is up to the caller.
void TVellShellList::SelectRowsInBand(const QRect& pContentRect) {
  if (!IsGrid()) {
    TVirtualStringTreeEx::SelectRowsInBand(pContentRect);
    return;
  }
  const int margin = GridMargin();
  const QRect band = pContentRect.translated(-margin, -margin);
  // The band's lines and places in them, clamped to the grid.
  const int64_t lineStep = IsColumnMajor() ? fCell.width() : fCell.height();
  const int64_t placeStep = IsColumnMajor() ? fCell.height() : fCell.width();
  const int64_t lineFrom = IsColumnMajor() ? band.left() : band.top();
  const int64_t lineTo = IsColumnMajor() ? band.right() : band.bottom();
  const int64_t placeFrom = IsColumnMajor() ? band.top() : band.left();
  const int64_t placeTo = IsColumnMajor() ? band.bottom() : band.right();
  // A band wholly in the margin would otherwise reach the first line or place, as small negative
  // values divide to 0.
  if (lineTo < 0 || placeTo < 0)
    return;
  const int64_t count = VisibleCount();
  const int64_t firstLine = std::max<int64_t>(0, lineFrom / lineStep);
  // For an empty list (0 - 1) / fPerLine truncates to 0 once a line holds several cells, so the
  // loop can still start; the index test inside then ends it.
  const int64_t lastLine = std::min<int64_t>((count - 1) / fPerLine, lineTo / lineStep);
  const int64_t firstPlace = std::max<int64_t>(0, placeFrom / placeStep);
  const int64_t lastPlace = std::min<int64_t>(fPerLine - 1, placeTo / placeStep);
  for (int64_t line = firstLine; line <= lastLine; ++line)
    for (int64_t place = firstPlace; place <= lastPlace; ++place) {
      const int64_t index = line * fPerLine + place;
      // Leaves only the inner loop, which is enough, since only the last line can be short.
      if (index >= count)
        break;
      if (TVirtualNode* node = NodeAtRow(static_cast<uint32_t>(index)))
        SetSelected(node, true);
    }
}

// True means the key was used up, even if the focus could not move. False leaves it to other
// handling, as for unknown keys or modifiers beyond Shift and Control. The keypad flag is dropped
// so that keypad arrows work too.
bool TVellShellList::HandleGridKey(QKeyEvent* pEvent) {
  const Qt::KeyboardModifiers mods = pEvent->modifiers() & ~Qt::KeypadModifier;
  if (mods & ~(Qt::ShiftModifier | Qt::ControlModifier))
    return false;
  const int64_t count = VisibleCount();
  const int along = IsColumnMajor() ? viewport()->width() / std::max(1, fCell.width())
                                    : viewport()->height() / std::max(1, fCell.height());
  // Whole lines in view times cells per line, at least one line: 600 / 94 = 6 lines of 8 make a
  // step of 48.
  const int64_t pageStep = static_cast<int64_t>(fPerLine) * std::max(1, along);
  // Along a line one cell, across the lines a line's worth.
  const int64_t alongLine = IsColumnMajor() ? fPerLine : 1;
  const int64_t acrossLines = IsColumnMajor() ? 1 : fPerLine;
  int64_t step = 0;
  bool toStart = false, toEnd = false;
  // The two step names fit the row-major grid. In column-major views Left and Right jump by
  // fPerLine to the neighbouring column, while Up and Down move by one entry.
  switch (pEvent->key()) {
  case Qt::Key_Left: step = -alongLine; break;
  case Qt::Key_Right: step = alongLine; break;
  case Qt::Key_Up: step = -acrossLines; break;
  case Qt::Key_Down: step = acrossLines; break;
  case Qt::Key_PageUp: step = -pageStep; break;
  case Qt::Key_PageDown: step = pageStep; break;
  case Qt::Key_Home: toStart = true; break;
  case Qt::Key_End: toEnd = true; break;
  default: return false;
  }
  if (count == 0)
    return true;
  TVirtualNode* focused = FocusedNode();
  // Without a focus the row counts as past the end, so keys other than End start at the first
  // entry.
  const int64_t current = focused ? RowOfNode(focused) : count;
  // Take 20 entries at 8 per line with several lines in view. Down from row 13 would reach 21, but
  // a shorter line follows, so it goes to row 19; from row 17, already on the last line, it stays.
  // PageDown from 17 goes to 19.
  int64_t target;
  if (toStart)
    target = 0;
  else if (toEnd)
    target = count - 1;
  else if (current >= count)
    target = 0;
  else if (current + step < 0 || current + step >= count)
    // Past an edge: Left and Right and the lines' keys stay; the page keys
    // go to the first or last entry.
    target = (step == pageStep || step == -pageStep) ? (step < 0 ? 0 : count - 1)
             : (step == acrossLines && current / fPerLine < (count - 1) / fPerLine) ? count - 1
                                                                                  : current;
  else
    target = current + step;
  FocusAndSelect(NodeAtRow(static_cast<uint32_t>(target)), mods, false);
  return true;
}

void TVellShellList::PaintGrid(QPainter& pPainter, const QRect& pDirty) {
  pPainter.fillRect(pDirty, palette().color(QPalette::Base));
  const int64_t count = VisibleCount();
  if (count > 0) {
    const int margin = GridMargin();
    const int step = IsColumnMajor() ? fCell.width() : fCell.height();
    const int offset = IsColumnMajor() ? horizontalScrollBar()->value() : verticalScrollBar()->value();
    const int from = IsColumnMajor() ? pDirty.left() : pDirty.top();
    const int to = IsColumnMajor() ? pDirty.right() : pDirty.bottom();
    const int64_t firstLine = std::max<int64_t>(0, (int64_t(from) + offset - margin) / step);
    const int64_t lastLine = (int64_t(to) + offset - margin) / step;
    const int64_t first = firstLine * fPerLine;
    const int64_t last = std::min<int64_t>(count - 1, (lastLine + 1) * fPerLine - 1);
    // Only the first node is looked up by row; the loop then walks from node to node and stops
    // early if they run out.
    TVirtualNode* node = first < count ? NodeAtRow(static_cast<uint32_t>(first)) : nullptr;
    for (int64_t index = first; index <= last && node; ++index, node = GetNextVisible(node)) {
      const QRect cell = CellRect(index);
      if (cell.intersects(pDirty))
        PaintCell(pPainter, node, cell);
    }
  }
  if (const QRect band = RubberBandRect(); !band.isNull()) {
    QStyleOptionRubberBand option;
    option.initFrom(this);
    option.shape = QRubberBand::Rectangle;
    option.opaque = false;
    // The band is kept in content coordinates and moved into the viewport here; it is drawn last
    // to lie over the cells.
    option.rect = band.translated(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    style()->drawControl(QStyle::CE_RubberBand, &option, &pPainter, this);
  }
}

void TVellShellList::PaintCell(QPainter& pPainter, TVirtualNode* pNode, const QRect& pCell) {
  InitNode(pNode);
  const bool selected = Selected(pNode);
  const bool active = hasFocus();
  const QPalette::ColorGroup group = active ? QPalette::Active : QPalette::Inactive;
  const int pad = ScaleToControlDpi(this, 4);
  const QRect inner = pCell.adjusted(pad / 2, pad / 2, -pad / 2, -pad / 2);
  // A drop target that is not selected gets the same highlight at partial opacity, so the two
  // states stay distinct.
  if (selected || pNode == DropTargetNode()) {
    QColor fill = palette().color(group, QPalette::Highlight);
    if (!selected)
      fill.setAlpha(90);
    pPainter.setRenderHint(QPainter::Antialiasing, true);
    pPainter.setPen(Qt::NoPen);
    pPainter.setBrush(fill);
    const qreal radius = ScaleToControlDpi(this, 3);
    pPainter.drawRoundedRect(QRectF(inner), radius, radius);
    pPainter.setRenderHint(QPainter::Antialiasing, false);
  }
  // Stays -1 when no handler is set or none gives an index, and then no icon is drawn.
  int index = -1;
  bool ghost = false;
  if (OnGetImageIndex)
    OnGetImageIndex(*this, pNode, TVTImageKind::ikNormal, cColumnName, ghost, index);
  const int side = GridIconSide();
  const QRect text = CellTextRect(pCell);
  QRect icon;
  if (fViewStyle == TViewStyle::vsIcon)
    icon = QRect(pCell.left() + (pCell.width() - side) / 2, pCell.top() + pad, side, side);
  else
    icon = QRect(pCell.left() + pad, pCell.top() + (pCell.height() - side) / 2, side, side);
  if (index >= 0 && Images())
    Images()->Draw(pPainter, icon, index, IsCut(pNode));

  // The name being edited shows in its editor alone.
  if (fNameEditor && NodeOfPath(fEditedPath) == pNode)
    return;
  fPaintText.clear();
  if (OnGetText)
    OnGetText(*this, pNode, cColumnName, TVSTTextType::ttNormal, fPaintText);
  // Decoded into the kept buffer (UTF-16 needs no more units than UTF-8
  // has bytes), which grows to the longest name once.
  fPaintName.resize(static_cast<qsizetype>(fPaintText.size()));
  QChar* end = fPaintDecoder.appendToBuffer(fPaintName.data(), QByteArrayView(fPaintText));
  // Cuts the buffer to what was decoded: "Käse" has 5 bytes in UTF-8 but 4 UTF-16 units.
  fPaintName.truncate(end - fPaintName.constData());
  QColor color = selected ? palette().color(group, QPalette::HighlightedText) : ItemTextColor(pNode);
  if (!color.isValid())
    color = palette().color(group, QPalette::Text);
  // A selected name keeps its full colour against the highlight; its cut state shows in the icon
  // alone.
  if (IsCut(pNode) && !selected)
    color.setAlphaF(0.55f);
  pPainter.setPen(color);
  const QFontMetrics metrics = fontMetrics();
  if (fViewStyle != TViewStyle::vsIcon) {
    pPainter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      metrics.elidedText(fPaintName, Qt::ElideRight, text.width()));
  } else if (metrics.horizontalAdvance(fPaintName) <= text.width()) {
    pPainter.drawText(text, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, fPaintName);
  } else {
    // Two lines: the first as much as fits (broken after a blank, "-",
    // "_" or "." when one is in its second half), the rest elided.
    qsizetype low = 1, high = fPaintName.size();
    // Binary search for the longest prefix that fits, starting from 1 so that the first line is
    // never empty. The middle is rounded up: with low 4 and high 5, rounding down would try 4
    // again and never end.
    while (low < high) {
      const qsizetype middle = (low + high + 1) / 2;
      if (metrics.horizontalAdvance(fPaintName, static_cast<int>(middle)) <= text.width())
        low = middle;
      else
        high = middle - 1;
    }
    qsizetype split = low;
    // Searches backwards, so the last break wins and its character stays on the first line. If 12
    // characters of "holiday_photo_2.jpg" fit, ends 12 down to 7 are tried and the split is 8:
    // "holiday_" above "photo_2.jpg".
    for (qsizetype at = low; at > low / 2; --at) {
      const QChar before = fPaintName[at - 1];
      if (before == u' ' || before == u'-' || before == u'_' || before == u'.') {
        split = at;
        break;
      }
    }
    const int line = metrics.lineSpacing();
    const QRect first(text.left(), text.top(), text.width(), line);
    pPainter.drawText(first, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                      fPaintName.left(split));
    pPainter.drawText(first.translated(0, line), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                      metrics.elidedText(fPaintName.mid(split), Qt::ElideRight, text.width()));
  }
  if (pNode == FocusedNode() && active) {
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = inner;
    option.backgroundColor = palette().color(selected ? QPalette::Highlight : QPalette::Base);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &pPainter, this);
  }
}

} // namespace norvane
