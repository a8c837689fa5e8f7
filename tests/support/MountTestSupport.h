// The machine's drives as the system's own tools show them (findmnt for the
// mount points, df for the figures), and a tmpfs that a test mounts in a
// temporary folder and that goes with the test, for the mount-table tests
// and for tests that must not see the rest of the machine's file changes.
#pragma once

#include "tests/support/EnvScope.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <vector>

namespace norvane::test {

/// Standard output of a shell command.
inline std::string CommandOutput(const std::string& pCommand) {
  FILE* pipe = ::popen(pCommand.c_str(), "r");
  if (!pipe)
    throw std::runtime_error("popen failed: " + pCommand);
  std::string output;
  char buffer[4096];
  size_t got;
  while ((got = ::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, got);
  ::pclose(pipe);
  return output;
}

inline std::vector<std::string> OutputLines(const std::string& pText) {
  std::vector<std::string> lines;
  std::istringstream in(pText);
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      lines.push_back(line);
  return lines;
}

/// findmnt's raw output writes blanks and other bytes as \xHH.
inline std::string DecodeFindmntField(const std::string& pText) {
  std::string out;
  for (size_t i = 0; i < pText.size(); ++i) {
    if (pText[i] == '\\' && i + 3 < pText.size() && pText[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(pText.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += pText[i];
    }
  }
  return out;
}

/// What findmnt shows as the machine's drives: the real file systems
/// (--real), and the RAM disks and overlays outside /proc, /sys, /dev and
/// /run; only mount points that are folders.
inline std::set<std::string> FindmntDrives() {
  std::set<std::string> drives;
  for (const std::string& line : OutputLines(CommandOutput("findmnt --real -rn -o TARGET")))
    drives.insert(DecodeFindmntField(line));
  for (const std::string& line :
       OutputLines(CommandOutput("findmnt -rn -t tmpfs,overlay -o TARGET"))) {
    const std::string target = DecodeFindmntField(line);
    bool system = false;
    for (const std::string prefix : {"/proc", "/sys", "/dev", "/run"})
      system = system || target == prefix || target.starts_with(prefix + "/");
    if (!system)
      drives.insert(target);
  }
  for (auto it = drives.begin(); it != drives.end();)
    it = std::filesystem::is_directory(*it) ? std::next(it) : drives.erase(it);
  return drives;
}

/// df -B1's size and available bytes of the file system of pPath.
struct TDfFigures {
  uint64_t Size = 0;
  uint64_t Available = 0;
};
inline TDfFigures DfFigures(const std::string& pPath) {
  std::string quoted = "'";
  for (char c : pPath)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  const std::vector<std::string> lines =
      OutputLines(CommandOutput("df -B1 --output=size,avail " + quoted + " | tail -n 1"));
  TDfFigures figures;
  if (!lines.empty()) {
    std::istringstream in(lines.back());
    in >> figures.Size >> figures.Available;
  }
  return figures;
}

/// A tmpfs of pMegabytes mounted on a new folder in a new temporary folder;
/// unmounted and removed at the end. Mounted() is false where mounting is
/// refused (Error() tells why).
class TTmpfsMount {
public:
  explicit TTmpfsMount(int pMegabytes = 1) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "norvane-mount-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed");
    fFolder = pattern;
    fPoint = fFolder + "/ram disk";
    std::filesystem::create_directory(fPoint);
    const std::string options = "size=" + std::to_string(pMegabytes) + "m";
    if (::mount("norvane-test", fPoint.c_str(), "tmpfs", 0, options.c_str()) == 0)
      fMounted = true;
    else
      fError = std::strerror(errno);
  }
  ~TTmpfsMount() {
    Unmount();
    std::error_code ignored;
    std::filesystem::remove_all(fFolder, ignored);
  }
  TTmpfsMount(const TTmpfsMount&) = delete;
  TTmpfsMount& operator=(const TTmpfsMount&) = delete;

  bool Mounted() const { return fMounted; }
  const std::string& Error() const { return fError; }
  const std::string& Point() const { return fPoint; }
  /// True when it was mounted and is unmounted now.
  bool Unmount() {
    if (!fMounted)
      return false;
    fMounted = ::umount2(fPoint.c_str(), 0) != 0 && ::umount2(fPoint.c_str(), MNT_DETACH) != 0;
    return !fMounted;
  }

private:
  std::string fFolder;
  std::string fPoint;
  bool fMounted = false;
  std::string fError;
};

/// For its scope, the temporary folder (TMPDIR) on a tmpfs of its own, where
/// one can be mounted (as root) and pFits(its folder) holds; elsewhere
/// nothing changes. A watch of a whole file system (fanotify) sees every
/// change on it: on the machine's temporary folder other programs' churn
/// (builds, tests running beside) can overflow the kernel's queue, and the
/// change a test waits for is lost. Declare it before the test's folders,
/// which are removed before it is unmounted.
class TOwnTemporaryFileSystem {
public:
  TOwnTemporaryFileSystem(bool pWanted, const std::function<bool(const std::string&)>& pFits) {
    if (!pWanted)
      return;
    fMount.emplace(256);
    if (fMount->Mounted() && pFits(fMount->Point()))
      fTmpdir.emplace("TMPDIR", fMount->Point().c_str());
    else
      fMount.reset();
  }
  TOwnTemporaryFileSystem(const TOwnTemporaryFileSystem&) = delete;
  TOwnTemporaryFileSystem& operator=(const TOwnTemporaryFileSystem&) = delete;

  /// Whether TMPDIR is on the tmpfs now.
  bool Active() const { return fTmpdir.has_value(); }

private:
  std::optional<TTmpfsMount> fMount;
  std::optional<TEnvScope> fTmpdir; // Put back before the tmpfs goes.
};

} // namespace norvane::test
