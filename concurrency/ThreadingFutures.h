// Futures: a function run on a worker pool whose value the caller waits for,
// with or without a time limit. A function that raised makes every read of
// the value raise the same exception; a wait that runs out reports TimedOut.
#pragma once

#include "concurrency/ThreadingPool.h"
#include "concurrency/ThreadingWorkItems.h"
#include "platform/Guid.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace norvane {

/// The value of background work. Thread-safe.
template <typename T> class IFuture {
public:
  static constexpr TGuid IID{"{D4F6E5CE-5CB9-4BED-8308-8F333C5A63B1}"};
  virtual ~IFuture() = default;
  /// Waits for the end. Returns the value; re-raises the function's exception;
  /// a future cancelled before its function ran returns T(). Blocking.
  virtual T GetValue() = 0;
  /// Waits at most pTimeout ms. Completed or Canceled with pValue set (a
  /// function's exception is re-raised instead), or TimedOut with pValue
  /// T() when the time ran out first. Blocking.
  virtual TTaskStatus TryGetValue(uint64_t pTimeout, T& pValue) = 0;
  virtual TTaskStatus GetStatus() = 0;
};

/// A work item that produces a T.
template <typename T> class TFuture : public TBasicWorkItem, public IFuture<T> {
public:
  using TFunc = std::function<T()>;

  explicit TFuture(std::shared_ptr<ICancellationIndicator> pCancellationIndicator = nullptr)
      : TBasicWorkItem(std::move(pCancellationIndicator)) {}

  /// A new future, not queued (queue its IWorkItem on a pool of your own).
  static std::shared_ptr<IFuture<T>>
  Construct(TFunc pFunction,
            std::shared_ptr<ICancellationIndicator> pCancellationIndicator = nullptr);
  /// A new future, queued with Normal on the global pool.
  static std::shared_ptr<IFuture<T>>
  CreateAndQueue(TFunc pFunction,
                 std::shared_ptr<ICancellationIndicator> pCancellationIndicator = nullptr);

  T GetValue() override {
    WaitFor();
    return GetResult();
  }

  TTaskStatus TryGetValue(uint64_t pTimeout, T& pValue) override {
    pValue = T();
    if (!WaitFor(pTimeout))
      return TTaskStatus::TimedOut;
    TTaskStatus status = GetStatus();
    pValue = GetResult();
    return status;
  }

  TTaskStatus GetStatus() override { return TBasicWorkItem::GetStatus(); }

protected:
  /// The value; re-raises a stored exception.
  virtual T GetResult() {
    std::lock_guard lock(fResultLock);
    if (fException)
      std::rethrow_exception(fException);
    return fResult;
  }
  void SetResult(T pValue) {
    std::lock_guard lock(fResultLock);
    fResult = std::move(pValue);
  }
  void SetException(std::exception_ptr pException) {
    std::lock_guard lock(fResultLock);
    fException = std::move(pException);
  }

private:
  std::mutex fResultLock;
  T fResult{};                   // Guarded by fResultLock.
  std::exception_ptr fException; // Guarded by fResultLock.
};

/// A future over a function object.
template <typename T> class TAnonymousFuture : public TFuture<T> {
public:
  TAnonymousFuture(typename TFuture<T>::TFunc pFunction,
                   std::shared_ptr<ICancellationIndicator> pCancellationIndicator)
      : TFuture<T>(std::move(pCancellationIndicator)), fFunction(std::move(pFunction)) {}

  /// Runs the function; its exception is kept for the readers and passed on
  /// to the worker, which reports it and marks the future Canceled.
  void DoWork() override {
    try {
      this->SetResult(fFunction());
    } catch (...) {
      this->SetException(std::current_exception());
      throw;
    }
  }

private:
  const typename TFuture<T>::TFunc fFunction;
};

template <typename T>
std::shared_ptr<IFuture<T>>
TFuture<T>::Construct(TFunc pFunction,
                      std::shared_ptr<ICancellationIndicator> pCancellationIndicator) {
  if (!pFunction)
    throw EArgumentNilException("pFunction");
  return std::make_shared<TAnonymousFuture<T>>(std::move(pFunction),
                                               std::move(pCancellationIndicator));
}

template <typename T>
std::shared_ptr<IFuture<T>>
TFuture<T>::CreateAndQueue(TFunc pFunction,
                           std::shared_ptr<ICancellationIndicator> pCancellationIndicator) {
  std::shared_ptr<IFuture<T>> future =
      Construct(std::move(pFunction), std::move(pCancellationIndicator));
  TWorkerPool::GlobalInstance()->AddWorkItem(std::dynamic_pointer_cast<IWorkItem>(future),
                                             TPriority::Normal);
  return future;
}

} // namespace norvane
