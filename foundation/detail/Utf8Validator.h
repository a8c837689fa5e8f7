// A strict UTF-8 check that can be fed in pieces, for the detection of a
// text's encoding: a file is read as UTF-8 only when all of it is valid.
#pragma once

#include <string_view>

namespace norvane::detail {

/// A strict UTF-8 check fed in pieces (a sequence may span two pieces).
class TUtf8Validator {
public:
  bool Feed(std::string_view pBytes) noexcept {
    for (unsigned char byte : pBytes) {
      if (!fValid)
        return false;
      if (fPending == 0) {
        if (byte < 0x80)
          continue;
        if (byte >= 0xC2 && byte <= 0xDF) {
          fPending = 1;
          fLow = 0x80;
          fHigh = 0xBF;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
          fPending = 2;
          // E0 needs A0..BF (no overlong form), ED needs 80..9F (no surrogate).
          fLow = byte == 0xE0 ? 0xA0 : 0x80;
          fHigh = byte == 0xED ? 0x9F : 0xBF;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
          fPending = 3;
          // F0 needs 90..BF (no overlong form), F4 needs 80..8F (<= U+10FFFF).
          fLow = byte == 0xF0 ? 0x90 : 0x80;
          fHigh = byte == 0xF4 ? 0x8F : 0xBF;
        } else {
          fValid = false;
        }
        continue;
      }
      if (byte < fLow || byte > fHigh) {
        fValid = false;
        continue;
      }
      --fPending;
      fLow = 0x80;
      fHigh = 0xBF;
    }
    return fValid;
  }

  /// True when everything fed was valid and no sequence is left open.
  bool Finish() const noexcept { return fValid && fPending == 0; }

private:
  bool fValid = true;
  int fPending = 0;
  unsigned char fLow = 0x80;
  unsigned char fHigh = 0xBF;
};

} // namespace norvane::detail
