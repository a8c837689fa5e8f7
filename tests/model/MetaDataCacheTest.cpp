// The per-item value cache: values computed once and kept, background
// queries from the main thread, failing, slow and concurrent suppliers, and
// the ways a cache ends.
#include "model/metadata/MetaDataCache.h"

#include "concurrency/Core.h"
#include "foundation/ItemModelTypes.h"
#include "platform/Exceptions.h"
#include "shell/ShellTypes.h"
#include "tests/support/WaitUntil.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using namespace std::chrono_literals;

// Upper limit for each gate and counter wait. A wait returns as soon as its condition holds, so
// the length costs nothing when the event arrives; when it doesn't, the wait gives false instead
// of hanging the run.
constexpr auto kGenerous = 10s;

TShellColumnId Column(TViewType pViewType) {
  return MetaDataColumn(pViewType);
}

// This column doesn't come from MetaDataColumn, yet the tests expect its values to be kept like
// those of vt_Owner.
const TShellColumnId cCacheForeignColumn{TGuid{"{F29F85E0-4FF9-1068-AB91-08002B27B3D9}"}, 4};
const TShellColumnId cItemIdList{TGuid{"{A2D3665D-67FB-4EF0-BD8E-BB58150487DF}"}, 0x7FFFFFF3u};

// Minimal item to pass to GetValue. The suppliers defined here ignore it, so its own answers don't
// affect the results.
class TTestItem : public TInterfacedObject, public virtual IMetaDataFormatter {
public:
  std::string GetFormattedString(const TShellColumnId&) override { return "item"; }
  int64_t GetPlainValue(const TShellColumnId&) override { return cNoPlainValue; }
};

/// A door that threads wait at until the test opens it.
class TCacheGate {
public:
  // The flag is set under the lock, so a waiter can't check it, miss the notification and then
  // sleep. The gate has no way to close again: later waits pass at once, and a second Open, such
  // as the one in TearDown, is harmless.
  void Open() {
    std::lock_guard lock(fLock);
    fOpen = true;
    fChanged.notify_all();
  }
  // Returns false when the gate stays shut for the whole of kGenerous. The suppliers ignore that
  // result and answer anyway, so a held query ends at the latest after that time.
  bool Wait() {
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, kGenerous, [this] { return fOpen; });
  }

private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fOpen = false;
};

/// Waits for a counter to reach a value.
class TCounter {
public:
  void Increment() {
    std::lock_guard lock(fLock);
    ++fCount;
    fChanged.notify_all();
  }
  int Count() {
    std::lock_guard lock(fLock);
    return fCount;
  }
  // The count only grows, so pCount is a total since construction, not a number of further
  // increments. After WaitFor(1), the next event is awaited with WaitFor(2). Increments made
  // before the call count too.
  bool WaitFor(int pCount) {
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, kGenerous, [&] { return fCount >= pCount; });
  }

private:
  std::mutex fLock;
  std::condition_variable fChanged;
  int fCount = 0;
};

/// A supplier whose answer the test decides per call: it counts the calls,
/// may hold them at a gate, may fail, and may call the value not final.
class TScriptedSupplier : public TInterfacedObject, public IMetaDataSupplier {
public:
  using TAnswer = std::function<TVariant(int pCall, bool& pIsFinal)>;
  // The answer runs on whichever thread calls GetValue, possibly on several at once, so it must
  // not change unguarded shared state. Answers that capture the fixture need it to outlive the
  // last query.
  explicit TScriptedSupplier(TAnswer pAnswer) : fAnswer(std::move(pAnswer)) {}

  TVariant GetValue(const std::shared_ptr<IMetaDataFormatter>&, const TShellColumnId&,
                    bool& pIsFinal) override {
    // fetch_add returns the old value, so the first call is number 1, and concurrent calls still
    // get distinct numbers.
    const int call = fCalls.fetch_add(1) + 1;
    // Counted before the answer runs, so WaitEntered can return while the answer is still held at
    // the gate.
    fEntered.Increment();
    // An exception from the answer passes straight to the cache. pIsFinal keeps the value the
    // cache gave it unless the answer changes it.
    return fAnswer(call, pIsFinal);
  }
  int Calls() const { return fCalls.load(); }
  /// Waits until pCount calls have begun.
  bool WaitEntered(int pCount) { return fEntered.WaitFor(pCount); }

private:
  const TAnswer fAnswer;
  std::atomic<int> fCalls{0};
  TCounter fEntered;
};

// Gives the same value at each call and leaves pIsFinal alone, so only Calls() tells one
// computation from several.
std::shared_ptr<TScriptedSupplier> Answering(TVariant pValue) {
  return std::make_shared<TScriptedSupplier>([pValue](int, bool&) { return pValue; });
}

// Stands in while a background query runs. Its text differs from the suppliers' answers, so a test
// can tell a placeholder from a computed value.
class TIntermediateText : public TInterfacedObject, public IMetaDataSupplier {
public:
  TVariant GetValue(const std::shared_ptr<IMetaDataFormatter>&, const TShellColumnId&,
                    bool&) override {
    return TVariant::FromString("calculating...");
  }
};

// The kind is compared first, so the integer 5 does not pass for the text "5" and AsString is
// called on strings only.
bool IsText(const TVariant& pValue, const std::string& pText) {
  return pValue.Kind() == TVariant::TKind::vkString && pValue.AsString() == pText;
}

// The intermediate-value supplier and the two wait limits belong to the class TMetaDataCache, not
// to one cache. The fixture therefore sets them up before each test and puts them back afterwards,
// or one test's settings would leak into the next.
class MetaDataCacheTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Makes the thread that runs the test the main thread. Direct GetValue calls in the tests
    // count as main-thread reads; reads on threads started by a test do not.
    SetMainThread();
    // The reset has to come first: installing a supplier while another real one is in place raises
    // EInvalidOperation.
    TMetaDataCache::ResetIntermediateValueSupplier();
    TMetaDataCache::SetIntermediateValueSupplier(std::make_shared<TIntermediateText>());
    fSavedWaitLimit = TMetaDataCache::SynchronousWaitLimit();
    fSavedDisposeLimit = TMetaDataCache::DisposeWaitLimit();
  }
  void TearDown() override {
    // Queries still on the pool reach the gate, the counters and the fixture
    // through these references: let them end before the fixture goes.
    fGate.Open();
    // Caches a test has already released are skipped. For the others, lock() keeps the cache alive
    // while its workers finish. The gate must be open by now, or held workers would use up the
    // wait.
    for (const auto& weak : fCaches)
      if (auto cache = weak.lock())
        test::WaitUntil([&] { return cache->RunningWorkers() == 0; });
    TMetaDataCache::ResetIntermediateValueSupplier();
    TMetaDataCache::SetSynchronousWaitLimit(fSavedWaitLimit);
    TMetaDataCache::SetDisposeWaitLimit(fSavedDisposeLimit);
  }

  /// A cache on the test clock whose update events are counted.
  std::shared_ptr<TMetaDataCache> MakeCache(std::shared_ptr<IMetaDataSupplier> pSupplier,
                                            bool pWaitForWorkers = true) {
    // The event handler and the clock both capture the fixture, and events can arrive on pool
    // threads. That is why TearDown waits for the workers and why the counter and the clock are
    // safe to use across threads.
    auto cache = TMetaDataCache::Create(
        std::move(pSupplier), [this](const TShellColumnId&) { fEvents.Increment(); },
        pWaitForWorkers, [this] { return fNow.load(); });
    // Held weakly, so that the fixture does not prolong the life of a cache the test lets go.
    fCaches.push_back(cache);
    return cache;
  }

  /// Runs pRead on a thread that is not the main thread and returns its result.
  static TVariant ReadOffMainThread(const std::function<TVariant()>& pRead) {
    TVariant result;
    std::exception_ptr failure;
    // An exception that leaves a thread function terminates the process. It is caught here and
    // rethrown on the calling thread, where EXPECT_THROW can see it.
    std::thread reader([&] {
      try {
        result = pRead();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    // The join also makes the reader's writes to result and failure visible here, so neither needs
    // a lock.
    reader.join();
    if (failure)
      std::rethrow_exception(failure);
    return result;
  }

  TCacheGate fGate;
  std::vector<std::weak_ptr<TMetaDataCache>> fCaches;
  std::shared_ptr<TTestItem> fItem = std::make_shared<TTestItem>();
  // Tests move this clock by hand, so lifetimes expire without sleeping. It is atomic because a
  // worker may read it meanwhile.
  std::atomic<uint64_t> fNow{1000};
  TCounter fEvents;
  uint64_t fSavedWaitLimit = 0;
  uint64_t fSavedDisposeLimit = 0;
};

// ---------------------------------------------------------------------------
// Values filled from outside

TEST_F(MetaDataCacheTest, ExternallyFilledCacheAnswersStoredValuesAndRaisesWhenAsked) {
  auto cache = MakeCache(std::make_shared<TNoMetaDataSupplier>(), false);
  const auto owner = Column(TViewType::vt_Owner);
  // With false as the last argument, a missing value reads as Null; with true, the same supplier's
  // refusal is raised further down.
  EXPECT_EQ(cache->GetValue(owner, fItem, false).Kind(), TVariant::TKind::vkNull);
  cache->SetValue(owner, TVariant::FromString("alice"), -1);
  EXPECT_TRUE(IsText(cache->GetValue(owner, fItem, false), "alice"));
  EXPECT_TRUE(IsText(cache->GetValue(owner, fItem, true), "alice"));
  // Asked on the calling thread, the dummy's refusal reaches the caller, and
  // nothing is left behind that a later reader would wait for.
  EXPECT_THROW(
      ReadOffMainThread([&] { return cache->GetValue(Column(TViewType::vt_MD5), fItem, true); }),
      ENotImplemented);
  // The repeat must raise again: a failure on the caller's own thread is not kept as Null, unlike
  // that of a background query.
  EXPECT_THROW(
      ReadOffMainThread([&] { return cache->GetValue(Column(TViewType::vt_MD5), fItem, true); }),
      ENotImplemented);
}

// Kind and content both count as the value. The second 5 is silent, the text "5" raises event 2
// and "6" raises event 3. The counts are read straight after each call, so the event must fire
// before SetValue returns.
TEST_F(MetaDataCacheTest, SetValueFiresTheEventOnlyWhenTheValueChanges) {
  auto cache = MakeCache(std::make_shared<TNoMetaDataSupplier>());
  const auto owner = Column(TViewType::vt_Owner);
  cache->SetValue(owner, TVariant::FromInt(5), -1);
  cache->SetValue(owner, TVariant::FromInt(5), -1);
  EXPECT_EQ(fEvents.Count(), 1);
  cache->SetValue(owner, TVariant::FromString("5"), -1); // same text, other kind
  EXPECT_EQ(fEvents.Count(), 2);
  cache->SetValue(owner, TVariant::FromString("6"), -1);
  EXPECT_EQ(fEvents.Count(), 3);
}

// Blank text must not be taken for a missing value, which would send the read to the supplier.
// Both the main thread and another thread are checked.
TEST_F(MetaDataCacheTest, ThreeBlanksAreAValueLikeAnyOther) {
  auto supplier = Answering(TVariant::FromString("never asked"));
  auto cache = MakeCache(supplier);
  const auto owner = Column(TViewType::vt_Owner);
  cache->SetValue(owner, TVariant::FromString("   "), -1);
  EXPECT_TRUE(IsText(cache->GetValue(owner, fItem, true), "   "));
  EXPECT_TRUE(
      IsText(ReadOffMainThread([&] { return cache->GetValue(owner, fItem, true); }), "   "));
  EXPECT_EQ(supplier->Calls(), 0);
}

// ---------------------------------------------------------------------------
// Computed once, or at every request

TEST_F(MetaDataCacheTest, ValuesOutsideTheKeptColumnsAreAskedAtEveryRequest) {
  auto supplier = Answering(TVariant::FromInt(42));
  auto cache = MakeCache(supplier);
  const auto size = Column(TViewType::vt_Size);
  // Although this is the main thread and the last argument is true, a column that isn't kept gives
  // 42 directly, with no placeholder. Two reads therefore make two supplier calls.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(cache->GetValue(size, fItem, true).AsInt(), 42);
  EXPECT_EQ(supplier->Calls(), 2);
}

TEST_F(MetaDataCacheTest, KeptColumnsAreComputedOnceOnEveryThread) {
  struct TCase {
    const char* Name;
    TShellColumnId Column;
  };
  const TCase cases[] = {{"own column in the kept set", Column(TViewType::vt_Owner)},
                         {"column of the property system", cCacheForeignColumn}};
  // Each case gets its own supplier and cache, so the call count starts at zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto supplier = Answering(TVariant::FromString("value"));
    auto cache = MakeCache(supplier);
    // Every round reads on a new thread. The first computes the value and the other two get the
    // stored one, which leaves one call.
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(IsText(ReadOffMainThread([&] { return cache->GetValue(c.Column, fItem, true); }),
                         "value"));
    EXPECT_EQ(supplier->Calls(), 1);
  }
}

// Other kept columns give the main thread a placeholder first. This one must return the real value
// from the first read.
TEST_F(MetaDataCacheTest, ItemIdListIsComputedOnTheMainThreadItself) {
  auto supplier = Answering(TVariant::FromString("list"));
  auto cache = MakeCache(supplier);
  EXPECT_TRUE(IsText(cache->GetValue(cItemIdList, fItem, true), "list"));
  EXPECT_EQ(supplier->Calls(), 1);
}

// ---------------------------------------------------------------------------
// Background queries

TEST_F(MetaDataCacheTest, MainThreadGetsTheIntermediateValueThenTheEventAndTheValue) {
  // The gate keeps the query running through both early reads. Without it the worker could finish
  // first, and the second read would get the hash.
  auto supplier = std::make_shared<TScriptedSupplier>([this](int, bool&) {
    fGate.Wait();
    return TVariant::FromString("d41d8cd9");
  });
  auto cache = MakeCache(supplier);
  const auto md5 = Column(TViewType::vt_MD5);
  EXPECT_TRUE(IsText(cache->GetValue(md5, fItem, true), "calculating..."));
  // Asked again while the query runs: still the intermediate value, no
  // second query.
  EXPECT_TRUE(IsText(cache->GetValue(md5, fItem, true), "calculating..."));
  fGate.Open();
  // The event has to come after the value is stored, since the next read expects the final text at
  // once.
  ASSERT_TRUE(fEvents.WaitFor(1));
  EXPECT_TRUE(IsText(cache->GetValue(md5, fItem, true), "d41d8cd9"));
  EXPECT_EQ(supplier->Calls(), 1);
}

TEST_F(MetaDataCacheTest, FailedBackgroundQueryEndsAsNoValueAndIsAskedAgainLater) {
  // Only call 1 fails, so "bob" can appear only if the supplier is asked a second time.
  auto supplier = std::make_shared<TScriptedSupplier>([](int pCall, bool&) -> TVariant {
    if (pCall == 1)
      throw std::runtime_error("share throttled");
    return TVariant::FromString("bob");
  });
  auto cache = MakeCache(supplier);
  const auto owner = Column(TViewType::vt_Owner);
  EXPECT_TRUE(IsText(cache->GetValue(owner, fItem, true), "calculating..."));
  ASSERT_TRUE(fEvents.WaitFor(1)); // the list is told so that it shows the empty cell
  // The failure is stored as Null for a limited time. Until then readers on both threads get it
  // without another query, so a failing source isn't asked at each repaint.
  EXPECT_EQ(cache->GetValue(owner, fItem, true).Kind(), TVariant::TKind::vkNull);
  EXPECT_EQ(ReadOffMainThread([&] { return cache->GetValue(owner, fItem, true); }).Kind(),
            TVariant::TKind::vkNull);
  EXPECT_EQ(supplier->Calls(), 1);

  // Once the Null has expired, the column is asked again.
  fNow += TMetaDataCache::cFailedQueryTimeToLive + 1;
  // The clock is now one past the lifetime of the Null. This read is off the main thread, so it
  // computes call 2 itself and needs no event.
  EXPECT_TRUE(
      IsText(ReadOffMainThread([&] { return cache->GetValue(owner, fItem, true); }), "bob"));
  EXPECT_EQ(supplier->Calls(), 2);
}

TEST_F(MetaDataCacheTest, NotFinalValueIsAskedAgainAfterItsLifetime) {
  // Marking each answer as not final gives it a limited lifetime, and returning the call number
  // shows which query a value came from.
  auto supplier = std::make_shared<TScriptedSupplier>([](int pCall, bool& pIsFinal) {
    pIsFinal = false;
    return TVariant::FromInt(pCall);
  });
  auto cache = MakeCache(supplier);
  const auto links = Column(TViewType::vt_Hardlinks);
  cache->GetValue(links, fItem, true);
  ASSERT_TRUE(fEvents.WaitFor(1));
  EXPECT_EQ(cache->GetValue(links, fItem, true).AsInt(), 1);
  // With a lifetime T and the value stored at 1000, this moves the clock to 1000 + T - 1, where
  // value 1 still holds. The later step of 2 reaches 1000 + T + 1, where it has expired.
  fNow += TMetaDataCache::cNotFinalTimeToLive - 1;
  EXPECT_EQ(cache->GetValue(links, fItem, true).AsInt(), 1);
  fNow += 2;
  // After expiry the main thread gets the placeholder, not the outdated 1, and the same read
  // queues the second query.
  EXPECT_TRUE(IsText(cache->GetValue(links, fItem, true), "calculating..."));
  ASSERT_TRUE(fEvents.WaitFor(2));
  EXPECT_EQ(cache->GetValue(links, fItem, true).AsInt(), 2);
}

// Inside the bracket the main thread computes the value itself. It is kept for the read after the
// bracket, and no update event fires because the caller already has the result.
TEST_F(MetaDataCacheTest, NoAsyncBracketComputesOnTheMainThread) {
  auto supplier = Answering(TVariant::FromString("abc"));
  auto cache = MakeCache(supplier);
  const auto md5 = Column(TViewType::vt_MD5);
  TMetaDataCache::BeginNoAsync();
  EXPECT_FALSE(TMetaDataCache::AsyncAllowed());
  EXPECT_TRUE(IsText(cache->GetValue(md5, fItem, true), "abc"));
  TMetaDataCache::EndNoAsync();
  EXPECT_TRUE(TMetaDataCache::AsyncAllowed());
  EXPECT_TRUE(IsText(cache->GetValue(md5, fItem, true), "abc")); // kept
  EXPECT_EQ(supplier->Calls(), 1);
  EXPECT_EQ(fEvents.Count(), 0);

  // The surplus End raises but still lowers the counter to -1, and async stays off while it isn't
  // 0. The counter is shared by all caches, so the Begin below must restore it for later tests.
  EXPECT_THROW(TMetaDataCache::EndNoAsync(), ERangeError);
  EXPECT_FALSE(TMetaDataCache::AsyncAllowed());
  TMetaDataCache::BeginNoAsync(); // back to 0
  EXPECT_TRUE(TMetaDataCache::AsyncAllowed());
}

// ---------------------------------------------------------------------------
// Readers that wait for a query under way

TEST_F(MetaDataCacheTest, SynchronousReaderWaitsForTheSlowQueryInsteadOfAskingAgain) {
  auto supplier = std::make_shared<TScriptedSupplier>([this](int, bool&) {
    fGate.Wait();
    return TVariant::FromString("slow value");
  });
  auto cache = MakeCache(supplier);
  const auto owner = Column(TViewType::vt_Owner);
  cache->GetValue(owner, fItem, true); // queues the background query
  // Makes sure the query is running, not merely queued, before the reader starts.
  ASSERT_TRUE(supplier->WaitEntered(1));
  TVariant read;
  // The reader may arrive before or after the gate opens. It either waits for the query or finds
  // the stored value; a second supplier call would be wrong in both cases.
  std::thread reader([&] { read = cache->GetValue(owner, fItem, true); });
  fGate.Open();
  reader.join();
  EXPECT_TRUE(IsText(read, "slow value"));
  EXPECT_EQ(supplier->Calls(), 1);
}

TEST_F(MetaDataCacheTest, SynchronousReaderOfAFailingQueryWakesWithNoValue) {
  auto supplier = std::make_shared<TScriptedSupplier>([this](int, bool&) -> TVariant {
    fGate.Wait();
    throw EOSError("access denied", 5);
  });
  auto cache = MakeCache(supplier);
  const auto owner = Column(TViewType::vt_Owner);
  cache->GetValue(owner, fItem, true);
  ASSERT_TRUE(supplier->WaitEntered(1));
  // Preset to a text so that the Null checked below must come from the read.
  TVariant read = TVariant::FromString("not read");
  std::thread reader([&] { read = cache->GetValue(owner, fItem, true); });
  fGate.Open();
  reader.join();
  // The EOSError stays with the background query. A reader that waited for it gets Null, not the
  // exception, which would otherwise escape the thread function and end the process.
  EXPECT_EQ(read.Kind(), TVariant::TKind::vkNull);
  EXPECT_EQ(supplier->Calls(), 1);
}

TEST_F(MetaDataCacheTest, SynchronousWaitIsBoundedAndTheReaderThenAsksItself) {
  // A short limit, so that the reader gives up on the held query quickly. TearDown restores the
  // old one.
  TMetaDataCache::SetSynchronousWaitLimit(20);
  auto supplier = std::make_shared<TScriptedSupplier>([this](int pCall, bool&) {
    // Only call 1 is held. The reader's own call is number 2 and must get through, which is why
    // the result is 2.
    if (pCall == 1)
      fGate.Wait(); // a query that does not come back in time
    return TVariant::FromInt(pCall);
  });
  auto cache = MakeCache(supplier);
  const auto version = Column(TViewType::vt_Version);
  cache->GetValue(version, fItem, true);
  ASSERT_TRUE(supplier->WaitEntered(1));
  EXPECT_EQ(ReadOffMainThread([&] { return cache->GetValue(version, fItem, true); }).AsInt(), 2);
  fGate.Open();
  ASSERT_TRUE(fEvents.WaitFor(1));
}

TEST_F(MetaDataCacheTest, ManyThreadsAskingAtOnceShareOneQuery) {
  constexpr int kThreads = 16;
  auto supplier = std::make_shared<TScriptedSupplier>([this](int, bool&) {
    fGate.Wait();
    return TVariant::FromString("shared");
  });
  auto cache = MakeCache(supplier);
  const auto sha = Column(TViewType::vt_SHA256);
  // Sized before the threads start. Each thread writes only its own slot, so no lock is needed and
  // the vector never reallocates under them.
  std::vector<TVariant> results(kThreads);
  std::vector<std::thread> readers;
  TCounter started;
  for (int i = 0; i < kThreads; ++i)
    readers.emplace_back([&, i] {
      // Counted before GetValue, so it shows that the thread runs, not that it already waits. A
      // late reader finds the stored value, and the total is one call either way.
      started.Increment();
      results[i] = cache->GetValue(sha, fItem, true);
    });
  ASSERT_TRUE(started.WaitFor(kThreads));
  ASSERT_TRUE(supplier->WaitEntered(1));
  // The main thread meanwhile sees the query under way.
  EXPECT_TRUE(IsText(cache->GetValue(sha, fItem, true), "calculating..."));
  fGate.Open();
  for (auto& reader : readers)
    reader.join();
  for (const auto& result : results)
    EXPECT_TRUE(IsText(result, "shared"));
  EXPECT_EQ(supplier->Calls(), 1);
}

// Mixes reads, failures, invalidations and writes to look for crashes, deadlocks and wrong kinds.
// The interleaving varies, so exact values and call counts are not checked.
TEST_F(MetaDataCacheTest, ManyThreadsReadAndInvalidateColumnsAtOnce) {
  constexpr int kThreads = 8;
  auto supplier = std::make_shared<TScriptedSupplier>([](int pCall, bool&) -> TVariant {
    if (pCall % 5 == 0)
      throw std::runtime_error("flaky");
    return TVariant::FromInt(pCall);
  });
  auto cache = MakeCache(supplier);
  const TShellColumnId columns[] = {Column(TViewType::vt_Owner), Column(TViewType::vt_MD5),
                                    cCacheForeignColumn};
  std::atomic<int> ended{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Thread 0 starts at column 0 and thread 1 at column 1, and each moves on by one per
        // round, so threads meet on all three columns.
        const auto& column = columns[(t + i) % 3];
        try {
          const TVariant value = cache->GetValue(column, fItem, true);
          // Computed values and the -1 set below are integers, and a failed background query
          // leaves Null. The placeholder text must never reach these threads.
          EXPECT_TRUE(value.Kind() == TVariant::TKind::vkInteger ||
                      value.Kind() == TVariant::TKind::vkNull);
        } catch (const std::runtime_error&) {
          // A synchronous query's failure reaches its own caller only.
        }
        if (i % 7 == 0)
          cache->Invalidate(column);
        if (i % 50 == 0)
          cache->SetValue(column, TVariant::FromInt(-1), 10);
      }
      ended.fetch_add(1);
    });
  // The main thread queues background queries meanwhile.
  while (ended.load() < kThreads) {
    // The results are dropped because the main thread may get the placeholder here. The loop goes
    // on until all threads have ended, so background queries overlap with their work.
    for (const auto& column : columns)
      cache->GetValue(column, fItem, true);
    std::this_thread::yield();
  }
  for (auto& thread : threads)
    thread.join();
  cache->Dispose();
}

// ---------------------------------------------------------------------------
// The end of a cache

TEST_F(MetaDataCacheTest, DisposeOnTheMainThreadCancelsAndWakesWaitingReaders) {
  auto supplier = std::make_shared<TScriptedSupplier>([this](int, bool&) {
    fGate.Wait();
    return TVariant::FromString("late");
  });
  auto cache = MakeCache(supplier, true);
  const auto owner = Column(TViewType::vt_Owner);
  cache->GetValue(owner, fItem, true);
  ASSERT_TRUE(supplier->WaitEntered(1));
  TVariant read = TVariant::FromString("not read");
  // The gate stays shut until this reader has been joined, so its Null must come from the disposal
  // and not from the query's answer. A reader that starts after Dispose gets Null as well.
  std::thread reader([&] { read = cache->GetValue(owner, fItem, true); });
  // Returns although the supplier is still busy: the GUI thread never waits.
  cache->Dispose();
  reader.join();
  EXPECT_EQ(read.Kind(), TVariant::TKind::vkNull);
  EXPECT_TRUE(cache->IsCancellationRequested());
  fGate.Open();
  // The late value is dropped: no event, nothing stored.
  EXPECT_TRUE(test::WaitUntil([&] { return cache->RunningWorkers() == 0; }));
  // Checked only once no worker runs, because a late query could otherwise still raise its event
  // after the check.
  EXPECT_EQ(fEvents.Count(), 0);
  EXPECT_EQ(cache->GetValue(owner, fItem, false).Kind(), TVariant::TKind::vkNull);
}

TEST_F(MetaDataCacheTest, DisposeOffTheMainThreadWaitsOnlyABoundedTime) {
  TMetaDataCache::SetDisposeWaitLimit(20);
  auto supplier = std::make_shared<TScriptedSupplier>([this](int, bool&) {
    fGate.Wait();
    return TVariant::FromString("late");
  });
  auto cache = MakeCache(supplier, true);
  cache->GetValue(Column(TViewType::vt_Owner), fItem, true);
  ASSERT_TRUE(supplier->WaitEntered(1));
  // Runs on its own thread because Dispose waits for workers only off the main thread. The short
  // limit set above ends that wait while the supplier is still held.
  std::thread disposer([&] { cache->Dispose(); });
  disposer.join(); // returns while the supplier is still held at the gate
  fGate.Open();
  EXPECT_EQ(fEvents.Count(), 0);
}

TEST_F(MetaDataCacheTest, DisposeFromInsideItsOwnUpdateEventReturns) {
  auto supplier = Answering(TVariant::FromString("v"));
  // Declared before the cache is created because the handler captures it by reference and uses it
  // later, on the worker.
  std::shared_ptr<TMetaDataCache> cache;
  TCounter disposed;
  // Created directly because it needs its own handler. It is therefore missing from fCaches, and
  // the test has to wait for its workers itself.
  cache = TMetaDataCache::Create(
      supplier,
      [&](const TShellColumnId&) {
        cache->Dispose(); // on the pool's worker, inside this cache's event
        // Reached only if Dispose returned. Waiting for all workers here would mean waiting for
        // the very worker that runs this handler.
        disposed.Increment();
      },
      true);
  cache->GetValue(Column(TViewType::vt_Owner), fItem, true);
  ASSERT_TRUE(disposed.WaitFor(1));
  EXPECT_TRUE(cache->IsCancellationRequested());
  // The handler refers to locals of this test, so the worker must be finished before they go out
  // of scope.
  EXPECT_TRUE(test::WaitUntil([&] { return cache->RunningWorkers() == 0; }));
  cache.reset();
}

TEST_F(MetaDataCacheTest, DisposedCacheAnswersNullAndStoresNothing) {
  auto supplier = Answering(TVariant::FromInt(1));
  auto cache = MakeCache(supplier);
  cache->Dispose();
  cache->SetValue(Column(TViewType::vt_Owner), TVariant::FromInt(2), -1);
  EXPECT_EQ(cache->GetValue(Column(TViewType::vt_Owner), fItem, true).Kind(),
            TVariant::TKind::vkNull);
  EXPECT_EQ(supplier->Calls(), 0);
  EXPECT_EQ(fEvents.Count(), 0);
  cache->Dispose(); // a second call does nothing
}

TEST_F(MetaDataCacheTest, ClearAndInvalidateMakeTheNextReadAskAgain) {
  auto supplier = std::make_shared<TScriptedSupplier>(
      [](int pCall, bool&) { return TVariant::FromInt(pCall); });
  auto cache = MakeCache(supplier);
  const auto owner = Column(TViewType::vt_Owner);
  // Reads off the main thread, so each result is the computed value and not a placeholder. The
  // numbers run 1, 2 after Invalidate, 3 after Clear, then 3 again because nothing dropped it.
  auto read = [&] {
    return ReadOffMainThread([&] { return cache->GetValue(owner, fItem, true); });
  };
  EXPECT_EQ(read().AsInt(), 1);
  cache->Invalidate(owner);
  EXPECT_EQ(read().AsInt(), 2);
  cache->Clear();
  EXPECT_EQ(read().AsInt(), 3);
  EXPECT_EQ(read().AsInt(), 3);
}

// ---------------------------------------------------------------------------
// The intermediate-value supplier

TEST_F(MetaDataCacheTest, IntermediateValueSupplierIsInstalledOnce) {
  // SetUp has already installed a supplier, which would make the installation of first raise.
  TMetaDataCache::ResetIntermediateValueSupplier();
  auto first = std::make_shared<TIntermediateText>();
  TMetaDataCache::SetIntermediateValueSupplier(std::make_shared<TNullSupplier>());
  TMetaDataCache::SetIntermediateValueSupplier(first); // replaces the null supplier
  // Neither a null pointer nor a null supplier displaces an installed supplier, and neither
  // raises; the check below compares the object itself.
  TMetaDataCache::SetIntermediateValueSupplier(nullptr);
  TMetaDataCache::SetIntermediateValueSupplier(std::make_shared<TNullSupplier>());
  EXPECT_EQ(TMetaDataCache::IntermediateValueSupplier(), first);
  try {
    // Belonging to the same class as the installed supplier makes no difference: any second real
    // supplier is refused.
    TMetaDataCache::SetIntermediateValueSupplier(std::make_shared<TIntermediateText>());
    FAIL() << "a second supplier was taken";
  } catch (const EInvalidOperation& e) {
    const std::string message = e.what();
    // rfind with position 0 can match only at the start, so this tests the beginning of the
    // message. The class name is searched for separately because its exact spelling in the message
    // may vary.
    EXPECT_EQ(message.rfind("Duplicate registration for an IntermediateValueSupplier is not "
                            "possible! Please disambiguate. Old class: ",
                            0),
              0u);
    EXPECT_NE(message.find("TIntermediateText"), std::string::npos);
  }
}

} // namespace
} // namespace norvane
