// Tests of the index tables: exact round trips through the packed storage,
// removal by name (exact first, then full case folding), moves that report a
// miss, refreshes from a real enumerator, snapshots that do not change under
// later writes, and the sequence rule that lets a reader that snapshots and
// observes at once drop duplicates, with eight readers while one thread writes.
#include "ntfs/IndexTables.h"

#include "concurrency/ThreadingWorkItems.h"
#include "ntfs/detail/IndexArena.h"
#include "platform/Exceptions.h"
#include "sources/filesystem/HierarchicalEnumerator.h"
#include "sources/filesystem/NTApiEnumerator.h"
#include "tests/ntfs/NtfsTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace norvane {
namespace {

// Builds the model file that the tests store and later rebuild to compare with. The same arguments
// give an equal item, so a test can name the expected entry again instead of keeping a copy.
TMftItemData MakeFile(int64_t pRecord, int64_t pParent, std::string pName, int64_t pSize = 100) {
  TMftItemData item;
  auto& common = item.MftHardlinkData.MftCommonHardlinkData;
  common.MftRecordNumber = pRecord;
  common.Attributes = 0x20;
  // Derived from the record number (wrapping), so a torn entry shows.
  const auto derived = [pRecord](uint64_t pFactor) {
    // The product is taken in unsigned arithmetic, where wrapping is defined; the largest int64_t
    // record number times 7 would overflow a signed type. Record 100 with factor 7 gives
    // 133000000000000700.
    return TVellFileTime(
        static_cast<int64_t>(133000000000000000ull + static_cast<uint64_t>(pRecord) * pFactor));
  };
  // Three different factors keep the dates of one item apart, so storage that swaps two date
  // fields is caught as well. Record 100 gets the offsets 700, 1100 and 1300.
  common.CreationDate = derived(7);
  common.LastChangeDate = derived(11);
  common.LastAccessDate = derived(13);
  item.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = pParent;
  item.MftHardlinkData.MftUniqueHardlinkData.Name = std::move(pName);
  item.MftFileSizeData.Size = pSize;
  // Rounds up to whole blocks of 4096 bytes: 300 gives 4395 / 4096 = 1 block, so 4096; 4096 stays
  // 4096; 0 stays 0.
  item.MftFileSizeData.SizeOnDisk = (pSize + 4095) / 4096 * 4096;
  item.NumberOfHardlinks = 1;
  return item;
}

// Starts from MakeFile, so a folder's dates follow from its record number in the same way, then
// replaces the attributes and the sizes.
TMftItemData MakeFolder(int64_t pRecord, int64_t pParent, std::string pName) {
  TMftItemData item = MakeFile(pRecord, pParent, std::move(pName), 0);
  item.MftHardlinkData.MftCommonHardlinkData.Attributes = 0x10;
  // Sets the size fields back to what a fresh TMftItemData holds, so a comparison with a folder
  // read from a table does not depend on MakeFile's rounding.
  item.MftFileSizeData = {};
  item.NumberOfHardlinks = 1;
  return item;
}

// Reads the names in list order, which lets callers check positions too. GetFolderFiles leaves an
// empty list behind for a folder that had none, so calling this can raise GetFolderCount.
std::vector<std::string> NamesOf(IFileDictionary& pTable, int64_t pParent) {
  const TEntrySnapshotPtr snapshot = pTable.GetFolderFiles(pParent);
  std::vector<std::string> names;
  const TEntryList list = snapshot->GetList(0);
  // The names are copied into strings of their own, because the snapshot they are read from ends
  // with this function.
  for (size_t i = 0; i < list.size(); ++i)
    names.emplace_back(list.GetName(i));
  return names;
}

/// Collects the notifications of a table with their sequence numbers.
class TRecordingObserver : public IMftItemDataObserver {
public:
  // A notification that comes without a sequence is recorded as 0, so a table that used this call
  // would fail the tests that compare sequence numbers.
  void UpdateElement(const TMftItemData& pValue, TElementOperation pOperation) override {
    UpdateElementInSequence(pValue, pOperation, 0);
  }
  void UpdateElementInSequence(const TMftItemData& pValue, TElementOperation pOperation,
                               uint64_t pSequence) override {
    // The table calls this on the writer's thread while a reader may be in Take on another, so
    // both go through fMutex.
    std::lock_guard lock(fMutex);
    fSeen.push_back({pValue, pOperation, pSequence});
  }
  struct TSeen {
    TMftItemData Item;
    TElementOperation Operation;
    uint64_t Sequence;
  };
  // Hands over what was seen since the last call. Moving the vector into the result leaves fSeen
  // empty, so one Take between two steps of a test separates their notifications.
  std::vector<TSeen> Take() {
    std::lock_guard lock(fMutex);
    return std::move(fSeen);
  }

private:
  std::mutex fMutex;
  std::vector<TSeen> fSeen;
};

// ---------------------------------------------------------------------------
// Storage

TEST(IndexTablesStorage, EveryFieldRoundTripsExactly) {
  // One item to store and a label for the failure message. The item is its own expected result:
  // what comes back must compare equal to it.
  struct TCase {
    const char* What;
    TMftItemData Item;
  };
  std::vector<TCase> cases;
  cases.push_back({"plain file", MakeFile(64, 5, "readme.txt", 300)});
  {
    // Negative numbers and the special values for unknown attributes and a size not computed must
    // come back as themselves. A packing that took them for 0, or dropped the sign, would fail
    // here.
    TMftItemData item = MakeFile(-1, -1, "");
    item.MftHardlinkData.MftCommonHardlinkData.Attributes = cUnknownAttributes;
    item.MftFileSizeData.ADSSizeOnDisk = cMftNotComputed;
    item.NumberOfHardlinks = -1;
    cases.push_back({"unset numbers, empty name, not computed", item});
  }
  {
    // The parent is the largest 48-bit number and the record number the largest 64-bit one, so a
    // field packed into too few bits loses its upper part. The dates MakeFile derived are
    // overwritten below.
    TMftItemData item = MakeFile(std::numeric_limits<int64_t>::max(), 0x0000FFFFFFFFFFFF, "x");
    auto& common = item.MftHardlinkData.MftCommonHardlinkData;
    common.CreationDate = TVellFileTime(std::numeric_limits<int64_t>::min());
    common.LastChangeDate = TVellFileTime(std::numeric_limits<int64_t>::max());
    common.LastAccessDate = TVellFileTime(0);
    common.Attributes = 0xFFFFFFFFu;
    // The values are given by position, so they follow the declaration order of the size fields.
    // The lowest value and the one just above it stand side by side, so storage that clamps or
    // mixes the two shows.
    item.MftFileSizeData = {std::numeric_limits<int64_t>::max(),
                            std::numeric_limits<int64_t>::min(),
                            std::numeric_limits<int64_t>::min() + 1};
    item.NumberOfHardlinks = std::numeric_limits<int32_t>::min();
    cases.push_back({"extreme values", item});
  }
  {
    // A name flagged as a DOS name, together with a real stream size, checks that the flag and the
    // optional size are kept next to ordinary fields.
    TMftItemData item = MakeFile(70, 5, "PROGRA~1");
    item.MftHardlinkData.MftUniqueHardlinkData.DOSName = true;
    item.MftFileSizeData.ADSSizeOnDisk = 8192;
    cases.push_back({"DOS name with streams", item});
  }
  cases.push_back({"non-ASCII name", MakeFile(71, 5, "Résumé – 日本語 😀.docx")});
  // The length is given because these are raw bytes: "a", three bytes of a surrogate, "z" and 0xFF
  // make 6. The "z" is no hex digit, so it also ends the escape before it. The name must not be
  // repaired on the way in.
  cases.push_back({"unpaired surrogate (WTF-8) and stray bytes",
                   MakeFile(72, 5, std::string("a\xED\xA0\x80z\xFF", 6))});
  // 32768 bytes is the longest name the table accepts; TooLongNameIsRefusedAndChangesNothing uses
  // one byte more and expects an exception.
  cases.push_back({"longest name", MakeFile(73, 5, std::string(32768, 'n'))});

  auto table = std::make_shared<TFileDictionary>();
  // The cases go into one table, so records of very different lengths lie next to each other in
  // the storage. Five of them share folder 5; the other two have lists of their own.
  for (const TCase& c : cases)
    table->AddItem(c.Item);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TEntrySnapshotPtr snapshot =
        table->GetFolderFiles(c.Item.MftHardlinkData.MftUniqueHardlinkData.ParentFRN);
    const TEntryList list = snapshot->GetList(0);
    // Folder 5 holds several cases, so the item is searched for in the list rather than expected
    // at index 0.
    bool found = false;
    for (size_t i = 0; i < list.size(); ++i)
      if (list.GetItem(i) == c.Item)
        found = true;
    EXPECT_TRUE(found);
  }
  // The lists as one: each entry still knows its folder (the file table
  // stores the parent once per list, not per entry).
  const TEntrySnapshotPtr lists = table->CollectLists(nullptr, nullptr);
  const TEntryList all = lists->GetAll();
  // Stops the test on a wrong count. Together with the search below it shows that no case is
  // missing and that nothing was added beside them.
  ASSERT_EQ(all.size(), cases.size());
  // The order in which GetAll joins the lists is the table's own, so the items are gathered first
  // and then searched, not compared by position.
  std::vector<TMftItemData> seen;
  for (size_t i = 0; i < all.size(); ++i)
    seen.push_back(all.GetItem(i));
  for (const TCase& c : cases)
    EXPECT_NE(std::find(seen.begin(), seen.end(), c.Item), seen.end()) << c.What;

  // A folder keeps its hard-link part exactly.
  auto folders = std::make_shared<TFolderDictionary>();
  // The loop variable must stay a reference into the vector, since the next lines work out its
  // index from its address.
  for (const TCase& c : cases) {
    TMftItemData folder = c.Item;
    // Gives each folder a key of its own, 1000 to 1006 for the seven cases, by pointer distance
    // from the first element. The folder table keeps one entry for a record number, so a shared
    // number would replace an earlier folder.
    folder.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber = 1000 + (&c - cases.data());
    folders->AddFolder(folder);
    TMftHardlinkData stored;
    SCOPED_TRACE(c.What);
    ASSERT_TRUE(
        folders->TryGetValue(folder.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber, stored));
    // Only the hard-link part is compared, because that is what TryGetValue hands out; the sizes
    // of the case are not checked for folders.
    EXPECT_EQ(stored, folder.MftHardlinkData);
  }
}

// Checks that a refusal comes before any effect: the count, the sequence, the list and the
// observer must look as if the call had not been made.
TEST(IndexTablesStorage, TooLongNameIsRefusedAndChangesNothing) {
  auto table = std::make_shared<TFileDictionary>();
  auto observer = std::make_shared<TRecordingObserver>();
  table->Subscribe(observer);
  const uint64_t before = table->GetSequence();
  EXPECT_THROW(table->AddItem(MakeFile(64, 5, std::string(32769, 'n'))), EArgumentException);
  EXPECT_EQ(table->FileCount(), 0u);
  // A refused entry must not use up a sequence number, or the numbers would no longer match the
  // notifications that were sent.
  EXPECT_EQ(table->GetSequence(), before);
  EXPECT_TRUE(NamesOf(*table, 5).empty());
  EXPECT_TRUE(observer->Take().empty());

  auto folders = std::make_shared<TFolderDictionary>();
  EXPECT_THROW(folders->AddFolder(MakeFolder(64, 5, std::string(40000, 'n'))), EArgumentException);
  EXPECT_EQ(folders->GetCount(), 0u);
}

TEST(IndexTablesStorage, BatchOfFilesIsAddedAsOneByOneAndStopsAtARefusedName) {
  // Files over many folders in turn (as a fill meets them), some folders
  // new, in a batch longer than the look-ahead of the table.
  std::vector<TMftItemData> batch;
  // The parent is 5 + (i % 7) * 10, which goes round the folders 5, 15, ... 65. File 8, for
  // example, goes to 15, and neighbours in the batch never share a folder.
  for (int64_t i = 0; i < 100; ++i)
    batch.push_back(MakeFile(1000 + i, 5 + i % 7 * 10, "f" + std::to_string(i) + ".txt", i));
  auto table = std::make_shared<TFileDictionary>(2);
  // The reference table is built with the same argument and gets the same files through single
  // AddItem calls, so a difference can only come from AddItems.
  auto expected = std::make_shared<TFileDictionary>(2);
  // Folder 5 has a list before the batch starts while the six others do not, so AddItems meets
  // both cases.
  table->AddItem(MakeFile(999, 5, "first.txt"));
  expected->AddItem(MakeFile(999, 5, "first.txt"));
  // The observer joins after first.txt, so it sees the batch alone, and the sequence read next is
  // the number just before the batch's first.
  auto observer = std::make_shared<TRecordingObserver>();
  table->Subscribe(observer);
  const uint64_t before = table->GetSequence();
  table->AddItems(batch);
  for (const TMftItemData& item : batch)
    expected->AddItem(item);
  EXPECT_EQ(table->FileCount(), 101u);
  // Visits the seven folders 5 to 65. The names are compared first, in order, and then the whole
  // entries.
  for (int64_t parent = 5; parent < 75; parent += 10) {
    EXPECT_EQ(NamesOf(*table, parent), NamesOf(*expected, parent)) << parent;
    const TEntryList list = table->GetFolderFiles(parent)->GetList(0);
    for (size_t i = 0; i < list.size(); ++i)
      EXPECT_EQ(list.GetItem(i), expected->GetFolderFiles(parent)->GetList(0).GetItem(i));
  }
  std::vector<TRecordingObserver::TSeen> seen = observer->Take();
  ASSERT_EQ(seen.size(), batch.size());
  // Each file of the batch must be told by itself, in the batch's order and with consecutive
  // numbers: the first gets before + 1 and the hundredth before + 100, which is the table's
  // sequence afterwards.
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].Item, batch[i]);
    EXPECT_EQ(seen[i].Operation, TElementOperation::tvoAdd);
    EXPECT_EQ(seen[i].Sequence, before + 1 + i);
  }
  EXPECT_EQ(table->GetSequence(), before + batch.size());

  // A name the table refuses: the entries before it are in and told, it and
  // those after it not.
  std::vector<TMftItemData> refused = {MakeFile(2000, 5, "a.txt"), MakeFile(2001, 15, "b.txt"),
                                       MakeFile(2002, 5, std::string(32769, 'n')),
                                       MakeFile(2003, 5, "c.txt")};
  EXPECT_THROW(table->AddItems(refused), EArgumentException);
  // 101 files were there and the two before the refused name were added, which makes 103. AddItems
  // does not take back what it stored before it throws.
  EXPECT_EQ(table->FileCount(), 103u);
  seen = observer->Take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].Item, refused[1]);
  // The last notification carries the table's current sequence, so the refused entry used none.
  EXPECT_EQ(seen[1].Sequence, table->GetSequence());
  const std::vector<std::string> names = NamesOf(*table, 5);
  // Last in folder 5 is a.txt, added just before the refusal; c.txt stood after the refused name
  // in the batch and must not appear.
  EXPECT_EQ(names.back(), "a.txt");
  EXPECT_EQ(std::count(names.begin(), names.end(), "c.txt"), 0);
}

// Each entry carries its index in three ways, as record number minus 100, in the name and as the
// size, so an entry that reads back with parts of another one is noticed.
TEST(IndexTablesStorage, ManyEntriesAcrossChunksStayReadable) {
  // Enough names to fill several storage chunks; every one reads back.
  auto table = std::make_shared<TFileDictionary>();
  constexpr int cCount = 60000;
  for (int i = 0; i < cCount; ++i)
    table->AddItem(MakeFile(100 + i, 5 + i % 97, "entry-" + std::to_string(i), i));
  EXPECT_EQ(table->FileCount(), static_cast<uint64_t>(cCount));
  const TEntrySnapshotPtr all = table->CollectLists(nullptr, nullptr);
  ASSERT_EQ(all->GetEntryCount(), static_cast<size_t>(cCount));
  std::vector<bool> seen(cCount);
  for (size_t l = 0; l < all->GetListCount(); ++l) {
    const TEntryList list = all->GetList(l);
    for (size_t i = 0; i < list.size(); ++i) {
      const TMftEntryView entry = list.GetEntry(i);
      // Gets the loop index of the fill back from the record number: record 160 was file 60, named
      // "entry-60" with size 60.
      const int64_t n = entry.MftRecordNumber - 100;
      // The two bounds are ASSERTs because n indexes the vector below; a wrong record number must
      // end the test before it writes outside it.
      ASSERT_GE(n, 0);
      ASSERT_LT(n, cCount);
      EXPECT_EQ(entry.Name, "entry-" + std::to_string(n));
      // Ties each entry's parent to the key of the list it was found in, so an entry put into a
      // wrong folder's list shows.
      EXPECT_EQ(entry.ParentFRN, list.GetKey());
      EXPECT_EQ(entry.Size, n);
      seen[static_cast<size_t>(n)] = true;
    }
  }
  // The entry count was checked to be 60000 above. With all 60000 marks set as well, each file
  // occurs exactly once.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), cCount);
}

// ---------------------------------------------------------------------------
// Removal, moves and renames

TEST(IndexTablesNames, FullCaseFoldingComparesNames) {
  struct TCase {
    const char* A;
    const char* B;
    bool Same;
  };
  const TCase cases[] = {
      {"readme.txt", "README.TXT", true},
      {"straße", "STRASSE", true}, // one letter folds to two
      {"Ωμέγα", "ωΜΈΓΑ", true},    // Greek, above U+00FF
      {"ǅemal", "ǆEMAL", true},    // title-case digraph
      {"a", "b", false},
      {"\xFF", "\xFE", false}, // invalid bytes equal only themselves
      {"\xFF", "\xFF", true},
      {"e\xCC\x81", "\xC3\xA9", false}, // folding is no normalisation
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.A) + " / " + c.B);
    // Both orders are tried because folding can lengthen either side: "straße" has six letters and
    // its partner seven. A comparison that folds only one argument, or stops at the end of the
    // first, passes one order and fails the other.
    EXPECT_EQ(SameNameFolded(c.A, c.B), c.Same);
    EXPECT_EQ(SameNameFolded(c.B, c.A), c.Same);
  }
}

// Checks which entry RemoveItem picks when several could match, what it hands back, and that a
// miss leaves the caller's item and the table as they were.
TEST(IndexTablesNames, RemoveItemPrefersTheExactNameThenFoldsCase) {
  struct TCase {
    const char* What;
    std::vector<std::string> Stored; // records 100, 101, ... in order
    std::string Remove;
    bool Removed;
    // The record expected in the out parameter; -1 in the case of a missing name, where it is not
    // looked at.
    int64_t RemovedRecord;
    // The names expected to remain, in list order, so a removal that reorders the others fails
    // too.
    std::vector<std::string> Left;
  };
  // With "a" and "A" stored and "a" asked for, the exact name must win wherever it stands. A
  // single pass that took the first folded match from either end would fail one of the two cases
  // about exact names; two equal names fix that the later entry goes.
  const std::vector<TCase> cases = {
      {"capitals remove the small-letter name", {"readme.txt"}, "README.TXT", true, 100, {}},
      {"full folding", {"straße"}, "STRASSE", true, 100, {}},
      {"letters above U+00FF", {"Ωμέγα.txt"}, "ΩΜΈΓΑ.TXT", true, 100, {}},
      {"exact match wins over a later case variant", {"a", "A"}, "a", true, 100, {"A"}},
      {"exact match wins over an earlier case variant", {"A", "a"}, "A", true, 100, {"a"}},
      {"two of one name: the later goes", {"x.txt", "x.txt"}, "x.txt", true, 101, {"x.txt"}},
      {"missing name", {"x.txt"}, "y.txt", false, -1, {"x.txt"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto table = std::make_shared<TFileDictionary>();
    for (size_t i = 0; i < c.Stored.size(); ++i)
      table->AddItem(MakeFile(100 + static_cast<int64_t>(i), 5, c.Stored[i]));
    // The out parameter is filled with an item no table holds, so a write to it on a miss can be
    // seen.
    TMftItemData removed = MakeFile(-7, -7, "untouched");
    const TMftItemData before = removed;
    EXPECT_EQ(table->RemoveItem(5, c.Remove, removed), c.Removed);
    if (c.Removed) {
      EXPECT_EQ(removed.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber, c.RemovedRecord);
      // The item handed back is the stored entry with its own spelling: asking for README.TXT
      // gives record 100 as "readme.txt". Record 101 stands for Stored[1].
      EXPECT_EQ(removed, MakeFile(c.RemovedRecord, 5, c.Stored[c.RemovedRecord - 100]));
    } else {
      EXPECT_EQ(removed, before);
    }
    EXPECT_EQ(table->FileCount(), c.Left.size());
    EXPECT_EQ(NamesOf(*table, 5), c.Left);
  }
  auto table = std::make_shared<TFileDictionary>();
  TMftItemData removed;
  EXPECT_FALSE(table->RemoveItem(42, "a", removed)) << "a folder without a list";
}

// Follows one entry through a move to another folder and a rename, and checks the table and the
// notifications after each kind of step, then three ways to miss.
TEST(IndexTablesNames, MoveItemMovesRenamesAndReportsAMiss) {
  auto table = std::make_shared<TFileDictionary>();
  auto observer = std::make_shared<TRecordingObserver>();
  // Both files are stored before the observer subscribes, so the notifications counted below come
  // from the moves alone.
  table->AddItem(MakeFile(100, 5, "Report.txt", 1234));
  table->AddItem(MakeFile(101, 5, "other.txt"));
  table->Subscribe(observer);

  // An empty new name keeps the name and changes the parent only.
  ASSERT_TRUE(table->MoveItem(5, 40, "Report.txt", ""));
  EXPECT_EQ(NamesOf(*table, 5), std::vector<std::string>{"other.txt"});
  // Built with the new parent but the same record number and size. The dates follow from the
  // record number, so they must have travelled with the entry.
  TMftItemData expected = MakeFile(100, 40, "Report.txt", 1234);
  EXPECT_EQ(table->GetFolderFiles(40)->GetList(0).GetItem(0), expected);
  EXPECT_EQ(table->FileCount(), 2u);

  ASSERT_TRUE(table->RenameItem(40, "report.TXT", "Final.txt")) << "found by folded case";
  // The same expected item goes on with its new name; parent 40 stays, since RenameItem works
  // within one folder.
  expected.MftHardlinkData.MftUniqueHardlinkData.Name = "Final.txt";
  EXPECT_EQ(table->GetFolderFiles(40)->GetList(0).GetItem(0), expected);

  // Each move is the entry leaving its old place, then arriving at the new
  // one, each with a sequence number of its own.
  std::vector<TRecordingObserver::TSeen> seen = observer->Take();
  // Two for the move and two for the rename.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].Item, MakeFile(100, 5, "Report.txt", 1234));
  EXPECT_EQ(seen[0].Operation, TElementOperation::tvoRemove);
  EXPECT_EQ(seen[1].Item.MftHardlinkData.MftUniqueHardlinkData.ParentFRN, 40);
  EXPECT_EQ(seen[1].Operation, TElementOperation::tvoAdd);
  EXPECT_EQ(seen[2].Item, MakeFile(100, 40, "Report.txt", 1234))
      << "the stored name, not the asked";
  EXPECT_EQ(seen[2].Operation, TElementOperation::tvoRemove);
  EXPECT_EQ(seen[3].Item, expected);
  EXPECT_EQ(seen[3].Operation, TElementOperation::tvoAdd);
  for (size_t i = 1; i < seen.size(); ++i)
    EXPECT_LT(seen[i - 1].Sequence, seen[i].Sequence);
  // The second half of the last move must carry the table's current number; a table that counted
  // on after telling would leave its observers behind.
  EXPECT_EQ(seen[3].Sequence, table->GetSequence());

  // A removal tells the removed entry.
  TMftItemData removed;
  ASSERT_TRUE(table->RemoveItem(5, "OTHER.txt", removed));
  seen = observer->Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Item, MakeFile(101, 5, "other.txt"));
  EXPECT_EQ(seen[0].Operation, TElementOperation::tvoRemove);
  EXPECT_EQ(seen[0].Sequence, table->GetSequence());
  // Puts the removed file back and throws its notification away, so the misses below start from
  // two files and an empty observer.
  table->AddItem(MakeFile(101, 5, "other.txt"));
  observer->Take();

  // A miss changes nothing, sends nothing and says so.
  const uint64_t sequence = table->GetSequence();
  // Three ways to miss: a name not in an existing list, a folder that has no list, and a rename of
  // a missing name.
  EXPECT_FALSE(table->MoveItem(40, 5, "missing.txt", "x"));
  EXPECT_FALSE(table->MoveItem(77, 5, "Final.txt", "x"));
  EXPECT_FALSE(table->RenameItem(5, "missing.txt", "x"));
  EXPECT_EQ(table->GetSequence(), sequence);
  EXPECT_TRUE(observer->Take().empty());
  EXPECT_EQ(NamesOf(*table, 40), std::vector<std::string>{"Final.txt"});
  EXPECT_EQ(table->FileCount(), 2u);
}

// Checks ReplaceItem by what was held before: an equal entry, a changed one, another file under
// the same name, and no entry of exactly that name.
TEST(IndexTablesNames, ReplaceItemTakesTheHeldEntrysPlaceInOneStep) {
  using Op = TElementOperation;
  struct TCase {
    const char* What;
    TMftItemData Item;
    // When set, the held entry keeps its own record number and takes the other fields of the new
    // item. The exchange is then told as one change instead of a removal and an addition.
    bool KeepRecordNumber;
    // True when an entry of exactly that name was in the folder. False does not mean failure: the
    // item has then been added as a new entry.
    bool Held;                 // what ReplaceItem answers
    TMftItemData Stored;       // "Report.txt" (or the new name) afterwards
    std::vector<Op> Told;      // the operations observers get, in order
  };
  const TMftItemData held = MakeFile(100, 5, "Report.txt", 1234);
  const std::vector<TCase> cases = {
      {"the entry as it is", held, false, true, held, {}},
      {"the same file grown", MakeFile(100, 5, "Report.txt", 5000), false, true,
       MakeFile(100, 5, "Report.txt", 5000), {Op::tvoChanged}},
      {"another file under the name", MakeFile(300, 5, "Report.txt", 7), false, true,
       MakeFile(300, 5, "Report.txt", 7), {Op::tvoRemove, Op::tvoAdd}},
      {"another number kept back", MakeFile(300, 5, "Report.txt", 7), true, true,
       [] {
         // MakeFile(100, ...) would not do here: the dates must be those of the new item. The
         // creation date is offset by 300 * 7 = 2100 while the record number is 100.
         TMftItemData kept = MakeFile(300, 5, "Report.txt", 7);
         kept.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber = 100;
         return kept;
       }(),
       {Op::tvoChanged}},
      {"a name only folded alike is not the held one", MakeFile(301, 5, "REPORT.txt"), false,
       false, MakeFile(301, 5, "REPORT.txt"), {Op::tvoAdd}},
      {"a folder with no list yet", MakeFile(302, 77, "Report.txt"), false, false,
       MakeFile(302, 77, "Report.txt"), {Op::tvoAdd}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto table = std::make_shared<TFileDictionary>();
    // The replaced entry stands between two neighbours, so removing it and adding the new one at
    // the end of the list would change the order and be noticed.
    table->AddItem(MakeFile(99, 5, "before.txt"));
    table->AddItem(held);
    table->AddItem(MakeFile(101, 5, "after.txt"));
    auto observer = std::make_shared<TRecordingObserver>();
    table->Subscribe(observer);
    const uint64_t sequence = table->GetSequence();
    EXPECT_EQ(table->ReplaceItem(c.Item, c.KeepRecordNumber), c.Held);
    // The parent is read from the case, because one of them goes to folder 77 and not to the
    // folder of the held entry.
    const int64_t parent = c.Item.MftHardlinkData.MftUniqueHardlinkData.ParentFRN;
    const std::vector<std::string> names = NamesOf(*table, parent);
    // Finds the entry by exact spelling, so "REPORT.txt" is not mistaken for the "Report.txt" that
    // stays beside it.
    const auto at = std::find(names.begin(), names.end(),
                              c.Item.MftHardlinkData.MftUniqueHardlinkData.Name);
    // Must stop the test here: the index of the entry is worked out from this iterator next.
    ASSERT_NE(at, names.end());
    EXPECT_EQ(table->GetFolderFiles(parent)->GetList(0).GetItem(
                  static_cast<size_t>(at - names.begin())),
              c.Stored);
    if (c.Held) {
      // In its place, the neighbours untouched.
      EXPECT_EQ(names, (std::vector<std::string>{"before.txt", "Report.txt", "after.txt"}));
      EXPECT_EQ(table->FileCount(), 3u);
    } else {
      // Nothing was held under the name, so the three stored files are still there and the new one
      // makes four.
      EXPECT_EQ(table->FileCount(), 4u);
    }
    std::vector<TRecordingObserver::TSeen> seen = observer->Take();
    std::vector<Op> told;
    for (const auto& s : seen)
      told.push_back(s.Operation);
    EXPECT_EQ(told, c.Told);
    // One number for each notification: an equal entry leaves the sequence as it was, a change or
    // an addition adds 1, and a removal with an addition adds 2.
    EXPECT_EQ(table->GetSequence(), sequence + c.Told.size());
    // Observers must first get the entry as it was and then the new one. In the other order, one
    // that keeps its list by name would drop the entry it had just added.
    if (c.Told.size() == 2) {
      EXPECT_EQ(seen[0].Item, held) << "the entry as it was leaves";
      EXPECT_EQ(seen[1].Item, c.Stored);
      EXPECT_LT(seen[0].Sequence, seen[1].Sequence);
    } else if (c.Told.size() == 1) {
      EXPECT_EQ(seen[0].Item, c.Stored);
      EXPECT_EQ(seen[0].Sequence, table->GetSequence());
    }
  }
}

// Two entries of one name lie in the folder, so SetAttributes can only pick the right one by the
// record number; the tests below vary the record number and the name in turn.
TEST(IndexTablesNames, SetAttributesChangesOneEntryOnly) {
  auto table = std::make_shared<TFileDictionary>();
  table->AddItem(MakeFile(100, 5, "a.txt"));
  table->AddItem(MakeFile(101, 5, "a.txt")); // a second link of another file
  // Taken before the change, to show further down that the writer makes a new version of the entry
  // and does not alter the one a reader may hold.
  const TEntrySnapshotPtr before = table->GetFolderFiles(5);
  auto observer = std::make_shared<TRecordingObserver>();
  table->Subscribe(observer);
  EXPECT_TRUE(table->SetAttributes(5, 101, "a.txt", 0x21));
  // True means that the entry was found, not that something was written; the single notification
  // checked below belongs to the first call.
  EXPECT_TRUE(table->SetAttributes(5, 101, "a.txt", 0x21)) << "as they are: nothing to tell";
  {
    TMftItemData expected = MakeFile(101, 5, "a.txt");
    expected.MftHardlinkData.MftCommonHardlinkData.Attributes = 0x21;
    const std::vector<TRecordingObserver::TSeen> seen = observer->Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Operation, TElementOperation::tvoChanged);
    EXPECT_EQ(seen[0].Item, expected);
    EXPECT_EQ(seen[0].Sequence, table->GetSequence());
  }
  EXPECT_FALSE(table->SetAttributes(5, 102, "a.txt", 0x21));
  // Record 100 does exist, but under "a.txt". RemoveItem and RenameItem fall back to folded names;
  // this call does not.
  EXPECT_FALSE(table->SetAttributes(5, 100, "A.TXT", 0x21)) << "exact names only";
  const TEntryList after = table->GetFolderFiles(5)->GetList(0);
  EXPECT_EQ(after.GetEntry(0).Attributes, 0x20u);
  EXPECT_EQ(after.GetEntry(1).Attributes, 0x21u);
  EXPECT_EQ(before->GetList(0).GetEntry(1).Attributes, 0x20u) << "the snapshot keeps its copy";

  EXPECT_TRUE(observer->Take().empty()) << "misses tell nothing";

  auto folders = std::make_shared<TFolderDictionary>();
  folders->AddFolder(MakeFolder(40, 5, "docs"));
  // The same observer serves the second table, which is why it was checked to be empty just
  // before. The sequence compared below is that of the folder table, as each table counts for
  // itself.
  folders->Subscribe(observer);
  EXPECT_TRUE(folders->SetAttributes(40, 0x12));
  EXPECT_FALSE(folders->SetAttributes(41, 0x12));
  {
    const std::vector<TRecordingObserver::TSeen> seen = observer->Take();
    // The call for folder 41 found nothing and so told nothing.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Operation, TElementOperation::tvoChanged);
    EXPECT_EQ(seen[0].Item.MftHardlinkData.MftUniqueHardlinkData.Name, "docs");
    EXPECT_EQ(seen[0].Item.MftHardlinkData.MftCommonHardlinkData.Attributes, 0x12u);
    EXPECT_EQ(seen[0].Sequence, folders->GetSequence());
  }
  TMftHardlinkData folder;
  // Reads the folder back by its number to show that the change is in the table and that the name
  // outlived it.
  ASSERT_TRUE(folders->TryGetValue(40, folder));
  EXPECT_EQ(folder.MftCommonHardlinkData.Attributes, 0x12u);
  EXPECT_EQ(folder.MftUniqueHardlinkData.Name, "docs");
}

TEST(IndexTablesNames, StorageOfChangedEntriesIsReclaimedAndEntriesSurvive) {
  // Many renames leave many dead records behind; they are reclaimed while
  // the live entries, and a snapshot from before, stay intact.
  auto table = std::make_shared<TFileDictionary>();
  auto folders = std::make_shared<TFolderDictionary>();
  // Makes each renamed entry more than 200 bytes long, so storage that is not given back grows
  // fast enough to measure.
  const std::string padding(200, 'p');
  for (int i = 0; i < 100; ++i) {
    table->AddItem(MakeFile(100 + i, 5, "keep-" + std::to_string(i), i));
    folders->AddFolder(MakeFolder(1000 + i, 5, "dir-" + std::to_string(i) + padding));
  }
  // This first name has no padding, which is why the rename loop leaves the padding out of the old
  // name in its first round. The entry has folder 6 to itself, apart from the files that must stay
  // untouched.
  table->AddItem(MakeFile(99, 6, "churn-0"));
  // Both snapshots are held through the whole loop, so the storage they refer to must remain
  // readable while the tables tidy up theirs.
  const TEntrySnapshotPtr before = table->CollectLists(nullptr, nullptr);
  const TEntrySnapshotPtr foldersBefore = folders->CollectFolders(nullptr, nullptr);
  constexpr int cChanges = 40000;
  for (int i = 1; i <= cChanges; ++i) {
    // Each round renames what the last one left: round 1 turns "churn-0" into "churn-1" with
    // padding, round 2 that into "churn-2" with padding. One failed rename would make the next
    // ones miss, hence the ASSERT.
    ASSERT_TRUE(table->RenameItem(6, "churn-" + std::to_string(i - 1) + (i > 1 ? padding : ""),
                                  "churn-" + std::to_string(i) + padding));
    ASSERT_TRUE(folders->SetAttributes(1000 + i % 100, i % 2 == 0 ? 0x10 : 0x12));
  }
  // Counts 220 bytes for each rename, 8,800,000 in all. The file table must stay below half of it;
  // the padded names alone, if none were reclaimed, would take more than 8,000,000 bytes.
  const size_t written = cChanges * (padding.size() + 20);
  EXPECT_LT(table->GetMemoryUsage(), written / 2) << "dead records were not reclaimed";
  EXPECT_LT(folders->GetMemoryUsage(), written / 2);
  EXPECT_EQ(NamesOf(*table, 6),
            std::vector<std::string>{"churn-" + std::to_string(cChanges) + padding});
  const TEntryList kept = table->GetFolderFiles(5)->GetList(0);
  ASSERT_EQ(kept.size(), 100u);
  // Compares whole entries by position: reclaiming may move the records in the storage but must
  // change neither their content nor the order of the list.
  for (size_t i = 0; i < kept.size(); ++i)
    EXPECT_EQ(kept.GetItem(i), MakeFile(100 + static_cast<int64_t>(i), 5,
                                        "keep-" + std::to_string(i), static_cast<int64_t>(i)));
  TMftHardlinkData folder;
  ASSERT_TRUE(folders->TryGetValue(1042, folder));
  EXPECT_EQ(folder.MftUniqueHardlinkData.Name, "dir-42" + padding);
  // The 100 kept files and the one file in folder 6, as they were before the first rename.
  EXPECT_EQ(before->GetEntryCount(), 101u);
  std::set<std::string> oldNames;
  // Reads names through the old snapshot after 40000 changes. "churn-0" has long left the table,
  // so it can only come from storage the snapshot keeps alive.
  for (size_t i = 0; i < before->GetEntryCount(); ++i)
    oldNames.emplace(before->GetAll().GetName(i));
  EXPECT_TRUE(oldNames.contains("churn-0"));
  EXPECT_TRUE(oldNames.contains("keep-99"));
  EXPECT_EQ(foldersBefore->GetAll().GetEntry(0).Attributes, 0x10u);
}

// ---------------------------------------------------------------------------
// Refresh from an enumerator

TEST(IndexTablesRefresh, UpdateFromEnumeratorTakesTheFileAsStatSeesItMatchingCase) {
  // A real file is used, so the values in the table can be held against what the system itself
  // reports through stat.
  ntfs_test::TTempFolder folder("norvane-tables");
  const std::filesystem::path file = folder / "Report.txt";
  {
    // The block ends the stream's life, which flushes and closes the file; without it stat and the
    // enumerator could see fewer than 5000 bytes.
    std::ofstream out(file, std::ios::binary);
    out << std::string(5000, 'x');
  }
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);

  auto table = std::make_shared<TFileDictionary>();
  // Both entries start with size 1, so a refresh of either one is visible. This one comes first in
  // the list, so a search that folds case would hit it before the right one.
  table->AddItem(MakeFile(300, 5, "report.txt", 1)); // differs in case only
  table->AddItem(MakeFile(301, 5, "Report.txt", 1));
  auto observer = std::make_shared<TRecordingObserver>();
  table->Subscribe(observer);

  std::shared_ptr<IHierarchicalEnumerator> enumerator =
      TCustomNTApiEnumerator::CreateForObject(file.string());
  ASSERT_TRUE(enumerator);
  // Folder 5 is passed in by the caller and names the list to search; the entry in it is found by
  // the name the enumerator gives.
  ASSERT_TRUE(table->UpdateFromEnumerator(*enumerator, 5));
  EXPECT_FALSE(table->UpdateFromEnumerator(*enumerator, 6)) << "no list for that folder";

  const TEntryList list = table->GetFolderFiles(5)->GetList(0);
  ASSERT_EQ(list.size(), 2u);
  const TMftEntryView untouched = list.GetEntry(0);
  EXPECT_EQ(untouched.Size, 1) << "the entry that differs in case is not refreshed";
  const TMftEntryView refreshed = list.GetEntry(1);
  EXPECT_EQ(refreshed.Name, "Report.txt");
  EXPECT_EQ(refreshed.MftRecordNumber, 301) << "keeps its record number";
  EXPECT_EQ(refreshed.ParentFRN, 5);
  EXPECT_EQ(refreshed.Size, 5000);
  // The system counts st_blocks in units of 512 bytes, whatever the block size of the file system:
  // 16 of them are 8192 bytes on disk.
  EXPECT_EQ(refreshed.SizeOnDisk, static_cast<int64_t>(info.st_blocks) * 512);
  // Only whole seconds are compared; the nanoseconds are fetched because the call hands out both.
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
  ASSERT_TRUE(refreshed.LastChangeDate.TryToUnixTime(seconds, nanoseconds));
  EXPECT_EQ(seconds, info.st_mtim.tv_sec);
  EXPECT_EQ(refreshed.ADSSizeOnDisk, cMftNotComputed);
  EXPECT_EQ(table->FileCount(), 2u);
  // A refresh is a change in place: the entry as it is now, with the
  // table's sequence of the change.
  std::vector<TRecordingObserver::TSeen> seen = observer->Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Operation, TElementOperation::tvoChanged);
  EXPECT_EQ(seen[0].Item, list.GetItem(1));
  EXPECT_EQ(seen[0].Sequence, table->GetSequence());

  // The file read again as it is: nothing is written or told.
  const uint64_t sequence = table->GetSequence();
  // Still true although nothing is written: the result says that the entry was found.
  ASSERT_TRUE(table->UpdateFromEnumerator(*enumerator, 5));
  EXPECT_EQ(table->GetSequence(), sequence);
  EXPECT_TRUE(observer->Take().empty());
  // Grown: told again, with the new size.
  {
    // Opened for appending, so the 5000 bytes stay and the size becomes 5100; the block closes the
    // stream before the file is read again.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << std::string(100, 'y');
  }
  // Made anew after the file has grown, so the size it reports cannot be one read earlier.
  enumerator = TCustomNTApiEnumerator::CreateForObject(file.string());
  ASSERT_TRUE(enumerator);
  ASSERT_TRUE(table->UpdateFromEnumerator(*enumerator, 5));
  seen = observer->Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Operation, TElementOperation::tvoChanged);
  EXPECT_EQ(seen[0].Item.MftFileSizeData.Size, 5100);
  EXPECT_GT(seen[0].Sequence, sequence);
}

/// An enumerator standing on one made-up item; it can act on the table
/// while it is being read.
class TScriptedEnumerator : public IHierarchicalEnumerator {
public:
  std::string Name = "a.txt";
  // Runs inside GetObjectName, which puts the test's own action in the middle of
  // UpdateFromEnumerator. Empty means that nothing happens.
  std::function<void()> WhileRead;
  bool Raise = false;

  // The action runs first, then the error is raised if asked for, and only then is a name
  // returned. With Raise set, the caller therefore gets no name at all.
  std::string GetObjectName() override {
    if (WhileRead)
      WhileRead();
    if (Raise)
      throw EOSError("The device is not ready", 21);
    return Name;
  }
  std::string GetFullPath() override { return "/x/" + Name; }
  TAttributes GetAttributes() override { return 0x20; }
  TVellFileTime GetLastAccessDate() override { return TVellFileTime(3); }
  TVellFileTime GetLastChangeDate() override { return TVellFileTime(2); }
  int64_t GetSize() override { return 77; }
  int64_t GetAllocated() override { return 4096; }
  bool IsFolder() override { return false; }
  TMetaDataArray GetAdditionalMetaData() override { return {}; }
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    return pColumn == MetaDataColumn(TViewType::vt_Name) ? Name : std::string();
  }
  // Answers 1 for whatever column is asked. The other values are all different (3, 2, 77 and
  // 4096), so a 1 in the refreshed entry can be traced back to this method.
  int64_t GetPlainValue(const TShellColumnId&) override { return 1; }
  bool Next() override { return false; }
  void Reset(THierarchicalEnumeratorFlags) override {}
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override {
    return nullptr;
  }
};

// Drives UpdateFromEnumerator through three runs on the same enumerator: the entry disappears
// during the read, the read fails, and the read succeeds.
TEST(IndexTablesRefresh, EnumeratorIsReadWithoutTheLockAndAVanishedEntryIsNotWritten) {
  auto table = std::make_shared<TFileDictionary>();
  table->AddItem(MakeFile(100, 5, "a.txt", 1));
  TScriptedEnumerator enumerator;
  // The entry goes while the enumerator is read (a writer of the table runs
  // then: the lock is not held).
  enumerator.WhileRead = [&] {
    TMftItemData removed;
    // Called on the same thread from within the update. If the table held a non-recursive lock
    // while reading the enumerator, this removal would wait for its own caller.
    EXPECT_TRUE(table->RemoveItem(5, "a.txt", removed));
  };
  // The name was read, but the entry is gone when the table comes to write. The update must report
  // a miss and must not put the file back.
  EXPECT_FALSE(table->UpdateFromEnumerator(enumerator, 5));
  EXPECT_TRUE(NamesOf(*table, 5).empty());

  // A failing enumerator leaves the entry as it was.
  table->AddItem(MakeFile(101, 5, "a.txt", 1));
  // The action has to be cleared, or the next read would remove the new entry too.
  enumerator.WhileRead = nullptr;
  enumerator.Raise = true;
  // The error passes through to the caller, and the whole entry is compared afterwards, since a
  // partly written one would be worse than none.
  EXPECT_THROW(table->UpdateFromEnumerator(enumerator, 5), EOSError);
  EXPECT_EQ(table->GetFolderFiles(5)->GetList(0).GetItem(0), MakeFile(101, 5, "a.txt", 1));

  enumerator.Raise = false;
  ASSERT_TRUE(table->UpdateFromEnumerator(enumerator, 5));
  const TMftEntryView entry = table->GetFolderFiles(5)->GetList(0).GetEntry(0);
  // The record number is the one stored by the test; the enumerator's name lookup only chose the
  // entry.
  EXPECT_EQ(entry.MftRecordNumber, 101);
  EXPECT_EQ(entry.Size, 77);
  EXPECT_EQ(entry.SizeOnDisk, 4096);
  // MakeFile had stored 1. A refresh does not keep that count but sets the value for an unset one.
  EXPECT_EQ(entry.NumberOfHardlinks, -1);
  // Of the values the scripted enumerator gives, only GetPlainValue yields 1, so this shows where
  // the creation date is taken from.
  EXPECT_EQ(entry.CreationDate, TVellFileTime(1));
}

// ---------------------------------------------------------------------------
// Folder and sub-folder tables

TEST(IndexTablesFolders, SimpleDictionaryOperationsAndAddFolder) {
  auto folders = std::make_shared<TFolderDictionary>();
  auto observer = std::make_shared<TRecordingObserver>();
  folders->Subscribe(observer);
  folders->AddFolder(MakeFolder(40, 5, "first"));
  folders->AddFolder(MakeFolder(40, 5, "second"));
  // The table is keyed by the record number, so two folders numbered 40 are one entry whatever
  // their names are.
  EXPECT_EQ(folders->GetCount(), 1u);
  TMftHardlinkData folder;
  ASSERT_TRUE(folders->TryGetValue(40, folder));
  EXPECT_EQ(folder.MftUniqueHardlinkData.Name, "second") << "the later one is kept";
  {
    // The replaced entry had another name: it leaves before the new one
    // arrives, at the next sequence (a move). The same entry again is a
    // change in place.
    folders->AddFolder(MakeFolder(40, 5, "second"));
    const std::vector<TRecordingObserver::TSeen> seen = observer->Take();
    // One addition for "first", a removal and an addition when "second" takes its place, and one
    // change for the same folder added again.
    ASSERT_EQ(seen.size(), 4u);
    const std::vector<std::pair<std::string, TElementOperation>> expected = {
        {"first", TElementOperation::tvoAdd},
        {"first", TElementOperation::tvoRemove},
        {"second", TElementOperation::tvoAdd},
        {"second", TElementOperation::tvoChanged}};
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].Item.MftHardlinkData.MftUniqueHardlinkData.Name, expected[i].first) << i;
      EXPECT_EQ(seen[i].Operation, expected[i].second) << i;
      if (i > 0) {
        EXPECT_LT(seen[i - 1].Sequence, seen[i].Sequence);
      }
    }
    EXPECT_EQ(seen[2].Sequence, seen[1].Sequence + 1) << "a move's two halves follow each other";
  }

  // Add insists on a new key, while AddOrSetValue two lines on replaces the entry of folder 41.
  EXPECT_THROW(folders->Add(40, MakeFolder(40, 5, "dup").MftHardlinkData), EArgumentException);
  folders->Add(41, MakeFolder(41, 40, "sub").MftHardlinkData);
  folders->AddOrSetValue(41, MakeFolder(41, 40, "sub2").MftHardlinkData);
  EXPECT_TRUE(observer->Take().empty()) << "the dictionary operations do not notify";
  int64_t parent = 0;
  std::string name;
  ASSERT_TRUE(folders->TryGetParentAndName(41, parent, name));
  EXPECT_EQ(parent, 40);
  EXPECT_EQ(name, "sub2");
  EXPECT_FALSE(folders->TryGetParentAndName(42, parent, name));
  std::vector<std::pair<int64_t, int64_t>> parents = folders->GetFolderParents();
  // The table promises no order for its folders, so the pairs are sorted before they are compared.
  std::sort(parents.begin(), parents.end());
  EXPECT_EQ(parents, (std::vector<std::pair<int64_t, int64_t>>{{40, 5}, {41, 40}}));

  // Taken while folders 40 and 41 are both there; it is read at the end, after one was removed and
  // the table cleared.
  const TEntrySnapshotPtr snapshot = folders->CollectFolders(nullptr, nullptr);
  EXPECT_TRUE(folders->Remove(40));
  EXPECT_FALSE(folders->Remove(40));
  {
    // A removal tells the removed folder, once.
    const std::vector<TRecordingObserver::TSeen> seen = observer->Take();
    // Remove does notify, unlike Add and AddOrSetValue above; the second Remove found nothing and
    // stayed silent.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Operation, TElementOperation::tvoRemove);
    EXPECT_EQ(seen[0].Item.MftHardlinkData, MakeFolder(40, 5, "second").MftHardlinkData);
  }
  EXPECT_FALSE(folders->ContainsKey(40));
  EXPECT_TRUE(folders->ContainsKey(41));
  folders->Clear();
  EXPECT_EQ(folders->GetCount(), 0u);
  // The variable still holds "second" from the lookup above, so the check after it proves that a
  // miss resets it. RemoveItem of the file table does the opposite and leaves its out parameter
  // alone.
  EXPECT_FALSE(folders->TryGetValue(41, folder));
  EXPECT_EQ(folder, TMftHardlinkData()) << "emptied on a miss";
  // The snapshot keeps the storage it was taken from.
  ASSERT_EQ(snapshot->GetEntryCount(), 2u);
  std::set<std::string> names;
  for (size_t i = 0; i < snapshot->GetEntryCount(); ++i)
    names.emplace(snapshot->GetAll().GetName(i));
  EXPECT_EQ(names, (std::set<std::string>{"second", "sub2"}));
}

// Shows the two ways to read a list: GetSubFolderEnumerator creates a missing list, GetSubFolders
// does not. Both give out a copy.
TEST(IndexTablesFolders, SubFolderListsAreCopiesAndCreatedOnAsking) {
  auto subFolders = std::make_shared<TSubFolderDictionary>();
  std::shared_ptr<IEnumerator<int64_t>> none = subFolders->GetSubFolderEnumerator(40);
  EXPECT_FALSE(none->MoveNext());
  EXPECT_EQ(subFolders->GetCount(), 1u) << "an empty list stays in the table";
  // The table stores what it is given: a folder as its own child and the same child twice are both
  // kept, as the expected 5, 40, 40 shows.
  subFolders->AddSubFolder(5, 5);
  subFolders->AddSubFolder(5, 40);
  subFolders->AddSubFolder(5, 40);
  std::shared_ptr<IEnumerator<int64_t>> children = subFolders->GetSubFolderEnumerator(5);
  subFolders->AddSubFolder(5, 41); // after the copy
  std::vector<int64_t> seen;
  while (children->MoveNext())
    seen.push_back(children->GetCurrent());
  EXPECT_EQ(seen, (std::vector<int64_t>{5, 40, 40}));
  EXPECT_EQ(subFolders->GetSubFolders(5), (std::vector<int64_t>{5, 40, 40, 41}));
  EXPECT_TRUE(subFolders->GetSubFolders(99).empty());
  // The two lists are the one for 40, made by asking for its enumerator, and the one for 5. Asking
  // for 99 added none.
  EXPECT_EQ(subFolders->GetCount(), 2u) << "GetSubFolders creates nothing";
}

/// The record numbers of a snapshot's entries, sorted.
std::vector<int64_t> RecordsOf(const TEntrySnapshotPtr& pSnapshot) {
  // The records are sorted because the order of a snapshot is the table's own. Repeated numbers
  // are kept, so an entry that occurs twice makes a comparison fail.
  std::vector<int64_t> records;
  const TEntryList all = pSnapshot->GetAll();
  for (size_t i = 0; i < all.size(); ++i)
    records.push_back(all.GetEntry(i).MftRecordNumber);
  std::sort(records.begin(), records.end());
  return records;
}

// Builds one small tree, with 10, 11 and 12 below 5, 20 below 10, 21 below 20 and 30 below 11, and
// asks it again after each kind of change.
TEST(IndexTablesFolders, TreeQueriesFindNamesExactlyAndFollowEveryLaterChange) {
  TFolderDictionary folders;
  folders.AddFolder(MakeFolder(5, 5, "."));
  folders.AddFolder(MakeFolder(10, 5, "Docs"));
  folders.AddFolder(MakeFolder(11, 5, "docs"));
  folders.AddFolder(MakeFolder(12, 5, "a*b"));
  folders.AddFolder(MakeFolder(21, 20, "deeper")); // before its parent, as a fill may add it
  folders.AddFolder(MakeFolder(20, 10, "sub"));
  folders.AddFolder(MakeFolder(30, 11, "x"));
  // Measured before the first query by name or tree, because the index of children is made only
  // when one of them needs it.
  const size_t before = folders.GetMemoryUsage();
  // Gives the folders below the given ones as sorted record numbers. With pDirectOnly the walk
  // stops after one level.
  const auto below = [&](std::vector<int64_t> pFolders, bool pDirectOnly) {
    return RecordsOf(folders.CollectSubFolders(pFolders, pDirectOnly, nullptr));
  };
  using R = std::vector<int64_t>;

  // Names byte for byte: two folders may differ in case only.
  const struct {
    const char* Name;
    int64_t Record;
  } names[] = {{"Docs", 10}, {"docs", 11}, {"DOCS", -1}, {"a*b", 12}, {"a?b", -1}, {".", -1}};
  for (const auto& c : names) {
    // Starts at 0 so that the expected -1 shows a miss being written to the variable. "a?b" would
    // find "a*b" if the name were taken as a pattern, and "." is the root, which is not listed as
    // its own child.
    int64_t record = 0;
    EXPECT_EQ(folders.TryGetSubFolder(5, c.Name, record), c.Record >= 0) << c.Name;
    EXPECT_EQ(record, c.Record) << c.Name;
  }
  EXPECT_GT(folders.GetMemoryUsage(), before) << "the index of children is counted once made";
  // The starting folder itself is not in the result; 21 is found although it was added before its
  // parent.
  EXPECT_EQ(below({10}, false), (R{20, 21}));
  EXPECT_EQ(below({10}, true), (R{20}));
  EXPECT_EQ(below({5}, true), (R{10, 11, 12})) << "the root folder is not its own child";
  // Folder 20 is a start and also lies below 10, so it belongs in the result once, and so does 21,
  // which both starts reach.
  EXPECT_EQ(below({10, 20}, false), (R{20, 21})) << "each folder once";
  EXPECT_EQ(below({99}, false), R{});

  // Changes after the first query keep the tree.
  const TEntrySnapshotPtr earlier =
      folders.CollectSubFolders(std::vector<int64_t>{10}, false, nullptr);
  folders.AddFolder(MakeFolder(22, 20, "new"));
  // The same record number under another parent: the index must take 21 out of the children of 20
  // and put it under 11, or it would appear in both trees.
  folders.AddFolder(MakeFolder(21, 11, "deeper")); // moved
  EXPECT_EQ(below({10}, false), (R{20, 22}));
  EXPECT_EQ(below({11}, false), (R{21, 30}));
  EXPECT_EQ(RecordsOf(earlier), (R{20, 21})) << "a snapshot keeps its state";
  // Only folder 20 is removed. Its child 22 stays in the table, but no chain leads to it from 10
  // any more.
  EXPECT_TRUE(folders.Remove(20));
  EXPECT_EQ(below({10}, false), R{});
  // AddOrSetValue does not notify observers, yet it has to keep the index of children up to date
  // like AddFolder.
  folders.AddOrSetValue(20, MakeFolder(20, 10, "sub").MftHardlinkData);
  EXPECT_EQ(below({10}, false), (R{20, 22})) << "its sub-folders stayed with it";
  int64_t record = 0;
  EXPECT_TRUE(folders.TryGetSubFolder(20, "new", record));
  EXPECT_EQ(record, 22);

  // Parent chains that loop end.
  folders.AddFolder(MakeFolder(40, 41, "loop a"));
  folders.AddFolder(MakeFolder(41, 40, "loop b"));
  // Each of the two is the other's parent. The walk goes from 40 to 41 and back to 40, and must
  // then stop; 40 is listed here because it really is a child of 41.
  EXPECT_EQ(below({40}, false), (R{40, 41}));

  // The index of children must go with the entries, or the query after it would report folders the
  // table no longer has.
  folders.Clear();
  EXPECT_EQ(below({5}, false), R{});
  folders.AddFolder(MakeFolder(10, 5, "Docs"));
  EXPECT_EQ(below({5}, false), (R{10})) << "built again after a clear";
}

// The request names folder 20 twice and folder 77, which has no files. The lists come in the order
// of the first request for each, and neither the repeat nor the unknown folder adds one.
TEST(IndexTablesFolders, FolderListsOfChosenFoldersAreCopiedOnceEachAndAddNoList) {
  TFileDictionary files;
  files.AddItem(MakeFile(100, 10, "a.txt"));
  files.AddItem(MakeFile(101, 10, "b.txt"));
  files.AddItem(MakeFile(102, 20, "c.txt"));
  files.AddItem(MakeFile(103, 30, "d.txt"));
  const size_t lists = files.GetFolderCount();
  const TEntrySnapshotPtr snapshot =
      files.CollectFolderLists(std::vector<int64_t>{20, 10, 20, 77}, nullptr);
  files.AddItem(MakeFile(104, 10, "later.txt"));
  ASSERT_EQ(snapshot->GetListCount(), 2u);
  EXPECT_EQ(snapshot->GetList(0).GetKey(), 20);
  EXPECT_EQ(snapshot->GetList(1).GetKey(), 10);
  // Record 104 was added to folder 10 after the copy and must be missing.
  EXPECT_EQ(RecordsOf(snapshot), (std::vector<int64_t>{100, 101, 102}));
  EXPECT_EQ(files.GetFolderCount(), lists) << "no list made for folder 77";
}

// ---------------------------------------------------------------------------
// Snapshots and sequence numbers

TEST(IndexTablesSnapshots, SnapshotsDoNotChangeUnderLaterWrites) {
  auto table = std::make_shared<TFileDictionary>();
  table->AddItem(MakeFile(100, 5, "a.txt"));
  table->AddItem(MakeFile(101, 5, "b.txt"));
  const TEntrySnapshotPtr snapshot = table->GetFolderFiles(5);
  // The table has one folder, so its list is at index 0 here as it is in the folder's own
  // snapshot; the loop below can treat both alike.
  const TEntrySnapshotPtr all = table->CollectLists(nullptr, nullptr);
  TMftItemData removed;
  // A removal, a rename and an addition all touch the list that both snapshots were taken from.
  ASSERT_TRUE(table->RemoveItem(5, "a.txt", removed));
  ASSERT_TRUE(table->RenameItem(5, "b.txt", "c.txt"));
  table->AddItem(MakeFile(102, 5, "d.txt"));
  for (const TEntrySnapshotPtr& s : {snapshot, all}) {
    const TEntryList list = s->GetList(0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.GetItem(0), MakeFile(100, 5, "a.txt"));
    EXPECT_EQ(list.GetItem(1), MakeFile(101, 5, "b.txt"));
  }
  EXPECT_EQ(NamesOf(*table, 5), (std::vector<std::string>{"c.txt", "d.txt"}));
  EXPECT_EQ(table->GetFolderCount(), 1u);
  // GetFolderFiles of a folder without files leaves an empty list.
  EXPECT_TRUE(table->GetFolderFiles(77)->GetList(0).empty());
  // The call for folder 77 made the second list, while CollectLists on the next line still returns
  // one, because it passes over lists without entries.
  EXPECT_EQ(table->GetFolderCount(), 2u);
  EXPECT_EQ(table->CollectLists(nullptr, nullptr)->GetListCount(), 1u) << "empty lists skipped";
}

TEST(IndexTablesSnapshots, LargeTableSnapshotHoldsEachListAsItsFolderSnapshotDoes) {
  // Enough entries for the copy to be shared by several threads where the
  // process has several processors; lists of one entry (held in the table's
  // slot), of a few and of thousands, and one emptied by removals.
  auto table = std::make_shared<TFileDictionary>();
  std::vector<TMftItemData> items;
  constexpr int cFiles = 300'000;
  items.reserve(cFiles);
  // Splits the files by number: file 3 goes to folder 13 and file 4 to folder 100,004. The 200,000
  // files not divisible by 3 share 97 folders, about 2,060 in each.
  auto parentOf = [](int pFile) -> int64_t {
    return pFile % 3 == 0 ? 10 + pFile % 50'000 : 100'000 + pFile % 97;
  };
  for (int i = 0; i < cFiles; ++i)
    items.push_back(MakeFile(1000 + i, parentOf(i), "f" + std::to_string(i)));
  // Folder 7 lies outside both ranges, so taking its only file away leaves a list that is truly
  // empty, which the snapshot must pass over.
  items.push_back(MakeFile(900, 7, "gone.txt"));
  table->AddItems(items);
  TMftItemData removed;
  ASSERT_TRUE(table->RemoveItem(7, "gone.txt", removed));

  const TEntrySnapshotPtr all = table->CollectLists(nullptr, nullptr);
  EXPECT_EQ(all->GetEntryCount(), table->FileCount());
  std::vector<std::pair<int64_t, size_t>> shapes;
  for (size_t i = 0; i < all->GetListCount(); ++i) {
    const TEntryList list = all->GetList(i);
    shapes.emplace_back(list.GetKey(), list.size());
    // Fetches the same folder through the other way of copying. This adds no list, since the key
    // comes from a list that exists.
    const TEntryList own = table->GetFolderFiles(list.GetKey())->GetList(0);
    // Compares the references and not the contents, so the two snapshots must name the very same
    // stored records in the same order.
    ASSERT_TRUE(std::ranges::equal(list.GetRefs(), own.GetRefs())) << "folder " << list.GetKey();
  }
  EXPECT_EQ(shapes, table->GetListSizes()) << "every non-empty list once, in the table's order";
  // The lists as one: each entry is the file it was and finds its folder.
  const TEntryList joined = all->GetAll();
  // Looks at one entry in 97, about 3,100 of them, since checking all 300,000 field by field adds
  // time but little certainty.
  for (size_t i = 0; i < joined.size(); i += 97) {
    const TMftEntryView entry = joined.GetEntry(i);
    // The digits after the "f" are the file's number, from which the record number and the parent
    // can be worked out independently of the table.
    const int file = std::stoi(std::string(entry.Name.substr(1)));
    ASSERT_EQ(entry.MftRecordNumber, 1000 + file);
    ASSERT_EQ(entry.ParentFRN, parentOf(file)) << entry.Name;
  }
}

// Compares the snapshot for walks with the ordinary one: the order of the lists may differ, but
// the lists and their contents may not.
TEST(IndexTablesSnapshots, WalkSnapshotHoldsTheListsInStorageOrder) {
  // A folder's files added together lie together in the storage; the
  // table's own order of its folders is another one.
  auto table = std::make_shared<TFileDictionary>();
  constexpr int cFolders = 2'000;
  constexpr int cFilesPerFolder = 40;
  int64_t record = 1000;
  for (int f = 0; f < cFolders; ++f) {
    std::vector<TMftItemData> files;
    for (int i = 0; i < cFilesPerFolder; ++i, ++record)
      files.push_back(MakeFile(record, 10 + f, "file " + std::to_string(record)));
    table->AddItems(files);
  }
  const TEntrySnapshotPtr walk = table->CollectListsForWalk(nullptr, nullptr);
  const TEntrySnapshotPtr own = table->CollectLists(nullptr, nullptr);
  // A reference holds its chunk in the bits above cOffsetBits, so the shift leaves the chunk
  // number. The first reference is read without a check, which is fine since CollectLists skips
  // empty lists. Order within a chunk is not tested.
  auto firstChunks = [](const TEntrySnapshot& pSnapshot) {
    std::vector<uint32_t> chunks;
    for (size_t i = 0; i < pSnapshot.GetListCount(); ++i)
      chunks.push_back(pSnapshot.GetList(i).GetRefs()[0] >> detail::TEntryArena::cOffsetBits);
    return chunks;
  };
  // Checks the test's own premise. If the table's order happened to follow the storage, the next
  // check would pass without showing anything.
  ASSERT_FALSE(std::ranges::is_sorted(firstChunks(*own))) << "the table's order is another";
  EXPECT_TRUE(std::ranges::is_sorted(firstChunks(*walk)));
  // The same lists, each whole and with its entries in its order.
  ASSERT_EQ(walk->GetListCount(), own->GetListCount());
  ASSERT_EQ(walk->GetEntryCount(), own->GetEntryCount());
  // Keyed by folder, because the two snapshots hold their lists in different orders.
  std::map<int64_t, std::vector<TEntryRef>> lists;
  for (size_t i = 0; i < own->GetListCount(); ++i) {
    const std::span<const TEntryRef> refs = own->GetList(i).GetRefs();
    lists[own->GetList(i).GetKey()].assign(refs.begin(), refs.end());
  }
  for (size_t i = 0; i < walk->GetListCount(); ++i) {
    const TEntryList list = walk->GetList(i);
    ASSERT_TRUE(lists.contains(list.GetKey())) << list.GetKey();
    EXPECT_TRUE(std::ranges::equal(list.GetRefs(), lists[list.GetKey()])) << list.GetKey();
    // Each list is struck off when found, so one that occurs twice fails at its second turn. With
    // equal counts, each list is matched exactly once.
    lists.erase(list.GetKey());
  }
  // The lists as one: each entry finds its folder.
  const TEntryList joined = walk->GetAll();
  for (size_t i = 0; i < joined.size(); i += 37) {
    const TMftEntryView entry = joined.GetEntry(i);
    // Undoes the numbering of the fill: folder number f got the records from 1000 + 40 * f on.
    // Record 1085 gives 85 / 40 = 2, so its folder is 12.
    EXPECT_EQ(entry.ParentFRN, 10 + (entry.MftRecordNumber - 1000) / cFilesPerFolder);
  }
}

// Checks when a walk may share a snapshot: only while somebody still holds it, the table has not
// changed since, and it was copied to its end.
TEST(IndexTablesSnapshots, AWalkOfAnUnchangedTableIsHandedTheSnapshotStillHeld) {
  auto table = std::make_shared<TFileDictionary>();
  for (int i = 0; i < 100; ++i)
    table->AddItem(MakeFile(100 + i, 5 + i % 7, "file " + std::to_string(i)));
  TEntrySnapshotPtr held = table->CollectListsForWalk(nullptr, nullptr);
  // Compares the pointers: the very same object is expected, not an equal copy.
  EXPECT_EQ(table->CollectListsForWalk(nullptr, nullptr), held);
  // A snapshot of the table's own order is another.
  EXPECT_NE(table->CollectLists(nullptr, nullptr), held);

  // Every kind of change makes the next walk's snapshot a new one, which
  // holds the change.
  using TChange = std::function<void(TFileDictionary&)>;
  // The targets come from the fill above: file 0 is in folder 5, file 1 in folder 6, and file 2 in
  // folder 7 with record 102. An ASSERT inside a lambda leaves only the lambda; the checks in the
  // loop still run.
  const std::pair<const char*, TChange> changes[] = {
      {"added", [](TFileDictionary& pTable) { pTable.AddItem(MakeFile(900, 5, "new")); }},
      {"removed",
       [](TFileDictionary& pTable) {
         TMftItemData removed;
         ASSERT_TRUE(pTable.RemoveItem(5, "file 0", removed));
       }},
      {"renamed",
       [](TFileDictionary& pTable) { ASSERT_TRUE(pTable.RenameItem(6, "file 1", "renamed")); }},
      {"attributes",
       [](TFileDictionary& pTable) { ASSERT_TRUE(pTable.SetAttributes(7, 102, "file 2", 0x21)); }}};
  for (const auto& [title, change] : changes) {
    SCOPED_TRACE(title);
    change(*table);
    TEntrySnapshotPtr next = table->CollectListsForWalk(nullptr, nullptr);
    // The old snapshot is still held at this point, so a new one cannot have been given its
    // address and the comparison of pointers means what it says.
    EXPECT_NE(next, held);
    EXPECT_EQ(next->GetSequence(), table->GetSequence());
    // The new snapshot takes over the part of the old one and is shared in its turn.
    EXPECT_EQ(table->CollectListsForWalk(nullptr, nullptr), next);
    held = std::move(next);
  }
  EXPECT_EQ(held->GetEntryCount(), 100u);

  // Not held by anyone: the table keeps nothing, the next walk copies.
  const std::weak_ptr<const TEntrySnapshot> let(held);
  const uint64_t sequence = held->GetSequence();
  // Drops the last owner. If the table kept more than a weak reference, the snapshot would not
  // expire and its memory would stay in use between walks.
  held.reset();
  EXPECT_TRUE(let.expired());
  TEntrySnapshotPtr fresh = table->CollectListsForWalk(nullptr, nullptr);
  // The table has not changed, so the fresh copy carries the same sequence number although it is a
  // new object.
  EXPECT_EQ(fresh->GetSequence(), sequence);
  EXPECT_EQ(fresh->GetEntryCount(), 100u);

  // A walk cut short by cancellation is never handed out again.
  auto token = TCancellationToken::Construct();
  token->Cancel();
  // This must come first: while a complete snapshot of the unchanged table is held, a walk is
  // handed that one and nothing would be copied or cut short.
  fresh.reset();
  TEntrySnapshotPtr cut = table->CollectListsForWalk(nullptr, token);
  EXPECT_EQ(cut->GetEntryCount(), 0u);
  // The empty snapshot is still held in cut and the sequence has not moved, so only the knowledge
  // that it is incomplete keeps the table from sharing it.
  EXPECT_EQ(table->CollectListsForWalk(nullptr, nullptr)->GetEntryCount(), 100u);
}

// The observer is passed to CollectLists itself, so subscription and copy belong together:
// before.txt is in the snapshot and not told, after.txt is told and not in the snapshot.
TEST(IndexTablesSnapshots, CollectListsWithObserverSeesLaterAdditionsByTheirSequence) {
  auto table = std::make_shared<TFileDictionary>();
  table->AddItem(MakeFile(100, 5, "before.txt"));
  auto observer = std::make_shared<TRecordingObserver>();
  const TEntrySnapshotPtr snapshot = table->CollectLists(observer, nullptr);
  table->AddItem(MakeFile(101, 5, "after.txt"));
  std::vector<TRecordingObserver::TSeen> seen = observer->Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Item, MakeFile(101, 5, "after.txt"));
  // A reader relies on this to tell new entries from copied ones: numbers above the snapshot's are
  // news, the others are already in it.
  EXPECT_GT(seen[0].Sequence, snapshot->GetSequence());
  EXPECT_EQ(snapshot->GetEntryCount(), 1u);

  // Dispose ends the subscription.
  table->Dispose();
  // The table still accepts entries after Dispose; it has just nobody left to tell.
  table->AddItem(MakeFile(102, 5, "later.txt"));
  EXPECT_TRUE(observer->Take().empty());
}

TEST(IndexTablesSnapshots, CancelledCollectionStopsCopying) {
  // Asks for cancellation from the first question on, so the expected result is fixed at 0 entries
  // and does not depend on timing.
  class TCancelled : public ICancellationIndicator {
  public:
    bool IsCancellationRequested() const override { return true; }
  };
  auto table = std::make_shared<TFileDictionary>();
  for (int i = 0; i < 10; ++i)
    table->AddItem(MakeFile(100 + i, 5 + i, "f"));
  auto cancelled = std::make_shared<TCancelled>();
  EXPECT_EQ(table->CollectLists(nullptr, cancelled)->GetEntryCount(), 0u);
  EXPECT_EQ(table->CollectFolderLists(std::vector<int64_t>{5, 6}, cancelled)->GetEntryCount(), 0u);
  auto folders = std::make_shared<TFolderDictionary>();
  folders->AddFolder(MakeFolder(40, 5, "d"));
  EXPECT_EQ(folders->CollectFolders(nullptr, cancelled)->GetEntryCount(), 0u);
}

// One writer fills the tables while eight readers each take a snapshot and
// observe at once, as a search during a fill does: after dropping the
// notifications at or below the snapshot's sequence, every entry is seen
// exactly once, and every entry read is whole.
TEST(IndexTablesConcurrency, EightReadersWhileOneWriterSeeEveryEntryOnceAndWhole) {
  auto files = std::make_shared<TFileDictionary>(64);
  auto folders = std::make_shared<TFolderDictionary>();
  constexpr int cFiles = 20000;
  constexpr int cFolders = 2000;
  constexpr int cReaders = 8;
  // Holds the readers back until the writer runs; otherwise those created first could take their
  // snapshots of empty tables.
  std::atomic<bool> start{false};
  std::atomic<bool> failed{false};
  // Set once the writer's last call has returned: notifications follow the
  // count's change, so a reader that stopped at the count could miss the last.
  std::atomic<bool> written{false};

  auto checkWhole = [&](const TMftEntryView& pEntry) {
    // Every field is derived from the record number: a torn entry shows.
    const int64_t n = pEntry.MftRecordNumber;
    // Builds the item that must belong to this record number and compares with it. The name is
    // left empty here and checked apart, because it differs for files and folders.
    const TMftItemData expected = pEntry.IsFolder() ? MakeFolder(n, pEntry.ParentFRN, "")
                                                    : MakeFile(n, pEntry.ParentFRN, "", n);
    const std::string name = (pEntry.IsFolder() ? "dir-" : "file-") + std::to_string(n);
    if (pEntry.Name != name || pEntry.Size != expected.MftFileSizeData.Size ||
        pEntry.LastChangeDate != expected.MftHardlinkData.MftCommonHardlinkData.LastChangeDate ||
        pEntry.CreationDate != expected.MftHardlinkData.MftCommonHardlinkData.CreationDate)
      failed = true;
  };

  struct TResult {
    std::vector<int64_t> Records; // snapshot plus new notifications
    bool Duplicate = false;
  };
  // Sized before the first thread starts, so it never reallocates. Each reader writes to its own
  // element, and the main thread reads them after the joins, so no lock is needed.
  std::vector<TResult> results(cReaders);
  std::vector<std::thread> readers;
  for (int r = 0; r < cReaders; ++r) {
    // The reader's number is captured by value, as the loop variable goes on changing while the
    // thread runs.
    readers.emplace_back([&, r] {
      while (!start)
        std::this_thread::yield();
      // Readers start at different points of the fill.
      std::this_thread::sleep_for(std::chrono::microseconds(300 * r));
      auto fileObserver = std::make_shared<TRecordingObserver>();
      auto folderObserver = std::make_shared<TRecordingObserver>();
      const TEntrySnapshotPtr fileSnapshot = files->CollectLists(fileObserver, nullptr);
      const TEntrySnapshotPtr folderSnapshot = folders->CollectFolders(folderObserver, nullptr);
      std::unordered_set<int64_t> seen;
      TResult& result = results[r];
      // Counts one record as seen. One set serves both tables because their numbers do not
      // overlap: files have 100000 to 119999 and folders 16 to 2015.
      auto take = [&](int64_t pRecord) {
        if (!seen.insert(pRecord).second)
          result.Duplicate = true;
        result.Records.push_back(pRecord);
      };
      for (const TEntrySnapshotPtr& snapshot : {fileSnapshot, folderSnapshot}) {
        const TEntryList all = snapshot->GetAll();
        for (size_t i = 0; i < all.size(); ++i) {
          const TMftEntryView entry = all.GetEntry(i);
          checkWhole(entry);
          take(entry.MftRecordNumber);
        }
      }
      // Keep reading while the fill goes on, then take what was notified.
      while (!written) {
        // Reads one of the folders 5 to 12, which are among the 50 being filled, so its list is
        // copied while the writer extends it.
        const TEntrySnapshotPtr again = files->GetFolderFiles(5 + r);
        const TEntryList list = again->GetList(0);
        for (size_t i = 0; i < list.size(); ++i)
          checkWhole(list.GetEntry(i));
        std::this_thread::yield();
      }
      files->Unsubscribe(fileObserver);
      folders->Unsubscribe(folderObserver);
      // Keeps what is newer than the snapshot. With a snapshot at sequence 500, notification 500
      // is already in it and 501 is not. Files and folders are each measured against their own
      // snapshot, since their tables count separately.
      for (const auto& seenItem : fileObserver->Take())
        if (seenItem.Sequence > fileSnapshot->GetSequence())
          take(seenItem.Item.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber);
      for (const auto& seenItem : folderObserver->Take())
        if (seenItem.Sequence > folderSnapshot->GetSequence())
          take(seenItem.Item.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber);
    });
  }

  std::thread writer([&] {
    start = true;
    int folder = 0;
    for (int i = 0; i < cFiles; ++i) {
      const int64_t record = 100000 + i;
      // The size is the record number, as checkWhole expects; the name is set afterwards, since
      // the prefix is added to the same number.
      TMftItemData file = MakeFile(record, 5 + i % 50, "", record);
      file.MftHardlinkData.MftUniqueHardlinkData.Name = "file-" + std::to_string(record);
      files->AddItem(file);
      // A folder after each tenth file gives 20000 / 10 = 2000 of them, which is cFolders, so both
      // tables grow over the whole run.
      if (i % 10 == 0 && folder < cFolders) {
        const int64_t folderRecord = 16 + folder++;
        TMftItemData dir = MakeFolder(folderRecord, 5, "");
        dir.MftHardlinkData.MftUniqueHardlinkData.Name = "dir-" + std::to_string(folderRecord);
        folders->AddFolder(dir);
      }
    }
    written = true;
  });
  writer.join();
  for (std::thread& reader : readers)
    reader.join();

  EXPECT_FALSE(failed) << "an entry was read torn";
  for (int r = 0; r < cReaders; ++r) {
    SCOPED_TRACE(r);
    EXPECT_FALSE(results[r].Duplicate);
    // Each reader must end with all 22000 records, wherever in the fill it took its snapshots.
    // Fewer would mean an entry lost between copying and observing; repeats are caught by the flag
    // above.
    EXPECT_EQ(results[r].Records.size(), static_cast<size_t>(cFiles + cFolders));
  }
}

// Changes beside readers: moves, renames, attribute changes and removals
// while readers take snapshots; every entry a reader sees is whole, and the
// count matches the table at the end.
TEST(IndexTablesConcurrency, ReadersSeeWholeEntriesWhileEntriesChange) {
  auto files = std::make_shared<TFileDictionary>();
  constexpr int cFiles = 1200;
  // Record number, name and size all carry i, which gives the readers a rule to check without
  // knowing what the writer has done so far.
  for (int i = 0; i < cFiles; ++i)
    files->AddItem(MakeFile(i, 5, "file-" + std::to_string(i), i));
  std::atomic<bool> done{false};
  std::atomic<bool> failed{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 8; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        // Paced: a tight loop of shared holds would keep the writer waiting
        // on the platform's reader-preferring lock.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const TEntrySnapshotPtr snapshot = files->CollectLists(nullptr, nullptr);
        const TEntryList all = snapshot->GetAll();
        // The states allowed are those before and after a change: the plain name or the one with
        // ".moved", and attributes 0x20 or 0x21. Anything else is a mixture of entries.
        for (size_t i = 0; i < all.size(); ++i) {
          const TMftEntryView entry = all.GetEntry(i);
          const std::string base = "file-" + std::to_string(entry.MftRecordNumber);
          const bool nameOk = entry.Name == base || entry.Name == base + ".moved";
          if (!nameOk || entry.Size != entry.MftRecordNumber ||
              (entry.Attributes != 0x20 && entry.Attributes != 0x21))
            failed = true;
        }
      }
    });
  }
  int removed = 0;
  for (int i = 0; i < cFiles; ++i) {
    const std::string name = "file-" + std::to_string(i);
    // Spreads four operations over neighbouring entries, 300 of each, so they alternate on the
    // same list while it is being copied.
    switch (i % 4) {
    case 0:
      files->MoveItem(5, 6, name, name + ".moved");
      break;
    case 1:
      files->SetAttributes(5, i, name, 0x21);
      break;
    case 2: {
      // Needed only as the place for the removed entry; the count of successful removals is what
      // the checks at the end use.
      TMftItemData item;
      if (files->RemoveItem(5, name, item))
        ++removed;
      break;
    }
    default:
      // An empty new name keeps the old one, so this renames the entry to itself and the readers
      // must go on finding the plain name.
      files->RenameItem(5, name, "");
    }
  }
  // Set after the last change, so the readers overlap with the whole run of changes, and then
  // leave their loops to be joined.
  done = true;
  for (std::thread& reader : readers)
    reader.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(removed, cFiles / 4);
  // Of 1200 files 300 were removed, which leaves 900. Moves and renames may neither lose an entry
  // nor leave one in both places.
  EXPECT_EQ(files->FileCount(), static_cast<uint64_t>(cFiles - removed));
  EXPECT_EQ(files->CollectLists(nullptr, nullptr)->GetEntryCount(),
            static_cast<size_t>(cFiles - removed));
}

} // namespace
} // namespace norvane
