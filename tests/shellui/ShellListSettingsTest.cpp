// The shell folder list's persistent column settings: the widths, the
// shown columns and the sort a list leaves are read back by a new list,
// per folder (Persistent) or per kind of folder (PersistentSpecialFolder),
// from the program's view-state store.
#include "shellui/ShellList.h"

#include "platform/Registry.h"
#include "shell/ColumnCatalogue.h"
#include "shell/ViewSettings.h"
#include "shell/Vistrel.h"
#include "shellui/ShellFolderItems.h"
#include "tests/shellui/TestShellList.h"

#include <QFile>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace norvane;

namespace {

class ShellListSettings : public testing::Test {
protected:
  void SetUp() override {
    TRegistry::SetStoreFolders(fStore.Path() + "/user", fStore.Path() + "/machine");
    fFirst.File("a.txt", 1);
    fSecond.File("b.txt", 1);
  }
  void TearDown() override { TRegistry::SetStoreFolders({}, {}); }

  /// A list of the kind that shows pFolder, its columns changed as a user
  /// would, then closed.
  void LeaveChanged(TVellPersistViewSettings pKind, const std::string& pFolder) {
    TVellShellList list;
    list.PersistViewSettings = pKind;
    ASSERT_TRUE(list.SetPath(pFolder));
    TVirtualTreeColumns& columns = list.Header().Columns();
    columns[TVellShellList::cColumnSize].SetWidth(cChangedWidth);
    TVTColumnOptions options = columns[TVellShellList::cColumnType].Options();
    options.Exclude(TVTColumnOption::coVisible);
    columns[TVellShellList::cColumnType].SetOptions(options);
    list.Header().SetSortColumn(TVellShellList::cColumnModified);
    list.Header().SetSortDirection(TSortDirection::sdDescending);
    // A column a folder does not show at first, chosen from the header.
    ASSERT_TRUE(list.SetColumnVisibility(TShellColumns::Owner(), true));
  }
  /// Whether a new list of the kind shows pFolder with those changes.
  bool SeesChanges(TVellPersistViewSettings pKind, const std::string& pFolder) {
    TVellShellList list;
    list.PersistViewSettings = pKind;
    EXPECT_TRUE(list.SetPath(pFolder));
    const TVirtualTreeColumns& columns = list.Header().Columns();
    const bool width = columns[TVellShellList::cColumnSize].Width() == cChangedWidth;
    const bool hidden = !columns[TVellShellList::cColumnType].Visible();
    const bool sorted = list.Header().SortColumn() == TVellShellList::cColumnModified &&
                        list.Header().SortDirection() == TSortDirection::sdDescending;
    const bool owner = columns[list.ColumnOfId(TShellColumns::Owner())].Visible();
    EXPECT_TRUE(width == hidden && hidden == sorted && sorted == owner)
        << width << hidden << sorted << owner;
    EXPECT_TRUE(columns[TVellShellList::cColumnName].Visible());
    return width && hidden && sorted && owner;
  }

  static constexpr int cChangedWidth = 123;
  test::TTempFolder fStore, fFirst, fSecond;
};

// Per kind: what the next list of the same folder, of another ordinary
// folder and of the drives view reads back.
TEST_F(ShellListSettings, ANewListReadsTheColumnsBackPerFolderOrPerKind) {
  struct {
    TVellPersistViewSettings Kind;
    bool SameFolder;
    bool OtherFolder;
    bool DrivesView;
  } const table[] = {
      {TVellPersistViewSettings::Persistent, true, false, false},
      {TVellPersistViewSettings::PersistentSpecialFolder, true, true, false},
      {TVellPersistViewSettings::Temporary, false, false, false},
      {TVellPersistViewSettings::None, false, false, false},
  };
  for (const auto& row : table) {
    TRegistry::SetStoreFolders(fStore.Path() + "/user" + std::to_string(int(row.Kind)),
                               fStore.Path() + "/machine");
    LeaveChanged(row.Kind, fFirst.Path());
    EXPECT_EQ(SeesChanges(row.Kind, fFirst.Path()), row.SameFolder) << int(row.Kind);
    EXPECT_EQ(SeesChanges(row.Kind, fSecond.Path()), row.OtherFolder) << int(row.Kind);
    EXPECT_EQ(SeesChanges(row.Kind, std::string(cDrivesFolder)), row.DrivesView) << int(row.Kind);
  }
}

// Leaving a folder for another one stores its columns as well; coming back
// in the same list reads them from the store.
TEST_F(ShellListSettings, LeavingAFolderStoresItsColumns) {
  TVellShellList list;
  list.PersistViewSettings = TVellPersistViewSettings::Persistent;
  ASSERT_TRUE(list.SetPath(fFirst.Path()));
  list.Header().Columns()[TVellShellList::cColumnSize].SetWidth(cChangedWidth);
  ASSERT_TRUE(list.SetPath(fSecond.Path()));
  TVellShellList other;
  other.PersistViewSettings = TVellPersistViewSettings::Persistent;
  ASSERT_TRUE(other.SetPath(fFirst.Path()));
  EXPECT_EQ(other.Header().Columns()[TVellShellList::cColumnSize].Width(), cChangedWidth);
  // In the user's hive of the store, not in a file of its own.
  QFile hive(QString::fromStdString(fStore.Path() + "/user/Registry.xml"));
  ASSERT_TRUE(hive.open(QIODevice::ReadOnly));
  EXPECT_TRUE(hive.readAll().contains("ColInfo"));
}

/// The column infos of pIds, each pWidth wide, as a stored state names them.
std::vector<TColumnInfo> StoredColumns(const std::vector<TShellColumnId>& pIds, int pWidth) {
  std::vector<TColumnInfo> columns;
  for (const TShellColumnId& id : pIds) {
    TColumnInfo info = TVellShellColumnProvider::GetColumnInfoFromPropertySystem(id);
    info.fWidth = pWidth;
    columns.push_back(info);
  }
  return columns;
}

// The stored defaults are the columns the folder engine shows at first, by
// the engine's own ids: the third is the type text ("Type"), not the item
// type, which is a column of its own.
TEST_F(ShellListSettings, TheStoredDefaultsNameTheColumnsTheEngineShows) {
  TVistrel engine;
  engine.SetFolder(fFirst.Path());
  std::vector<TShellColumnId> shown;
  for (int n = 0; n < engine.ColumnCount(); ++n)
    if (engine.GetDefaultColumnState(n) & SHCOLSTATE_ONBYDEFAULT)
      shown.push_back(engine.GetShColumnIdFromColumnNumber(n));
  std::vector<TShellColumnId> defaults;
  for (const TColumnInfo& info : TVellBaseViewSettings().ReadColumnInfo())
    defaults.push_back(info.fShellColumn);
  EXPECT_EQ(defaults, shown);
  ASSERT_GE(defaults.size(), 3u);
  EXPECT_EQ(defaults[2], TShellColumns::StorageType());
}

// "Type" and "Item type" are two columns of the list: each is stored under
// its own id, so one shown and the other hidden read back so.
TEST_F(ShellListSettings, TypeAndItemTypeAreStoredApart) {
  {
    TVellShellList list;
    list.PersistViewSettings = TVellPersistViewSettings::Persistent;
    ASSERT_TRUE(list.SetPath(fFirst.Path()));
    ASSERT_TRUE(list.SetColumnVisibility(TShellColumns::StorageType(), false));
    ASSERT_TRUE(list.SetColumnVisibility(TShellColumns::ElementType(), true));
    list.Header().SetSortColumn(list.ColumnOfId(TShellColumns::ElementType()));
  }
  TVellShellList list;
  list.PersistViewSettings = TVellPersistViewSettings::Persistent;
  ASSERT_TRUE(list.SetPath(fFirst.Path()));
  const TVirtualTreeColumns& columns = list.Header().Columns();
  EXPECT_FALSE(columns[TVellShellList::cColumnType].Visible());
  EXPECT_TRUE(columns[list.ColumnOfId(TShellColumns::ElementType())].Visible());
  EXPECT_EQ(list.Header().SortColumn(), list.ColumnOfId(TShellColumns::ElementType()));
}

// Earlier builds named the Type column by the item-type id; a state they
// stored still shows its Type column with its width and sort, and leaves
// "Item type" as it was chosen.
TEST_F(ShellListSettings, AStateOfEarlierBuildsStillLoads) {
  using C = TShellColumns;
  struct {
    std::vector<TShellColumnId> Stored;
    bool TypeShown;
    bool ItemTypeShown;
  } const table[] = {
      {{C::Name(), C::Size(), C::ElementType(), C::WriteTime()}, true, false},
      {{C::Name(), C::ElementType(), C::WriteTime(), C::Owner()}, true, false},
      {{C::Name(), C::Size(), C::ElementType(), C::WriteTime(), C::ElementType()}, true, true},
      {{C::Name(), C::Size(), C::WriteTime()}, false, false},
  };
  int row = 0;
  for (const auto& c : table) {
    TRegistry::SetStoreFolders(fStore.Path() + "/earlier" + std::to_string(row++),
                               fStore.Path() + "/machine");
    {
      TVellViewSettingsPropertyBag bag(false, {std::string(cDrivesFolder)});
      ASSERT_TRUE(bag.Open(fFirst.Path(), ""));
      bag.WriteColumnInfo(StoredColumns(c.Stored, cChangedWidth));
      bag.SetSortColumn({C::ElementType(), -1});
    }
    TVellShellList list;
    list.PersistViewSettings = TVellPersistViewSettings::Persistent;
    ASSERT_TRUE(list.SetPath(fFirst.Path()));
    const TVirtualTreeColumns& columns = list.Header().Columns();
    const TVirtualTreeColumn& type = columns[TVellShellList::cColumnType];
    EXPECT_EQ(type.Visible(), c.TypeShown) << row;
    EXPECT_EQ(columns[list.ColumnOfId(C::ElementType())].Visible(), c.ItemTypeShown) << row;
    EXPECT_TRUE(columns[TVellShellList::cColumnName].Visible()) << row;
    if (c.TypeShown) {
      EXPECT_EQ(type.Width(), cChangedWidth) << row;
      EXPECT_EQ(list.Header().SortColumn(), TVellShellList::cColumnType) << row;
      EXPECT_EQ(list.Header().SortDirection(), TSortDirection::sdDescending) << row;
    }
  }
}

} // namespace
