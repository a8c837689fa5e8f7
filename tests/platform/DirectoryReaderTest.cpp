// The buffered folder reader: complete listings across several buffers, a
// failed read in the middle of a folder that is never taken for its end,
// entries removed after they were listed, and links refused where asked.
#include "platform/DirectoryReader.h"

#include "tests/platform/FileSystemTestSupport.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace norvane {
namespace {

using fstest::TTempDir;

// Reads folders through a directory stream and compares the result with what was put there, with
// lstat, or with an injected read failure. Next returns false both at the end and on a failure, so
// callers must look at the error to tell the two apart; ReadAll hands that error on with the names
// gathered so far. As it gathers them in a set, a name delivered twice would not show.
std::set<std::string> ReadAll(TDirectoryStream& pStream, TLastError& pError) {
  std::set<std::string> names;
  TDirectoryRecord record;
  while (pStream.Next(record, pError))
    names.insert(std::string(record.Name));
  return names;
}

TEST(DirectoryStreamTest, ReadsAFolderLargerThanOneBufferCompletely) {
  TTempDir dir;
  std::set<std::string> expected;
  // Long names: 3000 records of about 230 bytes need eleven 64 KB reads.
  for (int i = 0; i < 3000; ++i) {
    std::string name = std::string(200, 'n') + std::to_string(i);
    fstest::WriteFile(dir / name, "");
    expected.insert(name);
  }
  fstest::MakeDir(dir / "sub");
  expected.insert("sub");
  TDirectoryStream stream;
  ASSERT_FALSE(stream.Open(AT_FDCWD, dir.Path().c_str(), false).Failed());
  TLastError error;
  EXPECT_EQ(ReadAll(stream, error), expected);
  EXPECT_FALSE(error.Failed());
  // The end stays the end.
  TDirectoryRecord record;
  EXPECT_FALSE(stream.Next(record, error));
  EXPECT_FALSE(error.Failed());
}

TEST(DirectoryStreamTest, ReportsTypeAndInodeOfEachEntry) {
  TTempDir dir;
  fstest::WriteFile(dir / "file", "x");
  fstest::MakeDir(dir / "folder");
  fstest::MakeLink("file", dir / "link");
  TDirectoryStream stream;
  ASSERT_FALSE(stream.Open(AT_FDCWD, dir.Path().c_str(), false).Failed());
  TDirectoryRecord record;
  TLastError error;
  int seen = 0;
  while (stream.Next(record, error)) {
    struct stat info {};
    // lstat, so that the link is compared by its own inode and not by that of the file it points
    // to.
    ASSERT_EQ(::lstat((dir / std::string(record.Name)).c_str(), &info), 0);
    EXPECT_EQ(record.Inode, info.st_ino) << record.Name;
    // A file system may leave the type unknown, and then there is nothing to compare.
    if (record.Type != DT_UNKNOWN) {
      EXPECT_EQ(record.Type, IFTODT(info.st_mode)) << record.Name;
    }
    TFileStatus status;
    // Only the pointer is passed, without a length, so the name has to end with a NUL where it
    // lies in the record.
    ASSERT_FALSE(stream.Status(record.Name.data(), false, status).Failed());
    EXPECT_EQ(status.Inode, info.st_ino);
    ++seen;
  }
  // The file, the folder and the link; "." and ".." would make it five.
  EXPECT_EQ(seen, 3);
}

// Global because the read function is a plain function pointer that cannot capture; a test has to
// reset it before use.
int gReadCalls = 0;
// Fails on the second call only. A record here takes 32 bytes for names such as "entry199", so 512
// bytes hold about 16 of the 200 entries and the first read cannot finish the folder.
ssize_t FailSecondRead(int pFd, void* pBuffer, size_t pSize) {
  if (++gReadCalls == 2) {
    errno = EIO;
    return -1;
  }
  // Small reads, so the folder needs several.
  return ::getdents64(pFd, pBuffer, std::min<size_t>(pSize, 512));
}

TEST(DirectoryStreamTest, AFailedReadInTheMiddleIsAnErrorNotTheEnd) {
  TTempDir dir;
  for (int i = 0; i < 200; ++i)
    fstest::WriteFile(dir / ("entry" + std::to_string(i)), "");
  TDirectoryStream stream;
  ASSERT_FALSE(stream.Open(AT_FDCWD, dir.Path().c_str(), false).Failed());
  gReadCalls = 0;
  TDirectoryReadFunction previous = SetDirectoryReadFunction(&FailSecondRead);
  TLastError error;
  std::set<std::string> names = ReadAll(stream, error);
  // Put back before the checks, so that later reads use the usual function again.
  SetDirectoryReadFunction(previous);
  EXPECT_FALSE(names.empty());
  EXPECT_LT(names.size(), 200u);
  EXPECT_TRUE(error.Failed());
  EXPECT_EQ(error.Errno, EIO);
  // Asked again, it still fails rather than pretending the folder ended.
  TDirectoryRecord record;
  // The usual read function would succeed by now, so this failure must come from what the stream
  // remembers.
  EXPECT_FALSE(stream.Next(record, error));
  EXPECT_EQ(error.Errno, EIO);
}

TEST(DirectoryStreamTest, StatusOfAnEntryRemovedAfterListingIsFileNotFound) {
  TTempDir dir;
  fstest::WriteFile(dir / "gone", "");
  TDirectoryStream stream;
  ASSERT_FALSE(stream.Open(AT_FDCWD, dir.Path().c_str(), false).Failed());
  TDirectoryRecord record;
  TLastError error;
  ASSERT_TRUE(stream.Next(record, error));
  ASSERT_EQ(::unlink((dir / "gone").c_str()), 0);
  TFileStatus status;
  // The status is looked up by name at this moment, not taken from the listing.
  EXPECT_EQ(stream.Status(record.Name.data(), false, status).Code, ERROR_FILE_NOT_FOUND);
}

TEST(DirectoryStreamTest, OpenRefusesALinkUnlessAskedToFollowIt) {
  TTempDir dir;
  fstest::MakeDir(dir / "real");
  fstest::MakeLink("real", dir / "link");
  fstest::WriteFile(dir / "file", "");
  TDirectoryStream stream;
  // The same stream is opened again and again below, after failures as well as successes.
  EXPECT_TRUE(stream.Open(AT_FDCWD, (dir / "link").c_str(), false).Failed());
  EXPECT_FALSE(stream.Open(AT_FDCWD, (dir / "link").c_str(), true).Failed());
  EXPECT_EQ(stream.Open(AT_FDCWD, (dir / "missing").c_str(), false).Code, ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(stream.Open(AT_FDCWD, (dir / "file").c_str(), false).Code, ERROR_DIRECTORY);
  // Relative to an open folder.
  TDirectoryStream parent;
  ASSERT_FALSE(parent.Open(AT_FDCWD, dir.Path().c_str(), false).Failed());
  // The bare name is resolved against the parent's descriptor, so the parent must still be open
  // here.
  EXPECT_FALSE(stream.Open(parent.Descriptor(), "real", false).Failed());
}

} // namespace
} // namespace norvane
