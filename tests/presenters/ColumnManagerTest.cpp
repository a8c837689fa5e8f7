// The column managers: the offered types and their order, the desktop
// columns after the include and exclude prefixes without repeats, the own
// and statistic columns, and the changes applied to the column model.
#include "presenters/columns/ColumnManager.h"

#include "model/metadata/MetaDataColumns.h"
#include "platform/Exceptions.h"
#include "settings/FileTypeGroups.h"
#include "settings/ModelCollections.h"
#include "shell/ColumnCatalogue.h"

#include <gtest/gtest.h>
#include <set>

namespace norvane {
namespace {

TShellColumnId Col(TViewType pViewType) {
  return MetaDataColumn(pViewType);
}

std::vector<TGuid> TypeIds(const TColumnTypes& pTypes) {
  std::vector<TGuid> ids;
  for (const TColumnType& t : pTypes)
    ids.push_back(t.ID);
  return ids;
}

bool StartsWith(const std::string& pText, std::string_view pPrefix) {
  return pText.compare(0, pPrefix.size(), pPrefix) == 0;
}

TEST(ColumnManagerTest, TypeListAndOrder) {
  TBaseColumnManager base({});
  EXPECT_EQ(TypeIds(base.GetColumnTypes()), (std::vector<TGuid>{ColumnTypeShell}));
  EXPECT_TRUE(base.GetColumns({ColumnTypeMetaData, "x", {}}).empty());
  TBaseColumnManager withOwn({Col(TViewType::vt_MD5), Col(TViewType::vt_MD5)});
  EXPECT_EQ(TypeIds(withOwn.GetColumnTypes()),
            (std::vector<TGuid>{ColumnTypeShell, ColumnTypeMetaData}));
  EXPECT_EQ(withOwn.GetColumns({ColumnTypeMetaData, {}, {}}).size(), 1u);

  // The view's own columns join the own type; a user column in the view
  // brings the users type; file groups are always offered.
  TViewTypeColumns view(TMediaTypes{TMediaType::cmScreen});
  view.AddColumn(Col(TViewType::vt_Name), {});
  view.AddColumn(TShellColumnId{ColumnTypeUsers, 3}, {});
  TColumnManager manager({}, &view, TMediaType::cmScreen, {}, std::make_shared<TFileTypeGroups>(),
                         std::make_shared<TColumnsMapper>());
  EXPECT_EQ(TypeIds(manager.GetColumnTypes()),
            (std::vector<TGuid>{ColumnTypeShell, ColumnTypeMetaData, ColumnTypeFileGroups,
                                ColumnTypeUsers}));
  TColumnManager usersOnly({}, &view, TMediaType::cmScreen, {ColumnTypeUsers},
                           std::make_shared<TFileTypeGroups>(), nullptr);
  EXPECT_EQ(TypeIds(usersOnly.GetColumnTypes()), (std::vector<TGuid>{ColumnTypeUsers}));
  TColumnInfoArray users = usersOnly.GetColumns({ColumnTypeUsers, {}, {}});
  ASSERT_EQ(users.size(), 1u);
  EXPECT_TRUE(users[0].Visible);
  EXPECT_TRUE(StartsWith(users[0].CanonicalName, "Users."));

  try {
    base.GetColumns({ColumnTypeUsers, "Statistics for users", {}});
    FAIL();
  } catch (const EInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "Unknown column type requested: Statistics for users");
  }
}

TEST(ColumnManagerTest, DesktopColumnsAfterPrefixesWithoutRepeats) {
  TBaseColumnManager manager({Col(TViewType::vt_MD5)});
  TColumnInfoArray columns = manager.GetColumns({ColumnTypeShell, {}, {}});
  ASSERT_FALSE(columns.empty());
  std::set<std::pair<std::string, uint32_t>> seen;
  bool photo = false;
  for (const TCanonicalColumnInfo& c : columns) {
    EXPECT_TRUE(seen.insert({c.ColumnID.FormatId.ToString(), c.ColumnID.PropertyId}).second)
        << c.CanonicalName << " offered twice";
    for (std::string_view p : TBaseColumnManager::ExcludedPrefixes())
      EXPECT_FALSE(StartsWith(c.CanonicalName, p)) << c.CanonicalName;
    // The program's own columns (the size ...) are offered as its own.
    EXPECT_FALSE(TMetaDataHelper::TryFromShellColumnId(c.ColumnID)) << c.CanonicalName;
    EXPECT_FALSE(c.Caption.empty()) << c.CanonicalName;
    EXPECT_FALSE(StartsWith(c.CanonicalName, "System.Message.")) << c.CanonicalName;
    photo = photo || StartsWith(c.CanonicalName, "System.Photo");
  }
  EXPECT_TRUE(photo);
  // The catalogue does name a search property and the size: neither is offered.
  bool catalogueHasSearch = false;
  for (const TPropertyDescription& d : TPropertySystem::Descriptions())
    catalogueHasSearch =
        catalogueHasSearch || StartsWith(std::string(d.CanonicalName), "System.Search.");
  EXPECT_TRUE(catalogueHasSearch);
}

TEST(ColumnManagerTest, ExcludePrefixNeedsTheDot) {
  auto excluded = [](const std::string& pName) {
    for (std::string_view p : TBaseColumnManager::ExcludedPrefixes())
      if (StartsWith(pName, p))
        return true;
    return false;
  };
  EXPECT_TRUE(excluded("System.Calendar.Duration"));
  EXPECT_FALSE(excluded("System.CalendarX"));
}

TEST(ColumnManagerTest, ApplyingChangesToTheModel) {
  TViewTypeColumns view(TMediaTypes{TMediaType::cmScreen, TMediaType::cmExcel});
  view.AddColumn(Col(TViewType::vt_Name), {});
  view.AddColumn(Col(TViewType::vt_Size), {TMediaType::cmExcel});
  auto mapper = std::make_shared<TColumnsMapper>();
  TColumnManager manager({}, &view, TMediaType::cmExcel, {}, std::make_shared<TFileTypeGroups>(),
                         mapper);
  struct {
    TShellColumnId Id;
    bool Visible;
    bool Changed;
  } cases[] = {{Col(TViewType::vt_Size), true, true},   // hidden on Excel: shown
               {Col(TViewType::vt_Size), true, false},  // already visible
               {Col(TViewType::vt_MD5), false, false},  // not in the model: nothing
               {Col(TViewType::vt_Name), false, true}}; // hidden
  for (const auto& c : cases)
    EXPECT_EQ(manager.SetColumnVisible({c.Id, c.Visible, "x", {}}, c.Visible), c.Changed)
        << c.Id.PropertyId << " " << c.Visible;
  EXPECT_TRUE(view.GetColumn(Col(TViewType::vt_Name)).Media()[TMediaType::cmScreen].Visible);
  EXPECT_EQ(view.GetCount(), 2);

  // The desktop's size column stands for the own Size column.
  EXPECT_TRUE(manager.SetColumnVisible(
      {TMetaDataHelper::ToShellColumnId(TViewType::vt_Size), false, "Size", {}}, false));
  EXPECT_FALSE(view.GetColumn(Col(TViewType::vt_Size)).Media()[TMediaType::cmExcel].Visible);

  // An unmapped extension: its key goes into the map, the column shows on
  // the manager's medium only.
  TShellColumnId unmapped{ColumnTypeExtensions, static_cast<uint32_t>(-1)};
  EXPECT_TRUE(manager.SetColumnVisible({unmapped, true, "*pdf", {}}, true));
  int32_t index = mapper->GetIndex("pdf");
  TColumnRef added = view.TryGetColumn(TShellColumnId{ColumnTypeExtensions, uint32_t(index)});
  ASSERT_TRUE(added);
  EXPECT_TRUE(added->Media()[TMediaType::cmExcel].Visible);
  EXPECT_FALSE(added->Media()[TMediaType::cmScreen].Visible);

  // Every element applied; only the last one changes.
  TColumnInfoArray changes{{Col(TViewType::vt_Size), false, "Size", {}},
                           {Col(TViewType::vt_Name), true, "Name", {}}};
  EXPECT_TRUE(manager.ApplyChanges(changes));
  EXPECT_FALSE(manager.ApplyChanges({}));

  TColumnManager noModel({}, nullptr, TMediaType::cmScreen);
  EXPECT_THROW(noModel.SetColumnVisible({Col(TViewType::vt_Size), true, {}, {}}, true),
               EInvalidOperation);
  TBaseColumnManager base({});
  EXPECT_THROW(base.ApplyChanges(changes), ENotImplemented);
}

TEST(ColumnManagerTest, FileGroupsAndExtensionsWithAndWithoutGroups) {
  auto groups = std::make_shared<TFileTypeGroups>();
  groups->AddGroup("Documents", "*.pdf;*.txt", "", "");
  groups->AddGroup("Pictures", "*.png", "", "");
  auto mapper = std::make_shared<TColumnsMapper>();
  int32_t pictures = mapper->GetIndex("pictures");
  TViewTypeColumns view(TMediaTypes{TMediaType::cmScreen});
  view.AddColumn(TShellColumnId{ColumnTypeFileGroups, uint32_t(pictures)}, {});
  TColumnManager manager({}, &view, TMediaType::cmScreen, {}, groups, mapper);
  TColumnInfoArray columns = manager.GetColumns({ColumnTypeFileGroups, {}, {}});
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(static_cast<int32_t>(columns[0].ColumnID.PropertyId), -1);
  EXPECT_FALSE(columns[0].Visible);
  EXPECT_EQ(columns[0].CanonicalName, "FileTypeGroups.Documents");
  EXPECT_EQ(static_cast<int32_t>(columns[1].ColumnID.PropertyId), pictures);
  EXPECT_TRUE(columns[1].Visible);

  // No file groups at all: no file group columns, and no lookup into an
  // empty group list.
  TColumnManager none({}, &view, TMediaType::cmScreen, {}, std::make_shared<TFileTypeGroups>(),
                      mapper);
  EXPECT_TRUE(none.GetColumns({ColumnTypeFileGroups, {}, {}}).empty());
}

} // namespace
} // namespace norvane
