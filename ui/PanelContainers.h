// The small containers the program's forms use everywhere: TVellPanel (the
// ordinary panel, with an optional gradient, a header look for its caption, a
// thin contrasting frame and readable text on dark colours), TCompositedPanel
// (a panel that may skip erasing its background), TCompositedScrollBox (the
// base of the navigation area), TRoundStackPanel (a stack of controls in a
// rounded one-pixel frame, the container of the search input's filter row),
// and the flow-order listing of a panel's controls.
//
// GUI thread only. Colours are colour values of ui/Style.h; sizes are at
// 96 dpi and scaled by the dpi helper.
#pragma once

#include "ui/Graphics.h"
#include "ui/Style.h"

#include <QBoxLayout>
#include <QFrame>
#include <QScrollArea>
#include <QWidget>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

inline constexpr TColor clInactiveBorder = SystemColor(11);
inline constexpr TColor clBtnHighlight = SystemColor(20);

/// A frame drawn or not (bsSingle draws it).
enum class TBorderStyle : uint8_t { bsNone, bsSingle };

/// The ordinary panel. Its colour is the parent's unless one is set; its
/// caption (empty by default) is drawn centred.
class TVellPanel : public QFrame {
  Q_OBJECT

public:
  explicit TVellPanel(QWidget* pParent = nullptr);

  TColor GradientColor1() const { return fGradientColor1; }
  TColor GradientColor2() const { return fGradientColor2; }
  TColor GradientColor3() const { return fGradientColor3; }
  /// Each gradient setter repaints.
  void SetGradientColor1(TColor pColor);
  void SetGradientColor2(TColor pColor);
  void SetGradientColor3(TColor pColor);
  TGradientDirection Direction() const { return fDirection; }
  void SetDirection(TGradientDirection pDirection);
  bool GradientActive() const { return fGradientActive; }
  void SetGradientActive(bool pValue);
  /// The caption bold and 1.2 times larger (of the panel's own font).
  bool TextAsHeader() const { return fTextAsHeader; }
  void SetTextAsHeader(bool pValue);

  /// kColorNone: the parent's colour (ParentColor).
  TColor Color() const;
  void SetColor(TColor pColor);
  /// The text colour as set (kColorNone: the palette's); see FontColor.
  void SetFontColor(TColor pColor);
  /// The text colour shown: white when the panel's colour and the set text
  /// colour are both dark, else the set one.
  TColor FontColor() const;
  std::string Caption() const { return fCaption; }
  void SetCaption(std::string_view pCaption);

  /// The frame's width at 96 dpi (0: none); drawn when BorderStyle is
  /// bsNone, in the panel colour moved half way to the opposite brightness.
  int BorderWidth() const { return fBorderWidth; }
  void SetBorderWidth(int pWidthAt96);
  TBorderStyle BorderStyle() const { return fBorderStyle; }
  void SetBorderStyle(TBorderStyle pStyle);
  /// The frame colour of BorderWidth.
  TColor BorderFrameColor() const;

protected:
  void paintEvent(QPaintEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;

private:
  void ApplyFont();
  TColor fGradientColor1 = clBtnFace;
  TColor fGradientColor2 = clBtnFace;
  TColor fGradientColor3 = clBtnFace;
  TGradientDirection fDirection = TGradientDirection::gdVertical;
  bool fGradientActive = false;
  bool fTextAsHeader = false;
  bool fApplyingFont = false;
  TColor fColor = kColorNone;
  TColor fFontColor = kColorNone;
  std::string fCaption;
  int fBorderWidth = 0;
  TBorderStyle fBorderStyle = TBorderStyle::bsNone;
};

/// A panel that can skip erasing its background (against flicker). Qt
/// composes every window double-buffered already, so UseWSExComposited is
/// kept for the forms that set it and changes nothing else.
class TCompositedPanel : public QFrame {
  Q_OBJECT

public:
  explicit TCompositedPanel(QWidget* pParent = nullptr);
  bool DoEraseBackGround() const { return fDoEraseBackground; }
  /// Off: the background is not filled before the panel paints.
  void SetDoEraseBackGround(bool pValue);
  bool UseWSExComposited() const { return fUseWSExComposited; }
  void SetUseWSExComposited(bool pValue) { fUseWSExComposited = pValue; }

private:
  bool fDoEraseBackground = true;
  bool fUseWSExComposited = false;
};

/// The scroll box the navigation area builds on: no frame.
class TCompositedScrollBox : public QScrollArea {
  Q_OBJECT

public:
  explicit TCompositedScrollBox(QWidget* pParent = nullptr);
};

/// A stack of controls (vertical by default) in a rounded one-pixel frame:
/// BorderColor while enabled, clInactiveBorder while disabled, none with
/// bsNone; the window colour inside; the panel cut to its rounded shape.
class TRoundStackPanel : public QWidget {
  Q_OBJECT

public:
  explicit TRoundStackPanel(QWidget* pParent = nullptr,
                            Qt::Orientation pOrientation = Qt::Vertical);

  /// Adds a control at the end of the stack.
  void AddControl(QWidget* pControl);
  QBoxLayout* StackLayout() const { return fLayout; }
  void SetOrientation(Qt::Orientation pOrientation);
  TColor BorderColor() const { return fBorderColor; }
  void SetBorderColor(TColor pColor);
  TBorderStyle BorderStyle() const { return fBorderStyle; }
  void SetBorderStyle(TBorderStyle pStyle);
  TColor Color() const { return fColor; }
  void SetColor(TColor pColor);
  /// The frame's colour now.
  TColor FrameColor() const;

protected:
  void paintEvent(QPaintEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;

private:
  QBoxLayout* fLayout;
  TColor fBorderColor = clActiveBorder;
  TBorderStyle fBorderStyle = TBorderStyle::bsSingle;
  TColor fColor = clWindow;
};

/// The controls of a panel in flow order: the order of its layout, then
/// its other child controls in child order.
class TFlowPanelHelper {
public:
  TFlowPanelHelper() = delete;
  static std::vector<QWidget*> GetControls(const QWidget* pPanel);
  /// nullptr when the index is not below the count.
  static QWidget* GetControlAt(const QWidget* pPanel, int pIndex);
};

} // namespace norvane
