// TGuid: the 128-bit identifier that names interfaces, presenters and stored
// keys, with its registry text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
// Interfaces carry theirs as `static constexpr TGuid IID{"{...}"};`.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

namespace detail {
/// Not constexpr on purpose: reaching it while a literal TGuid is evaluated at
/// compile time makes the bad literal a compile error.
void GuidLiteralIsMalformed();
} // namespace detail

/// A GUID in the field layout of the platform (Data1..Data4). Comparison is
/// by value, field by field (Data1 first), which is also the order of sets
/// and maps keyed by GUID. A value type: thread-safe as any plain struct.
struct TGuid {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  std::array<uint8_t, 8> Data4{};

  /// The empty GUID {00000000-0000-0000-0000-000000000000}.
  constexpr TGuid() = default;

  constexpr TGuid(uint32_t pData1, uint16_t pData2, uint16_t pData3,
                  const std::array<uint8_t, 8>& pData4)
      : Data1(pData1), Data2(pData2), Data3(pData3), Data4(pData4) {}

  /// A GUID from a braced literal, evaluated at compile time: a malformed
  /// literal does not compile. For run-time text use Parse or TryParse.
  consteval TGuid(const char (&pLiteral)[39]) {
    std::optional<TGuid> parsed = TryParse(std::string_view(pLiteral, 38));
    if (!parsed)
      detail::GuidLiteralIsMalformed();
    *this = *parsed;
  }

  /// Reads the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hex
  /// digits in either case. Only that form is accepted: exactly 38
  /// characters, braces required, no surrounding blanks. The form without
  /// braces is rejected, so that every text read back as a GUID is the text
  /// the program writes (stored keys compare as text elsewhere).
  /// Returns nullopt for anything else; reads only inside pText.
  static constexpr std::optional<TGuid> TryParse(std::string_view pText) noexcept;

  /// Like TryParse, but raises EConvertError "'<text>' is not a valid GUID
  /// value" for text that is not a GUID.
  static TGuid Parse(std::string_view pText);

  /// A new random GUID (version 4, RFC 4122 variant) from the kernel's
  /// random source. Thread-safe. Raises EOSError if no random bytes can be had.
  static TGuid NewGuid();

  /// The registry form, upper-case, with braces.
  std::string ToString() const;

  constexpr bool IsEmpty() const noexcept { return *this == TGuid(); }

  constexpr bool operator==(const TGuid&) const = default;
  constexpr std::strong_ordering operator<=>(const TGuid&) const = default;

private:
  static constexpr int HexValue(char pChar) noexcept {
    if (pChar >= '0' && pChar <= '9')
      return pChar - '0';
    if (pChar >= 'a' && pChar <= 'f')
      return pChar - 'a' + 10;
    if (pChar >= 'A' && pChar <= 'F')
      return pChar - 'A' + 10;
    return -1;
  }

  /// Reads pCount hex digits from pText at pPos; false on a non-digit.
  static constexpr bool ReadHex(std::string_view pText, size_t pPos, size_t pCount,
                                uint64_t& pValue) noexcept {
    pValue = 0;
    for (size_t i = 0; i < pCount; ++i) {
      int digit = HexValue(pText[pPos + i]);
      if (digit < 0)
        return false;
      pValue = (pValue << 4) | static_cast<uint64_t>(digit);
    }
    return true;
  }
};

constexpr std::optional<TGuid> TGuid::TryParse(std::string_view pText) noexcept {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  // 0        9    14   19   24           37
  if (pText.size() != 38 || pText[0] != '{' || pText[37] != '}' || pText[9] != '-' ||
      pText[14] != '-' || pText[19] != '-' || pText[24] != '-')
    return std::nullopt;
  TGuid result;
  uint64_t value = 0;
  if (!ReadHex(pText, 1, 8, value))
    return std::nullopt;
  result.Data1 = static_cast<uint32_t>(value);
  if (!ReadHex(pText, 10, 4, value))
    return std::nullopt;
  result.Data2 = static_cast<uint16_t>(value);
  if (!ReadHex(pText, 15, 4, value))
    return std::nullopt;
  result.Data3 = static_cast<uint16_t>(value);
  // Data4: two bytes before the last dash, six after it.
  constexpr size_t kBytePositions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < 8; ++i) {
    if (!ReadHex(pText, kBytePositions[i], 2, value))
      return std::nullopt;
    result.Data4[i] = static_cast<uint8_t>(value);
  }
  return result;
}

} // namespace norvane

template <> struct std::hash<norvane::TGuid> {
  size_t operator()(const norvane::TGuid& pGuid) const noexcept {
    uint64_t high = (uint64_t{pGuid.Data1} << 32) | (uint64_t{pGuid.Data2} << 16) | pGuid.Data3;
    uint64_t low = 0;
    for (uint8_t byte : pGuid.Data4)
      low = (low << 8) | byte;
    // Mix both halves so GUIDs that differ only in Data4 spread too.
    uint64_t h = high * 0x9E3779B97F4A7C15ull ^ (low + 0x632BE59BD9B4E019ull + (high << 6));
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return static_cast<size_t>(h);
  }
};
