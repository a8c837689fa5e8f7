// A FUSE program of the tests (tools/hung-fuse, tools/deny-fuse) mounted on
// a folder of the test's: started with pipes on its standard input and
// output, its lines read ("ready", "asked"), lines written to it, and its
// mount undone and the program waited for when the object goes, also when a
// test fails half-way. The kinds of file system wrap it
// (HungFileSystem.h, DeniedFileSystem.h).
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace norvane::test {

class TFuseTestProgram {
public:
  /// Bound of every wait of its own: only a hang reaches it.
  static constexpr int cWaitMs = 60000;

  TFuseTestProgram() = default;
  TFuseTestProgram(const TFuseTestProgram&) = delete;
  TFuseTestProgram& operator=(const TFuseTestProgram&) = delete;
  ~TFuseTestProgram() { Stop(); }

  /// Runs pProgram with pArguments (the mount point among them), which
  /// mounts a file system of type "fuse." + pType on pMountPoint and says
  /// "ready"; "" when it is up, else why it cannot be (the test skips with
  /// that text). pName names the program in those texts.
  std::string Start(const std::string& pProgram, const std::vector<std::string>& pArguments,
                    const std::string& pMountPoint, const std::string& pType,
                    const std::string& pName) {
    if (pProgram.empty())
      return "libfuse3 was missing at the build: no " + pName;
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
      return "FUSE is not available here (/dev/fuse cannot be opened)";
    fMountPoint = pMountPoint;
    fType = "fuse." + pType;
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
      return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    std::vector<char*> arguments{const_cast<char*>(pProgram.c_str())};
    for (const std::string& argument : pArguments)
      arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    const int spawned =
        ::posix_spawn(&fPid, pProgram.c_str(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    fInput = input[1];
    fOutput = output[0];
    if (spawned != 0) {
      fPid = -1;
      return pName + " could not be started";
    }
    if (!WaitForLine("ready") || !IsMounted()) {
      Stop();
      return "the FUSE mount of " + pName + " failed (no FUSE rights here?)";
    }
    return {};
  }

  const std::string& MountPoint() const { return fMountPoint; }

  /// The mount point is in the mount table (read without asking the mount).
  bool IsMounted() const {
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);)
      if (line.find(" " + fMountPoint + " ") != std::string::npos &&
          line.find(" " + fType + " ") != std::string::npos)
        return true;
    return false;
  }

  /// Reads the program's lines until pLine; false at its end or after
  /// cWaitMs.
  bool WaitForLine(const std::string& pLine) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(cWaitMs);
    for (;;) {
      if (TakeLine(pLine))
        return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0 || !ReadOutput(static_cast<int>(left)))
        return false;
    }
  }

  /// Whether the program has said pLine (once said, always), without
  /// waiting, so that the caller can drive its event loop meanwhile.
  bool HasSaid(const std::string& pLine) {
    while (!TakeLine(pLine) && ReadOutput(0)) {
    }
    return fSaid.count(pLine) != 0;
  }

  /// Writes a line to the program's standard input.
  void Send(const std::string& pLine) {
    if (fInput < 0)
      return;
    const std::string line = pLine + "\n";
    [[maybe_unused]] const ssize_t written = ::write(fInput, line.data(), line.size());
  }

  /// Ends the program's standard input.
  void CloseInput() {
    if (fInput >= 0) {
      ::close(fInput);
      fInput = -1;
    }
  }

  /// Ends the input, unmounts (lazily when a late question still holds the
  /// mount busy) and waits for the program. Idempotent.
  void Stop() {
    CloseInput();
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

  /// Takes the complete lines read so far; true when pLine was among them
  /// or said before.
  bool TakeLine(const std::string& pLine) {
    for (size_t end; (end = fPending.find('\n')) != std::string::npos;) {
      fSaid.insert(fPending.substr(0, end));
      fPending.erase(0, end + 1);
    }
    return fSaid.count(pLine) != 0;
  }

  /// Reads what the program wrote, waiting up to pWaitMs; false at its end
  /// or when nothing came in that time.
  bool ReadOutput(int pWaitMs) {
    if (fOutput < 0)
      return false;
    pollfd descriptor{fOutput, POLLIN, 0};
    if (::poll(&descriptor, 1, pWaitMs) <= 0)
      return false;
    char buffer[256];
    const ssize_t got = ::read(fOutput, buffer, sizeof buffer);
    if (got <= 0)
      return false;
    fPending.append(buffer, static_cast<size_t>(got));
    return true;
  }

  std::string fMountPoint;
  std::string fType;
  pid_t fPid = -1;
  int fInput = -1;
  int fOutput = -1;
  std::string fPending;
  std::set<std::string> fSaid;
};

} // namespace norvane::test
