// The navigation of the program's option and chooser dialogs: TNavigationPanel
// is one entry (a clickable, focusable tile with a caption, an optional
// image, check box, "in progress" bar and badge, drawn as a button, a tab or
// a left-hand tab); clicking it shows the page or card it stands for.
// TNavigationArea is the scrollable vertical strip that holds entries, with a
// gradient edge at its right that is also the grip for resizing it.
//
// GUI thread only. Sizes are at 96 dpi through the dpi helper, colours go
// through the style.
#pragma once

#include "ui/PanelContainers.h"
#include "ui/Style.h"

#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

class QCheckBox;
class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace norvane {

class TTransparentControl;
class TVellImageCollection;

enum class TNavigationPanelMode : uint8_t { Button, Tab, LeftTab };

/// Asks for a new caption: title, prompt, the value in and out; true when
/// confirmed.
using TCaptionQuery = std::function<bool(QWidget* pParent, const std::string& pTitle,
                                         const std::string& pPrompt, std::string& pValue)>;
/// Replaces the prompt the entries rename with (empty: the program's
/// string prompt, TInputQuery::QueryString).
/// Returns the previous one.
TCaptionQuery SetNavigationCaptionQuery(TCaptionQuery pQuery);

class TNavigationPanel : public QWidget {
  Q_OBJECT

public:
  explicit TNavigationPanel(QWidget* pParent = nullptr);
  ~TNavigationPanel() override;

  /// After activation (DoClick), Sender the entry.
  std::function<void(TNavigationPanel& pSender)> OnClick;
  /// A press on the entry or its caption area, in the entry's coordinates.
  std::function<void(TNavigationPanel& pSender, Qt::MouseButton pButton, QPoint pPosition)>
      OnMouseDown;
  /// After a confirmed rename.
  std::function<void(TNavigationPanel& pSender)> OnEditCaption;

  /// The caption (the label shows it, with an ellipsis where it is too
  /// wide).
  std::string Caption() const;
  void SetCaption(std::string_view pCaption);
  bool Selected() const { return fSelected; }
  void SetSelected(bool pValue);
  bool Checked() const;
  /// Does not run the check box's click.
  void SetChecked(bool pValue);
  bool ShowCheckbox() const { return fShowCheckbox; }
  void SetShowCheckbox(bool pValue);
  /// The page, card or control the entry shows (not owned).
  QWidget* FocusControl() const { return fFocusControl; }
  void SetFocusControl(QWidget* pControl) { fFocusControl = pControl; }
  bool Editable() const { return fEditable; }
  void SetEditable(bool pValue) { fEditable = pValue; }
  int ImageIndex() const { return fImageIndex; }
  void SetImageIndex(int pIndex);
  /// The images and the size they show at (96 dpi); nullptr: none.
  void SetImages(const TVellImageCollection* pImages, int pImageSizeAt96 = 32);
  const TVellImageCollection* Images() const { return fImages; }
  /// The image at the left of a right-aligned caption instead of above a
  /// centred one.
  bool ImageLeft() const { return fImageLeft; }
  void SetImageLeft(bool pValue);
  bool AutoWidth() const { return fAutoWidth; }
  void SetAutoWidth(bool pValue);
  /// The badge's text; no badge when empty.
  std::string HighlightText() const { return fHighlightText; }
  void SetHighlightText(std::string_view pText);
  TNavigationPanelMode Mode() const { return fMode; }
  void SetMode(TNavigationPanelMode pMode);
  /// The entry's margins (at 96 dpi): it paints inside them.
  QMargins Margins() const { return fMargins; }
  void SetMargins(QMargins pMarginsAt96);
  /// kColorNone: the parent's colour.
  void SetColor(TColor pColor);
  TColor Color() const;

  /// Shows (true) or removes (false) the marquee bar at the bottom.
  void SetInProgress(bool pValue);
  bool InProgress() const { return fProgress != nullptr; }
  /// Asks for a new caption (title "Rename "<caption>""); confirmed, the
  /// caption changes and OnEditCaption fires. True when confirmed.
  bool EditCaption();
  /// Takes the focus, shows the focus control (the active page of its page
  /// control or card of its card panel), then OnClick.
  void DoClick();

  /// The width AutoWidth gives.
  int AutoWidthValue() const;
  /// The colours of the entry now (colour values).
  TColor SelectionColor() const;
  TColor FrameColor() const;
  TColor BackgroundColor() const;
  bool Hot() const { return fHot; }
  /// The badge's rectangle (empty without a badge).
  QRect BadgeRect() const;
  /// The remembered right margin (-1: none).
  int OldMarginRight() const { return fOldMarginRight; }

  QCheckBox* CheckBox() const { return fCheckbox; }
  QLabel* Label() const { return fLabel; }
  QProgressBar* ProgressBar() const { return fProgress; }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* pEvent) override;
  void keyPressEvent(QKeyEvent* pEvent) override;
  void mousePressEvent(QMouseEvent* pEvent) override;
  void enterEvent(QEnterEvent* pEvent) override;
  void leaveEvent(QEvent* pEvent) override;
  void focusInEvent(QFocusEvent* pEvent) override;
  void focusOutEvent(QFocusEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  void ChildMouseDown(QWidget* pChild, Qt::MouseButton pButton, QPoint pPosition);
  void ApplyAutoWidth();
  void LayoutChildren();
  void PlaceProgress();
  bool HasFocusInside() const;
  QRect MainPanelRect() const;
  int ImageSize() const;

  bool fSelected = false;
  QPointer<QWidget> fFocusControl;
  bool fEditable = false;
  bool fHot = false;
  int fImageIndex = -1;
  const TVellImageCollection* fImages = nullptr; // Not owned.
  int fImageSizeAt96 = 32;
  TTransparentControl* fMainPanel = nullptr;
  QProgressBar* fProgress = nullptr;
  QCheckBox* fCheckbox = nullptr;
  QLabel* fLabel = nullptr;
  std::string fCaption;
  std::string fHighlightText;
  bool fShowCheckbox = true;
  bool fImageLeft = false;
  bool fAutoWidth = false;
  TNavigationPanelMode fMode = TNavigationPanelMode::Button;
  int fOldMarginRight = -1;
  QMargins fMargins;
  TColor fColor = kColorNone;
};

/// The scrollable strip of entries: a vertical stack that fills its width,
/// the scroll bar at the left, and a gradient edge strip at the right that
/// resizes the area when dragged.
class TNavigationArea : public TCompositedScrollBox {
  Q_OBJECT

public:
  explicit TNavigationArea(QWidget* pParent = nullptr);
  ~TNavigationArea() override;

  /// Appends the control to the stack (parenting it there).
  void AddControl(QWidget* pControl);
  /// The position in the stack; -1 when not in it.
  int GetControlIndex(QWidget* pControl) const;
  /// Moves the control; the index is limited to the last position.
  void SetControlIndex(QWidget* pControl, int pIndex);
  int Spacing() const;
  void SetSpacing(int pSpacingAt96);
  /// kColorNone: no gradient. Default RGB(245, 245, 247).
  TColor GradientColor() const { return fGradientColor; }
  void SetGradientColor(TColor pColor);
  /// kColorNone: no edge line. Default clActiveBorder.
  TColor RightBorderColor() const { return fRightBorderColor; }
  void SetRightBorderColor(TColor pColor);
  /// The edge strip in the area's coordinates.
  QRect EdgeStrip() const;
  /// The widget that holds the stack.
  QWidget* ContentPanel() const { return fContentPanel; }

protected:
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;

private:
  friend class TNavigationContent;
  void PaintEdge(QPainter& pPainter, const QRect& pStrip);
  QWidget* fContentPanel = nullptr;
  QVBoxLayout* fStack = nullptr;
  TColor fGradientColor;
  TColor fRightBorderColor;
  // The grip drag: the global x and the width where it started (-1: none).
  int fDragStartX = -1;
  int fDragStartWidth = 0;
};

} // namespace norvane
