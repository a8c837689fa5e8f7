// What the printing tests share: a private folder, running the PDF
// checkers (poppler's pdfinfo, pdftotext and pdffonts, qpdf) and reading
// their output, and the settings of a generated list.
#pragma once

#include "export/ExportFramework.h"
#include "tests/export/CanvasRecorder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace norvane::test {

/// A folder of the test's own, removed at its end.
class TPrintFolder {
public:
  TPrintFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "norvane-print-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed");
    fPath = pattern;
  }
  ~TPrintFolder() {
    std::error_code error;
    std::filesystem::permissions(fPath, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(fPath, error);
  }
  std::string operator/(std::string_view pName) const { return (fPath / pName).string(); }
  const std::filesystem::path& Path() const { return fPath; }

private:
  std::filesystem::path fPath;
};

inline std::string Quoted(const std::string& pText) {
  std::string quoted = "'";
  for (char c : pText)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

/// Runs a shell command; its standard output, and its exit code in pCode.
inline std::string RunCommand(const std::string& pCommand, int* pCode = nullptr) {
  std::string output;
  FILE* pipe = ::popen(pCommand.c_str(), "r");
  if (!pipe)
    return output;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, got);
  const int status = ::pclose(pipe);
  if (pCode)
    *pCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

inline bool HaveTool(const char* pName) {
  int code = 0;
  RunCommand(std::string("command -v ") + pName + " >/dev/null 2>&1", &code);
  return code == 0;
}

#define NORVANE_REQUIRE_PDF_TOOLS()                                                                \
  if (!HaveTool("pdfinfo") || !HaveTool("pdftotext") || !HaveTool("pdffonts") ||                   \
      !HaveTool("qpdf"))                                                                           \
  GTEST_SKIP() << "poppler-utils and qpdf are needed (scripts/install-deps installs them)"

/// The value of a pdfinfo field ("Title", "Page size", …).
inline std::string PdfInfoField(const std::string& pFile, const std::string& pField) {
  std::istringstream lines(RunCommand("pdfinfo " + Quoted(pFile) + " 2>&1"));
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(pField + ":", 0) == 0) {
      const size_t value = line.find_first_not_of(' ', pField.size() + 1);
      return value == std::string::npos ? std::string() : line.substr(value);
    }
  return {};
}

inline std::string PdfText(const std::string& pFile, bool pLayout = false) {
  return RunCommand(std::string("pdftotext ") + (pLayout ? "-layout " : "") + Quoted(pFile) +
                    " - 2>&1");
}

/// The footers' "Page n" texts of a PDF, in order.
inline std::vector<std::string> Footers(const std::string& pFile) {
  std::vector<std::string> footers;
  const std::string text = PdfText(pFile);
  for (size_t at = text.find("Page "); at != std::string::npos; at = text.find("Page ", at + 1))
    footers.push_back(text.substr(at, text.find('\n', at) - at));
  return footers;
}

inline TListExportSettings GeneratedList(int pRows, std::string pTitle = "Norvane Report") {
  TListExportSettings settings;
  settings.Lists = {std::make_shared<TGeneratedRows>(pRows)};
  settings.TitleLine = std::move(pTitle);
  return settings;
}

inline std::string FileBytes(const std::string& pPath) {
  std::ifstream in(pPath, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

} // namespace norvane::test
