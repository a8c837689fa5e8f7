// Domain membership through the join query, the controller lookup through
// DNS service records, and the address tests.
#include "sources/network/NetworkWindows.h"

#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "services/Debug.h"

#include <algorithm>
#include <arpa/nameser.h>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <regex>
#include <resolv.h>

namespace norvane {

namespace {

// Process-wide state behind the static methods of TNetwork, with one mutex for all three members.
// The lock is held just for reading or storing them; the join query and the DNS lookup run without
// it, so a slow network does not hold up callers whose answer is cached.
struct TNetworkState {
  std::mutex Lock;
  // Keyed by the computer name as given, with the empty name for this computer.
  std::map<std::string, TNetJoinInformation> Joins; // Guarded by Lock.
  // No value means not looked up yet; an empty string means a lookup ran and found no controller.
  std::optional<std::string> Controller;            // Guarded by Lock.
  TServiceRecordResolver Resolver;                  // Guarded by Lock.
};

// A function-local static is built on first use and its initialization is thread-safe, so callers
// need no setup.
TNetworkState& State() {
  static TNetworkState sState;
  return sState;
}

// Reads two bytes in network order, high byte first: 0x01 0x02 gives 258. The caller makes sure
// both bytes lie inside the buffer.
uint16_t Read16(const unsigned char* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

/// The controller among the records: the lowest priority first, then the
/// highest weight (a caller picks one server, not a rotation).
std::string BestTarget(std::vector<TDnsServiceRecord> pRecords) {
  // A target of "." is how an SRV record says that the service is not offered, so it must not be
  // taken for a host.
  std::erase_if(pRecords, [](const TDnsServiceRecord& pRecord) {
    return pRecord.Target.empty() || pRecord.Target == ".";
  });
  if (pRecords.empty())
    return {};
  // Of (10, weight 5), (10, weight 60) and (20, weight 100), the second wins: weight counts only
  // between equal priorities.
  std::sort(pRecords.begin(), pRecords.end(), [](const auto& pA, const auto& pB) {
    return pA.Priority != pB.Priority ? pA.Priority < pB.Priority : pA.Weight > pB.Weight;
  });
  std::string target = pRecords.front().Target;
  // An absolute DNS name may end with the root dot, which does not belong in a host name:
  // "dc1.example.com." becomes "dc1.example.com".
  if (target.ends_with('.'))
    target.pop_back();
  return target;
}

} // namespace

TNetJoinInformation TNetwork::GetJoinInformation(std::string_view pComputerName) {
  TNetworkState& state = State();
  const std::string key(pComputerName);
  {
    std::lock_guard lock(state.Lock);
    if (const auto found = state.Joins.find(key); found != state.Joins.end())
      return found->second;
  }
  TNetJoinInformation information;
  // A failure throws before anything is stored, so the next call asks again.
  if (const uint32_t code = NetGetJoinInformation(pComputerName, information); code != ERROR_SUCCESS)
    throw EOSError(fmt::format("The join information of {} cannot be read: {}",
                               key.empty() ? std::string("this computer") : key,
                               GetSystemErrorMessage(code)),
                   code);
  std::lock_guard lock(state.Lock);
  // Two threads may both miss the cache and query; emplace keeps the entry stored first and leaves
  // it unchanged.
  state.Joins.emplace(key, information);
  return information;
}

TNetSetupJoinStatus TNetwork::GetJoinStatus(std::string_view pComputerName) {
  try {
    return GetJoinInformation(pComputerName).JoinStatus;
  } catch (const EOSError& error) {
    TDebug::Log(std::string("TNetwork.GetJoinStatus: ") + error.what());
    return TNetSetupJoinStatus::jsNetSetupUnknownStatus;
  }
}

bool TNetwork::IsPartOfDomain(std::string_view pComputerName) {
  // A failed query yields the unknown status and so counts as not joined.
  const bool joined = GetJoinStatus(pComputerName) == TNetSetupJoinStatus::jsNetSetupDomainName;
  TDebug::Log(std::string("Part of Domain: ") + (joined ? "True" : "False"));
  return joined;
}

std::string TNetwork::GetMachineDomainName(std::string_view pComputerName) {
  try {
    const TNetJoinInformation information = GetJoinInformation(pComputerName);
    return information.JoinStatus == TNetSetupJoinStatus::jsNetSetupDomainName
               ? information.DomainOrWorkgroupName
               : std::string();
  } catch (const EOSError& error) {
    TDebug::Log(std::string("TNetwork.GetMachineDomainName: ") + error.what());
    return {};
  }
}

std::string TNetwork::GetDomainController(std::string_view pDomain) {
  TNetworkState& state = State();
  TServiceRecordResolver resolver;
  {
    std::lock_guard lock(state.Lock);
    if (pDomain.empty() && state.Controller)
      return *state.Controller;
    // Copied under the lock and called after its release. GetMachineDomainName below takes the
    // same non-recursive mutex, so keeping the lock would deadlock.
    resolver = state.Resolver;
  }
  const std::string domain = pDomain.empty() ? GetMachineDomainName({}) : std::string(pDomain);
  std::string controller;
  if (!domain.empty()) {
    // Domain controllers register these records for their domain's members.
    const std::string name = "_ldap._tcp.dc._msdcs." + domain;
    std::string host = BestTarget(resolver ? resolver(name) : ResolveServiceRecords(name));
    // The configured servers are a fallback, asked only when DNS gives no usable target; the first
    // one is taken.
    if (host.empty()) {
      const std::vector<std::string> configured = ConfiguredDirectoryServers(domain);
      if (!configured.empty())
        host = configured.front();
    }
    if (!host.empty())
      controller = "\\\\" + host;
  }
  std::lock_guard lock(state.Lock);
  state.Controller = controller;
  return controller;
}

// Walks the raw DNS answer with bounds checks before each fixed-size read. A malformed answer ends
// the walk and returns the records read up to there.
std::vector<TDnsServiceRecord> TNetwork::ResolveServiceRecords(const std::string& pName) {
  std::vector<TDnsServiceRecord> records;
  // A resolver state of its own keeps concurrent lookups apart.
  struct __res_state resolver {};
  if (res_ninit(&resolver) != 0)
    return records;
  unsigned char answer[NS_PACKETSZ * 16];
  const int length = res_nquery(&resolver, pName.c_str(), ns_c_in, ns_t_srv, answer, sizeof answer);
  res_nclose(&resolver);
  // Rejects the -1 of a failed query, an answer shorter than the header, and a reported length
  // beyond the buffer, which would put the end pointer outside it.
  if (length < static_cast<int>(NS_HFIXEDSZ) || length > static_cast<int>(sizeof answer))
    return records;
  const unsigned char* end = answer + length;
  const unsigned char* p = answer + NS_HFIXEDSZ;
  // The header holds the question count at byte 4 and the answer count at byte 6.
  const int questions = Read16(answer + 4);
  const int answers = Read16(answer + 6);
  char name[NS_MAXDNAME];
  for (int i = 0; i < questions; ++i) {
    // The return value is the space the name takes at p, which compression can make shorter than
    // the expanded name.
    const int skipped = dn_expand(answer, end, p, name, sizeof name);
    if (skipped < 0 || p + skipped + 4 > end)
      return records;
    p += skipped + 4; // the name, its type and class
  }
  for (int i = 0; i < answers; ++i) {
    const int skipped = dn_expand(answer, end, p, name, sizeof name);
    // Ten fixed bytes follow the name: type (2), class (2), time to live (4) and data length (2),
    // hence the length at p + 8.
    if (skipped < 0 || p + skipped + 10 > end)
      return records;
    p += skipped;
    const uint16_t type = Read16(p);
    const uint16_t size = Read16(p + 8);
    p += 10;
    if (p + size > end)
      return records;
    // SRV data is priority, weight and port in six bytes, then a target of at least one byte.
    if (type == ns_t_srv && size >= 7) {
      TDnsServiceRecord record;
      record.Priority = Read16(p);
      record.Weight = Read16(p + 2);
      record.Port = Read16(p + 4);
      if (dn_expand(answer, end, p + 6, name, sizeof name) >= 0) {
        record.Target = name;
        records.push_back(std::move(record));
      }
    }
    // Advances by the stated length for every record, so other types, such as a CNAME, are stepped
    // over.
    p += size;
  }
  return records;
}

void TNetwork::SetServiceRecordResolver(TServiceRecordResolver pResolver) {
  std::lock_guard lock(State().Lock);
  State().Resolver = std::move(pResolver);
  // Cached answers may come from the previous resolver, so they go in the same locked step.
  State().Joins.clear();
  State().Controller.reset();
}

void TNetwork::ClearCaches() {
  std::lock_guard lock(State().Lock);
  State().Joins.clear();
  State().Controller.reset();
}

} // namespace norvane
