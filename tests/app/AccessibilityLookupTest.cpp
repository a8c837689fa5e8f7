// The window's lookups: an element found by its caption through Qt's
// accessibility tree of real widgets (access keys, a translation's "(&X)"
// suffix, "&&", elements without area, "*" in the path; of a list's million
// rows only those on the screen), a menu item found
// by its tag depth first, and the clipboard's paths imported into a
// location list (only new, existing ones; the messages the user reads).
#include "app/Accessibility.h"
#include "app/ClipboardPathImport.h"
#include "app/MenuLookup.h"
#include "shellui/DriveList.h"
#include "tests/presenters/PresenterTestSupport.h"
#include "tests/ui/ControlsTestSupport.h"
#include "ui/Clipboard.h"
#include "ui/Dialogs.h"
#include "ui/VirtualTree.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;

/// A named container at a place in its parent.
QWidget* Box(QWidget* pParent, const char* pName, QRect pGeometry) {
  // The parent owns the box and deletes it with itself, so the tests keep plain pointers and free
  // nothing. The accessible name is what a level of a search path is compared with.
  auto* box = new QWidget(pParent);
  box->setAccessibleName(pName);
  box->setGeometry(pGeometry);
  return box;
}

// The text is set as given, "&" marks included, so a lookup has to bring the button's text and the
// caption it searches for to the same form.
QToolButton* Button(QWidget* pParent, const char* pText, QRect pGeometry) {
  auto* button = new QToolButton(pParent);
  button->setText(pText);
  button->setGeometry(pGeometry);
  return button;
}

// The window has two branches that each hold a "Group", so a path through "Bar" and one through
// "Other" differ only in their middle level.
class AccessibilityLookupTest : public ::testing::Test {
protected:
  void SetUp() override {
    fWindow.setWindowTitle("Main");
    fWindow.resize(600, 300);
    // Main > Bar > Group > the buttons; Main > Other > Group > "Target".
    QWidget* bar = Box(&fWindow, "Bar", {0, 0, 600, 100});
    QWidget* group = Box(bar, "Group", {0, 0, 600, 100});
    fFile = Button(group, "&File", {10, 10, 60, 24});
    Button(group, "Save && Close", {80, 10, 90, 24});
    Button(group, "Datei", {180, 10, 60, 24});
    fHidden = Button(group, "Hidden", {250, 10, 60, 24});
    // A child hidden explicitly stays hidden when its parent is shown, so this lasts through the
    // show at the end of SetUp.
    fHidden->hide();
    // A container without area: what it holds is not visible to the user.
    QWidget* empty = Box(bar, "Empty", {0, 0, 0, 0});
    // The button has a size of its own, 60 by 24; only the area of the box around it can keep it
    // from being found.
    Button(empty, "Inside", {0, 0, 60, 24});
    QWidget* other = Box(&fWindow, "Other", {0, 120, 600, 100});
    Button(Box(other, "Group", {0, 0, 600, 100}), "Target", {10, 10, 60, 24});
    fWindow.show();
  }
  // pLast is the index of the last path entry that is used, not a count: {"Main"} with 0 names the
  // window alone, and the caption is looked for anywhere below it.
  TAccessibilityElement Find(const std::string& pCaption, std::vector<std::string> pPath,
                             int pLast) {
    return FindAccessibleElement(&fWindow, pCaption, pPath, pLast);
  }

  QWidget fWindow;
  QToolButton* fFile = nullptr;
  QToolButton* fHidden = nullptr;
};

TEST_F(AccessibilityLookupTest, ACaptionIsFoundAsTheUserReadsIt) {
  struct TCase {
    const char* Caption;
    const char* Name; // "" for no hit
  };
  const TCase cases[] = {
      {"&File", "File"},       {"File", "File"},     {"Save && Close", "Save & Close"},
      {"Datei (&D)", "Datei"}, {"  &File ", "File"}, {"Fil", ""},
      {"Hidden", ""},          {"Inside", ""},       {"", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Caption);
    // A miss comes back as an element with an empty name rather than as an error, so hits and
    // misses go through the same comparison.
    EXPECT_EQ(Find(c.Caption, {"Main"}, 0).Name, c.Name);
  }
  // The rectangle is the button's on the screen.
  const TAccessibilityElement file = Find("&File", {"Main"}, 0);
  // The button sits at (10, 10) in its group, but the element's rectangle is in screen
  // coordinates, hence the mapping of the button's own origin.
  EXPECT_EQ(file.Dimension, QRect(fFile->mapToGlobal(QPoint(0, 0)), fFile->size()));
  EXPECT_TRUE(TAccessibilityElement::Empty().Dimension.isNull());
  EXPECT_EQ(FindAccessibleElement(static_cast<QWidget*>(nullptr), "File", {}, 0).Name, "");
  // Shown again, the hidden button is found.
  fHidden->show();
  EXPECT_EQ(Find("Hidden", {"Main"}, 0).Name, "Hidden");
}

TEST_F(AccessibilityLookupTest, ThePathNamesEachLevelAndAStarMatchesAny) {
  struct TCase {
    std::vector<std::string> Path;
    int Last;
    const char* Caption;
    const char* Name;
  };
  // In the first case "*" fits "Bar" as well as "Other". The "Group" below "Bar" has no "Target",
  // so the search must go on to the second branch instead of ending at the first path that fits.
  // The third case fixes the level to "Bar", and the same caption is not found.
  const TCase cases[] = {
      {{"Main", "*", "Group"}, 2, "Target", "Target"},
      {{"Main", "Other", "Group"}, 2, "Target", "Target"},
      {{"Main", "Bar", "Group"}, 2, "Target", ""},
      {{"Main", "Bar", "Group"}, 2, "&File", "File"},
      {{"Main", "*", "*"}, 2, "&File", "File"},
      {{"Elsewhere"}, 0, "&File", ""},
      // The path ends at its last index: later entries are not read.
      {{"Main", "Nowhere"}, 0, "&File", "File"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Path) + " " + c.Caption);
    EXPECT_EQ(Find(c.Caption, c.Path, c.Last).Name, c.Name);
  }
}

TEST(AccessibilityLookupTableTest, OfAMillionRowsTheHeaderAndTheRowsOnTheScreenAreLookedAt) {
  QWidget window;
  window.setWindowTitle("Main");
  window.resize(400, 300);
  TVirtualStringTreeEx tree(&window, "SearchResultList");
  tree.setGeometry(0, 0, 400, 300);
  // Each node gets room for one 32-bit number, which OnInitNode fills with the node's index and
  // OnGetText reads back to build the row's text.
  tree.SetNodeDataSize(sizeof(uint32_t));
  tree.OnInitNode = [](TVirtualStringTree& pSender, TVirtualNode*, TVirtualNode* pNode,
                       TVirtualNodeInitStates&) {
    *pSender.GetNodeData<uint32_t>(pNode) = pNode->Index;
  };
  int asked = 0;
  tree.OnGetText = [&asked](TVirtualStringTree& pSender, TVirtualNode* pNode, TColumnIndex pColumn,
                            TVSTTextType, std::string& pText) {
    const uint32_t row = *pSender.GetNodeData<uint32_t>(pNode);
    // Column 0, and a negative index for no particular column, give "row N"; the second column
    // gives "size N". A caption therefore tells which cell was hit.
    pText = (pColumn <= 0 ? "row " : "size ") + std::to_string(row);
    ++asked;
  };
  // This is a copy of the options; the change takes effect only when it is handed back with
  // SetOptions. The search for "Size" below is for a column caption, which is on the screen only
  // with a visible header.
  TVTHeaderOptions header = tree.Header().Options();
  header.Include(TVTHeaderOption::hoVisible);
  tree.Header().SetOptions(header);
  tree.Header().Columns().Add().SetText("Name");
  tree.Header().Columns().Add().SetText("Size");
  tree.SetRootNodeCount(1000000);
  window.show();
  // With row 500000 at the top, row 500002 is the third one shown and row 499999 lies just above
  // the visible part, which makes it the closest miss tried below.
  tree.SetTopNode(tree.NodeAtRow(500000));
  const auto find = [&window](const char* pCaption) {
    // The tree was created as "SearchResultList", but the path names it with its words apart. The
    // index 1 makes both path entries count.
    return FindAccessibleElement(&window, pCaption, {"Main", "Search Result List"}, 1);
  };

  EXPECT_EQ(find("Size").Name, "Size");
  const TAccessibilityElement shown = find("size 500002");
  EXPECT_EQ(shown.Name, "size 500002");
  const QRect list(tree.viewport()->mapToGlobal(QPoint(0, 0)), tree.viewport()->size());
  // Only the centre of the cell has to lie inside the viewport, so a cell cut off at an edge would
  // still pass.
  EXPECT_TRUE(list.contains(shown.Dimension.center()))
      << shown.Dimension.x() << "," << shown.Dimension.y();
  for (const char* offScreen : {"row 2", "row 499999", "row 999999"})
    EXPECT_EQ(find(offScreen).Name, "") << offScreen;
  // Each of the three forms of a caption that is nowhere reads the rows on
  // the screen, not the million.
  asked = 0;
  EXPECT_EQ(find("nowhere").Name, "");
  // The two extra rows allow for rows partly visible at the top and the bottom. With a viewport of
  // 280 and rows of 20, for example, this gives 14 + 2 = 16.
  const int rowsOnScreen = tree.viewport()->height() / tree.RowHeight() + 2;
  // The bound is three caption forms times two columns times the rows on the screen: 96 texts for
  // 16 rows.
  EXPECT_LE(asked, 3 * 2 * rowsOnScreen);
  // Without this check the bound above would also hold if the search never read a row.
  EXPECT_GT(asked, 0);
}

TEST(MenuLookupTest, TheFirstTaggedItemDepthFirst) {
  QMenu menu;
  QAction* open = menu.addAction("Open");
  SetMenuItemTag(open, 1);
  QMenu* more = menu.addMenu("More");
  QAction* inner = more->addAction("Inner");
  SetMenuItemTag(inner, 2);
  QMenu* deeper = more->addMenu("Deeper");
  QAction* deepest = deeper->addAction("Deepest");
  SetMenuItemTag(deepest, 3);
  // Tag 2 also after the submenu: the submenu's item comes first.
  QAction* later = menu.addAction("Later");
  SetMenuItemTag(later, 2);
  // The entry that opens a submenu can carry a tag itself and is found like any other item.
  SetMenuItemTag(more->menuAction(), 4);
  struct TCase {
    int Tag;
    QAction* Item;
  };
  const TCase cases[] = {
      {1, open}, {2, inner}, {3, deepest}, {4, more->menuAction()}, {9, nullptr}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Tag);
    EXPECT_EQ(FindMenuItemByTag(&menu, c.Tag), c.Item);
  }
  // Below an item: its submenu only.
  EXPECT_EQ(FindMenuItemByTag(more->menuAction(), 3), deepest);
  // Tag 1 exists in the menu, but outside "More", so a search that starts at "More" must not reach
  // it.
  EXPECT_EQ(FindMenuItemByTag(more->menuAction(), 1), nullptr);
  // The item itself carries tag 1, yet it is not compared: a search from an item looks only at
  // what its submenu holds.
  EXPECT_EQ(FindMenuItemByTag(open, 1), nullptr) << "no submenu";
  // The cast chooses the form that takes a menu, since a bare nullptr would fit the form for an
  // item just as well.
  EXPECT_EQ(FindMenuItemByTag(static_cast<QMenu*>(nullptr), 1), nullptr);
}

class ClipboardPathImportTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "norvane-import-XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so fRoot may be taken from the
    // pattern only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fRoot = pattern;
    fClipboard = std::make_shared<test::TFakeClipboard>();
    fServices.Clipboard = fClipboard;
    // Messages are collected in place of dialogs, so the tests can check their kind, wording and
    // number.
    fServices.Tell = [this](TVellDialogType pType, const std::string& pText) {
      fMessages.emplace_back(pType, pText);
    };
    // As the location pop-up holds it.
    fList.SetOwnerFilled(true);
    fList.SetCheckboxes(true);
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a failed clean-up does not fail the test.
    std::error_code ignored;
    fs::remove_all(fRoot, ignored);
  }
  std::string Folder(const std::string& pName) {
    fs::create_directories(fRoot + "/" + pName);
    return fRoot + "/" + pName;
  }
  void Lines(const std::vector<std::string>& pLines) {
    std::string text;
    for (const std::string& line : pLines)
      text += line + "\n";
    // The whole clipboard content is replaced, so nothing from an earlier call is left.
    fClipboard->Content = {{std::string(kMimeTextPlain), text}};
  }
  std::string Imported(int pCount) {
    return "A total number of " + std::to_string(pCount) +
           " path(s) has been imported from clipboard.";
  }

  std::string fRoot;
  std::shared_ptr<test::TFakeClipboard> fClipboard;
  TClipboardImportServices fServices;
  std::vector<std::pair<TVellDialogType, std::string>> fMessages;
  // The list's background checks answer on this GUI thread, before the list.
  test::TDrivenGuiThread fGui;
  // Members are destroyed in reverse order, so the list goes first, while the GUI thread object
  // still exists.
  TVellDriveList fList;
};

TEST_F(ClipboardPathImportTest, NewExistingPathsAreAddedInOrderAndCounted) {
  const std::string listed = Folder("listed"), a = Folder("a b"), excluded = Folder("excluded");
  // The temporary stream is closed at the end of this statement, so the file is on disk before the
  // import looks for it.
  std::ofstream(fRoot + "/file.txt") << "x";
  fList.Add(listed, false);
  fList.ExcludeListAdd(excluded);
  // Of the five lines, "listed" is already in the list and "missing" does not exist; the folder
  // with a space in its name, the excluded folder and the file remain, which gives 3.
  Lines({a, listed, fRoot + "/missing", excluded, fRoot + "/file.txt"});
  std::vector<std::string> added;
  EXPECT_EQ(ImportPathsFromClipboard(
                fList, true, [&](const std::string& pPath) { added.push_back(pPath); }, fServices),
            3);
  // The callback is called for added paths only, in the order of the clipboard.
  EXPECT_EQ(added, (std::vector<std::string>{a, excluded, fRoot + "/file.txt"}));
  std::vector<std::string> listedNow = fList.ItemPaths();
  // Both sides are sorted because the list's own order is not what is tested here.
  std::sort(listedNow.begin(), listedNow.end());
  std::vector<std::string> expected{listed, a, excluded, fRoot + "/file.txt"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listedNow, expected);
  EXPECT_FALSE(fList.IsExcluded(excluded)) << "a path the user imports is wanted again";
  EXPECT_TRUE(fList.Find(a)->Checked());
  EXPECT_FALSE(fList.Find(listed)->Checked()) << "a listed path stays as it was";
  ASSERT_EQ(fMessages.size(), 1u);
  EXPECT_EQ(fMessages[0].first, TVellDialogType::dtInformation);
  EXPECT_EQ(fMessages[0].second, Imported(3));

  // Everything listed already: 0, and unchecked as asked for new ones.
  fMessages.clear();
  const std::string fresh = Folder("fresh");
  Lines({a, fresh});
  // The path a is in the list from the first import, so only fresh counts. An empty callback is
  // accepted.
  EXPECT_EQ(ImportPathsFromClipboard(fList, false, {}, fServices), 1);
  EXPECT_FALSE(fList.Find(fresh)->Checked());
  EXPECT_EQ(ImportPathsFromClipboard(fList, true, {}, fServices), 0);
  ASSERT_EQ(fMessages.size(), 2u);
  // Paths that are all listed already still count as a successful import of 0, with the usual
  // message; -1 is kept for a clipboard without paths.
  EXPECT_EQ(fMessages[1].second, Imported(0));
}

TEST_F(ClipboardPathImportTest, AClipboardWithoutPathsIsAnErrorAndChangesNothing) {
  // One entry is there beforehand, so the count of 1 below shows that a failed import neither adds
  // nor removes anything.
  fList.Add(Folder("kept"), true);
  for (const std::string& text : {std::string(), std::string("just words\nno path here\n")}) {
    SCOPED_TRACE(text);
    fMessages.clear();
    fClipboard->Content = {{std::string(kMimeTextPlain), text}};
    EXPECT_EQ(ImportPathsFromClipboard(fList, true, {}, fServices), -1);
    ASSERT_EQ(fMessages.size(), 1u);
    EXPECT_EQ(fMessages[0].first, TVellDialogType::dtError);
    EXPECT_EQ(fMessages[0].second, "Clipboard does not contain any valid paths.");
    EXPECT_EQ(fList.ItemCount(), 1);
  }
}

} // namespace
} // namespace norvane
