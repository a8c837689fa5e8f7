// The download of an update setup, its signature check, and the hand-over to
// the package manager or the setup itself.
#include "services/UpdateDownloader.h"

#include "concurrency/Core.h"
#include "foundation/Exceptions.h"
#include "foundation/IOFilesTemporary.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemProcess.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/SpecialFolders.h"
#include "services/Debug.h"
#include "services/NetDownload.h"
#include "services/NetUrl.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <sys/stat.h>

namespace norvane {
namespace {

// Calls now inside DownloadUpdateSetup, for the whole process; the call that raises it from 0 is
// the one that may work.
std::atomic<int> sDownloads{0};

/// Releases the re-entrancy guard on every way out.
struct TGuard {
  // Lowers only. The raising is done by fetch_add before the guard exists, so a guard may be made
  // only by the call that found 0.
  ~TGuard() { --sDownloads; }
};

// A signature is 64 bytes; its file is never allowed to be more than a few.
constexpr uint64_t cMaxSignatureBytes = 4096;

bool IsHttps(std::string_view pUrl) {
  // More than 8 characters are required, so the bare scheme with nothing after it does not pass.
  return pUrl.size() > 8 && SameText(pUrl.substr(0, 8), "https://");
}

/// Whether the address's path (without query and fragment) names a Debian
/// package.
bool NamesDebianPackage(std::string_view pUrl) {
  // Without a query or fragment this is npos and substr takes the whole address. "setup.deb?x=1"
  // is judged as "setup.deb".
  const size_t end = pUrl.find_first_of("?#");
  return EndsWithText(pUrl.substr(0, end), ".deb");
}

// Takes a local path, where "?" and "#" are ordinary characters, so nothing is cut off first.
bool IsDebianPackageFile(std::string_view pPath) {
  return EndsWithText(pPath, ".deb");
}

void Remove(const std::string& pPath) {
  // With an error code, a file that is missing or cannot be deleted raises nothing, which cleanup
  // in handlers and destructors needs. An empty path deletes nothing; StartUpdateSetup relies on
  // that to keep a copy.
  std::error_code ignored;
  std::filesystem::remove(pPath, ignored);
}

// The file names and parameters stay empty, so a failed result never points at a setup.
TUpdateSetupResult Failure(TUpdateSetupOutcome pOutcome, std::string pMessage) {
  TUpdateSetupResult result;
  result.Outcome = pOutcome;
  result.Message = std::move(pMessage);
  return result;
}

/// Makes pFolder and its parents, closed to others; false when it cannot.
bool MakeFolder(const std::string& pFolder) {
  std::error_code error;
  // Its return value is false for a folder that already exists, so success is judged by the error
  // code and by is_directory instead.
  std::filesystem::create_directories(pFolder, error);
  if (error || !std::filesystem::is_directory(pFolder))
    return false;
  ::chmod(pFolder.c_str(), 0700);
  return true;
}

std::string ReadStart(const std::string& pPath, size_t pSize) {
  std::ifstream file(pPath, std::ios::binary);
  std::string text(pSize, '\0');
  file.read(text.data(), static_cast<std::streamsize>(pSize));
  // Cut to what was read: a shorter file gives a shorter text, and one that cannot be opened gives
  // an empty one.
  text.resize(static_cast<size_t>(file.gcount()));
  return text;
}

} // namespace

std::string UpdateSetupParameters(std::string_view pLanguage, std::string_view pExtraParameters) {
  std::string language(pLanguage);
  // Replaces each hyphen, not just the first: "zh-Hans-CN" becomes "zh_Hans_CN".
  std::replace(language.begin(), language.end(), '-', '_');
  std::string parameters = "/AUTOUPDATE /LANG=" + language;
  if (!pExtraParameters.empty())
    parameters += " " + std::string(pExtraParameters);
  return parameters;
}

std::string TemporarySetupsFolder() {
  const std::string cache = TSpecialFolders::CacheHome();
  // An empty cache folder must stay empty here; appending to it would name a folder at the root of
  // the file system.
  return cache.empty() ? std::string() : cache + "/norvane/Temporary Setups";
}

// Works from cheap to costly: the request is checked first, then the small signature is fetched,
// then the setup, then size, refusal word and signature are tested. Up to the transfer a failure
// only returns; after it, failures go through refuse, which cleans up.
TUpdateSetupResult DownloadUpdateSetup(const TUpdateSetupRequest& pRequest) {
  // fetch_add returns the count before this call. Anything but 0 means another call is at work, so
  // this one takes back its own increment and leaves before a guard exists. This also keeps two
  // calls in the process from writing to the same fixed file name.
  if (sDownloads.fetch_add(1) != 0) {
    --sDownloads;
    return Failure(TUpdateSetupOutcome::Busy, {});
  }
  TGuard guard;
  const TUpdateSetupSource& source = pRequest.Source;
  if (!source.IsGiven())
    return Failure(TUpdateSetupOutcome::DownloadFailed,
                   Translate("The update service names no setup for this system."));
  // The message names the address at fault: the signature's when the setup's is https, else the
  // setup's. Credentials are stripped as the text is shown to the user.
  if (!IsHttps(source.SetupUrl) || !IsHttps(source.SignatureUrl))
    return Failure(TUpdateSetupOutcome::DownloadFailed,
                   fmt::format(fmt::runtime(Translate(
                                   "The setup is offered from an address that is not https: {}")),
                               TURL::StripCredentials(IsHttps(source.SetupUrl) ? source.SignatureUrl
                                                                               : source.SetupUrl)));
  // Tested before any transfer, so a wrong setting costs no download. It is also what allows the
  // parsed key to be dereferenced without a test further down.
  if (!TProcess::ParseSigningKey(pRequest.PublicKey))
    return Failure(TUpdateSetupOutcome::Refused,
                   Translate("The key that setups are checked with (the setting "
                             "\"SetupSigningKey\") is no Ed25519 public key of 64 hexadecimal "
                             "digits."));

  // The file's name is the program's own: nothing the server says names a
  // file here.
  const std::string extension = NamesDebianPackage(source.SetupUrl) ? ".deb" : "";
  std::string folder = pRequest.Folder.empty() ? TemporarySetupsFolder() : pRequest.Folder;
  std::string setup;
  if (!folder.empty() && MakeFolder(folder)) {
    setup = folder + "/" + TProcessState::ApplicationTitle() + "-Setup" + extension;
  } else {
    // The suffix has to survive in the fallback name too, because StartUpdateSetup tells a package
    // from other setups by the file name alone. Get is given it without the point.
    setup = TTemporaryFiles::Get(extension.empty() ? std::string_view() : std::string_view("deb"));
    TDebug::Log(fmt::format("DownloadUpdateSetup: the folder \"{}\" cannot be made; the setup goes "
                            "to {}",
                            folder, setup));
  }
  const std::string signature = setup + ".sig";

  TUpdateSetupResult result;
  try {
    TDownloadOptions options;
    options.CaFile = pRequest.CaFile;
    options.Cancellation = pRequest.Cancellation;
    // The signature comes first under its own small limit, so a missing one ends the call before
    // the large transfer.
    options.MaxBytes = cMaxSignatureBytes;
    bool downloaded = DownloadFile(source.SignatureUrl, signature, false, options);
    if (downloaded) {
      // A size in the document is the exact upper limit; without one the limit is 1 GiB. The same
      // options are reused, so the signature's limit must be replaced here.
      options.MaxBytes = source.Size >= 0 ? static_cast<uint64_t>(source.Size) : cMaxUpdateSetupBytes;
      downloaded = DownloadFile(source.SetupUrl, setup, pRequest.ShowProgress, options);
    }
    // A false from either download is taken as cancellation; failures arrive as exceptions in the
    // handlers below.
    if (!downloaded) {
      Remove(signature);
      return Failure(TUpdateSetupOutcome::Cancelled, {});
    }
  } catch (const std::bad_alloc&) {
    Remove(signature);
    throw;
  } catch (const std::exception& error) {
    Remove(signature);
    Remove(setup);
    TDebug::Log(std::string("DownloadUpdateSetup: ") + error.what());
    return Failure(TUpdateSetupOutcome::DownloadFailed, error.what());
  }

  // The common way out once both files are there: deletes them, logs and builds the result. The
  // log comes before the message is moved away.
  const auto refuse = [&](TUpdateSetupOutcome pOutcome, std::string pMessage) {
    Remove(setup);
    Remove(signature);
    TDebug::Log("DownloadUpdateSetup: " + pMessage);
    return Failure(pOutcome, std::move(pMessage));
  };
  std::error_code sizeError;
  const auto size = static_cast<int64_t>(std::filesystem::file_size(setup, sizeError));
  // The limit above stops a setup that is too long; this finds one that is too short. With 5000
  // bytes announced and 3000 on disk, the message says 3000 of 5000. A file whose size cannot be
  // read counts as 0.
  if (source.Size >= 0 && (sizeError || size != source.Size))
    return refuse(TUpdateSetupOutcome::DownloadFailed,
                  fmt::format(fmt::runtime(Translate(
                                  "The setup was cut short: {} of its {} bytes arrived.")),
                              sizeError ? 0 : size, source.Size));
  // The service answers a refused download with this one word.
  if (size == 5 && ReadStart(setup, 5) == "Error")
    return refuse(TUpdateSetupOutcome::DownloadFailed,
                  Translate("The update service refused the download of the setup."));
  TProcess::TVerifiedDownload verified;
  std::string reason;
  // Also makes a copy of the setup, reached through the path and descriptor in verified; this call
  // wants only the verdict.
  if (!TProcess::VerifyDownload(setup, signature, *TProcess::ParseSigningKey(pRequest.PublicKey),
                                extension.empty() ? std::string_view() : "deb", verified, reason))
    return refuse(TUpdateSetupOutcome::Refused,
                  fmt::format(fmt::runtime(Translate(
                                  "The setup is not the one its maker signed ({}): it was deleted "
                                  "and nothing was started.")),
                              reason));
  // It is checked again, from the copy that is handed on, when it starts.
  verified.Descriptor.Close();
  // Only the copy goes. The setup and its signature stay, since StartUpdateSetup needs both to
  // verify again.
  Remove(verified.Path);
  result.Outcome = TUpdateSetupOutcome::Verified;
  result.SetupFile = setup;
  result.SignatureFile = signature;
  result.Parameters = UpdateSetupParameters(pRequest.Language, pRequest.ExtraParameters);
  return result;
}

// Verifies first, then takes one of two ways by the file's suffix: packages go to the package
// manager by path, other setups are run by descriptor. In both, what is used is the copy
// VerifyDownload made, not pSetupFile.
bool StartUpdateSetup(const std::string& pSetupFile, const std::string& pSignatureFile,
                      std::string_view pPublicKey, std::string_view pParameters, bool pWait,
                      std::string& pError) {
  pError.clear();
  try {
    const std::optional<std::array<uint8_t, 32>> key = TProcess::ParseSigningKey(pPublicKey);
    // An unusable key says nothing about the setup, so its files are kept, unlike after a failed
    // verification.
    if (!key) {
      pError = Translate("The key that setups are checked with (the setting \"SetupSigningKey\") "
                         "is no Ed25519 public key of 64 hexadecimal digits.");
      return false;
    }
    const bool package = IsDebianPackageFile(pSetupFile);
    TProcess::TVerifiedDownload verified;
    std::string reason;
    if (!TProcess::VerifyDownload(pSetupFile, pSignatureFile, *key, package ? "deb" : "", verified,
                                  reason)) {
      Remove(pSetupFile);
      Remove(pSignatureFile);
      pError = fmt::format(fmt::runtime(Translate(
                               "The setup is not the one its maker signed ({}): it was deleted "
                               "and nothing was started.")),
                           reason);
      TDebug::Log("StartUpdateSetup: " + pError);
      return false;
    }
    // Deletes the verified copy on each way out below, exceptions included. It refers to verified
    // instead of holding its own path, so clearing that path later cancels the deletion.
    struct TCopy {
      TProcess::TVerifiedDownload& Verified;
      ~TCopy() { Remove(Verified.Path); }
    } copy{verified};
    TSpawnRequest request;
    if (package) {
      // The package manager installs the verified copy as root, asked for
      // through polkit: the user confirms with their own password.
      const std::string pkexec = FindProgram("pkexec");
      const std::string aptGet = FindProgram("apt-get");
      // Only the copy is deleted on this way out; the downloaded setup stays for another attempt.
      if (pkexec.empty() || aptGet.empty()) {
        pError = Translate("The package cannot be installed: pkexec or apt-get is missing.");
        return false;
      }
      verified.Descriptor.Close();
      request.Arguments = {pkexec, aptGet, "install", "--yes", verified.Path};
      TSpawnedProcess child = SpawnProcess(request);
      // Waits whatever pWait says: the copy is deleted on return, and the package manager must
      // have finished reading it by then.
      const TProcessWaitStatus waited = child.Handle->Wait(PROCESS_INFINITE);
      const std::optional<uint32_t> code = child.Handle->ExitCode();
      // All three must hold for success: the process ended, it has an exit code, and the code is
      // 0. A missing code is shown as -1.
      if (waited != TProcessWaitStatus::Ended || !code || *code != 0) {
        pError = fmt::format(fmt::runtime(Translate(
                                 "The package manager did not install the update (status {}).")),
                             code ? static_cast<int64_t>(*code) : -1);
        return false;
      }
      return true;
    }
    request.Arguments = SplitCommandLine(pParameters);
    // The path becomes the first argument, the program's own name, ahead of the switches:
    // "/AUTOUPDATE /LANG=pt_BR" gives three arguments in all.
    request.Arguments.insert(request.Arguments.begin(), verified.Path);
    // The descriptor is only lent to the request, so it has to stay open until SpawnProcess has
    // returned.
    request.ExecutableFd = verified.Descriptor.Get();
    TSpawnedProcess child = SpawnProcess(request);
    verified.Descriptor.Close();
    // After waiting, the copy can be deleted. The setup's exit code is not looked at, so true
    // means that it was started, not that it succeeded.
    if (pWait)
      child.Handle->Wait(PROCESS_INFINITE);
    else
      copy.Verified.Path.clear(); // the setup may still read itself
    return true;
  } catch (const std::exception& error) {
    // Takes std::bad_alloc as well, so here, unlike in DownloadUpdateSetup, lack of memory becomes
    // false with a reason.
    pError = error.what();
    TDebug::Log(std::string("StartUpdateSetup: ") + error.what());
    return false;
  }
}

} // namespace norvane
