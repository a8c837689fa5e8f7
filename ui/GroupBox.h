// TVellGroupBox: the program's group box. In its modern look (the default)
// it draws its caption in a larger font followed by a horizontal line and no
// frame; it fits its height to its content, passes the keyboard focus on to
// its topmost child, and can show a small info button beside its caption
// (always, or while the mouse is over the box) that raises an event or opens
// the help of the box.
//
// GUI thread only; the box's events are std::function members.
#pragma once

#include <QGroupBox>
#include <QPointer>
#include <QToolButton>
#include <functional>

namespace norvane {

/// When the info button shows.
enum class TShowButtonMode : uint8_t { Never, OnMouseOver, Always };

class TVellGroupBox : public QGroupBox {
  Q_OBJECT

public:
  explicit TVellGroupBox(QWidget* pParent = nullptr);
  explicit TVellGroupBox(const QString& pTitle, QWidget* pParent = nullptr);

  /// Asked before the button shows on mouse-over; pCanShow starts true.
  std::function<void(TVellGroupBox& pSender, bool& pCanShow)> OnCanShowHelpButton;
  /// A click on the info button; unassigned, the box's help opens.
  std::function<void(TVellGroupBox& pSender)> OnInfoButtonClick;
  std::function<void(TVellGroupBox& pSender)> OnResize;

  /// Fit the height to the lowest visible child plus the bottom padding
  /// (on for a new box).
  bool AutoSize() const { return fAutoSize; }
  void SetAutoSize(bool pValue);
  /// The room below the lowest child, at 96 dpi (0 for a new box).
  int BottomPadding() const { return fBottomPaddingAt96; }
  void SetBottomPadding(int pPixelsAt96);
  bool UseModernStyle() const { return fUseModernStyle; }
  void SetUseModernStyle(bool pValue);

  TShowButtonMode ShowInfoButtonMode() const { return fShowInfoButtonMode; }
  /// Never removes the button; another mode makes it (shown at once with
  /// Always, hidden until the mouse comes with OnMouseOver).
  void SetShowInfoButtonMode(TShowButtonMode pMode);
  bool ShowHelpButton() const { return fShowInfoButtonMode != TShowButtonMode::Never; }
  /// True: OnMouseOver; false: Never.
  void SetShowHelpButton(bool pValue);
  /// The info button while the mode is not Never (nullptr otherwise).
  QToolButton* InfoButton() const { return fHelpButton; }
  /// The image of the info button in the resources module (51, the help
  /// image, for a new box).
  int InfoButtonImageIndex() const { return fInfoButtonImageIndex; }
  void SetInfoButtonImageIndex(int pIndex);
  /// Tab stop: the focus that comes by the keyboard goes on to the topmost
  /// child (and back past the box on Shift+Tab).
  void SetTabStop(bool pValue);

  /// Enables or disables every descendant.
  void SetChildControlsEnabled(bool pValue);
  /// The height auto size gives now: what the layout needs, or without one
  /// the bottom of the lowest visible child (1 without any) plus the bottom
  /// padding.
  int AutoSizeHeight() const;
  /// The caption's font: the box's font at 16 pixels (96 dpi).
  QFont HeaderFont() const;

protected:
  void paintEvent(QPaintEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;
  void childEvent(QChildEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
  bool event(QEvent* pEvent) override;
  void enterEvent(QEnterEvent* pEvent) override;
  void leaveEvent(QEvent* pEvent) override;
  void focusInEvent(QFocusEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;

private:
  void Init();
  void ApplyMargins();
  void DoAutoSize();
  void PlaceInfoButton();
  QRect CaptionRect() const;
  void InfoButtonClicked();
  void ApplyInfoButtonImage();
  bool fAutoSize = true;
  bool fAutoResizeInProgress = false;
  bool fUseModernStyle = true;
  int fBottomPaddingAt96 = 0;
  int fInfoButtonImageIndex = 51;
  QPointer<QToolButton> fHelpButton;
  TShowButtonMode fShowInfoButtonMode = TShowButtonMode::Never;
};

} // namespace norvane
