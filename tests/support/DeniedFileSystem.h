// A view of a test's folder in which the folders and files whose names begin
// with "denied" cannot be read, and the reads of files whose names begin
// with "held" wait until the test releases them: tools/deny-fuse mounted on
// a folder of the test's. It refuses the denied ones to root as well, where
// permission bits stop nothing. The mount goes with the object (unmounted, the program waited
// for), also when a test fails half-way; when the test program itself dies,
// the FUSE program sees its input end and unmounts.
#pragma once

#include "tests/support/TestPaths.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace norvane::test {

class TDeniedFileSystem {
public:
  /// Bound of every wait of its own: only a hang reaches it.
  static constexpr int cWaitMs = 60000;

  TDeniedFileSystem() = default;
  TDeniedFileSystem(const TDeniedFileSystem&) = delete;
  TDeniedFileSystem& operator=(const TDeniedFileSystem&) = delete;
  ~TDeniedFileSystem() { Stop(); }

  /// Shows pSource on the folder pMountPoint (both must exist); "" when it
  /// is up, else why it cannot be (no libfuse3 at the build, no /dev/fuse,
  /// the mount failed): the test skips with that text.
  std::string Start(const std::string& pSource, const std::string& pMountPoint) {
    if (DenyFuseProgram().empty())
      return "libfuse3 was missing at the build: no tools/deny-fuse";
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
      return "FUSE is not available here (/dev/fuse cannot be opened)";
    fMountPoint = pMountPoint;
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
      return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    const std::string& program = DenyFuseProgram();
    char* arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>(pSource.c_str()),
                         const_cast<char*>(fMountPoint.c_str()), nullptr};
    const int spawned =
        ::posix_spawn(&fPid, program.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    fInput = input[1];
    fOutput = output[0];
    if (spawned != 0) {
      fPid = -1;
      return "tools/deny-fuse could not be started";
    }
    if (!WaitForReady() || !IsMounted()) {
      Stop();
      return "the FUSE mount of tools/deny-fuse failed (no FUSE rights here?)";
    }
    return {};
  }

  const std::string& MountPoint() const { return fMountPoint; }

  /// The mount point is in the mount table.
  bool IsMounted() const {
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);)
      if (line.find(" " + fMountPoint + " ") != std::string::npos &&
          line.find("fuse.norvane-deny") != std::string::npos)
        return true;
    return false;
  }

  /// Whether a read of a "held" file is being held, without waiting (so
  /// that the caller can drive its event loop meanwhile).
  bool WasAsked() {
    if (fAsked)
      return true;
    for (pollfd descriptor{fOutput, POLLIN, 0};
         fOutput >= 0 && ::poll(&descriptor, 1, 0) > 0 && (descriptor.revents & POLLIN);) {
      char buffer[256];
      const ssize_t got = ::read(fOutput, buffer, sizeof buffer);
      if (got <= 0)
        break;
      fPending.append(buffer, static_cast<size_t>(got));
    }
    for (size_t end; (end = fPending.find('\n')) != std::string::npos;) {
      fAsked = fAsked || fPending.compare(0, end, "asked") == 0;
      fPending.erase(0, end + 1);
    }
    return fAsked;
  }

  /// Answers the held reads and every later one.
  void Release() {
    if (fInput >= 0) {
      [[maybe_unused]] const ssize_t written = ::write(fInput, "release\n", 8);
    }
  }

  /// Unmounts (lazily when the mount is still busy) and waits for the
  /// program. Idempotent.
  void Stop() {
    if (fPid > 0) {
      bool unmounted = !IsMounted();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(cWaitMs);
      while (!unmounted && std::chrono::steady_clock::now() < deadline) {
        unmounted = Run("fusermount3 -u -q '" + fMountPoint + "'") == 0 || !IsMounted();
        if (!unmounted)
          ::poll(nullptr, 0, 50);
      }
      if (!unmounted)
        Run("fusermount3 -u -z -q '" + fMountPoint + "'");
      // The end of its input ends the program too.
      if (fInput >= 0) {
        ::close(fInput);
        fInput = -1;
      }
      int status = 0;
      for (int i = 0; i < 200 && ::waitpid(fPid, &status, WNOHANG) == 0; ++i)
        ::poll(nullptr, 0, 50);
      if (::waitpid(fPid, &status, WNOHANG) == 0) {
        ::kill(fPid, SIGTERM);
        ::waitpid(fPid, &status, 0);
      }
      fPid = -1;
    }
    if (fInput >= 0) {
      ::close(fInput);
      fInput = -1;
    }
    if (fOutput >= 0) {
      ::close(fOutput);
      fOutput = -1;
    }
  }

private:
  static int Run(const std::string& pCommand) { return std::system(pCommand.c_str()); }

  bool WaitForReady() { return WaitForLine("ready"); }

  /// Reads the program's lines until pLine; false at its end or after
  /// cWaitMs.
  bool WaitForLine(const std::string& pLine) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(cWaitMs);
    for (;;) {
      for (size_t end; (end = fPending.find('\n')) != std::string::npos;) {
        const std::string line = fPending.substr(0, end);
        fPending.erase(0, end + 1);
        if (line == pLine)
          return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0)
        return false;
      pollfd descriptor{fOutput, POLLIN, 0};
      if (::poll(&descriptor, 1, static_cast<int>(left)) <= 0)
        continue;
      char buffer[256];
      const ssize_t got = ::read(fOutput, buffer, sizeof buffer);
      if (got <= 0)
        return false;
      fPending.append(buffer, static_cast<size_t>(got));
    }
  }

  std::string fMountPoint;
  pid_t fPid = -1;
  int fInput = -1;
  int fOutput = -1;
  std::string fPending;
  bool fAsked = false;
};

} // namespace norvane::test
