// Work items, the unit of background work that the worker pools run, with
// their status machine, cooperative cancellation and a completion call on the
// main thread; cancellation tokens; and the two ready-made items: an
// anonymous procedure and a delayed procedure.
#pragma once

#include "concurrency/Core.h"
#include "platform/Guid.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace norvane {

/// Time-outs in milliseconds; INFINITE_WAIT waits without a limit.
inline constexpr uint64_t INFINITE_WAIT = UINT64_MAX;

/// The status of a work item or of a pool thread.
enum class TTaskStatus : uint8_t {
  Created = 0,
  WaitingToRun = 1,
  Running = 2,
  Paused = 3,
  Completed = 4,
  Canceled = 5,
  /// Never the status of an item or a thread: what a wait with a time limit
  /// (IFuture::TryGetValue) reports when the limit passed first, so that
  /// "not ready" cannot be mistaken for a status the item really has.
  TimedOut = 6,
};

std::string_view EnumTypeName(TTaskStatus);
std::string_view EnumIdentifier(TTaskStatus pValue);

/// Where a new work item goes in a pool's queue.
enum class TPriority : uint8_t {
  Highest = 0, ///< Before every waiting Normal item; among Highest items last in, first out.
  Normal = 1,  ///< In arrival order.
};

std::string_view EnumTypeName(TPriority);
std::string_view EnumIdentifier(TPriority pValue);

/// A flag that long operations poll to learn that they should stop.
class ICancellationIndicator {
public:
  static constexpr TGuid IID{"{5D11F052-46B1-4DC6-A9E5-5E625A689CE3}"};
  virtual ~ICancellationIndicator() = default;
  /// Thread-safe.
  virtual bool IsCancellationRequested() const = 0;
};

/// The settable form of a cancellation flag, shared by all operations of one job.
class ICancellationToken : public ICancellationIndicator {
public:
  static constexpr TGuid IID{"{1CFC2594-FA88-4F17-B7E0-5746B5307AB9}"};
  /// Sets the flag for good. Thread-safe.
  virtual void Cancel() = 0;
};

/// Something that can be told to stop.
class ITerminatable {
public:
  static constexpr TGuid IID{"{C2C95E17-2E81-467D-B16A-61DAB5E3CBE9}"};
  virtual ~ITerminatable() = default;
  virtual void Terminate() = 0;
};

/// Marks work items that must not be broken off half-way (mail, file
/// operations, archives, exports). Nothing tests for it yet.
class INonInterruptable {
public:
  static constexpr TGuid IID{"{C9B8D6C2-1EA1-4E89-B315-8087B1306AF6}"};
  virtual ~INonInterruptable() = default;
};

class IWorkItem;

/// Called with the finished work item.
using TWorkDoneEvent = std::function<void(const std::shared_ptr<IWorkItem>& pWorkItem)>;

/// A unit of background work run by a worker pool. Held by std::shared_ptr;
/// the pool, the worker and the owner each hold a reference.
class IWorkItem : public ITerminatable {
public:
  static constexpr TGuid IID{"{1308B4D9-B2C9-40A0-9A61-6A9A699FC98E}"};
  virtual TWorkDoneEvent GetOnWorkDone() const = 0;
  virtual void SetOnWorkDone(TWorkDoneEvent pOnWorkDone) = 0;
  /// A free value of the owner, by which a pool finds queued or running items.
  virtual int64_t GetTag() const = 0;
  /// The work; runs on a worker thread.
  virtual void DoWork() = 0;
  /// Called by the worker after DoWork, whatever happened.
  virtual void Finished() = 0;
  virtual void SetStatus(TTaskStatus pStatus) = 0;
  /// The name of the implementing class, for log lines.
  virtual std::string GetWorkItemClass() const = 0;
  virtual TTaskStatus GetStatus() = 0;
  /// Waits until the item is Completed or Canceled, at most pTimeoutMs.
  /// True when it ended, false when the time ran out. Blocking.
  virtual bool WaitFor(uint64_t pTimeoutMs = INFINITE_WAIT) = 0;
};

/// A cancellation flag, cleared at creation and never cleared again. Thread-safe.
class TCustomCancellationToken : public TInterfacedObject, public ICancellationToken {
public:
  /// A new token as interface.
  static std::shared_ptr<ICancellationToken> Construct();

  bool IsCancellationRequested() const override {
    return fCancellationRequested.load(std::memory_order_acquire);
  }
  void Cancel() override { fCancellationRequested.store(true, std::memory_order_release); }

private:
  std::atomic<bool> fCancellationRequested{false};
};

/// The token class the program creates.
class TCancellationToken : public TCustomCancellationToken {};

/// A holder of a token that is created on first use and can be reset: the
/// old token stays cancelled for everyone who still holds it, the holder
/// hands out a fresh one. Thread-safe; not copyable.
struct CancellationToken {
  CancellationToken() = default;
  CancellationToken(const CancellationToken&) = delete;
  CancellationToken& operator=(const CancellationToken&) = delete;

  /// Cancels the token when one exists; nothing otherwise.
  void Cancel();
  /// Cancel, then detach the token; the next use creates a fresh one.
  void Reset();
  /// The token, created first when there is none.
  std::shared_ptr<ICancellationToken> Get();

  operator std::shared_ptr<ICancellationToken>() { return Get(); }
  operator std::shared_ptr<ICancellationIndicator>() { return Get(); }

private:
  std::mutex fLock;
  std::shared_ptr<ICancellationToken> fCancellationToken; // Guarded by fLock.
};

/// The base of every work item. Status, flag and tag are atomic; the status
/// changes under a small lock so that waiters wake at once. Canceled is
/// final: no other status is stored over it. Thread-safe. Create instances
/// with std::make_shared: the completion call on the main thread keeps the
/// item alive through a shared reference to itself.
class TBasicWorkItem : public TInterfacedObject, public IWorkItem, public ICancellationIndicator {
public:
  explicit TBasicWorkItem(std::shared_ptr<ICancellationIndicator> pCancellationToken = nullptr,
                          TWorkDoneEvent pOnWorkDone = nullptr);

  TWorkDoneEvent GetOnWorkDone() const override;
  void SetOnWorkDone(TWorkDoneEvent pOnWorkDone) override;
  int64_t GetTag() const override { return fTag.load(std::memory_order_acquire); }
  void SetTag(int64_t pTag) { fTag.store(pTag, std::memory_order_release); }

  /// When the item's token reports cancellation, the item turns Canceled
  /// first; so cancelling a token cancels every item holding it.
  TTaskStatus GetStatus() override;
  /// Canceled runs Terminate first (once). Any other status over Canceled is
  /// ignored.
  void SetStatus(TTaskStatus pStatus) override;
  /// Sets Canceled.
  void Terminate() override;
  /// Blocking. Returns at once for an item that has ended; notices a
  /// cancelled token within 50 ms.
  bool WaitFor(uint64_t pTimeoutMs = INFINITE_WAIT) override;
  /// Nothing for a Canceled item. Otherwise, when the completion is to run
  /// on the main thread and this is not it, queues itself to the main thread
  /// (TDispatcher) and returns; else runs WorkDone and then the work-done
  /// event.
  void Finished() override;
  std::string GetWorkItemClass() const override { return ClassName(); }

  /// True when the item is Canceled or its token reports cancellation.
  bool IsCancellationRequested() const override;

  /// Whether Finished hands the completion to the main thread (default true).
  bool FireOnWorkDoneSynchronized() const {
    return fFireOnWorkDoneSynchronized.load(std::memory_order_acquire);
  }
  void SetFireOnWorkDoneSynchronized(bool pValue) {
    fFireOnWorkDoneSynchronized.store(pValue, std::memory_order_release);
  }

  /// For DoWork: waits while the item is Paused, then true when it is Canceled.
  bool CheckCanceled();

protected:
  /// Runs before the work-done event on completion; empty by default.
  virtual void WorkDone() {}

  /// Waits up to pMs, returning early when the status changes. Blocking.
  void WaitForStatusChange(uint64_t pMs);

  const std::shared_ptr<ICancellationIndicator>& CancellationTokenOf() const {
    return fCancellationToken;
  }

private:
  /// Stores pStatus unless the item is Canceled; wakes waiters. True when stored.
  bool StoreStatus(TTaskStatus pStatus);
  /// WorkDone, then the work-done event.
  void RunCompletion();

  mutable std::mutex fStatusLock;         // Orders status changes with waiters.
  std::condition_variable fStatusChanged; // Waited on with fStatusLock.
  std::atomic<TTaskStatus> fStatus{TTaskStatus::Created};
  std::atomic<bool> fFireOnWorkDoneSynchronized{true};
  std::atomic<int64_t> fTag{0};
  const std::shared_ptr<ICancellationIndicator> fCancellationToken; // Set once; may be null.
  mutable std::mutex fEventLock;
  TWorkDoneEvent fOnWorkDone; // Guarded by fEventLock.
};

/// Runs a procedure on a worker thread; an optional procedure runs after it
/// (on the main thread by default), not after a cancellation.
class TAsyncProcedure : public TBasicWorkItem {
public:
  using TProc = std::function<void()>;

  TAsyncProcedure(TProc pMethod,
                  std::shared_ptr<ICancellationIndicator> pCancellationToken = nullptr,
                  TProc pOnWorkDone = nullptr);

  /// A new item, not queued.
  static std::shared_ptr<TAsyncProcedure>
  Create(TProc pMethod, std::shared_ptr<ICancellationIndicator> pCancellationToken = nullptr,
         TProc pOnWorkDone = nullptr);
  /// A new item with a work-done event and a tag, not queued.
  static std::shared_ptr<TAsyncProcedure>
  CreateNoAdd(TProc pMethod, std::shared_ptr<ICancellationIndicator> pCancellationToken,
              TWorkDoneEvent pOnWorkDone, int64_t pTag);
  /// A new item, queued with Normal on the global pool. Raises what
  /// AddWorkItem raises.
  static std::shared_ptr<IWorkItem>
  CreateAndQueue(TProc pMethod,
                 std::shared_ptr<ICancellationIndicator> pCancellationToken = nullptr,
                 TProc pOnWorkDone = nullptr);

  void DoWork() override;

protected:
  void WorkDone() override;

private:
  const TProc fProcedure;
  const TProc fWorkDone;
};

/// Runs a procedure after a delay, on a worker thread or on the main thread.
/// A pause of the pool holds the delay; a cancellation during it means the
/// procedure never runs.
class TDelayedProcedure : public TBasicWorkItem {
public:
  using TThreadProcedure = std::function<void()>;

  TDelayedProcedure(TThreadProcedure pMethod, int pDelay, bool pExecuteAsynchronous,
                    std::shared_ptr<ICancellationIndicator> pCancellationToken = nullptr);

  /// A new item, queued with Normal on the global pool.
  static std::shared_ptr<IWorkItem>
  CreateAndQueue(TThreadProcedure pMethod, int pDelay, bool pExecuteAsynchronous,
                 std::shared_ptr<ICancellationIndicator> pCancellationToken = nullptr);
  /// The same with no delay, on a worker thread.
  static std::shared_ptr<IWorkItem>
  CreateAndQueue(TThreadProcedure pMethod,
                 std::shared_ptr<ICancellationIndicator> pCancellationToken);

  void DoWork() override;

private:
  /// The delay is waited in slices of this many ms, with a check for a pause
  /// or a cancellation after each.
  static constexpr int kDelaySlice = 50;

  /// Waits one slice of pMs ms, then holds a pause; true when the item was
  /// cancelled meanwhile (the wait then ends at once). Blocking.
  bool WaitSlice(int pMs);

  const int fDelay;
  const TThreadProcedure fMethod;
  const bool fExecuteAsynchronous;
};

} // namespace norvane
