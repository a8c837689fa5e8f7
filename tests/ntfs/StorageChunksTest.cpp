// The storage chunks made ahead for a fill: taken in place of new ones while
// a prefetch lives, refilled as they are taken, and gone with the last
// prefetch, also when two fills overlap; none made ahead on one processor.
#include "ntfs/detail/StorageChunks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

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
    std::unique_ptr<uint8_t[]> chunk(NewStorageChunk());
    std::memset(chunk.get(), i, cStorageChunkSize);
    EXPECT_EQ(chunk[cStorageChunkSize - 1], i);
  }
  ASSERT_TRUE(WaitForMadeAhead(4));

  // A second fill's prefetch overlaps; when the first ends, the second
  // still refills, and the stock goes only with the last.
  auto second = std::make_unique<TStorageChunkPrefetch>(6, 2);
  ASSERT_TRUE(WaitForMadeAhead(6));
  first.reset();
  delete[] NewStorageChunk();
  ASSERT_TRUE(WaitForMadeAhead(6));
  second.reset();
  EXPECT_EQ(StorageChunksMadeAhead(), 0u);

  // Without a prefetch a chunk is simply new.
  std::unique_ptr<uint8_t[]> chunk(NewStorageChunk());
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
    std::unique_ptr<uint8_t[]> chunk(NewStorageChunk());
    std::memset(chunk.get(), 7, cStorageChunkSize);
    EXPECT_EQ(chunk[cStorageChunkSize - 1], 7);
    EXPECT_EQ(StorageChunksMadeAhead(), 0u);
  }
  // With a second processor the same prefetch keeps its chunks ahead.
  TStorageChunkPrefetch prefetch(4, 2);
  EXPECT_TRUE(prefetch.RunsAhead());
  EXPECT_TRUE(WaitForMadeAhead(4));
}

} // namespace
} // namespace norvane::detail
