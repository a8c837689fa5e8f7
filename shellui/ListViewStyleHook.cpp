/*
 * Paints a sort arrow over header sections that the proxied style has already drawn. drawControl
 * runs the base drawing, asks the header for the section's arrow and fills the triangle that
 * ArrowPolygon computes from the section's rectangle and the DPI. Neither method keeps state, so a
 * changed sort order shows with the next repaint.
 */
#include "shellui/ListViewStyleHook.h"

#include "shell/VistrelControlHelper.h"
#include "shellui/BaseShellListView.h"
#include "ui/Style.h"

#include <QPainter>
#include <QStyleOptionHeader>

namespace norvane {

TVellListViewStyleHook::TVellListViewStyleHook(QObject* pParent) {
  setParent(pParent);
}

QPolygon TVellListViewStyleHook::ArrowPolygon(const QRect& pSection, int pLogicalIndex, bool pDown,
                                              int pDpi) {
  // If the scaled size is 4, section 0 gets 4 and section 3 gets 6. With left 100 and width 80 the
  // latter spans x 134 to 146 around centre 140.
  const int size = TShellControlHelper::ScaledPixels(4, pDpi) + (pLogicalIndex > 0 ? 2 : 0);
  const int centre = pSection.left() + pSection.width() / 2;
  const int top = pSection.top();
  QPolygon arrow;
  if (pDown)
    arrow << QPoint(centre - size, top) << QPoint(centre + size, top) << QPoint(centre, top + size);
  else
    arrow << QPoint(centre - size, top + size) << QPoint(centre + size, top + size)
          << QPoint(centre, top);
  return arrow;
}

void TVellListViewStyleHook::drawControl(ControlElement pElement, const QStyleOption* pOption,
                                         QPainter* pPainter, const QWidget* pWidget) const {
  QProxyStyle::drawControl(pElement, pOption, pPainter, pWidget);

  // Qt's common style draws CE_Header through nested section and label elements; reacting to the
  // outer one paints the arrow once, on top of both.
  if (pElement != CE_Header)
    return;
  const auto* header = qobject_cast<const TVellHeaderView*>(pWidget);
  const auto* option = qstyleoption_cast<const QStyleOptionHeader*>(pOption);
  if (!header || !option)
    return;
  const TSortArrow arrow = header->SortArrow(option->section);
  if (arrow == TSortArrow::saNone)
    return;
  pPainter->save();
  // The header leaves its label's clip behind; the arrow has its section.
  pPainter->setClipRect(option->rect);
  pPainter->setRenderHint(QPainter::Antialiasing);
  const QColor grey = ToQColor(RGBColor(128, 128, 128));
  pPainter->setPen(grey);
  pPainter->setBrush(grey);
  pPainter->drawPolygon(ArrowPolygon(option->rect, option->section, arrow == TSortArrow::saDown,
                                     LogicalDpi(pWidget)));
  pPainter->restore();
}

} // namespace norvane
