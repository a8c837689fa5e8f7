/*
 * Provides the encoding, hashing and time steps from which signed requests are assembled. The two
 * percent-encoders share one set of unreserved bytes and one escape form, and differ in that the
 * path version works segment by segment and keeps "/". The hash functions work on raw bytes, and
 * only the functions named for hex return text.
 */
#include "sources/detail/RequestSigning.h"

#include <sodium.h>

namespace norvane::detail {

namespace {

bool IsUnreserved(unsigned char pChar) {
  // Explicit ASCII ranges keep the result independent of the locale, and bytes of 0x80 and above
  // are always escaped.
  return (pChar >= 'A' && pChar <= 'Z') || (pChar >= 'a' && pChar <= 'z') ||
         (pChar >= '0' && pChar <= '9') || pChar == '-' || pChar == '.' || pChar == '_' ||
         pChar == '~';
}

// The high four bits come first: a blank, 0x20, becomes "%20".
void AppendEscaped(std::string& pOut, unsigned char pChar) {
  static constexpr char cHex[] = "0123456789ABCDEF";
  pOut += '%';
  pOut += cHex[pChar >> 4];
  pOut += cHex[pChar & 0xF];
}

} // namespace

std::string PercentEncodePath(std::string_view pPath) {
  std::string result;
  result.reserve(pPath.size() + 16);
  size_t start = 0;
  // The test includes start equal to the size, so an empty path or the empty segment after a final
  // "/" still gets its turn and ends the loop at the break. "a b/../c" becomes "a%20b/%2E%2E/c".
  while (start <= pPath.size()) {
    size_t slash = pPath.find('/', start);
    if (slash == std::string_view::npos)
      slash = pPath.size();
    const std::string_view segment = pPath.substr(start, slash - start);
    const bool onlyDots = !segment.empty() && segment.find_first_not_of('.') == std::string::npos;
    for (char c : segment) {
      const auto byte = static_cast<unsigned char>(c);
      if (IsUnreserved(byte) && !onlyDots)
        result += c;
      else
        AppendEscaped(result, byte);
    }
    if (slash == pPath.size())
      break;
    result += '/';
    start = slash + 1;
  }
  return result;
}

std::string PercentEncodeQueryValue(std::string_view pValue) {
  std::string result;
  for (char c : pValue) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsUnreserved(byte))
      result += c;
    else
      AppendEscaped(result, byte);
  }
  return result;
}

std::string HmacSha256(std::string_view pKey, std::string_view pText) {
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state state;
  // The init, update and final calls accept a key of any length, whereas libsodium's one-call form
  // expects exactly 32 bytes.
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(pKey.data()),
                              pKey.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(pText.data()),
                                pText.size());
  crypto_auth_hmacsha256_final(&state, mac);
  std::string result(reinterpret_cast<const char*>(mac), sizeof mac);
  // The state and the MAC derive from the key: neither stays on the stack.
  sodium_memzero(&state, sizeof state);
  sodium_memzero(mac, sizeof mac);
  return result;
}

std::string Sha256Hex(std::string_view pData) {
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(pData.data()), pData.size());
  return LowerHex(std::string_view(reinterpret_cast<const char*>(hash), sizeof hash));
}

std::string LowerHex(std::string_view pBytes) {
  std::string result(pBytes.size() * 2, '0');
  // sodium_bin2hex also writes a terminating null, so it needs one byte more than the digits; that
  // byte falls on the string's own terminator.
  sodium_bin2hex(result.data(), result.size() + 1,
                 reinterpret_cast<const unsigned char*>(pBytes.data()), pBytes.size());
  return result;
}

std::tm UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  // The fields keep the tm conventions: months count from 0 and years from 1900, so callers must
  // adjust both before printing.
  return utc;
}

} // namespace norvane::detail
