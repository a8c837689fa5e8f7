// Privileges: enabling the program's privileges (backup, restore, take
// ownership, security, debug, shut-down) before the operations that need
// them, and account rights of the local security policy.
//
// On Linux a privilege is one or more capabilities, raised in the calling
// thread's effective set where the thread holds them in its permitted set:
//   SeBackupPrivilege        cap_dac_read_search   read any file, list any folder
//   SeRestorePrivilege       cap_dac_override,     write any file and set its
//                            cap_fowner            mode, ACL and times
//   SeTakeOwnershipPrivilege cap_chown             give a file any owner
//   SeSecurityPrivilege      cap_fowner            change the ACL of any file
//   SeDebugPrivilege         cap_sys_ptrace        inspect other users' processes
//   SeShutdownPrivilege      cap_sys_boot          shut down, restart
//   SeImpersonatePrivilege   cap_setuid,           act as another account
//                            cap_setgid
// Capabilities belong to a thread: enabling one helps the calling thread and
// the threads it starts afterwards (the program enables the backup privilege
// on its main thread at start-up for the pools it starts later).
#pragma once

#include "platform/Capabilities.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace norvane {

class TUserToken;

/// Privileges of the process and of log-on tokens. Thread-safe throughout;
/// none raises.
class TPrivilege {
public:
  /// Enables the privilege on the calling thread. False for an unknown name,
  /// when a capability it needs is not permitted, and when the capability
  /// state cannot be read or changed (never reported as success).
  static bool GetPrivilege(std::string_view pPrivilege);
  /// Enables the privilege in a log-on token: every thread acting with it
  /// gets it. False for an unknown name, no token, or when this process does
  /// not hold the capabilities (or cannot read them).
  static bool GetPrivilege(std::string_view pPrivilege, const std::shared_ptr<TUserToken>& pToken);
  /// Take ownership, security and restore, always all three in this order;
  /// true only when all three succeeded.
  static bool GetFileSystemPrivilege();
  /// The backup privilege after an access-denied failure: tried at most once
  /// per 500 ms in the whole process; within that time false without trying.
  static bool GetBackupPrivilege();
  static bool GetDebugPrivilege();
  static bool GetShutDownPrivilege();
  /// Adds or removes an account right of the local security policy. The
  /// account text is pDomain, a backslash (not doubled) and pUserName, or
  /// pUserName alone. The code of the account lookup when it cannot be
  /// resolved (ERROR_NONE_MAPPED for an unknown account); else
  /// ERROR_NOT_SUPPORTED: this system keeps no account rights.
  static uint32_t AddRemovePrivilege(std::string_view pUserName, std::string_view pDomain,
                                     std::string_view pPermissionName, bool pAddPermission);
  static uint32_t AddLogOnAsServicePrivilege(std::string_view pUserName, std::string_view pDomain);

  /// The capabilities that stand for a privilege name (case ignored); false
  /// for a name that is no privilege here. Pure.
  static bool CapabilitiesOfPrivilege(std::string_view pPrivilege,
                                      std::vector<TCapability>& pCapabilities);

  /// Milliseconds the backup rule goes by (empty: the system's tick count).
  using TTickSource = std::function<uint64_t()>;
  /// Raises one capability on the calling thread (empty: EnableCapability).
  using TCapabilityEnabler = std::function<uint32_t(TCapability)>;
  /// For tests: the clock of the backup rule and the capability call, and a
  /// fresh start of the rule. Not to be called while other threads use the class.
  static void SetTickSourceForTesting(TTickSource pTicks);
  static void SetCapabilityEnablerForTesting(TCapabilityEnabler pEnabler);
  static void ResetBackupRuleForTesting();
};

} // namespace norvane
