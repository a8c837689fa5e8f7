// The main window's result list as a screen reader reads it: the window is
// started again as a child of this executable on Xvfb with Qt's AT-SPI
// bridge on (a session and accessibility bus of the test's own), searches
// "*.txt" over a small folder given on its command line, and a real AT-SPI
// client (pyatspi) reads the list's table: its Name column is the files of
// the folder that match, as the file system lists them. Skips with the
// reason where Xvfb, dbus, the bus launcher or pyatspi is missing.
#include "app/MainForm.h"
#include "app/ResultListPresenter.h"
#include "searchui/CustomStyleDropdown.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/support/AtSpiDesktop.h"
#include "tests/support/ServeUntilInputEnds.h"
#include "ui/VirtualTree.h"

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kApplication = "norvane-atspi-main";
constexpr std::string_view kChildSwitch = "--norvane-test-child=atspi-main";

class ResultListAtSpiTest : public testing::Test {
protected:
  void SetUp() override {
    if (!fDesktop.Missing().empty())
      GTEST_SKIP() << fDesktop.Missing();
    ASSERT_TRUE(fDesktop.Ready());
    fFolder = fs::temp_directory_path() / fmt::format("norvane-atspi-main-{}", ::getpid());
    fs::create_directories(fFolder / "Reports" / "old.txt");
    for (const char* name : {"Quarterly Report.txt", "Grüße.txt", "notes.md", "Reports/2024.txt",
                             "Reports/a&b <c>.txt", "Reports/image.png"})
      std::ofstream(fFolder / name) << name;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!fFolder.empty())
      fs::remove_all(fFolder, ignored);
  }

  test::TEnvScope fAlwaysOn{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"};
  test::TAccessibilityDesktop fDesktop;
  fs::path fFolder;
};

TEST_F(ResultListAtSpiTest, TheNameColumnOfTheWindowsListReadOverAtSpiIsTheMatchingFiles) {
  // The files below the folder whose names match "*.txt" (folders are not
  // listed: the window includes files only).
  std::multiset<std::string> matching;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(fFolder))
    if (entry.is_regular_file() && entry.path().extension() == ".txt")
      matching.insert(entry.path().filename().string());
  ASSERT_EQ(matching.size(), 4u) << "the fixture's own count";

  test::TLineProcess child({"test_app", std::string(kChildSwitch), "-platform", "xcb",
                            fFolder.string(), std::to_string(matching.size())},
                           "/proc/self/exe");
  ASSERT_EQ(child.ReadLine(), "ready");
  std::unique_ptr<test::TLineProcess> reader =
      test::StartAtSpiReader("read", kApplication, "Search Result List");
  const std::optional<std::string> columns = reader->ReadLine();
  ASSERT_TRUE(columns.has_value()) << "the reader ended without a word";
  EXPECT_TRUE(columns->starts_with("columns Name|")) << *columns;
  std::multiset<std::string> names;
  for (const std::string& line : reader->ReadUntil("end")) {
    ASSERT_TRUE(line.starts_with("row ")) << line;
    names.insert(line.substr(4));
  }
  EXPECT_EQ(names, matching);
  EXPECT_EQ(reader->Finish(), 0u);
  EXPECT_EQ(child.Finish(), 0u);
}

} // namespace

namespace test {

/// The child: the main window over the folder argv[argc - 2], searching
/// "*.txt"; says "ready" once the list shows argv[argc - 1] rows and the
/// search has settled, and ends when its input does.
int RunResultListAtSpiChild(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(kApplication);
  if (argc < 4) {
    std::cerr << "no folder or count" << std::endl;
    return 2;
  }
  const std::string folder = argv[argc - 2];
  const uint32_t rows = static_cast<uint32_t>(std::stoul(argv[argc - 1]));
  TChildMainWindow child("norvane-atspi-main");
  fs::create_directory(child.Root() / "pinned");
  child.Options->SetPinnedPaths({(child.Root() / "pinned").string() + "/"});
  TMainForm& window = child.Window();
  window.SearchComboBox()->SetText("*.txt");
  window.HandleCommandLine("\"" + folder + "\"");
  TVirtualStringTreeEx& list = *window.SearchResultList();
  if (!child.ProcessUntil(
          [&] {
            return child.Search->GetStartCount() > 0 && child.Search->IsSettled() &&
                   list.VisibleCount() == rows;
          },
          kDesktopHangMs)) {
    std::cerr << "the list shows " << list.VisibleCount() << " rows of " << rows << std::endl;
    return 2;
  }
  return test::ServeUntilInputEnds(application);
}

} // namespace test
} // namespace norvane
