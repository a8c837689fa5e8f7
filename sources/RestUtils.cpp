/*
 * Sends one GET or JSON POST over a libcurl transfer and turns the outcome into a response or an
 * ERESTException. RequestOf fills the transfer from the options and gives it a sink that collects
 * the answer in the caller's buffer; Perform runs it and builds the response. Get and PostJSON
 * return whatever status came, while the functions that return only data call them with default
 * options and raise on cancellation or an unaccepted status. No state outlives a call.
 */
#include "sources/RestUtils.h"

#include "platform/Exceptions.h"
#include "services/Curl.h"
#include "services/NetUrl.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace norvane {
namespace {

constexpr std::string_view cCaller = "TVellRESTUtils";

// The sink keeps references to pBody and pTooLarge, so both must live until the transfer has
// ended; Get and PostJSON hold them as locals around Perform.
detail::TCurlRequest RequestOf(const std::string& pRESTURL, const TRestRequestOptions& pOptions,
                               std::string& pBody, bool& pTooLarge) {
  detail::TCurlRequest request;
  request.Url = pRESTURL;
  request.ConnectTimeoutMs = pOptions.ConnectTimeoutMs;
  request.StallTimeoutS = pOptions.StallTimeoutS;
  // A REST answer is never a redirect to follow: a POST with a token must
  // not be replayed to another address.
  request.MaxRedirects = 0;
  request.CaFile = pOptions.CaFile;
  request.Cancellation = pOptions.Cancellation;
  // No "Expect: 100-continue" round trip before larger bodies.
  request.Headers.push_back("Expect:");
  request.Headers.push_back("Accept: application/json");
  if (!pOptions.AccessToken.empty())
    request.Headers.push_back("Authorization: Bearer " + pOptions.AccessToken);
  const size_t limit = pOptions.MaxBodySize;
  request.Sink = [&pBody, &pTooLarge, limit](std::string_view pData) {
    // The sum is tested before the append, so the buffer never passes the limit: with a limit of
    // 10 and 8 bytes held, a chunk of 2 fits and one of 3 stops the transfer. pTooLarge tells
    // Perform why.
    if (pBody.size() + pData.size() > limit) {
      pTooLarge = true;
      return false;
    }
    pBody.append(pData);
    return true;
  };
  return request;
}

TRestResponse Perform(detail::TCurlRequest& pRequest, std::string& pBody, const bool& pTooLarge) {
  detail::TCurlResult result;
  try {
    result = detail::PerformCurl(cCaller, pRequest);
  } catch (const EInvalidArgumentValue&) {
    throw;
  } catch (const EOSError& error) {
    // A transport failure: no response. The message holds no credentials.
    throw ERESTException(error.Message());
  }
  TRestResponse response;
  response.StatusCode = result.Status;
  response.StatusText = result.StatusText;
  response.ContentType = result.ContentType;
  // Looked at before the size, so a cancelled transfer is answered and not raised.
  if (result.Outcome == detail::TCurlOutcome::Cancelled) {
    response.Cancelled = true;
    return response;
  }
  if (pTooLarge)
    throw ERESTException(fmt::format("{}: the answer of {} is larger than {} bytes", cCaller,
                                     TURL::StripCredentials(pRequest.Url), pBody.size()));
  // An error page comes from ErrorBody; RaiseStatus later attaches it to the exception.
  response.Body = result.Status >= 400 ? std::move(result.ErrorBody) : std::move(pBody);
  return response;
}

[[noreturn]] void RaiseStatus(const TRestResponse& pResponse) {
  throw ERESTException(fmt::format("Error in RestRequest: {}. StatusCode = {}",
                                   pResponse.StatusText, pResponse.StatusCode),
                       pResponse.StatusCode, pResponse.StatusText, pResponse.Body);
}

[[noreturn]] void RaiseCancelled(const std::string& pRESTURL) {
  throw ERESTException(fmt::format("{}: the request to {} was cancelled", cCaller,
                                   TURL::StripCredentials(pRESTURL)));
}

} // namespace

TRestResponse TVellRESTUtils::Get(const std::string& pRESTURL,
                                  const TRestRequestOptions& pOptions) {
  std::string body;
  bool tooLarge = false;
  detail::TCurlRequest request = RequestOf(pRESTURL, pOptions, body, tooLarge);
  return Perform(request, body, tooLarge);
}

TRestResponse TVellRESTUtils::PostJSON(const std::string& pRESTURL, const std::string& pJSONString,
                                       const TRestRequestOptions& pOptions) {
  std::string body;
  bool tooLarge = false;
  detail::TCurlRequest request = RequestOf(pRESTURL, pOptions, body, tooLarge);
  request.Post = true;
  request.PostBody = pJSONString;
  request.PostContentType = "application/json";
  return Perform(request, body, tooLarge);
}

void TVellRESTUtils::CheckStatus(const TRestResponse& pResponse) {
  if (!pResponse.IsSuccess())
    RaiseStatus(pResponse);
}

std::string TVellRESTUtils::GetDataFromREST(const std::string& pRESTURL) {
  TRestResponse response = Get(pRESTURL, {});
  if (response.Cancelled)
    RaiseCancelled(pRESTURL);
  // Stricter than CheckStatus: a 204 passes there but raises here.
  if (response.StatusCode != 200)
    RaiseStatus(response);
  return std::move(response.Body);
}

nlohmann::json TVellRESTUtils::GetJSONFromREST(const std::string& pRESTURL) {
  const std::string body = GetDataFromREST(pRESTURL);
  // With exceptions off, a text that is no JSON gives a discarded value, for which is_object is
  // false too, so the one test below covers broken JSON, arrays and plain values.
  nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
  if (!document.is_object())
    throw ERESTException(fmt::format("{}: the answer of {} is no JSON object", cCaller,
                                     TURL::StripCredentials(pRESTURL)));
  return document;
}

std::string TVellRESTUtils::PostJSONToREST(const std::string& pRESTURL,
                                           const std::string& pJSONString) {
  TRestResponse response = PostJSON(pRESTURL, pJSONString, {});
  if (response.Cancelled)
    RaiseCancelled(pRESTURL);
  CheckStatus(response);
  return std::move(response.Body);
}

std::string TVellRESTUtils::PostJSONToREST(const std::string& pRESTURL,
                                           const nlohmann::json& pJSON) {
  // By default dump throws on a string that is not valid UTF-8; with replace the bad bytes become
  // U+FFFD and the request is still sent.
  return PostJSONToREST(pRESTURL,
                        pJSON.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace norvane
