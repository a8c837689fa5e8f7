// Feeds arbitrary bytes to the SharePoint readers of outside input: as a
// Graph search answer (the search enumerator walks every hit and reads its
// columns), as a site search answer (the site-collections enumerator lists
// the sites), and as saved login entries (the login helper looks a target
// up). The first byte picks the reader. Whatever the bytes, the readers
// raise the program's own errors or answer; a crash, a sanitizer report or
// another exception is a finding.
#include "platform/Exceptions.h"
#include "shell/ColumnCatalogue.h"
#include "concurrency/GenericsDictionary.h"
#include "sources/SharePointEnumerator.h"
#include "sources/SharePointLogins.h"
#include "sources/SharePointSearch.h"
#include "sources/SharePointSiteCollections.h"
#include "tests/sources/SharePointTestSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace norvane;

namespace {

class TFixedAnswer : public ISharePointTransport {
public:
  explicit TFixedAnswer(std::string pBody) : fBody(std::move(pBody)) {}
  TSharePointResponse Send(const TSharePointRequest& pRequest) override {
    TSharePointResponse response;
    response.Status = 200;
    if (pRequest.Url.find("_api/contextinfo") != std::string::npos)
      response.Body = "<d:GetContextWebInformation xmlns:d=\"http://schemas.microsoft.com/ado/2007/08/dataservices\">"
                      "<d:WebFullUrl>https://h/sites/t</d:WebFullUrl></d:GetContextWebInformation>";
    else if (++fAnswers > 3)
      response.Body = "{}";
    else
      response.Body = fBody;
    return response;
  }

private:
  std::string fBody;
  int fAnswers = 0;
};

void Search(const std::string& pBody) {
  auto transport = std::make_shared<TFixedAnswer>(pBody);
  auto storage = std::make_shared<TSharePointStorageService>(TURL::Create("https://h/sites/t"), transport, sptest::InstantClock(),
                                                             TSharePointLimits{}, [] { return std::string(); });
  auto layer = std::make_shared<TSharePointRequestLayer>(transport, sptest::InstantClock(), TSharePointLimits{},
                                                         [] { return std::string(); });
  auto service = std::make_shared<TSharePointSearchService>(storage, layer, "https://graph.test");
  TSharePointSearchEnumerator search(service, "q", "https://h/sites/t");
  for (int i = 0; i < 2000 && search.Next(); ++i) {
    search.GetObjectName();
    search.GetFullPath();
    search.GetAttributes();
    search.GetSize();
    search.GetLastChangeDate();
    search.GetLastAccessDate();
    search.GetCreationDate();
    for (const TShellColumnId& column :
         {MetaDataColumn(TViewType::vt_PathWithoutName), SharepointHitIdColumn(), SharepointDriveIdColumn(),
          TShellColumns::SearchSummary(), TShellColumns::Keywords()})
      search.GetFormattedString(column);
    search.GetPlainValue(MetaDataColumn(TViewType::vt_Files));
  }
}

void Sites(const std::string& pBody) {
  auto transport = std::make_shared<TFixedAnswer>(pBody);
  auto storage = std::make_shared<TSharePointStorageService>(TURL::Create("https://h/"), transport, sptest::InstantClock(),
                                                             TSharePointLimits{}, [] { return std::string(); });
  TSharepointSiteCollectionsEnumerator sites(storage, TURL::Create("https://h/"),
                                             THierarchicalEnumeratorOptions::Create({}, nullptr));
  for (int i = 0; i < 2000 && sites.Next(); ++i) {
    sites.GetFullPath();
    try {
      sites.GetChildHierarchicalEnumerator();
    } catch (const Exception&) {
      // A site address that does not parse.
    }
  }
}

void Logins(const std::string& pBody) {
  auto saved = std::make_shared<TConcurrentDictionary<std::string, std::string>>();
  // Lines of key, a form feed, value.
  size_t start = 0;
  while (start < pBody.size()) {
    size_t end = pBody.find('\n', start);
    if (end == std::string::npos)
      end = pBody.size();
    const std::string line = pBody.substr(start, end - start);
    const size_t split = line.find('\f');
    saved->AddOrSetValue(line.substr(0, split), split == std::string::npos ? std::string() : line.substr(split + 1));
    start = end + 1;
  }
  TUserLoginHelper::TOptions options;
  options.SavedLogins = saved;
  options.Store = std::make_shared<TCredentialStore>(std::make_shared<TMemorySecretStore>());
  TUserLoginHelper helper(options);
  for (const char* target : {"https://h/", "https://alice@h/", "webdav://h/", "https://*/"}) {
    TURL url = TURL::Create(target);
    helper.TryGetPasswordAndUser(url);
    helper.FindStoredLogin(url);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  if (pSize == 0)
    return 0;
  const int reader = pData[0] % 3;
  const std::string body(reinterpret_cast<const char*>(pData + 1), pSize - 1);
  try {
    if (reader == 0)
      Search(body);
    else if (reader == 1)
      Sites(body);
    else
      Logins(body);
  } catch (const Exception&) {
    // The program's own errors are the expected answer to bad input.
  }
  return 0;
}
