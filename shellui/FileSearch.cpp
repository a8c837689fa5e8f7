// The background file search of the file list.
#include "shellui/FileSearch.h"

#include "concurrency/Dispatcher.h"
#include "platform/Diagnostics.h"
#include "platform/FileSystem.h"
#include "platform/SpecialFolders.h"
#include "platform/Threads.h"
#include "shell/ItemIdList.h"

#include <fcntl.h>
#include <fmt/format.h>

namespace norvane {

namespace {

/// Found paths go to the list at most this often (and at the end).
constexpr uint64_t cHandOverIntervalMs = 400;
/// While a search runs the list is sorted at most this often, and only
/// while it is small enough for that to stay quick.
constexpr uint64_t cResortIntervalMs = 1001;
constexpr int cMaxEntriesForResort = 9999;

std::string WithSlash(std::string pPath) {
  if (pPath.empty() || pPath.back() != '/')
    pPath += '/';
  return pPath;
}

TFindData FindDataOf(const std::string& pName, const TFileStatus& pStatus) {
  TFindData data;
  data.Name = pName;
  data.Attributes = pStatus.Attributes;
  data.Size = pStatus.Size;
  data.CreationTime = TVellFileTime(pStatus.Creation.value_or(0));
  data.LastAccessTime = TVellFileTime(pStatus.LastAccess);
  data.LastWriteTime = TVellFileTime(pStatus.LastWrite);
  return data;
}

} // namespace

// --- Channel ------------------------------------------------------------------------------------

namespace detail {

void TFileSearchChannel::QueueDelivery() {
  if (DeliveryQueued.exchange(true))
    return;
  std::weak_ptr<TFileSearchChannel> weak = weak_from_this();
  try {
    TDispatcher::Queue([weak] {
      if (std::shared_ptr<TFileSearchChannel> channel = weak.lock())
        channel->Deliver();
    });
  } catch (const std::exception& e) {
    DeliveryQueued.store(false);
    DebugLog(fmt::format("Found paths not handed to the list: {}", e.what()));
  }
}

void TFileSearchChannel::Deliver() {
  DeliveryQueued.store(false);
  std::vector<std::pair<std::vector<std::string>, bool>> batches;
  std::string progress;
  bool complete = false;
  {
    std::lock_guard lock(Lock);
    batches.swap(Pending);
    progress.swap(ProgressPath);
    complete = SearchComplete;
    SearchComplete = false;
  }
  if (!Target)
    return; // stopped: nothing reaches the list any more
  for (const auto& [paths, onlyNew] : batches)
    if (!paths.empty()) {
      Target->AddFoundPaths(paths, onlyNew);
      WereItemsAddedSinceLastSort = true;
    }
  if (!progress.empty())
    Target->SearchProgress(progress);
  const uint64_t now = GetTickCount64();
  if (WereItemsAddedSinceLastSort && (complete || (now - LastResortTickCount >= cResortIntervalMs &&
                                                   Target->EntryCount() <= cMaxEntriesForResort))) {
    LastResortTickCount = now;
    WereItemsAddedSinceLastSort = false;
    Target->SortRequested();
  }
}

} // namespace detail

// --- Walk ---------------------------------------------------------------------------------------

TVellFileSearch::TVellFileSearch(const TVellSearchOptions& pSearchOptions,
                                 std::shared_ptr<detail::TFileSearchChannel> pChannel,
                                 std::string pInitialPath, bool pOnlyNewFiles)
    : fSearchOptions(std::make_unique<TVellSearchOptions>()), fChannel(std::move(pChannel)),
      fInitialPath(std::move(pInitialPath)), fOnlyNewFiles(pOnlyNewFiles) {
  fSearchOptions->Assign(pSearchOptions);
  SetFireOnWorkDoneSynchronized(false);
}

TVellFileSearch::~TVellFileSearch() = default;

std::vector<std::string> TVellFileSearch::RootsFor(const std::string& pInitialPath,
                                                   bool pRecursive) {
  if (!pInitialPath.empty())
    return {WithSlash(pInitialPath)};
  std::vector<std::string> roots;
  if (pRecursive) {
    for (const std::string& drive : GetComputerDrives())
      if (!drive.empty() && drive.front() == '/')
        roots.push_back(WithSlash(drive));
    return roots;
  }
  const std::string desktop = TSpecialFolders::GetSpecialFolderPath(TVellShellFolder::SF_DESKTOP);
  if (!desktop.empty())
    roots.push_back(WithSlash(desktop));
  return roots;
}

void TVellFileSearch::DoWork() {
  if (IsCancellationRequested())
    return;
  try {
    for (const std::string& root : RootsFor(fInitialPath, fSearchOptions->GetRecursiveSearch())) {
      if (IsCancellationRequested())
        break;
      ScanFolder(AT_FDCWD, root, root);
    }
  } catch (const std::exception& e) {
    DebugLog(fmt::format("The file search of {} ended early: {}", fInitialPath, e.what()));
  }
  HandOver(true);
}

void TVellFileSearch::ScanFolder(int pParentFd, const std::string& pName,
                                 const std::string& pFolder) {
  TFileDescriptor fd;
  // The folder a search was given is opened as named (it may be a link);
  // below it, links are never followed.
  TLastError error = pParentFd == AT_FDCWD ? OpenDirectory(pName, fd)
                                           : OpenDirectoryAt(pParentFd, pName.c_str(), fd);
  if (error.Failed())
    return; // a folder that cannot be read has nothing to find
  TFileStatus folderStatus;
  if (GetFileStatusOfDescriptor(fd.Get(), pName, folderStatus).Failed() ||
      !fVisited.emplace(folderStatus.Device, folderStatus.Inode).second)
    return; // reached before (a bind mount of a parent): scanned once

  std::vector<std::string> subFolders;
  const bool recursive = fSearchOptions->GetRecursiveSearch();
  const bool includeHidden = fSearchOptions->GetIncludeHidden();
  TDirectoryReader reader(fd.Get());
  TDirectoryEntry entry;
  while (reader.Next(entry, error)) {
    if (IsCancellationRequested())
      return;
    TFileStatus status;
    if (GetFileStatusAt(fd.Get(), entry.Name.c_str(), false, status).Failed())
      continue; // gone since it was listed
    TFindData data = FindDataOf(entry.Name, status);
    const bool realFolder = status.IsDirectory() && !status.IsSymbolicLink();
    bool linkToFolder = false;
    if (status.IsSymbolicLink()) {
      // A link to a folder is shown as a folder (as the link is), never entered.
      TFileStatus target;
      if (!GetFileStatusAt(fd.Get(), entry.Name.c_str(), true, target).Failed() &&
          target.IsDirectory()) {
        data.Attributes |= FILE_ATTRIBUTE_DIRECTORY;
        linkToFolder = true;
      }
    }
    if (fSearchOptions->Matches(data, pFolder))
      Found(pFolder + entry.Name + (realFolder || linkToFolder ? "/" : ""));
    if (recursive && realFolder &&
        (includeHidden || (status.Attributes & FILE_ATTRIBUTE_HIDDEN) == 0))
      subFolders.push_back(entry.Name);
    MaybeHandOver(pFolder + entry.Name);
  }
  for (const std::string& name : subFolders) {
    if (IsCancellationRequested())
      return;
    ScanFolder(fd.Get(), name, pFolder + name + "/");
  }
}

void TVellFileSearch::Found(std::string pPath) {
  fItemsToAdd.push_back(std::move(pPath));
}

void TVellFileSearch::MaybeHandOver(const std::string& pCurrentPath) {
  const uint64_t now = GetTickCount64();
  if (now - fLastUpdateTickCount < cHandOverIntervalMs)
    return;
  fLastUpdateTickCount = now;
  {
    std::lock_guard lock(fChannel->Lock);
    fChannel->ProgressPath = pCurrentPath;
  }
  HandOver(false);
}

void TVellFileSearch::HandOver(bool pComplete) {
  {
    std::lock_guard lock(fChannel->Lock);
    if (!fItemsToAdd.empty())
      fChannel->Pending.emplace_back(std::move(fItemsToAdd), fOnlyNewFiles);
    fItemsToAdd.clear();
    if (pComplete)
      fChannel->SearchComplete = true;
  }
  fChannel->QueueDelivery();
}

// --- Searcher -----------------------------------------------------------------------------------

TVellFileSearcher::TVellFileSearcher(IFileSearchTarget& pTarget)
    : fTarget(pTarget), fChannel(std::make_shared<detail::TFileSearchChannel>()) {
  fChannel->Target = &fTarget;
}

TVellFileSearcher::~TVellFileSearcher() {
  Stop();
  fChannel->Target = nullptr;
}

void TVellFileSearcher::Search(const std::string& pPath, const TVellSearchOptions& pOptions,
                               bool pOnlyNewFiles) {
  if (!fPool) {
    std::weak_ptr<detail::TFileSearchChannel> weak = fChannel;
    TWorkerPoolConfig config = TWorkerPoolConfig::Create();
    config.MaxRunningThreads = 2;
    config.OnAllWorkItemsFinished = [weak](bool) {
      try {
        TDispatcher::Queue([weak] {
          std::shared_ptr<detail::TFileSearchChannel> channel = weak.lock();
          if (channel && channel->Target) {
            channel->Deliver(); // what the last walk found comes first
            if (channel->Target)
              channel->Target->SearchesFinished();
          }
        });
      } catch (const std::exception& e) {
        DebugLog(fmt::format("The end of the file searches was not reported: {}", e.what()));
      }
    };
    fPool = TWorkerPool::CreateInstance(config);
  }
  auto search = std::make_shared<TVellFileSearch>(pOptions, fChannel, pPath, pOnlyNewFiles);
  fSearches.push_back(search);
  fPool->AddWorkItem(search, TPriority::Normal);
}

bool TVellFileSearcher::IsSearching() const {
  for (const std::shared_ptr<TVellFileSearch>& search : fSearches) {
    const TTaskStatus status = search->GetStatus();
    if (status != TTaskStatus::Completed && status != TTaskStatus::Canceled)
      return true;
  }
  return false;
}

void TVellFileSearcher::Stop() {
  if (!fPool)
    return;
  // From here on nothing of these walks reaches the list by itself, also
  // not the pool's end report, which may come while the pool is ended.
  std::shared_ptr<detail::TFileSearchChannel> channel = fChannel;
  channel->Target = nullptr;
  fChannel = std::make_shared<detail::TFileSearchChannel>();
  fChannel->Target = &fTarget;
  for (const std::shared_ptr<TVellFileSearch>& search : fSearches)
    search->Terminate();
  // The walks only queue calls to this thread, so waiting for them here
  // cannot deadlock.
  if (auto pool = std::dynamic_pointer_cast<TWorkerThreadPool>(fPool))
    pool->TerminateAllThreads(true);
  else
    fPool->Dispose();
  fPool.reset();
  fSearches.clear();
  // What was found so far stays, sorted. A walk that outlived the wait
  // reaches only the old channel, which has no target.
  channel->Target = &fTarget;
  channel->Deliver();
  channel->Target = nullptr;
  fTarget.SortRequested();
}

} // namespace norvane
