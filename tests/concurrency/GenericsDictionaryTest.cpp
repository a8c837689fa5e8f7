// Tests of the concurrent dictionaries: map semantics, snapshot enumeration,
// key comparers, values released outside the lock, and the observable
// variant's notifications (only real changes, in an order given by sequence
// numbers), its get-or-create and its one-pass Clear, with several threads.
#include "concurrency/GenericsDictionary.h"
#include "EnumeratorTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using testing::Drain;

using TStringDictionary = TConcurrentDictionary<std::string, std::string>;

TEST(GenericsDictionaryTest, EmptyLookupFailsAndEmptiesTheValue) {
  TStringDictionary dictionary;
  // Filled beforehand to show that a miss overwrites the caller's variable with an empty value and
  // does not leave the old content.
  std::string value = "stale";
  EXPECT_FALSE(dictionary.TryGetValue("a", value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(dictionary.ContainsKey("a"));
  EXPECT_TRUE(Drain(dictionary.GetKeys()).empty());
  EXPECT_EQ(dictionary.GetCount(), 0u);
}

TEST(GenericsDictionaryTest, AddOfPresentKeyRaisesAndKeepsTheOldValue) {
  TStringDictionary dictionary;
  dictionary.Add("a", "1");
  // Written as try and catch because the message is checked as well as the type.
  try {
    dictionary.Add("a", "2");
    FAIL() << "no exception";
  } catch (const EArgumentException& e) {
    EXPECT_STREQ(e.what(), "Duplicates not allowed");
  }
  std::string value;
  ASSERT_TRUE(dictionary.TryGetValue("a", value));
  EXPECT_EQ(value, "1");
  // The call for a key that may be present: it replaces the value, and the count stays 1.
  dictionary.AddOrSetValue("a", "3");
  ASSERT_TRUE(dictionary.TryGetValue("a", value));
  EXPECT_EQ(value, "3");
  EXPECT_EQ(dictionary.GetCount(), 1u);
  EXPECT_FALSE(dictionary.Remove("missing"));
  EXPECT_EQ(dictionary.GetCount(), 1u);
  EXPECT_TRUE(dictionary.Remove("a"));
  EXPECT_EQ(dictionary.GetCount(), 0u);
}

TEST(GenericsDictionaryTest, EnumerationStartedBeforeClearYieldsEveryPair) {
  TConcurrentDictionary<int, std::string> dictionary;
  for (int i = 0; i < 5; ++i)
    dictionary.Add(i, std::to_string(i));
  // Both enumerators are taken before Clear and read only afterwards. They must hold their own
  // snapshot, so neither the Clear nor the later key 99 may show in them.
  auto pairs = dictionary.GetEnumerator();
  auto keys = dictionary.GetKeys();
  dictionary.Clear();
  dictionary.Add(99, "later");
  std::vector<TPair<int, std::string>> seen = Drain(pairs);
  // The order of a hashed container is not specified, so the test sorts before comparing.
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), 5u);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(seen[i], (TPair<int, std::string>(i, std::to_string(i))));
  std::vector<int> seenKeys = Drain(keys);
  std::sort(seenKeys.begin(), seenKeys.end());
  EXPECT_EQ(seenKeys, (std::vector<int>{0, 1, 2, 3, 4}));
}

// Must agree with TAsciiCaseEqual: keys that are equal there have to give the same hash here.
// Otherwise \"KEY\" could be searched for in a different place from \"Key\" and be accepted as a
// new key.
struct TAsciiCaseHash {
  size_t operator()(const std::string& pText) const {
    std::string folded(pText);
    for (char& c : folded)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::hash<std::string>()(folded);
  }
};
struct TAsciiCaseEqual {
  bool operator()(const std::string& a, const std::string& b) const {
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has, and would run past the end of a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             // std::tolower is undefined for negative values other than EOF, so a char, which may
             // be signed, goes through unsigned char first.
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  }
};

TEST(GenericsDictionaryTest, ComparerDecidesKeyIdentity) {
  TConcurrentDictionary<std::string, int> exact;
  exact.Add("Key", 1);
  exact.Add("KEY", 2);
  EXPECT_EQ(exact.GetCount(), 2u);
  TConcurrentDictionary<std::string, int, TAsciiCaseHash, TAsciiCaseEqual> folded(16);
  folded.Add("Key", 1);
  EXPECT_THROW(folded.Add("KEY", 2), EArgumentException);
  EXPECT_TRUE(folded.ContainsKey("kEy"));
}

/// Exposes whether the dictionary's lock is free at a given moment.
class TProbedDictionary : public TConcurrentDictionary<int, std::shared_ptr<struct TProbe>> {
public:
  // Tries the write lock without waiting, because a blocking attempt from a value destroyed under
  // the lock could wait for its own thread. A lock that was obtained is given back at once, so the
  // probe changes nothing.
  bool LockIsFree() {
    if (!fLock.TryBeginWrite())
      return false;
    fLock.EndWrite();
    return true;
  }
};

/// A value whose destruction records whether the dictionary was unlocked.
struct TProbe {
  // Both pointers are borrowed: the dictionary and the vector must still exist when the last
  // reference to the probe goes.
  TProbe(TProbedDictionary* pOwner, std::vector<bool>* pFreeAtRelease)
      : fOwner(pOwner), fFreeAtRelease(pFreeAtRelease) {}
  TProbedDictionary* fOwner;
  std::vector<bool>* fFreeAtRelease;
  // Runs at the moment the last reference is dropped, so the recorded flag tells whether the
  // dictionary had already left its lock by then.
  ~TProbe() { fFreeAtRelease->push_back(fOwner->LockIsFree()); }
};

TEST(GenericsDictionaryTest, ValuesLeavingTheDictionaryAreReleasedOutsideTheLock) {
  TProbedDictionary dictionary;
  std::vector<bool> freeAtRelease;
  auto make = [&] { return std::make_shared<TProbe>(&dictionary, &freeAtRelease); };
  dictionary.Add(1, make());
  dictionary.Add(2, make());
  dictionary.Add(3, make());
  dictionary.Remove(1);
  // Releases the first value of key 2; the new one takes its place and goes with the Clear.
  dictionary.AddOrSetValue(2, make());
  // Also empties the dictionary before the locals are destroyed. The vector is declared after the
  // dictionary and so goes first, and a probe still stored would then write into a dead vector.
  dictionary.Clear();
  // One release from Remove, one from the replaced value of key 2, and two from Clear, for keys 2
  // and 3.
  ASSERT_EQ(freeAtRelease.size(), 4u);
  for (bool isFree : freeAtRelease)
    EXPECT_TRUE(isFree);
}

TEST(GenericsDictionaryTest, ConcurrentWritersAndReadersKeepEveryPair) {
  TConcurrentDictionary<int, int> dictionary;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 3000;
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r)
    readers.emplace_back([&] {
      while (!stop.load()) {
        // Writers store nothing but twice the key, so each pair in a snapshot can be checked
        // whatever moment it was taken at.
        for (const TPair<int, int>& pair : Drain(dictionary.GetEnumerator()))
          ASSERT_EQ(pair.Value, pair.Key * 2);
        int value = 0;
        // Key 7 belongs to the first writer and has 7 % 3 = 1, so it is not removed once added. A
        // reader may come before the add, which is why a miss is accepted.
        if (dictionary.TryGetValue(7, value)) {
          ASSERT_EQ(value, 14);
        }
        (void)dictionary.GetCount();
      }
    });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Gives each writer its own range, such as 3000 to 5999 for t = 1, so Add does not meet a
        // duplicate and throw.
        int key = t * kPerThread + i;
        dictionary.Add(key, key * 2);
        // One key in three is removed, one is set again to the same value, and one stays as added.
        if (i % 3 == 0)
          dictionary.Remove(key);
        else if (i % 3 == 1)
          dictionary.AddOrSetValue(key, key * 2);
      }
    });
  for (std::thread& writer : writers)
    writer.join();
  // Set only after the writers have finished, so that the readers run alongside them for the whole
  // time.
  stop = true;
  for (std::thread& reader : readers)
    reader.join();
  // Two of three keys remain: 4 * 3000 * 2 / 3 = 8000.
  EXPECT_EQ(dictionary.GetCount(), size_t{kThreads * kPerThread * 2 / 3});
  // key % kPerThread gives back the writer's i, and its remainder by 3 tells whether that key was
  // removed. Key 3001, for example, has i = 1 and must be present.
  for (int key = 0; key < kThreads * kPerThread; ++key)
    ASSERT_EQ(dictionary.ContainsKey(key), key % kPerThread % 3 != 0) << key;
}

// One notification as an observer received it. The sequence comes from the dictionary, so notices
// can be put in order whatever their place in the log.
struct TNotice {
  std::string key;
  TElementOperation operation;
  uint64_t sequence;
};

/// Collects notifications from any thread.
class TNoticeLog {
public:
  std::shared_ptr<IObserver<std::string>> Observer() {
    // The observer keeps a plain pointer to this log, so the log must be alive for as long as
    // notifications can arrive.
    return TFunctionObserver<std::string>::Create(
        [this](const std::string& pKey, TElementOperation pOperation, uint64_t pSequence) {
          // Notifications may come from several threads at once. The lock protects the vector,
          // whose order is then that of arrival and not necessarily that of the sequence numbers.
          std::lock_guard<std::mutex> lock(fMutex);
          fNotices.push_back({pKey, pOperation, pSequence});
        });
  }
  std::vector<TNotice> Notices() {
    std::lock_guard<std::mutex> lock(fMutex);
    return fNotices;
  }
  size_t Count(TElementOperation pOperation) {
    std::lock_guard<std::mutex> lock(fMutex);
    return std::count_if(fNotices.begin(), fNotices.end(),
                         [&](const TNotice& n) { return n.operation == pOperation; });
  }

private:
  std::mutex fMutex;
  std::vector<TNotice> fNotices;
};

using TObservableStringDictionary = TConcurrentObservableDictionary<std::string, int>;

TEST(GenericsObservableDictionaryTest, NotifiesOnlyRealChanges) {
  struct TCase {
    const char* name;
    std::function<void(TObservableStringDictionary&)> change;
    std::vector<TElementOperation> expected;
  };
  using enum TElementOperation;
  // Each case runs on a fresh dictionary that holds a and b, so n stands for a missing key. An
  // empty list means that the call must notify nothing, which covers the refused duplicate and
  // plain lookups. Clear tells of each of the two entries separately.
  const std::vector<TCase> cases = {
      {"add", [](auto& d) { d.Add("n", 1); }, {tvoAdd}},
      {"add duplicate", [](auto& d) { EXPECT_THROW(d.Add("a", 1), EArgumentException); }, {}},
      {"set new", [](auto& d) { d.AddOrSetValue("n", 1); }, {tvoAdd}},
      {"set present", [](auto& d) { d.AddOrSetValue("a", 2); }, {tvoChanged}},
      {"remove present", [](auto& d) { EXPECT_TRUE(d.Remove("a")); }, {tvoRemove}},
      {"remove missing", [](auto& d) { EXPECT_FALSE(d.Remove("n")); }, {}},
      {"contains", [](auto& d) { EXPECT_TRUE(d.ContainsKey("a")); }, {}},
      {"lookup hit",
       [](auto& d) {
         int v;
         EXPECT_TRUE(d.TryGetValue("a", v));
       },
       {}},
      {"lookup miss without factory",
       [](auto& d) {
         int v;
         EXPECT_FALSE(d.TryGetValue("n", v));
       },
       {}},
      {"clear", [](auto& d) { d.Clear(); }, {tvoRemove, tvoRemove}},
  };
  for (const TCase& c : cases) {
    auto dictionary = std::make_shared<TObservableStringDictionary>();
    // The entries are added before the log subscribes, so their own add notices do not mix with
    // those of the tested change.
    dictionary->Add("a", 1);
    dictionary->Add("b", 2);
    TNoticeLog log;
    std::shared_ptr<IObservable<std::string>> observable = dictionary; // the dictionary itself
    observable->Subscribe(log.Observer());
    c.change(*dictionary);
    std::vector<TElementOperation> seen;
    for (const TNotice& notice : log.Notices())
      seen.push_back(notice.operation);
    EXPECT_EQ(seen, c.expected) << c.name;
  }
}

TEST(GenericsObservableDictionaryTest, FactoryCreatesOnceAndNotifiesOnce) {
  std::atomic<int> created{0};
  // The factory makes TryGetValue create a missing value and return true. Numbering the values by
  // created would show up a second call.
  TConcurrentObservableDictionary<std::string, std::shared_ptr<int>> dictionary(
      [&] { return std::make_shared<int>(++created); });
  std::vector<std::string> added;
  dictionary.Subscribe(TFunctionObserver<std::string>::Create(
      [&](const std::string& pKey, TElementOperation pOperation, uint64_t) {
        EXPECT_EQ(pOperation, TElementOperation::tvoAdd);
        added.push_back(pKey);
      }));
  std::shared_ptr<int> first, second;
  EXPECT_TRUE(dictionary.TryGetValue("k", first));
  EXPECT_TRUE(dictionary.TryGetValue("k", second));
  ASSERT_TRUE(first);
  // Compares the pointers, so both lookups must give the same object and not merely an equal
  // number.
  EXPECT_EQ(first, second);
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(added, (std::vector<std::string>{"k"}));
}

TEST(GenericsObservableDictionaryTest, ConcurrentGetOrCreateOfOneKeyMakesOneValue) {
  std::atomic<int> created{0};
  TConcurrentObservableDictionary<int, std::shared_ptr<int>> dictionary(
      [&] { return std::make_shared<int>(++created); });
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread writes only its own element, so the results
  // need no lock.
  std::vector<std::shared_ptr<int>> results(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int key = 0; key < 200; ++key) {
        std::shared_ptr<int> value;
        ASSERT_TRUE(dictionary.TryGetValue(key, value));
        ASSERT_TRUE(value);
        // One key in the middle serves as a sample for checking that all the threads received the
        // same object.
        if (key == 100)
          results[t] = value;
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  // The eight threads make 8 * 200 lookups, but each of the 200 keys may call the factory only
  // once.
  EXPECT_EQ(created.load(), 200);
  for (const auto& result : results)
    EXPECT_EQ(result, results[0]);
}

TEST(GenericsObservableDictionaryTest, FactoryFailureAddsAndNotifiesNothing) {
  bool fail = true;
  // Reads fail by reference, so the same dictionary can first meet a failing factory and then a
  // working one.
  TConcurrentObservableDictionary<int, int> dictionary([&] {
    if (fail)
      throw std::runtime_error("no value");
    return 5;
  });
  int notices = 0;
  dictionary.Subscribe(
      TFunctionObserver<int>::Create([&](const int&, TElementOperation, uint64_t) { ++notices; }));
  int value = 1;
  // The factory's exception reaches the caller unchanged. The count and the notices below show
  // that no half-made entry is left behind.
  EXPECT_THROW(dictionary.TryGetValue(3, value), std::runtime_error);
  EXPECT_EQ(dictionary.GetCount(), 0u);
  EXPECT_EQ(notices, 0);
  fail = false;
  EXPECT_TRUE(dictionary.TryGetValue(3, value)) << "the lock was released";
  EXPECT_EQ(value, 5);
  // Only the successful creation is told; the failed attempt before it adds no notice.
  EXPECT_EQ(notices, 1);
}

TEST(GenericsObservableDictionaryTest, ObserverMayCallBackIntoTheDictionary) {
  auto dictionary = std::make_shared<TObservableStringDictionary>();
  std::vector<bool> presentWhenTold;
  dictionary->Subscribe(TFunctionObserver<std::string>::Create(
      [&](const std::string& pKey, TElementOperation pOperation, uint64_t) {
        // Takes the dictionary's lock again from inside the notification, so this would hang or
        // fail if observers were called under the write lock. It also shows that the change is
        // already visible when it is told.
        presentWhenTold.push_back(dictionary->ContainsKey(pKey));
        // The test on the key ends the recursion: adding b notifies this observer again, but that
        // notice adds nothing more. The two notices give the two true values expected below.
        if (pOperation == TElementOperation::tvoAdd && pKey == "a")
          dictionary->AddOrSetValue("b", 2);
      }));
  dictionary->Add("a", 1);
  EXPECT_EQ(presentWhenTold, (std::vector<bool>{true, true}));
  EXPECT_EQ(dictionary->GetCount(), 2u);
}

TEST(GenericsObservableDictionaryTest, ClearIsOnePassAndEveryKeyEndsPresentOrNotifiedRemoved) {
  TObservableStringDictionary dictionary;
  TNoticeLog log;
  dictionary.Subscribe(log.Observer());
  for (int i = 0; i < 100; ++i)
    dictionary.Add("seed" + std::to_string(i), i);
  std::atomic<bool> stop{false};
  std::atomic<int> addedCount{0};
  std::thread adder([&] {
    // Goes on to at least 50 keys even if all the Clear rounds are over before the thread gets
    // going.
    for (int i = 0; !stop.load() || i < 50; ++i) {
      dictionary.Add("late" + std::to_string(i), i);
      // Updated after Add has returned, so after the join it is exactly the number of late keys.
      addedCount = i + 1;
    }
  });
  for (int round = 0; round < 20; ++round)
    dictionary.Clear(); // must end although keys keep arriving
  stop = true;
  adder.join();
  std::set<std::string> removed;
  for (const TNotice& notice : log.Notices())
    if (notice.operation == TElementOperation::tvoRemove) {
      // Each key name is added only once in this test, so a second removal notice for it would be
      // false; insert reports that case through its second member.
      EXPECT_TRUE(removed.insert(notice.key).second) << "removed twice: " << notice.key;
    }
  // All the seed keys were stored before the first Clear, so each must have been removed and told.
  for (int i = 0; i < 100; ++i)
    EXPECT_TRUE(removed.contains("seed" + std::to_string(i)));
  for (int i = 0; i < addedCount.load(); ++i) {
    std::string key = "late" + std::to_string(i);
    // Exactly one of the two must hold: a late key is either still stored or was reported removed.
    // Both true would be a false notice, both false a removal that nobody was told of.
    EXPECT_NE(dictionary.ContainsKey(key), removed.contains(key)) << key;
  }
  // Counts the same rule as a whole, so a key outside the expected names would show up as well.
  EXPECT_EQ(dictionary.GetCount() + removed.size(), size_t(100 + addedCount.load()));
}

TEST(GenericsObservableDictionaryTest, SequenceNumbersGiveTheTrueOrderOfChanges) {
  // Several threads set and remove the same few keys. Sorted by sequence
  // number, each key's notifications must form a valid history (an add only
  // after a removal, a change or removal only while present), and the last
  // one must match the final content.
  TObservableStringDictionary dictionary;
  TNoticeLog log;
  dictionary.Subscribe(log.Observer());
  const std::vector<std::string> keys = {"k0", "k1", "k2"};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1500; ++i) {
        const std::string& key = keys[(i + t) % keys.size()];
        if ((i * 7 + t) % 3 == 0)
          dictionary.Remove(key);
        else
          dictionary.AddOrSetValue(key, i);
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  std::vector<TNotice> notices = log.Notices();
  // Two threads may deliver their notices in the other order than they made the changes, so the
  // history is rebuilt from the sequence numbers before it is replayed.
  std::sort(notices.begin(), notices.end(),
            [](const TNotice& a, const TNotice& b) { return a.sequence < b.sequence; });
  std::map<std::string, bool> present;
  for (const TNotice& notice : notices) {
    // A key seen for the first time starts as false, that is absent, which fits the dictionary
    // being empty when the log subscribed.
    bool& isPresent = present[notice.key];
    switch (notice.operation) {
    case TElementOperation::tvoAdd:
      ASSERT_FALSE(isPresent) << notice.key << " added twice at " << notice.sequence;
      isPresent = true;
      break;
    case TElementOperation::tvoChanged:
    case TElementOperation::tvoRemove:
      ASSERT_TRUE(isPresent) << notice.key << " changed while absent at " << notice.sequence;
      // A change leaves the key present, and a removal makes it absent for the next notice.
      isPresent = notice.operation == TElementOperation::tvoChanged;
      break;
    default:
      FAIL() << "unexpected operation";
    }
  }
  // For a key without any notice the map yields false, so the dictionary must not contain it
  // either.
  for (const std::string& key : keys)
    EXPECT_EQ(present[key], dictionary.ContainsKey(key)) << key;
}

} // namespace
} // namespace norvane
