// The ribbon's command pictures: small vector drawings painted for the size
// asked and in the colours of the current palette, so that they stay crisp
// at every size and dpi and readable in the dark style.
#include "ui/Ribbon.h"
#include "ui/Style.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <cmath>
#include <functional>
#include <map>

namespace norvane {
namespace {

// PaintRibbonGlyph gets one set per call from ColoursFor and hands it to the painter found by
// name, so the drawings follow the palette without asking for it themselves. ColoursFor fills the
// fields by position, so a new order here needs the same order there.
struct TGlyphColours {
  QColor Ink;    // outlines: the palette's text colour
  QColor Paper;  // fills of documents
  QColor Accent; // the program's blue
  QColor Green;
  QColor Red;
  QColor Amber;
};

using TGlyphPainter = std::function<void(QPainter&, const TGlyphColours&)>;

// Every drawing is on a 32 × 32 grid.
QPen InkPen(const QColor& pColour, double pWidth = 2.0) {
  // The width is in grid units and scales with the painter: 2.0 on the 32 grid is 1 pixel wide
  // when a glyph is painted 16 pixels large.
  QPen pen(pColour, pWidth);
  // A round cap reaches half the pen's width past the end of a line: a 3 wide line that ends at 29
  // paints to 30.5. Coordinates near the edge of the grid have to leave room for that.
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// A sheet with its upper right corner folded. The fold is 6 units whatever the size of r, so r
// must be clearly larger than that both ways. Pen and brush stay changed afterwards, so a caller
// that draws on sets its own.
void Document(QPainter& p, const TGlyphColours& c, QRectF r = QRectF(7, 3, 18, 26)) {
  QPainterPath path;
  const double fold = 6;
  path.moveTo(r.left(), r.top());
  path.lineTo(r.right() - fold, r.top());
  path.lineTo(r.right(), r.top() + fold);
  path.lineTo(r.right(), r.bottom());
  path.lineTo(r.left(), r.bottom());
  path.closeSubpath();
  p.setPen(InkPen(c.Ink, 1.6));
  p.setBrush(c.Paper);
  p.drawPath(path);
  // The two inner edges of the fold. With the default r the outline cuts the corner from (19, 3)
  // to (25, 9), and these lines go from (19, 3) down to (19, 9) and on to (25, 9), which closes
  // the triangle.
  p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
  p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
}

// Draws pCount level lines of one length, the first at pTop and the next ones pStep lower each.
// "properties" asks for 4 from 12 with the default step and gets them at 12, 16, 20 and 24. A
// count of 0 draws nothing but still changes the pen.
void Lines(QPainter& p, const QColor& pColour, double pLeft, double pTop, double pRight, int pCount,
           double pStep = 4) {
  p.setPen(InkPen(pColour, 1.6));
  for (int i = 0; i < pCount; ++i)
    p.drawLine(QPointF(pLeft, pTop + i * pStep), QPointF(pRight, pTop + i * pStep));
}

// A folder seen from the front, its tab at the upper left. The tab's offsets are fixed units, not
// shares of r, so r must be wider than 12 and higher than 5. The default r gives (3, 9), (12, 9),
// (15, 12), (29, 12) and then the lower corners at 27; the top 2 units of r stay empty.
void Folder(QPainter& p, const TGlyphColours& c, QRectF r = QRectF(3, 7, 26, 20)) {
  QPainterPath path;
  path.moveTo(r.left(), r.top() + 2);
  path.lineTo(r.left() + 9, r.top() + 2);
  path.lineTo(r.left() + 12, r.top() + 5);
  path.lineTo(r.right(), r.top() + 5);
  path.lineTo(r.right(), r.bottom());
  path.lineTo(r.left(), r.bottom());
  path.closeSubpath();
  p.setPen(InkPen(c.Amber.darker(150), 1.6));
  p.setBrush(c.Amber);
  p.drawPath(path);
}

// The lens is not filled, so what was drawn before shows through it; "content" and "print-preview"
// draw their sheet first for that. The handle ends 1.9 radii right of and below the centre, which
// has to stay on the grid: centre 19 and radius 6 end at 30.4.
void Magnifier(QPainter& p, const QColor& pColour, QPointF pCentre = QPointF(13, 13),
               double pRadius = 8) {
  p.setPen(InkPen(pColour, 3));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(pCentre, pRadius, pRadius);
  // The handle leaves at 45 degrees, where the rim lies 0.707 radii from the centre on both axes.
  // 0.72 starts it just there: radius 8 gives an offset of 5.76, so no part of the handle shows
  // inside the lens.
  const double d = pRadius * 0.72;
  p.drawLine(QPointF(pCentre.x() + d, pCentre.y() + d),
             QPointF(pCentre.x() + pRadius * 1.9, pCentre.y() + pRadius * 1.9));
}

// A shaft with an open head of two strokes at pTo. The head's strokes are 6 units long however
// short the shaft is.
void Arrow(QPainter& p, const QColor& pColour, QPointF pFrom, QPointF pTo) {
  p.setPen(InkPen(pColour, 2.6));
  p.drawLine(pFrom, pTo);
  // atan2 takes both differences with their signs, so arrows in every direction work, upright ones
  // too, where a plain quotient would divide by zero.
  const double angle = std::atan2(pTo.y() - pFrom.y(), pTo.x() - pFrom.x());
  for (const double side : {2.5, -2.5}) {
    // Steps back from the tip, turned by 2.5 / 6, about 0.42 radians or 24 degrees, to each side
    // of the shaft. For the arrow of "exit", from (11, 16) to (28, 16), the strokes end near
    // (22.5, 13.6) and (22.5, 18.4).
    const QPointF tip(pTo.x() - 6 * std::cos(angle + side / 6),
                      pTo.y() - 6 * std::sin(angle + side / 6));
    p.drawLine(pTo, tip);
  }
}

// A tick that fills r: it starts at the left edge at half height, turns on the bottom edge at 38 %
// of the width and ends in the upper right corner. QRectF(10, 10, 12, 11) gives (10, 15.5),
// (14.56, 21) and (22, 10).
void Check(QPainter& p, const QColor& pColour, QRectF r) {
  p.setPen(InkPen(pColour, 3));
  p.drawPolyline(
      QPolygonF({QPointF(r.left(), r.center().y()),
                 QPointF(r.left() + r.width() * 0.38, r.bottom()), QPointF(r.right(), r.top())}));
}

// The glyph names and their drawings, built on the first call and kept for the rest of the
// process; callers get a reference to the one map. std::less<> lets PaintRibbonGlyph look up a
// string_view without making a string. A painter may leave pen, brush and font changed, as
// PaintRibbonGlyph restores them after it, but it has to set those it draws with.
const std::map<std::string, TGlyphPainter, std::less<>>& Painters() {
  static const std::map<std::string, TGlyphPainter, std::less<>> painters = {
      {"search", [](QPainter& p, const TGlyphColours& c) { Magnifier(p, c.Accent); }},
      {"start",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Green.darker(130), 1.6));
         p.setBrush(c.Green);
         p.drawPolygon(QPolygonF({QPointF(9, 5), QPointF(27, 16), QPointF(9, 27)}));
       }},
      {"stop",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Red.darker(130), 1.6));
         p.setBrush(c.Red);
         p.drawRoundedRect(QRectF(6, 6, 20, 20), 3, 3);
       }},
      {"refresh",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Green.darker(110), 3));
         p.setBrush(Qt::NoBrush);
         // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
         // The arc runs from 60 to 340 degrees and leaves a gap at the right; the triangle below
         // sits on its start, near (21, 7.3).
         p.drawArc(QRectF(6, 6, 20, 20), 60 * 16, 280 * 16);
         p.setBrush(c.Green.darker(110));
         p.setPen(Qt::NoPen);
         p.drawPolygon(QPolygonF({QPointF(19, 2), QPointF(27, 8), QPointF(18, 12)}));
       }},
      {"rescan",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Paper);
         p.drawRoundedRect(QRectF(4, 8, 24, 16), 2, 2);
         p.setBrush(c.Green);
         p.drawEllipse(QRectF(21, 18, 4, 4));
         Lines(p, c.Ink, 8, 13, 18, 1);
       }},
      {"clear",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Paper);
         p.drawRoundedRect(QRectF(3, 9, 26, 14), 2, 2);
         p.setPen(InkPen(c.Red, 2.6));
         p.drawLine(QPointF(12, 12), QPointF(20, 20));
         p.drawLine(QPointF(20, 12), QPointF(12, 20));
       }},
      {"folder", [](QPainter& p, const TGlyphColours& c) { Folder(p, c); }},
      {"folder-add",
       [](QPainter& p, const TGlyphColours& c) {
         // Smaller than the default folder, to make room for the plus sign: the folder ends at
         // (26, 24), and the plus lies over that corner with its centre at (24, 24).
         Folder(p, c, QRectF(2, 5, 24, 19));
         p.setPen(InkPen(c.Green.darker(120), 3));
         p.drawLine(QPointF(24, 19), QPointF(24, 29));
         p.drawLine(QPointF(19, 24), QPointF(29, 24));
       }},
      {"file", [](QPainter& p, const TGlyphColours& c) { Document(p, c); }},
      {"files",
       [](QPainter& p, const TGlyphColours& c) {
         Document(p, c, QRectF(11, 3, 16, 21));
         // Drawn second, so that its paper covers part of the sheet behind it. The other order
         // would put the rear sheet in front.
         Document(p, c, QRectF(5, 8, 16, 21));
       }},
      {"open",
       [](QPainter& p, const TGlyphColours& c) {
         Document(p, c);
         Arrow(p, c.Accent, QPointF(11, 21), QPointF(20, 12));
       }},
      {"explore",
       [](QPainter& p, const TGlyphColours& c) {
         Folder(p, c);
         Arrow(p, c.Accent, QPointF(10, 23), QPointF(20, 14));
       }},
      {"copy",
       [](QPainter& p, const TGlyphColours& c) {
         Document(p, c, QRectF(11, 3, 16, 20));
         Document(p, c, QRectF(5, 9, 16, 20));
         Lines(p, c.Accent, 8, 17, 17, 3);
       }},
      {"cut",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 2));
         p.drawLine(QPointF(10, 4), QPointF(20, 20));
         p.drawLine(QPointF(22, 4), QPointF(12, 20));
         p.setPen(InkPen(c.Accent, 2.4));
         p.setBrush(Qt::NoBrush);
         p.drawEllipse(QRectF(6, 20, 8, 8));
         p.drawEllipse(QRectF(18, 20, 8, 8));
       }},
      {"delete",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Red, 3.6));
         p.drawLine(QPointF(8, 8), QPointF(24, 24));
         p.drawLine(QPointF(24, 8), QPointF(8, 24));
       }},
      {"rename",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Paper);
         p.drawRoundedRect(QRectF(3, 10, 26, 12), 2, 2);
         p.setPen(InkPen(c.Accent, 2));
         p.drawLine(QPointF(20, 6), QPointF(20, 26));
         Lines(p, c.Ink, 7, 16, 16, 1);
       }},
      {"properties",
       [](QPainter& p, const TGlyphColours& c) {
         Document(p, c);
         Lines(p, c.Accent, 11, 12, 21, 4);
       }},
      {"path",
       [](QPainter& p, const TGlyphColours& c) {
         Document(p, c);
         p.setPen(InkPen(c.Accent, 2));
         p.drawLine(QPointF(11, 24), QPointF(21, 10));
       }},
      {"export",
       [](QPainter& p, const TGlyphColours& c) {
         Document(p, c, QRectF(4, 3, 17, 26));
         Arrow(p, c.Green.darker(110), QPointF(14, 17), QPointF(29, 17));
       }},
      {"print",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Paper);
         p.drawRect(QRectF(9, 4, 14, 9));
         // The printer's body needs a tone apart from Ink, which draws its outline. Light ink is
         // darkened to 40 % of its brightness, a grey of 240 to about 96; dark ink is brightened
         // threefold, a grey of 40 to 120.
         p.setBrush(c.Ink.lightness() > 128 ? c.Ink.darker(250) : c.Ink.lighter(300));
         p.drawRoundedRect(QRectF(3, 12, 26, 11), 2, 2);
         // The order makes the paper pass through the printer: the body has covered the lower edge
         // of the upper sheet, and this sheet, from 19 to 28, now covers the body's lower part,
         // which ends at 23.
         p.setBrush(c.Paper);
         p.drawRect(QRectF(9, 19, 14, 9));
       }},
      {"print-preview",
       [](QPainter& p, const TGlyphColours& c) {
         Document(p, c, QRectF(4, 3, 19, 25));
         Lines(p, c.Ink, 8, 9, 11, 4);
         Magnifier(p, c.Accent.darker(110), QPointF(19, 19), 6);
       }},
      {"mail",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Paper);
         p.drawRect(QRectF(3, 7, 26, 18));
         p.setPen(InkPen(c.Accent.darker(110), 1.8));
         p.drawPolyline(QPolygonF({QPointF(4, 8), QPointF(16, 18), QPointF(28, 8)}));
       }},
      {"filter",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Accent.darker(120), 1.6));
         p.setBrush(c.Accent);
         p.drawPolygon(QPolygonF({QPointF(4, 5), QPointF(28, 5), QPointF(18, 17), QPointF(18, 27),
                                  QPointF(14, 24), QPointF(14, 17)}));
       }},
      {"filter-off",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(Qt::NoBrush);
         // The same points as in "filter", only not filled. A change to one funnel needs the same
         // change in the other, or the pair no longer matches.
         p.drawPolygon(QPolygonF({QPointF(4, 5), QPointF(28, 5), QPointF(18, 17), QPointF(18, 27),
                                  QPointF(14, 24), QPointF(14, 17)}));
         p.setPen(InkPen(c.Red, 2.6));
         p.drawLine(QPointF(20, 20), QPointF(28, 28));
         p.drawLine(QPointF(28, 20), QPointF(20, 28));
       }},
      {"calendar",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Paper);
         p.drawRoundedRect(QRectF(4, 6, 24, 22), 2, 2);
         p.setBrush(c.Red);
         p.drawRect(QRectF(4, 6, 24, 6));
         p.setPen(Qt::NoPen);
         p.setBrush(c.Accent);
         // Six days in two rows: the squares start at 8, 14 and 20 across and at 15 and 21 down.
         // They are 4 wide in steps of 6, so 2 units stay free between them; an outline would eat
         // into that gap, hence no pen.
         for (int row = 0; row < 2; ++row)
           for (int col = 0; col < 3; ++col)
             p.drawRect(QRectF(8 + col * 6, 15 + row * 6, 4, 4));
       }},
      {"size",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.4));
         p.setBrush(c.Accent);
         p.drawRect(QRectF(4, 18, 6, 10));
         p.drawRect(QRectF(13, 11, 6, 17));
         p.drawRect(QRectF(22, 4, 6, 24));
       }},
      {"groups",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.4));
         const QColor fills[4] = {c.Accent, c.Green, c.Amber, c.Red};
         for (int i = 0; i < 4; ++i) {
           p.setBrush(fills[i]);
           // i % 2 is the column and i / 2 the row: i = 3 puts its square at (17, 17), which ends
           // at 28. A step of 13 for squares of 11 leaves a gap of 2.
           p.drawRoundedRect(QRectF(4 + (i % 2) * 13, 4 + (i / 2) * 13, 11, 11), 2, 2);
         }
       }},
      {"content",
       [](QPainter& p, const TGlyphColours& c) {
         Document(p, c);
         Lines(p, c.Ink, 10, 11, 19, 3);
         Magnifier(p, c.Accent, QPointF(18, 20), 5);
       }},
      {"exclude",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Red, 3));
         p.setBrush(Qt::NoBrush);
         p.drawEllipse(QRectF(5, 5, 22, 22));
         p.drawLine(QPointF(9, 23), QPointF(23, 9));
       }},
      {"subfolders",
       [](QPainter& p, const TGlyphColours& c) {
         Folder(p, c, QRectF(2, 2, 18, 13));
         Folder(p, c, QRectF(12, 15, 18, 13));
         p.setPen(InkPen(c.Ink, 1.6));
         p.drawPolyline(QPolygonF({QPointF(6, 15), QPointF(6, 22), QPointF(12, 22)}));
       }},
      {"accents",
       [](QPainter& p, const TGlyphColours& c) {
         QFont font = p.font();
         // The pixel size counts in grid units, as the painter is already scaled: 22 becomes 44
         // real pixels in a glyph 64 large. A point size would depend on the device's dpi as well.
         font.setPixelSize(22);
         font.setBold(true);
         p.setFont(font);
         p.setPen(c.Ink);
         p.drawText(QRectF(0, 4, 32, 28), Qt::AlignCenter, QStringLiteral("\u00e4"));
         p.setPen(InkPen(c.Accent, 2.4));
         p.drawLine(QPointF(12, 4), QPointF(20, 6));
       }},
      {"watch",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Paper);
         QPainterPath eye;
         eye.moveTo(3, 16);
         // A quadratic curve goes only half way to its control point: with 3 and 29 as controls
         // the lids reach 9.5 and 22.5. The pupil, from 11 to 21, therefore fits between them.
         eye.quadTo(16, 3, 29, 16);
         eye.quadTo(16, 29, 3, 16);
         p.drawPath(eye);
         p.setBrush(c.Accent);
         p.drawEllipse(QPointF(16, 16), 5, 5);
       }},
      {"select-all",
       [](QPainter& p, const TGlyphColours& c) {
         QPen dash = InkPen(c.Accent, 1.8);
         dash.setStyle(Qt::DashLine);
         p.setPen(dash);
         p.setBrush(Qt::NoBrush);
         // The painter still may hold a brush from an earlier step, so it is the NoBrush above
         // that keeps this frame see-through.
         p.drawRect(QRectF(4, 4, 24, 24));
         Check(p, c.Green.darker(110), QRectF(10, 10, 12, 11));
       }},
      {"select-none",
       [](QPainter& p, const TGlyphColours& c) {
         QPen dash = InkPen(c.Ink, 1.8);
         dash.setStyle(Qt::DashLine);
         p.setPen(dash);
         p.setBrush(Qt::NoBrush);
         p.drawRect(QRectF(4, 4, 24, 24));
       }},
      {"select-invert",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Paper);
         p.drawRect(QRectF(4, 4, 24, 24));
         p.setBrush(c.Accent);
         p.drawPolygon(QPolygonF({QPointF(4, 4), QPointF(28, 4), QPointF(4, 28)}));
       }},
      {"sort-asc",
       [](QPainter& p, const TGlyphColours& c) {
         Arrow(p, c.Accent, QPointF(9, 27), QPointF(9, 5));
         // One call for each line, as Lines gives all lines of a call the same right end and these
         // grow from 19 to 28. "sort-desc" has the same lengths in reverse.
         Lines(p, c.Ink, 15, 8, 19, 1);
         Lines(p, c.Ink, 15, 16, 23, 1);
         Lines(p, c.Ink, 15, 24, 28, 1);
       }},
      {"sort-desc",
       [](QPainter& p, const TGlyphColours& c) {
         Arrow(p, c.Accent, QPointF(9, 5), QPointF(9, 27));
         Lines(p, c.Ink, 15, 8, 28, 1);
         Lines(p, c.Ink, 15, 16, 23, 1);
         Lines(p, c.Ink, 15, 24, 19, 1);
       }},
      {"columns",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Paper);
         p.drawRect(QRectF(3, 5, 26, 22));
         p.setBrush(c.Accent);
         p.drawRect(QRectF(3, 5, 26, 5));
         p.drawLine(QPointF(12, 5), QPointF(12, 27));
         p.drawLine(QPointF(21, 5), QPointF(21, 27));
       }},
      {"preview",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Paper);
         p.drawRect(QRectF(3, 5, 26, 22));
         p.setBrush(c.Accent);
         p.drawRect(QRectF(18, 5, 11, 22));
       }},
      {"checkboxes",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Paper);
         p.drawRect(QRectF(4, 4, 10, 10));
         p.drawRect(QRectF(4, 18, 10, 10));
         Check(p, c.Green.darker(110), QRectF(6, 6, 7, 6));
         Lines(p, c.Ink, 18, 9, 28, 1);
         Lines(p, c.Ink, 18, 23, 28, 1);
       }},
      {"font",
       [](QPainter& p, const TGlyphColours& c) {
         QFont font = p.font();
         font.setPixelSize(24);
         font.setBold(true);
         p.setFont(font);
         p.setPen(c.Ink);
         p.drawText(QRectF(0, 0, 20, 32), Qt::AlignCenter, QStringLiteral("A"));
         font.setPixelSize(15);
         // The painter keeps its own copy of a font, so the smaller size counts only once the font
         // is set again.
         p.setFont(font);
         p.setPen(c.Accent);
         p.drawText(QRectF(16, 8, 16, 24), Qt::AlignCenter, QStringLiteral("a"));
       }},
      {"clock",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.8));
         p.setBrush(c.Paper);
         p.drawEllipse(QRectF(4, 4, 24, 24));
         p.setPen(InkPen(c.Accent, 2.4));
         p.drawLine(QPointF(16, 16), QPointF(16, 8));
         p.drawLine(QPointF(16, 16), QPointF(22, 19));
       }},
      {"unit",
       [](QPainter& p, const TGlyphColours& c) {
         QFont font = p.font();
         font.setPixelSize(14);
         font.setBold(true);
         p.setFont(font);
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Paper);
         p.drawRoundedRect(QRectF(2, 7, 28, 18), 3, 3);
         p.setPen(c.Accent);
         p.drawText(QRectF(2, 7, 28, 18), Qt::AlignCenter, QStringLiteral("KB"));
       }},
      {"theme",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Paper);
         p.drawEllipse(QRectF(4, 4, 24, 24));
         p.setBrush(c.Ink);
         // From twelve o'clock counter-clockwise through half a turn, which fills the left half of
         // the disc.
         p.drawPie(QRectF(4, 4, 24, 24), 90 * 16, 180 * 16);
       }},
      {"gear",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 4.5));
         // Eight teeth, one every 45 degrees, as short thick strokes from radius 8 to 12; the
         // round caps carry them to 14.25. They must come before the disc of radius 9, which hides
         // their inner ends.
         for (int i = 0; i < 8; ++i) {
           const double a = i * M_PI / 4;
           p.drawLine(QPointF(16 + 8 * std::cos(a), 16 + 8 * std::sin(a)),
                      QPointF(16 + 12 * std::cos(a), 16 + 12 * std::sin(a)));
         }
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Accent);
         p.drawEllipse(QPointF(16, 16), 9, 9);
         p.setBrush(c.Paper);
         p.drawEllipse(QPointF(16, 16), 4, 4);
       }},
      {"help",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(Qt::NoPen);
         p.setBrush(c.Accent);
         p.drawEllipse(QRectF(3, 3, 26, 26));
         QFont font = p.font();
         font.setPixelSize(20);
         font.setBold(true);
         p.setFont(font);
         // White rather than Paper: the sign stands on the accent disc, and Paper turns dark in a
         // dark palette.
         p.setPen(Qt::white);
         p.drawText(QRectF(3, 3, 26, 26), Qt::AlignCenter, QStringLiteral("?"));
       }},
      {"info",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(Qt::NoPen);
         p.setBrush(c.Accent);
         p.drawEllipse(QRectF(3, 3, 26, 26));
         p.setBrush(Qt::white);
         p.drawEllipse(QRectF(14.5, 8, 3, 3));
         p.drawRoundedRect(QRectF(14.5, 13, 3, 11), 1, 1);
       }},
      {"star",
       [](QPainter& p, const TGlyphColours& c) {
         QPolygonF star;
         // Ten corners, 36 degrees apart, in turn on the outer radius 13 and the inner 5.5,
         // beginning straight up: i = 0 gives (16, 4), i = 1 about (19.2, 12.6). The centre is at
         // 17 and not 16, as the lower points reach only about 27.5 while the top one reaches the
         // full 13.
         for (int i = 0; i < 10; ++i) {
           const double a = -M_PI / 2 + i * M_PI / 5;
           const double r = i % 2 == 0 ? 13 : 5.5;
           star << QPointF(16 + r * std::cos(a), 17 + r * std::sin(a));
         }
         p.setPen(InkPen(c.Amber.darker(140), 1.4));
         p.setBrush(c.Amber);
         p.drawPolygon(star);
       }},
      {"update",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(Qt::NoPen);
         p.setBrush(c.Green);
         p.drawEllipse(QRectF(3, 3, 26, 26));
         Arrow(p, Qt::white, QPointF(16, 9), QPointF(16, 23));
       }},
      {"feedback",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Accent.darker(120), 1.6));
         p.setBrush(c.Accent);
         QPainterPath bubble;
         bubble.addRoundedRect(QRectF(3, 4, 26, 18), 4, 4);
         bubble.moveTo(9, 22);
         bubble.lineTo(9, 29);
         bubble.lineTo(16, 22);
         // simplified() joins the bubble and its tail into one outline. Drawn as they are, the
         // edge they share at 22 would show as a line across the tail's root.
         p.drawPath(bubble.simplified());
         Lines(p, Qt::white, 8, 10, 24, 2, 6);
       }},
      {"language",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Accent, 1.8));
         p.setBrush(Qt::NoBrush);
         p.drawEllipse(QRectF(4, 4, 24, 24));
         p.drawEllipse(QRectF(10, 4, 12, 24));
         p.drawLine(QPointF(4, 16), QPointF(28, 16));
         p.drawLine(QPointF(16, 4), QPointF(16, 28));
       }},
      {"admin",
       [](QPainter& p, const TGlyphColours& c) {
         QPainterPath shield;
         shield.moveTo(16, 3);
         shield.lineTo(27, 7);
         shield.quadTo(27, 23, 16, 29);
         shield.quadTo(5, 23, 5, 7);
         shield.closeSubpath();
         p.setPen(InkPen(c.Accent.darker(130), 1.6));
         p.setBrush(c.Accent);
         p.drawPath(shield);
         p.setPen(Qt::NoPen);
         p.setBrush(c.Amber);
         // The quarter from twelve to nine o'clock, so the upper left of the shield gets the
         // second colour. No pen, as its lines would cross the shield.
         p.drawPie(QRectF(5, 3, 22, 26), 90 * 16, 90 * 16);
       }},
      {"window-new",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Paper);
         p.drawRect(QRectF(3, 6, 22, 18));
         p.setBrush(c.Accent);
         p.drawRect(QRectF(3, 6, 22, 4));
         p.setPen(InkPen(c.Green.darker(120), 3));
         p.drawLine(QPointF(25, 18), QPointF(25, 29));
         p.drawLine(QPointF(20, 24), QPointF(30, 24));
       }},
      {"tray",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Paper);
         p.drawRect(QRectF(3, 20, 26, 8));
         p.setBrush(c.Accent);
         p.drawRect(QRectF(21, 22, 4, 4));
         Arrow(p, c.Accent, QPointF(12, 4), QPointF(12, 16));
       }},
      {"keyboard",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Paper);
         p.drawRoundedRect(QRectF(2, 8, 28, 17), 2, 2);
         p.setPen(Qt::NoPen);
         p.setBrush(c.Ink);
         // Five keys in each of two rows, 3 wide in steps of 5: they start at 5 and the last ends
         // at 28, inside the frame that ends at 30.
         for (int i = 0; i < 5; ++i) {
           p.drawRect(QRectF(5 + i * 5, 11, 3, 3));
           p.drawRect(QRectF(5 + i * 5, 15.5, 3, 3));
         }
         p.drawRect(QRectF(9, 20, 14, 2.5));
       }},
      {"exit",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.8));
         p.setBrush(Qt::NoBrush);
         // The frame is open on the right between 8 and 24; the arrow leaves through that gap at
         // 16.
         p.drawPolyline(QPolygonF({QPointF(18, 8), QPointF(18, 4), QPointF(4, 4), QPointF(4, 28),
                                   QPointF(18, 28), QPointF(18, 24)}));
         Arrow(p, c.Red, QPointF(11, 16), QPointF(28, 16));
       }},
      {"options",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 2));
         for (int i = 0; i < 3; ++i)
           p.drawLine(QPointF(4, 8 + i * 8), QPointF(28, 8 + i * 8));
         p.setPen(InkPen(c.Accent.darker(120), 1.6));
         p.setBrush(c.Accent);
         // The knobs sit on the lines drawn above, at 8, 16 and 24. If the lines' step changes,
         // these heights must change with it.
         p.drawEllipse(QPointF(11, 8), 3, 3);
         p.drawEllipse(QPointF(22, 16), 3, 3);
         p.drawEllipse(QPointF(14, 24), 3, 3);
       }},
      {"history",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.8));
         p.setBrush(Qt::NoBrush);
         // Starts at 120 degrees and runs 300 counter-clockwise, so it ends at 60: the ring stays
         // open for 60 degrees, centred on the top.
         p.drawArc(QRectF(5, 5, 22, 22), 120 * 16, 300 * 16);
         p.setPen(InkPen(c.Accent, 2.4));
         p.drawLine(QPointF(16, 16), QPointF(16, 9));
         p.drawLine(QPointF(16, 16), QPointF(21, 19));
       }},
      {"saved",
       [](QPainter& p, const TGlyphColours& c) {
         Magnifier(p, c.Accent, QPointF(12, 12), 7);
         p.setPen(InkPen(c.Amber.darker(140), 1.2));
         p.setBrush(c.Amber);
         // Drawn last, as it covers the end of the magnifier's handle, which reaches 25.3 both
         // ways.
         p.drawEllipse(QRectF(19, 19, 10, 10));
       }},
      {"cloud",
       [](QPainter& p, const TGlyphColours& c) {
         QPainterPath cloud;
         cloud.addEllipse(QRectF(4, 13, 12, 12));
         cloud.addEllipse(QRectF(10, 7, 14, 14));
         cloud.addEllipse(QRectF(17, 13, 12, 12));
         // Fills the hollows between the round parts down to 25, where the two outer circles end
         // too, which gives the cloud a flat base.
         cloud.addRect(QRectF(10, 18, 13, 7));
         p.setPen(InkPen(c.Accent.darker(120), 1.4));
         p.setBrush(c.Accent);
         // The parts overlap. Without simplified() each would show its own outline inside the
         // cloud, and the path's default odd-even fill would leave holes where two of them cover
         // each other.
         p.drawPath(cloud.simplified());
       }},
      {"portable",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Accent);
         p.drawRoundedRect(QRectF(8, 10, 16, 19), 2, 2);
         p.setBrush(c.Paper);
         p.drawRect(QRectF(11, 3, 10, 7));
       }},
      {"splash",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Paper);
         p.drawRect(QRectF(4, 7, 24, 18));
         p.setPen(Qt::NoPen);
         p.setBrush(c.Accent);
         p.drawEllipse(QRectF(12, 12, 8, 8));
       }},
      {"minimize",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Paper);
         p.drawRect(QRectF(3, 6, 26, 20));
         Lines(p, c.Accent, 8, 21, 24, 1);
       }},
      {"drives",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Paper);
         p.drawRoundedRect(QRectF(3, 10, 26, 12), 2, 2);
         p.setBrush(c.Green);
         p.drawEllipse(QRectF(22, 14, 4, 4));
         Check(p, c.Accent, QRectF(7, 13, 8, 6));
       }},
      {"autostart",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Paper);
         p.drawEllipse(QRectF(4, 4, 24, 24));
         p.setPen(Qt::NoPen);
         p.setBrush(c.Green);
         p.drawPolygon(QPolygonF({QPointF(13, 10), QPointF(22, 16), QPointF(13, 22)}));
       }},
      {"menu",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Paper);
         p.drawRect(QRectF(5, 4, 22, 24));
         Lines(p, c.Accent, 9, 10, 23, 4, 5);
       }},
      {"composer",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Paper);
         p.drawRoundedRect(QRectF(3, 8, 26, 16), 2, 2);
         QFont font = p.font();
         font.setPixelSize(11);
         font.setBold(true);
         p.setFont(font);
         p.setPen(c.Accent);
         p.drawText(QRectF(3, 8, 26, 16), Qt::AlignCenter, QStringLiteral("a|b"));
       }},
      {"debug",
       [](QPainter& p, const TGlyphColours& c) {
         p.setPen(InkPen(c.Ink, 1.6));
         p.setBrush(c.Green);
         p.drawEllipse(QRectF(9, 8, 14, 19));
         p.drawLine(QPointF(9, 14), QPointF(3, 11));
         p.drawLine(QPointF(23, 14), QPointF(29, 11));
         p.drawLine(QPointF(9, 21), QPointF(3, 24));
         p.drawLine(QPointF(23, 21), QPointF(29, 24));
       }},
  };
  return painters;
}

// Chooses the colours by the palette given and not by a style setting, so any palette works: a
// window colour with a lightness below 128 counts as dark and gets the brighter accents. Of the
// icon modes only Disabled makes a difference; active and selected icons look like normal ones.
TGlyphColours ColoursFor(const QPalette& palette, QIcon::Mode pMode) {
  const bool dark = palette.color(QPalette::Window).lightness() < 128;
  TGlyphColours colours{palette.color(QPalette::WindowText),
                        dark ? QColor(0x3c, 0x3f, 0x44) : QColor(0xff, 0xff, 0xff),
                        dark ? QColor(0x5a, 0xa0, 0xf0) : QColor(0x21, 0x6f, 0xce),
                        dark ? QColor(0x5c, 0xc0, 0x6a) : QColor(0x2e, 0x9a, 0x44),
                        dark ? QColor(0xf0, 0x6a, 0x60) : QColor(0xd2, 0x3c, 0x32),
                        dark ? QColor(0xe8, 0xbb, 0x4a) : QColor(0xf0, 0xb4, 0x2a)};
  if (pMode == QIcon::Disabled) {
    const QColor grey = palette.color(QPalette::Disabled, QPalette::WindowText);
    // Everything but the paper turns grey, so the shapes stay readable without their colours. The
    // fill that was amber gets a somewhat lighter grey. The new set is complete before it is
    // assigned, so reading colours.Paper in it still gives the old paper.
    colours = {grey, colours.Paper, grey, grey, grey, grey.lighter(120)};
  }
  return colours;
}

/// Paints one glyph for any size asked.
class TGlyphEngine : public QIconEngine {
public:
  explicit TGlyphEngine(std::string pName) : fName(std::move(pName)) {}
  // The name is the engine's whole state, so a copy needs nothing else. The caller owns the new
  // engine.
  QIconEngine* clone() const override { return new TGlyphEngine(fName); }
  // Names the kind of engine; it is the same for all glyphs and so cannot tell two of them apart.
  QString key() const override { return QStringLiteral("norvane-ribbon-glyph"); }

  // Reads the application's palette at each paint and keeps none, so an icon made earlier takes on
  // new colours when it is next painted. The on or off state is ignored: both look the same.
  void paint(QPainter* pPainter, const QRect& pRect, QIcon::Mode pMode, QIcon::State) override {
    PaintRibbonGlyph(*pPainter, pRect, fName, QApplication::palette(), pMode);
  }

  QPixmap pixmap(const QSize& pSize, QIcon::Mode pMode, QIcon::State pState) override {
    return scaledPixmap(pSize, pMode, pState, 1.0);
  }

  // Takes pSize in logical units: 32 × 32 at a scale of 1.5 makes a pixmap of 48 × 48 real pixels.
  // As the pixmap knows its ratio, the painter works in logical units too, and the rectangle
  // handed to paint() stays 32 × 32.
  QPixmap scaledPixmap(const QSize& pSize, QIcon::Mode pMode, QIcon::State pState,
                       qreal pScale) override {
    QPixmap pixmap(pSize * pScale);
    pixmap.setDevicePixelRatio(pScale);
    // A new pixmap has undefined contents, and the glyphs do not cover their whole square, so it
    // has to be cleared first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), pSize), pMode, pState);
    return pixmap;
  }

  // A drawing has no sizes of its own to choose from, so any size asked is given in full.
  QSize actualSize(const QSize& pSize, QIcon::Mode, QIcon::State) override { return pSize; }

private:
  std::string fName;
};

} // namespace

// Draws the glyph pName as the largest square that fits pRect, centred in it, in the colours of
// pPalette. The icon engine ends up here, and callers with a painter and palette of their own can
// use it directly. An unknown name is no error: it draws a plain rounded square.
void PaintRibbonGlyph(QPainter& pPainter, const QRect& pRect, std::string_view pName,
                      const QPalette& pPalette, QIcon::Mode pMode) {
  const auto& painters = Painters();
  const auto it = painters.find(pName);
  // Pairs with restore() at the end. The hints, the scale and whatever the glyph's painter sets
  // would otherwise stay on in the caller's painter.
  pPainter.save();
  pPainter.setRenderHint(QPainter::Antialiasing);
  pPainter.setRenderHint(QPainter::TextAntialiasing);
  const int side = std::min(pRect.width(), pRect.height());
  // Moves before it scales, so the offset is in the caller's units. A rectangle of 40 × 20 gives
  // side 20, an offset of 10 across and a scale of 0.625. Dividing by 2.0 keeps half units when
  // the rest is odd.
  pPainter.translate(pRect.x() + (pRect.width() - side) / 2.0,
                     pRect.y() + (pRect.height() - side) / 2.0);
  pPainter.scale(side / 32.0, side / 32.0);
  const TGlyphColours colours = ColoursFor(pPalette, pMode);
  if (it != painters.end()) {
    it->second(pPainter, colours);
  } else {
    pPainter.setPen(InkPen(colours.Ink, 1.6));
    pPainter.setBrush(colours.Paper);
    pPainter.drawRoundedRect(QRectF(5, 5, 22, 22), 3, 3);
  }
  pPainter.restore();
}

// The icon owns the engine, and the engine holds its own copy of the name, so the text behind
// pName may end after the call. The name is looked up only when painting: an unknown one still
// gives an icon, which shows the plain square.
QIcon RibbonGlyph(std::string_view pName) {
  return QIcon(new TGlyphEngine(std::string(pName)));
}

// Copies the names in the map's order, which is sorted and not the order in which the drawings are
// written above.
std::vector<std::string> RibbonGlyphNames() {
  std::vector<std::string> names;
  for (const auto& [name, painter] : Painters())
    names.push_back(name);
  return names;
}

} // namespace norvane
