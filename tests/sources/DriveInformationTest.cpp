// The mount-table reader (a table of escaped and malformed lines), the volume
// cache (one object per volume, not per folder) and the facts of the test's
// temporary folder checked against stat -f and findmnt.
#include "sources/filesystem/DriveInformation.h"

#include "concurrency/Core.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "tests/platform/FileSystemTestSupport.h"
#include "tests/support/WaitUntil.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/sysmacros.h>
#include <thread>

namespace norvane {
namespace {

using fstest::RunCommand;
using fstest::ShellQuote;
using fstest::TTempDir;

// ---------------------------------------------------------------------------
// Mount table

TEST(MountInfoTest, LinesParseWithTheirEscapesDecoded) {
  // One mountinfo line and the fields expected from it. Root is the part of the file system that
  // is mounted, MountPoint is where it shows up, and Major and Minor come from the "98:0" field.
  struct TCase {
    std::string Line;
    std::string Root;
    std::string MountPoint;
    std::string Type;
    std::string Source;
    uint32_t Major;
    uint32_t Minor;
  };
  // The rows differ in the optional fields before the lone "-": none, one ("master:1") or two
  // ("shared:1 master:2"), so the type and source cannot be found at a fixed position. The source
  // text "\\040" is a backslash and three octal digits: 040 is 32, a space; 134 is a backslash,
  // 011 a tab, 012 a newline, and 303 251 are the two UTF-8 bytes C3 A9.
  const std::vector<TCase> cases = {
      {"36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue",
       "/mnt1", "/mnt/parent", "ext3", "/dev/root", 98, 0},
      {"22 1 8:1 / / rw - ext4 /dev/sda1 rw", "/", "/", "ext4", "/dev/sda1", 8, 1},
      {"40 22 0:35 / /media/My\\040Disk rw shared:1 master:2 - vfat /dev/sdb1 rw", "/",
       "/media/My Disk", "vfat", "/dev/sdb1", 0, 35},
      {"41 22 259:3 /a\\134b /x\\011y\\012z rw - fuse.sshfs me@host:/d\\040e rw", "/a\\b",
       "/x\ty\nz", "fuse.sshfs", "me@host:/d e", 259, 3},
      {"42 22 0:50 / /caf\\303\\251 rw - tmpfs tmpfs rw,size=10k", "/", "/caf\xC3\xA9", "tmpfs",
       "tmpfs", 0, 50},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    TMountInfoEntry entry;
    // A rejected line ends the test here, since the fields of the entry would mean nothing.
    ASSERT_TRUE(ParseMountInfoLine(c.Line, entry));
    EXPECT_EQ(entry.Root, c.Root);
    EXPECT_EQ(entry.MountPoint, c.MountPoint);
    EXPECT_EQ(entry.FileSystemType, c.Type);
    EXPECT_EQ(entry.Source, c.Source);
    EXPECT_EQ(entry.Major, c.Major);
    EXPECT_EQ(entry.Minor, c.Minor);
    // Device() must use the encoding of makedev(), because FindMountForPath() is given device
    // numbers in that form.
    EXPECT_EQ(entry.Device(), makedev(c.Major, c.Minor));
  }
}

TEST(MountInfoTest, MalformedLinesAreRejected) {
  // Most rows are a good line with one thing broken, so a row that passes points at the check that
  // failed. For the escapes, "\04" has two digits where three are needed, "\08x" holds an 8, and
  // "\400" is 256, one more than a byte can hold.
  const std::vector<std::string> lines = {
      "",
      "22 1 8:1 / / rw ext4 /dev/sda1 rw",            // no "-"
      "22 1 8:1 / / rw - ext4 /dev/sda1",             // no super options
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw extra",    // a field too many
      "22 1 8:1 / /a\\04 rw - ext4 /dev/sda1 rw",     // escape cut short
      "22 1 8:1 / /a\\08x rw - ext4 /dev/sda1 rw",    // not octal
      "22 1 8:1 / /a\\400 rw - ext4 /dev/sda1 rw",    // above 255
      "22 1 8:1 / /a\\ rw - ext4 /dev/sda1 rw",       // lone backslash
      "x 1 8:1 / / rw - ext4 /dev/sda1 rw",           // id not a number
      "22 1 81 / / rw - ext4 /dev/sda1 rw",           // no major:minor
      "22 1 8:1 / /  rw - ext4 /dev/sda1 rw",         // empty field
      "22 1 8:1 / relative rw - ext4 /dev/sda1 rw",   // mount point not absolute
      "99999999999 1 8:1 / / rw - ext4 /dev/sda1 rw", // id out of range
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    TMountInfoEntry entry;
    EXPECT_FALSE(ParseMountInfoLine(line, entry));
  }
}

TEST(MountInfoTest, ReadingSkipsBadLinesAndKeepsTheOthers) {
  TTempDir dir;
  const std::string file = dir / "mountinfo";
  // The bad line stands between two good ones, so a reader that stopped at the first error would
  // return one entry instead of two.
  fstest::WriteFile(file, "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                          "garbage line\n"
                          "40 22 0:35 / /media/My\\040Disk rw - vfat /dev/sdb1 rw\n");
  const std::vector<TMountInfoEntry> entries = ReadMountInfo(file);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].MountPoint, "/media/My Disk");
  // A table that cannot be opened is an empty one, not an exception.
  EXPECT_TRUE(ReadMountInfo(dir / "missing").empty());
}

// The reader drops bad lines silently, so comparing its count with the raw line count is what
// shows that no real line of this machine was refused. The table is read twice, so a mount or
// unmount between the two reads would change the result.
TEST(MountInfoTest, TheOwnTableParsesWhole) {
  std::ifstream in("/proc/self/mountinfo");
  size_t lines = 0;
  for (std::string line; std::getline(in, line);)
    ++lines;
  EXPECT_EQ(ReadMountInfo().size(), lines);
  // Without this, an unreadable table would pass as 0 equal to 0.
  EXPECT_GT(lines, 0u);
}

TEST(MountInfoTest, TheMountOfAPathIsTheLongestAboveItOnItsDevice) {
  // Device 8:2 is mounted twice, at /home and, through a bind of its /user/shared, at /srv/bind.
  // The latter lies below a tmpfs at /srv, so the path and the device both have a say in the
  // choice.
  std::vector<TMountInfoEntry> entries;
  for (const char* line :
       {"1 0 8:1 / / rw - ext4 /dev/sda1 rw", "2 1 8:2 / /home rw - ext4 /dev/sda2 rw",
        "3 2 8:3 / /home/user/mnt rw - xfs /dev/sda3 rw",
        "4 1 8:2 /user/shared /srv/bind rw - ext4 /dev/sda2 rw",
        "5 1 0:40 / /srv rw - tmpfs tmpfs rw"}) {
    TMountInfoEntry entry;
    ASSERT_TRUE(ParseMountInfoLine(line, entry));
    entries.push_back(entry);
  }
  struct TCase {
    std::string Path;
    uint64_t Device;
    std::string Expected;
  };
  // A mount point counts as above itself, as /home/user/mnt shows. /homeless shares its first
  // letters with /home but is not below it, and its device 8:1 leaves "/" as the answer. In the
  // last row both "/" and /srv lie above the path, and /srv is the longer.
  for (const TCase& c : std::vector<TCase>{
           {"/home/user/file", makedev(8, 2), "/home"},
           {"/home/user/mnt/x", makedev(8, 3), "/home/user/mnt"},
           {"/home/user/mnt", makedev(8, 3), "/home/user/mnt"},
           {"/homeless", makedev(8, 1), "/"},
           {"/srv/bind/a", makedev(8, 2), "/srv/bind"},
           {"/srv/other", makedev(0, 40), "/srv"},
           {"/srv/other", makedev(9, 9), "/srv"}, // no mount of the device: longest of any
       }) {
    SCOPED_TRACE(c.Path);
    const TMountInfoEntry* found = FindMountForPath(entries, c.Device, c.Path);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->MountPoint, c.Expected);
  }
  // With no entries there is not even a root mount to fall back on, so callers must be ready for a
  // null pointer.
  EXPECT_EQ(FindMountForPath({}, 0, "/x"), nullptr);
}

// ---------------------------------------------------------------------------
// Volume information against stat -f and findmnt

struct TStatFs {
  // Kept as hexadecimal text because its upper 32 bits are compared with the volume's serial
  // number: 1a2b3c4d00000002 shifted right by 32 gives 1a2b3c4d.
  std::string FsidHex;
  // The zero defaults stay in place when stat prints nothing, which lets a caller tell a failed
  // command from an answer by testing this field.
  int64_t FundamentalBlock = 0;
  int64_t Blocks = 0;
  int64_t Available = 0;
};

TStatFs StatFs(const std::string& pPath) {
  // %S is the unit in which %b (total) and %a (available to ordinary users) are counted, so sizes
  // in bytes are those counts times %S. The format and the order of the extractions below must
  // change together.
  std::istringstream in(RunCommand("stat -f -c '%i %S %b %a' " + ShellQuote(pPath)));
  TStatFs result;
  in >> result.FsidHex >> result.FundamentalBlock >> result.Blocks >> result.Available;
  return result;
}

// --target accepts a path that is not itself a mount point and finds the mount holding it; -n
// leaves out the header, so the answer is the bare value of the column.
std::string Findmnt(const std::string& pColumn, const std::string& pPath) {
  // Stacked mounts are listed bottom first; the path is on the last one.
  return RunCommand("findmnt -n -o " + pColumn + " --target " + ShellQuote(pPath) + " | tail -n 1");
}

TEST(VolumeInformationTest, TemporaryFolderMatchesStatAndFindmnt) {
  TTempDir dir;
  fstest::MakeDir(dir / "sub");
  // The volume is asked for through a subfolder while the tools are asked about its parent; both
  // lie on one volume, so the facts must agree.
  auto volume = TVolumeInformationCache::GetDriveInformation(dir / "sub");
  ASSERT_NE(volume, nullptr);
  const TStatFs statFs = StatFs(dir.Path());
  ASSERT_GT(statFs.FundamentalBlock, 0) << "stat -f gave no answer";

  EXPECT_EQ(volume->GetFileSystem(), Findmnt("FSTYPE", dir.Path()));
  auto concrete = std::dynamic_pointer_cast<TLocalVolumeInformation>(volume);
  ASSERT_NE(concrete, nullptr);
  const std::string target = Findmnt("TARGET", dir.Path());
  // GetDrive() ends in a slash: a mount at /tmp gives "/tmp/", while the root stays "/" and does
  // not become "//".
  EXPECT_EQ(concrete->GetDrive(), target == "/" ? "/" : target + "/");
  EXPECT_EQ(volume->GetClusterSize(), statFs.FundamentalBlock);
  EXPECT_EQ(volume->GetTotalSize(), statFs.Blocks * statFs.FundamentalBlock);
  // stat prints the file-system id with its first word (the serial) high.
  EXPECT_EQ(volume->GetVolumeSerialNumber(),
            static_cast<uint32_t>(std::stoull(statFs.FsidHex, nullptr, 16) >> 32));
  EXPECT_TRUE(volume->IsReady());

  // Free space from a worker thread is read at once; other programs write to
  // the same volume meanwhile, so it is compared within 5 % of the size.
  int64_t free = -1;
  // The join comes before free is read, so the captured reference needs no lock.
  std::thread([&] { free = volume->GetFreeSpace(); }).join();
  // stat is run again rather than reusing statFs, to keep the two readings of a changing value
  // close together.
  const int64_t statFree = StatFs(dir.Path()).Available * statFs.FundamentalBlock;
  EXPECT_NEAR(static_cast<double>(free), static_cast<double>(statFree),
              0.05 * static_cast<double>(volume->GetTotalSize()));

  const std::string type = volume->GetFileSystem();
  // Types not named here, such as a network file system, are left unchecked, so the test can run
  // wherever the temporary folder happens to be.
  if (type == "tmpfs") {
    EXPECT_EQ(volume->GetDriveType(), TDriveType::dtRamDisk);
  } else if (type == "ext4" || type == "xfs" || type == "btrfs" || type == "overlay") {
    EXPECT_EQ(volume->GetDriveType(), TDriveType::dtFixed);
  }
  EXPECT_EQ(volume->GetFoldersOccupySpace(), type == "vfat" || type == "exfat");
  EXPECT_FALSE(IsNTFSDrive(dir.Path()));
}

TEST(VolumeInformationTest, CacheHoldsOneObjectPerVolumeNotPerFolder) {
  TTempDir dir;
  auto first = TVolumeInformationCache::GetDriveInformation(dir.Path());
  // Taken after the first lookup, so it already includes this volume. Only changes against it are
  // tested, because earlier tests in the same process may have left other volumes in the cache.
  const size_t count = TVolumeInformationCache::Count();
  for (int i = 0; i < 50; ++i) {
    const std::string folder = dir / ("f" + std::to_string(i));
    fstest::MakeDir(folder);
    // Compares the pointers: the same object is wanted, not one with equal facts.
    EXPECT_EQ(TVolumeInformationCache::GetDriveInformation(folder), first);
  }
  // A path that does not exist is answered by its nearest existing folder.
  EXPECT_EQ(TVolumeInformationCache::GetDriveInformation(dir / "none/deeper/file"), first);
  EXPECT_EQ(TVolumeInformationCache::Count(), count);

  // Removing by any folder of the volume drops the volume's one object, not an entry for f1.
  TVolumeInformationCache::RemoveDriveInformation(dir / "f1");
  auto again = TVolumeInformationCache::GetDriveInformation(dir.Path());
  // first still owns the old object, so the new one cannot have been given the same address and
  // the comparison is meaningful.
  EXPECT_NE(again, first);
  EXPECT_EQ(TVolumeInformationCache::Count(), count);
}

TEST(VolumeInformationTest, AnotherFileSystemGetsItsOwnObject) {
  TTempDir dir;
  fstest::TOtherFileSystemDir other;
  const std::string otherPath = other.PathBeside(dir.Path());
  // An empty path means that no second file system was found, and there is nothing to compare.
  if (otherPath.empty())
    GTEST_SKIP() << "no second file system beside the temporary folder";
  auto a = TVolumeInformationCache::GetDriveInformation(dir.Path());
  auto b = TVolumeInformationCache::GetDriveInformation(otherPath);
  EXPECT_NE(a, b);
  EXPECT_EQ(b->GetFileSystem(), Findmnt("FSTYPE", otherPath));
}

TEST(VolumeInformationTest, ThreadsAskingAtOnceShareOneObjectAndSeeTheSameFacts) {
  TTempDir dir;
  // Earlier tests have probably cached this volume; dropping it makes the threads compete to
  // create the object instead of just finding it.
  TVolumeInformationCache::RemoveDriveInformation(dir.Path());
  constexpr int kThreads = 8;
  // The vectors get their full size before the threads start and each thread writes only its own
  // index, so the results need no lock. Growing them inside the threads would be a data race.
  std::vector<std::shared_ptr<IVolumeInformation>> seen(kThreads);
  std::vector<int64_t> clusters(kThreads);
  std::vector<std::string> types(kThreads);
  std::vector<std::thread> threads;
  // i is captured by value, since the loop changes it while the threads run; the rest is captured
  // by reference and outlives them because of the joins below.
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      const std::string folder = dir / ("t" + std::to_string(i));
      ::mkdir(folder.c_str(), 0755);
      seen[i] = TVolumeInformationCache::GetDriveInformation(folder);
      clusters[i] = seen[i]->GetClusterSize();
      types[i] = seen[i]->GetFileSystem();
      // The value is dropped: the call is there so that free space is also read from several
      // threads at once.
      seen[i]->GetFreeSpace();
    });
  for (auto& thread : threads)
    thread.join();
  for (int i = 1; i < kThreads; ++i) {
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(clusters[i], clusters[0]);
    EXPECT_EQ(types[i], types[0]);
  }
}

TEST(VolumeInformationTest, FreeSpaceOnTheMainThreadArrivesFromTheBackground) {
  // The thread decides how GetFreeSpace() answers: a worker reads the value at once, the main
  // thread gets what is known so far and INT64_MIN before the first refresh.
  ASSERT_TRUE(IsMainThread());
  TTempDir dir;
  // Built directly, not taken from the cache, where the object could already hold a free space
  // from an earlier test.
  auto volume = std::make_shared<TLocalVolumeInformation>(dir.Path() + "/");
  int64_t free = volume->GetFreeSpace(); // no value until the refresh ran
  // The condition also stores what it read, so the value that ended the wait is the one checked
  // below.
  test::WaitUntil([&] { return (free = volume->GetFreeSpace()) != INT64_MIN; });
  ASSERT_NE(free, INT64_MIN) << "the background refresh never arrived";
  const TStatFs statFs = StatFs(dir.Path());
  EXPECT_NEAR(static_cast<double>(free),
              static_cast<double>(statFs.Available * statFs.FundamentalBlock),
              0.05 * static_cast<double>(statFs.Blocks * statFs.FundamentalBlock));
}

TEST(VolumeInformationTest, BadPathsRaiseAndNeutralFactsNeverDo) {
  // Written as try and catch because the text of the message is tested too; FAIL() is reached when
  // nothing was thrown. The empty path and the relative one are reported under different function
  // names.
  try {
    TVolumeInformationCache::GetDriveInformation("");
    FAIL();
  } catch (const EInvalidArgumentValue& error) {
    EXPECT_STREQ(error.what(),
                 "The path given to TVolumeInformationCache.GetDriveInformation() must not be "
                 "empty");
  }
  try {
    TVolumeInformationCache::GetDriveInformation("relative/dir");
    FAIL();
  } catch (const EInvalidArgumentValue& error) {
    EXPECT_STREQ(error.what(), "The parameter pDrive of TVolumeInformation.Create must be an "
                               "absolute path, but was: relative/dir");
  }
  // A volume that cannot be read: neutral values, no exception.
  auto gone = std::make_shared<TLocalVolumeInformation>("/nonexistent-norvane-volume/");
  // The object was made directly because the cache would answer a missing path with its nearest
  // existing folder, and so with a volume that can be read.
  EXPECT_EQ(gone->GetClusterSize(), cDefaultClusterSize);
  EXPECT_EQ(gone->GetTotalSize(), 0);
  EXPECT_EQ(gone->GetFileSystem(), "");
  EXPECT_EQ(gone->GetDriveType(), TDriveType::dtNoRootDir);
  EXPECT_FALSE(gone->IsReady());
}

TEST(VolumeInformationTest, KnownFactsAndTheDefaultClusterSize) {
  // The arguments are total size, free space, file system, volume name and cluster size, as the
  // getters below show.
  TVolumeInformationBase known(1000, 0, "ext4", "", 4096);
  EXPECT_EQ(known.GetTotalSize(), 1000);
  EXPECT_EQ(known.GetFreeSpace(), 0);
  EXPECT_EQ(known.GetFileSystem(), "ext4");
  EXPECT_EQ(known.GetVolumeName(), "");
  EXPECT_EQ(known.GetClusterSize(), 4096);
  EXPECT_EQ(known.GetDriveType(), TDriveType::dtUnknown);
  // INT64_MIN stands for "no value" here as it does for free space, and is replaced by the default
  // of 4096; a real size such as 65536 below is passed through.
  TVolumeInformationBase noValue(0, 0, "", "", INT64_MIN);
  EXPECT_EQ(noValue.GetClusterSize(), 4096);
  TVolumeInformationBase big(0, 0, "", "", 65536);
  EXPECT_EQ(big.GetClusterSize(), 65536);
}

// ---------------------------------------------------------------------------
// Drive functions

TEST(DriveFunctionsTest, ReadinessIsAnErrorCode) {
  TTempDir dir;
  EXPECT_EQ(TDrive::IsReady(dir.Path(), false), ERROR_SUCCESS);
  // The parent is missing as well as the last name, and either of the two "not found" codes is
  // accepted.
  const uint32_t missing = TDrive::IsReady(dir / "missing/deeper", true);
  EXPECT_TRUE(missing == ERROR_PATH_NOT_FOUND || missing == ERROR_FILE_NOT_FOUND) << missing;
  // An empty path is a caller's mistake and raises, unlike a missing one, which is an ordinary
  // error code.
  EXPECT_THROW(TDrive::IsReady("", false), EInvalidArgumentValue);
}

TEST(DriveFunctionsTest, ABindMountOfAFolderIsASubstDrive) {
  TTempDir dir;
  fstest::MakeDir(dir / "folder");
  fstest::MakeDir(dir / "bound");
  const std::string bind = "mount --bind " + ShellQuote(dir / "folder") + " " +
                           ShellQuote(dir / "bound") + " 2>/dev/null";
  // A mount that is refused skips the test, as it says nothing about IsSubstDrive().
  if (std::system(bind.c_str()) != 0)
    GTEST_SKIP() << "bind mounts need privileges this test does not have";
  // Unmounts on any way out of the test. It is declared after dir and so destroyed before it,
  // which takes the mount away while the folder still exists.
  struct TUnmount {
    std::string Path;
    ~TUnmount() { std::system(("umount " + ShellQuote(Path)).c_str()); }
  } unmount{dir / "bound"};
  EXPECT_TRUE(IsSubstDrive(dir / "bound"));
  EXPECT_TRUE(IsSubstDrive(dir / "bound/"));
  // The folder that was bound is still an ordinary one; just the place where it appears a second
  // time counts. An empty path gives false here and no exception.
  EXPECT_FALSE(IsSubstDrive(dir / "folder"));
  EXPECT_FALSE(IsSubstDrive(""));
}

TEST(DriveFunctionsTest, MasterFileTableOfAnNtfsImage) {
  if (std::system("command -v mkntfs >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "mkntfs (ntfs-3g) is not installed";
  TTempDir dir;
  const std::string image = dir / "volume.img";
  // -F is needed because mkntfs otherwise refuses a plain file, and -f skips zeroing the volume. 8
  // MiB in clusters of 8192 bytes makes 1024 clusters.
  RunCommand("truncate -s 8M " + ShellQuote(image) + " && mkntfs -q -F -f -c 8192 " +
             ShellQuote(image) + " >/dev/null 2>&1");
  EXPECT_TRUE(IsMftAccessible(image, false));
  EXPECT_TRUE(IsMftAccessible(image, true));
  // A file that is no NTFS volume.
  const std::string plain = dir / "plain.img";
  // Long enough to hold a boot sector, so the refusal rests on the content and not on a short
  // read.
  fstest::WriteFile(plain, std::string(4096, 'x'));
  EXPECT_FALSE(IsMftAccessible(plain, false));
  EXPECT_FALSE(IsMftAccessible(dir.Path(), true));
  EXPECT_THROW(IsMftAccessible("", false), EInvalidArgumentValue);
}

/// An NTFS image made with mkntfs (8 KiB clusters) and mounted with ntfs-3g;
/// Mounted() is false where either is missing or FUSE cannot mount.
class TMountedNtfsImage {
public:
  explicit TMountedNtfsImage(int pClusterSize = 8192) {
    // Returning early leaves fMounted false and both paths empty, so users must test Mounted()
    // before they use MountPoint() or Image().
    if (std::system("command -v mkntfs >/dev/null 2>&1 && command -v ntfs-3g >/dev/null 2>&1") != 0)
      return;
    fImage = fDir / "ntfs.img";
    fMountPoint = fDir / "mnt";
    fstest::MakeDir(fMountPoint);
    // The steps are joined by &&, so the exit status is 0 only when the image was created,
    // formatted and mounted; a failure at any step reads as not mounted.
    const std::string make = "truncate -s 16M " + ShellQuote(fImage) + " && mkntfs -q -F -f -c " +
                             std::to_string(pClusterSize) + " -L " + "NorvaneTest " +
                             ShellQuote(fImage) + " >/dev/null 2>&1 && ntfs-3g " +
                             ShellQuote(fImage) + " " + ShellQuote(fMountPoint) + " 2>/dev/null";
    fMounted = std::system(make.c_str()) == 0;
  }
  // The body of the destructor runs before the members are destroyed, so the image is unmounted
  // before fDir goes.
  ~TMountedNtfsImage() { Unmount(); }
  void Unmount() {
    // The flag makes a second call do nothing, so an explicit Unmount() and the destructor can
    // both run. fusermount -u is the fallback for a user who may not call umount.
    if (fMounted)
      std::system(("umount " + ShellQuote(fMountPoint) + " 2>/dev/null || fusermount -u " +
                   ShellQuote(fMountPoint) + " 2>/dev/null")
                      .c_str());
    fMounted = false;
  }
  bool Mounted() const { return fMounted; }
  const std::string& MountPoint() const { return fMountPoint; }
  const std::string& Image() const { return fImage; }

private:
  TTempDir fDir;
  std::string fImage;
  std::string fMountPoint;
  bool fMounted = false;
};

TEST(VolumeInformationTest, NtfsVolumeTakesItsClusterSizeFromTheBootSector) {
  TMountedNtfsImage image;
  if (!image.Mounted())
    GTEST_SKIP() << "no NTFS image could be mounted (mkntfs, ntfs-3g or FUSE missing)";
  fstest::MakeDir(image.MountPoint() + "/folder");
  auto volume = TVolumeInformationCache::GetDriveInformation(image.MountPoint() + "/folder");
  auto concrete = std::dynamic_pointer_cast<TLocalVolumeInformation>(volume);
  ASSERT_NE(concrete, nullptr);
  EXPECT_EQ(concrete->GetDrive(), image.MountPoint() + "/");
  EXPECT_EQ(volume->GetFileSystem(), Findmnt("FSTYPE", image.MountPoint()));
  EXPECT_TRUE(IsNTFSDrive(image.MountPoint()));
  // 8192 is chosen to differ from the default of 4096, so a volume that fell back to the default
  // would fail here.
  EXPECT_EQ(volume->GetClusterSize(), 8192);
  EXPECT_EQ(volume->GetClusterSize(), StatFs(image.MountPoint()).FundamentalBlock);
  EXPECT_NE(volume->GetVolumeSerialNumber(), 0u);
  EXPECT_TRUE(IsMftAccessible(image.MountPoint(), true));
  // The mount is a volume of its own beside the temporary folder's.
  EXPECT_NE(volume, TVolumeInformationCache::GetDriveInformation(image.Image()));
}

TEST(VolumeInformationTest, AVolumeMountedAfterAnotherWentIsNotTakenForIt) {
  // FUSE mounts get anonymous device numbers, which the next mount takes
  // again once the first is gone.
  std::shared_ptr<IVolumeInformation> first;
  {
    // The inner block ends the life of this image and thereby unmounts it, while first keeps its
    // volume object alive for the comparison below.
    TMountedNtfsImage image(8192);
    if (!image.Mounted())
      GTEST_SKIP() << "no NTFS image could be mounted (mkntfs, ntfs-3g or FUSE missing)";
    first = TVolumeInformationCache::GetDriveInformation(image.MountPoint());
    EXPECT_EQ(first->GetClusterSize(), 8192);
  }
  // The other cluster size makes a stale object visible: facts carried over from the first volume
  // would still say 8192.
  TMountedNtfsImage second(4096);
  // Asserted rather than skipped, since the first mount has shown that mounting works here.
  ASSERT_TRUE(second.Mounted());
  auto volume = TVolumeInformationCache::GetDriveInformation(second.MountPoint());
  EXPECT_NE(volume, first);
  EXPECT_EQ(volume->GetClusterSize(), 4096);
  auto concrete = std::dynamic_pointer_cast<TLocalVolumeInformation>(volume);
  ASSERT_NE(concrete, nullptr);
  EXPECT_EQ(concrete->GetDrive(), second.MountPoint() + "/");
}

} // namespace
} // namespace norvane
