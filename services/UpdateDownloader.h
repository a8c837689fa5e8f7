// The setup of a newer version, from the address the version document names
// (services/UpdateCheck.h) into the "Temporary Setups" folder under the
// user's cache, and on to the system: a setup is kept only when its detached
// Ed25519 signature verifies with the key of the settings, and it is handed
// on only after it verified once more from the copy that is handed on - a
// Debian package to the package manager through pkexec, any other setup run
// itself with "/AUTOUPDATE /LANG=<language>". What fails to verify is
// deleted and nothing is started. The dialogs around it belong to the
// caller (app/UpdateCheckCommand.h).
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "services/UpdateCheck.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace norvane {

/// What a download of a setup needs.
struct TUpdateSetupRequest {
  /// The setup and its signature as the version document names them; both
  /// must be https addresses.
  TUpdateSetupSource Source;
  /// The public key the signature must verify with: 64 hexadecimal digits
  /// (the setting SetupSigningKey).
  std::string PublicKey;
  /// The interface language ("pt-BR"), for the setup's "/LANG=" switch.
  std::string Language;
  /// Further switches for the setup, after "/AUTOUPDATE /LANG=...".
  std::string ExtraParameters;
  /// Where the setup goes; empty: TemporarySetupsFolder().
  std::string Folder;
  /// Trusted certificates (PEM) in place of the system's; empty: the
  /// system's.
  std::string CaFile;
  /// The progress dialog of the download ("<title> Download Progress").
  bool ShowProgress = true;
  std::shared_ptr<ICancellationIndicator> Cancellation;
};

enum class TUpdateSetupOutcome {
  Verified,       ///< downloaded, and its signature verified
  Busy,           ///< another download of a setup runs
  Cancelled,      ///< the user or the token cancelled the download
  DownloadFailed, ///< the download failed (Message says why)
  Refused,        ///< downloaded, but not what was signed (Message says why)
};

struct TUpdateSetupResult {
  TUpdateSetupOutcome Outcome = TUpdateSetupOutcome::DownloadFailed;
  /// For DownloadFailed and Refused: the reason, for the user.
  std::string Message;
  /// For Verified: the setup, its signature beside it ("<setup>.sig"), and
  /// the switches to start it with.
  std::string SetupFile;
  std::string SignatureFile;
  std::string Parameters;
};

/// The largest setup downloaded when the version document gives no size.
inline constexpr uint64_t cMaxUpdateSetupBytes = uint64_t{1} << 30;

/// Downloads the setup and its signature (the setup file named by the
/// product, with ".deb" when the address names a Debian package; the
/// server's names are never used for files) and verifies them. A second call
/// while one runs answers Busy at once. Nothing is left behind but a
/// verified setup: a download that fails, is cut short, is longer than the
/// document's size (or than cMaxUpdateSetupBytes), is the service's refusal
/// ("Error") or does not verify is deleted with its signature. Never
/// raises but std::bad_alloc. Blocking; thread-safe.
TUpdateSetupResult DownloadUpdateSetup(const TUpdateSetupRequest& pRequest);

/// "/AUTOUPDATE /LANG=" + pLanguage with "-" as "_" ("pt_BR"), then " " +
/// pExtraParameters when given. Pure.
std::string UpdateSetupParameters(std::string_view pLanguage, std::string_view pExtraParameters);

/// The folder setups are downloaded into: the user's cache folder +
/// "/norvane/Temporary Setups"; empty when no cache folder is known.
std::string TemporarySetupsFolder();

/// Hands a setup on to the system, after its signature (pSignatureFile)
/// verified with pPublicKey once more, from the private copy that is handed
/// on: a ".deb" goes to "pkexec <apt-get> install --yes <copy>" (the first
/// pkexec and apt-get on PATH) and is waited for; any other setup is run
/// from the descriptor that verified, with pParameters, and waited for when
/// pWait. True when it was started (for a package: the package manager
/// ended with status 0). False with the reason in pError otherwise; a setup
/// that does not verify is deleted with its signature, and nothing runs.
/// Blocking; thread-safe.
bool StartUpdateSetup(const std::string& pSetupFile, const std::string& pSignatureFile,
                      std::string_view pPublicKey, std::string_view pParameters, bool pWait,
                      std::string& pError);

} // namespace norvane
