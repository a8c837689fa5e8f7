// Privilege names on the capability layer, and the process-wide backup rule.
#include "foundation/SecurityPrivileges.h"

#include "foundation/Exceptions.h"
#include "foundation/SecurityUser.h"
#include "foundation/StringUtils.h"
#include "foundation/SysUtils.h"
#include "platform/ErrorCodes.h"

#include <atomic>
#include <mutex>

namespace norvane {

namespace {

// Translates Windows privilege names into capabilities and enables these for the process or
// records them in a user token. The name is looked up in a fixed table, then each capability found
// goes through one enabling step that a test hook can replace. Backup requests pass a time gate
// shared by all threads first, so they can be refused without an attempt. Granting account rights
// is not supported; those calls only check that the account resolves.
constexpr uint64_t kBackupRetryInterval = 500;

struct TPrivilegeMapping {
  std::string_view Name;
  std::vector<TCapability> Capabilities;
};

// Built on the first call and shared afterwards; the language makes that first construction
// thread-safe.
const std::vector<TPrivilegeMapping>& Mappings() {
  static const std::vector<TPrivilegeMapping> mappings{
      {"SeBackupPrivilege", {TCapability::capDacReadSearch}},
      {"SeRestorePrivilege", {TCapability::capDacOverride, TCapability::capFowner}},
      {"SeTakeOwnershipPrivilege", {TCapability::capChown}},
      {"SeSecurityPrivilege", {TCapability::capFowner}},
      {"SeDebugPrivilege", {TCapability::capSysPtrace}},
      {"SeShutdownPrivilege", {TCapability::capSysBoot}},
      {"SeImpersonatePrivilege", {TCapability::capSetuid, TCapability::capSetgid}},
  };
  return mappings;
}

std::mutex gHooksLock;
TPrivilege::TTickSource gTicks;          // Guarded by gHooksLock.
TPrivilege::TCapabilityEnabler gEnabler; // Guarded by gHooksLock.
// The tick before which no new backup attempt is made; atomic, so two
// threads that ask at once do not both try.
std::atomic<uint64_t> gNextBackupAttempt{0};

uint64_t Ticks() {
  std::lock_guard lock(gHooksLock);
  // The tick source runs while the lock is held, so it must not call the hook setters: the mutex
  // is not recursive.
  return gTicks ? gTicks() : TSystem::TickCount();
}

uint32_t Enable(TCapability pCapability) {
  TPrivilege::TCapabilityEnabler enabler;
  {
    std::lock_guard lock(gHooksLock);
    // Copied so that the enabler runs outside the lock and may itself use the hooks.
    enabler = gEnabler;
  }
  return enabler ? enabler(pCapability) : EnableCapability(pCapability);
}

} // namespace

bool TPrivilege::CapabilitiesOfPrivilege(std::string_view pPrivilege,
                                         std::vector<TCapability>& pCapabilities) {
  for (const auto& mapping : Mappings())
    if (SameText(mapping.Name, pPrivilege)) {
      pCapabilities = mapping.Capabilities;
      return true;
    }
  // An unknown name leaves pCapabilities untouched.
  return false;
}

bool TPrivilege::GetPrivilege(std::string_view pPrivilege) {
  std::vector<TCapability> capabilities;
  if (!CapabilitiesOfPrivilege(pPrivilege, capabilities))
    return false;
  bool enabled = true;
  for (TCapability capability : capabilities)
    enabled = Enable(capability) == ERROR_SUCCESS && enabled;
  return enabled;
}

bool TPrivilege::GetPrivilege(std::string_view pPrivilege,
                              const std::shared_ptr<TUserToken>& pToken) {
  std::vector<TCapability> capabilities;
  if (!pToken || !CapabilitiesOfPrivilege(pPrivilege, capabilities))
    return false;
  uint32_t bits = 0;
  for (TCapability capability : capabilities) {
    bool permitted = false, effective = false;
    // All or nothing: the token is changed only after the loop, once each capability has proved to
    // be permitted.
    if (QueryCapability(capability, permitted, effective) != ERROR_SUCCESS || !permitted)
      return false;
    bits |= 1u << static_cast<unsigned>(capability);
  }
  pToken->EnableCapabilities(bits);
  return true;
}

bool TPrivilege::GetFileSystemPrivilege() {
  // Three separate variables, so a failed request does not keep the later ones from being tried.
  bool takeOwnership = GetPrivilege("SeTakeOwnershipPrivilege");
  bool security = GetPrivilege("SeSecurityPrivilege");
  bool restore = GetPrivilege("SeRestorePrivilege");
  return takeOwnership && security && restore;
}

bool TPrivilege::GetBackupPrivilege() {
  uint64_t now = Ticks();
  uint64_t next = gNextBackupAttempt.load();
  // False also means "not tried now", even if the last attempt succeeded. An attempt at tick 1000
  // sets the limit to 1500: calls up to and including 1500 are refused, 1501 tries again.
  if (now <= next)
    return false;
  // Whoever moves the limit on makes the attempt; a thread that lost the
  // race is within the 500 ms of the winner's attempt.
  if (!gNextBackupAttempt.compare_exchange_strong(next, now + kBackupRetryInterval))
    return false;
  return GetPrivilege("SeBackupPrivilege");
}

bool TPrivilege::GetDebugPrivilege() {
  return GetPrivilege("SeDebugPrivilege");
}

bool TPrivilege::GetShutDownPrivilege() {
  return GetPrivilege("SeShutdownPrivilege");
}

uint32_t TPrivilege::AddRemovePrivilege(std::string_view pUserName, std::string_view pDomain,
                                        std::string_view pPermissionName, bool pAddPermission) {
  (void)pPermissionName;
  (void)pAddPermission;
  std::string account;
  if (!pDomain.empty()) {
    account = pDomain;
    // Domain "DOM" and "DOM\" both give "DOM\bob" for user bob.
    if (account.back() != '\\')
      account += '\\';
  }
  account += pUserName;
  try {
    // Called only for its exception: an unresolvable account yields that error code, a resolvable
    // one ERROR_NOT_SUPPORTED.
    UserNameToSid(account);
  } catch (const EOSError& e) {
    return e.ErrorCode();
  }
  return ERROR_NOT_SUPPORTED;
}

uint32_t TPrivilege::AddLogOnAsServicePrivilege(std::string_view pUserName,
                                                std::string_view pDomain) {
  return AddRemovePrivilege(pUserName, pDomain, "SeServiceLogonRight", true);
}

void TPrivilege::SetTickSourceForTesting(TTickSource pTicks) {
  std::lock_guard lock(gHooksLock);
  gTicks = std::move(pTicks);
}

void TPrivilege::SetCapabilityEnablerForTesting(TCapabilityEnabler pEnabler) {
  std::lock_guard lock(gHooksLock);
  gEnabler = std::move(pEnabler);
}

void TPrivilege::ResetBackupRuleForTesting() {
  gNextBackupAttempt.store(0);
}

} // namespace norvane
