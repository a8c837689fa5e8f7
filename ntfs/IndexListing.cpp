#include "ntfs/IndexListing.h"

#include "concurrency/ThreadingWorkItems.h"
#include "ntfs/NtfsInterfaces.h"

#include <unordered_map>
#include <vector>

namespace norvane {

namespace {

/// A listing is never canceled; the tables want an indicator.
class TNeverCanceled : public ICancellationIndicator {
public:
  bool IsCancellationRequested() const override { return false; }
};

enum class TPathState : uint8_t { Unknown, Walking, Known, Unreachable };

} // namespace

TIndexListingCounts
ListIndexEntries(IMftRoot& pRoot, const std::function<void(const std::string& pRelativePath,
                                                           const TMftEntryView& pEntry)>& pVisit) {
  TIndexListingCounts counts;
  std::shared_ptr<IFolderDictionary> folderTable = pRoot.GetFolders();
  std::shared_ptr<IFileDictionary> fileTable = pRoot.GetFiles();
  if (!folderTable || !fileTable)
    return counts;
  const auto never = std::make_shared<TNeverCanceled>();
  const TEntrySnapshotPtr folders = folderTable->CollectFolders(nullptr, never);
  const TEntrySnapshotPtr files = fileTable->CollectLists(nullptr, never);
  const TEntryList all = folders->GetAll();

  std::unordered_map<int64_t, size_t> byRecord;
  byRecord.reserve(all.size());
  for (size_t i = 0; i < all.size(); ++i)
    byRecord[all.GetEntry(i).MftRecordNumber] = i;

  // Paths of folders, each built once from its parent's; a chain that meets
  // itself again or a missing parent marks the whole chain unreachable.
  std::vector<std::string> paths(all.size());
  std::vector<TPathState> states(all.size(), TPathState::Unknown);
  std::vector<size_t> chain;
  auto resolve = [&](size_t pIndex) {
    chain.clear();
    size_t current = pIndex;
    TPathState ending = TPathState::Known;
    const std::string* base = nullptr;
    static const std::string empty;
    for (;;) {
      if (states[current] == TPathState::Known) {
        base = &paths[current];
        break;
      }
      if (states[current] == TPathState::Unreachable || states[current] == TPathState::Walking) {
        ending = TPathState::Unreachable;
        break;
      }
      states[current] = TPathState::Walking;
      chain.push_back(current);
      const int64_t parent = all.GetEntry(current).ParentFRN;
      if (parent == kRootFolderRecordNumber) {
        base = &empty;
        break;
      }
      auto it = byRecord.find(parent);
      if (it == byRecord.end()) {
        ending = TPathState::Unreachable;
        break;
      }
      current = it->second;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (ending == TPathState::Unreachable) {
        states[*it] = TPathState::Unreachable;
        continue;
      }
      const std::string_view name = all.GetName(*it);
      std::string path = base->empty() ? std::string(name) : *base + "/" + std::string(name);
      paths[*it] = std::move(path);
      states[*it] = TPathState::Known;
      base = &paths[*it];
    }
  };

  for (size_t i = 0; i < all.size(); ++i) {
    const TMftEntryView entry = all.GetEntry(i);
    if (entry.MftRecordNumber == kRootFolderRecordNumber)
      continue;
    if (states[i] == TPathState::Unknown)
      resolve(i);
    if (states[i] != TPathState::Known) {
      ++counts.Unreachable;
      continue;
    }
    ++counts.Entries;
    ++counts.Folders;
    pVisit(paths[i], entry);
  }

  std::string path;
  for (size_t l = 0; l < files->GetListCount(); ++l) {
    const TEntryList list = files->GetList(l);
    const std::string* parentPath = nullptr;
    static const std::string rootPath;
    if (list.GetKey() == kRootFolderRecordNumber) {
      parentPath = &rootPath;
    } else if (auto it = byRecord.find(list.GetKey());
               it != byRecord.end() && states[it->second] == TPathState::Known) {
      parentPath = &paths[it->second];
    }
    if (!parentPath) {
      counts.Unreachable += static_cast<int64_t>(list.size());
      continue;
    }
    for (size_t i = 0; i < list.size(); ++i) {
      const TMftEntryView entry = list.GetEntry(i);
      path.assign(*parentPath);
      if (!path.empty())
        path += '/';
      path += entry.Name;
      ++counts.Entries;
      ++counts.Files;
      pVisit(path, entry);
    }
  }
  return counts;
}

} // namespace norvane
