// The file operations of SharePoint roots: items open in the web browser
// (the file's web view, or its folder), delete goes to the site's recycle
// bin, rename renames the list item (MERGE, else MoveTo), new folders are
// made on the site, and copies go through the storage service like every
// remote root's. A sign-in that was cancelled or refused during an operation
// stops the root's column queries, so the columns do not ask the server
// again and again. Registered as "IRootOperations" + "sharepoint:".
#pragma once

#include "fileops/RootOperations.h"
#include "services/GlobalContainer.h"

#include <functional>
#include <string>

namespace norvane {

class TSharePointStorageService;

class TSharepointOperations : public TBaseRemoteStorageRootOperations {
public:
  /// {root}: the root whose items these are.
  explicit TSharepointOperations(const TResolveArgs& pArgs);
  explicit TSharepointOperations(std::shared_ptr<IHierarchicalRoot> pRoot);

  /// "&Open in browser" for saDefault, "&Navigate to here in browser" for
  /// saExplore, else the common caption.
  static std::string GetActionCaption(TShellAction pAction);
  /// The address the browser gets: for saDefault the item's web view
  /// (folder + "/" + name + "?web=1"), for saExplore its folder; without
  /// credentials, the name percent-encoded.
  static std::string BrowserUrl(const std::shared_ptr<IHierarchicalObject>& pItem, bool pOpenItem);
  /// Whether the clipboard's content may be pasted into pTarget (may be
  /// null: anywhere): dropped files always into a folder, a link only into
  /// a folder of the link's own scheme and host.
  static bool CanPaste(const std::shared_ptr<IHierarchicalObject>& pTarget, const std::string& pClipboardText,
                       bool pClipboardHasFiles);

  /// The table of the SharePoint commands (open, explore, copy, cut, delete
  /// always; paste when CanPaste; rename not for file collections; new
  /// folder for folders and collections).
  bool CanInvokeOperation(const TShellCommand& pCommand, const std::shared_ptr<IHierarchicalObject>& pObject) override;
  void InvokeOperation(const THierarchicalObjects& pObjects, const TShellCommand& pCommand) override;
  /// One object: open and explore start the browser; delete, rename and new
  /// folder go to the SharePoint service (after its sign-in); the rest as
  /// every remote root. EInvalidOp texts: "A ISharePointStorageService is
  /// required to perform operations.", "Creating a subfolder of a file is
  /// not possible.", "A folder needs a name.". Blocking.
  void InvokeSharePointCommand(const std::shared_ptr<IHierarchicalObject>& pObject, const TShellCommand& pCommand);
  /// Whether the item still exists on the server.
  bool CheckIfValid(const std::shared_ptr<IHierarchicalObject>& pItem) override;
  /// Files only; above 1 MiB only when forced.
  std::shared_ptr<IStream> OpenStream(const std::shared_ptr<IHierarchicalObject>& pItem, bool pForce) override;

  /// How the browser is started (the desktop's opener by default; tests).
  static void SetBrowserLauncher(std::function<void(const std::string& pUrl)> pLauncher);

private:
  std::shared_ptr<TSharePointStorageService> Service();
  /// Runs pWork; a cancelled or refused sign-in clears the root's
  /// rsQueryMetaData before the error goes on.
  template <typename TWork> auto KeepRootHonest(TWork&& pWork, bool pOnlyCancel = false) -> decltype(pWork());

  std::weak_ptr<IHierarchicalRoot> fSharePointRoot;
};

/// Registers TSharepointOperations as "IRootOperations" + "sharepoint:".
void RegisterSharePointOperations(TVellGlobalContainer& pContainer);

} // namespace norvane
