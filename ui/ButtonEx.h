// Two small buttons: TButtonEx, a push button that sizes itself to its
// caption and image (and can align its caption left or right), and
// TThemeButton, a panel that paints itself as a button element of the style
// (a combo box's drop-down, a tool button, a push button) with normal, hot
// and pressed states, optionally as a toggle; the drop-down panels use it as
// their drop-down button.
//
// GUI thread only. The event OnClick is a std::function member.
#pragma once

// TAlignment. moc needs nothing of it and cannot read what it includes.
#ifndef Q_MOC_RUN
#include "shell/ColumnInfo.h"
#endif

#include <QMargins>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

namespace norvane {

class TVellImageCollection;

/// Where a button's image sits against its caption.
enum class TImageAlignment : uint8_t { iaLeft, iaRight, iaTop, iaBottom, iaCenter };
/// A push button, or a command link (a larger caption with a note).
enum class TButtonStyle : uint8_t { bsPushButton, bsCommandLink };

/// A push button that, with AutoSize (on for a new button), is as wide as its
/// caption and image need: the caption's width with the style's own padding
/// (at least 8 pixels at 96 dpi), at least the minimum width, and the image
/// with its margins beside it.
class TButtonEx : public QPushButton {
  Q_OBJECT

public:
  explicit TButtonEx(QWidget* pOwner = nullptr);

  std::function<void(TButtonEx& pSender)> OnClick;

  bool AutoSize() const { return fAutoSize; }
  /// Switching it on sizes the button at once.
  void SetAutoSize(bool pValue);
  TAlignment TextAlign() const { return fTextAlign; }
  /// EUnknownEnumException for a value outside the enumeration.
  void SetTextAlign(TAlignment pValue);
  TButtonStyle Style() const { return fStyle; }
  void SetStyle(TButtonStyle pStyle);
  /// The caption ("&" marks the access key); the button sizes itself.
  void SetCaption(std::string_view pCaption);
  std::string Caption() const;

  /// The images and the size they are shown at (at 96 dpi); nullptr: none.
  void SetImages(TVellImageCollection* pImages, int pImageSizeAt96 = 16);
  void SetImageIndex(int pIndex);
  void SetImageAlignment(TImageAlignment pAlignment);
  /// The margins around the image, in pixels at 96 dpi.
  void SetImageMargins(QMargins pMargins);
  /// The minimum width in pixels at 96 dpi.
  void SetMinWidthConstraint(int pPixelsAt96);

  /// The width AutoSize gives: max(caption width, minimum width) + the
  /// image's space.
  int AutoSizeWidth() const;
  /// Sizes the button (with AutoSize).
  void AdjustButtonSize();

  QSize sizeHint() const override;

protected:
  void changeEvent(QEvent* pEvent) override;
  void paintEvent(QPaintEvent* pEvent) override;

private:
  void UpdateImage();
  bool fAutoSize = true;
  TAlignment fTextAlign = TAlignment::taCenter;
  TButtonStyle fStyle = TButtonStyle::bsPushButton;
  QPointer<TVellImageCollection> fImages;
  int fImageSizeAt96 = 16;
  int fImageIndex = -1;
  TImageAlignment fImageAlignment = TImageAlignment::iaLeft;
  QMargins fImageMargins;
  int fMinWidthAt96 = 0;
};

/// The state a theme button shows.
enum class TThemeButtonState : uint8_t { bsNormal, bsHot, bsPressed };

/// The element of the style a theme button is drawn as.
enum class TThemedElement : uint8_t { teButton, teComboBox, teToolBar, teWindow };
std::string_view EnumTypeName(TThemedElement);
std::string_view EnumIdentifier(TThemedElement pValue);
/// One element to draw: the element, its part (for tool bars: 1 button, 2
/// drop-down button, 3 split drop-down) and the state it is drawn in.
struct TThemedElementDetails {
  TThemedElement Element = TThemedElement::teComboBox;
  int Part = 1;
  TThemeButtonState State = TThemeButtonState::bsNormal;
};

/// A panel that paints itself as a button of the style. Mouse down presses
/// it (a pressed toggle becomes hot again); a toggle button reports its
/// click on the press, any other one on the release over it.
class TThemeButton : public QWidget {
  Q_OBJECT

public:
  explicit TThemeButton(QWidget* pOwner = nullptr);

  std::function<void(TThemeButton& pSender)> OnClick;

  TThemeButtonState State() const { return fState; }
  /// Stores only; the caller repaints.
  void SetState(TThemeButtonState pState) { fState = pState; }
  bool IsToggleButton() const { return fIsToggleButton; }
  void SetIsToggleButton(bool pValue) { fIsToggleButton = pValue; }
  /// The element drawn in each state.
  TThemedElementDetails ThemedElementDetailNormal;
  TThemedElementDetails ThemedElementDetailHot;
  TThemedElementDetails ThemedElementDetailPressed;
  /// Draw with the style (on for a new button); off, only combo-box and
  /// tool-bar elements have a drawing of their own (a chevron).
  bool UseStyleServices = true;
  /// The parent's background shows through (on for a new button); off, the
  /// button's colour fills it first.
  bool ParentBackground = true;

  /// Draws the button. ENotImplemented "Theme engine not available and no
  /// fallback implemented. The target button cannot be drawn." for an
  /// element without a drawing of its own while UseStyleServices is off.
  void Paint(QPainter& pPainter);

protected:
  void paintEvent(QPaintEvent* pEvent) override;
  void mousePressEvent(QMouseEvent* pEvent) override;
  void mouseReleaseEvent(QMouseEvent* pEvent) override;
  void enterEvent(QEnterEvent* pEvent) override;
  void leaveEvent(QEvent* pEvent) override;

private:
  TThemeButtonState fState = TThemeButtonState::bsNormal;
  bool fIsToggleButton = false;
  bool fPaintFailed = false;
};

} // namespace norvane
