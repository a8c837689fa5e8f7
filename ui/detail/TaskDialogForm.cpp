/*
 * Builds a task dialog's window from a properties record and keeps the answer the user gives. The
 * constructor lays out the content first, then the custom and common buttons, and decides at the
 * end whether the footer is wanted. Button clicks and the dialog's own rejection meet in Finish,
 * which stores the modal result before it closes the window; the caller reads it and the check box
 * afterwards. The record is held by reference and read again when a link is clicked, so it must
 * outlive the form.
 */
#include "ui/detail/TaskDialogForm.h"

#include "foundation/Exceptions.h"
#include "ui/Style.h"

#include <QApplication>
#include <QCheckBox>
#include <QCommandLinkButton>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

namespace norvane::detail {
namespace {

// Takes the length from the view, so the text needs no terminating null.
QString ToQ(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

/// Line breaks as the label shows them.
QString DialogText(std::string_view pText) {
  QString text = ToQ(pText);
  // Pairs go first: with the single "\r" replaced first, "a\r\nb" would become "a\n\nb" and show
  // an empty line.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QChar('\r'), QChar('\n'));
  return text;
}

/// The width of a wrapping plain-text label: its longest line when that
/// fits pMaximum (so a short text is not broken), else pMaximum; at least
/// pMinimum. A wrapping label alone would take its smallest width.
int WrappedTextWidth(const QLabel& pLabel, int pMinimum, int pMaximum) {
  // Measures with the font the label has now, so a caller that changes the font must do it before
  // asking.
  const QFontMetrics metrics(pLabel.font());
  int longest = 0;
  for (const QString& line : pLabel.text().split(QLatin1Char('\n')))
    longest = std::max(longest, metrics.horizontalAdvance(line) + 1);
  // The inner max keeps the bounds in order, since std::clamp is undefined when the lower one is
  // greater. With bounds 340 and 440, a longest line of 300 gives 340, one of 400 stays 400 and
  // one of 520 gives 440 and wraps.
  return std::clamp(longest, pMinimum, std::max(pMinimum, pMaximum));
}

/// A footer button at least 80 pixels wide (at 96 dpi) and with room
/// beside a long caption ("Wiederholen"), which the style alone would fit
/// tightly.
void SizeFooterButton(QPushButton& pButton) {
  // At 96 dpi a size hint of 50 gives 80 (50 + 16 is less), and a hint of 90 gives 106.
  pButton.setMinimumWidth(std::max(ScaleToControlDpi(&pButton, 80),
                                   pButton.sizeHint().width() + ScaleToControlDpi(&pButton, 16)));
}

// Prefers the desktop theme's icon and falls back to the style's own when the theme has none. A
// null icon comes back for the kinds without a picture, and the constructor then leaves the icon
// label out.
QIcon MainIcon(TVellDialogIcon pIcon, const QStyle& pStyle) {
  switch (pIcon) {
  case TVellDialogIcon::diWarning:
  case TVellDialogIcon::diExclamation:
    return QIcon::fromTheme(QStringLiteral("dialog-warning"),
                            pStyle.standardIcon(QStyle::SP_MessageBoxWarning));
  case TVellDialogIcon::diHand:
  case TVellDialogIcon::diError:
  case TVellDialogIcon::diStop:
    return QIcon::fromTheme(QStringLiteral("dialog-error"),
                            pStyle.standardIcon(QStyle::SP_MessageBoxCritical));
  case TVellDialogIcon::diInformation:
  case TVellDialogIcon::diAsterisk:
    return QIcon::fromTheme(QStringLiteral("dialog-information"),
                            pStyle.standardIcon(QStyle::SP_MessageBoxInformation));
  case TVellDialogIcon::diQuestion:
    return QIcon::fromTheme(QStringLiteral("dialog-question"),
                            pStyle.standardIcon(QStyle::SP_MessageBoxQuestion));
  case TVellDialogIcon::diShield:
  case TVellDialogIcon::diShieldOk:
    return QIcon::fromTheme(QStringLiteral("security-high"),
                            pStyle.standardIcon(QStyle::SP_VistaShield));
  case TVellDialogIcon::diShieldWarning:
    return QIcon::fromTheme(QStringLiteral("security-medium"),
                            pStyle.standardIcon(QStyle::SP_VistaShield));
  case TVellDialogIcon::diShieldError:
    return QIcon::fromTheme(QStringLiteral("security-low"),
                            pStyle.standardIcon(QStyle::SP_VistaShield));
  case TVellDialogIcon::diBlank:
  case TVellDialogIcon::diUser:
    break;
  }
  return {};
}

/// The common buttons a task dialog has, in the order it shows them.
struct TCommonButton {
  TVellDialogButton Button;
  const char* Caption;
  int ModalResult;
};
// The order here is the order on the footer, whatever order the record's set was filled in.
// Captions are the English originals handed to Translate; ModalResult also names the widget and is
// matched against the record's default button.
constexpr std::array<TCommonButton, 6> kCommonButtons{{
    {TVellDialogButton::dbOk, "&OK", mrOk},
    {TVellDialogButton::dbYes, "&Yes", mrYes},
    {TVellDialogButton::dbNo, "&No", mrNo},
    {TVellDialogButton::dbRetry, "&Retry", mrRetry},
    {TVellDialogButton::dbCancel, "&Cancel", mrCancel},
    {TVellDialogButton::dbClose, "&Close", mrClose},
}};

} // namespace

TTaskDialogForm::TTaskDialogForm(TTaskDialogProperties& pProperties, QWidget* pParent)
    : QDialog(pParent), fProperties(pProperties) {
  setObjectName(QStringLiteral("TaskDialog"));
  setWindowTitle(ToQ(pProperties.DialogCaption));
  setModal(true);

  const int margin = ScaleToControlDpi(this, 12);
  const int gap = ScaleToControlDpi(this, 8);

  auto* root = new QVBoxLayout(this);
  // No margins at the root, so that the content's background and the dividing line reach the
  // window's edges.
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // Content area: on the base colour, as the platform's task dialogs are.
  auto* content = new QWidget(this);
  content->setObjectName(QStringLiteral("ContentArea"));
  content->setBackgroundRole(QPalette::Base);
  // Without this a plain child widget lets the window's background through and the Base role has
  // no effect.
  content->setAutoFillBackground(true);
  auto* contentRow = new QHBoxLayout(content);
  contentRow->setContentsMargins(margin, margin, margin, margin);
  contentRow->setSpacing(margin);
  root->addWidget(content, 1);

  const QIcon icon = MainIcon(pProperties.IconType, *style());
  if (!icon.isNull()) {
    auto* iconLabel = new QLabel(content);
    iconLabel->setObjectName(QStringLiteral("IconLabel"));
    const int size = ScaleToControlDpi(this, 32);
    iconLabel->setPixmap(icon.pixmap(size, size));
    iconLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    contentRow->addWidget(iconLabel, 0, Qt::AlignTop);
  }

  // Command links are added to this same column later, which places them under the title and the
  // text.
  auto* texts = new QVBoxLayout();
  texts->setSpacing(gap);
  contentRow->addLayout(texts, 1);
  const int textWidth = ScaleToControlDpi(this, 440);

  if (!pProperties.MessageTitle.empty()) {
    auto* title = new QLabel(DialogText(pProperties.MessageTitle), content);
    title->setObjectName(QStringLiteral("TitleLabel"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setMaximumWidth(textWidth);
    // The larger font must be set before WrappedTextWidth below, which measures with the label's
    // font.
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    title->setFont(font);
    // The instruction stands out in the link colour, as the platform's
    // task dialogs show it.
    title->setForegroundRole(QPalette::Link);
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    title->setMinimumWidth(WrappedTextWidth(*title, 0, textWidth));
    texts->addWidget(title);
  }
  if (!pProperties.MessageText.empty()) {
    auto* text = new QLabel(content);
    text->setObjectName(QStringLiteral("TextLabel"));
    // Only a text with a link is read as markup: any other text (a file
    // name, a message from outside) is shown as it is.
    const bool hasLinks = pProperties.MessageText.find("<a href=\"") != std::string::npos;
    text->setTextFormat(hasLinks ? Qt::RichText : Qt::PlainText);
    // Markup treats a line break as mere white space, so in a text with links the breaks have to
    // become tags.
    text->setText(
        hasLinks
            ? ToQ(pProperties.MessageText).replace(QStringLiteral("\r\n"), QStringLiteral("<br>"))
            : DialogText(pProperties.MessageText));
    text->setWordWrap(true);
    const int narrowest = ScaleToControlDpi(this, 340);
    // A text with links is not measured, because its tags and addresses would count as visible
    // characters; it gets the narrowest width instead.
    text->setMinimumWidth(hasLinks ? narrowest : WrappedTextWidth(*text, narrowest, textWidth));
    text->setMaximumWidth(textWidth);
    text->setTextInteractionFlags(hasLinks ? Qt::TextBrowserInteraction
                                           : Qt::TextSelectableByMouse);
    // Were Qt to open links itself, linkActivated would not be emitted and the record's handler
    // would be passed over.
    text->setOpenExternalLinks(false);
    // The handler is looked up at the click, not now, so one set after construction is still used.
    // A link does not close the dialog.
    connect(text, &QLabel::linkActivated, this, [this](const QString& pLink) {
      const std::string link = pLink.toStdString();
      if (fProperties.OnHyperLinkClicked)
        fProperties.OnHyperLinkClicked(link);
      else
        TDialog::OpenUrl(link);
    });
    texts->addWidget(text);
  }

  // Footer: the verification check box and the plain buttons.
  auto* footer = new QFrame(this);
  footer->setObjectName(QStringLiteral("FooterArea"));
  footer->setFrameShape(QFrame::NoFrame);
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(margin, gap + gap / 2, margin, gap + gap / 2);
  footerRow->setSpacing(gap);

  if (!pProperties.CheckBoxMessage.empty()) {
    // Without a message the pointer stays null, and CheckBoxChecked answers false even if
    // CheckState was set.
    fCheckBox = new QCheckBox(ToQ(pProperties.CheckBoxMessage), footer);
    fCheckBox->setObjectName(QStringLiteral("VerificationCheckBox"));
    fCheckBox->setChecked(pProperties.CheckState);
    footerRow->addWidget(fCheckBox);
  }
  // Pushes the buttons to the right. This stretch counts as one layout item, which the footer test
  // further down relies on.
  footerRow->addStretch(1);

  // The first button whose result matches the default wins; custom buttons are tried before the
  // common ones.
  QAbstractButton* defaultButton = nullptr;
  IVellDialogCustomButtons& custom = pProperties.CustomButtons();
  // One hint is enough to turn the whole set of custom buttons into command links.
  const bool commandLinks = !custom.AllHintsEmpty();
  if (commandLinks) {
    texts->addSpacing(gap / 2);
  }
  for (int32_t i = 0; i < custom.Count(); ++i) {
    const TVellDialogCustomButton& button = custom.Get(i);
    QAbstractButton* widget = nullptr;
    if (commandLinks) {
      auto* link = new QCommandLinkButton(ToQ(button.Caption), ToQ(button.Hint), content);
      link->setMaximumWidth(textWidth);
      texts->addWidget(link);
      widget = link;
    } else {
      auto* push = new QPushButton(ToQ(button.Caption), footer);
      SizeFooterButton(*push);
      footerRow->addWidget(push);
      widget = push;
    }
    widget->setObjectName(QStringLiteral("CustomButton%1").arg(button.ModalResult));
    // Copied because the lambda runs long after the loop's reference to the button is gone.
    const int result = button.ModalResult;
    connect(widget, &QAbstractButton::clicked, this, [this, result] { Finish(result); });
    if (button.ModalResult == pProperties.DefaultButton && !defaultButton)
      defaultButton = widget;
  }
  texts->addStretch(1);

  for (const TCommonButton& common : kCommonButtons) {
    if (!pProperties.CommonButtons.Contains(common.Button))
      continue;
    // Translated here, unlike the record's texts, which arrive translated.
    auto* push = new QPushButton(ToQ(Translate(common.Caption)), footer);
    push->setObjectName(QStringLiteral("Button%1").arg(common.ModalResult));
    SizeFooterButton(*push);
    const int result = common.ModalResult;
    connect(push, &QPushButton::clicked, this, [this, result] { Finish(result); });
    footerRow->addWidget(push);
    if (common.ModalResult == pProperties.DefaultButton && !defaultButton)
      defaultButton = push;
  }

  // The footer only when it holds something; a thin line parts it from the
  // content as the platform's dialogs do.
  if (footerRow->count() > 1) {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Midlight);
    root->addWidget(line);
    root->addWidget(footer);
  } else {
    // Left alone, the footer would still be a child of the window but in no layout, lying over the
    // content. Only the stretch is in it at this point, so neither fCheckBox nor defaultButton
    // points into it.
    delete footer;
  }

  if (defaultButton) {
    // QCommandLinkButton derives from QPushButton, so the cast succeeds for command links too.
    if (auto* push = qobject_cast<QPushButton*>(defaultButton)) {
      push->setDefault(true);
      push->setAutoDefault(true);
    }
    fDefaultButton = defaultButton;
  }
  setMinimumWidth(ScaleToControlDpi(this, 360));
  // Ties the window to the layout's size hint: the user cannot resize it, and it follows when the
  // content's hint changes.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void TTaskDialogForm::showEvent(QShowEvent* pEvent) {
  QDialog::showEvent(pEvent);
  // After the dialog's own choice of a focus: the default button has it.
  if (fDefaultButton)
    fDefaultButton->setFocus(Qt::OtherFocusReason);
}

bool TTaskDialogForm::CheckBoxChecked() const {
  return fCheckBox && fCheckBox->isChecked();
}

// QDialog comes here for Escape and for the window's close button, so both answer mrCancel even
// when no Cancel button is shown.
void TTaskDialogForm::reject() {
  Finish(mrCancel);
}

void TTaskDialogForm::Finish(int pModalResult) {
  // Stored before done(), which ends a modal loop and emits the finishing signals; whoever reacts
  // to those must already find the answer.
  fAnswer = pModalResult;
  // Anything but mrCancel counts as accepted, mrNo included, so the buttons are told apart by
  // Answer() and not by the dialog code.
  QDialog::done(pModalResult == mrCancel ? QDialog::Rejected : QDialog::Accepted);
}

} // namespace norvane::detail
