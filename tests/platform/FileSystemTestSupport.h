// Real files for the file-system tests: a private temporary folder removed
// with everything in it (also folders whose permissions were taken away), one
// on another file system, the output of the system's own tools (stat, find) on
// the same files, and running a check as an unprivileged user in a child
// process, so that permission checks apply also when the tests run as root.
#pragma once

#include "platform/Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace norvane::fstest {

/// Makes every folder below pPath writable again, then removes the tree.
inline void ForceRemoveTree(const std::string& pPath) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(
           pPath, std::filesystem::directory_options::skip_permission_denied, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error))
      ::chmod(it->path().c_str(), 0777);
  }
  ::chmod(pPath.c_str(), 0777);
  // Once more for folders that could only be entered after the first pass.
  for (auto it = std::filesystem::recursive_directory_iterator(pPath, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error))
      ::chmod(it->path().c_str(), 0777);
  }
  std::filesystem::remove_all(pPath, error);
}

/// A folder made with mkdtemp, removed with everything in it at the end.
class TTempDir {
public:
  TTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvane-fs-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed");
    fPath = pattern;
  }
  ~TTempDir() { ForceRemoveTree(fPath); }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return fPath; }
  std::string operator/(std::string_view pName) const { return fPath + "/" + std::string(pName); }

private:
  std::string fPath;
};

/// A folder on another file system than the temporary folder (tmpfs in
/// /dev/shm) for moves that must copy, or none; removed at the end.
class TOtherFileSystemDir {
public:
  TOtherFileSystemDir() {
    std::string pattern = "/dev/shm/norvane-other-XXXXXX";
    if (::mkdtemp(pattern.data()))
      fPath = pattern;
  }
  ~TOtherFileSystemDir() {
    if (!fPath.empty())
      ForceRemoveTree(fPath);
  }
  TOtherFileSystemDir(const TOtherFileSystemDir&) = delete;
  TOtherFileSystemDir& operator=(const TOtherFileSystemDir&) = delete;

  /// The folder; empty when there is none or it lies on the file system of
  /// pOther.
  std::string PathBeside(const std::string& pOther) const {
    struct stat a {};
    struct stat b {};
    if (fPath.empty() || ::stat(fPath.c_str(), &a) != 0 || ::stat(pOther.c_str(), &b) != 0 ||
        a.st_dev == b.st_dev)
      return {};
    return fPath;
  }

private:
  std::string fPath;
};

/// The names in pFolder, sorted (to see what a routine left behind).
inline std::vector<std::string> FolderEntries(const std::string& pFolder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(pFolder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline void WriteFile(const std::string& pPath, std::string_view pBytes) {
  int fd = ::open(pPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    throw std::runtime_error("cannot create " + pPath);
  size_t done = 0;
  while (done < pBytes.size()) {
    ssize_t written = ::write(fd, pBytes.data() + done, pBytes.size() - done);
    if (written <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + pPath);
    }
    done += static_cast<size_t>(written);
  }
  ::close(fd);
}

inline std::string ReadFile(const std::string& pPath) {
  int fd = ::open(pPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return "<missing>";
  std::string data;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
    data.append(buffer, static_cast<size_t>(got));
  ::close(fd);
  return data;
}

inline bool Exists(const std::string& pPath) {
  struct stat info {};
  return ::lstat(pPath.c_str(), &info) == 0;
}

inline void MakeDir(const std::string& pPath, mode_t pMode = 0755) {
  if (::mkdir(pPath.c_str(), pMode) != 0)
    throw std::runtime_error("cannot create folder " + pPath);
  ::chmod(pPath.c_str(), pMode);
}

inline void MakeLink(const std::string& pTarget, const std::string& pLink) {
  if (::symlink(pTarget.c_str(), pLink.c_str()) != 0)
    throw std::runtime_error("cannot create link " + pLink);
}

/// A path in single quotes for the shell.
inline std::string ShellQuote(std::string_view pText) {
  std::string quoted = "'";
  for (char c : pText)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

/// Standard output of a shell command.
inline std::string RunCommand(const std::string& pCommand) {
  FILE* pipe = ::popen(pCommand.c_str(), "r");
  if (!pipe)
    throw std::runtime_error("popen failed: " + pCommand);
  std::string output;
  char buffer[4096];
  size_t got;
  while ((got = ::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, got);
  ::pclose(pipe);
  while (!output.empty() && output.back() == '\n')
    output.pop_back();
  return output;
}

/// The code of the EOSError pCall raises; 0 when it raises none.
template <typename F> uint32_t CodeOf(F&& pCall) {
  try {
    pCall();
  } catch (const EOSError& error) {
    return error.ErrorCode();
  }
  return 0;
}

inline bool RunningAsRoot() {
  return ::geteuid() == 0;
}

/// The user id the unprivileged checks run as when the tests run as root.
inline constexpr uid_t cNobody = 65534;

/// Runs pCheck in a child process that, when the tests run as root, first
/// becomes the user "nobody" (so permission checks apply). The child's
/// result text comes back through a pipe; "" when it could not run.
/// pPrepareRoot is made accessible to that user first.
inline std::string RunUnprivileged(const std::string& pPrepareRoot,
                                   const std::function<std::string()>& pCheck) {
  if (RunningAsRoot())
    ::chmod(pPrepareRoot.c_str(), 0777);
  int fds[2];
  if (::pipe(fds) != 0)
    return "";
  pid_t child = ::fork();
  if (child < 0)
    return "";
  if (child == 0) {
    ::close(fds[0]);
    std::string result;
    if (RunningAsRoot() && (::setgid(cNobody) != 0 || ::setuid(cNobody) != 0)) {
      result = "setuid failed";
    } else {
      try {
        result = pCheck();
      } catch (const std::exception& e) {
        result = std::string("exception: ") + e.what();
      }
    }
    ssize_t ignored = ::write(fds[1], result.data(), result.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0)
    output.append(buffer, static_cast<size_t>(got));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return output;
}

} // namespace norvane::fstest
