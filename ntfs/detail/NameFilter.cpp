// The trigram filter of one storage chunk's names (see NameFilter.h).
#include "ntfs/detail/NameFilter.h"

#include "foundation/AsciiText.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace norvane::detail {

namespace {

constexpr size_t cMinBits = 512;
/// The most bits a filter has (a chunk of 64 KB; BitOf takes no more).
constexpr size_t cMaxBits = size_t{1} << 15;

/// The bit of a trigram (its three characters in the low three bytes, the
/// first lowest) in a filter of pMask + 1 bits (a power of two, 2^15 at
/// most): of the top 15 bits of its 64-bit product with a constant, taken
/// by a mask rather than a shift by the filter's size (a trigram fewer
/// instructions). The product of 32 bits mixed the top byte, the third
/// character, too little: among /usr's names, trigrams absent from a chunk
/// passed its filter half as often again as its share of bits set.
inline uint32_t BitOf(uint32_t pTrigram, uint32_t pMask) noexcept {
  return static_cast<uint32_t>((uint64_t{pTrigram} * 0x9E3779B97F4A7C15ULL) >> 49) & pMask;
}

inline uint32_t MaskOf(const uint64_t* pWords) noexcept {
  return (uint32_t{1} << pWords[0]) - 1;
}

inline void Set(uint64_t* pWords, uint32_t pBit) noexcept {
  pWords[1 + (pBit >> 6)] |= uint64_t{1} << (pBit & 63);
}

inline bool IsSet(const uint64_t* pWords, uint32_t pBit) noexcept {
  return ((pWords[1 + (pBit >> 6)] >> (pBit & 63)) & 1) != 0;
}

} // namespace

size_t TNameFilter::WordsFor(size_t pChunkSize) noexcept {
  return 1 + std::min(std::bit_floor(std::max(pChunkSize / 2, cMinBits)), cMaxBits) / 64;
}

void TNameFilter::Clear(uint64_t* pWords, size_t pChunkSize) noexcept {
  const size_t words = WordsFor(pChunkSize);
  std::memset(pWords, 0, words * sizeof(uint64_t));
  pWords[0] = static_cast<uint64_t>(std::countr_zero((words - 1) * 64));
}

namespace {

/// Whether the pLength bytes at pText are all ASCII. pBefore bytes before
/// pText belong to the same name: with them a last word that overlaps the
/// one before stands in for a loop over the last bytes (a non-ASCII byte
/// among them only sends the name to the slower walk, which gives the same
/// bits).
inline bool IsAscii(const unsigned char* pText, size_t pLength, size_t pBefore) noexcept {
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= pLength; i += 8) {
    uint64_t word;
    std::memcpy(&word, pText + i, sizeof(word));
    any |= word;
  }
  if (i < pLength) {
    if (pLength + pBefore >= 8) {
      uint64_t last;
      std::memcpy(&last, pText + pLength - 8, sizeof(last));
      any |= last;
    } else {
      for (; i < pLength; ++i)
        any |= pText[i];
    }
  }
  return (any & 0x8080808080808080ULL) == 0;
}

/// The position of the first byte in which the words pA and pB differ.
inline size_t FirstDifference(uint64_t pA, uint64_t pB) noexcept {
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<size_t>(std::countr_zero(pA ^ pB)) / 8;
  else
    return static_cast<size_t>(std::countl_zero(pA ^ pB)) / 8;
}

/// The number of bytes pA and pB begin with alike (of pLength at most,
/// both at least that long). The last bytes are compared as one word
/// ending at pLength, which overlaps bytes found alike before.
inline size_t CommonBeginning(const unsigned char* pA, const unsigned char* pB,
                              size_t pLength) noexcept {
  size_t i = 0;
  for (; i + 8 <= pLength; i += 8) {
    uint64_t a;
    uint64_t b;
    std::memcpy(&a, pA + i, sizeof(a));
    std::memcpy(&b, pB + i, sizeof(b));
    if (a != b)
      return i + FirstDifference(a, b);
  }
  if (i == pLength)
    return i;
  if (pLength >= 8) {
    uint64_t a;
    uint64_t b;
    std::memcpy(&a, pA + pLength - 8, sizeof(a));
    std::memcpy(&b, pB + pLength - 8, sizeof(b));
    return a == b ? pLength : pLength - 8 + FirstDifference(a, b);
  }
  while (i < pLength && pA[i] == pB[i])
    ++i;
  return i;
}

/// TNameFilter::AddName; cKnownAscii: pName is all ASCII.
template <bool cKnownAscii>
inline void AddTrigrams(uint64_t* pWords, std::string_view pName,
                        std::string_view pPrevious) noexcept {
  const uint32_t mask = MaskOf(pWords);
  const auto* name = reinterpret_cast<const unsigned char*>(pName.data());
  const size_t length = pName.size();
  if (length < 3)
    return; // no trigram (a run that a character beyond ASCII breaks is shorter still)
  // The trigrams that end inside the beginning shared with pPrevious are in
  // the filter already: the first new one ends at the first byte that
  // differs.
  const auto* previous = reinterpret_cast<const unsigned char*>(pPrevious.data());
  const size_t common = CommonBeginning(name, previous, std::min(length, pPrevious.size()));
  size_t i = common >= 2 ? common - 2 : 0;
  if (i + 2 >= length)
    return; // pName begins pPrevious: every trigram is there
  // Only the bytes of the new trigrams need to be ASCII: each of those
  // trigrams is then its three bytes, as the character walk below would
  // make it (a character beyond ASCII before them lies in the shared
  // beginning, whose trigrams the name before set).
  if (cKnownAscii || IsAscii(name + i, length - i, i)) {
    // Most names: each trigram from its three bytes, the two before the
    // next one held in the window's upper bytes.
    uint32_t window =
        (uint32_t{kAsciiLower[name[i]]} << 8) | (uint32_t{kAsciiLower[name[i + 1]]} << 16);
    for (i += 2; i < length; ++i) {
      window = (window >> 8) | (uint32_t{kAsciiLower[name[i]]} << 16);
      Set(pWords, BitOf(window, mask));
    }
    return;
  }
  if constexpr (cKnownAscii)
    return;
  uint32_t window = 0;
  unsigned held = 0;
  for (i = 0; i < length;) {
    const unsigned char c = name[i];
    unsigned char folded;
    // The characters of cFoldsToAsciiPairs count as the letter they fold
    // to; any other character beyond ASCII ends the run (no ASCII text
    // spans it).
    if (c < 0x80) {
      folded = kAsciiLower[c];
      ++i;
    } else if (c == 0xC4 && i + 1 < length && (name[i + 1] == 0xB0 || name[i + 1] == 0xB1)) {
      folded = 'i'; // U+0130, U+0131
      i += 2;
    } else if (c == 0xC5 && i + 1 < length && name[i + 1] == 0xBF) {
      folded = 's'; // U+017F
      i += 2;
    } else if (c == 0xE2 && i + 2 < length && name[i + 1] == 0x84 && name[i + 2] == 0xAA) {
      folded = 'k'; // U+212A
      i += 3;
    } else {
      held = 0;
      ++i;
      continue;
    }
    window = (window >> 8) | (uint32_t{folded} << 16);
    if (++held >= 3)
      Set(pWords, BitOf(window, mask));
  }
}

} // namespace

void TNameFilter::AddName(uint64_t* pWords, std::string_view pName,
                          std::string_view pPrevious) noexcept {
  AddTrigrams<false>(pWords, pName, pPrevious);
}

void TNameFilter::AddAsciiName(uint64_t* pWords, std::string_view pName,
                               std::string_view pPrevious) noexcept {
  AddTrigrams<true>(pWords, pName, pPrevious);
}

bool TNameFilter::MayHold(const uint64_t* pWords, std::string_view pLowerText) noexcept {
  if (pLowerText.size() < cShortestText)
    return true;
  const uint32_t mask = MaskOf(pWords);
  uint32_t window = 0;
  for (size_t i = 0; i < pLowerText.size(); ++i) {
    const auto c = static_cast<unsigned char>(pLowerText[i]);
    if (c >= 0x80)
      return true;
    window = (window >> 8) | (uint32_t{kAsciiLower[c]} << 16);
    if (i >= 2 && !IsSet(pWords, BitOf(window, mask)))
      return false;
  }
  return true;
}

} // namespace norvane::detail
