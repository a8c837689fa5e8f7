// Byte tests over ASCII text (see AsciiText.h).
#include "foundation/AsciiText.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace norvane {

#if defined(__SSE2__)

namespace {

constexpr uintptr_t cPageSize = 4096;

/// Sixteen bytes from pData, of which pAvailable (at least 1) belong to the
/// text. A load that stays within pData's page reads the bytes past the text
/// as they are (a page is mapped whole; the callers mask those lanes), so a
/// short name costs one load and no copy; one that would cross into the
/// next page copies the text's bytes. Its callers read memory that is not
/// theirs only in those masked lanes: the sanitizers are told not to look
/// there (the bytes may be another record that a writer appends meanwhile).
__attribute__((always_inline)) inline __m128i Load16(const unsigned char* pData,
                                                     size_t pAvailable) noexcept {
  if (pAvailable >= 16 || (reinterpret_cast<uintptr_t>(pData) & (cPageSize - 1)) <= cPageSize - 16)
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pData));
  alignas(16) unsigned char buffer[16] = {};
  std::memcpy(buffer, pData, pAvailable);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(buffer));
}

/// The lanes below pCount (1 to 16).
constexpr unsigned LowLanes(size_t pCount) noexcept {
  return pCount >= 16 ? 0xFFFFu : (1u << pCount) - 1u;
}

/// The lanes of pBlock that hold a byte of cFoldsToAsciiLeads.
__attribute__((always_inline)) inline unsigned LeadLanes(__m128i pBlock) noexcept {
  const __m128i lead0 = _mm_set1_epi8(static_cast<char>(cFoldsToAsciiLeads[0]));
  const __m128i lead1 = _mm_set1_epi8(static_cast<char>(cFoldsToAsciiLeads[1]));
  const __m128i lead2 = _mm_set1_epi8(static_cast<char>(cFoldsToAsciiLeads[2]));
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(pBlock, lead0), _mm_cmpeq_epi8(pBlock, lead1)),
                   _mm_cmpeq_epi8(pBlock, lead2))));
}

} // namespace

__attribute__((no_sanitize("address", "thread"))) bool
IsAsciiText(std::string_view pText) noexcept {
  const auto* data = reinterpret_cast<const unsigned char*>(pText.data());
  const size_t size = pText.size();
  for (size_t i = 0; i < size; i += 16) {
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(Load16(data + i, size - i)));
    if ((high & LowLanes(size - i)) != 0)
      return false;
  }
  return true;
}

__attribute__((no_sanitize("address", "thread"))) TTextBytes
ClassifyTextBytes(std::string_view pText) noexcept {
  const auto* data = reinterpret_cast<const unsigned char*>(pText.data());
  const size_t size = pText.size();
  bool high = false;
  for (size_t i = 0; i < size; i += 16) {
    const __m128i block = Load16(data + i, size - i);
    const unsigned lanes = LowLanes(size - i);
    if ((static_cast<unsigned>(_mm_movemask_epi8(block)) & lanes) == 0)
      continue;
    high = true;
    if ((LeadLanes(block) & lanes) != 0)
      return TTextBytes::tbOther;
  }
  return high ? TTextBytes::tbNoFoldingToAscii : TTextBytes::tbAscii;
}

namespace {

/// The needle's first and last bytes in both cases, sixteen times over.
struct TNeedleEnds {
  __m128i FirstLower, FirstUpper, LastLower, LastUpper;

  explicit TNeedleEnds(std::string_view pLowerNeedle) noexcept {
    const auto upper = [](unsigned char pByte) {
      return static_cast<char>(pByte >= 'a' && pByte <= 'z' ? pByte - ('a' - 'A') : pByte);
    };
    const auto first = static_cast<unsigned char>(pLowerNeedle.front());
    const auto last = static_cast<unsigned char>(pLowerNeedle.back());
    FirstLower = _mm_set1_epi8(static_cast<char>(first));
    FirstUpper = _mm_set1_epi8(upper(first));
    LastLower = _mm_set1_epi8(static_cast<char>(last));
    LastUpper = _mm_set1_epi8(upper(last));
  }
  /// The lanes whose head is the first byte and whose tail the last.
  unsigned Agree(__m128i pHeads, __m128i pTails) const noexcept {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
        _mm_or_si128(_mm_cmpeq_epi8(pHeads, FirstLower), _mm_cmpeq_epi8(pHeads, FirstUpper)),
        _mm_or_si128(_mm_cmpeq_epi8(pTails, LastLower), _mm_cmpeq_epi8(pTails, LastUpper)))));
  }
};

/// The first of the start positions pBase + lane of pCandidates (whose
/// first and last bytes agree) where the rest of the needle holds too; npos
/// when none.
template <typename TLanes>
__attribute__((always_inline)) inline size_t
FirstHolding(std::string_view pText, std::string_view pLowerNeedle, size_t pBase,
             TLanes pCandidates) noexcept {
  const size_t length = pLowerNeedle.size();
  while (pCandidates != 0) {
    const size_t position = pBase + static_cast<size_t>(std::countr_zero(pCandidates));
    if (length <= 2 || AsciiFoldedAt(pText.substr(1), position, pLowerNeedle.substr(1, length - 2)))
      return position;
    pCandidates &= pCandidates - 1;
  }
  return std::string_view::npos;
}

// The needle's first and last bytes (either case) are looked for sixteen
// start positions at a time; only positions where both agree are compared
// whole. With tClassify the same loads also tell the text's bytes (they
// cover every byte when the caller keeps the needle short enough, see
// FindAsciiFoldedClassifying), in pBytes when the needle is not found.
template <bool tClassify>
__attribute__((always_inline)) inline size_t FindFolded(std::string_view pText,
                                                        std::string_view pLowerNeedle, size_t pFrom,
                                                        TTextBytes* pBytes) noexcept {
  const size_t size = pText.size();
  const size_t length = pLowerNeedle.size();
  const auto* data = reinterpret_cast<const unsigned char*>(pText.data());
  const TNeedleEnds ends(pLowerNeedle);
  bool high = false;
  bool folding = false;
  const size_t lastStart = size - length;
  for (size_t i = pFrom; i <= lastStart; i += 16) {
    const size_t tail = i + length - 1;
    const __m128i heads = Load16(data + i, size - i);
    const __m128i tails = Load16(data + tail, size - tail);
    if constexpr (tClassify) {
      const unsigned headLanes = LowLanes(size - i);
      const unsigned tailLanes = LowLanes(size - tail);
      if (((static_cast<unsigned>(_mm_movemask_epi8(heads)) & headLanes) |
           (static_cast<unsigned>(_mm_movemask_epi8(tails)) & tailLanes)) != 0) {
        high = true;
        folding =
            folding || (LeadLanes(heads) & headLanes) != 0 || (LeadLanes(tails) & tailLanes) != 0;
      }
    }
    const size_t found =
        FirstHolding(pText, pLowerNeedle, i,
                     static_cast<uint32_t>(ends.Agree(heads, tails) & LowLanes(lastStart - i + 1)));
    if (found != std::string_view::npos)
      return found;
  }
  if constexpr (tClassify)
    *pBytes = folding ? TTextBytes::tbOther
              : high  ? TTextBytes::tbNoFoldingToAscii
                      : TTextBytes::tbAscii;
  return std::string_view::npos;
}

#if defined(__x86_64__)
/// The four bytes of the needle the wide searches compare at every start
/// position, and the case bit of each: a letter's two cases differ in bit 5
/// alone, so with it set they compare as one.
struct TNeedleProbes {
  /// The first and last bytes, and one from the middle (the first when the
  /// needle is shorter than three): in a storage chunk's names the first
  /// and last bytes of a word agree often, and every such place costs a
  /// whole comparison. And the second byte of a longer needle: a name's
  /// letters agree with three bytes of a word often enough that the branch
  /// on the agreement is mispredicted; with four, rarely.
  size_t Middle, Second, Last;
  char First, MiddleByte, SecondByte, LastByte;
  char FirstCase, MiddleCase, SecondCase, LastCase;

  explicit TNeedleProbes(std::string_view pLowerNeedle) noexcept {
    const size_t length = pLowerNeedle.size();
    Middle = length >= 3 ? length / 2 : 0;
    Second = length >= 4 ? 1 : Middle;
    Last = length - 1;
    auto caseBit = [](char pByte) {
      return static_cast<char>(pByte >= 'a' && pByte <= 'z' ? 0x20 : 0);
    };
    First = pLowerNeedle.front();
    MiddleByte = pLowerNeedle[Middle];
    SecondByte = pLowerNeedle[Second];
    LastByte = pLowerNeedle.back();
    FirstCase = caseBit(First);
    MiddleCase = caseBit(MiddleByte);
    SecondCase = caseBit(SecondByte);
    LastCase = caseBit(LastByte);
  }
};

TFoldedSearchWidth WidestOfProcessor() noexcept {
  // The checks include whether the system keeps the wide registers.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
    return TFoldedSearchWidth::fsw64;
  if (__builtin_cpu_supports("avx2"))
    return TFoldedSearchWidth::fsw32;
  return TFoldedSearchWidth::fsw16;
}

/// FindFolded over the positions from pFrom whose 32 heads and tails lie
/// within the text; pNext receives where the caller goes on when none held
/// the needle.
__attribute__((target("avx2"), no_sanitize("address", "thread"))) size_t
FindFolded32(std::string_view pText, std::string_view pLowerNeedle, size_t pFrom,
             size_t& pNext) noexcept {
  const size_t size = pText.size();
  const auto* data = reinterpret_cast<const unsigned char*>(pText.data());
  const TNeedleProbes probes(pLowerNeedle);
  const __m256i first = _mm256_set1_epi8(probes.First);
  const __m256i firstCase = _mm256_set1_epi8(probes.FirstCase);
  const __m256i last = _mm256_set1_epi8(probes.LastByte);
  const __m256i lastCase = _mm256_set1_epi8(probes.LastCase);
  const __m256i middles = _mm256_set1_epi8(probes.MiddleByte);
  const __m256i middleCase = _mm256_set1_epi8(probes.MiddleCase);
  const __m256i seconds = _mm256_set1_epi8(probes.SecondByte);
  const __m256i secondCase = _mm256_set1_epi8(probes.SecondCase);
  size_t i = pFrom;
  for (; i + 32 + probes.Last <= size; i += 32) {
    const __m256i heads = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i tails =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + probes.Last));
    const __m256i centres =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + probes.Middle));
    const __m256i nexts =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + probes.Second));
    const __m256i both = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(heads, firstCase), first),
                         _mm256_cmpeq_epi8(_mm256_or_si256(tails, lastCase), last)),
        _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(centres, middleCase), middles),
                         _mm256_cmpeq_epi8(_mm256_or_si256(nexts, secondCase), seconds)));
    const size_t found =
        FirstHolding(pText, pLowerNeedle, i, static_cast<uint32_t>(_mm256_movemask_epi8(both)));
    if (found != std::string_view::npos)
      return found;
  }
  pNext = i;
  return std::string_view::npos;
}

/// FindFolded32 with 64 positions at a time: each probe's comparison goes
/// into a mask register, and each after the first compares only where the
/// ones before agreed, so that the loop has half the instructions.
__attribute__((target("avx512f,avx512bw"), no_sanitize("address", "thread"))) size_t
FindFolded64(std::string_view pText, std::string_view pLowerNeedle, size_t pFrom,
             size_t& pNext) noexcept {
  const size_t size = pText.size();
  const auto* data = reinterpret_cast<const unsigned char*>(pText.data());
  const TNeedleProbes probes(pLowerNeedle);
  const __m512i first = _mm512_set1_epi8(probes.First);
  const __m512i firstCase = _mm512_set1_epi8(probes.FirstCase);
  const __m512i last = _mm512_set1_epi8(probes.LastByte);
  const __m512i lastCase = _mm512_set1_epi8(probes.LastCase);
  const __m512i middles = _mm512_set1_epi8(probes.MiddleByte);
  const __m512i middleCase = _mm512_set1_epi8(probes.MiddleCase);
  const __m512i seconds = _mm512_set1_epi8(probes.SecondByte);
  const __m512i secondCase = _mm512_set1_epi8(probes.SecondCase);
  size_t i = pFrom;
  for (; i + 64 + probes.Last <= size; i += 64) {
    const __m512i heads = _mm512_loadu_si512(data + i);
    const __m512i tails = _mm512_loadu_si512(data + i + probes.Last);
    const __m512i centres = _mm512_loadu_si512(data + i + probes.Middle);
    const __m512i nexts = _mm512_loadu_si512(data + i + probes.Second);
    __mmask64 both = _mm512_cmpeq_epi8_mask(_mm512_or_si512(heads, firstCase), first);
    both = _mm512_mask_cmpeq_epi8_mask(both, _mm512_or_si512(tails, lastCase), last);
    both = _mm512_mask_cmpeq_epi8_mask(both, _mm512_or_si512(centres, middleCase), middles);
    both = _mm512_mask_cmpeq_epi8_mask(both, _mm512_or_si512(nexts, secondCase), seconds);
    if (both == 0)
      continue;
    const size_t found = FirstHolding(pText, pLowerNeedle, i, static_cast<uint64_t>(both));
    if (found != std::string_view::npos)
      return found;
  }
  pNext = i;
  return std::string_view::npos;
}
#else
TFoldedSearchWidth WidestOfProcessor() noexcept {
  return TFoldedSearchWidth::fsw16;
}
#endif

/// The width FindAsciiFolded takes (LimitFoldedSearchWidth).
std::atomic<TFoldedSearchWidth>& SearchWidth() noexcept {
  static std::atomic<TFoldedSearchWidth> width{WidestOfProcessor()};
  return width;
}

} // namespace

TFoldedSearchWidth GetFoldedSearchWidth() noexcept {
  return SearchWidth().load(std::memory_order_relaxed);
}

TFoldedSearchWidth LimitFoldedSearchWidth(TFoldedSearchWidth pWidth) noexcept {
  return SearchWidth().exchange(std::min(pWidth, WidestOfProcessor()), std::memory_order_relaxed);
}

__attribute__((no_sanitize("address", "thread"))) size_t
FindAsciiFolded(std::string_view pText, std::string_view pLowerNeedle, size_t pFrom) noexcept {
  if (pFrom > pText.size() || pText.size() - pFrom < pLowerNeedle.size())
    return std::string_view::npos;
  if (pLowerNeedle.empty())
    return pFrom;
#if defined(__x86_64__)
  // A long text (a storage chunk of names) is taken as many start
  // positions at a time as the processor compares; the rest of it, and
  // every short one, goes the sixteen-byte way.
  if (pText.size() - pFrom >= 128) {
    const TFoldedSearchWidth width = GetFoldedSearchWidth();
    if (width != TFoldedSearchWidth::fsw16) {
      size_t next = pFrom;
      const size_t found = width == TFoldedSearchWidth::fsw64
                               ? FindFolded64(pText, pLowerNeedle, pFrom, next)
                               : FindFolded32(pText, pLowerNeedle, pFrom, next);
      if (found != std::string_view::npos || next > pText.size() - pLowerNeedle.size())
        return found;
      pFrom = next;
    }
  }
#endif
  return FindFolded<false>(pText, pLowerNeedle, pFrom, nullptr);
}

__attribute__((no_sanitize("address", "thread"))) size_t
FindAsciiFoldedClassifying(std::string_view pText, std::string_view pLowerNeedle,
                           TTextBytes& pBytes) noexcept {
  const size_t size = pText.size();
  const size_t length = pLowerNeedle.size();
  // The loads of the search cover every byte of the text unless a long
  // needle leaves a gap between the first and last bytes' loads.
  if (length == 0 || size < length || (size > 16 && size + 2 < 2 * length)) {
    const size_t found = FindAsciiFolded(pText, pLowerNeedle);
    if (found == std::string_view::npos)
      pBytes = ClassifyTextBytes(pText);
    return found;
  }
  return FindFolded<true>(pText, pLowerNeedle, 0, &pBytes);
}

__attribute__((no_sanitize("address", "thread"))) size_t
FindAsciiFoldedOrFolding(std::string_view pText, std::string_view pLowerNeedle,
                         size_t pFrom) noexcept {
  const size_t size = pText.size();
  const size_t length = pLowerNeedle.size();
  const auto* data = reinterpret_cast<const unsigned char*>(pText.data());
  const TNeedleEnds ends(pLowerNeedle);
  const __m128i leadC4 = _mm_set1_epi8(static_cast<char>(0xC4));
  const __m128i leadC5 = _mm_set1_epi8(static_cast<char>(0xC5));
  const __m128i leadE2 = _mm_set1_epi8(static_cast<char>(0xE2));
  const __m128i oneBit = _mm_set1_epi8(1);
  const __m128i nextB1 = _mm_set1_epi8(static_cast<char>(0xB1));
  const __m128i nextBF = _mm_set1_epi8(static_cast<char>(0xBF));
  const __m128i next84 = _mm_set1_epi8(static_cast<char>(0x84));
  // The first size - length + 1 positions may start the needle; a pair
  // starts at any position but the last.
  const size_t starts = size >= length ? size - length + 1 : 0;
  for (size_t i = pFrom; i < size; i += 16) {
    const __m128i heads = Load16(data + i, size - i);
    unsigned candidates = 0;
    if (i + 1 < size) {
      const __m128i nexts = Load16(data + i + 1, size - i - 1);
      const __m128i pairs = _mm_or_si128(
          _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(heads, leadC4),
                                     _mm_cmpeq_epi8(_mm_or_si128(nexts, oneBit), nextB1)),
                       _mm_and_si128(_mm_cmpeq_epi8(heads, leadC5), _mm_cmpeq_epi8(nexts, nextBF))),
          _mm_and_si128(_mm_cmpeq_epi8(heads, leadE2), _mm_cmpeq_epi8(nexts, next84)));
      candidates = static_cast<unsigned>(_mm_movemask_epi8(pairs)) & LowLanes(size - i - 1);
    }
    if (i < starts) {
      const size_t tail = i + length - 1;
      const __m128i tails = Load16(data + tail, size - tail);
      const size_t found =
          FirstHolding(pText, pLowerNeedle, i,
                       static_cast<uint32_t>(ends.Agree(heads, tails) & LowLanes(starts - i)));
      if (found != std::string_view::npos)
        candidates |= 1u << (found - i);
    }
    if (candidates != 0)
      return i + static_cast<size_t>(__builtin_ctz(candidates));
  }
  return std::string_view::npos;
}

#else

TFoldedSearchWidth GetFoldedSearchWidth() noexcept {
  return TFoldedSearchWidth::fsw16;
}

TFoldedSearchWidth LimitFoldedSearchWidth(TFoldedSearchWidth) noexcept {
  return TFoldedSearchWidth::fsw16;
}

bool IsAsciiText(std::string_view pText) noexcept {
  uint64_t any = 0;
  const char* data = pText.data();
  size_t size = pText.size();
  for (; size >= 8; data += 8, size -= 8) {
    uint64_t word;
    std::memcpy(&word, data, 8);
    any |= word;
  }
  for (; size > 0; --size)
    any |= static_cast<unsigned char>(*data++);
  return (any & 0x8080808080808080ull) == 0;
}

TTextBytes ClassifyTextBytes(std::string_view pText) noexcept {
  bool high = false;
  for (const char character : pText) {
    const auto byte = static_cast<unsigned char>(character);
    if (byte < 0x80)
      continue;
    high = true;
    for (const unsigned char lead : cFoldsToAsciiLeads)
      if (byte == lead)
        return TTextBytes::tbOther;
  }
  return high ? TTextBytes::tbNoFoldingToAscii : TTextBytes::tbAscii;
}

size_t FindAsciiFolded(std::string_view pText, std::string_view pLowerNeedle,
                       size_t pFrom) noexcept {
  if (pFrom > pText.size() || pText.size() - pFrom < pLowerNeedle.size())
    return std::string_view::npos;
  for (size_t i = pFrom; i + pLowerNeedle.size() <= pText.size(); ++i)
    if (AsciiFoldedAt(pText, i, pLowerNeedle))
      return i;
  return std::string_view::npos;
}

size_t FindAsciiFoldedClassifying(std::string_view pText, std::string_view pLowerNeedle,
                                  TTextBytes& pBytes) noexcept {
  const size_t found = FindAsciiFolded(pText, pLowerNeedle);
  if (found == std::string_view::npos)
    pBytes = ClassifyTextBytes(pText);
  return found;
}

size_t FindAsciiFoldedOrFolding(std::string_view pText, std::string_view pLowerNeedle,
                                size_t pFrom) noexcept {
  for (size_t i = pFrom; i < pText.size(); ++i) {
    if (i + 1 < pText.size())
      for (const auto& pair : cFoldsToAsciiPairs)
        if (static_cast<unsigned char>(pText[i]) == pair[0] &&
            static_cast<unsigned char>(pText[i + 1]) == pair[1])
          return i;
    if (i + pLowerNeedle.size() <= pText.size() && AsciiFoldedAt(pText, i, pLowerNeedle))
      return i;
  }
  return std::string_view::npos;
}

#endif

bool HasCharFoldingToAscii(std::string_view pText) noexcept {
  if (IsAsciiText(pText))
    return false;
  for (size_t i = 0; i + 1 < pText.size(); ++i)
    for (const auto& pair : cFoldsToAsciiPairs)
      if (static_cast<unsigned char>(pText[i]) == pair[0] &&
          static_cast<unsigned char>(pText[i + 1]) == pair[1] &&
          // E2 84 starts U+2100 to U+213F; of those only U+212A folds.
          (pair[0] != 0xE2 ||
           (i + 2 < pText.size() && static_cast<unsigned char>(pText[i + 2]) == 0xAA)))
        return true;
  return false;
}

std::string LowerAscii(std::string_view pText) {
  std::string result(pText);
  for (char& c : result)
    c = static_cast<char>(kAsciiLower[static_cast<unsigned char>(c)]);
  return result;
}

} // namespace norvane
