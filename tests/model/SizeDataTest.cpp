// Size totals: figures, adding and subtracting the two forms, the size
// columns' raw values and texts, copying with exclusions, and the XML form.
#include "model/metadata/SizeData.h"

#include "model/metadata/MetaDataColumns.h"
#include "model/metadata/SizeFormats.h"
#include "platform/Exceptions.h"
#include "platform/Locale.h"

#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <string>

namespace norvane {
namespace {

// Turns a view type into the column id that the size data methods and the exclusion lists take, so
// a case can name its column by view type alone.
TShellColumnId Column(TViewType pViewType) {
  return MetaDataColumn(pViewType);
}

// The raw form of such a set is a bit mask. The tests below show 3 for both states and 2 for
// compr_yes alone, which leaves 1 for compr_no.
const TCompressionStates cNo{TCompressionState::compr_no};
const TCompressionStates cYes{TCompressionState::compr_yes};
const TCompressionStates cBoth{TCompressionState::compr_no, TCompressionState::compr_yes};

// Starts from a zero total and sets each figure through its setter, so a test depends on no other
// way of filling one. Four arguments in a row are plain integers: swapping two still compiles and
// only shows up as wrong figures.
std::shared_ptr<TSizeData> Full(int64_t pSize, int64_t pAllocated, int64_t pFiles, int64_t pFolders,
                                TCompressionStates pCompression) {
  auto result = TSizeData::Create(0);
  result->SetSize(pSize);
  result->SetAllocated(pAllocated);
  result->SetFiles(pFiles);
  result->SetFolders(pFolders);
  result->SetCompression(pCompression);
  return result;
}

// The basic form takes neither a folder count nor a compression set, which is why several tests
// run the same figures through both forms.
std::shared_ptr<TBasicSizeData> Basic(int64_t pSize, int64_t pAllocated, int64_t pFiles) {
  auto result = TBasicSizeData::Create(0);
  result->SetSize(pSize);
  result->SetAllocated(pAllocated);
  result->SetFiles(pFiles);
  return result;
}

/// An item that answers raw values from a table (and 0 for the rest).
class TSizeFormatterItem : public TInterfacedObject, public virtual IMetaDataFormatter {
public:
  std::string GetFormattedString(const TShellColumnId&) override { return {}; }
  // The compression column is compared as a whole id before the switch, which looks only at the
  // property number. That number is read back as a view type, the reverse of what Column does.
  int64_t GetPlainValue(const TShellColumnId& pColumn) override {
    if (pColumn == CompressionStateColumn)
      return 0x102; // only the low byte counts
    switch (static_cast<TViewType>(pColumn.PropertyId)) {
    case TViewType::vt_Size:
      return 1000;
    case TViewType::vt_Allocated:
      return 4096;
    case TViewType::vt_Files:
      return 3;
    case TViewType::vt_Folders:
      return 2;
    default:
      return 0;
    }
  }
};

TEST(SizeDataTest, IsZeroUntilAFigureIsSet) {
  auto total = TBasicSizeData::Create(0);
  EXPECT_TRUE(TBasicSizeData::IsZero(total));
  total->SetFiles(1);
  EXPECT_FALSE(TBasicSizeData::IsZero(total));
  // The number given to Create becomes the starting value of the figures, not only of the size: 7
  // comes back as allocated here and as folders on the next line.
  EXPECT_EQ(TBasicSizeData::Create(7)->GetAllocated(), 7);
  EXPECT_EQ(TSizeData::Create(7)->GetFolders(), 7);
}

TEST(SizeDataTest, AddingAFullTotalUnitesCompressionAndCountsFoldersOnlyInTheFullForm) {
  auto other = Full(10, 20, 1, 3, cYes);
  auto full = Full(1, 2, 1, 1, cNo);
  // Figures are summed (1 + 10, 2 + 20, 1 + 1, 1 + 3), while the compression sets are united: {no}
  // with {yes} gives both.
  full->Add(other);
  EXPECT_EQ(full->GetSize(), 11);
  EXPECT_EQ(full->GetAllocated(), 22);
  EXPECT_EQ(full->GetFiles(), 2);
  EXPECT_EQ(full->GetFolders(), 4);
  EXPECT_EQ(full->GetCompression(), cBoth);

  auto basic = Basic(1, 2, 1);
  // A basic total accepts a full one and takes over the figures it has itself; the 3 folders have
  // nowhere to go.
  basic->Add(other);
  EXPECT_EQ(basic->GetSize(), 11);
  EXPECT_EQ(basic->GetAllocated(), 22);
  EXPECT_EQ(basic->GetFiles(), 2);

  full->Add(nullptr); // nothing
  EXPECT_EQ(full->GetSize(), 11);
}

TEST(SizeDataTest, SubtractKeepsFoldersWhileSubtractSizeDataLowersThemAndKeepsStatesSeen) {
  auto total = Full(100, 200, 5, 4, cNo);
  // Size and files go down, 100 - 10 and 5 - 1, but the 4 folders and the set {no} stay as they
  // were.
  total->Subtract(Full(10, 20, 1, 3, cYes));
  EXPECT_EQ(total->GetSize(), 90);
  EXPECT_EQ(total->GetFiles(), 4);
  EXPECT_EQ(total->GetFolders(), 4);
  EXPECT_EQ(total->GetCompression(), cNo);
  // Here the folders drop too, 4 - 3 = 1. The set grows even though figures are taken away: {yes}
  // joins {no}, because it records states seen and cannot tell whether an item left still has one.
  total->SubtractSizeData(Full(10, 20, 1, 3, cYes));
  EXPECT_EQ(total->GetSize(), 80);
  EXPECT_EQ(total->GetFolders(), 1);
  EXPECT_EQ(total->GetCompression(), cBoth);
}

TEST(SizeDataTest, RawValuesOfTheSizeColumns) {
  // Total is held through the interface, so both forms go through the same call in the loop below.
  struct TCase {
    const char* Name;
    std::shared_ptr<IBasicSizeData> Total;
    TShellColumnId Column;
    int64_t Expected;
  };
  // Worked figures: 4096 - 100 = 3996 wasted. 2049 bytes need two sectors, 2 * 2048 = 4096. Two
  // folders and no files take three sectors, 6144. The basic form adds 1024 per file, 100 + 2 *
  // 1024 = 2148. An average of 10 / 4 = 2.5 rounds to 3. A quarter still allocated means 75 %
  // saved, given in millionths as 750000. The lowest int64 marks "no value", so it can't be
  // mistaken for a real 0.
  const TCase cases[] = {
      {"wasted is allocated minus size", Basic(100, 4096, 1), Column(TViewType::vt_Wasted), 3996},
      {"wasted is never negative", Basic(5000, 4096, 1), Column(TViewType::vt_Wasted), 0},
      {"optical size, one file in 2048-byte sectors", Full(2049, 0, 1, 0, {}),
       Column(TViewType::vt_CDSize), 4096},
      {"optical size, folders only", Full(0, 0, 0, 2, {}), Column(TViewType::vt_CDSize), 6144},
      {"optical size, several files", Full(5000, 0, 3, 1, {}), Column(TViewType::vt_CDSize),
       (2 + 3 + 1 + 1) * 2048},
      {"basic optical size, a kilobyte per file", Basic(100, 0, 2), Column(TViewType::vt_CDSize),
       2148},
      {"average without files", Basic(100, 0, 0), Column(TViewType::vt_AverageFileSize), 0},
      {"average rounds", Basic(10, 0, 4), Column(TViewType::vt_AverageFileSize), 3},
      {"depth has no value", Basic(1, 1, 1), Column(TViewType::vt_DirLevel),
       std::numeric_limits<int64_t>::min()},
      {"compression rate in ratio units", Basic(1000, 250, 1),
       Column(TViewType::vt_CompressionRate), 750000},
      {"no compression when allocated exceeds size", Basic(1000, 4096, 1),
       Column(TViewType::vt_CompressionRate), 0},
      {"basic form has no folders", Basic(1, 1, 1), Column(TViewType::vt_Folders), 0},
      {"full form's folders", Full(1, 1, 1, 9, {}), Column(TViewType::vt_Folders), 9},
      {"basic form has no compression set", Basic(1, 1, 1), CompressionStateColumn, 0},
      {"full form's compression set", Full(1, 1, 1, 1, cBoth), CompressionStateColumn, 3},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message; the EXPECT lets the remaining rows run.
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Total->GetPlainValue(c.Column), c.Expected);
  }
}

TEST(SizeDataTest, ColumnsWithoutASizeValueRaise) {
  // Raising differs from having no value: the depth column answers with a marker, while these
  // columns are refused. The last case has the right format id but a property number that is
  // refused as well.
  auto total = Full(1, 1, 1, 1, {});
  EXPECT_THROW(total->GetPlainValue(Column(TViewType::vt_Owner)), EUnknownEnumException);
  EXPECT_THROW(total->GetFormattedString(Column(TViewType::vt_Name)), EUnknownEnumException);
  EXPECT_THROW(total->GetPlainValue(TShellColumnId{cMetaDataFormatId, 1000}),
               EUnknownEnumException);
}

TEST(SizeDataTest, AssignWithExclusions) {
  auto source = Full(10, 20, 3, 4, cYes);
  auto copy = TSizeData::Create(source);
  EXPECT_EQ(copy->GetSize(), 10);
  EXPECT_EQ(copy->GetFolders(), 4);
  EXPECT_EQ(copy->GetCompression(), cYes);

  auto target = Full(1, 1, 1, 1, cNo);
  // The cast picks the overload that copies from size data. Size and folders keep the target's 1,
  // while allocated and files are taken over. The set stays {no} with this list, although the
  // compression column itself isn't in it.
  TSizeData::Assign(std::static_pointer_cast<IBasicSizeData>(source), target,
                    {Column(TViewType::vt_Folders), Column(TViewType::vt_Size)});
  EXPECT_EQ(target->GetSize(), 1);
  EXPECT_EQ(target->GetAllocated(), 20);
  EXPECT_EQ(target->GetFiles(), 3);
  EXPECT_EQ(target->GetFolders(), 1);
  EXPECT_EQ(target->GetCompression(), cNo);

  // A null source clears the target instead of leaving it alone. The pointer needs its type here,
  // since a bare nullptr wouldn't say which kind of source is meant.
  TSizeData::Assign(std::shared_ptr<IBasicSizeData>(), target, {});
  EXPECT_TRUE(TBasicSizeData::IsZero(target));
  EXPECT_EQ(target->GetFolders(), 0);
}

TEST(SizeDataTest, AssignFromAFormatterReadsItsRawValues) {
  auto item = std::make_shared<TSizeFormatterItem>();
  auto full = TSizeData::Create(std::static_pointer_cast<IMetaDataFormatter>(item), {});
  EXPECT_EQ(full->GetSize(), 1000);
  EXPECT_EQ(full->GetAllocated(), 4096);
  EXPECT_EQ(full->GetFiles(), 3);
  EXPECT_EQ(full->GetFolders(), 2);
  // The item answers 0x102; its low byte is 2, which is {yes}.
  EXPECT_EQ(full->GetCompression(), cYes);

  // The item would answer 4096 for allocated, but an excluded column isn't taken over, so a new
  // total keeps 0 there.
  auto basic = TBasicSizeData::Create(std::static_pointer_cast<IMetaDataFormatter>(item),
                                      {Column(TViewType::vt_Allocated)});
  EXPECT_EQ(basic->GetSize(), 1000);
  EXPECT_EQ(basic->GetAllocated(), 0);
}

class SizeDataTextTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The settings are shared by the whole process, so a copy is kept and put back in TearDown,
    // which also runs after a failed ASSERT. Fixed separators make texts such as "1,024"
    // independent of the machine's locale.
    fSaved = *GetFormatSettings();
    TFormatSettings settings = TFormatSettings::Invariant();
    settings.ThousandSeparator = ",";
    settings.DecimalSeparator = ".";
    SetFormatSettings(settings);
  }
  void TearDown() override { SetFormatSettings(fSaved); }
  TFormatSettings fSaved;
};

TEST_F(SizeDataTextTest, CountsAndRatesAsText) {
  auto total = Full(1000, 250, 1024, 3, {});
  EXPECT_EQ(total->GetFormattedString(Column(TViewType::vt_Files)), "1,024");
  EXPECT_EQ(total->GetFormattedString(Column(TViewType::vt_Folders)), "3");
  EXPECT_EQ(total->GetFormattedString(Column(TViewType::vt_CompressionRate)), "75 %");
  // The depth column has no value, and its text is empty rather than the marker number.
  EXPECT_EQ(total->GetFormattedString(Column(TViewType::vt_DirLevel)), "");
}

TEST_F(SizeDataTextTest, LongHintHasOneLinePerFigureWithoutATrailingBreak) {
  auto total = Full(1, 2, 3, 0, {});
  const std::string hint = total->GetFormattedString(Column(TViewType::vt_LongHintText));
  ASSERT_EQ(hint.back() == '\n', false);
  // Counting starts at 1 because the last line has no break after it: two breaks make three lines.
  size_t lines = 1;
  for (char c : hint)
    lines += c == '\n';
  EXPECT_EQ(lines, 3u);
  const std::string firstLine = hint.substr(0, hint.find('\n'));
  const std::string caption = TMetaDataColumnHelper::GetDescription(Column(TViewType::vt_Size));
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(firstLine.rfind(caption + " :", 0), 0u);
  // The value begins at character 30, whatever the caption's length. A change to the caption
  // column's width must be followed here.
  EXPECT_EQ(firstLine.substr(30), total->GetFormattedString(Column(TViewType::vt_Size)));
  EXPECT_NE(hint.find("\n" + TMetaDataColumnHelper::GetDescription(Column(TViewType::vt_Files))),
            std::string::npos);
}

TEST(SizeDataTest, UnitTexts) {
  // For percentages and counts the text comes from the column and not from the unit passed in;
  // only size columns use the unit's suffix.
  EXPECT_EQ(TSizeData::GetUnitString(TSizeUnit::suByte, TViewType::vt_Percent), " %");
  EXPECT_EQ(TSizeData::GetUnitString(TSizeUnit::suByte, TViewType::vt_Files), " Files");
  EXPECT_EQ(TSizeData::GetUnitString(TSizeUnit::suByte, TViewType::vt_Owner), "");
  EXPECT_EQ(TSizeData::GetUnitString(TSizeUnit::suKilo, TViewType::vt_Size),
            TSizeUnitHelper::GetSuffix(TSizeUnit::suKilo));
  // suAuto is a request to choose a unit, not a unit with a suffix, so a size column can't be
  // given a text for it.
  EXPECT_THROW(TSizeData::GetUnitString(TSizeUnit::suAuto, TViewType::vt_Size), EInvalidOperation);
}

TEST(SizeDataTest, ScaledValues) {
  auto total = Full(1000, 4096, 2, 0, {});
  // Starts at a value the first call must overwrite, so the check for suDefault proves that the
  // unit was reported back.
  TSizeUnit used = TSizeUnit::suAuto;
  // The share is a fraction, not a percentage: 1000 / 4000 = 0.25. Below, wasted space is 4096 -
  // 1000 = 3096, far above the whole of 10, and is capped at 1.
  EXPECT_NEAR(total->GetScaledValue(Column(TViewType::vt_Percent), TSizeFormat::Default(), used,
                                    Column(TViewType::vt_Size), 4000.0),
              0.25, 1e-9);
  EXPECT_EQ(used, TSizeUnit::suDefault);
  // Shares of wasted space never pass the whole.
  EXPECT_DOUBLE_EQ(total->GetScaledValue(Column(TViewType::vt_Percent), TSizeFormat::Default(),
                                         used, Column(TViewType::vt_Wasted), 10.0),
                   1.0);
  EXPECT_DOUBLE_EQ(total->GetScaledValue(Column(TViewType::vt_Files), TSizeFormat::Default(), used),
                   2.0);
  EXPECT_EQ(used, TSizeUnit::suDefault);
  // Only the unit reported back matters here, so the scaled value is dropped.
  total->GetScaledValue(Column(TViewType::vt_Allocated), TSizeFormat::Create(TSizeUnit::suKilo),
                        used);
  EXPECT_EQ(used, TSizeUnit::suKilo);
}

TEST(SizeDataTest, ReadFromXMLTakesKnownAttributesInAnyCase) {
  // Allocated 7 and folders 5 are set beforehand to show that figures without an attribute keep
  // their value.
  auto total = Full(0, 7, 0, 5, {});
  // "Other" holds no number, yet nothing is raised: unknown names are skipped before their value
  // is read. 258 is 0x102, whose low byte 2 gives {yes}.
  total->ReadFromXML({{"Size", "10"}, {"FILES", "2"}, {"Other", "x"}, {"compression", "258"}});
  EXPECT_EQ(total->GetSize(), 10);
  EXPECT_EQ(total->GetFiles(), 2);
  EXPECT_EQ(total->GetAllocated(), 7);
  EXPECT_EQ(total->GetFolders(), 5);
  EXPECT_EQ(total->GetCompression(), cYes);
}

TEST(SizeDataTest, ReadFromXMLRaisesForABadValueAfterStoringTheOnesBefore) {
  auto total = Full(0, 0, 0, 0, {});
  // Attributes are stored in the order given and nothing is rolled back: Size is kept, Allocated
  // raises, and Files is never reached. A caller that catches the error holds a partly filled
  // total.
  EXPECT_THROW(total->ReadFromXML({{"Size", "10"}, {"Allocated", "12kB"}, {"Files", "3"}}),
               EConvertError);
  EXPECT_EQ(total->GetSize(), 10);
  EXPECT_EQ(total->GetAllocated(), 0);
  EXPECT_EQ(total->GetFiles(), 0);
  // Files is a 32-bit count.
  EXPECT_THROW(total->ReadFromXML({{"Files", "4294967296"}}), EConvertError);
}

} // namespace
} // namespace norvane
