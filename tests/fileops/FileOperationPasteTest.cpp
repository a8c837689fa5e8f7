// Paste: what the engine takes from the clipboard (a file list only, cut
// or copied, into one folder), a paste run into a real folder checked with
// diff -r, and the routing of the result list's operations: a local folder
// is pasted into by the engine, a folder of a root with operations of its
// own by that root; a bulk rename renames such a root's items through it.
#include "fileops/BulkRename.h"
#include "fileops/FileOperations.h"
#include "fileops/RootOperations.h"
#include "model/HierarchicalObject.h"
#include "platform/FileSystem.h"
#include "tests/fileops/FileOpsTestSupport.h"
#include "tests/model/RootTestSupport.h"
#include "ui/Clipboard.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace norvane {
namespace {

using namespace fileopstest;

/// A clipboard that holds what a test puts on it.
class TPasteClipboard : public IVellClipboard {
public:
  explicit TPasteClipboard(std::vector<TClipboardItem> pItems) : fItems(std::move(pItems)) {}
  std::vector<std::string> Formats() override {
    std::vector<std::string> formats;
    for (const TClipboardItem& item : fItems)
      formats.push_back(item.MimeType);
    return formats;
  }
  std::optional<std::string> Data(std::string_view pMimeType) override {
    for (const TClipboardItem& item : fItems)
      if (item.MimeType == pMimeType)
        return item.Data;
    return std::nullopt;
  }
  std::string Text() override { return Data(kMimeTextPlain).value_or(""); }
  void SetContent(std::vector<TClipboardItem> pItems) override { fItems = std::move(pItems); }
  void AddContent(std::vector<TClipboardItem> pItems) override {
    for (TClipboardItem& item : pItems)
      fItems.push_back(std::move(item));
  }

private:
  std::vector<TClipboardItem> fItems;
};

/// A folder item of pRoot (or without root) at pPath.
std::shared_ptr<IHierarchicalObject> FolderItem(const std::string& pPath,
                                                std::shared_ptr<IHierarchicalRoot> pRoot = nullptr) {
  auto folder = THierarchicalBaseDummy::Create(pPath, "", std::move(pRoot));
  folder->SetValue(MetaDataColumn(TViewType::vt_Attributes),
                   TVariant::FromUInt(FILE_ATTRIBUTE_DIRECTORY));
  return folder;
}

std::vector<std::string> SourcePaths(const TFileOperationPaste& pPaste) {
  std::vector<std::string> paths;
  for (const auto& source : pPaste.Sources)
    paths.push_back(source->GetFullPath());
  return paths;
}

TEST(FileOperationPaste, OnlyTheClipboardsFileListIsPastedAsACopyOrAsAMoveWhenCut) {
  using TType = TFileOperationType;
  struct TCase {
    const char* Name;
    std::vector<TClipboardItem> Clipboard;
    std::vector<std::string> Sources;
    TType Type;
  };
  const std::string uris = "file:///data/a%20b.txt\r\nfile:///data/folder/\r\n";
  const TCase cases[] = {
      {"a URI list is a copy",
       {{std::string(kMimeUriList), uris}},
       {"/data/a b.txt", "/data/folder"},
       TType::CopyOperation},
      {"a file manager's copy",
       {{std::string(kMimeGnomeCopiedFiles), "copy\nfile:///data/a%20b.txt"}},
       {"/data/a b.txt"},
       TType::CopyOperation},
      {"a file manager's cut is a move",
       {{std::string(kMimeGnomeCopiedFiles), "cut\nfile:///data/a%20b.txt\nfile:///other/c.txt"}},
       {"/data/a b.txt", "/other/c.txt"},
       TType::MoveOperation},
      {"repeats once, addresses of other machines not at all",
       {{std::string(kMimeUriList),
         "file:///data/x.txt\r\nhttps://example.invalid/y.txt\r\nfile:///data/x.txt\r\n"}},
       {"/data/x.txt"},
       TType::CopyOperation},
      {"what was cut from the target itself stays",
       {{std::string(kMimeGnomeCopiedFiles), "cut\nfile:///target/in.txt\nfile:///data/a.txt"}},
       {"/data/a.txt"},
       TType::MoveOperation},
      {"text with paths is no file list", {{std::string(kMimeTextPlain), "/data/a.txt\n"}}, {},
       TType::CopyOperation},
      {"nothing", {}, {}, TType::CopyOperation},
  };
  auto root = roottest::TTestRoot::Make("/target");
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TPasteClipboard clipboard(test.Clipboard);
    const TFileOperationPaste paste = TFileOperation::PreparePaste(
        {FolderItem("/target/", root)}, Options(TType::PasteOperation, ""), clipboard);
    EXPECT_EQ(SourcePaths(paste), test.Sources);
    if (test.Sources.empty())
      continue;
    EXPECT_EQ(paste.Options.OperationType, test.Type);
    EXPECT_EQ(paste.Options.Destination, "/target");
    EXPECT_EQ(paste.Options.DestinationRoot, root);
    EXPECT_EQ(paste.Options.PreserveDirLevel, -1);
    EXPECT_EQ(paste.Options.CollisionBehavior, TFileCollisionBehavior::RenameNewIfExisting);
  }
  // One folder is the target: a file, two folders or none take nothing.
  TPasteClipboard clipboard({{std::string(kMimeUriList), uris}});
  for (const THierarchicalObjects& targets :
       {THierarchicalObjects{Item("/target/file.txt")},
        THierarchicalObjects{FolderItem("/target/"), FolderItem("/other/")},
        THierarchicalObjects{}})
    EXPECT_TRUE(TFileOperation::PreparePaste(targets, Options(TType::PasteOperation, ""), clipboard)
                    .Sources.empty());
}

TEST(FileOperationPaste, APasteRunCopiesAsCpDoesAndMovesWhatWasCut) {
  TTempFolder base;
  MakeAwkwardTree(base / "src");
  WriteFile(base / "target/old.txt", "old");
  auto clipboard = std::make_shared<TPasteClipboard>(
      FileListClipboardItems({base / "src/plain.txt", base / "src/empty $dir"}, false));
  TClipboardScope scope([clipboard] { return clipboard; });
  const auto paste = Options(TFileOperationType::PasteOperation, "");
  auto run = RunAndWait({FolderItem(base / "target")}, paste);
  EXPECT_EQ(run->Affected().size(), 2u);
  ASSERT_EQ(Shell("mkdir " + Sh(base / "expected") + " && cp " + Sh(base / "target/old.txt") +
                  " " + Sh(base / "expected") + " && cp -r " + Sh(base / "src/plain.txt") + " " +
                  Sh(base / "src/empty $dir") + " " + Sh(base / "expected")),
            0);
  std::string output;
  EXPECT_EQ(Shell("diff -r " + Sh(base / "expected") + " " + Sh(base / "target"), &output), 0)
      << output;
  // Pasted again, a file gets a name beside the taken one (a folder takes
  // the new content into the one there).
  RunAndWait({FolderItem(base / "target")}, paste);
  EXPECT_EQ(ReadFile(base / "target/plain - Copy.txt"), ReadFile(base / "src/plain.txt"));
  EXPECT_EQ(ReadFile(base / "target/plain.txt"), ReadFile(base / "src/plain.txt"));
  // Cut: moved, the sources gone.
  *clipboard = TPasteClipboard(FileListClipboardItems({base / "src/plain.txt"}, true));
  const std::string content = ReadFile(base / "src/plain.txt");
  RunAndWait({FolderItem(base / "target/empty $dir")}, paste);
  EXPECT_FALSE(Exists(base / "src/plain.txt"));
  EXPECT_EQ(ReadFile(base / "target/empty $dir/plain.txt"), content);
  // Nothing on the clipboard: no run.
  *clipboard = TPasteClipboard({});
  EXPECT_EQ(TFileOperation::Execute({FolderItem(base / "target")}, paste, nullptr), nullptr);
}

/// The operations of a fake remote root: offers what it is given, records
/// each command with its objects.
class TPasteRecordingOperations : public IRootOperations, public IRootCommandOperations {
public:
  explicit TPasteRecordingOperations(std::vector<TShellAction> pOffered)
      : fOffered(std::move(pOffered)) {}
  bool CheckIfValid(const std::shared_ptr<IHierarchicalObject>&) override { return true; }
  std::shared_ptr<IStream> OpenStream(const std::shared_ptr<IHierarchicalObject>&, bool) override {
    return nullptr;
  }
  bool CanInvokeOperation(const TShellCommand& pCommand,
                          const std::shared_ptr<IHierarchicalObject>&) override {
    return std::find(fOffered.begin(), fOffered.end(), pCommand.Action()) != fOffered.end();
  }
  void InvokeOperation(const THierarchicalObjects& pObjects, const TShellCommand& pCommand) override {
    std::lock_guard lock(fLock);
    for (const auto& object : pObjects)
      fCalls.push_back(pCommand.ToString(false) + " " + object->GetFullPath() + " " +
                       pCommand.Destination);
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(fLock);
    return fCalls;
  }

private:
  const std::vector<TShellAction> fOffered;
  std::mutex fLock;
  std::vector<std::string> fCalls; // guarded by fLock
};

class TPasteOperationsRoot : public roottest::TTestRoot {
public:
  TPasteOperationsRoot(const std::string& pPath, std::shared_ptr<TPasteRecordingOperations> pOperations)
      : TTestRoot(TResolveArgs{std::shared_ptr<IScanRoots>(),
                               std::shared_ptr<IHierarchicalEnumerator>(), pPath}),
        fOperations(std::move(pOperations)) {}
  std::shared_ptr<IRootOperations> GetRootOperations() override { return fOperations; }

private:
  std::shared_ptr<TPasteRecordingOperations> fOperations;
};

TEST(MetaRootOperations, APasteGoesToTheEngineForALocalFolderAndToItsRootForARemoteOne) {
  TTempFolder base;
  WriteFile(base / "src/a.txt", "a");
  std::filesystem::create_directories(base / "target");
  auto clipboard = std::make_shared<TPasteClipboard>(FileListClipboardItems({base / "src/a.txt"}, false));
  TClipboardScope scope([clipboard] { return clipboard; });
  const TShellCommand paste = TShellCommand::Create(TShellAction::saPaste, "");

  // A local folder: the engine copies into it.
  auto local = roottest::TTestRoot::Make(base / "target");
  const auto folder = FolderItem(base / "target", local);
  EXPECT_TRUE(TMetaRootOperations::CanPaste(folder));
  EXPECT_FALSE(TMetaRootOperations::CanPaste(Item(base / "src/a.txt"))) << "a file takes nothing";
  auto dispatch = TMetaRootOperations::Invoke({folder}, paste);
  ASSERT_NE(dispatch->EngineRun, nullptr);
  ASSERT_TRUE(dispatch->WaitFor(600000));
  EXPECT_EQ(ReadFile(base / "target/a.txt"), "a");

  // A remote folder: its root pastes, the engine does nothing.
  auto operations = std::make_shared<TPasteRecordingOperations>(
      std::vector<TShellAction>{TShellAction::saPaste});
  auto remote = std::make_shared<TPasteOperationsRoot>("blob://acct/c", operations);
  const auto remoteFolder = FolderItem("blob://acct/c/folder/", remote);
  EXPECT_TRUE(TMetaRootOperations::CanPaste(remoteFolder));
  dispatch = TMetaRootOperations::Invoke({remoteFolder}, paste);
  EXPECT_EQ(dispatch->EngineRun, nullptr);
  ASSERT_TRUE(dispatch->WaitFor(600000));
  EXPECT_EQ(operations->Calls(), std::vector<std::string>{"Paste blob://acct/c/folder/ "});
  EXPECT_TRUE(dispatch->Failures().empty());

  // A root that does not offer it is asked and refuses; nothing runs.
  auto refusing = std::make_shared<TPasteRecordingOperations>(std::vector<TShellAction>{});
  auto refusingRoot = std::make_shared<TPasteOperationsRoot>("blob://acct/d", refusing);
  EXPECT_FALSE(TMetaRootOperations::CanPaste(FolderItem("blob://acct/d/f/", refusingRoot)));
  // No file list: nothing to paste into a local folder.
  *clipboard = TPasteClipboard({{std::string(kMimeTextPlain), base / "src/a.txt"}});
  EXPECT_FALSE(TMetaRootOperations::CanPaste(folder));
}

TEST(BulkRenameThroughRoots, AnItemOfARootWithItsOwnOperationsIsRenamedByThatRoot) {
  auto operations = std::make_shared<TPasteRecordingOperations>(
      std::vector<TShellAction>{TShellAction::saRename});
  auto remote = std::make_shared<TPasteOperationsRoot>("blob://acct/c", operations);
  auto refusing = std::make_shared<TPasteOperationsRoot>(
      "blob://acct/d", std::make_shared<TPasteRecordingOperations>(std::vector<TShellAction>{}));
  TBulkRenameSet set;
  set.Add("blob://acct/c/one.txt", THierarchicalBaseDummy::Create("blob://acct/c/one.txt", "", remote));
  set.Add("blob://acct/d/two.txt", THierarchicalBaseDummy::Create("blob://acct/d/two.txt", "", refusing));
  // A remote path without its item is no file of this system.
  set.Add("blob://acct/c/three.txt");
  const TBulkRenameRunResult result = set.Execute({"uno.txt", "dos.txt", "tres.txt"});
  EXPECT_FALSE(result.Refused);
  EXPECT_EQ(result.Renamed, 1);
  EXPECT_EQ(result.Failed, 2);
  EXPECT_EQ(operations->Calls(),
            std::vector<std::string>{"Rename blob://acct/c/one.txt uno.txt"});
  EXPECT_EQ(set.Paths(), (std::vector<std::string>{"blob://acct/c/uno.txt", "blob://acct/d/two.txt",
                                                   "blob://acct/c/three.txt"}));
  EXPECT_EQ(set.Items()[1].RenameError, ERROR_NOT_SUPPORTED);
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

using namespace fileopstest;

// What the clipboard must hold for a remote folder to take it: a file list,
// or a text that names an SSH location; a file takes nothing, and a
// clipboard that cannot be read gives no.
TEST(RemoteStorageRootOperations, CanPasteWantsAFileListOrAnSshTextAndAFolder) {
  struct TCase {
    const char* Name;
    std::vector<TClipboardItem> Clipboard;
    bool IntoFolder, Anywhere;
  };
  const TCase cases[] = {
      {"files", FileListClipboardItems({"/data/a.txt"}, false), true, true},
      {"an SSH text", {{std::string(kMimeTextPlain), "SSH://host/folder/a.txt"}}, true, true},
      {"another text", {{std::string(kMimeTextPlain), "https://host/a.txt"}}, false, false},
      {"nothing", {}, false, false},
  };
  auto root = roottest::TTestRoot::Make("blob://acct/c");
  TBaseRemoteStorageRootOperations operations(root);
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    auto clipboard = std::make_shared<TPasteClipboard>(test.Clipboard);
    TClipboardScope scope([clipboard] { return clipboard; });
    EXPECT_EQ(operations.CanPaste(FolderItem("blob://acct/c/f/", root)), test.IntoFolder);
    EXPECT_EQ(operations.CanPaste(nullptr), test.Anywhere);
    EXPECT_FALSE(operations.CanPaste(Item("blob://acct/c/file.txt")));
  }
  TClipboardScope busy([]() -> std::shared_ptr<IVellClipboard> { throw EClipboardException("busy"); });
  EXPECT_FALSE(operations.CanPaste(nullptr));
}

} // namespace
} // namespace norvane
