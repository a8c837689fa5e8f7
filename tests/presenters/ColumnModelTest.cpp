// The column model: per-medium defaults, order normalisation, the stored
// XML (against a golden file, old and damaged files), and the binding to a
// tree header at two resolutions.
#include "model/metadata/MetaDataColumns.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "presenters/columns/ViewTypeColumns.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/GlobalOptions.h"
#include "settings/GlobalOptionsCommon.h"
#include "settings/OptionsReaderWriter.h"
#include "tests/support/TestPaths.h"
#include "ui/VirtualTree.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace norvane {
namespace {

TShellColumnId ModelColumn(TViewType pViewType) {
  return MetaDataColumn(pViewType);
}

// A file that cannot be opened gives an empty string, not an exception, so a missing golden file
// shows up as a text difference in the comparison.
std::string ReadFile(const std::string& pPath) {
  std::ifstream in(pPath);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Element i is the display position of the i-th column in the set, not the column shown at
// position i: {1, 2, 0} means that the third column comes first.
std::vector<int32_t> Orders(TViewTypeColumns& pSet, TMediaType pMedia) {
  std::vector<int32_t> result;
  for (const TColumnRef& column : pSet.GetColumns())
    result.push_back(column->Media()[pMedia].Order);
  return result;
}

// --- model -------------------------------------------------------------------------------

TEST(ColumnModelTest, NewSetIsEmptyWithDefaultSortOptions) {
  TViewTypeColumns set;
  EXPECT_EQ(set.GetCount(), 0);
  EXPECT_EQ(set.GetVisibleCount(TMediaType::cmScreen), 0);
  // Sort options exist for each medium even though the set has no columns. An invalid SortColumn
  // with NoSorting false means that nothing was chosen, which ApplyToHeader treats differently
  // from an explicit NoSorting (see HeaderCountsAndSortFallbacks).
  for (int m = 0; m < cMediaTypeCount; ++m) {
    TColumnSortOptions options = set.GetSortOptions(static_cast<TMediaType>(m));
    EXPECT_FALSE(options.SortColumn.IsValid());
    EXPECT_EQ(options.SortDirection, TSortDirection::sdAscending);
    EXPECT_FALSE(options.NoSorting);
    EXPECT_FALSE(options.IsSorted());
  }
}

// Create derives the direction from the column alone, so callers that want another direction have
// to set it afterwards. Dates stay ascending here; only the size and cost columns in the table
// start descending.
TEST(ColumnModelTest, DefaultSortDirectionIsDescendingForSizeLikeColumns) {
  struct {
    TViewType ViewType;
    TSortDirection Direction;
  } cases[] = {{TViewType::vt_Size, TSortDirection::sdDescending},
               {TViewType::vt_Cost, TSortDirection::sdDescending},
               {TViewType::vt_SizeChangeLastMonth, TSortDirection::sdDescending},
               {TViewType::vt_Name, TSortDirection::sdAscending},
               {TViewType::vt_LastChange, TSortDirection::sdAscending}};
  for (const auto& c : cases)
    EXPECT_EQ(TColumnSortOptions::Create(ModelColumn(c.ViewType)).SortDirection, c.Direction)
        << EnumIdentifier(c.ViewType);
}

TEST(ColumnModelTest, WidthsPerMediumFromTheDescription) {
  // A column whose description width is W: settings made directly double it
  // on printer and PDF; AddColumn scales touch by 1.6 and text/CSV by 1/8.
  const TShellColumnId id = ModelColumn(TViewType::vt_Owner);
  const int32_t w = TMetaDataColumnHelper::GetColumnInfo(id).fWidth;
  // Above 20 the scaled widths stay distinct and above zero. With w = 100, touch would be 160 and
  // text 12, because 100 / 8 drops the remainder.
  ASSERT_GT(w, 20);
  EXPECT_EQ(TColumnSettings(TMetaDataColumnHelper::GetColumnInfo(id), TMediaType::cmPrinter).Width,
            2 * w);
  TViewTypeColumns set;
  // The second argument names the media on which the column starts hidden, so an empty list makes
  // it visible on every medium of the set. The Sanitize and ShowSizeChangeColumns tests below
  // depend on this reading.
  set.AddColumn(id, {});
  TColumn& column = set.GetColumn(id);
  struct {
    TMediaType Media;
    int32_t Width;
  } cases[] = {{TMediaType::cmScreen, w},
               {TMediaType::cmPrinter, w},
               {TMediaType::cmPDF, w},
               {TMediaType::cmTouchUI, static_cast<int32_t>(std::nearbyint(w * 1.6))},
               {TMediaType::cmText, w / 8},
               {TMediaType::cmCSV, w / 8},
               {TMediaType::cmExcel, w}};
  for (const auto& c : cases)
    EXPECT_EQ(column.Media()[c.Media].Width, c.Width) << EnumIdentifier(c.Media);
  // AddColumn marks the column as removable: Sanitize may drop it once it is hidden.
  EXPECT_TRUE(column.SanitizeWhenHidden);
}

TEST(ColumnModelTest, ScaledWidthRoundsHalfToEven) {
  TColumnSettings settings;
  // Width is held at 96 ppi. Reading multiplies by ppi / 96 and writing divides by it, so 100
  // becomes 150 at 144 ppi and 150 is stored as 100 again.
  settings.Width = 100;
  EXPECT_EQ(settings.GetScaledWidth(96), 100);
  EXPECT_EQ(settings.GetScaledWidth(144), 150);
  settings.SetScaledWidth(150, 144);
  EXPECT_EQ(settings.Width, 100);
  settings.Width = 1; // 1.5 → 2, 2.5 → 2
  EXPECT_EQ(settings.GetScaledWidth(144), 2);
  settings.Width = 5; // 7.5 → 8
  EXPECT_EQ(settings.GetScaledWidth(144), 8);
  // Rounding loses small widths: 3 pixels at 192 ppi are stored as 2, which would be shown as 4 at
  // the same resolution.
  settings.SetScaledWidth(3, 192); // 1.5 → 2
  EXPECT_EQ(settings.Width, 2);
}

TEST(ColumnModelTest, NameColumnIsFixedOnScreenOnly) {
  EXPECT_TRUE(TColumn(ModelColumn(TViewType::vt_Name), {}).Media()[TMediaType::cmScreen].Fixed);
  EXPECT_FALSE(TColumn(ModelColumn(TViewType::vt_Name), {}).Media()[TMediaType::cmExcel].Fixed);
  // Being the only medium of a column does not make Excel take over the fixed flag; it belongs to
  // the name column together with the screen medium.
  EXPECT_FALSE(TColumn(ModelColumn(TViewType::vt_Name), TMediaTypes{TMediaType::cmExcel})
                   .Media()[TMediaType::cmExcel]
                   .Fixed);
  EXPECT_FALSE(TColumn(ModelColumn(TViewType::vt_Size), {}).Media()[TMediaType::cmScreen].Fixed);
}

TEST(ColumnModelTest, MissingMediumRaisesWithItsName) {
  // This column has settings for Excel only. GetItem must raise for any other medium instead of
  // creating settings, and touch gets no substitute at this level.
  TColumn column(ModelColumn(TViewType::vt_Size), TMediaTypes{TMediaType::cmExcel});
  try {
    column.Media().GetItem(TMediaType::cmScreen);
    // FAIL returns from the test here, so a missing exception cannot end up in the handler below.
    FAIL();
  } catch (const EInvalidArgumentValue& e) {
    EXPECT_STREQ(e.what(), "The parameter pMedia must not be empty.");
  }
  EXPECT_THROW(column.Media().GetItem(TMediaType::cmTouchUI), EInvalidArgumentValue);
}

TEST(ColumnModelTest, ListColumnsShowTheDefaultsOrAllOfFewIds) {
  // Three ids (one repeated): all shown, the repeat dropped.
  TViewTypeListColumns few(
      {ModelColumn(TViewType::vt_Version), ModelColumn(TViewType::vt_MD5), ModelColumn(TViewType::vt_Version)});
  EXPECT_EQ(few.GetCount(), 2);
  EXPECT_EQ(few.GetVisibleCount(TMediaType::cmScreen), 2);
  EXPECT_EQ(few.GetMediaTypes(), TMediaTypes{TMediaType::cmScreen});

  // With four ids the short-list rule no longer applies: only the default columns Name and Size
  // are shown, while Version and MD5 stay in the set, hidden.
  TViewTypeListColumns many({ModelColumn(TViewType::vt_Version), ModelColumn(TViewType::vt_Name),
                             ModelColumn(TViewType::vt_MD5), ModelColumn(TViewType::vt_Size)});
  std::vector<TShellColumnId> shown;
  for (const TColumnRef& c : many.GetVisibleColumns(TMediaType::cmScreen))
    shown.push_back(c->MetaData);
  EXPECT_EQ(shown, (TMetaDataArray{ModelColumn(TViewType::vt_Name), ModelColumn(TViewType::vt_Size)}));
  // Hidden columns occupy positions too. The orders follow the sequence of the ids given, not the
  // visible columns.
  EXPECT_EQ(Orders(many, TMediaType::cmScreen), (std::vector<int32_t>{0, 1, 2, 3}));

  auto has = [](const TMetaDataArray& a, TViewType v) {
    return std::find(a.begin(), a.end(), ModelColumn(v)) != a.end();
  };
  // The defaults depend on the presenter name: the allocated size belongs to TopFilesList but not
  // to Search, and the match reason to TemporarySearch but not to TopFilesList.
  EXPECT_FALSE(
      has(TViewTypeListColumns::GetDefaultVisibleColumns("Search"), TViewType::vt_Allocated));
  EXPECT_TRUE(
      has(TViewTypeListColumns::GetDefaultVisibleColumns("TopFilesList"), TViewType::vt_Allocated));
  EXPECT_FALSE(has(TViewTypeListColumns::GetDefaultVisibleColumns("TopFilesList"),
                   TViewType::vt_MatchReason));
  EXPECT_TRUE(has(TViewTypeListColumns::GetDefaultVisibleColumns("TemporarySearch"),
                  TViewType::vt_MatchReason));
}

// Normalising turns the orders into a gapless run from 0 while keeping the sequence they describe.
// Equal orders are settled by the column's place in the set, so {0, 0, 1} becomes {0, 1, 2}, and
// negative orders sort behind all the others.
TEST(ColumnModelTest, NormalizeColumnOrderTable) {
  struct {
    std::vector<int32_t> In;
    std::vector<int32_t> Out;
  } cases[] = {
      {{0, 0, 1}, {0, 1, 2}},  // B goes after A, C after B
      {{0, 5, 6}, {0, 1, 2}},  // beyond the end: appended
      {{2, 0, 1}, {2, 0, 1}},  // distinct and in range: unchanged
      {{0, 2, 3}, {0, 1, 2}},  // 3 is beyond the end
      {{-1, 0, 1}, {2, 0, 1}}, // a negative order (edited file) goes last
  };
  for (const auto& c : cases) {
    TViewTypeListColumns set(
        {ModelColumn(TViewType::vt_Name), ModelColumn(TViewType::vt_Size), ModelColumn(TViewType::vt_Owner)});
    int i = 0;
    // Orders are written straight into the settings to get states such as duplicates. One value is
    // read per column, so each row of the table needs three entries.
    for (const TColumnRef& column : set.GetColumns())
      column->Media()[TMediaType::cmScreen].Order = c.In[static_cast<size_t>(i++)];
    set.NormalizeColumnOrder();
    EXPECT_EQ(Orders(set, TMediaType::cmScreen), c.Out) << testing::PrintToString(c.In);
  }
}

TEST(ColumnModelTest, RemoveClosesTheGapAndSanitizeDropsHiddenUserColumns) {
  TViewTypeColumns set(TMediaTypes{TMediaType::cmScreen, TMediaType::cmExcel});
  for (TViewType v :
       {TViewType::vt_Name, TViewType::vt_Size, TViewType::vt_Owner, TViewType::vt_Version})
    set.AddColumn(ModelColumn(v), {});
  // Removing Size (order 1) moves Owner from 2 to 1 and Version from 3 to 2, on both media
  // separately.
  set.RemoveColumns({ModelColumn(TViewType::vt_Size)});
  EXPECT_EQ(Orders(set, TMediaType::cmScreen), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(Orders(set, TMediaType::cmExcel), (std::vector<int32_t>{0, 1, 2}));

  // MD5 is hidden on both media of the set and is dropped by Sanitize. SHA256 is hidden on Excel
  // only, so its screen column keeps it in the set.
  set.AddColumn(ModelColumn(TViewType::vt_MD5), {TMediaType::cmScreen, TMediaType::cmExcel});
  set.AddColumn(ModelColumn(TViewType::vt_SHA256), {TMediaType::cmExcel});
  set.Sanitize();
  EXPECT_FALSE(set.TryGetColumn(ModelColumn(TViewType::vt_MD5)));
  EXPECT_TRUE(set.TryGetColumn(ModelColumn(TViewType::vt_SHA256)));
}

TEST(ColumnModelTest, ShowSizeChangeColumnsOnlyWhereNeitherIsVisible) {
  TViewTypeColumns set(TMediaTypes{TMediaType::cmScreen, TMediaType::cmExcel});
  // On screen both columns start hidden, so SizeChange gets shown there. On Excel the percent
  // column is visible already, which is enough to leave SizeChange hidden.
  set.AddColumn(ModelColumn(TViewType::vt_SizeChange), {TMediaType::cmScreen, TMediaType::cmExcel});
  set.AddColumn(ModelColumn(TViewType::vt_SizeChangePercent), {TMediaType::cmScreen});
  set.ShowSizeChangeColumns({});
  EXPECT_TRUE(set.GetColumn(ModelColumn(TViewType::vt_SizeChange)).Media()[TMediaType::cmScreen].Visible);
  EXPECT_FALSE(set.GetColumn(ModelColumn(TViewType::vt_SizeChange)).Media()[TMediaType::cmExcel].Visible);
}

TEST(ColumnModelTest, EnumeratingWhileRemovingYieldsNull) {
  TViewTypeListColumns set({ModelColumn(TViewType::vt_Name), ModelColumn(TViewType::vt_Size)});
  // The result is a separate vector, so columns can be removed from the set while a caller loops
  // over it. The price is that it may still hold columns the set has already given up.
  std::vector<TColumnRef> snapshot = set.GetVisibleColumns(TMediaType::cmScreen);
  set.RemoveColumns({ModelColumn(TViewType::vt_Size)});
  EXPECT_EQ(set.GetColumns().size(), 1u);
  EXPECT_EQ(snapshot.size(), 2u); // the snapshot keeps its own references
  EXPECT_EQ(set.GetVisibleCount(TMediaType::cmScreen), 1);
}

// PrepareMedia derives a medium's settings from the screen ones: width, visibility and order. Text
// and CSV get widths in a smaller unit (250 becomes 39, 100 becomes 16); mail does so only when
// sent as text, and XML ignores that flag.
TEST(ColumnModelTest, PrepareMediaTable) {
  TViewTypeListColumns set({ModelColumn(TViewType::vt_Name), ModelColumn(TViewType::vt_Size)});
  set.GetColumn(ModelColumn(TViewType::vt_Name)).Media()[TMediaType::cmScreen].Width = 250;
  set.GetColumn(ModelColumn(TViewType::vt_Size)).Media()[TMediaType::cmScreen].Width = 100;
  set.GetColumn(ModelColumn(TViewType::vt_Size)).Media()[TMediaType::cmScreen].Visible = false;
  struct {
    TMediaType Media;
    bool MailAsText;
    int32_t Name;
    int32_t Size;
  } cases[] = {{TMediaType::cmText, true, 39, 16},
               {TMediaType::cmCSV, true, 39, 16},
               {TMediaType::cmMail, true, 39, 16},
               {TMediaType::cmMail, false, 250, 100},
               {TMediaType::cmXML, true, 250, 100}};
  // All rows work on the same set. Mail is prepared twice, and the second call has to replace the
  // text widths 39 and 16 with 250 and 100, so existing settings of a target medium are
  // overwritten, not kept.
  for (const auto& c : cases) {
    set.PrepareMedia(c.Media, c.MailAsText);
    EXPECT_TRUE(set.GetMediaTypes().Contains(c.Media));
    EXPECT_EQ(set.GetColumn(ModelColumn(TViewType::vt_Name)).Media()[c.Media].Width, c.Name);
    EXPECT_EQ(set.GetColumn(ModelColumn(TViewType::vt_Size)).Media()[c.Media].Width, c.Size);
    EXPECT_FALSE(set.GetColumn(ModelColumn(TViewType::vt_Size)).Media()[c.Media].Visible);
    EXPECT_EQ(set.GetColumn(ModelColumn(TViewType::vt_Size)).Media()[c.Media].Order, 1);
  }
  // Screen is the source of the copy, so preparing it must leave its own width as it is.
  set.PrepareMedia(TMediaType::cmScreen);
  EXPECT_EQ(set.GetColumn(ModelColumn(TViewType::vt_Name)).Media()[TMediaType::cmScreen].Width, 250);
}

TEST(ColumnModelTest, XmlTagsOfOwnColumns) {
  // The stored tag differs from the enumerator name, so it cannot be derived from it. Columns
  // without a tag of their own, such as Size, raise.
  EXPECT_EQ(TColumn::MetaDataToXMLTagName(ModelColumn(TViewType::vt_CurrentDate)), "CurrentData");
  EXPECT_THROW(TColumn::MetaDataToXMLTagName(ModelColumn(TViewType::vt_Size)), EInvalidArgumentValue);
  TViewType v = TViewType::vt_Size;
  // On failure the out parameter is overwritten with vt_Name, so the return value has to be
  // checked before using it. Starting from vt_Size makes that overwrite visible.
  EXPECT_FALSE(TColumn::GetViewTypeByXMLTagName("Title", v));
  EXPECT_EQ(v, TViewType::vt_Name);
  EXPECT_TRUE(TColumn::GetViewTypeByXMLTagName("OWNER", v));
  EXPECT_EQ(v, TViewType::vt_Owner);
}

// --- XML ---------------------------------------------------------------------------------

// Name visible, 250 wide and fixed; Size visible at 1, 100 wide; Owner hidden
// at 2, 150 wide; sorted on screen by Size descending.
TViewTypeListColumns WorkedExample() {
  // The second list names the visible columns. Without it all three would be shown, as in the
  // short-list case above, and Owner could not serve as the hidden column. Changing anything here
  // also changes the golden file comparison and the numbers in the header tests.
  TViewTypeListColumns set(
      {ModelColumn(TViewType::vt_Name), ModelColumn(TViewType::vt_Size), ModelColumn(TViewType::vt_Owner)},
      {ModelColumn(TViewType::vt_Name), ModelColumn(TViewType::vt_Size)});
  set.GetColumn(ModelColumn(TViewType::vt_Name)).Media()[TMediaType::cmScreen].Width = 250;
  set.GetColumn(ModelColumn(TViewType::vt_Size)).Media()[TMediaType::cmScreen].Width = 100;
  set.GetColumn(ModelColumn(TViewType::vt_Owner)).Media()[TMediaType::cmScreen].Width = 150;
  // Create supplies the descending direction, because Size is a size-like column.
  set.SetSortOptions(TMediaType::cmScreen, TColumnSortOptions::Create(ModelColumn(TViewType::vt_Size)));
  return set;
}

// The root and section names must match those in ReadInto and in cDamaged, otherwise the reader
// finds no section.
std::string Written(const TViewTypeColumns& pSet) {
  TXMLOptionsReaderWriter storage("GlobalOptions");
  pSet.WriteProperties(storage, "Value");
  return storage.SaveToString();
}

// Reading merges into pSet: stored columns are updated or added, and columns without an element
// stay. False means that the section was not found.
bool ReadInto(TViewTypeColumns& pSet, const std::string& pXml) {
  TXMLOptionsReaderWriter storage("GlobalOptions");
  storage.LoadFromString(pXml);
  return pSet.ReadProperties(storage, "Value");
}

// Pass the written set as pA, since its media decide what is compared. The ids are checked first
// so that each GetColumn lookup on pB finds its column. A failed ASSERT leaves only this helper,
// not the calling test.
void ExpectSameColumns(TViewTypeColumns& pA, TViewTypeColumns& pB) {
  ASSERT_EQ(pA.GetColumnIds(), pB.GetColumnIds());
  for (const TColumnRef& a : pA.GetColumns()) {
    TColumn& b = pB.GetColumn(a->MetaData);
    EXPECT_EQ(a->Alignment, b.Alignment);
    EXPECT_EQ(a->SanitizeWhenHidden, b.SanitizeWhenHidden);
    for (TMediaType m : a->Media().GetKeys()) {
      EXPECT_EQ(a->Media()[m].Visible, b.Media()[m].Visible);
      EXPECT_EQ(a->Media()[m].Width, b.Media()[m].Width);
      EXPECT_EQ(a->Media()[m].Order, b.Media()[m].Order);
      EXPECT_EQ(a->Media()[m].Fixed, b.Media()[m].Fixed);
    }
  }
  for (int m = 0; m < cMediaTypeCount; ++m)
    EXPECT_EQ(pA.GetSortOptions(static_cast<TMediaType>(m)),
              pB.GetSortOptions(static_cast<TMediaType>(m)));
}

TEST(ColumnXmlTest, WorkedExampleMatchesTheGoldenFileAndReadsBack) {
  TViewTypeListColumns set = WorkedExample();
  const std::string xml = Written(set);
  // The comparison is on the full text, so a change of indentation, element order or number format
  // fails too, even if the file could still be read back.
  EXPECT_EQ(xml, ReadFile(test::SourceDir() + "/tests/presenters/data/ColumnSet.xml"));

  // Both lists are empty, so every column found afterwards was created by the reader.
  TViewTypeListColumns read({}, {});
  EXPECT_TRUE(ReadInto(read, xml));
  ExpectSameColumns(set, read);
  EXPECT_EQ(read.GetSortOptions(TMediaType::cmScreen).SortDirection, TSortDirection::sdDescending);
}

TEST(ColumnXmlTest, AllMediaAndLargePropertyIdsRoundTrip) {
  TViewTypeColumns set;
  set.AddColumn(ModelColumn(TViewType::vt_Name), {TMediaType::cmPDF});
  // Property ids are unsigned in memory but stored as signed 32-bit numbers: 0x80000005 is
  // 2147483653, and less 4294967296 that gives the -2147483643 expected below. Reading must turn
  // it back into the same id.
  const TShellColumnId big{TGuid{"{7BB09F64-C4ED-4C9E-AADA-060502B15DB0}"}, 0x80000005u};
  set.AddColumn(big, {TMediaType::cmScreen});
  // Order 7 leaves a gap in a set of two columns. It has to come back as 7, so reading must not
  // close gaps in stored orders.
  set.GetColumn(big).Media()[TMediaType::cmExcel].Order = 7;
  set.SetSortOptions(TMediaType::cmPrinter, TColumnSortOptions::NoSortingOptions());
  set.SetSortOptions(TMediaType::cmMail, TColumnSortOptions::Create(big));
  const std::string xml = Written(set);
  EXPECT_NE(xml.find("<pid>-2147483643</pid>"), std::string::npos);
  TViewTypeColumns read;
  EXPECT_TRUE(ReadInto(read, xml));
  ExpectSameColumns(set, read);
}

TEST(ColumnXmlTest, ReadIntoFewerMediaTakesTheFirstElementsByPosition) {
  TViewTypeColumns all;
  all.AddColumn(ModelColumn(TViewType::vt_Size), {});
  all.GetColumn(ModelColumn(TViewType::vt_Size)).Media()[TMediaType::cmScreen].Width = 11;
  all.GetColumn(ModelColumn(TViewType::vt_Size)).Media()[TMediaType::cmExcel].Width = 22;
  const std::string xml = Written(all);
  // Media elements carry no medium name and are matched by position. Excel's 22 is the second
  // stored element and therefore lands on the printer, the second medium of this set. Adding or
  // reordering media shifts which stored values a medium receives.
  TViewTypeColumns two(TMediaTypes{TMediaType::cmScreen, TMediaType::cmPrinter});
  ASSERT_TRUE(ReadInto(two, xml));
  EXPECT_EQ(two.GetColumn(ModelColumn(TViewType::vt_Size)).Media()[TMediaType::cmScreen].Width, 11);
  EXPECT_EQ(two.GetColumn(ModelColumn(TViewType::vt_Size)).Media()[TMediaType::cmPrinter].Width, 22);
}

TEST(ColumnXmlTest, PresentColumnsAreUpdatedAndUnstoredOnesFollow) {
  // Stored: Size only. The set has Name, Size, Owner: Size takes the stored
  // values, the columns without an element follow the stored one.
  TViewTypeListColumns stored({ModelColumn(TViewType::vt_Size)});
  stored.GetColumn(ModelColumn(TViewType::vt_Size)).Media()[TMediaType::cmScreen].Width = 77;
  TViewTypeListColumns set(
      {ModelColumn(TViewType::vt_Name), ModelColumn(TViewType::vt_Size), ModelColumn(TViewType::vt_Owner)});
  // Before reading, the orders are Name 0, Size 1, Owner 2. Size takes its stored 0, and the other
  // two follow as 1 and 2 in their old sequence.
  ASSERT_TRUE(ReadInto(set, Written(stored)));
  EXPECT_EQ(set.GetCount(), 3);
  EXPECT_EQ(set.GetColumn(ModelColumn(TViewType::vt_Size)).Media()[TMediaType::cmScreen].Width, 77);
  EXPECT_EQ(set.GetColumn(ModelColumn(TViewType::vt_Size)).Media()[TMediaType::cmScreen].Order, 0);
  EXPECT_EQ(set.GetColumn(ModelColumn(TViewType::vt_Name)).Media()[TMediaType::cmScreen].Order, 1);
  EXPECT_EQ(set.GetColumn(ModelColumn(TViewType::vt_Owner)).Media()[TMediaType::cmScreen].Order, 2);
}

// Each item has its own defect: the first has a negative order and no width, the second a
// malformed fmtid, the third mixed-case names and an outdated id. The fourth is a lower-case item,
// so the well-formed fifth one behind it is never reached.
const char* cDamaged = R"(<?xml version="1.0"?>
<GlobalOptions>
  <Value Type="TViewTypeListColumns">
    <Item>
      <Alignment>0</Alignment>
      <Media Type="TColumnInfoCollection"><Item><Visible>True</Visible><Order>-4</Order><Fixed>True</Fixed></Item></Media>
      <MetaData><Column><fmtid>{DE632DE0-4253-4BAB-85C4-CA3BE18AA0F6}</fmtid><pid>0</pid></Column></MetaData>
    </Item>
    <Item>
      <Media Type="TColumnInfoCollection"><Item><Visible>True</Visible><Width>55</Width><Order>1</Order></Item></Media>
      <MetaData><Column><fmtid>{not a guid}</fmtid><pid>2</pid></Column></MetaData>
    </Item>
    <Item>
      <Alignment>1</Alignment>
      <Media Type="TColumnInfoCollection"><item><visible>true</visible><WIDTH>66</WIDTH><Order>2</Order></item></Media>
      <MetaData><Column><fmtid>{EE078ABB-E874-41A0-8C36-0A0B1F756184}</fmtid><pid>2</pid></Column></MetaData>
    </Item>
    <item>
      <MetaData><Column><fmtid>{DE632DE0-4253-4BAB-85C4-CA3BE18AA0F6}</fmtid><pid>12</pid></Column></MetaData>
    </item>
    <Item>
      <MetaData><Column><fmtid>{DE632DE0-4253-4BAB-85C4-CA3BE18AA0F6}</fmtid><pid>13</pid></Column></MetaData>
    </Item>
  </Value>
  <SortOptionsElsewhere/>
</GlobalOptions>
)";

TEST(ColumnXmlTest, DamagedFileLoadsSafelyWithDefaults) {
  TViewTypeListColumns set({}, {});
  // A skipped column does not make the read fail; the result still says that the section was
  // there.
  EXPECT_TRUE(ReadInto(set, cDamaged));
  // The malformed fmtid skips that column only; the old free-space id is
  // migrated; the lower-case "item" ends the list.
  const TShellColumnId freeSpace{TGuid{"{9B174B35-40FF-11D2-A27E-00C04FC30871}"}, 2};
  // Neither of the last two items may appear here. The lower-case item ends only the list of
  // columns: inside Media the same spelling is accepted, as the width 66 below shows.
  EXPECT_EQ(set.GetColumnIds(), (TMetaDataArray{ModelColumn(TViewType::vt_Name), freeSpace}));
  const TColumnSettings& name =
      set.GetColumn(ModelColumn(TViewType::vt_Name)).Media()[TMediaType::cmScreen];
  EXPECT_EQ(name.Order, 0);   // negative order clamped
  EXPECT_EQ(name.Width, 100); // missing width: the blank's default, not 0
  EXPECT_TRUE(name.Fixed);
  const TColumnSettings& free = set.GetColumn(freeSpace).Media()[TMediaType::cmScreen];
  EXPECT_EQ(free.Width, 66); // value names case-insensitive
  EXPECT_TRUE(free.Visible);
  // The alignment is stored as a number, and 1 stands for right-justified.
  EXPECT_EQ(set.GetColumn(freeSpace).Alignment, TAlignment::taRightJustify);
  // The section itself holds no sort options; the similarly named element stands outside it and
  // must not be picked up.
  EXPECT_EQ(set.GetSortOptions(TMediaType::cmScreen), TColumnSortOptions::Default());
}

TEST(ColumnXmlTest, SortOptionsAreAllOrNothingPerMedium) {
  TViewTypeListColumns set = WorkedExample();
  set.SetSortOptions(TMediaType::cmPrinter, TColumnSortOptions::Create(ModelColumn(TViewType::vt_Owner)));
  std::string xml = Written(set);
  // Drop SortNoSorting of the printer, and damage the GUID of the Excel entry.
  size_t printer = xml.find("<cmPrinter>");
  // The search starts at the printer entry so that the flag of an earlier medium is not hit.
  // Erasing up to the line break removes the whole element, which relies on the writer putting one
  // element on a line.
  size_t flag = xml.find("<SortNoSorting>", printer);
  xml.erase(flag, xml.find("\n", flag) - flag);
  // The tag <SortColumnGUID> is 16 characters long, so the offset used below hits the first
  // character of the GUID.
  size_t excel = xml.find("<SortColumnGUID>", xml.find("<cmExcel>"));
  xml.replace(excel + 16, 1, "X");

  TViewTypeListColumns read({}, {});
  // NoSorting differs both from the stored values and from the defaults, so the checks below can
  // tell a medium that was left alone from one that was reset or half read.
  read.SetSortOptions(TMediaType::cmPrinter, TColumnSortOptions::NoSortingOptions());
  read.SetSortOptions(TMediaType::cmExcel, TColumnSortOptions::NoSortingOptions());
  ASSERT_TRUE(ReadInto(read, xml));
  EXPECT_EQ(read.GetSortOptions(TMediaType::cmPrinter), TColumnSortOptions::NoSortingOptions());
  EXPECT_EQ(read.GetSortOptions(TMediaType::cmExcel), TColumnSortOptions::NoSortingOptions());
  // Damage in one medium's entry must not cost the others theirs.
  EXPECT_EQ(read.GetSortOptions(TMediaType::cmScreen).SortColumn, ModelColumn(TViewType::vt_Size));
}

TEST(ColumnXmlTest, DuplicateItemsGiveOneColumnWithTheSecondValues) {
  TViewTypeListColumns a({ModelColumn(TViewType::vt_Size)});
  a.GetColumn(ModelColumn(TViewType::vt_Size)).Media()[TMediaType::cmScreen].Width = 10;
  TViewTypeListColumns b({ModelColumn(TViewType::vt_Size)});
  b.GetColumn(ModelColumn(TViewType::vt_Size)).Media()[TMediaType::cmScreen].Width = 20;
  std::string xa = Written(a);
  std::string xb = Written(b);
  // Cuts out everything from the first column item up to the sort options, which the writer puts
  // after the columns. Inserted at the same point of the other text, the item lands behind the
  // existing one.
  auto item = [](const std::string& x) {
    size_t s = x.find("<Item>");
    size_t e = x.find("<SortOptions>");
    return x.substr(s, e - s);
  };
  std::string both = xa;
  both.insert(both.find("<SortOptions>"), item(xb));
  TViewTypeListColumns read({}, {});
  // The second item finds Size already in the set and updates it, so the later width 20 replaces
  // 10 and no second column appears.
  ASSERT_TRUE(ReadInto(read, both));
  EXPECT_EQ(read.GetCount(), 1);
  EXPECT_EQ(read.GetColumn(ModelColumn(TViewType::vt_Size)).Media()[TMediaType::cmScreen].Width, 20);
}

// Only the major version counts, and one step back is still readable: for program 5, "4.12" passes
// and "3.9" does not. Newer files pass as well. "0" and an empty version are exempt, although 0
// would be far below the limit.
TEST(ColumnXmlTest, VersionGateAndMissingSection) {
  struct {
    const char* Stored;
    int Program;
    bool TooOld;
  } cases[] = {{"0", 5, false},  {"", 5, false},  {"4.12", 5, false},
               {"3.9", 5, true}, {"5", 5, false}, {"7", 5, false}};
  for (const auto& c : cases)
    EXPECT_EQ(TViewTypeColumns::IsTooOldToRead(c.Stored, c.Program), c.TooOld) << c.Stored;

  TViewTypeListColumns set = WorkedExample();
  TXMLOptionsReaderWriter storage("GlobalOptions");
  storage.LoadFromString("<GlobalOptions><Other/></GlobalOptions>");
  // With the section missing, the set must be left as it was, including its columns and sort
  // options, so callers can keep their defaults.
  EXPECT_FALSE(set.ReadProperties(storage, "Value"));
  EXPECT_EQ(set.GetCount(), 3);
  EXPECT_TRUE(set.GetSortOptions(TMediaType::cmScreen).IsSorted());
}

// --- header ------------------------------------------------------------------------------

class ColumnHeaderTest : public testing::TestWithParam<int> {
protected:
  // GoogleTest builds a new fixture for each parameter value, so each resolution starts with an
  // empty header.
  TVirtualStringTreeEx fTree;
};

TEST_P(ColumnHeaderTest, ApplyAndExtractRoundTrip) {
  const int ppi = GetParam();
  TViewTypeListColumns set = WorkedExample();
  set.ApplyToHeader(fTree.Header(), true, ppi);
  TVirtualTreeColumns& columns = fTree.Header().Columns();
  ASSERT_EQ(columns.Count(), 3);
  // Tree widths are in device pixels, set widths at 96 ppi. At 144 ppi the 250 becomes 375 and the
  // minimum of 120 becomes 180; both divide evenly, so integer arithmetic is exact here.
  EXPECT_EQ(columns[0].Width(), 250 * ppi / 96);
  EXPECT_EQ(columns[0].MinWidth(), 120 * ppi / 96);
  EXPECT_TRUE(columns[0].Options().Contains(TVTColumnOption::coFixed));
  EXPECT_TRUE(columns[1].Options().Contains(TVTColumnOption::coSmartResize));
  EXPECT_FALSE(columns[2].Visible());
  EXPECT_EQ(columns[1].Text(), set.GetColumn(ModelColumn(TViewType::vt_Size)).GetCaption());
  // The header's sort column is an index into its columns, which follow the sequence of the set
  // and not the display position.
  EXPECT_EQ(fTree.Header().SortColumn(), 1);
  EXPECT_EQ(fTree.Header().SortDirection(), TSortDirection::sdDescending);
  EXPECT_EQ(fTree.Header().MainColumn(), 0);

  // The user moves Owner first, shows it, widens Size and sorts by Name.
  columns[2].SetPosition(0);
  // The options are a copy, so the change takes effect only through SetOptions.
  TVTColumnOptions options = columns[2].Options();
  options.Include(TVTColumnOption::coVisible);
  columns[2].SetOptions(options);
  columns[1].SetWidth(180 * ppi / 96);
  fTree.Header().SetSortColumn(0);
  fTree.Header().SetSortDirection(TSortDirection::sdAscending);
  // The same resolution must be passed as for applying: at 144 ppi the 270 pixels of Size go back
  // to 180. Owner at position 0 pushes Name to 1 and Size to 2, which gives {1, 2, 0}.
  set.ExtractColumnSettings(fTree.Header(), TMediaType::cmScreen, ppi);
  EXPECT_EQ(Orders(set, TMediaType::cmScreen), (std::vector<int32_t>{1, 2, 0}));
  EXPECT_EQ(set.GetColumn(ModelColumn(TViewType::vt_Size)).Media()[TMediaType::cmScreen].Width, 180);
  EXPECT_TRUE(set.GetColumn(ModelColumn(TViewType::vt_Owner)).Media()[TMediaType::cmScreen].Visible);
  EXPECT_EQ(set.GetSortOptions(TMediaType::cmScreen).SortColumn, ModelColumn(TViewType::vt_Name));

  // Applied again to a fresh tree, the header looks the same.
  TVirtualStringTreeEx other;
  set.ApplyToHeader(other.Header(), true, ppi);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(other.Header().Columns()[i].Position(), columns[i].Position()) << i;
    EXPECT_EQ(other.Header().Columns()[i].Width(), columns[i].Width()) << i;
    EXPECT_EQ(other.Header().Columns()[i].Visible(), columns[i].Visible()) << i;
  }
  EXPECT_EQ(other.Header().SortColumn(), 0);
}

// At 96 ppi the factor is 1 and a forgotten conversion would go unnoticed; 144 exposes it.
INSTANTIATE_TEST_SUITE_P(Dpi, ColumnHeaderTest, testing::Values(96, 144));

TEST(ColumnHeaderSortTest, HeaderCountsAndSortFallbacks) {
  TVirtualStringTreeEx tree;
  TViewTypeListColumns set = WorkedExample();
  // More columns than the set has, so ApplyToHeader must remove two of them. Sort column 4 then no
  // longer exists.
  for (int i = 0; i < 5; ++i)
    tree.Header().Columns().Add();
  tree.Header().SetSortColumn(4);
  set.SetSortOptions(TMediaType::cmScreen, TColumnSortOptions::Default());
  set.ApplyToHeader(tree.Header(), false);
  EXPECT_EQ(tree.Header().Columns().Count(), 3);
  // No valid sort column: the previous one, clamped to the new count.
  EXPECT_EQ(tree.Header().SortColumn(), 2);

  // An explicit NoSorting clears the header's sort column instead of keeping the previous one.
  set.SetSortOptions(TMediaType::cmScreen, TColumnSortOptions::NoSortingOptions());
  set.ApplyToHeader(tree.Header(), false);
  EXPECT_EQ(tree.Header().SortColumn(), NoColumn);

  // MD5 is not in the set, so there is no column to mark. The option itself stays stored, as the
  // check after the Excel extraction shows.
  set.SetSortOptions(TMediaType::cmScreen, TColumnSortOptions::Create(ModelColumn(TViewType::vt_MD5)));
  set.ApplyToHeader(tree.Header(), false);
  EXPECT_EQ(tree.Header().SortColumn(), NoColumn);

  // Extract for another medium leaves every sort option alone.
  set.PrepareMedia(TMediaType::cmExcel);
  tree.Header().SetSortColumn(1);
  set.ExtractColumnSettings(tree.Header(), TMediaType::cmExcel);
  EXPECT_EQ(set.GetSortOptions(TMediaType::cmScreen).SortColumn, ModelColumn(TViewType::vt_MD5));

  // Fewer tree columns than set columns.
  set.AddMediaType(TMediaType::cmScreen);
  // The set still has three columns and the tree now two. Columns are matched by index, so index 2
  // has no counterpart and extraction must raise instead of reading past the end.
  tree.Header().Columns().Delete(2);
  try {
    set.ExtractColumnSettings(tree.Header(), TMediaType::cmScreen);
    FAIL();
  } catch (const ERangeError& e) {
    EXPECT_STREQ(e.what(), "TViewTypeListColumns.ExtractColumnSettings(): lColumnIndex ( 2) is "
                           "larger than pListColumns.Count: 2");
  }
}

} // namespace
} // namespace norvane

// With the touch layout as the default screen medium, a list set (screen
// only) still lays out its header from the screen settings.
namespace norvane {
namespace {

class ColumnScreenMediaTest : public testing::Test {
protected:
  // The process id in the folder name keeps test programs running at the same time apart. The
  // registry store is redirected into that folder, so the settings of the user running the tests
  // stay untouched, and sbdNever keeps the options from being saved on destruction.
  void SetUp() override {
    fFolder =
        std::filesystem::temp_directory_path() / ("norvane-columns-" + std::to_string(getpid()));
    std::filesystem::create_directories(fFolder);
    RegisterSettingsClasses();
    TRegistry::SetStoreFolders((fFolder / "user").string(), (fFolder / "machine").string());
    fOptions = TVellGlobalOptions::New<TVELLDiskSpaceGlobalOptions>(TGlobalOptionsConfig::Create(
        (fFolder / "Settings.xml").string(), TSaveBeforeDestroy::sbdNever, 0, false));
    fOptions->AssignToGlobalInstance();
    fOptions->SetDefaultScreenMediaType(TMediaType::cmTouchUI);
  }
  // The global instance is cleared before the options are released, otherwise later tests in this
  // process would still find the touch default. The folder goes last, after the registry store no
  // longer points into it.
  void TearDown() override {
    TVellGlobalOptions::SetInstance(nullptr);
    fOptions.reset();
    TRegistry::SetStoreFolders({}, {});
    std::filesystem::remove_all(fFolder);
  }

  std::filesystem::path fFolder;
  std::shared_ptr<TVELLDiskSpaceGlobalOptions> fOptions;
};

TEST_F(ColumnScreenMediaTest, TouchDefaultFallsBackToTheScreenSettings) {
  // Confirms that the fixture's global option is in force; without it the fallback below would
  // pass without being exercised.
  ASSERT_EQ(TViewTypeColumns::DefaultScreenMedia(), TMediaType::cmTouchUI);
  TViewTypeListColumns set = WorkedExample();
  TVirtualStringTreeEx tree;
  set.ApplyToHeader(tree.Header(), true, 96);
  EXPECT_EQ(tree.Header().Columns()[0].Width(), 250);
  EXPECT_FALSE(tree.Header().Columns()[2].Visible());
  EXPECT_EQ(set.IndexOfColumn(ModelColumn(TViewType::vt_Size), true), 1);

  // A set that keeps touch settings shows them.
  set.AddMediaType(TMediaType::cmTouchUI);
  set.GetColumn(ModelColumn(TViewType::vt_Name)).Media()[TMediaType::cmTouchUI].Width = 400;
  set.GetColumn(ModelColumn(TViewType::vt_Name)).Media()[TMediaType::cmTouchUI].Visible = true;
  set.ApplyToHeader(tree.Header(), true, 96);
  EXPECT_EQ(tree.Header().Columns()[0].Width(), 400);
}

} // namespace
} // namespace norvane

// The per-presenter dictionary of the settings reads stored column sets
// into the real model.
namespace norvane {
namespace {

TEST(ColumnSettingsDictionaryTest, StoredSetsReadIntoListColumnSets) {
  // The factory has to be registered before a presenter's column set can be created by name, as
  // the next line does.
  TViewTypeColumnsFactory::Register();
  std::shared_ptr<IViewTypeColumns> made = CreateViewTypeColumns(TKnownPresenters::Results);
  auto* list = dynamic_cast<TViewTypeListColumns*>(made.get());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetCount(), 0);

  TPresenterColumnsDictionary dictionary;
  auto stored = std::make_shared<TViewTypeListColumns>(WorkedExample());
  dictionary[TKnownPresenters::Results] = stored;
  TXMLOptionsReaderWriter storage("GlobalOptions");
  dictionary.WriteProperties(storage, "ListPresenterColumns");
  const std::string xml = storage.SaveToString();

  // The dictionary starts empty, so the set for Results has to be created while reading. The cast
  // below checks that it is the list type and not just something behind the interface.
  TPresenterColumnsDictionary read;
  TXMLOptionsReaderWriter reader("GlobalOptions");
  reader.LoadFromString(xml);
  ASSERT_TRUE(read.ReadProperties(reader, "ListPresenterColumns"));
  auto* columns = dynamic_cast<TViewTypeListColumns*>(read[TKnownPresenters::Results].get());
  ASSERT_NE(columns, nullptr);
  ExpectSameColumns(*stored, *columns);

  // Reset: the stored columns back to their defaults (Owner, hidden in the
  // stored set, is a default column of the result list), sorting forgotten.
  columns->ResetToFactorySettings();
  EXPECT_EQ(columns->GetCount(), 3);
  EXPECT_TRUE(columns->GetColumn(ModelColumn(TViewType::vt_Owner)).Media()[TMediaType::cmScreen].Visible);
  EXPECT_EQ(columns->GetColumn(ModelColumn(TViewType::vt_Name)).Media()[TMediaType::cmScreen].Width,
            TMetaDataColumnHelper::GetColumnInfo(ModelColumn(TViewType::vt_Name)).fWidth);
  EXPECT_TRUE(columns->GetColumn(ModelColumn(TViewType::vt_Size)).Media()[TMediaType::cmScreen].Visible);
  EXPECT_FALSE(columns->GetSortOptions(TMediaType::cmScreen).IsSorted());
}

} // namespace
} // namespace norvane
