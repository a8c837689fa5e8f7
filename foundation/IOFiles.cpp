/*
 * Turns the platform layer's file calls, which report failure as a TLastError, into three styles
 * of result: an EOSError that carries the path, a plain error code, or a neutral value such as
 * false, an empty text or 0. Larger operations are built from smaller ones: the time setters all
 * end in SetFileTimes, attribute changes in WriteAttributes and owner changes in SetFileOwnerSid.
 * The variants that must not raise wrap a raising function and catch EOSError only, so other
 * exceptions still pass through. A test and the action after it are separate system calls, so an
 * answer about existence or locking describes one moment only.
 */
#include "foundation/IOFiles.h"

#include "foundation/Exceptions.h"
#include "foundation/IODirectory.h"
#include "foundation/StringUtils.h"
#include "foundation/detail/NativePath.h"
#include "platform/Diagnostics.h"

#include <sys/stat.h>

namespace norvane {
namespace {

[[noreturn]] void RaiseForPath(const TLastError& pError, std::string_view pPath) {
  throw EOSErrorHelper::CreateFromLastError(pError, pPath);
}

// Returns the error instead of raising it because the callers differ: one passes on the code, one
// raises, one builds a text. Links are followed. On failure pUid is not written, so the error must
// be tested before pUid is used.
TLastError OwnerOf(std::string_view pPath, uid_t& pUid) {
  TFileStatus status;
  TLastError error = GetFileStatus(pPath, true, status);
  if (!error.Failed())
    pUid = status.Owner;
  return error;
}

// "\\server\share" and its kind: texts of Windows network paths.
bool IsUncText(std::string_view pPath) {
  // The literal is two backslash characters. substr from position 0 accepts texts of any length,
  // so an empty or one-character path simply compares unequal.
  return pPath.substr(0, 2) == "\\\\";
}

// Applies a new attribute value; only the read-only bit has a Linux form.
void WriteAttributes(std::string_view pPath, const TFileStatus& pStatus, uint32_t pNew) {
  // XOR leaves the bits that differ, and NORMAL is dropped because it only says that no other
  // attribute is set. Going from NORMAL (0x80) to NORMAL with READONLY (0x81) gives 0x01, so only
  // the read-only bit counts as changed.
  const uint32_t changed = (pStatus.Attributes ^ pNew) & ~FILE_ATTRIBUTE_NORMAL;
  if (changed & ~FILE_ATTRIBUTE_READONLY)
    throw EOSErrorHelper::CreateFromCodeAndText(ERROR_NOT_SUPPORTED, pPath);
  if (!(changed & FILE_ATTRIBUTE_READONLY))
    return;
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
  // Setting read-only turns 0664 into 0444; clearing it gives 0644, because only the owner's write
  // bit comes back.
  uint32_t mode = pStatus.Mode & 07777;
  if (pNew & FILE_ATTRIBUTE_READONLY)
    mode &= ~uint32_t(S_IWUSR | S_IWGRP | S_IWOTH);
  else
    mode |= S_IWUSR;
  if (TLastError error = ChangeMode(pPath, mode); error.Failed())
    RaiseForPath(error, pPath);
}

TFileStatus StatusOrRaise(std::string_view pPath, bool pFollowLinks) {
  TFileStatus status;
  if (TLastError error = GetFileStatus(pPath, pFollowLinks, status); error.Failed())
    RaiseForPath(error, pPath);
  return status;
}

bool LastPartHasWildcard(std::string_view pPath) {
  std::string_view name = detail::LastName(pPath);
  return name.find_first_of("*?") != std::string_view::npos;
}

} // namespace

// ---------------------------------------------------------------------------
// Handles

TFileHandle::TFileHandle(int pNativeHandle, const TLastError& pError)
    : fHandle(pNativeHandle < 0 ? -1 : pNativeHandle), fError(pError) {}

TFileHandle::~TFileHandle() {
  // The qualified name calls this class's own Dispose without virtual dispatch. Nothing is closed
  // twice when Dispose already ran, as fHandle is then -1.
  TFileHandle::Dispose();
}

std::shared_ptr<IHandle> TFileHandle::Construct(std::string_view pFullPath) {
  TFileDescriptor fd;
  TLastError error = OpenForReading(pFullPath, fd);
  // Release gives up the descriptor, so the new handle is its only owner. A failed open is kept in
  // the handle as its error.
  auto handle = std::make_shared<TFileHandle>(fd.Release(), error);
  // Set before the handle is returned, so no other thread can see fPath change.
  handle->fPath = std::string(pFullPath);
  return handle;
}

std::shared_ptr<IHandle> TFileHandle::Create(int pNativeHandle, uint32_t pErrorCode) {
  return std::make_shared<TFileHandle>(pNativeHandle, TLastError::FromCode(pErrorCode));
}

std::shared_ptr<IHandle> TFileHandle::InvalidHandle() {
  return std::make_shared<TFileHandle>(-1, TLastError{});
}

void TFileHandle::Dispose() {
  // The atomic exchange lets exactly one caller receive the descriptor; later or concurrent calls
  // get -1 and do nothing. A second close could hit an unrelated file that had meanwhile been
  // given the same number. Code that fetched the number through GetHandle must be done with it
  // before Dispose runs.
  int fd = fHandle.exchange(-1, std::memory_order_acq_rel);
  if (fd >= 0)
    TFileDescriptor(fd).Close();
}

bool TFileHandle::CheckValid() const {
  if (IsValid())
    return true;
  // fPath is filled by Construct alone; for handles made by Create or InvalidHandle it is empty.
  throw EOSErrorHelper::CreateFromLastError(fError, fPath);
}

// ---------------------------------------------------------------------------
// Plain wrappers

TFileDescriptor OpenPathHandle(std::string_view pPath) {
  TFileDescriptor fd;
  if (TLastError error = OpenPath(pPath, fd); error.Failed())
    RaiseForPath(error, pPath);
  return fd;
}

TFileDescriptor OpenFileForReading(std::string_view pPath) {
  TFileDescriptor fd;
  if (TLastError error = OpenForReading(pPath, fd); error.Failed())
    RaiseForPath(error, pPath);
  return fd;
}

TFileStatus GetFileInformationLongPath(std::string_view pPath) {
  return StatusOrRaise(pPath, false);
}

bool FileExistsLongPath(std::string_view pPath) {
  TFileStatus status;
  // Every failure counts as "does not exist", including a denied lookup or a link whose target is
  // gone.
  return !GetFileStatus(pPath, true, status).Failed() && !status.IsDirectory();
}

uint32_t GetFileAttributesLongPath(std::string_view pPath) {
  TFileStatus status;
  if (TLastError error = GetFileStatus(pPath, false, status); error.Failed()) {
    SetLastError(error.Code);
    return INVALID_FILE_ATTRIBUTES;
  }
  return status.Attributes;
}

uint32_t GetFindFirstError(std::string_view pPath) {
  if (!LastPartHasWildcard(pPath)) {
    TFileStatus status;
    return GetFileStatus(pPath, false, status).Code;
  }
  const std::string folder = detail::ParentFolder(pPath);
  const std::string_view pattern = detail::LastName(pPath);
  TFileDescriptor fd;
  // The folder is opened before any pattern is tested, so a missing or unlistable folder reports
  // its own error even for "*". An empty parent means a bare pattern such as "*.txt", which is
  // looked up in the current directory.
  if (TLastError error = OpenDirectory(folder.empty() ? "." : folder, fd); error.Failed())
    return error.Code;
  // The folder's own entry "." matches these patterns, as it does on Windows.
  if (detail::MatchesWildcard(".", pattern))
    return ERROR_SUCCESS;
  TDirectoryReader reader(fd.Get());
  TDirectoryEntry entry;
  TLastError error;
  // Next returns false both at the end of the listing and on a read error; the error value tells
  // the two apart after the loop.
  while (reader.Next(entry, error))
    if (detail::MatchesWildcard(entry.Name, pattern))
      return ERROR_SUCCESS;
  return error.Failed() ? error.Code : ERROR_FILE_NOT_FOUND;
}

uint32_t GetOpenForReadError(std::string_view pPath) {
  TFileDescriptor fd;
  return OpenForReading(pPath, fd).Code;
}

bool IsFileLocked(std::string_view pPath, bool pWithDeleteAccess) {
  const auto missing = [](uint32_t pCode) {
    return pCode == ERROR_FILE_NOT_FOUND || pCode == ERROR_PATH_NOT_FOUND;
  };
  TFileStatus status;
  // A file whose status cannot be read for a reason other than being missing counts as locked, so
  // callers leave it alone when in doubt.
  if (TLastError error = GetFileStatus(pPath, true, status); error.Failed())
    return !missing(error.Code);
  if (status.IsDirectory())
    return false;
  TFileDescriptor fd;
  if (TLastError error = OpenForWriting(pPath, fd); error.Failed())
    return !missing(error.Code); // gone in between: not locked either
  if (HasConflictingLock(fd.Get()))
    return true;
  // On Linux, removing a file changes its folder, not the file, so the folder's permissions are
  // what is tested here.
  if (pWithDeleteAccess && CheckFolderWritable(detail::ParentFolder(pPath)).Failed())
    return true;
  return false;
}

bool HasExtension(std::string_view pPath, std::string_view pExtension) {
  std::string_view name = detail::LastName(pPath);
  // The last dot decides: "archive.tar.gz" has the extension ".gz", ".profile" is all extension,
  // and "name." has the extension ".".
  size_t dot = name.rfind('.');
  std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
  // An empty pExtension asks for names without a dot, so "README" matches and "name." does not.
  if (pExtension.empty())
    return extension.empty();
  std::string wanted =
      pExtension.front() == '.' ? std::string(pExtension) : "." + std::string(pExtension);
  return SameText(extension, wanted);
}

bool MatchesAnyExtension(std::string_view pPath, const std::vector<std::string>& pExtensions) {
  // An empty list matches nothing, and an empty entry matches names without an extension.
  for (const std::string& extension : pExtensions)
    if (HasExtension(pPath, extension))
      return true;
  return false;
}

bool IsImageFileExtension(std::string_view pPath) {
  return MatchesAnyExtension(pPath, {".bmp", ".jpg", ".png", ".jpeg", ".gif"});
}

bool IsHtmlFileExtension(std::string_view pPath) {
  return MatchesAnyExtension(pPath, {".html", ".htm"});
}

std::vector<uint8_t> ReadAllBytes(std::string_view pPath) {
  TFileDescriptor fd;
  if (TLastError error = OpenForReading(pPath, fd); error.Failed())
    RaiseForPath(error, pPath);
  std::string data;
  if (TLastError error = ReadToEnd(fd.Get(), data); error.Failed())
    RaiseForPath(error, pPath);
  // ReadToEnd fills a string, which is then copied, so the content is in memory twice for a
  // moment.
  return std::vector<uint8_t>(data.begin(), data.end());
}

// ---------------------------------------------------------------------------
// Attributes and times

void AddFileAttributes(std::string_view pPath, uint32_t pAttributes) {
  TFileStatus status = StatusOrRaise(pPath, true);
  if ((status.Attributes & pAttributes) == 0)
    WriteAttributes(pPath, status, status.Attributes | pAttributes);
}

void RemoveFileAttributes(std::string_view pPath, uint32_t pAttributes) {
  TFileStatus status = StatusOrRaise(pPath, true);
  if (status.Attributes & pAttributes)
    WriteAttributes(pPath, status, status.Attributes & ~pAttributes);
}

void ClearReadOnlyAttribute(std::string_view pPath) {
  // RemoveFileAttributes tests the bit first, so a file that is not read-only keeps its mode
  // untouched.
  RemoveFileAttributes(pPath, FILE_ATTRIBUTE_READONLY);
}

TFileTimes TFileTimes::Create(std::optional<TVellFileTime> pLastAccess,
                              std::optional<TVellFileTime> pLastWrite,
                              std::optional<TVellFileTime> pCreation) {
  TFileTimes times;
  times.LastAccess = pLastAccess;
  times.LastWrite = pLastWrite;
  times.Creation = pCreation;
  return times;
}

int64_t TFileTimes::GetValue(int pColumn) const {
  const std::optional<TVellFileTime>* field = nullptr;
  switch (pColumn) {
  case cViewTypeLastAccess:
    field = &LastAccess;
    break;
  case cViewTypeLastChange:
    field = &LastWrite;
    break;
  case cViewTypeCreationDate:
    field = &Creation;
    break;
  default:
    return 0;
  }
  // The test asks whether the optional holds a value, not whether the pointer is null; the default
  // case has already returned for unknown columns.
  return *field ? (*field)->Date : 0;
}

TFileTimes GetFileTimes(std::string_view pPath) {
  TFileStatus status = StatusOrRaise(pPath, true);
  TFileTimes times;
  times.LastAccess = TVellFileTime(status.LastAccess);
  times.LastWrite = TVellFileTime(status.LastWrite);
  if (status.Creation)
    times.Creation = TVellFileTime(*status.Creation);
  return times;
}

TFileTimes TryGetFileTimes(std::string_view pPath) {
  try {
    return GetFileTimes(pPath);
  } catch (const EOSError&) {
    return TFileTimes::Empty();
  }
}

int64_t GetFileInfoColumnValue(std::string_view pPath, int pColumn) {
  // The file is read before the column is looked at, so a missing file raises even for an unknown
  // column.
  return GetFileTimes(pPath).GetValue(pColumn);
}

void SetFileTimes(std::string_view pPath, const TFileTimes& pTimes, bool pCreateWhenMissing) {
  TFileStatus status;
  // The status serves only to find out whether the file is there. Only the two "missing" codes
  // lead to creation; another error, such as access denied, raises even with pCreateWhenMissing.
  if (TLastError error = GetFileStatus(pPath, true, status); error.Failed()) {
    if (!pCreateWhenMissing ||
        (error.Code != ERROR_FILE_NOT_FOUND && error.Code != ERROR_PATH_NOT_FOUND))
      RaiseForPath(error, pPath);
    const std::string folder = detail::ParentFolder(pPath);
    // A bare file name has no parent part, so there is no folder to create.
    if (!folder.empty())
      ForceDirectoriesLongPath(folder);
    if (TLastError created = CreateFileIfMissing(pPath); created.Failed())
      RaiseForPath(created, pPath);
  }
  // An absent time stays nullopt, which marks it as one to leave alone.
  const auto ticks = [](const std::optional<TVellFileTime>& pTime) -> std::optional<int64_t> {
    if (!pTime)
      return std::nullopt;
    return pTime->Date;
  };
  if (pTimes.LastAccess || pTimes.LastWrite) {
    if (TLastError error =
            SetFileTimesOfPath(pPath, ticks(pTimes.LastAccess), ticks(pTimes.LastWrite));
        error.Failed())
      RaiseForPath(error, pPath);
  }
  // Raised last so that the settable times are already in place. A file created above is not
  // removed again.
  if (pTimes.Creation)
    throw EOSErrorHelper::CreateWithMessage(
        Translate("The creation time cannot be set on this system.") + ": " + std::string(pPath),
        ERROR_NOT_SUPPORTED);
}

bool TrySetFileTimes(std::string_view pPath, const TFileTimes& pTimes) {
  try {
    // False does not mean that nothing changed: with a Creation value the other two times may
    // already have been set.
    SetFileTimes(pPath, pTimes, false);
    return true;
  } catch (const EOSError&) {
    return false;
  }
}

void SetFileTimeValue(std::string_view pPath, TVellFileTime pTime, unsigned pFields,
                      bool pCreateWhenMissing) {
  // Fields not named in pFields stay without a value. With pFields 3 (1 | 2) access and write time
  // are set; with 0 no time is set, but a missing file is still created or raises.
  TFileTimes times;
  if (pFields & cFileTimeLastAccess)
    times.LastAccess = pTime;
  if (pFields & cFileTimeLastWrite)
    times.LastWrite = pTime;
  if (pFields & cFileTimeCreation)
    times.Creation = pTime;
  SetFileTimes(pPath, times, pCreateWhenMissing);
}

void TouchFile(std::string_view pPath, bool pAccessTimeOnly) {
  // Taken once, so both stamps get the identical value.
  const TVellFileTime now = TVellFileTime::Now();
  SetFileTimeValue(pPath, now,
                   pAccessTimeOnly ? cFileTimeLastAccess : cFileTimeLastAccess | cFileTimeLastWrite,
                   true);
}

// ---------------------------------------------------------------------------
// Deleting

void DeleteFileEx(std::string_view pPath, bool pForce, bool pRemoveEmptyParents,
                  int* pRemovedFolders, const TDeleteOptions& pOptions) {
  TLastError error = RemoveFile(pPath);
  // Leaves before the forced steps, since clearing attributes cannot help a file that is not
  // there.
  if (error.Code == ERROR_FILE_NOT_FOUND)
    RaiseForPath(error, pPath);
  if (pForce && error.Code == ERROR_ACCESS_DENIED) {
    uint32_t attributes = GetFileAttributesLongPath(pPath);
    // INVALID_FILE_ATTRIBUTES has all bits set and would pass the read-only test, so it must be
    // ruled out first.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      // Raises on its own failure, and that error then reaches the caller instead of the access
      // denied.
      ClearReadOnlyAttribute(pPath);
      error = RemoveFile(pPath);
      if (error.Code == ERROR_ACCESS_DENIED && pOptions.TakeOwnership) {
        // Raises here: this system cannot take ownership, and a deletion at
        // the next restart (the last resort below) does not exist either.
        TakeOwnership(pPath);
        error = RemoveFile(pPath);
      }
    }
  }
  if (pForce && error.Failed() && DeleteFileOnReboot(pPath))
    error = TLastError::FromCode(ERROR_SUCCESS_REBOOT_REQUIRED);
  if (error.Failed())
    RaiseForPath(error, pPath);

  if (pRemoveEmptyParents) {
    int removed = 0;
    if (!pOptions.OperationRoot.empty()) {
      try {
        removed = RemoveEmptyParents(detail::ParentFolder(pPath), pOptions.OperationRoot);
      } catch (const EOSError& e) {
        // The file is gone; a folder that stays is no failure of the delete.
        WriteMessage(e.Message(), TMessageLevel::mlDebug);
      }
    }
    // Written only with pRemoveEmptyParents; otherwise the caller's variable keeps its old value.
    // It gets 0 when no OperationRoot is given or the removal raised.
    if (pRemovedFolders)
      *pRemovedFolders = removed;
  }
}

uint32_t DeleteFileGetError(std::string_view pPath, bool pForce, const TDeleteOptions& pOptions) {
  try {
    // Parent removal is switched off, so pOptions.OperationRoot has no effect here.
    DeleteFileEx(pPath, pForce, false, nullptr, pOptions);
    return ERROR_SUCCESS;
  } catch (const EOSError& e) {
    return e.ErrorCode();
  }
}

bool DeleteFileOnReboot(std::string_view) {
  return false;
}

// ---------------------------------------------------------------------------
// Owners

uint32_t GetFileOwnerSid(std::string_view pPath, std::string& pSid) {
  // Cleared before the lookup so that no failure leaves an earlier owner in pSid;
  // GetFileOwnerSidString relies on this when it ignores the returned code.
  pSid.clear();
  uid_t uid = 0;
  TLastError error = OwnerOf(pPath, uid);
  if (error.Failed())
    return error.Code;
  pSid = UserSidText(uid);
  return ERROR_SUCCESS;
}

std::string GetFileOwnerSidString(std::string_view pPath) {
  std::string sid;
  GetFileOwnerSid(pPath, sid);
  return sid;
}

std::string GetFileOwnerName(std::string_view pPath) {
  uid_t uid = 0;
  if (TLastError error = OwnerOf(pPath, uid); error.Failed())
    RaiseForPath(error, pPath);
  std::string name = UserNameOfUid(uid);
  return name.empty() ? UserSidText(uid) : name;
}

std::string GetFileOwnerText(std::string_view pPath) {
  // Tested before any file access, so such a text gives an empty result and not an error text.
  if (IsUncText(pPath))
    return {};
  uid_t uid = 0;
  if (TLastError error = OwnerOf(pPath, uid); error.Failed())
    return Translate("Error") + ": " + error.Message();
  std::string name = UserNameOfUid(uid);
  return name.empty() ? UserSidText(uid) : name;
}

void SetFileOwner(std::string_view pPath, std::string_view pAccountName) {
  uid_t uid = 0;
  if (!UidOfUserName(pAccountName, uid))
    throw EOSErrorHelper::CreateFromCodeAndText(ERROR_NONE_MAPPED, pAccountName);
  // The uid travels as SID text, so both setters share one place that changes the owner: uid 1000
  // becomes S-1-22-1-1000 and is parsed back there.
  SetFileOwnerSid(pPath, UserSidText(uid));
}

void SetFileOwnerSid(std::string_view pPath, std::string_view pSid) {
  uid_t uid = 0;
  if (!UidFromSidText(pSid, uid))
    throw EOSErrorHelper::CreateFromCodeAndText(ERROR_NONE_MAPPED, pSid);
  // A group id of -1 tells chown to leave the group as it is; only the owner changes.
  if (TLastError error = ChangeOwner(pPath, uid, static_cast<gid_t>(-1)); error.Failed())
    RaiseForPath(error, pPath);
}

void TakeOwnership(std::string_view pPath) {
  throw EOSErrorHelper::CreateWithMessage(
      Translate("Taking ownership of files is not available on this system.") + ": " +
          std::string(pPath),
      ERROR_CALL_NOT_IMPLEMENTED);
}

bool TryTakeOwnership(std::string_view pPath) {
  try {
    // TakeOwnership raises in every case, so the result is false for any path.
    TakeOwnership(pPath);
    return true;
  } catch (const EOSError&) {
    return false;
  }
}

} // namespace norvane
