// Differencing VHD and VHDX images read through their parents, and VHDX
// images whose log still holds changes read with the log applied: each reads
// as the disk the test built independently (and, for the log, as the disk
// qemu-img shows once its own check has replayed the log on a copy); a
// missing, changed, looping or too deep parent and a log that does not
// verify are refused with their reason, and the image file is never written.
#include "platform/DiskImage.h"

#include "NtfsVolumeTestSupport.h"
#include "tests/support/VirtualDiskImages.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace norvane {
namespace {

using test::HaveProgram;
using test::ReadWholeFile;
using test::RunShell;
using test::ShellQuote;
using test::TImageBytes;
using test::WriteWholeFile;

namespace fs = std::filesystem;

// Returns the exit status with the tool's output thrown away. The status starts at -1, so a run
// that never sets it cannot pass for the 0 the callers compare with.
int ImageTool(const std::string& pCommand) {
  int status = -1;
  RunShell(pCommand + " >/dev/null 2>&1", &status);
  return status;
}

/// The whole disk pImage holds, read through the reader in odd-sized
/// pieces that cross sector and block boundaries.
TImageBytes DiskOf(const TDiskImage& pImage) {
  // Pieces of 77777 bytes are 151 sectors and 465 bytes, so the second piece already starts in the
  // middle of a sector. For the 6 MiB disks here the last piece is cut to the 69296 bytes that
  // remain. A failed read is reported with EXPECT, because gtest's ASSERT macros cannot be used in
  // a function that returns a value.
  TImageBytes disk(static_cast<size_t>(pImage.Length()));
  for (size_t at = 0; at < disk.size(); at += 77777) {
    const size_t count = std::min<size_t>(77777, disk.size() - at);
    EXPECT_EQ(pImage.ReadAt(static_cast<int64_t>(at), disk.data() + at, count), ERROR_SUCCESS) << at;
  }
  return disk;
}

/// The current header's data write GUID of a VHDX file (what a child's
/// parent linkage names).
TGuid DataWriteGuidOf(const std::string& pFile) {
  const TImageBytes bytes = ReadWholeFile(pFile);
  // A VHDX file keeps two header copies, at 64 KiB and 128 KiB, and the one with the higher
  // sequence number (8 bytes at offset 8) is current. Only the numbers are compared here, so both
  // headers must be intact; if they are equal the first is used.
  const uint64_t first = detail::LE64(&bytes[(64 << 10) + 8]);
  const uint64_t second = detail::LE64(&bytes[(128 << 10) + 8]);
  // The data write GUID is at offset 32 of the header, after the signature, checksum, sequence
  // number and file write GUID.
  return detail::GuidAt(&bytes[(second > first ? 128 << 10 : 64 << 10) + 32]);
}

// Each test gets a fresh folder with the same base disk as a VHDX and as a dynamic VHD parent. The
// tests then write children over these and compare what is read with fBase or fChanged, which
// never pass through the reader under test.
class DiskImageDifferencingTest : public testing::Test {
protected:
  void SetUp() override {
    if (!HaveProgram("qemu-img"))
      GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
    fRoot = fFolder.Path().string();
    // 6 MiB: a pattern with a run of zeros; the changed disk differs in a
    // few sectors of one block, in a whole block, and in a zeroed run.
    fBase.resize(6 << 20);
    // Every 64 KiB run whose number leaves 3 when divided by 7 is zero, the first being bytes
    // 0x30000 to 0x3FFFF. Elsewhere i * 37 alone would repeat every 256 bytes and make all sectors
    // alike; mixing in i >> 11 makes neighbouring 2 KiB groups differ, so a read from the wrong
    // place nearby shows up.
    for (size_t i = 0; i < fBase.size(); ++i)
      fBase[i] = (i >> 16) % 7 == 3 ? 0 : static_cast<uint8_t>((i * 37) ^ (i >> 11));
    fChanged = fBase;
    // Sectors 2047 and 2048 lie on either side of the 1 MiB mark, so the change crosses it. The
    // fill is the sector number cut to a byte: 700 becomes 188, 2047 becomes 255 and 2048 becomes
    // 0, which makes sector 2048 a run of zeros that must hide the parent's non-zero bytes.
    for (const size_t sector : {3, 4, 5, 700, 2047, 2048})
      std::fill_n(fChanged.begin() + static_cast<int64_t>(sector * 512), 512, static_cast<uint8_t>(sector));
    std::fill(fChanged.begin() + (3 << 20), fChanged.begin() + (4 << 20), 0x77);
    std::fill(fChanged.begin() + (5 << 20) + 4096, fChanged.begin() + (5 << 20) + 65536, 0);
    ASSERT_TRUE(WriteWholeFile(fRoot + "/base.raw", fBase));
    ASSERT_EQ(ImageTool("qemu-img convert -f raw -O vhdx " + ShellQuote(fRoot + "/base.raw") + " " +
                  ShellQuote(fRoot + "/parent.vhdx")),
              0);
    // With force_size the VHD keeps the exact 6 MiB; otherwise qemu-img may round the size to a
    // disk geometry, and the parent would no longer be as long as its children.
    ASSERT_EQ(ImageTool("qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on " +
                  ShellQuote(fRoot + "/base.raw") + " " + ShellQuote(fRoot + "/parent.vhd")),
              0);
  }

  /// A differencing VHDX of pDisk over pParent (a VHDX), naming it by the
  /// two paths.
  std::string WriteChildVhdx(const std::string& pName, const TImageBytes& pDisk,
                             const TImageBytes& pParentDisk, const std::string& pParent,
                             const std::string& pRelative, const std::string& pAbsolute) {
    test::TVhdxImageSpec spec;
    spec.Disk = pDisk;
    // Only sectors that differ from the parent's disk are stored in the child, so a correct read
    // of any other sector has to come through the parent. pParentDisk must therefore be what
    // pParent really reads as.
    spec.Held = test::ChangedSectors(pParentDisk, pDisk);
    // The linkage is read out of the parent file, which must already be written.
    spec.ParentLinkage = DataWriteGuidOf(pParent);
    // A GUID of its own lets this child serve as a parent in turn: the grandchild's linkage is
    // read from here.
    spec.DataWriteGuid = TGuid::NewGuid();
    spec.RelativePath = pRelative;
    spec.AbsolutePath = pAbsolute;
    const std::string path = fRoot + "/" + pName;
    EXPECT_TRUE(WriteWholeFile(path, test::WriteVhdx(spec)));
    return path;
  }

  // Like WriteChildVhdx, but the held sectors are always worked out against fBase, so it suits
  // only parents that read as fBase.
  std::string WriteChildVhd(const std::string& pName, const TImageBytes& pDisk,
                            const std::string& pParent, const std::string& pRelative,
                            const std::string& pAbsolute) {
    test::TVhdImageSpec spec;
    spec.Disk = pDisk;
    spec.Held = test::ChangedSectors(fBase, pDisk);
    const TImageBytes parent = ReadWholeFile(pParent);
    // The last 512 bytes of a VHD are its footer, and the 16 bytes at offset 68 are its unique id,
    // which a child records to recognise its parent.
    spec.ParentId.assign(parent.end() - 512 + 68, parent.end() - 512 + 84);
    spec.RelativePath = pRelative;
    spec.AbsolutePath = pAbsolute;
    const std::string path = fRoot + "/" + pName;
    EXPECT_TRUE(WriteWholeFile(path, test::WriteDifferencingVhd(spec)));
    return path;
  }

  test::TNtfsTempFolder fFolder;
  std::string fRoot;
  TImageBytes fBase;
  TImageBytes fChanged;
};

TEST_F(DiskImageDifferencingTest, ChildrenReadTheSectorsTheyHoldAndTheRestFromTheirParents) {
  // A third generation over the VHDX child: more sectors, some the child
  // holds too.
  TImageBytes third = fChanged;
  // Sectors 4 to 6 change. The child already holds 4 and 5, so there the grandchild's copy must
  // win over the child's; sector 6 the child leaves to the base, and sector 3 must still come from
  // the child.
  std::fill_n(third.begin() + 4 * 512, 512 * 3, 0x99);
  // Starts 100 bytes into sector 2048 and ends inside sector 2065, so the first and last of these
  // sectors mix new bytes with those of the generation below.
  std::fill_n(third.begin() + (1 << 20) + 100, 9000, 0x42);
  const std::string vhdx = WriteChildVhdx("child.vhdx", fChanged, fBase, fRoot + "/parent.vhdx",
                                          ".\\parent.vhdx", "C:\\Images\\parent.vhdx");
  const std::string grandchild = WriteChildVhdx("grandchild.vhdx", third, fChanged, vhdx,
                                                "child.vhdx", "");
  const std::string vhd = WriteChildVhd("child.vhd", fChanged, fRoot + "/parent.vhd", ".\\parent.vhd",
                                        "");
  // Found only by its absolute path: the relative one names nothing.
  fs::create_directories(fRoot + "/elsewhere");
  const std::string moved =
      WriteChildVhdx("elsewhere/moved.vhdx", fChanged, fBase, fRoot + "/parent.vhdx",
                     "..\\gone\\parent.vhdx", fRoot + "/parent.vhdx");
  struct TCase {
    std::string Image;
    const TImageBytes* Disk;
    TDiskImageFormat Format;
    // How many parents are above the image, not counting the image itself.
    int Depth;
  };
  for (const TCase& c : {TCase{vhdx, &fChanged, TDiskImageFormat::difVhdx, 1},
                         TCase{grandchild, &third, TDiskImageFormat::difVhdx, 2},
                         TCase{vhd, &fChanged, TDiskImageFormat::difDynamicVhd, 1},
                         TCase{moved, &fChanged, TDiskImageFormat::difVhdx, 1}}) {
    SCOPED_TRACE(c.Image);
    // Taken before the open, so that a write made while opening or while reading is noticed.
    const TImageBytes before = ReadWholeFile(c.Image);
    std::shared_ptr<const TDiskImage> disk;
    const TDiskLayoutResult opened = TDiskImage::Open(c.Image, disk);
    ASSERT_TRUE(opened.Succeeded()) << opened.Message;
    EXPECT_EQ(disk->Format(), c.Format);
    int depth = 0;
    for (const TDiskImage* p = disk->Parent().get(); p; p = p->Parent().get())
      ++depth;
    EXPECT_EQ(depth, c.Depth);
    EXPECT_TRUE(DiskOf(*disk) == *c.Disk) << "the disk differs from the one the child was made of";
    EXPECT_TRUE(ReadWholeFile(c.Image) == before) << "the image was written";
  }
}

TEST_F(DiskImageDifferencingTest, ParentsThatCannotBeReadAsTheChildsAreRefusedWithTheirReason) {
  const std::string parent = fRoot + "/parent.vhdx";
  // The linkage is that of the real parent, so the paths are the only thing wrong. The reason must
  // list both places tried, with the relative path resolved against the child's folder.
  const std::string missing =
      WriteChildVhdx("missing.vhdx", fChanged, fBase, parent, "nowhere.vhdx", "/no/such/parent.vhdx");
  // The parent was written after the child was made: its data write GUID
  // is another.
  test::TVhdxImageSpec changedSpec;
  changedSpec.Disk = fChanged;
  changedSpec.Held = test::ChangedSectors(fBase, fChanged);
  changedSpec.ParentLinkage = TGuid("{DEADBEEF-0000-4000-8000-000000000001}");
  changedSpec.RelativePath = "parent.vhdx";
  ASSERT_TRUE(WriteWholeFile(fRoot + "/stale.vhdx", test::WriteVhdx(changedSpec)));
  // A parent of another size.
  TImageBytes small(fBase.begin(), fBase.begin() + (4 << 20));
  ASSERT_TRUE(WriteWholeFile(fRoot + "/small.raw", small));
  ASSERT_EQ(ImageTool("qemu-img convert -f raw -O vhdx " + ShellQuote(fRoot + "/small.raw") + " " +
                ShellQuote(fRoot + "/small.vhdx")),
            0);
  // The linkage comes from small.vhdx itself, so the GUIDs agree and only the size differs:
  // 4194304 bytes against the child's 6291456.
  const std::string sized = WriteChildVhdx("sized.vhdx", fChanged, fBase, fRoot + "/small.vhdx",
                                           "small.vhdx", "");
  // Two children naming each other.
  const std::string loopA = WriteChildVhd("loop-a.vhd", fChanged, fRoot + "/parent.vhd", "loop-b.vhd", "");
  const std::string loopB = WriteChildVhd("loop-b.vhd", fChanged, fRoot + "/parent.vhd", "loop-a.vhd", "");
  // A chain deeper than the bound, each child over the one before, with no
  // sectors of its own.
  std::string below = fRoot + "/parent.vhd";
  // The loop includes the bound itself, so it writes one child more than is allowed. With the 16
  // of the expected message, deep-0 has one parent and deep-16, left in below, has 17.
  for (int i = 0; i <= TDiskImage::kMaxParentDepth; ++i) {
    test::TVhdImageSpec spec;
    spec.Disk = fBase;
    spec.Held.assign(fBase.size() / 512, false);
    const TImageBytes parentBytes = ReadWholeFile(below);
    // Taken from the file written in the previous round, so every link matches and the depth is
    // the only fault.
    spec.ParentId.assign(parentBytes.end() - 512 + 68, parentBytes.end() - 512 + 84);
    spec.RelativePath = fs::path(below).filename().string();
    below = fRoot + "/deep-" + std::to_string(i) + ".vhd";
    ASSERT_TRUE(WriteWholeFile(below, test::WriteDifferencingVhd(spec)));
  }
  struct TCase {
    std::string Image;
    uint32_t Code;
    std::string Message;
  };
  for (const TCase& c : {
           TCase{missing, ERROR_FILE_NOT_FOUND, fRoot + "/nowhere.vhdx or /no/such/parent.vhdx"},
           TCase{fRoot + "/stale.vhdx", ERROR_FILE_CORRUPT, parent + " no longer matches"},
           TCase{sized, ERROR_FILE_CORRUPT, "holds a disk of 4194304 bytes"},
           TCase{loopA, ERROR_FILE_CORRUPT, "already one of the images"},
           TCase{below, ERROR_FILE_CORRUPT, "deeper than 16 images"},
       }) {
    SCOPED_TRACE(c.Image);
    std::shared_ptr<const TDiskImage> disk;
    const TDiskLayoutResult result = TDiskImage::Open(c.Image, disk);
    EXPECT_EQ(result.Code, c.Code) << result.Message;
    EXPECT_NE(result.Message.find(c.Message), std::string::npos) << result.Message;
    // The message must also name the image that was opened, not just the parent at fault.
    EXPECT_NE(result.Message.find(c.Image), std::string::npos) << result.Message;
    EXPECT_FALSE(disk);
    TDiskLayout layout;
    // Reading the layout by path must refuse the image with the same code.
    EXPECT_EQ(ReadDiskLayout(c.Image, layout).Code, c.Code);
  }
  // One short of the bound still opens.
  std::shared_ptr<const TDiskImage> disk;
  // With the bound at 16 this is deep-15, which has exactly 16 parents. No child holds a sector,
  // so every byte read has to pass down the whole chain to parent.vhd.
  const std::string deepest = fRoot + "/deep-" + std::to_string(TDiskImage::kMaxParentDepth - 1) + ".vhd";
  const TDiskLayoutResult opened = TDiskImage::Open(deepest, disk);
  ASSERT_TRUE(opened.Succeeded()) << opened.Message;
  EXPECT_TRUE(DiskOf(*disk) == fBase);
}

TEST_F(DiskImageDifferencingTest, AVhdxLogIsAppliedInMemoryAsQemuImgAppliesIt) {
  test::TVhdxImageSpec spec;
  spec.Disk = fChanged;
  // Collects the first 40 pages of 4 KiB that differ from the base. The scattered sectors give
  // four: the pages at 0, 356352, 1044480 and 1048576. The other 36 come from the filled block at
  // 3 MiB.
  for (uint64_t page = 0; page < fChanged.size(); page += 4096)
    if (std::memcmp(&fChanged[page], &fBase[page], 4096) != 0 && spec.LoggedPages.size() < 40)
      spec.LoggedPages.push_back(page);
  spec.LogBlockTable = true;
  // Must be a page that is zero in fChanged, since the result is compared with that disk; this one
  // lies inside the run zeroed in SetUp.
  spec.ZeroedPage = (5 << 20) + 8192;
  spec.StaleEntry = true;
  const std::string image = fRoot + "/logged.vhdx";
  ASSERT_TRUE(WriteWholeFile(image, test::WriteVhdx(spec)));
  const TImageBytes before = ReadWholeFile(image);

  std::shared_ptr<const TDiskImage> disk;
  const TDiskLayoutResult opened = TDiskImage::Open(image, disk);
  ASSERT_TRUE(opened.Succeeded()) << opened.Message;
  const TImageBytes ours = DiskOf(*disk);
  EXPECT_TRUE(ours == fChanged) << "the log's changes are not all applied";
  EXPECT_TRUE(ReadWholeFile(image) == before) << "the image was written";

  // qemu-img replays the log of a copy it may write, then reads it.
  const std::string copy = fRoot + "/replayed.vhdx";
  fs::copy_file(image, copy);
  // The repair has to come before the convert: qemu-img opens a convert's source read-only and
  // does not replay a log there. It changes the file, hence the copy.
  ASSERT_EQ(ImageTool("qemu-img check -r all -f vhdx " + ShellQuote(copy)), 0);
  ASSERT_EQ(ImageTool("qemu-img convert -f vhdx -O raw " + ShellQuote(copy) + " " +
                ShellQuote(fRoot + "/replayed.raw")),
            0);
  EXPECT_TRUE(ReadWholeFile(fRoot + "/replayed.raw") == ours) << "qemu-img reads another disk";
}

TEST_F(DiskImageDifferencingTest, LogsThatDoNotVerifyAreRefusedWithTheirReason) {
  test::TVhdxImageSpec spec;
  spec.Disk = fChanged;
  spec.LoggedPages = {0, 4096, 3 << 20};
  spec.LogBlockTable = true;
  // Built once and copied for each case, so every image has a single fault.
  const TImageBytes good = test::WriteVhdx(spec);
  const auto damaged = [&](auto pDamage) {
    TImageBytes bytes = good;
    pDamage(bytes);
    return bytes;
  };
  // Points both headers at another log place, since the reader may take either as current. The
  // checksum is defined with its own field as zero, so that field is cleared before the CRC-32C
  // over the 4 KiB header is stored. With a wrong checksum the header would be at fault and not
  // the log's place.
  const auto rehead = [](TImageBytes& pBytes, uint64_t pLogLength, uint64_t pLogOffset) {
    for (const size_t at : {size_t{64} << 10, size_t{128} << 10}) {
      test::PutLE(pBytes, at + 68, pLogLength, 4);
      test::PutLE(pBytes, at + 72, pLogOffset, 8);
      test::PutLE(pBytes, at + 4, 0, 4);
      test::PutLE(pBytes, at + 4, detail::Crc32c(&pBytes[at], 4096), 4);
    }
  };
  struct TCase {
    const char* Name;
    TImageBytes Bytes;
    uint32_t Code;
    const char* Message;
  };
  const std::vector<TCase> cases = {
      {"every entry's data damaged", damaged([](TImageBytes& b) {
         // Log sectors are 4 KiB, and those holding page data begin with "data". One flipped bit
         // in each breaks the checksum of the entry it belongs to, while the entry headers stay as
         // they were.
         for (size_t at = test::kTestVhdxLog; at < test::kTestVhdxLog + (1 << 20); at += 4096)
           if (std::memcmp(&b[at], "data", 4) == 0)
             b[at + 100] ^= 1;
       }),
       ERROR_FILE_CORRUPT, "no sequence of entries in the log passes its checks"},
      {"entries of another log", damaged([](TImageBytes& b) {
         // Changes the log GUID at offset 48 of both headers and makes their checksums right
         // again. The entries still carry the old GUID, so they no longer count as this log's.
         for (const size_t at : {size_t{64} << 10, size_t{128} << 10}) {
           b[at + 48] ^= 1;
           test::PutLE(b, at + 4, 0, 4);
           test::PutLE(b, at + 4, detail::Crc32c(&b[at], 4096), 4);
         }
       }),
       ERROR_FILE_CORRUPT, "no sequence of entries"},
      {"log past the end of the file",
       damaged([&](TImageBytes& b) { rehead(b, 1 << 20, uint64_t{1} << 40); }), ERROR_FILE_CORRUPT,
       "not a place for a log"},
      {"log of no bytes", damaged([&](TImageBytes& b) { rehead(b, 0, 1 << 20); }),
       ERROR_FILE_CORRUPT, "not a place for a log"},
      {"file cut after the log was written",
       damaged([](TImageBytes& b) { b.resize(b.size() - (1 << 20)); }), ERROR_FILE_CORRUPT,
       "the file was cut"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string image = fRoot + "/damaged.vhdx";
    ASSERT_TRUE(WriteWholeFile(image, c.Bytes));
    std::shared_ptr<const TDiskImage> disk;
    const TDiskLayoutResult result = TDiskImage::Open(image, disk);
    EXPECT_EQ(result.Code, c.Code) << result.Message;
    // The codes are all alike, so only the text shows that the image was refused for the intended
    // reason.
    EXPECT_NE(result.Message.find(c.Message), std::string::npos) << result.Message;
    EXPECT_FALSE(disk);
  }
}

} // namespace
} // namespace norvane
