// The self-storing base class, the update-check settings and the registered
// objects and properties.
#include "settings/SerializableObjects.h"

#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "settings/XmlHelpers.h"

#include <algorithm>
#include <cmath>
#include <fnmatch.h>
#include <mutex>

namespace norvane {

namespace {

/// "*" and "?" wildcards, ASCII case ignored; a backslash is an ordinary
/// character (identifiers may hold section paths).
bool MatchesFileMask(std::string_view pText, std::string_view pMask) {
  // fnmatch takes the pattern first, the reverse of this function's order, and needs
  // null-terminated text, which a string_view does not promise; hence the copies.
  return fnmatch(std::string(pMask).c_str(), std::string(pText).c_str(),
                 FNM_CASEFOLD | FNM_NOESCAPE) == 0;
}

// Two weak pointers share an owner when neither sorts before the other by control block. Unlike
// comparing locked pointers, this still works after the object has expired. Two empty pointers
// count as the same owner.
template <typename T, typename U>
bool SameOwner(const std::weak_ptr<T>& pA, const std::weak_ptr<U>& pB) {
  return !pA.owner_before(pB) && !pB.owner_before(pA);
}

// Casting to const void* yields the start of the most derived object, so the same object gives the
// same address whichever interface it is reached through. Null when the reference holds neither
// pointer.
const void* AddressOf(const TObjectRef& pObject) {
  if (pObject.Rtti)
    return dynamic_cast<const void*>(pObject.Rtti.get());
  if (pObject.Serializable)
    return dynamic_cast<const void*>(pObject.Serializable.get());
  return nullptr;
}

struct TPixelsPerInchSource {
  std::mutex fLock;
  TControlPixelsPerInch fSource; // Guarded by fLock.
};
// A function-local static is built on first use, and thread-safely, so the source can be set even
// while other statics are still being initialised.
TPixelsPerInchSource& PixelsPerInchSource() {
  static TPixelsPerInchSource source;
  return source;
}

/// The sizes of a control that are stored at 96 pixels per inch.
bool IsScaledSize(std::string_view pPropertyName) {
  for (std::string_view name : {"Width", "Height", "Left", "Right", "Top", "Bottom"})
    if (pPropertyName == name)
      return true;
  return false;
}

/// pValue (an integer) from pFrom to pTo pixels per inch, rounded.
TValue ScaleOrdinal(const TValue& pValue, int pFrom, int pTo) {
  // The product is formed in double, so it cannot overflow an integer type; lround rounds halves
  // away from zero. Example: 150 from 96 to 144 gives 225, and 101 from 96 to 120 gives 126.25,
  // stored as 126. pFrom must not be zero. The result keeps the type of pValue.
  const double scaled = static_cast<double>(pValue.AsOrdinal()) * pTo / pFrom;
  return TValue(pValue.Type(), static_cast<int64_t>(std::lround(scaled)));
}

/// The control's pixels per inch when the property is one of its sizes
/// and it is not at 96 already.
std::optional<int> SizeScale(const IRttiObject& pObject, const TPropertyInfo& pProperty) {
  // The name and kind are tested first, so the pixels-per-inch source is asked only about integer
  // size properties.
  if (!IsScaledSize(pProperty.Name) || pProperty.Type->Kind != TTypeKind::tkInteger)
    return std::nullopt;
  std::optional<int> pixelsPerInch = GetControlPixelsPerInch(pObject);
  // Zero and negative answers are dropped here because Write divides by this number in
  // ScaleOrdinal.
  if (!pixelsPerInch || *pixelsPerInch <= 0 || *pixelsPerInch == 96)
    return std::nullopt;
  return pixelsPerInch;
}

} // namespace

// ---------------------------------------------------------------------------

const TClassInfo& TVELLSerializableObject::StaticClassInfo() {
  static const TClassInfo info =
      TClassBuilder<TVELLSerializableObject>("TVELLSerializableObject", nullptr).Build();
  return info;
}

void TVELLSerializableObject::WriteProperties(IOptionsReaderWriter& pWriter,
                                              std::string_view pPrefix) {
  WritePublishedProperties(*this, pWriter, pPrefix);
}

bool TVELLSerializableObject::ReadProperties(IOptionsReaderWriter& pReader,
                                             std::string_view pPrefix) {
  return ReadPublishedProperties(*this, pReader, pPrefix);
}

// ---------------------------------------------------------------------------

const TClassInfo& TCheckForUpdateOptions::StaticClassInfo() {
  using T = TCheckForUpdateOptions;
  // Default and Stored each refer to the Field just before them. The values here must agree with
  // Reset and IsEmpty: a default changed in one place only would make a freshly reset object look
  // modified, or the reverse.
  static const TClassInfo info =
      TClassBuilder<T>("TCheckForUpdateOptions", &TVELLSerializableObject::StaticClassInfo())
          .Factory()
          .Field("LatestOnlineVersion", &T::fLatestOnlineVersion)
          .Default(-1.0)
          .Field("LatestOnlineVersionText", &T::fLatestOnlineVersionText)
          .Stored([](const T& pValue) { return !pValue.fLatestOnlineVersionText.empty(); })
          .Field("LastAutomaticCheckForUpdate", &T::fLastAutomaticCheckForUpdate)
          .Default(0.0)
          .Field("CheckForUpdatesAutomatically", &T::fCheckForUpdatesAutomatically)
          .Default(true)
          .Field("UpdateServiceURL", &T::fUpdateServiceURL)
          .Stored([](const T& pValue) { return !pValue.fUpdateServiceURL.empty(); })
          .Field("SetupSigningKey", &T::fSetupSigningKey)
          .Stored([](const T& pValue) { return pValue.fSetupSigningKey != cReleaseSigningKey; })
          .Build();
  return info;
}

// The text form wins whenever it is present; the number is only the fallback. After Reset the text
// is empty, so the result comes from -1.0.
TVersion TCheckForUpdateOptions::LatestOnlineVersion() const {
  return fLatestOnlineVersionText.empty() ? TVersion::FromNumber(fLatestOnlineVersion)
                                          : TVersion::Parse(fLatestOnlineVersionText);
}

// Restores the state that IsEmpty recognises; a new field has to be added to both.
void TCheckForUpdateOptions::Reset() {
  fLatestOnlineVersion = -1.0;
  fLatestOnlineVersionText.clear();
  fLastAutomaticCheckForUpdate = 0.0;
  fCheckForUpdatesAutomatically = true;
  fUpdateServiceURL.clear();
  fSetupSigningKey = cReleaseSigningKey;
}

bool TCheckForUpdateOptions::IsEmpty() const {
  // Exact comparison of the doubles works because -1.0 and 0.0 are assigned as literals, not
  // calculated.
  return fLatestOnlineVersion == -1.0 && fLatestOnlineVersionText.empty() &&
         fLastAutomaticCheckForUpdate == 0.0 && fCheckForUpdatesAutomatically &&
         fUpdateServiceURL.empty() && fSetupSigningKey == cReleaseSigningKey;
}

// ---------------------------------------------------------------------------

TWeakObjectRef::TWeakObjectRef(const TObjectRef& pObject)
    : Rtti(pObject.Rtti), Serializable(pObject.Serializable), Address(AddressOf(pObject)) {}

// Each pointer is locked on its own, and the result keeps the object alive for as long as the
// caller holds it. If the object is gone, the result is empty.
TObjectRef TWeakObjectRef::Lock() const {
  TObjectRef result;
  result.Rtti = Rtti.lock();
  result.Serializable = Serializable.lock();
  return result;
}

// Both owners have to match, so a reference that holds only one of the two pointers differs from
// one that holds both, even for the same object. Two references made from empty objects are equal.
bool TWeakObjectRef::SameObject(const TWeakObjectRef& pObject) const {
  // The address alone could be reused by a later object once this one is
  // gone; the owner tells them apart.
  return Address == pObject.Address && SameOwner(Rtti, pObject.Rtti) &&
         SameOwner(Serializable, pObject.Serializable);
}

bool TWeakObjectRef::SameObject(const TObjectRef& pObject) const {
  return SameObject(TWeakObjectRef(pObject));
}

// Setting an empty function turns size scaling off. A call that copied the previous function
// beforehand may still be running it when this returns, so whatever that function uses must
// outlive such calls.
void SetControlPixelsPerInchSource(TControlPixelsPerInch pSource) {
  TPixelsPerInchSource& source = PixelsPerInchSource();
  std::lock_guard lock(source.fLock);
  source.fSource = std::move(pSource);
}

std::optional<int> GetControlPixelsPerInch(const IRttiObject& pObject) {
  TControlPixelsPerInch function;
  {
    TPixelsPerInchSource& source = PixelsPerInchSource();
    std::lock_guard lock(source.fLock);
    // Copied under the lock but called after its release: the function is foreign code, and if it
    // set a new source while the mutex was held, it would deadlock.
    function = source.fSource;
  }
  if (!function)
    return std::nullopt;
  return function(pObject);
}

// ---------------------------------------------------------------------------

void TRegisteredObjectValue::Assign(std::string_view pIdentifier, const TObjectRef& pObjectRef) {
  // Taken before any member changes, so if the XML step throws, the entry keeps its former
  // identifier, object and default.
  std::string snapshot =
      TVELLXMLDomElement::GetXMLStringByObject(pObjectRef, GetObjectName(pObjectRef));
  Identifier = std::string(pIdentifier);
  ObjectRef = TWeakObjectRef(pObjectRef);
  DefaultValue = std::move(snapshot);
}

bool TRegisteredObjectValue::Equals(std::string_view pIdentifier,
                                    const TObjectRef& pObjectRef) const {
  return SameAsciiText(Identifier, pIdentifier) && ObjectRef.SameObject(pObjectRef);
}

// Changes the registered object, not the entry, which is why it can be const. The locked reference
// keeps the object alive while the XML is loaded into it. False means the object is gone or the
// load reported failure.
bool TRegisteredObjectValue::ResetToDefaultValue() const {
  TObjectRef object = ObjectRef.Lock();
  if (!object)
    return false;
  return TVELLXMLDomElement::GetObjectByXMLString(object, DefaultValue);
}

// ---------------------------------------------------------------------------

void TRegisteredPropertyValue::Assign(std::string_view pIdentifier,
                                      const std::shared_ptr<IRttiObject>& pObjectRef,
                                      std::string_view pPropertyName) {
  // A null object and an unknown property name both end in the exception below.
  const TPropertyInfo* property =
      pObjectRef ? pObjectRef->GetClassInfo().FindProperty(pPropertyName) : nullptr;
  if (!property)
    throw EInvalidArgumentValue("Property " + std::string(pIdentifier) +
                                " not found. Please make sure that the property is published or "
                                "inlcuded in RTTI information.");
  // A property that cannot be read gets an empty default, which ResetToDefaultValue takes as
  // nothing to restore. The getter runs before the members change, so an exception from it leaves
  // the entry as it was.
  TValue defaultValue = property->IsReadable() ? property->Get(*pObjectRef) : TValue();
  Identifier = std::string(pIdentifier);
  ObjectRef = pObjectRef;
  // Keeps the spelling from the class info rather than the caller's. The property is looked up by
  // this name again on each use.
  PropertyName = property->Name;
  DefaultValue = std::move(defaultValue);
}

// The object is compared by address. An entry whose object is gone locks to null and therefore
// matches only a null pObjectRef.
bool TRegisteredPropertyValue::Equals(std::string_view pIdentifier, const IRttiObject* pObjectRef,
                                      std::string_view pPropertyName) const {
  return SameAsciiText(Identifier, pIdentifier) && SameAsciiText(PropertyName, pPropertyName) &&
         ObjectRef.lock().get() == pObjectRef;
}

void TRegisteredPropertyValue::ResetToDefaultValue() const {
  std::shared_ptr<IRttiObject> object = ObjectRef.lock();
  if (!object || DefaultValue.IsEmpty())
    return;
  const TPropertyInfo* property = object->GetClassInfo().FindProperty(PropertyName);
  if (property && property->IsWritable())
    property->Set(*object, DefaultValue);
}

// Returns false, with no scaling done, when the object is gone, the property is missing or
// unreadable, or ReadValue reports failure.
bool TRegisteredPropertyValue::Read(IOptionsReaderWriter& pReader) const {
  std::shared_ptr<IRttiObject> object = ObjectRef.lock();
  if (!object)
    return false;
  const TPropertyInfo* property = object->GetClassInfo().FindProperty(PropertyName);
  if (!property || !property->IsReadable())
    return false;
  // The current value is what ReadValue starts from.
  TValue value = property->Get(*object);
  if (!ReadValue(pReader, property->Type, property, value, object.get(), Identifier))
    return false;
  // Sizes are stored at 96 pixels per inch, so a stored 200 becomes 300 on a control at 144. The
  // value is fetched from the object again, so scaling uses what the property holds after
  // ReadValue. The early return above matters: without it, a size that was not read would be
  // enlarged on every call.
  if (std::optional<int> pixelsPerInch = SizeScale(*object, *property);
      pixelsPerInch && property->IsWritable())
    property->Set(*object, ScaleOrdinal(property->Get(*object), 96, *pixelsPerInch));
  return true;
}

void TRegisteredPropertyValue::Write(IOptionsReaderWriter& pWriter) const {
  std::shared_ptr<IRttiObject> object = ObjectRef.lock();
  if (!object)
    return;
  const TPropertyInfo* property = object->GetClassInfo().FindProperty(PropertyName);
  if (!property || !property->IsReadable())
    return;
  // A deprecated property is deleted from the store instead of written, so saving clears out
  // values left from earlier.
  if (property->FindAttribute("TVELLDeprecatedAttribute")) {
    pWriter.DeleteOption(Identifier);
    return;
  }
  TValue value = property->Get(*object);
  // The reverse of the step in Read: 300 on a control at 144 is written as 200. Only the local
  // copy is scaled; the control keeps its size.
  if (std::optional<int> pixelsPerInch = SizeScale(*object, *property))
    value = ScaleOrdinal(value, *pixelsPerInch, 96);
  WriteValue(pWriter, property, property->Type, value, object.get(), Identifier);
}

// ---------------------------------------------------------------------------

const TClassInfo& TRegisteredObjectList::StaticClassInfo() {
  static const TClassInfo info =
      TClassBuilder<TRegisteredObjectList>("TRegisteredObjectList", nullptr).Factory().Build();
  return info;
}

void TRegisteredObjectList::Assign(const TRegisteredObjectList& pList) {
  // The source is copied, and its lock released, before this list is locked. Holding both locks
  // could deadlock when two lists are assigned to each other at once, or a list to itself.
  std::vector<TRegisteredObjectValue> entries = pList.Entries();
  TWriteLock lock(fLock);
  fEntries.clear();
  for (TRegisteredObjectValue& entry : entries) {
    // Of several entries with the same identifier and object, the first one stays, together with
    // its default.
    const bool known = std::any_of(fEntries.begin(), fEntries.end(), [&](const auto& pEntry) {
      return SameAsciiText(pEntry.Identifier, entry.Identifier) &&
             pEntry.ObjectRef.SameObject(entry.ObjectRef);
    });
    if (!known)
      fEntries.push_back(std::move(entry));
  }
}

void TRegisteredObjectList::Clear() {
  TWriteLock lock(fLock);
  fEntries.clear();
}

void TRegisteredObjectList::ResetToDefaultValues() {
  // Works on a copy, so the objects' own code runs without the list lock and may use the list. A
  // false result from one entry does not stop the rest.
  for (const TRegisteredObjectValue& entry : Entries())
    entry.ResetToDefaultValue();
}

// The search and the insertion share one write lock; otherwise two threads could both find no
// match and add the same entry twice. Returns false when the entry is already there.
bool TRegisteredObjectList::Add(const TRegisteredObjectValue& pValue) {
  TWriteLock lock(fLock);
  for (const TRegisteredObjectValue& entry : fEntries)
    if (SameAsciiText(entry.Identifier, pValue.Identifier) &&
        entry.ObjectRef.SameObject(pValue.ObjectRef))
      return false;
  fEntries.push_back(pValue);
  return true;
}

// Checks for a duplicate first under the read lock, to spare the costly snapshot. Another thread
// may add the same entry while the snapshot is taken, so the other Add checks again under the
// write lock.
bool TRegisteredObjectList::Add(std::string_view pIdentifier, const TObjectRef& pObject) {
  if (!pObject)
    return false;
  {
    TReadLock lock(fLock);
    for (const TRegisteredObjectValue& entry : fEntries)
      if (entry.Equals(pIdentifier, pObject))
        return false;
  }
  // The snapshot runs the object's own code: taken outside the lock.
  return Add(TRegisteredObjectValue(pIdentifier, pObject));
}

// The identifier is a mask: "Form*" removes both "FormMain" and "formEdit". An empty pObject puts
// no limit on the object. Returns how many entries were removed.
size_t TRegisteredObjectList::Remove(std::string_view pIdentifier, const TObjectRef& pObject) {
  TWriteLock lock(fLock);
  return std::erase_if(fEntries, [&](const TRegisteredObjectValue& pEntry) {
    return MatchesFileMask(pEntry.Identifier, pIdentifier) &&
           (!pObject || pEntry.ObjectRef.SameObject(pObject));
  });
}

// Identifiers are compared exactly here, without masks. Entries may share an identifier if their
// objects differ; the first one added decides, and the result is empty if its object is gone.
TObjectRef TRegisteredObjectList::GetRegisteredObject(std::string_view pIdentifier) const {
  TReadLock lock(fLock);
  for (const TRegisteredObjectValue& entry : fEntries)
    if (entry.Identifier == pIdentifier)
      return entry.ObjectRef.Lock();
  return {};
}

// Returns a copy that callers can walk without the lock. Its references are weak, so it does not
// keep the registered objects alive.
std::vector<TRegisteredObjectValue> TRegisteredObjectList::Entries() const {
  TReadLock lock(fLock);
  return fEntries;
}

// Entries whose objects are gone still count, since expiry alone does not take them out of the
// list.
size_t TRegisteredObjectList::Count() const {
  TReadLock lock(fLock);
  return fEntries.size();
}

void TRegisteredObjectList::AssignGeneric(const IRttiObject& pSource,
                                          bool pRaiseExceptionIfNoPropertyMatched) {
  AssignProperties(*this, pSource, pRaiseExceptionIfNoPropertyMatched);
}

bool TRegisteredObjectList::ReadOptions(IOptionsReaderWriter& pReader, std::string_view pPrefix) {
  return ReadPublishedProperties(*this, pReader, pPrefix);
}

void TRegisteredObjectList::WriteOptions(IOptionsReaderWriter& pWriter, std::string_view pPrefix) {
  WritePublishedProperties(*this, pWriter, pPrefix);
}

// ---------------------------------------------------------------------------

const TClassInfo& TRegisteredPropertyList::StaticClassInfo() {
  static const TClassInfo info =
      TClassBuilder<TRegisteredPropertyList>("TRegisteredPropertyList", nullptr).Factory().Build();
  return info;
}

void TRegisteredPropertyList::Assign(const TRegisteredPropertyList& pList) {
  // Copied before this list is locked, so the two locks are not held together.
  std::vector<TRegisteredPropertyValue> entries = pList.Entries();
  TWriteLock lock(fLock);
  fEntries = std::move(entries);
}

void TRegisteredPropertyList::Clear() {
  TWriteLock lock(fLock);
  fEntries.clear();
}

void TRegisteredPropertyList::ResetToDefaultValues() {
  // Runs on a copy, since the property setters are foreign code that must not run under the list
  // lock.
  for (const TRegisteredPropertyValue& entry : Entries())
    entry.ResetToDefaultValue();
}

bool TRegisteredPropertyList::Add(const TRegisteredPropertyValue& pValue) {
  // Holding the object keeps its address from being reused during the comparison. Declared before
  // the lock, it is also released after it, so if this is the last reference, the object's
  // destructor runs with the list unlocked.
  std::shared_ptr<IRttiObject> object = pValue.ObjectRef.lock();
  TWriteLock lock(fLock);
  for (const TRegisteredPropertyValue& entry : fEntries)
    if (entry.Equals(pValue.Identifier, object.get(), pValue.PropertyName))
      return false;
  fEntries.push_back(pValue);
  return true;
}

// Returns the newly built value even when an equal entry exists and the list stays unchanged; the
// caller cannot tell the two cases apart from the result.
TRegisteredPropertyValue TRegisteredPropertyList::Add(std::string_view pIdentifier,
                                                      const std::shared_ptr<IRttiObject>& pObject,
                                                      std::string_view pPropertyName) {
  TRegisteredPropertyValue value(pIdentifier, pObject, pPropertyName);
  Add(value);
  return value;
}

// Takes a mask, like the object list. With a null pObject every match goes, including entries
// whose objects are gone; with a non-null one those stay, because they lock to null.
size_t TRegisteredPropertyList::Remove(std::string_view pIdentifier, const IRttiObject* pObject) {
  TWriteLock lock(fLock);
  return std::erase_if(fEntries, [&](const TRegisteredPropertyValue& pEntry) {
    return MatchesFileMask(pEntry.Identifier, pIdentifier) &&
           (!pObject || pEntry.ObjectRef.lock().get() == pObject);
  });
}

std::vector<TRegisteredPropertyValue> TRegisteredPropertyList::Entries() const {
  TReadLock lock(fLock);
  return fEntries;
}

size_t TRegisteredPropertyList::Count() const {
  TReadLock lock(fLock);
  return fEntries.size();
}

void TRegisteredPropertyList::AssignGeneric(const IRttiObject& pSource,
                                            bool pRaiseExceptionIfNoPropertyMatched) {
  AssignProperties(*this, pSource, pRaiseExceptionIfNoPropertyMatched);
}

bool TRegisteredPropertyList::ReadOptions(IOptionsReaderWriter& pReader, std::string_view pPrefix) {
  return ReadPublishedProperties(*this, pReader, pPrefix);
}

void TRegisteredPropertyList::WriteOptions(IOptionsReaderWriter& pWriter,
                                           std::string_view pPrefix) {
  WritePublishedProperties(*this, pWriter, pPrefix);
}

void RegisterSerializableObjectClasses() {
  TRttiClassRegistry::Register<TCheckForUpdateOptions>();
}

} // namespace norvane
