// Copying and moving single files, and making links, in place of CopyFileW,
// MoveFileExW, CreateHardLinkW and CreateSymbolicLinkW. A copy is a clone
// (FICLONE) where the file system shares blocks, else copy_file_range
// (read/write where the kernel cannot). A copy that must not replace makes
// its target with O_EXCL, as cp does (the create is the no-clobber check),
// and removes it again when the copy fails; a replacing copy writes a
// temporary file of a short fixed name beside the target and renames it
// over; a durable copy (the copy of a move across file systems) is an
// unnamed file (O_TMPFILE) linked into place only when complete, so not even
// a crash leaves part of it under the name. No copy loses an existing
// target, and every name the file system takes can be a target. Moves are
// renames; across file systems a move is copy, flush, verify, commit, and
// only then the source is deleted.
//
// Callers: the copy, move and link routines of foundation/IOFilesCopy.h.
// Failures come back as TLastError with the Windows-style codes the callers
// branch on. Every routine is thread-safe.
#pragma once

#include "platform/ErrorCodes.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace norvane {

/// Move flags, the values of MoveFileExW's.
inline constexpr uint32_t MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr uint32_t MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr uint32_t MOVEFILE_WRITE_THROUGH = 0x8;

/// Told of the bytes each piece of a copy added, on the copying thread.
using TCopyProgress = std::function<void(uint64_t pBytes)>;

/// How CopyFileContent copies. Every step a flag leaves out is a system call
/// the copy does not make.
struct TCopyContentOptions {
  /// Refuse an existing target (ERROR_FILE_EXISTS); also when it appears
  /// while the copy runs (the final step cannot replace it).
  bool FailIfExists = false;
  /// Flush the copy to disk before it is put in place.
  bool Sync = false;
  /// Read the copy back and compare it with the source before it is put in
  /// place (ERROR_FILE_INVALID when they differ).
  bool Verify = false;
  /// Also carry owner, group (where the process may give them) and the
  /// POSIX ACL over.
  bool KeepOwnerAndAcl = false;
  /// The source's mode bits exactly (set-id and sticky bits too); without
  /// it the copy is made with the source's permission bits under the
  /// process's umask, as cp makes it.
  bool KeepMode = true;
  /// The source's last-access and last-write time; without it the copy has
  /// the time it was made.
  bool KeepTimes = true;
  /// The named streams (user.* extended attributes).
  bool KeepNamedStreams = true;
  /// Told after each piece written (a clone: once, of the whole size).
  TCopyProgress OnWritten;
  /// Asked between pieces (of at most 4 MiB; a clone is one, and a file
  /// whose last piece is written is complete): true stops the copy with
  /// ERROR_CANCELLED, and the file it made is removed as on any failure.
  std::function<bool()> Cancelled;
};

/// Copies the regular file pSource to pTarget, keeping what pOptions keep.
/// With FailIfExists the target is created with O_EXCL (with Sync: an
/// unnamed file linked in place when complete), else the copy goes into a
/// temporary file beside it that is renamed over it when complete; on any
/// failure the new file is removed and an existing target is untouched. A link at pTarget is replaced itself: nothing is ever
/// written into the file it points to. A folder as target fails with
/// ERROR_ACCESS_DENIED (EISDIR), a missing target folder with
/// ERROR_PATH_NOT_FOUND, a missing source with ERROR_FILE_NOT_FOUND, a
/// target that is the source itself (the same file by any path or link)
/// with ERROR_SHARING_VIOLATION. Blocking: copies the whole file, unless
/// pOptions.Cancelled stops it.
TLastError CopyFileContent(std::string_view pSource, std::string_view pTarget,
                           const TCopyContentOptions& pOptions = {});

/// Moves pSource (a file, link or folder) to pTarget. Without
/// MOVEFILE_REPLACE_EXISTING an existing target is never replaced
/// (ERROR_ALREADY_EXISTS; RenameNoReplace). When both paths name one file
/// the source is removed only when it is a name of its own (another hard
/// link); when they are one entry reached two ways (a link to its folder,
/// "//", "..", a bind mount) or the source is a link to the target, nothing
/// happens and ERROR_ALREADY_EXISTS comes back. Across file systems a regular file or a
/// link is copied (with MOVEFILE_COPY_ALLOWED only, else
/// ERROR_NOT_SAME_DEVICE): copy into a temporary file beside the target,
/// flushed and compared with the source, put in place, and only then the
/// source removed; a failure at any step leaves the source as it was and an
/// existing target untouched. A folder cannot move across file systems
/// (ERROR_NOT_SAME_DEVICE). Should removing the source fail after the target
/// was committed, the error is returned and both files stay. Blocking.
TLastError MoveFileEntry(std::string_view pSource, std::string_view pTarget, uint32_t pFlags);

/// Renames pSource to pTarget without ever replacing an existing entry
/// (ERROR_ALREADY_EXISTS): renameat2 RENAME_NOREPLACE, and where the file
/// system refuses that flag (FUSE file systems such as ntfs-3g, some network
/// file systems) a hard link and the removal of the old name, or, for a
/// folder or where links are refused, a rename after the check that the
/// name is free. Both paths lie on one file system (else ERROR_NOT_SAME_DEVICE).
/// Blocking.
TLastError RenameNoReplace(std::string_view pSource, std::string_view pTarget);

/// A hard link pLink to the existing pTarget (links are not followed).
TLastError CreateHardLinkEntry(std::string_view pLink, std::string_view pTarget);
/// A symbolic link pLink holding the text pTarget.
TLastError CreateSymbolicLinkEntry(std::string_view pLink, std::string_view pTarget);

/// True when the two files have the same bytes (both read to their end).
/// An unreadable file gives its error.
TLastError CompareFileContent(std::string_view pFirst, std::string_view pSecond, bool& pEqual);

} // namespace norvane
