// The program's natural ("logical") order of names: runs of digits compare by
// their value, letters without case, and names that this leaves equal are
// ordered by their bytes, so that every sort of names is deterministic.
#pragma once

#include <string>
#include <string_view>

namespace norvane {

/// Natural order of two texts (UTF-8; bytes that are no UTF-8 are kept as
/// characters of their own that sort after every code point).
///
/// Primary rule: the texts are read as a sequence of tokens, a run of ASCII
/// digits or one character. Two digit runs compare by value (leading zeros do
/// not count; runs of any length, no overflow); two characters compare by
/// their case-folded code point (utf8proc simple folding); a digit run and a
/// character compare as the digit '0' against that character (so digits sit
/// between "/" and ":" as in the character table). A text that is the start
/// of the other comes first.
/// When the primary rule finds the texts equal ("a01" and "A1"), their bytes
/// decide, so the result is 0 only for identical texts: a total order.
/// Returns -1, 0 or 1. Pure; thread-safe; never raises.
int CompareTextNatural(std::string_view pA, std::string_view pB) noexcept;

/// The primary rule of CompareTextNatural alone: 0 for texts that differ only
/// in letter case or leading zeros. -1, 0 or 1. Pure; thread-safe.
int CompareTextNaturalIgnoringTies(std::string_view pA, std::string_view pB) noexcept;

/// The key of the character at pPos, which moves behind it: the case-folded
/// code point, or for a byte that does not start a valid UTF-8 sequence a
/// value above Unicode (it then counts as one character of its own). Sort
/// keys that must order as CompareTextNatural are built from it.
char32_t NextCharacterKey(std::string_view pText, size_t& pPos) noexcept;

/// Appends the natural-order key of pText: bytes whose order (as unsigned
/// bytes, a key before the longer keys it begins) is that of
/// CompareTextNatural, for sorts that compare keys instead of texts.
void AppendNaturalKey(std::string_view pText, std::string& pKey);
/// The two parts of AppendNaturalKey, whose concatenation it is: the folded
/// tokens with their end mark (no such part begins another one, so ordering
/// by it and then by the rest gives the whole key's order), and the text's
/// own bytes with a zero, which break the tie of texts that fold alike.
void AppendNaturalKeyTokens(std::string_view pText, std::string& pKey);
void AppendNaturalKeyTie(std::string_view pText, std::string& pKey);

} // namespace norvane
