// Speed and memory of the index tables with entries that look like a real
// volume's: names of the usual shapes and lengths (some non-ASCII), dates at
// 100-ns resolution, sizes spread over many orders with cluster-rounded
// allocation, one folder per ten files. Counters: entries per second for
// adding, snapshotting, scanning names and decoding whole entries, and the
// bytes each entry costs in the three tables together (names included).
// BM_FillTablesFromFolder fills the tables from a walk of a real folder
// (NORVANE_BENCH_FOLDER, else /usr): real names, sizes, dates and links.
#include "ntfs/IndexTables.h"
#include "ntfs/detail/IndexArena.h"
#include "ntfs/detail/NameFilter.h"
#include "ntfs/detail/StorageChunks.h"

#include "bench/BenchNames.h"
#include "bench/IndexMemory.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <random>
#include <span>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unordered_map>
#include <vector>

namespace norvane {
namespace {

using bench::MakeName;

constexpr int64_t cFirstRecord = 16;

/// A reproducible set of entries of a volume.
struct TVolumeSample {
  std::vector<TMftItemData> Files;
  std::vector<TMftItemData> Folders;
  size_t NameBytes = 0;
};

/// A tree as tools/make-ntfs-image's bulk mode writes it: short numbered
/// names, all dates of one moment, small files.
TVolumeSample MakeBulkSample(size_t pEntries) {
  TVolumeSample sample;
  const size_t folders = pEntries / 11 + 1;
  constexpr int64_t cNow = 134100000000000000;
  for (size_t i = 0; i < pEntries; ++i) {
    const int64_t record = cFirstRecord + static_cast<int64_t>(i);
    const bool isFolder = i < folders;
    TMftItemData item;
    auto& common = item.MftHardlinkData.MftCommonHardlinkData;
    common.MftRecordNumber = record;
    common.CreationDate = common.LastChangeDate = common.LastAccessDate =
        TVellFileTime(cNow + record * 1000);
    common.Attributes = isFolder ? 0x10 : 0x20;
    item.MftHardlinkData.MftUniqueHardlinkData.ParentFRN =
        isFolder ? 5 : cFirstRecord + static_cast<int64_t>(i % folders);
    item.MftHardlinkData.MftUniqueHardlinkData.Name =
        isFolder ? fmt::format("dir-{:06}", i) : fmt::format("file-{:06}.txt", i);
    sample.NameBytes += item.MftHardlinkData.MftUniqueHardlinkData.Name.size();
    item.NumberOfHardlinks = 1;
    if (isFolder) {
      sample.Folders.push_back(std::move(item));
      continue;
    }
    item.MftFileSizeData.Size = static_cast<int64_t>(i % 5000);
    item.MftFileSizeData.SizeOnDisk = item.MftFileSizeData.Size < 700 ? 0 : 4096 * 2;
    sample.Files.push_back(std::move(item));
  }
  return sample;
}

TVolumeSample MakeSample(size_t pEntries) {
  TVolumeSample sample;
  std::mt19937_64 random(20261215);
  const size_t folders = pEntries / 11 + 1;
  constexpr int64_t cNow = 134100000000000000; // late 2025 as FILETIME
  constexpr int64_t cFiveYears = 5LL * 365 * 24 * 3600 * 10000000;
  std::vector<int64_t> folderRecords;
  for (size_t i = 0; i < pEntries; ++i) {
    const int64_t record = cFirstRecord + static_cast<int64_t>(i);
    const bool isFolder = i < folders;
    TMftItemData item;
    auto& common = item.MftHardlinkData.MftCommonHardlinkData;
    auto& unique = item.MftHardlinkData.MftUniqueHardlinkData;
    common.MftRecordNumber = record;
    common.CreationDate = TVellFileTime(cNow - static_cast<int64_t>(random() % cFiveYears));
    // Changed later than created, accessed at the change or later.
    const int64_t change =
        common.CreationDate.ToInt64() +
        (random() % 3 == 0 ? 0 : static_cast<int64_t>(random() % (cFiveYears / 4)));
    common.LastChangeDate = TVellFileTime(change);
    common.LastAccessDate = TVellFileTime(
        random() % 2 == 0 ? change : change + static_cast<int64_t>(random() % 864000000000));
    common.Attributes = isFolder ? 0x10 : (random() % 10 == 0 ? 0x21 : 0x20);
    unique.ParentFRN = folderRecords.empty() ? 5 : folderRecords[random() % folderRecords.size()];
    unique.Name = MakeName(random, record);
    sample.NameBytes += unique.Name.size();
    if (isFolder) {
      item.NumberOfHardlinks = 1;
      folderRecords.push_back(record);
      sample.Folders.push_back(std::move(item));
      continue;
    }
    // Sizes from bytes to gigabytes; small files stay resident (no allocation).
    const int64_t size = static_cast<int64_t>(random() % (int64_t{1} << (random() % 31)));
    item.MftFileSizeData.Size = size;
    item.MftFileSizeData.SizeOnDisk = size < 700 ? 0 : (size + 4095) / 4096 * 4096;
    item.MftFileSizeData.ADSSizeOnDisk = random() % 50 == 0 ? 4096 : 0;
    item.NumberOfHardlinks = random() % 100 == 0 ? 2 : 1;
    sample.Files.push_back(std::move(item));
  }
  return sample;
}

/// statx's time as FILETIME.
int64_t FileTimeOf(const struct statx_timestamp& pTime) {
  constexpr int64_t cUnixEpoch = 116444736000000000; // 1970-01-01 as FILETIME
  return cUnixEpoch + pTime.tv_sec * 10000000 + pTime.tv_nsec / 100;
}

/// The entries of a walk of pRoot, numbered as a volume's records would be
/// when the tree was copied onto it folder by folder (a folder's record
/// before its contents'); a name reached by several hard links keeps one
/// record number. Symbolic links are entries of their own, not followed;
/// what cannot be read is left out.
TVolumeSample WalkFolder(const std::string& pRoot) {
  TVolumeSample sample;
  constexpr int64_t cRootRecord = 5;
  int64_t nextRecord = cFirstRecord;
  std::unordered_map<uint64_t, int64_t> recordOfInode; // files with several links
  const auto walk = [&](auto&& pSelf, const std::string& pPath, int64_t pFolder) -> void {
    struct TChild {
      std::string Name;
      struct statx Stat;
    };
    std::vector<TChild> children;
    {
      std::error_code error;
      std::filesystem::directory_iterator it(pPath, error);
      for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        TChild child{it->path().filename().string(), {}};
        if (::statx(AT_FDCWD, it->path().c_str(), AT_SYMLINK_NOFOLLOW,
                    STATX_BASIC_STATS | STATX_BTIME, &child.Stat) == 0)
          children.push_back(std::move(child));
      }
    }
    std::vector<std::pair<std::string, int64_t>> folders;
    for (const TChild& child : children) {
      const struct statx& st = child.Stat;
      const bool isFolder = S_ISDIR(st.stx_mode);
      int64_t record;
      if (!isFolder && st.stx_nlink > 1) {
        const uint64_t inode =
            (uint64_t{st.stx_dev_major} << 56) ^ (uint64_t{st.stx_dev_minor} << 48) ^ st.stx_ino;
        auto [found, fresh] = recordOfInode.try_emplace(inode, nextRecord);
        if (fresh)
          ++nextRecord;
        record = found->second;
      } else {
        record = nextRecord++;
      }
      TMftItemData item;
      auto& common = item.MftHardlinkData.MftCommonHardlinkData;
      auto& unique = item.MftHardlinkData.MftUniqueHardlinkData;
      common.MftRecordNumber = record;
      common.LastChangeDate = TVellFileTime(FileTimeOf(st.stx_mtime));
      common.LastAccessDate = TVellFileTime(FileTimeOf(st.stx_atime));
      common.CreationDate =
          TVellFileTime(FileTimeOf((st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime : st.stx_ctime));
      common.Attributes = isFolder ? 0x10 : S_ISLNK(st.stx_mode) ? 0x420 : 0x20;
      if (!child.Name.empty() && child.Name[0] == '.')
        common.Attributes |= 0x2;
      unique.ParentFRN = pFolder;
      unique.Name = child.Name;
      sample.NameBytes += child.Name.size();
      item.NumberOfHardlinks = isFolder ? 1 : static_cast<int32_t>(st.stx_nlink);
      if (isFolder) {
        folders.emplace_back(pPath + "/" + child.Name, record);
        sample.Folders.push_back(std::move(item));
        continue;
      }
      item.MftFileSizeData.Size = static_cast<int64_t>(st.stx_size);
      item.MftFileSizeData.SizeOnDisk = static_cast<int64_t>(st.stx_blocks) * 512;
      sample.Files.push_back(std::move(item));
    }
    for (const auto& [path, record] : folders)
      pSelf(pSelf, path, record);
  };
  walk(walk, pRoot, cRootRecord);
  return sample;
}

/// The walk of NORVANE_BENCH_FOLDER, else of /usr, made once.
const TVolumeSample& FolderSample() {
  static const TVolumeSample sample = [] {
    const char* folder = std::getenv("NORVANE_BENCH_FOLDER");
    return WalkFolder(folder && *folder ? folder : "/usr");
  }();
  return sample;
}

/// The sample of pEntries entries: real-looking (pKind 0) or bulk (1).
const TVolumeSample& Sample(size_t pEntries, int64_t pKind = 0) {
  static std::vector<std::pair<std::pair<size_t, int64_t>, TVolumeSample>> samples;
  for (const auto& [key, sample] : samples)
    if (key == std::make_pair(pEntries, pKind))
      return sample;
  samples.emplace_back(std::make_pair(pEntries, pKind),
                       pKind == 0 ? MakeSample(pEntries) : MakeBulkSample(pEntries));
  return samples.back().second;
}

struct TTables {
  std::shared_ptr<TFileDictionary> Files;
  std::shared_ptr<TFolderDictionary> Folders;
  std::shared_ptr<TSubFolderDictionary> SubFolders;

  size_t MemoryUsage() const {
    return Files->GetMemoryUsage() + Folders->GetMemoryUsage() + SubFolders->GetMemoryUsage();
  }
};

/// The tables as a fill leaves them; the files added one by one, or (pBatch
/// above 0) in runs of pBatch, as the $MFT fill hands them over.
TTables Fill(const TVolumeSample& pSample, size_t pBatch = 0) {
  TTables tables{std::make_shared<TFileDictionary>(pSample.Folders.size()),
                 std::make_shared<TFolderDictionary>(), std::make_shared<TSubFolderDictionary>()};
  for (const TMftItemData& folder : pSample.Folders)
    tables.Folders->AddFolder(folder);
  if (pBatch == 0) {
    for (const TMftItemData& file : pSample.Files)
      tables.Files->AddItem(file);
  } else {
    const std::span<const TMftItemData> files(pSample.Files);
    for (size_t i = 0; i < files.size(); i += pBatch)
      tables.Files->AddItems(files.subspan(i, std::min(pBatch, files.size() - i)));
  }
  for (const auto& [record, parent] : tables.Folders->GetFolderParents())
    tables.SubFolders->AddSubFolder(parent, record);
  return tables;
}

void SetMemoryCounters(benchmark::State& pState, const TVolumeSample& pSample,
                       const TTables& pTables) {
  const double entries = static_cast<double>(pSample.Files.size() + pSample.Folders.size());
  pState.counters["bytes_per_entry"] = static_cast<double>(pTables.MemoryUsage()) / entries;
  pState.counters["name_bytes_per_entry"] = static_cast<double>(pSample.NameBytes) / entries;
  // The shares of the three tables, per entry of the whole index.
  pState.counters["file_table"] = static_cast<double>(pTables.Files->GetMemoryUsage()) / entries;
  pState.counters["folder_table"] =
      static_cast<double>(pTables.Folders->GetMemoryUsage()) / entries;
  pState.counters["subfolder_table"] =
      static_cast<double>(pTables.SubFolders->GetMemoryUsage()) / entries;
  TIndexMemoryBreakdown breakdown = bench::BreakdownOf(pTables.Files, pTables.Folders);
  pTables.SubFolders->AddMemoryBreakdown(breakdown);
  bench::SetBreakdownCounters(pState, breakdown, entries);
}

/// Fills the tables from pSample in each round: entries per second, and the
/// memory counters of the tables the last round left.
void MeasureFill(benchmark::State& pState, const TVolumeSample& pSample, size_t pBatch = 0) {
  TTables tables;
  for (auto _ : pState) {
    tables = Fill(pSample, pBatch);
    benchmark::DoNotOptimize(tables.Files->FileCount());
  }
  const size_t entries = pSample.Files.size() + pSample.Folders.size();
  pState.SetItemsProcessed(pState.iterations() * static_cast<int64_t>(entries));
  pState.counters["entries"] = static_cast<double>(entries);
  SetMemoryCounters(pState, pSample, tables);
}

void BM_FillTables(benchmark::State& pState) {
  MeasureFill(pState, Sample(static_cast<size_t>(pState.range(0)), pState.range(1)));
}
// Second argument: 0 real-looking entries, 1 a bulk tree of numbered names.
BENCHMARK(BM_FillTables)
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// As BM_FillTables, with the files added in the fill's batches of 512.
void BM_FillTablesInBatches(benchmark::State& pState) {
  MeasureFill(pState, Sample(static_cast<size_t>(pState.range(0)), pState.range(1)), 512);
}
BENCHMARK(BM_FillTablesInBatches)
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The tables filled from a walk of a real folder, in record order as a
// fill reads a volume.
void BM_FillTablesFromFolder(benchmark::State& pState) {
  const TVolumeSample& sample = FolderSample();
  if (sample.Files.empty()) {
    pState.SkipWithError("the folder has no files (NORVANE_BENCH_FOLDER)");
    return;
  }
  MeasureFill(pState, sample);
}
BENCHMARK(BM_FillTablesFromFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

/// pCount names of files in record order: the real-looking sample's
/// (pKind 0) or the bench image's numbered ones (1).
std::vector<std::string> FileNames(size_t pCount, int64_t pKind) {
  std::vector<std::string> names;
  names.reserve(pCount);
  if (pKind == 1) {
    for (size_t i = 0; i < pCount; ++i)
      names.push_back(fmt::format("File number {:07}.txt", i));
  } else {
    for (const TMftItemData& item : Sample(pCount).Files)
      names.push_back(item.MftHardlinkData.MftUniqueHardlinkData.Name);
  }
  return names;
}

// The table writer of a parallel fill: the files' records written by a
// chunk writer beforehand (as the parsers do), then taken into the file
// table range by range (the timed part), the ranges of 16,384 records a
// parser hands over. Second argument: the folders, each file's folder
// taken in turn (as in the bench image, whose records go round 20,000
// folders: every entry's list lies elsewhere).
void BM_AddWrittenItems(benchmark::State& pState) {
  const auto files = static_cast<size_t>(pState.range(0));
  const auto folders = static_cast<size_t>(pState.range(1));
  constexpr size_t cRange = 16384;
  constexpr int64_t cNow = 134100000000000000;
  const int64_t firstFolder = cFirstRecord;
  const int64_t firstFile = firstFolder + static_cast<int64_t>(folders);
  const std::vector<std::string> names = FileNames(files, 1);
  for (auto _ : pState) {
    pState.PauseTiming();
    auto table = std::make_shared<TFileDictionary>(folders);
    std::unique_ptr<detail::TEntryChunkWriter> writer = table->MakeChunkWriter();
    std::vector<std::vector<TWrittenEntry>> ranges;
    for (size_t i = 0; i < files; ++i) {
      if (i % cRange == 0) {
        writer->Seal();
        ranges.emplace_back().reserve(cRange);
      }
      detail::TEntryFields fields;
      fields.Name = names[i];
      fields.Attributes = 0x20;
      fields.MftRecordNumber = firstFile + static_cast<int64_t>(i);
      fields.ParentFRN = firstFolder + static_cast<int64_t>(i % folders);
      fields.CreationDate = fields.LastChangeDate = fields.LastAccessDate = cNow;
      fields.Size = 100;
      fields.SizeOnDisk = 104;
      ranges.back().push_back({fields.ParentFRN, fields.MftRecordNumber, writer->Append(fields), 0});
    }
    writer->Seal();
    pState.ResumeTiming();
    for (const std::vector<TWrittenEntry>& range : ranges)
      table->AddWrittenItems(*writer, range, 1, 0);
    benchmark::DoNotOptimize(table->FileCount());
    pState.PauseTiming();
    writer.reset();
    table.reset();
    pState.ResumeTiming();
  }
  pState.SetItemsProcessed(pState.iterations() * static_cast<int64_t>(files));
}
BENCHMARK(BM_AddWrittenItems)
    ->Args({1000000, 20000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

// The trigram filters of the names' chunks, made as a fill's writers make
// them (each name with the one before it), one 64 KB chunk's filter per
// 1,500 names. Second argument: 0 real-looking names, 1 the bench image's
// (numbered names of the same shape, in record order).
void BM_NameFilters(benchmark::State& pState) {
  const std::vector<std::string> names =
      FileNames(static_cast<size_t>(pState.range(0)), pState.range(1));
  constexpr size_t cChunk = 64 * 1024;
  constexpr size_t cNamesPerChunk = 1500;
  std::vector<uint64_t> filter(detail::TNameFilter::WordsFor(cChunk));
  for (auto _ : pState) {
    std::string_view previous;
    for (size_t i = 0; i < names.size(); ++i) {
      if (i % cNamesPerChunk == 0) {
        benchmark::DoNotOptimize(filter.data());
        detail::TNameFilter::Clear(filter.data(), cChunk);
        previous = {};
      }
      detail::TNameFilter::AddName(filter.data(), names[i], previous);
      previous = names[i];
    }
    benchmark::ClobberMemory();
  }
  pState.SetItemsProcessed(pState.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_NameFilters)
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond);

// A fill's parser writing entry records with a chunk writer (each chunk's
// name filter made as its names are written), into chunks made ahead, as
// a fill's helper makes them. Second argument as for BM_NameFilters.
void BM_ChunkWriterAppend(benchmark::State& pState) {
  const std::vector<std::string> names =
      FileNames(static_cast<size_t>(pState.range(0)), pState.range(1));
  constexpr int64_t cNow = 134100000000000000;
  for (auto _ : pState) {
    pState.PauseTiming();
    auto arena = std::make_shared<detail::TEntryArena>(detail::TEntryArena::TParent::FromList);
    auto writer = std::make_unique<detail::TEntryChunkWriter>(arena);
    // The chunks the records need, made and touched before the clock runs.
    const auto prefetch = std::make_unique<detail::TStorageChunkPrefetch>(
        names.size() * 40 / detail::cStorageChunkSize + 8);
    while (detail::StorageChunksMadeAhead() < names.size() * 40 / detail::cStorageChunkSize)
      std::this_thread::yield();
    pState.ResumeTiming();
    for (size_t i = 0; i < names.size(); ++i) {
      detail::TEntryFields fields;
      fields.Name = names[i];
      fields.Attributes = 0x20;
      fields.MftRecordNumber = cFirstRecord + static_cast<int64_t>(i);
      fields.ParentFRN = cFirstRecord + static_cast<int64_t>(i % 20000);
      fields.CreationDate = fields.LastChangeDate = fields.LastAccessDate = cNow;
      fields.Size = 100;
      fields.SizeOnDisk = 104;
      benchmark::DoNotOptimize(writer->Append(fields));
    }
    writer->Seal();
    pState.PauseTiming();
    writer.reset();
    arena.reset();
    pState.ResumeTiming();
  }
  pState.SetItemsProcessed(pState.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_ChunkWriterAppend)
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_CollectLists(benchmark::State& pState) {
  const TVolumeSample& sample = Sample(static_cast<size_t>(pState.range(0)));
  const TTables tables = Fill(sample);
  for (auto _ : pState) {
    TEntrySnapshotPtr snapshot = tables.Files->CollectLists(nullptr, nullptr);
    benchmark::DoNotOptimize(snapshot->GetEntryCount());
  }
  pState.SetItemsProcessed(pState.iterations() * static_cast<int64_t>(sample.Files.size()));
}
BENCHMARK(BM_CollectLists)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ScanNames(benchmark::State& pState) {
  const TVolumeSample& sample = Sample(static_cast<size_t>(pState.range(0)));
  const TTables tables = Fill(sample);
  const TEntrySnapshotPtr snapshot = tables.Files->CollectLists(nullptr, nullptr);
  for (auto _ : pState) {
    size_t matches = 0;
    for (size_t l = 0; l < snapshot->GetListCount(); ++l) {
      const TEntryList list = snapshot->GetList(l);
      for (size_t i = 0; i < list.size(); ++i)
        matches += list.GetName(i).find("report") != std::string_view::npos;
    }
    benchmark::DoNotOptimize(matches);
  }
  pState.SetItemsProcessed(pState.iterations() * static_cast<int64_t>(sample.Files.size()));
}
BENCHMARK(BM_ScanNames)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The same scan prefetching eight entries ahead.
void BM_ScanNamesPrefetched(benchmark::State& pState) {
  const TVolumeSample& sample = Sample(static_cast<size_t>(pState.range(0)));
  const TTables tables = Fill(sample);
  const TEntrySnapshotPtr snapshot = tables.Files->CollectLists(nullptr, nullptr);
  for (auto _ : pState) {
    size_t matches = 0;
    const TEntryList all = snapshot->GetAll();
    for (size_t i = 0; i < all.size(); ++i) {
      all.Prefetch(i + 8);
      matches += all.GetName(i).find("report") != std::string_view::npos;
    }
    benchmark::DoNotOptimize(matches);
  }
  pState.SetItemsProcessed(pState.iterations() * static_cast<int64_t>(sample.Files.size()));
}
BENCHMARK(BM_ScanNamesPrefetched)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The same scan when the fill wrote the files folder by folder, so that
// list order is storage order: shows what memory locality is worth.
void BM_ScanNamesFilledByFolder(benchmark::State& pState) {
  TVolumeSample sample = Sample(static_cast<size_t>(pState.range(0)));
  std::stable_sort(sample.Files.begin(), sample.Files.end(), [](const auto& a, const auto& b) {
    return a.MftHardlinkData.MftUniqueHardlinkData.ParentFRN <
           b.MftHardlinkData.MftUniqueHardlinkData.ParentFRN;
  });
  const TTables tables = Fill(sample);
  const TEntrySnapshotPtr snapshot = tables.Files->CollectLists(nullptr, nullptr);
  for (auto _ : pState) {
    size_t matches = 0;
    for (size_t l = 0; l < snapshot->GetListCount(); ++l) {
      const TEntryList list = snapshot->GetList(l);
      for (size_t i = 0; i < list.size(); ++i)
        matches += list.GetName(i).find("report") != std::string_view::npos;
    }
    benchmark::DoNotOptimize(matches);
  }
  pState.SetItemsProcessed(pState.iterations() * static_cast<int64_t>(sample.Files.size()));
}
BENCHMARK(BM_ScanNamesFilledByFolder)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_DecodeEntries(benchmark::State& pState) {
  const TVolumeSample& sample = Sample(static_cast<size_t>(pState.range(0)));
  const TTables tables = Fill(sample);
  const TEntrySnapshotPtr snapshot = tables.Files->CollectLists(nullptr, nullptr);
  for (auto _ : pState) {
    int64_t total = 0;
    const TEntryList all = snapshot->GetAll();
    for (size_t i = 0; i < all.size(); ++i) {
      all.Prefetch(i + 8);
      total += all.GetEntry(i).Size;
    }
    benchmark::DoNotOptimize(total);
  }
  pState.SetItemsProcessed(pState.iterations() * static_cast<int64_t>(sample.Files.size()));
}
BENCHMARK(BM_DecodeEntries)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Whole entries of a fill written folder by folder (storage order).
void BM_DecodeEntriesFilledByFolder(benchmark::State& pState) {
  TVolumeSample sample = Sample(static_cast<size_t>(pState.range(0)));
  std::stable_sort(sample.Files.begin(), sample.Files.end(), [](const auto& a, const auto& b) {
    return a.MftHardlinkData.MftUniqueHardlinkData.ParentFRN <
           b.MftHardlinkData.MftUniqueHardlinkData.ParentFRN;
  });
  const TTables tables = Fill(sample);
  const TEntrySnapshotPtr snapshot = tables.Files->CollectLists(nullptr, nullptr);
  for (auto _ : pState) {
    int64_t total = 0;
    const TEntryList all = snapshot->GetAll();
    for (size_t i = 0; i < all.size(); ++i)
      total += all.GetEntry(i).Size;
    benchmark::DoNotOptimize(total);
  }
  pState.SetItemsProcessed(pState.iterations() * static_cast<int64_t>(sample.Files.size()));
}
BENCHMARK(BM_DecodeEntriesFilledByFolder)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvane

BENCHMARK_MAIN();
