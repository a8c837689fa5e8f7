/*
 * Lets the user edit the two values of an Azure application registration, the application ID and
 * the redirect URI, in a group box and in a dialog built around it. The group box holds no
 * options: ApplyOptionsToFrame copies the values into its edits, and ApplyFrameToOptions checks
 * them and writes them back. The dialog loads the edits at the end of its constructor. Its Ok
 * button runs Validate first and either shows the problem and stays open, or writes both values in
 * one update and closes.
 */
#include "searchui/AzureRegistration.h"

#include "foundation/Product.h"
#include "foundation/StringUtils.h"
#include "foundation/SysUtils.h"
#include "platform/Exceptions.h"
#include "services/Localization.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/Options.h"
#include "ui/Dialogs.h"
#include "ui/Form.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace norvane {

namespace {

QString Q(const std::string& pText) {
  return QString::fromStdString(pText);
}

/// The product title without version ("Norvane").
std::string ProductTitle() {
  // The title also serves as the scheme of the redirect address, so it must not be empty:
  // "://auth" would be no address.
  std::string title = ProductInfo().ProductName();
  return title.empty() ? std::string("Norvane") : title;
}

} // namespace

// --- TAzureConfigFrame -------------------------------------------------------------------

TAzureConfigFrame::TAzureConfigFrame(QWidget* pParent)
    : QGroupBox(Tr("Sharepoint online - Multi factor authentication"), pParent) {
  setObjectName(QStringLiteral("AzureConfigFrame"));
  // The default way to open a help topic, in the current language. The link handler goes through
  // this member, so another function put here takes over the link, and an empty one turns it off.
  ShowHelpTopic = [](int pTopic) {
    TDialog::OpenUrl(
        HelpAddressFor(TSystem::GetExecutingDir(), TLocalization::GetCurrentLanguage(), pTopic));
  };
  const int side = ScaleToControlDpi(this, 15);
  auto* form = new QFormLayout(this);
  form->setContentsMargins(side, ScaleToControlDpi(this, 8), side, ScaleToControlDpi(this, 8));
  form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Keeps the edits at the fixed width set below instead of stretching them with the form.
  form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);

  fApplicationID = new QLineEdit(this);
  fApplicationID->setObjectName(QStringLiteral("ApplicationIDEdit"));
  // The text also serves as the measure for the width of both edits, so a shorter hint could make
  // them too narrow for a whole ID.
  fApplicationID->setPlaceholderText(QStringLiteral("xxxxxxxx-yyyy-xxxx-yyyy-xxxxxxxxxxxx"));
  // 250 pixels at 96 dpi, or wider where the font needs it for a whole id.
  const int width =
      std::max(ScaleToControlDpi(this, 250),
               fApplicationID->fontMetrics().horizontalAdvance(fApplicationID->placeholderText()) +
                   ScaleToControlDpi(this, 16));
  // At 96 dpi a placeholder 230 pixels wide needs 246 with its margin, so 250 wins; one of 260
  // pixels gives 276.
  fApplicationID->setFixedWidth(width);
  auto* idLabel = new QLabel(Tr("Application ID:"), this);
  idLabel->setObjectName(QStringLiteral("ApplicationIDLabel"));
  idLabel->setBuddy(fApplicationID);
  form->addRow(idLabel, fApplicationID);

  fRedirectURI = new QLineEdit(this);
  fRedirectURI->setObjectName(QStringLiteral("RedirectURIEdit"));
  fRedirectURI->setFixedWidth(width);
  auto* uriLabel = new QLabel(Tr("Redirect URI:"), this);
  uriLabel->setObjectName(QStringLiteral("RedirectURILabel"));
  uriLabel->setBuddy(fRedirectURI);
  form->addRow(uriLabel, fRedirectURI);

  fFurtherInfo = new QLabel(Tr("Need help with your Azure AD configuration?<br>"
                               "<a href=\"help:650\">Additional information</a> is "
                               "available in the help."),
                            this);
  fFurtherInfo->setObjectName(QStringLiteral("LinkLabelFurtherInfo"));
  fFurtherInfo->setTextFormat(Qt::RichText);
  // The link's own address is not used: it names the help topic.
  connect(fFurtherInfo, &QLabel::linkActivated, this, [this](const QString&) {
    if (ShowHelpTopic)
      ShowHelpTopic(650);
  });
  form->addRow(fFurtherInfo);
}

void TAzureConfigFrame::ApplyOptionsToFrame(const TVELLDiskSpaceGlobalOptions& pOptions) {
  // A hint only: an edit left blank still reads as empty, so this address is never stored unless
  // the user types it.
  fRedirectURI->setPlaceholderText(Q(ProductTitle() + "://auth"));
  fApplicationID->setText(Q(pOptions.GetAADApplicationID()));
  fRedirectURI->setText(Q(pOptions.GetAADRedirectURI()));
}

// Returns the translated problem, or an empty string when both values can be stored. The ID is
// tested first, so with two bad values just its message is returned. Empty fields pass, which lets
// the user clear a value.
std::string TAzureConfigFrame::Validate() const {
  const std::string id = fApplicationID->text().toStdString();
  const std::string uri = fRedirectURI->text().toStdString();
  if (!id.empty() && !TVELLDiskSpaceGlobalOptions::IsValidAADApplicationID(id))
    return Translate("The application ID must be a GUID (xxxxxxxx-yyyy-xxxx-yyyy-xxxxxxxxxxxx).");
  if (!uri.empty() && !TVELLDiskSpaceGlobalOptions::IsValidAADRedirectURI(uri))
    return FormatPlaceholders1(
        Translate("The redirect URI must be an https:// address, an http:// address of this "
                  "computer (localhost) or an address of the program's own scheme ({0})."),
        ProductTitle() + "://auth");
  return {};
}

void TAzureConfigFrame::ApplyFrameToOptions(TVELLDiskSpaceGlobalOptions& pOptions) const {
  // Both are checked before either is written, so a refused second value
  // leaves the first unchanged too.
  if (const std::string problem = Validate(); !problem.empty())
    throw EInvalidArgumentValue(problem);
  // Takes the texts afresh from the edits; they are the ones Validate has just read, as nothing in
  // between changes them.
  pOptions.SetAADApplicationID(fApplicationID->text().toStdString());
  pOptions.SetAADRedirectURI(fRedirectURI->text().toStdString());
}

// --- TAzureFrame ---------------------------------------------------------------------------

TAzureFrame::TAzureFrame(QWidget* pParent, TVELLDiskSpaceGlobalOptions* pOptions)
    : QDialog(pParent), fOptions(pOptions) {
  setObjectName(QStringLiteral("AzureFrame"));
  setWindowTitle(Tr("Azure Application Registration"));
  auto* layout = new QVBoxLayout(this);
  const int gap = ScaleToControlDpi(this, 8);
  layout->setContentsMargins(gap, gap, gap, gap);
  layout->setSpacing(gap);
  fFrame = new TAzureConfigFrame(this);
  // Replaces the name that the frame's own constructor set, so a lookup by object name in this
  // dialog must use this one.
  fFrame->setObjectName(QStringLiteral("AzureConfigFrame1"));
  layout->addWidget(fFrame);
  fError = new QLabel(this);
  fError->setObjectName(QStringLiteral("ErrorLabel"));
  fError->setWordWrap(true);
  fError->setStyleSheet(QStringLiteral("color: palette(highlight);"));
  // Takes no room in the layout until Apply has a problem to show.
  fError->hide();
  layout->addWidget(fError);
  auto* buttons = new QHBoxLayout;
  fCancel = new QPushButton(Tr("Cancel"), this);
  fCancel->setObjectName(QStringLiteral("Button2"));
  fOk = new QPushButton(Tr("Ok"), this);
  fOk->setObjectName(QStringLiteral("Button1"));
  fOk->setDefault(true);
  buttons->addWidget(fCancel);
  buttons->addStretch(1);
  buttons->addWidget(fOk);
  layout->addLayout(buttons);
  // Ties the dialog's size to the layout's size hint: the user cannot resize it, and it grows when
  // the error label appears.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(fCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(fOk, &QPushButton::clicked, this, [this] { Apply(); });
  // Comes last because it writes into the edits, which exist once the frame is built.
  fFrame->ApplyOptionsToFrame(Options());
}

// Options passed to the constructor win and are not owned, so they must outlive the dialog.
// Without them the program's own are fetched at the first call and kept, so loading and saving
// work on the same object.
TVELLDiskSpaceGlobalOptions& TAzureFrame::Options() const {
  if (fOptions)
    return *fOptions;
  if (!fProgramOptions)
    fProgramOptions = TGlobalOptions::GetInstance();
  return *fProgramOptions;
}

void TAzureFrame::Apply() {
  // Asked here before the options are touched, so that a wrong entry becomes a message in the
  // dialog and not the exception of ApplyFrameToOptions. The edits keep what was typed, ready to
  // be corrected.
  if (const std::string problem = fFrame->Validate(); !problem.empty()) {
    fError->setText(Q(problem));
    fError->show();
    return;
  }
  TVELLDiskSpaceGlobalOptions& options = Options();
  // One change notification for both values.
  options.BeginUpdate();
  try {
    fFrame->ApplyFrameToOptions(options);
  } catch (...) {
    // Each BeginUpdate needs its EndUpdate, also when a setter throws; otherwise the options would
    // stay in the update state after the dialog is gone.
    options.EndUpdate();
    throw;
  }
  options.EndUpdate();
  // Reached only after both values are written, so an accepted dialog means stored options; an
  // exception leaves it open.
  accept();
}

} // namespace norvane
