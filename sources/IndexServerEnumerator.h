// The index-server source: a remote HTTP service named in the settings
// searches its own index and answers with a JSON list of hits. This file
// holds the request (body built by the JSON library, status checked, https
// and an access token when the settings say so) and the enumerator over the
// answer, which drops hits it cannot trust.
#pragma once

#include "sources/JsonEnumerator.h"

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvane {

class IExpression; // foundation/ExpressionBase.h

/// The index-server settings one search uses, read once from the settings
/// (on the thread that owns them) and then handed to the worker. A value
/// type.
struct TIndexServerSettings {
  bool UseIndexServer = false;
  std::string ServerName;
  uint32_t Port = 0;
  /// https instead of http.
  bool UseHttps = false;
  /// Sent as "Authorization: Bearer <token>" when not empty; never logged.
  std::string AccessToken;
  /// Certificates to trust instead of the system's (tests); empty: system.
  std::string CaFile;

  /// The master switch is on, a server is named and the port is not 0.
  bool IsEnabled() const { return UseIndexServer && !ServerName.empty() && Port != 0; }
  /// "http(s)://<name>:<port>/api/v1/search".
  std::string SearchUrl() const;
  /// The values of the settings singleton (TVELLDiskSpaceGlobalOptions);
  /// disabled when there is no singleton. Call where the settings may be
  /// read (the GUI thread, or before the search's workers run).
  static TIndexServerSettings FromSettings();
};

/// An enumerator over the hits of one index-server answer: a JSON object
/// with the array "hits", each element the object of one file ("name",
/// "pathWithoutName", "size", "creationDate", "lastChange", ...).
///
/// Hits are untrusted: a hit whose "name" or "pathWithoutName" is no valid
/// UTF-8 text or holds a control character (NUL included), whose name is
/// empty, "." or ".." or holds a path delimiter, whose folder does not end
/// with the delimiter, or whose full path (pathWithoutName + name) does not
/// lie strictly below the searched path (".." and "." segments count as
/// outside) is skipped by Next and counted (GetDroppedHitCount); the first
/// one is written to the debug log.
///
/// One thread at a time.
class TIndexServerEnumerator : public TVellJSONEnumerator {
public:
  /// An enumerator over an answer already parsed; pSearchPath is the
  /// searched path the hits must lie below.
  TIndexServerEnumerator(std::shared_ptr<const nlohmann::json> pDocument, std::string pSearchPath);

  /// Parses an answer. Raises ERESTException "The index server's answer is
  /// not the expected JSON: <reason>" when the text is no JSON object with a
  /// "hits" array.
  static std::shared_ptr<TIndexServerEnumerator> Create(const std::string& pJSONString,
                                                        const std::string& pSearchPath);

  /// The search of pSearchPath for pSearchExpression with the settings
  /// singleton: nullptr unless the settings enable an index server;
  /// otherwise CreateEnumerator with the expression's JSON form.
  static std::shared_ptr<IHierarchicalEnumerator>
  CreateForSearch(const std::shared_ptr<IExpression>& pSearchExpression, const std::string& pPath);

  /// The request. nullptr when pSettings.UseIndexServer is off or the
  /// transfer was cancelled through pCancellation.
  /// - EInvalidArgumentValue before any request: empty pServerName
  ///   ("pServerName"), port 0 ("pPort", "0"), empty pSearchPath, empty
  ///   pSearchText, or a pSearchText that is no JSON object ("pSearchText").
  /// - Body: {"searchPath": <path>, "searchType": "Files", "query": <the
  ///   parsed pSearchText>}, written by the JSON library.
  /// - Debug log: "Search Query POST URL: " + URL, "Search Query JSON Body: "
  ///   + body (the token is in neither).
  /// - A transport failure, a status other than 2xx or an answer that is no
  ///   JSON object with "hits": the lines "ERESTException trying to create
  ///   TIndexServerEnumerator: " + message (and, with a response,
  ///   "ERequestError.ResponseContent: ", ".StatusText: ", ".StatusCode: ")
  ///   go to the debug log and the ERESTException is raised.
  /// Blocking; thread-safe.
  static std::shared_ptr<TIndexServerEnumerator>
  CreateEnumerator(const TIndexServerSettings& pSettings, const std::string& pSearchPath,
                   const std::string& pSearchText,
                   const std::shared_ptr<ICancellationIndicator>& pCancellation = nullptr);

  /// The JSON request body of a search. Raises EInvalidArgumentValue
  /// ("pSearchText") when pSearchText is no JSON object. Pure.
  static std::string BuildRequestBody(const std::string& pSearchPath,
                                      const std::string& pSearchText);

  /// "INDEXSERVER".
  static std::string ProtocolPrefix() { return "INDEXSERVER"; }
  std::string GetProtocolPrefix() const override { return ProtocolPrefix(); }
  /// Never made for a path: only for a search.
  static std::shared_ptr<IHierarchicalEnumerator>
  CreateForPath(const std::string& pPath, const THierarchicalEnumeratorOptions& pOptions) {
    (void)pPath;
    (void)pOptions;
    return nullptr;
  }

  /// vt_Name "name", vt_CreationDate "creationDate", vt_LastChange
  /// "lastChange", vt_Owner "owner", other columns as TJSONMapper.
  std::string MetadataToField(const TShellColumnId& pColumn) override;
  /// "hits".
  std::string GetResultListPath() override { return "hits"; }
  /// The hit itself (no "resource.fields" wrapper).
  nlohmann::json GetResultObject(const nlohmann::json& pHit) override;
  /// Skips the hits that cannot be trusted (see the class comment).
  bool Next() override;
  /// pathWithoutName immediately followed by name.
  std::string GetFullPath() override;
  /// The searched path.
  std::string GetEnumeratedPath() override { return fSearchPath; }
  /// The delimiter of the searched path ("\" for Windows-form paths).
  std::string GetPathDelimiter() const override;
  /// vt_Name, vt_PathWithoutName, vt_Size, vt_Allocated, vt_CreationDate,
  /// vt_LastAccess, vt_LastChange, vt_Attributes, vt_Owner, vt_Hardlinks,
  /// vt_MD5, vt_FileType.
  TMetaDataArray GetAdditionalMetaData() override;

  /// Hits skipped so far as untrusted.
  size_t GetDroppedHitCount() const { return fDroppedHits; }
  /// Why a hit with these values would be skipped; empty when it is
  /// acceptable. Pure.
  static std::string CheckHit(std::string_view pSearchPath, std::string_view pPathWithoutName,
                              std::string_view pName);

private:
  std::string fSearchPath;
  size_t fDroppedHits = 0;
  bool fDropsReported = false;
};

} // namespace norvane
