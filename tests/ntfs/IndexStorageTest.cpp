// Tests of the compact storage under the index tables: every shape of the
// numbers a record packs round-trips (first in its chunk and after others,
// past the arena's common attribute values and record shapes, and through
// compaction), per-folder lists that start in place and move to the heap
// or to a fresh pool, a folder with 100,000 entries, renames that change a
// name's length, the child lists against a plain map through removals
// and the reuse of their nodes, and chunk writers on threads of their own
// whose chunks the table takes.
#include "ntfs/IndexTables.h"
#include "ntfs/detail/ChildLists.h"
#include "ntfs/detail/CompactList.h"
#include "ntfs/detail/IndexArena.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace norvane {
namespace {

constexpr int64_t cMin = std::numeric_limits<int64_t>::min();
constexpr int64_t cMax = std::numeric_limits<int64_t>::max();

TMftItemData MakeStoredFile(int64_t pRecord, int64_t pParent, std::string pName) {
  TMftItemData item;
  auto& common = item.MftHardlinkData.MftCommonHardlinkData;
  common.MftRecordNumber = pRecord;
  common.Attributes = 0x20;
  common.CreationDate = TVellFileTime(133000000000000000 - 86400 * 10000000LL);
  common.LastChangeDate = TVellFileTime(133000000000000000);
  common.LastAccessDate = TVellFileTime(133000000000000000);
  item.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = pParent;
  item.MftHardlinkData.MftUniqueHardlinkData.Name = std::move(pName);
  item.MftFileSizeData.Size = 5000;
  item.MftFileSizeData.SizeOnDisk = 8192;
  item.MftFileSizeData.ADSSizeOnDisk = 0;
  item.NumberOfHardlinks = 1;
  return item;
}

int64_t Sum(int64_t pA, int64_t pB) {
  return static_cast<int64_t>(static_cast<uint64_t>(pA) + static_cast<uint64_t>(pB));
}

std::vector<TMftItemData> ItemsOf(IFileDictionary& pTable, int64_t pParent) {
  return pTable.GetFolderFiles(pParent)->GetList(0).ToItemData();
}

TEST(IndexStorage, EveryShapeOfTheNumbersRoundTrips) {
  struct TCase {
    const char* What;
    void (*Change)(TMftItemData&);
  };
  using I = TMftItemData;
  const TCase cases[] = {
      {"created at the change",
       [](I& i) {
         i.MftHardlinkData.MftCommonHardlinkData.CreationDate =
             i.MftHardlinkData.MftCommonHardlinkData.LastChangeDate;
       }},
      {"created after the change",
       [](I& i) {
         i.MftHardlinkData.MftCommonHardlinkData.CreationDate = TVellFileTime(133000000000000001);
       }},
      {"created at the earliest time, changed at the latest",
       [](I& i) {
         i.MftHardlinkData.MftCommonHardlinkData.CreationDate = TVellFileTime(cMin);
         i.MftHardlinkData.MftCommonHardlinkData.LastChangeDate = TVellFileTime(cMax);
       }},
      {"created at the latest time, changed at the earliest",
       [](I& i) {
         i.MftHardlinkData.MftCommonHardlinkData.CreationDate = TVellFileTime(cMax);
         i.MftHardlinkData.MftCommonHardlinkData.LastChangeDate = TVellFileTime(cMin);
       }},
      {"changed at a whole second",
       [](I& i) {
         i.MftHardlinkData.MftCommonHardlinkData.LastChangeDate = TVellFileTime(132223104000000000);
       }},
      {"changed a tick before a whole second",
       [](I& i) {
         i.MftHardlinkData.MftCommonHardlinkData.LastChangeDate = TVellFileTime(132223103999999999);
       }},
      {"dates zero",
       [](I& i) {
         auto& c = i.MftHardlinkData.MftCommonHardlinkData;
         c.CreationDate = c.LastChangeDate = c.LastAccessDate = TVellFileTime(0);
       }},
      {"accessed before the change",
       [](I& i) { i.MftHardlinkData.MftCommonHardlinkData.LastAccessDate = TVellFileTime(1); }},
      {"changed between two seconds",
       [](I& i) {
         i.MftHardlinkData.MftCommonHardlinkData.LastChangeDate = TVellFileTime(133000000000000007);
       }},
      {"accessed at the creation",
       [](I& i) {
         auto& c = i.MftHardlinkData.MftCommonHardlinkData;
         c.LastAccessDate = c.CreationDate;
       }},
      {"accessed a tick after the creation, long before the change",
       [](I& i) {
         auto& c = i.MftHardlinkData.MftCommonHardlinkData;
         c.CreationDate = TVellFileTime(100000000000000003);
         c.LastAccessDate = TVellFileTime(100000000000000004);
       }},
      {"accessed whole seconds before the creation",
       [](I& i) {
         auto& c = i.MftHardlinkData.MftCommonHardlinkData;
         c.LastAccessDate = TVellFileTime(c.CreationDate.ToInt64() - 30 * 10000000LL);
       }},
      {"accessed whole seconds after the change, created between seconds",
       [](I& i) {
         auto& c = i.MftHardlinkData.MftCommonHardlinkData;
         c.CreationDate = TVellFileTime(c.CreationDate.ToInt64() + 1);
         c.LastAccessDate = TVellFileTime(c.LastChangeDate.ToInt64() + 10000000LL);
       }},
      {"accessed at the latest time, created at the earliest",
       [](I& i) {
         auto& c = i.MftHardlinkData.MftCommonHardlinkData;
         c.CreationDate = TVellFileTime(cMin);
         c.LastAccessDate = TVellFileTime(cMax);
       }},
      {"dates at the earliest whole second",
       [](I& i) {
         auto& c = i.MftHardlinkData.MftCommonHardlinkData;
         const int64_t earliest = cMin / 10000000 * 10000000;
         c.CreationDate = c.LastChangeDate = TVellFileTime(earliest);
         c.LastAccessDate = TVellFileTime(cMax / 10000000 * 10000000);
       }},
      {"empty file",
       [](I& i) {
         i.MftFileSizeData = {0, 0, 0};
       }},
      {"resident file", [](I& i) { i.MftFileSizeData.SizeOnDisk = 0; }},
      {"size on disk equals size", [](I& i) { i.MftFileSizeData.SizeOnDisk = 5000; }},
      {"size on disk of another cluster size", [](I& i) { i.MftFileSizeData.SizeOnDisk = 65536; }},
      {"size a whole cluster",
       [](I& i) {
         i.MftFileSizeData = {8192, 8192, 0};
       }},
      {"negative size",
       [](I& i) {
         i.MftFileSizeData = {-1, 4096, 0};
       }},
      {"sizes at the extremes",
       [](I& i) {
         i.MftFileSizeData = {cMin, cMax, cMin + 1};
       }},
      {"size whose rounding wraps",
       [](I& i) {
         i.MftFileSizeData = {cMax, cMin, 0};
       }},
      {"streams not computed", [](I& i) { i.MftFileSizeData.ADSSizeOnDisk = cMftNotComputed; }},
      {"streams", [](I& i) { i.MftFileSizeData.ADSSizeOnDisk = 12288; }},
      {"negative streams", [](I& i) { i.MftFileSizeData.ADSSizeOnDisk = -5; }},
      {"no link", [](I& i) { i.NumberOfHardlinks = 0; }},
      {"three links", [](I& i) { i.NumberOfHardlinks = 3; }},
      {"links at the extremes",
       [](I& i) { i.NumberOfHardlinks = std::numeric_limits<int32_t>::max(); }},
      {"DOS name", [](I& i) { i.MftHardlinkData.MftUniqueHardlinkData.DOSName = true; }},
      {"63-byte DOS name",
       [](I& i) {
         i.MftHardlinkData.MftUniqueHardlinkData.Name = std::string(63, 'd');
         i.MftHardlinkData.MftUniqueHardlinkData.DOSName = true;
       }},
      {"64-byte name",
       [](I& i) { i.MftHardlinkData.MftUniqueHardlinkData.Name = std::string(64, 'n'); }},
      {"record before its parent",
       [](I& i) { i.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber = 3; }},
  };
  // More distinct attribute values than the arena names by a code: the
  // later ones are stored, all read back.
  auto files = std::make_shared<TFileDictionary>();
  auto folders = std::make_shared<TFolderDictionary>();
  std::vector<TMftItemData> expected;
  int64_t record = 100;
  for (const TCase& c : cases) {
    TMftItemData item = MakeStoredFile(record, 5, std::string("file ") + c.What);
    c.Change(item);
    item.MftHardlinkData.MftCommonHardlinkData.Attributes =
        static_cast<TAttributes>(0x20 | ((record % 12) << 8));
    files->AddItem(item);
    expected.push_back(item);
    TMftItemData folder = item;
    folder.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber += 1000;
    folders->AddFolder(folder);
    ++record;
  }
  const std::vector<TMftItemData> stored = ItemsOf(*files, 5);
  ASSERT_EQ(stored.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(cases[i].What);
    EXPECT_EQ(stored[i], expected[i]);
    // The first record of a table's storage sets the date the others of its
    // chunk are stored against.
    TFileDictionary alone;
    alone.AddItem(expected[i]);
    alone.AddItem(expected[0]);
    EXPECT_EQ(ItemsOf(alone, 5), (std::vector<TMftItemData>{expected[i], expected[0]}));
    TMftHardlinkData folder;
    ASSERT_TRUE(folders->TryGetValue(
        expected[i].MftHardlinkData.MftCommonHardlinkData.MftRecordNumber + 1000, folder));
    TMftHardlinkData wanted = expected[i].MftHardlinkData;
    wanted.MftCommonHardlinkData.MftRecordNumber += 1000;
    EXPECT_EQ(folder, wanted);
  }
}

// A chunk lists where its records begin, so that a scan of its bytes can
// map a place back to its record; an extent taken earlier sees the chunk
// being filled as it was then.
TEST(IndexStorage, ChunksListTheirRecordsAsFarAsAnExtentSaw) {
  std::mt19937_64 random(20261218);
  detail::TEntryArena arena(detail::TEntryArena::TParent::FromList);
  std::vector<TEntryRef> refs;
  std::vector<bool> kelvins;
  auto append = [&](size_t pCount) {
    for (size_t i = 0; i < pCount; ++i) {
      std::string name(random() % 5 == 0 ? random() % 3000 : random() % 40, 'n');
      const bool kelvin = random() % 700 == 0;
      if (kelvin)
        name += "\xE2\x84\xAA"; // the Kelvin sign
      else if (random() % 50 == 0)
        name += "\xE2\x84\xAB"; // the Angstrom sign, which folds to no ASCII
      TMftItemData item = MakeStoredFile(static_cast<int64_t>(random() >> 20), 5, name);
      item.MftFileSizeData.Size = static_cast<int64_t>(random() >> (random() % 64));
      refs.push_back(arena.Append(item));
      kelvins.push_back(kelvin);
    }
  };
  append(3000);
  const detail::TArenaExtent before = arena.GetExtent();
  const size_t seen = refs.size();
  append(3000);
  const detail::TArenaExtent after = arena.GetExtent();
  ASSERT_GT(after.Chunks, before.Chunks + 2);
  for (const auto& [extent, count] : {std::pair{before, seen}, std::pair{after, refs.size()}}) {
    std::vector<bool> folding(extent.Chunks);
    for (size_t i = 0; i < count; ++i)
      if (kelvins[i])
        folding[refs[i] >> detail::TEntryArena::cOffsetBits] = true;
    std::vector<TEntryRef> listed;
    for (uint32_t chunk = 0; chunk < extent.Chunks; ++chunk) {
      const detail::TChunkRecords records = arena.GetChunkRecords(chunk, extent);
      EXPECT_EQ(records.Folding, folding[chunk]) << chunk;
      for (uint32_t k = 0; k < records.Count; ++k) {
        const uint32_t start = records.Start(k);
        const uint32_t end = k + 1 < records.Count ? records.Start(k + 1) : records.Used;
        const TEntryRef ref = chunk << detail::TEntryArena::cOffsetBits | start;
        ASSERT_EQ(end - start, arena.RecordLength(ref));
        for (uint32_t offset = start; offset < end; offset += 7)
          ASSERT_EQ(records.RecordAt(offset), k);
        ASSERT_EQ(records.RecordAt(start, k / 2), k);
        ASSERT_EQ(records.RecordAt(end - 1, k), k);
        // From every record a few dozen before it, near and far.
        for (uint32_t back = 1; back <= std::min<uint32_t>(k, 40); ++back)
          ASSERT_EQ(records.RecordAt(start + (end - start) / 2, k - back), k) << back;
        listed.push_back(ref);
      }
    }
    EXPECT_EQ(listed, std::vector<TEntryRef>(refs.begin(), refs.begin() + count));
  }
}

// Every reader reads every record as written: names of one byte and of the
// longest length, names that fold to ASCII, chunks written until the next
// record moves on, by the table's writer and by a chunk writer, and copied;
// a chunk's records lie one after another as its starts say.
TEST(IndexStorage, EveryRecordReadsBackThroughEveryReader) {
  using detail::TEntryArena;
  struct TCase {
    const char* What;
    std::vector<std::string> Names;
  };
  std::vector<std::string> filling;
  for (size_t i = 0; i < 3000; ++i)
    filling.push_back(std::string(1 + i % 23, static_cast<char>('a' + i % 26)));
  // Each byte of a name differs from its neighbours, so that a copy made in
  // overlapping pieces that misses or shifts one shows.
  std::vector<std::string> lengths;
  for (size_t length = 1; length <= 40; ++length) {
    std::string name;
    for (size_t k = 0; k < length; ++k)
      name += static_cast<char>('!' + (k * 7 + length) % 90);
    lengths.push_back(name);
  }
  lengths.push_back(std::string(100, 'q') + "r");
  const TCase cases[] = {
      {"one byte", {"x", "y", "z"}},
      {"the longest", {"a", std::string(TEntryArena::cMaxNameLength, 'L'), "b"}},
      {"the longest, twice",
       {std::string(TEntryArena::cMaxNameLength, 'M'),
        std::string(TEntryArena::cMaxNameLength, 'N')}},
      {"folding", {"\xE2\x84\xAA", "x\xC5\xBFy", "report\xE2\x84\xAA"}},
      {"chunks filled until the next moves on", filling},
      {"every length to past two pieces of sixteen", lengths},
  };
  std::mt19937_64 random(20261220);
  for (const TCase& c : cases) {
    for (const auto parent : {TEntryArena::TParent::Stored, TEntryArena::TParent::FromList}) {
      SCOPED_TRACE(c.What);
      const int64_t key = parent == TEntryArena::TParent::FromList ? 5 : -1;
      auto arena = std::make_shared<TEntryArena>(parent);
      detail::TEntryChunkWriter writer(arena);
      std::vector<TMftItemData> items;
      std::vector<TEntryRef> refs;
      std::vector<TEntryRef> written;
      for (const std::string& name : c.Names) {
        TMftItemData item = MakeStoredFile(static_cast<int64_t>(random() >> 24), 5, name);
        item.MftFileSizeData.Size = static_cast<int64_t>(random() >> (random() % 64));
        item.MftHardlinkData.MftCommonHardlinkData.LastAccessDate =
            TVellFileTime(static_cast<int64_t>(random() >> 2));
        items.push_back(item);
        refs.push_back(arena->Append(item));
        const auto& common = item.MftHardlinkData.MftCommonHardlinkData;
        written.push_back(writer.Append(
            {name, false, common.Attributes, common.MftRecordNumber, 5,
             common.CreationDate.ToInt64(), common.LastChangeDate.ToInt64(),
             common.LastAccessDate.ToInt64(), item.MftFileSizeData.Size,
             item.MftFileSizeData.SizeOnDisk, item.MftFileSizeData.ADSSizeOnDisk, 1}));
      }
      writer.Seal();
      for (TEntryRef& ref : written)
        ref = writer.GlobalRef(ref);
      TEntryArena copies(parent);
      std::vector<TEntryRef> copied;
      for (const TEntryRef ref : refs)
        copied.push_back(copies.CopyFrom(*arena, ref));

      auto check = [&](const TEntryArena& pArena, TEntryRef pRef, const TMftItemData& pItem) {
        TMftEntryView view;
        pArena.Decode(pRef, key, view);
        ASSERT_EQ(view.ToItemData(), pItem);
        EXPECT_EQ(pArena.NameAt(pRef), pItem.MftHardlinkData.MftUniqueHardlinkData.Name);
        TMftEntryView listed;
        pArena.DecodeListed(pRef, key, listed);
        EXPECT_EQ(listed.Name, view.Name);
        EXPECT_EQ(listed.MftRecordNumber, view.MftRecordNumber);
        EXPECT_EQ(listed.ParentFRN, view.ParentFRN);
        EXPECT_EQ(listed.Attributes, view.Attributes);
        EXPECT_EQ(listed.Size, view.Size);
      };
      for (size_t i = 0; i < items.size(); ++i) {
        check(*arena, refs[i], items[i]);
        check(*arena, written[i], items[i]);
        check(copies, copied[i], items[i]);
      }
      // Decoded as runs from the last down, the records read ahead below
      // the run: as one by one, for the whole list and a part of it.
      for (const auto& [begin, end] : {std::pair<size_t, size_t>{0, refs.size()},
                                       {refs.size() / 3, refs.size() - refs.size() / 3}}) {
        std::vector<TEntryArena::TListedRecord> run(end - begin);
        arena->DecodeListedDown(refs, begin, end, key, run.data());
        for (size_t k = 0; k < run.size(); ++k) {
          TMftEntryView listed;
          arena->DecodeListed(refs[end - 1 - k], key, listed);
          EXPECT_EQ(run[k].Name, listed.Name);
          EXPECT_EQ(run[k].MftRecordNumber, listed.MftRecordNumber);
          EXPECT_EQ(run[k].ParentFRN, listed.ParentFRN);
          EXPECT_EQ(run[k].Attributes, listed.Attributes);
          EXPECT_EQ(run[k].Size, listed.Size);
        }
      }

      // Each chunk: its records one after another, as its starts say, up
      // to as far as it is written.
      for (const TEntryArena* stored : {arena.get(), &copies}) {
        const detail::TArenaExtent extent = stored->GetExtent();
        size_t records = 0;
        for (uint32_t chunk = 0; chunk < extent.Chunks; ++chunk) {
          const detail::TChunkRecords chunkRecords = stored->GetChunkRecords(chunk, extent);
          uint32_t end = TEntryArena::FirstRecordOffset();
          for (uint32_t k = 0; k < chunkRecords.Count; ++k) {
            const TEntryRef ref = chunk << TEntryArena::cOffsetBits | chunkRecords.Start(k);
            ASSERT_EQ(chunkRecords.Start(k), end);
            ASSERT_EQ(chunkRecords.RecordAt(end), k);
            end += static_cast<uint32_t>(stored->RecordLength(ref));
            ++records;
          }
          ASSERT_EQ(end, chunkRecords.Used);
          if (std::string_view(c.What) == "folding")
            EXPECT_TRUE(chunkRecords.Folding);
        }
        // The table's writer's and the chunk writer's records.
        EXPECT_EQ(records, stored == arena.get() ? 2 * items.size() : items.size());
        if (c.Names.size() > 1000) {
          EXPECT_GT(extent.Chunks, 3u);
        }
      }
    }
  }
}

// A record's varints are read a word at a time: a value of every length
// (one byte to ten) in every field must read back through every decoding,
// also in the last record of a chunk, whose varints end near where the
// chunk does.
TEST(IndexStorage, VarintsOfEveryLengthReadBackInEveryField) {
  using detail::TEntryArena;
  using I = TMftItemData;
  std::vector<int64_t> values = {0, 1, -1, cMin, cMax};
  for (unsigned bits = 7; bits < 63; bits += 7)
    for (const int64_t value :
         {int64_t{1} << bits, (int64_t{1} << bits) - 1, -(int64_t{1} << bits)})
      values.push_back(value);
  struct TField {
    const char* What;
    void (*Set)(I&, int64_t);
  };
  const TField fields[] = {
      {"size", [](I& i, int64_t v) { i.MftFileSizeData.Size = v; }},
      {"size on disk", [](I& i, int64_t v) { i.MftFileSizeData.SizeOnDisk = v; }},
      {"streams", [](I& i, int64_t v) { i.MftFileSizeData.ADSSizeOnDisk = v; }},
      {"links", [](I& i, int64_t v) { i.NumberOfHardlinks = static_cast<int32_t>(v); }},
      {"record number",
       [](I& i, int64_t v) { i.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber = v; }},
      {"attributes",
       [](I& i, int64_t v) {
         i.MftHardlinkData.MftCommonHardlinkData.Attributes = static_cast<TAttributes>(v);
       }},
      {"creation",
       [](I& i, int64_t v) {
         auto& c = i.MftHardlinkData.MftCommonHardlinkData;
         c.CreationDate = TVellFileTime(Sum(c.LastChangeDate.ToInt64(), v));
       }},
      {"access from the change",
       [](I& i, int64_t v) {
         auto& c = i.MftHardlinkData.MftCommonHardlinkData;
         c.LastAccessDate = TVellFileTime(Sum(c.LastChangeDate.ToInt64(), v));
       }},
      {"access from the creation, both dates far",
       [](I& i, int64_t v) {
         auto& c = i.MftHardlinkData.MftCommonHardlinkData;
         c.CreationDate = TVellFileTime(Sum(c.LastChangeDate.ToInt64(), cMax / 3));
         c.LastAccessDate = TVellFileTime(Sum(c.CreationDate.ToInt64(), v / 2));
       }},
      {"change",
       [](I& i, int64_t v) {
         i.MftHardlinkData.MftCommonHardlinkData.LastChangeDate = TVellFileTime(v);
       }},
      {"every field at once",
       [](I& i, int64_t v) {
         auto& c = i.MftHardlinkData.MftCommonHardlinkData;
         c.MftRecordNumber = v;
         c.Attributes = static_cast<TAttributes>(v);
         c.CreationDate = TVellFileTime(Sum(c.LastChangeDate.ToInt64(), v));
         c.LastAccessDate = TVellFileTime(Sum(c.LastChangeDate.ToInt64(), ~v));
         i.MftFileSizeData = {v, Sum(v, v), v ^ 1};
         i.NumberOfHardlinks = static_cast<int32_t>(v);
       }},
  };
  for (const TField& field : fields) {
    for (const auto parent : {TEntryArena::TParent::Stored, TEntryArena::TParent::FromList}) {
      SCOPED_TRACE(field.What);
      // A file table's records are read with their list's key as parent.
      const int64_t key = 5;
      auto arena = std::make_shared<TEntryArena>(parent);
      detail::TEntryChunkWriter writer(arena);
      std::vector<TMftItemData> items;
      std::vector<TEntryRef> refs;
      std::vector<TEntryRef> written;
      // Enough records to fill the arena's first chunks (4 KB and on) and
      // a few of the chunk writer's to their ends, every value in turn.
      for (size_t n = 0; n < 2500; ++n) {
        TMftItemData item =
            MakeStoredFile(1000 + static_cast<int64_t>(n), key, std::string(1 + n % 7, 'v'));
        field.Set(item, values[n % values.size()]);
        items.push_back(item);
        refs.push_back(arena->Append(item));
        const auto& common = item.MftHardlinkData.MftCommonHardlinkData;
        written.push_back(writer.Append(
            {item.MftHardlinkData.MftUniqueHardlinkData.Name, false, common.Attributes,
             common.MftRecordNumber, key, common.CreationDate.ToInt64(),
             common.LastChangeDate.ToInt64(), common.LastAccessDate.ToInt64(),
             item.MftFileSizeData.Size, item.MftFileSizeData.SizeOnDisk,
             item.MftFileSizeData.ADSSizeOnDisk, item.NumberOfHardlinks}));
      }
      writer.Seal();
      for (TEntryRef& ref : written)
        ref = writer.GlobalRef(ref);
      for (const std::vector<TEntryRef>* list : {&refs, &written}) {
        std::vector<TEntryArena::TListedRecord> run(list->size());
        arena->DecodeListedDown(*list, 0, list->size(), key, run.data());
        for (size_t i = 0; i < items.size(); ++i) {
          SCOPED_TRACE(i);
          const TMftItemData& item = items[i];
          const auto& common = item.MftHardlinkData.MftCommonHardlinkData;
          TMftEntryView view;
          arena->Decode((*list)[i], key, view);
          ASSERT_EQ(view.ToItemData(), item);
          TMftEntryView listed;
          arena->DecodeListed((*list)[i], key, listed);
          const TEntryArena::TListedRecord& down = run[items.size() - 1 - i];
          for (const auto& [name, number, parentFRN, attributes, size] :
               {std::tuple{listed.Name, listed.MftRecordNumber, listed.ParentFRN, listed.Attributes,
                           listed.Size},
                std::tuple{down.Name, down.MftRecordNumber, down.ParentFRN, down.Attributes,
                           down.Size}}) {
            EXPECT_EQ(name, item.MftHardlinkData.MftUniqueHardlinkData.Name);
            EXPECT_EQ(number, common.MftRecordNumber);
            EXPECT_EQ(parentFRN, key);
            EXPECT_EQ(attributes, common.Attributes);
            EXPECT_EQ(size, item.MftFileSizeData.Size);
          }
        }
      }
      EXPECT_GT(arena->GetExtent().Chunks, 3u);
    }
  }
}

TEST(IndexStorage, ListsThatGrowInStepWhileAFillWritesAreCompactedOnceItsWritersAreGone) {
  // A fill in ranges hands the files of many folders over in turn, so every
  // list outgrows its block at about the same time and the blocks left
  // behind are taken by no list again. While a chunk writer lives the
  // additions leave the lists where they grew; a compaction asked for
  // leaves the pool holding about what the lists hold, and every list reads
  // as it was.
  auto files = std::make_shared<TFileDictionary>();
  constexpr int cFolders = 2000;
  constexpr int cPerFolder = 100;
  std::unique_ptr<detail::TEntryChunkWriter> writer = files->MakeChunkWriter();
  std::vector<TWrittenEntry> written;
  std::map<int64_t, std::vector<std::string>> expected;
  for (int i = 0; i < cFolders * cPerFolder; ++i) {
    const int64_t parent = 100 + i % cFolders;
    const std::string name = "f" + std::to_string(i);
    detail::TEntryFields fields;
    fields.Name = name;
    fields.MftRecordNumber = 10000 + i;
    fields.ParentFRN = parent;
    written.push_back({parent, fields.MftRecordNumber, writer->Append(fields), 0});
    expected[parent].push_back(name);
    if (written.size() == 5000 || i + 1 == cFolders * cPerFolder) {
      writer->Seal();
      files->AddWrittenItems(*writer, written, 0, 0);
      written.clear();
    }
  }
  const auto namesOf = [&](int64_t pFolder) {
    std::vector<std::string> names;
    for (const TMftItemData& item : files->GetFolderFiles(pFolder)->GetList(0).ToItemData())
      names.push_back(item.MftHardlinkData.MftUniqueHardlinkData.Name);
    return names;
  };
  const size_t grown = files->GetMemoryUsage();
  files->CompactLists();
  const size_t compacted = files->GetMemoryUsage();
  // The lists hold 800 KB of references; the blocks they outgrew twice that.
  EXPECT_LT(compacted + 1'000'000, grown);
  for (const auto& [folder, names] : expected)
    ASSERT_EQ(namesOf(folder), names) << folder;
  EXPECT_EQ(files->FileCount(), size_t{cFolders} * cPerFolder);
  // A compacted pool is not moved again.
  writer.reset();
  files->CompactLists();
  EXPECT_EQ(files->GetMemoryUsage(), compacted);
}

TEST(IndexStorage, ChunkWritersOnThreadsShareTheCodesAndTheirChunksReadAsWritten) {
  // Four writers on threads of their own write records of many attribute
  // values and shapes (more than the arena names, so that some are stored)
  // while the table's own writer writes too; the table then takes their
  // chunks. Every record decodes as it was written, the chunks list their
  // records as an extent sees them, and an extent taken before the chunks
  // came still reads what it saw.
  auto files = std::make_shared<TFileDictionary>();
  constexpr int cWriters = 4;
  constexpr int cPerWriter = 6000;
  auto item = [](int pWriter, int pIndex) {
    std::mt19937_64 random(static_cast<uint64_t>(pWriter) * 1000003 + static_cast<uint64_t>(pIndex));
    TMftItemData made =
        MakeStoredFile(1000 + pWriter * cPerWriter + pIndex, 5 + pIndex % 7,
                       std::string(random() % 60, 'a' + pWriter) + std::to_string(pIndex));
    made.MftHardlinkData.MftCommonHardlinkData.Attributes =
        static_cast<TAttributes>(0x20 | (random() % 23) << 8);
    made.MftFileSizeData.Size = static_cast<int64_t>(random() >> (random() % 64));
    made.MftFileSizeData.SizeOnDisk = static_cast<int64_t>(random() % 3 == 0 ? random() : 0);
    made.NumberOfHardlinks = static_cast<int32_t>(1 + random() % 3);
    made.MftHardlinkData.MftCommonHardlinkData.CreationDate =
        TVellFileTime(133000000000000000 - static_cast<int64_t>(random() % 100000000000));
    if (pIndex % 500 == 0)
      made.MftHardlinkData.MftUniqueHardlinkData.Name += "\xE2\x84\xAA"; // folds to ASCII
    return made;
  };
  auto fields = [](const TMftItemData& pItem) {
    const auto& common = pItem.MftHardlinkData.MftCommonHardlinkData;
    const auto& unique = pItem.MftHardlinkData.MftUniqueHardlinkData;
    detail::TEntryFields made;
    made.Name = unique.Name;
    made.DOSName = unique.DOSName;
    made.Attributes = common.Attributes;
    made.MftRecordNumber = common.MftRecordNumber;
    made.ParentFRN = unique.ParentFRN;
    made.CreationDate = common.CreationDate.ToInt64();
    made.LastChangeDate = common.LastChangeDate.ToInt64();
    made.LastAccessDate = common.LastAccessDate.ToInt64();
    made.Size = pItem.MftFileSizeData.Size;
    made.SizeOnDisk = pItem.MftFileSizeData.SizeOnDisk;
    made.ADSSizeOnDisk = pItem.MftFileSizeData.ADSSizeOnDisk;
    made.NumberOfHardlinks = pItem.NumberOfHardlinks;
    return made;
  };
  files->AddItem(MakeStoredFile(10, 5, "before"));
  const TEntrySnapshotPtr before = files->GetFolderFiles(5);
  std::vector<std::unique_ptr<detail::TEntryChunkWriter>> writers;
  std::vector<std::vector<TWrittenEntry>> written(cWriters);
  for (int w = 0; w < cWriters; ++w)
    writers.push_back(files->MakeChunkWriter());
  std::vector<std::thread> threads;
  for (int w = 0; w < cWriters; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < cPerWriter; ++i) {
        if (i % 1000 == 0 && i > 0)
          writers[static_cast<size_t>(w)]->Seal(); // ranges of 1,000
        writers[static_cast<size_t>(w)]->ExpectAtRate(static_cast<size_t>(i % 1000 + 1),
                                                      static_cast<size_t>(999 - i % 1000));
        const TMftItemData made = item(w, i);
        written[static_cast<size_t>(w)].push_back(
            {made.MftHardlinkData.MftUniqueHardlinkData.ParentFRN,
             made.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber,
             writers[static_cast<size_t>(w)]->Append(fields(made)), 0});
      }
      writers[static_cast<size_t>(w)]->Seal();
    });
  for (int i = 0; i < 3000; ++i)
    files->AddItem(item(cWriters, i)); // the own writer meanwhile
  for (std::thread& thread : threads)
    thread.join();
  for (int w = 0; w < cWriters; ++w)
    files->AddWrittenItems(*writers[static_cast<size_t>(w)], written[static_cast<size_t>(w)], 0, 0);
  files->AddItem(MakeStoredFile(11, 5, "after"));

  // Every list in the order its entries came: the own writer's first, then
  // writer by writer.
  std::map<int64_t, std::vector<TMftItemData>> expected;
  expected[5].push_back(MakeStoredFile(10, 5, "before"));
  for (int i = 0; i < 3000; ++i) {
    const TMftItemData made = item(cWriters, i);
    expected[made.MftHardlinkData.MftUniqueHardlinkData.ParentFRN].push_back(made);
  }
  for (int w = 0; w < cWriters; ++w)
    for (int i = 0; i < cPerWriter; ++i) {
      const TMftItemData made = item(w, i);
      expected[made.MftHardlinkData.MftUniqueHardlinkData.ParentFRN].push_back(made);
    }
  expected[5].push_back(MakeStoredFile(11, 5, "after"));
  for (const auto& [folder, items] : expected) {
    const TEntrySnapshotPtr snapshot = files->GetFolderFiles(folder);
    ASSERT_EQ(snapshot->GetList(0).ToItemData(), items) << folder;
  }
  EXPECT_EQ(files->FileCount(), 3002u + cWriters * cPerWriter);

  // The chunks list exactly the records of the table (none wasted but what
  // a seal leaves unused), as the extent of a snapshot sees them.
  const TEntrySnapshotPtr all = files->CollectLists(nullptr, nullptr);
  const std::shared_ptr<const detail::TEntryArena>& arena = all->GetStorage();
  std::set<TEntryRef> listed;
  for (uint32_t chunk = 0; chunk < all->GetExtent().Chunks; ++chunk) {
    const detail::TChunkRecords records = arena->GetChunkRecords(chunk, all->GetExtent());
    for (uint32_t k = 0; k < records.Count; ++k)
      listed.insert(chunk << detail::TEntryArena::cOffsetBits | records.Start(k));
  }
  std::set<TEntryRef> referenced(all->GetAll().GetRefs().begin(), all->GetAll().GetRefs().end());
  EXPECT_EQ(listed, referenced);
  // The snapshot taken before the writers' chunks came reads what it held.
  ASSERT_EQ(before->GetEntryCount(), 1u);
  EXPECT_EQ(before->GetList(0).GetItem(0), MakeStoredFile(10, 5, "before"));
  for (uint32_t chunk = 0; chunk < before->GetExtent().Chunks; ++chunk)
    EXPECT_EQ(before->GetStorage()->GetChunkRecords(chunk, before->GetExtent()).Count, 1u);
}

TEST(IndexStorage, MoreRecordShapesThanTheArenaNamesRoundTrip) {
  // Dates of every length, sizes of each kind, streams and links: more
  // distinct shapes than the arena's codes, so the later ones store theirs.
  TFileDictionary table;
  std::vector<TMftItemData> expected;
  int64_t record = 100;
  for (int dateBytes = 1; dateBytes <= 8; ++dateBytes)
    for (const int64_t size : {int64_t{0}, int64_t{5000}, int64_t{-7}})
      for (const int64_t onDisk : {int64_t{0}, int64_t{8192}, int64_t{5000}, int64_t{12345}})
        for (const int64_t streams : {cMftNotComputed, int64_t{0}, int64_t{4096}})
          for (const int32_t links : {1, 2}) {
            TMftItemData item = MakeStoredFile(record, 5, "shape " + std::to_string(record));
            auto& c = item.MftHardlinkData.MftCommonHardlinkData;
            // A change this far (in ticks, an odd number) from the chunk's
            // first record takes dateBytes bytes.
            c.LastChangeDate = TVellFileTime(Sum(
                133000000000000000, dateBytes == 1 ? 1 : (int64_t{1} << (8 * dateBytes - 3)) + 1));
            c.LastAccessDate = c.LastChangeDate;
            item.MftFileSizeData = {size, onDisk, streams};
            item.NumberOfHardlinks = links;
            table.AddItem(item);
            expected.push_back(item);
            ++record;
          }
  ASSERT_GT(expected.size(), 255u);
  EXPECT_EQ(ItemsOf(table, 5), expected);
}

TEST(IndexStorage, AttributesBeyondTheCommonOnesSurviveCompaction) {
  // Renames leave dead records until the table copies the live ones to new
  // storage; the copy must keep the meaning of the attribute codes, and the
  // dates, which the copy stores against the base dates of other chunks.
  auto table = std::make_shared<TFileDictionary>();
  std::vector<TMftItemData> kept;
  for (int i = 0; i < 12; ++i) {
    TMftItemData item = MakeStoredFile(100 + i, 5, "kept-" + std::to_string(i));
    item.MftHardlinkData.MftCommonHardlinkData.Attributes = static_cast<TAttributes>(0x1000 + i);
    item.MftHardlinkData.MftCommonHardlinkData.LastChangeDate =
        TVellFileTime(i == 0   ? cMin
                      : i == 1 ? cMax
                               : 133000000000000000 + i * 987654321LL);
    table->AddItem(item);
    kept.push_back(item);
  }
  const std::string padding(300, 'p');
  table->AddItem(MakeStoredFile(99, 6, "churn-0"));
  constexpr int cChanges = 30000;
  for (int i = 1; i <= cChanges; ++i)
    ASSERT_TRUE(table->RenameItem(6, "churn-" + std::to_string(i - 1) + (i > 1 ? padding : ""),
                                  "churn-" + std::to_string(i) + padding));
  ASSERT_LT(table->GetMemoryUsage(), cChanges * padding.size() / 2) << "no compaction happened";
  EXPECT_EQ(ItemsOf(*table, 5), kept);
  // A value added after the copy gets a code of the new storage.
  TMftItemData later = MakeStoredFile(200, 5, "later");
  later.MftHardlinkData.MftCommonHardlinkData.Attributes = 0x2020;
  table->AddItem(later);
  kept.push_back(later);
  EXPECT_EQ(ItemsOf(*table, 5), kept);
}

TEST(IndexStorage, ListsKeepOrderFromInPlaceToHeapAndBack) {
  // A folder's list holds its first references in place and moves them to a
  // heap block as it grows; removal at each position keeps the others.
  for (size_t count = 1; count <= 7; ++count) {
    for (size_t removed = 0; removed < count; ++removed) {
      SCOPED_TRACE(testing::Message() << count << " entries, removing #" << removed);
      TFileDictionary table;
      std::vector<TMftItemData> expected;
      for (size_t i = 0; i < count; ++i) {
        expected.push_back(
            MakeStoredFile(100 + static_cast<int64_t>(i), 7, "e" + std::to_string(i)));
        table.AddItem(expected.back());
      }
      TMftItemData gone;
      ASSERT_TRUE(table.RemoveItem(7, "e" + std::to_string(removed), gone));
      EXPECT_EQ(gone, expected[removed]);
      expected.erase(expected.begin() + static_cast<ptrdiff_t>(removed));
      EXPECT_EQ(ItemsOf(table, 7), expected);
      expected.push_back(MakeStoredFile(300, 7, "again"));
      table.AddItem(expected.back());
      EXPECT_EQ(ItemsOf(table, 7), expected);
    }
  }
}

TEST(IndexStorage, AFolderWithAHundredThousandEntries) {
  constexpr int cCount = 100000;
  const auto name = [](int pIndex) { return "entry " + std::to_string(pIndex) + ".txt"; };
  TFileDictionary files;
  TFolderDictionary folders;
  TSubFolderDictionary subFolders;
  folders.AddFolder(MakeStoredFile(5, 5, "."));
  for (int i = 0; i < cCount; ++i) {
    files.AddItem(MakeStoredFile(1000000 + i, 5, name(i)));
    TMftItemData folder = MakeStoredFile(100 + i, 5, name(i));
    folder.MftHardlinkData.MftCommonHardlinkData.Attributes = 0x10;
    folders.AddFolder(folder);
    subFolders.AddSubFolder(5, 100 + i);
  }
  // Every hundredth file goes, from the end, then comes back under a new
  // name.
  constexpr int cStep = 100;
  TMftItemData removed;
  for (int i = cCount - 1; i >= 0; i -= cStep)
    ASSERT_TRUE(files.RemoveItem(5, name(i), removed));
  for (int i = cCount - 1; i >= 0; i -= cStep)
    files.AddItem(MakeStoredFile(1000000 + i, 5, "back " + name(i)));
  const TEntryList list = files.GetFolderFiles(5)->GetList(0);
  ASSERT_EQ(list.size(), static_cast<size_t>(cCount));
  EXPECT_EQ(files.FileCount(), static_cast<uint64_t>(cCount));
  size_t at = 0;
  for (int i = 0; i < cCount; ++i) {
    if ((cCount - 1 - i) % cStep != 0) {
      ASSERT_EQ(list.GetName(at++), name(i)) << i;
    }
  }
  for (int i = cCount - 1; i >= 0; i -= cStep)
    ASSERT_EQ(list.GetName(at++), "back " + name(i));

  const std::vector<int64_t> children = subFolders.GetSubFolders(5);
  ASSERT_EQ(children.size(), static_cast<size_t>(cCount));
  for (int i = 0; i < cCount; ++i)
    ASSERT_EQ(children[static_cast<size_t>(i)], 100 + i) << "in the order added";
  EXPECT_EQ(folders.CollectSubFolders(std::vector<int64_t>{5}, true, nullptr)->GetEntryCount(),
            static_cast<size_t>(cCount));
  int64_t record = 0;
  EXPECT_TRUE(folders.TryGetSubFolder(5, name(cCount - 1), record));
  EXPECT_EQ(record, 100 + cCount - 1);
  // The tree follows removals of folders and their coming back.
  for (int i = 0; i < cCount; i += cStep)
    ASSERT_TRUE(folders.Remove(100 + i));
  EXPECT_FALSE(folders.TryGetSubFolder(5, name(0), record));
  EXPECT_TRUE(folders.TryGetSubFolder(5, name(1), record));
  EXPECT_EQ(folders.CollectSubFolders(std::vector<int64_t>{5}, true, nullptr)->GetEntryCount(),
            static_cast<size_t>(cCount - cCount / cStep));
  TMftItemData back = MakeStoredFile(100, 5, "back");
  back.MftHardlinkData.MftCommonHardlinkData.Attributes = 0x10;
  folders.AddFolder(back);
  EXPECT_TRUE(folders.TryGetSubFolder(5, "back", record));
  EXPECT_EQ(record, 100);
}

TEST(IndexStorage, RenamesThatChangeTheNameLengthKeepEveryOtherField) {
  // Lengths around the boundaries of the name's length prefix (63/64 and
  // 127/128 bytes with the DOS bit), and much longer and shorter again.
  const size_t lengths[] = {1, 63, 64, 127, 128, 300, 2, 8191, 8192, 5};
  TFileDictionary table;
  TMftItemData before = MakeStoredFile(50, 5, "neighbour before");
  TMftItemData entry = MakeStoredFile(51, 5, "x");
  TMftItemData after = MakeStoredFile(52, 5, "neighbour after");
  entry.MftHardlinkData.MftUniqueHardlinkData.DOSName = true;
  entry.NumberOfHardlinks = 2;
  entry.MftFileSizeData.ADSSizeOnDisk = 4096;
  table.AddItem(before);
  table.AddItem(entry);
  table.AddItem(after);
  std::string current = "x";
  for (const size_t length : lengths) {
    SCOPED_TRACE(length);
    const std::string next(length, static_cast<char>('a' + length % 26));
    ASSERT_TRUE(table.RenameItem(5, current, next));
    current = next;
    entry.MftHardlinkData.MftUniqueHardlinkData.Name = next;
    const std::vector<TMftItemData> items = ItemsOf(table, 5);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], before);
    EXPECT_EQ(items[1], after);
    EXPECT_EQ(items[2], entry) << "a rename appends the entry as it is now";
  }
}

TEST(IndexStorage, ListsGrownTogetherMoveToAFreshPoolAndKeepTheirEntries) {
  // A fill that meets every folder in turn grows all lists together: the
  // blocks they outgrow find no taker, and the table moves its lists to a
  // fresh pool. A list of its own (above the pool's classes) and one that
  // was emptied stay as they are.
  constexpr int cFolders = 20000;
  constexpr int cRounds = 19;
  TFileDictionary table;
  std::vector<std::vector<std::string>> names(cFolders);
  int64_t record = 1000000;
  for (int round = 0; round < cRounds; ++round)
    for (int folder = 0; folder < cFolders; ++folder) {
      names[folder].push_back(std::to_string(round));
      table.AddItem(MakeStoredFile(record++, 100 + folder, names[folder].back()));
    }
  for (int i = 0; i < 5000; ++i) {
    names[0].push_back("long " + std::to_string(i));
    table.AddItem(MakeStoredFile(record++, 100, names[0].back()));
  }
  TMftItemData removed;
  for (int round = 0; round < cRounds; ++round)
    ASSERT_TRUE(table.RemoveItem(101, std::to_string(round), removed));
  names[1].clear();
  // The blocks of 4, 6, 9 and 13 references that each list outgrew would
  // leave 128 bytes per folder unused.
  TIndexMemoryBreakdown breakdown;
  table.AddMemoryBreakdown(breakdown);
  EXPECT_LT(breakdown.ListSlack, size_t{cFolders} * 40) << "the lists' pool was not compacted";
  const TEntrySnapshotPtr snapshot = table.CollectLists(nullptr, nullptr);
  ASSERT_EQ(snapshot->GetListCount(), size_t{cFolders - 1});
  for (size_t l = 0; l < snapshot->GetListCount(); ++l) {
    const TEntryList list = snapshot->GetList(l);
    const std::vector<std::string>& wanted = names[static_cast<size_t>(list.GetKey() - 100)];
    ASSERT_EQ(list.size(), wanted.size()) << list.GetKey();
    for (size_t i = 0; i < list.size(); ++i)
      ASSERT_EQ(list.GetName(i), wanted[i]) << list.GetKey();
  }
}

TEST(IndexStorage, AListGrowsToTheNextClassOfThePoolAndThenByHalf) {
  const auto& classes = detail::TListPool::cCapacities;
  for (size_t capacity = 0; capacity <= 2 * detail::TListPool::cMaxPooled; ++capacity) {
    const auto above = std::upper_bound(classes.begin(), classes.end(), capacity);
    const size_t expected = above != classes.end() ? *above : capacity + capacity / 2;
    ASSERT_EQ(detail::TListPool::NextCapacity(capacity), expected) << capacity;
  }
  // Every class's blocks are carved and taken back as blocks of that class.
  detail::TListPool pool;
  for (const uint32_t capacity : classes) {
    void* block = pool.Allocate(capacity);
    pool.Free(block, capacity);
    EXPECT_EQ(pool.Allocate(capacity), block) << capacity;
  }
}

TEST(IndexStorage, CompactListAgreesWithAVector) {
  // Past the pool's largest class, so the list also moves to a heap block.
  std::mt19937_64 random(33);
  detail::TListPool pool;
  detail::TCompactList<uint32_t> list;
  std::vector<uint32_t> reference;
  for (int step = 0; step < 16000; ++step) {
    if (reference.empty() || random() % 4 != 0) {
      const auto value = static_cast<uint32_t>(random());
      list.push_back(value, pool);
      reference.push_back(value);
    } else {
      const size_t at = random() % reference.size();
      list.erase(list.begin() + at);
      reference.erase(reference.begin() + static_cast<ptrdiff_t>(at));
    }
    ASSERT_EQ(list.size(), reference.size());
    ASSERT_GE(list.capacity(), list.size());
    if (step % 97 == 0 || reference.size() <= 8) {
      ASSERT_EQ(std::vector<uint32_t>(list.begin(), list.end()), reference) << step;
    }
  }
  detail::TCompactList<uint32_t> moved(std::move(list));
  EXPECT_EQ(std::vector<uint32_t>(moved.begin(), moved.end()), reference);
  EXPECT_TRUE(list.empty());
  list = std::move(moved);
  EXPECT_EQ(std::vector<uint32_t>(list.begin(), list.end()), reference);
  EXPECT_GT(list.capacity(), detail::TListPool::cMaxPooled);
  list.Release(pool);
  EXPECT_TRUE(list.empty());
}

TEST(IndexStorage, ChildListsAgreeWithAPlainMapAndReuseFreedNodes) {
  std::mt19937_64 random(20261216);
  detail::TChildLists lists;
  std::map<int64_t, std::vector<int64_t>> reference;
  const auto check = [&] {
    for (const auto& [parent, children] : reference)
      ASSERT_EQ(lists.Children(parent), children) << parent;
    ASSERT_EQ(lists.ListCount(), reference.size());
  };
  // Children beyond 32 bits are kept aside: they too must come back in order.
  const int64_t wideChildren[] = {-1, int64_t{UINT32_MAX}, int64_t{1} << 40, cMin, cMax};
  for (int step = 0; step < 30000; ++step) {
    const int64_t parent = static_cast<int64_t>(random() % 40) - 3;
    const uint64_t draw = random() % 30;
    const int64_t child = draw < 25 ? static_cast<int64_t>(draw) : wideChildren[draw - 25];
    if (random() % 2 == 0) {
      lists.Append(parent, child);
      reference[parent].push_back(child);
    } else {
      auto found = reference.find(parent);
      bool had = false;
      if (found != reference.end()) {
        auto position = std::find(found->second.begin(), found->second.end(), child);
        if (position != found->second.end()) {
          found->second.erase(position);
          had = true;
          if (found->second.empty())
            reference.erase(found);
        }
      }
      EXPECT_EQ(lists.Remove(parent, child, true), had);
    }
    if (step % 1000 == 0)
      check();
  }
  check();
  // Emptied and filled again, the lists take no more room: freed nodes are
  // reused.
  for (auto& [parent, children] : reference)
    for (const int64_t child : children)
      ASSERT_TRUE(lists.Remove(parent, child, false));
  EXPECT_EQ(lists.ListCount(), reference.size()) << "emptied lists stay when asked";
  for (const auto& [parent, children] : reference)
    EXPECT_TRUE(lists.Children(parent).empty());
  const size_t bytes = lists.AllocatedBytes();
  for (const auto& [parent, children] : reference)
    for (const int64_t child : children)
      lists.Append(parent, child);
  check();
  EXPECT_EQ(lists.AllocatedBytes(), bytes);
}

} // namespace
} // namespace norvane
