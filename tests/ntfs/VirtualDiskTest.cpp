// Partitioned disk images under "vdisk:": an NTFS volume written into a
// partition of an sfdisk-made image is listed as a folder of the image and
// filled as an index through the partition's offset, equal to ntfs-3g's view
// of the same volume; broken tables give their reason and never crash.
#include "ntfs/VirtualDisk.h"

#include "RegistryTestSupport.h"
#include "ntfs/NtfsInterfaces.h"
#include "ntfs/Roots.h"
#include "platform/Exceptions.h"
#include "sources/filesystem/HierarchicalEnumerator.h"

#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace norvane {
namespace {

using namespace registry_test;

// The bulk line alone brings 200 files, which is why the tests can demand more than 200 entries in
// the expected view. The 70000 bytes of deep.bin are checked again by number in the walk of the
// whole image.
constexpr const char* kPartitionTree = R"(
volume size=16M label=Inside
dir Docs
file Docs/report.txt text="the report"
file Docs/Sub/deep.bin size=70000 fill=pattern
file "top level.txt" text="x"
bulk Bulk files=200 dirs=10 fanout=4 names=long
)";

// 2048 sectors of 512 bytes are 1048576 bytes. The start=2048 in MakeDisk's sfdisk scripts states
// the same place a second time, so the two must change together. It must also stay a whole number
// of MiB, because dd's seek is this value shifted right by 20.
constexpr int64_t kPartitionStart = 1 << 20; // sector 2048
// The 1 MiB in front, the 16 MiB volume and the 4 MiB second partition take 21 MiB, so 40 MiB
// leaves room for the copy of the table that GPT keeps at the end of a disk.
constexpr int64_t kDiskSize = 40 << 20;

// Gives back the exit code alone; what the program printed is dropped, so callers put their own
// reason beside a failure.
int Run(const std::vector<std::string>& pArgs) {
  return RunProgram(pArgs).ExitCode;
}

// A disk of kDiskSize with pLabel's table: partition 1 at 1 MiB as large as
// the volume image (which is written into it), partition 2 a Linux one
// behind it. Empty with a reason in pError when the tools fail.
std::string MakeDisk(const std::string& pFolder, const std::string& pVolume,
                     const std::string& pLabel, std::string& pError) {
  const std::string disk = pFolder + "/disk-" + pLabel + ".img";
  // resize_file needs a file that exists, so an empty one is made first; growing it then fills the
  // disk with zeros.
  std::ofstream(disk).close();
  std::filesystem::resize_file(disk, kDiskSize);
  // The table counts in sectors of 512 bytes: a 16 MiB volume gives 32768. The division drops a
  // remainder, so the volume's size has to be a multiple of 512 for the partition to hold all of
  // it.
  const int64_t sectors = static_cast<int64_t>(std::filesystem::file_size(pVolume)) / 512;
  // The second partition is given a size but no start, which leaves it to sfdisk to place it in
  // free space. The first has both, since the volume is copied to a fixed offset afterwards.
  const std::string script =
      pLabel == "gpt"
          ? fmt::format("label: gpt\nstart=2048, size={}, "
                        "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\nsize=4MiB\n",
                        sectors)
          : fmt::format("label: dos\nstart=2048, size={}, type=7\nsize=4MiB, type=83\n", sectors);
  const std::string scriptFile = pFolder + "/table-" + pLabel;
  // The stream is a temporary that closes at the end of this statement, so the script is
  // completely on disk before sfdisk reads it.
  std::ofstream(scriptFile) << script;
  // The two paths go in as $1 and $2 behind a placeholder for $0. The shell expands them inside
  // quotes and does not parse them as part of the command, so spaces in a folder name do no harm.
  if (Run({"sh", "-c", "sfdisk --quiet \"$1\" < \"$2\" >/dev/null", "sh", disk, scriptFile}) != 0) {
    pError = "sfdisk failed";
    return {};
  }
  // With 1 MiB blocks the seek is 1, which lands on the partition's start. Without conv=notrunc dd
  // would cut the disk at that point before writing, leaving 17 MiB and losing the second
  // partition and the end of the disk.
  if (Run({"dd", "if=" + pVolume, "of=" + disk, "bs=1M",
           fmt::format("seek={}", kPartitionStart >> 20), "conv=notrunc", "status=none"}) != 0) {
    pError = "dd failed";
    return {};
  }
  return disk;
}

// The parameter is the sfdisk label, "dos" or "gpt", so each test runs once for either kind of
// table. googletest builds a new fixture for each run, so each has its own folder, volume and
// disk.
class VirtualDiskTest : public testing::TestWithParam<const char*> {
protected:
  static void SetUpTestSuite() { RegisterRegistryServices(); }
  void SetUp() override {
    if (RunProgram({"sh", "-c", "command -v sfdisk"}).ExitCode != 0)
      GTEST_SKIP() << "sfdisk is not installed";
    fVolume = MakeImage(kPartitionTree);
    // This has to come before the check of Error, because Error also carries the reason when
    // NoFuse is set. In the other order a machine without FUSE would fail the tests instead of
    // skipping them.
    if (fVolume.NoFuse)
      GTEST_SKIP() << "FUSE or ntfs-3g cannot be used here: " << fVolume.Error;
    ASSERT_TRUE(fVolume.Error.empty()) << fVolume.Error;
    std::string error;
    // MakeDisk reports failure by an empty path and puts the reason in error, which the assertion
    // below prints.
    fDisk = MakeDisk(fFolder.Path(), fVolume.Path, GetParam(), error);
    ASSERT_FALSE(fDisk.empty()) << error;
  }
  TTempFolder fFolder{"norvane-vdisk"};
  TImage fVolume;
  std::string fDisk;
};

TEST_P(VirtualDiskTest, NtfsPartitionFillsAsAnIndexEqualToNtfs3gsView) {
  TView expected;
  {
    // The mount object lives only in this block. The expected view is copied out of it first, and
    // the comparison later works on that copy.
    std::string mountError;
    auto mount = TNtfs3gMount::Mount(fVolume.Path, &mountError);
    if (!mount)
      GTEST_SKIP() << mountError;
    expected = Ntfs3gView(mount->Point());
  }
  // Guards the comparison below: two empty views would be equal and prove nothing.
  ASSERT_GT(expected.size(), 200u);

  auto roots = std::make_shared<TMftRoots>();
  const std::string partition = "vdisk:" + fDisk + "/Partition1";
  EXPECT_EQ(TMftRoots::GetMftVolumeKind(partition), TMftVolumeKind::mvkVirtualDisk);
  // The Linux partition is in the table but holds no NTFS volume, so no index kind is given for
  // it.
  EXPECT_EQ(TMftRoots::GetMftVolumeKind("vdisk:" + fDisk + "/Partition2"), TMftVolumeKind::mvkNone);
  auto root = roots->CreateRootIfNotExists(partition, true);
  auto mft = std::dynamic_pointer_cast<IMftRoot>(root);
  ASSERT_TRUE(mft) << root->GetRootClassName();
  // Both kinds of root are an IMftRoot, so the cast above does not tell them apart.
  // IVirtualMftRoot marks a root that is filled by walking enumerators, as the test of the whole
  // image expects.
  ASSERT_FALSE(std::dynamic_pointer_cast<IVirtualMftRoot>(root))
      << "the partition is read from its $MFT";
  // The root's path ends in a slash although the location was given without one.
  EXPECT_EQ(root->GetPath(), partition + "/");
  ASSERT_EQ(FillAndWait(*mft), "");
  const std::vector<std::string> differences = CompareViews(expected, IndexView(*mft));
  // The message reads differences[0], which is fine for an empty list because googletest evaluates
  // the streamed part only when the check fails.
  EXPECT_TRUE(differences.empty())
      << differences.size() << " or more differences, first: " << differences[0];
  // A folder inside the partition reuses the partition's index.
  EXPECT_EQ(roots->FindRoot(partition + "/Docs/Sub"), root);
  roots->Dispose();
}

TEST_P(VirtualDiskTest, ImageListsItsPartitionsAndReadsTheNtfsOne) {
  auto enumerator = THierarchicalEnumeratorFactory::CreateForPath(
      "vdisk:" + fDisk, THierarchicalEnumeratorOptions::Empty(), false);
  ASSERT_TRUE(enumerator);
  // The factory hands out the general interface; the cast proves which enumerator it chose for
  // this path.
  auto disk = std::dynamic_pointer_cast<TVirtualDiskEnumerator>(enumerator);
  ASSERT_TRUE(disk) << "the virtual-disk enumerator reads a partitioned image";
  std::vector<std::string> names;
  std::set<std::string> topLevel;
  while (enumerator->Next()) {
    names.push_back(enumerator->GetObjectName());
    EXPECT_TRUE(enumerator->IsFolder());
    EXPECT_EQ(enumerator->GetFullPath(), "vdisk:" + fDisk + "/" + names.back() + "/");
    // Partitions are listed whether or not something can read them. A missing child enumerator is
    // how a partition without a reader shows itself, and it is no error.
    auto child = enumerator->GetChildHierarchicalEnumerator();
    if (names.back() == "Partition1") {
      ASSERT_TRUE(child);
      while (child->Next())
        topLevel.insert(child->GetObjectName());
    } else {
      EXPECT_FALSE(child) << "no reader for a Linux partition";
    }
  }
  // Compared as a vector, so the order of the table and the absence of duplicates are checked
  // along with the names.
  EXPECT_EQ(names, (std::vector<std::string>{"Partition1", "Partition2"}));
  for (const char* name : {"Docs", "top level.txt", "Bulk"})
    EXPECT_TRUE(topLevel.contains(name)) << name;
  // NTFS keeps its own metadata files in the root folder; the listing has to leave them out.
  EXPECT_FALSE(topLevel.contains("$MFT"));

  // Reset lists the partitions again from the first.
  enumerator->Reset({});
  // The loop above ran to the end, so this also shows that an exhausted enumerator can be used
  // again. Next has to succeed before the name is read.
  ASSERT_TRUE(enumerator->Next());
  EXPECT_EQ(enumerator->GetObjectName(), "Partition1");
}

TEST_P(VirtualDiskTest, ImageSelectedAsAWholeIsWalkedThroughItsPartitions) {
  auto roots = std::make_shared<TMftRoots>();
  auto root = roots->CreateRootIfNotExists("vdisk:" + fDisk, true);
  auto mft = std::dynamic_pointer_cast<IMftRoot>(root);
  ASSERT_TRUE(mft) << root->GetRootClassName();
  ASSERT_TRUE(std::dynamic_pointer_cast<IVirtualMftRoot>(root)) << "a partitioned image is walked";
  ASSERT_EQ(FillAndWait(*mft), "");
  const TView view = IndexView(*mft);
  for (const char* path :
       {"Partition1", "Partition2", "Partition1/Docs/report.txt", "Partition1/Docs/Sub/deep.bin"})
    EXPECT_TRUE(view.contains(path)) << path;
  // Stops the test if the entry is missing, since at() below would throw.
  ASSERT_TRUE(view.contains("Partition1/Docs/Sub/deep.bin"));
  EXPECT_EQ(view.at("Partition1/Docs/Sub/deep.bin").Size, 70000);
  roots->Dispose();
}

// Enumerators of one image on several threads share one disk object while
// they hold it, and each lists every partition.
TEST_P(VirtualDiskTest, ConcurrentEnumeratorsShareOneDisk) {
  constexpr int kThreads = 6;
  // The vectors get their full size before a thread starts. Each thread then writes only the
  // elements at its own index, so no lock is needed and nothing is moved in memory under another
  // thread.
  std::vector<std::shared_ptr<TVirtualDiskEnumerator>> enumerators(kThreads);
  std::vector<std::vector<std::string>> names(kThreads);
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // An exception that leaves a thread's function ends the whole process, so its text is stored
      // here and checked after the join.
      try {
        enumerators[i] = std::dynamic_pointer_cast<TVirtualDiskEnumerator>(
            TVirtualDiskEnumerator::CreateForPath("vdisk:" + fDisk, {}));
        // The cast may give null; the loop is then skipped and the ASSERT_TRUE after the join
        // reports it.
        while (enumerators[i] && enumerators[i]->Next())
          names[i].push_back(enumerators[i]->GetObjectName());
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  // Joining first makes the threads' writes visible here, and it keeps the captured locals alive
  // for as long as a thread uses them.
  for (std::thread& thread : threads)
    thread.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(errors[i], "");
    ASSERT_TRUE(enumerators[i]);
    EXPECT_EQ(names[i], (std::vector<std::string>{"Partition1", "Partition2"}));
    // All the enumerators are still held in the vector at this point, so the shared disk is
    // compared while each of them is using it.
    EXPECT_EQ(enumerators[i]->GetVirtualDisk(), enumerators[0]->GetVirtualDisk());
  }
}

// No name generator is passed, so googletest numbers the runs: 0 is "dos" and 1 is "gpt".
INSTANTIATE_TEST_SUITE_P(Tables, VirtualDiskTest, testing::Values("dos", "gpt"));

// The same volume inside the containers qemu-img writes: alone (the disk is
// the volume) and in the first partition of a GPT disk. Each fills as an
// index equal to ntfs-3g's view of the volume, read through the image's own
// tables.
struct TContainerCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* Name;
  // Put into the shell command without quotes, so that the shell splits it into separate
  // arguments.
  const char* Options; // qemu-img convert's
  // Carries its own dot and is appended to the image's name as it is. One case writes it in upper
  // case.
  const char* Extension;
};

// SetUp takes ntfs-3g's view of the raw volume before anything is converted. Each test then wraps
// that volume with Convert, alone or inside a disk from MakeDisk, and compares the index it gets
// with fExpected.
class VirtualDiskContainerTest : public testing::TestWithParam<TContainerCase> {
protected:
  static void SetUpTestSuite() { RegisterRegistryServices(); }
  void SetUp() override {
    if (RunProgram({"sh", "-c", "command -v qemu-img && command -v sfdisk"}).ExitCode != 0)
      GTEST_SKIP() << "qemu-img (qemu-utils) or sfdisk is not installed";
    fVolume = MakeImage(kPartitionTree);
    if (fVolume.NoFuse)
      GTEST_SKIP() << "FUSE or ntfs-3g cannot be used here: " << fVolume.Error;
    ASSERT_TRUE(fVolume.Error.empty()) << fVolume.Error;
    {
      std::string mountError;
      auto mount = TNtfs3gMount::Mount(fVolume.Path, &mountError);
      if (!mount)
        GTEST_SKIP() << mountError;
      fExpected = Ntfs3gView(mount->Point());
    }
    ASSERT_GT(fExpected.size(), 200u);
  }
  // Returns the new image's path even when qemu-img fails. The failure is recorded with EXPECT
  // because the ASSERT macros return without a value and cannot be used in a function that returns
  // a string.
  std::string Convert(const std::string& pSource, const std::string& pName) {
    const std::string image = fFolder.Path() + "/" + pName + GetParam().Extension;
    const std::string command =
        std::string("qemu-img convert -f raw ") + GetParam().Options + " \"$1\" \"$2\" >/dev/null 2>&1";
    // The qualified name is needed: inside a fixture a plain Run would find the member of
    // testing::Test before the helper above.
    EXPECT_EQ(norvane::Run({"sh", "-c", command, "sh", pSource, image}), 0) << command;
    return image;
  }
  TTempFolder fFolder{"norvane-vdisk"};
  TImage fVolume;
  TView fExpected;
};

TEST_P(VirtualDiskContainerTest, TheVolumeAloneFillsAsAnIndexEqualToNtfs3gsView) {
  const std::string image = Convert(fVolume.Path, "volume");
  const std::string location = "vdisk:" + image;
  // Null here means there are no partitions to list. A location in the container can still be an
  // index root, which the kind checked next confirms.
  EXPECT_FALSE(TVirtualDiskEnumerator::CreateForPath(location, {}))
      << "a disk that is one volume is read by the index enumerators";
  EXPECT_EQ(TMftRoots::GetMftVolumeKind(location), TMftVolumeKind::mvkVirtualDisk);
  auto roots = std::make_shared<TMftRoots>();
  auto root = roots->CreateRootIfNotExists(location, true);
  auto mft = std::dynamic_pointer_cast<IMftRoot>(root);
  ASSERT_TRUE(mft) << root->GetRootClassName();
  ASSERT_FALSE(std::dynamic_pointer_cast<IVirtualMftRoot>(root)) << "read from its $MFT";
  ASSERT_EQ(FillAndWait(*mft), "");
  const std::vector<std::string> differences = CompareViews(fExpected, IndexView(*mft));
  EXPECT_TRUE(differences.empty())
      << differences.size() << " or more differences, first: " << differences[0];
  roots->Dispose();
}

TEST_P(VirtualDiskContainerTest, ThePartitionOfADiskFillsAsAnIndexEqualToNtfs3gsView) {
  std::string error;
  const std::string raw = MakeDisk(fFolder.Path(), fVolume.Path, "gpt", error);
  ASSERT_FALSE(raw.empty()) << error;
  const std::string image = Convert(raw, "disk");
  // From here on the container is the one copy of the disk left in the folder, so what is listed
  // and filled must come out of it.
  std::filesystem::remove(raw);
  auto enumerator = TVirtualDiskEnumerator::CreateForPath("vdisk:" + image, {});
  ASSERT_TRUE(enumerator);
  std::vector<std::string> names;
  while (enumerator->Next())
    names.push_back(enumerator->GetObjectName());
  EXPECT_EQ(names, (std::vector<std::string>{"Partition1", "Partition2"}));

  const std::string partition = "vdisk:" + image + "/Partition1";
  EXPECT_EQ(TMftRoots::GetMftVolumeKind(partition), TMftVolumeKind::mvkVirtualDisk);
  auto roots = std::make_shared<TMftRoots>();
  auto mft = std::dynamic_pointer_cast<IMftRoot>(roots->CreateRootIfNotExists(partition, true));
  ASSERT_TRUE(mft);
  ASSERT_EQ(FillAndWait(*mft), "");
  const std::vector<std::string> differences = CompareViews(fExpected, IndexView(*mft));
  EXPECT_TRUE(differences.empty())
      << differences.size() << " or more differences, first: " << differences[0];
  roots->Dispose();
}

// The last case uses 1 MiB blocks, so the 40 MiB disk spans 40 of them and the 16 MiB volume is
// spread over many entries of the container's block table.
INSTANTIATE_TEST_SUITE_P(
    Containers, VirtualDiskContainerTest,
    testing::Values(TContainerCase{"FixedVhd", "-O vpc -o subformat=fixed", ".vhd"},
                    TContainerCase{"DynamicVhd", "-O vpc -o subformat=dynamic", ".vhd"},
                    TContainerCase{"Vhdx", "-O vhdx", ".VHDX"},
                    TContainerCase{"VhdxOfSmallBlocks", "-O vhdx -o block_size=1M", ".vhdx"}),
    [](const testing::TestParamInfo<TContainerCase>& pInfo) { return pInfo.param.Name; });

// Holds just a folder; each test makes the image it needs, and damaged ones are written byte by
// byte without outside tools.
class VirtualDiskSingleTest : public testing::Test {
protected:
  static void SetUpTestSuite() { RegisterRegistryServices(); }
  TTempFolder fFolder{"norvane-vdisk"};
};

TEST_F(VirtualDiskSingleTest, PartitionlessNtfsImageStaysOneVolume) {
  const TImage volume = MakeImage(kPartitionTree);
  if (volume.NoFuse)
    GTEST_SKIP() << volume.Error;
  ASSERT_TRUE(volume.Error.empty()) << volume.Error;
  EXPECT_FALSE(TVirtualDiskEnumerator::CreateForPath("vdisk:" + volume.Path, {}));
  EXPECT_EQ(TMftRoots::GetMftVolumeKind("vdisk:" + volume.Path), TMftVolumeKind::mvkVirtualDisk);
}

TEST_F(VirtualDiskSingleTest, BrokenTableIsReportedWhereTheImageIsRead) {
  // Two primary entries that overlap.
  const std::string disk = fFolder.Path() + "/overlap.img";
  std::ofstream(disk).close();
  std::filesystem::resize_file(disk, 8 << 20);
  {
    // Opening for reading as well keeps the file's content; for writing alone it would be cut to
    // zero length and lose its 8 MiB.
    std::fstream file(disk, std::ios::in | std::ios::out | std::ios::binary);
    // Start and length are little-endian at bytes 8 and 12 of each 16-byte entry. The first starts
    // at 0x0800 = 2048 with 0x1000 = 4096 sectors and so ends at 6143; the second starts at 0x0C00
    // = 3072 with 2048 and ends at 5119, inside the first. Both fit the disk's 16384 sectors, so
    // the overlap is what remains to complain about.
    const uint8_t entries[32] = {0, 0, 0, 0, 0x07, 0, 0, 0, 0x00, 0x08, 0, 0, 0x00, 0x10, 0, 0,
                                 0, 0, 0, 0, 0x07, 0, 0, 0, 0x00, 0x0C, 0, 0, 0x00, 0x08, 0, 0};
    // The partition table of an MBR begins at byte 446. The 32 bytes fill two of its four entries;
    // the other two stay zero, which means unused.
    file.seekp(446);
    file.write(reinterpret_cast<const char*>(entries), sizeof entries);
    // Without this signature in the last two bytes the sector would not count as an MBR, and there
    // would be no table to find broken.
    file.seekp(510);
    file.write("\x55\xAA", 2);
  }
  auto enumerator = TVirtualDiskEnumerator::CreateForPath("vdisk:" + disk, {});
  // Creating the enumerator succeeds and the first Next throws, so the reason comes up where the
  // listing is read.
  ASSERT_TRUE(enumerator) << "a broken table is still the virtual disk's to report";
  try {
    enumerator->Next();
    FAIL() << "a broken table was listed";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_FILE_CORRUPT);
    EXPECT_NE(std::string(e.what()).find("Unable to open virtual disk."), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("Partitions 1 and 2 overlap."), std::string::npos)
        << e.what();
  }
  // The index root of a partition of it fails its fill with a reason.
  EXPECT_EQ(TMftRoots::GetMftVolumeKind("vdisk:" + disk + "/Partition1"), TMftVolumeKind::mvkNone);
  TLastError error;
  // This way in returns null and fills error instead of throwing, with the same code as the
  // enumerator's exception.
  EXPECT_FALSE(OpenVirtualDiskVolume("vdisk:" + disk + "/Partition1", error));
  EXPECT_EQ(error.Code, ERROR_FILE_CORRUPT);
}

// A damaged container says why where the image is read, whatever its name
// holds: nothing reads the path but the program itself.
TEST_F(VirtualDiskSingleTest, DamagedContainersSayWhyWhereTheImageIsRead) {
  // A dynamic VHD whose one block lies past the end of its cut file: its
  // footer copy at the start, its dynamic header, its block table, no block.
  std::vector<uint8_t> file(512 + 1024 + 512);
  // VHD fields are big-endian: be32(20, 512) writes 00 00 02 00 to bytes 20 to 23.
  const auto be32 = [&](size_t pAt, uint32_t pValue) {
    for (int i = 0; i < 4; ++i)
      file[pAt + i] = static_cast<uint8_t>(pValue >> (24 - 8 * i));
  };
  // A VHD checksum is the complement of the sum of a structure's bytes, leaving out the four bytes
  // of the checksum field itself. pField counts from pStart. It must be called after the
  // structure's other fields are set, or the stored sum no longer matches.
  const auto checksum = [&](size_t pStart, size_t pSize, size_t pField) {
    uint32_t sum = 0;
    for (size_t i = pStart; i < pStart + pSize; ++i)
      if (i < pStart + pField || i >= pStart + pField + 4)
        sum += file[i];
    be32(pStart + pField, ~sum);
  };
  std::memcpy(file.data(), "conectix", 8);
  // The offset is a 64-bit field at byte 16, written as two halves: the upper one is zero here and
  // the lower one follows at byte 20.
  be32(16, 0);
  be32(20, 512); // the dynamic header
  be32(52, 2 << 20); // a disk of one 2 MiB block
  be32(60, 3);       // dynamic
  checksum(0, 512, 64);
  std::memcpy(&file[512], "cxsparse", 8);
  // Two halves of one 64-bit field with all bits set, the value the format uses where an offset
  // points to nothing.
  be32(512 + 8, 0xFFFFFFFF);
  be32(512 + 12, 0xFFFFFFFF);
  // The lower half of the 64-bit table offset at byte 16 of this header. 1536 is the 512 bytes of
  // the footer copy plus the 1024 of the header.
  be32(512 + 20, 1536); // the block table
  // One table entry with blocks of 2 MiB covers exactly the 2 MiB disk, so the sizes agree with
  // each other and only the block's place is wrong.
  be32(512 + 28, 1);
  be32(512 + 32, 2 << 20);
  checksum(512, 1024, 36);
  // Sector 8 is byte 4096, while the file is 2048 bytes long.
  be32(1536, 8); // block 0 at sector 8, which the file does not reach
  const std::string vhd = fFolder.Path() + "/-cut $(touch pwned).vhd";
  std::ofstream(vhd, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  auto enumerator = TVirtualDiskEnumerator::CreateForPath("vdisk:" + vhd, {});
  ASSERT_TRUE(enumerator) << "a damaged image is still the virtual disk's to report";
  try {
    enumerator->Next();
    FAIL() << "listed " << vhd;
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_FILE_CORRUPT) << e.what();
    EXPECT_NE(std::string(e.what()).find("Unable to open virtual disk."), std::string::npos)
        << e.what();
    // The message is about the block table's entry, so the footer copy and the header with their
    // checksums were accepted before it.
    EXPECT_NE(std::string(e.what()).find("names block 0 at byte"), std::string::npos) << e.what();
  }
  TLastError error;
  // The path names no partition, so this asks for the disk as one volume and meets the same
  // damage.
  EXPECT_FALSE(OpenVirtualDiskVolume("vdisk:" + vhd, error));
  EXPECT_EQ(error.Code, ERROR_FILE_CORRUPT);
  EXPECT_EQ(TMftRoots::GetMftVolumeKind("vdisk:" + vhd), TMftVolumeKind::mvkNone);
  EXPECT_FALSE(std::filesystem::exists(fFolder.Path() + "/pwned"));
}

TEST_F(VirtualDiskSingleTest, PathsSplitIntoImagePartitionAndInside) {
  const std::string image = fFolder.Path() + "/x.img";
  // One byte is enough: splitting a path needs the image to be there as a file, not to be a disk.
  std::ofstream(image) << "x";
  struct TCase {
    std::string Path;
    // 0 stands for no partition, in which case the volume root is the image itself.
    uint32_t Partition;
    std::string Root;
    std::string Inside;
  };
  // A component counts as a partition only when its number starts at 1 and has no leading zero.
  // "Partition12/a/b/" gives 12 and "a/b", without the last slash; "Partition0/a" and
  // "Partition01" give 0 and stay whole as names inside the volume.
  const std::vector<TCase> cases = {
      {"vdisk:" + image, 0, "vdisk:" + image, ""},
      {"vdisk:" + image + "/", 0, "vdisk:" + image, ""},
      {"vdisk:" + image + "/Partition2", 2, "vdisk:" + image + "/Partition2", ""},
      {"vdisk:" + image + "/Partition12/a/b/", 12, "vdisk:" + image + "/Partition12", "a/b"},
      {"vdisk:" + image + "/Partition0/a", 0, "vdisk:" + image, "Partition0/a"},
      {"vdisk:" + image + "/Partition01", 0, "vdisk:" + image, "Partition01"},
      {"vdisk:" + image + "/docs", 0, "vdisk:" + image, "docs"},
  };
  for (const TCase& c : cases) {
    const auto split = SplitVirtualDiskPath(c.Path);
    // Stops the test before the arrows below would read an empty result.
    ASSERT_TRUE(split) << c.Path;
    EXPECT_EQ(split->ImagePath, image) << c.Path;
    EXPECT_EQ(split->PartitionNumber, c.Partition) << c.Path;
    EXPECT_EQ(split->VolumeRoot, c.Root) << c.Path;
    EXPECT_EQ(split->InsideVolume, c.Inside) << c.Path;
  }
  // Three paths that do not split: one that leads to a folder and no image, one without the
  // "vdisk:" prefix, and one that is relative.
  EXPECT_FALSE(SplitVirtualDiskPath("vdisk:" + fFolder.Path()));
  EXPECT_FALSE(SplitVirtualDiskPath(image));
  EXPECT_FALSE(SplitVirtualDiskPath("vdisk:relative.img"));
}

TEST_F(VirtualDiskSingleTest, ExtensionTableGivesStorageAndDeviceTypes) {
  struct TCase {
    const char* Path;
    uint32_t Storage;
    uint16_t Device;
  };
  // None of these files is made by the test; the types follow from the name. Case does not matter,
  // and only the last component's extension counts, so "/i.vhd/disk" is unknown.
  for (const TCase& c :
       {TCase{"/i/Disk.VHDX", VIRTUAL_STORAGE_TYPE_DEVICE_VHDX, FILE_DEVICE_DISK},
        TCase{"/i/a.vhd", VIRTUAL_STORAGE_TYPE_DEVICE_VHD, FILE_DEVICE_DISK},
        TCase{"/i/cd.ISO", VIRTUAL_STORAGE_TYPE_DEVICE_ISO, FILE_DEVICE_CD_ROM},
        TCase{"/i/disk.img", VIRTUAL_STORAGE_TYPE_DEVICE_UNKNOWN, FILE_DEVICE_UNKNOWN},
        TCase{"/i.vhd/disk", VIRTUAL_STORAGE_TYPE_DEVICE_UNKNOWN, FILE_DEVICE_UNKNOWN}}) {
    EXPECT_EQ(GetVirtualStorageType(c.Path).DeviceId, c.Storage) << c.Path;
    // The vendor is the same in each case, even where the device is unknown.
    EXPECT_EQ(GetVirtualStorageType(c.Path).VendorId, VIRTUAL_STORAGE_TYPE_VENDOR_MICROSOFT);
    EXPECT_EQ(TVirtualDiskEnumerator::GetDeviceType(c.Path), c.Device) << c.Path;
  }
  // A folder named like an image is no disk.
  const std::string folder = fFolder.Path() + "/x.vhd";
  std::filesystem::create_directory(folder);
  EXPECT_FALSE(TVirtualDiskEnumerator::CreateForPath("vdisk:" + folder, {}));
}

} // namespace
} // namespace norvane
