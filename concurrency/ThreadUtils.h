// Small synchronisation tools shared by the whole program: the slim
// reader/writer lock that guards every concurrent container and index table.
// (The rest of this unit - the thread-safe string, the update aggregator and
// the thread helpers - is added beside it.)
#pragma once

#include <mutex>
#include <shared_mutex>

namespace norvane {

/// A reader/writer lock embedded by value in the object it guards. Not
/// reentrant: a thread that holds it must not acquire it again in either mode.
/// Not copyable or movable. Thread-safe.
class TSlimReaderWriterLock {
public:
  TSlimReaderWriterLock() = default;
  TSlimReaderWriterLock(const TSlimReaderWriterLock&) = delete;
  TSlimReaderWriterLock& operator=(const TSlimReaderWriterLock&) = delete;

  void BeginRead() { FLock.lock_shared(); }
  void EndRead() { FLock.unlock_shared(); }
  void BeginWrite() { FLock.lock(); }
  void EndWrite() { FLock.unlock(); }
  /// Acquire without waiting; true when acquired.
  bool TryBeginRead() { return FLock.try_lock_shared(); }
  bool TryBeginWrite() { return FLock.try_lock(); }

  // The standard lockable interface, so std::shared_lock / std::unique_lock /
  // std::scoped_lock work on it.
  void lock() { BeginWrite(); }
  void unlock() { EndWrite(); }
  bool try_lock() { return TryBeginWrite(); }
  void lock_shared() { BeginRead(); }
  void unlock_shared() { EndRead(); }
  bool try_lock_shared() { return TryBeginRead(); }

private:
  std::shared_mutex FLock;
};

/// Scoped shared (read) hold of a TSlimReaderWriterLock.
using TReadLock = std::shared_lock<TSlimReaderWriterLock>;
/// Scoped exclusive (write) hold of a TSlimReaderWriterLock.
using TWriteLock = std::unique_lock<TSlimReaderWriterLock>;

} // namespace norvane
