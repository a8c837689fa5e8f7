// Files of tests on disk: a temporary folder that is removed again, small
// files written and read whole, a tree of files with awkward names, and a
// shell command's exit code with what it printed.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace norvane::test {

/// Runs a shell command; its exit code (-1 when it did not end normally),
/// what it printed on stdout and stderr in pOutput.
inline int Shell(const std::string& pCommand, std::string* pOutput = nullptr) {
  FILE* pipe = ::popen((pCommand + " 2>&1").c_str(), "r");
  if (!pipe)
    return -1;
  std::string output;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, got);
  const int status = ::pclose(pipe);
  if (pOutput)
    *pOutput = output;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void WriteFile(const std::string& pPath, const std::string& pContent) {
  std::filesystem::create_directories(std::filesystem::path(pPath).parent_path());
  std::ofstream file(pPath, std::ios::binary);
  file << pContent;
}

inline std::string ReadFile(const std::string& pPath) {
  std::ifstream file(pPath, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

/// Whether anything is at pPath, a dangling symbolic link too.
inline bool Exists(const std::string& pPath) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(pPath, error));
}

/// A folder made for one test (in pParent, default the system's temporary
/// folder) and removed with everything in it afterwards.
class TTempFolder {
public:
  explicit TTempFolder(const std::string& pParent = std::filesystem::temp_directory_path()) {
    std::string pattern = pParent + "/norvane-files-XXXXXX";
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed");
    fPath = pattern;
  }
  ~TTempFolder() {
    std::error_code error;
    std::filesystem::remove_all(fPath, error);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  const std::string& Path() const { return fPath; }
  std::string operator/(const std::string& pName) const { return fPath + "/" + pName; }
  /// The names in the folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fPath))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

private:
  std::string fPath;
};

/// The awkward names of the tree tests: blanks, quotes, "$", a backquote, a
/// newline, a leading "-".
inline std::vector<std::string> AwkwardNames() {
  return {"plain.txt", "with blank.txt", "it's.txt", "say \"hi\".txt", "$HOME",
          "back`tick`.txt", "new\nline.txt", "-dash.txt", "a\\b.txt"};
}

/// A tree below pRoot: every awkward name as a file at the top and in two
/// sub-folders (one named with a leading "-" and a "$"), an empty folder and
/// a symbolic link.
inline void MakeAwkwardTree(const std::string& pRoot) {
  int n = 0;
  for (const std::string& folder : {std::string(), std::string("-sub $x"), std::string("q'uote/deep `d`")})
    for (const std::string& name : AwkwardNames())
      WriteFile(pRoot + (folder.empty() ? "" : "/" + folder) + "/" + name,
                "content " + std::to_string(++n) + " of " + name + "\n");
  std::filesystem::create_directories(pRoot + "/empty $dir");
  std::filesystem::create_symlink("plain.txt", pRoot + "/link to plain");
}

/// The lines of a text, split at LF (a CR before it dropped).
inline std::vector<std::string> Lines(const std::string& pText) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream stream(pText);
  while (std::getline(stream, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

inline int CountContaining(const std::vector<std::string>& pLines, const std::string& pText) {
  int count = 0;
  for (const auto& line : pLines)
    count += line.find(pText) != std::string::npos ? 1 : 0;
  return count;
}

} // namespace norvane::test
