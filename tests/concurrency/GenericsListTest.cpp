// Tests of the concurrent lists: what each change reports and in which order, index errors,
// snapshots, the end of a list, and many threads changing one list while observers replay it.
#include "concurrency/GenericsList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace norvane {
namespace {

using A = TCollectionChangedAction;
using Op = TElementOperation;

struct TListReport {
  std::string Item;
  A Action;
  // Compares item and action, so one EXPECT_EQ on two vectors checks what was reported and in
  // which order.
  bool operator==(const TListReport&) const = default;
};

/// A list of strings with a handler that records what it is told.
struct TRecordedList {
  std::mutex Mutex;
  std::vector<TListReport> Reports;
  std::vector<uint64_t> Sequences;
  // Declared last, so the mutex and the vectors exist before the handler can run and outlive the
  // list. The handler captures this, which ties it to the address of this object.
  std::shared_ptr<TConcurrentList<std::string>> List = std::make_shared<TConcurrentList<std::string>>(
      [this](const std::string& pItem, A pAction, uint64_t pSequence) {
        std::lock_guard lock(Mutex);
        Reports.push_back({pItem, pAction});
        Sequences.push_back(pSequence);
      });

  // Adds the items and then forgets their reports, so a test sees only what its own calls cause.
  void Fill(std::initializer_list<const char*> pItems) {
    for (const char* item : pItems) List->Add(item);
    // Taken only after the last Add. The handler locks the same mutex on the adding thread, so
    // holding it around the loop would deadlock.
    std::lock_guard lock(Mutex);
    Reports.clear();
    Sequences.clear();
  }
};

// Builds the expected reports of a removal, one caRemoved for each name in the order given.
std::vector<TListReport> Removed(std::initializer_list<const char*> pItems) {
  std::vector<TListReport> result;
  for (const char* item : pItems) result.push_back({item, A::caRemoved});
  return result;
}

// One case of the table below: the range to delete from "a" to "e", then what must be left and
// what must be reported. Name becomes part of the test's name, so it may hold only letters, digits
// and underscores.
struct TDeleteRangeCase {
  const char* Name;
  int32_t Index;
  int32_t Count;
  std::vector<std::string> Remaining;
  std::vector<TListReport> Reports;
};

class GenericsListDeleteRange : public ::testing::TestWithParam<TDeleteRangeCase> {};

TEST_P(GenericsListDeleteRange, RemovesWhatIsThereAndReportsItInListOrder) {
  const TDeleteRangeCase& c = GetParam();
  TRecordedList recorded;
  recorded.Fill({"a", "b", "c", "d", "e"});
  recorded.List->DeleteRange(c.Index, c.Count);
  EXPECT_EQ(recorded.List->ToArray(), c.Remaining);
  EXPECT_EQ(recorded.List->GetCount(), static_cast<int32_t>(c.Remaining.size()));
  EXPECT_EQ(recorded.Reports, c.Reports);
  // is_sorted accepts equal neighbours, so this checks only that the numbers never go down in
  // report order.
  EXPECT_TRUE(std::is_sorted(recorded.Sequences.begin(), recorded.Sequences.end()));
}

// A count that is too large is cut to what is there, so index 0 with count 10 removes all five. A
// count of zero or less, or an index past the end such as 9, does nothing and raises nothing. A
// negative index is an error instead, which the test of index errors covers.
INSTANTIATE_TEST_SUITE_P(
    Generics, GenericsListDeleteRange,
    ::testing::Values(
        TDeleteRangeCase{"MoreThanThereAre", 0, 10, {}, Removed({"a", "b", "c", "d", "e"})},
        TDeleteRangeCase{"ToTheEnd", 2, TBaseConcurrentList<std::string>::kAll, {"a", "b"},
                         Removed({"c", "d", "e"})},
        TDeleteRangeCase{"Middle", 1, 2, {"a", "d", "e"}, Removed({"b", "c"})},
        TDeleteRangeCase{"ZeroCount", 1, 0, {"a", "b", "c", "d", "e"}, {}},
        TDeleteRangeCase{"NegativeCount", 1, -3, {"a", "b", "c", "d", "e"}, {}},
        TDeleteRangeCase{"IndexPastTheEnd", 9, 2, {"a", "b", "c", "d", "e"}, {}}),
    [](const ::testing::TestParamInfo<TDeleteRangeCase>& info) { return std::string(info.param.Name); });

// Turns an index error into its text so that it can be compared. Only EArgumentOutOfRangeException
// is caught; an exception of another type leaves this function and fails the test.
std::string ErrorOf(const std::function<void()>& pAction) {
  try {
    pAction();
  } catch (const EArgumentOutOfRangeException& e) {
    return e.what();
  }
  return "no error";
}

TEST(GenericsList, IndexErrorsNameTheIndexAndTheRangeAndChangeNothing) {
  TRecordedList recorded;
  auto& list = recorded.List;
  EXPECT_EQ(ErrorOf([&] { list->First(); }), "List index out of bounds (0).  TList<T> is empty");
  // Last asks for the index count - 1, which is -1 on an empty list, while First asks for 0.
  EXPECT_EQ(ErrorOf([&] { list->Last(); }), "List index out of bounds (-1).  TList<T> is empty");
  recorded.Fill({"a", "b", "c"});
  EXPECT_EQ(ErrorOf([&] { list->GetItem(3); }), "List index out of bounds (3).  TList<T> range is 0..2");
  EXPECT_EQ(ErrorOf([&] { list->SetItem(-1, "x"); }), "List index out of bounds (-1).  TList<T> range is 0..2");
  EXPECT_EQ(ErrorOf([&] { list->Delete(5); }), "List index out of bounds (5).  TList<T> range is 0..2");
  EXPECT_EQ(ErrorOf([&] { list->DeleteRange(-1, 2); }), "List index out of bounds (-1).  TList<T> range is 0..2");
  // Inserting may also append, so the allowed range ends at the count, 3, while reading, setting
  // and deleting end at 2.
  EXPECT_EQ(ErrorOf([&] { list->Insert(4, "x"); }), "List index out of bounds (4).  TList<T> range is 0..3");
  const std::vector<std::string> two{"x", "y"};
  EXPECT_EQ(ErrorOf([&] { list->InsertRange(-1, two); }), "List index out of bounds (-1).  TList<T> range is 0..3");
  EXPECT_EQ(list->ToArray(), (std::vector<std::string>{"a", "b", "c"}));
  // Fill has cleared its own reports, so anything found here would come from one of the failed
  // calls.
  EXPECT_TRUE(recorded.Reports.empty());
  // The lock was released on the way out.
  list->Add("d");
  EXPECT_EQ(list->Last(), "d");
}

TEST(GenericsList, EachChangeReportsItsItemsInOrder) {
  TRecordedList recorded;
  auto& list = recorded.List;
  EXPECT_EQ(list->Add("a"), 0);
  EXPECT_EQ(list->Add("c"), 1);
  list->Insert(1, "b");
  const std::vector<std::string> front{"x", "y"};
  // The list goes from a, b, c to x, y, a, b, c. The Delete that follows then takes "x" from the
  // front.
  list->InsertRange(0, front);
  list->Delete(0);
  EXPECT_EQ(list->ToArray(), (std::vector<std::string>{"y", "a", "b", "c"}));
  EXPECT_EQ(recorded.Reports, (std::vector<TListReport>{{"a", A::caAdded},
                                                   {"c", A::caAdded},
                                                   {"b", A::caAdded},
                                                   {"x", A::caAdded},
                                                   {"y", A::caAdded},
                                                   {"x", A::caRemoved}}));
  EXPECT_TRUE(std::is_sorted(recorded.Sequences.begin(), recorded.Sequences.end()));
  // Together with the sorted check this proves the numbers strictly increasing: the six reports
  // carry six different numbers, also the two that come from one InsertRange.
  EXPECT_EQ(std::adjacent_find(recorded.Sequences.begin(), recorded.Sequences.end()), recorded.Sequences.end());
}

TEST(GenericsList, RemoveTakesTheFirstEqualItemAndIgnoresAnAbsentOne) {
  TRecordedList recorded;
  recorded.Fill({"a", "b", "a"});
  // Remove returns the index the item had, here 0, and leaves the second "a" in place. For an
  // absent item it returns -1 and reports nothing.
  EXPECT_EQ(recorded.List->Remove("a"), 0);
  EXPECT_EQ(recorded.List->ToArray(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(recorded.List->Remove("zz"), -1);
  EXPECT_EQ(recorded.Reports, (std::vector<TListReport>{{"a", A::caRemoved}}));
  // The list is now b, a, so the remaining "a" has moved from index 2 to 1.
  EXPECT_EQ(recorded.List->IndexOf("a"), 1);
  EXPECT_EQ(recorded.List->LastIndexOf("b"), 0);
  EXPECT_FALSE(recorded.List->Contains("zz"));
}

TEST(GenericsList, ReverseReportsOneResetAlsoWhenEmptyAndClearSortAndSetItemReportNothingExtra) {
  TRecordedList recorded;
  recorded.List->Clear(); // empty: nothing to report
  recorded.List->Reverse();
  // A reset concerns no single item, so it carries a default one, here the empty string. The Clear
  // before it reported nothing.
  EXPECT_EQ(recorded.Reports, (std::vector<TListReport>{{"", A::caReseted}}));
  // Also forgets the first reset, so the one expected at the end can only come from the second
  // Reverse.
  recorded.Fill({"b", "c", "a"});
  recorded.List->Reverse();
  EXPECT_EQ(recorded.List->ToArray(), (std::vector<std::string>{"a", "c", "b"}));
  recorded.List->Sort({});
  EXPECT_EQ(recorded.List->ToArray(), (std::vector<std::string>{"a", "b", "c"}));
  recorded.List->Sort([](const std::string& x, const std::string& y) { return x > y; });
  recorded.List->SetItem(0, "z");
  EXPECT_EQ(recorded.List->ToArray(), (std::vector<std::string>{"z", "b", "a"}));
  // Neither the two sorts nor SetItem added a report. A handler that mirrors the list from its
  // reports therefore does not learn of a new sort order or of "z" replacing "c".
  EXPECT_EQ(recorded.Reports, (std::vector<TListReport>{{"", A::caReseted}}));
}

TEST(GenericsList, TheListsComparerDecidesEqualityAndTheDefaultSortOrder) {
  // A less-than comparison is all the list gets. Two items count as equal when neither is less
  // than the other, as with "a" and "A".
  auto lessIgnoringCase = [](const std::string& x, const std::string& y) {
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char a, char b) {
      // The casts are needed because std::tolower is undefined for negative values, which a plain
      // char can hold.
      return std::tolower(static_cast<unsigned char>(a)) < std::tolower(static_cast<unsigned char>(b));
    });
  };
  auto list = TConcurrentList<std::string>::CreateList(lessIgnoringCase, 4);
  for (const char* item : {"b", "A", "c"}) list->Add(item);
  EXPECT_EQ(list->IndexOf("a"), 1);
  EXPECT_TRUE(list->Contains("C"));
  // Sort is reached through ISortable, as the list is held here by the pointer CreateList returns.
  std::dynamic_pointer_cast<ISortable<std::string>>(list)->Sort({});
  EXPECT_EQ(list->ToArray(), (std::vector<std::string>{"A", "b", "c"}));
  // "B" matches the stored "b", which stands at index 1 after the sort.
  EXPECT_EQ(list->Remove("B"), 1);
  EXPECT_EQ(list->ToArray(), (std::vector<std::string>{"A", "c"}));
}

TEST(GenericsList, ElementsWithoutEqualityNeedAComparerToBeFound) {
  struct TRecord {
    int Id;
  };
  auto plain = TConcurrentList<TRecord>::CreateList();
  plain->Add({1});
  // A list of such a type can be created and filled. Only the search needs equality, so it raises
  // at run time.
  EXPECT_THROW(plain->IndexOf({1}), EArgumentNilException);
  // With an order by Id the list can derive equality, so a fresh {2} finds the stored record with
  // Id 2.
  auto byId = TConcurrentList<TRecord>::CreateList([](const TRecord& x, const TRecord& y) { return x.Id < y.Id; });
  byId->Add({1});
  byId->Add({2});
  EXPECT_EQ(byId->Remove({2}), 1);
  EXPECT_EQ(byId->GetCount(), 1);
}

TEST(GenericsList, EnumeratorsAndSnapshotsKeepTheirCopyAfterChanges) {
  auto list = TObservableConcurrentList<std::string>::CreateList();
  for (const char* item : {"a", "b", "c"}) list->Add(item);
  // Taken before the Clear, but read only after the list has changed to "d", so it must hold its
  // own copy.
  auto enumerator = list->GetEnumerator();
  auto concrete = std::dynamic_pointer_cast<TObservableConcurrentList<std::string>>(list);
  std::vector<std::string> first = concrete->GetEnumerableSnapshot();
  list->Clear();
  list->Add("d");
  // Taken after the change, so it must show "d" alone. An earlier snapshot must not be handed out
  // again.
  std::vector<std::string> second = concrete->GetEnumerableSnapshot();
  std::vector<std::string> yielded;
  ForEach<std::string>(enumerator, [&](const std::string& s) { yielded.push_back(s); });
  EXPECT_EQ(yielded, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(first, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(second, (std::vector<std::string>{"d"}));
}

/// A source that yields other items each time it is enumerated, and can fail part way.
class TShiftingSource : public IEnumerable<std::string> {
public:
  // Counts the enumerations. The number goes into each item, so a second reading would yield
  // "p2-0" where the first gave "p1-0".
  int Passes = 0;
  // The number of items a pass yields before it throws; a negative value means it does not fail.
  int FailAfter = -1;
  std::shared_ptr<IEnumerator<std::string>> GetEnumerator() override {
    ++Passes;
    return std::make_shared<TPass>(Passes, FailAfter);
  }

private:
  class TPass : public TEnumeratorIntf<std::string> {
  public:
    TPass(int pPass, int pFailAfter) : fPass(pPass), fFailAfter(pFailAfter) {}

  protected:
    std::string DoGetCurrent() const override { return "p" + std::to_string(fPass) + "-" + std::to_string(fPos); }
    bool DoMoveNext() override {
      // Checked before the step. With a limit of 2 the positions 0 and 1 are yielded, and the
      // third call throws because 1 + 1 reaches 2.
      if (fFailAfter >= 0 && fPos + 1 >= fFailAfter) throw std::runtime_error("source failed");
      // The position starts at -1, so a pass yields the positions 0, 1 and 2 and then ends.
      return ++fPos < 3;
    }

  private:
    int fPass;
    int fFailAfter;
    int fPos = -1;
  };
};

TEST(GenericsList, AddRangeReportsExactlyTheItemsItAppended) {
  TRecordedList recorded;
  recorded.Fill({"first"});
  auto source = std::make_shared<TShiftingSource>();
  recorded.List->AddRange(source);
  EXPECT_EQ(source->Passes, 1) << "the source must be read once";
  EXPECT_EQ(recorded.List->ToArray(), (std::vector<std::string>{"first", "p1-0", "p1-1", "p1-2"}));
  // The reports carry the same "p1" items as the list. Reading the source again to make the
  // reports would give "p2" items here.
  EXPECT_EQ(recorded.Reports,
            (std::vector<TListReport>{{"p1-0", A::caAdded}, {"p1-1", A::caAdded}, {"p1-2", A::caAdded}}));
}

TEST(GenericsList, AddRangeOfAFailingSourceChangesAndReportsNothing) {
  TRecordedList recorded;
  recorded.Fill({"first"});
  auto source = std::make_shared<TShiftingSource>();
  // The source hands out "p1-0" and "p1-1" before it throws. Neither may reach the list, so the
  // source has to be read to its end before the list is changed.
  source->FailAfter = 2;
  EXPECT_THROW(recorded.List->AddRange(source), std::runtime_error);
  EXPECT_EQ(recorded.List->ToArray(), std::vector<std::string>{"first"});
  EXPECT_TRUE(recorded.Reports.empty());
}

TEST(GenericsList, AddRangeMayReadTheListItself) {
  TRecordedList recorded;
  recorded.Fill({"a", "b"});
  // The list is both source and target. The items must be collected before the first one is
  // appended, so that exactly the two old ones are added.
  recorded.List->AddRange(recorded.List);
  EXPECT_EQ(recorded.List->ToArray(), (std::vector<std::string>{"a", "b", "a", "b"}));
  EXPECT_EQ(recorded.Reports.size(), 2u);
}

TEST(GenericsList, HandlerExceptionReachesTheCallerAndStopsTheRemainingReports) {
  bool armed = false;
  int calls = 0;
  auto list = std::make_shared<TConcurrentList<int>>([&](const int&, A, uint64_t) {
    // While armed is false the && stops before ++calls, so the three insertions are not counted
    // and the second removal is the one that throws.
    if (armed && ++calls == 2) throw std::runtime_error("handler failed");
  });
  const std::vector<int> items{1, 2, 3};
  list->InsertRange(0, items);
  armed = true;
  // The handler runs on the calling thread after the items are gone. Its exception therefore comes
  // out of Clear and cannot bring them back.
  EXPECT_THROW(list->Clear(), std::runtime_error);
  EXPECT_EQ(calls, 2) << "the third removal must not be reported";
  EXPECT_EQ(list->GetCount(), 0) << "the change stays done";
}

TEST(GenericsList, HandlersAndObserversMayCallBackIntoTheList) {
  // Declared before it is assigned so that the handler can capture the variable by reference. By
  // the time the first Add calls the handler, it points to the list.
  std::shared_ptr<TConcurrentList<int>> list;
  list = std::make_shared<TConcurrentList<int>>([&](const int& pItem, A pAction, uint64_t) {
    // The test for a positive item ends the recursion: Add(5) leads to Add(-5), whose own report
    // adds nothing more.
    if (pAction == A::caAdded && pItem > 0) list->Add(-pItem); // would deadlock under the lock
  });
  list->Add(5);
  EXPECT_EQ(list->ToArray(), (std::vector<int>{5, -5}));
}

TEST(GenericsList, EndOfAnObservableListReportsEveryItemRemovedButAHandlerListReportsNothing) {
  // Must outlive the inner block, because the destructor of the list still calls the observer.
  std::vector<std::pair<int, Op>> seen;
  auto observer = TFunctionObserver<int>::Create([&](const int& v, Op op, uint64_t) { seen.emplace_back(v, op); });
  {
    auto list = std::make_shared<TObservableConcurrentList<int>>();
    list->Subscribe(observer);
    for (int i : {1, 2, 3}) list->Add(i);
    list->Reverse();
    // Drops the three adds and the reset, leaving only what the end of the list reports. After the
    // Reverse that is 3, 2, 1, which shows that the removals follow list order.
    seen.clear();
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int, Op>>{{3, Op::tvoRemove}, {2, Op::tvoRemove}, {1, Op::tvoRemove}}));

  int handled = 0;
  {
    auto list = std::make_shared<TConcurrentList<int>>([&](const int&, A, uint64_t) { ++handled; });
    for (int i : {1, 2, 3}) list->Add(i);
    handled = 0;
    list->Dispose(); // empties the list and detaches the handler
    EXPECT_EQ(list->GetCount(), 0);
    // The list stays usable after Dispose, but its handler is gone. The item added here is still
    // in the list when the block ends, so the check below covers the destructor as well.
    list->Add(4);
  }
  EXPECT_EQ(handled, 0);
}

TEST(GenericsList, ObservableListSendsResetAsFinishedAndKeepsObserversOverDispose) {
  std::vector<Op> seen;
  auto observer = TFunctionObserver<int>::Create([&](const int&, Op op, uint64_t) { seen.push_back(op); });
  auto list = std::make_shared<TObservableConcurrentList<int>>();
  list->Subscribe(observer);
  list->Add(1);
  list->Reverse();
  // Reports the removal of 1 but keeps the observers, so the Add(2) that follows is still seen.
  list->Dispose();
  list->Add(2);
  list->GetObservable()->Dispose(); // unsubscribes everyone
  list->Add(3);
  // Add(1), the Reverse, the Dispose and Add(2) give one entry each. Add(3) gives none, as nobody
  // is subscribed by then.
  EXPECT_EQ(seen, (std::vector<Op>{Op::tvoAdd, Op::tvoFinished, Op::tvoRemove, Op::tvoAdd}));
}

TEST(GenericsList, ObserversReplayingBySequenceReachTheListsStateUnderManyWriters) {
  std::mutex mutex;
  std::vector<std::tuple<uint64_t, int, Op>> seen; // outlives the list, whose end reports too
  auto list = std::make_shared<TObservableConcurrentList<int>>();
  list->Subscribe(TFunctionObserver<int>::Create([&](const int& v, Op op, uint64_t sequence) {
    // The observer runs on whichever writer thread made the change, so several calls can arrive at
    // once.
    std::lock_guard lock(mutex);
    seen.emplace_back(sequence, v, op);
  }));

  constexpr int kWriters = 4;
  constexpr int kRounds = 1500;
  std::atomic<bool> stop{false};
  std::atomic<int> badCounts{0};
  // Reads all through the writing, so counting, searching and enumerating race with the changes.
  // Bad counts are gathered in an atomic and checked on the main thread at the end.
  std::thread reader([&] {
    while (!stop.load()) {
      const int32_t count = list->GetCount();
      if (count < 0) badCounts.fetch_add(1);
      (void)list->IndexOf(3);
      auto e = list->GetEnumerator();
      while (e->MoveNext()) (void)e->GetCurrent();
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      // The writers share values, so adds and removals of one value race across threads.
      for (int i = 0; i < kRounds; ++i) {
        // Keeps the values within 0 to 6 and shifts them by writer: in round 0 the four writers
        // use 0, 1, 2 and 3.
        const int value = (i + w) % 7;
        // Five rounds add three items and remove up to three, so the list stays short and removals
        // often meet an item another thread has just added.
        switch (i % 5) {
        case 0:
        case 1: list->Add(value); break;
        case 2: list->Remove(value); break;
        case 3: list->Insert(0, value); break;
        case 4: list->DeleteRange(0, 2); break;
        }
      }
    });
  for (std::thread& t : writers) t.join();
  // Set only after the writers are done, so the reader keeps going for the whole time they run.
  stop = true;
  reader.join();

  // Reports can arrive in another order than the changes were made. The sequence number is the
  // first part of the tuple, so sorting restores the order of the changes. No lock is needed, as
  // all threads have been joined.
  std::sort(seen.begin(), seen.end());
  std::map<int, int> replayed;
  for (const auto& [sequence, value, op] : seen) {
    if (op == Op::tvoAdd) ++replayed[value];
    // In sequence order the count of a value can never fall below zero. If it does, a removal was
    // numbered before the add it undoes.
    if (op == Op::tvoRemove && --replayed[value] < 0) FAIL() << "removal before its add at " << sequence;
  }
  // Compares how often each value occurs and not where it stands, as the reports carry no index.
  std::map<int, int> actual;
  for (int v : list->ToArray()) ++actual[v];
  // A value that was added and fully removed leaves a zero entry in the replay but no entry in the
  // actual counts, so the maps would differ without this.
  std::erase_if(replayed, [](const auto& p) { return p.second == 0; });
  EXPECT_EQ(replayed, actual);
  EXPECT_EQ(list->GetCount(), static_cast<int32_t>(list->ToArray().size()));
  EXPECT_EQ(badCounts.load(), 0);
}

} // namespace
} // namespace norvane
