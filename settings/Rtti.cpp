// The serializer behind the property tables: values by type kind to and from
// a settings storage, copying properties between objects, setting one from
// text, and the class registry of objects created from a stored "Type".
#include "settings/Rtti.h"

#include "concurrency/GenericsSerializable.h"
#include "foundation/AsciiText.h"
#include "foundation/DateUtils.h"
#include "foundation/LocalUNCPaths.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/Locale.h"
#include "settings/OptionsReaderWriter.h"
#include "settings/XmlHelpers.h"
#include "settings/detail/ValueText.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <tuple>

namespace norvane {

namespace {

// Written as the "Type" of an empty object and matched without regard to case on reading. It tells
// an object that was stored as nil from a section that names a class.
constexpr std::string_view kNoClassname = "noClassname";

/// The storage's conversion-exception event with the exception being handled.
void ReportCurrentException(IOptionsReaderWriter& pStorage, std::string_view pName) {
  TConvertExceptionEvent handler = pStorage.GetOnConvertException();
  if (handler)
    handler(std::current_exception(), std::string(pName));
}

/// Sets the property when there is one to set; the read counts either way.
bool Store(const TPropertyInfo* pProperty, IRttiObject* pInstance, const TValue& pValue) {
  if (pProperty && pInstance && pProperty->IsWritable() && !pValue.IsEmpty())
    pProperty->Set(*pInstance, pValue);
  return true;
}

/// The property's current value when it can be had, else pValue.
TValue CurrentValue(const TPropertyInfo* pProperty, const IRttiObject* pInstance,
                    const TValue& pValue) {
  if (pProperty && pInstance && pProperty->IsReadable())
    return pProperty->Get(*pInstance);
  return pValue;
}

// Unlike TValue::AsObject this gives null for other kinds instead of raising. A non-null result
// can still point to an empty reference, so callers that need an object test both the pointer and
// what it points to.
const TObjectRef* ObjectOf(const TValue& pValue) {
  return std::get_if<TObjectRef>(&pValue.Data());
}

// The property's declared type decides first, then the passed type, then the value's own type. The
// first one present settles it, even when a later one would answer differently.
bool IsBooleanKind(const TPropertyInfo* pProperty, const TTypeInfo* pType, const TValue& pValue) {
  if (pProperty && pProperty->Type)
    return TypeIsBoolean(*pProperty->Type);
  if (pType)
    return TypeIsBoolean(*pType);
  return pValue.Type() && TypeIsBoolean(*pValue.Type());
}

// The type tag for objects that are read with neither a property nor a declared type, such as the
// elements of an array without an element type. Its kind is tkClass, so WriteArray writes such a
// value as an object again.
const TTypeInfo& AnyObjectType() {
  return detail::NamedTypeInfo(TTypeKind::tkClass, "TObject");
}

// Rtti objects give the name of their class description. For the others typeid is applied to a
// reference, which yields the class of the actual object rather than that of the interface. An
// empty reference gives an empty string.
std::string ClassNameOfObject(const TObjectRef& pObject) {
  if (pObject.Rtti)
    return pObject.Rtti->GetClassInfo().Name;
  if (pObject.Serializable) {
    const auto& object = *pObject.Serializable;
    return ClassNameOf(typeid(object));
  }
  return {};
}

/// Step "object by class name": creates the object that the current (or the
/// named) section's "Type" names, reads it and stores it.
bool ReadObjectByClassName(IOptionsReaderWriter& pReader, const TTypeInfo* pType,
                           const TPropertyInfo* pProperty, TValue& pValue, IRttiObject* pInstance,
                           std::string_view pName) {
  TSectionScope scope(pReader);
  // A section that does not exist counts as read: the value passed in is stored again, and an
  // empty one sets nothing.
  if (!scope.Enter(pName, TCreationOption::coNever))
    return Store(pProperty, pInstance, pValue);
  const std::string typeName = pReader.ReadObjectType();
  // Covers the marker WriteValue leaves for an empty object. Returning false leaves the property
  // with what it holds now.
  if (typeName.empty() || SameAsciiText(typeName, kNoClassname))
    return false;
  TObjectRef created;
  // The class registry is asked first; the registry of serializable classes is the fallback, so a
  // name known to both is created from its class description.
  if (const TClassInfo* classInfo = TRttiClassRegistry::Find(typeName)) {
    const TTypeInfo* declared = pProperty ? pProperty->Type : pType;
    // The class name comes from the stored text and can name any registered class. Without this
    // test a property declared for one class could be handed an object of an unrelated one.
    if (declared && declared->ClassOf && !classInfo->InheritsFrom(*declared->ClassOf()))
      return false;
    try {
      created = TObjectRef::From(TRtti::CreateInstance(*classInfo));
    } catch (const EInvalidArgumentValue&) {
      // CreateInstance raises this for a class without a factory. Such a class is treated like an
      // unreadable value, so the caller goes on.
      return false;
    }
  } else if (auto serializable = TSerializableClassRegistry::Create(typeName)) {
    created = TObjectRef::From(serializable);
    const TTypeInfo* declared = pProperty ? pProperty->Type : pType;
    // A serializable object can only prove its ancestry through Rtti. When the declared type names
    // a class and the object has no Rtti, it is refused.
    if (declared && declared->ClassOf &&
        (!created.Rtti || !created.Rtti->GetClassInfo().InheritsFrom(*declared->ClassOf())))
      return false;
  }
  if (!created)
    return false;
  // The result is ignored on purpose of the format: an object whose section holds nothing but its
  // "Type" is still a valid object with its initial values.
  ReadSerializableObject(created, pReader, {});
  // The value is tagged with the declared type and not with the class that was created, so it
  // keeps the type of the property or element it belongs to.
  const TTypeInfo* tag = pProperty ? pProperty->Type : (pType ? pType : &AnyObjectType());
  pValue = TValue(tag, created);
  // Leaves the section before the setter runs, so that the reader is back at the caller's position
  // by then.
  scope.Leave();
  return Store(pProperty, pInstance, pValue);
}

/// Unsigned values are stored as unsigned decimal text; a negative text (the
/// signed form of the same bits, as older files hold it) is read as well.
/// pBits is 32 or 64.
bool ReadUnsigned(IOptionsReaderWriter& pReader, std::string_view pName, int pBits,
                  int64_t& pValue) {
  std::string text;
  if (!pReader.ReadString(pName, text))
    return false;
  // The trimmed text is only used for parsing; the error message further down quotes the text as
  // it was stored.
  std::string_view trimmed = Trim(text);
  if (!trimmed.empty() && trimmed.front() == '-') {
    const int64_t min =
        pBits == 32 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int64_t>::min();
    // The upper bound of -1 keeps this branch to truly negative numbers, so "-0" is refused. For
    // 32 bits the text "-1" becomes 4294967295: the cast to uint32_t keeps the bits, and widening
    // then fills the upper half with zeros.
    if (auto value = detail::ParseInteger(trimmed, min, -1)) {
      pValue = pBits == 32 ? int64_t{static_cast<uint32_t>(*value)} : *value;
      return true;
    }
  } else {
    const uint64_t max =
        pBits == 32 ? std::numeric_limits<uint32_t>::max() : std::numeric_limits<uint64_t>::max();
    uint64_t value = 0;
    // from_chars stops at the first character that is not a digit, so the end pointer has to be
    // compared with the end of the text; otherwise "12abc" would pass as 12. A number too large
    // for 64 bits comes back as an error, and one too large for 32 bits is caught by the
    // comparison with max.
    auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value, 10);
    if (!trimmed.empty() && error == std::errc() && end == trimmed.data() + trimmed.size() &&
        value <= max) {
      // Values above the signed range keep their bits: "18446744073709551615" is held as -1, and
      // WriteValue turns it back by casting to uint64_t.
      pValue = static_cast<int64_t>(value);
      return true;
    }
  }
  ReportConvertError(pReader, pName,
                     "'" + text + "' is not a valid " + (pBits == 32 ? "Cardinal" : "UInt64") +
                         " value");
  return false;
}

// Reads the stored text and then undoes what the property's attributes asked for on writing:
// special folders are expanded, encrypted text is opened. Path attributes are tested first, so a
// property that carries both kinds is handled as a path only.
bool ReadStringValue(IOptionsReaderWriter& pReader, const TTypeInfo* pType,
                     const TPropertyInfo* pProperty, TValue& pValue, IRttiObject* pInstance,
                     std::string_view pName) {
  std::string text;
  if (!pReader.ReadString(pName, text))
    return false;
  if (pProperty) {
    if (pProperty->FindAttribute("TVELLPathReadOnlyAttribute") ||
        pProperty->FindAttribute("TVELLPathAttribute")) {
      text = TLocalUNCPaths::ExpandSpecialFolder(text);
    } else if (const TVELLEncryptAttribute* encrypt = [&]() -> const TVELLEncryptAttribute* {
                 for (const auto& attribute : pProperty->Attributes)
                   if (auto found = dynamic_cast<const TVELLEncryptAttribute*>(attribute.get()))
                     return found;
                 return nullptr;
               }()) {
      // A value that cannot be opened keeps the property's value, and the
      // stored text stays until the property is written again.
      try {
        // The attribute's value is passed on as a 16-bit number, here and in WriteValue. Both
        // sides have to pass the same one for a stored text to open again.
        text = UnprotectSettingValue(text, static_cast<uint16_t>(encrypt->Value())).Value;
      } catch (const Exception&) {
        ReportCurrentException(pReader, pName);
        return false;
      }
    }
  }
  pValue = TValue(pType, std::move(text));
  return Store(pProperty, pInstance, pValue);
}

bool ReadRecordValue(IOptionsReaderWriter& pReader, const TTypeInfo* pType,
                     const TPropertyInfo* pProperty, TValue& pValue, IRttiObject* pInstance,
                     std::string_view pName) {
  // A GUID has the record kind but no field description, and is stored as a single text. This test
  // has to come before the general record path, which gives up when there is no description.
  if (SameAsciiText(pType->Name, "TGUID") && !pType->Record) {
    std::string text;
    if (!pReader.ReadString(pName, text))
      return false;
    std::optional<TGuid> guid = TGuid::TryParse(Trim(text));
    if (!guid) {
      ReportConvertError(pReader, pName, "'" + text + "' is not a valid GUID value");
      return false;
    }
    pValue = TValue(pType, *guid);
    return Store(pProperty, pInstance, pValue);
  }
  const TRecordInfo* record = pType->Record;
  if (!record || !record->Copy)
    return false;
  TValue current = CurrentValue(pProperty, pInstance, pValue);
  // The fields are read into a separate copy, so the property's own record stays untouched until
  // the final Store. The current data is passed only when the types are the very same description,
  // because the copy function works on untyped memory.
  std::shared_ptr<void> box =
      record->Copy(current.Type() == pType ? current.RecordData() : nullptr);
  TSectionScope scope(pReader);
  if (!scope.Enter(pName, TCreationOption::coIfNotExists))
    return false;
  for (const TFieldInfo& field : record->Fields) {
    // Each field starts from its current value. One that is missing or does not read is left alone
    // in the copy, so a partly stored record changes only the fields it holds.
    TValue fieldValue = field.Get(box.get());
    if (ReadValue(pReader, field.Type, nullptr, fieldValue, nullptr, field.Name))
      field.Set(box.get(), fieldValue);
  }
  scope.Leave();
  // The value now shares ownership of the box. Nothing may change the box after this point without
  // also changing the value.
  pValue = TValue(pType, box);
  return Store(pProperty, pInstance, pValue);
}

/// A fresh copy of an object: its class's factory, then its own stored form
/// (or its properties) copied over. Objects without factory are shared.
TObjectRef CloneObject(const TObjectRef& pSource) {
  if (!pSource.Rtti || !pSource.Rtti->GetClassInfo().Factory)
    return pSource;
  TObjectRef copy = TObjectRef::From(pSource.Rtti->GetClassInfo().Factory());
  if (pSource.Serializable && copy.Serializable) {
    TXMLOptionsReaderWriter storage("Copy");
    // Conversion problems inside this temporary storage are not reported; they concern the copy
    // and not a settings source the user knows.
    storage.SetOnConvertException(nullptr);
    storage.MoveToChildSection("Object", TCreationOption::coAlways);
    pSource.Serializable->WriteProperties(storage, {});
    copy.Serializable->ReadProperties(storage, {});
  } else if (copy.Rtti) {
    AssignProperties(*copy.Rtti, *pSource.Rtti, false);
  }
  return copy;
}

/// Arrays of objects get copies of their elements, so that the copy and the
/// source do not share (and silently change) the same objects.
TValue CopyForAssignment(const TValue& pValue) {
  if (pValue.Kind() != TTypeKind::tkArray)
    return pValue;
  std::vector<TValue> elements;
  // An element with an empty object reference takes the second branch and is copied as it is,
  // since there is nothing to clone.
  for (const TValue& element : pValue.AsArray()) {
    if (const TObjectRef* object = ObjectOf(element); object && *object)
      elements.emplace_back(element.Type(), CloneObject(*object));
    else
      elements.push_back(CopyForAssignment(element));
  }
  return TValue(pValue.Type(), std::move(elements));
}

/// Copies an object held by both sides into the destination's object.
void AssignObjectInto(const TObjectRef& pDest, const TObjectRef& pSource) {
  // The same object on both sides must stop here. Writing it out and reading it back into itself,
  // as the second branch does, would be pointless and could disturb its content.
  if (!pDest || !pSource || pDest.SameObject(pSource))
    return;
  // Properties come first here, while CloneObject prefers the stored form. An object that has Rtti
  // but an empty property list falls through to the second branch.
  if (pDest.Rtti && pSource.Rtti && !pDest.Rtti->GetClassInfo().Properties().empty()) {
    AssignProperties(*pDest.Rtti, *pSource.Rtti, false);
  } else if (pDest.Serializable && pSource.Serializable) {
    // Containers without properties copy through their stored form.
    TXMLOptionsReaderWriter storage("Copy");
    storage.SetOnConvertException(nullptr);
    storage.MoveToChildSection("Object", TCreationOption::coAlways);
    pSource.Serializable->WriteProperties(storage, {});
    pDest.Serializable->ReadProperties(storage, {});
  }
}

// The kinds whose values are held as an int64_t inside TValue, and which ConvertForCopy may
// therefore exchange among each other.
bool OrdinalKind(TTypeKind pKind) {
  return pKind == TTypeKind::tkInteger || pKind == TTypeKind::tkChar ||
         pKind == TTypeKind::tkEnumeration || pKind == TTypeKind::tkSet ||
         pKind == TTypeKind::tkInt64;
}

/// The source's value as a value of the destination's type, when the kinds
/// agree; the empty value otherwise.
TValue ConvertForCopy(const TTypeInfo* pDestType, const TValue& pSource) {
  const TTypeKind kind = pDestType->Kind;
  if (OrdinalKind(kind)) {
    // Booleans copy only to booleans. Without this test an integer 7 could be put into a boolean
    // property, as both are held as ordinals.
    if (TypeIsBoolean(*pDestType) != (pSource.Type() && TypeIsBoolean(*pSource.Type())))
      return {};
    if (auto ordinal = std::get_if<int64_t>(&pSource.Data());
        ordinal && OrdinalKind(pSource.Kind()))
      return TValue(pDestType, *ordinal);
    return {};
  }
  if (kind == TTypeKind::tkFloat) {
    if (auto number = std::get_if<double>(&pSource.Data()))
      return TValue(pDestType, *number);
    // Integers, characters and enumerations widen to a float. A set is left out, because its bit
    // mask is not a quantity.
    if (auto ordinal = std::get_if<int64_t>(&pSource.Data());
        ordinal && pSource.Kind() != TTypeKind::tkSet)
      return TValue(pDestType, static_cast<double>(*ordinal));
    return {};
  }
  if (kind == TTypeKind::tkString) {
    if (auto text = std::get_if<std::string>(&pSource.Data()))
      return TValue(pDestType, *text);
    return {};
  }
  if (kind == TTypeKind::tkRecord || kind == TTypeKind::tkArray) {
    // Compares the addresses of the type descriptions, not their names. Records and arrays are
    // copied only when both sides use the same description.
    if (pSource.Type() == pDestType)
      return CopyForAssignment(pSource);
    return {};
  }
  return {};
}

// --- Setting a property from text ------------------------------------------

[[noreturn]] void RaiseConvert(std::string_view pValue, std::string_view pPath) {
  throw EPropertyConvertError(
      fmt::format("Unable to convert \"{}\" to a valid value for \"{}\".", pValue, pPath));
}

// Identifiers win over numbers. The numeric range of 0 to 63 is only a first limit; ValueFromText
// also checks the result against the number of identifiers when the type has some.
std::optional<int64_t> EnumOrdinalFromText(const TTypeInfo& pType, std::string_view pText) {
  std::string_view text = Trim(pText);
  for (size_t i = 0; i < pType.Identifiers.size(); ++i)
    if (SameAsciiText(pType.Identifiers[i], text))
      return static_cast<int64_t>(i);
  return detail::ParseInteger(text, 0, 63);
}

/// "True"/"False" in any case, "1"/"0".
std::optional<bool> BoolFromText(std::string_view pText) {
  std::string_view text = Trim(pText);
  if (SameAsciiText(text, "True") || text == "1")
    return true;
  if (SameAsciiText(text, "False") || text == "0")
    return false;
  return std::nullopt;
}

/// A number as the user types it: the locale's separators, or the "C" form.
std::optional<double> NumberFromText(std::string_view pText, const TFormatSettings& pSettings) {
  std::string text(Trim(pText));
  // The "C" form is tried before the locale. "1.5" is therefore 1.5 even where the point separates
  // thousands, and only text that fails here is rewritten.
  if (auto value = detail::ParseFloat(text))
    return value;
  std::string normalized;
  // Separators are compared as strings because one can take several bytes in UTF-8. With "." for
  // thousands and "," for decimals, "1.234,5" fails the "C" form, becomes "1234.5" here and then
  // parses.
  for (size_t i = 0; i < text.size();) {
    if (!pSettings.ThousandSeparator.empty() &&
        text.compare(i, pSettings.ThousandSeparator.size(), pSettings.ThousandSeparator) == 0) {
      i += pSettings.ThousandSeparator.size();
    } else if (!pSettings.DecimalSeparator.empty() &&
               text.compare(i, pSettings.DecimalSeparator.size(), pSettings.DecimalSeparator) ==
                   0) {
      normalized += '.';
      i += pSettings.DecimalSeparator.size();
    } else {
      normalized += text[i++];
    }
  }
  return detail::ParseFloat(normalized);
}

/// A date, a time or both in the locale's form, told by its separators: a
/// date separator that occurs twice (or ends the text), a time separator.
std::optional<TDateTime> DateTimeFromText(std::string_view pText,
                                          const TFormatSettings& pSettings) {
  const std::string& dateSeparator = pSettings.DateSeparator;
  const std::string& timeSeparator = pSettings.TimeSeparator;
  bool isDate = false;
  if (!dateSeparator.empty()) {
    size_t first = pText.find(dateSeparator);
    if (first != std::string_view::npos) {
      size_t after = first + dateSeparator.size();
      // A single separator inside the text is not enough, since it may be a decimal point: with
      // "." as date separator "1.5" is left to the number parser, while "31.12.2024" and "31."
      // count as dates.
      isDate = after >= pText.size() || pText.find(dateSeparator, after) != std::string_view::npos;
    }
  }
  const bool isTime = !timeSeparator.empty() && pText.find(timeSeparator) != std::string_view::npos;
  // Plain numbers leave here without being offered to the date parser.
  if (!isDate && !isTime)
    return std::nullopt;
  TDateTime value = 0;
  if (TryStrToDateTime(pText, value, pSettings))
    return value;
  return std::nullopt;
}

// Either returns a value of type pType or raises EPropertyConvertError; there is no empty result.
// The cases need no break after RaiseConvert, which does not return.
TValue ValueFromText(const TTypeInfo& pType, std::string_view pText, std::string_view pPath) {
  const std::shared_ptr<const TFormatSettings> settings = GetFormatSettings();
  switch (pType.Kind) {
  case TTypeKind::tkString:
    return TValue(&pType, std::string(pText));
  case TTypeKind::tkEnumeration:
    if (TypeIsBoolean(pType)) {
      if (auto value = BoolFromText(pText))
        return TValue(&pType, int64_t{*value ? 1 : 0});
    } else if (auto ordinal = EnumOrdinalFromText(pType, pText)) {
      // With identifiers the ordinal must name one of them: for three names "2" is accepted and
      // "3" is refused. A type without identifiers accepts what EnumOrdinalFromText allows.
      if (pType.Identifiers.empty() || *ordinal < static_cast<int64_t>(pType.Identifiers.size()))
        return TValue(&pType, *ordinal);
    }
    RaiseConvert(pText, pPath);
  case TTypeKind::tkSet: {
    std::string_view text = Trim(pText);
    // A plain number is taken as the bit mask itself, so "5" sets the members 0 and 2. Only other
    // text is read as a list of names.
    if (auto mask = detail::ParseInteger(text, 0, std::numeric_limits<uint32_t>::max()))
      return TValue(&pType, *mask);
    // The brackets are optional, so "[a,c]" and "a,c" mean the same. For the identifiers a, b, c
    // both give 1 | 4 = 5, and "[]" gives the empty set.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
      text = text.substr(1, text.size() - 2);
    int64_t mask = 0;
    while (!Trim(text).empty()) {
      size_t comma = text.find(',');
      std::string_view member = Trim(text.substr(0, comma));
      // Without a further comma the rest becomes empty, which ends the loop. A trailing comma ends
      // it in the same way.
      text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
      auto found =
          std::find_if(pType.Identifiers.begin(), pType.Identifiers.end(),
                       [&](const std::string& pName) { return SameAsciiText(pName, member); });
      // One unknown name refuses the whole text; no set with just the known members is returned.
      if (found == pType.Identifiers.end())
        RaiseConvert(pText, pPath);
      // A member's position in the identifier list is its bit number, the same rule
      // GetStringFromValue uses to turn a mask into names.
      mask |= int64_t{1} << (found - pType.Identifiers.begin());
    }
    return TValue(&pType, mask);
  }
  case TTypeKind::tkChar: {
    // Not trimmed, because a single space is a valid character value.
    std::string_view text = pText;
    char32_t code = 0;
    size_t length = 0;
    // Exactly one UTF-8 character is taken as itself, before numbers are considered. "7" therefore
    // gives the code 55 of the digit, while "65" is two characters long and is read as the code
    // 65, the letter A.
    if (!text.empty() && TXMLUtils::DecodeUtf8(text, 0, code, length) && length == text.size())
      return TValue(&pType, static_cast<int64_t>(code));
    if (auto number = detail::ParseInteger(text, 0, 0x10FFFF))
      return TValue(&pType, *number);
    RaiseConvert(pText, pPath);
  }
  case TTypeKind::tkInteger:
  case TTypeKind::tkInt64: {
    int64_t min = std::numeric_limits<int64_t>::min();
    int64_t max = std::numeric_limits<int64_t>::max();
    // A 32-bit value is held in an int64_t, so both ranges fit: -2147483648 to 2147483647 when
    // signed, 0 to 4294967295 when not.
    if (pType.Kind == TTypeKind::tkInteger) {
      min = pType.IsSigned ? std::numeric_limits<int32_t>::min() : 0;
      max = pType.IsSigned ? std::numeric_limits<int32_t>::max()
                           : std::numeric_limits<uint32_t>::max();
    } else if (!pType.IsSigned) {
      min = 0;
    }
    std::string text(Trim(pText));
    // Thousand separators are removed only from text that is a number in this locale. With "," as
    // separator "1,234" becomes "1234"; other text goes to the parser unchanged and is refused
    // there.
    if (IsNumberText(text, true, *settings)) {
      std::string digits;
      for (size_t i = 0; i < text.size();) {
        if (!settings->ThousandSeparator.empty() &&
            text.compare(i, settings->ThousandSeparator.size(), settings->ThousandSeparator) == 0)
          i += settings->ThousandSeparator.size();
        else
          digits += text[i++];
      }
      text = digits;
    }
    if (auto number = detail::ParseInteger(text, min, max))
      return TValue(&pType, *number);
    RaiseConvert(pText, pPath);
  }
  case TTypeKind::tkFloat:
    // Dates have to be tried before numbers. Where "." separates both thousands and date parts,
    // the number parser would strip the points from "31.12.2024" and return 31122024.
    if (auto moment = DateTimeFromText(Trim(pText), *settings))
      return TValue(&pType, *moment);
    if (auto number = NumberFromText(pText, *settings))
      return TValue(&pType, *number);
    RaiseConvert(pText, pPath);
  case TTypeKind::tkRecord:
    if (SameAsciiText(pType.Name, "TGUID") && !pType.Record)
      if (auto guid = TGuid::TryParse(Trim(pText)))
        return TValue(&pType, *guid);
    RaiseConvert(pText, pPath);
  default:
    RaiseConvert(pText, pPath);
  }
}

// --- Type descriptions of the built-in kinds --------------------------------

struct TTypeInfoPool {
  std::mutex fLock;
  // The unique_ptr gives each description an address that stays the same while the map grows.
  // Signedness is part of the key, so one name can exist in a signed and an unsigned form. Guarded
  // by fLock.
  std::map<std::tuple<TTypeKind, std::string, bool>, std::unique_ptr<TTypeInfo>> fTypes;
};

TTypeInfoPool& TypePool() {
  // Created at the first call, so it is ready even for callers that run during the initialization
  // of other static objects.
  static TTypeInfoPool pool;
  return pool;
}

} // namespace

// ---------------------------------------------------------------------------
// Types and values.

std::string_view EnumIdentifier(TTypeKind pKind) {
  switch (pKind) {
  case TTypeKind::tkUnknown:
    return "tkUnknown";
  case TTypeKind::tkInteger:
    return "tkInteger";
  case TTypeKind::tkChar:
    return "tkChar";
  case TTypeKind::tkEnumeration:
    return "tkEnumeration";
  case TTypeKind::tkFloat:
    return "tkFloat";
  case TTypeKind::tkString:
    return "tkString";
  case TTypeKind::tkSet:
    return "tkSet";
  case TTypeKind::tkClass:
    return "tkClass";
  case TTypeKind::tkMethod:
    return "tkMethod";
  case TTypeKind::tkRecord:
    return "tkRecord";
  case TTypeKind::tkInterface:
    return "tkInterface";
  case TTypeKind::tkInt64:
    return "tkInt64";
  case TTypeKind::tkArray:
    return "tkArray";
  case TTypeKind::tkPointer:
    return "tkPointer";
  case TTypeKind::tkVariant:
    return "tkVariant";
  }
  return {};
}

// Booleans are enumerations recognized by the name "Boolean" in any case, not by the address of
// their description. An enumeration of that name is read, written and copied as a boolean
// throughout.
bool TypeIsBoolean(const TTypeInfo& pType) {
  return pType.Kind == TTypeKind::tkEnumeration && SameAsciiText(pType.Name, "Boolean");
}

std::string IRttiObject::GetObjectName() const {
  return GetClassInfo().Name;
}

bool TObjectRef::SameObject(const TObjectRef& pOther) const {
  // The cast to void pointer gives the start of the complete object. One object that is reached
  // through Rtti on one side and through Serializable on the other would otherwise show two
  // different addresses. Two empty references compare as equal.
  auto address = [](const TObjectRef& pRef) -> const void* {
    if (pRef.Rtti)
      return dynamic_cast<const void*>(pRef.Rtti.get());
    if (pRef.Serializable)
      return dynamic_cast<const void*>(pRef.Serializable.get());
    return nullptr;
  };
  return address(*this) == address(pOther);
}

namespace detail {

// Common failure path of the TValue accessors. An empty value has no type, so the message names it
// "empty" instead of following a null pointer.
void RaiseKindMismatch(const TValue& pValue, std::string_view pExpected) {
  throw EConvertError(fmt::format(
      "Invalid value of kind {} ({}) where {} is expected", EnumIdentifier(pValue.Kind()),
      pValue.Type() ? pValue.Type()->Name : std::string("empty"), pExpected));
}

const TTypeInfo& OrdinalTypeInfo(TTypeKind pKind, std::string_view pName, bool pSigned) {
  TTypeInfoPool& pool = TypePool();
  // The lock covers both the lookup and the filling of a new slot, so two threads asking for the
  // same type at once get one finished description. The returned reference is used after the lock
  // is gone, which works because entries stay in the pool.
  std::lock_guard lock(pool.fLock);
  auto& slot = pool.fTypes[{pKind, std::string(pName), pSigned}];
  if (!slot) {
    slot = std::make_unique<TTypeInfo>(MakeTypeInfo(pKind, std::string(pName)));
    slot->IsSigned = pSigned;
  }
  return *slot;
}

// For kinds where signedness plays no part. It uses the signed key, so a request through
// OrdinalTypeInfo with the same kind and name and pSigned true gives the same description.
const TTypeInfo& NamedTypeInfo(TTypeKind pKind, std::string_view pName) {
  return OrdinalTypeInfo(pKind, pName, true);
}

} // namespace detail

const TTypeInfo& TRttiType<bool>::Info() {
  // Kept outside the pool, whose entries are made without identifiers. The order matters: "False"
  // has to be index 0 and "True" index 1 to match the ordinals that ReadValue and ValueFromText
  // store.
  static const TTypeInfo info =
      MakeTypeInfo(TTypeKind::tkEnumeration, "Boolean", {"False", "True"});
  return info;
}

const TTypeInfo& TRttiType<double>::Info() {
  return detail::NamedTypeInfo(TTypeKind::tkFloat, "Double");
}

const TTypeInfo& TRttiType<std::string>::Info() {
  return detail::NamedTypeInfo(TTypeKind::tkString, "string");
}

// Has the record kind but no Record description. Reading, writing and text conversion test for
// exactly this combination to treat it as a single text.
const TTypeInfo& TRttiType<TGuid>::Info() {
  return detail::NamedTypeInfo(TTypeKind::tkRecord, "TGUID");
}

int64_t TValue::AsOrdinal() const {
  if (auto value = std::get_if<int64_t>(&fData))
    return *value;
  detail::RaiseKindMismatch(*this, "an ordinal value");
}

// Ordinals are accepted too and widened, so a caller can read an integer as a float. The opposite
// does not hold: AsOrdinal refuses a float.
double TValue::AsFloat() const {
  if (auto value = std::get_if<double>(&fData))
    return *value;
  if (auto value = std::get_if<int64_t>(&fData))
    return static_cast<double>(*value);
  detail::RaiseKindMismatch(*this, "a floating-point value");
}

const std::string& TValue::AsString() const {
  if (auto value = std::get_if<std::string>(&fData))
    return *value;
  detail::RaiseKindMismatch(*this, "a string");
}

const TGuid& TValue::AsGuid() const {
  if (auto value = std::get_if<TGuid>(&fData))
    return *value;
  detail::RaiseKindMismatch(*this, "a GUID");
}

const std::vector<TValue>& TValue::AsArray() const {
  if (auto value = std::get_if<std::vector<TValue>>(&fData))
    return *value;
  detail::RaiseKindMismatch(*this, "an array");
}

std::vector<TValue>& TValue::AsArray() {
  if (auto value = std::get_if<std::vector<TValue>>(&fData))
    return *value;
  detail::RaiseKindMismatch(*this, "an array");
}

const TObjectRef& TValue::AsObject() const {
  if (auto value = std::get_if<TObjectRef>(&fData))
    return *value;
  detail::RaiseKindMismatch(*this, "an object");
}

// Gives null instead of raising when the value holds no record, so callers have to test the
// result. The memory belongs to the value and is only good while some owner of the shared pointer
// lives.
void* TValue::RecordData() const {
  if (auto value = std::get_if<std::shared_ptr<void>>(&fData))
    return value->get();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Properties and classes.

const TCustomAttribute* TPropertyInfo::FindAttribute(std::string_view pClassName) const {
  // The comparison is exact, including case, unlike that of property and class names. The first
  // match wins, and the attribute stays owned by the property.
  for (const auto& attribute : Attributes)
    if (attribute && attribute->ClassName() == pClassName)
      return attribute.get();
  return nullptr;
}

// Lists the class's own properties before those of its ancestors. A name declared again in a
// descendant appears once for each declaration. The pointers lead into the OwnProperties lists, so
// those must not change while the result is in use.
std::vector<const TPropertyInfo*> TClassInfo::Properties() const {
  std::vector<const TPropertyInfo*> result;
  for (const TClassInfo* info = this; info; info = info->Parent)
    for (const TPropertyInfo& property : info->OwnProperties)
      result.push_back(&property);
  return result;
}

// Searches from the class upwards, so a property declared again in a descendant hides the
// ancestor's. Names are compared without regard to case.
const TPropertyInfo* TClassInfo::FindProperty(std::string_view pName) const {
  for (const TClassInfo* info = this; info; info = info->Parent)
    for (const TPropertyInfo& property : info->OwnProperties)
      if (SameAsciiText(property.Name, pName))
        return &property;
  return nullptr;
}

// Classes are identified by the address of their description, not by name. A class counts as
// inheriting from itself, so a stored object of exactly the declared class is accepted.
bool TClassInfo::InheritsFrom(const TClassInfo& pAncestor) const {
  for (const TClassInfo* info = this; info; info = info->Parent)
    if (info == &pAncestor)
      return true;
  return false;
}

// ---------------------------------------------------------------------------
// The class registry.

namespace {
struct TClassRegistryState {
  // Lookups take the lock shared and can run side by side; registering and unregistering take it
  // alone.
  std::shared_mutex fLock;
  std::map<std::string, const TClassInfo*> fClasses; // Guarded by fLock; lower-case names.
};
TClassRegistryState& ClassRegistry() {
  static TClassRegistryState state;
  return state;
}
} // namespace

void TRttiClassRegistry::Register(const TClassInfo& pClass) {
  TClassRegistryState& state = ClassRegistry();
  std::unique_lock lock(state.fLock);
  // Keeps a pointer, so the description has to outlive its registration. Registering a second
  // class under the same name, in any case, replaces the first.
  state.fClasses[LowerAscii(pClass.Name)] = &pClass;
}

void TRttiClassRegistry::Unregister(std::string_view pClassName) {
  TClassRegistryState& state = ClassRegistry();
  std::unique_lock lock(state.fLock);
  // A name that is not registered is ignored.
  state.fClasses.erase(LowerAscii(pClassName));
}

const TClassInfo* TRttiClassRegistry::Find(std::string_view pClassName) {
  TClassRegistryState& state = ClassRegistry();
  std::shared_lock lock(state.fLock);
  auto found = state.fClasses.find(LowerAscii(pClassName));
  // The pointer is used after the lock is released. The lock protects the map, not the
  // description, which its owner must keep alive while it is in use.
  return found == state.fClasses.end() ? nullptr : found->second;
}

// ---------------------------------------------------------------------------
// Reading and writing values.

bool ReadValue(IOptionsReaderWriter& pReader, const TTypeInfo* pType,
               const TPropertyInfo* pProperty, TValue& pValue, IRttiObject* pInstance,
               std::string_view pName) {
  // No declared type, as in an array without an element type: only the stored "Type" can tell what
  // to create.
  if (!pType)
    return ReadObjectByClassName(pReader, pType, pProperty, pValue, pInstance, pName);
  switch (pType->Kind) {
  case TTypeKind::tkInteger:
  case TTypeKind::tkChar:
  case TTypeKind::tkSet: {
    int64_t ordinal = 0;
    if (pType->Kind == TTypeKind::tkInteger && !pType->IsSigned) {
      if (!ReadUnsigned(pReader, pName, 32, ordinal))
        return false;
    } else {
      int32_t value = 0;
      if (!pReader.ReadInteger(pName, value))
        return false;
      // Sets and characters keep the 32 bits as they were written.
      ordinal = pType->Kind == TTypeKind::tkInteger ? int64_t{value}
                                                    : int64_t{static_cast<uint32_t>(value)};
    }
    pValue = TValue(pType, ordinal);
    return Store(pProperty, pInstance, pValue);
  }
  case TTypeKind::tkEnumeration: {
    if (TypeIsBoolean(*pType)) {
      bool value = false;
      if (!pReader.ReadBool(pName, value))
        return false;
      pValue = TValue(pType, int64_t{value ? 1 : 0});
    } else {
      // Stored as the ordinal; a file written by hand names the value
      // ("Dark"), which is taken as well rather than silently dropped.
      std::string text;
      if (pReader.ReadString(pName, text)) {
        const std::vector<std::string>& names = pType->Identifiers;
        for (size_t i = 0; i < names.size(); ++i)
          if (SameAsciiText(names[i], text)) {
            pValue = TValue(pType, static_cast<int64_t>(i));
            return Store(pProperty, pInstance, pValue);
          }
      }
      int32_t value = 0;
      if (!pReader.ReadInteger(pName, value))
        return false;
      // Reached when the text matches no identifier or the type has none, which is the normal case
      // for the stored ordinals.
      pValue = TValue(pType, int64_t{value});
    }
    return Store(pProperty, pInstance, pValue);
  }
  case TTypeKind::tkFloat: {
    double value = 0;
    if (!pReader.ReadFloat(pName, value))
      return false;
    pValue = TValue(pType, value);
    return Store(pProperty, pInstance, pValue);
  }
  case TTypeKind::tkInt64: {
    int64_t value = 0;
    if (!(pType->IsSigned ? pReader.ReadInt64(pName, value)
                          : ReadUnsigned(pReader, pName, 64, value)))
      return false;
    pValue = TValue(pType, value);
    return Store(pProperty, pInstance, pValue);
  }
  case TTypeKind::tkString:
    return ReadStringValue(pReader, pType, pProperty, pValue, pInstance, pName);
  case TTypeKind::tkClass: {
    TSectionScope scope(pReader);
    if (!scope.Enter(pName, TCreationOption::coNever))
      return false;
    TValue current = CurrentValue(pProperty, pInstance, pValue);
    if (const TObjectRef* object = ObjectOf(current); object && *object) {
      // An object that already exists is filled in place and its setter is not called. This is how
      // properties without a setter get their content, and other holders of the object keep seeing
      // the same one.
      ReadSerializableObject(*object, pReader, {});
      return true;
    }
    // ReadObjectByClassName enters the section by name itself. Staying inside would make it look
    // for a section of that name within this one.
    scope.Leave();
    return ReadObjectByClassName(pReader, pType, pProperty, pValue, pInstance, pName);
  }
  case TTypeKind::tkArray: {
    TSectionScope scope(pReader);
    // A missing section leaves the property as it is, while a section without items reads as an
    // empty array and does replace the value.
    if (!scope.Enter(pName, TCreationOption::coNever))
      return false;
    if (!ReadArray(pReader, *pType, pValue))
      return false;
    scope.Leave();
    return Store(pProperty, pInstance, pValue);
  }
  case TTypeKind::tkRecord:
    return ReadRecordValue(pReader, pType, pProperty, pValue, pInstance, pName);
  case TTypeKind::tkInterface: {
    TSectionScope scope(pReader);
    if (!scope.Enter(pName, TCreationOption::coNever))
      return false;
    TValue current = CurrentValue(pProperty, pInstance, pValue);
    const TObjectRef* object = ObjectOf(current);
    // Here only an object that is already held can be read into; this case creates none.
    if (!object || !*object)
      return false;
    ReadSerializableObject(*object, pReader, {});
    return true;
  }
  case TTypeKind::tkUnknown:
  case TTypeKind::tkMethod:
  case TTypeKind::tkPointer:
  case TTypeKind::tkVariant:
    // Kinds without a stored form count as read, so they raise no report, and pValue stays
    // unchanged.
    return true;
  }
  return false;
}

// Dispatches on the kind of the value, whereas ReadValue goes by the declared type. The forms
// written here must stay those ReadValue expects for the same kind.
void WriteValue(IOptionsReaderWriter& pWriter, const TPropertyInfo* pProperty,
                const TTypeInfo* pType, const TValue& pValue, const IRttiObject* pInstance,
                std::string_view pName) {
  (void)pInstance;
  switch (pValue.Kind()) {
  case TTypeKind::tkInteger:
    if (!pValue.Type()->IsSigned) {
      // Written as text because 4000000000 does not fit the signed 32-bit integer of WriteInteger.
      // ReadUnsigned reads it back.
      pWriter.WriteString(pName, fmt::format("{}", static_cast<uint32_t>(pValue.AsOrdinal())));
      return;
    }
    pWriter.WriteInteger(pName, static_cast<int32_t>(pValue.AsOrdinal()));
    return;
  case TTypeKind::tkChar:
  case TTypeKind::tkSet:
    // Stores the low 32 bits in their signed form; ReadValue reverses this through uint32_t.
    pWriter.WriteInteger(pName, static_cast<int32_t>(static_cast<uint32_t>(pValue.AsOrdinal())));
    return;
  case TTypeKind::tkEnumeration:
    if (IsBooleanKind(pProperty, pType, pValue))
      pWriter.WriteBool(pName, pValue.AsOrdinal() != 0);
    else
      pWriter.WriteInteger(pName, static_cast<int32_t>(pValue.AsOrdinal()));
    return;
  case TTypeKind::tkFloat:
    pWriter.WriteFloat(pName, pValue.AsFloat());
    return;
  case TTypeKind::tkInt64:
    pWriter.WriteString(pName, pValue.Type()->IsSigned
                                   ? fmt::format("{}", pValue.AsOrdinal())
                                   : fmt::format("{}", static_cast<uint64_t>(pValue.AsOrdinal())));
    return;
  case TTypeKind::tkString: {
    const std::string& text = pValue.AsString();
    if (pProperty) {
      // Puts back the special folder form that ReadStringValue expands. Properties with
      // TVELLPathReadOnlyAttribute are expanded on reading too, but are written as the plain text
      // below.
      if (pProperty->FindAttribute("TVELLPathAttribute")) {
        pWriter.WriteString(pName, TLocalUNCPaths::NormalizeSpecialFolder(text));
        return;
      }
      for (const auto& attribute : pProperty->Attributes)
        if (auto encrypt = dynamic_cast<const TVELLEncryptAttribute*>(attribute.get())) {
          // The stored text stays when it already holds this value, and a
          // stored secret that cannot be opened now (key file unreadable,
          // another user's key) is not replaced by an empty value.
          std::string previous;
          if (pWriter.ReadString(pName, previous) && !previous.empty()) {
            try {
              TSettingSecret old =
                  UnprotectSettingValue(previous, static_cast<uint16_t>(encrypt->Value()));
              // A value still in the old form is written again even when it is equal, which moves
              // it to the form ProtectSettingValue produces.
              if (!old.StoredInOldForm && old.Value == text)
                return;
            } catch (const Exception&) {
              // The property may be empty just because reading failed, so an empty text leaves the
              // stored secret in place. A new text that is not empty replaces it.
              if (text.empty())
                return;
            }
          }
          // Never in clear: when the key cannot be had, the element keeps
          // what it held and the failure goes to the exception handler.
          std::string stored;
          try {
            stored = ProtectSettingValue(text);
          } catch (const Exception&) {
            HandleApplicationException(std::current_exception(), "WriteValue (encrypted)");
            return;
          }
          pWriter.WriteString(pName, stored);
          // Has to return here, since the code after the loop would write the text in clear.
          return;
        }
    }
    pWriter.WriteString(pName, text);
    return;
  }
  case TTypeKind::tkClass: {
    TSectionScope scope(pWriter);
    scope.Enter(pName, TCreationOption::coIfNotExists);
    const TObjectRef& object = pValue.AsObject();
    if (object) {
      WriteSerializableObject(object, pWriter, {});
    } else if (!pName.empty()) {
      // An emptied property must not bring back the object written before.
      pWriter.EraseCurrentSection();
      pWriter.WriteObjectType(kNoClassname);
    }
    return;
  }
  case TTypeKind::tkArray: {
    TSectionScope scope(pWriter);
    scope.Enter(pName, TCreationOption::coIfNotExists);
    WriteArray(pWriter, pValue);
    return;
  }
  case TTypeKind::tkRecord: {
    const TTypeInfo* type = pValue.Type();
    // The counterpart of the GUID test in ReadRecordValue; both have to use the same condition for
    // the stored form to match.
    if (SameAsciiText(type->Name, "TGUID") && !type->Record) {
      pWriter.WriteString(pName, pValue.AsGuid().ToString());
      return;
    }
    TSectionScope scope(pWriter);
    scope.Enter(pName, TCreationOption::coIfNotExists);
    const void* record = pValue.RecordData();
    if (!type->Record || !record)
      return;
    for (const TFieldInfo& field : type->Record->Fields)
      WriteValue(pWriter, nullptr, field.Type, field.Get(record), nullptr, field.Name);
    return;
  }
  case TTypeKind::tkInterface: {
    TSectionScope scope(pWriter);
    scope.Enter(pName, TCreationOption::coIfNotExists);
    WriteSerializableObject(pValue.AsObject(), pWriter, {});
    return;
  }
  case TTypeKind::tkUnknown:
  case TTypeKind::tkMethod:
  case TTypeKind::tkPointer:
  case TTypeKind::tkVariant:
    return;
  }
}

bool ReadArray(IOptionsReaderWriter& pReader, const TTypeInfo& pArrayType, TValue& pValue) {
  const TTypeInfo* elementType = pArrayType.ElementType;
  // The list starts with ten empty slots, doubles when full and is cut to the real count at the
  // end: eleven items grow it to twenty, of which eleven remain.
  std::vector<TValue> elements(10);
  size_t count = 0;
  TSectionScope scope(pReader);
  if (pReader.MoveToFirstChild()) {
    // The move to the first child was made on the reader directly. The scope has to take it over,
    // so that leaving returns to the array's own section.
    scope.Adopt();
    do {
      if (count == elements.size())
        elements.resize(elements.size() * 2);
      TValue element;
      // An item that does not read is left out: no made-up default element.
      if (ReadValue(pReader, elementType, nullptr, element, nullptr, {}) && !element.IsEmpty())
        elements[count++] = std::move(element);
    } while (pReader.MoveToNextSibling());
  }
  scope.Leave();
  elements.resize(count);
  pValue = TValue(&pArrayType, std::move(elements));
  return true;
}

void WriteArray(IOptionsReaderWriter& pWriter, const TValue& pValue) {
  // Old items have to go first; a shorter array would otherwise keep the surplus items of the
  // longer one written before.
  pWriter.EraseCurrentSection();
  for (const TValue& element : pValue.AsArray()) {
    TSectionScope scope(pWriter);
    // Each element needs a section of its own, although all have the same name. coAlways adds a
    // new one, where coIfNotExists would find the first again.
    scope.Enter("Item", TCreationOption::coAlways);
    if (element.IsEmpty() || element.Kind() == TTypeKind::tkUnknown)
      return;
    if (element.Kind() == TTypeKind::tkClass || element.Kind() == TTypeKind::tkInterface) {
      // Objects are written with their "Type" so that reading re-creates them.
      const TObjectRef& object = element.AsObject();
      if (object)
        WriteSerializableObject(object, pWriter, {});
      else
        pWriter.WriteObjectType(kNoClassname);
      continue;
    }
    WriteValue(pWriter, nullptr, element.Type(), element, nullptr, {});
  }
}

// ---------------------------------------------------------------------------
// Published properties.

bool ReadPublishedProperties(IRttiObject& pObject, IOptionsReaderWriter& pReader,
                             std::string_view pPrefix) {
  TSectionScope scope(pReader);
  if (!scope.Enter(pPrefix, TCreationOption::coNever))
    return false;
  bool any = false;
  for (const TPropertyInfo* property : pObject.GetClassInfo().Properties()) {
    // Only readability is asked for, not a setter: a read-only property that holds an object is
    // still filled in place, and Store skips the other read-only ones.
    if (!property->Published || !property->IsReadable())
      continue;
    // A value a setter refuses is reported like a text that does not
    // convert; the walk goes on with the next property.
    try {
      if (ReadPublishedProperty(pObject, pReader, *property, property->Name))
        any = true;
    } catch (const Exception&) {
      ReportCurrentException(pReader, property->Name);
    }
  }
  return any;
}

void WritePublishedProperties(const IRttiObject& pObject, IOptionsReaderWriter& pWriter,
                              std::string_view pPrefix) {
  TSectionScope scope(pWriter);
  scope.Enter(pPrefix, TCreationOption::coIfNotExists);
  const TClassInfo& classInfo = pObject.GetClassInfo();
  // The class name is what ReadObjectByClassName uses to create the object again.
  pWriter.WriteObjectType(classInfo.Name);
  for (const TPropertyInfo* property : classInfo.Properties()) {
    if (!property->Published)
      continue;
    // An option that is no longer to be stored is removed and not just skipped, since the old text
    // would be read back next time. Deprecated properties are still read, so their old value
    // reaches the object once and disappears at the next writing.
    if (property->FindAttribute("TVELLDeprecatedAttribute") || !property->IsStored(pObject))
      pWriter.DeleteOption(property->Name);
    else
      WritePublishedProperty(pObject, pWriter, *property, property->Name);
  }
}

bool ReadPublishedProperty(IRttiObject& pObject, IOptionsReaderWriter& pReader,
                           const TPropertyInfo& pProperty, std::string_view pName) {
  // The current value goes along as the starting point. It is what remains for kinds that are not
  // stored, and what gets set again when an object's section is missing.
  TValue value = pProperty.IsReadable() ? pProperty.Get(pObject) : TValue();
  return ReadValue(pReader, pProperty.Type, &pProperty, value, &pObject, pName);
}

void WritePublishedProperty(const IRttiObject& pObject, IOptionsReaderWriter& pWriter,
                            const TPropertyInfo& pProperty, std::string_view pName) {
  if (!pProperty.IsReadable())
    return;
  WriteValue(pWriter, &pProperty, pProperty.Type, pProperty.Get(pObject), &pObject, pName);
}

bool ReadPropertyByName(IRttiObject& pObject, IOptionsReaderWriter& pReader,
                        std::string_view pPropertyName) {
  const TPropertyInfo* property = pObject.GetClassInfo().FindProperty(pPropertyName);
  if (!property)
    return false;
  // Reads under the declared name and not under the spelling of the caller, whose case may differ.
  // Unlike ReadPublishedProperties this does not ask whether the property is published, and
  // exceptions of a setter reach the caller.
  return ReadPublishedProperty(pObject, pReader, *property, property->Name);
}

bool ReadSerializableObject(const TObjectRef& pObject, IOptionsReaderWriter& pReader,
                            std::string_view pName) {
  // An object's own stored form goes before its property table. WriteSerializableObject has to
  // keep the same order, or an object would be read in another form than it was written in.
  if (pObject.Serializable)
    return pObject.Serializable->ReadProperties(pReader, pName);
  if (pObject.Rtti)
    return ReadPublishedProperties(*pObject.Rtti, pReader, pName);
  return false;
}

void WriteSerializableObject(const TObjectRef& pObject, IOptionsReaderWriter& pWriter,
                             std::string_view pName) {
  if (pObject.Serializable)
    pObject.Serializable->WriteProperties(pWriter, pName);
  else if (pObject.Rtti)
    WritePublishedProperties(*pObject.Rtti, pWriter, pName);
}

// ---------------------------------------------------------------------------
// Copying and setting properties.

void AssignProperties(IRttiObject& pDest, const IRttiObject& pSource,
                      bool pRaiseExceptionIfNoPropertyMatched) {
  const TClassInfo& sourceClass = pSource.GetClassInfo();
  bool matched = false;
  for (const TPropertyInfo* property : pDest.GetClassInfo().Properties()) {
    if (!property->Published || !property->IsReadable() ||
        property->FindAttribute("TVELLDeprecatedAttribute"))
      continue;
    const TPropertyInfo* sourceProperty = sourceClass.FindProperty(property->Name);
    if (!sourceProperty || !sourceProperty->IsReadable())
      continue;
    // Set as soon as the names meet, before any conversion. The exception at the end therefore
    // means that no name matched, not that no value was copied.
    matched = true;
    const TTypeKind kind = property->Type->Kind;
    // Objects are handled before the test for a setter, because their content is copied into the
    // object the destination holds and nothing is assigned.
    if (kind == TTypeKind::tkClass || kind == TTypeKind::tkInterface) {
      const TValue destValue = property->Get(pDest);
      const TValue sourceValue = sourceProperty->Get(pSource);
      const TObjectRef* destObject = ObjectOf(destValue);
      const TObjectRef* sourceObject = ObjectOf(sourceValue);
      if (destObject && sourceObject)
        AssignObjectInto(*destObject, *sourceObject);
      continue;
    }
    if (!property->IsWritable())
      continue;
    TValue converted = ConvertForCopy(property->Type, sourceProperty->Get(pSource));
    if (!converted.IsEmpty())
      property->Set(pDest, converted);
  }
  if (!matched && pRaiseExceptionIfNoPropertyMatched)
    throw EInvalidArgumentValue("pSource", sourceClass.Name,
                                "Passed source did not match any properties of this object.");
}

// Objects with Rtti can give a name of their own by overriding GetObjectName, whose default is the
// class name. The others are named by their class.
std::string GetObjectName(const TObjectRef& pObject) {
  if (pObject.Rtti)
    return pObject.Rtti->GetObjectName();
  return ClassNameOfObject(pObject);
}

// The path is a property name or "Object\Property" with one level of nesting. Only the first
// backslash splits it, so in "A\B\C" the property looked up on A is "B\C". Unknown, unreadable or
// read-only properties raise EPropertyError before the text is converted.
void SetPropertyValueFromText(IRttiObject& pObject, std::string_view pPath,
                              std::string_view pValue) {
  IRttiObject* target = &pObject;
  std::string_view name = pPath;
  std::shared_ptr<IRttiObject> holder; // keeps the sub-object alive while it is set
  if (size_t separator = pPath.find('\\'); separator != std::string_view::npos) {
    std::string_view objectName = pPath.substr(0, separator);
    name = pPath.substr(separator + 1, 9999);
    const TPropertyInfo* objectProperty = pObject.GetClassInfo().FindProperty(objectName);
    if (!objectProperty || !objectProperty->IsReadable())
      throw EPropertyError(fmt::format("The given property \"{}\" does not exist", objectName));
    TValue value = objectProperty->Get(pObject);
    const TObjectRef* object = ObjectOf(value);
    if (!object || !object->Rtti)
      throw EPropertyError(
          fmt::format("The property \"{}\" does not hold an object with properties", objectName));
    // The value read above ends with this block. Without this reference a getter that returns a
    // fresh object would leave target pointing to freed memory.
    holder = object->Rtti;
    target = holder.get();
  }
  const TPropertyInfo* property = target->GetClassInfo().FindProperty(name);
  if (!property)
    throw EPropertyError(fmt::format("The given property \"{}\" does not exist", name));
  if (!property->IsWritable())
    throw EPropertyError(fmt::format("The property \"{}\" cannot be set", name));
  // The conversion is finished before the setter runs, so text that cannot be converted leaves the
  // property untouched.
  TValue value = ValueFromText(*property->Type, pValue, pPath);
  try {
    property->Set(*target, value);
  } catch (const EPropertyError&) {
    throw;
  } catch (const EConvertError&) {
    RaiseConvert(pValue, pPath);
  } catch (const EArgumentOutOfRangeException&) {
    RaiseConvert(pValue, pPath);
  }
}

// ---------------------------------------------------------------------------
// Attributes.

namespace {
// Gives null for an unknown name. The attribute queries below turn that into false, null or 0, so
// they cannot tell a missing property from a missing attribute.
const TPropertyInfo* PropertyOf(const IRttiObject& pInstance, std::string_view pPropertyName) {
  return pInstance.GetClassInfo().FindProperty(pPropertyName);
}
} // namespace

bool HasPathReadOnlyAttribute(const IRttiObject& pInstance, std::string_view pPropertyName) {
  const TPropertyInfo* property = PropertyOf(pInstance, pPropertyName);
  return property && property->FindAttribute("TVELLPathReadOnlyAttribute");
}

bool HasPathAttribute(const IRttiObject& pInstance, std::string_view pPropertyName) {
  const TPropertyInfo* property = PropertyOf(pInstance, pPropertyName);
  return property && property->FindAttribute("TVELLPathAttribute");
}

bool HasDeprecatedAttribute(const IRttiObject& pInstance, std::string_view pPropertyName) {
  const TPropertyInfo* property = PropertyOf(pInstance, pPropertyName);
  return property && property->FindAttribute("TVELLDeprecatedAttribute");
}

const TVELLEncryptAttribute* GetEncryptAttribute(const IRttiObject& pInstance,
                                                 std::string_view pPropertyName) {
  const TPropertyInfo* property = PropertyOf(pInstance, pPropertyName);
  if (!property)
    return nullptr;
  // Looks for the attribute by its C++ type, which also finds derived classes, while FindAttribute
  // compares the class name. The result belongs to the property and must not be deleted.
  for (const auto& attribute : property->Attributes)
    if (auto encrypt = dynamic_cast<const TVELLEncryptAttribute*>(attribute.get()))
      return encrypt;
  return nullptr;
}

// Returns 0 for an unknown property, a missing attribute and an attribute that carries no value,
// so a 0 alone does not prove that the attribute is there.
uint32_t GetAttributeValue(const IRttiObject& pInstance, std::string_view pPropertyName,
                           std::string_view pAttributeClass) {
  const TPropertyInfo* property = PropertyOf(pInstance, pPropertyName);
  if (!property)
    return 0;
  for (const auto& attribute : property->Attributes)
    if (attribute && attribute->ClassName() == pAttributeClass)
      if (auto value = dynamic_cast<const TVELLValueAttribute*>(attribute.get()))
        return value->Value();
  return 0;
}

// ---------------------------------------------------------------------------
// Class operations.

bool TRtti::PropertyIsBoolean(const TPropertyInfo& pProperty) {
  // A property without a type description counts as not boolean.
  return pProperty.Type && TypeIsBoolean(*pProperty.Type);
}

bool TRtti::PropertyIsBoolean(const TTypeInfo& pType) {
  return TypeIsBoolean(pType);
}

std::shared_ptr<IRttiObject> TRtti::CreateInstance(const TClassInfo& pClass) {
  // Raises instead of returning null; ReadObjectByClassName relies on this exception to skip
  // classes that cannot be created.
  if (!pClass.Factory)
    throw EInvalidArgumentValue(
        fmt::format("RTTI type \"{}\" does not offer parameterless constructor.", pClass.Name));
  return pClass.Factory();
}

std::shared_ptr<IRttiObject> TRtti::CreateInstance(std::string_view pFullClassName) {
  const TClassInfo* classInfo = TRttiClassRegistry::Find(pFullClassName);
  // A qualified name ("Unit.TClass") finds the class by its own name.
  if (!classInfo)
    if (size_t dot = pFullClassName.rfind('.'); dot != std::string_view::npos)
      classInfo = TRttiClassRegistry::Find(pFullClassName.substr(dot + 1));
  if (!classInfo)
    throw EInvalidArgumentValue(
        "pFullClassName", pFullClassName,
        "Could not find class type with the given name. Note: Unit name has to be included!");
  return CreateInstance(*classInfo);
}

TValue TRtti::GetPropertyValue(const IRttiObject& pObject, std::string_view pPropertyName) {
  const TPropertyInfo* property = pObject.GetClassInfo().FindProperty(pPropertyName);
  // A missing or unreadable property gives the empty value, where SetPropertyValueFromText raises.
  // Callers have to test for it before using the accessors.
  if (!property || !property->IsReadable())
    return {};
  return property->Get(pObject);
}

// Text for display, independent of the locale. Names are used where the type has them, and numbers
// stand in for the rest. An empty value gives an empty string.
std::string TRtti::GetStringFromValue(const TValue& pValue) {
  const TTypeInfo* type = pValue.Type();
  if (!type)
    return {};
  switch (type->Kind) {
  case TTypeKind::tkEnumeration: {
    const int64_t ordinal = pValue.AsOrdinal();
    // The ordinal can come from a stored number without a name, so the range is tested before
    // indexing; such a value appears as its number.
    if (ordinal >= 0 && ordinal < static_cast<int64_t>(type->Identifiers.size()))
      return type->Identifiers[static_cast<size_t>(ordinal)];
    return fmt::format("{}", ordinal);
  }
  case TTypeKind::tkSet: {
    const uint64_t mask = static_cast<uint64_t>(pValue.AsOrdinal());
    std::string text = "[";
    for (size_t bit = 0; bit < 64; ++bit) {
      if (!(mask & (uint64_t{1} << bit)))
        continue;
      if (text.size() > 1)
        text += ',';
      // Bits beyond the identifier list are shown by number: with the names a and b the mask 9
      // gives "[a,3]", from bit 0 and bit 3.
      text += bit < type->Identifiers.size() ? type->Identifiers[bit] : fmt::format("{}", bit);
    }
    return text + "]";
  }
  case TTypeKind::tkChar: {
    std::string text;
    TXMLUtils::AppendUtf8(text, static_cast<char32_t>(pValue.AsOrdinal()));
    return text;
  }
  case TTypeKind::tkInteger:
  case TTypeKind::tkInt64:
    if (!type->IsSigned)
      return fmt::format("{}", static_cast<uint64_t>(pValue.AsOrdinal()));
    return fmt::format("{}", pValue.AsOrdinal());
  case TTypeKind::tkFloat:
    return fmt::format("{}", pValue.AsFloat());
  case TTypeKind::tkString:
    return pValue.AsString();
  case TTypeKind::tkRecord:
    if (auto guid = std::get_if<TGuid>(&pValue.Data()))
      return guid->ToString();
    // Other records have no text form of their own, so the type's name stands for them.
    return type->Name;
  case TTypeKind::tkArray: {
    std::string text = "(";
    for (const TValue& element : pValue.AsArray()) {
      if (text.size() > 1)
        text += ", ";
      // Calls itself for nested arrays, which then appear as "(1, (2, 3))".
      text += GetStringFromValue(element);
    }
    return text + ")";
  }
  case TTypeKind::tkClass:
  case TTypeKind::tkInterface: {
    const TObjectRef& object = pValue.AsObject();
    return object ? "(" + ClassNameOfObject(object) + ")" : std::string("(nil)");
  }
  case TTypeKind::tkUnknown:
  case TTypeKind::tkMethod:
  case TTypeKind::tkPointer:
  case TTypeKind::tkVariant:
    return {};
  }
  return {};
}

} // namespace norvane
