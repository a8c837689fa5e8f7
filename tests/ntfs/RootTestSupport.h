// What the index root tests share: the services the roots need, the listing
// of a filled index (relative path -> kind and size, from its tables), a
// capture of the debug log, a gate that holds a fill in the middle (and a
// root whose fill it holds), and waiting with generous time-outs.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "model/ModelServices.h"
#include "ntfs/CustomRoots.h"
#include "ntfs/IndexTables.h"
#include "ntfs/MftRoot.h"
#include "platform/Diagnostics.h"
#include "services/GlobalContainer.h"
#include "sources/SourcesServices.h"
#include "tests/ntfs/NtfsTestSupport.h"
#include "tests/support/DebugLogCapture.h"
#include "tests/support/TestPaths.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norvane::root_test {

// Shared with the registry tests; one definition of each.
using ntfs_test::RunShell;
using ntfs_test::TNtfs3gMount;
using ntfs_test::TTempFolder;
using ntfs_test::UnpackTestImage;

/// Writes a file of pSize bytes at pPath, making its folders.
inline void WriteFileOfSize(const std::filesystem::path& pPath, size_t pSize) {
  std::filesystem::create_directories(pPath.parent_path());
  std::ofstream(pPath, std::ios::binary) << std::string(pSize, 'x');
}

/// Registers the model and the sources (enumerator factory, local
/// enumerators) once per process.
inline void RegisterServices() {
  static std::once_flag once;
  std::call_once(once, [] {
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    RegisterModelServices(container);
    RegisterSourcesServices(container);
    container.Build();
  });
}

/// One entry of an index as the tests compare it.
struct TListed {
  bool Folder = false;
  int64_t Size = 0;
  int64_t Record = -1;
  int64_t Parent = -1;
  bool operator==(const TListed& pOther) const {
    return Folder == pOther.Folder && Size == pOther.Size;
  }
};

/// Every entry of the index by its path relative to the root ("a/b.txt"),
/// built from the tables' snapshots and the root's full paths. A path listed
/// twice gets " (twice)" appended, so duplicates show in a comparison.
inline std::map<std::string, TListed> ListIndex(IMftRoot& pRoot) {
  std::map<std::string, TListed> result;
  std::shared_ptr<ICancellationIndicator> token = TCancellationToken::Construct();
  const std::string rootPath = pRoot.GetPath();
  auto add = [&](const TMftEntryView& pEntry) {
    if (pEntry.MftRecordNumber == kRootFolderRecordNumber)
      return; // the root folder itself
    std::string path = pRoot.GetFullPathOfRecord(pEntry.ParentFRN, std::string(pEntry.Name));
    if (path.compare(0, rootPath.size(), rootPath) == 0)
      path = path.substr(rootPath.size());
    TListed listed{pEntry.IsFolder(), pEntry.IsFolder() ? 0 : pEntry.Size, pEntry.MftRecordNumber,
                   pEntry.ParentFRN};
    if (!result.emplace(path, listed).second)
      result[path + " (twice)"] = listed;
  };
  if (auto folders = pRoot.GetFolders()) {
    TEntrySnapshotPtr snapshot = folders->CollectFolders(nullptr, token);
    TEntryList all = snapshot->GetAll();
    for (size_t i = 0; i < all.size(); ++i)
      add(all.GetEntry(i));
  }
  if (auto files = pRoot.GetFiles()) {
    TEntrySnapshotPtr snapshot = files->CollectLists(nullptr, token);
    TEntryList all = snapshot->GetAll();
    for (size_t i = 0; i < all.size(); ++i)
      add(all.GetEntry(i));
  }
  return result;
}

/// What std::filesystem (the driver's view) lists below pRoot, as ListIndex
/// lists the index.
inline std::map<std::string, TListed> ListDisk(const std::filesystem::path& pRoot) {
  std::map<std::string, TListed> result;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(pRoot)) {
    const bool folder = entry.is_directory() && !entry.is_symlink();
    result[std::filesystem::relative(entry.path(), pRoot).string()] =
        TListed{folder, folder ? 0 : static_cast<int64_t>(entry.file_size())};
  }
  return result;
}

/// The differences of two listings as text ("" when equal), for messages.
inline std::string Differences(const std::map<std::string, TListed>& pExpected,
                               const std::map<std::string, TListed>& pActual) {
  std::string text;
  int shown = 0;
  for (const auto& [path, entry] : pExpected) {
    auto found = pActual.find(path);
    if (found == pActual.end()) {
      if (shown++ < 20)
        text += "missing: " + path + "\n";
    } else if (!(found->second == entry)) {
      if (shown++ < 20)
        text += "differs: " + path + " (size " + std::to_string(found->second.Size) +
                " instead of " + std::to_string(entry.Size) + ")\n";
    }
  }
  for (const auto& [path, entry] : pActual)
    if (pExpected.count(path) == 0 && shown++ < 20)
      text += "extra: " + path + "\n";
  return text;
}

/// The debug log capture of the root tests: Lines() holds the debug log
/// only, the messages are in Messages().
class TLogCapture : public test::TDebugLogCapture {
public:
  TLogCapture() : TDebugLogCapture(false) {}
  static std::shared_ptr<TLogCapture> Install() {
    return InstallCapture(std::make_shared<TLogCapture>());
  }
};

/// A table observer that holds the filling thread at the first entry it
/// hears of until the gate opens (at most 30 s), so a test can act while a
/// fill is certainly running.
class TGateObserver : public IMftItemDataObserver {
public:
  void UpdateElement(const TMftItemData&, TElementOperation) override {
    std::unique_lock lock(fLock);
    ++fSeen;
    fChanged.notify_all();
    fChanged.wait_for(lock, std::chrono::seconds(30), [this] { return fOpen; });
  }
  /// Blocking: true when the fill reached the gate within 30 s.
  bool WaitReached() {
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, std::chrono::seconds(30), [this] { return fSeen > 0; });
  }
  void Open() {
    std::lock_guard lock(fLock);
    fOpen = true;
    fChanged.notify_all();
  }

private:
  std::mutex fLock;
  std::condition_variable fChanged;
  int fSeen = 0;      // Guarded by fLock.
  bool fOpen = false; // Guarded by fLock.
};

/// An enumeration root whose fill holds at its first file until its gate (a
/// TGateObserver or a class derived from it) opens, so that a test certainly
/// acts while the fill runs.
template <class TGate>
class TBasicGatedRoot : public TVirtualMftRoot {
public:
  using TVirtualMftRoot::TVirtualMftRoot;
  const std::shared_ptr<TGate> fGate = std::make_shared<TGate>();

protected:
  void PrepareTables(std::shared_ptr<IFolderDictionary>& pFolders,
                     std::shared_ptr<IFileDictionary>& pFiles,
                     std::shared_ptr<ISubFolderDictionary>& pSubFolders) override {
    TVirtualMftRoot::PrepareTables(pFolders, pFiles, pSubFolders);
    pFiles->GetItemDataObservable()->Subscribe(fGate);
  }
};
using TGatedRoot = TBasicGatedRoot<TGateObserver>;

/// Counts the root observers' notifications.
class TRootNotifications : public IRootObserver {
public:
  void UpdateElement(const std::shared_ptr<IHierarchicalRoot>&,
                     TElementOperation pOperation) override {
    if (pOperation == TElementOperation::tvoFinished)
      fFinished.fetch_add(1);
  }
  int Finished() const { return fFinished.load(); }
  /// Blocking: waits until pCount notifications arrived (at most 30 s); the
  /// count then. Observers hear of a fill just after its 0x2 was cleared.
  int WaitFinished(int pCount) const {
    for (int i = 0; i < 3000 && fFinished.load() < pCount; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fFinished.load();
  }

private:
  std::atomic<int> fFinished{0};
};

inline bool HasState(IMftRoot& pRoot, uint32_t pBits) {
  return (static_cast<uint32_t>(pRoot.GetRootState().Bits()) & pBits) == pBits;
}
inline bool LacksState(IMftRoot& pRoot, uint32_t pBits) {
  return (static_cast<uint32_t>(pRoot.GetRootState().Bits()) & pBits) == 0;
}

/// An index root whose fill adds nothing: the test writes its tables.
class TTableRoot : public TMftRoot {
public:
  explicit TTableRoot(std::string pPath = "/nonexistent-index-listing-root")
      : TMftRoot(std::move(pPath), {}, false) {}
  std::shared_ptr<IWorkItem> CreateFillWorkItem(const std::shared_ptr<TMftFillSession>&) override {
    return nullptr;
  }
  int64_t GetLastMftRecordNumberInUse() override { return 100; }
};

/// A folder or file entry pName of folder pParent, one hard link.
inline TMftItemData TableEntry(int64_t pRecord, int64_t pParent, std::string pName,
                               bool pFolder) {
  TMftItemData item;
  item.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber = pRecord;
  item.MftHardlinkData.MftCommonHardlinkData.Attributes = pFolder ? 0x10 : 0x20;
  item.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = pParent;
  item.MftHardlinkData.MftUniqueHardlinkData.Name = std::move(pName);
  item.NumberOfHardlinks = 1;
  return item;
}

} // namespace norvane::root_test
