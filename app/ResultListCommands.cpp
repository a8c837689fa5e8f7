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
#include "ntfs/CustomRoots.h"
#include "ntfs/MftRoot.h"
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

/// The path an item is opened or handed on by: the shown path with the
/// names of an index read from a volume given back as they are on the
/// volume (a name that looks escaped is shown escaped itself). Empty, and
/// the shown path added to pRefused, when the entry's real name cannot be a
/// native name: then no file of this system is that entry, and what its
/// shown path names is another file.
std::string PathOf(const TItem& pItem, std::vector<std::string>& pRefused) {
  std::string shown = ShownPathOf(pItem);
  if (shown.empty())
    return shown;
  std::string native;
  if (!NativePathOfIndexEntry(pItem->GetRoot(), shown, native)) {
    pRefused.push_back(std::move(shown));
    return {};
  }
  return native;
}

/// Tells the user which items a command left alone because their names
/// cannot be native names.
void TellRefused(const TResultListCommandServices& pServices,
                 const std::vector<std::string>& pRefused) {
  if (pRefused.empty())
    return;
  std::string list;
  for (const std::string& path : pRefused)
    list += "\n" + path;
  TellUser(pServices,
           FormatPlaceholders1(
               Translate("The name of the following items on their volume cannot be a file name "
                         "on this system (it holds \"/\" or a NUL character, or is empty, \".\" "
                         "or \"..\"); they are shown escaped, and nothing was done with them:{0}"),
               list));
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

/// Delete, permanent delete, compress and decompress: one run of the
/// file-operation engine over every item (the presenter asked before a
/// delete; the engine does not ask again). The engine acts on the real
/// names: an item whose shown path differs goes to it as a stand-in at its
/// native path, and its row is found again by that path. The rows the run
/// affected and those that failed go to pFinished (on the run's worker);
/// failures are also told. A deleted file leaves its index at once.
void RunThroughEngine(std::vector<TItem> pItems, TFileOperationType pType,
                      const TResultListCommandServices& pServices,
                      TVellBaseSearchListPresenter::TFinishedCallback pFinished) {
  THierarchicalObjects objects;
  auto byPath = std::make_shared<std::unordered_map<std::string, TItem>>();
  std::vector<std::string> refused;
  for (TItem& item : pItems) {
    std::string path = PathOf(item, refused);
    if (path.empty() || byPath->contains(path))
      continue;
    objects.push_back(path == ShownPathOf(item)
                          ? item
                          : THierarchicalBaseDummy::Create(path, "", item->GetRoot()));
    byPath->emplace(std::move(path), std::move(item));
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
      [services = pServices, rowsOf, deletes, onFinished = std::move(pFinished)](
          const TFileOperationOptions& pOptions, const THierarchicalObjects& pAffected,
          const THierarchicalObjects& pFailed, bool pCancelled) {
        std::vector<TItem> affected, errors;
        for (auto& [path, row] : rowsOf(pAffected)) {
          if (deletes)
            ForgetInIndex(row, path);
          affected.push_back(std::move(row));
        }
        // A failed row counts among the affected ones, as the list
        // presenter reads them; the engine lists it only as failed.
        for (auto& [path, row] : rowsOf(pFailed)) {
          affected.push_back(row);
          errors.push_back(std::move(row));
        }
        if (!pFailed.empty()) {
          std::string list;
          for (const auto& failed : pFailed)
            list += "\n" + failed->GetFullPath() + ":" +
                    failed->GetFormattedString(MetaDataColumn(TViewType::vt_Error));
          TellOnGuiThread(services,
                          FormatPlaceholders2(
                              Translate("\"{0}\" failed for these items:{1}"),
                              TFileOperationTypeHelper::ToString(pOptions.OperationType), list));
        }
        if (onFinished)
          onFinished(pOptions, std::move(affected), std::move(errors), pCancelled);
      };
  try {
    if (!TFileOperation::Execute(objects, options, std::move(finished)))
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
void RunRemoteRename(const TItem& pItem, const TResultListCommandServices& pServices) {
  std::string name = pItem->GetFormattedString(MetaDataColumn(TViewType::vt_Name));
  if (name.empty()) {
    const std::string path = ShownPathOf(pItem);
    name = path.substr(path.rfind('/') + 1);
  }
  const std::string oldName = name;
  if (!AskName(pServices, Translate("Rename"), Translate("New name:"), name) || name == oldName)
    return;
  TMetaRootOperations::Invoke({pItem}, TShellCommand::Create(TShellAction::saRename, name), nullptr,
                              [pServices](const std::string&, const std::string& pFailure) {
                                if (!pFailure.empty())
                                  TellOnGuiThread(pServices, pFailure);
                              });
}

void RunRename(const std::vector<TItem>& pItems, const TResultListCommandServices& pServices) {
  if (pItems.size() == 1 && RemoteOperationsOf(pItems.front())) {
    RunRemoteRename(pItems.front(), pServices);
    return;
  }
  const std::string path = PathOfTheOneItem(pItems, pServices, Translate("Select one item to rename it."));
  if (path.empty())
    return;
  std::string name = path.substr(path.rfind('/') + 1);
  const std::string oldName = name;
  if (!AskName(pServices, Translate("Rename"), Translate("New name:"), name) || name == oldName)
    return;
  try {
    TFileSystemRootOperations::RenamePath(path, name);
  } catch (const std::exception& error) {
    // Refused names and taken targets leave everything as it was.
    TellUser(pServices, error.what());
    return;
  }
  TBaseRootOperations::NotifyViaRoot(pItems.front(), TElementOperation::tvoChanged);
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

/// A new folder in the selected folder, or beside the selected file: its
/// name asked ("New Folder" offered), checked as a rename's, never over an
/// existing entry; a failure is told. The list selects its row once listed.
void RunNewFolder(const std::vector<TItem>& pItems, const TResultListCommandServices& pServices) {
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

/// Paste into the one selected folder: into a remote location's folder by
/// its root's operations (on a worker: uploads and copies on the server);
/// what was pasted is told when it fails.
void RunPaste(const std::vector<TItem>& pItems, const TResultListCommandServices& pServices) {
  if (pItems.size() != 1 || !pItems.front()->IsFolder()) {
    TellUser(pServices, Translate("Select the one folder to paste into."));
    return;
  }
  const TItem& folder = pItems.front();
  const std::shared_ptr<IRootCommandOperations> operations = RemoteOperationsOf(folder);
  const TShellCommand paste = TShellCommand::Create(TShellAction::saPaste, "");
  if (!operations || !operations->CanInvokeOperation(paste, folder)) {
    TellUser(pServices, FormatPlaceholders1(Translate("\"{0}\" is not available yet."),
                                            paste.ToString(false)));
    return;
  }
  // The root's part runs on a worker; a paste reads the clipboard back on
  // this thread through the dispatcher.
  auto item = TAsyncProcedure::Create([operations, folder, paste, pServices] {
    try {
      operations->InvokeOperation({folder}, paste);
    } catch (const std::exception& error) {
      TellOnGuiThread(pServices, error.what());
    }
  });
  if (!TWorkerThreadPool::Instance()->AddWorkItem(item, TPriority::Normal))
    TellUser(pServices, Translate("The file operation could not be started."));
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

} // namespace

TVellBaseSearchListPresenter::TCommandRunner
ResultListCommandRunner(TResultListCommandServices pServices) {
  return
      [services = std::move(pServices)](std::vector<TItem> pItems, const TShellCommand& pCommand,
                                        TVellBaseSearchListPresenter::TFinishedCallback pFinished) {
        switch (const TShellAction action = pCommand.Action()) {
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
          RunRename(pItems, services);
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
        case TShellAction::saPaste:
          RunPaste(pItems, services);
          return;
        default:
          if (IsDelete(action)) {
            RunThroughEngine(std::move(pItems),
                             action == TShellAction::saDelete
                                 ? TFileOperationType::DeleteOperation
                                 : TFileOperationType::DeleteNoUndoOperation,
                             services, std::move(pFinished));
            return;
          }
          if (pCommand.Action() == TShellAction::saUnknown &&
              (pCommand.Equals(std::string_view("compress")) || pCommand.Equals(std::string_view("decompress")))) {
            RunThroughEngine(std::move(pItems),
                             pCommand.Equals(std::string_view("compress"))
                                 ? TFileOperationType::CompressOperation
                                 : TFileOperationType::DeCompressOperation,
                             services, std::move(pFinished));
            return;
          }
          // What is left (pinning, unlocking a volume, going up, other verbs)
          // has no counterpart in the result list yet.
          TellUser(services, FormatPlaceholders1(Translate("\"{0}\" is not available yet."),
                                                 pCommand.ToString(false)));
        }
      };
}

} // namespace norvane
