// The request form of Azure Blob Storage: blob paths percent-encoded segment
// by segment, and the Shared Key authorization that signs a request with the
// storage account's key (HMAC-SHA256 over the canonical request, as the
// service documents it). Used by sources/AzureBlobStorage.cpp only; pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane::detail {

/// The REST version the requests ask for (x-ms-version).
inline constexpr std::string_view cAzureApiVersion = "2021-08-06";

/// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XX, "/"
/// kept; a segment of only dots is encoded whole ("%2E%2E"), so that no
/// client or server folds it away as a dot segment. Pure.
std::string AzureEncodePath(std::string_view pBlobName);

/// A query parameter value as %XX escapes (nothing but unreserved bytes kept).
std::string AzureEncodeQueryValue(std::string_view pValue);

/// One request to sign: its method, its header fields (names as sent), its
/// URL's path as sent (encoded) and its query parameters (decoded).
struct TAzureSignedRequest {
  std::string Method;
  std::vector<std::pair<std::string, std::string>> Headers;
  /// The request URL's path from its first "/" on, as sent.
  std::string EncodedPath;
  std::vector<std::pair<std::string, std::string>> Query;
  /// The length of the body (0: the Content-Length line stays empty).
  uint64_t ContentLength = 0;
};

/// The string the Shared Key signature covers (exposed for the tests).
std::string AzureStringToSign(std::string_view pAccount, const TAzureSignedRequest& pRequest);

/// The "Authorization" header value "SharedKey <account>:<signature>".
/// Raises EOSError 1244 with the sign-in text when the key is no base64
/// text. Pure.
std::string AzureSharedKeyAuthorization(std::string_view pAccount, std::string_view pBase64Key,
                                        const TAzureSignedRequest& pRequest);

/// The current time in the form of x-ms-date ("Sun, 11 Oct 2009 21:49:13 GMT").
std::string AzureRequestDate();

} // namespace norvane::detail
