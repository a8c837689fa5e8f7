// The "Saved Searches" dialog: it lists the saved searches in order, deletes
// and moves entries only in its list, stores copies in the shown order on
// "OK" (saving the settings once), keeps everything on "Cancel", and runs
// its owner's callback on every close.
#include "searchui/SavedSearchesDialog.h"

#include "presenters/views/StringListView.h"
#include "settings/OptionsFilters.h"
#include "ui/SpeedButtonEx.h"
#include "ui/VirtualTree.h"

#include <QTest>
#include <gtest/gtest.h>

namespace norvane {
namespace {

// Each test drives a real dialog over a list of three searches and then compares what the dialog
// shows with what the list holds. The fixture fills the list and loads the dialog. A test selects
// tree nodes, deletes or moves them, and ends with accept or reject. Two counters tell the
// outcomes apart: Saves counts writes of the settings, and fUpdates counts runs of the owner's
// callback. Since edits stay in the dialog until accept, the list must be read after closing.
class TCountingList : public TNRVFileMatchOptionsList {
public:
  int Saves = 0;

protected:
  void SaveSettings() override { ++Saves; }
};

std::shared_ptr<TNRVFileMatchOptions> Search(const std::string& pTitle) {
  auto search = std::make_shared<TNRVFileMatchOptions>();
  search->SetTitle(pTitle);
  // The pattern contains the title, so a search's hint can be checked for both texts.
  search->SetSearchPattern("pattern of " + pTitle);
  return search;
}

class SavedSearchesDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    fList->SetSearches({Search("One"), Search("Two"), Search("Three")});
    // Filling the list is part of the setup, so the count restarts here and a test sees the saves
    // that follow.
    fList->Saves = 0;
    fDialog = std::make_unique<TSavedSearchesForm>(nullptr, fList, [this] { ++fUpdates; });
    fDialog->LoadSearches();
  }
  TVirtualStringTreeEx& Tree() { return fDialog->TemplatesStringListView()->ListView(); }
  void Select(int pIndex) {
    Tree().ClearSelection();
    TVirtualNode* node = Tree().GetFirstChild(nullptr);
    // Takes pIndex steps from the first node, so 0 stays on the first and 2 reaches the third. The
    // index must lie within the entries shown now, not those in the stored list.
    while (pIndex-- > 0)
      node = Tree().GetNextSibling(node);
    Tree().SetSelected(node, true);
  }
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    for (const auto& search : fList->ToArray())
      titles.push_back(search->GetTitle());
    return titles;
  }

  std::shared_ptr<TCountingList> fList = std::make_shared<TCountingList>();
  std::unique_ptr<TSavedSearchesForm> fDialog;
  int fUpdates = 0;
};

TEST_F(SavedSearchesDialogTest, ListsTheSearchesWithTheirHintsAndOnlyDeleteAndMoveButtons) {
  EXPECT_EQ(fDialog->windowTitle(), "Saved Searches");
  EXPECT_EQ(fDialog->ShownTitles(), (std::vector<std::string>{"One", "Two", "Three"}));
  TVellStringListView& view = *fDialog->TemplatesStringListView();
  EXPECT_EQ(view.Caption(), "Manage saved searches");
  EXPECT_TRUE(view.ButtonAdd().isHidden());
  EXPECT_TRUE(view.MenuButton().isHidden());
  EXPECT_EQ(view.ButtonDelete().toolTip(), "Delete selected searches.");
  // Delete stands at the right end, after the two move buttons.
  fDialog->resize(500, 400);
  EXPECT_LT(view.MoveUpButton().x(), view.MoveDownButton().x());
  EXPECT_LT(view.MoveDownButton().x(), view.ButtonDelete().x());
  std::string hint;
  Tree().OnGetHint(Tree(), Tree().GetFirstChild(nullptr), 0, hint);
  EXPECT_EQ(hint.find('\r'), std::string::npos);
  EXPECT_NE(hint.find("One\n"), std::string::npos) << hint;
  EXPECT_NE(hint.find("pattern of One"), std::string::npos) << hint;
}

TEST_F(SavedSearchesDialogTest, CancelKeepsEverySearchAndStillRunsTheCallback) {
  Select(0);
  fDialog->DeleteSelected();
  // "One" has gone from the tree, so index 0 now means "Two", and the Delete key leaves "Three".
  Select(0);
  QTest::keyClick(fDialog.get(), Qt::Key_Delete);
  EXPECT_EQ(fDialog->ShownTitles(), std::vector<std::string>{"Three"});
  fDialog->reject();
  EXPECT_EQ(Titles(), (std::vector<std::string>{"One", "Two", "Three"}));
  EXPECT_EQ(fList->Saves, 0);
  EXPECT_EQ(fUpdates, 1);
  // The next showing lists them all again.
  fDialog->LoadSearches();
  EXPECT_EQ(fDialog->ShownTitles().size(), 3u);
}

TEST_F(SavedSearchesDialogTest, OkStoresCopiesInTheShownOrderAndSavesOnce) {
  const auto before = fList->ToArray();
  // One, Two, Three becomes Two, One, Three after the move. Index 2 is then "Three", and deleting
  // it leaves Two, One.
  Select(0);
  fDialog->TemplatesStringListView()->MoveDown();
  Select(2);
  fDialog->DeleteSelected();
  Tree().ClearSelection();
  fDialog->DeleteSelected(); // nothing selected: nothing goes
  fDialog->accept();
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Two", "One"}));
  EXPECT_EQ(fList->Saves, 1);
  EXPECT_EQ(fUpdates, 1);
  const auto after = fList->ToArray();
  // "One" moved from index 0 to index 1, hence the different indices for the same search.
  EXPECT_NE(after[1], before[0]) << "a copy, not the old object";
  EXPECT_TRUE(after[1]->EqualsOption(*before[0]));
}

TEST_F(SavedSearchesDialogTest, OkWithEveryEntryDeletedEmptiesTheList) {
  Tree().SelectAll(false);
  fDialog->DeleteSelected();
  fDialog->accept();
  EXPECT_EQ(fList->Count(), 0);
  EXPECT_EQ(fList->Saves, 1);
}

} // namespace
} // namespace norvane
