// Counters of where an index's bytes go (names, the rest of the records,
// references, hash slots, child lists, slack), per entry, for the benchmarks
// that fill index tables.
#pragma once

#include "ntfs/IndexTables.h"

#include <benchmark/benchmark.h>
#include <memory>

namespace norvane::bench {

/// The breakdown of the file and folder tables (either may be null or of
/// another class, then left out).
inline TIndexMemoryBreakdown BreakdownOf(const std::shared_ptr<IFileDictionary>& pFiles,
                                         const std::shared_ptr<IFolderDictionary>& pFolders) {
  TIndexMemoryBreakdown breakdown;
  if (const auto* files = dynamic_cast<const TFileDictionary*>(pFiles.get()))
    files->AddMemoryBreakdown(breakdown);
  if (const auto* folders = dynamic_cast<const TFolderDictionary*>(pFolders.get()))
    folders->AddMemoryBreakdown(breakdown);
  return breakdown;
}

/// One counter per part, in bytes per entry of pEntries.
inline void SetBreakdownCounters(benchmark::State& pState, const TIndexMemoryBreakdown& pBreakdown,
                                 double pEntries) {
  if (pEntries <= 0)
    return;
  const auto per = [&](size_t pBytes) { return static_cast<double>(pBytes) / pEntries; };
  pState.counters["b.names"] = per(pBreakdown.NameBytes);
  pState.counters["b.fields"] = per(pBreakdown.FieldBytes);
  pState.counters["b.dead"] = per(pBreakdown.DeadBytes);
  pState.counters["b.storage_slack"] = per(pBreakdown.StorageSlack);
  pState.counters["b.name_filters"] = per(pBreakdown.NameFilterBytes);
  pState.counters["b.refs"] = per(pBreakdown.ReferenceBytes);
  pState.counters["b.list_slack"] = per(pBreakdown.ListSlack);
  pState.counters["b.hash"] = per(pBreakdown.HashBytes);
  pState.counters["b.child_lists"] = per(pBreakdown.ChildListBytes);
  pState.counters["b.other"] = per(pBreakdown.OtherBytes);
}

} // namespace norvane::bench
