/*
 * Implements work items that a pool can run, pause, cancel and wait for, together with a holder
 * that hands out one shared cancellation token. The status of an item is the state its methods
 * share: it changes under fStatusLock, Canceled is final, and a cancelled token is turned into
 * Canceled when GetStatus is asked. DoWork holds pauses and skips cancelled work, and Finished
 * then runs the completion, on the spot or through the dispatcher. The two concrete items run a
 * procedure directly, or after a delay and optionally through the dispatcher.
 */
#include "concurrency/ThreadingWorkItems.h"

#include "concurrency/Dispatcher.h"
#include "concurrency/ThreadingPool.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <chrono>

namespace norvane {

// The argument picks the overload; its value is not read.
std::string_view EnumTypeName(TTaskStatus) {
  return "TTaskStatus";
}

std::string_view EnumIdentifier(TTaskStatus pValue) {
  switch (pValue) {
  case TTaskStatus::Created:
    return "Created";
  case TTaskStatus::WaitingToRun:
    return "WaitingToRun";
  case TTaskStatus::Running:
    return "Running";
  case TTaskStatus::Paused:
    return "Paused";
  case TTaskStatus::Completed:
    return "Completed";
  case TTaskStatus::Canceled:
    return "Canceled";
  case TTaskStatus::TimedOut:
    return "TimedOut";
  }
  // Reached by a value outside the enumerators, such as one cast from an integer; the result is
  // then an empty view.
  return {};
}

std::string_view EnumTypeName(TPriority) {
  return "TPriority";
}

std::string_view EnumIdentifier(TPriority pValue) {
  switch (pValue) {
  case TPriority::Highest:
    return "Highest";
  case TPriority::Normal:
    return "Normal";
  }
  return {};
}

// ---------------------------------------------------------------------------

std::shared_ptr<ICancellationToken> TCustomCancellationToken::Construct() {
  return std::make_shared<TCancellationToken>();
}

// Does nothing while no token exists, so a token made by a later Get starts uncancelled. A
// cancelled token stays in place, and Get keeps returning it until Reset.
void CancellationToken::Cancel() {
  std::shared_ptr<ICancellationToken> token;
  {
    std::lock_guard lock(fLock);
    token = fCancellationToken;
  }
  // Cancels the copy after the lock is released, so code run by the token can call back into this
  // object without a deadlock.
  if (token)
    token->Cancel();
}

// Detaches the token before cancelling it: holders of the old one see the cancellation, while the
// next Get makes a fresh one.
void CancellationToken::Reset() {
  std::shared_ptr<ICancellationToken> old;
  {
    std::lock_guard lock(fLock);
    old = std::move(fCancellationToken);
    fCancellationToken.reset();
  }
  if (old)
    old->Cancel();
}

std::shared_ptr<ICancellationToken> CancellationToken::Get() {
  std::lock_guard lock(fLock);
  // Created on first use and under the lock, so callers arriving together get the same token.
  if (!fCancellationToken)
    fCancellationToken = TCustomCancellationToken::Construct();
  return fCancellationToken;
}

// ---------------------------------------------------------------------------

namespace {

bool HasEnded(TTaskStatus pStatus) {
  return pStatus == TTaskStatus::Completed || pStatus == TTaskStatus::Canceled;
}

// Waits longer than this are treated as without limit (no clock overflow).
constexpr uint64_t kLongestTimedWait = uint64_t(1) << 40;

// How often a waiter looks at a token, which changes without telling anyone.
constexpr auto kTokenPollInterval = std::chrono::milliseconds(50);

} // namespace

TBasicWorkItem::TBasicWorkItem(std::shared_ptr<ICancellationIndicator> pCancellationToken,
                               TWorkDoneEvent pOnWorkDone)
    : fCancellationToken(std::move(pCancellationToken)), fOnWorkDone(std::move(pOnWorkDone)) {}

TWorkDoneEvent TBasicWorkItem::GetOnWorkDone() const {
  std::lock_guard lock(fEventLock);
  return fOnWorkDone;
}

void TBasicWorkItem::SetOnWorkDone(TWorkDoneEvent pOnWorkDone) {
  std::lock_guard lock(fEventLock);
  fOnWorkDone = std::move(pOnWorkDone);
}

// Returns false when the item is Canceled and another status is asked for. Completed is not final
// in this way: it can still become Canceled.
bool TBasicWorkItem::StoreStatus(TTaskStatus pStatus) {
  {
    // Check and store share one lock, so a late Running or Completed cannot overwrite a Canceled
    // set in between. It also keeps a waiter from missing the change between testing its condition
    // and going to sleep.
    std::lock_guard lock(fStatusLock);
    TTaskStatus current = fStatus.load(std::memory_order_acquire);
    if (current == TTaskStatus::Canceled && pStatus != TTaskStatus::Canceled)
      return false;
    fStatus.store(pStatus, std::memory_order_release);
  }
  fStatusChanged.notify_all();
  return true;
}

// More than a read: a cancelled token moves the item to Canceled here, which wakes its waiters.
// Must not be called with fStatusLock held, since StoreStatus locks it.
TTaskStatus TBasicWorkItem::GetStatus() {
  if (fCancellationToken && fCancellationToken->IsCancellationRequested() &&
      fStatus.load(std::memory_order_acquire) != TTaskStatus::Canceled)
    SetStatus(TTaskStatus::Canceled);
  return fStatus.load(std::memory_order_acquire);
}

void TBasicWorkItem::SetStatus(TTaskStatus pStatus) {
  if (pStatus == TTaskStatus::Canceled) {
    // Terminate is left out when the item is Canceled already. It stores through StoreStatus, not
    // through this method, so the two do not recurse.
    if (fStatus.load(std::memory_order_acquire) != TTaskStatus::Canceled)
      Terminate();
    StoreStatus(TTaskStatus::Canceled);
    return;
  }
  StoreStatus(pStatus);
}

void TBasicWorkItem::Terminate() {
  StoreStatus(TTaskStatus::Canceled);
}

// Looks at status and token without storing anything, so unlike GetStatus it wakes nobody.
bool TBasicWorkItem::IsCancellationRequested() const {
  return fStatus.load(std::memory_order_acquire) == TTaskStatus::Canceled ||
         (fCancellationToken && fCancellationToken->IsCancellationRequested());
}

// Blocks for as long as the item is paused. The 100 ms limit makes the loop ask GetStatus again,
// because a token cancelled during the pause sends no notification.
bool TBasicWorkItem::CheckCanceled() {
  while (GetStatus() == TTaskStatus::Paused)
    WaitForStatusChange(100);
  return GetStatus() == TTaskStatus::Canceled;
}

void TBasicWorkItem::WaitForStatusChange(uint64_t pMs) {
  std::unique_lock lock(fStatusLock);
  // The comparison starts from the status found here. A change made just before the lock was taken
  // goes unnoticed and the wait lasts the full pMs, so callers pass a short time and check again
  // in a loop.
  TTaskStatus before = fStatus.load(std::memory_order_acquire);
  fStatusChanged.wait_for(lock, std::chrono::milliseconds(pMs),
                          [&] { return fStatus.load(std::memory_order_acquire) != before; });
}

bool TBasicWorkItem::WaitFor(uint64_t pTimeoutMs) {
  using Clock = std::chrono::steady_clock;
  // From 2^40 ms, about 34 years, the wait counts as unlimited; adding such a value to the clock
  // could overflow.
  bool limited = pTimeoutMs < kLongestTimedWait;
  Clock::time_point deadline =
      limited ? Clock::now() + std::chrono::milliseconds(pTimeoutMs) : Clock::time_point::max();
  while (true) {
    // GetStatus applies a cancelled token; it takes fStatusLock itself.
    if (HasEnded(GetStatus()))
      return true;
    Clock::time_point now = Clock::now();
    // Tested after the status, so an item that ended right at the deadline still gives true, and a
    // time-out of 0 is a single look.
    if (limited && now >= deadline)
      return false;
    // With a token, each sleep is cut to 50 ms: a time-out of 120 sleeps about 50, 50 and 20 ms,
    // then returns false.
    Clock::time_point wake = deadline;
    if (fCancellationToken)
      wake = std::min(deadline, now + kTokenPollInterval);
    std::unique_lock lock(fStatusLock);
    auto ended = [&] { return HasEnded(fStatus.load(std::memory_order_acquire)); };
    if (wake == Clock::time_point::max())
      fStatusChanged.wait(lock, ended);
    else
      fStatusChanged.wait_until(lock, wake, ended);
  }
}

// A canceled item gets no completion at all, neither WorkDone nor the event.
void TBasicWorkItem::Finished() {
  if (GetStatus() == TTaskStatus::Canceled)
    return;
  if (FireOnWorkDoneSynchronized() && !TDispatcher::IsMainThread()) {
    // The queued call holds the item, so it lives until the call has run.
    // It does not go through Finished again: without a dispatcher the call
    // runs at once on this thread, which is still not the main thread.
    std::shared_ptr<TBasicWorkItem> self = SharedSelf<TBasicWorkItem>();
    // The status is asked again inside the call, as the item may be canceled while it sits in the
    // queue.
    TDispatcher::Queue([self] {
      if (self->GetStatus() != TTaskStatus::Canceled)
        self->RunCompletion();
    });
    return;
  }
  RunCompletion();
}

void TBasicWorkItem::RunCompletion() {
  WorkDone();
  // Works on a copy of the event, so the handler runs without fEventLock and may itself replace
  // the event.
  if (TWorkDoneEvent event = GetOnWorkDone())
    event(SharedSelf<IWorkItem>());
}

// ---------------------------------------------------------------------------

TAsyncProcedure::TAsyncProcedure(TProc pMethod,
                                 std::shared_ptr<ICancellationIndicator> pCancellationToken,
                                 TProc pOnWorkDone)
    : TBasicWorkItem(std::move(pCancellationToken)), fProcedure(std::move(pMethod)),
      fWorkDone(std::move(pOnWorkDone)) {
  // Tests the member, because pMethod has been moved from by now.
  if (!fProcedure)
    throw EArgumentNilException("pMethod");
}

std::shared_ptr<TAsyncProcedure>
TAsyncProcedure::Create(TProc pMethod, std::shared_ptr<ICancellationIndicator> pCancellationToken,
                        TProc pOnWorkDone) {
  return std::make_shared<TAsyncProcedure>(std::move(pMethod), std::move(pCancellationToken),
                                           std::move(pOnWorkDone));
}

std::shared_ptr<TAsyncProcedure>
TAsyncProcedure::CreateNoAdd(TProc pMethod,
                             std::shared_ptr<ICancellationIndicator> pCancellationToken,
                             TWorkDoneEvent pOnWorkDone, int64_t pTag) {
  // Leaves the completion procedure empty and sets the event instead, which receives the item and
  // can read the tag.
  auto item = std::make_shared<TAsyncProcedure>(std::move(pMethod), std::move(pCancellationToken));
  item->SetOnWorkDone(std::move(pOnWorkDone));
  item->SetTag(pTag);
  return item;
}

std::shared_ptr<IWorkItem> TAsyncProcedure::CreateAndQueue(
    TProc pMethod, std::shared_ptr<ICancellationIndicator> pCancellationToken, TProc pOnWorkDone) {
  std::shared_ptr<IWorkItem> item =
      Create(std::move(pMethod), std::move(pCancellationToken), std::move(pOnWorkDone));
  TWorkerPool::GlobalInstance()->AddWorkItem(item, TPriority::Normal);
  return item;
}

// Pause and cancellation are looked at once, before the procedure; later ones do not interrupt it.
void TAsyncProcedure::DoWork() {
  if (!CheckCanceled())
    fProcedure();
}

void TAsyncProcedure::WorkDone() {
  if (fWorkDone)
    fWorkDone();
}

// ---------------------------------------------------------------------------

TDelayedProcedure::TDelayedProcedure(TThreadProcedure pMethod, int pDelay,
                                     bool pExecuteAsynchronous,
                                     std::shared_ptr<ICancellationIndicator> pCancellationToken)
    : TBasicWorkItem(std::move(pCancellationToken)), fDelay(pDelay), fMethod(std::move(pMethod)),
      fExecuteAsynchronous(pExecuteAsynchronous) {
  if (!fMethod)
    throw EArgumentNilException("pMethod");
  // Makes Finished run the completion on its calling thread instead of queueing it.
  SetFireOnWorkDoneSynchronized(false);
}

std::shared_ptr<IWorkItem>
TDelayedProcedure::CreateAndQueue(TThreadProcedure pMethod, int pDelay, bool pExecuteAsynchronous,
                                  std::shared_ptr<ICancellationIndicator> pCancellationToken) {
  std::shared_ptr<IWorkItem> item = std::make_shared<TDelayedProcedure>(
      std::move(pMethod), pDelay, pExecuteAsynchronous, std::move(pCancellationToken));
  TWorkerPool::GlobalInstance()->AddWorkItem(item, TPriority::Normal);
  return item;
}

std::shared_ptr<IWorkItem>
TDelayedProcedure::CreateAndQueue(TThreadProcedure pMethod,
                                  std::shared_ptr<ICancellationIndicator> pCancellationToken) {
  return CreateAndQueue(std::move(pMethod), 0, true, std::move(pCancellationToken));
}

// Returns true when the item is canceled and the caller should give up. A cancelled token does not
// wake the wait, so it may be noticed only at the end of the slice; cutting the delay into slices
// bounds that lag.
bool TDelayedProcedure::WaitSlice(int pMs) {
  // A pause or a resume wakes the wait early; the slice still lasts its full
  // length (the time paused in it included), so no wake-up shortens the delay.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(pMs);
  for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
    if (GetStatus() == TTaskStatus::Canceled)
      return true;
    // Rounds up, since 0.4 ms left would otherwise become a wait of 0 and the loop would spin
    // until the end.
    WaitForStatusChange(
        static_cast<uint64_t>(std::chrono::ceil<std::chrono::milliseconds>(end - now).count()));
  }
  // Holds a pause that lasts past the slice.
  return CheckCanceled();
}

void TDelayedProcedure::DoWork() {
  // Whole slices come first, then the remainder: a delay of 2.5 slices gives two passes of the
  // loop and one half slice. Zero or a negative delay skips the wait.
  if (fDelay > 0) {
    // A cancellation ends the wait at once; a pause is held after the slice.
    for (int slice = 0; slice < fDelay / kDelaySlice; ++slice)
      if (WaitSlice(kDelaySlice))
        return;
    if (fDelay % kDelaySlice > 0 && WaitSlice(fDelay % kDelaySlice))
      return;
  }
  if (fExecuteAsynchronous) {
    if (!CheckCanceled())
      fMethod();
    return;
  }
  // The captured reference keeps the item alive until the queued call has run. DoWork can return
  // before that, so its return does not mean fMethod was called.
  std::shared_ptr<TDelayedProcedure> self = SharedSelf<TDelayedProcedure>();
  TDispatcher::Queue([self] {
    while (self->GetStatus() == TTaskStatus::Paused)
      self->WaitForStatusChange(100);
    if (self->GetStatus() != TTaskStatus::Canceled)
      self->fMethod();
  });
}

} // namespace norvane
