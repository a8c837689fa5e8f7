// The network-management queries of the platform the program's network rules
// were written for: the join state of a computer. Linux has no counterpart
// (no domain or workgroup membership the program could read), so the query
// fails with ERROR_NOT_SUPPORTED and callers take their "not joined" path.
// Shares of this computer reach the program through IShareSource
// (foundation/LocalUNCPaths.h) instead of share-enumeration calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvane {

/// How a computer is joined to a network (the platform's values 0 to 3).
enum class TNetSetupJoinStatus {
  jsNetSetupUnknownStatus,
  jsNetSetupUnjoined,
  jsNetSetupWorkgroupName,
  jsNetSetupDomainName
};
inline std::string_view EnumTypeName(TNetSetupJoinStatus) {
  return "TNetSetupJoinStatus";
}
std::string_view EnumIdentifier(TNetSetupJoinStatus pStatus);

/// The answer of the join query, as the network queries cache it.
struct TNetJoinInformation {
  std::string DomainOrWorkgroupName;
  TNetSetupJoinStatus JoinStatus = TNetSetupJoinStatus::jsNetSetupUnknownStatus;
};

/// The join state of a computer (pServer empty: this one). Returns
/// ERROR_SUCCESS or the failure's code; here always ERROR_NOT_SUPPORTED with
/// pInfo reset to an empty name and jsNetSetupUnknownStatus. Thread-safe.
uint32_t NetGetJoinInformation(std::string_view pServer, TNetJoinInformation& pInfo);

} // namespace norvane
