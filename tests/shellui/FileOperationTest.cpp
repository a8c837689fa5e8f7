// The file-operation component on a temporary tree: results checked with
// diff -r, trash entries with trash-list (trash-cli), archives with Python's
// zipfile module; failures are reported per item and never as success, and
// an asynchronous run outlives the component that started it.
#include "shellui/FileOperation.h"

#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/Process.h"
#include "services/Progress.h"

#include <QCoreApplication>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <set>

namespace fs = std::filesystem;

namespace norvane {
namespace {

using O = TOperationOption;
using T = TVellOperationType;

void WriteFile(const fs::path& pPath, const std::string& pText) {
  fs::create_directories(pPath.parent_path());
  std::ofstream(pPath, std::ios::binary) << pText;
}

std::string ReadFile(const fs::path& pPath) {
  std::ifstream in(pPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Runs a program to its end; its exit code and output.
TRunResult RunProgram(std::vector<std::string> pArguments) {
  TSpawnRequest request;
  request.Program = FindProgram(pArguments.front());
  if (request.Program.empty())
    ADD_FAILURE() << pArguments.front() << " is not installed (scripts/install-deps installs it)";
  pArguments.front() = request.Program;
  request.Arguments = std::move(pArguments);
  return RunProcess(request, {}, 60000);
}

/// diff -r without following links: empty when the trees are equal.
std::string TreeDifference(const fs::path& pFirst, const fs::path& pSecond) {
  const TRunResult result = RunProgram({"diff", "-r", "--no-dereference", pFirst, pSecond});
  return result.ExitCode == 0 ? std::string() : result.Output + result.Error + " (diff failed)";
}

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
  void SetPosition(int64_t pValue) override {
    TDummyProgressControl::SetPosition(pValue);
    if (pValue >= fCancelAt)
      Cancel();
  }

private:
  int64_t fCancelAt;
};

class FileOperationTest : public testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/norvane-fileops-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fRoot = pattern;
    // The trash of these tests lives here, never in the user's own.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome)
      fOldDataHome = dataHome;
    fs::create_directories(fRoot / "data");
    ::setenv("XDG_DATA_HOME", (fRoot / "data").c_str(), 1);
    fSource = fRoot / "src";
    fTarget = fRoot / "dst";
    WriteFile(fSource / "tree" / "a.txt", "alpha\n");
    WriteFile(fSource / "tree" / "sub" / "b.bin", std::string("\0\1\2beta", 7));
    WriteFile(fSource / "tree" / "sub" / "deeper" / "c.txt", std::string(100000, 'c'));
    fs::create_directories(fSource / "tree" / "empty");
    fs::create_symlink("sub/b.bin", fSource / "tree" / "link");
    WriteFile(fSource / "single.txt", "single\n");
    fs::create_directories(fTarget);
  }
  void TearDown() override {
    if (fOldDataHome)
      ::setenv("XDG_DATA_HOME", fOldDataHome->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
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
    operation->Destination = pDestination;
    operation->Options = pOptions;
    return operation;
  }

  fs::path fRoot;
  fs::path fSource;
  fs::path fTarget;
  std::optional<std::string> fOldDataHome;
};

TEST_F(FileOperationTest, CopyAndMoveGiveTheSameTreeAsTheSource) {
  // The copy equals its source; a move equals the reference copy and
  // leaves no source behind.
  auto copy = Make(T::otCopy, {fSource / "tree", fSource / "single.txt"}, fTarget.string());
  ASSERT_TRUE(copy->Execute()) << copy->LastResult().ErrorReport();
  EXPECT_EQ(TreeDifference(fSource / "tree", fTarget / "tree"), "");
  EXPECT_EQ(ReadFile(fTarget / "single.txt"), "single\n");
  EXPECT_TRUE(fs::is_symlink(fTarget / "tree" / "link"));
  ASSERT_EQ(copy->LastResult().Items.size(), 2u);
  EXPECT_EQ(copy->LastResult().Items[0].Target, (fTarget / "tree").string());

  const fs::path moved = fRoot / "moved";
  fs::create_directories(moved);
  auto move = Make(T::otMove, {fTarget / "tree"}, moved.string());
  ASSERT_TRUE(move->Execute()) << move->LastResult().ErrorReport();
  EXPECT_FALSE(fs::exists(fTarget / "tree"));
  EXPECT_EQ(TreeDifference(fSource / "tree", moved / "tree"), "");
}

TEST_F(FileOperationTest, CollisionsNumberTheNameOrFailWithoutReplacing) {
  WriteFile(fTarget / "single.txt", "existing\n");
  struct TCase {
    const char* Name;
    TOperationOptions Options;
    bool Succeeds;
    const char* TargetName;
    const char* ExistingText;
  };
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
      EXPECT_EQ(result.Items[0].ErrorCode, ERROR_ALREADY_EXISTS);
      EXPECT_EQ(result.LastErrorCode, HResultFromErrorCode(ERROR_ALREADY_EXISTS));
      EXPECT_EQ(result.ErrorReport().rfind("The following paths could not be accessed:\n", 0), 0u)
          << result.ErrorReport();
    }
    EXPECT_EQ(ReadFile(fTarget / "single.txt"), test.ExistingText);
  }
  // A copy into its own folder always gets a free name.
  auto self = Make(T::otCopy, {fSource / "single.txt"}, fSource.string());
  ASSERT_TRUE(self->Execute()) << self->LastResult().ErrorReport();
  EXPECT_EQ(self->LastResult().Items[0].Target, (fSource / "single (2).txt").string());
}

TEST_F(FileOperationTest, RenameNumbersCollidingNamesAndNeverReplaces) {
  for (const char* name : {"one.txt", "two.txt", "three.txt"})
    WriteFile(fTarget / name, name);
  TItemIdListCollection items;
  for (const char* name : {"one.txt", "two.txt", "three.txt"})
    items.Add((fTarget / name).string());
  ASSERT_TRUE(TVellFileOperation::Rename(items, "new.txt", {O::soSilent}));
  EXPECT_EQ(Names(fTarget), (std::set<std::string>{"new.txt", "new (2).txt", "new (3).txt"}));
  EXPECT_EQ(ReadFile(fTarget / "new.txt"), "one.txt");
  EXPECT_EQ(ReadFile(fTarget / "new (3).txt"), "three.txt");

  // One item onto a taken name: refused, both files as they were.
  WriteFile(fTarget / "other.txt", "other");
  auto rename = Make(T::otRename, {fTarget / "other.txt"}, "new.txt");
  EXPECT_FALSE(rename->Execute());
  EXPECT_EQ(rename->LastResult().Items[0].ErrorCode, ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadFile(fTarget / "new.txt"), "one.txt");
  EXPECT_EQ(ReadFile(fTarget / "other.txt"), "other");

  // A name that is no plain name never leaves the folder.
  auto escape = Make(T::otRename, {fTarget / "other.txt"}, "..");
  EXPECT_FALSE(escape->Execute());
  EXPECT_EQ(escape->LastResult().Items[0].ErrorCode, ERROR_INVALID_NAME);
}

TEST_F(FileOperationTest, NewFolderAndNewFileTakeTheNextFreeName) {
  auto first = Make(T::otNewFolder, {}, (fTarget / "New folder").string());
  ASSERT_TRUE(first->Execute()) << first->LastResult().ErrorReport();
  EXPECT_EQ(first->Destination, "New folder"); // the field keeps the last part
  ASSERT_TRUE(TVellFileOperation::NewFolder((fTarget / "New folder").string(), {O::soSilent}));
  ASSERT_TRUE(TVellFileOperation::NewFile((fTarget / "note.txt").string(), {O::soSilent}));
  ASSERT_TRUE(TVellFileOperation::NewFile((fTarget / "note.txt").string(), {O::soSilent}));
  EXPECT_EQ(Names(fTarget),
            (std::set<std::string>{"New folder", "New folder (2)", "note.txt", "note (2).txt"}));
  EXPECT_TRUE(fs::is_directory(fTarget / "New folder (2)"));
  EXPECT_EQ(fs::file_size(fTarget / "note (2).txt"), 0u);

  // A folder that does not exist is the documented destination failure.
  auto missing = Make(T::otNewFolder, {}, (fRoot / "nowhere" / "x").string());
  EXPECT_FALSE(missing->Execute());
  EXPECT_EQ(missing->LastErrorCode(), HResultFromErrorCode(ERROR_PATH_NOT_FOUND));
}

TEST_F(FileOperationTest, DeleteToTheTrashIsListedByTrashCli) {
  const fs::path victim = fSource / "single.txt";
  auto trash = Make(T::otDelete, {victim, fSource / "tree"}, {}, {O::soSilent, O::soAllowUndo});
  ASSERT_TRUE(trash->Execute()) << trash->LastResult().ErrorReport();
  EXPECT_FALSE(fs::exists(victim));
  EXPECT_FALSE(fs::exists(fSource / "tree"));
  const TRunResult listed = RunProgram({"trash-list"});
  ASSERT_EQ(listed.ExitCode, 0u) << listed.Error;
  EXPECT_NE(listed.Output.find(" " + victim.string() + "\n"), std::string::npos) << listed.Output;
  EXPECT_NE(listed.Output.find(" " + (fSource / "tree").string() + "\n"), std::string::npos)
      << listed.Output;
  EXPECT_EQ(ReadFile(trash->LastResult().Items[0].Target), "single\n");
}

TEST_F(FileOperationTest, ATwoItemDeleteWithOneFailureReportsTheFailure) {
  const fs::path missing = fSource / "gone.txt";
  auto remove = Make(T::otDelete, {fSource / "single.txt", missing}, {});
  EXPECT_FALSE(remove->Execute());
  const TFileOperationResult& result = remove->LastResult();
  ASSERT_EQ(result.Items.size(), 2u);
  EXPECT_TRUE(result.Items[0].Succeeded());
  EXPECT_FALSE(fs::exists(fSource / "single.txt"));
  EXPECT_EQ(result.Items[1].ErrorCode, ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(result.Aborted); // a failure is no cancel
  EXPECT_EQ(remove->LastErrorCode(), HResultFromErrorCode(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(result.ErrorReport().find(missing.string()), std::string::npos);

  // With RaiseExceptions the same failure raises.
  auto raising = Make(T::otDelete, {missing}, {});
  raising->RaiseExceptions = true;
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
  copy->ProgressFactory = [] { return std::make_shared<TCancellingProgress>(1); };
  EXPECT_FALSE(copy->Execute());
  const TFileOperationResult& result = copy->LastResult();
  EXPECT_TRUE(result.Aborted);
  EXPECT_EQ(result.LastErrorCode, cHResultCancelled);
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
  TFileOperationHandlePtr handle;
  std::optional<TFileOperationResult> reported;
  {
    auto copy = Make(T::otCopy, {fSource / "tree", fSource / "missing.txt"}, fTarget.string(),
                     {O::soSilent, O::soAsync});
    copy->OnFinished = [&reported](const TFileOperationResult& pResult) { reported = pResult; };
    EXPECT_TRUE(copy->Execute()); // started
    handle = copy->Handle();
  } // the component is gone while the run may still work
  ASSERT_TRUE(handle);
  const std::optional<TFileOperationResult> result = handle->WaitFor(std::chrono::seconds(60));
  ASSERT_TRUE(result.has_value());
  // The failure of the second item is reported, not dropped.
  EXPECT_FALSE(result->Succeeded());
  ASSERT_EQ(result->Items.size(), 2u);
  EXPECT_TRUE(result->Items[0].Succeeded());
  EXPECT_EQ(result->Items[1].ErrorCode, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(TreeDifference(fSource / "tree", fTarget / "tree"), "");
  // OnFinished arrives on the GUI thread.
  EXPECT_TRUE(QTest::qWaitFor([&] { return reported.has_value(); }, 60000));
  EXPECT_EQ(reported->LastErrorCode, result->LastErrorCode);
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
  EXPECT_EQ(TreeDifference(fSource / "tree", unpacked / "tree"), "");
  EXPECT_EQ(ReadFile(unpacked / "single.txt"), "single\n");

  // Adding an item whose name is in the archive already fails that item only.
  auto again = Make(T::otZip, {fSource / "single.txt"}, archive.string());
  EXPECT_FALSE(again->Execute());
  EXPECT_EQ(again->LastResult().Items[0].ErrorCode, ERROR_ALREADY_EXISTS);
}

TEST_F(FileOperationTest, AnArchiveThatCannotBeWrittenClaimsNoItem) {
  // A folder of the archive's name: nothing can be written, nothing is done.
  fs::create_directories(fTarget / "busy.zip");
  auto zip =
      Make(T::otZip, {fSource / "single.txt", fSource / "tree"}, (fTarget / "busy.zip").string());
  EXPECT_FALSE(zip->Execute());
  for (const TFileOperationItemResult& item : zip->LastResult().Items)
    EXPECT_FALSE(item.Succeeded()) << item.Source;
  EXPECT_TRUE(fs::exists(fSource / "single.txt"));

  // An archive in a folder that does not exist: the creation failure, 1013.
  auto missing = Make(T::otZip, {fSource / "single.txt"}, (fRoot / "no" / "x.zip").string());
  EXPECT_FALSE(missing->Execute());
  EXPECT_EQ(missing->LastResult().Items[0].ErrorCode, 1013u);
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
  const TRunResult made = RunProgram({"python3", "-c", script, archive.string(), outside.string()});
  ASSERT_EQ(made.ExitCode, 0u) << made.Error;

  const fs::path target = fRoot / "target";
  fs::create_directories(target);
  auto unzip = Make(T::otUnzip, {archive}, target.string());
  EXPECT_FALSE(unzip->Execute());
  EXPECT_EQ(unzip->LastResult().Items[0].ErrorCode, ERROR_INVALID_NAME);
  EXPECT_EQ(ReadFile(target / "fine" / "ok.txt"), "ok");
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(fRoot / "climb.txt"));
  EXPECT_FALSE(fs::exists("/absolute.txt"));
}

TEST(FileOperationFlags, OptionsGiveTheStoredFlagWord) {
  struct TCase {
    TOperationOptions Options;
    uint32_t Flags;
  };
  const TCase cases[] = {
      {TVellFileOperation().Options, 0x240}, // the defaults
      {{O::soAsync}, 0},                     // no flag of its own
      {{O::soRenameCollision, O::soSilent, O::soSimpleProgress}, 0x8000000Cu},
      {TOperationOptions::FromBits(0xFC00), 0}, // bits 10 to 15 are ignored
  };
  for (const TCase& test : cases)
    EXPECT_EQ(OperationOptionsToFlags(test.Options), test.Flags) << test.Options.Bits();
}

} // namespace
} // namespace norvane
