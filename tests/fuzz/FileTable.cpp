// Feeds arbitrary entries to the file table the way a fill hands them over:
// in batches of varying size, spread over a few folders (narrow and wide
// record numbers), with runs that repeat an entry so that lists grow through
// the pool's block sizes and the storage through many chunks. Every entry
// must then read back exactly as it was added, in the order of its folder.
// A second table takes the same entries as a parallel fill writes them: two
// chunk writers (one per "parser") write ranges of them, told to expect
// what the input says (bytes, or the rate so far), sealed at each range's
// end, and the table takes the ranges in order; it must read back exactly
// as the first, list for list. Between ranges its lists may be compacted,
// the chunks given back kept (as a fill keeps them) until the ranges are in.
// The fields a search's match keeps must read as the whole entry does, and
// every place of a storage chunk must map to the record it lies in, and a
// complete chunk's name filter must hold every text its names hold.
// The tables expect some folders or none (as a fill's do): the room for
// their lists is made by the first change, or asked for between two ranges.
// A read outside the table's memory, a lost or changed entry is a finding.
#include "ntfs/IndexTables.h"
#include "ntfs/detail/IndexArena.h"
#include "ntfs/detail/NameFilter.h"
#include "ntfs/detail/StorageChunks.h"
#include "foundation/AsciiText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

using namespace norvane;

namespace {

/// Takes values from the input; zeros once it is used up.
class TInput {
public:
  TInput(const uint8_t* pData, size_t pSize) : fData(pData), fSize(pSize) {}
  bool Empty() const noexcept { return fPosition >= fSize; }
  uint8_t Byte() noexcept { return fPosition < fSize ? fData[fPosition++] : 0; }
  int64_t Value(unsigned pBytes) noexcept {
    uint64_t value = 0;
    for (unsigned i = 0; i < pBytes; ++i)
      value = (value << 8) | Byte();
    // Small values sign-extended, so that negative ones come too.
    if (pBytes < 8 && (value >> (8 * pBytes - 1)) != 0)
      value |= ~uint64_t{0} << (8 * pBytes);
    return static_cast<int64_t>(value);
  }

private:
  const uint8_t* fData;
  size_t fSize;
  size_t fPosition = 0;
};

TMftItemData ReadItem(TInput& pInput, int64_t pRecord) {
  static constexpr int64_t cParents[] = {5, 16, 17, 4095, 70000, int64_t{1} << 40};
  TMftItemData item;
  const uint8_t control = pInput.Byte();
  auto& common = item.MftHardlinkData.MftCommonHardlinkData;
  auto& unique = item.MftHardlinkData.MftUniqueHardlinkData;
  unique.ParentFRN = cParents[control % std::size(cParents)];
  unique.DOSName = (control & 0x80) != 0;
  common.MftRecordNumber = pRecord + pInput.Value(1);
  common.Attributes = (control & 0x40) != 0 ? static_cast<TAttributes>(pInput.Value(4))
                                            : TAttributes{0x20} | (control & 0x7);
  const int64_t change = 134100000000000000 + pInput.Value(3) * 10000000;
  common.LastChangeDate = TVellFileTime(change);
  // Any 64-bit date may come; the sum wraps instead of overflowing.
  const auto plus = [&](int64_t pOffset) {
    return static_cast<int64_t>(static_cast<uint64_t>(change) + static_cast<uint64_t>(pOffset));
  };
  common.CreationDate = TVellFileTime((control & 0x20) != 0 ? plus(pInput.Value(4)) : change);
  common.LastAccessDate = TVellFileTime((control & 0x10) != 0 ? plus(pInput.Value(8)) : change);
  item.MftFileSizeData.Size = pInput.Value(3);
  item.MftFileSizeData.SizeOnDisk =
      (control & 0x08) != 0 ? pInput.Value(4) : (item.MftFileSizeData.Size + 4095) & ~int64_t{4095};
  item.MftFileSizeData.ADSSizeOnDisk = (control & 0x04) != 0 ? pInput.Value(2) : cMftNotComputed;
  item.NumberOfHardlinks = (control & 0x02) != 0 ? static_cast<int32_t>(pInput.Value(2)) : 1;
  const size_t length = pInput.Byte() % 80;
  for (size_t i = 0; i < length; ++i)
    unique.Name.push_back(static_cast<char>(pInput.Byte()));
  return item;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  TInput input(pData, pSize);
  const size_t batch = 1 + input.Byte() % 64;
  std::vector<TMftItemData> items;
  int64_t record = 100;
  while (!input.Empty() && items.size() < 200000) {
    // A run of up to 256 copies of one entry (record numbers counting on).
    const size_t copies = 1 + input.Byte();
    const TMftItemData item = ReadItem(input, record);
    for (size_t i = 0; i < copies; ++i) {
      items.push_back(item);
      items.back().MftHardlinkData.MftCommonHardlinkData.MftRecordNumber += static_cast<int64_t>(i);
    }
    record += static_cast<int64_t>(copies) + 1;
  }

  TFileDictionary files(batch % 3 == 0 ? 0 : batch * 64);
  for (size_t i = 0; i < items.size(); i += batch)
    files.AddItems(
        std::span<const TMftItemData>(items).subspan(i, std::min(batch, items.size() - i)));
  if (files.FileCount() != items.size())
    std::abort();

  // The same entries through chunk writers, ranges of `batch` entries
  // taken in turn by two writers, each range sealed before the table takes
  // it.
  TFileDictionary written(batch % 2 == 0 ? 0 : batch * 64);
  {
    std::optional<detail::TStorageChunkKeep> keep;
    if (batch % 4 < 2)
      keep.emplace();
    std::unique_ptr<detail::TEntryChunkWriter> writers[2] = {written.MakeChunkWriter(),
                                                             written.MakeChunkWriter()};
    const size_t expect = input.Byte(); // 0: no hint; else bytes a range is told to expect
    size_t range = 0;
    for (size_t i = 0; i < items.size(); i += batch, ++range) {
      detail::TEntryChunkWriter& writer = *writers[range % 2];
      // An even hint is bytes to expect, an odd one asks for the rate of
      // the range so far (as the fill's parsers do).
      if (expect != 0 && expect % 2 == 0)
        writer.ExpectBytes(expect * 16);
      std::vector<TWrittenEntry> entries;
      for (size_t k = i; k < std::min(i + batch, items.size()); ++k) {
        const TMftItemData& item = items[k];
        const auto& common = item.MftHardlinkData.MftCommonHardlinkData;
        const auto& unique = item.MftHardlinkData.MftUniqueHardlinkData;
        if (expect % 2 == 1)
          writer.ExpectAtRate(k - i + 1, std::min(i + batch, items.size()) - k - 1);
        detail::TEntryFields fields;
        fields.Name = unique.Name;
        fields.DOSName = unique.DOSName;
        fields.Attributes = common.Attributes;
        fields.MftRecordNumber = common.MftRecordNumber;
        fields.ParentFRN = unique.ParentFRN;
        fields.CreationDate = common.CreationDate.ToInt64();
        fields.LastChangeDate = common.LastChangeDate.ToInt64();
        fields.LastAccessDate = common.LastAccessDate.ToInt64();
        fields.Size = item.MftFileSizeData.Size;
        fields.SizeOnDisk = item.MftFileSizeData.SizeOnDisk;
        fields.ADSSizeOnDisk = item.MftFileSizeData.ADSSizeOnDisk;
        fields.NumberOfHardlinks = item.NumberOfHardlinks;
        entries.push_back({unique.ParentFRN, common.MftRecordNumber, writer.Append(fields),
                           static_cast<uint32_t>(k % 2)});
      }
      writer.Seal();
      if (range == 1)
        written.ReserveExpectedLists();
      // Each range marked as a fill marks its files; a range of the other
      // kind is taken by nothing.
      written.AddWrittenItems(writer, entries, 6, 0);
      written.AddWrittenItems(writer, entries, 6, 2);
      if (range % 3 == 2)
        written.CompactLists();
    }
  }
  if (written.FileCount() != items.size())
    std::abort();

  std::map<int64_t, std::vector<const TMftItemData*>> byFolder;
  for (const TMftItemData& item : items)
    byFolder[item.MftHardlinkData.MftUniqueHardlinkData.ParentFRN].push_back(&item);
  for (const auto& [folder, expected] : byFolder) {
    const TEntrySnapshotPtr snapshot = files.GetFolderFiles(folder);
    if (!snapshot || snapshot->GetListCount() != 1)
      std::abort();
    const TEntryList list = snapshot->GetList(0);
    if (list.size() != expected.size())
      std::abort();
    for (size_t i = 0; i < list.size(); ++i) {
      if (!(list.GetItem(i) == *expected[i]))
        std::abort();
      // What a result row keeps, read without the dates.
      const TMftEntryView whole = list.GetEntry(i);
      const TMftEntryView listed = list.GetListedFields(i);
      if (listed.Name != whole.Name || listed.DOSName != whole.DOSName ||
          listed.Attributes != whole.Attributes ||
          listed.MftRecordNumber != whole.MftRecordNumber || listed.ParentFRN != whole.ParentFRN ||
          listed.Size != whole.Size)
        std::abort();
    }
    // The same fields decoded as runs from the last down, the records below
    // each run read ahead: a run that ends anywhere in the list.
    const std::span<const TEntryRef> refs = list.GetRefs();
    const size_t runEnd = refs.size() - refs.size() / 3;
    std::vector<detail::TEntryArena::TListedRecord> run(runEnd);
    list.GetStorage()->DecodeListedDown(refs, 0, runEnd, list.GetKey(), run.data());
    for (size_t k = 0; k < runEnd; ++k) {
      const TMftEntryView whole = list.GetEntry(runEnd - 1 - k);
      if (run[k].Name != whole.Name || run[k].Attributes != whole.Attributes ||
          run[k].MftRecordNumber != whole.MftRecordNumber || run[k].ParentFRN != whole.ParentFRN ||
          run[k].Size != whole.Size)
        std::abort();
    }
    const TEntrySnapshotPtr other = written.GetFolderFiles(folder);
    if (!other || other->GetListCount() != 1 || other->GetList(0).size() != expected.size())
      std::abort();
    for (size_t i = 0; i < expected.size(); ++i)
      if (!(other->GetList(0).GetItem(i) == *expected[i]))
        std::abort();
  }
  // Each place of a storage chunk lies in the record that begins last at
  // or before it, found from any record before it.
  const TEntrySnapshotPtr walk = files.CollectListsForWalk(nullptr, nullptr);
  if (walk->GetEntryCount() != items.size() || files.CollectListsForWalk(nullptr, nullptr) != walk)
    std::abort();
  // A walk's matches, listed from the last entry down (and up), read as
  // the whole entries do with the folder found from the one listed before.
  const TEntryList all = walk->GetAll();
  size_t down = SIZE_MAX;
  size_t up = SIZE_MAX;
  for (size_t i = all.size(); i-- > 0;) {
    const TMftEntryView whole = all.GetEntry(i);
    const size_t j = all.size() - 1 - i;
    const TMftEntryView wholeUp = all.GetEntry(j);
    const TMftEntryView listed = all.GetListedFields(i, down);
    const TMftEntryView listedUp = all.GetListedFields(j, up);
    if (listed.Name != whole.Name || listed.ParentFRN != whole.ParentFRN ||
        listed.MftRecordNumber != whole.MftRecordNumber || listed.Size != whole.Size ||
        listed.Attributes != whole.Attributes || listedUp.ParentFRN != wholeUp.ParentFRN ||
        listedUp.Name != wholeUp.Name)
      std::abort();
  }
  const detail::TArenaExtent extent = walk->GetExtent();
  const std::shared_ptr<const detail::TEntryArena>& arena = walk->GetStorage();
  for (uint32_t chunk = 0; chunk < extent.Chunks; ++chunk) {
    const detail::TChunkRecords records = arena->GetChunkRecords(chunk, extent);
    // A complete chunk's name filter holds every text of three characters
    // that its names hold (ASCII case ignored).
    const uint64_t* const filter = arena->NameFilter(chunk, extent);
    if ((filter == nullptr) != (chunk == extent.WritingChunk))
      std::abort();
    for (uint32_t k = 0; k < records.Count; ++k) {
      const uint32_t end = k + 1 < records.Count ? records.Start(k + 1) : records.Used;
      for (const uint32_t from : {0u, k / 2, k > 30 ? k - 30 : 0u, k})
        if (records.RecordAt(records.Start(k), from) != k || records.RecordAt(end - 1, from) != k)
          std::abort();
      if (!filter)
        continue;
      const TEntryRef ref = chunk << detail::TEntryArena::cOffsetBits | records.Start(k);
      const std::string_view name = arena->NameAt(ref);
      for (size_t i = 0; i + 3 <= name.size(); ++i) {
        std::string text(name.substr(i, 3));
        for (char& c : text)
          c = static_cast<char>(kAsciiLower[static_cast<unsigned char>(c)]);
        if (!detail::TNameFilter::MayHold(filter, text))
          std::abort();
      }
    }
  }
  return 0;
}
