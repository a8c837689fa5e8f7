// How long the live index takes to match the disk after a storm of changes,
// beside the time the kernel's queue of the same changes takes to drain for
// a bare watcher: a walked folder (inotify), the root of a tmpfs mount
// (fanotify where permitted) and an ntfs-3g volume root (inotify; FUSE has no
// file handles for fanotify). Each run storms a fresh tree with 50,000
// changes from four threads (files made, written, renamed, moved and
// deleted; folders made, renamed back and forth and moved), then waits until
// the index lists what a fresh walk lists. Counters: storm_s (the storm
// itself), converge_s and drain_s (after the storm's end), the change
// handling's own figures (changes applied, folders compared with the disk,
// entries read again, rescans, and the milliseconds each took).
//
// Needs root for the mounts (tmpfs, ntfs-3g); what cannot be mounted is
// skipped with a message.
#include "model/ModelServices.h"
#include "ntfs/CustomRoots.h"
#include "ntfs/IndexTables.h"
#include "ntfs/NtfsInterfaces.h"
#include "platform/DirectoryWatcher.h"
#include "services/GlobalContainer.h"
#include "sources/SourcesServices.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace norvane;
namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

constexpr int cChanges = 50000;
constexpr int cStormThreads = 4;

void RegisterOnce() {
  static bool done = [] {
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    RegisterModelServices(container);
    RegisterSourcesServices(container);
    container.Build();
    return true;
  }();
  (void)done;
}

int Shell(const std::string& pCommand) {
  return std::system(pCommand.c_str());
}

/// One thread's share of the storm below pTree: pSteps changes of every kind.
void StormPart(const fs::path& pTree, unsigned pSeed, int pSteps) {
  std::mt19937 random(pSeed);
  auto pick = [&](size_t pCount) { return static_cast<size_t>(random() % pCount); };
  std::vector<fs::path> folders{pTree}, files;
  for (int i = 0; i < 4; ++i) {
    folders.push_back(pTree / fmt::format("d{}", i) / "sub");
    fs::create_directories(folders.back());
  }
  int made = 0;
  for (int step = 0; step < pSteps; ++step) {
    const unsigned what = random() % 100;
    std::error_code error;
    if (what < 35 || files.empty()) {
      fs::path file = folders[pick(folders.size())] / fmt::format("f{}", made++);
      std::ofstream(file, std::ios::binary) << "z";
      files.push_back(file);
    } else if (what < 45) {
      std::ofstream(files[pick(files.size())], std::ios::binary | std::ios::app) << "more";
    } else if (what < 65) {
      const size_t index = pick(files.size());
      fs::path target = folders[pick(folders.size())] / fmt::format("m{}", made++);
      fs::rename(files[index], target, error);
      if (!error)
        files[index] = target;
    } else if (what < 78) {
      const size_t index = pick(files.size());
      fs::remove(files[index], error);
      files.erase(files.begin() + static_cast<std::ptrdiff_t>(index));
    } else if (what < 84) {
      fs::path folder = folders[pick(folders.size())] / fmt::format("k{}", made++);
      if (fs::create_directory(folder, error))
        folders.push_back(folder);
    } else {
      // A folder renamed to a sibling name and back later ("sub" <-> "sub2"
      // below d0..d3), or any other folder moved below the top one.
      const size_t index = 1 + pick(folders.size() - 1);
      const fs::path from = folders[index];
      const std::string name = from.filename().string();
      const fs::path to = name == "sub"    ? from.parent_path() / "sub2"
                          : name == "sub2" ? from.parent_path() / "sub"
                                           : pTree / fmt::format("r{}", made++);
      if (to.string().starts_with(from.string() + "/"))
        continue;
      fs::rename(from, to, error);
      if (error)
        continue;
      const std::string prefix = from.string() + "/";
      auto moved = [&](fs::path& pPath) {
        if (pPath == from)
          pPath = to;
        else if (pPath.string().starts_with(prefix))
          pPath = to / pPath.string().substr(prefix.size());
      };
      for (fs::path& folder : folders)
        moved(folder);
      for (fs::path& file : files)
        moved(file);
    }
  }
}

/// Kind and size of every entry below pTree.
std::map<std::string, std::pair<bool, int64_t>> WalkDisk(const fs::path& pTree) {
  std::map<std::string, std::pair<bool, int64_t>> result;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(pTree, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const bool folder = it->is_directory() && !it->is_symlink();
    result[fs::relative(it->path(), pTree).string()] = {
        folder, folder ? 0 : static_cast<int64_t>(it->file_size(error))};
  }
  return result;
}

/// The same of the index.
std::map<std::string, std::pair<bool, int64_t>> WalkIndex(IMftRoot& pRoot) {
  std::map<std::string, std::pair<bool, int64_t>> result;
  std::shared_ptr<ICancellationIndicator> token = TCancellationToken::Construct();
  const std::string rootPath = pRoot.GetPath();
  auto add = [&](const TMftEntryView& pEntry) {
    if (pEntry.MftRecordNumber == kRootFolderRecordNumber)
      return;
    std::string path = pRoot.GetFullPathOfRecord(pEntry.ParentFRN, std::string(pEntry.Name));
    if (path.compare(0, rootPath.size(), rootPath) == 0)
      path = path.substr(rootPath.size());
    result[path] = {pEntry.IsFolder(), pEntry.IsFolder() ? 0 : pEntry.Size};
  };
  if (auto folders = pRoot.GetFolders()) {
    TEntryList all = folders->CollectFolders(nullptr, token)->GetAll();
    for (size_t i = 0; i < all.size(); ++i)
      add(all.GetEntry(i));
  }
  if (auto files = pRoot.GetFiles()) {
    TEntryList all = files->CollectLists(nullptr, token)->GetAll();
    for (size_t i = 0; i < all.size(); ++i)
      add(all.GetEntry(i));
  }
  return result;
}

/// A bare watcher of pTree on a thread of its own that reads whatever comes;
/// after Quiet is set, Drained tells when its queue was first found empty.
class TBareWatcher {
public:
  explicit TBareWatcher(const fs::path& pTree, TWatchBackend pBackend)
      : fWatcher(pTree.string(), 0x5F, true, pBackend), fThread([this] { Run(); }) {}
  ~TBareWatcher() {
    fStop = true;
    fWaiter.Wake();
    fThread.join();
  }
  /// The storm has ended at pEnd: the next empty queue is the drain.
  void StormEnded(TClock::time_point pEnd) {
    fEnd = pEnd;
    fQuiet = true;
  }
  /// Seconds from the storm's end to the drained queue (waits for it).
  double DrainSeconds() {
    while (!fDrained.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::chrono::duration<double>(fDrainedAt - fEnd).count();
  }
  size_t Overflows() const { return fOverflows.load(); }

private:
  void Run() {
    std::vector<TWatchChange> changes;
    while (!fStop) {
      std::vector<TDirectoryWatcher*> watchers{&fWatcher};
      const bool ready = !fWaiter.Wait(watchers, 20).empty();
      if (ready) {
        changes.clear();
        fWatcher.ReadChanges(changes, 65536);
        for (const TWatchChange& change : changes)
          if (change.Kind == TWatchChangeKind::wkOverflow)
            ++fOverflows;
      } else if (fQuiet && !fDrained) {
        fDrainedAt = TClock::now();
        fDrained = true;
      }
    }
  }

  TDirectoryWatcher fWatcher;
  TDirectoryWatchWaiter fWaiter;
  std::atomic<bool> fStop{false}, fQuiet{false}, fDrained{false};
  std::atomic<size_t> fOverflows{0};
  TClock::time_point fEnd, fDrainedAt;
  std::thread fThread;
};

enum class TPlace { Folder, Tmpfs, Ntfs3g };

/// The tree of one run and what holds it (a mount, for some).
class TStormPlace {
public:
  explicit TStormPlace(TPlace pPlace) : fPlace(pPlace) {
    fBase = fs::temp_directory_path() / fmt::format("norvane-storm-{}", getpid());
    fs::remove_all(fBase);
    fs::create_directories(fBase / "mnt");
    fTree = fBase / "mnt";
    if (pPlace == TPlace::Tmpfs)
      fMounted = Shell(fmt::format("mount -t tmpfs -o size=512m norvane-storm '{}'", fTree.string())) == 0;
    else if (pPlace == TPlace::Ntfs3g)
      fMounted = Shell(fmt::format("truncate -s 512M '{0}/volume.img' && mkntfs -F -q -f "
                                   "'{0}/volume.img' >/dev/null 2>&1 && ntfs-3g '{0}/volume.img' "
                                   "'{1}' 2>/dev/null",
                                   fBase.string(), fTree.string())) == 0;
    else
      fMounted = true;
  }
  ~TStormPlace() {
    if (fPlace != TPlace::Folder && fMounted)
      Shell(fmt::format("umount '{}' 2>/dev/null", fTree.string()));
    fs::remove_all(fBase);
  }
  bool Ready() const { return fMounted; }
  const fs::path& Tree() const { return fTree; }

private:
  TPlace fPlace;
  fs::path fBase, fTree;
  bool fMounted = false;
};

void BM_StormConverges(benchmark::State& pState, TPlace pPlace) {
  RegisterOnce();
  double stormSeconds = 0, convergeSeconds = 0, drainSeconds = 0, worst = 0;
  TChangeHandlingStatistics totals;
  int64_t rescans = 0;
  size_t overflows = 0;
  for (auto _ : pState) {
    TStormPlace place(pPlace);
    if (!place.Ready()) {
      pState.SkipWithError("the place of the storm cannot be mounted here (needs root, tmpfs, "
                           "mkntfs and ntfs-3g)");
      return;
    }
    const fs::path tree = place.Tree();
    for (int t = 0; t < cStormThreads; ++t)
      fs::create_directories(tree / fmt::format("t{}", t));
    Shell("sync");
    // The root the registry gives such a path: a volume root (its index read
    // from the raw volume) for the ntfs-3g mount, a walk for the others.
    std::shared_ptr<TFileChangeMftRoot> root =
        pPlace == TPlace::Ntfs3g
            ? std::make_shared<TFileChangeMftRoot>(tree.string(), TNotifyEvent{}, true)
            : std::make_shared<TVirtualMftRoot>(tree.string());
    if (pPlace == TPlace::Folder)
      root->GetChangeNotifier()->SetBackend(TWatchBackend::wbInotify);
    root->Scan();
    if (!root->WaitForScan(120000)) {
      pState.SkipWithError("the fill did not end");
      return;
    }
    root->SetRootState(
        TRootStates::FromBits(root->GetRootState().Bits() | mft_state::AutomaticUpdates));
    const TChangeHandlingStatistics before = root->GetChangeStatistics();
    TBareWatcher bare(tree, pPlace == TPlace::Tmpfs ? TWatchBackend::wbAutomatic
                                                    : TWatchBackend::wbInotify);

    const TClock::time_point start = TClock::now();
    std::vector<std::thread> storms;
    for (int t = 0; t < cStormThreads; ++t)
      storms.emplace_back([&, t] {
        StormPart(tree / fmt::format("t{}", t), 17u + static_cast<unsigned>(t),
                  cChanges / cStormThreads);
      });
    for (std::thread& storm : storms)
      storm.join();
    const TClock::time_point end = TClock::now();
    bare.StormEnded(end);
    const auto disk = WalkDisk(tree);
    while (WalkIndex(*root) != disk) {
      if (TClock::now() - end > std::chrono::seconds(120)) {
        const auto index = WalkIndex(*root);
        int missing = 0, extra = 0;
        for (const auto& [path, entry] : disk)
          if (index.count(path) == 0 || index.at(path) != entry)
            if (missing++ < 10)
              std::fprintf(stderr, "%s: %s\n", index.count(path) ? "differs" : "missing",
                           path.c_str());
        for (const auto& [path, entry] : index)
          if (disk.count(path) == 0 && extra++ < 10)
            std::fprintf(stderr, "extra: %s\n", path.c_str());
        std::fprintf(stderr, "%d missing or different, %d extra\n", missing, extra);
        pState.SkipWithError("the index did not match the disk within 120 s");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const TClock::time_point matched = TClock::now();
    const double converge = std::chrono::duration<double>(matched - end).count();
    stormSeconds += std::chrono::duration<double>(end - start).count();
    convergeSeconds += converge;
    worst = std::max(worst, converge);
    drainSeconds += bare.DrainSeconds();
    overflows += bare.Overflows();
    totals.Add(root->GetChangeStatistics().Since(before));
    rescans += root->RescanCount();
    pState.SetIterationTime(converge);
    root->Dispose();
  }
  const double runs = static_cast<double>(pState.iterations());
  pState.counters["storm_s"] = stormSeconds / runs;
  pState.counters["converge_s"] = convergeSeconds / runs;
  pState.counters["worst_converge_s"] = worst;
  pState.counters["drain_s"] = drainSeconds / runs;
  pState.counters["bare_overflows"] = static_cast<double>(overflows) / runs;
  pState.counters["rescans"] = static_cast<double>(rescans) / runs;
  pState.counters["changes"] = static_cast<double>(totals.Changes) / runs;
  pState.counters["apply_ms"] = static_cast<double>(totals.ApplyMicros) / 1000 / runs;
  pState.counters["compared"] = static_cast<double>(totals.FoldersCompared) / runs;
  pState.counters["compare_ms"] = static_cast<double>(totals.CompareMicros) / 1000 / runs;
  pState.counters["reread"] = static_cast<double>(totals.EntriesReRead) / runs;
  pState.counters["reread_ms"] = static_cast<double>(totals.ReReadMicros) / 1000 / runs;
  pState.counters["rescan_ms"] = static_cast<double>(totals.RescanMicros) / 1000 / runs;
}

BENCHMARK_CAPTURE(BM_StormConverges, folder, TPlace::Folder)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StormConverges, tmpfs_root, TPlace::Tmpfs)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StormConverges, ntfs3g_volume_root, TPlace::Ntfs3g)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
