/*
 * Reads and changes what a Linux file carries besides its bytes: link text, link times, user.*
 * attributes, inode flags, owner, mode, ACLs, and facts about the mount and volume it lies on.
 * Attribute listing runs in two stages, by path or by descriptor: a name list is fetched first,
 * then split and sized entry by entry. Security data is read into one TFileSecurityData, which two
 * separate calls write back, one for the owner and one for mode and ACLs. The mount and volume
 * queries resolve the path first and then match it against the mount table. Failures come back as
 * TLastError, and a file system without extended attributes counts as having none when listing or
 * reading.
 */
#include "platform/FileMetadata.h"

#include "platform/FileSystem.h"
#include "platform/MountTable.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace norvane {

namespace {

// Stripped from the names handed out, so the attribute user.tag is listed as the stream tag.
constexpr std::string_view kUserPrefix = "user.";
constexpr const char* kAccessAclName = "system.posix_acl_access";
constexpr const char* kDefaultAclName = "system.posix_acl_default";

// Tells "this file system has no such attributes" apart from a real failure; callers that only
// read or remove take it as nothing present.
bool IsNoAttributeSupport(int pErrno) {
  return pErrno == ENOTSUP || pErrno == EOPNOTSUPP || pErrno == ENOSYS;
}

// Splits the NUL-separated name list of listxattr and asks each user.* size.
template <typename SizeOf>
TLastError CollectStreams(const std::string& pNames, SizeOf pSizeOf,
                          std::vector<TNamedStream>& pStreams) {
  // For the list "user.tag\0security.x\0" the first NUL is at 8, so the name is user.tag and the
  // next search starts at 9; security.x then fails the prefix test. A last name without a NUL runs
  // to the end of the list.
  size_t pos = 0;
  while (pos < pNames.size()) {
    const size_t end = pNames.find('\0', pos);
    const std::string name = pNames.substr(pos, end == std::string::npos ? end : end - pos);
    pos = end == std::string::npos ? pNames.size() : end + 1;
    // The <= also drops a bare "user.", which would give a stream with an empty name.
    if (name.size() <= kUserPrefix.size() || name.compare(0, kUserPrefix.size(), kUserPrefix) != 0)
      continue;
    const ssize_t size = pSizeOf(name.c_str());
    if (size < 0) {
      if (errno == ENODATA) // removed meanwhile
        continue;
      return TLastError::FromErrno(errno);
    }
    pStreams.push_back({name.substr(kUserPrefix.size()), static_cast<uint64_t>(size)});
  }
  return {};
}

// Reads a listxattr-style list into pNames, growing while it changes size.
template <typename Lister> TLastError ReadNameList(Lister pList, std::string& pNames) {
  // The list can grow between the size query and the read, which then fails with ERANGE; each
  // attempt asks for the size afresh. Eight attempts bound the loop when another process keeps
  // adding names.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t needed = pList(nullptr, 0);
    if (needed < 0)
      return TLastError::FromErrno(errno);
    pNames.resize(static_cast<size_t>(needed));
    // Must return here: a second call with size 0 would only ask for the size again, not read
    // anything.
    if (needed == 0)
      return {};
    const ssize_t got = pList(pNames.data(), pNames.size());
    if (got >= 0) {
      // The list may have shrunk since the size query, so the unused tail is cut off.
      pNames.resize(static_cast<size_t>(got));
      return {};
    }
    if (errno != ERANGE)
      return TLastError::FromErrno(errno);
  }
  return TLastError::FromErrno(ERANGE);
}

// An empty result has two meanings, told apart by pErrno: 0 when the attribute is absent or not
// supported, otherwise the errno of the failure. Callers must check pErrno before taking the
// attribute as missing.
std::optional<std::string> ReadAttribute(const std::string& pPath, const char* pName, int& pErrno) {
  pErrno = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t needed = ::getxattr(pPath.c_str(), pName, nullptr, 0);
    if (needed < 0) {
      if (errno != ENODATA && !IsNoAttributeSupport(errno))
        pErrno = errno;
      return std::nullopt;
    }
    std::string value(static_cast<size_t>(needed), '\0');
    const ssize_t got = ::getxattr(pPath.c_str(), pName, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return value;
    }
    if (errno != ERANGE) {
      pErrno = errno;
      return std::nullopt;
    }
  }
  pErrno = ERANGE;
  return std::nullopt;
}

// Opens for the inode-flag ioctls: read-only works for files and folders,
// O_NONBLOCK keeps a FIFO from blocking.
TLastError OpenForFlags(std::string_view pPath, TFileDescriptor& pFd) {
  const std::string path(pPath);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return PathError(errno, pPath);
  pFd = TFileDescriptor(fd);
  return {};
}

// File systems without inode flags answer the ioctl with one of these codes; they become
// ERROR_NOT_SUPPORTED while the original errno is kept beside it.
TLastError FlagsError(int pErrno) {
  if (pErrno == ENOTTY || pErrno == ENOTSUP || pErrno == EOPNOTSUPP || pErrno == EINVAL)
    return {ERROR_NOT_SUPPORTED, pErrno};
  return TLastError::FromErrno(pErrno);
}

// Matches whole path components: /mnt/a holds /mnt/a and /mnt/a/b but not /mnt/ab. The root is
// handled first because in /mnt the character after the prefix "/" is m, not a slash.
bool IsComponentPrefix(std::string_view pPrefix, std::string_view pPath) {
  if (pPrefix == "/")
    return true;
  return pPath.size() >= pPrefix.size() && pPath.compare(0, pPrefix.size(), pPrefix) == 0 &&
         (pPath.size() == pPrefix.size() || pPath[pPrefix.size()] == '/');
}

} // namespace

TLastError ReadSymbolicLink(std::string_view pPath, std::string& pTarget) {
  pTarget.clear();
  const std::string path(pPath);
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t got = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINVAL)
        return {ERROR_NOT_A_REPARSE_POINT, EINVAL};
      return PathError(errno, pPath);
    }
    // readlink cuts a long text without an error, so a completely full buffer may be incomplete. A
    // text of 256 bytes fills the first buffer and is read again with 512.
    if (static_cast<size_t>(got) < buffer.size()) {
      buffer.resize(static_cast<size_t>(got));
      pTarget = std::move(buffer);
      return {};
    }
    buffer.resize(buffer.size() * 2);
  }
}

TLastError SetLinkTimes(std::string_view pPath, std::optional<int64_t> pLastAccess,
                        std::optional<int64_t> pLastWrite) {
  // File times count 100 ns since 1601; Unix time starts 11644473600 s later.
  constexpr int64_t kUnixEpoch = 116444736000000000LL;
  const auto toSpec = [](std::optional<int64_t> pTime) {
    struct timespec spec {};
    if (!pTime) {
      // Leaves this time on the file unchanged; the seconds are ignored then.
      spec.tv_nsec = UTIME_OMIT;
      return spec;
    }
    const int64_t ticks = *pTime - kUnixEpoch;
    int64_t seconds = ticks / 10000000;
    int64_t rest = ticks % 10000000;
    // Division rounds toward zero, but tv_nsec must not be negative. For a time 100 ns before
    // 1970, ticks is -1, giving 0 seconds and rest -1; this turns it into -1 seconds and 9999999,
    // so tv_nsec is 999999900.
    if (rest < 0) {
      rest += 10000000;
      --seconds;
    }
    spec.tv_sec = static_cast<time_t>(seconds);
    spec.tv_nsec = static_cast<long>(rest * 100);
    return spec;
  };
  const struct timespec times[2] = {toSpec(pLastAccess), toSpec(pLastWrite)};
  const std::string path(pPath);
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    return PathError(errno, pPath);
  return {};
}

// Works on the entry itself: the l variants do not follow a link at pPath.
TLastError ListNamedStreams(std::string_view pPath, std::vector<TNamedStream>& pStreams) {
  pStreams.clear();
  const std::string path(pPath);
  std::string names;
  TLastError error = ReadNameList(
      [&](char* pBuffer, size_t pSize) { return ::llistxattr(path.c_str(), pBuffer, pSize); },
      names);
  if (error.Failed())
    return IsNoAttributeSupport(error.Errno) ? TLastError{} : PathError(error.Errno, pPath);
  return CollectStreams(
      names, [&](const char* pName) { return ::lgetxattr(path.c_str(), pName, nullptr, 0); },
      pStreams);
}

TLastError ListAttributeNamesOfDescriptor(int pFd, std::string& pNames) {
  pNames.clear();
  TLastError error = ReadNameList(
      [&](char* pBuffer, size_t pSize) { return ::flistxattr(pFd, pBuffer, pSize); }, pNames);
  if (error.Failed()) {
    // A failed read can leave a sized but meaningless buffer behind, so callers get an empty list
    // instead.
    pNames.clear();
    return IsNoAttributeSupport(error.Errno) ? TLastError{} : error;
  }
  return {};
}

TLastError ListNamedStreamsOfDescriptor(int pFd, std::vector<TNamedStream>& pStreams) {
  pStreams.clear();
  std::string names;
  if (TLastError error = ListAttributeNamesOfDescriptor(pFd, names); error.Failed())
    return error;
  return CollectStreams(
      names, [&](const char* pName) { return ::fgetxattr(pFd, pName, nullptr, 0); }, pStreams);
}

TLastError GetInodeFlags(std::string_view pPath, uint32_t& pFlags) {
  pFlags = 0;
  TFileDescriptor fd;
  if (TLastError error = OpenForFlags(pPath, fd); error.Failed())
    return error;
  int flags = 0;
  if (::ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) != 0)
    return FlagsError(errno);
  pFlags = static_cast<uint32_t>(flags);
  return {};
}

TLastError ChangeInodeFlags(std::string_view pPath, uint32_t pMask, bool pOn) {
  TFileDescriptor fd;
  if (TLastError error = OpenForFlags(pPath, fd); error.Failed())
    return error;
  int flags = 0;
  if (::ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) != 0)
    return FlagsError(errno);
  // Only the bits in pMask change; the rest are written back as read. With flags 0x10 and mask
  // 0x20, on gives 0x30, and off leaves 0x10, which needs no write.
  const int wanted = pOn ? flags | static_cast<int>(pMask) : flags & ~static_cast<int>(pMask);
  if (wanted != flags && ::ioctl(fd.Get(), FS_IOC_SETFLAGS, &wanted) != 0)
    return FlagsError(errno);
  if (wanted != flags) {
    // Some file systems accept the call but drop a flag they cannot keep.
    int now = 0;
    if (::ioctl(fd.Get(), FS_IOC_GETFLAGS, &now) == 0 &&
        (now & static_cast<int>(pMask)) != (wanted & static_cast<int>(pMask)))
      return {ERROR_NOT_SUPPORTED, EOPNOTSUPP};
  }
  return {};
}

TLastError ReadFileSecurity(std::string_view pPath, TFileSecurityData& pData) {
  pData = {};
  TFileStatus status;
  if (TLastError error = GetFileStatus(pPath, true, status); error.Failed())
    return error;
  pData.Owner = status.Owner;
  pData.Group = status.Group;
  // Keeps the permission, set-id and sticky bits and drops the file type bits.
  pData.Mode = status.Mode & 07777;
  const std::string path(pPath);
  int failure = 0;
  pData.AccessAcl = ReadAttribute(path, kAccessAclName, failure);
  if (failure != 0)
    return PathError(failure, pPath);
  // Only directories have a default ACL, the one new entries inside them inherit.
  if (status.IsDirectory()) {
    pData.DefaultAcl = ReadAttribute(path, kDefaultAclName, failure);
    if (failure != 0)
      return PathError(failure, pPath);
  }
  return {};
}

// Belongs before ApplyFilePermissions: Linux may clear the set-id bits when the owner changes, and
// the mode written afterwards restores them.
TLastError ApplyFileOwner(std::string_view pPath, const TFileSecurityData& pData) {
  return ChangeOwner(pPath, pData.Owner, pData.Group);
}

TLastError ApplyFilePermissions(std::string_view pPath, const TFileSecurityData& pData) {
  // The mode goes first because a chmod on a file with an access ACL rewrites the ACL's mask
  // entry; done after the ACL, it could alter what was just restored.
  if (TLastError error = ChangeMode(pPath, pData.Mode); error.Failed())
    return error;
  const std::string path(pPath);
  const auto apply = [&](const char* pName,
                         const std::optional<std::string>& pValue) -> TLastError {
    // A missing ACL in pData means the file must end up without one, so an existing ACL is
    // removed. Having none, or a file system that cannot hold one, already meets that; a value
    // that cannot be stored is reported as ERROR_NOT_SUPPORTED below.
    if (!pValue) {
      if (::removexattr(path.c_str(), pName) != 0 && errno != ENODATA &&
          !IsNoAttributeSupport(errno))
        return PathError(errno, pPath);
      return {};
    }
    if (::setxattr(path.c_str(), pName, pValue->data(), pValue->size(), 0) != 0) {
      if (IsNoAttributeSupport(errno))
        return {ERROR_NOT_SUPPORTED, errno};
      return PathError(errno, pPath);
    }
    return {};
  };
  if (TLastError error = apply(kAccessAclName, pData.AccessAcl); error.Failed())
    return error;
  TFileStatus status;
  if (GetFileStatus(pPath, true, status).Failed() || !status.IsDirectory())
    return {};
  return apply(kDefaultAclName, pData.DefaultAcl);
}

// True only when the resolved path is itself a mount point, not merely somewhere below one. For a
// mount of a whole file system the target is its source; for a bind mount it is, where one can be
// found, the path of the bound folder through another mount.
bool GetMountPointTarget(std::string_view pPath, std::string& pTarget) {
  pTarget.clear();
  char resolved[PATH_MAX];
  const std::string path(pPath);
  if (!::realpath(path.c_str(), resolved))
    return false;
  std::vector<TMountEntry> lines;
  if (ReadMountTable(lines).Failed())
    return false;
  // The last mount on a point is the visible one.
  const TMountEntry* own = nullptr;
  for (const TMountEntry& line : lines)
    if (line.MountPoint == resolved)
      own = &line;
  if (!own)
    return false;
  if (own->Root == "/") {
    pTarget = own->Source;
    return true;
  }
  // A bind mount: find another mount of the same file system whose root holds
  // the bound folder, preferring the one closest to the file system's root.
  const TMountEntry* best = nullptr;
  for (const TMountEntry& line : lines) {
    // Equal device numbers mean the same file system, and the other mount's root must contain the
    // bound folder for it to be reachable there.
    if (&line == own || line.Major != own->Major || line.Minor != own->Minor ||
        !IsComponentPrefix(line.Root, own->Root))
      continue;
    if (!best || line.Root.size() < best->Root.size())
      best = &line;
  }
  if (!best) {
    pTarget = own->Source;
    return true;
  }
  // With own root /data/x, a mount of / at /mnt/disk gives /mnt/disk/data/x, and a mount of /data
  // at /mnt/d gives tail /x and so /mnt/d/x. A mount point of / adds nothing, which avoids a
  // double slash.
  const std::string tail = best->Root == "/" ? own->Root : own->Root.substr(best->Root.size());
  pTarget = best->MountPoint == "/" ? tail : best->MountPoint + tail;
  return true;
}

namespace {

// udev writes unsafe bytes of a label as "\xNN".
std::string DecodeUdevName(std::string_view pName) {
  std::string out;
  for (size_t i = 0; i < pName.size(); ++i) {
    if (pName[i] == '\\' && i + 3 < pName.size() && pName[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(pName[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(pName[i + 3]))) {
      out += static_cast<char>(std::stoi(std::string(pName.substr(i + 2, 2)), nullptr, 16));
      // Together with the loop's own step this passes the four characters of the escape, so
      // My\x20Disk becomes My Disk. An incomplete escape is copied as it stands.
      i += 3;
      continue;
    }
    out += pName[i];
  }
  return out;
}

// Finds the label by resolving both the device and each by-label link and comparing the results,
// so a device named through an alias still matches. Sources that are not absolute paths, such as
// tmpfs, have no label.
std::string LabelOfDevice(const std::string& pDevice) {
  char device[PATH_MAX];
  if (pDevice.empty() || pDevice[0] != '/' || !::realpath(pDevice.c_str(), device))
    return {};
  constexpr const char* kLabels = "/dev/disk/by-label";
  DIR* folder = ::opendir(kLabels);
  if (!folder)
    return {};
  std::string label;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.')
      continue;
    char target[PATH_MAX];
    const std::string link = std::string(kLabels) + "/" + entry->d_name;
    if (::realpath(link.c_str(), target) && std::strcmp(target, device) == 0) {
      label = DecodeUdevName(entry->d_name);
      break;
    }
  }
  ::closedir(folder);
  return label;
}

} // namespace

TLastError GetVolumeInformationOfPath(std::string_view pPath, TVolumeInformation& pInfo) {
  pInfo = {};
  const std::string path(pPath);
  struct statvfs volume {};
  if (::statvfs(path.c_str(), &volume) != 0)
    return PathError(errno, pPath);
  // f_bavail counts the blocks open to unprivileged users, leaving out those reserved for root;
  // both block counts are in units of f_frsize, not f_bsize.
  pInfo.FreeBytes = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
  pInfo.TotalBytes = static_cast<uint64_t>(volume.f_blocks) * volume.f_frsize;
  pInfo.ClusterSize = volume.f_bsize;
  char resolved[PATH_MAX];
  std::vector<TMountEntry> lines;
  // The sizes are already filled in, so a failed mount lookup still succeeds and leaves the file
  // system and volume names empty.
  if (!::realpath(path.c_str(), resolved) || ReadMountTable(lines).Failed())
    return {};
  // The mount that holds the path: the longest mount point above it (the
  // last one listed when several share a point).
  const TMountEntry* holder = nullptr;
  // For /home/u with mounts at / and /home, both hold the path and /home wins by length.
  for (const TMountEntry& line : lines)
    if (IsComponentPrefix(line.MountPoint, resolved) &&
        (!holder || line.MountPoint.size() >= holder->MountPoint.size()))
      holder = &line;
  if (holder) {
    pInfo.FileSystemName = holder->FileSystemType;
    pInfo.VolumeName = LabelOfDevice(holder->Source);
  }
  return {};
}

} // namespace norvane
