/*
 * Fetches a URL through detail::PerformCurl, either into a file that takes its final name only
 * after the transfer succeeded or into a string checked as UTF-8. Both ways build the same basic
 * request and differ in the sink that receives the body chunks; the outcome and then the HTTP
 * status are judged after PerformCurl returns. The file way does its temporary, rename and cleanup
 * through one open directory descriptor. The overload with a progress control wraps the caller's
 * callback and hands over to the plain one.
 */
#include "services/NetDownload.h"

#include "foundation/Exceptions.h"
#include "foundation/IOFiles.h"
#include "foundation/StringUtils.h"
#include "foundation/Version.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "concurrency/Core.h"
#include "services/NetHTTP.h"
#include "services/Progress.h"
#include "services/NetUrl.h"
#include "services/Curl.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {
namespace {

// Sink stays unset and MaxBytes is not carried over: the caller installs a sink before
// PerformCurl, and DownloadFile counts the bytes in its own.
detail::TCurlRequest RequestOf(std::string_view pURL, const TDownloadOptions& pOptions) {
  detail::TCurlRequest request;
  request.Url = pURL;
  request.UserAgent = pOptions.UserAgent.empty()
                          ? fmt::format("{}/{}", TProcessState::ApplicationTitle(),
                                        TVersion::ProgramVersionText())
                          : pOptions.UserAgent;
  request.ConnectTimeoutMs = pOptions.ConnectTimeoutMs;
  request.StallTimeoutS = pOptions.StallTimeoutS;
  request.MaxRedirects = pOptions.MaxRedirects;
  request.CaFile = pOptions.CaFile;
  request.Cancellation = pOptions.Cancellation;
  request.Progress = pOptions.Progress;
  return request;
}

[[noreturn]] void RaiseFileError(std::string_view pCaller, std::string_view pFileName,
                                 const TLastError& pError) {
  throw EOSError(fmt::format("{}: \"{}\": {}", pCaller, pFileName, pError.Message()),
                 pError.Code);
}

/// Anything but 200 is refused: an error page must not pass as the document.
void CheckStatus(std::string_view pCaller, std::string_view pURL, const detail::TCurlResult& pResult) {
  // Returns for statuses below 400, so a 204 or 304 gets as far as the next test and is refused
  // there.
  RaiseHTTPStatusError(static_cast<int>(pResult.Status), pResult.StatusText, pResult.ErrorBody);
  if (pResult.Status != 200)
    throw EOSError(fmt::format("{}: unexpected HTTP status {} {} ({})", pCaller, pResult.Status,
                               pResult.StatusText, TURL::StripCredentials(pURL)),
                   ERROR_INVALID_FUNCTION);
}

/// Strict UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool IsValidUtf8(std::string_view pText) {
  size_t i = 0;
  while (i < pText.size()) {
    auto c = static_cast<unsigned char>(pText[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t codePoint;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. With 0xC2
    // as the lowest lead, a two-byte result is at least 0x80 and needs no range check later.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      codePoint = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      codePoint = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      codePoint = c & 0x07;
    } else {
      return false;
    }
    // A sequence that runs past the end is invalid; this also keeps pText[i + k] in bounds.
    if (i + length > pText.size())
      return false;
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(pText[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // The lead byte alone cannot exclude these: E0 80 80 decodes to 0, ED A0 80 to the surrogate
    // 0xD800 and F4 90 80 80 to 0x110000.
    if ((length == 3 && (codePoint < 0x800 || (codePoint >= 0xD800 && codePoint <= 0xDFFF))) ||
        (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF)))
      return false;
    i += length;
  }
  return true;
}

} // namespace

bool DownloadFile(std::string_view pURL, std::string_view pFileName,
                  const TDownloadOptions& pOptions) {
  constexpr std::string_view caller = "DownloadFile";
  detail::CheckHttpUrl(caller, pURL);
  const std::string target(pFileName);
  // "a.bin" splits into "." and "a.bin", "/a.bin" into "/" and "a.bin"; "/tmp/" leaves an empty
  // name and is refused before anything is created.
  const size_t slash = target.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : target.substr(0, slash);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty())
    throw EInvalidArgumentValue(fmt::format("{}: \"{}\" names no file", caller, target));

  // Kept open to the end so that unlink, rename and the final sync act on the same directory, even
  // if its path is renamed meanwhile.
  TFileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.IsValid())
    RaiseFileError(caller, folder, TLastError::FromErrno(errno));
  TFileDescriptor file;
  std::string tempName;
  if (TLastError error = CreateTemporaryBeside(dir.Get(), name, O_WRONLY, file, tempName);
      error.Failed())
    RaiseFileError(caller, target, error);

  // Set once the rename has used up the temporary name; until then every way out has to remove
  // that file.
  bool kept = false;
  auto removeTemporary = [&] {
    if (!kept)
      ::unlinkat(dir.Get(), tempName.c_str(), 0);
  };
  try {
    detail::TCurlRequest request = RequestOf(pURL, pOptions);
    uint64_t received = 0;
    // Counts before writing, so the chunk that passes the limit never reaches the disk: with
    // MaxBytes 1000, chunks of 600 and 500 bytes throw at 1100. Exactly 1000 bytes pass.
    request.Sink = [&](std::string_view pData) {
      received += pData.size();
      if (pOptions.MaxBytes != 0 && received > pOptions.MaxBytes)
        throw EOSError(fmt::format("{}: {} sends more than the {} bytes expected", caller,
                                   TURL::StripCredentials(pURL), pOptions.MaxBytes),
                       ERROR_FILE_TOO_LARGE);
      if (TLastError error = WriteAll(file.Get(), pData); error.Failed())
        RaiseFileError(caller, target, error);
      return true;
    };
    detail::TCurlResult result = detail::PerformCurl(caller, request);
    // A cancellation is no exception, so the catch block below does not run and the temporary is
    // removed here.
    if (result.Outcome == detail::TCurlOutcome::Cancelled) {
      removeTemporary();
      return false;
    }
    // Has to stand before the rename, or the body of a refused answer could replace the target.
    CheckStatus(caller, pURL, result);
    // Never executable, whatever the umask allows: a download is data.
    if (::fchmod(file.Get(), 0644) != 0 || ::fsync(file.Get()) != 0)
      RaiseFileError(caller, target, TLastError::FromErrno(errno));
    // The data was synced before this point and is renamed after it, so the target name does not
    // come to stand for content that is still unwritten.
    file.Close();
    if (::renameat(dir.Get(), tempName.c_str(), dir.Get(), name.c_str()) != 0)
      RaiseFileError(caller, target, TLastError::FromErrno(errno));
    // The directory sync that follows makes the rename itself durable; its result is not checked,
    // as the file is already in place.
    kept = true;
    ::fsync(dir.Get());
    return true;
  } catch (...) {
    removeTemporary();
    throw;
  }
}

bool DownloadFile(std::string_view pURL, std::string_view pFileName, bool pShowProgress,
                  const TDownloadOptions& pOptions) {
  if (!pShowProgress)
    return DownloadFile(pURL, pFileName, pOptions);
  TProgressOptions options = kDefaultProgressOptions;
  if (IsMainThread())
    options |= kProgressModal;
  std::shared_ptr<IVellProgressControl> control = CreateProgressControl(options, Translate("KB"));
  control->SetCaption(TProcessState::ApplicationTitle() + " " + Translate("Download Progress"));
  control->Show();
  // Closes the control on every way out, exceptions included. Declared after control, it is
  // destroyed first, so its reference is still valid then.
  struct TCloser {
    IVellProgressControl& Control;
    ~TCloser() { Control.Close(); }
  } closer{*control};

  TDownloadOptions withControl = pOptions;
  uint64_t reported = 0;
  // The caller's callback is copied and asked first; its refusal cancels before the control is
  // touched. The captured references hold because the download runs inside this call.
  withControl.Progress = [&, callerProgress = pOptions.Progress](uint64_t pDone, uint64_t pTotal) {
    if (callerProgress && !callerProgress(pDone, pTotal))
      return false;
    const auto maxKB = static_cast<int64_t>(pTotal / 1024);
    // 0 while the size is unknown.
    if (control->GetMax() != maxKB)
      control->SetMax(maxKB);
    // Steps are differences of whole KB: from 1500 to 3500 bytes is 3 - 1 = 2 steps, from 1500 to
    // 2000 none. Rounding loses nothing, and the comparison keeps the unsigned subtraction from
    // wrapping.
    if (pDone / 1024 > reported / 1024)
      control->StepIt(static_cast<int64_t>(pDone / 1024 - reported / 1024));
    reported = pDone;
    return !control->IsCancellationRequested();
  };
  return DownloadFile(pURL, pFileName, withControl);
}

std::string DownloadText(std::string_view pURL, bool pNoCache, int pMaxLength,
                         const std::vector<std::string>& pContentTypes,
                         const TDownloadOptions& pOptions) {
  constexpr std::string_view caller = "DownloadText";
  // A negative limit counts as 0, which the first non-empty chunk already exceeds.
  const size_t maxLength = pMaxLength < 0 ? 0 : static_cast<size_t>(pMaxLength);
  std::string text;
  bool cut = false;
  detail::TCurlRequest request = RequestOf(pURL, pOptions);
  request.NoCache = pNoCache;
  request.Sink = [&](std::string_view pData) {
    text += pData;
    if (text.size() > maxLength) {
      cut = true;
      return false;
    }
    return true;
  };
  detail::TCurlResult result = detail::PerformCurl(caller, request);
  // Raises where DownloadFile answers false: an empty string could not signal it, being a valid
  // body too.
  if (result.Outcome == detail::TCurlOutcome::Cancelled)
    throw EAbort(fmt::format("{}: cancelled ({})", caller, TURL::StripCredentials(pURL)));
  CheckStatus(caller, pURL, result);

  bool accepted = pContentTypes.empty();
  for (const std::string& type : pContentTypes)
    accepted = accepted || SameText(type, result.ContentType);
  if (!accepted)
    throw EOSError(fmt::format("{}: unexpected content type \"{}\" ({})", caller,
                               result.ContentType, TURL::StripCredentials(pURL)),
                   ERROR_INVALID_FUNCTION);
  // US-ASCII is a subset of UTF-8, so such a text needs no conversion.
  if (!result.Charset.empty() && result.Charset != "utf-8" && result.Charset != "utf8" &&
      result.Charset != "us-ascii")
    throw EOSError(fmt::format("{}: unexpected charset \"{}\" ({})", caller, result.Charset,
                               TURL::StripCredentials(pURL)),
                   ERROR_INVALID_FUNCTION);

  // Must precede the UTF-8 check, which would otherwise refuse a text merely because the limit
  // split its last character.
  if (cut)
    text.resize(CompleteUtf8Length(text));
  if (text.starts_with("\xEF\xBB\xBF"))
    text.erase(0, 3);
  if (!IsValidUtf8(text))
    throw EEncodingError(fmt::format("{}: the text is no UTF-8 ({})", caller,
                                     TURL::StripCredentials(pURL)));
  return text;
}

} // namespace norvane
