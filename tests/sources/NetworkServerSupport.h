// The real servers of the network source tests (slapd, smbd, sshd) run as
// loopback server processes (tests/support/LoopbackServerProcess.h). Also
// the runner of the reference tools (ldapsearch, smbclient).
#pragma once

#include "tests/support/LoopbackServerProcess.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace norvane::nettest {

namespace fs = std::filesystem;

using test::KillProcessesNaming;
using test::PrivateFolder;
using test::TServerProcess;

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
