// The mount table, the kinds of its mounts, their space and the change watch.
#include "platform/MountTable.h"

#include "platform/Diagnostics.h"
#include "platform/Enums.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace norvane {

namespace {

// Indexed by the numeric value of TMountKind, so the order must be that of the enum. A kind added
// there needs its name at the same place here.
constexpr std::array<std::string_view, 5> cKindNames{"mkLocalDisk", "mkRemovable", "mkNetwork",
                                                     "mkOptical", "mkRamDisk"};

bool IsOctal(char pChar) {
  return pChar >= '0' && pChar <= '7';
}

// Runs of blanks give no empty fields. The views point into pLine, which must outlive them.
// Splitting has to come before decoding: a blank inside a path is still "\040" here and cannot
// break a field in two.
std::vector<std::string_view> SplitFields(std::string_view pLine) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < pLine.size()) {
    size_t next = pLine.find(' ', pos);
    if (next == std::string_view::npos)
      next = pLine.size();
    if (next > pos)
      fields.push_back(pLine.substr(pos, next - pos));
    pos = next + 1;
  }
  return fields;
}

// The whole text must be the number: "8x", an empty text and a value too large for T all fail.
// pValue may have been written all the same, as with "8x", which stores 8.
template <typename T> bool ParseNumber(std::string_view pText, T& pValue) {
  const char* end = pText.data() + pText.size();
  const auto result = std::from_chars(pText.data(), end, pValue);
  return result.ec == std::errc() && result.ptr == end && !pText.empty();
}

// pPrefix is pPath or one of its folders, by whole components.
bool IsUnder(std::string_view pPath, std::string_view pPrefix) {
  // The size test comes first, so the index stays inside pPath. "/run" covers "/run" and
  // "/run/user" but not "/running".
  return pPath.starts_with(pPrefix) &&
         (pPath.size() == pPrefix.size() || pPath[pPrefix.size()] == '/');
}

// On failure pValue keeps what it held; ReadBlockDeviceFlags ignores the result and relies on the
// flag's default of false.
bool ReadFlagFile(const std::string& pFile, bool& pValue) {
  TFileDescriptor fd;
  std::string text;
  if (OpenForReading(pFile, fd).Failed() || ReadToEnd(fd.Get(), text).Failed())
    return false;
  pValue = !text.empty() && text[0] == '1';
  return true;
}

} // namespace

std::string_view EnumTypeName(TMountKind) {
  return "TMountKind";
}

std::string_view EnumIdentifier(TMountKind pValue) {
  const auto index = static_cast<size_t>(pValue);
  return index < cKindNames.size() ? cKindNames[index] : std::string_view();
}

// The codes do not follow the enum's order (mkLocalDisk is 0 and gives 3, mkRemovable is 1 and
// gives 2), so a cast cannot replace the switch.
uint32_t DriveTypeCode(TMountKind pKind) {
  switch (pKind) {
  case TMountKind::mkLocalDisk:
    return 3;
  case TMountKind::mkRemovable:
    return 2;
  case TMountKind::mkNetwork:
    return 4;
  case TMountKind::mkOptical:
    return 5;
  case TMountKind::mkRamDisk:
    return 6;
  }
  // Reached by a value that is none of the enum's five.
  throw UnknownEnum(pKind);
}

bool TMountEntry::IsReadOnly() const {
  std::string_view options = MountOptions;
  while (!options.empty()) {
    const size_t comma = options.find(',');
    // Whole options are compared, so "errors=remount-ro" does not count as "ro". Without a further
    // comma the substr takes all that is left.
    if (options.substr(0, comma) == "ro")
      return true;
    options = comma == std::string_view::npos ? std::string_view() : options.substr(comma + 1);
  }
  return false;
}

bool DecodeMountField(std::string_view pField, std::string& pResult) {
  pResult.clear();
  pResult.reserve(pField.size());
  for (size_t i = 0; i < pField.size(); ++i) {
    if (pField[i] != '\\') {
      pResult += pField[i];
      continue;
    }
    // A backslash needs three characters after it, which the size test makes sure of before they
    // are read. The first digit may be at most 3, because \377 is 255 and \400 would no longer fit
    // a byte.
    if (pField.size() - i < 4 || !IsOctal(pField[i + 1]) || !IsOctal(pField[i + 2]) ||
        !IsOctal(pField[i + 3]) || pField[i + 1] > '3')
      return false;
    // Each digit holds three bits: "\040" gives 0, 4 << 3 and 0, that is 32, a blank. The loop's
    // own ++i passes the fourth character.
    pResult += static_cast<char>(((pField[i + 1] - '0') << 6) | ((pField[i + 2] - '0') << 3) |
                                 (pField[i + 3] - '0'));
    i += 3;
  }
  return true;
}

bool ParseMountLine(std::string_view pLine, TMountEntry& pEntry) {
  const std::vector<std::string_view> fields = SplitFields(pLine);
  // Six fixed fields, optional ones, the separator and at least type and
  // source (the super options may be missing on old kernels).
  size_t dash = 6;
  // The number of optional fields varies, so the later fields are found from the "-". In "29 1 8:2
  // / /home rw shared:5 - ext4 /dev/sda2 rw" the dash is field 7, the type 8, the source 9 and the
  // super options 10.
  while (dash < fields.size() && fields[dash] != "-")
    ++dash;
  // Without a "-" the search stops at fields.size(), so the second test rejects that line too.
  if (fields.size() < 6 || dash + 2 >= fields.size())
    return false;
  const std::string_view device = fields[2];
  const size_t colon = device.find(':');
  if (colon == std::string_view::npos || !ParseNumber(fields[0], pEntry.MountId) ||
      !ParseNumber(fields[1], pEntry.ParentId) ||
      !ParseNumber(device.substr(0, colon), pEntry.Major) ||
      !ParseNumber(device.substr(colon + 1), pEntry.Minor))
    return false;
  if (!DecodeMountField(fields[3], pEntry.Root) ||
      !DecodeMountField(fields[4], pEntry.MountPoint) ||
      !DecodeMountField(fields[5], pEntry.MountOptions) ||
      !DecodeMountField(fields[dash + 1], pEntry.FileSystemType) ||
      !DecodeMountField(fields[dash + 2], pEntry.Source))
    return false;
  // The super options are optional, so a value left in a reused entry has to go before they are
  // looked for.
  pEntry.SuperOptions.clear();
  if (dash + 3 < fields.size() && !DecodeMountField(fields[dash + 3], pEntry.SuperOptions))
    return false;
  // Mount points are later compared with absolute paths by prefix, so an entry without a leading
  // "/" is refused.
  return !pEntry.MountPoint.empty() && pEntry.MountPoint.front() == '/';
}

std::vector<TMountEntry> ParseMountTable(std::string_view pText) {
  std::vector<TMountEntry> entries;
  size_t number = 0;
  while (!pText.empty()) {
    const size_t end = pText.find('\n');
    const std::string_view line = pText.substr(0, end);
    pText = end == std::string_view::npos ? std::string_view() : pText.substr(end + 1);
    // Empty lines are counted too, so the number in the log is the line's real place in the text.
    ++number;
    if (line.empty())
      continue;
    TMountEntry entry;
    if (ParseMountLine(line, entry))
      entries.push_back(std::move(entry));
    else
      DebugLog(fmt::format("Mount table line {} is not understood and skipped: {}", number, line));
  }
  return entries;
}

TLastError ReadMountTable(std::vector<TMountEntry>& pEntries, std::string_view pFileName) {
  // Emptied before anything can fail: after an error the caller holds no entries from an earlier
  // read.
  pEntries.clear();
  TFileDescriptor fd;
  std::string text;
  if (TLastError error = OpenForReading(pFileName, fd); error.Failed())
    return error;
  if (TLastError error = ReadToEnd(fd.Get(), text); error.Failed())
    return error;
  pEntries = ParseMountTable(text);
  return {};
}

// Names are matched exactly: "fuse" is pseudo, while "fuseblk" and "fuse.sshfs" are not and count
// as real. tmpfs and overlay are listed here too; IsRealMount lets some of them back in by their
// mount point.
bool IsPseudoFileSystemType(std::string_view pType) {
  // The list util-linux's libmount keeps for findmnt --real.
  static const std::set<std::string_view> cPseudo{
      "anon_inodefs",
      "apparmorfs",
      "autofs",
      "bdev",
      "binder",
      "binfmt_misc",
      "bpf",
      "cgroup",
      "cgroup2",
      "configfs",
      "cpuset",
      "debugfs",
      "devfs",
      "devpts",
      "devtmpfs",
      "dlmfs",
      "dmabuf",
      "drm",
      "efivarfs",
      "fuse",
      "fuse.archivemount",
      "fuse.avfsd",
      "fuse.dumpfs",
      "fuse.encfs",
      "fuse.gvfs-fuse-daemon",
      "fuse.gvfsd-fuse",
      "fuse.lxcfs",
      "fuse.rofiles-fuse",
      "fuse.vmware-vmblock",
      "fuse.xwmfs",
      "fusectl",
      "hugetlbfs",
      "ipathfs",
      "mqueue",
      "nfsd",
      "none",
      "nsfs",
      "overlay",
      "pipefs",
      "proc",
      "pstore",
      "ramfs",
      "resctrl",
      "rootfs",
      "rpc_pipefs",
      "securityfs",
      "selinuxfs",
      "smackfs",
      "sockfs",
      "spufs",
      "sysfs",
      "tmpfs",
      "tracefs",
      "vboxsf",
      "virtiofs",
  };
  return cPseudo.contains(pType);
}

// A type added here has two effects: ClassifyMount reports its mounts as network drives, and
// IsUnansweredMountRisk makes ReadDriveMounts skip the stat of their mount points.
bool IsNetworkFileSystemType(std::string_view pType) {
  static const std::set<std::string_view> cNetwork{"nfs",
                                                   "nfs4",
                                                   "cifs",
                                                   "smb3",
                                                   "smbfs",
                                                   "ncpfs",
                                                   "afs",
                                                   "ceph",
                                                   "glusterfs",
                                                   "9p",
                                                   "davfs",
                                                   "lustre",
                                                   "gpfs",
                                                   "fuse.sshfs",
                                                   "fuse.rclone",
                                                   "fuse.s3fs",
                                                   "fuse.glusterfs",
                                                   "fuse.davfs2",
                                                   "fuse.smbnetfs",
                                                   "fuse.curlftpfs",
                                                   "fuse.gcsfuse"};
  return cNetwork.contains(pType);
}

namespace {

/// The server as a UNC path names it: an IPv6 address in the literal form
/// of UNC paths (":" as "-", a zone's "%" as "s").
std::string UncServer(std::string_view pServer) {
  // "[fe80::1%eth0]" loses its brackets, then becomes "fe80--1seth0.ipv6-literal.net". A name or
  // an IPv4 address has no ":" and is returned as it is.
  if (pServer.size() > 2 && pServer.front() == '[' && pServer.back() == ']')
    pServer = pServer.substr(1, pServer.size() - 2);
  if (pServer.find(':') == std::string_view::npos)
    return std::string(pServer);
  std::string literal(pServer);
  std::replace(literal.begin(), literal.end(), ':', '-');
  std::replace(literal.begin(), literal.end(), '%', 's');
  return literal + ".ipv6-literal.net";
}

} // namespace

// Cuts the source into server and path by the rules of its type, trims and checks both, then joins
// them with backslashes. For NFS, "[fe80::1]:/export//data/" gives the server "[fe80::1]" and the
// path "export//data", and in the end "\\fe80--1.ipv6-literal.net\export\data".
std::string NetworkShareOf(const TMountEntry& pEntry) {
  const std::string_view type = pEntry.FileSystemType;
  const std::string_view source = pEntry.Source;
  std::string_view server;
  std::string_view path; // share and folders, "/"-separated, no leading "/"
  if (type == "cifs" || type == "smb3" || type == "smbfs") {
    if (!source.starts_with("//"))
      return {};
    const std::string_view rest = source.substr(2);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
      return {};
    server = rest.substr(0, slash);
    path = rest.substr(slash + 1);
  } else if (type == "nfs" || type == "nfs4") {
    // The server ends at the ":" before the export's "/"; an IPv6 server is
    // bracketed.
    const size_t colon = source.find(":/");
    if (colon == std::string_view::npos)
      return {};
    server = source.substr(0, colon);
    path = source.substr(colon + 2);
  } else {
    return {};
  }
  // Outer slashes would leave empty parts in the UNC path. An NFS export of the root, "server:/",
  // has nothing left after this and gives an empty result.
  while (path.starts_with('/'))
    path.remove_prefix(1);
  while (path.ends_with('/'))
    path.remove_suffix(1);
  // A backslash would read as a delimiter of the UNC form.
  if (server.empty() || path.empty() || server.find_first_of("/\\") != std::string_view::npos ||
      path.find('\\') != std::string_view::npos)
    return {};
  std::string unc = "\\\\" + UncServer(server) + "\\";
  for (const char c : path)
    if (c != '/' || unc.back() != '\\') // "a//b" is one delimiter
      unc += c == '/' ? '\\' : c;
  return unc;
}

bool IsOpticalFileSystemType(std::string_view pType) {
  return pType == "iso9660" || pType == "udf";
}

bool IsRealMount(const TMountEntry& pEntry) {
  const std::string& type = pEntry.FileSystemType;
  if (!IsPseudoFileSystemType(type))
    return true;
  if (type != "tmpfs" && type != "overlay")
    return false;
  // These trees hold the system's own tmpfs mounts: one on /dev/shm or /run/user/1000 is left out,
  // one on /tmp is kept.
  for (std::string_view system : {"/proc", "/sys", "/dev", "/run"})
    if (IsUnder(pEntry.MountPoint, system))
      return false;
  return true;
}

TBlockDeviceFlags ReadBlockDeviceFlags(uint32_t pMajor, uint32_t pMinor,
                                       std::string_view pSysRoot) {
  TBlockDeviceFlags flags;
  if (pMajor == 0)
    return flags; // an anonymous device: no block device behind the mount
  const std::string link = fmt::format("{}/dev/block/{}:{}", pSysRoot, pMajor, pMinor);
  // The entry under dev/block is a link; resolving it gives the device's own folder, whose parent
  // is needed below for a partition. realpath allocates the result, so it is copied and freed.
  char* resolved = ::realpath(link.c_str(), nullptr);
  if (!resolved)
    return flags;
  std::string device(resolved);
  ::free(resolved);
  flags.Known = true;
  // Read from the device's own folder, before the step up to the disk: a partition has its own ro
  // flag.
  ReadFlagFile(device + "/ro", flags.ReadOnly);
  struct stat status {};
  // A partition keeps its disk's flags in the folder above it.
  std::string disk = device;
  // Only a partition's folder has a "partition" file. For ".../block/sda/sda2" the disk becomes
  // ".../block/sda"; a whole disk stays as it is.
  if (::stat((device + "/partition").c_str(), &status) == 0)
    disk = device.substr(0, device.rfind('/'));
  ReadFlagFile(disk + "/removable", flags.Removable);
  const std::string name = disk.substr(disk.rfind('/') + 1);
  flags.Optical = pMajor == 11 || name.starts_with("sr");
  return flags;
}

// The order of the tests decides: a CD drive commonly reports removable=1 as well, so optical has
// to be asked before removable. What no test claims, an unknown device included, is a local disk.
TMountKind ClassifyMount(const TMountEntry& pEntry, const TBlockDeviceFlags& pDevice) {
  const std::string& type = pEntry.FileSystemType;
  if (IsNetworkFileSystemType(type))
    return TMountKind::mkNetwork;
  if (IsOpticalFileSystemType(type) || pDevice.Optical)
    return TMountKind::mkOptical;
  if (type == "tmpfs" || type == "ramfs")
    return TMountKind::mkRamDisk;
  if (pDevice.Removable)
    return TMountKind::mkRemovable;
  return TMountKind::mkLocalDisk;
}

std::vector<TDriveMount>
SelectDriveMounts(const std::vector<TMountEntry>& pEntries,
                  const std::function<TBlockDeviceFlags(const TMountEntry&)>& pDeviceOf,
                  const std::function<bool(const std::string&)>& pIsFolder) {
  std::vector<TDriveMount> drives;
  for (size_t i = 0; i < pEntries.size(); ++i) {
    const TMountEntry& entry = pEntries[i];
    // A later mount on the same point hides this one (of any type).
    bool hidden = false;
    // Compares with every later entry, before the type is judged. If ext4 and then autofs are
    // mounted on /mnt, the ext4 entry is hidden and the autofs one is dropped as pseudo, so /mnt
    // gives no drive.
    for (size_t j = i + 1; j < pEntries.size() && !hidden; ++j)
      hidden = pEntries[j].MountPoint == entry.MountPoint;
    // pIsFolder comes last because it may touch the file system: hidden and pseudo mounts are
    // never asked about. pDeviceOf is called only for the entries that remain.
    if (hidden || !IsRealMount(entry) || !pIsFolder(entry.MountPoint))
      continue;
    const TBlockDeviceFlags device = pDeviceOf(entry);
    drives.push_back({entry, ClassifyMount(entry, device), entry.IsReadOnly() || device.ReadOnly});
  }
  return drives;
}

bool IsUnansweredMountRisk(std::string_view pType) {
  // Any "fuse." subtype counts, known or not, since a user program answers for each of them; this
  // is wider than the FUSE names in the network list.
  return pType == "fuse" || pType == "fuseblk" || pType.starts_with("fuse.") ||
         IsNetworkFileSystemType(pType);
}

namespace {

std::mutex gUnansweredLock;
/// The mount points of the FUSE and network mounts, and the table's watch
/// that says when to read them again. Guarded by gUnansweredLock.
std::vector<std::string> gUnansweredMounts;
// Null until the first call of IsOnUnansweredMount that can open the table; the null also tells
// that call to fill the list.
std::unique_ptr<TMountTableWatcher> gUnansweredWatcher;

} // namespace

bool IsOnUnansweredMount(std::string_view pPath) {
  if (!pPath.starts_with('/'))
    return false;
  // Held over the check and the refill together. WaitForChange consumes the change, so a second
  // thread coming in between would see no change and use the old list.
  std::lock_guard lock(gUnansweredLock);
  const bool first = !gUnansweredWatcher;
  if (first) {
    try {
      // The watch is opened before the table is read, so a mount that arrives between the two is
      // reported on the next call instead of being missed.
      gUnansweredWatcher = std::make_unique<TMountTableWatcher>();
    } catch (const EOSError& error) {
      // The watcher stays null, so the next call tries to open the table again.
      DebugLog(std::string("IsOnUnansweredMount: ") + error.what());
      return false;
    }
  }
  // A time-out of 0 only looks, so the usual call costs one poll and a walk over the list.
  if (first || gUnansweredWatcher->WaitForChange(0)) {
    gUnansweredMounts.clear();
    std::vector<TMountEntry> entries;
    if (!ReadMountTable(entries).Failed())
      for (const TMountEntry& entry : entries)
        if (IsUnansweredMountRisk(entry.FileSystemType))
          gUnansweredMounts.push_back(entry.MountPoint);
  }
  return std::any_of(
      gUnansweredMounts.begin(), gUnansweredMounts.end(), [&](const std::string& pPoint) {
        // "/" needs its own test: for "/home" the character after that prefix is "h", not a slash.
        // The other two tests keep "/mnt/a" from matching "/mnt/ab".
        return pPath.starts_with(pPoint) &&
               (pPath.size() == pPoint.size() || pPoint == "/" || pPath[pPoint.size()] == '/');
      });
}

TLastError ReadDriveMounts(std::vector<TDriveMount>& pDrives) {
  pDrives.clear();
  std::vector<TMountEntry> entries;
  if (TLastError error = ReadMountTable(entries); error.Failed())
    return error;
  const auto deviceOf = [](const TMountEntry& pEntry) {
    // A fuseblk mount of /dev/sda1 may show major 0, which would give no flags; the node's st_rdev
    // gives 8:1 instead. The stat asks the node in /dev, not the mounted file system, so it does
    // not wait for a FUSE program.
    uint32_t major = pEntry.Major;
    uint32_t minor = pEntry.Minor;
    struct stat status {};
    // FUSE block file systems (ntfs-3g) sit on an anonymous device; their
    // source names the real one.
    if (major == 0 && pEntry.Source.starts_with("/dev/") &&
        ::stat(pEntry.Source.c_str(), &status) == 0 && S_ISBLK(status.st_mode)) {
      major = ::major(status.st_rdev);
      minor = ::minor(status.st_rdev);
    }
    return ReadBlockDeviceFlags(major, minor);
  };
  // A stat of a mount point is answered by the mounted file system: a FUSE
  // program or a server that does not answer would hold the caller (the
  // location list asks on the GUI thread). Those mounts are taken as the
  // folders they almost always are; their walk says when one is not.
  std::set<std::string> unasked;
  for (const TMountEntry& entry : entries)
    if (IsUnansweredMountRisk(entry.FileSystemType))
      unasked.insert(entry.MountPoint);
  const auto isFolder = [&unasked](const std::string& pPath) {
    // Must come before the stat, which is the call that could hang.
    if (unasked.contains(pPath))
      return true;
    struct stat status {};
    // A bind mount can also cover a single file, which is no drive, so existing is not enough.
    return ::stat(pPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  };
  pDrives = SelectDriveMounts(entries, deviceOf, isFolder);
  return {};
}

TLastError GetVolumeSpace(std::string_view pPath, TVolumeSpace& pSpace) {
  pSpace = {};
  // statvfs needs a terminated string, which a string_view does not promise.
  const std::string path(pPath);
  struct statvfs volume {};
  if (::statvfs(path.c_str(), &volume) != 0)
    return TLastError::FromErrno(errno);
  // The block counts are in units of f_frsize; f_bsize stands in when that is 0. With 4096-byte
  // units, 26214400 blocks make 107374182400 bytes (100 GiB).
  const auto unit = static_cast<uint64_t>(volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize);
  pSpace.TotalBytes = static_cast<uint64_t>(volume.f_blocks) * unit;
  pSpace.AvailableBytes = static_cast<uint64_t>(volume.f_bavail) * unit;
  pSpace.FreeBytes = static_cast<uint64_t>(volume.f_bfree) * unit;
  return {};
}

TMountTableWatcher::TMountTableWatcher(std::string_view pFileName) {
  // fFd stays open as long as the watcher lives, because changes are signalled on the open table;
  // a table opened anew for each wait would miss what happened in between.
  if (TLastError error = OpenForReading(pFileName, fFd); error.Failed())
    throw EOSError(
        fmt::format("The mount table {} cannot be watched: {}", pFileName, error.Message()),
        error.Code);
}

bool TMountTableWatcher::WaitForChange(int pTimeoutMs) {
  pollfd descriptor{fFd.Get(), POLLPRI, 0};
  int count;
  // A signal restarts the wait with the full time-out, so the call can last longer than
  // pTimeoutMs. Any other error of poll ends the loop and gives false, the same as a time-out.
  do
    count = ::poll(&descriptor, 1, pTimeoutMs);
  while (count < 0 && errno == EINTR);
  // POLLERR is reported without being asked for and comes along with POLLPRI on a change, so
  // either one counts.
  return count > 0 && (descriptor.revents & (POLLPRI | POLLERR)) != 0;
}

} // namespace norvane
