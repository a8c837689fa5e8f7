// VHD and VHDX containers read by the program itself: every image qemu-img
// writes (fixed and dynamic VHD, dynamic and fixed VHDX, several block
// sizes) reads as the same disk that qemu-img's own conversion to a raw disk
// gives, and the partitions inside it are those sfdisk wrote; a cut,
// damaged or crafted container gives ERROR_FILE_CORRUPT or
// ERROR_NOT_SUPPORTED with its reason, never a read outside the file.
#include "platform/DiskImage.h"

#include "NtfsVolumeTestSupport.h"
#include "platform/detail/DiskBytes.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace norvane {
namespace {

using test::HaveProgram;
using test::RunShell;
using test::ShellQuote;

namespace fs = std::filesystem;

// Runs the command through RunShell with its output thrown away and gives back only the status. It
// starts at -1, so a status that is not filled in counts as a failure where the callers expect 0.
int Shell(const std::string& pCommand) {
  int status = -1;
  RunShell(pCommand + " >/dev/null 2>&1", &status);
  return status;
}

// Overwrites bytes in place. Opening with both in and out keeps the rest of the file; out alone
// would empty it first. No checksum is mended here, so a caller who wants the damage to get past
// one must call the matching Fix function afterwards.
void Patch(const std::string& pFile, int64_t pOffset, const std::vector<uint8_t>& pBytes) {
  std::fstream file(pFile, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(pOffset);
  file.write(reinterpret_cast<const char*>(pBytes.data()),
             static_cast<std::streamsize>(pBytes.size()));
}

// The result is pSize bytes long whatever the file holds: a read that runs past the end leaves the
// remaining bytes zero.
std::vector<uint8_t> ReadBytes(const std::string& pFile, int64_t pOffset, size_t pSize) {
  std::vector<uint8_t> bytes(pSize);
  std::ifstream file(pFile, std::ios::binary);
  file.seekg(pOffset);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(pSize));
  return bytes;
}

// The numbers of a VHD are big-endian: 0x7FFFFFF0 becomes 7F FF FF F0.
std::vector<uint8_t> BE32Bytes(uint32_t pValue) {
  return {static_cast<uint8_t>(pValue >> 24), static_cast<uint8_t>(pValue >> 16),
          static_cast<uint8_t>(pValue >> 8), static_cast<uint8_t>(pValue)};
}

// The numbers of a VHDX are little-endian, so the lowest byte comes first, the reverse of
// BE32Bytes.
std::vector<uint8_t> LE64Bytes(uint64_t pValue) {
  std::vector<uint8_t> bytes(8);
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<uint8_t>(pValue >> (8 * i));
  return bytes;
}

// Sets the VHD checksum (at pField) of the pSize bytes at pOffset.
void FixVhdChecksum(const std::string& pFile, int64_t pOffset, size_t pSize, size_t pField) {
  // The checksum is the ones' complement of the sum of the bytes, leaving out its own four. pField
  // counts from pOffset, not from the start of the file. Call this after the last patch to the
  // structure, since any later change makes the sum stale.
  std::vector<uint8_t> bytes = ReadBytes(pFile, pOffset, pSize);
  uint32_t sum = 0;
  for (size_t i = 0; i < bytes.size(); ++i)
    if (i < pField || i >= pField + 4)
      sum += bytes[i];
  Patch(pFile, pOffset + static_cast<int64_t>(pField), BE32Bytes(~sum));
}

// Sets the CRC-32C of a VHDX header (4 KiB) or region table (64 KiB).
void FixVhdxChecksum(const std::string& pFile, int64_t pOffset, size_t pSize) {
  std::vector<uint8_t> bytes = ReadBytes(pFile, pOffset, pSize);
  // The CRC stands in bytes 4 to 7 and is computed with those bytes as zeros, so they are cleared
  // in the copy first. pSize must be the whole structure, as the CRC covers all of it.
  std::memset(&bytes[4], 0, 4);
  const uint32_t crc = detail::Crc32c(bytes.data(), bytes.size());
  Patch(pFile, pOffset + 4,
        {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
         static_cast<uint8_t>(crc >> 24)});
}

/// Where the parts of a VHDX lie, read from its region and metadata tables.
struct TVhdxLayout {
  // File offset of the block allocation table, whose first entry is that of block 0.
  int64_t Bat = 0;
  int64_t FileParameters = 0; // the metadata item's file offset
};

// Follows the region table to the metadata region and the metadata table to the item wanted. Only
// the first region table, at 192 KiB, is read, so call this while that one is still whole. An
// offset stays 0 when its entry is not found.
TVhdxLayout VhdxLayoutOf(const std::string& pFile) {
  TVhdxLayout layout;
  const std::vector<uint8_t> regions = ReadBytes(pFile, 192 * 1024, 64 * 1024);
  int64_t metadata = 0;
  for (uint32_t i = 0; i < detail::LE32(&regions[8]); ++i) {
    // The entry count is at byte 8 and the 32-byte entries begin at byte 16, each with its GUID
    // first and the region's file offset 16 bytes in.
    const uint8_t* e = &regions[16 + 32 * i];
    const TGuid id = detail::GuidAt(e);
    if (id == TGuid("{2DC27766-F623-4200-9D64-115E9BFD4A08}"))
      layout.Bat = static_cast<int64_t>(detail::LE64(e + 16));
    else if (id == TGuid("{8B7CA206-4790-4B9A-B8FE-575F050F886E}"))
      metadata = static_cast<int64_t>(detail::LE64(e + 16));
  }
  const std::vector<uint8_t> table = ReadBytes(pFile, metadata, 64 * 1024);
  for (uint32_t i = 0; i < detail::LE16(&table[10]); ++i) {
    // The metadata table has a 32-byte head before its entries. An item's offset counts from the
    // start of the metadata region, so the region's own offset is added to get a place in the
    // file.
    const uint8_t* e = &table[32 + 32 * i];
    if (detail::GuidAt(e) == TGuid("{CAA16737-FA36-4D43-B3B6-33F0AA44E76B}"))
      layout.FileParameters = metadata + detail::LE32(e + 16);
  }
  return layout;
}

class DiskImageContainersTest : public testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running, so the tests below need not check
    // for qemu-img themselves.
    if (!HaveProgram("qemu-img"))
      GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
    ASSERT_FALSE(fFolder.Path().empty());
    fRoot = fFolder.Path().string();
    // 17 MiB and 192 KiB: the last block of every block size is a part one.
    // Every fifth 64 KiB piece is zeros, and so are the 8 MiB from 8 MiB on,
    // so that dynamic images of every block size up to 8 MiB leave blocks
    // out.
    fSource = fRoot + "/source.raw";
    std::vector<uint8_t> bytes((17 << 20) + (192 << 10));
    // i >> 16 numbers the 64 KiB pieces, so pieces 2, 7, 12 and so on are zeros. i >> 9 is the
    // sector number, which makes neighbouring sectors differ. A MiB has 16 pieces and 16 % 5 is 1,
    // so the zero pieces shift from one MiB to the next and a block read from its neighbour's
    // place shows.
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = (i >> 16) % 5 == 2 ? 0 : static_cast<uint8_t>((i * 131) ^ (i >> 9));
    std::fill(bytes.begin() + (8 << 20), bytes.begin() + (16 << 20), 0);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before qemu-img reads it.
    std::ofstream(fSource, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  /// qemu-img convert of the source into pName with pOptions.
  std::string Convert(const std::string& pName, const std::string& pOptions) {
    const std::string image = fRoot + "/" + pName;
    // EXPECT is used because ASSERT cannot return from a function with a result; the path is given
    // back even after a failed conversion. pOptions goes in unquoted, as it holds several
    // arguments.
    EXPECT_EQ(Shell("qemu-img convert " + pOptions + " " + ShellQuote(fSource) + " " +
                    ShellQuote(image)),
              0)
        << pOptions;
    return image;
  }

  /// qemu-img's own reading of pImage of its format pFormat ("vpc",
  /// "vhdx": named, since qemu takes a fixed VHD for a raw disk unless told).
  std::vector<uint8_t> QemuView(const std::string& pImage, const std::string& pFormat) {
    const std::string raw = pImage + ".qemu.raw";
    EXPECT_EQ(Shell("qemu-img convert -f " + pFormat + " -O raw " + ShellQuote(pImage) + " " +
                    ShellQuote(raw)),
              0);
    std::vector<uint8_t> bytes = ReadBytes(raw, 0, fs::file_size(raw));
    fs::remove(raw);
    return bytes;
  }

  test::TNtfsTempFolder fFolder;
  std::string fRoot;
  std::string fSource;
};

// Format is what Open must report, and it also decides the format name given to qemu-img for its
// own reading.
struct TFormatCase {
  const char* Name;
  const char* Options;
  TDiskImageFormat Format;
};

TEST_F(DiskImageContainersTest, EveryImageQemuWritesReadsAsTheDiskQemuReads) {
  const std::vector<TFormatCase> cases = {
      {"fixed.vhd", "-O vpc -o subformat=fixed", TDiskImageFormat::difFixedVhd},
      {"dynamic.vhd", "-O vpc -o subformat=dynamic", TDiskImageFormat::difDynamicVhd},
      {"exact.vhd", "-O vpc -o subformat=dynamic,force_size=on", TDiskImageFormat::difDynamicVhd},
      {"dynamic.vhdx", "-O vhdx", TDiskImageFormat::difVhdx},
      {"small-blocks.vhdx", "-O vhdx -o block_size=1M", TDiskImageFormat::difVhdx},
      {"large-blocks.vhdx", "-O vhdx -o block_size=32M", TDiskImageFormat::difVhdx},
      {"fixed.vhdx", "-O vhdx -o subformat=fixed", TDiskImageFormat::difVhdx},
  };
  for (const TFormatCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string image = Convert(c.Name, c.Options);
    // The expected disk is qemu-img's reading and not the source file, since a VHD made without
    // force_size may be rounded up to a whole disk geometry and so be longer than the source.
    const std::vector<uint8_t> expected =
        QemuView(image, c.Format == TDiskImageFormat::difVhdx ? "vhdx" : "vpc");
    ASSERT_FALSE(expected.empty());
    std::shared_ptr<const TDiskImage> disk;
    const TDiskLayoutResult opened = TDiskImage::Open(image, disk);
    ASSERT_TRUE(opened.Succeeded()) << opened.Message;
    EXPECT_EQ(disk->Format(), c.Format);
    ASSERT_EQ(disk->Length(), static_cast<int64_t>(expected.size()));
    // A negative offset marks a block with no place in the file. The 32 MiB case is not asked for
    // one: its single block covers the whole disk and holds data.
    if (c.Format != TDiskImageFormat::difFixedVhd && std::string(c.Name).starts_with("dynamic"))
      EXPECT_TRUE(std::any_of(disk->GetBlockOffsets().begin(), disk->GetBlockOffsets().end(),
                              [](int64_t pOffset) { return pOffset < 0; }))
          << "the blocks of zeros are left out of a dynamic image";
    // Reads of an odd size cross every kind of block boundary.
    std::vector<uint8_t> actual(expected.size());
    // 100000 is no multiple of 512: the second read begins 160 bytes into sector 195, so reads
    // start and end inside sectors as well as across blocks.
    for (size_t at = 0; at < actual.size(); at += 100000) {
      const size_t count = std::min<size_t>(100000, actual.size() - at);
      size_t done = 0;
      ASSERT_EQ(disk->Read(static_cast<int64_t>(at), actual.data() + at, count, done),
                ERROR_SUCCESS);
      ASSERT_EQ(done, count);
    }
    EXPECT_TRUE(actual == expected) << "the disk differs from qemu-img's";
    // A read over the disk's end stops there.
    std::vector<uint8_t> tail(100);
    size_t done = 0;
    // The two calls differ at the end of the disk: Read succeeds and reports the 10 bytes it got,
    // while ReadAt takes the same short range as an error.
    EXPECT_EQ(disk->Read(disk->Length() - 10, tail.data(), tail.size(), done), ERROR_SUCCESS);
    EXPECT_EQ(done, 10u);
    EXPECT_EQ(disk->ReadAt(disk->Length() - 10, tail.data(), tail.size()), ERROR_HANDLE_EOF);
    EXPECT_EQ(disk->Read(-1, tail.data(), 1, done), ERROR_INVALID_PARAMETER);
  }
}

// Past 4096 blocks of 1 MiB a VHDX's table holds the entry of a sector
// bitmap between the blocks' entries: a block written there by qemu-io is
// read from its own place, and its neighbours read as zeros.
TEST_F(DiskImageContainersTest, VhdxBlocksPastTheFirstChunkAreFoundBehindItsBitmapEntry) {
  if (!HaveProgram("qemu-io"))
    GTEST_SKIP() << "qemu-io (qemu-utils) is not installed";
  const std::string image = fRoot + "/large.vhdx";
  // 5 GiB in 1 MiB blocks makes 5120 blocks, enough to pass the bitmap entry that follows the
  // first 4096. The image is dynamic, so it takes little room on the host.
  ASSERT_EQ(Shell("qemu-img create -f vhdx -o block_size=1M " + ShellQuote(image) + " 5G"), 0);
  ASSERT_EQ(Shell("qemu-io -f vhdx -c 'write -P 0xab 4300M 1M' -c 'write -P 0x5c 4095M 64k' " +
                  ShellQuote(image)),
            0);
  std::shared_ptr<const TDiskImage> disk;
  const TDiskLayoutResult opened = TDiskImage::Open(image, disk);
  ASSERT_TRUE(opened.Succeeded()) << opened.Message;
  EXPECT_EQ(disk->Length(), int64_t{5} << 30);
  struct TRegion {
    int64_t Offset;
    size_t Size;
    uint8_t Byte;
  };
  // Block 4095 is the last before the bitmap entry; block 4300 has entry 4301. A reader that
  // forgot the bitmap would find zeros for block 4300 and the 0xab bytes for block 4301, so both
  // are checked. The third region lies in the block written at 4095 MiB, just behind its 64 KiB of
  // data.
  for (const TRegion& r : {TRegion{4300LL << 20, 1 << 20, 0xab}, TRegion{4095LL << 20, 64 << 10, 0x5c},
                           TRegion{(4095LL << 20) + (64 << 10), 4096, 0},
                           TRegion{4299LL << 20, 1 << 20, 0}, TRegion{4301LL << 20, 1 << 20, 0}}) {
    // The buffer is filled with 0x11, a value no region expects, so bytes left untouched by the
    // read cannot pass for zeros.
    std::vector<uint8_t> bytes(r.Size, 0x11);
    ASSERT_EQ(disk->ReadAt(r.Offset, bytes.data(), bytes.size()), ERROR_SUCCESS);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == r.Byte; }))
        << "at " << r.Offset;
  }
}

// The partitions inside a VHD or VHDX are those of the disk it holds.
TEST_F(DiskImageContainersTest, PartitionsInsideAnImageAreThoseOfItsDisk) {
  if (!HaveProgram("sfdisk"))
    GTEST_SKIP() << "sfdisk is not installed";
  const std::string raw = fRoot + "/disk.raw";
  std::ofstream(raw).close();
  fs::resize_file(raw, 24 << 20);
  ASSERT_EQ(Shell("printf 'label: gpt\\nsize=8MiB\\nsize=4MiB\\n' | sfdisk --quiet " +
                  ShellQuote(raw)),
            0);
  const nlohmann::json table =
      nlohmann::json::parse(RunShell("sfdisk --json " + ShellQuote(raw)))["partitiontable"];
  // sfdisk chooses where the partitions start, so the places are taken from its own report, which
  // counts in 512-byte sectors, and turned into bytes.
  std::vector<std::pair<int64_t, int64_t>> expected;
  for (const auto& p : table["partitions"])
    expected.emplace_back(p["start"].get<int64_t>() * 512, p["size"].get<int64_t>() * 512);
  ASSERT_EQ(expected.size(), 2u);
  // force_size keeps the VHD at exactly 24 MiB; a rounded size could leave the backup GPT short of
  // the disk's last sector.
  for (const char* options : {"-O vpc -o subformat=dynamic,force_size=on", "-O vhdx"}) {
    SCOPED_TRACE(options);
    const std::string image = fRoot + "/disk-image";
    ASSERT_EQ(Shell(std::string("qemu-img convert ") + options + " " + ShellQuote(raw) + " " +
                    ShellQuote(image)),
              0);
    TDiskLayout layout;
    const TDiskLayoutResult result = ReadDiskLayout(image, layout);
    ASSERT_TRUE(result.Succeeded()) << result.Message;
    EXPECT_EQ(layout.Table, TPartitionTableKind::ptkGpt);
    std::vector<std::pair<int64_t, int64_t>> actual;
    for (const TDiskPartition& p : layout.Partitions)
      actual.emplace_back(p.Offset, p.Length);
    EXPECT_EQ(actual, expected);
    fs::remove(image);
  }
}

// One way to spoil a freshly converted image. Damage changes the file in place, and Message is
// looked for only when Code is an error.
struct TDamageCase {
  const char* Name;
  const char* Options; // qemu-img convert's
  std::function<void(const std::string&)> Damage;
  uint32_t Code;         // ERROR_SUCCESS: the image still opens
  const char* Message;   // a part of the reason
};

TEST_F(DiskImageContainersTest, DamagedContainersGiveTheirReasonAndReadNothingOutside) {
  const char* dynamicVhd = "-O vpc -o subformat=dynamic";
  const char* vhdx = "-O vhdx";
  // Keeping the first 60 percent leaves the tables at the front whole while blocks they name are
  // gone. A dynamic VHD also loses its footer at the end, so its opening has to go on from the
  // copy at the start.
  const auto cut = [](const std::string& pFile) {
    fs::resize_file(pFile, fs::file_size(pFile) * 6 / 10);
  };
  const auto vhdBatEntry = [](const std::string& pFile) {
    // The first block's entry, far past the end of the file.
    const std::vector<uint8_t> header = ReadBytes(pFile, 512, 1024);
    // Bytes 16 to 23 of the dynamic header, which follows the footer's copy, give the table's file
    // offset. Entries count 512-byte sectors, so this one points just short of 1 TiB. The table
    // lies outside the header's checksum, so nothing needs mending.
    Patch(pFile, static_cast<int64_t>(detail::BE64(&header[16])), BE32Bytes(0x7FFFFFF0u));
  };
  const auto vhdxBatEntry = [](const std::string& pFile) {
    // The low three bits of an entry are the block's state, 6 for fully present, and the bits from
    // 20 up are its file offset in MiB. 0x3FFFFF MiB is just under 4 TiB.
    Patch(pFile, VhdxLayoutOf(pFile).Bat, LE64Bytes((uint64_t{0x3FFFFF} << 20) | 6));
  };
  const auto vhdxUnknownState = [](const std::string& pFile) {
    // The offset of 4 MiB lies inside the file, so the state 5 alone is what can be refused.
    Patch(pFile, VhdxLayoutOf(pFile).Bat, LE64Bytes((uint64_t{4} << 20) | 5));
  };
  // Makes a damage that flips one bit and leaves the checksum as it was. A negative offset counts
  // from the end: -400 is byte 112 of the 512-byte footer that closes a VHD.
  const auto flip = [](int64_t pOffset) {
    return [pOffset](const std::string& pFile) {
      const int64_t at = pOffset >= 0 ? pOffset : static_cast<int64_t>(fs::file_size(pFile)) + pOffset;
      std::vector<uint8_t> byte = ReadBytes(pFile, at, 1);
      byte[0] ^= 0x40;
      Patch(pFile, at, byte);
    };
  };
  const auto both = [](auto pFirst, auto pSecond) {
    // The two damages are captured by value, since they are often temporaries that are gone by the
    // time the case runs.
    return [pFirst, pSecond](const std::string& pFile) {
      pFirst(pFile);
      pSecond(pFile);
    };
  };
  const auto vhdDifferencing = [](const std::string& pFile) {
    const int64_t end = static_cast<int64_t>(fs::file_size(pFile)) - 512;
    // Type 4 at byte 60 means a differencing disk. The footer and its copy are both changed and
    // their checksums, at byte 64, set anew, so that the opening gets as far as looking for the
    // parent.
    for (const int64_t at : {int64_t{0}, end}) {
      Patch(pFile, at + 60, BE32Bytes(4));
      FixVhdChecksum(pFile, at, 512, 64);
    }
  };
  const auto vhdxParent = [](const std::string& pFile) {
    // The flags follow the 4-byte block size, and the value 2 says that the disk has a parent. The
    // metadata has no checksum to set anew.
    Patch(pFile, VhdxLayoutOf(pFile).FileParameters + 4, {2, 0, 0, 0});
  };
  const auto vhdxLog = [](const std::string& pFile) {
    for (const int64_t at : {int64_t{64 << 10}, int64_t{128 << 10}}) {
      // A log GUID that is not zero says that the log has to be replayed. Both headers get it with
      // a valid CRC, so whichever is chosen leads to the log.
      Patch(pFile, at + 48, std::vector<uint8_t>(16, 0x42));
      FixVhdxChecksum(pFile, at, 4096);
    }
  };
  // The cases that still open are those where one of two copies stays whole. A cut at 100 KiB
  // keeps the first header, at 64 KiB, but removes both region tables, at 192 and 256 KiB.
  const std::vector<TDamageCase> cases = {
      {"dynamic VHD cut", dynamicVhd, cut, ERROR_FILE_CORRUPT, "past the end of the file"},
      {"VHDX cut", vhdx, cut, ERROR_FILE_CORRUPT, "past the end of the file"},
      {"VHDX cut before its tables", vhdx,
       [](const std::string& pFile) { fs::resize_file(pFile, 100 << 10); }, ERROR_FILE_CORRUPT,
       "Neither of the two VHDX region tables"},
      {"VHD footer and its copy damaged", dynamicVhd, both(flip(-400), flip(100)),
       ERROR_FILE_CORRUPT, "VHD footer fails its checksum"},
      {"VHD footer damaged, its copy whole", dynamicVhd, flip(-400), ERROR_SUCCESS, ""},
      {"VHD dynamic header damaged", dynamicVhd, flip(512 + 700), ERROR_FILE_CORRUPT,
       "dynamic header fails its checksum"},
      {"VHD block entry past the end", dynamicVhd, vhdBatEntry, ERROR_FILE_CORRUPT,
       "names block 0 at byte"},
      {"VHD differencing without a parent", dynamicVhd, vhdDifferencing, ERROR_FILE_CORRUPT,
       "names no parent image"},
      {"VHDX one header damaged", vhdx, flip((64 << 10) + 200), ERROR_SUCCESS, ""},
      {"VHDX both headers damaged", vhdx, both(flip((64 << 10) + 200), flip((128 << 10) + 200)),
       ERROR_FILE_CORRUPT, "Neither of the two VHDX headers"},
      {"VHDX both region tables damaged", vhdx,
       both(flip((192 << 10) + 20), flip((256 << 10) + 20)), ERROR_FILE_CORRUPT,
       "Neither of the two VHDX region tables"},
      {"VHDX block entry past the end", vhdx, vhdxBatEntry, ERROR_FILE_CORRUPT,
       "names block 0 at byte"},
      {"VHDX block entry of an unknown state", vhdx, vhdxUnknownState, ERROR_FILE_CORRUPT,
       "unknown state 5"},
      {"VHDX differencing without a parent locator", vhdx, vhdxParent, ERROR_FILE_CORRUPT,
       "lacks the parent locator"},
      {"VHDX naming a log without entries", vhdx, vhdxLog, ERROR_FILE_CORRUPT,
       "no sequence of entries in the log passes its checks"},
  };
  for (const TDamageCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The name has no extension and serves both formats, so the kind of container can be told only
    // from its contents.
    const std::string image = Convert("damaged", c.Options);
    c.Damage(image);
    std::shared_ptr<const TDiskImage> disk;
    const TDiskLayoutResult result = TDiskImage::Open(image, disk);
    EXPECT_EQ(result.Code, c.Code) << result.Message;
    if (c.Code == ERROR_SUCCESS) {
      ASSERT_TRUE(disk);
      std::vector<uint8_t> first(4096);
      EXPECT_EQ(disk->ReadAt(0, first.data(), first.size()), ERROR_SUCCESS);
      // Opening is not enough: the image must still give the source's first 4 KiB, so the whole
      // copy was really used.
      EXPECT_EQ(first, ReadBytes(fSource, 0, first.size()));
    } else {
      // A failed opening must leave no disk behind, and its reason must name both the fault and
      // the image's path.
      EXPECT_FALSE(disk);
      EXPECT_NE(result.Message.find(c.Message), std::string::npos) << result.Message;
      EXPECT_NE(result.Message.find(image), std::string::npos) << result.Message;
      // The layout reader passes the reason on.
      TDiskLayout layout;
      EXPECT_EQ(ReadDiskLayout(image, layout).Code, c.Code);
      EXPECT_TRUE(layout.Partitions.empty());
    }
    fs::remove(image);
  }
}

} // namespace
} // namespace norvane
