// The scan-target chooser's folder page: the breadcrumb bar above the tree
// follows the tree's selection, and its segments and typed paths move the
// tree and the chosen target.
#include "searchui/ScanTargetChooser.h"
#include "shellui/ShellBreadCrumbBar.h"
#include "shellui/ShellTree.h"

#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;

constexpr int cHangBound = 120000;

TScanTargetPopup::TServices FolderServices() {
  TScanTargetPopup::TServices services;
  services.SupportedProtocols = [] { return std::vector<std::string>{"file:", "vdisk:"}; };
  services.Drives = [] { return std::vector<TScanTargetDrive>{{"/", "ext4", "/dev/sda1"}}; };
  services.ClipboardText = [] { return std::string(); };
  services.AzureRegistrationMissing = [] { return true; };
  services.ShowHelpTopic = [](int) {};
  return services;
}

TEST(ScanTargetChooserBreadCrumb, TheBarFollowsTheTreeAndDrivesIt) {
  std::string root = (fs::temp_directory_path() / "norvane-chooser-bar-XXXXXX").string();
  ASSERT_NE(::mkdtemp(root.data()), nullptr);
  fs::create_directories(root + "/Projects/Old");
  std::ofstream(root + "/disk.img") << "image";
  {
    TScanTargetPopup popup(nullptr, FolderServices());
    popup.show();
    popup.ShowPage(TScanTargetPage::stpDirectory);
    TVellShellBreadCrumbBar& bar = *popup.BreadCrumbBar();
    TVellShellTree& tree = *popup.FolderTree();
    ASSERT_TRUE(bar.isVisible());
    EXPECT_LT(bar.geometry().bottom(), tree.geometry().top()) << "the bar sits above the tree";

    // The tree's selection shows in the bar.
    ASSERT_TRUE(popup.SelectFolder(root + "/Projects/Old"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree.SelectedFolder() == root + "/Projects/Old"; },
                                cHangBound));
    EXPECT_EQ(bar.Path(), root + "/Projects/Old");
    const std::vector<std::string> segments = bar.SegmentPaths();
    ASSERT_GE(segments.size(), 3u);
    EXPECT_EQ(segments[segments.size() - 2], root + "/Projects");

    // A segment's caption moves the tree and the target.
    bar.SegmentButton(static_cast<int>(segments.size()) - 2)->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return tree.SelectedFolder() == root + "/Projects"; }, cHangBound));
    EXPECT_EQ(popup.ScanTarget().Path, root + "/Projects");

    // A typed path as well.
    bar.BeginEdit();
    bar.Editor()->setText(QString::fromStdString(root));
    QTest::keyClick(bar.Editor(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree.SelectedFolder() == root; }, cHangBound));
    EXPECT_EQ(popup.ScanTarget().Path, root);

    // An image chosen in the tree: the bar shows its folder, the choice
    // stays the image.
    ASSERT_TRUE(popup.SelectFolder(root + "/disk.img"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return tree.Selected() && tree.Selected()->Path() == root + "/disk.img"; },
        cHangBound));
    EXPECT_EQ(bar.Path(), root);
    EXPECT_EQ(tree.Selected()->Path(), root + "/disk.img");
  }
  fs::remove_all(root);
}

} // namespace
} // namespace norvane
