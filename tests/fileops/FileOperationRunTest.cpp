// The file-operation run against real tools: trees with awkward names copied
// and moved (diff -r), the undo script checked by shellcheck and run by dash,
// moves across file systems, many writers aiming at one name, the collision
// rules, and the log of a cancelled run.
#include "FileOpsTestSupport.h"
#include "RemoteRootSupport.h"

#include "fileops/FileOperations.h"
#include "model/RemoteStorageInterfaces.h"
#include "services/Progress.h"
#include "tests/model/RootTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <filesystem>
#include <sys/mount.h>
#include <sys/stat.h>
#include <set>
#include <thread>

namespace norvane {
namespace {

using namespace fileopstest;
namespace fs = std::filesystem;

constexpr auto kMove = TFileOperationType::MoveOperation;
constexpr auto kCopy = TFileOperationType::CopyOperation;

TEST(FileOperationRun, CopyAndMoveOfAwkwardNamesAreUndoneByTheScriptUnderDash) {
  TTempFolder base;
  MakeAwkwardTree(base / "src/tree");
  ASSERT_EQ(Shell("cp -a " + Sh(base / "src") + " " + Sh(base / "before")), 0);
  // Names, sizes, modes and contents of the tree, as find and sha256sum see it.
  const auto listing = [&](const std::string& pFolder) {
    std::string text;
    EXPECT_EQ(Shell("cd " + Sh(pFolder) + " && find . -printf '%P %s %m\\n' | sort && " +
                        "find . -type f -print0 | sort -z | xargs -0 sha256sum",
                    &text),
              0);
    return text;
  };
  const std::string treeBefore = listing(base / "src");
  const std::string undo = base / "undo.sh";
  const std::string log = base / "ops.log";

  auto copy = Options(kCopy, base / "copy");
  copy.CreateUndoScript = true;
  copy.UndoScriptName = undo;
  copy.CreateLogFile = true;
  copy.LogFileName = log;
  auto copied = RunAndWait({Item(base / "src/tree")}, copy);
  EXPECT_TRUE(copied->Failed().empty());
  std::string output;
  EXPECT_EQ(Shell("diff -r --no-dereference " + Sh(base / "src/tree") + " " +
                      Sh(base / "copy/tree"),
                  &output),
            0)
      << output;

  auto move = Options(kMove, base / "moved");
  move.CreateUndoScript = true;
  move.UndoScriptName = undo;
  auto moved = RunAndWait({Item(base / "src/tree")}, move);
  EXPECT_TRUE(moved->Failed().empty());
  EXPECT_EQ(Shell("diff -r --no-dereference " + Sh(base / "before/tree") + " " +
                      Sh(base / "moved/tree"),
                  &output),
            0)
      << output;
  EXPECT_FALSE(Exists(base / "src/tree")) << "the moved folder is removed at its old place";

  // The newest run's block comes first: the move is undone before the copy.
  const std::string script = ReadFile(undo);
  EXPECT_TRUE(script.starts_with("#!/bin/sh\n"));
  EXPECT_LT(script.find("mv -n -- "), script.find("rm -f -- ")) << script;
  EXPECT_EQ(Shell("shellcheck -s sh " + Sh(undo), &output), 0) << output;
  EXPECT_EQ(Shell("cd " + Sh(base.Path()) + " && dash " + Sh(undo), &output), 0) << output;
  EXPECT_EQ(Shell("diff -r --no-dereference " + Sh(base / "before") + " " + Sh(base / "src"),
                  &output),
            0)
      << output;
  EXPECT_EQ(listing(base / "src"), treeBefore);
  EXPECT_FALSE(Exists(base / "copy")) << "the folders the runs made are removed again";
  EXPECT_FALSE(Exists(base / "moved"));
  EXPECT_FALSE(Exists(undo + ".previous"));
  // No name ran as a command: nothing new appeared in the folder.
  EXPECT_EQ(Shell("cd " + Sh(base.Path()) + " && ls -A | sort | tr '\\n' ' '", &output), 0);
  EXPECT_EQ(output, "before ops.log src undo.sh ");
}

/// A folder on another file system than pOther: a tmpfs this test mounts,
/// else /dev/shm when it differs; empty with pReason when neither works.
class TOtherFileSystem {
public:
  TOtherFileSystem(const TTempFolder& pBase, const std::string& pOther, std::string& pReason) {
    fMountPoint = pBase / "mnt";
    fs::create_directories(fMountPoint);
    if (::mount("tmpfs", fMountPoint.c_str(), "tmpfs", 0, "size=4m") == 0) {
      fMounted = true;
      fPath = fMountPoint;
      return;
    }
    const int error = errno;
    struct stat here {}, shm {};
    if (::stat(pOther.c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 &&
        here.st_dev != shm.st_dev) {
      fFolder = std::make_unique<TTempFolder>("/dev/shm");
      fPath = fFolder->Path();
      return;
    }
    pReason = std::string("no tmpfs could be mounted (") + std::strerror(error) +
              ") and /dev/shm is on the same file system as the work folder";
  }
  ~TOtherFileSystem() {
    if (fMounted)
      ::umount2(fMountPoint.c_str(), MNT_DETACH);
  }
  const std::string& Path() const { return fPath; }
  /// Whether the folder is the small tmpfs of this test (4 MiB).
  bool Small() const { return fMounted; }

private:
  std::string fMountPoint, fPath;
  bool fMounted = false;
  std::unique_ptr<TTempFolder> fFolder;
};

TEST(FileOperationRun, MoveAcrossFileSystemsRemovesSourcesOnlyAfterTheCopyArrived) {
  // The work folder's disk (the test's working folder), not /tmp.
  TTempFolder base(fs::current_path().string());
  std::string reason;
  TOtherFileSystem other(base, base.Path(), reason);
  if (other.Path().empty())
    GTEST_SKIP() << reason;
  std::string output;
  ASSERT_EQ(Shell("findmnt -no FSTYPE -T " + Sh(other.Path()), &output), 0);
  MakeAwkwardTree(base / "src/tree");
  ASSERT_EQ(Shell("cp -a " + Sh(base / "src") + " " + Sh(base / "before")), 0);

  auto run = RunAndWait({Item(base / "src/tree")}, Options(kMove, other.Path() + "/in"));
  EXPECT_TRUE(run->Failed().empty());
  EXPECT_EQ(Shell("diff -r --no-dereference " + Sh(base / "before/tree") + " " +
                      Sh(other.Path() + "/in/tree"),
                  &output),
            0)
      << output;
  EXPECT_FALSE(Exists(base / "src/tree"));

  if (!other.Small())
    return;
  // A copy that cannot arrive (the target file system is full) leaves the
  // source as it was and no part of it at the target.
  WriteFile(base / "big/huge.bin", std::string(6 << 20, 'x'));
  auto full = RunAndWait({Item(base / "big/huge.bin")}, Options(kMove, other.Path() + "/full"));
  EXPECT_EQ(full->Failed().size(), 1u);
  EXPECT_TRUE(full->Affected().empty());
  EXPECT_EQ(fs::file_size(base / "big/huge.bin"), 6u << 20);
  EXPECT_FALSE(Exists(other.Path() + "/full/huge.bin"));
  EXPECT_EQ(Shell("ls -A " + Sh(other.Path() + "/full"), &output), 0);
  EXPECT_EQ(output, "") << "no temporary file is left behind";
}

/// 16 sources of one name, each with its own content.
THierarchicalObjects SixteenSources(const TTempFolder& pBase) {
  THierarchicalObjects items;
  for (int i = 0; i < 16; ++i) {
    const std::string path = pBase / ("x" + std::to_string(i) + "/data/a.txt");
    WriteFile(path, "source " + std::to_string(i) + "\n");
    items.push_back(Item(path));
  }
  return items;
}

void ExpectOneWinner(const TTempFolder& pBase, const std::string& pTarget,
                     const std::vector<std::string>& pLogLines) {
  std::string output;
  ASSERT_EQ(Shell("find " + Sh(pBase / "dst") + " -type f | wc -l", &output), 0);
  EXPECT_EQ(output, "1\n") << "exactly one file arrives";
  const std::string content = ReadFile(pTarget);
  int matches = 0;
  for (int i = 0; i < 16; ++i)
    matches += content == "source " + std::to_string(i) + "\n" ? 1 : 0;
  EXPECT_EQ(matches, 1) << "the file is one source, whole: " << content;
  EXPECT_EQ(CountContaining(pLogLines, "Success."), 1);
  EXPECT_EQ(CountContaining(pLogLines, "Skipped. The destination already exists."), 15);
}

TEST(FileOperationRun, SixteenWritersOfOneNameUnderKeepExistingOverwriteNothing) {
  // A few rounds of each: the race is between the item threads of one run.
  for (int level : {-1, 0, -1, 0, -1, 0}) {
    SCOPED_TRACE(level);
    TTempFolder base;
    THierarchicalObjects items = SixteenSources(base);
    // Level 0 keeps the whole path: a level that keeps only "data/a.txt".
    const int keep = level == -1 ? -1
                                 : static_cast<int>(std::count(base.Path().begin(),
                                                               base.Path().end(), '/')) +
                                       2;
    auto options = Options(kCopy, base / "dst", TFileCollisionBehavior::KeepExisting, keep);
    options.CreateLogFile = true;
    options.LogFileName = base / "ops.log";
    auto run = RunAndWait(items, options);
    EXPECT_EQ(run->Affected().size(), 1u);
    EXPECT_EQ(run->Skipped().size(), 15u);
    EXPECT_TRUE(run->Failed().empty());
    ExpectOneWinner(base, level == -1 ? base / "dst/a.txt" : base / "dst/data/a.txt",
                    Lines(ReadFile(base / "ops.log")));
  }
}

TEST(FileOperationRun, SixteenParallelRunsOfOneNameUnderKeepExistingOverwriteNothing) {
  TTempFolder base;
  THierarchicalObjects items = SixteenSources(base);
  auto options = Options(kCopy, base / "dst");
  options.CreateLogFile = true;
  options.LogFileName = base / "ops.log";
  std::vector<std::shared_ptr<TFileOperationRun>> runs;
  for (const auto& item : items)
    runs.push_back(TFileOperation::Execute({item}, options, nullptr));
  for (const auto& run : runs)
    ASSERT_TRUE(run->WaitFor(600000));
  ExpectOneWinner(base, base / "dst/a.txt", Lines(ReadFile(base / "ops.log")));
}

void SetModified(const std::string& pPath, int64_t pSeconds) {
  const timespec times[2] = {{pSeconds, 0}, {pSeconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, pPath.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(FileOperationRun, CollisionRulesDecideEachExistingTarget) {
  TTempFolder base;
  const std::string source = base / "src/report.docx";
  const std::string target = base / "dst/report.docx";

  // Three runs that rename the existing file: backups 0 (newest) to 2.
  WriteFile(target, "v0");
  for (int version = 1; version <= 3; ++version) {
    WriteFile(source, "v" + std::to_string(version));
    auto run = RunAndWait({Item(source)},
                          Options(kCopy, base / "dst", TFileCollisionBehavior::RenameExisting));
    EXPECT_TRUE(run->Failed().empty());
  }
  EXPECT_EQ(ReadFile(target), "v3");
  EXPECT_EQ(ReadFile(base / "dst/report.bak0.docx"), "v2");
  EXPECT_EQ(ReadFile(base / "dst/report.bak1.docx"), "v1");
  EXPECT_EQ(ReadFile(base / "dst/report.bak2.docx"), "v0");

  // Replace-older: a source 1 s older replaces (2 s tolerance), 3 s older
  // is skipped.
  struct TCase {
    int64_t SourceOlderBy;
    bool Replaced;
  };
  for (const TCase& c : {TCase{1, true}, TCase{3, false}, TCase{-5, true}}) {
    SCOPED_TRACE(c.SourceOlderBy);
    WriteFile(base / "old/t.txt", "target");
    WriteFile(base / "new/t.txt", "source");
    SetModified(base / "old/t.txt", 1'700'000'000);
    SetModified(base / "new/t.txt", 1'700'000'000 - c.SourceOlderBy);
    auto run = RunAndWait({Item(base / "new/t.txt")},
                          Options(kCopy, base / "old", TFileCollisionBehavior::ReplaceOlderExisting));
    EXPECT_EQ(ReadFile(base / "old/t.txt"), c.Replaced ? "source" : "target");
    EXPECT_EQ(run->Skipped().size(), c.Replaced ? 0u : 1u);
    EXPECT_EQ(run->Affected().size(), c.Replaced ? 1u : 0u);
  }

  // New names: " - Copy", then " - Copy 2".
  WriteFile(base / "n/a.txt", "first");
  WriteFile(base / "m/a.txt", "second");
  for (int i = 0; i < 2; ++i)
    RunAndWait({Item(base / "m/a.txt")},
               Options(kCopy, base / "n", TFileCollisionBehavior::RenameNewIfExisting));
  EXPECT_EQ(ReadFile(base / "n/a.txt"), "first");
  EXPECT_EQ(ReadFile(base / "n/a - Copy.txt"), "second");
  EXPECT_EQ(ReadFile(base / "n/a - Copy 2.txt"), "second");

  // A folder duplicated into its own parent lands in "B - Copy" with its
  // inner structure.
  WriteFile(base / "A/B/inner/f.txt", "f");
  RunAndWait({Item(base / "A/B")},
             Options(kCopy, base / "A", TFileCollisionBehavior::RenameNewIfExisting));
  EXPECT_EQ(ReadFile(base / "A/B - Copy/inner/f.txt"), "f");
}

TEST(FileOperationRun, FailedBackupLeavesTheExistingFileAlone) {
  TTempFolder base;
  // The backup's name (".bak0" more) is longer than a file name may be.
  const std::string name = std::string(246, 'r') + ".docx";
  WriteFile(base / ("dst/" + name), "existing");
  WriteFile(base / ("src/" + name), "new");
  auto run = RunAndWait({Item(base / ("src/" + name))},
                        Options(kCopy, base / "dst", TFileCollisionBehavior::RenameExisting));
  EXPECT_EQ(ReadFile(base / ("dst/" + name)), "existing");
  EXPECT_EQ(run->Failed().size(), 1u);
  EXPECT_TRUE(run->Affected().empty());
}

TEST(FileOperationRun, AFolderNeverGoesIntoItselfWhateverTheCollisionRule) {
  for (auto collision : {TFileCollisionBehavior::RenameNewIfExisting,
                         TFileCollisionBehavior::KeepExisting,
                         TFileCollisionBehavior::ReplaceExisting}) {
    SCOPED_TRACE(static_cast<int>(collision));
    TTempFolder base;
    WriteFile(base / "a/f.txt", "f");
    WriteFile(base / "a/sub/g.txt", "g");
    ASSERT_EQ(Shell("cp -a " + Sh(base / "a") + " " + Sh(base / "before")), 0);
    // Nothing is left to queue; the end step and the callback still come.
    std::atomic<int> calls{0};
    auto run = TFileOperation::Execute(
        {Item(base / "a")}, Options(kMove, base / "a/sub", collision),
        [&](const TFileOperationOptions&, const THierarchicalObjects&, const THierarchicalObjects&,
            bool) { ++calls; });
    ASSERT_TRUE(run->WaitFor(600000));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(run->Failed().size(), 1u);
    std::string output;
    EXPECT_EQ(Shell("diff -r " + Sh(base / "before") + " " + Sh(base / "a"), &output), 0)
        << output;
  }
}

TEST(FileOperationRun, NestedSelectionsAreProcessedOnceAndPathsCompareWithCase) {
  TTempFolder base;
  WriteFile(base / "d/A/one.txt", "1");
  WriteFile(base / "d/a/two.txt", "2");
  WriteFile(base / "d/A/deep/three.txt", "3");
  auto progress = std::make_shared<TDummyProgressControl>();
  auto options = Options(kCopy, base / "dst");
  options.CreateLogFile = true;
  options.LogFileName = base / "ops.log";
  // d/A/deep/three.txt and d/A/deep lie inside d/A: processed through it.
  auto run = RunAndWait({Item(base / "d/A"), Item(base / "d/A/deep/three.txt"),
                         Item(base / "d/a"), Item(base / "d/A/deep")},
                        options, progress);
  EXPECT_EQ(ReadFile(base / "dst/A/one.txt"), "1");
  EXPECT_EQ(ReadFile(base / "dst/a/two.txt"), "2") << "d/a is not d/A on this file system";
  EXPECT_EQ(ReadFile(base / "dst/A/deep/three.txt"), "3");
  EXPECT_FALSE(Exists(base / "dst/three.txt"));
  EXPECT_FALSE(Exists(base / "dst/deep"));
  EXPECT_EQ(run->Affected().size(), 3u);
  EXPECT_TRUE(run->Skipped().empty());
  EXPECT_EQ(progress->GetMax(), 2 + 1) << "two selected folders, one of them with two files";
  EXPECT_EQ(CountContaining(Lines(ReadFile(base / "ops.log")), "three.txt"), 1) << ReadFile(base / "ops.log");
}

/// Asks to stop at the first step, as the Cancel button would.
class TCancelOnFirstStep : public TDummyProgressControl {
public:
  using TDummyProgressControl::StepIt;
  void StepIt(int64_t pDelta) override {
    TDummyProgressControl::StepIt(pDelta);
    Cancel();
  }
};

TEST(FileOperationRun, ACancelledRunEndsItsLogWithTheAbortAndTheSummary) {
  TTempFolder base;
  for (int i = 0; i < 5; ++i)
    WriteFile(base / ("src/f" + std::to_string(i) + ".txt"), "x");
  auto options = Options(kCopy, base / "dst");
  options.CreateLogFile = true;
  options.LogFileName = base / "ops.log";
  bool called = false, cancelledFlag = false;
  auto run = TFileOperation::Execute(
      {Item(base / "src")}, options,
      [&](const TFileOperationOptions&, const THierarchicalObjects&, const THierarchicalObjects&,
          bool pCancelled) {
        called = true;
        cancelledFlag = pCancelled;
      },
      std::make_shared<TCancelOnFirstStep>());
  ASSERT_TRUE(run->WaitFor(600000));
  EXPECT_TRUE(called);
  EXPECT_TRUE(cancelledFlag);
  EXPECT_TRUE(run->Cancelled());
  EXPECT_EQ(run->Affected().size(), 1u) << "the file in work when Cancel came is finished";
  const std::vector<std::string> lines = Lines(ReadFile(base / "ops.log"));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_NE(lines[0].find(" Starting file operation. "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" Operation Source Destination Information "), std::string::npos);
  EXPECT_NE(lines[2].find("Success."), std::string::npos) << lines[2];
  EXPECT_NE(lines[lines.size() - 2].find(" Operation aborted by user. "), std::string::npos);
  EXPECT_NE(lines.back().find("Affected objects (1 Bytes): 1 Failed objects: 0 "),
            std::string::npos)
      << lines.back();
  EXPECT_EQ(CountContaining(lines, "File operation finished."), 0);
}

/// Writes a file into a folder at the first step, after the run listed it:
/// a file that appears while a move runs.
class TFileAppearsAtFirstStep : public TDummyProgressControl {
public:
  explicit TFileAppearsAtFirstStep(std::string pPath) : fPath(std::move(pPath)) {}
  using TDummyProgressControl::StepIt;
  void StepIt(int64_t pDelta) override {
    TDummyProgressControl::StepIt(pDelta);
    if (!fDone.exchange(true))
      WriteFile(fPath, "late");
  }

private:
  std::string fPath;
  std::atomic<bool> fDone{false};
};

TEST(FileOperationRun, AMoveKeepsEverySourceFolderThatStillHoldsSomething) {
  {
    // Every listed file moves; the one that came meanwhile keeps its folder.
    TTempFolder base;
    WriteFile(base / "src/tree/a.txt", "a");
    WriteFile(base / "src/tree/sub/b.txt", "b");
    auto options = Options(kMove, base / "dst");
    options.CreateLogFile = true;
    options.LogFileName = base / "ops.log";
    auto run = RunAndWait({Item(base / "src/tree")}, options,
                          std::make_shared<TFileAppearsAtFirstStep>(base / "src/tree/sub/late.txt"));
    EXPECT_EQ(ReadFile(base / "dst/tree/a.txt"), "a");
    EXPECT_EQ(ReadFile(base / "dst/tree/sub/b.txt"), "b");
    EXPECT_EQ(ReadFile(base / "src/tree/sub/late.txt"), "late");
    EXPECT_NE(ReadFile(base / "ops.log").find("Remove files from source"), std::string::npos);
  }

  TTempFolder base;
  WriteFile(base / "src/tree/first.txt", "new first");
  WriteFile(base / "src/tree/second.txt", "2");
  WriteFile(base / "src/tree/sub/third.txt", "3");
  WriteFile(base / "dst/tree/first.txt", "kept");
  // The first file is skipped; the skip must not end the selected item.
  auto run = RunAndWait({Item(base / "src/tree")}, Options(kMove, base / "dst"));
  EXPECT_EQ(ReadFile(base / "dst/tree/first.txt"), "kept");
  EXPECT_EQ(ReadFile(base / "dst/tree/second.txt"), "2");
  EXPECT_EQ(ReadFile(base / "dst/tree/sub/third.txt"), "3");
  EXPECT_EQ(ReadFile(base / "src/tree/first.txt"), "new first");
  EXPECT_EQ(run->Skipped().size(), 1u);
  EXPECT_EQ(run->Affected().size(), 2u) << "a skipped file is not affected";

  // A folder that cannot be made fails its files; nothing of the source goes.
  WriteFile(base / "src2/tree/sub/f.txt", "f");
  WriteFile(base / "dst2/tree", "a file where the folder would go");
  auto blocked = RunAndWait({Item(base / "src2/tree")}, Options(kMove, base / "dst2"));
  EXPECT_EQ(blocked->Failed().size(), 1u);
  EXPECT_TRUE(blocked->Affected().empty());
  EXPECT_EQ(ReadFile(base / "src2/tree/sub/f.txt"), "f");
}

TEST(FileOperationRun, LoggedDestinationsCarryNoCredentials) {
  TTempFolder base;
  WriteFile(base / "src/f.txt", "f");
  auto options = Options(kCopy, "https://user:s3cret@example.invalid/share");
  options.CreateLogFile = true;
  options.LogFileName = base / "ops.log";
  auto run = RunAndWait({Item(base / "src/f.txt")}, options);
  EXPECT_EQ(run->Failed().size(), 1u);
  const std::string log = ReadFile(base / "ops.log");
  EXPECT_NE(log.find("Operation is not supported."), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  EXPECT_FALSE(Exists("https:")) << "a URL is no folder below the working folder";
}

TEST(FileOperationRun, ASparseFileIsCopiedWithItsHolesAndItsBytes) {
  TTempFolder base(fs::current_path().string());
  const std::string source = base / "src/sparse.img";
  fs::create_directories(base / "src");
  ASSERT_EQ(Shell("truncate -s 256M " + Sh(source) + " && printf start | dd of=" + Sh(source) +
                  " conv=notrunc status=none && printf middle | dd of=" + Sh(source) +
                  " bs=1M seek=100 conv=notrunc status=none"),
            0);
  std::string before;
  ASSERT_EQ(Shell("stat -c %b " + Sh(source), &before), 0);
  if (std::stoll(before) * 512 >= (256ll << 20))
    GTEST_SKIP() << "this file system keeps no holes";
  auto run = RunAndWait({Item(source)}, Options(kCopy, base / "dst"));
  ASSERT_TRUE(run->Failed().empty());
  std::string output;
  EXPECT_EQ(Shell("cmp " + Sh(source) + " " + Sh(base / "dst/sparse.img"), &output), 0) << output;
  ASSERT_EQ(Shell("stat -c %b " + Sh(base / "dst/sparse.img"), &output), 0);
  EXPECT_LT(std::stoll(output) * 512, 16ll << 20) << "the holes stay holes";
}

TEST(FileOperationRun, PreservedTimesOwnerAndAclMatchTheSourceByStatAndGetfacl) {
  TTempFolder base(fs::current_path().string());
  const std::string source = base / "src/doc.txt";
  WriteFile(source, "doc");
  std::string output;
  ASSERT_EQ(Shell("touch -d '2021-03-04 05:06:07.5' " + Sh(source) + " && chmod 640 " +
                      Sh(source)),
            0);
  if (Shell("setfacl -m u:nobody:r " + Sh(source), &output) != 0)
    GTEST_SKIP() << "no ACLs here: " << output;
  for (auto type : {kCopy, kMove}) {
    SCOPED_TRACE(static_cast<int>(type));
    std::string before, acl;
    ASSERT_EQ(Shell("stat -c '%y %U %a' " + Sh(source), &before), 0);
    ASSERT_EQ(Shell("cd " + Sh(base / "src") + " && getfacl -p doc.txt", &acl), 0);
    auto options = Options(type, base / "dst");
    options.Flags = {TFileOperationFlag::PreservePermissions,
                     TFileOperationFlag::PreserveTimestamps};
    auto run = RunAndWait({Item(source)}, options);
    ASSERT_TRUE(run->Failed().empty());
    const std::string target = base / "dst/doc.txt";
    EXPECT_EQ(Shell("stat -c '%y %U %a' " + Sh(target), &output), 0);
    EXPECT_EQ(output, before);
    EXPECT_EQ(Shell("cd " + Sh(base / "dst") + " && getfacl -p doc.txt", &output), 0);
    EXPECT_EQ(output, acl);
    // The next round moves the copy's twin back into place as the source.
    if (type == kCopy)
      fs::remove(target);
  }
}

/// A blob store that keeps the names it received; uploads of names in
/// FailFor fail as a broken connection would.
class TFakeBlobService : public IRemoteStorageService {
public:
  std::mutex Lock;
  std::set<std::string> Stored;  // guarded by Lock
  std::set<std::string> FailFor; // set before the run
  void Upload(const std::string& pLocal, const std::shared_ptr<IHierarchicalBase>& pFolder) override {
    const std::string name = fs::path(pLocal).filename().string();
    if (FailFor.contains(name))
      throw EOSError("The connection was reset.", 10054);
    std::lock_guard lock(Lock);
    Stored.insert(pFolder->GetFullPath() + "/" + name);
  }
  void Download(const std::shared_ptr<IHierarchicalBase>& pItem,
                const std::string& pLocal) override {
    const std::string name = fs::path(pItem->GetFullPath()).filename().string();
    if (FailFor.contains(name))
      throw EOSError("The connection was reset.", 10054);
    WriteFile(pLocal, "remote " + name);
  }
  void Delete(const std::shared_ptr<IHierarchicalBase>& pItem, bool) override {
    std::lock_guard lock(Lock);
    Stored.erase(pItem->GetFullPath());
  }
  void Copy(const std::string&, const std::string&) override {}
  void Authenticate() override {}
  TAuthenticationState GetAuthenticationState() override { return {}; }
  void ResetAuthentication() override {}
  bool Has(const std::string& pPath) {
    std::lock_guard lock(Lock);
    return Stored.contains(pPath);
  }
};

/// The existence check of the blob root: what the store holds.
class TFakeBlobOperations : public IRootOperations {
public:
  explicit TFakeBlobOperations(std::shared_ptr<TFakeBlobService> pService)
      : fService(std::move(pService)) {}
  bool CheckIfValid(const std::shared_ptr<IHierarchicalObject>& pItem) override {
    return fService->Has(pItem->GetFullPath());
  }
  std::shared_ptr<IStream> OpenStream(const std::shared_ptr<IHierarchicalObject>&, bool) override {
    return nullptr;
  }

private:
  std::shared_ptr<TFakeBlobService> fService;
};

/// A remote root ("blob:") whose items live in a TFakeBlobService.
std::shared_ptr<TRemoteTestRoot> BlobRoot(const std::shared_ptr<TFakeBlobService>& pService) {
  return std::make_shared<TRemoteTestRoot>(pService, std::make_shared<TFakeBlobOperations>(pService));
}

TEST(FileOperationRun, AnUploadThatFailsKeepsItsSourceAndCountsAsFailed) {
  TTempFolder base;
  WriteFile(base / "src/a.txt", "a");
  WriteFile(base / "src/broken.txt", "b");
  WriteFile(base / "src/kept.txt", "k");
  auto service = std::make_shared<TFakeBlobService>();
  service->FailFor = {"broken.txt"};
  service->Stored = {"blob://acct/c/src/kept.txt"};
  auto options = Options(kMove, "blob://acct/c");
  options.DestinationRoot = BlobRoot(service);
  options.CreateLogFile = true;
  options.LogFileName = base / "ops.log";
  auto run = RunAndWait({Item(base / "src")}, options);
  EXPECT_TRUE(service->Has("blob://acct/c/src/a.txt"));
  EXPECT_FALSE(Exists(base / "src/a.txt")) << "an uploaded file moves";
  EXPECT_EQ(ReadFile(base / "src/broken.txt"), "b") << "a failed upload keeps its source";
  EXPECT_EQ(ReadFile(base / "src/kept.txt"), "k") << "a skipped file keeps its source";
  EXPECT_EQ(run->Affected().size(), 1u);
  EXPECT_EQ(run->Failed().size(), 1u);
  EXPECT_EQ(run->Skipped().size(), 1u);
  const std::vector<std::string> lines = Lines(ReadFile(base / "ops.log"));
  EXPECT_EQ(CountContaining(lines, "Success."), 1);
  EXPECT_EQ(CountContaining(lines, "Upload file"), 1);
}

TEST(FileOperationRun, ADownloadLandsInTheFolderAndAMoveRemovesTheRemoteFileOnlyAfterwards) {
  TTempFolder base;
  auto service = std::make_shared<TFakeBlobService>();
  // A path holds each name as the storage listed it, decoded once already:
  // "x%41.txt" is that name itself, and ".." is no name a file can have.
  service->Stored = {"blob://acct/c/a.txt", "blob://acct/c/broken.txt", "blob://acct/c/kept.txt",
                     "blob://acct/c/..", "blob://acct/c/x%41.txt", "blob://acct/c/..%2F..%2Fevil"};
  service->FailFor = {"broken.txt"};
  WriteFile(base / "dst/kept.txt", "local");
  auto root = BlobRoot(service);
  const auto remote = [&](const std::string& pName) {
    auto item = THierarchicalBaseDummy::Create("blob://acct/c/" + pName, "", root);
    item->SetValue(MetaDataColumn(TViewType::vt_Attributes), TVariant::FromInt(0x20));
    return item;
  };
  auto run = RunAndWait({remote("a.txt"), remote("broken.txt"), remote("kept.txt"), remote(".."),
                         remote("x%41.txt"), remote("..%2F..%2Fevil")},
                        Options(kMove, base / "dst"));
  EXPECT_EQ(ReadFile(base / "dst/a.txt"), "remote a.txt");
  EXPECT_FALSE(service->Has("blob://acct/c/a.txt")) << "moved: the remote file went afterwards";
  EXPECT_TRUE(service->Has("blob://acct/c/broken.txt")) << "a failed download keeps its source";
  EXPECT_FALSE(Exists(base / "dst/broken.txt"));
  EXPECT_EQ(ReadFile(base / "dst/kept.txt"), "local") << "KeepExisting";
  EXPECT_TRUE(service->Has("blob://acct/c/kept.txt"));
  EXPECT_TRUE(service->Has("blob://acct/c/..")) << "refused, so kept";
  EXPECT_EQ(ReadFile(base / "dst/x%41.txt"), "remote x%41.txt");
  EXPECT_EQ(ReadFile(base / "dst/..%2F..%2Fevil"), "remote ..%2F..%2Fevil");
  EXPECT_FALSE(Exists(base / "evil"));
  EXPECT_EQ(run->Affected().size(), 3u);
  EXPECT_EQ(run->Failed().size(), 2u);
  EXPECT_EQ(run->Skipped().size(), 1u);
  std::string listing;
  Shell("ls -A " + Sh(base / "dst"), &listing);
  EXPECT_EQ(Lines(listing),
            (std::vector<std::string>{"..%2F..%2Fevil", "a.txt", "kept.txt", "x%41.txt"}))
      << "no temporary file";
}

/// Holds the run at its first step until the test lets it go.
class THoldAtFirstStep : public TDummyProgressControl {
public:
  using TDummyProgressControl::StepIt;
  void StepIt(int64_t pDelta) override {
    TDummyProgressControl::StepIt(pDelta);
    std::unique_lock lock(fLock);
    fReached = true;
    fChanged.notify_all();
    fChanged.wait(lock, [this] { return fReleased; });
  }
  void WaitUntilReached() {
    std::unique_lock lock(fLock);
    fChanged.wait(lock, [this] { return fReached; });
  }
  void Release() {
    std::lock_guard lock(fLock);
    fReleased = true;
    fChanged.notify_all();
  }

private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fReached = false, fReleased = false;
};

TEST(FileOperationRun, ExecuteReturnsWhileTheRunIsStillAtWork) {
  TTempFolder base;
  WriteFile(base / "src/f.txt", "f");
  auto progress = std::make_shared<THoldAtFirstStep>();
  std::atomic<int> calls{0};
  auto run = TFileOperation::Execute(
      {Item(base / "src/f.txt")}, Options(kCopy, base / "dst"),
      [&](const TFileOperationOptions&, const THierarchicalObjects&, const THierarchicalObjects&,
          bool) { ++calls; },
      progress);
  ASSERT_NE(run, nullptr);
  progress->WaitUntilReached();
  EXPECT_FALSE(run->IsFinished()) << "the caller got control back while the file was in work";
  EXPECT_EQ(calls.load(), 0);
  progress->Release();
  ASSERT_TRUE(run->WaitFor(600000));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(ReadFile(base / "dst/f.txt"), "f");
}

TEST(FileOperationRun, EmptySelectionsAndNoOperationStartNothing) {
  EXPECT_EQ(TFileOperation::Execute({}, Options(kMove, "/tmp"), nullptr), nullptr);
  EXPECT_EQ(TFileOperation::Execute({Item("/tmp")}, TFileOperationOptions::NoOperation(), nullptr),
            nullptr);
}

} // namespace
} // namespace norvane
