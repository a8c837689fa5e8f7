// The main window's layout where texts are long or the style is dark, as a
// user sees it: the result list's Folder Path column, the preview's details,
// the ribbon's key tips and the status bar's bottom edge, checked by what
// is drawn and where (no pixel is compared).
#include "app/MainForm.h"
#include "app/MainFormActions.h"
#include "app/OptionsDialog.h"
#include "app/PreviewPresenter.h"
#include "app/StatusBar.h"
#include "app/ResultListPresenter.h"
#include "app/DriveListPresenter.h"
#include "searchui/CustomStyleDropdown.h"
#include "tests/app/MainWindowTestSupport.h"
#include "services/Localization.h"
#include "tests/support/DrawnTexts.h"
#include "ui/Ribbon.h"
#include "ui/StyleDesktop.h"
#include "ui/VirtualTree.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QCheckBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

// Builds a folder tree below the test's root, searches it in a real main window and then measures
// what the window lays out and draws. The file search tests go through MakeDeepTree and SearchIn,
// and the second also waits for the preview. The others open the window with an empty command line
// and vary the ribbon tab, the type size or the options page. Positions are mapped into one common
// widget before they are compared, and pending events are processed first, because layout follows
// a resize or font change only through them.
class MainWindowLayoutTest : public test::TMainWindowTest {
protected:
  MainWindowLayoutTest() : TMainWindowTest("norvane-layout") {}

  /// A folder of pDepth long names below the test's root, with one file
  /// "match.txt" in each of pLeaves folders at its bottom; the leaves.
  std::vector<fs::path> MakeDeepTree(int pDepth, const std::vector<std::string>& pLeaves) {
    // Each level adds 36 characters and a separator, so a depth of 6 puts about 222 characters
    // between "tree" and the leaf, far more than a column or pane can show.
    fs::path deep = fs::path(fRoot) / "tree";
    for (int level = 0; level < pDepth; ++level)
      deep /= fmt::format("a rather long folder name of level {}", level);
    std::vector<fs::path> leaves;
    for (const std::string& leaf : pLeaves) {
      fs::create_directories(deep / leaf);
      // The temporary stream closes at the end of the statement, so the file is complete on disk
      // before a search starts.
      std::ofstream(deep / leaf / "match.txt") << leaf;
      leaves.push_back(deep / leaf);
    }
    return leaves;
  }

  /// The window searching "match.txt" in pFolder until pCount rows are
  /// listed.
  TMainForm& SearchIn(const fs::path& pFolder, size_t pCount) {
    TMainForm& window = MakeWindow();
    window.SearchComboBox()->SetText("match.txt");
    window.HandleCommandLine("\"" + pFolder.string() + "\"");
    // EXPECT, not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value. After a time-out the test is marked failed, yet the caller still gets the window and
    // goes on.
    EXPECT_TRUE(DriveUntil([&] { return SearchSettled() && ListedPaths().size() == pCount; }))
        << ListedPaths().size();
    return window;
  }

  // The start count keeps a search that has not begun from passing as one that has finished.
  bool SearchSettled() { return fSearch->GetStartCount() > 0 && fSearch->IsSettled(); }
};

TEST_F(MainWindowLayoutTest, TheFolderPathColumnKeepsTheEndOfEachRowsFolderInView) {
  const std::vector<fs::path> leaves = MakeDeepTree(6, {"alpha", "beta", "gamma"});
  TMainForm& window = SearchIn(fs::path(fRoot) / "tree", leaves.size());
  TVirtualStringTreeEx& list = *window.SearchResultList();
  TVirtualTreeColumns& columns = list.Header().Columns();
  // Column 1 is addressed by number below; this stops the test if another column stands there.
  ASSERT_EQ(columns[1].Text(), "Folder Path");
  // Far narrower than the paths: what each row shows of its folder.
  columns[1].SetWidth(ScaleToControlDpi(&list, 180));
  QCoreApplication::processEvents();
  // Takes the column into the viewport's coordinates, where the texts are drawn: a column at 300
  // with the list scrolled by 40 begins at 260. The range is half open, so a text starting exactly
  // at the right edge counts for the next column.
  const int left = columns[1].Left() - list.horizontalScrollBar()->value();
  const int right = left + columns[1].Width();
  std::vector<std::string> shown;
  for (const test::TDrawnText& text : test::DrawnTexts(*list.viewport()))
    if (text.Place.x() >= left && text.Place.x() < right)
      shown.push_back(text.Text.toStdString());
  // One drawn text per row is expected; a folder drawn in two pieces or not at all changes the
  // count.
  ASSERT_EQ(shown.size(), leaves.size()) << fmt::format("{}", fmt::join(shown, "|"));
  // Each row's start and its own last folder, the middle cut.
  std::set<std::string> ends;
  for (const std::string& text : shown) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(text.starts_with(fRoot.substr(0, 4)));
    EXPECT_NE(text.find("\u2026"), std::string::npos);
    // Accepts the folder with or without a closing slash. A row ending in something else adds
    // nothing, and two rows ending alike add one name, so three names from three rows mean each
    // row shows its own.
    for (const fs::path& leaf : leaves)
      if (text.ends_with(leaf.filename().string() + "/") || text.ends_with(leaf.filename().string()))
        ends.insert(leaf.filename().string());
  }
  EXPECT_EQ(ends, (std::set<std::string>{"alpha", "beta", "gamma"}));
}

TEST_F(MainWindowLayoutTest, ThePreviewsDetailsOfALongFolderCutThePathNeverTheCaptionsAndNeverScroll) {
  const std::vector<fs::path> leaves = MakeDeepTree(8, {"the folder of the file"});
  TMainForm& window = SearchIn(fs::path(fRoot) / "tree", 1);
  window.resize(ScaleToControlDpi(&window, 1100), ScaleToControlDpi(&window, 720));
  TVirtualStringTreeEx& list = Tree();
  list.SetFocusedNode(list.GetFirst());
  list.SetSelected(list.GetFirst(), true);
  TPreviewPane& pane = *window.Preview();
  // Not loading is not enough, as that can also hold before the pane has taken up the selection;
  // the title and the properties show that it has.
  ASSERT_TRUE(DriveUntil([&] {
    return !pane.IsLoading() && pane.TitleText() == "match.txt" && !pane.Properties().empty();
  }));
  QCoreApplication::processEvents();
  auto* details = pane.findChild<QScrollArea*>("PreviewDetails");
  ASSERT_NE(details, nullptr);
  // The rows fit the pane's width: nothing lies beyond it to scroll to.
  EXPECT_EQ(details->horizontalScrollBar()->maximum(), 0);
  EXPECT_LE(details->widget()->width(), details->viewport()->width());
  // Every caption shows whole.
  for (QLabel* label : details->widget()->findChildren<QLabel*>()) {
    // Value labels may be cut, so only the remaining labels must be as wide as their text asks
    // for.
    if (label->objectName() == "PreviewPropertyValue")
      continue;
    SCOPED_TRACE(label->text().toStdString());
    EXPECT_GE(label->width(), label->sizeHint().width());
  }
  // The folder: its start and its last name, cut between; all of it in the
  // tip.
  EXPECT_EQ(pane.PropertyValue("Folder Path").toStdString(), leaves.front().string());
  QLabel* folder = pane.PropertyLabel("Folder Path");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->toolTip().toStdString(), leaves.front().string());
  // A label inside the viewport's rectangle is not clipped by the scroll area, so what it draws is
  // what the user sees.
  const QRect place(folder->mapTo(details->viewport(), QPoint(0, 0)), folder->size());
  EXPECT_TRUE(details->viewport()->rect().contains(place));
  std::string shown;
  for (const test::TDrawnText& text : test::DrawnTexts(*folder))
    shown += text.Text.toStdString();
  // Its start and its end, the middle cut.
  const std::string path = leaves.front().string();
  const size_t cut = shown.find("\u2026");
  // Fatal, because the two pieces below are taken from this position. The ellipsis is three bytes
  // in UTF-8: with a cut at 10 the start is bytes 0 to 9 and the end begins at 13.
  ASSERT_NE(cut, std::string::npos) << shown;
  const std::string start = shown.substr(0, cut);
  const std::string end = shown.substr(cut + std::string("\u2026").size());
  EXPECT_TRUE(!start.empty() && path.starts_with(start)) << shown;
  EXPECT_TRUE(end.size() > 6 && path.ends_with(end)) << shown;
}

TEST_F(MainWindowLayoutTest, KeyTipsOnEveryTabLeaveTheStatesOfItsCheckBoxesInView) {
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  window.resize(ScaleToControlDpi(&window, 1100), ScaleToControlDpi(&window, 720));
  QApplication::setActiveWindow(&window);
  QCoreApplication::processEvents();
  TRibbon& ribbon = *window.Ribbon();
  size_t boxes = 0;
  for (size_t tab = 0; tab < ribbon.VisibleTabs().size(); ++tab) {
    SCOPED_TRACE(tab);
    // Alt's tips, then the tab's letter: the tips of the tab's controls.
    ribbon.ShowKeyTips();
    std::vector<QString> letters;
    for (const auto& [keys, target] : ribbon.KeyTips())
      if (target && target->objectName() == "RibbonTabBar")
        letters.push_back(keys);
    // One letter per visible tab keeps letters[tab] in range, and over the whole loop each letter
    // is typed once.
    ASSERT_EQ(letters.size(), ribbon.VisibleTabs().size());
    QTest::keyClicks(&window, letters[tab]);
    ASSERT_TRUE(ribbon.KeyTipsShown());
    QCoreApplication::processEvents();
    std::vector<QRect> tips;
    // Tips and check boxes have different parents, so both are mapped to the window before they
    // are compared.
    for (QWidget* badge : window.findChildren<QWidget*>("RibbonKeyTip"))
      if (badge->isVisible())
        tips.emplace_back(badge->mapTo(&window, QPoint(0, 0)), badge->size());
    for (QCheckBox* box : ribbon.findChildren<QCheckBox*>()) {
      // Boxes on tabs not in front are hidden and would give meaningless positions.
      if (!box->isVisibleTo(&window))
        continue;
      ++boxes;
      QStyleOptionButton option;
      option.initFrom(box);
      // Only the square with the check mark counts; a tip may cover the caption. The style gives
      // the rectangle relative to the box, so its corner is mapped and its size kept.
      const QRect indicator(
          box->mapTo(&window, box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).topLeft()),
          box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).size());
      for (const QRect& tip : tips)
        EXPECT_FALSE(tip.intersects(indicator)) << box->text().toStdString();
    }
    ribbon.HideKeyTips();
  }
  // Without this count the test would pass with no check box looked at.
  EXPECT_GT(boxes, 5u) << "the fixture's own count: the Home tab alone has more";
}

TEST_F(MainWindowLayoutTest, TheStatusBarIsTallEnoughForItsTextAtAnyTypeSize) {
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  const QFont before = QApplication::font();
  for (const double points : {9.0, 13.0, 17.0, 24.0}) {
    SCOPED_TRACE(points);
    QFont desktop(QStringLiteral("DejaVu Sans"));
    desktop.setPointSizeF(points);
    QApplication::setFont(ProgramFont(desktop));
    TVellStatusBar& bar = *window.StatusBar();
    // The bar takes the new font through events. The wait compares with the size ProgramFont
    // returns, not with the points asked for, so it holds even where the two differ.
    ASSERT_TRUE(DriveUntil([&] { return bar.font().pointSizeF() == ProgramFont(desktop).pointSizeF(); }));
    window.resize(ScaleToControlDpi(&window, 1100), ScaleToControlDpi(&window, 720));
    QCoreApplication::processEvents();
    // The count's line with room above and below, at the window's bottom.
    const QFontMetrics metrics(bar.font());
    EXPECT_GE(bar.height(), metrics.height() + ScaleToControlDpi(&bar, 8));
    // The bar's lower edge must meet the window's: in a window 720 high, a bar 28 high has to
    // begin at 692.
    EXPECT_EQ(bar.mapTo(&window, QPoint(0, bar.height())).y(), window.height());
  }
  QApplication::setFont(before);
}

TEST_F(MainWindowLayoutTest, TheOptionsDialogGrowsToItsPagesAtALargeTypeWithinTheScreen) {
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  const QFont before = QApplication::font();
  TLocalization::SetCurrentLanguage("de");
  for (const double points : {9.0, 13.0, 17.0}) {
    SCOPED_TRACE(points);
    QFont desktop(QStringLiteral("DejaVu Sans"));
    desktop.setPointSizeF(points);
    QApplication::setFont(ProgramFont(desktop));
    QCoreApplication::processEvents();
    TOptionsForm& dialog = window.Actions()->OptionsForm();
    bool looked = false;
    // Runs inside the dialog's modal loop and queues itself again until the dialog is visible. The
    // count is captured by value because the parameter is gone when the timer fires; the rest is
    // captured by reference and outlives the loop.
    std::function<void(int)> step = [&](int pTries) {
      QTimer::singleShot(0, &dialog, [&, pTries] {
        if (!dialog.isVisible() && pTries > 0)
          return step(pTries - 1);
        const QRect screen = dialog.screen()->availableGeometry();
        for (int page = 0; page < dialog.Pages()->count(); ++page) {
          SCOPED_TRACE(page);
          // The cast relies on the enumeration's values following the order of the stacked pages
          // from 0.
          dialog.ShowPage(static_cast<TOptionsPage>(page));
          QCoreApplication::processEvents();
          auto* scroll = qobject_cast<QScrollArea*>(dialog.Pages()->currentWidget());
          ASSERT_NE(scroll, nullptr);
          // Nothing to scroll to sideways, or no more room on the screen.
          EXPECT_TRUE(scroll->horizontalScrollBar()->maximum() == 0 ||
                      dialog.width() >= screen.width())
              << dialog.width() << " of " << screen.width();
          EXPECT_LE(dialog.width(), screen.width());
        }
        looked = true;
        // Closing the dialog ends its modal loop, which lets the trigger below return.
        dialog.OKButton()->click();
      });
    };
    // Queued before the command, since the trigger returns only after the dialog has closed.
    step(100000);
    window.Actions()->Find("OptionsAction")->trigger();
    EXPECT_TRUE(looked);
  }
  // Font and language belong to the whole process, so later tests would otherwise inherit them.
  QApplication::setFont(before);
  TLocalization::SetCurrentLanguage("en");
}

} // namespace
} // namespace norvane
