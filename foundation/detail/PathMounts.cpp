// Mount table lookups for the drive part of native paths.
#include "foundation/detail/PathMounts.h"

#include "foundation/PathRules.h"

#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace norvane::detail {
namespace {

using TMountList = std::vector<std::string>;

bool IsOctal(char pChar) {
  return pChar >= '0' && pChar <= '7';
}

// mountinfo escapes blank, TAB, LF and backslash in paths as \ooo.
std::string UnescapeMountField(std::string_view pField) {
  std::string result;
  result.reserve(pField.size());
  for (size_t i = 0; i < pField.size(); ++i) {
    if (pField[i] == '\\' && pField.size() - i >= 4 && IsOctal(pField[i + 1]) &&
        IsOctal(pField[i + 2]) && IsOctal(pField[i + 3])) {
      result += static_cast<char>(((pField[i + 1] - '0') << 6) | ((pField[i + 2] - '0') << 3) |
                                  (pField[i + 3] - '0'));
      i += 3;
    } else {
      result += pField[i];
    }
  }
  return result;
}

// The fifth field of each line is the mount point.
TMountList ParseMountInfo(std::string_view pText) {
  TMountList mounts;
  while (!pText.empty()) {
    size_t end = pText.find('\n');
    std::string_view line = pText.substr(0, end);
    pText = end == std::string_view::npos ? std::string_view() : pText.substr(end + 1);
    size_t start = 0;
    for (int field = 0; field < 4 && start != std::string_view::npos; ++field) {
      start = line.find(' ', start);
      if (start != std::string_view::npos)
        ++start;
    }
    if (start == std::string_view::npos || start >= line.size())
      continue;
    std::string_view mountPoint = line.substr(start, line.find(' ', start) - start);
    if (!mountPoint.empty() && mountPoint[0] == '/')
      mounts.push_back(UnescapeMountField(mountPoint));
  }
  return mounts;
}

std::string ReadAll(int pFd) {
  std::string text;
  char buffer[8192];
  if (lseek(pFd, 0, SEEK_SET) < 0)
    return text;
  for (;;) {
    ssize_t count = read(pFd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      break;
    text.append(buffer, static_cast<size_t>(count));
  }
  return text;
}

// The mount table, kept open: the kernel marks the file with POLLPRI when the
// table changes, so the cached list is read again only then.
class TMountTable {
public:
  std::shared_ptr<const TMountList> Current() {
    std::lock_guard lock(fMutex);
    if (fFd < 0) {
      fFd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
      fMounts.reset();
    }
    bool changed = !fMounts;
    if (fFd >= 0 && !changed) {
      pollfd pfd{fFd, POLLPRI, 0};
      changed = poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLPRI | POLLERR));
    }
    if (changed)
      fMounts = std::make_shared<const TMountList>(fFd >= 0 ? ParseMountInfo(ReadAll(fFd))
                                                            : TMountList());
    return fMounts;
  }

private:
  std::mutex fMutex;
  int fFd = -1;                              // Guarded by fMutex.
  std::shared_ptr<const TMountList> fMounts; // Guarded by fMutex.
};

TMountTable& MountTable() {
  static TMountTable sTable; // lives to the end of the process (fd closed by exit)
  return sTable;
}

// pPrefix is pPath or one of its folders, by whole components.
bool IsComponentPrefix(std::string_view pPrefix, std::string_view pPath) {
  if (pPrefix == "/")
    return true;
  return pPath.starts_with(pPrefix) &&
         (pPath.size() == pPrefix.size() || pPath[pPrefix.size()] == '/');
}

} // namespace

std::string MountPointOf(std::string_view pNativePath) {
  std::shared_ptr<const TMountList> mounts = MountTable().Current();
  std::string best = "/";
  for (const std::string& mount : *mounts)
    if (mount.size() > best.size() && IsComponentPrefix(mount, pNativePath))
      best = mount;
  return best;
}

std::string VDiskRootOf(std::string_view pVDiskPath) {
  std::string_view rest = pVDiskPath.substr(cVDiskPrefix.size());
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t next = rest.find('/', pos + 1);
    std::string prefix(rest.substr(0, next));
    struct stat st {};
    if (!prefix.empty() && stat(prefix.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      return std::string(cVDiskPrefix) + prefix;
    if (next == std::string_view::npos)
      break;
    pos = next;
  }
  return std::string(pVDiskPath);
}

} // namespace norvane::detail
