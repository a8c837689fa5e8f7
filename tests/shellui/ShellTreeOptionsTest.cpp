// The shell tree's options: the empty rows between roots, the emblems and
// states that ShowOverlayIcons switches, the effects a drag and a drop may
// take, Alt+Enter asking for a folder's properties, and the colours of what
// the file system keeps compressed (as lsattr shows it).
#include "shellui/ShellPixels.h"
#include "shellui/ShellTree.h"
#include "tests/support/ShellCommands.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;

/// Long enough that only a hang reaches it.
constexpr int cOptionsHangBound = 120000;

class ShellTreeOptionsTest : public testing::Test {
protected:
  void SetUp() override {
    // Under the run's own TMPDIR, so a killed run leaves nothing in /tmp.
    std::string pattern = (fs::temp_directory_path() / "norvane-treeoptions-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fRoot = pattern;
    for (const char* folder : {"one/inner", "two", "three", "plain", ".hidden"})
      fs::create_directories(fRoot + "/" + folder);
    fTree.resize(500, 400);
  }
  void TearDown() override { fs::remove_all(fRoot); }

  void Settle(TVellShellTree& pTree) {
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !pTree.IsLoading() && pTree.PendingSelection().empty(); }, cOptionsHangBound));
  }

  /// Rooted at the folder, opened, pRelative selected.
  void RootAndSelect(const std::string& pRelative) {
    fTree.SetRootedAtFileSystemFolder(fRoot);
    fTree.show();
    fTree.LocateNode(fRoot + pRelative, TLocateMode::lmSelect);
    Settle(fTree);
    ASSERT_EQ(fTree.SelectedFolder(), fRoot + pRelative);
  }

  TVellShellTreeNode* Node(const std::string& pRelative) {
    return fTree.LocateNode(fRoot + pRelative, TLocateMode::lmFind);
  }

  static std::string Run(const std::string& pCommand) {
    int status = 0;
    return test::CommandOutput(pCommand, status);
  }

  std::string fRoot;
  TVellShellTree fTree;
};

TEST_F(ShellTreeOptionsTest, AnEmptyRowStandsBetweenRootsUnlessSingleSpaced) {
  fTree.SetMultipleRoots(TMultipleRoots::mrMultipleRoots);
  for (const char* root : {"/one", "/two", "/three"})
    ASSERT_NE(fTree.AddRoot(fRoot + root, false), nullptr);
  fTree.show();
  EXPECT_EQ(fTree.RootNodes().size(), 3u);
  ASSERT_EQ(fTree.TopLevelRowCount(), 5);
  // The rows between are empty and can be neither chosen nor dropped on.
  for (int row : {1, 3}) {
    const QModelIndex gap = fTree.model()->index(row, 0, {});
    EXPECT_EQ(gap.flags(), Qt::NoItemFlags) << row;
    EXPECT_TRUE(gap.data(Qt::DisplayRole).toString().isEmpty()) << row;
    EXPECT_EQ(fTree.NodeOf(gap)->Path(), "") << row;
  }
  // The keys pass over them, and a click on one changes nothing.
  fTree.setFocus();
  fTree.setCurrentIndex(fTree.IndexOf(fTree.RootNodes()[0]));
  QTest::keyClick(&fTree, Qt::Key_Down);
  EXPECT_EQ(fTree.Selected(), fTree.RootNodes()[1]);
  QTest::keyClick(&fTree, Qt::Key_Down);
  EXPECT_EQ(fTree.Selected(), fTree.RootNodes()[2]);
  QTest::keyClick(&fTree, Qt::Key_Up);
  EXPECT_EQ(fTree.Selected(), fTree.RootNodes()[1]);
  const QRect gapRect = fTree.visualRect(fTree.model()->index(1, 0, {}));
  QTest::mouseClick(fTree.viewport(), Qt::LeftButton, {}, gapRect.center());
  EXPECT_EQ(fTree.Selected(), fTree.RootNodes()[1]);
  // Paths are found in their roots, never in a row without one.
  fTree.LocateNode(fRoot + "/one/inner", TLocateMode::lmSelect);
  Settle(fTree);
  EXPECT_EQ(fTree.SelectedFolder(), fRoot + "/one/inner");
  fTree.SetSingleSpacedRoots(true);
  EXPECT_EQ(fTree.TopLevelRowCount(), 3);
  EXPECT_EQ(fTree.SelectedFolder(), fRoot + "/one/inner");
  ASSERT_NE(fTree.AddRoot(fRoot + "/plain", false), nullptr);
  EXPECT_EQ(fTree.TopLevelRowCount(), 4);
  fTree.SetSingleSpacedRoots(false);
  EXPECT_EQ(fTree.TopLevelRowCount(), 7);
  EXPECT_EQ(fTree.RootNodes().size(), 4u);
  // A full refresh lists no empty row.
  fTree.FullRefresh();
  Settle(fTree);
  EXPECT_EQ(fTree.TopLevelRowCount(), 7);
}

TEST_F(ShellTreeOptionsTest, ShowOverlayIconsSwitchesEmblemsAndTheDimmingOfHiddenFolders) {
  RegisterShellUiPixels();
  fs::create_directory_symlink(fRoot + "/plain", fRoot + "/link");
  fTree.SetShowHidden(true);
  RootAndSelect("/plain");
  auto icon = [&](const char* pRelative) {
    return fTree.IndexOf(Node(pRelative))
        .data(Qt::DecorationRole)
        .value<QIcon>()
        .pixmap(16)
        .toImage();
  };
  auto dimmed = [&](const char* pRelative) {
    return fTree.IndexOf(Node(pRelative)).data(Qt::ForegroundRole).isValid();
  };
  EXPECT_NE(icon("/link"), icon("/plain"));
  EXPECT_TRUE(dimmed("/.hidden"));
  fTree.SetShowOverlayIcons(false);
  Settle(fTree);
  EXPECT_FALSE(fTree.ShowOverlayIcons());
  EXPECT_EQ(icon("/link"), icon("/plain"));
  EXPECT_FALSE(dimmed("/.hidden"));
  EXPECT_TRUE(Node("/link")->IsLink()) << "still a link, only not marked";
  fTree.SetShowOverlayIcons(true);
  Settle(fTree);
  EXPECT_NE(icon("/link"), icon("/plain"));
}

TEST_F(ShellTreeOptionsTest, AllowedDropEffectsHoldTheDropToTheirSet) {
  RootAndSelect("/two");
  TVellShellTreeNode* target = Node("/two");
  const std::vector<std::string> sources{fRoot + "/three"};
  const Qt::KeyboardModifiers none;
  using E = TVellDropEffect;
  struct TCase {
    TVellDropEffects Allowed;
    TVellDropEffect Mode;
    Qt::KeyboardModifiers Keys;
    TVellDropEffect Effect;
  };
  for (const TCase& check : {
           TCase{{E::deDefault}, E::deDefault, none, E::deMove}, // one file system
           TCase{{E::deCopy}, E::deDefault, none, E::deCopy},
           TCase{{E::deCopy}, E::deDefault, Qt::ShiftModifier, E::deCopy},
           TCase{{E::deMove, E::deLink}, E::deDefault, Qt::ControlModifier, E::deMove},
           TCase{{E::deLink}, E::deDefault, none, E::deLink},
           TCase{{E::deCopy}, E::deLink, none, E::deNone}, // a fixed mode outside the set
           TCase{{E::deLink}, E::deLink, none, E::deLink},
           TCase{{E::deNone}, E::deDefault, none, E::deNone},
       }) {
    TVellShellTree& tree = fTree;
    tree.SetAllowedDropEffects(check.Allowed);
    tree.CopyMode = check.Mode;
    EXPECT_EQ(tree.AllowedDropEffectFor(sources, target, check.Keys, {}), check.Effect)
        << check.Allowed.Bits() << " " << static_cast<int>(check.Mode) << " " << check.Keys.toInt();
  }
  // deNone stands alone; adding an effect to it leaves that effect. Each
  // write sets CopyMode back to deDefault.
  fTree.CopyMode = E::deLink;
  fTree.SetAllowedDropEffects({E::deNone});
  EXPECT_EQ(fTree.CopyMode, E::deDefault);
  EXPECT_EQ(fTree.AllowedDropEffects(), TVellDropEffects{E::deNone});
  fTree.SetAllowedDropEffects(TVellDropEffects{fTree.AllowedDropEffects()}.Include(E::deCopy));
  EXPECT_EQ(fTree.AllowedDropEffects(), TVellDropEffects{E::deCopy});
  // OnShellDragOver may change the effect within the set, or refuse.
  fTree.SetAllowedDropEffects({E::deCopy, E::deLink});
  TVellDropEffect answer = E::deLink;
  std::string askedFor;
  fTree.OnShellDragOver = [&](TVellShellTreeNode& pTarget, const std::vector<std::string>& pFiles,
                              Qt::KeyboardModifiers, QPoint, TVellDropEffect& pEffect) {
    askedFor = pTarget.Path() + " " + pFiles.front() + " " + std::to_string(int(pEffect));
    pEffect = answer;
  };
  EXPECT_EQ(fTree.AllowedDropEffectFor(sources, target, none, {}), E::deLink);
  EXPECT_EQ(askedFor, fRoot + "/two " + fRoot + "/three " + std::to_string(int(E::deCopy)));
  answer = E::deMove; // outside the set
  EXPECT_EQ(fTree.AllowedDropEffectFor(sources, target, none, {}), E::deNone);
  answer = E::deNone;
  EXPECT_EQ(fTree.AllowedDropEffectFor(sources, target, none, {}), E::deNone);
  // A drop the tree itself refuses is never put to the handler.
  askedFor.clear();
  EXPECT_EQ(fTree.AllowedDropEffectFor({fRoot + "/two"}, target, none, {}), E::deNone);
  EXPECT_TRUE(askedFor.empty());
}

TEST_F(ShellTreeOptionsTest, AllowedDragEffectsAreWhatADragOffers) {
  using E = TVellDropEffect;
  const Qt::DropActions all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
  struct TCase {
    TVellDropEffects Allowed;
    TVellDropEffect Mode;
    bool ReadOnly;
    Qt::DropActions Actions;
  };
  for (const TCase& check : {
           TCase{{E::deDefault}, E::deDefault, false, all},
           TCase{{E::deDefault}, E::deDefault, true, Qt::CopyAction | Qt::LinkAction},
           TCase{{E::deCopy, E::deMove}, E::deDefault, false, Qt::CopyAction | Qt::MoveAction},
           TCase{{E::deMove}, E::deDefault, true, {}},
           TCase{{E::deDefault}, E::deLink, false, Qt::LinkAction},
           TCase{{E::deCopy}, E::deLink, false, {}},
           TCase{{E::deNone}, E::deDefault, false, {}},
       }) {
    TVellShellTree tree;
    tree.SetAllowedDragEffects(check.Allowed);
    tree.CopyMode = check.Mode;
    tree.ReadOnly = check.ReadOnly;
    EXPECT_EQ(tree.DragActions(), check.Actions)
        << check.Allowed.Bits() << " " << static_cast<int>(check.Mode) << " " << check.ReadOnly;
  }
}

TEST_F(ShellTreeOptionsTest, AltEnterAsksForTheSelectedFoldersProperties) {
  RootAndSelect("/one/inner");
  fTree.setFocus();
  // Without a handler neither the key nor the menu offers it.
  EXPECT_FALSE(fTree.InvokeCommandOnSelected("properties"));
  std::vector<std::string> offered;
  fTree.ExecContextMenu = [&](QMenu& pMenu, QPoint) -> QAction* {
    offered.clear();
    QAction* chosen = nullptr;
    for (QAction* action : pMenu.findChildren<QAction*>()) {
      offered.push_back(action->objectName().toStdString());
      if (action->objectName() == "properties")
        chosen = action;
    }
    return chosen;
  };
  EXPECT_EQ(fTree.ShowContextMenu({}), "");
  EXPECT_EQ(std::count(offered.begin(), offered.end(), "properties"), 0);
  std::vector<std::vector<std::string>> asked;
  fTree.OnProperties = [&](TVellShellTree& pSender, const std::vector<std::string>& pPaths) {
    EXPECT_EQ(&pSender, &fTree);
    asked.push_back(pPaths);
  };
  QTest::keyClick(&fTree, Qt::Key_Return, Qt::AltModifier);
  QTest::keyClick(&fTree, Qt::Key_Enter, Qt::AltModifier | Qt::KeypadModifier);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], std::vector<std::string>{fRoot + "/one/inner"});
  EXPECT_EQ(fTree.ShowContextMenu({}), "properties");
  EXPECT_EQ(asked.size(), 3u);
  // It changes nothing, so a read-only tree asks too; the owner's
  // OnBeforeCommand may refuse it.
  fTree.ReadOnly = true;
  EXPECT_TRUE(fTree.InvokeCommandOnSelected("properties"));
  fTree.OnBeforeCommand = [](const std::string& pVerb, const std::vector<std::string>&) {
    return pVerb != "properties";
  };
  EXPECT_FALSE(fTree.InvokeCommandOnSelected("properties"));
  EXPECT_EQ(asked.size(), 4u);
  EXPECT_EQ(fTree.SelectedFolder(), fRoot + "/one/inner") << "the selection stays";
}

// A folder the file system keeps compressed (chattr +c, as lsattr shows
// it) shows in the compressed colour when the tree colours them.
TEST_F(ShellTreeOptionsTest, CompressedFoldersShowInTheirColour) {
  if (!test::HaveProgram("chattr") || !test::HaveProgram("lsattr"))
    GTEST_SKIP() << "chattr or lsattr (e2fsprogs) is missing";
  const std::string packed = fRoot + "/two";
  Run("chattr +c " + test::ShellQuote(packed) + " 2>/dev/null");
  const std::string flags = Run("lsattr -d " + test::ShellQuote(packed) + " | cut -d' ' -f1");
  if (flags.find('c') == std::string::npos)
    GTEST_SKIP() << "this file system keeps no compression flag (lsattr: " << flags << ")";
  RootAndSelect("/plain");
  auto colour = [&](const char* pRelative) {
    return fTree.IndexOf(Node(pRelative)).data(Qt::ForegroundRole).value<QColor>();
  };
  EXPECT_FALSE(Node("/two")->IsCompressed()) << "not read while nothing is coloured";
  EXPECT_FALSE(colour("/two").isValid());
  fTree.SetColorCompressed(true);
  Settle(fTree);
  EXPECT_TRUE(Node("/two")->IsCompressed());
  EXPECT_FALSE(Node("/plain")->IsCompressed());
  EXPECT_TRUE(colour("/two").isValid());
  EXPECT_GT(colour("/two").blue(), colour("/two").red());
  EXPECT_FALSE(colour("/plain").isValid());
  // A folder compressed later shows so once it is listed again.
  Run("chattr +c " + test::ShellQuote(fRoot + "/three") + " 2>/dev/null");
  fTree.FullRefresh();
  Settle(fTree);
  EXPECT_TRUE(Node("/three")->IsCompressed());
  // Without the overlay states nothing is read or coloured.
  fTree.SetShowOverlayIcons(false);
  Settle(fTree);
  EXPECT_FALSE(Node("/two")->IsCompressed());
  EXPECT_FALSE(colour("/two").isValid());
}

} // namespace
} // namespace norvane
