// Clipboard and drag file lists (text/uri-list read strictly), the version
// flags, the temporary folder and starting programs.
#include "shell/ShellWin32.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

// Mixes what the reader has to cope with: a comment, an empty line, CRLF and bare LF endings, a
// scheme in capitals, the one-slash form and a last line without an ending. %FF is not valid UTF-8
// and still has to come back as the raw byte, so paths are bytes, not text.
TEST(UriList, GivesTheDecodedPathsInOrder) {
  const TUriListFiles files = GetFileNamesFromUriList("# dragged from the file manager\r\n"
                                                      "file:///home/u/a%20b.txt\r\n"
                                                      "\r\n"
                                                      "file://localhost/etc/hosts\r\n"
                                                      "FILE:///upper/scheme\n"
                                                      "file:/one/slash\r\n"
                                                      "file:///%C3%A4%FF\r\n"
                                                      "file:///last/without/line/end");
  EXPECT_EQ(files.FileNames,
            (std::vector<std::string>{"/home/u/a b.txt", "/etc/hosts", "/upper/scheme",
                                      "/one/slash", "/\xC3\xA4\xFF", "/last/without/line/end"}));
  // Comment and empty lines are skipped silently; counting them as rejected entries would fail
  // here.
  EXPECT_TRUE(files.Rejected.empty());
}

// One bad entry. It is read both inside a list and on its own, so Reason has to be the same text
// from both functions.
struct TRejectCase {
  const char* Uri;
  const char* Reason;
};

class UriListRejects : public testing::TestWithParam<TRejectCase> {};

// The bad entry stands between two good ones, which shows that a rejection neither ends the
// reading nor disturbs its neighbours.
TEST_P(UriListRejects, EntryWithItsReasonAndKeepsTheOthers) {
  const TRejectCase& c = GetParam();
  const std::string data = std::string("file:///before\r\n") + c.Uri + "\r\nfile:///after\r\n";
  const TUriListFiles files = GetFileNamesFromUriList(data);
  EXPECT_EQ(files.FileNames, (std::vector<std::string>{"/before", "/after"})) << c.Uri;
  ASSERT_EQ(files.Rejected.size(), 1u) << c.Uri;
  EXPECT_EQ(files.Rejected[0].Line, 2u);
  EXPECT_EQ(files.Rejected[0].Text, c.Uri);
  EXPECT_EQ(files.Rejected[0].Reason, c.Reason);
  std::string reason;
  // An empty path is the failure result of FileUriToPath. It cannot be mistaken for a real one,
  // since even the root gives "/".
  EXPECT_EQ(FileUriToPath(c.Uri, &reason), "");
  EXPECT_EQ(reason, c.Reason);
}

// Some rows fix the order of the checks: "just text" has no scheme either, but the blank is what
// gets reported. A lone CR inside an entry does not end the line. An escaped "/" or NUL is refused
// because decoding it would name another path or cut a C string short.
INSTANTIATE_TEST_SUITE_P(
    Cases, UriListRejects,
    testing::Values(TRejectCase{"http://host/x", "not a file URI"},
                    TRejectCase{"just text", "blank or control character in the URI"},
                    TRejectCase{"/plain/path", "not a URI"},
                    TRejectCase{"file://server/share/x", "file on another host"},
                    TRejectCase{"file://user@localhost/x", "file on another host"},
                    TRejectCase{"file://localhost", "no path in the file URI"},
                    TRejectCase{"file:relative/x", "not an absolute path"},
                    TRejectCase{"file:///a%2", "invalid percent escape"},
                    TRejectCase{"file:///a%", "invalid percent escape"},
                    TRejectCase{"file:///a%zz", "invalid percent escape"},
                    TRejectCase{"file:///a%00b", "escaped NUL character"},
                    TRejectCase{"file:///a%2Fb", "escaped \"/\" in a file name"},
                    TRejectCase{"file:///a b", "blank or control character in the URI"},
                    TRejectCase{"file:///a\tb", "blank or control character in the URI"},
                    TRejectCase{"file:///a\rb", "blank or control character in the URI"},
                    TRejectCase{"file:///\xC3\xA4", "character not percent-encoded"},
                    TRejectCase{"file:///a?x=1", "query or fragment in a file URI"},
                    TRejectCase{"file:///a#frag", "query or fragment in a file URI"}));

TEST(UriList, EmptyOrCommentOnlyDataGivesNothing) {
  for (const char* data : {"", "\r\n", "# only a comment\r\n", "\n\n"}) {
    const TUriListFiles files = GetFileNamesFromUriList(data);
    EXPECT_TRUE(files.FileNames.empty());
    EXPECT_TRUE(files.Rejected.empty());
  }
}

TEST(UriList, RejectedTextIsCut) {
  // 7 + 1000 = 1007 characters go in and the first 256 are kept, so a huge clipboard entry cannot
  // blow up the report.
  const std::string uri = "http://" + std::string(1000, 'x');
  const TUriListFiles files = GetFileNamesFromUriList(uri);
  ASSERT_EQ(files.Rejected.size(), 1u);
  EXPECT_EQ(files.Rejected[0].Text.size(), 256u);
}

TEST(UriList, EveryByteOfAPathSurvivesTheRoundTrip) {
  // Collects 254 bytes: 1 to 255 without "/". NUL and "/" are left out because no Linux file name
  // can hold them.
  std::string name;
  for (int byte = 1; byte < 256; ++byte)
    if (byte != '/')
      name += static_cast<char>(byte);
  const std::vector<std::string> paths = {"/", "/tmp/" + name, "/a b/c%d/#?/\xC3\xA4"};
  for (const std::string& path : paths)
    EXPECT_EQ(FileUriToPath(PathToFileUri(path)), path);
  // Pins the exact spelling, which the round trip alone would not: "/" stays, blanks and non-ASCII
  // bytes become upper-case hex.
  EXPECT_EQ(PathToFileUri("/a b/\xC3\xA4"), "file:///a%20b/%C3%A4");
  const TUriListFiles files = GetFileNamesFromUriList(MakeUriList(paths));
  EXPECT_EQ(files.FileNames, paths);
  EXPECT_TRUE(files.Rejected.empty());
}

TEST(UriList, GnomeCopiedFilesTellCopyFromCut) {
  // In this format the first line is the action and the URIs follow it.
  TUriListFiles cut = GetFileNamesFromGnomeCopiedFiles("cut\nfile:///a\nfile:///b");
  EXPECT_TRUE(cut.Cut);
  EXPECT_EQ(cut.FileNames, (std::vector<std::string>{"/a", "/b"}));
  TUriListFiles copy = GetFileNamesFromGnomeCopiedFiles("copy\r\nfile:///a%20b\r\nhttp://x/y");
  EXPECT_FALSE(copy.Cut);
  EXPECT_EQ(copy.FileNames, (std::vector<std::string>{"/a b"}));
  ASSERT_EQ(copy.Rejected.size(), 1u);
  EXPECT_EQ(copy.Rejected[0].Line, 3u);
  TUriListFiles odd = GetFileNamesFromGnomeCopiedFiles("move\nfile:///a");
  EXPECT_FALSE(odd.Cut);
  EXPECT_EQ(odd.FileNames, (std::vector<std::string>{"/a"}));
  ASSERT_EQ(odd.Rejected.size(), 1u);
  EXPECT_EQ(odd.Rejected[0].Line, 1u);
  EXPECT_EQ(odd.Rejected[0].Text, "move");
}

TEST(UriList, ClipboardHasFilesForTheFileListFormats) {
  // One file list format among the offered ones is enough, whatever its position.
  EXPECT_TRUE(ClipboardHasFiles({"text/plain", "text/uri-list"}));
  EXPECT_TRUE(ClipboardHasFiles({"x-special/gnome-copied-files"}));
  EXPECT_FALSE(ClipboardHasFiles({"text/plain", "text/html"}));
  EXPECT_FALSE(ClipboardHasFiles({}));
}

TEST(ShellVersionFlags, AreFalseOnLinuxAndStable) {
  const TWindowsVersionFlags& flags = GetWindowsVersionFlags();
  EXPECT_FALSE(flags.Windows8OrLater);
  EXPECT_FALSE(flags.Windows10OrLater);
  EXPECT_FALSE(flags.Windows11);
  // Equal addresses mean that both calls refer to one lasting object, so callers may keep the
  // reference.
  EXPECT_EQ(&flags, &GetWindowsVersionFlags());
  EXPECT_FALSE(IsWindows8OrLater());
  EXPECT_FALSE(IsWindows10OrLater());
  EXPECT_FALSE(IsWindows11());
  EXPECT_FALSE(IsDarkModeSupported());
}

TEST(ShellAttributes, ReparsePointNeedsTheBitAndValidAttributes) {
  EXPECT_TRUE(IsReparsePointAttribute(0x400));
  EXPECT_TRUE(IsReparsePointAttribute(0x410));
  EXPECT_FALSE(IsReparsePointAttribute(0x10));
  // 0xFFFFFFFF is what Windows reports for unreadable attributes. It has the 0x400 bit set, so a
  // plain bit test would wrongly say yes.
  EXPECT_FALSE(IsReparsePointAttribute(0xFFFFFFFFu));
}

/// Sets an environment variable for one test and puts the old value back.
class TEnvironmentOverride {
public:
  // Keeps the pointer pName, not a copy, so the name must outlive the object; string literals do.
  // A null pValue removes the variable.
  TEnvironmentOverride(const char* pName, const char* pValue) : fName(pName) {
    // The old value is copied before the change, because setenv may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv(pName)) {
      fOld = old;
      fHadOld = true;
    }
    if (pValue)
      ::setenv(pName, pValue, 1);
    else
      ::unsetenv(pName);
  }
  ~TEnvironmentOverride() {
    if (fHadOld)
      ::setenv(fName, fOld.c_str(), 1);
    else
      ::unsetenv(fName);
  }

private:
  const char* fName;
  std::string fOld;
  // Tells a variable that was set to an empty value from one that was not set, which fOld alone
  // cannot.
  bool fHadOld = false;
};

// Each block ends its override before the next one starts. The result ends in exactly one slash
// whether TMPDIR has one or not, and a relative or unset TMPDIR gives "/tmp/".
TEST(ShellTempDir, ComesFromTmpDirWhenAbsolute) {
  {
    TEnvironmentOverride tmp("TMPDIR", "/var/tmp/mine");
    EXPECT_EQ(GetTempDir(), "/var/tmp/mine/");
  }
  {
    TEnvironmentOverride tmp("TMPDIR", "/var/tmp/");
    EXPECT_EQ(GetTempDir(), "/var/tmp/");
  }
  {
    TEnvironmentOverride tmp("TMPDIR", "relative");
    EXPECT_EQ(GetTempDir(), "/tmp/");
  }
  {
    TEnvironmentOverride tmp("TMPDIR", nullptr);
    EXPECT_EQ(GetTempDir(), "/tmp/");
  }
}

class ShellExecute : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char folder[] = "/tmp/norvane-shellexec-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    fFolder = folder;
  }
  // rmdir removes only an empty folder, so the tracked files go first. A file made without Track
  // would leave the folder behind.
  void TearDown() override {
    for (const std::string& file : fCreated)
      ::unlink(file.c_str());
    ::rmdir(fFolder.c_str());
  }
  // Registers the path before the file exists, so it is cleaned up even if the test stops early;
  // unlink on a file that was never made just fails.
  std::string Track(const std::string& pName) {
    fCreated.push_back(fFolder + "/" + pName);
    return fCreated.back();
  }
  std::string fFolder;
  std::vector<std::string> fCreated;
};

TEST_F(ShellExecute, RunsAProgramWithItsParametersAndWaits) {
  // The blank in the name shows that quoting holds. The shell gets three arguments: -c, the
  // script, and this path, which the script sees as $0.
  const std::string marker = Track("marker file");
  // The parameters are split by the command-line rules: the quoted script
  // is one argument.
  ASSERT_TRUE(
      ShellExecuteAndWait("/bin/sh", "-c \"printf done > \\\"$0\\\"\" \"" + marker + "\"", true));
  // Reading at once works only because the call waited for the shell to end.
  std::ifstream file(marker);
  std::string text;
  std::getline(file, text);
  EXPECT_EQ(text, "done");
}

TEST_F(ShellExecute, FindsAProgramOnTheSearchPath) {
  const std::string marker = Track("from-path");
  // A name without a slash has to be looked up in PATH.
  ASSERT_TRUE(ShellExecuteAndWait("touch", "\"" + marker + "\"", true));
  EXPECT_EQ(::access(marker.c_str(), F_OK), 0);
}

TEST_F(ShellExecute, AMissingFileIsNotStarted) {
  EXPECT_FALSE(ShellExecuteAndWait(fFolder + "/no such program", "", true));
  // An empty name is refused even when the caller does not wait for the program.
  EXPECT_FALSE(ShellExecuteAndWait("", "", false));
}

} // namespace
} // namespace norvane
