// A real server as a child of the test program: it runs from a private
// folder under the temporary folder (the suite's own $TMPDIR) on 127.0.0.1,
// the kernel ends it when the test program ends however it ends
// (PR_SET_PDEATHSIG), and a folder that a crashed run left behind is removed
// at the next start, with what still runs from it.
#pragma once

#include "tests/support/LoopbackPorts.h"
#include "tests/support/WaitUntil.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace norvane::test {

/// Kills the processes whose command line names pText (a private folder of
/// ours): helpers a server starts in a session of their own (samba-dcerpcd
/// and its workers) leave its process group.
inline void KillProcessesNaming(const std::string& pText) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::string arguments;
    try {
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      arguments.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
      continue; // it ended while being read (ESRCH): nothing left to kill
    }
    if (arguments.find(pText) != std::string::npos)
      ::kill(static_cast<pid_t>(std::stoi(name)), SIGKILL);
  }
}

/// A folder of its own under the temporary folder, "norvane-<pKind>-<pid>";
/// folders of processes that are gone are removed first, with what still
/// runs from them.
inline std::filesystem::path PrivateFolder(const std::string& pKind) {
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path();
  const std::string prefix = "norvane-" + pKind + "-";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(base, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix))
      continue;
    const pid_t owner = static_cast<pid_t>(std::atoi(name.c_str() + prefix.size()));
    if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) {
      KillProcessesNaming(entry.path().string() + "/");
      fs::remove_all(entry.path(), error);
    }
  }
  const fs::path folder = base / (prefix + std::to_string(::getpid()));
  fs::remove_all(folder, error);
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  return folder;
}

/// The whole content of a file; empty when it cannot be read.
inline std::string ReadWholeFile(const std::filesystem::path& pPath) {
  std::ifstream in(pPath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

/// Removes a private folder with what it holds (pFolder emptied), if any.
inline void RemovePrivateFolder(std::string& pFolder) {
  if (pFolder.empty())
    return;
  std::error_code ignored;
  std::filesystem::remove_all(pFolder, ignored);
  pFolder.clear();
}

/// A server process in the foreground, in a process group of its own; the
/// group gets the stop signal from Stop and the destructor, the server gets
/// it from the kernel when the test program dies.
class TServerProcess {
public:
  using TEnvironment = std::vector<std::pair<std::string, std::string>>;

  TServerProcess() = default;
  /// pStopSignal ends the server: SIGTERM lets a server that cleans up on
  /// it (ends what it started) do so.
  explicit TServerProcess(int pStopSignal) : fStopSignal(pStopSignal) {}
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;
  ~TServerProcess() { Stop(); }

  /// Starts pArguments (output to pLog, pEnvironment added to ours) and
  /// waits until pPort answers; false when the program ends first or never
  /// answers (then Running tells which).
  bool Start(std::vector<std::string> pArguments, const std::filesystem::path& pLog, int pPort,
             const TEnvironment& pEnvironment = {}) {
    return StartUntil(std::move(pArguments), pLog, [pPort] { return LoopbackPortAnswers(pPort); },
                      pEnvironment);
  }

  /// Starts pArguments like Start and waits until pReady holds.
  bool StartUntil(std::vector<std::string> pArguments, const std::filesystem::path& pLog,
                  const std::function<bool()>& pReady, const TEnvironment& pEnvironment = {}) {
    const pid_t parent = ::getpid();
    const int stopSignal = fStopSignal;
    fPid = ::fork();
    if (fPid == 0) {
      ::prctl(PR_SET_PDEATHSIG, stopSignal);
      // A group of its own, so that Stop ends the helpers it starts too.
      ::setpgid(0, 0);
      if (::getppid() != parent)
        ::_exit(127);
      std::FILE* log = std::fopen(pLog.c_str(), "w");
      if (log) {
        ::dup2(::fileno(log), STDOUT_FILENO);
        ::dup2(::fileno(log), STDERR_FILENO);
      }
      for (const auto& [name, value] : pEnvironment)
        ::setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv;
      for (std::string& argument : pArguments)
        argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    if (fPid < 0)
      return false;
    return WaitUntil([&] { return pReady() || !Running(); }) && Running();
  }

  /// Starts the server on a free port: pArguments(port) is its command line
  /// (and may write its configuration). A port that another program took
  /// between its choice and the start makes the server end at once; it is
  /// given up for another one. The port in pPort.
  bool StartOnFreePort(const std::function<std::vector<std::string>(int)>& pArguments,
                       const std::filesystem::path& pLog, int& pPort,
                       const TEnvironment& pEnvironment = {}) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      pPort = FreeLoopbackPort();
      if (Start(pArguments(pPort), pLog, pPort, pEnvironment))
        return true;
      if (Running())
        return false;
    }
    return false;
  }

  /// Why Start did not start the server pName, whose output is in pLog.
  std::string WhyNotStarted(const std::string& pName, const std::filesystem::path& pLog) {
    return Running() ? pName + " did not answer" : pName + " ended at start: " + ReadWholeFile(pLog);
  }

  bool Running() {
    if (fPid <= 0)
      return false;
    int status = 0;
    if (::waitpid(fPid, &status, WNOHANG) == fPid) {
      fPid = -1;
      return false;
    }
    return true;
  }

  void Stop() {
    if (fPid <= 0)
      return;
    ::kill(-fPid, fStopSignal);
    ::kill(fPid, fStopSignal);
    int status = 0;
    ::waitpid(fPid, &status, 0);
    fPid = -1;
  }

private:
  int fStopSignal = SIGKILL;
  pid_t fPid = -1;
};

} // namespace norvane::test
