// Storms of changes for the change-tracking tests, and the check that follows
// one: the index matches a fresh walk of the disk within a bound, and once it
// has, keeps matching while the disk is still (sampled every 0.5 s and at
// once whenever the tables tell of a change).
#pragma once

#include "tests/ntfs/RootTestSupport.h"
#include "tests/support/WaitUntil.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace norvane::root_test {

/// A storm of mixed changes on pTree, as fast as they can be made: files
/// made and written, moved between folders, deleted; folders made, renamed
/// and moved into other folders (with what they hold). Seeded, so a failure
/// repeats; pSteps changes.
inline void Storm(const std::filesystem::path& pTree, unsigned pSeed, int pSteps) {
  namespace fs = std::filesystem;
  std::mt19937 random(pSeed);
  auto pick = [&](size_t pCount) { return static_cast<size_t>(random() % pCount); };
  std::vector<fs::path> folders{pTree}, files;
  for (int i = 0; i < 6; ++i) {
    folders.push_back(pTree / fmt::format("s{}", i));
    fs::create_directories(folders.back());
  }
  int made = 0;
  for (int step = 0; step < pSteps; ++step) {
    const unsigned what = random() % 100;
    std::error_code error;
    if (what < 40 || files.empty()) {
      fs::path file = folders[pick(folders.size())] / fmt::format("f{}", made++);
      std::ofstream(file, std::ios::binary) << "z";
      files.push_back(file);
    } else if (what < 65) {
      size_t index = pick(files.size());
      fs::path target = folders[pick(folders.size())] / fmt::format("m{}", made++);
      fs::rename(files[index], target, error);
      if (!error)
        files[index] = target;
    } else if (what < 80) {
      size_t index = pick(files.size());
      fs::remove(files[index], error);
      files.erase(files.begin() + static_cast<std::ptrdiff_t>(index));
    } else if (what < 88) {
      fs::path folder = folders[pick(folders.size())] / fmt::format("d{}", made++);
      fs::create_directory(folder, error);
      if (!error)
        folders.push_back(folder);
    } else if (folders.size() > 1) {
      // A folder (never the root) renamed or moved below another that is
      // not inside it.
      size_t index = 1 + pick(folders.size() - 1);
      const fs::path from = folders[index];
      fs::path into = folders[pick(folders.size())];
      const std::string prefix = from.string() + "/";
      if (into == from || into.string().starts_with(prefix))
        into = from.parent_path();
      const fs::path to = into / fmt::format("r{}", made++);
      fs::rename(from, to, error);
      if (error)
        continue;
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

/// Folders d0.. d(pFolders-1) of pTree, each with a folder "sub" of a few
/// files, then pSteps changes: the sub-folder renamed to "sub2" and back
/// again and again while files are made, written, renamed and deleted in
/// it and folders (with a file) made and removed in it. Seeded.
inline void BackAndForthStorm(const std::filesystem::path& pTree, unsigned pSeed, int pFolders,
                              int pSteps) {
  namespace fs = std::filesystem;
  std::mt19937 random(pSeed);
  std::vector<std::string> names(static_cast<size_t>(pFolders), "sub");
  std::vector<std::vector<std::string>> files(static_cast<size_t>(pFolders));
  for (int i = 0; i < pFolders; ++i) {
    fs::create_directories(pTree / fmt::format("d{}", i) / "sub");
    for (int f = 0; f < 4; ++f) {
      const std::string name = fmt::format("f{}", f);
      std::ofstream(pTree / fmt::format("d{}", i) / "sub" / name) << "x";
      files[static_cast<size_t>(i)].push_back(name);
    }
  }
  int made = 0;
  for (int step = 0; step < pSteps; ++step) {
    const size_t i = random() % static_cast<unsigned>(pFolders);
    const fs::path folder = pTree / fmt::format("d{}", i);
    const fs::path sub = folder / names[i];
    std::vector<std::string>& held = files[i];
    const unsigned what = random() % 100;
    std::error_code error;
    if (what < 35) {
      const std::string other = names[i] == "sub" ? "sub2" : "sub";
      fs::rename(sub, folder / other, error);
      if (!error)
        names[i] = other;
    } else if (what < 60) {
      const std::string name = fmt::format("n{}", made++);
      std::ofstream(sub / name) << "z";
      held.push_back(name);
    } else if (what < 70 && !held.empty()) {
      std::ofstream(sub / held[random() % held.size()], std::ios::app) << "more";
    } else if (what < 80 && !held.empty()) {
      const size_t index = random() % held.size();
      const std::string name = fmt::format("m{}", made++);
      fs::rename(sub / held[index], sub / name, error);
      if (!error)
        held[index] = name;
    } else if (what < 90 && !held.empty()) {
      const size_t index = random() % held.size();
      fs::remove(sub / held[index], error);
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(index));
    } else {
      const fs::path inner = sub / fmt::format("k{}", made++);
      fs::create_directory(inner, error);
      std::ofstream(inner / "g") << "g";
      if (random() % 2 == 0)
        fs::remove_all(inner, error);
    }
  }
}

/// Tells a waiting test that a table of the index changed.
class TTableChanges : public IMftItemDataObserver {
public:
  void UpdateElement(const TMftItemData&, TElementOperation) override {
    {
      std::lock_guard lock(fLock);
      ++fCount;
    }
    fChanged.notify_all();
  }
  /// Waits until a change comes after pSeen changes, at most pMs; the count.
  uint64_t WaitPast(uint64_t pSeen, int pMs) {
    std::unique_lock lock(fLock);
    fChanged.wait_for(lock, std::chrono::milliseconds(pMs), [&] { return fCount > pSeen; });
    return fCount;
  }

private:
  std::mutex fLock;
  std::condition_variable fChanged;
  uint64_t fCount = 0; // Guarded by fLock.
};

/// What a storm's check found: how long the index took to match the disk
/// after the storm, and the first difference seen after that ("" when the
/// index kept matching).
struct TSettled {
  bool Matched = false;
  double Seconds = 0;
  std::string Drift;
  uint64_t TableChangesAfter = 0;
};

/// Waits until the index of pRoot lists what a fresh walk of pTree lists
/// (at most pBound), then for pSampleFor samples again every 0.5 s, and at
/// once whenever one of its tables tells of a change: the disk no longer
/// changes, so neither may the index. Each sample walks pTree afresh.
inline TSettled MatchThenStayEqual(IMftRoot& pRoot, const std::filesystem::path& pTree,
                                   std::chrono::seconds pBound,
                                   std::chrono::seconds pSampleFor = std::chrono::seconds(60)) {
  using TClock = std::chrono::steady_clock;
  TSettled result;
  const TClock::time_point start = TClock::now();
  std::string differences;
  result.Matched = test::WaitUntil(
      [&] {
        differences = Differences(ListDisk(pTree), ListIndex(pRoot));
        return differences.empty();
      },
      pBound);
  result.Seconds = std::chrono::duration<double>(TClock::now() - start).count();
  if (!result.Matched) {
    result.Drift = "never matched:\n" + differences;
    return result;
  }
  auto changes = std::make_shared<TTableChanges>();
  std::shared_ptr<IFileDictionary> files = pRoot.GetFiles();
  std::shared_ptr<IFolderDictionary> folders = pRoot.GetFolders();
  if (files)
    files->GetItemDataObservable()->Subscribe(changes);
  if (folders)
    folders->GetItemDataObservable()->Subscribe(changes);
  const TClock::time_point first = TClock::now();
  uint64_t seen = 0;
  while (TClock::now() - first < pSampleFor) {
    seen = changes->WaitPast(seen, 500);
    differences = Differences(ListDisk(pTree), ListIndex(pRoot));
    if (!differences.empty()) {
      result.Drift =
          fmt::format("{:.1f} s after the first match:\n{}",
                      std::chrono::duration<double>(TClock::now() - first).count(), differences);
      break;
    }
  }
  result.TableChangesAfter = seen;
  if (files)
    files->GetItemDataObservable()->Unsubscribe(changes);
  if (folders)
    folders->GetItemDataObservable()->Unsubscribe(changes);
  return result;
}

} // namespace norvane::root_test
