// Tests of the concurrent cache: expiry on an injected clock, the key and value reports, reverse
// lookup, values that outlive their removal for readers holding them, and use from many threads.
#include "concurrency/GenericsCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using N = TCollectionNotification;

/// A clock the test moves by hand.
struct TFakeClock {
  // Atomic because the test with many threads advances the clock while other threads look entries
  // up.
  std::atomic<uint64_t> Now{1'000'000};
  // The source holds a pointer to this clock, so the clock must outlive each cache that reads it.
  // The tests declare the clock first for that reason.
  TTickSource Source() {
    return [this] { return Now.load(); };
  }
};

using TStringCache = TConcurrentCache<std::string, std::string>;

// pTimeToLive is the lifetime for entries added without one of their own, or with 0.
std::shared_ptr<TStringCache> MakeCache(TFakeClock& pClock, uint64_t pTimeToLive) {
  return std::make_shared<TStringCache>(pTimeToLive, 0, std::hash<std::string>(),
                                        std::equal_to<std::string>(), pClock.Source());
}

// Lists the stored keys in enumeration order, expired ones included, so tests can tell an entry
// that is merely expired from one that is gone.
std::vector<std::string> Keys(TStringCache& pCache) {
  std::vector<std::string> keys;
  ForEach<std::string>(pCache.GetEnumerator(), [&](const std::string& k) { keys.push_back(k); });
  return keys;
}

TEST(GenericsCache, EntryIsFoundUntilItsTickAndStaysEnumeratedAfter) {
  TFakeClock clock;
  auto cache = MakeCache(clock, TStringCache::kNeverExpire);
  cache->Add("k", "v", 1000);
  std::string value;
  // With a lifetime of 1000 the entry is still found 999 ticks after the add and is missing at
  // exactly 1000, so the expiry tick itself is already outside the lifetime.
  clock.Now += 999;
  EXPECT_TRUE(cache->TryGetValue("k", value));
  EXPECT_EQ(value, "v");
  clock.Now += 1;
  // A marker: a failed lookup must leave the caller's variable as it was.
  value = "untouched";
  EXPECT_FALSE(cache->TryGetValue("k", value));
  EXPECT_EQ(value, "untouched");
  // Expiry hides the entry from lookups but does not take it out; here that needs the Remove
  // below.
  EXPECT_EQ(Keys(*cache), std::vector<std::string>{"k"});
  cache->Remove("k");
  EXPECT_TRUE(Keys(*cache).empty());
}

// One entry's lifetime, given by the cache default and its own setting, with the two offsets from
// the add at which it is looked up.
struct TLifetimeCase {
  const char* Name;
  uint64_t CacheTimeToLive;
  uint64_t EntryTimeToLive;
  uint64_t FoundAt;   // still found this many ms after the add
  uint64_t MissingAt; // missing from here on (0: never missing)
};

class GenericsCacheLifetime : public ::testing::TestWithParam<TLifetimeCase> {};

TEST_P(GenericsCacheLifetime, EntryExpiresAfterItsLifetime) {
  const TLifetimeCase& c = GetParam();
  TFakeClock clock;
  auto cache = MakeCache(clock, c.CacheTimeToLive);
  // Both offsets count from this tick, taken before the add. With the default of 300000 the entry
  // is found at start + 299999 and missing at start + 300000.
  const uint64_t start = clock.Now;
  cache->Add("k", "v", c.EntryTimeToLive);
  std::string value;
  clock.Now = start + c.FoundAt;
  EXPECT_TRUE(cache->TryGetValue("k", value));
  // A MissingAt of 0 moves the clock to the last tick before kNeverExpire, and the entry must
  // still be found there.
  clock.Now = c.MissingAt ? start + c.MissingAt : TStringCache::kNeverExpire - 1;
  EXPECT_EQ(cache->TryGetValue("k", value), c.MissingAt == 0);
}

// The Name of each case becomes part of its test name, so it must be unique and keep to characters
// GoogleTest accepts there. In the last case, a plain 64-bit sum of the start, 1'000'000, and all
// bits set less one would come to 999'998, which lies before the add, and the first lookup would
// already fail.
INSTANTIATE_TEST_SUITE_P(
    Generics, GenericsCacheLifetime,
    ::testing::Values(
        TLifetimeCase{"ZeroTakesTheCacheDefault", 300000, 0, 299999, 300000},
        TLifetimeCase{"OwnLifetimeBeatsTheDefault", 300000, 50, 49, 50},
        TLifetimeCase{"AllBitsSetNeverExpires", 300000, TStringCache::kNeverExpire, 1u << 30, 0},
        TLifetimeCase{"DefaultOfAllBitsSetNeverExpires", TStringCache::kNeverExpire, 0, 1u << 30, 0},
        // A lifetime just short of "never" must not wrap round to a tick in the past.
        TLifetimeCase{"HugeLifetimeDoesNotWrapRound", 1000, TStringCache::kNeverExpire - 1, 1u << 30,
                      0}),
    [](const ::testing::TestParamInfo<TLifetimeCase>& info) { return std::string(info.param.Name); });

TEST(GenericsCache, EveryLookupOfAnExpiredEntryFiresTheEventWithItsValue) {
  TFakeClock clock;
  auto cache = MakeCache(clock, 10);
  std::vector<std::string> expired;
  // The event receives the stored value, not the key.
  cache->SetOnCacheItemExpired([&](const std::string& v) { expired.push_back(v); });
  cache->Add("k", "stored");
  std::string value;
  EXPECT_TRUE(cache->TryGetValue("k", value));
  clock.Now += 10;
  EXPECT_FALSE(cache->TryGetValue("k", value));
  EXPECT_FALSE(cache->TryGetValue("k", value));
  EXPECT_FALSE(cache->TryGetValue("absent", value));
  // Two entries for two lookups: the first miss leaves the expired item stored, so the second
  // reports it again. The earlier hit and the absent key add nothing.
  EXPECT_EQ(expired, (std::vector<std::string>{"stored", "stored"}));
}

// One call of a notification hook. IsKey tells whether Text is a key or a value, and the
// comparison lets a test check a whole sequence of reports at once.
struct TReport {
  bool IsKey;
  std::string Text;
  N Action;
  bool operator==(const TReport&) const = default;
};

/// Where a recording cache writes its reports; outlives the cache.
struct TReportLog {
  // Guards Reports, since the hooks run on whichever thread changes the cache.
  std::mutex Mutex;
  std::vector<TReport> Reports;
  // Returns a copy, so a test can walk the reports while other threads go on adding some.
  std::vector<TReport> Snapshot() {
    std::lock_guard lock(Mutex);
    return Reports;
  }
};

/// Records the reports of the hooks, and reports the entries left at its end.
class TRecordingCache : public TStringCache {
public:
  TRecordingCache(std::shared_ptr<TReportLog> pLog, uint64_t pTimeToLive, TTickSource pTicks)
      : TStringCache(pTimeToLive, 0, std::hash<std::string>(), std::equal_to<std::string>(),
                     std::move(pTicks)),
        fLog(std::move(pLog)) {}
  // The entries have to be released here and not left to the base destructor. By then this class's
  // part is destroyed, calls to the virtual hooks no longer reach its overrides, and the last
  // removals would go unrecorded.
  ~TRecordingCache() override { ReleaseEntries(); }

  std::vector<TReport> Reports() { return fLog->Snapshot(); }
  // While true, the override of IsCacheItemValid rejects each entry whatever its tick; atomic, as
  // lookups may run on other threads.
  std::atomic<bool> DeclareInvalid{false};

protected:
  void KeyNotify(const std::string& pKey, N pAction) override { Record({true, pKey, pAction}); }
  void ValueNotify(const std::string& pValue, N pAction) override { Record({false, pValue, pAction}); }
  // Can only narrow the base check: an entry that the base class finds expired stays invalid here.
  bool IsCacheItemValid(const TCacheItem& pItem) override {
    return !DeclareInvalid && TStringCache::IsCacheItemValid(pItem);
  }

private:
  void Record(TReport pReport) {
    std::lock_guard lock(fLog->Mutex);
    fLog->Reports.push_back(std::move(pReport));
  }
  std::shared_ptr<TReportLog> fLog;
};

std::shared_ptr<TRecordingCache> MakeRecordingCache(TFakeClock& pClock, uint64_t pTimeToLive,
                                                   std::shared_ptr<TReportLog> pLog = nullptr) {
  // A test that reads the reports after the cache is gone passes its own log; the others reach the
  // log through Reports().
  if (!pLog) pLog = std::make_shared<TReportLog>();
  return std::make_shared<TRecordingCache>(std::move(pLog), pTimeToLive, pClock.Source());
}

TEST(GenericsCache, ReAddReplacesTheValueRenewsTheExpiryAndReportsThePassedKeyAsNotStored) {
  TFakeClock clock;
  auto cache = MakeRecordingCache(clock, 100);
  cache->Add("k", "old");
  clock.Now += 60;
  cache->Add("k", "new");
  // The first two reports come from the first add, the other three from the second. The closing
  // key removal concerns the key passed to the second add, which is not stored because the entry
  // keeps its first key. The entry itself is still there, as the lookup and the enumeration below
  // show.
  EXPECT_EQ(cache->Reports(), (std::vector<TReport>{{true, "k", N::cnAdded},
                                                   {false, "old", N::cnAdded},
                                                   {false, "old", N::cnRemoved},
                                                   {false, "new", N::cnAdded},
                                                   {true, "k", N::cnRemoved}}));
  // The clock now stands at 120 after the first add. The first expiry was at 100; the second add,
  // made at 60, moved it to 160.
  clock.Now += 60; // past the first expiry, inside the renewed one
  std::string value;
  EXPECT_TRUE(cache->TryGetValue("k", value));
  EXPECT_EQ(value, "new");
  EXPECT_EQ(Keys(*cache), std::vector<std::string>{"k"});
}

TEST(GenericsCache, RemoveReportsAPresentEntryAndIgnoresAnAbsentOne) {
  TFakeClock clock;
  auto cache = MakeRecordingCache(clock, 100);
  cache->Add("k", "v");
  const std::size_t before = cache->Reports().size();
  cache->Remove("absent");
  EXPECT_EQ(cache->Reports().size(), before);
  cache->Remove("k");
  std::vector<TReport> reports = cache->Reports();
  // A removal gives two reports, first the key and then the value.
  ASSERT_EQ(reports.size(), before + 2);
  EXPECT_EQ(reports[before], (TReport{true, "k", N::cnRemoved}));
  EXPECT_EQ(reports[before + 1], (TReport{false, "v", N::cnRemoved}));
  std::string value;
  EXPECT_FALSE(cache->TryGetValue("k", value));
}

TEST(GenericsCache, DestructionReportsEveryRemainingKeyAndValue) {
  TFakeClock clock;
  auto log = std::make_shared<TReportLog>();
  auto cache = MakeRecordingCache(clock, 100, log);
  for (const char* k : {"a", "b", "c"}) cache->Add(k, std::string(k) + "-value");
  clock.Now += 1000; // expired entries are still there to report
  const std::size_t before = log->Snapshot().size();
  // This is the only reference to the cache, so the destructor runs here. The log survives through
  // the test's own pointer.
  cache.reset();
  std::vector<TReport> atEnd = log->Snapshot();
  // Drops the reports made by the three adds, so that only those of the destructor are compared.
  atEnd.erase(atEnd.begin(), atEnd.begin() + static_cast<std::ptrdiff_t>(before));
  std::vector<TReport> expected;
  for (const char* k : {"a", "b", "c"}) {
    expected.push_back({true, k, N::cnRemoved});
    expected.push_back({false, std::string(k) + "-value", N::cnRemoved});
  }
  // The order in which entries are released is left open, so both lists are sorted by text. The
  // six texts all differ, as in \"a\" and \"a-value\", which makes the sorted order unique.
  auto byText = [](const TReport& x, const TReport& y) { return x.Text < y.Text; };
  std::sort(atEnd.begin(), atEnd.end(), byText);
  std::sort(expected.begin(), expected.end(), byText);
  EXPECT_EQ(atEnd, expected);
}

TEST(GenericsCache, SubclassMayDeclareAnEntryInvalidBeforeItsTick) {
  TFakeClock clock;
  auto cache = MakeRecordingCache(clock, TStringCache::kNeverExpire);
  cache->Add("k", "v");
  std::string value;
  EXPECT_TRUE(cache->TryGetValue("k", value));
  cache->DeclareInvalid = true;
  EXPECT_FALSE(cache->TryGetValue("k", value));
  std::string key;
  EXPECT_FALSE(cache->LookupKeyForValue("v", key));
  // Unlike a failed TryGetValue, this lookup still writes its result: it finds the entry by value,
  // hands out the key, and returns false because the entry is invalid.
  EXPECT_EQ(key, "k");
}

TEST(GenericsCache, LookupKeyForValueIsDecidedByTheFirstMatchingEntry) {
  TFakeClock clock;
  auto cache = MakeCache(clock, TStringCache::kNeverExpire);
  cache->Add("x", "same");
  cache->Add("y", "same");
  cache->Add("z", "other");
  // The search is expected to follow the enumeration order, which depends on hashing. The test
  // therefore reads the order from the cache and does not assume that x comes before y.
  std::vector<std::string> order = Keys(*cache);
  std::string first, second;
  for (const std::string& k : order)
    if (k != "z") (first.empty() ? first : second) = k;

  std::string key;
  EXPECT_TRUE(cache->LookupKeyForValue("same", key));
  EXPECT_EQ(key, first);
  EXPECT_FALSE(cache->LookupKeyForValue("none", key));

  // Renewing the first entry with a short lifetime keeps its place; once it expired, the
  // second, still valid entry with the same value is not considered.
  cache->Add(first, "same", 5);
  // The rest holds only if the renewed entry is still met first, so a changed order ends the test
  // here.
  ASSERT_EQ(Keys(*cache), order);
  clock.Now += 5;
  key.clear();
  EXPECT_FALSE(cache->LookupKeyForValue("same", key));
  // The key of the expired first match comes back along with the false result, which shows where
  // the search stopped.
  EXPECT_EQ(key, first);
}

/// A resource such as a logon token: usable until it is closed by its destructor.
struct TToken {
  // Keeps a reference to the counter, so the counter must outlive the token. The tests declare it
  // before the cache and the readers.
  explicit TToken(int pId, std::atomic<int>& pClosed) : Id(pId), Closed(pClosed) {}
  ~TToken() {
    Open = false;
    Closed.fetch_add(1);
  }
  int Id;
  // The destructor clears this flag, so a reader that holds a token must still see true; atomic
  // because readers check it on their own threads.
  std::atomic<bool> Open{true};
  std::atomic<int>& Closed;
};

using TTokenCache = TConcurrentCache<std::string, std::shared_ptr<const TToken>>;

TEST(GenericsCache, ReplacedOrRemovedValueStaysValidForAReaderThatHoldsIt) {
  std::atomic<int> closed{0};
  auto cache = std::make_shared<TTokenCache>(TTokenCache::kNeverExpire);
  cache->Add("user", std::make_shared<TToken>(1, closed));
  std::shared_ptr<const TToken> held;
  ASSERT_TRUE(cache->TryGetValue("user", held));

  // The cache gives up its reference to token 1, and held is then the only one left. Nothing may
  // close yet.
  cache->Add("user", std::make_shared<TToken>(2, closed)); // replaced
  EXPECT_EQ(closed.load(), 0);
  EXPECT_TRUE(held->Open);
  EXPECT_EQ(held->Id, 1);

  std::shared_ptr<const TToken> second;
  ASSERT_TRUE(cache->TryGetValue("user", second));
  cache->Remove("user");
  // Token 2 has left the cache too, but second still holds it, so both tokens are open although
  // the cache is empty.
  EXPECT_EQ(closed.load(), 0);
  EXPECT_TRUE(second->Open);

  held.reset();
  EXPECT_EQ(closed.load(), 1) << "the replaced token closes when its last reader lets go";
  second.reset();
  EXPECT_EQ(closed.load(), 2);
}

TEST(GenericsCache, ReadersKeepUsingTokensWhileAnotherThreadReplacesAndRemovesThem) {
  std::atomic<int> closed{0};
  auto cache = std::make_shared<TTokenCache>(TTokenCache::kNeverExpire);
  std::atomic<bool> stop{false};
  std::atomic<int> uses{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!stop.load()) {
        std::shared_ptr<const TToken> token;
        // The lookup copies the shared pointer, so the token stays open for this reader even if
        // the writer replaces or removes the entry during the yield.
        if (cache->TryGetValue("user", token)) {
          std::this_thread::yield(); // give the writer time to replace it meanwhile
          ASSERT_TRUE(token->Open.load());
          uses.fetch_add(1);
        }
      }
    });
  for (int i = 0; i < 3000; ++i) {
    cache->Add("user", std::make_shared<TToken>(i, closed));
    // Makes readers meet an empty cache as well. The last index removed is 2996, so token 2999 is
    // still stored after the loop and the wait below has something to find.
    if (i % 7 == 0) cache->Remove("user");
  }
  // Let the readers meet the last token at least once before stopping them.
  while (uses.load() == 0) std::this_thread::yield();
  stop = true;
  for (std::thread& t : readers) t.join();
  // With the readers joined, the cache holds the last reference to any token, so this removal
  // brings the closed count to the full 3000.
  cache->Remove("user");
  EXPECT_EQ(closed.load(), 3000);
}

TEST(GenericsCache, ManyThreadsAddLookUpRemoveAndEnumerateAtOnce) {
  TFakeClock clock;
  // The threads advance the clock by 4 * 2000 = 8000 ticks in all, far below this lifetime. No
  // entry expires, and a failed lookup is a real failure.
  auto cache = MakeRecordingCache(clock, 1'000'000);
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Each thread owns its keys, so what it reads back is what it wrote.
        const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i % 16);
        // The value contains both key and round, so no two entries share one and the reverse
        // lookup has a single possible answer. With i % 16 each thread reuses 16 keys, which makes
        // later adds replace entries as well as create them.
        const std::string value = key + "=" + std::to_string(i);
        cache->Add(key, value);
        std::string read;
        if (!cache->TryGetValue(key, read) || read != value) failures.fetch_add(1);
        std::string found;
        if (!cache->LookupKeyForValue(value, found) || found != key) failures.fetch_add(1);
        if (i % 3 == 0) {
          cache->Remove(key);
          // No other thread adds this key, so it must stay missing after the removal.
          if (cache->TryGetValue(key, read)) failures.fetch_add(1);
        }
        if (i % 50 == 0) (void)Keys(*cache);
        clock.Now += 1;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Every value reported added was reported removed, or is still stored.
  int valuesIn = 0, valuesOut = 0;
  // A replacing add counts one value in and one out, a removal one out. The difference is
  // therefore the number of entries still stored.
  for (const TReport& r : cache->Reports())
    if (!r.IsKey) (r.Action == N::cnAdded ? valuesIn : valuesOut)++;
  EXPECT_EQ(valuesIn - valuesOut, static_cast<int>(Keys(*cache).size()));
}

} // namespace
} // namespace norvane
