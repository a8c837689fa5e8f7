// Feeds arbitrary names to the index's name ranks: the input's lines are
// names of a file table (the first one kept out of it), the table is ranked,
// and the ranks must order the records as the natural comparison orders
// their names (identical names alike), a ranked name found by its text must
// land on its rank, and the kept-out name must be placed where the
// comparison puts it among the ranked ones; a crash or a disagreement is a
// finding.
#include "foundation/NaturalOrder.h"
#include "ntfs/IndexTables.h"
#include "search/NameRank.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace norvane;

namespace {

TMftItemData FuzzedFile(int64_t pRecord, std::string_view pName) {
  TMftItemData item;
  item.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber = pRecord;
  item.MftHardlinkData.MftCommonHardlinkData.Attributes = 0x20;
  item.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = 5 + pRecord % 7;
  item.MftHardlinkData.MftUniqueHardlinkData.Name = std::string(pName);
  item.NumberOfHardlinks = 1;
  return item;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  const std::string_view input(reinterpret_cast<const char*>(pData), pSize);
  std::vector<std::string_view> names;
  for (size_t at = 0; at <= input.size() && names.size() < 4000;) {
    size_t end = input.find('\n', at);
    if (end == std::string_view::npos)
      end = input.size();
    if (end > at && end - at <= 300)
      names.push_back(input.substr(at, end - at));
    at = end + 1;
  }
  if (names.size() < 2)
    return 0;
  const std::string_view outsider = names.front();
  auto table = std::make_shared<TFileDictionary>();
  for (size_t i = 1; i < names.size(); ++i)
    table->AddItem(FuzzedFile(static_cast<int64_t>(100 + i), names[i]));
  const std::shared_ptr<const TNameRanking> ranking = TNameRanking::Make(*table);
  if (!ranking)
    std::abort();

  const TEntrySnapshotPtr snapshot = table->CollectLists(nullptr, nullptr);
  const std::shared_ptr<const detail::TEntryArena>& storage = snapshot->GetStorage();
  std::vector<std::pair<std::string_view, TEntryRef>> rows;
  for (const TEntryRef ref : snapshot->GetAll().GetRefs())
    rows.emplace_back(storage->NameAt(ref), ref);
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return CompareTextNatural(a.first, b.first) < 0;
  });
  TNameRuler ruler(ranking);
  uint32_t before = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const uint32_t rank = ruler.RankOf(rows[i].second);
    if (rank == TNameRanking::cNoRank)
      std::abort();
    if (i > 0 && rank != before + (rows[i].first == rows[i - 1].first ? 0 : 1))
      std::abort();
    if (ruler.KeyOfName(rows[i].first) != 2 * uint64_t{rank} + 1)
      std::abort();
    before = rank;
  }
  // The kept-out name: after every ranked name before it, before every one
  // after it, on the rank of an identical one.
  const uint64_t key = ruler.KeyOfName(outsider);
  for (const auto& [name, ref] : rows) {
    const uint64_t ranked = 2 * uint64_t{ruler.RankOf(ref)} + 1;
    const int order = CompareTextNatural(name, outsider);
    if ((order < 0 && !(ranked < key)) || (order > 0 && !(ranked > key)) ||
        (order == 0 && ranked != key))
      std::abort();
  }
  return 0;
}
