// The item-to-node map of a list presenter (TFolderDataTreeNodeMapper): which
// tree node shows which item. Nodes enter it right after they are made and
// leave it through the tree's free-node event, so it only ever holds items
// whose nodes exist. Workers read it (shared lock); the GUI thread writes it.
//
// Also the node data every list presenter's tree carries (TNodeItem).
#pragma once

#include "concurrency/Core.h"
#include "concurrency/ThreadUtils.h"
#include "foundation/ItemModelTypes.h"
#include "model/HierarchicalInterfaces.h"
#include "presenters/detail/IdentityMap.h"
#include "shell/ShellTypes.h"
#include "ui/VirtualStringTree.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace norvane {

/// The data of a list presenter's node: the item shown, and the sequence
/// number of the last change applied to it (a later-arriving older change
/// is skipped). The item is kept as the item interface the view models take,
/// so that painting and sorting a row need no cast.
struct TNodeItem {
  std::shared_ptr<IHierarchicalObject> Item;
  uint64_t Sequence = 0;
};

/// The identity of an item: the address of the whole object, whichever of
/// its interfaces the pointer is.
inline const void* ItemIdentity(const IMetaDataFormatter* pItem) {
  return pItem ? dynamic_cast<const void*>(pItem) : nullptr;
}

/// The map. Create it with the tree it watches (the tree must have no
/// OnFreeNode of its own and carry TNodeItem data); Dispose before the tree
/// goes.
class TFolderDataTreeNodeMapper : public TDisposableObject {
public:
  /// EInvalidOperation when the tree has an OnFreeNode handler already.
  explicit TFolderDataTreeNodeMapper(TVirtualStringTree& pControl);
  ~TFolderDataTreeNodeMapper() override;

  /// Thread-safe (shared lock).
  bool TryGetValue(const IMetaDataFormatter* pItem, TVirtualNode*& pNode) const;
  bool ContainsKey(const IMetaDataFormatter* pItem) const;
  size_t Count() const;
  /// GUI thread (exclusive lock).
  void Add(const IMetaDataFormatter* pItem, TVirtualNode* pNode);
  /// Clears the tree when the map holds entries (the free-node event empties
  /// the map). GUI thread.
  void Reset();
  /// Reset, then unhooks the tree. GUI thread; a second call does nothing.
  void Dispose() override;

  /// Whether the view shows pItem in the state: an unmapped item is only
  /// vsExpandable, a mapped one vsVisible; the other states are the node's.
  /// On a worker the tree is asked through a queued call whose answer the
  /// worker awaits until it comes or pCancel reports cancellation (then
  /// false); the GUI thread never waits for it. ENotImplemented for a state
  /// outside the six.
  bool GetStateInView(const IMetaDataFormatter* pItem, TViewState pViewState,
                      std::shared_ptr<ICancellationIndicator> pCancel = nullptr);

  /// Bytes the map holds (tables and entries), for the measurements.
  size_t BytesHeld() const;

private:
  /// The state of the node of the item with identity pKey (an address
  /// only compared, never followed: the item may be gone meanwhile).
  bool NodeState(const void* pKey, TViewState pViewState);

  TVirtualStringTree* fControl; // GUI thread; nullptr after Dispose.
  mutable TSlimReaderWriterLock fLock;
  detail::TIdentityMap fMap; // Guarded by fLock.
  /// Whether Dispose ran; the queued tree questions check it.
  std::shared_ptr<std::atomic<bool>> fDisposed = std::make_shared<std::atomic<bool>>(false);
};

} // namespace norvane
