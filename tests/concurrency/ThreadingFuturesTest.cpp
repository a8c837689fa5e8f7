// Futures: the value, a failure re-raised to the reader, a wait that runs
// out reported as TimedOut, and cancellation.
#include "ThreadingTestSupport.h"
#include "concurrency/Threading.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>
#include <string>

namespace norvane {
namespace {

using testing::TGate;
using testing::TWorkerPoolFixture;

class FutureTest : public TWorkerPoolFixture {
protected:
  // T is deduced from the pointer type, so the argument must already be a shared_ptr to
  // IFuture<T>. The pool takes IWorkItem, hence the cast across to the object's other interface.
  template <typename T> void Queue(const std::shared_ptr<IFuture<T>>& pFuture) {
    fPool->AddWorkItem(std::dynamic_pointer_cast<IWorkItem>(pFuture));
  }
};

TEST_F(FutureTest, GetValueWaitsForTheFunctionsResult) {
  TGate release;
  auto future = TFuture<std::string>::Construct([&] {
    release.Wait();
    return std::string("ntfs");
  });
  Queue(future);
  // The gate has to open before GetValue, because GetValue blocks the very thread that would open
  // it.
  release.Open();
  EXPECT_EQ(future->GetValue(), "ntfs");
  EXPECT_EQ(future->GetStatus(), TTaskStatus::Completed);
  std::string value = "stale";
  EXPECT_EQ(future->TryGetValue(0, value), TTaskStatus::Completed);
  EXPECT_EQ(value, "ntfs");
}

TEST_F(FutureTest, TryGetValueReturnsAsSoonAsTheValueIsThere) {
  TGate release;
  auto future = TFuture<int>::Construct([&] {
    release.Wait();
    return 42;
  });
  Queue(future);
  int value = -1;
  // The function is still held at the gate, so a wait of 0 must run out. The read then overwrites
  // -1 with the default 0.
  EXPECT_EQ(future->TryGetValue(0, value), TTaskStatus::TimedOut);
  EXPECT_EQ(value, 0);
  release.Open();
  EXPECT_EQ(future->TryGetValue(10000, value), TTaskStatus::Completed);
  EXPECT_EQ(value, 42);
}

TEST_F(FutureTest, AFailingFunctionReRaisesToEveryReaderAndIsReported) {
  // A lambda that only throws would deduce void, so the return type is spelled out.
  auto future = TFuture<bool>::Construct([]() -> bool { throw EOSError("device gone", 21); });
  Queue(future);
  try {
    future->GetValue();
    FAIL() << "GetValue must re-raise";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Message(), "device gone");
    EXPECT_EQ(e.ErrorCode(), 21u);
  }
  bool value = true;
  EXPECT_THROW(future->TryGetValue(1000, value), EOSError);
  EXPECT_EQ(future->GetStatus(), TTaskStatus::Canceled);
  // Two reads raised the error, yet one report is expected: reporting belongs to the run, not to
  // the reads.
  ASSERT_EQ(fSink->Exceptions().size(), 1u);
  EXPECT_NE(fSink->Exceptions()[0].find("device gone"), std::string::npos);
}

TEST_F(FutureTest, AFutureThatIsNeverQueuedTimesOutWithTheDefaultValue) {
  auto future = TFuture<std::string>::Construct([] { return std::string("x"); });
  std::string value = "before";
  EXPECT_EQ(future->TryGetValue(30, value), TTaskStatus::TimedOut);
  EXPECT_EQ(value, "");
  EXPECT_EQ(future->GetStatus(), TTaskStatus::Created);
}

TEST_F(FutureTest, ACancelledFutureEndsWithoutRunningAndGivesTheDefault) {
  auto token = TCustomCancellationToken::Construct();
  // Cancelling before queueing leaves no race in which a worker could start the function first.
  token->Cancel();
  bool ran = false;
  auto future = TFuture<uint32_t>::Construct(
      [&] {
        ran = true;
        return 5u;
      },
      token);
  Queue(future);
  // Cancellation does not raise here, unlike a failure; the reader gets the default value 0.
  EXPECT_EQ(future->GetValue(), 0u);
  uint32_t value = 9;
  EXPECT_EQ(future->TryGetValue(0, value), TTaskStatus::Canceled);
  EXPECT_EQ(value, 0u);
  EXPECT_FALSE(ran);
}

TEST_F(FutureTest, CreateAndQueueRunsOnTheGlobalPool) {
  auto future = TFuture<int>::CreateAndQueue([] { return 7; });
  EXPECT_EQ(future->GetValue(), 7);
}

TEST_F(FutureTest, ConstructRejectsAMissingFunction) {
  EXPECT_THROW(TFuture<int>::Construct(nullptr), EArgumentNilException);
}

} // namespace
} // namespace norvane
