// Notify events: the handler type that controls and components call with
// their sender, and the wrappers that turn a plain closure into one.
#pragma once

#include "concurrency/Core.h"

#include <functional>
#include <memory>
#include <utility>

namespace norvane {

/// A handler that is called with the object that fires it. Empty when no
/// handler is set.
using TNotifyEvent = std::function<void(TObject* pSender)>;

/// Holds one closure and calls it when the event fires: the closure that takes
/// the sender when set, else the one without parameters, else the function
/// whose result is ignored. Immutable after creation, so it may fire on any
/// thread at once (as thread-safe as its closure).
template <typename TResult, typename TSender> class TNotifyEventWrapper : public TObject {
public:
  using TClosureObjectParam = std::function<void(TSender)>;
  using TClosureNoParam = std::function<void()>;
  using TFuncNoParam = std::function<TResult()>;

  explicit TNotifyEventWrapper(TClosureObjectParam pClosure)
      : fClosureObjectParam(std::move(pClosure)) {}
  explicit TNotifyEventWrapper(TClosureNoParam pClosure) : fClosureNoParam(std::move(pClosure)) {}
  explicit TNotifyEventWrapper(TFuncNoParam pFunction) : fFuncNoParam(std::move(pFunction)) {}

  /// The event fired with pSender. An exception of the closure reaches the
  /// caller.
  void Dispatch(TSender pSender) const {
    if (fClosureObjectParam)
      fClosureObjectParam(pSender);
    else if (fClosureNoParam)
      fClosureNoParam();
    else if (fFuncNoParam)
      (void)fFuncNoParam();
  }

private:
  const TClosureObjectParam fClosureObjectParam;
  const TClosureNoParam fClosureNoParam;
  const TFuncNoParam fFuncNoParam;
};

/// The wrapper the program's notify events use.
using TDefaultNotifyEventWrapper = TNotifyEventWrapper<bool, TObject*>;

/// A notify event that calls pProc and ignores the sender. The event owns its
/// wrapper: the wrapper lives as long as any copy of the event, so no
/// process-wide list has to keep every wrapper until exit. Thread-safe.
TNotifyEvent MakeNotifyEvent(std::function<void()> pProc);

/// A notify event that calls pProc with the sender that fires it.
/// Thread-safe.
TNotifyEvent MakeNotifyEventWithSender(std::function<void(TObject*)> pProc);

} // namespace norvane
