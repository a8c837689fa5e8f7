// A snapshot of the states of a view's items (selected, checked, ...), taken
// on the GUI thread, that an export or a file operation asks from its worker
// thread afterwards without touching the view.
#pragma once

#include "foundation/ItemModelTypes.h"
#include "platform/Enums.h"
#include "shell/ShellTypes.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace norvane {

using TViewStates = TEnumSet<TViewState>;

/// The states by item identity (the address of the whole object). Filled
/// once, then read from any thread. Thread-safe.
class TViewStateProvider : public IViewStateProvider {
public:
  /// Records pStates for pItem (replacing what was recorded).
  void SetStates(const IMetaDataFormatter& pItem, TViewStates pStates);
  /// The recorded states contain pState; false for an item not recorded.
  bool HasViewState(IMetaDataFormatter& pItem, TViewState pState) override;

private:
  std::mutex fLock;
  std::unordered_map<const void*, TViewStates> fStatesInView; // Guarded by fLock.
};

} // namespace norvane
