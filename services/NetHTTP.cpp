#include "services/NetHTTP.h"

#include "foundation/Exceptions.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <optional>
#include <string>

namespace norvane {
namespace {

constexpr uint32_t cErrorNotAuthenticated = 1244;

/// The text of the first <m:code> element up to its first "," or its end
/// tag; nullopt without one. Lines end a match as in a regular expression
/// whose "." stops at line ends.
std::optional<std::string_view> FindODataCode(std::string_view pBody) {
  constexpr std::string_view open = "<m:code>";
  size_t start = pBody.find(open);
  if (start == std::string_view::npos)
    return std::nullopt;
  start += open.size();
  size_t lineEnd = pBody.find('\n', start);
  std::string_view rest = pBody.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
  size_t comma = rest.find(',');
  size_t close = rest.find("</m:code>");
  size_t end = std::min(comma, close);
  if (end == std::string_view::npos)
    return std::nullopt;
  return rest.substr(0, end);
}

/// The text of the first <m:message ...>...</m:message> on one line.
std::optional<std::string_view> FindODataMessage(std::string_view pBody) {
  constexpr std::string_view open = "<m:message";
  constexpr std::string_view close = "</m:message>";
  for (size_t start = pBody.find(open); start != std::string_view::npos;
       start = pBody.find(open, start + 1)) {
    size_t lineEnd = pBody.find('\n', start);
    std::string_view line =
        pBody.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
    size_t closing = line.rfind(close);
    if (closing == std::string_view::npos)
      continue;
    // The tag's ">" is the last one before the end tag that leaves a
    // shortest message behind it.
    size_t tagEnd = line.substr(0, closing).rfind('>');
    if (tagEnd == std::string_view::npos || tagEnd < open.size() - 1)
      continue;
    std::string_view message = line.substr(tagEnd + 1, closing - tagEnd - 1);
    size_t firstClose = message.find(close);
    return firstClose == std::string_view::npos ? message : message.substr(0, firstClose);
  }
  return std::nullopt;
}

/// The code (up to its first ",") and message of a JSON error answer:
/// Graph's {"error":{"code":…,"message":"…"}} and the REST interface's
/// {"error":{"code":…,"message":{"lang":…,"value":"…"}}} (also under
/// "odata.error"). False for any other body.
bool FindJsonError(std::string_view pBody, std::string& pCode, std::string& pMessage) {
  const size_t start = pBody.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || pBody[start] != '{')
    return false;
  const nlohmann::json document = nlohmann::json::parse(pBody, nullptr, false);
  if (!document.is_object())
    return false;
  const nlohmann::json* error = nullptr;
  for (const char* key : {"error", "odata.error"})
    if (const auto found = document.find(key); found != document.end() && found->is_object()) {
      error = &*found;
      break;
    }
  if (!error)
    return false;
  if (const auto code = error->find("code"); code != error->end() && code->is_string()) {
    pCode = code->get<std::string>();
    pCode.resize(std::min(pCode.find(','), pCode.size()));
  }
  if (const auto message = error->find("message"); message != error->end()) {
    if (message->is_string())
      pMessage = message->get<std::string>();
    else if (message->is_object())
      if (const auto value = message->find("value"); value != message->end() && value->is_string())
        pMessage = value->get<std::string>();
  }
  return !pCode.empty() || !pMessage.empty();
}

} // namespace

void RaiseHTTPStatusError(int pStatusCode, std::string_view pStatusText,
                          std::string_view pResponseBody) {
  if (pStatusCode < 400)
    return;
  std::string message(pStatusText);
  std::string_view code;
  std::string jsonCode, jsonMessage;
  if (FindJsonError(pResponseBody, jsonCode, jsonMessage)) {
    // The server's own words say what went wrong; the status text alone
    // rarely does.
    code = jsonCode;
    if (!code.empty())
      message += " - " + jsonCode;
    if (!jsonMessage.empty())
      message += ": " + jsonMessage;
  } else if (!pResponseBody.empty()) {
    if (auto found = FindODataCode(pResponseBody)) {
      code = *found;
      message += " - " + std::string(code);
    }
    if (auto found = FindODataMessage(pResponseBody))
      message += ": " + std::string(*found);
  }
  if (code == "-2147024860")
    throw EThresholdError(message, ERROR_TOO_MANY_NAMES);
  switch (pStatusCode) {
  case 401:
    throw EOSError(message, cErrorNotAuthenticated);
  case 403:
    throw EOSError(message, ERROR_ACCESS_DENIED);
  case 404:
  case 500:
    throw EOSError(message, ERROR_FILE_NOT_FOUND);
  case 429:
  case 503:
    throw EOSError(fmt::format("{} ({})", Translate(cThrottledRequestText), message), ERROR_BUSY);
  default:
    throw EOSError(message, ERROR_INVALID_FUNCTION);
  }
}

} // namespace norvane
