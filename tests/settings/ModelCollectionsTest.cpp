// Tests of the item model's collections and records in the settings file:
// the file-age classes (labels, classes, colours, text form, merge), the
// columns mapper, the column settings of the views (kept as stored until
// the presenters register their model), and the record forms of size
// formats, item counts and recursion levels.
#include "settings/ModelCollections.h"

#include "services/GlobalContainer.h"
#include "settings/OptionsReaderWriter.h"
#include "settings/Rtti.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace norvane {
namespace {

// Owns one temporary directory per object: the constructor makes it and the destructor deletes it
// with everything inside, so a test leaves no files behind and parallel runs do not share a
// settings file.
class TCollectionsTempDir {
public:
  TCollectionsTempDir() {
    // mkdtemp demands that the path ends in six X characters and overwrites them in place with the
    // unique part, so the pattern has to be a writable string.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "norvane-model-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed");
    // The path is set only after mkdtemp succeeded. If the constructor throws, the destructor does
    // not run, so remove_all never sees an empty path.
    fPath = pattern;
  }
  ~TCollectionsTempDir() {
    // The overload with an error code reports a failed delete through its argument instead of
    // throwing, because an exception that leaves a destructor ends the program.
    std::error_code ignored;
    std::filesystem::remove_all(fPath, ignored);
  }
  std::string File(const std::string& pName) const { return fPath + "/" + pName; }

private:
  std::string fPath;
};

// Collects the messages of values that a storage could not convert, so a test can check what was
// reported. The handler captures this, so a log must neither move nor be destroyed while its
// storage can still report.
struct TConvertLog {
  std::vector<std::string> fMessages;
  void Attach(IOptionsReaderWriter& pStorage) {
    pStorage.SetOnConvertException([this](std::exception_ptr pException, const std::string&) {
      // An exception_ptr gives no access to its message; it has to be thrown again and caught by
      // type.
      try {
        std::rethrow_exception(pException);
      } catch (const std::exception& e) {
        fMessages.push_back(e.what());
      }
    });
  }
};

/// Saves pStorage to a file and loads it into a new storage.
std::unique_ptr<TXMLOptionsReaderWriter> Reloaded(TXMLOptionsReaderWriter& pStorage,
                                                  const TCollectionsTempDir& pDir) {
  // The file name is fixed, so a second call with the same directory would use the same path
  // again.
  const std::string file = pDir.File("settings.xml");
  pStorage.SaveToFile(file);
  auto loaded = std::make_unique<TXMLOptionsReaderWriter>();
  loaded->LoadFromFile(file);
  return loaded;
}

// --- File ages ---------------------------------------------------------------

TEST(FileAgesTest, DefaultClassesHaveTheirLabelsColoursAndText) {
  TFileAges ages;
  // The last number, 2147483647, is the largest 32-bit signed integer and serves as the open end.
  // That is why class 6 is labelled "> 2 years" from the boundary before it, 730, and not from its
  // own.
  EXPECT_EQ(ages.GetAsString(), "1;7;30;182;365;730;2147483647");
  const std::vector<std::string> labels = {"1 day",
                                           "1 day - 1 week",
                                           "1 week - 1 month",
                                           "1 month - 6 months",
                                           "6 months - 1 year",
                                           "1 year - 2 years",
                                           "> 2 years"};
  // Used only in the failure message: class i of these seven is expected to show gradient entry 3
  // * i, so class 6 shows entry 18.
  const std::vector<int> gradient = {0, 3, 6, 9, 12, 15, 18};
  const std::vector<TColor> colours = {
      RGBColor(0, 208, 0),   RGBColor(87, 208, 0),  RGBColor(144, 208, 0), RGBColor(200, 224, 0),
      RGBColor(224, 176, 0), RGBColor(224, 112, 0), RGBColor(224, 64, 0)};
  // The assertion ends the test on a wrong count, so the loop below does not ask for classes that
  // are missing.
  ASSERT_EQ(ages.GetCount(), 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(ages.GetLabel(i), labels[size_t(i)]) << i;
    EXPECT_EQ(ages.GetColor(i), colours[size_t(i)]) << "gradient entry " << gradient[size_t(i)];
  }
  EXPECT_THROW(ages.GetColor(7), EArgumentOutOfRangeException);
  EXPECT_THROW(ages.GetLabel(-1), EArgumentOutOfRangeException);
}

TEST(FileAgesTest, AnAgeFallsIntoTheFirstClassWhoseBoundaryIsNotBelowIt) {
  TFileAges ages;
  // Boundaries are inclusive: 7 days still belong to class 1, while 8 exceed 7 and go to class 2,
  // which ends at 30. Negative ages land in class 0, and 2^40, which is larger even than the last
  // boundary, still lands in the last class.
  const std::map<int64_t, int> expected = {
      {0, 0},  {1, 0},   {2, 1},    {7, 1},  {8, 2},
      {31, 3}, {731, 6}, {5000, 6}, {-3, 0}, {int64_t{1} << 40, 6}};
  for (const auto& [days, index] : expected)
    EXPECT_EQ(ages.GetIndexOfMatchingInterval(days), index) << days;
  // Constructed with false, the list starts without the default classes, and a list with no class
  // answers -1 instead of raising.
  EXPECT_EQ(TFileAges(false).GetIndexOfMatchingInterval(5), -1);
}

TEST(FileAgesTest, LabelsOfSingleBoundariesAndALongList) {
  // Labels are rounded: 45 days are about 6.4 weeks and read "6 weeks", while 60 days come out as
  // months.
  const std::map<int, std::string> labels = {{1, "1 day"},    {7, "1 week"},    {14, "2 weeks"},
                                             {30, "1 month"}, {45, "6 weeks"},  {60, "2 months"},
                                             {365, "1 year"}, {730, "2 years"}, {0, "0 days"}};
  for (const auto& [days, label] : labels)
    EXPECT_EQ(TFileAges::FileAgeLabelFromDays(days), label) << days;

  auto single = TFileAges::CreateFrom({30});
  EXPECT_EQ(single->GetLabel(0), "1 month") << "a single class has no '> ' prefix";

  // 42 classes give the highest index 41, whose colour must stop at the end of the gradient.
  TFileAges many(false);
  for (int i = 1; i <= 42; ++i)
    many.Add(i);
  EXPECT_EQ(many.GetColor(41), RGBColor(224, 0, 0)) << "the last gradient entry, never beyond";
}

TEST(FileAgesTest, TextFormSkipsBadPiecesAndRaisesWithoutAnyNumber) {
  TFileAges ages(false);
  ages.SetAsString("7;x;30");
  EXPECT_EQ(ages.ToVector(), (std::vector<int64_t>{7, 30}));
  // A quoted number is parsed like a plain one, so the three pieces give 7, 7 and 30. Unlike
  // Assign, the text form sorts without merging equal values.
  ages.SetAsString("30;7;\"7\"");
  EXPECT_EQ(ages.ToVector(), (std::vector<int64_t>{7, 7, 30})) << "sorted, duplicates kept";
  for (const char* text : {"", "a;b"}) {
    // The list starts with the default classes, so the count of 0 checked below shows that the old
    // classes are gone even though the call raised.
    TFileAges list;
    try {
      list.SetAsString(text);
      ADD_FAILURE() << text;
    } catch (const EInvalidArgumentValue& error) {
      EXPECT_NE(std::string(error.what()).find("conatins no parsable data"), std::string::npos);
    }
    EXPECT_EQ(list.GetCount(), 0);
  }
}

TEST(FileAgesTest, AssignMergesToTheDistinctValuesAndRefusesAnEmptySource) {
  TFileAges ages;
  // The repeated 7 is merged, so four values become three classes.
  ages.Assign({1, 7, 7, 30});
  EXPECT_EQ(ages.ToVector(), (std::vector<int64_t>{1, 7, 30}));
  EXPECT_TRUE(ages.EqualsTo({1, 7, 30}));
  // The comparison goes by position: the same numbers in another order do not count as equal.
  EXPECT_FALSE(ages.EqualsTo({1, 30, 7}));
  // An empty source raises, but the previous classes are not restored: the list is empty
  // afterwards. A caller that catches the error must not expect the old content.
  EXPECT_THROW(ages.Assign({}), EInvalidArgumentValue);
  EXPECT_EQ(ages.GetCount(), 0);
}

TEST(FileAgesTest, CreateFromXMLTakesTheDaysAttributeNamesOnly) {
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(
      R"(<FileAges Days_30="x" days_7="" Other="5" DAYS_30="" Days_1x="" />)"));
  // "Days_1x" is no number: the whole element is refused.
  EXPECT_THROW(TFileAges::CreateFromXML(document.first_child()), EConvertError);
  // With the unparsable name gone the same element converts. The numbers come from the attribute
  // names, whose prefix matches in any case, and the values are ignored. Days_30 and DAYS_30 are
  // distinct attributes in XML but merge to one 30, and the result is sorted.
  document.first_child().remove_attribute("Days_1x");
  std::shared_ptr<IFileAges> ages = TFileAges::CreateFromXML(document.first_child());
  EXPECT_EQ(ages->ToVector(), (std::vector<int64_t>{7, 30}));
  EXPECT_EQ(ages->GetLabel(1), "> 1 week") << "a list made from XML has no defaults";

  try {
    // "Day_5" lacks the s of the expected prefix, so neither name counts, and the result is an
    // error rather than an empty list.
    TFileAges::CreateFromAttributeNames({"Other", "Day_5"});
    ADD_FAILURE() << "no file-age attribute: raises";
  } catch (const EInvalidArgumentValue& error) {
    EXPECT_STREQ(error.what(),
                 "TFileAges.CreateFromXML: Given XML attributes did not contain any FileAge info");
  }
}

TEST(FileAgesTest, DateTypesHaveTheirNames) {
  EXPECT_EQ(TFileAges::DateTypeToStr(TDateType::dtLastAccess), "Last Accessed Date");
  EXPECT_EQ(TFileAges::DateTypeToStr(TDateType::dtLastChange), "Last Modified Date");
  EXPECT_EQ(TFileAges::DateTypeToStr(TDateType::dtCreation), "Creation Date");
  EXPECT_EQ(TFileAges::DateTypeToStr(TDateType::dtLastSave), "Last Save Date");
  EXPECT_EQ(TFileAges::DateTypeToStr(TDateType::dtNone), "");
}

TEST(FileAgesTest, FileAgeFromNowCountsBackFromMidnight) {
  auto ages = TFileAges::CreateFrom({1, 2147483647});
  // A date-time counts days with the time as its fraction, so dropping the time gives midnight,
  // and a boundary of 1 day is exactly one less.
  const TDateTime today = TDateUtils::ExtractDate(TDateUtils::Now());
  EXPECT_DOUBLE_EQ(ages->FileAgeFromNow(0), today - 1);
  EXPECT_EQ(ages->FileAgeFromNow(1), 0.0) << "the sentinel gives the zero date";
  // An index below the first class does not raise here, in contrast to GetLabel and GetColor; it
  // yields a date no earlier than today.
  EXPECT_GE(ages->FileAgeFromNow(-1), today);
}

TEST(FileAgesTest, SettingsFormRoundTripsAndADamagedValueKeepsTheClasses) {
  TCollectionsTempDir dir;
  TXMLOptionsReaderWriter storage;
  storage.EnsureWriteSettings();
  // The values differ from the defaults, so a read that silently kept the default classes would be
  // noticed.
  auto written = TFileAges::CreateFrom({3, 10, 100});
  written->WriteProperties(storage, "Options\\FileAges");
  auto loaded = Reloaded(storage, dir);
  ASSERT_TRUE(loaded->MoveToChildSection("Options\\FileAges", TCreationOption::coNever));
  EXPECT_EQ(loaded->ReadObjectType(), "TFileAges");
  // The path has two parts, so entering it went down two levels. Both must be left again, because
  // the reads below give their paths from the root.
  loaded->MoveToParentSection();
  loaded->MoveToParentSection();

  TFileAges read;
  EXPECT_TRUE(read.ReadProperties(*loaded, "Options\\FileAges"));
  EXPECT_EQ(read.ToVector(), (std::vector<int64_t>{3, 10, 100}));
  EXPECT_FALSE(read.ReadProperties(*loaded, "Options\\Missing"));

  TXMLOptionsReaderWriter damaged;
  // "none" holds no number. The text form alone would empty the list on such input, but reading
  // from a storage reports the error to the handler, returns false and leaves the classes as they
  // were.
  damaged.LoadFromString(R"(<Settings><FileAges Type="TFileAges">none</FileAges></Settings>)");
  TConvertLog log;
  log.Attach(damaged);
  TFileAges kept;
  EXPECT_FALSE(kept.ReadProperties(damaged, "FileAges"));
  EXPECT_EQ(kept.ToVector(), TFileAges::DefaultValues());
  EXPECT_EQ(log.fMessages.size(), 1u);
}

// --- Columns mapper ----------------------------------------------------------

TEST(ColumnsMapperTest, NamesGetDenseNumbersThatSurviveASaveAndLoad) {
  TCollectionsTempDir dir;
  TColumnsMapper mapper;
  // Looking up an unknown name is also what registers it: it receives the next free number. The
  // order of these calls therefore decides the numbers.
  EXPECT_EQ(mapper.GetIndex("Extension .txt"), 0);
  EXPECT_EQ(mapper.GetIndex("Users"), 1);
  EXPECT_EQ(mapper.GetIndex("EXTENSION .TXT"), 0) << "case is ignored";
  EXPECT_EQ(mapper.GetName(1), "Users");
  // The reverse lookup registers nothing: number 2 has no name yet and raises.
  EXPECT_THROW(mapper.GetName(2), EArgumentOutOfRangeException);

  TXMLOptionsReaderWriter storage;
  storage.EnsureWriteSettings();
  mapper.WriteProperties(storage, "CustomColumnsMapper");
  auto loaded = Reloaded(storage, dir);
  TColumnsMapper read;
  EXPECT_TRUE(read.ReadProperties(*loaded, "CustomColumnsMapper"));
  // Asked first on purpose: if the entries had not been loaded, "users" would be new here and get
  // 0. The unknown name after it continues at 2.
  EXPECT_EQ(read.GetIndex("users"), 1);
  EXPECT_EQ(read.GetIndex("Age 1 week"), 2);
}

TEST(ColumnsMapperTest, ANewNameNeverTakesANumberThatAStoredFileUses) {
  TXMLOptionsReaderWriter storage;
  storage.LoadFromString(R"(<Settings><Mapper Type="TColumnsMapper">
    <Item><Key>0</Key><Value>A</Value></Item>
    <Item><Key>2</Key><Value>C</Value></Item>
  </Mapper></Settings>)");
  TColumnsMapper mapper;
  ASSERT_TRUE(mapper.ReadProperties(storage, "Mapper"));
  // The next number is the highest used one plus one, here 2 + 1. Taking the number of entries
  // would give 2 and collide with "C".
  EXPECT_EQ(mapper.GetIndex("New"), 3) << "2 entries, but number 2 is in use";
  EXPECT_EQ(mapper.GetName(2), "C");
  EXPECT_EQ(mapper.GetIndex("New"), 3);
}

// --- Column settings of the views --------------------------------------------

constexpr const char* kStoredColumns = R"(<Settings>
  <ListPresenterColumns Type="TPresenterColumnsDictionary">
    <Item>
      <Key>{C3A81AE2-AC4C-4458-9F5C-D2916BB7AC19}</Key>
      <Value Type="TViewTypeListColumns">
        <Columns Type="TColumnList">
          <Item><Width>120</Width><Caption>Name &amp; Größe</Caption></Item>
          <Item><Width>80</Width><Caption>Size</Caption></Item>
        </Columns>
        <SortColumn>3</SortColumn>
      </Value>
    </Item>
    <Item><Key>no guid</Key><Value>lost</Value></Item>
  </ListPresenterColumns>
</Settings>)";

TEST(PresenterColumnsTest, ColumnsWithoutTheirModelAreKeptAsStoredAndWrittenBack) {
  TXMLOptionsReaderWriter storage;
  storage.LoadFromString(kStoredColumns);
  TConvertLog log;
  log.Attach(storage);
  TPresenterColumnsDictionary columns;
  ASSERT_TRUE(columns.ReadProperties(storage, "ListPresenterColumns"));
  ASSERT_EQ(columns.size(), 1u) << "the key that is no GUID is skipped";
  EXPECT_EQ(log.fMessages, (std::vector<std::string>{"'no guid' is not a valid GUID value"}));
  // Without a model for this view the dictionary falls back to the generic stored form, which
  // keeps the section as a tree of types, texts and children.
  auto stored =
      std::dynamic_pointer_cast<TStoredViewTypeColumns>(columns.at(TKnownPresenters::DetailsList));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Content().Type, "TViewTypeListColumns");
  ASSERT_EQ(stored->Content().Children.size(), 2u);
  // The path goes from Columns to its first Item and then to that item's second child, Caption.
  // The text is held decoded, so the entity has become a plain ampersand.
  EXPECT_EQ(stored->Content().Children[0].Children[0].Children[1].Text, "Name & Größe");

  TXMLOptionsReaderWriter out;
  out.EnsureWriteSettings();
  columns.WriteProperties(out, "ListPresenterColumns");
  TPresenterColumnsDictionary again;
  ASSERT_TRUE(again.ReadProperties(out, "ListPresenterColumns"));
  auto reread =
      std::dynamic_pointer_cast<TStoredViewTypeColumns>(again.at(TKnownPresenters::DetailsList));
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->Content(), stored->Content()) << "nothing of the stored columns is lost";

  // The pointer taken above shares its object with the dictionary, so the reset is visible through
  // it.
  again.ResetAllColumns();
  EXPECT_TRUE(reread->Content().Children.empty());
}

/// A column model of the presenters: remembers the view it was made for.
class TTestColumns final : public IViewTypeColumns {
public:
  explicit TTestColumns(TPresenterID pPresenter) : fPresenter(pPresenter) {}
  void ResetToFactorySettings() override { fSortColumn = -1; }
  void Assign(const IViewTypeColumns&) override {}
  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) override {
    TSectionScope scope(pWriter);
    scope.Enter(pPrefix, TCreationOption::coIfNotExists);
    pWriter.WriteInteger("SortColumn", fSortColumn);
  }
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) override {
    TSectionScope scope(pReader);
    // A missing section ends the expression before the integer is read, so the sort column keeps
    // its value.
    return scope.Enter(pPrefix, TCreationOption::coNever) &&
           pReader.ReadInteger("SortColumn", fSortColumn);
  }
  TPresenterID fPresenter;
  int32_t fSortColumn = -1;
};

/// Switched on only inside the test that needs it; otherwise it makes no
/// model and the stored form is used.
bool gTestFactoryOn = false;

class TTestColumnsFactory final : public IViewTypeColumnsFactory {
public:
  std::shared_ptr<IViewTypeColumns> CreateColumns(const TPresenterID& pPresenter) override {
    // Returning null tells the dictionary that there is no model for the view, which makes it keep
    // the stored form.
    return gTestFactoryOn ? std::make_shared<TTestColumns>(pPresenter) : nullptr;
  }
};

TEST(PresenterColumnsTest, ARegisteredModelIsMadeForItsViewBeforeItReads) {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  // The container is global and outlives this test, so the registration stays for the rest of the
  // process. The check avoids registering again when the test is repeated.
  if (!container.IsRegistered<IViewTypeColumnsFactory>()) {
    container.RegisterType<IViewTypeColumnsFactory, TTestColumnsFactory>().AsSingleton();
    container.Build();
  }
  gTestFactoryOn = true;
  TXMLOptionsReaderWriter storage;
  storage.LoadFromString(kStoredColumns);
  TPresenterColumnsDictionary columns;
  const bool read = columns.ReadProperties(storage, "ListPresenterColumns");
  // Switched off before the first assertion, because a failed ASSERT leaves the function at once
  // and would otherwise leave the factory on for later tests.
  gTestFactoryOn = false;
  ASSERT_TRUE(read);
  auto model = std::dynamic_pointer_cast<TTestColumns>(columns.at(TKnownPresenters::DetailsList));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->fPresenter, TKnownPresenters::DetailsList);
  EXPECT_EQ(model->fSortColumn, 3);
}

// --- Record forms ------------------------------------------------------------

TEST(ModelRecordsTest, RecordsRoundTripThroughASettingsFile) {
  TCollectionsTempDir dir;
  TXMLOptionsReaderWriter storage;
  storage.EnsureWriteSettings();
  const TSizeFormat format = TSizeFormat::Create(TSizeUnit::suGiga, 2, TIncludeUnit::iuAlways);
  // 2^40 does not fit into 32 bits, so a form that narrows the number would fail the comparison.
  const TItemCount count{int64_t{1} << 40, 17};
  TRecursionLevel level = TRecursionLevel::Create(
      MetaDataColumn(cAllocatedColumnNumber), 52428800, false,
      {THierarchicalObjectType::htFolder, THierarchicalObjectType::htFileCollection});
  level.MarkState = TMarkState::ms_Checked;
  level.FilterSmallerThan = -5;
  // 4000000000 is above the signed 32-bit maximum of 2147483647, so the number must be written and
  // read as unsigned.
  level.FilterSmallerThanMetaData =
      TShellColumnId{TGuid("{4D91EDC5-E746-417F-8005-102A96A266C2}"), 4000000000u};
  WriteValueToOptions(storage, "SizeFormat", format);
  WriteValueToOptions(storage, "Count", count);
  WriteValueToOptions(storage, "FinalExpandLevel", level);
  auto loaded = Reloaded(storage, dir);

  TSizeFormat readFormat;
  TItemCount readCount;
  // Starts from a different level than the one written, so that the values compared below have to
  // come from the file.
  TRecursionLevel readLevel = TRecursionLevel::Minimal();
  ASSERT_TRUE(ReadValueFromOptions(*loaded, "SizeFormat", readFormat));
  ASSERT_TRUE(ReadValueFromOptions(*loaded, "Count", readCount));
  ASSERT_TRUE(ReadValueFromOptions(*loaded, "FinalExpandLevel", readLevel));
  EXPECT_EQ(readFormat, format);
  EXPECT_EQ(readCount, count);
  EXPECT_TRUE(readLevel.Equals(level));
  // These fields are compared one by one so that the test does not depend on Equals covering them.
  EXPECT_EQ(readLevel.MarkState, level.MarkState);
  EXPECT_EQ(readLevel.FilterSmallerThan, -5);
  EXPECT_EQ(readLevel.FilterSmallerThanMetaData, level.FilterSmallerThanMetaData);
  EXPECT_EQ(readLevel.IncludeInitializedOnly, false);
  EXPECT_EQ(readLevel.FlatListOnly, false);
}

TEST(ModelRecordsTest, ReadsTheElementShapesAndKeepsFieldsThatDoNotConvert) {
  TXMLOptionsReaderWriter storage;
  storage.LoadFromString(R"(<GlobalOptions>
    <SizeFormat><SizeUnit>9</SizeUnit><Decimals>3</Decimals><IncludeUnit>2</IncludeUnit></SizeFormat>
    <FinalExpandLevel>
      <MetaData><Column><fmtid>{DE632DE0-4253-4BAB-85C4-CA3BE18AA0F6}</fmtid><pid>3</pid></Column></MetaData>
      <Value>52428800</Value>
      <IncludeExpandedOnly>False</IncludeExpandedOnly>
      <HierarchicalObjectTypes>5</HierarchicalObjectTypes>
    </FinalExpandLevel>
  </GlobalOptions>)");
  TConvertLog log;
  log.Attach(storage);
  TSizeFormat format = TSizeFormat::Default();
  ASSERT_TRUE(ReadValueFromOptions(storage, "SizeFormat", format));
  // Default supplies the unit, since 9 is refused, while the 3 decimals and the 2 for iuAlways
  // come from the file. The read still returns true: one bad field does not reject the record.
  EXPECT_EQ(format, (TSizeFormat{TSizeUnit::suAuto, 3, TIncludeUnit::iuAlways}))
      << "the unit 9 is no TSizeUnit and keeps the value it had";
  EXPECT_EQ(log.fMessages, (std::vector<std::string>{"'9' is not a valid TSizeUnit value"}));

  TRecursionLevel level = TRecursionLevel::Unrestricted();
  ASSERT_TRUE(ReadValueFromOptions(storage, "FinalExpandLevel", level));
  // The set of object types is stored as one number with a bit for each member: 5 is 1 + 4, the
  // two types listed here.
  EXPECT_TRUE(level.Equals(TRecursionLevel::Create(
      MetaDataColumn(cAllocatedColumnNumber), 52428800, false,
      {THierarchicalObjectType::htFolder, THierarchicalObjectType::htFileCollection})));
  EXPECT_FALSE(ReadValueFromOptions(storage, "Missing", level));
}

TEST(ModelRecordsTest, ThePropertySerializerWritesTheSameRecordForm) {
  const TSizeFormat format = TSizeFormat::Create(TSizeUnit::suKilo, 1, TIncludeUnit::iuNoUnit);
  TXMLOptionsReaderWriter own;
  own.EnsureWriteSettings();
  WriteValueToOptions(own, "SizeFormat", format);
  TXMLOptionsReaderWriter rtti;
  rtti.EnsureWriteSettings();
  WriteValue(rtti, nullptr, &TRttiType<TSizeFormat>::Info(),
             TRttiType<TSizeFormat>::ToValue(format), nullptr, "SizeFormat");
  // Comparing the whole saved text also covers element names, order and nesting, so either way of
  // writing can be read by the other.
  EXPECT_EQ(rtti.SaveToString(), own.SaveToString());

  // Starts from the default format, so the equality at the end shows that the property serializer
  // really took the values from the record written by the other function.
  TValue value = TRttiType<TSizeFormat>::ToValue(TSizeFormat::Default());
  ASSERT_TRUE(
      ReadValue(own, &TRttiType<TSizeFormat>::Info(), nullptr, value, nullptr, "SizeFormat"));
  TSizeFormat read;
  TRttiType<TSizeFormat>::FromValue(value, read);
  EXPECT_EQ(read, format);
}

} // namespace
} // namespace norvane
