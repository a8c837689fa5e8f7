/*
 * Hands HTTP transfers, mail submission and Kerberos credentials to a network module loaded on
 * first use, and turns what it reports into results or exceptions. A transfer or submission gives
 * the module an empty TCurlFailure to fill; an exception stored there is rethrown before the code
 * and reason are looked at. HTTP transfers also have their URL checked beforehand and their
 * content type split afterwards.
 */
#include "services/Curl.h"

#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "platform/ProgramModule.h"
#include "services/NetUrl.h"
#include "services/detail/CurlModule.h"

#include <exception>
#include <fmt/format.h>

namespace norvane::detail {
namespace {

/// The network module, loaded on first use. Raises EOSError naming the
/// module when it is missing or of another build.
const ICurlModule& CurlModule() {
  // Initialised once even when threads race here; if loading raises, the next call tries again.
  static const ICurlModule& sModule =
      ProgramModuleInterface<ICurlModule>(cCurlModuleFile, cCurlModuleEntry, cCurlModuleVersion);
  return sModule;
}

/// "text/html; charset=UTF-8" -> media type and charset, lower-case.
void SplitContentType(const std::string& pValue, TCurlResult& pResult) {
  // Lower-casing the whole value first lets the "charset=" test match any case. The views below
  // point into this string.
  const std::string text = LowerCase(pValue);
  const std::string_view view(text);
  size_t semicolon = view.find(';');
  pResult.ContentType = std::string(Trim(view.substr(0, semicolon)));
  while (semicolon != std::string_view::npos) {
    size_t next = view.find(';', semicolon + 1);
    // For "text/html; charset=utf-8" the semicolon is at 9 and next is npos, so the parameter is
    // the trimmed rest and the loop ends after it.
    std::string_view parameter =
        Trim(view.substr(semicolon + 1, next == std::string_view::npos ? std::string_view::npos
                                                                       : next - semicolon - 1));
    if (parameter.starts_with("charset=")) {
      std::string_view charset = parameter.substr(8);
      // The size test keeps a lone quote from counting as both the opening and the closing one.
      if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
        charset = charset.substr(1, charset.size() - 2);
      pResult.Charset = std::string(charset);
    }
    semicolon = next;
  }
}

} // namespace

void CheckHttpUrl(std::string_view pCaller, std::string_view pUrl) {
  if (!CurlModule().IsHttpUrl(std::string(pUrl)))
    throw EInvalidArgumentValue(
        fmt::format("{}: \"{}\" is no http or https URL", pCaller, TURL::StripCredentials(pUrl)));
}

TCurlResult PerformCurl(std::string_view pCaller, const TCurlRequest& pRequest) {
  CheckHttpUrl(pCaller, pRequest.Url);
  TCurlFailure failure;
  TCurlResult result = CurlModule().Perform(pRequest, failure);
  if (failure.Raised)
    std::rethrow_exception(failure.Raised);
  // Only CallerAndUrl also stands for success, when its code is 0; the other two forms raise
  // whatever the code.
  switch (failure.Form) {
  case TCurlFailure::TForm::ReasonOnly:
    throw EOSError(failure.Reason, failure.Code);
  case TCurlFailure::TForm::Caller:
    throw EOSError(fmt::format("{}: {}", pCaller, failure.Reason), failure.Code);
  case TCurlFailure::TForm::CallerAndUrl:
    if (failure.Code != 0)
      throw EOSError(
          fmt::format("{}: {} ({})", pCaller, failure.Reason, TURL::StripCredentials(pRequest.Url)),
          failure.Code);
    break;
  }
  // Moved out because SplitContentType writes its result into the same field.
  std::string contentType = std::move(result.ContentType);
  result.ContentType.clear();
  if (!contentType.empty())
    SplitContentType(contentType, result);
  return result;
}

bool HttpAuthenticationAvailable(THttpAuthentication pScheme) {
  return CurlModule().HasHttpAuthentication(pScheme);
}

std::shared_ptr<TKerberosCredentials> TKerberosCredentials::Acquire(const std::string& pPrincipal,
                                                                    const std::string& pPassword) {
  TCurlFailure failure;
  std::string name = CurlModule().AcquireKerberosCredentials(pPrincipal, pPassword, failure);
  if (failure.Code != 0)
    throw EOSError(failure.Reason, failure.Code);
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<TKerberosCredentials>(new TKerberosCredentials(std::move(name)));
}

TKerberosCredentials::~TKerberosCredentials() {
  // A request holds just the cache's name, so this object must outlive the transfers that use it.
  CurlModule().DestroyKerberosCredentials(fCacheName);
}

bool PerformSmtp(const TSmtpRequest& pRequest) {
  TCurlFailure failure;
  bool sent = CurlModule().SendMail(pRequest, failure);
  if (failure.Raised)
    std::rethrow_exception(failure.Raised);
  if (failure.Code != 0)
    throw EOSError(failure.Reason, failure.Code);
  return sent;
}

} // namespace norvane::detail
