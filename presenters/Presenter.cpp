/*
 * Treats id arrays as small ordered sets searched linearly, and answers two questions about items
 * by following parent links and reading state flags, keeping no state of its own.
 */
#include "presenters/Presenter.h"

#include <algorithm>

namespace norvane {

bool PresenterIDsContain(const TPresenterIDs& pIDs, const TPresenterID& pID) {
  return std::find(pIDs.begin(), pIDs.end(), pID) != pIDs.end();
}

void PresenterIDsAdd(TPresenterIDs& pIDs, const TPresenterID& pID) {
  if (!PresenterIDsContain(pIDs, pID))
    pIDs.push_back(pID);
}

TPresenterIDs IntersectPresenterIDs(const TPresenterIDs& pA, const TPresenterIDs& pB) {
  TPresenterIDs result;
  for (const TPresenterID& id : pA)
    if (PresenterIDsContain(pB, id))
      result.push_back(id);
  return result;
}

// Repeated ids survive: {a, b, a} without {b} gives {a, a}.
TPresenterIDs ExceptPresenterIDs(const TPresenterIDs& pA, const TPresenterIDs& pB) {
  TPresenterIDs result;
  for (const TPresenterID& id : pA)
    if (!PresenterIDsContain(pB, id))
      result.push_back(id);
  return result;
}

bool IsSameOrAncestor(const std::shared_ptr<IHierarchicalObject>& pAncestor,
                      const std::shared_ptr<IHierarchicalObject>& pItem) {
  // Two null pointers count as the same object; a null pAncestor matches nothing else, since the
  // walk below compares non-null parents only.
  if (pAncestor == pItem)
    return true;
  // Null when pItem is null or no element, so the loop is skipped and only identity could have
  // matched.
  auto element = std::dynamic_pointer_cast<IHierarchicalElement>(pItem);
  // A deep tree ends at its root element; the bound only guards a cycle.
  for (int depth = 0; element && depth < 100000; ++depth) {
    element = element->GetParent();
    if (element && std::static_pointer_cast<IHierarchicalObject>(element) == pAncestor)
      return true;
  }
  return false;
}

bool IsGoneObject(const std::shared_ptr<IHierarchicalObject>& pItem) {
  if (!pItem)
    return false;
  if (auto element = std::dynamic_pointer_cast<IHierarchicalElement>(pItem);
      element && element->GetFolderState().Contains(TFolderState::fsRemoving))
    return true;
  // An item without a root counts as still present.
  std::shared_ptr<IHierarchicalRoot> root = pItem->GetRoot();
  return root && root->GetRootState().Contains(TRootState::rsDisposed);
}

} // namespace norvane
