// Fixtures of the shell tests: a temporary folder, a desktop of its own (HOME,
// the XDG folders and user-dirs.dirs pointed into it) and running a command
// for its output.
#pragma once

#include "shell/ItemIdList.h"
#include "tests/support/EnvScope.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace norvane::test {

/// A folder made with mkdtemp, removed with everything in it at the end
/// (folders without permissions made writable first).
class TShellTempDir {
public:
  TShellTempDir() {
    std::string pattern = "/tmp/norvane-shell-XXXXXX";
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed");
    fPath = pattern;
  }
  ~TShellTempDir() {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(
             fPath, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
      if (it->is_directory(error) && !it->is_symlink(error))
        ::chmod(it->path().c_str(), 0777);
    ::chmod(fPath.c_str(), 0777);
    std::filesystem::remove_all(fPath, error);
  }
  TShellTempDir(const TShellTempDir&) = delete;
  TShellTempDir& operator=(const TShellTempDir&) = delete;

  const std::string& Path() const { return fPath; }
  std::string operator/(std::string_view pName) const { return fPath + "/" + std::string(pName); }

private:
  std::string fPath;
};

inline void WriteFile(const std::string& pPath, std::string_view pText) {
  std::filesystem::create_directories(std::filesystem::path(pPath).parent_path());
  std::ofstream out(pPath, std::ios::binary);
  out << pText;
}

inline void MakeDir(const std::string& pPath) {
  std::filesystem::create_directories(pPath);
}

/// A home of its own: HOME, XDG_CONFIG_HOME and XDG_DATA_HOME inside a
/// temporary folder, the XDG_*_DIR variables unset, the special-folder
/// cache reset before and after.
class TTestDesktop {
public:
  TTestDesktop()
      : fHome("HOME", (fRoot / "home").c_str()),
        fConfig("XDG_CONFIG_HOME", (fRoot / "config").c_str()),
        fData("XDG_DATA_HOME", (fRoot / "data").c_str()) {
    for (const char* name :
         {"XDG_DESKTOP_DIR", "XDG_DOCUMENTS_DIR", "XDG_DOWNLOAD_DIR", "XDG_MUSIC_DIR",
          "XDG_PICTURES_DIR", "XDG_PUBLICSHARE_DIR", "XDG_TEMPLATES_DIR", "XDG_VIDEOS_DIR"})
      fUnset.emplace_back(std::make_unique<TEnvScope>(name, nullptr));
    MakeDir(Home());
    MakeDir(fRoot / "config");
    MakeDir(fRoot / "data");
    TVellItemIdList::ResetSpecialFolderCache();
  }
  ~TTestDesktop() { TVellItemIdList::ResetSpecialFolderCache(); }

  std::string Home() const { return fRoot / "home"; }
  std::string Config() const { return fRoot / "config"; }
  std::string Data() const { return fRoot / "data"; }
  std::string Root() const { return fRoot.Path(); }
  void WriteUserDirs(std::string_view pText) {
    WriteFile(Config() + "/user-dirs.dirs", pText);
    TVellItemIdList::ResetSpecialFolderCache();
  }

private:
  TShellTempDir fRoot;
  TEnvScope fHome;
  TEnvScope fConfig;
  TEnvScope fData;
  std::vector<std::unique_ptr<TEnvScope>> fUnset;
};

/// The standard output of a program run with the arguments (no shell), its
/// last line end removed; nullopt when it cannot be run or fails.
inline std::optional<std::string> RunForOutput(const std::vector<std::string>& pArguments) {
  int fds[2];
  if (::pipe(fds) != 0)
    return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0)
    return std::nullopt;
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<char*> argv;
    for (const std::string& argument : pArguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fds[0], buffer, sizeof buffer);
    if (count <= 0)
      break;
    output.append(buffer, static_cast<size_t>(count));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  if (!output.empty() && output.back() == '\n')
    output.pop_back();
  return output;
}

} // namespace norvane::test
