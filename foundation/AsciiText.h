// Byte tests of the name matchers over ASCII text: whether a text is ASCII,
// and where a lower-case ASCII needle lies in it, ASCII letter case ignored.
// Sixteen bytes at a time where the processor has SSE2, a long text 32 or
// 64 at a time where it has AVX2 or AVX-512; the matchers take these roads
// only for names whose characters are all ASCII, where a character is a
// byte and folds to a byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvane {

/// ASCII upper case to lower case; every other byte as it is.
constexpr std::array<unsigned char, 256> kAsciiLower = [] {
  std::array<unsigned char, 256> table{};
  for (unsigned i = 0; i < 256; ++i)
    table[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + ('a' - 'A') : i);
  return table;
}();

/// pText with A-Z as a-z; every other byte as it is.
std::string LowerAscii(std::string_view pText);

/// True when every byte of pText is below 0x80.
bool IsAsciiText(std::string_view pText) noexcept;

/// What the bytes of a text say about how its characters fold.
enum class TTextBytes : uint8_t {
  /// Every byte is ASCII: a character is a byte.
  tbAscii,
  /// Bytes beyond ASCII, but none that starts a character which folds to
  /// ASCII: the text's ASCII characters after folding are its ASCII bytes.
  tbNoFoldingToAscii,
  /// A byte that may start such a character.
  tbOther
};

/// The lead bytes of the characters beyond ASCII that simple case folding
/// (lower case of upper case) turns into ASCII letters: U+0130 and U+0131
/// (to "i"), U+017F (to "s") and U+212A, the Kelvin sign (to "k").
inline constexpr unsigned char cFoldsToAsciiLeads[] = {0xC4, 0xC5, 0xE2};

/// Which of the three pText is, in one pass.
TTextBytes ClassifyTextBytes(std::string_view pText) noexcept;

/// How many start positions FindAsciiFolded tries at a time through a long
/// text (a storage chunk of names): sixteen, 32 on processors with AVX2, 64
/// on those with AVX-512 (BW). Every width finds the same positions.
enum class TFoldedSearchWidth : uint8_t { fsw16 = 16, fsw32 = 32, fsw64 = 64 };

/// The width FindAsciiFolded takes: the widest the processor has, unless
/// limited. Thread-safe.
TFoldedSearchWidth GetFoldedSearchWidth() noexcept;
/// Keeps FindAsciiFolded to pWidth at most (never wider than the processor
/// has) and returns the width it took before: for tests and measurements
/// that compare the widths. Thread-safe; a search that runs meanwhile may
/// take either width.
TFoldedSearchWidth LimitFoldedSearchWidth(TFoldedSearchWidth pWidth) noexcept;

/// The first position at or after pFrom where pText, ASCII upper case read
/// as lower case, holds pLowerNeedle (lower-case ASCII bytes); npos when
/// none. An empty needle lies at pFrom (when pFrom <= size). Bytes of 0x80
/// and above in pText equal only themselves.
size_t FindAsciiFolded(std::string_view pText, std::string_view pLowerNeedle,
                       size_t pFrom = 0) noexcept;

/// FindAsciiFolded from the start, in the same pass telling what pText's
/// bytes are when the needle is not found (pBytes; untouched when found).
size_t FindAsciiFoldedClassifying(std::string_view pText, std::string_view pLowerNeedle,
                                  TTextBytes& pBytes) noexcept;

/// The first two bytes of each character beyond ASCII that folds to ASCII
/// (see cFoldsToAsciiLeads): U+0130, U+0131, U+017F, and U+212A's first two
/// (E2 84 also starts other characters).
inline constexpr unsigned char cFoldsToAsciiPairs[][2] = {
    {0xC4, 0xB0}, {0xC4, 0xB1}, {0xC5, 0xBF}, {0xE2, 0x84}};

/// True when pText holds one of the characters beyond ASCII that fold to
/// ASCII (U+0130, U+0131, U+017F, U+212A). An ASCII text is told in one
/// pass sixteen bytes at a time.
bool HasCharFoldingToAscii(std::string_view pText) noexcept;

/// The first position at or after pFrom where pText holds pLowerNeedle (not
/// empty) as FindAsciiFolded finds it, or a pair of cFoldsToAsciiPairs,
/// whichever comes first; npos when neither. For reading many names stored
/// one after another as one text: a name in which neither lies does not
/// hold the needle under simple case folding.
size_t FindAsciiFoldedOrFolding(std::string_view pText, std::string_view pLowerNeedle,
                                size_t pFrom) noexcept;

/// pText at pPosition holds pLowerNeedle, ASCII case ignored (the caller
/// keeps pPosition + pLowerNeedle.size() within pText).
inline bool AsciiFoldedAt(std::string_view pText, size_t pPosition,
                          std::string_view pLowerNeedle) noexcept {
  for (size_t i = 0; i < pLowerNeedle.size(); ++i)
    if (kAsciiLower[static_cast<unsigned char>(pText[pPosition + i])] !=
        static_cast<unsigned char>(pLowerNeedle[i]))
      return false;
  return true;
}

} // namespace norvane
