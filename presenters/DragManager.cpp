/*
 * Carries drags out of and onto the result views, from key states and file lists to the copy or
 * move itself. TDragManager follows the cursor: DragOver finds a drop target for the item below
 * it, keeps that target while the item stays the same, and remembers the last accepted effect and
 * keys. PerformDragDrop then uses these remembered values, hands the data to the target, refreshes
 * the views and clears the drag's state. TFolderDropTarget is the target for local folders; it
 * must see DragEnter before DragOver, since the effects on offer are stored there.
 */
#include "presenters/DragManager.h"

#include "foundation/IODirectory.h"
#include "ntfs/MftRoot.h"
#include "presenters/views/ItemDialogs.h"
#include "platform/Diagnostics.h"
#include "settings/DiskSpaceOptions.h"
#include "ui/Clipboard.h"

#include <QMimeData>
#include <QPoint>
#include <algorithm>
#include <exception>

namespace norvane {

// Combines the bits by or: the left button with Shift gives 1 | 4 = 5, the right button with Ctrl
// 2 | 8 = 10.
uint32_t DragKeyState(Qt::MouseButtons pButtons, Qt::KeyboardModifiers pModifiers) {
  uint32_t state = 0;
  if (pButtons.testFlag(Qt::LeftButton))
    state |= cKeyLeftButton;
  if (pButtons.testFlag(Qt::RightButton))
    state |= cKeyRightButton;
  if (pButtons.testFlag(Qt::MiddleButton))
    state |= cKeyMiddleButton;
  if (pModifiers.testFlag(Qt::ShiftModifier))
    state |= cKeyShift;
  if (pModifiers.testFlag(Qt::ControlModifier))
    state |= cKeyControl;
  if (pModifiers.testFlag(Qt::AltModifier))
    state |= cKeyAlt;
  return state;
}

namespace {

/// A path a file manager can open: absolute and native (entries of an image
/// that is not mounted have none).
bool IsLocalPath(const std::string& pPath) {
  return !pPath.empty() && pPath.front() == '/';
}

/// Whether pInner is pOuter or lies below it.
bool IsSameOrBelow(std::string_view pInner, std::string_view pOuter) {
  // Trailing slashes go, so that "/data/" compares like "/data"; the size test keeps the root "/"
  // from becoming empty.
  while (pOuter.size() > 1 && pOuter.back() == '/')
    pOuter.remove_suffix(1);
  if (pInner == pOuter || pOuter == "/")
    return true;
  // The slash right after the prefix matters: "/data/photos" starts with "/data/ph" but does not
  // lie below it.
  return pInner.size() > pOuter.size() && pInner.starts_with(pOuter) &&
         pInner[pOuter.size()] == '/';
}

} // namespace

QMimeData* DragDataOfItems(const std::vector<std::shared_ptr<IHierarchicalObject>>& pItems) {
  std::vector<std::string> paths;
  for (const std::shared_ptr<IHierarchicalObject>& item : pItems)
    if (item) {
      // An index read from a volume shows some names escaped: the drag
      // carries the real ones, and leaves out an entry that no file is.
      const std::string shown = item->GetFullPath();
      std::string path;
      // The shown path is tested first; only a local one is translated to its real name.
      if (IsLocalPath(shown) && NativePathOfIndexEntry(item->GetRoot(), shown, path))
        paths.push_back(std::move(path));
    }
  if (paths.empty())
    return nullptr;
  auto* data = new QMimeData();
  PutClipboardItems(*data, FileListClipboardItems(paths, false));
  return data;
}

// --- The folder's drop target ------------------------------------------------------------

TFolderDropTarget::TFolderDropTarget(std::string pFolder, TRunner pRunner)
    : fFolder(std::move(pFolder)), fRunner(pRunner ? std::move(pRunner) : &RunFileOperation) {}

// With copy and move offered (3), no key gives copy (1) and Shift gives move (2). If only move is
// offered, no key or Ctrl alone also gives move; Shift with only copy offered gives 0.
uint32_t TFolderDropTarget::ChooseEffect(uint32_t pKeyState, uint32_t pAllowed) const {
  const bool shift = pKeyState & cKeyShift;
  const bool control = pKeyState & cKeyControl;
  if (shift && control)
    return 0; // a link: the file operation makes none
  if (shift)
    return pAllowed & cEffectMove;
  if (pAllowed & cEffectCopy)
    return cEffectCopy;
  return pAllowed & cEffectMove;
}

std::vector<std::string> TFolderDropTarget::FilesOf(const QMimeData& pData) const {
  std::unique_ptr<IVellClipboard> clipboard = ClipboardOfMimeData(pData);
  std::vector<std::string> files;
  // Unreadable clipboard data counts as no files, so the drag is refused and no exception leaves
  // the drag handling.
  try {
    files = GetFileNamesFromClipboard(*clipboard);
  } catch (const std::exception& e) {
    DebugLog(std::string("TFolderDropTarget.FilesOf: ") + e.what());
    return {};
  }
  // One unsuitable file refuses the whole drop, so nothing is moved by halves. The folder is the
  // inner path here: "/a" cannot go into "/a/b", while "/a/b/c" can.
  for (const std::string& file : files)
    if (!IsLocalPath(file) || IsSameOrBelow(fFolder, file))
      return {};
  return files;
}

bool TFolderDropTarget::DragEnter(const QMimeData& pData, uint32_t pKeyState, const QPoint& pPoint,
                                  uint32_t& pEffect) {
  // pEffect comes in as the set of offered effects and DragOver overwrites it with the chosen one,
  // so the set is saved first.
  fAllowed = pEffect;
  fAccepts = !FilesOf(pData).empty();
  return DragOver(pKeyState, pPoint, pEffect);
}

bool TFolderDropTarget::DragOver(uint32_t pKeyState, const QPoint&, uint32_t& pEffect) {
  pEffect = fAccepts ? ChooseEffect(pKeyState, fAllowed) : 0;
  return pEffect != 0;
}

void TFolderDropTarget::DragLeave() {
  fAccepts = false;
  fAllowed = 0;
}

bool TFolderDropTarget::Drop(const QMimeData& pData, uint32_t pKeyState, const QPoint&,
                             uint32_t& pEffect) {
  // The files are read again from the dropped data instead of relying on fAccepts from DragEnter.
  const std::vector<std::string> files = FilesOf(pData);
  // The effect the drag ended with when it is a single one (the user's drop
  // menu chose it), else the keys' choice among those offered.
  uint32_t effect = pEffect;
  // A lone copy (1) or move (2) is taken as it is. A set such as 7 leaves the choice to the keys:
  // Shift makes it 2, no key 1.
  if (effect != cEffectCopy && effect != cEffectMove)
    effect = ChooseEffect(pKeyState, pEffect);
  fAccepts = false;
  if (files.empty() || effect == 0) {
    pEffect = 0;
    return false;
  }
  const TVellOperationType operation =
      effect == cEffectMove ? TVellOperationType::otMove : TVellOperationType::otCopy;
  if (!fRunner(operation, files, fFolder)) {
    pEffect = 0;
    return false;
  }
  pEffect = effect;
  return true;
}

bool TFolderDropTarget::RunFileOperation(TVellOperationType pOperation,
                                         const std::vector<std::string>& pFiles,
                                         const std::string& pFolder) {
  TVellFileOperation operation;
  operation.Operation = pOperation;
  operation.Destination = pFolder;
  // Because of soAsync the operation may still be running when Execute returns.
  operation.Options = {TOperationOption::soAllowUndo, TOperationOption::soNoConfirmMkDir,
                       TOperationOption::soAsync};
  operation.SourceFiles().AddStrings(pFiles);
  return operation.Execute();
}

// --- The drag manager ----------------------------------------------------------------------

TDragManager::TDragManager(TRefreshableQuery pOnGetDefaultRefreshable,
                           TDropTargetFactory pDropTargets)
    : fOnGetDefaultRefreshable(std::move(pOnGetDefaultRefreshable)),
      fDropTargets(pDropTargets ? std::move(pDropTargets) : &DefaultDropTarget) {}

std::shared_ptr<IVellDropTarget>
TDragManager::DefaultDropTarget(const std::shared_ptr<IHierarchicalObject>& pItem) {
  if (!pItem || !pItem->IsFolder())
    return nullptr;
  std::string path = pItem->GetFullPath();
  if (!IsLocalPath(path) || !DirectoryExistsNT(path))
    return nullptr;
  return std::make_shared<TFolderDropTarget>(std::move(path));
}

// One gone item drops the whole list, so the loops over the dragged items need no test of their
// own.
void TDragManager::ForgetGoneDraggedItems() {
  if (std::any_of(fDraggedItems.begin(), fDraggedItems.end(), &IsGoneObject))
    fDraggedItems.clear();
}

bool TDragManager::DragOver(const QMimeData* pData, IDropTargetProvider* pDefault,
                            const std::shared_ptr<IHierarchicalObject>& pTargetItem,
                            uint32_t pKeyState, const QPoint& pPoint, uint32_t& pEffect) {
  if (!TVELLDiskSpaceGlobalOptions::Instance().GetEnableDragDrop()) {
    DragLeave();
    return false;
  }
  ForgetGoneDraggedItems();
  if (pTargetItem && std::find(fDraggedItems.begin(), fDraggedItems.end(), pTargetItem) !=
                         fDraggedItems.end()) {
    DragLeave(); // no drop onto itself
    pEffect = 0;
    return false;
  }
  // Away from any item the old target is left on each call, so pDefault is asked anew for its
  // target every time.
  if (!pTargetItem) {
    DragLeave();
    if (!pDefault) {
      fDropItem.reset();
      pEffect = 0;
      return false;
    }
  }
  // Only the same item with a live target skips this block and its DragEnter. An item that gave no
  // target is asked again on the next move.
  if (!(pTargetItem && pTargetItem == fDropItem && fShellDropItem)) {
    fDropItem = pTargetItem;
    DragLeave();
    if (pTargetItem && !IsGoneObject(pTargetItem))
      fShellDropItem = fDropTargets(pTargetItem);
    // An item that takes no drops, such as a file, falls back to the target of the view around it.
    if (!fShellDropItem && pDefault)
      fShellDropItem = pDefault->GetDropTarget();
    if (!fShellDropItem || !pData) {
      pEffect = 0;
      return false;
    }
    // DragEnter narrows its argument to one effect. It works on a copy, so that the DragOver below
    // still gets the full offer. A refusing target is kept, and further moves over the same item
    // go straight to its DragOver.
    uint32_t offered = pEffect;
    if (!fShellDropItem->DragEnter(*pData, pKeyState, pPoint, offered)) {
      fLastAcceptedEffect = 0;
      fLastShiftState = 0;
      pEffect = 0;
      return false;
    }
  }
  if (fShellDropItem->DragOver(pKeyState, pPoint, pEffect) && pEffect != 0) {
    fLastAcceptedEffect = pEffect;
    // A state of 0 does not overwrite the last one, so the button that led the drag is still known
    // once it has been released.
    if (pKeyState != 0)
      fLastShiftState = pKeyState;
    return true;
  }
  fLastAcceptedEffect = 0;
  fLastShiftState = 0;
  pEffect = 0;
  return false;
}

void TDragManager::CleanUp(const std::shared_ptr<IVellDropTarget>& pTaken) {
  if (pTaken)
    pTaken->DragLeave();
  fDropItem.reset();
  fDraggedItems.clear();
}

uint32_t TDragManager::PerformDragDrop(const QMimeData* pData, IDropTargetProvider* pDefault,
                                       const QPoint& pPoint, uint32_t pKeyState) {
  TVELLDiskSpaceGlobalOptions& options = TVELLDiskSpaceGlobalOptions::Instance();
  // Taking the target out of the field first means that a DragLeave arriving during the drop finds
  // none and cannot disturb it.
  std::shared_ptr<IVellDropTarget> target = std::move(fShellDropItem);
  if (!target || !pData || options.GetRestrictedMode() || !options.GetEnableDragDrop()) {
    CleanUp(target);
    return 0;
  }
  uint32_t effect = fLastAcceptedEffect;
  // A drag with the right button widens the offer: an accepted copy (1) becomes 1 | 1 | 2 | 4 = 7.
  // The move bit is then set too, so the warning below also applies.
  if (fLastShiftState & cKeyRightButton)
    effect |= cEffectCopy | cEffectMove | cEffectLink;
  // A move takes the items away from their old place, so system folders are warned about as for a
  // deletion. Refusing ends the drag before the target sees the data.
  if (effect & cEffectMove) {
    THierarchicalObjects moved;
    for (const std::shared_ptr<IHierarchicalObject>& item : fDraggedItems)
      if (item)
        moved.push_back(item);
    if (!TDSMDialog::WarnForSystemFolders(moved, TFileOperationType::DeleteOperation)) {
      CleanUp(target);
      return 0;
    }
  }
  if (!target->Drop(*pData, pKeyState, pPoint, effect)) {
    CleanUp(target);
    return 0;
  }
  std::shared_ptr<IRefreshable> refreshable = std::dynamic_pointer_cast<IRefreshable>(fDropItem);
  if (refreshable)
    DebugLog("TDragManager.PerformDragDrop(): Drop on " + fDropItem->GetFullPath());
  // The item dropped on comes first, then pDefault if it can refresh, then the query given to the
  // constructor. CleanUp has to wait until afterwards, since it clears both the drop item and the
  // dragged items.
  RefreshAfterDrop(refreshable.get() ? refreshable.get() : dynamic_cast<IRefreshable*>(pDefault));
  CleanUp(target);
  return effect;
}

void TDragManager::RefreshAfterDrop(IRefreshable* pRefreshable) {
  // Keeps the queried object alive until its Refresh has returned; pRefreshable is only a bare
  // pointer to it.
  std::shared_ptr<IRefreshable> fallback;
  if (!pRefreshable && fOnGetDefaultRefreshable) {
    fallback = fOnGetDefaultRefreshable();
    pRefreshable = fallback.get();
  }
  if (pRefreshable)
    pRefreshable->Refresh(false);
  // The refresh above may have removed dragged items from the model, so the list is checked again
  // before it is walked.
  ForgetGoneDraggedItems();
  for (const std::shared_ptr<IHierarchicalObject>& item : fDraggedItems) {
    auto element = std::dynamic_pointer_cast<IHierarchicalElement>(item);
    std::shared_ptr<IHierarchicalRoot> root = element ? element->GetRoot() : nullptr;
    if (!root || root->GetRootState().Contains(TRootState::rsMonitored))
      continue;
    if (auto own = std::dynamic_pointer_cast<IRefreshable>(item))
      own->Refresh(true);
  }
}

void TDragManager::SetDraggedItems(std::vector<std::shared_ptr<IHierarchicalObject>> pItems) {
  fDraggedItems = std::move(pItems);
}

void TDragManager::DragLeave() {
  // The field is emptied before the call, so a target hears of the leave once and a second
  // DragLeave does nothing. fDropItem stays, but without a target the next DragOver enters anew.
  if (std::shared_ptr<IVellDropTarget> target = std::move(fShellDropItem))
    target->DragLeave();
}

} // namespace norvane
