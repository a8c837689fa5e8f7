// The breadcrumb bar's layout at two resolutions (collapsing, trimming, the
// reserved space, the drop-down's place), its image lists, the history pane
// over 300 folders, and the editor's typed paths against a real hand-off to
// the desktop (a PATH shim named xdg-open that records what it is given).
#include "shellui/ShellBreadCrumbBarPanes.h"

#include "platform/Registry.h"
#include "shellui/ImageFromImageList.h"
#include "shellui/ShellBreadCrumbBar.h"
#include "shellui/ShellBreadCrumbBarEditor.h"
#include "ui/Dialogs.h"
#include "ui/Style.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using enum TBreadCrumbItemState;
using enum TVellShellBreadCrumbBarPane;

// Milliseconds for QTest::qWaitFor, which returns as soon as its condition holds, so only a
// failing wait lasts this long.
constexpr int cPanesHangBound = 120000;

// Gives each test a temporary folder of its own, which also serves as the bar's root, so segment 0
// is always fRoot and the expected paths do not depend on the machine.
class BreadCrumbPanesTest : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/norvane-crumbpanes-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fRoot = pattern;
  }
  void TearDown() override {
    // Runs even when an ASSERT ended the test early, so a resolution set by a layout test does not
    // carry over into the next one.
    SetLogicalDpiForTesting(0);
    fs::remove_all(fRoot);
  }
  std::string fRoot;
};

/// A chain of folders with long names, and a short one in the middle.
std::string MakeDeepChain(const std::string& pRoot) {
  std::string path = pRoot;
  for (const char* name :
       {"alpha-long-folder-name", "beta-long-folder-name", "ab", "gamma-long-folder-name",
        "delta-long-folder-name", "epsilon-long-folder-name"})
    path += std::string("/") + name;
  // Creates every missing folder on the way. The six names below the root give seven segments,
  // with "ab" at index 3.
  fs::create_directories(path);
  return path;
}

// Measures a bar with ample room first, then narrows it step by step and checks every segment
// against those full widths, and last moves the reserved space around the exact fit. All of it
// runs at both resolutions, because some measures scale and others, such as the 40 pixel minimum,
// do not.
TEST_F(BreadCrumbPanesTest, LayoutCollapsesLeadingSegmentsAndTrimsToFortyPixelsAtEitherDpi) {
  const std::string deep = MakeDeepChain(fRoot);
  for (const int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    // Set before the bar is constructed, so that its sizes and size hint are worked out at this
    // resolution.
    SetLogicalDpiForTesting(dpi);
    TVellShellBreadCrumbBar bar;
    bar.SetRootedAtFileSystemFolder(fRoot);
    ASSERT_TRUE(bar.SetPath(deep));
    const int count = static_cast<int>(bar.SegmentPaths().size());
    ASSERT_EQ(count, 7);
    bar.resize(3000, bar.sizeHint().height());
    bar.show();
    // At 96 dpi this is 17 - 1 = 16 pixels. A whole segment is its caption, the arrow and one
    // pixel more, so 17 pixels wider than its caption.
    const int arrow = ScaleToDpi(17, dpi) - 1;
    // Wide: nothing collapses or is trimmed; the segments touch, each its
    // two zones plus one.
    EXPECT_EQ(bar.OverflowCount(), 0);
    const QRect row = bar.SegmentsRect();
    EXPECT_EQ(bar.SegmentBounds(0).left(), row.left());
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(bar.ItemState(i), isNormal);
      EXPECT_FALSE(bar.CaptionTrimmed(i));
      EXPECT_EQ(bar.ButtonWidth(i), arrow) << "scaled with the bar";
      EXPECT_EQ(bar.SegmentBounds(i).width(), bar.CaptionWidth(i) + bar.ButtonWidth(i) + 1);
      if (i > 0)
        EXPECT_EQ(bar.SegmentBounds(i).left(), bar.SegmentBounds(i - 1).right() + 1);
    }
    // The combo button at the right end, inside the frame; the glyph before
    // the segments: margin squared, glyph, margin.
    EXPECT_EQ(bar.ComboRect().width(), arrow + 1);
    // Columns run from 0 to width - 1 and the last one is the frame, so the button ends at width -
    // 2.
    EXPECT_EQ(bar.ComboRect().right(), bar.width() - 2);
    EXPECT_EQ(row.right(), bar.ComboRect().left() - 1);
    // At 96 dpi the margin is 2, so the row starts at 1 + 4 + the image width + 2; at 144 dpi it
    // is 3, which gives 1 + 9 + the image width + 3. Without a glyph only the frame's pixel comes
    // before the row.
    const int margin = ScaleToDpi(2, dpi);
    if (bar.GlyphIndex() >= 0)
      EXPECT_EQ(row.left(), 1 + margin * margin + bar.Images()->Width() + margin);
    else
      EXPECT_EQ(row.left(), 1);
    // The untrimmed caption widths, taken while the bar is wide; the narrowing loop compares
    // against them.
    std::vector<int> full;
    for (int i = 0; i < count; ++i)
      full.push_back(bar.CaptionWidth(i));

    // Narrower and narrower.
    int collapsedAt = 0;
    // Shrinks the same bar instead of making new ones, so each layout also has to undo or extend
    // what the previous width left behind.
    for (int width = 1400; width >= 120; width -= 20) {
      bar.resize(width, bar.height());
      SCOPED_TRACE(width);
      // A count of n means that segment n - 1 shows the chevron and those before it are hidden.
      // With n = 3, segments 0 and 1 are hidden, 2 is the chevron and 3 to 6 are still shown.
      const int overflow = bar.OverflowCount();
      ASSERT_LE(overflow, count - 2) << "the last two never collapse";
      EXPECT_EQ(bar.ItemState(count - 1), isNormal);
      EXPECT_EQ(bar.ItemState(count - 2), isNormal);
      // Keeps the first, and so the widest, width at which something collapsed.
      if (overflow > 0 && collapsedAt == 0)
        collapsedAt = width;
      // Counts captions cut to more than 40 pixels. Such a caption gave up just what was missing,
      // so the row must then end exactly at the reserved space; captions stopped at 40 can leave a
      // gap.
      int trimmedAboveMinimum = 0;
      for (int i = 0; i < count; ++i) {
        if (i < overflow - 1) {
          EXPECT_EQ(bar.ItemState(i), isHidden);
          EXPECT_FALSE(bar.SegmentButton(i)->isVisible());
          EXPECT_FALSE(bar.SegmentArrow(i)->isVisible());
        } else if (i == overflow - 1) {
          EXPECT_EQ(bar.ItemState(i), isOverflow);
          EXPECT_FALSE(bar.SegmentButton(i)->isVisible()) << "only the chevron shows";
          EXPECT_TRUE(bar.SegmentArrow(i)->isVisible());
          EXPECT_EQ(bar.SegmentArrow(i)->accessibleName(), QStringLiteral("Collapsed folders"));
        } else if (bar.CaptionTrimmed(i)) {
          EXPECT_GE(bar.CaptionWidth(i), 40) << "never below 40 pixels, unscaled";
          EXPECT_LT(bar.CaptionWidth(i), full[i]);
          // A caption already at or under the minimum has nothing to give, so a trimmed one must
          // have been wider.
          EXPECT_GT(full[i], 40);
          if (bar.CaptionWidth(i) > 40)
            ++trimmedAboveMinimum;
        } else {
          EXPECT_EQ(bar.CaptionWidth(i), full[i]);
        }
      }
      // Index 3 is the short "ab" folder, placed in the middle so that trimming has to pass over
      // it to reach the longer names behind it.
      if (full[3] <= 40)
        EXPECT_FALSE(bar.CaptionTrimmed(3)) << "a caption of 40 pixels or less is never trimmed";
      // A trim that did not stop at 40 fills the row exactly up to the
      // reserved space.
      if (trimmedAboveMinimum > 0)
        EXPECT_EQ(bar.SegmentBounds(count - 1).right(), bar.SegmentsRect().right() - 16 + 1);
      // The oldest visible captions go first.
      for (int i = overflow + 1; i < count; ++i)
        if (bar.CaptionTrimmed(i) && full[i - 1] > 40 && i - 1 >= overflow)
          EXPECT_TRUE(bar.CaptionTrimmed(i - 1));
    }
    // Without this, the checks on hidden segments and the chevron could pass by never being
    // reached.
    EXPECT_GT(collapsedAt, 0) << "the leading segments collapsed somewhere";

    // The reserved space moves the end of the row; a negative one is
    // ignored.
    bar.resize(3000, bar.height());
    bar.SetReservedSpace(-5);
    // 16 is the default, still in force after the refused -5.
    EXPECT_EQ(bar.ReservedSpace(), 16);
    int needed = 0;
    for (int i = 0; i < count; ++i)
      needed += bar.SegmentBounds(i).width();
    // Everything in the bar outside the segment row: the frame, the glyph and the combo button.
    const int extra = bar.width() - bar.SegmentsRect().width();
    // Leaves a row of needed + 15 pixels. That is the narrowest full fit, since the last segment
    // may end one pixel into the 16 reserved, as in the check on trimmed rows above.
    bar.resize(needed + extra + 16 - 1, bar.height());
    EXPECT_EQ(bar.OverflowCount(), 0) << "exactly fits with 16 pixels to spare";
    EXPECT_FALSE(bar.CaptionTrimmed(0));
    // Raising the reserve from 16 to 40 at the same width leaves the row 24 pixels short, so it
    // has to collapse or trim.
    bar.SetReservedSpace(40);
    EXPECT_TRUE(bar.OverflowCount() > 0 || bar.CaptionTrimmed(0)) << "40 pixels no longer fit";
  }
}

// Checks where a drop-down opens, what the chevron's menu lists and in what order, and that the
// arrow key moves an open menu along the bar.
TEST_F(BreadCrumbPanesTest, DropDownsOpenAtUnscaledOffsetsAndTheChevronListsWhatCollapsed) {
  const std::string deep = MakeDeepChain(fRoot);
  // A folder beside the path, so the root's listing holds something that is not a segment.
  fs::create_directories(fRoot + "/zeta");
  for (const int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    SetLogicalDpiForTesting(dpi);
    TVellShellBreadCrumbBar bar;
    bar.SetRootedAtFileSystemFolder(fRoot);
    bar.SetPath(deep);
    // The width scales with the resolution, 420 pixels at 96 dpi and 630 at 144, so the bar is too
    // narrow for the chain in both runs.
    bar.resize(ScaleToDpi(420, dpi), bar.sizeHint().height());
    bar.move(0, 0);
    bar.show();
    const int overflow = bar.OverflowCount();
    // At least two collapsed segments are needed: the chevron's own and a hidden one, or the order
    // of the list would prove nothing.
    ASSERT_GT(overflow, 1);
    // The point just past the segment's right edge and just below it. QRect::bottom() is the last
    // row inside, hence the + 1. The result is in screen coordinates, as a menu's position is.
    const auto rightOf = [&](int pIndex) {
      const QRect bounds = bar.SegmentBounds(pIndex);
      return bar.mapToGlobal(QPoint(bounds.left() + bounds.width(), bounds.bottom() + 1));
    };
    // 48 left of the segment's right edge; 9 back for the chevron.
    const int last = static_cast<int>(bar.SegmentPaths().size()) - 1;
    EXPECT_EQ(bar.DropDownPosition(last), rightOf(last) - QPoint(48, 0));
    // The chevron's menu opens 48 - 9 = 39 pixels left of the edge. Neither number goes through
    // ScaleToDpi, so the offsets are the same in both runs.
    EXPECT_EQ(bar.DropDownPosition(overflow - 1), rightOf(overflow - 1) - QPoint(48 - 9, 0));

    // The chevron: the collapsed segments deepest first, the root, then
    // the root's folders.
    bar.ShowDropDown(overflow - 1);
    // The folders are listed in the background, so the menu's actions are complete only once
    // IsListing() turns false.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar.IsListing(); }, cPanesHangBound));
    std::vector<std::string> listed;
    // Compares the paths stored in the actions, not their captions; a separator is noted as "-".
    for (QAction* action : bar.DropDownMenu()->actions())
      listed.push_back(action->isSeparator() ? "-" : action->data().toString().toStdString());
    std::vector<std::string> expected;
    // Goes down to index 0, which is the root, so with three collapsed segments the paths come in
    // the order 2, 1, 0.
    for (int i = overflow - 1; i >= 0; --i)
      expected.push_back(bar.SegmentPaths()[i]);
    expected.push_back("-");
    // The alpha folder is listed twice, once above the separator as a collapsed segment and once
    // here as a folder of the root.
    expected.push_back(fRoot + "/alpha-long-folder-name");
    expected.push_back(fRoot + "/zeta");
    EXPECT_EQ(listed, expected);
    // Waited for separately, because the end of the listing does not mean that the menu is on the
    // screen yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar.DropDownMenu()->isVisible(); }, cPanesHangBound));
    EXPECT_EQ(bar.ZoneState(overflow - 1, true), TBreadCrumbZoneState::zsDown)
        << "the open drop-down's arrow shows pressed";
    // Right moves the open drop-down to the next segment.
    QTest::keyClick(bar.DropDownMenu(), Qt::Key_Right);
    // Moving to another segment starts a new listing, which has to end before the index is read
    // and the menu hidden.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar.IsListing(); }, cPanesHangBound));
    // The chevron stood at overflow - 1, so the next segment is the first one that has not
    // collapsed.
    EXPECT_EQ(bar.DropDownIndex(), overflow);
    bar.DropDownMenu()->hide();
  }
}

TEST_F(BreadCrumbPanesTest, AFolderWithoutSubFoldersLosesItsArrow) {
  fs::create_directories(fRoot + "/leaf");
  TVellShellBreadCrumbBar bar;
  bar.SetRootedAtFileSystemFolder(fRoot);
  bar.SetPath(fRoot + "/leaf");
  bar.show();
  // The new segment has an arrow although its folder is empty; only the listing started by the
  // drop-down finds that out.
  ASSERT_TRUE(bar.HasButton(1));
  bar.ShowDropDown(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !bar.IsListing(); }, cPanesHangBound));
  EXPECT_FALSE(bar.HasButton(1));
  EXPECT_FALSE(bar.SegmentArrow(1)->isVisible());
  // Nothing may pop up for an empty folder, whether or not a menu object was made.
  EXPECT_TRUE(bar.DropDownMenu() == nullptr || !bar.DropDownMenu()->isVisible());
}

// Follows one bar through changes made on disk behind its back. Every step waits for the bar to
// notice, since the changes reach it through the event loop and not through a call.
TEST_F(BreadCrumbPanesTest, FoldersMadeRenamedAndRemovedOnTheWayAreFollowed) {
  fs::create_directories(fRoot + "/a/b/c");
  TVellShellBreadCrumbBar bar;
  bar.SetRootedAtFileSystemFolder(fRoot);
  std::vector<std::string> built;
  bar.OnAddItem = [&](int pIndex, const std::string& pPath) {
    // The index has to equal the number of segments reported so far, which proves the order from
    // the root down with no gaps or repeats.
    EXPECT_EQ(pIndex, static_cast<int>(built.size()));
    built.push_back(pPath);
  };
  ASSERT_TRUE(bar.SetPath(fRoot + "/a/b/c"));
  EXPECT_EQ(built, bar.SegmentPaths()) << "once per segment, root first";
  // The changes below rebuild the segments, and built is not emptied, so the handler's index check
  // would fail from here on.
  bar.OnAddItem = nullptr;
  bar.show();
  // The leaf's arrow goes once its drop-down finds nothing, and comes back
  // when a sub-folder appears.
  bar.ShowDropDown(3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !bar.IsListing(); }, cPanesHangBound));
  // The arrow must be gone first, or its return further down would prove nothing.
  ASSERT_FALSE(bar.HasButton(3));
  fs::create_directory(fRoot + "/a/b/c/new");
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar.HasButton(3); }, cPanesHangBound));
  // An ancestor renamed: the same folder under the new name.
  fs::rename(fRoot + "/a", fRoot + "/renamed");
  // Only an ancestor's name changed, so the rest of the path, /b/c, has to be kept.
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar.Path() == fRoot + "/renamed/b/c"; }, cPanesHangBound))
      << bar.Path();
  // An ancestor removed: its parent.
  fs::remove_all(fRoot + "/renamed/b");
  // The shown folder went together with its parent b, so the bar has to climb past both to the
  // nearest folder that still exists.
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar.Path() == fRoot + "/renamed"; }, cPanesHangBound))
      << bar.Path();
  EXPECT_EQ(bar.SegmentPaths(), (std::vector<std::string>{fRoot, fRoot + "/renamed"}));
}

TEST_F(BreadCrumbPanesTest, ArrowKeysWalkTheZonesAroundAndTheComboButtonOpensTheList) {
  fs::create_directories(fRoot + "/a/b");
  TVellShellBreadCrumbBar bar;
  bar.SetRootedAtFileSystemFolder(fRoot);
  bar.SetPath(fRoot + "/a/b");
  // Passing true makes this the whole list, so the popup has an entry to show whatever the typed
  // paths in the registry hold.
  bar.SetCustomDropDownList({fRoot + "/a"}, true);
  bar.show();
  bar.activateWindow();
  // Keyboard focus needs an active window; without one QApplication::focusWidget() can be null and
  // the key clicks below would have no target.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&bar));
  // The zones run caption, arrow, caption, arrow. With segments 0 to 2 the first zone is the
  // caption of 0 and the last is the arrow of 2.
  bar.SegmentButton(0)->setFocus();
  // Left from the first zone wraps to the last; Right from there back.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
  EXPECT_EQ(QApplication::focusWidget(), bar.SegmentArrow(2));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  EXPECT_EQ(QApplication::focusWidget(), bar.SegmentButton(0));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  EXPECT_EQ(QApplication::focusWidget(), bar.SegmentArrow(0));
  // The combo button: the edit mode with its list open.
  bar.ComboButton()->click();
  EXPECT_TRUE(bar.Editing());
  // The popup may open after the click has returned, so its visibility is polled.
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar.EditorCombo()->view()->isVisible(); }, cPanesHangBound));
  bar.EditorCombo()->hidePopup();
  bar.EndEdit(false);
  // Read only: no edit mode and no combo button.
  bar.SetReadOnly(true);
  // Edit mode is asked for directly, so the refusal has to sit in BeginEdit() itself and not only
  // in the hidden button.
  bar.BeginEdit();
  EXPECT_FALSE(bar.Editing());
  EXPECT_FALSE(bar.ComboButton()->isVisible());
}

// Checks ownership through the reference counts: the bar holds a share of whichever list it was
// given and drops that share when the list is replaced or the bar is destroyed.
TEST_F(BreadCrumbPanesTest, ImageListsAreSharedAndOnlyTheBarsOwnIsFreed) {
  auto callers = std::make_shared<TVellImageList>(16, 16);
  callers->Add(QImage(16, 16, QImage::Format_ARGB32));
  auto second = std::make_shared<TVellImageList>(16, 16);
  std::weak_ptr<IVellImageList> barsOwn;
  {
    TVellShellBreadCrumbBar bar;
    // Watched through a weak pointer, since a shared one here would keep the list alive and hide
    // whether the bar lets go of it.
    barsOwn = bar.Images();
    ASSERT_FALSE(barsOwn.expired());
    bar.SetImages(callers);
    EXPECT_TRUE(barsOwn.expired()) << "the list the bar made goes with its last use";
    bar.SetImages(second);
    // The caller's list outlives its replacement, whole.
    EXPECT_EQ(callers.use_count(), 1);
    EXPECT_EQ(callers->Count(), 1);
    EXPECT_EQ(bar.Images(), second);
    bar.SetImages(nullptr);
    // Without a list there is no glyph to point to, and -1 says so; the layout then starts the row
    // right after the frame.
    EXPECT_EQ(bar.GlyphIndex(), -1);
    // Given again so that the bar holds the list when it is destroyed, which the count after the
    // block depends on.
    bar.SetImages(second);
  }
  EXPECT_EQ(second.use_count(), 1) << "the bar's going frees nothing of the caller's";
}

// Uses more than 255 entries, so a jump whose distance were kept in a single byte would land on
// the wrong folder. The buttons are checked afterwards to show that they still move by one.
TEST_F(BreadCrumbPanesTest, HistoryJumpsAnyDistanceAndStepsOneAtATime) {
  std::vector<std::string> folders;
  for (int i = 0; i < 300; ++i) {
    // Counting from 1000 gives h1000 to h1299, so folders[i] is always h followed by 1000 + i.
    folders.push_back(fRoot + "/h" + std::to_string(1000 + i));
    fs::create_directory(folders.back());
  }
  TVellShellBreadCrumbBar bar;
  bar.SetAutomaticRefresh(false); // 300 folders need no watching here
  bar.SetRootedAtFileSystemFolder(fRoot);
  bar.SetVisiblePanes({bpHistory});
  bar.resize(800, bar.sizeHint().height());
  bar.show();
  TVellShellHistoryPane& pane = *bar.HistoryPane();
  // With only the root visited there is nothing to go back to.
  EXPECT_FALSE(pane.BackwardButton()->isEnabled());
  for (const std::string& folder : folders)
    ASSERT_TRUE(bar.SetPath(folder));
  TVellShellLink& link = *bar.GetShellLink();
  // The root is entry 0 and folders[i] is entry i + 1, so 300 folders make 301 entries with the
  // current one at 300.
  ASSERT_EQ(link.Count(), 301);
  EXPECT_EQ(pane.BackwardButton()->toolTip(), QStringLiteral("Back to h1298"));
  EXPECT_FALSE(pane.ForwardButton()->isEnabled());

  // The menu lists the newest first, the current one bold.
  pane.FillHistoryMenu();
  // The menu runs against the history: menu item k is history entry 300 - k.
  QList<QAction*> entries = pane.HistoryMenu()->actions();
  ASSERT_EQ(entries.size(), 301);
  EXPECT_EQ(entries.front()->text(), QStringLiteral("h1299"));
  EXPECT_TRUE(entries.front()->font().bold());
  EXPECT_EQ(entries.back()->toolTip().toStdString(), fRoot);
  EXPECT_FALSE(entries.back()->font().bold());
  // 300 steps back at once: the oldest entry, not one 255 steps short.
  int backwardEvents = 0;
  pane.OnMoveBackward = [&] { ++backwardEvents; };
  // The last menu item is entry 0, the root, so this moves from entry 300 to entry 0 in one go.
  entries.back()->trigger();
  EXPECT_EQ(bar.Path(), fRoot);
  EXPECT_EQ(link.Position(), 0);
  // One event for the whole jump, not one for each entry passed.
  EXPECT_EQ(backwardEvents, 1);
  // The buttons still move by one.
  pane.ForwardButton()->click();
  EXPECT_EQ(bar.Path(), folders[0]);
  pane.ForwardButton()->click();
  EXPECT_EQ(bar.Path(), folders[1]);
  pane.BackwardButton()->click();
  EXPECT_EQ(bar.Path(), folders[0]);
  // 299 steps forward at once.
  pane.FillHistoryMenu();
  // Fetched again because the menu has just been refilled; the actions held so far belong to the
  // earlier filling.
  entries = pane.HistoryMenu()->actions();
  // The current folder is folders[0], history entry 1, and 300 - 299 = 1.
  EXPECT_TRUE(entries[299]->font().bold()) << "the current entry, second oldest";
  // Menu item 1 is history entry 299, which is folders[298].
  entries[1]->trigger();
  EXPECT_EQ(bar.Path(), folders[298]);
  // Jumping about only changes the position; going to a folder through SetPath() is what added
  // entries.
  EXPECT_EQ(link.Count(), 301) << "moves keep the history";
  // Up goes to the parent, which becomes the newest entry.
  pane.UpwardButton()->click();
  EXPECT_EQ(bar.Path(), fRoot);
}

TEST_F(BreadCrumbPanesTest, PaneSizesAndTheirGlyphsFollowTheHeight) {
  TVellShellHistoryPane pane;
  // The backward button is 10 pixels wider than the pane is high, 35 at 25 and 39 at 29, while the
  // forward button starts out as wide as the pane is high.
  EXPECT_EQ(pane.PaneHeight(), 25);
  EXPECT_EQ(pane.BackwardButton()->width(), 35);
  EXPECT_EQ(pane.ForwardButton()->width(), 25);
  EXPECT_EQ(pane.sizeHint(), QSize(110, 25));
  EXPECT_FALSE(pane.CustomDraw());
  pane.SetPaneHeight(28);
  // 28 and 29 are the two sides of the limit, so both are tried.
  EXPECT_FALSE(pane.CustomDraw());
  pane.SetPaneHeight(29);
  EXPECT_TRUE(pane.CustomDraw()) << "glyphs from 29 pixels on";
  EXPECT_EQ(pane.BackwardButton()->width(), 39);
  EXPECT_FALSE(pane.BackwardButton()->icon().isNull());
  // Without a link every button is off.
  EXPECT_FALSE(pane.UpwardButton()->isEnabled());

  // In the bar: the panes take its height; the refresh button is square
  // and sits left of the search field.
  TVellShellBreadCrumbBar bar;
  bar.SetVisiblePanes({bpHistory, bpRefreshButton, bpSearchEdit});
  bar.resize(900, bar.sizeHint().height());
  bar.show();
  // The frame takes one pixel at the top and one at the bottom.
  const int inner = bar.height() - 2;
  EXPECT_EQ(bar.HistoryPane()->height(), inner);
  EXPECT_EQ(bar.RefreshButton()->width(), bar.RefreshButton()->height());
  EXPECT_LT(bar.RefreshButton()->geometry().right(), bar.SearchEdit()->geometry().left());
  // Together with the next check this keeps the segments between the panes: history on the left,
  // refresh and search on the right.
  EXPECT_LE(bar.SegmentsRect().right(), bar.RefreshButton()->geometry().left());
  EXPECT_GE(bar.SegmentsRect().left(), bar.HistoryPane()->geometry().right());
  int refreshed = 0;
  bar.OnRefreshClick = [&] { ++refreshed; };
  bar.RefreshButton()->click();
  EXPECT_EQ(refreshed, 1);
  // Removing the search field leaves the refresh button.
  bar.SetVisiblePanes({bpHistory, bpRefreshButton});
  EXPECT_EQ(bar.SearchEdit(), nullptr);
  ASSERT_NE(bar.RefreshButton(), nullptr);
  // With the search field gone the refresh button moves to the right end, directly inside the
  // frame.
  EXPECT_EQ(bar.RefreshButton()->geometry().right(), bar.width() - 2);
}

// A search moves the shell link to a result folder while the bar goes on showing the folder
// searched, and clearing the search moves the link back. The link and the bar's path are therefore
// checked separately.
TEST_F(BreadCrumbPanesTest, SearchFieldMovesTheLinkIntoResultsAndBack) {
  fs::create_directories(fRoot + "/docs");
  TVellShellBreadCrumbBar bar;
  bar.SetRootedAtFileSystemFolder(fRoot);
  bar.SetVisiblePanes({bpSearchEdit});
  bar.SetPath(fRoot + "/docs");
  TVellShellSearchEdit& search = *bar.SearchEdit();
  ASSERT_NE(search.CurrentFolder(), nullptr);
  EXPECT_EQ(search.CurrentFolder()->Path(), fRoot + "/docs");
  // Empty means that the handler was not called, since the text it builds always contains " in ".
  std::string created;
  int destroyed = 0;
  search.OnSearchFolderCreate = [&](const std::string& pQuery, const std::string& pFolder) {
    created = pQuery + " in " + pFolder;
  };
  search.OnSearchFolderDestroy = [&] { ++destroyed; };
  search.Search("   ");
  EXPECT_TRUE(created.empty()) << "a blank query does nothing";
  search.Search("report");
  EXPECT_EQ(created, "report in " + fRoot + "/docs");
  ASSERT_NE(search.SearchFolder(), nullptr);
  // Compares the pointers, so the link must hold the very object that the search made and not an
  // equal one.
  EXPECT_EQ(bar.GetShellLink()->CurrentFolderItemIdList(), search.SearchFolder());
  EXPECT_EQ(bar.Path(), fRoot + "/docs") << "the bar keeps showing the folder searched";
  search.ClearSearch();
  // Clearing tells the owner once, and the link is back in the folder it came from.
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(bar.GetShellLink()->CurrentFolderItemIdList()->Path(), fRoot + "/docs");
}

/// A PATH shim named xdg-open that records its arguments, one call a line.
class XdgOpenShim {
public:
  // Writes a small shell script that logs the number of its arguments and the first of them, then
  // puts its folder at the front of PATH so that it is found before a real xdg-open.
  explicit XdgOpenShim(const std::string& pFolder) : fLog(pFolder + "/xdg-open.log") {
    const std::string bin = pFolder + "/bin";
    fs::create_directories(bin);
    std::ofstream(bin + "/xdg-open")
        << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << fLog << "'\n";
    // The script needs the execute permission, or the search along PATH would pass over it.
    fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    fOldPath = path ? path : "";
    ::setenv("PATH", (bin + ":" + fOldPath).c_str(), 1);
    // Takes out an opener set earlier, so that web addresses go through PATH and reach the script.
    TDialog::SetUrlOpener({});
  }
  ~XdgOpenShim() { ::setenv("PATH", fOldPath.c_str(), 1); }
  // A log that does not exist yet reads as an empty string, so callers can poll for the first
  // call.
  std::string Log() const {
    std::ifstream in(fLog);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

private:
  std::string fLog;
  std::string fOldPath;
};

// Feeds the editor texts of several kinds, first as entries from the registry and then as typed
// input. Running either program file would leave a file named ran in the root, and a hand-off to
// the desktop would show up in the shim's log, so both are checked at the end.
TEST_F(BreadCrumbPanesTest, TypedPathsFromTheRegistryNeverLaunchAnythingButWebAddresses) {
  fs::create_directories(fRoot + "/one/two");
  fs::create_directories(fRoot + "/registry");
  std::ofstream(fRoot + "/one/run.sh") << "#!/bin/sh\ntouch '" << fRoot << "/ran'\n";
  fs::permissions(fRoot + "/one/run.sh", fs::perms::owner_all);
  std::ofstream(fRoot + "/one/app.desktop")
      << "[Desktop Entry]\nType=Application\nExec=touch " << fRoot << "/ran\n";
  XdgOpenShim shim(fRoot);
  // Moves both registry stores into the temporary folder, so the test neither reads nor changes
  // the user's real keys.
  TRegistry::SetStoreFolders(fRoot + "/registry/user", fRoot + "/registry/machine");
  {
    TRegKey key;
    ASSERT_EQ(TRegistry::CreateKey(HKEY_CURRENT_USER, kTypedPathsKey, KEY_ALL_ACCESS, key),
              ERROR_SUCCESS);
    // Stored as url1 to url7 in this order. The empty text is url4, so once it is dropped the
    // folder entry has index 4 and the web address index 5.
    const std::vector<std::string> typed{
        "file:///usr/bin/xterm",    "javascript:alert(1)",
        fRoot + "/one/run.sh",      "",
        fRoot + "/one/app.desktop", "\"%NORVANE_CRUMB_ROOT%/one/two\"",
        "https://example.org/a b"};
    for (size_t i = 0; i < typed.size(); ++i)
      ASSERT_EQ(TRegistry::SetValue(key, "url" + std::to_string(i + 1),
                                    TRegistryValue::FromString(typed[i])),
                ERROR_SUCCESS);
  }
  ::setenv("NORVANE_CRUMB_ROOT", fRoot.c_str(), 1);
  {
    TVellShellBreadCrumbBar bar;
    bar.SetRootedAtFileSystemFolder(fRoot);
    bar.show();
    bar.BeginEdit();
    // This reference is used through all the later edit sessions, so it relies on the bar keeping
    // the same combo box between them.
    TBreadCrumbComboBox& combo = *bar.EditorCombo();
    // As typed, in the key's order, the empty value left out.
    EXPECT_EQ(combo.Entries(), (std::vector<std::string>{
                                   "file:///usr/bin/xterm", "javascript:alert(1)",
                                   fRoot + "/one/run.sh", fRoot + "/one/app.desktop",
                                   "\"%NORVANE_CRUMB_ROOT%/one/two\"", "https://example.org/a b"}));
    // A refused entry leaves the editor open and the bar where it was; an accepted one closes the
    // editor and moves the bar to Folder.
    struct TCase {
      int Entry;
      bool Refused;
      std::string Folder;
    };
    for (const TCase& c :
         {TCase{0, true, fRoot}, TCase{1, true, fRoot}, TCase{2, false, fRoot + "/one"},
          TCase{3, false, fRoot + "/one"}, TCase{4, false, fRoot + "/one/two"}}) {
      SCOPED_TRACE(c.Entry);
      // Starts every case from the root, so a path below it can only come from the entry chosen.
      // For files that is the folder holding them, and for the quoted text it is the path with its
      // quotes removed and the variable expanded.
      bar.SetPath(fRoot);
      bar.BeginEdit();
      // A chosen entry applies at once.
      emit combo.activated(c.Entry);
      EXPECT_EQ(bar.Editing(), c.Refused) << bar.EditError();
      EXPECT_EQ(bar.Path(), c.Folder);
      if (c.Refused)
        bar.EndEdit(false);
    }
    // The same texts typed.
    for (const std::string& text : {fRoot + "/one/run.sh", fRoot + "/one/app.desktop",
                                    std::string("file:///usr/bin/xterm")}) {
      bar.BeginEdit();
      bar.Editor()->setText(QString::fromStdString(text));
      QTest::keyClick(bar.Editor(), Qt::Key_Return);
      // A refused text keeps the editor open, so the session is ended here before the next one
      // begins.
      bar.EndEdit(false);
    }
    // The web address last: once it is recorded, nothing else was.
    bar.BeginEdit();
    emit combo.activated(5);
    EXPECT_FALSE(bar.Editing());
    // The script runs as a separate process, so its line appears some time after the call has
    // returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shim.Log().empty(); }, cPanesHangBound));
    // A single line, so none of the earlier texts got this far. The leading 1 shows that the
    // address arrived as one argument, not split at its space.
    EXPECT_EQ(shim.Log(), "1|https://example.org/a b\n");
    EXPECT_FALSE(fs::exists(fRoot + "/ran"));

    // The key is read once per bar.
    TRegKey key;
    ASSERT_EQ(TRegistry::OpenKey(HKEY_CURRENT_USER, kTypedPathsKey, KEY_ALL_ACCESS, key),
              ERROR_SUCCESS);
    // Removed behind the bar's back; the six entries that remain show that the list was not read
    // again.
    TRegistry::DeleteValue(key, "url1");
    bar.BeginEdit();
    EXPECT_EQ(combo.Entries().size(), 6u);
    bar.EndEdit(false);
    // A custom list goes first, in its order.
    bar.SetCustomDropDownList({"%NORVANE_CRUMB_ROOT%/one", "\"/srv\""}, false);
    // Entries of a custom list have variables expanded and quotes removed when they are added,
    // unlike those from the registry, which are listed as typed.
    EXPECT_EQ(combo.Entries()[0], fRoot + "/one");
    EXPECT_EQ(combo.Entries()[1], "/srv");
    // The two custom entries and the six from the registry.
    EXPECT_EQ(combo.Entries().size(), 8u);
    bar.SetCustomDropDownList({"/x"}, true);
    EXPECT_EQ(combo.Entries(), std::vector<std::string>{"/x"});
  }
  ::unsetenv("NORVANE_CRUMB_ROOT");
  // Puts the default stores back before the temporary folder is deleted.
  TRegistry::SetStoreFolders({}, {});
}

// Losing the focus only queues the end of the edit. The first half lets that queued call run, the
// second destroys the bar while the call is still waiting.
TEST_F(BreadCrumbPanesTest, LeavingTheEditorAppliesLaterAndNeverReachesABarThatWent) {
  fs::create_directories(fRoot + "/one");
  QWidget window;
  auto* bar = new TVellShellBreadCrumbBar(&window);
  bar->SetRootedAtFileSystemFolder(fRoot);
  window.show();
  // Sends the focus event straight to the combo box, so the test does not depend on the window
  // being active. The lambda reads bar through a reference and must not be called after the
  // delete.
  auto leave = [&] {
    bar->BeginEdit();
    bar->Editor()->setText(QString::fromStdString(fRoot + "/one"));
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(bar->EditorCombo(), &out);
  };
  // Applied one event later.
  leave();
  // The edit is still open at this point: the call has been counted but has not run.
  EXPECT_EQ(bar->EditorCombo()->PendingEndEdits(), 1);
  EXPECT_TRUE(bar->Editing());
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return bar->EditorCombo()->PendingEndEdits() == 0; }, cPanesHangBound));
  EXPECT_FALSE(bar->Editing());
  EXPECT_EQ(bar->Path(), fRoot + "/one");
  // The window closes right after the typing: the waiting call goes with
  // the editor.
  bar->SetPath(fRoot);
  leave();
  // A QPointer turns null when its object is destroyed, so it can be asked after the delete, where
  // a plain pointer could not.
  QPointer<TBreadCrumbComboBox> combo = bar->EditorCombo();
  // Deleted directly, which also takes the bar out of its parent window, so the window will not
  // delete it a second time.
  delete bar;
  EXPECT_TRUE(combo.isNull());
  // Gives a call that outlived the editor its chance to run. Nothing is compared afterwards;
  // getting through these lines without touching the destroyed bar is the test.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

} // namespace
} // namespace norvane
