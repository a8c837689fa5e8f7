// The item operations of a run other than copy and move: delete to the
// freedesktop trash (read back by trash-cli) or for good, running a
// program once per item, judged by its exit status, and switching the file
// system's compression flag (read back by lsattr).
#include "FileOpsTestSupport.h"

#include "fileops/FileOperations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace norvane {
namespace {

using namespace fileopstest;
namespace fs = std::filesystem;

/// Points $XDG_DATA_HOME (so the home trash) into a test folder while it lives.
class TDataHome {
public:
  // Copies the old value into fOld before setenv runs, because the pointer from getenv points into
  // the environment and may no longer hold the old text once the variable is replaced.
  explicit TDataHome(const std::string& pPath) {
    if (const char* old = std::getenv("XDG_DATA_HOME"))
      fOld = old, fHadOld = true;
    ::setenv("XDG_DATA_HOME", pPath.c_str(), 1);
  }
  // Puts the environment back exactly: a variable that was set gets its old text again, one that
  // was not set is removed.
  ~TDataHome() {
    if (fHadOld)
      ::setenv("XDG_DATA_HOME", fOld.c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }

private:
  std::string fOld;
  // Tells a variable that was set to an empty text from one that was not set; fOld is empty in
  // both cases.
  bool fHadOld = false;
};

// Builds the options of a delete run: pPermanent chooses between removing for good and the trash.
// There is no destination, and the log goes to pLog because the tests count its lines to see what
// the run said about each item.
TFileOperationOptions Delete(bool pPermanent, const std::string& pLog) {
  auto options = Options(pPermanent ? TFileOperationType::DeleteNoUndoOperation
                                    : TFileOperationType::DeleteOperation,
                         "");
  options.CreateLogFile = true;
  options.LogFileName = pLog;
  return options;
}

// Runs three items through the trash, one of which was never created. The result is checked from
// four sides: the source paths, the run's two lists, what trash-list reads back and the log.
TEST(FileOperationItems, ATrashDeleteIsListedByTrashCliAndAMissingItemIsNeitherDoneNorFailed) {
  TTempFolder base;
  // Declared after base, so it is destroyed first: the variable is restored before the folder it
  // points into goes away.
  TDataHome home(base / "data");
  WriteFile(base / "src/report it's.txt", "r");
  WriteFile(base / "src/folder/inner.txt", "i");
  auto run = RunAndWait({Item(base / "src/report it's.txt"), Item(base / "src/folder"),
                         Item(base / "src/gone.txt")},
                        Delete(false, base / "ops.log"));
  EXPECT_FALSE(Exists(base / "src/report it's.txt"));
  EXPECT_FALSE(Exists(base / "src/folder"));
  // Two affected and none failed for three items: gone.txt is in neither list, so the two sizes
  // need not add up to the number of items given.
  EXPECT_EQ(run->Affected().size(), 2u);
  EXPECT_TRUE(run->Failed().empty());
  std::string listed;
  // The variable is written into the command itself, so trash-list looks at the test's own trash
  // and not at the user's.
  ASSERT_EQ(Shell("XDG_DATA_HOME=" + Sh(base / "data") + " trash-list", &listed), 0) << listed;
  EXPECT_NE(listed.find(base / "src/report it's.txt"), std::string::npos) << listed;
  EXPECT_NE(listed.find(base / "src/folder"), std::string::npos) << listed;
  // The folder went into the trash as a whole, with its content below it, not file by file.
  EXPECT_EQ(ReadFile(base / "data/Trash/files/folder/inner.txt"), "i");
  const auto lines = Lines(ReadFile(base / "ops.log"));
  // Three lines for three items: the missing one is logged as well, and the next check looks for
  // its wording.
  EXPECT_EQ(CountContaining(lines, "Recycle Bin"), 3);
  EXPECT_EQ(CountContaining(lines, "Success. Skipped. File not found."), 1);
}

// The tree holds a hidden file, a nested folder and a link to a folder outside. A removal that
// left out dot files could not remove the tree, and one that went through the link would take
// keep.txt with it.
TEST(FileOperationItems, APermanentDeleteRemovesTheTreeButNotWhatItsLinksPointAt) {
  TTempFolder base;
  WriteFile(base / "src/tree/.hidden", "h");
  WriteFile(base / "src/tree/sub/deep.txt", "d");
  WriteFile(base / "outside/keep.txt", "k");
  fs::create_symlink(base / "outside", base / "src/tree/sub/link");
  auto run = RunAndWait({Item(base / "src/tree")}, Delete(true, base / "ops.log"));
  EXPECT_FALSE(Exists(base / "src/tree"));
  EXPECT_EQ(ReadFile(base / "outside/keep.txt"), "k");
  EXPECT_EQ(run->Affected().size(), 1u);
  // The log has one line for the item given, not one for each entry removed below it.
  EXPECT_EQ(CountContaining(Lines(ReadFile(base / "ops.log")), "Deleted"), 1);
}

// Hands the real /proc and / to a permanent delete, so the test relies on the engine refusing both
// before it removes anything. Keep this in mind before changing that check, and when running the
// test with more rights than a normal user has.
TEST(FileOperationItems, MountPointsAndTheRootFolderAreNeverDeleted) {
  TTempFolder base;
  std::string mounts;
  // Makes sure that /proc is a mount point of its own here. The assertion ends the test before the
  // delete run when it is not.
  ASSERT_EQ(Shell("findmnt -no TARGET /proc", &mounts), 0) << mounts;
  auto run = RunAndWait({Item("/proc"), Item("/")}, Delete(true, base / "ops.log"));
  EXPECT_EQ(run->Failed().size(), 2u);
  EXPECT_TRUE(run->Affected().empty());
  EXPECT_TRUE(Exists("/proc/self"));
  EXPECT_EQ(CountContaining(Lines(ReadFile(base / "ops.log")), "never deleted"), 2);
}

// Uses a small shell script as the program. It records what it was given, so the test sees the
// arguments as the program received them and not as the engine meant them.
TEST(FileOperationItems, ExecPassesThePathAsOneArgumentAndJudgesByTheExitStatus) {
  TTempFolder base;
  // The name holds blanks, quotes, a variable and a command substitution. A shell that got it
  // unquoted would split it at the blanks, drop the quotes and replace $x and `b`.
  const std::string awkward = base / "-a \"q\" $x `b`.txt";
  WriteFile(awkward, "a");
  WriteFile(base / "fails.txt", "f");
  // Writes its arguments, one a line, and fails for one name.
  const std::string script = base / "tool.sh";
  // The script appends with >>, because each item starts it anew and both runs must be found in
  // the same file. The case pattern matches the end of the full path, so fails.txt gives 3 and the
  // other file 0.
  WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + Sh(base / "args") +
                        "\ncase \"$1\" in *fails.txt) exit 3;; esac\nexit 0\n");
  ::chmod(script.c_str(), 0755);
  auto options = Options(TFileOperationType::ExecOperation, script);
  options.CreateLogFile = true;
  options.LogFileName = base / "ops.log";
  auto run = RunAndWait({Item(awkward), Item(base / "fails.txt")}, options);
  // Asserted, not expected, because the next line reads element 0.
  ASSERT_EQ(run->Affected().size(), 1u);
  EXPECT_EQ(run->Affected()[0]->GetFullPath(), awkward);
  ASSERT_EQ(run->Failed().size(), 1u) << "exit status 3 is a failure";
  EXPECT_EQ(run->Failed()[0]->GetFullPath(), base / "fails.txt");
  const auto args = Lines(ReadFile(base / "args"));
  // Split at its three blanks, the awkward path alone would give four lines, and the total would
  // be five instead of two.
  EXPECT_EQ(args.size(), 2u) << "one argument per run";
  EXPECT_EQ(std::count(args.begin(), args.end(), awkward), 1);
  EXPECT_EQ(CountContaining(Lines(ReadFile(base / "ops.log")), "Exit code: 3"), 1);
}

// Moves every visible file out of t/A/B, t/A and t/H and lets the run clean up behind itself. The
// file .hidden is not among the items, so t/H still has an entry when its turn comes.
TEST(FileOperationItems, AMoveDeletesTheFoldersItEmptiedDeepestFirstAndKeepsOnesWithHiddenEntries) {
  TTempFolder base;
  WriteFile(base / "t/A/B/f1", "1");
  WriteFile(base / "t/A/f2", "2");
  WriteFile(base / "t/H/f3", "3");
  WriteFile(base / "t/H/.hidden", "h");
  auto options = Options(TFileOperationType::MoveOperation, base / "dst");
  options.Flags.Include(TFileOperationFlag::DeleteEmptyFolders);
  options.CreateLogFile = true;
  options.LogFileName = base / "ops.log";
  auto run = RunAndWait({Item(base / "t/A/B/f1"), Item(base / "t/A/f2"), Item(base / "t/H/f3")},
                        options);
  EXPECT_TRUE(run->Failed().empty());
  EXPECT_FALSE(Exists(base / "t/A")) << "B went first, so A was empty then";
  std::string listing;
  // With -A, ls shows dot files but leaves out the entries . and .., so the listing is exactly
  // what remained.
  Shell("ls -A " + Sh(base / "t/H"), &listing);
  EXPECT_EQ(Lines(listing), (std::vector<std::string>{".hidden"}));
  const auto lines = Lines(ReadFile(base / "ops.log"));
  std::vector<std::string> removed;
  for (const auto& line : lines)
    if (line.find("Deleting empty folder") != std::string::npos)
      removed.push_back(line);
  // One line for each folder that lost a file: H, A/B and A. The order checked below is H, A/B, A.
  // H is less deep than A/B, so this is not an order by depth alone; what matters is that a folder
  // comes after the ones inside it.
  ASSERT_EQ(removed.size(), 3u);
  EXPECT_NE(removed[0].find(base / "t/H"), std::string::npos);
  // A folder that cannot go is logged with the reason, and the run still has no failed item.
  EXPECT_NE(removed[0].find("not empty"), std::string::npos);
  EXPECT_NE(removed[1].find(base / "t/A/B"), std::string::npos);
  EXPECT_NE(removed[2].find(base / "t/A"), std::string::npos);
  // The path of A is also the beginning of the path of A/B, so the check before would accept a
  // line about B. This one rules that out.
  EXPECT_EQ(removed[2].find(base / "t/A/B"), std::string::npos);
}

/// Whether lsattr shows the compression flag ("c") on pPath.
bool MarkedCompressed(const std::string& pPath) {
  std::string listed;
  // With -d, lsattr shows a folder itself and not its entries. A failing lsattr gives false too,
  // the same answer as for a file without the flag.
  if (Shell("lsattr -d " + Sh(pPath), &listed) != 0)
    return false;
  // Cuts the line at the first blank, leaving the column of flags. Without the cut, the "c" in a
  // path such as pack/a.txt would count as the flag.
  return listed.substr(0, listed.find(' ')).find('c') != std::string::npos;
}

TEST(FileOperationItems, CompressFlagsEveryFileAndFolderOfAFolderLastAndLeavesLinkTargetsAlone) {
  TTempFolder base;
  WriteFile(base / "probe", "p");
  // Tries the flag on a file outside pack, so the probe does not add to the counts below.
  if (Shell("chattr +c " + Sh(base / "probe")) != 0)
    GTEST_SKIP() << "the file system of " << base.Path() << " keeps no compression flag";
  WriteFile(base / "pack/a.txt", "a");
  WriteFile(base / "pack/b.txt", "b");
  WriteFile(base / "pack/sub/c.txt", "c");
  WriteFile(base / "outside.txt", "o");
  fs::create_symlink(base / "outside.txt", base / "pack/link");
  auto options = Options(TFileOperationType::CompressOperation, "");
  options.CreateLogFile = true;
  options.LogFileName = base / "ops.log";
  auto run = RunAndWait({Item(base / "pack")}, options);
  EXPECT_TRUE(run->Failed().empty());
  // The folder was given as one item, yet each entry flagged counts as affected: a.txt, b.txt,
  // sub/c.txt, sub and pack make five. The link is not among them.
  EXPECT_EQ(run->Affected().size(), 5u) << "three files, the sub-folder and the folder";
  for (const char* name : {"pack/a.txt", "pack/b.txt", "pack/sub/c.txt", "pack/sub", "pack"})
    EXPECT_TRUE(MarkedCompressed(base / name)) << name;
  EXPECT_FALSE(MarkedCompressed(base / "outside.txt")) << "a link is not followed";
  const auto lines = Lines(ReadFile(base / "ops.log"));
  EXPECT_EQ(CountContaining(lines, "Skipped. Not a file or folder."), 1);
  std::vector<std::string> done;
  // Collects the lines of entries really flagged, in log order. Lines with "Skipped" are left out,
  // because a skipped entry can carry "Success. " too, as the trash test shows.
  for (const auto& line : lines)
    if (line.find("Success. ") != std::string::npos && line.find("Skipped") == std::string::npos)
      done.push_back(line);
  ASSERT_EQ(done.size(), 5u);
  EXPECT_NE(done.back().find(base / "pack"), std::string::npos);
  // Every entry's path contains the path of pack, but those inside it go on with a slash. Its
  // absence shows that the last line is about the folder itself.
  EXPECT_EQ(done.back().find(base / "pack/"), std::string::npos) << "the folder itself comes last";

  // Takes the flag from one file given by itself; b.txt beside it must keep its own.
  auto undo = RunAndWait({Item(base / "pack/a.txt")},
                         Options(TFileOperationType::DeCompressOperation, ""));
  EXPECT_EQ(undo->Affected().size(), 1u);
  EXPECT_FALSE(MarkedCompressed(base / "pack/a.txt"));
  EXPECT_TRUE(MarkedCompressed(base / "pack/b.txt"));
}

// Gives one file whose file system refuses the flag and one that does not exist. Here the missing
// one counts as failed, unlike in the trash delete, where it is in neither list.
TEST(FileOperationItems, CompressOnAFileSystemWithoutTheFlagFailsTheItemAndChangesNothing) {
  if (!fs::is_directory("/dev/shm"))
    GTEST_SKIP() << "no /dev/shm (tmpfs) on this machine";
  TTempFolder base("/dev/shm");
  WriteFile(base / "plain.txt", "p");
  // chattr decides whether the case can be tested here: when it can set the flag, the refusal
  // expected below would not happen.
  if (Shell("chattr +c " + Sh(base / "plain.txt")) == 0)
    GTEST_SKIP() << "this tmpfs keeps a compression flag";
  auto run = RunAndWait({Item(base / "plain.txt"), Item(base / "gone.txt")},
                        Options(TFileOperationType::CompressOperation, ""));
  EXPECT_TRUE(run->Affected().empty()) << "never reported as compressed";
  EXPECT_EQ(run->Failed().size(), 2u);
  EXPECT_EQ(ReadFile(base / "plain.txt"), "p");
}

TEST(FileOperationItems, ACopyWithoutDestinationPutsTheLocalItemsOnTheClipboardOnce) {
  TTempFolder base;
  for (const char* name : {"a.txt", "b c.txt", "d.txt"})
    WriteFile(base / name, name);
  auto clipboard = std::make_shared<TFakeClipboard>();
  // The run gets its clipboard from this function. It hands out the same fake each time, so the
  // test can read what was put on it.
  TClipboardScope scope([clipboard] { return clipboard; });
  auto options = Options(TFileOperationType::CopyOperation, "");
  options.CreateLogFile = true;
  options.LogFileName = base / "ops.log";
  // Three local files and one URL, so one run shows both outcomes.
  auto run = RunAndWait({Item(base / "a.txt"), Item(base / "b c.txt"), Item(base / "d.txt"),
                         Item("https://example.invalid/remote.txt")},
                        options);
  ASSERT_EQ(clipboard->fChanges.size(), 1u) << "one clipboard operation for the run";
  std::string uris;
  // One change can hold the same files in several formats; the URI list is picked out by its type.
  // When there is none, uris stays empty and the checks below fail.
  for (const TClipboardItem& item : clipboard->fChanges[0])
    if (item.MimeType == kMimeUriList)
      uris = item.Data;
  EXPECT_NE(uris.find("/a.txt"), std::string::npos) << uris;
  EXPECT_NE(uris.find("/b%20c.txt"), std::string::npos) << uris;
  EXPECT_NE(uris.find("/d.txt"), std::string::npos) << uris;
  EXPECT_EQ(run->Affected().size(), 3u);
  ASSERT_EQ(run->Failed().size(), 1u) << "a URL is no local file";
  const auto lines = Lines(ReadFile(base / "ops.log"));
  // Each of the four items has its line, the refused URL included.
  EXPECT_EQ(CountContaining(lines, "Clipboard"), 4);
  EXPECT_EQ(CountContaining(lines, "Operation is not supported."), 1);
}

// Getting the clipboard throws. The exception must not leave the run: it has to end with both
// items in the failed list.
TEST(FileOperationItems, ACopyToABusyClipboardFailsEveryItem) {
  TTempFolder base;
  WriteFile(base / "a.txt", "a");
  WriteFile(base / "b.txt", "b");
  TClipboardScope scope(
      []() -> std::shared_ptr<IVellClipboard> { throw EClipboardException("busy"); });
  auto run = RunAndWait({Item(base / "a.txt"), Item(base / "b.txt")},
                        Options(TFileOperationType::CopyOperation, ""));
  EXPECT_TRUE(run->Affected().empty());
  EXPECT_EQ(run->Failed().size(), 2u);
}

} // namespace
} // namespace norvane
