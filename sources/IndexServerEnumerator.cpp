/*
 * Asks an index server for the files that match a query and walks the hits of its JSON answer as
 * an enumerator. CreateForSearch reads the settings and hands over to CreateEnumerator, which
 * checks them, posts the request body and lets Create turn the answer into an enumerator over the
 * parsed document. Next then passes on only those hits whose folder and name satisfy CheckHit
 * against the search path. GetFullPath and GetPathDelimiter rely on the same path form, so the
 * search path given at creation governs the whole walk.
 */
#include "sources/IndexServerEnumerator.h"

#include "foundation/ExpressionBase.h"
#include "foundation/Streams.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/GlobalOptions.h"
#include "sources/RestUtils.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <utility>

namespace norvane {
namespace {

/// At most this much of an error answer goes to the debug log.
constexpr size_t cLoggedResponseLimit = 4096;

/// "\" for Windows-form paths ("C:\Data", "\\srv\share"), else "/".
char DelimiterOf(std::string_view pPath) {
  // A text with both delimiters, or with neither, counts as "/" form: "C:\Data" gives "\", while
  // "C:/Data" and "C:" give "/".
  return pPath.find('\\') != std::string_view::npos && pPath.find('/') == std::string_view::npos
             ? '\\'
             : '/';
}

bool HasControlCharacter(std::string_view pText) {
  for (const char character : pText) {
    // Where char is signed, the bytes of non-ASCII UTF-8 text are negative (0xC3 is -61) and would
    // pass as less than 0x20 without this cast.
    const auto byte = static_cast<unsigned char>(character);
    if (byte < 0x20 || byte == 0x7F)
      return true;
  }
  return false;
}

/// A text as a JSON string literal: safe for a log line whatever it holds.
std::string Quoted(std::string_view pText) {
  return nlohmann::json(std::string(pText))
      .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

void LogRestError(const ERESTException& pError) {
  DebugLog("ERESTException trying to create TIndexServerEnumerator: " + pError.Message());
  if (!pError.HasResponse())
    return;
  // The limit counts bytes: an answer of 5000 bytes is logged as its first 4096 and "...".
  std::string content = pError.ResponseContent();
  if (content.size() > cLoggedResponseLimit)
    content = content.substr(0, cLoggedResponseLimit) + "...";
  DebugLog("ERequestError.ResponseContent: " + content);
  DebugLog("ERequestError.StatusText: " + pError.StatusText());
  DebugLog("ERequestError.StatusCode: " + std::to_string(pError.StatusCode()));
}

// Raises the same exception type as a failed request, so that the handler in CreateEnumerator logs
// both alike.
[[noreturn]] void RaiseUnexpectedAnswer(std::string_view pReason) {
  throw ERESTException(
      fmt::format("The index server's answer is not the expected JSON: {}", pReason));
}

} // namespace

// ---------------------------------------------------------------------------
// TIndexServerSettings

std::string TIndexServerSettings::SearchUrl() const {
  return fmt::format("{}://{}:{}/api/v1/search", UseHttps ? "https" : "http", ServerName, Port);
}

TIndexServerSettings TIndexServerSettings::FromSettings() {
  TIndexServerSettings settings;
  auto* options = dynamic_cast<TVELLDiskSpaceGlobalOptions*>(TVellGlobalOptions::Instance());
  // Without global options of this type the default-constructed settings are returned, not an
  // error.
  if (!options)
    return settings;
  settings.UseIndexServer = options->GetUseIndexServer();
  settings.ServerName = options->GetIndexServerName();
  settings.Port = options->GetIndexServerPort();
  settings.UseHttps = options->GetIndexServerUseHttps();
  settings.AccessToken = options->GetIndexServerAccessToken();
  return settings;
}

// ---------------------------------------------------------------------------
// TIndexServerEnumerator

TIndexServerEnumerator::TIndexServerEnumerator(std::shared_ptr<const nlohmann::json> pDocument,
                                               std::string pSearchPath)
    : TVellJSONEnumerator(std::move(pDocument), {}), fSearchPath(std::move(pSearchPath)) {}

std::shared_ptr<TIndexServerEnumerator>
TIndexServerEnumerator::Create(const std::string& pJSONString, const std::string& pSearchPath) {
  // With exceptions switched off, a syntax error yields a discarded value, which must be tested
  // before any other access.
  auto document =
      std::make_shared<nlohmann::json>(nlohmann::json::parse(pJSONString, nullptr, false));
  if (document->is_discarded())
    RaiseUnexpectedAnswer("the text does not parse");
  if (!document->is_object())
    RaiseUnexpectedAnswer("it is no JSON object");
  // Only the presence and type of "hits" are checked here; an empty array is a valid answer
  // without results. The single hits are judged later, one by one, in Next.
  auto hits = document->find("hits");
  if (hits == document->end() || !hits->is_array())
    RaiseUnexpectedAnswer("it has no \"hits\" array");
  return std::make_shared<TIndexServerEnumerator>(std::move(document), pSearchPath);
}

std::string TIndexServerEnumerator::BuildRequestBody(const std::string& pSearchPath,
                                                     const std::string& pSearchText) {
  // The ordered form keeps the keys of the query, and those added below, in the order in which
  // they were written.
  nlohmann::ordered_json query = nlohmann::ordered_json::parse(pSearchText, nullptr, false);
  if (query.is_discarded() || !query.is_object())
    throw EInvalidArgumentValue("pSearchText", pSearchText,
                                "The query's JSON form is no JSON object");
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["searchPath"] = pSearchPath;
  body["searchType"] = "Files";
  body["query"] = std::move(query);
  // Bytes that are no UTF-8 become U+FFFD instead of failing the request.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Returns nullptr when the index server is switched off or the request was cancelled; unusable
// arguments and failed requests raise. The switch is tested first, so incomplete settings do no
// harm while it is off.
std::shared_ptr<TIndexServerEnumerator> TIndexServerEnumerator::CreateEnumerator(
    const TIndexServerSettings& pSettings, const std::string& pSearchPath,
    const std::string& pSearchText, const std::shared_ptr<ICancellationIndicator>& pCancellation) {
  if (!pSettings.UseIndexServer)
    return nullptr;
  if (pSettings.ServerName.empty())
    throw EInvalidArgumentValue("pServerName", "", "");
  if (pSettings.Port == 0)
    throw EInvalidArgumentValue("pPort", "0", "The port must not be 0");
  if (pSearchPath.empty())
    throw EInvalidArgumentValue("pSearchPath", "", "");
  if (pSearchText.empty())
    throw EInvalidArgumentValue("pSearchText", "", "");
  const std::string body = BuildRequestBody(pSearchPath, pSearchText);
  const std::string url = pSettings.SearchUrl();
  DebugLog("Search Query POST URL: " + url);
  DebugLog("Search Query JSON Body: " + body);

  TRestRequestOptions options;
  options.AccessToken = pSettings.AccessToken;
  options.Cancellation = pCancellation;
  options.CaFile = pSettings.CaFile;
  try {
    TRestResponse response = TVellRESTUtils::PostJSON(url, body, options);
    // Tested before the status, so that a cancelled request ends as nullptr and not as an HTTP
    // error.
    if (response.Cancelled)
      return nullptr;
    TVellRESTUtils::CheckStatus(response);
    return Create(response.Body, pSearchPath);
  } catch (const ERESTException& error) {
    // Also reached by the errors of Create for an answer of the wrong form. The bare throw passes
    // on the same exception object.
    LogRestError(error);
    throw;
  }
}

std::shared_ptr<IHierarchicalEnumerator>
TIndexServerEnumerator::CreateForSearch(const std::shared_ptr<IExpression>& pSearchExpression,
                                        const std::string& pPath) {
  const TIndexServerSettings settings = TIndexServerSettings::FromSettings();
  if (!settings.IsEnabled())
    return nullptr;
  // A missing expression becomes an empty text, which CreateEnumerator refuses with
  // EInvalidArgumentValue.
  return CreateEnumerator(settings, pPath, pSearchExpression ? pSearchExpression->ToJSON() : "");
}

std::string TIndexServerEnumerator::MetadataToField(const TShellColumnId& pColumn) {
  using enum TViewType;
  if (pColumn == MetaDataColumn(vt_Name))
    return "name";
  if (pColumn == MetaDataColumn(vt_CreationDate))
    return "creationDate";
  if (pColumn == MetaDataColumn(vt_LastChange))
    return "lastChange";
  if (pColumn == MetaDataColumn(vt_Owner))
    return "owner";
  return TVellJSONEnumerator::MetadataToField(pColumn);
}

nlohmann::json TIndexServerEnumerator::GetResultObject(const nlohmann::json& pHit) {
  // A hit such as null or a number becomes an empty object, which holds no name or folder text.
  return pHit.is_object() ? pHit : nlohmann::json::object();
}

// Returns an empty text for an acceptable hit, else the reason for the log. It compares texts only
// and never touches the file system.
std::string TIndexServerEnumerator::CheckHit(std::string_view pSearchPath,
                                             std::string_view pPathWithoutName,
                                             std::string_view pName) {
  if (!IsValidUtf8(pName) || !IsValidUtf8(pPathWithoutName))
    return "the path is no valid UTF-8 text";
  if (HasControlCharacter(pName) || HasControlCharacter(pPathWithoutName))
    return "the path holds a control character";
  const char delimiter = DelimiterOf(pSearchPath);
  const bool windowsForm = delimiter == '\\';
  // "/" is refused in both forms, "\" only in the Windows form: below "/data" a file may be named
  // "a\b".
  if (pName.empty() || pName == "." || pName == ".." || pName.find('/') != std::string_view::npos ||
      (windowsForm && pName.find('\\') != std::string_view::npos))
    return "the name is empty, a dot name or holds a path delimiter";
  if (pPathWithoutName.empty() || pPathWithoutName.back() != delimiter)
    return "the folder does not end with the path delimiter";
  // The closing delimiter keeps siblings out: for "/data" the root is "/data/", which "/data/a/"
  // starts with but "/database/" does not.
  std::string root(pSearchPath);
  if (root.empty() || root.back() != delimiter)
    root.push_back(delimiter);
  const bool below =
      windowsForm ? StartsWithText(pPathWithoutName, root) : pPathWithoutName.starts_with(root);
  if (!below)
    return "the path lies outside the searched path";
  // Every part below the root must be a plain name: "..", "." and empty
  // parts would lead out of it or to another item.
  std::string_view rest = pPathWithoutName.substr(root.size());
  // For root "/data/" and folder "/data/a/b/" the rest is "a/b/": "a" and "b" pass and the rest is
  // empty. "/data/a/../" stops at "..", and "/data//a/" at an empty part. The Windows form splits
  // at "/" too, so that "a/..\" cannot hide a "..".
  while (!rest.empty()) {
    size_t end = windowsForm ? rest.find_first_of("\\/") : rest.find('/');
    std::string_view part = rest.substr(0, end);
    if (part.empty() || part == "." || part == "..")
      return "the path lies outside the searched path";
    if (end == std::string_view::npos)
      break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

// Skips refused hits until one passes or the base has no more. Only the first refusal is logged in
// detail, so an answer full of bad hits cannot flood the log.
bool TIndexServerEnumerator::Next() {
  while (TVellJSONEnumerator::Next()) {
    std::string name;
    std::string folder;
    std::string reason;
    if (!TryGetText(MetadataToField(MetaDataColumn(TViewType::vt_Name)), name) ||
        !TryGetText(MetadataToField(MetaDataColumn(TViewType::vt_PathWithoutName)), folder))
      reason = "the hit has no \"name\" or \"pathWithoutName\" text";
    else
      reason = CheckHit(fSearchPath, folder, name);
    if (reason.empty())
      return true;
    if (fDroppedHits++ == 0)
      DebugLog(fmt::format("TIndexServerEnumerator: a hit below {} was dropped: {} ({}, {})",
                           fSearchPath, reason, Quoted(folder), Quoted(name)));
  }
  // The total is reported once, even if Next is called again after the end; the flag is set only
  // when there were drops.
  if (fDroppedHits > 0 && !std::exchange(fDropsReported, true))
    DebugLog(fmt::format("TIndexServerEnumerator: {} hit(s) below {} dropped as untrusted",
                         fDroppedHits, fSearchPath));
  return false;
}

std::string TIndexServerEnumerator::GetFullPath() {
  // The field itself: the folder text's own fallback is built from the full
  // path.
  std::string folder;
  TryGetText(MetadataToField(MetaDataColumn(TViewType::vt_PathWithoutName)), folder);
  // No delimiter is inserted, because CheckHit lets a hit through only when its folder already
  // ends with one.
  return folder + GetObjectName();
}

std::string TIndexServerEnumerator::GetPathDelimiter() const {
  // Derived like the delimiter in CheckHit, so callers split paths the way the hits were checked.
  return std::string(1, DelimiterOf(fSearchPath));
}

TMetaDataArray TIndexServerEnumerator::GetAdditionalMetaData() {
  using enum TViewType;
  // Includes the four columns whose field names MetadataToField sets itself; the others use the
  // names of the base class.
  return {MetaDataColumn(vt_Name),         MetaDataColumn(vt_PathWithoutName),
          MetaDataColumn(vt_Size),         MetaDataColumn(vt_Allocated),
          MetaDataColumn(vt_CreationDate), MetaDataColumn(vt_LastAccess),
          MetaDataColumn(vt_LastChange),   MetaDataColumn(vt_Attributes),
          MetaDataColumn(vt_Owner),        MetaDataColumn(vt_Hardlinks),
          MetaDataColumn(vt_MD5),          MetaDataColumn(vt_FileType)};
}

} // namespace norvane
