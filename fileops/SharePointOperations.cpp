/*
 * Carries out shell commands on SharePoint items, either by starting the web browser or by calling
 * the root's storage service. InvokeOperation first offers the whole selection to the clipboard
 * path copy and otherwise hands the objects one by one to InvokeSharePointCommand. Open and
 * explore only need an address; the other commands sign in first, run through KeepRootHonest and,
 * for delete, rename and new folder, notify the root after success. KeepRootHonest links errors to
 * the root: a failed sign-in clears a state flag there and the error still reaches the caller. The
 * browser launcher is shared by all instances and guarded by a lock.
 */
#include "fileops/SharePointOperations.h"

#include "concurrency/Dispatcher.h"
#include "foundation/StringUtils.h"
#include "model/HierarchicalObject.h"
#include "model/metadata/MetaDataColumns.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/Process.h"
#include "sources/SharePointStorage.h"
#include "ui/Clipboard.h"

#include <mutex>

namespace norvane {
namespace {

std::mutex sLauncherLock;
std::function<void(const std::string&)> sLauncher; // Guarded by sLauncherLock.

void Launch(const std::string& pUrl) {
  // The launcher is copied under the lock and called after its release, so a slow launcher, or one
  // that calls SetBrowserLauncher itself, cannot block on this mutex.
  std::function<void(const std::string&)> launcher;
  {
    std::lock_guard lock(sLauncherLock);
    launcher = sLauncher;
  }
  if (launcher)
    launcher(pUrl);
  else
    OpenWithDesktop(pUrl);
}

std::string NameOf(const std::shared_ptr<IHierarchicalObject>& pItem) {
  std::string name = pItem->GetFormattedString(MetaDataColumn(TViewType::vt_Name));
  if (name.empty()) {
    const std::string full = pItem->GetFullPath();
    name = full.substr(full.rfind('/') + 1);
  }
  return name;
}

/// The folder that holds the item, as a URL.
TURL FolderOf(const std::shared_ptr<IHierarchicalObject>& pItem) {
  std::string folder = pItem->GetFormattedString(MetaDataColumn(TViewType::vt_PathWithoutName));
  if (folder.empty()) {
    const std::string full = pItem->GetFullPath();
    folder = full.substr(0, full.rfind('/'));
  }
  return TURL::Create(folder);
}

} // namespace

TSharepointOperations::TSharepointOperations(const TResolveArgs& pArgs)
    : TSharepointOperations(RootOfResolveArgs(pArgs, "TSharepointOperations")) {}

// The root is also kept as a weak pointer here, so KeepRootHonest has to lock it and skips the
// state change when the root is gone.
TSharepointOperations::TSharepointOperations(std::shared_ptr<IHierarchicalRoot> pRoot)
    : TBaseRemoteStorageRootOperations(pRoot), fSharePointRoot(pRoot) {}

void TSharepointOperations::SetBrowserLauncher(std::function<void(const std::string&)> pLauncher) {
  // Launch may copy the function on another thread at the same moment. An empty function brings
  // back the desktop's opener.
  std::lock_guard lock(sLauncherLock);
  sLauncher = std::move(pLauncher);
}

std::string TSharepointOperations::GetActionCaption(TShellAction pAction) {
  if (pAction == TShellAction::saDefault)
    return "&Open in browser";
  if (pAction == TShellAction::saExplore)
    return "&Navigate to here in browser";
  return TShellActionHelper::GetCaption(pAction, true);
}

std::string TSharepointOperations::BrowserUrl(const std::shared_ptr<IHierarchicalObject>& pItem, bool pOpenItem) {
  TURL url = FolderOf(pItem);
  // Credentials are dropped before either return, since the address is handed to another program.
  url.Username.clear();
  url.Password.clear();
  if (!pOpenItem)
    return url.AsUrl();
  std::string path = url.Path;
  // Exactly one slash must separate folder and name: both "/docs" and "/docs/" with "a.txt" end as
  // "/docs/a.txt".
  if (path.empty() || path.back() != '/')
    path += '/';
  url.Path = path + NameOf(pItem);
  url.Params = "?web=1";
  return url.AsUrl();
}

bool TSharepointOperations::CanPaste(const std::shared_ptr<IHierarchicalObject>& pTarget,
                                     const std::string& pClipboardText, bool pClipboardHasFiles) {
  // The prefix test also accepts "https"; the exact scheme is compared further down, once there is
  // a target folder.
  const bool link = StartsWithText(pClipboardText, "http");
  if (!pTarget)
    return pClipboardHasFiles || link;
  // This test precedes the one for files, so not even dropped files can be pasted onto an item
  // that is no folder.
  if (!pTarget->IsFolder())
    return false;
  if (pClipboardHasFiles)
    return true;
  TURL target, pasted;
  // The scheme, host and port of the link against the folder's: a link
  // pastes only within its own site's host.
  if (!link || !TURL::TryParse(pTarget->GetFullPath(), target) || !TURL::TryParse(pClipboardText, pasted))
    return false;
  // All three parts must agree: an "http" link is refused by an "https" folder on the same host.
  return SameText(target.Protocol, pasted.Protocol) && SameText(target.Host, pasted.Host) &&
         target.Port == pasted.Port;
}

std::shared_ptr<TSharePointStorageService> TSharepointOperations::Service() {
  // The cast yields null both for a missing service and for one of another type, so both end in
  // the same exception.
  auto service = std::dynamic_pointer_cast<TSharePointStorageService>(GetRemoteStorageService());
  if (!service)
    throw EInvalidOperation("A ISharePointStorageService is required to perform operations.");
  return service;
}

// Wraps a server call and returns its result unchanged. With pOnlyCancel a refused sign-in leaves
// the root's state alone and only a cancelled one clears it. Exceptions other than EOSError pass
// through untouched.
template <typename TWork>
auto TSharepointOperations::KeepRootHonest(TWork&& pWork, bool pOnlyCancel) -> decltype(pWork()) {
  try {
    return pWork();
  } catch (const EOSError& error) {
    const bool cancelled = error.ErrorCode() == cCancelledCode;
    if (cancelled || (!pOnlyCancel && error.ErrorCode() == cNotAuthenticatedCode))
      if (auto root = fSharePointRoot.lock())
        root->ExcludeRootStates(TRootStates{TRootState::rsQueryMetaData});
    // Rethrows the original exception, so callers still see its error code and text.
    throw;
  }
}

bool TSharepointOperations::CanInvokeOperation(const TShellCommand& pCommand,
                                               const std::shared_ptr<IHierarchicalObject>& pObject) {
  // A missing object counts as a folder, which stands for the root's own level.
  const auto type = pObject ? pObject->GetObjectType() : THierarchicalObjectType::htFolder;
  switch (pCommand.Action()) {
  case TShellAction::saDefault:
  case TShellAction::saExplore:
  case TShellAction::saCopy:
  case TShellAction::saCut:
  case TShellAction::saDelete:
  case TShellAction::saDeleteNoUndo:
  case TShellAction::saCopyPath:
    return true;
  // Paste is the one command here whose answer depends on the clipboard. If reading it throws, the
  // error is logged and paste is reported as unavailable, so the query itself does not fail.
  case TShellAction::saPaste: {
    bool files = false;
    std::string text;
    try {
      if (auto clipboard = GetClipboard()) {
        text = GetClipboardTextWithRetry(*clipboard);
        for (const std::string& format : clipboard->Formats())
          files = files || format == kMimeUriList;
      }
    } catch (const Exception& error) {
      DebugLog(std::string("SharePoint paste: the clipboard could not be read: ") + error.what());
      return false;
    }
    return CanPaste(pObject, text, files);
  }
  case TShellAction::saRename:
    return !pObject || type != THierarchicalObjectType::htFileCollection;
  case TShellAction::saCreateNewFolder:
    return !pObject || type == THierarchicalObjectType::htFolder || type == THierarchicalObjectType::htFileCollection;
  default:
    return false;
  }
}

void TSharepointOperations::InvokeOperation(const THierarchicalObjects& pObjects, const TShellCommand& pCommand) {
  // The path copy takes the selection as a whole; running it per object would leave the loop to
  // overwrite the clipboard each time.
  if (TBaseRootOperations::PutPathsOnClipboard(pObjects, pCommand))
    return;
  // The objects are handled in order, and an exception ends the loop: earlier objects stay
  // changed, later ones are not touched.
  for (const auto& object : pObjects)
    InvokeSharePointCommand(object, pCommand);
}

void TSharepointOperations::InvokeSharePointCommand(const std::shared_ptr<IHierarchicalObject>& pObject,
                                                    const TShellCommand& pCommand) {
  // The service is fetched before the action is looked at, so even the browser commands throw when
  // the root has no SharePoint service.
  const std::shared_ptr<TSharePointStorageService> service = Service();
  switch (pCommand.Action()) {
  case TShellAction::saDefault:
    Launch(BrowserUrl(pObject, true));
    return;
  case TShellAction::saExplore:
    Launch(BrowserUrl(pObject, false));
    return;
  default:
    break;
  }
  // Sign-in comes before any change. If it is cancelled or refused, the exception leaves the
  // method here and neither the item nor the list is altered.
  KeepRootHonest([&] { service->Authenticate(); });
  switch (pCommand.Action()) {
  case TShellAction::saDelete:
    KeepRootHonest([&] { service->Delete(pObject, false); });
    // Reached only when Delete did not throw, so the list never drops an item whose deletion was
    // reported as failed.
    TBaseRootOperations::NotifyViaRoot(pObject, TElementOperation::tvoRemove);
    return;
  case TShellAction::saRename:
    KeepRootHonest([&] { service->Rename(pObject->GetFullPath(), pObject->IsFolder(), pCommand.Destination); });
    // The list paints the item's name on the GUI thread: it changes there.
    TDispatcher::Synchronize([&] {
      // Items that are not TBaseHierarchicalObject have no stored value to replace and are
      // skipped; the notification below is sent for them too.
      if (auto* stored = dynamic_cast<TBaseHierarchicalObject*>(pObject.get()))
        stored->SetValue(MetaDataColumn(TViewType::vt_Name), TVariant::FromString(pCommand.Destination));
    });
    TBaseRootOperations::NotifyViaRoot(pObject, TElementOperation::tvoChanged);
    return;
  case TShellAction::saCreateNewFolder: {
    if (pObject->GetObjectType() == THierarchicalObjectType::htFile)
      throw EInvalidOperation("Creating a subfolder of a file is not possible.");
    // Both name checks run before the request, so a bad name fails without a call to create the
    // folder.
    if (pCommand.Destination.empty())
      throw EInvalidOperation("A folder needs a name.");
    TSharePointRequestLayer::CheckNewName(pCommand.Destination);
    std::string full = pObject->GetFullPath();
    if (full.empty() || full.back() != '/')
      full += '/';
    KeepRootHonest([&] { service->CreateFolder(full + pCommand.Destination); });
    TBaseRootOperations::NotifyViaRoot(pObject, TElementOperation::tvoChanged);
    return;
  }
  default:
    // The remaining commands take the common remote path, still wrapped so that a failed sign-in
    // clears the root's flag.
    KeepRootHonest([&] { InvokeShellCommand(pObject, pCommand); });
  }
}

bool TSharepointOperations::CheckIfValid(const std::shared_ptr<IHierarchicalObject>& pItem) {
  const std::shared_ptr<TSharePointStorageService> service = Service();
  // Errors are not turned into false: a server failure reaches the caller as an exception,
  // distinct from an item that is gone.
  return KeepRootHonest([&] { return service->Exists(pItem->GetFullPath(), pItem->IsFolder()); });
}

std::shared_ptr<IStream> TSharepointOperations::OpenStream(const std::shared_ptr<IHierarchicalObject>& pItem,
                                                           bool pForce) {
  if (pItem->GetObjectType() != THierarchicalObjectType::htFile)
    return nullptr;
  // The final true selects cancel only: a refused sign-in while opening content does not stop the
  // root's column queries.
  return KeepRootHonest([&] { return TBaseRemoteStorageRootOperations::OpenStream(pItem, pForce); }, true);
}

void RegisterSharePointOperations(TVellGlobalContainer& pContainer) {
  pContainer.RegisterType<IRootOperations, TSharepointOperations>("sharepoint:");
}

} // namespace norvane
