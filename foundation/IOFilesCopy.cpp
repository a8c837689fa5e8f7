/*
 * Copies, moves and links files and rotates numbered backups, turning the error codes of the
 * platform layer into thrown EOSError. The steps share one order: owner, permissions and times are
 * read before anything changes, the content is copied or the entry moved, and then the saved data
 * goes onto the target, with times last. CopyFileLongPath drives one or two runs of InnerCopy.
 * MoveFileWithOptions goes through MoveStep and then either leaves a link through CreateLink or
 * clears the emptied source folder. CreateBackupCopyEx is built on the plain move and copy, and
 * relies on neither of them replacing an existing file.
 */
#include "foundation/IOFilesCopy.h"

#include "foundation/Exceptions.h"
#include "foundation/IODirectory.h"
#include "foundation/IOFilesMetadata.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/Enums.h"
#include "platform/FileCopy.h"
#include "platform/FileMetadata.h"
#include "platform/FileSystem.h"

#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>

namespace norvane {

std::string_view EnumTypeName(TLinkType) {
  return "TLinkType";
}

std::string_view EnumIdentifier(TLinkType pValue) {
  switch (pValue) {
  case TLinkType::ltHardLink:
    return "ltHardLink";
  case TLinkType::ltSymbolicLink:
    return "ltSymbolicLink";
  case TLinkType::ltShortCut:
    return "ltShortCut";
  case TLinkType::ltAuto:
    return "ltAuto";
  case TLinkType::ltNone:
    return "ltNone";
  }
  // Reached only by a number cast to the enum that matches no enumerator; the result is then an
  // empty view. With no default case above, a compiler can warn when a new enumerator is left out.
  return {};
}

// OperationRoot and ConfirmReparseTargetDeletion are not parameters and keep their empty defaults,
// so a caller that needs them sets them on the returned object.
TFileCopyOptions TFileCopyOptions::Create(bool pCopySecurity, bool pKeepTimes, TLinkType pLinkType,
                                          bool pDeleteEmptySourceFolder, bool pCreateTargetFolder,
                                          bool pTakeOwnership, uint32_t pMoveFlags) {
  TFileCopyOptions options;
  // Each request adds its own bit: security alone gives 1, times alone 2, both 3.
  options.Flags =
      static_cast<uint8_t>((pCopySecurity ? cfoCopySecurity : 0) | (pKeepTimes ? cfoKeepTimes : 0));
  options.LinkType = pLinkType;
  options.DeleteEmptySourceFolder = pDeleteEmptySourceFolder;
  options.CreateTargetFolder = pCreateTargetFolder;
  options.TakeOwnershipOnAccessDenied = pTakeOwnership;
  options.MoveFlags = pMoveFlags;
  return options;
}

TFileCopyOptions TFileCopyOptions::Default() {
  return Create(false, false, TLinkType::ltNone, false, true, false, 0);
}

namespace {

// Yields a usable folder for each kind of path: "/data/a.txt" gives "/data", "/a.txt" gives "/",
// and a bare "a.txt" gives ".", the current folder.
std::string FolderOf(std::string_view pPath) {
  std::string path = TPath::ExcludeTrailingPathDelimiter(pPath);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  // A slash at position 0 is the root itself; cutting there as for other paths would give an empty
  // string.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Counterpart of FolderOf: "/data/a.txt" gives "a.txt", and a path without a slash is returned
// whole.
std::string NameOf(std::string_view pPath) {
  std::string path = TPath::ExcludeTrailingPathDelimiter(pPath);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Linux keeps no settable creation time: the other two are what a copy keeps.
TFileTimes WithoutCreation(TFileTimes pTimes) {
  pTimes.Creation.reset();
  return pTimes;
}

// "<prefix> <message without path>" under the cause's code.
[[noreturn]] void RaiseSecurityStep(std::string_view pPrefix, const TLastError& pError,
                                    std::string_view pPath) {
  // This exception is built only for its message text; the one thrown below repeats pError.Code,
  // so callers can still branch on the cause.
  EOSError cause = EOSErrorHelper::CreateFromLastError(pError, pPath);
  throw EOSErrorHelper::CreateWithMessage(
      std::string(pPrefix) + " " + EOSErrorHelper::GetMessageWithoutPath(cause), pError.Code);
}

// "<system message>: <path><suffix>" under the cause's code.
[[noreturn]] void RaiseWithSuffix(const TLastError& pError, std::string_view pPath,
                                  std::string_view pSuffix) {
  EOSError cause = EOSErrorHelper::CreateFromLastError(pError, pPath);
  throw EOSErrorHelper::CreateWithMessage(std::string(cause.what()) + std::string(pSuffix),
                                          pError.Code);
}

// One run of the copy; a second target to try when the first could not be
// used as it was (its folder was missing, or it is a folder).
std::optional<std::string> InnerCopy(std::string_view pSource, std::string_view pTarget,
                                     bool pFailIfExists, bool pCopySecurity, bool pKeepTimes) {
  const std::string targetFolder = FolderOf(pTarget);
  const std::string templateFolder = pCopySecurity || pKeepTimes ? FolderOf(pSource) : "";
  // Read ahead of the copy, so a source whose security data can't be read raises before the target
  // is touched.
  TFileSecurityData security;
  if (pCopySecurity) {
    if (TLastError error = ReadFileSecurity(pSource, security); error.Failed())
      throw EOSErrorHelper::CreateFromLastError(error, pSource);
  }
  TFileTimes sourceTimes;
  TFileTimes folderTimes;
  // The folder's times must be taken before the copy, because adding an entry changes them. A
  // second run reads them again, by then from the folder the first run created.
  if (pKeepTimes) {
    sourceTimes = WithoutCreation(TryGetFileTimes(pSource));
    folderTimes = WithoutCreation(TryGetFileTimes(targetFolder));
  }
  TCopyContentOptions copyOptions;
  copyOptions.FailIfExists = pFailIfExists;
  TLastError error = CopyFileContent(pSource, pTarget, copyOptions);
  // "Not found" can mean the source or the target's folder. Only when the source does exist is the
  // folder created; a missing source falls through to the throw below.
  if ((error.Code == ERROR_FILE_NOT_FOUND || error.Code == ERROR_PATH_NOT_FOUND) &&
      FileExistsLongPath(pSource)) {
    const TDirectoryCreationFlags flags = static_cast<TDirectoryCreationFlags>(
        (pCopySecurity ? dcfCopySecurity : 0) | (pKeepTimes ? dcfKeepTimes : 0));
    try {
      CreateDirectoryLongPath(targetFolder, templateFolder, flags);
    } catch (const EOSError&) {
      // Another thread or process may have created the folder in the meantime. The failure counts
      // only if the folder is still absent.
      if (!DirectoryExistsLongPath(targetFolder))
        throw;
    }
    // The same target again: nothing has been copied yet, and the caller starts a full second run
    // now that the folder is there.
    return std::string(pTarget);
  }
  // A folder given as target shows up as access denied. With source "/in/a.txt" and target "/out"
  // the second run gets "/out/a.txt". This is tested before the privilege attempt, as more rights
  // would not turn a folder into a file.
  if (error.Code == ERROR_ACCESS_DENIED && DirectoryExistsLongPath(pTarget))
    return TPath::Combine(pTarget, NameOf(pSource));
  if (error.Code == ERROR_ACCESS_DENIED)
    error = TLastError::FromCode(CopyFileWithBackupPrivilege(pSource, pTarget, pFailIfExists));
  if (error.Failed())
    throw EOSErrorHelper::CreateFromLastError(error, pSource);
  // Owner first, then permissions: on Linux a change of owner can clear the set-user-ID and
  // set-group-ID bits, which the second step can then put back. The content is already in place
  // here, so a failure raises but leaves the copied file behind.
  if (pCopySecurity) {
    if (TLastError step = ApplyFileOwner(pTarget, security); step.Failed())
      RaiseSecurityStep("file owner could not be set.", step, pTarget);
    if (TLastError step = ApplyFilePermissions(pTarget, security); step.Failed())
      RaiseSecurityStep("file permissions could not be set.", step, pTarget);
  }
  if (pKeepTimes) {
    if (sourceTimes.HasValue())
      SetFileTimes(pTarget, sourceTimes, false);
    // Creating the file changed the folder's last-write time; undo that.
    if (folderTimes.HasValue())
      TrySetFileTimes(targetFolder, folderTimes);
  }
  return std::nullopt;
}

// Returns the code instead of throwing, so MoveFileWithOptions can take ownership and call it
// again before it reports a failure.
uint32_t MoveStep(std::string_view pSource, std::string_view pTarget,
                  const TFileCopyOptions& pOptions) {
  // Flags other than 0 are used exactly as given. A caller that passes only
  // MOVEFILE_REPLACE_EXISTING therefore does not get MOVEFILE_COPY_ALLOWED added.
  const uint32_t flags = pOptions.MoveFlags == 0 ? MOVEFILE_COPY_ALLOWED : pOptions.MoveFlags;
  if ((flags & MOVEFILE_REPLACE_EXISTING) && GetReparseTag(pTarget) != 0) {
    // Replacing a link or mount point removes it; only with the caller's yes.
    if (!pOptions.ConfirmReparseTargetDeletion || !pOptions.ConfirmReparseTargetDeletion(pTarget))
      return ERROR_SHARING_VIOLATION;
    if (const uint32_t code = DeleteFileGetError(pTarget, false); code != 0)
      return code;
  }
  return MoveFileEntry(pSource, pTarget, flags).Code;
}

} // namespace

void CopyFileLongPath(std::string_view pSource, std::string_view pTarget, bool pFailIfExists,
                      bool pCopySecurity, bool pKeepTimes) {
  if (pSource.empty() || pTarget.empty())
    throw EArgumentException("The parameters pFromFile and pToFile may not be empty.");
  // A value means that the first run copied nothing and names the target for the second; nullopt
  // means the copy is complete.
  if (std::optional<std::string> second =
          InnerCopy(pSource, pTarget, pFailIfExists, pCopySecurity, pKeepTimes))
    InnerCopy(pSource, *second, pFailIfExists, pCopySecurity, pKeepTimes);
}

uint32_t CopyFileWithBackupPrivilege(std::string_view pSource, std::string_view pTarget,
                                     bool pFailIfExists) {
  // The same code that brought InnerCopy here, so without the privilege the caller still sees the
  // original refusal.
  if (!TryEnableBackupPrivilegeThrottled())
    return ERROR_ACCESS_DENIED;
  TCopyContentOptions options;
  options.FailIfExists = pFailIfExists;
  return CopyFileContent(pSource, pTarget, options).Code;
}

void MoveFileWithOptions(std::string_view pSource, std::string_view pTarget,
                         TFileCopyOptions& pOptions) {
  if (pSource.empty() || pTarget.empty())
    throw EArgumentException("The parameters pFileName and pNewFileName may not be empty.");
  // An output field: it is cleared at the start so that an options object used for several moves
  // doesn't report the count of an earlier one.
  pOptions.RemovedFolderCount = 0;
  const bool copySecurity = (pOptions.Flags & cfoCopySecurity) != 0;
  const bool keepTimes = (pOptions.Flags & cfoKeepTimes) != 0;
  const std::string templateFolder = pOptions.Flags != 0 ? FolderOf(pSource) : "";
  const std::string targetFolder = FolderOf(pTarget);
  TFileTimes sourceTimes;
  TFileTimes folderTimes;
  // Stays false until the folder's times have been read, so a failure before that point leaves the
  // folder alone.
  bool folderTimesRead = false;
  bool moved = false;
  if (keepTimes)
    sourceTimes = WithoutCreation(TryGetFileTimes(pSource));
  // The times go back only for what this move did: the source's times onto
  // the target only once the target is the moved file.
  const auto restoreTimes = [&] {
    if (moved && sourceTimes.HasValue())
      SetFileTimes(pTarget, sourceTimes, false);
    if (folderTimesRead && folderTimes.HasValue())
      TrySetFileTimes(targetFolder, folderTimes);
  };
  try {
    // The old path is gone after the move, so the security data has to be read now and kept for
    // the steps at the end.
    TFileSecurityData security;
    if (copySecurity) {
      if (TLastError error = ReadFileSecurity(pSource, security); error.Failed())
        RaiseWithSuffix(error, pSource, " (while query access control list of the file)");
    }
    if (pOptions.CreateTargetFolder)
      CreateDirectoryLongPath(targetFolder, templateFolder,
                              static_cast<TDirectoryCreationFlags>(pOptions.Flags & 3));
    // Read between two changes: after the folder chain is created, since a new folder has no times
    // before that, and before the move, which alters them.
    if (keepTimes) {
      folderTimes = WithoutCreation(TryGetFileTimes(targetFolder));
      folderTimesRead = true;
    }
    uint32_t code = MoveStep(pSource, pTarget, pOptions);
    // One retry at most, and only when the caller opted in and the ownership change succeeded.
    // Otherwise the code is still ERROR_ACCESS_DENIED and is raised below.
    if (code == ERROR_ACCESS_DENIED && pOptions.TakeOwnershipOnAccessDenied &&
        TryTakeOwnership(targetFolder))
      code = MoveStep(pSource, pTarget, pOptions);
    if (code != 0)
      throw EOSErrorHelper::CreateFromCodeAndText(code, pSource);
    // Set before the link and security steps: if one of those raises, the file is nevertheless at
    // its new place and restoreTimes must still give it its times.
    moved = true;
    // The arguments look reversed but are not: the old path becomes the link and the new path is
    // what it points to. LinkType is passed by reference and returns the kind made. Folder removal
    // is the alternative branch because a link left behind keeps the source folder from being
    // empty.
    if (pOptions.LinkType != TLinkType::ltNone) {
      CreateLink(pSource, pTarget, pOptions.LinkType, keepTimes);
    } else if (pOptions.DeleteEmptySourceFolder) {
      // The file has already moved, so a folder that can't be removed doesn't fail the call.
      // ERROR_DIR_NOT_EMPTY is an expected outcome and isn't even logged; RemovedFolderCount
      // changes only when the removal returns 0.
      int removed = 0;
      if (const uint32_t removal =
              RemoveFolderGetError(FolderOf(pSource), true, removed, pOptions.OperationRoot);
          removal == 0)
        pOptions.RemovedFolderCount = removed;
      else if (removal != ERROR_DIR_NOT_EMPTY)
        DebugLog(fmt::format("Source folder of a move not removed ({}): {}", removal,
                             FolderOf(pSource)));
    }
    if (copySecurity) {
      if (TLastError error = ApplyFileOwner(pTarget, security); error.Failed())
        RaiseWithSuffix(error, pTarget, " (while modify file owner)");
      if (TLastError error = ApplyFilePermissions(pTarget, security); error.Failed())
        RaiseWithSuffix(error, pTarget, " (while modify access control list of the file)");
    }
  } catch (...) {
    // The inner try keeps an EOSError raised while restoring from replacing the one that ended the
    // move. Once its handler is done, the bare throw below passes on the original exception.
    try {
      restoreTimes();
    } catch (const EOSError& error) {
      DebugLog(std::string("Times after a failed move not set: ") + error.what());
    }
    throw;
  }
  // Outside the try block, so the restore isn't run a second time by the handler, and an error
  // from it reaches the caller. It comes after the link and cleanup steps because those can change
  // the target folder's times too when both paths share a folder.
  restoreTimes();
}

void MoveFileWithDefaults(std::string_view pSource, std::string_view pTarget) {
  // The options are local, so the outputs written to them are dropped here.
  TFileCopyOptions options = TFileCopyOptions::Default();
  MoveFileWithOptions(pSource, pTarget, options);
}

void CreateHardLinkLongPath(std::string_view pLinkPath, std::string_view pTarget) {
  const TLastError error = CreateHardLinkEntry(pLinkPath, pTarget);
  if (!error.Failed())
    return;
  // The folder test has to come first: Linux refuses a hard link to a folder with EPERM, which the
  // next test would otherwise have to tell apart from a file system without hard links. This error
  // names the target, the others the link path.
  if ((error.Code == ERROR_FILE_NOT_FOUND || error.Code == ERROR_ACCESS_DENIED ||
       error.Code == ERROR_PRIVILEGE_NOT_HELD) &&
      DirectoryExistsLongPath(pTarget))
    throw EOSErrorHelper::CreateFromCodeAndText(ERROR_DIRECTORY_NOT_SUPPORTED, pTarget);
  // A file system without hard links refuses with EPERM (or EOPNOTSUPP).
  if (error.Code == ERROR_INVALID_FUNCTION ||
      ((error.Errno == EPERM || error.Errno == EOPNOTSUPP) && FileExistsLongPath(pTarget)))
    throw EOSErrorHelper::CreateFromCodeAndText(ERROR_DEVICE_FEATURE_NOT_SUPPORTED, pLinkPath);
  throw EOSErrorHelper::CreateFromLastError(error, pLinkPath);
}

void CreateSymbolicLinkLongPath(std::string_view pLinkPath, std::string_view pTarget, bool) {
  if (TLastError error = CreateSymbolicLinkEntry(pLinkPath, pTarget); error.Failed())
    throw EOSErrorHelper::CreateFromLastError(error, pLinkPath);
}

void CreateLink(std::string_view pLinkPath, std::string_view pTarget, TLinkType& pLinkType,
                bool pCopyTimes) {
  std::string createdPath(pLinkPath);
  const auto makeShortcut = [&] {
    createdPath = std::string(pLinkPath);
    if (TPath::ExtractFileExtension(createdPath).empty())
      createdPath += cShortcutExtension;
    CreateShellShortcut(createdPath, pTarget, {}, 1, {}, {});
  };
  switch (pLinkType) {
  case TLinkType::ltHardLink:
    CreateHardLinkLongPath(pLinkPath, pTarget);
    break;
  case TLinkType::ltSymbolicLink:
    CreateSymbolicLinkLongPath(pLinkPath, pTarget, false);
    break;
  case TLinkType::ltShortCut:
    makeShortcut();
    break;
  case TLinkType::ltAuto:
    try {
      // The kind is stored before each attempt. It thus names the last one tried even if that
      // raises, and the time-stamp test below sees a concrete kind instead of ltAuto.
      pLinkType = TLinkType::ltHardLink;
      CreateHardLinkLongPath(pLinkPath, pTarget);
    } catch (const EOSError& hardLinkError) {
      DebugLog(std::string("Hard link not made, trying a symbolic link: ") + hardLinkError.what());
      try {
        pLinkType = TLinkType::ltSymbolicLink;
        CreateSymbolicLinkLongPath(pLinkPath, pTarget, false);
      } catch (const EOSError& symbolicLinkError) {
        DebugLog(std::string("Symbolic link not made, writing a shortcut: ") +
                 symbolicLinkError.what());
        pLinkType = TLinkType::ltShortCut;
        makeShortcut();
      }
    }
    break;
  // Takes ltNone as well as numbers outside the enum. MoveFileWithOptions checks for ltNone itself
  // and doesn't call in that case.
  default:
    throw UnknownEnum(pLinkType);
  }
  // A hard link is a second name for the same inode and shares its times, so there is nothing to
  // copy.
  if (pCopyTimes && pLinkType != TLinkType::ltHardLink) {
    const TFileTimes times = GetFileTimes(pTarget);
    std::optional<int64_t> access;
    std::optional<int64_t> write;
    if (times.LastAccess)
      access = times.LastAccess->ToInt64();
    if (times.LastWrite)
      write = times.LastWrite->ToInt64();
    if (TLastError error = SetLinkTimes(createdPath, access, write); error.Failed())
      throw EOSErrorHelper::CreateFromLastError(error, createdPath);
  }
}

// ---------------------------------------------------------------------------
// Shortcuts

namespace {

// Counted in code points, not bytes: 260 still passes, 261 is refused.
constexpr size_t kMaxShortcutPath = 260;

// A desktop-entry string value: the escapes \s \n \t \r \\ of the format, so
// no value can start a line (and so a key) of its own.
std::string EscapeEntryValue(std::string_view pText) {
  // A single pass over the input, so the backslashes it adds are not escaped again.
  std::string out;
  for (const char c : pText) {
    switch (c) {
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      out += c;
    }
  }
  return out;
}

// One argument of an Exec line, quoted by the format's rules (before the
// value escaping above); "%" is doubled as it starts field codes.
std::string QuoteExecArgument(std::string_view pArgument) {
  // The argument /opt/a$b%c becomes "/opt/a\$b%%c" with its quotes. EscapeEntryValue later doubles
  // the backslash, and a reader of the entry undoes the two layers in reverse order.
  std::string out = "\"";
  for (const char c : pArgument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      out += '\\';
    if (c == '%')
      out += '%';
    out += c;
  }
  return out + "\"";
}

// Works byte by byte and leaves slashes alone, so the path keeps its structure: "/data/my file"
// gives "/data/my%20file", and a UTF-8 "é" gives "%C3%A9".
std::string PercentEncodePath(std::string_view pPath) {
  std::string out;
  // Unsigned, because where plain char is signed, bytes from 0x80 up would be negative and not
  // print as two hex digits.
  for (const unsigned char c : pPath) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
        c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx). For "é", C3 counts and
// A9 doesn't, which makes 1.
size_t CodePoints(std::string_view pText) {
  size_t count = 0;
  for (const unsigned char c : pText)
    count += (c & 0xC0) != 0x80;
  return count;
}

} // namespace

void CreateShellShortcut(std::string_view pShortcutPath, std::string_view pTarget,
                         std::string_view pArguments, int, std::string_view pDescription,
                         std::string_view pIconFile) {
  // Checked before anything is created, on the path as passed in, so an extension added below does
  // not count towards the limit.
  for (const std::string_view path : {pShortcutPath, pTarget})
    if (CodePoints(path) > kMaxShortcutPath)
      throw EOSErrorHelper::CreateFromCodeWithPrefix(
          "Creation of shell short cut was not successful.", ERROR_BUFFER_OVERFLOW, path);
  std::string path(pShortcutPath);
  if (!HasExtension(path, cShortcutExtension))
    path += cShortcutExtension;
  const std::string folder = FolderOf(path);
  ForceDirectoriesLongPath(folder);
  TFileStatus status;
  // Any one execute bit is enough: mode 0744 & 0111 is 0100, an application, while 0644 gives 0, a
  // link. Folders carry execute bits too, hence the regular-file test. A target whose status can't
  // be read becomes a link entry.
  const bool program = GetFileStatus(pTarget, true, status).Failed() == false &&
                       status.IsRegularFile() && (status.Mode & 0111) != 0;
  std::string name = NameOf(path);
  // The extension was ensured above, so the length can't drop below zero: "App.desktop" has 11
  // characters, minus 8 leaves "App".
  name.resize(name.size() - cShortcutExtension.size());
  std::string entry = "[Desktop Entry]\n";
  entry += fmt::format("Type={}\n", program ? "Application" : "Link");
  entry += fmt::format("Name={}\n", EscapeEntryValue(name));
  if (program) {
    std::string exec = QuoteExecArgument(pTarget);
    // The arguments are taken as ready command-line text and not quoted, so one string can hold
    // several of them. Only "%" is doubled, to keep it from starting a field code.
    if (!pArguments.empty()) {
      std::string arguments(pArguments);
      ReplaceTextInPlace(arguments, "%", "%%");
      exec += " " + arguments;
    }
    entry += fmt::format("Exec={}\n", EscapeEntryValue(exec));
    entry += fmt::format("Path={}\n", EscapeEntryValue(folder));
  } else {
    entry += fmt::format("URL=file://{}\n", PercentEncodePath(pTarget));
  }
  if (!pDescription.empty())
    entry += fmt::format("Comment={}\n", EscapeEntryValue(pDescription));
  if (!pIconFile.empty())
    entry += fmt::format("Icon={}\n", EscapeEntryValue(pIconFile));
  if (TLastError error = ReplaceFileAtomically(path, entry); error.Failed())
    throw EOSErrorHelper::CreateFromLastError(error, path);
}

void SetShortcutRunAsAdministrator(std::string_view pShortcutPath) {
  if (!HasExtension(pShortcutPath, cShortcutExtension))
    return;
  const std::vector<uint8_t> bytes = ReadAllBytes(pShortcutPath);
  std::string text(bytes.begin(), bytes.end());
  bool changed = false;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    // A last line without a newline ends at the end of the text; pos then becomes size + 1 and the
    // loop stops.
    const size_t lineEnd = end == std::string::npos ? text.size() : end;
    // The second comparison runs only after "Exec=" has matched, which guarantees that pos + 5 is
    // within the text; std::string::compare throws for a start beyond it. A line already starting
    // with pkexec is passed over, so with a single Exec line a repeated call changes nothing.
    if (text.compare(pos, 5, "Exec=") == 0 && text.compare(pos + 5, 7, "pkexec ") != 0) {
      text.insert(pos + 5, "pkexec ");
      changed = true;
      break;
    }
    pos = lineEnd + 1;
  }
  // Without a line to change, the file isn't rewritten.
  if (!changed)
    return;
  if (TLastError error = ReplaceFileAtomically(pShortcutPath, text); error.Failed())
    throw EOSErrorHelper::CreateFromLastError(error, pShortcutPath);
}

// ---------------------------------------------------------------------------
// Numbered backups

std::string GetBackupCopyPath(std::string_view pPath, std::string_view pBackupExtension,
                              int pNumber) {
  const std::string extension = TPath::ExtractFileExtension(pPath);
  // The extension includes its dot, so "/data/Settings.xml" loses 4 of its 18 characters. A name
  // without an extension stays whole: "/data/notes" gives "/data/notes.bak0".
  const std::string_view base = pPath.substr(0, pPath.size() - extension.size());
  std::string tag(pBackupExtension);
  if (tag.empty() || tag[0] != '.')
    tag.insert(0, ".");
  return fmt::format("{}{}{}{}", base, tag, pNumber, extension);
}

std::string CreateBackupCopy(std::string_view pPath, int pNumberOfBackups,
                             IFileOperationLog* pLog) {
  return CreateBackupCopyEx(pPath, "bak", pNumberOfBackups, pLog);
}

std::string CreateBackupCopyEx(std::string_view pPath, std::string_view pBackupExtension,
                               int pNumberOfBackups, IFileOperationLog* pLog) {
  if (!FileExistsLongPath(pPath))
    throw EOSErrorHelper::CreateFromCodeAndText(ERROR_FILE_NOT_FOUND, pPath);
  const auto backup = [&](int pNumber) {
    return GetBackupCopyPath(pPath, pBackupExtension, pNumber);
  };
  // An entry of any kind (a dangling link too) holds a backup's name.
  const auto exists = [](const std::string& pName) {
    TFileStatus status;
    return !GetFileStatus(pName, false, status).Failed();
  };
  // Numbers start at 0, so with 3 backups the last is 2. Deleting it makes room for the shift
  // below; with 1 backup it is backup 0 itself.
  const std::string last = backup(pNumberOfBackups - 1);
  if (exists(last)) {
    if (const uint32_t code = DeleteFileGetError(last, true); code != 0)
      DebugLog(fmt::format("Oldest backup not deleted ({}): {}", code, last));
  }
  // Counts the unbroken run from 0. With backups 0 and 2 present but not 1, found is 1: only 0
  // moves up, into the gap, and 2 stays where it is.
  int found = 0;
  while (found < pNumberOfBackups && exists(backup(found)))
    ++found;
  if (pNumberOfBackups > 1 && found > 0) {
    // From the highest number down, because the default move refuses an existing target. With 3
    // backups and number 2 deleted, 1 moves to 2 and then 0 to 1; the other direction would run
    // into a taken name at once.
    for (int number = found; number >= 1; --number) {
      MoveFileWithDefaults(backup(number - 1), backup(number));
      // A failed move has already raised by now, so the result can be a fixed text.
      if (pLog)
        pLog->AddEntry(1, Translate("Rename old backup"), backup(number - 1), backup(number),
                       Translate("Success."));
    }
  }
  const std::string first = backup(0);
  // pFailIfExists is true: if something still holds the name of backup 0, the call raises instead
  // of overwriting it.
  CopyFileLongPath(pPath, first, true, false, false);
  if (pLog)
    pLog->AddEntry(1, Translate("Back up existing"), pPath, first, Translate("Success."));
  return first;
}

} // namespace norvane
