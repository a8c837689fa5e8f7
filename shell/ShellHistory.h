// The back/forward history of visited folders that the shell link mediator
// and the stand-alone shell controls keep (IVellShellHistory, TPidlHistory).
//
// A desktop-folder wrapper beside it would hand one data
// object to the shell for items of several folders; on this desktop the item
// collection (shell/ItemIdListCollection.h) gives that data itself
// (ToUriList), so there is no wrapper.
#pragma once

#include "platform/Guid.h"
#include "shell/ItemIdList.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norvane {

/// A history of item id lists with a current position (an interface
/// without identifier: found by type, not by GUID).
class IVellShellHistory {
public:
  virtual ~IVellShellHistory() = default;
  /// The current entry; nullptr while the history is empty.
  virtual TItemIdListPtr CurrentItemIDList() = 0;
  virtual int Count() = 0;
  /// -1 while empty.
  virtual int Position() = 0;
  /// Sets the position as it is (no check).
  virtual void SetPosition(int pPosition) = 0;
  /// Adds a visited folder: it replaces the current entry when it is the
  /// same folder or the current one is gone, and drops every entry after
  /// the current one. No item or an invalid one is ignored.
  virtual void Add(const TItemIdListPtr& pItemIdList) = 0;
  virtual void Clear() = 0;
  /// Whether moving by pDelta (negative: back) stays inside the history.
  virtual bool IsMovePossible(int pDelta) = 0;
  /// Moves up to pSteps back or forward, stopping at either end (none for
  /// pSteps <= 0).
  virtual void MoveBack(int pSteps) = 0;
  virtual void MoveForward(int pSteps) = 0;
};

/// The history of the shell controls. Thread-safe per operation (a lock
/// guards the list); a sequence of operations belongs to the main thread.
class TPidlHistory : public IVellShellHistory {
public:
  TItemIdListPtr CurrentItemIDList() override;
  int Count() override;
  int Position() override;
  void SetPosition(int pPosition) override;
  void Add(const TItemIdListPtr& pItemIdList) override;
  void Clear() override;
  /// False while empty; back by |delta| needs Position >= |delta|; forward
  /// by delta needs Count - Position - 1 >= delta.
  bool IsMovePossible(int pDelta) override;
  void MoveBack(int pSteps) override;
  void MoveForward(int pSteps) override;
  /// The display path of an entry (for history menus); empty for a bad index.
  std::string GetPaths(int pIndex);

private:
  std::mutex fLock;
  std::vector<TItemIdListPtr> fEntries; // Guarded by fLock.
  int fPosition = -1;                   // Guarded by fLock.
};

} // namespace norvane
