// Helpers of the content-search tests: a private temporary folder, files
// written as bytes, text converted with iconv and counts from grep, so that
// the search is checked against tools that know nothing of our code.
#pragma once

#include "tests/support/TempFiles.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace norvane::contenttest {

using test::TTempFolder;

inline void WriteFile(const std::string& pPath, std::string_view pBytes) {
  std::ofstream file(pPath, std::ios::binary | std::ios::trunc);
  file.write(pBytes.data(), static_cast<std::streamsize>(pBytes.size()));
}

inline std::string ReadFile(const std::string& pPath) {
  std::ifstream file(pPath, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

/// pText in single quotes for /bin/sh.
inline std::string ShellQuote(std::string_view pText) {
  std::string quoted = "'";
  for (const char c : pText) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

/// Runs a shell command; its standard output, and its exit code in pCode.
inline std::string Run(const std::string& pCommand, int& pCode) {
  std::string output;
  FILE* pipe = ::popen(pCommand.c_str(), "r");
  if (!pipe) {
    pCode = -1;
    return output;
  }
  char buffer[4096];
  size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, read);
  const int status = ::pclose(pipe);
  pCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

/// The file pSource (UTF-8) converted by iconv to pEncoding ("UTF-16LE",
/// "CP1252") into pTarget.
inline void Iconv(const std::string& pSource, const std::string& pEncoding,
                  const std::string& pTarget) {
  int code = 0;
  Run("iconv -f UTF-8 -t " + pEncoding + " " + ShellQuote(pSource) + " > " + ShellQuote(pTarget),
      code);
  ASSERT_EQ(code, 0) << "iconv to " << pEncoding << " failed for " << pSource;
}

/// grep -c with pOptions ("-F", "-F -i", "-P") for pPattern in pFile, in a
/// UTF-8 locale: the number of lines that match.
inline int GrepCount(const std::string& pOptions, std::string_view pPattern,
                     const std::string& pFile) {
  int code = 0;
  const std::string output = Run("LC_ALL=C.UTF-8 grep -c " + pOptions + " -e " +
                                     ShellQuote(pPattern) + " " + ShellQuote(pFile),
                                 code);
  EXPECT_TRUE(code == 0 || code == 1) << "grep failed for " << pPattern;
  return std::atoi(output.c_str());
}

/// The 1-based numbers of the lines of pFile that grep matches.
inline std::set<int> GrepLines(const std::string& pOptions, std::string_view pPattern,
                               const std::string& pFile) {
  int code = 0;
  const std::string output =
      Run("LC_ALL=C.UTF-8 grep -n " + pOptions + " -e " + ShellQuote(pPattern) + " " +
              ShellQuote(pFile) + " | cut -d: -f1",
          code);
  std::set<int> lines;
  std::istringstream stream(output);
  for (int line = 0; stream >> line;)
    lines.insert(line);
  return lines;
}

/// The separators of the content search as a PCRE class, and a whole-word
/// expression of a literal built from it for grep -P.
inline constexpr std::string_view cSeparatorClass =
    "\\x00\\t\\n\\r\\x20-\\x2A\\x2C-\\x2F\\x3A-\\x3C\\x3E-\\x40\\x5B-\\x60\\x7B-\\x7E";
inline std::string WholeWordRegEx(std::string_view pLiteral) {
  const std::string sep(cSeparatorClass);
  return "(?<![^" + sep + "])\\Q" + std::string(pLiteral) + "\\E(?![^" + sep + "])";
}

} // namespace norvane::contenttest
