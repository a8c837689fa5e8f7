// Tests of the update queue (batches, ordering of mixed operations, many producers) and of the
// circular list of fixed slots.
#include "concurrency/GenericsUpdateQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using Op = TElementOperation;
constexpr Op kAllOperations[] = {Op::tvoInvalid, Op::tvoAdd, Op::tvoRemove, Op::tvoChanged,
                                 Op::tvoFinished};

TEST(GenericsUpdateQueue, ExtractOnEmptyQueueGivesNothingForEveryOperation) {
  TUpdateQueue<int> queue;
  TUpdateBatch<int> batch = queue.ExtractUpdates();
  EXPECT_TRUE(batch.IsEmpty());
  for (Op op : kAllOperations) EXPECT_TRUE(batch.Items(op).empty());
}

// The add of a sits between two changes of a, yet all four entries survive. Items filters by
// operation and keeps arrival order within it, so the changes read a, b, a.
TEST(GenericsUpdateQueue, KeepsEveryItemInOrderOfArrivalWithoutMerging) {
  TUpdateQueue<std::string> queue;
  queue.Add(Op::tvoChanged, "a");
  queue.Add(Op::tvoAdd, "a");
  queue.Add(Op::tvoChanged, "b");
  queue.Add(Op::tvoChanged, "a");
  TUpdateBatch<std::string> batch = queue.ExtractUpdates();
  EXPECT_EQ(batch.Items(Op::tvoChanged), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(batch.Items(Op::tvoAdd), (std::vector<std::string>{"a"}));
  ASSERT_EQ(batch.Count(), 4u);
  for (std::size_t i = 1; i < batch.Count(); ++i)
    EXPECT_LT(batch.Entries()[i - 1].Sequence, batch.Entries()[i].Sequence);
}

TEST(GenericsUpdateQueue, SecondExtractionHoldsOnlyWhatCameInBetween) {
  TUpdateQueue<int> queue;
  queue.Add(Op::tvoAdd, 1);
  queue.Add(Op::tvoAdd, 2);
  TUpdateBatch<int> first = queue.ExtractUpdates();
  // Added while the first batch still exists: that batch must keep 1 and 2 and not pick up the 3.
  queue.Add(Op::tvoAdd, 3);
  TUpdateBatch<int> second = queue.ExtractUpdates();
  EXPECT_EQ(first.Items(Op::tvoAdd), (std::vector<int>{1, 2}));
  EXPECT_EQ(second.Items(Op::tvoAdd), (std::vector<int>{3}));
  // Numbering goes on across extractions, so entries of different batches can still be ordered
  // against each other.
  EXPECT_GT(second.Entries().front().Sequence, first.Entries().back().Sequence);
}

TEST(GenericsUpdateQueue, ClearDropsPendingChangesButNotAnEarlierBatch) {
  TUpdateQueue<std::shared_ptr<int>> queue;
  auto kept = std::make_shared<int>(1);
  auto dropped = std::make_shared<int>(2);
  queue.Add(Op::tvoAdd, kept);
  TUpdateBatch<std::shared_ptr<int>> earlier = queue.ExtractUpdates();
  queue.Add(Op::tvoAdd, dropped);
  queue.Clear();
  // A count of 1 leaves only the local pointer, so Clear released the item itself and did not just
  // hide it from the next extraction.
  EXPECT_EQ(dropped.use_count(), 1) << "the queue still holds a cleared item";
  EXPECT_TRUE(queue.ExtractUpdates().IsEmpty());
  ASSERT_EQ(earlier.Count(), 1u);
  EXPECT_EQ(earlier.Entries()[0].Item, kept);
}

TEST(GenericsUpdateQueue, ExtractItemsMovesOneOperationAndKeepsTheRest) {
  TUpdateQueue<int> queue;
  queue.Add(Op::tvoAdd, 1);
  queue.Add(Op::tvoRemove, 2);
  queue.Add(Op::tvoAdd, 3);
  TUpdateBatch<int> batch = queue.ExtractUpdates();
  // Taking out the adds empties that operation in the batch, while the removal that stood between
  // them stays readable.
  EXPECT_EQ(batch.ExtractItems(Op::tvoAdd), (std::vector<int>{1, 3}));
  EXPECT_TRUE(batch.Items(Op::tvoAdd).empty());
  EXPECT_EQ(batch.Items(Op::tvoRemove), (std::vector<int>{2}));
}

// A consumer such as a list presenter: rows keyed by item, each with its displayed state.
using TRow = std::pair<int, std::string>;
using TRows = std::map<int, std::string>;

// The model both ways of reading a batch are measured against. An add overwrites an existing row,
// and removing or changing an absent row does nothing, so the outcome depends on the order of the
// operations.
void Apply(TRows& pRows, Op pOperation, const TRow& pItem) {
  switch (pOperation) {
  case Op::tvoAdd: pRows[pItem.first] = pItem.second; break;
  case Op::tvoRemove: pRows.erase(pItem.first); break;
  case Op::tvoChanged:
    // Uses find because indexing the map would insert the row, and a change that follows a removal
    // would then bring the row back.
    if (auto it = pRows.find(pItem.first); it != pRows.end()) it->second = pItem.second;
    break;
  default: break;
  }
}

// One scenario: the rows at the start, the changes in order of arrival, and the operations
// expected to be left after coalescing, in their order.
struct TOrderCase {
  const char* Name;
  TRows Before;
  std::vector<std::pair<Op, TRow>> Changes;
  std::vector<Op> CoalescedOperations;
};

class GenericsUpdateQueueOrder : public ::testing::TestWithParam<TOrderCase> {};

// Runs the same changes three ways from the same starting rows: directly, through the entries of
// the batch, and through its coalesced form. All three must end in equal rows; the coalesced form
// must also hold exactly the listed operations.
TEST_P(GenericsUpdateQueueOrder, BatchGivesTheStateOfTheChangesAppliedOneByOne) {
  const TOrderCase& c = GetParam();
  TUpdateQueue<TRow> queue;
  TRows expected = c.Before;
  for (const auto& [op, item] : c.Changes) {
    queue.Add(op, item);
    Apply(expected, op, item);
  }
  TUpdateBatch<TRow> batch = queue.ExtractUpdates();

  TRows inOrder = c.Before;
  for (const TUpdate<TRow>& entry : batch.Entries()) Apply(inOrder, entry.Operation, entry.Item);
  EXPECT_EQ(inOrder, expected);

  TRows coalesced = c.Before;
  std::vector<Op> operations;
  // The key is the number of the row, so entries with different texts still count as changes of
  // one item and are merged.
  for (const TUpdate<TRow>& entry : batch.Coalesced([](const TRow& r) { return r.first; })) {
    Apply(coalesced, entry.Operation, entry.Item);
    operations.push_back(entry.Operation);
  }
  EXPECT_EQ(coalesced, expected);
  // Equal rows alone would not prove any merging, since an unmerged batch gives them too; the list
  // of operations does.
  EXPECT_EQ(operations, c.CoalescedOperations);
}

// In the last case item 1 is added, removed and added again around a finish and a change of item
// 2. Its three entries become one add with text b, placed where the last of them stood, so the
// result is finished, changed, add. An add followed by a change also stays an add, but with the
// later text, because a change alone would find no row to update.
INSTANTIATE_TEST_SUITE_P(
    Generics, GenericsUpdateQueueOrder,
    ::testing::Values(
        TOrderCase{"AddThenRemoveLeavesNoGhostRow", {}, {{Op::tvoAdd, {1, "a"}}, {Op::tvoRemove, {1, "a"}}},
                   {Op::tvoRemove}},
        TOrderCase{"RemoveThenAddKeepsTheRow", {{1, "old"}},
                   {{Op::tvoRemove, {1, "old"}}, {Op::tvoAdd, {1, "new"}}}, {Op::tvoAdd}},
        TOrderCase{"AddThenChangeShowsTheLatestState", {},
                   {{Op::tvoAdd, {1, "a"}}, {Op::tvoChanged, {1, "b"}}}, {Op::tvoAdd}},
        TOrderCase{"RemoveThenChangeStaysRemoved", {{1, "old"}},
                   {{Op::tvoRemove, {1, "old"}}, {Op::tvoChanged, {1, "x"}}}, {Op::tvoRemove}},
        TOrderCase{"ChangesOnlyStayChanges", {{1, "old"}},
                   {{Op::tvoChanged, {1, "b"}}, {Op::tvoChanged, {1, "c"}}}, {Op::tvoChanged}},
        TOrderCase{"AddRemoveAddOfOneItemAndOthersUntouched", {{2, "two"}},
                   {{Op::tvoAdd, {1, "a"}},
                    {Op::tvoRemove, {1, "a"}},
                    {Op::tvoFinished, {0, ""}},
                    {Op::tvoChanged, {2, "TWO"}},
                    {Op::tvoAdd, {1, "b"}}},
                   {Op::tvoFinished, Op::tvoChanged, Op::tvoAdd}}),
    [](const ::testing::TestParamInfo<TOrderCase>& info) { return std::string(info.param.Name); });

TEST(GenericsUpdateQueue, NumberedChangesComeInTheOrderOfTheirNumbersNotOfArrival) {
  TUpdateQueue<TRow> queue;
  TRows rows{{1, "old"}};
  // The removal (1) was made before the add (2), but its notification arrived second.
  queue.Add(Op::tvoAdd, {1, "new"}, 2);
  // Passes number 1 after number 2 is already pending, so the queue has to place the entry by its
  // number.
  queue.Add(Op::tvoRemove, {1, "old"}, 1);
  queue.Add(Op::tvoChanged, {3, "x"}); // unnumbered: after everything numbered so far
  TUpdateBatch<TRow> batch = queue.ExtractUpdates();
  std::vector<uint64_t> sequences;
  for (const TUpdate<TRow>& entry : batch.Entries()) {
    sequences.push_back(entry.Sequence);
    Apply(rows, entry.Operation, entry.Item);
  }
  // The unnumbered change gets 3, one above the highest number given so far.
  EXPECT_EQ(sequences, (std::vector<uint64_t>{1, 2, 3}));
  // In order of arrival the removal would have come last and erased row 1. The change of row 3
  // leaves no trace because there is no such row.
  EXPECT_EQ(rows, (TRows{{1, "new"}}));
}

// A run handed over whole lands among single changes by its numbers, into an
// empty queue or behind what is pending, and unnumbered changes come after it.
TEST(GenericsUpdateQueue, RunOfNumberedChangesJoinsTheOrderOfSingleOnes) {
  TUpdateQueue<int> queue;
  queue.AddUpdates({{Op::tvoAdd, 10, 10}, {Op::tvoAdd, 11, 11}}); // into an empty queue
  // Arrives after 10 and 11 but carries a lower number, so it must come out first.
  queue.Add(Op::tvoRemove, 5, 5);
  queue.AddUpdates({{Op::tvoAdd, 12, 12}, {Op::tvoChanged, 13, 13}}); // behind pending ones
  // An empty run is accepted and leaves both the entries and the numbering as they were.
  queue.AddUpdates({});
  queue.Add(Op::tvoChanged, 99); // unnumbered: after the highest number so far
  std::vector<std::pair<uint64_t, int>> order;
  const TUpdateBatch<int> batch = queue.ExtractUpdates();
  for (const TUpdate<int>& entry : batch.Entries())
    order.emplace_back(entry.Sequence, entry.Item);
  // The unnumbered 99 gets 14, which follows the 13 that came in with the second run.
  EXPECT_EQ(order, (std::vector<std::pair<uint64_t, int>>{
                       {5, 5}, {10, 10}, {11, 11}, {12, 12}, {13, 13}, {14, 99}}));
  EXPECT_TRUE(queue.ExtractUpdates().IsEmpty());
}

TEST(GenericsUpdateQueue, CoalescedBatchMatchesOneByOneOnRandomChanges) {
  // The fixed seed gives the same changes on each run, so a round that fails can be repeated.
  std::mt19937 random(20261215);
  constexpr Op kItemOps[] = {Op::tvoAdd, Op::tvoRemove, Op::tvoChanged};
  for (int round = 0; round < 500; ++round) {
    TRows before;
    // Only four keys for up to eleven changes, so many rounds hit the same item several times,
    // which is where merging matters.
    for (int key = 0; key < 4; ++key)
      if (random() % 2) before[key] = "before";
    TRows expected = before;
    TUpdateQueue<TRow> queue;
    // Gives 0 to 11, so rounds without any change are covered as well.
    const int changes = static_cast<int>(random() % 12);
    for (int i = 0; i < changes; ++i) {
      // The text carries the running index, so a merge that kept an outdated state would show up
      // in the rows.
      TRow item{static_cast<int>(random() % 4), "v" + std::to_string(i)};
      Op op = kItemOps[random() % 3];
      queue.Add(op, item);
      Apply(expected, op, item);
    }
    TRows actual = before;
    for (const TUpdate<TRow>& entry :
         queue.ExtractUpdates().Coalesced([](const TRow& r) { return r.first; }))
      Apply(actual, entry.Operation, entry.Item);
    ASSERT_EQ(actual, expected) << "round " << round;
  }
}

TEST(GenericsUpdateQueue, ManyProducersLoseNothingAndDeliverNothingTwice) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 5000;
  TUpdateQueue<std::pair<int, int>> queue; // (producer, running number)
  std::atomic<int> producersDone{0};
  std::vector<TUpdateBatch<std::pair<int, int>>> batches;

  std::thread consumer([&] {
    // Extracts while the producers are still adding, so the changes get spread over many batches
    // whose borders differ from run to run.
    while (producersDone.load() < kProducers) {
      batches.push_back(queue.ExtractUpdates());
      std::this_thread::yield();
    }
    // A producer can add its last changes after the extraction above and before the counter is
    // read. Each one counts itself done only after its last Add, so this final extraction finds
    // whatever is left.
    batches.push_back(queue.ExtractUpdates());
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) queue.Add(i % 2 ? Op::tvoChanged : Op::tvoAdd, {p, i});
      producersDone.fetch_add(1);
    });
  for (std::thread& t : producers) t.join();
  // The batches are written by the consumer alone and read only after this join, so they need no
  // lock.
  consumer.join();

  std::vector<int> next(kProducers, 0);
  uint64_t lastSequence = 0;
  for (const auto& batch : batches)
    for (const auto& entry : batch.Entries()) {
      // Checked across the borders of batches too: numbers rise strictly from the first batch to
      // the last, and the first is above 0.
      ASSERT_GT(entry.Sequence, lastSequence);
      lastSequence = entry.Sequence;
      auto [producer, number] = entry.Item;
      // How the producers interleave is open, but each one's own numbers must come as 0, 1, 2 and
      // so on. A lost change shows as a jump, a repeated one as a step back.
      ASSERT_EQ(number, next[producer]) << "producer " << producer << " lost or repeated a change";
      ASSERT_EQ(entry.Operation, number % 2 ? Op::tvoChanged : Op::tvoAdd);
      ++next[producer];
    }
  // Catches changes missing at the very end, which no later number would reveal.
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kPerProducer);
}

// The ring.

TEST(GenericsCircularList, FillingWrapsBackToSlotZeroAndRefusesAFurtherAdd) {
  TCircularList<std::shared_ptr<int>> ring(3);
  std::vector<std::shared_ptr<int>> buffers;
  // Add fills the current slot without moving on, so each one is followed by MoveNext. With three
  // slots the third step leads from index 2 back to 0.
  while (!ring.IsFull()) {
    buffers.push_back(std::make_shared<int>(static_cast<int>(buffers.size())));
    ring.Add(buffers.back());
    ring.MoveNext();
  }
  EXPECT_EQ(ring.Count(), 3);
  EXPECT_EQ(ring.CurrentIndex(), 0);
  try {
    ring.Add(std::make_shared<int>(99));
    FAIL() << "no exception";
  } catch (const EInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "Capacity exceeded!");
  }
  // The refused add was not counted.
  EXPECT_EQ(ring.Count(), 3);
  // Cycling twice meets the same three buffers in the same order; none was replaced.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(ring.Current(), buffers[static_cast<std::size_t>(i % 3)]);
    ring.MoveNext();
  }
}

TEST(GenericsCircularList, MoveNextFromTheLastSlotGoesToSlotZero) {
  TCircularList<int> ring(4);
  // Allowed although nothing was added yet: the position is bounded by the number of slots, not by
  // the count.
  ring.SetCurrent(3);
  ring.MoveNext();
  EXPECT_EQ(ring.CurrentIndex(), 0);
  ring.MoveNext();
  EXPECT_EQ(ring.CurrentIndex(), 1);
}

TEST(GenericsCircularList, CapacityBelowCountRaisesAndKeepsTheSlots) {
  TCircularList<int> ring(3);
  ring.Add(10);
  ring.MoveNext();
  ring.Add(11);
  try {
    // Two slots are counted as used, so a capacity of 1 is refused before anything changes.
    ring.SetCapacity(1);
    FAIL() << "no exception";
  } catch (const EArgumentOutOfRangeException& e) {
    EXPECT_STREQ(e.what(), "Argument out of range");
  }
  EXPECT_EQ(ring.Capacity(), 3);
  EXPECT_EQ(ring.Count(), 2);
  ring.SetCurrent(0);
  EXPECT_EQ(ring.Current(), 10);
  ring.SetCapacity(5); // growing adds empty slots, keeps the position
  EXPECT_EQ(ring.Capacity(), 5);
  EXPECT_EQ(ring.CurrentIndex(), 0);
}

TEST(GenericsCircularList, UseCurrentUncountsButKeepsTheValue) {
  TCircularList<int> ring(2);
  ring.Add(7);
  // Hands out the value and lowers the count from 1 to 0, but leaves the slot filled and the
  // position where it is.
  EXPECT_EQ(ring.UseCurrent(), 7);
  EXPECT_EQ(ring.Count(), 0);
  EXPECT_EQ(ring.Current(), 7);
  // With nothing counted the call throws, and the count stays at 0 instead of going negative.
  EXPECT_THROW(ring.UseCurrent(), EInvalidOperation);
  EXPECT_EQ(ring.Count(), 0);
}

TEST(GenericsCircularList, PositionOutsideTheSlotsIsRefusedNotRead) {
  TCircularList<int> ring(2);
  // Two slots make 0 and 1 the valid positions, so 2 is the first one past the end.
  EXPECT_THROW(ring.SetCurrent(2), EArgumentOutOfRangeException);
  EXPECT_THROW(ring.SetCurrent(-1), EArgumentOutOfRangeException);
  EXPECT_EQ(ring.CurrentIndex(), 0);
  ring.SetCurrent(1);
  ring.SetCapacity(1); // the position stays where it was, now past the end
  EXPECT_THROW(ring.Current(), EArgumentOutOfRangeException);
  EXPECT_THROW(ring.Add(1), EArgumentOutOfRangeException);
  // Clear removes the slots themselves, not only their content. The ring then counts as full,
  // since 0 of 0 slots are free.
  ring.Clear();
  EXPECT_EQ(ring.Capacity(), 0);
  EXPECT_TRUE(ring.IsFull());
  ring.MoveNext(); // no slots: stays
  EXPECT_THROW(ring.Current(), EArgumentOutOfRangeException);
}

} // namespace
} // namespace norvane
