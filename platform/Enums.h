// The contract every enumeration of the program keeps so that its values can
// be named in messages, and the one place that builds the message for a value
// a case analysis does not handle.
//
// For an enumeration T, declare beside it (found by argument-dependent lookup):
//   std::string_view EnumTypeName(T);    // "TThreadPriority"
//   std::string_view EnumIdentifier(T);  // "tpHigher"; empty when out of range
#pragma once

#include "platform/Exceptions.h"

#include <string>
#include <string_view>
#include <type_traits>

namespace norvane {

/// The exception for a value of T that a case analysis does not handle:
/// "Unexpected flag found for enum type T: identifier" (the ordinal number
/// when the value is outside the enumeration). The caller raises it.
template <typename T> EUnknownEnumException UnknownEnum(T pValue) {
  static_assert(std::is_enum_v<T>, "use UnknownNonEnum for records");
  std::string_view identifier = EnumIdentifier(pValue);
  std::string value = identifier.empty()
                          ? std::to_string(static_cast<long long>(
                                static_cast<std::underlying_type_t<T>>(pValue)))
                          : std::string(identifier);
  return UnknownEnumValue(EnumTypeName(pValue), value);
}

/// The same for a record type that stands where an enumeration was expected.
inline EUnknownEnumException UnknownNonEnum(std::string_view pTypeName) {
  return UnknownEnumValue(pTypeName, "Supplied value was not an enum!");
}

} // namespace norvane
