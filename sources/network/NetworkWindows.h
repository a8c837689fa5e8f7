// The computer in its network: whether it belongs to a directory domain and
// which one (the system's configuration, foundation/WinApi.h), the domain's
// controller (the DNS service records "_ldap._tcp.dc._msdcs.<domain>" that
// domain controllers register, else the servers the configuration names),
// and whether a text is a literal IP address. The drive mappings and WMI
// queries of the platform the rules were written for have no counterpart
// here.
#pragma once

#include "foundation/WinApi.h"
#include "services/NetUrl.h" // the IP address tests

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// One service record of a DNS answer.
struct TDnsServiceRecord {
  uint16_t Priority = 0;
  uint16_t Weight = 0;
  uint16_t Port = 0;
  std::string Target;
};

/// Answers the SRV records of a name; empty when there are none or the
/// lookup fails. The system resolver by default; tests put their own in.
using TServiceRecordResolver = std::function<std::vector<TDnsServiceRecord>(const std::string& pName)>;

/// Domain membership and domain controllers. An empty computer name is this
/// computer. Thread-safe.
class TNetwork {
public:
  /// The join information of pComputerName, from NetGetJoinInformation,
  /// asked once per computer and then served from the cache. Raises
  /// EOSError with the query's code when it fails.
  static TNetJoinInformation GetJoinInformation(std::string_view pComputerName);
  /// The join status; jsNetSetupUnknownStatus when the query fails (logged).
  static TNetSetupJoinStatus GetJoinStatus(std::string_view pComputerName);
  /// Joined to a domain. Writes "Part of Domain: True" or "False" to the
  /// debug log.
  static bool IsPartOfDomain(std::string_view pComputerName);
  /// The domain when joined to one, else empty (a workgroup's name is not a
  /// domain).
  static std::string GetMachineDomainName(std::string_view pComputerName);
  /// "\\" and the name of a domain controller of pDomain (empty: this
  /// computer's domain); empty when there is none or no domain. The answer
  /// for this computer's domain is asked once and cached (also an empty
  /// one); a lookup for another domain replaces the cached answer, as the
  /// cache holds the last lookup.
  static std::string GetDomainController(std::string_view pDomain);

  /// The SRV records of pName through the system resolver (res_query).
  static std::vector<TDnsServiceRecord> ResolveServiceRecords(const std::string& pName);
  /// The resolver the controller lookup uses (empty: the system's); for
  /// tests. Clears the caches.
  static void SetServiceRecordResolver(TServiceRecordResolver pResolver);
  /// Empties the join and controller caches; for tests.
  static void ClearCaches();
};

} // namespace norvane
