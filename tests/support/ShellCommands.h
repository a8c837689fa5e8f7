// Small helpers of tests that ask real programs: whether a program is on the
// PATH, what a shell command prints, and a test of this program run again in
// a private session bus with a fresh keyring (the secret-service tests).
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace norvane::test {

inline bool HaveProgram(const char* pName) {
  return std::system(("command -v " + std::string(pName) + " >/dev/null 2>&1").c_str()) == 0;
}

/// pText in single quotes for a shell command line.
inline std::string ShellQuote(const std::string& pText) {
  std::string quoted = "'";
  for (char c : pText)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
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

/// The files below pTree as find walks them (-type f), one path each; an
/// empty set when find fails.
inline std::set<std::string> FilesFoundBy(const std::string& pTree) {
  int status = 0;
  const std::string output = CommandOutput("find " + ShellQuote(pTree) + " -type f", status);
  std::set<std::string> paths;
  if (status != 0)
    return paths;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    paths.insert(line);
  return paths;
}

/// The first program a private keyring session needs that is missing;
/// nullptr when all are there.
inline const char* MissingKeyringProgram() {
  for (const char* program : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"})
    if (!HaveProgram(program))
      return program;
  return nullptr;
}

/// Runs the test pFilter of this test program again, in a private session
/// bus of its own (so no connection outlives its bus), with a fresh home,
/// data and runtime folder and pChildVariable=1 in its environment. Its
/// output; its exit code in pStatus (-1: it could not be started).
inline std::string RunTestInPrivateSession(const std::string& pFilter,
                                           const std::string& pChildVariable, int& pStatus) {
  namespace fs = std::filesystem;
  std::string folder = (fs::temp_directory_path() / "norvane-keyring-XXXXXX").string();
  if (!::mkdtemp(folder.data())) {
    pStatus = -1;
    return "mkdtemp failed";
  }
  fs::create_directories(folder + "/data");
  fs::create_directories(folder + "/runtime");
  fs::permissions(folder + "/runtime", fs::perms::owner_all);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string command = "cd '" + folder + "' && HOME='" + folder + "' XDG_DATA_HOME='" +
                              folder + "/data' XDG_RUNTIME_DIR='" + folder + "/runtime' " +
                              pChildVariable + "=1 " + "timeout 120 dbus-run-session -- '" + self +
                              "' --gtest_filter=" + pFilter + " > '" + folder + "/child.log' 2>&1";
  const int status = std::system(command.c_str());
  pStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  int ignored = 0;
  std::string log = CommandOutput("cat '" + folder + "/child.log'", ignored);
  std::error_code error;
  fs::remove_all(folder, error);
  return log;
}

/// Inside such a session: an unlocked login keyring (its password is the
/// tests' own). True when the keyring daemon answered.
inline bool UnlockTestKeyring() {
  int status = 0;
  CommandOutput("printf 'norvane-test' | gnome-keyring-daemon --unlock --components=secrets",
                status);
  return status == 0;
}

} // namespace norvane::test
