// Feeds arbitrary bytes to the readers of the cloud sign-in's answers and to
// the writer of its token requests. The first byte picks: a token service's
// answer (its assertion, when one is read, is written into the next request,
// which must read back as well-formed XML), a realm answer, Set-Cookie
// fields (one a line), or a user name and password (split at the first NUL)
// written into a token request that must read back with both values intact.
// Raising the program's own error is an answer; a crash, a sanitizer report,
// another exception or a broken check is a finding.
#include "platform/Exceptions.h"
#include "sources/SharePointSts.h"

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace norvane;

namespace {

void Check(bool pCondition) {
  if (!pCondition)
    std::abort();
}

std::string TextAt(const pugi::xml_document& pDocument, const char* pXPath) {
  const pugi::xpath_node node = pDocument.select_node(pXPath);
  return node ? node.node().text().get() : std::string("\x01missing");
}

void Answer(const std::string& pBody) {
  const TSecurityTokenAnswer answer = ReadSecurityTokenAnswer(pBody);
  if (answer.Assertion.empty())
    return;
  const std::string request = BuildAssertionTokenRequest(answer.Assertion, "https://h", "https://l/extSTS.srf");
  pugi::xml_document document;
  Check(document.load_string(request.c_str(), pugi::parse_default & ~pugi::parse_doctype) ||
        request.find('\0') != std::string::npos);
}

void Cookies(const std::string& pBody) {
  std::vector<std::pair<std::string, std::string>> headers;
  size_t start = 0;
  while (start <= pBody.size()) {
    size_t end = pBody.find('\n', start);
    if (end == std::string::npos)
      end = pBody.size();
    headers.emplace_back("set-cookie", pBody.substr(start, end - start));
    start = end + 1;
  }
  for (const auto& [name, value] : ReadSetCookies(headers))
    Check(!name.empty() && name.find(';') == std::string::npos && value.find(';') == std::string::npos);
}

void Request(const std::string& pBody) {
  const size_t split = pBody.find('\0');
  const std::string user = pBody.substr(0, split);
  const std::string password = split == std::string::npos ? std::string() : pBody.substr(split + 1);
  std::string request;
  try {
    request = BuildUserNameTokenRequest(user, password, "https://h", "https://l/extSTS.srf");
  } catch (const EOSError&) {
    // A control character XML cannot carry is refused.
    return;
  }
  pugi::xml_document document;
  // Text that is no UTF-8 is passed on as it stands; only the markup must hold.
  Check(static_cast<bool>(document.load_buffer(request.data(), request.size(),
                                               pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8)));
  Check(TextAt(document, "//*[local-name()='Username']") == user);
  Check(TextAt(document, "//*[local-name()='Password']") == password);
  Check(document.select_nodes("//*[local-name()='UsernameToken']/*").size() == 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  if (pSize == 0)
    return 0;
  const int reader = pData[0] % 4;
  const std::string body(reinterpret_cast<const char*>(pData + 1), pSize - 1);
  try {
    if (reader == 0)
      Answer(body);
    else if (reader == 1)
      ReadUserRealmStsUrl(body);
    else if (reader == 2)
      Cookies(body);
    else
      Request(body);
  } catch (const Exception&) {
    // The program's own errors are the expected answer to bad input.
  }
  return 0;
}
