// The two dictionaries of the disk-space settings that worker threads read
// while the settings change on the GUI thread: the log-ins of remote sources
// (passwords stored encrypted, never in clear) and the expected item counts
// of scan roots. Both are concurrent and write themselves into the settings.
#pragma once

#include "concurrency/GenericsSerializable.h"
#include "foundation/ItemModelTypes.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace norvane {

/// The passphrase that the log-ins' older stored form was enciphered with
/// through ICryptProvider (38 characters, the text of a GUID). Only read:
/// new values are stored with ProtectSettingValue.
inline constexpr std::string_view cUserLoginLegacyPassphrase =
    "{3F6A0C1E-8B52-4D97-A6E1-52C0B7D94F38}";

/// The stored text of an empty password: a single TAB, so that an empty
/// password is told from a missing value.
inline constexpr std::string_view cEmptyPasswordStored = "\t";

/// Log-ins of remote sources: identifier of the source -> password.
///
/// Settings form: the serializable dictionaries' ("Item" with "Key" and
/// "Value"). A password is stored as ProtectSettingValue gives it (libsodium
/// secretbox with the per-user key file); the empty password as a single
/// TAB. Reading opens that form; a value of the older form (enciphered with
/// ICryptProvider and cUserLoginLegacyPassphrase) is read when an
/// ICryptProvider is registered in the global container, and is written in
/// the new form at the next write. A value that cannot be opened (altered,
/// other key, no crypt provider) is reported to the storage's
/// conversion-exception event without its text, is not in the dictionary,
/// and is written back unchanged until its identifier gets a new password
/// or is removed, so nothing stored is lost.
///
/// Thread-safe: reading and writing the settings take the lock only to swap
/// the content in or to copy it out; encryption runs outside it.
class TUserLoginDictionary : public TConcurrentSerializableDictionary<std::string, std::string> {
  using TBase = TConcurrentSerializableDictionary<std::string, std::string>;

public:
  /// pKeyFile: the key file of ProtectSettingValue; empty: the default
  /// (DefaultSettingsKeyFile at each use).
  explicit TUserLoginDictionary(bool pClearBeforeReading = false, std::string pKeyFile = {});

  std::string ClassName() const override { return "TUserLoginDictionary"; }

  /// Replaces the content by the pairs of pValue (see the base); the
  /// values kept unreadable are dropped too.
  template <typename R> void Assign(const R& pValue) {
    TBase::Assign(pValue);
    TWriteLock lock(fLock);
    fUnreadable.clear();
  }

  void Add(const std::string& pKey, const std::string& pValue) override;
  void AddOrSetValue(const std::string& pKey, const std::string& pValue) override;
  bool Remove(const std::string& pKey) override;
  void Clear() override;

  /// Reads the pairs (see the class). False, nothing changed, when the
  /// section is missing; else true when at least one password was read.
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) override;
  /// Writes every password in the stored form, and the values kept
  /// unreadable unchanged. Raises EOSError when the key file cannot be made
  /// or read (the storage is then left as it was).
  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) override;

  /// The identifiers whose stored values could not be opened at the last
  /// reads and are kept as stored.
  std::vector<std::string> UnreadableKeys() const;

  /// The stored text of a password (TAB for empty, else
  /// ProtectSettingValue). Raises EOSError as ProtectSettingValue.
  static std::string StoredFormOf(std::string_view pPassword, const std::string& pKeyFile);
  /// The password of a stored text. Raises EConvertError when it cannot be
  /// opened (altered, other key, older form without ICryptProvider),
  /// EOSError when the key file cannot be read.
  static std::string PasswordOf(std::string_view pStored, const std::string& pKeyFile);

private:
  std::string KeyFile() const;

  const std::string fKeyFile;
  /// Stored texts that could not be opened, by identifier. Guarded by fLock.
  std::unordered_map<std::string, std::string> fUnreadable;
};

/// Expected numbers of files and folders below scan roots: root path ->
/// counts. Settings form: one "Item" per root with "Path", "Files" and
/// "Folders"; an item without a path or with counts that are missing or no
/// numbers is skipped. Thread-safe.
class TEstimatedItemCountDictionary
    : public TConcurrentSerializableDictionary<std::string, TItemCount> {
public:
  using TConcurrentSerializableDictionary::TConcurrentSerializableDictionary;

  std::string ClassName() const override { return "TEstimatedItemCountDictionary"; }

  bool ReadKey(std::string_view pKeyID, std::string& pKey, IOptionsReaderWriter& pReader) override;
  bool ReadValue(std::string_view pValueID, const std::string& pKey, TItemCount& pValue,
                 IOptionsReaderWriter& pReader) override;
  void WriteKey(std::string_view pKeyID, const std::string& pKey,
                IOptionsReaderWriter& pWriter) override;
  void WriteValue(std::string_view pValueID, const TItemCount& pValue,
                  IOptionsReaderWriter& pWriter) override;
};

/// Registers both dictionaries in TSerializableClassRegistry, so stored
/// objects are re-created from their "Type". Repeated calls are harmless.
void RegisterDiskSpaceDictionaryClasses();

} // namespace norvane
