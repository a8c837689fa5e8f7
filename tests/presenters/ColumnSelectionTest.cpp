// The column chooser: the order of the listed columns (shown ones first, own
// columns before the statistic families and the desktop's properties last,
// whatever the order of registration), the categories of desktop columns,
// the two passes of the search (hints only when the captions find fewer than
// three), the expanded groups of the form, and the choice given back.
#include "presenters/columns/ColumnSelection.h"

#include "model/metadata/MetaDataColumns.h"
#include "shell/ColumnCatalogue.h"
#include "shell/ShellErrors.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Dialogs.h"
#include "ui/VirtualTree.h"

#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace norvane {
namespace {

// Feeds hand-built columns into a searcher and checks what comes out: items in a fixed order with
// a category, a caption, a hint and a check mark, and afterwards the columns again with the
// visibility chosen through those items. Small builders make one column each, and a flattener
// turns an item list into plain strings so that order and grouping are compared together. Most
// tests use the searcher or the categorizer directly; the last one sends the same kind of data
// through the dialog's form and its tree. Columns must be registered before items are read, and
// the choice is read back last.
const TColumnType cOwn{ColumnTypeMetaData, "Own columns", {}};
const TColumnType cShell{ColumnTypeShell, "Desktop", {}};
// The column's caption replaces {0} to give the item's hint: for "bob" it reads "Space occupied by
// elements owned by bob".
const TColumnType cUsers{ColumnTypeUsers, "Users", "Space occupied by elements owned by {0}"};
const TColumnType cGroups{ColumnTypeFileGroups, "File groups", {}};

TCanonicalColumnInfo Own(TViewType pViewType, bool pVisible = false) {
  return {MetaDataColumn(pViewType), pVisible, TMetaDataHelper::GetCaption(pViewType),
          "Own." + std::string(TMetaDataHelper::GetCaption(pViewType))};
}
TCanonicalColumnInfo Shell(std::string_view pName, bool pVisible = false) {
  const TShellColumnId id = TShellColumnIdText::FromString(pName);
  // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A name that does not
  // resolve fails the test, yet the column is still built.
  EXPECT_TRUE(id.IsValid()) << pName;
  return {id, pVisible, TShellColumnIdText::DisplayName(id), std::string(pName)};
}
// The column type and pId together identify the column, so each user registered in one searcher
// needs a number of its own.
TCanonicalColumnInfo User(const char* pName, uint32_t pId) {
  return {TShellColumnId{ColumnTypeUsers, pId}, false, pName, std::string("Users.") + pName};
}

/// "category/caption" of every item, in list order.
std::vector<std::string> Listed(const TActionSearcherItems& pItems) {
  std::vector<std::string> listed;
  for (const auto& item : pItems)
    listed.push_back(item->GetCategory() + "/" + item->GetCaption());
  return listed;
}

TEST(ColumnSelectionTest, ShownColumnsFirstThenOwnThenFamiliesThenDesktopColumns) {
  TColumnInfoSearcher searcher;
  // The desktop columns go in first and the own columns third, so a list that merely kept the
  // order of registration would fail below.
  searcher.RegisterColumns({Shell("System.Photo.CameraModel"), Shell("System.Title", true)},
                           cShell);
  searcher.RegisterColumns({User("bob", 2), {TShellColumnId{ColumnTypeUsers, 9}, false, "", "x"}},
                           cUsers); // no caption: not listed
  searcher.RegisterColumns({Own(TViewType::vt_MD5), Own(TViewType::vt_Name, true)}, cOwn);
  searcher.RegisterColumns({{TShellColumnId{ColumnTypeFileGroups, 1}, false, "Pictures", "G.P"}},
                           cGroups);
  searcher.RegisterColumns({User("alice", 1)}, cUsers); // the type again
  // The users were registered twice, but their type stands here once: the second call adds a
  // column to the known type.
  EXPECT_EQ(searcher.ColumnTypeOrder(),
            (std::vector<TGuid>{ColumnTypeMetaData, ColumnTypeUsers, ColumnTypeFileGroups,
                                ColumnTypeShell}));
  const std::vector<std::string> listed = Listed(searcher.Items());
  // Eight columns were registered and the one without a caption drops out, which leaves seven.
  // ASSERT stops here on another count, since the lines below index up to 6.
  ASSERT_EQ(listed.size(), 7u);
  // The two shown columns (in any order), then by type.
  EXPECT_EQ(listed[0].substr(0, 18), "Currently visible/");
  // 18 is the length of "Currently visible/", 17 characters and the slash.
  EXPECT_EQ(listed[1].substr(0, 18), "Currently visible/");
  EXPECT_EQ(listed[2],
            "Own columns/" + std::string(TMetaDataHelper::GetCaption(TViewType::vt_MD5)));
  // Only the category is compared, so the order of alice and bob within their group stays open.
  EXPECT_EQ(listed[3].substr(0, 6), "Users/");
  EXPECT_EQ(listed[4].substr(0, 6), "Users/");
  EXPECT_EQ(listed[5], "File groups/Pictures");
  EXPECT_EQ(listed[6], "Camera/" + TShellColumnIdText::DisplayName(
                                       TShellColumnIdText::FromString("System.Photo.CameraModel")));
}

TEST(ColumnSelectionTest, AShownColumnStaysInItsGroupWhenUntickedAndComesBackHidden) {
  TColumnInfoSearcher searcher;
  searcher.RegisterColumns({Own(TViewType::vt_Size, true), Own(TViewType::vt_MD5)}, cOwn);
  // The shown column sorts to the front, so front() is the size and back() the MD5 column.
  std::shared_ptr<IActionSearcherItem> size = searcher.Items().front();
  size->SetChecked(false);
  searcher.Items().back()->SetChecked(true);
  // The category comes from the visibility at registration, not from the check mark, so a row does
  // not jump to another group while the user ticks and unticks.
  EXPECT_EQ(size->GetCategory(), "Currently visible");
  EXPECT_TRUE(size->GetExpandedByDefault());
  EXPECT_FALSE(searcher.Items().back()->GetExpandedByDefault());
  const TColumnInfoArray columns = searcher.GetColumns();
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].ColumnID, MetaDataColumn(TViewType::vt_Size));
  EXPECT_FALSE(columns[0].Visible);
  EXPECT_TRUE(columns[1].Visible);
  // Execute makes visible without touching the check mark.
  size->Execute();
  // Check mark and visibility are two states: the earlier SetChecked(false) cleared both, and
  // Execute has set only the visibility again.
  EXPECT_FALSE(size->GetChecked());
  EXPECT_TRUE(searcher.GetColumns()[0].Visible);
}

TEST(ColumnSelectionTest, DesktopColumnsAreGroupedByTheirGroupOrFamily) {
  // The prefix of a name does not settle its group: two System.Photo names land in "Camera" and
  // "Photo (advanced)", and System.Software.ProductName in "Description". System.Volume.FileSystem
  // ends in "Other Columns".
  const std::pair<const char*, const char*> cases[] = {
      {"System.Size", "File system"},
      {"System.ItemFolderPathDisplay", "File system"},
      {"System.Link.TargetParsingPath", "File system"},
      {"System.Author", "Origin"},
      {"System.Title", "Description"},
      {"System.Software.ProductName", "Description"},
      {"System.Subject", "Messages"},
      {"System.Message.FromName", "Messages"},
      {"System.Photo.CameraModel", "Camera"},
      {"System.Photo.DateTaken", "Photo (advanced)"},
      {"System.Image.BitDepth", "Image"},
      {"System.Audio.SampleRate", "Music"},
      {"System.Music.Artist", "Music"},
      {"System.Media.Duration", "Media"},
      {"System.Document.DateSaved", "Content"},
      {"System.Search.AutoSummary", "Content"},
      {"System.Volume.FileSystem", "Other Columns"},
  };
  for (const auto& [name, category] : cases)
    EXPECT_EQ(TShellColumnCategorizer::ByShellGroup(Shell(name), cShell), category) << name;
  EXPECT_EQ(TShellColumnCategorizer::GroupOf(TShellColumnIdText::FromString("System.Size")),
            TShellColumnGroups::Filesystem());
}

TEST(ColumnSelectionTest, CategoryFromTheCanonicalName) {
  // A name with the prefix "System." and two more parts gives its middle part, so System.Foo.Bar
  // becomes "Foo". With one dot the part before it counts, and without a dot the whole name does.
  const std::pair<const char*, const char*> cases[] = {
      {"System.Image.Width", "Image"}, {"System.Photo.Flash", "Photo"}, {"System.Size", "System"},
      {"System.Foo.Bar", "Foo"},       {"Users.alice", "Users"},        {"NoDot", "NoDot"},
  };
  for (const auto& [name, category] : cases)
    EXPECT_EQ(TShellColumnCategorizer::ByCanonicalName({{}, false, "c", name}, cShell), category)
        << name;
  // For a type other than the desktop's, the type's own name wins, even over a canonical name that
  // would give "Image".
  EXPECT_EQ(
      TShellColumnCategorizer::ByCanonicalName({{}, false, "c", "System.Image.Width"}, cUsers),
      "Users");
}

TEST(ColumnSelectionTest, HintsAreSearchedOnlyWhenCaptionsAndCategoriesFindFewerThanThree) {
  TColumnInfoSearcher searcher;
  searcher.RegisterColumns({User("alice", 1), User("bob", 2)}, cUsers);
  searcher.RegisterColumns({Own(TViewType::vt_Name), Own(TViewType::vt_Size)}, cOwn);
  EXPECT_EQ(searcher.Items().back()->GetHint(), "Space occupied by elements owned by bob");
  EXPECT_EQ(searcher.Items().front()->GetHint(), "");
  // An empty search text matches every item.
  EXPECT_EQ(searcher.GetMatchingItems("").size(), 4u);
  // Nothing in a caption or category: the hints find both users.
  EXPECT_EQ(Listed(searcher.GetMatchingItems("OCCUPIED")),
            (std::vector<std::string>{"Users/alice", "Users/bob"}));
  // "a" is in three captions: bob's hint ("Space ...") is not searched.
  searcher.RegisterColumns({User("carol", 3)}, cUsers);
  // With carol there are three hits for "a", which is enough to skip the hints. For "i" there are
  // two, alice among them, so the hints are searched too: they match all three users, but alice is
  // not listed twice, which makes four items and not five.
  const std::string name = TMetaDataHelper::GetCaption(TViewType::vt_Name);
  EXPECT_EQ(Listed(searcher.GetMatchingItems("a")),
            (std::vector<std::string>{"Own columns/" + name, "Users/alice", "Users/carol"}));
  // "i" is in two captions only: the hints ("occupied") add every user.
  EXPECT_EQ(searcher.GetMatchingItems("i").size(), 4u);
}

TEST(ColumnSelectionDialogTest, TheFormGroupsTheColumnsAndTheTicksComeBack) {
  TColumnSelectionDialog dialog;
  dialog.RegisterColumns({Own(TViewType::vt_Name, true), Own(TViewType::vt_MD5)}, cOwn);
  dialog.RegisterColumns({Shell("System.Photo.CameraModel"), Shell("System.Image.BitDepth")},
                         cShell);
  TVellActionSearcherResultsForm& form = dialog.Form();
  EXPECT_EQ(form.windowTitle().toStdString(), "Select visible columns");
  EXPECT_EQ(form.SearchInputEdit().placeholderText().toStdString(), "Search for columns");
  // Fills the tree by hand, because its groups are inspected before the dialog is shown.
  form.ApplyItems(dialog.Searcher().GetMatchingItems(""));
  TVirtualStringTreeEx& tree = form.ResultList();
  std::vector<std::pair<std::string, bool>> groups;
  // First child and next sibling stay on the top level, where the nodes are the groups.
  for (TVirtualNode* node = tree.GetFirstChild(tree.RootNode()); node;
       node = tree.GetNextSibling(node))
    groups.emplace_back(form.CategoryOf(node), tree.Expanded(node));
  // Shown columns and the first group open; the others closed.
  EXPECT_EQ(groups, (std::vector<std::pair<std::string, bool>>{{"Currently visible", true},
                                                               {"Own columns", false},
                                                               {"Camera", false},
                                                               {"Image", false}}));
  // The tree is read straight after setText with no event loop in between, so the form has to
  // refill it within that call.
  form.SearchInputEdit().setText("a"); // a search opens every group shown
  for (TVirtualNode* node = tree.GetFirstChild(tree.RootNode()); node;
       node = tree.GetNextSibling(node))
    EXPECT_TRUE(tree.Expanded(node)) << form.CategoryOf(node);
  form.SearchInputEdit().setText("");

  // Ticking the camera model and OK.
  test::WhenModalShows([&](QWidget*) {
    // Runs while ShowModal blocks, so it is set up beforehand. GetNext also descends into the
    // groups, and the null check on the item skips nodes that carry none.
    for (TVirtualNode* node = tree.GetFirst(); node; node = tree.GetNext(node))
      if (auto item = form.ItemOf(node); item && item->GetCategory() == "Camera")
        tree.SetCheckState(node, TCheckState::csCheckedNormal);
    // Ends the modal loop; without this click ShowModal would not return.
    form.OkButton().click();
  });
  EXPECT_EQ(dialog.ShowModal(), mrOk);
  const TColumnInfoArray columns = dialog.GetColumns();
  // All four columns come back, hidden ones included, so the caller has to look at Visible.
  ASSERT_EQ(columns.size(), 4u);
  std::vector<std::string> visible;
  for (const TCanonicalColumnInfo& column : columns)
    if (column.Visible)
      visible.push_back(column.CanonicalName);
  EXPECT_EQ(visible, (std::vector<std::string>{
                         "Own." + std::string(TMetaDataHelper::GetCaption(TViewType::vt_Name)),
                         "System.Photo.CameraModel"}));
}

} // namespace
} // namespace norvane
