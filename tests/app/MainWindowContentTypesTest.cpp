// The main window's content search over files with and without an
// extension: typed into the search field, "content:" alone reads the types
// of the settings' content list, and a query that names file types reads
// those, files without an extension among them; each result list equals
// grep's list of the same files.
#include "app/MainForm.h"
#include "searchui/CustomStyleDropdown.h"
#include "tests/app/MainWindowTestSupport.h"

#include <QApplication>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace norvane {
namespace {

namespace fs = std::filesystem;

/// pText in single quotes for the shell.
std::string ShellWordForContentTypes(const std::string& pText) {
  std::string quoted = "'";
  for (const char c : pText)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class MainWindowContentTypesTest : public test::TMainWindowTest {
protected:
  MainWindowContentTypesTest() : TMainWindowTest("norvane-mainwin-content-types") {}

  /// The full paths grep lists for the word in pFolder, pFiles choosing
  /// which files it reads.
  static std::set<std::string> GrepFinds(const std::string& pFolder, const std::string& pWord,
                                         const std::string& pFiles) {
    const std::string command = "LC_ALL=C grep -rliF " + pFiles + " -e " +
                                ShellWordForContentTypes(pWord) + " " +
                                ShellWordForContentTypes(pFolder);
    std::set<std::string> paths;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char line[4096];
      while (std::fgets(line, sizeof line, pipe)) {
        std::string path(line);
        if (!path.empty() && path.back() == '\n')
          path.pop_back();
        paths.insert(path);
      }
      ::pclose(pipe);
    }
    return paths;
  }

  /// Types pQuery into the search field, presses Return and waits until
  /// the search has settled with the rows of pExpected.
  bool Search(const std::string& pQuery, const std::set<std::string>& pExpected) {
    fWindow->SearchComboBox()->SetEditFocus();
    fWindow->SearchComboBox()->SetText("");
    QTest::keyClicks(fWindow->SearchComboBox()->EditField(), QString::fromStdString(pQuery));
    QTest::keyClick(fWindow->SearchComboBox()->EditField(), Qt::Key_Return);
    return DriveUntil([&] { return fSearch->IsSettled() && ListedPaths() == pExpected; });
  }
};

TEST_F(MainWindowContentTypesTest, TypedContentSearchReadsTheNamedTypesOrElseTheContentTypes) {
  const std::string folder = fRoot + "/typed";
  fs::create_directories(folder + "/src");
  fs::create_directories(folder + "/notes");
  std::ofstream(folder + "/README") << "a wombat without an extension\n";
  std::ofstream(folder + "/src/array") << "template wombat array\n";
  std::ofstream(folder + "/src/vector.tcc") << "wombat in an implementation file\n";
  std::ofstream(folder + "/src/vector.h") << "wombat in a header\n";
  std::ofstream(folder + "/src/nothing") << "not the word\n";
  std::ofstream(folder + "/notes/plain.txt") << "Wombat in plain text\n";
  std::ofstream(folder + "/notes/Makefile") << "WOMBAT = 1\n";

  fOptions->SetSearchPaths({folder + "/"});
  TMainForm& window = MakeWindow();
  window.resize(1000, 600);
  window.HandleCommandLine("");
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(WaitForTheLocationsFills());

  struct TCase {
    const char* Query;
    const char* GrepFiles; ///< which files grep reads for the same list
  };
  const TCase cases[] = {
      {"content:wombat", "--include='*.txt' --include='*.h'"},
      {"ext:*. content:wombat", "--exclude='*.*'"},
      {"ext:*.*;*. content:wombat", ""},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Query);
    const std::set<std::string> expected = GrepFinds(folder, "wombat", row.GrepFiles);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(Search(row.Query, expected)) << ::testing::PrintToString(ListedPaths());
  }
}

} // namespace
} // namespace norvane
