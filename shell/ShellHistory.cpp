/*
 * Keeps the visited items in a vector together with the index of the current one. MoveBack and
 * MoveForward only shift the index, so the forward entries survive until the next Add cuts them
 * off or Clear empties the list. The methods take fLock themselves and the mutex is not recursive,
 * so none may call another while holding it.
 */
#include "shell/ShellHistory.h"

#include <cstdlib>

namespace norvane {

TItemIdListPtr TPidlHistory::CurrentItemIDList() {
  std::lock_guard lock(fLock);
  // SetPosition stores any value, so the index has to be checked before use.
  if (fPosition < 0 || fPosition >= static_cast<int>(fEntries.size()))
    return nullptr;
  return fEntries[static_cast<size_t>(fPosition)];
}

int TPidlHistory::Count() {
  std::lock_guard lock(fLock);
  return static_cast<int>(fEntries.size());
}

int TPidlHistory::Position() {
  std::lock_guard lock(fLock);
  return fEntries.empty() ? -1 : fPosition;
}

void TPidlHistory::SetPosition(int pPosition) {
  std::lock_guard lock(fLock);
  fPosition = pPosition;
}

void TPidlHistory::Add(const TItemIdListPtr& pItemIdList) {
  if (!pItemIdList || pItemIdList->IsInvalid())
    return;
  TItemIdListPtr current = CurrentItemIDList();
  // Asked outside the lock: comparing and reloading look at the file system.
  const bool replace =
      current && (pItemIdList->CompareTo(current, TItemIdListComparison::ilcDisplay) == 0 ||
                  !current->Reload());
  std::lock_guard lock(fLock);
  // The position is checked again because the history may have changed while the lock was free.
  if (replace && fPosition >= 0 && fPosition < static_cast<int>(fEntries.size())) {
    // The current entry goes and the position with it, so that the new
    // object takes its place and the forward entries go too.
    fEntries.erase(fEntries.begin() + fPosition);
    // With A, B, C at position 1, adding B again removes the old B, goes to 0, cuts C and appends
    // the new B at 1.
    --fPosition;
  }
  if (fPosition + 1 < static_cast<int>(fEntries.size()))
    fEntries.erase(fEntries.begin() + (fPosition + 1), fEntries.end());
  fEntries.push_back(pItemIdList);
  fPosition = static_cast<int>(fEntries.size()) - 1;
}

void TPidlHistory::Clear() {
  std::lock_guard lock(fLock);
  fEntries.clear();
  fPosition = -1;
}

bool TPidlHistory::IsMovePossible(int pDelta) {
  std::lock_guard lock(fLock);
  if (fEntries.empty())
    return false;
  if (pDelta <= 0)
    return fPosition >= std::abs(pDelta);
  // With 5 entries at position 2 there are 5 - 2 - 1 = 2 steps forward.
  return static_cast<int>(fEntries.size()) - fPosition - 1 >= pDelta;
}

void TPidlHistory::MoveBack(int pSteps) {
  std::lock_guard lock(fLock);
  for (int i = 0; i < pSteps && fPosition >= 1; ++i)
    --fPosition;
}

void TPidlHistory::MoveForward(int pSteps) {
  std::lock_guard lock(fLock);
  for (int i = 0; i < pSteps && fPosition < static_cast<int>(fEntries.size()) - 1; ++i)
    ++fPosition;
}

std::string TPidlHistory::GetPaths(int pIndex) {
  TItemIdListPtr entry;
  {
    std::lock_guard lock(fLock);
    if (pIndex < 0 || pIndex >= static_cast<int>(fEntries.size()))
      return {};
    entry = fEntries[static_cast<size_t>(pIndex)];
  }
  // Asked after the lock is released, so a slow name lookup does not hold up other calls.
  return entry->DisplayName(TItemIdListDisplayNameFormat::dnfPreferPhysical);
}

} // namespace norvane
