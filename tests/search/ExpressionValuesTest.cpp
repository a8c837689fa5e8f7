// Numeric, date, attribute, files-or-folders, link and permission
// conditions: their answers (missing values included), pruning, negation,
// clones, text and remote forms; links and permissions on real files.
#include "ExpressionTestSupport.h"
#include "foundation/SecurityUser.h"
#include "platform/Exceptions.h"
#include "search/ExpressionsValues.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <unistd.h>

namespace norvane {
namespace {

using exprtest::TTestItem;
using V = TMatchResultValue;
namespace fs = std::filesystem;

const TShellColumnId kSize = MetaDataColumn(TViewType::vt_Size);
const TShellColumnId kLevel = MetaDataColumn(TViewType::vt_DirLevel);
const TShellColumnId kChanged = MetaDataColumn(TViewType::vt_LastChange);
const TShellColumnId kFullPathColumn = MetaDataColumn(TViewType::vt_FullPath);

// Sets no attributes, so GetAttributes gives 0 even for a folder; the folder flag is all that
// tells the two kinds apart.
TTestItem Sized(int64_t pSize, bool pFolder = false) {
  TTestItem item;
  item.Value(kSize, pSize).Folder(pFolder);
  return item;
}

// Values sit on the limit or one beside it, where "or equal" makes the difference. Negated "larger
// than 10" must accept 10 and refuse 11. The test looks at whether the answer is a match and
// leaves open which kind of failure it is.
TEST(ExpressionValuesTest, NumericConditionsCompareAndNegate) {
  struct TCase {
    TOperator Operator;
    int64_t Limit;
    bool Negated;
    int64_t Value;
    bool Expected;
  } cases[] = {
      {TOperator::Smaller, 10, false, 9, true},
      {TOperator::Smaller, 10, false, 10, false},
      {TOperator::SmallerOrEqual, 10, false, 10, true},
      {TOperator::Equal, 10, false, 10, true},
      {TOperator::Larger, 10, false, 11, true},
      {TOperator::LargerOrEqual, 10, false, 9, false},
      {TOperator::NotEqual, 10, false, 10, false},
      {TOperator::Larger, 10, true, 10, true},
      {TOperator::Larger, 10, true, 11, false},
  };
  for (const auto& testCase : cases) {
    TNumericExpression condition(kSize, testCase.Operator, testCase.Limit, testCase.Negated);
    TTestItem item = Sized(testCase.Value);
    EXPECT_EQ(condition.Matches(item)->Value() == V::Match, testCase.Expected)
        << EnumIdentifier(testCase.Operator) << " " << testCase.Limit << " " << testCase.Value;
  }
}

TEST(ExpressionValuesTest, ItemsWithoutAValueNeverMatchANumericCondition) {
  // Fallback entries carry the smallest 64-bit value as their size.
  TTestItem fallback = Sized(cNoPlainValue);
  // Taken as an ordinary number, the smallest 64-bit value would satisfy "smaller", "not equal"
  // and negated "larger". A missing value therefore has to be recognised before the comparison and
  // before the negation, and fails in both forms.
  for (bool negated : {false, true}) {
    for (TOperator op : {TOperator::Smaller, TOperator::Larger, TOperator::NotEqual}) {
      TNumericExpression numeric(kSize, op, 1'000'000, negated);
      EXPECT_EQ(numeric.Matches(fallback)->Value(), V::NoMatch) << EnumIdentifier(op) << negated;
      TSizeExpression size(kSize, op, 1'000'000, negated);
      EXPECT_EQ(size.Matches(fallback)->Value(), V::NoMatch) << EnumIdentifier(op) << negated;
    }
  }
}

TEST(ExpressionValuesTest, FailingFoldersPruneOnlyWhereTheSubtreeCannotMatch) {
  // One below the limit of 1000. If a folder's total stays under the limit, no file inside can
  // reach it, so the size condition may rule out the whole subtree.
  TTestItem folder = Sized(999, true);
  EXPECT_EQ(TSizeExpression(kSize, TOperator::LargerOrEqual, 1000, false).Matches(folder)->Value(),
            V::NeverMatch);
  // The general numeric condition gives the weaker answer on the same folder and limit, so the
  // search may still look inside.
  EXPECT_EQ(
      TNumericExpression(kSize, TOperator::LargerOrEqual, 1000, false).Matches(folder)->Value(),
      V::NoMatch);
  // The same size on a file gives a plain NoMatch, since pruning has a meaning for folders alone.
  TTestItem file = Sized(999);
  EXPECT_EQ(TSizeExpression(kSize, TOperator::LargerOrEqual, 1000, false).Matches(file)->Value(),
            V::NoMatch);
  // Negated "larger" asks for "at most": a too large folder may hold small
  // files, so it is not pruned.
  TTestItem big = Sized(5000, true);
  EXPECT_EQ(TSizeExpression(kSize, TOperator::Larger, 1000, true).Matches(big)->Value(),
            V::NoMatch);

  // Items below a folder at level 5 lie deeper still, so none of them can be at a level smaller
  // than 3.
  TTestItem deep;
  deep.Value(kLevel, 5).Folder();
  EXPECT_EQ(TRecursionLevelExpression(kLevel, TOperator::Smaller, 3, false).Matches(deep)->Value(),
            V::NeverMatch);
  EXPECT_EQ(TRecursionLevelExpression(kLevel, TOperator::Smaller, 3, false).GetCost(), 4);
  // A clone of a recursion-level condition is a plain numeric one.
  auto clone = TRecursionLevelExpression(kLevel, TOperator::Smaller, 3, false).Clone();
  EXPECT_EQ(clone->GetCost(), 8);
  EXPECT_EQ(clone->Matches(deep)->Value(), V::NoMatch);
}

TEST(ExpressionValuesTest, NumericNegateFlipsTheOperatorAndKeepsTheFlag) {
  TNumericExpression condition(kSize, TOperator::Larger, 10, false);
  // Negate returns false because the negation went into the operator: "larger than 10" became "at
  // most 10" and the flag stayed unset.
  EXPECT_FALSE(condition.Negate());
  EXPECT_EQ(condition.GetOperator(), TOperator::SmallerOrEqual);
  // "Not equal" is sent as a NOT around another condition. Five characters are compared, the
  // length of the expected prefix.
  EXPECT_EQ(TNumericExpression(kSize, TOperator::NotEqual, 5, false).ToRemoteQuery().substr(0, 5),
            "NOT (");
  const std::string equal = TNumericExpression(kSize, TOperator::Equal, 5, false).ToRemoteQuery();
  EXPECT_TRUE(equal.ends_with(":=\"5\"")) << equal;
  // The JSON form also folds the flag into the operator, so negated "larger" is written as its
  // opposite and not as a separate negation.
  EXPECT_EQ(nlohmann::json::parse(
                TNumericExpression(kSize, TOperator::Larger, 5, true).ToJSON())["operator"],
            "LessThanOrEqual");
}

TEST(ExpressionValuesTest, DateConditionsTestTheIntervalAndSkipMissingDates) {
  const TTimespan span = TTimespan::Create(TDateTime(45000.0), TDateTime(45010.0));
  TTimespanExpression inSpan(span, kChanged, false);
  TTimespanExpression notInSpan(span, kChanged, true);
  TTimespan probe = span;
  // The middle of the interval, far from either bound, so this item does not depend on whether the
  // bounds themselves count as inside.
  const int64_t inside =
      (probe.GetTimespanStart().ToInt64() + probe.GetTimespanEnd().ToInt64()) / 2;
  // One unit before the start, the closest value that must fall outside.
  const int64_t before = probe.GetTimespanStart().ToInt64() - 1;

  TTestItem a;
  a.Value(kChanged, inside);
  TTestItem b;
  b.Value(kChanged, before);
  // An item without a date fails the condition and its negation alike, although it does not lie in
  // the interval.
  TTestItem none; // no date at all
  EXPECT_EQ(inSpan.Matches(a)->Value(), V::Match);
  EXPECT_EQ(inSpan.Matches(b)->Value(), V::NoMatch);
  EXPECT_EQ(notInSpan.Matches(a)->Value(), V::NoMatch);
  EXPECT_EQ(notInSpan.Matches(b)->Value(), V::Match);
  EXPECT_EQ(notInSpan.Matches(none)->Value(), V::NoMatch);
  EXPECT_EQ(inSpan.Matches(none)->Value(), V::NoMatch);
  EXPECT_EQ(inSpan.GetCost(), 14);
  EXPECT_TRUE(inSpan.IsEqualTo(inSpan.Clone()));

  // The invariant text has a word for the kind of date, such as "changed"; a size column has none
  // and raises.
  EXPECT_THROW(TTimespanExpression(span, kSize, true).ToInvariantString(), EInvalidArgumentValue);
  // rfind with position 0 can find the text just at the very start, so it serves as a "starts
  // with" check.
  EXPECT_EQ(notInSpan.ToInvariantString().rfind("Not changed: ", 0), 0u);
  // The remote form sends both bounds as local ISO 8601 times with their offset.
  const std::string remote = inSpan.ToRemoteQuery();
  // The two raw strings join into one pattern: a colon, a quote, the start, two dots, the end and
  // a closing quote. It is anchored at the end of the query, which leaves the column name in front
  // free. The offset may have either sign, so the test does not depend on the local time zone.
  const std::regex iso(R"(:"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d\.\.)"
                       R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d"$)");
  EXPECT_TRUE(std::regex_search(remote, iso)) << remote;
  EXPECT_EQ(notInSpan.ToRemoteQuery().rfind("NOT (", 0), 0u);
  // The JSON dates are invariant numbers in a valid document.
  const auto json = nlohmann::json::parse(inSpan.ToJSON());
  EXPECT_EQ(json["operator"], "Between");
  const std::string value = json["value"];
  EXPECT_NE(value.find(".."), std::string::npos);
  // A comma would mean that the decimal separator followed the user's locale, which would break
  // the text for a reader elsewhere.
  EXPECT_EQ(value.find(','), std::string::npos);
}

TEST(ExpressionValuesTest, AttributeConditionsNeedAllOrNoneOfTheirSet) {
  // The set is 0x3. The first item has 0x23 and so both bits, the second just one of them, the
  // third none. The second fails the condition and its negation too: the negated form asks for
  // none of the bits, which is more than the opposite of "all".
  const TAttributes readOnlyHidden = 0x1u | 0x2u;
  TTestItem rha;
  rha.Attributes(0x1u | 0x2u | 0x20u);
  TTestItem hiddenOnly;
  hiddenOnly.Attributes(0x2u);
  TTestItem plain;
  plain.Attributes(0x20u);
  TAttributeExpression set(readOnlyHidden, false);
  TAttributeExpression notSet(readOnlyHidden, true);
  EXPECT_EQ(set.Matches(rha)->Value(), V::Match);
  EXPECT_EQ(set.Matches(hiddenOnly)->Value(), V::NoMatch);
  EXPECT_EQ(notSet.Matches(rha)->Value(), V::NoMatch);
  EXPECT_EQ(notSet.Matches(hiddenOnly)->Value(), V::NoMatch);
  EXPECT_EQ(notSet.Matches(plain)->Value(), V::Match);
  // An empty set is contained in any attributes, so the plain form matches. The negated form does
  // not, although the item has none of the zero bits asked for.
  EXPECT_EQ(TAttributeExpression(0, false).Matches(plain)->Value(), V::Match);
  EXPECT_EQ(TAttributeExpression(0, true).Matches(plain)->Value(), V::NoMatch);
  EXPECT_EQ(set.ToInvariantString(), "Attributes [RH] set");
  EXPECT_EQ(TAttributeExpression(0x10u, true).ToRemoteQuery(), "(IsContainer=false)");
  // This set has no remote form and gives empty text, unlike the folder bit above, which maps to
  // IsContainer.
  EXPECT_EQ(set.ToRemoteQuery(), "");
  EXPECT_TRUE(TAttributeExpression(1u << 15, false).NeedsLinkAndStreamData());
}

// The items carry the attribute bits these conditions test. The folder gets its flag as well, so
// it is a folder in both respects.
TEST(ExpressionValuesTest, FilesAndFoldersAndSkipOfflineAreFixedAttributeConditions) {
  TTestItem folder;
  folder.Attributes(0x10u).Folder();
  TTestItem file;
  file.Attributes(0x20u);
  TTestItem offline;
  offline.Attributes(0x1000u);
  TFilesAndFoldersExpression files(TFilesFolders::ffFilesOnly);
  TFilesAndFoldersExpression folders(TFilesFolders::ffFoldersOnly);
  // Asking for files and folders accepts both items and must not claim to restrict the search to
  // files.
  TFilesAndFoldersExpression both(TFilesFolders::ffFilesAndFolders);
  EXPECT_EQ(files.Matches(file)->Value(), V::Match);
  EXPECT_EQ(files.Matches(folder)->Value(), V::NoMatch);
  EXPECT_EQ(folders.Matches(folder)->Value(), V::Match);
  EXPECT_EQ(both.Matches(folder)->Value(), V::Match);
  EXPECT_EQ(both.Matches(file)->Value(), V::Match);
  EXPECT_TRUE(files.RestrictsToFiles());
  EXPECT_FALSE(both.RestrictsToFiles());
  EXPECT_EQ(files.GetCost(), 6);

  TSkipOfflineFilesExpression skip;
  EXPECT_EQ(skip.Matches(file)->Value(), V::Match);
  EXPECT_EQ(skip.Matches(offline)->Value(), V::NoMatch);
  // The negation, to find offline files alone, is refused with an exception and not ignored, so a
  // caller cannot take the condition for negated.
  EXPECT_THROW(skip.Negate(), EInvalidOperation);
  // The class is checked apart from the answer, since a clone of a more general class could give
  // the same answer and yet lose what is special here, such as the refusal to be negated.
  auto copy = skip.Clone();
  EXPECT_NE(dynamic_cast<TSkipOfflineFilesExpression*>(copy.get()), nullptr);
  EXPECT_EQ(copy->Matches(offline)->Value(), V::NoMatch);
}

// A directory of its own for each test, removed with its contents when the object goes out of
// scope, also after a failed assertion.
class TTempDir {
public:
  TTempDir() {
    // mkdtemp writes the final name over the six X in place, so it needs a writable buffer. If it
    // fails, fPath stays empty, which a test has to check before it creates files.
    std::string pattern = (fs::temp_directory_path() / "norvane-expr-XXXXXX").string();
    if (::mkdtemp(pattern.data()))
      fPath = pattern;
  }
  ~TTempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    // remove_all deletes symbolic links themselves and does not follow them, so links out of the
    // directory do no harm.
    std::error_code error;
    fs::remove_all(fPath, error);
  }
  std::string operator/(const std::string& pName) const { return fPath + "/" + pName; }
  const std::string& Path() const { return fPath; }

private:
  std::string fPath;
};

// Just describes a path; nothing has to exist there, so tests can also make items for files that
// are gone.
TTestItem PathItem(const std::string& pPath, TAttributes pAttributes) {
  TTestItem item;
  item.Text(kFullPathColumn, pPath).Attributes(pAttributes);
  return item;
}

TEST(ExpressionValuesTest, InvalidShortcutsAreBrokenLinksAndDesktopEntriesWithMissingTargets) {
  TTempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  std::ofstream(dir / "target.txt") << "x";
  fs::create_symlink(dir / "target.txt", dir / "good");
  // A link can be created without its target, which is how the broken ones come about.
  fs::create_symlink(dir / "missing.txt", dir / "broken");
  // A relative target is resolved from the directory of the link, not from the current one. The
  // link it names exists but leads nowhere, so following a single step would not show that this
  // one is broken.
  fs::create_symlink("broken", dir / "chain"); // relative, to a broken link
  // The two links point at each other. Resolving them can never reach a file and has to end as
  // "invalid" instead of going on forever.
  fs::create_symlink("loop2", dir / "loop1");
  fs::create_symlink("loop1", dir / "loop2");
  // The command carries an argument placeholder after the path, so the program has to be separated
  // from it before its existence is checked.
  std::ofstream(dir / "app.desktop")
      << "[Desktop Entry]\nType=Application\nExec=" << (dir / "nothere") << " %f\n";
  std::ofstream(dir / "link.desktop")
      << "[Desktop Entry]\nType=Link\nURL=file://" << (dir / "target.txt") << "\n";
  std::ofstream(dir / "web.desktop") << "[Desktop Entry]\nType=Link\nURL=https://example.org/x\n";
  // The placeholder in this address is no path that could be looked up, so the entry is not
  // reported as broken. The same goes for the web address above and for the bare command name
  // below.
  std::ofstream(dir / "var.desktop") << "[Desktop Entry]\nType=Link\nURL=%HOME%/x\n";
  std::ofstream(dir / "plain.desktop") << "[Desktop Entry]\nType=Application\nExec=sh\n";

  // The attributes come from the table and not from the files, so the last row can show the broken
  // link again without the reparse flag, and this time it is not reported.
  struct TCase {
    std::string Name;
    TAttributes Attributes;
    bool Invalid;
  } cases[] = {
      {"target.txt", 0x20u, false},
      {"good", 0x400u, false},
      {"broken", 0x400u, true},
      {"chain", 0x400u, true},
      {"loop1", 0x400u, true},
      {"app.desktop", 0x20u, true},
      {"link.desktop", 0x20u, false},
      {"web.desktop", 0x20u, false},
      {"var.desktop", 0x20u, false},
      {"plain.desktop", 0x20u, false},
      // Without the reparse flag a link is not looked at.
      {"broken", 0x20u, false},
  };
  TInvalidShortcutExpression condition;
  TInvalidShortcutExpression negated;
  negated.Negate();
  for (const auto& testCase : cases) {
    TTestItem item = PathItem(dir / testCase.Name, testCase.Attributes);
    EXPECT_EQ(condition.Matches(item)->Value() == V::Match, testCase.Invalid) << testCase.Name;
    // Negated, the condition must give the opposite answer on every row, the unexamined link
    // included.
    EXPECT_EQ(negated.Matches(item)->Value() == V::Match, !testCase.Invalid) << testCase.Name;
  }
  EXPECT_THROW(condition.ToJSON(), EInvalidOperation);
  EXPECT_THROW(condition.ToRemoteQuery(), EInvalidOperation);
  EXPECT_EQ(condition.GetCost(), 34);
}

// Each of the four top bits turns into a single specific right, while low bits pass through
// unchanged: 1 | 4 stays 0x5.
TEST(ExpressionValuesTest, PermissionRightsMapGenericBits) {
  EXPECT_EQ(TPermissionExpression::RightsForMatching(1u << 31), 0x1u);
  EXPECT_EQ(TPermissionExpression::RightsForMatching(1u << 30), 0x2u);
  EXPECT_EQ(TPermissionExpression::RightsForMatching(1u << 29), 0x20u);
  EXPECT_EQ(TPermissionExpression::RightsForMatching(1u << 28), 0x80000u);
  EXPECT_EQ(TPermissionExpression::RightsForMatching((1u << 0) | (1u << 2)), 0x5u);
}

TEST(ExpressionValuesTest, PermissionConditionsReadTheFilesAccessList) {
  TTempDir dir;
  const std::string path = dir / "file.txt";
  std::ofstream(path) << "x";
  // Replaces the mode the file was created with, so the test does not depend on the user's umask:
  // the owner may read and write, and nobody else gets anything.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  const std::string user = TUser::GetLoggedOnUser();
  ASSERT_FALSE(user.empty());
  TTestItem item = PathItem(path, 0x20u);
  // The prefix marks the item as a local one, whose access list is read from the disk.
  item.Text(MetaDataColumn(TViewType::vt_ProtocolPrefix), "file:");

  const TPermissionSetting readData{user, TAclInheritance::aiAll, 1u << 0};
  TPermissionExpression allowed(readData, {TAccessElementType::aetAccessAllowed}, false);
  EXPECT_EQ(allowed.Matches(item)->Value(), V::Match);
  // The same right for the same user, now looked for among denying entries; the file has none, so
  // nothing is found.
  TPermissionExpression denied(readData, {TAccessElementType::aetAccessDenied}, false);
  EXPECT_EQ(denied.Matches(item)->Value(), V::NoMatch);
  TPermissionExpression noAccess(readData, {TAccessElementType::aetNoEffectiveAccess}, false);
  EXPECT_EQ(noAccess.Matches(item)->Value(), V::NoMatch);

  // "No effective access" matches when nothing grants the right, which also holds for a user the
  // system does not know. The reason text then names the missing permission instead of an entry.
  TPermissionExpression stranger(
      TPermissionSetting{"no-such-user-here", TAclInheritance::aiAll, 1u},
      {TAccessElementType::aetNoEffectiveAccess}, false);
  auto none = stranger.Matches(item);
  EXPECT_EQ(none->Value(), V::Match);
  EXPECT_EQ(none->ToString(),
            "No \"Access allowed\" permission found for this user or any parent group");

  // "Anyone" is satisfied as soon as some account holds the right; here just the owner does.
  TPermissionExpression anyone(TPermissionSetting{"Anyone", TAclInheritance::aiAll, 1u},
                               {TAccessElementType::aetAccessAllowed}, false);
  EXPECT_EQ(anyone.Matches(item)->Value(), V::Match);

  // A local item that cannot be read raises; the search skips it.
  TTestItem gone = PathItem(dir / "gone.txt", 0x20u);
  gone.Text(MetaDataColumn(TViewType::vt_ProtocolPrefix), "file:");
  EXPECT_THROW(allowed.Matches(gone), EOSError);
  // The same missing path under another protocol gives NoMatch and no exception, so items that are
  // not local do not fail the way an unreadable local file does.
  TTestItem remote = PathItem(dir / "gone.txt", 0x20u);
  remote.Text(MetaDataColumn(TViewType::vt_ProtocolPrefix), "webdav:");
  EXPECT_EQ(allowed.Matches(remote)->Value(), V::NoMatch);
  EXPECT_THROW(allowed.ToJSON(), EInvalidOperation);
}

} // namespace
} // namespace norvane
