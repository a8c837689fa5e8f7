// The program's identity record and its process-wide instance.
#include "foundation/Product.h"

#include "foundation/Exceptions.h"
#include "foundation/LocalUNCPaths.h"
#include "foundation/StringUtils.h"

#include <atomic>
#include <charconv>
#include <mutex>

namespace norvane {

namespace {

// Settings that the record reads and writes, each guarded by Lock.
struct TProductState {
  // Held only while fields are copied or replaced. The mutex is not recursive, so code that holds
  // it must not call Read or a setter.
  std::mutex Lock;
  TProductInfo::TLanguageSource LanguageSource;                      // Guarded by Lock.
  TProductInfo::TOutdatedSource OutdatedSource;                      // Guarded by Lock.
  TProductWebAddresses Addresses = TProductWebAddresses::Defaults(); // Guarded by Lock.
  TProductInfo::TWebAddressSource AddressSource;                     // Guarded by Lock.
  std::string HelpFileName;                                          // Guarded by Lock.
  std::string ReportProductName;                                     // Guarded by Lock.
  TProductInfo Global;                                               // Guarded by Lock.

  // Serialises the writers of Global, so that an Assign and an edition
  // change do not lose each other; never held while Lock is wanted by a
  // reader for long.
  std::mutex WriterLock;
};

// Built on the first call, so a setter can run before other static objects of the program exist.
TProductState& State() {
  static TProductState sState;
  return sState;
}

// Expects a reference to a field of State(). The copy is complete before the guard releases the
// lock, so callers work on their own value and can run a copied source without holding Lock.
template <typename T> T Read(const T& pValue) {
  std::lock_guard<std::mutex> guard(State().Lock);
  return pValue;
}

std::atomic<int32_t> gArticleNumber{-1}; // -1: not read yet

// A prefix test, so "de", "DE" and "de-AT" all count as German; an empty language does not.
bool IsGerman(std::string_view pLanguage) {
  return StartsWithText(pLanguage, "de");
}

// Replaces the first "%s" only and leaves a template without one unchanged. This is plain text
// replacement, so other percent signs in an address have no special meaning.
std::string ReplacePageName(std::string_view pTemplate, std::string_view pPageName) {
  std::string result(pTemplate);
  size_t pos = result.find("%s");
  if (pos != std::string::npos)
    result.replace(pos, 2, pPageName);
  return result;
}

} // namespace

// A value that is none of the three, such as a combination of bits, gives an empty text.
std::string_view EnumIdentifier(TAdditionalProductInfo pInfo) {
  switch (pInfo) {
  case TAdditionalProductInfo::piEdition:
    return "piEdition";
  case TAdditionalProductInfo::piVersion:
    return "piVersion";
  case TAdditionalProductInfo::piOutDated:
    return "piOutDated";
  }
  return {};
}

TProductWebAddresses TProductWebAddresses::Defaults() {
  // None built in: every address comes from the settings (SetWebAddresses,
  // SetWebAddressSource), so that nothing is sent to a host nobody chose.
  return {};
}

void TProductInfo::Assign(std::string_view pProductName, std::string_view pEdition,
                          bool pIncludeEditionInApplicationTitle, std::string_view pMatomoShortName,
                          int32_t pMatomoTelemetryID) {
  fProductName = std::string(pProductName);
  fIncludeEditionInApplicationTitle = pIncludeEditionInApplicationTitle;
  fMatomoTelemetryID = pMatomoTelemetryID;
  if (!pMatomoShortName.empty())
    fMatomoShortName = std::string(pMatomoShortName);
  // Must come last, because ChangeEdition builds the title and file names from the product name
  // and flag stored above.
  ChangeEdition(pEdition);
}

// Works on this record but also changes process-wide state, even when called on a local copy. With
// "Norvane", "Pro" and the flag set, the title is "Norvane Pro", the report name "NorvanePro" and
// the help file "NorvanePro.chm". It takes State().Lock itself, so the caller must not hold it.
void TProductInfo::ChangeEdition(std::string_view pEdition) {
  fEdition = std::string(pEdition);
  TProcessState::SetApplicationTitle(
      fIncludeEditionInApplicationTitle ? fProductName + " " + fEdition : fProductName);
  TLocalUNCPaths::InvalidateCommonAppDataPath();
  std::string withEdition =
      fIncludeEditionInApplicationTitle ? fProductName + fEdition : fProductName;
  {
    std::lock_guard<std::mutex> guard(State().Lock);
    // A name from SetHelpFileName or from an earlier edition stays; the report name below is
    // replaced at every change.
    if (State().HelpFileName.empty())
      State().HelpFileName = withEdition + ".chm";
    State().ReportProductName = withEdition;
  }
}

std::string TProductInfo::ProductName(TAdditionalProductInfos pAdditionalInfo) const {
  std::string name = fProductName.empty() ? TProcessState::ApplicationTitle() : fProductName;
  if (pAdditionalInfo.Empty())
    return name;
  // Trim removes the blank left over when there is nothing to add, for example for an empty
  // edition. The result is copied within the same expression, while the joined temporary text
  // still exists.
  return std::string(Trim(name + " " + GetInfoString(pAdditionalInfo)));
}

// Each part adds its separator only when text precedes it: edition "Pro", version 3.1 and an
// outdated program give "Pro V3.1 (outdated)", while piOutDated alone gives just "outdated".
std::string TProductInfo::GetInfoString(TAdditionalProductInfos pInfoTypes) const {
  std::string text = pInfoTypes.Contains(TAdditionalProductInfo::piEdition) ? fEdition : "";
  if (pInfoTypes.Contains(TAdditionalProductInfo::piVersion)) {
    std::string version = TVersion::GetFileInfo(TFileInfoKey::fiProductVersion, {}, true, true);
    text = text.empty() ? "V" + version : text + " V" + version;
  }
  if (pInfoTypes.Contains(TAdditionalProductInfo::piOutDated)) {
    // Called through a copy and without the lock, so the source may itself use the functions of
    // TProductInfo.
    TOutdatedSource outdated = Read(State().OutdatedSource);
    if (outdated && outdated()) {
      std::string word = Translate("outdated");
      text = text.empty() ? word : text + " (" + word + ")";
    }
  }
  return text;
}

TVersion TProductInfo::Version() const {
  return TVersion::GetFileVersion({}, true);
}

int32_t TProductInfo::ArticleNumber() const {
  // Threads that arrive before the first store may each read the file information; they parse the
  // same text, so it does not matter whose store comes last.
  int32_t cached = gArticleNumber.load(std::memory_order_acquire);
  if (cached >= 0)
    return cached;
  std::string text = TVersion::GetFileInfo(TFileInfoKey::fiInternalName, {}, true, true);
  std::string_view digits = Trim(text);
  int32_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The whole trimmed text must be a number: " 4711 " gives 4711, while "47a", "-5", an empty text
  // or a value beyond int32_t gives 0. That 0 is cached too, so a failed read is not repeated.
  if (error != std::errc() || end != digits.data() + digits.size() || number < 0)
    number = 0;
  gArticleNumber.store(number, std::memory_order_release);
  return number;
}

std::string TProductInfo::Bitness() const {
  // The blank belongs to the second text, so its translation has to bring the blank along.
  return Translate(sizeof(void*) == 8 ? "64 Bit" : "32 Bit") + Translate(" Edition");
}

std::string TProductInfo::MailAddress() const {
  std::string name = ProductName();
  // For "Norvane-Suite" the part before the "@" is "norvane"; a name without a dash is used in
  // full.
  size_t dash = name.find('-');
  if (dash != std::string::npos)
    name.resize(dash);
  TProductWebAddresses addresses = WebAddresses();
  // Refers to a field of the local copy above, which lives until the return.
  const std::string& domain =
      IsGerman(CurrentLanguage()) ? addresses.MailDomainDE : addresses.MailDomainEN;
  return domain.empty() ? std::string() : LowerCase(name) + "@" + domain;
}

namespace {
// Gives "norvane_pro" for "Norvane" and "Pro" with the flag set, and "norvane" without it. It
// reads fProductName directly, without the application title that ProductName falls back on.
std::string PageName(const TProductInfo& pInfo) {
  std::string name = LowerCase(pInfo.fProductName);
  if (pInfo.fIncludeEditionInApplicationTitle)
    name += "_" + LowerCase(pInfo.fEdition);
  return name;
}
} // namespace

std::string TProductInfo::ProductPage() const {
  const std::string home = VellHomeURL();
  // The slash is added here, so the home address is expected without one at its end. Without the
  // test for empty, a missing address would yield a bare "/norvane".
  return home.empty() ? std::string() : home + "/" + PageName(*this);
}

std::string TProductInfo::KnowledgeBasePage() const {
  const std::string base = VellKnowledgeBaseURL();
  return base.empty() ? std::string() : base + "/" + PageName(*this);
}

std::string TProductInfo::HelpPage(std::string_view pChapter) const {
  TProductWebAddresses addresses = WebAddresses();
  const std::string& manual = IsGerman(CurrentLanguage()) ? addresses.ManualDE : addresses.ManualEN;
  if (manual.empty())
    return {};
  std::string result = ReplacePageName(manual, PageName(*this));
  // The chapter "intro" adds "?intro.html"; "Intro.HTML" already has the ending and is added as it
  // is.
  if (!pChapter.empty()) {
    result += "?";
    result += pChapter;
    if (!EndsWithText(pChapter, ".html"))
      result += ".html";
  }
  return result;
}

std::string TProductInfo::VellHomeURL(std::string_view pForceLanguage) {
  TProductWebAddresses addresses = WebAddresses();
  // Either language is enough, so pForceLanguage can turn English into German, but "en" does not
  // override a German user interface.
  bool german = IsGerman(pForceLanguage) || IsGerman(CurrentLanguage());
  return german ? addresses.HomeDE : addresses.HomeEN;
}

std::string TProductInfo::VellKnowledgeBaseURL() {
  TProductWebAddresses addresses = WebAddresses();
  return IsGerman(CurrentLanguage()) ? addresses.KnowledgeBaseDE : addresses.KnowledgeBaseEN;
}

void TProductInfo::SetLanguageSource(TLanguageSource pSource) {
  std::lock_guard<std::mutex> guard(State().Lock);
  State().LanguageSource = std::move(pSource);
}

std::string TProductInfo::CurrentLanguage() {
  // Runs a copy of the source outside the lock; a call already under way finishes with the old
  // source when SetLanguageSource installs another.
  TLanguageSource source = Read(State().LanguageSource);
  return source ? source() : std::string();
}

void TProductInfo::SetOutdatedSource(TOutdatedSource pSource) {
  std::lock_guard<std::mutex> guard(State().Lock);
  State().OutdatedSource = std::move(pSource);
}

// Replaces all the addresses together: a field left empty here clears the earlier value, unlike an
// empty field from the address source.
void TProductInfo::SetWebAddresses(TProductWebAddresses pAddresses) {
  std::lock_guard<std::mutex> guard(State().Lock);
  State().Addresses = std::move(pAddresses);
}

void TProductInfo::SetWebAddressSource(TWebAddressSource pSource) {
  std::lock_guard<std::mutex> guard(State().Lock);
  State().AddressSource = std::move(pSource);
}

TProductWebAddresses TProductInfo::WebAddresses() {
  TProductWebAddresses addresses = Read(State().Addresses);
  TWebAddressSource source = Read(State().AddressSource);
  if (!source)
    return addresses;
  // What the source sets wins; what it leaves empty stays as set before.
  const TProductWebAddresses given = source();
  // If HomeDE is set to A and the source gives only HomeEN as B, the result has A and B. A source
  // can therefore replace an address but not clear it. A new field of TProductWebAddresses needs
  // its own take line below.
  const auto take = [](std::string& pField, const std::string& pGiven) {
    if (!pGiven.empty())
      pField = pGiven;
  };
  take(addresses.HomeDE, given.HomeDE);
  take(addresses.HomeEN, given.HomeEN);
  take(addresses.KnowledgeBaseDE, given.KnowledgeBaseDE);
  take(addresses.KnowledgeBaseEN, given.KnowledgeBaseEN);
  take(addresses.ManualDE, given.ManualDE);
  take(addresses.ManualEN, given.ManualEN);
  take(addresses.MailDomainDE, given.MailDomainDE);
  take(addresses.MailDomainEN, given.MailDomainEN);
  return addresses;
}

std::string TProductInfo::HelpFileName() {
  return Read(State().HelpFileName);
}

// Setting an empty name lets the next ChangeEdition fill in its own again.
void TProductInfo::SetHelpFileName(std::string pName) {
  std::lock_guard<std::mutex> guard(State().Lock);
  State().HelpFileName = std::move(pName);
}

std::string TProductInfo::ExceptionReportProductName() {
  return Read(State().ReportProductName);
}

// Lasts only until the next ChangeEdition, which overwrites it.
void TProductInfo::SetExceptionReportProductName(std::string pName) {
  std::lock_guard<std::mutex> guard(State().Lock);
  State().ReportProductName = std::move(pName);
}

void TProductInfo::ResetArticleNumberCache() {
  // Any negative value makes ArticleNumber read the file information again.
  gArticleNumber.store(-1);
}

TInstallCertificateSwitch
DecideInstallCertificateSwitch(const std::vector<std::string>& pParameters) {
  TInstallCertificateSwitch result;
  for (const std::string& parameter : pParameters) {
    // The length test comes first, so an empty parameter is not indexed and a lone "/" or "-" is
    // passed over.
    if (parameter.size() > 1 && (parameter[0] == '/' || parameter[0] == '-') &&
        SameText(std::string_view(parameter).substr(1), "INSTALLCERTIFICATE")) {
      result.Install = true;
      result.ShowMainForm = false;
      // With "/INSTALLCERTIFICATE" alone the program is to end afterwards; with any second
      // parameter, even the switch repeated, Terminate stays false.
      result.Terminate = pParameters.size() == 1;
    }
  }
  return result;
}

TProductInfo ProductInfo() {
  return Read(State().Global);
}

void AssignProductInfo(std::string_view pProductName, std::string_view pEdition,
                       bool pIncludeEditionInApplicationTitle, std::string_view pMatomoShortName,
                       int32_t pMatomoTelemetryID) {
  // The order is WriterLock first, then Lock. Assign runs on a copy with only WriterLock held,
  // because ChangeEdition takes Lock itself and would otherwise deadlock. Readers get the old
  // record until the finished copy is moved in, although the title has already changed by then.
  std::lock_guard<std::mutex> writer(State().WriterLock);
  TProductInfo info = ProductInfo();
  info.Assign(pProductName, pEdition, pIncludeEditionInApplicationTitle, pMatomoShortName,
              pMatomoTelemetryID);
  std::lock_guard<std::mutex> guard(State().Lock);
  State().Global = std::move(info);
}

void ChangeProductEdition(std::string_view pEdition) {
  std::lock_guard<std::mutex> writer(State().WriterLock);
  // Starting from the current record keeps its name, flag and telemetry values; WriterLock
  // prevents an AssignProductInfo from slipping in between this copy and the store below.
  TProductInfo info = ProductInfo();
  info.ChangeEdition(pEdition);
  std::lock_guard<std::mutex> guard(State().Lock);
  State().Global = std::move(info);
}

} // namespace norvane
