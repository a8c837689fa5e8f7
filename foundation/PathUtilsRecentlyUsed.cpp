/*
 * Keeps recently used entries in a vector that is not sorted; the order of use is worked out on
 * demand from each entry's time stamp and, for equal stamps, its use number. A use goes from Add
 * through AddText: a known entry is restamped in place, a new one passes the virtual AddEntry and
 * then the list is trimmed. ReadProperties feeds stored entries through the same AddEntry, so the
 * path list can tell fresh uses from old ones by their stamp. The lists hold no lock; only the
 * process-wide receiver of recent documents is guarded by a mutex.
 */
#include "foundation/PathUtilsRecentlyUsed.h"

#include "concurrency/GenericsSerializable.h"
#include "foundation/IODirectory.h"
#include "foundation/IOFiles.h"
#include "foundation/PathUtils.h"
#include "foundation/detail/NativePath.h"
#include "platform/Diagnostics.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <mutex>

namespace norvane {
namespace {

// Stands for "no such entry" and "empty list"; check for it before indexing fPathList.
constexpr size_t npos = static_cast<size_t>(-1);
/// A fresh use: less than a minute old.
constexpr TDateTime kFreshUse = 1.0 / 1440.0;

struct TRecentDocumentsHook {
  std::mutex Lock;
  std::shared_ptr<IRecentDocuments> Receiver; // Guarded by Lock.
};

// Created on the first call, so the hook can also be used while other static objects are being
// initialised.
TRecentDocumentsHook& RecentDocumentsHook() {
  static TRecentDocumentsHook sHook;
  return sHook;
}

void ReportRecentDocument(const std::string& pPath) {
  // The pointer is copied under the lock and called after its release: the copy keeps the receiver
  // alive if another thread replaces it, and a slow receiver does not block SetRecentDocuments.
  std::shared_ptr<IRecentDocuments> receiver;
  {
    TRecentDocumentsHook& hook = RecentDocumentsHook();
    std::lock_guard<std::mutex> guard(hook.Lock);
    receiver = hook.Receiver;
  }
  if (receiver)
    receiver->AddToRecentDocuments(pPath);
}

/// A UNC text or server ("\\server\share"), or a native path on a network
/// file system (judged by the path, or by its folder when the path is
/// missing, as a mapped drive is judged by its drive).
bool IsNetworkPath(const std::string& pPath) {
  // Tested first, because such a text is judged by its prefix alone and needs no file system
  // query.
  if (pPath.starts_with("\\\\"))
    return true;
  if (!IsNativePath(pPath) || IsVDiskPath(pPath))
    return false;
  return IsOnNetworkFileSystem(pPath) || IsOnNetworkFileSystem(detail::ParentFolder(pPath));
}

bool IsReadableStamp(double pValue) {
  return std::isfinite(pValue) && pValue >= kMinDateTime && pValue <= kMaxDateTime;
}

} // namespace

void SetRecentDocuments(std::shared_ptr<IRecentDocuments> pRecentDocuments) {
  TRecentDocumentsHook& hook = RecentDocumentsHook();
  std::lock_guard<std::mutex> guard(hook.Lock);
  hook.Receiver = std::move(pRecentDocuments);
}

// --- TRecentlyUsedStrings -------------------------------------------------------

TRecentlyUsedStrings::TRecentlyUsedStrings(int pMaxEntries)
    : TRecentlyUsedStrings(pMaxEntries, TConcurrentIStringComparer::Instance()) {}

// A negative maximum becomes 0 before the reserve; cast to size_t, -1 would ask for an enormous
// buffer.
TRecentlyUsedStrings::TRecentlyUsedStrings(int pMaxEntries,
                                           std::shared_ptr<IStringEqualityComparer> pComparer)
    : fMaxEntries(std::max(pMaxEntries, 0)), fComparer(std::move(pComparer)) {
  fPathList.reserve(static_cast<size_t>(fMaxEntries));
}

// The bases are built afresh rather than copied from the source. The maximum and the shared
// comparer are set here because Assign copies neither.
TRecentlyUsedStrings::TRecentlyUsedStrings(const TRecentlyUsedStrings& pSource)
    : TInterfacedPersistentRefCount(), IEnumerable<std::string>(), IVELLSerializable(),
      IRecentlyUsedStrings(), fMaxEntries(pSource.fMaxEntries), fComparer(pSource.fComparer) {
  Assign(pSource);
}

void TRecentlyUsedStrings::Assign(const TRecentlyUsedStrings& pSource) {
  if (&pSource == this)
    return;
  fPathList = pSource.fPathList;
  // Copied entries bring their use numbers along, so the counter must not lie below them. With 3
  // here and 10 in the source it becomes 10, and the next use gets 11 and ranks above every copied
  // entry.
  fUseCounter = std::max(fUseCounter, pSource.fUseCounter);
}

void TRecentlyUsedStrings::Assign(const TPersistent& pSource) {
  if (const auto* source = dynamic_cast<const TRecentlyUsedStrings*>(&pSource)) {
    Assign(*source);
    return;
  }
  TPersistent::Assign(pSource);
}

size_t TRecentlyUsedStrings::FindEntry(std::string_view pString) const {
  for (size_t i = 0; i < fPathList.size(); ++i)
    if (fComparer->Equals(fPathList[i].Text, pString))
      return i;
  return npos;
}

// A match is replaced as a whole, spelling included: after "Foo", AddEntry with "FOO" leaves
// "FOO", while AddText would keep "Foo". Nothing is trimmed here; that is left to the caller.
void TRecentlyUsedStrings::AddEntry(std::string_view pString, TDateTime pTimeStamp) {
  if (pString.empty())
    return;
  const uint64_t use = ++fUseCounter;
  if (size_t index = FindEntry(pString); index != npos) {
    fPathList[index] = {std::string(pString), pTimeStamp, use};
    return;
  }
  fPathList.push_back({std::string(pString), pTimeStamp, use});
}

std::shared_ptr<IRecentlyUsedStrings> TRecentlyUsedStrings::Clone() const {
  return std::make_shared<TRecentlyUsedStrings>(*this);
}

TDateTime TRecentlyUsedStrings::CurrentTime() const {
  return TDateUtils::Now();
}

// If the newest entry is stamped 2:50 and the clock has gone back to 2:10, the result is 2:50; the
// higher use number then puts the new use first.
TDateTime TRecentlyUsedStrings::UseStamp() const {
  TDateTime now = CurrentTime();
  if (size_t newest = NewestIndex(); newest != npos)
    now = std::max(now, fPathList[newest].TimeStamp);
  return now;
}

void TRecentlyUsedStrings::SetMaxEntries(int pValue) {
  fMaxEntries = std::max(pValue, 0);
  TrimToMaximum();
}

// Removes one oldest entry per pass. The maximum is never negative, so the list is not empty
// inside the loop and OldestIndex finds an entry; a maximum of 0 empties the list.
void TRecentlyUsedStrings::TrimToMaximum() {
  while (fPathList.size() > static_cast<size_t>(fMaxEntries))
    fPathList.erase(fPathList.begin() + static_cast<std::ptrdiff_t>(OldestIndex()));
}

// A known entry skips AddEntry and its checks, and the count stays the same, so no trimming is
// needed. A new entry has the latest stamp and the highest use number, so trimming removes older
// ones before it.
void TRecentlyUsedStrings::AddText(std::string_view pString) {
  if (size_t index = FindEntry(pString); index != npos) {
    fPathList[index].TimeStamp = UseStamp();
    fPathList[index].Use = ++fUseCounter;
    return;
  }
  AddEntry(pString, UseStamp());
  TrimToMaximum();
}

void TRecentlyUsedStrings::Add(std::string_view pString) {
  AddText(pString);
}

void TRecentlyUsedStrings::Delete(std::string_view pString) {
  if (size_t index = FindEntry(pString); index != npos)
    fPathList.erase(fPathList.begin() + static_cast<std::ptrdiff_t>(index));
}

void TRecentlyUsedStrings::Clear() {
  fPathList.clear();
}

// With stamps 5, 7, 7 and use numbers 1, 2, 3 the result is index 2: the stamps tie and the higher
// use number wins. OldestIndex mirrors this and gives index 0.
size_t TRecentlyUsedStrings::NewestIndex() const {
  size_t best = npos;
  for (size_t i = 0; i < fPathList.size(); ++i) {
    const TEntry& entry = fPathList[i];
    if (best == npos || entry.TimeStamp > fPathList[best].TimeStamp ||
        (entry.TimeStamp == fPathList[best].TimeStamp && entry.Use > fPathList[best].Use))
      best = i;
  }
  return best;
}

size_t TRecentlyUsedStrings::OldestIndex() const {
  size_t best = npos;
  for (size_t i = 0; i < fPathList.size(); ++i) {
    const TEntry& entry = fPathList[i];
    if (best == npos || entry.TimeStamp < fPathList[best].TimeStamp ||
        (entry.TimeStamp == fPathList[best].TimeStamp && entry.Use < fPathList[best].Use))
      best = i;
  }
  return best;
}

std::string TRecentlyUsedStrings::GetNewest() const {
  size_t index = NewestIndex();
  return index == npos ? std::string() : fPathList[index].Text;
}

std::string TRecentlyUsedStrings::GetOldest() const {
  size_t index = OldestIndex();
  return index == npos ? std::string() : fPathList[index].Text;
}

// Leaves pTimeStamp untouched when there is no entry.
bool TRecentlyUsedStrings::TryGetTimeStamp(std::string_view pString, TDateTime& pTimeStamp) const {
  size_t index = FindEntry(pString);
  if (index == npos)
    return false;
  pTimeStamp = fPathList[index].TimeStamp;
  return true;
}

std::shared_ptr<IEnumerator<std::string>> TRecentlyUsedStrings::GetEnumerator() {
  // Pointers are sorted instead of entries, so fPathList keeps its storage order. They stay valid
  // because the list does not change before the texts are copied out.
  std::vector<const TEntry*> order;
  order.reserve(fPathList.size());
  for (const TEntry& entry : fPathList)
    order.push_back(&entry);
  std::sort(order.begin(), order.end(), [](const TEntry* pA, const TEntry* pB) {
    if (pA->TimeStamp != pB->TimeStamp)
      return pA->TimeStamp > pB->TimeStamp;
    return pA->Use > pB->Use;
  });
  std::vector<std::string> texts;
  texts.reserve(order.size());
  for (const TEntry* entry : order)
    texts.push_back(entry->Text);
  return TDeletionSafeEnumerator<std::string>::Create(std::move(texts));
}

void TRecentlyUsedStrings::WriteProperties(IOptionsReaderWriter& pWriter,
                                           std::string_view pPrefix) {
  TSectionScope scope(pWriter);
  scope.Enter(pPrefix, TCreationOption::coIfNotExists);
  // Must follow Enter, or the caller's section would be erased; it also removes leftover items of
  // a longer list written earlier.
  pWriter.EraseCurrentSection();
  pWriter.WriteObjectType(ClassName());
  // Use numbers are not written. On reading, AddEntry hands out new ones in item order, which then
  // decides between equal stamps.
  for (const TEntry& entry : fPathList) {
    TSectionScope item(pWriter);
    item.Enter("Item", TCreationOption::coAlways);
    pWriter.WriteString("Path", entry.Text);
    pWriter.WriteFloat("TimeStamp", entry.TimeStamp);
  }
}

bool TRecentlyUsedStrings::ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) {
  TSectionScope scope(pReader);
  if (!scope.Enter(pPrefix, TCreationOption::coNever))
    return false;
  // Comes after the section was found, so a missing section leaves the list as it was, while a
  // section without items empties it.
  Clear();
  bool result = false;
  if (!pReader.MoveToFirstChild())
    return false;
  scope.Adopt();
  do {
    std::string path;
    double stamp = 0;
    // In this do-while loop, continue jumps to the MoveToNextSibling condition, so a skipped item
    // still advances the reader.
    if (!pReader.ReadString("Path", path) || !pReader.ReadFloat("TimeStamp", stamp))
      continue;
    // A stamp that is no date-time (NaN, infinite, beyond 9999) would break
    // the ordering of the whole list: the item is skipped like an unreadable one.
    if (!IsReadableStamp(stamp)) {
      WriteMessage(
          fmt::format("Recently used entry \"{}\" has no valid time stamp; skipped.", path),
          TMessageLevel::mlDebug);
      continue;
    }
    AddEntry(path, stamp);
    // Set for each readable item, even when AddEntry declines to store it.
    result = true;
  } while (pReader.MoveToNextSibling());
  return result;
}

// --- TRecentlyUsedPaths -----------------------------------------------------------

TRecentlyUsedPaths::TRecentlyUsedPaths(int pMaxEntries)
    : TRecentlyUsedStrings(pMaxEntries, TConcurrentPathComparer::Instance()) {}

TRecentlyUsedPaths::TRecentlyUsedPaths(const TRecentlyUsedPaths& pSource)
    : TRecentlyUsedStrings(pSource) {}

void TRecentlyUsedPaths::AddEntry(std::string_view pPath, TDateTime pTimeStamp) {
  const std::string path(pPath);
  // Date-times count in days, so the limit is one minute: at 12:00:00 a stamp of 11:59:30 is fresh
  // and one of 11:58:00 is not. The existence checks come last in the condition, so old entries
  // and patterns skip them.
  const bool fresh = pTimeStamp > CurrentTime() - kFreshUse;
  if (fresh && !path.empty() && !ContainsWildcards(path) && !IsNetworkPath(path) &&
      !DirectoryExistsNT(path) && !FileExistsLongPath(path))
    return;
  TRecentlyUsedStrings::AddEntry(path, pTimeStamp);
}

std::shared_ptr<IRecentlyUsedStrings> TRecentlyUsedPaths::Clone() const {
  // Without this override a clone would be a plain text list and lose the canonical form and the
  // existence check.
  return std::make_shared<TRecentlyUsedPaths>(*this);
}

void TRecentlyUsedPaths::Add(std::string_view pPath) {
  if (pPath.empty())
    return;
  // The canonical form is what gets looked up, reported and stored; Delete converts in the same
  // way, so both reach the same entry.
  const std::string canonic = TPath::MakeCanonic(pPath);
  if (FileExistsLongPath(canonic))
    ReportRecentDocument(canonic);
  AddText(canonic);
}

void TRecentlyUsedPaths::Delete(std::string_view pPath) {
  if (pPath.empty())
    return;
  TRecentlyUsedStrings::Delete(TPath::MakeCanonic(pPath));
}

} // namespace norvane
