// Writing a whole buffer to a file descriptor, for the loadable modules of
// sources/ (the share and SSH modules), which link nothing of the program
// and so cannot use platform/FileSystem.h's WriteAll.
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace norvane::detail {

/// Writes pSize bytes of pData to pFd, again after an interrupted or short
/// write; false (errno set) on failure.
inline bool WriteAll(int pFd, const char* pData, size_t pSize) {
  while (pSize > 0) {
    const ssize_t written = ::write(pFd, pData, pSize);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    pData += written;
    pSize -= static_cast<size_t>(written);
  }
  return true;
}

} // namespace norvane::detail
