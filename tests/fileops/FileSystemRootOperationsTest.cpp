// The file-system root operations on a made tree: rename and new folder
// refuse names that would land elsewhere and never replace an entry, and
// roots hear of items a run removed only once those are gone.
#include "FileOpsTestSupport.h"
#include "RemoteRootSupport.h"

#include "fileops/FileOperationQuestions.h"
#include "fileops/RootOperations.h"
#include "foundation/Exceptions.h"
#include "platform/ErrorCodes.h"
#include "foundation/IOFilesTemporary.h"
#include "model/RemoteStorageInterfaces.h"
#include "tests/model/RootTestSupport.h"
#include "tests/support/WritableNtfsMount.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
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

TEST(FileSystemRootOperations, RenamesAndBackupsWorkOnAnNtfs3gMountAndReplaceNothing) {
  // FUSE file systems refuse renameat2's flags: the renames that must not
  // replace anything take another way there.
  TTempFolder base;
  test::TWritableNtfsMount mount(base.Path());
  if (!mount.Mounted())
    GTEST_SKIP() << test::TWritableNtfsMount::SkipReason();
  const std::string volume = mount.Point();
  WriteFile(volume + "/d/a.txt", "a");
  WriteFile(volume + "/d/taken.txt", "t");
  WriteFile(volume + "/d/sub/inner.txt", "i");
  try {
    TFileSystemRootOperations::RenamePath(volume + "/d/a.txt", "taken.txt");
    ADD_FAILURE() << "an existing name was replaced";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_ALREADY_EXISTS) << e.what();
  }
  EXPECT_EQ(TFileSystemRootOperations::RenamePath(volume + "/d/a.txt", "b it's.txt"),
            volume + "/d/b it's.txt");
  EXPECT_EQ(TFileSystemRootOperations::RenamePath(volume + "/d/sub", "folder"),
            volume + "/d/folder");
  std::string listing;
  Shell("ls -A " + Sh(volume + "/d"), &listing);
  EXPECT_EQ(Lines(listing), (std::vector<std::string>{"b it's.txt", "folder", "taken.txt"}));
  EXPECT_EQ(ReadFile(volume + "/d/folder/inner.txt"), "i");
  EXPECT_EQ(ReadFile(volume + "/d/taken.txt"), "t");

  // A copy that keeps the existing file as a backup, in a folder there.
  WriteFile(base / "src/taken.txt", "new");
  auto run = RunAndWait({Item(base / "src/taken.txt")},
                        Options(TFileOperationType::CopyOperation, volume + "/d",
                                TFileCollisionBehavior::RenameExisting));
  EXPECT_TRUE(run->Failed().empty());
  EXPECT_EQ(ReadFile(volume + "/d/taken.txt"), "new");
  EXPECT_EQ(ReadFile(volume + "/d/taken.bak0.txt"), "t");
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

namespace norvane {
namespace {

using namespace fileopstest;

/// The operations of a fake root: records each call (thread and objects),
/// offers only pOffered, fails when asked to.
class TRecordingOperations : public IRootOperations, public IRootCommandOperations {
public:
  TRecordingOperations(TShellAction pOffered, bool pFail) : fOffered(pOffered), fFail(pFail) {}
  bool CheckIfValid(const std::shared_ptr<IHierarchicalObject>&) override { return true; }
  std::shared_ptr<IStream> OpenStream(const std::shared_ptr<IHierarchicalObject>&, bool) override {
    return nullptr;
  }
  bool CanInvokeOperation(const TShellCommand& pCommand,
                          const std::shared_ptr<IHierarchicalObject>&) override {
    return pCommand.Action() == fOffered;
  }
  void InvokeOperation(const THierarchicalObjects& pObjects, const TShellCommand&) override {
    std::lock_guard lock(fLock);
    for (const auto& object : pObjects)
      fCalls.push_back(object->GetFullPath());
    ++fInvocations;
    if (fFail)
      throw EOSError("Access denied.", ERROR_ACCESS_DENIED);
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(fLock);
    return fCalls;
  }
  int Invocations() {
    std::lock_guard lock(fLock);
    return fInvocations;
  }

private:
  const TShellAction fOffered;
  const bool fFail;
  std::mutex fLock;
  std::vector<std::string> fCalls; // guarded by fLock
  int fInvocations = 0;            // guarded by fLock
};

class TOperationsRoot : public roottest::TTestRoot {
public:
  TOperationsRoot(const std::string& pPath, std::shared_ptr<TRecordingOperations> pOperations)
      : TTestRoot(TResolveArgs{std::shared_ptr<IScanRoots>(),
                               std::shared_ptr<IHierarchicalEnumerator>(), pPath}),
        fOperations(std::move(pOperations)) {}
  std::shared_ptr<IRootOperations> GetRootOperations() override { return fOperations; }

private:
  std::shared_ptr<TRecordingOperations> fOperations;
};

TEST(MetaRootOperations, AMixedSelectionIsDispatchedPerRootAndAFailureIsReported) {
  struct TCase {
    std::string Name;
    TShellAction OfferedByA, OfferedByB;
    bool FailA;
    std::vector<std::string> CallsA, CallsB;
    size_t Failures;
  };
  const std::vector<TCase> cases = {
      {"both offer", TShellAction::saOpen, TShellAction::saOpen, false,
       {"/a/1", "/a/2"}, {"/b/1"}, 0},
      {"one passes", TShellAction::saOpen, TShellAction::saExplore, false, {"/a/1", "/a/2"}, {}, 0},
      {"one fails", TShellAction::saOpen, TShellAction::saOpen, true,
       {"/a/1", "/a/2"}, {"/b/1"}, 1},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    auto operationsA = std::make_shared<TRecordingOperations>(test.OfferedByA, test.FailA);
    auto operationsB = std::make_shared<TRecordingOperations>(test.OfferedByB, false);
    auto rootA = std::make_shared<TOperationsRoot>("/a", operationsA);
    auto rootB = std::make_shared<TOperationsRoot>("/b", operationsB);
    // Interleaved: each root gets its own objects in selection order, once.
    const THierarchicalObjects selection = {
        THierarchicalBaseDummy::Create("/a/1", "", rootA),
        THierarchicalBaseDummy::Create("/b/1", "", rootB),
        THierarchicalBaseDummy::Create("/a/2", "", rootA)};
    auto dispatch =
        TMetaRootOperations::Invoke(selection, TShellCommand::Create(TShellAction::saOpen, ""));
    ASSERT_TRUE(dispatch->WaitFor(600000));
    EXPECT_EQ(operationsA->Calls(), test.CallsA);
    EXPECT_EQ(operationsB->Calls(), test.CallsB);
    EXPECT_EQ(operationsA->Invocations(), 1);
    EXPECT_EQ(operationsB->Invocations(), test.CallsB.empty() ? 0 : 1);
    const auto failures = dispatch->Failures();
    ASSERT_EQ(failures.size(), test.Failures);
    if (!failures.empty()) {
      EXPECT_EQ(failures[0].first, "/a/1");
      EXPECT_NE(failures[0].second.find("Access denied."), std::string::npos);
    }
  }
}

TEST(MetaRootOperations, ADeleteOverTwoRootsIsOneEngineRunThatReportsEachFailure) {
  TTempFolder base;
  WriteFile(base / "a/x.txt", "x");
  WriteFile(base / "b/y.txt", "y");
  auto rootA = roottest::TTestRoot::Make(base / "a");
  auto rootB = roottest::TTestRoot::Make(base / "b");
  auto dispatch = TMetaRootOperations::Invoke(
      {ItemOf(rootA, base / "a/x.txt"), ItemOf(rootB, base / "b/y.txt"), ItemOf(rootB, "/proc")},
      TShellCommand::Create(TShellAction::saDeleteNoUndo, ""));
  ASSERT_NE(dispatch->EngineRun, nullptr);
  ASSERT_TRUE(dispatch->WaitFor(600000));
  EXPECT_FALSE(Exists(base / "a/x.txt"));
  EXPECT_FALSE(Exists(base / "b/y.txt"));
  EXPECT_EQ(dispatch->EngineRun->Affected().size(), 2u);
  ASSERT_EQ(dispatch->EngineRun->Failed().size(), 1u) << "the refused item is no success";
  EXPECT_EQ(dispatch->EngineRun->Failed()[0]->GetFullPath(), "/proc");
}

// The engine deletes an item of a remote root through the root's own
// operations, and only as asked: a trash delete the root does not offer
// asks whether to delete for good, once for the root, and deletes nothing
// unless the answer is yes.
class TPermanentDeleteAnswers : public TNoGuiFileOperationQuestions {
public:
  explicit TPermanentDeleteAnswers(bool pAnswer) : fAnswer(pAnswer) {}
  bool DeletePermanently(const std::shared_ptr<IHierarchicalRoot>&,
                         const THierarchicalObjects& pItems) override {
    Asked += static_cast<int>(pItems.size()) * 100 + 1;
    return fAnswer;
  }
  std::atomic<int> Asked{0};

private:
  const bool fAnswer;
};

TEST(MetaRootOperations, TheEngineDeletesRemoteItemsThroughTheirRootAsAskedOnly) {
  struct TCase {
    const char* Name;
    TShellAction Offered;
    TFileOperationType Type;
    bool Answer;
    int Asked; // 100 per item shown, 1 per question
    bool Done;
  };
  const TCase cases[] = {
      {"trash offered", TShellAction::saDelete, TFileOperationType::DeleteOperation, false, 0, true},
      {"permanent offered", TShellAction::saDeleteNoUndo,
       TFileOperationType::DeleteNoUndoOperation, false, 0, true},
      {"trash not offered, declined", TShellAction::saDeleteNoUndo,
       TFileOperationType::DeleteOperation, false, 201, false},
      {"trash not offered, for good", TShellAction::saDeleteNoUndo,
       TFileOperationType::DeleteOperation, true, 201, true},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    auto answers = std::make_shared<TPermanentDeleteAnswers>(test.Answer);
    SetFileOperationQuestions(answers);
    auto operations = std::make_shared<TRecordingOperations>(test.Offered, false);
    auto root = std::make_shared<fileopstest::TRemoteTestRoot>(nullptr, operations);
    auto run = fileopstest::RunAndWait(
        {THierarchicalBaseDummy::Create("blob://acct/c/a.txt", "", root),
         THierarchicalBaseDummy::Create("blob://acct/c/b.txt", "", root)},
        TFileOperationOptions::Create("", test.Type, {}, TFileCollisionBehavior::KeepExisting, 0));
    SetFileOperationQuestions(nullptr);
    EXPECT_EQ(answers->Asked.load(), test.Asked);
    EXPECT_EQ(run->Affected().size(), test.Done ? 2u : 0u);
    EXPECT_TRUE(run->Failed().empty());
    EXPECT_EQ(run->Cancelled(), !test.Done) << "a declined question stops the run";
    const std::vector<std::string> both = {"blob://acct/c/a.txt", "blob://acct/c/b.txt"};
    std::vector<std::string> calls = operations->Calls();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, test.Done ? both : std::vector<std::string>{});
  }
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

using namespace fileopstest;

/// A store of named texts behind the storage interface.
class TTextStore : public IRemoteStorageService {
public:
  std::mutex Lock;
  std::map<std::string, std::string> Files; // guarded by Lock
  std::vector<std::string> Deleted;         // guarded by Lock
  void Delete(const std::shared_ptr<IHierarchicalBase>& pItem, bool) override {
    std::lock_guard lock(Lock);
    Files.erase(pItem->GetFullPath());
    Deleted.push_back(pItem->GetFullPath());
  }
  void Upload(const std::string&, const std::shared_ptr<IHierarchicalBase>&) override {}
  void Download(const std::shared_ptr<IHierarchicalBase>& pItem, const std::string& pLocal) override {
    std::lock_guard lock(Lock);
    const auto found = Files.find(pItem->GetFullPath());
    if (found == Files.end())
      throw EOSError("Not found.", ERROR_FILE_NOT_FOUND);
    WriteFile(pLocal, found->second);
  }
  void Copy(const std::string& pSource, const std::string& pTarget) override {
    std::lock_guard lock(Lock);
    Files[pTarget] = Files.at(pSource);
  }
  void Authenticate() override {}
  TAuthenticationState GetAuthenticationState() override { return {}; }
  void ResetAuthentication() override {}
  bool Has(const std::string& pPath) {
    std::lock_guard lock(Lock);
    return Files.contains(pPath);
  }
};

/// The store's operations with an existence check of their own.
class TStoreOperations : public TBaseRemoteStorageRootOperations {
public:
  TStoreOperations(std::shared_ptr<IHierarchicalRoot> pRoot, std::shared_ptr<TTextStore> pStore)
      : TBaseRemoteStorageRootOperations(std::move(pRoot)), fStore(std::move(pStore)) {}
  bool CheckIfValid(const std::shared_ptr<IHierarchicalObject>& pItem) override {
    return fStore->Has(pItem->GetFullPath());
  }

private:
  std::shared_ptr<TTextStore> fStore;
};

/// The store's root; the rename asks its existence check through it.
std::shared_ptr<TRemoteTestRoot> StoreRoot(const std::shared_ptr<TTextStore>& pStore) {
  return std::make_shared<TRemoteTestRoot>(pStore, std::make_shared<TStoreOperations>(nullptr, pStore));
}

TEST(RemoteStorageRootOperations, CopyOutNeverReplacesRenameRefusesTakenNamesDeleteNotifies) {
  TTempFolder base;
  auto store = std::make_shared<TTextStore>();
  store->Files = {{"blob://acct/c/a.txt", "A"}, {"blob://acct/c/b.txt", "B"}};
  auto root = StoreRoot(store);
  TStoreOperations operations(root, store);
  const auto item = [&](const std::string& pName) {
    return THierarchicalBaseDummy::Create("blob://acct/c/" + pName, "", root);
  };
  WriteFile(base / "taken.txt", "mine");
  try {
    operations.InvokeShellCommand(item("a.txt"),
                                  TShellCommand::Create(TShellAction::saCopy, base / "taken.txt"));
    ADD_FAILURE() << "an existing file was replaced";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_ALREADY_EXISTS);
  }
  EXPECT_EQ(ReadFile(base / "taken.txt"), "mine");
  operations.InvokeShellCommand(item("a.txt"),
                                TShellCommand::Create(TShellAction::saCopy, base / "a.txt"));
  EXPECT_EQ(ReadFile(base / "a.txt"), "A");
  std::string listing;
  Shell("ls -A " + Sh(base.Path()), &listing);
  EXPECT_EQ(Lines(listing), (std::vector<std::string>{"a.txt", "taken.txt"})) << "no temporary";

  EXPECT_THROW(operations.InvokeShellCommand(item("a.txt"),
                                             TShellCommand::Create(TShellAction::saRename, "b.txt")),
               EOSError);
  EXPECT_THROW(operations.InvokeShellCommand(item("a.txt"),
                                             TShellCommand::Create(TShellAction::saRename, "../x")),
               EInvalidArgumentValue);
  EXPECT_EQ(store->Files.at("blob://acct/c/b.txt"), "B") << "nothing overwritten";
  operations.InvokeShellCommand(item("a.txt"), TShellCommand::Create(TShellAction::saRename, "c.txt"));
  EXPECT_TRUE(store->Has("blob://acct/c/c.txt"));
  EXPECT_FALSE(store->Has("blob://acct/c/a.txt"));

  auto recorder = std::make_shared<TRecorder>();
  root->Subscribe(recorder);
  operations.InvokeOperation({item("b.txt")}, TShellCommand::Create(TShellAction::saDelete, ""));
  EXPECT_FALSE(store->Has("blob://acct/c/b.txt"));
  EXPECT_EQ(recorder->Removed(), (std::set<std::string>{"blob://acct/c/b.txt"}));
  root->Unsubscribe(recorder);
}

TEST(RemoteStorageRootOperations, CopyPathCopyAndCutPutThePathsOnTheClipboardWithoutCredentials) {
  auto store = std::make_shared<TTextStore>();
  auto root = StoreRoot(store);
  TStoreOperations operations(root, store);
  auto clipboard = std::make_shared<TFakeClipboard>();
  TClipboardScope scope([clipboard] { return clipboard; });
  const THierarchicalObjects items = {
      THierarchicalBaseDummy::Create("https://user:secret@host.invalid/c/a.txt", "", root),
      THierarchicalBaseDummy::Create("blob://acct/c/b.txt", "", root)};
  const std::string text = "https://host.invalid/c/a.txt\r\nblob://acct/c/b.txt";
  for (const TShellAction action : {TShellAction::saCopyPath, TShellAction::saCopy}) {
    SCOPED_TRACE(static_cast<int>(action));
    const TShellCommand command = TShellCommand::Create(action, "");
    EXPECT_TRUE(operations.CanInvokeOperation(command, nullptr));
    clipboard->fChanges.clear();
    operations.InvokeOperation(items, command);
    ASSERT_EQ(clipboard->fChanges.size(), 1u) << "no move mark";
    EXPECT_EQ(LastContent(*clipboard, kMimeTextPlain), text);
  }
  // A cut through the result list's dispatch: done before it returns, on
  // the calling thread, and marked for a move.
  clipboard->fChanges.clear();
  auto dispatch =
      TMetaRootOperations::Invoke(items, TShellCommand::Create(TShellAction::saCut, ""));
  ASSERT_FALSE(clipboard->fChanges.empty());
  EXPECT_TRUE(dispatch->Failures().empty());
  EXPECT_EQ(clipboard->fChanges.front().front().Data, text);
  ASSERT_EQ(clipboard->fChanges.size(), 2u) << "the text, then its move mark";
  EXPECT_FALSE(LastContent(*clipboard, kMimePreferredDropEffect).empty());
  EXPECT_EQ(store->Files.size(), 0u) << "nothing copied by the service";
}

// The own menu of a root without a desktop menu lists what the root
// offers, in the actions' order, never both deletes; the chosen command
// runs on the objects (a before-command hook may stop it) and a rename is
// only handed back.
TEST(RemoteStorageRootOperations, TheOwnMenuOffersTheRootsCommandsAndRunsTheChosenOne) {
  auto store = std::make_shared<TTextStore>();
  store->Files = {{"blob://acct/c/a.txt", "A"}};
  auto root = StoreRoot(store);
  TStoreOperations operations(root, store);
  const THierarchicalObjects items = {THierarchicalBaseDummy::Create("blob://acct/c/a.txt", "", root)};
  EXPECT_EQ(TBaseRootOperations::OwnMenuActions(items, operations),
            (std::vector<TShellAction>{TShellAction::saCopy, TShellAction::saCut,
                                       TShellAction::saRename, TShellAction::saCopyPath,
                                       TShellAction::saDeleteNoUndo}))
      << "a storage without a recycle bin deletes only for good";
  TRecordingOperations onlyPermanent(TShellAction::saDeleteNoUndo, false);
  EXPECT_EQ(TBaseRootOperations::OwnMenuActions(items, onlyPermanent),
            (std::vector<TShellAction>{TShellAction::saCopyPath, TShellAction::saDeleteNoUndo}));

  // The suite's main runs one QApplication for every test: a second one
  // would leave Qt's first set-up unreferenced.
  ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
  QMenu caller;
  caller.addAction(QStringLiteral("Caller's own"))->setObjectName(QStringLiteral("Own"));
  std::vector<std::string> shown;
  auto choose = [&shown](const char* pName) {
    return [&shown, pName](QMenu& pMenu, const QPoint&) -> QAction* {
      shown.clear();
      QAction* chosen = nullptr;
      for (QAction* action : pMenu.actions()) {
        shown.push_back(action->isSeparator() ? "-" : action->objectName().toStdString());
        if (action->objectName() == pName)
          chosen = action;
      }
      return chosen;
    };
  };
  int asked = 0;
  auto refuse = [&asked](const TShellCommand&) { return ++asked, false; };
  EXPECT_EQ(TBaseRootOperations::ShowContextMenu(items, operations, &caller, {}, refuse,
                                                 choose("saDeleteNoUndo"))
                .Action(),
            TShellAction::saUnknown);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(store->Has("blob://acct/c/a.txt")) << "refused by the hook";
  EXPECT_EQ(shown, (std::vector<std::string>{"Own", "saCopy", "saCut", "saRename", "saCopyPath",
                                              "saDeleteNoUndo"}))
      << "no separator after a single entry";
  EXPECT_EQ(TBaseRootOperations::ShowContextMenu(items, operations, &caller, {}, {},
                                                 choose("saRename"))
                .Action(),
            TShellAction::saRename);
  EXPECT_TRUE(store->Has("blob://acct/c/a.txt"));
  // A command the root runs at once: its path on the clipboard.
  auto clipboard = std::make_shared<TFakeClipboard>();
  TClipboardScope scope([clipboard] { return clipboard; });
  EXPECT_EQ(TBaseRootOperations::ShowContextMenu(items, operations, nullptr, {}, {},
                                                 choose("saCopyPath"))
                .Action(),
            TShellAction::saCopyPath);
  EXPECT_EQ(shown.front(), "saCopy") << "without the caller's menu, no separator first";
  EXPECT_EQ(LastContent(*clipboard, kMimeTextPlain), "blob://acct/c/a.txt");
}

TEST(RemoteStorageRootOperations, StreamsComeFromATemporaryDownload) {
  auto store = std::make_shared<TTextStore>();
  store->Files = {{"blob://acct/c/small.txt", "small"}, {"blob://acct/c/big.bin", "big"}};
  auto root = StoreRoot(store);
  TBaseRemoteStorageRootOperations operations(root);
  auto small = THierarchicalBaseDummy::Create("blob://acct/c/small.txt", "", root);
  auto big = THierarchicalBaseDummy::Create("blob://acct/c/big.bin", "", root);
  big->SetValue(MetaDataColumn(TViewType::vt_Size), TVariant::FromInt(2 * 1048576));
  auto missing = THierarchicalBaseDummy::Create("blob://acct/c/missing.txt", "", root);
  auto stream = operations.OpenStream(small, false);
  ASSERT_NE(stream, nullptr);
  char buffer[16] = {};
  uint32_t read = 0;
  stream->Read(buffer, sizeof buffer, read);
  EXPECT_EQ(std::string(buffer, read), "small");
  EXPECT_EQ(operations.OpenStream(big, false), nullptr) << "above 1 MiB only when forced";
  EXPECT_NE(operations.OpenStream(big, true), nullptr);
  EXPECT_EQ(operations.OpenStream(missing, true), nullptr) << "a failed download gives none";
  const std::string path =
      std::dynamic_pointer_cast<ITemporaryFile>(stream)->GetFilePath();
  EXPECT_TRUE(path.ends_with(".txt"));
  stream.reset();
  EXPECT_FALSE(Exists(path)) << "the download goes with its last reference";
}

TEST(RemoteStorageRootOperations, CopyOutTakesTheLongestNamesOnAnNtfs3gMountAndReplacesNothing) {
  TTempFolder base;
  test::TWritableNtfsMount mount(base.Path());
  if (!mount.Mounted())
    GTEST_SKIP() << test::TWritableNtfsMount::SkipReason();
  const std::string longest(255, 'd');
  auto store = std::make_shared<TTextStore>();
  store->Files = {{"blob://acct/c/" + longest, "long"}, {"blob://acct/c/a.txt", "A"}};
  auto root = StoreRoot(store);
  TStoreOperations operations(root, store);
  const auto item = [&](const std::string& pName) {
    return THierarchicalBaseDummy::Create("blob://acct/c/" + pName, "", root);
  };
  const std::string volume = mount.Point();
  operations.InvokeShellCommand(item(longest),
                                TShellCommand::Create(TShellAction::saCopy, volume + "/" + longest));
  EXPECT_EQ(ReadFile(volume + "/" + longest), "long");
  WriteFile(volume + "/taken.txt", "mine");
  try {
    operations.InvokeShellCommand(item("a.txt"),
                                  TShellCommand::Create(TShellAction::saCopy, volume + "/taken.txt"));
    ADD_FAILURE() << "an existing file was replaced";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_ALREADY_EXISTS) << e.what();
  }
  EXPECT_EQ(ReadFile(volume + "/taken.txt"), "mine");
  std::string listing;
  Shell("ls -A " + Sh(volume), &listing);
  EXPECT_EQ(Lines(listing), (std::vector<std::string>{longest, "taken.txt"})) << "no temporary";
}

} // namespace
} // namespace norvane
