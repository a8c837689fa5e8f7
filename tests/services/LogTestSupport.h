// A private temporary folder per test and file reading, for the tests of the
// log-file handler and the debug log.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace norvane::logtest {

/// A folder below the system's temporary folder, removed with everything in
/// it when the object goes.
class TTempFolder {
public:
  TTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvane-log-XXXXXX").string();
    if (::mkdtemp(pattern.data()))
      fPath = pattern;
    EXPECT_FALSE(fPath.empty());
  }
  ~TTempFolder() {
    std::error_code error;
    std::filesystem::remove_all(fPath, error);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::string& Path() const { return fPath; }
  std::string operator/(const std::string& pName) const { return fPath + "/" + pName; }

private:
  std::string fPath;
};

/// The whole file; empty when it is missing.
inline std::string ReadFile(const std::string& pPath) {
  std::ifstream file(pPath, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& pPath, const std::string& pText) {
  std::ofstream file(pPath, std::ios::binary | std::ios::trunc);
  file << pText;
}

/// The "\r\n"-ended lines of a text (a last line without an end is kept).
inline std::vector<std::string> SplitLines(const std::string& pText) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < pText.size()) {
    size_t end = pText.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(pText.substr(start));
      break;
    }
    lines.push_back(pText.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

inline constexpr const char* cBom = "\xEF\xBB\xBF";

} // namespace norvane::logtest
