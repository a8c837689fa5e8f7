// The request form of Amazon S3: object keys percent-encoded as the service
// expects them in a URL, and AWS Signature Version 4, which signs a request
// with the secret access key (HMAC-SHA256 over the canonical request, as AWS
// documents it). Used by sources/S3Storage.cpp only; pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane::detail {

/// The hash of an empty body (x-amz-content-sha256 of GET, HEAD, DELETE).
inline constexpr std::string_view cS3EmptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
/// A body that the signature does not cover (an upload streamed from a file).
inline constexpr std::string_view cS3UnsignedPayload = "UNSIGNED-PAYLOAD";

/// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XX, "/"
/// kept; a segment of only dots is encoded whole ("%2E%2E"), so that no
/// client or server folds it away as a dot segment.
std::string S3EncodePath(std::string_view pKey);
/// A query name or value: nothing but unreserved bytes kept.
std::string S3EncodeQueryValue(std::string_view pValue);

/// One request to sign.
struct TS3SignedRequest {
  std::string Method;
  /// The request URL's path from its first "/" on, as sent (encoded).
  std::string EncodedPath;
  /// Decoded names and values.
  std::vector<std::pair<std::string, std::string>> Query;
  /// Every header that the signature covers, "host" and "x-amz-date"
  /// among them (names as sent).
  std::vector<std::pair<std::string, std::string>> Headers;
  /// The hex SHA-256 of the body, or cS3UnsignedPayload.
  std::string PayloadHash = std::string(cS3EmptyPayloadHash);
};

/// The query string as it is sent and signed: encoded pairs sorted by name.
std::string S3CanonicalQuery(const std::vector<std::pair<std::string, std::string>>& pQuery);
/// The canonical request and the string to sign (exposed for the tests).
std::string S3CanonicalRequest(const TS3SignedRequest& pRequest);
std::string S3StringToSign(const TS3SignedRequest& pRequest, std::string_view pAmzDate,
                           std::string_view pRegion, std::string_view pService);
/// The "Authorization" header value "AWS4-HMAC-SHA256 Credential=...,
/// SignedHeaders=..., Signature=...". pAmzDate is "YYYYMMDDTHHMMSSZ" and
/// must be the request's x-amz-date.
std::string S3Authorization(std::string_view pAccessKey, std::string_view pSecretKey,
                            std::string_view pRegion, std::string_view pService,
                            std::string_view pAmzDate, const TS3SignedRequest& pRequest);

/// The limits of a multipart upload as S3 sets them.
inline constexpr uint64_t cS3MinimumPartSize = 5ull << 20;
inline constexpr uint64_t cS3MaximumPartSize = 5ull << 30;
inline constexpr uint64_t cS3MaximumParts = 10000;
inline constexpr uint64_t cS3MaximumObjectSize = 5ull << 40;

/// The part size of a multipart upload of pSize bytes: pMinimum, but never
/// below S3's 5 MiB, and large enough that at most 10,000 parts hold the
/// file (rounded up to whole MiB). pSize at most cS3MaximumObjectSize.
uint64_t S3PartSize(uint64_t pSize, uint64_t pMinimum);

/// Lower-case hex SHA-256 of the bytes.
std::string S3Sha256Hex(std::string_view pData);
/// The current time in the form of x-amz-date ("20130524T000000Z").
std::string S3RequestDate();

} // namespace norvane::detail
