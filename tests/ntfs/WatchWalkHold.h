// Holds the walk that places a change monitor's inotify watches at its first
// folder until its thread has been told to stop, and counts the folders it
// watches after that: a stop that has to wait for the whole walk shows as
// folders watched after the stop (or as a hold that never sees the stop).
#pragma once

#include "concurrency/ThreadingThread.h"
#include "platform/DirectoryWatcher.h"
#include "tests/support/WaitUntil.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <string>

namespace norvane::ntfs_test {

/// Installs itself as the watch-added hook while it lives.
class TWatchWalkHold {
public:
  TWatchWalkHold() {
    SetInotifyWatchAddedHook([this](const std::string&) { Added(); });
  }
  ~TWatchWalkHold() { SetInotifyWatchAddedHook({}); }
  TWatchWalkHold(const TWatchWalkHold&) = delete;
  TWatchWalkHold& operator=(const TWatchWalkHold&) = delete;

  /// Blocking: true once the walk holds at its first folder (at most 60 s).
  bool WaitReached() {
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, std::chrono::seconds(60), [this] { return fReached; });
  }
  /// Whether the held walk saw its thread told to stop (within 60 s).
  bool SawStop() const { return fSawStop.load(); }
  /// Folders watched after the stop reached the held walk.
  int WatchedAfterStop() const { return fAfterStop.load(); }

  /// Makes pCount folders below pRoot (ten a level, so the walk is long).
  static void MakeFolders(const std::filesystem::path& pRoot, int pCount) {
    for (int i = 0; i < pCount; ++i)
      std::filesystem::create_directories(pRoot / fmt::format("d{}", i / 10) /
                                          fmt::format("e{}", i % 10));
  }

private:
  void Added() {
    {
      std::unique_lock lock(fLock);
      if (fReached) {
        if (fSawStop.load())
          ++fAfterStop;
        return;
      }
      fReached = true;
    }
    fChanged.notify_all();
    // The walk runs on the monitor's thread: held until it is told to stop.
    TVellThread* thread = TVellThread::Current();
    fSawStop = thread != nullptr &&
               test::WaitUntil([thread] { return thread->Terminated(); }, std::chrono::seconds(60));
  }

  std::mutex fLock;
  std::condition_variable fChanged;
  bool fReached = false; // Guarded by fLock.
  std::atomic<bool> fSawStop{false};
  std::atomic<int> fAfterStop{0};
};

} // namespace norvane::ntfs_test
