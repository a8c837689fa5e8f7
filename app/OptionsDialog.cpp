/*
 * Builds the options dialog page by page, shows the program's settings in its controls and writes
 * back those the user changed. The controls are made once in the constructor; each show then runs
 * FillChoices, ReadOptions and FitToPages in that order, because a selection needs its entries and
 * a size needs its contents. Apply checks the entered values first, with AcceptMailPage last, and
 * then writes the differences inside one update batch that Note opens at the first change. While
 * Apply writes, fChanged is empty exactly as long as no batch is open. A refused value brings up
 * its page and leaves the settings as they were.
 */
#include "app/OptionsDialog.h"

#include "export/print/PageSetup.h"
#include "foundation/DateUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "platform/SecretStore.h"
#include "services/Localization.h"
#include "services/NetUrl.h"
#include "settings/CredentialStore.h"
#include "settings/ExportTypes.h"
#include "settings/Options.h"
#include "ui/Dialogs.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace norvane {

namespace {

/// Empty (Amazon's own), or an http or https address of a host. Keys in
/// the address would end up in the settings file in the clear: refused.
bool IsServerAddress(const std::string& pText) {
  if (pText.empty())
    return true;
  TURL url;
  if (!TURL::TryParse(pText, url) || url.Host.empty() || !url.Username.empty() ||
      !url.Password.empty())
    return false;
  const std::string protocol = LowerCase(url.Protocol);
  return (protocol == "http" || protocol == "https") &&
         pText.find_first_of(" \t\r\n") == std::string::npos;
}

/// Empty (the first region), or a name of lower-case letters, digits and
/// dashes ("eu-central-1"), which goes into every request's signature.
bool IsRegionName(const std::string& pText) {
  // The length is the one test an empty text could not fail either: all_of over no characters is
  // true, so an empty name passes without a case of its own.
  if (pText.size() > 63)
    return false;
  return std::all_of(pText.begin(), pText.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

QString Q(const std::string& pText) {
  return QString::fromStdString(pText);
}

/// A caption without its access key: "&Bytes" is "Bytes", and the
/// "(&Y)" that some languages append goes whole.
std::string WithoutAccessKey(std::string_view pCaption) {
  std::string result;
  // The appended form is an opening bracket, '&', one byte and a closing bracket. In "Bytes(&Y)"
  // the match is at 5 and the closing bracket at 8, so characters 0 to 4 and whatever follows 8
  // are kept. The result goes through the function again, which takes out a further key of either
  // form.
  if (const size_t at = pCaption.find("(&");
      at != std::string_view::npos && at + 3 < pCaption.size() && pCaption[at + 3] == ')') {
    std::string rest(pCaption.substr(0, at));
    rest += pCaption.substr(at + 4);
    return WithoutAccessKey(rest);
  }
  for (size_t i = 0; i < pCaption.size(); ++i) {
    // A '&' is dropped when another character follows it. Of a doubled one the first is kept and
    // the second dropped, so "A&&B" becomes "A&B"; a '&' at the very end stays.
    if (pCaption[i] == '&' && i + 1 < pCaption.size() && pCaption[i + 1] != '&')
      continue;
    result += pCaption[i];
  }
  return result;
}

/// The choices of the combo boxes, in their order.
constexpr TUIStyle cThemes[] = {TUIStyle::Auto, TUIStyle::Light, TUIStyle::Dark};
// The captions pair with cThemes by position: the index of the combo box selects from both arrays.
// An entry added or moved in one has to be added or moved in the other, and the same holds for the
// font size and unit arrays below.
constexpr const char* cThemeCaptions[] = {TrNoop("S&ystem default"), TrNoop("L&ight theme"),
                                          TrNoop("Da&rk theme")};
constexpr int cFontSizes[] = {8, 10, 12, 14};
constexpr const char* cFontCaptions[] = {TrNoop("&Small"), TrNoop("&Medium"), TrNoop("&Large"),
                                         TrNoop("&Extra large")};
constexpr TSizeUnit cUnits[] = {TSizeUnit::suByte, TSizeUnit::suKilo, TSizeUnit::suMega,
                                TSizeUnit::suGiga, TSizeUnit::suTera, TSizeUnit::suAuto};
constexpr const char* cUnitCaptions[] = {TrNoop("&Bytes"), TrNoop("&KB"), TrNoop("&MB"),
                                         TrNoop("&GB"),    TrNoop("&TB"), TrNoop("M&ixed")};
constexpr TDateFormat cDateFormats[] = {TDateFormat::dfDate, TDateFormat::dfDateTimeShort,
                                        TDateFormat::dfDateTimeLong};
// The position carries the meaning here, without an array of values beside it: index 1 is SMTP
// wherever fMailTransport is read, and in the next array index 1 is HTML. Reordering the captions
// would change what gets stored.
constexpr const char* cMailTransportCaptions[] = {TrNoop("The desktop's mail program"),
                                                  TrNoop("An SMTP server")};
constexpr const char* cMailFormatCaptions[] = {TrNoop("Text"), TrNoop("HTML")};
// "STARTTLS" is the protocol's name in every language.
constexpr const char* cSmtpEncryptionCaptions[] = {TrNoop("SSL/TLS (else STARTTLS)"), "STARTTLS",
                                                   TrNoop("None (never with a password)")};
/// The encryption choices: SSL/TLS, STARTTLS, none.
constexpr int cEncryptionTls = 0;
constexpr int cEncryptionStartTls = 1;
constexpr int cEncryptionNone = 2;

// Folds two stored flags into one choice. The SSL flag is asked first and decides alone, so the
// flag for unencrypted sending counts just when SSL is off. ApplyMailPage writes the flags back so
// that this function returns the same choice.
int EncryptionOf(const ISmtpTransportSettings& pSettings) {
  if (pSettings.GetUseSSL())
    return cEncryptionTls;
  return pSettings.GetAllowUnencrypted() ? cEncryptionNone : cEncryptionStartTls;
}
/// The forms of dates: the regional one of the user's LC_TIME, then fixed
/// ones for a user whose LC_TIME is not what they read (or not set).
constexpr std::string_view cDateStyles[] = {"", "yyyy-MM-dd", "dd.MM.yyyy", "dd/MM/yyyy",
                                            "MM/dd/yyyy"};
constexpr const char* cRegionalDateStyle = TrNoop("Regional format ({0})");

/// The index of pValue in pChoices; -1 when it is none of them.
template <typename T, size_t N> int IndexOf(const T (&pChoices)[N], const T& pValue) {
  // The -1 goes straight into setCurrentIndex, which then selects nothing. Apply skips a combo box
  // whose index is below 0, so a stored value that is not among the choices survives until the
  // user picks another.
  const auto* at = std::find(std::begin(pChoices), std::end(pChoices), pValue);
  return at == std::end(pChoices) ? -1 : static_cast<int>(at - std::begin(pChoices));
}

/// The stored report font height (0.1 mm); the layout's own when none is.
int32_t ExportFontSizeOf(const TGlobalOptions& pOptions) {
  // 32 is 3.2 mm. ReadOptions and Apply both ask here, so an unset height shows as 3.2 and does
  // not count as changed while the control still says 3.2.
  return pOptions.GetExportFontSize() > 0 ? pOptions.GetExportFontSize() : 32;
}

} // namespace

int32_t TOptionsForm::ExportFontSizeNow() const {
  // Rounded, not cut: a value such as 3.2 has no exact binary form, and its product with 10 could
  // land just below the whole number. 3.2 gives 32.
  return static_cast<int32_t>(std::lround(fExportFontSize->value() * 10));
}

TOptionsForm::TOptionsForm(QWidget* pOwner, TGlobalOptions& pOptions,
                           std::shared_ptr<TCredentialStore> pCredentials)
    : TVELLForm(pOwner, "OptionsForm"), fOptions(pOptions), fCredentials(std::move(pCredentials)) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  SetPosition(TPosition::poMainFormCenter);
  setWindowTitle(TrNoop("Options"));
  auto scale = [this](int pPixels) { return ScaleToControlDpi(this, pPixels); };

  auto* root = new QVBoxLayout(this);
  auto* body = new QHBoxLayout;
  root->addLayout(body, 1);
  fPageList = new QListWidget(this);
  fPageList->setObjectName("PageList");
  fPageList->setSelectionMode(QAbstractItemView::SingleSelection);
  body->addWidget(fPageList);
  fPages = new QStackedWidget(this);
  fPages->setObjectName("Pages");
  body->addWidget(fPages, 1);
  // The list drives the stack, so code that wants another page sets the row of the list (ShowPage)
  // and leaves the stack alone; setting the stack directly would leave the wrong row marked.
  connect(fPageList, &QListWidget::currentRowChanged, fPages, &QStackedWidget::setCurrentIndex);

  // The order of these calls fixes the index of each page. ShowPage casts a TOptionsPage to a row
  // and CurrentPage casts the index back, so the order has to match that enumeration.
  CreateGeneralPage();
  CreateSearchPage();
  CreateResultsPage();
  CreatePrintPage();
  CreateNetworkPage();
  CreateMailPage();

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  fOKButton = new QPushButton(TrNoop("OK"), this);
  fOKButton->setObjectName("OKButton");
  fOKButton->setDefault(true);
  fCancelButton = new QPushButton(TrNoop("Cancel"), this);
  fCancelButton->setObjectName("CancelButton");
  fApplyButton = new QPushButton(TrNoop("Apply"), this);
  fApplyButton->setObjectName("ApplyButton");
  buttons->addWidget(fOKButton);
  buttons->addWidget(fCancelButton);
  buttons->addWidget(fApplyButton);
  root->addLayout(buttons);
  // OK closes the dialog when Apply returns true, which includes the case that nothing was
  // changed. After a refusal the dialog stays open on the page with the refused field.
  connect(fOKButton, &QPushButton::clicked, this, [this] {
    if (Apply())
      SetModalResult(mrOk);
  });
  // Cancel writes nothing, but it does not take back what an earlier click on Apply has already
  // stored.
  connect(fCancelButton, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
  connect(fApplyButton, &QPushButton::clicked, this, [this] { Apply(); });

  // This has to follow the pages and the buttons, because it fills the combo boxes and measures
  // the three buttons above and fForgetButton. The boxes get entries but no selection here; the
  // stored values arrive with the first show.
  FillChoices();
  fPageList->setCurrentRow(0);
  resize(scale(760), scale(520));
}

TOptionsForm::~TOptionsForm() = default;

// --- pages -----------------------------------------------------------------------------------

QWidget* TOptionsForm::AddPage(const char* pTitle) {
  // A page scrolls rather than squeezing its controls at a large font.
  auto* scroll = new QScrollArea(fPages);
  // Lets the scroll area stretch the page to its own width, so that the form's fields can grow
  // with the dialog.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget(scroll);
  // The page's layout has to be a QFormLayout: AddBool, AddEdit, AddCombo and the page builders
  // cast page->layout() to it without a check.
  auto* layout = new QFormLayout(page);
  layout->setRowWrapPolicy(QFormLayout::WrapLongRows);
  layout->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  scroll->setWidget(page);
  fPages->addWidget(scroll);
  // Titles and pages grow together, so entry n names page n of the stack. The untranslated pointer
  // is kept and read again at each change of language, which is why a title has to be a literal or
  // live as long as the form.
  fPageTitles.push_back(pTitle);
  return page;
}

QCheckBox* TOptionsForm::AddBool(QWidget* pPage, std::string pName, const char* pCaption,
                                 std::function<bool()> pGet, std::function<void(bool)> pSet) {
  auto* box = new QCheckBox(pCaption, pPage);
  // Must run before pName is moved into fBools below. The name serves three purposes: the object
  // name ("AutoSort" gives "AutoSortCheckBox"), the key for CheckBox() and the entry that Note
  // records when the box changed.
  box->setObjectName(Q(pName + "CheckBox"));
  static_cast<QFormLayout*>(pPage->layout())->addRow(box);
  // From here the setting needs no further code: ReadOptions calls the getter for the box, and
  // Apply compares the two and calls the setter.
  fBools.push_back({std::move(pName), std::move(pGet), std::move(pSet), box});
  return box;
}

QLineEdit* TOptionsForm::AddEdit(QWidget* pPage, const char* pName, const char* pCaption,
                                 const char* pPlaceholder) {
  auto* line = new QLineEdit(pPage);
  line->setObjectName(pName);
  if (pPlaceholder)
    line->setPlaceholderText(pPlaceholder);
  auto* label = new QLabel(pCaption, pPage);
  // The buddy makes the access key in the label's caption move the focus to the field, which has
  // no caption of its own.
  label->setBuddy(line);
  static_cast<QFormLayout*>(pPage->layout())->addRow(label, line);
  return line;
}

QComboBox* TOptionsForm::AddCombo(QWidget* pPage, const char* pName, const char* pCaption) {
  auto* box = new QComboBox(pPage);
  box->setObjectName(pName);
  auto* label = new QLabel(pCaption, pPage);
  label->setBuddy(box);
  static_cast<QFormLayout*>(pPage->layout())->addRow(label, box);
  return box;
}

void TOptionsForm::CreateGeneralPage() {
  QWidget* page = AddPage(TrNoop("General"));
  auto* form = static_cast<QFormLayout*>(page->layout());
  // The lambdas below are stored in fBools and outlive this method, so they capture this pointer
  // by value. The options object therefore has to outlive the form.
  TGlobalOptions* o = &fOptions;
  // The entries come from FillChoices, which attaches the language id to each as its data; the
  // visible name is not used to identify a language.
  fLanguage = new QComboBox(page);
  fLanguage->setObjectName("LanguageComboBox");
  auto* languageLabel = new QLabel(TrNoop("&Language:"), page);
  languageLabel->setBuddy(fLanguage);
  form->addRow(languageLabel, fLanguage);
  fTheme = new QComboBox(page);
  fTheme->setObjectName("ThemeComboBox");
  auto* themeLabel = new QLabel(TrNoop("T&heme:"), page);
  themeLabel->setBuddy(fTheme);
  form->addRow(themeLabel, fTheme);
  AddBool(
      page, "StartMaximized", TrNoop("Start with the window ma&ximized"),
      [o] { return o->GetStartMaximized(); }, [o](bool v) { o->SetStartMaximized(v); });
  AddBool(
      page, "DisableSplashScreen", TrNoop("Disable s&plash screen"),
      [o] { return o->GetDisableSplashScreen(); }, [o](bool v) { o->SetDisableSplashScreen(v); });
  QCheckBox* tray = AddBool(
      page, "RunAsTrayIcon", TrNoop("&Minimize to a system tray icon"),
      [o] { return o->GetRunAsTrayIcon(); }, [o](bool v) { o->SetRunAsTrayIcon(v); });
  QCheckBox* trayOnMinimize = AddBool(
      page, "ShowTrayIconOnMinimizeOnly",
      TrNoop("Show the tray icon only while the window is minimi&zed"),
      [o] { return o->GetShowTrayIconOnMinimizeOnly(); },
      [o](bool v) { o->SetShowTrayIconOnMinimizeOnly(v); });
  // toggled fires just when the state changes, and a new box starts unchecked, so the dependent
  // box needs its first state set by hand. ReadOptions sets it again from the stored option for
  // the same reason.
  trayOnMinimize->setEnabled(false);
  connect(tray, &QCheckBox::toggled, trayOnMinimize, &QWidget::setEnabled);
  AddBool(
      page, "MinimizeOnOpen", TrNoop("Minimize on &double click"),
      [o] { return o->GetMinimizeOnOpen(); }, [o](bool v) { o->SetMinimizeOnOpen(v); });
  AddBool(
      page, "MultipleInstances", TrNoop("Allow more than one &window of the program"),
      [o] { return o->GetMultipleInstances(); }, [o](bool v) { o->SetMultipleInstances(v); });
  AddBool(
      page, "AlwaysStartAsAdministrator", TrNoop("&Always start as administrator"),
      [o] { return o->GetAlwaysStartAsAdministrator(); },
      [o](bool v) { o->SetAlwaysStartAsAdministrator(v); });
}

void TOptionsForm::CreateSearchPage() {
  QWidget* page = AddPage(TrNoop("Search"));
  auto* form = static_cast<QFormLayout*>(page->layout());
  TGlobalOptions* o = &fOptions;
  // The two lambdas of the exclude filter keep this bare pointer, not shared ownership. The
  // options have to hold on to the same filter object as long as the form can be shown or applied.
  TNRVFilterOptions* filter = o->GetFilterOptions().get();
  AddBool(
      page, "IncludeSubFolders", TrNoop("Include s&ubfolders"),
      [o] { return o->GetIncludeSubFolders(); }, [o](bool v) { o->SetIncludeSubFolders(v); });
  AddBool(
      page, "MatchNormalizedText", TrNoop("&Ignore umlauts/accents"),
      [o] { return o->GetMatchNormalizedText(); }, [o](bool v) { o->SetMatchNormalizedText(v); });
  AddBool(
      page, "FollowReparsePoints", TrNoop("&Follow symbolic links to folders"),
      [o] { return o->GetFollowReparsePoints(); }, [o](bool v) { o->SetFollowReparsePoints(v); });
  AddBool(
      page, "ExcludeFilterEnabled", TrNoop("E&xclude filter"),
      [filter] { return filter->GetExcludeFilterEnabled(); },
      [filter](bool v) { filter->SetExcludeFilterEnabled(v); });
  AddBool(
      page, "DefaultValueAutomaticUpdates", TrNoop("&Watch for file system changes"),
      [o] { return o->GetDefaultValueAutomaticUpdates(); },
      [o](bool v) { o->SetDefaultValueAutomaticUpdates(v); });
  AddBool(
      page, "AutoCheckDrives", TrNoop("&Auto-Check new drives"),
      [o] { return o->GetAutoCheckDrives(); }, [o](bool v) { o->SetAutoCheckDrives(v); });
  QCheckBox* history = AddBool(
      page, "HistoryEnabled", TrNoop("&Save recent searches"),
      [o] { return o->GetHistoryEnabled(); }, [o](bool v) { o->SetHistoryEnabled(v); });
  QCheckBox* suggest = AddBool(
      page, "AutoCompleteEnabled", TrNoop("S&uggest patterns"),
      [o] { return o->GetAutoCompleteEnabled(); }, [o](bool v) { o->SetAutoCompleteEnabled(v); });
  fHistoryCount = new QSpinBox(page);
  fHistoryCount->setObjectName("HistoryCountSpinBox");
  // setValue clamps to this range. A stored count of 250 is shown as 100, which is why Apply
  // compares with the value first shown and not just with the stored one.
  fHistoryCount->setRange(1, 100);
  auto* countLabel = new QLabel(TrNoop("Recent searches &kept:"), page);
  countLabel->setBuddy(fHistoryCount);
  form->addRow(countLabel, fHistoryCount);
  // Suggestions and the count only mean something while searches are kept.
  connect(history, &QCheckBox::toggled, suggest, &QWidget::setEnabled);
  // Without a kept history the count is greyed out but holds its value, so switching the history
  // on again brings the same number back.
  connect(history, &QCheckBox::toggled, fHistoryCount, &QWidget::setEnabled);
}

void TOptionsForm::CreateResultsPage() {
  QWidget* page = AddPage(TrNoop("Result list"));
  TGlobalOptions* o = &fOptions;
  // The four boxes stay empty here. FillChoices gives them translated entries and live date
  // samples, and ReadOptions selects the stored ones.
  fFontSize = AddCombo(page, "FontSizeComboBox", TrNoop("&Font size:"));
  fSizeUnit = AddCombo(page, "SizeUnitComboBox", TrNoop("Si&ze unit:"));
  fDateFormat = AddCombo(page, "DateFormatComboBox", TrNoop("&Date format:"));
  fDateStyle = AddCombo(page, "DateStyleComboBox", TrNoop("Date st&yle:"));
  AddBool(
      page, "ShowCheckBoxes", TrNoop("&Check boxes"), [o] { return o->GetShowCheckBoxes(); },
      [o](bool v) { o->SetShowCheckBoxes(v); });
  AddBool(
      page, "ShowStartButton", TrNoop("Show start/stop &buttons"),
      [o] { return o->GetShowStartButton(); }, [o](bool v) { o->SetShowStartButton(v); });
  AddBool(
      page, "AutoSort", TrNoop("Al&ways sort"), [o] { return o->GetAutoSort(); },
      [o](bool v) { o->SetAutoSort(v); });
  AddBool(
      page, "EnableDragDrop", TrNoop("Allow dragging results to other &programs"),
      [o] { return o->GetEnableDragDrop(); }, [o](bool v) { o->SetEnableDragDrop(v); });
}

void TOptionsForm::CreatePrintPage() {
  QWidget* page = AddPage(TrNoop("Print and export"));
  auto* form = static_cast<QFormLayout*>(page->layout());
  fPageSetup = new TPageSetupFrame(page);
  form->addRow(fPageSetup);
  // The setting is in 0.1 mm.
  fExportFontSize = new QDoubleSpinBox(page);
  fExportFontSize->setObjectName("ExportFontSizeSpinBox");
  fExportFontSize->setDecimals(1);
  // In stored units this is 15 to 200. As with the history count, a stored height outside the
  // range is clamped in the display and stays untouched in the settings unless the user changes
  // it.
  fExportFontSize->setRange(1.5, 20.0);
  fExportFontSize->setSingleStep(0.1);
  SetFontHeightUnit();
  auto* fontLabel = new QLabel(TrNoop("F&ont height in reports:"), page);
  fontLabel->setBuddy(fExportFontSize);
  form->addRow(fontLabel, fExportFontSize);
  fExportTitle = new QLineEdit(page);
  fExportTitle->setObjectName("ExportTitleEdit");
  auto* titleLabel = new QLabel(TrNoop("Report t&itle:"), page);
  titleLabel->setBuddy(fExportTitle);
  form->addRow(titleLabel, fExportTitle);
}

void TOptionsForm::CreateNetworkPage() {
  QWidget* page = AddPage(TrNoop("Network"));
  auto* form = static_cast<QFormLayout*>(page->layout());
  // The page's rows: a wrapped note, and line edits with their labels.
  auto note = [&](const char* pName, const char* pText) {
    // The label is returned so that a caller can change its text later, as is done for the result
    // of forgetting a password.
    auto* label = new QLabel(pText, page);
    label->setObjectName(pName);
    label->setWordWrap(true);
    form->addRow(label);
    return label;
  };
  note("CredentialsNoteLabel",
       TrNoop("Passwords you asked to keep are in the desktop's keyring; they "
              "are never shown here. Forget one by the address and the user "
              "it was saved for."));
  fForgetAddress =
      AddEdit(page, "ForgetAddressEdit", TrNoop("&Address:"), "https://server.example");
  fForgetUser = AddEdit(page, "ForgetUserEdit", TrNoop("&User name:"), nullptr);
  fForgetButton = new QPushButton(TrNoop("&Forget saved password"), page);
  fForgetButton->setObjectName("ForgetButton");
  auto* forgetRow = new QHBoxLayout;
  forgetRow->addWidget(fForgetButton);
  forgetRow->addStretch(1);
  form->addRow(forgetRow);
  // Starts without text; ForgetPassword writes its outcome here instead of opening a message box,
  // and ReadOptions clears it at the next show.
  fForgetResult = note("ForgetResultLabel", "");
  connect(fForgetButton, &QPushButton::clicked, this, [this] { ForgetPassword(); });

  note("S3NoteLabel", TrNoop("Amazon S3 locations are read from Amazon's own servers in the "
                             "region below. Another S3-compatible service is reached through "
                             "its address."));
  fS3Endpoint =
      AddEdit(page, "S3EndpointEdit", TrNoop("S3 &endpoint:"), "https://s3.example.com:9000");
  fS3Region = AddEdit(page, "S3RegionEdit", TrNoop("S3 re&gion:"), "us-east-1");

  note("AzureNoteLabel",
       TrNoop("Azure Blob Storage containers are read from the public cloud. Another cloud, or the "
              "emulator, is reached through its blob endpoint, with {account} in place of the "
              "storage account's name (an address without it names the account in its path)."));
  fAzureEndpoint = AddEdit(page, "AzureEndpointEdit", TrNoop("Azure blob end&point:"),
                           "https://{account}.blob.core.windows.net");
}

void TOptionsForm::CreateMailPage() {
  QWidget* page = AddPage(TrNoop("E-mail"));
  auto* form = static_cast<QFormLayout*>(page->layout());
  TGlobalOptions* o = &fOptions;
  fMailTransport = AddCombo(page, "MailTransportComboBox", TrNoop("&Send with:"));
  fMailFrom = AddEdit(page, "MailFromEdit", TrNoop("&From:"), "name@example.com");
  fMailTo = AddEdit(page, "MailToEdit", TrNoop("&To:"), "first@example.com; second@example.com");
  fMailSubject = AddEdit(page, "MailSubjectEdit", TrNoop("Su&bject:"), nullptr);
  fMailFormat = AddCombo(page, "MailFormatComboBox", TrNoop("F&ormat:"));
  AddBool(
      page, "UseSimpleMailBody", TrNoop("&Attach the report instead of writing it into the mail"),
      [o] { return o->GetUseSimpleMailBody(); }, [o](bool v) { o->SetUseSimpleMailBody(v); });

  auto* server = new QLabel(TrNoop("SMTP server"), page);
  server->setObjectName("SmtpHeadingLabel");
  QFont bold = server->font();
  bold.setBold(true);
  server->setFont(bold);
  form->addRow(server);
  fSmtpServer = AddEdit(page, "SmtpServerEdit", TrNoop("Ser&ver:"), "smtp.example.com");
  fSmtpPort = new QSpinBox(page);
  fSmtpPort->setObjectName("SmtpPortSpinBox");
  // The box accepts 0 as well. Whether the port can be used is asked of TSmtpTransportSettings in
  // AcceptMailPage, and there just when SMTP is the chosen transport.
  fSmtpPort->setRange(0, 65535);
  auto* portLabel = new QLabel(TrNoop("&Port:"), page);
  portLabel->setBuddy(fSmtpPort);
  form->addRow(portLabel, fSmtpPort);
  fSmtpEncryption = AddCombo(page, "SmtpEncryptionComboBox", TrNoop("&Encryption:"));
  // Its entries never widen the page past its width at a large font.
  fSmtpEncryption->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // With the adjust policy above, the box asks for the width of about 12 characters however long
  // its entries are; longer ones are cut in the closed box.
  fSmtpEncryption->setMinimumContentsLength(12);
  fSmtpSignIn = new QCheckBox(TrNoop("The server asks for a s&ign-in"), page);
  fSmtpSignIn->setObjectName("SmtpSignInCheckBox");
  form->addRow(fSmtpSignIn);
  fSmtpUser = AddEdit(page, "SmtpUserEdit", TrNoop("&User name:"), nullptr);
  fSmtpPassword = AddEdit(page, "SmtpPasswordEdit", TrNoop("Pass&word:"), nullptr);
  // The typed text shows as dots. ReadOptions empties the field and explains in its placeholder
  // that leaving it empty keeps the saved password.
  fSmtpPassword->setEchoMode(QLineEdit::Password);
  auto* note = new QLabel(TrNoop("A password you type is kept in the desktop's keyring, never "
                                 "in the settings file, and never sent without encryption."),
                          page);
  note->setObjectName("SmtpPasswordNoteLabel");
  note->setWordWrap(true);
  form->addRow(note);
  // Both signals lead to the same method because the user name and password depend on both
  // controls: a handler that looked at one alone could enable them while the other forbids it.
  connect(fMailTransport, &QComboBox::currentIndexChanged, this, [this] { EnableMailControls(); });
  connect(fSmtpSignIn, &QCheckBox::toggled, this, [this] { EnableMailControls(); });
}

void TOptionsForm::EnableMailControls() {
  // Index 1 is "An SMTP server". With no selection (-1) the SMTP controls are disabled too.
  const bool smtp = fMailTransport->currentIndex() == 1;
  for (QWidget* control :
       std::initializer_list<QWidget*>{fSmtpServer, fSmtpPort, fSmtpEncryption, fSmtpSignIn})
    control->setEnabled(smtp);
  // Needs SMTP and the sign-in box together. The box keeps its tick while the mail program is
  // chosen, so its state alone would not do.
  fSmtpUser->setEnabled(smtp && fSmtpSignIn->isChecked());
  fSmtpPassword->setEnabled(smtp && fSmtpSignIn->isChecked());
}

void TOptionsForm::FillChoices() {
  // Combo and list entries are not widgets of their own: the form's
  // translation does not reach them, so they are filled on every change of
  // the language.
  const int row = std::max(fPageList->currentRow(), 0);
  // Clearing loses the current row, so it was read beforehand. In the constructor the list is
  // still empty and reports -1, which the maximum above turns into the first page.
  fPageList->clear();
  for (const char* title : fPageTitles)
    fPageList->addItem(Tr(title));
  fPageList->setCurrentRow(row);
  // The widest title plus some room becomes the maximum and, in the next statement, the minimum as
  // well. The list thus has a fixed width and the pages get the rest of the dialog.
  fPageList->setMaximumWidth(fPageList->sizeHintForColumn(0) + ScaleToControlDpi(this, 24));
  fPageList->setMinimumWidth(fPageList->maximumWidth());
  // Room around the buttons' texts, which the translations lengthen.
  for (QPushButton* button : {fOKButton, fCancelButton, fApplyButton, fForgetButton}) {
    button->setMinimumWidth(0);
    // Measured again from the present caption at each call, so a button's minimum also shrinks
    // after a change to a language with shorter words.
    button->setMinimumWidth(button->sizeHint().width() + ScaleToControlDpi(this, 16));
  }

  auto fill = [](QComboBox* pBox, auto&& pTexts) {
    // The selection is kept by position, which works because the entries come in the same order
    // each time. An empty box reports -1. Adding the first entry to an empty box selects it, so
    // restoring the index at the end is needed even then: it puts the box back to "nothing
    // selected" until ReadOptions runs.
    const int index = pBox->currentIndex();
    pBox->clear();
    for (const std::string& text : pTexts)
      pBox->addItem(Q(text));
    pBox->setCurrentIndex(index);
  };
  auto translated = [](const auto& pCaptions) {
    std::vector<std::string> texts;
    for (const char* caption : pCaptions)
      texts.push_back(WithoutAccessKey(Translate(caption)));
    return texts;
  };
  fill(fTheme, translated(cThemeCaptions));
  fill(fMailTransport, translated(cMailTransportCaptions));
  fill(fMailFormat, translated(cMailFormatCaptions));
  fill(fSmtpEncryption, translated(cSmtpEncryptionCaptions));
  fill(fFontSize, translated(cFontCaptions));
  fill(fSizeUnit, translated(cUnitCaptions));
  std::vector<std::string> dates;
  // Each format as the time now written in it, as the ribbon shows them.
  for (TDateFormat format : cDateFormats)
    dates.push_back(
        TDateUtils::DateTimeToString(TDateUtils::GetDateFormat(format), TDateUtils::Now()));
  fill(fDateFormat, dates);
  // Each form as today written in it; the regional one named.
  std::vector<std::string> styles;
  // Taken once, so that the samples show the same day even when midnight passes while they are
  // being written.
  const TDateTime today = TDateUtils::Now();
  for (std::string_view style : cDateStyles) {
    if (style.empty()) {
      styles.push_back(FormatPlaceholders1(
          Translate(cRegionalDateStyle),
          TDateUtils::DateTimeToString(TDateUtils::GetRegionalShortDateFormat(), today)));
      continue;
    }
    // A copy, so that the change of separator below stays with this one sample and does not reach
    // the shared format settings.
    TFormatSettings settings = *GetFormatSettings();
    // For "dd/MM/yyyy" and "MM/dd/yyyy" the separator is set to "/", so the sample is written with
    // slashes whatever the user's locale uses. The other styles keep the locale's separator.
    settings.DateSeparator = style.find('/') != std::string_view::npos ? "/" : settings.DateSeparator;
    styles.push_back(FormatDateTime(style, today, settings));
  }
  fill(fDateStyle, styles);

  // Remembered by id and not by position, since the list is rebuilt from the available languages.
  // On the first call there is no current entry, findData finds no match and the box is left
  // without a selection.
  const QString language = fLanguage->currentData().toString();
  fLanguage->clear();
  for (const std::string& id : TLocalization::GetAvailableLanguages()) {
    QString name = Q(TLocalization::GetNativeName(id));
    // name[0] needs at least one character, so a language without a native name is added as it is.
    if (!name.isEmpty())
      name[0] = name[0].toUpper();
    fLanguage->addItem(name, Q(id));
  }
  fLanguage->setCurrentIndex(fLanguage->findData(language));
}

// --- values ----------------------------------------------------------------------------------

void TOptionsForm::ReadOptions() {
  for (TBoolSetting& setting : fBools)
    setting.Box->setChecked(setting.Get());
  // Set by hand because toggled stays silent when setChecked does not change the box. CheckBox
  // returns nullptr for an unknown name, so the names used here have to match those given to
  // AddBool.
  CheckBox("ShowTrayIconOnMinimizeOnly")->setEnabled(fOptions.GetRunAsTrayIcon());
  CheckBox("AutoCompleteEnabled")->setEnabled(fOptions.GetHistoryEnabled());
  fHistoryCount->setEnabled(fOptions.GetHistoryEnabled());
  fLanguage->setCurrentIndex(fLanguage->findData(Q(TLocalization::GetCurrentLanguage())));
  // A value that is not on the list gives -1 and shows as an empty box here and in the four boxes
  // below; Apply then leaves that setting alone.
  fTheme->setCurrentIndex(IndexOf(cThemes, fOptions.GetUIStyle()));
  fFontSize->setCurrentIndex(IndexOf(cFontSizes, static_cast<int>(fOptions.GetFontSize())));
  fSizeUnit->setCurrentIndex(IndexOf(cUnits, fOptions.GetSizeUnit()));
  fDateFormat->setCurrentIndex(IndexOf(cDateFormats, fOptions.GetDateTimeFormat()));
  fDateStyle->setCurrentIndex(IndexOf(cDateStyles, std::string_view(fOptions.GetDateStyle())));
  fHistoryCount->setValue(fOptions.GetSearchHistoryPatternsCount());
  // Without media options the margins keep what the frame already shows, and Apply has no printer
  // entry to write them to.
  if (auto media = fOptions.GetMedia())
    fPageSetup->SetMargins(media->GetItem(TMediaType::cmPrinter)->GetPrintMargins());
  fPageSetup->SetOrientation(fOptions.GetOrientationLandscape() ? TPrinterOrientation::poLandscape
                                                                : TPrinterOrientation::poPortrait);
  // From tenths of a millimetre to millimetres: 32 shows as 3.2. ExportFontSizeNow goes the other
  // way.
  fExportFontSize->setValue(ExportFontSizeOf(fOptions) / 10.0);
  fExportTitle->setText(Q(fOptions.GetExportTitle()));
  fForgetResult->clear();
  fS3Endpoint->setText(Q(fOptions.GetS3Endpoint()));
  fS3Region->setText(Q(fOptions.GetS3Region()));
  fMailTransport->setCurrentIndex(
      fOptions.GetEmailTransportType() == TEmailTransportType::ettSmtp ? 1 : 0);
  if (const std::shared_ptr<IMail> mail = fOptions.GetMail()) {
    fMailFrom->setText(Q(mail->GetMailFrom()));
    fMailTo->setText(Q(mail->GetMailTo()));
    fMailSubject->setText(Q(mail->GetSubject()));
    fMailFormat->setCurrentIndex(mail->GetFormat() == TMailFormat::mfHtml ? 1 : 0);
  }
  if (const std::shared_ptr<ISmtpTransportSettings> smtp = fOptions.GetMailTransportSettings()) {
    fSmtpServer->setText(Q(smtp->GetServerAddress()));
    fSmtpPort->setValue(smtp->GetServerPort());
    // The fields are filled even when the desktop's mail program is chosen, so the user finds the
    // server again after switching to SMTP.
    fSmtpEncryption->setCurrentIndex(EncryptionOf(*smtp));
    fSmtpSignIn->setChecked(smtp->GetIsAuthenticationRequired());
    fSmtpUser->setText(Q(smtp->GetUsername()));
  }
  // Never shown: a password is typed anew, or the kept one stays.
  fSmtpPassword->clear();
  fSmtpPassword->setPlaceholderText(
      Q(Translate("Kept in the keyring when typed; empty keeps the saved one")));
  // Called directly because the transport and the sign-in box may have kept their values above, in
  // which case no signal has run it.
  EnableMailControls();
  fAzureEndpoint->setText(Q(fOptions.GetAzureEndpoint()));
  // These three are read back from the controls and not from the options, because a control may
  // clamp or round what it is given. Apply takes a difference from these values as the user's own
  // change.
  fShownHistoryCount = fHistoryCount->value();
  fShownExportFontSize = ExportFontSizeNow();
  fShownMargins = fPageSetup->Margins();
}

void TOptionsForm::Note(std::string pSetting) {
  // The first note of an Apply opens the batch, so Note has to come before the setter it belongs
  // to: a setter called earlier would run outside the batch. Apply closes the batch with EndUpdate
  // when fChanged holds something.
  if (fChanged.empty())
    fOptions.BeginUpdate();
  fChanged.push_back(std::move(pSetting));
}

bool TOptionsForm::Changed(std::string_view pSetting) const {
  // Answers for the last Apply. The list is emptied at the start of the next one, so a handler of
  // OnApplied can still ask which settings changed.
  return std::find(fChanged.begin(), fChanged.end(), pSetting) != fChanged.end();
}

bool TOptionsForm::Apply() {
  // Also resets the sign Note goes by: an entry left from an earlier Apply would keep it from
  // opening a new batch.
  fChanged.clear();
  // Refused values first, so that nothing is written when one is.
  const TRect margins = fPageSetup->Margins();
  const TPrinterOrientation orientation = fPageSetup->Orientation();
  std::shared_ptr<IMediaOptions> media = fOptions.GetMedia();
  // Null without media options. marginsChanged is then false, so the pointer is not used for
  // writing further down.
  TMediaSettings* printer = media ? media->GetItem(TMediaType::cmPrinter).get() : nullptr;
  // Two conditions: the user moved away from what was shown, and the result differs from what is
  // stored. The first keeps a value that the control merely clamped from being written; the second
  // avoids a write that would change nothing. The count and the font height follow the same
  // pattern.
  const bool marginsChanged =
      printer && fShownMargins != margins && printer->GetPrintMargins() != margins;
  const int historyCount = fHistoryCount->value();
  // With a stored 250 shown as 100, an untouched box gives 100 against 100: no change, and 250
  // stays. Setting it to 50 differs from both and is written.
  const bool historyCountChanged = fShownHistoryCount != historyCount &&
                                   historyCount != fOptions.GetSearchHistoryPatternsCount();
  const int32_t fontSize = ExportFontSizeNow();
  const bool fontSizeChanged =
      fShownExportFontSize != fontSize && fontSize != ExportFontSizeOf(fOptions);
  // The orientation and the font height decide as much as the margins
  // whether a report still fits on the paper.
  const bool landscape = orientation == TPrinterOrientation::poLandscape;
  // The layout is checked just when one of its parts changed. Otherwise a stored layout that does
  // not fit would block changes on the other pages.
  if (marginsChanged || landscape != fOptions.GetOrientationLandscape() || fontSizeChanged) {
    std::string why;
    if (!PageSetupFitsPaper(margins, orientation, fontSize, why)) {
      ShowPage(TOptionsPage::opPrint);
      TDialog::Show(Translate("The margins are too large for the paper."), why,
                    TVellDialogType::dtWarning, TVellDialogButtons{TVellDialogButton::dbOk},
                    TVellDialogResult::drOk);
      // Leaving here needs no cleanup: Note has not been called yet, so no batch is open. The same
      // goes for the refusals below.
      return false;
    }
  }

  // Trimmed, so a blank picked up while pasting does not make the address invalid. The trimmed
  // text is also what gets stored.
  const std::string endpoint = fS3Endpoint->text().trimmed().toStdString();
  const std::string region = fS3Region->text().trimmed().toStdString();
  std::string refusal;
  QLineEdit* refused = nullptr;
  // One refusal is reported at a time; with both fields wrong, the region is reported after the
  // endpoint has been corrected.
  if (!IsServerAddress(endpoint)) {
    refused = fS3Endpoint;
    refusal = FormatPlaceholders1(
        Translate("\"{0}\" is no server address: write it as http://host:port or https://host."),
        endpoint);
  } else if (!IsRegionName(region)) {
    refused = fS3Region;
    refusal = FormatPlaceholders1(
        Translate("\"{0}\" is no region name: write it as Amazon names it, e.g. eu-central-1."),
        region);
  }
  if (refused) {
    // The page comes up before the focus is set, so that the cursor lands in a field the user can
    // see once the message is closed.
    ShowPage(TOptionsPage::opNetwork);
    refused->setFocus();
    TDialog::Show(Translate("The Amazon S3 server cannot be used."), refusal,
                  TVellDialogType::dtWarning, TVellDialogButtons{TVellDialogButton::dbOk},
                  TVellDialogResult::drOk);
    return false;
  }
  const std::string azure = fAzureEndpoint->text().trimmed().toStdString();
  {
    // The placeholder stands for a name: the rest must be a server address.
    std::string address = azure;
    for (size_t at; (at = address.find("{account}")) != std::string::npos;)
      address.replace(at, 9, "account");
    if (!IsServerAddress(address)) {
      ShowPage(TOptionsPage::opNetwork);
      fAzureEndpoint->setFocus();
      TDialog::Show(Translate("The Azure blob endpoint cannot be used."),
                    FormatPlaceholders1(Translate("\"{0}\" is no server address: write it as "
                                                  "https://{account}.host or http://host:port."),
                                        azure),
                    TVellDialogType::dtWarning, TVellDialogButtons{TVellDialogButton::dbOk},
                    TVellDialogResult::drOk);
      return false;
    }
  }

  // Has to be the last check, because it may store a typed password in the keyring. A refusal
  // after it would leave the password changed and the settings not.
  if (!AcceptMailPage())
    return false;

  // The batch opens with the first change: an empty one would still tell
  // every subscriber.
  try {
    for (TBoolSetting& setting : fBools) {
      // The getter is asked again at this moment, so a box that agrees with the current option
      // causes neither a note nor a call of the setter.
      if (setting.Box->isChecked() != setting.Get()) {
        Note(setting.Name);
        setting.Set(setting.Box->isChecked());
      }
    }
    const int theme = fTheme->currentIndex();
    // An index of -1 means that the stored value was not among the choices and the user picked
    // none; it must not be used as an index into the array. The same guard stands before the other
    // choices.
    if (theme >= 0 && cThemes[theme] != fOptions.GetUIStyle()) {
      Note("UIStyle");
      fOptions.SetUIStyle(cThemes[theme]);
    }
    const int font = fFontSize->currentIndex();
    if (font >= 0 && cFontSizes[font] != fOptions.GetFontSize()) {
      Note("FontSize");
      fOptions.SetFontSize(cFontSizes[font]);
    }
    const int unit = fSizeUnit->currentIndex();
    if (unit >= 0 && cUnits[unit] != fOptions.GetSizeUnit()) {
      Note("SizeUnit");
      fOptions.SetSizeUnit(cUnits[unit]);
    }
    const int date = fDateFormat->currentIndex();
    if (date >= 0 && cDateFormats[date] != fOptions.GetDateTimeFormat()) {
      Note("DateTimeFormat");
      fOptions.SetDateTimeFormat(cDateFormats[date]);
    }
    const int style = fDateStyle->currentIndex();
    if (style >= 0 && cDateStyles[style] != fOptions.GetDateStyle()) {
      Note("DateStyle");
      fOptions.SetDateStyle(std::string(cDateStyles[style]));
    }
    if (historyCountChanged) {
      Note("SearchHistoryPatternsCount");
      fOptions.SetSearchHistoryPatternsCount(historyCount);
    }
    if (marginsChanged) {
      Note("PrintMargins");
      // printer is not null here, because marginsChanged includes that test.
      printer->SetPrintMargins(margins);
    }
    if (landscape != fOptions.GetOrientationLandscape()) {
      Note("OrientationLandscape");
      fOptions.SetOrientationLandscape(landscape);
    }
    if (fontSizeChanged) {
      Note("ExportFontSize");
      fOptions.SetExportFontSize(fontSize);
    }
    // Taken as typed: unlike the addresses, the title keeps blanks at its ends.
    const std::string title = fExportTitle->text().toStdString();
    if (title != fOptions.GetExportTitle()) {
      Note("ExportTitle");
      fOptions.SetExportTitle(title);
    }
    if (endpoint != fOptions.GetS3Endpoint()) {
      Note("S3Endpoint");
      fOptions.SetS3Endpoint(endpoint);
    }
    if (region != fOptions.GetS3Region()) {
      Note("S3Region");
      fOptions.SetS3Region(region);
    }
    // Runs inside the try block and calls Note itself, so changes to the mail settings join the
    // same batch and the same notification.
    ApplyMailPage();
    if (azure != fOptions.GetAzureEndpoint()) {
      Note("AzureEndpoint");
      fOptions.SetAzureEndpoint(azure);
    }
    // Empty when the current language was not found in the list and none was picked; the language
    // then stays as it is.
    const std::string language = fLanguage->currentData().toString().toStdString();
    if (!language.empty() && language != TLocalization::GetCurrentLanguage()) {
      Note("Language");
      fOptions.SetLanguage(language);
    }
    // Setters of plain values report nothing themselves: the batch tells
    // every subscriber once.
    if (!fChanged.empty())
      fOptions.Changed(TUpdateLevel::ualConfigChanged);
  } catch (...) {
    // The batch is closed before the exception goes on, or the options would stay in update mode.
    // Settings written before the failure keep their new values. When the failure came before the
    // first note, there is no batch to close.
    if (!fChanged.empty())
      fOptions.EndUpdate();
    throw;
  }
  // What the controls hold now is in the settings: from here on a change
  // is one from these values.
  fShownHistoryCount = historyCount;
  fShownExportFontSize = fontSize;
  fShownMargins = margins;
  if (fChanged.empty())
    return true;
  // The batch ends first, then the options are written out, and OnApplied comes last, so its
  // handler meets settings whose update is complete. An Apply without changes has returned above
  // and reaches none of these.
  fOptions.EndUpdate();
  fOptions.WriteOptionsIfIntended();
  if (OnApplied)
    OnApplied(*this);
  return true;
}

// --- e-mail ----------------------------------------------------------------------------------

bool TOptionsForm::AcceptMailPage() {
  // Reads the fields into locals and goes through the checks until one fails; refused is the
  // control to focus and at the same time the sign that something failed.
  const bool smtp = fMailTransport->currentIndex() == 1;
  const std::string from = fMailFrom->text().trimmed().toStdString();
  const std::string to = fMailTo->text().trimmed().toStdString();
  const std::string server = fSmtpServer->text().trimmed().toStdString();
  const std::string user = fSmtpUser->text().trimmed().toStdString();
  const std::string password = fSmtpPassword->text().toStdString();
  const bool signIn = fSmtpSignIn->isChecked();
  auto invalidAddress = [](const char* pField) {
    // The pattern is translated at run time, so it cannot be checked while compiling; fmt::runtime
    // says so. A translation has to keep exactly the "{}" that the field's name fills.
    return fmt::format(fmt::runtime(Translate("Invalid email address entered for \"{}\".")),
                       Translate(pField));
  };
  std::string refusal;
  QWidget* refused = nullptr;
  // An empty sender or recipient passes here, since the desktop's mail program may be in use. With
  // SMTP the sender is demanded further down; the recipient may stay empty in both cases.
  if (!from.empty() && !IsValidMailAddress(from, true, false)) {
    refused = fMailFrom;
    refusal = invalidAddress(TrNoop("Mail From"));
  } else if (!to.empty() && !IsValidMailAddress(to, true, true)) {
    refused = fMailTo;
    refusal = invalidAddress(TrNoop("Mail To"));
  } else if (fMailSubject->text().contains('\n') || fMailSubject->text().contains('\r')) {
    // In a mail the subject is one header line, and a line break would end it.
    refused = fMailSubject;
    refusal = Translate("The subject must not hold a line break.");
  } else if (smtp) {
    // A throwaway object judges the server and port by its own rules and supplies the message, so
    // doubtful values do not touch the stored settings.
    TSmtpTransportSettings probe;
    probe.SetServerAddress(server);
    probe.SetServerPort(fSmtpPort->value());
    if (!probe.IsValid()) {
      refused = fSmtpServer;
      refusal = probe.ErrorMessage();
    } else if (from.empty()) {
      refused = fMailFrom;
      refusal = invalidAddress(TrNoop("Mail From"));
    } else if (signIn && user.empty()) {
      refused = fSmtpUser;
      refusal = Translate("A sign-in needs a user name.");
    } else if (signIn && fSmtpEncryption->currentIndex() == cEncryptionNone) {
      // Refused when saving, with the focus on the encryption box, so a sign-in without encryption
      // cannot be stored from this dialog.
      refused = fSmtpEncryption;
      refusal = Translate("A password is never sent without encryption: choose SSL/TLS or "
                          "STARTTLS.");
    }
  }
  // A typed password goes to the keyring first, before anything is written:
  // when it cannot be kept there, nothing changes.
  if (!refused && !password.empty()) {
    // Another throwaway object: it hands the password to the keyring together with the server,
    // port and user name typed now, not with those still stored in the options.
    TSmtpTransportSettings keep;
    keep.SetServerAddress(server);
    keep.SetServerPort(fSmtpPort->value());
    keep.SetUsername(user);
    keep.SetPassword(password);
    // The password field keeps its text when it is disabled. Someone who types a password and then
    // unticks the sign-in gets here and is told so, instead of the text being dropped silently.
    if (!smtp || !signIn || user.empty()) {
      // Points to what is missing: the user name when the sign-in is ticked, else the sign-in box.
      // The cast gives both branches one type, as the two controls are of different classes.
      refused = signIn ? static_cast<QWidget*>(fSmtpUser) : fSmtpSignIn;
      refusal = Translate("A password is kept for a sign-in at an SMTP server with a user name.");
    } else if (!keep.KeepPasswordInSecretStore()) {
      refused = fSmtpPassword;
      refusal = Translate("The password cannot be kept in the desktop's keyring, so it is not "
                          "saved. Is a keyring (the secret service) running?");
    }
  }
  if (!refused)
    return true;
  // Refusals of this page meet here, so each check above just sets refused and refusal.
  ShowPage(TOptionsPage::opMail);
  refused->setFocus();
  TDialog::Show(Translate("The e-mail settings cannot be used."), refusal,
                TVellDialogType::dtWarning, TVellDialogButtons{TVellDialogButton::dbOk},
                TVellDialogResult::drOk);
  return false;
}

void TOptionsForm::ApplyMailPage() {
  // The values are not checked again here: Apply calls this after AcceptMailPage has accepted
  // them, with its batch handling around it.
  const TEmailTransportType transport = fMailTransport->currentIndex() == 1
                                            ? TEmailTransportType::ettSmtp
                                            : TEmailTransportType::ettMapi;
  if (transport != fOptions.GetEmailTransportType()) {
    Note("EmailTransportType");
    fOptions.SetEmailTransportType(transport);
  }
  if (const std::shared_ptr<IMail> mail = fOptions.GetMail()) {
    const std::string from = fMailFrom->text().trimmed().toStdString();
    const std::string to = fMailTo->text().trimmed().toStdString();
    const std::string subject = fMailSubject->text().toStdString();
    const TMailFormat format =
        fMailFormat->currentIndex() == 1 ? TMailFormat::mfHtml : TMailFormat::mfText;
    // The four fields count as one setting named "Mail": a difference in one of them writes all
    // four.
    if (from != mail->GetMailFrom() || to != mail->GetMailTo() || subject != mail->GetSubject() ||
        format != mail->GetFormat()) {
      Note("Mail");
      mail->SetMailFrom(from);
      mail->SetMailTo(to);
      mail->SetSubject(subject);
      mail->SetFormat(format);
    }
  }
  const std::shared_ptr<ISmtpTransportSettings> smtp = fOptions.GetMailTransportSettings();
  if (!smtp)
    return;
  const std::string server = fSmtpServer->text().trimmed().toStdString();
  const std::string user = fSmtpUser->text().trimmed().toStdString();
  const int encryption = fSmtpEncryption->currentIndex();
  const bool signIn = fSmtpSignIn->isChecked();
  // A typed password counts as a change by itself. Replacing just the password thus still notes
  // the setting, and the subscribers hear of it.
  const bool password = !fSmtpPassword->text().isEmpty();
  if (server != smtp->GetServerAddress() || fSmtpPort->value() != smtp->GetServerPort() ||
      encryption != EncryptionOf(*smtp) || signIn != smtp->GetIsAuthenticationRequired() ||
      user != smtp->GetUsername() || password) {
    Note("MailTransportSettings");
    smtp->SetServerAddress(server);
    smtp->SetServerPort(fSmtpPort->value());
    // Three choices go into two flags: SSL/TLS is true and false, STARTTLS false and false, no
    // encryption false and true. EncryptionOf reads these pairs back as the same choices.
    smtp->SetUseSSL(encryption == cEncryptionTls);
    smtp->SetAllowUnencrypted(encryption == cEncryptionNone);
    smtp->SetIsAuthenticationRequired(signIn);
    smtp->SetUsername(user);
    // The new password is in the keyring (AcceptMailPage): an older one
    // held here would be taken before it.
    if (password)
      smtp->SetPassword({});
  }
  // The field is emptied so that the next Apply in the same dialog does not take the old text for
  // a newly typed password.
  fSmtpPassword->clear();
}

// --- network ---------------------------------------------------------------------------------

void TOptionsForm::ForgetPassword() {
  const std::string address = fForgetAddress->text().trimmed().toStdString();
  TURL url;
  // The host is required on top of a successful parse, because the saved password is looked up by
  // it. On failure the message stands in the label and the store is not asked.
  if (!TURL::TryParse(address, url) || url.Host.empty()) {
    fForgetResult->setText(Q(FormatPlaceholders1(
        Translate("\"{0}\" is no address: write it as protocol://host."), address)));
    return;
  }
  // The user field decides, even when it is empty: it replaces a name written into the address
  // itself.
  url.Username = fForgetUser->text().trimmed().toStdString();
  // A store given to the constructor goes first; without one the shared instance is used.
  std::shared_ptr<TCredentialStore> store =
      fCredentials ? fCredentials : TCredentialStore::Instance();
  // Rebuilt from protocol and host for the message, so a path or a user name in the typed address
  // is not repeated there.
  const std::string target = url.Protocol + "://" + url.Host;
  try {
    // False means that nothing was saved for this address and user, which is reported as a plain
    // result. A keyring that cannot be reached arrives as the exception below, and its text goes
    // into the same label; other exceptions pass through.
    const bool forgotten = store->ForgetCredentials(url);
    fForgetResult->setText(
        Q(FormatPlaceholders1(forgotten ? Translate("The saved password for {0} is forgotten.")
                                        : Translate("No password is saved for {0}."),
                              url.Username.empty() ? target : url.Username + " @ " + target)));
  } catch (const ESecretStoreUnavailable& error) {
    fForgetResult->setText(Q(error.what()));
  }
}

// --- showing ---------------------------------------------------------------------------------

bool TOptionsForm::Execute(TOptionsPage pPage) {
  // The row is set before the dialog is shown. FillChoices, which runs during the show, puts the
  // same row back after rebuilding the list, so the requested page stays in front.
  ShowPage(pPage);
  // True means closed with OK. After Apply followed by Cancel this is false although settings were
  // written, so a caller that needs to know about changes should rely on OnApplied.
  return ShowModal() == mrOk;
}

void TOptionsForm::ShowPage(TOptionsPage pPage) {
  fPageList->setCurrentRow(static_cast<int>(pPage));
}

TOptionsPage TOptionsForm::CurrentPage() const {
  // An empty stack reports -1, which becomes 0 to give a valid page.
  return static_cast<TOptionsPage>(std::max(fPages->currentIndex(), 0));
}

QCheckBox* TOptionsForm::CheckBox(std::string_view pSetting) const {
  // The name has to match the one given to AddBool exactly, including case; callers must allow for
  // nullptr when it does not.
  for (const TBoolSetting& setting : fBools)
    if (setting.Name == pSetting)
      return setting.Box;
  return nullptr;
}

void TOptionsForm::ReTranslate() {
  // The base class handles the form's own widgets first; the entries and the unit follow, as they
  // are plain data inside their controls. FillChoices keeps the selections, so edits not yet
  // applied survive a change of language.
  TVELLForm::ReTranslate();
  fPageSetup->ReTranslate();
  FillChoices();
  SetFontHeightUnit();
}

void TOptionsForm::SetFontHeightUnit() {
  // The unit as the language abbreviates millimetres ("мм").
  fExportFontSize->setSuffix(QStringLiteral(" ") + Tr("mm"));
}

void TOptionsForm::showEvent(QShowEvent* pEvent) {
  TVELLForm::showEvent(pEvent);
  // Filling comes before reading, because selecting a stored value needs the entries to exist, and
  // FitToPages comes last to measure the filled pages. As the options are read at each show, edits
  // dropped by Cancel do not reappear.
  FillChoices();
  ReadOptions();
  FitToPages();
}

void TOptionsForm::FitToPages() {
  // As wide and high as the largest page needs (a large type, a longer
  // language), so that no page scrolls where the screen has the room; never
  // smaller than the dialog's own size.
  layout()->activate();
  // Grows to the largest width and the largest height among the pages, which may come from two
  // different pages.
  QSize page;
  for (int i = 0; i < fPages->count(); ++i)
    if (auto* scroll = qobject_cast<QScrollArea*>(fPages->widget(i)); scroll && scroll->widget())
      page = page.expandedTo(scroll->widget()->sizeHint());
  // What the dialog needs besides the pages: the list, the buttons and the margins. With a dialog
  // of 760 by 520 and a stack of 600 by 460 this is 160 by 60, so a page of 700 by 500 asks for
  // 860 by 560.
  const QSize around = size() - fPages->size();
  QSize wanted = (page + around).expandedTo(size());
  // Applied last, so the screen's limit wins over the wish to keep the present size. On a small
  // screen the pages scroll instead.
  if (QScreen* shown = screen())
    wanted = wanted.boundedTo(shown->availableGeometry().size());
  if (wanted != size())
    resize(wanted);
}

} // namespace norvane
