// A program put first on the PATH in place of a real one (pkexec,
// xdg-email) for one test: each run records its arguments and environment,
// runs the test's own lines if it set any, and ends with the code the test
// chose. So no test needs root rights, a mail program or a password prompt,
// and each can read back exactly what the program handed over.
#pragma once

#include "tests/support/EnvScope.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace norvane::test {

class TStandInProgram {
public:
  /// Makes pName in a new folder below $TMPDIR and puts the folder first on
  /// the PATH for the object's life.
  explicit TStandInProgram(const std::string& pName) {
    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "norvane-standin-XXXXXX").string();
    if (!::mkdtemp(folder.data()))
      return;
    fFolder = folder;
    fs::create_directories(fFolder / "runs");
    const fs::path program = fFolder / "bin" / pName;
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\n"
                              "dir='"
                           << fFolder.string()
                           << "'\n"
                              "i=0\n"
                              "while ! mkdir \"$dir/runs/$i\" 2>/dev/null; do i=$((i+1)); done\n"
                              "run=\"$dir/runs/$i\"\n"
                              ": > \"$run/argv\"\n"
                              "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$run/argv\"; done\n"
                              "env -0 > \"$run/env\"\n"
                              "code=$(cat \"$dir/exit-code\" 2>/dev/null || echo 0)\n"
                              "if [ -f \"$dir/lines\" ]; then . \"$dir/lines\"; fi\n"
                              ": > \"$run/done\"\n"
                              "exit \"$code\"\n";
    fs::permissions(program, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    const std::string newPath =
        (fFolder / "bin").string() + ":" + (path ? path : "/usr/local/bin:/usr/bin:/bin");
    fPath.emplace("PATH", newPath.c_str());
  }
  ~TStandInProgram() {
    fPath.reset();
    std::error_code ignored;
    if (!fFolder.empty())
      std::filesystem::remove_all(fFolder, ignored);
  }
  TStandInProgram(const TStandInProgram&) = delete;
  TStandInProgram& operator=(const TStandInProgram&) = delete;

  bool Made() const { return fPath.has_value(); }
  /// The code every later run ends with.
  void SetExitCode(int pCode) { std::ofstream(fFolder / "exit-code") << pCode << "\n"; }
  /// Shell lines every later run runs after recording (before it ends; "$run"
  /// is its record's folder, "$code" the code it will end with).
  void SetLines(const std::string& pLines) { std::ofstream(fFolder / "lines") << pLines << "\n"; }

  /// The number of runs that have ended.
  size_t FinishedRuns() const {
    size_t count = 0;
    while (std::filesystem::exists(RunFolder(count) / "done"))
      ++count;
    return count;
  }
  /// The arguments of run pRun (0 the first), without the program's name.
  std::vector<std::string> Arguments(size_t pRun) const {
    return Split(Read(RunFolder(pRun) / "argv"));
  }
  /// An environment variable of run pRun; nullopt when it was not set.
  std::optional<std::string> Environment(size_t pRun, const std::string& pName) const {
    for (const std::string& entry : Split(Read(RunFolder(pRun) / "env")))
      if (entry.compare(0, pName.size() + 1, pName + "=") == 0)
        return entry.substr(pName.size() + 1);
    return std::nullopt;
  }

  /// A file the test's lines wrote into run pRun's record ("$run/name").
  std::string RunFile(size_t pRun, const std::string& pName) const {
    return Read(RunFolder(pRun) / pName);
  }

private:
  std::filesystem::path RunFolder(size_t pRun) const {
    return fFolder / "runs" / std::to_string(pRun);
  }
  static std::string Read(const std::filesystem::path& pPath) {
    std::ifstream file(pPath, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  static std::vector<std::string> Split(const std::string& pText) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = pText.find('\0', start)) != std::string::npos; start = end + 1)
      parts.push_back(pText.substr(start, end - start));
    return parts;
  }

  std::filesystem::path fFolder;
  std::optional<TEnvScope> fPath;
};

} // namespace norvane::test
