// A private temporary folder per test and whole-file reading and writing, for
// the tests of the settings.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace norvane::settingstest {

/// A folder below the system's temporary folder, removed with everything in
/// it when the object goes.
class TTempFolder {
public:
  TTempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "norvane-settings-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed");
    fPath = pattern;
  }
  ~TTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(fPath, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::filesystem::path& Path() const { return fPath; }
  /// The path of pName inside the folder.
  std::string File(const std::string& pName) const { return (fPath / pName).string(); }
  /// The sorted names of the entries whose names start with pPrefix.
  std::vector<std::string> NamesStartingWith(const std::string& pPrefix = {}) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fPath)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(pPrefix))
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

private:
  std::filesystem::path fPath;
};

/// The whole file; empty when it is missing.
inline std::string ReadText(const std::string& pPath) {
  std::ifstream file(pPath, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

/// Replaces the file by pText.
inline void WriteText(const std::string& pPath, const std::string& pText) {
  std::ofstream(pPath, std::ios::binary | std::ios::trunc) << pText;
}

} // namespace norvane::settingstest
