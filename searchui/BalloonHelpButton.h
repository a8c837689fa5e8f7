// The balloon help button: a small help button that shows an explanatory
// text in a balloon beside itself when clicked and hides it on the next
// click (the input help's fields and the scan-target chooser use it), and
// the balloon it shows, placed on a chosen side of its control and kept
// inside the work area of the control's screen.
//
// GUI thread only.
#pragma once

// ui/Panel.h (through the speed button) needs the forms complete.
#include "foundation/Exceptions.h"
#include "ui/Form.h"
#include "ui/SpeedButtonEx.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;

namespace norvane {

class IOneShotTimer;

/// The side of its control on which a balloon is shown.
enum class THintPosition : uint8_t { Above, Below, Left, Right };

/// The balloon: a borderless window with a text, placed beside its control.
class TVellBalloonHint : public QWidget {
  Q_OBJECT

public:
  /// pOwner: the owner (the balloon goes with it); pControl: the control
  /// it belongs to (may be given later by ShowHint).
  TVellBalloonHint(QWidget* pOwner, QWidget* pControl);
  ~TVellBalloonHint() override;

  /// The text shown.
  QString Description() const { return fDescription; }
  void SetDescription(const QString& pText) { fDescription = pText; }
  /// Characters per line before the text wraps at a blank; 0: no wrapping.
  int MaxColumnSize() const { return fMaxColumnSize; }
  void SetMaxColumnSize(int pValue) { fMaxColumnSize = pValue; }
  /// The gap between control and balloon, in pixels.
  int Margin() const { return fMargin; }
  void SetMargin(int pValue) { fMargin = pValue; }
  THintPosition Position() const { return fPosition; }
  void SetPosition(THintPosition pValue) { fPosition = pValue; }
  /// Milliseconds after which a shown balloon hides itself; 0: never.
  int HideAfter() const { return fHideAfter; }
  void SetHideAfter(int pValue) { fHideAfter = pValue; }
  QWidget* Control() const { return fControl; }
  /// The text as shown (wrapped).
  QString ShownText() const;

  /// Shows the balloon for pControl (remembered), its text wrapped at
  /// MaxColumnSize characters.
  void ShowHint(QWidget* pControl);
  /// Places the balloon beside its control as Position says, then fits it
  /// into the work area of the control's screen (a balloon that would cross
  /// the right edge goes to the control's left instead).
  void PlaceHint();

  /// pText wrapped at blanks so that no line is longer than pColumns
  /// characters (a longer word stands alone on its line); pColumns < 1
  /// leaves it as it is. Existing line breaks stay.
  static QString WrapText(const QString& pText, int pColumns);
  /// Where a balloon of pSize goes beside pControl (screen rectangles).
  static QRect PlaceBeside(const QRect& pControl, const QSize& pSize, THintPosition pPosition,
                           int pMargin, const QRect& pWorkArea);

protected:
  void paintEvent(QPaintEvent* pEvent) override;
  /// The rounded outline becomes the window's shape: without a compositor
  /// the corners outside it would show black.
  void resizeEvent(QResizeEvent* pEvent) override;

private:
  QPointer<QWidget> fControl;
  QLabel* fLabel = nullptr;
  QString fDescription;
  int fMaxColumnSize = 0;
  int fMargin = 3;
  THintPosition fPosition = THintPosition::Above;
  int fHideAfter = 0;
  std::unique_ptr<IOneShotTimer> fHideTimer;
};

/// The help button with its balloon.
class TVellBalloonHelpButton : public TVellSpeedButton {
  Q_OBJECT

public:
  static constexpr std::string_view cTooltip = TranslateNoop("Click here for more information.");
  /// The image of the shared image list it shows.
  static constexpr std::string_view cImageName = "Help\\Show Help";

  explicit TVellBalloonHelpButton(QWidget* pOwner = nullptr);
  ~TVellBalloonHelpButton() override;

  THintPosition BalloonHelpPosition() const { return fHintPosition; }
  void SetBalloonHelpPosition(THintPosition pValue) { fHintPosition = pValue; }
  /// The gap between button and balloon at 96 dpi. (The name is the one
  /// stored forms use.)
  int BallonHelpMargin() const { return fHelpMargin; }
  void SetBallonHelpMargin(int pValue) { fHelpMargin = pValue; }
  int BalloonHelpDuration() const { return fHintDuration; }
  void SetBalloonHelpDuration(int pValue) { fHintDuration = pValue; }
  QString BalloonHelpText() const { return fHelpText; }
  void SetBalloonHelpText(const QString& pText) { fHelpText = pText; }
  /// Characters per line before the text wraps; 0: no wrapping.
  int BalloonHelpMaxWidth() const { return fMaxColumnSize; }
  void SetBalloonHelpMaxWidth(int pValue) { fMaxColumnSize = pValue; }
  /// Runs at the start of every click (the input help closes the other
  /// balloons there).
  std::function<void(TVellBalloonHelpButton& pSender)> BeforeOnClick;

  /// Hides the balloon.
  void CloseBalloonHelp();
  bool BalloonShowing() const;
  TVellBalloonHint* Balloon() const { return fHelpHint; }

private:
  void Click();

  TVellBalloonHint* fHelpHint = nullptr; // Child of this button.
  THintPosition fHintPosition = THintPosition::Right;
  int fHelpMargin = 0;
  int fHintDuration = 30000;
  QString fHelpText;
  int fMaxColumnSize = 0;
};

} // namespace norvane
