// Speed of the index search over 1,000,000 entries (NORVANE_SEARCH_BENCH_ENTRIES
// for another count): an enumeration-filled root over an empty folder whose
// tables are then filled with a generated volume (realistic names, 10 to 50
// files per folder, nested folders), and queries parsed from the search box's
// language: a plain word (a name substring), a wildcard, a regular expression
// and a plain word that no name holds.
//
// Two measurements per query:
// - Loop: the walk the search's work items do, measured apart from the
//   search object: one std::thread per processor this process may run on
//   takes chunks of the table snapshots; where the condition begins with a
//   name test, the snapshot's name scan (the search's own) tells which
//   entries' names are to be tested, and only those are; the wrapper is
//   re-pointed at each entry tested and the condition evaluated (no result
//   items). This is the cost of the scan, the wrapper and the conditions.
// - Search: the real search (TMftSearch::Start over the root on its own
//   pool, until ssFinished), with the matches counted in its main result
//   list; result items included.
// - Every entry: the real search for "*", every entry a match: the cost
//   of the road from a match into the result list (ns_per_match).
// - Sub-folder: the real search over one small folder of the index (100
//   entries below it: 16 files and 4 sub-folders of 20 files each), with
//   and without its sub-folders: what searching a small folder of a large
//   volume costs.
// Counters: items_per_second (entries per second), matches, ms per query
// (the benchmark's time); heap_bytes_per_match, what the heap holds more per
// match once the search's result list is complete (its result blocks, the
// list's runs; no item is made for a match until asked for), the memory that
// rows are cut from beside the heap counted in (shared_row_bytes_per_match
// alone); list_bytes_per_match, the rows' bytes as the list counts them;
// process_cpu_ms, the CPU time of every thread per search. Names: ns_per_name
// of reading every match's name from its item (the items made first,
// untimed) and from the list's rows (what a sort by name reads).
#include "bench/BenchIndex.h"
#include "bench/BenchNames.h"
#include "concurrency/ThreadingWorkItems.h"
#include "model/ModelServices.h"
#include "model/search/Lists.h"
#include "ntfs/CustomRoots.h"
#include "ntfs/IndexReachability.h"
#include "ntfs/IndexTables.h"
#include "ntfs/MftRecords.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "platform/Threads.h"
#include "search/Expressions.h"
#include "search/MftItemDataWrapper.h"
#include "search/MftSearch.h"
#include "search/Patterns.h"
#include "search/QueryParser.h"
#include "search/SearchOptions.h"
#include "search/SearchServices.h"
#include "search/detail/NameScan.h"
#include "services/GlobalContainer.h"
#include "sources/SourcesServices.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <malloc.h>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

using bench::MakeName;

/// Entries of the index: 1,000,000, or NORVANE_SEARCH_BENCH_ENTRIES.
const size_t cEntries = [] {
  const char* given = std::getenv("NORVANE_SEARCH_BENCH_ENTRIES");
  return given && *given ? static_cast<size_t>(std::strtoull(given, nullptr, 10))
                         : size_t{1'000'000};
}();
/// Entries per chunk a thread takes at a time (the work items' chunk size
/// is of the same order).
constexpr size_t cChunk = 4096;

// ---------------------------------------------------------------------------
// The index

/// The root over an empty temporary folder, filled (on the calling thread),
/// then given the generated entries through its add.
struct TIndex : bench::TIndexRoot {
  TIndex();
  size_t Files = 0;
  size_t Folders = 0;
  /// The small folder's name below the root.
  static constexpr const char* cSmallFolder = "Small folder";
};

TIndex::TIndex() : TIndexRoot("norvane-search") {
  TIndex& made = *this;
  std::mt19937_64 random(20261216);
  constexpr int64_t cNow = 134100000000000000; // late 2025 as FILETIME
  constexpr int64_t cFiveYears = 5LL * 365 * 24 * 3600 * 10000000;
  auto stamp = [&](TMftItemData& pItem, int64_t pRecord, int64_t pParent, bool pFolder) {
    auto& common = pItem.MftHardlinkData.MftCommonHardlinkData;
    auto& unique = pItem.MftHardlinkData.MftUniqueHardlinkData;
    common.MftRecordNumber = pRecord;
    common.CreationDate = TVellFileTime(cNow - static_cast<int64_t>(random() % cFiveYears));
    common.LastChangeDate = TVellFileTime(common.CreationDate.ToInt64() +
                                          static_cast<int64_t>(random() % (cFiveYears / 4)));
    common.LastAccessDate = common.LastChangeDate;
    common.Attributes = pFolder ? 0x10 : (random() % 10 == 0 ? 0x21 : 0x20);
    unique.ParentFRN = pParent;
    unique.Name = MakeName(random, pRecord);
    pItem.NumberOfHardlinks = 1;
  };
  // Folders first: each below a random earlier folder (a tree some ten
  // levels deep), then 10 to 50 files in each.
  std::vector<int64_t> folders;
  const size_t folderCount = cEntries / 31;
  folders.reserve(folderCount);
  for (size_t i = 0; i < folderCount; ++i) {
    TMftItemData folder;
    const int64_t record = made.Root->NextUID();
    const int64_t parent =
        folders.empty() || random() % 50 == 0
            ? kRootFolderRecordNumber
            : folders[folders.size() - 1 - random() % std::min<size_t>(folders.size(), 40)];
    stamp(folder, record, parent, true);
    made.Root->AddItem(folder);
    folders.push_back(record);
  }
  made.Folders = folders.size();
  size_t total = folders.size();

  // The last 100 entries and their folder are the small folder's.
  const size_t generated = cEntries - 101;
  for (size_t f = 0; total < generated; f = (f + 1) % folders.size()) {
    const size_t count = std::min<size_t>(10 + random() % 41, generated - total);
    for (size_t i = 0; i < count; ++i) {
      TMftItemData file;
      stamp(file, made.Root->NextUID(), folders[f], false);
      const int64_t size = static_cast<int64_t>(random() % (int64_t{1} << (random() % 31)));
      file.MftFileSizeData.Size = size;
      file.MftFileSizeData.SizeOnDisk = (size + 4095) / 4096 * 4096;
      made.Root->AddItem(file);
    }
    total += count;
    made.Files += count;
  }
  // The small folder: 16 files and 4 sub-folders of 20 files each, 100
  // entries below it, counted in the million (a generator of its own keeps
  // the rest of the index as it was).
  random.seed(20261217);
  TMftItemData small;
  const int64_t smallRecord = made.Root->NextUID();
  stamp(small, smallRecord, kRootFolderRecordNumber, true);
  small.MftHardlinkData.MftUniqueHardlinkData.Name = TIndex::cSmallFolder;
  made.Root->AddItem(small);
  ++total;
  ++made.Folders;
  auto addFile = [&](int64_t pParent) {
    TMftItemData file;
    stamp(file, made.Root->NextUID(), pParent, false);
    file.MftFileSizeData.Size = 1000;
    file.MftFileSizeData.SizeOnDisk = 4096;
    made.Root->AddItem(file);
    ++made.Files;
    ++total;
  };
  for (int i = 0; i < 16; ++i)
    addFile(smallRecord);
  for (int f = 0; f < 4; ++f) {
    TMftItemData sub;
    const int64_t subRecord = made.Root->NextUID();
    stamp(sub, subRecord, smallRecord, true);
    made.Root->AddItem(sub);
    ++total;
    ++made.Folders;
    for (int i = 0; i < 20; ++i)
      addFile(subRecord);
  }
}

TIndex& Index() {
  static TIndex index;
  return index;
}

std::shared_ptr<IExpression> Parse(const std::string& pQuery) {
  TGrammarSettings settings;
  std::shared_ptr<IExpression> tree = TDSMExpressionParser(settings).Parse(pQuery);
  if (!tree)
    return nullptr;
  auto root = std::make_shared<TExpressionAnd>();
  root->Add(tree);
  root->Flatten(true);
  return root->Clone();
}

const char* const cQueries[] = {
    "report",                                        // plain word: name contains
    "IMG_2019*_1*.jpg",                              // wildcard
    "name:~^(report|photo)[-_ ].*\\.(jpg|pdf|txt)$", // regular expression
    "quokka",                                        // plain word no name holds
};
const char* const cQueryNames[] = {"plain substring", "wildcard", "regular expression",
                                   "plain word, no match", "no condition (the walk alone)"};
constexpr int64_t cWalkOnly = 4;

// ---------------------------------------------------------------------------
// The walk on every core, apart from the search object

struct TChunk {
  const TEntryList* List;
  size_t Begin;
  size_t End;
  bool Folders;
};

void BM_Loop(benchmark::State& pState) {
  TIndex& index = Index();
  // The last query is the walk without a condition: snapshots, chunks,
  // threads, the wrapper re-pointed and the name read.
  const bool walkOnly = pState.range(0) == cWalkOnly;
  const std::string query = walkOnly ? std::string() : cQueries[pState.range(0)];
  // Every processor the process may run on (as the search counts them: a
  // run under taskset gets as many threads as it has processors).
  const unsigned threads = pState.range(1) > 0 ? static_cast<unsigned>(pState.range(1))
                                               : static_cast<unsigned>(std::max(1, ProcessorCount()));
  const bool lazy = pState.range(2) != 0;
  pState.SetLabel(fmt::format("{}: {} ({} threads, {})", cQueryNames[pState.range(0)], query,
                              threads, lazy ? "entries decoded on demand" : "entries decoded"));
  std::shared_ptr<IExpression> tree = walkOnly ? nullptr : Parse(query);
  if (!tree && !walkOnly) {
    pState.SkipWithError("the query does not parse");
    return;
  }
  const auto* fast = dynamic_cast<const TBaseExpression*>(tree.get());
  // The search reads the stored names for what a name test requires.
  TNameTest nameTest;
  const bool byName = fast && fast->GetNameTest(nameTest);

  size_t matches = 0;
  size_t entries = 0;
  for (auto _ : pState) {
    // Snapshots as a work item takes them (part of the measured time).
    auto token = TCancellationToken::Construct();
    TEntrySnapshotPtr files = index.Root->GetFiles()->CollectLists(nullptr, token);
    TEntrySnapshotPtr folders = index.Root->GetFolders()->CollectFolders(nullptr, token);
    std::vector<TEntryList> lists;
    lists.reserve(files->GetListCount() + 1);
    for (size_t i = 0; i < files->GetListCount(); ++i)
      lists.push_back(files->GetList(i));
    lists.push_back(folders->GetAll());
    std::vector<TChunk> chunks;
    // Lists are small (one folder's files): chunks are runs of whole lists.
    for (const TEntryList& list : lists)
      for (size_t begin = 0; begin < list.size(); begin += cChunk)
        chunks.push_back(
            {&list, begin, std::min(list.size(), begin + cChunk), &list == &lists.back()});
    // One scan per snapshot, shared by the threads (made in the walk, as
    // the search makes it).
    std::unique_ptr<detail::TNameScan> fileScan;
    std::unique_ptr<detail::TNameScan> folderScan;
    if (byName) {
      fileScan = detail::TNameScan::Create(*files, detail::TNameRequirement::Of(nameTest));
      folderScan = detail::TNameScan::Create(*folders, detail::TNameRequirement::Of(nameTest));
    }

    std::atomic<size_t> next{0};
    std::atomic<size_t> found{0};
    std::atomic<size_t> walked{0};
    auto work = [&] {
      TMftItemDataWrapper wrapper(index.Root, false);
      size_t localFound = 0;
      size_t localWalked = 0;
      // Runs of chunks at a time keep the shared counter cold.
      constexpr size_t cRun = 64;
      for (;;) {
        const size_t first = next.fetch_add(cRun, std::memory_order_relaxed);
        if (first >= chunks.size())
          break;
        const size_t last = std::min(chunks.size(), first + cRun);
        for (size_t c = first; c < last; ++c) {
          const TChunk& chunk = chunks[c];
          detail::TNameScan* const scan = chunk.Folders ? folderScan.get() : fileScan.get();
          const TEntryRef* const refs = chunk.List->GetRefs().data();
          for (size_t i = chunk.End; i-- > chunk.Begin;) {
            if (scan) {
              // An entry the scan rules out fails the test unread (a
              // negated test passes it, read as any other).
              const uint64_t* candidates =
                  scan->Candidates(refs[i] >> detail::TEntryArena::cOffsetBits);
              if (candidates && !nameTest.Negated &&
                  !detail::TNameScan::IsCandidate(candidates, refs[i]))
                continue;
            }
            chunk.List->Prefetch(i >= 8 ? i - 8 : chunk.End);
            if (lazy)
              wrapper.Assign(*chunk.List, i, chunk.Folders);
            else
              wrapper.Assign(chunk.List->GetEntry(i));
            if (walkOnly) {
              localFound += wrapper.GetObjectNameView().size() > 40;
              continue;
            }
            const TMatchResultValue value =
                fast ? fast->MatchValue(wrapper) : tree->Matches(wrapper)->Value();
            localFound += value == TMatchResultValue::Match;
          }
          localWalked += chunk.End - chunk.Begin;
        }
      }
      found.fetch_add(localFound);
      walked.fetch_add(localWalked);
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
      pool.emplace_back(work);
    work();
    for (std::thread& thread : pool)
      thread.join();
    matches = found.load();
    entries = walked.load();
  }
  pState.SetItemsProcessed(static_cast<int64_t>(pState.iterations() * entries));
  pState.counters["matches"] = static_cast<double>(matches);
  pState.counters["entries"] = static_cast<double>(entries);
}

// ---------------------------------------------------------------------------
// The real search

/// The search over the index root, registered in the roots registry.
struct TSearchSetup {
  std::shared_ptr<TMftRoots> Registry;
  std::shared_ptr<TMftSearch> Search;
  std::shared_ptr<TMftSearchContainer> Container;
};

TSearchSetup& SearchSetup() {
  static TSearchSetup setup = [] {
    TIndex& index = Index();
    TSearchSetup made;
    made.Registry = TMftRoots::Instance();
    made.Registry->AddRoot(index.Root);
    made.Search = TMftSearch::Create();
    made.Container = TMftSearchContainer::Create(made.Search);
    return made;
  }();
  return setup;
}

/// The real search for pQuery over the whole index, until ssFinished.
/// CPU time of the whole process (every thread), milliseconds.
double ProcessCpuMs() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

/// Bytes the allocator has handed out and not got back (glibc), and the
/// memory that result rows hold beside the heap.
double HeapBytesInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd + TResultRowMemory::SharedBytesInUse());
}

void SearchFor(benchmark::State& pState, const std::string& pQuery) {
  TIndex& index = Index();
  TSearchSetup& setup = SearchSetup();
  const std::string query = pQuery;
  TGrammarSettings settings;
  std::shared_ptr<IExpression> tree = TDSMExpressionParser(settings).Parse(query);
  if (!tree) {
    pState.SkipWithError("the query does not parse");
    return;
  }
  const TSearchFlags flags{TSearchFlag::Includefiles, TSearchFlag::IncludeFolders};
  size_t matches = 0;
  int64_t examined = 0;
  double searchNs = 0;
  double heapGrowth = 0;
  double sharedRows = 0;
  double cpuMs = 0;
  for (auto _ : pState) {
    pState.PauseTiming();
    setup.Search->GetMainResultList()->Clear();
    auto options = TMftSearchOptions::ForPaths(tree->Clone(), {index.Root->GetPath()}, flags);
    const double heapBefore = HeapBytesInUse();
    pState.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    const double cpuAtStart = ProcessCpuMs();
    setup.Search->Start(options);
    if (!setup.Search->WaitForState(TSearchState::ssFinished, 120000)) {
      pState.SkipWithError("the search did not finish");
      return;
    }
    cpuMs += ProcessCpuMs() - cpuAtStart;
    searchNs += static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now() - started)
                                        .count());
    pState.PauseTiming();
    matches = static_cast<size_t>(setup.Search->GetMainResultList()->GetCount());
    examined = setup.Search->GetSearchedItemsCount();
    heapGrowth = HeapBytesInUse() - heapBefore;
    sharedRows = static_cast<double>(TResultRowMemory::SharedBytesInUse());
    pState.ResumeTiming();
  }
  pState.SetItemsProcessed(pState.iterations() * examined);
  pState.counters["matches"] = static_cast<double>(matches);
  pState.counters["entries"] = static_cast<double>(examined);
  // Wall time of the search per match it put into the result list.
  if (matches > 0) {
    pState.counters["ns_per_match"] =
        searchNs / static_cast<double>(pState.iterations()) / static_cast<double>(matches);
    pState.counters["heap_bytes_per_match"] = heapGrowth / static_cast<double>(matches);
    pState.counters["shared_row_bytes_per_match"] = sharedRows / static_cast<double>(matches);
    if (auto list = std::dynamic_pointer_cast<TSearchResultList>(setup.Search->GetMainResultList()))
      pState.counters["list_bytes_per_match"] =
          static_cast<double>(list->RowBytes()) / static_cast<double>(matches);
    pState.counters["process_cpu_ms"] = cpuMs / static_cast<double>(pState.iterations());
  }
}

void BM_Search(benchmark::State& pState) {
  const std::string query = cQueries[pState.range(0)];
  pState.SetLabel(fmt::format("{}: {} (the search's pool)", cQueryNames[pState.range(0)], query));
  SearchFor(pState, query);
}
BENCHMARK(BM_Search)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Every entry matches: the cost of the road from a match into the result
/// list, per match.
void BM_SearchEveryEntry(benchmark::State& pState) {
  pState.SetLabel("every entry: * (the search's pool)");
  SearchFor(pState, "*");
}
BENCHMARK(BM_SearchEveryEntry)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

/// The list of every match of "*", complete.
std::shared_ptr<TResultList> EveryMatch(benchmark::State& pState) {
  TIndex& index = Index();
  TSearchSetup& setup = SearchSetup();
  TGrammarSettings settings;
  std::shared_ptr<IExpression> tree = TDSMExpressionParser(settings).Parse("*");
  setup.Search->GetMainResultList()->Clear();
  setup.Search->Start(TMftSearchOptions::ForPaths(
      tree->Clone(), {index.Root->GetPath()},
      TSearchFlags{TSearchFlag::Includefiles, TSearchFlag::IncludeFolders}));
  if (!setup.Search->WaitForState(TSearchState::ssFinished, 120000)) {
    pState.SkipWithError("the search did not finish");
    return nullptr;
  }
  return setup.Search->GetMainResultList();
}

void SetNameCounters(benchmark::State& pState, size_t pNames) {
  pState.SetItemsProcessed(pState.iterations() * static_cast<int64_t>(pNames));
  pState.counters["ns_per_name"] =
      benchmark::Counter(static_cast<double>(pState.iterations() * pNames),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/// The names of every match of "*", read once each in list order from the
/// matches' items (made before, untimed): what a reader of items pays.
void BM_NameOfEveryMatch(benchmark::State& pState) {
  std::shared_ptr<TResultList> list = EveryMatch(pState);
  if (!list)
    return;
  const std::vector<std::shared_ptr<IHierarchicalObject>> items = list->ToArray();
  std::string scratch;
  size_t bytes = 0;
  for (auto _ : pState)
    for (const std::shared_ptr<IHierarchicalObject>& item : items)
      bytes += item->GetObjectNameView(scratch).size();
  benchmark::DoNotOptimize(bytes);
  SetNameCounters(pState, items.size());
}
BENCHMARK(BM_NameOfEveryMatch)->Unit(benchmark::kMillisecond)->Iterations(5);

/// The same names read from the list's rows, no item made: what a sort by
/// name reads.
void BM_NameOfEveryRow(benchmark::State& pState) {
  auto list = std::dynamic_pointer_cast<TSearchResultList>(EveryMatch(pState));
  if (!list)
    return;
  const std::vector<TResultRun> runs = list->GetRuns();
  size_t rows = 0;
  size_t bytes = 0;
  std::string scratch;
  for (auto _ : pState) {
    rows = 0;
    for (const TResultRun& run : runs) {
      rows += run.Count;
      for (uint32_t i = 0; i < run.Count; ++i)
        bytes += run.Block ? run.Block->Name(run.Begin + i).size()
                           : run.Items[i]->GetObjectNameView(scratch).size();
    }
  }
  benchmark::DoNotOptimize(bytes);
  SetNameCounters(pState, rows);
}
BENCHMARK(BM_NameOfEveryRow)->Unit(benchmark::kMillisecond)->Iterations(5);

/// The real search over the small folder only: every entry below it (0),
/// or only its direct content (1, without sub-folders).
void BM_SearchSubFolder(benchmark::State& pState) {
  TIndex& index = Index();
  TSearchSetup& setup = SearchSetup();
  const bool flat = pState.range(0) != 0;
  pState.SetLabel(fmt::format("every entry of a 100-entry folder{} (the search's pool)",
                              flat ? ", without sub-folders" : ""));
  TGrammarSettings settings;
  std::shared_ptr<IExpression> tree = TDSMExpressionParser(settings).Parse("*");
  if (!tree) {
    pState.SkipWithError("the query does not parse");
    return;
  }
  TSearchFlags flags{TSearchFlag::Includefiles, TSearchFlag::IncludeFolders};
  if (flat)
    flags.Include(TSearchFlag::ExcludeSubfolders);
  const std::string folder = index.Root->GetPath() + TIndex::cSmallFolder;
  size_t matches = 0;
  int64_t examined = 0;
  for (auto _ : pState) {
    pState.PauseTiming();
    setup.Search->GetMainResultList()->Clear();
    auto options = TMftSearchOptions::ForPaths(tree->Clone(), {folder}, flags);
    pState.ResumeTiming();
    setup.Search->Start(options);
    if (!setup.Search->WaitForState(TSearchState::ssFinished, 120000)) {
      pState.SkipWithError("the search did not finish");
      return;
    }
    pState.PauseTiming();
    matches = static_cast<size_t>(setup.Search->GetMainResultList()->GetCount());
    examined = setup.Search->GetSearchedItemsCount();
    pState.ResumeTiming();
  }
  const size_t expected = flat ? 20 : 100;
  if (matches != expected)
    pState.SkipWithError(fmt::format("{} matches instead of {}", matches, expected).c_str());
  pState.counters["matches"] = static_cast<double>(matches);
  pState.counters["entries"] = static_cast<double>(examined);
}
BENCHMARK(BM_SearchSubFolder)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

void LoopArguments(benchmark::internal::Benchmark* pBenchmark) {
  // Query; threads (0: every core; 1: the cost per entry); entries decoded
  // whole before the wrapper gets them (0) or by the wrapper on demand (1).
  for (int64_t query = 0; query <= cWalkOnly; ++query)
    for (int64_t threads : {0, 1})
      for (int64_t lazy : {0, 1})
        pBenchmark->Args({query, threads, lazy});
}
BENCHMARK(BM_Loop)->Apply(LoopArguments)->Unit(benchmark::kMillisecond)->UseRealTime();

/// What the end of a fill pays once (and the first search after the folder
/// table changed): the folders, the file lists' sizes and the decision which
/// entries have a path.
void BM_Reachability(benchmark::State& pState) {
  const TIndex& index = Index();
  int64_t unreachable = 0;
  for (auto _ : pState) {
    TEntrySnapshotPtr folders = index.Root->GetFolders()->CollectFolders(nullptr, nullptr);
    const TReachabilityDecision decision =
        DecideReachability(folders->GetAll(), index.Root->GetFiles()->GetListSizes());
    unreachable = decision.UnreachableFolders + decision.UnreachableFiles;
    benchmark::DoNotOptimize(unreachable);
  }
  pState.counters["entries"] = static_cast<double>(index.Files + index.Folders);
  pState.counters["unreachable"] = static_cast<double>(unreachable);
}
BENCHMARK(BM_Reachability)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace norvane

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  // The index is built before the first measurement.
  const norvane::TIndex& index = norvane::Index();
  fmt::print(stderr, "index: {} files, {} folders\n", index.Files, index.Folders);
  norvane::TSearchSetup& search = norvane::SearchSetup();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // As at program end: the run ends, then the registry goes.
  search.Search->Discard();
  search.Search->WaitUntilSettled(60000);
  search.Container->Dispose();
  search.Container.reset();
  search.Search.reset();
  search.Registry.reset();
  norvane::TMftRoots::FreeInstance();
  return 0;
}
