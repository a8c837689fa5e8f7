// What the signed requests of the storage services (Azure Shared Key in
// sources/detail/AzureSharedKey, AWS Signature Version 4 in
// sources/detail/S3Signing) are made of: URL parts percent-encoded with only
// the unreserved bytes kept, ASCII lower case for header and query names,
// HMAC-SHA256 and SHA-256 over libsodium, hex, and the current UTC time.
// Pure but for UtcNow.
#pragma once

#include "foundation/AsciiText.h"

#include <ctime>
#include <string>
#include <string_view>

namespace norvane::detail {

/// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XX, "/"
/// kept; a segment of only dots is encoded whole ("%2E%2E"), so that no
/// client or server folds it away as a dot segment.
std::string PercentEncodePath(std::string_view pPath);
/// A query name or value: nothing but unreserved bytes kept.
std::string PercentEncodeQueryValue(std::string_view pValue);

/// The 32 raw bytes of HMAC-SHA256 of pText with pKey. The caller calls
/// sodium_init first (the signing functions do).
std::string HmacSha256(std::string_view pKey, std::string_view pText);
/// Lower-case hex SHA-256 of the bytes.
std::string Sha256Hex(std::string_view pData);
/// The bytes as lower-case hex.
std::string LowerHex(std::string_view pBytes);

/// The current time, broken down in UTC.
std::tm UtcNow();

} // namespace norvane::detail
