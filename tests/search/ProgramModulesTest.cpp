// The program's loadable modules: the driver starts without the document,
// workbook, network and secret-service libraries (libcurl with its TLS,
// poppler, libzip, libxlsxwriter, libsecret with glib), loads the document
// module when a content search first opens a document, and a missing module makes those documents unreadable
// with the module named, while everything else still works.
#include "ContentTestSupport.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "export/detail/XlsxModule.h"
#include "platform/ProgramModule.h"
#include "platform/detail/SecretModule.h"
#include "search/detail/DocumentModule.h"
#include "services/detail/CurlModule.h"
#include "tests/support/TestPaths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;

struct TRun {
  int ExitCode = -1;
  std::string Output; // Standard output and error together.
};

/// Runs a shell command line; its output is collected.
TRun Shell(const std::string& pCommand) {
  TRun run;
  FILE* pipe = ::popen((pCommand + " 2>&1").c_str(), "r");
  if (!pipe)
    return run;
  char buffer[4096];
  size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    run.Output.append(buffer, read);
  const int status = ::pclose(pipe);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Quoted(const std::string& pText) {
  return "'" + pText + "'";
}

/// The file names of the driver's output lines.
std::set<std::string> Names(const std::string& pOutput) {
  std::set<std::string> names;
  std::istringstream lines(pOutput);
  for (std::string line; std::getline(lines, line);)
    if (const size_t slash = line.rfind('/'); slash != std::string::npos)
      names.insert(line.substr(slash + 1));
  return names;
}

TEST(ProgramModules, TheDriverStartsWithoutTheDocumentAndNetworkLibraries) {
  // The dynamic loader lists what it would load and runs nothing.
  const TRun run = Shell("LD_TRACE_LOADED_OBJECTS=1 " + Quoted(test::FindProgram()));
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  ASSERT_NE(run.Output.find("libc.so"), std::string::npos) << run.Output;
  for (const char* library : {"libcurl", "libpoppler", "libzip", "libxlsxwriter", "libminizip",
                              "libgnutls", "libnss3", "libssl", "libsmbclient", "libldap",
                              "libtalloc", "libsecret", "libglib", "libgio", "libgobject",
                              "libgcrypt"})
    EXPECT_EQ(run.Output.find(library), std::string::npos) << library << " is loaded at start";
}

TEST(ProgramModules, AMissingModuleOrEntryIsNamedInTheError) {
  struct TCase {
    std::string File;
    std::string Entry;
    std::string Named;
  };
  const TCase cases[] = {
      {"libnorvane-nosuch.so", "NorvaneNoSuch", "\"libnorvane-nosuch.so\" could not be loaded"},
      {std::string(detail::cDocumentModuleFile), "NorvaneNoSuch", "has no entry \"NorvaneNoSuch\""},
  };
  for (const TCase& c : cases) {
    try {
      ProgramModuleEntry(c.File, c.Entry);
      ADD_FAILURE() << c.File << " " << c.Entry << " was found";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode(), ERROR_MOD_NOT_FOUND) << c.File;
      EXPECT_NE(std::string(e.what()).find(c.Named), std::string::npos) << e.what();
    }
  }
}

TEST(ProgramModules, TheModulesOfThisBuildAnswerTheirVersionOnly) {
  using TDocumentEntry = detail::IDocumentModule* (*)(int);
  auto documents = reinterpret_cast<TDocumentEntry>(
      ProgramModuleEntry(detail::cDocumentModuleFile, detail::cDocumentModuleEntry));
  EXPECT_NE(documents(detail::cDocumentModuleVersion), nullptr);
  EXPECT_EQ(documents(detail::cDocumentModuleVersion + 1), nullptr);
  using TXlsxEntry = detail::IXlsxModule* (*)(int);
  auto xlsx = reinterpret_cast<TXlsxEntry>(
      ProgramModuleEntry(detail::cXlsxModuleFile, detail::cXlsxModuleEntry));
  EXPECT_NE(xlsx(detail::cXlsxModuleVersion), nullptr);
  EXPECT_EQ(xlsx(detail::cXlsxModuleVersion + 1), nullptr);
  using TCurlEntry = detail::ICurlModule* (*)(int);
  auto curl = reinterpret_cast<TCurlEntry>(
      ProgramModuleEntry(detail::cCurlModuleFile, detail::cCurlModuleEntry));
  ASSERT_NE(curl(detail::cCurlModuleVersion), nullptr);
  EXPECT_EQ(curl(detail::cCurlModuleVersion + 1), nullptr);
  try {
    ProgramModuleInterface<detail::ICurlModule>(detail::cCurlModuleFile, detail::cCurlModuleEntry,
                                                detail::cCurlModuleVersion + 1);
    ADD_FAILURE() << "another version was taken";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_MOD_NOT_FOUND);
    EXPECT_NE(std::string(e.what()).find("belongs to another build"), std::string::npos)
        << e.what();
  }
  using TSecretEntry = detail::ISecretModule* (*)(int);
  auto secrets = reinterpret_cast<TSecretEntry>(
      ProgramModuleEntry(detail::cSecretModuleFile, detail::cSecretModuleEntry));
  EXPECT_NE(secrets(detail::cSecretModuleVersion), nullptr);
  EXPECT_EQ(secrets(detail::cSecretModuleVersion + 1), nullptr);
  EXPECT_TRUE(curl(detail::cCurlModuleVersion)->IsHttpUrl("https://example.org/a"));
  EXPECT_FALSE(curl(detail::cCurlModuleVersion)->IsHttpUrl("ftp://example.org/a"));
}

TEST(ProgramModules, WithoutItsModuleTheContentSearchStillReadsPlainText) {
  contenttest::TTempFolder scratch;
  ASSERT_FALSE(scratch.Path().empty());
  const fs::path folder = fs::path(scratch.Path()) / "documents";
  fs::create_directories(folder);
  for (const char* name : {"sample.docx", "sample.pdf"})
    fs::copy_file(fs::path(test::TestDataDir()) / "documents" / name, folder / name);
  std::ofstream(folder / "note.txt") << "a quokka in plain text\n";
  const std::string arguments = " " + Quoted(folder.string()) + " --content quokka";

  // Beside its modules the driver reads every document.
  const TRun whole = Shell(Quoted(test::FindProgram()) + arguments);
  ASSERT_EQ(whole.ExitCode, 0) << whole.Output;
  EXPECT_EQ(Names(whole.Output), (std::set<std::string>{"note.txt", "sample.docx", "sample.pdf"}))
      << whole.Output;

  // A copy of the driver alone in a folder: no crash, the plain text is
  // still found, and the documents that need the module are not, with the
  // search's warning and a failed exit instead of a silent "no".
  const fs::path alone = fs::path(scratch.Path()) / "bin" / "norvane-find";
  fs::create_directories(alone.parent_path());
  fs::copy_file(test::FindProgram(), alone);
  const TRun without = Shell(Quoted(alone.string()) + arguments);
  EXPECT_EQ(without.ExitCode, 1) << without.Output;
  EXPECT_NE(without.Output.find("An error occurred while trying to load the content"),
            std::string::npos)
      << without.Output;
  const std::set<std::string> found = Names(without.Output);
  EXPECT_TRUE(found.count("note.txt")) << without.Output;
  EXPECT_FALSE(found.count("sample.docx")) << without.Output;
  EXPECT_FALSE(found.count("sample.pdf")) << without.Output;
}

} // namespace
} // namespace norvane
