// The Windows-style error codes that the program's rules branch on, their
// mapping from and to errno, and the message text of a code. Operating-system
// failures are reported with these codes (so a rule such as "code 183 is not
// an error" reads as designed) while the errno text is kept for the message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvane {

// Win32 codes. The program's error numbers are the Windows ones; stored data
// and messages carry them, so they never change.
inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_INVALID_DATA = 13;
inline constexpr uint32_t ERROR_INVALID_DRIVE = 15;
inline constexpr uint32_t ERROR_NOT_SAME_DEVICE = 17;
inline constexpr uint32_t ERROR_NO_MORE_FILES = 18;
inline constexpr uint32_t ERROR_WRITE_PROTECT = 19;
inline constexpr uint32_t ERROR_NOT_READY = 21;
inline constexpr uint32_t ERROR_CRC = 23;
inline constexpr uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
inline constexpr uint32_t ERROR_LOCK_VIOLATION = 33;
inline constexpr uint32_t ERROR_HANDLE_EOF = 38;
inline constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr uint32_t ERROR_BAD_NETPATH = 53;
inline constexpr uint32_t ERROR_DEV_NOT_EXIST = 55;
inline constexpr uint32_t ERROR_UNEXP_NET_ERR = 59;
inline constexpr uint32_t ERROR_NETNAME_DELETED = 64;
inline constexpr uint32_t ERROR_NETWORK_ACCESS_DENIED = 65;
inline constexpr uint32_t ERROR_BAD_NET_NAME = 67;
inline constexpr uint32_t ERROR_TOO_MANY_NAMES = 68;
inline constexpr uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_BROKEN_PIPE = 109;
inline constexpr uint32_t ERROR_BUFFER_OVERFLOW = 111;
inline constexpr uint32_t ERROR_DISK_FULL = 112;
inline constexpr uint32_t ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr uint32_t ERROR_SEM_TIMEOUT = 121;
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_INVALID_NAME = 123;
inline constexpr uint32_t ERROR_MOD_NOT_FOUND = 126;
inline constexpr uint32_t ERROR_NEGATIVE_SEEK = 131;
inline constexpr uint32_t ERROR_SEEK_ON_DEVICE = 132;
inline constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
inline constexpr uint32_t ERROR_BUSY = 170;
inline constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr uint32_t ERROR_BAD_EXE_FORMAT = 193;
inline constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr uint32_t ERROR_FILE_TOO_LARGE = 223;
inline constexpr uint32_t ERROR_MORE_DATA = 234;
inline constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
inline constexpr uint32_t ERROR_DIRECTORY = 267;
inline constexpr uint32_t ERROR_DEVICE_FEATURE_NOT_SUPPORTED = 316;
inline constexpr uint32_t ERROR_DIRECTORY_NOT_SUPPORTED = 336;
inline constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
inline constexpr uint32_t ERROR_IO_INCOMPLETE = 996;
inline constexpr uint32_t ERROR_IO_PENDING = 997;
inline constexpr uint32_t ERROR_NOACCESS = 998;
inline constexpr uint32_t ERROR_FILE_INVALID = 1006;
inline constexpr uint32_t ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr uint32_t ERROR_IO_DEVICE = 1117;
inline constexpr uint32_t ERROR_NOT_FOUND = 1168;
inline constexpr uint32_t ERROR_CANCELLED = 1223;
inline constexpr uint32_t ERROR_CONNECTION_REFUSED = 1225;
inline constexpr uint32_t ERROR_NETWORK_UNREACHABLE = 1231;
inline constexpr uint32_t ERROR_HOST_UNREACHABLE = 1232;
inline constexpr uint32_t ERROR_RETRY = 1237;
inline constexpr uint32_t ERROR_NOT_ALL_ASSIGNED = 1300;
inline constexpr uint32_t ERROR_PRIVILEGE_NOT_HELD = 1314;
inline constexpr uint32_t ERROR_INVALID_ACCOUNT_NAME = 1315;
inline constexpr uint32_t ERROR_NO_SUCH_USER = 1317;
inline constexpr uint32_t ERROR_LOGON_FAILURE = 1326;
inline constexpr uint32_t ERROR_NONE_MAPPED = 1332;
inline constexpr uint32_t ERROR_FILE_CORRUPT = 1392;
inline constexpr uint32_t ERROR_TIMEOUT = 1460;
inline constexpr uint32_t ERROR_CANT_RESOLVE_FILENAME = 1921;
inline constexpr uint32_t ERROR_NOT_CONNECTED = 2250;
inline constexpr uint32_t ERROR_SUCCESS_REBOOT_REQUIRED = 3010;

// Internet client codes (the URL client reports them).
inline constexpr uint32_t ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr uint32_t ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr uint32_t ERROR_INTERNET_CANNOT_CONNECT = 12029;

// Shell copy-engine results that mean "the user cancelled".
inline constexpr uint32_t COPYENGINE_E_USER_CANCELLED = 0x80270000u;
inline constexpr uint32_t COPYENGINE_E_CANCELLED = 0x80270001u;

/// An errno with no Windows counterpart is carried as this base plus the
/// errno value (bit 29 marks codes defined by an application, so no Win32
/// code collides). Its text stays the errno text and it maps back exactly.
inline constexpr uint32_t ERROR_ERRNO_BASE = 0x20000000u;

/// The HRESULT of a Win32 code (facility 7), and back: the low 16 bits.
constexpr uint32_t HResultFromWin32(uint32_t pCode) noexcept {
  return pCode == 0 || (pCode & 0x80000000u) ? pCode : (pCode & 0xFFFFu) | 0x80070000u;
}
constexpr bool IsWin32HResult(uint32_t pCode) noexcept {
  return (pCode & 0xFFFF0000u) == 0x80070000u;
}

/// The code for an errno value: 0 gives ERROR_SUCCESS; one without a Windows
/// counterpart gives ERROR_ERRNO_BASE + errno. A negative value is read as
/// -errno (the form of asynchronous I/O results). Thread-safe.
uint32_t ErrorFromErrno(int pErrno) noexcept;

/// Like ErrorFromErrno, for a failure on pPath: ENOENT becomes
/// ERROR_PATH_NOT_FOUND when the folder that should hold pPath is missing
/// too, so that callers tell "file missing" (2) from "path missing" (3).
/// Looks at the file system. Thread-safe.
uint32_t ErrorFromErrnoForPath(int pErrno, std::string_view pPath) noexcept;

/// The errno that stands for a code (for the errno text and for callers that
/// hand a failure back to POSIX code); 0 when there is none. Codes made by
/// ErrorFromErrno map back to an errno of the same meaning. Thread-safe.
int ErrnoFromError(uint32_t pCode) noexcept;

/// The text of an errno value ("No such file or directory"). Thread-safe.
std::string ErrnoText(int pErrno);

/// The system message text of a code: the errno text of the code's errno;
/// else the program's own text for codes without an errno (ERROR_CANCELLED,
/// ERROR_MORE_DATA ...); else "Error Code 0x" and eight upper-case hex digits.
/// A Win32 HRESULT (0x8007xxxx) is read as its low 16 bits. Thread-safe.
std::string GetSystemErrorMessage(uint32_t pCode);

/// One operating-system failure: the code the program's rules branch on and
/// the errno that caused it, so that the message keeps the errno's own text
/// (EISDIR is reported as ERROR_ACCESS_DENIED with "Is a directory").
struct TLastError {
  uint32_t Code = ERROR_SUCCESS;
  /// 0 when the failure did not come from errno.
  int Errno = 0;

  /// A negative value is read as -errno (the form of asynchronous results).
  static TLastError FromErrno(int pErrno) noexcept {
    int errnum = pErrno < 0 ? -pErrno : pErrno;
    return {ErrorFromErrno(errnum), errnum};
  }
  static TLastError FromCode(uint32_t pCode) noexcept { return {pCode, 0}; }

  bool Failed() const noexcept { return Code != ERROR_SUCCESS; }
  /// The errno text when there is an errno, else GetSystemErrorMessage(Code).
  std::string Message() const;
};

/// The calling thread's last error, as the platform layer's routines leave
/// it after a failure (the counterpart of GetLastError/SetLastError). Each
/// thread has its own; starts as ERROR_SUCCESS.
TLastError GetLastErrorInfo() noexcept;
uint32_t GetLastError() noexcept;
void SetLastError(uint32_t pCode) noexcept;
/// Stores the errno (with its mapped code) as the thread's last error and
/// returns the code.
uint32_t SetLastErrorFromErrno(int pErrno) noexcept;

} // namespace norvane
