// The old reversible scrambler of secret settings values. It is no protection
// (a 16-bit key and two constants built into the program), so the program
// only reads this form (UnscrambleFromHex); writing it is kept for the tests
// that check old settings still read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvane::detail {

/// The constants of the old form, built into the program. Kept only so that
/// values written by earlier builds can be decoded; never used to protect
/// anything new.
inline constexpr uint32_t cLegacyScrambleMultiplier = 52845;
inline constexpr uint32_t cLegacyScrambleIncrement = 22719;

/// The old form of a value: each byte XOR the key's high byte, the key moved
/// on by the output byte; upper-case hexadecimal, high nibble first.
std::string ScrambleToHex(std::string_view pBytes, uint16_t pKey);

} // namespace norvane::detail
