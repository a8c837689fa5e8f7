// The storage chunks made ahead for a fill: taken in place of new ones while
// a prefetch lives, refilled as they are taken, and gone with the last
// prefetch, also when two fills overlap; none made ahead on one processor.
// Chunks are carved from huge pages: each whole and apart from the others,
// and the huge pages go back once all their chunks are given back, in any
// order, but for one kept for the next; blocks of the heap are given back
// the same way. While a keep lives, chunks given back stay as they are.
#include "ntfs/detail/StorageChunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace norvane::detail {
namespace {

/// Waits until pCount chunks are made ahead; false after a bound only a hang
/// reaches.
bool WaitForMadeAhead(size_t pCount) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (StorageChunksMadeAhead() != pCount) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(StorageChunks, PrefetchKeepsChunksAheadAndTheLastOneFreesThem) {
  ASSERT_EQ(StorageChunksMadeAhead(), 0u);
  auto first = std::make_unique<TStorageChunkPrefetch>(4, 2);
  ASSERT_TRUE(WaitForMadeAhead(4));
  // Taken chunks are whole and writable; the stock refills behind them.
  for (int i = 0; i < 10; ++i) {
    std::unique_ptr<uint8_t[], TStorageChunkDeleter> chunk(NewStorageChunk());
    std::memset(chunk.get(), i, cStorageChunkSize);
    EXPECT_EQ(chunk[cStorageChunkSize - 1], i);
  }
  ASSERT_TRUE(WaitForMadeAhead(4));

  // A second fill's prefetch overlaps; when the first ends, the second
  // still refills, and the stock goes only with the last.
  auto second = std::make_unique<TStorageChunkPrefetch>(6, 2);
  ASSERT_TRUE(WaitForMadeAhead(6));
  first.reset();
  FreeStorageChunk(NewStorageChunk());
  ASSERT_TRUE(WaitForMadeAhead(6));
  second.reset();
  EXPECT_EQ(StorageChunksMadeAhead(), 0u);

  // Without a prefetch a chunk is simply new.
  std::unique_ptr<uint8_t[], TStorageChunkDeleter> chunk(NewStorageChunk());
  chunk[0] = 1;
  EXPECT_EQ(StorageChunksMadeAhead(), 0u);
}

TEST(StorageChunks, OnOneProcessorNoChunkIsMadeAhead) {
  ASSERT_EQ(StorageChunksMadeAhead(), 0u);
  {
    // No helper runs: a chunk taken is made there and then, and nothing
    // waits in the stock for a fill that would only take it back.
    TStorageChunkPrefetch prefetch(4, 1);
    EXPECT_FALSE(prefetch.RunsAhead());
    std::unique_ptr<uint8_t[], TStorageChunkDeleter> chunk(NewStorageChunk());
    std::memset(chunk.get(), 7, cStorageChunkSize);
    EXPECT_EQ(chunk[cStorageChunkSize - 1], 7);
    EXPECT_EQ(StorageChunksMadeAhead(), 0u);
  }
  // With a second processor the same prefetch keeps its chunks ahead.
  TStorageChunkPrefetch prefetch(4, 2);
  EXPECT_TRUE(prefetch.RunsAhead());
  EXPECT_TRUE(WaitForMadeAhead(4));
}

TEST(StorageChunks, ChunksStayApartAndTheirHugePagesGoBackWithTheirLastChunks) {
  const size_t slabs = StorageChunkSlabs();
  // Chunks of several huge pages, each written whole with its own byte.
  constexpr size_t cChunks = 150;
  std::vector<uint8_t*> chunks;
  for (size_t i = 0; i < cChunks; ++i) {
    chunks.push_back(NewStorageChunk());
    std::memset(chunks.back(), static_cast<int>(i), cStorageChunkSize);
  }
  EXPECT_GT(StorageChunkSlabs(), slabs + 1);
  for (size_t i = 0; i < cChunks; ++i) {
    ASSERT_EQ(chunks[i][0], static_cast<uint8_t>(i)) << i;
    ASSERT_EQ(chunks[i][cStorageChunkSize - 1], static_cast<uint8_t>(i)) << i;
  }
  std::vector<uint8_t*> sorted = chunks;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 1; i < sorted.size(); ++i)
    ASSERT_GE(sorted[i] - sorted[i - 1], static_cast<ptrdiff_t>(cStorageChunkSize));

  // Given back in a scrambled order, a heap block among them.
  std::mt19937 random(7);
  std::shuffle(chunks.begin(), chunks.end(), random);
  FreeStorageChunk(new uint8_t[4096]);
  FreeStorageChunk(nullptr);
  for (uint8_t* chunk : chunks)
    FreeStorageChunk(chunk);
  // One empty huge page stays for the next chunk, the others are gone; a
  // chunk taken and given back over and over keeps to it.
  const size_t kept = StorageChunkSlabs();
  EXPECT_LE(kept, slabs + 1);
  // A chunk given back is offered to the system; taken again, it holds
  // what is written into it.
  for (int i = 0; i < 100; ++i) {
    uint8_t* chunk = NewStorageChunk();
    std::memset(chunk, i, cStorageChunkSize);
    ASSERT_EQ(chunk[cStorageChunkSize / 2], static_cast<uint8_t>(i));
    FreeStorageChunk(chunk);
  }
  EXPECT_EQ(StorageChunkSlabs(), kept);
}

TEST(StorageChunks, AKeepHoldsGivenBackChunksUntilTheLastKeepEnds) {
  ASSERT_EQ(StorageChunksKept(), 0u);
  const size_t slabs = StorageChunkSlabs();
  // Chunks of one huge page at least twice over, so that most share theirs
  // with chunks still in use.
  std::vector<uint8_t*> chunks;
  for (int i = 0; i < 130; ++i) {
    chunks.push_back(NewStorageChunk());
    std::memset(chunks.back(), i, cStorageChunkSize);
  }
  const size_t used = StorageChunkSlabs();
  auto first = std::make_unique<TStorageChunkKeep>();
  auto second = std::make_unique<TStorageChunkKeep>();
  // Every other chunk given back: each one's huge page stays in use, and
  // the chunk is kept as it is.
  size_t given = 0;
  for (size_t i = 0; i < chunks.size(); i += 2, ++given)
    FreeStorageChunk(std::exchange(chunks[i], nullptr));
  EXPECT_EQ(StorageChunksKept(), given);
  EXPECT_EQ(StorageChunkSlabs(), used);
  // Kept chunks are taken again (after the free ones their huge pages
  // never gave out, at most one huge page's worth), and one taken is no
  // longer kept.
  std::vector<uint8_t*> again;
  while (StorageChunksKept() == given && again.size() < given + 64) {
    again.push_back(NewStorageChunk());
    std::memset(again.back(), 0xA5, cStorageChunkSize);
  }
  EXPECT_EQ(StorageChunksKept(), given - 1);
  first.reset();
  EXPECT_EQ(StorageChunksKept(), given - 1) << "the other keep still lives";
  second.reset();
  EXPECT_EQ(StorageChunksKept(), 0u);
  // What the chunks in use hold is theirs, also after the offers.
  for (size_t i = 0; i < chunks.size(); ++i)
    if (chunks[i]) {
      ASSERT_EQ(chunks[i][0], static_cast<uint8_t>(i)) << i;
      ASSERT_EQ(chunks[i][cStorageChunkSize - 1], static_cast<uint8_t>(i)) << i;
    }
  for (uint8_t* chunk : again) {
    ASSERT_EQ(chunk[0], 0xA5);
    ASSERT_EQ(chunk[cStorageChunkSize - 1], 0xA5);
  }

  // Without a keep a chunk given back is offered at once; huge pages
  // given back whole go back under a keep too.
  FreeStorageChunk(NewStorageChunk());
  EXPECT_EQ(StorageChunksKept(), 0u);
  {
    TStorageChunkKeep keep;
    for (uint8_t* chunk : again)
      FreeStorageChunk(chunk);
    for (uint8_t*& chunk : chunks)
      FreeStorageChunk(std::exchange(chunk, nullptr));
    EXPECT_LE(StorageChunkSlabs(), slabs + 1);
  }
  EXPECT_EQ(StorageChunksKept(), 0u);
}

} // namespace
} // namespace norvane::detail
