// Run-time type information of the persisted classes, and the serializer that
// walks it. Every class whose values go to the settings file declares its
// property table once (TClassBuilder), every record type its field table
// (TRecordBuilder); the serializer moves each property to or from a settings
// storage (IOptionsReaderWriter) by its type kind, copies properties between
// objects, sets one from text and creates objects by class name.
//
// Declaring a class:
//
//   class TCheckForUpdateOptions : public TVELLSerializableObject {
//   public:
//     static const TClassInfo& StaticClassInfo();
//     const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
//     ...
//   };
//   const TClassInfo& TCheckForUpdateOptions::StaticClassInfo() {
//     static const TClassInfo info =
//         TClassBuilder<TCheckForUpdateOptions>("TCheckForUpdateOptions", nullptr)
//             .Factory()
//             .Field("LatestOnlineVersion", &TCheckForUpdateOptions::fLatestOnlineVersion)
//             .Property("CheckForUpdatesAutomatically", &T::GetCheck, &T::SetCheck)
//             .Build();
//     return info;
//   }
//
// Value kinds follow the C++ type of the property (TRttiType<V>): int32_t,
// uint32_t, the 8/16-bit integers -> integer; char16_t/char32_t -> character;
// bool -> the enumeration "Boolean"; an enumeration with EnumTypeName and
// EnumIdentifier (platform/Enums.h) -> enumeration; TEnumSet<E> -> set;
// double (also TDateTime) -> float; int64_t/uint64_t -> 64-bit integer;
// std::string -> string; TGuid -> the record "TGUID"; a struct with a field
// table (a free function RttiRecordInfo(const R*) found by lookup) -> record;
// std::vector<E> -> array; std::shared_ptr<T> -> object when T has a property
// table (derives from IRttiObject), else interface.
#pragma once

#include "concurrency/Core.h"
#include "concurrency/Interfaces.h"
#include "platform/Enums.h"
#include "platform/Guid.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace norvane {

class TClassInfo;
struct TRecordInfo;
struct TTypeInfo;
class TValue;

// ---------------------------------------------------------------------------
// Type kinds and type descriptions.

enum class TTypeKind : uint8_t {
  tkUnknown,
  tkInteger,
  tkChar,
  tkEnumeration,
  tkFloat,
  tkString,
  tkSet,
  tkClass,
  tkMethod,
  tkRecord,
  tkInterface,
  tkInt64,
  tkArray,
  tkPointer,
  tkVariant,
};
inline std::string_view EnumTypeName(TTypeKind) {
  return "TTypeKind";
}
std::string_view EnumIdentifier(TTypeKind pKind);

/// One value type: its kind and name, and what the kind needs to be
/// converted: the member identifiers of an enumeration or set (in ordinal
/// order), the fields of a record, the element type of an array, the class
/// of an object. Instances are static (one per type), compared by address.
struct TTypeInfo {
  TTypeKind Kind = TTypeKind::tkUnknown;
  std::string Name;
  std::vector<std::string> Identifiers;   ///< enumerations and sets
  const TRecordInfo* Record = nullptr;    ///< records other than TGUID
  const TTypeInfo* ElementType = nullptr; ///< arrays
  /// Objects: the declared class, when it has a table (a function, so that a
  /// class may hold objects of its own class).
  const TClassInfo* (*ClassOf)() = nullptr;
  bool IsSigned = true; ///< integers: false for unsigned
};

/// A type description of a kind and name (and member identifiers).
inline TTypeInfo MakeTypeInfo(TTypeKind pKind, std::string pName,
                              std::vector<std::string> pIdentifiers = {}) {
  TTypeInfo info;
  info.Kind = pKind;
  info.Name = std::move(pName);
  info.Identifiers = std::move(pIdentifiers);
  return info;
}

/// True for the enumeration named "Boolean" (letter case ignored).
bool TypeIsBoolean(const TTypeInfo& pType);

// ---------------------------------------------------------------------------
// Objects with a property table.

/// A class with a property table. Objects that the serializer walks derive
/// from it (besides IVELLSerializable when they store their own form).
class IRttiObject {
public:
  virtual ~IRttiObject() = default;
  virtual const TClassInfo& GetClassInfo() const = 0;
  /// The name that identifies the object in the settings: a component's
  /// name, else the class name.
  virtual std::string GetObjectName() const;
};

/// An object held by a property: the object seen through the two ways the
/// serializer reaches it. Either may be null; both null is the empty
/// reference. Both share one owner.
struct TObjectRef {
  std::shared_ptr<IRttiObject> Rtti;
  std::shared_ptr<IVELLSerializable> Serializable;

  explicit operator bool() const { return Rtti || Serializable; }
  /// The same object as T (null when it is none or not a T).
  template <typename T> std::shared_ptr<T> As() const {
    if constexpr (std::is_polymorphic_v<T>) {
      if (Rtti)
        if (auto cast = std::dynamic_pointer_cast<T>(Rtti))
          return cast;
      if (Serializable)
        return std::dynamic_pointer_cast<T>(Serializable);
    }
    return {};
  }
  template <typename T> static TObjectRef From(const std::shared_ptr<T>& pObject) {
    TObjectRef result;
    if constexpr (std::is_polymorphic_v<T>) {
      result.Rtti = std::dynamic_pointer_cast<IRttiObject>(pObject);
      result.Serializable = std::dynamic_pointer_cast<IVELLSerializable>(pObject);
    }
    return result;
  }
  /// The same object, compared by address of the whole object.
  bool SameObject(const TObjectRef& pOther) const;
};

// ---------------------------------------------------------------------------
// Values.

/// A value of one of the type kinds, tagged with its type. Ordinal kinds
/// (integers, characters, enumerations, Booleans, sets as bit masks) are held
/// as 64-bit integers; records as a boxed copy of the struct that the field
/// table reads and writes; arrays as their elements; objects as TObjectRef.
/// A value type; the empty value has no type.
class TValue {
public:
  using TData = std::variant<std::monostate, int64_t, double, std::string, TGuid,
                             std::shared_ptr<void>, std::vector<TValue>, TObjectRef>;

  TValue() = default;
  TValue(const TTypeInfo* pType, TData pData) : fType(pType), fData(std::move(pData)) {}

  /// The value of a C++ value of a type with a TRttiType.
  template <typename V> static TValue From(const V& pValue);
  /// The C++ value; raises EConvertError when the value is of another kind.
  template <typename V> V To() const;

  bool IsEmpty() const { return fType == nullptr; }
  const TTypeInfo* Type() const { return fType; }
  TTypeKind Kind() const { return fType ? fType->Kind : TTypeKind::tkUnknown; }
  const TData& Data() const { return fData; }
  TData& Data() { return fData; }

  /// The kinds' contents; EConvertError when the value holds another one.
  int64_t AsOrdinal() const;
  double AsFloat() const;
  const std::string& AsString() const;
  const TGuid& AsGuid() const;
  const std::vector<TValue>& AsArray() const;
  std::vector<TValue>& AsArray();
  const TObjectRef& AsObject() const;
  /// The boxed record (null for another kind).
  void* RecordData() const;

private:
  const TTypeInfo* fType = nullptr;
  TData fData;
};

// ---------------------------------------------------------------------------
// Attributes of properties.

/// The base of property attributes. ClassName is what presence tests compare.
class TCustomAttribute {
public:
  virtual ~TCustomAttribute() = default;
  virtual std::string ClassName() const = 0;
};

/// Carries an unsigned 32-bit number.
class TVELLValueAttribute : public TCustomAttribute {
public:
  explicit TVELLValueAttribute(uint32_t pValue) : fValue(pValue) {}
  std::string ClassName() const override { return "TVELLValueAttribute"; }
  uint32_t Value() const { return fValue; }

private:
  uint32_t fValue;
};

/// The string value is a secret: stored encrypted (ProtectSettingValue, a
/// per-user key); the number is the key of the old scrambled form, which is
/// still read.
class TVELLEncryptAttribute : public TVELLValueAttribute {
public:
  using TVELLValueAttribute::TVELLValueAttribute;
  std::string ClassName() const override { return "TVELLEncryptAttribute"; }
};

/// The stored path is expanded (special-folder placeholders) on reading and
/// written unchanged.
class TVELLPathReadOnlyAttribute : public TCustomAttribute {
public:
  std::string ClassName() const override { return "TVELLPathReadOnlyAttribute"; }
};

/// The path is expanded on reading and written with placeholders.
class TVELLPathAttribute : public TVELLPathReadOnlyAttribute {
public:
  std::string ClassName() const override { return "TVELLPathAttribute"; }
};

/// A retired property: its element is deleted instead of written; copying
/// and validation skip it.
class TVELLDeprecatedAttribute : public TCustomAttribute {
public:
  std::string ClassName() const override { return "TVELLDeprecatedAttribute"; }
};

// ---------------------------------------------------------------------------
// Properties, fields and classes.

/// One property of a class. An empty Get means not readable, an empty Set
/// not writable, an empty Stored always stored.
struct TPropertyInfo {
  std::string Name;
  const TTypeInfo* Type = nullptr;
  bool Published = true;
  std::function<TValue(const IRttiObject&)> Get;
  std::function<void(IRttiObject&, const TValue&)> Set;
  std::function<bool(const IRttiObject&)> Stored;
  std::vector<std::shared_ptr<const TCustomAttribute>> Attributes;
  /// The declared default, when the property declares one (documentation of
  /// the class; reading and writing do not depend on it).
  TValue Default;

  bool IsReadable() const { return static_cast<bool>(Get); }
  bool IsWritable() const { return static_cast<bool>(Set); }
  bool IsStored(const IRttiObject& pInstance) const { return !Stored || Stored(pInstance); }
  /// The first attribute whose class name is exactly pClassName.
  const TCustomAttribute* FindAttribute(std::string_view pClassName) const;
};

/// One field of a record.
struct TFieldInfo {
  std::string Name;
  const TTypeInfo* Type = nullptr;
  std::function<TValue(const void* pRecord)> Get;
  std::function<void(void* pRecord, const TValue&)> Set;
};

/// A record type: its name and fields in declaration order.
struct TRecordInfo {
  std::string Name;
  std::vector<TFieldInfo> Fields;
  /// A boxed copy of a record (for values) and a boxed default record.
  std::function<std::shared_ptr<void>(const void* pRecord)> Copy;
};

/// A class: name, parent, factory and own properties in declaration order.
class TClassInfo {
public:
  std::string Name;
  const TClassInfo* Parent = nullptr;
  /// Makes an instance without constructor arguments; empty when the class
  /// has no such constructor.
  std::function<std::shared_ptr<IRttiObject>()> Factory;
  std::vector<TPropertyInfo> OwnProperties;

  /// Own properties first, then the parent's, up to the root class: the
  /// order of every walk.
  std::vector<const TPropertyInfo*> Properties() const;
  /// The property of that name (letter case ignored) in walk order.
  const TPropertyInfo* FindProperty(std::string_view pName) const;
  bool InheritsFrom(const TClassInfo& pAncestor) const;
};

// ---------------------------------------------------------------------------
// The type of a C++ value.

/// TRttiType<V>: Info() (the static TTypeInfo), ToValue(const V&) and
/// FromValue(const TValue&, V&). Specialised below for the built-in kinds;
/// a record type gets it from its RttiRecordInfo, a class from its
/// StaticClassInfo; other types specialise it themselves.
template <typename V, typename = void> struct TRttiType;

/// A type the serializer can handle.
template <typename V>
concept RttiValueType = requires(const V& pConst, V& pValue, const TValue& pTagged) {
  { TRttiType<V>::Info() } -> std::convertible_to<const TTypeInfo&>;
  { TRttiType<V>::ToValue(pConst) } -> std::same_as<TValue>;
  TRttiType<V>::FromValue(pTagged, pValue);
};

/// A struct with a field table: declare `const TRecordInfo&
/// RttiRecordInfo(const R*);` beside it (built with TRecordBuilder).
template <typename R>
concept RttiRecord = requires(const R* pRecord) {
  { RttiRecordInfo(pRecord) } -> std::convertible_to<const TRecordInfo&>;
};

/// A class with a property table: `static const TClassInfo& StaticClassInfo()`.
template <typename T>
concept RttiClass = std::derived_from<T, IRttiObject> && requires {
  { T::StaticClassInfo() } -> std::convertible_to<const TClassInfo&>;
};

/// An enumeration that keeps the naming contract of platform/Enums.h.
template <typename E>
concept NamedEnum = std::is_enum_v<E> && requires(E pValue) {
  { EnumTypeName(pValue) } -> std::convertible_to<std::string_view>;
  { EnumIdentifier(pValue) } -> std::convertible_to<std::string_view>;
};

namespace detail {
[[noreturn]] void RaiseKindMismatch(const TValue& pValue, std::string_view pExpected);
const TTypeInfo& OrdinalTypeInfo(TTypeKind pKind, std::string_view pName, bool pSigned);
const TTypeInfo& NamedTypeInfo(TTypeKind pKind, std::string_view pName);
/// The identifiers of E: ordinals from 0 while EnumIdentifier names them.
template <NamedEnum E> std::vector<std::string> EnumIdentifiers() {
  std::vector<std::string> names;
  for (int ordinal = 0; ordinal < 64; ++ordinal) {
    std::string_view name = EnumIdentifier(static_cast<E>(ordinal));
    if (name.empty())
      break;
    names.emplace_back(name);
  }
  return names;
}
} // namespace detail

template <typename V>
requires(std::is_integral_v<V> && !std::is_same_v<V, bool> && sizeof(V) <= 4 &&
         !std::is_same_v<V, char16_t> && !std::is_same_v<V, char32_t>) struct TRttiType<V> {
  static const TTypeInfo& Info() {
    return detail::OrdinalTypeInfo(
        TTypeKind::tkInteger, std::is_signed_v<V> ? "Integer" : "Cardinal", std::is_signed_v<V>);
  }
  static TValue ToValue(const V& pValue) { return TValue(&Info(), static_cast<int64_t>(pValue)); }
  static void FromValue(const TValue& pValue, V& pResult) {
    pResult = static_cast<V>(pValue.AsOrdinal());
  }
};

template <typename V>
requires(std::is_same_v<V, char16_t> || std::is_same_v<V, char32_t>) struct TRttiType<V> {
  static const TTypeInfo& Info() {
    return detail::OrdinalTypeInfo(TTypeKind::tkChar, "Char", false);
  }
  static TValue ToValue(const V& pValue) { return TValue(&Info(), static_cast<int64_t>(pValue)); }
  static void FromValue(const TValue& pValue, V& pResult) {
    pResult = static_cast<V>(pValue.AsOrdinal());
  }
};

template <> struct TRttiType<bool> {
  static const TTypeInfo& Info();
  static TValue ToValue(const bool& pValue) { return TValue(&Info(), int64_t{pValue ? 1 : 0}); }
  static void FromValue(const TValue& pValue, bool& pResult) { pResult = pValue.AsOrdinal() != 0; }
};

template <typename V>
requires(std::is_integral_v<V> && sizeof(V) == 8) struct TRttiType<V> {
  static const TTypeInfo& Info() {
    return detail::OrdinalTypeInfo(TTypeKind::tkInt64, std::is_signed_v<V> ? "Int64" : "UInt64",
                                   std::is_signed_v<V>);
  }
  static TValue ToValue(const V& pValue) { return TValue(&Info(), static_cast<int64_t>(pValue)); }
  static void FromValue(const TValue& pValue, V& pResult) {
    pResult = static_cast<V>(pValue.AsOrdinal());
  }
};

template <> struct TRttiType<double> {
  static const TTypeInfo& Info();
  static TValue ToValue(const double& pValue) { return TValue(&Info(), pValue); }
  static void FromValue(const TValue& pValue, double& pResult) { pResult = pValue.AsFloat(); }
};

template <> struct TRttiType<std::string> {
  static const TTypeInfo& Info();
  static TValue ToValue(const std::string& pValue) { return TValue(&Info(), pValue); }
  static void FromValue(const TValue& pValue, std::string& pResult) { pResult = pValue.AsString(); }
};

template <> struct TRttiType<TGuid> {
  static const TTypeInfo& Info();
  static TValue ToValue(const TGuid& pValue) { return TValue(&Info(), pValue); }
  static void FromValue(const TValue& pValue, TGuid& pResult) { pResult = pValue.AsGuid(); }
};

template <NamedEnum E> struct TRttiType<E> {
  static const TTypeInfo& Info() {
    static const TTypeInfo info = MakeTypeInfo(
        TTypeKind::tkEnumeration, std::string(EnumTypeName(E{})), detail::EnumIdentifiers<E>());
    return info;
  }
  static TValue ToValue(const E& pValue) { return TValue(&Info(), static_cast<int64_t>(pValue)); }
  static void FromValue(const TValue& pValue, E& pResult) {
    pResult = static_cast<E>(pValue.AsOrdinal());
  }
};

template <NamedEnum E> struct TRttiType<TEnumSet<E>> {
  static const TTypeInfo& Info() {
    static const TTypeInfo info = MakeTypeInfo(
        TTypeKind::tkSet, "set of " + std::string(EnumTypeName(E{})), detail::EnumIdentifiers<E>());
    return info;
  }
  static TValue ToValue(const TEnumSet<E>& pValue) {
    return TValue(&Info(), static_cast<int64_t>(pValue.Bits()));
  }
  static void FromValue(const TValue& pValue, TEnumSet<E>& pResult) {
    pResult = TEnumSet<E>::FromBits(static_cast<uint64_t>(pValue.AsOrdinal()));
  }
};

template <RttiRecord R> struct TRttiType<R> {
  static const TTypeInfo& Info() {
    static const TTypeInfo info = [] {
      const TRecordInfo& record = RttiRecordInfo(static_cast<const R*>(nullptr));
      TTypeInfo result = MakeTypeInfo(TTypeKind::tkRecord, record.Name);
      result.Record = &record;
      return result;
    }();
    return info;
  }
  static TValue ToValue(const R& pValue) {
    return TValue(&Info(), std::shared_ptr<void>(std::make_shared<R>(pValue)));
  }
  static void FromValue(const TValue& pValue, R& pResult) {
    void* record = pValue.RecordData();
    if (!record || pValue.Type() != &Info())
      detail::RaiseKindMismatch(pValue, Info().Name);
    pResult = *static_cast<const R*>(record);
  }
};

template <RttiValueType E> struct TRttiType<std::vector<E>> {
  static const TTypeInfo& Info() {
    static const TTypeInfo info = [] {
      TTypeInfo result =
          MakeTypeInfo(TTypeKind::tkArray, "TArray<" + TRttiType<E>::Info().Name + ">");
      result.ElementType = &TRttiType<E>::Info();
      return result;
    }();
    return info;
  }
  static TValue ToValue(const std::vector<E>& pValue) {
    std::vector<TValue> elements;
    elements.reserve(pValue.size());
    for (const E& element : pValue)
      elements.push_back(TRttiType<E>::ToValue(element));
    return TValue(&Info(), std::move(elements));
  }
  static void FromValue(const TValue& pValue, std::vector<E>& pResult) {
    const std::vector<TValue>& elements = pValue.AsArray();
    pResult.clear();
    pResult.reserve(elements.size());
    for (const TValue& element : elements) {
      E item{};
      if (!element.IsEmpty())
        TRttiType<E>::FromValue(element, item);
      pResult.push_back(std::move(item));
    }
  }
};

template <typename T>
requires std::is_polymorphic_v<T>
struct TRttiType<std::shared_ptr<T>> {
  static const TTypeInfo& Info() {
    static const TTypeInfo info = [] {
      if constexpr (RttiClass<T>) {
        TTypeInfo result = MakeTypeInfo(TTypeKind::tkClass, ClassNameOf(typeid(T)));
        result.ClassOf = [] { return &T::StaticClassInfo(); };
        return result;
      } else if constexpr (std::derived_from<T, IRttiObject>) {
        return MakeTypeInfo(TTypeKind::tkClass, ClassNameOf(typeid(T)));
      } else {
        return MakeTypeInfo(TTypeKind::tkInterface, "IInterface");
      }
    }();
    return info;
  }
  static TValue ToValue(const std::shared_ptr<T>& pValue) {
    return TValue(&Info(), TObjectRef::From(pValue));
  }
  static void FromValue(const TValue& pValue, std::shared_ptr<T>& pResult) {
    pResult = pValue.IsEmpty() ? nullptr : pValue.AsObject().template As<T>();
  }
};

template <typename V> TValue TValue::From(const V& pValue) {
  return TRttiType<V>::ToValue(pValue);
}
template <typename V> V TValue::To() const {
  V result{};
  TRttiType<V>::FromValue(*this, result);
  return result;
}

// ---------------------------------------------------------------------------
// Building the tables.

/// Builds the property table of class T. Each Field/Property/ReadOnly call
/// adds one property; Public, Attribute, Stored and Default apply to the
/// property added last.
template <typename T> class TClassBuilder {
public:
  TClassBuilder(std::string pName, const TClassInfo* pParent) {
    fInfo.Name = std::move(pName);
    fInfo.Parent = pParent;
  }

  /// Instances are made with `std::make_shared<T>()`.
  TClassBuilder& Factory() {
    static_assert(std::default_initializable<T>, "Factory needs a parameterless constructor");
    fInfo.Factory = [] { return std::static_pointer_cast<IRttiObject>(std::make_shared<T>()); };
    return *this;
  }

  /// A property read and written straight from a data member.
  template <RttiValueType V, typename C>
  requires std::derived_from<T, C> TClassBuilder& Field(std::string pName, V C::*pField) {
    TPropertyInfo& property = Add(std::move(pName), &TRttiType<V>::Info());
    property.Get = [pField](const IRttiObject& pInstance) {
      return TRttiType<V>::ToValue(Self(pInstance).*pField);
    };
    property.Set = [pField](IRttiObject& pInstance, const TValue& pValue) {
      TRttiType<V>::FromValue(pValue, Self(pInstance).*pField);
    };
    return *this;
  }

  /// A property with a getter and a setter: member functions or callables
  /// taking (const T&) and (T&, V).
  template <typename FGet, typename FSet>
  TClassBuilder& Property(std::string pName, FGet pGet, FSet pSet) {
    using V = std::remove_cvref_t<std::invoke_result_t<FGet, const T&>>;
    static_assert(RttiValueType<V>, "the property's type has no TRttiType");
    TPropertyInfo& property = Add(std::move(pName), &TRttiType<V>::Info());
    property.Get = [pGet](const IRttiObject& pInstance) {
      return TRttiType<V>::ToValue(std::invoke(pGet, Self(pInstance)));
    };
    property.Set = [pSet](IRttiObject& pInstance, const TValue& pValue) {
      V value{};
      TRttiType<V>::FromValue(pValue, value);
      std::invoke(pSet, Self(pInstance), std::move(value));
    };
    return *this;
  }

  /// A property that can only be read. Objects and interfaces held by a
  /// read-only property are still read in place.
  template <typename FGet> TClassBuilder& ReadOnly(std::string pName, FGet pGet) {
    using V = std::remove_cvref_t<std::invoke_result_t<FGet, const T&>>;
    static_assert(RttiValueType<V>, "the property's type has no TRttiType");
    TPropertyInfo& property = Add(std::move(pName), &TRttiType<V>::Info());
    property.Get = [pGet](const IRttiObject& pInstance) {
      return TRttiType<V>::ToValue(std::invoke(pGet, Self(pInstance)));
    };
    return *this;
  }

  /// The last property is public, not published: it is not persisted.
  TClassBuilder& Public() {
    Last().Published = false;
    return *this;
  }
  TClassBuilder& Attribute(std::shared_ptr<const TCustomAttribute> pAttribute) {
    Last().Attributes.push_back(std::move(pAttribute));
    return *this;
  }
  template <typename TAttribute, typename... TArgs> TClassBuilder& Attribute(TArgs&&... pArgs) {
    return Attribute(std::make_shared<const TAttribute>(std::forward<TArgs>(pArgs)...));
  }
  /// The stored predicate of the last property: false removes its element
  /// on writing.
  TClassBuilder& Stored(std::function<bool(const T&)> pStored) {
    Last().Stored = [pStored = std::move(pStored)](const IRttiObject& pInstance) {
      return pStored(Self(pInstance));
    };
    return *this;
  }
  /// Not stored at all.
  TClassBuilder& NotStored() {
    Last().Stored = [](const IRttiObject&) { return false; };
    return *this;
  }
  template <RttiValueType V> TClassBuilder& Default(const V& pValue) {
    Last().Default = TRttiType<V>::ToValue(pValue);
    return *this;
  }

  TClassInfo Build() { return std::move(fInfo); }

private:
  static const T& Self(const IRttiObject& pInstance) { return dynamic_cast<const T&>(pInstance); }
  static T& Self(IRttiObject& pInstance) { return dynamic_cast<T&>(pInstance); }
  TPropertyInfo& Add(std::string pName, const TTypeInfo* pType) {
    TPropertyInfo& property = fInfo.OwnProperties.emplace_back();
    property.Name = std::move(pName);
    property.Type = pType;
    return property;
  }
  TPropertyInfo& Last() { return fInfo.OwnProperties.back(); }

  TClassInfo fInfo;
};

/// Builds the field table of record type R.
template <typename R> class TRecordBuilder {
public:
  explicit TRecordBuilder(std::string pName) {
    fInfo.Name = std::move(pName);
    fInfo.Copy = [](const void* pRecord) -> std::shared_ptr<void> {
      return pRecord ? std::make_shared<R>(*static_cast<const R*>(pRecord)) : std::make_shared<R>();
    };
  }
  template <RttiValueType V> TRecordBuilder& Field(std::string pName, V R::*pField) {
    TFieldInfo& field = fInfo.Fields.emplace_back();
    field.Name = std::move(pName);
    field.Type = &TRttiType<V>::Info();
    field.Get = [pField](const void* pRecord) {
      return TRttiType<V>::ToValue(static_cast<const R*>(pRecord)->*pField);
    };
    field.Set = [pField](void* pRecord, const TValue& pValue) {
      TRttiType<V>::FromValue(pValue, static_cast<R*>(pRecord)->*pField);
    };
    return *this;
  }
  TRecordInfo Build() { return std::move(fInfo); }

private:
  TRecordInfo fInfo;
};

// ---------------------------------------------------------------------------
// The persistent-class registry.

/// Classes that stored objects are created from by their "Type" attribute.
/// Names compare without regard to ASCII case. Thread-safe; registration
/// belongs to start-up, lookups to reading.
class TRttiClassRegistry {
public:
  /// Registers (or replaces) a class under its name.
  static void Register(const TClassInfo& pClass);
  template <RttiClass T> static void Register() { Register(T::StaticClassInfo()); }
  static void Unregister(std::string_view pClassName);
  /// The class registered under that name; null when none is.
  static const TClassInfo* Find(std::string_view pClassName);
};

// ---------------------------------------------------------------------------
// The serializer. pPrefix and pName are section or value names; empty means
// the current section. pInstance is the object whose property pProperty is
// read or written (both may be null for values without a property).

/// Reads one value of type pType (null: an object created from the
/// section's "Type") into pValue, and stores it into the property when
/// pProperty is given and writable. False when nothing was found or the
/// text did not convert (reported to the storage's conversion-exception
/// event; the property keeps its value). Strings of a property with a path
/// attribute are expanded; encrypted ones are opened with
/// UnprotectSettingValue (the old scrambled form with the attribute's number
/// as key), a value that cannot be opened is reported and not set.
bool ReadValue(IOptionsReaderWriter& pReader, const TTypeInfo* pType,
               const TPropertyInfo* pProperty, TValue& pValue, IRttiObject* pInstance,
               std::string_view pName);
/// Writes one value. Unsigned and 64-bit integers as decimal text, sets as
/// bit masks, enumerations as ordinals, TGUID braced; strings of a property
/// with TVELLPathAttribute with placeholders, encrypted ones always with
/// ProtectSettingValue (when no key can be had, nothing is written and the
/// element keeps what it held; an element that already holds the value, or
/// holds a secret that cannot be opened while the value is empty, is left
/// as it is). An empty object property leaves its section
/// with "Type" = "noClassname" and no children.
void WriteValue(IOptionsReaderWriter& pWriter, const TPropertyInfo* pProperty,
                const TTypeInfo* pType, const TValue& pValue, const IRttiObject* pInstance,
                std::string_view pName);

/// All published, readable properties of the object; true when any was read.
bool ReadPublishedProperties(IRttiObject& pObject, IOptionsReaderWriter& pReader,
                             std::string_view pPrefix = {});
/// Writes "Type" and all published properties (deleting the elements of
/// retired and not-stored ones).
void WritePublishedProperties(const IRttiObject& pObject, IOptionsReaderWriter& pWriter,
                              std::string_view pPrefix = {});
bool ReadPublishedProperty(IRttiObject& pObject, IOptionsReaderWriter& pReader,
                           const TPropertyInfo& pProperty, std::string_view pName);
void WritePublishedProperty(const IRttiObject& pObject, IOptionsReaderWriter& pWriter,
                            const TPropertyInfo& pProperty, std::string_view pName);
/// One property by name from the current section; false when the class has
/// no such property or nothing was read.
bool ReadPropertyByName(IRttiObject& pObject, IOptionsReaderWriter& pReader,
                        std::string_view pPropertyName);

/// An object by its form: its own (IVELLSerializable) or its published
/// properties.
bool ReadSerializableObject(const TObjectRef& pObject, IOptionsReaderWriter& pReader,
                            std::string_view pName);
void WriteSerializableObject(const TObjectRef& pObject, IOptionsReaderWriter& pWriter,
                             std::string_view pName);

/// Arrays: one "Item" child per element (any child name is read). Objects
/// in arrays are written with their "Type" and created from it on reading;
/// an item that does not read (bad text, unknown class) is left out.
bool ReadArray(IOptionsReaderWriter& pReader, const TTypeInfo& pArrayType, TValue& pValue);
void WriteArray(IOptionsReaderWriter& pWriter, const TValue& pValue);

/// Copies the same-named properties of pSource into pDest (objects held by
/// both are copied into, not replaced: by their properties, or through
/// their own stored form when they have no table; arrays of objects get
/// copies of the elements, so nothing is shared). Retired properties are
/// skipped; a property whose kinds differ on the two sides is left. Raises EInvalidArgumentValue
/// "Passed source did not match any properties of this object." when none
/// matched and pRaiseExceptionIfNoPropertyMatched.
void AssignProperties(IRttiObject& pDest, const IRttiObject& pSource,
                      bool pRaiseExceptionIfNoPropertyMatched);

/// The name of a persistent object (IRttiObject::GetObjectName), else its
/// class name.
std::string GetObjectName(const TObjectRef& pObject);

/// Sets the property named by pPath ("Prop", or "Sub\Prop" for a property of
/// the object held by Sub) from text: enumerations from their identifier (or
/// ordinal), sets from "[a,b]" or the bit mask, Booleans from True/False/1/0,
/// numbers, dates in the locale's or ISO form, strings as they are. Raises
/// EPropertyError for an unknown property, EPropertyConvertError for a value
/// that does not convert.
void SetPropertyValueFromText(IRttiObject& pObject, std::string_view pPath,
                              std::string_view pValue);

// Attribute helpers: presence by exact class name.
bool HasPathReadOnlyAttribute(const IRttiObject& pInstance, std::string_view pPropertyName);
bool HasPathAttribute(const IRttiObject& pInstance, std::string_view pPropertyName);
bool HasDeprecatedAttribute(const IRttiObject& pInstance, std::string_view pPropertyName);
/// The encrypt attribute of the property (or one derived from it); null when none.
const TVELLEncryptAttribute* GetEncryptAttribute(const IRttiObject& pInstance,
                                                 std::string_view pPropertyName);
/// The number of the property's first attribute of exactly class
/// pAttributeClass that carries one (TVELLValueAttribute); 0 when none.
uint32_t GetAttributeValue(const IRttiObject& pInstance, std::string_view pPropertyName,
                           std::string_view pAttributeClass);

/// Class operations of the reflection.
class TRtti {
public:
  static bool PropertyIsBoolean(const TPropertyInfo& pProperty);
  static bool PropertyIsBoolean(const TTypeInfo& pType);
  /// A new instance; EInvalidArgumentValue "RTTI type "<name>" does not offer
  /// parameterless constructor." when the class has no factory.
  static std::shared_ptr<IRttiObject> CreateInstance(const TClassInfo& pClass);
  /// By registered class name; EInvalidArgumentValue for parameter
  /// "pFullClassName" when no class has that name.
  static std::shared_ptr<IRttiObject> CreateInstance(std::string_view pFullClassName);
  /// The property's value; the empty value when the class has none of that name.
  static TValue GetPropertyValue(const IRttiObject& pObject, std::string_view pPropertyName);
  /// The value as display text (empty for the empty value).
  static std::string GetStringFromValue(const TValue& pValue);
};

} // namespace norvane
