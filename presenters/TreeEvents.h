// TVTCommonEvents: the tree events every list presenter shares — the
// keyboard commands (Enter, Alt+Enter, Delete, Shift+Delete, Ctrl+C, Ctrl+X,
// Ctrl+V, F2), the double click, the rules of renaming in place, type-ahead
// by natural order, the files a drag out of the list carries and drops onto
// its folder rows. It turns them into shell
// commands on the presenter (IUICommandInvokable) and calls of the drag
// manager. GUI thread.
#pragma once

#include "model/HierarchicalInterfaces.h"
#include "presenters/Presenter.h"
#include "shell/ShellTypes.h"
#include "ui/VirtualTree.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// Whether pName may be the new name of an item: not empty, not "." or
/// "..", no path separator ("/" or "\"), no control character. A name that
/// fails would move the item or name no file at all.
bool IsValidNewItemName(std::string_view pName);

/// The length of the part of a file name an in-place rename preselects:
/// the name without its extension, the whole name when it has none or
/// starts with its only dot (".gitignore"). In bytes of the UTF-8 text.
size_t NameWithoutExtensionLength(std::string_view pName);

class TVTCommonEvents : public TDisposableObject {
public:
  using TItem = std::shared_ptr<IHierarchicalObject>;
  /// Renames an item (the file-operation layer); raises on failure.
  using TRenamer = std::function<void(const TItem& pItem, const std::string& pNewName)>;

  /// With a null pCommandInvokable the object hooks nothing. The tree's
  /// key handler found now is chained before this one and restored by
  /// Dispose. pCommandInvokable is the owner and outlives this object.
  TVTCommonEvents(TVirtualStringTreeEx& pView, IUICommandInvokable* pCommandInvokable,
                  std::shared_ptr<IDragManager> pDragManager);
  ~TVTCommonEvents() override;
  void Dispose() override;

  /// The selected items (tree order) that are IHierarchicalObjects.
  static std::vector<TItem> GetSelection(TVirtualStringTree& pView);

  /// A key: true when it was used (then the tree does nothing more).
  bool KeyDown(int pKey, Qt::KeyboardModifiers pShift);
  /// Whether the node's item may be renamed in place: renaming allowed by
  /// the settings, not a root, and pCanRename agrees (when set).
  bool Editing(TVirtualNode* pNode);
  /// A finished in-place edit: the name is checked first (an invalid name
  /// raises EInvalidArgumentValue and nothing is renamed), then the renamer
  /// runs and the presenter hears tvoChanged for the item.
  void NewText(TVirtualNode* pNode, const std::string& pNewText);

  /// Starts the in-place edit of a node (the tree's editor).
  std::function<void(TVirtualNode* pNode)> OnEditNode;
  /// Opens the bulk rename of several items.
  std::function<void(std::vector<TItem> pItems)> OnBulkRename;
  std::function<bool(const TItem& pItem)> OnCanRename;
  TRenamer OnRename;
  /// Told of a renamed item.
  std::function<void(const TItem& pItem)> OnItemChanged;

private:
  bool Invoke(TShellAction pAction);
  /// Drags are off in restricted and read-only mode and by the setting.
  static bool DragAllowed();

  TVirtualStringTreeEx* fView = nullptr;
  IUICommandInvokable* fCommandInvokable = nullptr; // The owner; not counted.
  std::shared_ptr<IDragManager> fDragManager;
  decltype(TVirtualStringTree::OnKeyAction) fOriginalOnKeyDown;
};

} // namespace norvane
