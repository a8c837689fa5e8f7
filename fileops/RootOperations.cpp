/*
 * Carries out file commands such as copy, rename, delete, paste and new folder on items whose
 * roots may be local or remote. TMetaRootOperations::Invoke is the central entry: deletes,
 * compress, decompress and pastes into roots without command operations go to the file operation
 * engine, while other commands are split by root and run one part per root. Clipboard parts run on
 * the calling thread, the others as work items of the thread pool, and a shared TRootDispatch
 * counts the pending parts and collects their failures under its lock. A remote part works object
 * by object through the storage service of its root, which it must find again for each command
 * because the root is held weakly. Code that runs on a worker goes through
 * TDispatcher::Synchronize before it reads the clipboard or changes the values of a listed item.
 * Names are checked and existing targets looked up before the storage is changed.
 */
#include "fileops/RootOperations.h"

#include "fileops/BulkRenameRules.h"

#include "foundation/Exceptions.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "model/HierarchicalObject.h"
#include "model/roots/Root.h"
#include "ntfs/CustomRoots.h"
#include "concurrency/ThreadingPool.h"
#include "concurrency/ThreadingWorkItems.h"
#include "platform/ErrorCodes.h"
#include "platform/FileCopy.h"
#include "platform/Exceptions.h"
#include "services/Debug.h"
#include "services/GlobalContainer.h"
#include "services/NetUrl.h"
#include "foundation/IOFilesTemporary.h"
#include "ui/Clipboard.h"
#include "shell/ShellWin32.h"
#include "sources/RemoteUris.h"
#include "concurrency/Dispatcher.h"
#include "ui/DialogsInput.h"

#include <QMenu>
#include <algorithm>
#include <map>

#include <cerrno>
#include <limits>
#include <chrono>
#include <cstdio>
#include <fcntl.h>

#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {
namespace {

/// pPath with pInFix before its extension; for a URL in its last path part,
/// written as the rest of it is (the remote sources name items by their
/// names as they are, never re-encoded).
std::string InsertBeforeExtension(const std::string& pPath, std::string_view pInFix) {
  // Cuts the extension off by its length, so it must be the exact tail of the text, dot included:
  // "report.txt" with " - Copy" becomes "report - Copy.txt". A text without an extension gets the
  // infix at its end.
  auto insert = [&](const std::string& pText) {
    const std::string extension = TPath::ExtractFileExtension(pText, 32);
    return pText.substr(0, pText.size() - extension.size()) + std::string(pInFix) + extension;
  };
  // Only the text after the last slash is changed, so that a dot in the host or in a folder name
  // is not taken for the start of an extension.
  if (TPathUtils::IsURL(pPath)) {
    const size_t authority = pPath.find("://");
    const size_t slash = pPath.rfind('/');
    if (authority != std::string::npos && slash != std::string::npos && slash > authority + 2)
      return pPath.substr(0, slash + 1) + insert(pPath.substr(slash + 1));
  }
  return insert(pPath);
}

bool Exists(const std::string& pPath, const std::shared_ptr<IRootOperations>& pRootOperations) {
  return pRootOperations->CheckIfValid(THierarchicalBaseDummy::Create(pPath, "", nullptr));
}

} // namespace

// Tries the path itself, then one with " - Copy", then numbered copies: "a.txt", "a - Copy.txt",
// "a - Copy 2.txt" and so on up to kMaxUniqueNames. The name is looked up, not reserved, so a
// caller should use it at once.
std::string
TBaseRootOperations::GetUniquePath(const std::string& pPath,
                                   const std::shared_ptr<IRootOperations>& pRootOperations) {
  // Without operations nothing can tell whether the path is taken, so the call is refused rather
  // than answered with an unchecked path.
  if (!pRootOperations)
    throw EOSError("No free name can be found for \"" + pPath + "\" without its root.",
                   ERROR_FILE_EXISTS);
  if (!Exists(pPath, pRootOperations))
    return pPath;
  const std::string copy = InsertBeforeExtension(pPath, " - Copy");
  if (!Exists(copy, pRootOperations))
    return copy;
  // Numbers start at 2 because the unnumbered copy counts as the first. They are inserted into the
  // copy's name, not into the original's, which puts them behind " - Copy".
  for (int n = 2; n <= kMaxUniqueNames; ++n) {
    std::string candidate = InsertBeforeExtension(copy, " " + std::to_string(n));
    if (!Exists(candidate, pRootOperations))
      return candidate;
  }
  throw EOSError("No free name was found for \"" + pPath + "\".", ERROR_FILE_EXISTS);
}

void TBaseRootOperations::CheckNewName(std::string_view pName) {
  // One rule with the bulk rename's preview, so that it shows as invalid
  // exactly what is refused here.
  if (!IsValidNewName(pName))
    throw EInvalidArgumentValue("pNewName", pName, "The name is not a valid file name.");
}

// Renames within a remote storage and returns the new full path. The new name is checked first and
// the target looked up next, so a refused rename has changed nothing. Unlike RenamePath, an
// unchanged name is an error here, and so is a root whose operations cannot be asked.
std::string TBaseRootOperations::RenameThroughService(
    IRemoteStorageService& pService, const std::shared_ptr<IHierarchicalObject>& pObject,
    std::string_view pNewName, const std::shared_ptr<IRootOperations>& pRootOperations) {
  CheckNewName(pNewName);
  const std::string oldPath = pObject->GetFullPath();
  const std::string newPath = TPath::ReplaceLastPart(oldPath, pNewName);
  if (newPath == oldPath || !pRootOperations || Exists(newPath, pRootOperations))
    throw EOSError("The destination already exists: \"" + newPath + "\"", ERROR_ALREADY_EXISTS);
  // In one step where the storage moves items itself (a share, SFTP):
  // nothing is copied, and a folder keeps what it holds as it is.
  if (auto* items = dynamic_cast<IRemoteStorageItems*>(&pService); items && items->MoveItem(oldPath, newPath))
    return newPath;
  // Reached when the storage cannot move items itself or MoveItem answered false. The copy must
  // come first: if it throws, the original is still in place. The false asks for a delete that is
  // not permanent.
  pService.Copy(oldPath, newPath);
  pService.Delete(pObject, false);
  return newPath;
}

// Tells the observers of the object's root about a change. A null object, or a root that cannot be
// observed, makes this a no-op, so callers need not test for either.
void TBaseRootOperations::NotifyViaRoot(const std::shared_ptr<IHierarchicalObject>& pObject,
                                        TElementOperation pOperation) {
  if (!pObject)
    return;
  if (auto observable =
          std::dynamic_pointer_cast<IObservable<std::shared_ptr<IHierarchicalObject>>>(
              pObject->GetRoot()))
    observable->NotifyObservers(pObject, pOperation);
}

// Notifies for several objects and returns those it notified for. Null entries and file
// collections are left out, and a removal is reported only for items that are found to be gone, so
// that a delete that failed or was skipped does not take its row out of the list.
THierarchicalObjects TBaseRootOperations::NotifyViaRoot(const THierarchicalObjects& pObjects,
                                                        TElementOperation pOperation) {
  THierarchicalObjects notified;
  for (const auto& object : pObjects) {
    if (!object || object->GetObjectType() == THierarchicalObjectType::htFileCollection)
      continue;
    if (pOperation == TElementOperation::tvoRemove) {
      bool gone = false;
      try {
        auto operations = std::dynamic_pointer_cast<IRootOperations>(object->GetRoot());
        const std::string path = object->GetFullPath();
        // A path that begins with a slash is looked up on the local file system, any other through
        // the operations of its root. Without such operations the local lookup decides too.
        gone = operations && !path.starts_with('/') ? !operations->CheckIfValid(object)
                                                    : !TLocalPathOperations::PathExists(path);
      } catch (const std::exception& e) {
        TDebug::Log(std::string("TBaseRootOperations.NotifyViaRoot: ") + e.what());
        // When the check itself fails, it is unknown whether the item still exists, so it is not
        // reported as removed. The remaining objects are still handled.
        continue;
      }
      if (!gone)
        continue;
    }
    NotifyViaRoot(object, pOperation);
    notified.push_back(object);
  }
  return notified;
}

namespace {

// Stops at one character so that "/" stays the root folder instead of becoming empty: "/a/b//"
// gives "/a/b", and "//" gives "/".
std::string WithoutTrailingSlashes(std::string pPath) {
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.pop_back();
  return pPath;
}

/// The errno of a failed create or rename at pPath, an existing entry as
/// ERROR_ALREADY_EXISTS.
[[noreturn]] void RaiseEntryError(int pErrno, const std::string& pPath) {
  const TLastError error = TLastError::FromErrno(pErrno);
  throw EOSError(error.Message() + ": \"" + pPath + "\"",
                 pErrno == EEXIST ? ERROR_ALREADY_EXISTS : error.Code);
}

} // namespace

// Replaces the last part of a local path and returns the result: "/home/u/a/" renamed to "b" loses
// its trailing slash, is cut behind the slash at 7 and gives "/home/u/b". An unchanged name
// returns the old path without touching the disk.
std::string TFileSystemRootOperations::RenamePath(const std::string& pPath,
                                                  std::string_view pNewName) {
  TBaseRootOperations::CheckNewName(pNewName);
  const std::string oldPath = WithoutTrailingSlashes(pPath);
  const size_t slash = oldPath.rfind('/');
  // The root folder has no name to replace, and a path without a slash names no folder to stay in.
  if (slash == std::string::npos || oldPath == "/")
    throw EOSError("The item cannot be renamed: \"" + oldPath + "\"", ERROR_ACCESS_DENIED);
  const std::string newPath = oldPath.substr(0, slash + 1) + std::string(pNewName);
  if (newPath == oldPath)
    return oldPath;
  // Never over an existing entry, also where the file system refuses
  // renameat2's flag (ntfs-3g and other FUSE file systems).
  if (const TLastError error = RenameNoReplace(oldPath, newPath); error.Failed())
    throw EOSError(error.Message() + ": \"" + newPath + "\"", error.Code);
  return newPath;
}

// Renames on disk first: if RenamePath throws, the object keeps its old values and nobody is
// notified.
std::string TFileSystemRootOperations::RenameObject(
    const std::shared_ptr<IHierarchicalObject>& pObject, std::string_view pNewName) {
  const std::string newPath = RenamePath(pObject->GetFullPath(), pNewName);
  // Items that keep their own values follow at once; index items learn the
  // new name from the volume's change tracking.
  // The list paints them on the GUI thread: they change there.
  TDispatcher::Synchronize([&] {
    // The name and the full path are set in the same call on the GUI thread, so that the list does
    // not paint one without the other.
    if (auto* stored = dynamic_cast<TBaseHierarchicalObject*>(pObject.get())) {
      stored->SetValue(MetaDataColumn(TViewType::vt_Name), TVariant::FromString(std::string(pNewName)));
      stored->SetValue(MetaDataColumn(TViewType::vt_FullPath), TVariant::FromString(newPath));
    }
  });
  // Sent after the values are set, so that an observer that reads the object finds the new name.
  TBaseRootOperations::NotifyViaRoot(pObject, TElementOperation::tvoChanged);
  return newPath;
}

// Makes a single folder and returns its path. The parent must exist already, as mkdir creates one
// level only. There is no lookup beforehand: mkdir refuses an existing entry itself, and
// RaiseEntryError turns that into ERROR_ALREADY_EXISTS.
std::string TFileSystemRootOperations::CreateNewFolder(const std::string& pParentPath,
                                                       std::string_view pName) {
  TBaseRootOperations::CheckNewName(pName);
  const std::string parent = WithoutTrailingSlashes(pParentPath);
  // The root folder is replaced by an empty text, so that "/" and "new" give "/new" and not
  // "//new".
  const std::string path = (parent == "/" ? "" : parent) + "/" + std::string(pName);
  if (::mkdir(path.c_str(), 0777) != 0)
    RaiseEntryError(errno, path);
  return path;
}

// One shared object serves all callers. The language guarantees that a local static is initialised
// once, even when threads arrive here together.
std::shared_ptr<TLocalPathOperations> TLocalPathOperations::Instance() {
  static const auto instance = std::make_shared<TLocalPathOperations>();
  return instance;
}

bool TLocalPathOperations::PathExists(const std::string& pPath) {
  // lstat looks at the entry itself and not at what a link points to, so a link with a missing
  // target still counts as existing and its name as taken.
  struct stat info {};
  return ::lstat(pPath.c_str(), &info) == 0;
}

bool TLocalPathOperations::CheckIfValid(const std::shared_ptr<IHierarchicalObject>& pItem) {
  // A file collection stands for several items and has no single path to look up. Callers must
  // expand or skip collections first, as NotifyViaRoot does.
  if (pItem->GetObjectType() == THierarchicalObjectType::htFileCollection)
    throw EInvalidOperation(
        "TLocalPathOperations.CheckIfValid() does not support "
        "THierarchicalObjectType.htFileCollection");
  return PathExists(pItem->GetFullPath());
}

// Local paths offer no stream here, so a caller must be ready for null.
std::shared_ptr<IStream> TLocalPathOperations::OpenStream(const std::shared_ptr<IHierarchicalObject>&,
                                                          bool) {
  return nullptr;
}

// Tells the commands that only fill the clipboard from those that work on files. Copy and cut
// count as clipboard commands only while they have no destination: a copy to "/home/u/a.txt" is a
// file operation, and the same copy without a destination puts the paths on the clipboard.
bool TBaseRootOperations::IsClipboardCommand(const TShellCommand& pCommand) {
  switch (pCommand.Action()) {
  case TShellAction::saCopyPath:
    return true;
  case TShellAction::saCopy:
  case TShellAction::saCut:
    return pCommand.Destination.empty();
  default:
    return false;
  }
}

// Returns true when the command was a clipboard command and is done, so that callers stop there,
// and false when they have to carry it out themselves.
bool TBaseRootOperations::PutPathsOnClipboard(const THierarchicalObjects& pObjects,
                                              const TShellCommand& pCommand) {
  if (!IsClipboardCommand(pCommand))
    return false;
  std::string text;
  // One path per line, null objects skipped. User names and passwords are taken out because other
  // programs can read the clipboard.
  for (const auto& object : pObjects)
    if (object)
      text += (text.empty() ? "" : "\r\n") + TURL::StripCredentials(object->GetFullPath());
  const std::shared_ptr<IVellClipboard> clipboard = GetClipboardWithRetry(true);
  if (!clipboard)
    throw EClipboardException("The clipboard cannot be opened.");
  clipboard->SetContent({{std::string(kMimeTextPlain), text}});
  // Cut puts the same text on the clipboard as copy does. The difference is this drop effect,
  // which marks the content as to be moved.
  if (pCommand.Action() == TShellAction::saCut)
    SetClipboardPreferredDropEffect(*clipboard, TVellDropEffect::deMove);
  return true;
}

// Finds the menu entries by asking the operations about one action after another. Only the first
// object is asked about, and an empty selection asks with null. Copying the path is offered
// without asking.
std::vector<TShellAction> TBaseRootOperations::OwnMenuActions(const THierarchicalObjects& pObjects,
                                                               IRootCommandOperations& pOperations) {
  const std::shared_ptr<IHierarchicalObject> first =
      pObjects.empty() ? nullptr : pObjects.front();
  std::vector<TShellAction> actions;
  // Walks the enumeration by value, which relies on its values being contiguous and on saUnknown
  // being the last. An action added behind saUnknown would not appear in the menu.
  for (auto value = static_cast<int>(TShellAction::saDefault);
       value < static_cast<int>(TShellAction::saUnknown); ++value) {
    const auto action = static_cast<TShellAction>(value);
    // The empty destination makes copy and cut clipboard commands, so that is the form the
    // operations are asked about.
    const TShellCommand command = TShellCommand::Create(action, "");
    if (action == TShellAction::saCopyPath || pOperations.CanInvokeOperation(command, first))
      actions.push_back(action);
  }
  // The permanent delete is listed only where the ordinary delete is not offered, as on a remote
  // root, whose operations accept saDeleteNoUndo but not saDelete.
  if (std::find(actions.begin(), actions.end(), TShellAction::saDelete) != actions.end())
    std::erase(actions, TShellAction::saDeleteNoUndo);
  return actions;
}

// Shows the caller's entries followed by the root's own and runs the chosen one. The result is
// saUnknown when the menu was dismissed, when an entry of the caller was chosen or when
// pBeforeCommand refused. A rename is returned without being run, because the new name is still to
// be asked for by the caller.
TShellCommand TBaseRootOperations::ShowContextMenu(const THierarchicalObjects& pObjects,
                                                   IRootCommandOperations& pOperations,
                                                   QMenu* pCallerMenu, const QPoint& pPoint,
                                                   TBeforeCommand pBeforeCommand,
                                                   TMenuExec pExec) {
  QMenu menu;
  if (pCallerMenu) {
    // Adding actions to a menu does not transfer them: they stay with the caller's menu and
    // outlive this one.
    menu.addActions(pCallerMenu->actions());
    if (pCallerMenu->actions().size() > 1)
      menu.addSeparator();
  }
  std::map<QAction*, TShellAction> own;
  for (const TShellAction action : OwnMenuActions(pObjects, pOperations)) {
    QAction* entry = menu.addAction(
        QString::fromStdString(TShellActionHelper::GetCaption(action, true)));
    entry->setObjectName(QString::fromStdString(std::string(EnumIdentifier(action))));
    own.emplace(entry, action);
  }
  QAction* chosen = pExec ? pExec(menu, pPoint) : menu.exec(pPoint);
  // A dismissed menu gives null and an entry of the caller is not in the map, so both end in the
  // same way.
  const auto found = own.find(chosen);
  if (found == own.end())
    return TShellCommand::Create(TShellAction::saUnknown, "");
  TShellCommand command = TShellCommand::Create(found->second, "");
  if (pBeforeCommand && !pBeforeCommand(command))
    return TShellCommand::Create(TShellAction::saUnknown, "");
  if (command.Action() == TShellAction::saRename)
    return command;
  if (command.Action() == TShellAction::saCreateNewFolder) {
    std::string name = "New Folder";
    // A cancelled or empty input returns the command without running it. Its destination is still
    // empty, which distinguishes it from a folder command that was started.
    if (!TInputQuery::QueryString(TProcessState::ApplicationTitle(), "Please enter the new name:", name) ||
        name.empty())
      return command;
    command.Destination = name;
  }
  // The result is not waited for: the parts go on after the menu is closed. The work items share
  // ownership of the dispatch, so dropping it here does not end them.
  TMetaRootOperations::Invoke(pObjects, command);
  return command;
}

namespace {

/// The existence check of a remote root's operations as the root
/// operations interface that free names are looked for with.
class TRemoteExistence : public IRootOperations {
public:
  // Keeps a plain reference, so an object of this class must not outlive the operations it was
  // made from. It is created for the length of one paste or upload.
  explicit TRemoteExistence(TBaseRemoteStorageRootOperations& pOperations)
      : fOperations(pOperations) {}
  bool CheckIfValid(const std::shared_ptr<IHierarchicalObject>& pItem) override {
    return fOperations.CheckIfValid(pItem);
  }
  std::shared_ptr<IStream> OpenStream(const std::shared_ptr<IHierarchicalObject>&, bool) override {
    return nullptr;
  }

private:
  TBaseRemoteStorageRootOperations& fOperations;
};

} // namespace

// The root is kept as a weak pointer, so these operations do not keep it alive. Each use locks it
// again and has to expect null.
TBaseRemoteStorageRootOperations::TBaseRemoteStorageRootOperations(
    std::shared_ptr<IHierarchicalRoot> pRoot)
    : fRoot(std::move(pRoot)) {}

TBaseRemoteStorageRootOperations::TBaseRemoteStorageRootOperations(const std::vector<std::any>& pArgs)
    : TBaseRemoteStorageRootOperations(RootOfResolveArgs(pArgs, "TBaseRemoteStorageRootOperations")) {}

void RegisterSmbRootOperations(TVellGlobalContainer& pContainer) {
  pContainer.RegisterType<IRootOperations, TBaseRemoteStorageRootOperations>("smb:");
}

// Accepts exactly one argument. any_cast matches only the exact type that was stored and does not
// convert to a base, so a pointer held as TBaseRoot has to be tried separately from one held as
// IHierarchicalRoot.
std::shared_ptr<IHierarchicalRoot>
TBaseRemoteStorageRootOperations::RootOfResolveArgs(const std::vector<std::any>& pArgs,
                                                    std::string_view pClassName) {
  if (pArgs.size() == 1) {
    if (const auto* base = std::any_cast<std::shared_ptr<TBaseRoot>>(&pArgs[0]))
      return *base;
    if (const auto* root = std::any_cast<std::shared_ptr<IHierarchicalRoot>>(&pArgs[0]))
      return *root;
  }
  throw EArgumentException(std::string(pClassName) + " needs the root of its items.");
}

// The root either hands out a service or is one itself, and a provider is preferred. The result is
// null when the root is gone or is neither, so callers must check it.
std::shared_ptr<IRemoteStorageService>
TBaseRemoteStorageRootOperations::GetRemoteStorageService() const {
  const auto root = fRoot.lock();
  if (auto* provider = dynamic_cast<IRemoteStorageServiceProvider*>(root.get()))
    return provider->GetRemoteStorageService();
  return std::dynamic_pointer_cast<IRemoteStorageService>(root);
}

bool TBaseRemoteStorageRootOperations::CheckIfValid(
    const std::shared_ptr<IHierarchicalObject>& pItem) {
  if (pItem->GetObjectType() == THierarchicalObjectType::htFileCollection)
    throw EInvalidOperation("TBaseRemoteStorageRootOperations.CheckIfValid() does not support "
                            "THierarchicalObjectType.htFileCollection");
  const std::shared_ptr<IRemoteStorageService> service = GetRemoteStorageService();
  if (auto* items = dynamic_cast<IRemoteStorageItems*>(service.get()))
    return items->Stat(pItem->GetFullPath()).Exists;
  // A storage that cannot be asked reports each path as existing. This errs towards keeping data:
  // a rename is refused, and the search for a free name ends in an error instead of returning a
  // path that may be taken.
  return true;
}

// Downloads an item and returns the file that holds it, or null when it is larger than the limit
// or the download fails with an EOSError. Other exceptions pass through to the caller.
std::shared_ptr<ITemporaryFile> TBaseRemoteStorageRootOperations::DownloadToTemporaryFile(
    IRemoteStorageService& pService, const std::shared_ptr<IHierarchicalObject>& pSource,
    int64_t pMaxObjectSize) {
  // The largest int64_t value means no limit, and then the size is not even asked for.
  if (pMaxObjectSize != std::numeric_limits<int64_t>::max() && pSource->GetSize() > pMaxObjectSize)
    return nullptr;
  const std::string path = pSource->GetFullPath();
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The dot is searched in the last part only, so one in a folder name does not count. The
  // temporary file keeps the extension with its dot: "a.tar.gz" gives ".gz", a name without a dot
  // gives none.
  const size_t dot = name.rfind('.');
  auto file = TTemporaryFile::Construct(dot == std::string::npos ? "" : name.substr(dot));
  try {
    pService.Download(pSource, file->GetFilePath());
  } catch (const EOSError& e) {
    TDebug::Log("DownloadToTemporaryFile \"" + TURL::StripCredentials(path) + "\": " + e.what());
    return nullptr;
  }
  return file;
}

std::shared_ptr<IStream>
TBaseRemoteStorageRootOperations::OpenStream(const std::shared_ptr<IHierarchicalObject>& pItem,
                                             bool pForce) {
  const auto service = GetRemoteStorageService();
  // Items above kMaxStreamSize are fetched only when the caller insists with pForce. The limit is
  // settled here, which is why the download below is called without one.
  if (!service || (!pForce && pItem->GetSize() > kMaxStreamSize))
    return nullptr;
  // The temporary file is itself the stream, and the cast shares ownership of it, so the file
  // lives at least as long as the stream is held.
  return std::dynamic_pointer_cast<IStream>(
      DownloadToTemporaryFile(*service, pItem, std::numeric_limits<int64_t>::max()));
}

// Needs files on the clipboard or a text that starts with "ssh:", and a target that is a folder.
// No target counts as fitting. A clipboard that cannot be read is logged and answered with false,
// since this is only a question.
bool TBaseRemoteStorageRootOperations::CanPaste(const std::shared_ptr<IHierarchicalObject>& pTarget) {
  try {
    const std::shared_ptr<IVellClipboard> clipboard = GetClipboard();
    if (!clipboard)
      return false;
    if (TFileOperation::ClipboardFiles(*clipboard).empty() &&
        !StartsWithText(GetClipboardTextWithRetry(*clipboard), "ssh:"))
      return false;
  } catch (const EClipboardException& e) {
    TDebug::Log(std::string("TBaseRemoteStorageRootOperations.CanPaste: ") + e.what());
    return false;
  }
  return !pTarget || pTarget->IsFolder();
}

// No object stands for the root as a whole and is treated as a folder, which is how
// TMetaRootOperations::Invoke asks. A cut without a destination is accepted as a clipboard
// command, one with a destination falls through to false.
bool TBaseRemoteStorageRootOperations::CanInvokeOperation(
    const TShellCommand& pCommand, const std::shared_ptr<IHierarchicalObject>& pObject) {
  if (TBaseRootOperations::IsClipboardCommand(pCommand))
    return true;
  const THierarchicalObjectType type =
      pObject ? pObject->GetObjectType() : THierarchicalObjectType::htFolder;
  switch (pCommand.Action()) {
  case TShellAction::saCopy:
  case TShellAction::saDeleteNoUndo:
    return true;
  case TShellAction::saRename:
    return type != THierarchicalObjectType::htFileCollection;
  case TShellAction::saCreateNewFolder:
    // Making folders is an ability of IRemoteStorageItems, so a storage without it does not offer
    // the command. InvokeShellCommand repeats this test.
    return type != THierarchicalObjectType::htFileCollection &&
           dynamic_cast<IRemoteStorageItems*>(GetRemoteStorageService().get()) != nullptr;
  case TShellAction::saPaste:
    return type == THierarchicalObjectType::htFolder;
  default:
    return false;
  }
}

namespace {

std::string JoinRemote(const std::string& pFolder, const std::string& pName) {
  return pFolder.empty() || pFolder.back() == '/' ? pFolder + pName : pFolder + "/" + pName;
}

std::string LastPartOf(std::string pPath) {
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.pop_back();
  const size_t slash = pPath.rfind('/');
  return slash == std::string::npos ? pPath : pPath.substr(slash + 1);
}

/// The clipboard's entries for a paste, read on the GUI thread: its file
/// list's URIs, else the lines of its text that are URLs.
std::vector<std::string> ClipboardEntriesForPaste() {
  std::vector<std::string> entries;
  // Carries a clipboard error out of the synchronized call as text, so that it is raised on the
  // thread that asked for the paste and not on the GUI thread.
  std::string failure;
  TDispatcher::Synchronize([&] {
    try {
      std::shared_ptr<IVellClipboard> clipboard = GetClipboard();
      entries = GetUrisFromClipboard(*clipboard);
      // Leaves only the synchronized call. The file list takes precedence, and the text is not
      // read when there is one.
      if (!entries.empty())
        return;
      const std::string text = GetClipboardTextWithRetry(*clipboard);
      // Splits at line feeds and trims each line, because PutPathsOnClipboard joins its paths with
      // "\r\n". The last line needs no line feed. Lines that are no URLs are dropped, so ordinary
      // text yields no entries.
      for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        const std::string_view line =
            Trim(std::string_view(text).substr(start, end == std::string::npos ? end : end - start));
        if (TPathUtils::IsURL(line))
          entries.emplace_back(line);
        start = end == std::string::npos ? text.size() : end + 1;
      }
    } catch (const EClipboardException& error) {
      failure = error.what();
    }
  });
  if (!failure.empty())
    throw EOSError(failure, ERROR_ACCESS_DENIED);
  return entries;
}

} // namespace

// Uploads a local file, or a folder with all it holds, into a remote folder under a name that is
// free there. It calls itself for the entries of a folder. An exception ends the whole walk, and
// what was uploaded before it stays on the storage.
void TBaseRemoteStorageRootOperations::UploadTree(IRemoteStorageService& pService,
                                                  const std::string& pLocal,
                                                  const std::string& pFolderPath) {
  auto self = std::dynamic_pointer_cast<IRootOperations>(fRoot.lock());
  std::string name = LastPartOf(pLocal);
  TBaseRootOperations::CheckNewName(name);
  const std::string target =
      TBaseRootOperations::GetUniquePath(JoinRemote(pFolderPath, name), std::make_shared<TRemoteExistence>(*this));
  const std::string targetName = LastPartOf(target);
  struct stat info {};
  // lstat does not follow links, so a link is seen as neither a file nor a folder and is refused
  // further down. A link that points back to a parent folder therefore cannot make the recursion
  // endless.
  if (::lstat(pLocal.c_str(), &info) != 0) {
    const TLastError error = TLastError::FromErrno(errno);
    throw EOSError(error.Message() + ": \"" + pLocal + "\"", error.Code);
  }
  auto* items = dynamic_cast<IRemoteStorageItems*>(&pService);
  if (S_ISDIR(info.st_mode)) {
    if (!items)
      throw EOSError("Folders cannot be made on this storage: \"" + pLocal + "\"",
                     ERROR_NOT_SUPPORTED);
    items->CreateFolder(target);
    // The names are collected and the folder is closed before the recursion starts, so that a deep
    // tree does not hold one open handle per level.
    std::vector<std::string> names;
    if (DIR* folder = ::opendir(pLocal.c_str())) {
      while (dirent* entry = ::readdir(folder))
        if (std::string_view child = entry->d_name; child != "." && child != "..")
          names.emplace_back(child);
      ::closedir(folder);
    }
    // readdir returns entries in no defined order. Sorting makes the order of the uploads the same
    // on each run.
    std::sort(names.begin(), names.end());
    for (const std::string& child : names)
      UploadTree(pService, pLocal + "/" + child, target);
    return;
  }
  if (!S_ISREG(info.st_mode))
    throw EOSError("Only files and folders can be pasted: \"" + pLocal + "\"", ERROR_NOT_SUPPORTED);
  auto folder = THierarchicalBaseDummy::Create(pFolderPath, "", fRoot.lock());
  std::string source = pLocal;
  std::shared_ptr<TTemporaryFileRegistry> registry;
  std::string copyFolder;
  if (targetName != name) {
    // The storage names an upload after its file: a copy under the free name.
    registry = TTemporaryFiles::Registry();
    // The name from the registry is unlinked so that a folder can be made in its place, and mode
    // 0700 keeps other users out of the copy. If "a.txt" is taken on the storage, the copy is "a -
    // Copy.txt" in this folder and the upload gets that name.
    copyFolder = registry->MakeUnregistered("");
    ::unlink(copyFolder.c_str());
    if (::mkdir(copyFolder.c_str(), 0700) != 0) {
      // errno is read before Forget is called, since calls made in there could overwrite it.
      const TLastError error = TLastError::FromErrno(errno);
      registry->Forget(copyFolder);
      throw EOSError(error.Message() + ": \"" + copyFolder + "\"", error.Code);
    }
    source = copyFolder + "/" + targetName;
    std::error_code failure;
    std::filesystem::copy_file(pLocal, source, failure);
    if (failure) {
      std::filesystem::remove_all(copyFolder, failure);
      registry->Forget(copyFolder);
      throw EOSError(failure.message() + ": \"" + pLocal + "\"", ERROR_ACCESS_DENIED);
    }
  }
  // Does nothing when the file is uploaded under its own name, in which case the registry pointer
  // is null as well. Errors of the removal are ignored so that they do not replace the error of
  // the upload.
  auto cleanUp = [&] {
    if (copyFolder.empty())
      return;
    std::error_code ignored;
    std::filesystem::remove_all(copyFolder, ignored);
    registry->Forget(copyFolder);
  };
  try {
    // UploadFile is preferred where the storage has it. Its answer false means that it did not
    // take the file, and the plain Upload follows.
    if (!items || !items->UploadFile(source, folder, false))
      pService.Upload(source, folder);
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();
}

// Pastes clipboard entries into a remote folder: local files are uploaded, remote items are copied
// by the service. The service, the folder and the list are checked before the storage is
// contacted. Entries are handled in order, and the first failure ends the paste.
void TBaseRemoteStorageRootOperations::PasteInto(const std::shared_ptr<IHierarchicalObject>& pFolder,
                                                 const std::vector<std::string>& pUris) {
  const auto service = GetRemoteStorageService();
  if (!service)
    throw EOSError("The root has no storage service.", ERROR_NOT_SUPPORTED);
  if (!pFolder || pFolder->GetObjectType() != THierarchicalObjectType::htFolder)
    throw EOSError("Items can only be pasted into a folder.", ERROR_DIRECTORY);
  if (pUris.empty())
    throw EOSError("The clipboard holds no files and no addresses to paste.", ERROR_INVALID_DATA);
  // Comes before the loop because the search for free names already asks the storage.
  service->Authenticate();
  std::string folderPath = pFolder->GetFullPath();
  while (folderPath.size() > 1 && folderPath.back() == '/')
    folderPath.pop_back();
  auto existence = std::make_shared<TRemoteExistence>(*this);
  for (const std::string& uri : pUris) {
    if (StartsWithText(uri, "file:")) {
      std::string reason;
      const std::string local = FileUriToPath(uri, &reason);
      if (local.empty())
        throw EOSError("\"" + uri + "\" cannot be pasted: " + reason, ERROR_INVALID_DATA);
      UploadTree(*service, local, folderPath);
      continue;
    }
    // An address in the desktop's form is translated into the program's own. If that gives
    // nothing, a URL is used as it is.
    std::string source = RemoteItemOfDesktopUri(uri);
    if (source.empty() && TPathUtils::IsURL(uri))
      source = uri; // a path of the program's own
    if (source.empty())
      throw EOSError("\"" + TURL::StripCredentials(uri) + "\" cannot be pasted here.",
                     ERROR_NOT_SUPPORTED);
    // The free name is looked for right before each copy. Two sources with the same last part thus
    // do not collide: once the first copy is visible on the storage, the second becomes " - Copy".
    const std::string target =
        TBaseRootOperations::GetUniquePath(JoinRemote(folderPath, LastPartOf(source)), existence);
    service->Copy(source, target);
  }
  // One notification for the folder covers all pasted entries.
  TBaseRootOperations::NotifyViaRoot(pFolder, TElementOperation::tvoChanged);
}

void TBaseRemoteStorageRootOperations::InvokeOperation(const THierarchicalObjects& pObjects,
                                                       const TShellCommand& pCommand) {
  // A clipboard command has to be handled for all objects together, since the clipboard holds one
  // content and a call per object would leave only the last path there.
  if (TBaseRootOperations::PutPathsOnClipboard(pObjects, pCommand))
    return;
  for (const auto& object : pObjects)
    InvokeShellCommand(object, pCommand);
}

// Runs one command on one object, usually on a worker thread. Errors are raised as exceptions,
// which the work item turns into a failure of its part.
void TBaseRemoteStorageRootOperations::InvokeShellCommand(
    const std::shared_ptr<IHierarchicalObject>& pObject, const TShellCommand& pCommand) {
  if (TBaseRootOperations::PutPathsOnClipboard({pObject}, pCommand))
    return;
  const auto service = GetRemoteStorageService();
  if (!service)
    throw EOSError("The root has no storage service.", ERROR_NOT_SUPPORTED);
  switch (pCommand.Action()) {
  case TShellAction::saCopy: {
    const std::string& destination = pCommand.Destination;
    // A URL as destination is copied by the service itself. Anything else must be an absolute
    // local path and becomes a download.
    if (TPathUtils::IsURL(destination)) {
      service->Copy(pObject->GetFullPath(), destination);
      return;
    }
    if (!destination.starts_with('/'))
      throw EOSError("The destination is not valid: \"" + destination + "\"",
                     ERROR_BAD_NET_NAME);
    // Into a temporary file beside the target (a short name whatever the
    // target's), put in place without replacing what is there.
    const size_t slash = destination.rfind('/');
    // For "/home/u/a.txt" this is ".norvane-XXXXXX" in "/home/u/". Being in the same folder keeps
    // the final rename within one file system.
    std::string temporary = destination.substr(0, slash + 1) + ".norvane-XXXXXX";
    // mkstemp replaces the X characters and creates the file for its owner only, hence the change
    // of mode to 0644. Download takes a path, so the handle is closed right away.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
      const TLastError error = TLastError::FromErrno(errno);
      throw EOSError(error.Message() + ": \"" + destination + "\"", error.Code);
    }
    ::fchmod(fd, 0644);
    ::close(fd);
    try {
      service->Download(pObject, temporary);
    } catch (...) {
      ::unlink(temporary.c_str());
      throw;
    }
    // Fails when the destination exists by now. The downloaded file is then removed and the
    // existing one stays as it was.
    if (const TLastError error = RenameNoReplace(temporary, destination); error.Failed()) {
      ::unlink(temporary.c_str());
      throw EOSError(error.Message() + ": \"" + destination + "\"", error.Code);
    }
    return;
  }
  case TShellAction::saRename: {
    const std::string name = pCommand.Destination;
    // As good as the root's existence check: a root that cannot tell
    // refuses every rename rather than overwrite.
    const std::string oldPath = pObject->GetFullPath();
    // oldPath is taken before this call because the object's path value is replaced below, while
    // the index has to be told the old one.
    const std::string newPath = TBaseRootOperations::RenameThroughService(
        *service, pObject, name, std::dynamic_pointer_cast<IRootOperations>(fRoot.lock()));
    // The row shows the new name at once; the location's index forgets the
    // old one (it learns the new one when it reads the storage again: its
    // entries are no files of this system to re-read one by one). The
    // command runs on a worker; the list paints the row on the GUI thread.
    TDispatcher::Synchronize([&] {
      if (auto* setter = dynamic_cast<IViewTypeSetter*>(pObject.get())) {
        setter->SetValue(MetaDataColumn(TViewType::vt_Name), TVariant::FromString(name));
        setter->SetValue(MetaDataColumn(TViewType::vt_FullPath), TVariant::FromString(newPath));
      }
    });
    if (auto root = std::dynamic_pointer_cast<TFileChangeMftRoot>(fRoot.lock()))
      root->OnFileChange(TDirectoryChangeAction::dcDelete, oldPath, {});
    TBaseRootOperations::NotifyViaRoot(pObject, TElementOperation::tvoChanged);
    return;
  }
  case TShellAction::saDelete:
  case TShellAction::saDeleteNoUndo: {
    const bool permanent = pCommand.Action() == TShellAction::saDeleteNoUndo;
    if (pObject->GetObjectType() != THierarchicalObjectType::htFileCollection) {
      // Comes first so that a failed delete leaves both the index entry and the row in place.
      service->Delete(pObject, permanent);
      // Gone from the location's index too, so that a new search does not
      // list it again.
      if (auto root = std::dynamic_pointer_cast<TFileChangeMftRoot>(fRoot.lock()))
        root->OnFileChange(TDirectoryChangeAction::dcDelete, pObject->GetFullPath(), {});
      TBaseRootOperations::NotifyViaRoot(pObject, TElementOperation::tvoRemove);
      return;
    }
    // A file collection is deleted member by member. The list starts with the collection itself,
    // which may still be in it after the expansion and must not be passed to the service.
    THierarchicalObjects members{pObject};
    THierarchicalObjectsHelper::ExpandFileCollections(members);
    for (const auto& member : members) {
      if (member == pObject)
        continue;
      service->Delete(member, permanent);
      TBaseRootOperations::NotifyViaRoot(member, TElementOperation::tvoRemove);
    }
    // Its members were deleted but the collection was not passed to the storage, so it is reported
    // as changed and not as removed.
    TBaseRootOperations::NotifyViaRoot(pObject, TElementOperation::tvoChanged);
    return;
  }
  case TShellAction::saCreateNewFolder: {
    auto* items = dynamic_cast<IRemoteStorageItems*>(service.get());
    if (!items)
      throw EOSError("Folders cannot be made on this storage.", ERROR_NOT_SUPPORTED);
    TBaseRootOperations::CheckNewName(pCommand.Destination);
    std::string parent = pObject->GetFullPath();
    while (parent.size() > 1 && parent.back() == '/')
      parent.pop_back();
    if (pObject->GetObjectType() != THierarchicalObjectType::htFolder)
      parent = parent.substr(0, parent.rfind('/'));
    const std::string path = JoinRemote(parent, pCommand.Destination);
    service->Authenticate();
    // An existing name is an error here. Unlike a paste, a new folder does not get a free name in
    // its place.
    if (items->Stat(path).Exists)
      throw EOSError("The destination already exists: \"" + path + "\"", ERROR_ALREADY_EXISTS);
    items->CreateFolder(path);
    TBaseRootOperations::NotifyViaRoot(pObject, TElementOperation::tvoChanged);
    return;
  }
  case TShellAction::saPaste:
    // The command normally runs on a worker, so the clipboard is read through the GUI thread
    // before the paste starts.
    PasteInto(pObject, ClipboardEntriesForPaste());
    return;
  default:
    throw EOSError("Operation is not supported.", ERROR_NOT_SUPPORTED);
  }
}

// Waits for the parts first and then for the engine's run, and returns true only when both have
// ended. Each wait may use the full timeout, so 1000 ms can take up to about 2000. Rename and
// paste parts need the GUI thread to finish, which a wait on that thread would hold up.
bool TRootDispatch::WaitFor(uint64_t pTimeoutMs) {
  std::unique_lock lock(fLock);
  const bool parts = fChanged.wait_for(lock, std::chrono::milliseconds(pTimeoutMs),
                                       [this] { return fPending == 0; });
  lock.unlock();
  return parts && (!EngineRun || EngineRun->WaitFor(pTimeoutMs));
}

// Returns a copy taken under the lock, as workers may still add entries. Each entry pairs the path
// of a part's first object with the message.
std::vector<std::pair<std::string, std::string>> TRootDispatch::Failures() const {
  std::lock_guard lock(fLock);
  return fFailures;
}

// The operations object of the root comes first, then the root itself if it implements the
// interface. Null means that the root has no commands of its own, which Invoke and CanPaste take
// as a sign to use the engine or to skip it.
std::shared_ptr<IRootCommandOperations>
TMetaRootOperations::CommandOperationsOf(const std::shared_ptr<IHierarchicalRoot>& pRoot) {
  if (!pRoot)
    return nullptr;
  if (auto* base = dynamic_cast<TBaseRoot*>(pRoot.get()))
    if (auto operations = std::dynamic_pointer_cast<IRootCommandOperations>(base->GetRootOperations()))
      return operations;
  return std::dynamic_pointer_cast<IRootCommandOperations>(pRoot);
}

namespace {

/// One root's part of a dispatched command.
class TRootCommandWorkItem : public TBasicWorkItem {
public:
  // Takes its own copies, since the work item runs after Invoke has returned. The objects must not
  // be empty because the log line uses the first one, and Invoke skips empty groups.
  TRootCommandWorkItem(std::shared_ptr<IRootCommandOperations> pOperations,
                       THierarchicalObjects pObjects, TShellCommand pCommand,
                       std::function<void(const std::string&)> pDone)
      : fOperations(std::move(pOperations)), fObjects(std::move(pObjects)),
        fCommand(std::move(pCommand)), fDone(std::move(pDone)) {}
  void DoWork() override {
    std::string failure;
    try {
      fOperations->InvokeOperation(fObjects, fCommand);
    } catch (const std::exception& e) {
      failure = e.what();
      TDebug::Log("TMetaRootOperations: \"" + fCommand.ToString(false) + "\" failed for \"" +
                  fObjects.front()->GetFullPath() + "\": " + failure);
    }
    // Has to be reached after a failure too, as it counts the part as ended. An empty text reports
    // success.
    fDone(failure);
  }

private:
  std::shared_ptr<IRootCommandOperations> fOperations;
  THierarchicalObjects fObjects;
  TShellCommand fCommand;
  std::function<void(const std::string&)> fDone;
};

// Decides whether the file operation engine carries out a command. Deletes are recognised by their
// action, the others by their verb, and NoOperation means that the command is left to the
// operations of the roots.
TFileOperationType EngineTypeOf(const TShellCommand& pCommand) {
  if (pCommand.Action() == TShellAction::saDelete)
    return TFileOperationType::DeleteOperation;
  if (pCommand.Action() == TShellAction::saDeleteNoUndo)
    return TFileOperationType::DeleteNoUndoOperation;
  const std::string verb = pCommand.ToCommand();
  if (SameText(verb, "compress"))
    return TFileOperationType::CompressOperation;
  if (SameText(verb, "decompress"))
    return TFileOperationType::DeCompressOperation;
  if (SameText(verb, "paste"))
    return TFileOperationType::PasteOperation;
  return TFileOperationType::NoOperation;
}

} // namespace

// Only a folder can take a paste. If its root has command operations, they decide. Otherwise the
// engine would do the paste, and that needs files on the clipboard.
bool TMetaRootOperations::CanPaste(const std::shared_ptr<IHierarchicalObject>& pTarget) {
  if (!pTarget || !pTarget->IsFolder())
    return false;
  if (auto operations = CommandOperationsOf(pTarget->GetRoot()))
    return operations->CanInvokeOperation(TShellCommand::Create(TShellAction::saPaste, ""), pTarget);
  try {
    const std::shared_ptr<IVellClipboard> clipboard = GetClipboard();
    return clipboard && !TFileOperation::ClipboardFiles(*clipboard).empty();
  } catch (const EClipboardException& e) {
    TDebug::Log(std::string("TMetaRootOperations.CanPaste: ") + e.what());
    return false;
  }
}

namespace {

/// A paste into a folder of a root that pastes by its own operations (a
/// remote storage), not by the engine.
bool PastesByItsRoot(const THierarchicalObjects& pObjects) {
  // A paste has one target folder, so any other number of objects is left to the engine.
  return pObjects.size() == 1 && pObjects.front() &&
         TMetaRootOperations::CommandOperationsOf(pObjects.front()->GetRoot()) != nullptr;
}

} // namespace

// Starts a command and returns at once with a dispatch to wait on. pOnFinished is used only when
// the engine takes the command, pOnPartEnded only for parts run by root operations, on the calling
// thread or on a worker.
std::shared_ptr<TRootDispatch> TMetaRootOperations::Invoke(const THierarchicalObjects& pObjects,
                                                           const TShellCommand& pCommand,
                                                           TOnOperationFinishedEvent pOnFinished,
                                                           TPartEnded pOnPartEnded) {
  auto dispatch = std::make_shared<TRootDispatch>();
  // Deletes go to the engine whatever their root. A paste does so only if the target's root has no
  // command operations, so a remote folder gets past this branch and is handled below.
  if (const TFileOperationType type = EngineTypeOf(pCommand);
      type != TFileOperationType::NoOperation &&
      !(type == TFileOperationType::PasteOperation && PastesByItsRoot(pObjects))) {
    dispatch->EngineRun = TFileOperation::Execute(
        pObjects,
        TFileOperationOptions::Create("", type, {}, TFileCollisionBehavior::KeepExisting, 0),
        std::move(pOnFinished));
    return dispatch;
  }
  // Collections stay whole here, since the operations of a root expand them where they need the
  // members.
  for (auto& [root, objects] : SplitByRoot(pObjects, false)) {
    auto operations = CommandOperationsOf(root);
    // Null asks whether the root supports the command at all. A root that does not is passed over
    // without an entry in the failures.
    if (!operations || objects.empty() || !operations->CanInvokeOperation(pCommand, nullptr))
      continue;
    const std::string first = objects.front()->GetFullPath();
    if (TBaseRootOperations::IsClipboardCommand(pCommand)) {
      // The clipboard belongs to the calling (GUI) thread: done here.
      try {
        operations->InvokeOperation(objects, pCommand);
      } catch (const std::exception& e) {
        TDebug::Log("TMetaRootOperations.Invoke \"" + TURL::StripCredentials(first) +
                    "\": " + e.what());
        {
          // The lock covers only the new entry and is released before the callback, which may call
          // Failures and would otherwise block on it.
          std::lock_guard lock(dispatch->fLock);
          dispatch->fFailures.emplace_back(first, e.what());
        }
        if (pOnPartEnded)
          pOnPartEnded(first, e.what());
        continue;
      }
      if (pOnPartEnded)
        pOnPartEnded(first, {});
      continue;
    }
    {
      // Counted before the item is queued, because a worker may finish it before AddWorkItem
      // returns. Counting afterwards would let WaitFor see zero while a part is still to run.
      std::lock_guard lock(dispatch->fLock);
      ++dispatch->fPending;
    }
    // The callback holds the dispatch by shared pointer, so it stays valid even if the caller has
    // dropped its own.
    auto item = std::make_shared<TRootCommandWorkItem>(
        operations, objects, pCommand,
        [dispatch, first, pOnPartEnded](const std::string& pFailure) {
          {
            std::lock_guard lock(dispatch->fLock);
            if (!pFailure.empty())
              dispatch->fFailures.emplace_back(first, pFailure);
          }
          // Told before the part counts as ended: a caller that waits for
          // the dispatch finds the callback done.
          if (pOnPartEnded)
            pOnPartEnded(first, pFailure);
          std::lock_guard lock(dispatch->fLock);
          --dispatch->fPending;
          dispatch->fChanged.notify_all();
        });
    // A refused item does not run and so does not report its end. The count is taken back here and
    // the failure recorded in its stead.
    if (!TWorkerThreadPool::Instance()->AddWorkItem(item, TPriority::Normal)) {
      const std::string failure = "The operation could not be started.";
      {
        std::lock_guard lock(dispatch->fLock);
        dispatch->fFailures.emplace_back(first, failure);
        --dispatch->fPending;
      }
      if (pOnPartEnded)
        pOnPartEnded(first, failure);
    }
  }
  return dispatch;
}

// Groups objects by root. Groups keep the order in which their roots first appear, and objects
// keep theirs: objects 1 to 4 of the roots A, A, B, A give A with 1, 2, 4 and B with 3. Null
// objects and objects without a root are dropped.
TRootDictionary TMetaRootOperations::SplitByRoot(const THierarchicalObjects& pMultiObjects,
                                                 bool pExpandFileGroups) {
  TRootDictionary result;
  std::shared_ptr<IHierarchicalRoot> previous;
  THierarchicalObjects* current = nullptr;
  for (const auto& object : pMultiObjects) {
    if (!object)
      continue;
    std::shared_ptr<IHierarchicalRoot> root = object->GetRoot();
    if (!root)
      continue;
    if (dynamic_cast<IVirtualRoot*>(root.get())) {
      // The top element of a virtual root stands for the root and is no item to work on, so it is
      // left out. The cast brings both pointers to the same interface before they are compared.
      const auto top = root->GetRootElement();
      if (top && dynamic_cast<IHierarchicalObject*>(top.get()) == object.get())
        continue;
    }
    // Neighbouring objects mostly share a root, so the group of the previous one is reused and the
    // search runs only when the root changes.
    if (!current || root != previous) {
      auto found = std::find_if(result.begin(), result.end(),
                                [&](const auto& entry) { return entry.first == root; });
      if (found == result.end()) {
        result.emplace_back(root, THierarchicalObjects{});
        found = std::prev(result.end());
      }
      // Set again after each insertion, because adding a group can move the others and leave an
      // older pointer dangling.
      current = &found->second;
      previous = root;
    }
    // The collection is replaced by its members, which all join the group of the collection's
    // root. The collection itself is skipped.
    if (pExpandFileGroups && object->GetObjectType() == THierarchicalObjectType::htFileCollection) {
      THierarchicalObjects members{object};
      THierarchicalObjectsHelper::ExpandFileCollections(members);
      for (auto& member : members)
        if (member != object)
          current->push_back(member);
    } else {
      current->push_back(object);
    }
  }
  return result;
}

} // namespace norvane
