// What a list keeps of the user's choices: the column layout (widths,
// positions, visibility, added columns and the sort) through the settings
// file into the next start, a damaged stored layout falling back to the
// defaults, and the thumbnail tiles that take the rows' place, follow the
// tree and come back with the next start.
#include "model/search/Lists.h"
#include "model/search/Search.h"
#include "presenters/SearchListPresenter.h"
#include "presenters/columns/ViewTypeColumns.h"
#include "presenters/views/ThumbnailView.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/Options.h"
#include "tests/presenters/PresenterTestSupport.h"
#include "tests/support/PrivateConfigHome.h"
#include "tests/support/SettingsScope.h"

#include <QVBoxLayout>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace norvane {
namespace {

using test::MakeItem;
using test::TDrivenGuiThread;
using VT = TViewType;

const TPresenterID cLayoutResults{"{22222222-0000-0000-0000-00000000A001}"};
const TPresenterID cOther{"{22222222-0000-0000-0000-00000000A002}"};

/// A list presenter on its own tree, inside a window with a layout (where
/// the thumbnail tiles go).
struct TList {
  explicit TList(TPresenterID pID, std::shared_ptr<TSearchContainer> pSearches) {
    auto* layout = new QVBoxLayout(&Window);
    Tree = new TVirtualStringTreeEx(&Window);
    layout->addWidget(Tree);
    Presenter = TVellBaseListPresenter::Create<TVellBaseSearchListPresenter>(*Tree, nullptr, pID,
                                                                             std::move(pSearches));
    Presenter->SetResultList(Results);
  }
  ~TList() { Presenter->Dispose(); }
  TVTHeader& Header() { return Tree->Header(); }
  TVirtualTreeColumn& Column(VT pColumn) {
    return Header().Columns()[Presenter->IndexOfColumn(MetaDataColumn(pColumn))];
  }

  QWidget Window;
  TVirtualStringTreeEx* Tree;
  std::shared_ptr<TResultList> Results = TSearchResultList::Create(nullptr);
  std::shared_ptr<TVellBaseSearchListPresenter> Presenter;
};

/// The header as the user sees it, column by column in header order.
struct TShownColumn {
  TShellColumnId Id;
  bool Visible;
  int Width;
  TColumnIndex Position;
  bool operator==(const TShownColumn&) const = default;
};
std::vector<TShownColumn> Shown(TList& pList) {
  std::vector<TShownColumn> shown;
  for (TColumnIndex i = 0; i < pList.Header().Columns().Count(); ++i) {
    const TVirtualTreeColumn& column = pList.Header().Columns()[i];
    shown.push_back({pList.Presenter->GetColumnId(i), column.Visible(), column.Width(),
                     column.Position()});
  }
  return shown;
}

class ListLayoutTest : public ::testing::Test {
protected:
  void TearDown() override { fSearches->Dispose(); }

  TDrivenGuiThread fGui;
  std::shared_ptr<TSearchContainer> fSearches = TSearchContainer::Create();
};

TEST_F(ListLayoutTest, TheLayoutTheUserLeftComesBackFromTheSettingsFile) {
  // The program's own settings in a configuration of the test's own: one
  // run writes Settings.xml, the next start reads it.
  test::TPrivateConfigHome config("norvane-layout");
  TViewTypeColumnsFactory::Register();
  std::vector<TShownColumn> left;
  TColumnIndex sortColumn = NoColumn;
  {
    std::shared_ptr<TGlobalOptions> options = TGlobalOptions::GetInstance();
    TList list(cLayoutResults, fSearches);
    const std::vector<TShownColumn> defaults = Shown(list);
    ASSERT_EQ(defaults.size(), 4u);
    // What a user does with the header: widen Size, move Name to the end,
    // hide Last Modified, show Owner, sort by Size descending.
    list.Column(VT::vt_Size).SetWidth(173);
    list.Column(VT::vt_Name).SetPosition(3);
    ASSERT_TRUE(list.Presenter->SetColumnVisible(MetaDataColumn(VT::vt_LastChange), false));
    ASSERT_TRUE(list.Presenter->SetColumnVisible(MetaDataColumn(VT::vt_Owner), true));
    list.Presenter->SortBy(MetaDataColumn(VT::vt_Size), TSortDirection::sdDescending);
    left = Shown(list);
    sortColumn = list.Header().SortColumn();
    ASSERT_NE(left, defaults);
    list.Presenter->Dispose();
    options->WriteOptions();
  }
  TGlobalOptions::FreeInstance();
  // The file names the presenter and the kind of column set it keeps.
  std::ifstream stream(config.SettingsFolder() / "Settings.xml");
  const std::string text((std::istreambuf_iterator<char>(stream)), {});
  const size_t section = text.find("<ListPresenterColumns");
  ASSERT_NE(section, std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find(cLayoutResults.ToString(), section), std::string::npos);
  EXPECT_NE(text.find("TViewTypeListColumns", section), std::string::npos);

  std::shared_ptr<TGlobalOptions> options = TGlobalOptions::GetInstance();
  TList again(cLayoutResults, fSearches);
  EXPECT_EQ(Shown(again), left);
  EXPECT_EQ(again.Header().SortColumn(), sortColumn);
  EXPECT_EQ(again.Presenter->GetColumnId(again.Header().SortColumn()),
            MetaDataColumn(VT::vt_Size));
  EXPECT_EQ(again.Header().SortDirection(), TSortDirection::sdDescending);
  EXPECT_FALSE(again.Column(VT::vt_Owner).Text().empty());
  // Another list keeps its own defaults.
  TList other(cOther, fSearches);
  EXPECT_EQ(other.Presenter->GetColumns(), TVellBaseListPresenter::GetDefaultVisibleMetaData());
  for (const TShownColumn& column : Shown(other))
    EXPECT_TRUE(column.Visible);
}

TEST_F(ListLayoutTest, ADamagedStoredLayoutIsDroppedForTheDefaults) {
  test::TSettingsScope settings;
  ASSERT_NE(settings.Options(), nullptr);
  std::vector<TShownColumn> defaults;
  {
    TList fresh(cOther, fSearches);
    defaults = Shown(fresh);
  }
  // Layouts an edited file can hold: a Name column without screen settings,
  // and every column hidden.
  auto noScreen = std::make_shared<TViewTypeColumns>(TMediaTypes{TMediaType::cmExcel});
  noScreen->AddColumn(MetaDataColumn(VT::vt_Name), {});
  noScreen->AddColumn(MetaDataColumn(VT::vt_Owner), {});
  auto allHidden = std::make_shared<TViewTypeListColumns>(
      TVellBaseListPresenter::GetDefaultVisibleMetaData(), TMetaDataArray{});
  for (const std::shared_ptr<TViewTypeColumns>& damaged :
       std::vector<std::shared_ptr<TViewTypeColumns>>{noScreen, allHidden}) {
    settings.Options()->GetListPresenterColumns()->insert_or_assign(cLayoutResults, damaged);
    TList list(cLayoutResults, fSearches);
    EXPECT_EQ(list.Presenter->GetColumns(), TVellBaseListPresenter::GetDefaultVisibleMetaData());
    EXPECT_EQ(Shown(list), defaults);
    // The entry is the list's sound layout now.
    auto stored = std::dynamic_pointer_cast<TViewTypeColumns>(
        settings.Options()->GetListPresenterColumns()->at(cLayoutResults));
    ASSERT_TRUE(stored);
    EXPECT_NE(stored, damaged);
    EXPECT_EQ(stored->GetColumnIds(), TVellBaseListPresenter::GetDefaultVisibleMetaData());
  }
}

TEST_F(ListLayoutTest, ThumbnailTilesTakeTheRowsPlaceFollowTheTreeAndComeBack) {
  test::TSettingsScope settings;
  ASSERT_NE(settings.Options(), nullptr);
  {
    TList list(cLayoutResults, fSearches);
    for (const char* path : {"/pictures/a.png", "/pictures/b.png", "/pictures/c.png"})
      list.Results->Add(MakeItem(path));
    fGui.Advance(1000);
    ASSERT_EQ(list.Tree->RootNodeCount(), 3u);

    list.Presenter->SetThumbnailView(true);
    ASSERT_TRUE(list.Presenter->GetThumbnailView());
    TVirtualThumbnailView& tiles = *list.Presenter->ThumbnailView();
    EXPECT_TRUE(list.Tree->isHidden());
    EXPECT_FALSE(tiles.View().isHidden());
    EXPECT_GE(list.Window.layout()->indexOf(&tiles.View()), 0);
    EXPECT_EQ(tiles.rowCount(), 3);
    EXPECT_TRUE(settings.Options()->GetShowThumbnailView()->at(cLayoutResults));

    // A check on a tile is the tree's check.
    TVirtualNode* second = list.Tree->GetNext(list.Tree->GetFirst());
    list.Tree->SetSelected(second, true);
    list.Presenter->SynchronizeThumbnailView();
    tiles.ToggleCheck();
    EXPECT_EQ(list.Tree->CheckState(second), TCheckState::csCheckedNormal);
    EXPECT_EQ(list.Tree->CheckState(list.Tree->GetFirst()), TCheckState::csUncheckedNormal);

    // The tree's batches and a new list reach the tiles.
    list.Results->Add(MakeItem("/pictures/d.png"));
    fGui.Advance(1000);
    EXPECT_EQ(tiles.rowCount(), 4);
    EXPECT_EQ(tiles.NodeOf(3), list.Tree->GetLast());
    list.Presenter->SetResultList(TSearchResultList::Create(nullptr));
    fGui.Pump();
    EXPECT_EQ(tiles.rowCount(), 0);
  }
  {
    // The next start shows the tiles again; switched off, the rows.
    TList list(cLayoutResults, fSearches);
    ASSERT_TRUE(list.Presenter->GetThumbnailView());
    EXPECT_TRUE(list.Tree->isHidden());
    list.Presenter->SetThumbnailView(false);
    EXPECT_FALSE(list.Presenter->GetThumbnailView());
    EXPECT_EQ(list.Presenter->ThumbnailView(), nullptr);
    EXPECT_FALSE(list.Tree->isHidden());
    EXPECT_FALSE(settings.Options()->GetShowThumbnailView()->at(cLayoutResults));
  }
  TList rows(cLayoutResults, fSearches);
  EXPECT_FALSE(rows.Presenter->GetThumbnailView());
}

} // namespace
} // namespace norvane
