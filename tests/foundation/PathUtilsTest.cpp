// Tests of the path operations: long-path form, parts of a path, drives and
// roots, depth, comparisons, valid and unique names, the display form, and
// the path comparer; on real temporary folders where the file system counts.
#include "foundation/PathUtils.h"

#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "tests/support/MountTestSupport.h"

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mntent.h>
#include <mutex>
#include <set>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

namespace norvane {
namespace {

// Checks the operations on whole paths, again for native and Windows-form texts side by side.
// Tables cover what text alone decides; a fixture with a temporary folder covers images, archives,
// links and the creation of unique names. The drive tests compare the answers with the system's
// mount table, which can change while they run, and some mount a file system themselves if they
// are allowed to. Other tests install a path converter or set environment variables, which are
// shared by the process and reset at the end. The last test feeds odd texts to a wide range of the
// routines.
struct TPathTextCase {
  std::string Input;
  std::string Expected;
};

// Gives each test a fresh folder and removes it with its contents afterwards.
class PathUtilsTempFolder : public ::testing::Test {
protected:
  // mkdtemp replaces the Xs in place, which is why the pattern is an array and the root is read
  // from it after the call.
  void SetUp() override {
    char pattern[] = "/tmp/norvane-paths-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fRoot = pattern;
  }
  // The error code keeps a failed removal from throwing out of the tear-down.
  void TearDown() override {
    std::error_code error;
    std::filesystem::remove_all(fRoot, error);
  }
  // Writes one byte and closes the file with the statement, so the file exists when the call
  // returns.
  void Touch(const std::string& pPath) { std::ofstream(pPath) << "x"; }
  std::string fRoot;
};

// --- Long-path form -----------------------------------------------------------

TEST(PathUtilsLongForm, WindowsFormGetsPrefixAboveTheLimitNativeNever) {
  // The limit is 247 characters: the drive root has 3, so 244 letters fill it up exactly.
  const std::string base = R"(C:\)";
  const std::string at247 = base + std::string(247 - base.size(), 'a');
  // One character more is the shortest path that gets the prefix.
  const std::string at248 = at247 + "a";
  EXPECT_EQ(TPath::GetUnicodeAPICallPath(at247), at247);
  EXPECT_EQ(TPath::GetUnicodeAPICallPath(at248), R"(\\?\)" + at248);
  // In a UNC path the prefix takes the place of the two leading backslashes rather than standing
  // before them.
  const std::string unc = R"(\\srv\share\)" + std::string(288, 'x');
  EXPECT_EQ(TPath::GetUnicodeAPICallPath(unc), R"(\\?\UNC\srv\share\)" + std::string(288, 'x'));
  // The last argument asks for the prefix at any length. A path that has it already must not get
  // it twice.
  EXPECT_EQ(TPath::GetUnicodeAPICallPath(R"(\\?\C:\x)", false, true), R"(\\?\C:\x)");
  EXPECT_EQ(TPath::GetUnicodeAPICallPath(R"(C:\x)", false, true), R"(\\?\C:\x)");
  const std::string native = "/" + std::string(4000, 'n');
  EXPECT_EQ(TPath::GetUnicodeAPICallPath(native, false, true), native);
}

// --- Parts of a path ------------------------------------------------------------

TEST(PathUtilsParts, ExtractFileNameOfBothFamilies) {
  // A trailing delimiter is skipped, so a folder path gives the folder's name. A drive, a server
  // or the root has no name and gives an empty text. In a native path the backslash belongs to the
  // name, so "/tmp/a\b" gives "a\b".
  const TPathTextCase cases[] = {
      {R"(C:\dir\)", "dir"},
      {R"(\\server)", ""},
      {"C:", ""},
      {R"(C:\dir\file.txt)", "file.txt"},
      {"/home/u/file", "file"},
      {"/home/u/", "u"},
      {R"(/tmp/a\b)", R"(a\b)"},
      {"/", ""},
      {"//", ""},
      {"", ""},
      {"name", "name"},
      {"/tmp/\xff\xfe.bin", "\xff\xfe.bin"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TPath::ExtractFileName(c.Input), c.Expected) << c.Input;
}

TEST(PathUtilsParts, ExtractFilePathRefusesFolderOnlyPaths) {
  // The folder comes back without its delimiter, so a file in a drive's root gives "C:". The
  // native root keeps its slash, because without it nothing would be left.
  EXPECT_EQ(TPath::ExtractFilePath(R"(C:\file.txt)"), "C:");
  EXPECT_EQ(TPath::ExtractFilePath(R"(a\b)"), "");
  EXPECT_EQ(TPath::ExtractFilePath("/home/u/f"), "/home/u");
  EXPECT_EQ(TPath::ExtractFilePath("/f"), "/");
  EXPECT_EQ(TPath::ExtractFilePath("f"), "");
  // A path that ends in a delimiter or names a mere server has no file part. That is an error and
  // not an empty result.
  for (std::string path : {R"(C:\)", R"(C:\dir\)", R"(\\server)", "/", "/home/"}) {
    try {
      TPath::ExtractFilePath(path);
      // Reached when no exception came, so a silent success is recorded as a failure and the loop
      // goes on to the next path.
      ADD_FAILURE() << path;
    } catch (const EInvalidArgumentValue& error) {
      EXPECT_NE(std::string(error.what()).find("is not a path to a file"), std::string::npos);
    }
  }
}

TEST(PathUtilsParts, ParentFolderOfBothFamilies) {
  // A root has no parent and gives an empty text, and so does the relative "a\b". The exceptions
  // among relative texts are those that start with a dot part, as "..\x" gives "..". Doubled
  // slashes leave no empty level: the parent of "/a//b" is "/a".
  const TPathTextCase cases[] = {
      {R"(C:\dir)", R"(C:\)"},
      {R"(C:\a\b\)", R"(C:\a)"},
      {R"(a\b)", ""},
      {"C:", ""},
      {R"(C:\)", ""},
      {R"(..\x)", ".."},
      {R"(.\x)", "."},
      {"http://host", "http://"},
      {"http://host/x", "http://host"},
      {"/dir", "/"},
      {"/a/b/", "/a"},
      {"/a//b", "/a"},
      {"/", ""},
      {"//", ""},
      {R"(/tmp/a\b)", "/tmp"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TPath::GetParentFolder(c.Input), c.Expected) << c.Input;
  // An empty path is a mistake of the caller, whereas a root is a valid path that merely has no
  // parent.
  EXPECT_THROW(TPath::GetParentFolder(""), EInvalidArgumentValue);
  TStringList parents;
  // The names come from the top down, without the root and without the last part.
  TPath::GetAllParentFolderNames("/a/b/c/file", parents);
  EXPECT_EQ(parents, (TStringList{"a", "b", "c"}));
}

TEST(PathUtilsParts, ExtensionsAndInfixes) {
  EXPECT_EQ(TPath::ExtractFileExtension("/a/b.tar.gz"), ".gz");
  EXPECT_EQ(TPath::ExtractFileExtension("/a.d/b"), "");
  // In a native path a leading dot marks a hidden file, so the name has no extension. The Windows
  // form below treats the same name as an extension.
  EXPECT_EQ(TPath::ExtractFileExtension("/home/.bashrc"), "");
  EXPECT_EQ(TPath::ExtractFileExtension(R"(C:\.bashrc)"), ".bashrc");
  // The limit counts the characters after the dot: six are too many for 4, while ".abcd" just
  // fits.
  EXPECT_EQ(TPath::ExtractFileExtension("/a/b.abcdef", 4), "");
  EXPECT_EQ(TPath::ExtractFileExtension("/a/b.abcd", 4), ".abcd");
  EXPECT_EQ(TPath::RemoveFileExtension("/a/b.TXT", "txt"), "/a/b");
  EXPECT_EQ(TPath::RemoveFileExtension("/a/b.txt"), "/a/b");
  // Dots at the end are dropped before the extension is added, otherwise the result would be
  // "report...pdf".
  EXPECT_EQ(TPath::EnsureFileExtension("/a/report..", "pdf"), "/a/report.pdf");
  // An extension that differs in case alone is accepted and keeps its spelling.
  EXPECT_EQ(TPath::EnsureFileExtension("/a/report.PDF", ".pdf"), "/a/report.PDF");
  EXPECT_EQ(TPath::EnsureFileExtension("", "pdf"), "");
  EXPECT_EQ(TPath::ReplaceFileExtension("/a/b.txt", "csv"), "/a/b.csv");
  EXPECT_EQ(TPath::AddFileNameInFix("/a/b.txt", "_1"), "/a/b_1.txt");
  EXPECT_EQ(TPath::ExtractFullPathWithoutExtension(R"(C:\x\y.doc)"), R"(C:\x\y)");
}

TEST(PathUtilsParts, ReplacingAndRelativeParts) {
  // The trailing slash is ignored, so the last name is replaced and not an empty part after it.
  EXPECT_EQ(TPath::ReplaceLastPart("/a/b/", "c"), "/a/c");
  EXPECT_EQ(TPath::ReplaceLastPart(R"(C:\a\b)", "c"), R"(C:\a\c)");
  // A plain name has no folder to put the new part into.
  EXPECT_THROW(TPath::ReplaceLastPart("plain", "c"), EInvalidArgumentValue);
  EXPECT_EQ(TPath::ReplaceRootDirectory(R"(C:\Old\x)", R"(c:\old\)", R"(D:\New\)"), R"(D:\New\x)");
  // A root that does not match returns the path unchanged. Here the case differs, which matters in
  // a native path but not in the Windows form above.
  EXPECT_EQ(TPath::ReplaceRootDirectory("/Old/x", "/old", "/new"), "/Old/x");
  EXPECT_EQ(TPath::MakeRelative(R"(C:\A\b\c)", R"(c:\a)"), R"(b\c)");
  EXPECT_EQ(TPath::MakeRelative("/a/b/c", "/a/"), "b/c");
  // Unlike the replacement of a root, this one raises an error when the path does not lie below
  // the base, since no relative form exists.
  EXPECT_THROW(TPath::MakeRelative("/A/b", "/a"), EInvalidArgumentValue);
  std::string sub;
  // The result starts at the component that matches, by case, and contains it. If none matches,
  // the whole path comes back.
  TPath::GetSubPath("/x/data/y", "data", sub);
  EXPECT_EQ(sub, "data/y");
  TPath::GetSubPath("/x/Data/y", "data", sub);
  EXPECT_EQ(sub, "/x/Data/y");
  EXPECT_EQ(TPath::ExcludeTrailingPathDelimiter("/a/"), "/a");
  EXPECT_EQ(TPath::ExcludeTrailingPathDelimiter("/"), "/");
  // The drive loses its backslash, while the native root above keeps its slash because it would
  // become empty.
  EXPECT_EQ(TPath::ExcludeTrailingPathDelimiter(R"(C:\)"), "C:");
}

// --- Drives, roots and depth -------------------------------------------------

// An independent reader of the mount table: getmntent over /proc/mounts.
std::set<std::string> MountPoints() {
  std::set<std::string> mounts;
  // An unreadable table yields an empty set, which the caller notices because "/" is then missing.
  FILE* file = setmntent("/proc/mounts", "r");
  if (!file)
    return mounts;
  // getmntent reuses one buffer for its entries, so the name has to be copied into the set before
  // the next call. It also decodes escaped blanks, which makes the names comparable with real
  // paths.
  while (mntent* entry = getmntent(file))
    mounts.insert(entry->mnt_dir);
  endmntent(file);
  return mounts;
}

TEST(PathUtilsDrive, WindowsDrivesSharesAndLongForms) {
  // The drive of a UNC path is its server and share. A share with a wildcard names no single
  // share, so the server alone is left. The long form is reduced to the plain one first.
  const TPathTextCase cases[] = {
      {R"(C:\dir\x)", R"(C:\)"},
      {"c:", R"(c:\)"},
      {R"(\\srv\share\x)", R"(\\srv\share\)"},
      {R"(\\srv)", R"(\\srv\)"},
      {R"(\\srv\sh*\x)", R"(\\srv\)"},
      {R"(\\)", ""},
      {R"(\x)", ""},
      {"relative", ""},
      {R"(\\?\C:\x)", R"(C:\)"},
      {R"(\\?\UNC\srv\share\x)", R"(\\srv\share\)"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TPath::GetDrive(c.Input), c.Expected) << c.Input;
  // The second argument asks for the drive without its trailing delimiter.
  EXPECT_EQ(TPath::GetDrive(R"(C:\x)", true), "C:");
}

TEST(PathUtilsDrive, NativeDriveIsTheMountPointThatHoldsThePath) {
  EXPECT_EQ(TPath::GetDrive("/"), "/");
  // The deepest mount point that holds a path, found by the independent
  // reader. Other tests mount and unmount beside this one: the answers count
  // only when the table read before them still stands after them.
  struct TAnswer {
    // Answers are gathered first and judged later, because at the time of asking it is not yet
    // known whether the table stood still.
    std::string Inside, Drive, DriveWithSlash, Expected;
  };
  std::vector<TAnswer> answers;
  std::set<std::string> mounts;
  // Repeats until the table reads the same before and after the questions. After 100 tries the
  // last answers are judged as they are.
  for (int attempt = 0; attempt < 100; ++attempt) {
    mounts = MountPoints();
    answers.clear();
    for (const std::string& mount : mounts) {
      // The root is left out because its slash would be doubled, both in the path asked for and in
      // the expected text with a slash.
      if (mount == "/")
        continue;
      // This path normally does not exist, so the answer has to come from the table and not from a
      // look at the file.
      std::string inside = mount + "/norvane-not-there/x";
      std::string expected = "/";
      // The longest mount point that ends at a slash of the path wins. With "/run" and "/run/user"
      // mounted, a file in "/run/user" belongs to the latter.
      for (const std::string& other : mounts)
        if (other != "/" && (inside.starts_with(other + "/")) && other.size() > expected.size())
          expected = other;
      answers.push_back(
          {inside, TPath::GetDrive(inside, true), TPath::GetDrive(inside), expected});
    }
    if (MountPoints() == mounts)
      break;
  }
  // Also guards against an empty table, with which the loop below would check nothing.
  ASSERT_TRUE(mounts.count("/"));
  for (const TAnswer& answer : answers) {
    EXPECT_EQ(answer.Drive, answer.Expected) << answer.Inside;
    EXPECT_EQ(answer.DriveWithSlash, answer.Expected + "/") << answer.Inside;
  }
  // A name that only begins like a mount point is not below it.
  EXPECT_EQ(TPath::GetDrive("/procx/y", true), mounts.count("/procx") ? "/procx" : "/");
  EXPECT_TRUE(IsDriveRootPath("/"));
  // Both names lie on the root file system unless one of them happens to be a mount point itself.
  EXPECT_TRUE(TPath::ShareSameRoot("/a", "/b") || mounts.count("/a") || mounts.count("/b"));
}

TEST(PathUtilsDrive, AMountAppearsAndGoesAsTheTableChanges) {
  // A tmpfs whose mount point has a blank (escaped in the table) becomes the
  // drive of what lies in it at once, and stops being it once unmounted.
  test::TTmpfsMount mount;
  // Mounting needs rights that a test run often lacks, so the test is skipped and not failed.
  if (!mount.Mounted())
    GTEST_SKIP() << "mounting a tmpfs is refused here: " << mount.Error();
  const std::string inside = mount.Point() + "/folder/file";
  // Asked for the parent folder while the mount is still there: this is the drive that must take
  // over after unmounting.
  const std::string above =
      TPath::GetDrive(std::filesystem::path(mount.Point()).parent_path().string(), true);
  EXPECT_EQ(TPath::GetDrive(inside, true), mount.Point());
  ASSERT_TRUE(mount.Unmount());
  EXPECT_EQ(TPath::GetDrive(inside, true), above);
}

TEST(PathUtilsDrive, ThreadsAskingWhileMountsComeAndGoEndWithTheTableAsItIs) {
  // The table is read outside the cache's lock; a read for an older change
  // that ends last must not leave the older list in place.
  test::TTmpfsMount probe;
  if (!probe.Mounted())
    GTEST_SKIP() << "mounting a tmpfs is refused here: " << probe.Error();
  // The first mount shows whether mounting is allowed and supplies the folder for the rounds
  // below, which mount on it again.
  const std::string point = probe.Point();
  const std::string inside = point + "/x";
  ASSERT_TRUE(probe.Unmount());
  const std::string above = TPath::GetDrive(inside, true);
  std::atomic<bool> stop{false};
  std::vector<std::thread> askers;
  // These threads keep the cached table in constant use, so that their reads overlap with the
  // changes made below.
  for (int i = 0; i < 4; ++i)
    askers.emplace_back([&] {
      while (!stop.load())
        (void)TPath::GetDrive(inside, true);
    });
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(::mount("norvane-test", point.c_str(), "tmpfs", 0, "size=1m"), 0) << round;
    // The answer must be right as soon as mount returns, even if another thread is still busy with
    // the older table.
    EXPECT_EQ(TPath::GetDrive(inside, true), point) << round;
    ASSERT_EQ(::umount2(point.c_str(), 0), 0) << round;
    EXPECT_EQ(TPath::GetDrive(inside, true), above) << round;
  }
  // The threads are stopped and joined before the last question, so a late reader would already
  // have stored its list by then.
  stop = true;
  for (std::thread& asker : askers)
    asker.join();
  EXPECT_EQ(TPath::GetDrive(inside, true), above);
}

TEST_F(PathUtilsTempFolder, ImageRootEndsAtTheImageFile) {
  // The file has to exist, since the root is found by looking for the image file along the path.
  Touch(fRoot + "/disk.img");
  const std::string root = "vdisk:" + fRoot + "/disk.img";
  EXPECT_EQ(TPath::GetDrive(root + "/dir/file", true), root);
  EXPECT_EQ(TPath::GetDrive(root + "/dir/file"), root + "/");
  EXPECT_EQ(TPath::GetParentFolder(root + "/dir"), root);
  // The image is a root of its own; the folder that holds the image file is not its parent.
  EXPECT_EQ(TPath::GetParentFolder(root), "");
  EXPECT_EQ(TPath::ExtractFullPathWithoutDrive(root + "/dir/file"), "dir/file");
  EXPECT_EQ(TPath::GetDepth(root + "/dir/file", "/"), 2);
  EXPECT_TRUE(IsDriveRootPath(root));
  // An image that is not there: the whole text is the root.
  EXPECT_EQ(TPath::GetDrive("vdisk:/x.img", true), "vdisk:/x.img");
}

// Server and share count as levels, so "\\srv\share\x" has 3, while the letter of a drive and the
// host of a URL count nothing. Dot parts are resolved before counting: "C:\a\..\b\*.txt" is left
// with "b" and "*.txt", hence 2.
TEST(PathUtilsDrive, DepthCountsLevelsBelowTheRoot) {
  EXPECT_EQ(TPath::GetDepth(R"(C:\a\b\)", "\\"), 2);
  EXPECT_EQ(TPath::GetDepth(R"(\\srv\share\x)", "\\"), 3);
  EXPECT_EQ(TPath::GetDepth(R"(\\)", "\\"), 0);
  EXPECT_EQ(TPath::GetDepth(R"(C:\)", "\\"), 0);
  EXPECT_EQ(TPath::GetDepth(R"(C:\a\..\b\*.txt)", "\\"), 2);
  EXPECT_EQ(TPath::GetDepth("http://h/a/b", "/"), 2);
  // The counts below hold if the name lies on the root file system, which is made sure of first.
  std::string mount = TPath::GetDrive("/norvane-not-there", false);
  ASSERT_EQ(mount, "/"); // a top-level name that no mount holds
  EXPECT_EQ(TPath::GetDepth("/norvane-not-there/b/", "/"), 2);
  EXPECT_EQ(TPath::GetDepth("/", "/"), 0);
}

TEST(PathUtilsDrive, TopmostRootOfDrivesSharesUrlsAndOtherTexts) {
  struct TCase {
    std::string Path;
    bool ServerOnly;
    std::string Expected;
  };
  // A URL is cut down to scheme and host, without user, port, path and query. A relative text
  // gives its first two parts, or one if just the server is wanted, and a leading backslash is
  // dropped.
  const TCase cases[] = {
      {R"(C:\a\b)", false, R"(C:\)"},
      {R"(\\srv\share\x)", false, R"(\\srv\share)"},
      {R"(\\srv\share\x)", true, R"(\\srv)"},
      {"https://user@host:8080/a/b?x", false, "https://host"},
      {"a/b/c", false, "a/b"},
      {"a/b/c", true, "a"},
      {"abc", false, "abc"},
      {R"(\a\b)", false, R"(a\b)"},
      {"/", false, "/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TPath::GetTopmostRootpath(c.Path, c.ServerOnly), c.Expected) << c.Path;
}

// The rest comes back without a leading delimiter, so it can be appended to another root. A path
// that is nothing but a root leaves an empty text.
TEST(PathUtilsDrive, PathWithoutDrive) {
  EXPECT_EQ(TPath::ExtractFullPathWithoutDrive(R"(C:\a\b)"), R"(a\b)");
  EXPECT_EQ(TPath::ExtractFullPathWithoutDrive(R"(\x\y)"), R"(x\y)");
  EXPECT_EQ(TPath::ExtractFullPathWithoutDrive(R"(\\)"), "");
  EXPECT_EQ(TPath::ExtractFullPathWithoutDrive(R"(C:\)"), "");
  EXPECT_EQ(TPath::ExtractFullPathWithoutDrive(R"(\\srv\share\x)"), "x");
  EXPECT_EQ(TPath::ExtractFullPathWithoutDrive("/norvane-not-there/x"), "norvane-not-there/x");
}

// --- Comparisons -----------------------------------------------------------------

TEST(PathUtilsCompare, NativeIdentityKeepsCaseWindowsFormIgnoresIt) {
  EXPECT_TRUE(TPath::Equals(R"(C:\A\)", R"(c:\a)"));
  EXPECT_FALSE(TPath::Equals("/A/", "/a"));
  EXPECT_TRUE(TPath::Equals("/a/", "/a"));
  // The third argument brings both sides into canonical form first, which removes the "." part.
  EXPECT_TRUE(TPath::Equals("/a/./b", "/a/b/", true));
  EXPECT_TRUE(TPath::IsContainedIn({"/x", "/a/b"}, "/a/b/"));
  EXPECT_FALSE(TPath::IsContainedIn({"/x", "/A/b"}, "/a/b/"));
  // The order of the two lists does not matter, but their contents must match completely.
  EXPECT_TRUE(TPath::AreEqual({"/a", "/b"}, {"/b/", "/a"}));
  EXPECT_FALSE(TPath::AreEqual({"/a"}, {"/a", "/b"}));
}

TEST(PathUtilsCompare, SubPathNeedsADelimiterAfterTheParent) {
  struct TCase {
    std::string Path, Sub;
    bool Expected;
  };
  // The character after the parent must be a delimiter, otherwise "C:\ab" would count as part of
  // "C:\a". A path is not below itself, with or without its delimiter, and an empty text on either
  // side gives false.
  const TCase cases[] = {
      {R"(C:\a)", R"(C:\ab)", false},
      {R"(C:\a)", R"(C:\a\b)", true},
      {R"(C:\a\)", R"(C:\a)", false},
      {R"(c:\A)", R"(C:\a\b)", true},
      {"/a", "/a/b", true},
      {"/a", "/ab", false},
      {"/A", "/a/b", false},
      {"/", "/a", true},
      {"/", "/", false},
      {"", "/a", false},
      {"/a", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TPath::IsSubPathOf(c.Path, c.Sub), c.Expected) << c.Path << " > " << c.Sub;
  // Needs the canonical form: "/a/x/.." has to become "/a" before the comparison.
  EXPECT_TRUE(TPath::IsSubPathOf("/a/x/..", "/a/b", true));
  // With a list of parents one match is enough.
  EXPECT_TRUE(TPath::IsSubPathOf(TStringList{"/x", "/a"}, "/a/b"));
  // Paths are related when one holds the other. Sharing a parent is not enough, as the next line
  // shows.
  EXPECT_TRUE(TPath::ArePathsRelated("/a/b", "/a"));
  EXPECT_FALSE(TPath::ArePathsRelated("/a/b", "/a/c"));
  EXPECT_TRUE(TPath::InSameFolder("/a/x", "/a/./y"));
  EXPECT_FALSE(TPath::InSameFolder("/a/x", "/A/y"));
  EXPECT_TRUE(TPath::ShareSameRoot(R"(C:\x)", R"(c:\y)"));
  EXPECT_FALSE(TPath::ShareSameRoot(R"(C:\x)", R"(D:\y)"));
  std::string superior;
  // Two paths have a superior one when one of them holds the other, and that one is returned.
  EXPECT_TRUE(TPath::GetSuperiorPath("/a/b/c", "/a", false, superior));
  EXPECT_EQ(superior, "/a");
  // The flag says that both texts name files, so their folders are compared; here these are the
  // same.
  EXPECT_TRUE(TPath::GetSuperiorPath("/a/x.txt", "/a/y.txt", true, superior));
  EXPECT_EQ(superior, "/a");
  EXPECT_FALSE(TPath::GetSuperiorPath("/a/b", "/c", false, superior));
  // The variable still held "/a" from the call before, so this shows that a failed search clears
  // it.
  EXPECT_EQ(superior, "");
}

// Converts between a share and the folder it publishes.
class TShareConverter : public IPathConventionConverter {
public:
  // The share's text "\\host\data" is 11 characters long; what follows it is appended to the local
  // folder. Other paths pass unchanged.
  std::string ToLocal(std::string_view pPath) override {
    return StartsWithText(pPath, R"(\\host\data)") ? "/srv/data" + std::string(pPath.substr(11))
                                                   : std::string(pPath);
  }
  std::string ToUNC(std::string_view pPath) override { return std::string(pPath); }
};

// The last argument of Equals allows a share to be compared with the local folder it publishes.
// Without a converter, or without that argument, the two remain different texts.
TEST(PathUtilsCompare, AllConventionsCompareThroughTheInstalledConverter) {
  EXPECT_FALSE(TPath::Equals(R"(\\host\data)", "/srv/data", false, true));
  SetPathConventionConverter(std::make_shared<TShareConverter>());
  EXPECT_TRUE(TPath::Equals(R"(\\host\data)", "/srv/data", false, true));
  EXPECT_FALSE(TPath::Equals(R"(\\host\data)", "/srv/data", false, false));
  EXPECT_TRUE(TPath::IsSubPathOf(R"(\\host\data)", "/srv/data/x", true));
  // The converter applies to the whole process, so it has to be removed for the tests that follow.
  SetPathConventionConverter(nullptr);
}

TEST(PathUtilsComparer, NativeKeysKeepCaseWindowsKeysIgnoreItBothIgnoreTrailingDelimiter) {
  // One shared object serves all callers, and it is not the general comparer that ignores case.
  auto comparer = TConcurrentPathComparer::Instance();
  EXPECT_EQ(comparer, TConcurrentPathComparer::Instance());
  EXPECT_NE(comparer, TConcurrentIStringComparer::Instance());
  EXPECT_TRUE(comparer->Equals("/a/b", "/a/b/"));
  EXPECT_FALSE(comparer->Equals("/a/B", "/a/b"));
  EXPECT_TRUE(comparer->Equals(R"(C:\A)", R"(c:\a\)"));
  // Keys that compare equal must have the same hash, or a hash table would search the wrong bucket
  // and keep both.
  EXPECT_EQ(comparer->GetHashCode(R"(C:\A)"), comparer->GetHashCode(R"(c:\a\)"));
  EXPECT_EQ(comparer->GetHashCode("/a/b"), comparer->GetHashCode("/a/b/"));
  std::unordered_set<std::string, TComparerHash, TComparerEqual> set(8, TComparerHash{comparer},
                                                                     TComparerEqual{comparer});
  for (std::string key : {"/data/x", "/data/x/", "/Data/x", R"(D:\A)", R"(d:\a\)"})
    set.insert(key);
  // Five insertions leave three keys: "/data/x", "/Data/x" and the drive path, whose two spellings
  // are one.
  EXPECT_EQ(set.size(), 3u);
}

TEST(PathUtilsComparer, ManyThreadsShareOneComparer) {
  std::vector<std::thread> threads;
  // The threads count their failures and the check is made once after the join, over 8 times 2000
  // comparisons.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto comparer = TConcurrentPathComparer::Instance();
        if (!comparer->Equals("/p/" + std::to_string(i), "/p/" + std::to_string(i) + "/"))
          ++mismatches;
      }
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// --- Predicates --------------------------------------------------------------------

TEST(PathUtilsPredicates, DelimitersPathsAndSpecialFolders) {
  // The index counts from 1, so 0 lies before the text and 3 behind the two characters of "/a".
  // Both give false and not an error.
  EXPECT_TRUE(TPath::IsPathDelimiter("/a", 1));
  EXPECT_FALSE(TPath::IsPathDelimiter("/a", 0));
  EXPECT_FALSE(TPath::IsPathDelimiter("/a", 3));
  // The third character is a backslash, but in a native path that is no delimiter.
  EXPECT_FALSE(TPath::IsPathDelimiter(R"(/a\)", 3));
  EXPECT_TRUE(TPath::IsPathDelimiter(R"(C:\)", 3));
  EXPECT_TRUE(TPath::EndsWithPathDelimiter("C:/"));
  EXPECT_FALSE(TPath::EndsWithPathDelimiter(""));
  EXPECT_TRUE(TPath::ContainsPathDelimiter(R"(a\b)"));
  EXPECT_FALSE(TPath::ContainsPathDelimiter("ab"));
  EXPECT_TRUE(TPath::IsNetworkRoot(R"(\\)"));
  EXPECT_TRUE(TPath::IsNetworkRoot(R"(\\*)"));
  EXPECT_TRUE(TPath::IsPath("/home/u/x"));
  EXPECT_TRUE(TPath::IsPath(R"(C:\x)"));
  // This test is stricter than the one for rooted paths, which accepts a drive followed by a
  // slash.
  EXPECT_FALSE(TPath::IsPath("C:/x"));
  // A wildcard makes the text a pattern, and a server without a share is not a path either.
  EXPECT_FALSE(TPath::IsPath("/home/*.txt"));
  EXPECT_FALSE(TPath::IsPath(R"(\\srv)"));
  EXPECT_FALSE(TPath::IsPath("search words"));
  EXPECT_TRUE(TPath::IsShadowCopy(R"(\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopy3\x)"));
  EXPECT_TRUE(TPath::IsShadowCopy(R"(C:\@GMT-2020.01.01)"));
  EXPECT_TRUE(TPath::IsVolumeGUID(R"(\\?\Volume{1})"));
  EXPECT_TRUE(TPath::IsSystemVolumeInformationFolder(R"(C:\System Volume Information\x)"));
  EXPECT_TRUE(TPath::IsRecycleBinFolder(R"(C:\$Recycle.Bin)"));
}

// The variables are looked up at the time of the call, as the last check shows: once they are
// unset, the same folder is no longer critical. The folder itself is protected, while a path
// deeper inside it is not.
TEST(PathUtilsPredicates, SystemCriticalFoldersFollowTheEnvironment) {
  ASSERT_EQ(setenv("windir", R"(C:\Windows)", 1), 0);
  ASSERT_EQ(setenv("programfiles", R"(C:\Program Files)", 1), 0);
  EXPECT_TRUE(TPath::IsSystemCriticalFolder(R"(C:\Windows)"));
  EXPECT_FALSE(TPath::IsSystemCriticalFolder(R"(C:\Windows\Temp\x)"));
  EXPECT_FALSE(TPath::IsSystemCriticalFolder(R"(C:\Program Files\app.old)"));
  EXPECT_FALSE(TPath::IsSystemCriticalFolder(R"(D:\data)"));
  unsetenv("windir");
  unsetenv("programfiles");
  EXPECT_FALSE(TPath::IsSystemCriticalFolder(R"(C:\Windows)"));
}

// --- Wildcards, containers, drive indicators ------------------------------------

TEST(PathUtilsSplit, FixedPartAndMask) {
  struct TCase {
    std::string Path, Fixed, Mask;
  };
  // The cut is made at the last delimiter before the first wildcard. "C:\d*\x\*.txt" is therefore
  // split after "C:\", and the mask keeps its inner folders. Texts that start with "::{" stay
  // whole even with a "*".
  const TCase cases[] = {
      {R"(C:\data\*.txt)", R"(C:\data\)", "*.txt"},
      {R"(C:\d*\x\*.txt)", R"(C:\)", R"(d*\x\*.txt)"},
      {"/data/*.txt", "/data/", "*.txt"},
      {"/*/x", "/", "*/x"},
      {"/data/x.txt", "/data/x.txt", ""},
      {"::{20D04FE0}*", "::{20D04FE0}*", ""},
      {"*.txt", "", "*.txt"},
  };
  for (const auto& c : cases) {
    // The preset text makes sure that the mask is also written when there is none.
    std::string mask = "garbage";
    EXPECT_EQ(TPath::SplitPathWithWildcards(c.Path, mask), c.Fixed) << c.Path;
    EXPECT_EQ(mask, c.Mask) << c.Path;
  }
}

TEST_F(PathUtilsTempFolder, ContainerBaseIsTheArchiveFileNotAFolderOfThatName) {
  Touch(fRoot + "/b.zip");
  // A folder may carry the extension too, but it is an ordinary level of the path and no
  // container.
  std::filesystem::create_directories(fRoot + "/dir.zip/in");
  EXPECT_EQ(TPath::GetContainerBasePath(fRoot + "/b.zip/c/d", "zip"), fRoot + "/b.zip");
  EXPECT_EQ(TPath::GetContainerBasePath(fRoot + "/dir.zip/in/x", ".zip"), "");
  EXPECT_EQ(TPath::GetContainerBasePath(fRoot + "/b.zipper/x", "zip"), "");
  EXPECT_EQ(TPath::GetContainerBasePath("", "zip"), "");
}

TEST(PathUtilsDriveIndicator, RootsBecomeRelativeAndDotPartsAreRefused) {
  // The results are relative, so they can be placed below another folder. The colon of a drive is
  // dropped, and a UNC start becomes the folder "_UNC_", which keeps shares apart from other
  // paths. Dots within a name, as in "a..b", are no dot parts.
  const TPathTextCase cases[] = {
      {R"(C:\dir)", R"(C\dir)"},
      {R"(\\srv\share)", R"(_UNC_\srv\share)"},
      {"//srv/share", "_UNC_/srv/share"},
      {"/home/u/x", "home/u/x"},
      {"vdisk:/x.img/a", "vdisk/x.img/a"},
      {"rel/x", "rel/x"},
      {"", ""},
      {"/", ""},
      {"a..b/c.", "a..b/c."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TPath::RemoveDriveIndicatorChar(c.Input), c.Expected) << c.Input;
  // A dot part is refused wherever it stands, even where it would not lead out of the path, as in
  // "/a/./b".
  for (std::string path : {R"(..\x)", "../x", R"(C:\a\..\..\x)", "/a/./b", ".", "..", "a/.."}) {
    try {
      TPath::RemoveDriveIndicatorChar(path);
      ADD_FAILURE() << path;
    } catch (const EInvalidArgumentValue& error) {
      EXPECT_NE(std::string(error.what()).find("must not contain"), std::string::npos);
    }
  }
}

// --- Valid names -------------------------------------------------------------------

TEST(PathUtilsValidNames, FileNamesLoseInvalidCharactersAndDotComponents) {
  struct TCase {
    std::string Input;
    // 0 means that an invalid character is dropped without a replacement.
    char32_t NewChar;
    std::string Expected;
  };
  // Blanks around the name and dots at its end are cut, so a final tab disappears while one in the
  // middle is replaced. A name of nothing but dots gets one "_" for each dot, even if 0 or "." was
  // asked for: "::" with "." first becomes ".." and then "__". Bytes that are not UTF-8 stay as
  // they are.
  const TCase cases[] = {
      {"a:b?c", U'_', "a_b_c"},
      {"name\t", U'_', "name"},
      {"a\x01"
       "b",
       U'_', "a_b"},
      {"a/b\\c", U'-', "a-b-c"},
      {"  padded  ", U'_', "padded"},
      {".", U'_', "_"},
      {"..", U'_', "__"},
      {"...", U'_', "___"},
      {"report.", U'_', "report"},
      {"report. . ", U'_', "report"},
      {"a\tb", U'_', "a_b"},
      {".hidden", U'_', ".hidden"},
      {"a*b", 0, "ab"},
      {"..", 0, "__"},
      {"::", U'.', "__"},
      {"a:", U'.', "a"},
      {"\xff\xfe name", U'_', "\xff\xfe name"},
      {"", U'_', ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TPath::GetValidFileName(c.Input, c.NewChar), c.Expected) << c.Input;
  // The flag limits the name to eight characters. The dot does not survive it: "ab.cdefgh" becomes
  // "ab_cdefgh" and is then cut to "ab_cdefg".
  EXPECT_EQ(TPath::GetValidFileName("longfilename.txt", U'_', true), "longfile");
  EXPECT_EQ(TPath::GetValidFileName("ab.cdefgh", U'_', true), "ab_cdefg");
  // The last argument adds further characters to the invalid ones.
  EXPECT_EQ(TPath::GetValidFileName("a#b", U'_', false, "#"), "a_b");
  // A replacement that is itself invalid in a name is refused, since the result would be no better
  // than the input.
  EXPECT_THROW(TPath::GetValidFileName("x", U'/'), EInvalidArgumentValue);
  EXPECT_THROW(TPath::GetValidFileName("x", U'\n'), EInvalidArgumentValue);
}

TEST(PathUtilsValidNames, DirectoryPathsCollapseDelimitersAndKeepDriveAndUncStarts) {
  // The names are cleaned one by one, with the blanks around them removed, and doubled delimiters
  // collapse. The two backslashes of a share and the colon of the drive are part of the start and
  // survive, but a later colon is replaced.
  const TPathTextCase cases[] = {
      {R"(C:\\a \ b)", R"(C:\a\b)"},
      {R"(\\srv\share)", R"(\\srv\share)"},
      {R"(C:\a:b)", R"(C:\a_b)"},
      {"/a//b/", "/a/b/"},
      {"/a/*?/b", "/a/__b"}, // a delimiter after replaced characters only goes too
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TPath::GetValidDirectoryPath(c.Input), c.Expected) << c.Input;
  EXPECT_EQ(TPath::GetValidDirectoryPath("/a/<b>", 0), "/a/b");
  EXPECT_EQ(TPath::GetValidFilePath("/a//b/c?.txt"), "/a/b/c_.txt");
  // The last part is treated as a file name, so ".." turns into two underscores and does not lead
  // upwards.
  EXPECT_EQ(TPath::GetValidFilePath("/a/.."), "/a/__");
  EXPECT_EQ(TPath::GetValidFilePath(""), "");
}

// --- Unique names ----------------------------------------------------------------

TEST_F(PathUtilsTempFolder, UniqueNameIsCreatedAndSkipsFilesAndFolders) {
  // The call creates the file as well as finding the name, which reserves it for the caller.
  std::string first = TPath::GetUniqueFileName(fRoot, "report.txt");
  EXPECT_EQ(first, fRoot + "/report.txt");
  EXPECT_TRUE(std::filesystem::is_regular_file(first));
  // A folder occupies its name just like a file, so the next free number is 3. Counting starts at
  // 2 because the plain name is the first.
  std::filesystem::create_directory(fRoot + "/report (2).txt");
  EXPECT_EQ(TPath::GetUniqueFileName(fRoot + "/", "report.txt"), fRoot + "/report (3).txt");
  // A dangling symbolic link is a name in use too.
  ASSERT_EQ(symlink("/nonexistent-target", (fRoot + "/link").c_str()), 0);
  EXPECT_EQ(TPath::GetUniqueFileName(fRoot + "/link"), fRoot + "/link (2)");
  // The file must not have been created through the link at the place it points to.
  EXPECT_FALSE(std::filesystem::exists("/nonexistent-target"));
}

TEST_F(PathUtilsTempFolder, ConcurrentCallersNeverGetTheSameName) {
  constexpr int cThreads = 8;
  constexpr int cPerThread = 25;
  std::mutex mutex;
  std::vector<std::string> names;
  std::vector<std::thread> threads;
  for (int t = 0; t < cThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < cPerThread; ++i) {
        std::string name = TPath::GetUniqueFileName(fRoot, "same.log");
        // The lock covers the list alone. The call before it runs without one, so the threads
        // really compete for the names.
        std::lock_guard lock(mutex);
        names.push_back(name);
      }
    });
  for (auto& thread : threads)
    thread.join();
  // A set drops duplicates, so equal sizes mean that the 8 times 25 names are all different.
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), names.size());
  for (const std::string& name : distinct)
    EXPECT_TRUE(std::filesystem::is_regular_file(name)) << name;
}

TEST_F(PathUtilsTempFolder, UniqueNameRefusesUnusableFoldersAndNames) {
  EXPECT_THROW(TPath::GetUniqueFileName(fRoot + "/missing", "x"), EOSError);
  try {
    // Called once more to read the error code, which the check above does not give access to.
    TPath::GetUniqueFileName(fRoot + "/missing", "x");
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), ERROR_PATH_NOT_FOUND);
  }
  // A Windows-form folder cannot hold a native file, and it must not be taken for a relative name
  // either, as the last check of this test confirms.
  EXPECT_THROW(TPath::GetUniqueFileName(R"(C:\temp)", "x"), EInvalidArgumentValue);
  for (std::string name : {"", ".", "..", "a/b"})
    EXPECT_THROW(TPath::GetUniqueFileName(fRoot, name), EInvalidArgumentValue) << name;
  EXPECT_FALSE(std::filesystem::exists("C:\\temp/x"));
}

// --- Dated names and shortcuts ------------------------------------------------------

TEST_F(PathUtilsTempFolder, DatedNameKeepsBothExtensionsAndCreatesTheFolder) {
  // The stamp goes before both extensions, as ".tar.gz" is kept together, and the missing folders
  // are made on the way.
  std::string name = TPath::FileNameWithDate(fRoot + "/logs/sub/backup.tar.gz");
  EXPECT_TRUE(std::filesystem::is_directory(fRoot + "/logs/sub"));
  ASSERT_TRUE(name.starts_with(fRoot + "/logs/sub/backup_")) << name;
  ASSERT_TRUE(name.ends_with(".tar.gz")) << name;
  // "_yyyy-MM-dd_hh-nn-ss" between name and extensions.
  std::string stamp = name.substr((fRoot + "/logs/sub/backup").size());
  // The time itself is not known, so the length is compared with that of a sample stamp.
  EXPECT_EQ(stamp.size(), std::string("_2026-01-01_10-00-00.tar.gz").size()) << stamp;
}

TEST_F(PathUtilsTempFolder, ShortcutResolvesSymbolicLinksOnce) {
  Touch(fRoot + "/target.txt");
  // The target of this link is relative and has to be resolved against the link's folder, not
  // against the current one.
  ASSERT_EQ(symlink("target.txt", (fRoot + "/rel-link").c_str()), 0);
  ASSERT_EQ(symlink((fRoot + "/target.txt").c_str(), (fRoot + "/abs-link").c_str()), 0);
  EXPECT_EQ(TPath::ResolveShortCut(fRoot + "/rel-link"), fRoot + "/target.txt");
  EXPECT_EQ(TPath::ResolveShortCut(fRoot + "/abs-link"), fRoot + "/target.txt");
  EXPECT_EQ(TPath::ResolveShortCut(fRoot + "/target.txt"), fRoot + "/target.txt");
  // A pattern names no single file and is returned as it came.
  EXPECT_EQ(TPath::ResolveShortCut(fRoot + "/*.txt"), fRoot + "/*.txt");
}

// --- Display form --------------------------------------------------------------------

TEST(PathUtilsShorten, DisplayFormFitsTheLength) {
  // The ellipsis counts as one character, so four letters are left for a length of 5.
  EXPECT_EQ(TPath::ShortenPath("abcdefghij", 5, U'.'), "abcd\u2026");
  // No useful part fits into two characters, so the filler character given by the caller takes up
  // the length.
  EXPECT_EQ(TPath::ShortenPath(R"(C:\a\b)", 2, U'.'), "..");
  EXPECT_EQ(TPath::ShortenPath(R"(C:\a\b)", 10, U'.'), R"(C:\a\b)");
  // The root and the file name are kept and the middle is shortened from the left: 3 characters
  // for the root, 1 for the ellipsis and 12 for "sub\file.txt" make 16.
  EXPECT_EQ(TPath::ShortenPath(R"(C:\folder\sub\file.txt)", 16, U'.'), "C:\\\u2026sub\\file.txt");
  // Not even the name fits, so the folder shrinks to the filler and the name is cut at its end: 2
  // + 9 + 1 = 12.
  EXPECT_EQ(TPath::ShortenPath(R"(C:\averyveryverylongname.txt)", 12, U'.'), ".\\averyvery\u2026");
  EXPECT_EQ(TPath::ShortenPath("https://host/a/b/c/file.txt", 24, U'.'),
            "https://host/\u2026c/file.txt");
  EXPECT_EQ(TPath::ShortenPath("/norvane-not-there/ccc/file.txt", 16, U'.'),
            "/\u2026e/ccc/file.txt");
  // Starts below zero on purpose. Lengths up to 2 merely have to return, from 3 on the result must
  // also fit. Characters are counted and not bytes, as the ellipsis takes three bytes in UTF-8.
  for (int length = -1; length < 40; ++length) {
    std::string shortened = TPath::ShortenPath("/norvane-not-there/ccc/ddd/file.txt", length, U'.');
    if (length > 2) {
      EXPECT_LE(CharCount(shortened), static_cast<size_t>(length)) << length << " " << shortened;
    }
  }
}

// --- Bad input ---------------------------------------------------------------------

// Every text routine over the odd inputs that stored data and users give:
// nothing reads out of bounds (AddressSanitizer), nothing but the documented
// exceptions leaves, and bytes that are not UTF-8 survive.
TEST(PathUtilsBadInput, OddTextsNeverBreakTheRoutines) {
  // More than 65535 characters, so a length kept in 16 bits would show.
  const std::string longNative = "/" + std::string(70000, 'd') + "/f.txt";
  const std::string longWindows = R"(C:\)" + std::string(70000, 'w') + R"(\f.txt)";
  const std::vector<std::string> inputs = {"",
                                           "/",
                                           "//",
                                           "///",
                                           "a/",
                                           R"(a\)",
                                           "..",
                                           ".",
                                           "./",
                                           "../",
                                           R"(..\)",
                                           R"(\)",
                                           R"(\\)",
                                           R"(\\?)",
                                           R"(\\?\)",
                                           R"(\\?\C:\)",
                                           R"(\\?\UNC\)",
                                           R"(\\?\UNC\srv\share\x)",
                                           R"(C:\)",
                                           "C:",
                                           "C",
                                           R"(\\server\share)",
                                           "/a\\b/c",
                                           "C:/mixed\\path/",
                                           "vdisk:",
                                           "vdisk:/x.img",
                                           "vdisk:/x.img/in/file",
                                           "http://",
                                           "http://h",
                                           "x:\xff",
                                           "/\xff\xfe/\xc3",
                                           "\xe2\x82",
                                           "*",
                                           "?",
                                           "/*",
                                           R"(\\*)",
                                           "::{",
                                           longNative,
                                           longWindows,
                                           std::string(1, '\0'),
                                           "a.",
                                           ".a.",
                                           "a..",
                                           "%",
                                           "%%",
                                           "%X"};
  for (const std::string& input : inputs) {
    // Names the input in a failure message, cut to 40 characters because of the very long ones.
    SCOPED_TRACE(input.substr(0, 40));
    std::string mask;
    std::string out;
    TPath::GetUnicodeAPICallPath(input, false, true);
    TPath::RevertUnicodeAPICallPath(input);
    TPath::MakeCanonic(input);
    TPath::RemoveRelativeParts(input);
    TPath::RemoveRelativeParts(input, '/');
    TPath::IsRooted(input);
    TPath::ExtractFileName(input);
    try {
      TPath::ExtractFilePath(input);
    } catch (const EInvalidArgumentValue&) {
      // A clear refusal of odd input is a sound answer; only a crash is not.
    }
    TPath::ExtractFileExtension(input, 3);
    TPath::ExtractFullPathWithoutExtension(input);
    TPath::ExtractFullPathWithoutDrive(input);
    TPath::RemoveFileExtension(input);
    TPath::EnsureFileExtension(input, "x");
    TPath::AddFileNameInFix(input, "_i");
    // The parent of an empty path is refused with an exception, as tested above, so that input is
    // left out here.
    if (!input.empty()) {
      TPath::GetParentFolder(input);
      TPath::GetParentFolderName(input);
      TStringList parents;
      TPath::GetAllParentFolderNames(input, parents);
    }
    try {
      TPath::ReplaceLastPart(input, "n");
    } catch (const EInvalidArgumentValue&) {
      // A clear refusal of odd input is a sound answer; only a crash is not.
    }
    TPath::ReplaceRootDirectory(input, "/", "/x");
    TPath::ExcludeTrailingPathDelimiter(input);
    TPath::GetSubPath(input, "a", out);
    TPath::GetDrive(input);
    TPath::GetDrive(input, true);
    TPath::GetTopmostRootpath(input, true);
    TPath::GetTopmostRootpath(input, false);
    TPath::GetDepth(input, "\\");
    TPath::GetDepth(input, "/");
    TPath::GetContainerBasePath(input, "zip");
    TPath::SplitPathWithWildcards(input, mask);
    try {
      TPath::RemoveDriveIndicatorChar(input);
    } catch (const EInvalidArgumentValue&) {
      // A clear refusal of odd input is a sound answer; only a crash is not.
    }
    for (int length : {0, 1, 3, 8, 30})
      TPath::ShortenPath(input, length, U'.');
    TPath::GetValidFileName(input);
    TPath::GetValidFileName(input, U'_', true);
    TPath::GetValidDirectoryPath(input, 0);
    TPath::GetValidFilePath(input);
    // Indexes before and far behind the text must give an answer without reading outside it.
    for (int index : {-1, 0, 1, 2, 1000000})
      TPath::IsPathDelimiter(input, index);
    TPath::IsPath(input);
    TPath::IsSystemCriticalFolder(input);
    TPath::Equals(input, "/a", true, true);
    TPath::IsSubPathOf(input, "/a/b", true);
    TPath::IsSubPathOf("/a", input, true);
    TPath::ArePathsRelated(input, "/a");
    TPath::ShareSameRoot(input, "/");
    TPath::IsNetworkRoot(input);
    IsDriveRootPath(input);
    SamePath(input, input);
    ExpandPathVariables(input);
    GetZipContainerPath(input);
    TConcurrentPathComparer::Instance()->GetHashCode(input);
    // Whatever the text, a key has to equal itself, or it could not be found again in a table.
    EXPECT_TRUE(TConcurrentPathComparer::Instance()->Equals(input, input));
  }
  // Bytes that are not UTF-8 are kept byte for byte.
  const std::string raw = "/data/\xff\xfe-\xc3/file\x80.txt";
  // The text is canonical already, so any difference would come from a conversion of its bytes.
  EXPECT_EQ(TPath::MakeCanonic(raw), raw);
  EXPECT_EQ(TPath::ExtractFileName(raw), "file\x80.txt");
  EXPECT_EQ(TPath::GetParentFolder(raw), "/data/\xff\xfe-\xc3");
  EXPECT_EQ(TPath::ReplaceFileExtension(raw, "bin"), "/data/\xff\xfe-\xc3/file\x80.bin");
  EXPECT_EQ(TPath::GetValidFilePath(raw), raw);
  // A long path keeps its length through the text rules.
  EXPECT_EQ(TPath::ExtractFilePath(longNative), longNative.substr(0, longNative.size() - 6));
  // The text has 70009 characters, far above the limit of 247, so it gets the prefix.
  EXPECT_EQ(TPath::GetUnicodeAPICallPath(longWindows).substr(0, 4), R"(\\?\)");
}

} // namespace
} // namespace norvane
