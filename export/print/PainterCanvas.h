// The page layout's canvas over a QPainter: the one painting path of the
// printer, the print preview and the PDF file.
//
// Text is measured without a device (fonts by pixel size, in the layout's
// 0.1 mm units, unhinted), so that a page breaks at the same row on paper,
// in the preview and in a PDF file; the painter is scaled from 0.1 mm to
// its device. Row pictures are decoded from their PNG once per picture
// (QImage, which any thread may use); a picture that does not decode is
// logged once and left out.
//
// Used by one thread at a time (the thread of the painter).
#pragma once

#include "export/CanvasExport.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <map>
#include <optional>

class QPainter;

namespace norvane {

class TPainterCanvas : public IExportCanvas {
public:
  TPainterCanvas();
  /// Draws on pPainter (nullptr: draws nothing), whose device has
  /// pDotsPerInch; the painter's origin is the page's top left corner.
  void SetPainter(QPainter* pPainter, double pDotsPerInch);

  void SetFont(const TCanvasFont& pFont) override;
  TCanvasFont Font() const override { return fFont; }
  int32_t TextWidth(std::string_view pText) override;
  int32_t TextHeight(std::string_view pText) override;
  void DrawText(int32_t pX, int32_t pY, int32_t pWidth, std::string_view pText,
                TExportAlignment pAlignment) override;
  void SetPenWidth(int32_t pWidth) override;
  void DrawLine(int32_t pX1, int32_t pY1, int32_t pX2, int32_t pY2) override;
  void DrawImage(int32_t pImageIndex, std::string_view pPng, int32_t pX, int32_t pY,
                 int32_t pSize) override;
  void DrawArrow(int32_t pX, int32_t pY, int32_t pSize, bool pDown) override;

  /// The Qt font of a layout font.
  static QFont QtFont(const TCanvasFont& pFont);

private:
  void ApplyPen();
  QPainter* fPainter = nullptr;
  TCanvasFont fFont;
  QFont fQtFont;
  std::optional<QFontMetricsF> fMetrics;
  int32_t fPenWidth = 2;
  /// Decoded pictures by image index; a null image for one that failed.
  std::map<int32_t, QImage> fImages;
};

} // namespace norvane
