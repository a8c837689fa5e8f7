// The position of an enumerator in a folder that is listed whole on the
// first Next (SMB share folders, SSH folders): the listing is read once per
// walk, Reset forgets it so that a new walk reads the folder again. Used by
// sources/network/.
#pragma once

#include <memory>
#include <vector>

namespace norvane::detail {

/// One thread at a time.
template <typename TEntry> class TFolderCursor {
public:
  /// Moves to the next entry; pList() reads the folder on the first call of
  /// a walk (what it raises passes on). False after the last entry.
  template <typename TList> bool Next(TList&& pList) {
    if (!fEntries)
      fEntries = std::make_shared<std::vector<TEntry>>(pList());
    ++fIterator;
    return fIterator < static_cast<int>(fEntries->size());
  }
  void Reset() {
    fIterator = -1;
    fEntries.reset(); // a new walk reads the folder again
  }
  /// The current entry; nullptr before the first Next and after the last.
  const TEntry* Current() const {
    if (!fEntries || fIterator < 0 || fIterator >= static_cast<int>(fEntries->size()))
      return nullptr;
    return &(*fEntries)[static_cast<size_t>(fIterator)];
  }

private:
  std::shared_ptr<std::vector<TEntry>> fEntries;
  int fIterator = -1;
};

} // namespace norvane::detail
