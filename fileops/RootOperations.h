// What every root's file operations share (the class operations of the root
// operations base), the file-system existence check the engine uses for
// local targets, and the grouping of a selection by root that the run, the
// result list's operations and the dialog start from.
//
// Free target names are bounded: a folder with every candidate taken gives
// an error instead of a search without end. A rename through a remote
// storage service checks the new name and refuses an existing target before
// anything is copied. Thread-safe: no state of its own.
#pragma once

#include "model/HierarchicalInterfaces.h"
#include "model/ModelRecords.h"
#include "model/RemoteStorageInterfaces.h"
#include "concurrency/GenericsObservable.h"
#include "fileops/FileOperations.h"
#include "shell/ShellTypes.h"

#include <any>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QAction;
class QMenu;
class QPoint;

namespace norvane {

class IRootCommandOperations;
class TRootDispatch;

/// The class operations of the root operations base.
class TBaseRootOperations {
public:
  TBaseRootOperations() = delete;

  /// How many numbered " - Copy N" names GetUniquePath tries.
  static constexpr int kMaxUniqueNames = 10000;

  /// pPath when pRootOperations says it does not exist; else the first free
  /// of "<name> - Copy<ext>", "<name> - Copy 2<ext>", "<name> - Copy 3<ext>"
  /// ... (the extension of at most 32 characters; for a URL in its path).
  /// Raises EOSError ERROR_FILE_EXISTS when none of kMaxUniqueNames is
  /// free, and for a root without operations (nullptr) that cannot tell.
  /// Blocking: asks the root per candidate.
  static std::string GetUniquePath(const std::string& pPath,
                                   const std::shared_ptr<IRootOperations>& pRootOperations);

  /// The clipboard commands every root offers: saCopyPath, and saCopy or
  /// saCut without destination, put each object's full path (user name and
  /// password taken out of a URL) on the clipboard as text, CRLF between
  /// them and none after the last; a cut marks the text for a move. The
  /// clipboard is tried once more after 2000 ms when busy. False for any
  /// other command (nothing done). Raises EClipboardException when the
  /// clipboard cannot be had or written. GUI thread only.
  static bool PutPathsOnClipboard(const THierarchicalObjects& pObjects,
                                  const TShellCommand& pCommand);
  /// Whether PutPathsOnClipboard carries out pCommand. Pure.
  static bool IsClipboardCommand(const TShellCommand& pCommand);

  /// The commands of the program's own menu for objects of a root that has
  /// no desktop menu: every action from saDefault to saGoUp that pOperations
  /// offer for the first object (for none when pObjects is empty; copy path
  /// always), in that order, without saDeleteNoUndo when saDelete is
  /// offered. Thread-safe as far as pOperations are.
  static std::vector<TShellAction> OwnMenuActions(const THierarchicalObjects& pObjects,
                                                  IRootCommandOperations& pOperations);
  /// Asked before a command of the own menu runs; false stops it.
  using TBeforeCommand = std::function<bool(const TShellCommand& pCommand)>;
  /// Picks an entry of the menu shown at a point (nullptr: none); empty:
  /// the menu's own modal loop.
  using TMenuExec = std::function<QAction*(QMenu& pMenu, const QPoint& pPoint)>;
  /// Shows the own menu: the entries of pCallerMenu (may be null), a
  /// separator when it holds more than one, then OwnMenuActions with their
  /// captions. The chosen command is asked of pBeforeCommand, then run:
  /// saCreateNewFolder with its name asked ("New Folder" offered; a cancel
  /// or an empty name ends here), saRename only returned (the caller starts
  /// its editor), every other through TMetaRootOperations::Invoke. The
  /// chosen command; saUnknown when none was chosen or pBeforeCommand
  /// refused it. GUI thread only.
  static TShellCommand ShowContextMenu(const THierarchicalObjects& pObjects,
                                       IRootCommandOperations& pOperations, QMenu* pCallerMenu,
                                       const QPoint& pPoint, TBeforeCommand pBeforeCommand = {},
                                       TMenuExec pExec = {});

  /// Raises EInvalidArgumentValue for a name that is empty, ".", "..", or
  /// holds "/", "\" or NUL: such a name would land in another folder (the
  /// rule of IsValidNewName, which the bulk rename's preview shows).
  static void CheckNewName(std::string_view pName);

  /// The rename of a remote object through its storage service: the new
  /// name checked (CheckNewName), an existing target refused (EOSError
  /// ERROR_ALREADY_EXISTS, nothing copied), then the copy under the new name
  /// and only after it the removal of the old object (to the trash). The new
  /// full path. Blocking.
  static std::string RenameThroughService(IRemoteStorageService& pService,
                                          const std::shared_ptr<IHierarchicalObject>& pObject,
                                          std::string_view pNewName,
                                          const std::shared_ptr<IRootOperations>& pRootOperations);

  /// Tells the observers of pObject's root (an item observable) that the
  /// object was added, removed or changed; nothing for an object without
  /// such a root. Observers run on the calling thread.
  static void NotifyViaRoot(const std::shared_ptr<IHierarchicalObject>& pObject,
                            TElementOperation pOperation);
  /// The same for each object, and only for those whose root says they are
  /// gone when pOperation is tvoRemove (a file that still exists never
  /// leaves the index): the objects notified.
  static THierarchicalObjects NotifyViaRoot(const THierarchicalObjects& pObjects,
                                            TElementOperation pOperation);
};

/// The operations on files and folders of local roots that work on their
/// native paths. Each refuses what would land elsewhere than asked or
/// replace what exists, and raises the system's error instead of reporting
/// success. Thread-safe: no state of its own.
class TFileSystemRootOperations {
public:
  TFileSystemRootOperations() = delete;

  /// Renames pObject in its folder to pNewName (CheckNewName: no empty name,
  /// ".", ".." or one holding "/" or "\"), never replacing an existing entry
  /// (renameat2 RENAME_NOREPLACE: EOSError ERROR_ALREADY_EXISTS, nothing
  /// changed). The object's name column takes the new name and its root's
  /// observers hear tvoChanged (items that keep their own values take the
  /// new name and path). The new full path. Blocking.
  static std::string RenameObject(const std::shared_ptr<IHierarchicalObject>& pObject,
                                  std::string_view pNewName);
  /// The rename alone, of the entry at the native path pPath (the same
  /// checks and errors); nobody is told. The new full path. Blocking.
  static std::string RenamePath(const std::string& pPath, std::string_view pNewName);
  /// Creates the folder pName in the folder pParentPath (checked as
  /// RenameObject's names; an existing entry raises ERROR_ALREADY_EXISTS).
  /// The new full path. Blocking.
  static std::string CreateNewFolder(const std::string& pParentPath, std::string_view pName);
};

/// The existence check of local paths (the item model's file-system roots
/// and items without root): a path exists when lstat finds it, so a dangling
/// symbolic link counts as taken. Thread-safe.
class TLocalPathOperations : public IRootOperations {
public:
  static std::shared_ptr<TLocalPathOperations> Instance();
  /// Raises EInvalidOperation for a file collection.
  bool CheckIfValid(const std::shared_ptr<IHierarchicalObject>& pItem) override;
  /// None: the engine reads local files by their paths.
  std::shared_ptr<IStream> OpenStream(const std::shared_ptr<IHierarchicalObject>& pItem,
                                      bool pForce) override;
  /// Whether pPath exists (lstat).
  static bool PathExists(const std::string& pPath);
};

/// A selection grouped by root: the roots in the order they first came,
/// compared by identity, each with its objects in their order.
using TRootDictionary =
    std::vector<std::pair<std::shared_ptr<IHierarchicalRoot>, THierarchicalObjects>>;

/// The commands a root's operations carry out on several of its objects at
/// once (the operations object a root hands out may offer it beside
/// IRootOperations). Implementations are thread-safe.
class IRootCommandOperations {
public:
  virtual ~IRootCommandOperations() = default;
  /// Whether the command is offered (pObject may be null: for any object).
  virtual bool CanInvokeOperation(const TShellCommand& pCommand,
                                  const std::shared_ptr<IHierarchicalObject>& pObject) = 0;
  /// Carries out the command on every object (all of this root). Raises on
  /// failure. Blocking.
  virtual void InvokeOperation(const THierarchicalObjects& pObjects,
                               const TShellCommand& pCommand) = 0;
};

class ITemporaryFile;

/// The operations of a root whose items live behind a remote storage
/// service (SharePoint, blob containers): copy out, rename and delete done
/// by the service, and content streams through a temporary download.
/// Thread-safe as far as the service is.
class TBaseRemoteStorageRootOperations : public IRootOperations, public IRootCommandOperations {
public:
  /// Larger items give no stream unless forced.
  static constexpr int64_t kMaxStreamSize = 1048576;

  explicit TBaseRemoteStorageRootOperations(std::shared_ptr<IHierarchicalRoot> pRoot);
  /// The root among the container's arguments (RootOfResolveArgs).
  explicit TBaseRemoteStorageRootOperations(const std::vector<std::any>& pArgs);

  /// The root among the container's arguments of a root operations class:
  /// the one argument a root hands over (its TBaseRoot, or an
  /// IHierarchicalRoot). Raises EArgumentException with pClassName for any
  /// other arguments.
  static std::shared_ptr<IHierarchicalRoot> RootOfResolveArgs(const std::vector<std::any>& pArgs,
                                                              std::string_view pClassName);

  /// The root's service (IRemoteStorageServiceProvider, or the root
  /// itself); null when it has none.
  std::shared_ptr<IRemoteStorageService> GetRemoteStorageService() const;

  /// Whether the item exists, asked of the service's item queries
  /// (IRemoteStorageItems); without them the base answer true (raises
  /// EOSError when the storage cannot be asked); raises EInvalidOperation
  /// for a file collection.
  bool CheckIfValid(const std::shared_ptr<IHierarchicalObject>& pItem) override;
  /// A temporary download of the item as a stream (deleted with its last
  /// reference); null above kMaxStreamSize unless pForce, and when the
  /// download failed.
  std::shared_ptr<IStream> OpenStream(const std::shared_ptr<IHierarchicalObject>& pItem,
                                      bool pForce) override;

  /// saCopyPath, saCopy, saCut without destination, saRename (not of a file
  /// collection), saDeleteNoUndo, saCreateNewFolder (in or beside an item),
  /// and saPaste into a folder (or for no object). Never saDelete: none of
  /// these storages has a trash, so a delete to it is refused rather than
  /// made permanent unasked.
  bool CanInvokeOperation(const TShellCommand& pCommand,
                          const std::shared_ptr<IHierarchicalObject>& pObject) override;
  /// The clipboard commands for all objects at once (PutPathsOnClipboard);
  /// anything else each object through InvokeShellCommand, in order.
  void InvokeOperation(const THierarchicalObjects& pObjects, const TShellCommand& pCommand) override;
  /// The clipboard commands: the object's path (PutPathsOnClipboard);
  /// saCopy to a URL: the service's copy; to a local path: a download that
  /// never replaces an existing file (EOSError ERROR_ALREADY_EXISTS);
  /// saRename: RenameThroughService (checked name, existing target
  /// refused); saDelete / saDeleteNoUndo: the service's delete, then
  /// tvoRemove; saCreateNewFolder: the folder Destination in the object (or
  /// beside a file), never over an existing entry; saPaste into the object
  /// (a folder): the clipboard's local files uploaded (folders with what
  /// they hold) and its items of this storage copied (URIs as the desktop
  /// names them, or as the program's paths in its text), each under a free
  /// name (" - Copy"), never replacing anything. Anything else raises
  /// EOSError ERROR_NOT_SUPPORTED. Blocking; the clipboard is read on the
  /// GUI thread.

  void InvokeShellCommand(const std::shared_ptr<IHierarchicalObject>& pObject,
                          const TShellCommand& pCommand);

  /// Whether the clipboard may be pasted into pTarget (null: anywhere): it
  /// holds a file list, or a text that starts with "ssh:"; and the target is
  /// a folder. False when the clipboard cannot be read. GUI thread only.
  /// The paste itself is this root's InvokeShellCommand(folder, saPaste),
  /// which TMetaRootOperations::Invoke reaches for a folder of this root.
  virtual bool CanPaste(const std::shared_ptr<IHierarchicalObject>& pTarget);

  /// The item downloaded into a new temporary file (with its extension):
  /// null when its size is above pMaxObjectSize or the download raised
  /// EOSError (logged). Blocking.
  static std::shared_ptr<ITemporaryFile>
  DownloadToTemporaryFile(IRemoteStorageService& pService,
                          const std::shared_ptr<IHierarchicalObject>& pSource,
                          int64_t pMaxObjectSize);

  /// The paste of saPaste: pUris (desktop URIs or program paths) into the
  /// folder pFolder. Blocking.
  void PasteInto(const std::shared_ptr<IHierarchicalObject>& pFolder,
                 const std::vector<std::string>& pUris);

private:
  /// Uploads the local file or folder pLocal into the remote folder
  /// pFolderPath under a free name.
  void UploadTree(IRemoteStorageService& pService, const std::string& pLocal,
                  const std::string& pFolderPath);

  std::weak_ptr<IHierarchicalRoot> fRoot;
};

/// What a dispatched command did per root, for callers that wait for it.
/// Thread-safe.
class TRootDispatch {
public:
  /// Blocking: until every root's part has ended, at most pTimeoutMs. True
  /// when all ended.
  bool WaitFor(uint64_t pTimeoutMs);
  /// The engine run, when the command went to the engine (else null).
  std::shared_ptr<TFileOperationRun> EngineRun;
  /// Per root part that failed: its first object's path and the error text.
  std::vector<std::pair<std::string, std::string>> Failures() const;

private:
  friend class TMetaRootOperations;
  mutable std::mutex fLock;
  std::condition_variable fChanged;
  int fPending = 0;                                          // guarded by fLock
  std::vector<std::pair<std::string, std::string>> fFailures; // guarded by fLock
};

/// The root operations of the result list, as far as this folder has them.
class TMetaRootOperations {
public:
  TMetaRootOperations() = delete;

  /// The command on a selection of many roots: delete, permanent delete,
  /// compress and decompress go to the file-operation engine for all
  /// objects at once (pOnFinished at its end), so does paste into a folder
  /// of a root without operations of its own (a local folder); any other
  /// command, and paste into a folder of a root that has its own, is split
  /// by root and each root's part handed to that root's operations
  /// (IRootCommandOperations) on a worker, in selection order; roots that do
  /// not offer the command are passed over. A root's failure is recorded in
  /// the result and logged, never taken for done. pOnPartEnded (may be
  /// empty) hears each root part's end on the thread that ran it, with the
  /// part's first path and its error text (empty on success). Returns at
  /// once; a paste reads the clipboard first (GUI thread).
  using TPartEnded = std::function<void(const std::string& pFirstPath, const std::string& pFailure)>;
  static std::shared_ptr<TRootDispatch> Invoke(const THierarchicalObjects& pObjects,
                                               const TShellCommand& pCommand,
                                               TOnOperationFinishedEvent pOnFinished = nullptr,
                                               TPartEnded pOnPartEnded = nullptr);
  /// Whether the clipboard can be pasted into pTarget: a folder; of a root
  /// with operations of its own when they offer saPaste for it, else (a
  /// local folder) when the clipboard holds a list of files
  /// (TFileOperation::ClipboardFiles). GUI thread only.
  static bool CanPaste(const std::shared_ptr<IHierarchicalObject>& pTarget);
  /// The command operations of a root (through its operations object, or
  /// the root itself); null when it has none.
  static std::shared_ptr<IRootCommandOperations>
  CommandOperationsOf(const std::shared_ptr<IHierarchicalRoot>& pRoot);

  /// Groups pMultiObjects by root. Objects without root, and the top object
  /// of a root that groups other roots, are left out. With
  /// pExpandFileGroups a file collection stands as its member files, at its
  /// place. Blocking only when it expands collections.
  static TRootDictionary SplitByRoot(const THierarchicalObjects& pMultiObjects,
                                     bool pExpandFileGroups);
};

class TVellGlobalContainer;

/// Registers TBaseRemoteStorageRootOperations under "IRootOperations" +
/// "smb:", the operations of share roots.
void RegisterSmbRootOperations(TVellGlobalContainer& pContainer);

} // namespace norvane
