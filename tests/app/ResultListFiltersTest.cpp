// The result list with its column filter row and its column chooser: the
// row follows the header (one control per shown column, in screen order and
// as wide as its column), a value chosen in a control hides the rows without
// it and clearing it shows them again, also for rows that arrive later; the
// chooser opened on the list shows the column the user ticks.
#include "app/MainFormActions.h"
#include "app/ResultListPresenter.h"
#include "foundation/DateUtils.h"
#include "foundation/SysUtilsVariants.h"
#include "model/HierarchicalObject.h"
#include "presenters/ListPresenterFilters.h"
#include "presenters/columns/ColumnSelection.h"
#include "searchui/IntervalPicker.h"
#include "searchui/MultiFilterPanel.h"
#include "tests/app/ListsTestSupport.h"
#include "tests/ui/ControlsTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Style.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace norvane {
namespace {

using lists_test::ListsFixture;
using VT = TViewType;

/// A hit that names its folder without a root behind it.
class TFolderItem : public THierarchicalObject {
public:
  using THierarchicalObject::THierarchicalObject;
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    if (pColumn == MetaDataColumn(VT::vt_DisplayPathWithoutName)) {
      const std::string path = GetFullPath();
      return path.substr(0, path.rfind('/'));
    }
    return THierarchicalObject::GetFormattedString(pColumn);
  }
};

/// The window's side of the commands: only its result list is used here.
class TListOnlyHost : public IMainFormCommandHost {
public:
  explicit TListOnlyHost(TVirtualStringTreeEx& pView) : fView(pView) {}
  QWidget* CommandWindow() override { return &fWindow; }
  TVirtualStringTreeEx& ResultListView() override { return fView; }
  QWidget* QueryComposerButton() override { return &fWindow; }
  bool SearchFieldHasFocus() override { return false; }
  std::string SearchFieldText() override { return {}; }
  void CopySearchFieldSelection(bool) override {}
  void FocusSearchField() override {}
  std::string ContentFieldText() override { return {}; }
  void FocusContentField() override {}
  void ShowContentField() override {}
  void CloseMainWindow() override {}
  void ToggleMainWindow() override {}
  void SetRunAsTrayIcon(bool) override {}
  void SetRibbonApplicationModes() override {}
  void SetSizeUnit(TSizeUnit) override {}
  void RequestIndexRefresh() override {}
  void ShowHotkeyDialog() override {}
  std::string HotkeyText() override { return {}; }
  void GetNormalPlacement(int& pLeft, int& pTop, int& pWidth, int& pHeight, int& pDpi) override {
    pLeft = pTop = 0;
    pWidth = pHeight = 100;
    pDpi = 96;
  }
  std::string SettingsName() override { return "MainForm"; }

private:
  QWidget fWindow;
  TVirtualStringTreeEx& fView;
};

class ResultListFiltersTest : public ListsFixture {
protected:
  void SetUp() override {
    ListsFixture::SetUp();
    fManager = std::make_shared<TPresenterManager<IHierarchicalObject>>(nullptr);
    fTree.resize(900, 400);
    fPresenter = TResultListPresenter::Create(fTree, fManager, fSearch, fContainer, fOptions);
    fPresenter->SetNoSortDelay(true);
    fManager->RegisterPresenter(TKnownPresenters::Results, fPresenter, true);
  }
  void TearDown() override {
    fManager->Dispose();
    fPresenter.reset();
    fManager.reset();
    ListsFixture::TearDown();
  }

  void AddHits(std::initializer_list<const char*> pPaths) {
    std::shared_ptr<TResultList> list = fSearch->GetMainResultList();
    for (const char* path : pPaths) {
      auto item = MakeConstructed<TFolderItem>(nullptr);
      item->SetFullPath(path);
      list->Add(item);
    }
    for (int round = 0; round < 20; ++round)
      fGui.Advance(500);
  }
  /// The paths of the rows shown, in order.
  std::vector<std::string> ShownRows() {
    std::vector<std::string> rows;
    for (TVirtualNode* node = fTree.GetFirstVisible(); node; node = fTree.GetNextVisible(node))
      rows.push_back(
          fPresenter->ItemOfNode(node)->GetFormattedString(MetaDataColumn(VT::vt_FullPath)));
    return rows;
  }
  /// The columns of the row's controls, left to right.
  std::vector<TShellColumnId> RowColumns() {
    std::vector<TShellColumnId> columns;
    for (int i = 0; i < fRow.FilterPanelCount(); ++i)
      columns.push_back(fRow.ColumnOf(fRow.GetFilterPanelFromIndex(i)));
    return columns;
  }
  /// The columns of the header, left to right, as the user sees them.
  std::vector<TShellColumnId> HeaderColumns() {
    std::vector<TShellColumnId> columns;
    for (TColumnIndex index : fTree.Header().Columns().GetVisibleColumns())
      columns.push_back(fPresenter->GetColumnId(index));
    return columns;
  }
  QComboBox* ComboOf(const TShellColumnId& pColumn) {
    for (int i = 0; i < fRow.FilterPanelCount(); ++i)
      if (fRow.ColumnOf(fRow.GetFilterPanelFromIndex(i)) == pColumn)
        return dynamic_cast<QComboBox*>(fRow.GetFilterPanelFromIndex(i));
    return nullptr;
  }
  /// Drops the combo box's list down (it asks for its values) and chooses
  /// the entry pText, as the user does.
  void Choose(QComboBox& pBox, const std::string& pText) {
    pBox.showPopup();
    pBox.hidePopup();
    const int index = pBox.findText(QString::fromStdString(pText));
    std::string offered;
    for (int i = 0; i < pBox.count(); ++i)
      offered += "[" + pBox.itemText(i).toStdString() + "]";
    ASSERT_GE(index, 0) << pText << " is not offered: " << offered;
    pBox.setCurrentIndex(index);
  }

  std::shared_ptr<TPresenterManager<IHierarchicalObject>> fManager;
  std::shared_ptr<TResultListPresenter> fPresenter;
  TVirtualStringTreeEx fTree;
  TMultiFilterPanel fRow;
};

const TShellColumnId cName = MetaDataColumn(VT::vt_Name);
const TShellColumnId cFolder = MetaDataColumn(VT::vt_DisplayPathWithoutName);
const TShellColumnId cSize = MetaDataColumn(VT::vt_Size);
const TShellColumnId cModified = MetaDataColumn(VT::vt_LastChange);

TEST_F(ResultListFiltersTest, TheRowFollowsTheHeadersColumnsOrderAndWidths) {
  fPresenter->SetFilterPanel(&fRow);
  ASSERT_EQ(HeaderColumns(), (std::vector<TShellColumnId>{cName, cFolder, cSize, cModified}));
  EXPECT_EQ(RowColumns(), HeaderColumns());
  auto widthsFollow = [this] {
    for (int i = 0; i < fRow.FilterPanelCount(); ++i) {
      QWidget* control = fRow.GetFilterPanelFromIndex(i);
      const TColumnIndex column = fPresenter->IndexOfColumn(fRow.ColumnOf(control));
      EXPECT_EQ(control->width(),
                fTree.Header().Columns()[column].Width() - ScaleToControlDpi(&fRow, 5))
          << i;
    }
  };
  widthsFollow();
  // A date column gets an interval field, the others a list of values.
  EXPECT_NE(dynamic_cast<TVellIntervalPickerPanel*>(fRow.GetFilterPanelFromIndex(3)), nullptr);
  EXPECT_NE(ComboOf(cFolder), nullptr);

  TVirtualTreeColumns& columns = fTree.Header().Columns();
  columns[fPresenter->IndexOfColumn(cSize)].SetWidth(217);
  widthsFollow();
  // The Name column takes the width the others leave: a wider list widens
  // it and its control.
  fTree.show();
  QApplication::processEvents();
  const int name = columns[fPresenter->IndexOfColumn(cName)].Width();
  fTree.resize(1200, 400);
  QApplication::processEvents();
  EXPECT_GT(columns[fPresenter->IndexOfColumn(cName)].Width(), name);
  widthsFollow();
  // Size dragged to the front, Folder hidden, then shown again.
  columns[fPresenter->IndexOfColumn(cSize)].SetPosition(0);
  EXPECT_EQ(RowColumns(), (std::vector<TShellColumnId>{cSize, cName, cFolder, cModified}));
  TVirtualTreeColumn& folder = columns[fPresenter->IndexOfColumn(cFolder)];
  TVTColumnOptions options = folder.Options();
  options.Exclude(TVTColumnOption::coVisible);
  folder.SetOptions(options);
  EXPECT_EQ(RowColumns(), (std::vector<TShellColumnId>{cSize, cName, cModified}));
  options.Include(TVTColumnOption::coVisible);
  folder.SetOptions(options);
  EXPECT_EQ(RowColumns(), HeaderColumns());
  EXPECT_EQ(RowColumns(), (std::vector<TShellColumnId>{cSize, cName, cFolder, cModified}));
  widthsFollow();

  // A row its owner destroys is let go of.
  auto* gone = new TMultiFilterPanel();
  fPresenter->SetFilterPanel(gone);
  delete gone;
  columns[fPresenter->IndexOfColumn(cSize)].SetWidth(150);
  EXPECT_EQ(fPresenter->Filters().FilterPanel(), nullptr);
}

TEST_F(ResultListFiltersTest, AChosenValueHidesTheOtherRowsAndClearingShowsThemAgain) {
  AddHits({"/data/a.txt", "/data/b.txt", "/other/c.txt", "/other/deep/d.txt"});
  // The values offered are those of the current object's children.
  fPresenter->Update(test::MakeItem("/", 0, true), TUpdateLevel::ualFull);
  fPresenter->SetFilterPanel(&fRow);
  QComboBox* folder = ComboOf(cFolder);
  ASSERT_NE(folder, nullptr);
  const std::vector<std::string> all = ShownRows();
  ASSERT_EQ(all.size(), 4u);

  Choose(*folder, "/other");
  EXPECT_EQ(ShownRows(), (std::vector<std::string>{"/other/c.txt"}));
  EXPECT_EQ(fTree.VisibleCount(), 1u);
  // A hit that arrives while the filter is on is filtered as well.
  AddHits({"/other/e.txt", "/data/f.txt"});
  EXPECT_EQ(ShownRows(), (std::vector<std::string>{"/other/c.txt", "/other/e.txt"}));

  // Two columns filter together: the name narrows the folder's rows.
  QComboBox* name = ComboOf(cName);
  ASSERT_NE(name, nullptr);
  Choose(*name, "e.txt");
  EXPECT_EQ(ShownRows(), (std::vector<std::string>{"/other/e.txt"}));
  Choose(*name, "No filter");
  EXPECT_EQ(ShownRows(), (std::vector<std::string>{"/other/c.txt", "/other/e.txt"}));

  // Clearing the field ends the filter: every row is back, in its order.
  folder->setEditText(QString());
  EXPECT_EQ(ShownRows().size(), 6u);
  EXPECT_EQ(fTree.VisibleCount(), 6u);

  // Hiding a filtered column ends its filter too.
  Choose(*folder, "/data");
  EXPECT_EQ(ShownRows().size(), 3u);
  TVirtualTreeColumn& column = fTree.Header().Columns()[fPresenter->IndexOfColumn(cFolder)];
  TVTColumnOptions options = column.Options();
  options.Exclude(TVTColumnOption::coVisible);
  column.SetOptions(options);
  EXPECT_EQ(ShownRows().size(), 6u);
  EXPECT_FALSE(fPresenter->Filters().Active());
}

TEST_F(ResultListFiltersTest, ADateIntervalKeepsTheRowsChangedWithinIt) {
  std::shared_ptr<TResultList> list = fSearch->GetMainResultList();
  for (auto [path, daysAgo] : {std::pair{"/d/today.txt", 0.0}, std::pair{"/d/old.txt", 800.0},
                               std::pair{"/d/last-year.txt", 400.0}}) {
    auto item = THierarchicalObject::Create(nullptr);
    item->SetFullPath(path);
    item->SetValue(cModified, TVariant::FromDate(TDateUtils::Now() - daysAgo));
    list->Add(item);
  }
  for (int round = 0; round < 20; ++round)
    fGui.Advance(500);
  fPresenter->SetFilterPanel(&fRow);
  auto* picker = dynamic_cast<TVellIntervalPickerPanel*>(fRow.GetFilterPanelFromIndex(3));
  ASSERT_NE(picker, nullptr);
  picker->Popup()->SetTimespan(TIntervalDefinitionHelper::GetTimespan(TIntervalDefinition::Today));
  EXPECT_EQ(ShownRows(), (std::vector<std::string>{"/d/today.txt"}));
}

TEST_F(ResultListFiltersTest, TheChooserOpenedOnTheListShowsTheTickedColumn) {
  AddHits({"/data/a.txt"});
  fPresenter->SetFilterPanel(&fRow);
  // The window's "More Columns..." asks the result list for this.
  auto offered = std::dynamic_pointer_cast<IHasAdditionalColumns>(fPresenter);
  ASSERT_NE(offered, nullptr);
  TVirtualTreeColumns& columns = fTree.Header().Columns();
  columns[fPresenter->IndexOfColumn(cSize)].SetWidth(123);

  const std::string owner = TMetaDataHelper::GetCaption(VT::vt_Owner);
  test::WhenModalShows([&](QWidget* pWidget) {
    auto* form = dynamic_cast<TVellActionSearcherResultsForm*>(pWidget);
    ASSERT_NE(form, nullptr);
    form->ApplyItems(form->ActionSearcher().GetMatchingItems(""));
    TVirtualStringTreeEx& tree = form->ResultList();
    int ticked = 0;
    for (TVirtualNode* node = tree.GetFirst(); node; node = tree.GetNext(node))
      if (auto item = form->ItemOf(node); item && item->GetCaption() == owner) {
        tree.SetCheckState(node, TCheckState::csCheckedNormal);
        ++ticked;
      }
    EXPECT_EQ(ticked, 1) << owner << " is offered once";
    form->OkButton().click();
  });
  // As the window's "More Columns..." runs it.
  TListOnlyHost host(fTree);
  TMainFormActions actions(host, fManager, fOptions);
  TVellCustomAction* more = actions.Find("SelectAdditionalColumnsAction");
  ASSERT_NE(more, nullptr);
  more->trigger();

  const TShellColumnId ownerColumn = MetaDataColumn(VT::vt_Owner);
  EXPECT_EQ(HeaderColumns(),
            (std::vector<TShellColumnId>{cName, cFolder, cSize, cModified, ownerColumn}));
  EXPECT_EQ(columns[fPresenter->IndexOfColumn(cSize)].Width(), 123) << "kept columns keep widths";
  EXPECT_EQ(fTree.Header().Columns()[fPresenter->IndexOfColumn(ownerColumn)].Text(), owner);
  EXPECT_EQ(RowColumns(), HeaderColumns()) << "the filter row follows";

  // Cancel changes nothing.
  test::WhenModalShows([&](QWidget* pWidget) { pWidget->close(); });
  offered->ShowAdditionalColumnsDialog();
  EXPECT_EQ(HeaderColumns().size(), 5u);
}

} // namespace
} // namespace norvane
