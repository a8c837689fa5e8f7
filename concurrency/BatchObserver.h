// Runs of changes told at once. A source that makes many changes in a row
// (a search adds a batch of thousands of matches) may hand them to an
// observer that can take them together in one call: the observer then
// queues them all before it acts (a list presenter asks the GUI thread once
// per run, not once per value, so the first batch it applies holds the whole
// run). For every other observer the run is told one value at a time.
#pragma once

#include "concurrency/GenericsObservable.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

namespace norvane {

/// An observer that also takes a run of changes: pCount values, all with
/// pOperation, numbered pFirstSequence, pFirstSequence + 1, ... in their
/// order. The same as one UpdateElementInSequence per value, in order.
template <typename T> class IBatchObserver {
public:
  virtual ~IBatchObserver() = default;
  virtual void UpdateElementsInSequence(const T* pValues, size_t pCount,
                                        TElementOperation pOperation, uint64_t pFirstSequence) = 0;
};

/// Runs pTell; an exception it raises is reported, so that the observers
/// after it are still told, as TObservable::NotifyObservers does.
template <typename F> void TellObserverReporting(F&& pTell) {
  try {
    pTell();
  } catch (...) {
    HandleApplicationException(std::current_exception(), "TObservable.NotifyObservers");
  }
}

/// Tells one observer of a run: in one call when it is a batch observer,
/// one value at a time otherwise, each call's exception reported.
template <typename T>
void TellObserverOfRun(IObserver<T>& pObserver, const T* pValues, size_t pCount,
                       TElementOperation pOperation, uint64_t pFirstSequence) {
  if (auto* batch = dynamic_cast<IBatchObserver<T>*>(&pObserver)) {
    TellObserverReporting(
        [&] { batch->UpdateElementsInSequence(pValues, pCount, pOperation, pFirstSequence); });
    return;
  }
  for (size_t i = 0; i < pCount; ++i)
    TellObserverReporting(
        [&] { pObserver.UpdateElementInSequence(pValues[i], pOperation, pFirstSequence + i); });
}

/// Tells pObservers' observers of a run: in one call to each batch
/// observer, one value at a time to the others. Sequence numbers as for
/// IBatchObserver.
template <typename T>
void NotifyObserversOfRun(TObservable<T>& pObservers, const T* pValues, size_t pCount,
                          TElementOperation pOperation, uint64_t pFirstSequence) {
  if (pCount == 0 || pObservers.GetCount() == 0)
    return;
  for (const std::shared_ptr<IObserver<T>>& observer : pObservers.ToArray())
    TellObserverOfRun(*observer, pValues, pCount, pOperation, pFirstSequence);
}

} // namespace norvane
