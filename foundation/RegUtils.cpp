// Registry utilities, the section-style registry object and the registry
// settings reader (see RegUtils.h).
#include "foundation/RegUtils.h"

#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"

#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>

namespace norvane {

// Gives the enumerator's own spelling as a view of a literal, so the result stays valid for the
// whole run. The switch has no default, which lets a compiler that checks enumeration switches
// point out a new operation without a name; a value outside the enumeration falls through to an
// empty view.
std::string_view EnumIdentifier(TRegKeyOperation pOperation) {
  switch (pOperation) {
  case TRegKeyOperation::rkKeyExists:
    return "rkKeyExists";
  case TRegKeyOperation::rkGetValue:
    return "rkGetValue";
  case TRegKeyOperation::rkGetString:
    return "rkGetString";
  case TRegKeyOperation::rkSetValue:
    return "rkSetValue";
  case TRegKeyOperation::rkSetString:
    return "rkSetString";
  case TRegKeyOperation::rkDeleteKey:
    return "rkDeleteKey";
  case TRegKeyOperation::rkDeleteValue:
    return "rkDeleteValue";
  case TRegKeyOperation::rkDeleteHive:
    return "rkDeleteHive";
  case TRegKeyOperation::rkDeleteHiveIfEmpty:
    return "rkDeleteHiveIfEmpty";
  }
  return {};
}

namespace {

// Succeeds only when the whole text is one number that fits T, and leaves pValue untouched
// otherwise. With T = int32_t, "+7" gives 7, while "", "+", "12 " and "3000000000" (out of range)
// fail.
template <typename T> bool TryParseInteger(std::string_view pText, T& pValue) {
  // std::from_chars accepts a minus sign but no plus sign, so the plus is taken off first.
  if (!pText.empty() && pText.front() == '+')
    pText.remove_prefix(1);
  if (pText.empty())
    return false;
  T value = 0;
  auto [end, error] = std::from_chars(pText.data(), pText.data() + pText.size(), value);
  // std::from_chars reports success as soon as some leading digits parse: for "12ab" it stops at
  // "a" without an error. Comparing end with the end of the text turns such input down.
  if (error != std::errc() || end != pText.data() + pText.size())
    return false;
  pValue = value;
  return true;
}

// Takes off one "\" at most, so "\Software\A" and "Software\A" name the same key below the root.
std::string_view WithoutLeadingDelimiter(std::string_view pPath) {
  if (!pPath.empty() && pPath.front() == '\\')
    pPath.remove_prefix(1);
  return pPath;
}

// The system's text for pCode goes into the message, and the code itself is kept in the exception,
// where SetKeyValue and SetKeyString read it again to build their more detailed error.
[[noreturn]] void RaiseRegistryError(std::string_view pWhat, uint32_t pCode) {
  throw ERegistryException(std::string(pWhat) + ": " + GetSystemErrorMessage(pCode), pCode);
}

bool IsString(const TRegistryValue& pValue) {
  return pValue.Type == TRegDataType::rdString || pValue.Type == TRegDataType::rdExpandString;
}

// Builds the exception and leaves the throw to the caller, so the compiler sees there that control
// does not go on.
ERegistryException InvalidType(std::string_view pName) {
  return ERegistryException("Invalid data type for '" + std::string(pName) + "'",
                            ERROR_INVALID_PARAMETER);
}

/// The key and value name of a pass: with a value name the whole path is the
/// key; else the path up to its last "\" is the key and the rest the name.
struct TKeyAndName {
  // Without a separate value name this keeps its trailing "\", so Key + Name is the full path
  // again without adding a separator.
  std::string Key;
  std::string Name;
};

// "Software\A\B" without pIdent gives the key "Software\A\" and the name "B"; "Software\A\" gives
// an empty name, which later steps read as the key itself. With pIdent the path is not cut and Key
// gets no trailing "\", so Key + Name must not be joined in that case; only the two string
// operations pass a pIdent, and they do not join.
TKeyAndName SplitPath(std::string_view pPath, const std::string_view* pIdent) {
  pPath = WithoutLeadingDelimiter(pPath);
  if (pIdent)
    return {std::string(pPath), std::string(*pIdent)};
  const size_t last = pPath.rfind('\\');
  // A single part lies directly below the root: the key is empty and the part is the name.
  if (last == std::string_view::npos)
    return {{}, std::string(pPath)};
  return {std::string(pPath.substr(0, last + 1)), std::string(pPath.substr(last + 1))};
}

/// The input and result of one pass.
struct TPassValue {
  // An operation uses one field: rkKeyExists answers in Bool, rkGetValue and rkSetValue use
  // Integer, rkGetString and rkSetString use Text. The deletions use none.
  bool Bool = false;
  int32_t Integer = 0;
  std::string Text;
};

/// Step 6 of a pass: a value read as an integer.
int32_t IntegerOf(const TRegistryValue& pValue, int32_t pDefault) {
  switch (pValue.Type) {
  case TRegDataType::rdInteger:
    // Going through uint32_t keeps the 32 stored bits: 0xFFFFFFFF reads as -1, the reverse of the
    // cast that rkSetValue makes when it writes.
    return static_cast<int32_t>(static_cast<uint32_t>(pValue.Number));
  case TRegDataType::rdString:
  case TRegDataType::rdExpandString: {
    if (pValue.Text.empty())
      return pDefault;
    int32_t number = 0;
    // Text that is no number, or one beyond 32 bits, counts like a missing value and gives the
    // default.
    return TryParseInteger(pValue.Text, number) ? number : pDefault;
  }
  default: {
    // Other data is copied into a 32-bit integer that starts as 0; data
    // longer than four bytes does not fit and gives the default.
    const std::vector<uint8_t> raw = pValue.RawData();
    if (raw.size() > 4)
      return pDefault;
    uint32_t number = 0;
    // The lowest byte comes first: the bytes 01 02 give 0x0201, which is 513. Empty data skips the
    // loop and gives 0, not the default.
    for (size_t i = 0; i < raw.size(); ++i)
      number |= static_cast<uint32_t>(raw[i]) << (8 * i);
    return static_cast<int32_t>(number);
  }
  }
}

/// One pass of a TRegUtils operation in one view.
void ExecuteKeyOperation(std::string_view pPath, HKEY pRootKey, TRegKeyOperation pOperation,
                         bool pView32, const TPassValue& pInput, TPassValue& pResult,
                         const std::string_view* pIdent = nullptr,
                         std::string_view pRemoteHost = {}) {
  // The two flags steer the rest of the pass: write asks for full access and reports failures to
  // open, create makes the key instead of requiring it.
  bool write = false;
  bool create = false;
  switch (pOperation) {
  case TRegKeyOperation::rkKeyExists:
  case TRegKeyOperation::rkGetValue:
  case TRegKeyOperation::rkGetString:
    break;
  case TRegKeyOperation::rkSetValue:
  case TRegKeyOperation::rkSetString:
    write = create = true;
    break;
  case TRegKeyOperation::rkDeleteKey:
  case TRegKeyOperation::rkDeleteValue:
  case TRegKeyOperation::rkDeleteHive:
  case TRegKeyOperation::rkDeleteHiveIfEmpty:
    write = true;
    break;
  // An unknown operation is refused here, before the registry is touched, so the second switch
  // below needs no default.
  default:
    throw UnknownEnum(pOperation);
  }
  // KEY_WOW64_32KEY selects the 32-bit view of the registry; without it Windows uses the view that
  // belongs to the process.
  const uint32_t access = (write ? KEY_ALL_ACCESS : KEY_READ) | (pView32 ? KEY_WOW64_32KEY : 0);
  // The callers reuse one result for both passes, so what the first pass left is wiped here.
  // Operations that do not create then start from the input, which is how the default value comes
  // back from every early return below.
  pResult = TPassValue();
  if (!create)
    pResult = pInput;
  if (pOperation == TRegKeyOperation::rkKeyExists)
    pResult.Bool = false;

  const TKeyAndName path = SplitPath(pPath, pIdent);
  if (!TRegUtils::IsLocalHost(pRemoteHost)) {
    // No remote registry here: the key cannot be opened.
    DebugLog("The registry of \"" + std::string(pRemoteHost) + "\" cannot be reached.");
    // The result still holds the caller's default, so an unreachable host reads like a missing
    // value.
    return;
  }

  TRegKey key;
  // Only the writing operations get here, and they raise on failure, since a value that was not
  // stored must not go unnoticed.
  if (create) {
    if (uint32_t error = TRegistry::CreateKey(pRootKey, path.Key, access, key);
        error != ERROR_SUCCESS)
      RaiseRegistryError("Failed to create key " + path.Key, error);
  } else {
    // A missing key ends the pass with the default.
    const uint32_t readAccess = KEY_READ | (access & KEY_WOW64_32KEY);
    // Opened with read access first, even for a deletion: a key that does not exist is then
    // recognised without asking for rights the caller may not have.
    TRegKey probe;
    const uint32_t error = TRegistry::OpenKey(pRootKey, path.Key, readAccess, probe);
    if (error != ERROR_SUCCESS) {
      // A reading pass treats each open error as a missing key and keeps the default. A deletion
      // does so only for ERROR_FILE_NOT_FOUND; another error, such as denied access, is raised.
      if (write && error != ERROR_FILE_NOT_FOUND)
        RaiseRegistryError("Failed to open key " + path.Key, error);
      return;
    }
    if (!write) {
      // For a reading pass the probe was opened with exactly the access wanted, so it is used as
      // the key.
      key = probe;
    } else {
      // Deleting what is not there is no change and no error, also where
      // nothing could be changed.
      bool exists = path.Name.empty() && pOperation != TRegKeyOperation::rkDeleteValue;
      // For the other deletions an empty name stands for the key just probed, which therefore
      // exists. A value deletion has to look the name up in any case, since the key being there
      // says nothing about the value.
      if (pOperation == TRegKeyOperation::rkDeleteValue) {
        TRegistryValue value;
        exists = TRegistry::QueryValue(probe, path.Name, value) == ERROR_SUCCESS;
      } else if (!exists) {
        // Key ends in "\" or is empty here, so joining it with Name gives the full path of the key
        // to delete.
        TRegKey subKey;
        exists =
            TRegistry::OpenKey(pRootKey, path.Key + path.Name, readAccess, subKey) == ERROR_SUCCESS;
      }
      if (!exists)
        return;
      // The key exists but may not open for a change (the read-only machine
      // hive): that is reported, not passed over.
      if (const uint32_t opened = TRegistry::OpenKey(pRootKey, path.Key, access, key);
          opened != ERROR_SUCCESS)
        RaiseRegistryError("Failed to open key " + path.Key, opened);
    }
  }

  // "Not found" counts as done here as well: the target can be removed by someone else between the
  // probe above and the deletion.
  const auto checkDelete = [&](uint32_t pCode, std::string_view pWhat) {
    if (pCode != ERROR_SUCCESS && pCode != ERROR_FILE_NOT_FOUND)
      RaiseRegistryError(std::string(pWhat) + " " + std::string(pPath), pCode);
  };

  switch (pOperation) {
  case TRegKeyOperation::rkKeyExists: {
    // The path ended in "\" or was empty, and the key it names was opened above.
    if (path.Name.empty()) {
      pResult.Bool = true; // the key itself
      break;
    }
    TRegistryValue value;
    TRegKey subKey;
    const std::string subPath = path.Key + path.Name;
    // The last part may be a value or a key: "Software\A\B" exists when A has a value B or a
    // subkey B. The subkey is opened only when there is no such value.
    pResult.Bool = TRegistry::QueryValue(key, path.Name, value) == ERROR_SUCCESS ||
                   TRegistry::OpenKey(pRootKey, subPath, access, subKey) == ERROR_SUCCESS;
    break;
  }
  case TRegKeyOperation::rkGetValue: {
    TRegistryValue value;
    // When the query fails, Integer keeps the default copied from the input at the start. When it
    // succeeds, the default still applies to data that IntegerOf cannot turn into a number.
    if (TRegistry::QueryValue(key, path.Name, value) == ERROR_SUCCESS)
      pResult.Integer = IntegerOf(value, pInput.Integer);
    break;
  }
  case TRegKeyOperation::rkGetString: {
    TRegistryValue value;
    if (TRegistry::QueryValue(key, path.Name, value) != ERROR_SUCCESS)
      break;
    // A value of another type raises instead of giving the default, unlike rkGetValue, which
    // converts what it finds.
    if (!IsString(value))
      throw InvalidType(path.Name);
    pResult.Text = value.Text;
    break;
  }
  case TRegKeyOperation::rkSetValue:
    // Stored as a 32-bit number with its bits unchanged, so -1 is written as 0xFFFFFFFF and
    // IntegerOf reads it back as -1.
    if (uint32_t error = TRegistry::SetValue(
            key, path.Name, TRegistryValue::FromDWord(static_cast<uint32_t>(pInput.Integer)));
        error != ERROR_SUCCESS)
      RaiseRegistryError("Failed to set data for '" + path.Name + "'", error);
    break;
  case TRegKeyOperation::rkSetString:
    if (uint32_t error =
            TRegistry::SetValue(key, path.Name, TRegistryValue::FromString(pInput.Text));
        error != ERROR_SUCCESS)
      RaiseRegistryError("Failed to set data for '" + path.Name + "'", error);
    break;
  case TRegKeyOperation::rkDeleteKey:
    // The key opened is the parent and the name is the subkey to delete. The name is not empty
    // here, because DeleteKey refuses a path with a trailing "\".
    checkDelete(TRegistry::DeleteKeyTree(key, path.Name), "Failed to delete key");
    break;
  case TRegKeyOperation::rkDeleteValue:
    checkDelete(TRegistry::DeleteValue(key, path.Name), "Failed to delete value");
    break;
  case TRegKeyOperation::rkDeleteHive:
    // Unlike rkDeleteKey, the path may end in "\"; the name is then empty and the opened key is
    // the one the path names.
    checkDelete(TRegistry::DeleteKeyTree(key, path.Name), "Failed to delete key");
    break;
  case TRegKeyOperation::rkDeleteHiveIfEmpty: {
    // The key that would be deleted must be empty (not its parent, which
    // always holds it).
    TRegKey target;
    // A key that cannot be opened or examined is left as it is without an error: it is deleted
    // only when it is known to be empty.
    if (TRegistry::OpenKey(pRootKey, path.Key + path.Name, access, target) != ERROR_SUCCESS)
      break;
    TRegKeyInfo info;
    // Empty means neither subkeys nor values; one of either keeps the key.
    if (TRegistry::QueryInfoKey(target, info) != ERROR_SUCCESS || info.SubKeys != 0 ||
        info.Values != 0)
      break;
    checkDelete(TRegistry::DeleteKeyTree(target, {}), "Failed to delete key");
    break;
  }
  }
}

/// Refuses the paths of a deletion that would name a root key or (for
/// rkDeleteKey) a key by its trailing "\".
void CheckDeletePath(std::string_view pPath, bool pRefuseTrailingDelimiter) {
  // The leading "\" goes first, so that "\" alone is refused just like an empty path.
  // "Software\A\" passes only when pRefuseTrailingDelimiter is false.
  const std::string_view path = WithoutLeadingDelimiter(pPath);
  if (path.empty() || (pRefuseTrailingDelimiter && path.back() == '\\'))
    throw EInvalidArgumentValue("pPath", pPath,
                                "The path does not name a key or value below the root key.");
}

// The pass without the 32-bit flag runs first. If it raises, the 32-bit pass does not run, so a
// failed deletion can leave the 32-bit view unchanged. Paths that are not redirected get one pass,
// as both views would show the same key.
void RunInBothViews(std::string_view pPath, HKEY pRootKey, TRegKeyOperation pOperation) {
  TPassValue input, result;
  ExecuteKeyOperation(pPath, pRootKey, pOperation, false, input, result);
  if (TRegUtils::IsRedirected(pPath, pRootKey))
    ExecuteKeyOperation(pPath, pRootKey, pOperation, true, input, result);
}

} // namespace

// ---------------------------------------------------------------------------
// TRegUtils

bool TRegUtils::IsRedirected(std::string_view pPath, HKEY pRootKey) {
  // Each path below this root gets the second pass, whatever it begins with.
  if (pRootKey == HKEY_CLASSES_ROOT)
    return true;
  return pRootKey == HKEY_LOCAL_MACHINE &&
         StartsWithText(WithoutLeadingDelimiter(pPath), "SOFTWARE");
}

// Strips all leading "\", so "\\localhost" is compared as "localhost". An empty name stands for
// this computer. Names are compared and not resolved, so the computer's own network name counts as
// remote.
bool TRegUtils::IsLocalHost(std::string_view pRemoteHost) {
  std::string_view host = pRemoteHost;
  while (!host.empty() && host.front() == '\\')
    host.remove_prefix(1);
  return host.empty() || host == "." || SameText(host, "localhost") || host == "127.0.0.1";
}

// The 32-bit view is asked only when the first pass finds nothing, so a hit in either view is
// enough.
bool TRegUtils::GetKeyExists(std::string_view pPath, HKEY pRootKey) {
  TPassValue input, result;
  ExecuteKeyOperation(pPath, pRootKey, TRegKeyOperation::rkKeyExists, false, input, result);
  if (!result.Bool && IsRedirected(pPath, pRootKey))
    ExecuteKeyOperation(pPath, pRootKey, TRegKeyOperation::rkKeyExists, true, input, result);
  return result.Bool;
}

// The passes do not report whether a value was found, so a result equal to the default is taken as
// nothing found and the 32-bit view is asked too. With the default 0, a first result of 5 is
// returned at once, a first result of 0 leads to the second pass.
int32_t TRegUtils::GetKeyValue(std::string_view pPath, int32_t pDefaultValue, HKEY pRootKey) {
  TPassValue input, result;
  input.Integer = pDefaultValue;
  ExecuteKeyOperation(pPath, pRootKey, TRegKeyOperation::rkGetValue, false, input, result);
  if (result.Integer == pDefaultValue && IsRedirected(pPath, pRootKey))
    ExecuteKeyOperation(pPath, pRootKey, TRegKeyOperation::rkGetValue, true, input, result);
  return result.Integer;
}

// Only exactly 1 is true: a stored 2 gives false, and so does a missing value through the default
// 0.
bool TRegUtils::GetKeyBool(std::string_view pPath, HKEY pRootKey) {
  return GetKeyValue(pPath, 0, pRootKey) == 1;
}

// With pIdent the whole path is the key: "Software\A" with "B" reads the same value as
// "Software\A\B" without one. As in GetKeyValue, a text equal to the default leads to the 32-bit
// pass. A value that is not a string raises out of the first pass, and the second is not tried.
std::string TRegUtils::GetKeyString(std::string_view pPath, std::string_view pIdent,
                                    std::string_view pDefaultValue, HKEY pRootKey,
                                    std::string_view pRemoteHost) {
  TPassValue input, result;
  input.Text = pDefaultValue;
  // No value name: the path's last part names the value.
  const std::string_view* ident = pIdent.empty() ? nullptr : &pIdent;
  ExecuteKeyOperation(pPath, pRootKey, TRegKeyOperation::rkGetString, false, input, result, ident,
                      pRemoteHost);
  if (result.Text == pDefaultValue && IsRedirected(pPath, pRootKey))
    ExecuteKeyOperation(pPath, pRootKey, TRegKeyOperation::rkGetString, true, input, result, ident,
                        pRemoteHost);
  return result.Text;
}

// With an empty default, a missing value and a stored empty text look the same to the caller.
std::string TRegUtils::GetKeyString(std::string_view pPath, HKEY pRootKey,
                                    std::string_view pRemoteHost) {
  return GetKeyString(pPath, {}, {}, pRootKey, pRemoteHost);
}

// Writes in one pass without the 32-bit flag, also for redirected paths; the getters look there
// first, so they find the new value.
void TRegUtils::SetKeyValue(std::string_view pPath, int32_t pValue, HKEY pRootKey) {
  TPassValue input, result;
  input.Integer = pValue;
  try {
    ExecuteKeyOperation(pPath, pRootKey, TRegKeyOperation::rkSetValue, false, input, result);
  } catch (const ERegistryException& error) {
    ERegistryException raised(error.Message() + " " +
                                  FormatPlaceholders("(Path: \"{0}\", Value: {1})", pPath, pValue),
                              error.ErrorCode());
    // Has to happen inside the handler, where std::current_exception still gives the original
    // error. The new exception repeats its code, so callers can test ErrorCode without unwrapping.
    raised.SetInnerException(std::current_exception());
    throw raised;
  }
}

// Writes 1 for true, the one number that GetKeyBool takes as true.
void TRegUtils::SetKeyBool(std::string_view pPath, bool pValue, HKEY pRootKey) {
  SetKeyValue(pPath, pValue ? 1 : 0, pRootKey);
}

// Splits the path like GetKeyString, so the same path and pIdent read back what was written. An
// error is raised again with the path and value added, the original being kept as the inner
// exception.
void TRegUtils::SetKeyString(std::string_view pPath, std::string_view pIdent,
                             std::string_view pValue, HKEY pRootKey) {
  TPassValue input, result;
  input.Text = pValue;
  // No value name: the path's last part names the value.
  const std::string_view* ident = pIdent.empty() ? nullptr : &pIdent;
  try {
    ExecuteKeyOperation(pPath, pRootKey, TRegKeyOperation::rkSetString, false, input, result,
                        ident);
  } catch (const ERegistryException& error) {
    ERegistryException raised(error.Message() + " " +
                                  FormatPlaceholders("(Path: \"{0}\", Value: {1})", pPath, pValue),
                              error.ErrorCode());
    raised.SetInnerException(std::current_exception());
    throw raised;
  }
}

void TRegUtils::SetKeyString(std::string_view pPath, std::string_view pValue, HKEY pRootKey) {
  SetKeyString(pPath, {}, pValue, pRootKey);
}

void TRegUtils::DeleteKey(std::string_view pPath, HKEY pRootKey) {
  // A trailing "\" would leave the name empty and aim the deletion at the opened key instead of a
  // subkey, so it is refused here, before either view is touched.
  CheckDeletePath(pPath, true);
  RunInBothViews(pPath, pRootKey, TRegKeyOperation::rkDeleteKey);
}

void TRegUtils::DeleteValue(std::string_view pPath, HKEY pRootKey) {
  // A trailing "\" is allowed: it leaves an empty value name in the key before it.
  CheckDeletePath(pPath, false);
  RunInBothViews(pPath, pRootKey, TRegKeyOperation::rkDeleteValue);
}

void TRegUtils::DeleteHive(std::string_view pPath, HKEY pRootKey) {
  CheckDeletePath(pPath, false);
  RunInBothViews(pPath, pRootKey, TRegKeyOperation::rkDeleteHive);
}

void TRegUtils::DeleteHiveIfEmpty(std::string_view pPath, HKEY pRootKey) {
  CheckDeletePath(pPath, false);
  RunInBothViews(pPath, pRootKey, TRegKeyOperation::rkDeleteHiveIfEmpty);
}

// Tests the rights by opening the key with them, so a key that does not exist gives false as well.
bool TRegUtils::HasAccess(std::string_view pPath, uint32_t pRegAccess, HKEY pRootKey,
                          std::string_view pRemoteHost) {
  if (!IsLocalHost(pRemoteHost))
    return false;
  // A redirected path is tested in the 64-bit view whatever the process is, and the 32-bit view is
  // not tried.
  const uint32_t access = pRegAccess | (IsRedirected(pPath, pRootKey) ? KEY_WOW64_64KEY : 0);
  TRegKey key;
  return TRegistry::OpenKey(pRootKey, WithoutLeadingDelimiter(pPath), access, key) == ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// TVellRegIniFile

TVellRegIniFile::TVellRegIniFile(HKEY pRootKey, uint32_t pAccess)
    : fRootKey(pRootKey), fAccess(pAccess) {}

// Makes no connection, but remembers whether the host is this computer. After a remote name the
// sections no longer open and writes raise, so local settings are not taken for remote ones; a
// later call with a local name lifts this again.
bool TVellRegIniFile::RegistryConnect(std::string_view pRemoteHost) {
  fRemoteUnavailable = !TRegUtils::IsLocalHost(pRemoteHost);
  return !fRemoteUnavailable;
}

// A leading "\" counts from the root key, other names from the current key. With the current path
// "Software\A", "B" gives "Software\A\B", "\B" gives "B", and an empty section gives "Software\A".
std::string TVellRegIniFile::SectionPath(std::string_view pSection) const {
  if (!pSection.empty() && pSection.front() == '\\')
    return std::string(pSection.substr(1));
  if (pSection.empty())
    return fCurrentPath;
  if (fCurrentPath.empty())
    return std::string(pSection);
  return fCurrentPath + "\\" + std::string(pSection);
}

// Drops the error code, so a missing section and a denied one look the same to the callers. The
// access is a parameter because the reading methods ask for less than fAccess.
bool TVellRegIniFile::OpenSection(std::string_view pSection, bool pCreate, uint32_t pAccess,
                                  TRegKey& pKey) const {
  if (fRemoteUnavailable)
    return false;
  const std::string path = SectionPath(pSection);
  const uint32_t error = pCreate ? TRegistry::CreateKey(fRootKey, path, pAccess, pKey)
                                 : TRegistry::OpenKey(fRootKey, path, pAccess, pKey);
  return error == ERROR_SUCCESS;
}

bool TVellRegIniFile::OpenKey(std::string_view pKey, bool pCanCreate) {
  TRegKey key;
  if (!OpenSection(pKey, pCanCreate, fAccess, key))
    return false;
  // The current path changes only after a successful open, so a failed call leaves the object
  // where it was.
  fCurrentPath = key.Path();
  return true;
}

bool TVellRegIniFile::KeyExists(std::string_view pKey) const {
  TRegKey key;
  // The mask removes the writing rights from fAccess but keeps the view flags: looking needs no
  // right to change the key, and it has to happen in the same view as the writes.
  return OpenSection(pKey, false, fAccess & (KEY_READ | KEY_WOW64_32KEY | KEY_WOW64_64KEY), key);
}

bool TVellRegIniFile::QuerySectionValue(std::string_view pSection, std::string_view pIdent,
                                        TRegistryValue& pValue) const {
  TRegKey key;
  if (!OpenSection(pSection, false, fAccess & (KEY_READ | KEY_WOW64_32KEY | KEY_WOW64_64KEY), key))
    return false;
  return TRegistry::QueryValue(key, pIdent, pValue) == ERROR_SUCCESS;
}

// Creates the section when it is missing. Unlike the reads, which fall back to a default, each
// failure raises here, an unavailable remote host included.
void TVellRegIniFile::WriteSectionValue(std::string_view pSection, std::string_view pIdent,
                                        const TRegistryValue& pValue) {
  if (fRemoteUnavailable)
    throw ERegistryException("Failed to create key " + SectionPath(pSection), ERROR_BAD_NETPATH);
  TRegKey key;
  const std::string path = SectionPath(pSection);
  if (uint32_t error = TRegistry::CreateKey(fRootKey, path, fAccess, key); error != ERROR_SUCCESS)
    RaiseRegistryError("Failed to create key " + path, error);
  if (uint32_t error = TRegistry::SetValue(key, pIdent, pValue); error != ERROR_SUCCESS)
    RaiseRegistryError("Failed to set data for '" + std::string(pIdent) + "'", error);
}

bool TVellRegIniFile::ValueExists(std::string_view pSection, std::string_view pIdent) const {
  TRegistryValue value;
  return QuerySectionValue(pSection, pIdent, value);
}

// A missing section or value gives the default, but a value that is there with another type
// raises.
std::string TVellRegIniFile::ReadString(std::string_view pSection, std::string_view pIdent,
                                        std::string_view pDefault) const {
  TRegistryValue value;
  if (!QuerySectionValue(pSection, pIdent, value))
    return std::string(pDefault);
  if (!IsString(value))
    throw InvalidType(pIdent);
  return value.Text;
}

void TVellRegIniFile::WriteString(std::string_view pSection, std::string_view pIdent,
                                  std::string_view pValue) {
  WriteSectionValue(pSection, pIdent, TRegistryValue::FromString(pValue));
}

// Takes both a stored number and text, since WriteInteger stores text. The text "12" gives 12,
// "abc" gives the default, and a value of another type raises.
int32_t TVellRegIniFile::ReadInteger(std::string_view pSection, std::string_view pIdent,
                                     int32_t pDefault) const {
  TRegistryValue value;
  if (!QuerySectionValue(pSection, pIdent, value))
    return pDefault;
  if (value.Type == TRegDataType::rdInteger)
    return static_cast<int32_t>(static_cast<uint32_t>(value.Number));
  if (!IsString(value))
    throw InvalidType(pIdent);
  int32_t number = 0;
  return TryParseInteger(value.Text, number) ? number : pDefault;
}

// Stored as text, not as a 32-bit number as TRegUtils::SetKeyValue does; ReadInteger and
// TRegUtils::GetKeyValue understand both forms.
void TVellRegIniFile::WriteInteger(std::string_view pSection, std::string_view pIdent,
                                   int32_t pValue) {
  WriteString(pSection, pIdent, std::to_string(pValue));
}

// Each number other than 0 is true here, while TRegUtils::GetKeyBool accepts only 1.
bool TVellRegIniFile::ReadBool(std::string_view pSection, std::string_view pIdent,
                               bool pDefault) const {
  return ReadInteger(pSection, pIdent, pDefault ? 1 : 0) != 0;
}

void TVellRegIniFile::WriteBool(std::string_view pSection, std::string_view pIdent, bool pValue) {
  WriteInteger(pSection, pIdent, pValue ? 1 : 0);
}

double TVellRegIniFile::ReadFloat(std::string_view pSection, std::string_view pIdent,
                                  double pDefault) const {
  TRegistryValue value;
  if (!QuerySectionValue(pSection, pIdent, value))
    return pDefault;
  // The size has to match exactly, or the copy below would read past the data or take only part of
  // it.
  if (value.Type != TRegDataType::rdBinary || value.Data.size() != sizeof(double))
    throw InvalidType(pIdent);
  double number = 0;
  // Copied byte by byte because the vector's bytes are no double object; a cast pointer could
  // break the aliasing and alignment rules.
  std::memcpy(&number, value.Data.data(), sizeof number);
  return number;
}

// Stores the double's bytes as they lie in memory, the form both ReadFloat methods expect.
void TVellRegIniFile::WriteFloat(std::string_view pSection, std::string_view pIdent,
                                 double pValue) {
  std::vector<uint8_t> data(sizeof pValue);
  std::memcpy(data.data(), &pValue, sizeof pValue);
  WriteSectionValue(pSection, pIdent, TRegistryValue::FromBinary(std::move(data)));
}

// Collects the value names, not their data. True means that the section could be opened; pStrings
// is left alone when it could not.
bool TVellRegIniFile::ReadSection(std::string_view pSection,
                                  std::vector<std::string>& pStrings) const {
  TRegKey key;
  if (!OpenSection(pSection, false, fAccess & (KEY_READ | KEY_WOW64_32KEY | KEY_WOW64_64KEY), key))
    return false;
  pStrings.clear();
  // A listing that breaks off is dropped whole, so callers get no partial list; the result is
  // still true.
  if (TRegistry::EnumValueNames(key, pStrings) != ERROR_SUCCESS)
    pStrings.clear();
  return true;
}

// Lists the subkeys of the current key. A key that does not open gives an empty list without an
// error.
void TVellRegIniFile::ReadSections(std::vector<std::string>& pStrings) const {
  pStrings.clear();
  TRegKey key;
  if (OpenSection({}, false, fAccess & (KEY_READ | KEY_WOW64_32KEY | KEY_WOW64_64KEY), key))
    TRegistry::EnumKeyNames(key, pStrings);
}

// Deletes the value pIdent, not a key. A section that does not open, or a value already gone, is
// passed over; other errors raise.
void TVellRegIniFile::DeleteKey(std::string_view pSection, std::string_view pIdent) {
  TRegKey key;
  if (!OpenSection(pSection, false, fAccess, key))
    return;
  const uint32_t error = TRegistry::DeleteValue(key, pIdent);
  if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND)
    RaiseRegistryError("Failed to delete value '" + std::string(pIdent) + "'", error);
}

void TVellRegIniFile::EraseSection(std::string_view pSection) {
  if (pSection.empty())
    return; // the current key is no section of itself
  TRegKey key;
  if (!OpenSection({}, false, fAccess, key))
    return;
  // pSection goes to the deletion as it stands, relative to the current key, without passing
  // through SectionPath.
  const uint32_t error = TRegistry::DeleteKeyTree(key, pSection);
  if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND)
    RaiseRegistryError("Failed to delete key " + std::string(pSection), error);
}

// ---------------------------------------------------------------------------
// TSimpleRegistryOptionsReader

namespace {

std::mutex gTitleLock;
std::function<std::string()> gTitleProvider; // Guarded by gTitleLock.

constexpr std::string_view cAppVersionName = "AppVersion";

} // namespace

// Asks the provider anew on each call. A reader takes the path once, in its constructor, so a
// provider set later does not move readers that exist already.
std::string TSimpleRegistryOptionsReader::DefaultRegPath() {
  std::function<std::string()> provider;
  {
    // Only the copy is made under the lock. The provider is called after the lock is released, so
    // it may itself call SetApplicationTitleProvider without a deadlock.
    std::lock_guard lock(gTitleLock);
    provider = gTitleProvider;
  }
  return "Software\\VELL Software\\" + (provider ? provider() : std::string("Norvane"));
}

// Set it before constructing readers that rely on the default path. An empty function brings back
// the fixed title.
void TSimpleRegistryOptionsReader::SetApplicationTitleProvider(
    std::function<std::string()> pProvider) {
  std::lock_guard lock(gTitleLock);
  gTitleProvider = std::move(pProvider);
}

TSimpleRegistryOptionsReader::TSimpleRegistryOptionsReader(std::string pParentName,
                                                           HKEY pRegRootKey, std::string pRegPath,
                                                           std::string pRemoteHost)
    : fRegRootKey(pRegRootKey), fRegPath(std::move(pRegPath)), fRemoteHost(std::move(pRemoteHost)),
      fParentName(std::move(pParentName)) {
  if (fRegPath.empty())
    fRegPath = DefaultRegPath();
  // A value that cannot be converted goes to the error log through
  // WriteMessage, with the value's name and the cause.
  fOnConvertException = [](std::exception_ptr pException, const std::string& pName) {
    std::string message;
    try {
      // Throwing the stored exception again is the way to get at its type and text. A null pointer
      // skips this and leaves the message empty.
      if (pException)
        std::rethrow_exception(pException);
    } catch (const std::exception& error) {
      message = error.what();
    } catch (...) {
      message = DescribeException(std::current_exception());
    }
    WriteMessage(Translate("Error while reading settings from registry.") + "\n" + message + "\n" +
                     "Property name: " + pName,
                 TMessageLevel::mlError);
  };
}

// Opens the settings key on first use and remembers the outcome, failure included: later calls
// return the same object or null without trying again. The key is looked for in the process's own
// view, then in the 32-bit view, then under the path that names the 32-bit branch.
TVellRegIniFile* TSimpleRegistryOptionsReader::GetRegIniFile() {
  if (fReginiFile)
    return fKeyOpened ? fReginiFile.get() : nullptr;
  fReginiFile = std::make_unique<TVellRegIniFile>(fRegRootKey, KEY_READ);
  if (!fRemoteHost.empty() && !TRegUtils::IsLocalHost(fRemoteHost)) {
    // No remote registry here: nothing is read (rather than reading this
    // computer's settings in its place).
    fRemoteConnected = fReginiFile->RegistryConnect(fRemoteHost);
    // fReginiFile is set by now but fKeyOpened is not, so later calls return null from the check
    // at the top.
    return nullptr;
  }
  // The added "\" makes the path count from the root key.
  if (fReginiFile->OpenKey("\\" + fRegPath, false)) {
    fKeyOpened = true;
  } else {
    // The view has to be set before the attempt, because OpenKey opens with the object's stored
    // access.
    fReginiFile->SetAccess(KEY_READ | KEY_WOW64_32KEY);
    if (fReginiFile->OpenKey("\\" + fRegPath, false)) {
      fKeyOpened = true; // the 32-bit view stays set for every later read
    } else {
      // The view flag is taken back, since the next path names the 32-bit branch itself.
      fReginiFile->SetAccess(KEY_READ);
      std::string wowPath = fRegPath;
      const size_t at = FindText(wowPath, "Software\\");
      if (at != std::string::npos) {
        // 9 is the length of "Software\": "Software\X" becomes "Software\Wow6432Node\X". A path
        // without that part gets no third attempt.
        wowPath.replace(at, 9, "Software\\Wow6432Node\\");
        if (fReginiFile->OpenKey("\\" + wowPath, false)) {
          fKeyOpened = true;
          fRegPath = wowPath;
        }
      }
    }
  }
  // A reader creates nothing: without the key every read gives false.
  return fKeyOpened ? fReginiFile.get() : nullptr;
}

// Empty until ReadString or ReadFloat has come across a valid "AppVersion" value; reading other
// values does not change it.
std::string TSimpleRegistryOptionsReader::GetLastReadAppVersion() const {
  return fLastReadAppVersion.IsValid() ? fLastReadAppVersion.ToString() : std::string();
}

bool TSimpleRegistryOptionsReader::SectionExists(std::string_view pSectionName) {
  TVellRegIniFile* ini = GetRegIniFile();
  if (!ini)
    return false;
  // An empty name asks for the current section. Without a prefix that is the settings key, which
  // is open if ini is not null.
  if (pSectionName.empty())
    return fCurrentPrefix.empty() || ini->KeyExists(fCurrentPrefix);
  if (fCurrentPrefix.empty())
    return ini->KeyExists(pSectionName);
  std::string path = fCurrentPrefix;
  // The prefix ends in "\" after MoveToParentSection but not after a move down, so the separator
  // is added only where it is missing.
  if (path.back() != '\\')
    path += '\\';
  return ini->KeyExists(path + std::string(pSectionName));
}

// The creation option has no effect, as the reader creates nothing. When the section does not
// exist, the position stays as it was.
bool TSimpleRegistryOptionsReader::MoveToChildSection(std::string_view pSectionName,
                                                      TCreationOption pCreationOptions) {
  (void)pCreationOptions;
  // One call goes down one level. A name with "\" would go down several and is refused before the
  // registry is asked.
  if (pSectionName.find('\\') != std::string_view::npos)
    throw EInvalidArgumentValue("pSectionName", pSectionName,
                                "The vlaue may not include a back slash \"\\\".");
  if (!SectionExists(pSectionName))
    return false;
  if (fCurrentPrefix.empty()) {
    fCurrentPrefix = pSectionName;
  } else {
    if (fCurrentPrefix.back() != '\\')
      fCurrentPrefix += '\\';
    fCurrentPrefix += pSectionName;
  }
  return true;
}

// Cuts the last part and keeps the "\" before it: "A\B\C" becomes "A\B\", then "A\", then empty.
// At the top it does nothing.
void TSimpleRegistryOptionsReader::MoveToParentSection() {
  if (fCurrentPrefix.empty())
    return;
  std::string prefix = fCurrentPrefix;
  // Without this, a prefix such as "A\B\" would be cut at its own trailing "\" and stay on the
  // same level.
  if (prefix.back() == '\\')
    prefix.pop_back();
  const size_t last = prefix.rfind('\\');
  fCurrentPrefix = last == std::string::npos ? std::string() : prefix.substr(0, last + 1);
}

bool TSimpleRegistryOptionsReader::MoveToFirstLevelSection(std::string_view pSectionName,
                                                           TCreationOption pCreationOptions) {
  // Cleared before the lookup, so that the name counts from the settings key. If the section is
  // missing, the reader therefore stays at the top and not at its former position.
  fCurrentPrefix.clear();
  return pSectionName.empty() || MoveToChildSection(pSectionName, pCreationOptions);
}

bool TSimpleRegistryOptionsReader::ReadValue(std::string_view pVarName, TRegistryValue& pValue) {
  TVellRegIniFile* ini = GetRegIniFile();
  if (!ini)
    return false;
  TRegKey key;
  const std::string path =
      fCurrentPrefix.empty() ? ini->CurrentPath() : ini->CurrentPath() + "\\" + fCurrentPrefix;
  // Uses the object's path and access as GetRegIniFile settled them, so values come from the view
  // in which the settings key was found. The key is opened afresh for each read.
  if (TRegistry::OpenKey(fRegRootKey, path, ini->Access(), key) != ERROR_SUCCESS)
    return false;
  return TRegistry::QueryValue(key, pVarName, pValue) == ERROR_SUCCESS;
}

// A missing value and one of another type both give false, with pValue untouched; unlike
// TVellRegIniFile::ReadString, no type error is raised.
bool TSimpleRegistryOptionsReader::ReadText(std::string_view pVarName, std::string& pValue) {
  TRegistryValue value;
  if (!ReadValue(pVarName, value) || !IsString(value))
    return false;
  pValue = value.Text;
  return true;
}

bool TSimpleRegistryOptionsReader::ReadString(std::string_view pVarName, std::string& pValue) {
  pValue.clear();
  if (!ReadText(pVarName, pValue))
    return false;
  // Noting the version is a side effect of reading this one name; GetLastReadAppVersion returns it
  // afterwards.
  if (SameText(pVarName, cAppVersionName))
    fLastReadAppVersion = TVersion::Parse(pValue);
  return true;
}

// The result tells whether a text was found, pValue whether it is a number other than 0. So "1"
// gives true in both, while "abc" gives a result of true with pValue false.
bool TSimpleRegistryOptionsReader::ReadBool(std::string_view pVarName, bool& pValue) {
  pValue = false;
  std::string text;
  if (!ReadText(pVarName, text))
    return false;
  int64_t number = 0;
  pValue = TryParseInteger(text, number) && number != 0;
  return true;
}

// Serves ReadInteger and ReadInt64, with TNumber setting the range. Unlike ReadBool, a text that
// is no number gives false; a value not stored as text does too.
template <typename TNumber>
bool TSimpleRegistryOptionsReader::ReadNumber(std::string_view pVarName, TNumber& pValue) {
  // Set before the read, so pValue is 0 after each failure.
  pValue = 0;
  std::string text;
  TNumber number = 0;
  if (!ReadText(pVarName, text) || !TryParseInteger(text, number))
    return false;
  pValue = number;
  return true;
}

bool TSimpleRegistryOptionsReader::ReadInteger(std::string_view pVarName, int32_t& pValue) {
  return ReadNumber(pVarName, pValue);
}

bool TSimpleRegistryOptionsReader::ReadInt64(std::string_view pVarName, int64_t& pValue) {
  return ReadNumber(pVarName, pValue);
}

// Takes only the eight raw bytes that WriteFloat stores; a number kept as text gives false and
// leaves pValue at 0.
bool TSimpleRegistryOptionsReader::ReadFloat(std::string_view pVarName, double& pValue) {
  pValue = 0;
  TRegistryValue value;
  if (!ReadValue(pVarName, value))
    return false;
  if (value.Type != TRegDataType::rdBinary || value.Data.size() != sizeof(double))
    return false;
  std::memcpy(&pValue, value.Data.data(), sizeof pValue);
  // Earlier versions stored the program version as the old number
  // (major + minor / 10 + revision / 100); it is still read, and converted
  // back to its parts, so old machine defaults keep their version. New
  // values are version texts, read by ReadString.
  if (SameText(pVarName, cAppVersionName))
    fLastReadAppVersion = TVersion::FromNumber(pValue);
  return true;
}

// Fills pValue with the value names of the subsection pVarName, or of the current section when
// pVarName is empty; the data of those values is not read.
bool TSimpleRegistryOptionsReader::ReadStrings(std::string_view pVarName,
                                               std::vector<std::string>& pValue) {
  pValue.clear();
  TVellRegIniFile* ini = GetRegIniFile();
  if (!ini)
    return false;
  std::string section = fCurrentPrefix;
  if (!pVarName.empty()) {
    if (!section.empty() && section.back() != '\\')
      section += '\\';
    section += pVarName;
  }
  // With neither prefix nor name the section is empty, which SectionPath resolves to the settings
  // key.
  return ini->ReadSection(section, pValue);
}

// The fallback stands for a missing "ClassName" or one that is no string; a stored empty text is
// returned as it is.
std::string TSimpleRegistryOptionsReader::ReadObjectType() {
  std::string type;
  if (!ReadString("ClassName", type))
    return "noClassname";
  return type;
}

// Returns the whole prefix below the settings key, not just its last part, and with a trailing "\"
// after MoveToParentSection. At the top the name given to the constructor takes its place.
std::string TSimpleRegistryOptionsReader::ReadCurrentName() {
  return fCurrentPrefix.empty() ? fParentName : fCurrentPrefix;
}

} // namespace norvane
