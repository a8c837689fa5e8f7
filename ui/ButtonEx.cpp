/*
 * Implements a push button that fits its width to its caption and image, and a small panel that
 * draws itself as an element of the current style. In TButtonEx the setters that affect the width
 * store their value and go through AdjustButtonSize, some by way of UpdateImage. AutoSizeWidth
 * feeds both the resize there and sizeHint, so a button in a layout and a free one come out
 * equally wide. In TThemeButton the mouse handlers move fState between normal, hot and pressed,
 * and Paint picks the details to draw from it. Both report clicks through OnClick, which may be
 * empty.
 */
#include "ui/ButtonEx.h"

#include "platform/Diagnostics.h"
#include "platform/Enums.h"
#include "platform/Exceptions.h"
#include "ui/ImageList.h"
#include "ui/Style.h"
#include "ui/detail/Translation.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <array>

namespace norvane {
using detail::ShownCaption;

std::string_view EnumTypeName(TThemedElement) {
  return "TThemedElement";
}

// The names are looked up by the enumerator's number, so the array must keep the order of
// TThemedElement. A value past the end, such as 4, gives an empty name instead of reading beyond
// the array.
std::string_view EnumIdentifier(TThemedElement pValue) {
  static constexpr std::array<std::string_view, 4> kNames{"teButton", "teComboBox", "teToolBar",
                                                          "teWindow"};
  const auto index = static_cast<size_t>(pValue);
  return index < kNames.size() ? kNames[index] : std::string_view();
}

// ---------------------------------------------------------------------------
// TButtonEx

TButtonEx::TButtonEx(QWidget* pOwner) : QPushButton(pOwner) {
  // OnClick is looked up at the moment of the click, so it can be set, replaced or cleared at any
  // time after construction.
  connect(this, &QPushButton::clicked, this, [this] {
    if (OnClick)
      OnClick(*this);
  });
  AdjustButtonSize();
}

void TButtonEx::SetAutoSize(bool pValue) {
  fAutoSize = pValue;
  // Needed here as well as in AdjustButtonSize, which returns early once AutoSize is off: a layout
  // must ask sizeHint again in both directions of the switch.
  updateGeometry();
  AdjustButtonSize();
}

void TButtonEx::SetTextAlign(TAlignment pValue) {
  // An empty name is the sign of a value outside the enumeration. The check comes before the
  // assignment, so a rejected value leaves the old alignment in place.
  if (EnumIdentifier(pValue).empty())
    throw UnknownEnum(pValue);
  fTextAlign = pValue;
  update();
}

void TButtonEx::SetStyle(TButtonStyle pStyle) {
  fStyle = pStyle;
  AdjustButtonSize();
}

void TButtonEx::SetCaption(std::string_view pCaption) {
  // The text is stored under the property name "text", the same key Caption reads the source back
  // with. The size is adjusted only afterwards, because AutoSizeWidth measures text().
  detail::SetTranslatedText(*this, "text", pCaption);
  AdjustButtonSize();
}

std::string TButtonEx::Caption() const {
  return detail::TranslationSource(*this, "text");
}

void TButtonEx::SetImages(TVellImageCollection* pImages, int pImageSizeAt96) {
  fImages = pImages;
  fImageSizeAt96 = pImageSizeAt96;
  UpdateImage();
}

void TButtonEx::SetImageIndex(int pIndex) {
  fImageIndex = pIndex;
  UpdateImage();
}

void TButtonEx::SetImageAlignment(TImageAlignment pAlignment) {
  fImageAlignment = pAlignment;
  AdjustButtonSize();
  update();
}

void TButtonEx::SetImageMargins(QMargins pMargins) {
  fImageMargins = pMargins;
  AdjustButtonSize();
}

void TButtonEx::SetMinWidthConstraint(int pPixelsAt96) {
  fMinWidthAt96 = pPixelsAt96;
  AdjustButtonSize();
}

// Brings icon, icon size and width in line with the image fields. An index outside the list, such
// as the initial -1, or a missing collection clears the icon, so images and index may be set in
// either order.
void TButtonEx::UpdateImage() {
  const int size = ScaleToControlDpi(this, fImageSizeAt96);
  if (fImages && fImageIndex >= 0 && fImageIndex < fImages->Count())
    setIcon(fImages->Icon(fImageIndex));
  else
    setIcon(QIcon());
  setIconSize(QSize(size, size));
  AdjustButtonSize();
}

// Adds the space for an image to the larger of caption width and minimum width. At 96 dpi, a 50
// pixel caption with 12 pixels of padding needs 62; a minimum of 75 wins, and a 16 pixel image at
// the left with margins 4 and 2 adds 4 * 2 + 2 + 16 + 10 = 36, which makes 111.
int TButtonEx::AutoSizeWidth() const {
  // Measured as the user sees it, through ShownCaption, and not as the raw text, which can hold
  // the "&" of the access key.
  const QString shown = ShownCaption(text());
  int textWidth = 0;
  if (fStyle == TButtonStyle::bsCommandLink) {
    QFont font = this->font();
    font.setPixelSize(ScaleToControlDpi(this, 16));
    textWidth = QFontMetrics(font).horizontalAdvance(shown) + ScaleToControlDpi(this, 45);
  } else {
    // The style's own frame and margins around a push button's caption, so
    // that no style cuts the caption; at least 8 pixels.
    QStyleOptionButton option;
    initStyleOption(&option);
    // Without text and icon, and with a content width of 0, the width the style returns is its own
    // frame and margins alone. The caption's width is added to it below.
    option.text.clear();
    option.icon = QIcon();
    option.iconSize = QSize();
    const int padding = style()
                            ->sizeFromContents(QStyle::CT_PushButton, &option,
                                               QSize(0, fontMetrics().height()), this)
                            .width();
    textWidth =
        fontMetrics().horizontalAdvance(shown) + std::max(ScaleToControlDpi(this, 8), padding);
  }
  int imageSpace = 0;
  if (fImageAlignment == TImageAlignment::iaLeft)
    imageSpace = fImageMargins.left() * 2 + fImageMargins.right();
  else if (fImageAlignment == TImageAlignment::iaRight)
    imageSpace = fImageMargins.right() * 2 + fImageMargins.left();
  const bool beside = fImageAlignment == TImageAlignment::iaLeft ||
                      fImageAlignment == TImageAlignment::iaRight ||
                      fImageAlignment == TImageAlignment::iaCenter;
  if (fImages && beside) {
    imageSpace = ScaleToControlDpi(this, imageSpace) + ScaleToControlDpi(this, fImageSizeAt96);
    // The gap between image and caption is left out for a button that shows only an image.
    if (!shown.isEmpty())
      imageSpace += ScaleToControlDpi(this, 10);
  }
  return std::max(textWidth, ScaleToControlDpi(this, fMinWidthAt96)) + imageSpace;
}

// Changes the width only and keeps the current height. updateGeometry tells a surrounding layout
// that sizeHint has changed; the resize serves a button that no layout manages.
void TButtonEx::AdjustButtonSize() {
  if (!fAutoSize)
    return;
  updateGeometry();
  resize(AutoSizeWidth(), height());
}

QSize TButtonEx::sizeHint() const {
  const QSize inherited = QPushButton::sizeHint();
  return fAutoSize ? QSize(AutoSizeWidth(), inherited.height()) : inherited;
}

// A new font or style changes the metrics and the padding AutoSizeWidth works with, so the width
// is computed again after the base class has handled the event.
void TButtonEx::changeEvent(QEvent* pEvent) {
  QPushButton::changeEvent(pEvent);
  if (pEvent->type() == QEvent::FontChange || pEvent->type() == QEvent::StyleChange)
    AdjustButtonSize();
}

void TButtonEx::paintEvent(QPaintEvent* pEvent) {
  // The base class can paint a centred caption with the image before it. The code below is for the
  // other cases: a caption at one side, or an image at the right.
  if (fTextAlign == TAlignment::taCenter && fImageAlignment != TImageAlignment::iaRight) {
    QPushButton::paintEvent(pEvent);
    return;
  }
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  // Caption and image are kept aside before the option is cleared. Left in the option, the style
  // would draw them centred with the bevel, and they would appear twice.
  const QString caption = option.text;
  const QIcon image = option.icon;
  option.text.clear();
  option.icon = QIcon();
  painter.drawControl(QStyle::CE_PushButton, option); // the bevel and the focus
  QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
  // A caption at one side keeps the distance a centred one has at least.
  const int padding = ScaleToControlDpi(this, 4);
  contents.adjust(padding, 0, -padding, 0);
  if (!image.isNull()) {
    const QSize size = iconSize();
    const int spacing = ScaleToControlDpi(this, 4);
    // Centred vertically: with contents from 3 and 24 high, a 16 pixel image starts at 3 + (24 -
    // 16) / 2 = 7. The horizontal place is set below.
    QRect place(QPoint(0, contents.top() + (contents.height() - size.height()) / 2), size);
    if (fImageAlignment == TImageAlignment::iaRight) {
      place.moveRight(contents.right() - ScaleToControlDpi(this, fImageMargins.right()));
      contents.setRight(place.left() - spacing);
    } else {
      // The caption gets what the image leaves. At 96 dpi, with contents from 10 and a left margin
      // of 2, a 16 pixel image covers 12 to 27, and the caption's area starts at 27 + 4 = 31.
      place.moveLeft(contents.left() + ScaleToControlDpi(this, fImageMargins.left()));
      contents.setLeft(place.right() + spacing);
    }
    image.paint(&painter, place, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
  }
  // TextShowMnemonic makes the "&" an underline instead of a printed character. Where the style
  // wants no underline, TextHideMnemonic drops the line but still keeps the "&" out of sight.
  int flags = Qt::AlignVCenter | Qt::TextShowMnemonic;
  if (!style()->styleHint(QStyle::SH_UnderlineShortcut, &option, this))
    flags |= Qt::TextHideMnemonic;
  flags |= fTextAlign == TAlignment::taLeftJustify    ? Qt::AlignLeft
           : fTextAlign == TAlignment::taRightJustify ? Qt::AlignRight
                                                      : Qt::AlignHCenter;
  style()->drawItemText(&painter, contents, flags, palette(), isEnabled(), caption,
                        QPalette::ButtonText);
}

// ---------------------------------------------------------------------------
// TThemeButton

TThemeButton::TThemeButton(QWidget* pOwner) : QWidget(pOwner) {
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::NoFocus);
  // The three details differ only in State at first. A caller that wants another element has to
  // set it in each of them.
  ThemedElementDetailHot.State = TThemeButtonState::bsHot;
  ThemedElementDetailPressed.State = TThemeButtonState::bsPressed;
}

void TThemeButton::Paint(QPainter& pPainter) {
  if (!ParentBackground)
    pPainter.fillRect(rect(), ToQColor(clBtnFace));
  // fState only selects the details; what is drawn follows details.State, so a caller can give two
  // states the same look.
  const TThemedElementDetails& details =
      fState == TThemeButtonState::bsPressed ? ThemedElementDetailPressed
      : fState == TThemeButtonState::bsHot   ? ThemedElementDetailHot
                                             : ThemedElementDetailNormal;
  const bool dropDown = details.Element == TThemedElement::teComboBox ||
                        (details.Element == TThemedElement::teToolBar && details.Part >= 2);
  if (!UseStyleServices) {
    if (details.Element != TThemedElement::teComboBox &&
        details.Element != TThemedElement::teToolBar)
      throw ENotImplemented("Theme engine not available and no fallback implemented. The target "
                            "button cannot be drawn.");
    // A filled chevron pointing down around the centre.
    const QRect r = rect();
    // For an even width the pixel left of the middle is taken: 20 gives 9, 21 gives 10. The height
    // is treated the same way.
    const int cx = r.left() + r.width() / 2 - (r.width() % 2 == 0 ? 1 : 0);
    const int cy = r.top() + r.height() / 2 - (r.height() % 2 == 0 ? 1 : 0);
    auto at = [this, cx, cy](int pDx, int pDy) {
      return QPoint(cx + ScaleToControlDpi(this, pDx), cy + ScaleToControlDpi(this, pDy));
    };
    const std::array<QPoint, 7> points{at(0, 4),  at(-3, 0), at(-3, -2), at(0, 2),
                                       at(4, -1), at(5, -1), at(1, 4)};
    pPainter.setPen(Qt::NoPen);
    pPainter.setBrush(ToQColor(clBtnText));
    pPainter.drawPolygon(points.data(), static_cast<int>(points.size()));
    return;
  }
  QStyleOption option;
  option.initFrom(this);
  option.rect = rect();
  // initFrom can set the hover flag from the real pointer position. The flags are cleared so that
  // details.State alone decides the look.
  option.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_On);
  if (details.State == TThemeButtonState::bsHot)
    option.state |= QStyle::State_MouseOver | QStyle::State_Raised;
  else if (details.State == TThemeButtonState::bsPressed)
    option.state |= QStyle::State_Sunken | QStyle::State_On;
  else
    option.state |= QStyle::State_Raised;
  switch (details.Element) {
  case TThemedElement::teButton: {
    QStyleOptionButton button;
    static_cast<QStyleOption&>(button) = option;
    style()->drawControl(QStyle::CE_PushButtonBevel, &button, &pPainter, this);
    break;
  }
  case TThemedElement::teComboBox:
  case TThemedElement::teToolBar:
    // Tool-bar style: the panel only while the pointer is over it or it is
    // pressed, so that it sits inside the frame of its field.
    if (details.State != TThemeButtonState::bsNormal)
      style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &pPainter, this);
    break;
  case TThemedElement::teWindow:
    style()->drawPrimitive(QStyle::PE_Widget, &option, &pPainter, this);
    break;
  }
  if (dropDown) {
    QStyleOption arrow = option;
    // The arrow never grows beyond the button: at 96 dpi it is 9 pixels, but 6 in a button 20 wide
    // and 6 high.
    const int size = std::min(ScaleToControlDpi(this, 9), std::min(width(), height()));
    arrow.rect = QRect(0, 0, size, size);
    arrow.rect.moveCenter(rect().center());
    style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, &pPainter, this);
  }
}

void TThemeButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // An exception must not pass through Qt's event delivery, so everything Paint throws ends here.
  try {
    Paint(painter);
  } catch (...) {
    // Reported once: a button that cannot be drawn is asked again on every
    // paint.
    if (!fPaintFailed)
      HandleApplicationException(std::current_exception(), "TThemeButton.Paint");
    fPaintFailed = true;
  }
}

void TThemeButton::mousePressEvent(QMouseEvent* pEvent) {
  if (pEvent->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(pEvent);
    return;
  }
  // The second press on a pressed toggle releases it to hot, since the pointer is still over it.
  // The state changes before OnClick runs, so the handler reads the new one from State().
  fState = fState == TThemeButtonState::bsPressed ? TThemeButtonState::bsHot
                                                  : TThemeButtonState::bsPressed;
  update();
  if (fIsToggleButton && OnClick)
    OnClick(*this);
}

void TThemeButton::mouseReleaseEvent(QMouseEvent* pEvent) {
  if (pEvent->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(pEvent);
    return;
  }
  // A pressed toggle stays pressed after the release; everything else falls back to hot.
  if (!(fIsToggleButton && fState == TThemeButtonState::bsPressed))
    fState = TThemeButtonState::bsHot;
  update();
  // Letting go outside the button cancels the click. A toggle has already reported its click on
  // the press.
  if (!fIsToggleButton && OnClick && rect().contains(pEvent->position().toPoint()))
    OnClick(*this);
}

void TThemeButton::enterEvent(QEnterEvent* pEvent) {
  QWidget::enterEvent(pEvent);
  if (fState == TThemeButtonState::bsNormal) {
    fState = TThemeButtonState::bsHot;
    update();
  }
}

void TThemeButton::leaveEvent(QEvent* pEvent) {
  QWidget::leaveEvent(pEvent);
  // A toggle keeps its pressed look when the pointer leaves, and enterEvent, which changes only
  // the normal state, leaves it alone too.
  if (fState == TThemeButtonState::bsHot ||
      (fState == TThemeButtonState::bsPressed && !fIsToggleButton)) {
    fState = TThemeButtonState::bsNormal;
    update();
  }
}

} // namespace norvane
