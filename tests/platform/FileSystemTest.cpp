/*
 * Holds the file-system layer to what the kernel and the usual tools say: stat, find and ls supply
 * expected values, while direct system calls set up links, FIFOs, locks, old timestamps and
 * overlong paths. Most tests build such a state in a temporary folder of their own, run an
 * operation on it, check the TLastError it returns and then compare the status, descriptor or
 * content it filled in. A descriptor opened by one call often feeds the next, such as a directory
 * reader, ReadToEnd or the functions ending in At, so those opens are asserted before use. The
 * crash test runs its writes in forked children, because a file-size limit or a deadly signal must
 * not reach the test process.
 */
#include "platform/FileSystem.h"

#include "tests/platform/FileSystemTestSupport.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace norvane {
namespace {

using fstest::RunCommand;
using fstest::ShellQuote;
using fstest::TTempDir;

// The whole attribute value is compared, so a surplus bit fails as well as a missing one.
// FILE_ATTRIBUTE_NORMAL stands alone, for entries with no other attribute. Read-only follows from
// the absence of write bits: 0444 has none, while 0200 still has the owner's.
TEST(FileSystemTest, AttributesFollowModeNameAndFileSystemFlags) {
  struct Case {
    uint32_t Mode;
    const char* Name;
    // Flags as statx(2) reports them, for facts the mode cannot show: an immutable file of mode
    // 0644 is expected to be read-only despite its write bit.
    uint64_t StatxAttributes;
    uint32_t Expected;
  } cases[] = {
      {S_IFREG | 0644, "a.txt", 0, FILE_ATTRIBUTE_NORMAL},
      {S_IFREG | 0444, "a.txt", 0, FILE_ATTRIBUTE_READONLY},
      {S_IFREG | 0200, "a.txt", 0, FILE_ATTRIBUTE_NORMAL}, // a write bit: not read-only
      {S_IFREG | 0644, ".profile", 0, FILE_ATTRIBUTE_HIDDEN},
      {S_IFDIR | 0755, "dir", 0, FILE_ATTRIBUTE_DIRECTORY},
      {S_IFDIR | 0555, ".git", 0,
       FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY},
      {S_IFDIR | 0755, "..", 0, FILE_ATTRIBUTE_DIRECTORY}, // "." and ".." are not hidden
      {S_IFLNK | 0777, "link", 0, FILE_ATTRIBUTE_REPARSE_POINT},
      {S_IFCHR | 0666, "null", 0, FILE_ATTRIBUTE_DEVICE},
      {S_IFBLK | 0660, "sda", 0, FILE_ATTRIBUTE_DEVICE},
      {S_IFREG | 0644, "a", STATX_ATTR_IMMUTABLE, FILE_ATTRIBUTE_READONLY},
      {S_IFREG | 0644, "a", STATX_ATTR_COMPRESSED, FILE_ATTRIBUTE_COMPRESSED},
      {S_IFREG | 0644, "a", STATX_ATTR_ENCRYPTED, FILE_ATTRIBUTE_ENCRYPTED},
      {S_IFIFO | 0644, "fifo", 0, FILE_ATTRIBUTE_NORMAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(AttributesFromMode(c.Mode, c.Name, c.StatxAttributes), c.Expected);
  }
}

TEST(FileSystemTest, StatusAgreesWithTheStatCommand) {
  TTempDir dir;
  const std::string file = dir / "data.bin";
  // A size that is no multiple of a usual block and a second hard link keep size, allocated size
  // and link count apart: with 4096-byte blocks, 100000 bytes occupy 102400.
  fstest::WriteFile(file, std::string(100000, 'x'));
  ::link(file.c_str(), (dir / "second-name").c_str());

  TFileStatus status;
  ASSERT_FALSE(GetFileStatus(file, true, status).Failed());
  // The order of the format letters must match the sscanf below. %b counts blocks of %B bytes, so
  // their product is the allocated size, for example 200 * 512 = 102400. %W prints 0 where the
  // creation time is unknown.
  std::string expected = RunCommand("stat -c '%s %u %g %h %i %b %B %W %Y' " + ShellQuote(file));
  uint64_t size, uid, gid, links, inode, blocks, blockSize;
  int64_t birth, modified;
  // Insists on nine converted fields, since a shorter result would leave some of the variables
  // unset for the comparisons that follow.
  ASSERT_EQ(std::sscanf(expected.c_str(), "%lu %lu %lu %lu %lu %lu %lu %ld %ld", &size, &uid, &gid,
                        &links, &inode, &blocks, &blockSize, &birth, &modified),
            9)
      << expected;
  EXPECT_EQ(status.Size, size);
  EXPECT_EQ(status.Owner, uid);
  EXPECT_EQ(status.Group, gid);
  EXPECT_EQ(status.LinkCount, 2u);
  EXPECT_EQ(status.LinkCount, links);
  EXPECT_EQ(status.Inode, inode);
  EXPECT_EQ(status.AllocatedSize, blocks * blockSize);
  EXPECT_TRUE(status.IsRegularFile());
  EXPECT_EQ(status.Attributes, FILE_ATTRIBUTE_NORMAL);
  // Status times count 100-nanosecond ticks from 1601, stat prints whole seconds from 1970.
  // 131444736000000000 ticks / 10000000 = 13144473600, less 11644473600 gives 1500000000. The
  // integer division drops the fraction of a second, which stat does not print here.
  constexpr int64_t kTicks = 10'000'000, kEpoch = 11'644'473'600;
  EXPECT_EQ(status.LastWrite / kTicks - kEpoch, modified);
  if (birth == 0) {
    // stat says the file system keeps no creation time: none is invented.
    EXPECT_FALSE(status.Creation.has_value());
  } else {
    ASSERT_TRUE(status.Creation.has_value());
    EXPECT_EQ(*status.Creation / kTicks - kEpoch, birth);
  }
}

// Hidden comes from the name asked for, not from the target: ".link" stays hidden when followed to
// "target", while the reparse-point attribute gives way to the directory one.
TEST(FileSystemTest, LinksAreReportedThemselvesUnlessFollowed) {
  TTempDir dir;
  fstest::MakeDir(dir / "target");
  fstest::MakeLink(dir / "target", dir / ".link");
  TFileStatus status;
  ASSERT_FALSE(GetFileStatus(dir / ".link", false, status).Failed());
  EXPECT_TRUE(status.IsSymbolicLink());
  EXPECT_EQ(status.Attributes, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_HIDDEN);
  ASSERT_FALSE(GetFileStatus(dir / ".link", true, status).Failed());
  EXPECT_EQ(status.Attributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
}

TEST(FileSystemTest, FailuresCarryTheWindowsCodeAndTheErrno) {
  TTempDir dir;
  TFileStatus status;
  TLastError missingFile = GetFileStatus(dir / "none", true, status);
  EXPECT_EQ(missingFile.Code, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missingFile.Errno, ENOENT);
  EXPECT_EQ(missingFile.Message(), "No such file or directory");
  // The kernel answers ENOENT both for a missing last component and for a missing parent, so the
  // errno alone cannot choose between the two Windows codes.
  EXPECT_EQ(GetFileStatus(dir / "none/deeper", true, status).Code, ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileStatus("", true, status).Code, ERROR_FILE_NOT_FOUND);

  fstest::MakeDir(dir / "real");
  fstest::MakeLink(dir / "real", dir / "link");
  TFileDescriptor fd;
  // A walk never enters a link, not even one to a folder.
  TLastError refused = OpenDirectoryAt(AT_FDCWD, (dir / "link").c_str(), fd);
  EXPECT_TRUE(refused.Failed());
  EXPECT_FALSE(fd.IsValid());
  EXPECT_FALSE(OpenDirectory(dir / "link", fd).Failed()); // a named root may be a link
}

TEST(FileSystemTest, ListingGivesEveryNameAsFindSeesItAlsoLongAndNonUtf8Ones) {
  TTempDir dir;
  // 255 bytes is the usual longest name on Linux. The bytes E9, FF and FE do not form valid UTF-8
  // here, so a listing that converted or dropped such names would differ from the set.
  std::set<std::string> names = {
      std::string(255, 'n'), "caf\xE9-latin1", "\xFF\xFE", ".hidden", "plain", "with space"};
  for (int i = 0; i < 300; ++i)
    names.insert("many-" + std::to_string(i));
  for (const std::string& name : names)
    fstest::WriteFile(dir / name, "x");
  fstest::MakeDir(dir / "sub");
  names.insert("sub");

  TFileDescriptor fd;
  ASSERT_FALSE(OpenDirectory(dir.Path(), fd).Failed());
  TDirectoryReader reader(fd.Get());
  std::set<std::string> listed;
  TDirectoryEntry entry;
  TLastError error;
  // Next returns false at the end and also on failure, which is why the error is examined after
  // the loop. Names such as "." and ".." would make the sets differ.
  while (reader.Next(entry, error))
    listed.insert(entry.Name);
  EXPECT_FALSE(error.Failed());
  EXPECT_EQ(listed, names);

  // The depth limits leave out the folder itself and the content of "sub", and %f prints the bare
  // name, so the output is comparable with entry names.
  std::string found =
      RunCommand("find " + ShellQuote(dir.Path()) + " -mindepth 1 -maxdepth 1 -printf '%f\\n'");
  std::set<std::string> fromFind;
  size_t pos = 0;
  // Also takes a last line without a newline: for "a\nb", pos goes 0, 2, 4 and the loop ends
  // because 4 exceeds the size 3.
  while (pos <= found.size()) {
    size_t end = found.find('\n', pos);
    if (end == std::string::npos)
      end = found.size();
    fromFind.insert(found.substr(pos, end - pos));
    pos = end + 1;
  }
  EXPECT_EQ(listed, fromFind);
}

TEST(FileSystemTest, ReadingLeavesTheAccessTimeAsItWas) {
  TTempDir dir;
  const std::string file = dir / "old.txt";
  fstest::WriteFile(file, "content");
  // An access time far in the past would be updated by any plain read.
  struct timespec times[2] = {{1'000'000'000, 0}, {1'500'000'000, 0}};
  // The first time is the access time, the second the modification time. With access older than
  // modification, even a relatime mount would update it on an ordinary read.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  TFileDescriptor fd;
  ASSERT_FALSE(OpenForReading(file, fd).Failed());
  std::string data;
  ASSERT_FALSE(ReadToEnd(fd.Get(), data).Failed());
  EXPECT_EQ(data, "content");
  fd.Close();
  EXPECT_EQ(RunCommand("stat -c %X " + ShellQuote(file)), "1000000000");

  // Another user's file cannot be opened with O_NOATIME: the open still works.
  ::chmod(file.c_str(), 0644);
  // The callback returns either the content or the failure text, so the one comparison below also
  // shows why an open failed.
  std::string result = fstest::RunUnprivileged(dir.Path(), [&] {
    TFileDescriptor other;
    TLastError error = OpenForReading(file, other);
    std::string content;
    if (!error.Failed())
      ReadToEnd(other.Get(), content);
    return error.Failed() ? "failed: " + error.Message() : content;
  });
  EXPECT_EQ(result, "content");
}

// The kernel lets a folder and /dev/null be opened for reading, so their refusals must come from a
// check of the file type and not from open itself. A blocking open of the FIFO would hang this
// test, as nobody ever opens it for writing.
TEST(FileSystemTest, APlainFileOpenKeepsOnlyPlainFilesAndNeverWaits) {
  TTempDir dir;
  const std::string file = dir / "plain.txt";
  fstest::WriteFile(file, "content");
  const std::string link = dir / "link.txt";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct TCase {
    std::string Path;
    bool Opens;
    int Errno; // of a refusal
  };
  const TCase cases[] = {
      {file, true, 0},
      {link, false, ELOOP},    // a link at the end is not followed
      {fifo, false, EINVAL},   // opened without waiting for a writer, then refused
      {dir.Path(), false, EISDIR},
      {dir / "missing", false, ENOENT},
      {"/dev/null", false, EINVAL},
  };
  for (const TCase& entry : cases) {
    SCOPED_TRACE(entry.Path);
    TFileDescriptor fd;
    const TLastError error = OpenPlainFileForReading(entry.Path, fd);
    EXPECT_EQ(!error.Failed(), entry.Opens);
    // A refusal must also leave no descriptor behind, in particular for files that can be opened
    // before their type is known.
    EXPECT_EQ(fd.Get() >= 0, entry.Opens);
    if (entry.Opens) {
      std::string data;
      ASSERT_FALSE(ReadToEnd(fd.Get(), data).Failed());
      EXPECT_EQ(data, "content");
    } else {
      EXPECT_EQ(error.Errno, entry.Errno);
    }
  }
}

TEST(FileSystemTest, AFileRemovedWhileOpenIsStillReadToItsEnd) {
  TTempDir dir;
  const std::string file = dir / "vanishing";
  const std::string content(300000, 'v');
  fstest::WriteFile(file, content);
  TFileDescriptor fd;
  ASSERT_FALSE(OpenForReading(file, fd).Failed());
  std::string head;
  // Reading the head must not shorten the later read: ReadToEnd still has to deliver 300000 bytes,
  // not 299990. Unlinking takes away just the name; the data lives as long as the descriptor is
  // open.
  ASSERT_FALSE(ReadAt(fd.Get(), 0, 10, head).Failed());
  ASSERT_EQ(::unlink(file.c_str()), 0);
  std::string rest;
  ASSERT_FALSE(ReadToEnd(fd.Get(), rest).Failed());
  EXPECT_EQ(rest.size(), content.size());
}

TEST(FileSystemTest, ReadToEndDoesNotTrustTheReportedSize) {
  // /proc files report size 0 and still have content.
  TFileDescriptor fd;
  ASSERT_FALSE(OpenForReading("/proc/self/status", fd).Failed());
  TFileStatus status;
  ASSERT_FALSE(GetFileStatusOfDescriptor(fd.Get(), "status", status).Failed());
  // This zero is the point of the test: a reader that sized its buffer or ended its loop by it
  // would return nothing.
  EXPECT_EQ(status.Size, 0u);
  std::string data;
  ASSERT_FALSE(ReadToEnd(fd.Get(), data).Failed());
  EXPECT_NE(data.find("Pid:"), std::string::npos);
}

TEST(FileSystemTest, AtomicReplaceKeepsModeAndLinkAndLeavesNoTemporaryFile) {
  TTempDir dir;
  const std::string target = dir / "settings.xml";
  fstest::WriteFile(target, "old");
  ::chmod(target.c_str(), 0640);
  // The relative target is resolved from the link's own folder, so the replacement has to work out
  // the real file's place before it writes there.
  fstest::MakeLink("settings.xml", dir / "via-link.xml");

  ASSERT_FALSE(ReplaceFileAtomically(dir / "via-link.xml", "new content").Failed());
  EXPECT_EQ(fstest::ReadFile(target), "new content");
  struct stat info {};
  ASSERT_EQ(::lstat((dir / "via-link.xml").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode)); // the link stays a link
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // ls -A includes names with a leading dot, so a forgotten temporary file would raise the count
  // above the two expected entries, the file and its link.
  EXPECT_EQ(RunCommand("ls -A " + ShellQuote(dir.Path()) + " | wc -l"), "2");

  // A 255-byte name leaves no room for a suffix: the temporary name is cut.
  const std::string longName = dir / std::string(255, 'L');
  // No file of this name exists yet, so the call must also be able to create its target.
  ASSERT_FALSE(ReplaceFileAtomically(longName, "long").Failed());
  EXPECT_EQ(fstest::ReadFile(longName), "long");
  EXPECT_EQ(ReplaceFileAtomically(dir / "missing/x", "x").Code, ERROR_PATH_NOT_FOUND);

  // Replacing another user's file (as root may) keeps its owner.
  if (fstest::RunningAsRoot()) {
    // A file newly made by root would normally belong to root, so owner and group have to be
    // carried over from the old file, along with mode 640.
    ASSERT_EQ(::chown(target.c_str(), fstest::cNobody, fstest::cNobody), 0);
    ASSERT_FALSE(ReplaceFileAtomically(target, "by root").Failed());
    EXPECT_EQ(RunCommand("stat -c '%u %g %a' " + ShellQuote(target)), "65534 65534 640");
  }
}

TEST(FileSystemTest, ACrashWhileReplacingLeavesTheOldContent) {
  TTempDir dir;
  const std::string target = dir / "log.txt";
  fstest::WriteFile(target, "previous content");
  // The child dies from SIGXFSZ in the middle of writing, as in a crash.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The limit of 4096 bytes holds in the child alone, and the 1 MiB content is sure to cross it.
    // The default action of SIGXFSZ then kills the child before it reaches _exit(0).
    struct rlimit limit = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ReplaceFileAtomically(target, std::string(1 << 20, 'n'));
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(fstest::ReadFile(target), "previous content");
  std::string leftovers = RunCommand("ls -A " + ShellQuote(dir.Path()));
  // The leftover shows that the interrupted write went to a separate file beside the target, which
  // is why the old content survived.
  EXPECT_NE(leftovers.find(".log.txt.tmp-"), std::string::npos) << leftovers;

  // With the signal ignored the failure comes back and nothing stays behind.
  child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // With SIGXFSZ ignored, the write fails with EFBIG and the call returns. The child reports
    // through its exit code because a gtest failure recorded in it would not reach the parent.
    TLastError error = ReplaceFileAtomically(dir / "other.txt", std::string(1 << 20, 'n'));
    ::_exit(error.Code == ERROR_FILE_TOO_LARGE && !fstest::Exists(dir / "other.txt") ? 0 : 1);
  }
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FileSystemTest, RemoveDirectoryRemovesALinkInPlaceOfAFolderButNotItsTarget) {
  TTempDir dir;
  fstest::MakeDir(dir / "target");
  fstest::WriteFile(dir / "target/keep", "k");
  fstest::MakeLink(dir / "target", dir / "link");
  EXPECT_FALSE(RemoveDirectory(dir / "link").Failed());
  EXPECT_FALSE(fstest::Exists(dir / "link"));
  EXPECT_EQ(fstest::ReadFile(dir / "target/keep"), "k");
  fstest::WriteFile(dir / "file", "f");
  // A plain file is refused, unlike a link to a folder. The non-empty folder in the next check
  // shows that nothing is deleted recursively.
  EXPECT_EQ(RemoveDirectory(dir / "file").Code, ERROR_DIRECTORY);
  EXPECT_EQ(RemoveDirectory(dir / "target").Code, ERROR_DIR_NOT_EMPTY);
}

TEST(FileSystemTest, NewEntriesBelowADescriptorNeverWriteThroughALink) {
  TTempDir dir;
  fstest::MakeDir(dir / "outside");
  fstest::WriteFile(dir / "outside/kept", "kept");
  fstest::MakeLink(dir / "outside/kept", dir / "file-link");
  fstest::MakeLink(dir / "outside", dir / "folder-link");
  TFileDescriptor folder;
  ASSERT_FALSE(OpenDirectory(dir.Path(), folder).Failed());

  TFileDescriptor file;
  EXPECT_FALSE(CreateNewFileAt(folder.Get(), "new", 0666, file).Failed());
  EXPECT_TRUE(file.IsValid());
  // Whatever stands under the name, also a link, is refused and untouched.
  for (const char* name : {"new", "file-link", "folder-link"}) {
    SCOPED_TRACE(name);
    // The same obstacle yields two codes: ERROR_FILE_EXISTS when creating a file,
    // ERROR_ALREADY_EXISTS when making a folder.
    EXPECT_EQ(CreateNewFileAt(folder.Get(), name, 0666, file).Code, ERROR_FILE_EXISTS);
    EXPECT_EQ(MakeDirectoryAt(folder.Get(), name).Code, ERROR_ALREADY_EXISTS);
  }
  EXPECT_EQ(fstest::ReadFile(dir / "outside/kept"), "kept");
  EXPECT_FALSE(MakeDirectoryAt(folder.Get(), "sub").Failed());
  TFileStatus status;
  ASSERT_FALSE(GetFileStatus(dir / "sub", false, status).Failed());
  EXPECT_TRUE(status.IsDirectory());
}

TEST(FileSystemTest, MountPointsAreTheDriveRoots) {
  EXPECT_TRUE(IsMountPoint("/"));
  EXPECT_TRUE(IsMountPoint("/proc"));
  EXPECT_TRUE(IsMountPoint("/proc/"));
  TTempDir dir;
  EXPECT_FALSE(IsMountPoint(dir.Path()));
  // A path that does not exist is answered with false, as the function has no error result. The
  // two checks after it expect the temporary folder to lie on a local disk or memory file system.
  EXPECT_FALSE(IsMountPoint(dir / "missing"));
  EXPECT_FALSE(IsOnNetworkFileSystem(dir.Path()));
  EXPECT_FALSE(IsOnOpticalDiscFileSystem(dir.Path()));
}

TEST(FileSystemTest, OwnersAsSidTexts) {
  EXPECT_EQ(UserSidText(1000), "S-1-22-1-1000");
  EXPECT_EQ(GroupSidText(100), "S-1-22-2-100");
  uid_t uid = 0;
  // The largest 32-bit number is accepted here, although ParsePosixSid refuses it. One more,
  // 4294967296, no longer fits and is refused below, as are group SIDs, missing digits and
  // trailing letters.
  EXPECT_TRUE(UidFromSidText("S-1-22-1-4294967295", uid));
  EXPECT_EQ(uid, 4294967295u);
  for (const char* bad :
       {"S-1-22-1-", "S-1-22-2-5", "S-1-5-32-544", "S-1-22-1-12x", "S-1-22-1-4294967296"})
    EXPECT_FALSE(UidFromSidText(bad, uid)) << bad;
  EXPECT_EQ(UserNameOfUid(0), "root");
  ASSERT_TRUE(UidOfUserName("root", uid));
  EXPECT_EQ(uid, 0u);
  EXPECT_FALSE(UidOfUserName("no-such-user-here", uid));
}

TEST(FileSystemTest, LocksOfOtherOpenFilesAreSeen) {
  TTempDir dir;
  const std::string file = dir / "locked";
  fstest::WriteFile(file, "x");
  TFileDescriptor probe(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(HasConflictingLock(probe.Get()));
  TFileDescriptor holder(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  // Zeroed fields matter: l_start 0 with l_len 0 covers the whole file, and open-file-description
  // locks require l_pid to be 0. Such a lock belongs to the open file, so a second open in the
  // same process conflicts with it; a classic process-owned lock would not.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(holder.Get(), F_OFD_SETLK, &lock), 0);
  EXPECT_TRUE(HasConflictingLock(probe.Get()));
  holder.Close();
  EXPECT_FALSE(HasConflictingLock(probe.Get()));
}

} // namespace
// Deep trees hold paths longer than the kernel takes in one call (PATH_MAX);
// their files are still found, stated and read.
TEST(FileSystemTest, PathsLongerThanTheKernelTakesAreStatedAndOpened) {
  TTempDir dir;
  const std::string component(200, 'd');
  std::string path = dir.Path();
  int at = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  // Going down one 200-byte component at a time keeps each call's path short. Each round adds 201
  // bytes, so about 41 levels pass 8192, twice the PATH_MAX of 4096.
  while (path.size() < 2 * PATH_MAX) {
    ASSERT_EQ(::mkdirat(at, component.c_str(), 0755), 0);
    const int next = ::openat(at, component.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    ASSERT_GE(next, 0);
    at = next;
    path += "/" + component;
  }
  const int file = ::openat(at, "deep.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ::close(at);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, "hello", 5), 5);
  ::close(file);
  path += "/deep.txt";

  TFileStatus status;
  ASSERT_FALSE(GetFileStatus(path, true, status).Failed());
  EXPECT_TRUE(status.IsRegularFile());
  EXPECT_EQ(status.Size, 5u);
  TFileDescriptor opened;
  ASSERT_FALSE(OpenForReading(path, opened).Failed());
  std::string data;
  ASSERT_FALSE(ReadToEnd(opened.Get(), data).Failed());
  EXPECT_EQ(data, "hello");
  // A missing file deep down still reports that it is missing.
  const TLastError missing = GetFileStatus(path + ".gone", true, status);
  // Handing the long path straight to the kernel would give ENAMETOOLONG; ENOENT shows that the
  // search really reached the last folder.
  EXPECT_EQ(missing.Errno, ENOENT);
  EXPECT_EQ(OpenForReading(path + ".gone", opened).Errno, ENOENT);
}

} // namespace norvane
