// Column-id names and validity, shell actions and commands (symmetric
// equality), property values and the search file filter (empty mask pieces,
// matching, the advanced-query text, its property table).
#include "shell/ShellTypes.h"

#include "foundation/StringUtils.h"
#include "platform/Locale.h"
#include "settings/Rtti.h"
#include "shell/ColumnCatalogue.h"

#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace norvane {
namespace {

// The same format id that TShellColumns::Size() carries. The equality test below depends on this,
// because it rebuilds that column from this id and property id 12.
constexpr TGuid kSomeFormat{"{B725F130-47EF-101A-A5F1-02608C9EEBAC}"};

// --- Column ids --------------------------------------------------------------------

TEST(ShellColumnIdTest, ValidityLooksAtTheFormatIdAlone) {
  // A property id alone does not make a column valid: 12 with a default format id is refused,
  // while property id 0 under a real format id is accepted two checks further on.
  EXPECT_FALSE((TShellColumnId{TGuid{}, 12}.IsValid()));
  EXPECT_FALSE(TShellColumnId{}.IsValid());
  EXPECT_FALSE(TShellColumns::Invalid().IsValid());
  EXPECT_TRUE((TShellColumnId{kSomeFormat, 0}.IsValid()));
  EXPECT_TRUE(TShellColumns::Name().IsValid());
}

TEST(ShellColumnIdTest, PidAccessAndEqualityCompareBothParts) {
  TShellColumnId id{kSomeFormat, 10};
  EXPECT_EQ(TShellColumnIdHelper::GetPid(id), 10u);
  // Changes the id in place, from 10 to 12, which turns it into the size column. The format id
  // must stay untouched for the next comparison to hold.
  TShellColumnIdHelper::SetPid(id, 12);
  EXPECT_EQ(id, TShellColumns::Size());
  // This format id differs from kSomeFormat in its last digit only (D instead of C) and the
  // property id is equal, so a comparison of property ids alone would fail here.
  EXPECT_NE(id, (TShellColumnId{TGuid{"{B725F130-47EF-101A-A5F1-02608C9EEBAD}"}, 12}));
  EXPECT_TRUE(IsEqualShellColumnId(id, TShellColumns::Size()));
  EXPECT_FALSE(IsEqualShellColumnId(id, TShellColumns::Name()));
}

TEST(ShellColumnIdTest, EveryDescribedKeyRoundTripsThroughItsCanonicalName) {
  // Holds the names in lower case. The lookup ignores case, so two names that differ only in case
  // would be ambiguous and have to count as duplicates.
  std::set<std::string> names;
  for (const TPropertyDescription& description : TPropertySystem::Descriptions()) {
    const std::string name = TShellColumnIdText::ToString(description.Key);
    // An assertion that ends the test, since the lookups below mean nothing for an empty name. The
    // key text is printed because there is no name to report.
    ASSERT_FALSE(name.empty()) << TShellColumnIdText::KeyText(description.Key);
    EXPECT_EQ(TShellColumnIdText::FromString(name), description.Key) << name;
    EXPECT_EQ(TShellColumnIdText::FromString(LowerCase(name)), description.Key) << name;
    EXPECT_EQ(TShellColumnIdText::FromString(UpperCase(name)), description.Key) << name;
    // insert() reports false in its second member when the name is already in the set, which is
    // how a duplicate across two descriptions shows up.
    EXPECT_TRUE(names.insert(LowerCase(name)).second) << "name twice: " << name;
    EXPECT_FALSE(TShellColumnIdText::DisplayName(description.Key).empty()) << name;
    EXPECT_NE(TShellColumnIdText::GetDisplayType(description.Key), TPropertyDisplayType::pdtNone);
  }
}

TEST(ShellColumnIdTest, WellKnownNamesAndTypes) {
  EXPECT_EQ(TShellColumnIdText::ToString(TShellColumns::Size()), "System.Size");
  EXPECT_EQ(TShellColumnIdText::FromString("system.datemodified"), TShellColumns::WriteTime());
  EXPECT_EQ(TShellColumnIdText::DisplayName(TShellColumns::Name()), "Name");
  EXPECT_EQ(TShellColumnIdText::GetDisplayType(TShellColumns::Size()),
            TPropertyDisplayType::pdtNumber);
  EXPECT_EQ(TShellColumnIdText::GetDisplayType(TShellColumns::CreateTime()),
            TPropertyDisplayType::pdtDateTime);
  EXPECT_EQ(TShellColumnIdText::GetDisplayType(TShellColumns::HasAttachments()),
            TPropertyDisplayType::pdtBoolean);
}

TEST(ShellColumnIdTest, UnnamedIdsGiveEmptyTextsAndNoDisplayType) {
  // An unknown name gives the invalid column rather than an exception, so callers have to check
  // the result with IsValid().
  EXPECT_EQ(TShellColumnIdText::FromString("System.NoSuchProperty"), TShellColumns::Invalid());
  EXPECT_EQ(TShellColumnIdText::FromString(""), TShellColumns::Invalid());
  EXPECT_EQ(TShellColumnIdText::ToString(TShellColumns::Invalid()), "");
  // Compared as a number, so a change of the enum's numeric values is noticed here even if the
  // member names stay the same.
  EXPECT_EQ(static_cast<int>(TShellColumnIdText::GetDisplayType(TShellColumns::Invalid())), 255);
  // A custom id is not the invalid column, yet it has no canonical name, no display name and no
  // display type. Code that shows columns must cope with these empty texts.
  EXPECT_EQ(TShellColumnIdText::ToString(TShellColumns::CreateCustomId(3)), "");
  EXPECT_EQ(TShellColumnIdText::DisplayName(TShellColumns::CreateCustomId(3)), "");
  EXPECT_EQ(TShellColumnIdText::GetDisplayType(TShellColumns::CreateCustomId(3)),
            TPropertyDisplayType::pdtNone);
  EXPECT_EQ(TShellColumnIdText::ToString(TShellColumnId{cMetaDataFormatId, 2}), "");
}

TEST(ShellColumnIdTest, KeyTextRoundTripsAndRejectsOtherTexts) {
  const TShellColumnId id = TShellColumns::Photo_DateTaken();
  const std::string text = TShellColumnIdText::KeyText(id);
  // The key text is the format id in braces, exactly one space, and the property id in decimal.
  EXPECT_EQ(text, "{14B81DA1-0135-4D31-96D9-6CBFC9671A99} 36867");
  TShellColumnId parsed;
  ASSERT_TRUE(TShellColumnIdText::TryParseKeyText(text, parsed));
  EXPECT_EQ(parsed, id);
  // 4294967295 is the largest 32-bit unsigned value and must still parse. The list below holds the
  // next number, 4294967296, which has to be refused and not wrap round to 0.
  ASSERT_TRUE(TShellColumnIdText::TryParseKeyText(
      "{14B81DA1-0135-4D31-96D9-6CBFC9671A99} 4294967295", parsed));
  EXPECT_EQ(parsed.PropertyId, 4294967295u);

  // A failed parse must leave the output parameter alone. This copy still has property id
  // 4294967295 from the last success, so a partly written result would be seen.
  const TShellColumnId before = parsed;
  // The rejected forms are: nothing at all, a missing number (with and without the space), two
  // spaces, a sign, trailing characters, a number too large by one, a format id without braces,
  // and a canonical name.
  for (const char* bad :
       {"", "{14B81DA1-0135-4D31-96D9-6CBFC9671A99}", "{14B81DA1-0135-4D31-96D9-6CBFC9671A99} ",
        "{14B81DA1-0135-4D31-96D9-6CBFC9671A99}  1", "{14B81DA1-0135-4D31-96D9-6CBFC9671A99} -1",
        "{14B81DA1-0135-4D31-96D9-6CBFC9671A99} 1x",
        "{14B81DA1-0135-4D31-96D9-6CBFC9671A99} 4294967296",
        "14B81DA1-0135-4D31-96D9-6CBFC9671A99 12", "System.Size"}) {
    EXPECT_FALSE(TShellColumnIdText::TryParseKeyText(bad, parsed)) << bad;
    EXPECT_EQ(parsed, before) << bad;
  }
}

// --- Shell actions -------------------------------------------------------------------

TEST(ShellActionTest, ParseTriesCaptionThenVerbInTableOrder) {
  struct TCase {
    const char* Text;
    TShellAction Expected;
  };
  // Texts match without regard to case, either as a caption with its accelerator ("&open") or as a
  // verb ("openas"). "DELETE" is the verb of both saDelete and saDeleteNoUndo, and the parser
  // settles on saDelete.
  const TCase cases[] = {
      {"DELETE", TShellAction::saDelete},
      {"&Delete", TShellAction::saDelete},
      {"delete", TShellAction::saDelete},
      {"Open", TShellAction::saOpen},
      {"&open", TShellAction::saOpen},
      {"New Folder", TShellAction::saCreateNewFolder},
      {"newfolder", TShellAction::saCreateNewFolder},
      {"copypath", TShellAction::saCopyPath},
      {"COPYPATH", TShellAction::saCopyPath},
      {"openas", TShellAction::saOpenWith},
      {"unlock-bde", TShellAction::saBdeUnlock},
      {"&Open / Execute", TShellAction::saDefault},
      {"goup", TShellAction::saGoUp},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TShellActionHelper::Parse(c.Text), c.Expected) << c.Text;
    // MatchesVerb has to agree with Parse for the same text, whether that text is a caption or a
    // verb.
    EXPECT_TRUE(TShellActionHelper::MatchesVerb(c.Expected, c.Text)) << c.Text;
  }
  // GetVerb gives "DELETE" for this action too, but the text parses to saDelete. A match therefore
  // means that the text leads to this action, not merely that the verbs are equal.
  EXPECT_FALSE(TShellActionHelper::MatchesVerb(TShellAction::saDeleteNoUndo, "DELETE"));
}

TEST(ShellActionTest, ParseFailureRaisesInvalidCastWithTheText) {
  // Caught by hand instead of with EXPECT_THROW because the message is compared as well. FAIL()
  // leaves the test at once, so a call that does not throw cannot pass unnoticed.
  try {
    TShellActionHelper::Parse("Open_Later");
    FAIL() << "no exception";
  } catch (const EInvalidCast& e) {
    EXPECT_STREQ(e.what(), "No TShellAction member could be found for: Open_Later");
  }
  // The same unknown text that makes Parse throw only gives false here, so MatchesVerb can be
  // called with free text.
  EXPECT_FALSE(TShellActionHelper::MatchesVerb(TShellAction::saOpen, "Open_Later"));
  // Captions without their accelerator are not captions.
  EXPECT_THROW(TShellActionHelper::Parse("Copy as Path"), EInvalidCast);
}

TEST(ShellActionTest, VerbsAndCaptions) {
  EXPECT_EQ(TShellActionHelper::GetVerb(TShellAction::saCreateNewFolder), "NewFolder");
  EXPECT_EQ(TShellActionHelper::GetVerb(TShellAction::saDeleteNoUndo), "DELETE");
  // The flag decides whether the accelerator mark stays in the caption: true gives "Open
  // wit&h...", false removes the ampersand and gives "Open with...".
  EXPECT_EQ(TShellActionHelper::GetCaption(TShellAction::saOpenWith, true), "Open wit&h...");
  EXPECT_EQ(TShellActionHelper::GetCaption(TShellAction::saOpenWith, false), "Open with...");
  EXPECT_EQ(TShellActionHelper::GetCaption(TShellAction::saPinToHome, false),
            "Pin to Quick Access");
  try {
    // saUnknown has neither verb nor caption, and both getters throw for it, each with its own
    // message.
    TShellActionHelper::GetVerb(TShellAction::saUnknown);
    FAIL() << "no exception";
  } catch (const EInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "It is not possible to deliver a string verb for saUnknown.");
  }
  try {
    TShellActionHelper::GetCaption(TShellAction::saUnknown, true);
    FAIL() << "no exception";
  } catch (const EInvalidOperation& e) {
    // The message contains the ordinal of saUnknown, so adding an action before it in the enum
    // changes this text.
    EXPECT_STREQ(e.what(), "No string for TShellAction 17");
  }
  EXPECT_EQ(EnumIdentifier(TShellAction::saOpenCommandPrompt), "saOpenCommandPrompt");
  // A value outside the declared members gives an empty identifier instead of an exception.
  EXPECT_EQ(EnumIdentifier(static_cast<TShellAction>(40)), "");
}

// --- Shell commands --------------------------------------------------------------------

TEST(ShellCommandTest, DefaultOptionsAndDeleteWithoutUndo) {
  // 0x0109 is 0x100 + 0x08 + 0x01, so bits 0, 3 and 8 are set. Pinning the number catches both a
  // changed default and renumbered options.
  EXPECT_EQ(cDefaultOperationOptions.Bits(), 0x0109u);
  const TShellCommand open = TShellCommand::Create(TShellAction::saOpen, "/tmp");
  EXPECT_EQ(open.fVerb, "OPEN");
  EXPECT_EQ(open.Destination, "/tmp");
  EXPECT_EQ(open.OperationOptions, cDefaultOperationOptions);

  // Uses the implicit conversion from an action. It also chooses the options: this action gets its
  // own set of two and not the default one.
  const TShellCommand noUndo = TShellAction::saDeleteNoUndo;
  EXPECT_EQ(noUndo.ToCommand(), "DELETE");
  EXPECT_EQ(noUndo.OperationOptions,
            (TOperationOptions{TOperationOption::soNoConfirmMkDir, TOperationOption::soAsync}));
  EXPECT_TRUE(noUndo == TShellAction::saDeleteNoUndo);
  // In() compares actions, not verbs. That is why the list with saDelete alone does not match on
  // the next line, although both actions send "DELETE".
  EXPECT_TRUE(noUndo.In({TShellAction::saDelete, TShellAction::saDeleteNoUndo}));
  EXPECT_FALSE(noUndo.In({TShellAction::saDelete}));

  // Creating a command from saUnknown gives an empty verb and does not throw, unlike asking
  // TShellActionHelper::GetVerb for the same action.
  const TShellCommand unknown = TShellCommand::Create(TShellAction::saUnknown, "");
  EXPECT_EQ(unknown.fVerb, "");
  EXPECT_EQ(unknown.ToCommand(), "");
}

TEST(ShellCommandTest, FromTextKeepsTheVerbAndFindsTheAction) {
  const TShellCommand copyPath = TShellCommand::FromString("copypath");
  EXPECT_EQ(copyPath.Action(), TShellAction::saCopyPath);
  // The verb stays as it was written, in lower case here, even though the action was recognised.
  // The caption, by contrast, comes from the action and not from the text.
  EXPECT_EQ(copyPath.ToCommand(), "copypath");
  EXPECT_EQ(copyPath.ToString(true), "Cop&y as Path");

  // Text that names no action is kept as a free verb with saUnknown; the exception that Parse
  // raises for such text does not reach the caller.
  const TShellCommand free = TShellCommand::FromString("MyVerb_X");
  EXPECT_EQ(free.Action(), TShellAction::saUnknown);
  EXPECT_EQ(free.ToCommand(), "MyVerb_X");
  // A free verb makes its own caption: the underscore becomes a space, and an ampersand is put in
  // front when accelerators are wanted. "MyVerb_X" becomes "&MyVerb X".
  EXPECT_EQ(free.ToString(true), "&MyVerb X");
  EXPECT_EQ(free.ToString(false), "MyVerb X");
  EXPECT_EQ(free.OperationOptions, cDefaultOperationOptions);
  EXPECT_TRUE(free.Destination.empty());
}

TEST(ShellCommandTest, AKnownActionWithoutVerbGivesTheTableVerb) {
  TShellCommand command;
  // Sets the action directly and leaves fVerb empty, a state in which ToCommand must look up the
  // verb from the action.
  command.fCommand = TShellAction::saRename;
  EXPECT_EQ(command.ToCommand(), "RENAME");
  // Comparing with text uses that looked-up verb and ignores case. It compares the whole verb, so
  // "renamed" does not match "RENAME".
  EXPECT_TRUE(command == std::string_view("rename"));
  EXPECT_FALSE(command == std::string_view("renamed"));
}

TEST(ShellCommandTest, EqualityIsSymmetric) {
  struct TCase {
    TShellCommand A;
    TShellCommand B;
    bool Equal;
  };
  const TCase cases[] = {
      // A free verb against a known action: the verbs decide, either way round.
      {TShellCommand::FromString("open_x"), TShellAction::saOpen, false},
      {[] {
         // Filling in only the verb skips the lookup done by FromString, so no action is recorded.
         // The result equals saOpen because "open" and "OPEN" are the same verb apart from case.
         TShellCommand c;
         c.fVerb = "open";
         return c;
       }(),
       TShellAction::saOpen, true},
      // Two known actions that share a verb are still two actions.
      {TShellAction::saDelete, TShellAction::saDeleteNoUndo, false},
      {TShellAction::saCopy, TShellCommand::FromString("copy"), true},
      {TShellCommand::FromString("MyVerb"), TShellCommand::FromString("myverb"), true},
      {TShellCommand::FromString("MyVerb"), TShellCommand::FromString("Other"), false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.A == c.B, c.Equal) << c.A.ToCommand() << " / " << c.B.ToCommand();
    // The operands are swapped because the two sides may be of different kinds, one with a known
    // action and one with only a verb, and the answer must not depend on which side is which.
    EXPECT_EQ(c.B == c.A, c.Equal) << c.B.ToCommand() << " / " << c.A.ToCommand();
  }
}

// --- Property values ---------------------------------------------------------------------

TEST(ShellPropertyValueTest, NullAndEmptyAreTheirTags) {
  EXPECT_TRUE(TShellPropertyValue::CreateNull().IsNull());
  EXPECT_FALSE(TShellPropertyValue::CreateNull().IsEmpty());
  // A default-constructed value is empty, which is a different state from null. Code that tests
  // for only one of them misses the other.
  EXPECT_TRUE(TShellPropertyValue().IsEmpty());
  // The tags are checked as numbers, 1 for null and 64 for a file time, so these enum values
  // cannot be reassigned without a failure here.
  EXPECT_EQ(static_cast<int>(TShellPropertyValue::CreateNull().VarType()), 1);
  EXPECT_EQ(static_cast<int>(TShellPropertyValue::FromFileTime(TVellFileTime(1)).VarType()), 64);
  EXPECT_EQ(TShellPropertyValue::CreateNull().ToString(), "");
  // A value without a date converts to 0 rather than throwing. The result alone therefore does not
  // tell a missing date from a date of 0.
  EXPECT_EQ(TShellPropertyValue::CreateNull().ToDateTime(), 0);
}

TEST(ShellPropertyValueTest, VariantsRoundTripAndOtherArraysBecomeNull) {
  // 18446744073709551615 is the largest unsigned 64-bit value and does not fit a signed one, so it
  // survives only if signed and unsigned integers are kept apart.
  const std::vector<TVariant> values = {
      TVariant(),
      TVariant::Null(),
      TVariant::FromBool(true),
      TVariant::FromInt(-42),
      TVariant::FromUInt(18446744073709551615ull),
      TVariant::FromDouble(2.5),
      TVariant::FromDate(45000.25),
      TVariant::FromString("text"),
      TVariant::FromArray({TVariant::FromString("a"), TVariant::FromString("b")}),
  };
  for (const TVariant& value : values) {
    const TVariant back = TShellPropertyValue::FromVariant(value).ToVariant();
    // The kind is compared as well as the text, since a number that came back as a string could
    // still print the same.
    EXPECT_EQ(back.Kind(), value.Kind()) << VariantToText(value);
    EXPECT_EQ(VariantToText(back), VariantToText(value));
  }
  // One element that is not a string makes the whole array null; the string "a" is not kept.
  const TShellPropertyValue mixed = TShellPropertyValue::FromVariant(
      TVariant::FromArray({TVariant::FromString("a"), TVariant::FromInt(1)}));
  EXPECT_TRUE(mixed.IsNull());
}

TEST(ShellPropertyValueTest, FileTimesAreUtcAndDatesLocal) {
  // 1,700,000,000 seconds after the Unix epoch is 2023-11-14 22:13:20 UTC.
  const TVellFileTime moment = TVellFileTime::FromUnixTime(1'700'000'000);
  const TShellPropertyValue fileTime = TShellPropertyValue::FromFileTime(moment);
  EXPECT_DOUBLE_EQ(fileTime.ToDateTime(), moment.ToLocalDateTime());
  EXPECT_DOUBLE_EQ(fileTime.ToLocalDateTime(), moment.ToLocalDateTime());
  // ToFileDateTime gives UTC, whereas ToDateTime and ToLocalDateTime above both give local time
  // for a file time.
  EXPECT_DOUBLE_EQ(fileTime.ToFileDateTime(), static_cast<double>(moment.ToUTCDateTime()));

  const TShellPropertyValue date = TShellPropertyValue::FromDate(moment.ToLocalDateTime());
  EXPECT_DOUBLE_EQ(date.ToDateTime(), moment.ToLocalDateTime());
  // A date is taken as local time and has to be converted to UTC here. The tolerance is in days:
  // 1e-8 of a day is a little under a millisecond and covers floating-point rounding.
  EXPECT_NEAR(date.ToFileDateTime(), static_cast<double>(moment.ToUTCDateTime()), 1e-8);
  // The same moment in both forms compares equal.
  EXPECT_EQ(date.CompareTo(fileTime), 0);

  // Text that is no date, a list of strings and a number far outside the date range all give 0
  // without an exception.
  EXPECT_EQ(TShellPropertyValue::FromString("no date").ToDateTime(), 0);
  EXPECT_EQ(TShellPropertyValue::FromStrings({"a"}).ToDateTime(), 0);
  EXPECT_EQ(TShellPropertyValue::FromDouble(1e300).ToDateTime(), 0);
}

TEST(ShellPropertyValueTest, TextsOfValues) {
  EXPECT_EQ(TShellPropertyValue::FromInt64(-7).ToString(), "-7");
  EXPECT_EQ(TShellPropertyValue::FromUInt32(7).ToString(), "7");
  EXPECT_EQ(TShellPropertyValue::FromBool(false).ToString(), "False");
  EXPECT_EQ(TShellPropertyValue::FromString("x y").ToString(), "x y");
  EXPECT_EQ(TShellPropertyValue::FromStrings({"Ann", "Bob"}).ToString(), "Ann; Bob");
  // A default file time gives an empty text and not the first date of the range.
  EXPECT_EQ(TShellPropertyValue::FromFileTime(TVellFileTime()).ToString(), "");
}

TEST(ShellPropertyValueTest, CompareToOrdersByKind) {
  using V = TShellPropertyValue;
  // Empty sorts before null, and null before a real value, even before 0.
  EXPECT_LT(V().CompareTo(V::CreateNull()), 0);
  EXPECT_LT(V::CreateNull().CompareTo(V::FromInt32(0)), 0);
  EXPECT_GT(V::FromInt32(0).CompareTo(V::CreateNull()), 0);
  // Converting -1 to unsigned would give exactly 18446744073709551615 and make the two equal, so
  // the sign has to be considered before the magnitude. The next line checks the same pair the
  // other way round.
  EXPECT_LT(V::FromInt64(-1).CompareTo(V::FromUInt64(18446744073709551615ull)), 0);
  EXPECT_GT(V::FromUInt64(18446744073709551615ull).CompareTo(V::FromInt64(-1)), 0);
  EXPECT_LT(V::FromUInt64(9007199254740993ull).CompareTo(V::FromUInt64(9007199254740994ull)), 0);
  // Integers and floating-point numbers compare by value, whatever their stored kinds.
  EXPECT_EQ(V::FromInt32(3).CompareTo(V::FromDouble(3.0)), 0);
  EXPECT_LT(V::FromDouble(2.5).CompareTo(V::FromInt64(3)), 0);
  EXPECT_EQ(V::FromString("abc").CompareTo(V::FromString("ABC")), 0);
  EXPECT_TRUE(V::FromString("abc") == V::FromString("ABC"));
  EXPECT_LT(V::FromStrings({"a", "b"}).CompareTo(V::FromStrings({"a", "c"})), 0);
  // When one list is the beginning of the other, the shorter one comes first. A single string
  // compares like a list of one, as the last check shows.
  EXPECT_LT(V::FromStrings({"a"}).CompareTo(V::FromStrings({"a", "b"})), 0);
  EXPECT_EQ(V::FromString("a").CompareTo(V::FromStrings({"A"})), 0);
}

// --- Date conversions ---------------------------------------------------------------------

TEST(ShellDateConversionTest, LocalAndUtcAreInverse) {
  // The round trip needs a local time that occurs exactly once. An hour repeated by a clock change
  // stands for two UTC moments and could not be recovered reliably.
  const TDateTime local = EncodeDateTime(2024, 3, 5, 14, 7, 9);
  const TDateTime utc = LocalDateTimeToUtc(local);
  EXPECT_NEAR(UtcToLocalDateTime(utc), local, 1e-8);
  EXPECT_EQ(LocalDateTimeToFileTime(local), TVellFileTime::FromDateTime(local));
  // Values outside the file-time range come back unchanged.
  EXPECT_EQ(LocalDateTimeToUtc(-700000.0), -700000.0);
}

// --- Search options --------------------------------------------------------------------

TEST(SearchOptionsTest, FilterIsSplitIntoSortedMasksWithoutEmptyPieces) {
  struct TCase {
    const char* Filter;
    bool AutoWildcard;
    std::vector<std::string> Masks;
  };
  // For "doc; *.txt ;" the pieces are trimmed, "doc" has no wildcard and becomes "*doc*", "*.txt"
  // stays, and the empty end is dropped. Sorting puts "*.txt" first. Sorting and duplicate removal
  // ignore case: of "a.TXT" and "A.txt" the first survives, ahead of "B.txt". An entirely empty
  // filter means "*", but ";" leaves no masks.
  const TCase cases[] = {
      {"doc; *.txt ;", true, {"*.txt", "*doc*"}},
      // An empty piece would be the mask "**", which matches every name.
      {"a;;b", true, {"*a*", "*b*"}},
      {";", true, {}},
      {" ; ;", true, {}},
      {"", true, {"*"}},
      {"B.txt;a.TXT;A.txt", false, {"a.TXT", "B.txt"}},
      {"doc", false, {"doc"}},
      {"d?c", true, {"d?c"}},
  };
  for (const TCase& c : cases) {
    TVellSearchOptions options;
    options.SetAutoWildcard(c.AutoWildcard);
    options.SetFilter(c.Filter);
    EXPECT_EQ(options.FilterList(), c.Masks) << c.Filter;
  }
  TVellSearchOptions options;
  options.SetFilter("");
  EXPECT_EQ(options.GetFilter(), "*");
}

TEST(SearchOptionsTest, ChangingAutoWildcardSplitsTheFilterAgain) {
  TVellSearchOptions options;
  // AutoWildcard is on by default, so "doc" is widened while "x*" already has a wildcard and is
  // left alone.
  options.SetFilter("doc;x*");
  EXPECT_EQ(options.FilterList(), (std::vector<std::string>{"*doc*", "x*"}));
  // The masks are rebuilt from the stored filter text, not from the present list; otherwise
  // "*doc*" could not go back to "doc".
  options.SetAutoWildcard(false);
  EXPECT_EQ(options.FilterList(), (std::vector<std::string>{"doc", "x*"}));
}

TEST(SearchOptionsTest, AFilterWithAnEmptyPieceStillFilters) {
  TVellSearchOptions options;
  options.SetFilter("report;;budget");
  TFindData entry;
  // Contains neither word, so it would get through only if the empty piece between the two
  // semicolons had become a mask of its own.
  entry.Name = "holiday.jpg";
  EXPECT_FALSE(options.Matches(entry, "/home/u/"));
  entry.Name = "Budget-2024.ods";
  EXPECT_TRUE(options.Matches(entry, "/home/u/"));
}

TEST(SearchOptionsTest, MatchesChecksKindMaskSizeHiddenAndDates) {
  const TVellFileTime t2020 = TVellFileTime::FromDateTime(EncodeDateTime(2020, 6, 1));
  const TVellFileTime t2022 = TVellFileTime::FromDateTime(EncodeDateTime(2022, 6, 1));
  // Builds an entry with its three times set to 2020-06-01, so a date case only has to place a
  // bound before or after that day. In the attributes, 0x10 marks a folder and 0x2 a hidden entry.
  const auto file = [&](std::string pName, uint64_t pSize, uint32_t pAttributes = 0x80) {
    TFindData entry;
    entry.Name = std::move(pName);
    entry.Size = pSize;
    entry.Attributes = pAttributes;
    entry.CreationTime = entry.LastAccessTime = entry.LastWriteTime = t2020;
    return entry;
  };
  struct TCase {
    const char* What;
    std::function<void(TVellSearchOptions&)> Setup;
    TFindData Entry;
    std::string Folder;
    bool Expected;
  };
  // Size bounds include their own value: 10 passes a minimum and a maximum of 10, while 9 and 11
  // fail. The huge size must be compared as unsigned, since read as signed it would be -1 and slip
  // under the maximum. The two dot entries are refused even with default options.
  const std::vector<TCase> cases = {
      {"dot", [](auto&) {}, file(".", 0, 0x10), "/", false},
      {"dot dot", [](auto&) {}, file("..", 0, 0x10), "/", false},
      {"empty file, defaults", [](auto&) {}, file("e", 0), "/", true},
      {"files only refuses folder",
       [](auto& o) { o.SetFilesAndFolders(TFilesFolders::ffFilesOnly); }, file("d", 0, 0x10), "/",
       false},
      {"folders only refuses file",
       [](auto& o) { o.SetFilesAndFolders(TFilesFolders::ffFoldersOnly); }, file("f", 0), "/",
       false},
      {"folders only takes folder",
       [](auto& o) { o.SetFilesAndFolders(TFilesFolders::ffFoldersOnly); }, file("d", 0, 0x10), "/",
       true},
      {"mask", [](auto& o) { o.SetFilter("*.txt"); }, file("A.TXT", 1), "/", true},
      {"mask fails", [](auto& o) { o.SetFilter("*.txt"); }, file("a.doc", 1), "/", false},
      {"mask on the path only with the option", [](auto& o) { o.SetFilter("/data/*"); },
       file("a.doc", 1), "/data/", false},
      {"mask on the path",
       [](auto& o) {
         o.SetFilter("/data/*");
         o.SetUseFullPathWhenComparing(true);
       },
       file("a.doc", 1), "/data/", true},
      {"below min", [](auto& o) { o.SetMinFileSize(10); }, file("f", 9), "/", false},
      {"at min", [](auto& o) { o.SetMinFileSize(10); }, file("f", 10), "/", true},
      {"above max", [](auto& o) { o.SetMaxFileSize(10); }, file("f", 11), "/", false},
      {"at max", [](auto& o) { o.SetMaxFileSize(10); }, file("f", 10), "/", true},
      {"huge size against a max", [](auto& o) { o.SetMaxFileSize(10); },
       file("f", 0xFFFFFFFFFFFFFFFFull), "/", false},
      {"hidden", [](auto&) {}, file(".h", 1, 0x2), "/", false},
      {"hidden included", [](auto& o) { o.SetIncludeHidden(true); }, file(".h", 1, 0x2), "/", true},
      {"created after max", [](auto& o) { o.SetCreationDateMax(EncodeDateTime(2019, 1, 1)); },
       file("f", 1), "/", false},
      {"created before min", [](auto& o) { o.SetCreationDateMin(EncodeDateTime(2021, 1, 1)); },
       file("f", 1), "/", false},
      {"a max of 1.0 or less is no bound", [](auto& o) { o.SetCreationDateMax(1.0); }, file("f", 1),
       "/", true},
      {"written within bounds",
       [](auto& o) {
         o.SetLastWriteDateMin(EncodeDateTime(2019, 1, 1));
         o.SetLastWriteDateMax(EncodeDateTime(2021, 1, 1));
       },
       file("f", 1), "/", true},
      {"accessed too late", [](auto& o) { o.SetAccessDateMax(EncodeDateTime(2020, 1, 1)); },
       [&] {
         TFindData e = file("f", 1);
         e.LastAccessTime = t2022;
         return e;
       }(),
       "/", false},
  };
  for (const TCase& c : cases) {
    // New options for each case, so that a limit set by one case cannot affect the next.
    TVellSearchOptions options;
    c.Setup(options);
    EXPECT_EQ(options.Matches(c.Entry, c.Folder), c.Expected) << c.What;
  }
}

TEST(SearchOptionsTest, DateBoundsKeepTheirFileTimes) {
  TVellSearchOptions options;
  const TDateTime date = EncodeDateTime(2023, 1, 2, 3, 4, 5);
  options.SetCreationDateMax(date);
  EXPECT_EQ(options.CreationDateMax_FileTime(), TVellFileTime::FromDateTime(date));
  // A maximum of 1.0 or less means no bound, so this must also clear the file time kept from the
  // earlier call, or the old limit would go on filtering.
  options.SetCreationDateMax(0.5);
  EXPECT_FALSE(options.CreationDateMax_FileTime().IsValid());
  options.SetLastWriteDateMin(date);
  // Reset has to clear the date and the file time derived from it together; both are checked
  // below.
  options.Reset();
  EXPECT_FALSE(options.LastWriteDateMin_FileTime().IsValid());
  EXPECT_EQ(options.GetLastWriteDateMin(), 0);
}

TEST(SearchOptionsTest, ToAQSListsTheLimitsThenTheFilter) {
  TFormatSettings settings;
  settings.ShortDateFormat = "yyyy-MM-dd";
  settings.DateSeparator = "-";
  // The format settings are shared beyond this test and determine how the dates in the query are
  // written. They are put back at the end, which is reached even after a failed check because
  // EXPECT does not leave the test.
  SetFormatSettings(settings);

  TVellSearchOptions options;
  EXPECT_EQ(options.ToAQS(), "*");
  options.SetFilter("*.txt");
  options.SetMinFileSize(10);
  options.SetMaxFileSize(2000);
  options.SetCreationDateMin(EncodeDateTime(2024, 3, 5));
  options.SetLastWriteDateMax(EncodeDateTime(2024, 4, 1));
  // The limits are joined with " & " and the filter follows after a plain space. With no limits
  // set, as in the first check, only the filter remains.
  EXPECT_EQ(options.ToAQS(), "System.Size:>=10 & System.Size:<=2000 & "
                             "System.DateCreated:>=2024-03-05 & "
                             "System.DateModified:<=2024-04-01 *.txt");
  ResetFormatSettings();
}

TEST(SearchOptionsTest, AssignCopiesEveryProperty) {
  TVellSearchOptions source;
  source.SetMaxFileSize(100);
  source.SetMinFileSize(5);
  source.SetRecursiveSearch(false);
  // The six dates all differ, so a copy that mixes up two date properties is found by the
  // comparison below.
  source.SetAccessDateMax(45000);
  source.SetAccessDateMin(44000);
  source.SetCreationDateMax(45001);
  source.SetCreationDateMin(44001);
  source.SetLastWriteDateMax(45002);
  source.SetLastWriteDateMin(44002);
  source.SetFilesAndFolders(TFilesFolders::ffFoldersOnly);
  source.SetAutoWildcard(false);
  source.SetFilter("doc;x");
  source.SetIncludeHidden(true);
  source.SetUseFullPathWhenComparing(true);

  TVellSearchOptions target;
  target.Assign(source);
  // Goes through the property table, so a property added later is compared too. It also needs a
  // value other than its default in the source above, or a forgotten copy would go unnoticed.
  for (const TPropertyInfo* property : TVellSearchOptions::StaticClassInfo().Properties()) {
    const TValue a = property->Get(source);
    const TValue b = property->Get(target);
    // The type held by the source value selects the comparison: ordinals as integers, dates as
    // floating-point numbers, and what remains as text.
    if (const auto* number = std::get_if<int64_t>(&a.Data()))
      EXPECT_EQ(*number, b.AsOrdinal()) << property->Name;
    else if (const auto* real = std::get_if<double>(&a.Data()))
      EXPECT_EQ(*real, b.AsFloat()) << property->Name;
    else
      EXPECT_EQ(a.AsString(), b.AsString()) << property->Name;
  }
  // The masks and file times are derived from properties and are not in the table, so the loop
  // above cannot see whether Assign carried them over.
  EXPECT_EQ(target.FilterList(), (std::vector<std::string>{"doc", "x"}));
  EXPECT_EQ(target.CreationDateMax_FileTime(), source.CreationDateMax_FileTime());
}

TEST(SearchOptionsTest, PropertyTableInDeclarationOrder) {
  std::vector<std::string> names;
  for (const TPropertyInfo* property : TVellSearchOptions::StaticClassInfo().Properties())
    names.push_back(property->Name);
  // Filter comes before AutoWildcard in this order. Code that sets properties in table order
  // therefore depends on the AutoWildcard setter splitting the filter again.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "MaxFileSize", "MinFileSize", "RecursiveSearch", "AccessDateMax",
                       "AccessDateMin", "CreationDateMax", "CreationDateMin", "LastWriteDateMax",
                       "LastWriteDateMin", "FilesAndFolders", "Filter", "IncludeHidden",
                       "AutoWildcard", "UseFullPathWhenComparing"}));
  // Setting the filter through the table splits it as the setter does.
  TVellSearchOptions options;
  // The lookup ignores case: "filter" finds the property named "Filter".
  const TPropertyInfo* filter = TVellSearchOptions::StaticClassInfo().FindProperty("filter");
  // Ends the test when nothing was found, because the pointer is dereferenced on the next line.
  ASSERT_NE(filter, nullptr);
  filter->Set(options, TRttiType<std::string>::ToValue("a;;b"));
  EXPECT_EQ(options.FilterList(), (std::vector<std::string>{"*a*", "*b*"}));
}

} // namespace
} // namespace norvane
