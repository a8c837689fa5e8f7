// Tests of tools/make-ntfs-image: the images it makes are read back with
// ntfs-3g's own tools (an independent reader), bad descriptions are refused
// without leaving anything behind, and the images kept in tests/data still list
// the tree their descriptions make.
#include "NtfsProgsReader.h"
#include "tests/support/TestPaths.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace norvane::test {
namespace {

namespace fs = std::filesystem;

// The statuses the tool is expected to exit with. The tests below also expect a plain 1 for
// failures after the description was accepted (formatting, a full volume, a signal). Status 77
// mostly becomes a skip, so a test that may meet it has to look for it before asserting any other
// status.
constexpr int kExitBadDescription = 2;
constexpr int kExitImageExists = 3;
constexpr int kExitNoFuse = 77;

std::string ToolPath() {
  return test::SourceDir() + "/tools/make-ntfs-image";
}

// Runs the tool to its end with -q in front of the given arguments. Tests that need a changed
// environment or a process they can signal build their own command line from ToolPath() instead.
TCommandResult RunTool(const std::vector<std::string>& pArgs) {
  std::vector<std::string> lArgs{ToolPath(), "-q"};
  lArgs.insert(lArgs.end(), pArgs.begin(), pArgs.end());
  return RunCommand(lArgs);
}

// Names directly in the folder, without descending. Directory iteration has no defined order, so
// the names are sorted; expected lists must therefore be written in byte order, as "features.img"
// before "features.txt".
std::vector<std::string> FolderContents(const fs::path& pFolder) {
  std::vector<std::string> lNames;
  for (const auto& lEntry : fs::directory_iterator(pFolder)) lNames.push_back(lEntry.path().filename().string());
  std::sort(lNames.begin(), lNames.end());
  return lNames;
}

// Cuts the path out of a tree line, which must start with one kind letter and a tab. For
// "d\t/posix\tdos=same" the next tab is at index 8, so 6 characters from index 2 give "/posix".
// Without a second tab the rest of the line is taken.
std::string PathOf(const std::string& pLine) { return pLine.substr(2, pLine.find('\t', 2) - 2); }

// Orders by path alone; sorting whole lines would put every "d" line before every "f" line. The
// trees are compared as vectors, element by element, so this order has to agree with that of
// ReadNtfsTree and of --print-tree.
void SortByPath(std::vector<std::string>& pLines) {
  std::sort(pLines.begin(), pLines.end(),
            [](const std::string& pA, const std::string& pB) { return PathOf(pA) < PathOf(pB); });
}

// Missing reader tools fail the test instead of skipping it, despite the macro's name. FAIL()
// returns from the enclosing function, so the macro works only directly in a test body or another
// function returning void.
#define SKIP_WITHOUT_NTFS_TOOLS()                                                                   \
  if (!HaveProgram("ntfsls") || !HaveProgram("ntfsinfo") || !HaveProgram("ntfscat"))                \
  FAIL() << "ntfs-3g's tools (ntfsls, ntfsinfo, ntfscat) are missing: install the Debian package " \
            "ntfs-3g (scripts/install-deps does)"

// Every feature of the description format once. The deep chain makes a path
// longer than Linux' PATH_MAX.
const char* const kFeatureDescription = R"(# every feature of the description format
volume size=8M label=Features
dir  "Program Files/Some Long Folder Name"
file "Program Files/readme.txt" text="Hello, NTFS!\n" mtime=2021-03-04T05:06:07.1234567Z
file "Program Files/A long file name.txt" text="long"
file "Program Files/A long file name too.txt" size=3000 fill=pattern
file "Program Files/explicit name.txt" dos=EXPL.TXT
file posix/Only.posix dos=-
file posix/only.POSIX dos=-
file "Ärger über Öl — 中文 \u{1F600}.txt" text="\u{1F600}"
file data/zeros.bin size=100K
file data/sparse.bin size=64M sparse
file data/holes.bin size=2M sparse data=0+4K,1M+64K fill=0xAB
file data/hidden.txt attrib=hidden,system
link "data/alias of readme.txt" "Program Files/readme.txt"
link other/link2.txt "Program Files/readme.txt"
stream "Program Files/readme.txt" Zone.Identifier text="[ZoneTransfer]\r\nZoneId=3\r\n"
stream data/zeros.bin big size=200K fill=pattern
stream data Folder.Stream text=x
deep deep levels=130 name="Nested folder with a long name" file=bottom.txt
bulk gen files=5 dirs=3 fanout=2 names=long
file "edge/trailing."
file "edge/trailing "
file edge/.hidden
file "edge/[brackets].txt"
)";

// Has to equal levels= of the "deep" line in the description above; FeatureTree() builds its chain
// from this number.
constexpr int kDeepLevels = 130;

// The tree above as an NTFS volume must hold it, written out by hand.
std::vector<std::string> FeatureTree() {
  // Values follow from the description: readme.txt has 3 links (its own name and two "link" lines)
  // and 13 bytes, and its stream has 16 + 10 = 26 bytes. With dirs=3 and fanout=2, folders 0 and 1
  // lie in /gen and folder 2 in folder 0; file i lies in folder i % 3, so files 0 and 3 share
  // folder 0. A changed description line needs its counterpart changed here.
  std::vector<std::string> lLines = {
      "d\t/Program Files\tdos=PROGRA~1",
      "d\t/Program Files/Some Long Folder Name\tdos=SOMELO~1",
      "f\t/Program Files/readme.txt\tsize=13\tlinks=3\tdos=same\tstreams=Zone.Identifier:26",
      "f\t/Program Files/A long file name.txt\tsize=4\tlinks=1\tdos=ALONGF~1.TXT",
      "f\t/Program Files/A long file name too.txt\tsize=3000\tlinks=1\tdos=ALONGF~2.TXT",
      "f\t/Program Files/explicit name.txt\tsize=0\tlinks=1\tdos=EXPL.TXT",
      "d\t/posix\tdos=same",
      "f\t/posix/Only.posix\tsize=0\tlinks=1",
      "f\t/posix/only.POSIX\tsize=0\tlinks=1",
      "f\t/Ärger über Öl — 中文 😀.txt\tsize=4\tlinks=1\tdos=_RGER_~1.TXT",
      "d\t/data\tdos=same\tstreams=Folder.Stream:1",
      "f\t/data/zeros.bin\tsize=102400\tlinks=1\tdos=same\tstreams=big:204800",
      "f\t/data/sparse.bin\tsize=67108864\tlinks=1\tdos=same\tsparse",
      "f\t/data/holes.bin\tsize=2097152\tlinks=1\tdos=same\tsparse",
      "f\t/data/hidden.txt\tsize=0\tlinks=1\tdos=same",
      "f\t/data/alias of readme.txt\tsize=13\tlinks=3\tstreams=Zone.Identifier:26",
      "d\t/other\tdos=same",
      "f\t/other/link2.txt\tsize=13\tlinks=3\tstreams=Zone.Identifier:26",
      "d\t/gen\tdos=same",
      "d\t/gen/Folder 0000000\tdos=FOLDER~1",
      "d\t/gen/Folder 0000001\tdos=FOLDER~2",
      "d\t/gen/Folder 0000000/Folder 0000002\tdos=FOLDER~1",
      "f\t/gen/Folder 0000000/File number 0000000.txt\tsize=0\tlinks=1\tdos=FILENU~1.TXT",
      "f\t/gen/Folder 0000000/File number 0000003.txt\tsize=0\tlinks=1\tdos=FILENU~2.TXT",
      "f\t/gen/Folder 0000001/File number 0000001.txt\tsize=0\tlinks=1\tdos=FILENU~1.TXT",
      "f\t/gen/Folder 0000001/File number 0000004.txt\tsize=0\tlinks=1\tdos=FILENU~2.TXT",
      "f\t/gen/Folder 0000000/Folder 0000002/File number 0000002.txt\tsize=0\tlinks=1\tdos=FILENU~1.TXT",
      "d\t/deep\tdos=same",
      "d\t/edge\tdos=same",
      "f\t/edge/trailing.\tsize=0\tlinks=1\tdos=TRAILI~1",
      "f\t/edge/trailing \tsize=0\tlinks=1\tdos=TRAILI~2",
      "f\t/edge/.hidden\tsize=0\tlinks=1\tdos=HIDDEN~1",
      "f\t/edge/[brackets].txt\tsize=0\tlinks=1\tdos=_BRACK~1.TXT",
  };
  // Each level adds 35 bytes: a slash, the 30-byte name, a space and three digits. With "/deep"
  // and "/bottom.txt" the longest path has 5 + 130 * 35 + 11 = 4566 bytes; fewer than 117 levels
  // would no longer pass 4096.
  std::string lPath = "/deep";
  for (int i = 1; i <= kDeepLevels; ++i) {
    char lNumber[8];
    std::snprintf(lNumber, sizeof lNumber, "%03d", i);
    lPath += "/Nested folder with a long name " + std::string(lNumber);
    // Every level has the same short name because each folder is the only entry of its parent, so
    // no ~2 is ever needed.
    lLines.push_back("d\t" + lPath + "\tdos=NESTED~1");
  }
  lLines.push_back("f\t" + lPath + "/bottom.txt\tsize=0\tlinks=1\tdos=same");
  // The lines above are grouped as in the description, so they must be sorted before they can
  // equal a listing.
  SortByPath(lLines);
  return lLines;
}

// One way of formatting the volume: fSector goes to the tool's -s and fCluster to its -c, both as
// text, while fRecordSize is what the finished image must show.
struct TGeometry {
  const char* fName;
  const char* fSector;
  const char* fCluster;  // empty: mkntfs' default
  uint32_t fRecordSize;
};

// GoogleTest finds this overload through the parameter's namespace and prints the name in its
// messages; without it the struct would appear as raw bytes.
void PrintTo(const TGeometry& pGeometry, std::ostream* pOut) { *pOut << pGeometry.fName; }

class MakeNtfsImageGeometry : public ::testing::TestWithParam<TGeometry> {};

// Makes an image from the full description and checks it in layers: nothing left running or
// mounted, the record size, the whole tree, then contents, times and attributes. The tree is the
// same for each geometry, so a difference in sector or cluster size may show only in the record
// size.
TEST_P(MakeNtfsImageGeometry, ImageHoldsEveryDescribedFeature) {
  SKIP_WITHOUT_NTFS_TOOLS();
  const TGeometry& lGeometry = GetParam();
  TTempFolder lFolder;
  const fs::path lDescription = lFolder.Path() / "features.txt";
  const fs::path lImage = lFolder.Path() / "features.img";
  WriteFile(lDescription, kFeatureDescription);

  std::vector<std::string> lArgs{"-s", lGeometry.fSector};
  // An empty fCluster leaves -c out altogether, as an empty argument would not mean the default.
  if (*lGeometry.fCluster) lArgs.insert(lArgs.end(), {"-c", lGeometry.fCluster});
  lArgs.insert(lArgs.end(), {lDescription.string(), lImage.string()});
  TCommandResult lMade = RunTool(lArgs);
  // Has to precede the assertion on 0, or a machine without FUSE would fail here instead of
  // skipping.
  if (lMade.fExitCode == kExitNoFuse) GTEST_SKIP() << lMade.fErr;
  ASSERT_EQ(lMade.fExitCode, 0) << lMade.fErr;
  // After an unmount ntfs-3g still writes the volume out; the tool must have
  // waited for it, or the image could still change under the reader.
  EXPECT_EQ(ProcessesMentioning(lFolder.Path().string()), std::vector<std::string>{});
  EXPECT_TRUE(MountsMentioning(lFolder.Path().string()).empty());
  // The whole listing is compared, so a temporary or partial file left beside the image fails the
  // test too.
  EXPECT_EQ(FolderContents(lFolder.Path()), (std::vector<std::string>{"features.img", "features.txt"}));

  EXPECT_EQ(ReadMftRecordSize(lImage), lGeometry.fRecordSize);
  const std::vector<std::string> lExpected = FeatureTree();
  EXPECT_EQ(ReadNtfsTree(lImage), lExpected);

  // Contents, read back through ntfscat.
  EXPECT_EQ(ReadNtfsFile(lImage, "/Program Files/readme.txt"), "Hello, NTFS!\n");
  EXPECT_EQ(ReadNtfsFile(lImage, "/Program Files/readme.txt", "Zone.Identifier"), "[ZoneTransfer]\r\nZoneId=3\r\n");
  EXPECT_EQ(ReadNtfsFile(lImage, "/Ärger über Öl — 中文 😀.txt"), "😀");
  // Byte i of the pattern is i % 251. As 251 does not divide 512, sectors differ from their
  // neighbours (byte 512 is 10, not 0), and misplaced blocks are noticed. The size is asserted
  // first because the loop would pass on an empty read.
  const std::string lPattern = ReadNtfsFile(lImage, "/Program Files/A long file name too.txt");
  ASSERT_EQ(lPattern.size(), 3000u);
  for (size_t i = 0; i < lPattern.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(lPattern[i]), i % 251) << i;
  const std::string lHoles = ReadNtfsFile(lImage, "/data/holes.bin");
  ASSERT_EQ(lHoles.size(), 2u << 20);
  // Looks at the first byte of each 512-byte step, 4096 samples in 2 MiB. The ranges 0+4K and
  // 1M+64K cover 8 and 128 of them, which must read 0xAB; the others are holes and must read 0.
  for (size_t i = 0; i < lHoles.size(); i += 512) {
    const bool lWritten = i < 4096 || (i >= (1u << 20) && i < (1u << 20) + 65536);
    ASSERT_EQ(static_cast<unsigned char>(lHoles[i]), lWritten ? 0xAB : 0) << i;
  }

  // Times and attributes live in $STANDARD_INFORMATION.
  auto lInodeOf = [&](const std::string& pFolder, const std::string& pName) {
    TCommandResult lList = RunCommand({"ntfsls", "-f", "-i", "-p", pFolder, lImage.string()});
    for (const std::string& lLine : SplitLines(lList.fOut)) {
      if (lLine.size() > pName.size() && lLine.compare(lLine.size() - pName.size(), pName.size(), pName) == 0)
        return std::stoull(lLine);
    }
    // ADD_FAILURE records the failure and goes on, since FAIL() cannot be used in a lambda that
    // returns a value. The 0ull gives both returns the type of std::stoull, which the deduced
    // return type requires.
    ADD_FAILURE() << pName << " not listed in " << pFolder;
    return 0ull;
  };
  EXPECT_EQ(ReadNtfsRecord(lImage, lInodeOf("/Program Files", " readme.txt")).fAlteredTime,
            "Thu Mar  4 05:06:07 2021 UTC");
  // Hidden is 0x2 and system 0x4, together 0x6; a further attribute set on the file would change
  // the text and fail.
  EXPECT_EQ(ReadNtfsRecord(lImage, lInodeOf("/data", " hidden.txt")).fAttributes, "HIDDEN SYSTEM (0x00000006)");

  // The deep chain really is longer than PATH_MAX.
  auto lDeepest = std::max_element(lExpected.begin(), lExpected.end(), [](const auto& pA, const auto& pB) {
    return PathOf(pA).size() < PathOf(pB).size();
  });
  // Guards the test data itself: should someone shorten the chain or its folder name, the tree
  // would still match but no longer cover over-long paths.
  EXPECT_GT(PathOf(*lDeepest).size(), 4096u);
}

INSTANTIATE_TEST_SUITE_P(SectorAndClusterSizes, MakeNtfsImageGeometry,
                         ::testing::Values(TGeometry{"Records1K", "512", "", 1024},
                                           TGeometry{"Records4KSectors4K", "4096", "", 4096},
                                           TGeometry{"Clusters512Records1K", "512", "512", 1024}),
                         [](const auto& pInfo) { return std::string(pInfo.param.fName); });

// Compares the printed tree with the same handwritten lines as the image test. This ties
// --print-tree to real volumes, which the kept-image test relies on when it takes the printed tree
// as its expectation. No image is asked for, so there is no skip for missing FUSE.
TEST(MakeNtfsImage, PrintTreeShowsWhatTheVolumeWillHold) {
  TTempFolder lFolder;
  WriteFile(lFolder.Path() / "features.txt", kFeatureDescription);
  TCommandResult lTree = RunTool({"--print-tree", (lFolder.Path() / "features.txt").string()});
  ASSERT_EQ(lTree.fExitCode, 0) << lTree.fErr;
  EXPECT_EQ(SplitLines(lTree.fOut), FeatureTree());
}

struct TBadDescription {
  const char* fText;
  // Searched for as a substring, so a case may give only the start or the middle of a message.
  const char* fError;  // what stderr must hold, with the line number
};

void PrintTo(const TBadDescription& pCase, std::ostream* pOut) { *pOut << pCase.fError; }

class MakeNtfsImageBadDescription : public ::testing::TestWithParam<TBadDescription> {};

// Status 77 is not skipped here: a bad description must be refused with 2 even on a machine
// without FUSE. The final listing shows that neither the image nor a temporary file was left.
TEST_P(MakeNtfsImageBadDescription, IsRefusedWithLineAndReasonAndLeavesNothing) {
  TTempFolder lFolder;
  WriteFile(lFolder.Path() / "bad.txt", GetParam().fText);
  TCommandResult lRun = RunTool({(lFolder.Path() / "bad.txt").string(), (lFolder.Path() / "bad.img").string()});
  EXPECT_EQ(lRun.fExitCode, kExitBadDescription);
  EXPECT_NE(lRun.fErr.find(GetParam().fError), std::string::npos) << lRun.fErr;
  EXPECT_EQ(FolderContents(lFolder.Path()), std::vector<std::string>{"bad.txt"});
  EXPECT_TRUE(MountsMentioning(lFolder.Path().string()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MakeNtfsImageBadDescription,
    ::testing::Values(
        TBadDescription{"file a.txt size=12Q\n", "line 1: size '12Q' is not a size"},
        TBadDescription{"dir a\nfile \"unterminated\n", "line 2: unterminated quoted string"},
        TBadDescription{"frobnicate x\n", "line 1: unknown keyword 'frobnicate'"},
        TBadDescription{"file a.txt colour=red\n", "line 1: unknown option 'colour='"},
        TBadDescription{"dir a\nfile a/b.txt\nlink c.txt missing.txt\n",
                        "line 3: link target '/missing.txt' is not described"},
        TBadDescription{"dir a\nlink b a\n", "line 2: link target '/a' is a folder"},
        TBadDescription{"file x.txt\n\nfile x.txt\n", "line 3: '/x.txt' is already described on line 1"},
        TBadDescription{"file Readme.txt\nfile README.TXT\n", "line 2: 'README.TXT' differs only in case"},
        TBadDescription{"file a.txt dos=toolong.txt\n", "line 1: dos=toolong.txt is not an upper-case 8.3 name"},
        TBadDescription{"file a.txt dos=B.TXT\nfile b.txt\n", "dos=B.TXT clashes with another name"},
        TBadDescription{"file s.bin size=1M sparse data=1M+1\n", "line 1: data range '1M+1' is empty or runs past"},
        TBadDescription{"file m.bin size=10 marks=8:abc\n", "line 1: mark '8:abc' runs past size 10"},
        TBadDescription{"file m.bin size=10 marks=abc\n", "line 1: mark 'abc' must be OFFSET:TEXT"},
        TBadDescription{"file f.bin size=1M sparse fragments=8\n", "line 1: fragments= cannot be combined with sparse"},
        TBadDescription{"file f.bin size=1M fragments=1\n", "line 1: fragments '1' must be a whole number >= 2"},
        TBadDescription{"file f.bin size=1M fill=noise\n", "line 1: fill 'noise' must be zero, pattern, random or 0xHH"},
        TBadDescription{"file f.txt\nfile f.txt/inner.txt\n", "line 2: '/f.txt' is a file (line 1), not a folder"},
        TBadDescription{"file \"a:b.txt\"\n", "line 1: name 'a:b.txt' contains ':'"},
        TBadDescription{"file ../escape.txt\n", "line 1: path component '..' is not allowed"},
        TBadDescription{"file a text=\"x\" size=5\n", "line 1: text= cannot be combined"},
        TBadDescription{"dir a\nvolume size=8M\n", "line 2: volume must come once, before the entries"},
        TBadDescription{"file a mtime=2021-02-30T00:00:00Z\n", "line 1: time '2021-02-30T00:00:00Z' is not a valid"},
        TBadDescription{"link a.txt b.txt\nfile b.txt\nstream c.txt s text=1\n",
                        "line 3: stream on '/c.txt', which is not described"}));

// The first run must be refused with the old bytes untouched, and this half needs neither FUSE nor
// the reader tools. That is why both checks for them come only after the forced run, which really
// replaces the file.
TEST(MakeNtfsImage, ExistingImageIsKeptUnlessForced) {
  TTempFolder lFolder;
  const fs::path lImage = lFolder.Path() / "old.img";
  WriteFile(lFolder.Path() / "one.txt", "file one.txt text=1\n");
  WriteFile(lImage, "keep me");
  TCommandResult lRefused = RunTool({(lFolder.Path() / "one.txt").string(), lImage.string()});
  EXPECT_EQ(lRefused.fExitCode, kExitImageExists);
  EXPECT_NE(lRefused.fErr.find("exists; give --force"), std::string::npos) << lRefused.fErr;
  EXPECT_EQ(ReadFile(lImage), "keep me");

  TCommandResult lForced = RunTool({"--force", (lFolder.Path() / "one.txt").string(), lImage.string()});
  if (lForced.fExitCode == kExitNoFuse) GTEST_SKIP() << lForced.fErr;
  ASSERT_EQ(lForced.fExitCode, 0) << lForced.fErr;
  SKIP_WITHOUT_NTFS_TOOLS();
  EXPECT_EQ(ReadNtfsFile(lImage, "/one.txt"), "1");
}

// A 10M file cannot fit a 4M volume, and small.txt is described before it, so the failure comes
// when the volume is already mounted and partly filled. The tool then has to unmount and remove
// the image by itself.
TEST(MakeNtfsImage, FailureWhileMountedLeavesNoImageAndNoMount) {
  TTempFolder lFolder;
  WriteFile(lFolder.Path() / "full.txt", "volume size=4M\nfile small.txt text=1\nfile big.bin size=10M\n");
  TCommandResult lRun = RunTool({(lFolder.Path() / "full.txt").string(), (lFolder.Path() / "full.img").string()});
  if (lRun.fExitCode == kExitNoFuse) GTEST_SKIP() << lRun.fErr;
  EXPECT_EQ(lRun.fExitCode, 1);
  EXPECT_NE(lRun.fErr.find("cannot create '/big.bin': No space left on device"), std::string::npos) << lRun.fErr;
  EXPECT_EQ(FolderContents(lFolder.Path()), std::vector<std::string>{"full.txt"});
  EXPECT_EQ(ProcessesMentioning(lFolder.Path().string()), std::vector<std::string>{});
  EXPECT_TRUE(MountsMentioning(lFolder.Path().string()).empty());
}

// Points the tool at a device path that does not exist, so it behaves alike on machines with and
// without FUSE. Here 77 is the result wanted, not a reason to skip; the skips elsewhere rest on
// this status having just this meaning.
TEST(MakeNtfsImage, MissingFuseFailsWithItsOwnStatusAndMessage) {
  TTempFolder lFolder;
  WriteFile(lFolder.Path() / "one.txt", "file one.txt\n");
  const std::string lDevice = (lFolder.Path() / "no-fuse-device").string();
  TCommandResult lRun = RunCommand({"env", "MAKE_NTFS_IMAGE_FUSE_DEVICE=" + lDevice, ToolPath(),
                                    (lFolder.Path() / "one.txt").string(), (lFolder.Path() / "one.img").string()});
  EXPECT_EQ(lRun.fExitCode, kExitNoFuse);
  EXPECT_NE(lRun.fErr.find("FUSE is not available, cannot mount NTFS with ntfs-3g: " + lDevice +
                           " cannot be opened: No such file or directory"),
            std::string::npos)
      << lRun.fErr;
  EXPECT_EQ(FolderContents(lFolder.Path()), std::vector<std::string>{"one.txt"});
}

// The description has no volume line, so the size comes from --size alone; 1M is expected to be
// too little for mkntfs, which makes formatting fail before anything is mounted.
TEST(MakeNtfsImage, FormatFailureIsReported) {
  TTempFolder lFolder;
  WriteFile(lFolder.Path() / "tiny.txt", "file a.txt\n");
  TCommandResult lRun =
      RunTool({"--size", "1M", (lFolder.Path() / "tiny.txt").string(), (lFolder.Path() / "tiny.img").string()});
  if (lRun.fExitCode == kExitNoFuse) GTEST_SKIP() << lRun.fErr;
  EXPECT_EQ(lRun.fExitCode, 1);
  EXPECT_NE(lRun.fErr.find("mkntfs failed"), std::string::npos) << lRun.fErr;
  EXPECT_EQ(FolderContents(lFolder.Path()), std::vector<std::string>{"tiny.txt"});
}

// Starts the tool without waiting for it, polls until its mount appears, sends SIGTERM and then
// checks that the tool cleaned up. Signalling before the mount exists would not exercise the
// unmounting.
TEST(MakeNtfsImage, InterruptedRunUnmountsAndLeavesNoImage) {
  TTempFolder lFolder;
  // Large enough that the run is still writing when the signal comes.
  WriteFile(lFolder.Path() / "bulk.txt", "volume size=400M\nbulk b files=100000 dirs=100\n");
  TChildProcess lTool({ToolPath(), "-q", (lFolder.Path() / "bulk.txt").string(), (lFolder.Path() / "bulk.img").string()});
  // Only a hang reaches this bound: on a busy machine formatting and mounting
  // alone can take a minute.
  const auto lDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  bool lMounted = false;
  while (!lMounted) {
    lMounted = !MountsMentioning(lFolder.Path().string()).empty();
    TCommandResult lEarly;
    // Asked only while no mount is seen: a tool that ended early would otherwise keep the loop
    // going until the deadline. Its status then decides between a skip for missing FUSE and a
    // failure.
    if (!lMounted && lTool.TryWait(lEarly)) {
      if (lEarly.fExitCode == kExitNoFuse) GTEST_SKIP() << lEarly.fErr;
      FAIL() << "the tool ended before it mounted (status " << lEarly.fExitCode << "): " << lEarly.fErr;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), lDeadline) << "no mount within 300 s";
    if (!lMounted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(kill(lTool.Pid(), SIGTERM), 0);
  // The checks below are valid only after this wait, as the tool unmounts and deletes while it is
  // ending. It must exit with 1 by its own handling of signal 15, SIGTERM, rather than be killed
  // by it.
  TCommandResult lRun = lTool.Wait();
  EXPECT_EQ(lRun.fExitCode, 1);
  EXPECT_NE(lRun.fErr.find("interrupted by signal 15; nothing made"), std::string::npos) << lRun.fErr;
  EXPECT_TRUE(MountsMentioning(lFolder.Path().string()).empty());
  EXPECT_EQ(FolderContents(lFolder.Path()), std::vector<std::string>{"bulk.txt"});
  EXPECT_EQ(ProcessesMentioning(lFolder.Path().string()), std::vector<std::string>{});
}

// The images kept in tests/data are what image readers are tested on where FUSE
// is missing; each must still list exactly what its description makes.
struct TKeptImage {
  // The common stem of two files in the test data folder: "small-1k" stands for
  // small-1k.ntfs.img.gz and small-1k.ntfs.txt.
  const char* fName;
  uint32_t fRecordSize;
};

void PrintTo(const TKeptImage& pImage, std::ostream* pOut) { *pOut << pImage.fName; }

class KeptNtfsImage : public ::testing::TestWithParam<TKeptImage> {};

// Unpacks a kept image into a temporary folder and compares it with the tree the tool prints for
// its description today. A change to the description, or to how the tool derives names, therefore
// fails here until the image is made anew. Nothing is mounted, so FUSE is not needed.
TEST_P(KeptNtfsImage, ListsExactlyTheTreeOfItsDescription) {
  SKIP_WITHOUT_NTFS_TOOLS();
  const fs::path lData = test::TestDataDir();
  const std::string lName = GetParam().fName;
  const fs::path lCompressed = lData / (lName + ".ntfs.img.gz");
  const fs::path lDescription = lData / (lName + ".ntfs.txt");
  ASSERT_TRUE(fs::exists(lCompressed)) << lCompressed;
  ASSERT_TRUE(fs::exists(lDescription)) << lDescription;

  TTempFolder lFolder;
  const fs::path lImage = lFolder.Path() / "image.img";
  // gzip writes to its standard output, which goes into the image file, so the compressed original
  // stays as it is.
  TCommandResult lUnzip = RunCommand({"gzip", "-dc", lCompressed.string()}, lImage.string());
  ASSERT_EQ(lUnzip.fExitCode, 0) << lUnzip.fErr;

  TCommandResult lTree = RunTool({"--print-tree", lDescription.string()});
  ASSERT_EQ(lTree.fExitCode, 0) << lTree.fErr;
  const std::vector<std::string> lExpected = SplitLines(lTree.fOut);
  // Keeps the comparison below from passing on a nearly empty tree on both sides.
  EXPECT_GT(lExpected.size(), 100u) << "a kept image should exercise multi-block folder indexes";
  EXPECT_EQ(ReadNtfsTree(lImage), lExpected);
  EXPECT_EQ(ReadMftRecordSize(lImage), GetParam().fRecordSize);
}

INSTANTIATE_TEST_SUITE_P(TestData, KeptNtfsImage,
                         ::testing::Values(TKeptImage{"small-1k", 1024}, TKeptImage{"small-4k", 4096},
                                           TKeptImage{"small-c512", 1024}),
                         [](const auto& pInfo) {
                           std::string lName = pInfo.param.fName;
                           // GoogleTest allows only letters, digits and underscores in parameter
                           // names, so "small-1k" becomes "small_1k".
                           std::replace(lName.begin(), lName.end(), '-', '_');
                           return lName;
                         });

// Fails when an image is added to the test data folder or removed from it without this list being
// changed. A new image also needs its entry in the instantiation above, which is what has its
// contents checked.
TEST(KeptNtfsImages, EveryKeptImageIsChecked) {
  std::set<std::string> lKept;
  for (const auto& lEntry : fs::directory_iterator(test::TestDataDir())) {
    const std::string lFile = lEntry.path().filename().string();
    const std::string lSuffix = ".ntfs.img.gz";
    // The size is compared first because the unsigned subtraction would wrap for names shorter
    // than the suffix; being strictly greater also leaves out a file whose stem is empty.
    if (lFile.size() > lSuffix.size() && lFile.compare(lFile.size() - lSuffix.size(), lSuffix.size(), lSuffix) == 0)
      lKept.insert(lFile.substr(0, lFile.size() - lSuffix.size()));
  }
  EXPECT_EQ(lKept, (std::set<std::string>{"small-1k", "small-4k", "small-c512"}));
}

}  // namespace
}  // namespace norvane::test
