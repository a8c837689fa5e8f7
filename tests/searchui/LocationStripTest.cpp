// The search-location strip and its list: the two views stay in step both
// ways, AddPaths with "-" marks refreshes once, labels stand in path order,
// removal by the same path, label selection, Delete and Space, in-place
// editing that always closes with OnAfterEdit, pinned locations first in
// natural order, PinItems over the panel's own list, the checked paths as
// the locations of a search, the remove button over the hovered label,
// files and folders dropped onto the strip, renamed folders (the location's
// own and folders above it), LocalDrivesOnly, the pop-up's import from a
// file, manual entry and copy of the list; the layout of one row (labels
// fitting their path, "..." on overflow, the add button behind the row, the
// expand hint) and its mirror image right to left.
#include "search/Expressions.h"
#include "search/SearchOptions.h"
#include "searchui/DriveListPanel.h"
#include "settings/PatternLists.h"
#include "shell/ColumnCatalogue.h"
#include "shellui/DropFiles.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace norvane::test {
namespace {

using TPaths = std::vector<std::string>;

/// A pinned strip in a window, with its removals and edits recorded.
struct TStripFixture {
  QWidget window;
  TVellPinDriveListPanel* panel = nullptr;
  TPaths removed;
  std::vector<std::string> edits;

  TStripFixture() {
    window.resize(900, 60);
    panel = new TVellPinDriveListPanel(&window);
    panel->setGeometry(5, 5, 880, 25);
    panel->OnDeletePathFromPanel = [this](const std::string& pPath) { removed.push_back(pPath); };
    panel->OnBeforeEdit = [this](const std::string& pPath) { edits.push_back("before " + pPath); };
    panel->OnAfterEdit = [this](const std::string& pNew, const std::string& pOld) {
      edits.push_back("after '" + pNew + "' '" + pOld + "'");
    };
    window.show();
    QApplication::setActiveWindow(&window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  /// The strip as "/a [x] /b [ ]" in label order.
  std::string Strip() const {
    std::string out;
    for (TPathLabelEx* label : panel->Labels()) {
      if (!out.empty())
        out += ' ';
      out += label->Path() + (label->Checked() ? " [x]" : " [ ]");
    }
    return out;
  }
  TVellDriveList& List() { return panel->DriveList(); }
  /// Selects the pop-up's row of pPath alone.
  void Select(const char* pPath) {
    List().clearSelection();
    List().SetItemSelected(List().Find(pPath)->Index(), true);
  }
};

TEST(LocationStrip, AddPathsTakesDashAsUncheckedAndRefreshesOnce) {
  TStripFixture f;
  int before = f.panel->RefreshCount();
  f.panel->AddPaths({"/data", "-/old", "--/twice"}, false);
  EXPECT_EQ(f.panel->RefreshCount(), before + 1);
  EXPECT_EQ(f.List().CheckedPaths(), TPaths{"/data"});
  ASSERT_NE(f.List().Find("/old"), nullptr);
  EXPECT_FALSE(f.List().Find("/old")->Checked());
  ASSERT_NE(f.List().Find("-/twice"), nullptr) << "only one '-' is removed";
  EXPECT_FALSE(f.List().Find("-/twice")->Checked());
  EXPECT_EQ(f.Strip(), "/data [x]");

  TStripFixture g;
  g.panel->AddPaths({"/data", "-/old"}, true);
  EXPECT_EQ(g.Strip(), "/data [x] /old [ ]");
}

TEST(LocationStrip, ListAndStripStayInStepBothWays) {
  TStripFixture f;
  f.panel->AddPath("/srv", true, false);
  EXPECT_EQ(f.Strip(), "/srv [x]");
  // Unchecking in the list keeps the label, unchecked.
  f.List().SetChecked("/srv", false);
  EXPECT_EQ(f.Strip(), "/srv [ ]");
  // Checking the label's box checks the list item.
  f.panel->LabelOf("/srv")->SetChecked(true);
  EXPECT_TRUE(f.List().Find("/srv")->Checked());
  // A second add of the same path (trailing separator) makes no second label.
  f.panel->AddPath("/srv/", true, true);
  EXPECT_EQ(f.Strip(), "/srv [x]");
  // Deleting the item from the list removes the label.
  f.List().Delete("/srv");
  EXPECT_EQ(f.Strip(), "");
  // AutoAdd: every added item gets a label in the state it has.
  f.panel->AutoAdd = true;
  f.List().Add("/unchecked", false);
  EXPECT_EQ(f.Strip(), "/unchecked [ ]");
}

TEST(LocationStrip, LabelsStandInPathOrder) {
  TStripFixture f;
  for (const char* path : {"/c", "/e", "/d", "/a", "/E"})
    f.panel->AddPath(path, true, false);
  EXPECT_EQ(f.Strip(), "/E [x] /a [x] /c [x] /d [x] /e [x]") << "byte order: letter case counts";
}

TEST(LocationStrip, RemovingByTheSamePathUnchecksAndReportsTheStoredPath) {
  TStripFixture f;
  f.panel->AddPath("/home/data", true, false);
  f.panel->DeletePathFromPanel("/home/data/");
  EXPECT_EQ(f.Strip(), "");
  EXPECT_EQ(f.removed, TPaths{"/home/data"});
  EXPECT_FALSE(f.List().Find("/home/data")->Checked());
  // Another letter case is another path on Linux.
  f.panel->AddPath("/home/data", true, false);
  f.panel->DeletePathFromPanel("/HOME/data");
  EXPECT_EQ(f.Strip(), "/home/data [x]");
}

TEST(LocationStrip, DeleteRemovesEverySelectedLabelAndSpaceChecksThemAlike) {
  TStripFixture f;
  f.panel->AddPaths({"/a", "/b", "/c"}, false);
  auto labels = f.panel->Labels();
  QTest::mouseClick(labels[0], Qt::LeftButton, {}, QPoint(labels[0]->width() - 3, 5));
  QTest::mouseClick(labels[2], Qt::LeftButton, Qt::ControlModifier,
                    QPoint(labels[2]->width() - 3, 5));
  EXPECT_TRUE(labels[0]->Selected());
  EXPECT_FALSE(labels[1]->Selected());
  EXPECT_TRUE(labels[2]->Selected());
  QTest::keyClick(labels[2], Qt::Key_Space);
  EXPECT_EQ(f.Strip(), "/a [ ] /b [x] /c [ ]");
  EXPECT_EQ(f.List().CheckedPaths(), TPaths{"/b"});
  QTest::keyClick(labels[2], Qt::Key_Delete);
  EXPECT_EQ(f.Strip(), "/b [x]");
  EXPECT_EQ(f.removed, (TPaths{"/a", "/c"}));
}

TEST(LocationStrip, ClicksKeysAndTabSelectLabelsAndASecondClickOnTheSelectedOneEdits) {
  TStripFixture f;
  f.panel->AddPaths({"/a", "/b", "/c", "/d"}, false);
  const auto labels = f.panel->Labels();
  auto selected = [&] {
    std::string out;
    for (TPathLabelEx* label : f.panel->Labels())
      out += label->Selected() ? '1' : '0';
    return out;
  };
  auto click = [](TPathLabelEx* pLabel, Qt::KeyboardModifiers pModifiers = {}) {
    QTest::mouseClick(pLabel, Qt::LeftButton, pModifiers, QPoint(pLabel->width() - 3, 5));
  };
  click(labels[0]);
  EXPECT_EQ(selected(), "1000");
  click(labels[2], Qt::ShiftModifier); // the range from the label focused last
  EXPECT_EQ(selected(), "1110");
  click(labels[3], Qt::ControlModifier);
  EXPECT_EQ(selected(), "1111");
  click(labels[3], Qt::ControlModifier);
  EXPECT_EQ(selected(), "1110");
  // Ctrl+Space toggles the selection only, never the box.
  QTest::keyClick(labels[3], Qt::Key_Space, Qt::ControlModifier);
  EXPECT_EQ(selected(), "1111");
  EXPECT_EQ(f.Strip(), "/a [x] /b [x] /c [x] /d [x]");
  // A selected label without the focus is only focused (and selected alone).
  click(labels[1]);
  EXPECT_EQ(selected(), "0100");
  EXPECT_FALSE(f.panel->PathEditShowing());
  QTest::keyClick(labels[1], Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(selected(), "1111");
  // Plain Tab onto a label selects it alone.
  QTest::keyClick(labels[1], Qt::Key_Tab);
  ASSERT_TRUE(labels[2]->hasFocus());
  EXPECT_EQ(selected(), "0010");
  // A further click on the selected, focused label edits it; the same path
  // committed brings its label back checked.
  click(labels[2]);
  ASSERT_TRUE(f.panel->PathEditShowing());
  QTest::keyClick(f.panel->PathEdit(), Qt::Key_Return);
  EXPECT_EQ(f.Strip(), "/a [x] /b [x] /c [x] /d [x]");
  EXPECT_EQ(f.edits, (TPaths{"before /c", "after '/c' '/c'"}));
  // F2 edits too; Alt+Down opens the pop-up.
  QTest::keyClick(f.panel->LabelOf("/a"), Qt::Key_F2);
  ASSERT_TRUE(f.panel->PathEditShowing());
  QTest::keyClick(f.panel->PathEdit(), Qt::Key_Escape);
  EXPECT_EQ(f.Strip(), "/a [x] /b [x] /c [x] /d [x]");
  QTest::keyClick(f.panel->LabelOf("/b"), Qt::Key_Down, Qt::AltModifier);
  EXPECT_TRUE(f.panel->IsPopupShowing());
}

TEST(LocationStrip, EveryEditEndsWithAfterEditAlsoAnEmptyOne) {
  TStripFixture f;
  f.panel->AddPaths({"/a", "/b"}, false);
  // Edited to another path: the old location unchecked, the new one checked.
  f.panel->StartEdit(*f.panel->LabelOf("/a"));
  f.panel->PathEdit()->setText("/z");
  QTest::keyClick(f.panel->PathEdit(), Qt::Key_Escape); // commits like Enter
  EXPECT_EQ(f.Strip(), "/b [x] /z [x]");
  EXPECT_FALSE(f.List().Find("/a")->Checked());
  // Edited to nothing: the label stays removed, and the edit still closes.
  f.panel->StartEdit(*f.panel->LabelOf("/b"));
  f.panel->PathEdit()->clear();
  QTest::keyClick(f.panel->PathEdit(), Qt::Key_Return);
  EXPECT_EQ(f.Strip(), "/z [x]");
  EXPECT_FALSE(f.panel->PathEditShowing());
  EXPECT_EQ(f.edits, (TPaths{"before /a", "after '/z' '/a'", "before /b", "after '' '/b'"}));
}

TEST(LocationStrip, PinnedLocationsKeepTheirLabelAndSortFirstInNaturalOrder) {
  TStripFixture f;
  f.panel->AddPaths({"-/Folder 10", "-/Folder 2", "/other", "-/Folder 1"}, false);
  EXPECT_EQ(f.Strip(), "/other [x]");
  f.panel->PinItems({"/Folder 10", "/Folder 2", "/missing"}, true, false);
  EXPECT_EQ(f.panel->PinnedPaths(), (TPaths{"/Folder 2", "/Folder 10"}));
  EXPECT_EQ(f.Strip(), "/Folder 10 [ ] /Folder 2 [ ] /other [x]");
  // The pop-up lists pinned rows first, each group in natural order.
  EXPECT_EQ(f.List().ItemPaths(), (TPaths{"/Folder 2", "/Folder 10", "/Folder 1", "/other"}));
  // Sorted by another column and back by the pin column.
  f.List().Sort(TShellColumns::Name(), -1);
  EXPECT_EQ(f.List().ItemPaths(), (TPaths{"/other", "/Folder 2", "/Folder 10", "/Folder 1"}));
  f.List().SetSortColumn(f.List().PinColumn());
  EXPECT_EQ(f.List().ItemPaths(), (TPaths{"/Folder 2", "/Folder 10", "/Folder 1", "/other"}));
  // Pinning twice keeps one entry; unpinning a checked row keeps its label.
  f.panel->PinItem("/Folder 2", true, false);
  f.panel->PinItem("/other", true, false);
  f.panel->PinItem("/other", false, false);
  EXPECT_EQ(f.panel->PinnedPaths(), (TPaths{"/Folder 2", "/Folder 10"}));
  EXPECT_EQ(f.Strip(), "/Folder 10 [ ] /Folder 2 [ ] /other [x]");
  // Removing a pinned label ends its pin.
  f.panel->DeletePathFromPanel("/Folder 10");
  EXPECT_EQ(f.panel->PinnedPaths(), TPaths{"/Folder 2"});
  // Unpinning over the panel's own list unpins every path.
  f.panel->PinItem("/Folder 1", true, false);
  f.panel->PinItems(f.panel->PinnedPaths(), false, false);
  EXPECT_TRUE(f.panel->PinnedPaths().empty());
  EXPECT_EQ(f.Strip(), "/other [x]");
  // With pCreateIfNotExist a path is added unchecked and pinned.
  f.panel->PinItem("/new", true, true);
  EXPECT_EQ(f.Strip(), "/new [ ] /other [x]");
}

TEST(LocationStrip, APressInThePinColumnTogglesThePinOnceAlsoForADoubleClick) {
  TStripFixture f;
  f.panel->AddPaths({"/a", "-/b"}, false);
  f.panel->DropDown();
  TVellDriveList* view = &f.List();
  const int pinSection = view->Columns()[view->PinColumn()].SubItemIndex() + 1;
  auto pinCell = [&](const char* pPath) {
    const QModelIndex index = view->model()->index(view->Find(pPath)->Index(), pinSection);
    return view->visualRect(index).center();
  };
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pinCell("/b"));
  EXPECT_EQ(f.panel->PinnedPaths(), TPaths{"/b"});
  EXPECT_EQ(f.Strip(), "/a [x] /b [ ]"); // a pinned location shows, unchecked
  // A double click as the window system delivers it: press, release,
  // double-click event, release.
  const QPoint a = pinCell("/a");
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, a);
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, a);
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, a);
  EXPECT_EQ(f.panel->PinnedPaths(), (TPaths{"/a", "/b"}));
  QTest::mouseClick(view->viewport(), Qt::RightButton, {}, pinCell("/a"));
  EXPECT_EQ(f.panel->PinnedPaths(), (TPaths{"/a", "/b"}));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pinCell("/b"));
  EXPECT_EQ(f.panel->PinnedPaths(), TPaths{"/a"});
  EXPECT_EQ(f.Strip(), "/a [x]");
}

TEST(LocationStrip, ExcludedPathsComeBackOnlyThroughTheChooser) {
  TStripFixture f;
  f.panel->AddPath("/gone", true, false);
  f.Select("/gone");
  f.panel->Popup()->RemoveSelected();
  EXPECT_EQ(f.List().Find("/gone"), nullptr);
  EXPECT_EQ(f.List().Add("/gone", true), nullptr) << "excluded paths are not added";
  f.panel->Popup()->ChooseLocation = [](QWidget*) { return std::string("/gone"); };
  f.panel->GetAddNewButton()->defaultAction()->trigger();
  EXPECT_EQ(f.Strip(), "/gone [x]");
  f.panel->Popup()->ChooseLocation = [](QWidget*) { return std::string(); };
  f.panel->Popup()->BrowseForFolder();
  EXPECT_EQ(f.List().ItemCount(), 1) << "a cancelled choice adds nothing";
}

TEST(LocationStrip, CheckedPathsBecomeTheLocationsOfTheSearch) {
  TStripFixture f;
  f.panel->EnsurePathSelected();
  f.panel->AddPaths({"/srv/data", "-/tmp"}, true);
  TPaths checked = f.panel->GetPathsInPanel(true);
  EXPECT_EQ(checked, (TPaths{"/", "/srv/data"}));
  f.List().SetChecked("/", false);
  checked = f.panel->GetPathsInPanel(true);
  auto options = TMftSearchOptions::ForPaths(std::make_shared<TExpressionAnd>(), checked, {});
  EXPECT_TRUE(options->GetSearchPaths()->Matches("/srv/data/report.txt"));
  EXPECT_FALSE(options->GetSearchPaths()->Matches("/tmp/report.txt"));
  EXPECT_FALSE(options->GetSearchPaths()->Matches("/srv/database/x"));
}

TEST(LocationStrip, RemoveButtonShowsOverTheHoveredLabelButNotItsCheckBox) {
  TStripFixture f;
  f.panel->AddPaths({"/a/one", "/b/two"}, false);
  TPathLabelEx* two = f.panel->LabelOf("/b/two");
  ASSERT_NE(two, nullptr);
  const QPoint origin = two->mapTo(f.panel, QPoint(0, 0));
  const int middle = origin.y() + two->height() / 2;
  const struct {
    int X;
    TPathLabelEx* Expected;
  } cases[] = {
      {origin.x() + 5, nullptr},                 // over the check box
      {origin.x() + 19, nullptr},                // still the box's 20 px
      {origin.x() + 21, two},                    // the text
      {origin.x() + two->width() + 9, two},      // where the button stands
      {origin.x() + two->width() + 40, nullptr}, // past it
  };
  for (const auto& c : cases) {
    f.panel->UpdateRemoveButton(QPoint(c.X, middle));
    EXPECT_EQ(f.panel->RemoveButtonLabel(), c.Expected) << c.X - origin.x();
    EXPECT_EQ(f.panel->RemovePathLabelButton()->isVisible(), c.Expected != nullptr);
  }
  // It stands at the label's right edge, inside the strip.
  f.panel->UpdateRemoveButton(QPoint(origin.x() + 30, middle));
  const QRect button = f.panel->RemovePathLabelButton()->geometry();
  EXPECT_EQ(button.left(), origin.x() + two->width());
  EXPECT_TRUE(f.panel->rect().contains(button));
  // A click removes that label and unchecks its location; the other stays.
  QTest::mouseClick(f.panel->RemovePathLabelButton(), Qt::LeftButton);
  EXPECT_EQ(f.Strip(), "/a/one [x]");
  EXPECT_FALSE(f.List().Find("/b/two")->Checked());
  EXPECT_EQ(f.removed, TPaths{"/b/two"});
  EXPECT_EQ(f.panel->RemoveButtonLabel(), nullptr);
  EXPECT_FALSE(f.panel->RemovePathLabelButton()->isVisible());
}

TEST(LocationStrip, AClickOnALabelsTextSelectsItAndOnlyTheBoxToggles) {
  TStripFixture f;
  f.panel->AddPaths({"/a/one", "/b/two"}, false);
  TPathLabelEx* one = f.panel->LabelOf("/a/one");
  QCheckBox* box = one->CheckBox();
  // The box, the icon and the path side by side in the label.
  ASSERT_NE(one->Image(), nullptr);
  EXPECT_LE(box->geometry().right(), one->Image()->geometry().left());
  const QPoint onText(one->width() - 10, one->height() / 2);
  ASSERT_EQ(one->childAt(onText), nullptr);
  QTest::mouseClick(one, Qt::LeftButton, {}, onText);
  EXPECT_TRUE(one->Selected());
  EXPECT_EQ(f.Strip(), "/a/one [x] /b/two [x]");
  // A click on the icon selects too; only one on the box toggles.
  one->SetSelected(false);
  QTest::mouseClick(one->Image(), Qt::LeftButton, {}, one->Image()->rect().center());
  EXPECT_TRUE(one->Selected());
  EXPECT_EQ(f.Strip(), "/a/one [x] /b/two [x]");
  QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
  EXPECT_EQ(f.Strip(), "/a/one [ ] /b/two [x]");
  EXPECT_EQ(f.List().CheckedPaths(), TPaths{"/b/two"});
}

TEST(LocationStrip, ALabelIsThePathLabelOfItsFolderItsMenuOpensAndADoubleClickOpens) {
  // The desktop's opener: a script first on PATH that notes what it opens.
  const std::string scratch = (std::filesystem::temp_directory_path() /
                               ("norvane-strip-open-" + std::to_string(::getpid())))
                                  .string();
  const std::string folder = scratch + "/Reports";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(scratch + "/bin");
  const std::string log = scratch + "/opened.log";
  std::ofstream(scratch + "/bin/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log << "'\n";
  std::filesystem::permissions(scratch + "/bin/xdg-open", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (scratch + "/bin:" + path).c_str(), 1);
  {
    TStripFixture f;
    f.panel->AddPaths({folder}, false);
    TPathLabelEx* label = f.panel->LabelOf(folder);
    ASSERT_NE(label, nullptr);
    // Its folder's icon beside the box, its path as its text; a long
    // temporary folder is shortened to its first folders, ".." and its
    // last name, the whole path in the hint.
    ASSERT_NE(label->Image(), nullptr);
    EXPECT_TRUE(label->Image()->isVisible());
    EXPECT_GE(label->Image()->ImageIndex(), 0);
    const std::string shown = label->ShownText().toStdString();
    if (shown != folder) {
      EXPECT_TRUE(shown.ends_with("/../Reports")) << shown;
      EXPECT_EQ(shown.front(), '/') << shown;
      EXPECT_TRUE(label->toolTip().toStdString().find(folder) != std::string::npos)
          << label->toolTip().toStdString();
    }
    // The item's menu.
    const std::unique_ptr<QMenu> menu = label->CreateContextMenu();
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> entries;
    for (QAction* entry : menu->actions())
      entries.push_back(entry->text().toStdString());
    EXPECT_EQ(entries, (std::vector<std::string>{"Open", "Open containing folder"}));
    // A double click opens the folder and edits nothing.
    const QPoint onText(label->width() - 5, label->height() / 2);
    QTest::mouseDClick(label, Qt::LeftButton, {}, onText);
    EXPECT_FALSE(f.panel->PathEditShowing());
    const auto opened = [&] {
      std::ifstream file(log);
      std::string line;
      std::getline(file, line);
      return line;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened() == folder; }, 60000)) << opened();
  }
  ::setenv("PATH", path.c_str(), 1);
  std::filesystem::remove_all(scratch);
}

TEST(LocationStrip, RemoveButtonNeverShowsForLabelsOutOfTheVisibleRow) {
  TStripFixture f;
  std::vector<std::string> paths;
  for (int i = 0; i < 30; ++i)
    paths.push_back("/a rather long folder name " + std::to_string(100 + i));
  f.panel->AddPaths(paths, false);
  ASSERT_TRUE(f.panel->EllipsisVisible());
  TPathLabelEx* hidden = f.panel->Labels().back();
  ASSERT_TRUE(hidden->isHidden());
  const QPoint inside = hidden->mapTo(f.panel, QPoint(30, hidden->height() / 2));
  f.panel->UpdateRemoveButton(inside);
  EXPECT_NE(f.panel->RemoveButtonLabel(), hidden);
}

TEST(LocationStrip, OverflowShowsTheEllipsisAtTheRightAndTheAddButtonBehindTheVisibleRow) {
  TStripFixture f;
  const QToolButton* add = f.panel->GetAddNewButton();
  auto rightOfLastVisible = [&] {
    int right = -1;
    for (TPathLabelEx* label : f.panel->Labels())
      if (!label->isHidden())
        right = std::max(right, QRect(label->mapTo(f.panel, QPoint(0, 0)), label->size()).right());
    return right;
  };
  const struct {
    int Count;
    bool Overflow;
  } cases[] = {{2, false}, {30, true}};
  for (const auto& c : cases) {
    f.panel->Clear();
    std::vector<std::string> paths;
    for (int i = 0; i < c.Count; ++i)
      paths.push_back("/a rather long folder name " + std::to_string(100 + i));
    f.panel->AddPaths(paths, false);
    EXPECT_EQ(f.panel->EllipsisVisible(), c.Overflow) << c.Count;
    // The add button stands right behind the last label the strip shows.
    const int gap = add->geometry().left() - rightOfLastVisible();
    EXPECT_GE(gap, 1) << c.Count;
    EXPECT_LE(gap, 3) << c.Count;
    if (c.Overflow) {
      // "..." is at the right, before the drop-down button, clear of the
      // add button; labels past the row are hidden, not squeezed.
      const QRect dots = f.panel->Ellipsis()->geometry();
      const int button = f.panel->DropDownButton()->geometry().left();
      EXPECT_LE(dots.right(), button);
      EXPECT_GE(dots.right(), button - 8);
      EXPECT_LT(add->geometry().right(), dots.left());
      EXPECT_TRUE(f.panel->Labels().back()->isHidden());
    }
  }
}

TEST(LocationStrip, LabelsFitTheirPathUpTo300PixelsCutInTheMiddleAnd100FromTheTwelfthOn) {
  QWidget window;
  window.resize(3200, 60);
  auto* panel = new TVellPinDriveListPanel(&window);
  panel->setGeometry(0, 5, 3180, 25);
  window.show();
  const std::string longPath = "/srv/a folder whose name is far too long for one label/R&D/plans";
  std::vector<std::string> paths{longPath};
  for (int i = 10; i < 21; ++i)
    paths.push_back("/b" + std::to_string(i));
  panel->AddPaths(paths, false);
  const std::vector<TPathLabelEx*> labels = panel->Labels();
  ASSERT_EQ(labels.size(), 12u);
  ASSERT_EQ(labels[11]->Path(), longPath); // "/s" sorts last: the twelfth
  ASSERT_FALSE(panel->EllipsisVisible());
  // The short ones fit their text; from the twelfth place on a label is 100
  // pixels wide whatever its text.
  EXPECT_EQ(labels[0]->width(), labels[0]->FullWidth(labels[0]->height()));
  EXPECT_EQ(labels[0]->ShownText().toStdString(), "/b10");
  EXPECT_EQ(labels[11]->width(), 100);
  // A path wider than its label keeps its start and its end.
  for (TPathLabelEx* label : {labels[11]}) {
    const QString shown = label->ShownText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("..."))) << shown.toStdString();
    EXPECT_LE(label->CheckBox()->sizeHint().width(), label->width());
  }
  panel->Clear();
  panel->AddPaths({longPath}, false);
  TPathLabelEx* alone = panel->Labels().front();
  EXPECT_EQ(alone->width(), 300);
  // Its first folders, "..", and its last name.
  const QString shown = alone->ShownText();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("/srv/"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("/../plans"))) << shown.toStdString();
  EXPECT_EQ(alone->toolTip().toStdString().rfind(longPath, 0), 0u) << "the whole path as the hint";
  // "&" is a character of the path, not an access key.
  panel->AddPaths({"/R&D"}, false);
  EXPECT_EQ(panel->LabelOf("/R&D")->ShownText().toStdString(), "/R&D");
}

TEST(LocationStrip, TheExpandHintShowsBesideTheAddButtonUntilThePopupFirstOpens) {
  TStripFixture f;
  const QString hint = QStringLiteral("<Click here to expand the list>");
  f.panel->AddPaths({"/"}, false);
  EXPECT_EQ(f.panel->ExpandHint(), hint);
  const QRect add = f.panel->GetAddNewButton()->geometry();
  const QRect shown = f.panel->ExpandHintRect();
  EXPECT_GE(shown.left(), add.right() + 10);
  EXPECT_LT(shown.right(), f.panel->DropDownButton()->geometry().left());
  // Centred in the free strip: as far from the strip's left as from the
  // drop-down button, give or take the add button's place.
  const int leftRoom = shown.left();
  const int rightRoom = f.panel->DropDownButton()->geometry().left() - shown.right();
  EXPECT_LE(std::abs(leftRoom - rightRoom), 30);
  // Where the labels push the add button past the middle there is no room.
  std::vector<std::string> paths;
  for (int i = 0; i < 30; ++i)
    paths.push_back("/a rather long folder name " + std::to_string(100 + i));
  f.panel->AddPaths(paths, false);
  EXPECT_TRUE(f.panel->ExpandHint().isEmpty());
  f.panel->Clear();
  f.panel->AddPaths({"/"}, false);
  EXPECT_EQ(f.panel->ExpandHint(), hint);
  // Once the pop-up has been opened the hint is never shown again.
  f.panel->DropDown();
  EXPECT_TRUE(f.panel->IsPopupShowing());
  EXPECT_TRUE(f.panel->ExpandHint().isEmpty());
  f.panel->DropDown();
  EXPECT_FALSE(f.panel->IsPopupShowing());
  f.panel->Clear();
  f.panel->resize(f.panel->width() + 10, f.panel->height());
  EXPECT_TRUE(f.panel->ExpandHint().isEmpty());
}

/// A temporary folder with two sub-folders, removed at the end.
struct TDropTree {
  std::filesystem::path Root;
  TDropTree() {
    Root = std::filesystem::temp_directory_path() / ("norvane-strip-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Root / "first folder");
    std::filesystem::create_directories(Root / "second");
  }
  ~TDropTree() {
    std::error_code ignored;
    std::filesystem::remove_all(Root, ignored);
  }
  std::string Uri(const char* pName) const {
    return QUrl::fromLocalFile(QString::fromStdString((Root / pName).string()))
        .toString(QUrl::FullyEncoded)
        .toStdString();
  }
};

TEST(LocationStrip, DroppedFoldersBecomeCheckedLocationsAndVirtualItemsAreLeftOut) {
  TStripFixture f;
  TDropTree tree;
  f.panel->AddPath("/kept", true, false);
  QMimeData data;
  data.setData("text/uri-list",
               QByteArray::fromStdString(tree.Uri("first folder") + "\r\n" +
                                         "sftp://host/share/x\r\n" + tree.Uri("second") + "\r\n"));
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(f.panel, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(f.panel, &drop);
  const std::string first = (tree.Root / "first folder").string();
  const std::string second = (tree.Root / "second").string();
  EXPECT_EQ(f.List().CheckedDrives(), (TPaths{"/kept", first, second}));
  EXPECT_EQ(f.Strip(), "/kept [x] " + first + " [x] " + second + " [x]");
  EXPECT_TRUE(f.panel->DropFiles().TempFiles().empty()) << "nothing is copied to become a location";
}

TEST(LocationStrip, RenamedFolderTakesItsLocationLabelAndPinAlong) {
  TStripFixture f;
  std::vector<std::string> changes;
  f.panel->OnDriveListShellNotification = [&](TNotificationEvent pEvent, const std::string& pOld,
                                              const std::string& pNew) {
    changes.push_back(std::string(EnumIdentifier(pEvent)) + " " + pOld + " " + pNew);
  };
  f.panel->AddPaths({"/data/old", "-/data/pinned", "/other"}, false);
  f.panel->PinItem("/data/pinned", true, false);
  ASSERT_EQ(f.Strip(), "/data/old [x] /data/pinned [ ] /other [x]");

  f.panel->HandleShellNotification(TNotificationEvent::neFolderRename, "/data/old", "/data/new");
  EXPECT_EQ(f.Strip(), "/data/new [x] /data/pinned [ ] /other [x]");
  EXPECT_EQ(f.List().Find("/data/old"), nullptr);
  EXPECT_EQ(f.List().CheckedDrives(), (TPaths{"/data/new", "/other"}));

  f.panel->HandleShellNotification(TNotificationEvent::neFolderRename, "/data/pinned",
                                   "/data/still pinned");
  EXPECT_EQ(f.Strip(), "/data/new [x] /data/still pinned [ ] /other [x]");
  EXPECT_EQ(f.panel->PinnedPaths(), TPaths{"/data/still pinned"});
  EXPECT_FALSE(f.List().Find("/data/still pinned")->Checked());

  // A folder that is not listed changes nothing; every change is passed on.
  f.panel->HandleShellNotification(TNotificationEvent::neFolderRename, "/elsewhere", "/moved");
  EXPECT_EQ(f.Strip(), "/data/new [x] /data/still pinned [ ] /other [x]");
  EXPECT_EQ(changes.size(), 3u);

  // While a label is edited, a rename is not followed.
  f.panel->StartEdit(*f.panel->LabelOf("/other"));
  f.panel->HandleShellNotification(TNotificationEvent::neFolderRename, "/data/new", "/data/x");
  EXPECT_NE(f.List().Find("/data/new"), nullptr);
  EXPECT_EQ(changes.size(), 3u);
  f.panel->CommitEdit();
}

TEST(LocationStrip, ARenamedFolderAboveLocationsMovesEachOfThem) {
  TStripFixture f;
  f.panel->AddPaths({"/data/a/one", "-/data/a/two/deep", "/data/ab", "/other"}, false);
  f.panel->PinItem("/data/a/two/deep", true, false);
  ASSERT_EQ(f.Strip(), "/data/a/one [x] /data/a/two/deep [ ] /data/ab [x] /other [x]");

  f.panel->HandleShellNotification(TNotificationEvent::neFolderRename, "/data/a", "/data/b");
  // "/data/ab" only shares the first letters of the name: it stays.
  EXPECT_EQ(f.Strip(), "/data/ab [x] /data/b/one [x] /data/b/two/deep [ ] /other [x]");
  EXPECT_EQ(f.List().Find("/data/a/one"), nullptr);
  EXPECT_EQ(f.List().Find("/data/a/two/deep"), nullptr);
  EXPECT_TRUE(f.List().Find("/data/b/one")->Checked());
  EXPECT_FALSE(f.List().Find("/data/b/two/deep")->Checked());
  EXPECT_EQ(f.panel->PinnedPaths(), TPaths{"/data/b/two/deep"});

  // A rename of the root of everything listed moves all.
  f.panel->HandleShellNotification(TNotificationEvent::neFolderRename, "/data", "/d");
  EXPECT_EQ(f.Strip(), "/d/ab [x] /d/b/one [x] /d/b/two/deep [ ] /other [x]");
}

TEST(LocationStrip, LocalDrivesOnlyRefusesOtherLocationsAndTellsOnceInitialized) {
  TStripFixture f;
  std::vector<std::string> refused;
  f.panel->OnLocalDrivesOnlyError = [&](const std::string& pPath) { refused.push_back(pPath); };
  f.panel->IsLocalDrive = [](const std::string& pPath) { return !pPath.starts_with("/net"); };
  QAction* manual = f.panel->Popup()->AddUNCPathAction();
  EXPECT_EQ(manual->text(), "&Add path");
  EXPECT_EQ(f.panel->Popup()->NewItemCaption, "//host/share");

  f.panel->SetLocalDrivesOnly(true);
  EXPECT_EQ(manual->text(), "&Add path");
  EXPECT_EQ(manual->toolTip(), "Enter a drive or directory path manually");
  EXPECT_EQ(f.panel->Popup()->NewItemCaption, "/");
  f.panel->AddPaths({"/home", "/net/share"}, false);
  EXPECT_EQ(f.Strip(), "/home [x]");
  EXPECT_EQ(f.List().Find("/net/share"), nullptr);
  EXPECT_TRUE(refused.empty()) << "not told during the first fill";

  f.List().FillFinished = true;
  f.panel->AddPath("/net/other", true, false);
  EXPECT_EQ(refused, TPaths{"/net/other"});
  EXPECT_EQ(f.List().Find("/net/other"), nullptr);

  f.panel->SetLocalDrivesOnly(false);
  EXPECT_EQ(manual->text(), "&Add path");
  EXPECT_EQ(manual->toolTip(), "Enter a local path or a network mount manually.");
  f.panel->AddPath("/net/other", true, false);
  EXPECT_NE(f.List().Find("/net/other"), nullptr);
}

TEST(LocationStrip, LocalDrivesAreLocalDisksRemovableAndOpticalDrives) {
  auto drive = [](const char* pPoint, TMountKind pKind, uint32_t pMinor, const char* pRoot) {
    TDriveMount mount;
    mount.Entry.MountPoint = pPoint;
    mount.Entry.Major = 8;
    mount.Entry.Minor = pMinor;
    mount.Entry.Root = pRoot;
    mount.Kind = pKind;
    return mount;
  };
  const std::vector<TDriveMount> drives = {
      drive("/", TMountKind::mkLocalDisk, 1, "/"),
      drive("/media/stick", TMountKind::mkRemovable, 2, "/"),
      drive("/media/cdrom", TMountKind::mkOptical, 3, "/"),
      drive("/mnt/nfs", TMountKind::mkNetwork, 4, "/"),
      drive("/dev/shm", TMountKind::mkRamDisk, 5, "/"),
      // "/srv/bound" binds a folder of the root's file system (a "subst").
      drive("/srv/bound", TMountKind::mkLocalDisk, 1, "/home/user"),
      // A sub-volume mounted alone is a drive of its own.
      drive("/home", TMountKind::mkLocalDisk, 6, "/@home"),
  };
  const struct {
    const char* Path;
    bool Local;
  } cases[] = {
      {"/home/user/docs", true},
      {"/media/stick/photos", true},
      {"/media/cdrom", true},
      {"/mnt/nfs/share", false},
      {"/mnt/nfsother", true},
      {"/dev/shm/x", false},
      {"/srv/bound/x", false},
      {"/srv/boundary", true},
      {"vdisk:/media/stick/d.img", true},
      {"vdisk:/mnt/nfs/d.img", false},
      {"//host/share", false},
      {"https://example.org/dav", false},
      {"relative/path", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsLocalDrivePath(c.Path, drives), c.Local) << c.Path;
  EXPECT_TRUE(IsLocalDrivePath("/anything", {})) << "no drive known: accepted";
}

TEST(LocationStrip, ImportFromAFileAddsEveryLineUnchecked) {
  TStripFixture f;
  TVellDriveListPopup& popup = *f.panel->Popup();
  f.List().ExcludeListAdd("/excluded");
  f.panel->AddPaths({"/listed"}, false);
  const std::string file = ::testing::TempDir() + "/norvane-import-locations.txt";
  {
    std::ofstream out(file, std::ios::binary);
    out << "/one\r\n-/two\n\n/excluded\n/listed\n/three";
  }
  int refreshed = 0;
  const QMetaObject::Connection counting = QObject::connect(
      popup.DriveList().model(), &QAbstractItemModel::modelReset, [&] { ++refreshed; });
  const TShellColumnId sortedBy = popup.DriveList().SortedBy();
  popup.ChooseImportFile = [&](QWidget*) { return file; };
  popup.ImportPathsFromFileAction()->trigger();
  EXPECT_EQ(popup.ImportPathsFromFileAction()->text(), "Import paths from file...");
  for (const char* path : {"/one", "/two", "/excluded", "/three"}) {
    const TVellDriveListItem* item = f.List().Find(path);
    ASSERT_NE(item, nullptr) << path;
    EXPECT_FALSE(item->Checked()) << path;
  }
  EXPECT_FALSE(f.List().IsExcluded("/excluded"));
  EXPECT_TRUE(f.List().Find("/listed")->Checked()) << "a listed location keeps its state";
  EXPECT_EQ(f.List().ItemCount(), 5);
  EXPECT_EQ(popup.DriveList().model()->rowCount(), 5);
  EXPECT_EQ(refreshed, 1) << "the view is shown anew once";
  EXPECT_TRUE(popup.DriveList().IsSorted());
  EXPECT_EQ(popup.DriveList().SortedBy(), sortedBy) << "the sort column comes back";
  EXPECT_EQ(f.List().ItemPaths(), (TPaths{"/excluded", "/listed", "/one", "/three", "/two"}));
  QObject::disconnect(counting);
  // A file that cannot be read adds nothing; a cancelled choice neither.
  EXPECT_EQ(popup.ImportPathsFromFile(file + ".missing"), -1);
  popup.ChooseImportFile = [](QWidget*) { return std::string(); };
  popup.ImportPathsFromChosenFile();
  EXPECT_EQ(f.List().ItemCount(), 5);
  std::remove(file.c_str());
}

TEST(LocationStrip, ManualEntryAndCopyOfTheList) {
  TStripFixture f;
  TVellDriveListPopup& popup = *f.panel->Popup();
  std::string asked;
  std::string answer = "/typed";
  popup.EnterPath = [&](QWidget*, const std::string& pInitial) {
    asked = pInitial;
    return answer;
  };
  f.List().ExcludeListAdd("/typed");
  popup.AddUNCPathAction()->trigger();
  EXPECT_EQ(asked, "//host/share");
  ASSERT_NE(f.List().Find("/typed"), nullptr);
  EXPECT_TRUE(f.List().Find("/typed")->Checked());
  // The untouched placeholder and a cancelled entry add nothing.
  for (const char* text : {"//host/share", ""}) {
    answer = text;
    popup.AddUNCPathAction()->trigger();
  }
  EXPECT_EQ(f.List().ItemCount(), 1);

  f.panel->AddPaths({"-/b"}, false);
  f.panel->PinItem("/b", true, false);
  f.List().SetShowShellObjectNames(false); // the paths themselves as names
  popup.CopyListAction()->trigger();
  // The shown columns with their captions; "/b" and "/typed" do not exist,
  // so they have no figures.
  const TVellShellListColumns& columns = f.List().Columns();
  std::string header;
  for (int i = 0; i < columns.Count(); ++i)
    header += (i ? "\t" : "") + columns[i].Caption();
  EXPECT_EQ(header.substr(0, 4), "Pin\t");
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            header + "\r\nPinned\t/b\t\t\t\r\n\t/typed\t\t\t\r\n");
}

TEST(LocationStrip, ARightToLeftStripIsTheMirrorImageOfTheLeftToRightOne) {
  // Both strips overflow, so "...", the add button and hidden labels count.
  std::vector<std::string> paths;
  for (int i = 0; i < 30; ++i)
    paths.push_back("/a rather long folder name " + std::to_string(100 + i));
  TStripFixture ltr;
  TStripFixture rtl;
  rtl.window.setLayoutDirection(Qt::RightToLeft);
  for (TStripFixture* f : {&ltr, &rtl})
    f->panel->AddPaths(paths, false);
  ASSERT_TRUE(rtl.panel->isRightToLeft());
  ASSERT_TRUE(rtl.panel->EllipsisVisible());
  const int width = ltr.panel->width();
  auto inPanel = [](TVellDriveListPanel* pPanel, const QWidget* pWidget) {
    return QRect(pWidget->mapTo(pPanel, QPoint(0, 0)), pWidget->size());
  };
  auto mirrored = [&](const QRect& pRect) {
    return QRect(width - 1 - pRect.right(), pRect.top(), pRect.width(), pRect.height());
  };
  auto controls = [](TStripFixture& pStrip) {
    std::vector<const QWidget*> list{pStrip.panel->GetAddNewButton(), pStrip.panel->Ellipsis(),
                                     pStrip.panel->DropDownButton()};
    for (TPathLabelEx* label : pStrip.panel->Labels())
      list.push_back(label);
    return list;
  };
  const std::vector<const QWidget*> left = controls(ltr);
  const std::vector<const QWidget*> right = controls(rtl);
  ASSERT_EQ(left.size(), right.size());
  for (size_t i = 0; i < left.size(); ++i) {
    EXPECT_EQ(right[i]->isHidden(), left[i]->isHidden()) << i;
    if (!left[i]->isHidden()) {
      EXPECT_EQ(inPanel(rtl.panel, right[i]), mirrored(inPanel(ltr.panel, left[i]))) << i;
    }
  }

  // A path still reads "/a ..." (it is drawn left to right), at the
  // mirrored place: the box at the label's right, the icon left of it.
  TPathLabelEx* first = rtl.panel->Labels().front();
  EXPECT_EQ(first->ShownText(), ltr.panel->Labels().front()->ShownText());
  EXPECT_TRUE(first->ShownText().startsWith(QStringLiteral("/a ")));
  EXPECT_EQ(first->CheckBox()->geometry().right(), first->width() - 1);
  EXPECT_LE(first->Image()->geometry().right(), first->CheckBox()->geometry().left());

  // The remove button: not over the box, now at the label's right; it
  // stands beyond the label's left end.
  const QRect bounds = inPanel(rtl.panel, first);
  const int middle = bounds.center().y();
  const struct {
    int X;
    bool Shows;
  } cases[] = {{bounds.right() - 5, false},
               {bounds.right() - 19, false},
               {bounds.right() - 25, true},
               {bounds.left() - 9, true},
               {bounds.left() - 40, false}};
  for (const auto& c : cases) {
    rtl.panel->UpdateRemoveButton(QPoint(c.X, middle));
    EXPECT_EQ(rtl.panel->RemoveButtonLabel() == first, c.Shows) << bounds.right() - c.X;
  }
  rtl.panel->UpdateRemoveButton(QPoint(bounds.right() - 30, middle));
  EXPECT_EQ(rtl.panel->RemovePathLabelButton()->geometry().right(), bounds.left() - 1);

  // A click on the text selects; only one on the box (at the right) toggles.
  QCheckBox* box = first->CheckBox();
  QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(10, first->height() / 2));
  EXPECT_TRUE(first->Selected());
  EXPECT_TRUE(first->Checked());
  QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
  EXPECT_FALSE(first->Checked());
  EXPECT_FALSE(rtl.List().Find(first->Path())->Checked());

  // The pop-up hangs from the strip's right edge.
  rtl.panel->ApplyWidthToPopup = false;
  rtl.panel->Popup()->resize(300, 200);
  rtl.panel->DropDown();
  TVellDriveListPopup* popup = rtl.panel->Popup();
  ASSERT_TRUE(popup->isVisible());
  // (kept on the screen where the strip reaches beyond it)
  const int screenRight = rtl.panel->screen()->availableGeometry().right();
  EXPECT_EQ(popup->geometry().right(),
            std::min(rtl.panel->mapToGlobal(QPoint(width - 1, 0)).x(), screenRight));
  EXPECT_GT(popup->geometry().left(), rtl.panel->mapToGlobal(QPoint(0, 0)).x());
  rtl.panel->DropDown();
}

} // namespace
} // namespace norvane::test
