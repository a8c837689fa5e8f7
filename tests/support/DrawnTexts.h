// The texts a widget draws, as its paint puts them on the screen (after
// eliding, in their places), for the tests of the Qt folders: the widget is
// rendered onto a device whose paint engine keeps each text drawn instead of
// pixels. No pixel is compared.
#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPointF>
#include <QString>
#include <QTextItem>
#include <QWidget>
#include <vector>

namespace norvane::test {

/// One text as drawn: its place (the start of its baseline, in the
/// rendered widget's coordinates) and its characters.
struct TDrawnText {
  QPointF Place;
  QString Text;
};

/// The texts pWidget draws when it paints now, in the order drawn.
std::vector<TDrawnText> DrawnTexts(QWidget& pWidget);

namespace detail {

class TTextRecordingEngine : public QPaintEngine {
public:
  TTextRecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState& pState) override {
    if (pState.state() & QPaintEngine::DirtyTransform)
      fTransform = pState.transform();
  }
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  void drawTextItem(const QPointF& pPlace, const QTextItem& pItem) override {
    Texts.push_back({fTransform.map(pPlace), pItem.text()});
  }
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
  void drawRects(const QRectF*, int) override {}
  void drawLines(const QLineF*, int) override {}
  void drawEllipse(const QRectF&) override {}
  void drawPath(const QPainterPath&) override {}
  void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
  Type type() const override { return QPaintEngine::User; }
  std::vector<TDrawnText> Texts;

private:
  QTransform fTransform;
};

class TTextRecordingDevice : public QPaintDevice {
public:
  explicit TTextRecordingDevice(QSize pSize) : fSize(pSize) {}
  QPaintEngine* paintEngine() const override { return &fEngine; }
  TTextRecordingEngine& Engine() const { return fEngine; }

protected:
  int metric(PaintDeviceMetric pMetric) const override {
    switch (pMetric) {
    case PdmWidth:
      return fSize.width();
    case PdmHeight:
      return fSize.height();
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
      return 96;
    case PdmDepth:
      return 32;
    case PdmDevicePixelRatio:
      return 1;
    case PdmDevicePixelRatioScaled:
      return static_cast<int>(devicePixelRatioFScale());
    default:
      return QPaintDevice::metric(pMetric);
    }
  }

private:
  QSize fSize;
  mutable TTextRecordingEngine fEngine;
};

} // namespace detail

inline std::vector<TDrawnText> DrawnTexts(QWidget& pWidget) {
  detail::TTextRecordingDevice device(pWidget.size());
  pWidget.render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
  return device.Engine().Texts;
}

} // namespace norvane::test
