/*
 * Implements the clickable entries of a navigation bar and the scrolling, resizable area that
 * stacks them. Presses on an entry, its label or its main panel meet in ChildMouseDown, and these,
 * the checkbox and the keyboard all end in DoClick, which brings up the linked control before it
 * calls OnClick. An entry's geometry comes from LayoutChildren, while paintEvent draws background,
 * image and badge from the same members, so a change of margins or images concerns both. The area
 * keeps a stretch as the last item of its layout, and its index methods count around it. Its right
 * edge strip is painted by the content widget but handled by the area's event filter, which turns
 * a drag there into a new width.
 */
#include "ui/PanelNavigation.h"

#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "ui/Controls.h"
#include "ui/ControlsCommon.h"
#include "ui/DialogsInput.h"
#include "ui/Form.h" // ui/Panel.h holds a QPointer<TVellAutoHideForm>
#include "ui/ImageList.h"
#include "ui/PageControl.h"

#include <QCheckBox>
#include <QDialog> // ui/Controls.h holds a QPointer<QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace norvane {
namespace {

// One query shared by all navigation panels. While it is empty, EditCaption uses
// DefaultCaptionQuery.
TCaptionQuery& CaptionQuery() {
  static TCaptionQuery query;
  return query;
}

bool DefaultCaptionQuery(QWidget*, const std::string& pTitle, const std::string& pPrompt,
                         std::string& pValue) {
  return TInputQuery::QueryString(pTitle, pPrompt, pValue);
}

/// The navigation's "%s" texts with the caption in place.
std::string FormatWithCaption(std::string_view pEnglish, std::string_view pCaption) {
  // Translated before the caption goes in, so the lookup sees the fixed text with its "%s" and the
  // caption itself stays as typed. In English, Inbox gives: Rename "Inbox".
  return StringReplace(Translate(pEnglish), "%s", pCaption, rfReplaceAll);
}

constexpr TColor kNavigationSelection = RGBColor(77, 131, 184);
// Used twice: as the light style's end colour of a selected button's fade, and as the area's
// initial gradient colour, so that the two meet in one tone.
constexpr TColor kNavigationFade = RGBColor(245, 245, 247);

} // namespace

// Hands back the query that was set before, so a caller can put it in for a while and restore the
// old one afterwards.
TCaptionQuery SetNavigationCaptionQuery(TCaptionQuery pQuery) {
  TCaptionQuery previous = std::move(CaptionQuery());
  CaptionQuery() = std::move(pQuery);
  return previous;
}

// ---------------------------------------------------------------------------
// TNavigationPanel

TNavigationPanel::TNavigationPanel(QWidget* pParent)
    : QWidget(pParent), fMainPanel(new TTransparentControl(this)), fCheckbox(new QCheckBox(this)),
      fLabel(new QLabel(fMainPanel)) {
  // The panel takes the keyboard focus itself and the checkbox takes none by click or Tab, so the
  // key handling below works for the whole entry.
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  fCheckbox->setFocusPolicy(Qt::NoFocus);
  // QCheckBox emits clicked for user clicks but not for setChecked, so changing the state in code
  // does not run DoClick.
  connect(fCheckbox, &QCheckBox::clicked, this, [this] { DoClick(); });
  fCheckbox->installEventFilter(this);
  fLabel->setAlignment(Qt::AlignCenter);
  fLabel->setBuddy(fCheckbox);
  fLabel->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  // The label takes its own mouse presses; the event filter passes them to ChildMouseDown.
  fLabel->installEventFilter(this);
  fMainPanel->OnMouseDown = [this](TTransparentControl&, Qt::MouseButton pButton,
                                   Qt::KeyboardModifiers, QPoint pPosition) {
    ChildMouseDown(fMainPanel, pButton, pPosition);
  };
  setMinimumHeight(ScaleToControlDpi(this, 28));
  LayoutChildren();
}

TNavigationPanel::~TNavigationPanel() = default;

std::string TNavigationPanel::Caption() const {
  // The label shows the caption shortened to its width.
  return fCaption;
}

void TNavigationPanel::SetCaption(std::string_view pCaption) {
  fCaption = std::string(pCaption);
  fLabel->setText(QString::fromStdString(fCaption));
  ApplyAutoWidth();
  update();
}

// The early return also protects fOldMarginRight: selecting twice would otherwise store the 0 set
// by the first call and lose the real margin.
void TNavigationPanel::SetSelected(bool pValue) {
  if (pValue == fSelected)
    return;
  fSelected = pValue;
  if (fMode == TNavigationPanelMode::Button) {
    // The selected entry reaches the content on its right.
    if (pValue) {
      // A right margin of 8 is kept here and becomes 0 while selected; deselecting puts the 8 back
      // and sets the store to -1. A margin that was 0 needs no restoring.
      fOldMarginRight = fMargins.right();
      fMargins.setRight(0);
    } else if (fOldMarginRight > 0) {
      fMargins.setRight(fOldMarginRight);
      fOldMarginRight = -1;
    }
    LayoutChildren();
  }
  PlaceProgress();
  update();
  // Inside a TNavigationArea these two are the content widget and the viewport, so the
  // surroundings of the entry are repainted with it.
  if (QWidget* parent = parentWidget()) {
    parent->update();
    if (QWidget* grandParent = parent->parentWidget())
      grandParent->update();
  }
}

bool TNavigationPanel::Checked() const {
  return fCheckbox->isChecked();
}

void TNavigationPanel::SetChecked(bool pValue) {
  if (pValue != Checked())
    SetCheckedWithoutClick(fCheckbox, pValue);
}

void TNavigationPanel::SetShowCheckbox(bool pValue) {
  if (pValue == fShowCheckbox)
    return;
  fShowCheckbox = pValue;
  fCheckbox->setVisible(pValue);
  fLabel->setBuddy(pValue ? fCheckbox : nullptr);
  // The layout comes first because it gives the checkbox the width that AutoWidthValue then adds.
  LayoutChildren();
  ApplyAutoWidth();
  update();
}

void TNavigationPanel::SetImageIndex(int pIndex) {
  if (pIndex == fImageIndex)
    return;
  fImageIndex = pIndex;
  update();
}

// The collection is neither copied nor deleted here and is read again on each paint, so it has to
// outlive its use by the panel.
void TNavigationPanel::SetImages(const TVellImageCollection* pImages, int pImageSizeAt96) {
  if (pImages == fImages && pImageSizeAt96 == fImageSizeAt96)
    return;
  fImages = pImages;
  fImageSizeAt96 = pImageSizeAt96;
  ApplyAutoWidth();
  update();
}

void TNavigationPanel::SetImageLeft(bool pValue) {
  fImageLeft = pValue;
  fLabel->setAlignment(pValue ? (Qt::AlignRight | Qt::AlignVCenter) : Qt::AlignCenter);
  LayoutChildren();
  ApplyAutoWidth();
  update();
}

void TNavigationPanel::SetAutoWidth(bool pValue) {
  fAutoWidth = pValue;
  if (pValue) {
    ApplyAutoWidth();
  } else {
    // setFixedWidth sets both the minimum and the maximum, so both have to be released before a
    // layout can size the panel again.
    setMinimumWidth(0);
    setMaximumWidth(QWIDGETSIZE_MAX);
  }
}

void TNavigationPanel::SetHighlightText(std::string_view pText) {
  if (pText == fHighlightText)
    return;
  fHighlightText = std::string(pText);
  update();
}

void TNavigationPanel::SetMode(TNavigationPanelMode pMode) {
  fMode = pMode;
  PlaceProgress();
  update();
}

void TNavigationPanel::SetMargins(QMargins pMarginsAt96) {
  fMargins = pMarginsAt96;
  LayoutChildren();
  update();
}

void TNavigationPanel::SetColor(TColor pColor) {
  fColor = pColor;
  update();
}

TColor TNavigationPanel::Color() const {
  if (fColor != kColorNone)
    return fColor;
  return FromQColor(palette().color(QPalette::Window));
}

// The bar exists only while work is in progress, so fProgress also serves as the state; a repeated
// call with the same value does nothing.
void TNavigationPanel::SetInProgress(bool pValue) {
  if (pValue && !fProgress) {
    fProgress = new QProgressBar(this);
    fProgress->setRange(0, 0); // marquee
    fProgress->setTextVisible(false);
    // Presses on the bar go through to the panel below it.
    fProgress->setAttribute(Qt::WA_TransparentForMouseEvents);
    PlaceProgress();
    // A child created after its parent was shown stays hidden until it is shown itself. It is
    // placed first so that it does not appear at a default position.
    fProgress->show();
  } else if (!pValue && fProgress) {
    delete fProgress;
    fProgress = nullptr;
  }
}

// The query gets the current caption in value and writes the new one back to it; title and prompt
// are made beforehand and keep the old name. A cancelled query changes nothing and calls no
// handler.
bool TNavigationPanel::EditCaption() {
  std::string value = Caption();
  const std::string title = FormatWithCaption("Rename \"%s\"", value);
  const std::string prompt = FormatWithCaption("Please enter a new Name for \"%s\"", value);
  const TCaptionQuery& query = CaptionQuery();
  const bool confirmed =
      query ? query(this, title, prompt, value) : DefaultCaptionQuery(this, title, prompt, value);
  if (!confirmed)
    return false;
  SetCaption(value);
  if (OnEditCaption)
    OnEditCaption(*this);
  return true;
}

void TNavigationPanel::DoClick() {
  setFocus(Qt::OtherFocusReason);
  // A page of a QTabWidget sits in the tab widget's inner QStackedWidget, so the tab widget is the
  // parent of the page's parent. The most specific owner has to be tried first: switching the
  // inner stack directly would leave the tab bar on the old tab. A control in no stack is just
  // shown.
  if (QWidget* control = fFocusControl) {
    QWidget* parent = control->parentWidget();
    auto* stack = qobject_cast<QStackedWidget*>(parent);
    auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
    if (auto* pages = qobject_cast<TVellPageControl*>(tabs))
      pages->SetActivePage(control);
    else if (tabs)
      tabs->setCurrentWidget(control);
    else if (stack)
      stack->setCurrentWidget(control);
    else
      control->setVisible(true);
  }
  // Called last, so the handler finds the linked control already in front.
  if (OnClick)
    OnClick(*this);
}

int TNavigationPanel::ImageSize() const {
  return ScaleToControlDpi(this, fImageSizeAt96);
}

// At 96 dpi a caption of 50 pixels with a 16 pixel image on its left and no checkbox gives 50 + 6
// + 16 + 12 = 84. A caption narrower than 20 pixels counts as 20, so an empty one still leaves
// something to click.
int TNavigationPanel::AutoWidthValue() const {
  const int text = fontMetrics().horizontalAdvance(QString::fromStdString(Caption()));
  int width = std::max(text, ScaleToControlDpi(this, 20)) + ScaleToControlDpi(this, 6);
  if (fImageLeft && fImages)
    width += ImageSize();
  if (fShowCheckbox)
    width += fCheckbox->width();
  if (fImages && fImageIndex != -1)
    width += 2 * ScaleToControlDpi(this, 6);
  return width;
}

void TNavigationPanel::ApplyAutoWidth() {
  if (fAutoWidth)
    setFixedWidth(AutoWidthValue());
}

// An image above the caption adds its height, one on the left does not: at 96 dpi a 32 pixel image
// gives a height of 60 or 28.
QSize TNavigationPanel::sizeHint() const {
  const int imageHeight = fImages && !fImageLeft ? ImageSize() : 0;
  return QSize(AutoWidthValue(), ScaleToControlDpi(this, 28) + imageHeight);
}

TColor TNavigationPanel::SelectionColor() const {
  return fMode == TNavigationPanelMode::Tab ? ResolveSystemColor(clWindow) : kNavigationSelection;
}

bool TNavigationPanel::HasFocusInside() const {
  return hasFocus() || fCheckbox->hasFocus();
}

// An unselected tab without focus gets its own colour as the frame, so no frame shows against the
// plain background.
TColor TNavigationPanel::FrameColor() const {
  if (fMode == TNavigationPanelMode::Tab) {
    if (HasFocusInside())
      return TColorHelper::IsDark(Color()) ? RGBColor(255, 255, 255) : RGBColor(128, 128, 128);
    return fSelected ? ResolveSystemColor(clActiveBorder) : Color();
  }
  return HasFocusInside() ? SelectionColor() : ResolveSystemColor(clActiveBorder);
}

// Under the mouse, dark colours are shifted up and light ones down by 26 per channel, so the
// change has room at both ends of the scale.
TColor TNavigationPanel::BackgroundColor() const {
  const TColor color = Color();
  if (!fHot)
    return color;
  return TColorHelper::IsDark(color) ? TColorHelper::IncreaseRgbValues(color, 26, 26, 26)
                                     : TColorHelper::IncreaseRgbValues(color, -26, -26, -26);
}

QRect TNavigationPanel::MainPanelRect() const {
  return fMainPanel->geometry();
}

// Places the children from the current size, margins and flags, so it has to run after a change of
// any of them. The steps build on each other: the checkbox decides where the main panel starts,
// and the main panel's size decides the label's.
void TNavigationPanel::LayoutChildren() {
  const QMargins margins(
      ScaleToControlDpi(this, fMargins.left()), ScaleToControlDpi(this, fMargins.top()),
      ScaleToControlDpi(this, fMargins.right()), ScaleToControlDpi(this, fMargins.bottom()));
  const QRect inner = rect().marginsRemoved(margins);
  int left = inner.left();
  const int checkWidth = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, fCheckbox) +
                         ScaleToControlDpi(this, 3);
  if (fShowCheckbox) {
    const int top = inner.top() + ScaleToControlDpi(this, 1);
    fCheckbox->setGeometry(left + ScaleToControlDpi(this, 6), top, checkWidth,
                           inner.height() - 2 * ScaleToControlDpi(this, 1));
    // QRect::right() is the last pixel inside, so the next free one is 1 further. With left at 0,
    // 96 dpi and a checkWidth of 16 the box covers 6 to 21 and the main panel starts at 22.
    left = fCheckbox->geometry().right() + 1;
  } else {
    // The hidden checkbox keeps a valid width for the time it is shown again.
    fCheckbox->setFixedWidth(checkWidth);
  }
  fMainPanel->setGeometry(QRect(QPoint(left, inner.top()), inner.bottomRight()));
  const int labelHeight = ScaleToControlDpi(this, 20);
  const int labelLeft = fImageLeft ? 0 : ScaleToControlDpi(this, 12);
  const int labelRight = ScaleToControlDpi(this, fImageLeft ? 6 : 3);
  // In a main panel 48 pixels high at 96 dpi the label stands at 28 under an image; without one,
  // in a height of 28, it stands at 4.
  const int labelTop = fImages && !fImageLeft
                           ? fMainPanel->height() - labelHeight
                           : (fMainPanel->height() - labelHeight) / 2; // alone: centred
  fLabel->setGeometry(labelLeft, std::max(0, labelTop),
                      std::max(0, fMainPanel->width() - labelLeft - labelRight), labelHeight);
  // In the interface language, with an end ellipsis.
  fLabel->setText(fLabel->fontMetrics().elidedText(QString::fromStdString(Translate(fCaption)),
                                                   Qt::ElideRight, fLabel->width()));
  PlaceProgress();
}

void TNavigationPanel::PlaceProgress() {
  if (!fProgress)
    return;
  // A selected button has the selection bar at its left, so the progress bar starts further in.
  const int leftMargin = fMode == TNavigationPanelMode::Button
                             ? ScaleToControlDpi(this, fSelected ? 7 : 2)
                             : ScaleToControlDpi(this, 2);
  const int height = ScaleToControlDpi(this, 2);
  // Near the bottom edge: in a panel 28 pixels high at 96 dpi the bar takes rows 24 and 25.
  fProgress->setGeometry(leftMargin, this->height() - height - ScaleToControlDpi(this, 1) - 1,
                         width() - leftMargin - ScaleToControlDpi(this, 2), height);
}

QRect TNavigationPanel::BadgeRect() const {
  if (fHighlightText.empty())
    return {};
  const int p = ScaleToControlDpi(this, 3);
  const QSize extent =
      fontMetrics().size(Qt::TextSingleLine, QString::fromStdString(fHighlightText));
  // The width holds the text and 5 p, and the start leaves one more p free at the right. At 96 dpi
  // p is 3, so a text 10 pixels wide in a panel of 100 gives x = 72 and a width of 25, ending 3
  // pixels before the edge.
  return QRect(RoundHalfEven(width() - extent.width() - 6.0 * p), p, extent.width() + 5 * p,
               extent.height() + p);
}

void TNavigationPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QMargins margins(
      ScaleToControlDpi(this, fMargins.left()), ScaleToControlDpi(this, fMargins.top()),
      ScaleToControlDpi(this, fMargins.right()), ScaleToControlDpi(this, fMargins.bottom()));
  // The half pixel puts the one-pixel pen on pixel centres; with antialiasing the lines would
  // otherwise spread over two pixels. The margins are the ones LayoutChildren uses, so frame and
  // children stay aligned.
  const QRectF area = QRectF(rect().marginsRemoved(margins)).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal corner = ScaleToControlDpi(this, 6) / 2.0;
  const QColor background = ToQColor(BackgroundColor());
  const QColor frame = ToQColor(FrameColor());
  const QColor selection = ToQColor(SelectionColor());
  const bool focused = HasFocusInside();
  painter.setPen(frame);
  painter.setBrush(background);
  switch (fMode) {
  case TNavigationPanelMode::Tab: {
    if (fSelected)
      painter.setBrush(selection);
    // Only the top corners show.
    painter.drawRoundedRect(area.adjusted(0, 0, 0, 3), corner, corner);
    if (focused) {
      painter.setBrush(Qt::NoBrush);
      painter.setPen(TColorHelper::IsDark(Color()) ? Qt::white : Qt::black);
      painter.drawRoundedRect(area.adjusted(1, 1, -1, 3), corner, corner);
    }
    break;
  }
  case TNavigationPanelMode::LeftTab: {
    if (fSelected) {
      // Pen and brush share one colour to hide the outline; only the bottom line is then drawn in
      // the frame colour.
      painter.setPen(ToQColor(clBtnFace));
      painter.setBrush(ToQColor(clBtnFace));
      painter.drawRect(area);
      painter.setPen(frame);
      painter.drawLine(area.bottomLeft(), area.bottomRight());
    } else {
      painter.drawRect(area);
      painter.drawLine(area.topRight(), area.bottomRight());
    }
    if (focused) {
      painter.setBrush(Qt::NoBrush);
      painter.setPen(selection);
      if (fSelected) // open towards the content
        painter.drawPolyline(
            QPolygonF({area.topRight(), area.topLeft(), area.bottomLeft(), area.bottomRight()}));
      else
        painter.drawRect(area.adjusted(1, 1, -1, -1));
    }
    break;
  }
  case TNavigationPanelMode::Button: {
    painter.drawRoundedRect(area, corner, corner);
    if (fSelected) {
      const int s5 = ScaleToControlDpi(this, 5);
      // Kept 5 scaled pixels from the top and bottom of the panel; the lower limit of 0 covers
      // panels too low for that.
      painter.fillRect(QRect(static_cast<int>(area.left()) + s5, s5, ScaleToControlDpi(this, 3),
                             std::max(0, height() - 2 * s5)),
                       selection);
    }
    if (focused) {
      painter.setBrush(Qt::NoBrush);
      painter.setPen(selection);
      painter.drawRoundedRect(area, corner, corner);
    }
    if (fSelected) {
      const int fade = ScaleToControlDpi(this, 55);
      const int inset = ScaleToControlDpi(this, 1);
      // In a panel 200 pixels wide without side margins at 96 dpi the fade covers columns 145 to
      // 199. It is painted after the frame and hides its right side, so the entry looks open
      // towards the content, while the inset spares the top and bottom lines.
      const QRect fadeRect(static_cast<int>(area.right()) - fade + 1,
                           static_cast<int>(area.top()) + inset, fade,
                           static_cast<int>(area.height()) - 2 * inset);
      GradientFillRect(painter, TGradientDirection::gdHorizontal, fadeRect, BackgroundColor(),
                       IsDarkStyleActive() ? FromQColor(palette().color(QPalette::Window))
                                           : kNavigationFade);
    }
    break;
  }
  }
  // The image.
  if (fImages && fImageIndex >= 0 && fImageIndex < fImages->Count()) {
    const int size = ImageSize();
    const QRect main = MainPanelRect();
    QPoint at;
    if (fImageLeft) {
      int x = main.left() + ScaleToControlDpi(this, 6);
      // A stored margin above 0 means a selected button whose right margin was taken away. It is
      // kept at 96 dpi like fMargins and so is scaled here.
      if (fOldMarginRight > 0)
        x -= ScaleToControlDpi(this, fOldMarginRight);
      at = QPoint(x, main.top() + RoundHalfEven(main.height() / 2.0 - size / 2.0));
    } else {
      // Centred in the space above the label: with a main panel 48 high, a label of 20 and an
      // image of 16 the top is at 14 - 8 = 6.
      at =
          QPoint(main.left() + (main.width() - size) / 2,
                 main.top() + RoundHalfEven((main.height() - fLabel->height()) / 2.0 - size / 2.0));
    }
    painter.drawImage(QRect(at, QSize(size, size)), fImages->GetImage(fImageIndex, size));
  }
  // The badge.
  if (!fHighlightText.empty()) {
    // Painted after the image so that it lies on top; the alpha of 200 lets a little of what is
    // below show through.
    const QRect badge = BadgeRect();
    QColor grey(100, 100, 100);
    grey.setAlpha(200);
    painter.setPen(Qt::NoPen);
    painter.setBrush(grey);
    const qreal arc = ScaleToControlDpi(this, 13) / 2.0;
    painter.drawRoundedRect(badge, arc, arc);
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(badge, Qt::AlignCenter, QString::fromStdString(fHighlightText));
  }
}

void TNavigationPanel::keyPressEvent(QKeyEvent* pEvent) {
  switch (pEvent->key()) {
  case Qt::Key_Space:
    // OnClick runs before the box is toggled and so sees the old state. setChecked emits no
    // clicked signal, which keeps DoClick from running twice. The checkbox is used after the
    // handler returns, so OnClick must not delete the panel.
    DoClick();
    fCheckbox->setChecked(!fCheckbox->isChecked());
    return;
  case Qt::Key_Return:
  case Qt::Key_Enter:
    DoClick();
    return;
  case Qt::Key_F2:
    if (fEditable)
      EditCaption();
    // F2 ends here even when the caption cannot be edited; it does not reach the parent.
    return;
  default:
    QWidget::keyPressEvent(pEvent);
  }
}

void TNavigationPanel::mousePressEvent(QMouseEvent* pEvent) {
  ChildMouseDown(this, pEvent->button(), pEvent->position().toPoint());
}

// Handlers get the position in panel coordinates whichever child was pressed. OnMouseDown is
// called for every button and before the click, and only the left button clicks.
void TNavigationPanel::ChildMouseDown(QWidget* pChild, Qt::MouseButton pButton, QPoint pPosition) {
  const QPoint position = pChild == this ? pPosition : pChild->mapTo(this, pPosition);
  if (OnMouseDown)
    OnMouseDown(*this, pButton, position);
  if (pButton == Qt::LeftButton)
    DoClick();
}

bool TNavigationPanel::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (pWatched == fLabel && pEvent->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(pEvent);
    ChildMouseDown(fLabel, mouse->button(), mouse->position().toPoint());
    // The press ends here; passed on, it could reach the panel by way of the label's parents and
    // click a second time.
    return true;
  }
  // The frame depends on the checkbox's focus too, and the panel gets no focus event of its own
  // for that.
  if (pWatched == fCheckbox &&
      (pEvent->type() == QEvent::FocusIn || pEvent->type() == QEvent::FocusOut))
    update();
  return QWidget::eventFilter(pWatched, pEvent);
}

void TNavigationPanel::enterEvent(QEnterEvent* pEvent) {
  fHot = true;
  update();
  QWidget::enterEvent(pEvent);
}

void TNavigationPanel::leaveEvent(QEvent* pEvent) {
  fHot = false;
  update();
  QWidget::leaveEvent(pEvent);
}

void TNavigationPanel::focusInEvent(QFocusEvent* pEvent) {
  update();
  QWidget::focusInEvent(pEvent);
}

void TNavigationPanel::focusOutEvent(QFocusEvent* pEvent) {
  update();
  QWidget::focusOutEvent(pEvent);
}

void TNavigationPanel::resizeEvent(QResizeEvent* pEvent) {
  QWidget::resizeEvent(pEvent);
  LayoutChildren();
}

void TNavigationPanel::changeEvent(QEvent* pEvent) {
  QWidget::changeEvent(pEvent);
  if (pEvent->type() == QEvent::FontChange) {
    // The width depends on the font's metrics, and the label is then shortened to the new width,
    // so the order matters.
    ApplyAutoWidth();
    LayoutChildren();
  }
}

// ---------------------------------------------------------------------------
// TNavigationArea

/// The stack's widget: it paints the area's edge strip at its right edge.
class TNavigationContent : public QWidget {
public:
  // Mouse tracking sends moves without a pressed button as well; the area's filter needs them to
  // change the cursor over the edge strip.
  explicit TNavigationContent(TNavigationArea& pArea) : QWidget(nullptr), fArea(pArea) {
    setMouseTracking(true);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect strip = fArea.EdgeStrip();
    // The strip is given in the area's coordinates. Mapping it to this widget, which scrolls,
    // keeps it fixed at the visible right edge.
    fArea.PaintEdge(painter, QRect(mapFrom(&fArea, strip.topLeft()), strip.size()));
  }

private:
  TNavigationArea& fArea;
};

TNavigationArea::TNavigationArea(QWidget* pParent)
    : TCompositedScrollBox(pParent), fGradientColor(kNavigationFade),
      fRightBorderColor(clActiveBorder) {
  // The vertical scroll bar stands at the left; the entries read left to
  // right.
  setLayoutDirection(Qt::RightToLeft);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(true);
  auto* content = new TNavigationContent(*this);
  content->setLayoutDirection(Qt::LeftToRight);
  fContentPanel = content;
  fStack = new QVBoxLayout(content);
  fStack->setSpacing(ScaleToControlDpi(this, 2));
  // The right margin equals the width of EdgeStrip, so entries do not cover the strip. Both values
  // have to change together.
  fStack->setContentsMargins(0, 0, ScaleToControlDpi(this, 8), 0);
  // The stretch takes the spare height and keeps the entries at the top. It has to stay the last
  // item, as the methods below count on it.
  fStack->addStretch(1);
  setWidget(content);
  content->installEventFilter(this);
  viewport()->installEventFilter(this);
}

TNavigationArea::~TNavigationArea() = default;

void TNavigationArea::AddControl(QWidget* pControl) {
  // Before the closing stretch.
  fStack->insertWidget(fStack->count() - 1, pControl);
}

// The last index belongs to the stretch and is not an entry's; a control that is not in the stack
// gives -1.
int TNavigationArea::GetControlIndex(QWidget* pControl) const {
  const int index = fStack->indexOf(pControl);
  return index < fStack->count() - 1 ? index : -1;
}

// The index is the one the control has afterwards, since it is taken out first. Moving A to 2 in
// A, B, C, D gives B, C, A, D. Values out of range go to the first or last place, still before the
// stretch.
void TNavigationArea::SetControlIndex(QWidget* pControl, int pIndex) {
  const int current = GetControlIndex(pControl);
  if (current < 0)
    return;
  fStack->removeWidget(pControl);
  const int last = fStack->count() - 1; // entries left, the stretch after them
  fStack->insertWidget(std::clamp(pIndex, 0, last), pControl);
}

int TNavigationArea::Spacing() const {
  return UnscaleFromDpi(fStack->spacing(), LogicalDpi(this));
}

void TNavigationArea::SetSpacing(int pSpacingAt96) {
  fStack->setSpacing(ScaleToControlDpi(this, pSpacingAt96));
}

void TNavigationArea::SetGradientColor(TColor pColor) {
  fGradientColor = pColor;
  fContentPanel->update();
}

void TNavigationArea::SetRightBorderColor(TColor pColor) {
  fRightBorderColor = pColor;
  fContentPanel->update();
}

// In the area's own coordinates, for both painting and mouse handling: a width of 200 at 96 dpi
// gives columns 192 to 199.
QRect TNavigationArea::EdgeStrip() const {
  const int strip = ScaleToControlDpi(this, 8);
  return QRect(width() - strip, 0, strip, height());
}

// kColorNone switches off each part by itself: without a gradient colour only the line is drawn,
// and without a border colour the gradient ends in a shade of clActiveBorder and has no line. In
// the dark style the gradient colour decides only whether there is a gradient; its start comes
// from the palette.
void TNavigationArea::PaintEdge(QPainter& pPainter, const QRect& pStrip) {
  if (fGradientColor != kColorNone) {
    const TColor border = fRightBorderColor == kColorNone ? clActiveBorder : fRightBorderColor;
    if (IsDarkStyleActive())
      GradientFillRect(pPainter, TGradientDirection::gdHorizontal, pStrip,
                       FromQColor(palette().color(QPalette::Window)),
                       TColorHelper::IncreaseRgbValues(ResolveSystemColor(border), -32, -32, -32));
    else
      GradientFillRect(pPainter, TGradientDirection::gdHorizontal, pStrip, fGradientColor,
                       TColorHelper::IncreaseRgbValues(ResolveSystemColor(border), 38, 38, 38));
  }
  if (fRightBorderColor != kColorNone) {
    pPainter.setPen(ToQColor(fRightBorderColor));
    pPainter.drawLine(pStrip.right(), pStrip.top(), pStrip.right(), pStrip.bottom());
  }
}

bool TNavigationArea::eventFilter(QObject* pWatched, QEvent* pEvent) {
  // The scroll area watches its own parts from its construction on, before
  // the content panel exists.
  if (!fContentPanel || (pWatched != fContentPanel && pWatched != viewport()))
    return TCompositedScrollBox::eventFilter(pWatched, pEvent);
  auto* widget = static_cast<QWidget*>(pWatched);
  switch (pEvent->type()) {
  case QEvent::MouseButtonPress: {
    auto* mouse = static_cast<QMouseEvent*>(pEvent);
    const QPoint here = widget->mapTo(this, mouse->position().toPoint());
    if (mouse->button() == Qt::LeftButton && EdgeStrip().contains(here)) {
      // Global coordinates keep their meaning while the area changes its size under the mouse.
      fDragStartX = static_cast<int>(mouse->globalPosition().x());
      fDragStartWidth = width();
      return true;
    }
    break;
  }
  case QEvent::MouseMove: {
    auto* mouse = static_cast<QMouseEvent*>(pEvent);
    if (fDragStartX >= 0) {
      const int dx = static_cast<int>(mouse->globalPosition().x()) - fDragStartX;
      // Measured from the start of the drag, not from the last move, so the edge meets the pointer
      // again after the lower limit held it. From a width of 200, 30 pixels to the right give 230,
      // and 200 to the left give 40 at 96 dpi.
      setFixedWidth(std::max(ScaleToControlDpi(this, 40), fDragStartWidth + dx));
      return true;
    }
    const QPoint here = widget->mapTo(this, mouse->position().toPoint());
    widget->setCursor(EdgeStrip().contains(here) ? Qt::SizeHorCursor : Qt::ArrowCursor);
    break;
  }
  case QEvent::MouseButtonRelease:
    if (fDragStartX >= 0) {
      // Ends the drag; later moves only choose the cursor again.
      fDragStartX = -1;
      return true;
    }
    break;
  default:
    break;
  }
  // QScrollArea follows its content's size through this same filter, so events not used up above
  // have to go on to it.
  return TCompositedScrollBox::eventFilter(pWatched, pEvent);
}

// The strip moves with the right edge, so the content is repainted to clear it from the old place
// and draw it at the new one.
void TNavigationArea::resizeEvent(QResizeEvent* pEvent) {
  TCompositedScrollBox::resizeEvent(pEvent);
  fContentPanel->update();
}

} // namespace norvane
