// Dictionaries and lists that are settings values: they write themselves
// into the current section of a settings storage (IOptionsReaderWriter) and
// read themselves back. Also the small value serialization they stand on:
// how one value of a type becomes a named value or section text, and the
// registry of classes that stored objects are re-created from by their
// "Type" attribute. The settings component extends both with its property
// tables.
//
// Storage form of a container written under section E: E carries the
// attribute "Type" (the container's class name) and one child "Item" per
// pair (children "Key" and "Value") or per list item (the item as the
// section's own text, or an object inside it).
#pragma once

#include "concurrency/GenericsDictionary.h"
#include "concurrency/Interfaces.h"
#include "platform/Exceptions.h"
#include "platform/Guid.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace norvane {

// ---------------------------------------------------------------------------
// Walking the storage safely.

/// Enters sections of a storage and leaves exactly as many again when it
/// ends, also on the exceptional path, so that the storage is back where
/// the scope started. A path with backslashes is entered part by part.
class TSectionScope {
public:
  explicit TSectionScope(IOptionsReaderWriter& pStorage) : fStorage(pStorage) {}
  TSectionScope(const TSectionScope&) = delete;
  TSectionScope& operator=(const TSectionScope&) = delete;
  ~TSectionScope() { Leave(); }

  /// Enters every part of pPath (empty parts are skipped, so an empty path
  /// enters nothing and succeeds). When a part cannot be entered, the parts
  /// already entered are left again and the result is false.
  bool Enter(std::string_view pPath, TCreationOption pOption);
  /// Counts a level that the caller entered itself (MoveToFirstChild).
  void Adopt() { ++fLevels; }
  /// Leaves every level entered through this scope now.
  void Leave() noexcept;

private:
  IOptionsReaderWriter& fStorage;
  int fLevels = 0;
};

/// Reports a value that could not be converted to the storage's
/// conversion-exception event, when one is set.
void ReportConvertError(IOptionsReaderWriter& pReader, std::string_view pName,
                        std::string pMessage);

/// Reads the named text of the current section and converts it with pParse
/// (text to std::optional). False, pValue default, when the value is missing
/// or does not convert; text that does not convert is reported to the
/// conversion-exception event as "'<text>' is not a valid <pKind> value".
template <typename T, typename FParse>
bool ReadConvertedValue(IOptionsReaderWriter& pReader, std::string_view pName,
                        std::string_view pKind, T& pValue, FParse&& pParse) {
  pValue = T();
  std::string text;
  if (!pReader.ReadString(pName, text))
    return false;
  auto converted = pParse(text);
  if (!converted) {
    ReportConvertError(pReader, pName,
                       "'" + text + "' is not a valid " + std::string(pKind) + " value");
    return false;
  }
  pValue = static_cast<T>(*converted);
  return true;
}

// ---------------------------------------------------------------------------
// Objects re-created by their "Type" attribute.

/// The classes that stored objects can be re-created from by name. Class
/// names compare without regard to ASCII case. Thread-safe; registration
/// belongs to start-up (RegisterXxx functions), lookups to reading.
class TSerializableClassRegistry {
public:
  using TFactory = std::function<std::shared_ptr<IVELLSerializable>()>;

  /// Registers or replaces the factory of a class name.
  static void Register(std::string_view pClassName, TFactory pFactory);
  template <typename T>
  requires std::derived_from<T, IVELLSerializable> && std::default_initializable<T>
  static void Register(std::string_view pClassName) {
    Register(pClassName, [] { return std::make_shared<T>(); });
  }
  static void Unregister(std::string_view pClassName);
  /// A new object of the named class; null when the name is not registered.
  static std::shared_ptr<IVELLSerializable> Create(std::string_view pClassName);
};

// ---------------------------------------------------------------------------
// One value of a type in the storage.

/// How a value of T is read from and written to a named value of the
/// current section (an empty name: the section's own text or content).
/// Specialised for the types settings hold; others add their own.
template <typename T> struct TOptionsValue;

/// True for types with a TOptionsValue specialisation.
template <typename T>
concept OptionsValueType = requires {
  TOptionsValue<T>::TypeName();
};

template <> struct TOptionsValue<std::string> {
  static std::string TypeName() { return "System.string"; }
  static bool Read(IOptionsReaderWriter& pReader, std::string_view pName, std::string& pValue) {
    return pReader.ReadString(pName, pValue);
  }
  static void Write(IOptionsReaderWriter& pWriter, std::string_view pName,
                    const std::string& pValue) {
    pWriter.WriteString(pName, pValue);
  }
};

template <> struct TOptionsValue<int32_t> {
  static std::string TypeName() { return "System.Integer"; }
  static bool Read(IOptionsReaderWriter& pReader, std::string_view pName, int32_t& pValue) {
    return pReader.ReadInteger(pName, pValue);
  }
  static void Write(IOptionsReaderWriter& pWriter, std::string_view pName, int32_t pValue) {
    pWriter.WriteInteger(pName, pValue);
  }
};

template <> struct TOptionsValue<int64_t> {
  static std::string TypeName() { return "System.Int64"; }
  static bool Read(IOptionsReaderWriter& pReader, std::string_view pName, int64_t& pValue) {
    return pReader.ReadInt64(pName, pValue);
  }
  static void Write(IOptionsReaderWriter& pWriter, std::string_view pName, int64_t pValue) {
    pWriter.WriteInt64(pName, pValue);
  }
};

template <> struct TOptionsValue<bool> {
  static std::string TypeName() { return "System.Boolean"; }
  static bool Read(IOptionsReaderWriter& pReader, std::string_view pName, bool& pValue) {
    return pReader.ReadBool(pName, pValue);
  }
  static void Write(IOptionsReaderWriter& pWriter, std::string_view pName, bool pValue) {
    pWriter.WriteBool(pName, pValue);
  }
};

template <> struct TOptionsValue<double> {
  static std::string TypeName() { return "System.Double"; }
  static bool Read(IOptionsReaderWriter& pReader, std::string_view pName, double& pValue) {
    return pReader.ReadFloat(pName, pValue);
  }
  static void Write(IOptionsReaderWriter& pWriter, std::string_view pName, double pValue) {
    pWriter.WriteFloat(pName, pValue);
  }
};

/// GUIDs as their braced upper-case text. Text that is no GUID reads as
/// false (and goes to the conversion-exception event).
template <> struct TOptionsValue<TGuid> {
  static std::string TypeName() { return "System.TGUID"; }
  static bool Read(IOptionsReaderWriter& pReader, std::string_view pName, TGuid& pValue);
  static void Write(IOptionsReaderWriter& pWriter, std::string_view pName, const TGuid& pValue) {
    pWriter.WriteString(pName, pValue.ToString());
  }
};

/// Objects that serialize themselves. Reading into a null reference
/// creates the object from the section's "Type" attribute through
/// TSerializableClassRegistry (false, reference still null, when the
/// attribute is missing, names no registered class or a class of another
/// type). Writing a null reference writes nothing.
template <typename T>
requires std::derived_from<T, IVELLSerializable>
struct TOptionsValue<std::shared_ptr<T>> {
  static std::string TypeName() { return "TObject"; }
  static bool Read(IOptionsReaderWriter& pReader, std::string_view pName,
                   std::shared_ptr<T>& pValue) {
    TSectionScope scope(pReader);
    if (!scope.Enter(pName, TCreationOption::coNever))
      return false;
    if (!pValue)
      pValue = std::dynamic_pointer_cast<T>(
          TSerializableClassRegistry::Create(pReader.ReadObjectType()));
    if (!pValue)
      return false;
    return pValue->ReadProperties(pReader, {});
  }
  static void Write(IOptionsReaderWriter& pWriter, std::string_view pName,
                    const std::shared_ptr<T>& pValue) {
    if (!pValue)
      return;
    TSectionScope scope(pWriter);
    scope.Enter(pName, TCreationOption::coIfNotExists);
    pValue->WriteProperties(pWriter, {});
  }
};

/// Reads one value of T; false when it is missing or does not convert.
template <OptionsValueType T>
bool ReadValueFromOptions(IOptionsReaderWriter& pReader, std::string_view pName, T& pValue) {
  return TOptionsValue<T>::Read(pReader, pName, pValue);
}

/// Writes one value of T.
template <OptionsValueType T>
void WriteValueToOptions(IOptionsReaderWriter& pWriter, std::string_view pName, const T& pValue) {
  TOptionsValue<T>::Write(pWriter, pName, pValue);
}

/// Whether a value read as a list item is kept: a value that read, or for
/// objects, an object that could be had at all.
template <OptionsValueType T> bool ReadListItem(IOptionsReaderWriter& pReader, T& pValue);

namespace detail {
template <typename T> struct IsSharedPtr : std::false_type {};
template <typename T> struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

template <typename T> std::string OptionsTypeName() {
  if constexpr (OptionsValueType<T>)
    return TOptionsValue<T>::TypeName();
  else
    return "?";
}
} // namespace detail

template <OptionsValueType T> bool ReadListItem(IOptionsReaderWriter& pReader, T& pValue) {
  bool read = ReadValueFromOptions(pReader, {}, pValue);
  if constexpr (detail::IsSharedPtr<T>::value)
    return pValue != nullptr;
  else
    return read;
}

// ---------------------------------------------------------------------------
// The containers.

/// Reads the children of section pPrefix, the storage standing on each in
/// turn for pReadItem(). False, nothing called, when the section is missing;
/// else pBeforeItems() runs first and the result is true. The storage is
/// back where it was afterwards, also when a callback raises.
template <typename FBefore, typename FRead>
bool ReadItemSections(IOptionsReaderWriter& pReader, std::string_view pPrefix,
                      FBefore&& pBeforeItems, FRead&& pReadItem) {
  TSectionScope scope(pReader);
  if (!scope.Enter(pPrefix, TCreationOption::coNever))
    return false;
  pBeforeItems();
  if (pReader.MoveToFirstChild()) {
    scope.Adopt();
    do
      pReadItem();
    while (pReader.MoveToNextSibling());
  }
  return true;
}

/// Replaces the content of section pPrefix by the "Type" attribute
/// pClassName and one "Item" child per element of pItems, the storage
/// standing on that child for pWriteItem(element).
template <typename R, typename FWrite>
void WriteItemSections(IOptionsReaderWriter& pWriter, std::string_view pPrefix,
                       const std::string& pClassName, const R& pItems, FWrite&& pWriteItem) {
  TSectionScope scope(pWriter);
  scope.Enter(pPrefix, TCreationOption::coIfNotExists);
  pWriter.EraseCurrentSection();
  pWriter.WriteObjectType(pClassName);
  for (const auto& element : pItems) {
    TSectionScope item(pWriter);
    item.Enter("Item", TCreationOption::coAlways);
    pWriteItem(element);
  }
}

/// What both serializable dictionaries share: the four hooks that decide
/// how a key and a value become stored text, and the storage form of the
/// pairs. By default the hooks use TOptionsValue; a K or V without one
/// raises ENotImplemented until a subclass overrides the hook. The
/// dictionaries supply where the pairs come from and go to (and their lock).
template <typename K, typename V> class TSerializablePairs : public IVELLSerializable {
public:
  /// The class name written as "Type".
  virtual std::string ClassName() const = 0;

  virtual bool ReadKey(std::string_view pKeyID, K& pKey, IOptionsReaderWriter& pReader) {
    if constexpr (OptionsValueType<K>)
      return ReadValueFromOptions(pReader, pKeyID, pKey);
    else
      throw ENotImplemented("Abstract Error");
  }
  virtual bool ReadValue(std::string_view pValueID, const K& pKey, V& pValue,
                         IOptionsReaderWriter& pReader) {
    (void)pKey;
    if constexpr (OptionsValueType<V>)
      return ReadValueFromOptions(pReader, pValueID, pValue);
    else
      throw ENotImplemented("Abstract Error");
  }
  virtual void WriteKey(std::string_view pKeyID, const K& pKey, IOptionsReaderWriter& pWriter) {
    if constexpr (OptionsValueType<K>)
      WriteValueToOptions(pWriter, pKeyID, pKey);
    else
      throw ENotImplemented("Abstract Error");
  }
  virtual void WriteValue(std::string_view pValueID, const V& pValue,
                          IOptionsReaderWriter& pWriter) {
    if constexpr (OptionsValueType<V>)
      WriteValueToOptions(pWriter, pValueID, pValue);
    else
      throw ENotImplemented("Abstract Error");
  }

protected:
  /// pClearBeforeReading: reading replaces the content instead of adding
  /// to it.
  explicit TSerializablePairs(bool pClearBeforeReading)
      : fClearBeforeReading(pClearBeforeReading) {}

  /// Reads every child of the section as a pair and hands it to
  /// pStore(key, value); a child whose key or value is missing or does not
  /// convert is skipped. False, nothing changed, when the prefix section is
  /// missing; else pClear() runs first when the content is to be replaced,
  /// and the result is true when at least one pair was stored. A hook's
  /// exception ends reading (the storage is back where it started, the
  /// pairs read before stay).
  template <typename FClear, typename FStore>
  bool ReadPairs(IOptionsReaderWriter& pReader, std::string_view pPrefix, FClear&& pClear,
                 FStore&& pStore) {
    bool stored = false;
    const bool found = ReadItemSections(
        pReader, pPrefix,
        [&] {
          if (fClearBeforeReading)
            pClear();
        },
        [&] {
          K key{};
          V value{};
          if (ReadKey("Key", key, pReader) && ReadValue("Value", key, value, pReader)) {
            pStore(std::move(key), std::move(value));
            stored = true;
          }
        });
    return found && stored;
  }

  /// Replaces the section's children by one "Item" per pair of pPairs.
  template <typename TMap>
  void WritePairs(IOptionsReaderWriter& pWriter, std::string_view pPrefix, const TMap& pPairs) {
    WriteItemSections(pWriter, pPrefix, ClassName(), pPairs, [&](const auto& pPair) {
      WriteKey("Key", pPair.first, pWriter);
      WriteValue("Value", pPair.second, pWriter);
    });
  }

  bool fClearBeforeReading;
};

/// A plain (single-threaded) hash dictionary that is a settings value, with
/// the hooks and storage form of TSerializablePairs. Not thread-safe.
template <typename K, typename V, typename THash = std::hash<K>, typename TEqual = std::equal_to<K>>
class TSerializableDictionary : public std::unordered_map<K, V, THash, TEqual>,
                                public TSerializablePairs<K, V> {
  using TMap = std::unordered_map<K, V, THash, TEqual>;

public:
  /// pClearBeforeReading: reading replaces the content instead of adding
  /// to it.
  explicit TSerializableDictionary(bool pClearBeforeReading = false)
      : TSerializablePairs<K, V>(pClearBeforeReading) {}

  /// Adds a new pair; EArgumentException "Duplicates not allowed" when the
  /// key is present.
  void Add(const K& pKey, const V& pValue) {
    if (!this->try_emplace(pKey, pValue).second)
      throw EArgumentException("Duplicates not allowed");
  }
  void AddOrSetValue(const K& pKey, const V& pValue) { this->insert_or_assign(pKey, pValue); }
  bool TryGetValue(const K& pKey, V& pValue) const {
    auto found = this->find(pKey);
    if (found == this->end()) {
      pValue = V();
      return false;
    }
    pValue = found->second;
    return true;
  }

  /// Replaces the content by the pairs of pValue (any range of pairs with
  /// .first/.second or TPair). A key twice in the source raises the
  /// duplicate error; the pairs before it stay.
  template <typename R> void Assign(const R& pValue) {
    this->clear();
    for (const auto& pair : pValue)
      AddPair(pair);
  }

  std::string ClassName() const override {
    return "TSerializableDictionary<" + detail::OptionsTypeName<K>() + "," +
           detail::OptionsTypeName<V>() + ">";
  }

  /// As TSerializablePairs::ReadPairs into this dictionary.
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) override {
    return this->ReadPairs(
        pReader, pPrefix, [this] { this->clear(); },
        [this](K&& pKey, V&& pValue) {
          this->insert_or_assign(std::move(pKey), std::move(pValue));
        });
  }

  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) override {
    this->WritePairs(pWriter, pPrefix, static_cast<const TMap&>(*this));
  }

private:
  template <typename P> void AddPair(const P& pPair) {
    if constexpr (requires { pPair.Key; })
      Add(pPair.Key, pPair.Value);
    else
      Add(pPair.first, pPair.second);
  }
};

/// A concurrent dictionary that is a settings value: the same storage form
/// and hooks as TSerializableDictionary. Reading, writing and Assign hold
/// the exclusive lock throughout, so other threads see the old content or
/// the new one. The hooks run under that lock and must touch only the
/// storage, never this dictionary. Thread-safe.
template <typename K, typename V, typename THash = std::hash<K>, typename TEqual = std::equal_to<K>>
class TConcurrentSerializableDictionary : public TConcurrentDictionary<K, V, THash, TEqual>,
                                          public TSerializablePairs<K, V> {
  using TBase = TConcurrentDictionary<K, V, THash, TEqual>;

public:
  explicit TConcurrentSerializableDictionary(bool pClearBeforeReading = false)
      : TBase(0), TSerializablePairs<K, V>(pClearBeforeReading) {}

  /// Replaces the content by the pairs of pValue, in its order, under one
  /// hold of the lock. A key twice in the source raises "Duplicates not
  /// allowed"; the pairs before it stay.
  template <typename R> void Assign(const R& pValue) {
    typename TBase::TMap removed; // released after the lock
    TWriteLock lock(this->fLock);
    removed = this->LockedTakeAll();
    for (const auto& pair : pValue) {
      if constexpr (requires { pair.Key; })
        this->LockedAdd(pair.Key, pair.Value);
      else
        this->LockedAdd(pair.first, pair.second);
    }
  }

  std::string ClassName() const override {
    return "TConcurrentSerializableDictionary<" + detail::OptionsTypeName<K>() + "," +
           detail::OptionsTypeName<V>() + ">";
  }

  /// As TSerializableDictionary::ReadProperties, under the exclusive lock.
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) override {
    typename TBase::TMap removed; // released after the lock
    std::vector<V> replaced;      // released after the lock
    TWriteLock lock(this->fLock);
    return this->ReadPairs(
        pReader, pPrefix, [&] { removed = this->LockedTakeAll(); },
        [&](K&& pKey, V&& pValue) {
          std::optional<V> old;
          this->LockedAddOrSetValue(pKey, pValue, old);
          if (old)
            replaced.push_back(std::move(*old));
        });
  }

  /// As TSerializableDictionary::WriteProperties, under the exclusive lock.
  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) override {
    TWriteLock lock(this->fLock);
    this->WritePairs(pWriter, pPrefix, this->fDictionary);
  }
};

/// A plain list that is a settings value: one "Item" per element, each
/// written as a nameless value (TOptionsValue<T>). Reading always replaces
/// the content; an item that cannot be read (a number that does not
/// convert, an object of unknown or missing "Type") is skipped and the rest
/// are read. Not thread-safe.
template <OptionsValueType T>
class TSerializableList : public std::vector<T>, public IVELLSerializable {
public:
  using std::vector<T>::vector;

  /// The item that reading fills; by default T's default (null for
  /// objects, which are then created from their "Type").
  virtual T CreateItem() { return T(); }

  virtual std::string ClassName() const {
    return "TSerializableList<" + TOptionsValue<T>::TypeName() + ">";
  }

  /// False when the prefix section is missing (nothing changed); else the
  /// list holds the readable items and the result is true.
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) override {
    return ReadItemSections(
        pReader, pPrefix, [this] { this->clear(); },
        [&] {
          T item = CreateItem();
          if (ReadListItem(pReader, item))
            this->push_back(std::move(item));
        });
  }

  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) override {
    WriteItemSections(pWriter, pPrefix, ClassName(), static_cast<const std::vector<T>&>(*this),
                      [&](const T& pItem) { WriteValueToOptions(pWriter, {}, pItem); });
  }
};

/// Text keys to integers.
class TSerializableStringIntDictionary : public TSerializableDictionary<std::string, int32_t> {
public:
  using TSerializableDictionary::TSerializableDictionary;
  std::string ClassName() const override { return "TSerializableStringIntDictionary"; }
};

/// Integer keys to texts.
class TSerializableIntStringDictionary : public TSerializableDictionary<int32_t, std::string> {
public:
  using TSerializableDictionary::TSerializableDictionary;
  std::string ClassName() const override { return "TSerializableIntStringDictionary"; }
};

/// GUID keys (braced upper-case text) to flags. A key that is no GUID is
/// skipped (and reported to the storage's conversion-exception event); the
/// other pairs are read.
class TSerializableGUIDBooleanDictionary : public TSerializableDictionary<TGuid, bool> {
public:
  using TSerializableDictionary::TSerializableDictionary;
  std::string ClassName() const override { return "TSerializableGUIDBooleanDictionary"; }
};

} // namespace norvane
