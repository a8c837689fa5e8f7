// The contract every enumeration of the program keeps so that its values can
// be named in messages, and the one place that builds the message for a value
// a case analysis does not handle.
//
// For an enumeration T, declare beside it (found by argument-dependent lookup):
//   std::string_view EnumTypeName(T);    // "TThreadPriority"
//   std::string_view EnumIdentifier(T);  // "tpHigher"; empty when out of range
#pragma once

#include "platform/Exceptions.h"

#include <cstdint>
#include <initializer_list>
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
  std::string value =
      identifier.empty()
          ? std::to_string(static_cast<long long>(static_cast<std::underlying_type_t<T>>(pValue)))
          : std::string(identifier);
  return UnknownEnumValue(EnumTypeName(pValue), value);
}

/// The same for a record type that stands where an enumeration was expected.
inline EUnknownEnumException UnknownNonEnum(std::string_view pTypeName) {
  return UnknownEnumValue(pTypeName, "Supplied value was not an enum!");
}

} // namespace norvane

namespace norvane {

/// A set of members of the enumeration E (ordinals 0 to 63), one bit per
/// member: the settings' set-valued options and their stored bit masks.
/// A value type.
template <typename E> class TEnumSet {
  static_assert(std::is_enum_v<E>, "TEnumSet holds members of an enumeration");

public:
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> pMembers) {
    for (E member : pMembers)
      Include(member);
  }
  /// The set whose member n is present when bit n of pBits is set.
  static constexpr TEnumSet FromBits(uint64_t pBits) {
    TEnumSet result;
    result.fBits = pBits;
    return result;
  }
  constexpr uint64_t Bits() const { return fBits; }
  constexpr bool Contains(E pMember) const { return (fBits & Bit(pMember)) != 0; }
  constexpr bool Empty() const { return fBits == 0; }
  constexpr TEnumSet& Include(E pMember) {
    fBits |= Bit(pMember);
    return *this;
  }
  constexpr TEnumSet& Exclude(E pMember) {
    fBits &= ~Bit(pMember);
    return *this;
  }
  constexpr bool operator==(const TEnumSet&) const = default;

private:
  static constexpr uint64_t Bit(E pMember) {
    auto ordinal = static_cast<uint64_t>(pMember);
    return ordinal < 64 ? uint64_t{1} << ordinal : 0;
  }
  uint64_t fBits = 0;
};

} // namespace norvane
