// getpwnam_r/getgrnam_r and the per-thread identity system calls behind the
// account layer.
#include "platform/Accounts.h"

#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"

#include <cerrno>
#include <fmt/format.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/capability.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace norvane {

namespace {

/// The C library reports "not found" as a null result with 0 or, depending on
/// the NSS module, one of these; anything else is a failure to read.
bool MeansNotFound(int pError) {
  return pError == 0 || pError == ENOENT || pError == ESRCH || pError == EBADF || pError == EPERM;
}

size_t InitialBufferSize(int pSysconfName) {
  long size = sysconf(pSysconfName);
  return size > 0 ? static_cast<size_t>(size) : 1024;
}

/// Calls a reentrant lookup, growing the buffer while it reports ERANGE.
template <typename Record, typename Call>
uint32_t ReentrantLookup(int pSysconfName, Record& pRecord, Call pCall,
                         const std::function<void(const Record&)>& pTake) {
  std::vector<char> buffer(InitialBufferSize(pSysconfName));
  for (;;) {
    Record* result = nullptr;
    int error = pCall(&pRecord, buffer.data(), buffer.size(), &result);
    if (error == ERANGE && buffer.size() < (1u << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (result != nullptr) {
      pTake(*result);
      return ERROR_SUCCESS;
    }
    return MeansNotFound(error) ? ERROR_NONE_MAPPED : ErrorFromErrno(error);
  }
}

void TakeUser(const passwd& pEntry, TPosixUser& pUser) {
  pUser.Uid = pEntry.pw_uid;
  pUser.PrimaryGid = pEntry.pw_gid;
  pUser.Name = pEntry.pw_name ? pEntry.pw_name : "";
  pUser.Gecos = pEntry.pw_gecos ? pEntry.pw_gecos : "";
  pUser.HomeFolder = pEntry.pw_dir ? pEntry.pw_dir : "";
}

void TakeGroup(const group& pEntry, TPosixGroup& pGroup) {
  pGroup.Gid = pEntry.gr_gid;
  pGroup.Name = pEntry.gr_name ? pEntry.gr_name : "";
  pGroup.Members.clear();
  for (char** member = pEntry.gr_mem; member != nullptr && *member != nullptr; ++member)
    pGroup.Members.emplace_back(*member);
}

/// The calling thread's groups, read through the system call like they are set.
bool ReadThreadGroups(std::vector<uint32_t>& pGroups) {
  int count = getgroups(0, nullptr);
  if (count < 0)
    return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = getgroups(count, groups.data());
  if (count < 0)
    return false;
  pGroups.assign(groups.begin(), groups.begin() + count);
  return true;
}

/// setgroups for the calling thread only: the raw call, not the wrapper that
/// spreads the change to all threads.
int SetThreadGroups(const std::vector<uint32_t>& pGroups) {
  std::vector<gid_t> groups(pGroups.begin(), pGroups.end());
  return static_cast<int>(syscall(SYS_setgroups, groups.size(), groups.data()));
}

/// setfsuid returns the previous id whatever happens; asking with an invalid
/// id tells the current one, which shows whether the change took.
bool SetFsUid(uint32_t pUid) {
  setfsuid(static_cast<uid_t>(pUid));
  return static_cast<uint32_t>(setfsuid(static_cast<uid_t>(-1))) == pUid;
}
bool SetFsGid(uint32_t pGid) {
  setfsgid(static_cast<gid_t>(pGid));
  return static_cast<uint32_t>(setfsgid(static_cast<gid_t>(-1))) == pGid;
}

} // namespace

uint32_t LookupUserById(uint32_t pUid, TPosixUser& pUser) {
  passwd entry{};
  return ReentrantLookup<passwd>(
      _SC_GETPW_R_SIZE_MAX, entry,
      [pUid](passwd* pRecord, char* pBuffer, size_t pSize, passwd** pResult) {
        return getpwuid_r(static_cast<uid_t>(pUid), pRecord, pBuffer, pSize, pResult);
      },
      [&pUser](const passwd& pResult) { TakeUser(pResult, pUser); });
}

uint32_t LookupUserByName(std::string_view pName, TPosixUser& pUser) {
  if (pName.empty() || pName.find('\0') != std::string_view::npos)
    return ERROR_NONE_MAPPED;
  std::string name(pName);
  passwd entry{};
  return ReentrantLookup<passwd>(
      _SC_GETPW_R_SIZE_MAX, entry,
      [&name](passwd* pRecord, char* pBuffer, size_t pSize, passwd** pResult) {
        return getpwnam_r(name.c_str(), pRecord, pBuffer, pSize, pResult);
      },
      [&pUser](const passwd& pResult) { TakeUser(pResult, pUser); });
}

uint32_t LookupGroupById(uint32_t pGid, TPosixGroup& pGroup) {
  group entry{};
  return ReentrantLookup<group>(
      _SC_GETGR_R_SIZE_MAX, entry,
      [pGid](group* pRecord, char* pBuffer, size_t pSize, group** pResult) {
        return getgrgid_r(static_cast<gid_t>(pGid), pRecord, pBuffer, pSize, pResult);
      },
      [&pGroup](const group& pResult) { TakeGroup(pResult, pGroup); });
}

uint32_t LookupGroupByName(std::string_view pName, TPosixGroup& pGroup) {
  if (pName.empty() || pName.find('\0') != std::string_view::npos)
    return ERROR_NONE_MAPPED;
  std::string name(pName);
  group entry{};
  return ReentrantLookup<group>(
      _SC_GETGR_R_SIZE_MAX, entry,
      [&name](group* pRecord, char* pBuffer, size_t pSize, group** pResult) {
        return getgrnam_r(name.c_str(), pRecord, pBuffer, pSize, pResult);
      },
      [&pGroup](const group& pResult) { TakeGroup(pResult, pGroup); });
}

uint32_t GetUserGroupIds(std::string_view pUserName, std::vector<uint32_t>& pGroupIds) {
  TPosixUser user;
  if (uint32_t code = LookupUserByName(pUserName, user); code != ERROR_SUCCESS)
    return code;
  std::vector<gid_t> groups(32);
  for (;;) {
    int count = static_cast<int>(groups.size());
    if (getgrouplist(user.Name.c_str(), static_cast<gid_t>(user.PrimaryGid), groups.data(),
                     &count) >= 0) {
      pGroupIds.assign(groups.begin(), groups.begin() + count);
      return ERROR_SUCCESS;
    }
    // count now holds the number needed.
    if (static_cast<size_t>(count) <= groups.size() || count > 65536)
      return ERROR_INSUFFICIENT_BUFFER;
    groups.resize(static_cast<size_t>(count));
  }
}

uint32_t CurrentUserId() noexcept {
  return static_cast<uint32_t>(geteuid());
}
uint32_t CurrentGroupId() noexcept {
  return static_cast<uint32_t>(getegid());
}

uint32_t TThreadFsIdentity::Assume(uint32_t pUid, uint32_t pGid,
                                   const std::vector<uint32_t>& pGroups) {
  if (fActive)
    return ERROR_INVALID_FUNCTION;
  fOldFsUid = static_cast<uint32_t>(setfsuid(static_cast<uid_t>(-1)));
  fOldFsGid = static_cast<uint32_t>(setfsgid(static_cast<gid_t>(-1)));
  if (!ReadThreadGroups(fOldGroups))
    return SetLastErrorFromErrno(errno);
  fOldCapabilities = cap_get_proc();
  if (fOldCapabilities == nullptr)
    return SetLastErrorFromErrno(errno);
  // Groups and group id first: once the user id is no longer 0 the thread may
  // have lost what allows it to change them.
  if (SetThreadGroups(pGroups) != 0 || !SetFsGid(pGid) || !SetFsUid(pUid)) {
    fActive = true; // lets Revert undo the steps that did take
    Revert();
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return ERROR_PRIVILEGE_NOT_HELD;
  }
  fActive = true;
  return ERROR_SUCCESS;
}

uint32_t TThreadFsIdentity::Revert() noexcept {
  if (!fActive)
    return ERROR_SUCCESS;
  fActive = false;
  uint32_t result = ERROR_SUCCESS;
  auto note = [&result](std::string_view pStep, uint32_t pCode) {
    WriteMessage(fmt::format("Restoring the thread's identity failed at {}: {}", pStep,
                             GetSystemErrorMessage(pCode)),
                 TMessageLevel::mlError);
    if (result == ERROR_SUCCESS)
      result = pCode;
  };
  // The user id first: going back to 0 gives the file capabilities back.
  if (!SetFsUid(fOldFsUid))
    note("the file-system user id", ERROR_PRIVILEGE_NOT_HELD);
  if (!SetFsGid(fOldFsGid))
    note("the file-system group id", ERROR_PRIVILEGE_NOT_HELD);
  try {
    if (SetThreadGroups(fOldGroups) != 0)
      note("the groups", ErrorFromErrno(errno));
  } catch (const std::bad_alloc&) {
    note("the groups", ERROR_NOT_ENOUGH_MEMORY);
  }
  if (fOldCapabilities != nullptr) {
    if (cap_set_proc(static_cast<cap_t>(fOldCapabilities)) != 0)
      note("the capabilities", ErrorFromErrno(errno));
    cap_free(fOldCapabilities);
    fOldCapabilities = nullptr;
  }
  return result;
}

} // namespace norvane
