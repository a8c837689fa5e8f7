// Search result lists: item changes of every root of the followed registry
// reach the list's observers (also of roots added later, not of roots taken
// out), removals are reported also for absent items and in an order that
// replays to the list's content under concurrent changes, the conditional
// delete with file collections, cancellation and a failing predicate, the
// lifetimes of list, registry and roots, and the subfolder order.
#include "concurrency/BatchObserver.h"
#include "concurrency/GenericsObservable.h"
#include "concurrency/GenericsUpdateQueue.h"
#include "model/HierarchicalObject.h"
#include "model/metadata/MetaDataColumns.h"
#include "model/roots/Root.h"
#include "model/roots/RootRegistry.h"
#include "model/search/Lists.h"
#include "model/search/ResultBlock.h"
#include "platform/Exceptions.h"
#include "tests/support/TestResultBlock.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using TItem = std::shared_ptr<IHierarchicalObject>;

TShellColumnId ViewColumn(TViewType pViewType) {
  return MetaDataColumn(pViewType);
}

/// The smallest real root: no tree, a fill that finds nothing.
class TTestRoot : public TBaseRoot {
public:
  explicit TTestRoot(std::string pPath) : TBaseRoot(std::move(pPath)) {}
  std::shared_ptr<IHierarchicalElement> GetRootElement() override { return nullptr; }

protected:
  bool Fill() override { return true; }
};

/// A ready root: no longer uninitialised, so its items report changes.
std::shared_ptr<TTestRoot> MakeRoot(const std::string& pPath) {
  auto root = std::make_shared<TTestRoot>(pPath);
  root->ExcludeRootStates(TRootStates{TRootState::rsUninitialized});
  return root;
}

// The item is tied to pRoot but put in no list, so a test decides itself whether it is listed,
// absent or just the source of a change. Its object name is the last part of the path: "/d/e"
// gives "e", which the name checks below rely on.
std::shared_ptr<THierarchicalObject> MakeItem(const std::shared_ptr<IHierarchicalRoot>& pRoot,
                                              const std::string& pPath) {
  std::shared_ptr<THierarchicalObject> item = THierarchicalObject::Create(pRoot);
  item->SetFullPath(pPath);
  return item;
}

// One observer call as it arrived. The strong reference keeps the item alive, so comparing items
// by address stays reliable after the list has dropped them.
struct TEvent {
  TItem Item;
  TElementOperation Operation;
  uint64_t Sequence;
};

/// Records what a list tells its observers. Thread-safe.
class TRecorder {
public:
  // The callback captures the bare this pointer, so a recorder must outlive each list it is
  // subscribed to; tests with their own recorder declare it before the list. Calls may come from
  // several threads, hence the lock around the append.
  std::shared_ptr<IObserver<TItem>> Observer() {
    return TFunctionObserver<TItem>::Create(
        [this](const TItem& pItem, TElementOperation pOperation, uint64_t pSequence) {
          std::lock_guard lock(fLock);
          fEvents.push_back({pItem, pOperation, pSequence});
        });
  }
  // Hands out a copy made under the lock, so callers can loop over it and compare while other
  // threads still report.
  std::vector<TEvent> Events() {
    std::lock_guard lock(fLock);
    return fEvents;
  }
  // Filters by operation and keeps the order of arrival. It takes no lock itself because Events()
  // does; holding fLock here as well would lock a non-recursive mutex twice.
  std::vector<TItem> Items(TElementOperation pOperation) {
    std::vector<TItem> result;
    for (const TEvent& event : Events())
      if (event.Operation == pOperation)
        result.push_back(event.Item);
    return result;
  }
  // Compares pointers, not paths: two items with the same path count separately.
  int Count(TElementOperation pOperation, const TItem& pItem) {
    std::vector<TItem> items = Items(pOperation);
    return static_cast<int>(std::count(items.begin(), items.end(), pItem));
  }
  // Forgets the events but leaves the subscription, so a test can set up its list and then check
  // just what the next step reports.
  void Clear() {
    std::lock_guard lock(fLock);
    fEvents.clear();
  }

private:
  std::mutex fLock;
  std::vector<TEvent> fEvents; // Guarded by fLock.
};

// GoogleTest builds a new fixture object for each test, so a test starts with an empty registry,
// an empty list following it, and a recorder without events.
class SearchResultListTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The registry must exist before the list that follows it, and the recorder is subscribed
    // before a test can add anything, so it hears the list's first change too.
    fRegistry = std::make_shared<TDSMCustomRoots>();
    fList = TSearchResultList::Create(fRegistry);
    fList->Subscribe(fRecorder.Observer());
  }

  // The root is made ready before it joins the registry, so its items can report as soon as it is
  // listed. The caller gets it back to make items of it.
  std::shared_ptr<TTestRoot> AddRoot(const std::string& pPath) {
    std::shared_ptr<TTestRoot> root = MakeRoot(pPath);
    fRegistry->AddRoot(root);
    return root;
  }

  TRecorder fRecorder; // outlives the list, which reports its end
  std::shared_ptr<TDSMCustomRoots> fRegistry;
  std::shared_ptr<TSearchResultList> fList;
};

// ---------------------------------------------------------------------------
// Following the registry

TEST_F(SearchResultListTest, ItemChangesOfRootsPresentAndAddedLaterReachObservers) {
  // The fixture's list was created on an empty registry. This test needs a root that is already
  // there when the list is created, so it builds its own registry, list and recorder.
  auto before = std::make_shared<TDSMCustomRoots>();
  std::shared_ptr<TTestRoot> early = MakeRoot("/early");
  before->AddRoot(early);
  TRecorder recorder;
  std::shared_ptr<TSearchResultList> list = TSearchResultList::Create(before);
  list->Subscribe(recorder.Observer());

  std::shared_ptr<TTestRoot> late = MakeRoot("/late");
  before->AddRoot(late);
  auto earlyItem = MakeItem(early, "/early/a.txt");
  // This item is deliberately never added to the list, unlike earlyItem.
  auto lateItem = MakeItem(late, "/late/b.txt");
  list->Add(earlyItem);
  earlyItem->NotifyMetaDataUpdated(ViewColumn(TViewType::vt_Size));
  // Not in the list: still passed on, views decide.
  lateItem->NotifyMetaDataUpdated(ViewColumn(TViewType::vt_Size));

  EXPECT_EQ(recorder.Count(TElementOperation::tvoChanged, earlyItem), 1);
  EXPECT_EQ(recorder.Count(TElementOperation::tvoChanged, lateItem), 1);
  // Only changes are passed on: the root's fill-end news is not a list change.
  late->NotifyObservers(lateItem, TElementOperation::tvoFinished);
  EXPECT_TRUE(recorder.Items(TElementOperation::tvoFinished).empty());
}

// Follows one root through removal and return. The test holds the root throughout, so silence
// after the removal means that the list stopped listening, not that the root was destroyed.
TEST_F(SearchResultListTest, RootTakenOutOfTheRegistryIsNoLongerFollowed) {
  std::shared_ptr<TTestRoot> root = AddRoot("/data");
  auto item = MakeItem(root, "/data/x");

  fRegistry->Remove(root);
  item->NotifyMetaDataUpdated(ViewColumn(TViewType::vt_Size));
  EXPECT_EQ(fRecorder.Count(TElementOperation::tvoChanged, item), 0);

  // A root listed again is followed again.
  fRegistry->AddRoot(root);
  item->NotifyMetaDataUpdated(ViewColumn(TViewType::vt_Size));
  // Exactly one: the change made while the root was out is not delivered late, and listing the
  // root again does not subscribe the list twice.
  EXPECT_EQ(fRecorder.Count(TElementOperation::tvoChanged, item), 1);
}

// Two registries with one root each show which one the list listens to: first after a switch, then
// after Dispose.
TEST_F(SearchResultListTest, FollowRootsSwitchesRegistriesAndDisposeEndsFollowing) {
  std::shared_ptr<TTestRoot> oldRoot = AddRoot("/old");
  auto other = std::make_shared<TDSMCustomRoots>();
  std::shared_ptr<TTestRoot> newRoot = MakeRoot("/new");
  other->AddRoot(newRoot);
  auto oldItem = MakeItem(oldRoot, "/old/1");
  auto newItem = MakeItem(newRoot, "/new/1");

  // The switch drops the roots of the old registry and picks up newRoot, which was in the other
  // registry before the list knew of it.
  fList->FollowRoots(other);
  EXPECT_EQ(fList->GetFollowedRoots(), other);
  oldItem->NotifyMetaDataUpdated(ViewColumn(TViewType::vt_Size));
  newItem->NotifyMetaDataUpdated(ViewColumn(TViewType::vt_Size));
  EXPECT_EQ(fRecorder.Count(TElementOperation::tvoChanged, oldItem), 0);
  EXPECT_EQ(fRecorder.Count(TElementOperation::tvoChanged, newItem), 1);

  // An item is listed first so that Dispose has something to empty; it is expected to report that
  // item as removed rather than drop it silently.
  fList->Add(newItem);
  fList->Dispose();
  EXPECT_EQ(fList->GetCount(), 0);
  EXPECT_EQ(fRecorder.Count(TElementOperation::tvoRemove, newItem), 1);
  // Neither present nor later roots are followed after Dispose.
  other->AddRoot(MakeRoot("/later"));
  fList->FollowRoots(fRegistry);
  newItem->NotifyMetaDataUpdated(ViewColumn(TViewType::vt_Size));
  // Still the one change from before Dispose: the FollowRoots call above was accepted without an
  // error but had no effect, which the null registry below confirms.
  EXPECT_EQ(fRecorder.Count(TElementOperation::tvoChanged, newItem), 1);
  EXPECT_EQ(fList->GetFollowedRoots(), nullptr);
}

// Checks ownership with weak pointers: once the test lets go of its own strong reference, the weak
// one expires only if no other object still holds the target.
TEST_F(SearchResultListTest, ListKeepsNeitherRegistryNorRootsAliveAndIsFreedWhenDropped) {
  std::weak_ptr<TTestRoot> weakRoot;
  {
    // The inner block ends the test's own reference, so after it just the registry or the list
    // could still keep the root alive.
    std::shared_ptr<TTestRoot> root = AddRoot("/gone");
    weakRoot = root;
    fRegistry->Remove(root);
  }
  EXPECT_TRUE(weakRoot.expired());

  std::weak_ptr<TSearchResultList> weakList = fList;
  std::shared_ptr<TTestRoot> root = AddRoot("/stays");
  // Drops the fixture's reference while the registry and a listed root still exist. Their
  // subscriptions must not own the list, or it would survive here.
  fList.reset();
  EXPECT_TRUE(weakList.expired()) << "registry or root keeps the list alive";
  // The roots may still change items after the list went.
  MakeItem(root, "/stays/a")->NotifyMetaDataUpdated(ViewColumn(TViewType::vt_Size));
  fRegistry->AddRoot(MakeRoot("/after"));

  std::weak_ptr<TDSMCustomRoots> weakRegistry = fRegistry;
  std::shared_ptr<TSearchResultList> list = TSearchResultList::Create(fRegistry);
  // The other direction: the list refers to the registry without owning it, so GetFollowedRoots
  // answers null once the registry is gone.
  fRegistry.reset();
  EXPECT_TRUE(weakRegistry.expired()) << "the list keeps the registry alive";
  EXPECT_EQ(list->GetFollowedRoots(), nullptr);
}

// ---------------------------------------------------------------------------
// Removal

TEST_F(SearchResultListTest, RemoveOfAbsentItemAnswersMinusOneAndStillReportsIt) {
  // Remove answers the index the item had, or -1 if it was not listed. With kept at 0 and present
  // at 1, removing present answers 1.
  std::shared_ptr<TTestRoot> root = AddRoot("/r");
  auto kept = MakeItem(root, "/r/kept");
  auto present = MakeItem(root, "/r/present");
  auto absent = MakeItem(root, "/r/absent");
  fList->Add(kept);
  fList->Add(present);

  EXPECT_EQ(fList->Remove(absent), -1);
  EXPECT_EQ(fList->Remove(present), 1);
  EXPECT_EQ(fList->ToArray(), std::vector<TItem>{kept});
  // The absent item is reported although the list did not change, and the reports come in the
  // order of the calls.
  EXPECT_EQ(fRecorder.Items(TElementOperation::tvoRemove), (std::vector<TItem>{absent, present}));
  // Reported with sequence numbers of the list, after the additions.
  std::vector<TEvent> events = fRecorder.Events();
  // Two additions and two removals. Stopping here on a wrong count keeps the loop below from
  // comparing events that do not exist.
  ASSERT_EQ(events.size(), 4u);
  for (std::size_t i = 1; i < events.size(); ++i)
    EXPECT_LT(events[i - 1].Sequence, events[i].Sequence);
}

TEST_F(SearchResultListTest, AddBatchAppendsInOrderAndReportsEachWithTheListsSequence) {
  std::shared_ptr<TTestRoot> root = AddRoot("/r");
  auto first = MakeItem(root, "/r/first");
  fList->Add(first);
  std::vector<TItem> batch;
  for (int i = 0; i < 5; ++i)
    batch.push_back(MakeItem(root, "/r/" + std::to_string(i)));
  // The batch goes behind the item already listed and keeps its own order.
  const std::vector<TItem> expected = {first, batch[0], batch[1], batch[2], batch[3], batch[4]};
  fList->AddBatch(batch);
  fList->AddBatch({}); // nothing, and nothing reported
  EXPECT_EQ(fList->ToArray(), expected);
  EXPECT_EQ(fList->GetCount(), 6);
  EXPECT_EQ(fRecorder.Items(TElementOperation::tvoAdd), expected);
  std::vector<TEvent> events = fRecorder.Events();
  ASSERT_EQ(events.size(), 6u);
  // The numbers rise by exactly one across the single addition and the batch: if the first item
  // has number n, the five batch items have n+1 to n+5, with no gap between the two calls.
  for (std::size_t i = 1; i < events.size(); ++i)
    EXPECT_EQ(events[i].Sequence, events[i - 1].Sequence + 1);
  // A removal after the batch is numbered after all of it.
  fList->Remove(batch[2]);
  // The last number of the batch is the bound here. A removal numbered inside the batch's range
  // could be replayed before the addition it undoes.
  EXPECT_GT(fRecorder.Events().back().Sequence, events.back().Sequence);
}

TEST_F(SearchResultListTest, AddBatchTellsAnObserverOfRunsTheWholeBatchInOneCall) {
  // Implements both interfaces, so the test can tell by which way a change arrived: Runs fills
  // from batch calls, Single from calls for one item.
  struct TRunObserver : IObserver<TItem>, IBatchObserver<TItem> {
    void UpdateElement(const TItem& pItem, TElementOperation) override { Single.push_back(pItem); }
    void UpdateElementsInSequence(const TItem* pItems, size_t pCount, TElementOperation pOperation,
                                  uint64_t pFirstSequence) override {
      // Throws before recording anything, so the failing observer behaves like one that breaks on
      // each run it is given.
      if (Throw)
        throw std::runtime_error("observer fault");
      // Copies the run out of the caller's array, so the checks made after the call do not depend
      // on how long that array lives.
      Runs.push_back({std::vector<TItem>(pItems, pItems + pCount), pOperation, pFirstSequence});
    }
    struct TRun {
      std::vector<TItem> Items;
      TElementOperation Operation;
      uint64_t First;
    };
    bool Throw = false;
    std::vector<TItem> Single;
    std::vector<TRun> Runs;
  };
  std::shared_ptr<TTestRoot> root = AddRoot("/r");
  auto failing = std::make_shared<TRunObserver>();
  failing->Throw = true;
  auto runs = std::make_shared<TRunObserver>();
  // Subscribed ahead of the good observer, and its exception must neither leave AddBatch nor keep
  // the run from the observers after it.
  fList->Subscribe(failing); // reported, and the others still hear
  fList->Subscribe(runs);
  std::vector<TItem> batch;
  for (int i = 0; i < 4; ++i)
    batch.push_back(MakeItem(root, "/r/" + std::to_string(i)));
  fList->AddBatch(batch);
  ASSERT_EQ(runs->Runs.size(), 1u);
  EXPECT_EQ(runs->Runs[0].Items, batch);
  EXPECT_EQ(runs->Runs[0].Operation, TElementOperation::tvoAdd);
  EXPECT_TRUE(runs->Single.empty());
  // The plain observer heard each item, numbered from the run's first.
  std::vector<TEvent> events = fRecorder.Events();
  ASSERT_EQ(events.size(), batch.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].Item, batch[i]);
    // Item i of a run has the run's first number plus i, so both kinds of observer agree on the
    // numbering: the third item, i = 2, carries First + 2.
    EXPECT_EQ(events[i].Sequence, runs->Runs[0].First + i);
  }
  // Single changes still come one by one.
  fList->Remove(batch[1]);
  // A single removal goes through UpdateElement even for an observer that can take runs.
  EXPECT_EQ(runs->Single, std::vector<TItem>{batch[1]});
}

// Views apply the list's reports in batches ordered by sequence number; the
// replay of everything reported must give the list's content even while
// several threads add, remove (present and absent items) and change items
// and roots come and go.
TEST_F(SearchResultListTest, ReportsReplayedBySequenceGiveTheListUnderConcurrentChanges) {
  // The observer captures the queue by shared pointer, so the queue lives as long as the
  // subscription needs it. It gathers the reports in whatever order the threads deliver them.
  auto queue = std::make_shared<TUpdateQueue<TItem>>();
  fList->Subscribe(TFunctionObserver<TItem>::Create(
      [queue](const TItem& pItem, TElementOperation pOperation, uint64_t pSequence) {
        queue->Add(pOperation, pItem, pSequence);
      }));
  std::shared_ptr<TTestRoot> root = AddRoot("/shared");
  constexpr int kThreads = 4;
  constexpr int kItemsPerThread = 300;
  // The items are made before the threads start. The threads then only read these vectors, so the
  // vectors need no lock.
  std::vector<std::vector<std::shared_ptr<THierarchicalObject>>> items(kThreads);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kItemsPerThread; ++i)
      items[t].push_back(MakeItem(root, "/shared/" + std::to_string(t) + "/" + std::to_string(i)));

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Seeding with the thread's index repeats the same choice of items in each run; just the
      // interleaving of the threads differs.
      std::mt19937 random(static_cast<unsigned>(t));
      for (int round = 0; round < 3 * kItemsPerThread; ++round) {
        // Each item is added and removed by two threads: one owner adds, a
        // neighbour removes, so removals of absent items race additions.
        auto& mine = items[t][random() % kItemsPerThread];
        // The next thread's items, wrapping round: with four threads, thread 3 removes items that
        // thread 0 adds.
        auto& neighbours = items[(t + 1) % kThreads][random() % kItemsPerThread];
        fList->Add(mine);
        fList->Remove(neighbours);
        mine->NotifyMetaDataUpdated(ViewColumn(TViewType::vt_Size));
      }
    });
  // Keeps a root joining and leaving, so the list's subscriptions change while it passes on items'
  // changes.
  std::thread roots([&] {
    while (!stop.load()) {
      std::shared_ptr<TTestRoot> extra = MakeRoot("/extra");
      fRegistry->AddRoot(extra);
      fRegistry->Remove(extra);
    }
  });
  // Takes snapshots during the changes; each entry of a snapshot must be a real item.
  std::thread reader([&] {
    while (!stop.load())
      for (const TItem& item : fList->ToArray())
        ASSERT_NE(item, nullptr);
  });
  for (std::thread& thread : threads)
    thread.join();
  // The order matters: the workers are joined first so that both side threads run alongside them
  // to the end, and the flag is set before joining those two, which loop until they see it.
  stop = true;
  roots.join();
  reader.join();

  // Counts instead of a set, because the random choice can add the same item several times and the
  // list then holds it several times.
  std::map<IHierarchicalObject*, int> shown;
  // Extracted after all threads have been joined, so the batch holds everything reported and
  // nothing arrives during the replay.
  TUpdateBatch<TItem> batch = queue->ExtractUpdates();
  // Replays the reports; a removal at count zero is one of an absent item and is skipped. For one
  // item, remove, add, add, remove gives 0, 1, 2, 1, so it must be listed once. Replayed with the
  // first removal last, the same reports would give 0.
  for (const TUpdate<TItem>& update : batch.Entries()) {
    if (update.Operation == TElementOperation::tvoAdd)
      ++shown[update.Item.get()];
    else if (update.Operation == TElementOperation::tvoRemove && shown[update.Item.get()] > 0)
      --shown[update.Item.get()];
  }
  std::map<IHierarchicalObject*, int> listed;
  for (const TItem& item : fList->ToArray())
    ++listed[item.get()];
  // Looking up an item with operator[] leaves an entry with count zero for items no longer listed.
  // The other map has no such entries, so they must go before the maps can be equal.
  std::erase_if(shown, [](const auto& pEntry) { return pEntry.second == 0; });
  EXPECT_EQ(shown, listed);
}

// Roots joining and leaving on several threads at once: afterwards exactly
// the listed roots are followed, however late the events arrived.
TEST_F(SearchResultListTest, ConcurrentRootChangesLeaveExactlyTheListedRootsFollowed) {
  constexpr int kThreads = 4;
  constexpr int kRootsPerThread = 40;
  // All roots are made up front and held by the test to the end, so a removed root still exists
  // and can be asked below whether the list hears it.
  std::vector<std::vector<std::shared_ptr<TTestRoot>>> roots(kThreads);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kRootsPerThread; ++i)
      roots[t].push_back(MakeRoot("/r" + std::to_string(t) + "_" + std::to_string(i)));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRootsPerThread; ++i) {
        fRegistry->AddRoot(roots[t][i]);
        // Every other root leaves again, some while others join.
        if (i % 2 == 1)
          fRegistry->Remove(roots[t][i]);
      }
    });
  for (std::thread& thread : threads)
    thread.join();

  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kRootsPerThread; ++i) {
      // Each root gets its own new item after the threads have ended, so a recorded change can be
      // traced to one root. Even roots must give 1 and removed ones 0; a count of 2 would mean a
      // double subscription.
      auto item = MakeItem(roots[t][i], roots[t][i]->GetPath() + "/f");
      item->NotifyMetaDataUpdated(ViewColumn(TViewType::vt_Size));
      EXPECT_EQ(fRecorder.Count(TElementOperation::tvoChanged, item), i % 2 == 0 ? 1 : 0)
          << roots[t][i]->GetPath();
    }
}

// ---------------------------------------------------------------------------
// Conditional delete

/// An item that stands for the items it contains.
class TCollectionItem : public THierarchicalObject, public IFileCollection {
public:
  explicit TCollectionItem(std::shared_ptr<IHierarchicalRoot> pRoot)
      : THierarchicalObject(std::move(pRoot)) {}
  // Tells the bulk delete what the collection contains.
  std::shared_ptr<IEnumerable<TItem>> GetContainedItems() override {
    return TDeletionSafeEnumerator<TItem>::Create(Contained);
  }
  // Public so that MakeCollection can fill it and a test can check that a delete left it
  // untouched.
  std::vector<TItem> Contained;
};

std::shared_ptr<TCollectionItem> MakeCollection(const std::shared_ptr<IHierarchicalRoot>& pRoot,
                                                const std::string& pName,
                                                std::vector<TItem> pContained) {
  // Built as the derived class here because THierarchicalObject::Create, used by MakeItem, hands
  // back a plain item that contains nothing.
  auto item = MakeConstructed<TCollectionItem>(pRoot);
  item->SetFullPath(pName);
  item->Contained = std::move(pContained);
  return item;
}

/// Asks to stop once it has advanced pSteps times.
class TCancelAfterProgress : public TDummyProgressControl {
public:
  explicit TCancelAfterProgress(int64_t pSteps) : fSteps(pSteps) {}
  using TDummyProgressControl::StepIt;
  // Advances first and checks afterwards, so the step that reaches the limit still counts. With a
  // limit of 2 and steps of one, the second step cancels. The using line above keeps the other
  // StepIt overloads visible, which this override would otherwise hide.
  void StepIt(int64_t pDelta) override {
    TDummyProgressControl::StepIt(pDelta);
    if (GetPosition() >= fSteps)
      Cancel();
  }

private:
  const int64_t fSteps;
};

// Keeps the order of the items, so the comparisons below check order as well as content.
std::vector<std::string> Names(const std::vector<TItem>& pItems) {
  std::vector<std::string> names;
  for (const TItem& item : pItems)
    names.push_back(item->GetObjectName());
  return names;
}

TEST_F(SearchResultListTest, DeleteConditionalRemovesSelectedItemsAndReportsThemAfterwards) {
  // Reported is in the order of the reports, last item first, while Left is in list order. A
  // negative CancelAfter means canceled before the delete starts.
  struct TCase {
    const char* Name;
    std::function<bool(const std::string&)> Select;
    int64_t CancelAfter; // 0: never
    std::vector<std::string> Reported;
    std::vector<std::string> Left;
  };
  const std::vector<TCase> cases = {
      {"every item, last first",
       [](const std::string&) { return true; },
       0,
       {"e", "d", "c", "b", "a"},
       {}},
      {"none", [](const std::string&) { return false; }, 0, {}, {"a", "b", "c", "d", "e"}},
      {"some",
       [](const std::string& pName) { return pName == "b" || pName == "d"; },
       0,
       {"d", "b"},
       {"a", "c", "e"}},
      {"canceled after two items",
       [](const std::string&) { return true; },
       2,
       {"e", "d"},
       {"a", "b", "c"}},
      {"canceled before the first",
       [](const std::string&) { return true; },
       -1,
       {},
       {"a", "b", "c", "d", "e"}},
  };
  std::shared_ptr<TTestRoot> root = AddRoot("/d");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fList->Clear();
    for (const char* name : {"a", "b", "c", "d", "e"})
      fList->Add(MakeItem(root, std::string("/d/") + name));
    // Forgets the additions above and the removals that Clear reports for items left by the
    // previous case, so just the delete is judged.
    fRecorder.Clear();
    std::shared_ptr<IVellProgressControl> progress;
    if (c.CancelAfter != 0) {
      progress = std::make_shared<TCancelAfterProgress>(c.CancelAfter);
      // The control checks its limit only when it advances, so a cancel before the first item has
      // to be asked for here.
      if (c.CancelAfter < 0)
        progress->Cancel();
    }
    fList->DeleteConditional([&](const TItem& pItem) { return c.Select(pItem->GetObjectName()); },
                             progress);
    // With a cancel after two items, e brings the position to 1 and d to 2, which cancels; c is
    // not taken. The two items already taken are still reported and stay out of the list.
    EXPECT_EQ(Names(fRecorder.Items(TElementOperation::tvoRemove)), c.Reported);
    EXPECT_EQ(fRecorder.Events().size(), c.Reported.size()) << "only removals are reported";
    EXPECT_EQ(Names(fList->ToArray()), c.Left);
    EXPECT_EQ(fList->GetCount(), static_cast<int32_t>(c.Left.size()));
  }
}

TEST_F(SearchResultListTest, DeleteConditionalVisitsContainedItemsDepthFirstWithoutRemovingThem) {
  std::shared_ptr<TTestRoot> root = AddRoot("/c");
  auto inner1 = MakeItem(root, "/c/inner1");
  auto deep = MakeItem(root, "/c/deep");
  auto nested = MakeCollection(root, "/c/nested", {deep});
  auto inner2 = MakeItem(root, "/c/inner2");
  // Nested two levels deep, and the item the predicate rejects comes last, so the test also shows
  // that a rejected member does not keep its collection from being removed.
  auto collection = MakeCollection(root, "/c/collection", {inner1, nested, inner2});
  auto plain = MakeItem(root, "/c/plain");
  fList->Add(collection);
  fList->Add(plain);
  auto progress = std::make_shared<TDummyProgressControl>();

  fList->DeleteConditional([](const TItem& pItem) { return pItem->GetObjectName() != "inner2"; },
                           progress);

  // The list is walked from its end, so plain comes first. Then the collection's contents are
  // visited in their own order, each before its container: inner1, deep, nested, and collection
  // last. The contained items are reported although they were never in the list.
  EXPECT_EQ(Names(fRecorder.Items(TElementOperation::tvoRemove)),
            (std::vector<std::string>{"plain", "inner1", "deep", "nested", "collection"}));
  EXPECT_TRUE(fList->ToArray().empty());
  EXPECT_EQ(collection->Contained.size(), 3u);
  // Two list items and three selected contained items.
  EXPECT_EQ(progress->GetPosition(), 5);
}

TEST_F(SearchResultListTest,
       DeleteConditionalWhosePredicateRaisesReportsWhatItTookAndPassesTheError) {
  std::shared_ptr<TTestRoot> root = AddRoot("/p");
  for (const char* name : {"a", "bad", "c", "d"})
    fList->Add(MakeItem(root, std::string("/p/") + name));

  // The walk takes d and c, then the predicate throws on bad, so a is never asked about. The error
  // must reach the caller with its type intact.
  EXPECT_THROW(fList->DeleteConditional(
                   [](const TItem& pItem) {
                     if (pItem->GetObjectName() == "bad")
                       throw std::runtime_error("unreadable");
                     return true;
                   },
                   std::make_shared<TDummyProgressControl>()),
               std::runtime_error);
  // The items taken before the error are already out of the list, so they must be reported or
  // observers would go on showing them.
  EXPECT_EQ(Names(fRecorder.Items(TElementOperation::tvoRemove)),
            (std::vector<std::string>{"d", "c"}));
  EXPECT_EQ(Names(fList->ToArray()), (std::vector<std::string>{"a", "bad"}));
  EXPECT_EQ(fList->GetCount(), 2);
  // A missing predicate is refused with an exception, not read as selecting everything or nothing.
  EXPECT_THROW(fList->DeleteConditional(nullptr, nullptr), EArgumentNilException);
}

TEST_F(SearchResultListTest,
       DeleteConditionalWithoutProgressMakesItsOwnAndEmptyListReportsNothing) {
  // The list is still empty here, so the null progress control must cause no failure even when
  // there is nothing to visit.
  fList->DeleteConditional([](const TItem&) { return true; }, nullptr);
  EXPECT_TRUE(fRecorder.Events().empty());
  std::shared_ptr<TTestRoot> root = AddRoot("/o");
  fList->Add(MakeItem(root, "/o/1"));
  fRecorder.Clear();
  fList->DeleteConditional([](const TItem&) { return true; }, nullptr);
  EXPECT_EQ(fRecorder.Items(TElementOperation::tvoRemove).size(), 1u);
  EXPECT_EQ(fList->GetCount(), 0);
}

// Workers keep adding while another thread deletes in bulk: every item
// added is either still listed or was reported removed, exactly once.
TEST_F(SearchResultListTest, DeleteConditionalWhileWorkersAddLosesNothing) {
  std::shared_ptr<TTestRoot> root = AddRoot("/w");
  constexpr int kWorkers = 3;
  constexpr int kPerWorker = 400;
  // Counts the workers still adding. Each one lowers it after its last addition, so the deleter
  // keeps going for as long as items can still arrive.
  std::atomic<int> running{kWorkers};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      for (int i = 0; i < kPerWorker; ++i)
        fList->Add(MakeItem(root, "/w/" + std::to_string(w) + "_" + std::to_string(i)));
      --running;
    });
  std::thread deleter([&] {
    bool odd = false;
    while (running.load() > 0) {
      // Switches between the two halves of the items by the character code of the name's last
      // digit: "0_7" ends in code 55, which is odd, "0_8" in 56, which is even. Each pass thus
      // leaves items in place while the workers append.
      odd = !odd;
      fList->DeleteConditional(
          [odd](const TItem& pItem) { return (pItem->GetObjectName().back() % 2 == 1) == odd; },
          std::make_shared<TDummyProgressControl>());
    }
  });
  for (std::thread& worker : workers)
    worker.join();
  deleter.join();

  // Adds up reported removals and items still listed. A lost item would make the map smaller than
  // 3 * 400 = 1200, and one both reported and listed, or reported twice, would count 2. The
  // recorder holds the items, so no address is used again.
  std::map<IHierarchicalObject*, int> seen;
  for (const TItem& item : fRecorder.Items(TElementOperation::tvoRemove))
    ++seen[item.get()];
  for (const TItem& item : fList->ToArray())
    ++seen[item.get()];
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWorkers * kPerWorker));
  for (const auto& [item, count] : seen)
    EXPECT_EQ(count, 1);
}

// ---------------------------------------------------------------------------
// Blocks of rows

using test::TTestBlock;

/// Takes blocks as runs (and items one by one, which must not come).
struct TBlockObserver : IObserver<TItem>, IResultBlockObserver {
  void UpdateElement(const TItem& pItem, TElementOperation) override { Single.push_back(pItem); }
  void UpdateBlockInSequence(const std::shared_ptr<TResultBlock>& pBlock, uint32_t pBegin,
                             uint32_t pCount, TElementOperation pOperation,
                             uint64_t pFirstSequence) override {
    // Keeps the block itself, not its items, so recording a run makes no item and leaves the
    // block's Made count alone.
    Runs.push_back({pBlock, pBegin, pCount, pOperation, pFirstSequence});
  }
  // Covers the rows from Begin up to, but not including, Begin + Count; First is the sequence
  // number of the first of them.
  struct TRun {
    std::shared_ptr<TResultBlock> Block;
    uint32_t Begin;
    uint32_t Count;
    TElementOperation Operation;
    uint64_t First;
  };
  std::vector<TItem> Single;
  std::vector<TRun> Runs;
};

TEST(SearchResultListBlockTest, BlockReachesBlockObserversAsOneRunWithoutMakingItems) {
  auto root = MakeRoot("/b");
  // Created without a registry, so the list follows no roots and the observer hears just the
  // changes made here.
  auto list = TSearchResultList::Create(nullptr);
  auto observer = std::make_shared<TBlockObserver>();
  list->Subscribe(observer);
  auto block = TTestBlock::Make(root, {"x", "y", "z"});
  list->AddBlock(block);
  list->AddBlock(TTestBlock::Make(root, {})); // nothing, and nothing reported
  list->AddBlock(nullptr);
  ASSERT_EQ(observer->Runs.size(), 1u);
  EXPECT_EQ(observer->Runs[0].Block, block);
  EXPECT_EQ(observer->Runs[0].Begin, 0u);
  EXPECT_EQ(observer->Runs[0].Count, 3u);
  EXPECT_EQ(observer->Runs[0].Operation, TElementOperation::tvoAdd);
  EXPECT_EQ(list->GetCount(), 3);
  const std::vector<TResultRun> runs = list->GetRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].Block, block);
  // The next change is numbered after the block's three rows.
  list->Remove(MakeItem(root, "/b/absent"));
  ASSERT_EQ(observer->Single.size(), 1u);
  const uint64_t next = list->ReserveSequence();
  // With First = n, the three rows take n to n+2 and the removal of the absent item n+3, so the
  // next free number is at least n+4.
  EXPECT_GE(next, observer->Runs[0].First + 4);
  // Clearing tells the run again, still without items.
  list->Clear();
  ASSERT_EQ(observer->Runs.size(), 2u);
  EXPECT_EQ(observer->Runs[1].Operation, TElementOperation::tvoRemove);
  EXPECT_EQ(observer->Runs[1].Count, 3u);
  EXPECT_GT(observer->Runs[1].First, observer->Runs[0].First);
  // Adding, counting, searching for an absent item and clearing have all worked on the run,
  // without making an item for a row.
  EXPECT_EQ(block->Made(), 0);
  EXPECT_EQ(list->GetCount(), 0);
}

TEST(SearchResultListBlockTest, RowOfTellsBlockRowsFromOtherItemsInAnyOrder) {
  // Items of several classes, one after another on one thread: a row must be
  // found as its block's row after any other item, and any other item never.
  auto root = MakeRoot("/r");
  auto block = TTestBlock::Make(root, {"a", "b"});
  const std::shared_ptr<IHierarchicalObject> plain = MakeItem(root, "/r/plain");
  const std::shared_ptr<IHierarchicalObject> first = block->Item(0);
  const std::shared_ptr<IHierarchicalObject> second = block->Item(1);
  // Row has a meaning only where IsRow is true; the other entries carry a zero that is not
  // checked.
  const struct {
    const IHierarchicalObject* Item;
    bool IsRow;
    uint32_t Row;
  } cases[] = {{plain.get(), false, 0}, {plain.get(), false, 0}, {first.get(), true, 0},
               {plain.get(), false, 0}, {second.get(), true, 1}, {second.get(), true, 1},
               {nullptr, false, 0}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    TResultBlock* found = nullptr;
    // Starts at a row the two-row block does not have, so a match that forgot to set the row would
    // fail the check.
    uint32_t row = 99;
    ASSERT_EQ(TResultBlock::RowOf(cases[i].Item, found, row), cases[i].IsRow) << "case " << i;
    if (cases[i].IsRow) {
      EXPECT_EQ(found, block.get()) << "case " << i;
      EXPECT_EQ(row, cases[i].Row) << "case " << i;
    }
  }
}

TEST_F(SearchResultListTest, BlockRowsAreItemsToItemObserversAndListOperations) {
  std::shared_ptr<TTestRoot> root = AddRoot("/b");
  auto single = MakeItem(root, "/b/single");
  fList->Add(single);
  auto block = TTestBlock::Make(root, {"a", "b", "c", "d"});
  // The recorder takes items one by one, so the list has to make an item for each row here; a
  // block observer would get a single run.
  fList->AddBlock(block);
  // The item observer heard each row's item, numbered on from the single.
  std::vector<TEvent> events = fRecorder.Events();
  ASSERT_EQ(events.size(), 5u);
  // Event 0 belongs to the single item, so row r is found at event r + 1.
  for (uint32_t row = 0; row < 4; ++row) {
    EXPECT_EQ(events[row + 1].Item, block->Item(row));
    EXPECT_EQ(events[row + 1].Sequence, events[row].Sequence + 1);
  }
  EXPECT_EQ(block->Made(), 4) << "each item made once";
  EXPECT_EQ(Names(fList->ToArray()), (std::vector<std::string>{"single", "a", "b", "c", "d"}));
  // The single item holds index 0, so row r of the block is at index r + 1: row 2 is at 3 and row
  // 3 at 4.
  EXPECT_EQ(fList->IndexOf(block->Item(2)), 3);
  EXPECT_EQ(fList->GetItem(4), block->Item(3));
  // An insertion into the block's run and removals out of it keep the order.
  auto middle = MakeItem(root, "/b/middle");
  // Index 3 lies between b at 2 and c at 3, so the insertion cuts the block's run in two: single,
  // a, b, middle, c, d. Then a goes from index 1 and d, by then at index 4, from the end.
  fList->Insert(3, middle);
  EXPECT_EQ(fList->Remove(block->Item(0)), 1);
  fList->Delete(fList->IndexOf(block->Item(3)));
  EXPECT_EQ(Names(fList->ToArray()), (std::vector<std::string>{"single", "b", "middle", "c"}));
  EXPECT_EQ(fList->GetCount(), 4);
  EXPECT_EQ(fList->Remove(block->Item(0)), -1) << "gone already";
  // The single item, row b, the inserted item and row c. The two block rows are no longer
  // neighbours in the list, so they cannot share a run.
  EXPECT_EQ(fList->GetRuns().size(), 4u);
  EXPECT_EQ(block->Made(), 4);
}

TEST_F(SearchResultListTest, DeleteRowsConditionalMakesOnlyTheItemsOfCandidateRows) {
  std::shared_ptr<TTestRoot> root = AddRoot("/b");
  // A separate list with just a block observer: the fixture's recorder would make every row's item
  // on AddBlock and spoil the count below.
  auto list = TSearchResultList::Create(nullptr);
  auto observer = std::make_shared<TBlockObserver>();
  list->Subscribe(observer);
  auto block = TTestBlock::Make(root, {"keep", "drop1", "other", "drop2", "keep2"});
  auto loose = MakeItem(root, "/b/drop3");
  list->AddBlock(block);
  list->Add(loose);
  // Forgets the addition of the loose item, which came as a single call, so just the removals
  // remain.
  observer->Single.clear();
  // The first predicate looks at block and row without an item and narrows the choice; the second
  // decides on the item. Row "other" passes the first and fails the second, so its item is made
  // but it stays. The loose item has no row, so the second alone decides on it.
  list->DeleteRowsConditional(
      [](const TResultBlock& pBlock, uint32_t pRow) {
        return pBlock.Name(pRow).starts_with("d") || pBlock.Name(pRow) == "other";
      },
      [](const TItem& pItem) { return pItem->GetObjectName().starts_with("drop"); }, nullptr);
  // Checked before ToArray below, which has to make items for the rows that are left and would
  // raise the count.
  EXPECT_EQ(block->Made(), 3) << "drop1, other, drop2";
  EXPECT_EQ(Names(list->ToArray()), (std::vector<std::string>{"keep", "other", "keep2"}));
  EXPECT_EQ(Names(observer->Single), (std::vector<std::string>{"drop3", "drop2", "drop1"}));
}

// ---------------------------------------------------------------------------
// Subfolder order

/// An item of a native root ("/" as delimiter) with its display path.
std::shared_ptr<THierarchicalObject> DisplayItem(const std::string& pPath) {
  // Made on the first call and shared by all items made here, so compared items have the same root
  // and therefore the same delimiter.
  static const std::shared_ptr<TTestRoot> root = MakeRoot("/");
  auto item = MakeItem(root, pPath);
  item->SetValue(ViewColumn(TViewType::vt_DisplayPath), TVariant::FromString(pPath));
  return item;
}

TEST(SubfolderComparerTest, FolderComesBeforeWhatLiesBelowItAndDigitsCompareByValue) {
  struct TCase {
    const char* Left;
    const char* Right;
    int Sign;
  };
  // Sort keys end with a delimiter, so "/a" is compared as "/a/", which is the beginning of
  // "/a/b/" and therefore comes first. Runs of digits compare as numbers: 2 comes before 10,
  // although the character "1" sorts before "2".
  const TCase cases[] = {
      {"/a", "/a/b", -1},
      {"/a/b", "/a", 1},
      {"/data/file2", "/data/file10", -1},
      {"/a", "/a", 0},
      // "-" sorts before the delimiter: a sibling "/a-b" goes before "/a",
      // never between "/a" and what lies below it.
      {"/a-b", "/a", -1},
      {"/a-b", "/a/x", -1},
      {"/a/", "/a/b", -1},
      {"/a/B", "/a/b", -1}, // paths differ in case: never equal
  };
  TSubfolderComparer comparer;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Left) + " vs " + c.Right);
    int result = comparer.Compare(DisplayItem(c.Left), DisplayItem(c.Right));
    // Reduces the answer to -1, 0 or 1, because just its sign matters: 5 gives 1 - 0 = 1, and -3
    // gives 0 - 1 = -1.
    EXPECT_EQ((result > 0) - (result < 0), c.Sign);
  }
}

TEST(SubfolderComparerTest, SortKeyEndsWithOneDelimiterOfTheRoot) {
  // The delimiter is added when missing and not doubled when the path already ends with it, so
  // both spellings of a folder get the same key. A null item gets an empty key instead of an
  // error.
  EXPECT_EQ(TSubfolderComparer::SortKey(DisplayItem("/mnt/dir")), "/mnt/dir/");
  EXPECT_EQ(TSubfolderComparer::SortKey(DisplayItem("/mnt/dir/")), "/mnt/dir/");
  EXPECT_EQ(TSubfolderComparer::SortKey(nullptr), "");
}

TEST(SubfolderComparerTest, CanceledTokenAnswersOneForAnyPairAndSortStillEnds) {
  auto token = std::make_shared<TCustomCancellationToken>();
  TSubfolderComparer comparer(token);
  auto a = DisplayItem("/a");
  auto b = DisplayItem("/a/b");
  // The normal answer before the cancel, to show that the token alone changes the result.
  EXPECT_LT(comparer.Compare(a, b), 0);
  token->Cancel();
  // After the cancel the paths no longer matter: both directions of a pair, and even an item
  // against itself, answer 1.
  EXPECT_EQ(comparer.Compare(a, b), 1);
  EXPECT_EQ(comparer.Compare(b, a), 1);
  EXPECT_EQ(comparer.Compare(a, a), 1);

  std::vector<TItem> items;
  // Only 17 different paths for 200 items, so each path occurs 11 or 12 times and the sort meets
  // many equal ones.
  for (int i = 0; i < 200; ++i)
    items.push_back(DisplayItem("/x/" + std::to_string(i % 17)));
  // A canceled comparer gives no useful order, so the check is just that the sort comes to an end
  // and keeps the number of items.
  std::sort(items.begin(), items.end(), comparer.AsComparer());
  EXPECT_EQ(items.size(), 200u);
}

TEST(SubfolderComparerTest, SortedResultListHasEveryFolderBeforeItsSubfolders) {
  std::shared_ptr<TSearchResultList> list = TSearchResultList::Create(nullptr);
  // Deliberately out of order, with subfolders ahead of their folders and names that differ in a
  // digit or a "-" after the same beginning.
  const std::vector<std::string> paths = {"/m/b/c",  "/m/b10", "/m/a",  "/m/b",  "/m/b-c",
                                          "/m/b2/x", "/m",     "/m/b2", "/m/a/z"};
  for (const std::string& path : paths)
    list->Add(DisplayItem(path));
  // The temporary comparer lives until the end of this statement, and so for the whole sort.
  list->Sort(TSubfolderComparer().AsComparer());
  std::vector<std::string> sorted;
  for (const TItem& item : list->ToArray())
    sorted.push_back(item->GetFormattedString(ViewColumn(TViewType::vt_DisplayPath)));
  // "/m/b-c" comes before "/m/b" because "-" sorts before the closing delimiter of "/m/b/".
  // "/m/b/c" follows its folder directly, since the delimiter sorts before digits, and "/m/b2"
  // with its content precedes "/m/b10" because 2 is less than 10.
  EXPECT_EQ(sorted, (std::vector<std::string>{"/m", "/m/a", "/m/a/z", "/m/b-c", "/m/b", "/m/b/c",
                                              "/m/b2", "/m/b2/x", "/m/b10"}));
}

} // namespace
} // namespace norvane
