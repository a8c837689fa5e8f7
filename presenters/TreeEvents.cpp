/*
 * Fills a tree view's event slots and turns keys, double clicks, type-ahead and drags into shell
 * commands, rename callbacks and drag manager calls. The handlers that need this object capture it
 * by raw pointer, so Dispose has to take them out while the tree still exists. Keys reach KeyDown
 * through the chained handler; it passes a command to Invoke or starts a rename, and the finished
 * edit comes back through NewText, which asks Editing once more. A null fView marks an object that
 * hooked nothing or was disposed; KeyDown, Editing and NewText then do nothing.
 */
#include "presenters/TreeEvents.h"

#include "foundation/NaturalOrder.h"
#include "platform/Exceptions.h"
#include "presenters/DragManager.h"
#include "presenters/NodeMapper.h"
#include "settings/DiskSpaceOptions.h"

#include <QPoint>
#include <QWidget>

namespace norvane {

bool IsValidNewItemName(std::string_view pName) {
  if (pName.empty() || pName == "." || pName == "..")
    return false;
  for (const char c : pName) {
    // The cast matters where char is signed: the bytes of a UTF-8 letter, such as 0xC3 0xA9, would
    // be negative there, count as below 0x20 and be refused as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F)
      return false;
  }
  return true;
}

size_t NameWithoutExtensionLength(std::string_view pName) {
  // The last dot decides: in "report.tar.gz" it is at index 10, so "report.tar" counts as the
  // name.
  const size_t dot = pName.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return pName.size();
  return dot;
}

TVTCommonEvents::TVTCommonEvents(TVirtualStringTreeEx& pView,
                                 IUICommandInvokable* pCommandInvokable,
                                 std::shared_ptr<IDragManager> pDragManager)
    : fCommandInvokable(pCommandInvokable), fDragManager(std::move(pDragManager)) {
  if (!pCommandInvokable)
    return;
  fView = &pView;
  fOriginalOnKeyDown = pView.OnKeyAction;
  pView.OnKeyAction = [this](TVirtualStringTree& pSender, int& pKey, Qt::KeyboardModifiers& pShift,
                             bool& pDoDefault) {
    // The earlier handler goes first and can use up the key by clearing pDoDefault or setting pKey
    // to 0; KeyDown then does not see it.
    if (fOriginalOnKeyDown) {
      fOriginalOnKeyDown(pSender, pKey, pShift, pDoDefault);
      if (!pDoDefault || pKey == 0)
        return;
    }
    if (KeyDown(pKey, pShift))
      pDoDefault = false;
  };
  pView.OnNodeDblClick = [this](TVirtualStringTree& pSender, const THitInfo& pHit) {
    if (pHit.HitPositions.Contains(THitPosition::hiOnItemCheckbox) ||
        pHit.HitPositions.Contains(THitPosition::hiNowhere))
      return;
    // The command needs a childless first selected node; for a node with children nothing is
    // invoked here.
    TVirtualNode* first = pSender.GetFirstSelected();
    if (first && pSender.ChildCount(first) == 0)
      Invoke(TShellAction::saDefault);
  };
  pView.OnIncrementalSearch = [](TVirtualStringTree& pSender, TVirtualNode* pNode,
                                 const std::string& pSearchText, int& pResult) {
    std::string text = pSender.Text(pNode, 0);
    // Cutting the row's text to the typed length, in bytes, makes this a prefix match: for "rep"
    // the row "report.txt" is compared as "rep".
    if (text.size() > pSearchText.size())
      text.resize(pSearchText.size());
    pResult = CompareTextNaturalIgnoringTies(pSearchText, text);
  };
  if (fDragManager) {
    pView.OnDragAllowed = [this](TVirtualStringTree& pSender, TVirtualNode*, TColumnIndex,
                                 bool& pAllowed) {
      pAllowed = DragAllowed();
      if (pAllowed)
        fDragManager->SetDraggedItems(GetSelection(pSender));
    };
    // The files of the selection, as a file manager takes them.
    pView.OnCreateDataObject = [this](TVirtualStringTree& pSender) -> QMimeData* {
      // The options are asked again here, and the selection is read once, so the manager's items
      // and the data object come from the same list.
      if (!DragAllowed())
        return nullptr;
      std::vector<TItem> selection = GetSelection(pSender);
      fDragManager->SetDraggedItems(selection);
      return DragDataOfItems(selection);
    };
    pView.OnDragOver = [this](TVirtualStringTree& pSender, QObject*, Qt::KeyboardModifiers pShift,
                              Qt::MouseButtons pButtons, TDragState pState, QPoint pPoint,
                              TDropMode pMode, Qt::DropActions& pEffect, bool& pAccept) {
      if (pState == TDragState::dsDragLeave) {
        fDragManager->DragLeave();
        pAccept = false;
        return;
      }
      // A drag coming in is a new one: its data go to a fresh target.
      if (pState == TDragState::dsDragEnter)
        fDragManager->DragLeave();
      // Stays null unless the pointer is on a node, which tells the manager that no row is the
      // target.
      TItem target;
      if (pMode == TDropMode::dmOnNode)
        if (TVirtualNode* node = pSender.GetNodeAt(pPoint))
          target = NodeItemOf(pSender, node);
      uint32_t effect = static_cast<uint32_t>(pEffect.toInt());
      pAccept = fDragManager->DragOver(pSender.CurrentDragData(), nullptr, target, DragKeyState(pButtons, pShift),
                                       pSender.viewport()->mapToGlobal(pPoint), effect);
      pEffect = Qt::DropActions::fromInt(static_cast<int>(effect));
    };
    pView.OnDragDrop = [this](TVirtualStringTree& pSender, QObject*, const QMimeData* pData,
                              Qt::KeyboardModifiers pShift, Qt::MouseButtons pButtons,
                              QPoint pPoint, Qt::DropActions& pEffect, TDropMode) {
      // The drop passes no target row; only the DragOver calls before it carry one.
      const uint32_t effect = fDragManager->PerformDragDrop(
          pData, nullptr, pSender.viewport()->mapToGlobal(pPoint), DragKeyState(pButtons, pShift));
      pEffect = Qt::DropActions::fromInt(static_cast<int>(effect));
    };
  }
}

bool TVTCommonEvents::DragAllowed() {
  TVELLDiskSpaceGlobalOptions& options = TVELLDiskSpaceGlobalOptions::Instance();
  return !options.GetRestrictedMode() && !options.GetReadOnlyMode() && options.GetEnableDragDrop();
}

TVTCommonEvents::~TVTCommonEvents() {
  Dispose();
}

// Clears the drag slots only when a drag manager was given, because otherwise they were not set
// here. The key slot gets back the handler saved at construction, so one chained in later is
// dropped with it. Clearing fView last makes a second call, such as the destructor's, return at
// once.
void TVTCommonEvents::Dispose() {
  if (!fView)
    return;
  if (fDragManager) {
    fView->OnDragAllowed = nullptr;
    fView->OnCreateDataObject = nullptr;
    fView->OnDragOver = nullptr;
    fView->OnDragDrop = nullptr;
  }
  fDragManager.reset();
  fView->OnKeyAction = fOriginalOnKeyDown;
  fView->OnNodeDblClick = nullptr;
  fView->OnIncrementalSearch = nullptr;
  fCommandInvokable = nullptr;
  fView = nullptr;
}

std::vector<TVTCommonEvents::TItem> TVTCommonEvents::GetSelection(TVirtualStringTree& pView) {
  std::vector<TItem> result;
  for (TVirtualNode* node : pView.GetSelectedNodes()) {
    // Nodes without an item are left out, so the result can be shorter than SelectedCount.
    if (auto item = NodeItemOf(pView, node))
      result.push_back(std::move(item));
  }
  return result;
}

bool TVTCommonEvents::Invoke(TShellAction pAction) {
  // The result is true even without a receiver: it means that the key is used up, not that a
  // command ran.
  if (fCommandInvokable)
    fCommandInvokable->InvokeCommandOnSelected(TShellCommand::Create(pAction, ""));
  return true;
}

bool TVTCommonEvents::KeyDown(int pKey, Qt::KeyboardModifiers pShift) {
  if (!fView)
    return false;
  TVELLDiskSpaceGlobalOptions& options = TVELLDiskSpaceGlobalOptions::Instance();
  // Other bits, such as the keypad flag of the numeric Enter key, are masked out; they would make
  // the exact comparison with AltModifier below fail.
  const Qt::KeyboardModifiers mods =
      pShift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  // Comes before the selection test because pasting needs no selected row.
  if (pKey == Qt::Key_V && mods.testFlag(Qt::ControlModifier))
    return Invoke(TShellAction::saPaste);
  if (fView->SelectedCount() == 0)
    return false;
  // F2 counts as used in every branch below, also when renaming is refused, so the tree does not
  // act on it.
  if (pKey == Qt::Key_F2) {
    // Renaming of several items is renaming too: the same setting decides.
    if (!options.AllowRenaming())
      return true;
    if (fView->SelectedCount() == 1) {
      TVirtualNode* node = fView->GetFirstSelected();
      if (OnEditNode && Editing(node))
        OnEditNode(node);
      else if (!OnEditNode && Editing(node))
        // Without an editor in the row the command asks for the name.
        return Invoke(TShellAction::saRename);
    } else if (OnBulkRename) {
      OnBulkRename(GetSelection(*fView));
    }
    return true;
  }
  // In read-only mode the key falls through to the final false and is left to the tree.
  if (pKey == Qt::Key_Delete && !options.GetReadOnlyMode())
    return Invoke(mods.testFlag(Qt::ShiftModifier) ? TShellAction::saDeleteNoUndo
                                                   : TShellAction::saDelete);
  if (pKey == Qt::Key_Return || pKey == Qt::Key_Enter)
    return Invoke(mods == Qt::AltModifier ? TShellAction::saProperties : TShellAction::saDefault);
  if (pKey == Qt::Key_X && mods.testFlag(Qt::ControlModifier) && !options.GetReadOnlyMode())
    return Invoke(TShellAction::saCut);
  if (pKey == Qt::Key_C && mods.testFlag(Qt::ControlModifier))
    return Invoke(TShellAction::saCopy);
  return false;
}

bool TVTCommonEvents::Editing(TVirtualNode* pNode) {
  if (!fView || !TVELLDiskSpaceGlobalOptions::Instance().AllowRenaming())
    return false;
  auto item = NodeItemOf(*fView, pNode);
  if (!item)
    return false;
  // Only items that are an IHierarchicalElement can be roots; any other item goes straight on to
  // OnCanRename.
  if (auto element = std::dynamic_pointer_cast<IHierarchicalElement>(item);
      element && element->GetFolderState().Contains(TFolderState::fsIsRoot))
    return false;
  return !OnCanRename || OnCanRename(item);
}

void TVTCommonEvents::NewText(TVirtualNode* pNode, const std::string& pNewText) {
  if (!fView)
    return;
  auto item = NodeItemOf(*fView, pNode);
  // Editing is asked again because the settings or the item's state may have changed while the
  // editor was open.
  if (!item || !Editing(pNode))
    return;
  if (!IsValidNewItemName(pNewText))
    throw EInvalidArgumentValue("NewText", pNewText, "The name is not a valid file name");
  // The comparison is exact, so a change of case alone, "a.txt" to "A.txt", still goes to
  // OnRename.
  if (pNewText == item->GetObjectName())
    return;
  // When OnRename raises, the exception leaves the method and OnItemChanged is not told of a
  // rename that failed.
  if (OnRename)
    OnRename(item, pNewText);
  if (OnItemChanged)
    OnItemChanged(item);
}

} // namespace norvane
