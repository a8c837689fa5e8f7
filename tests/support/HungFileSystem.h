// A FUSE mount that does not answer, for the tests of locations on a dead
// network share or a stuck FUSE program: tools/hung-fuse mounted on a
// folder of the test's, every stat, statfs and listing of it held until the
// test releases it; then it is an empty folder, and the test unmounts it.
// The mount goes with the object (released, unmounted, the program waited
// for), also when a test fails half-way.
#pragma once

#include "tests/support/TestPaths.h"

#include <cerrno>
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

class THungFileSystem {
public:
  /// Bound of every wait of its own: only a hang reaches it.
  static constexpr int cWaitMs = 60000;

  THungFileSystem() = default;
  THungFileSystem(const THungFileSystem&) = delete;
  THungFileSystem& operator=(const THungFileSystem&) = delete;
  ~THungFileSystem() { Stop(); }

  /// Mounts the file system on the folder pMountPoint (which must exist);
  /// "" when it is up, else why it cannot be (no libfuse3 at the build, no
  /// /dev/fuse, the mount failed): the test skips with that text.
  std::string Start(const std::string& pMountPoint) {
    if (HungFuseProgram().empty())
      return "libfuse3 was missing at the build: no tools/hung-fuse";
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
    const std::string& program = HungFuseProgram();
    char* arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>(fMountPoint.c_str()),
                         nullptr};
    const int spawned =
        ::posix_spawn(&fPid, program.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    fInput = input[1];
    fOutput = output[0];
    if (spawned != 0) {
      fPid = -1;
      return "tools/hung-fuse could not be started";
    }
    if (!WaitForLine("ready") || !IsMounted()) {
      Stop();
      return "the FUSE mount of tools/hung-fuse failed (no FUSE rights here?)";
    }
    return {};
  }

  const std::string& MountPoint() const { return fMountPoint; }

  /// The mount point is in the mount table (read without asking the mount).
  bool IsMounted() const {
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);)
      if (line.find(" " + fMountPoint + " ") != std::string::npos &&
          line.find("fuse.norvane-hung") != std::string::npos)
        return true;
    return false;
  }

  /// Waits until a question to the mount is being held; false after
  /// cWaitMs.
  bool WaitUntilAsked() { return WaitForLine("asked"); }

  /// Answers every held question and every later one.
  void Release() {
    if (fInput >= 0) {
      [[maybe_unused]] const ssize_t written = ::write(fInput, "release\n", 8);
      ::close(fInput);
      fInput = -1;
    }
  }

  /// Releases, unmounts (lazily when a late question still holds the mount
  /// busy) and waits for the program. Idempotent.
  void Stop() {
    Release();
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
      int status = 0;
      // The program ends with its mount; one that does not is ended.
      for (int i = 0; i < 200 && ::waitpid(fPid, &status, WNOHANG) == 0; ++i)
        ::poll(nullptr, 0, 50);
      if (::waitpid(fPid, &status, WNOHANG) == 0) {
        ::kill(fPid, SIGTERM);
        ::waitpid(fPid, &status, 0);
      }
      fPid = -1;
    }
    if (fOutput >= 0) {
      ::close(fOutput);
      fOutput = -1;
    }
  }

private:
  static int Run(const std::string& pCommand) { return std::system(pCommand.c_str()); }

  /// Reads the program's lines until pLine; false at its end or after cWaitMs.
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
      if (left <= 0 || fOutput < 0)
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
};

} // namespace norvane::test
