// View settings: the stream layouts (Sort, ColInfo) and their checks on
// stored data, the view-mode table, and the persistent bags in the user's
// hive: values round-trip, defaults where nothing is stored, ordinary folders
// sharing one bag per special folder, writes without a bag refused.
#include "shell/ViewSettings.h"

#include "ShellServicesSupport.h"
#include "platform/Exceptions.h"
#include "shell/ColumnCatalogue.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

using namespace testing_support;

TEST(ViewSettingsStreams, LayoutsRoundTripAndStoredCountsAreChecked) {
  const TSortColumn sort{TShellColumns::Size(), -1};
  const std::string sortStream = EncodeSortStream(sort);
  ASSERT_EQ(sortStream.size(), 28u);
  EXPECT_EQ(DecodeSortStream(sortStream), sort);
  // One byte short is enough for refusal. This decoder answers with an empty optional, whereas the
  // column decoder below throws.
  EXPECT_FALSE(DecodeSortStream(sortStream.substr(0, 27)).has_value());
  EXPECT_FALSE(DecodeSortStream(std::string(4, '\0')).has_value());

  TColumnInfo name, size;
  name.fShellColumn = TShellColumns::Name();
  name.fWidth = 260;
  size.fShellColumn = TShellColumns::Size();
  size.fWidth = 85;
  const std::string colInfo = EncodeColInfoStream({name, size});
  // A header of 24 bytes and 24 for each of the two columns, 72 in all.
  ASSERT_EQ(colInfo.size(), 24u + 48u);
  // The start is compared byte by byte because a round trip alone would not notice a changed
  // layout.
  EXPECT_EQ(colInfo.substr(0, 8), std::string("\xFD\xDF\xDF\xFD\x10\0\0\0", 8));
  const auto decoded = DecodeColInfoStream(colInfo);
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0].first, TShellColumns::Name());
  EXPECT_EQ(decoded[1].second, 85u);
  // The first cut breaks the header, the second leaves the last column one byte short.
  EXPECT_THROW(DecodeColInfoStream(colInfo.substr(0, 23)), EStreamError);
  EXPECT_THROW(DecodeColInfoStream(colInfo.substr(0, colInfo.size() - 1)), EStreamError);
  std::string huge = colInfo;
  // The count is little-endian in bytes 16 to 19, so this turns 2 into 0x7F000002. It has to be
  // checked against the stream length before it is used.
  huge[19] = '\x7f'; // a count of two billion in a 72-byte stream
  EXPECT_THROW(DecodeColInfoStream(huge), EStreamError);

  EXPECT_EQ(ViewModeFromStoredMode(7), 0);
  EXPECT_EQ(ViewModeFromStoredMode(8), 6);
  // An unknown stored mode falls back to 3, details, because stored data may hold anything. An
  // index outside the table, as in ViewModeValues(8), is a caller's mistake and throws.
  EXPECT_EQ(ViewModeFromStoredMode(99), 3);
  EXPECT_EQ(ViewModeValues(4).Mode, 5);
  EXPECT_THROW(ViewModeValues(8), EArgumentOutOfRangeException);
  EXPECT_EQ(ViewTemplateFromName("Pictures"), TVellPropertyBagViewTemplate::Pictures);
  // Names are compared with case; one that does not match gives Generic.
  EXPECT_EQ(ViewTemplateFromName("pictures"), TVellPropertyBagViewTemplate::Generic);
}

class ViewSettingsBags : public testing::Test {
protected:
  // Points the registry store at scratch folders, so the tests neither read nor change the
  // settings of whoever runs them.
  void SetUp() override { TRegistry::SetStoreFolders(fScratch / "user", fScratch / "machine"); }
  void TearDown() override { TRegistry::SetStoreFolders({}, {}); }
  TScratchFolder fScratch;
};

TEST_F(ViewSettingsBags, ValuesPersistAndDefaultsFillTheGaps) {
  TVellViewSettingsPropertyBag bag;
  EXPECT_THROW(bag.SetIconSize(48), EInvalidOperation) << "no bag open yet";
  ASSERT_TRUE(bag.Open("/home/u/Docs", ""));
  EXPECT_EQ(bag.Name(), "Shell");
  EXPECT_EQ(bag.GetViewMode(), 3) << "no Mode stored: details";
  EXPECT_EQ(bag.GetSortColumn(), (TSortColumn{TShellColumns::Name(), 1}));
  EXPECT_EQ(bag.ReadColumnInfo().front().fShellColumn, TShellColumns::Name());

  bag.SetViewMode(0);
  bag.SetIconSize(48);
  bag.SetGroupView(true);
  bag.SetGroupByColumn(TShellColumns::ElementType());
  bag.SetSortOrder(-1);
  // Only 1 and -1 are directions. The refused call must leave the stored -1 alone, which is read
  // back below.
  EXPECT_THROW(bag.SetSortOrder(0), EArgumentException);
  TColumnInfo size =
      TVellShellColumnProvider::GetColumnInfoFromPropertySystem(TShellColumns::Size());
  size.fWidth = 77;
  TColumnInfo name =
      TVellShellColumnProvider::GetColumnInfoFromPropertySystem(TShellColumns::Name());
  name.fWidth = 300;
  // Written with the size column first on purpose, to show that reading puts the name column in
  // front.
  bag.WriteColumnInfo({size, name});
  bag.WriteColumnInfo({}); // changes nothing

  // A second object has nothing in memory from the first, so its values can come only from the
  // store.
  TVellViewSettingsPropertyBag again;
  ASSERT_TRUE(again.Open("/home/u/Docs", ""));
  EXPECT_EQ(again.GetViewMode(), 0);
  EXPECT_EQ(again.GetIconSize(), 48);
  EXPECT_TRUE(again.GetGroupView());
  EXPECT_EQ(again.GetGroupByColumn(), TShellColumns::ElementType());
  EXPECT_EQ(again.GetSortOrder(), -1);
  // Setting the order alone changed the direction; the column is still the default one.
  EXPECT_EQ(again.GetSortColumnId(), TShellColumns::Name());
  const std::vector<TColumnInfo> columns = again.ReadColumnInfo();
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].fShellColumn, TShellColumns::Name()) << "the name column comes first";
  // The widths moved along with their columns: 300 belongs to the name, 77 to the size.
  EXPECT_EQ(columns[0].fWidth, 300);
  EXPECT_EQ(columns[1].fWidth, 77);

  TVellViewSettingsPropertyBag other;
  ASSERT_TRUE(other.Open("/home/u/Music", ""));
  EXPECT_EQ(other.GetIconSize(), 0) << "another folder has its own bag";
}

TEST_F(ViewSettingsBags, PerSpecialFolderOrdinaryFoldersShareOneBag) {
  // With true as the first argument, folders outside the given list share a bag.
  TVellViewSettingsPropertyBag a(true, {"/home/u/Documents"});
  ASSERT_TRUE(a.Open("/srv/one", ""));
  a.SetIconSize(96);
  TVellViewSettingsPropertyBag b(true, {"/home/u/Documents"});
  ASSERT_TRUE(b.Open("/srv/two", ""));
  EXPECT_EQ(b.GetIconSize(), 96);
  TVellViewSettingsPropertyBag documents(true, {"/home/u/Documents"});
  ASSERT_TRUE(documents.Open("/home/u/Documents", ""));
  // A listed folder has its own bag, so the 96 written for the ordinary ones does not show here.
  EXPECT_EQ(documents.GetIconSize(), 0);
  TVellViewSettingsPropertyBag zip(true, {});
  // The archive also stays out of the shared bag, although the list is empty, and its ending
  // counts in capitals too.
  ASSERT_TRUE(zip.Open("/srv/archive.ZIP", ""));
  EXPECT_EQ(zip.GetIconSize(), 0);
}

TEST_F(ViewSettingsBags, NoPersistKeepsOnlyTheSortColumn) {
  TNoPersistViewSettings settings;
  ASSERT_TRUE(settings.Open("/x", ""));
  EXPECT_EQ(settings.GetSortColumn(), (TSortColumn{TShellColumns::Name(), 1}));
  settings.SetSortColumnId(TShellColumns::Size());
  // Accepted without an error but dropped: the size still reads 0 below, while the sort column set
  // before it is kept in the object.
  settings.SetIconSize(64);
  EXPECT_EQ(settings.GetSortColumnId(), TShellColumns::Size());
  EXPECT_EQ(settings.GetIconSize(), 0);
  EXPECT_EQ(settings.GetViewMode(), 7);
}

} // namespace
} // namespace norvane
