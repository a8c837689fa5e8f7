// Small helpers of tests that ask real programs: whether a program is on the
// PATH, and what a shell command prints.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace norvane::test {

inline bool HaveProgram(const char* pName) {
  return std::system(("command -v " + std::string(pName) + " >/dev/null 2>&1").c_str()) == 0;
}

/// What a shell command prints on stdout (trailing newlines removed); its
/// exit code in pStatus (-1 when it did not end normally).
inline std::string CommandOutput(const std::string& pCommand, int& pStatus) {
  std::string text;
  FILE* pipe = ::popen(pCommand.c_str(), "r");
  if (!pipe) {
    pStatus = -1;
    return text;
  }
  std::array<char, 256> buffer{};
  while (size_t count = std::fread(buffer.data(), 1, buffer.size(), pipe))
    text.append(buffer.data(), count);
  const int status = ::pclose(pipe);
  pStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

} // namespace norvane::test
