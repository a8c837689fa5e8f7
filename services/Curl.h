// One HTTP(S) transfer through libcurl with the program's safety settings
// (certificate checks, http/https only, limited redirects, time-outs,
// cancellation), shared by the downloads, the telemetry posts and the REST
// requests of the remote sources.
#pragma once

#include "concurrency/ThreadingWorkItems.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane::detail {

/// The HTTP authentication schemes that libcurl speaks itself.
enum class THttpAuthentication : uint8_t { None, Ntlm, Negotiate };

/// Where a transfer stopped.
enum class TCurlOutcome { Completed, Cancelled, Stopped };

struct TCurlRequest {
  std::string Url;
  /// Empty: GET; otherwise POST of this body with PostContentType.
  bool Post = false;
  std::string PostBody;
  std::string PostContentType;
  /// Another method than GET and POST: "PUT" sends UploadSize bytes from
  /// UploadSource (or PostBody when there is none) with a Content-Length and
  /// no Content-Type of its own; "HEAD" reads no body; "DELETE" and others
  /// send none, unless Post is set: then PostBody goes with PostContentType
  /// (a PROPFIND's query). Empty: GET or POST as above.
  std::string Method;
  /// Fills the buffer with up to its size of the next bytes of the body and
  /// answers how many (0 only at the end). May raise: the transfer stops and
  /// the exception is passed on.
  std::function<size_t(char* pBuffer, size_t pSize)> UploadSource;
  uint64_t UploadSize = 0;
  /// Starts UploadSource again from its first byte (false: it cannot); asked
  /// when the server wants the body once more (a digest sign-in's second
  /// round). Empty: the body cannot be sent again.
  std::function<bool()> UploadRewind;
  /// HTTP sign-in when UserName is not empty: digest, or basic only over
  /// https (basic sends the password itself, which plain http would show to
  /// anyone on the way). Never written to an error text.
  std::string UserName;
  std::string Password;
  std::string UserAgent;
  /// Further request header lines ("Name: value"), e.g. an authorization.
  /// Never written to an error text.
  std::vector<std::string> Headers;
  bool NoCache = false;
  long ConnectTimeoutMs = 10000;
  /// A transfer that receives less than one byte per second for this long fails.
  long StallTimeoutS = 15;
  long MaxRedirects = 5;
  /// A bundle of trusted certificates instead of the system's; empty: the system's.
  std::string CaFile;
  /// HTTP authentication that libcurl answers the server's challenges with
  /// (the handshakes of NTLM and Negotiate take more than one request).
  THttpAuthentication Authentication = THttpAuthentication::None;
  /// The user name and password of NTLM; Negotiate takes its credentials
  /// from the Kerberos credential cache. Never written to an error text.
  std::string AuthUserName;
  std::string AuthPassword;
  /// The Kerberos credential cache of Negotiate ("MEMORY:…", made by
  /// AcquireKerberosCredentials); empty: the user's own.
  std::string KerberosCache;
  std::shared_ptr<ICancellationIndicator> Cancellation;
  /// Bytes done and expected (0 = unknown); false cancels.
  std::function<bool(uint64_t, uint64_t)> Progress;
  /// Receives the body while the status is below 400 (error bodies are
  /// collected into TCurlResult::ErrorBody); false stops the transfer
  /// (outcome Stopped, no error). May raise: the exception is passed on after
  /// the transfer ended.
  std::function<bool(std::string_view)> Sink;
};

struct TCurlResult {
  TCurlOutcome Outcome = TCurlOutcome::Completed;
  long Status = 0;
  /// The reason phrase of the last status line ("Not Found").
  std::string StatusText;
  /// Media type without parameters, lower-case ("application/json").
  std::string ContentType;
  /// The charset parameter, lower-case; empty when none.
  std::string Charset;
  /// The body of a status of 400 or more (at most 64 KiB).
  std::string ErrorBody;
  /// The header fields of the last response, names in lower case, values
  /// trimmed, in the order received.
  std::vector<std::pair<std::string, std::string>> Headers;

  /// The value of the first header field of that (lower-case) name; empty
  /// when there is none.
  std::string Header(std::string_view pLowerCaseName) const {
    for (const auto& [name, value] : Headers)
      if (name == pLowerCaseName)
        return value;
    return {};
  }
};

/// One SMTP submission: the envelope and the finished RFC 5322 message.
struct TSmtpRequest {
  std::string Host;
  int Port = 25;
  /// TLS from the first byte (smtps); otherwise plain SMTP, upgraded by
  /// STARTTLS when RequireTls is set.
  bool ImplicitTls = false;
  /// STARTTLS is demanded: a server that does not offer it is refused
  /// before anything else is sent.
  bool RequireTls = true;
  /// Empty: no AUTH. Never sent without TLS (refused as a failure).
  std::string UserName;
  std::string Password;
  std::string MailFrom;
  std::vector<std::string> Recipients;
  std::string Message;
  long ConnectTimeoutMs = 10000;
  long StallTimeoutS = 30;
  /// A bundle of trusted certificates instead of the system's; empty: the system's.
  std::string CaFile;
  std::shared_ptr<ICancellationIndicator> Cancellation;
};

/// Checks the URL with libcurl's parser: http or https with a host. Raises
/// EInvalidArgumentValue naming pCaller and the URL without credentials.
void CheckHttpUrl(std::string_view pCaller, std::string_view pUrl);

/// Runs the transfer. Blocking. Thread-safe (one handle per call). Raises
/// EOSError with a WinInet-style code for transport failures (time-out
/// 12002, name not resolved 12007, cannot connect 12029, certificate not
/// trusted 12045, TLS failure 12157, too many redirects 12156, other 12004);
/// messages begin with pCaller and never hold credentials.
TCurlResult PerformCurl(std::string_view pCaller, const TCurlRequest& pRequest);

/// Whether the linked libcurl speaks the scheme (NTLM, or Negotiate with
/// Kerberos through GSS-API). Thread-safe.
bool HttpAuthenticationAvailable(THttpAuthentication pScheme);

/// Kerberos credentials of one sign-in: a ticket-granting ticket, got with
/// a password, in a credential cache of the process's memory that no other
/// connection and no other program sees; destroyed with the object.
class TKerberosCredentials {
public:
  /// Asks the realm's KDC for a ticket of pPrincipal ("user@REALM", or a
  /// bare user of the default realm). Raises EOSError 1326 when the KDC
  /// refuses the password (or the account), and 1244 with the reason when
  /// it does not know the user or no KDC answered (no realm, none reachable).
  static std::shared_ptr<TKerberosCredentials> Acquire(const std::string& pPrincipal,
                                                       const std::string& pPassword);
  ~TKerberosCredentials();
  TKerberosCredentials(const TKerberosCredentials&) = delete;
  TKerberosCredentials& operator=(const TKerberosCredentials&) = delete;
  /// The cache's name, for TCurlRequest::KerberosCache.
  const std::string& CacheName() const { return fCacheName; }

private:
  explicit TKerberosCredentials(std::string pCacheName) : fCacheName(std::move(pCacheName)) {}
  std::string fCacheName;
};

/// Submits the message. Blocking; thread-safe. The certificate and host name
/// are always checked. Raises EOSError (codes as PerformCurl) with libcurl's
/// reason, never holding the password. False when pRequest.Cancellation
/// stopped it before the server took the message.
bool PerformSmtp(const TSmtpRequest& pRequest);

} // namespace norvane::detail
