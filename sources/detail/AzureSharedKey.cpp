/*
 * Turns a request description into a Shared Key Authorization value, and supplies the encoded URL
 * parts and the date text for such requests. The authorization decodes the account key, has the
 * canonical text built from method, headers, path and query, and puts the Base64 form of its HMAC
 * after the account name. The request must be complete before it is signed: a signed part altered
 * afterwards no longer matches the signature.
 */
#include "sources/detail/AzureSharedKey.h"

#include "platform/Exceptions.h"
#include "sources/detail/RequestSigning.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sodium.h>

namespace norvane::detail {

namespace {

// An absent header gives an empty value, so its line in the signed text stays, but blank.
// pLowerName must already be lower case.
std::string HeaderValue(const TAzureSignedRequest& pRequest, std::string_view pLowerName) {
  for (const auto& [name, value] : pRequest.Headers)
    if (LowerAscii(name) == pLowerName)
      return value;
  return {};
}

} // namespace

std::string AzureEncodePath(std::string_view pBlobName) {
  return PercentEncodePath(pBlobName);
}

std::string AzureEncodeQueryValue(std::string_view pValue) {
  return PercentEncodeQueryValue(pValue);
}

std::string AzureStringToSign(std::string_view pAccount, const TAzureSignedRequest& pRequest) {
  // Blank lines count: a GET without headers or body opens with "GET" and twelve line breaks.
  std::string text = pRequest.Method + "\n";
  for (std::string_view name : {"content-encoding", "content-language"})
    text += HeaderValue(pRequest, name) + "\n";
  text += (pRequest.ContentLength == 0 ? std::string() : std::to_string(pRequest.ContentLength)) +
          "\n";
  for (std::string_view name : {"content-md5", "content-type", "date", "if-modified-since",
                                "if-match", "if-none-match", "if-unmodified-since", "range"})
    text += HeaderValue(pRequest, name) + "\n";
  std::vector<std::pair<std::string, std::string>> msHeaders;
  for (const auto& [name, value] : pRequest.Headers) {
    std::string lower = LowerAscii(name);
    if (lower.starts_with("x-ms-"))
      msHeaders.emplace_back(std::move(lower), value);
  }
  // Sorting after lower-casing makes the text independent of the order in which the caller added
  // the headers.
  std::sort(msHeaders.begin(), msHeaders.end());
  for (const auto& [name, value] : msHeaders)
    text += name + ":" + value + "\n";
  // No line break follows the path, because each query parameter brings its own in front: account
  // "acct", path "/box" and comp=list give "/acct/box", then "comp:list" on the next line.
  text += "/" + std::string(pAccount) + pRequest.EncodedPath;
  std::vector<std::pair<std::string, std::string>> query;
  for (const auto& [name, value] : pRequest.Query)
    query.emplace_back(LowerAscii(name), value);
  std::sort(query.begin(), query.end());
  for (const auto& [name, value] : query)
    text += "\n" + name + ":" + value;
  return text;
}

std::string AzureSharedKeyAuthorization(std::string_view pAccount, std::string_view pBase64Key,
                                        const TAzureSignedRequest& pRequest) {
  if (sodium_init() < 0)
    throw EOSError("libsodium could not be initialised", 1);
  std::string key(pBase64Key.size(), '\0');
  size_t keyLength = 0;
  // Empty text would decode without error to an empty key, hence its own test. With no ignore list
  // and no end pointer, a blank or a stray trailing character fails the decoding too.
  if (pBase64Key.empty() ||
      sodium_base642bin(reinterpret_cast<unsigned char*>(key.data()), key.size(),
                        pBase64Key.data(), pBase64Key.size(), nullptr, &keyLength, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    throw EOSError("The access key is no base64 text.", 1244);
  const std::string text = AzureStringToSign(pAccount, pRequest);
  const std::string mac = HmacSha256(std::string_view(key.data(), keyLength), text);
  sodium_memzero(key.data(), key.size());
  char encoded[sodium_base64_ENCODED_LEN(crypto_auth_hmacsha256_BYTES,
                                         sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(encoded, sizeof encoded, reinterpret_cast<const unsigned char*>(mac.data()),
                    mac.size(), sodium_base64_VARIANT_ORIGINAL);
  return "SharedKey " + std::string(pAccount) + ":" + encoded;
}

std::string AzureRequestDate() {
  const std::tm utc = UtcNow();
  // Fixed English names keep the date independent of the process locale.
  static constexpr const char* cDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* cMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", cDays[utc.tm_wday],
                utc.tm_mday, cMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

} // namespace norvane::detail
