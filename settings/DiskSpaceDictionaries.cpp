/*
 * Two settings dictionaries that load and save themselves through an IOptionsReaderWriter: log-in
 * passwords, and file and folder counts by path. Passwords are in the clear in memory and
 * enciphered only for writing. A stored password that cannot be opened goes into fUnreadable in
 * its stored form and is written back unchanged, so that saving the settings does not lose it. The
 * methods here that change the log-ins update both maps under one write lock, so a key they set is
 * in one map or the other, not in both.
 */
#include "settings/DiskSpaceDictionaries.h"

#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "services/GlobalContainer.h"
#include "services/StandardSwitches.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace norvane {

namespace {

/// ProtectSettingValue's stored form starts with this.
constexpr std::string_view cProtectedPrefix = "nv1:";

/// The crypt provider of the older stored form, when one is registered.
std::shared_ptr<ICryptProvider> LegacyCryptProvider() {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  // Asked first so that a missing provider comes back as null, which PasswordOf turns into its own
  // message.
  if (!container.IsRegistered<ICryptProvider>())
    return nullptr;
  return container.Resolve<ICryptProvider>();
}

// Rethrows the exception to reach its text, so pException must not be null.
std::string MessageOf(std::exception_ptr pException) {
  try {
    std::rethrow_exception(pException);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

} // namespace

// ---------------------------------------------------------------------------
// TUserLoginDictionary

TUserLoginDictionary::TUserLoginDictionary(bool pClearBeforeReading, std::string pKeyFile)
    : TBase(pClearBeforeReading), fKeyFile(std::move(pKeyFile)) {}

std::string TUserLoginDictionary::KeyFile() const {
  return fKeyFile.empty() ? DefaultSettingsKeyFile() : fKeyFile;
}

// An empty password becomes a fixed marker and needs no key file; PasswordOf turns the marker back
// into an empty password.
std::string TUserLoginDictionary::StoredFormOf(std::string_view pPassword,
                                               const std::string& pKeyFile) {
  if (pPassword.empty())
    return std::string(cEmptyPasswordStored);
  return ProtectSettingValue(pPassword, pKeyFile);
}

// Tells the forms apart by their start: empty or the marker means no password, the prefix means
// the current form, and anything else is taken for the older one. Provider failures are raised as
// EConvertError, like a missing provider.
std::string TUserLoginDictionary::PasswordOf(std::string_view pStored,
                                             const std::string& pKeyFile) {
  if (pStored.empty() || pStored == cEmptyPasswordStored)
    return {};
  if (pStored.starts_with(cProtectedPrefix))
    return UnprotectSettingValue(pStored, 0, pKeyFile).Value;
  std::shared_ptr<ICryptProvider> provider = LegacyCryptProvider();
  if (!provider)
    throw EConvertError("the value is in the older enciphered form and no crypt provider is "
                        "registered to open it");
  try {
    return provider->Decrypt(pStored, cUserLoginLegacyPassphrase);
  } catch (const std::exception& e) {
    throw EConvertError(std::string("the crypt provider cannot open the value: ") + e.what());
  }
}

void TUserLoginDictionary::Add(const std::string& pKey, const std::string& pValue) {
  TWriteLock lock(fLock);
  // Comes before the erase, so that if adding raises, the unreadable value is still kept.
  LockedAdd(pKey, pValue);
  fUnreadable.erase(pKey);
}

void TUserLoginDictionary::AddOrSetValue(const std::string& pKey, const std::string& pValue) {
  // Declared before the lock and so destroyed after it: the old value is freed when other threads
  // can already go on. Remove and Clear order their locals the same way.
  std::optional<std::string> replaced;
  TWriteLock lock(fLock);
  LockedAddOrSetValue(pKey, pValue, replaced);
  fUnreadable.erase(pKey);
}

bool TUserLoginDictionary::Remove(const std::string& pKey) {
  TMap::node_type removed;
  TWriteLock lock(fLock);
  removed = LockedExtract(pKey);
  const bool keptUnreadable = fUnreadable.erase(pKey) > 0;
  // A key held only as an unreadable value counts as removed too.
  return !removed.empty() || keptUnreadable;
}

void TUserLoginDictionary::Clear() {
  TMap removed;
  TWriteLock lock(fLock);
  removed = LockedTakeAll();
  fUnreadable.clear();
}

std::vector<std::string> TUserLoginDictionary::UnreadableKeys() const {
  TReadLock lock(fLock);
  std::vector<std::string> keys;
  keys.reserve(fUnreadable.size());
  for (const auto& pair : fUnreadable)
    keys.push_back(pair.first);
  return keys;
}

bool TUserLoginDictionary::ReadProperties(IOptionsReaderWriter& pReader,
                                          std::string_view pPrefix) {
  // Deciphering touches the key file: it runs before the lock is taken, so
  // worker threads reading log-ins are not held up by it.
  const std::string keyFile = KeyFile();
  std::vector<std::pair<std::string, std::string>> passwords;
  std::vector<std::pair<std::string, std::string>> unreadable;
  // The first callback does nothing, because old content is cleared further down, under the lock,
  // once all items have been read.
  const bool found = ReadItemSections(
      pReader, pPrefix, [] {},
      [&] {
        std::string key, stored;
        // An item without a key or a value is skipped, and the others are still read.
        if (!pReader.ReadString("Key", key) || !pReader.ReadString("Value", stored))
          return;
        try {
          passwords.emplace_back(key, PasswordOf(stored, keyFile));
        } catch (const std::exception&) {
          ReportConvertError(pReader, "Value",
                             "The stored password of \"" + key +
                                 "\" cannot be read and is kept as stored: " +
                                 MessageOf(std::current_exception()));
          // The moves come last because the report above still needs the key.
          unreadable.emplace_back(std::move(key), std::move(stored));
        }
      });
  // Without stored sections the dictionary stays as it is, even when it is set to clear before
  // reading.
  if (!found)
    return false;

  TMap removed;                         // released after the lock
  std::vector<std::string> replaced;    // released after the lock
  std::vector<TMap::node_type> dropped; // released after the lock
  TWriteLock lock(fLock);
  if (fClearBeforeReading) {
    removed = LockedTakeAll();
    fUnreadable.clear();
  }
  // When a key occurs twice among the readable items, the later one wins.
  for (auto& [key, password] : passwords) {
    std::optional<std::string> old;
    LockedAddOrSetValue(key, password, old);
    if (old)
      replaced.push_back(std::move(*old));
    fUnreadable.erase(key);
  }
  // Runs after the readable items, so a key that occurs in both lists ends up as unreadable.
  for (auto& [key, stored] : unreadable) {
    // The stored value wins over what this object held for the key, as a
    // readable stored value would.
    dropped.push_back(LockedExtract(key));
    fUnreadable.insert_or_assign(std::move(key), std::move(stored));
  }
  // Entries that were only kept in their stored form do not count here.
  return !passwords.empty();
}

void TUserLoginDictionary::WriteProperties(IOptionsReaderWriter& pWriter,
                                           std::string_view pPrefix) {
  std::vector<std::pair<std::string, std::string>> passwords;
  std::vector<std::pair<std::string, std::string>> stored;
  {
    // Held only for copying, so that enciphering and writing do not block threads that change
    // log-ins.
    TReadLock lock(fLock);
    passwords.assign(fDictionary.begin(), fDictionary.end());
    stored.assign(fUnreadable.begin(), fUnreadable.end());
  }
  // Everything is enciphered before the storage is touched: a key-file
  // failure then leaves the storage as it was instead of half written.
  const std::string keyFile = KeyFile();
  for (const auto& [key, password] : passwords)
    stored.emplace_back(key, StoredFormOf(password, keyFile));
  // Puts the unreadable values among the others by key, so the written order does not depend on
  // which map an entry came from.
  std::sort(stored.begin(), stored.end());
  WriteItemSections(pWriter, pPrefix, ClassName(), stored, [&](const auto& pPair) {
    pWriter.WriteString("Key", pPair.first);
    pWriter.WriteString("Value", pPair.second);
  });
}

// ---------------------------------------------------------------------------
// TEstimatedItemCountDictionary

bool TEstimatedItemCountDictionary::ReadKey(std::string_view, std::string& pKey,
                                            IOptionsReaderWriter& pReader) {
  // An empty path is refused as a key.
  return pReader.ReadString("Path", pKey) && !pKey.empty();
}

bool TEstimatedItemCountDictionary::ReadValue(std::string_view, const std::string&,
                                              TItemCount& pValue, IOptionsReaderWriter& pReader) {
  // Reads into locals first, so pValue changes only when both numbers are there; "Files" without
  // "Folders" leaves it untouched.
  int64_t files = 0, folders = 0;
  if (!pReader.ReadInt64("Files", files) || !pReader.ReadInt64("Folders", folders))
    return false;
  pValue.Files = files;
  pValue.Folders = folders;
  return true;
}

void TEstimatedItemCountDictionary::WriteKey(std::string_view, const std::string& pKey,
                                             IOptionsReaderWriter& pWriter) {
  pWriter.WriteString("Path", pKey);
}

void TEstimatedItemCountDictionary::WriteValue(std::string_view, const TItemCount& pValue,
                                               IOptionsReaderWriter& pWriter) {
  // These names must stay the ones ReadValue asks for, or written counts could not be read back.
  pWriter.WriteInt64("Files", pValue.Files);
  pWriter.WriteInt64("Folders", pValue.Folders);
}

// The names are plain text and do not follow when a class is renamed.
void RegisterDiskSpaceDictionaryClasses() {
  TSerializableClassRegistry::Register<TUserLoginDictionary>("TUserLoginDictionary");
  TSerializableClassRegistry::Register<TEstimatedItemCountDictionary>(
      "TEstimatedItemCountDictionary");
}

} // namespace norvane
