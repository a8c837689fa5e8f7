// The network-management queries of the platform the program's network rules
// were written for: the join state of a computer, answered on Linux from the
// system's own configuration of its membership in a directory domain - SSSD
// as realmd sets it up, Samba's, and the Kerberos default realm. Shares of
// this computer reach the program through IShareSource
// (foundation/LocalUNCPaths.h) instead of share-enumeration calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

/// The join state of this computer (pServer empty; any other computer gives
/// ERROR_NOT_SUPPORTED, since nothing here asks another one). A domain (in
/// lower case) when SSSD has one of the directory kinds (id_provider "ad" or
/// "ipa", or an ad_domain or ipa_domain; its ad_domain, ipa_domain or
/// section name, or the Kerberos default realm, names it) or Samba's
/// "security = ads" (its realm, else its workgroup); a workgroup when Samba
/// names one without a domain; else unjoined with an empty name. Returns
/// ERROR_SUCCESS (a missing file counts as not set up). Reads the files below
/// the configuration root. Thread-safe.
uint32_t NetGetJoinInformation(std::string_view pServer, TNetJoinInformation& pInfo);

/// The folder the system's configuration files are read below ("/": the
/// machine's /etc). For tests. Thread-safe.
void SetSystemConfigurationRoot(std::string pRoot);
/// The path of a system configuration file ("etc/krb5.conf") below the
/// configuration root.
std::string SystemConfigurationFile(std::string_view pRelativePath);

/// The Kerberos default realm (krb5.conf's [libdefaults] default_realm);
/// empty when none is set.
std::string KerberosDefaultRealm();

/// The servers the system's configuration names for a domain's directory:
/// SSSD's ad_server or ipa_server of that domain (service discovery, written
/// "_srv_", left out), then the KDCs of its realm in krb5.conf; host names
/// without ports, in that order.
std::vector<std::string> ConfiguredDirectoryServers(std::string_view pDomain);

} // namespace norvane
