// The small REST helper of the remote sources: one GET or one JSON POST per
// call over the program's libcurl transfer (certificates checked, http and
// https only, time-outs, cancellable), with the HTTP status checked.
#pragma once

#include "concurrency/ThreadingWorkItems.h"

#include <cstddef>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvane {

/// What a request needs besides its URL and body.
struct TRestRequestOptions {
  /// Sent as "Authorization: Bearer <token>" when not empty. Never written
  /// to a log line or an error text.
  std::string AccessToken;
  /// A set token stops the transfer (also while it waits for an answer).
  std::shared_ptr<ICancellationIndicator> Cancellation;
  long ConnectTimeoutMs = 10000;
  /// An answer that delivers less than one byte per second for this long
  /// fails.
  long StallTimeoutS = 30;
  /// A body larger than this fails (a peer cannot make us hold more).
  size_t MaxBodySize = 64u * 1024u * 1024u;
  /// A bundle of trusted certificates instead of the system's (tests).
  std::string CaFile;
};

/// The answer of one request.
struct TRestResponse {
  long StatusCode = 0;
  /// The reason phrase ("Not Found").
  std::string StatusText;
  /// Media type without parameters, lower-case.
  std::string ContentType;
  std::string Body;
  /// The transfer was stopped by the cancellation token; nothing else of
  /// the response is meaningful then.
  bool Cancelled = false;

  bool IsSuccess() const { return StatusCode >= 200 && StatusCode <= 299; }
};

/// Class operations only. Each call has its own transfer; thread-safe.
/// Blocking.
///
/// Errors: ERESTException (platform/Exceptions.h) for transport failures
/// (no response; the message is the transfer's, without credentials) and
/// for statuses the operation does not accept ("Error in RestRequest:
/// <status text>. StatusCode = <code>", carrying the response).
/// EInvalidArgumentValue for a URL that is no http or https URL.
class TVellRESTUtils {
public:
  TVellRESTUtils() = delete;

  /// GET; the body when the status is 200, else ERESTException.
  static std::string GetDataFromREST(const std::string& pRESTURL);
  /// GetDataFromREST parsed as a JSON object; ERESTException when the body
  /// is no JSON object.
  static nlohmann::json GetJSONFromREST(const std::string& pRESTURL);
  /// POST of pJSONString as "application/json"; the body of a 2xx answer.
  /// Any other status raises ERESTException with the response (an error
  /// page is never taken for an answer).
  static std::string PostJSONToREST(const std::string& pRESTURL, const std::string& pJSONString);
  /// The object's JSON text, then the string overload.
  static std::string PostJSONToREST(const std::string& pRESTURL, const nlohmann::json& pJSON);

  /// GET with options; any status is answered (the caller checks it).
  /// Cancelled transfers answer Cancelled = true.
  static TRestResponse Get(const std::string& pRESTURL, const TRestRequestOptions& pOptions);
  /// POST of a JSON text with options; any status is answered.
  static TRestResponse PostJSON(const std::string& pRESTURL, const std::string& pJSONString,
                                const TRestRequestOptions& pOptions);
  /// Raises the ERESTException of a status that is not 2xx; nothing else.
  static void CheckStatus(const TRestResponse& pResponse);
};

} // namespace norvane
