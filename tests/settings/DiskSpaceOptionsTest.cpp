// Tests of the disk-space settings layer: every published property through
// Settings.xml, the retired and not-stored values, the migrations of older
// files, the view-mode and expand-level rules, which setter reports which
// update level (once, and not for an unchanged value), the context-menu
// entries at start and reset, the sign-in values (registry only, allowlist),
// Instance, Assign, the media-backed values and the container providers.
#include "settings/DiskSpaceOptions.h"

#include "concurrency/Core.h"
#include "foundation/IOFileInfo.h"
#include "foundation/Product.h"
#include "foundation/RegUtils.h"
#include "platform/Diagnostics.h"
#include "platform/Registry.h"
#include "services/CommandLineParser.h"
#include "settings/DiskSpaceDictionaries.h"
#include "settings/FileTypeGroups.h"
#include "settings/PatternLists.h"
#include "tests/settings/SettingsTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

using settingstest::ReadText;
using settingstest::TTempFolder;
using settingstest::WriteText;

/// Collects the messages the lower layers write.
class TCollectingSink final : public IMessageSink {
public:
  // Keeps the level with the text so that CountContaining can tell a warning from an error; the
  // third argument is ignored. The view is copied into a string because it may not outlive the
  // call.
  void Write(std::string_view pMessage, TMessageLevel pLevel, std::string_view) override {
    std::lock_guard lock(fLock);
    fMessages.emplace_back(pLevel, std::string(pMessage));
  }
  // Records the context as an error message. The exception itself is not looked into, so its text
  // cannot be found with CountContaining.
  void HandleException(std::exception_ptr, std::string_view pContext) override {
    std::lock_guard lock(fLock);
    fMessages.emplace_back(TMessageLevel::mlError, std::string(pContext));
  }
  bool DebugLogActive() const override { return false; }
  void DebugLog(std::string_view, int) override {}
  // Counts messages of exactly this level that contain the text anywhere. A message with the text
  // twice counts once.
  size_t CountContaining(TMessageLevel pLevel, std::string_view pText) {
    std::lock_guard lock(fLock);
    size_t count = 0;
    for (const auto& [level, text] : fMessages)
      if (level == pLevel && text.find(pText) != std::string::npos)
        ++count;
    return count;
  }

private:
  // Guards fMessages, which the logging calls fill and the test reads, possibly from different
  // threads.
  std::mutex fLock;
  std::vector<std::pair<TMessageLevel, std::string>> fMessages;
};

/// Counts the calls that would write the Explorer verbs.
class TCountingOptions : public TVELLDiskSpaceGlobalOptions {
public:
  using TVELLDiskSpaceGlobalOptions::TVELLDiskSpaceGlobalOptions;
  // Takes the place of the base method, which is not called, so no verb is written. It has to set
  // fContextMenuEntries itself, or the getter would not show the set just applied.
  void ApplyContextMenuEntriesToRegistry(TContextMenuEntries pEntries) override {
    ++fApplyCalls;
    fApplied = pEntries;
    fContextMenuEntries = pEntries;
  }
  int fApplyCalls = 0;
  TContextMenuEntries fApplied;
};

// Gives a test its own settings file and registry folders in a temporary folder. Settings objects
// must be released before the test ends, since the next SetUp insists that no singleton is left.
class DiskSpaceOptionsTest : public ::testing::Test {
protected:
  // Classes and the main thread are set up before a settings object can be made. The assertion
  // comes last; when it fails, the test body does not run, so one leaked object is not mistaken
  // for a fault of the next test.
  void SetUp() override {
    RegisterSettingsClasses();
    SetMainThread();
    // Sends both the user and the machine part of the registry to the temporary folder, so values
    // written by a test do not reach another test.
    TRegistry::SetStoreFolders(fFolder.File("user"), fFolder.File("machine"));
    ASSERT_EQ(TVellGlobalOptions::Instance(), nullptr) << "a settings object outlived its test";
  }
  // These three are process-wide and would otherwise carry over: the registry folders, the message
  // sink and the access-control text format.
  void TearDown() override {
    TRegistry::SetStoreFolders({}, {});
    SetMessageSink(nullptr);
    TSettingsProcessValues::SetAclStringFormat(TAclStringFormat::UnixEnhanced);
  }

  // Objects made in one test share the same file, so a later one reads what an earlier one wrote.
  // With sbdNever a test that wants the file changed calls WriteOptions itself. The first object
  // made also becomes the singleton.
  template <typename T = TVELLDiskSpaceGlobalOptions> std::shared_ptr<T> Make() const {
    return TVellGlobalOptions::New<T>(
        TGlobalOptionsConfig::Create(fFile, TSaveBeforeDestroy::sbdNever, 0, true));
  }

  // Declared before fFile, whose initializer asks this folder for a path.
  TTempFolder fFolder;
  std::string fFile = fFolder.File("Settings.xml");
};

// Throws for an unknown name instead of handing out a null pointer, so a renamed property ends the
// test with its name in the message.
const TPropertyInfo& PropertyOf(const std::string& pName) {
  const TPropertyInfo* property =
      TVELLDiskSpaceGlobalOptions::StaticClassInfo().FindProperty(pName);
  if (!property)
    throw std::runtime_error("no property " + pName);
  return *property;
}

// ---------------------------------------------------------------------------
// Property table and the settings file

TEST_F(DiskSpaceOptionsTest, PublishedPropertiesAreDeclaredInOrderWithTheirDefaults) {
  // Looks at the properties this class adds itself, not at inherited ones. The list is compared as
  // a vector, so the order counts as well as the names.
  std::vector<std::string> names;
  for (const TPropertyInfo& property : TVELLDiskSpaceGlobalOptions::StaticClassInfo().OwnProperties)
    if (property.Published)
      names.push_back(property.Name);
  // A new published property has to be entered here at its declared place. The last six are the
  // retired ones, which the loop at the end of this test checks for their attribute.
  const std::vector<std::string> expected = {"UseRibbonUI",
                                             "ExportFontSize",
                                             "PrefetchFiles",
                                             "UnloadFiles",
                                             "ShowDrivesPanel",
                                             "DateTimeFormat",
                                             "DateStyle",
                                             "SizeUnit",
                                             "Decimals",
                                             "AclStringFormat",
                                             "EnableDragDrop",
                                             "TreemapEnableDragDrop",
                                             "ShowGridLines",
                                             "PDFEmbedFonts",
                                             "ThemedContextMenus",
                                             "SSHTimeOut",
                                             "IncludeColumnHeaderWhenResizing",
                                             "LineHeight",
                                             "IndexServerUseHttps",
                                             "IndexServerAccessToken",
                                             "PrintMarginLeft",
                                             "PrintMarginTop",
                                             "PrintMarginRight",
                                             "PrintMarginBottom",
                                             "CdoTransportSettings",
                                             "CheckAllMatchingPatterns"};
  EXPECT_EQ(names, expected);

  // These are the defaults in the property table, which are not the same as the values of a new
  // object: SizeUnit is suMega here but starts as suAuto, and TreemapEnableDragDrop is 0 here but
  // starts as true. DefaultsAreThoseOfTheLayer checks the starting values.
  EXPECT_EQ(PropertyOf("SizeUnit").Default.AsOrdinal(), static_cast<int64_t>(TSizeUnit::suMega));
  EXPECT_EQ(PropertyOf("ExportFontSize").Default.AsOrdinal(), 32);
  EXPECT_EQ(PropertyOf("SSHTimeOut").Default.AsOrdinal(), 60000);
  EXPECT_EQ(PropertyOf("LineHeight").Default.AsOrdinal(), 22);
  EXPECT_EQ(PropertyOf("TreemapEnableDragDrop").Default.AsOrdinal(), 0);
  // An empty default means that none is declared, which is different from a declared false or 0.
  EXPECT_TRUE(PropertyOf("PrefetchFiles").Default.IsEmpty());
  EXPECT_EQ(PropertyOf("DateStyle").Default.AsString(), "") << "the regional form of LC_TIME";
  for (const char* retired :
       {"PrintMarginLeft", "PrintMarginTop", "PrintMarginRight", "PrintMarginBottom",
        "CdoTransportSettings", "CheckAllMatchingPatterns"})
    EXPECT_NE(PropertyOf(retired).FindAttribute("TVELLDeprecatedAttribute"), nullptr) << retired;
  // The counter-check: a property in use must not carry the attribute, or the loop above would
  // prove nothing.
  EXPECT_EQ(PropertyOf("UseRibbonUI").FindAttribute("TVELLDeprecatedAttribute"), nullptr);
}

/// A value of the same kind that differs from pValue.
TValue OtherValue(const TValue& pValue) {
  // Keeps the type of the given value so that the result can be passed to the same property's
  // setter. Kinds not listed give an empty value, which the caller takes as a failure.
  const TTypeInfo* type = pValue.Type();
  switch (pValue.Kind()) {
  case TTypeKind::tkEnumeration: {
    // Goes to the next identifier and wraps at the end: with three identifiers, ordinal 2 becomes
    // 0. It needs at least two identifiers to give a different value.
    const auto count = static_cast<int64_t>(type->Identifiers.size());
    return TValue(type, (pValue.AsOrdinal() + 1) % count);
  }
  case TTypeKind::tkInteger:
  case TTypeKind::tkInt64:
    // Keeps the integer type and moves the number by 7, so an ExportFontSize of 32 would become
    // 39.
    return TValue(type, pValue.AsOrdinal() + 7);
  case TTypeKind::tkFloat:
    return TValue(type, pValue.AsFloat() + 1.5);
  case TTypeKind::tkString:
    // The added text has an umlaut and the characters that XML must escape, so the round trip also
    // covers encoding and escaping.
    return TValue(type, pValue.AsString() + " Änderung <&>");
  default:
    return {};
  }
}

// Values of different kinds are unequal even if their numbers match. Floats are compared exactly,
// so a digit lost in the file would be noticed. Other kinds are compared by ordinal, so classes,
// interfaces and records must not be passed in.
bool SameValue(const TValue& pA, const TValue& pB) {
  if (pA.Kind() != pB.Kind())
    return false;
  switch (pA.Kind()) {
  case TTypeKind::tkFloat:
    return pA.AsFloat() == pB.AsFloat();
  case TTypeKind::tkString:
    return pA.AsString() == pB.AsString();
  default:
    return pA.AsOrdinal() == pB.AsOrdinal();
  }
}

TEST_F(DiskSpaceOptionsTest, EveryPublishedPropertyRoundTripsThroughTheSettingsFile) {
  // Holds what was set for each property by name, to be compared with a new object after the first
  // one has gone.
  std::map<std::string, TValue> written;
  {
    auto options = Make();
    for (const TPropertyInfo& property :
         TVELLDiskSpaceGlobalOptions::StaticClassInfo().OwnProperties) {
      // Leaves out properties that are not published, are not stored or are retired: their values
      // do not come back from the file, which is what the LineHeight test covers.
      if (!property.Published || !property.IsStored(*options) ||
          property.FindAttribute("TVELLDeprecatedAttribute"))
        continue;
      TValue changed = OtherValue(property.Get(*options));
      // Stops at a property whose kind OtherValue does not handle, so that a new kind cannot slip
      // through untested.
      ASSERT_FALSE(changed.IsEmpty()) << property.Name;
      property.Set(*options, changed);
      // Checks the setter before the file comes into play. A value that a setter limits or refuses
      // fails here, not as a wrong read later.
      ASSERT_TRUE(SameValue(property.Get(*options), changed)) << property.Name;
      written[property.Name] = changed;
    }
    options->WriteOptions();
  }
  // Of the 26 published properties, six are retired and LineHeight is not stored, which leaves 19.
  // The number changes with every stored property that is added.
  ASSERT_EQ(written.size(), 19u);
  // The access-control text format is process-wide: forget it, as at a new start.
  TSettingsProcessValues::SetAclStringFormat(TAclStringFormat::UnixEnhanced);

  // The first object is gone by now, so these values come from the file and not from shared
  // memory.
  auto fresh = Make();
  for (const auto& [name, value] : written)
    EXPECT_TRUE(SameValue(PropertyOf(name).Get(*fresh), value))
        << name << ": " << TRtti::GetStringFromValue(PropertyOf(name).Get(*fresh)) << " instead of "
        << TRtti::GetStringFromValue(value);
  // Every published property of the whole chain compares equal with a second
  // read of the same file.
  auto again = Make();
  // Goes over inherited properties too, while the first part kept to the class's own. This shows
  // that two reads of one file agree, not that the values are right.
  for (const TPropertyInfo* property :
       TVELLDiskSpaceGlobalOptions::StaticClassInfo().Properties()) {
    const TTypeKind kind = property->Type->Kind;
    // Objects, interfaces and records are left out because SameValue would ask them for an
    // ordinal.
    if (property->Published && property->IsReadable() && kind != TTypeKind::tkClass &&
        kind != TTypeKind::tkInterface && kind != TTypeKind::tkRecord) {
      EXPECT_TRUE(SameValue(property->Get(*fresh), property->Get(*again))) << property->Name;
    }
  }
}

TEST_F(DiskSpaceOptionsTest, IndexServerTokenIsStoredEncryptedAndReadsBack) {
  {
    // The starting values are checked first so that the values found after the reload cannot be
    // mere defaults.
    auto options = Make();
    EXPECT_FALSE(options->GetIndexServerUseHttps());
    EXPECT_EQ(options->GetIndexServerAccessToken(), "");
    options->SetIndexServerUseHttps(true);
    options->SetIndexServerAccessToken("tok-Geheim-42");
    options->WriteOptions();
  }
  const std::string text = ReadText(fFile);
  // Three checks belong together: the token's text is absent, its element is there, and the value
  // has the marker of the encrypted form. The first alone would also pass if nothing had been
  // written.
  EXPECT_EQ(text.find("tok-Geheim-42"), std::string::npos);
  EXPECT_NE(text.find("IndexServerAccessToken"), std::string::npos);
  EXPECT_NE(text.find("nv1:"), std::string::npos);
  auto fresh = Make();
  EXPECT_TRUE(fresh->GetIndexServerUseHttps());
  EXPECT_EQ(fresh->GetIndexServerAccessToken(), "tok-Geheim-42");
}

TEST_F(DiskSpaceOptionsTest, LineHeightIsNeverWrittenAndAnOldValueIsRemoved) {
  {
    auto options = Make();
    // 40 differs from the default of 22, so the element is missing because the property is not
    // stored and not because the value equals the default.
    options->SetLineHeight(40);
    options->WriteOptions();
  }
  EXPECT_EQ(ReadText(fFile).find("LineHeight"), std::string::npos);

  // A file of an older program with the value and the retired elements.
  std::string text = ReadText(fFile);
  // Searches from the end for the closing root tag, so the new elements become direct children of
  // the root.
  const size_t close = text.rfind("</GlobalOptions>");
  ASSERT_NE(close, std::string::npos);
  text.insert(close, "<LineHeight>40</LineHeight><PrintMarginLeft>150</PrintMarginLeft>"
                     "<PrintMarginBottom>99</PrintMarginBottom>");
  WriteText(fFile, text);
  {
    auto options = Make();
    // The retired margins still reach the printer medium (tenths of a millimetre
    // to millimetres).
    EXPECT_EQ(options->GetMedia()->GetItem(TMediaType::cmPrinter)->GetPrintMargins().Left, 15);
    // 99 tenths of a millimetre become 9 whole millimetres in the medium, and the getter turns
    // these back into 90; the last digit is lost on the way.
    EXPECT_EQ(options->GetPrintMarginBottom(), 90);
    options->WriteOptions();
  }
  const std::string rewritten = ReadText(fFile);
  // Reading the old elements must not bring them back on writing. The check for "UseRibbonUI"
  // below shows that the file still has its ordinary settings.
  for (const char* gone : {"LineHeight", "PrintMarginLeft", "PrintMarginBottom",
                           "CdoTransportSettings", "CheckAllMatchingPatterns"})
    EXPECT_EQ(rewritten.find(gone), std::string::npos) << gone;
  EXPECT_NE(rewritten.find("UseRibbonUI"), std::string::npos);
}

/// Sets the "Version" attribute of the root element of the file.
void SetFileVersion(const std::string& pFile, const std::string& pVersion) {
  // Replaces what stands between the quotes, whatever its length. The assertion leaves this helper
  // and not the calling test, so a file without the attribute stays as it was.
  std::string text = ReadText(pFile);
  const size_t at = text.find("Version=\"");
  ASSERT_NE(at, std::string::npos);
  // Nine is the length of the searched text including its opening quote, so the value starts at at
  // + 9 and ends before the next quote.
  const size_t end = text.find('"', at + 9);
  text.replace(at + 9, end - at - 9, pVersion);
  WriteText(pFile, text);
}

// Shows that the migration hangs on the version of the file: it adds the legend when a version 2
// file is read, and leaves the user's choice alone once the file has been written in the current
// version.
TEST_F(DiskSpaceOptionsTest, AVersion2FileWithChartShowLegendGainsTheTreeMapLegendOnce) {
  const auto withoutLegend = TTreeMapAdditionalOptions{TTreeMapAdditionalOption::tmoShowExtensions};
  {
    auto options = Make();
    options->WriteOptions();
  }
  // The file comes from the current code and just has its version number changed, so the version
  // is what sets the migration off.
  SetFileVersion(fFile, "2");
  auto options = Make();
  ASSERT_EQ(options->GetLastReadVersion(), TVersion::Create(2, 0, 0, 0));
  // Both values are set in memory and the file is then read again. ReadOptions(false) is expected
  // to keep them, so the migration finds a chart legend and a tree map without one.
  options->SetTreeMapAdditionalOptions(withoutLegend);
  options->SetChartShowLegend(true);
  options->ReadOptions(false);
  auto expected = withoutLegend;
  // The legend is added to the existing choice; tmoShowExtensions must survive.
  expected.Include(TTreeMapAdditionalOption::tmoShowLegend);
  EXPECT_EQ(options->GetTreeMapAdditionalOptions(), expected);

  // Written again, the file is of the current version: the user's choice to
  // go without the legend stays.
  options->SetTreeMapAdditionalOptions(withoutLegend);
  // WriteOptions stamps the file with version 4, so the read that follows has nothing to migrate
  // although the chart legend is still on.
  options->WriteOptions();
  options->ReadOptions(false);
  EXPECT_EQ(options->GetLastReadVersion(), TVersion::Create(4, 0, 0, 0));
  EXPECT_EQ(options->GetTreeMapAdditionalOptions(), withoutLegend);
}

TEST_F(DiskSpaceOptionsTest, WithoutAFileNothingIsMigrated) {
  // No WriteOptions comes before this, so the file does not exist. The values are those of the
  // version 2 test, and the missing file is what makes the outcome differ.
  auto options = Make();
  const auto withoutLegend = TTreeMapAdditionalOptions{TTreeMapAdditionalOption::tmoShowExtensions};
  options->SetTreeMapAdditionalOptions(withoutLegend);
  options->SetChartShowLegend(true);
  options->ReadOptions(false);
  EXPECT_EQ(options->GetTreeMapAdditionalOptions(), withoutLegend);
}

TEST_F(DiskSpaceOptionsTest, AVersion3FileHandsItsCdoSettingsToTheMailTransport) {
  {
    auto options = Make();
    options->WriteOptions();
  }
  // The version is changed before the old element is put in; SetFileVersion writes the file, so
  // the text has to be read again afterwards.
  SetFileVersion(fFile, "3");
  std::string text = ReadText(fFile);
  text.insert(text.rfind("</GlobalOptions>"),
              "<CdoTransportSettings Type=\"TCdoTransportSettings\">"
              "<ServerAddress>smtp.example.org</ServerAddress><ServerPort>587</ServerPort>"
              "<Username>mailer</Username></CdoTransportSettings>");
  WriteText(fFile, text);

  // There is no call of ReadOptions here: making the object already reads the file and moves the
  // old mail settings to their new place.
  auto options = Make();
  EXPECT_EQ(options->GetMailTransportSettings()->GetServerAddress(), "smtp.example.org");
  EXPECT_EQ(options->GetMailTransportSettings()->GetServerPort(), 587);
  EXPECT_EQ(options->GetMailTransportSettings()->GetUsername(), "mailer");
}

TEST_F(DiskSpaceOptionsTest, ThePdfMediumNeverAppendsAfterARead) {
  auto options = Make();
  // The setter reaches the PDF medium as well, which the assertion confirms. The false found later
  // is therefore the work of the read and not of the setter.
  options->SetAppendtoFiles(true);
  ASSERT_TRUE(options->GetMedia()->GetItem(TMediaType::cmPDF)->GetAppendtoFiles());
  options->ReadOptions(false);
  EXPECT_FALSE(options->GetMedia()->GetItem(TMediaType::cmPDF)->GetAppendtoFiles());
  EXPECT_TRUE(options->GetAppendtoFiles());
  // The other media keep the value, so the read resets the PDF medium alone and not the setting as
  // a whole.
  for (TMediaType medium :
       {TMediaType::cmText, TMediaType::cmCSV, TMediaType::cmHTML, TMediaType::cmExcel})
    EXPECT_TRUE(options->GetMedia()->GetItem(medium)->GetAppendtoFiles());
}

// ---------------------------------------------------------------------------
// Defaults, view mode and expand level

TEST_F(DiskSpaceOptionsTest, DefaultsAreThoseOfTheLayer) {
  auto options = Make();
  EXPECT_EQ(options->GetCurrentVersion(), TVersion::Create(4, 0, 0, 0));
  EXPECT_EQ(options->GetViewMode(), cAllocatedColumn);
  EXPECT_EQ(options->GetSortBy(), cAllocatedColumn);
  EXPECT_FALSE(options->GetFilteredViewType().IsValid());
  // 50 * 1024 * 1024 bytes. The tests of the expand level below start from this size and from the
  // column checked next.
  EXPECT_EQ(options->GetFinalExpandSize(), 52428800);
  EXPECT_EQ(options->GetFinalExpandLevel().MetaData, cAllocatedColumn);
  // The sets are compared as bit patterns. Here 5 means the bits of value 1 and 4;
  // SetFilesInTree(true) adds the bit of value 2, which makes 7.
  EXPECT_EQ(options->GetFinalExpandLevel().HierarchicalObjectTypes.Bits(), 5u);
  EXPECT_EQ(options->GetTreeMapAdditionalOptions().Bits(), 4590u);
  // The one flag set is heoUseBackupPrivilege, which the tests below expect to stay on when other
  // flags are added.
  EXPECT_EQ(options->GetHierarchicalEnumeratorOptions().Bits(), 16u);
  EXPECT_EQ(options->GetAuthTypesToTest().Bits(), 15u);
  EXPECT_EQ(options->GetHistoryShowTypes().Bits(), 3u);
  // A new object starts with suAuto although the property table declares suMega as the default.
  EXPECT_EQ(options->GetSizeUnit(), TSizeUnit::suAuto);
  EXPECT_EQ(options->GetDecimals(), 1);
  EXPECT_TRUE(options->GetTreemapEnableDragDrop());
  EXPECT_EQ(options->GetChartTypeOnChartPageID(), TKnownPresenters::PieChart);
  EXPECT_EQ(options->GetUsageCount(), 0u);
  EXPECT_TRUE(options->GetContextMenuEntries().Empty());
  EXPECT_EQ(options->GetChartColor()->size(), 13u);
  EXPECT_EQ(options->GetChartColor()->front(), 0x9D7C22);
  EXPECT_EQ(options->GetUniChartColor(), 0xF0B990);
  EXPECT_EQ(options->GetColorFullCompressed(), 0xFF2020);
  // The text masks are also kept process-wide, and making a settings object already puts its own
  // there.
  EXPECT_EQ(TSettingsProcessValues::GetPlainTextMasks(), options->GetTextExtensions());
  EXPECT_EQ(options->GetContentIncludeGroups().size(), 2u);
  EXPECT_EQ(options->GetContentExcludeGroups().size(), 6u);
  EXPECT_NE(options->GetFileTypes(), nullptr);
  EXPECT_NE(options->GetUserLogins(), nullptr);
  EXPECT_NE(options->GetEstimatedItemCount(), nullptr);
  EXPECT_FALSE(options->GetReadOnlyMode()); // the test program has no READONLY
  EXPECT_TRUE(options->AllowRenaming());
  // Restricted mode is looked at by the two questions below, not by the stored settings, so
  // setting it takes effect without a reload.
  options->SetRestrictedMode(true);
  EXPECT_FALSE(options->AllowRenaming());
  EXPECT_FALSE(options->ShowExplorerContextMenuInCharts());
}

TEST_F(DiskSpaceOptionsTest, DarkModeSwitchesTheFixedColours) {
  auto options = Make();
  EXPECT_EQ(options->GetGroupBackgroundColor(), 0xD1C2AB);
  // The colours are not settings of their own here: the same getters answer with a second set of
  // values as soon as the style is a dark one.
  options->SetUIStyle(TUIStyle::DarkDirectoryTree);
  EXPECT_TRUE(options->IsDarkMode());
  EXPECT_EQ(options->GetGroupBackgroundColor(), 0x695D4C);
  EXPECT_EQ(options->GetColorFullCompressed(), 0xFFDD99);
  EXPECT_EQ(options->GetColorPartialCompressed(), 0xFFBB99);
}

// A size limit makes sense on a size column. Setting the size therefore moves the expand level to
// the column that percentages are based on, whatever column it had before.
TEST_F(DiskSpaceOptionsTest, FinalExpandSizePutsTheLevelOnTheColumnOfThePercentages) {
  auto options = Make();
  ASSERT_EQ(options->GetDefaultViewTypeForPercent(), cAllocatedColumn);
  TRecursionLevel level = options->GetFinalExpandLevel();
  // Puts the level on the file count, a column where a number of bytes has no meaning, so that the
  // move made by the next setter can be seen.
  level.MetaData = cFilesColumn;
  options->SetFinalExpandLevel(level);
  options->SetFinalExpandSize(100 * 1024 * 1024);
  EXPECT_EQ(options->GetFinalExpandLevel().MetaData, cAllocatedColumn);
  EXPECT_EQ(options->GetFinalExpandSize(), 104857600);

  // With the size column in view, the percentages are based on it, and the next size set takes the
  // level there: the column is looked up at the time of the call.
  options->SetViewMode(cSizeColumn);
  ASSERT_EQ(options->GetDefaultViewTypeForPercent(), cSizeColumn);
  options->SetFinalExpandSize(1024);
  EXPECT_EQ(options->GetFinalExpandLevel().MetaData, cSizeColumn);
}

TEST_F(DiskSpaceOptionsTest, ViewModeTakesOnlyItsFourColumnsAndMovesThePercentBase) {
  // A valid column, but not one of the four that the view mode takes.
  const TShellColumnId name{cMetaDataFormatId, ViewType::vt_Name};
  // The steps are set one after the other and the three columns checked at the end. A refused
  // column leaves a new object's values, which is the allocated column in all three places.
  const struct {
    std::vector<TShellColumnId> Steps;
    TShellColumnId ViewMode;
    TShellColumnId PercentBase;
    TShellColumnId LevelColumn;
  } cases[] = {
      {{cSizeColumn}, cSizeColumn, cSizeColumn, cSizeColumn},
      {{cFilesColumn}, cFilesColumn, cFilesColumn, cAllocatedColumn},
      {{cPercentColumn}, cPercentColumn, cAllocatedColumn, cAllocatedColumn},
      {{cFilesColumn, cPercentColumn}, cPercentColumn, cSizeColumn, cAllocatedColumn},
      {{cSizeColumn, cPercentColumn}, cPercentColumn, cSizeColumn, cSizeColumn},
      {{name}, cAllocatedColumn, cAllocatedColumn, cAllocatedColumn},
      {{cCDSizeColumn}, cAllocatedColumn, cAllocatedColumn, cAllocatedColumn},
      {{TShellColumnId{}}, cAllocatedColumn, cAllocatedColumn, cAllocatedColumn},
  };
  for (const auto& item : cases) {
    // A new object for each case, because the result depends on what was in view before: percent
    // alone is based on the allocated column, while percent after files is based on the size
    // column.
    auto options = Make();
    for (const TShellColumnId& step : item.Steps)
      options->SetViewMode(step);
    EXPECT_EQ(options->GetViewMode(), item.ViewMode) << item.Steps.back().PropertyId;
    EXPECT_EQ(options->GetDefaultViewTypeForPercent(), item.PercentBase)
        << item.Steps.back().PropertyId;
    EXPECT_EQ(options->GetFinalExpandLevel().MetaData, item.LevelColumn)
        << item.Steps.back().PropertyId;
  }
  auto options = Make();
  // The second way in: a view type is turned into its column and ends in the same state as
  // SetViewMode.
  options->SetViewType(TViewType::vt_Size);
  EXPECT_EQ(options->GetViewMode(), cSizeColumn);
  EXPECT_EQ(options->GetViewType(), TViewType::vt_Size);
}

// ---------------------------------------------------------------------------
// Update levels

TEST_F(DiskSpaceOptionsTest, SettersReportTheirLevelOnceAndNothingForAnUnchangedValue) {
  using TOptions = TVELLDiskSpaceGlobalOptions;
  using L = TUpdateLevel;
  // Each change sets a value other than the initial one; made twice, the
  // second finds the value unchanged.
  const struct {
    // The name goes into the failure message, the change is the setter with a value that differs
    // from the initial one, and the level is the single report expected.
    const char* Name;
    std::function<void(TOptions&)> Change;
    L Level;
  } cases[] = {
      {"ChartSegmentGradient", [](TOptions& o) { o.SetChartSegmentGradient(true); }, L::ualRepaint},
      {"DateTimeFormat", [](TOptions& o) { o.SetDateTimeFormat(TDateFormat::dfDateTimeShort); },
       L::ualRepaint},
      {"ShowGridLines", [](TOptions& o) { o.SetShowGridLines(true); }, L::ualQuick},
      {"SizeUnit", [](TOptions& o) { o.SetSizeUnit(TSizeUnit::suGiga); }, L::ualQuick},
      {"SortBy", [](TOptions& o) { o.SetSortBy(cSizeColumn); }, L::ualQuick},
      {"Decimals", [](TOptions& o) { o.SetDecimals(4); }, L::ualQuick},
      {"ViewMode", [](TOptions& o) { o.SetViewMode(cSizeColumn); }, L::ualQuick},
      {"MatchNormalizedText", [](TOptions& o) { o.SetMatchNormalizedText(true); }, L::ualFull},
      {"ShowCheckBoxesInDetails", [](TOptions& o) { o.SetShowCheckBoxesInDetails(true); },
       L::ualConfigChanged},
      {"RestrictedMode", [](TOptions& o) { o.SetRestrictedMode(true); }, L::ualConfigChanged},
      {"TreemapEnableDragDrop", [](TOptions& o) { o.SetTreemapEnableDragDrop(false); },
       L::ualConfigChanged},
      {"Chart3D", [](TOptions& o) { o.SetChart3D(true); }, L::ualConfigChanged},
      {"ChartHistoryEqualizeSeries", [](TOptions& o) { o.SetChartHistoryEqualizeSeries(true); },
       L::ualConfigChanged},
      {"ChartHistoryIgnoreExcludePattern",
       [](TOptions& o) { o.SetChartHistoryIgnoreExcludePattern(true); }, L::ualConfigChanged},
      {"ChartHorizontalGrid", [](TOptions& o) { o.SetChartHorizontalGrid(false); },
       L::ualConfigChanged},
      {"ChartOtherSliceValue", [](TOptions& o) { o.SetChartOtherSliceValue(5); },
       L::ualConfigChanged},
      {"ChartShowFreeSpace", [](TOptions& o) { o.SetChartShowFreeSpace(false); },
       L::ualConfigChanged},
      {"ChartShowCosts", [](TOptions& o) { o.SetChartShowCosts(true); }, L::ualConfigChanged},
      {"ChartShowGradient", [](TOptions& o) { o.SetChartShowGradient(true); }, L::ualConfigChanged},
      {"ChartShowLabels", [](TOptions& o) { o.SetChartShowLabels(false); }, L::ualConfigChanged},
      {"ChartShowLegend", [](TOptions& o) { o.SetChartShowLegend(true); }, L::ualConfigChanged},
      {"ChartShowZeroInHistory", [](TOptions& o) { o.SetChartShowZeroInHistory(true); },
       L::ualConfigChanged},
      {"ChartTreemap3D", [](TOptions& o) { o.SetChartTreemap3D(true); }, L::ualConfigChanged},
      {"ChartVerticalGrid", [](TOptions& o) { o.SetChartVerticalGrid(false); },
       L::ualConfigChanged},
      {"ChartShowGrid", [](TOptions& o) { o.SetChartShowGrid(true); }, L::ualConfigChanged},
      {"LineHeight", [](TOptions& o) { o.SetLineHeight(30); }, L::ualConfigChanged},
      {"DriveListShowShellObjectNames",
       [](TOptions& o) { o.SetDriveListShowShellObjectNames(true); }, L::ualConfigChanged},
      {"TooltipStyle", [](TOptions& o) { o.SetTooltipStyle(TTooltipStlye::ContentPreview); },
       L::ualConfigChanged},
      {"FinalExpandLevel",
       [](TOptions& o) {
         // The object types are the same five as at the start, so the column, the size and the
         // flag make the difference to the current level.
         o.SetFinalExpandLevel(TRecursionLevel::Create(cSizeColumn, 1000, false,
                                                       THierarchicalObjectTypes::FromBits(5)));
       },
       L::ualConfigChanged},
      {"FilesInTree", [](TOptions& o) { o.SetFilesInTree(true); }, L::ualConfigChanged},
      {"GroupExtensionsByFileType", [](TOptions& o) { o.SetGroupExtensionsByFileType(false); },
       L::ualConfigChanged},
      {"GroupScans", [](TOptions& o) { o.SetGroupScans(true); }, L::ualConfigChanged},
      {"HideSmallFolders", [](TOptions& o) { o.SetHideSmallFolders(true); }, L::ualConfigChanged},
      {"HideEmptyFolders", [](TOptions& o) { o.SetHideEmptyFolders(true); }, L::ualConfigChanged},
      {"ChartHistoryShowMarks", [](TOptions& o) { o.SetChartHistoryShowMarks(false); },
       L::ualConfigChanged},
      {"HistoryShowTotalDiskSpace", [](TOptions& o) { o.SetHistoryShowTotalDiskSpace(true); },
       L::ualConfigChanged},
      {"HistoryShowTypes",
       [](TOptions& o) { o.SetHistoryShowTypes({THistoryShowType::st_average}); },
       L::ualConfigChanged},
      {"ChartShowPointsInLineSeries", [](TOptions& o) { o.SetChartShowPointsInLineSeries(true); },
       L::ualConfigChanged},
      {"ShowPrecedingValuesInNameColumn",
       [](TOptions& o) { o.SetShowPrecedingValuesInNameColumn(false); }, L::ualConfigChanged},
      {"ShowSmallChartLabels", [](TOptions& o) { o.SetShowSmallChartLabels(false); },
       L::ualConfigChanged},
      {"ReadOnlyMode", [](TOptions& o) { o.SetReadOnlyMode(true); }, L::ualConfigChanged},
      {"RefreshInterval", [](TOptions& o) { o.SetRefreshInterval(5000); }, L::ualConfigChanged},
      {"TouchMode", [](TOptions& o) { o.SetTouchMode(TTouchMode::tmTouch); }, L::ualConfigChanged},
      {"UIStyle", [](TOptions& o) { o.SetUIStyle(TUIStyle::Dark); }, L::ualConfigChanged},
      {"UpdateRightPane", [](TOptions& o) { o.SetUpdateRightPane(false); }, L::ualConfigChanged},
      {"TreeMapAdditionalOptions", [](TOptions& o) { o.SetTreeMapAdditionalOptions({}); },
       L::ualConfigChanged},
      {"TreeMapBorderWidth", [](TOptions& o) { o.SetTreeMapBorderWidth(4); }, L::ualConfigChanged},
      {"TreeMapCellPadding", [](TOptions& o) { o.SetTreeMapCellPadding(6); }, L::ualConfigChanged},
      {"FilteredViewType", [](TOptions& o) { o.SetFilteredViewType(cFilesColumn); },
       L::ualConfigChanged},
  };
  for (const auto& item : cases) {
    // A new object per case, so that one setter's change cannot turn another's value into an
    // unchanged one.
    auto options = Make();
    std::vector<TUpdateLevel> levels;
    options->AddChangeHandler(
        [&levels](TVellGlobalOptions&, TUpdateLevel pLevel) { levels.push_back(pLevel); });
    // The first call reports and the second finds its value already there. Comparing with a list
    // of one element checks the level, that there was a report, and that there was no second one.
    item.Change(*options);
    item.Change(*options);
    EXPECT_EQ(levels, std::vector<TUpdateLevel>{item.Level}) << item.Name;
  }
}

TEST_F(DiskSpaceOptionsTest, SettingTheCurrentValueReportsNothing) {
  auto options = Make();
  int changes = 0;
  // One counter serves the whole test, so a report from any setter below makes it differ from 0.
  options->AddChangeHandler([&changes](TVellGlobalOptions&, TUpdateLevel) { ++changes; });
  // The current value is read and set again. This also covers getters that give a value in another
  // form than the one stored: the setter has to see it as unchanged.
  options->SetChartSegmentGradient(options->GetChartSegmentGradient());
  options->SetShowGridLines(options->GetShowGridLines());
  options->SetSizeUnit(options->GetSizeUnit());
  options->SetDecimals(options->GetDecimals());
  options->SetSortBy(options->GetSortBy());
  options->SetViewMode(options->GetViewMode());
  options->SetMatchNormalizedText(options->GetMatchNormalizedText());
  options->SetUIStyle(options->GetUIStyle());
  options->SetTouchMode(options->GetTouchMode());
  options->SetChart3D(options->GetChart3D());
  options->SetChartShowLegend(options->GetChartShowLegend());
  options->SetLineHeight(options->GetLineHeight());
  options->SetFinalExpandLevel(options->GetFinalExpandLevel());
  options->SetFilesInTree(options->GetFilesInTree());
  options->SetTreeMapAdditionalOptions(options->GetTreeMapAdditionalOptions());
  options->SetHistoryShowTypes(options->GetHistoryShowTypes());
  options->SetFilteredViewType(options->GetFilteredViewType());
  options->SetDateTimeFormat(options->GetDateTimeFormat());
  options->SetRefreshInterval(options->GetRefreshInterval());
  EXPECT_EQ(changes, 0);
  // Plain setters never report.
  options->SetChartSegmentZoom(5);
  options->SetIncludeUnit(TIncludeUnit::iuAlways);
  options->SetExportTitle("Report");
  options->SetSingleThreadedFileOperations(true);
  // These four do change their values, yet the counter is still 0: no listener is told, so a view
  // that shows them must not wait for a report.
  EXPECT_EQ(changes, 0);
}

// ---------------------------------------------------------------------------
// Context-menu entries (D8)

TEST_F(DiskSpaceOptionsTest, StartAndResetAssignTheEntriesWithoutWritingTheVerbs) {
  // The counting class shows whether the verbs would be written, which the stored set alone cannot
  // tell.
  auto options = Make<TCountingOptions>();
  // As the first object made in the test it is the singleton, and the setter below behaves
  // differently for that one.
  ASSERT_EQ(TVellGlobalOptions::Instance(), options.get());
  EXPECT_EQ(options->fApplyCalls, 0);
  EXPECT_TRUE(options->GetContextMenuEntries().Empty());
  options->ResetToFactorySettings();
  // A reset assigns the entries without going through the setter's writing part, so the count
  // stays 0.
  EXPECT_EQ(options->fApplyCalls, 0);
  EXPECT_TRUE(options->GetContextMenuEntries().Empty());

  // The singleton's setter applies the set.
  options->SetContextMenuEntries({TContextMenuEntry::Main});
  EXPECT_EQ(options->fApplyCalls, 1);
  EXPECT_EQ(options->fApplied, TContextMenuEntries{TContextMenuEntry::Main});

  // Another object only stores it.
  auto other = Make<TCountingOptions>();
  // Makes sure that the second object is not the singleton; otherwise the check for no call would
  // test the wrong case.
  ASSERT_NE(TVellGlobalOptions::Instance(), other.get());
  other->SetContextMenuEntries({TContextMenuEntry::FileSearch});
  EXPECT_EQ(other->fApplyCalls, 0);
  EXPECT_EQ(other->GetContextMenuEntries(), TContextMenuEntries{TContextMenuEntry::FileSearch});
}

TEST_F(DiskSpaceOptionsTest, AssignToGlobalInstanceMakesTheObjectTheSingleton) {
  // EXPECT_THROW checks the type but not the text. The inner block therefore checks the message
  // and throws the same exception again for the outer macro.
  EXPECT_THROW(
      {
        try {
          TVELLDiskSpaceGlobalOptions::Instance();
        } catch (const EInvalidOperation& error) {
          EXPECT_STREQ(error.what(), "TGlobalOptions.Instance must be assigned when calling this "
                                     "method, but it is not assigned.");
          throw;
        }
      },
      EInvalidOperation);
  // The first object takes the place of the singleton by being made, and the second leaves it
  // there until AssignToGlobalInstance is called.
  auto first = Make();
  auto second = Make();
  EXPECT_EQ(&TVELLDiskSpaceGlobalOptions::Instance(), first.get());
  second->AssignToGlobalInstance();
  EXPECT_EQ(&TVELLDiskSpaceGlobalOptions::Instance(), second.get());
  // The former singleton is destroyed while another holds the place. Its destruction must not
  // clear the pointer, which would make the next call throw.
  first.reset();
  EXPECT_EQ(&TVELLDiskSpaceGlobalOptions::Instance(), second.get());
}

// ---------------------------------------------------------------------------
// Sign-in values (S10)

TEST_F(DiskSpaceOptionsTest, SignInValuesComeFromTheRegistryThroughTheAllowlist) {
  // The sink is kept by the test as well, so the warnings can be counted; TearDown takes it out
  // again.
  auto sink = std::make_shared<TCollectingSink>();
  SetMessageSink(sink);
  auto options = Make();
  EXPECT_EQ(options->GetAADRedirectURI(), "");
  EXPECT_EQ(options->GetAADApplicationID(), "");

  // The setter writes to the registry, and the getter reads from there. The settings file has no
  // part in it.
  options->SetAADRedirectURI("https://login.example.org/callback");
  options->SetAADApplicationID("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  EXPECT_EQ(options->GetAADRedirectURI(), "https://login.example.org/callback");
  EXPECT_EQ(options->GetAADApplicationID(), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  // The machine hive is read-only here: the values are per-user.
  EXPECT_EQ(TRegUtils::GetKeyString(TVellGlobalOptions::DefaultRegPath(), "AADRedirectURI", "",
                                    HKEY_CURRENT_USER),
            "https://login.example.org/callback");

  // Values planted in the registry that fail the allowlist are ignored.
  const struct {
    // Covers a scheme other than https, a user name before the host, a blank, a scheme that runs
    // script, a text that is no GUID, and a brace that is opened but not closed.
    const char* Name;
    const char* Value;
  } planted[] = {
      {"AADRedirectURI", "http://attacker.example/collect"},
      {"AADRedirectURI", "https://user@attacker.example/"},
      {"AADRedirectURI", "https:// spaced.example"},
      {"AADRedirectURI", "javascript:alert(1)"},
      {"AADApplicationID", "not-a-guid"},
      {"AADApplicationID", "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"},
  };
  for (const auto& item : planted) {
    // Writes past the setter, which would throw for such a value. The getter thus has to check the
    // value on reading too, and answer with the empty string.
    TRegUtils::SetKeyString(TVellGlobalOptions::DefaultRegPath(), item.Name, item.Value,
                            HKEY_CURRENT_USER);
    // Compared through string_view because comparing two const char pointers would compare
    // addresses and not the names.
    const std::string value = std::string_view(item.Name) == "AADRedirectURI"
                                  ? options->GetAADRedirectURI()
                                  : options->GetAADApplicationID();
    EXPECT_EQ(value, "") << item.Value;
  }
  // At least one warning for each of the six values. More are allowed, since the test does not fix
  // how often a getter looks at the registry.
  EXPECT_GE(sink->CountContaining(TMessageLevel::mlWarning, "is not accepted"), 6u);

  // The setter refuses with an exception, where the getter ignores with a warning: a caller can be
  // told, while a value that is already stored must not stop the program.
  EXPECT_THROW(options->SetAADRedirectURI("http://plain.example/"), EInvalidArgumentValue);
  EXPECT_THROW(options->SetAADApplicationID("12345"), EInvalidArgumentValue);
  // Braces are fine when both are there, and upper-case digits and an upper-case scheme count the
  // same as lower-case ones.
  EXPECT_TRUE(TVELLDiskSpaceGlobalOptions::IsValidAADApplicationID(
      "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"));
  EXPECT_TRUE(TVELLDiskSpaceGlobalOptions::IsValidAADRedirectURI("HTTPS://Example.org"));
}

TEST_F(DiskSpaceOptionsTest, TheSharePointLoginHostIsAnHttpsHostWithTheCloudsAsDefault) {
  auto options = Make();
  // Without a registry value the getter gives this host, where the redirect URI and the
  // application ID give an empty string.
  EXPECT_EQ(options->GetSharePointLoginHost(), "https://login.microsoftonline.com");
  options->SetSharePointLoginHost("https://login.microsoftonline.us");
  EXPECT_EQ(options->GetSharePointLoginHost(), "https://login.microsoftonline.us");
  // The cases go straight to the check, and the refused ones also through the setter and the
  // registry.
  struct TCase {
    const char* Value;
    bool Valid;
  };
  // A port and upper-case letters are accepted. Anything beyond scheme, host and port is not: no
  // user name, no path, no query, no blank, and the host must not be empty.
  for (const TCase& test : {TCase{"https://login.partner.example:8443", true}, TCase{"HTTPS://Login.Example", true},
                            TCase{"http://login.example", false}, TCase{"https://", false},
                            TCase{"https://user@attacker.example", false}, TCase{"https://login.example/path", false},
                            TCase{"https://login.example?x", false}, TCase{"https://login example", false}}) {
    SCOPED_TRACE(test.Value);
    EXPECT_EQ(TVELLDiskSpaceGlobalOptions::IsValidSharePointLoginHost(test.Value), test.Valid);
    // An accepted value is not set, so the loop leaves the host set above alone until the first
    // refused value is planted in its place.
    if (!test.Valid) {
      EXPECT_THROW(options->SetSharePointLoginHost(test.Value), EInvalidArgumentValue);
      // Planted in the registry, it is ignored: the default again.
      TRegUtils::SetKeyString(TVellGlobalOptions::DefaultRegPath(), "SharePointLoginHost", test.Value,
                              HKEY_CURRENT_USER);
      EXPECT_EQ(options->GetSharePointLoginHost(), "https://login.microsoftonline.com");
    }
  }
  // The empty string is not refused as an invalid host; it stands for going back to the default,
  // and it clears the refused value left by the loop.
  options->SetSharePointLoginHost("");
  EXPECT_EQ(options->GetSharePointLoginHost(), "https://login.microsoftonline.com");
}

/// The child half of the command-line test: runs only when the parent started
/// this program with crafted switches.
TEST_F(DiskSpaceOptionsTest, DISABLED_CommandLineChildSeesOnlyTheRegistryValues) {
  // The crafted values are on this process's command line ...
  ASSERT_EQ(TVellCommandLineParser::FindPathAfterSwitch("AADRedirectURI"),
            "https://attacker.example/collect");
  // The object is made in the child process, whose own temporary registry folders are empty.
  auto options = Make();
  // ... and do not reach the settings: with an empty registry the values are empty,
  EXPECT_EQ(options->GetAADRedirectURI(), "");
  EXPECT_EQ(options->GetAADApplicationID(), "");
  // and a registry value is what counts.
  options->SetAADRedirectURI("https://login.example.org/callback");
  // Shows that the registry value wins while the other address is still on the command line.
  EXPECT_EQ(options->GetAADRedirectURI(), "https://login.example.org/callback");
}

// A process has its command line fixed at its start, so the test starts this program a second time
// with the crafted switches and goes by the exit code of that run.
TEST_F(DiskSpaceOptionsTest, CraftedCommandLineValuesAreIgnored) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's report would interleave with this one; its exit code tells.
    if (int quiet = open("/dev/null", O_WRONLY); quiet >= 0)
      dup2(quiet, STDOUT_FILENO);
    // The filter picks the one child test, and the extra switch is needed because its name starts
    // with DISABLED_. The switches under test follow as pairs of name and value, and the null
    // pointer ends the list as execv requires.
    const char* arguments[] = {
        "test_settings",
        "--gtest_filter=DiskSpaceOptionsTest.DISABLED_CommandLineChildSeesOnlyTheRegistryValues",
        "--gtest_also_run_disabled_tests",
        "/AADRedirectURI",
        "https://attacker.example/collect",
        "/AADApplicationID",
        "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
        nullptr};
    // Runs the same program file again. The call does not return when it succeeds, so the new
    // process begins without the state of this one.
    execv("/proc/self/exe", const_cast<char* const*>(arguments));
    // Reached if execv fails. _exit ends the copy at once, without going on through the remaining
    // tests, and 127 makes the parent's check for 0 fail.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit code has a meaning only if the child ended normally; a child ended by a signal stops
  // the test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "the child failed; run its filter with --gtest_also_run_disabled_tests to see why";
}

// ---------------------------------------------------------------------------
// Assign, media values, providers

TEST_F(DiskSpaceOptionsTest, AssignCopiesTheCollectionsWithoutSharingThem) {
  // The source gets an entry in several kinds of collection, among them maps, lists and objects
  // with settings of their own. Each must arrive in the target as a copy.
  auto source = Make();
  auto target = Make();
  source->SetUseRibbonUI(false);
  source->GetEstimatedItemCount()->AddOrSetValue("/data", TItemCount{120, 7});
  // Asking for the index of an unknown name adds it. That is why the target is expected to have
  // the name at index 0.
  source->GetCustomColumnsMapper()->GetIndex("Owner: alice");
  source->GetShowThumbnailView()->AddOrSetValue(TKnownPresenters::Treemap, true);
  source->GetListPresenterColumns()->AddOrSetValue(
      TKnownPresenters::DetailsList, CreateViewTypeColumns(TKnownPresenters::DetailsList));
  source->GetMailTransportSettings()->SetServerAddress("smtp.example.org");
  source->GetFileAges()->Assign({3, 9});

  target->Assign(*source);
  EXPECT_FALSE(target->GetUseRibbonUI());
  TItemCount count;
  ASSERT_TRUE(target->GetEstimatedItemCount()->TryGetValue("/data", count));
  EXPECT_EQ(count, (TItemCount{120, 7}));
  EXPECT_EQ(target->GetCustomColumnsMapper()->GetName(0), "Owner: alice");
  EXPECT_EQ(target->GetShowThumbnailView()->at(TKnownPresenters::Treemap), true);
  ASSERT_EQ(target->GetListPresenterColumns()->count(TKnownPresenters::DetailsList), 1u);
  // Compares the pointers: the columns in the map must be new objects, not just a new map that
  // points to the source's columns.
  EXPECT_NE(target->GetListPresenterColumns()->at(TKnownPresenters::DetailsList),
            source->GetListPresenterColumns()->at(TKnownPresenters::DetailsList));
  EXPECT_EQ(target->GetMailTransportSettings()->GetServerAddress(), "smtp.example.org");
  EXPECT_NE(target->GetMailTransportSettings(), source->GetMailTransportSettings());
  EXPECT_EQ(target->GetFileAges()->ToVector(), (std::vector<int64_t>{3, 9}));

  // Later changes of the source do not show in the target.
  source->GetEstimatedItemCount()->AddOrSetValue("/data", TItemCount{1, 1});
  ASSERT_TRUE(target->GetEstimatedItemCount()->TryGetValue("/data", count));
  // The source has 1 by now. The target still has the 120 of the copy, so the two dictionaries are
  // separate.
  EXPECT_EQ(count.Files, 120);
}

// One switch is kept in two places that must agree: the object types of the screen medium and
// those of the expand level.
TEST_F(DiskSpaceOptionsTest, FilesInTreeMovesTheScreenMediumAndTheExpandLevel) {
  auto options = Make();
  options->SetFilesInTree(true);
  EXPECT_TRUE(options->GetFilesInTree());
  // 7 is the starting 5 with the bit of value 2 added; switching off takes that bit out again and
  // gives 5.
  EXPECT_EQ(options->GetMedia()->GetItem(TMediaType::cmScreen)->IncludedObjectTypes().Bits(), 7u);
  EXPECT_EQ(options->GetFinalExpandLevel().HierarchicalObjectTypes.Bits(), 7u);
  options->SetFilesInTree(false);
  EXPECT_FALSE(options->GetFilesInTree());
  EXPECT_EQ(options->GetFinalExpandLevel().HierarchicalObjectTypes.Bits(), 5u);
}

TEST_F(DiskSpaceOptionsTest, SmallAccessorsFollowTheirRules) {
  auto options = Make();
  // A list is not a chart, so the getter answers with the pie chart. The tree map set next is
  // accepted.
  options->SetChartTypeOnChartPageID(TKnownPresenters::DetailsList);
  EXPECT_EQ(options->GetChartTypeOnChartPageID(), TKnownPresenters::PieChart);
  options->SetChartTypeOnChartPageID(TKnownPresenters::Treemap);
  EXPECT_EQ(options->GetChartTypeOnChartPageID(), TKnownPresenters::Treemap);

  // Two flags are added to the one set at the start, giving 1 + 16 + 2048 = 2065. An accessor that
  // replaced the set instead of changing its own bit would lose the 16.
  options->SetFollowReparsePoints(true);
  options->SetTrackSharePointFileVersions(true);
  EXPECT_TRUE(options->GetHierarchicalEnumeratorOptions().Contains(
      THierarchicalEnumeratorFlag::heoUseBackupPrivilege));
  EXPECT_EQ(options->GetHierarchicalEnumeratorOptions().Bits(), (1u | 16u | 2048u));
  options->SetFollowReparsePoints(false);
  EXPECT_FALSE(options->GetFollowReparsePoints());

  // These three settings are also kept process-wide, where code without a settings object reads
  // them, so the setters must update both places.
  options->SetDecimals(3);
  EXPECT_EQ(TSettingsProcessValues::GetExportSizeFormat().Decimals, 3);
  options->SetTextExtensions("*.md");
  EXPECT_EQ(TSettingsProcessValues::GetPlainTextMasks(), "*.md");
  options->SetDateTimeFormat(TDateFormat::dfDateISO);
  EXPECT_EQ(TSettingsProcessValues::GetItemDateFormat(), TDateFormat::dfDateISO);

  options->AddOrSetUserLogin("sharepoint://team", "");
  // Starts with a text that is not empty, so the check below can tell an empty password that was
  // read from a variable that was not touched.
  std::string password = "x";
  ASSERT_TRUE(options->GetUserLogins()->TryGetValue("sharepoint://team", password));
  EXPECT_EQ(password, "");

  options->IncUsageCount();
  EXPECT_EQ(options->GetUsageCount(), 0u);
  // Without a registered expression factory there is no expression; a caller has to expect null.
  // The test with the recording factory covers the other case.
  EXPECT_EQ(options->GetContentIncludeExpression(), nullptr);
  EXPECT_EQ(options->GetContentExcludeExpression(), nullptr);
}

TEST_F(DiskSpaceOptionsTest, TheProvidersAnswerTheSingletonsValues) {
  // A container of the test's own, so the registrations do not stay in the global one.
  TVellGlobalContainer container;
  RegisterDiskSpaceOptionsServices(container);
  container.Build();
  auto provider = container.Resolve<IFileTypeGroupsProvider>();
  // Without settings: the built-in groups, a list of its own for each caller.
  std::shared_ptr<IFileTypeGroups> builtIn = provider->GetFileTypes();
  ASSERT_NE(builtIn, nullptr);
  std::vector<std::string> captions, expected;
  for (const auto& group : builtIn->ToArray())
    captions.push_back(group->GetCaption());
  for (const auto& group : TStandardFileTypes().ToArray())
    expected.push_back(group->GetCaption());
  EXPECT_EQ(captions, expected);
  EXPECT_EQ(captions.back(), "Miscellaneous Files");
  // Empties the list it was given. The next call must still give all groups, which it would not if
  // callers shared one list.
  builtIn->Clear();
  EXPECT_EQ(provider->GetFileTypes()->Count(), static_cast<int32_t>(expected.size()));
  auto options = Make();
  // The same provider now answers with the very list of the settings object, so it looks for the
  // singleton at each call and does not keep its first answer.
  EXPECT_EQ(provider->GetFileTypes(), options->GetFileTypes());
  EXPECT_EQ(container.Resolve<IApplicationUsageCountProvider>()->GetUsageCount(), 0u);
}

TEST_F(DiskSpaceOptionsTest, TheMakersAddressesAreTheSettingsAndEmptyByDefault) {
  TVellGlobalContainer container;
  RegisterDiskSpaceOptionsServices(container);
  container.Build();
  // The addresses are process-wide. They are saved here, emptied for the test and put back at its
  // end.
  const TProductWebAddresses before = TProductInfo::WebAddresses();
  TProductInfo::SetWebAddresses({});
  {
    // Making the object with no file gives empty addresses, and the product pages made from them
    // are then empty as well, not a path without a host.
    auto options = Make();
    EXPECT_EQ(options->GetProductHomeURL(), "");
    EXPECT_EQ(options->GetKnowledgeBaseURL(), "");
    // Nothing of a maker's is built in: no page, no support address.
    EXPECT_EQ(TProductInfo::VellHomeURL(), "");
    EXPECT_EQ(ProductInfo().ProductPage(), "");
    EXPECT_EQ(ProductInfo().KnowledgeBasePage(), "");
    EXPECT_EQ(ProductInfo().HelpPage({}), "");
    EXPECT_EQ(ProductInfo().MailAddress(), "");
    options->SetProductHomeURL("https://www.maker.test");
    options->SetKnowledgeBaseURL("https://support.maker.test");
    EXPECT_EQ(TProductInfo::VellHomeURL(), "https://www.maker.test");
    // rfind with position 0 gives 0 exactly when the text starts with the address; the rest of the
    // page's path is left open.
    EXPECT_EQ(ProductInfo().ProductPage().rfind("https://www.maker.test/", 0), 0u);
    EXPECT_EQ(ProductInfo().KnowledgeBasePage().rfind("https://support.maker.test/", 0), 0u);
  }
  // The settings object has gone, and its address with it: the product information must not keep
  // answering with values of settings that no longer exist.
  EXPECT_EQ(TProductInfo::VellHomeURL(), "");
  TProductInfo::SetWebAddresses(before);
}

/// Records the group lists it is asked for.
class TRecordingExpressionFactory final : public IContentExpressionFactory {
public:
  // Kind says which factory method made the object and Groups what it was given. The other methods
  // give fixed answers, just enough to make the class complete.
  struct TExpression final : IExpression {
    std::string Kind;
    std::vector<std::string> Groups;
  // The tree operations are not used here.
  std::string ToString() const override { return {}; }
  std::string ToInvariantString() const override { return {}; }
  void SetActive(bool) override {}
  bool GetActive() const override { return true; }
  std::shared_ptr<IMatchResult> Matches(IMetaDataFormatter&) const override { return nullptr; }
  std::shared_ptr<IMultiExpression> AndWith(const std::shared_ptr<IExpression>&) override {
    return nullptr;
  }
  std::shared_ptr<IMultiExpression> OrWith(const std::shared_ptr<IExpression>&) override {
    return nullptr;
  }
  std::string ToXMLString() const override { return {}; }
  std::string ToRemoteQuery() const override { return {}; }
  std::string ToJSON() const override { return {}; }
  int32_t GetCost() const override { return 0; }
  bool IsEqualTo(const std::shared_ptr<IExpression>&) const override { return false; }
  std::shared_ptr<IExpression> Clone() const override { return nullptr; }
  };
  std::shared_ptr<IExpression>
  AndOfGroupsNotEqual(const std::vector<std::string>& pGroupCaptions) override {
    // Keeps the captions in the order given, so the test can compare the list as it was passed.
    auto result = std::make_shared<TExpression>();
    result->Kind = "and-not-equal";
    result->Groups = pGroupCaptions;
    return result;
  }
  std::shared_ptr<IExpression>
  OrOfGroupsEqual(const std::vector<std::string>& pGroupCaptions) override {
    auto result = std::make_shared<TExpression>();
    result->Kind = "or-equal";
    result->Groups = pGroupCaptions;
    return result;
  }
};

TEST_F(DiskSpaceOptionsTest, ContentExpressionsAreBuiltFromTheGroupListsByTheSearchEngine) {
  auto options = Make();
  // The settings object looks for the factory in the global container, so the test has to register
  // it there and take it out again.
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  container.RegisterType<IContentExpressionFactory, TRecordingExpressionFactory>();
  container.Build();
  // Both expressions are fetched while the factory is registered. The cast gives null if something
  // other than the recording factory made them.
  auto include = std::dynamic_pointer_cast<TRecordingExpressionFactory::TExpression>(
      options->GetContentIncludeExpression());
  auto exclude = std::dynamic_pointer_cast<TRecordingExpressionFactory::TExpression>(
      options->GetContentExcludeExpression());
  // Later tests see no search engine again.
  container.RegisterType<IContentExpressionFactory>().DelegateTo(
      []() -> std::shared_ptr<IContentExpressionFactory> { return nullptr; });
  container.Build();

  // The assertions wait until the container has been put back: a failed ASSERT leaves the test at
  // once and would otherwise leave the recording factory to later tests.
  ASSERT_NE(include, nullptr);
  ASSERT_NE(exclude, nullptr);
  // Including joins with "or", as a file may belong to one of the groups. Excluding joins with
  // "and", as it must belong to none of them.
  EXPECT_EQ(include->Kind, "or-equal");
  EXPECT_EQ(include->Groups, (std::vector<std::string>{"Text", "Office"}));
  EXPECT_EQ(exclude->Kind, "and-not-equal");
  EXPECT_EQ(exclude->Groups, (std::vector<std::string>{"Audio", "Videos", "Images",
                                                       "Virtualization", "System", "Database"}));
  // The factory is now looked up as null, and so is the expression: it is made anew at each call
  // and not kept from the first.
  EXPECT_EQ(options->GetContentIncludeExpression(), nullptr);
}

// Four workers write and read both dictionaries through the settings object, not through a
// dictionary of their own, while the test's thread changes another setting.
TEST_F(DiskSpaceOptionsTest, WorkersUseTheLoginsAndItemCountsWhileTheSettingsChange) {
  auto options = Make();
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&options, t] {
      for (int i = 0; i < kRounds; ++i) {
        // The remainder limits a worker to ten keys, so later rounds replace logins instead of
        // adding them. The worker's number keeps the keys of different workers apart.
        const std::string key = "source-" + std::to_string(t) + "-" + std::to_string(i % 10);
        options->AddOrSetUserLogin(key, "secret " + std::to_string(i));
        std::string password;
        options->GetUserLogins()->TryGetValue(key, password);
        options->GetEstimatedItemCount()->AddOrSetValue("/root/" + std::to_string(t),
                                                        TItemCount{i, t});
        TItemCount count;
        // All workers read the entry that worker 0 is writing. The result is not checked, since it
        // may not exist yet; what counts is that the access is sound.
        options->GetEstimatedItemCount()->TryGetValue("/root/0", count);
      }
    });
  // The GUI thread goes on changing other settings meanwhile.
  for (int i = 0; i < kRounds; ++i)
    options->SetChartShowGrid(i % 2 == 0);
  for (std::thread& worker : workers)
    worker.join();
  // Four workers with ten keys each make 40 logins, and one path for each worker makes 4 item
  // counts.
  EXPECT_EQ(options->GetUserLogins()->GetCount(), static_cast<size_t>(kThreads * 10));
  EXPECT_EQ(options->GetEstimatedItemCount()->GetCount(), static_cast<size_t>(kThreads));
  TItemCount last;
  ASSERT_TRUE(options->GetEstimatedItemCount()->TryGetValue("/root/3", last));
  // Worker 3 alone writes this path, so its last round decides: 199 files and 3 folders.
  EXPECT_EQ(last, (TItemCount{kRounds - 1, 3}));
}

TEST_F(DiskSpaceOptionsTest, ValuesThatWorkersReadAreReadWholeWhileTheGuiThreadChangesThem) {
  // The query parser, a search's own thread and a rescan's fill read these
  // while the GUI thread may set them: each read gives a value that was
  // written (or the default), whole; ThreadSanitizer reports the race a
  // plain field has.
  auto options = Make();
  // The starting list is kept so that the reader can recognize it by its pointer before the first
  // change arrives.
  const std::shared_ptr<IFileTypeGroups> defaultGroups = options->GetFileTypes();
  const auto groupsA = std::make_shared<TStandardFileTypes>();
  const auto groupsB = std::make_shared<TFileTypeGroups>();
  // Much longer than the other text "b", so a string read halfway through a change would show a
  // wrong length or wrong characters.
  const std::string longText(64, 'a');
  using TOptions = TVELLDiskSpaceGlobalOptions;
  // Set switches between two values, and Read gives the current one as text so that one comparison
  // serves all types. Written lists both values and the one found before the first change.
  struct TCase {
    const char* Name;
    std::function<void(TOptions&, bool)> Set;
    std::function<std::string(TOptions&)> Read;
    std::vector<std::string> Written; // With the default.
  };
  auto flag = [](bool pValue) { return std::string(pValue ? "1" : "0"); };
  const TCase cases[] = {
      {"MatchNormalizedText",
       [](TOptions& o, bool b) { o.SetMatchNormalizedText(b); },
       [&](TOptions& o) { return flag(o.GetMatchNormalizedText()); },
       {"0", "1"}},
      {"UseIndexServer",
       [](TOptions& o, bool b) { o.SetUseIndexServer(b); },
       [&](TOptions& o) { return flag(o.GetUseIndexServer()); },
       {"0", "1"}},
      {"IndexServerName",
       [&](TOptions& o, bool b) { o.SetIndexServerName(b ? longText : "b"); },
       [](TOptions& o) { return o.GetIndexServerName(); },
       {"", "b", longText}},
      {"IndexServerPort",
       [](TOptions& o, bool b) { o.SetIndexServerPort(b ? 8080 : 443); },
       [](TOptions& o) { return std::to_string(o.GetIndexServerPort()); },
       {"0", "443", "8080"}},
      {"S3Endpoint",
       [](TOptions& o, bool b) { o.SetS3Endpoint(b ? "http://127.0.0.1:9000/base" : "x"); },
       [](TOptions& o) { return o.GetS3Endpoint(); },
       {"", "x", "http://127.0.0.1:9000/base"}},
      {"S3Region",
       [](TOptions& o, bool b) { o.SetS3Region(b ? "eu-central-1" : "us-west-2"); },
       [](TOptions& o) { return o.GetS3Region(); },
       {"", "us-west-2", "eu-central-1"}},
      {"IndexServerUseHttps",
       [](TOptions& o, bool b) { o.SetIndexServerUseHttps(b); },
       [&](TOptions& o) { return flag(o.GetIndexServerUseHttps()); },
       {"0", "1"}},
      {"IndexServerAccessToken",
       [&](TOptions& o, bool b) { o.SetIndexServerAccessToken(b ? longText : "b"); },
       [](TOptions& o) { return o.GetIndexServerAccessToken(); },
       {"", "b", longText}},
      {"HierarchicalEnumeratorOptions",
       [](TOptions& o, bool b) { o.SetFollowReparsePoints(b); },
       [](TOptions& o) { return std::to_string(o.GetHierarchicalEnumeratorOptions().Bits()); },
       {std::to_string(
            THierarchicalEnumeratorFlags{THierarchicalEnumeratorFlag::heoUseBackupPrivilege}
                .Bits()),
        std::to_string(
            THierarchicalEnumeratorFlags{THierarchicalEnumeratorFlag::heoUseBackupPrivilege,
                                         THierarchicalEnumeratorFlag::heoFollowLinks}
                .Bits())}},
      {"DefaultValueAutomaticUpdates",
       [](TOptions& o, bool b) { o.SetDefaultValueAutomaticUpdates(b); },
       [&](TOptions& o) { return flag(o.GetDefaultValueAutomaticUpdates()); },
       {"0", "1"}},
      {"ContentIncludeGroups",
       [](TOptions& o, bool b) {
         // The second list is equal to the default, so two texts are enough for the accepted
         // values. A list read halfway, such as "Text;" alone, is not among them.
         o.SetContentIncludeGroups(b ? std::vector<std::string>{"Images"}
                                     : std::vector<std::string>{"Text", "Office"});
       },
       [](TOptions& o) {
         std::string text;
         for (const std::string& group : o.GetContentIncludeGroups())
           text += group + ";";
         return text;
       },
       {"Text;Office;", "Images;"}},
      {"FileTypes",
       [&](TOptions& o, bool b) {
         o.SetFileTypes(b ? std::shared_ptr<IFileTypeGroups>(groupsA) : groupsB);
       },
       [&](TOptions& o) {
         // Reads the pointer once and compares that copy. Reading it anew for each comparison
         // could meet different lists and give "other" without a fault.
         std::shared_ptr<IFileTypeGroups> groups = o.GetFileTypes();
         return std::string(groups == groupsA         ? "A"
                            : groups == groupsB       ? "B"
                            : groups == defaultGroups ? "default"
                                                      : "other");
       },
       {"A", "B", "default"}},
      {"MaximumThreads",
       [](TOptions& o, bool b) { o.SetMaximumThreads(b ? 2 : 16); },
       [](TOptions& o) { return std::to_string(o.GetMaximumThreads()); },
       {"2", "8", "16"}},
      {"SizeFormat",
       [](TOptions& o, bool b) { o.SetDecimals(b ? 3 : 0); },
       [](TOptions& o) { return std::to_string(o.GetSizeFormat().Decimals); },
       {"0", "1", "3"}},
      {"DefaultCostPerGB",
       [](TOptions& o, bool b) { o.SetDefaultCostPerGB(b ? 0.5 : 2.0); },
       [](TOptions& o) { return std::to_string(o.GetDefaultCostPerGB()); },
       {std::to_string(0.5), std::to_string(1.0), std::to_string(2.0)}},
      {"CostViewType",
       [](TOptions& o, bool b) { o.SetCostViewType(b ? cSizeColumn : cAllocatedColumn); },
       [](TOptions& o) { return std::to_string(o.GetCostViewType().PropertyId); },
       {std::to_string(cSizeColumn.PropertyId), std::to_string(cAllocatedColumn.PropertyId)}},
  };
  constexpr int kRounds = 300;
  // The settings object is shared by the cases. Each case lists its property's own default, so
  // what earlier cases leave in other properties does not matter.
  for (const TCase& item : cases) {
    SCOPED_TRACE(item.Name);
    std::mutex lock;
    std::vector<std::string> unexpected; // Guarded by lock.
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t)
      readers.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          std::string value = item.Read(*options);
          // A value is wrong if it is neither the default nor one of the two written. It is
          // collected and not reported at once, so the lock is taken just in the case of a
          // failure.
          if (std::find(item.Written.begin(), item.Written.end(), value) == item.Written.end()) {
            std::lock_guard guard(lock);
            unexpected.push_back(std::move(value));
          }
        }
      });
    // The changes come from the test's own thread, in turn with true first, while the two readers
    // run. The readers have a fixed number of rounds, so they need no stop flag.
    for (int i = 0; i < kRounds; ++i)
      item.Set(*options, i % 2 == 0);
    for (std::thread& reader : readers)
      reader.join();
    // Read without the lock, which is fine here because both readers have been joined.
    EXPECT_EQ(unexpected, std::vector<std::string>{});
  }
}

/// Counts the resets of a view's columns.
class TCountingColumns final : public IViewTypeColumns {
public:
  // Counts the call and does nothing else; together with the empty methods below it shows whether
  // the settings object passes its reset on.
  void ResetToFactorySettings() override { ++fResets; }
  void Assign(const IViewTypeColumns&) override {}
  void WriteProperties(IOptionsReaderWriter&, std::string_view) override {}
  bool ReadProperties(IOptionsReaderWriter&, std::string_view) override { return false; }
  int fResets = 0;
};

TEST_F(DiskSpaceOptionsTest, FactoryResetResetsTheColumnsAndTheChartColours) {
  auto options = Make();
  auto columns = std::make_shared<TCountingColumns>();
  options->SetColumns(columns);
  // Changes the collections in place through their getters. The reset has to empty or refill them
  // and not just the plain fields.
  options->GetCustomSliceColors()->AddOrSetValue("Videos", 0x123456);
  options->GetChartColor()->push_back(0x010203);
  options->SetChartOtherSliceColor(0x0);
  options->ResetToFactorySettings();
  EXPECT_EQ(columns->fResets, 1);
  EXPECT_TRUE(options->GetCustomSliceColors()->empty());
  // The color pushed above made it 14. The reset must rebuild the 13 built-in colors, and the
  // check of the last one shows that the added color is the one that went.
  EXPECT_EQ(options->GetChartColor()->size(), 13u);
  EXPECT_EQ(options->GetChartColor()->back(), 0x6F1F3B);
  EXPECT_EQ(options->GetChartOtherSliceColor(), 0xC0C0C0);
  // This color was not changed before, so the check is for its factory value next to that of the
  // other slice, which was set to 0.
  EXPECT_EQ(options->GetChartFreeSpaceColor(), 0xC000C0);
}

} // namespace
} // namespace norvane
