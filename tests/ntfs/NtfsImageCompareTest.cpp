// End-to-end tests of the volume index: images made by tools/make-ntfs-image
// are filled through the roots registry (as "vdisk:" images and as ntfs-3g
// mount points) and every entry - path, size, times, attributes, named
// streams - is compared with what ntfs-3g itself shows of the same image, an
// independent reader. The norvane-find driver's listing is compared too.
#include "RegistryTestSupport.h"
#include "ntfs/MftRecords.h"
#include "ntfs/NtfsInterfaces.h"
#include "ntfs/Roots.h"
#include "platform/NtfsLayout.h"
#include "platform/NtfsVolume.h"
#include "tests/platform/NtfsVolumeTestSupport.h"
#include "tests/support/TestPaths.h"

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <span>
#include <unistd.h>

namespace norvane {
namespace {

using namespace registry_test;

// Everything the index has to get right at once: long names with generated
// and explicit DOS names, POSIX names that differ only in case, non-ASCII
// names (also outside the BMP), hard links across folders, named streams on
// a file and a folder, sparse files, compressed files, attributes, a fixed
// modification time, a path longer than 4096 bytes, and a bulk tree.
constexpr const char* kMixedTree = R"(
volume size=64M
file "Long folder name with spaces/A document with a long name.txt" text="hello world"
file "Long folder name with spaces/SHORT.TXT" text="short"
file "Long folder name with spaces/explicit dos name.txt" dos=EXPLIC~9.TXT text="x"
dir Posix dos=-
file Posix/readme dos=- text="lower"
file Posix/README dos=- text="upper case twin"
file "Non-ASCII/Ünïcödé straße.txt" text="latin"
file "Non-ASCII/日本語のファイル.txt" text="cjk"
file "Non-ASCII/emoji \u{1F600} name.txt" text="astral"
file "Non-ASCII/Ελληνικά/Кириллица.txt" size=5000 fill=pattern
file Links/original.txt text="linked three times"
link Links/second.txt Links/original.txt
link "Other folder/third.txt" Links/original.txt
file Streams/with-streams.txt text="main data"
stream Streams/with-streams.txt meta text="meta data"
stream Streams/with-streams.txt big size=70K fill=pattern
dir Streams/folder-with-stream
stream Streams/folder-with-stream info text="folder stream"
file Sparse/hole.bin size=10M sparse
file Sparse/partly.bin size=8M sparse data=1M+64K,5M+128K fill=pattern
dir Packed compressed
file Packed/compressible.bin size=300K fill=pattern
file Packed/zeros.bin size=200K
file Packed/Inner/more.txt size=70K fill=pattern
file Attributes/hidden.txt attrib=hidden text="h"
file Attributes/system-readonly.txt attrib=system,readonly text="a system file's text"
file Attributes/not-indexed.txt attrib=notindexed,archive text="n"
file Attributes/dated.txt mtime=2001-02-03T04:05:06.1234567Z text="d"
dir Attributes/hidden-folder attrib=hidden mtime=1999-12-31T23:59:59Z
file Empty/empty.txt
dir Empty/empty-folder
file Sizes/one-cluster.bin size=4096 fill=0x41
file Sizes/resident.bin size=100 fill=pattern
file Sizes/two-megabytes.bin size=2M fill=pattern
deep Deep levels=110 name="A rather long folder name for depth" file=bottom.txt
bulk Bulk files=800 dirs=40 fanout=8 names=long
)";

// Many records, and an $MFT grown into holes between filler files, so the
// reader has to follow several extents and skip records no longer in use.
constexpr const char* kFragmentedTree = R"(
volume size=64M
bulk Files files=3000 dirs=120 fanout=12 names=long
file "Files/after the churn.txt" text="made before the fragmenting"
fragment rounds=5 files=3000
)";

// One parameter of the compare tests: Description is the tree handed to the image maker, Options
// the extra arguments that vary the volume's geometry, and Name both labels the case in messages
// and becomes part of the test's name.
struct TImageCase {
  const char* Name;
  const char* Description;
  std::vector<std::string> Options;
  /// At least this many entries in ntfs-3g's view (the image is what it
  /// says it is).
  size_t MinimumEntries;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TImageCase. Without it a failing case would be printed as the raw bytes of the struct.
std::ostream& operator<<(std::ostream& pOut, const TImageCase& pCase) {
  return pOut << pCase.Name;
}

// The mixed tree runs under three geometries, so a failure in only one of them points at record or
// cluster arithmetic. The minimums sit just below what the descriptions ask for: 800 bulk files,
// 40 folders and 110 deep levels already make 950 against 900, and 3000 files with 120 folders
// make 3120 against 3100.
const TImageCase kCases[] = {
    {"Mixed1KRecords", kMixedTree, {}, 900},
    {"Mixed4KRecords", kMixedTree, {"--sector-size", "4096"}, 900},
    {"Mixed512ByteClusters", kMixedTree, {"--cluster-size", "512"}, 900},
    {"FragmentedMft", kFragmentedTree, {}, 3100},
};

// Puts each line on its own row of a failure message; an empty list gives an empty string.
std::string JoinLines(const std::vector<std::string>& pLines) {
  std::string text;
  for (const std::string& line : pLines)
    text += line + "\n";
  return text;
}

/// The image of a case; skips the test where images cannot be made.
#define MAKE_IMAGE_OR_SKIP(pImage, pDescription, pOptions)                                         \
  TImage pImage = MakeImage(pDescription, pOptions);                                               \
  if (pImage.NoFuse)                                                                               \
    GTEST_SKIP() << "FUSE or ntfs-3g cannot be used here: " << pImage.Error;                       \
  ASSERT_TRUE(pImage.Error.empty()) << pImage.Error

/// ntfs-3g's view of an image; skips where it cannot be mounted.
#define NTFS3G_VIEW_OR_SKIP(pView, pImagePath)                                                     \
  TView pView;                                                                                     \
  {                                                                                                \
    std::string mountError;                                                                        \
    auto mount = TNtfs3gMount::Mount(pImagePath, &mountError);                                     \
    if (!mount)                                                                                    \
      GTEST_SKIP() << mountError;                                                                  \
    pView = Ntfs3gView(mount->Point());                                                            \
  }

class NtfsImageCompareTest : public testing::TestWithParam<TImageCase> {
protected:
  // Runs once before the suite's first test, so the services are registered before any test asks
  // TMftRoots for a root.
  static void SetUpTestSuite() { RegisterRegistryServices(); }
};

// Takes ntfs-3g's view first, then fills a root from the same image file and compares the two
// entry by entry. The mount lives only inside the macro's block, so its handle is gone before the
// index opens the image.
TEST_P(NtfsImageCompareTest, IndexHoldsExactlyWhatNtfs3gShows) {
  const TImageCase& test = GetParam();
  MAKE_IMAGE_OR_SKIP(image, test.Description, test.Options);
  NTFS3G_VIEW_OR_SKIP(expected, image.Path);
  // Two empty views would compare as equal, so the expected side must first prove it holds the
  // tree.
  ASSERT_GE(expected.size(), test.MinimumEntries);

  auto roots = std::make_shared<TMftRoots>();
  auto root = roots->CreateRootIfNotExists("vdisk:" + image.Path, true);
  auto mft = std::dynamic_pointer_cast<IMftRoot>(root);
  ASSERT_TRUE(mft) << root->GetRootClassName();
  // The registry can also hand out a virtual root, and the comparison would then say nothing about
  // reading the $MFT.
  ASSERT_FALSE(std::dynamic_pointer_cast<IVirtualMftRoot>(root))
      << "an image is read from its $MFT";
  // FillAndWait gives the error text of the fill, so an empty string means success.
  ASSERT_EQ(FillAndWait(*mft), "");

  const TView actual = IndexView(*mft);
  const std::vector<std::string> differences = CompareViews(expected, actual);
  // The list of differences may be cut short, hence "or more" in the message.
  EXPECT_TRUE(differences.empty())
      << differences.size() << " or more differences of " << expected.size() << " entries:\n"
      << JoinLines(differences);
  const TMftFillStatistics stats = mft->GetFillStatistics();
  EXPECT_EQ(stats.TornRecords, 0);
  // Paths and records are not one to one: the three linked paths of Links/original.txt share a
  // single record. Half the number of entries is therefore a loose lower bound that hard links
  // cannot break.
  EXPECT_GE(stats.RecordsRead, static_cast<int64_t>(expected.size()) / 2);
  roots->Dispose();
}

TEST_P(NtfsImageCompareTest, DriverListsTheSamePathsAsNtfs3g) {
  const TImageCase& test = GetParam();
  MAKE_IMAGE_OR_SKIP(image, test.Description, test.Options);
  NTFS3G_VIEW_OR_SKIP(expected, image.Path);
  // Both configuration variables point into an empty temporary folder, so settings of the user who
  // runs the tests cannot change what the driver lists.
  TTempFolder config("norvane-find-config");
  const TRun run = RunProgram({test::FindProgram(), "--relative", "vdisk:" + image.Path},
                              {"XDG_CONFIG_HOME=" + config.Path(), "HOME=" + config.Path()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const std::vector<std::string> lines = SplitLines(run.Out);
  // The set folds repeated lines together, so a smaller size than the list of lines means a path
  // was printed twice.
  std::set<std::string> listed(lines.begin(), lines.end());
  EXPECT_EQ(listed.size(), lines.size()) << "a path is listed twice";
  // Each direction is collected on its own and capped at 20 paths, which keeps the message
  // readable when a whole subtree is absent. Only paths are compared here; sizes, times and
  // streams are the job of the index comparison.
  std::vector<std::string> missing, extra;
  for (const auto& [path, entry] : expected)
    if (!listed.contains(path) && missing.size() < 20)
      missing.push_back(path);
  for (const std::string& path : listed)
    if (!expected.contains(path) && extra.size() < 20)
      extra.push_back(path);
  EXPECT_TRUE(missing.empty()) << "missing:\n" << JoinLines(missing);
  EXPECT_TRUE(extra.empty()) << "extra:\n" << JoinLines(extra);
}

// The generator makes names such as
// Images/NtfsImageCompareTest.IndexHoldsExactlyWhatNtfs3gShows/FragmentedMft. googletest accepts
// only letters, digits and underscores there and needs each name to be unique, which binds the
// Name values in kCases.
INSTANTIATE_TEST_SUITE_P(Images, NtfsImageCompareTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TImageCase>& pInfo) {
                           return std::string(pInfo.param.Name);
                         });

// For tests that need one particular image and no parameter. It repeats the registration because
// set-up of one suite does not run for another when tests are filtered.
class NtfsImageCompareSingleTest : public testing::Test {
protected:
  static void SetUpTestSuite() { RegisterRegistryServices(); }
};

// Guards the premise of the other tests on the fragmented tree: if the $MFT came out in one piece,
// they would still pass but no longer exercise the step from one extent to the next.
TEST_F(NtfsImageCompareSingleTest, FragmentedImageHasAnMftOfSeveralExtents) {
  MAKE_IMAGE_OR_SKIP(image, kFragmentedTree, {});
  TLastError error;
  auto volume = TNtfsVolume::Open(image.Path, error);
  ASSERT_TRUE(volume);
  TNtfsVolumeData data;
  ASSERT_EQ(volume->GetNtfsVolumeData(data), ERROR_SUCCESS);
  EXPECT_GE(volume->GetMftExtents().size(), 3u);
}

// Mounts by hand instead of through the view macro, because the driver is given the mount point
// itself and the mount has to outlive its run.
TEST_F(NtfsImageCompareSingleTest, DriverOnAMountPointIndexesTheVolumeAndReportsItsFigures) {
  MAKE_IMAGE_OR_SKIP(image, kMixedTree, {});
  std::string mountError;
  auto mount = TNtfs3gMount::Mount(image.Path, &mountError);
  if (!mount)
    GTEST_SKIP() << mountError;
  const TView expected = Ntfs3gView(mount->Point());
  TTempFolder config("norvane-find-config");
  const TRun run = RunProgram({test::FindProgram(), mount->Point(), "--stats"},
                              {"XDG_CONFIG_HOME=" + config.Path(), "HOME=" + config.Path()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  std::set<std::string> wanted;
  // Without --relative the driver prints full paths, so each expected path gets the mount point in
  // front.
  for (const auto& [path, entry] : expected)
    wanted.insert(mount->Point() + "/" + path);
  const std::vector<std::string> lines = SplitLines(run.Out);
  // Compared as sets, so neither the order of the lines nor a repeated one matters in this test.
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), wanted);
  // The figures of the fill, as the bench reports them.
  EXPECT_NE(run.Err.find("records read"), std::string::npos) << run.Err;
  // The figures are looked for in the error output; the comparison above has already shown that
  // the standard output holds paths alone.
  EXPECT_NE(run.Err.find("entries "), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("bytes per entry"), std::string::npos) << run.Err;
}

// Two folders of one image are given as two arguments. With --relative the paths stay relative to
// the volume, not to the folder given, so the expected lines keep their "Non-ASCII/" and "Links/"
// beginnings.
TEST_F(NtfsImageCompareSingleTest, DriverListsOnlyWhatLiesBelowAFolderOfAnImage) {
  MAKE_IMAGE_OR_SKIP(image, kMixedTree, {});
  NTFS3G_VIEW_OR_SKIP(expected, image.Path);
  TTempFolder config("norvane-find-config");
  const TRun run =
      RunProgram({test::FindProgram(), "--relative", "vdisk:" + image.Path + "/Non-ASCII",
                  "vdisk:" + image.Path + "/Links"},
                 {"XDG_CONFIG_HOME=" + config.Path(), "HOME=" + config.Path()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  std::vector<std::string> wanted;
  for (const auto& [path, entry] : expected)
    if (path.starts_with("Non-ASCII/") || path.starts_with("Links/"))
      wanted.push_back(path);
  // Below Non-ASCII lie three files, the Greek-named folder and the file in it, which makes five;
  // below Links lie original.txt and second.txt. The third link is in "Other folder" and does not
  // count, and the two folders themselves are left out because the prefixes end in a slash.
  ASSERT_EQ(wanted.size(), 7u) << "the description's entries below both folders";
  // Compared as lists, so the order of the lines and any repetition count too.
  EXPECT_EQ(SplitLines(run.Out), wanted);
}

// Several roots: one sorted list of full paths, each once. The copy's name
// sorts before the original's ('.' before '/'), so lines taken root by root
// in argument order would be out of order.
TEST_F(NtfsImageCompareSingleTest, DriverListsSeveralRootsAsOneSortedListOfDistinctPaths) {
  MAKE_IMAGE_OR_SKIP(image, kMixedTree, {});
  NTFS3G_VIEW_OR_SKIP(expected, image.Path);
  TTempFolder copies("norvane-find-roots");
  const std::string original = copies.Path() + "/volume.img";
  const std::string copy = copies.Path() + "/volume.img.copy";
  std::filesystem::copy_file(image.Path, original);
  std::filesystem::copy_file(image.Path, copy);
  TTempFolder config("norvane-find-config");
  // The original is named twice, first and last, so that a listing which merely joins the roots
  // would repeat its paths.
  const TRun run =
      RunProgram({test::FindProgram(), "vdisk:" + original, "vdisk:" + copy, "vdisk:" + original},
                 {"XDG_CONFIG_HOME=" + config.Path(), "HOME=" + config.Path()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  // A set gives both things the driver is held to: sorted order and each path once.
  std::set<std::string> wanted;
  for (const auto& [path, entry] : expected)
    for (const std::string& root : {original, copy})
      wanted.insert("vdisk:" + root + "/" + path);
  EXPECT_EQ(SplitLines(run.Out), std::vector<std::string>(wanted.begin(), wanted.end()));
  // The count has to be taken after duplicates are dropped: with n entries in the image it is 2n
  // for the three arguments, not 3n.
  const TRun counted = RunProgram(
      {test::FindProgram(), "--count", "vdisk:" + original, "vdisk:" + copy, "vdisk:" + original},
      {"XDG_CONFIG_HOME=" + config.Path(), "HOME=" + config.Path()});
  ASSERT_EQ(counted.ExitCode, 0) << counted.Err;
  EXPECT_EQ(counted.Out, fmt::format("{}\n", wanted.size()));
}

// The cases are no argument at all, an unknown option, an option with no path after it, and an
// empty path. Each must print the usage to the error output and leave the standard output empty,
// so that a script reading the list gets nothing.
TEST_F(NtfsImageCompareSingleTest, DriverRejectsBadArgumentsWithStatus2) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--no-such-option", "/tmp"}, {"--relative"}, {""}};
  for (const auto& args : cases) {
    std::vector<std::string> argv{test::FindProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    const TRun run = RunProgram(argv);
    EXPECT_EQ(run.ExitCode, 2) << fmt::format("{}", fmt::join(args, " "));
    EXPECT_NE(run.Err.find("usage: norvane-find"), std::string::npos) << run.Err;
    EXPECT_TRUE(run.Out.empty());
  }
}

TEST_F(NtfsImageCompareSingleTest, DriverReportsAnUnreadableImageWithStatus1) {
  MAKE_IMAGE_OR_SKIP(image, kFragmentedTree, {});
  TTempFolder folder;
  // The boot sector stays, the $MFT's first record is wiped: the volume
  // still says NTFS but its file table cannot be read.
  const std::string copy = folder.Path() + "/wiped.img";
  // The damage goes into a copy, so the image made for the test stays as it is.
  ASSERT_EQ(RunProgram({"cp", image.Path, copy}).ExitCode, 0);
  // Declared outside the block because the geometry is needed after the volume has been closed;
  // the write below happens with no reader open on the file.
  TNtfsVolumeData data;
  std::vector<TNtfsExtent> extents;
  {
    TLastError error;
    auto volume = TNtfsVolume::Open(copy, error);
    ASSERT_TRUE(volume);
    ASSERT_EQ(volume->GetNtfsVolumeData(data), ERROR_SUCCESS);
  }
  {
    const int fd = ::open(copy.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::vector<char> zeros(data.BytesPerFileRecordSegment, 0);
    // The table's first record lies at its start cluster times the cluster size: cluster 4 with
    // 4096-byte clusters would be byte 16384. Exactly one record is overwritten.
    ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), data.MftStartLcn * data.BytesPerCluster),
              static_cast<ssize_t>(zeros.size()));
    ::close(fd);
  }
  TTempFolder config("norvane-find-config");
  const TRun run = RunProgram({test::FindProgram(), "vdisk:" + copy},
                              {"XDG_CONFIG_HOME=" + config.Path(), "HOME=" + config.Path()});
  // Status 1 tells a volume that could not be read from wrong usage, which gives 2. The message
  // must also name the image, since several roots can be given in one run.
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  EXPECT_NE(run.Err.find(copy), std::string::npos) << run.Err;
  EXPECT_TRUE(run.Out.empty()) << "a failed fill lists nothing";
}

/// One record of an image as found by its first $FILE_NAME of the Win32
/// namespace (or POSIX), with where it lies in the image file.
struct TFoundRecord {
  int64_t Number = -1;
  // Goes into the top 16 bits of a file reference to this record.
  uint16_t Sequence = 0;
  // Stays -1 when no single extent holds the whole record, so callers check it before they write
  // there.
  int64_t ImageOffset = -1;
  // The bytes as they lie on disk, with the update sequence number still at each sector's end, so
  // they can be changed and written back.
  std::vector<uint8_t> Raw;
};

/// Finds the records of the named entries in an image (scanning every
/// record slot of its $MFT).
std::map<std::string, TFoundRecord> FindRecords(const std::string& pImage,
                                                const std::set<std::string>& pNames) {
  // Stays empty when the volume cannot be opened, and lacks any name not found; callers notice by
  // comparing its size with that of the names they asked for.
  std::map<std::string, TFoundRecord> found;
  TLastError error;
  auto volume = TNtfsVolume::Open(pImage, error);
  TNtfsVolumeData data;
  if (!volume || volume->GetNtfsVolumeData(data) != ERROR_SUCCESS)
    return found;
  const std::vector<TNtfsExtent> extents = volume->GetMftExtents();
  const int64_t size = data.BytesPerFileRecordSegment;
  const int64_t cluster = data.BytesPerCluster;
  // Starts after the records reserved for the volume's own metadata files. The limit is the valid
  // length in whole records, so a partial slot at the end is not read.
  for (int64_t n = NTFS_FIRST_USER_RECORD; n < data.MftValidDataLength / size; ++n) {
    std::vector<uint8_t> raw;
    if (volume->ReadRawFileRecord(n, raw) != ERROR_SUCCESS)
      continue;
    // The fixup rewrites the sector ends in place, so it works on a copy and the raw bytes remain
    // for the result.
    std::vector<uint8_t> fixed = raw;
    TNtfsRecordHeader header;
    // Leaves out unreadable and unused slots, and extension records: a nonzero base reference
    // means that the attributes belong to another record.
    if (ApplyNtfsFixup(fixed) != TNtfsRecordStatus::Valid || !ReadNtfsRecordHeader(fixed, header) ||
        !header.IsInUse() || header.BaseFileRecord != 0)
      continue;
    TNtfsAttributeWalk walk(fixed);
    for (TNtfsAttribute attribute; walk.Next(attribute);) {
      std::span<const uint8_t> value;
      // Type 0x30 is $FILE_NAME. Its fixed part is 0x42 bytes long, with the name's length in
      // UTF-16 units at 0x40 and its namespace at 0x41, so a shorter value must not be read
      // further.
      if (attribute.Type != 0x30 || !attribute.ResidentValue(value) || value.size() < 0x42)
        continue;
      const size_t units = value[0x40];
      // Each unit takes two bytes: a name of 5 units needs 66 + 10 = 76 bytes. Namespace 2 is the
      // DOS one.
      if (value[0x41] == 2 || value.size() < 0x42 + 2 * units)
        continue; // DOS names are not what we look for
      std::string name;
      DecodeUtf16LeName(value.data() + 0x42, units, name);
      // The first name that is not a DOS name decides for the whole record, so a file with several
      // hard links is found only under that one.
      if (!pNames.contains(name))
        break;
      TFoundRecord record;
      record.Number = n;
      record.Sequence = header.SequenceNumber;
      record.Raw = raw;
      const int64_t byte = n * size;
      // Turns the offset within the $MFT into one within the image. With 4096-byte clusters and
      // 1024-byte records, record 33 is at byte 33792; an extent of 8 clusters from VCN 8 at LCN
      // 100 covers 32768 to 65536, so the record lies at 409600 + 1024 = 410624.
      for (const TNtfsExtent& extent : extents)
        if (byte >= extent.Vcn * cluster && byte + size <= (extent.Vcn + extent.Length) * cluster)
          record.ImageOffset = extent.Lcn * cluster + (byte - extent.Vcn * cluster);
      // emplace keeps an entry already there, so if two records carry the same name the
      // lower-numbered one stays.
      found.emplace(name, std::move(record));
      break;
    }
  }
  return found;
}

// Overwrites bytes of an existing file and leaves the rest alone, as the file is opened without
// creating or truncating it. A short write counts as failure.
bool WriteAt(const std::string& pFile, int64_t pOffset, std::span<const uint8_t> pBytes) {
  const int fd = ::open(pFile.c_str(), O_WRONLY);
  if (fd < 0)
    return false;
  const bool done =
      ::pwrite(fd, pBytes.data(), pBytes.size(), pOffset) == static_cast<ssize_t>(pBytes.size());
  ::close(fd);
  return done;
}

// Breaks a copy in three different ways, works out from the intact view which entries each of them
// costs, and expects the fill to list exactly the others.
TEST_F(NtfsImageCompareSingleTest, CorruptedImageFillsAndLeavesOutOnlyWhatIsBroken) {
  MAKE_IMAGE_OR_SKIP(image, kFragmentedTree, {});
  NTFS3G_VIEW_OR_SKIP(intact, image.Path);
  TTempFolder folder;
  const std::string copy = folder.Path() + "/corrupt.img";
  ASSERT_EQ(RunProgram({"cp", image.Path, copy}).ExitCode, 0);

  // Three files get torn records (a sector end that does not carry the
  // update sequence number); a folder gets its own child as parent (a cycle).
  const std::set<std::string> torn = {"File number 0000010.txt", "File number 0000011.txt",
                                      "File number 0000012.txt"};
  const std::string top = "Folder 0000000", child = "Folder 0000012";
  // One file's first attribute claims a length far past its record.
  const std::string overlong = "File number 0000013.txt";
  std::set<std::string> names = torn;
  names.insert(top);
  names.insert(child);
  names.insert(overlong);
  const std::map<std::string, TFoundRecord> records = FindRecords(copy, names);
  // Each name must have been found, or the lookups with at() below would throw.
  ASSERT_EQ(records.size(), names.size());
  for (const std::string& name : torn) {
    const TFoundRecord& record = records.at(name);
    ASSERT_GE(record.ImageOffset, 0);
    // Bytes 510 and 511 hold the first sector's copy of the update sequence number. Flipping every
    // bit of one of them is sure to make it differ, whatever the number is.
    const uint8_t broken[] = {static_cast<uint8_t>(record.Raw[510] ^ 0xFF)};
    ASSERT_TRUE(WriteAt(copy, record.ImageOffset + 510, broken));
  }
  {
    const TFoundRecord& record = records.at(overlong);
    TNtfsRecordHeader header;
    ASSERT_TRUE(ReadNtfsRecordHeader(record.Raw, header));
    // Little-endian 0x7FFFFFF0, written to the attribute's length field, which lies 4 bytes into
    // its header.
    const uint8_t length[] = {0xF0, 0xFF, 0xFF, 0x7F};
    // The four bytes have to end before byte 510 of their sector. Otherwise the write would hit
    // the update sequence number and the record would count as torn, not as one with an overlong
    // attribute.
    ASSERT_LT((header.AttributeOffset + 4) % 512, 506u);
    ASSERT_TRUE(WriteAt(copy, record.ImageOffset + header.AttributeOffset + 4, length));
  }
  {
    const TFoundRecord& folderRecord = records.at(top);
    const TFoundRecord& childRecord = records.at(child);
    // The attributes are walked in the copy with the fixup applied, but the change goes into the
    // raw bytes, since only those carry the sector ends that a record on disk must have. Offsets
    // are the same in both.
    std::vector<uint8_t> fixed = folderRecord.Raw;
    ASSERT_EQ(ApplyNtfsFixup(fixed), TNtfsRecordStatus::Valid);
    // A file reference keeps the record number in the low 48 bits and the sequence number in the
    // top 16: record 40 with sequence 3 is 0x0003000000000028.
    const uint64_t reference =
        static_cast<uint64_t>(childRecord.Number) | (uint64_t{childRecord.Sequence} << 48);
    std::vector<uint8_t> changed = folderRecord.Raw;
    TNtfsAttributeWalk walk(fixed);
    int parents = 0;
    // Every $FILE_NAME of the folder is changed, a DOS name included, so that no name is left that
    // still leads to the real parent.
    for (TNtfsAttribute attribute; walk.Next(attribute);) {
      std::span<const uint8_t> value;
      if (attribute.Type != 0x30 || !attribute.ResidentValue(value))
        continue;
      // The parent reference is the first field of a $FILE_NAME value, so the value's start is
      // also the reference's.
      const size_t offset = static_cast<size_t>(value.data() - fixed.data());
      for (size_t i = 0; i < 8; ++i)
        ASSERT_LT((offset + i) % 512, 510u) << "the parent reference holds a sector's last word";
      // Stored little-endian, lowest byte first.
      for (int i = 0; i < 8; ++i)
        changed[offset + i] = static_cast<uint8_t>(reference >> (8 * i));
      ++parents;
    }
    ASSERT_GE(parents, 1);
    ASSERT_TRUE(WriteAt(copy, folderRecord.ImageOffset, changed));
  }

  TView expected;
  for (const auto& [path, entry] : intact) {
    const std::string name = path.substr(path.rfind('/') + 1);
    // The folder and everything below it lose their way to the root once its parent is its own
    // child. The slash at the end of the prefix keeps a sibling whose name merely begins alike out
    // of the match.
    const bool inCycle = path == "Files/" + top || path.starts_with("Files/" + top + "/");
    if (!torn.contains(name) && name != overlong && !inCycle)
      expected.emplace(path, entry);
  }
  ASSERT_LT(expected.size() + 100, intact.size()) << "the cycle cuts off a whole subtree";

  auto roots = std::make_shared<TMftRoots>();
  auto mft =
      std::dynamic_pointer_cast<IMftRoot>(roots->CreateRootIfNotExists("vdisk:" + copy, true));
  ASSERT_TRUE(mft);
  ASSERT_EQ(FillAndWait(*mft), "") << "a few broken records do not fail the fill";
  const std::vector<std::string> differences = CompareViews(expected, IndexView(*mft));
  EXPECT_TRUE(differences.empty()) << JoinLines(differences);
  // Only the three records with a broken sector end count as torn; the overlong attribute and the
  // cycle do not.
  EXPECT_EQ(mft->GetFillStatistics().TornRecords, 3);
  // The path of a record in the cycle ends (in the "not known" text).
  EXPECT_FALSE(mft->GetFullPathOfRecord(records.at(top).Number, "").empty());
  roots->Dispose();
}

// The highest record in use zeroed, randomised or torn, or the image cut
// inside its $MFT: the fill lists everything else as ntfs-3g shows the intact
// image, and counts the lost records as damage.
TEST_F(NtfsImageCompareSingleTest, DamagedHighestRecordOrCutMftListsTheRestAndCountsTheDamage) {
  MAKE_IMAGE_OR_SKIP(image, kFragmentedTree, {});
  NTFS3G_VIEW_OR_SKIP(intact, image.Path);
  // Every entry's record (the tree's names are unique), and where it lies.
  std::set<std::string> names;
  // Takes what follows the last slash. For a path without one, rfind gives npos and adding 1 wraps
  // to 0, so the whole path is the name.
  for (const auto& [path, entry] : intact)
    names.insert(path.substr(path.rfind('/') + 1));
  const std::map<std::string, TFoundRecord> records = FindRecords(image.Path, names);
  // Equal sizes mean that each name has a record, which the lookups by path component further down
  // rely on.
  ASSERT_EQ(records.size(), names.size());
  int64_t last = -1;
  uint32_t recordSize = 0;
  {
    TLastError error;
    auto volume = TNtfsVolume::Open(image.Path, error);
    ASSERT_TRUE(volume);
    TNtfsVolumeData data;
    ASSERT_EQ(volume->GetNtfsVolumeData(data), ERROR_SUCCESS);
    recordSize = data.BytesPerFileRecordSegment;
    // Asked from a number far above any real record, so that the answer is the highest one in use.
    ASSERT_EQ(volume->FindRecordInUse(INT64_MAX / 2, last), ERROR_SUCCESS);
  }
  // Points into the records map, which is not changed afterwards and lives to the end of the test.
  const TFoundRecord* highest = nullptr;
  for (const auto& [name, record] : records)
    if (record.Number == last)
      highest = &record;
  ASSERT_NE(highest, nullptr) << "the highest record in use holds an entry of the tree";
  ASSERT_GE(highest->ImageOffset, 0);
  // The entries left when the records for which pLost holds are gone: their
  // own and every folder above them.
  const auto without = [&](const std::function<bool(const TFoundRecord&)>& pLost) {
    TView expected;
    for (const auto& [path, entry] : intact) {
      bool kept = true;
      // Checks the path component by component and stops at the first lost one. For "Files/Folder
      // 0000000/x.txt" it looks up "Files", then "Folder 0000000", then "x.txt", so losing a
      // folder also removes everything below it.
      for (size_t from = 0; kept;) {
        const size_t slash = path.find('/', from);
        const std::string name = path.substr(from, slash == std::string::npos ? slash : slash - from);
        kept = !pLost(records.at(name));
        if (slash == std::string::npos)
          break;
        from = slash + 1;
      }
      if (kept)
        expected.emplace(path, entry);
    }
    return expected;
  };
  const int64_t at = highest->ImageOffset;
  // The middle of the highest record: with 1024-byte records its first 512 bytes stay in the image
  // and the rest is gone.
  const int64_t cut = at + recordSize / 2;
  // Damage changes the image's bytes, Lost tells which records that costs, and Torn is the
  // expected torn count. The cut judges by position in the image, not by record number, because
  // the extents of a fragmented $MFT need not lie in order and lower-numbered records may also be
  // past the cut.
  const struct {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
    std::function<bool(const TFoundRecord&)> Lost;
    int64_t Torn;
  } cases[] = {
      {"Zeroed",
       [&](std::vector<uint8_t>& b) { std::fill_n(b.begin() + at, recordSize, 0); },
       [&](const TFoundRecord& r) { return r.Number == last; }, 0},
      {"Randomised",
       [&](std::vector<uint8_t>& b) {
         // A xorshift generator with a constant seed: the bytes look random but are the same on
         // each run, so a failure can be repeated.
         uint32_t x = 88172645u;
         for (uint32_t i = 0; i < recordSize; ++i) {
           x ^= x << 13, x ^= x >> 17, x ^= x << 5;
           b[static_cast<size_t>(at + i)] = static_cast<uint8_t>(x);
         }
       },
       [&](const TFoundRecord& r) { return r.Number == last; }, 0},
      {"Torn", [&](std::vector<uint8_t>& b) { b[static_cast<size_t>(at + 510)] ^= 0x5A; },
       [&](const TFoundRecord& r) { return r.Number == last; }, 1},
      {"ImageEndsInsideIt", [&](std::vector<uint8_t>& b) { b.resize(static_cast<size_t>(cut)); },
       [&](const TFoundRecord& r) { return r.ImageOffset + recordSize > cut; }, 0},
  };
  const std::vector<uint8_t> bytes = test::ReadFileBytes(image.Path);
  TTempFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from the intact bytes, so the damage of one does not carry over into the
    // next.
    std::vector<uint8_t> damaged = bytes;
    c.Damage(damaged);
    const std::string copy = folder.Path() + "/" + c.Name + ".img";
    test::WriteFileBytes(copy, damaged);
    const TView expected = without(c.Lost);
    // If the damage cost no entry, the comparison would prove nothing.
    ASSERT_LT(expected.size(), intact.size());
    auto roots = std::make_shared<TMftRoots>();
    auto mft = std::dynamic_pointer_cast<IMftRoot>(roots->CreateRootIfNotExists("vdisk:" + copy, true));
    ASSERT_TRUE(mft);
    EXPECT_EQ(FillAndWait(*mft), "") << "damage to one record does not fail the volume";
    const std::vector<std::string> differences = CompareViews(expected, IndexView(*mft));
    EXPECT_TRUE(differences.empty()) << JoinLines(differences);
    const TMftFillStatistics statistics = mft->GetFillStatistics();
    EXPECT_EQ(statistics.TornRecords, c.Torn);
    if (c.Torn == 0) {
      EXPECT_GE(statistics.SkippedRecords, 1) << "the lost record is counted, not dropped";
    }
    // One damaged record must be counted exactly once, as torn or as skipped: 1 + 0 for "Torn", 0
    // + 1 for the zeroed and randomised ones. The cut may lose several records, so it is held only
    // to the lower bound above.
    if (std::string(c.Name) != "ImageEndsInsideIt") {
      EXPECT_EQ(statistics.TornRecords + statistics.SkippedRecords, 1);
    }
    roots->Dispose();
  }
}

} // namespace
} // namespace norvane
