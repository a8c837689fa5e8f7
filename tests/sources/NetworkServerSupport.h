// The real servers of the network source tests (slapd, smbd): each runs
// from a private folder on 127.0.0.1 and a free unprivileged port, as a
// child that the kernel kills when the test program ends however it ends
// (PR_SET_PDEATHSIG), and its folder from an earlier run that crashed is
// removed at the next start. Also the runner of the reference tools
// (ldapsearch, smbclient).
#pragma once

#include "tests/support/LoopbackPorts.h"
#include "tests/support/WaitUntil.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace norvane::nettest {

namespace fs = std::filesystem;

/// Kills the processes whose command line names pText (a private folder of
/// ours): helpers a server starts in a session of their own (samba-dcerpcd
/// and its workers) leave its process group.
inline void KillProcessesNaming(const std::string& pText) {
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

/// A folder of its own under the temporary folder, named with the process
/// id; folders of processes that are gone are removed first, with what
/// still runs from them.
inline fs::path PrivateFolder(const std::string& pKind) {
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

/// A server process in the foreground, in a process group of its own; the
/// group is killed by Stop and the destructor, the server by the kernel
/// when the test program dies.
class TServerProcess {
public:
  TServerProcess() = default;
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;
  ~TServerProcess() { Stop(); }

  /// Starts pArguments (output to pLog) and waits until pPort answers;
  /// false when the program ends first or never answers.
  bool Start(std::vector<std::string> pArguments, const fs::path& pLog, int pPort) {
    const pid_t parent = ::getpid();
    fPid = ::fork();
    if (fPid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // A group of its own, so that Stop ends the helpers it starts too.
      ::setpgid(0, 0);
      if (::getppid() != parent)
        ::_exit(127);
      std::FILE* log = std::fopen(pLog.c_str(), "w");
      if (log) {
        ::dup2(::fileno(log), STDOUT_FILENO);
        ::dup2(::fileno(log), STDERR_FILENO);
      }
      std::vector<char*> argv;
      for (std::string& argument : pArguments)
        argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    if (fPid < 0)
      return false;
    return test::WaitUntil([&] { return test::LoopbackPortAnswers(pPort) || !Running(); }) && Running();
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
    ::kill(-fPid, SIGKILL);
    ::kill(fPid, SIGKILL);
    int status = 0;
    ::waitpid(fPid, &status, 0);
    fPid = -1;
  }

private:
  pid_t fPid = -1;
};

struct TToolRun {
  int ExitCode = -1;
  std::string Output;
};

/// Runs a shell command line (a reference tool) and collects its output.
inline TToolRun RunTool(const std::string& pCommand) {
  TToolRun run;
  std::FILE* pipe = ::popen((pCommand + " 2>&1").c_str(), "r");
  if (!pipe)
    return run;
  char buffer[4096];
  size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    run.Output.append(buffer, read);
  const int status = ::pclose(pipe);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

inline std::string Quoted(const std::string& pText) {
  std::string result = "'";
  for (char c : pText)
    result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

inline void WriteText(const fs::path& pPath, const std::string& pText) {
  std::ofstream(pPath, std::ios::binary) << pText;
}

} // namespace norvane::nettest
