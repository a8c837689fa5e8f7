// The local SMTP server of the mail tests: aiosmtpd on 127.0.0.1 (started
// and stopped by each test) and Python's email parser for what arrived.
#pragma once

#include "tests/services/NetTestServerSupport.h"
#include "tests/support/TestPaths.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace norvane::smtptest {

// Runs a Python SMTP server as a child process and lets a test read what reached it. TSmtpServer
// spawns the script with a port file and a folder, both under fFolder; Start polls the port file
// until it has text, and only then does Port give a usable number. The event log and the messages
// are read back from that same folder, so they go with the object.
constexpr const char* cPython = "/usr/bin/python3";

// The result is the shell's wait status: 0 only when the interpreter ran and the import worked, so
// a missing Python also gives false.
inline bool HasAiosmtpd() {
  return std::system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") == 0;
}

// Taken by value: the interpreter goes in front as argv[0], and data() needs strings that may be
// written to.
inline int RunPython(std::vector<std::string> pArguments) {
  pArguments.insert(pArguments.begin(), cPython);
  std::vector<char*> argv;
  for (std::string& argument : pArguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, cPython, nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, as a failed spawn does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string Script() {
  return test::SourceDir() + "/tests/export/SmtpTestServer.py";
}

/// One aiosmtpd process; the destructor stops it.
class TSmtpServer {
public:
  // A copy would hold the same process id and stop the process twice.
  TSmtpServer(const TSmtpServer&) = delete;
  TSmtpServer& operator=(const TSmtpServer&) = delete;
  TSmtpServer() = default;
  ~TSmtpServer() {
    if (fPid > 0) {
      ::kill(fPid, SIGTERM);
      int status = 0;
      ::waitpid(fPid, &status, 0);
    }
  }

  /// STARTTLS only (with the certificate) and AUTH required (alice/secret)
  /// as asked.
  bool Start(const std::string& pCert, const std::string& pKey, bool pAuth) {
    const std::string portFile = fFolder / "port";
    std::vector<std::string> arguments = {cPython, Script(), "--port-file", portFile,
                                          "--dir", fFolder.Path()};
    if (!pCert.empty())
      arguments.insert(arguments.end(), {"--cert", pCert, "--key", pKey});
    if (pAuth)
      arguments.push_back("--auth");
    // The pointers lead into the strings of arguments, which must not change from here on.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&fPid, cPython, nullptr, nullptr, argv.data(), environ) != 0) {
      fPid = -1;
      return false;
    }
    // When the time runs out fPid is kept, so the destructor still stops the process.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string port = logtest::ReadFile(portFile);
      if (!port.empty()) {
        fPort = std::stoi(port);
        return true;
      }
      int status = 0;
      if (::waitpid(fPid, &status, WNOHANG) == fPid) {
        // The child has ended and is reaped here; its id may be given to another process, so the
        // destructor must not signal it.
        fPid = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  int Port() const { return fPort; }
  std::string Events() const { return logtest::ReadFile(fFolder / "events.log"); }
  std::string MessageFile(int pIndex) const {
    return fFolder / ("message-" + std::to_string(pIndex) + ".eml");
  }
  bool HasMessage(int pIndex) const { return std::filesystem::exists(MessageFile(pIndex)); }

private:
  logtest::TTempFolder fFolder;
  pid_t fPid = -1;
  int fPort = 0;
};

inline void WriteBytes(const std::string& pPath, const std::string& pBytes) {
  // Binary mode keeps line ends as given, and the temporary stream closes the file before the
  // function returns.
  std::ofstream(pPath, std::ios::binary) << pBytes;
}

} // namespace norvane::smtptest
