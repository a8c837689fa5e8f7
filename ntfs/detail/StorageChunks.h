// The 64 KB storage chunks of the index tables' entry arenas and list pools,
// and a helper thread that makes them ahead of a fill and touches each of
// their pages: the thread that writes the tables then does not stop for the
// kernel's first-touch page faults (a fill of a million entries meets tens of
// thousands, and on a virtual machine one can cost over 10 µs). Used only by
// ntfs/IndexTables and the $MFT fill.
#pragma once

#include "platform/Threads.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace norvane::detail {

inline constexpr size_t cStorageChunkSize = 64 * 1024;

/// A chunk of cStorageChunkSize bytes, contents undefined: one made ahead
/// when there is one, else a new one. Chunks are carved from huge pages
/// (platform/LargeMemory.h's MapHugePages), so that the tens of megabytes
/// a fill writes fault once per huge page. Free it with FreeStorageChunk.
/// May raise std::bad_alloc. Thread-safe.
uint8_t* NewStorageChunk();

/// Gives back a chunk of NewStorageChunk, or a block of new uint8_t[] (the
/// smaller chunks an arena begins and a range ends with: told apart here,
/// so that their owners free both alike). A huge page whose chunks are all
/// given back returns to the system, but for one kept for the next chunk.
/// Null is ignored. Thread-safe.
void FreeStorageChunk(uint8_t* pChunk) noexcept;

/// Frees with FreeStorageChunk (a std::unique_ptr's deleter).
struct TStorageChunkDeleter {
  void operator()(uint8_t* pChunk) const noexcept { FreeStorageChunk(pChunk); }
};

/// The chunks made ahead and not taken yet (for tests). Thread-safe.
size_t StorageChunksMadeAhead();

/// The huge pages chunks are carved from that are mapped now (for tests).
/// Thread-safe.
size_t StorageChunkSlabs();

/// While one lives, a chunk given back whose huge page stays in use is kept
/// for the next NewStorageChunk, not offered to the system: the list
/// compactions of a fill give back megabytes of chunks while its parsers
/// run, and each offer split a huge page and stopped every processor the
/// process ran on to flush its page tables (on 7 CPUs, most of the
/// compaction at a fill's end). The chunks kept are offered when the last
/// one goes. Thread-safe.
class TStorageChunkKeep {
public:
  TStorageChunkKeep();
  ~TStorageChunkKeep();
  TStorageChunkKeep(const TStorageChunkKeep&) = delete;
  TStorageChunkKeep& operator=(const TStorageChunkKeep&) = delete;
};

/// The chunks given back while a TStorageChunkKeep lives and not taken
/// again (for tests). Thread-safe.
size_t StorageChunksKept();

/// While it lives, a thread keeps up to pAhead chunks made and touched
/// ahead for NewStorageChunk (a fill takes them as fast as it writes); the
/// chunks nobody took are freed when the last living one ends. Only where
/// the process may run on more than one processor (pProcessors): on one,
/// the thread's faults cost the writer as much as its own would, and every
/// chunk taken woke the thread, which took the processor from the writer
/// (a fill of 1 M files on one processor 276 -> 260 ms without it).
/// Thread-safe; the destructor stops and joins its thread.
class TStorageChunkPrefetch {
public:
  explicit TStorageChunkPrefetch(size_t pAhead, int pProcessors = ProcessorCount());
  ~TStorageChunkPrefetch();
  /// A helper thread keeps chunks ahead (pAhead above 0, more than one
  /// processor).
  bool RunsAhead() const noexcept { return fThread.joinable(); }
  TStorageChunkPrefetch(const TStorageChunkPrefetch&) = delete;
  TStorageChunkPrefetch& operator=(const TStorageChunkPrefetch&) = delete;

private:
  void Run();

  const size_t fAhead;
  bool fStop = false; // Guarded by the stock's lock.
  std::thread fThread;
};

} // namespace norvane::detail
