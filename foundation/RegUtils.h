// The program's registry access over platform/Registry: one-call reads, writes,
// existence tests and deletions that look in both registry views
// (TRegUtils), the section-style registry object with floating-point values
// (TVellRegIniFile), and the read-only settings storage over the machine-wide
// settings key (TSimpleRegistryOptionsReader).
//
// Paths of TRegUtils: a key path below the root key (one leading "\" is
// removed) whose last component names the value, or for existence tests and
// deletions also a subkey; a path that ends with "\" addresses the key itself
// (its default value, or the key for deletion). The overloads with pIdent
// take the whole path as the key and pIdent as the value name.
//
// Views: every operation runs in the native view first. The 32-bit view is
// tried too (reads: when the first pass gave the default; deletions: always)
// when the path is redirected: the root key is HKEY_CLASSES_ROOT, or it is
// HKEY_LOCAL_MACHINE and the path begins with "SOFTWARE" (any case).
//
// A remote registry cannot be reached from here: any host other than this
// computer (empty, ".", "localhost") reads as a key that cannot be opened.
#pragma once

#include "concurrency/Interfaces.h"
#include "foundation/Version.h"
#include "platform/Enums.h"
#include "platform/Registry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The operation of one pass of TRegUtils.
enum class TRegKeyOperation : uint8_t {
  rkKeyExists,
  rkGetValue,
  rkGetString,
  rkSetValue,
  rkSetString,
  rkDeleteKey,   ///< the subkey named by the path, with everything below it
  rkDeleteValue, ///< the value named by the path, nothing else
  rkDeleteHive,
  rkDeleteHiveIfEmpty,
};

inline std::string_view EnumTypeName(TRegKeyOperation) {
  return "TRegKeyOperation";
}
std::string_view EnumIdentifier(TRegKeyOperation pOperation);

/// One-call registry operations. No state: thread-safe; blocking on the
/// hive's file (a change waits for its lock).
///
/// Failures: reads of a key or value that does not exist, or cannot be
/// opened, give the default (existence tests false). Writes and deletions
/// that cannot be done (a key that cannot be opened or created, such as any
/// key of the read-only machine hive) raise ERegistryException; deleting what
/// is not there is no error.
class TRegUtils {
public:
  /// Whether the path names an existing value or subkey (a path ending with
  /// "\": whether the key exists).
  static bool GetKeyExists(std::string_view pPath, HKEY pRootKey);
  /// The value as an integer: a DWORD; a string holding a decimal integer
  /// (the default for an empty text or one that is no integer); binary data
  /// of up to four bytes as its little-endian number; anything else or a
  /// missing value the default.
  static int32_t GetKeyValue(std::string_view pPath, int32_t pDefaultValue, HKEY pRootKey);
  /// GetKeyValue(pPath, 0, pRootKey) = 1.
  static bool GetKeyBool(std::string_view pPath, HKEY pRootKey);
  /// The string (or expandable string, unexpanded) value; the default when
  /// it is missing. Raises ERegistryException for a value of another type.
  static std::string GetKeyString(std::string_view pPath, std::string_view pIdent,
                                  std::string_view pDefaultValue, HKEY pRootKey,
                                  std::string_view pRemoteHost = {});
  static std::string GetKeyString(std::string_view pPath, HKEY pRootKey,
                                  std::string_view pRemoteHost = {});

  /// Writes a DWORD in the native view, creating the key. Raises
  /// ERegistryException whose message ends with (Path: "<path>", Value: <n>).
  static void SetKeyValue(std::string_view pPath, int32_t pValue, HKEY pRootKey);
  static void SetKeyBool(std::string_view pPath, bool pValue, HKEY pRootKey);
  /// Writes a string value in the native view, creating the key; raises as
  /// SetKeyValue.
  static void SetKeyString(std::string_view pPath, std::string_view pIdent, std::string_view pValue,
                           HKEY pRootKey);
  static void SetKeyString(std::string_view pPath, std::string_view pValue, HKEY pRootKey);

  /// Deletes the subkey named by the last component, with its subkeys. A value
  /// of that name is left alone (DeleteValue deletes values). Raises
  /// EInvalidArgumentValue for an empty path, "\" or a path ending with "\".
  static void DeleteKey(std::string_view pPath, HKEY pRootKey);
  /// Deletes the value named by the last component (a path ending with "\":
  /// the key's default value); subkeys are never touched. Raises
  /// EInvalidArgumentValue for an empty path or "\".
  static void DeleteValue(std::string_view pPath, HKEY pRootKey);
  /// Deletes the subkey named by the path with its subkeys (a path ending
  /// with "\": the key itself). Raises EInvalidArgumentValue for an empty path
  /// or "\" (the root key).
  static void DeleteHive(std::string_view pPath, HKEY pRootKey);
  /// As DeleteHive, only when the key to be deleted has neither subkeys nor
  /// values.
  static void DeleteHiveIfEmpty(std::string_view pPath, HKEY pRootKey);

  /// Whether the key of the whole path opens with the access mask (no
  /// creation); the 64-bit-view flag is added for redirected paths.
  static bool HasAccess(std::string_view pPath, uint32_t pRegAccess, HKEY pRootKey,
                        std::string_view pRemoteHost = {});

  /// The redirected condition of the views (see the file comment).
  static bool IsRedirected(std::string_view pPath, HKEY pRootKey);
  /// Whether a remote-host text names this computer.
  static bool IsLocalHost(std::string_view pRemoteHost);
};

/// A section-style view of a registry key: sections are subkeys of the
/// current key (an empty section is the current key itself), values are read
/// and written by section and name. Integers and Booleans are kept as decimal
/// strings, floating-point numbers as 8-byte binary doubles. Reads of a value
/// of the wrong type raise ERegistryException; reads of a missing value give
/// the default. Belongs to one thread.
class TVellRegIniFile {
public:
  /// A view of the root key with the access mask (add KEY_WOW64_32KEY for the
  /// 32-bit view).
  TVellRegIniFile(HKEY pRootKey, uint32_t pAccess);

  HKEY RootKey() const { return fRootKey; }
  uint32_t Access() const { return fAccess; }
  void SetAccess(uint32_t pAccess) { fAccess = pAccess; }
  /// The current key's path below the root key; empty for the root key.
  const std::string& CurrentPath() const { return fCurrentPath; }

  /// Connects to a computer's registry: true for this computer only.
  bool RegistryConnect(std::string_view pRemoteHost);
  /// Makes the key the current one (a path beginning with "\" is taken from
  /// the root key, any other from the current key); with pCanCreate a
  /// missing key is created. False when it cannot be opened or created.
  bool OpenKey(std::string_view pKey, bool pCanCreate);
  /// Back to the root key.
  void CloseKey() { fCurrentPath.clear(); }
  /// Whether the key (relative as for OpenKey) exists.
  bool KeyExists(std::string_view pKey) const;

  bool SectionExists(std::string_view pSection) const { return KeyExists(pSection); }
  bool ValueExists(std::string_view pSection, std::string_view pIdent) const;

  std::string ReadString(std::string_view pSection, std::string_view pIdent,
                         std::string_view pDefault) const;
  void WriteString(std::string_view pSection, std::string_view pIdent, std::string_view pValue);
  /// A string value holding a decimal integer (the default when it is no
  /// integer) or a DWORD.
  int32_t ReadInteger(std::string_view pSection, std::string_view pIdent, int32_t pDefault) const;
  void WriteInteger(std::string_view pSection, std::string_view pIdent, int32_t pValue);
  bool ReadBool(std::string_view pSection, std::string_view pIdent, bool pDefault) const;
  void WriteBool(std::string_view pSection, std::string_view pIdent, bool pValue);
  /// An 8-byte binary double; the default when the section or value is
  /// missing; ERegistryException for a value of another type or size.
  double ReadFloat(std::string_view pSection, std::string_view pIdent, double pDefault) const;
  /// Creates the section when missing and writes the double as 8 bytes.
  void WriteFloat(std::string_view pSection, std::string_view pIdent, double pValue);

  /// False when the section does not open; else the names of its values (not
  /// their data), in creation order, and true (also when the key's names
  /// cannot be read: the list stays empty).
  bool ReadSection(std::string_view pSection, std::vector<std::string>& pStrings) const;
  /// The names of the current key's subkeys.
  void ReadSections(std::vector<std::string>& pStrings) const;
  /// Deletes the value; a missing one is no error.
  void DeleteKey(std::string_view pSection, std::string_view pIdent);
  /// Deletes the section's key with its subkeys; a missing one is no error.
  void EraseSection(std::string_view pSection);

private:
  std::string SectionPath(std::string_view pSection) const;
  bool OpenSection(std::string_view pSection, bool pCreate, uint32_t pAccess, TRegKey& pKey) const;
  bool QuerySectionValue(std::string_view pSection, std::string_view pIdent,
                         TRegistryValue& pValue) const;
  void WriteSectionValue(std::string_view pSection, std::string_view pIdent,
                         const TRegistryValue& pValue);

  HKEY fRootKey;
  uint32_t fAccess;
  std::string fCurrentPath;
  bool fRemoteUnavailable = false;
};

/// The settings storage over the machine-wide settings key, read-only: what
/// an administrator or an installer put under the program's key in
/// HKEY_LOCAL_MACHINE, read while no settings file exists and for the factory
/// reset. Values are read from the key of the current section; child sections
/// are not enumerated; every write does nothing. Belongs to one thread.
class TSimpleRegistryOptionsReader : public IOptionsReaderWriter {
public:
  /// An empty pRegPath takes DefaultRegPath(). The key is opened on the first
  /// read.
  TSimpleRegistryOptionsReader(std::string pParentName, HKEY pRegRootKey = HKEY_LOCAL_MACHINE,
                               std::string pRegPath = {}, std::string pRemoteHost = {});

  /// The settings key below the root: "Software\VELL Software\" and the
  /// application title (the settings install the provider; until then
  /// "Norvane").
  static std::string DefaultRegPath();
  static void SetApplicationTitleProvider(std::function<std::string()> pProvider);

  /// The key path the reader uses (after the "Wow6432Node" fallback).
  const std::string& RegPath() const { return fRegPath; }
  /// The section path below the settings key.
  const std::string& CurrentPrefix() const { return fCurrentPrefix; }

  bool GetClearCollectionsOnReading() const override { return fClearCollectionsOnReading; }
  void SetClearCollectionsOnReading(bool pValue) override { fClearCollectionsOnReading = pValue; }
  /// True only when connected to another computer's registry (never here).
  bool IsRemote() const override { return fRemoteConnected; }
  /// The version text of the "AppVersion" value read last; empty until then.
  std::string GetLastReadAppVersion() const override;
  TConvertExceptionEvent GetOnConvertException() const override { return fOnConvertException; }
  void SetOnConvertException(TConvertExceptionEvent pEvent) override {
    fOnConvertException = std::move(pEvent);
  }
  void SetNumberOfBackups(int) override {}
  void EnsureWriteSettings() override {}

  bool MoveToFirstChild() override { return false; }
  bool MoveToNextSibling() override { return false; }
  /// Enters an existing child section (the creation option is ignored: the
  /// reader creates nothing). Raises EInvalidArgumentValue for a name with
  /// "\".
  bool MoveToChildSection(std::string_view pSectionName, TCreationOption pCreationOptions) override;
  void MoveToParentSection() override;
  /// Empties the prefix, then enters pSectionName when it is not empty.
  bool MoveToFirstLevelSection(std::string_view pSectionName,
                               TCreationOption pCreationOptions) override;
  bool SectionExists(std::string_view pSectionName) override;
  void EraseCurrentSection() override {}
  void DeleteOption(std::string_view) override {}

  bool ReadBool(std::string_view pVarName, bool& pValue) override;
  bool ReadInteger(std::string_view pVarName, int32_t& pValue) override;
  bool ReadInt64(std::string_view pVarName, int64_t& pValue) override;
  /// An 8-byte binary double. "AppVersion" in that old number form also sets
  /// the last read version (TVersion::FromNumber).
  bool ReadFloat(std::string_view pVarName, double& pValue) override;
  /// A string or expandable string, unexpanded. "AppVersion" as text also
  /// sets the last read version (the form that keeps every part).
  bool ReadString(std::string_view pVarName, std::string& pValue) override;
  /// The value names of the current section (pVarName empty) or of its child
  /// section pVarName.
  bool ReadStrings(std::string_view pVarName, std::vector<std::string>& pValue) override;

  void WriteBool(std::string_view, bool) override {}
  void WriteInteger(std::string_view, int32_t) override {}
  void WriteInt64(std::string_view, int64_t) override {}
  void WriteFloat(std::string_view, double) override {}
  void WriteString(std::string_view, std::string_view) override {}
  void WriteStrings(std::string_view, const std::vector<std::string>&) override {}
  void WriteObjectType(std::string_view) override {}

  /// The string value "ClassName" of the current section, or "noClassname".
  std::string ReadObjectType() override;
  /// The prefix, or the parent name at the first level.
  std::string ReadCurrentName() override;

private:
  /// The opened settings key, or nullptr when it cannot be opened.
  TVellRegIniFile* GetRegIniFile();
  bool ReadValue(std::string_view pVarName, TRegistryValue& pValue);
  bool ReadText(std::string_view pVarName, std::string& pValue);
  /// A whole number read as text into pValue (0 when missing or unreadable).
  template <typename TNumber> bool ReadNumber(std::string_view pVarName, TNumber& pValue);

  HKEY fRegRootKey;
  std::string fRegPath;
  std::unique_ptr<TVellRegIniFile> fReginiFile;
  bool fKeyOpened = false;
  std::string fRemoteHost;
  bool fRemoteConnected = false;
  std::string fCurrentPrefix;
  std::string fParentName;
  bool fClearCollectionsOnReading = false;
  TConvertExceptionEvent fOnConvertException;
  TVersion fLastReadAppVersion = TVersion::Invalid();
};

} // namespace norvane
