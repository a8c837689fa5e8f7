/*
 * Shows an explanatory text in a rounded balloon beside a help button and hides it again. A click
 * copies the button's settings into the balloon and toggles it; showing wraps the text, sizes the
 * window to it, places it and starts the timer that hides it. Wrapping and placing are computed
 * from their arguments alone. The balloon is a child of the button and is destroyed with it.
 */
#include "searchui/BalloonHelpButton.h"

#include "ui/Clock.h"
#include "ui/ControlsCommon.h"
#include "ui/ImageList.h"
#include "ui/Resources.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QResizeEvent>
#include <QScreen>
#include <QStringList>
#include <QVBoxLayout>

namespace norvane {
namespace {

QString Q(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

// Falls back to the primary screen. Without a screen the result is an invalid rectangle, which
// PlaceBeside takes as no limits.
QRect WorkAreaOf(const QWidget* pControl) {
  QScreen* screen = pControl ? pControl->screen() : nullptr;
  if (!screen)
    screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

} // namespace

// --- TVellBalloonHint ------------------------------------------------------------------

TVellBalloonHint::TVellBalloonHint(QWidget* pOwner, QWidget* pControl)
    : QWidget(pOwner, Qt::ToolTip | Qt::FramelessWindowHint), fControl(pControl) {
  setObjectName("BalloonHint");
  setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QVBoxLayout(this);
  const int margin = ScaleToControlDpi(this, 10);
  layout->setContentsMargins(margin, ScaleToControlDpi(this, 8), margin,
                             ScaleToControlDpi(this, 8));
  fLabel = new QLabel(this);
  // Plain text keeps the line breaks that WrapText inserts and shows characters such as < as they
  // are.
  fLabel->setTextFormat(Qt::PlainText);
  fLabel->setForegroundRole(QPalette::ToolTipText);
  layout->addWidget(fLabel);
  fHideTimer = UiClock().CreateTimer([this] { hide(); });
  hide();
}

TVellBalloonHint::~TVellBalloonHint() = default;

QString TVellBalloonHint::ShownText() const {
  return fLabel->text();
}

QString TVellBalloonHint::WrapText(const QString& pText, int pColumns) {
  if (pColumns < 1)
    return pText;
  // A word joins the line while line, blank and word fit. With 5 columns "aa bb cc" gives "aa bb"
  // (2 + 1 + 2 = 5) and then "cc". Runs of blanks shrink to one; an empty paragraph stays as an
  // empty line.
  QStringList lines;
  for (const QString& paragraph : pText.split(QLatin1Char('\n'))) {
    QString line;
    for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      if (!line.isEmpty() && line.size() + 1 + word.size() > pColumns) {
        lines << line;
        line.clear();
      }
      line += line.isEmpty() ? word : QLatin1Char(' ') + word;
    }
    lines << line;
  }
  return lines.join(QLatin1Char('\n'));
}

QRect TVellBalloonHint::PlaceBeside(const QRect& pControl, const QSize& pSize,
                                    THintPosition pPosition, int pMargin, const QRect& pWorkArea) {
  int left = pControl.left();
  int top = pControl.top();
  switch (pPosition) {
  case THintPosition::Above:
    top = pControl.top() - pSize.height() - pMargin;
    break;
  case THintPosition::Below:
    top = pControl.top() + pControl.height() + pMargin;
    break;
  case THintPosition::Left:
    left = pControl.left() - pSize.width() - pMargin;
    break;
  case THintPosition::Right:
    left = pControl.left() + pControl.width() + pMargin;
    break;
  }
  int width = pSize.width();
  int height = pSize.height();
  // An invalid work area leaves place and size as computed. For Right, with a control at 900 that
  // is 20 wide, a balloon of 200, a margin of 4 and a work area from 0 to 1000, left is 924; 1124
  // passes the edge, so left becomes 900 - 200 - 4 = 696.
  if (pWorkArea.isValid()) {
    // Past the right edge it goes to the control's left, as for Left.
    if (left + width > pWorkArea.left() + pWorkArea.width())
      left = pControl.left() - width - pMargin;
    // Must follow the move above, which can pass the left edge; the balloon then starts at that
    // edge and may cover its control.
    if (left < pWorkArea.left())
      left = pWorkArea.left();
    width = std::min(width, pWorkArea.width());
    if (top + height > pWorkArea.top() + pWorkArea.height())
      top = pWorkArea.top() + pWorkArea.height() - height;
    if (top < pWorkArea.top())
      top = pWorkArea.top();
    height = std::min(height, pWorkArea.height());
  }
  return {left, top, width, height};
}

void TVellBalloonHint::ShowHint(QWidget* pControl) {
  if (pControl)
    fControl = pControl;
  // Text and size come first, since PlaceHint works from the size hint of the wrapped text.
  fLabel->setText(WrapText(fDescription, fMaxColumnSize));
  adjustSize();
  PlaceHint();
  show();
  raise();
  // With 0 or less the timer is stopped, so that a countdown from an earlier show does not hide
  // this one.
  if (fHideAfter > 0)
    fHideTimer->Start(fHideAfter);
  else
    fHideTimer->Stop();
}

void TVellBalloonHint::PlaceHint() {
  if (!fControl)
    return;
  const QRect control(fControl->mapToGlobal(QPoint(0, 0)), fControl->size());
  // A control without a parent gets an invalid work area, so its balloon is not fitted to the
  // screen.
  const QRect workArea =
      fControl->parentWidget() ? WorkAreaOf(fControl->parentWidget()->window()) : QRect();
  setGeometry(PlaceBeside(control, sizeHint(), fPosition, fMargin, workArea));
}

void TVellBalloonHint::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal radius = ScaleToControlDpi(this, 6);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  painter.fillPath(path, palette().color(QPalette::ToolTipBase));
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawPath(path);
}

void TVellBalloonHint::resizeEvent(QResizeEvent* pEvent) {
  QWidget::resizeEvent(pEvent);
  // The radius must match the one in paintEvent, or the mask and the painted outline disagree at
  // the corners.
  const qreal radius = ScaleToControlDpi(this, 6);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), radius, radius);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

// --- TVellBalloonHelpButton --------------------------------------------------------------

TVellBalloonHelpButton::TVellBalloonHelpButton(QWidget* pOwner) : TVellSpeedButton(pOwner) {
  setObjectName("BalloonHelpButton");
  fHelpHint = new TVellBalloonHint(this, this);
  fHelpHint->SetPosition(THintPosition::Right);
  const TVellImageCollection& images = TVellResources::Instance().ImageCollection();
  if (const int index = images.IndexOf(cImageName); index >= 0)
    setIcon(images.Icon(index));
  setToolTip(Tr(cTooltip));
  setAutoRaise(true);
  setFocusPolicy(Qt::TabFocus);
  connect(this, &QToolButton::clicked, this, [this] { Click(); });
}

TVellBalloonHelpButton::~TVellBalloonHelpButton() = default;

// The settings are handed over here, so a change made while the balloon is open shows at its next
// opening. BeforeOnClick runs before the visibility test: if it hides this balloon too, the click
// opens it again instead of closing it.
void TVellBalloonHelpButton::Click() {
  if (BeforeOnClick)
    BeforeOnClick(*this);
  fHelpHint->SetHideAfter(fHintDuration);
  fHelpHint->SetDescription(fHelpText);
  fHelpHint->SetMargin(ScaleToControlDpi(this, fHelpMargin));
  fHelpHint->SetPosition(fHintPosition);
  fHelpHint->SetMaxColumnSize(fMaxColumnSize);
  if (fHelpHint->isVisible())
    fHelpHint->hide();
  else
    fHelpHint->ShowHint(this);
}

void TVellBalloonHelpButton::CloseBalloonHelp() {
  fHelpHint->hide();
}

bool TVellBalloonHelpButton::BalloonShowing() const {
  return fHelpHint->isVisible();
}

} // namespace norvane
