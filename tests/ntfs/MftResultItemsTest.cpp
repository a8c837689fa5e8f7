// The batched result items of index matches: each answers every column as
// the full item (TMftFileSystemData) made from the same entry does, on an
// image's index and on a walked tree; the name, path, dates, attributes and
// size are answered without making the full item; what the index does to
// the entry later (rename, deletion, the table's move to new storage) leaves
// the item answering as the full item made at the match does; its metadata
// changes are reported with the batched item; an item keeps its batch alive
// on its own.
#include "ntfs/MftResultItems.h"

#include "model/metadata/MetaDataColumns.h"
#include "ntfs/CustomRoots.h"
#include "ntfs/IndexTables.h"
#include "ntfs/MftFileSystemData.h"
#include "ntfs/MftRecords.h"
#include "tests/ntfs/RootTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using namespace root_test;
using TItem = std::shared_ptr<IHierarchicalObject>;
using VT = TViewType;

/// The columns an index item computes from its own values and its root.
constexpr VT cColumns[] = {VT::vt_Name,
                           VT::vt_Title,
                           VT::vt_DisplayPath,
                           VT::vt_FullPath,
                           VT::vt_PathWithoutName,
                           VT::vt_DisplayPathWithoutName,
                           VT::vt_Extension,
                           VT::vt_Size,
                           VT::vt_Allocated,
                           VT::vt_Hardlinks,
                           VT::vt_ADS,
                           VT::vt_LastChange,
                           VT::vt_CreationDate,
                           VT::vt_Attributes,
                           VT::vt_DirLevel,
                           VT::vt_PathLength};

/// Every difference between the batched item and the full item ("" when none).
std::string ItemDifferences(IHierarchicalObject& pBatched, IHierarchicalObject& pFull) {
  std::string result;
  auto differ = [&](const std::string& pWhat, const std::string& pLeft, const std::string& pRight) {
    if (pLeft != pRight)
      result += fmt::format("{}: '{}' vs '{}'\n", pWhat, pLeft, pRight);
  };
  differ("name", pBatched.GetObjectName(), pFull.GetObjectName());
  differ("full path", pBatched.GetFullPath(), pFull.GetFullPath());
  differ("attributes", std::to_string(pBatched.GetAttributes()),
         std::to_string(pFull.GetAttributes()));
  differ("size", std::to_string(pBatched.GetSize()), std::to_string(pFull.GetSize()));
  differ("allocated", std::to_string(pBatched.GetAllocated()),
         std::to_string(pFull.GetAllocated()));
  differ("change", std::to_string(pBatched.GetLastChangeDate().Date),
         std::to_string(pFull.GetLastChangeDate().Date));
  differ("access", std::to_string(pBatched.GetLastAccessDate().Date),
         std::to_string(pFull.GetLastAccessDate().Date));
  differ("folder", std::to_string(pBatched.IsFolder()), std::to_string(pFull.IsFolder()));
  for (VT column : cColumns) {
    const TShellColumnId id = MetaDataColumn(column);
    const std::string caption = TMetaDataHelper::GetCaption(column);
    differ(caption + " text", pBatched.GetFormattedString(id), pFull.GetFormattedString(id));
    differ(caption + " value", std::to_string(pBatched.GetPlainValue(id)),
           std::to_string(pFull.GetPlainValue(id)));
  }
  return result;
}

/// The columns a list or an export asks of every row.
constexpr VT cListedColumns[] = {VT::vt_Name, VT::vt_Title, VT::vt_Size, VT::vt_LastChange,
                                 VT::vt_DisplayPathWithoutName};

/// The differences of the listed columns' texts ("" when none).
std::string ListedColumnDifferences(IHierarchicalObject& pBatched, IHierarchicalObject& pFull) {
  std::string result;
  for (VT column : cListedColumns) {
    const std::string left = pBatched.GetFormattedString(MetaDataColumn(column));
    const std::string right = pFull.GetFormattedString(MetaDataColumn(column));
    if (left != right)
      result += fmt::format("{}: '{}' vs '{}'\n", TMetaDataHelper::GetCaption(column), left, right);
  }
  return result;
}

/// The file entries of every folder of a root's index.
std::vector<TMftItemData> AllFiles(IHierarchicalMftRoot& pRoot) {
  std::vector<TMftItemData> files = pRoot.GetFolderFiles(kRootFolderRecordNumber);
  for (const auto& [path, listed] : ListIndex(pRoot))
    if (listed.Folder)
      for (TMftItemData& file : pRoot.GetFolderFiles(listed.Record))
        files.push_back(std::move(file));
  return files;
}

std::vector<TItem> Batch(const std::shared_ptr<IHierarchicalRoot>& pRoot,
                         const std::vector<TMftItemData>& pEntries) {
  TMftResultBatchBuilder builder(pRoot);
  for (const TMftItemData& entry : pEntries)
    builder.Add(entry);
  EXPECT_EQ(builder.Size(), pEntries.size());
  std::vector<TItem> items = builder.Finish();
  EXPECT_TRUE(builder.Empty());
  return items;
}

TMftResultItem& Batched(const TItem& pItem) {
  return dynamic_cast<TMftResultItem&>(*pItem);
}

class MftResultItemsTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterServices(); }
  /// The index of the small test image, filled; nullptr when it did not fill.
  std::shared_ptr<THierarchicalMftRoot> FilledImage() {
    const std::string image = UnpackTestImage("small-1k", fFolder.Path());
    EXPECT_NE(image, "");
    auto root = std::make_shared<THierarchicalMftRoot>("vdisk:" + image);
    root->Scan();
    const bool filled = !image.empty() && root->WaitForScan(120000);
    EXPECT_TRUE(filled);
    return filled ? root : nullptr;
  }
  TTempFolder fFolder{"norvane-resultitems"};
};

TEST_F(MftResultItemsTest, EveryEntryOfAnImageAnswersAsTheFullItemAndReadsCheaplyWithoutIt) {
  const std::string image = UnpackTestImage("small-1k", fFolder.Path());
  ASSERT_NE(image, "");
  auto root = std::make_shared<THierarchicalMftRoot>("vdisk:" + image);
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(120000));
  const std::vector<TMftItemData> entries = AllFiles(*root);
  ASSERT_GT(entries.size(), 20u);
  std::vector<TItem> items = Batch(root, entries);
  ASSERT_EQ(items.size(), entries.size());
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(entries[i].MftHardlinkData.MftUniqueHardlinkData.Name);
    TMftResultItem& item = Batched(items[i]);
    // What a name sort and a path listing read comes from the batch alone.
    EXPECT_EQ(item.GetObjectNameView(), entries[i].MftHardlinkData.MftUniqueHardlinkData.Name);
    EXPECT_EQ(item.GetObjectName(), entries[i].MftHardlinkData.MftUniqueHardlinkData.Name);
    (void)item.GetFullPath();
    (void)item.IsFolder();
    (void)item.GetSize();
    (void)item.GetLastChangeDate();
    // The size every match is asked for (summary, size sort).
    const int64_t size = items[i]->GetPlainValue(MetaDataColumn(VT::vt_Size));
    // The name text that ends every sort key (the tie-break of equal values).
    const std::string name = items[i]->GetFormattedString(MetaDataColumn(VT::vt_Name));
    const std::string title = items[i]->GetFormattedString(MetaDataColumn(VT::vt_Title));
    EXPECT_EQ(items[i]->GetRoot(), root);
    EXPECT_FALSE(item.HasFullItem());
    auto full = TMftFileSystemData::Create(root, entries[i]);
    EXPECT_EQ(size, full->GetPlainValue(MetaDataColumn(VT::vt_Size)));
    EXPECT_EQ(name, full->GetFormattedString(MetaDataColumn(VT::vt_Name)));
    EXPECT_EQ(title, full->GetFormattedString(MetaDataColumn(VT::vt_Title)));
    EXPECT_EQ(ItemDifferences(*items[i], *full), "");
  }
  const TItem& readme = *std::find_if(items.begin(), items.end(), [](const TItem& pItem) {
    return pItem->GetObjectName() == "readme.txt";
  });
  EXPECT_EQ(readme->GetFullPath(), "vdisk:" + image + "/Program Files/readme.txt");
  EXPECT_EQ(readme->GetFormattedString(MetaDataColumn(VT::vt_Hardlinks)), "3");
}

// What a list or an export asks of every row (name, size, date, folder)
// is answered as the full item answers it, with at most one full item per
// folder of the batch, not one per row.
TEST_F(MftResultItemsTest, TheListedColumnsOfEveryRowNeedAtMostOneFullItemPerFolder) {
  const std::shared_ptr<THierarchicalMftRoot> root = FilledImage();
  ASSERT_NE(root, nullptr);
  std::vector<TMftItemData> entries = AllFiles(*root);
  // Folders too (entries made folders): their size text is their root's to say.
  for (size_t i = 0, count = entries.size(); i < count; i += 7) {
    TMftItemData folder = entries[i];
    folder.MftHardlinkData.MftCommonHardlinkData.Attributes = 0x10;
    folder.MftHardlinkData.MftUniqueHardlinkData.Name += " folder";
    entries.push_back(std::move(folder));
  }
  std::vector<TItem> items = Batch(root, entries);
  ASSERT_EQ(items.size(), entries.size());
  std::set<int64_t> folders;
  size_t folderRows = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(entries[i].MftHardlinkData.MftUniqueHardlinkData.Name);
    folders.insert(Batched(items[i]).GetParentMftRecordNumber());
    folderRows += items[i]->IsFolder() ? 1 : 0;
    EXPECT_EQ(ListedColumnDifferences(*items[i], *TMftFileSystemData::Create(root, entries[i])),
              "");
  }
  ASSERT_GT(folderRows, 0u);
  ASSERT_LT(folders.size() + folderRows, items.size() / 2);
  const size_t made = static_cast<size_t>(std::count_if(
      items.begin(), items.end(), [](const TItem& pItem) { return Batched(pItem).HasFullItem(); }));
  EXPECT_LE(made, folders.size() + folderRows);
  // Asked again, every row answers the same (the folder kept once).
  for (size_t i = 0; i < items.size(); ++i)
    EXPECT_EQ(items[i]->GetFormattedString(MetaDataColumn(VT::vt_DisplayPathWithoutName)),
              TMftFileSystemData::Create(root, entries[i])
                  ->GetFormattedString(MetaDataColumn(VT::vt_DisplayPathWithoutName)));
}

TEST_F(MftResultItemsTest, EntriesOfAWalkedTreeAnswerAsTheFullItem) {
  const fs::path tree = fs::path(fFolder.Path()) / "tree";
  WriteFileOfSize(tree / "top.txt", 5);
  WriteFileOfSize(tree / "a" / "sub" / "deep" / "d.bin", 4096);
  WriteFileOfSize(tree / "a" / "name with spaces and ünïcode.txt", 1);
  auto root = std::make_shared<TVirtualMftRoot>(tree.string());
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  std::vector<TMftItemData> entries = AllFiles(*root);
  ASSERT_EQ(entries.size(), 3u);
  // A folder entry too: a walked index shows a folder's size.
  TMftItemData folder = entries[0];
  folder.MftHardlinkData.MftCommonHardlinkData.Attributes = 0x10;
  folder.MftHardlinkData.MftUniqueHardlinkData.Name = "made folder";
  entries.push_back(folder);
  std::vector<TItem> items = Batch(root, entries);
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(entries[i].MftHardlinkData.MftUniqueHardlinkData.Name);
    auto full = TMftFileSystemData::Create(root, entries[i]);
    // Asked first without a full item, then every column.
    EXPECT_EQ(ListedColumnDifferences(*items[i], *full), "");
    EXPECT_EQ(ItemDifferences(*items[i], *full), "");
  }
}

TEST_F(MftResultItemsTest, RenameAndDeletionInTheIndexLeaveItemsAnsweringAsTheFullItem) {
  const fs::path tree = fs::path(fFolder.Path()) / "tree";
  WriteFileOfSize(tree / "a" / "sub" / "read.txt", 3);
  WriteFileOfSize(tree / "a" / "sub" / "unread.txt", 4);
  WriteFileOfSize(tree / "a" / "sub" / "gone.txt", 5);
  auto root = std::make_shared<TVirtualMftRoot>(tree.string());
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  const std::vector<TMftItemData> entries = AllFiles(*root);
  ASSERT_EQ(entries.size(), 3u);
  std::vector<TItem> items = Batch(root, entries);
  std::vector<std::shared_ptr<TMftFileSystemData>> full;
  for (const TMftItemData& entry : entries)
    full.push_back(TMftFileSystemData::Create(root, entry));
  auto find = [&](const std::string& pName) {
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i]->GetObjectName() == pName)
        return i;
    ADD_FAILURE() << pName;
    return size_t{0};
  };
  const size_t read = find("read.txt");
  const size_t unread = find("unread.txt");
  const size_t gone = find("gone.txt");
  // One path is read (and kept) before the index changes, as a painted row's.
  EXPECT_EQ(items[read]->GetFullPath(), (tree / "a" / "sub" / "read.txt").string());
  EXPECT_EQ(full[read]->GetFullPath(), items[read]->GetFullPath());
  const TShellColumnId folderColumn = MetaDataColumn(VT::vt_DisplayPathWithoutName);
  EXPECT_EQ(items[read]->GetFormattedString(folderColumn),
            full[read]->GetFormattedString(folderColumn));

  fs::rename(tree / "a" / "sub", tree / "a" / "renamed");
  fs::remove(tree / "a" / "renamed" / "gone.txt");
  root->OnFileChange(TDirectoryChangeAction::dcFolderRename, (tree / "a" / "renamed").string(),
                     (tree / "a" / "sub").string());
  root->OnFileChange(TDirectoryChangeAction::dcDelete,
                     (tree / "a" / "renamed" / "gone.txt").string(), {});
  bool renamed = false;
  for (int i = 0; i < 1200 && !renamed; ++i) {
    renamed = ListIndex(*root).contains("a/renamed/unread.txt") &&
              !ListIndex(*root).contains("a/renamed/gone.txt");
    if (!renamed)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(renamed) << "the index did not follow the rename";
  // The folder column a row of the folder showed stays; a row asked only
  // now shows the folder's new path, though rows of one folder share it.
  EXPECT_EQ(items[unread]->GetFormattedString(folderColumn),
            full[unread]->GetFormattedString(folderColumn));
  EXPECT_EQ(items[read]->GetFormattedString(folderColumn),
            full[read]->GetFormattedString(folderColumn));

  for (size_t i : {read, unread, gone}) {
    SCOPED_TRACE(entries[i].MftHardlinkData.MftUniqueHardlinkData.Name);
    EXPECT_EQ(ItemDifferences(*items[i], *full[i]), "");
  }
  // The kept path stays; a path read only now is the folder's new one.
  EXPECT_EQ(items[read]->GetFullPath(), (tree / "a" / "sub" / "read.txt").string());
  EXPECT_EQ(items[unread]->GetFullPath(), (tree / "a" / "renamed" / "unread.txt").string());
  // A deleted entry keeps the values of its match.
  EXPECT_EQ(items[gone]->GetObjectName(), "gone.txt");
  EXPECT_EQ(items[gone]->GetSize(), 5);
}

TEST_F(MftResultItemsTest, ItemsOfIndexListsKeepTheMatchedEntriesThroughChangesAndCompaction) {
  // Items made from a table's lists, as a search makes them, refer to the
  // table's records; renames, removals and the copy of the live records to
  // new storage must leave them answering what was matched.
  auto files = std::make_shared<TFileDictionary>();
  auto folders = std::make_shared<TFolderDictionary>();
  constexpr int64_t cFolder = 5;
  for (int i = 0; i < 40; ++i) {
    TMftItemData file;
    auto& common = file.MftHardlinkData.MftCommonHardlinkData;
    common.MftRecordNumber = 100 + i;
    // More distinct attributes than the storage names by a code.
    common.Attributes = static_cast<TAttributes>(0x20 | (i << 8));
    common.CreationDate = TVellFileTime(133000000000000000 - i * 10000000LL);
    common.LastChangeDate = TVellFileTime(133000000000000000 + i);
    common.LastAccessDate = TVellFileTime(i % 3 == 0 ? 0 : 133000000000000000 + 2 * i);
    file.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = cFolder;
    file.MftHardlinkData.MftUniqueHardlinkData.Name = fmt::format("file {:02} ünï.dat", i);
    file.MftHardlinkData.MftUniqueHardlinkData.DOSName = i % 7 == 0;
    file.MftFileSizeData = {int64_t{1} << i, (int64_t{1} << i) + 4096, i % 2 == 0 ? 0 : 512};
    file.NumberOfHardlinks = 1 + i % 4;
    files->AddItem(file);
  }
  for (int i = 0; i < 6; ++i) {
    TMftItemData folder;
    folder.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber = 1000 + i;
    folder.MftHardlinkData.MftCommonHardlinkData.Attributes = 0x10 | (i % 2 == 0 ? 0 : 0x2);
    folder.MftHardlinkData.MftCommonHardlinkData.LastChangeDate = TVellFileTime(132000000000000000);
    folder.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = cFolder;
    folder.MftHardlinkData.MftUniqueHardlinkData.Name = fmt::format("folder {}", i);
    folders->AddFolder(folder);
  }

  // What the search read: each entry of the two lists, the folder table's
  // with sizes 0 and one link.
  std::vector<TMftItemData> matched;
  std::vector<TItem> items;
  {
    TMftResultBatchBuilder builder(nullptr);
    const TEntryList fileList = files->GetFolderFiles(cFolder)->GetList(0);
    for (size_t i = 0; i < fileList.size(); ++i) {
      builder.Add(fileList, i, fileList.GetEntry(i), false);
      matched.push_back(fileList.GetItem(i));
    }
    const TEntryList folderList = folders->CollectFolders(nullptr, nullptr)->GetAll();
    for (size_t i = 0; i < folderList.size(); ++i) {
      builder.Add(folderList, i, folderList.GetEntry(i), true);
      matched.push_back(folderList.GetItem(i));
      matched.back().MftFileSizeData = {};
      matched.back().NumberOfHardlinks = 1;
    }
    // A copied entry in the same batch.
    TMftItemData copied = matched.front();
    copied.MftHardlinkData.MftUniqueHardlinkData.Name = "copied.txt";
    builder.Add(copied);
    matched.push_back(copied);
    items = builder.Finish();
  } // only the items keep the lists' storage now
  ASSERT_EQ(items.size(), 47u);

  for (int i = 0; i < 40; i += 3) {
    TMftItemData removed;
    ASSERT_TRUE(files->RemoveItem(cFolder, fmt::format("file {:02} ünï.dat", i), removed));
  }
  for (int i = 1; i < 40; i += 3)
    ASSERT_TRUE(files->RenameItem(cFolder, fmt::format("file {:02} ünï.dat", i),
                                  fmt::format("renamed {:02}", i)));
  ASSERT_TRUE(folders->Remove(1002));
  // Renames leave dead records until the table copies the live ones to new
  // storage and lets the old go.
  const std::string padding(300, 'p');
  TMftItemData churn = matched.front();
  churn.MftHardlinkData.MftUniqueHardlinkData.Name = "churn-0";
  files->AddItem(churn);
  constexpr int cChanges = 30000;
  for (int i = 1; i <= cChanges; ++i)
    ASSERT_TRUE(files->RenameItem(cFolder,
                                  "churn-" + std::to_string(i - 1) + (i > 1 ? padding : ""),
                                  "churn-" + std::to_string(i) + padding));
  ASSERT_LT(files->GetMemoryUsage(), cChanges * padding.size() / 2) << "no compaction happened";

  for (size_t i = 0; i < items.size(); ++i) {
    const TMftItemData& entry = matched[i];
    SCOPED_TRACE(entry.MftHardlinkData.MftUniqueHardlinkData.Name);
    TMftResultItem& item = Batched(items[i]);
    EXPECT_EQ(item.GetObjectNameView(), entry.MftHardlinkData.MftUniqueHardlinkData.Name);
    EXPECT_EQ(item.GetParentMftRecordNumber(), cFolder);
    EXPECT_EQ(item.IsFolder(), entry.Isfolder());
    EXPECT_EQ(item.GetAttributes(), entry.MftHardlinkData.MftCommonHardlinkData.Attributes);
    EXPECT_EQ(item.GetSize(), entry.MftFileSizeData.Size);
    EXPECT_EQ(item.GetLastChangeDate().Date,
              entry.MftHardlinkData.MftCommonHardlinkData.LastChangeDate.Date);
    EXPECT_FALSE(item.HasFullItem());
    auto full = TMftFileSystemData::Create(nullptr, entry);
    EXPECT_EQ(ItemDifferences(*items[i], *full), "");
  }
}

TEST_F(MftResultItemsTest, ChangesAreReportedWithTheBatchedItemAndSetValuesAreWhatItShows) {
  const fs::path tree = fs::path(fFolder.Path()) / "tree";
  WriteFileOfSize(tree / "f.txt", 7);
  auto root = std::make_shared<TVirtualMftRoot>(tree.string());
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  root->ExcludeRootStates(TRootStates{TRootState::rsUninitialized});
  std::vector<TItem> items = Batch(root, AllFiles(*root));
  ASSERT_EQ(items.size(), 1u);
  // Owned by the observer too: the end of the fill may still be told to it
  // on the fill's worker after it was unsubscribed (its notification took
  // the observers while it was subscribed), even once the test has ended.
  struct TChanged {
    std::mutex Lock;
    std::vector<IHierarchicalObject*> Items; // Guarded by Lock.
  };
  auto state = std::make_shared<TChanged>();
  std::mutex& lock = state->Lock;
  std::vector<IHierarchicalObject*>& changed = state->Items;
  auto observer = TFunctionObserver<TItem>::Create(
      [state](const TItem& pItem, TElementOperation pOperation, uint64_t) {
        std::lock_guard guard(state->Lock);
        if (pOperation == TElementOperation::tvoChanged)
          state->Items.push_back(pItem.get());
      });
  auto& observable = static_cast<IObservable<TItem>&>(*root);
  observable.Subscribe(observer);
  auto* setter = dynamic_cast<IViewTypeSetter*>(items[0].get());
  ASSERT_NE(setter, nullptr);
  setter->SetValue(MetaDataColumn(VT::vt_Size), TVariant::FromInt(1234));
  observable.Unsubscribe(observer);
  EXPECT_EQ(items[0]->GetSize(), 1234);
  EXPECT_TRUE(Batched(items[0]).HasFullItem());
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(changed, std::vector<IHierarchicalObject*>{items[0].get()});
  }
  // Disposed: the root is let go, the values stay.
  dynamic_cast<IDisposable&>(*items[0]).Dispose();
  EXPECT_EQ(items[0]->GetRoot(), nullptr);
  EXPECT_EQ(items[0]->GetObjectName(), "f.txt");
}

TEST_F(MftResultItemsTest, ThreadsThatFirstAskAColumnAtOnceShareOneFullItem) {
  const fs::path tree = fs::path(fFolder.Path()) / "tree";
  for (int i = 0; i < 50; ++i)
    WriteFileOfSize(tree / fmt::format("f{}.txt", i), static_cast<size_t>(i));
  auto root = std::make_shared<TVirtualMftRoot>(tree.string());
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  std::vector<TItem> items = Batch(root, AllFiles(*root));
  ASSERT_EQ(items.size(), 50u);
  // The threads race to make each item's full item, then each stores a value
  // of a column of its own there (through the item's cache, which any thread
  // may write): a thread left holding a full item that lost the race would
  // lose its value.
  constexpr int kThreads = 6;
  auto columnOf = [](int pThread) {
    return TShellColumnId{ExtraColumnFormatId, static_cast<uint32_t>(900 + pThread)};
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&items, &columnOf, t] {
      for (const TItem& item : items) {
        (void)item->GetFormattedString(MetaDataColumn(VT::vt_Name));
        (void)item->GetFullPath();
        dynamic_cast<IViewTypeSetter&>(*item).SetValue(columnOf(t),
                                                       TVariant::FromString(std::to_string(t)));
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  for (const TItem& item : items) {
    SCOPED_TRACE(item->GetObjectName());
    EXPECT_TRUE(Batched(item).HasFullItem());
    for (int t = 0; t < kThreads; ++t)
      EXPECT_EQ(item->GetFormattedString(columnOf(t)), std::to_string(t)) << "thread " << t;
    // Sizes are the owner's to set (one thread); both size answers are the
    // full item's.
    dynamic_cast<IBasicSizeData&>(*item).SetAll(4321);
    EXPECT_EQ(item->GetSize(), 4321);
    EXPECT_EQ(dynamic_cast<IBasicSizeData&>(*item).GetSize(), 4321);
    EXPECT_EQ(item->GetAllocated(), 4321);
  }
}

TEST_F(MftResultItemsTest, AnItemKeepsItsBatchAliveAndAFreeStandingItemHasNoFolder) {
  TMftItemData entry;
  entry.NumberOfHardlinks = 1;
  entry.MftHardlinkData.MftCommonHardlinkData.Attributes = 0x20;
  entry.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = kRootFolderRecordNumber;
  entry.MftFileSizeData.Size = 42;
  TItem kept;
  {
    TMftResultBatchBuilder builder(nullptr);
    for (int i = 0; i < 100; ++i) {
      entry.MftHardlinkData.MftUniqueHardlinkData.Name = fmt::format("file {:03}.txt", i);
      builder.Add(entry);
    }
    std::vector<TItem> items = builder.Finish();
    kept = items[57];
    // A builder that is used again starts a new batch.
    builder.Add(entry);
    EXPECT_EQ(builder.Finish().size(), 1u);
  }
  EXPECT_EQ(kept->GetObjectName(), "file 057.txt");
  EXPECT_EQ(kept->GetFullPath(), "file 057.txt");
  EXPECT_EQ(kept->GetSize(), 42);
  EXPECT_EQ(kept->GetRoot(), nullptr);
  EXPECT_EQ(TMftResultBatchBuilder(nullptr).Finish().size(), 0u);
}

TEST_F(MftResultItemsTest, MoreMatchesThanOneBatchHoldsEachAnswerTheirOwnEntry) {
  // An item numbers its place and its parent's within its batch; a builder
  // past a batch's size starts the next.
  constexpr int cCount = 140'000;
  TMftResultBatchBuilder builder(nullptr);
  TMftItemData entry;
  entry.NumberOfHardlinks = 1;
  entry.MftHardlinkData.MftCommonHardlinkData.Attributes = 0x20;
  for (int i = 0; i < cCount; ++i) {
    entry.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber = 1000 + i;
    entry.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = i / 3;
    entry.MftHardlinkData.MftUniqueHardlinkData.Name = fmt::format("f{}", i);
    entry.MftFileSizeData.Size = i;
    builder.Add(entry);
  }
  const std::vector<TItem> items = builder.Finish();
  ASSERT_EQ(items.size(), static_cast<size_t>(cCount));
  for (int i = 0; i < cCount; ++i) {
    const TMftResultItem& item = Batched(items[static_cast<size_t>(i)]);
    ASSERT_EQ(item.GetObjectNameView(), fmt::format("f{}", i));
    ASSERT_EQ(item.GetParentMftRecordNumber(), i / 3) << i;
    ASSERT_EQ(item.GetSize(), i);
  }
}

TEST_F(MftResultItemsTest, RoomReservedTooSmallOrTooLargeKeepsEveryRowAsAdded) {
  // Names of every short length (copied in pieces of fixed sizes) and some
  // long ones; room reserved for none, too few, too many, and again midway.
  struct TCase {
    size_t Rows, NameBytes;
  };
  for (const TCase room : {TCase{0, 0}, TCase{3, 10}, TCase{50, 5000}, TCase{5000, 10}}) {
    TMftResultBatchBuilder builder(nullptr);
    builder.Reserve(room.Rows, room.NameBytes);
    TMftItemData entry;
    entry.NumberOfHardlinks = 1;
    entry.MftHardlinkData.MftCommonHardlinkData.Attributes = 0x20;
    std::vector<std::string> names;
    for (size_t i = 0; i < 400; ++i) {
      if (i == 200)
        builder.Reserve(room.Rows, room.NameBytes);
      std::string name;
      for (size_t k = 0; k < (i % 70 == 69 ? 1000 + i : i % 41); ++k)
        name += static_cast<char>('a' + (i + k) % 26);
      entry.MftHardlinkData.MftUniqueHardlinkData.Name = name;
      entry.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = static_cast<int64_t>(i / 4);
      entry.MftFileSizeData.Size = static_cast<int64_t>(i);
      builder.Add(entry);
      names.push_back(name);
    }
    ASSERT_EQ(builder.Size(), names.size());
    const std::vector<TItem> items = builder.Finish();
    ASSERT_EQ(items.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      const TMftResultItem& item = Batched(items[i]);
      ASSERT_EQ(item.GetObjectNameView(), names[i]) << room.Rows << " " << i;
      ASSERT_EQ(item.GetParentMftRecordNumber(), static_cast<int64_t>(i / 4));
      ASSERT_EQ(item.GetSize(), static_cast<int64_t>(i));
    }
  }
}

TEST_F(MftResultItemsTest, EveryEntryAddedInRunsMakesTheRowsOfAddingThemOneByOne) {
  // A walk that every entry matches adds whole ranges of a snapshot's lists
  // as one; the rows must be those of adding each entry from the last down,
  // across folders, runs, block ends and the record left out.
  auto files = std::make_shared<TFileDictionary>();
  auto folders = std::make_shared<TFolderDictionary>();
  const std::pair<int64_t, size_t> folderSizes[] = {{5, 1}, {40, 300}, {41, 0}, {42, 70'000},
                                                    {43, 129}, {44, 2}};
  int64_t record = 100;
  for (const auto& [folder, count] : folderSizes) {
    for (size_t i = 0; i < count; ++i) {
      TMftItemData file;
      auto& common = file.MftHardlinkData.MftCommonHardlinkData;
      common.MftRecordNumber = record++;
      common.Attributes = static_cast<TAttributes>(i % 5 == 0 ? 0x21 : 0x20 | (i % 9) << 8);
      common.LastChangeDate = TVellFileTime(133000000000000000 + static_cast<int64_t>(i));
      common.CreationDate = TVellFileTime(133000000000000000 - static_cast<int64_t>(i) * 7);
      file.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = folder;
      file.MftHardlinkData.MftUniqueHardlinkData.Name =
          fmt::format("{}-{}{}", folder, i, std::string(i % 150, 'n'));
      file.MftFileSizeData.Size = i % 3 == 0 ? 0 : static_cast<int64_t>(i) << (i % 40);
      file.NumberOfHardlinks = 1;
      files->AddItem(file);
    }
  }
  for (int64_t i = 0; i < 200; ++i) {
    TMftItemData folder;
    // The root folder's own record among them, to be left out.
    folder.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber = i == 77 ? 5 : 1000 + i;
    folder.MftHardlinkData.MftCommonHardlinkData.Attributes = 0x10 | (i % 2 == 0 ? 0 : 0x2);
    folder.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = i % 7 == 0 ? 5 : 1000 + i / 7;
    folder.MftHardlinkData.MftUniqueHardlinkData.Name = fmt::format("folder {}", i);
    folders->AddFolder(folder);
  }
  const TEntrySnapshotPtr fileLists = files->CollectLists(nullptr, nullptr);
  const TEntrySnapshotPtr folderLists = folders->CollectFolders(nullptr, nullptr);
  struct TCase {
    const char* What;
    TEntryList List;
    bool FolderEntries;
    size_t Begin, End;
    int64_t LeftOut = kRootFolderRecordNumber;
  };
  const TEntryList allFiles = fileLists->GetAll();
  const TEntryList allFolders = folderLists->GetAll();
  const TEntryList largest = fileLists->GetList(fileLists->GetListCount() - 1);
  const TCase cases[] = {
      {"every file", allFiles, false, 0, allFiles.size()},
      {"files, cut inside folders", allFiles, false, 7, allFiles.size() - 5},
      {"one file", allFiles, false, 150, 151},
      {"one folder's list", largest, false, 0, largest.size()},
      {"every folder", allFolders, true, 0, allFolders.size()},
      {"folders from the root's on", allFolders, true, 60, allFolders.size()},
      // A run of a file list with the record left out in it takes another
      // road than the runs without.
      {"files, one of a folder's left out", allFiles, false, 0, allFiles.size(), 250},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TMftResultBatchBuilder runs(nullptr);
    ASSERT_TRUE(runs.KeepsRecordsOf(c.List));
    runs.Reserve(c.End - c.Begin, 0);
    runs.AddEvery(c.List, c.Begin, c.End, c.FolderEntries, c.LeftOut);
    TMftResultBatchBuilder single(nullptr);
    size_t listed = SIZE_MAX;
    for (size_t i = c.End; i-- > c.Begin;) {
      const TMftEntryView view = c.List.GetListedFields(i, listed);
      if (view.MftRecordNumber != c.LeftOut)
        single.Add(c.List, i, view, c.FolderEntries);
    }
    ASSERT_EQ(runs.Size(), single.Size());
    ASSERT_EQ(runs.NameBytes(), single.NameBytes());
    const auto got = runs.FinishBlocks();
    const auto expected = single.FinishBlocks();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t b = 0; b < got.size(); ++b) {
      ASSERT_EQ(got[b]->Count(), expected[b]->Count());
      for (uint32_t row = 0; row < got[b]->Count(); ++row) {
        SCOPED_TRACE(fmt::format("block {} row {}", b, row));
        ASSERT_EQ(got[b]->Name(row), expected[b]->Name(row));
        ASSERT_EQ(got[b]->IsFolder(row), expected[b]->IsFolder(row));
        ASSERT_EQ(got[b]->Size(row), expected[b]->Size(row));
        ASSERT_EQ(got[b]->Parent(row), expected[b]->Parent(row));
        TEntryRef gotRef = 0;
        TEntryRef expectedRef = 0;
        ASSERT_EQ(got[b]->SharedRecord(row, gotRef), expected[b]->SharedRecord(row, expectedRef));
        ASSERT_EQ(gotRef, expectedRef);
        // The item of a row answers as the one of the same row added alone
        // (a folder table's entry with sizes 0 and one link).
        if (row % 97 == 0)
          ASSERT_EQ(ItemDifferences(*got[b]->Item(row), *expected[b]->Item(row)), "");
      }
    }
  }
}

TEST_F(MftResultItemsTest, EveryEntryAddedInRunsKeepsNamesOfEveryLengthWhereChunksEnd) {
  // The names of a run are copied 16 bytes at a time, which may reach past
  // a short name (into its record and the room after it): names of every
  // length from none to past two such copies, in storage chunks of every size
  // (a chunk's last record among them), must come out as added, each
  // exactly, and reading or writing outside its memory is a fault.
  for (const size_t entries : {1, 40, 3000}) {
    SCOPED_TRACE(fmt::format("{} entries", entries));
    auto files = std::make_shared<TFileDictionary>();
    std::vector<std::string> names;
    for (size_t i = 0; i < entries; ++i) {
      TMftItemData file;
      file.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber = static_cast<int64_t>(100 + i);
      file.MftHardlinkData.MftCommonHardlinkData.Attributes = 0x20;
      file.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = 40;
      std::string name;
      for (size_t k = 0; k < (entries - 1 - i) % 41; ++k)
        name += static_cast<char>('a' + (i + k) % 26);
      file.MftHardlinkData.MftUniqueHardlinkData.Name = name;
      file.NumberOfHardlinks = 1;
      files->AddItem(file);
      names.push_back(name);
    }
    const TEntrySnapshotPtr lists = files->CollectLists(nullptr, nullptr);
    const TEntryList list = lists->GetAll();
    ASSERT_EQ(list.size(), entries);
    TMftResultBatchBuilder runs(nullptr);
    ASSERT_TRUE(runs.KeepsRecordsOf(list));
    runs.Reserve(entries, entries * 20);
    runs.AddEvery(list, 0, list.size(), false, kRootFolderRecordNumber);
    const auto blocks = runs.FinishBlocks();
    std::vector<std::string> got;
    for (const auto& block : blocks)
      for (uint32_t row = 0; row < block->Count(); ++row)
        got.emplace_back(block->Name(row));
    // From the last entry down, as the walk adds them.
    std::vector<std::string> expected(list.size());
    for (size_t i = 0; i < list.size(); ++i)
      expected[list.size() - 1 - i] = std::string(list.GetName(i));
    EXPECT_EQ(got, expected);
    std::vector<std::string> sortedGot = got;
    std::vector<std::string> sortedNames = names;
    std::sort(sortedGot.begin(), sortedGot.end());
    std::sort(sortedNames.begin(), sortedNames.end());
    EXPECT_EQ(sortedGot, sortedNames);
  }
}

TEST_F(MftResultItemsTest, BatchesOfOneWalkShareRowMemoryAndKeepTheirRowsWhenItEnds) {
  // The batches of a walk write their rows one after another into memory
  // they share, with room for their names guessed too small (the names
  // grow where they lie, or move), right, or too large (the rest goes to
  // the next batch); one batch outgrows a block. Every row must read as
  // added once the walk's memory and builders are gone, and the shared
  // memory is given back with the last block.
  struct TCase {
    size_t Rows;
    size_t NameGuess; // bytes per name the room is reserved for
  };
  const TCase cases[] = {{5000, 1}, {3000, 30}, {4000, 200}, {2, 0}, {70'000, 12}, {6000, 8}};
  const size_t sharedBefore = TResultRowMemory::SharedBytesInUse();
  std::vector<std::vector<std::shared_ptr<TMftResultBatch>>> batches;
  std::vector<std::vector<std::string>> names(std::size(cases));
  {
    TResultRowMemory memory;
    for (size_t c = 0; c < std::size(cases); ++c) {
      TMftResultBatchBuilder builder(nullptr, nullptr, &memory);
      builder.Reserve(cases[c].Rows, cases[c].Rows * cases[c].NameGuess);
      TMftItemData entry;
      entry.NumberOfHardlinks = 1;
      entry.MftHardlinkData.MftCommonHardlinkData.Attributes = c % 2 == 0 ? 0x20 : 0x10;
      for (size_t i = 0; i < cases[c].Rows; ++i) {
        const std::string name = fmt::format("{}-{}{}", c, i, std::string(i % 37, 'x'));
        entry.MftHardlinkData.MftUniqueHardlinkData.Name = name;
        entry.MftHardlinkData.MftUniqueHardlinkData.ParentFRN =
            static_cast<int64_t>(c * 1000 + i / 9);
        entry.MftFileSizeData.Size = static_cast<int64_t>(i * 3 + c);
        builder.Add(entry);
        names[c].push_back(name);
      }
      batches.push_back(builder.FinishBlocks());
    }
    EXPECT_GT(TResultRowMemory::SharedBytesInUse(), sharedBefore);
  }
  for (size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE(fmt::format("case {}", c));
    size_t i = 0;
    for (const std::shared_ptr<TMftResultBatch>& block : batches[c])
      for (uint32_t row = 0; row < block->Count(); ++row, ++i) {
        ASSERT_LT(i, names[c].size());
        ASSERT_EQ(block->Name(row), names[c][i]) << i;
        ASSERT_EQ(block->IsFolder(row), c % 2 != 0);
        ASSERT_EQ(block->Size(row), c % 2 != 0 ? cNoValue : static_cast<int64_t>(i * 3 + c));
        ASSERT_EQ(block->Parent(row), static_cast<int64_t>(c * 1000 + i / 9));
      }
    ASSERT_EQ(i, names[c].size());
  }
  batches.clear();
  EXPECT_EQ(TResultRowMemory::SharedBytesInUse(), sharedBefore);
}

} // namespace
} // namespace norvane
