// Tests of the text rules of paths: forms, rooted tests, joining, relative
// parts, canonical form, UNC tests, variables and ZIP container parts.
#include "foundation/PathRules.h"

#include "foundation/PathUtils.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

// Checks the text rules for two families of paths: native ones that start with "/" or "vdisk:",
// and Windows-form ones with a drive letter or a double backslash. Most tests run a table of
// inputs against expected results and need no files. The zip tests use a fixture with a temporary
// folder, because there the answer depends on the bytes and the access rights of a real file. The
// tests of foreign names treat escaping, unescaping and the native path as one round trip. Tests
// that set environment variables unset them at their end, since these belong to the whole process.
struct TTextCase {
  std::string Input;
  std::string Expected;
};

TEST(PathRulesForms, NativeWindowsAndRelativeTextsFollowTheirOwnDelimiterAndCaseRules) {
  EXPECT_TRUE(IsNativePath("/home/a"));
  EXPECT_TRUE(IsNativePath("vdisk:/data/disk.img"));
  EXPECT_FALSE(IsNativePath(R"(C:\x)"));
  EXPECT_TRUE(IsWindowsFormPath(R"(C:\x)"));
  EXPECT_TRUE(IsWindowsFormPath(R"(\\srv\share)"));
  EXPECT_FALSE(IsWindowsFormPath("relative/x"));
  // A backslash is a character of a native name.
  EXPECT_FALSE(IsDelimiterIn("/tmp/a", '\\'));
  // A text that is not in native form takes the backslash as a delimiter, even a plain relative
  // name.
  EXPECT_TRUE(IsDelimiterIn("a", '\\'));
  EXPECT_TRUE(SamePathText(R"(C:\Data)", R"(c:\data)"));
  EXPECT_FALSE(SamePathText("/Data", "/data"));
  // Case is ignored for the Windows form alone. A relative text compares by case although a
  // backslash separates its parts.
  EXPECT_FALSE(SamePathText("Data", "data"));
  // SamePath disregards a trailing delimiter and then applies the case rule of the family.
  EXPECT_TRUE(SamePath(R"(C:\A\)", R"(c:\a)"));
  EXPECT_TRUE(SamePath("/a/b/", "/a/b"));
  EXPECT_FALSE(SamePath("/a/B", "/a/b"));
}

// The depth is the number of names left after the location: "/t/a*b/sub/x" below "/t/a*b" leaves
// "sub/x", so 2. Wildcards, percent signs and native backslashes in the location are compared as
// plain characters. Repeated and trailing slashes add no level, as "/t/Docs//x/" gives 1.
TEST(PathRulesLocation, APathLiesBelowALiteralLocationByPathIdentity) {
  ::setenv("NORVANE_LOCATION_TEST", "/elsewhere", 1);
  const struct {
    const char* Path;
    const char* Location;
    // 0 stands for "not below", which includes the location itself and an empty location, so the
    // value also serves as a yes or no.
    size_t Depth;
  } cases[] = {
      {"/t/a*b/x", "/t/a*b/", 1},
      {"/t/a*b/sub/x", "/t/a*b", 2},
      {"/t/aXb/x", "/t/a*b/", 0}, // "*" is a character, no wildcard
      {"/t/q?x/x", "/t/q?x/", 1},
      {"/t/qax/x", "/t/q?x/", 0},
      {"/t/%NORVANE_LOCATION_TEST%/x", "/t/%NORVANE_LOCATION_TEST%/", 1},
      {"/elsewhere/x", "/t/%NORVANE_LOCATION_TEST%/", 0}, // no variables
      {"/t/Docs/x", "/t/Docs/", 1},
      {"/t/docs/x", "/t/Docs/", 0}, // native case is identity
      {"/t/Docs", "/t/Docs/", 0},   // not below itself
      {"/t/Docs/", "/t/Docs", 0},
      {"/t/Docsx/y", "/t/Docs", 0}, // a sibling that merely starts alike
      {"/t/Docs//x/", "/t/Docs", 1},
      {"/t/a\\b/x", "/t/a\\b", 1}, // a backslash is part of a native name
      {"/t/a/b/x", "/t/a\\b", 0},
      {"/x", "/", 1},
      {"/x/y", "/", 2},
      {"/", "/", 0},
      {"vdisk:/i.img/Work/x", "vdisk:/i.img/", 2},
      {R"(C:\Data\x)", R"(c:\data\)", 1}, // Windows-form paths ignore case
      {R"(C:\Data/x\y)", R"(C:\Data)", 2},
      {"/t/x", "", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DepthBelowLocation(c.Path, c.Location), c.Depth) << c.Path << " below " << c.Location;
  ::unsetenv("NORVANE_LOCATION_TEST");
}

// A scheme needs more than one letter here, so that a drive such as "C:" is not read as one. What
// follows the colon counts too: a slash, a backslash or a blank will do, a brace will not.
TEST(PathRulesUrl, SchemeTestAllowsBlankAndRefusesDrivesUncAndImageRoots) {
  EXPECT_TRUE(TPathUtils::IsURL("http://host/x"));
  EXPECT_TRUE(TPathUtils::IsURL("s3: bucket"));
  EXPECT_TRUE(TPathUtils::IsURL(R"(file:\\srv\x)"));
  EXPECT_FALSE(TPathUtils::IsURL(R"(C:\x)"));
  EXPECT_FALSE(TPathUtils::IsURL(R"(\\srv\share)"));
  // The image prefix has the shape of a scheme but names a native path, so it must be kept out
  // explicitly.
  EXPECT_FALSE(TPathUtils::IsURL("vdisk:/x.img"));
  EXPECT_FALSE(TPathUtils::IsURL("a:"));
  EXPECT_FALSE(TPathUtils::IsURL("ab:{x"));
  EXPECT_FALSE(TPathUtils::IsURL(""));
}

// A drive alone is rooted, but "C:x" and "\x" are not, because each still depends on a current
// folder or drive. Combine shows the effect: "\x" is appended to its base, while "D:\y" replaces
// it.
TEST(PathRulesRooted, RootedFormsOfBothFamilies) {
  for (std::string path : {"/", "/x", "vdisk:/x.img", R"(\\srv)", "C:", R"(C:\)", "C:/x",
                           "http://h/x", R"(Volume{12345678-1234-1234-1234-123456789012}\)"})
    EXPECT_TRUE(TPathUtils::IsRooted(path)) << path;
  for (std::string path : {"", "x", "C:x", R"(\x)", "..", "./x"})
    EXPECT_FALSE(TPathUtils::IsRooted(path)) << path;
}

// The UNC prefix is replaced by two backslashes, whatever its case, while the plain prefix is just
// cut off. Treating "\\?\UNC\srv\share" like a drive path would leave "UNC\srv\share", which is no
// share any more.
TEST(PathRulesLongForm, RevertStripsBothPrefixesAndLeavesOthers) {
  const TTextCase cases[] = {
      {R"(\\?\UNC\srv\share)", R"(\\srv\share)"},
      {R"(\\?\unc\srv\share)", R"(\\srv\share)"},
      {R"(\\?\C:\x)", R"(C:\x)"},
      {R"(\\?\)", ""},
      {R"(\\srv\x)", R"(\\srv\x)"},
      {"/tmp/x", "/tmp/x"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TPathUtils::RevertUnicodeAPICallPath(c.Input), c.Expected) << c.Input;
  // The test wants the complete prefix of four characters; three of them are not enough.
  EXPECT_TRUE(TPathUtils::IsUnicodeAPICallPath(R"(\\?\C)"));
  EXPECT_FALSE(TPathUtils::IsUnicodeAPICallPath(R"(\\?)"));
}

// The base decides the delimiter, and a leading "./" or ".\" of the second part is dropped. A
// rooted second part wins over the base, so the result need not lie below the base: "/home/u" with
// "/etc/x" gives "/etc/x".
TEST(PathRulesCombine, JoinsWithTheBasesDelimiterAndRefusesTwoEmptyParts) {
  struct TCase {
    std::string Base, Relative, Expected;
  };
  const TCase cases[] = {
      {"/home/u", "x", "/home/u/x"},
      {"/home/u/", "./x", "/home/u/x"},
      {"/home/u", "/etc/x", "/etc/x"},
      {"/home/u", R"(a\b)", R"(/home/u/a\b)"},
      {R"(C:\data)", R"(\x)", R"(C:\data\x)"},
      {R"(C:\data\)", R"(.\x)", R"(C:\data\x)"},
      {R"(C:\data)", R"(D:\y)", R"(D:\y)"},
      {R"(\\?\C:\data)", "x", R"(\\?\C:\data\x)"},
      {"", "x", "x"},
      {"/base", "", "/base"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TPathUtils::Combine(c.Base, c.Relative), c.Expected) << c.Base << " + " << c.Relative;
  // One empty part gives back the other part, but with two there is no path to return, hence the
  // exception. An empty list is refused for the same reason.
  EXPECT_THROW(TPathUtils::Combine("", ""), EArgumentException);
  EXPECT_EQ(TPath::Combine(std::vector<std::string>{"/a", "b", "c"}), "/a/b/c");
  EXPECT_THROW(TPath::Combine(std::vector<std::string>{}), EArgumentException);
}

// A ".." removes the name before it and is dropped when it has reached the root. In
// "vdisk:/x.img/../../y" the first one takes "x.img", the second finds nothing left, and
// "vdisk:/y" remains. A ".." at the end leaves the delimiter standing, as in "/a/".
TEST(PathRulesRelativeParts, DotsAreRemovedWithoutClimbingAboveTheRoot) {
  const TTextCase native[] = {
      {"/a/./b/../c", "/a/c"},
      {"/a/../../..", "/"},
      {"/../etc/passwd", "/etc/passwd"},
      {"/a/b/..", "/a/"},
      {"/", "/"},
      {"vdisk:/x.img/../../y", "vdisk:/y"},
      {"", ""},
  };
  for (const auto& c : native)
    EXPECT_EQ(TPathUtils::RemoveRelativeParts(c.Input), c.Expected) << c.Input;
  // The Windows form also turns slashes into backslashes, so "C:/a/../b" becomes "C:\b".
  const TTextCase windows[] = {
      {R"(C:\a\..\..\b)", R"(C:\b)"},
      {R"(C:\a\.\b)", R"(C:\a\b)"},
      {"C:/a/../b", R"(C:\b)"},
      {R"(C:\..)", R"(C:\)"},
  };
  for (const auto& c : windows)
    EXPECT_EQ(TPathUtils::RemoveRelativeParts(c.Input), c.Expected) << c.Input;
  // The delimiter form leaves a relative result relative.
  EXPECT_EQ(TPathUtils::RemoveRelativeParts(R"(a\..\b)", '\\'), "b");
  // With a delimiter given, a bare drive is completed to its root.
  EXPECT_EQ(TPathUtils::RemoveRelativeParts("C:", '\\'), R"(C:\)");
  // A relative text stays relative.
  EXPECT_EQ(TPathUtils::RemoveRelativeParts("a/../b"), "b");
}

// Canonical form makes a relative path absolute, collapses repeated delimiters and removes dot
// parts. Backslashes of a native name stay doubled, since they are characters there. An IPv6
// server gets its literal name with "-" for each ":", so "fe80::1" becomes
// "fe80--1.ipv6-literal.net". A final "*" is cut after a folder but kept in "\\*".
TEST(PathRulesCanonic, CanonicalFormsOfNativeWindowsAndUrlPaths) {
  // A relative input is resolved against the current folder, so the expected text has to be built
  // from it at run time.
  const std::string current = TPathUtils::GetCurrentDir();
  ASSERT_FALSE(current.empty());
  const TTextCase cases[] = {
      {"/a//b/./c/../d", "/a/b/d"},
      {"//x", "/x"},
      {R"(/tmp/a\\b)", R"(/tmp/a\\b)"},
      {"C:x", R"(C:\x)"},
      {R"(C:\a\\b\)", R"(C:\a\b\)"},
      {R"(\\\srv\\share\x)", R"(\\srv\share\x)"},
      {R"(\\fe80::1\share)", R"(\\fe80--1.ipv6-literal.net\share)"},
      {R"(C:\dir\*)", R"(C:\dir\)"},
      {R"(\\*)", R"(\\*)"},
      {"http://h/a/../b?q=../x", "http://h/a/../b?q=../x"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TPathUtils::MakeCanonic(c.Input), c.Expected) << c.Input;
  // The root folder already ends with its slash; adding another would expect "//sub/x".
  EXPECT_EQ(TPathUtils::MakeCanonic("sub/./x"), current + (current == "/" ? "" : "/") + "sub/x");
  // TPath's URL form removes relative parts of the URL's path only.
  EXPECT_EQ(TPath::MakeCanonic("http://user@h:8080/a/../b/./c?q=../x"),
            "http://user@h:8080/b/c?q=../x");
}

// A UNC path needs both a server and a share, written with backslashes; "//srv/share" is a native
// path. A server alone may end with a backslash, but a wildcard or an empty name disqualifies it.
TEST(PathRulesUnc, UncPathsAndServers) {
  EXPECT_TRUE(TPathListRules::IsUNCPath(R"(\\srv\share)"));
  EXPECT_TRUE(TPathListRules::IsUNCPath(R"(\\?\UNC\srv\share)"));
  EXPECT_FALSE(TPathListRules::IsUNCPath(R"(\\?\C:\x)"));
  EXPECT_FALSE(TPathListRules::IsUNCPath(R"(\\srv)"));
  EXPECT_FALSE(TPathListRules::IsUNCPath("//srv/share"));
  EXPECT_TRUE(TPathListRules::IsUncServer(R"(\\srv)"));
  EXPECT_TRUE(TPathListRules::IsUncServer(R"(\\srv\)"));
  EXPECT_FALSE(TPathListRules::IsUncServer(R"(\\srv\share)"));
  EXPECT_FALSE(TPathListRules::IsUncServer(R"(\\sr*)"));
  EXPECT_FALSE(TPathListRules::IsUncServer(R"(\\)"));
}

// A drive letter path is the letter and colon with at most a backslash behind them. The wider test
// for a drive root also accepts the root of a share and the native root.
TEST(PathRulesDrives, DriveLetterAndDriveRootTests) {
  EXPECT_TRUE(IsDriveLetterPath("C:"));
  EXPECT_TRUE(IsDriveLetterPath(R"(c:\)"));
  EXPECT_FALSE(IsDriveLetterPath(R"(C:\x)"));
  EXPECT_FALSE(IsDriveLetterPath("1:"));
  EXPECT_TRUE(IsDriveRootPath(R"(C:\)"));
  EXPECT_TRUE(IsDriveRootPath(R"(\\srv\share\)"));
  EXPECT_TRUE(IsDriveRootPath("/"));
  EXPECT_FALSE(IsDriveRootPath(R"(C:\dir)"));
  EXPECT_FALSE(IsDriveRootPath(""));
}

// The dot is optional in the wanted extension, and the whole extension must match: "tx" does not
// match ".txt".
TEST(PathRulesExtension, ExtensionComparisonIgnoresCaseAndAddsTheDot) {
  EXPECT_TRUE(HasFileExtension("/a/b.TXT", "txt"));
  EXPECT_TRUE(HasFileExtension(R"(C:\b.txt)", ".Txt"));
  EXPECT_FALSE(HasFileExtension("/a/b.txt", "tx"));
  EXPECT_FALSE(HasFileExtension("/a/.txt", "txt")); // a dot file has no extension
  EXPECT_FALSE(HasFileExtension("/a.d/b", "d"));
}

TEST(PathRulesVariables, EnvironmentAndDatePlaceholdersExpandUnknownNamesStay) {
  ASSERT_EQ(setenv("NORVANE_PATH_TEST", "/srv/data", 1), 0);
  // The placeholder for the documents folder takes its value from this variable.
  ASSERT_EQ(setenv("XDG_DOCUMENTS_DIR", "/home/u/Docs", 1), 0);
  EXPECT_EQ(ExpandPathVariables("%NORVANE_PATH_TEST%/x"), "/srv/data/x");
  EXPECT_EQ(ExpandPathVariables("%MYDOCUMENTS%/a"), "/home/u/Docs/a");
  // A lone percent sign must not swallow the sign that opens the next name. If "% %" were consumed
  // as a pair, the later signs would pair up shifted by one and the known variable would stay
  // unexpanded.
  EXPECT_EQ(ExpandPathVariables("100% %NO_SUCH_NORVANE_VAR% %NORVANE_PATH_TEST%"),
            "100% %NO_SUCH_NORVANE_VAR% /srv/data");
  std::string date = ExpandPathVariables("%DATE%");
  // The date changes from day to day, so just its length and a dash after the four digits of the
  // year are checked. The size is asserted first because the next check reads the character at
  // index 4.
  ASSERT_EQ(date.size(), 10u);
  EXPECT_EQ(date[4], '-');
  EXPECT_EQ(ExpandPathVariables("50%"), "50%");
  unsetenv("NORVANE_PATH_TEST");
  unsetenv("XDG_DOCUMENTS_DIR");
}

// This is a rule of text without a look at the disk. The path is cut after the first component
// that ends in ".zip" in any case, and ".zipx" does not count. In the Windows form the result has
// backslashes even when the input had slashes. Without such a component the result is empty.
TEST(PathRulesZip, ContainerPartIsCutAfterTheZipComponent) {
  EXPECT_EQ(GetZipContainerPath(R"(C:\a\b.ZIP\c\d)"), R"(C:\a\b.ZIP)");
  EXPECT_EQ(GetZipContainerPath("C:/a/b.zip/c"), R"(C:\a\b.zip)");
  EXPECT_EQ(GetZipContainerPath("/a/b.zip/c/d"), "/a/b.zip");
  EXPECT_EQ(GetZipContainerPath("/a/b.zipx/c.zip"), "/a/b.zipx/c.zip");
  EXPECT_EQ(GetZipContainerPath("/a/b.zipx/c"), "");
  EXPECT_EQ(GetZipContainerPath(""), "");
}

// Gives each test its own temporary folder, because the signature check has to open real files.
class PathRulesZipFiles : public ::testing::Test {
protected:
  // mkdtemp writes the final name into the buffer, so the pattern must be a modifiable array and
  // the root is taken from it afterwards.
  void SetUp() override {
    char pattern[] = "/tmp/norvane-pathrules-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fRoot = pattern;
  }
  // Uses the overloads with an error code, so that cleaning up does not throw. The owner's rights
  // are added to the root folder first, since removing entries needs write access to the folder,
  // not to the files in it.
  void TearDown() override {
    std::error_code error;
    std::filesystem::permissions(fRoot, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(fRoot, error);
  }
  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before a test asks for them.
  void Write(const std::string& pPath, std::string_view pBytes) {
    std::ofstream(pPath, std::ios::binary) << pBytes;
  }
  // Has no trailing slash; the tests append "/name" themselves.
  std::string fRoot;
};

TEST_F(PathRulesZipFiles, OnlyAnExistingFileWithZipSignatureCounts) {
  // The lengths are given so that exactly these bytes are written. A normal archive starts with a
  // local file header, an empty one directly with the end record, and both must count as ZIP.
  Write(fRoot + "/good.zip", std::string_view("PK\x03\x04rest", 8));
  Write(fRoot + "/empty.zip", std::string_view("PK\x05\x06", 4));
  Write(fRoot + "/fake.zip", "not a zip");
  std::filesystem::create_directory(fRoot + "/folder.zip");
  // The path points inside the archive; the part up to "good.zip" is cut off by text and then that
  // file is opened.
  EXPECT_TRUE(IsZipFilePath(fRoot + "/good.zip/inner/x.txt"));
  EXPECT_TRUE(IsZipFilePath(fRoot + "/empty.zip"));
  EXPECT_FALSE(IsZipFilePath(fRoot + "/fake.zip/x"));
  EXPECT_FALSE(IsZipFilePath(fRoot + "/folder.zip/x"));
  EXPECT_FALSE(IsZipFilePath(fRoot + "/missing.zip/x"));
  // A Windows-form path names no file on the native file system, so the answer is no without an
  // error.
  EXPECT_FALSE(IsZipFilePath(R"(C:\a.zip\x)"));
  // An archive that is recognised becomes the topmost root, ahead of the mount point that holds
  // it.
  EXPECT_EQ(TPath::GetTopmostRootpath(fRoot + "/good.zip/inner/x.txt"), fRoot + "/good.zip");
}

TEST_F(PathRulesZipFiles, ArchiveThatCannotBeOpenedRaisesAndTheRootFallsBackToTheDrive) {
  // A link that points to itself cannot be opened, whoever runs the test.
  ASSERT_EQ(symlink((fRoot + "/loop.zip").c_str(), (fRoot + "/loop.zip").c_str()), 0);
  // An archive that is there but cannot be opened raises an error, unlike a name that does not
  // exist, which simply gives false.
  EXPECT_THROW(IsZipFilePath(fRoot + "/loop.zip/x"), EOSError);
  // The root lookup must still answer, so it takes the drive of the path instead of passing the
  // exception on.
  EXPECT_EQ(TPath::GetTopmostRootpath(fRoot + "/loop.zip/x"), TPath::GetDrive(fRoot));
}

TEST_F(PathRulesZipFiles, UnreadableArchiveRaisesAndTheRootFallsBackToTheDrive) {
  // Permission bits do not stop root, so the file would open and no exception would come.
  if (geteuid() == 0)
    GTEST_SKIP() << "root reads files without permission";
  Write(fRoot + "/locked.zip", std::string_view("PK\x03\x04", 4));
  ASSERT_EQ(chmod((fRoot + "/locked.zip").c_str(), 0), 0);
  EXPECT_THROW(IsZipFilePath(fRoot + "/locked.zip/x"), EOSError);
  EXPECT_EQ(TPath::GetTopmostRootpath(fRoot + "/locked.zip/x"), TPath::GetDrive(fRoot));
}

// ---------------------------------------------------------------------------
// Foreign names

TEST(PathRulesForeignNames, NamesNoNativeFolderCanHoldAreEscapedVisiblyAndOthersStay) {
  using namespace std::string_literals;
  // A "/" becomes "%2F" and a NUL "%00". "." and ".." are escaped whole, and the empty name is
  // shown as "%". A percent sign is itself escaped where it would read as one of these escapes, so
  // that unescaping stays unambiguous.
  struct TCase {
    std::string Name;
    std::string Escaped;
  };
  // In "%2%2F" the first sign starts no escape and stays, while the second would read as "/" and
  // becomes "%25", giving "%2%252F". In "x%/y" the sign stays and the slash is escaped, giving
  // "x%%2Fy", which still reads back correctly. Lower-case "%2f" is no escape and is left alone.
  const std::vector<TCase> cases = {
      // What no native name can be.
      {"../../../../tmp/victim", "..%2F..%2F..%2F..%2Ftmp%2Fvictim"},
      {"a/b", "a%2Fb"},
      {"/", "%2F"},
      {"A\0B.txt"s, "A%00B.txt"},
      {"\0"s, "%00"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"", "%"},
      // Names that look escaped are escaped themselves.
      {"a%2Fb", "a%252Fb"},
      {"%00", "%2500"},
      {"%2E", "%252E"},
      {"%2E%2E", "%252E%252E"},
      {"%25", "%2525"},
      {"%", "%25"},
      {"x%/y", "x%%2Fy"},
      {"%2%2F", "%2%252F"},
      // Everything else stays.
      {"plain.txt", "plain.txt"},
      {"100%.txt", "100%.txt"},
      {"My%20File%2f.pdf", "My%20File%2f.pdf"},
      {"%%", "%%"},
      {"...", "..."},
      {".hidden", ".hidden"},
      {"a\\b", "a\\b"},
      {"\xED\xA0\x80 lone", "\xED\xA0\x80 lone"},
  };
  for (const TCase& test : cases) {
    const std::string shown = EscapedForeignName(test.Name);
    EXPECT_EQ(shown, test.Escaped) << test.Escaped;
    // The quick test must agree with the escaping itself: it says yes exactly when the text
    // changes.
    EXPECT_EQ(ForeignNameNeedsEscape(test.Name), test.Name != test.Escaped) << test.Escaped;
    std::string inPlace = test.Name;
    EscapeForeignName(inPlace);
    EXPECT_EQ(inPlace, test.Escaped);
    EXPECT_TRUE(IsNativeName(shown)) << "the escaped form is a native name: " << shown;
    EXPECT_EQ(UnescapeForeignName(shown), test.Name) << "round trip of " << shown;
    // Answers from the escaped form whether the real name could exist natively: "%2F" stands for
    // "/" and cannot, "a%252Fb" stands for "a%2Fb" and can.
    EXPECT_EQ(EscapedNameIsNative(shown), IsNativeName(test.Name)) << shown;
  }
}

TEST(PathRulesForeignNames, EveryShortNameOfTheSpecialCharactersRoundTripsAndNoTwoMeet) {
  // All names of up to four characters out of the ones the rules treat
  // specially: each escapes to a native name that unescapes to it, and no
  // two names share an escaped form.
  const std::string alphabet(std::string_view("/%\0.2F05Ex", 10));
  std::vector<std::string> names{""};
  // Each name taken from the front yields ten longer ones at the back, so the list grows level by
  // level. The 1111 names of up to three characters are extended, which gives 1 + 10 + 100 + 1000
  // + 10000 = 11111 names.
  for (size_t from = 0; names.size() < 11111; ++from)
    for (const char c : alphabet)
      names.push_back(names[from] + c);
  std::set<std::string> seen;
  for (const std::string& name : names) {
    const std::string shown = EscapedForeignName(name);
    ASSERT_TRUE(IsNativeName(shown)) << shown;
    ASSERT_EQ(UnescapeForeignName(shown), name) << shown;
    // insert reports false when the escaped form was there already, which would mean that two
    // different names could not be told apart.
    ASSERT_TRUE(seen.insert(shown).second) << "two names are shown as " << shown;
  }
  EXPECT_EQ(seen.size(), names.size());
}

TEST(PathRulesForeignNames, NativePathOfEscapedNamesUnescapesBelowTheRootOrRefuses) {
  using namespace std::string_literals;
  struct TCase {
    std::string Path;
    // The number of leading characters that belong to the root and are copied as they are: 8 for
    // "/mnt/vol", 10 for "/mnt/a%2Fb".
    size_t RootLength;
    bool Native;
    std::string Expected; // the native path, or the name that has none
  };
  // Below the root the names are unescaped one at a time, and one that yields a slash, a NUL, a
  // dot name or nothing refuses the whole path. A trailing slash is fine, although "%" as the name
  // of an empty text is not.
  const std::vector<TCase> cases = {
      {"/mnt/vol/Junk/plain.txt", 8, true, "/mnt/vol/Junk/plain.txt"},
      {"/mnt/vol/Junk/a%252Fb", 8, true, "/mnt/vol/Junk/a%2Fb"},
      {"/mnt/vol/Junk/", 8, true, "/mnt/vol/Junk/"},
      // The root's own names are native already.
      {"/mnt/a%2Fb/x%2500", 10, true, "/mnt/a%2Fb/x%00"},
      {"/mnt/vol/Junk/..%2F..%2Ftmp%2Fvictim", 8, false, "..%2F..%2Ftmp%2Fvictim"},
      {"/mnt/vol/A%00B.txt", 8, false, "A%00B.txt"},
      {"/mnt/vol/Junk/%2E%2E/x", 8, false, "%2E%2E"},
      {"/mnt/vol/%2E", 8, false, "%2E"},
      {"/mnt/vol/Junk/%", 8, false, "%"},
  };
  for (const TCase& test : cases) {
    // The preset text shows that a refusal leaves the output as it was.
    std::string native = "untouched";
    std::string bad;
    EXPECT_EQ(NativePathOfEscapedNames(test.Path, test.RootLength, native, &bad), test.Native)
        << test.Path;
    // On refusal the name is reported in its escaped form, so it can be shown as it stands in the
    // path.
    EXPECT_EQ(test.Native ? native : bad, test.Expected) << test.Path;
    if (!test.Native)
      EXPECT_EQ(native, "untouched");
  }
}

} // namespace
} // namespace norvane
