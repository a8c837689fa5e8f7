#include "app/ResultListCommands.h"

#include "app/RemoteOpening.h"
#include "concurrency/ThreadingPool.h"
#include "concurrency/ThreadingWorkItems.h"
#include "services/NetUrl.h"
#include "sources/RemoteUris.h"
#include "concurrency/Dispatcher.h"
#include "fileops/FileOperations.h"
#include "fileops/FileProperties.h"
#include "fileops/RootOperations.h"
#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "model/HierarchicalInterfaces.h"
#include "model/HierarchicalObject.h"
#include "services/NetUrl.h"
#include "ntfs/CustomRoots.h"
#include "ntfs/MftRoot.h"
#include "platform/FileSystem.h"
#include "settings/FileOperationTypes.h"
#include "shell/ItemIdListCollection.h"
#include "shell/MimeApps.h"
#include "shellui/FileListOperations.h"
#include "ui/Clipboard.h"
#include "ui/Dialogs.h"
#include "ui/DialogsInput.h"

#include <cerrno>
#include <exception>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace norvane {

namespace {

using TItem = std::shared_ptr<IHierarchicalObject>;

void TellUser(const TResultListCommandServices& pServices, const std::string& pMessage) {
  if (pServices.Tell) {
    pServices.Tell(pMessage);
    return;
  }
  TDialog::Show(pMessage, TVellDialogType::dtInformation,
                TVellDialogButtons{TVellDialogButton::dbOk}, TVellDialogResult::drOk);
}

/// The path an item is shown with: its full path without the trailing "/"
/// of a folder.
std::string ShownPathOf(const TItem& pItem) {
  std::string path = pItem ? pItem->GetFullPath() : std::string();
  if (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

/// The path an item is opened or handed on by (TFileOperation::RealPathOf,
/// the one mapping of every road from a row to the file system). Empty,
/// and the shown path added to pRefused, when the entry's real name cannot
/// be a native name.
std::string PathOf(const TItem& pItem, std::vector<std::string>& pRefused) {
  std::string path;
  if (!TFileOperation::RealPathOf(pItem, path)) {
    if (!path.empty())
      pRefused.push_back(std::move(path));
    return {};
  }
  return path;
}

/// Tells the user which items a command left alone because their names
/// cannot be native names.
void TellRefused(const TResultListCommandServices& pServices,
                 const std::vector<std::string>& pRefused) {
  if (!pRefused.empty())
    TellUser(pServices, TFileOperation::RefusedNamesMessage(pRefused));
}

bool IsDelete(TShellAction pAction) {
  return pAction == TShellAction::saDelete || pAction == TShellAction::saDeleteNoUndo;
}

/// The items of remote locations out of pItems (left with the local ones).
std::vector<TItem> TakeRemoteItems(std::vector<TItem>& pItems) {
  std::vector<TItem> remote;
  std::erase_if(pItems, [&](const TItem& pItem) {
    if (!IsRemoteItem(pItem))
      return false;
    remote.push_back(pItem);
    return true;
  });
  return remote;
}

void OpenLocalFiles(const std::vector<std::string>& pPaths, const TShellCommand& pCommand,
                    const TResultListCommandServices& pServices) {
  TItemIdListCollection collection;
  for (const std::string& path : pPaths)
    collection.Add(std::string_view(path));
  try {
    collection.InvokeCommand(pCommand);
  } catch (const std::exception& error) {
    TellUser(pServices, error.what());
  }
}

/// Open, explore and terminal: the shell's items do them, one by one (the
/// file manager once for files of one folder). Files of remote locations are
/// opened from downloaded copies; their folders have no place on this
/// system to show.
void RunShellCommand(std::vector<TItem> pItems, const TShellCommand& pCommand,
                     const TResultListCommandServices& pServices) {
  if (std::vector<TItem> remote = TakeRemoteItems(pItems); !remote.empty()) {
    const TShellAction action = pCommand.Action();
    if (action == TShellAction::saDefault || action == TShellAction::saOpen) {
      OpenRemoteFiles(
          remote,
          [pCommand, pServices](const std::vector<std::string>& pLocal) {
            OpenLocalFiles(pLocal, pCommand, pServices);
          },
          TRemoteOpeningServices{pServices.Tell});
    } else {
      TellUser(pServices, Translate("A folder of a remote location cannot be shown in the file "
                                    "manager or a terminal of this system."));
    }
    if (pItems.empty())
      return;
  }
  TItemIdListCollection collection;
  std::vector<std::string> refused;
  for (const TItem& item : pItems)
    if (std::string path = PathOf(item, refused); !path.empty())
      collection.Add(std::string_view(path));
  TellRefused(pServices, refused);
  if (collection.Count() == 0 && !refused.empty())
    return;
  try {
    collection.InvokeCommand(pCommand);
  } catch (const std::exception& error) {
    TellUser(pServices, error.what());
  }
}

void PutOnClipboard(const std::vector<TItem>& pItems, TShellAction pAction,
                    const TResultListCommandServices& pServices) {
  std::vector<std::string> paths;
  std::vector<std::string> refused;
  // A copied path is only text: that of an entry which is no file is
  // copied as it is shown.
  const bool textOnly = pAction == TShellAction::saCopyPath;
  for (const TItem& item : pItems) {
    if (IsRemoteItem(item)) {
      // The desktop's address of the item (smb://, sftp://, ...), which a
      // file manager pastes; a copied path is the program's, both without
      // user name or password.
      const std::string full = ShownPathOf(item);
      std::string uri = textOnly ? TURL::StripCredentials(full)
                                 : DesktopUriOfRemoteItem(item->GetRoot()->GetFormattedString(
                                                              MetaDataColumn(TViewType::vt_ProtocolPrefix)),
                                                          full);
      if (uri.empty())
        refused.push_back(full);
      else
        paths.push_back(std::move(uri));
      continue;
    }
    std::string path = PathOf(item, refused);
    if (path.empty() && textOnly)
      path = ShownPathOf(item);
    if (!path.empty())
      paths.push_back(std::move(path));
  }
  if (!textOnly)
    TellRefused(pServices, refused);
  std::shared_ptr<IVellClipboard> clipboard =
      pServices.Clipboard ? pServices.Clipboard() : GetClipboardWithRetry();
  if (!clipboard || paths.empty())
    return;
  try {
    if (pAction == TShellAction::saCopyPath) {
      std::string text;
      for (const std::string& path : paths)
        text += (text.empty() ? "" : "\r\n") + path;
      clipboard->SetContent({{std::string(kMimeTextPlain), text}});
    } else {
      clipboard->SetContent(FileListClipboardItems(paths, pAction == TShellAction::saCut));
    }
  } catch (const EClipboardException& error) {
    TellUser(pServices, error.what());
  }
}

/// Tells the index that holds pItem that the file at pPath is gone, as its
/// change monitor would: a search started now must not list it again,
/// whether the monitor reports the deletion later, never (automatic updates
/// off, a path it does not watch) or while another search runs. Only for a
/// path that is really gone: a file made there again meanwhile stays. The
/// monitor's own report of it later finds nothing left to remove.
void ForgetInIndex(const TItem& pItem, const std::string& pPath) {
  struct stat status {};
  if (::lstat(pPath.c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR))
    return;
  if (auto root = std::dynamic_pointer_cast<TFileChangeMftRoot>(pItem->GetRoot()))
    root->OnFileChange(TDirectoryChangeAction::dcDelete, pPath, {});
}

/// Tells the user from any thread: a run of the engine ends on a worker.
void TellOnGuiThread(const TResultListCommandServices& pServices, std::string pMessage) {
  if (TDispatcher::IsMainThread()) {
    TellUser(pServices, pMessage);
    return;
  }
  TDispatcher::Queue(
      [pServices, message = std::move(pMessage)] { TellUser(pServices, message); });
}

/// Tells which items a run of the engine could not carry out, and why.
void TellEngineFailures(const TResultListCommandServices& pServices,
                        const TFileOperationOptions& pOptions, const THierarchicalObjects& pFailed) {
  if (pFailed.empty())
    return;
  std::string list;
  for (const auto& failed : pFailed)
    list += "\n" + failed->GetFullPath() + ":" +
            failed->GetFormattedString(MetaDataColumn(TViewType::vt_Error));
  TellOnGuiThread(pServices, FormatPlaceholders2(Translate("\"{0}\" failed for these items:{1}"),
                                                 TFileOperationTypeHelper::ToString(
                                                     pOptions.OperationType),
                                                 list));
}

/// A delete that found an item neither done nor failed did not find it (a
/// name the file system cannot look up, or one gone meanwhile): the user
/// is told, and its row stays.
void TellNotFound(const TResultListCommandServices& pServices,
                  const std::unordered_map<std::string, TItem>& pHanded,
                  const std::vector<std::pair<std::string, TItem>>& pAffected,
                  const std::vector<std::pair<std::string, TItem>>& pFailed) {
  std::unordered_set<std::string> reported;
  for (const auto* rows : {&pAffected, &pFailed})
    for (const auto& [path, row] : *rows)
      reported.insert(path);
  std::string list;
  for (const auto& [path, row] : pHanded)
    if (!reported.contains(path))
      list += "\n" + ShownPathOf(row);
  if (!list.empty())
    TellOnGuiThread(pServices, Translate("The following items were not found:") + list);
}

/// Delete, permanent delete, compress and decompress: one run of the
/// file-operation engine over every item (the presenter asked before a
/// delete; the engine does not ask again). The engine acts on the real
/// names: an item whose shown path differs goes to it as a stand-in at its
/// native path, and its row is found again by that path. The rows the run
/// affected and those that failed go to pFinished (on the run's worker);
/// failures are also told. A deleted file leaves its index at once.
void RunThroughEngine(std::vector<TItem> pItems, const TShellCommand& pCommand,
                      TFileOperationType pType, const TResultListCommandServices& pServices,
                      TVellBaseSearchListPresenter::TFinishedCallback pFinished) {
  THierarchicalObjects objects;
  auto byPath = std::make_shared<std::unordered_map<std::string, TItem>>();
  std::vector<std::string> refused;
  for (const auto& object : TFileOperation::ItemsAtRealPaths(
           THierarchicalObjects(pItems.begin(), pItems.end()), refused)) {
    std::string path = ShownPathOf(object);
    if (byPath->contains(path))
      continue;
    const auto* real = dynamic_cast<const TRealPathItem*>(object.get());
    byPath->emplace(std::move(path), real ? real->Shown() : object);
    objects.push_back(object);
  }
  TellRefused(pServices, refused);
  if (objects.empty())
    return;
  const bool deletes = pType == TFileOperationType::DeleteOperation ||
                       pType == TFileOperationType::DeleteNoUndoOperation;
  const TFileOperationOptions options =
      TFileOperationOptions::Create("", pType, {}, TFileCollisionBehavior::KeepExisting, 0);
  // The rows of what the engine names, with the native paths it named.
  auto rowsOf = [byPath](const THierarchicalObjects& pObjects) {
    std::vector<std::pair<std::string, TItem>> rows;
    for (const auto& object : pObjects) {
      std::string path = object ? object->GetFullPath() : std::string();
      if (path.size() > 1 && path.back() == '/')
        path.pop_back();
      if (const auto found = byPath->find(path); found != byPath->end())
        rows.emplace_back(found->first, found->second);
    }
    return rows;
  };
  TOnOperationFinishedEvent finished =
      [services = pServices, rowsOf, byPath, deletes, onFinished = std::move(pFinished)](
          const TFileOperationOptions& pOptions, const THierarchicalObjects& pAffected,
          const THierarchicalObjects& pFailed, bool pCancelled) {
        std::vector<TItem> affected, errors;
        for (auto& [path, row] : rowsOf(pAffected)) {
          if (deletes)
            ForgetInIndex(row, path);
          affected.push_back(std::move(row));
        }
        if (deletes && !pCancelled)
          TellNotFound(services, *byPath, rowsOf(pAffected), rowsOf(pFailed));
        // A failed row counts among the affected ones, as the list
        // presenter reads them; the engine lists it only as failed.
        for (auto& [path, row] : rowsOf(pFailed)) {
          affected.push_back(row);
          errors.push_back(std::move(row));
        }
        TellEngineFailures(services, pOptions, pFailed);
        if (onFinished)
          onFinished(pOptions, std::move(affected), std::move(errors), pCancelled);
      };
  try {
    if (!TMetaRootOperations::Invoke(objects, pCommand, std::move(finished))->EngineRun)
      TellUser(pServices, Translate("The file operation could not be started."));
  } catch (const std::exception& error) {
    TellUser(pServices, error.what());
  }
}

/// The real path of the one selected item of a command that takes one;
/// empty, and the user told why, for another count or a name no file can
/// have.
std::string PathOfTheOneItem(const std::vector<TItem>& pItems,
                             const TResultListCommandServices& pServices,
                             const std::string& pSelectOne) {
  if (pItems.size() != 1) {
    TellUser(pServices, pSelectOne);
    return {};
  }
  std::vector<std::string> refused;
  std::string path = PathOf(pItems.front(), refused);
  TellRefused(pServices, refused);
  return path;
}

/// Asks for a name (pName holds the one offered); false: cancelled.
bool AskName(const TResultListCommandServices& pServices, std::string_view pCaption,
             std::string_view pPrompt, std::string& pName) {
  return pServices.AskNewName ? pServices.AskNewName(pName)
                              : TInputQuery::QueryString(pCaption, pPrompt, pName);
}

/// The operations of the root of a remote storage (SharePoint, blob
/// containers) that pItem lives in; null for a local item.
std::shared_ptr<IRootCommandOperations> RemoteOperationsOf(const TItem& pItem) {
  std::shared_ptr<IRootCommandOperations> operations =
      pItem ? TMetaRootOperations::CommandOperationsOf(pItem->GetRoot()) : nullptr;
  if (!std::dynamic_pointer_cast<TBaseRemoteStorageRootOperations>(operations))
    return nullptr;
  return operations;
}

/// The rename of an item of a remote storage: by its root's operations on a
/// worker (the server may be slow), which update the row; a failure is told.
/// pNewName: the name edited in place; empty: asked for.
void RunRemoteRename(const TItem& pItem, std::string pNewName,
                     const TResultListCommandServices& pServices) {
  std::string name = pItem->GetFormattedString(MetaDataColumn(TViewType::vt_Name));
  if (name.empty()) {
    const std::string path = ShownPathOf(pItem);
    name = path.substr(path.rfind('/') + 1);
  }
  const std::string oldName = name;
  if (!pNewName.empty())
    name = std::move(pNewName);
  else if (!AskName(pServices, Translate("Rename"), Translate("New name:"), name))
    return;
  if (name == oldName)
    return;
  TMetaRootOperations::Invoke({pItem}, TShellCommand::Create(TShellAction::saRename, name), nullptr,
                              [pServices](const std::string&, const std::string& pFailure) {
                                if (!pFailure.empty())
                                  TellOnGuiThread(pServices, pFailure);
                              });
}

/// The rename of one item: to the command's destination (a name edited in
/// place), else to a name asked for.
void RunRename(const std::vector<TItem>& pItems, const TShellCommand& pCommand,
               const TResultListCommandServices& pServices) {
  if (pItems.size() == 1 && RemoteOperationsOf(pItems.front())) {
    RunRemoteRename(pItems.front(), pCommand.Destination, pServices);
    return;
  }
  const std::string path = PathOfTheOneItem(pItems, pServices, Translate("Select one item to rename it."));
  if (path.empty())
    return;
  std::string name = path.substr(path.rfind('/') + 1);
  const std::string oldName = name;
  if (!pCommand.Destination.empty())
    name = pCommand.Destination;
  else if (!AskName(pServices, Translate("Rename"), Translate("New name:"), name))
    return;
  if (name == oldName)
    return;
  std::string renamed;
  try {
    renamed = TFileSystemRootOperations::RenamePath(path, name);
  } catch (const std::exception& error) {
    // Refused names and taken targets leave everything as it was.
    TellUser(pServices, error.what());
    return;
  }
  TBaseRootOperations::NotifyViaRoot(pItems.front(), TElementOperation::tvoChanged);
  // The renamed row stays the one the user works on.
  if (pServices.Created)
    pServices.Created(renamed);
}

/// Open with: the application of the desktop file id in the command's
/// destination started for the real files, without a shell; an
/// application that is gone or cannot start is told.
void LaunchWith(const std::vector<std::string>& pPaths, const TShellCommand& pCommand,
                const TResultListCommandServices& pServices);

void RunOpenWith(std::vector<TItem> pItems, const TShellCommand& pCommand,
                 const TResultListCommandServices& pServices) {
  if (std::vector<TItem> remote = TakeRemoteItems(pItems); !remote.empty())
    OpenRemoteFiles(
        remote,
        [pCommand, pServices](const std::vector<std::string>& pLocal) {
          LaunchWith(pLocal, pCommand, pServices);
        },
        TRemoteOpeningServices{pServices.Tell});
  if (pItems.empty())
    return;
  std::vector<std::string> paths, refused;
  for (const TItem& item : pItems)
    if (std::string path = PathOf(item, refused); !path.empty())
      paths.push_back(std::move(path));
  TellRefused(pServices, refused);
  if (paths.empty())
    return;
  LaunchWith(paths, pCommand, pServices);
}

/// The application of the desktop file id in the command's destination
/// started for the local files pPaths.
void LaunchWith(const std::vector<std::string>& pPaths, const TShellCommand& pCommand,
                const TResultListCommandServices& pServices) {
  const std::vector<std::string>& paths = pPaths;
  const TMimeApps apps(TMimeAppsFolders::FromEnvironment());
  const std::optional<TDesktopApplication> application = apps.GetApplication(pCommand.Destination);
  if (!application) {
    TellUser(pServices, FormatPlaceholders1(
                            Translate("The application \"{0}\" is not installed or cannot run."),
                            pCommand.Destination));
    return;
  }
  try {
    application->Launch(paths);
  } catch (const std::exception& error) {
    TellUser(pServices, error.what());
  }
}

/// Tells the index that holds pItem's folder that the folder pPath was made,
/// as its change monitor would: the list shows it at once also where no
/// watch reports it (automatic updates off).
void TellIndexCreated(const TItem& pItem, const std::string& pPath) {
  if (auto root = std::dynamic_pointer_cast<TFileChangeMftRoot>(pItem->GetRoot()))
    root->OnFileChange(TDirectoryChangeAction::dcFolderCreate, pPath, {});
}

/// The operations of the root pItem lives in when that root carries out
/// commands itself (a remote storage); null for a local item, whose
/// commands this runner carries out on its native path.
std::shared_ptr<IRootCommandOperations> OwnOperationsOf(const TItem& pItem) {
  return pItem ? TMetaRootOperations::CommandOperationsOf(pItem->GetRoot()) : nullptr;
}

/// Tells the user from the worker a root part ran on when it failed.
TMetaRootOperations::TPartEnded TellPartFailure(const TResultListCommandServices& pServices,
                                                const TShellCommand& pCommand) {
  return [pServices, caption = pCommand.ToString(false)](const std::string& pFirstPath,
                                                        const std::string& pFailure) {
    if (!pFailure.empty())
      TellOnGuiThread(pServices,
                      FormatPlaceholders2(Translate("\"{0}\" failed for these items:{1}"), caption,
                                          "\n" + TURL::StripCredentials(pFirstPath) + ": " +
                                              pFailure));
  };
}

/// A new folder in the selected folder, or beside the selected file: its
/// name asked ("New Folder" offered), checked as a rename's, never over an
/// existing entry; a failure is told. The list selects its row once listed.
void RunNewFolder(const std::vector<TItem>& pItems, const TResultListCommandServices& pServices) {
  if (pItems.size() == 1 && OwnOperationsOf(pItems.front())) {
    // A remote folder: its root makes the new one (on a worker).
    TShellCommand command = TShellCommand::Create(TShellAction::saCreateNewFolder, "");
    if (!OwnOperationsOf(pItems.front())->CanInvokeOperation(command, pItems.front())) {
      TellUser(pServices,
               FormatPlaceholders2(Translate("\"{0}\" cannot be carried out on these items:{1}"),
                                   command.ToString(false),
                                   "\n" + TURL::StripCredentials(ShownPathOf(pItems.front()))));
      return;
    }
    std::string name = Translate("New Folder");
    if (!AskName(pServices, Translate("New folder"), Translate("Please enter the new name:"),
                 name) ||
        name.empty())
      return;
    command.Destination = name;
    TMetaRootOperations::Invoke(pItems, command, nullptr, TellPartFailure(pServices, command));
    return;
  }
  const std::string path = PathOfTheOneItem(
      pItems, pServices, Translate("Select one item: the new folder is made in it, or beside it."));
  if (path.empty())
    return;
  struct stat info {};
  const bool isFolder = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  std::string parent = isFolder ? path : path.substr(0, path.rfind('/'));
  if (parent.empty())
    parent = "/";
  std::string name = Translate("New Folder");
  if (!AskName(pServices, Translate("New folder"), Translate("Please enter the new name:"), name) ||
      name.empty())
    return;
  std::string created;
  try {
    created = TFileSystemRootOperations::CreateNewFolder(parent, name);
  } catch (const std::exception& error) {
    // A refused name or a taken one leaves everything as it was.
    TellUser(pServices, error.what());
    return;
  }
  TellIndexCreated(pItems.front(), created);
  if (pServices.Created)
    pServices.Created(created);
}

/// A new folder in a folder of a remote location (or beside its file),
/// made by the root's operations on a worker.
void RunRemoteNewFolder(const TItem& pItem, const TResultListCommandServices& pServices) {
  std::string name = Translate("New Folder");
  if (!AskName(pServices, Translate("New folder"), Translate("Please enter the new name:"), name) ||
      name.empty())
    return;
  TMetaRootOperations::Invoke({pItem}, TShellCommand::Create(TShellAction::saCreateNewFolder, name),
                              nullptr, [pServices](const std::string&, const std::string& pFailure) {
                                if (!pFailure.empty())
                                  TellOnGuiThread(pServices, pFailure);
                              });
}

void ShowProperties(const std::vector<TItem>& pItems, const TResultListCommandServices& pServices) {
  std::vector<std::string> refused;
  std::string text;
  for (const TItem& item : pItems) {
    const std::string path = PathOf(item, refused);
    if (path.empty())
      continue;
    try {
      text += (text.empty() ? "" : "\n\n") + TFileProperties::Read(path).ToText();
    } catch (const std::exception& error) {
      text += (text.empty() ? "" : "\n\n") + std::string(error.what());
    }
  }
  TellRefused(pServices, refused);
  if (!text.empty())
    TellUser(pServices, text);
}

/// Hands the items whose roots carry out commands themselves to those roots
/// (through TMetaRootOperations, on workers) and gives back the local ones.
/// Items whose root does not offer the command are named to the user.
std::vector<TItem> DispatchToOwnRoots(std::vector<TItem> pItems, const TShellCommand& pCommand,
                                      const TResultListCommandServices& pServices) {
  std::vector<TItem> local;
  THierarchicalObjects own;
  std::string notOffered;
  // Opening, opening with and the clipboard work on remote items here, the
  // same way for every remote root: a private copy, the desktop's address.
  const TShellAction action = pCommand.Action();
  const bool doneHere = action == TShellAction::saDefault || action == TShellAction::saOpen ||
                        action == TShellAction::saOpenWith || action == TShellAction::saCopy ||
                        action == TShellAction::saCut || action == TShellAction::saCopyPath;
  for (TItem& item : pItems) {
    const std::shared_ptr<IRootCommandOperations> operations = OwnOperationsOf(item);
    if (!operations || (doneHere && IsRemoteItem(item)))
      local.push_back(std::move(item));
    else if (operations->CanInvokeOperation(pCommand, item))
      own.push_back(std::move(item));
    else
      notOffered += "\n" + TURL::StripCredentials(ShownPathOf(item));
  }
  if (!notOffered.empty())
    TellUser(pServices,
             FormatPlaceholders2(Translate("\"{0}\" cannot be carried out on these items:{1}"),
                                 pCommand.ToString(false), notOffered));
  if (!own.empty())
    TMetaRootOperations::Invoke(own, pCommand, nullptr, TellPartFailure(pServices, pCommand));
  return local;
}

/// Paste into the one selected folder, by its root: for a local folder the
/// engine copies the clipboard's files into it (moves them when they were
/// cut), a remote root pastes by its own operations. Refused with a message
/// for another selection, a folder that is gone or a clipboard without
/// anything the folder takes.
void RunPaste(const std::vector<TItem>& pItems, const TResultListCommandServices& pServices,
              TVellBaseSearchListPresenter::TFinishedCallback pFinished) {
  if (pItems.size() != 1 || !pItems.front() || !pItems.front()->IsFolder()) {
    TellUser(pServices, Translate("Select one folder to paste into it."));
    return;
  }
  TItem target = pItems.front();
  const TShellCommand paste = TShellCommand::Create(TShellAction::saPaste, "");
  if (!OwnOperationsOf(target)) {
    std::vector<std::string> refused;
    const std::string path = PathOf(target, refused);
    TellRefused(pServices, refused);
    if (path.empty())
      return;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      TellUser(pServices, FormatPlaceholders1(Translate("The folder \"{0}\" does not exist any more."),
                                              path));
      return;
    }
    if (path != ShownPathOf(target)) {
      // The engine pastes into the folder as it is on the volume.
      auto folder = THierarchicalBaseDummy::Create(path, "", target->GetRoot());
      folder->SetValue(MetaDataColumn(TViewType::vt_Attributes),
                       TVariant::FromUInt(FILE_ATTRIBUTE_DIRECTORY));
      target = std::move(folder);
    }
  }
  if (!TMetaRootOperations::CanPaste(target)) {
    TellUser(pServices,
             FormatPlaceholders1(Translate("The clipboard holds nothing that can be pasted into "
                                           "\"{0}\". Copy or cut files first."),
                                 TURL::StripCredentials(ShownPathOf(target))));
    return;
  }
  TOnOperationFinishedEvent finished = [pServices, onFinished = std::move(pFinished)](
                                           const TFileOperationOptions& pOptions,
                                           const THierarchicalObjects& pAffected,
                                           const THierarchicalObjects& pFailed, bool pCancelled) {
    TellEngineFailures(pServices, pOptions, pFailed);
    if (onFinished)
      onFinished(pOptions, std::vector<TItem>(pAffected.begin(), pAffected.end()),
                 std::vector<TItem>(pFailed.begin(), pFailed.end()), pCancelled);
  };
  try {
    const std::shared_ptr<TRootDispatch> dispatch = TMetaRootOperations::Invoke(
        {target}, paste, std::move(finished), TellPartFailure(pServices, paste));
    if (!OwnOperationsOf(target) && !dispatch->EngineRun)
      TellUser(pServices, Translate("The file operation could not be started."));
  } catch (const std::exception& error) {
    // A clipboard that cannot be read leaves everything as it was.
    TellUser(pServices, error.what());
  }
}

} // namespace

TVellBaseSearchListPresenter::TCommandRunner
ResultListCommandRunner(TResultListCommandServices pServices) {
  return
      [services = std::move(pServices)](std::vector<TItem> pItems, const TShellCommand& pCommand,
                                        TVellBaseSearchListPresenter::TFinishedCallback pFinished) {
        const TShellAction action = pCommand.Action();
        const bool byEngine =
            IsDelete(action) || (action == TShellAction::saUnknown &&
                                 (pCommand.Equals(std::string_view("compress")) ||
                                  pCommand.Equals(std::string_view("decompress"))));
        // The engine works across roots itself; a rename, a new folder and
        // a paste go to the one item's root below. Anything else goes to
        // the roots that carry out their commands themselves, and what is
        // left is local.
        if (!byEngine && action != TShellAction::saRename &&
            action != TShellAction::saCreateNewFolder && action != TShellAction::saPaste) {
          pItems = DispatchToOwnRoots(std::move(pItems), pCommand, services);
          if (pItems.empty())
            return;
        }
        switch (action) {
        case TShellAction::saPaste:
          RunPaste(pItems, services, std::move(pFinished));
          return;
        case TShellAction::saDefault:
        case TShellAction::saOpen:
        case TShellAction::saExplore:
        case TShellAction::saOpenCommandPrompt:
          RunShellCommand(pItems, pCommand, services);
          return;
        case TShellAction::saCopy:
        case TShellAction::saCut:
        case TShellAction::saCopyPath:
          PutOnClipboard(pItems, action, services);
          return;
        case TShellAction::saRename:
          RunRename(pItems, pCommand, services);
          return;
        case TShellAction::saProperties:
          ShowProperties(pItems, services);
          return;
        case TShellAction::saOpenWith:
          RunOpenWith(pItems, pCommand, services);
          return;
        case TShellAction::saCreateNewFolder:
          if (pItems.size() == 1 && RemoteOperationsOf(pItems.front())) {
            RunRemoteNewFolder(pItems.front(), services);
            return;
          }
          RunNewFolder(pItems, services);
          return;
        default:
          if (IsDelete(action)) {
            RunThroughEngine(std::move(pItems), pCommand,
                             action == TShellAction::saDelete
                                 ? TFileOperationType::DeleteOperation
                                 : TFileOperationType::DeleteNoUndoOperation,
                             services, std::move(pFinished));
            return;
          }
          if (pCommand.Action() == TShellAction::saUnknown &&
              (pCommand.Equals(std::string_view("compress")) || pCommand.Equals(std::string_view("decompress")))) {
            RunThroughEngine(std::move(pItems), pCommand,
                             pCommand.Equals(std::string_view("compress"))
                                 ? TFileOperationType::CompressOperation
                                 : TFileOperationType::DeCompressOperation,
                             services, std::move(pFinished));
            return;
          }
          // Pinning, unlocking a volume, going up and free verbs have no
          // meaning for local files in a result list; no command of the
          // window sends them.
          std::string list;
          for (const TItem& item : pItems)
            list += "\n" + ShownPathOf(item);
          TellUser(services,
                   FormatPlaceholders2(Translate("\"{0}\" cannot be carried out on these items:{1}"),
                                       pCommand.ToString(false), list));
        }
      };
}

} // namespace norvane
