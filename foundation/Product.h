// The program's identity: product name, edition, the titles and version texts
// built from them, and the maker's web pages and support address for the
// user's language. One process-wide record is filled at start-up and read by
// the exception reports, the settings location, exports and the update check.
#pragma once

#include "foundation/Version.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// What GetInfoString appends to the product name.
enum class TAdditionalProductInfo : uint8_t { piEdition = 1, piVersion = 2, piOutDated = 4 };
inline std::string_view EnumTypeName(TAdditionalProductInfo) {
  return "TAdditionalProductInfo";
}
std::string_view EnumIdentifier(TAdditionalProductInfo pInfo);

/// A set of TAdditionalProductInfo values (bits 1, 2, 4).
class TAdditionalProductInfos {
public:
  constexpr TAdditionalProductInfos() noexcept = default;
  constexpr TAdditionalProductInfos(std::initializer_list<TAdditionalProductInfo> pInfos) noexcept {
    for (TAdditionalProductInfo info : pInfos)
      fBits |= static_cast<uint8_t>(info);
  }
  constexpr bool Contains(TAdditionalProductInfo pInfo) const noexcept {
    return (fBits & static_cast<uint8_t>(pInfo)) != 0;
  }
  constexpr bool Empty() const noexcept { return fBits == 0; }
  constexpr uint8_t Bits() const noexcept { return fBits; }

private:
  uint8_t fBits = 0;
};

/// The maker's web and mail addresses, German and English. Settings of the
/// distribution: SetWebAddresses replaces the built-in defaults (none: an
/// address nobody set is empty, and what would be built on it too).
struct TProductWebAddresses {
  std::string HomeDE;
  std::string HomeEN;
  std::string KnowledgeBaseDE;
  std::string KnowledgeBaseEN;
  /// The online manual with "%s" where the page name goes; its path ends in
  /// "/%s/DE/" and "/%s/EN/".
  std::string ManualDE;
  std::string ManualEN;
  std::string MailDomainDE;
  std::string MailDomainEN;

  /// The built-in addresses: all empty.
  static TProductWebAddresses Defaults();
};

/// The program's identity record. A value type: reading a copy is safe on
/// any thread; the process-wide instance is reached through ProductInfo().
struct TProductInfo {
  std::string fProductName; ///< empty means the application title
  std::string fEdition;
  bool fIncludeEditionInApplicationTitle = false;
  int32_t fMatomoTelemetryID = 0;
  std::string fMatomoShortName;

  /// Stores name, flag and number, the short name only when not empty, then
  /// ChangeEdition(pEdition).
  void Assign(std::string_view pProductName, std::string_view pEdition,
              bool pIncludeEditionInApplicationTitle, std::string_view pMatomoShortName,
              int32_t pMatomoTelemetryID);
  /// Sets the edition; the application title becomes the name (with " " and
  /// the edition when the flag is set); the kept application-data path is
  /// invalidated; the help file name is set (name, edition with the flag,
  /// ".chm") only while it is empty; the exception reports' product name
  /// becomes the name followed directly by the edition (with the flag).
  void ChangeEdition(std::string_view pEdition);

  const std::string& Edition() const noexcept { return fEdition; }
  /// The product name (the application title when empty); with additions,
  /// the name, a blank and GetInfoString(pAdditionalInfo), trimmed.
  std::string ProductName(TAdditionalProductInfos pAdditionalInfo = {}) const;
  /// The edition (piEdition), " V" and the product version (piVersion), and
  /// " (outdated)" (piOutDated, when the settings report a newer version).
  std::string GetInfoString(TAdditionalProductInfos pInfoTypes) const;
  /// The running program's file version (from the build).
  TVersion Version() const;
  /// The running program's internal name as a decimal number, 0 when it is
  /// none. Read on the first call and kept for the run. Thread-safe.
  int32_t ArticleNumber() const;
  /// "64 Bit Edition" in a 64-bit build, "32 Bit Edition" otherwise (each
  /// part translated).
  std::string Bitness() const;
  /// The support address: ProductName cut before its first "-", lower case,
  /// "@" and the German or English mail domain; empty without a domain.
  std::string MailAddress() const;
  /// The home address, "/" and the page name (the lower-case name, with "_"
  /// and the lower-case edition when the flag is set); empty without a home
  /// address. KnowledgeBasePage likewise.
  std::string ProductPage() const;
  std::string KnowledgeBasePage() const;
  /// The manual address for the page name; with a chapter, "?" and the
  /// chapter with ".html" appended unless it ends with it (any case). Empty
  /// without a manual address.
  std::string HelpPage(std::string_view pChapter) const;
  int32_t MatomoTelemetryID() const noexcept { return fMatomoTelemetryID; }

  /// The German home address when pForceLanguage begins with "de" (any
  /// case), or else the user-interface language does; the English one
  /// otherwise.
  static std::string VellHomeURL(std::string_view pForceLanguage = {});
  static std::string VellKnowledgeBaseURL();

  // --- Process-wide settings that the record reads and writes -------------

  /// The source of the user-interface language ("de", "en" ...); the
  /// localization subsystem installs it. Without one the language is empty,
  /// which selects the English addresses. Thread-safe.
  using TLanguageSource = std::function<std::string()>;
  static void SetLanguageSource(TLanguageSource pSource);
  static std::string CurrentLanguage();
  /// The source of "a newer version is available" (the settings' update
  /// information); without one nothing is outdated. Thread-safe.
  using TOutdatedSource = std::function<bool()>;
  static void SetOutdatedSource(TOutdatedSource pSource);
  /// Replaces the web and mail addresses. Thread-safe.
  static void SetWebAddresses(TProductWebAddresses pAddresses);
  /// Where the settings' addresses come from, asked on every read: what it
  /// gives that is not empty wins over SetWebAddresses'. The settings
  /// install it; without one only SetWebAddresses counts. Thread-safe.
  using TWebAddressSource = std::function<TProductWebAddresses()>;
  static void SetWebAddressSource(TWebAddressSource pSource);
  static TProductWebAddresses WebAddresses();
  /// The application's help file name (empty until ChangeEdition sets it).
  static std::string HelpFileName();
  static void SetHelpFileName(std::string pName);
  /// The product name the exception reports use; empty until ChangeEdition
  /// sets it (the report layer then names the product after the executable).
  static std::string ExceptionReportProductName();
  static void SetExceptionReportProductName(std::string pName);
  /// Forgets the cached article number (tests).
  static void ResetArticleNumberCache();
};

/// What the command-line switch "INSTALLCERTIFICATE" asks of start-up.
struct TInstallCertificateSwitch {
  bool Install = false;     ///< install the built-in certificates
  bool ShowMainForm = true; ///< false whenever the switch is given
  bool Terminate = false;   ///< the switch is the only parameter: end afterwards
};
/// Reads the switch from the program's parameters (without the program
/// path): "/" or "-" and the name, ignoring case.
TInstallCertificateSwitch
DecideInstallCertificateSwitch(const std::vector<std::string>& pParameters);

/// A copy of the process-wide record. Thread-safe.
TProductInfo ProductInfo();
/// Fills the process-wide record (TProductInfo::Assign, with its side
/// effects). Start-up calls it on the main thread: "Norvane", no edition,
/// "NRV". Thread-safe.
void AssignProductInfo(std::string_view pProductName, std::string_view pEdition,
                       bool pIncludeEditionInApplicationTitle, std::string_view pMatomoShortName,
                       int32_t pMatomoTelemetryID);
/// Changes the edition of the process-wide record (with its side effects).
/// Thread-safe.
void ChangeProductEdition(std::string_view pEdition);

} // namespace norvane
