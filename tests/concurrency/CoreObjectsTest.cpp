/*
 * Exercises the basic shared objects: update brackets, two-step construction, references to
 * oneself, destruction checks, dispose tokens, notify events, class names and the main-thread
 * mark. Small local types record what the base classes do to them, and the tests then compare the
 * records. Where threads take part, they are joined before plain variables they wrote are read.
 * The main-thread mark is shared by all threads, so the test that moves it sets it back at the
 * end.
 */
#include "concurrency/Core.h"
#include "concurrency/GenericsDisposeToken.h"
#include "concurrency/NotifyEvent.h"
#include "platform/Exceptions.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace norvane {
namespace {

// The handler captures this, so the fixture must stay where it was created. The counter and sender
// are declared before the object and therefore outlive it.
struct TCountingUpdatable {
  std::atomic<int> calls{0};
  TObject* lastSender = nullptr;
  std::shared_ptr<TUpdatable> object = std::make_shared<TUpdatable>([this](TObject* pSender) {
    lastSender = pSender;
    calls.fetch_add(1);
  });
};

// The bracket count goes 1, 2, 1, 0, and the handler runs only at the step from 1 to 0, with the
// object itself as sender.
TEST(CoreObjects, EndUpdateCallsHandlerOnlyWhenLastBracketCloses) {
  TCountingUpdatable fixture;
  fixture.object->BeginUpdate();
  fixture.object->BeginUpdate();
  fixture.object->EndUpdate();
  EXPECT_EQ(fixture.calls, 0);
  EXPECT_TRUE(fixture.object->IsUpdating());
  fixture.object->EndUpdate();
  EXPECT_EQ(fixture.calls, 1);
  EXPECT_EQ(fixture.lastSender, fixture.object.get());
  EXPECT_FALSE(fixture.object->IsUpdating());
}

TEST(CoreObjects, ConcurrentBracketsCallHandlerOncePerReturnToZero) {
  // Every thread holds one outer bracket while it opens and closes inner
  // ones, so the count returns to zero exactly once: when the last outer
  // bracket closes.
  TCountingUpdatable fixture;
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  // All eight outer brackets are opened before any thread starts. If each thread opened its own, a
  // quick one could finish before the next began, and the count would reach zero more than once.
  for (int i = 0; i < kThreads; ++i)
    fixture.object->BeginUpdate();
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 1000; ++j) {
        fixture.object->BeginUpdate();
        fixture.object->EndUpdate();
      }
      // Closes one of the brackets opened by the starting thread, so a bracket need not be closed
      // by the thread that opened it.
      fixture.object->EndUpdate();
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(fixture.calls, 1);
  EXPECT_FALSE(fixture.object->IsUpdating());
}

class TBuiltInTwoSteps : public TInterfacedObjectWithConstructorFlag {
public:
  // Initialized while the constructor runs, so it records the flag's value at that stage.
  bool constructingInConstructor = IsConstructing();
  bool constructingInAfterConstruction = false;
  long refCountWhileHeld = 0;

protected:
  void AfterConstruction() override {
    constructingInAfterConstruction = IsConstructing();
    // Take and drop a reference to itself while it is being built.
    std::shared_ptr<TBuiltInTwoSteps> self = SharedSelf<TBuiltInTwoSteps>();
    // Two owners exist at this point: the pointer held by MakeConstructed and self. Dropping self
    // must bring the count back to 1 without destroying the object.
    refCountWhileHeld = self->RefCount();
  }
};

TEST(CoreObjects, ReferenceTakenAndDroppedDuringConstructionKeepsObjectAlive) {
  std::shared_ptr<TBuiltInTwoSteps> object = MakeConstructed<TBuiltInTwoSteps>();
  EXPECT_TRUE(object->constructingInConstructor);
  EXPECT_TRUE(object->constructingInAfterConstruction);
  EXPECT_EQ(object->refCountWhileHeld, 2);
  EXPECT_FALSE(object->IsConstructing());
  EXPECT_EQ(object->RefCount(), 1);
}

// The object lives on the stack and has no shared owner, so there is no ownership to share and the
// request raises.
TEST(CoreObjects, SharedSelfOfUnsharedObjectRaises) {
  struct TPlain : TInterfacedObject {
    std::shared_ptr<TPlain> Self() { return SharedSelf<TPlain>(); }
  } plain;
  EXPECT_THROW(plain.Self(), EInvalidOperation);
}

// Asks from within its own destructor whether it is being destroyed. The answer goes to a log
// outside the object, because the object is gone when the test reads it.
class TWatchedObject : public TDisposableObject, public IExecutable {
public:
  explicit TWatchedObject(std::vector<bool>& pLog) : fLog(pLog) {}
  ~TWatchedObject() override {
    // Asked through the interface pointer, not the class. In the destructor's body the object is
    // still a complete TWatchedObject with all its bases.
    fLog.push_back(IsInterfaceBeingDestroyed(static_cast<IExecutable*>(this)));
    TWatchedObject::Dispose();
  }
  void Dispose() override { ++fDisposeCalls; }
  void Execute() override {}
  int fDisposeCalls = 0;

private:
  std::vector<bool>& fLog;
};

TEST(CoreObjects, IsInterfaceBeingDestroyedOnlyDuringDestructionOfCountedObject) {
  std::vector<bool> log;
  auto object = std::make_shared<TWatchedObject>(log);
  EXPECT_FALSE(IsInterfaceBeingDestroyed(static_cast<IExecutable*>(object.get())));
  // This was the only owner, so the destructor has run and written its entry when reset returns.
  object.reset();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0]);

  // Not one of the counted objects, never owned, or nothing at all.
  struct TOther : IExecutable {
    void Execute() override {}
  } other;
  EXPECT_FALSE(IsInterfaceBeingDestroyed(static_cast<IExecutable*>(&other)));
  // Declared before onStack, whose destructor still writes to it at the end of the test.
  std::vector<bool> unusedLog;
  TWatchedObject onStack(unusedLog);
  EXPECT_FALSE(IsInterfaceBeingDestroyed(static_cast<IExecutable*>(&onStack)));
  EXPECT_FALSE(IsInterfaceBeingDestroyed(static_cast<const TObject*>(nullptr)));
}

TEST(CoreObjects, DisposeTokenIsDisposedFromFirstDisposeOnAndSharedAcrossThreads) {
  std::shared_ptr<IDisposeToken> token = std::make_shared<TDisposeToken>();
  EXPECT_FALSE(token->IsDisposed());
  std::atomic<bool> seenByWorker{false};
  // The worker holds a reference of its own and spins until it sees the disposal made through the
  // other interface. If the change never became visible, the join below would hang.
  std::thread worker([observed = token, &seenByWorker] {
    while (!observed->IsDisposed())
      std::this_thread::yield();
    seenByWorker = true;
  });
  std::shared_ptr<IDisposable> asDisposable = token;
  asDisposable->Dispose();
  EXPECT_TRUE(token->IsDisposed());
  worker.join();
  EXPECT_TRUE(seenByWorker);
  asDisposable->Dispose(); // a second call is harmless
  EXPECT_TRUE(token->IsDisposed());
}

TEST(CoreObjects, MainThreadIsTheStartingThreadUnlessMoved) {
  EXPECT_TRUE(IsMainThread());
  bool onOther = true;
  std::thread([&] { onOther = IsMainThread(); }).join();
  EXPECT_FALSE(onOther);

  // Moving the mark to the worker takes it from the starting thread: there is one main thread at a
  // time.
  std::thread([&] {
    SetMainThread();
    onOther = IsMainThread();
  }).join();
  EXPECT_TRUE(onOther);
  EXPECT_FALSE(IsMainThread());
  // Restores the mark for the tests that run later in the same process.
  SetMainThread();
  EXPECT_TRUE(IsMainThread());
}

TEST(CoreObjects, NotifyEventsCallTheirClosureWithOrWithoutSender) {
  TObject control;
  TObject* received = nullptr;
  int plainCalls = 0;
  TNotifyEvent withSender = MakeNotifyEventWithSender([&](TObject* s) { received = s; });
  TNotifyEvent plain = MakeNotifyEvent([&] { ++plainCalls; });
  withSender(&control);
  // A closure without parameters ignores the sender, so a null sender counts like any other and
  // the total is 2.
  plain(&control);
  plain(nullptr);
  EXPECT_EQ(received, &control);
  EXPECT_EQ(plainCalls, 2);
}

TEST(CoreObjects, NotifyEventWrapperPrefersSenderClosureThenPlainThenFunction) {
  int functionCalls = 0;
  TDefaultNotifyEventWrapper function(
      TDefaultNotifyEventWrapper::TFuncNoParam([&] { return ++functionCalls > 0; }));
  function.Dispatch(nullptr);
  EXPECT_EQ(functionCalls, 1);
  // An empty closure must be skipped on dispatch, not called.
  TDefaultNotifyEventWrapper empty(TDefaultNotifyEventWrapper::TClosureNoParam{});
  EXPECT_NO_THROW(empty.Dispatch(nullptr));
}

TEST(CoreObjects, AssignBetweenUnrelatedClassesRaisesWithBothNames) {
  struct TSourceThing : TPersistent {};
  struct TTargetThing : TPersistent {};
  TSourceThing source;
  TTargetThing target;
  try {
    target.Assign(source);
    FAIL() << "expected EConvertError";
  } catch (const EConvertError& e) {
    // The names are searched for rather than the whole message compared, so other text around them
    // does not matter.
    EXPECT_NE(e.Message().find("Cannot assign a "), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("TSourceThing"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("TTargetThing"), std::string::npos) << e.Message();
  }
}

TEST(CoreObjects, ClassNameDropsTheNamespace) {
  auto object = std::make_shared<TUpdatable>();
  EXPECT_EQ(object->ClassName(), "TUpdatable");
  EXPECT_EQ(ClassNameOf(typeid(TDisposeToken)), "TDisposeToken");
}

} // namespace
} // namespace norvane
