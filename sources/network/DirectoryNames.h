// The texts of a directory service that the group enumerators read and send:
// distinguished names parsed by the rules of RFC 4514 (escaped characters and
// hex pairs undone, so "CN=Sales\, EMEA" names "Sales, EMEA"), filter values
// escaped by RFC 4515, the search base of a domain name, and the security
// identifier of a domain's group by its relative id. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane {

/// One attribute of a relative distinguished name: its type as written
/// ("CN", "2.5.4.3") and its value with every escape undone.
struct TDnAttribute {
  std::string Type;
  std::string Value;
};
/// A relative distinguished name: one or more attributes joined by "+".
using TRdn = std::vector<TDnAttribute>;

/// The RDNs of a distinguished name, leftmost first; nullopt when the text
/// is not a distinguished name by RFC 4514 (a missing "=", a bad escape or
/// hex pair, an empty type). "" is the empty name (no RDNs). A value written
/// as "#" and hex digits (BER) is kept as that text.
std::optional<std::vector<TRdn>> ParseDistinguishedName(std::string_view pDn);

/// The value of the first attribute of the leftmost RDN ("Sales, EMEA" for
/// "CN=Sales\2C EMEA,OU=Groups,DC=corp"); nullopt for a text that is not a
/// distinguished name or is empty.
std::optional<std::string> FirstRdnValue(std::string_view pDn);

/// A value for an equality term of a search filter (RFC 4515): "*", "(",
/// ")" and "\" as "\2a", "\28", "\29", "\5c". Raises EInvalidArgumentValue
/// for a value that holds a NUL byte: no account name holds one, and sent
/// as "\00" it would ask for a different name than the one given.
std::string EscapeFilterValue(std::string_view pValue);
/// Every byte as "\xx" (lower-case hex), for a binary value such as a SID.
std::string EscapeBinaryFilterValue(std::string_view pBytes);

/// "corp.example" -> "DC=corp,DC=example"; a text that already holds "=" is
/// taken as the base itself. "" for "".
std::string DomainToSearchBase(std::string_view pDomain);

/// The binary security identifier of the domain of pAccountSid with its
/// last sub-authority replaced by pRid: the SID of a domain's group by its
/// relative id (an account's primary group). nullopt when pAccountSid is
/// not a binary SID with at least one sub-authority.
std::optional<std::string> SidWithRelativeId(std::string_view pAccountSid, uint32_t pRid);

} // namespace norvane
