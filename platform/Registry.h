// The registry on Linux: a hierarchical store of keys and typed values with the
// root keys, value types, access masks and 32-bit/64-bit views that the
// program's registry rules are written against, kept in one XML file per hive.
//
// Where the hives live:
// - The user's hive (HKEY_CURRENT_USER, and HKEY_CLASSES_ROOT as its key
//   "Software\Classes") is $XDG_CONFIG_HOME/Norvane/Registry.xml (fallback
//   ~/.config/Norvane/Registry.xml). It is read and written.
// - The machine's hive (HKEY_LOCAL_MACHINE) is /etc/norvane/Registry.xml, put
//   there by an administrator or an installer. It is only read: opening one
//   of its keys with write access fails with ERROR_ACCESS_DENIED. A missing
//   file is an empty hive.
// - Tests point both elsewhere with TRegistry::SetStoreFolders or the
//   environment variable NORVANE_REGISTRY_DIR (user hive in <dir>/user,
//   machine hive in <dir>/machine).
//
// Views: there is one store. The 32-bit view (KEY_WOW64_32KEY in the access
// mask) is the redirection the program's rules expect: under
// HKEY_LOCAL_MACHINE a path below "Software" is read from
// "Software\Wow6432Node", under HKEY_CLASSES_ROOT every path from
// "Wow6432Node"; HKEY_CURRENT_USER is the same in both views.
//
// Changes are written atomically (temporary file beside the hive, fsync,
// rename, fsync of the folder) under an advisory lock file (flock), and the
// hive is read again from disk under that lock before each change, so that
// processes writing at the same time do not lose each other's changes and a
// crash mid-write leaves the previous hive intact. Reads parse the hive file
// as it is on disk at that moment; there is no cache that could go stale.
//
// Key and value names compare without regard to ASCII letter case, and keep
// the case they were created with. Key names cannot contain "\"; a value name
// may contain anything. All routines are thread-safe and report failures as
// Windows-style codes (platform/ErrorCodes.h); none raises.
#pragma once

#include "platform/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane {

namespace detail {
struct TRegKeyAccess;
} // namespace detail

/// A registry root key. The values are those of the platform the program's
/// rules were written for.
enum class HKEY : uint32_t {};

inline constexpr HKEY HKEY_CLASSES_ROOT{0x80000000u};
inline constexpr HKEY HKEY_CURRENT_USER{0x80000001u};
inline constexpr HKEY HKEY_LOCAL_MACHINE{0x80000002u};
inline constexpr HKEY HKEY_USERS{0x80000003u};
inline constexpr HKEY HKEY_CURRENT_CONFIG{0x80000005u};

inline std::string_view EnumTypeName(HKEY) {
  return "HKEY";
}
/// "HKEY_CURRENT_USER" ...; empty for a value that names no root key.
std::string_view EnumIdentifier(HKEY pRootKey);

// Access masks (the platform's values, so stored masks keep their meaning).
inline constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr uint32_t KEY_NOTIFY = 0x0010;
inline constexpr uint32_t KEY_CREATE_LINK = 0x0020;
inline constexpr uint32_t KEY_WOW64_64KEY = 0x0100;
inline constexpr uint32_t KEY_WOW64_32KEY = 0x0200;
inline constexpr uint32_t KEY_DELETE = 0x00010000; // the platform's DELETE right
inline constexpr uint32_t KEY_READ = 0x00020019;
inline constexpr uint32_t KEY_WRITE = 0x00020006;
inline constexpr uint32_t KEY_ALL_ACCESS = 0x000F003F;
/// The rights that change a key; the machine hive refuses every one of them.
inline constexpr uint32_t KEY_CHANGE_RIGHTS =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | KEY_DELETE | 0x00040000u | 0x00080000u;

/// The type of a value's data (the platform's numbers: REG_SZ = 1 ...).
enum class TRegDataType : uint32_t {
  rdNone = 0,         ///< REG_NONE: bytes without a meaning
  rdString = 1,       ///< REG_SZ
  rdExpandString = 2, ///< REG_EXPAND_SZ: a text with %VARIABLES%, kept unexpanded
  rdBinary = 3,       ///< REG_BINARY
  rdInteger = 4,      ///< REG_DWORD: unsigned 32-bit
  rdMultiString = 7,  ///< REG_MULTI_SZ: a list of texts
  rdInt64 = 11,       ///< REG_QWORD: unsigned 64-bit
};

inline std::string_view EnumTypeName(TRegDataType) {
  return "TRegDataType";
}
std::string_view EnumIdentifier(TRegDataType pType);

/// A value's data with its type. Only the member of the type is used.
struct TRegistryValue {
  TRegDataType Type = TRegDataType::rdNone;
  std::string Text;                 ///< rdString, rdExpandString
  std::vector<std::string> Strings; ///< rdMultiString
  uint64_t Number = 0;              ///< rdInteger (32 bits), rdInt64
  std::vector<uint8_t> Data;        ///< rdBinary, rdNone

  static TRegistryValue FromString(std::string_view pText);
  static TRegistryValue FromExpandString(std::string_view pText);
  static TRegistryValue FromMultiString(std::vector<std::string> pStrings);
  static TRegistryValue FromDWord(uint32_t pValue);
  static TRegistryValue FromQWord(uint64_t pValue);
  static TRegistryValue FromBinary(std::vector<uint8_t> pData);

  /// The data as the platform lays it out in memory: texts as UTF-8 without
  /// terminator, numbers little-endian, a list as texts each ended by a 0
  /// byte. What a caller that copies "the value's data" into a buffer sees.
  std::vector<uint8_t> RawData() const;

  bool operator==(const TRegistryValue& pOther) const = default;
};

/// An opened key: the root key, the key's path in the store (after the view's
/// redirection) and the access it was opened with. A plain value; it holds
/// no file open. A key deleted after it was opened reports
/// ERROR_FILE_NOT_FOUND to every later call.
class TRegKey {
public:
  TRegKey() = default;
  bool IsValid() const noexcept { return fValid; }
  HKEY RootKey() const noexcept { return fRootKey; }
  /// The path below the root key as the caller named it (no leading or
  /// trailing "\"), before the view's redirection.
  const std::string& Path() const noexcept { return fPath; }
  /// The access mask it was opened with, view flags included.
  uint32_t Access() const noexcept { return fAccess; }

private:
  friend struct detail::TRegKeyAccess;
  bool fValid = false;
  HKEY fRootKey{};
  std::string fPath;
  std::string fStorePath; // path inside the hive file
  bool fMachine = false;  // the read-only machine hive
  uint32_t fAccess = 0;
};

/// The counts of a key, as the platform's key information reports them.
struct TRegKeyInfo {
  size_t SubKeys = 0;
  size_t Values = 0;
};

/// The registry operations. Every routine returns ERROR_SUCCESS or the code of
/// the failure: ERROR_FILE_NOT_FOUND for a missing key or value,
/// ERROR_ACCESS_DENIED for write access to the machine hive (or a key opened
/// without the right), ERROR_INVALID_HANDLE for a root key without a hive
/// here, ERROR_INVALID_NAME for a path with an empty component,
/// ERROR_FILE_CORRUPT for a hive file that is no registry document (it is
/// never overwritten), and the mapped errno of a failing file operation.
/// Thread-safe; blocking: a change waits for the hive's lock file.
class TRegistry {
public:
  /// Opens an existing key. A path may begin with one "\" and end with one;
  /// an empty path is the root key itself.
  static uint32_t OpenKey(HKEY pRootKey, std::string_view pSubKey, uint32_t pAccess, TRegKey& pKey);
  /// Opens the key, creating it and its missing parents. pCreated tells
  /// whether it was created.
  static uint32_t CreateKey(HKEY pRootKey, std::string_view pSubKey, uint32_t pAccess,
                            TRegKey& pKey, bool* pCreated = nullptr);

  /// The named value of the key (an empty name: the key's default value).
  static uint32_t QueryValue(const TRegKey& pKey, std::string_view pName, TRegistryValue& pValue);
  /// Writes the named value, replacing one of the same name.
  static uint32_t SetValue(const TRegKey& pKey, std::string_view pName,
                           const TRegistryValue& pValue);
  /// Removes the named value; ERROR_FILE_NOT_FOUND when there is none.
  static uint32_t DeleteValue(const TRegKey& pKey, std::string_view pName);
  /// Removes the subkey pSubKey (a path relative to the key) with everything
  /// below it; an empty pSubKey removes the opened key itself. A root key is
  /// never removed (ERROR_ACCESS_DENIED).
  static uint32_t DeleteKeyTree(const TRegKey& pKey, std::string_view pSubKey);

  static uint32_t QueryInfoKey(const TRegKey& pKey, TRegKeyInfo& pInfo);
  /// The names of the key's subkeys / values, in the order they were created.
  static uint32_t EnumKeyNames(const TRegKey& pKey, std::vector<std::string>& pNames);
  static uint32_t EnumValueNames(const TRegKey& pKey, std::vector<std::string>& pNames);

  /// Points the hives at other folders (tests); an empty text restores the
  /// default of that hive. Takes effect for the next call of every thread.
  static void SetStoreFolders(std::string pUserFolder, std::string pMachineFolder);
  /// The hive files now in use.
  static std::string UserHiveFile();
  static std::string MachineHiveFile();
};

/// The registry error of the program: a failing registry operation that the
/// caller reports, with the platform's message and code.
class ERegistryException : public Exception {
public:
  explicit ERegistryException(std::string pMessage, uint32_t pErrorCode = 0)
      : Exception(std::move(pMessage)), fErrorCode(pErrorCode) {}
  const char* ClassName() const noexcept override { return "ERegistryException"; }
  uint32_t ErrorCode() const noexcept { return fErrorCode; }

private:
  uint32_t fErrorCode;
};

namespace detail {
/// For the crash tests only: the next hive written by this process ends the
/// process (_exit) after that many bytes of the temporary file were written;
/// a negative number switches it off.
void SetRegistryCrashAfterBytesForTesting(long pBytes) noexcept;
} // namespace detail

} // namespace norvane
