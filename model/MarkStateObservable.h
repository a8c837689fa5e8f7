// The observable of mark states: a list presenter tells its observers (the
// status presenter) that items were checked, unchecked, selected or
// deselected, so that the counts in the status bar follow.
#pragma once

#include "concurrency/GenericsObservable.h"
#include "foundation/ItemModelTypes.h"

#include <memory>

namespace norvane {

/// The observers of mark-state changes.
using IMarkStateObserver = IObserver<TMarkState>;
/// The observer set a presenter keeps for its mark states.
using TMarkStateObservable = TObservable<TMarkState>;

/// Offered by a presenter whose items can be checked and selected (found by
/// a dynamic cast); it hands out its observer set.
class IMarkStateObservable {
public:
  static constexpr TGuid IID{"{0BFD1C0D-4E04-4D78-9E4B-D6D2D4CD75C6}"};
  virtual ~IMarkStateObservable() = default;
  /// The presenter's observers of mark states; never nullptr. Thread-safe.
  virtual std::shared_ptr<IObservable<TMarkState>> GetMarkStateObservable() = 0;
};

} // namespace norvane
