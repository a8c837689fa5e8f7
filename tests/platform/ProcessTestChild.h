// The child program of the process tests: the test executable itself,
// started again with "--norvane-test-child" and a mode. A static object in the
// including test file runs the mode before GoogleTest's main and ends the
// process, so the tests need no helper program of their own.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace norvane::proctest {

inline constexpr std::string_view kChildSwitch = "--norvane-test-child";

inline void WriteAll(int pFd, std::string_view pBytes) {
  while (!pBytes.empty()) {
    const ssize_t written = ::write(pFd, pBytes.data(), pBytes.size());
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      ::_exit(90);
    pBytes.remove_prefix(static_cast<size_t>(written));
  }
}

/// The arguments the child mode gets after the switch, for a spawn request:
/// {executable, "--norvane-test-child", mode, extra...}.
inline std::vector<std::string> ChildArguments(std::string_view pMode,
                                               std::vector<std::string> pExtra = {}) {
  char self[4096];
  const ssize_t got = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::vector<std::string> arguments{std::string(self, got > 0 ? static_cast<size_t>(got) : 0),
                                     std::string(kChildSwitch), std::string(pMode)};
  arguments.insert(arguments.end(), pExtra.begin(), pExtra.end());
  return arguments;
}

/// Modes:
///  argv            every later argument followed by a NUL byte on stdout
///  lines           every later argument as a line on stdout
///  error-lines     the same on stderr
///  fds             the open descriptors (but the one listing them), one a line
///  flood <bytes>   that many bytes to stdout and to stderr, interleaved
///  cat             stdin to stdout until the end of input
///  exit <code>     ends with the code
///  sleep           waits for a signal forever
///  stubborn        as sleep, ignoring SIGTERM
///  cwd             the current folder on stdout
inline int RunChildMode(const std::vector<std::string>& pArgs) {
  const std::string& mode = pArgs.at(0);
  if (mode == "argv") {
    for (size_t index = 1; index < pArgs.size(); ++index) {
      WriteAll(1, pArgs[index]);
      WriteAll(1, std::string_view("\0", 1));
    }
    return 0;
  }
  if (mode == "lines" || mode == "error-lines") {
    for (size_t index = 1; index < pArgs.size(); ++index) {
      WriteAll(mode == "lines" ? 1 : 2, pArgs[index]);
      WriteAll(mode == "lines" ? 1 : 2, "\n");
    }
    return 0;
  }
  if (mode == "fds") {
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr)
      return 91;
    const int own = ::dirfd(folder);
    std::string text;
    while (const dirent* entry = ::readdir(folder)) {
      if (entry->d_name[0] == '.')
        continue;
      if (std::atoi(entry->d_name) == own)
        continue;
      text += entry->d_name;
      text += '\n';
    }
    ::closedir(folder);
    WriteAll(1, text);
    return 0;
  }
  if (mode == "flood") {
    const size_t total = std::stoul(pArgs.at(1));
    const std::string chunk(4096, 'x');
    const std::string errorChunk(4096, 'e');
    for (size_t done = 0; done < total; done += chunk.size()) {
      const size_t size = std::min(chunk.size(), total - done);
      WriteAll(1, std::string_view(chunk).substr(0, size));
      WriteAll(2, std::string_view(errorChunk).substr(0, size));
    }
    return 0;
  }
  if (mode == "cat") {
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(0, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        return got == 0 ? 0 : 92;
      WriteAll(1, std::string_view(buffer, static_cast<size_t>(got)));
    }
  }
  if (mode == "exit")
    return std::atoi(pArgs.at(1).c_str());
  if (mode == "stubborn")
    ::signal(SIGTERM, SIG_IGN);
  if (mode == "sleep" || mode == "stubborn") {
    WriteAll(1, "ready\n");
    for (;;)
      ::pause();
  }
  if (mode == "cwd") {
    char folder[4096];
    if (::getcwd(folder, sizeof folder) == nullptr)
      return 93;
    WriteAll(1, folder);
    return 0;
  }
  return 99;
}

/// Runs the child mode when this process was started as a test child.
inline void RunAsChildIfAsked() {
  std::string all;
  {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    all.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    const size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  if (args.size() < 3 || args[1] != kChildSwitch)
    return;
  ::_exit(RunChildMode(std::vector<std::string>(args.begin() + 2, args.end())));
}

} // namespace norvane::proctest
