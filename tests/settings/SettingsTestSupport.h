// A private temporary folder per test and whole-file reading and writing, for
// the tests of the settings.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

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

  /// The path of pName inside the folder.
  std::string File(const std::string& pName) const { return (fPath / pName).string(); }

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
