// The POSIX account layer in place of the Windows account and token
// interfaces: users and groups from the system's account databases (passwd,
// group, NSS), a user's groups, and a thread's file-system identity for
// acting as another account.
//
// Lookups tell "no such account" (ERROR_NONE_MAPPED, a lasting answer) from
// failures of the databases themselves (the errno's code, worth asking again).
// Every routine is thread-safe unless its comment says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// One user of the passwd database.
struct TPosixUser {
  uint32_t Uid = 0;
  uint32_t PrimaryGid = 0;
  std::string Name;
  /// The GECOS field as stored ("Full Name,Room,Work phone,Home phone,Other").
  std::string Gecos;
  std::string HomeFolder;
};

/// One group of the group database.
struct TPosixGroup {
  uint32_t Gid = 0;
  std::string Name;
  /// The members named in the group database (not those whose primary group it is).
  std::vector<std::string> Members;
};

/// The user with that id. ERROR_SUCCESS; ERROR_NONE_MAPPED when there is none;
/// the errno's code when the database cannot be read.
uint32_t LookupUserById(uint32_t pUid, TPosixUser& pUser);
/// The user with that name (case-sensitive, as the system compares).
uint32_t LookupUserByName(std::string_view pName, TPosixUser& pUser);
/// The group with that id.
uint32_t LookupGroupById(uint32_t pGid, TPosixGroup& pGroup);
/// The group with that name (case-sensitive).
uint32_t LookupGroupByName(std::string_view pName, TPosixGroup& pGroup);

/// The ids of every group the user belongs to, its primary group first
/// (getgrouplist). ERROR_SUCCESS; ERROR_NONE_MAPPED for an unknown user.
uint32_t GetUserGroupIds(std::string_view pUserName, std::vector<uint32_t>& pGroupIds);

/// The effective user and group ids of the calling thread.
uint32_t CurrentUserId() noexcept;
uint32_t CurrentGroupId() noexcept;

/// The calling thread's file-system identity (the ids and groups file access
/// is checked against) set to another account until Revert or destruction.
/// Only the calling thread changes: the ids are changed with setfsuid/setfsgid
/// and the groups with the raw system call, which (unlike the C library's
/// wrapper) does not spread the change to every thread of the process.
/// Needs CAP_SETUID and CAP_SETGID. The thread's capabilities are put back on
/// Revert, since leaving uid 0 lowers its file capabilities. A thread started
/// while the identity is changed inherits it (as it inherits its creator's).
/// Not thread-safe: assume, revert and destroy on the same thread.
class TThreadFsIdentity {
public:
  TThreadFsIdentity() = default;
  ~TThreadFsIdentity() { Revert(); }
  TThreadFsIdentity(const TThreadFsIdentity&) = delete;
  TThreadFsIdentity& operator=(const TThreadFsIdentity&) = delete;

  /// Makes the calling thread act as pUid with pGid and pGroups for file
  /// access. ERROR_SUCCESS; ERROR_PRIVILEGE_NOT_HELD when the thread may not
  /// change its identity (nothing is changed then); ERROR_INVALID_FUNCTION when
  /// this object already holds a changed identity.
  uint32_t Assume(uint32_t pUid, uint32_t pGid, const std::vector<uint32_t>& pGroups);
  /// Whether Assume succeeded and Revert has not run yet.
  bool Active() const noexcept { return fActive; }
  /// Puts the thread's own identity back. ERROR_SUCCESS (also when nothing
  /// was changed), or the code of the step that failed (logged; the rest is
  /// still put back).
  uint32_t Revert() noexcept;

private:
  bool fActive = false;
  uint32_t fOldFsUid = 0;
  uint32_t fOldFsGid = 0;
  std::vector<uint32_t> fOldGroups;
  void* fOldCapabilities = nullptr; // a cap_t
};

} // namespace norvane
