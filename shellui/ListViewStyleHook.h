// TVellListViewStyleHook: paints the sort arrow of a shell list's header.
// The header's own style draws the sections; the hook adds a small grey
// arrow at the top centre of the section that the list sorts by (the
// section's arrow as TVellHeaderView holds it), in the light and the dark
// style alike. GUI thread only.
#pragma once

#include <QPolygon>
#include <QProxyStyle>

namespace norvane {

class TVellListViewStyleHook : public QProxyStyle {
  Q_OBJECT
public:
  /// Proxies the application's style; pParent owns the hook.
  explicit TVellListViewStyleHook(QObject* pParent);

  void drawControl(ControlElement pElement, const QStyleOption* pOption, QPainter* pPainter,
                   const QWidget* pWidget) const override;

  /// The arrow of a section: a triangle pSize high and 2 x pSize wide whose
  /// flat side lies on the section's top edge (down) or pSize lower (up),
  /// centred across the section. pSize is ScaledPixels(4), 2 more for every
  /// section but the first (pLogicalIndex > 0).
  static QPolygon ArrowPolygon(const QRect& pSection, int pLogicalIndex, bool pDown, int pDpi);
};

} // namespace norvane
