/*
 * Runs the folder functions on real trees in a temporary folder and checks both the codes they
 * give and what is left on disk, often by asking find, ls or stat. Failures reach the tests in
 * three ways: as an exception that CodeOf turns into a number, as a returned code, or as entries
 * in a TFileErrors list. Tests that depend on denied access run their steps through
 * RunUnprivileged, collect the findings in one string and compare it afterwards. Drive roots are
 * played by a tmpfs mounted inside the temporary folder, and those tests are skipped where
 * mounting fails.
 */
#include "foundation/IODirectory.h"

#include "platform/Exceptions.h"
#include "tests/platform/FileSystemTestSupport.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

namespace norvane {
namespace {

using fstest::CodeOf;
using fstest::Exists;
using fstest::MakeDir;
using fstest::MakeLink;
using fstest::ReadFile;
using fstest::RunCommand;
using fstest::ShellQuote;
using fstest::TTempDir;
using fstest::WriteFile;

// Takes a copy so that the caller's list keeps its order. Strings compare by unsigned bytes, which
// is the order of "LC_ALL=C sort" used below.
std::vector<std::string> Sorted(std::vector<std::string> pList) {
  std::sort(pList.begin(), pList.end());
  return pList;
}

/// A confirmation that answers as told and remembers what it was asked.
class TFakeConfirmation : public IDeleteConfirmation {
public:
  explicit TFakeConfirmation(bool pAnswer) : fAnswer(pAnswer) {}
  // Caption and text arrive as views, so they are copied into strings that the test can still read
  // after the call.
  bool Confirm(std::string_view pCaption, std::string_view pText) override {
    ++fAsked;
    fCaption = pCaption;
    fText = pText;
    return fAnswer;
  }
  bool fAnswer;
  int fAsked = 0;
  std::string fCaption;
  std::string fText;
};

/// A tmpfs mounted on a folder for the tests of drive roots; skipped where
/// the tests may not mount.
class TMountedFolder {
public:
  // A failed mount is no error here; it leaves fMounted false and a plain folder behind. Tests
  // must therefore ask Mounted() before they treat the folder as a volume.
  explicit TMountedFolder(const std::string& pPath) : fPath(pPath) {
    MakeDir(fPath);
    fMounted = ::mount("norvane-test", fPath.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  // Declare this object after the temporary folder, so that it is destroyed first and the volume
  // is detached before the folder around it goes. MNT_DETACH works even while something on the
  // volume is still in use.
  ~TMountedFolder() {
    if (fMounted)
      ::umount2(fPath.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return fMounted; }

private:
  std::string fPath;
  bool fMounted = false;
};

// ---------------------------------------------------------------------------
// Deleting trees

TEST(IODirectoryDeleteTest, DeletesTheTreeButNeverWhatLinksPointTo) {
  TTempDir dir;
  const std::string outside = dir / "outside";
  MakeDir(outside);
  WriteFile(outside + "/precious", "keep");
  const std::string root = dir / "tree";
  MakeDir(root);
  MakeDir(root + "/a");
  // 255 bytes is the longest name that common Linux file systems allow.
  MakeDir(root + "/a/" + std::string(255, 'd'));
  WriteFile(root + "/a/" + std::string(255, 'd') + "/" + std::string(255, 'f'), "x");
  // A lone 0xE9 is not valid UTF-8, so the name has to pass through as raw bytes; a conversion on
  // the way would miss the file.
  WriteFile(root + "/a/caf\xE9", "latin-1 name");
  WriteFile(root + "/.hidden", "h");
  MakeLink(outside, root + "/link-to-outside");
  MakeLink(outside + "/precious", root + "/a/link-to-file");
  // Points back to the top of the tree: a deletion that followed it would go round in circles.
  MakeLink(root, root + "/a/loop");
  MakeLink("/nonexistent", root + "/dangling");
  // The root, two folders, three files and four links make ten lines, as find does not follow
  // links. This proves the setup before anything is deleted.
  EXPECT_EQ(RunCommand("find " + ShellQuote(root) + " | wc -l"), "10");

  int removed = 0;
  DeleteFolder(root, false, false, &removed);
  EXPECT_FALSE(Exists(root));
  // Counts just the real folders: tree, a and the one with the long name. Files and links, even
  // those to folders, are not counted.
  EXPECT_EQ(removed, 3);
  EXPECT_EQ(ReadFile(outside + "/precious"), "keep");
}

TEST(IODirectoryDeleteTest, ALinkGivenAsTheFolderIsRemovedAsALink) {
  TTempDir dir;
  MakeDir(dir / "target");
  WriteFile(dir / "target/file", "keep");
  MakeLink(dir / "target", dir / "link");
  DeleteFolder(dir / "link", true);
  EXPECT_FALSE(Exists(dir / "link"));
  EXPECT_EQ(ReadFile(dir / "target/file"), "keep");
  // A missing folder is an error here, whereas RemoveDirectoryLongPath below treats it as done.
  EXPECT_EQ(DeleteFolderGetError(dir / "none", false), ERROR_FILE_NOT_FOUND);
  WriteFile(dir / "plain", "p");
  // A plain file is refused and stays; the deletion does not fall back to removing files.
  EXPECT_EQ(DeleteFolderGetError(dir / "plain", false), ERROR_DIRECTORY);
  EXPECT_EQ(ReadFile(dir / "plain"), "p");
}

TEST(IODirectoryDeleteTest, ItemsThatCannotGoAreReportedAndTheRestIsDeleted) {
  TTempDir dir;
  const std::string root = dir / "tree";
  // Root may delete regardless of permission bits, so the test needs a process with ordinary
  // rights.
  std::string result = fstest::RunUnprivileged(dir.Path(), [&] {
    MakeDir(root);
    // Deleting an entry takes write permission on the folder that holds it. Mode 0555, set below,
    // therefore protects one and two, whatever their own modes are.
    MakeDir(root + "/sealed");
    WriteFile(root + "/sealed/one", "1");
    WriteFile(root + "/sealed/two", "2");
    WriteFile(root + "/free", "f");
    MakeDir(root + "/sub");
    WriteFile(root + "/sub/free", "f");
    ::chmod((root + "/sealed").c_str(), 0555);

    TFileErrors errors;
    TDeleteOptions options;
    options.Errors = &errors;
    uint32_t code = CodeOf([&] { DeleteFolder(root, false, false, nullptr, nullptr, options); });
    // The answer is the raised code, the number of errors, and then path and code of each error.
    // Paths are cut by the length of root, so the root itself appears as an empty path.
    std::string answer = std::to_string(code) + " " + std::to_string(errors.size());
    for (const TFileError& error : errors)
      answer += " " + error.Path.substr(root.size()) + ":" + std::to_string(error.Code);
    answer += Exists(root + "/free") || Exists(root + "/sub") ? " rest-kept" : " rest-gone";
    answer += Exists(root + "/sealed/one") ? " sealed-kept" : " sealed-gone";
    // With force the read-only folder is opened up and everything goes.
    errors.clear();
    // Differs from the first call just in the second argument, force, so the success comes from
    // that alone.
    code = CodeOf([&] { DeleteFolder(root, true, false, nullptr, nullptr, options); });
    answer += " | " + std::to_string(code) + (Exists(root) ? " kept" : " gone");
    return answer;
  });
  // The first error is raised, every other one is in the list; the folder
  // that could not be emptied and the root above it stay.
  EXPECT_TRUE(result.rfind("5 4 ", 0) == 0) << result;
  EXPECT_NE(result.find("/sealed/one:5"), std::string::npos) << result;
  EXPECT_NE(result.find("/sealed/two:5"), std::string::npos) << result;
  // The folder still holds its two files, so removing it fails with 145, and the same then happens
  // to the root above it. With two files refused by code 5 that makes the four errors.
  EXPECT_NE(result.find("/sealed:145"), std::string::npos) << result;
  EXPECT_NE(result.find(":145"), std::string::npos) << result;
  EXPECT_NE(result.find("rest-gone sealed-kept | 0 gone"), std::string::npos) << result;
}

TEST(IODirectoryDeleteTest, ADriveRootIsEmptiedOnlyAfterConfirmationAndStays) {
  TTempDir dir;
  TMountedFolder mount(dir / "volume");
  if (!mount.Mounted())
    GTEST_SKIP() << "no permission to mount a tmpfs for a drive root here";
  WriteFile(dir / "volume/file", "x");
  MakeDir(dir / "volume/folder");

  // Force is set in this and the next call, yet neither gets past the question: without an object
  // to ask, the answer counts as no.
  EXPECT_EQ(DeleteFolderGetError(dir / "volume", true), ERROR_CANCELLED); // nobody to ask
  TFakeConfirmation no(false);
  TDeleteOptions options;
  options.Confirmation = &no;
  EXPECT_EQ(DeleteFolderGetError(dir / "volume", true, options), ERROR_CANCELLED);
  EXPECT_EQ(no.fAsked, 1);
  EXPECT_EQ(no.fCaption, "Confirm Delete Operation");
  EXPECT_EQ(no.fText, "You are trying to delete all content on drive \"" + (dir / "volume") +
                          "\"!\r\n\r\nAre you sure you want to proceed?");
  EXPECT_TRUE(Exists(dir / "volume/file"));

  TFakeConfirmation yes(true);
  options.Confirmation = &yes;
  // The trailing slash must not hide that this is the root of a volume.
  EXPECT_EQ(DeleteFolderGetError(dir / "volume/", true, options), 0u);
  EXPECT_TRUE(Exists(dir / "volume"));
  // The -A option lists hidden entries too, so empty output means that nothing is left.
  EXPECT_EQ(RunCommand("ls -A " + ShellQuote(dir / "volume")), "");
}

TEST(IODirectoryDeleteTest, AMountInsideTheTreeIsNotEntered) {
  TTempDir dir;
  MakeDir(dir / "tree");
  TMountedFolder mount(dir / "tree/mounted");
  if (!mount.Mounted())
    GTEST_SKIP() << "no permission to mount a tmpfs here";
  WriteFile(dir / "tree/mounted/other-volume", "keep");
  WriteFile(dir / "tree/file", "x");
  TFileErrors errors;
  TDeleteOptions options;
  options.Errors = &errors;
  // A folder with a volume mounted on it cannot be removed while the mount stands. This first
  // error is the one returned, and the rest of the tree is deleted all the same.
  EXPECT_EQ(DeleteFolderGetError(dir / "tree", true, options), ERROR_BUSY);
  EXPECT_EQ(ReadFile(dir / "tree/mounted/other-volume"), "keep");
  EXPECT_FALSE(Exists(dir / "tree/file"));
  // At least one, since the folders above the mount cannot go either and may add entries. ASSERT
  // stops the test before an empty list is indexed.
  ASSERT_GE(errors.size(), 1u);
  EXPECT_EQ(errors[0].Path, dir / "tree/mounted");
}

TEST(IODirectoryDeleteTest, ProgressCanCancelAndHearsOfEachFile) {
  class TProgress : public IDeleteProgress {
  public:
    // Asks to stop as soon as two files have been reported. The request must be seen before the
    // third deletion, so of five files exactly two go and three stay. Which two they are does not
    // matter, as the test just counts.
    bool CancellationRequested() override { return fDeleted.size() >= 2; }
    void FileDeleted(std::string_view pPath) override { fDeleted.emplace_back(pPath); }
    std::vector<std::string> fDeleted;
  } progress;
  TTempDir dir;
  MakeDir(dir / "tree");
  for (int i = 0; i < 5; ++i)
    WriteFile(dir / ("tree/f" + std::to_string(i)), "x");
  EXPECT_EQ(CodeOf([&] { DeleteFolder(dir / "tree", false, false, nullptr, &progress); }),
            ERROR_CANCELLED);
  EXPECT_EQ(progress.fDeleted.size(), 2u);
  EXPECT_EQ(RunCommand("ls " + ShellQuote(dir / "tree") + " | wc -l"), "3");
}

TEST(IODirectoryDeleteTest, EmptyParentsAboveTheTreeGoOnlyUpToTheRoot) {
  TTempDir dir;
  MakeDir(dir / "root");
  MakeDir(dir / "root/a");
  MakeDir(dir / "root/a/b");
  MakeDir(dir / "root/a/b/tree");
  WriteFile(dir / "root/a/b/tree/f", "x");
  TDeleteOptions options;
  // The boundary for the walk upwards: folders below it may go when they are empty, but the
  // boundary itself stays.
  options.OperationRoot = dir / "root";
  int removed = 0;
  DeleteFolder(dir / "root/a/b/tree", false, true, &removed, nullptr, options);
  // One for the tree itself, then b and a, which became empty one after the other.
  EXPECT_EQ(removed, 3);
  EXPECT_FALSE(Exists(dir / "root/a"));
  EXPECT_TRUE(Exists(dir / "root"));
}

// ---------------------------------------------------------------------------
// Removing folders

TEST(IODirectoryRemoveTest, RemoveEmptyParentsStopsAtTheRootAndAtTheFirstFullFolder) {
  TTempDir dir;
  const std::string base = dir.Path();
  MakeDir(base + "/a");
  MakeDir(base + "/a/b");
  MakeDir(base + "/a/b/c");
  WriteFile(base + "/a/keep", "k");
  struct Case {
    std::string Folder;
    std::string Root;
    int Removed;
  } cases[] = {
      {base + "/a/b/c", "", 0},                  // no boundary: nothing goes
      {base + "/a/b/c", base + "/a/b/c", 0},     // the root itself stays
      {base + "/a/b/c", base + "/a/b/../b", 0},  // ".." is no boundary
      {base + "/a/b/c", base + "/elsewhere", 0}, // not below the root
      {base + "/a/b/c", base + "/a/b", 1},
  };
  // The cases share one tree, so their order counts: the first four must leave c in place for the
  // last one, which removes c and stops at b because b is the root given.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Folder + " in " + c.Root);
    EXPECT_EQ(RemoveEmptyParents(c.Folder, c.Root), c.Removed);
  }
  EXPECT_FALSE(Exists(base + "/a/b/c"));
  MakeDir(base + "/a/b/c");
  // b holds only c, a holds b and a file: c and b go, a stays.
  EXPECT_EQ(RemoveEmptyParents(base + "/a/b/c", base), 2);
  EXPECT_TRUE(Exists(base + "/a/keep"));
  EXPECT_FALSE(Exists(base + "/a/b"));

  // A link on the way up ends the walk: neither it nor its target goes.
  MakeDir(base + "/elsewhere");
  MakeDir(base + "/elsewhere/sub");
  MakeDir(base + "/root");
  MakeLink(base + "/elsewhere", base + "/root/link");
  // The path leads through the link to elsewhere/sub, which is removed and counted. The next step
  // up is the link, where the walk ends, although elsewhere is now empty.
  EXPECT_EQ(RemoveEmptyParents(base + "/root/link/sub", base), 1);
  EXPECT_TRUE(Exists(base + "/root/link"));
  EXPECT_TRUE(Exists(base + "/elsewhere"));
}

TEST(IODirectoryRemoveTest, RemovingFoldersReportsWhatStandsInTheWay) {
  TTempDir dir;
  MakeDir(dir / "full");
  WriteFile(dir / "full/x", "x");
  WriteFile(dir / "file", "f");
  // A folder that is already gone counts as removed, even when its parent is missing too.
  EXPECT_EQ(RemoveDirectoryLongPath(dir / "none", true), 0u);
  EXPECT_EQ(RemoveDirectoryLongPath(dir / "none/deeper", true), 0u);
  EXPECT_EQ(RemoveDirectoryLongPath(dir / "full", true), ERROR_DIR_NOT_EMPTY);
  EXPECT_EQ(RemoveDirectoryLongPath(dir / "file", false), ERROR_DIRECTORY);
  // A starting value that neither call would produce, so it shows whether the counter was written.
  int counter = 7;
  EXPECT_EQ(RemoveFolderGetError(dir / "full", false, counter), ERROR_DIR_NOT_EMPTY);
  EXPECT_EQ(counter, 7);
  MakeDir(dir / "empty");
  // The counter goes from 7 to 1: a success sets it afresh and does not add to it, while the
  // failed call above left it alone.
  EXPECT_EQ(RemoveFolderGetError(dir / "empty", true, counter), 0u);
  EXPECT_EQ(counter, 1); // its parent is not below any root: it stays
  EXPECT_TRUE(Exists(dir.Path()));
}

// ---------------------------------------------------------------------------
// Creating folders

TEST(IODirectoryCreateTest, CreatesEveryMissingLevelOfALongPath) {
  TTempDir dir;
  std::string path = dir.Path();
  // Each name has 251 bytes, within the limit for one name, while four of them make a path of more
  // than 1000 bytes. The last byte is again not valid UTF-8.
  for (int i = 0; i < 4; ++i)
    path += "/" + std::string(250, char('a' + i)) + "\xE9";
  ASSERT_GT(path.size(), 1000u);
  ForceDirectoriesLongPath(path);
  EXPECT_TRUE(DirectoryExistsLongPath(path));
  ForceDirectoriesLongPath(path + "/"); // existing: nothing happens
  // An empty path is refused as a bad argument.
  EXPECT_EQ(CodeOf([] { CreateDirectoryLongPath(""); }), ERROR_INVALID_PARAMETER);
  WriteFile(dir / "file", "f");
  // A file in the way gives the same code whether it stands at the end of the path or in the
  // middle.
  EXPECT_EQ(CodeOf([&] { ForceDirectoriesLongPath(dir / "file"); }), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(CodeOf([&] { ForceDirectoriesLongPath(dir / "file/below"); }), ERROR_ALREADY_EXISTS);
}

TEST(IODirectoryCreateTest, ManyThreadsCreatingTheSameChainAllSucceed) {
  TTempDir dir;
  const std::string path = dir / "x/y/z/w";
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // Several threads can find the same level missing and all try to create it; those that come
      // too late must accept the folder that is now there. CodeOf turns the failure into a number
      // inside the thread, since an exception that leaves a thread function ends the program.
      if (CodeOf([&] { ForceDirectoriesLongPath(path); }) != 0)
        ++failures;
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(DirectoryExistsNT(path));
}

TEST(IODirectoryCreateTest, ATemplateLendsPermissionsAndTimesAndTheParentKeepsItsTime) {
  TTempDir dir;
  MakeDir(dir / "template", 0750);
  MakeDir(dir / "template/inner", 0700);
  // The first entry is the access time, the second the modification time; the two differ so that
  // swapping them would be noticed.
  struct timespec times[2] = {{1'100'000'000, 0}, {1'200'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "template/inner").c_str(), times, 0), 0);
  MakeDir(dir / "target", 0755);
  struct timespec parentTimes[2] = {{1'300'000'000, 0}, {1'400'000'000, 0}};
  // Set after the folder was created and before anything is made in it, so a later change can come
  // just from the call under test.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "target").c_str(), parentTimes, 0), 0);

  // The new folder must get mode 700 from the template itself, not 750 from the template's parent
  // or 755 from its own.
  CreateDirectoryLongPath(dir / "target/inner", dir / "template/inner",
                          dcfCopySecurity | dcfKeepTimes);
  EXPECT_EQ(RunCommand("stat -c '%a %X %Y' " + ShellQuote(dir / "target/inner")),
            "700 1100000000 1200000000");
  // Creating an entry changes the modification time of the folder around it, so the old time has
  // to be put back afterwards.
  EXPECT_EQ(RunCommand("stat -c '%Y' " + ShellQuote(dir / "target")), "1400000000");
  EXPECT_EQ(RunCommand("stat -c '%u %g' " + ShellQuote(dir / "target/inner")),
            RunCommand("stat -c '%u %g' " + ShellQuote(dir / "template/inner")));
}

TEST(IODirectoryCreateTest, DeniedCreationReportsTheDenialAndChangesNoOwner) {
  TTempDir dir;
  std::string result = fstest::RunUnprivileged(dir.Path(), [&] {
    MakeDir(dir / "sealed", 0555);
    std::string answer =
        std::to_string(CodeOf([&] { ForceDirectoriesLongPath(dir / "sealed/new"); }));
    answer += " " + std::to_string(CodeOf([&] {
                // The flag for taking ownership does not get around the denial: the code is 5 as
                // in the call without it.
                CreateDirectoryLongPath(dir / "sealed/new", "", dcfTakeOwnershipOfParent);
              }));
    ::chmod((dir / "sealed").c_str(), 0755);
    return answer;
  });
  EXPECT_EQ(result, "5 5");
}

// ---------------------------------------------------------------------------
// Listing and folder tests

TEST(IODirectoryListTest, SubFoldersIncludeLinksToFoldersButNoFiles) {
  TTempDir dir;
  MakeDir(dir / "b");
  MakeDir(dir / "a");
  MakeDir(dir / ".hidden");
  WriteFile(dir / "file", "x");
  MakeLink(dir / "a", dir / "link-to-a");
  MakeLink(dir / "file", dir / "link-to-file");
  // The names are compared without sorting them here, so the function itself has to return them in
  // byte order, where "." comes before the letters. A link counts by its target, which keeps
  // link-to-file out.
  EXPECT_EQ(GetSubFolders(dir.Path(), false),
            (std::vector<std::string>{".hidden", "a", "b", "link-to-a"}));
  // With true the entries are full paths; index 1 is a, right behind .hidden.
  EXPECT_EQ(GetSubFolders(dir.Path(), true)[1], dir / "a");

  TFileErrors errors;
  // A folder that cannot be read gives an empty list and no exception, so without the error list
  // it looks like an empty folder.
  EXPECT_TRUE(GetSubFolders(dir / "none", false, &errors).empty());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].Code, ERROR_FILE_NOT_FOUND);
}

TEST(IODirectoryListTest, AnUnreadableFolderGivesAnEmptyListAndAnError) {
  TTempDir dir;
  MakeDir(dir / "closed");
  MakeDir(dir / "closed/inner");
  ::chmod((dir / "closed").c_str(), 0); // even its owner cannot list it
  std::string result = fstest::RunUnprivileged(dir.Path(), [&] {
    // Both calls add to this one list, which is why the answer ends with two codes of 5, one from
    // each.
    TFileErrors errors;
    std::vector<std::string> found = GetSubFolders(dir / "closed", false, &errors);
    std::vector<std::string> files =
        FindFilesRecursive(dir.Path() + "/", true, true, true, &errors);
    std::string answer = std::to_string(found.size()) + " " + std::to_string(files.size());
    for (const TFileError& error : errors)
      answer += " " + std::to_string(error.Code);
    return answer;
  });
  EXPECT_EQ(result, "0 1 5 5"); // the closed folder itself is still found
}

TEST(IODirectoryListTest, FindFilesMatchesAsFindDoesAndNeverFollowsLinks) {
  TTempDir dir;
  MakeDir(dir / "sub");
  MakeDir(dir / "sub/deeper");
  WriteFile(dir / "one.TXT", "");
  WriteFile(dir / "two.txt", "");
  WriteFile(dir / "sub/three.txt", "");
  WriteFile(dir / "sub/deeper/four.txt", "");
  WriteFile(dir / "sub/deeper/\xE9.txt", "");
  WriteFile(dir / "sub/other.bin", "");
  MakeLink(dir.Path(), dir / "sub/loop"); // would recurse for ever if followed

  std::vector<std::string> all = FindFilesRecursive(dir.Path(), true, true, false);
  // The find test "-type f" leaves out links, just as the function must, and LC_ALL=C makes sort
  // go by bytes and not by language.
  std::string found = RunCommand("find " + ShellQuote(dir.Path()) + " -type f | LC_ALL=C sort");
  std::string expected;
  for (const std::string& path : Sorted(all))
    expected += (expected.empty() ? "" : "\n") + path;
  EXPECT_EQ(expected, found);

  // The mask is applied to names on all levels, ignoring case, and folders are entered even though
  // their own names do not match. With false as the second argument the result holds bare names.
  EXPECT_EQ(Sorted(FindFilesRecursive(dir / "*.txt", false, true, false)),
            (std::vector<std::string>{"four.txt", "one.TXT", "three.txt", "two.txt", "\xE9.txt"}));
  EXPECT_EQ(Sorted(FindFilesRecursive(dir / "*.txt", false, false, false)),
            (std::vector<std::string>{"one.TXT", "two.txt"}));
  // The last argument adds folders to the result. The link loop is listed among them but not
  // entered.
  EXPECT_EQ(Sorted(FindFilesRecursive(dir / "sub/*", false, false, true)),
            (std::vector<std::string>{"deeper", "loop", "other.bin", "three.txt"}));
  // Five question marks need exactly five characters before the dot, so three.txt fits while
  // four.txt and the one-letter name do not.
  EXPECT_EQ(Sorted(FindFilesRecursive(dir / "sub/?????.txt", false, true, false)),
            (std::vector<std::string>{"three.txt"}));
}

TEST(IODirectoryListTest, FolderAccessStateTable) {
  TTempDir dir;
  MakeDir(dir / "empty");
  MakeDir(dir / "folders");
  MakeDir(dir / "folders/inner");
  MakeDir(dir / "files");
  WriteFile(dir / "files/f", "x");
  WriteFile(dir / "plain", "x");
  // With FilesOnly a folder that holds just other folders counts as empty. A bare server name
  // answers fasHasEntries, although the test sets up no such server.
  struct Case {
    std::string Path;
    bool FilesOnly;
    TFolderAccessState State;
  } cases[] = {
      {dir / "empty", false, TFolderAccessState::fasEmpty},
      {dir / "empty", true, TFolderAccessState::fasEmpty},
      {dir / "folders", true, TFolderAccessState::fasEmpty},
      {dir / "folders", false, TFolderAccessState::fasHasEntries},
      {dir / "files", true, TFolderAccessState::fasHasEntries},
      {dir / "none", false, TFolderAccessState::fasUnavailable},
      {dir / "plain", false, TFolderAccessState::fasUnavailable},
      {"", false, TFolderAccessState::fasUnavailable},
      {"\\\\server", false, TFolderAccessState::fasHasEntries},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(GetFolderAccessState(c.Path, c.FilesOnly), c.State);
  }
  // An empty folder is no error: 0 says that it could be listed, not that something is in it.
  EXPECT_EQ(GetFolderEntriesError(dir / "empty"), 0u);
  EXPECT_EQ(GetFolderEntriesError(dir / "none"), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DirectoryExistsNT(""));
  EXPECT_FALSE(DirectoryExistsNT(dir / "plain"));
}

TEST(IODirectoryListTest, LocalHostPaths) {
  TTempDir dir;
  EXPECT_TRUE(IsLocalHostPath(dir.Path()));
  // The host name is compared without regard to case, and the next two checks expect the machine's
  // own name and the long path form with UNC to count as local as well.
  EXPECT_TRUE(IsLocalHostPath("\\\\LOCALHOST\\share\\x"));
  EXPECT_TRUE(IsLocalHostPath("\\\\" + LocalHostName() + "\\share"));
  EXPECT_TRUE(IsLocalHostPath("\\\\?\\UNC\\localhost\\share"));
  EXPECT_FALSE(IsLocalHostPath("\\\\some-other-server\\share"));
  EXPECT_FALSE(IsOnCDROMDrive(dir.Path()));
}

} // namespace
} // namespace norvane
