// TResizerGrip: the 19 × 19 size grip in the bottom-right corner of a pop-up
// window; dragging it resizes that window. It stays in the corner when the
// window changes size.
//
// GUI thread only.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QWidget>

namespace norvane {

class TResizerGrip : public QWidget {
  Q_OBJECT

public:
  explicit TResizerGrip(QWidget* pOwner = nullptr);

  QWidget* ResizeComponent() const { return fResizeComponent; }
  /// The window to resize (not owned). A grip without a parent goes into
  /// it, 4 pixels from its right and bottom edges, and comes to the front.
  void SetResizeComponent(QWidget* pWindow);

protected:
  void paintEvent(QPaintEvent* pEvent) override;
  void mousePressEvent(QMouseEvent* pEvent) override;
  void mouseMoveEvent(QMouseEvent* pEvent) override;
  void mouseReleaseEvent(QMouseEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  void PlaceInCorner();
  QPointer<QWidget> fResizeComponent;
  QPoint fDragStart{-1, -1}; // Global; (-1, -1): no drag.
  QSize fStartSize;
};

} // namespace norvane
