/*
 * Puts a closure into a shared, immutable wrapper and returns a lambda that dispatches to it.
 */
#include "concurrency/NotifyEvent.h"

namespace norvane {
namespace {

TNotifyEvent EventOf(std::shared_ptr<const TDefaultNotifyEventWrapper> pWrapper) {
  // Copies of the event share this one wrapper, and so the closure's captured state.
  return [wrapper = std::move(pWrapper)](TObject* pSender) { wrapper->Dispatch(pSender); };
}

} // namespace

TNotifyEvent MakeNotifyEvent(std::function<void()> pProc) {
  // An empty pProc still gives a non-empty event; firing it does nothing.
  return EventOf(std::make_shared<const TDefaultNotifyEventWrapper>(
      TDefaultNotifyEventWrapper::TClosureNoParam(std::move(pProc))));
}

TNotifyEvent MakeNotifyEventWithSender(std::function<void(TObject*)> pProc) {
  return EventOf(std::make_shared<const TDefaultNotifyEventWrapper>(
      TDefaultNotifyEventWrapper::TClosureObjectParam(std::move(pProc))));
}

} // namespace norvane
