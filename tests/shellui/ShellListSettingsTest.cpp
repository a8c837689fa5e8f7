// The shell folder list's persistent column settings: the widths, the
// shown columns and the sort a list leaves are read back by a new list,
// per folder (Persistent) or per kind of folder (PersistentSpecialFolder),
// from the program's view-state store.
#include "shellui/ShellList.h"

#include "platform/Registry.h"
#include "shell/ColumnCatalogue.h"
#include "shellui/ShellFolderItems.h"
#include "tests/shellui/TestShellList.h"

#include <QFile>
#include <gtest/gtest.h>
#include <memory>
#include <string>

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

} // namespace
