// What every NTFS test that touches real images shares: a temporary folder,
// the small images of tests/data unpacked into it, ntfs-3g mounts (read-only
// of an image, read-write of a fresh volume), and running programs and shell
// lines. The root tests (RootTestSupport.h) and the registry and image
// comparison tests (RegistryTestSupport.h) both take these from here.
#pragma once

#include "tests/support/TestPaths.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace norvane::ntfs_test {

/// Runs a shell command line (its output goes where the test's goes); its
/// exit status, -1 when it could not run or did not end normally.
inline int RunShell(const std::string& pCommand) {
  int status = std::system(pCommand.c_str());
  return status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace detail {

inline std::string ReadWholeFile(const std::string& pPath) {
  std::ifstream in(pPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool IsMountPoint(const std::string& pPoint) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point == pPoint)
      return true;
  }
  return false;
}

} // namespace detail

/// The result of a program run.
struct TRun {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

/// Runs pArgs[0] with the arguments (no shell) and waits for it; its output
/// and error text are collected. pEnvironment entries ("NAME=value") are
/// added to the caller's environment.
inline TRun RunProgram(const std::vector<std::string>& pArgs,
                       const std::vector<std::string>& pEnvironment = {}) {
  TRun result;
  const std::string temp = std::filesystem::temp_directory_path().string();
  std::string outName = temp + "/norvane-run-out.XXXXXX";
  std::string errName = temp + "/norvane-run-err.XXXXXX";
  const int out = ::mkstemp(outName.data());
  const int err = ::mkstemp(errName.data());
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    environment.emplace_back(*e);
  for (const std::string& entry : pEnvironment) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(environment, [&](const std::string& e) { return e.starts_with(name); });
    environment.push_back(entry);
  }
  std::vector<char*> argv, envp;
  for (const std::string& arg : pArgs)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  for (const std::string& entry : environment)
    envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, 1);
    ::dup2(err, 2);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::execvpe(argv[0], argv.data(), envp.data());
    std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ::close(out);
  ::close(err);
  result.Out = detail::ReadWholeFile(outName);
  result.Err = detail::ReadWholeFile(errName);
  ::unlink(outName.c_str());
  ::unlink(errName.c_str());
  return result;
}

/// A temporary folder, removed with everything in it at destruction. Raises
/// std::runtime_error when it cannot be made, so that no test writes
/// elsewhere.
class TTempFolder {
public:
  explicit TTempFolder(const std::string& pPrefix = "norvane-ntfs") {
    std::string pattern =
        std::filesystem::temp_directory_path().string() + "/" + pPrefix + ".XXXXXX";
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    fPath = pattern;
  }
  ~TTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(fPath, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  const std::string& Path() const { return fPath; }
  /// The path of pName in this folder.
  std::string operator/(std::string_view pName) const { return fPath + "/" + std::string(pName); }

private:
  std::string fPath;
};

/// Unpacks tests/data/<pName>.ntfs.img.gz into pFolder; the image path, or
/// empty (with *pError set, when given) when gzip failed.
inline std::string UnpackTestImage(const std::string& pName, const std::string& pFolder,
                                   std::string* pError = nullptr) {
  const std::string source = test::TestDataDir() + "/" + pName + ".ntfs.img.gz";
  const std::string target = pFolder + "/" + pName + ".img";
  const TRun run = RunProgram({"sh", "-c", "gzip -d -c \"$0\" > \"$1\"", source, target});
  if (run.ExitCode != 0) {
    if (pError)
      *pError = "gunzip " + source + ": " + run.Err;
    return {};
  }
  return target;
}

/// A read-only ntfs-3g mount of an image (named streams as user.* extended
/// attributes), undone at destruction.
class TNtfs3gMount {
public:
  /// nullptr (with *pError set, when given) when the image cannot be mounted
  /// here: no FUSE, no ntfs-3g, a bad image.
  static std::unique_ptr<TNtfs3gMount> Mount(const std::string& pImage,
                                             std::string* pError = nullptr) {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/norvane-mount.XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      if (pError)
        *pError = std::string("mkdtemp: ") + std::strerror(errno);
      return nullptr;
    }
    const TRun run = RunProgram({"ntfs-3g", "-o", "ro,streams_interface=xattr", pImage, pattern});
    if (run.ExitCode != 0 || !detail::IsMountPoint(pattern)) {
      if (pError)
        *pError = fmt::format("ntfs-3g could not mount {} ({}): {}", pImage, run.ExitCode, run.Err);
      ::rmdir(pattern.c_str());
      return nullptr;
    }
    std::unique_ptr<TNtfs3gMount> mount(new TNtfs3gMount());
    mount->fPoint = pattern;
    return mount;
  }
  /// Blocking: a server still busy with the last reads may refuse the first
  /// unmounts, so they are retried for a few seconds.
  ~TNtfs3gMount() {
    for (int attempt = 0; attempt < 100 && detail::IsMountPoint(fPoint); ++attempt) {
      RunProgram({"fusermount", "-u", fPoint});
      if (detail::IsMountPoint(fPoint))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (detail::IsMountPoint(fPoint))
      std::fprintf(stderr, "could not unmount %s\n", fPoint.c_str());
    else
      ::rmdir(fPoint.c_str());
  }
  TNtfs3gMount(const TNtfs3gMount&) = delete;
  TNtfs3gMount& operator=(const TNtfs3gMount&) = delete;
  /// The mount point (no trailing "/").
  const std::string& Point() const { return fPoint; }
  /// The ntfs-3g process that serves this mount (found by its mount point
  /// argument); 0 when it cannot be told.
  int ServerPid() const {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
        continue;
      const std::string cmdline = detail::ReadWholeFile("/proc/" + name + "/cmdline");
      std::vector<std::string> args;
      for (size_t start = 0; start < cmdline.size();) {
        const size_t end = cmdline.find('\0', start);
        args.push_back(cmdline.substr(start, end - start));
        start = end == std::string::npos ? cmdline.size() : end + 1;
      }
      if (!args.empty() && args[0].find("ntfs-3g") != std::string::npos && args.back() == fPoint)
        return std::stoi(name);
    }
    return 0;
  }

private:
  TNtfs3gMount() = default;
  std::string fPoint;
};

/// A fresh NTFS volume of pMegabytes in an image in pFolder, mounted
/// read-write through ntfs-3g at pFolder/mnt; unmounted at destruction.
class TWritableNtfsMount {
public:
  TWritableNtfsMount(const std::string& pFolder, int pMegabytes) {
    fImage = pFolder + "/volume.img";
    fPoint = pFolder + "/mnt";
    std::filesystem::create_directory(fPoint);
    fMounted = RunShell("truncate -s " + std::to_string(pMegabytes) + "M '" + fImage +
                        "' && mkntfs -F -q -f '" + fImage + "' >/dev/null 2>&1 && ntfs-3g '" +
                        fImage + "' '" + fPoint + "' 2>/dev/null") == 0;
  }
  ~TWritableNtfsMount() { Unmount(); }
  TWritableNtfsMount(const TWritableNtfsMount&) = delete;
  TWritableNtfsMount& operator=(const TWritableNtfsMount&) = delete;
  void Unmount() {
    if (fMounted)
      RunShell("fusermount -u '" + fPoint + "' 2>/dev/null || umount '" + fPoint + "' 2>/dev/null");
    fMounted = false;
  }
  /// False when mkntfs, ntfs-3g or FUSE is missing here.
  bool Mounted() const { return fMounted; }
  const std::string& Point() const { return fPoint; }
  const std::string& Image() const { return fImage; }

private:
  std::string fImage, fPoint;
  bool fMounted = false;
};

} // namespace norvane::ntfs_test
