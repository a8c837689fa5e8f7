// Tests of the concurrent hash set and the observable: set semantics,
// snapshot enumeration, observer identity, error isolation, sequence numbers
// and use from several threads at once.
#include "concurrency/GenericsObservable.h"
#include "EnumeratorTestSupport.h"

#include "platform/Diagnostics.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

/// Collects what the lower layers report, so tests can see handled errors.
class TRecordingSink : public IMessageSink {
public:
  void Write(std::string_view, TMessageLevel, std::string_view) override {}
  // Keeps the text of the exception together with its context, so a test can search for either
  // part.
  void HandleException(std::exception_ptr pException, std::string_view pContext) override {
    std::lock_guard<std::mutex> lock(fMutex);
    fExceptions.push_back(DescribeException(pException) + " @ " + std::string(pContext));
  }
  bool DebugLogActive() const override { return false; }
  void DebugLog(std::string_view, int) override {}
  // Returns a copy made under the lock, so the caller can read it while further reports come in.
  std::vector<std::string> Exceptions() {
    std::lock_guard<std::mutex> lock(fMutex);
    return fExceptions;
  }

private:
  std::mutex fMutex;
  std::vector<std::string> fExceptions;
};

// Routes handled errors into a recording sink for the length of a scope.
class TSinkScope {
public:
  TSinkScope() : fSink(std::make_shared<TRecordingSink>()) { SetMessageSink(fSink); }
  // Sets no sink at all and does not restore an earlier one, so these scopes must not be nested:
  // the end of the inner one would also silence the outer one.
  ~TSinkScope() { SetMessageSink(nullptr); }
  TRecordingSink& operator*() { return *fSink; }

private:
  std::shared_ptr<TRecordingSink> fSink;
};

struct TCall {
  int value;
  TElementOperation operation;
  uint64_t sequence;
};

/// Records its calls; can raise, or run an action, on a chosen value.
class TRecordingObserver : public IObserver<int> {
public:
  void UpdateElement(const int& pValue, TElementOperation pOperation) override {
    // A call without a number is recorded with sequence 0, through the same path as the numbered
    // ones.
    UpdateElementInSequence(pValue, pOperation, 0);
  }
  void UpdateElementInSequence(const int& pValue, TElementOperation pOperation,
                               uint64_t pSequence) override {
    {
      // Held only for the recording. The action below may lead to another call of this observer,
      // which would deadlock if the lock were still held.
      std::lock_guard<std::mutex> lock(fMutex);
      fCalls.push_back({pValue, pOperation, pSequence});
    }
    if (fAction)
      fAction(pValue);
    // Comes last, so an observer that raises has still recorded the call.
    if (fRaise)
      throw std::runtime_error("observer failed");
  }
  std::vector<TCall> Calls() {
    std::lock_guard<std::mutex> lock(fMutex);
    return fCalls;
  }
  // This flag and the action below are read without the lock, so set them before other threads
  // start to notify.
  bool fRaise = false;
  std::function<void(int)> fAction;

private:
  std::mutex fMutex;
  std::vector<TCall> fCalls;
};

using testing::Drain;

TEST(GenericsHashSetTest, AddRemoveContainsAreSetOperations) {
  TConcurrentHashSet<uint32_t> set;
  EXPECT_TRUE(set.Add(7));
  EXPECT_FALSE(set.Add(7));
  EXPECT_TRUE(set.Contains(7));
  EXPECT_EQ(set.GetCount(), 1u);
  EXPECT_FALSE(set.Remove(8)) << "removing an absent value is no error";
  EXPECT_TRUE(set.Remove(7));
  EXPECT_FALSE(set.Contains(7));
  EXPECT_EQ(set.GetCount(), 0u);
}

TEST(GenericsHashSetTest, EnumeratorIsASnapshot) {
  TConcurrentHashSet<int> set;
  set.Add(1);
  set.Add(2);
  auto before = set.GetEnumerator();
  set.Add(3);
  // The set now holds 2 and 3, while the enumerator taken earlier must still yield 1 and 2.
  set.Remove(1);
  std::vector<int> seen = Drain<int>(before);
  // The order in which a hash set yields its values is not fixed, so sort before comparing.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(GenericsHashSetTest, ConcurrentAddsRemovesAndEnumerationsKeepTheSetConsistent) {
  TConcurrentHashSet<int> set;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      std::vector<int> snapshot = Drain<int>(set.GetEnumerator());
      std::sort(snapshot.begin(), snapshot.end());
      // After sorting, a value contained twice would stand next to itself. A failure here ends
      // only the reader's function, and the writers run on.
      ASSERT_TRUE(std::adjacent_find(snapshot.begin(), snapshot.end()) == snapshot.end());
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Gives each writer its own range, for example 2000 to 3999 for t = 1, so no two threads
        // touch the same value and the final content is known.
        int value = t * kPerThread + i;
        set.Add(value);
        if (i % 2 == 1)
          set.Remove(value);
      }
    });
  for (std::thread& writer : writers)
    writer.join();
  stop = true;
  reader.join();
  // Each writer removes its odd values again, so half of the 4 * 2000 values remain, which is
  // 4000.
  EXPECT_EQ(set.GetCount(), size_t{kThreads * kPerThread / 2});
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kPerThread; ++i)
      ASSERT_EQ(set.Contains(t * kPerThread + i), i % 2 == 0);
}

TEST(GenericsObservableTest, SameReferenceSubscribedTwiceIsNotifiedOnce) {
  TObservable<int> observable;
  auto observer = std::make_shared<TRecordingObserver>();
  observable.Subscribe(observer);
  observable.Subscribe(observer);
  observable.NotifyObservers(5, TElementOperation::tvoAdd);
  ASSERT_EQ(observer->Calls().size(), 1u);
  EXPECT_EQ(observer->Calls()[0].value, 5);
  EXPECT_EQ(observer->Calls()[0].operation, TElementOperation::tvoAdd);
  observable.Unsubscribe(observer);
  observable.NotifyObservers(6, TElementOperation::tvoAdd);
  EXPECT_EQ(observer->Calls().size(), 1u) << "one Unsubscribe removed it";
}

TEST(GenericsObservableTest, RaisingObserverIsReportedAndTheOthersStillNotified) {
  // Has to be in place before the notification, because the observer's exception goes to the
  // message sink and not to the caller.
  TSinkScope sink;
  TObservable<int> observable;
  std::vector<std::shared_ptr<TRecordingObserver>> observers;
  for (int i = 0; i < 3; ++i) {
    observers.push_back(std::make_shared<TRecordingObserver>());
    observable.Subscribe(observers.back());
  }
  observers[1]->fRaise = true;
  EXPECT_NO_THROW(observable.NotifyObservers(1, TElementOperation::tvoChanged));
  for (auto& observer : observers) {
    EXPECT_EQ(observer->Calls().size(), 1u);
    EXPECT_TRUE(observable.Contains(observer)) << "all stay subscribed";
  }
  std::vector<std::string> reported = (*sink).Exceptions();
  ASSERT_EQ(reported.size(), 1u);
  // Searches for the message only, since the recorded text also holds the context and whatever
  // DescribeException adds.
  EXPECT_NE(reported[0].find("observer failed"), std::string::npos) << reported[0];
}

TEST(GenericsObservableTest, ObserverUnsubscribingItselfGetsCurrentButNotNextNotification) {
  auto observable = std::make_shared<TObservable<int>>();
  auto observer = std::make_shared<TRecordingObserver>();
  // The action is stored inside the observer, so capturing a shared pointer to itself would keep
  // it alive for good.
  std::weak_ptr<TRecordingObserver> self = observer;
  // Unsubscribing during the notification also breaks the ring of references from observable to
  // observer to action and back to the observable.
  observer->fAction = [observable, self](int) { observable->Unsubscribe(self.lock()); };
  observable->Subscribe(observer);
  observable->NotifyObservers(1, TElementOperation::tvoAdd);
  observable->NotifyObservers(2, TElementOperation::tvoAdd);
  ASSERT_EQ(observer->Calls().size(), 1u);
  EXPECT_EQ(observer->Calls()[0].value, 1);
}

TEST(GenericsObservableTest, ObserverAddedDuringNotificationGetsOnlyLaterOnes) {
  TObservable<int> observable;
  auto late = std::make_shared<TRecordingObserver>();
  auto first = std::make_shared<TRecordingObserver>();
  // Runs on both notifications, but the second Subscribe of the same observer has no effect, so
  // late gets the value 2 once.
  first->fAction = [&](int) { observable.Subscribe(late); };
  observable.Subscribe(first);
  observable.NotifyObservers(1, TElementOperation::tvoAdd);
  EXPECT_TRUE(late->Calls().empty());
  observable.NotifyObservers(2, TElementOperation::tvoAdd);
  ASSERT_EQ(late->Calls().size(), 1u);
  EXPECT_EQ(late->Calls()[0].value, 2);
}

TEST(GenericsObservableTest, DisposeDropsEveryObserverAndStaysUsable) {
  TObservable<int> observable;
  auto a = std::make_shared<TRecordingObserver>();
  std::weak_ptr<TRecordingObserver> watched = a;
  observable.Subscribe(a);
  // Both local references are dropped before the check, so only the one inside the observable can
  // keep the observer alive.
  std::shared_ptr<IObserver<int>> held = a;
  a.reset();
  held.reset();
  ASSERT_FALSE(watched.expired()) << "the set holds a counted reference";
  // Built from an empty owner and the address of a local object, this pointer owns nothing and
  // will not delete the observable. It serves to call Dispose through the interface.
  std::shared_ptr<IDisposable> disposable(std::shared_ptr<TObservable<int>>(), &observable);
  disposable->Dispose();
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(observable.GetCount(), 0u);
  auto b = std::make_shared<TRecordingObserver>();
  observable.Subscribe(b);
  observable.NotifyObservers(3, TElementOperation::tvoRemove);
  EXPECT_EQ(b->Calls().size(), 1u);
}

TEST(GenericsObservableTest, NullObserverIsRefused) {
  TObservable<int> observable;
  EXPECT_THROW(observable.Subscribe(nullptr), EArgumentNilException);
}

TEST(GenericsObservableTest, SequenceNumbersIncreaseAndReservedNumberIsPassedOn) {
  TObservable<int> observable;
  auto observer = std::make_shared<TRecordingObserver>();
  observable.Subscribe(observer);
  observable.NotifyObservers(1, TElementOperation::tvoAdd);
  // Takes a number between the first and the second notification, to be used only by the third.
  uint64_t reserved = observable.ReserveSequence();
  observable.NotifyObservers(2, TElementOperation::tvoAdd);
  // Delivered last but numbered before the second one. The calls arrive as 1, 2, 3, while by
  // sequence number they are 1, 3, 2.
  observable.NotifyObservers(3, TElementOperation::tvoRemove, reserved);
  std::vector<TCall> calls = observer->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_LT(calls[0].sequence, reserved);
  EXPECT_GT(calls[1].sequence, reserved);
  EXPECT_EQ(calls[2].sequence, reserved);
}

TEST(GenericsObservableTest, ConcurrentNotificationsAndSubscriptionsLoseNothing) {
  TObservable<int> observable;
  auto steady = std::make_shared<TRecordingObserver>();
  // Stays subscribed throughout, so it must receive all 4 * 500 = 2000 notifications while other
  // observers come and go.
  observable.Subscribe(steady);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto transient = std::make_shared<TRecordingObserver>();
        observable.Subscribe(transient);
        observable.NotifyObservers(t * kPerThread + i, TElementOperation::tvoAdd);
        observable.Unsubscribe(transient);
        // At least one and not exactly one, because notifications from the other threads can also
        // reach it while it is subscribed.
        ASSERT_GE(transient->Calls().size(), 1u) << "subscribed before its own notification";
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  std::vector<TCall> calls = steady->Calls();
  ASSERT_EQ(calls.size(), size_t{kThreads * kPerThread});
  std::vector<uint64_t> sequences;
  for (const TCall& call : calls)
    sequences.push_back(call.sequence);
  // Calls from several threads need not be recorded in the order of their numbers. Sorting brings
  // equal numbers together, so comparing neighbours finds a repeated one.
  std::sort(sequences.begin(), sequences.end());
  EXPECT_TRUE(std::adjacent_find(sequences.begin(), sequences.end()) == sequences.end())
      << "every notification has its own number";
  // Each transient observer was unsubscribed by the thread that added it, so only the steady one
  // is left.
  EXPECT_EQ(observable.GetCount(), 1u);
}

} // namespace
} // namespace norvane
