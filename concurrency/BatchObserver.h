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
                                        TElementOperation pOperation,
                                        uint64_t pFirstSequence) = 0;
};

/// Tells pObservers' observers of a run: in one call to each batch
/// observer, one value at a time to the others. Sequence numbers as for
/// IBatchObserver; an observer's exception is reported and the others are
/// still told, as TObservable::NotifyObservers does.
template <typename T>
void NotifyObserversOfRun(TObservable<T>& pObservers, const T* pValues, size_t pCount,
                          TElementOperation pOperation, uint64_t pFirstSequence) {
  if (pCount == 0 || pObservers.GetCount() == 0)
    return;
  const auto told = [](const auto& pTell) {
    try {
      pTell();
    } catch (...) {
      HandleApplicationException(std::current_exception(), "TObservable.NotifyObservers");
    }
  };
  for (const std::shared_ptr<IObserver<T>>& observer : pObservers.ToArray()) {
    if (auto* batch = dynamic_cast<IBatchObserver<T>*>(observer.get())) {
      told([&] { batch->UpdateElementsInSequence(pValues, pCount, pOperation, pFirstSequence); });
    } else {
      for (size_t i = 0; i < pCount; ++i)
        told([&] { observer->UpdateElementInSequence(pValues[i], pOperation, pFirstSequence + i); });
    }
  }
}

} // namespace norvane
