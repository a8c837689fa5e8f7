// The breadcrumb bar rooted at the desktop's places (home, the XDG user
// folders, the drives) and at the drives view, the special folders it
// navigates to, the drop-downs that leave out the kernel's file systems,
// and the combo button's hint.
#include "shell/ItemIdList.h"
#include "shellui/ShellBreadCrumbBar.h"
#include "shellui/ShellFolderItems.h"
#include "tests/support/EnvScope.h"
#include "tests/support/ShellCommands.h"

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <unistd.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;

constexpr int cRootsHangBound = 120000;

class ShellBreadCrumbBarRootsTest : public testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/norvane-crumbroots-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fRoot = pattern;
    fHome = fRoot + "/home";
    for (const char* folder : {"home/Docs/deep", "home/Music", "config", "other/inner"})
      fs::create_directories(fRoot + "/" + folder);
    std::ofstream(fRoot + "/config/user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n";
    fHomeScope = std::make_unique<test::TEnvScope>("HOME", fHome.c_str());
    fConfigScope =
        std::make_unique<test::TEnvScope>("XDG_CONFIG_HOME", (fRoot + "/config").c_str());
    TVellItemIdList::ResetSpecialFolderCache();
    fBar.resize(900, 30);
    fBar.show();
  }
  void TearDown() override {
    fConfigScope.reset();
    fHomeScope.reset();
    TVellItemIdList::ResetSpecialFolderCache();
    fs::remove_all(fRoot);
  }

  /// The drop-down of a segment: (path, text) of its rows, and the bold one.
  std::vector<std::pair<std::string, std::string>> DropDown(int pSegment, std::string* pBold) {
    fBar.ShowDropDown(pSegment);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fBar.IsListing(); }, cRootsHangBound));
    std::vector<std::pair<std::string, std::string>> rows;
    if (!fBar.DropDownMenu())
      return rows;
    for (QAction* action : fBar.DropDownMenu()->actions()) {
      if (action->isSeparator())
        continue;
      rows.emplace_back(action->data().toString().toStdString(), action->text().toStdString());
      if (pBold && action->font().bold())
        *pBold = rows.back().first;
    }
    fBar.DropDownMenu()->hide();
    return rows;
  }

  /// The mount points findmnt lists.
  static std::set<std::string> MountPoints() {
    int status = 0;
    std::istringstream lines(test::CommandOutput("findmnt -rn -o TARGET", status));
    std::set<std::string> points;
    for (std::string line; std::getline(lines, line);)
      points.insert(line);
    return points;
  }

  std::string fRoot;
  std::string fHome;
  std::unique_ptr<test::TEnvScope> fHomeScope;
  std::unique_ptr<test::TEnvScope> fConfigScope;
  TVellShellBreadCrumbBar fBar;
};

TEST_F(ShellBreadCrumbBarRootsTest, TheDesktopRootShowsAnEmptySegmentBeforeHomeOrTheFileSystem) {
  ASSERT_TRUE(fBar.SetRootedAt(TVellShellFolder::SF_DESKTOP));
  EXPECT_EQ(fBar.RootedAt(), TVellShellFolder::SF_DESKTOP);
  ASSERT_TRUE(fBar.SetPath(fHome + "/Docs/deep"));
  EXPECT_EQ(fBar.SegmentPaths(),
            (std::vector<std::string>{"", fHome, fHome + "/Docs", fHome + "/Docs/deep"}));
  EXPECT_TRUE(fBar.SegmentButton(0)->text().isEmpty());
  EXPECT_EQ(fBar.SegmentButton(0)->accessibleName(), QStringLiteral("Desktop"));
  EXPECT_EQ(fBar.SegmentButton(1)->text(), QStringLiteral("Home"));
  // Outside home the folders begin at the file system's root.
  ASSERT_TRUE(fBar.SetPath(fRoot + "/other/inner"));
  const std::vector<std::string> outside = fBar.SegmentPaths();
  ASSERT_GE(outside.size(), 3u);
  EXPECT_EQ(outside[0], "");
  EXPECT_EQ(outside[1], "/");
  EXPECT_EQ(outside.back(), fRoot + "/other/inner");
  EXPECT_EQ(fBar.SegmentButton(1)->text(), QStringLiteral("File System"));
  // The empty segment lists the places: home, the user folders, the drives.
  ASSERT_TRUE(fBar.SetPath(fHome + "/Music"));
  std::string bold;
  const auto places = DropDown(0, &bold);
  ASSERT_GE(places.size(), 4u);
  EXPECT_EQ(places[0], std::make_pair(fHome, std::string("Home")));
  EXPECT_EQ(places[1], std::make_pair(fHome + "/Docs", std::string("Docs")));
  EXPECT_EQ(places[2], std::make_pair(fHome + "/Music", std::string("Music")));
  EXPECT_EQ(places[3], std::make_pair(std::string("/"), std::string("File System")));
  const std::set<std::string> mounts = MountPoints();
  for (size_t i = 4; i < places.size(); ++i)
    EXPECT_TRUE(mounts.contains(places[i].first)) << places[i].first;
  EXPECT_EQ(bold, fHome);
  // Its caption opens that list too, and a row goes there.
  fBar.SegmentButton(0)->click();
  EXPECT_EQ(fBar.DropDownIndex(), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !fBar.IsListing(); }, cRootsHangBound));
  for (QAction* action : fBar.DropDownMenu()->actions())
    if (action->text() == QStringLiteral("Docs"))
      action->trigger();
  EXPECT_EQ(fBar.Path(), fHome + "/Docs");
}

TEST_F(ShellBreadCrumbBarRootsTest, SpecialFoldersNavigateAndRootTheBar) {
  using F = TVellShellFolder;
  ASSERT_TRUE(fBar.SetSpecialFolder(F::SF_PERSONAL));
  EXPECT_EQ(fBar.Path(), fHome + "/Docs");
  EXPECT_EQ(fBar.SpecialFolder(), F::SF_PERSONAL);
  ASSERT_TRUE(fBar.SetSpecialFolder(F::SF_DESKTOP));
  EXPECT_EQ(fBar.Path(), fHome) << "the desktop's places begin at home";
  EXPECT_EQ(fBar.SpecialFolder(), F::SF_PROFILE);
  ASSERT_TRUE(fBar.SetPath(fRoot + "/other"));
  EXPECT_EQ(fBar.SpecialFolder(), F::SF_FILESYSTEMFOLDER);
  // Values that stand for no folder change nothing.
  for (F value : {F::SF_FILESYSTEMFOLDER, F::SF_UNKNOWN, F::SF_INVALID, F::SF_BITBUCKET}) {
    EXPECT_FALSE(fBar.SetSpecialFolder(value)) << static_cast<int>(value);
    EXPECT_FALSE(fBar.SetRootedAt(value)) << static_cast<int>(value);
  }
  EXPECT_EQ(fBar.Path(), fRoot + "/other");
  EXPECT_EQ(fBar.RootedAt(), F::SF_FILESYSTEMFOLDER);
  // A user folder as root: navigation stays inside it.
  ASSERT_TRUE(fBar.SetRootedAt(F::SF_PERSONAL));
  EXPECT_EQ(fBar.RootedAt(), F::SF_PERSONAL);
  EXPECT_EQ(fBar.RootedAtFileSystemFolder(), fHome + "/Docs");
  EXPECT_EQ(fBar.Path(), fHome + "/Docs");
  EXPECT_FALSE(fBar.SetPath(fRoot + "/other"));
  ASSERT_TRUE(fBar.SetPath(fHome + "/Docs/deep"));
  EXPECT_EQ(fBar.SegmentPaths(), (std::vector<std::string>{fHome + "/Docs", fHome + "/Docs/deep"}));
  fBar.SetRootedAtFileSystemFolder("/");
  EXPECT_EQ(fBar.RootedAt(), F::SF_FILESYSTEMFOLDER);
}

TEST_F(ShellBreadCrumbBarRootsTest, TheDrivesRootBeginsAtTheDriveHoldingThePath) {
  ASSERT_TRUE(fBar.SetRootedAt(TVellShellFolder::SF_DRIVES));
  ASSERT_TRUE(fBar.SetPath(fRoot + "/other"));
  const std::vector<std::string> segments = fBar.SegmentPaths();
  ASSERT_GE(segments.size(), 3u);
  EXPECT_EQ(segments[0], std::string(cDrivesFolder));
  EXPECT_EQ(fBar.SegmentButton(0)->text(), QStringLiteral("Computer"));
  // The drive: the deepest mount point findmnt lists on the way.
  const std::set<std::string> mounts = MountPoints();
  EXPECT_TRUE(mounts.contains(segments[1])) << segments[1];
  EXPECT_TRUE(segments[1] == "/" || (fRoot + "/").starts_with(segments[1] + "/")) << segments[1];
  const auto drives = DropDown(0, nullptr);
  ASSERT_FALSE(drives.empty());
  EXPECT_EQ(drives.front().first, "/");
  for (const auto& [path, text] : drives)
    EXPECT_TRUE(mounts.contains(path)) << path;
}

TEST_F(ShellBreadCrumbBarRootsTest, FileSystemOnlyLeavesTheKernelsFileSystemsOut) {
  int status = 0;
  if (test::CommandOutput("findmnt -n -o FSTYPE /proc", status) != "proc")
    GTEST_SKIP() << "/proc is no proc mount here";
  fBar.SetRootedAtFileSystemFolder("/");
  ASSERT_TRUE(fBar.SetPath("/usr"));
  auto paths = [&] {
    std::set<std::string> listed;
    for (const auto& [path, text] : DropDown(0, nullptr))
      listed.insert(path);
    return listed;
  };
  std::set<std::string> all = paths();
  EXPECT_TRUE(all.contains("/proc"));
  EXPECT_TRUE(all.contains("/usr"));
  EXPECT_TRUE(all.contains("/tmp"));
  fBar.SetFileSystemOnly(true);
  EXPECT_TRUE(fBar.FileSystemOnly());
  EXPECT_EQ(fBar.SegmentPaths(), (std::vector<std::string>{"/", "/usr"}));
  std::set<std::string> real = paths();
  EXPECT_FALSE(real.contains("/proc"));
  if (test::CommandOutput("findmnt -n -o FSTYPE /sys", status) == "sysfs")
    EXPECT_FALSE(real.contains("/sys"));
  EXPECT_TRUE(real.contains("/usr"));
  EXPECT_TRUE(real.contains("/tmp")) << "a tmpfs holds the user's files";
}

TEST_F(ShellBreadCrumbBarRootsTest, TheComboButtonShowsItsHint) {
  EXPECT_TRUE(fBar.ComboButton()->toolTip().isEmpty()) << "none by default";
  EXPECT_FALSE(fBar.ComboButton()->accessibleName().isEmpty()) << "still read by name";
  fBar.SetComboButtonHint("Recent places");
  EXPECT_EQ(fBar.ComboButtonHint(), "Recent places");
  EXPECT_EQ(fBar.ComboButton()->toolTip(), QStringLiteral("Recent places"));
  fBar.SetComboButtonHint({});
  EXPECT_TRUE(fBar.ComboButton()->toolTip().isEmpty());
}

} // namespace
} // namespace norvane
