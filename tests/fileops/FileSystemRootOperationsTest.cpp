// The file-system root operations on a made tree: rename and new folder
// refuse names that would land elsewhere and never replace an entry, and
// roots hear of items a run removed only once those are gone.
#include "FileOpsTestSupport.h"

#include "fileops/RootOperations.h"
#include "foundation/Exceptions.h"
#include "platform/ErrorCodes.h"
#include "tests/model/RootTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

namespace norvane {
namespace {

using namespace fileopstest;

/// The paths a root's observers heard of, per operation.
class TRecorder : public IObserver<std::shared_ptr<IHierarchicalObject>> {
public:
  void UpdateElement(const std::shared_ptr<IHierarchicalObject>& pValue,
                     TElementOperation pOperation) override {
    std::lock_guard lock(fLock);
    (pOperation == TElementOperation::tvoRemove ? fRemoved : fChanged)
        .insert(pValue->GetFullPath());
  }
  std::set<std::string> Removed() {
    std::lock_guard lock(fLock);
    return fRemoved;
  }
  std::set<std::string> Changed() {
    std::lock_guard lock(fLock);
    return fChanged;
  }

private:
  std::mutex fLock;
  std::set<std::string> fRemoved, fChanged;
};

std::shared_ptr<IHierarchicalObject> ItemOf(const std::shared_ptr<IHierarchicalRoot>& pRoot,
                                            const std::string& pPath) {
  return THierarchicalBaseDummy::Create(pPath, "", pRoot);
}

TEST(FileSystemRootOperations, RenameRefusesNamesThatLandElsewhereAndExistingTargets) {
  TTempFolder base;
  WriteFile(base / "d/a.txt", "a");
  WriteFile(base / "d/taken.txt", "t");
  auto root = roottest::TTestRoot::Make(base.Path());
  auto recorder = std::make_shared<TRecorder>();
  root->Subscribe(recorder);
  const auto item = ItemOf(root, base / "d/a.txt");
  const std::vector<std::string> refused = {"", ".", "..", "x/y", "../a.txt", "a\\b"};
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    EXPECT_THROW(TFileSystemRootOperations::RenameObject(item, name), EInvalidArgumentValue);
  }
  try {
    TFileSystemRootOperations::RenameObject(item, "taken.txt");
    ADD_FAILURE() << "an existing name was replaced";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_ALREADY_EXISTS);
  }
  std::string listing;
  Shell("ls -A " + Sh(base / "d"), &listing);
  EXPECT_EQ(Lines(listing), (std::vector<std::string>{"a.txt", "taken.txt"})) << "nothing changed";
  EXPECT_EQ(ReadFile(base / "d/taken.txt"), "t");
  EXPECT_TRUE(recorder->Changed().empty());

  EXPECT_EQ(TFileSystemRootOperations::RenameObject(item, "b it's.txt"), base / "d/b it's.txt");
  EXPECT_EQ(ReadFile(base / "d/b it's.txt"), "a");
  EXPECT_EQ(item->GetFullPath(), base / "d/b it's.txt") << "the item follows";
  EXPECT_EQ(recorder->Changed(), (std::set<std::string>{base / "d/b it's.txt"}));
  root->Unsubscribe(recorder);
}

TEST(FileSystemRootOperations, NewFolderChecksItsNameAndReportsFailures) {
  TTempFolder base;
  WriteFile(base / "d/file", "f");
  EXPECT_EQ(TFileSystemRootOperations::CreateNewFolder(base / "d", "New folder"),
            base / "d/New folder");
  EXPECT_TRUE(std::filesystem::is_directory(base / "d/New folder"));
  EXPECT_THROW(TFileSystemRootOperations::CreateNewFolder(base / "d", "../escape"),
               EInvalidArgumentValue);
  EXPECT_FALSE(Exists(base / "escape"));
  EXPECT_THROW(TFileSystemRootOperations::CreateNewFolder(base / "d", "New folder"), EOSError);
  EXPECT_THROW(TFileSystemRootOperations::CreateNewFolder(base / "d/file", "sub"), EOSError)
      << "a failure is raised, never taken for success";
  EXPECT_THROW(TFileSystemRootOperations::CreateNewFolder(base / "missing", "sub"), EOSError);
}

TEST(FileSystemRootOperations, RootsHearOfMovedAndDeletedItemsOnlyWhenTheyAreGone) {
  TTempFolder base;
  WriteFile(base / "src/moved.txt", "m");
  WriteFile(base / "src/kept.txt", "k");
  WriteFile(base / "dst/kept.txt", "existing");
  WriteFile(base / "src/tree/x.txt", "x");
  auto root = roottest::TTestRoot::Make(base.Path());
  auto recorder = std::make_shared<TRecorder>();
  root->Subscribe(recorder);
  RunAndWait({ItemOf(root, base / "src/moved.txt"), ItemOf(root, base / "src/kept.txt"),
              ItemOf(root, base / "src/tree")},
             Options(TFileOperationType::MoveOperation, base / "dst"));
  EXPECT_EQ(recorder->Removed(), (std::set<std::string>{base / "src/moved.txt",
                                                        base / "src/tree", base / "src/tree/x.txt"}))
      << "the file kept by the collision rule stays in the index";
  // A copy removes nothing.
  WriteFile(base / "c/f.txt", "f");
  RunAndWait({ItemOf(root, base / "c/f.txt")}, Options(TFileOperationType::CopyOperation,
                                                       base / "c2"));
  EXPECT_EQ(recorder->Removed().count(base / "c/f.txt"), 0u);
  RunAndWait({ItemOf(root, base / "src/kept.txt")},
             Options(TFileOperationType::DeleteNoUndoOperation, ""));
  EXPECT_EQ(recorder->Removed().count(base / "src/kept.txt"), 1u);
  root->Unsubscribe(recorder);
}

} // namespace
} // namespace norvane
