// Copies and moves on real files: content, mode and times checked with cmp(1)
// and stat(1), moves across file systems (/tmp and /dev/shm), and failures in
// the middle (a full tmpfs, a folder the mover may not write) that must lose
// neither the source nor an existing target.
#include "platform/FileCopy.h"

#include "FileSystemTestSupport.h"
#include "platform/FileMetadata.h"
#include "platform/FileSystem.h"
#include "tests/support/WritableNtfsMount.h"

#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace norvane {
namespace {

using fstest::Exists;
using fstest::FolderEntries;
using fstest::ReadFile;
using fstest::RunCommand;
using fstest::ShellQuote;
using fstest::TOtherFileSystemDir;
using fstest::TTempDir;
using fstest::WriteFile;

std::string RandomBytes(size_t pSize, unsigned pSeed) {
  std::mt19937 random(pSeed);
  std::string bytes(pSize, '\0');
  for (char& c : bytes)
    c = static_cast<char>(random());
  return bytes;
}

// "mode mtime atime" as stat(1) prints them. Ask before cmp(1) reads the
// file: reading may move the access time on.
std::string StatModeAndTimes(const std::string& pPath) {
  return RunCommand("stat -c '%a %.9Y %.9X' " + ShellQuote(pPath));
}

bool SameBytes(const std::string& pFirst, const std::string& pSecond) {
  return RunCommand("cmp -s " + ShellQuote(pFirst) + " " + ShellQuote(pSecond) + " && echo same") ==
         "same";
}

void SetTimes(const std::string& pPath, time_t pAccess, time_t pWrite) {
  const struct timespec times[2] = {{pAccess, 123456789}, {pWrite, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, pPath.c_str(), times, 0), 0);
}

// A small tmpfs (64 KB) of our own, for copies that run out of space.
class TSmallTmpfs {
public:
  TSmallTmpfs() {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvane-full-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      return;
    fPath = pattern;
    fMounted = ::mount("tmpfs", fPath.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~TSmallTmpfs() {
    if (fMounted)
      ::umount2(fPath.c_str(), MNT_DETACH);
    if (!fPath.empty())
      ::rmdir(fPath.c_str());
  }
  bool Mounted() const { return fMounted; }
  std::string operator/(std::string_view pName) const { return fPath + "/" + std::string(pName); }
  const std::string& Path() const { return fPath; }

private:
  std::string fPath;
  bool fMounted = false;
};

class FileCopyTest : public ::testing::Test {
protected:
  TTempDir fDir;
  TOtherFileSystemDir fOther;

  std::string MakeSource(const std::string& pPath, size_t pSize, mode_t pMode) {
    WriteFile(pPath, RandomBytes(pSize, static_cast<unsigned>(pSize)));
    ::chmod(pPath.c_str(), pMode);
    SetTimes(pPath, 1000000000, 1200000000);
    return StatModeAndTimes(pPath);
  }
};

TEST_F(FileCopyTest, CopyKeepsContentModeAndTimesOnBothFileSystems) {
  const std::string source = fDir / "source.bin";
  // Larger than one copy step, so the loop runs more than once.
  MakeSource(source, 3 * 1024 * 1024 + 17, 0640);
  std::vector<std::string> folders = {fDir.Path()};
  if (std::string other = fOther.PathBeside(fDir.Path()); !other.empty())
    folders.push_back(other);
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    const std::string target = folder + "/copy.bin";
    // cmp(1) of the run before read the source and so moved its access time.
    const std::string expected = StatModeAndTimes(source);
    ASSERT_FALSE(CopyFileContent(source, target).Failed());
    EXPECT_EQ(StatModeAndTimes(target), expected);
    EXPECT_TRUE(SameBytes(source, target));
  }
}

// A cancel asked after the first piece of a large file stops the copy
// there: ERROR_CANCELLED, nothing of the new file left (not even a
// temporary one beside it), an existing target as it was, the source
// untouched; on both file systems and for a sparse source too (its data
// pieces are cut the same way).
TEST_F(FileCopyTest, ACancelBetweenPiecesStopsTheCopyAndLeavesNoPartOfIt) {
  const std::string dense = fDir / "dense.bin";
  MakeSource(dense, 24 * 1024 * 1024 + 5, 0644);
  const std::string sparse = fDir / "sparse.bin";
  WriteFile(sparse, RandomBytes(12 * 1024 * 1024, 7));
  ASSERT_EQ(::truncate(sparse.c_str(), 200 * 1024 * 1024), 0);
  std::vector<std::string> folders = {fDir.Path() + "/into"};
  std::filesystem::create_directories(folders[0]);
  if (std::string other = fOther.PathBeside(fDir.Path()); !other.empty())
    folders.push_back(other);
  for (const std::string& source : {dense, sparse})
    for (const std::string& folder : folders)
      for (const bool replace : {false, true}) {
        SCOPED_TRACE(source + " into " + folder + (replace ? ", over an old file" : ""));
        const std::string target = folder + "/copy.bin";
        if (replace)
          WriteFile(target, "the old file");
        const std::string before = RunCommand("md5sum < " + ShellQuote(source));
        TCopyContentOptions options;
        options.FailIfExists = !replace;
        uint64_t written = 0;
        int asked = 0;
        options.OnWritten = [&](uint64_t pBytes) { written += pBytes; };
        options.Cancelled = [&] { return ++asked >= 1; };
        const TLastError error = CopyFileContent(source, target, options);
        EXPECT_EQ(error.Code, ERROR_CANCELLED);
        EXPECT_EQ(asked, 1) << "asked once, after the first piece";
        EXPECT_GT(written, 0u);
        EXPECT_LE(written, 4u * 1024 * 1024) << "no more than one piece was written";
        if (replace)
          EXPECT_EQ(ReadFile(target), "the old file");
        else
          EXPECT_FALSE(Exists(target));
        EXPECT_EQ(FolderEntries(folder).size(), replace ? 1u : 0u) << "nothing beside it";
        EXPECT_EQ(RunCommand("md5sum < " + ShellQuote(source)), before);
        std::filesystem::remove(target);
      }
  // A file that fits one piece is complete once it is written: the cancel
  // does not take it back.
  const std::string small = fDir / "small.bin";
  MakeSource(small, 1024 * 1024 - 3, 0644);
  TCopyContentOptions options;
  options.Cancelled = [] { return true; };
  ASSERT_FALSE(CopyFileContent(small, fDir / "small copy.bin", options).Failed());
  EXPECT_TRUE(SameBytes(small, fDir / "small copy.bin"));
}

TEST_F(FileCopyTest, CopyReadsPseudoFilesThatReportNoSize) {
  const std::string target = fDir / "status";
  ASSERT_FALSE(CopyFileContent("/proc/self/status", target).Failed());
  EXPECT_NE(ReadFile(target).find("Pid:"), std::string::npos);
}

TEST_F(FileCopyTest, CopyOntoExistingTargetReplacesOnlyWhenAllowed) {
  const std::string source = fDir / "new.txt";
  const std::string target = fDir / "old.txt";
  WriteFile(source, "new content");
  WriteFile(target, "old content");
  TCopyContentOptions refuse;
  refuse.FailIfExists = true;
  TLastError error = CopyFileContent(source, target, refuse);
  EXPECT_EQ(error.Code, ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadFile(target), "old content");
  ASSERT_FALSE(CopyFileContent(source, target).Failed());
  EXPECT_EQ(ReadFile(target), "new content");
  EXPECT_EQ(ReadFile(source), "new content");
  EXPECT_EQ(FolderEntries(fDir.Path()), (std::vector<std::string>{"new.txt", "old.txt"}));
}

TEST_F(FileCopyTest, CopyErrorsTellWhatIsWrong) {
  const std::string source = fDir / "file";
  WriteFile(source, "x");
  fstest::MakeDir(fDir / "folder");
  struct TCase {
    std::string Source;
    std::string Target;
    uint32_t Code;
  };
  const std::vector<TCase> cases = {
      {source, fDir / "folder", ERROR_ACCESS_DENIED},          // target is a folder
      {source, fDir / "missing/file", ERROR_PATH_NOT_FOUND},   // its folder is missing
      {fDir / "nothing", fDir / "copy", ERROR_FILE_NOT_FOUND}, // no source
      {fDir / "folder", fDir / "copy", ERROR_ACCESS_DENIED},   // source is a folder
      {source, source, ERROR_SHARING_VIOLATION},               // onto itself
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Source + " -> " + test.Target);
    EXPECT_EQ(CopyFileContent(test.Source, test.Target).Code, test.Code);
  }
  EXPECT_EQ(ReadFile(source), "x");
  EXPECT_EQ(FolderEntries(fDir.Path()), (std::vector<std::string>{"file", "folder"}));
}

TEST_F(FileCopyTest, CopyCarriesNamedStreams) {
  const std::string source = fDir / "streams";
  WriteFile(source, "data");
  if (::setxattr(source.c_str(), "user.comment", "hello", 5, 0) != 0)
    GTEST_SKIP() << "no user extended attributes on " << fDir.Path();
  const std::string target = fDir / "copy";
  ASSERT_FALSE(CopyFileContent(source, target).Failed());
  std::vector<TNamedStream> streams;
  ASSERT_FALSE(ListNamedStreams(target, streams).Failed());
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].Name, "comment");
  EXPECT_EQ(streams[0].Size, 5u);
}

TEST_F(FileCopyTest, CopyThatRunsOutOfSpaceKeepsTheOldTarget) {
  TSmallTmpfs full;
  if (!full.Mounted())
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  const std::string source = fDir / "big";
  WriteFile(source, RandomBytes(1024 * 1024, 1));
  const std::string target = full / "target";
  WriteFile(target, "the old target");
  const TLastError error = CopyFileContent(source, target);
  EXPECT_EQ(error.Code, ERROR_DISK_FULL);
  EXPECT_EQ(ReadFile(target), "the old target");
  EXPECT_EQ(FolderEntries(full.Path()), std::vector<std::string>{"target"});
}

TEST_F(FileCopyTest, MoveNeverReplacesUnlessAsked) {
  std::vector<std::string> folders = {fDir.Path()};
  if (std::string other = fOther.PathBeside(fDir.Path()); !other.empty())
    folders.push_back(other);
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    const std::string source = fDir / "source";
    const std::string target = folder + "/target";
    WriteFile(source, "source");
    WriteFile(target, "target");
    for (const uint32_t flags : {0u, MOVEFILE_COPY_ALLOWED}) {
      EXPECT_EQ(MoveFileEntry(source, target, flags).Code, ERROR_ALREADY_EXISTS);
      EXPECT_EQ(ReadFile(source), "source");
      EXPECT_EQ(ReadFile(target), "target");
    }
    ASSERT_FALSE(
        MoveFileEntry(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED).Failed());
    EXPECT_FALSE(Exists(source));
    EXPECT_EQ(ReadFile(target), "source");
    ::unlink(target.c_str());
  }
}

TEST_F(FileCopyTest, MoveAcrossFileSystemsKeepsContentModeAndTimes) {
  const std::string other = fOther.PathBeside(fDir.Path());
  if (other.empty())
    GTEST_SKIP() << "no second file system (/dev/shm) to move to";
  const std::string source = fDir / "moved.bin";
  MakeSource(source, 2 * 1024 * 1024 + 3, 0604);
  const std::string copy = fDir / "reference.bin";
  ASSERT_EQ(RunCommand("cp " + ShellQuote(source) + " " + ShellQuote(copy) + " && echo ok"), "ok");
  SetTimes(source, 1000000000, 1200000000); // cp(1) read it
  const std::string expected = StatModeAndTimes(source);
  const std::string target = other + "/moved.bin";
  EXPECT_EQ(MoveFileEntry(source, target, 0).Code, ERROR_NOT_SAME_DEVICE);
  EXPECT_TRUE(Exists(source));
  ASSERT_FALSE(MoveFileEntry(source, target, MOVEFILE_COPY_ALLOWED).Failed());
  EXPECT_FALSE(Exists(source));
  EXPECT_EQ(StatModeAndTimes(target), expected);
  EXPECT_TRUE(SameBytes(copy, target));
  EXPECT_EQ(FolderEntries(other), std::vector<std::string>{"moved.bin"});
}

TEST_F(FileCopyTest, MoveAcrossFileSystemsOfALinkMovesTheLink) {
  const std::string other = fOther.PathBeside(fDir.Path());
  if (other.empty())
    GTEST_SKIP() << "no second file system (/dev/shm) to move to";
  fstest::MakeLink("some/where", fDir / "link");
  ASSERT_FALSE(MoveFileEntry(fDir / "link", other + "/link", MOVEFILE_COPY_ALLOWED).Failed());
  std::string text;
  ASSERT_FALSE(ReadSymbolicLink(other + "/link", text).Failed());
  EXPECT_EQ(text, "some/where");
  EXPECT_FALSE(std::filesystem::is_symlink(fDir / "link"));
}

TEST_F(FileCopyTest, MoveThatRunsOutOfSpaceLosesNothing) {
  TSmallTmpfs full;
  if (!full.Mounted())
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  const std::string source = fDir / "big";
  const std::string content = RandomBytes(1024 * 1024, 2);
  WriteFile(source, content);
  const std::string target = full / "target";
  WriteFile(target, "the old target");
  for (const uint32_t flags :
       {MOVEFILE_COPY_ALLOWED, MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING}) {
    SCOPED_TRACE(flags);
    const TLastError error = MoveFileEntry(source, target, flags);
    EXPECT_TRUE(error.Failed());
    EXPECT_EQ(ReadFile(source), content);
    EXPECT_EQ(ReadFile(target), "the old target");
    EXPECT_EQ(FolderEntries(full.Path()), std::vector<std::string>{"target"});
  }
  ::unlink(target.c_str());
  EXPECT_EQ(MoveFileEntry(source, target, MOVEFILE_COPY_ALLOWED).Code, ERROR_DISK_FULL);
  EXPECT_EQ(ReadFile(source), content);
  EXPECT_TRUE(FolderEntries(full.Path()).empty());
}

TEST_F(FileCopyTest, MoveIntoAFolderTheMoverMayNotWriteLosesNothing) {
  const std::string other = fOther.PathBeside(fDir.Path());
  if (other.empty())
    GTEST_SKIP() << "no second file system (/dev/shm) to move from";
  // Source on tmpfs, writable for everyone; the target folder read-only.
  const std::string sourceFolder = other + "/from";
  fstest::MakeDir(sourceFolder, 0777);
  ::chmod(sourceFolder.c_str(), 0777);
  const std::string source = sourceFolder + "/file";
  WriteFile(source, "precious");
  ::chmod(source.c_str(), 0666);
  const std::string locked = fDir / "locked";
  fstest::MakeDir(locked, 0555);
  ::chmod(other.c_str(), 0777);
  const std::string result = fstest::RunUnprivileged(fDir.Path(), [&] {
    const TLastError error = MoveFileEntry(source, locked + "/file", MOVEFILE_COPY_ALLOWED);
    return std::to_string(error.Code);
  });
  EXPECT_EQ(result, std::to_string(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadFile(source), "precious");
  EXPECT_TRUE(FolderEntries(locked).empty());
}

TEST_F(FileCopyTest, MoveOntoAnotherNameOfTheSameFile) {
  const std::string source = fDir / "one";
  const std::string target = fDir / "two";
  WriteFile(source, "shared");
  ASSERT_EQ(::link(source.c_str(), target.c_str()), 0);
  EXPECT_EQ(MoveFileEntry(source, target, 0).Code, ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(Exists(source));
  ASSERT_FALSE(MoveFileEntry(source, target, MOVEFILE_REPLACE_EXISTING).Failed());
  EXPECT_FALSE(Exists(source));
  EXPECT_EQ(ReadFile(target), "shared");
}

// Other spellings of the entry pFolder/pName: through a link to the folder,
// with "//", "/./" and "..", and through a bind mount of the folder where
// the test may make one (pBind, unmounted by the caller).
std::vector<std::string> SpellingsOf(const std::string& pBase, const std::string& pFolder,
                                     const std::string& pName, std::string& pBind) {
  fstest::MakeLink(pFolder, pBase + "/link-to-folder");
  fstest::MakeDir(pBase + "/other");
  std::vector<std::string> spellings = {
      pBase + "/link-to-folder/" + pName, pFolder + "//" + pName, pFolder + "/./" + pName,
      pBase + "/other/../" + std::filesystem::path(pFolder).filename().string() + "/" + pName};
  pBind = pBase + "/bind";
  fstest::MakeDir(pBind);
  if (::mount(pFolder.c_str(), pBind.c_str(), nullptr, MS_BIND, nullptr) == 0)
    spellings.push_back(pBind + "/" + pName);
  else
    pBind.clear();
  return spellings;
}

TEST_F(FileCopyTest, MoveAndCopyOntoTheSameEntryByAnotherPathLeaveItAlone) {
  const std::string folder = fDir / "s";
  fstest::MakeDir(folder);
  const std::string source = folder + "/a";
  WriteFile(source, "data");
  std::string bind;
  const std::vector<std::string> spellings = SpellingsOf(fDir.Path(), folder, "a", bind);
  for (const std::string& spelled : spellings) {
    SCOPED_TRACE(spelled);
    for (const uint32_t flags : {0u, MOVEFILE_COPY_ALLOWED, MOVEFILE_REPLACE_EXISTING,
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED}) {
      EXPECT_EQ(MoveFileEntry(source, spelled, flags).Code, ERROR_ALREADY_EXISTS) << flags;
      EXPECT_EQ(ReadFile(source), "data");
    }
    for (const bool failIfExists : {false, true}) {
      TCopyContentOptions options;
      options.FailIfExists = failIfExists;
      EXPECT_TRUE(CopyFileContent(source, spelled, options).Failed());
      EXPECT_EQ(ReadFile(source), "data");
    }
  }
  // A link onto the file it points to would leave a link to itself.
  fstest::MakeDir(fDir / "t");
  fstest::MakeLink("../s/a", fDir / "t/a");
  EXPECT_EQ(MoveFileEntry(fDir / "t/a", source, MOVEFILE_REPLACE_EXISTING).Code,
            ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadFile(source), "data");
  if (!bind.empty())
    ::umount2(bind.c_str(), MNT_DETACH);
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"a"});
}

TEST_F(FileCopyTest, CopyOntoALinkReplacesTheLinkAndNotWhatItPointsTo) {
  const std::string source = fDir / "new.txt";
  const std::string outside = fDir / "outside.txt";
  const std::string target = fDir / "in/target.txt";
  WriteFile(source, "new content");
  WriteFile(outside, "outside content");
  fstest::MakeDir(fDir / "in");
  fstest::MakeLink(outside, target);
  ASSERT_FALSE(CopyFileContent(source, target).Failed());
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(ReadFile(target), "new content");
  EXPECT_EQ(ReadFile(outside), "outside content");
}

TEST_F(FileCopyTest, CopyKeepsOnlyWhatItsOptionsAsk) {
  const std::string source = fDir / "source";
  WriteFile(source, "content");
  ::chmod(source.c_str(), 02751);
  SetTimes(source, 1000000000, 1200000000);
  const bool streams = ::setxattr(source.c_str(), "user.comment", "hello", 5, 0) == 0;
  const mode_t mask = ::umask(022);
  struct TCase {
    bool Keep;
    std::string Mode;
  };
  for (const TCase& test : {TCase{true, "2751"}, TCase{false, "751"}}) {
    SCOPED_TRACE(test.Keep);
    const std::string target = fDir / (test.Keep ? "kept" : "plain");
    TCopyContentOptions options;
    options.FailIfExists = true;
    options.KeepMode = options.KeepTimes = options.KeepNamedStreams = test.Keep;
    ASSERT_FALSE(CopyFileContent(source, target, options).Failed());
    EXPECT_EQ(RunCommand("stat -c %a " + ShellQuote(target)), test.Mode);
    const bool oldTime = RunCommand("stat -c %Y " + ShellQuote(target)) == "1200000000";
    EXPECT_EQ(oldTime, test.Keep);
    std::vector<TNamedStream> copied;
    ASSERT_FALSE(ListNamedStreams(target, copied).Failed());
    if (streams)
      EXPECT_EQ(copied.size(), test.Keep ? 1u : 0u);
    EXPECT_EQ(ReadFile(target), "content");
  }
  ::umask(mask);
}

// Where the copies and moves run in the tests of names and renames: the
// temporary folder, a tmpfs, and an ntfs-3g mount (FUSE: neither renameat2's
// flags nor unnamed files).
struct TPlace {
  std::string Name;
  std::string Folder;
};

std::vector<TPlace> PlacesBeside(const fstest::TTempDir& pDir, fstest::TOtherFileSystemDir& pOther,
                                 std::unique_ptr<test::TWritableNtfsMount>& pNtfs) {
  std::vector<TPlace> places = {{"temporary folder", pDir / "here"}};
  fstest::MakeDir(places.back().Folder);
  if (std::string other = pOther.PathBeside(pDir.Path()); !other.empty())
    places.push_back({"other file system", other});
  pNtfs = std::make_unique<test::TWritableNtfsMount>(pDir.Path());
  if (pNtfs->Mounted())
    places.push_back({"ntfs-3g", pNtfs->Point()});
  return places;
}

TEST_F(FileCopyTest, CopiesAndMovesTakeEveryNameTheFileSystemTakes) {
  std::unique_ptr<test::TWritableNtfsMount> ntfs;
  const std::vector<TPlace> places = PlacesBeside(fDir, fOther, ntfs);
  const std::string longest(255, 'n');
  const std::string source = fDir / longest;
  for (const TPlace& place : places) {
    SCOPED_TRACE(place.Name);
    WriteFile(source, "long");
    const std::string target = place.Folder + "/" + longest;
    const auto onlyTheTarget = [&] {
      EXPECT_EQ(FolderEntries(place.Folder), std::vector<std::string>{longest})
          << "no temporary entry is left behind";
    };
    TCopyContentOptions options;
    options.FailIfExists = true;
    TLastError result = CopyFileContent(source, target, options);
    EXPECT_FALSE(result.Failed()) << result.Message();
    EXPECT_EQ(ReadFile(target), "long");
    onlyTheTarget();
    ::unlink(target.c_str());
    result = MoveFileEntry(source, target, MOVEFILE_COPY_ALLOWED);
    EXPECT_FALSE(result.Failed()) << result.Message();
    EXPECT_EQ(ReadFile(target), "long");
    onlyTheTarget();
    // Replacing: the new file renamed over the old one. (ntfs-3g 2022.10.3
    // itself leaves a stray entry when a name of 255 bytes is renamed over,
    // whoever renames.)
    WriteFile(source, "long");
    WriteFile(target, "old");
    result = CopyFileContent(source, target);
    EXPECT_FALSE(result.Failed()) << result.Message();
    EXPECT_EQ(ReadFile(target), "long");
    if (place.Name != "ntfs-3g")
      onlyTheTarget();
    ::unlink(target.c_str());
  }
}

TEST_F(FileCopyTest, RenameNoReplaceNeverReplacesOnAnyFileSystem) {
  std::unique_ptr<test::TWritableNtfsMount> ntfs;
  const std::vector<TPlace> places = PlacesBeside(fDir, fOther, ntfs);
  if (!ntfs->Mounted())
    std::cerr << "[   NOTE   ] " << test::TWritableNtfsMount::SkipReason() << "\n";
  for (const TPlace& place : places) {
    SCOPED_TRACE(place.Name);
    const std::string& folder = place.Folder;
    WriteFile(folder + "/file", "file");
    WriteFile(folder + "/taken", "taken");
    fstest::MakeDir(folder + "/folder");
    fstest::MakeDir(folder + "/full");
    WriteFile(folder + "/full/inside", "inside");
    struct TCase {
      std::string From, To;
      uint32_t Code;
    };
    const std::vector<TCase> cases = {
        {"file", "taken", ERROR_ALREADY_EXISTS},  {"folder", "taken", ERROR_ALREADY_EXISTS},
        {"folder", "full", ERROR_ALREADY_EXISTS}, {"file", "renamed", ERROR_SUCCESS},
        {"folder", "moved", ERROR_SUCCESS},       {"gone", "any", ERROR_FILE_NOT_FOUND},
    };
    for (const TCase& test : cases) {
      SCOPED_TRACE(test.From + " -> " + test.To);
      const TLastError error = RenameNoReplace(folder + "/" + test.From, folder + "/" + test.To);
      EXPECT_EQ(error.Code, test.Code) << error.Message();
    }
    EXPECT_EQ(FolderEntries(folder),
              (std::vector<std::string>{"full", "moved", "renamed", "taken"}));
    EXPECT_EQ(ReadFile(folder + "/renamed"), "file");
    EXPECT_EQ(ReadFile(folder + "/taken"), "taken");
    EXPECT_EQ(ReadFile(folder + "/full/inside"), "inside");
    for (const char* name : {"/renamed", "/taken", "/full/inside"})
      ::unlink((folder + name).c_str());
    for (const char* name : {"/full", "/moved"})
      ::rmdir((folder + name).c_str());
  }
}

TEST_F(FileCopyTest, CompareFileContentTellsEqualFromDifferent) {
  WriteFile(fDir / "a", RandomBytes(2 * 1024 * 1024, 5));
  WriteFile(fDir / "b", RandomBytes(2 * 1024 * 1024, 5));
  std::string changed = RandomBytes(2 * 1024 * 1024, 5);
  changed.back() ^= 1;
  WriteFile(fDir / "c", changed);
  WriteFile(fDir / "d", RandomBytes(2 * 1024 * 1024 + 1, 5).substr(0, 2 * 1024 * 1024 - 1));
  bool equal = false;
  ASSERT_FALSE(CompareFileContent(fDir / "a", fDir / "b", equal).Failed());
  EXPECT_TRUE(equal);
  ASSERT_FALSE(CompareFileContent(fDir / "a", fDir / "c", equal).Failed());
  EXPECT_FALSE(equal);
  ASSERT_FALSE(CompareFileContent(fDir / "a", fDir / "d", equal).Failed());
  EXPECT_FALSE(equal);
  EXPECT_EQ(CompareFileContent(fDir / "a", fDir / "none", equal).Code, ERROR_FILE_NOT_FOUND);
}

} // namespace
} // namespace norvane
