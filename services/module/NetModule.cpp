// The network module (libnorvane-net.so): libcurl behind ICurlModule, with
// the program's safety settings (certificate checks, http/https only,
// limited redirects, time-outs, cancellation). Loaded by services/Curl.cpp on
// the first transfer; links libcurl and nothing of the program, and MIT
// krb5 (libcurl's GSS-API) for the Kerberos tickets of the Negotiate sign-in.
#include "services/detail/CurlModule.h"

#include <algorithm>
#include <atomic>
#include <curl/curl.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5.h>
#include <mutex>
#include <new>
#include <string>
#include <strings.h>

namespace norvane::detail {
namespace {

constexpr size_t cMaxErrorBody = 64 * 1024;

void EnsureCurlInitialized() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TCurlHandle {
  CURL* Handle = curl_easy_init();
  ~TCurlHandle() {
    if (Handle)
      curl_easy_cleanup(Handle);
  }
};

struct TSlist {
  curl_slist* List = nullptr;
  void Append(const std::string& pLine) {
    curl_slist* next = curl_slist_append(List, pLine.c_str());
    if (!next)
      throw std::bad_alloc();
    List = next;
  }
  ~TSlist() { curl_slist_free_all(List); }
};

struct TTransfer {
  const TCurlRequest* Request = nullptr;
  CURL* Handle = nullptr;
  TCurlResult Result;
  bool Cancelled = false;
  bool Stopped = false;
  std::exception_ptr Failure;
};

size_t OnHeader(char* pData, size_t pSize, size_t pCount, void* pUser) {
  auto* transfer = static_cast<TTransfer*>(pUser);
  std::string_view line(pData, pSize * pCount);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or a 100): its reason phrase, and
    // none of the fields of the one before.
    size_t code = line.find(' ');
    size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
    transfer->Result.StatusText =
        reason == std::string_view::npos ? std::string() : std::string(line.substr(reason + 1));
    transfer->Result.Headers.clear();
    return pSize * pCount;
  }
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    std::string name(line.substr(0, colon));
    for (char& c : name)
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
      value.remove_suffix(1);
    transfer->Result.Headers.emplace_back(std::move(name), std::string(value));
  }
  return pSize * pCount;
}

size_t OnBody(char* pData, size_t pSize, size_t pCount, void* pUser) {
  auto* transfer = static_cast<TTransfer*>(pUser);
  const size_t size = pSize * pCount;
  if (transfer->Request->Cancellation &&
      transfer->Request->Cancellation->IsCancellationRequested()) {
    transfer->Cancelled = true;
    return 0;
  }
  long status = 0;
  curl_easy_getinfo(transfer->Handle, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) {
    std::string& body = transfer->Result.ErrorBody;
    body.append(pData, std::min(size, cMaxErrorBody - std::min(cMaxErrorBody, body.size())));
    return size;
  }
  if (!transfer->Request->Sink)
    return size;
  try {
    if (!transfer->Request->Sink(std::string_view(pData, size))) {
      transfer->Stopped = true;
      return 0;
    }
  } catch (...) {
    transfer->Failure = std::current_exception();
    return 0;
  }
  return size;
}

int OnProgress(void* pUser, curl_off_t pTotal, curl_off_t pNow, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<TTransfer*>(pUser);
  const TCurlRequest& request = *transfer->Request;
  if (request.Cancellation && request.Cancellation->IsCancellationRequested()) {
    transfer->Cancelled = true;
    return 1;
  }
  if (request.Progress) {
    try {
      if (!request.Progress(static_cast<uint64_t>(pNow), static_cast<uint64_t>(pTotal))) {
        transfer->Cancelled = true;
        return 1;
      }
    } catch (...) {
      transfer->Failure = std::current_exception();
      return 1;
    }
  }
  return 0;
}

/// The body of a PUT: from the request's source, else from its PostBody.
struct TUpload {
  TTransfer* Transfer;
  uint64_t Offset;
};

size_t OnUploadRead(char* pBuffer, size_t pSize, size_t pCount, void* pUser) {
  auto* upload = static_cast<TUpload*>(pUser);
  TTransfer& transfer = *upload->Transfer;
  const TCurlRequest& request = *transfer.Request;
  if (request.Cancellation && request.Cancellation->IsCancellationRequested()) {
    transfer.Cancelled = true;
    return CURL_READFUNC_ABORT;
  }
  const size_t room = pSize * pCount;
  if (!request.UploadSource) {
    const size_t count =
        std::min<uint64_t>(room, request.PostBody.size() - std::min<uint64_t>(
                                                               upload->Offset, request.PostBody.size()));
    std::copy_n(request.PostBody.data() + upload->Offset, count, pBuffer);
    upload->Offset += count;
    return count;
  }
  try {
    const size_t count = request.UploadSource(pBuffer, room);
    upload->Offset += count;
    return count;
  } catch (...) {
    transfer.Failure = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
}

/// The request's body once more from its start (a digest sign-in sends it twice).
int OnUploadSeek(void* pUser, curl_off_t pOffset, int pOrigin) {
  auto* upload = static_cast<TUpload*>(pUser);
  if (pOffset != 0 || pOrigin != SEEK_SET)
    return CURL_SEEKFUNC_CANTSEEK;
  const TCurlRequest& request = *upload->Transfer->Request;
  if (request.UploadSource) {
    try {
      if (!request.UploadRewind || !request.UploadRewind())
        return CURL_SEEKFUNC_CANTSEEK;
    } catch (...) {
      upload->Transfer->Failure = std::current_exception();
      return CURL_SEEKFUNC_FAIL;
    }
  }
  upload->Offset = 0;
  return CURL_SEEKFUNC_OK;
}

struct TMailUpload {
  const TSmtpRequest* Request;
  size_t Offset;
  bool Cancelled;
};

size_t OnMailRead(char* pBuffer, size_t pSize, size_t pCount, void* pUser) {
  auto* upload = static_cast<TMailUpload*>(pUser);
  if (upload->Request->Cancellation && upload->Request->Cancellation->IsCancellationRequested()) {
    upload->Cancelled = true;
    return CURL_READFUNC_ABORT;
  }
  const std::string& message = upload->Request->Message;
  const size_t count = std::min(pSize * pCount, message.size() - upload->Offset);
  std::copy_n(message.data() + upload->Offset, count, pBuffer);
  upload->Offset += count;
  return count;
}

/// Thrown by SetOption and caught in Perform, inside the module.
struct TRefusedOption {
  CURLoption Option;
};

template <typename T> void SetOption(CURL* pHandle, CURLoption pOption, T pValue) {
  if (curl_easy_setopt(pHandle, pOption, pValue) != CURLE_OK)
    throw TRefusedOption{pOption};
}

/// What every transfer has: the certificate and host checked, the trusted
/// certificates, the time-outs.
void SetTransportOptions(CURL* pHandle, const std::string& pCaFile, long pConnectTimeoutMs,
                         long pStallTimeoutS) {
  SetOption(pHandle, CURLOPT_SSL_VERIFYPEER, 1L);
  SetOption(pHandle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!pCaFile.empty())
    SetOption(pHandle, CURLOPT_CAINFO, pCaFile.c_str());
  SetOption(pHandle, CURLOPT_CONNECTTIMEOUT_MS, pConnectTimeoutMs);
  SetOption(pHandle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  SetOption(pHandle, CURLOPT_LOW_SPEED_TIME, pStallTimeoutS);
}

uint32_t ErrorCodeOf(CURLcode pCode) {
  switch (pCode) {
  case CURLE_OPERATION_TIMEDOUT:
    return 12002;
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
    return 12007;
  case CURLE_COULDNT_CONNECT:
    return 12029;
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_ISSUER_ERROR:
    return 12045;
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
    return 12157;
  case CURLE_TOO_MANY_REDIRECTS:
    return 12156;
  case CURLE_UNSUPPORTED_PROTOCOL:
    return 12006;
  case CURLE_URL_MALFORMAT:
    return 12005;
  default:
    return 12004;
  }
}

/// Negotiate of this thread's transfer takes its Kerberos tickets from the
/// named cache: GSS-API keeps the choice per thread, so neither the
/// process's environment nor another thread's transfer changes.
class TThreadKerberosCache {
public:
  explicit TThreadKerberosCache(const std::string& pName) {
    OM_uint32 minor = 0;
    fSet = !pName.empty() && gss_krb5_ccache_name(&minor, pName.c_str(), nullptr) == GSS_S_COMPLETE;
  }
  ~TThreadKerberosCache() {
    OM_uint32 minor = 0;
    if (fSet)
      gss_krb5_ccache_name(&minor, nullptr, nullptr);
  }
  bool Set() const { return fSet; }
  TThreadKerberosCache(const TThreadKerberosCache&) = delete;
  TThreadKerberosCache& operator=(const TThreadKerberosCache&) = delete;

private:
  bool fSet = false;
};

/// One krb5 context with the objects of a ticket request, freed in any case.
struct TKerberosRequest {
  krb5_context Context = nullptr;
  krb5_principal Principal = nullptr;
  krb5_get_init_creds_opt* Options = nullptr;
  krb5_creds Credentials{};
  bool HasCredentials = false;
  krb5_ccache Cache = nullptr;
  ~TKerberosRequest() {
    if (!Context)
      return;
    if (Cache)
      krb5_cc_close(Context, Cache);
    if (HasCredentials)
      krb5_free_cred_contents(Context, &Credentials);
    if (Options)
      krb5_get_init_creds_opt_free(Context, Options);
    if (Principal)
      krb5_free_principal(Context, Principal);
    krb5_free_context(Context);
  }
  std::string Message(krb5_error_code pCode) const {
    const char* text = krb5_get_error_message(Context, pCode);
    std::string message = text ? text : "Kerberos error " + std::to_string(pCode);
    krb5_free_error_message(Context, text);
    return message;
  }
};

/// Whether the KDC's answer means that the password of a known user is wrong
/// or may not be used (not that no KDC could be asked, nor that the user
/// may be another realm's, whose host another scheme may still take).
bool IsRefusedLogon(krb5_error_code pCode) {
  switch (pCode) {
  case KRB5KDC_ERR_PREAUTH_FAILED:
  case KRB5KRB_AP_ERR_BAD_INTEGRITY:
  case KRB5KDC_ERR_CLIENT_REVOKED:
  case KRB5KDC_ERR_KEY_EXP:
    return true;
  default:
    return false;
  }
}

class TCurlModule final : public ICurlModule {
public:
  bool IsHttpUrl(const std::string& pUrl) const override {
    CURLU* url = curl_url();
    if (!url)
      throw std::bad_alloc();
    bool usable = curl_url_set(url, CURLUPART_URL, pUrl.c_str(), 0) == CURLUE_OK;
    if (usable) {
      char* scheme = nullptr;
      char* host = nullptr;
      usable = curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
               curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK && scheme && host &&
               *host != '\0' &&
               (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
      curl_free(scheme);
      curl_free(host);
    }
    curl_url_cleanup(url);
    return usable;
  }

  TCurlResult Perform(const TCurlRequest& pRequest, TCurlFailure& pFailure) const override {
    pFailure = {};
    try {
      return Transfer(pRequest, pFailure);
    } catch (const TRefusedOption& refused) {
      pFailure.Code = 12004;
      pFailure.Reason =
          "libcurl refused option " + std::to_string(static_cast<int>(refused.Option));
      pFailure.Form = TCurlFailure::TForm::ReasonOnly;
      return {};
    }
  }

private:
  static TCurlResult Transfer(const TCurlRequest& pRequest, TCurlFailure& pFailure) {
    EnsureCurlInitialized();
    TCurlHandle curl;
    if (!curl.Handle) {
      pFailure.Code = 12004;
      pFailure.Reason = "libcurl could not start a transfer";
      pFailure.Form = TCurlFailure::TForm::Caller;
      return {};
    }
    CURL* handle = curl.Handle;
    TTransfer transfer;
    transfer.Request = &pRequest;
    transfer.Handle = handle;
    char errorText[CURL_ERROR_SIZE] = {};
    TSlist headers;

    SetOption(handle, CURLOPT_URL, pRequest.Url.c_str());
    SetOption(handle, CURLOPT_ERRORBUFFER, errorText);
    SetOption(handle, CURLOPT_NOSIGNAL, 1L);
    SetOption(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never takes an https request down to plain http.
    SetOption(handle, CURLOPT_REDIR_PROTOCOLS_STR,
              ::strncasecmp(pRequest.Url.c_str(), "https:", 6) == 0 ? "https" : "http,https");
    SetOption(handle, CURLOPT_FOLLOWLOCATION, pRequest.MaxRedirects > 0 ? 1L : 0L);
    SetOption(handle, CURLOPT_MAXREDIRS, pRequest.MaxRedirects);
    SetTransportOptions(handle, pRequest.CaFile, pRequest.ConnectTimeoutMs, pRequest.StallTimeoutS);
    if (!pRequest.UserAgent.empty())
      SetOption(handle, CURLOPT_USERAGENT, pRequest.UserAgent.c_str());
    SetOption(handle, CURLOPT_HEADERFUNCTION, &OnHeader);
    SetOption(handle, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    SetOption(handle, CURLOPT_WRITEFUNCTION, &OnBody);
    SetOption(handle, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    SetOption(handle, CURLOPT_NOPROGRESS, 0L);
    SetOption(handle, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    SetOption(handle, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
    if (pRequest.NoCache) {
      headers.Append("Cache-Control: no-cache");
      headers.Append("Pragma: no-cache");
    }
    for (const std::string& line : pRequest.Headers)
      headers.Append(line);
    TUpload upload{&transfer, 0};
    if (pRequest.Method == "PUT") {
      const uint64_t size =
          pRequest.UploadSource ? pRequest.UploadSize : pRequest.PostBody.size();
      SetOption(handle, CURLOPT_UPLOAD, 1L);
      SetOption(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
      SetOption(handle, CURLOPT_READFUNCTION, &OnUploadRead);
      SetOption(handle, CURLOPT_READDATA, static_cast<void*>(&upload));
      SetOption(handle, CURLOPT_SEEKFUNCTION, &OnUploadSeek);
      SetOption(handle, CURLOPT_SEEKDATA, static_cast<void*>(&upload));
      // No wait for a "100 Continue" that some servers never send.
      headers.Append("Expect:");
    } else if (pRequest.Method == "HEAD") {
      SetOption(handle, CURLOPT_NOBODY, 1L);
    } else if (!pRequest.Method.empty()) {
      SetOption(handle, CURLOPT_CUSTOMREQUEST, pRequest.Method.c_str());
      if (pRequest.Post) {
        headers.Append("Content-Type: " + pRequest.PostContentType);
        SetOption(handle, CURLOPT_POSTFIELDS, pRequest.PostBody.data());
        SetOption(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                  static_cast<curl_off_t>(pRequest.PostBody.size()));
      }
    } else if (pRequest.Post) {
      headers.Append("Content-Type: " + pRequest.PostContentType);
      SetOption(handle, CURLOPT_POST, 1L);
      SetOption(handle, CURLOPT_POSTFIELDS, pRequest.PostBody.data());
      SetOption(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                static_cast<curl_off_t>(pRequest.PostBody.size()));
    }
    if (headers.List)
      SetOption(handle, CURLOPT_HTTPHEADER, headers.List);
    // A server that refuses a request with a body (a sign-in's first round,
    // a WebDAV listing) before reading the body resets an HTTP/2 stream,
    // and the request then fails with a framing error instead of its 401.
    if (pRequest.Post || pRequest.UploadSource || !pRequest.Method.empty())
      SetOption(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (!pRequest.UserName.empty()) {
      // Basic sends the password itself: only inside TLS. Over plain http
      // only Digest answers a challenge (it sends a hash).
      const bool tls = pRequest.Url.size() >= 8 && strncasecmp(pRequest.Url.c_str(), "https://", 8) == 0;
      SetOption(handle, CURLOPT_HTTPAUTH,
                static_cast<long>(tls ? CURLAUTH_BASIC | CURLAUTH_DIGEST : CURLAUTH_DIGEST));

      SetOption(handle, CURLOPT_USERNAME, pRequest.UserName.c_str());
      SetOption(handle, CURLOPT_PASSWORD, pRequest.Password.c_str());
      // A redirect to another host gets no credentials (libcurl's default,
      // said here because it guards the password).
      SetOption(handle, CURLOPT_UNRESTRICTED_AUTH, 0L);
    }
    if (pRequest.Authentication != THttpAuthentication::None) {
      const bool ntlm = pRequest.Authentication == THttpAuthentication::Ntlm;
      SetOption(handle, CURLOPT_HTTPAUTH, ntlm ? CURLAUTH_NTLM : CURLAUTH_NEGOTIATE);
      // Negotiate ignores these (its credentials are the tickets) but, as
      // documented, answers a challenge only with a user name set.
      SetOption(handle, CURLOPT_USERNAME, pRequest.AuthUserName.c_str());
      SetOption(handle, CURLOPT_PASSWORD, pRequest.AuthPassword.c_str());
      // libcurl counts the repeat of NTLM's handshake as a redirect: with
      // none allowed the sign-in would fail. Redirects themselves stay
      // unfollowed unless the request asks for them.
      SetOption(handle, CURLOPT_MAXREDIRS, std::max(pRequest.MaxRedirects, 1L));
    }
    TThreadKerberosCache cache(pRequest.Authentication == THttpAuthentication::Negotiate ? pRequest.KerberosCache
                                                                                          : std::string());
    if (!pRequest.KerberosCache.empty() && pRequest.Authentication == THttpAuthentication::Negotiate &&
        !cache.Set()) {
      pFailure.Code = 12004;
      pFailure.Reason = "GSS-API refused the Kerberos credential cache of the sign-in";
      pFailure.Form = TCurlFailure::TForm::Caller;
      return {};
    }

    CURLcode code = curl_easy_perform(handle);
    if (transfer.Failure) {
      pFailure.Raised = transfer.Failure;
      return transfer.Result;
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.Result.Status);
    char* contentType = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType);
    if (contentType)
      transfer.Result.ContentType = contentType;
    if (transfer.Cancelled) {
      transfer.Result.Outcome = TCurlOutcome::Cancelled;
      return transfer.Result;
    }
    if (transfer.Stopped) {
      transfer.Result.Outcome = TCurlOutcome::Stopped;
      return transfer.Result;
    }
    if (code != CURLE_OK) {
      std::string reason = errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(code);
      while (!reason.empty() && reason.back() == '\n')
        reason.pop_back();
      pFailure.Code = ErrorCodeOf(code);
      pFailure.Reason = std::move(reason);
    }
    return transfer.Result;
  }

  bool SendMail(const TSmtpRequest& pRequest, TCurlFailure& pFailure) const override try {
    return TrySendMail(pRequest, pFailure);
  } catch (const TRefusedOption& refused) {
    pFailure.Code = 12004;
    pFailure.Reason = std::string("libcurl refused option ") + std::to_string(refused.Option);
    return false;
  }

  bool HasHttpAuthentication(THttpAuthentication pScheme) const override {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    switch (pScheme) {
    case THttpAuthentication::None:
      return true;
    case THttpAuthentication::Ntlm:
      return (info->features & CURL_VERSION_NTLM) != 0;
    case THttpAuthentication::Negotiate:
      return (info->features & CURL_VERSION_SPNEGO) != 0 && (info->features & CURL_VERSION_GSSAPI) != 0;
    }
    return false;
  }

  std::string AcquireKerberosCredentials(const std::string& pPrincipal, const std::string& pPassword,
                                         TCurlFailure& pFailure) const override {
    pFailure = {};
    pFailure.Form = TCurlFailure::TForm::ReasonOnly;
    TKerberosRequest request;
    krb5_error_code code = krb5_init_context(&request.Context);
    if (code != 0) {
      request.Context = nullptr;
      pFailure.Code = 1244;
      pFailure.Reason = "Kerberos cannot start: error " + std::to_string(code);
      return {};
    }
    const auto fail = [&](uint32_t pCode, const std::string& pWhat, krb5_error_code pError) {
      pFailure.Code = pCode;
      pFailure.Reason = pWhat + ": " + request.Message(pError);
      return std::string();
    };
    if ((code = krb5_parse_name(request.Context, pPrincipal.c_str(), &request.Principal)) != 0)
      return fail(1326, "The Kerberos user name " + pPrincipal + " is not valid", code);
    if ((code = krb5_get_init_creds_opt_alloc(request.Context, &request.Options)) != 0)
      return fail(1244, "Kerberos", code);
    std::string principal = pPrincipal;
    char* fullName = nullptr;
    if (krb5_unparse_name(request.Context, request.Principal, &fullName) == 0) {
      principal = fullName;
      krb5_free_unparsed_name(request.Context, fullName);
    }
    code = krb5_get_init_creds_password(request.Context, &request.Credentials, request.Principal,
                                        pPassword.c_str(), nullptr, nullptr, 0, nullptr, request.Options);
    if (code != 0 && IsRefusedLogon(code))
      return fail(1326, "The Kerberos realm refused the password of " + principal, code);
    if (code != 0)
      return fail(1244, "No Kerberos ticket for " + principal, code);
    request.HasCredentials = true;
    static std::atomic<uint64_t> sCaches{0};
    const std::string name = "MEMORY:norvane-sign-in-" + std::to_string(++sCaches);
    if ((code = krb5_cc_resolve(request.Context, name.c_str(), &request.Cache)) != 0 ||
        (code = krb5_cc_initialize(request.Context, request.Cache, request.Principal)) != 0 ||
        (code = krb5_cc_store_cred(request.Context, request.Cache, &request.Credentials)) != 0)
      return fail(1244, "The Kerberos ticket could not be kept", code);
    // Closing a memory cache keeps it until it is destroyed.
    return name;
  }

  void DestroyKerberosCredentials(const std::string& pCacheName) const override {
    krb5_context context = nullptr;
    if (pCacheName.empty() || krb5_init_context(&context) != 0)
      return;
    krb5_ccache cache = nullptr;
    if (krb5_cc_resolve(context, pCacheName.c_str(), &cache) == 0)
      krb5_cc_destroy(context, cache);
    krb5_free_context(context);
  }

private:
  static bool TrySendMail(const TSmtpRequest& pRequest, TCurlFailure& pFailure) {
    // A password goes only over TLS: without it the server (or whoever sits
    // between) would read it.
    if (!pRequest.UserName.empty() && !pRequest.ImplicitTls && !pRequest.RequireTls) {
      pFailure.Code = 12157;
      pFailure.Reason = "Authentication without TLS refused";
      return false;
    }
    EnsureCurlInitialized();
    TCurlHandle curl;
    if (!curl.Handle)
      throw std::bad_alloc();
    CURL* handle = curl.Handle;
    TMailUpload upload{&pRequest, 0, false};
    char errorText[CURL_ERROR_SIZE] = {};
    TSlist recipients;
    for (const std::string& recipient : pRequest.Recipients)
      recipients.Append("<" + recipient + ">");
    const bool ipv6 = pRequest.Host.find(':') != std::string::npos;
    const std::string url = std::string(pRequest.ImplicitTls ? "smtps://" : "smtp://") +
                            (ipv6 ? "[" + pRequest.Host + "]" : pRequest.Host) + ":" +
                            std::to_string(pRequest.Port);
    SetOption(handle, CURLOPT_URL, url.c_str());
    SetOption(handle, CURLOPT_ERRORBUFFER, errorText);
    SetOption(handle, CURLOPT_NOSIGNAL, 1L);
    SetOption(handle, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    SetOption(handle, CURLOPT_USE_SSL,
              pRequest.ImplicitTls || pRequest.RequireTls ? static_cast<long>(CURLUSESSL_ALL)
                                                          : static_cast<long>(CURLUSESSL_NONE));
    SetTransportOptions(handle, pRequest.CaFile, pRequest.ConnectTimeoutMs, pRequest.StallTimeoutS);
    if (!pRequest.UserName.empty()) {
      SetOption(handle, CURLOPT_USERNAME, pRequest.UserName.c_str());
      SetOption(handle, CURLOPT_PASSWORD, pRequest.Password.c_str());
    }
    const std::string from = "<" + pRequest.MailFrom + ">";
    SetOption(handle, CURLOPT_MAIL_FROM, from.c_str());
    SetOption(handle, CURLOPT_MAIL_RCPT, recipients.List);
    SetOption(handle, CURLOPT_UPLOAD, 1L);
    SetOption(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(pRequest.Message.size()));
    SetOption(handle, CURLOPT_READFUNCTION, &OnMailRead);
    SetOption(handle, CURLOPT_READDATA, static_cast<void*>(&upload));

    CURLcode code = curl_easy_perform(handle);
    if (upload.Cancelled)
      return false;
    if (code != CURLE_OK) {
      std::string reason = errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(code);
      while (!reason.empty() && reason.back() == '\n')
        reason.pop_back();
      pFailure.Code = code == CURLE_USE_SSL_FAILED ? 12157 : ErrorCodeOf(code);
      pFailure.Reason = std::move(reason);
      return false;
    }
    return true;
  }
};

} // namespace
} // namespace norvane::detail

extern "C" __attribute__((visibility("default"))) norvane::detail::ICurlModule*
NorvaneCurlModule(int pVersion) {
  static norvane::detail::TCurlModule sModule;
  return pVersion == norvane::detail::cCurlModuleVersion ? &sModule : nullptr;
}
