/*
 * Lays out and paints a banner of fixed height with an icon and two word-wrapped labels. The text
 * setters, a resize and a font change all end in HeaderPanelResize, which alone places the three
 * children. ApplyFonts has to run before that layout, because the title's height depends on its
 * font.
 */
#include "ui/DialogHeader.h"

#include "ui/ControlsCommon.h"
#include "ui/Style.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>

namespace norvane {

namespace {

// The low byte is red: 0x25 is 37, and the two 0x30 bytes are green and blue at 48.
constexpr TColor kHeaderColor = 0x00303025; // RGB(37, 48, 48)
constexpr TColor kHeaderTextColor = 0x00FFFFFF;
constexpr int kHeight = 90;
constexpr int kTextLeft = 150;
constexpr int kTextRight = 30;
constexpr int kTitleTop = 10;
constexpr int kTitleBottom = 15;

} // namespace

TDialogHeaderFrame::TDialogHeaderFrame(QWidget* pParent) : QFrame(pParent) {
  setObjectName(QStringLiteral("HeaderPanel"));
  setAutoFillBackground(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  fImage = new TProductIcon(this);
  fImage->setObjectName(QStringLiteral("HeaderImage"));
  fTitle = new QLabel(QStringLiteral("%s"), this);
  fTitle->setObjectName(QStringLiteral("HeaderTitleLabel"));
  fTitle->setWordWrap(true);
  fDescription = new QLabel(QStringLiteral("%s"), this);
  fDescription->setObjectName(QStringLiteral("HeaderDescriptionLabel"));
  fDescription->setWordWrap(true);
  // The children must exist by now: ApplyFonts and every later layout use them without a null
  // check.
  ApplyFonts();
  setFixedHeight(ScaleToControlDpi(this, kHeight));
}

void TDialogHeaderFrame::SetTitle(std::string_view pTitle) {
  fTitle->setText(QString::fromUtf8(pTitle.data(), static_cast<qsizetype>(pTitle.size())));
  HeaderPanelResize();
}

std::string TDialogHeaderFrame::Title() const {
  return fTitle->text().toStdString();
}

void TDialogHeaderFrame::SetDescription(std::string_view pDescription) {
  fDescription->setText(
      QString::fromUtf8(pDescription.data(), static_cast<qsizetype>(pDescription.size())));
  HeaderPanelResize();
}

std::string TDialogHeaderFrame::Description() const {
  return fDescription->text().toStdString();
}

QSize TDialogHeaderFrame::sizeHint() const {
  return {ScaleToControlDpi(this, 720), ScaleToControlDpi(this, kHeight)};
}

QSize TDialogHeaderFrame::minimumSizeHint() const {
  return {ScaleToControlDpi(this, kTextLeft + kTextRight + 100), ScaleToControlDpi(this, kHeight)};
}

void TDialogHeaderFrame::ApplyFonts() {
  // The flag keeps a font change that arrives during these calls from starting ApplyFonts again
  // through changeEvent.
  fApplyingFonts = true;
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, ToQColor(kHeaderTextColor));
  QFont title = font();
  title.setPixelSize(ScaleToControlDpi(this, 16));
  title.setBold(true);
  fTitle->setFont(title);
  fTitle->setPalette(palette);
  fDescription->setFont(font());
  fDescription->setPalette(palette);
  fApplyingFonts = false;
}

void TDialogHeaderFrame::HeaderPanelResize() {
  const int left = ScaleToControlDpi(this, kTextLeft);
  // At 96 dpi a banner 720 wide leaves 720 - 150 - 30 = 540 for the text. The lower bound of 1
  // keeps the width valid on a very narrow banner.
  const int textWidth = std::max(1, width() - left - ScaleToControlDpi(this, kTextRight));
  const int titleHeight = fTitle->heightForWidth(textWidth);
  const int top = ScaleToControlDpi(this, kTitleTop);
  const int height = this->height();
  if (fDescription->text().isEmpty()) {
    fDescription->hide();
    fTitle->setGeometry(left, std::max(0, (height - titleHeight) / 2), textWidth, titleHeight);
  } else {
    fDescription->show();
    fTitle->setGeometry(left, top, textWidth, titleHeight);
    // With a title 20 high at 96 dpi the description starts at 10 + 20 + 15 = 45 and gets 90 - 45
    // - 1 = 44 of height.
    const int descriptionTop = top + titleHeight + ScaleToControlDpi(this, kTitleBottom);
    // What does not fit inside the banner is cut; the banner never grows.
    fDescription->setGeometry(left, descriptionTop, textWidth,
                              std::max(0, height - descriptionTop - 1));
  }
  // At 96 dpi the icon's top is (90 - 64) / 2 = 13.
  const int image = ScaleToControlDpi(this, 64);
  fImage->setGeometry(ScaleToControlDpi(this, 42), std::max(0, (height - image) / 2), image, image);
}

void TDialogHeaderFrame::resizeEvent(QResizeEvent* pEvent) {
  QFrame::resizeEvent(pEvent);
  HeaderPanelResize();
}

void TDialogHeaderFrame::changeEvent(QEvent* pEvent) {
  QFrame::changeEvent(pEvent);
  if (pEvent->type() == QEvent::FontChange && !fApplyingFonts) {
    ApplyFonts();
    HeaderPanelResize();
  }
}

// Paints the whole area itself, which is why the constructor switches the automatic background
// off.
void TDialogHeaderFrame::paintEvent(QPaintEvent* /*pEvent*/) {
  QPainter painter(this);
  painter.fillRect(rect(), ToQColor(kHeaderColor));
}

} // namespace norvane
