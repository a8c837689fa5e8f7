/*
 * Translates between errno values and Windows-style error codes, finds the message text for
 * either, and keeps one last error per thread. A switch turns errno into a code, while a constant
 * table answers the other direction and supplies text for codes that have no errno. The two are
 * maintained separately, so a new code usually needs a line in both. Several errno values can
 * share one code, which is why the last error stores the errno beside the code and its message
 * prefers the errno.
 */
#include "platform/ErrorCodes.h"

#include "platform/Diagnostics.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <string>
#include <sys/stat.h>

namespace norvane {
namespace {

// One row of the table. Text is null exactly where Errno is not 0, so a reader must try Errno
// first and check Text before using it.
struct TErrorEntry {
  uint32_t Code;
  /// The errno that stands for the code; 0 when POSIX has none.
  int Errno;
  /// The program's own text, used only when Errno is 0.
  const char* Text;
};

// One line per code the program knows. A code with an errno takes the errno's
// text; the others carry a text of their own.
constexpr TErrorEntry kErrors[] = {
    {ERROR_SUCCESS, 0, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, ENOSYS, nullptr},
    {ERROR_FILE_NOT_FOUND, ENOENT, nullptr},
    {ERROR_PATH_NOT_FOUND, ENOENT, nullptr},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE, nullptr},
    {ERROR_ACCESS_DENIED, EACCES, nullptr},
    {ERROR_INVALID_HANDLE, EBADF, nullptr},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM, nullptr},
    {ERROR_INVALID_DATA, 0, "The data is invalid."},
    {ERROR_INVALID_DRIVE, 0, "The drive or mount point cannot be found."},
    {ERROR_NOT_SAME_DEVICE, EXDEV, nullptr},
    {ERROR_NO_MORE_FILES, 0, "There are no more files."},
    {ERROR_WRITE_PROTECT, EROFS, nullptr},
    {ERROR_NOT_READY, ENOMEDIUM, nullptr},
    {ERROR_CRC, 0, "Data error: the checksum of the data read does not match."},
    {ERROR_GEN_FAILURE, 0, "A device attached to the system does not work."},
    {ERROR_SHARING_VIOLATION, ETXTBSY, nullptr},
    {ERROR_LOCK_VIOLATION, 0, "Part of the file is locked by another process."},
    {ERROR_HANDLE_EOF, 0, "The end of the file has been reached."},
    {ERROR_NOT_SUPPORTED, EOPNOTSUPP, nullptr},
    {ERROR_BAD_NETPATH, EHOSTDOWN, nullptr},
    {ERROR_DEV_NOT_EXIST, ENXIO, nullptr},
    {ERROR_UNEXP_NET_ERR, 0, "An unexpected network error occurred."},
    {ERROR_NETNAME_DELETED, ECONNRESET, nullptr},
    {ERROR_NETWORK_ACCESS_DENIED, 0, "Access to the network resource is denied."},
    {ERROR_BAD_NET_NAME, 0, "The network name cannot be found."},
    {ERROR_TOO_MANY_NAMES, 0, "The limit of names has been exceeded."},
    {ERROR_FILE_EXISTS, EEXIST, nullptr},
    {ERROR_INVALID_PARAMETER, EINVAL, nullptr},
    {ERROR_BROKEN_PIPE, EPIPE, nullptr},
    {ERROR_BUFFER_OVERFLOW, 0, "The file name is too long."},
    {ERROR_DISK_FULL, ENOSPC, nullptr},
    {ERROR_CALL_NOT_IMPLEMENTED, 0, "This function is not available on this system."},
    {ERROR_SEM_TIMEOUT, 0, "The time-out period has expired."},
    {ERROR_INSUFFICIENT_BUFFER, ERANGE, nullptr},
    {ERROR_INVALID_NAME, 0, "The syntax of the file name, folder name or volume label is wrong."},
    {ERROR_MOD_NOT_FOUND, 0, "The specified module could not be found."},
    {ERROR_NEGATIVE_SEEK, 0, "The file position cannot be moved before the start of the file."},
    {ERROR_SEEK_ON_DEVICE, ESPIPE, nullptr},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY, nullptr},
    {ERROR_BUSY, EBUSY, nullptr},
    {ERROR_ALREADY_EXISTS, EEXIST, nullptr},
    {ERROR_BAD_EXE_FORMAT, ENOEXEC, nullptr},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG, nullptr},
    {ERROR_FILE_TOO_LARGE, EFBIG, nullptr},
    {ERROR_MORE_DATA, 0, "More data is available."},
    {ERROR_NO_MORE_ITEMS, 0, "No more data is available."},
    {ERROR_DIRECTORY, ENOTDIR, nullptr},
    {ERROR_DEVICE_FEATURE_NOT_SUPPORTED, 0, "The device does not support this feature."},
    {ERROR_DIRECTORY_NOT_SUPPORTED, 0, "The operation is not supported on a folder."},
    {ERROR_OPERATION_ABORTED, ECANCELED, nullptr},
    {ERROR_IO_INCOMPLETE, 0, "The asynchronous operation has not completed yet."},
    {ERROR_IO_PENDING, EINPROGRESS, nullptr},
    {ERROR_NOACCESS, EFAULT, nullptr},
    {ERROR_FILE_INVALID, 0,
     "The volume for a file has been externally altered so that the opened file is no longer "
     "valid."},
    {ERROR_NO_UNICODE_TRANSLATION, EILSEQ, nullptr},
    {ERROR_IO_DEVICE, EIO, nullptr},
    {ERROR_NOT_FOUND, 0, "Element not found."},
    {ERROR_CANCELLED, 0, "The operation was cancelled by the user."},
    {ERROR_CONNECTION_REFUSED, ECONNREFUSED, nullptr},
    {ERROR_NETWORK_UNREACHABLE, ENETUNREACH, nullptr},
    {ERROR_HOST_UNREACHABLE, EHOSTUNREACH, nullptr},
    {ERROR_RETRY, EAGAIN, nullptr},
    {ERROR_NOT_ALL_ASSIGNED, 0, "Not all privileges or groups named are assigned to the caller."},
    {ERROR_PRIVILEGE_NOT_HELD, EPERM, nullptr},
    {ERROR_INVALID_ACCOUNT_NAME, 0, "The name is not a well-formed account name."},
    {ERROR_NO_SUCH_USER, 0, "The account does not exist."},
    {ERROR_LOGON_FAILURE, 0, "The user name or the password is wrong."},
    {ERROR_NONE_MAPPED, 0, "No account name could be mapped to a security identifier."},
    {ERROR_FILE_CORRUPT, EUCLEAN, nullptr},
    {ERROR_TIMEOUT, ETIMEDOUT, nullptr},
    {ERROR_CANT_RESOLVE_FILENAME, ELOOP, nullptr},
    {ERROR_NOT_CONNECTED, ENOTCONN, nullptr},
    {ERROR_SUCCESS_REBOOT_REQUIRED, 0,
     "The operation succeeded; the changes take effect after a restart of the system."},
    {ERROR_INTERNET_TIMEOUT, 0, "The request to the server timed out."},
    {ERROR_INTERNET_NAME_NOT_RESOLVED, 0, "The server name could not be resolved."},
    {ERROR_INTERNET_CANNOT_CONNECT, 0, "No connection to the server could be made."},
    {COPYENGINE_E_USER_CANCELLED, 0, "The file operation was cancelled by the user."},
    {COPYENGINE_E_CANCELLED, 0, "The file operation was cancelled."},
};

// Scans the table from the top and returns the first row with this code, or null when the code is
// unknown. The row lives in constant static storage, so the pointer stays valid and needs no lock.
const TErrorEntry* FindEntry(uint32_t pCode) noexcept {
  for (const TErrorEntry& entry : kErrors)
    if (entry.Code == pCode)
      return &entry;
  return nullptr;
}

thread_local TLastError tLastError;

} // namespace

uint32_t ErrorFromErrno(int pErrno) noexcept {
  // Completion results of asynchronous I/O come as -errno.
  if (pErrno < 0)
    pErrno = -pErrno;
  // Values that are equal on Linux, such as EAGAIN and EWOULDBLOCK or EOPNOTSUPP and ENOTSUP, may
  // appear here only once, since duplicate case labels do not compile.
  switch (pErrno) {
  case 0:
    return ERROR_SUCCESS;
  case EPERM:
  case EACCES:
  case EISDIR: // opening a folder as a file is "access denied", as on Windows
    return ERROR_ACCESS_DENIED;
  case ENOENT:
  case ENODATA: // a missing extended attribute: what a missing named stream is on Windows
    return ERROR_FILE_NOT_FOUND;
  case ENOTDIR: // a component of the path is no folder
    return ERROR_PATH_NOT_FOUND;
  case EMFILE:
  case ENFILE:
    return ERROR_TOO_MANY_OPEN_FILES;
  case EBADF:
    return ERROR_INVALID_HANDLE;
  case ENOMEM:
    return ERROR_NOT_ENOUGH_MEMORY;
  case EXDEV:
    return ERROR_NOT_SAME_DEVICE;
  case EROFS:
    return ERROR_WRITE_PROTECT;
  case ENOMEDIUM:
  case ENODEV:
    return ERROR_NOT_READY;
  case ETXTBSY:
    return ERROR_SHARING_VIOLATION;
  case EOPNOTSUPP:
    return ERROR_NOT_SUPPORTED;
  case EHOSTDOWN:
    return ERROR_BAD_NETPATH;
  case ENXIO:
    return ERROR_DEV_NOT_EXIST;
  case ECONNRESET:
  // ESTALE, a file handle the network file server no longer recognises, is grouped with a dropped
  // connection.
  case ESTALE:
    return ERROR_NETNAME_DELETED;
  case EINVAL:
    return ERROR_INVALID_PARAMETER;
  case EPIPE:
    return ERROR_BROKEN_PIPE;
  case ENOSPC:
  case EDQUOT:
    return ERROR_DISK_FULL;
  case ERANGE:
    return ERROR_INSUFFICIENT_BUFFER;
  case ESPIPE:
    return ERROR_SEEK_ON_DEVICE;
  case ENOTEMPTY:
    return ERROR_DIR_NOT_EMPTY;
  case EBUSY:
    return ERROR_BUSY;
  case EEXIST:
    // EEXIST always becomes 183, never ERROR_FILE_EXISTS (80). The table maps both codes back to
    // EEXIST, so only this direction has to choose.
    return ERROR_ALREADY_EXISTS;
  case ENOEXEC:
    return ERROR_BAD_EXE_FORMAT;
  case ENAMETOOLONG:
    return ERROR_FILENAME_EXCED_RANGE;
  case EFBIG:
    return ERROR_FILE_TOO_LARGE;
  case ECANCELED:
  case EINTR:
    return ERROR_OPERATION_ABORTED;
  case EINPROGRESS:
    return ERROR_IO_PENDING;
  case EFAULT:
    return ERROR_NOACCESS;
  case EILSEQ:
    return ERROR_NO_UNICODE_TRANSLATION;
  case EIO:
    return ERROR_IO_DEVICE;
  case ECONNREFUSED:
    return ERROR_CONNECTION_REFUSED;
  case ENETUNREACH:
  case ENETDOWN:
    return ERROR_NETWORK_UNREACHABLE;
  case EHOSTUNREACH:
    return ERROR_HOST_UNREACHABLE;
  case EAGAIN:
    return ERROR_RETRY;
  case EUCLEAN:
    return ERROR_FILE_CORRUPT;
  case ETIMEDOUT:
    return ERROR_TIMEOUT;
  case ELOOP:
    return ERROR_CANT_RESOLVE_FILENAME;
  case ENOTCONN: // also a FUSE mount whose server has gone: a lost network drive
    return ERROR_NOT_CONNECTED;
  case ENOSYS:
  case ENOTTY:
    return ERROR_INVALID_FUNCTION;
  default:
    // The errno travels inside the code: EDOM, 33 on Linux, gives 0x20000021. The mask keeps the
    // sum within the range that ErrnoFromError recognises and unpacks.
    return ERROR_ERRNO_BASE + (static_cast<uint32_t>(pErrno) & 0xFFFFu);
  }
}

uint32_t ErrorFromErrnoForPath(int pErrno, std::string_view pPath) noexcept {
  uint32_t code = ErrorFromErrno(pErrno);
  // The errno is tested as well as the code because ENODATA also maps to ERROR_FILE_NOT_FOUND, and
  // a missing attribute says nothing about the parent folder.
  if (code != ERROR_FILE_NOT_FOUND || (pErrno != ENOENT && pErrno != -ENOENT))
    return code;
  // Building the strings can throw, and an exception leaving this noexcept function would end the
  // program.
  try {
    std::string path(pPath);
    // Trailing slashes would make the path its own parent: "/a/b/" must become "/a/b" so that the
    // parent is "/a". The size test keeps the root "/" from becoming empty.
    while (path.size() > 1 && path.back() == '/')
      path.pop_back();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
      return code; // relative to the current folder, which exists
    // For "/x" the slash is at index 0 and the part before it is empty, so the root is named
    // explicitly.
    std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat info {};
    // A parent that exists but is not a folder counts as a missing path too.
    if (stat(parent.c_str(), &info) == 0)
      return S_ISDIR(info.st_mode) ? code : ERROR_PATH_NOT_FOUND;
    // Other stat failures, such as EACCES, do not prove that the parent is missing, so they leave
    // the plain code. The call may overwrite errno, so the original failure is read only from
    // pErrno.
    if (errno == ENOENT || errno == ENOTDIR)
      return ERROR_PATH_NOT_FOUND;
  } catch (const std::bad_alloc&) {
    // Keep the plain code: the refinement is a courtesy to the message.
    WriteMessage("No memory to tell a missing file from a missing folder", TMessageLevel::mlDebug);
  }
  return code;
}

// Reduces a Win32 HRESULT first, so 0x80070005 is looked up as 5 and gives EACCES. The trip back
// can lose detail: EPERM and EISDIR also became 5 and return as EACCES.
int ErrnoFromError(uint32_t pCode) noexcept {
  if (IsWin32HResult(pCode))
    pCode &= 0xFFFFu;
  // The base itself is excluded because it would unpack to errno 0, which means "none".
  if (pCode > ERROR_ERRNO_BASE && pCode <= ERROR_ERRNO_BASE + 0xFFFFu)
    return static_cast<int>(pCode - ERROR_ERRNO_BASE);
  const TErrorEntry* entry = FindEntry(pCode);
  // A result of 0 covers both an unknown code and a known one without an errno;
  // GetSystemErrorMessage tells them apart with its own lookup.
  return entry ? entry->Errno : 0;
}

namespace {
// strerror_r comes in two forms (GNU returns the text, XSI fills the buffer).
[[maybe_unused]] const char* StrErrorResult(const char* pResult, const char*) {
  return pResult;
}
// Overload resolution on the return type of strerror_r picks the matching form at compile time,
// leaving the other unused. Here a nonzero result means failure, and null sends ErrnoText to its
// fallback text.
[[maybe_unused]] const char* StrErrorResult(int pResult, const char* pBuffer) {
  return pResult == 0 ? pBuffer : nullptr;
}
} // namespace

std::string ErrnoText(int pErrno) {
  // strerror_r: strerror itself may share one buffer between threads.
  char buffer[256] = {};
  // The returned pointer must be used rather than the buffer, because the GNU form may return a
  // constant string and leave the buffer untouched.
  const char* text = StrErrorResult(strerror_r(pErrno, buffer, sizeof buffer), buffer);
  if (!text || !*text)
    return fmt::format("Unknown error {}", pErrno);
  return text;
}

// Only Win32 HRESULTs are shortened; the copy-engine codes start with 0x8027 and are matched
// whole. For example, 0x8007000D becomes 13 and gives "The data is invalid."
std::string GetSystemErrorMessage(uint32_t pCode) {
  uint32_t code = IsWin32HResult(pCode) ? (pCode & 0xFFFFu) : pCode;
  if (int errnum = ErrnoFromError(code); errnum != 0)
    return ErrnoText(errnum);
  if (const TErrorEntry* entry = FindEntry(code); entry && entry->Text)
    return entry->Text;
  // Prints the code as it was passed in, not the shortened one, so an unknown HRESULT such as
  // 0x8007FFFF stays recognisable.
  return fmt::format("Error Code 0x{:08X}", pCode);
}

// The errno goes first because the code alone may be too coarse: for EISDIR the code is 5, whose
// text would be that of EACCES.
std::string TLastError::Message() const {
  return Errno != 0 ? ErrnoText(Errno) : GetSystemErrorMessage(Code);
}

// Returns a copy, so a caller can keep the failure while later calls on the thread replace it.
TLastError GetLastErrorInfo() noexcept {
  return tLastError;
}

uint32_t GetLastError() noexcept {
  return tLastError.Code;
}

// Replaces the whole record, which resets Errno to 0; otherwise Message would show the text of an
// earlier errno with the new code.
void SetLastError(uint32_t pCode) noexcept {
  tLastError = TLastError::FromCode(pCode);
}

// Takes the errno as an argument, so the caller must read it before another call can change it.
// Passing 0 stores success, and -5 is stored as 5.
uint32_t SetLastErrorFromErrno(int pErrno) noexcept {
  tLastError = TLastError::FromErrno(pErrno);
  return tLastError.Code;
}

} // namespace norvane
