// The property keywords, operators and conjunctions of the query language:
// each (keyword, operator, value) gives the condition whose fixed-language
// text is listed, and the conditions select the expected items; sizes and
// dates are read per call in the format settings the test fixes; many
// threads build through one grammar at once.
#include "search/QuerySyntax.h"

#include "ExpressionTestSupport.h"
#include "concurrency/Core.h"
#include "foundation/DateUtils.h"
#include "model/metadata/MetaDataColumns.h"
#include "platform/FileSystem.h"
#include "platform/Locale.h"
#include "platform/Registry.h"
#include "search/ExpressionsColumns.h"
#include "search/ExpressionsValues.h"
#include "search/Patterns.h"
#include "services/GlobalContainer.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/FileTypeGroups.h"
#include "settings/GlobalOptions.h"
#include "shell/ColumnCatalogue.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace norvane {
namespace {

using exprtest::TTestItem;
using V = TMatchResultValue;
namespace fs = std::filesystem;

// These ids are the keys under which a test item holds its values. A condition reads the column
// its keyword stands for, so an item has to be filled under that same id: "modified:" finds a date
// stored under kChanged and not one stored under another date column.
const TShellColumnId kName = MetaDataColumn(TViewType::vt_Name);
const TShellColumnId kPath = MetaDataColumn(TViewType::vt_DisplayPath);
const TShellColumnId kFullPath = MetaDataColumn(TViewType::vt_FullPath);
const TShellColumnId kSize = MetaDataColumn(TViewType::vt_Size);
const TShellColumnId kChanged = MetaDataColumn(TViewType::vt_LastChange);
const TShellColumnId kExtension = MetaDataColumn(TViewType::vt_Extension);

// The groups the settings offer to conditions of the tests (none outside them).
std::mutex gGroupsLock;
// Null means that there are no groups to offer. The pointer is replaced as a whole under
// gGroupsLock, and readers get a copy of it, so groups already handed out stay alive after a later
// SetGroups.
std::shared_ptr<IFileTypeGroups> gGroups;

// The container creates the provider from its registered type, so a test holds no handle on the
// instance. The groups therefore live at namespace scope, where SetGroups can exchange them while
// the registration stays as it is.
class TQuerySyntaxGroupsProvider final : public IFileTypeGroupsProvider {
public:
  std::shared_ptr<IFileTypeGroups> GetFileTypes() override {
    std::lock_guard lock(gGroupsLock);
    return gGroups;
  }
};

// The lock covers the exchange of the pointer, not the content of the groups. Fill a group object
// completely before passing it here, since a reader uses it after the lock is released.
void SetGroups(std::shared_ptr<IFileTypeGroups> pGroups) {
  std::lock_guard lock(gGroupsLock);
  gGroups = std::move(pGroups);
}

/// A grammar with every keyword of the search box, built by the
/// registration functions, under fixed ISO-like format settings.
class QuerySyntaxTest : public ::testing::Test {
protected:
  // Registrations take effect through Build, which is why it follows them here, in TearDown and in
  // the test that registers the settings' own provider. The container and the format settings are
  // process-wide and have to be put back in TearDown; the grammar belongs to the fixture and is
  // new for each test.
  void SetUp() override {
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    RegisterPatternServices(container);
    container.RegisterType<IFileTypeGroupsProvider, TQuerySyntaxGroupsProvider>();
    container.Build();
    // Starting from the invariant settings keeps the results independent of the machine's locale.
    // The dash as date separator is the demanding choice: it also separates the two ends of a
    // range, so "2020-05-01-2020-05-31" has five dashes, and the third is the one to split at.
    TFormatSettings settings = TFormatSettings::Invariant();
    settings.ShortDateFormat = "yyyy-MM-dd";
    settings.DateSeparator = "-";
    settings.TimeSeparator = ":";
    SetFormatSettings(settings);
    using S = TDSMParserSyntax;
    // The flag marks the default property and is set for "name:" alone. Keywords are registered
    // with their colon and are found without regard to case, so a lookup of "NAME:" gives the same
    // function.
    S::RegisterNameProperty(fGrammar, "name:", true);
    S::RegisterPathProperty(fGrammar, "path:", false);
    S::RegisterExtensionProperty(fGrammar, "ext:", false);
    S::RegisterGroupProperty(fGrammar, "group:", false);
    S::RegisterContentProperty(fGrammar, "content:", false);
    S::RegisterAttributesProperty(fGrammar, "attribute:", false);
    S::RegisterSizeProperty(fGrammar, "size:", false);
    S::RegisterAllocatedProperty(fGrammar, "allocated:", false);
    S::RegisterAccessedProperty(fGrammar, "accessed:", false);
    S::RegisterCreatedProperty(fGrammar, "created:", false);
    S::RegisterModifiedProperty(fGrammar, "modified:", false);
    S::RegisterDateTakenProperty(fGrammar, "datetaken:", false);
    S::RegisterOwnerProperty(fGrammar, "owner:", false);
    S::RegisterKeyWordsProperty(fGrammar, "keyword:", false);
    S::RegisterANDConjunction(fGrammar, "AND");
    S::RegisterORConjunction(fGrammar, "OR");
    S::RegisterEqualsOperator(fGrammar, "=");
    S::RegisterNotEqualsOperator(fGrammar, "!=");
    S::RegisterSmallerOperator(fGrammar, "<");
    S::RegisterSmallerOrEqualOperator(fGrammar, "<=");
    S::RegisterLargerOperator(fGrammar, ">");
    S::RegisterLargerOrEqualOperator(fGrammar, ">=");
    S::RegisterRegExOperator(fGrammar, "~");
    S::RegisterNotRegExOperator(fGrammar, "!~");
  }
  // Undoes the process-wide changes of SetUp and of the test body, including format settings that
  // a test replaced halfway through. Without this, tests that run later in the same process would
  // depend on the order of execution.
  void TearDown() override {
    ResetFormatSettings();
    SetGroups(nullptr);
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    // The registration is redirected to a null provider instead of being left in place, so that
    // code which asks the container later no longer gets the groups of this fixture.
    container.RegisterType<IFileTypeGroupsProvider>().DelegateTo(
        []() -> std::shared_ptr<IFileTypeGroupsProvider> { return nullptr; });
    container.Build();
  }

  // Calls the function registered for the keyword directly, so that a test covers one condition
  // without running a whole query text through a parser. It changes nothing in the fixture, and
  // the tests with several threads call it concurrently through Text.
  std::shared_ptr<IExpression> Build(std::string_view pKeyword, std::string_view pOperator,
                                     std::string_view pValue) const {
    TPropertySettings settings = fGrammar.GetProperties()->GetPropertySettings(pKeyword);
    // An ASSERT macro returns without a value and can't be used in a function that returns one.
    // The expectation therefore records the failure, and the conditional below keeps an empty
    // function from being called.
    EXPECT_TRUE(settings.PropertyFunction) << pKeyword;
    // Property functions take keyword, value, operator, while this helper takes keyword, operator,
    // value. All are strings, so the compiler doesn't notice when the last two are swapped.
    return settings.PropertyFunction ? settings.PropertyFunction(pKeyword, pValue, pOperator)
                                     : nullptr;
  }
  // A missing condition becomes the text "<null>", so a table can list "no condition" as an
  // ordinary expected string, distinct from a condition that exists but matches nothing.
  std::string Text(std::string_view pKeyword, std::string_view pOperator,
                   std::string_view pValue) const {
    auto expression = Build(pKeyword, pOperator, pValue);
    return expression ? expression->ToInvariantString() : "<null>";
  }
  // False covers two outcomes: no condition was built, or the condition gave a result other than
  // Match. Where the difference matters, use Text or look at the result of Matches itself.
  bool Selects(std::string_view pKeyword, std::string_view pOperator, std::string_view pValue,
               TTestItem& pItem) const {
    auto expression = Build(pKeyword, pOperator, pValue);
    return expression && expression->Matches(pItem)->Value() == V::Match;
  }
  /// The span of a date condition as local date-times are written.
  std::pair<int64_t, int64_t> Span(std::string_view pKeyword, std::string_view pOperator,
                                   std::string_view pValue) const {
    // Usable for operators that give one time span. The cast yields null for any other kind of
    // condition; that is recorded as a failure, and the pair {0, 0} is returned so that the
    // caller's loop goes on.
    auto expression =
        std::dynamic_pointer_cast<TTimespanExpression>(Build(pKeyword, pOperator, pValue));
    EXPECT_TRUE(expression) << pKeyword << pOperator << pValue;
    if (!expression)
      return {};
    // Both ends belong to the span. A whole day therefore ends one tick before the next day
    // starts, not on its first tick.
    TTimespan span = expression->GetValue();
    return {span.GetTimespanStart().ToInt64(), span.GetTimespanEnd().ToInt64()};
  }

  // Every test gets its own grammar, so keywords added by one test, such as the metadata
  // properties, aren't visible in the others.
  TLexerGrammar fGrammar{TGrammarSettings::Default()};
};

// The result counts ticks of 100 nanoseconds, 10,000 to the millisecond. A millisecond is the
// finest step the parameters can express, so the tables subtract 1 to reach the last tick before a
// moment: Local(2020, 5, 2) - 1 is the very end of 1 May.
int64_t Local(int pYear, int pMonth, int pDay, int pHour = 0, int pMinute = 0, int pSecond = 0,
              int pMilliSecond = 0) {
  return TVellFileTime::FromDateTime(
             EncodeDateTime(pYear, pMonth, pDay, pHour, pMinute, pSecond, pMilliSecond))
      .ToInt64();
}

// Fills the display path and the full path with the same text, because conditions move between
// name, display path and full path depending on their value. Without a path the item lies in
// "/data/", so the letters of "data" are part of its paths and a pattern such as "*a*" finds them
// there.
TTestItem Named(std::string pName, std::string pPath = {}) {
  TTestItem item;
  item.Text(kName, pName).Text(kPath, pPath.empty() ? "/data/" + pName : pPath);
  item.Text(kFullPath, pPath.empty() ? "/data/" + pName : pPath);
  // The extension starts at the last dot and keeps it: "notes.md" gives ".md", "a.tar.gz" would
  // give ".gz", and "report" gives an empty text. The check for npos is needed because substr
  // throws for a start beyond the end.
  const size_t dot = pName.rfind('.');
  item.Text(kExtension, dot == std::string::npos ? std::string() : pName.substr(dot));
  return item;
}

// In the name rows an unquoted value gets wildcards on both sides, a quoted one is taken exactly,
// and a value with its own wildcard stays as written. Quotes around a wildcard don't make it
// exact: "ex*ct" in quotes becomes *ex*ct*. One slash changes the column for the whole list, so
// "a/b;c" looks for c in the path too. A regular expression for "name:" is kept as it is, while
// "path:" wraps it in ".*".
TEST_F(QuerySyntaxTest, ConditionsHaveTheirFixedLanguageForm) {
  struct TCase {
    const char* Keyword;
    const char* Operator;
    // Lists differ in their order: "name:" keeps a;b;c as typed, whereas "ext:" and "owner:" come
    // out sorted, so "txt;doc" lists .doc first. Sizes without a unit differ as well: a single 5
    // means bytes, but the range 1-2 means megabytes.
    const char* Value;
    // The comparison is exact, including the order of the parts, the column name and the spacing.
    // Values that hold nothing but separators, spaces or no text at all are listed as "<null>", so
    // an empty value adds no condition instead of one that matches everything.
    const char* Expected;
  } cases[] = {
      {"name:", "=", "foo", "Name matches pattern \"*foo*\""},
      {"NAME:", "=", "foo", "Name matches pattern \"*foo*\""},
      {"name:", "!=", "foo", "Name does not match pattern \"*foo*\""},
      {"name:", "~", "^foo", "Name matches Regular Expression \"^foo\""},
      {"name:", "~", "a\\/b", "FullPath matches Regular Expression \"a\\/b\""},
      {"name:", "=", "a;b;c",
       "Name matches pattern \"*a*\" OR Name matches pattern \"*b*\" OR Name matches pattern "
       "\"*c*\""},
      {"name:", "=", ";;", "<null>"},
      {"name:", "=", "", "<null>"},
      {"name:", "=", "/tmp/x", "DisplayPath matches pattern \"*/tmp/x*\""},
      {"name:", "=", "a/b;c",
       "DisplayPath matches pattern \"*a/b*\" OR DisplayPath matches pattern \"*c*\""},
      {"name:", "=", "\"exact\"", "Name matches pattern \"exact\""},
      {"name:", "=", "\"ex*ct\"", "Name matches pattern \"*ex*ct*\""},
      {"name:", "=", "*.txt", "Name matches pattern \"*.txt\""},
      {"name:", ">", "5", "Name matches pattern \"*5*\""},
      {"path:", "=", "temp", "AnyParentFolderName matches pattern \"*temp*\""},
      {"path:", "=", "/tmp/*", "FullPath matches pattern \"/tmp/*\""},
      {"path:", "~", "foo", "AnyParentFolderName matches Regular Expression \".*foo.*\""},
      {"path:", "~", "a\\/b", "FullPath matches Regular Expression \".*a\\/b.*\""},
      {"ext:", "=", "txt;doc", "FileType equals \".doc\" OR FileType equals \".txt\""},
      {"ext:", "=", "*.txt", "FileType equals \"*.txt\""},
      {"ext:", "!=", "txt", "FileType does not equal \".txt\""},
      {"ext:", "=", " ; ", "<null>"},
      {"group:", "=", "Pictures", "FileType equals \".Pictures\""},
      {"content:", "=", "foo bar", "FileContentCaseInsensitive contains \"foo bar\""},
      {"content:", "=", "\"foo\"", "FileContentCaseInsensitive contains \"foo\""},
      {"content:", "~", "fo+", "FileContentCaseInsensitive matches Regular Expression \"fo+\""},
      {"content:", "!=", "x", "FileContentCaseInsensitive does not contain \"x\""},
      {"content:", "!~", "x", "FileContentCaseInsensitive does not match Regular Expression \"x\""},
      {"content:", "=", "", "<null>"},
      {"attribute:", "=", "HS", "Attributes [HS] set"},
      {"attribute:", "=", "H S", "Attributes [HS] set"},
      {"attribute:", "!=", "R", "Attributes [R] not set"},
      {"size:", ">", "10MB", "Size > 10 MB"},
      {"size:", "=", "1MB-2MB", "Size <= 2 MB AND Size >= 1 MB"},
      {"size:", "=", "1-2", "Size <= 2 MB AND Size >= 1 MB"},
      {"size:", "=", "5", "Size = 5 Bytes"},
      {"size:", "~", "5MB", "Size = 5 MB"},
      {"allocated:", "<=", "4KB", "Allocated <= 4 KB"},
      {"size:", "", "", "<null>"},
      {"owner:", "=", "bob;alice", "Owner contains \"alice\" OR Owner contains \"bob\""},
      {"owner:", "!=", "bob", "Owner does not contain \"bob\""},
      {"owner:", "=", ";", "<null>"},
      {"keyword:", "=", "x", "System.Keywords contains \"x\""},
      {"modified:", "", "", "<null>"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Text(c.Keyword, c.Operator, c.Value), c.Expected)
        << c.Keyword << " " << c.Operator << " " << c.Value;
}

// The ignore characters are stored with each keyword and operator, so a registration function that
// changes its set changes how values after that keyword are read. Commas are in the sets of
// content, dates and owners, but not in those of paths, groups, attributes and sizes.
TEST_F(QuerySyntaxTest, KeywordsCarryTheirIgnoreCharacters) {
  auto properties = fGrammar.GetProperties();
  EXPECT_EQ(properties->GetIgnoreChars("name:"), "");
  EXPECT_EQ(properties->GetIgnoreChars("ext:"), "");
  EXPECT_EQ(properties->GetIgnoreChars("path:"), " ");
  EXPECT_EQ(properties->GetIgnoreChars("group:"), " ");
  EXPECT_EQ(properties->GetIgnoreChars("attribute:"), " ");
  EXPECT_EQ(properties->GetIgnoreChars("size:"), " ");
  EXPECT_EQ(properties->GetIgnoreChars("content:"), " ,");
  EXPECT_EQ(properties->GetIgnoreChars("modified:"), " ,");
  EXPECT_EQ(properties->GetIgnoreChars("owner:"), " ,");
  EXPECT_EQ(properties->GetDefaultProperty().Identifier, "name:");
  auto operators = fGrammar.GetOperators();
  // Unlike the name property, "=" and "AND" become defaults without a flag in SetUp.
  EXPECT_EQ(operators->GetDefaultOperator().Identifier, "=");
  // Spaces, commas and parentheses are ordinary parts of a regular expression, which is why the
  // two regular expression operators carry them while "<=" carries none.
  EXPECT_EQ(operators->GetIgnoreChars("~"), " ,()");
  EXPECT_EQ(operators->GetIgnoreChars("!~"), " ,()");
  EXPECT_EQ(operators->GetIgnoreChars("<="), "");
  for (const char* op : {"=", "!=", "<", "<=", ">", ">=", "~", "!~"})
    EXPECT_TRUE(operators->IsOperator(op)) << op;
  auto conjunctions = fGrammar.GetConjunctions();
  EXPECT_TRUE(conjunctions->IsDefaultConjunction("AND"));
  EXPECT_FALSE(conjunctions->IsDefaultConjunction("OR"));
}

TEST_F(QuerySyntaxTest, NameConditionsSelectTheirItems) {
  TTestItem report = Named("Quarterly report.txt");
  TTestItem exact = Named("report");
  TTestItem notes = Named("notes.md", "/home/ann/notes.md");
  EXPECT_TRUE(Selects("name:", "=", "REPORT", report));
  EXPECT_FALSE(Selects("name:", "=", "report", notes));
  EXPECT_FALSE(Selects("name:", "!=", "report", report));
  EXPECT_TRUE(Selects("name:", "!=", "report", notes));
  // A quoted name is a whole word, not a part of a longer one.
  TTestItem reports = Named("reports.txt");
  EXPECT_TRUE(Selects("name:", "=", "\"report\"", exact));
  EXPECT_TRUE(Selects("name:", "=", "report", reports));
  EXPECT_FALSE(Selects("name:", "=", "\"report\"", reports));
  EXPECT_TRUE(Selects("name:", "=", "xyz;notes", notes));
  // Regular expressions ignore case like patterns do: "^quarterly" finds "Quarterly report.txt".
  // The anchors still hold, so "^report$" below doesn't find a name that merely contains the word.
  EXPECT_TRUE(Selects("name:", "~", "^quarterly", report));
  EXPECT_FALSE(Selects("name:", "~", "^report$", report));
  // An item with a delimiter moves the list to the path.
  EXPECT_TRUE(Selects("name:", "=", "/home/ann", notes));
  EXPECT_TRUE(Selects("name:", "=", "x/y;ann", notes));
  // The slash in x/y sends "ann" to the path as well. That finds the folder in
  // "/home/ann/notes.md" above, but nothing in "/data/Quarterly report.txt".
  EXPECT_FALSE(Selects("name:", "=", "x/y;ann", report));
  EXPECT_TRUE(Selects("name:", "=", "*.md", notes));
  EXPECT_FALSE(Selects("name:", "=", "*.md", report));
}

TEST_F(QuerySyntaxTest, ExtensionsAndGroupsResolveAgainstTheSettings) {
  auto groups = std::make_shared<TFileTypeGroups>();
  groups->AddGroup("Pictures", "*.jpg;*.png", "Images", ".jpg");
  SetGroups(groups);
  // A value that names a group, in any case, keeps its text without a dot. With no groups set the
  // same kind of value is taken as an extension, which is why the table of fixed forms expects
  // ".Pictures".
  EXPECT_EQ(Text("group:", "=", "pictures"), "FileType equals \"pictures\"");
  // The list mixes a group with an extension. Its parts are sorted as text, and '.' comes before
  // 'P', so the extension is listed first although it was typed second.
  EXPECT_EQ(Text("ext:", "=", "Pictures;txt"),
            "FileType equals \".txt\" OR FileType equals \"Pictures\"");
  // The upper-case extension checks that the group's pattern "*.jpg" is compared without regard to
  // case.
  TTestItem photo = Named("holiday.JPG");
  TTestItem text = Named("todo.txt");
  EXPECT_TRUE(Selects("ext:", "=", "Pictures", photo));
  EXPECT_FALSE(Selects("ext:", "=", "Pictures", text));
  // "group:" accepts a plain extension too: txt names no group here and is compared as ".txt".
  EXPECT_TRUE(Selects("group:", "=", "txt", text));
  EXPECT_TRUE(Selects("ext:", "=", "*.txt", text));
  EXPECT_FALSE(Selects("ext:", "!=", "txt", text));
  EXPECT_TRUE(Selects("ext:", "!=", "txt", photo));
}

TEST_F(QuerySyntaxTest, WithoutSettingsGroupsResolveAgainstTheBuiltInOnes) {
  // The settings' own provider, with no settings object (a tool, a test):
  // the built-in groups stand in, instead of a failing query.
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  // This registration takes the place of the provider from SetUp, so gGroups plays no part in this
  // test. Build has to run again before the new provider is used, and TearDown removes it
  // afterwards.
  RegisterDiskSpaceOptionsServices(container);
  container.Build();
  // A precondition, not a result: the tests that create an options object let it go before they
  // end, and this one would otherwise check that object's groups instead of the built-in ones.
  ASSERT_EQ(TVellGlobalOptions::Instance(), nullptr);
  // The missing dot shows that "text" was recognised as a group. Had it been read as an extension,
  // the text would be ".text" and server.log would not be selected.
  EXPECT_EQ(Text("group:", "=", "text"), "FileType equals \"text\"");
  TTestItem log = Named("server.log");
  TTestItem photo = Named("holiday.jpg");
  EXPECT_TRUE(Selects("group:", "=", "text", log));
  EXPECT_FALSE(Selects("group:", "=", "text", photo));
}

TEST_F(QuerySyntaxTest, AttributeLettersSelectTheirItems) {
  TTestItem hidden = Named("h");
  hidden.Attributes(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  TTestItem plain = Named("p");
  // The plain item has an attribute of its own, so its results come from the letters asked for and
  // not from an item without any attributes.
  plain.Attributes(FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_TRUE(Selects("attribute:", "=", "HS", hidden));
  EXPECT_FALSE(Selects("attribute:", "=", "HS", plain));
  EXPECT_TRUE(Selects("attribute:", "!=", "H", plain));
  EXPECT_FALSE(Selects("attribute:", "!=", "H", hidden));
  // Letters that name no attribute select nothing.
  EXPECT_FALSE(Selects("attribute:", "=", "XY", hidden));
  // Checking a second, different item rules out that unknown letters shrink to an empty set of
  // attributes, since a test for "all of these are set" would then hold for any item.
  EXPECT_FALSE(Selects("attribute:", "=", "XY", plain));
}

// KB and MB count in steps of 1024, so 10MB is 10 * 1048576 bytes, and the boundary rows lie one
// byte on either side. Both ends of a range belong to it: 1-2 accepts 1048576 and 2097152 but
// neither 1048575 nor 2097153.
TEST_F(QuerySyntaxTest, SizesCompareRangesAndRejectUnreadableValues) {
  struct TCase {
    const char* Operator;
    const char* Value;
    // For unreadable values the size is one that a careless reading would accept. Reading "abc" as
    // 0 would let ">" match the huge size and "<=" match 0; using just the last part of 1-2-3
    // would match 3; using just the first part of "1KB-x" would match 1024; reading "-5" as a
    // range up to 5 would match 0.
    int64_t Size;
    bool Expected;
  } cases[] = {
      {">", "10MB", 10 * 1048576 + 1, true},
      {">", "10MB", 10 * 1048576, false},
      {">", "1000", 1001, true},
      {">", "1000", 1000, false},
      {"<=", "1KB", 1024, true},
      {"=", "1-2", 1048576, true},
      {"=", "1-2", 2097152, true},
      {"=", "1-2", 2097153, false},
      {"=", "1-2", 1048575, false},
      {"=", "1MB-2MB", 1500000, true},
      {"=", "1 KB - 2 KB", 2000, true},
      {"=", "5", 5, true},
      // Unreadable values select nothing, whatever the comparison.
      {">", "abc", INT64_MAX - 1, false},
      {">=", "abc", INT64_MAX - 1, false},
      {"<", "abc", 0, false},
      {"<=", "abc", 0, false},
      {"=", "abc", 0, false},
      {"=", "1-2-3", 0, false},
      {"=", "1-2-3", 3, false},
      {"=", "1KB-x", 1024, false},
      {"=", "-5", 0, false},
  };
  for (const auto& c : cases) {
    TTestItem item;
    item.Value(kSize, c.Size);
    EXPECT_EQ(Selects("size:", c.Operator, c.Value, item), c.Expected)
        << c.Operator << c.Value << " on " << c.Size;
  }
}

TEST_F(QuerySyntaxTest, EveryConditionReadsItsOwnSizeAndComparison) {
  // A condition never inherits the size or comparison of the one before.
  auto first = Build("size:", "<", "5MB");
  // This value has one part too many and can't be read. It is built right after "<5MB" so that a
  // size or comparison kept from that call would show up in it.
  auto range = Build("size:", "=", "1-2-3");
  auto regEx = Build("size:", "~", "2KB");
  auto again = Build("size:", "<", "5MB");
  TTestItem small;
  small.Value(kSize, 100);
  TTestItem twoK;
  twoK.Value(kSize, 2048);
  EXPECT_EQ(first->Matches(small)->Value(), V::Match);
  TTestItem fiveMB;
  fiveMB.Value(kSize, 5 * 1048576);
  // The two items catch different leftovers. 100 bytes would match if both "<" and 5MB had been
  // kept; exactly 5 MB would match if the size alone had been kept and compared with the
  // condition's own "=".
  EXPECT_EQ(range->Matches(small)->Value(), V::NoMatch);
  EXPECT_EQ(range->Matches(fiveMB)->Value(), V::NoMatch);
  EXPECT_EQ(regEx->Matches(small)->Value(), V::NoMatch);
  EXPECT_EQ(regEx->Matches(twoK)->Value(), V::Match);
  // "~" has no meaning of its own for sizes and is read as "=".
  EXPECT_EQ(regEx->ToInvariantString(), "Size = 2 KB");
  // The same input gives an equal condition even though an unreadable value and another operator
  // were processed in between.
  EXPECT_TRUE(first->IsEqualTo(again));
  // Dates alike: an unreadable "=" after a range is not the range.
  auto may = Build("modified:", "=", "2020-05-01-2020-05-31");
  auto odd = Build("modified:", "=", "abc");
  TTestItem inMay;
  inMay.Value(kChanged, Local(2020, 5, 10, 12));
  EXPECT_EQ(may->Matches(inMay)->Value(), V::Match);
  EXPECT_EQ(odd->Matches(inMay)->Value(), V::NoMatch);
}

/// The last tick of the largest date-time: where an open span ends.
const int64_t kLastTick = TVellFileTime::FromDateTime(kMaxDateTime).ToInt64() + 9'999;

// The written precision decides the length of the period: a date alone means the whole day, a date
// with hour and minute means that minute. ">" starts after the period and "<" ends before it,
// while ">=" and "<=" include it. Hence "<= 2020-05-01 10:30" runs up to the last tick before
// 10:31, and "> 2020-05-01" starts on 2 May.
TEST_F(QuerySyntaxTest, DatesSpanTheWrittenPeriod) {
  struct TCase {
    const char* Operator;
    const char* Value;
    // 0 stands for an open start and kLastTick for an open end. For a file time given as a number,
    // the start is rounded down to a full millisecond and the end lies 9,999 ticks later: a value
    // ending in 1234 gives a span from ...0000 to ...9999.
    int64_t Start;
    int64_t End;
  } cases[] = {
      // A period ends on the last tick before the next one begins.
      {"=", "2020-05-01", Local(2020, 5, 1), Local(2020, 5, 2) - 1},
      {"=", "2020-05-01-2020-05-31", Local(2020, 5, 1), Local(2020, 6, 1) - 1},
      {"=", "2020-05-01 10:30", Local(2020, 5, 1, 10, 30), Local(2020, 5, 1, 10, 31) - 1},
      {"<=", "2020-05-01 10:30", 0, Local(2020, 5, 1, 10, 31) - 1},
      {">=", "2020-05-01", Local(2020, 5, 1), kLastTick},
      {">", "2020-05-01", Local(2020, 5, 2), kLastTick},
      {"<", "2020-05-01", 0, Local(2020, 5, 1) - 1},
      {"~", "2020-05-01", Local(2020, 5, 1), Local(2020, 5, 2) - 1},
      // A file time written as a number is that moment's millisecond.
      {"=", "132000000000000000", 132000000000000000, 132000000000009999},
      {"=", "132000000000001234", 132000000000000000, 132000000000009999},
  };
  for (const auto& c : cases) {
    auto [start, end] = Span("modified:", c.Operator, c.Value);
    EXPECT_EQ(start, c.Start) << c.Operator << c.Value;
    EXPECT_EQ(end, c.End) << c.Operator << c.Value;
  }
}

// Where the previous test compares the bounds of the span, this one checks what they select, with
// items on the last tick inside a period and the first tick outside it. An off-by-one in either
// bound shows as a single failing row.
TEST_F(QuerySyntaxTest, DateConditionsSelectTheirItems) {
  struct TCase {
    const char* Operator;
    const char* Value;
    // File times count from 1601, so a bound in the year 1500 lies before zero. It has to act as a
    // date earlier than all of them: "<=" then selects nothing and ">" selects an item from 2000.
    // At the other end, "> 9999-12-31" must become an empty condition and not wrap round to an
    // early start.
    int64_t Changed;
    bool Expected;
  } cases[] = {
      {"=", "2020-05-01", Local(2020, 5, 1), true},
      // The last second of the day belongs to it, to its last tick.
      {"=", "2020-05-01", Local(2020, 5, 1, 23, 59, 59, 500), true},
      {"=", "2020-05-01", Local(2020, 5, 2) - 1, true},
      {"=", "2020-05-01", Local(2020, 5, 2), false},
      {"=", "2020-05-01", Local(2020, 4, 30, 23, 59, 59, 500), false},
      {"=", "2020-05-01", Local(2020, 5, 1) - 1, false},
      {">", "2020-05-01", Local(2020, 5, 1, 23, 59, 59, 500), false},
      {">", "2020-05-01", Local(2020, 5, 2) - 1, false},
      {">", "2020-05-01", Local(2020, 5, 2), true},
      {">=", "2020-05-01", Local(2020, 5, 1), true},
      {">=", "2020-05-01", Local(2020, 5, 1) - 1, false},
      {"<", "2020-05-01", Local(2020, 4, 30, 23, 59, 59, 500), true},
      {"<", "2020-05-01", Local(2020, 5, 1) - 1, true},
      {"<", "2020-05-01", Local(2020, 5, 1), false},
      {"<=", "2020-05-01 10:30", Local(2020, 5, 1, 10, 30, 59), true},
      {"<=", "2020-05-01 10:30", Local(2020, 5, 1, 10, 31) - 1, true},
      {"<=", "2020-05-01 10:30", Local(2020, 5, 1, 10, 31), false},
      {"=", "2020-05-01-2020-05-31", Local(2020, 6, 1) - 1, true},
      {"=", "2020-05-01-2020-05-31", Local(2020, 6, 1), false},
      {"!=", "2020-05-01", Local(2020, 5, 1, 12), false},
      {"!=", "2020-05-01", Local(2020, 5, 2) - 1, false},
      {"!=", "2020-05-01", Local(2020, 5, 2), true},
      {"!=", "2020-05-01", Local(2020, 5, 2, 12), true},
      {"!=", "2020-05-01", Local(2020, 5, 1) - 1, true},
      {"!=", "2020-05-01", Local(2020, 4, 30, 12), true},
      // Unreadable dates select nothing.
      {"<", "abc", Local(2000, 1, 1), false},
      {">", "abc", Local(2000, 1, 1), false},
      {">=", "abc", Local(2000, 1, 1), false},
      {"=", "abc", Local(2000, 1, 1), false},
      // Nothing lies after the last day or before the first.
      {">", "9999-12-31", Local(2000, 1, 1), false},
      {">", "9999-12-31 23:59", Local(2000, 1, 1), false},
      {"<", "0100-01-01", Local(2000, 1, 1), false},
      {"<=", "1500-01-01", Local(2000, 1, 1), false},
      {">", "1500-01-01", Local(2000, 1, 1), true},
      {"<=", "9999-12-31", Local(2000, 1, 1), true},
      // A number beyond every date-time is no file time.
      {"=", "9223372036854775807", Local(2000, 1, 1), false},
      {"=", "-5", Local(2000, 1, 1), false},
  };
  for (const auto& c : cases) {
    TTestItem item;
    item.Value(kChanged, c.Changed);
    EXPECT_EQ(Selects("modified:", c.Operator, c.Value, item), c.Expected)
        << c.Operator << c.Value << " on " << c.Changed;
  }
}

TEST_F(QuerySyntaxTest, NotEqualDatesSelectEverythingOutsideTheInterval) {
  const TShellColumnId taken = TShellColumns::Photo_DateTaken();
  for (const char* keyword : {"modified:", "datetaken:"}) {
    // The date has to be stored in the column that the keyword reads. With the wrong one the item
    // would count as undated, and the rows that expect a match would fail.
    const TShellColumnId column = std::string_view(keyword) == "modified:" ? kChanged : taken;
    auto condition = Build(keyword, "!=", "2020-05-01");
    // Stops the test here, because the condition is dereferenced in all the lines that follow.
    ASSERT_TRUE(condition) << keyword;
    // Every condition the syntax builds has its text forms.
    EXPECT_FALSE(condition->ToInvariantString().empty()) << keyword;
    EXPECT_FALSE(condition->ToString().empty()) << keyword;
    struct TCase {
      int64_t Date;
      bool Expected;
    } cases[] = {
        {Local(2020, 5, 1), false},     {Local(2020, 5, 1, 23, 59, 59, 999), false},
        {Local(2020, 5, 2) - 1, false}, {Local(2020, 4, 30, 23, 59, 59), true},
        {Local(2020, 5, 1) - 1, true},  {Local(2020, 5, 2), true},
        {Local(1990, 1, 1), true},
    };
    for (const auto& c : cases) {
      TTestItem item;
      item.Value(column, c.Date);
      EXPECT_EQ(condition->Matches(item)->Value() == V::Match, c.Expected) << keyword << c.Date;
    }
    // An item without a date isn't "outside the interval": a missing value must not satisfy "!=".
    // The check leaves open which result other than Match is given.
    TTestItem undated;
    EXPECT_NE(condition->Matches(undated)->Value(), V::Match) << keyword;
  }
}

TEST_F(QuerySyntaxTest, DatesAreReadInTheUsersFormatsAndTheInvariantForm) {
  // Bare words are read as dates only when they are ones.
  for (const char* text :
       {"5", "2020", "10MB", "1-2", "2020-05", "2020-02-30", "2020-05-01 25:00"}) {
    // The examples fail for different reasons: bare numbers and sizes, a range of numbers, a date
    // without its day, a day that February doesn't have, and an hour beyond 23. If one of them
    // were accepted, an ordinary search word could turn into a date condition.
    TDateTime date = 0;
    EXPECT_FALSE(TDSMParserSyntax::TryReadDate(text, date)) << text;
  }
  TFormatSettings german = TFormatSettings::Invariant();
  german.ShortDateFormat = "dd.MM.yyyy";
  german.DateSeparator = ".";
  german.TimeSeparator = ":";
  SetFormatSettings(german);
  // The expected span is computed from the calendar date, not from text, so it holds for each of
  // the format settings used below.
  const std::pair<int64_t, int64_t> may1{Local(2020, 5, 1), Local(2020, 5, 2) - 1};
  EXPECT_EQ(Span("modified:", "=", "01.05.2020"), may1);
  EXPECT_EQ(Span("modified:", "=", "2020-05-01"), may1);
  // With dots inside the dates, the dash here is purely the range separator, unlike in the
  // fixture's own format where it does both jobs.
  EXPECT_EQ(Span("created:", "=", "01.05.2020-31.05.2020"),
            std::make_pair(Local(2020, 5, 1), Local(2020, 6, 1) - 1));
  // The end is open for ">=", so the start is the part that depends on the format.
  EXPECT_EQ(Span("accessed:", ">=", "01.05.2020 10:30").first, Local(2020, 5, 1, 10, 30));

  TFormatSettings american = TFormatSettings::Invariant();
  american.ShortDateFormat = "M/d/yyyy";
  american.DateSeparator = "/";
  american.TimeSeparator = ":";
  SetFormatSettings(american);
  EXPECT_EQ(Span("modified:", "=", "5/1/2020"), may1);
  EXPECT_EQ(Span("modified:", "=", "2020-05-01"), may1);
  EXPECT_EQ(Span("datetaken:", "=", "5/1/2020-5/31/2020"),
            std::make_pair(Local(2020, 5, 1), Local(2020, 6, 1) - 1));
  TDateTime date = 0;
  EXPECT_TRUE(TDSMParserSyntax::TryReadDate(" 5/1/2020 ", date));
  // There is no thirteenth month and no forty-fifth day, so no order of day and month can rescue
  // this text. Spaces around a valid date, as in the line above, are accepted.
  EXPECT_FALSE(TDSMParserSyntax::TryReadDate("13/45/2020", date));
  EXPECT_FALSE(TDSMParserSyntax::TryReadDate("", date));
}

TEST_F(QuerySyntaxTest, StringPropertiesSearchTheirColumns) {
  TTestItem item = Named("a");
  // The owner is stored with its domain, so these checks rely on "contains" and on ignoring case:
  // "alice" has to be found inside "DOMAIN\Alice".
  item.Text(MetaDataColumn(TViewType::vt_Owner), "DOMAIN\\Alice");
  EXPECT_TRUE(Selects("owner:", "=", "bob;alice", item));
  EXPECT_FALSE(Selects("owner:", "=", "bob", item));
  EXPECT_TRUE(Selects("owner:", "!=", "bob", item));
  EXPECT_FALSE(Selects("owner:", "!=", "alice", item));
}

TEST_F(QuerySyntaxTest, MetaDataKeywordsSearchTheNamedColumn) {
  TDSMParserSyntax::RegisterMetaDataProperties(fGrammar);
  // The function is looked up once and then called with several keywords. It takes the column from
  // the keyword passed in the call, which is why "mdata:" gives no condition further down although
  // the function is the same.
  auto function = fGrammar.GetProperties()->GetPropertySettings("System.Author").PropertyFunction;
  ASSERT_TRUE(function);
  auto column = TMetaDataColumnHelper::FromCanonicalName("System.Author");
  ASSERT_TRUE(column);
  TTestItem item = Named("book.pdf");
  item.Text(*column, "Ann Example");
  // The canonical name may be written in any case and with or without the trailing colon; both
  // spellings have to reach the column that was filled above.
  for (const char* keyword : {"System.Author", "system.author:"}) {
    auto condition = function(keyword, "example", "=");
    ASSERT_TRUE(condition) << keyword;
    EXPECT_EQ(condition->Matches(item)->Value(), V::Match) << keyword;
    EXPECT_NE(function(keyword, "example", "!=")->Matches(item)->Value(), V::Match) << keyword;
  }
  // "mdata:" itself names no column; an empty value gives no condition.
  EXPECT_EQ(function("mdata:", "x", "="), nullptr);
  EXPECT_EQ(function("System.Author", "", "="), nullptr);
}

TEST_F(QuerySyntaxTest, ContentConditionsSearchTheFile) {
  // mkdtemp writes the generated name over the six X characters, so this has to be a writable
  // array and not a pointer to a literal.
  char folder[] = "/tmp/querysyntaxXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const fs::path file = fs::path(folder) / "notes.txt";
  {
    // The inner scope closes the stream, which flushes the text to disk before a condition opens
    // the file.
    std::ofstream out(file);
    out << "alpha barbaz Foo Bar\n";
  }
  TTestItem item = Named("notes.txt", file.string());
  item.Text(TExpressionColumns::ProtocolPrefix(), "file:");
  EXPECT_TRUE(Selects("content:", "=", "foo bar", item));
  // Unquoted text may lie inside a longer word, here "barbaz". The quoted form of the same text is
  // refused just below.
  EXPECT_TRUE(Selects("content:", "=", "barb", item));
  // Quoted: a whole word only.
  EXPECT_FALSE(Selects("content:", "=", "\"barb\"", item));
  EXPECT_TRUE(Selects("content:", "=", "\"barbaz\"", item));
  EXPECT_TRUE(Selects("content:", "~", "al+pha", item));
  EXPECT_FALSE(Selects("content:", "!=", "alpha", item));
  EXPECT_TRUE(Selects("content:", "!=", "gamma", item));
  // The checks above are EXPECT, which record a failure and go on, so the folder is removed even
  // when one of them fails.
  fs::remove_all(folder);
}

TEST_F(QuerySyntaxTest, ConjunctionsLeaveOutMissingOperands) {
  // The left operand is the tree built so far, which a conjunction may
  // extend in place: every combination starts from fresh conditions.
  auto name = [this](const char* pValue) { return Build("name:", "=", pValue); };
  using S = TDSMParserSyntax;
  EXPECT_EQ(S::AndFunction(nullptr, nullptr), nullptr);
  EXPECT_EQ(S::OrFunction(nullptr, nullptr), nullptr);
  auto a = name("a");
  // With one operand missing, the other is returned as the very same object, not as a conjunction
  // with a single part.
  EXPECT_EQ(S::AndFunction(a, nullptr), a);
  auto b = name("b");
  EXPECT_EQ(S::OrFunction(nullptr, b), b);
  // Null after a node of the conjunction's own kind is left out too.
  auto ab = S::AndFunction(name("a"), name("b"));
  // The text is stored before the next call because that call may change the node in place.
  // Comparing afterwards with the node's current text would hide an operand added by mistake.
  const std::string abText = ab->ToInvariantString();
  EXPECT_EQ(S::AndFunction(ab, nullptr)->ToInvariantString(), abText);
  auto aOrB = S::OrFunction(name("a"), name("b"));
  const std::string aOrBText = aOrB->ToInvariantString();
  EXPECT_EQ(S::OrFunction(aOrB, nullptr)->ToInvariantString(), aOrBText);

  TTestItem onlyC = Named("c");
  TTestItem both = Named("ab");
  TTestItem onlyA = Named("a");
  // Builds (a AND b) OR c. "ab" satisfies the first part and "c" the second; "a" satisfies
  // neither, which shows that the OR didn't dissolve the AND on its left.
  auto abOrC = S::OrFunction(S::AndFunction(name("a"), name("b")), name("c"));
  EXPECT_EQ(abOrC->Matches(onlyC)->Value(), V::Match);
  EXPECT_EQ(abOrC->Matches(both)->Value(), V::Match);
  EXPECT_NE(abOrC->Matches(onlyA)->Value(), V::Match);
  auto conjunctions = fGrammar.GetConjunctions();
  EXPECT_EQ(
      conjunctions->GetConjunctionFunction("OR")(name("a"), name("c"))->Matches(onlyC)->Value(),
      V::Match);
  EXPECT_NE(
      conjunctions->GetConjunctionFunction("AND")(name("a"), name("c"))->Matches(onlyC)->Value(),
      V::Match);
}

TEST_F(QuerySyntaxTest, WildcardsAreAddedOnlyWhereMissing) {
  using S = TDSMParserSyntax;
  EXPECT_EQ(S::AddWildcards("foo", TStringOperator::Matches, false), "*foo*");
  EXPECT_EQ(S::AddWildcards("foo", TStringOperator::MatchesRegEx, false), ".*foo.*");
  // The flag decides what happens to a value that already has a wildcard. With false it stays as
  // it is; with true a star is added at the ends that lack one, so "*foo" gains one at the end and
  // doesn't become "**foo*".
  EXPECT_EQ(S::AddWildcards("f*o", TStringOperator::Matches, false), "f*o");
  EXPECT_EQ(S::AddWildcards("f*o", TStringOperator::Matches, true), "*f*o*");
  EXPECT_EQ(S::AddWildcards("*foo", TStringOperator::Matches, true), "*foo*");
  // An empty value has to stay empty, since stars around nothing would give a pattern that matches
  // every name.
  EXPECT_EQ(S::AddWildcards("", TStringOperator::Matches, true), "");
  EXPECT_EQ(S::GetStringOperator("~"), TStringOperator::MatchesRegEx);
  EXPECT_EQ(S::GetStringOperator("!~"), TStringOperator::NotMatchesRegEx);
  EXPECT_EQ(S::GetStringOperator("!="), TStringOperator::NotMatches);
  // Operators without a meaning for text fall back to Matches, which is why "name: > 5" gives the
  // same kind of pattern as "=".
  EXPECT_EQ(S::GetStringOperator("<"), TStringOperator::Matches);
}

// In the last check the literal is split before "b" because b is a hexadecimal digit: written in
// one piece, it would be read as part of the \xFF escape.
TEST_F(QuerySyntaxTest, CombiningMarksAreRemovedForBaseLetterMatching) {
  // These accented letters are single code points. They have to be decomposed into base letter and
  // mark before the mark can be dropped; the next line has the mark already separate.
  EXPECT_EQ(TDSMParserSyntax::RemoveCombiningMarks("Caf\xC3\xA9 na\xC3\xAFve"), "Cafe naive");
  EXPECT_EQ(TDSMParserSyntax::RemoveCombiningMarks("e\xCC\x81"), "e");
  EXPECT_EQ(TDSMParserSyntax::RemoveCombiningMarks("plain"), "plain");
  // Not valid UTF-8: unchanged.
  EXPECT_EQ(TDSMParserSyntax::RemoveCombiningMarks("a\xFF"
                                                   "b"),
            "a\xFF"
            "b");
}

TEST_F(QuerySyntaxTest, NamesMatchBaseLettersWhenTheSettingsAskForIt) {
  // Without a settings object names are matched as written.
  ASSERT_EQ(TVellGlobalOptions::Instance(), nullptr);
  EXPECT_EQ(Text("name:", "=", "Caf\xC3\xA9"), "Name matches pattern \"*Caf\xC3\xA9*\"");
  char folder[] = "/tmp/querysyntaxXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  RegisterSettingsClasses();
  SetMainThread();
  // Both registry stores are moved into the temporary folder before the options object exists, so
  // that nothing it does there touches the real settings.
  TRegistry::SetStoreFolders(std::string(folder) + "/user", std::string(folder) + "/machine");
  {
    // Creating the object makes it the global instance, and releasing it at the end of this block
    // clears the instance again. The check after the block depends on that, as do other tests that
    // expect no options.
    auto options =
        TVellGlobalOptions::New<TVELLDiskSpaceGlobalOptions>(TGlobalOptionsConfig::Create(
            std::string(folder) + "/options.xml", TSaveBeforeDestroy::sbdNever, 0, false));
    ASSERT_EQ(TVellGlobalOptions::Instance(), options.get());
    options->SetMatchNormalizedText(false);
    EXPECT_EQ(Text("name:", "=", "Caf\xC3\xA9"), "Name matches pattern \"*Caf\xC3\xA9*\"");
    // The setting is read when a condition is built. The same value therefore gives another
    // pattern from here on, while a condition built earlier would keep its own.
    options->SetMatchNormalizedText(true);
    EXPECT_EQ(Text("name:", "=", "Caf\xC3\xA9"), "Name matches pattern \"*Cafe*\"");
    TTestItem item = Named("cafe menu.pdf");
    EXPECT_TRUE(Selects("name:", "=", "caf\xC3\xA9", item));
  }
  EXPECT_EQ(TVellGlobalOptions::Instance(), nullptr);
  // The stores are set back to empty folders before the directory they point to is deleted.
  TRegistry::SetStoreFolders({}, {});
  fs::remove_all(folder);
}

TEST_F(QuerySyntaxTest, ParserThreadsReadTheNormalizedTextSettingWhileItChanges) {
  // The parser runs on any thread while the GUI thread may change the
  // setting: each condition is built with the old or the new value, never a
  // torn read (ThreadSanitizer reports the race on a plain field).
  char folder[] = "/tmp/querysyntaxXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  RegisterSettingsClasses();
  SetMainThread();
  TRegistry::SetStoreFolders(std::string(folder) + "/user", std::string(folder) + "/machine");
  {
    auto options =
        TVellGlobalOptions::New<TVELLDiskSpaceGlobalOptions>(TGlobalOptionsConfig::Create(
            std::string(folder) + "/options.xml", TSaveBeforeDestroy::sbdNever, 0, false));
    constexpr int kRounds = 300;
    // Failures are counted and reported once after the join, so a broken run gives a single
    // message instead of hundreds from two threads.
    std::atomic<int> unexpected{0};
    std::vector<std::thread> parsers;
    for (int t = 0; t < 2; ++t)
      parsers.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          const std::string text = Text("name:", "=", "Caf\xC3\xA9");
          // Both patterns are right, since the setting may change at any moment between two
          // builds. Any other text, such as a mixture of the two, is counted.
          if (text != "Name matches pattern \"*Caf\xC3\xA9*\"" &&
              text != "Name matches pattern \"*Cafe*\"")
            unexpected.fetch_add(1);
        }
      });
    // The changes are made on the thread that was declared the main one above, while the parsers
    // do nothing but read. The value flips on every round, starting with true.
    for (int i = 0; i < kRounds; ++i)
      options->SetMatchNormalizedText(i % 2 == 0);
    // The join has to stay inside this block. The parsers use the global options object, which is
    // released at the closing brace, and they capture local variables by reference.
    for (std::thread& parser : parsers)
      parser.join();
    EXPECT_EQ(unexpected.load(), 0);
  }
  TRegistry::SetStoreFolders({}, {});
  fs::remove_all(folder);
}

// These checks answer beforehand whether a value can be read, so they have to agree with the
// conditions built from it: what is refused here selects nothing there, as with 1-2-3 and "1KB-x".
// A range counts only if both of its ends can be read, and fractions such as 1.5MB are not sizes.
TEST_F(QuerySyntaxTest, ValuesTellWhetherTheyAreReadAsSizesOrDates) {
  using S = TDSMParserSyntax;
  struct TCase {
    const char* Operator;
    const char* Value;
    bool Expected;
  } sizes[] = {
      {">", "10MB", true},   {">", "1000", true}, {"=", "1-2", true},    {"=", "1MB-2MB", true},
      {"~", "5 KB", true},   {">", "abc", false}, {"=", "1-2-3", false}, {"=", "1KB-x", false},
      {"<", "1.5MB", false}, {"=", "", false},
  };
  // Value comes before operator in both functions, the reverse of the table's columns.
  for (const auto& c : sizes)
    EXPECT_EQ(S::IsSizeValue(c.Value, c.Operator), c.Expected) << c.Operator << c.Value;
  TCase dates[] = {
      {"=", "2020-05-01", true},
      {"=", "2020-05-01-2020-05-31", true},
      {"<", "2020-05-01 10:30", true},
      {">=", "2020-05-01", true},
      {"=", "132000000000000000", true},
      {"!=", "2020-05-01", true},
      {"=", "abc", false},
      {"<", "abc", false},
      {">", "2020-13-01", false},
      {"=", "2020-05-01-abc", false},
      {"=", "", false},
  };
  for (const auto& c : dates)
    EXPECT_EQ(S::IsDateValue(c.Value, c.Operator), c.Expected) << c.Operator << c.Value;
}

TEST_F(QuerySyntaxTest, LongPastedValuesAreReadWhole) {
  // The list ends with a semicolon, which leaves an empty last piece. That piece must not become a
  // condition, so exactly 2000 are expected.
  std::string names;
  for (int i = 0; i < 2000; ++i)
    names += "n" + std::to_string(i) + ";";
  auto list = std::dynamic_pointer_cast<IMultiExpression>(Build("name:", "=", names));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->GetSubExpressionCount(), 2000);
  TTestItem last = Named("n1999");
  EXPECT_EQ(list->Matches(last)->Value(), V::Match);

  // 10,000 characters with 5000 dashes, each of them a possible place to split a range. The value
  // has to be refused without excessive work, and without settling for a readable part.
  std::string dashes;
  for (int i = 0; i < 5000; ++i)
    dashes += "1-";
  TTestItem item;
  // The size is 1 so that a single "1" taken out of the long value would match. The date is set as
  // well, so that the refusal of "modified:" doesn't come from a missing one.
  item.Value(kChanged, Local(2020, 5, 1)).Value(kSize, 1);
  EXPECT_FALSE(Selects("modified:", "=", dashes, item));
  EXPECT_FALSE(Selects("size:", "=", dashes, item));
  TDateTime date = 0;
  EXPECT_TRUE(TDSMParserSyntax::TryReadDate("  2020-05-01  ", date));
}

// 14 keywords, 10 operators and 28 values give 3920 combinations. The empty operator and "==" are
// not registered in SetUp and reach the property functions as unknown ones.
TEST_F(QuerySyntaxTest, OddValuesBuildConditionsWithoutRaising) {
  // Quotes, dashes, wildcards, broken regular expressions and broken UTF-8
  // after every keyword and operator: a condition or none, never an error,
  // and every condition has its texts, its copy and its answer.
  const char* keywords[] = {
      "name:",      "path:",     "ext:",     "group:",    "content:",   "attribute:", "size:",
      "allocated:", "accessed:", "created:", "modified:", "datetaken:", "owner:",     "keyword:"};
  const char* operators[] = {"=", "!=", "<", "<=", ">", ">=", "~", "!~", "", "=="};
  const char* values[] = {"\"",   "\"\"\"", ";",        "-",        "--",   "*",     "?",
                          "\\",   "(",      ")",        "\xFF\xFE", "\xC3", "{a;b}", "[",
                          "(?",   "*.",     ".",        "\"a;b",    "1-",   "-1",    "\t",
                          "a**b", "(?<n>",  "x{99999}", ".*",       "*?*",  "/",     "C:\\"};
  TTestItem item = Named("file.txt");
  for (const char* keyword : keywords)
    for (const char* op : operators)
      for (const char* value : values) {
        // Catching inside the innermost loop ties an exception to its keyword, operator and value,
        // and lets the remaining combinations run.
        try {
          auto condition = Build(keyword, op, value);
          if (!condition)
            continue;
          (void)condition->ToInvariantString();
          (void)condition->ToString();
          (void)condition->Clone();
          // Content conditions read the file behind the item, and this item has no file of its
          // own, so they are built and copied but not matched.
          if (std::string_view(keyword) != "content:")
            (void)condition->Matches(item);
        } catch (const std::exception& error) {
          ADD_FAILURE() << keyword << " " << op << " [" << value << "]: " << error.what();
        }
      }
}

// Neighbouring cases differ in size, comparison or range, and some can't be read. If a build kept
// part of its work in the shared grammar, another thread would pick it up and its text would
// change.
TEST_F(QuerySyntaxTest, ManyThreadsBuildThroughOneGrammarAsOne) {
  struct TCase {
    const char* Keyword;
    const char* Operator;
    const char* Value;
  } cases[] = {
      {"size:", "<", "5MB"},
      {"size:", "=", "1-2-3"},
      {"size:", "~", "2KB"},
      {"size:", ">", "abc"},
      {"modified:", "=", "2020-05-01-2020-05-31"},
      {"modified:", ">", "2020-05-01"},
      {"modified:", "=", "abc"},
      {"name:", "=", "a;b"},
  };
  // The reference texts are built on one thread before the others start. From then on the list is
  // merely read, so it needs no lock.
  std::vector<std::string> expected;
  for (const auto& c : cases)
    expected.push_back(Text(c.Keyword, c.Operator, c.Value));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // There are eight cases and eight threads, so in the same round each thread works on a
        // different case: thread 3 in round 6 takes (3 + 6) % 8 = 1. Over 200 rounds every thread
        // goes through the table 25 times.
        const size_t index = static_cast<size_t>(t + round) % std::size(cases);
        const auto& c = cases[index];
        if (Text(c.Keyword, c.Operator, c.Value) != expected[index])
          ++mismatches;
      }
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
} // namespace norvane
