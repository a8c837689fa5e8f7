// The shell tree as a screen reader reads it: an X server, a session bus and
// the accessibility bus of the test's own, this executable started again on
// the xcb platform with Qt's AT-SPI bridge on, showing the tree of a small
// folder, and a real AT-SPI client (pyatspi, tests/shellui/atspi_tree.py)
// reading it: the tree is named after its component name and its rows are
// the root and the folder's sub-folders as `find` lists them. Skips with the
// reason where Xvfb, dbus, the bus launcher or pyatspi is missing.
#include "shellui/ShellTree.h"
#include "tests/support/AtSpiDesktop.h"
#include "tests/support/ServeUntilInputEnds.h"

#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kApplication = "norvane-shelltree-atspi";
constexpr const char* kChildFolder = "NORVANE_SHELLTREE_ATSPI_FOLDER";

TEST(ShellTreeAtSpiTest, AScreenReaderReadsTheTreeByNameAndItsFolders) {
  test::TEnvScope alwaysOn("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  test::TAccessibilityDesktop desktop;
  if (!desktop.Missing().empty())
    GTEST_SKIP() << desktop.Missing();
  ASSERT_TRUE(desktop.Ready());
  const fs::path folder =
      fs::temp_directory_path() / fmt::format("norvane-tree-atspi-{}", ::getpid());
  for (const char* name : {"Reports", "Grüße", "a&b <c>", "zeta/deeper"})
    fs::create_directories(folder / name);
  std::set<std::string> expected{folder.string()};
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    expected.insert(entry.path().filename().string());
  {
    test::TEnvScope role(kChildFolder, folder.c_str());
    test::TLineProcess child(
        {"test_shellui", "--gtest_filter=ShellTreeAtSpiChild.*", "-platform", "xcb"},
        "/proc/self/exe");
    // GoogleTest's own lines come first on the child's output.
    for (const std::string& line : child.ReadUntil("ready"))
      ASSERT_FALSE(line.starts_with("(ended")) << line;
    test::TLineProcess reader({test::kPython, test::SourceDir() + "/tests/shellui/atspi_tree.py",
                               kApplication, "File System Shell Tree",
                               std::to_string(test::kDesktopHangMs / 1000)});
    EXPECT_EQ(reader.ReadLine(), "tree File System Shell Tree");
    std::set<std::string> rows;
    std::vector<std::string> headers;
    for (const std::string& line : reader.ReadUntil("end")) {
      if (line.starts_with("header ")) {
        headers.push_back(line.substr(7));
        continue;
      }
      ASSERT_TRUE(line.starts_with("row ")) << line;
      rows.insert(line.substr(4));
    }
    EXPECT_EQ(rows, expected);
    // The one column (its header hidden) is read as what it shows.
    for (const std::string& header : headers)
      EXPECT_EQ(header, "Name");
    EXPECT_EQ(reader.Finish(), 0u);
    EXPECT_EQ(child.Finish(), 0u);
  }
  fs::remove_all(folder);
}

// The child's part: runs only in the process the test above starts.
TEST(ShellTreeAtSpiChild, ShowsTheTreeUntilItsInputEnds) {
  const char* folder = std::getenv(kChildFolder);
  if (!folder || QGuiApplication::platformName() != QStringLiteral("xcb"))
    GTEST_SKIP() << "the child of ShellTreeAtSpiTest";
  QApplication::setApplicationName(kApplication);
  TVellShellTree tree;
  tree.setObjectName(QStringLiteral("FileSystemShellTree"));
  tree.SetRootedAtFileSystemFolder(folder);
  tree.resize(400, 300);
  tree.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tree.IsLoading(); }, test::kDesktopHangMs));
  EXPECT_EQ(test::ServeUntilInputEnds(*qApp), 0);
}

} // namespace
} // namespace norvane
