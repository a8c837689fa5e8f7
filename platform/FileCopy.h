// Copying and moving single files, and making links, in place of CopyFileW,
// MoveFileExW, CreateHardLinkW and CreateSymbolicLinkW. A copy goes through
// copy_file_range (read/write where the kernel cannot), into a temporary file
// beside the target that is renamed into place only when complete, so a
// failed copy never leaves a half-written target nor loses an existing one.
// Moves are renames; across file systems a move is copy, flush, verify,
// commit, and only then the source is deleted.
//
// Callers: the copy, move and link routines of foundation/IOFilesCopy.h.
// Failures come back as TLastError with the Windows-style codes the callers
// branch on. Every routine is thread-safe.
#pragma once

#include "platform/ErrorCodes.h"

#include <cstdint>
#include <string_view>

namespace norvane {

/// Move flags, the values of MoveFileExW's.
inline constexpr uint32_t MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr uint32_t MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr uint32_t MOVEFILE_WRITE_THROUGH = 0x8;

/// How CopyFileContent copies.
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
  /// POSIX ACL over; mode bits, last-access and last-write time and the
  /// named streams (user.* attributes) are always carried over.
  bool KeepOwnerAndAcl = false;
};

/// Copies the regular file pSource to pTarget. The content goes into a new
/// temporary file in the target's folder, gets the source's mode bits,
/// times and named streams, and is renamed over pTarget (or, with
/// FailIfExists, linked in place without replacing anything) only when
/// complete; on any failure the temporary file is removed and an existing
/// target is untouched. A folder as target fails with ERROR_ACCESS_DENIED
/// (EISDIR), a missing target folder with ERROR_PATH_NOT_FOUND, a missing
/// source with ERROR_FILE_NOT_FOUND. Blocking: copies the whole file.
TLastError CopyFileContent(std::string_view pSource, std::string_view pTarget,
                           const TCopyContentOptions& pOptions = {});

/// Moves pSource (a file, link or folder) to pTarget. Without
/// MOVEFILE_REPLACE_EXISTING an existing target is never replaced
/// (ERROR_ALREADY_EXISTS; renameat2 RENAME_NOREPLACE, or link and unlink
/// where the file system lacks it). Across file systems a regular file or a
/// link is copied (with MOVEFILE_COPY_ALLOWED only, else
/// ERROR_NOT_SAME_DEVICE): copy into a temporary file beside the target,
/// flushed and compared with the source, put in place, and only then the
/// source removed; a failure at any step leaves the source as it was and an
/// existing target untouched. A folder cannot move across file systems
/// (ERROR_NOT_SAME_DEVICE). Should removing the source fail after the target
/// was committed, the error is returned and both files stay. Blocking.
TLastError MoveFileEntry(std::string_view pSource, std::string_view pTarget, uint32_t pFlags);

/// A hard link pLink to the existing pTarget (links are not followed).
TLastError CreateHardLinkEntry(std::string_view pLink, std::string_view pTarget);
/// A symbolic link pLink holding the text pTarget.
TLastError CreateSymbolicLinkEntry(std::string_view pLink, std::string_view pTarget);

/// True when the two files have the same bytes (both read to their end).
/// An unreadable file gives its error.
TLastError CompareFileContent(std::string_view pFirst, std::string_view pSecond, bool& pEqual);

} // namespace norvane
