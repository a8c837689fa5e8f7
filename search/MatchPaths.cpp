// The paths of a search's matches (MatchPaths.h).
#include "search/MatchPaths.h"

#include "model/search/Lists.h"
#include "ntfs/MftResultItems.h"
#include "ntfs/NtfsInterfaces.h"
#include "services/Localization.h"

#include <optional>
#include <unordered_map>

namespace norvane {

// Adds to pCount rather than setting it, and hands the path of each counted row to pPaths when
// that is given; a slot without an item is neither counted nor listed. A list that is not a
// TSearchResultList is walked item by item. Otherwise the runs are walked, and folder paths are
// kept in a map keyed by root and record, so that equal record numbers under two roots stay apart.
void CollectMatches(TResultList& pList, TMatchPaths* pPaths, size_t& pCount) {
  auto* rows = dynamic_cast<TSearchResultList*>(&pList);
  if (!rows) {
    for (const auto& item : pList.ToArray()) {
      if (!item)
        continue;
      ++pCount;
      if (pPaths)
        pPaths->AddFull(item->GetFullPath());
    }
    return;
  }
  struct TFolderKey {
    const IMftRoot* Root;
    int64_t Record;
    bool operator==(const TFolderKey&) const = default;
  };
  struct TFolderHash {
    size_t operator()(const TFolderKey& pKey) const noexcept {
      return std::hash<const void*>()(pKey.Root) ^ std::hash<int64_t>()(pKey.Record) * 31;
    }
  };
  // The printed path of each folder (ending with the separator); absent
  // when it is not known yet.
  std::unordered_map<TFolderKey, std::optional<std::string>, TFolderHash> folders;
  const std::string calculating = TLocalization::TranslateText("calculating...");
  for (const TResultRun& run : rows->GetRuns()) {
    auto* batch = dynamic_cast<TMftResultBatch*>(run.Block.get());
    IMftRoot* mft = batch ? dynamic_cast<IMftRoot*>(batch->Root().get()) : nullptr;
    const std::optional<std::string>* folder = nullptr;
    int64_t folderRecord = 0;
    for (uint32_t i = 0; i < run.Count; ++i) {
      if (!run.Block && !run.Items[i])
        continue;
      ++pCount;
      if (!pPaths)
        continue;
      const uint32_t row = run.Begin + i;
      if (!mft || batch->MadeItem(row) ||
          batch->Name(row).find('/') != std::string_view::npos) {
        pPaths->AddFull(run.Item(i)->GetFullPath());
        continue;
      }
      const int64_t parent = batch->Parent(row);
      if (!folder || folderRecord != parent) {
        auto [slot, added] = folders.try_emplace(TFolderKey{mft, parent});
        if (added) {
          // A path still being calculated leaves the slot empty. The slot stays in the map, so
          // later rows of that folder go to their items in this call without asking the root
          // again.
          std::string path = mft->GetFullPathOfRecord(parent, {});
          if (path != calculating)
            slot->second = pPaths->Shown(path);
        }
        // The pointer survives later insertions, because unordered_map does not move its elements
        // when it grows. Neighbouring rows of one folder thus skip the lookup.
        folder = &slot->second;
        folderRecord = parent;
      }
      if (folder->has_value())
        pPaths->Add(**folder, batch->Name(row));
      else
        pPaths->AddFull(run.Item(i)->GetFullPath());
    }
  }
}

} // namespace norvane
