/*
 * Keeps view states under the address of the most derived object, so references through different
 * base classes find the same entry; the map does not keep items alive.
 */
#include "model/ViewStateProvider.h"

namespace norvane {

void TViewStateProvider::SetStates(const IMetaDataFormatter& pItem, TViewStates pStates) {
  std::lock_guard lock(fLock);
  fStatesInView[dynamic_cast<const void*>(&pItem)] = pStates;
}

bool TViewStateProvider::HasViewState(IMetaDataFormatter& pItem, TViewState pState) {
  std::lock_guard lock(fLock);
  auto found = fStatesInView.find(dynamic_cast<const void*>(&pItem));
  return found != fStatesInView.end() && found->second.Contains(pState);
}

} // namespace norvane
