// Tests of the shell layer's path utilities: relative parts with the root as
// a floor, canonical forms of native and Windows-form paths, joining, the
// long-path forms, rooted and URL tests, IP addresses and reparse points.
#include "shell/PathUtils.h"

#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

// The texts are std::string rather than char pointers because some cases are put together at run
// time from cVolume.
struct TTextCase {
  std::string Input;
  std::string Expected;
};

// A volume name serves as a root like a drive does. It needs a complete identifier between the
// braces: the rooted test below refuses "Volume{x}".
const std::string cVolume = "Volume{0f2c8a3e-1b2d-4c5e-8f90-a1b2c3d4e5f6}";

// A ".." takes away the part before it and is dropped at the root: in "C:\a\..\..\x" the first one
// removes "a", the second finds just "C:\", and "x" follows. Without a root the surplus ".." has
// to stay, since it still means something to whoever joins the text to a folder later. A path that
// ends in a resolved ".." keeps a delimiter at its end, as "..\..\" shows, unless nothing is left
// of it.
TEST(PathUtilsRelativeParts, RootIsAFloorAndRelativePathsStayRelative) {
  const TTextCase cases[] = {
      {R"(C:\..\x)", R"(C:\x)"},
      {R"(C:\a\..\..\x)", R"(C:\x)"},
      // The share is part of the root: ".." cannot leave it.
      {R"(\\srv\share\..\x)", R"(\\srv\share\x)"},
      {R"(\\srv\share\a\..\..\..\x)", R"(\\srv\share\x)"},
      {R"(\\?\UNC\srv\share\..\..\x)", R"(\\?\UNC\srv\share\x)"},
      {R"(\\?\C:\a\..\..\b)", R"(\\?\C:\b)"},
      {cVolume + R"(\a\..\..)", cVolume + "\\"},
      {R"(\a\..\..\b)", R"(\b)"},
      // Relative texts keep what they cannot resolve and get no root.
      {R"(a\.\b\..\c)", R"(a\c)"},
      {R"(..\x)", R"(..\x)"},
      {R"(a\..\..\b)", R"(..\b)"},
      {R"(..\..\x\..)", R"(..\..\)"},
      {R"(a\..)", ""},
      {"C:", R"(C:\)"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TPathUtils::RemoveRelativeParts(c.Input, '\\'), c.Expected) << c.Input;
}

// Without a delimiter argument the form of the text decides. In a native path "\" is an ordinary
// character of a name, so "a\..\b" is one name and nothing in it is resolved.
TEST(PathUtilsRelativeParts, NativePathsKeepPosixRulesWithTheirOwnDelimiter) {
  const TTextCase cases[] = {
      {"/a/./b/../c", "/a/c"},
      {"/../../etc/passwd", "/etc/passwd"},
      // No shares in native paths: "/srv/share" is an ordinary folder.
      {"/srv/share/../x", "/srv/x"},
      {"../x", "../x"},
      {"a/b/../../..", ".."},
      {R"(/tmp/a\..\b)", R"(/tmp/a\..\b)"},
      {"/a/b/..", "/a/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TPathUtils::RemoveRelativeParts(c.Input), c.Expected) << c.Input;
  // A Windows-form text takes both delimiters and is joined with "\".
  EXPECT_EQ(TPathUtils::RemoveRelativeParts(R"(\\srv/share/../x)"), R"(\\srv\share\x)");
  EXPECT_EQ(TPathUtils::RemoveRelativeParts("C:/a/../../b"), R"(C:\b)");
}

// Windows-form texts lose a "*" in last place and doubled delimiters, but "\\*" stays whole.
// "C:foo" is taken from the root of the drive, not from a current folder on it. An IPv6 host
// cannot keep its colons in a share path, so "fe80::1" becomes "fe80--1.ipv6-literal.net". URLs
// come back unchanged, even with ".." inside, and a trailing delimiter is kept.
TEST(PathUtilsCanonic, CanonicalFormsOfWindowsNativeAndUrlTexts) {
  const TTextCase cases[] = {
      {R"(C:foo\..\bar)", R"(C:\bar)"},
      {R"(C:\dir\*)", R"(C:\dir\)"},
      {R"(\\*)", R"(\\*)"},
      {R"(C:\a\\\b)", R"(C:\a\b)"},
      {R"(\\server\\share)", R"(\\server\share)"},
      {R"(\\fe80::1\c$)", R"(\\fe80--1.ipv6-literal.net\c$)"},
      {R"(\\192.168.1.1\share\x)", R"(\\192.168.1.1\share\x)"},
      {R"(\\srv\share\..\..\x)", R"(\\srv\share\x)"},
      {R"(C:\Dir\File.TXT\)", R"(C:\Dir\File.TXT\)"},
      {"mailto:x", "mailto:x"},
      {"http://host/a/../b", "http://host/a/../b"},
      {"/a//b/./c/../d/", "/a/b/d/"},
      {"/Case/Kept", "/Case/Kept"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TPathUtils::MakeCanonic(c.Input), c.Expected) << c.Input;
}

TEST(PathUtilsCanonic, BareNamesAreCombinedWithTheCurrentFolder) {
  const std::string current = TPathUtils::GetCurrentDir();
  ASSERT_FALSE(current.empty());
  // The root folder already ends in its delimiter; adding another would make the expected text
  // "//name".
  const std::string base = current == "/" ? current : current + "/";
  EXPECT_EQ(TPathUtils::MakeCanonic("name"), base + "name");
  EXPECT_EQ(TPathUtils::MakeCanonic("./a/../name"), base + "name");
}

// The two forms treat a leading delimiter differently: "\b" is joined below "C:\a", whereas the
// native "/b" is absolute and replaces "/a". A second argument with its own drive replaces the
// base too. One empty argument yields the other unchanged.
TEST(PathUtilsCombine, JoinsBothFormsAndRejectsTwoEmptyArguments) {
  struct TCase {
    std::string Base, Relative, Expected;
  };
  const TCase cases[] = {
      {R"(C:\a)", R"(\b)", R"(C:\a\b)"},
      {R"(C:\a\)", "b", R"(C:\a\b)"},
      {"", "x", "x"},
      {"x", "", "x"},
      {R"(C:\a)", R"(D:\b)", R"(D:\b)"},
      {"/a", "b", "/a/b"},
      {"/a", "/b", "/b"},
      {"/a/", "./b", "/a/b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TPathUtils::Combine(c.Base, c.Relative), c.Expected) << c.Base << " + " << c.Relative;
  // The message is part of what is tested, so the exception is caught here by hand instead of with
  // EXPECT_THROW.
  try {
    TPathUtils::Combine("", "");
    FAIL() << "two empty arguments were accepted";
  } catch (const EArgumentException& e) {
    EXPECT_STREQ(e.what(), "Both parameters (BasePath and RelativePath) are empty.");
  }
}

TEST(PathUtilsLongPaths, WindowsFormPathsGetThePrefixAndNativePathsStayAsTheyAre) {
  // Three characters of root and 245 of name make 248, a length at which the prefix is added
  // without being forced.
  const std::string local = R"(C:\)" + std::string(245, 'a'); // 248 characters
  ASSERT_EQ(local.size(), 248u);
  EXPECT_EQ(TPathUtils::GetUnicodeAPICallPath(local, false, false), R"(\\?\)" + local);
  // "\\srv\share\" has 12 characters, and 12 + 236 is 248 again.
  const std::string unc = R"(\\srv\share\)" + std::string(236, 'b');
  ASSERT_EQ(unc.size(), 248u);
  // In the long form "\\?\UNC\" stands in place of the two leading delimiters, so these are cut
  // off before the rest is appended.
  EXPECT_EQ(TPathUtils::GetUnicodeAPICallPath(unc, false, false), R"(\\?\UNC\)" + unc.substr(2));
  // Canonical first, unless the caller says it is.
  const std::string dotted = R"(C:\x\..\)" + std::string(245, 'c');
  // "C:\x\..\" shrinks from 8 characters to 3, which takes the path from 253 to 248 characters.
  // The prefix goes in front of the shortened path, because ".." is not resolved behind it.
  EXPECT_EQ(TPathUtils::GetUnicodeAPICallPath(dotted, false, false),
            R"(\\?\C:\)" + std::string(245, 'c'));
  const std::string prefixed = R"(\\?\)" + local;
  // A path that has the prefix is not given a second one, even when the last argument forces it.
  EXPECT_EQ(TPathUtils::GetUnicodeAPICallPath(prefixed, false, true), prefixed);
  EXPECT_EQ(TPathUtils::GetUnicodeAPICallPath(R"(C:\x)", false, true), R"(\\?\C:\x)");
  EXPECT_EQ(TPathUtils::GetUnicodeAPICallPath(R"(C:\x)", false, false), R"(C:\x)");
  // 248 code points of two bytes each are still 248 characters.
  std::string umlauts = R"(C:\)";
  // This makes 3 + 240 = 243 characters in 483 bytes. A length taken in bytes would be far over
  // 248 and add the prefix; one taken in characters leaves the path alone.
  for (int i = 0; i < 240; ++i)
    umlauts += "\xC3\xA4";
  EXPECT_EQ(TPathUtils::GetUnicodeAPICallPath(umlauts, true, false), umlauts);
  // Native paths have no long form, however long or forced.
  const std::string native = "/" + std::string(400, 'n');
  EXPECT_EQ(TPathUtils::GetUnicodeAPICallPath(native, false, false), native);
  EXPECT_EQ(TPathUtils::GetUnicodeAPICallPath("/x", false, true), "/x");

  // The way back accepts "unc" in either case and restores the two leading delimiters of a share.
  // Texts without the prefix pass through, so a caller need not test for it first.
  const TTextCase reverts[] = {
      {R"(\\?\unc\srv\share)", R"(\\srv\share)"},
      {R"(\\?\UNC\srv\share\x)", R"(\\srv\share\x)"},
      {R"(\\?\C:\x)", R"(C:\x)"},
      {R"(C:\x)", R"(C:\x)"},
      {"/x", "/x"},
  };
  for (const auto& c : reverts)
    EXPECT_EQ(TPathUtils::RevertUnicodeAPICallPath(c.Input), c.Expected) << c.Input;
  EXPECT_TRUE(TPathUtils::IsUnicodeAPICallPath(R"(\\?\C:\x)"));
  EXPECT_FALSE(TPathUtils::IsUnicodeAPICallPath(R"(\\srv\x)"));
}

TEST(PathUtilsPredicates, RootedDriveLetterAndUrlTexts) {
  for (const std::string& rooted :
       {std::string("C:"), std::string(R"(C:\x)"), std::string(R"(\\)"), std::string(R"(\\srv)"),
        std::string(R"(\\?\C:\x)"), cVolume, cVolume + R"(\x)", std::string("/"),
        std::string("/home/x"), std::string("vdisk:/data/disk.img"), std::string("mailto:x")})
    EXPECT_TRUE(TPathUtils::IsRooted(rooted)) << rooted;
  // "\a" names no drive or share, so it counts as relative although it begins with a delimiter.
  for (const std::string& relative :
       {std::string(R"(a\b)"), std::string(R"(\a)"), std::string("a/b"), std::string(""),
        std::string("Volume{x}")})
    EXPECT_FALSE(TPathUtils::IsRooted(relative)) << relative;

  EXPECT_TRUE(TPathUtils::StartsWithDriveLetter("z:"));
  EXPECT_FALSE(TPathUtils::StartsWithDriveLetter("1:"));
  EXPECT_FALSE(TPathUtils::StartsWithDriveLetter("C"));

  // A backslash behind the colon is accepted for "file", in either case, but not for another
  // scheme such as "ab". A blank further on does no harm.
  for (const char* url :
       {"mailto:x", R"(file:\name)", R"(FILE:\name)", "http://h/x", "ftp:x y", "ab:c"})
    EXPECT_TRUE(TPathUtils::IsURL(url)) << url;
  // A scheme of one letter would be mistaken for a drive, so "a:b" and "x:yz" are not URLs.
  // "vdisk:/x.img" looks like a URL but is a path of its own kind.
  for (const char* text : {R"(C:\x)", R"(\\srv)", "a:b", "abc", "x:yz", "ab:\\x", "ab:{x", "ab:%20",
                           "a1", "vdisk:/x.img", "/usr/bin"})
    EXPECT_FALSE(TPathUtils::IsURL(text)) << text;
}

// IsURL decides without the regular-expression engine; it must agree with the
// URL expression on every text the expression is asked about.
TEST(PathUtilsPredicates, UrlTestAgreesWithTheUrlExpression) {
  // Most of these differ in the character right behind the colon, where the expression is at its
  // most selective; the others vary the scheme, its case and its length.
  const std::string texts[] = {
      "mailto:x",   "http://h",    "HTTP://H", "h1:x",
      "1h:x",       "ab:\"",       "ab:`",     "ab:<",
      "ab:>",       "ab:#",        "ab:|",     "ab:^",
      "ab:~",       "ab:[",        "ab:]",     "ab:}",
      "ab: ",       "ab:\xC3\xA4", "a-b:x",    "ab::x",
      "file:\\x",   "File:\\",     "file:/x",  "file://h/x",
      "abc:",       "ab_c:x",      "data:,x",  "\xC3\xA4\xC3\xA4:x",
      "urn:isbn:1",
  };
  for (const std::string& text : texts) {
    // The expression is asked under the same conditions as in IsURL: four characters or more, and
    // no drive or share at the start. The size test has to come first, because it makes sure that
    // text[1] exists.
    const bool byExpression =
        text.size() > 3 && text[1] != ':' && text[1] != '\\' && MatchesRegEx(cURLExpression, text);
    EXPECT_EQ(TPathUtils::IsURL(text), byExpression) << text;
  }
}

TEST(PathUtilsAddresses, IPv4AndIPv6ByTheirExpressions) {
  for (const char* v4 : {"192.168.0.1", "0.0.0.0", "255.255.255.255", "10.01.1.1"})
    EXPECT_TRUE(TPathUtils::IsValidIPv4(v4)) << v4;
  for (const char* notV4 : {"256.1.1.1", "1.2.3", "1.2.3.4.5", "1.2.3.4\n", " 1.2.3.4", "a.b.c.d",
                            "", "1234", "1.2.3.\xD9\xA3"})
    EXPECT_FALSE(TPathUtils::IsValidIPv4(notV4)) << notV4;

  // Blanks around the address are ignored, a zone may follow the "%", and the last two groups may
  // be written as an IPv4 address.
  for (const char* v6 : {"::1", "  ::1  ", "::1%eth0", "fe80::1", "FE80::ABCD:1", "1:2:3:4:5:6:7:8",
                         "1::", "::", "::ffff:192.168.1.1", "1:2:3:4:5:6:1.2.3.4", "fe80::1%25 "})
    EXPECT_TRUE(TPathUtils::IsValidIPv6(v6)) << v6;
  // The refused texts each break one rule: too many groups, five digits in a group, "::" used
  // twice, a "%" with no zone behind it, or an IPv4 part above 255.
  for (const char* notV6 : {"1:2:3:4:5:6:7:8:9", ":::", "12345::", "fe80::1::2", "g::1", "1.2.3.4",
                            "", "::1%", "::ffff:256.1.1.1", "fe80::\xD9\xA1"})
    EXPECT_FALSE(TPathUtils::IsValidIPv6(notV6)) << notV6;

  EXPECT_TRUE(TPathUtils::IsValidIP("10.0.0.1"));
  EXPECT_TRUE(TPathUtils::IsValidIP("::1"));
  EXPECT_FALSE(TPathUtils::IsValidIP("localhost"));
  // Texts that are not valid UTF-8 are answered, not failed on.
  EXPECT_FALSE(TPathUtils::IsValidIP("::\xFF"));
}

// The compiled expressions are shared: threads that test addresses at once
// (from the first use on) get the answers one thread gets.
TEST(PathUtilsAddresses, SeveralThreadsTestAddressesAtOnce) {
  // The threads count wrong answers instead of using EXPECT for each, so the result is checked
  // once, after they have ended. The counter is atomic because four threads may raise it at the
  // same time.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // The number t is captured by value, since the loop changes it while earlier threads still run.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 1000; ++i) {
        const std::string v4 = "10.0." + std::to_string(t) + "." + std::to_string(i % 256);
        if (!TPathUtils::IsValidIPv4(v4) || TPathUtils::IsValidIPv4(v4 + ".1") ||
            !TPathUtils::IsValidIPv6("fe80::" + std::to_string(i % 10000)) ||
            TPathUtils::IsValidIPv6("fe80::1::" + std::to_string(i)))
          ++wrong;
      }
    });
  // Joining comes before the count is read, and a thread object destroyed without it would end the
  // program.
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Each test gets a new folder of its own with a file, a folder, a link to each of them and a link
// whose target does not exist.
class PathUtilsReparsePoints : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/norvane-reparse-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fFolder = pattern;
    std::ofstream(fFolder / "file") << "x";
    std::filesystem::create_directory(fFolder / "dir");
    std::filesystem::create_symlink(fFolder / "file", fFolder / "file-link");
    std::filesystem::create_directory_symlink(fFolder / "dir", fFolder / "dir-link");
    // Creating a link does not check its target, so a dangling one can be made directly.
    std::filesystem::create_symlink(fFolder / "missing", fFolder / "dangling");
  }
  // remove_all deletes links themselves and does not follow them.
  void TearDown() override { std::filesystem::remove_all(fFolder); }

  std::string At(const char* pName) const { return (fFolder / pName).string(); }

  std::filesystem::path fFolder;
};

TEST_F(PathUtilsReparsePoints, LinksAreReparsePointsAndTheirTargetsAreNot) {
  EXPECT_TRUE(TPathUtils::IsReparsePoint(At("file-link")));
  // The link exists even though its target does not; a test that followed it would find nothing
  // and answer false.
  EXPECT_TRUE(TPathUtils::IsReparsePoint(At("dangling")));
  // The trailing delimiter goes first, so the link itself is asked, not its
  // target.
  EXPECT_TRUE(TPathUtils::IsReparsePoint(At("dir-link") + "/"));
  EXPECT_FALSE(TPathUtils::IsReparsePoint(At("file")));
  EXPECT_FALSE(TPathUtils::IsReparsePoint(At("dir") + "/"));
  EXPECT_FALSE(TPathUtils::IsReparsePoint(At("missing")));
  // Going through a file as if it were a folder is an error of the file system, and it is answered
  // with false rather than thrown.
  EXPECT_FALSE(TPathUtils::IsReparsePoint(At("file") + "/x"));
  EXPECT_FALSE(TPathUtils::IsReparsePoint(""));
  EXPECT_FALSE(TPathUtils::IsReparsePoint("/"));
  // Windows-form texts name no entry here.
  EXPECT_FALSE(TPathUtils::IsReparsePoint(R"(C:\x)"));
  EXPECT_FALSE(TPathUtils::IsReparsePoint(R"(\\srv\share)"));
}

} // namespace
} // namespace norvane
