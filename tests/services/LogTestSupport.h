// A private temporary folder per test and file reading, for the tests of the
// log-file handler and the debug log.
#pragma once

#include "tests/support/TempFiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace norvane::logtest {

using test::ReadFile;
using test::TTempFolder;
using test::WriteFile;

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
