// The mount table: fields and lines from fixture texts, which mounts are
// drives and of what kind, and the machine's drives checked against findmnt
// and df; a tmpfs the test mounts wakes the watch, becomes a drive and goes.
#include "platform/MountTable.h"

#include "platform/Exceptions.h"
#include "tests/support/HungFileSystem.h"
#include "tests/support/MountTestSupport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

// Mount table text passes through DecodeMountField and ParseMountLine into TMountEntry records,
// which IsRealMount, ClassifyMount and SelectDriveMounts sort into drives. The tests up to the
// share names pin these steps with fixed input and do not depend on the machine. The
// MountTableMachineTest group reads the live table through ReadDriveMounts instead. Other programs
// can change that table at any moment, so its comparisons repeat or allow a tolerance, and tests
// that need a mount of their own skip when it cannot be made.
TEST(MountTableFieldTest, OctalEscapesAreDecodedAndBadOnesRefused) {
  struct TCase {
    std::string_view Field;
    bool Ok;
    std::string Expected;
  };
  // An escape is a backslash and three octal digits, doubled here for C++: \040 is 4 * 8 = 32, a
  // blank, and \134 is 92, the backslash itself. The refused ones have too few digits, a digit 8
  // that octal lacks, and \400, which is 256 and does not fit a byte.
  const TCase cases[] = {
      {"/mnt/usb", true, "/mnt/usb"},
      {"/mnt/my\\040disk", true, "/mnt/my disk"},
      {"/a\\011b\\012c", true, "/a\tb\nc"},
      {"/back\\134slash", true, "/back\\slash"},
      {"/\\303\\251t\\303\\251", true, "/\xC3\xA9t\xC3\xA9"},
      {"/cut\\04", false, ""},
      {"/bad\\08x", false, ""},
      {"/big\\400", false, ""},
  };
  for (const TCase& c : cases) {
    std::string result;
    EXPECT_EQ(DecodeMountField(c.Field, result), c.Ok) << c.Field;
    // After a refusal the result is not looked at, so nothing is promised about what it then
    // holds.
    if (c.Ok) {
      EXPECT_EQ(result, c.Expected) << c.Field;
    }
  }
}

TEST(MountTableLineTest, LineWithOptionalFieldsAndEscapesParses) {
  TMountEntry entry;
  // The number of optional fields varies from line to line, so the type can only be found after
  // the lone "-". This line has two such fields, "master:1" and "shared:2"; the next one parsed
  // has none.
  ASSERT_TRUE(ParseMountLine("36 35 98:0 /mnt1 /mnt/my\\040disk rw,noatime master:1 shared:2 - "
                             "ext3 /dev/root rw,errors=continue",
                             entry));
  EXPECT_EQ(entry.MountId, 36u);
  EXPECT_EQ(entry.ParentId, 35u);
  EXPECT_EQ(entry.Major, 98u);
  EXPECT_EQ(entry.Minor, 0u);
  EXPECT_EQ(entry.Root, "/mnt1");
  EXPECT_EQ(entry.MountPoint, "/mnt/my disk");
  EXPECT_EQ(entry.MountOptions, "rw,noatime");
  EXPECT_EQ(entry.FileSystemType, "ext3");
  EXPECT_EQ(entry.Source, "/dev/root");
  EXPECT_EQ(entry.SuperOptions, "rw,errors=continue");
  EXPECT_FALSE(entry.IsReadOnly());

  // The same entry is filled again, so the options of the first line must be replaced:
  // "rw,noatime" left behind would make the read-only check fail.
  ASSERT_TRUE(ParseMountLine("40 27 7:3 / /media/cd ro,nosuid - iso9660 /dev/sr0 ro", entry));
  EXPECT_TRUE(entry.IsReadOnly());
}

TEST(MountTableLineTest, MalformedLinesAreRefusedAndSkipped) {
  for (std::string_view line : {
           "",
           "36 35 98:0 /mnt1 /mnt2 rw",                    // no separator, no type
           "36 35 98:0 /mnt1 /mnt2 rw -",                  // separator without type
           "x 35 98:0 / /mnt rw - ext4 /dev/sda1 rw",      // mount id
           "36 35 98 / /mnt rw - ext4 /dev/sda1 rw",       // device without minor
           "36 35 98:0 / /bad\\9 rw - ext4 /dev/sda1 rw",  // escape
           "36 35 98:0 / relative rw - ext4 /dev/sda1 rw", // not a mount point
       }) {
    TMountEntry entry;
    EXPECT_FALSE(ParseMountLine(line, entry)) << line;
  }
  // A line that does not parse costs only itself: the garbage, the blank line and the trailing
  // text are passed over and the root mount between them is still found.
  const std::vector<TMountEntry> entries =
      ParseMountTable("garbage line\n27 1 254:0 / / rw - ext4 /dev/vda rw\n\nmore garbage\n");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].MountPoint, "/");
}

// Builds an entry with just the three fields that selection and classification are given here; the
// ids, the source and the super options keep their defaults.
TMountEntry Mount(std::string pPoint, std::string pType, std::string pOptions = "rw") {
  TMountEntry entry;
  entry.MountPoint = std::move(pPoint);
  entry.FileSystemType = std::move(pType);
  entry.MountOptions = std::move(pOptions);
  return entry;
}

TEST(MountTableKindTest, RealMountsAndTheirKinds) {
  struct TCase {
    std::string Point;
    std::string Type;
    TBlockDeviceFlags Device;
    bool Real;
    TMountKind Kind;
  };
  // disk and stick differ in the second flag alone, and that flag is what makes a mount removable.
  // cdrom has it set as well and still has to come out as optical, so the optical check must win
  // over the removable one. An empty {} in the table stands for a device about which nothing is
  // known.
  const TBlockDeviceFlags disk{true, false, false, false};
  const TBlockDeviceFlags stick{true, true, false, false};
  const TBlockDeviceFlags cdrom{true, true, true, true};
  // Either the type or the device can make a mount optical: iso9660 is enough with no flags known,
  // and ext2 becomes optical through the cdrom flags. For tmpfs the type does not settle whether
  // the mount is real; the place does, so /tmp/ram counts while /dev/shm and /run/user/1000 do
  // not.
  const TCase cases[] = {
      {"/", "ext4", disk, true, TMountKind::mkLocalDisk},
      {"/media/stick", "vfat", stick, true, TMountKind::mkRemovable},
      {"/media/win", "fuseblk", stick, true, TMountKind::mkRemovable},
      {"/media/cd", "iso9660", {}, true, TMountKind::mkOptical},
      {"/media/dvd", "udf", cdrom, true, TMountKind::mkOptical},
      {"/media/disc", "ext2", cdrom, true, TMountKind::mkOptical},
      {"/net/home", "nfs4", {}, true, TMountKind::mkNetwork},
      {"/net/share", "cifs", {}, true, TMountKind::mkNetwork},
      {"/net/ssh", "fuse.sshfs", {}, true, TMountKind::mkNetwork},
      {"/tmp/ram", "tmpfs", {}, true, TMountKind::mkRamDisk},
      {"/", "overlay", {}, true, TMountKind::mkLocalDisk},
      {"/dev/shm", "tmpfs", {}, false, TMountKind::mkRamDisk},
      {"/run/user/1000", "tmpfs", {}, false, TMountKind::mkRamDisk},
      {"/sys/fs/cgroup", "tmpfs", {}, false, TMountKind::mkRamDisk},
      {"/proc", "proc", {}, false, TMountKind::mkLocalDisk},
      {"/sys/fs/cgroup/cpu", "cgroup", {}, false, TMountKind::mkLocalDisk},
      {"/dev/pts", "devpts", {}, false, TMountKind::mkLocalDisk},
      {"/proc/sys/fs/binfmt_misc", "autofs", {}, false, TMountKind::mkLocalDisk},
      {"/run/user/1000/gvfs", "fuse.gvfsd-fuse", {}, false, TMountKind::mkLocalDisk},
  };
  for (const TCase& c : cases) {
    const TMountEntry entry = Mount(c.Point, c.Type);
    EXPECT_EQ(IsRealMount(entry), c.Real) << c.Point << " " << c.Type;
    // The kind matters only for real mounts; in the other rows it merely fills the column and is
    // not compared.
    if (c.Real) {
      EXPECT_EQ(ClassifyMount(entry, c.Device), c.Kind) << c.Point << " " << c.Type;
    }
  }
  EXPECT_EQ(DriveTypeCode(TMountKind::mkLocalDisk), 3u);
  EXPECT_EQ(DriveTypeCode(TMountKind::mkRemovable), 2u);
  EXPECT_EQ(DriveTypeCode(TMountKind::mkNetwork), 4u);
  EXPECT_EQ(DriveTypeCode(TMountKind::mkOptical), 5u);
  EXPECT_EQ(DriveTypeCode(TMountKind::mkRamDisk), 6u);
}

TEST(MountTableKindTest, DrivesAreFoldersOnceEachWithTheTopMount) {
  // Eight entries give three drives. /proc is no real mount and /etc/hosts is no folder. /mnt/a
  // appears twice and counts once, with its later entry. /mnt/c is decided by its later entry too:
  // the proc mount on top removes it, and the ext4 mount below must not come back in its place.
  const std::vector<TMountEntry> entries = {
      Mount("/", "ext4"),
      Mount("/proc", "proc"),
      Mount("/mnt/a", "ext4"),
      Mount("/etc/hosts", "ext4"), // a file bound over a file
      Mount("/mnt/a", "vfat"),     // on top of the ext4 one
      Mount("/mnt/b", "xfs", "ro,relatime"),
      Mount("/mnt/c", "ext4"),
      Mount("/mnt/c", "proc"), // hidden by a pseudo mount
  };
  // Stands in for the machine's device lookup. Only vfat is removable, so the kind of /mnt/a shows
  // which of its two entries was used.
  const auto device = [](const TMountEntry& pEntry) {
    TBlockDeviceFlags flags;
    flags.Known = true;
    flags.Removable = pEntry.FileSystemType == "vfat";
    return flags;
  };
  // The folder question is passed in as well, so the made-up mount points need not exist on the
  // machine.
  const auto isFolder = [](const std::string& pPath) { return pPath != "/etc/hosts"; };
  const std::vector<TDriveMount> drives = SelectDriveMounts(entries, device, isFolder);
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(drives[0].Entry.MountPoint, "/");
  EXPECT_EQ(drives[1].Entry.MountPoint, "/mnt/a");
  EXPECT_EQ(drives[1].Kind, TMountKind::mkRemovable);
  EXPECT_EQ(drives[2].Entry.MountPoint, "/mnt/b");
  EXPECT_TRUE(drives[2].ReadOnly);
  EXPECT_FALSE(drives[0].ReadOnly);
}

TEST(MountTableShareTest, NetworkMountsNameTheirShareInUncForm) {
  struct TCase {
    std::string_view TypeAndSource; // the fields after the line's "-"
    std::string_view Share;
  };
  // Slashes turn into backslashes, doubled ones shrink to one and a trailing one is dropped; for
  // NFS the colon after the server divides it from the path. A UNC name cannot hold the colons of
  // an IPv6 address, so [fe80::1%eth0] becomes fe80--1seth0.ipv6-literal.net, with "-" for each
  // colon and "s" for the percent sign.
  const TCase cases[] = {
      {"cifs //fileserver/Data", "\\\\fileserver\\Data"},
      {"cifs //fileserver/Data/", "\\\\fileserver\\Data"},
      {"smb3 //10.0.0.5/Projects/2024//plans", "\\\\10.0.0.5\\Projects\\2024\\plans"},
      {"cifs //fileserver/My\\040Docs", "\\\\fileserver\\My Docs"},
      {"nfs nas:/export/home", "\\\\nas\\export\\home"},
      {"nfs4 nas.example.lan:/srv/", "\\\\nas.example.lan\\srv"},
      {"nfs4 [fe80::1%eth0]:/export", "\\\\fe80--1seth0.ipv6-literal.net\\export"},
      // No server, no share, or a name the UNC form cannot hold.
      {"cifs //fileserver", ""},
      {"cifs //fileserver/", ""},
      {"cifs fileserver/Data", ""},
      {"nfs4 nas:/", ""},
      {"nfs /export/home", ""},
      {"cifs //file\\134server/Data", ""},
      // Not a CIFS or NFS mount, whatever its source looks like.
      {"tmpfs //fileserver/Data", ""},
      {"fuse.sshfs user@host:/home", ""},
      {"ext4 /dev/sda1", ""},
  };
  for (const TCase& c : cases) {
    TMountEntry entry;
    // The fields go through the parser, so escapes are decoded before the share is formed: \040 is
    // a blank by then, and \134 has become a backslash inside the server's name, which is why that
    // share is refused.
    ASSERT_TRUE(ParseMountLine("40 20 0:50 / /mnt/share rw,relatime shared:9 - " +
                                   std::string(c.TypeAndSource) + " rw",
                               entry))
        << c.TypeAndSource;
    EXPECT_EQ(NetworkShareOf(entry), c.Share) << c.TypeAndSource;
  }
}

std::set<std::string> OurDrives() {
  std::vector<TDriveMount> drives;
  // An expectation, because the fatal assertions of GoogleTest return without a value and cannot
  // be used in a function that returns one. When the reading fails, the caller gets whatever
  // points were collected.
  EXPECT_FALSE(ReadDriveMounts(drives).Failed());
  std::set<std::string> points;
  for (const TDriveMount& drive : drives)
    EXPECT_TRUE(points.insert(drive.Entry.MountPoint).second)
        << "twice: " << drive.Entry.MountPoint;
  return points;
}

// Other programs may mount something between the two readings: they are
// compared again until they agree (a few times at most).
::testing::AssertionResult DrivesAgreeWithFindmnt() {
  std::set<std::string> ours;
  std::set<std::string> theirs;
  // Both sides are read anew in each round, since comparing a fresh list with a stale one could
  // disagree for ever. After the last round the two sets still hold its readings, and the failure
  // message prints those.
  for (int attempt = 0; attempt < 20; ++attempt) {
    ours = OurDrives();
    theirs = test::FindmntDrives();
    if (ours == theirs)
      return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "ours:";
  for (const std::string& path : ours)
    failure << " " << path;
  failure << "; findmnt:";
  for (const std::string& path : theirs)
    failure << " " << path;
  return failure;
}

TEST(MountTableMachineTest, DrivesEqualFindmntsRealFileSystems) {
  EXPECT_TRUE(DrivesAgreeWithFindmnt());
}

TEST(MountTableMachineTest, SpaceEqualsDf) {
  for (const std::string& point : OurDrives()) {
    // The list was taken before the loop began, so a drive may have gone since; asking for its
    // space would then fail for a reason that has nothing to do with the figures.
    if (!test::FindmntDrives().contains(point))
      continue; // unmounted by another program meanwhile
    const test::TDfFigures df = test::DfFigures(point);
    TVolumeSpace space;
    ASSERT_FALSE(GetVolumeSpace(point, space).Failed()) << point;
    // The total is compared exactly, while the free space below gets a tolerance of 256 MiB in
    // both directions.
    EXPECT_EQ(space.TotalBytes, df.Size) << point;
    // Other programs write while the test runs: free space may move a bit.
    const uint64_t tolerance = 256ull << 20;
    EXPECT_LE(space.AvailableBytes, df.Available + tolerance) << point;
    // The tolerance is added on this side instead of being subtracted on the other: the figures
    // are unsigned, and on a nearly full drive df.Available - tolerance would wrap round to a huge
    // number.
    EXPECT_GE(space.AvailableBytes + tolerance, df.Available) << point;
    // File systems may hold back blocks for the superuser, so the space open to ordinary users can
    // be less than the free space but not more.
    EXPECT_LE(space.AvailableBytes, space.FreeBytes) << point;
  }
}

TEST(MountTableMachineTest, SpaceOfAMissingPathFails) {
  TVolumeSpace space;
  const TLastError error = GetVolumeSpace("/no/such/mount/point", space);
  EXPECT_TRUE(error.Failed());
  // The system's own error number has to come through, so a caller can tell a path that is gone
  // from other failures.
  EXPECT_EQ(error.Errno, ENOENT);
}

TEST(MountTableMachineTest, MountedTmpfsWakesTheWatchAndBecomesARamDisk) {
  // Created before the mount, so that the mount is a change from the state the watcher started
  // with. The wait of 0 that follows returns at once and shows that nothing is reported yet.
  TMountTableWatcher watcher;
  EXPECT_FALSE(watcher.WaitForChange(0));
  test::TTmpfsMount mount(1);
  if (!mount.Mounted())
    GTEST_SKIP() << "mounting a tmpfs is refused here: " << mount.Error();
  const std::string& point = mount.Point();
  EXPECT_TRUE(watcher.WaitForChange(60000));
  std::vector<TDriveMount> drives;
  ASSERT_FALSE(ReadDriveMounts(drives).Failed());
  const TDriveMount* found = nullptr;
  // The pointer leads into the vector, so drives must not be changed while found is in use.
  for (const TDriveMount& drive : drives)
    if (drive.Entry.MountPoint == point)
      found = &drive;
  ASSERT_NE(found, nullptr) << "the mount point has a blank, escaped in the table";
  EXPECT_EQ(found->Kind, TMountKind::mkRamDisk);
  EXPECT_EQ(found->Entry.Source, "norvane-test");
  EXPECT_TRUE(DrivesAgreeWithFindmnt());
  TVolumeSpace space;
  ASSERT_FALSE(GetVolumeSpace(point, space).Failed());
  // The mount was made with size 1, which counts in MiB: 1 << 20 = 1048576 bytes.
  EXPECT_EQ(space.TotalBytes, 1u << 20);

  ASSERT_TRUE(mount.Unmount());
  // The first change has been consumed by the earlier wait, so this one returns true only for a
  // further change, which the unmount provides.
  EXPECT_TRUE(watcher.WaitForChange(60000));
  EXPECT_FALSE(OurDrives().contains(point));
}

// A FUSE mount that never answers is listed as a drive without being asked
// (the location list reads the drives on the GUI thread), and is known as
// such a mount from the table alone.
TEST(MountTableMachineTest, AMountThatDoesNotAnswerIsListedWithoutAskingIt) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // folders.
  const fs::path folder =
      fs::temp_directory_path() / ("norvane-hungtable-" + std::to_string(::getpid()));
  fs::create_directories(folder / "hung");
  // Goes last, after the mount (declared first, so destroyed last).
  struct TFolderGuard {
    fs::path Path;
    // Uses the overload that reports through an error code, because an exception leaving a
    // destructor would end the program.
    ~TFolderGuard() {
      std::error_code ignored;
      fs::remove_all(Path, ignored);
    }
  } guard{folder};
  const std::string point = (folder / "hung").string();
  // Declared before the mount: the reading's thread is waited for (at the
  // future's end) only after the mount has answered and gone.
  std::future<std::set<std::string>> reading;
  {
    test::THungFileSystem hung;
    if (const std::string why = hung.Start(point); !why.empty())
      GTEST_SKIP() << why;
    // Read on a thread of its own, so that a reading which does block on the mount shows up as a
    // missed deadline below and does not hang the test right here.
    reading = std::async(std::launch::async, [] {
      std::vector<TDriveMount> drives;
      std::set<std::string> points;
      if (!ReadDriveMounts(drives).Failed())
        for (const TDriveMount& drive : drives)
          points.insert(drive.Entry.MountPoint);
      return points;
    });
    ASSERT_EQ(reading.wait_for(std::chrono::milliseconds(test::THungFileSystem::cWaitMs)),
              std::future_status::ready)
        << "the drives were read by asking the mount";
    // The wait above has shown the result to be ready, so get() returns at once; it may be called
    // only once on this future.
    EXPECT_TRUE(reading.get().contains(point));
    EXPECT_TRUE(IsOnUnansweredMount(point));
    EXPECT_TRUE(IsOnUnansweredMount(point + "/inside/file.txt"));
    // Paths are matched by whole components: "hung-beside" begins with the same letters as "hung"
    // but does not lie under it. The folder that contains the mount point is not on the mount
    // either, and a relative path matches nothing.
    EXPECT_FALSE(IsOnUnansweredMount(point + "-beside"));
    EXPECT_FALSE(IsOnUnansweredMount(folder.string()));
    EXPECT_FALSE(IsOnUnansweredMount("relative/path"));
  }
  // Once it is gone, the table is read again.
  EXPECT_FALSE(IsOnUnansweredMount(point));
}

TEST(MountTableMachineTest, WatchOfAMissingTableFails) {
  // A table that cannot be opened is reported by the constructor, so no watcher comes into being
  // that could wait for changes it would never see.
  EXPECT_THROW(TMountTableWatcher("/no/such/mountinfo"), EOSError);
}

} // namespace
} // namespace norvane
