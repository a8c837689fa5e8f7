/*
 * Computes the Authorization header of AWS Signature Version 4, and beside it the part size of a
 * multipart upload. A request becomes the canonical request, whose hash goes into the string to
 * sign, which is then signed with a key derived from the secret, day, region and service. The
 * service repeats this from what it receives, so path, query and covered headers must go out as
 * they were signed, and one date string must serve both x-amz-date and the signature.
 */
#include "sources/detail/S3Signing.h"

#include "platform/Exceptions.h"
#include "sources/detail/RequestSigning.h"

#include <algorithm>
#include <ctime>
#include <sodium.h>

namespace norvane::detail {

namespace {

/// Leading and trailing blanks removed, inner runs of blanks as one space.
std::string TrimmedValue(std::string_view pValue) {
  std::string result;
  bool blank = false;
  for (char c : pValue) {
    if (c == ' ' || c == '\t') {
      // A blank is only remembered here and written before the next other character. A leading run
      // is forgotten because result is still empty, and a trailing run is never written: "  a   b
      // " becomes "a b".
      blank = !result.empty();
      continue;
    }
    if (blank)
      result += ' ';
    blank = false;
    result += c;
  }
  return result;
}

using TMac = std::string; // 32 raw bytes.

struct TCanonicalHeaders {
  std::string Lines;
  std::string Names;
};

TCanonicalHeaders CanonicalHeaders(const TS3SignedRequest& pRequest) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [name, value] : pRequest.Headers)
    headers.emplace_back(LowerAscii(name), TrimmedValue(value));
  // Sorting by the lower-case name puts repeated headers side by side for the merge below; a
  // stable sort keeps their values in the order of the request.
  std::stable_sort(headers.begin(), headers.end(),
                   [](const auto& pLeft, const auto& pRight) { return pLeft.first < pRight.first; });
  TCanonicalHeaders result;
  for (size_t i = 0; i < headers.size(); ++i) {
    // Repeated names are one line of comma-separated values.
    if (i > 0 && headers[i].first == headers[i - 1].first) {
      // Takes off the newline that ended the previous line, so "x-a:1" and "x-a:2" become
      // "x-a:1,2" and the name is listed once in Names.
      result.Lines.pop_back();
      result.Lines += "," + headers[i].second + "\n";
      continue;
    }
    result.Lines += headers[i].first + ":" + headers[i].second + "\n";
    if (!result.Names.empty())
      result.Names += ';';
    result.Names += headers[i].first;
  }
  return result;
}

} // namespace

std::string S3EncodePath(std::string_view pKey) {
  return PercentEncodePath(pKey);
}

std::string S3EncodeQueryValue(std::string_view pValue) {
  return PercentEncodeQueryValue(pValue);
}

std::string S3CanonicalQuery(const std::vector<std::pair<std::string, std::string>>& pQuery) {
  std::vector<std::pair<std::string, std::string>> encoded;
  for (const auto& [name, value] : pQuery)
    encoded.emplace_back(S3EncodeQueryValue(name), S3EncodeQueryValue(value));
  // Sorted after encoding, since encoding can change the order: "a0" comes before "a:", but "a%3A"
  // before "a0". Pairs of the same name are ordered by value.
  std::sort(encoded.begin(), encoded.end());
  std::string result;
  for (const auto& [name, value] : encoded) {
    if (!result.empty())
      result += '&';
    // The "=" stays even when the value is empty, as in "uploads=".
    result += name + "=" + value;
  }
  return result;
}

std::string S3CanonicalRequest(const TS3SignedRequest& pRequest) {
  const TCanonicalHeaders headers = CanonicalHeaders(pRequest);
  // Each header line already ends with a newline, so the one after Lines makes the blank line that
  // the format requires before the signed names.
  return pRequest.Method + "\n" + (pRequest.EncodedPath.empty() ? "/" : pRequest.EncodedPath) +
         "\n" + S3CanonicalQuery(pRequest.Query) + "\n" + headers.Lines + "\n" + headers.Names +
         "\n" + pRequest.PayloadHash;
}

std::string S3StringToSign(const TS3SignedRequest& pRequest, std::string_view pAmzDate,
                           std::string_view pRegion, std::string_view pService) {
  // The day must be the same as in the Credential scope and the key derivation of S3Authorization,
  // which cut it from pAmzDate in the same way.
  const std::string_view day = pAmzDate.substr(0, 8);
  return "AWS4-HMAC-SHA256\n" + std::string(pAmzDate) + "\n" + std::string(day) + "/" +
         std::string(pRegion) + "/" + std::string(pService) + "/aws4_request\n" +
         S3Sha256Hex(S3CanonicalRequest(pRequest));
}

std::string S3Authorization(std::string_view pAccessKey, std::string_view pSecretKey,
                            std::string_view pRegion, std::string_view pService,
                            std::string_view pAmzDate, const TS3SignedRequest& pRequest) {
  // Returns 1 when the library was already initialised, so only a negative value is a failure.
  if (sodium_init() < 0)
    throw EOSError("libsodium could not be initialised", 1);
  const std::string_view day = pAmzDate.substr(0, 8);
  std::string secret = "AWS4" + std::string(pSecretKey);
  TMac key = HmacSha256(secret, day);
  sodium_memzero(secret.data(), secret.size());
  // Each round's result is the key of the next, so the order day, region, service, "aws4_request"
  // is fixed. The old key is wiped before it is replaced, because an assignment need not clear the
  // old bytes.
  for (std::string_view part : {pRegion, pService, std::string_view("aws4_request")}) {
    TMac next = HmacSha256(key, part);
    sodium_memzero(key.data(), key.size());
    key = std::move(next);
  }
  const TMac signature = HmacSha256(key, S3StringToSign(pRequest, pAmzDate, pRegion, pService));
  sodium_memzero(key.data(), key.size());
  return "AWS4-HMAC-SHA256 Credential=" + std::string(pAccessKey) + "/" + std::string(day) + "/" +
         std::string(pRegion) + "/" + std::string(pService) +
         "/aws4_request, SignedHeaders=" + CanonicalHeaders(pRequest).Names +
         ", Signature=" +
         LowerHex(signature);
}

std::string S3Sha256Hex(std::string_view pData) {
  return Sha256Hex(pData);
}

std::string S3RequestDate() {
  const std::tm utc = UtcNow();
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

uint64_t S3PartSize(uint64_t pSize, uint64_t pMinimum) {
  constexpr uint64_t mebibyte = 1ull << 20;
  const uint64_t needed = (pSize + cS3MaximumParts - 1) / cS3MaximumParts;
  const uint64_t size = std::max({pMinimum, cS3MinimumPartSize, needed});
  // Rounds up to whole MiB. For 100 GiB and a minimum of 8 MiB, needed is 10,737,419 bytes, about
  // 10.24 MiB, so the parts are 11 MiB. The largest object, 5 TiB, gives 525 MiB, well below the
  // upper limit.
  return std::min((size + mebibyte - 1) / mebibyte * mebibyte, cS3MaximumPartSize);
}

} // namespace norvane::detail
