/*
 * Shows a frameless, dark about window and runs it as a modal dialog. TAboutAction keeps a
 * TVellAboutBox, whose Execute builds a TVellAboutForm for one run and hands it the product
 * address and the bitness switch. The form's constructor makes and fills the controls; the setters
 * and showEvent then go back through ArrangeControls, which computes the whole layout anew. A
 * click on a link opens its address, while a right click stores it for the popup menu that the
 * links share. The close button, the close image and the keys all end the dialog with accept().
 */
#include "ui/About.h"

#include "foundation/Product.h"
#include "foundation/Version.h"
#include "settings/GlobalOptions.h"
#include "ui/Clipboard.h"
#include "ui/Controls.h"
#include "ui/ControlsCommon.h"
#include "ui/Dialogs.h"
#include "ui/Form.h"
#include "ui/Graphics.h"
#include "ui/Style.h"
#include "ui/detail/Translation.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace norvane {
namespace {

using detail::ToQ;

// The form's own colours ($00BBGGRR): dark slate, its line, the green of
// the close button and its hover shade.
constexpr TColor kFormColor = 0x302E25;
constexpr TColor kLineColor = 0x85847A;
constexpr TColor kTextColor = 0xFFFFFF;

TColor CloseColor() {
  return TColorHelper::ToColor(0x00A64A);
}
TColor CloseHotColor() {
  return TColorHelper::ToColor(0x009945);
}

// Fills in just the first %s; a translation without one comes back unchanged.
std::string ReplacePlaceholder(std::string pPattern, std::string_view pValue) {
  if (const size_t at = pPattern.find("%s"); at != std::string::npos)
    pPattern.replace(at, 2, pValue);
  return pPattern;
}

/// The address without its scheme ("https://").
std::string RemoveUrlScheme(std::string_view pAddress) {
  // Without "://" the address is returned whole, and an empty one stays empty; + 3 steps over the
  // three characters.
  const size_t scheme = pAddress.find("://");
  return std::string(scheme == std::string_view::npos ? pAddress : pAddress.substr(scheme + 3));
}

// The size is in logical pixels; the device pixel ratio asks for more real ones, 200 x 22 for a
// logo of 100 x 11 at ratio 2, so it stays sharp.
QPixmap ResourcePixmap(std::string_view pName, QSize pSize, const QWidget& pWidget) {
  return ProgramResourceIcon(pName).pixmap(pSize, pWidget.devicePixelRatioF());
}

} // namespace

namespace detail {

/// A link of the about form: underlined, a hand over it; a click opens its
/// address, its context menu offers to copy or open it.
class TAboutLink : public QLabel {
public:
  TAboutLink(QWidget* pParent, const char* pName) : QLabel(pParent) {
    setObjectName(QLatin1String(pName));
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    setCursor(Qt::PointingHandCursor);
    setContextMenuPolicy(Qt::CustomContextMenu);
  }
  std::string Url;

protected:
  // Acts on release inside the label, so a press can be taken back by dragging off it. A link
  // without an address does nothing.
  void mouseReleaseEvent(QMouseEvent* pEvent) override {
    if (pEvent->button() == Qt::LeftButton && rect().contains(pEvent->position().toPoint()) &&
        !Url.empty())
      TDialog::OpenUrl(Url);
    QLabel::mouseReleaseEvent(pEvent);
  }
};

/// The green close button with its hover shade and rounded corners.
class TAboutCloseButton : public QLabel {
public:
  explicit TAboutCloseButton(QDialog& pForm) : QLabel(&pForm), fForm(pForm) {
    setObjectName(QStringLiteral("ClosePanel"));
    setAlignment(Qt::AlignCenter);
    // A label leaves its background to the parent; without this the palette's Window colour would
    // not be painted.
    setAutoFillBackground(true);
    setCursor(Qt::PointingHandCursor);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
    SetColour(CloseColor());
  }
  TColor Colour() const { return FromQColor(palette().color(QPalette::Window)); }

protected:
  void enterEvent(QEnterEvent* pEvent) override {
    QLabel::enterEvent(pEvent);
    SetColour(CloseHotColor());
  }
  void leaveEvent(QEvent* pEvent) override {
    QLabel::leaveEvent(pEvent);
    SetColour(CloseColor());
  }
  void mouseReleaseEvent(QMouseEvent* pEvent) override {
    QLabel::mouseReleaseEvent(pEvent);
    if (pEvent->button() == Qt::LeftButton && rect().contains(pEvent->position().toPoint()))
      fForm.accept();
  }

private:
  void SetColour(TColor pColour) {
    QPalette colours = palette();
    colours.setColor(QPalette::Window, ToQColor(pColour));
    colours.setColor(QPalette::WindowText, ToQColor(kTextColor));
    setPalette(colours);
  }
  QDialog& fForm;
};

} // namespace detail

// ---------------------------------------------------------------------------
// TVellAboutForm

TVellAboutForm::TVellAboutForm(QWidget* pParent)
    : QDialog(pParent ? pParent->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("VellAboutForm"));
  // The dark design of the form, whatever the program's style.
  QPalette colours = palette();
  // All three groups are set, or the form would change its colours when it loses the focus or is
  // disabled.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, QPalette::Window, ToQColor(kFormColor));
    colours.setColor(group, QPalette::WindowText, ToQColor(kTextColor));
  }
  setPalette(colours);
  setAutoFillBackground(true);
  QFont text = font();
  text.setPointSizeF(10.5); // 14 pixels at 96 dpi
  setFont(text);
  resize(ScaleToControlDpi(this, 600), ScaleToControlDpi(this, 448));

  auto label = [this](const char* pName) {
    auto* created = new QLabel(this);
    created->setObjectName(QLatin1String(pName));
    return created;
  };
  fRightsLabel = label("RightsLabel");
  fAboutLabel = label("AboutLabel");
  fSupport = new detail::TAboutLink(this, "Support");
  fVersionLabel = label("VersionLabel");
  fWWW = new detail::TAboutLink(this, "WWW");
  fProductNameLabel = label("ProductNameLabel");
  fProductHomeLink = new detail::TAboutLink(this, "ProductHomeLink");
  fOutDatedLabel = label("OutDatedLabel");
  fLinkPopupMenu = new QMenu(this);
  fLinkPopupMenu->setObjectName(QStringLiteral("LinkPopupMenu"));
  QAction* copyUrl = fLinkPopupMenu->addAction(ToQ(Translate("Copy URL")));
  copyUrl->setObjectName(QStringLiteral("CopyURL1"));
  QAction* openUrl = fLinkPopupMenu->addAction(ToQ(Translate("Open URL")));
  openUrl->setObjectName(QStringLiteral("OpenURL1"));
  // One menu serves all the links: the address is read when the entry is chosen, from what
  // OpenLinkMenu stored last.
  connect(copyUrl, &QAction::triggered, this, [this] {
    const std::shared_ptr<IVellClipboard> clipboard = GetClipboardWithRetry(true);
    CopyToClipboardWithRetry(clipboard.get(), fLastLinkTarget);
  });
  connect(openUrl, &QAction::triggered, this, [this] {
    if (!fLastLinkOpenCommand.empty())
      TDialog::OpenUrl(fLastLinkOpenCommand);
  });
  fBitnessLabel = label("BitnessLabel");
  fClosePanel = new detail::TAboutCloseButton(*this);
  fProgramIcon = new TProductIcon(this);
  fProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
  fLogo = label("Logo");
  fCloseImage = label("CloseImage");
  fCloseImage->setCursor(Qt::PointingHandCursor);
  fCloseImage->installEventFilter(this);
  fCloseImage->setAttribute(Qt::WA_Hover);

  const TProductInfo product = ProductInfo();
  fAboutLabel->setText(ToQ(ReplacePlaceholder(
      Translate("About %s"), product.ProductName({TAdditionalProductInfo::piEdition}))));
  fProductNameLabel->setText(ToQ(product.ProductName()));
  QFont title = font();
  title.setPointSize(21);
  title.setBold(true);
  fProductNameLabel->setFont(title);
  fProductNameLabel->setWordWrap(true);
  fWWW->Url = TProductInfo::VellHomeURL();
  fWWW->setText(ToQ(RemoveUrlScheme(fWWW->Url)));
  fProductHomeLink->setText(ToQ(Translate("Product Page")));
  fSupport->setText(ToQ(Translate("Support")));
  fSupport->Url = product.KnowledgeBasePage();
  // The maker's addresses are settings; a link without one is not shown.
  fWWW->setVisible(!fWWW->Url.empty());
  fSupport->setVisible(!fSupport->Url.empty());
  fVersionLabel->setText(ToQ(
      ReplacePlaceholder(Translate("Version %s"), std::string(TVersion::ProgramVersionText()))));
  fOutDatedLabel->setText(ToQ(Translate("OUTDATED")));
  QFont bold = font();
  bold.setBold(true);
  fOutDatedLabel->setFont(bold);
  fBitnessLabel->hide();
  fRightsLabel->setText(ToQ(Translate("© VELL Software. All rights reserved.")));
  fClosePanel->setText(ToQ(Translate("Close")));
  for (detail::TAboutLink* link : {fWWW, fProductHomeLink, fSupport})
    connect(link, &QWidget::customContextMenuRequested, this,
            [this, link](QPoint pAt) { OpenLinkMenu(*link, link->mapToGlobal(pAt)); });
  fProductHomeLink->hide();
  ArrangeControls();
}

TVellAboutForm::~TVellAboutForm() = default;

QLabel* TVellAboutForm::WWW() const {
  return fWWW;
}
QLabel* TVellAboutForm::ProductHomeLink() const {
  return fProductHomeLink;
}
QLabel* TVellAboutForm::Support() const {
  return fSupport;
}
QWidget* TVellAboutForm::ClosePanel() const {
  return fClosePanel;
}

// An empty address hides the link. The controls are arranged again either way, as the Support link
// moves into or out of its place.
void TVellAboutForm::SetProductHomeLinkUrl(std::string_view pUrl) {
  fProductHomeLinkUrl = std::string(pUrl);
  fProductHomeLink->Url = fProductHomeLinkUrl;
  fProductHomeLink->setVisible(!fProductHomeLinkUrl.empty());
  ArrangeControls();
}

void TVellAboutForm::SetShowBitness(bool pValue) {
  fShowBitness = pValue;
  if (pValue)
    fBitnessLabel->setText(ToQ(ProductInfo().Bitness()));
  fBitnessLabel->setVisible(pValue);
  ArrangeControls();
}

// Keeps a row's distance from the bottom as in a form 448 high: 322 lies 126 above the bottom, so
// at a height of 500 it comes to 374.
int TVellAboutForm::BottomAnchored(int pTopAt96) const {
  return height() - ScaleToControlDpi(this, 448 - pTopAt96);
}

// Places the controls mostly from the top down, many from the geometry of one placed before, so
// the order of the steps matters. The setters call it after a change of text or visibility, and
// showEvent once more.
void TVellAboutForm::ArrangeControls() {
  auto s = [this](int pPixels) { return ScaleToControlDpi(this, pPixels); };
  // Sized before it is moved: the next control is placed by this one's bottom edge.
  auto place = [](QLabel* pLabel, int pX, int pY) {
    pLabel->adjustSize();
    pLabel->move(pX, pY);
  };
  place(fAboutLabel, s(32), s(30));
  // isVisibleTo also works before the form is on the screen, where isVisible would be false.
  // QRect's bottom() is the last row inside, hence the + 1 here and below.
  const int logoTop =
      fAboutLabel->isVisibleTo(this) ? fAboutLabel->geometry().bottom() + 1 + s(27) : s(30);
  fLogo->setGeometry(s(32), logoTop, s(100), s(11));
  fLogo->setPixmap(ResourcePixmap("VellLogo", fLogo->size(), *this));
  fProgramIcon->setGeometry(s(32), logoTop + s(11) + s(20), s(102), s(102));
  fProductNameLabel->setMaximumWidth(s(408));
  // A short name gets its own text width and 4 pixels; a long one stops at 408 and wraps. The
  // width must be fixed before heightForWidth can give the height.
  fProductNameLabel->setFixedWidth(std::min(
      s(408),
      fProductNameLabel->fontMetrics().horizontalAdvance(fProductNameLabel->text()) + s(4)));
  fProductNameLabel->setFixedHeight(fProductNameLabel->heightForWidth(fProductNameLabel->width()));
  fProductNameLabel->move(s(163), fProgramIcon->y() + s(10));
  place(fVersionLabel, s(163), fProductNameLabel->geometry().bottom() + 1 + s(3));
  place(fBitnessLabel, s(163), fVersionLabel->geometry().bottom() + 1 + s(2));
  // No options object counts as not outdated.
  TVellGlobalOptions* options = TVellGlobalOptions::Instance();
  const bool outdated = options && options->SoftwareIsOutDated();
  fOutDatedLabel->setVisible(outdated);
  place(fOutDatedLabel, fVersionLabel->geometry().right() + 1 + s(10), fVersionLabel->y());
  const int lineY = fProgramIcon->geometry().bottom() + 1 + s(25);
  // The about box follows its content down from the line, and ends below
  // its close button: no empty band above the rights, whatever links there
  // are. The splash keeps its bottom rows at the bottom of its height.
  const int rightsTop = fFitHeightToContent ? lineY + s(22) : BottomAnchored(322);
  place(fRightsLabel, s(32), rightsTop);
  const int linksTop =
      fFitHeightToContent ? fRightsLabel->geometry().bottom() + 1 + s(6) : BottomAnchored(346);
  int x = s(32);
  // Starts at the rights text, so without a visible link the close button moves up below that.
  int linksBottom = fRightsLabel->geometry().bottom();
  // A hidden link is placed but does not advance x, so the next visible one takes its spot: after
  // a link 90 wide the next stands at 32 + 90 + 10 = 132.
  for (detail::TAboutLink* link : {fWWW, fProductHomeLink, fSupport}) {
    place(link, x, linksTop);
    if (link->isVisibleTo(this)) {
      x += link->width() + s(10);
      linksBottom = link->geometry().bottom();
    }
  }
  if (fFitHeightToContent) {
    fClosePanel->setGeometry(s(32), linksBottom + 1 + s(22), s(106), s(27));
    resize(width(), fClosePanel->geometry().bottom() + 1 + s(31));
  } else {
    fClosePanel->setGeometry(s(32), s(390), s(106), s(27));
  }
  // 39 pixels in from the right edge at 96 dpi, x = 561 at a width of 600.
  fCloseImage->setGeometry(width() - s(600 - 561), s(33), s(13), s(12));
  fCloseImage->setPixmap(ResourcePixmap("Close", fCloseImage->size(), *this));
}

// popup() returns at once, so the address is kept in fields until an entry is chosen.
void TVellAboutForm::OpenLinkMenu(detail::TAboutLink& pLink, QPoint pGlobal) {
  fLastLinkTarget = pLink.Url;
  fLastLinkOpenCommand = pLink.Url;
  fLinkPopupMenu->popup(pGlobal);
}

void TVellAboutForm::paintEvent(QPaintEvent* pEvent) {
  QDialog::paintEvent(pEvent);
  QPainter painter(this);
  const int pen = std::max(1, ScaleToControlDpi(this, 1));
  painter.setPen(QPen(ToQColor(kLineColor), pen));
  // The same sum as lineY in ArrangeControls; change both together, or the line leaves its gap.
  const int lineY = fProgramIcon->geometry().bottom() + 1 + ScaleToControlDpi(this, 25);
  painter.drawLine(fProgramIcon->x(), lineY, fProgramIcon->geometry().right(), lineY);
  // drawRect draws one pen beyond the given width and height; less the pen, the right and bottom
  // edges stay inside the window.
  painter.drawRect(QRect(0, 0, width() - pen, height() - pen));
}

// Escape would end a QDialog with reject(); here it gives accept(), like the Enter keys and the
// close button.
void TVellAboutForm::keyPressEvent(QKeyEvent* pEvent) {
  if (pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter ||
      pEvent->key() == Qt::Key_Escape) {
    accept();
    return;
  }
  QDialog::keyPressEvent(pEvent);
}

// There is no frame to drag, so the window system is asked to move the window; windowHandle() is
// null until there is a native window.
void TVellAboutForm::mousePressEvent(QMouseEvent* pEvent) {
  // The top 30 pixels are the caption the form is dragged by.
  if (pEvent->button() == Qt::LeftButton && pEvent->position().y() < ScaleToControlDpi(this, 30) &&
      windowHandle()) {
    windowHandle()->startSystemMove();
    return;
  }
  QDialog::mousePressEvent(pEvent);
}

void TVellAboutForm::showEvent(QShowEvent* pEvent) {
  QDialog::showEvent(pEvent);
  SetRoundedRegion(fClosePanel, 6);
  ArrangeControls();
  // Done after ArrangeControls, which may change the height. An owner centred at (500, 400) and a
  // form of 600 x 448 give the corner (201, 177).
  if (QWidget* owner = parentWidget())
    move(owner->geometry().center() - rect().center());
}

bool TVellAboutForm::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (pWatched == fCloseImage) {
    if (pEvent->type() == QEvent::Enter || pEvent->type() == QEvent::Leave)
      fCloseImage->setPixmap(ResourcePixmap(pEvent->type() == QEvent::Enter ? "CloseHot" : "Close",
                                            fCloseImage->size(), *this));
    if (pEvent->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(pEvent)->button() == Qt::LeftButton) {
      accept();
      return true;
    }
  }
  return QDialog::eventFilter(pWatched, pEvent);
}

// ---------------------------------------------------------------------------
// TVellAboutBox, TAboutAction

TVellAboutBox::TVellAboutBox(QObject* pOwner) : QObject(pOwner) {}

void TVellAboutBox::Execute() {
  // For the box of a TAboutAction the parent is the action, which is no widget, so the main form
  // is tried and then the active window, which may be null.
  QWidget* owner = qobject_cast<QWidget*>(parent());
  if (!owner)
    owner = TVELLForm::MainForm() ? static_cast<QWidget*>(TVELLForm::MainForm())
                                  : QApplication::activeWindow();
  // Form and scope are locals, so both end when exec() has returned and the box keeps nothing of
  // the run.
  TVellAboutForm form(owner);
  form.SetProductHomeLinkUrl(ProductHomeUrl.empty() ? ProductInfo().ProductPage() : ProductHomeUrl);
  form.SetShowBitness(ShowBitness);
  TModalScope modal;
  form.exec();
}

TAboutAction::TAboutAction(QObject* pOwner) : TVellCustomAction(pOwner) {
  SetCaption("&About...");
  CreateAboutBox();
}

TAboutAction::~TAboutAction() {
  // Set before QObject's destructor deletes the box as a child, so the destroyed handler makes no
  // new one.
  fDestroying = true;
}

void TAboutAction::CreateAboutBox() {
  fAboutBox = new TVellAboutBox(this);
  fAboutBox->setObjectName(QStringLiteral("VellAboutBox"));
  // Copied from the action, so a box made again keeps the setting.
  fAboutBox->ShowBitness = fShowBitness;
  // A box freed by somebody else is made again while the action lives on.
  connect(fAboutBox, &QObject::destroyed, this, [this] {
    if (!fDestroying)
      CreateAboutBox();
  });
}

void TAboutAction::SetShowBitness(bool pValue) {
  fShowBitness = pValue;
  if (fAboutBox)
    fAboutBox->ShowBitness = pValue;
}

void TAboutAction::ExecuteTarget(QObject*) {
  if (fAboutBox)
    fAboutBox->Execute();
}

} // namespace norvane
