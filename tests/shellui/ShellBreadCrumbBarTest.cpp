// The breadcrumb bar against the file system: its segments, its drop-downs
// beside `find`, typed paths that navigate or say why not, and that nothing
// typed is handed to the desktop's opener but a web address.
#include "shellui/ShellBreadCrumbBar.h"

#include "platform/ErrorCodes.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;

constexpr int cBarHangBound = 120000;

class ShellBreadCrumbBarTest : public testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/norvane-breadcrumb-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fRoot = pattern;
    for (const char* folder : {"one/two/three", "one/zwei", "one/Two", "one/.hid", "other"})
      fs::create_directories(fRoot + "/" + folder);
    std::ofstream(fRoot + "/one/file.txt") << "x";
    std::ofstream(fRoot + "/one/run.sh") << "#!/bin/sh\n";
    fs::permissions(fRoot + "/one/run.sh", fs::perms::owner_all);
    fBar.OpenUrl = [this](const std::string& pUrl) { fOpened.push_back(pUrl); };
    fBar.resize(700, 30);
    fBar.show();
  }
  void TearDown() override { fs::remove_all(fRoot); }

  static std::set<std::string> FindSubFolders(const std::string& pDir) {
    const std::string command =
        "find '" + pDir + "' -mindepth 1 -maxdepth 1 -type d -not -name '.*'";
    std::set<std::string> result;
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[4096];
    while (pipe && std::fgets(line, sizeof line, pipe)) {
      std::string path = line;
      path.pop_back();
      result.insert(path);
    }
    if (pipe)
      ::pclose(pipe);
    return result;
  }

  std::string fRoot;
  std::vector<std::string> fOpened;
  TVellShellBreadCrumbBar fBar;
};

TEST_F(ShellBreadCrumbBarTest, SegmentsRunFromTheRootToThePath) {
  fBar.SetRootedAtFileSystemFolder(fRoot);
  ASSERT_TRUE(fBar.SetPath(fRoot + "/one/two/three"));
  EXPECT_EQ(fBar.SegmentPaths(),
            (std::vector<std::string>{fRoot, fRoot + "/one", fRoot + "/one/two",
                                      fRoot + "/one/two/three"}));
  EXPECT_EQ(fBar.SegmentButton(2)->text(), QStringLiteral("two"));
  // A file shows its folder; outside the root nothing changes.
  ASSERT_TRUE(fBar.SetPath(fRoot + "/one/file.txt"));
  EXPECT_EQ(fBar.Path(), fRoot + "/one");
  EXPECT_FALSE(fBar.SetPath("/"));
  EXPECT_FALSE(fBar.SetPath(fRoot + "/none"));
  EXPECT_EQ(fBar.Path(), fRoot + "/one");
  // A segment's caption goes there.
  fBar.SetPath(fRoot + "/one/two/three");
  fBar.SegmentButton(1)->click();
  EXPECT_EQ(fBar.Path(), fRoot + "/one");
}

TEST_F(ShellBreadCrumbBarTest, EachDropDownListsWhatFindLists) {
  fBar.SetRootedAtFileSystemFolder(fRoot);
  fBar.SetPath(fRoot + "/one/two/three");
  for (int segment = 0; segment < 4; ++segment) {
    fBar.ShowDropDown(segment);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fBar.IsListing(); }, cBarHangBound));
    ASSERT_NE(fBar.DropDownMenu(), nullptr);
    std::set<std::string> listed;
    std::string bold;
    for (QAction* action : fBar.DropDownMenu()->actions()) {
      listed.insert(action->data().toString().toStdString());
      if (action->font().bold())
        bold = action->data().toString().toStdString();
    }
    const std::string folder = fBar.SegmentPaths()[segment];
    EXPECT_EQ(listed, FindSubFolders(folder)) << folder;
    EXPECT_EQ(bold, segment < 3 ? fBar.SegmentPaths()[segment + 1] : std::string()) << folder;
    fBar.DropDownMenu()->hide();
  }
  // A row of the drop-down navigates.
  fBar.ShowDropDown(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !fBar.IsListing(); }, cBarHangBound));
  for (QAction* action : fBar.DropDownMenu()->actions())
    if (action->text() == QStringLiteral("zwei"))
      action->trigger();
  EXPECT_EQ(fBar.Path(), fRoot + "/one/zwei");
}

TEST_F(ShellBreadCrumbBarTest, ALongDropDownShowsEighteenRowsAndScrolls) {
  for (int i = 0; i < 40; ++i)
    fs::create_directories(fRoot + "/many/f" + std::to_string(100 + i));
  fBar.SetRootedAtFileSystemFolder(fRoot);
  fBar.SetPath(fRoot + "/many");
  fBar.ShowDropDown(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !fBar.IsListing(); }, cBarHangBound));
  QMenu& menu = *fBar.DropDownMenu();
  ASSERT_EQ(menu.actions().size(), 40);
  ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, cBarHangBound));
  const QRect first = menu.actionGeometry(menu.actions().front());
  EXPECT_LE(menu.height(), first.height() * 19) << "at most 18 rows";
  EXPECT_GE(menu.height(), first.height() * 18);
  // One column: the last row lies below the first, not beside it.
  EXPECT_EQ(menu.actionGeometry(menu.actions().back()).left(), first.left());
  menu.hide();
}

TEST_F(ShellBreadCrumbBarTest, ATypedPathNavigatesAndABadOneSaysWhy) {
  fBar.SetRootedAtFileSystemFolder(fRoot);
  ::setenv("NORVANE_BREADCRUMB_TEST", fRoot.c_str(), 1);
  fBar.BeginEdit();
  ASSERT_TRUE(fBar.Editing());
  fBar.Editor()->setText(QStringLiteral("\"%NORVANE_BREADCRUMB_TEST%/one/Two\""));
  QTest::keyClick(fBar.Editor(), Qt::Key_Return);
  EXPECT_FALSE(fBar.Editing());
  EXPECT_EQ(fBar.Path(), fRoot + "/one/Two") << "case kept: Two is not two";

  struct TCase {
    std::string Text;
    std::string ErrorStart;
  };
  const std::string notFound = GetSystemErrorMessage(ERROR_PATH_NOT_FOUND);
  for (const TCase& bad :
       {TCase{fRoot + "/missing", notFound}, TCase{"relative/path", notFound},
        TCase{"/", "The path lies outside"}, TCase{"javascript:alert(1)", "Only web addresses"},
        TCase{"ftp://example.org/", "Only web addresses"}}) {
    fBar.BeginEdit();
    fBar.Editor()->setText(QString::fromStdString(bad.Text));
    QTest::keyClick(fBar.Editor(), Qt::Key_Return);
    EXPECT_TRUE(fBar.Editing()) << bad.Text << ": the edit stays open";
    EXPECT_TRUE(fBar.EditError().starts_with(bad.ErrorStart))
        << bad.Text << ": " << fBar.EditError();
    EXPECT_TRUE(fBar.EditError().ends_with(bad.Text)) << fBar.EditError();
    EXPECT_EQ(fBar.Path(), fRoot + "/one/Two");
    QTest::keyClick(fBar.Editor(), Qt::Key_Escape);
    EXPECT_FALSE(fBar.Editing());
  }
  ::unsetenv("NORVANE_BREADCRUMB_TEST");
}

TEST_F(ShellBreadCrumbBarTest, OnlyWebAddressesGoToTheDesktop) {
  fBar.SetRootedAtFileSystemFolder(fRoot);
  fBar.SetPath(fRoot + "/other");
  EXPECT_TRUE(fBar.ExecuteEditText("https://example.org"));
  EXPECT_TRUE(fBar.ExecuteEditText("http://example.org/a b"));
  // A program, a script or a file URL is never started: its folder shows.
  EXPECT_TRUE(fBar.ExecuteEditText(fRoot + "/one/run.sh"));
  EXPECT_EQ(fBar.Path(), fRoot + "/one");
  fBar.SetPath(fRoot + "/other");
  EXPECT_TRUE(fBar.ExecuteEditText("file://" + fRoot + "/one/file.txt"));
  EXPECT_EQ(fBar.Path(), fRoot + "/one");
  EXPECT_FALSE(fBar.ExecuteEditText("file:///usr/bin/xterm")) << "outside the root";
  EXPECT_EQ(fOpened, (std::vector<std::string>{"https://example.org", "http://example.org/a b"}));
}

TEST_F(ShellBreadCrumbBarTest, TabReachesEverySegmentInOrder) {
  fBar.SetRootedAtFileSystemFolder(fRoot);
  fBar.SetPath(fRoot + "/one/two/three");
  std::vector<QWidget*> chain;
  QWidget* first = fBar.SegmentButton(0);
  QWidget* widget = first;
  do {
    if (widget->isVisible() && widget->focusPolicy() & Qt::TabFocus)
      chain.push_back(widget);
    widget = widget->nextInFocusChain();
  } while (widget != first && chain.size() < 50);
  std::vector<QWidget*> expected;
  for (int i = 0; i < 4; ++i) {
    expected.push_back(fBar.SegmentButton(i));
    expected.push_back(fBar.SegmentArrow(i));
  }
  ASSERT_GE(chain.size(), expected.size());
  EXPECT_EQ(std::vector<QWidget*>(chain.begin(), chain.begin() + 8), expected);
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(fBar.SegmentButton(i)->accessibleName().isEmpty());
  // Down on a segment drops its folders down; F4 starts the edit mode.
  QTest::keyClick(fBar.SegmentButton(1), Qt::Key_Down);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !fBar.IsListing(); }, cBarHangBound));
  EXPECT_TRUE(fBar.DropDownMenu()->isVisible());
  fBar.DropDownMenu()->hide();
  QTest::keyClick(fBar.SegmentButton(1), Qt::Key_F4);
  EXPECT_TRUE(fBar.Editing());
}

} // namespace
} // namespace norvane
