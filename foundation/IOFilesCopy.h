// The file toolbox's copying and moving: a copy that keeps, on request, the
// owner, permissions and time stamps (and leaves the target folder's times as
// they were), a move with the same care that can leave a link behind,
// hard links, symbolic links and shortcuts (freedesktop .desktop entries),
// and numbered backups of a file with rotation ("Settings.bak0.xml").
//
// Callers: the copy and move engine of the file operations, the settings and
// log writers (backups), the program start and main window (shortcuts). A
// failure raises EOSError with the Windows-style code the callers branch on;
// nothing is replaced, deleted or handed to another owner unless the caller
// asked for it. No shared state but the privilege throttle: every routine
// may run on any thread.
#pragma once

#include "foundation/IOFiles.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace norvane {

/// The kind of link a move leaves behind or CreateLink makes.
enum class TLinkType : uint8_t { ltHardLink, ltSymbolicLink, ltShortCut, ltAuto, ltNone };

std::string_view EnumTypeName(TLinkType);
std::string_view EnumIdentifier(TLinkType pValue);

/// Bits of TFileCopyOptions::Flags (the same values as the folder-creation
/// flags dcfCopySecurity and dcfKeepTimes).
inline constexpr uint8_t cfoCopySecurity = 1;
inline constexpr uint8_t cfoKeepTimes = 2;

/// The extension of the shortcuts this system makes.
inline constexpr std::string_view cShortcutExtension = ".desktop";

/// The options of a move.
struct TFileCopyOptions {
  /// cfoCopySecurity: carry owner, group, mode and ACL over; cfoKeepTimes:
  /// keep the file's times and the target folder's.
  uint8_t Flags = 0;
  /// The link left at the old place after the move; ltNone for none. After
  /// the move: the kind actually made.
  TLinkType LinkType = TLinkType::ltNone;
  /// Remove the source folder when the move left it empty.
  bool DeleteEmptySourceFolder = false;
  /// With DeleteEmptySourceFolder, emptied parents are removed too, strictly
  /// below this folder (empty: only the source folder itself).
  std::string OperationRoot;
  /// Create the target folder chain before moving.
  bool CreateTargetFolder = true;
  /// When the move is denied, take ownership of the target folder and move
  /// once more. Off by default: owners change only when the caller asks.
  bool TakeOwnershipOnAccessDenied = false;
  /// Output: folders removed by DeleteEmptySourceFolder.
  int32_t RemovedFolderCount = 0;
  /// MoveFileExW flags (MOVEFILE_*, platform/FileCopy.h); 0 is a plain move
  /// that never replaces an existing target and may copy across file
  /// systems.
  uint32_t MoveFlags = 0;
  /// Asked before a replacing move removes a target that is a symbolic link
  /// or mount point (replacing it would remove it); none or false refuses the
  /// move with ERROR_SHARING_VIOLATION. May be called on the moving thread.
  std::function<bool(std::string_view pTarget)> ConfirmReparseTargetDeletion;

  static TFileCopyOptions Create(bool pCopySecurity, bool pKeepTimes, TLinkType pLinkType,
                                 bool pDeleteEmptySourceFolder, bool pCreateTargetFolder,
                                 bool pTakeOwnership, uint32_t pMoveFlags);
  /// Create(false, false, ltNone, false, true, false, 0).
  static TFileCopyOptions Default();
};

/// The log of the file operations; the backups write one entry per step.
class IFileOperationLog {
public:
  virtual ~IFileOperationLog() = default;
  /// One entry: the kind (1 here), a caption, source, target and result.
  virtual void AddEntry(int pKind, std::string_view pCaption, std::string_view pSource,
                        std::string_view pTarget, std::string_view pResult) = 0;
};

/// Copies a file. The content, mode bits, last-access and last-write times
/// and named streams always come along; an existing target is replaced only
/// when pFailIfExists is false, and then atomically (never half-written).
/// A missing target folder is created (with the source folder's security
/// and times when asked) and the copy tried again; a folder as target
/// receives the file under its own name. pCopySecurity carries owner, group
/// and permissions over (failures: "file owner could not be set." /
/// "file permissions could not be set." before the cause); pKeepTimes also
/// puts the target folder's times back. Empty paths raise
/// EArgumentException. Failures raise EOSError. Blocking.
void CopyFileLongPath(std::string_view pSource, std::string_view pTarget, bool pFailIfExists,
                      bool pCopySecurity = false, bool pKeepTimes = false);
/// The copy once more with the read-any-file capability, when an attempt is
/// due (at most once per 500 ms across the process) and the process holds
/// it; else ERROR_ACCESS_DENIED. 0 or the error code.
uint32_t CopyFileWithBackupPrivilege(std::string_view pSource, std::string_view pTarget,
                                     bool pFailIfExists);

/// Moves a file or folder with pOptions (see TFileCopyOptions). An existing
/// target is replaced only with MOVEFILE_REPLACE_EXISTING (else EOSError
/// ERROR_ALREADY_EXISTS and both files stay); across file systems the file
/// is copied, verified and only then removed at the old place. The source's
/// times are put on the target only after the move succeeded. Empty paths
/// raise EArgumentException; failures raise EOSError (security steps with
/// the suffixes " (while query access control list of the file)",
/// " (while query file owner)", " (while modify file owner)",
/// " (while modify access control list of the file)"). Blocking.
void MoveFileWithOptions(std::string_view pSource, std::string_view pTarget,
                         TFileCopyOptions& pOptions);
/// MoveFileWithOptions with TFileCopyOptions::Default().
void MoveFileWithDefaults(std::string_view pSource, std::string_view pTarget);

/// Creates a link at pLinkPath to pTarget. ltAuto tries a hard link, then a
/// symbolic link, then a shortcut; pLinkType receives the kind tried last.
/// With pCopyTimes a link that is no hard link gets the target's times.
/// ltNone raises EUnknownEnumException; failures raise EOSError.
void CreateLink(std::string_view pLinkPath, std::string_view pTarget, TLinkType& pLinkType,
                bool pCopyTimes);
/// A hard link. A folder target raises EOSError 336
/// (ERROR_DIRECTORY_NOT_SUPPORTED); a file system without hard links 316.
void CreateHardLinkLongPath(std::string_view pLinkPath, std::string_view pTarget);
/// A symbolic link holding pTarget (pDirectory changes nothing here).
/// Raises EOSError.
void CreateSymbolicLinkLongPath(std::string_view pLinkPath, std::string_view pTarget,
                                bool pDirectory);
/// Writes a desktop entry at pShortcutPath (cShortcutExtension added when
/// missing): an application entry for an executable file (with
/// pArguments), a link entry for anything else; the working folder is the
/// shortcut's folder. pShowCommand has no counterpart on the desktop.
/// A path or target over 260 characters raises EOSError 111 "Creation of
/// shell short cut was not successful." with the path. Raises EOSError.
void CreateShellShortcut(std::string_view pShortcutPath, std::string_view pTarget,
                         std::string_view pArguments, int pShowCommand = 1,
                         std::string_view pDescription = {}, std::string_view pIconFile = {});
/// Makes a shortcut's program start through pkexec (the elevation of this
/// system). Only for paths with cShortcutExtension; an entry without a
/// program is left as it is. Raises EOSError.
void SetShortcutRunAsAdministrator(std::string_view pShortcutPath);

/// The path of backup pNumber: the path without its extension, "." and
/// pBackupExtension (its dot added when missing), the number, the file's
/// extension: "/data/Settings.xml", "bak", 0 gives "/data/Settings.bak0.xml".
/// Pure.
std::string GetBackupCopyPath(std::string_view pPath, std::string_view pBackupExtension,
                              int pNumber);
/// CreateBackupCopyEx with the backup extension "bak".
std::string CreateBackupCopy(std::string_view pPath, int pNumberOfBackups,
                             IFileOperationLog* pLog = nullptr);
/// Keeps pNumberOfBackups numbered backups of pPath: the last one is
/// deleted, the ones before it up to the first gap move up by one, and the
/// file is copied to backup 0 (never over an existing file). Each step is
/// logged to pLog when given. The path of backup 0. A missing file raises
/// EOSError 2; other failures raise EOSError. Blocking.
std::string CreateBackupCopyEx(std::string_view pPath, std::string_view pBackupExtension,
                               int pNumberOfBackups, IFileOperationLog* pLog = nullptr);

} // namespace norvane
