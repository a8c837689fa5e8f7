/*
 * Serves pictures by index, from a vector of its own or from the system icon list, and shows one
 * of them in a widget. Index setters, mouse events and enabling all lead to ChooseCurrentImage,
 * which settles fCurrentImageIndex and asks for a repaint. paintEvent then draws the fill, border,
 * bevels, image and overlay in that order. The frame it draws and the one ImageArea subtracts must
 * agree, or the image would overlap the bevels. The widget holds the list by plain pointer, so the
 * list must outlive its use here.
 */
#include "shellui/ImageFromImageList.h"

#include "shell/SystemImageList.h"
#include "ui/Style.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace norvane {

// ---------------------------------------------------------------------------
// Image lists

void TVellImageList::SetSize(int pWidth, int pHeight) {
  // Setting the same size keeps the pictures. A real change drops them, and indexes returned by
  // Add before it no longer apply.
  if (pWidth == fWidth && pHeight == fHeight)
    return;
  fWidth = pWidth;
  fHeight = pHeight;
  fImages.clear();
}

QImage TVellImageList::Image(int pIndex) const {
  return HasImage(pIndex) ? fImages[static_cast<size_t>(pIndex)] : QImage();
}

int TVellImageList::Add(const QImage& pImage) {
  QImage image = pImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // The aspect ratio is ignored so that each picture fills the list's size: a 32 x 16 picture in a
  // 16 x 16 list is squeezed to half its width.
  if (image.size() != QSize(fWidth, fHeight))
    image = image.scaled(fWidth, fHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  fImages.push_back(std::move(image));
  return Count() - 1;
}

int TVellSystemImages::Width() const {
  return fList->Width();
}

int TVellSystemImages::Height() const {
  return fList->Height();
}

bool TVellSystemImages::HasImage(int pIndex) const {
  // An index counts as present when the system list knows icon names for it; no pixels are fetched
  // for the test.
  return pIndex >= 0 && !TVellSystemImageList::GetIconNames(pIndex).empty();
}

QImage TVellSystemImages::Image(int pIndex) const {
  const TIconImage icon = fList->GetIcon(pIndex);
  if (icon.IsEmpty())
    return {};
  QImage image(icon.Width, icon.Height, QImage::Format_ARGB32_Premultiplied);
  // Source rows are packed without gaps, while scanLine finds each target row. The offset counts
  // pixels and the length counts bytes, 4 to a pixel. The values are copied as premultiplied,
  // without conversion.
  for (int y = 0; y < icon.Height; ++y)
    std::memcpy(image.scanLine(y),
                icon.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(icon.Width),
                static_cast<size_t>(icon.Width) * 4);
  return image;
}

// ---------------------------------------------------------------------------
// Layout

QRect ImageFromImageListRect(QSize pClient, QSize pImageSize, bool pStretch,
                             bool pCenterVertically) {
  int w = pImageSize.width();
  int h = pImageSize.height();
  if (w <= 0 || h <= 0)
    return {};
  if (pStretch) {
    const double s = std::min(static_cast<double>(pClient.width()) / w,
                              static_cast<double>(pClient.height()) / h);
    // Small differences keep the original pixels, as slight scaling would only blur them. A 16 x
    // 16 image in an 18 x 18 area has s = 1.125 and stays 16 x 16; in a 20 x 30 area s = min(1.25,
    // 1.875) = 1.25 gives 20 x 20. Between 0.98 and 1 the image may stick out a little.
    if (s >= 1.2 || s < 0.98) {
      w = RoundHalfEven(w * s);
      h = RoundHalfEven(h * s);
    }
  }
  // For a 16 pixel image, a width of 19 leaves 1.5 and gives x = 2; a width of 21 leaves 2.5 and
  // also gives 2.
  const int x = RoundHalfEven(std::max(0.0, (pClient.width() - w) / 2.0));
  const int y = pCenterVertically ? RoundHalfEven(std::max(0.0, (pClient.height() - h) / 2.0)) : 0;
  return {x, y, w, h};
}

// ---------------------------------------------------------------------------
// The control

TCustomVellImageFromImageList::TCustomVellImageFromImageList(QWidget* pParent) : QWidget(pParent) {}

void TCustomVellImageFromImageList::SetImageList(IVellImageList* pValue) {
  if (pValue == fImageList)
    return;
  fImageList = pValue;
  update();
}

void TCustomVellImageFromImageList::SetImageIndex(int pValue) {
  // The index is not checked against the list here; CurrentImageRect does that at drawing time, so
  // index and list can be set in either order.
  fImageIndex = pValue;
  ChooseCurrentImage();
}

void TCustomVellImageFromImageList::SetHotImageIndex(int pValue) {
  fHotImageIndex = pValue;
  ChooseCurrentImage();
}

void TCustomVellImageFromImageList::SetPressedImageIndex(int pValue) {
  fPressedImageIndex = pValue;
  ChooseCurrentImage();
}

void TCustomVellImageFromImageList::SetDisabledImageIndex(int pValue) {
  fDisabledImageIndex = pValue;
  ChooseCurrentImage();
}

void TCustomVellImageFromImageList::SetOverlayIndex(int pValue) {
  fOverlayIndex = pValue;
  update();
}

void TCustomVellImageFromImageList::SetStretch(bool pValue) {
  fStretch = pValue;
  update();
}

void TCustomVellImageFromImageList::SetCenterVertically(bool pValue) {
  fCenterVertically = pValue;
  update();
}

void TCustomVellImageFromImageList::SetBorderStyle(TBorderStyle pValue) {
  if (pValue == fBorderStyle)
    return;
  fBorderStyle = pValue;
  update();
}

void TCustomVellImageFromImageList::SetBorderWidth(int pValue) {
  fBorderWidth = std::max(0, pValue);
  update();
}

void TCustomVellImageFromImageList::SetBevelInner(TBevelCut pValue) {
  fBevelInner = pValue;
  update();
}

void TCustomVellImageFromImageList::SetBevelOuter(TBevelCut pValue) {
  fBevelOuter = pValue;
  update();
}

void TCustomVellImageFromImageList::SetBevelWidth(int pValue) {
  // A bevel is at least 1 wide; bvNone is the way to have none.
  fBevelWidth = std::max(1, pValue);
  update();
}

int TCustomVellImageFromImageList::BevelBorderWidth() const {
  // Scaled per bevel before adding, just as DrawBevel shrinks the frame, so rounding cannot make
  // the two disagree.
  const int width = ScaleToControlDpi(this, fBevelWidth);
  return (fBevelInner != TBevelCut::bvNone ? width : 0) +
         (fBevelOuter != TBevelCut::bvNone ? width : 0);
}

void TCustomVellImageFromImageList::SetParentBackground(bool pValue) {
  fParentBackground = pValue;
  update();
}

QColor TCustomVellImageFromImageList::Color() const {
  // The parent's colour wins over fColor without erasing it, so turning ParentColor off brings a
  // colour set earlier back.
  if (fParentColor && parentWidget())
    return parentWidget()->palette().color(QPalette::Window);
  return fColor ? *fColor : palette().color(QPalette::Button);
}

void TCustomVellImageFromImageList::SetColor(const QColor& pValue) {
  fColor = pValue;
  fParentColor = false;
  update();
}

void TCustomVellImageFromImageList::SetParentColor(bool pValue) {
  fParentColor = pValue;
  update();
}

QRect TCustomVellImageFromImageList::ImageArea() const {
  // At 96 dpi a single border, two bevels of width 2 and a border width of 3 make 1 + 4 + 3 = 8,
  // so a 40 x 40 control leaves 24 x 24. The border line stays 1 pixel at any dpi.
  const int frame = (fBorderStyle == TBorderStyle::bsSingle ? 1 : 0) + BevelBorderWidth() +
                    ScaleToControlDpi(this, fBorderWidth);
  return rect().adjusted(frame, frame, -frame, -frame);
}

QRect TCustomVellImageFromImageList::CurrentImageRect() const {
  if (!fImageList || !fImageList->HasImage(fCurrentImageIndex))
    return {};
  // ChooseCurrentImage falls back to the normal image when no disabled one is set, so this test is
  // what leaves a disabled control blank.
  if (!isEnabled() && fDisabledImageIndex < 0)
    return {};
  const QRect area = ImageArea();
  return ImageFromImageListRect(area.size(), QSize(fImageList->Width(), fImageList->Height()),
                                fStretch, fCenterVertically)
      .translated(area.topLeft());
}

void TCustomVellImageFromImageList::ChooseCurrentImage() {
  // The pressed image is considered only when a hot image is set. With normal 1, hot 2 and pressed
  // 3 the control shows 1 at rest, 2 under the mouse and 3 while pressed there.
  if (!isEnabled() && fDisabledImageIndex >= 0)
    fCurrentImageIndex = fDisabledImageIndex;
  else if (fIsHot && fHotImageIndex >= 0)
    fCurrentImageIndex = fPressed && fPressedImageIndex >= 0 ? fPressedImageIndex : fHotImageIndex;
  else
    fCurrentImageIndex = fImageIndex;
  update();
}

void TCustomVellImageFromImageList::DrawBevel(QPainter& pPainter, QRect& pRect,
                                              TBevelCut pCut) const {
  if (pCut == TBevelCut::bvNone)
    return;
  const int width = ScaleToControlDpi(this, fBevelWidth);
  // bvSpace draws nothing but still takes its width from the rectangle below.
  if (pCut != TBevelCut::bvSpace) {
    const QColor light = palette().color(QPalette::Light);
    const QColor dark = palette().color(QPalette::Dark);
    const QColor& topLeft = pCut == TBevelCut::bvRaised ? light : dark;
    const QColor& bottomRight = pCut == TBevelCut::bvRaised ? dark : light;
    // Draws one ring per pixel of width, moving inwards. The bottom and right lines come last and
    // so own the shared corners.
    for (int i = 0; i < width; ++i) {
      const QRect r = pRect.adjusted(i, i, -i, -i);
      pPainter.fillRect(QRect(r.left(), r.top(), r.width(), 1), topLeft);
      pPainter.fillRect(QRect(r.left(), r.top(), 1, r.height()), topLeft);
      pPainter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
      pPainter.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
    }
  }
  // Shrinks the caller's rectangle, so the next bevel lands inside this one; the outer bevel must
  // therefore be drawn first.
  pRect.adjust(width, width, -width, -width);
}

void TCustomVellImageFromImageList::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!fParentBackground)
    painter.fillRect(rect(), Color());
  QRect frame = rect();
  if (fBorderStyle == TBorderStyle::bsSingle) {
    painter.setPen(palette().color(QPalette::Mid));
    // A one pixel pen draws the right and bottom edges one pixel beyond the rectangle's size,
    // hence the -1.
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    frame.adjust(1, 1, -1, -1);
  }
  DrawBevel(painter, frame, fBevelOuter);
  DrawBevel(painter, frame, fBevelInner);

  const QRect target = CurrentImageRect();
  // An empty target also covers a missing list, so fImageList is not null below.
  if (target.isEmpty())
    return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(target, fImageList->Image(fCurrentImageIndex));
  if (fOverlayIndex >= 0 && fImageList->HasImage(fOverlayIndex))
    painter.drawImage(target, fImageList->Image(fOverlayIndex));
}

void TCustomVellImageFromImageList::changeEvent(QEvent* pEvent) {
  QWidget::changeEvent(pEvent);
  // Enabling can change which image is chosen; a new palette or parent changes only colours, so a
  // repaint is enough.
  if (pEvent->type() == QEvent::EnabledChange)
    ChooseCurrentImage();
  else if (pEvent->type() == QEvent::PaletteChange || pEvent->type() == QEvent::ParentChange)
    update();
}

void TCustomVellImageFromImageList::enterEvent(QEnterEvent* pEvent) {
  QWidget::enterEvent(pEvent);
  fIsHot = true;
  ChooseCurrentImage();
  if (OnMouseEnter)
    OnMouseEnter(this);
}

void TCustomVellImageFromImageList::leaveEvent(QEvent* pEvent) {
  QWidget::leaveEvent(pEvent);
  fIsHot = false;
  ChooseCurrentImage();
  if (OnMouseLeave)
    OnMouseLeave(this);
}

void TCustomVellImageFromImageList::mousePressEvent(QMouseEvent* pEvent) {
  // Pressing another button while the left one is down clears the flag, and the release then gives
  // no click.
  fPressed = pEvent->button() == Qt::LeftButton;
  ChooseCurrentImage();
  QWidget::mousePressEvent(pEvent);
}

void TCustomVellImageFromImageList::mouseReleaseEvent(QMouseEvent* pEvent) {
  // Read before fPressed is cleared. Releasing outside the control cancels the click.
  const bool clicked = fPressed && rect().contains(pEvent->position().toPoint());
  fPressed = false;
  ChooseCurrentImage();
  // The handler must not delete the control, as the base handler still runs on it afterwards.
  if (clicked && OnClick)
    OnClick(this);
  QWidget::mouseReleaseEvent(pEvent);
}

void TCustomVellImageFromImageList::mouseDoubleClickEvent(QMouseEvent* pEvent) {
  // Unhandled, the double click goes on to the parent (the path label).
  if (!OnDblClick) {
    // The base handler calls mousePressEvent, so the second release raises OnClick again. With
    // OnDblClick set the second press is not recorded, and a double click raises OnClick once.
    QWidget::mouseDoubleClickEvent(pEvent);
    return;
  }
  OnDblClick(this);
  pEvent->accept();
}

} // namespace norvane
