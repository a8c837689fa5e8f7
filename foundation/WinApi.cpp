// The join query: no counterpart on Linux.
#include "foundation/WinApi.h"

#include "platform/ErrorCodes.h"

namespace norvane {

std::string_view EnumIdentifier(TNetSetupJoinStatus pStatus) {
  switch (pStatus) {
  case TNetSetupJoinStatus::jsNetSetupUnknownStatus:
    return "jsNetSetupUnknownStatus";
  case TNetSetupJoinStatus::jsNetSetupUnjoined:
    return "jsNetSetupUnjoined";
  case TNetSetupJoinStatus::jsNetSetupWorkgroupName:
    return "jsNetSetupWorkgroupName";
  case TNetSetupJoinStatus::jsNetSetupDomainName:
    return "jsNetSetupDomainName";
  }
  return {};
}

uint32_t NetGetJoinInformation(std::string_view, TNetJoinInformation& pInfo) {
  pInfo = TNetJoinInformation{};
  return ERROR_NOT_SUPPORTED;
}

} // namespace norvane
