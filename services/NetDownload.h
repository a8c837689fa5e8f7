// Downloads over HTTP(S): a URL saved to a file and a URL read as UTF-8
// text. Downloads only store data; nothing fetched here is ever run (a
// downloaded program or setup runs only once its detached signature verified:
// SystemProcess's VerifyDownload, services/UpdateDownloader.h).
#pragma once

#include "concurrency/ThreadingWorkItems.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// How a download runs. Certificates are always verified; only http and
/// https are followed, redirects included, and a redirect of an https
/// request never goes to http.
struct TDownloadOptions {
  /// Checked while the transfer runs; a request ends the download as
  /// cancelled.
  std::shared_ptr<ICancellationIndicator> Cancellation;
  /// Bytes received so far and expected (0 while unknown), called often
  /// from the downloading thread; answering false cancels, as a progress
  /// dialog's cancel button does.
  std::function<bool(uint64_t pDone, uint64_t pTotal)> Progress;
  long ConnectTimeoutMs = 10000;
  /// A transfer that stalls (less than one byte per second) this long fails.
  long StallTimeoutS = 15;
  long MaxRedirects = 5;
  /// Trusted certificates (PEM) in place of the system's store; empty: the
  /// system's. For a private certificate authority.
  std::string CaFile;
  /// Empty: application title + "/" + the program's version.
  std::string UserAgent;
  /// A body longer than this many bytes ends the download with EOSError
  /// ERROR_FILE_TOO_LARGE (DownloadFile keeps nothing of it); 0: no limit.
  uint64_t MaxBytes = 0;
};

/// Saves the body of pURL (http or https) to pFileName. The data goes to a
/// temporary file beside the target that replaces it only when the
/// transfer is complete, so a failed or cancelled download leaves any older
/// file untouched and no partial file behind; the file is never made
/// executable. True when downloaded, false when cancelled (token or
/// progress answer). Raises EInvalidArgumentValue for a URL that is no http
/// or https URL, the HTTP status error (RaiseHTTPStatusError) for a status
/// of 400 or more, EOSError for other statuses than 200, for transport
/// failures (see the codes of the transfer: 12045 for a certificate that
/// does not verify) and for file errors. Messages never hold credentials.
/// Blocking. Thread-safe.
bool DownloadFile(std::string_view pURL, std::string_view pFileName,
                  const TDownloadOptions& pOptions = {});

/// DownloadFile with, when pShowProgress, a progress control (the UI's
/// dialog, else the null control) captioned "<application title> Download
/// Progress" in "KB": shown at the start, its maximum and position in KB
/// while data arrives, closed at the end; its cancel button (or
/// pOptions.Cancellation) ends the download with false.
bool DownloadFile(std::string_view pURL, std::string_view pFileName, bool pShowProgress,
                  const TDownloadOptions& pOptions = {});

/// The body of an HTTP(S) GET of pURL as UTF-8 text (a byte-order mark
/// removed). pNoCache asks caches not to answer. Reading stops once the text
/// is longer than pMaxLength bytes (the chunk that passed the limit is
/// kept; a sequence cut there is dropped). The response must have status 200
/// and one of pContentTypes as media type (compared ignoring case; an empty
/// list accepts any), and a charset, when given, of "utf-8" or "us-ascii".
/// Raises the HTTP status error for 400 or more, EOSError (code 1) for
/// another status or a wrong content type, EEncodingError for a body that is
/// no UTF-8, EAbort when cancelled, and what DownloadFile raises for the
/// URL and the transport. Blocking. Thread-safe.
std::string DownloadText(std::string_view pURL, bool pNoCache, int pMaxLength,
                         const std::vector<std::string>& pContentTypes,
                         const TDownloadOptions& pOptions = {});

} // namespace norvane
