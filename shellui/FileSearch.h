// The background file search of the file list: work items that walk folders
// with the masks, size and date limits of a TVellSearchOptions and stream the
// matching paths to the list in batches, and the searcher that owns their
// private worker pool. The file list (TVellFileList) is the target; it owns
// one TVellFileSearcher and implements IFileSearchTarget.
//
// Walks never enter a symbolic link to a folder, and a folder reached twice
// (a bind mount of its own parent) is scanned once, so every walk ends. The
// workers hand their paths over only by calls queued to the GUI thread: the
// GUI thread may wait for them (Stop) and they never wait for it.
#pragma once

#include "concurrency/ThreadingPool.h"
#include "concurrency/ThreadingWorkItems.h"
#include "shell/ShellTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace norvane {

/// Receives what the searches find. Every call comes on the GUI thread.
class IFileSearchTarget {
public:
  virtual ~IFileSearchTarget() = default;
  /// Paths found since the last call, in the order found; a folder ends in
  /// "/". With pOnlyNewFiles, paths the list holds already are to be
  /// skipped (a re-scan).
  virtual void AddFoundPaths(const std::vector<std::string>& pPaths, bool pOnlyNewFiles) = 0;
  /// The folder entry a search is looking at (at most every 400 ms).
  virtual void SearchProgress(const std::string& pPath) = 0;
  /// The list should sort itself now (found paths arrived since the last sort).
  virtual void SortRequested() = 0;
  /// Every queued search has ended (also after re-scans).
  virtual void SearchesFinished() = 0;
  /// The number of entries the list holds (sorting while a search runs stops above 9999).
  virtual int EntryCount() const = 0;
};

namespace detail {
struct TFileSearchChannel;
}

/// One walk (a TVellFileSearch). Runs on the searcher's pool; it
/// holds its own copy of the options and reaches the list only through the
/// searcher's channel. Thread-safe.
class TVellFileSearch : public TBasicWorkItem {
public:
  /// pInitialPath: the folder to search; empty: every drive (recursive
  /// options) or the desktop folder. pOnlyNewFiles: a re-scan that adds only
  /// what the list lacks.
  TVellFileSearch(const TVellSearchOptions& pSearchOptions,
                  std::shared_ptr<detail::TFileSearchChannel> pChannel, std::string pInitialPath,
                  bool pOnlyNewFiles);
  ~TVellFileSearch() override;

  void DoWork() override;
  std::string GetWorkItemClass() const override { return "TVellFileSearch"; }

  /// The folders a walk starts from for pInitialPath (see the constructor).
  static std::vector<std::string> RootsFor(const std::string& pInitialPath, bool pRecursive);

private:
  void ScanFolder(int pParentFd, const std::string& pName, const std::string& pFolder);
  void Found(std::string pPath);
  void MaybeHandOver(const std::string& pCurrentPath);
  void HandOver(bool pComplete);

  std::unique_ptr<TVellSearchOptions> fSearchOptions;
  std::shared_ptr<detail::TFileSearchChannel> fChannel;
  std::string fInitialPath;
  bool fOnlyNewFiles;
  std::vector<std::string> fItemsToAdd; // This walk's thread only; handed over in batches.
  uint64_t fLastUpdateTickCount = 0;
  /// (device, inode) of every folder this walk entered.
  std::set<std::pair<uint64_t, uint64_t>> fVisited;
};

/// Runs the searches of one list: the private pool, Search and Stop. GUI
/// thread only. The target must outlive the searcher or be detached by
/// Stop (the destructor stops).
class TVellFileSearcher {
public:
  explicit TVellFileSearcher(IFileSearchTarget& pTarget);
  ~TVellFileSearcher();
  TVellFileSearcher(const TVellFileSearcher&) = delete;
  TVellFileSearcher& operator=(const TVellFileSearcher&) = delete;

  /// Starts a walk of pPath with a copy of pOptions; the first search
  /// creates the pool. pOnlyNewFiles: a re-scan.
  void Search(const std::string& pPath, const TVellSearchOptions& pOptions,
              bool pOnlyNewFiles = false);
  /// Cancels every walk, waits for the workers to end (they never wait for
  /// this thread), hands over what was found so far, asks the list to sort
  /// and drops the pool. Blocking. A stopped searcher can search again.
  void Stop();
  /// A search pool exists (from the first Search until Stop).
  bool IsActive() const { return fPool != nullptr; }
  /// Walks queued or running.
  bool IsSearching() const;

private:
  IFileSearchTarget& fTarget;
  std::shared_ptr<detail::TFileSearchChannel> fChannel;
  std::shared_ptr<IWorkerThreadPool> fPool;
  std::vector<std::shared_ptr<TVellFileSearch>> fSearches;
};

namespace detail {

/// What the walks and the GUI thread share: the found paths not yet handed
/// over, and the target while it listens.
struct TFileSearchChannel : std::enable_shared_from_this<TFileSearchChannel> {
  std::mutex Lock;
  /// Batches waiting for the GUI thread (paths, only-new-files). Guarded by Lock.
  std::vector<std::pair<std::vector<std::string>, bool>> Pending;
  /// Guarded by Lock.
  std::string ProgressPath;
  /// Guarded by Lock; set when a walk ended.
  bool SearchComplete = false;
  /// GUI thread only: the list, cleared by Stop.
  IFileSearchTarget* Target = nullptr;
  /// GUI thread only.
  bool WereItemsAddedSinceLastSort = false;
  uint64_t LastResortTickCount = 0;
  /// Set while a delivery is queued, so that a busy walk queues one at a time.
  std::atomic<bool> DeliveryQueued{false};

  /// Queues a delivery to the GUI thread unless one is queued. Thread-safe.
  void QueueDelivery();
  /// GUI thread: hands the pending batches and the progress to the target
  /// and asks for a sort when due.
  void Deliver();
};

} // namespace detail

} // namespace norvane
