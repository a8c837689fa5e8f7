// A scripted SharePoint site for the tests of the site-collections and
// search enumerators, the sign-in choice and the login helper: answers by
// the request's URL, records every request with its headers.
#pragma once

#include "sources/SharePointRest.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace norvane::sptest {

inline TSharePointResponse Answer(long pStatus, std::string pBody = {}) {
  TSharePointResponse response;
  response.Status = pStatus;
  response.StatusText = pStatus < 400 ? "OK" : "Error";
  response.Body = std::move(pBody);
  return response;
}

/// Answers from its routes (first match by URL part); 404 otherwise.
class TScriptedServer : public ISharePointTransport {
public:
  using TRoute = std::function<TSharePointResponse(const TSharePointRequest&)>;

  TSharePointResponse Send(const TSharePointRequest& pRequest) override {
    std::lock_guard lock(fLock);
    Sent.push_back(pRequest);
    for (auto& [part, route] : fRoutes)
      if (pRequest.Url.find(part) != std::string::npos)
        return route(pRequest);
    return Answer(404);
  }
  void On(std::string pPart, TRoute pRoute) { fRoutes.emplace_back(std::move(pPart), std::move(pRoute)); }
  void On(std::string pPart, TSharePointResponse pAnswer) {
    On(std::move(pPart), [pAnswer](const TSharePointRequest&) { return pAnswer; });
  }
  size_t Count(const std::string& pPart) const {
    return std::count_if(Sent.begin(), Sent.end(),
                         [&](const auto& pRequest) { return pRequest.Url.find(pPart) != std::string::npos; });
  }
  /// Whether any request to pPart carried a header starting with pHeader.
  bool SentHeader(const std::string& pPart, const std::string& pHeader) const {
    for (const auto& request : Sent)
      if (request.Url.find(pPart) != std::string::npos)
        for (const auto& header : request.Headers)
          if (header.rfind(pHeader, 0) == 0)
            return true;
    return false;
  }

  std::vector<TSharePointRequest> Sent;

private:
  std::mutex fLock;
  std::vector<std::pair<std::string, TRoute>> fRoutes;
};

inline TSharePointClock InstantClock() {
  TSharePointClock clock;
  clock.Wait = [](std::chrono::milliseconds) { return true; };
  clock.Random = [](uint32_t) { return 0u; };
  clock.IsMainThread = [] { return false; };
  clock.UnixNow = [] { return int64_t{1700000000}; };
  return clock;
}

/// The contextinfo answer that names pWeb as the web of every folder.
inline TSharePointResponse ContextInfo(const std::string& pWeb) {
  return Answer(200, "<d:GetContextWebInformation xmlns:d=\"http://schemas.microsoft.com/ado/2007/08/dataservices\">"
                     "<d:FormDigestValue>x</d:FormDigestValue><d:WebFullUrl>" +
                         pWeb + "</d:WebFullUrl></d:GetContextWebInformation>");
}

inline TSharePointResponse TitleAnswer() {
  return Answer(200, "<entry xmlns=\"http://www.w3.org/2005/Atom\" "
                     "xmlns:d=\"http://schemas.microsoft.com/ado/2007/08/dataservices\" "
                     "xmlns:m=\"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata\"><content>"
                     "<m:properties><d:Title>Team</d:Title></m:properties></content></entry>");
}

} // namespace norvane::sptest
