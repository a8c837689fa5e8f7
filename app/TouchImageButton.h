// TTouchImageButton: a small button made of one picture of an image list
// and an optional caption beside or below it, with a hot state (pointer
// over it, or focus while it is a tab stop), a checked state, colours of
// its own for both, optional transparency, and a link to an action that
// mirrors the action's caption, checked state, hint, picture and
// enabled-as-visible state (TTouchActionLink). The program uses it without
// caption and with the picture centred: the close button the toggle-control
// action puts into a pane's corner, and the remove and add buttons of the
// search locations.
//
// GUI thread only.
#pragma once

#include "ui/ButtonEx.h"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QLabel;

namespace norvane {

class IVellImageList;
class TVellImageFromImageList;
class TTouchImageButton;

// TImageAlignment: the one of ui/ButtonEx.h (where the picture sits
// against the caption); a second definition broke files that see both.

/// Keeps a button in step with an action: caption, checked, hint, picture
/// and Enabled as the button's visibility. Made by SetAction.
class TTouchActionLink : public QObject {
  Q_OBJECT

public:
  TTouchActionLink(TTouchImageButton& pClient, QAction& pAction);
  QAction* Action() const { return fAction.data(); }
  /// The action's values to the button (at connection and after every
  /// change of the action).
  void Refresh();

private:
  TTouchImageButton& fClient;
  QPointer<QAction> fAction;
};

class TTouchImageButton : public QWidget {
  Q_OBJECT

public:
  explicit TTouchImageButton(QWidget* pParent = nullptr);
  ~TTouchImageButton() override;

  /// True when the caption, measured in the label's font, fits beside the
  /// picture (always true while the button is hidden).
  bool CaptionFitsButton() const;

  std::string Caption() const;
  void SetCaption(std::string_view pValue);
  /// The picture's list (not owned) and index.
  IVellImageList* ImageList() const;
  void SetImageList(IVellImageList* pValue);
  int ImageIndex() const;
  void SetImageIndex(int pValue);
  /// Drawn over the picture while checked (-1: the normal picture).
  int HotImageIndex() const { return fHotImageIndex; }
  void SetHotImageIndex(int pValue);
  /// The picture control's own hot picture (pointer over it).
  int HotBackgroundImageIndex() const;
  void SetHotBackgroundImageIndex(int pValue);
  bool Checked() const { return fChecked; }
  void SetChecked(bool pValue);
  bool IsHot() const { return fHot; }
  QColor HotColor() const { return fHotColor; }
  void SetHotColor(const QColor& pValue);
  QColor CheckedColor() const { return fCheckedColor; }
  void SetCheckedColor(const QColor& pValue);
  /// The fill when neither hot nor checked (the panel colour by default).
  QColor Color() const;
  void SetColor(const QColor& pValue);
  TImageAlignment ImagePosition() const { return fImagePosition; }
  void SetImagePosition(TImageAlignment pValue);
  /// The requested picture size at 96 dpi; below 1: the button's size.
  int ImageWidth() const { return fImageWidth; }
  void SetImageWidth(int pValue);
  int ImageHeight() const { return fImageHeight; }
  void SetImageHeight(int pValue);
  /// Nothing is filled: the controls behind show through.
  bool Transparent() const { return fTransparent; }
  void SetTransparent(bool pValue);
  bool ShowCaption() const { return fShowCaption; }
  void SetShowCaption(bool pValue);
  bool WordWrap() const;
  void SetWordWrap(bool pValue);
  void SetHint(std::string_view pValue);
  std::string Hint() const;

  /// True while the picture or the caption is shown; the button's own
  /// widget stays visible (it keeps its place). Setting fires
  /// OnChangeVisibility on a change.
  bool ButtonVisible() const;
  void SetButtonVisible(bool pValue);

  /// Connects the action (nullptr: none). Without OnClick a click (or
  /// Enter) moves the focus to the button and triggers the action.
  void SetAction(QAction* pAction);
  QAction* Action() const;

  /// The colour the background is filled with now: checked, else hot, else
  /// the button's colour.
  QColor CurrentColor() const;
  /// The picture's margin for its size and the list's (at most 10).
  int ImageMargin() const { return fImageMargin; }
  /// The picture control and the caption label (for layout checks).
  TVellImageFromImageList& ImageControl() const { return *fImage; }
  QLabel& Label() const { return *fLabel; }

  std::function<void(TTouchImageButton& pSender)> OnClick;
  std::function<void(TTouchImageButton& pSender)> OnChangeVisibility;
  /// After every change of position or size.
  std::function<void(TTouchImageButton& pSender)> OnSetBounds;
  /// After a change of the palette or style.
  std::function<void(TTouchImageButton& pSender)> OnStyleChange;

protected:
  void paintEvent(QPaintEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;
  void moveEvent(QMoveEvent* pEvent) override;
  void enterEvent(QEnterEvent* pEvent) override;
  void leaveEvent(QEvent* pEvent) override;
  void focusInEvent(QFocusEvent* pEvent) override;
  void focusOutEvent(QFocusEvent* pEvent) override;
  void keyPressEvent(QKeyEvent* pEvent) override;
  void mouseReleaseEvent(QMouseEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;

private:
  void UpdateLayout();
  void UpdateColors();
  /// The palette's colours for those not set explicitly.
  void TakePaletteColors();
  void SetHot(bool pValue);
  void Click();

  TVellImageFromImageList* fImage;
  QLabel* fLabel;
  std::unique_ptr<TTouchActionLink> fActionLink;
  bool fChecked = false;
  bool fHot = false;
  int fHotImageIndex = -1;
  QColor fHotColor;
  QColor fCheckedColor;
  QColor fColor;
  TImageAlignment fImagePosition = TImageAlignment::iaTop;
  int fImageWidth = 0;
  int fImageHeight = 0;
  bool fTransparent = false;
  bool fShowCaption = true;
  int fImageMargin = 0;
  QColor fShownColor; // The colour UpdateColors applied last.
  bool fOwnHotColor = false;
  bool fOwnCheckedColor = false;
  bool fOwnColor = false;
};

} // namespace norvane
