// The process-wide resource references: counts per key that never go below
// zero, readers that wait for open batches of other threads (and do not hang
// on a batch nobody finishes), and one shared dictionary.
#include "ui/GlobalResource.h"

#include "ControlsTestSupport.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace norvane {
namespace {

using test::TExceptionRecorder;

/// Every test uses keys of its own: the dictionary is the process's.
std::string Key(std::string_view pName) {
  return "GlobalResourceTest/" + std::string(pName);
}

bool Contains(const std::vector<std::string>& pMessages, std::string_view pPart) {
  for (const std::string& message : pMessages)
    if (message.find(pPart) != std::string::npos)
      return true;
  return false;
}

TEST(GlobalResourceReferences, CountsPerKeyCaseSensitive) {
  auto references = TGlobalResourceReferences::Instance();
  EXPECT_EQ(references->GetReferenceCount(Key("never")), 0);
  references->AddReference(Key("doc"));
  references->AddReference(Key("doc"));
  references->AddReference(Key("DOC"));
  references->FinishAdding();
  references->RemoveReference(Key("doc"));
  EXPECT_EQ(references->GetReferenceCount(Key("doc")), 1);
  EXPECT_EQ(references->GetReferenceCount(Key("DOC")), 1);
  references->RemoveReference(Key("doc"));
  references->RemoveReference(Key("DOC"));
  EXPECT_EQ(references->GetReferenceCount(Key("doc")), 0);
}

TEST(GlobalResourceReferences, ReleasingMoreOftenThanTakenStaysAtZeroAndIsReported) {
  TExceptionRecorder recorder;
  auto references = TGlobalResourceReferences::Instance();
  references->AddReference(Key("once"));
  references->FinishAdding();
  references->RemoveReference(Key("once"));
  references->RemoveReference(Key("once"));
  references->RemoveReference(Key("never taken"));
  EXPECT_EQ(references->GetReferenceCount(Key("once")), 0);
  EXPECT_EQ(references->GetReferenceCount(Key("never taken")), 0);
  // A later take counts from zero, not from below it.
  references->AddReference(Key("once"));
  references->FinishAdding();
  EXPECT_EQ(references->GetReferenceCount(Key("once")), 1);
  references->RemoveReference(Key("once"));
  EXPECT_TRUE(Contains(recorder.Messages(), "\"GlobalResourceTest/once\" released more often"));
  EXPECT_TRUE(
      Contains(recorder.Messages(), "\"GlobalResourceTest/never taken\" released more often"));
}

TEST(GlobalResourceReferences, ThereIsOneSharedDictionary) {
  auto first = TGlobalResourceReferences::Instance();
  first->AddReference(Key("shared"));
  first->FinishAdding();
  EXPECT_EQ(TGlobalResourceReferences::Instance(), first);
  EXPECT_EQ(TGlobalResourceReferences::Instance()->GetReferenceCount(Key("shared")), 1);
  first->RemoveReference(Key("shared"));
  static_assert(!std::is_default_constructible_v<TGlobalResourceReferences>,
                "made only through Instance");
}

/// A thread that adds a reference and finishes its batch when told.
class TAdder {
public:
  explicit TAdder(std::string pKey)
      : fThread([this, key = std::move(pKey)] {
          TGlobalResourceReferences::Instance()->AddReference(key);
          {
            std::unique_lock lock(fLock);
            fAdded = true;
            fChanged.notify_all();
            fChanged.wait(lock, [this] { return fFinish; });
          }
          TGlobalResourceReferences::Instance()->FinishAdding();
        }) {}
  ~TAdder() {
    Finish();
    fThread.join();
  }
  void WaitAdded() {
    std::unique_lock lock(fLock);
    fChanged.wait(lock, [this] { return fAdded; });
  }
  void Finish() {
    std::lock_guard lock(fLock);
    fFinish = true;
    fChanged.notify_all();
  }

private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fAdded = false;  // Guarded by fLock.
  bool fFinish = false; // Guarded by fLock.
  std::thread fThread;
};

TEST(GlobalResourceReferences, OneBatchFinishingLeavesTheOthersOpen) {
  TExceptionRecorder recorder;
  auto references = TGlobalResourceReferences::Instance();
  {
    TAdder first(Key("pdf"));
    TAdder second(Key("pdf"));
    first.WaitAdded();
    second.WaitAdded();
    first.Finish();
    // A reader that may not wait sees that a batch is still open (a single
    // flag would have been cleared by the first adder).
    TGlobalResourceReferences::SetSettleTimeout(std::chrono::milliseconds(0));
    references->GetReferenceCount(Key("pdf"));
    TGlobalResourceReferences::SetSettleTimeout(std::chrono::milliseconds(30000));
  } // both finish and end
  EXPECT_TRUE(Contains(recorder.Messages(), "batch(es) of references still open"));
  // Settled: the reader waits and gets both.
  EXPECT_EQ(references->GetReferenceCount(Key("pdf")), 2);
  references->RemoveReference(Key("pdf"));
  references->RemoveReference(Key("pdf"));
}

TEST(GlobalResourceReferences, ReaderBlockedUntilFinishAddingFromElsewhere) {
  auto references = TGlobalResourceReferences::Instance();
  std::mutex lock;
  std::condition_variable changed;
  bool added = false;
  std::thread adder([&] {
    references->AddReference(Key("late"));
    std::lock_guard guard(lock);
    added = true;
    changed.notify_all();
  }); // ends without FinishAdding
  {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return added; });
  }
  adder.join();
  std::atomic<bool> done{false};
  std::atomic<int> read{-1};
  std::thread reader([&] {
    read = references->GetReferenceCount(Key("late"));
    done = true;
  });
  EXPECT_FALSE(done.load());  // not settled yet (the reader may not even run)
  references->FinishAdding(); // from a thread without a batch: closes them all
  reader.join();
  EXPECT_EQ(read.load(), 1);
  references->RemoveReference(Key("late"));
}

TEST(GlobalResourceReferences, ForgottenFinishAddingIsReportedNotAHang) {
  TExceptionRecorder recorder;
  auto references = TGlobalResourceReferences::Instance();
  TGlobalResourceReferences::SetSettleTimeout(std::chrono::milliseconds(0));
  std::thread adder([&] { references->AddReference(Key("forgotten")); });
  adder.join();
  // The count is read as it stands: the reference is there, so a resource
  // in use is never taken for free.
  EXPECT_EQ(references->GetReferenceCount(Key("forgotten")), 1);
  TGlobalResourceReferences::SetSettleTimeout(std::chrono::milliseconds(30000));
  references->FinishAdding();
  references->RemoveReference(Key("forgotten"));
  EXPECT_TRUE(Contains(recorder.Messages(), "still open after 0 ms (FinishAdding missing?)"));
}

} // namespace
} // namespace norvane
