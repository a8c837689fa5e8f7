// The bytes this process has read so far, as the kernel counts them
// (rchar of /proc/self/io: every read and pread of every thread, whatever
// the page cache held): what a reader really read, measured outside it.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace norvane::test {

/// -1 when the kernel does not tell.
inline int64_t BytesReadByThisProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:")
      return value;
  return -1;
}

} // namespace norvane::test
