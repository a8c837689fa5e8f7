// The concurrent cache: the program's thread-safe memo table with an expiry time per entry, for
// results that are slow to obtain and that several threads ask for (volume facts, account data,
// path translations, version texts). Callers look up, and on a miss compute and add themselves.
#pragma once

#include "concurrency/Core.h"
#include "concurrency/GenericsEnumerator.h"
#include "concurrency/ThreadUtils.h"
#include "platform/Enums.h"
#include "platform/Exceptions.h"
#include "platform/Guid.h"

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace norvane {

/// What happened to a key or value of a dictionary. The cache reports cnAdded and cnRemoved.
enum class TCollectionNotification : uint8_t {
  cnAdding = 0,
  cnAdded = 1,
  cnExtracting = 2,
  cnExtracted = 3,
  cnDeleting = 4,
  cnRemoved = 5,
};

inline std::string_view EnumTypeName(TCollectionNotification) { return "TCollectionNotification"; }
inline std::string_view EnumIdentifier(TCollectionNotification pValue) {
  switch (pValue) {
  case TCollectionNotification::cnAdding: return "cnAdding";
  case TCollectionNotification::cnAdded: return "cnAdded";
  case TCollectionNotification::cnExtracting: return "cnExtracting";
  case TCollectionNotification::cnExtracted: return "cnExtracted";
  case TCollectionNotification::cnDeleting: return "cnDeleting";
  case TCollectionNotification::cnRemoved: return "cnRemoved";
  }
  return {};
}

/// A memo table from keys to values with an expiry per entry. Values are handed out as copies;
/// a value that owns a resource is held as std::shared_ptr, so that one a reader got stays valid
/// after the cache removed or replaced it.
template <typename K, typename V> class ICache {
public:
  /// One identifier for every key and value type.
  static constexpr TGuid IID{"{9A719EAE-1516-4CCF-BEDD-DD274136D5DA}"};
  virtual ~ICache() = default;
  /// Adds the entry, or replaces the value of an equal key and renews its expiry. pTimeToLive is
  /// in milliseconds; 0 takes the cache's default, all bits set never expires.
  virtual void Add(const K& pKey, V pValue, uint64_t pTimeToLive = 0) = 0;
  /// True and the value when the key is present and its entry has not expired; else false and
  /// pValue unchanged.
  virtual bool TryGetValue(const K& pKey, V& pValue) = 0;
  /// Removes the entry; an absent key is no error.
  virtual void Remove(const K& pKey) = 0;
  /// The key of the first entry (in the table's order) whose value equals pValue; true when there
  /// is one and it has not expired. A later entry with an equal value is not considered.
  virtual bool LookupKeyForValue(const V& pValue, K& pKey) = 0;
};

/// Milliseconds from a fixed start, never going back: what entries expire by. Tests inject
/// their own.
using TTickSource = std::function<uint64_t()>;

/// The thread-safe cache. An entry expires a fixed number of milliseconds after it was added;
/// an expired entry counts as missing for every lookup but stays (and is enumerated) until its key
/// is added again or removed, or the cache goes away: there is no sweeping, timer or thread.
/// There is no atomic look-up-or-add: two threads that miss one key may both add, and the later
/// value wins.
///
/// Thread-safe. Lookups share the lock; Add and Remove take it exclusively. Hooks, the expiry
/// event, comparers of values and the destructors of removed values run without the lock held;
/// the key hash and equality run under it and must not call the cache.
template <typename K, typename V, typename Hash = std::hash<K>, typename KeyEqual = std::equal_to<K>>
class TConcurrentCache : public TInterfacedObject, public ICache<K, V>, public IEnumerable<K> {
public:
  /// A lifetime that never ends.
  static constexpr uint64_t kNeverExpire = std::numeric_limits<uint64_t>::max();

  /// One entry: the tick from which it has expired (kNeverExpire: never), and the value.
  struct TCacheItem {
    uint64_t TickCount = kNeverExpire;
    V Value{};
  };

  /// Called when a lookup meets an expired entry, with its value, on the looking-up thread.
  using TCacheItemExpiredEvent = std::function<void(const V& pValue)>;

  /// A cache whose entries live pTimeToLive milliseconds unless added with a lifetime of their
  /// own. pCapacity reserves room for that many keys. pTicks reads the clock (empty: a monotonic
  /// clock in milliseconds).
  explicit TConcurrentCache(uint64_t pTimeToLive, int32_t pCapacity = 0, Hash pHash = Hash(),
                            KeyEqual pKeyEqual = KeyEqual(), TTickSource pTicks = {})
      : fDictionary(0, std::move(pHash), std::move(pKeyEqual)), fTimeToLive(pTimeToLive),
        fTicks(pTicks ? std::move(pTicks) : TTickSource(&SteadyMilliseconds)) {
    if (pCapacity > 0) fDictionary.reserve(static_cast<std::size_t>(pCapacity));
  }

  TConcurrentCache(const TConcurrentCache&) = delete;
  TConcurrentCache& operator=(const TConcurrentCache&) = delete;

  /// Drops the remaining entries. The hooks of a subclass cannot be reached from here; a
  /// subclass that must see the remaining entries calls ReleaseEntries() in its own destructor.
  ~TConcurrentCache() override = default;

  void Add(const K& pKey, V pValue, uint64_t pTimeToLive = 0) override {
    const uint64_t lifetime = pTimeToLive == 0 ? fTimeToLive : pTimeToLive;
    TCacheItem item;
    // An expiry that would pass the end of the clock's range never comes: the sum saturates
    // instead of wrapping round to a tick long past.
    if (lifetime != kNeverExpire) {
      const uint64_t now = fTicks();
      item.TickCount = lifetime > kNeverExpire - now ? kNeverExpire : now + lifetime;
    }
    item.Value = pValue;
    std::optional<V> replaced;
    {
      TWriteLock lock(fLock);
      auto [it, inserted] = fDictionary.try_emplace(pKey, std::move(item));
      if (!inserted) {
        // The stored key stays; the old value goes out to be reported and released unlocked.
        replaced.emplace(std::move(it->second.Value));
        it->second = std::move(item);
      }
    }
    if (replaced) {
      ValueNotify(*replaced, TCollectionNotification::cnRemoved);
      ValueNotify(pValue, TCollectionNotification::cnAdded);
      // The key the caller passed was not stored.
      KeyNotify(pKey, TCollectionNotification::cnRemoved);
    } else {
      KeyNotify(pKey, TCollectionNotification::cnAdded);
      ValueNotify(pValue, TCollectionNotification::cnAdded);
    }
  }

  bool TryGetValue(const K& pKey, V& pValue) override {
    std::optional<TCacheItem> found;
    {
      TReadLock lock(fLock);
      auto it = fDictionary.find(pKey);
      if (it == fDictionary.end()) return false;
      found.emplace(it->second);
    }
    if (!IsCacheItemValid(*found)) return false;
    pValue = std::move(found->Value);
    return true;
  }

  void Remove(const K& pKey) override {
    typename Dictionary::node_type removed;
    {
      TWriteLock lock(fLock);
      auto it = fDictionary.find(pKey);
      if (it == fDictionary.end()) return;
      removed = fDictionary.extract(it);
    }
    // Reported, and released at the end of this scope, with the lock free.
    KeyNotify(removed.key(), TCollectionNotification::cnRemoved);
    ValueNotify(removed.mapped().Value, TCollectionNotification::cnRemoved);
  }

  /// Values compare with ==; a value type without it raises ENotSupportedException.
  bool LookupKeyForValue(const V& pValue, K& pKey) override {
    if constexpr (std::equality_comparable<V>) {
      std::optional<std::pair<K, TCacheItem>> found;
      {
        TReadLock lock(fLock);
        for (const auto& [key, item] : fDictionary)
          if (item.Value == pValue) {
            found.emplace(key, item);
            break;
          }
      }
      if (!found) return false;
      pKey = found->first;
      return IsCacheItemValid(found->second);
    } else {
      throw ENotSupportedException("The values of this cache cannot be compared.");
    }
  }

  /// An enumerator over a copy of all keys, taken under the shared lock; keys of expired
  /// entries are included.
  std::shared_ptr<IEnumerator<K>> GetEnumerator() override {
    std::vector<K> keys;
    {
      TReadLock lock(fLock);
      keys.reserve(fDictionary.size());
      for (const auto& entry : fDictionary) keys.push_back(entry.first);
    }
    return TDeletionSafeEnumerator<K>::Create(std::move(keys));
  }

  /// Sets or clears (empty) the expiry event. Thread-safe.
  void SetOnCacheItemExpired(TCacheItemExpiredEvent pHandler) {
    TWriteLock lock(fLock);
    fOnCacheItemExpired = std::move(pHandler);
  }
  TCacheItemExpiredEvent OnCacheItemExpired() const {
    TReadLock lock(fLock);
    return fOnCacheItemExpired;
  }

  /// The default lifetime in milliseconds (kNeverExpire: never).
  uint64_t TimeToLive() const noexcept { return fTimeToLive; }

protected:
  /// Whether an entry may be handed out: until the clock reaches its tick. When it is not valid,
  /// fires the expiry event with the entry's value. Runs without the lock held; a subclass may
  /// declare entries invalid earlier.
  virtual bool IsCacheItemValid(const TCacheItem& pItem) {
    const bool valid = pItem.TickCount == kNeverExpire || Now() < pItem.TickCount;
    if (!valid) {
      TCacheItemExpiredEvent handler = OnCacheItemExpired();
      if (handler) handler(pItem.Value);
    }
    return valid;
  }

  /// Told of every key that enters (cnAdded) or leaves (cnRemoved) the cache, also of a key that
  /// was passed to Add but not stored because an equal key was there. Runs after the change, with
  /// no lock held, on the changing thread. Empty here.
  virtual void KeyNotify(const K& pKey, TCollectionNotification pAction) {
    (void)pKey;
    (void)pAction;
  }

  /// Told of every value that enters or leaves the cache, like KeyNotify. A value that a reader
  /// may still hold must not be torn down here: held as a shared pointer, it is released when its
  /// last holder lets go. Empty here.
  virtual void ValueNotify(const V& pValue, TCollectionNotification pAction) {
    (void)pValue;
    (void)pAction;
  }

  /// The clock reading entries expire by, in milliseconds.
  uint64_t Now() const { return fTicks(); }

  /// Removes every entry and reports each key and value as removed. For the destructor of a
  /// subclass with hooks; also usable to empty the cache.
  void ReleaseEntries() {
    Dictionary taken;
    {
      TWriteLock lock(fLock);
      taken.swap(fDictionary);
    }
    for (const auto& [key, item] : taken) {
      KeyNotify(key, TCollectionNotification::cnRemoved);
      ValueNotify(item.Value, TCollectionNotification::cnRemoved);
    }
  }

private:
  using Dictionary = std::unordered_map<K, TCacheItem, Hash, KeyEqual>;

  static uint64_t SteadyMilliseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }

  mutable TSlimReaderWriterLock fLock;
  Dictionary fDictionary;                     // Guarded by fLock.
  const uint64_t fTimeToLive;                 // Set once by the constructor.
  TCacheItemExpiredEvent fOnCacheItemExpired; // Guarded by fLock.
  const TTickSource fTicks;                   // Set once by the constructor; thread-safe to call.
};

} // namespace norvane
