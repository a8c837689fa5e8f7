// The hand-over between the $MFT reader's thread and the writer's: every
// entry arrives once and in order, whichever side is faster, however few
// batches a fill hands over before it ends and whether the batches exist
// before the reader wants its first, and a stop releases a side that
// sleeps. A side asleep is woken only by a few batches at once, so the
// failures to catch here are hangs; each wait is bounded far above any
// real run.
#include "ntfs/detail/EntryBatchQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using detail::TEntryBatchQueue;
using namespace std::chrono_literals;

constexpr auto cHangBound = 120s;

int64_t& NumberOf(TMftItemData& pItem) {
  return pItem.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber;
}

/// Hands over pEntries numbered 0.. in batches, then finishes. False when
/// the writer stopped first.
bool Produce(TEntryBatchQueue& pQueue, int64_t pEntries) {
  TEntryBatchQueue::TBatch* batch = nullptr;
  for (int64_t i = 0; i < pEntries; ++i) {
    if (batch == nullptr && (batch = pQueue.TakeEmpty()) == nullptr)
      return false;
    NumberOf(batch->Items[batch->Count++]) = i;
    if (batch->Count == batch->Items.size()) {
      pQueue.PutFull(batch);
      batch = nullptr;
    }
  }
  if (batch != nullptr)
    pQueue.PutFull(batch);
  pQueue.Finish(nullptr);
  return true;
}

/// Takes every batch until the end; the numbers of the entries in the
/// order they came. pEachBatch runs before a batch goes back.
template <typename TEach>
std::vector<int64_t> Consume(TEntryBatchQueue& pQueue, TEach pEachBatch) {
  std::vector<int64_t> numbers;
  while (TEntryBatchQueue::TBatch* batch = pQueue.TakeFull()) {
    for (size_t i = 0; i < batch->Count; ++i)
      numbers.push_back(NumberOf(batch->Items[i]));
    pEachBatch();
    pQueue.PutEmpty(batch);
  }
  return numbers;
}

std::vector<int64_t> Sequence(int64_t pCount) {
  std::vector<int64_t> numbers(static_cast<size_t>(pCount));
  for (int64_t i = 0; i < pCount; ++i)
    numbers[static_cast<size_t>(i)] = i;
  return numbers;
}

TEST(EntryBatchQueue, EveryEntryArrivesOnceInOrderWhicheverSideIsAhead) {
  struct TCase {
    const char* What;
    size_t Batches;
    size_t BatchSize;
    int64_t Entries;
    bool SlowWriter; // the writer yields per batch, so the reader waits for empty ones
    bool LateBatches = false; // the writer makes the batches once both sides run
  };
  const TCase cases[] = {
      {"nothing at all", 32, 4, 0, false},
      {"one entry, fewer batches than wake a writer", 32, 4, 1, false},
      {"three full batches and a part", 32, 4, 13, false},
      {"every batch goes round many times", 32, 4, 5000, false},
      {"a reader waiting for a slow writer", 32, 4, 5000, true},
      {"few batches, slow writer", 3, 2, 1001, true},
      {"a single batch", 1, 3, 100, true},
      {"batches made while the reader waits for its first", 32, 4, 5000, false, true},
      {"one entry, batches made late", 32, 4, 1, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TEntryBatchQueue queue(c.Batches, c.BatchSize, !c.LateBatches);
    // The writer starts first, so that it is asleep when the first batches come.
    auto writer = std::async(std::launch::async, [&] {
      if (c.LateBatches)
        queue.MakeBatches();
      return Consume(queue, [&] {
        if (c.SlowWriter)
          std::this_thread::yield();
      });
    });
    auto reader = std::async(std::launch::async, [&] { return Produce(queue, c.Entries); });
    ASSERT_EQ(reader.wait_for(cHangBound), std::future_status::ready) << "the reader hangs";
    ASSERT_EQ(writer.wait_for(cHangBound), std::future_status::ready) << "the writer hangs";
    EXPECT_TRUE(reader.get());
    EXPECT_EQ(writer.get(), Sequence(c.Entries));
    EXPECT_EQ(queue.Error(), nullptr);
  }
}

TEST(EntryBatchQueue, AStopReleasesASleepingSideAndEndsTheOther) {
  {
    SCOPED_TRACE("a reader asleep with every batch full");
    TEntryBatchQueue queue(4, 2);
    auto reader = std::async(std::launch::async, [&] { return Produce(queue, 1000); });
    // The writer takes one batch and keeps it; the reader fills the rest and sleeps.
    TEntryBatchQueue::TBatch* held = queue.TakeFull();
    ASSERT_NE(held, nullptr);
    queue.Stop();
    ASSERT_EQ(reader.wait_for(cHangBound), std::future_status::ready) << "the reader hangs";
    EXPECT_FALSE(reader.get()) << "a stopped writer ends the reader";
    EXPECT_EQ(queue.TakeFull(), nullptr);
  }
  {
    SCOPED_TRACE("a reader waiting for batches not yet made");
    TEntryBatchQueue queue(32, 4, false);
    auto reader = std::async(std::launch::async, [&] { return Produce(queue, 10); });
    queue.Stop();
    ASSERT_EQ(reader.wait_for(cHangBound), std::future_status::ready) << "the reader hangs";
    EXPECT_FALSE(reader.get());
  }
  {
    SCOPED_TRACE("a writer asleep with no batch");
    TEntryBatchQueue queue(32, 4);
    auto writer = std::async(std::launch::async, [&] { return queue.TakeFull(); });
    queue.Stop();
    ASSERT_EQ(writer.wait_for(cHangBound), std::future_status::ready) << "the writer hangs";
    EXPECT_EQ(writer.get(), nullptr);
    EXPECT_EQ(queue.TakeEmpty(), nullptr);
  }
}

TEST(EntryBatchQueue, TheReadersErrorReachesTheWriterAfterItsBatches) {
  TEntryBatchQueue queue(32, 4);
  TEntryBatchQueue::TBatch* batch = queue.TakeEmpty();
  ASSERT_NE(batch, nullptr);
  NumberOf(batch->Items[batch->Count++]) = 7;
  queue.PutFull(batch);
  queue.Finish(std::make_exception_ptr(std::runtime_error("read failed")));
  TEntryBatchQueue::TBatch* taken = queue.TakeFull();
  ASSERT_NE(taken, nullptr) << "a batch handed over before the error still arrives";
  EXPECT_EQ(NumberOf(taken->Items[0]), 7);
  EXPECT_EQ(queue.TakeFull(), nullptr);
  ASSERT_NE(queue.Error(), nullptr);
  EXPECT_THROW(std::rethrow_exception(queue.Error()), std::runtime_error);
}

} // namespace
} // namespace norvane
