// TCustomVellImageFromImageList and TVellImageFromImageList: a small control
// that shows one image of an image list, with separate images for the hot
// (mouse over), pressed and disabled states and an optional overlay drawn on
// top; images much larger or smaller than the control are scaled smoothly
// when Stretch is on. The path label shows its icon with it and the
// thumbnail image derives from it.
//
// The control draws from an IVellImageList it does not own: the system image
// list of one size (TVellSystemImages), or a list of pictures of its own
// (TVellImageList).
//
// GUI thread only.
#pragma once

#include "shellui/ImageFromChar.h" // TStyleElements
#include "ui/PanelContainers.h"    // TBorderStyle

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace norvane {

class TVellSystemImageList;

/// The images of one list, all of one size, by index. GUI thread only.
class IVellImageList {
public:
  virtual ~IVellImageList() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  /// Whether the index names an image (0 .. count - 1).
  virtual bool HasImage(int pIndex) const = 0;
  /// The image at the list's size; a null image for an index without one.
  virtual QImage Image(int pIndex) const = 0;
};

/// A list of pictures kept by the list itself.
class TVellImageList : public IVellImageList {
public:
  TVellImageList(int pWidth = 16, int pHeight = 16) : fWidth(pWidth), fHeight(pHeight) {}

  int Width() const override { return fWidth; }
  int Height() const override { return fHeight; }
  /// Changing the size empties the list, as an image list does.
  void SetSize(int pWidth, int pHeight);
  int Count() const { return static_cast<int>(fImages.size()); }
  bool HasImage(int pIndex) const override { return pIndex >= 0 && pIndex < Count(); }
  QImage Image(int pIndex) const override;
  /// Adds the picture (scaled to the list's size when it differs); its index.
  int Add(const QImage& pImage);
  void Clear() { fImages.clear(); }

private:
  int fWidth;
  int fHeight;
  std::vector<QImage> fImages;
};

/// The system image list of one size as an image list.
class TVellSystemImages : public IVellImageList {
public:
  explicit TVellSystemImages(TVellSystemImageList& pList) : fList(&pList) {}
  void SetList(TVellSystemImageList& pList) { fList = &pList; }
  TVellSystemImageList& List() const { return *fList; }

  int Width() const override;
  int Height() const override;
  bool HasImage(int pIndex) const override;
  QImage Image(int pIndex) const override;

private:
  TVellSystemImageList* fList;
};

/// How a bevel of a panel is drawn.
enum class TBevelCut : uint8_t { bvNone, bvLowered, bvRaised, bvSpace };

/// Where the control draws an image of pImageSize in a client area of
/// pClient: the scale is 1 unless pStretch, else min(client width / image
/// width, client height / image height), applied only when it is at least
/// 1.2 or below 0.98; the image is centred horizontally, and vertically when
/// pCenterVertically (else at the top), halves rounded to even and never
/// left of or above the area. Pure.
QRect ImageFromImageListRect(QSize pClient, QSize pImageSize, bool pStretch,
                             bool pCenterVertically);

class TCustomVellImageFromImageList : public QWidget {
  Q_OBJECT

public:
  explicit TCustomVellImageFromImageList(QWidget* pParent = nullptr);

  /// The class name followed by " V12.2.0.930".
  virtual std::string Version() const { return "TCustomVellImageFromImageList V12.2.0.930"; }

  IVellImageList* ImageList() const { return fImageList; }
  /// Not owned; repaints when it changes.
  void SetImageList(IVellImageList* pValue);
  int ImageIndex() const { return fImageIndex; }
  void SetImageIndex(int pValue);
  int HotImageIndex() const { return fHotImageIndex; }
  void SetHotImageIndex(int pValue);
  int PressedImageIndex() const { return fPressedImageIndex; }
  void SetPressedImageIndex(int pValue);
  int DisabledImageIndex() const { return fDisabledImageIndex; }
  void SetDisabledImageIndex(int pValue);
  int OverlayIndex() const { return fOverlayIndex; }
  void SetOverlayIndex(int pValue);
  bool Stretch() const { return fStretch; }
  void SetStretch(bool pValue);
  bool CenterVertically() const { return fCenterVertically; }
  void SetCenterVertically(bool pValue);
  /// The index the control shows now (the state's image, see
  /// ChooseCurrentImage).
  int CurrentImageIndex() const { return fCurrentImageIndex; }
  bool IsHot() const { return fIsHot; }
  bool IsPressed() const { return fPressed; }

  TBorderStyle BorderStyle() const { return fBorderStyle; }
  void SetBorderStyle(TBorderStyle pValue);
  /// Space inside the border and bevels, at 96 dpi.
  int BorderWidth() const { return fBorderWidth; }
  void SetBorderWidth(int pValue);
  TBevelCut BevelInner() const { return fBevelInner; }
  void SetBevelInner(TBevelCut pValue);
  TBevelCut BevelOuter() const { return fBevelOuter; }
  void SetBevelOuter(TBevelCut pValue);
  /// The width of each bevel, at 96 dpi (1 for a new control).
  int BevelWidth() const { return fBevelWidth; }
  void SetBevelWidth(int pValue);
  /// BevelWidth (scaled) once for each of BevelInner and BevelOuter that is
  /// not bvNone.
  int BevelBorderWidth() const;

  /// Nothing is filled behind the image: the parent shows through (off for
  /// a new control).
  bool ParentBackground() const { return fParentBackground; }
  void SetParentBackground(bool pValue);
  /// The fill behind the image while ParentBackground is off: the parent's
  /// window colour while ParentColor, else Color (the button face for a
  /// new control).
  QColor Color() const;
  void SetColor(const QColor& pValue);
  bool ParentColor() const { return fParentColor; }
  void SetParentColor(bool pValue);
  TStyleElements StyleElements{TStyleElement::seFont, TStyleElement::seClient,
                               TStyleElement::seBorder};

  /// The client area inside border, bevels and border width.
  QRect ImageArea() const;
  /// Where the current image is drawn now (empty when nothing is).
  QRect CurrentImageRect() const;

  std::function<void(QObject* pSender)> OnClick;
  std::function<void(QObject* pSender)> OnDblClick;
  std::function<void(QObject* pSender)> OnMouseEnter;
  std::function<void(QObject* pSender)> OnMouseLeave;

protected:
  /// Picks the current image: the disabled image while disabled (when set),
  /// else while hot the pressed image (when pressed and set) or the hot
  /// image (when set), else ImageIndex; repaints.
  void ChooseCurrentImage();

  void paintEvent(QPaintEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  void enterEvent(QEnterEvent* pEvent) override;
  void leaveEvent(QEvent* pEvent) override;
  void mousePressEvent(QMouseEvent* pEvent) override;
  void mouseReleaseEvent(QMouseEvent* pEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* pEvent) override;

private:
  void DrawBevel(QPainter& pPainter, QRect& pRect, TBevelCut pCut) const;

  IVellImageList* fImageList = nullptr;
  int fCurrentImageIndex = -1;
  int fOverlayIndex = -1;
  int fDisabledImageIndex = -1;
  int fHotImageIndex = -1;
  int fPressedImageIndex = -1;
  bool fIsHot = false;
  bool fPressed = false;
  TBorderStyle fBorderStyle = TBorderStyle::bsNone;
  int fBorderWidth = 0;
  bool fStretch = false;
  int fImageIndex = -1;
  bool fCenterVertically = true;
  TBevelCut fBevelInner = TBevelCut::bvNone;
  TBevelCut fBevelOuter = TBevelCut::bvNone;
  int fBevelWidth = 1;
  bool fParentBackground = false;
  bool fParentColor = true;
  std::optional<QColor> fColor;
};

/// The published form; adds nothing but its name.
class TVellImageFromImageList : public TCustomVellImageFromImageList {
  Q_OBJECT

public:
  using TCustomVellImageFromImageList::TCustomVellImageFromImageList;
  std::string Version() const override { return "TVellImageFromImageList V12.2.0.930"; }
};

} // namespace norvane
