// The mail message, the address and host checks, the SMTP and CDO transport
// settings and their property tables.
#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include "settings/ExportTypes.h"

#include "foundation/Exceptions.h"
#include "foundation/Product.h"
#include "services/NetUrl.h"
#include "settings/CredentialStore.h"

#include <fmt/format.h>
#include <pcre2.h>

#include <memory>
#include <utility>

namespace norvane {

// Checks mail addresses, host names and ports, and copies, validates and describes mail and
// transport settings through Assign, IsValid and property tables. The setters for server, user
// name and password clear a shared flag, fPasswordInSecretStore. The Stored test of the Password
// property then calls KeepPasswordInSecretStore, which tries to move the password into the
// credential store and sets the flag again. ResolvePassword reads the other way, asking the store
// when the object holds no password. Each IsValid rebuilds fErrorMessage from scratch, so the text
// describes the latest call, and the CDO settings add their own rules on top of the SMTP ones.
std::string_view EnumTypeName(TMailFormat) {
  return "TMailFormat";
}
std::string_view EnumIdentifier(TMailFormat pValue) {
  switch (pValue) {
  case TMailFormat::mfHtml:
    return "mfHtml";
  case TMailFormat::mfText:
    return "mfText";
  }
  // A number cast to the enum without matching a member ends here with an empty name, so callers
  // can test for it. MailFormatText throws for the same input.
  return {};
}
std::string_view MailFormatText(TMailFormat pValue) {
  switch (pValue) {
  case TMailFormat::mfHtml:
    return "HTML";
  case TMailFormat::mfText:
    return "TEXT";
  }
  // There is no neutral text to hand out for an unknown format, so this raises an error instead of
  // returning an empty string.
  throw UnknownEnum(pValue);
}

std::string_view EnumTypeName(TEmailTransportType) {
  return "TEmailTransportType";
}
std::string_view EnumIdentifier(TEmailTransportType pValue) {
  switch (pValue) {
  case TEmailTransportType::ettMapi:
    return "ettMapi";
  case TEmailTransportType::ettSmtp:
    return "ettSmtp";
  }
  return {};
}

std::string_view EnumTypeName(TCdoAuthenticationType) {
  return "TCdoAuthenticationType";
}
std::string_view EnumIdentifier(TCdoAuthenticationType pValue) {
  switch (pValue) {
  case TCdoAuthenticationType::cdoAnonymous:
    return "cdoAnonymous";
  case TCdoAuthenticationType::cdoBasic:
    return "cdoBasic";
  case TCdoAuthenticationType::cdoNTLM:
    return "cdoNTLM";
  }
  return {};
}

std::string_view EnumTypeName(TCdoCharset) {
  return "TCdoCharset";
}
std::string_view EnumIdentifier(TCdoCharset pValue) {
  static constexpr std::string_view cNames[] = {
      "ccBIG5",       "ccEUC_JP",     "ccEUC_KR",     "ccGB2312",     "ccISO_2022_JP",
      "ccISO_2022_KR", "ccISO_8859_1", "ccISO_8859_2", "ccISO_8859_3", "ccISO_8859_4",
      "ccISO_8859_5", "ccISO_8859_6", "ccISO_8859_7", "ccISO_8859_8", "ccISO_8859_9",
      "ccKOI8_R",     "ccShift_JIS",  "ccUS_ASCII",   "ccUTF_7",      "ccUTF_8",
      "ccISO_8859_15",
  };
  // Ties the number of names to the last enumerator: 21 names, ordinals 0 to 20. It checks the
  // count, not the order, so a swapped pair of names would still compile. An enumerator added
  // after ccISO_8859_15 needs both a new name and a change here.
  static_assert(std::size(cNames) == static_cast<size_t>(TCdoCharset::ccISO_8859_15) + 1);
  auto ordinal = static_cast<size_t>(pValue);
  // The bounds test covers values cast from foreign numbers: ordinal 21 gives an empty name
  // instead of a read past the array.
  return ordinal < std::size(cNames) ? cNames[ordinal] : std::string_view{};
}

// ---------------------------------------------------------------------------
// Address, host and port checks

namespace {

// A pattern compiled once and matched against whole texts, ignoring case.
// The compiled code is shared read-only; each match has its own match data,
// so matching needs no lock.
class TWholeMatchPattern {
public:
  explicit TWholeMatchPattern(std::string_view pPattern) {
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    // The length is passed along, so the pattern needs no terminating zero. PCRE2_DOLLAR_ENDONLY
    // makes $ match at the very end alone; by default it would also match before a final newline.
    fCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pPattern.data()), pPattern.size(),
                          PCRE2_CASELESS | PCRE2_DOLLAR_ENDONLY, &errorCode, &errorOffset,
                          nullptr);
    // A pattern that does not compile leaves fCode null and throws. The destructor does not run
    // for a half-built object, and there is nothing to free at this point.
    if (!fCode) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(errorCode, message, sizeof message);
      throw EArgumentException(fmt::format("{} at offset {}", reinterpret_cast<char*>(message),
                                           errorOffset));
    }
  }
  ~TWholeMatchPattern() { pcre2_code_free(fCode); }
  // The object owns the compiled code; a copy would free the same pointer a second time.
  TWholeMatchPattern(const TWholeMatchPattern&) = delete;
  TWholeMatchPattern& operator=(const TWholeMatchPattern&) = delete;

  // Both anchor options force the match to span the text from first to last byte, whatever anchors
  // the pattern itself contains. The match data is released on every way out.
  bool Matches(std::string_view pText) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(fCode, nullptr), &pcre2_match_data_free);
    if (!data)
      throw std::bad_alloc();
    int rc = pcre2_match(fCode, reinterpret_cast<PCRE2_SPTR>(pText.data()), pText.size(), 0,
                         PCRE2_ANCHORED | PCRE2_ENDANCHORED, data.get(), nullptr);
    // PCRE2 returns a negative number for no match and also for errors such as an exceeded match
    // limit, so both count as "does not match".
    return rc >= 0;
  }

private:
  pcre2_code* fCode = nullptr;
};

const TWholeMatchPattern& SimpleAddressPattern() {
  static const TWholeMatchPattern pattern(
      R"(^[_a-zA-Z0-9-]+(\.[_a-zA-Z0-9-]+)*@([a-zA-Z0-9-]+\.)+[a-zA-Z0-9]+$)");
  return pattern;
}

// The dot-atom or quoted-string local part of RFC 5322.
const TWholeMatchPattern& ExtendedAddressPattern() {
  // The three pieces join into one expression: a dot-separated local part, or a quoted one, then @
  // and the same dotted domain form as in the simple pattern. Within quotes a semicolon is an
  // ordinary character, so "a;b"@mail.example matches, which is why lists must be split with
  // regard to quotes.
  static const TWholeMatchPattern pattern(
      R"(^((([a-zA-Z0-9!#$%&*\+/=\?^_`{|}~-]+(\.[a-zA-Z0-9!#$%&*\+/=\?^_`{|}~-]+)*)|)"
      R"(("([\x01-\x08\x0B\x0C\x0E-\x1F\x21\x23-\x5B\x5D-\x7F]|(\\[\x01-\x0B\x0E-\x7F]))+"))@)"
      R"(([a-zA-Z0-9-]+\.)+[a-zA-Z0-9]+)$)");
  return pattern;
}

const TWholeMatchPattern& DottedHostPattern() {
  // Requires at least one dot, and the last label may hold letters and digits but no hyphen:
  // mail.example matches, mail alone is left to the single-name pattern.
  static const TWholeMatchPattern pattern(R"(^([a-zA-Z0-9-]+\.)+[a-zA-Z0-9]+$)");
  return pattern;
}

// A single name: a word character, word characters, hyphens or dots, a word
// character. (PCRE2 refuses a hyphen right after \w inside a class, so the
// hyphen stands last; the set is the same.)
const TWholeMatchPattern& SingleNameHostPattern() {
  // The three parts each take at least one character, so the shortest match has three: mx1 passes.
  // The first and last must be word characters, so smtp-1 passes and smtp- does not.
  static const TWholeMatchPattern pattern(R"(^([\w][\w.-]+[\w])$)");
  return pattern;
}

} // namespace

// Checks one address, or a list when the caller allows it and a delimiter is present. A list is
// valid only if each of its items is; the first bad one ends the check.
bool IsValidMailAddress(std::string_view pAddressString, bool pUseExtended,
                        bool pAllowMultipleAddresses) {
  const bool hasSemicolon = pAddressString.find(';') != std::string_view::npos;
  const bool hasComma = pAddressString.find(',') != std::string_view::npos;
  // In extended mode a comma does not make a list; only a semicolon does. In simple mode either
  // will do.
  const bool isList =
      pAllowMultipleAddresses && (pUseExtended ? hasSemicolon : hasSemicolon || hasComma);
  if (isList) {
    const char32_t delimiter = pUseExtended || hasSemicolon ? U';' : U',';
    // The quotes stay: a quoted local part is checked with them.
    TStringList items = SplitQuoted(pAddressString, delimiter, U'"', cSplitKeepQuotes);
    // Passing false for lists stops the recursion after one level. Items are trimmed, so a blank
    // after the delimiter does no harm; an item that is empty after trimming fails the pattern.
    for (const std::string& item : items)
      if (!IsValidMailAddress(Trim(item), pUseExtended, false))
        return false;
    return true;
  }
  // A single address is matched untrimmed, so a leading or trailing blank makes it invalid. Empty
  // text fails too, since both patterns need a local part.
  return pUseExtended ? ExtendedAddressPattern().Matches(pAddressString)
                      : SimpleAddressPattern().Matches(pAddressString);
}

bool IsValidHostName(std::string_view pHostName, bool pAllowIPAddress) {
  if (DottedHostPattern().Matches(pHostName) || SingleNameHostPattern().Matches(pHostName))
    return true;
  // Reached only when neither name pattern matched, so the flag can widen the answer but not
  // narrow it.
  return pAllowIPAddress && IsIPAddress(pHostName);
}

bool IsValidPort(int64_t pPort) {
  // Zero is accepted. The wide parameter lets an oversized number arrive whole: 70000 is refused
  // here, whereas cut to 16 bits it would pass as 4464.
  return pPort >= 0 && pPort <= 65535;
}

// ---------------------------------------------------------------------------
// TMail

TMail::TMail() : fSubject(DefaultSubject()) {}

// Serves both the constructor and the Stored test of the Subject property. The two must agree, or
// an untouched subject would look like one the user had set.
std::string TMail::DefaultSubject() {
  return fmt::format("{} Report", ProductInfo().ProductName());
}

void TMail::Assign(const IMail& pMail) {
  // The cast makes both pointers refer to the IMail part of the object, so that the comparison
  // recognises self-assignment. fErrorMessage is not copied; it belongs to this object's own last
  // check.
  if (&pMail == static_cast<const IMail*>(this))
    return;
  fMailFrom = pMail.GetMailFrom();
  fMailTo = pMail.GetMailTo();
  fBody = pMail.GetBody();
  fSubject = pMail.GetSubject();
  fFormat = pMail.GetFormat();
  fAttachments = pMail.GetAttachments();
}

// Only the sender is checked, as one address in extended form; recipients are not looked at. The
// message is a translated text filled in at run time, so each translation must keep a well-formed
// {} placeholder or fmt throws.
bool TMail::IsValid() {
  fErrorMessage.clear();
  if (!IsValidMailAddress(fMailFrom, true, false))
    fErrorMessage = fmt::format(fmt::runtime(Translate("Invalid email address entered for \"{}\".")),
                                Translate("Mail From"));
  return fErrorMessage.empty();
}

const TClassInfo& TMail::StaticClassInfo() {
  // Stored refers to the property named just before it, so the order of the calls matters. Body
  // and attachments are copied by Assign but have no entry in this table.
  static const TClassInfo info =
      TClassBuilder<TMail>("TMail", nullptr)
          .Property("MailFrom", &TMail::GetMailFrom, &TMail::SetMailFrom)
          .Property("MailTo", &TMail::GetMailTo, &TMail::SetMailTo)
          .Property("Subject", &TMail::GetSubject, &TMail::SetSubject)
          .Stored([](const TMail& pMail) { return pMail.GetSubject() != DefaultSubject(); })
          .Property("Format", &TMail::GetFormat, &TMail::SetFormat)
          .Build();
  return info;
}

// ---------------------------------------------------------------------------
// SMTP settings

namespace {
// The key of the old scrambled form of the stored mail password.
constexpr uint32_t cMailPasswordKey = 45217;
} // namespace

void TSmtpTransportSettings::SetUsername(std::string pValue) {
  // Setting the same name again keeps the flag, which spares another write to the store. A new
  // name means another account, for which nothing has been stored yet.
  if (pValue != fUsername) {
    fUsername = std::move(pValue);
    fPasswordInSecretStore = false;
  }
}

void TSmtpTransportSettings::SetPassword(std::string pValue) {
  if (pValue != fPassword) {
    fPassword = std::move(pValue);
    // The store may still hold the former password, so the new one has to be saved before it
    // counts as kept.
    fPasswordInSecretStore = false;
  }
}

void TSmtpTransportSettings::SetServerAddress(std::string pValue) {
  if (pValue != fServerAddress) {
    fServerAddress = std::move(pValue);
    // The host is part of the credential's key, so a password kept for the old server cannot be
    // found under the new one.
    fPasswordInSecretStore = false;
  }
}

namespace {
/// The mail account's key in the credential store: its server's host alone.
/// Ports 25, 465 and 587 are one server's doors to one account, and a port
/// changed after the password was kept must still find it.
TURL SmtpCredentialUrl(const std::string& pServer, const std::string& pUser,
                       const std::string& pPassword) {
  // Storing and looking up both build their URL here, so their keys agree; a change made for only
  // one of them would lose saved passwords. Port 0 stands in for the real port.
  return TURL::Construct(pServer, "", 0, "smtp", pUser, pPassword, "");
}
} // namespace

// Tells whether the password can be left out of the written settings; true also covers an empty
// password, where nothing would be lost. The method is const yet updates the flag, because it runs
// from the property table's Stored test on a const object.
bool TSmtpTransportSettings::KeepPasswordInSecretStore() const {
  if (fPassword.empty())
    return true;
  // Once saved, the password is not sent to the store again until a setter or Assign clears the
  // flag.
  if (fPasswordInSecretStore)
    return true;
  // Without user or server there is no key to save under, so the answer is false and the password
  // stays with the settings.
  if (fUsername.empty() || fServerAddress.empty())
    return false;
  try {
    TCredentialStoreResult result = TCredentialStore::Instance()->StoreCredentials(
        SmtpCredentialUrl(fServerAddress, fUsername, fPassword), true);
    // Only ckSaved counts as kept. With another result the password is still written with the
    // settings, so it is not lost.
    fPasswordInSecretStore = result.Keeping == TCredentialKeeping::ckSaved;
  } catch (const std::exception&) {
    // A failing store must not break the saving of settings. The cleared flag makes the next call
    // try again.
    fPasswordInSecretStore = false;
  }
  return fPasswordInSecretStore;
}

std::string TSmtpTransportSettings::ResolvePassword() const {
  // A password held in memory wins over the stored one. If it is empty and user or server is
  // missing, the store cannot be asked and the result is empty.
  if (!fPassword.empty() || fUsername.empty() || fServerAddress.empty())
    return fPassword;
  TURL url = SmtpCredentialUrl(fServerAddress, fUsername, {});
  // The lookup fills in url.Password. Unlike KeepPasswordInSecretStore, nothing is caught here, so
  // an exception from the store reaches the caller.
  return TCredentialStore::Instance()->TryGetPasswordAndUser(url) ? url.Password : std::string();
}

void TSmtpTransportSettings::SetUseSSL(bool pValue) {
  if (pValue != fUseSSL)
    fUseSSL = pValue;
}

void TSmtpTransportSettings::Assign(const ISmtpTransportSettings& pValue) {
  if (&pValue == static_cast<const ISmtpTransportSettings*>(this))
    return;
  fServerAddress = pValue.GetServerAddress();
  fUsername = pValue.GetUsername();
  fPassword = pValue.GetPassword();
  fServerPort = pValue.GetServerPort();
  fUseSSL = pValue.GetUseSSL();
  fAllowUnencrypted = pValue.GetAllowUnencrypted();
  // The fields above are written directly, bypassing the setters that would clear the flag, so it
  // is cleared by hand. Otherwise a copied password could pass as already stored.
  fPasswordInSecretStore = false;
  // A CDO source expresses authentication through its type, so the boolean is derived from that:
  // cdoNTLM gives true, cdoAnonymous false.
  if (const auto* cdo = dynamic_cast<const ICdoTransportSettings*>(&pValue))
    fIsAuthenticationRequired =
        cdo->GetAuthenticationType() != TCdoAuthenticationType::cdoAnonymous;
  else
    fIsAuthenticationRequired = pValue.GetIsAuthenticationRequired();
}

bool TSmtpTransportSettings::IsValid() {
  fErrorMessage.clear();
  // The first failure decides the message. Emptiness is tested first so that a missing address
  // gets its own text instead of being quoted as an invalid name.
  if (fServerAddress.empty())
    fErrorMessage = Translate("No SMTP mail server address has been set.");
  else if (!IsValidHostName(fServerAddress, true))
    fErrorMessage = fmt::format(fmt::runtime(Translate("\"{}\" is not a valid server address.")),
                                fServerAddress);
  else if (!IsValidPort(fServerPort))
    fErrorMessage = fmt::format(fmt::runtime(Translate("{} is not a valid port.")), fServerPort);
  return fErrorMessage.empty();
}

const TClassInfo& TSmtpTransportSettings::StaticClassInfo() {
  using T = TSmtpTransportSettings;
  // Attribute and Stored apply to the property before them. The Stored test of Password has a side
  // effect: asking whether to write it may save it to the credential store. The key must keep its
  // value, or passwords in old files become unreadable.
  static const TClassInfo info =
      TClassBuilder<T>("TSmtpTransportSettings", nullptr)
          .Factory()
          .Property("ServerAddress", &T::GetServerAddress, &T::SetServerAddress)
          .Property("ServerPort", &T::GetServerPort, &T::SetServerPort)
          .Property("UseSSL", &T::GetUseSSL, &T::SetUseSSL)
          .Property("Username", &T::GetUsername, &T::SetUsername)
          .Property("Password", &T::GetPassword, &T::SetPassword)
          .Attribute<TVELLEncryptAttribute>(cMailPasswordKey)
          // Old files hold it enciphered with a key anyone can read: it is
          // read once and, from then on, kept in the secret service.
          .Stored([](const T& pValue) { return !pValue.KeepPasswordInSecretStore(); })
          .Property("IsAuthenticationRequired", &T::GetIsAuthenticationRequired,
                    &T::SetIsAuthenticationRequired)
          .Property("AllowUnencrypted", &T::GetAllowUnencrypted, &T::SetAllowUnencrypted)
          .Stored([](const T& pValue) { return pValue.GetAllowUnencrypted(); })
          .Build();
  return info;
}

// ---------------------------------------------------------------------------
// CDO settings

void TCdoTransportSettings::SetSenderPort(int32_t pValue) {
  if (pValue == fSenderPort)
    return;
  // Checked before the assignment, so a refused value such as -1 or 65536 leaves the old port in
  // place.
  if (!IsValidPort(pValue))
    throw EInvalidArgumentValue(fmt::format("Invalid sender port: {}", pValue));
  fSenderPort = pValue;
}

void TCdoTransportSettings::Assign(const ICdoTransportSettings& pValue) {
  if (&pValue == static_cast<const ICdoTransportSettings*>(this))
    return;
  // The qualified call runs the base version directly. An unqualified one would choose the
  // ISmtpTransportSettings overload below, whose cast leads straight back here without end.
  TSmtpTransportSettings::Assign(static_cast<const ISmtpTransportSettings&>(pValue));
  fSenderPort = pValue.GetSenderPort();
  fAuthenticationType = pValue.GetAuthenticationType();
  SetIsAuthenticationRequired(fAuthenticationType != TCdoAuthenticationType::cdoAnonymous);
  fConnectionTimeout = pValue.GetConnectionTimeout();
}

void TCdoTransportSettings::Assign(const ISmtpTransportSettings& pValue) {
  // The actual type of the source decides, not the type it was passed as. A plain SMTP source
  // leaves sender port, authentication type and timeout unchanged.
  if (const auto* cdo = dynamic_cast<const ICdoTransportSettings*>(&pValue))
    Assign(*cdo);
  else
    TSmtpTransportSettings::Assign(pValue);
}

bool TCdoTransportSettings::IsValid() {
  // Must come first, because it clears fErrorMessage. Its return value is not needed: the result
  // is read from the message, and a credential error replaces a server or port error found before.
  TSmtpTransportSettings::IsValid();
  if (fAuthenticationType != TCdoAuthenticationType::cdoAnonymous &&
      (GetUsername().empty() || GetPassword().empty()))
    fErrorMessage = Translate("Username and/or password not valid.");
  return fErrorMessage.empty();
}

const TClassInfo& TCdoTransportSettings::StaticClassInfo() {
  using T = TCdoTransportSettings;
  // Naming the SMTP class info as parent brings in its properties, so only the additional ones are
  // listed.
  static const TClassInfo info =
      TClassBuilder<T>("TCdoTransportSettings", &TSmtpTransportSettings::StaticClassInfo())
          .Factory()
          .Property("SenderPort", &T::GetSenderPort, &T::SetSenderPort)
          .Property("ConnectionTimeout", &T::GetConnectionTimeout, &T::SetConnectionTimeout)
          .Property("AuthenticationType", &T::GetAuthenticationType, &T::SetAuthenticationType)
          .Build();
  return info;
}

// ---------------------------------------------------------------------------
// CDO message

TCdoMessage::TCdoMessage(std::shared_ptr<ICdoTransportSettings> pTransportSettings)
    : fTransportSettings(std::move(pTransportSettings)) {}

TCdoMessage::TCdoMessage(const ISmtpTransportSettings& pTransportSettings)
    : fTransportSettings(std::make_shared<TCdoTransportSettings>()) {
  // Copies into a fresh object, so later changes to the caller's settings do not reach this
  // message.
  fTransportSettings->Assign(pTransportSettings);
}

void TCdoMessage::SetTransportSettings(const ICdoTransportSettings& pValue) {
  // The first constructor accepts a null pointer, so the object may have to be created here. If
  // one exists it is changed in place, and others sharing that pointer see the new values.
  if (!fTransportSettings)
    fTransportSettings = std::make_shared<TCdoTransportSettings>();
  fTransportSettings->Assign(pValue);
}

void TCdoMessage::Send() {
  // Throws without reading the message or its settings, so callers must handle EOleError on every
  // call.
  throw EOleError("The mail component CDO.Message is not available on this system.");
}

const TClassInfo& TCdoMessage::StaticClassInfo() {
  static const TClassInfo info =
      TClassBuilder<TCdoMessage>("TCdoMessage", &TMail::StaticClassInfo()).Factory().Build();
  return info;
}

} // namespace norvane
