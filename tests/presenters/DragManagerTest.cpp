// Drag and drop of the result list: a drag of rows carries the files as a
// file manager takes them (checked against the files `find` lists), and the
// drag manager's rules for drops onto rows (not onto a dragged row, a right
// drag offers every effect, restricted mode drops nothing, the setting turns
// it off); a drop onto a folder row copies or moves the files into it.
#include "model/search/Lists.h"
#include "model/search/Search.h"
#include "ntfs/MftRoot.h"
#include "platform/Process.h"
#include "presenters/DragManager.h"
#include "presenters/PresenterManager.h"
#include "presenters/SearchListPresenter.h"
#include "settings/DiskSpaceOptions.h"
#include "tests/presenters/PresenterTestSupport.h"
#include "tests/support/SettingsScope.h"
#include "tests/ui/UiTestSupport.h"

#include <QMimeData>
#include <QPoint>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using test::MakeItem;
using test::TDrivenGuiThread;
using TItem = std::shared_ptr<IHierarchicalObject>;

const TGuid cResults{"{22222222-0000-0000-0000-0000000000D1}"};

/// A folder of its own below the temporary folder, removed at the end.
class TScratchFolder {
public:
  TScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "norvane-drag-XXXXXX").string();
    if (mkdtemp(pattern.data()))
      fPath = pattern;
  }
  ~TScratchFolder() {
    std::error_code error;
    fs::remove_all(fPath, error);
  }
  const fs::path& Path() const { return fPath; }

private:
  fs::path fPath;
};

void WriteFile(const fs::path& pPath) {
  std::ofstream(pPath) << "content";
}

/// The files below pFolder as `find pFolder -type f` lists them.
std::set<std::string> FindFiles(const fs::path& pFolder) {
  TSpawnRequest request;
  request.Program = FindProgram("find");
  request.Arguments = {request.Program, pFolder.string(), "-type", "f"};
  const TRunResult result = RunProcess(request, {}, 60000);
  EXPECT_EQ(result.ExitCode, 0u) << result.Error;
  std::set<std::string> lines;
  size_t start = 0;
  while (start < result.Output.size()) {
    const size_t end = result.Output.find('\n', start);
    lines.insert(result.Output.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class DragOutTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(fFolder.Path().empty());
    ASSERT_NE(fSettings.Options(), nullptr);
    fSearches = TSearchContainer::Create();
    fManager = std::make_shared<TBaseZUVPresenterManager<IHierarchicalObject>>(nullptr);
    fPresenter = TVellBaseListPresenter::Create<TVellBaseSearchListPresenter>(fTree, fManager,
                                                                               cResults, fSearches);
    fPresenter->SetResultList(fList);
  }
  void TearDown() override {
    fPresenter->Dispose();
    fManager->Dispose();
    fSearches->Dispose();
  }
  TItem AddFile(const std::string& pName) {
    const fs::path path = fFolder.Path() / pName;
    WriteFile(path);
    TItem item = MakeItem(path.string());
    fList->Add(item);
    return item;
  }

  TScratchFolder fFolder;
  test::TSettingsScope fSettings;
  TDrivenGuiThread fGui;
  TVirtualStringTreeEx fTree;
  std::shared_ptr<TSearchContainer> fSearches;
  std::shared_ptr<TBaseZUVPresenterManager<IHierarchicalObject>> fManager;
  std::shared_ptr<TResultList> fList = TSearchResultList::Create(nullptr);
  std::shared_ptr<TVellBaseSearchListPresenter> fPresenter;
};

TEST_F(DragOutTest, DraggedRowsCarryTheirFilesAsAFileManagerTakesThem) {
  // Names a URI must encode: a space, a '#', a '%', letters beyond ASCII.
  AddFile("report 1.txt");
  AddFile("a#b%20c.txt");
  AddFile("Übersicht ä.txt");
  fGui.Advance(1000);
  ASSERT_EQ(fTree.RootNodeCount(), 3u);
  for (TVirtualNode* node = fTree.GetFirst(); node; node = fTree.GetNext(node))
    fTree.SetSelected(node, true);
  ASSERT_TRUE(fTree.OnCreateDataObject);
  std::unique_ptr<QMimeData> data(fTree.OnCreateDataObject(fTree));
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->hasFormat("text/uri-list"));
  EXPECT_TRUE(data->hasFormat("x-special/gnome-copied-files"));
  std::set<std::string> dragged;
  for (const QUrl& url : data->urls()) {
    EXPECT_TRUE(url.isLocalFile()) << url.toString().toStdString();
    dragged.insert(url.toLocalFile().toStdString());
  }
  EXPECT_EQ(dragged, FindFiles(fFolder.Path()));
  // Each line of the list is a percent-encoded file URI.
  const std::string list = data->data("text/uri-list").toStdString();
  EXPECT_NE(list.find("report%201.txt"), std::string::npos) << list;
  EXPECT_NE(list.find("a%23b%2520c.txt"), std::string::npos) << list;
  EXPECT_EQ(fManager->GetDragManager()->GetDraggedItems().size(), 3u);

  // Read-only mode starts no drag of files.
  TVELLDiskSpaceGlobalOptions::Instance().SetReadOnlyMode(true);
  EXPECT_EQ(fTree.OnCreateDataObject(fTree), nullptr);
}

/// A drop target that records what it is asked and takes what it is
/// offered, copy first.
class TRecordingTarget : public IVellDropTarget {
public:
  bool DragEnter(const QMimeData&, uint32_t, const QPoint&, uint32_t& pEffect) override {
    ++Enters;
    Offered = pEffect;
    return true;
  }
  bool DragOver(uint32_t, const QPoint&, uint32_t& pEffect) override {
    pEffect = Offered & cEffectCopy ? cEffectCopy : Offered;
    return pEffect != 0;
  }
  void DragLeave() override { ++Leaves; }
  bool Drop(const QMimeData&, uint32_t, const QPoint&, uint32_t& pEffect) override {
    DroppedWith = pEffect;
    return true;
  }
  int Enters = 0;
  int Leaves = 0;
  uint32_t Offered = 0;
  uint32_t DroppedWith = 0;
};

class DragManagerTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_NE(fSettings.Options(), nullptr); }
  TDragManager Manager() {
    return TDragManager({}, [this](const TItem&) { return fTarget; });
  }
  test::TSettingsScope fSettings;
  std::shared_ptr<TRecordingTarget> fTarget = std::make_shared<TRecordingTarget>();
  QMimeData fData;
  const TItem fA = MakeItem("/d/a", 1, true);
  const TItem fB = MakeItem("/d/b", 1, true);
};

TEST_F(DragManagerTest, DropRulesOfTheDraggedItemsAndTheSettings) {
  TDragManager manager = Manager();
  const QPoint point(5, 5);
  manager.SetDraggedItems({fA});
  uint32_t effect = cEffectCopy | cEffectMove;
  EXPECT_FALSE(manager.DragOver(&fData, nullptr, fA, cKeyLeftButton, point, effect))
      << "not onto itself";
  EXPECT_EQ(fTarget->Enters, 0);
  EXPECT_FALSE(manager.DragOver(&fData, nullptr, nullptr, cKeyLeftButton, point, effect))
      << "no item and no view target";

  effect = cEffectCopy | cEffectMove;
  EXPECT_TRUE(manager.DragOver(&fData, nullptr, fB, cKeyLeftButton, point, effect));
  EXPECT_EQ(effect, cEffectCopy);
  effect = cEffectCopy | cEffectMove;
  EXPECT_TRUE(manager.DragOver(&fData, nullptr, fB, cKeyLeftButton, point, effect));
  EXPECT_EQ(fTarget->Enters, 1) << "the same item keeps its target";
  EXPECT_EQ(manager.PerformDragDrop(&fData, nullptr, point, 0), cEffectCopy);
  EXPECT_EQ(fTarget->DroppedWith, cEffectCopy);
  EXPECT_FALSE(manager.HasDropTarget());
  EXPECT_EQ(manager.DropItem(), nullptr);
  EXPECT_TRUE(manager.GetDraggedItems().empty());

  // A right-button drag accepted as copy drops with every effect allowed.
  effect = cEffectCopy;
  ASSERT_TRUE(manager.DragOver(&fData, nullptr, fB, cKeyRightButton, point, effect));
  EXPECT_EQ(manager.PerformDragDrop(&fData, nullptr, point, 0),
            cEffectCopy | cEffectMove | cEffectLink);

  // Restricted mode shows the effect but drops nothing.
  TVELLDiskSpaceGlobalOptions::Instance().SetRestrictedMode(true);
  effect = cEffectCopy;
  EXPECT_TRUE(manager.DragOver(&fData, nullptr, fB, cKeyLeftButton, point, effect));
  fTarget->DroppedWith = 0;
  EXPECT_EQ(manager.PerformDragDrop(&fData, nullptr, point, 0), 0u);
  EXPECT_EQ(fTarget->DroppedWith, 0u);
  EXPECT_FALSE(manager.HasDropTarget());
  TVELLDiskSpaceGlobalOptions::Instance().SetRestrictedMode(false);

  // Drag and drop switched off: refused, and the target is let go.
  effect = cEffectCopy;
  ASSERT_TRUE(manager.DragOver(&fData, nullptr, fB, cKeyLeftButton, point, effect));
  const int leaves = fTarget->Leaves;
  TVELLDiskSpaceGlobalOptions::Instance().SetEnableDragDrop(false);
  EXPECT_FALSE(manager.DragOver(&fData, nullptr, fB, cKeyLeftButton, point, effect));
  EXPECT_EQ(fTarget->Leaves, leaves + 1);
  EXPECT_FALSE(manager.HasDropTarget());
}

/// Runs the copy or move at once and without windows.
bool RunNow(TVellOperationType pOperation, const std::vector<std::string>& pFiles,
            const std::string& pFolder) {
  TVellFileOperation operation;
  operation.Operation = pOperation;
  operation.Destination = pFolder;
  operation.Options = {TOperationOption::soNoConfirmMkDir, TOperationOption::soSilent,
                       TOperationOption::soNoErrorUI};
  operation.SourceFiles().AddStrings(pFiles);
  return operation.Execute();
}

TEST_F(DragManagerTest, DropOntoAFolderRowCopiesOrMovesTheFilesIntoIt) {
  TScratchFolder scratch;
  ASSERT_FALSE(scratch.Path().empty());
  const fs::path target = scratch.Path() / "target";
  fs::create_directory(target);
  WriteFile(scratch.Path() / "copy me.txt");
  WriteFile(scratch.Path() / "move me.txt");
  const TItem folder = MakeItem(target.string(), 0, true);
  EXPECT_NE(TDragManager::DefaultDropTarget(folder), nullptr);
  EXPECT_EQ(TDragManager::DefaultDropTarget(MakeItem((scratch.Path() / "copy me.txt").string())),
            nullptr)
      << "a file takes no drops";
  EXPECT_EQ(TDragManager::DefaultDropTarget(MakeItem("vdisk:/x.img/dir", 0, true)), nullptr);

  TDragManager manager({}, [](const TItem& pItem) -> std::shared_ptr<IVellDropTarget> {
    return TDragManager::DefaultDropTarget(pItem)
               ? std::make_shared<TFolderDropTarget>(pItem->GetFullPath(), &RunNow)
               : nullptr;
  });
  const QPoint point(1, 1);
  auto drop = [&](const std::string& pName, uint32_t pKeys) {
    std::unique_ptr<QMimeData> data(
        DragDataOfItems({MakeItem((scratch.Path() / pName).string())}));
    manager.DragLeave(); // a new drag, as the tree tells it
    uint32_t effect = cEffectCopy | cEffectMove;
    if (!manager.DragOver(data.get(), nullptr, folder, pKeys, point, effect))
      return 0u;
    return manager.PerformDragDrop(data.get(), nullptr, point, pKeys);
  };
  EXPECT_EQ(drop("copy me.txt", cKeyLeftButton), cEffectCopy);
  EXPECT_EQ(drop("move me.txt", cKeyLeftButton | cKeyShift), cEffectMove);
  const std::string base = scratch.Path().string();
  EXPECT_EQ(FindFiles(scratch.Path()),
            (std::set<std::string>{base + "/copy me.txt", base + "/target/copy me.txt",
                                   base + "/target/move me.txt"}));
  // Ctrl+Shift asks for a link, which is not made; a folder does not go into
  // its own child.
  EXPECT_EQ(drop("copy me.txt", cKeyLeftButton | cKeyShift | cKeyControl), 0u);
  std::unique_ptr<QMimeData> parent(DragDataOfItems({MakeItem(base, 0, true)}));
  manager.DragLeave();
  uint32_t effect = cEffectCopy | cEffectMove;
  EXPECT_FALSE(manager.DragOver(parent.get(), nullptr, folder, cKeyLeftButton, point, effect));
  EXPECT_EQ(FindFiles(scratch.Path()).size(), 3u);
}

TEST(DragOfItems, EntriesOfAVolumesIndexCarryTheirRealNamesOrStayOut) {
  // An index read from a volume at the folder shows the file "a%2Fb" as
  // "a%252Fb", and "a/b" (no file of this system) as "a%2Fb"; a walked
  // folder's names are its files' own.
  TScratchFolder scratch;
  const std::string base = scratch.Path().string();
  WriteFile(scratch.Path() / "a%2Fb");
  WriteFile(scratch.Path() / "a%252Fb");
  auto index = std::make_shared<THierarchicalMftRoot>(base, TNotifyEvent{}, false);
  auto entry = [&](const std::string& pName) {
    auto item = THierarchicalObject::Create(index);
    item->SetFullPath(base + "/" + pName);
    return std::shared_ptr<IHierarchicalObject>(item);
  };
  auto dragged = [](const std::vector<TItem>& pItems) {
    std::vector<std::string> files;
    std::unique_ptr<QMimeData> data(DragDataOfItems(pItems));
    if (data)
      for (const QUrl& url : data->urls())
        files.push_back(url.toLocalFile().toStdString());
    return files;
  };
  EXPECT_EQ(dragged({entry("a%252Fb"), entry("a%2Fb"), MakeItem(base + "/a%252Fb")}),
            (std::vector<std::string>{base + "/a%2Fb", base + "/a%252Fb"}));
  EXPECT_EQ(DragDataOfItems({entry("..%2F..%2Fetc%2Fpasswd")}), nullptr);
}

} // namespace
} // namespace norvane
