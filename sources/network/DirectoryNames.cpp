/*
 * Parses distinguished names and builds the search bases, filter values and SIDs that the group
 * enumerators send. ParseDistinguishedName moves one position through the text, handing it to
 * ReadValue for each value, and FirstRdnValue reads from its result. SidWithRelativeId returns raw
 * bytes, which need EscapeBinaryFilterValue before they go into a filter.
 */
#include "sources/network/DirectoryNames.h"

#include "platform/Exceptions.h"

#include <cctype>
#include <fmt/format.h>

namespace norvane {
namespace {

int HexDigit(char pChar) {
  if (pChar >= '0' && pChar <= '9')
    return pChar - '0';
  if (pChar >= 'a' && pChar <= 'f')
    return pChar - 'a' + 10;
  if (pChar >= 'A' && pChar <= 'F')
    return pChar - 'A' + 10;
  return -1;
}

bool IsTypeChar(char pChar) {
  // std::isalnum is undefined for negative values other than EOF, which a plain char can hold for
  // bytes above 127.
  const auto c = static_cast<unsigned char>(pChar);
  return std::isalnum(c) || pChar == '-' || pChar == '.';
}

/// Reads one value from pText at pPos up to an unescaped "," or "+" (or the
/// end); false for a bad escape.
bool ReadValue(std::string_view pText, size_t& pPos, std::string& pValue) {
  while (pPos < pText.size()) {
    const char c = pText[pPos];
    // The delimiter is left unread, because the caller needs it to tell a new RDN from a further
    // attribute.
    if (c == ',' || c == '+')
      break;
    if (c != '\\') {
      pValue += c;
      ++pPos;
      continue;
    }
    if (pPos + 1 >= pText.size())
      return false;
    const char next = pText[pPos + 1];
    const int high = HexDigit(next);
    if (high >= 0) {
      if (pPos + 2 >= pText.size())
        return false;
      const int low = HexDigit(pText[pPos + 2]);
      if (low < 0)
        return false;
      // "\2C" gives 2 * 16 + 12 = 44, the comma, which becomes part of the value and does not end
      // it.
      pValue += static_cast<char>(high * 16 + low);
      pPos += 3;
      continue;
    }
    // The characters RFC 4514 lets a backslash escape by themselves.
    if (std::string_view(" \"#+,;<=>\\").find(next) == std::string_view::npos)
      return false;
    pValue += next;
    pPos += 2;
  }
  return true;
}

} // namespace

std::optional<std::vector<TRdn>> ParseDistinguishedName(std::string_view pDn) {
  std::vector<TRdn> result;
  if (pDn.empty())
    return result;
  size_t pos = 0;
  TRdn rdn;
  while (true) {
    while (pos < pDn.size() && pDn[pos] == ' ')
      ++pos;
    const size_t typeStart = pos;
    while (pos < pDn.size() && IsTypeChar(pDn[pos]))
      ++pos;
    TDnAttribute attribute;
    attribute.Type = std::string(pDn.substr(typeStart, pos - typeStart));
    while (pos < pDn.size() && pDn[pos] == ' ')
      ++pos;
    // This also refuses a trailing comma: after "CN=a," the next type is empty.
    if (attribute.Type.empty() || pos >= pDn.size() || pDn[pos] != '=')
      return std::nullopt;
    ++pos;
    if (!ReadValue(pDn, pos, attribute.Value))
      return std::nullopt;
    rdn.push_back(std::move(attribute));
    if (pos >= pDn.size()) {
      result.push_back(std::move(rdn));
      return result;
    }
    // A "+" leaves rdn open, so "CN=a+OU=b,DC=c" gives two RDNs, the first with two attributes.
    // The clear is needed since a moved-from vector has no specified contents.
    if (pDn[pos] == ',') {
      result.push_back(std::move(rdn));
      rdn.clear();
    }
    ++pos; // past "," or "+"
  }
}

std::optional<std::string> FirstRdnValue(std::string_view pDn) {
  std::optional<std::vector<TRdn>> rdns = ParseDistinguishedName(pDn);
  if (!rdns || rdns->empty())
    return std::nullopt;
  // Each parsed RDN holds at least one attribute, so the inner front() is valid.
  return rdns->front().front().Value;
}

std::string EscapeFilterValue(std::string_view pValue) {
  std::string result;
  result.reserve(pValue.size());
  for (char c : pValue) {
    switch (c) {
    case '\0':
      throw EInvalidArgumentValue("pValue", "",
                                  "A name for a directory search may not hold a NUL character.");
    case '*':
      result += "\\2a";
      break;
    case '(':
      result += "\\28";
      break;
    case ')':
      result += "\\29";
      break;
    case '\\':
      result += "\\5c";
      break;
    default:
      result += c;
    }
  }
  return result;
}

std::string EscapeBinaryFilterValue(std::string_view pBytes) {
  std::string result;
  result.reserve(pBytes.size() * 3);
  // Without the cast, a byte such as 0xE9 could be a negative char and be formatted with a sign.
  for (char c : pBytes)
    result += fmt::format("\\{:02x}", static_cast<unsigned char>(c));
  return result;
}

std::string DomainToSearchBase(std::string_view pDomain) {
  if (pDomain.find('=') != std::string_view::npos)
    return std::string(pDomain);
  std::string result;
  size_t start = 0;
  while (start < pDomain.size()) {
    size_t dot = pDomain.find('.', start);
    if (dot == std::string_view::npos)
      dot = pDomain.size();
    // Empty labels are skipped, so "corp..example." gives "DC=corp,DC=example".
    if (dot > start) {
      if (!result.empty())
        result += ',';
      result += "DC=";
      result += pDomain.substr(start, dot - start);
    }
    start = dot + 1;
  }
  return result;
}

std::optional<std::string> SidWithRelativeId(std::string_view pAccountSid, uint32_t pRid) {
  // Revision, sub-authority count, 6 bytes of authority, then the count's
  // little-endian 32-bit sub-authorities; the last is the account's own id.
  if (pAccountSid.size() < 8)
    return std::nullopt;
  const auto count = static_cast<unsigned char>(pAccountSid[1]);
  // A count of 5 needs 8 + 5 * 4 = 28 bytes. Refusing 0 keeps the offset below from wrapping
  // around.
  if (count == 0 || pAccountSid.size() != 8 + size_t{count} * 4)
    return std::nullopt;
  std::string result(pAccountSid);
  const size_t last = 8 + (size_t{count} - 1) * 4;
  // The lowest byte goes first: 513 is 0x201 and is written as 01 02 00 00, at offsets 24 to 27
  // for a count of 5.
  for (int i = 0; i < 4; ++i)
    result[last + i] = static_cast<char>((pRid >> (8 * i)) & 0xFF);
  return result;
}

} // namespace norvane
