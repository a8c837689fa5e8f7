#include "ntfs/SmbRoot.h"

#include "ntfs/NtfsInterfaces.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "services/Debug.h"
#include "services/GlobalContainer.h"
#include "sources/network/SmbStorage.h"

#include <chrono>

namespace norvane {

TSmbRoot::TSmbRoot(const TResolveArgs& pArgs) : TRemoteStorageRoot(pArgs, "smb:") {}

TSmbRoot::~TSmbRoot() {
  StopFollowing();
}

std::string TSmbRoot::GetFormattedString(const TShellColumnId& pColumn) {
  if (pColumn == MetaDataColumn(TViewType::vt_PathDelimiter) && !GetPath().starts_with("\\\\"))
    return "/";
  return TRemoteStorageRoot::GetFormattedString(pColumn);
}

std::shared_ptr<IRemoteStorageService> TSmbRoot::GetRemoteStorageService() {
  return TSmbRemoteStorageService::ForLocation(GetPath());
}

void TSmbRoot::SetRootState(TRootStates pStates) {
  const uint32_t bits = pStates.Bits();
  // Automatic updates asked for (at the start of a fill): the share's own
  // notification stands in for the local watch, which cannot see it.
  if ((bits & mft_state::AutomaticUpdates) != 0 && (bits & mft_state::Disposed) == 0 &&
      !fWatchStarted.exchange(true)) {
    std::lock_guard lock(fWatchLock);
    fStop.store(false);
    fWatcher = std::thread([this] { FollowChanges(); });
  }
  if ((bits & mft_state::Disposed) != 0)
    StopFollowing();
  TRemoteStorageRoot::SetRootState(pStates);
}

void TSmbRoot::Dispose() {
  StopFollowing();
  TRemoteStorageRoot::Dispose();
}

void TSmbRoot::StopFollowing() {
  fStop.store(true);
  std::thread watcher;
  {
    std::lock_guard lock(fWatchLock);
    watcher = std::move(fWatcher);
  }
  // The watch looks at the stop flag every tick; never joined from itself.
  if (watcher.joinable()) {
    if (watcher.get_id() == std::this_thread::get_id())
      watcher.detach();
    else
      watcher.join();
  }
}

void TSmbRoot::FollowChanges() {
  using TClock = std::chrono::steady_clock;
  const std::string path = GetPath();
  std::shared_ptr<TSmbRemoteStorageService> service = TSmbRemoteStorageService::ForLocation(path);
  if (!service)
    return;
  bool pending = false;
  TClock::time_point lastChange;
  int failures = 0;
  // Set while the watch is down: what changed on the server meanwhile was
  // told to no one, so the location is read again once the watch is back.
  bool missed = false;
  while (!fStop.load()) {
    try {
      fFollowing.store(true, std::memory_order_release);
      service->Watch(path, cTickMs, [&](const std::vector<TSmbPathChange>& pChanges) {
        if (fStop.load())
          return false;
        failures = 0;
        if (missed) {
          missed = false;
          pending = false;
          DebugLog("TSmbRoot: following \"" + path + "\" again: read again");
          Rescan();
          return true;
        }
        if (!pChanges.empty()) {
          pending = true;
          lastChange = TClock::now();
          return true;
        }
        if (pending && TClock::now() - lastChange >= std::chrono::milliseconds(cSettleMs)) {
          pending = false;
          DebugLog("TSmbRoot: \"" + path + "\" changed on its server: read again");
          Rescan();
        }
        return true;
      });
    } catch (const EOSError& error) {
      fFollowing.store(false, std::memory_order_release);
      if (error.ErrorCode() == ERROR_NOT_SUPPORTED || error.ErrorCode() == 1244 ||
          error.ErrorCode() == 1223) {
        // No notification here, or no sign-in: a rescan (F5) is the way.
        DebugLog("TSmbRoot: the changes of \"" + path + "\" are not followed: " + error.what());
        return;
      }
      // A server that went away: tried again, less and less often.
      ++failures;
      missed = true;
      DebugLog("TSmbRoot: following \"" + path + "\" failed: " + error.what());
      for (int waited = 0; waited < std::min(failures, 20) * 1000 && !fStop.load(); waited += cTickMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(cTickMs));
    }
  }
  fFollowing.store(false, std::memory_order_release);
}

void RegisterSmbRoot(TVellGlobalContainer& pContainer) {
  pContainer.RegisterType<IHierarchicalRoot, TSmbRoot>("smb:");
}

} // namespace norvane
