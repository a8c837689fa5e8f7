// Partition tables and image formats: images partitioned by sfdisk are read
// as sfdisk reports them; broken tables give clear errors and no partitions.
#include "platform/DiskImage.h"

#include "NtfsVolumeTestSupport.h"
#include "platform/Exceptions.h"
#include "platform/NtfsVolume.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace norvane {
namespace {

using test::HaveProgram;
using test::RunShell;
using test::ShellQuote;

// The function refers to pBytes and does not copy it, so the vector must outlive it and must not
// be a temporary.
TDiskReadFunction ReaderOf(const std::vector<uint8_t>& pBytes) {
  return [&pBytes](int64_t pOffset, void* pBuffer, size_t pSize) -> uint32_t {
    // The sign is tested first, since a negative offset would turn into a huge number in the cast.
    // A read that does not fit completely copies nothing: 1024 bytes asked for at the last sector
    // give ERROR_HANDLE_EOF, not the 512 that exist.
    if (pOffset < 0 || static_cast<uint64_t>(pOffset) + pSize > pBytes.size())
      return ERROR_HANDLE_EOF;
    std::memcpy(pBuffer, pBytes.data() + pOffset, pSize);
    return ERROR_SUCCESS;
  };
}

// Lowest byte first, as the MBR stores its numbers: 2048 becomes 00 08 00 00.
void PutLE32(std::vector<uint8_t>& pBytes, size_t pAt, uint32_t pValue) {
  for (int i = 0; i < 4; ++i)
    pBytes[pAt + i] = static_cast<uint8_t>(pValue >> (8 * i));
}

// An MBR disk of pSectors sectors with the given primary entries
// (type, first sector, sector count).
std::vector<uint8_t> MbrDisk(uint32_t pSectors, std::vector<std::array<uint32_t, 3>> pEntries) {
  std::vector<uint8_t> disk(static_cast<size_t>(pSectors) * 512);
  for (size_t i = 0; i < pEntries.size(); ++i) {
    // The table starts at byte 446 with 16 bytes for each entry, so the second is at 462. Only
    // four fit; a fifth would begin at 510, on the signature. The caller must keep to that, as
    // nothing checks it here.
    const size_t at = 446 + 16 * i;
    disk[at + 4] = static_cast<uint8_t>(pEntries[i][0]);
    PutLE32(disk, at + 8, pEntries[i][1]);
    PutLE32(disk, at + 12, pEntries[i][2]);
  }
  disk[510] = 0x55;
  disk[511] = 0xAA;
  return disk;
}

struct TBadTableCase {
  // Also becomes the last part of the test's name, so it must be unique and made of letters,
  // digits or underscores.
  const char* Name;
  std::vector<std::array<uint32_t, 3>> Entries;
  // A part of the expected message, not necessarily all of it.
  const char* Message;
};

class DiskImageBadMbrTest : public ::testing::TestWithParam<TBadTableCase> {};

TEST_P(DiskImageBadMbrTest, RefusedWithAClearMessageAndNoPartitions) {
  const TBadTableCase& c = GetParam();
  // 4096 sectors make a disk of 2097152 bytes, the limit that the cases are built around.
  const std::vector<uint8_t> disk = MbrDisk(4096, c.Entries);
  TDiskLayout layout;
  const TDiskLayoutResult result =
      ReadDiskLayout(ReaderOf(disk), static_cast<int64_t>(disk.size()), layout);
  EXPECT_EQ(result.Code, ERROR_FILE_CORRUPT);
  EXPECT_NE(result.Message.find(c.Message), std::string::npos) << result.Message;
  // In the cases with two entries the first one is good by itself; it must not be left in the
  // layout when the table is refused.
  EXPECT_TRUE(layout.Partitions.empty());
}

// PastTheEnd ends at (2048 + 4096) * 512 = 3145728, beyond the 2097152 bytes of the disk. In
// StartBeyondDisk, 0xFFFFFFF0 + 16 is exactly 2^32, which would wrap to 0 in 32 bits and look like
// a valid end. Overlapping has sectors 64 to 1063 against 1000 to 1099. ExtendedWithoutEbr fits on
// the disk, but its first sector is all zeros.
INSTANTIATE_TEST_SUITE_P(
    Tables, DiskImageBadMbrTest,
    ::testing::Values(
        TBadTableCase{"PastTheEnd",
                      {{0x07, 2048, 4096}},
                      "Partition 1 (bytes 1048576 to 3145728) lies outside"},
        TBadTableCase{"StartBeyondDisk", {{0x07, 0xFFFFFFF0u, 16}}, "Partition 1"},
        TBadTableCase{
            "Overlapping", {{0x07, 64, 1000}, {0x83, 1000, 100}}, "Partitions 1 and 2 overlap."},
        TBadTableCase{"ZeroSize", {{0x07, 64, 100}, {0x07, 200, 0}}, "Partition 2 has no sectors."},
        TBadTableCase{
            "OverTheTable", {{0x07, 0, 100}}, "Partition 1 lies over the partition table."},
        TBadTableCase{"ExtendedPastTheEnd", {{0x05, 2048, 8192}}, "lies outside the disk"},
        TBadTableCase{"ExtendedWithoutEbr", {{0x05, 2048, 1024}}, "has no signature"}),
    [](const auto& pInfo) { return std::string(pInfo.param.Name); });

TEST(DiskImageTest, LoopingLogicalChainEndsWithAnError) {
  // The extended partition ends at sector 3072 and so fits on the disk, which leaves the chain as
  // the only fault.
  std::vector<uint8_t> disk = MbrDisk(4096, {{0x05, 1024, 2048}});
  // The EBR at sector 1024 holds a logical partition and links to itself.
  const size_t ebr = 1024 * 512;
  disk[ebr + 446 + 4] = 0x07;
  // A logical partition's start counts from its own EBR, so this one is at sector 1024 + 8 = 1032.
  PutLE32(disk, ebr + 446 + 8, 8);
  PutLE32(disk, ebr + 446 + 12, 16);
  disk[ebr + 462 + 4] = 0x05;
  // A link counts from the start of the extended partition, so 0 leads back to sector 1024, the
  // EBR being read. A reader that just follows links would never finish.
  PutLE32(disk, ebr + 462 + 8, 0);
  PutLE32(disk, ebr + 462 + 12, 64);
  disk[ebr + 510] = 0x55;
  disk[ebr + 511] = 0xAA;
  TDiskLayout layout;
  const TDiskLayoutResult result =
      ReadDiskLayout(ReaderOf(disk), static_cast<int64_t>(disk.size()), layout);
  EXPECT_EQ(result.Code, ERROR_FILE_CORRUPT) << result.Message;
  EXPECT_TRUE(layout.Partitions.empty());
}

TEST(DiskImageTest, NtfsBootSectorAndRandomBytesAreNoTable) {
  std::vector<uint8_t> disk(1 << 20);
  // The name at byte 3 marks an NTFS boot sector, which ends in the same 55 AA signature as an
  // MBR. Taken as a table, the entry below would have no sectors, a fault that other cases expect
  // to be refused, so success shows it was not read as one.
  std::memcpy(&disk[3], "NTFS    ", 8);
  disk[446] = 0x80;
  disk[446 + 4] = 0x07; // boot code that looks like an entry
  disk[510] = 0x55;
  disk[511] = 0xAA;
  TDiskLayout layout;
  ASSERT_TRUE(
      ReadDiskLayout(ReaderOf(disk), static_cast<int64_t>(disk.size()), layout).Succeeded());
  EXPECT_EQ(layout.Table, TPartitionTableKind::ptkNone);
  // Without the NTFS name the boot flag has to decide: a table entry has 0x00 or 0x80 there.
  std::memset(&disk[3], 0x42, 8);
  disk[446] = 0x13; // not a boot flag: code, not a table
  ASSERT_TRUE(
      ReadDiskLayout(ReaderOf(disk), static_cast<int64_t>(disk.size()), layout).Succeeded());
  EXPECT_EQ(layout.Table, TPartitionTableKind::ptkNone);
}

// A VHD footer as the format describes it (big-endian fields, checksum).
std::vector<uint8_t> VhdFooter(uint64_t pSize, uint32_t pType) {
  std::vector<uint8_t> f(512);
  std::memcpy(f.data(), "conectix", 8);
  auto be32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      f[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  be32(8, 2);
  be32(12, 0x00010000);
  // An offset of all ones means that no dynamic header follows, as in a fixed disk. With the
  // dynamic type it becomes the impossible position 18446744073709551615 that the test below looks
  // for.
  be32(16, 0xFFFFFFFF);
  be32(20, 0xFFFFFFFF);
  be32(40, static_cast<uint32_t>(pSize >> 32));
  be32(44, static_cast<uint32_t>(pSize));
  be32(48, static_cast<uint32_t>(pSize >> 32));
  be32(52, static_cast<uint32_t>(pSize));
  be32(60, pType);
  // Must come after all other fields and while the checksum's own four bytes are still zero. The
  // stored value is the complement of the sum of all bytes.
  uint32_t sum = 0;
  for (uint8_t b : f)
    sum += b;
  be32(64, ~sum);
  return f;
}

TEST(DiskImageTest, FixedVhdFooterIsLeftOutOfTheDisk) {
  // The partition is the last sector of the 1 MiB disk, so it touches the footer without
  // overlapping it.
  std::vector<uint8_t> disk = MbrDisk(2048, {{0x07, 2047, 1}});
  // Made before the footer is appended, so the size in it is that of the disk alone.
  const std::vector<uint8_t> footer = VhdFooter(disk.size(), 2);
  disk.insert(disk.end(), footer.begin(), footer.end());
  TDiskLayout layout;
  const TDiskLayoutResult result =
      ReadDiskLayout(ReaderOf(disk), static_cast<int64_t>(disk.size()), layout);
  ASSERT_TRUE(result.Succeeded()) << result.Message;
  EXPECT_EQ(layout.Format, TDiskImageFormat::difFixedVhd);
  EXPECT_EQ(layout.DiskLength, 2048 * 512);
  ASSERT_EQ(layout.Partitions.size(), 1u);
  EXPECT_EQ(layout.Partitions[0].Offset, 2047 * 512);

  // The same partition one sector longer would run into the footer.
  PutLE32(disk, 446 + 12, 2);
  // The file has 2049 sectors with its footer, so sectors 2047 and 2048 exist in it; the partition
  // is refused only because the footer is not part of the disk.
  EXPECT_EQ(ReadDiskLayout(ReaderOf(disk), static_cast<int64_t>(disk.size()), layout).Code,
            ERROR_FILE_CORRUPT);

  // A footer whose checksum fails, and a dynamic one.
  disk[disk.size() - 1] ^= 1;
  // If a damaged footer were taken as ordinary disk data, the disk would have 2049 sectors and the
  // two-sector partition would fit. A fallback to a raw disk would therefore show here as success.
  EXPECT_EQ(ReadDiskLayout(ReaderOf(disk), static_cast<int64_t>(disk.size()), layout).Code,
            ERROR_FILE_CORRUPT);
  // A dynamic footer whose dynamic header is not where it points.
  std::vector<uint8_t> dynamic(4096);
  const std::vector<uint8_t> dynamicFooter = VhdFooter(1 << 30, 3);
  std::copy(dynamicFooter.begin(), dynamicFooter.end(), dynamic.end() - 512);
  const TDiskLayoutResult noHeader = ReadDiskLayout(ReaderOf(dynamic), 4096, layout);
  EXPECT_EQ(noHeader.Code, ERROR_FILE_CORRUPT);
  EXPECT_NE(noHeader.Message.find("dynamic header at byte 18446744073709551615 lies past the end"),
            std::string::npos)
      << noHeader.Message;
  // The same layout held a partition after the first read, so this also shows that a refused image
  // leaves none behind from earlier.
  EXPECT_TRUE(layout.Partitions.empty());
}

// Images partitioned by sfdisk, read as sfdisk itself reports them.
class DiskImageSfdiskTest : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override {
    if (!HaveProgram("sfdisk"))
      GTEST_SKIP() << "sfdisk is not installed";
    ASSERT_FALSE(fFolder.Path().empty());
    fImage = fFolder.Path().string() + "/disk.img";
    // resize_file needs an existing file, so an empty one is created and then grown to 64 MiB of
    // zeros.
    std::ofstream(fImage).close();
    std::filesystem::resize_file(fImage, 64 << 20);
  }
  test::TNtfsTempFolder fFolder;
  std::string fImage;
};

TEST_P(DiskImageSfdiskTest, PartitionsAreThoseSfdiskReports) {
  const std::string script = GetParam();
  int status = -1;
  // The script is printf's format string, so it must not contain a percent sign or a backslash
  // that is meant literally.
  RunShell("printf " + ShellQuote(script) + " | sfdisk --quiet " + ShellQuote(fImage) +
               " >/dev/null 2>&1",
           &status);
  ASSERT_EQ(status, 0) << "sfdisk failed on: " << script;
  const nlohmann::json table =
      nlohmann::json::parse(RunShell("sfdisk --json " + ShellQuote(fImage)))["partitiontable"];

  TDiskLayout layout;
  const TDiskLayoutResult result = ReadDiskLayout(fImage, layout);
  ASSERT_TRUE(result.Succeeded()) << result.Message;
  EXPECT_EQ(layout.Table,
            table["label"] == "gpt" ? TPartitionTableKind::ptkGpt : TPartitionTableKind::ptkMbr);
  std::vector<std::pair<int64_t, int64_t>> expected;
  for (const auto& p : table["partitions"]) {
    const std::string type = p["type"].get<std::string>();
    // These are the MBR types of extended partitions. GPT types are GUIDs and never match.
    if (type == "5" || type == "f" || type == "85")
      continue; // the extended partition itself is no volume
    // sfdisk reports sectors and the layout has bytes: start 2048 with size 20480 becomes 1048576
    // and 10485760.
    expected.emplace_back(p["start"].get<int64_t>() * 512, p["size"].get<int64_t>() * 512);
  }
  std::vector<std::pair<int64_t, int64_t>> actual;
  for (const TDiskPartition& p : layout.Partitions)
    actual.emplace_back(p.Offset, p.Length);
  EXPECT_EQ(actual, expected);
  if (layout.Table == TPartitionTableKind::ptkGpt) {
    ASSERT_FALSE(layout.Partitions.empty());
    // GPT stores names as UTF-16, so the accented letter checks the conversion to UTF-8, which
    // plain ASCII would not.
    EXPECT_EQ(layout.Partitions[0].Name, "Données");
  }
}

// In the second script the type 5 partition takes the rest of the disk, and the two after it
// become logical partitions inside it, so three are expected and not four.
INSTANTIATE_TEST_SUITE_P(
    Tables, DiskImageSfdiskTest,
    ::testing::Values("label: dos\nstart=2048, size=20480, type=7\nstart=24576, type=83\n",
                      "label: dos\nsize=8MiB, type=7\ntype=5\nsize=4MiB, type=7\nsize=4MiB, "
                      "type=83\n",
                      "label: gpt\nsize=16MiB, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, "
                      "name=\"Données\"\nsize=8MiB\n"));

// Shares the parameterised fixture for its image file only. TEST_F supplies no parameter, so
// GetParam must not be called here.
TEST_F(DiskImageSfdiskTest, BrokenGptChecksumIsRefused) {
  int status = -1;
  RunShell("printf 'label: gpt\\nsize=8MiB\\n' | sfdisk --quiet " + ShellQuote(fImage) +
               " >/dev/null 2>&1",
           &status);
  ASSERT_EQ(status, 0);
  // One byte of the first entry changes: the entry array's checksum fails.
  std::fstream file(fImage, std::ios::in | std::ios::out | std::ios::binary);
  // The entry array starts in sector 2, at byte 1024, and offset 40 is the lowest byte of the
  // first entry's last sector.
  file.seekp(1024 + 40);
  file.put('\x7F');
  // Closing writes the byte out before the image is read through another handle.
  file.close();
  TDiskLayout layout;
  const TDiskLayoutResult result = ReadDiskLayout(fImage, layout);
  EXPECT_EQ(result.Code, ERROR_FILE_CORRUPT);
  EXPECT_NE(result.Message.find("checksum"), std::string::npos) << result.Message;
  EXPECT_NE(result.Message.find(fImage), std::string::npos) << result.Message;
  EXPECT_TRUE(layout.Partitions.empty());
}

TEST(DiskImageTest, MissingFileGivesItsPath) {
  TDiskLayout layout;
  const TDiskLayoutResult result = ReadDiskLayout("/nonexistent/disk.img", layout);
  EXPECT_FALSE(result.Succeeded());
  EXPECT_NE(result.Message.find("/nonexistent/disk.img"), std::string::npos);
}

// A volume in a partition reads from the partition's start and never past
// its end, through both kinds of overlapped readers.
TEST(DiskImageTest, VolumeWindowBoundsEveryRead) {
  test::TNtfsTempFolder folder;
  const std::string path = folder.Path().string() + "/bytes";
  {
    // The inner scope closes the stream, so that all bytes are in the file before the volume is
    // opened.
    std::ofstream out(path, std::ios::binary);
    // Every group of 16 bytes holds its own number, 0 to 255, so a byte's value tells where in the
    // file it came from.
    for (int i = 0; i < 4096; ++i)
      out.put(static_cast<char>(i / 16));
  }
  TLastError error;
  std::unique_ptr<TNtfsVolume> volume = TNtfsVolume::Open(path, TVolumeWindow{1024, 512}, error);
  ASSERT_TRUE(volume) << error.Message();
  for (TOverlappedReaderKind kind : {TOverlappedReaderKind::orkIoUring, TOverlappedReaderKind::orkReadThreads,
                                     TOverlappedReaderKind::orkIoUringOnCaller}) {
    auto reader = CreateOverlappedReader(*volume, kind, 2);
    // The filler differs from what follows the window in the file: byte 1536 holds 96, not 0xEE.
    std::vector<uint8_t> buffer(256, 0xEE);
    TOverlappedRead inside;
    inside.Offset = 16;
    inside.Buffer = buffer.data();
    inside.Length = 16;
    reader->Read(inside);
    EXPECT_EQ(reader->Wait(inside), ERROR_SUCCESS);
    // Offset 16 of the window is byte 1040 of the file, which holds 65. Without the window's start
    // added it would be 1.
    EXPECT_EQ(buffer[0], (1024 + 16) / 16);
    TOverlappedRead across;
    // 448 + 128 = 576 passes the window's 512 bytes by 64, although the file itself goes on. The
    // read must deliver the 64 bytes that are inside and still report the end.
    across.Offset = 448;
    across.Buffer = buffer.data();
    across.Length = 128;
    reader->Read(across);
    EXPECT_EQ(reader->Wait(across), ERROR_HANDLE_EOF) << reader->KindName();
    EXPECT_EQ(across.BytesTransferred, 64u) << reader->KindName();
    EXPECT_EQ(buffer[64], 0xEE) << "a byte past the window was read";
  }
  // A window that starts before the file gives no volume at all.
  EXPECT_FALSE(TNtfsVolume::Open(path, TVolumeWindow{-1, 512}, error));
}

} // namespace
} // namespace norvane
