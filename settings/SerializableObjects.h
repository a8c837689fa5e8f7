// Small building blocks of the settings: the base class of objects that store
// themselves through their property table, the validation interface, the
// update-check settings every settings object carries, and the registration of
// objects and single properties of other classes (windows, lists, dialogs) so
// that they are saved and restored with the settings, their state at
// registration kept as factory default.
#pragma once

#include "concurrency/Interfaces.h"
#include "concurrency/ThreadUtils.h"
#include "concurrency/Validators.h"
#include "foundation/DateUtils.h"
#include "foundation/Version.h"
#include "platform/Guid.h"
#include "settings/Rtti.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// IValidate (ErrorMessage, IsValid) is the one of concurrency/Validators.h.

/// The base of persisted objects that store themselves: by default their
/// published properties (WritePublishedProperties / ReadPublishedProperties);
/// descendants override WriteProperties / ReadProperties to store a form of
/// their own. The class has no properties of its own; descendants name
/// StaticClassInfo() as their table's parent. Not thread-safe.
class TVELLSerializableObject : public IRttiObject, public IVELLSerializable {
public:
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) override;
  /// True when any property was read.
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) override;
};

/// What the last check for a newer program version found and whether the
/// program checks by itself. The settings component stores it as section
/// "CheckForUpdateOptions" when it is not empty. Not thread-safe.
class TCheckForUpdateOptions : public TVELLSerializableObject {
public:
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  TCheckForUpdateOptions() { Reset(); }

  /// No online version known (-1), never checked (0), automatic checks on,
  /// the maker's service and release key.
  void Reset();
  /// True exactly when all values are those Reset gives.
  bool IsEmpty() const;

  /// The old number form (major + minor / 10 + release / 100), still written
  /// for earlier versions and read where no text is stored.
  double GetLatestOnlineVersion() const { return fLatestOnlineVersion; }
  void SetLatestOnlineVersion(double pValue) { fLatestOnlineVersion = pValue; }
  /// The online version as dotted text ("4.3.10"); empty when unknown.
  const std::string& GetLatestOnlineVersionText() const { return fLatestOnlineVersionText; }
  void SetLatestOnlineVersionText(std::string pValue) {
    fLatestOnlineVersionText = std::move(pValue);
  }
  /// The latest online version: the text when one is stored, else the old
  /// number (the invalid version for none).
  TVersion LatestOnlineVersion() const;
  TDateTime GetLastAutomaticCheckForUpdate() const { return fLastAutomaticCheckForUpdate; }
  void SetLastAutomaticCheckForUpdate(TDateTime pValue) { fLastAutomaticCheckForUpdate = pValue; }
  bool GetCheckForUpdatesAutomatically() const { return fCheckForUpdatesAutomatically; }
  void SetCheckForUpdatesAutomatically(bool pValue) { fCheckForUpdatesAutomatically = pValue; }
  /// The update service's address (https); empty: the maker's own service.
  const std::string& GetUpdateServiceURL() const { return fUpdateServiceURL; }
  void SetUpdateServiceURL(std::string pValue) { fUpdateServiceURL = std::move(pValue); }
  /// The public Ed25519 key (64 hexadecimal digits) that a downloaded setup's
  /// signature must verify with; by default the maker's release key.
  const std::string& GetSetupSigningKey() const { return fSetupSigningKey; }
  void SetSetupSigningKey(std::string pValue) { fSetupSigningKey = std::move(pValue); }
  /// The maker's release key, the default of SetupSigningKey.
  static constexpr std::string_view cReleaseSigningKey =
      "ef37e9d68bc88d342e2c0c2174ee7ccd5929a3eb5aa5c2164b7c70f558414799";

private:
  double fLatestOnlineVersion = -1.0;
  std::string fLatestOnlineVersionText;
  TDateTime fLastAutomaticCheckForUpdate = 0.0;
  bool fCheckForUpdatesAutomatically = true;
  std::string fUpdateServiceURL;
  std::string fSetupSigningKey{cReleaseSigningKey};
};

/// A reference that does not own its object: the registering code keeps the
/// object alive and unregisters it; an object that went away is skipped.
struct TWeakObjectRef {
  std::weak_ptr<IRttiObject> Rtti;
  std::weak_ptr<IVELLSerializable> Serializable;
  /// The whole object's address: its identity (never dereferenced).
  const void* Address = nullptr;

  TWeakObjectRef() = default;
  explicit TWeakObjectRef(const TObjectRef& pObject);
  /// The object, or the empty reference when it is gone.
  TObjectRef Lock() const;
  /// Same object (also after it went away); the empty reference matches
  /// only the empty reference.
  bool SameObject(const TObjectRef& pObject) const;
  bool SameObject(const TWeakObjectRef& pObject) const;
  bool IsEmpty() const { return Address == nullptr; }
};

/// The pixels per inch of an object that is a control, so that registered
/// sizes are stored at 96 pixels per inch; nullopt for objects that are no
/// controls. Installed by the control library; until then nothing is scaled.
using TControlPixelsPerInch = std::function<std::optional<int>(const IRttiObject& pObject)>;
/// Installs the source (an empty function: none). Thread-safe.
void SetControlPixelsPerInchSource(TControlPixelsPerInch pSource);
/// The installed source's answer for pObject; nullopt without source.
std::optional<int> GetControlPixelsPerInch(const IRttiObject& pObject);

/// One registered object: its section, the object and its XML snapshot
/// taken at registration (its factory state).
struct TRegisteredObjectValue {
  /// Section name in the settings file; empty means the shared section
  /// "RegisteredObjects".
  std::string Identifier;
  TWeakObjectRef ObjectRef;
  /// The object's XML text at registration (TVELLXMLDomElement::
  /// GetXMLStringByObject under its object name).
  std::string DefaultValue;

  TRegisteredObjectValue() = default;
  TRegisteredObjectValue(std::string_view pIdentifier, const TObjectRef& pObjectRef) {
    Assign(pIdentifier, pObjectRef);
  }
  /// Stores both and takes the snapshot.
  void Assign(std::string_view pIdentifier, const TObjectRef& pObjectRef);
  /// Same identifier (ASCII case ignored) and the same object.
  bool Equals(std::string_view pIdentifier, const TObjectRef& pObjectRef) const;
  /// Reads the snapshot back into the object (nothing when it is gone);
  /// false when nothing was read.
  bool ResetToDefaultValue() const;
};

/// One registered property: the element it is stored as, the object, the
/// property's name and its value at registration.
struct TRegisteredPropertyValue {
  /// Element name in the settings file (usually "<object name>.<property>").
  std::string Identifier;
  std::weak_ptr<IRttiObject> ObjectRef;
  std::string PropertyName;
  TValue DefaultValue;

  TRegisteredPropertyValue() = default;
  TRegisteredPropertyValue(std::string_view pIdentifier,
                           const std::shared_ptr<IRttiObject>& pObjectRef,
                           std::string_view pPropertyName) {
    Assign(pIdentifier, pObjectRef, pPropertyName);
  }
  /// Stores the three and takes the property's current value as default.
  /// Raises EInvalidArgumentValue "Property <identifier> not found. Please
  /// make sure that the property is published or inlcuded in RTTI
  /// information." when the object's class has no such property (also for
  /// no object); nothing is changed then.
  void Assign(std::string_view pIdentifier, const std::shared_ptr<IRttiObject>& pObjectRef,
              std::string_view pPropertyName);
  /// Identifier and property name equal (ASCII case ignored) and the same
  /// object.
  bool Equals(std::string_view pIdentifier, const IRttiObject* pObjectRef,
              std::string_view pPropertyName) const;
  /// Sets the property back to DefaultValue (nothing when the object is gone).
  void ResetToDefaultValue() const;
  /// Reads the element named Identifier of the current section into the
  /// property (sizes of controls converted from 96 pixels per inch); false
  /// when it is missing, does not convert, or the object is gone.
  bool Read(IOptionsReaderWriter& pReader) const;
  /// Writes the property's current value as the element named Identifier
  /// (sizes of controls converted to 96 pixels per inch); a retired
  /// property's element is deleted instead. Nothing when the object is gone.
  void Write(IOptionsReaderWriter& pWriter) const;
};

/// The registered objects, in the order of adding. Thread-safe (one lock
/// guards the entries; no lock is held while objects are read or written).
class TRegisteredObjectList : public IRttiObject {
public:
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  TRegisteredObjectList() = default;
  TRegisteredObjectList(const TRegisteredObjectList& pOther) { Assign(pOther); }
  TRegisteredObjectList& operator=(const TRegisteredObjectList& pOther) {
    if (this != &pOther)
      Assign(pOther);
    return *this;
  }

  /// Clears, then adds every entry of pList.
  void Assign(const TRegisteredObjectList& pList);
  void Clear();
  /// ResetToDefaultValue of every entry.
  void ResetToDefaultValues();
  /// False (nothing added) when an entry Equals the record's identifier and
  /// object.
  bool Add(const TRegisteredObjectValue& pValue);
  /// False when an entry Equals them; else adds a new entry with the
  /// object's snapshot taken now.
  bool Add(std::string_view pIdentifier, const TObjectRef& pObject);
  /// Removes every entry whose identifier matches pIdentifier as a file mask
  /// ("*" and "?", ASCII case ignored) and whose object is pObject (any
  /// object for the empty reference). The number removed.
  size_t Remove(std::string_view pIdentifier, const TObjectRef& pObject = {});
  /// The object of the first entry whose identifier equals pIdentifier
  /// exactly (case-sensitive); the empty reference when none does or it is
  /// gone.
  TObjectRef GetRegisteredObject(std::string_view pIdentifier) const;
  /// A copy of the entries in the order of adding.
  std::vector<TRegisteredObjectValue> Entries() const;
  size_t Count() const;

  /// AssignProperties / ReadSerializableObject / WriteSerializableObject
  /// with the list itself.
  void AssignGeneric(const IRttiObject& pSource, bool pRaiseExceptionIfNoPropertyMatched);
  bool ReadOptions(IOptionsReaderWriter& pReader, std::string_view pPrefix);
  void WriteOptions(IOptionsReaderWriter& pWriter, std::string_view pPrefix);

private:
  mutable TSlimReaderWriterLock fLock;
  std::vector<TRegisteredObjectValue> fEntries; // Guarded by fLock.
};

/// The registered properties, in the order of adding. Thread-safe as
/// TRegisteredObjectList.
class TRegisteredPropertyList : public IRttiObject {
public:
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  TRegisteredPropertyList() = default;
  TRegisteredPropertyList(const TRegisteredPropertyList& pOther) { Assign(pOther); }
  TRegisteredPropertyList& operator=(const TRegisteredPropertyList& pOther) {
    if (this != &pOther)
      Assign(pOther);
    return *this;
  }

  void Assign(const TRegisteredPropertyList& pList);
  void Clear();
  void ResetToDefaultValues();
  /// Adds the record unless an entry Equals it; false then.
  bool Add(const TRegisteredPropertyValue& pValue);
  /// The new entry with the property's current value as default; it is
  /// added unless an entry Equals it. Raises EInvalidArgumentValue (nothing
  /// added) when the object has no such property.
  TRegisteredPropertyValue Add(std::string_view pIdentifier,
                               const std::shared_ptr<IRttiObject>& pObject,
                               std::string_view pPropertyName);
  /// As TRegisteredObjectList::Remove (pObject null: any object).
  size_t Remove(std::string_view pIdentifier, const IRttiObject* pObject = nullptr);
  std::vector<TRegisteredPropertyValue> Entries() const;
  size_t Count() const;

  void AssignGeneric(const IRttiObject& pSource, bool pRaiseExceptionIfNoPropertyMatched);
  bool ReadOptions(IOptionsReaderWriter& pReader, std::string_view pPrefix);
  void WriteOptions(IOptionsReaderWriter& pWriter, std::string_view pPrefix);

private:
  mutable TSlimReaderWriterLock fLock;
  std::vector<TRegisteredPropertyValue> fEntries; // Guarded by fLock.
};

/// Registers the classes of this file that are created from a stored
/// "Type" (TCheckForUpdateOptions) with TRttiClassRegistry.
void RegisterSerializableObjectClasses();

} // namespace norvane
