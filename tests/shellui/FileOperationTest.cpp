// The file-operation component on a temporary tree: results checked with
// diff -r, trash entries with trash-list (trash-cli), archives with Python's
// zipfile module; failures are reported per item and never as success, and
// an asynchronous run outlives the component that started it.
#include "shellui/FileOperation.h"

#include "foundation/DateUtils.h"
#include "foundation/DestructiveConfirmation.h"
#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/Process.h"
#include "services/Progress.h"
#include "settings/GlobalOptionsCommon.h"
#include "shell/ColumnCatalogue.h"
#include "shell/ItemIdList.h"
#include "shellui/FileOperationPrompts.h"
#include "tests/support/MountTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QCommandLinkButton>
#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <set>

namespace fs = std::filesystem;

namespace norvane {
namespace {

using O = TOperationOption;
using T = TVellOperationType;

// Missing parent folders are made first and an existing file loses its old content, so a case can
// call this again to put a file back to a known text.
void WriteFile(const fs::path& pPath, const std::string& pText) {
  fs::create_directories(pPath.parent_path());
  // The stream is a temporary that closes at the end of this statement, so the bytes are written
  // out before the caller goes on. Binary mode keeps control characters as given.
  std::ofstream(pPath, std::ios::binary) << pText;
}

// A file that cannot be opened reads as an empty string, not as an error. Comparing with a text
// that is not empty therefore also proves that the file exists.
std::string ReadFile(const fs::path& pPath) {
  std::ifstream in(pPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Runs a program to its end; its exit code and output.
TRunResult RunProgram(std::vector<std::string> pArguments) {
  // The argument list must not be empty, since its first entry names the program to look up.
  TSpawnRequest request;
  request.Program = FindProgram(pArguments.front());
  // A missing program is recorded with ADD_FAILURE, which works in a function that returns a
  // value; gtest's fatal assertions need a void function. The call goes on, and the test is marked
  // failed whatever comes back.
  if (request.Program.empty())
    ADD_FAILURE() << pArguments.front() << " is not installed (scripts/install-deps installs it)";
  // The program stays the first entry of the argument list, now as the path that was found.
  pArguments.front() = request.Program;
  request.Arguments = std::move(pArguments);
  return RunProcess(request, {}, 60000);
}

/// diff -r without following links: empty when the trees are equal.
std::string TreeDifference(const fs::path& pFirst, const fs::path& pSecond) {
  // diff exits with 0 for equal trees, 1 for differences and 2 for trouble. The text added for any
  // code but 0 keeps the result from being empty even if diff printed nothing, so comparing with
  // "" is enough for a caller.
  const TRunResult result = RunProgram({"diff", "-r", "--no-dereference", pFirst, pSecond});
  return result.ExitCode == 0 ? std::string() : result.Output + result.Error + " (diff failed)";
}

// Lists direct entries only, files and folders alike. The set makes the comparison independent of
// the order in which the directory iterator yields them, which is unspecified.
std::set<std::string> Names(const fs::path& pFolder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(pFolder))
    names.insert(entry.path().filename().string());
  return names;
}

/// A progress display that reports a cancel once the run has reached
/// pCancelAt, as a user's click on Cancel would.
class TCancellingProgress : public TDummyProgressControl {
public:
  explicit TCancellingProgress(int64_t pCancelAt) : fCancelAt(pCancelAt) {}
  // The base class takes the position before the cancel is set. The test is "at or past" the
  // limit, so a run that jumps over the exact value is still cancelled.
  void SetPosition(int64_t pValue) override {
    TDummyProgressControl::SetPosition(pValue);
    if (pValue >= fCancelAt)
      Cancel();
  }

private:
  int64_t fCancelAt;
};

/// Answers the run's questions as a user would, from a list given in
/// advance, and records them. Runs may ask from a worker: thread-safe.
class TScriptedPrompts : public IFileOperationPrompts {
public:
  // The question is recorded whether the answer is yes or no, so a test can also count the refused
  // ones.
  bool ConfirmDelete(const std::vector<std::string>& pItems) override {
    std::lock_guard lock(fLock);
    fDeleteQuestions.push_back(pItems);
    return fConfirm;
  }
  // Each call uses up one answer from the front of the list, even one that is meant for all.
  // Whether the run keeps to such an answer shows in the number of recorded conflicts: a run that
  // asked again would add a second entry.
  TFileConflictAnswer ResolveConflict(const TFileConflict& pConflict) override {
    std::lock_guard lock(fLock);
    fConflicts.push_back(pConflict);
    if (fAnswers.empty())
      return {}; // nobody answers: nothing is replaced
    const TFileConflictAnswer answer = fAnswers.front();
    fAnswers.pop_front();
    return answer;
  }
  // Only the report's text is kept, which is what the tests compare with ErrorReport() of the run.
  void ShowErrors(const TFileOperationResult& pResult) override {
    std::lock_guard lock(fLock);
    fShownErrors.push_back(pResult.ErrorReport());
  }

  void Confirm(bool pYes) {
    std::lock_guard lock(fLock);
    fConfirm = pYes;
  }
  // Replaces the answers still waiting instead of adding to them; the recorded questions stay.
  void Answer(std::vector<TFileConflictAnswer> pAnswers) {
    std::lock_guard lock(fLock);
    fAnswers.assign(pAnswers.begin(), pAnswers.end());
  }
  // The list is returned by value, copied under the lock, so the caller can look at it while a
  // worker may still be adding questions. The other two reading methods do the same.
  std::vector<std::vector<std::string>> DeleteQuestions() {
    std::lock_guard lock(fLock);
    return fDeleteQuestions;
  }
  std::vector<TFileConflict> Conflicts() {
    std::lock_guard lock(fLock);
    return fConflicts;
  }
  std::vector<std::string> ShownErrors() {
    std::lock_guard lock(fLock);
    return fShownErrors;
  }

private:
  // Not declared mutable, which is why the reading methods above are not const.
  std::mutex fLock;
  bool fConfirm = true;                                   // Guarded by fLock.
  std::deque<TFileConflictAnswer> fAnswers;               // Guarded by fLock.
  std::vector<std::vector<std::string>> fDeleteQuestions; // Guarded by fLock.
  std::vector<TFileConflict> fConflicts;                  // Guarded by fLock.
  std::vector<std::string> fShownErrors;                  // Guarded by fLock.
};

// Gives each test its own root folder with a source tree, an empty target folder, a private trash
// location and scripted prompts. The prompts and XDG_DATA_HOME are process-wide, so TearDown has
// to put both back before the next test.
class FileOperationTest : public testing::Test {
protected:
  void SetUp() override {
    // The fixture and the registration refer to the same object, so answers given through fPrompts
    // reach the run. A test that puts a new object into fPrompts must register it again, or the
    // run would go on asking the old one.
    fPrompts = std::make_shared<TScriptedPrompts>();
    SetFileOperationPrompts(fPrompts);
    // mkdtemp writes the final name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/norvane-fileops-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fRoot = pattern;
    // The trash of these tests lives here, never in the user's own.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // The value is copied into a string because a later setenv may invalidate the pointer that
    // getenv returned. An unset variable leaves the optional empty, which TearDown tells apart
    // from a variable set to an empty text.
    if (dataHome)
      fOldDataHome = dataHome;
    fs::create_directories(fRoot / "data");
    ::setenv("XDG_DATA_HOME", (fRoot / "data").c_str(), 1);
    fSource = fRoot / "src";
    fTarget = fRoot / "dst";
    // The tree brings together the kinds of entry a copy can get wrong: a short text, a file with
    // control bytes, a larger file two folders down, an empty folder and a symbolic link.
    WriteFile(fSource / "tree" / "a.txt", "alpha\n");
    // The length is given because the text starts with a NUL: three control bytes and the four
    // letters of "beta" make 7. Without it the string would end at the first byte and the file
    // would be empty.
    WriteFile(fSource / "tree" / "sub" / "b.bin", std::string("\0\1\2beta", 7));
    WriteFile(fSource / "tree" / "sub" / "deeper" / "c.txt", std::string(100000, 'c'));
    fs::create_directories(fSource / "tree" / "empty");
    // The link text is relative to the folder holding the link, so it points to the copy's own
    // sub/b.bin once the whole tree has been copied.
    fs::create_symlink("sub/b.bin", fSource / "tree" / "link");
    WriteFile(fSource / "single.txt", "single\n");
    // The target starts empty; several tests compare its complete list of names and depend on
    // that.
    fs::create_directories(fTarget);
  }
  void TearDown() override {
    // With no prompts set the program's own ones apply again, as the tests of the dialogs and of
    // no-GUI mode rely on.
    SetFileOperationPrompts(nullptr);
    if (fOldDataHome)
      ::setenv("XDG_DATA_HOME", fOldDataHome->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    // The overload with an error code does not throw, so a leftover that cannot be removed does
    // not turn a passed test into a failed one.
    std::error_code ignored;
    fs::remove_all(fRoot, ignored);
  }

  /// A component for pOperation on pSources, synchronous and silent.
  std::unique_ptr<TVellFileOperation> Make(T pOperation, const std::vector<fs::path>& pSources,
                                           const std::string& pDestination,
                                           TOperationOptions pOptions = {O::soSilent}) {
    auto operation = std::make_unique<TVellFileOperation>();
    operation->Operation = pOperation;
    for (const fs::path& source : pSources)
      operation->SourceFiles().Add(source.string());
    // What this text means depends on the operation: the target folder for a copy, move or unzip,
    // the bare new name for a rename, the full path of the new folder, or the archive file for a
    // zip. Deletes pass an empty one.
    operation->Destination = pDestination;
    // The default of soSilent alone hides progress but does not confirm anything, so taken names
    // and permanent deletes still go to the prompts. A caller's own list replaces this default
    // entirely and must repeat soSilent if it wants it.
    operation->Options = pOptions;
    return operation;
  }

  fs::path fRoot;
  fs::path fSource;
  fs::path fTarget;
  // Empty when the variable was not set before the test.
  std::optional<std::string> fOldDataHome;
  std::shared_ptr<TScriptedPrompts> fPrompts;
};

TEST_F(FileOperationTest, CopyAndMoveGiveTheSameTreeAsTheSource) {
  // The copy equals its source; a move equals the reference copy and
  // leaves no source behind.
  auto copy = Make(T::otCopy, {fSource / "tree", fSource / "single.txt"}, fTarget.string());
  // A fatal check, since the comparisons below say nothing useful about a copy that failed. The
  // error report goes into the message to name the item at fault.
  ASSERT_TRUE(copy->Execute()) << copy->LastResult().ErrorReport();
  EXPECT_EQ(TreeDifference(fSource / "tree", fTarget / "tree"), "");
  EXPECT_EQ(ReadFile(fTarget / "single.txt"), "single\n");
  EXPECT_TRUE(fs::is_symlink(fTarget / "tree" / "link"));
  ASSERT_EQ(copy->LastResult().Items.size(), 2u);
  // Results come in the order of the sources, and Target is the path the item itself ended up at,
  // not the destination folder.
  EXPECT_EQ(copy->LastResult().Items[0].Target, (fTarget / "tree").string());

  const fs::path moved = fRoot / "moved";
  fs::create_directories(moved);
  // The move takes the copy made above as its source, so the tree under fSource remains as the
  // reference to compare with.
  auto move = Make(T::otMove, {fTarget / "tree"}, moved.string());
  ASSERT_TRUE(move->Execute()) << move->LastResult().ErrorReport();
  EXPECT_FALSE(fs::exists(fTarget / "tree"));
  EXPECT_EQ(TreeDifference(fSource / "tree", moved / "tree"), "");
}

TEST_F(FileOperationTest, EveryOperationLeavesTheTreeDiffExpects) {
  // Each operation of the component on a working tree, and the same change
  // made by hand on a reference tree: diff -r finds no difference. A folder
  // link inside the tree leads out of it; deleting the folder that holds it
  // removes the link, never what it points to.
  const fs::path work = fRoot / "work", expected = fRoot / "expected";
  const fs::path outside = fRoot / "outside", outsideCopy = fRoot / "outside-copy";
  WriteFile(outside / "keep.txt", "keep\n");
  // A snapshot of the folder the links lead to. Comparing against it at the end shows whether a
  // delete or move went through a link.
  fs::copy(outside, outsideCopy, fs::copy_options::recursive);
  // copy_symlinks is needed here: without it the standard copy would put the linked file's content
  // in place of the link.
  fs::copy(fSource / "tree", work, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::create_directory_symlink(outside, work / "sub" / "outer");
  // Taken after the outer link was made, so both trees start out with the same link to the same
  // folder.
  fs::copy(work, expected, fs::copy_options::recursive | fs::copy_options::copy_symlinks);

  // The check is not fatal, so a failed step is reported and the later steps still run; the diff
  // at the end then shows the combined effect.
  const auto run = [](std::unique_ptr<TVellFileOperation> pOperation) {
    EXPECT_TRUE(pOperation->Execute()) << pOperation->LastResult().ErrorReport();
  };
  run(Make(T::otCopy, {work / "a.txt"}, (work / "sub").string()));
  fs::copy_file(expected / "a.txt", expected / "sub" / "a.txt");
  TItemIdListCollection renamed;
  renamed.Add((work / "sub" / "a.txt").string());
  // b.bin already exists in sub, so the static Rename falls back to a numbered name, with the
  // number before the extension: "b (2).bin". The reference tree gets that name by hand on the
  // next line.
  EXPECT_TRUE(TVellFileOperation::Rename(renamed, "b.bin", {O::soSilent}));
  fs::rename(expected / "sub" / "a.txt", expected / "sub" / "b (2).bin");
  // Asked for twice on purpose: the first call takes the plain name and the second has to find
  // "New folder (2)".
  run(Make(T::otNewFolder, {}, (work / "New folder").string()));
  run(Make(T::otNewFolder, {}, (work / "New folder").string()));
  fs::create_directory(expected / "New folder");
  fs::create_directory(expected / "New folder (2)");
  run(Make(T::otMove, {work / "sub" / "deeper"}, (work / "New folder").string()));
  fs::rename(expected / "sub" / "deeper", expected / "New folder" / "deeper");
  // The deleted folder lands in the trash below fRoot/data, outside the working tree, so for diff
  // it is simply gone.
  run(Make(T::otDelete, {work / "empty"}, {}, {O::soSilent, O::soAllowUndo}));
  fs::remove(expected / "empty");
  // sub still holds the outer link at this point, so this is the delete that must remove the link
  // and leave keep.txt behind it alone. soNoConfirmation keeps the run from asking.
  run(Make(T::otDelete, {work / "sub"}, {}, {O::soSilent, O::soNoConfirmation}));
  fs::remove_all(expected / "sub");
  EXPECT_EQ(TreeDifference(expected, work), "");
  EXPECT_EQ(TreeDifference(outsideCopy, outside), "");

  // A move to another file system (a tmpfs, where the test may mount one)
  // copies the folder with its link and removes the source afterwards.
  test::TTmpfsMount other(4);
  // The checks on a single file system are already done here, so skipping loses only the part that
  // needs a mount.
  if (!other.Mounted()) {
    GTEST_SKIP() << "no tmpfs can be mounted here for the move across file systems: "
                 << other.Error();
  }
  // The first outer link went away with sub, so a new one is put into the folder about to be
  // moved, in both trees.
  fs::create_directory_symlink(outside, work / "New folder" / "deeper" / "outer");
  fs::create_directory_symlink(outside, expected / "New folder" / "deeper" / "outer");
  // A plain rename cannot cross file systems, so this move has to copy and then delete. Both
  // halves meet the link: the copy must keep it as a link and the delete must not follow it.
  run(Make(T::otMove, {work / "New folder"}, other.Point()));
  EXPECT_FALSE(fs::exists(work / "New folder"));
  EXPECT_EQ(TreeDifference(expected / "New folder", fs::path(other.Point()) / "New folder"), "");
  EXPECT_EQ(TreeDifference(outsideCopy, outside), "");
}

TEST_F(FileOperationTest, CollisionsNumberTheNameOrFailWithoutReplacing) {
  WriteFile(fTarget / "single.txt", "existing\n");
  // TargetName is looked at only where the case succeeds. ExistingText is what single.txt at the
  // destination holds after the run, so it tells "kept" from "replaced".
  struct TCase {
    const char* Name;
    TOperationOptions Options;
    bool Succeeds;
    const char* TargetName;
    const char* ExistingText;
  };
  // In the first case the scripted prompts are asked but have no answer, so nothing is replaced
  // and the item fails. The other two options settle the collision without an answer, one with a
  // new name and one by replacing.
  const TCase cases[] = {
      {"no option: refused", {O::soSilent}, false, "", "existing\n"},
      {"rename collision",
       {O::soSilent, O::soRenameCollision},
       true,
       "single (2).txt",
       "existing\n"},
      {"no confirmation: replaced",
       {O::soSilent, O::soNoConfirmation},
       true,
       "single.txt",
       "single\n"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    // Every case starts from the same state: the text may have been replaced and the numbered file
    // created by the case before. fs::remove reports no error if the file is not there.
    WriteFile(fTarget / "single.txt", "existing\n");
    fs::remove(fTarget / "single (2).txt");
    auto copy = Make(T::otCopy, {fSource / "single.txt"}, fTarget.string(), test.Options);
    EXPECT_EQ(copy->Execute(), test.Succeeds);
    const TFileOperationResult& result = copy->LastResult();
    ASSERT_EQ(result.Items.size(), 1u);
    if (test.Succeeds) {
      EXPECT_EQ(result.Items[0].Target, (fTarget / test.TargetName).string());
      EXPECT_EQ(ReadFile(result.Items[0].Target), "single\n");
    } else {
      // The item carries the plain error code, while the run's LastErrorCode holds the same error
      // in its HRESULT form. The two are not interchangeable in comparisons.
      EXPECT_EQ(result.Items[0].ErrorCode, ERROR_ALREADY_EXISTS);
      EXPECT_EQ(result.LastErrorCode, HResultFromErrorCode(ERROR_ALREADY_EXISTS));
      // rfind with start position 0 can match only at the beginning, so a result of 0 means that
      // the report starts with this line.
      EXPECT_EQ(result.ErrorReport().rfind("The following paths could not be accessed:\n", 0), 0u)
          << result.ErrorReport();
    }
    EXPECT_EQ(ReadFile(fTarget / "single.txt"), test.ExistingText);
  }
  // A copy into its own folder always gets a free name.
  auto self = Make(T::otCopy, {fSource / "single.txt"}, fSource.string());
  ASSERT_TRUE(self->Execute()) << self->LastResult().ErrorReport();
  // Source and target folder are the same here, and the copy is numbered although
  // soRenameCollision was not given.
  EXPECT_EQ(self->LastResult().Items[0].Target, (fSource / "single (2).txt").string());
}

TEST_F(FileOperationTest, RenameNumbersCollidingNamesAndNeverReplaces) {
  // Each file contains its own old name, so after the rename the content tells which file got
  // which new name.
  for (const char* name : {"one.txt", "two.txt", "three.txt"})
    WriteFile(fTarget / name, name);
  TItemIdListCollection items;
  for (const char* name : {"one.txt", "two.txt", "three.txt"})
    items.Add((fTarget / name).string());
  ASSERT_TRUE(TVellFileOperation::Rename(items, "new.txt", {O::soSilent}));
  EXPECT_EQ(Names(fTarget), (std::set<std::string>{"new.txt", "new (2).txt", "new (3).txt"}));
  // Numbers follow the order of the items: one.txt takes the plain name, two.txt becomes "new
  // (2).txt" and three.txt becomes "new (3).txt".
  EXPECT_EQ(ReadFile(fTarget / "new.txt"), "one.txt");
  EXPECT_EQ(ReadFile(fTarget / "new (3).txt"), "three.txt");

  // One item onto a taken name: refused, both files as they were.
  WriteFile(fTarget / "other.txt", "other");
  auto rename = Make(T::otRename, {fTarget / "other.txt"}, "new.txt");
  // Unlike the static Rename above, the component run with soSilent alone does not number a taken
  // name but fails the item.
  EXPECT_FALSE(rename->Execute());
  EXPECT_EQ(rename->LastResult().Items[0].ErrorCode, ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadFile(fTarget / "new.txt"), "one.txt");
  EXPECT_EQ(ReadFile(fTarget / "other.txt"), "other");

  // A name that is no plain name never leaves the folder.
  auto escape = Make(T::otRename, {fTarget / "other.txt"}, "..");
  // Joined to the folder, ".." would name its parent. The refusal comes as an invalid name and not
  // as a name that is already taken.
  EXPECT_FALSE(escape->Execute());
  EXPECT_EQ(escape->LastResult().Items[0].ErrorCode, ERROR_INVALID_NAME);
}

TEST_F(FileOperationTest, NewFolderAndNewFileTakeTheNextFreeName) {
  auto first = Make(T::otNewFolder, {}, (fTarget / "New folder").string());
  ASSERT_TRUE(first->Execute()) << first->LastResult().ErrorReport();
  // Destination went in as a full path, so a component used for a second run needs the full path
  // set again.
  EXPECT_EQ(first->Destination, "New folder"); // the field keeps the last part
  ASSERT_TRUE(TVellFileOperation::NewFolder((fTarget / "New folder").string(), {O::soSilent}));
  ASSERT_TRUE(TVellFileOperation::NewFile((fTarget / "note.txt").string(), {O::soSilent}));
  ASSERT_TRUE(TVellFileOperation::NewFile((fTarget / "note.txt").string(), {O::soSilent}));
  // For a file the number goes before the extension, "note (2).txt"; for a folder it goes at the
  // end.
  EXPECT_EQ(Names(fTarget),
            (std::set<std::string>{"New folder", "New folder (2)", "note.txt", "note (2).txt"}));
  EXPECT_TRUE(fs::is_directory(fTarget / "New folder (2)"));
  EXPECT_EQ(fs::file_size(fTarget / "note (2).txt"), 0u);

  // A folder that does not exist is the documented destination failure.
  auto missing = Make(T::otNewFolder, {}, (fRoot / "nowhere" / "x").string());
  EXPECT_FALSE(missing->Execute());
  // Missing parent folders are not created on the way; the run fails with the path error instead.
  EXPECT_EQ(missing->LastErrorCode(), HResultFromErrorCode(ERROR_PATH_NOT_FOUND));
}

TEST_F(FileOperationTest, DeleteToTheTrashIsListedByTrashCli) {
  const fs::path victim = fSource / "single.txt";
  // soAllowUndo is what sends the items to the trash. With soSilent alone the same call would be a
  // permanent delete and would ask first.
  auto trash = Make(T::otDelete, {victim, fSource / "tree"}, {}, {O::soSilent, O::soAllowUndo});
  ASSERT_TRUE(trash->Execute()) << trash->LastResult().ErrorReport();
  EXPECT_FALSE(fs::exists(victim));
  EXPECT_FALSE(fs::exists(fSource / "tree"));
  // Another program reads the trash back, so the entries have to follow the format it shares with
  // other desktops. It must see the XDG_DATA_HOME set in SetUp to look in the right place.
  const TRunResult listed = RunProgram({"trash-list"});
  ASSERT_EQ(listed.ExitCode, 0u) << listed.Error;
  // trash-list prints the deletion date, a space and the path on one line. With the space in front
  // and the line end behind, only the complete path matches, not a longer one that merely contains
  // it.
  EXPECT_NE(listed.Output.find(" " + victim.string() + "\n"), std::string::npos) << listed.Output;
  EXPECT_NE(listed.Output.find(" " + (fSource / "tree").string() + "\n"), std::string::npos)
      << listed.Output;
  // For a trashed item Target is the place inside the trash, so the content can be read back from
  // there.
  EXPECT_EQ(ReadFile(trash->LastResult().Items[0].Target), "single\n");
}

TEST_F(FileOperationTest, ATwoItemDeleteWithOneFailureReportsTheFailure) {
  const fs::path missing = fSource / "gone.txt";
  // This is a permanent delete, which asks; the scripted prompts say yes unless a test calls
  // Confirm(false).
  auto remove = Make(T::otDelete, {fSource / "single.txt", missing}, {});
  EXPECT_FALSE(remove->Execute());
  const TFileOperationResult& result = remove->LastResult();
  ASSERT_EQ(result.Items.size(), 2u);
  EXPECT_TRUE(result.Items[0].Succeeded());
  EXPECT_FALSE(fs::exists(fSource / "single.txt"));
  EXPECT_EQ(result.Items[1].ErrorCode, ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(result.Aborted); // a failure is no cancel
  // The run takes its code from the failed item, although the other one succeeded.
  EXPECT_EQ(remove->LastErrorCode(), HResultFromErrorCode(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(result.ErrorReport().find(missing.string()), std::string::npos);

  // With RaiseExceptions the same failure raises.
  auto raising = Make(T::otDelete, {missing}, {});
  raising->RaiseExceptions = true;
  // The failure line after Execute is reached only if nothing was thrown. The exception carries
  // the plain error code, not the HRESULT form.
  try {
    raising->Execute();
    ADD_FAILURE() << "no exception";
  } catch (const EVistrelError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_FILE_NOT_FOUND);
  }
}

TEST_F(FileOperationTest, AbortedMeansTheUserCancelled) {
  // Cancelled once the first of two items is done: the second is not done.
  auto copy = Make(T::otCopy, {fSource / "single.txt", fSource / "tree"}, fTarget.string(),
                   {O::soNoConfirmMkDir});
  // The option list above leaves soSilent out, so the run reports to the progress made here. With
  // a limit of 1 the first reported position of 1 or more cancels it.
  copy->ProgressFactory = [] { return std::make_shared<TCancellingProgress>(1); };
  EXPECT_FALSE(copy->Execute());
  const TFileOperationResult& result = copy->LastResult();
  EXPECT_TRUE(result.Aborted);
  EXPECT_EQ(result.LastErrorCode, cHResultCancelled);
  // The item that was not carried out has an entry as well, so a caller can tell from the list
  // what was left undone.
  ASSERT_EQ(result.Items.size(), 2u);
  EXPECT_TRUE(result.Items[0].Succeeded());
  EXPECT_EQ(result.Items[1].ErrorCode, ERROR_CANCELLED);
  EXPECT_FALSE(fs::exists(fTarget / "tree"));

  // A run that reports no progress at all is not aborted.
  auto silent = Make(T::otCopy, {fSource / "tree"}, fTarget.string());
  EXPECT_TRUE(silent->Execute()) << silent->LastResult().ErrorReport();
  EXPECT_FALSE(silent->OperationAborted());
}

TEST_F(FileOperationTest, TheAsynchronousHandleOutlivesItsCaller) {
  // Both variables live outside the inner block. The callback writes to reported by reference
  // after the component is gone, so moving it inside would leave a dangling reference.
  TFileOperationHandlePtr handle;
  std::optional<TFileOperationResult> reported;
  {
    auto copy = Make(T::otCopy, {fSource / "tree", fSource / "missing.txt"}, fTarget.string(),
                     {O::soSilent, O::soAsync});
    copy->OnFinished = [&reported](const TFileOperationResult& pResult) { reported = pResult; };
    // For an asynchronous run true means only that it was started; the missing second file shows
    // up later, in the result.
    EXPECT_TRUE(copy->Execute()); // started
    // The handle has to be taken before the block ends, as it is the only way left to reach the
    // run afterwards.
    handle = copy->Handle();
  } // the component is gone while the run may still work
  ASSERT_TRUE(handle);
  // The wait is limited, so a run that hangs fails the test instead of blocking it. It also holds
  // up this thread without handling events, which is why the callback is awaited separately
  // further down.
  const std::optional<TFileOperationResult> result = handle->WaitFor(std::chrono::seconds(60));
  ASSERT_TRUE(result.has_value());
  // The failure of the second item is reported, not dropped.
  EXPECT_FALSE(result->Succeeded());
  ASSERT_EQ(result->Items.size(), 2u);
  EXPECT_TRUE(result->Items[0].Succeeded());
  EXPECT_EQ(result->Items[1].ErrorCode, ERROR_FILE_NOT_FOUND);
  // The failure of the second item does not undo the first: the tree is there in full.
  EXPECT_EQ(TreeDifference(fSource / "tree", fTarget / "tree"), "");
  // OnFinished arrives on the GUI thread.
  EXPECT_TRUE(QTest::qWaitFor([&] { return reported.has_value(); }, 60000));
  // The callback and the handle must tell the same outcome, since a caller may rely on either.
  EXPECT_EQ(reported->LastErrorCode, result->LastErrorCode);
}

TEST_F(FileOperationTest, PropertiesAreWrittenPerItemAsStatReadsThem) {
  // 2021-06-15 12:30 UTC, as stat prints a modification time.
  const int64_t seconds = 1623760200;
  const TShellPropertyValue moment =
      TShellPropertyValue::FromFileTime(TVellFileTime::FromUnixTime(seconds));
  const auto modified = [](const fs::path& pPath) {
    // stat's %Y prints the modification time as whole seconds since 1970 followed by a line end,
    // hence the trim before comparing with the number.
    const TRunResult stat = RunProgram({"stat", "-c", "%Y", pPath.string()});
    return std::string(Trim(stat.Output));
  };
  TItemIdListCollection both;
  both.Add((fSource / "single.txt").string());
  both.Add((fSource / "tree" / "a.txt").string());
  // Both items get the same moment in one run; afterwards each is read back on its own with stat.
  ASSERT_TRUE(TVellFileOperation::SetProperty(both, TShellColumns::WriteTime(), moment,
                                              {O::soSilent}));
  EXPECT_EQ(modified(fSource / "single.txt"), std::to_string(seconds));
  EXPECT_EQ(modified(fSource / "tree" / "a.txt"), std::to_string(seconds));

  // A property a file cannot take fails that item, and the run; the values
  // are gone from the component afterwards all the same.
  auto refused = Make(T::otSetProperties, {fSource / "single.txt", fSource / "gone.txt"}, {});
  // The author is a property that a plain file does not take, and the second item does not exist,
  // so both items fail, each for its own reason.
  refused->Properties = {{TShellColumns::Author(), TShellPropertyValue::FromString("me")}};
  EXPECT_FALSE(refused->Execute());
  EXPECT_TRUE(refused->Properties.empty());
  ASSERT_EQ(refused->LastResult().Items.size(), 2u);
  EXPECT_EQ(refused->LastResult().Items[0].ErrorCode, ERROR_NOT_SUPPORTED);
  // Only the failure is required for the missing file, not a particular code, since it is wrong in
  // two ways at once.
  EXPECT_FALSE(refused->LastResult().Items[1].Succeeded());
  EXPECT_EQ(modified(fSource / "single.txt"), std::to_string(seconds));
  // The static call for a single path reports a failure by raising, where Execute above returned
  // false for the same property.
  try {
    TVellFileOperation::SetProperty((fSource / "single.txt").string(), TShellColumns::Author(),
                                    TShellPropertyValue::FromString("me"), {O::soSilent});
    ADD_FAILURE() << "no exception";
  } catch (const EVistrelError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_NOT_SUPPORTED);
  }
}

TEST_F(FileOperationTest, ZipIsVerifiedAndUnpacksToTheSameTree) {
  const fs::path archive = fTarget / "packed.zip";
  TItemIdListCollection items;
  items.Add((fSource / "tree").string());
  items.Add((fSource / "single.txt").string());
  ASSERT_TRUE(TVellFileOperation::Zip(items, archive.string()));
  // Python's reader checks every entry's CRC on its own.
  const TRunResult tested = RunProgram({"python3", "-m", "zipfile", "-t", archive.string()});
  EXPECT_EQ(tested.ExitCode, 0u) << tested.Error;
  EXPECT_NE(tested.Output.find("Done testing"), std::string::npos) << tested.Output;
  EXPECT_EQ(tested.Output.find("corrupted"), std::string::npos) << tested.Output;

  const fs::path unpacked = fRoot / "unpacked";
  fs::create_directories(unpacked);
  ASSERT_TRUE(TVellFileOperation::Unzip(archive.string(), unpacked.string(), {O::soSilent}));
  // The comparison covers the empty folder and the symbolic link too, so both have to survive
  // packing and unpacking.
  EXPECT_EQ(TreeDifference(fSource / "tree", unpacked / "tree"), "");
  EXPECT_EQ(ReadFile(unpacked / "single.txt"), "single\n");

  // Adding an item whose name is in the archive already fails that item only.
  auto again = Make(T::otZip, {fSource / "single.txt"}, archive.string());
  // Zipping onto an existing archive adds to it. The name single.txt is taken in there, so the
  // item fails instead of replacing the entry or doubling it.
  EXPECT_FALSE(again->Execute());
  EXPECT_EQ(again->LastResult().Items[0].ErrorCode, ERROR_ALREADY_EXISTS);

  // soAsync does not apply to an archive: the run has ended, its result
  // known, when Execute returns.
  const fs::path second = fTarget / "second.zip";
  auto async = Make(T::otZip, {fSource / "single.txt"}, second.string(), {O::soSilent, O::soAsync});
  EXPECT_TRUE(async->Execute()) << async->LastResult().ErrorReport();
  // A handle exists even though the work was done within Execute, so a caller can treat this run
  // like an asynchronous one.
  ASSERT_TRUE(async->Handle());
  EXPECT_TRUE(async->Handle()->IsDone());
  EXPECT_TRUE(async->LastResult().Succeeded());
  EXPECT_TRUE(fs::is_regular_file(second));
}

TEST_F(FileOperationTest, AnArchiveThatCannotBeWrittenClaimsNoItem) {
  // A folder of the archive's name: nothing can be written, nothing is done.
  fs::create_directories(fTarget / "busy.zip");
  auto zip =
      Make(T::otZip, {fSource / "single.txt", fSource / "tree"}, (fTarget / "busy.zip").string());
  EXPECT_FALSE(zip->Execute());
  // An item must not count as done just because it was read: without a written archive none of
  // them is stored anywhere.
  for (const TFileOperationItemResult& item : zip->LastResult().Items)
    EXPECT_FALSE(item.Succeeded()) << item.Source;
  EXPECT_TRUE(fs::exists(fSource / "single.txt"));

  // An archive in a folder that does not exist: the creation failure, 1013.
  auto missing = Make(T::otZip, {fSource / "single.txt"}, (fRoot / "no" / "x.zip").string());
  EXPECT_FALSE(missing->Execute());
  EXPECT_EQ(missing->LastResult().Items[0].ErrorCode, 1013u);
}

TEST_F(FileOperationTest, UnzippingOntoTakenNamesAsksAsACopyDoes) {
  const fs::path archive = fTarget / "packed.zip";
  TItemIdListCollection items;
  items.Add((fSource / "single.txt").string());
  items.Add((fSource / "tree").string());
  ASSERT_TRUE(TVellFileOperation::Zip(items, archive.string()));
  const fs::path unpacked = fRoot / "unpacked";
  // One taken name lies at the top and one inside a folder that exists on both sides, so the run
  // has to merge the folders and settle the files within them.
  WriteFile(unpacked / "single.txt", "mine");
  WriteFile(unpacked / "tree" / "a.txt", "mine a");
  // Keep both, for all: asked once, the user's files stay, the entries
  // arrive beside them.
  using C = TFileConflictChoice;
  // There is a single answer in the list. If the run did not keep it for the second taken name, it
  // would ask again, get the empty answer and fail.
  fPrompts->Answer({{C::fcKeepBoth, true}});
  auto unzip = Make(T::otUnzip, {archive}, unpacked.string());
  EXPECT_TRUE(unzip->Execute()) << unzip->LastResult().ErrorReport();
  ASSERT_EQ(fPrompts->Conflicts().size(), 1u);
  // For an entry of an archive the question shows the archive's path, a slash and then the entry's
  // name, here tested by its beginning.
  EXPECT_EQ(fPrompts->Conflicts()[0].Source.rfind(archive.string() + "/", 0), 0u)
      << fPrompts->Conflicts()[0].Source;
  EXPECT_EQ(ReadFile(unpacked / "single.txt"), "mine");
  EXPECT_EQ(ReadFile(unpacked / "single (2).txt"), "single\n");
  EXPECT_EQ(ReadFile(unpacked / "tree" / "a.txt"), "mine a");
  // The numbered file lies inside the existing tree folder, so the folder itself was merged and
  // not unpacked under a new name.
  EXPECT_EQ(ReadFile(unpacked / "tree" / "a (2).txt"), "alpha\n");
  // Nobody answers: nothing is replaced and the archive's item fails.
  fPrompts = std::make_shared<TScriptedPrompts>();
  SetFileOperationPrompts(fPrompts);
  auto again = Make(T::otUnzip, {archive}, unpacked.string());
  EXPECT_FALSE(again->Execute());
  // An unzip has the archive as its one item, so a conflict over an entry is reported as the
  // failure of the archive.
  EXPECT_EQ(again->LastResult().Items[0].ErrorCode, ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadFile(unpacked / "single.txt"), "mine");
  // Cancel: the run stops and says so.
  fPrompts->Answer({{C::fcCancel}});
  auto cancelled = Make(T::otUnzip, {archive}, unpacked.string());
  EXPECT_FALSE(cancelled->Execute());
  EXPECT_TRUE(cancelled->OperationAborted());
  EXPECT_EQ(ReadFile(unpacked / "tree" / "a.txt"), "mine a");
}

TEST_F(FileOperationTest, UnzipKeepsEveryEntryInsideTheTargetFolder) {
  const fs::path archive = fRoot / "hostile.zip";
  const fs::path outside = fRoot / "outside";
  fs::create_directories(outside);
  // Entries that climb out, an absolute one, and a link to a folder outside
  // followed by an entry through that link.
  const std::string script = "import sys, zipfile\n"
                             "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                             "z.writestr('../climb.txt', 'x')\n"
                             "z.writestr('/absolute.txt', 'x')\n"
                             "z.writestr('fine/ok.txt', 'ok')\n"
                             "i = zipfile.ZipInfo('lnk')\n"
                             "i.create_system = 3\n"
                             "i.external_attr = (0o120777 << 16)\n"
                             "z.writestr(i, sys.argv[2])\n"
                             "z.writestr('lnk/through.txt', 'x')\n"
                             "z.close()\n";
  // Arguments after the script reach it as sys.argv[1] and sys.argv[2]: the archive to write and
  // the folder the link points to. The script marks the entry lnk as made on Unix and stores mode
  // 0o120777 in the upper 16 bits, which is how a zip file describes a symbolic link; the entry's
  // content is the link's target.
  const TRunResult made = RunProgram({"python3", "-c", script, archive.string(), outside.string()});
  ASSERT_EQ(made.ExitCode, 0u) << made.Error;

  const fs::path target = fRoot / "target";
  fs::create_directories(target);
  auto unzip = Make(T::otUnzip, {archive}, target.string());
  // The run as a whole fails, yet the ordinary entry is still unpacked: a refused entry does not
  // stop the others.
  EXPECT_FALSE(unzip->Execute());
  EXPECT_EQ(unzip->LastResult().Items[0].ErrorCode, ERROR_INVALID_NAME);
  EXPECT_EQ(ReadFile(target / "fine" / "ok.txt"), "ok");
  // This holds whether the link itself was refused or only the entry that goes through it; the
  // test fixes the outcome, not the way to it.
  EXPECT_TRUE(fs::is_empty(outside));
  // Taken literally, "../climb.txt" below the target would land in fRoot, which is why the file is
  // looked for there.
  EXPECT_FALSE(fs::exists(fRoot / "climb.txt"));
  EXPECT_FALSE(fs::exists("/absolute.txt"));
}

TEST_F(FileOperationTest, TakenNamesAreSettledAsTheUserAnswers) {
  using C = TFileConflictChoice;
  // Questions is how often the run may ask. With two taken names, a.txt and b.txt, it is 2 when
  // each is answered on its own and 1 when the answer holds for all or cancels.
  struct TCase {
    const char* Name;
    T Operation;
    std::vector<TFileConflictAnswer> Answers;
    size_t Questions;
    // What a.txt and b.txt at the destination hold afterwards, and the
    // names kept beside them.
    const char* TextA;
    const char* TextB;
    std::set<std::string> Names;
    bool Succeeded;
  };
  // c.txt is free at the destination and comes last among the sources, so its presence shows
  // whether a run went on after the conflicts.
  const std::set<std::string> plain{"a.txt", "b.txt", "c.txt"};
  const TCase cases[] = {
      {"replace each",
       T::otCopy,
       {{C::fcReplace}, {C::fcReplace}},
       2,
       "new a",
       "new b",
       plain,
       true},
      {"replace for all", T::otCopy, {{C::fcReplace, true}}, 1, "new a", "new b", plain, true},
      {"skip each", T::otCopy, {{C::fcSkip}, {C::fcSkip}}, 2, "old a", "old b", plain, true},
      {"keep both for all",
       T::otMove,
       {{C::fcKeepBoth, true}},
       1,
       "old a",
       "old b",
       {"a.txt", "a (2).txt", "b.txt", "b (2).txt", "c.txt"},
       true},
      {"cancel at the first",
       T::otCopy,
       {{C::fcCancel}},
       1,
       "old a",
       "old b",
       {"a.txt", "b.txt"},
       false},
      {"nobody answers", T::otCopy, {}, 2, "old a", "old b", plain, false},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    std::error_code ignored;
    // Both folders are rebuilt for each case, since the move takes files out of "in" and the
    // replacing cases change the target. WriteFile below creates them again.
    fs::remove_all(fTarget, ignored);
    fs::remove_all(fRoot / "in", ignored);
    for (const char* name : {"a", "b", "c"})
      WriteFile(fRoot / "in" / (std::string(name) + ".txt"), std::string("new ") + name);
    WriteFile(fTarget / "a.txt", "old a");
    WriteFile(fTarget / "b.txt", "old b");
    // New prompts for each case make the question count start at zero and keep answers left over
    // from one case out of the next.
    fPrompts = std::make_shared<TScriptedPrompts>();
    SetFileOperationPrompts(fPrompts);
    fPrompts->Answer(test.Answers);
    auto run = Make(test.Operation,
                    {fRoot / "in" / "a.txt", fRoot / "in" / "b.txt", fRoot / "in" / "c.txt"},
                    fTarget.string());
    // Skipping counts as success because the user chose it, while a conflict without an answer is
    // a failure.
    EXPECT_EQ(run->Execute(), test.Succeeded) << run->LastResult().ErrorReport();
    EXPECT_EQ(fPrompts->Conflicts().size(), test.Questions);
    EXPECT_EQ(ReadFile(fTarget / "a.txt"), test.TextA);
    EXPECT_EQ(ReadFile(fTarget / "b.txt"), test.TextB);
    EXPECT_EQ(Names(fTarget), test.Names);
    const TFileOperationResult& result = run->LastResult();
    ASSERT_EQ(result.Items.size(), 3u);
    // The extra checks here and below are chosen by the case's name, so renaming a case in the
    // table without changing the text here would silently drop them.
    if (std::string(test.Name) == "keep both for all") {
      EXPECT_EQ(result.Items[0].Target, (fTarget / "a (2).txt").string());
      EXPECT_EQ(ReadFile(fTarget / "a (2).txt"), "new a");
      EXPECT_FALSE(fs::exists(fRoot / "in" / "a.txt")); // moved
    }
    // Skipped sets these items apart from copied ones; both count towards a successful run.
    if (std::string(test.Name) == "skip each") {
      EXPECT_TRUE(result.Items[0].Skipped);
      EXPECT_TRUE(result.Items[1].Skipped);
      EXPECT_EQ(ReadFile(fTarget / "c.txt"), "new c");
    }
    if (std::string(test.Name) == "cancel at the first") {
      // A cancel is no failure to show: the items are reported cancelled.
      EXPECT_TRUE(result.Aborted);
      for (const TFileOperationItemResult& item : result.Items)
        EXPECT_EQ(item.ErrorCode, ERROR_CANCELLED) << item.Source;
      EXPECT_TRUE(fPrompts->ShownErrors().empty());
    }
    // The missing answer holds for one item only: the run asks again for b.txt and still copies
    // c.txt. Both failures then arrive in one report and not in one message per item.
    if (std::string(test.Name) == "nobody answers") {
      EXPECT_EQ(result.Items[0].ErrorCode, ERROR_ALREADY_EXISTS);
      EXPECT_EQ(result.Items[1].ErrorCode, ERROR_ALREADY_EXISTS);
      EXPECT_TRUE(result.Items[2].Succeeded());
      ASSERT_EQ(fPrompts->ShownErrors().size(), 1u);
      EXPECT_NE(fPrompts->ShownErrors()[0].find((fTarget / "b.txt").string()), std::string::npos)
          << fPrompts->ShownErrors()[0];
    }
  }
  // The question names both files with their figures and the spare name.
  const TFileConflict conflict = fPrompts->Conflicts().front();
  // The conflict comes from the prompts of the last case in the table. A case added at the end
  // would have to ask about a.txt first as well for these checks to hold.
  EXPECT_EQ(conflict.Source, (fRoot / "in" / "a.txt").string());
  EXPECT_EQ(conflict.Target, (fTarget / "a.txt").string());
  // The source holds "new a", which is five bytes.
  EXPECT_EQ(conflict.SourceSize, 5u);
  EXPECT_EQ(conflict.KeepBothName, "a (2).txt");
  EXPECT_NE(conflict.TargetLastWrite, 0);
}

TEST_F(FileOperationTest, APermanentDeleteAsksFirstAndNoTouchesNothing) {
  // No: nothing is deleted, the run is cancelled, no error is shown.
  fPrompts->Confirm(false);
  auto refused = Make(T::otDelete, {fSource / "single.txt", fSource / "tree"}, {});
  EXPECT_FALSE(refused->Execute());
  // A "no" is reported the same way as a cancel during the run, not as a failure of the items.
  EXPECT_TRUE(refused->OperationAborted());
  EXPECT_TRUE(fs::exists(fSource / "single.txt"));
  EXPECT_TRUE(fs::exists(fSource / "tree" / "sub" / "deeper" / "c.txt"));
  // One question covers the whole run and lists the items as given; the content of the folder is
  // not listed.
  ASSERT_EQ(fPrompts->DeleteQuestions().size(), 1u);
  EXPECT_EQ(
      fPrompts->DeleteQuestions()[0],
      (std::vector<std::string>{(fSource / "single.txt").string(), (fSource / "tree").string()}));
  EXPECT_TRUE(fPrompts->ShownErrors().empty());
  // The trash and soNoConfirmation ask nothing; yes deletes.
  auto trashed = Make(T::otDelete, {fSource / "tree" / "a.txt"}, {}, {O::soSilent, O::soAllowUndo});
  EXPECT_TRUE(trashed->Execute()) << trashed->LastResult().ErrorReport();
  auto unasked =
      Make(T::otDelete, {fSource / "tree" / "empty"}, {}, {O::soSilent, O::soNoConfirmation});
  EXPECT_TRUE(unasked->Execute()) << unasked->LastResult().ErrorReport();
  // The count is still the 1 from the refused delete, so neither of the two runs above asked.
  EXPECT_EQ(fPrompts->DeleteQuestions().size(), 1u);
  fPrompts->Confirm(true);
  auto confirmed = Make(T::otDelete, {fSource / "single.txt"}, {});
  EXPECT_TRUE(confirmed->Execute()) << confirmed->LastResult().ErrorReport();
  EXPECT_FALSE(fs::exists(fSource / "single.txt"));
  EXPECT_EQ(fPrompts->DeleteQuestions().size(), 2u);
}

TEST_F(FileOperationTest, FailuresAreShownUnlessNoErrorUiAndFilesOnlyLeavesFoldersOut) {
  // The first item is deleted for good here, which is why single.txt has to be written again
  // before the copy further down.
  auto shown = Make(T::otDelete, {fSource / "single.txt", fSource / "gone.txt"}, {});
  EXPECT_FALSE(shown->Execute());
  ASSERT_EQ(fPrompts->ShownErrors().size(), 1u);
  EXPECT_EQ(fPrompts->ShownErrors()[0], shown->LastResult().ErrorReport());
  // Each failure is "<path>: <reason>", whichever layer wrote it.
  auto refused = Make(T::otDelete, {"/proc/version"}, {}, {O::soSilent, O::soNoConfirmation});
  // The kernel does not let entries of /proc be removed, not even by root, so this delete fails on
  // any account and changes nothing.
  EXPECT_FALSE(refused->Execute());
  EXPECT_EQ(refused->LastResult().Items[0].ErrorText.rfind("/proc/version: ", 0), 0u)
      << refused->LastResult().Items[0].ErrorText;
  EXPECT_EQ(shown->LastResult().Items[1].ErrorText.rfind((fSource / "gone.txt").string() + ": ", 0),
            0u);
  auto quiet = Make(T::otDelete, {fSource / "gone.txt"}, {}, {O::soSilent, O::soNoErrorUI});
  EXPECT_FALSE(quiet->Execute());
  // Two reports in all: one from the first run and one from the delete in /proc. The run with
  // soNoErrorUI failed too but added none.
  EXPECT_EQ(fPrompts->ShownErrors().size(), 2u);

  // Files only: the folder among the items stays where it is, unreported
  // as a failure; the file is copied.
  WriteFile(fSource / "single.txt", "single\n");
  auto files = Make(T::otCopy, {fSource / "tree", fSource / "single.txt"}, fTarget.string(),
                    {O::soSilent, O::soFilesOnly});
  // The folder is marked as skipped, and a skipped item does not make the run fail.
  EXPECT_TRUE(files->Execute()) << files->LastResult().ErrorReport();
  EXPECT_TRUE(files->LastResult().Items[0].Skipped);
  EXPECT_EQ(Names(fTarget), (std::set<std::string>{"single.txt"}));
}

/// Records the delete verbs the namespace is asked for.
class TRecordingCommandHandler : public IItemCommandHandler {
public:
  bool InvokeCommand(const TItemIdListPtr& pItem, const TShellCommand& pCommand) override {
    std::lock_guard lock(Lock);
    // The display path is kept because the item in question has no file system path to identify it
    // by.
    Calls.emplace_back(pItem->DisplayPath(), pCommand.Action());
    return pCommand.Action() == TShellAction::saDelete;
  }
  // Public, so that the test can hold it while it reads Calls directly.
  std::mutex Lock;
  std::vector<std::pair<std::string, TShellAction>> Calls; // Guarded by Lock.
};

TEST_F(FileOperationTest, AnItemWithoutAPathIsDeletedByItsNamespacesVerb) {
  // A virtual folder goes to its namespace's delete verb; a file of the
  // same run goes to the trash as usual.
  const TItemIdListPtr computer =
      TVellItemIdList::CreateForSpecialFolder(TVellShellFolder::SF_DRIVES);
  // The test depends on this: an item with a path would be deleted as a file and the handler would
  // not be called.
  ASSERT_TRUE(computer->Path().empty());
  auto handler = std::make_shared<TRecordingCommandHandler>();
  SetItemCommandHandler(handler);
  auto trash = std::make_unique<TVellFileOperation>();
  trash->Operation = T::otDelete;
  trash->SourceFiles().Add(computer);
  trash->SourceFiles().Add((fSource / "single.txt").string());
  trash->Options = {O::soSilent, O::soAllowUndo};
  EXPECT_TRUE(trash->Execute()) << trash->LastResult().ErrorReport();
  // The handler is process-wide. It is removed before the checks below, one of which may leave the
  // test early, and its absence is also what the second run needs.
  SetItemCommandHandler(nullptr);
  {
    std::lock_guard lock(handler->Lock);
    ASSERT_EQ(handler->Calls.size(), 1u);
    EXPECT_EQ(handler->Calls[0].first, computer->DisplayPath());
    EXPECT_EQ(handler->Calls[0].second, TShellAction::saDelete);
  }
  EXPECT_FALSE(fs::exists(fSource / "single.txt"));
  // A namespace that cannot delete says so for that item only.
  auto refused = Make(T::otDelete, {}, {}, {O::soSilent, O::soAllowUndo, O::soNoErrorUI});
  // The same item without a handler: nobody can carry out the verb, so it is reported as not
  // supported.
  refused->SourceFiles().Add(computer);
  EXPECT_FALSE(refused->Execute());
  EXPECT_EQ(refused->LastResult().Items[0].ErrorCode, ERROR_NOT_SUPPORTED);
}

TEST_F(FileOperationTest, EntriesOfAnImageThatIsNotMountedAreReadOnly) {
  // The image is all zero bytes and holds no entry docs/a.txt, so the expected codes cannot depend
  // on the entry being there.
  WriteFile(fRoot / "disk.img", std::string(4096, '\0'));
  const std::string root = "vdisk:" + (fRoot / "disk.img").string();
  const TOperationOptions quiet{O::soSilent, O::soNoErrorUI, O::soNoConfirmation};
  // FromImage tells which side lies in the image: the source, or else the destination.
  struct TCase {
    T Operation;
    bool FromImage;
    uint32_t Code;
  };
  // Taking something out of the image by copying would not change it, so that case alone expects
  // "not supported". The others would have to write to the image, as a move does on its source
  // side too, and expect write protection.
  for (const TCase& c :
       {TCase{T::otDelete, true, ERROR_WRITE_PROTECT}, TCase{T::otMove, true, ERROR_WRITE_PROTECT},
        TCase{T::otRename, true, ERROR_WRITE_PROTECT}, TCase{T::otCopy, true, ERROR_NOT_SUPPORTED},
        TCase{T::otCopy, false, ERROR_WRITE_PROTECT}, TCase{T::otMove, false, ERROR_WRITE_PROTECT},
        TCase{T::otNewFolder, false, ERROR_WRITE_PROTECT}}) {
    SCOPED_TRACE(std::string(EnumIdentifier(c.Operation)) + (c.FromImage ? " from" : " into"));
    auto run = Make(c.Operation, {}, {}, quiet);
    if (c.FromImage)
      run->SourceFiles().Add(TVellItemIdList::Parse(root + "/docs/a.txt"));
    else if (c.Operation != T::otNewFolder)
      run->SourceFiles().Add((fSource / "single.txt").string());
    // A rename needs a bare name, a new folder its own full path and the rest a folder. The rename
    // is tested first because its source lies in the image as well and would otherwise get the
    // target folder.
    run->Destination = c.Operation == T::otRename      ? "b.txt"
                       : c.FromImage                   ? fTarget.string()
                       : c.Operation == T::otNewFolder ? root + "/docs/New folder"
                                                       : root + "/docs";
    EXPECT_FALSE(run->Execute());
    ASSERT_FALSE(run->LastResult().Items.empty());
    EXPECT_EQ(run->LastResult().Items[0].ErrorCode, c.Code) << run->LastResult().ErrorReport();
  }
  // The refused move into the image must not have removed its source, and nothing may have arrived
  // from the copy and the move out of it.
  EXPECT_EQ(ReadFile(fSource / "single.txt"), "single\n");
  EXPECT_TRUE(fs::is_empty(fTarget));
}

TEST_F(FileOperationTest, APathWithANulCharacterNamesNoFileAndIsRefused) {
  // Cut at its NUL the path would name the folder "tree" (or the file
  // "single.txt"): the operation must not reach either.
  const TOperationOptions quiet{O::soSilent, O::soNoErrorUI, O::soNoConfirmation};
  // The NUL is added as a one-character string, because appending the literal "\0" would add
  // nothing: it ends at its first character.
  const std::string cutFolder = (fSource / "tree").string() + std::string(1, '\0') + "B.txt";
  const std::string cutFile = (fSource / "single.txt").string() + std::string(1, '\0') + "x";
  struct TCase {
    T Operation;
    bool ToTrash;
  };
  for (const TCase c : {TCase{T::otDelete, false}, TCase{T::otDelete, true},
                        TCase{T::otMove, false}, TCase{T::otRename, false}}) {
    SCOPED_TRACE(std::string(EnumIdentifier(c.Operation)) + (c.ToTrash ? " to the trash" : ""));
    TOperationOptions options = quiet;
    if (c.ToTrash)
      options.Include(O::soAllowUndo);
    auto run =
        Make(c.Operation, {}, c.Operation == T::otRename ? "renamed" : fTarget.string(), options);
    // A string view carries its length, so the part after the NUL reaches the component. Passed as
    // a C string, the path would be cut before the test began.
    run->SourceFiles().Add(std::string_view(cutFolder));
    run->SourceFiles().Add(std::string_view(cutFile));
    EXPECT_FALSE(run->Execute());
    ASSERT_EQ(run->LastResult().Items.size(), 2u);
    for (const TFileOperationItemResult& item : run->LastResult().Items)
      EXPECT_EQ(item.ErrorCode, ERROR_INVALID_NAME) << run->LastResult().ErrorReport();
  }
  // The files that the cut paths would have named are checked directly, as a right error code
  // alone would not prove that they were left alone.
  EXPECT_TRUE(fs::exists(fSource / "tree" / "a.txt"));
  EXPECT_EQ(ReadFile(fSource / "single.txt"), "single\n");
  EXPECT_TRUE(fs::is_empty(fTarget));
}

TEST_F(FileOperationTest, WithoutAWindowNothingIsDeletedOrReplacedUnlessTheSwitchSaysSo) {
  // The program's own prompts, in no-GUI mode.
  SetFileOperationPrompts(nullptr);
  TVELLCommonGlobalOptions::NoGUIMode();
  TProcessState::SetNoGui(true);
  // Puts the two settings back in its destructor, so it also works when the test ends early
  // through an exception.
  struct TRestore {
    ~TRestore() {
      TProcessState::SetNoGui(false);
      SetConfirmDestructiveWithoutGui(false);
    }
  } restore;
  WriteFile(fTarget / "single.txt", "existing\n");
  // The order matters: the pass without the switch must leave both files as they are, and the pass
  // with it then replaces and deletes the same ones.
  for (const bool confirm : {false, true}) {
    SCOPED_TRACE(confirm ? "CONFIRM_DESTRUCTIVE" : "no switch");
    SetConfirmDestructiveWithoutGui(confirm);
    auto copy = Make(T::otCopy, {fSource / "single.txt"}, fTarget.string());
    EXPECT_EQ(copy->Execute(), confirm);
    EXPECT_EQ(ReadFile(fTarget / "single.txt"), confirm ? "single\n" : "existing\n");
    auto remove = Make(T::otDelete, {fSource / "tree"}, {});
    EXPECT_EQ(remove->Execute(), confirm);
    EXPECT_EQ(fs::exists(fSource / "tree"), !confirm);
    // The two refusals differ in kind: the copy fails its item because the name is taken, while
    // the delete counts as cancelled because nobody agreed to it.
    if (!confirm) {
      EXPECT_EQ(copy->LastResult().Items[0].ErrorCode, ERROR_ALREADY_EXISTS);
      EXPECT_TRUE(remove->OperationAborted());
    }
  }
}

// Works on the dialogs' texts and result codes alone. No window is opened and no file is touched,
// so the paths need not exist.
TEST(FileOperationPrompts, TheDialogsNameTheItemsAndMapTheirAnswers) {
  using P = TVellFileOperationPrompts;
  const TTaskDialogProperties one = P::DeleteConfirmation({"/data/reports/q1.pdf"});
  EXPECT_EQ(one.MessageTitle, "Are you sure you want to permanently delete \"q1.pdf\"?");
  EXPECT_EQ(one.MessageText, "In folder: /data/reports");
  // A permanent delete is not the answer that Enter gives.
  EXPECT_EQ(one.DefaultButton, mrNo);
  std::vector<std::string> many;
  for (int i = 0; i < 12; ++i)
    many.push_back(fmt::format("/data/f{}.txt", i));
  // Twelve items, f0 to f11: the text lists the first ten, up to f9, and sums up the rest as 12 -
  // 10 = 2 more. f10 is the first that must not appear.
  const TTaskDialogProperties twelve = P::DeleteConfirmation(many);
  EXPECT_EQ(twelve.MessageTitle, "Are you sure you want to permanently delete these 12 items?");
  EXPECT_NE(twelve.MessageText.find("/data/f9.txt\nand 2 more"), std::string::npos);
  EXPECT_EQ(twelve.MessageText.find("/data/f10.txt"), std::string::npos);
  EXPECT_EQ(twelve.DefaultButton, mrNo);

  TFileConflict conflict;
  conflict.Operation = T::otMove;
  // The "%s" in the name is there to look like a format template, which a file name may well do.
  conflict.Source = "/src/100%s done.txt";
  conflict.Target = "/dst/100%s done.txt";
  conflict.SourceSize = 2048;
  conflict.KeepBothName = "100%s done (2).txt";
  TTaskDialogProperties question = P::ConflictQuestion(conflict);
  // A name that reads like a printf template is still shown (the dialogs
  // refuse such texts).
  EXPECT_FALSE(IsFormatTemplate(question.MessageTitle));
  EXPECT_EQ(question.MessageText, "Moving from /src to /dst");
  // The count is fatal because buttons 0 and 2 are read next; button 2 is the one that keeps both
  // files.
  ASSERT_EQ(question.CustomButtons().Count(), 3);
  EXPECT_EQ(question.CustomButtons().Get(2).Hint.find("The file being moved will be named"), 0u);
  // The size is formatted by the same function the program uses, so the check does not depend on
  // how 2048 bytes are written out.
  EXPECT_NE(question.CustomButtons().Get(0).Hint.find(FormatFileSize(2048, false)),
            std::string::npos)
      << question.CustomButtons().Get(0).Hint;
  EXPECT_FALSE(question.CheckBoxMessage.empty());
  struct TCase {
    int Result;
    bool ForAll;
    TFileConflictChoice Choice;
    bool ForAllKept;
  };
  // The last case ticks "for all" together with Cancel: the tick is dropped, as a cancel ends the
  // run and leaves nothing to apply it to.
  for (const TCase& c : {TCase{P::cReplaceResult, true, TFileConflictChoice::fcReplace, true},
                         TCase{P::cSkipResult, false, TFileConflictChoice::fcSkip, false},
                         TCase{P::cKeepBothResult, true, TFileConflictChoice::fcKeepBoth, true},
                         TCase{mrCancel, true, TFileConflictChoice::fcCancel, false}}) {
    const TFileConflictAnswer answer = P::ConflictAnswer(c.Result, c.ForAll);
    EXPECT_EQ(answer.Choice, c.Choice) << c.Result;
    EXPECT_EQ(answer.ForAll, c.ForAllKept) << c.Result;
  }
}

TEST_F(FileOperationTest, TheConflictDialogOfAnAsynchronousCopyIsAnsweredOnTheGuiThread) {
  // The program's dialog, shown for a run on a worker; the user ticks "for
  // all" and keeps both.
  SetFileOperationPrompts(nullptr);
  for (const char* name : {"x.txt", "y.txt"}) {
    WriteFile(fRoot / "in" / name, "new");
    WriteFile(fTarget / name, "old");
  }
  std::atomic<int> dialogs{0};
  QTimer clicker;
  // A modal dialog runs an event loop of its own on this thread, so the timer keeps firing while
  // the dialog waits and can press its buttons. Ticks without a visible task dialog do nothing.
  QObject::connect(&clicker, &QTimer::timeout, [&dialogs] {
    QWidget* form = QApplication::activeModalWidget();
    if (!form || !form->isVisible() || form->objectName() != QStringLiteral("TaskDialog"))
      return;
    ++dialogs;
    // The box has to be ticked before the button is pressed, because the click closes the dialog
    // and its state is read then.
    form->findChild<QCheckBox*>(QStringLiteral("VerificationCheckBox"))->setChecked(true);
    form->findChild<QCommandLinkButton*>(QStringLiteral("CustomButton102"))->click();
  });
  clicker.start(10);
  auto copy = Make(T::otCopy, {fRoot / "in" / "x.txt", fRoot / "in" / "y.txt"}, fTarget.string(),
                   {O::soSilent, O::soAsync});
  ASSERT_TRUE(copy->Execute());
  const TFileOperationHandlePtr handle = copy->Handle();
  // Events must be handled while waiting, since the dialog is shown on this very thread. Blocking
  // in the handle's WaitFor would keep the dialog from appearing, and the worker would wait for an
  // answer that could not come.
  EXPECT_TRUE(QTest::qWaitFor([&] { return handle->IsDone(); }, 60000));
  clicker.stop();
  ASSERT_TRUE(handle->Result());
  EXPECT_TRUE(handle->Result()->Succeeded()) << handle->Result()->ErrorReport();
  // One dialog for two taken names: the ticked box carried the answer over to y.txt.
  EXPECT_EQ(dialogs.load(), 1);
  EXPECT_EQ(Names(fTarget), (std::set<std::string>{"x.txt", "x (2).txt", "y.txt", "y (2).txt"}));
  EXPECT_EQ(ReadFile(fTarget / "x.txt"), "old");
  EXPECT_EQ(ReadFile(fTarget / "y (2).txt"), "new");
}

TEST(FileOperationFlags, OptionsGiveTheStoredFlagWord) {
  struct TCase {
    TOperationOptions Options;
    uint32_t Flags;
  };
  // The word is compared as a whole, so a flag that an option should not set fails a case just
  // like one that is missing. 0xFC00 sets exactly bits 10 to 15.
  const TCase cases[] = {
      {TVellFileOperation().Options, 0x240}, // the defaults
      {{O::soAsync}, 0},                     // no flag of its own
      {{O::soRenameCollision, O::soSilent, O::soSimpleProgress}, 0x8000000Cu},
      {TOperationOptions::FromBits(0xFC00), 0}, // bits 10 to 15 are ignored
  };
  // The cases have no names, so the option bits in the message tell which one failed.
  for (const TCase& test : cases)
    EXPECT_EQ(OperationOptionsToFlags(test.Options), test.Flags) << test.Options.Bits();
}

} // namespace
} // namespace norvane
