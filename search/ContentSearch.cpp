// The plain content search over windows, snippets and content regular
// expressions (see ContentSearch.h).
#include "search/ContentSearch.h"

#include "foundation/Exceptions.h"
#include "foundation/FileMask.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "search/detail/ContentText.h"
#include "services/Debug.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <algorithm>
#include <bit>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <limits>
#include <new>
#include <pcre2.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norvane {

std::string_view EnumTypeName(TOpenMode) {
  return "TOpenMode";
}

std::string_view EnumIdentifier(TOpenMode pValue) {
  switch (pValue) {
  case TOpenMode::omStream:
    return "omStream";
  case TOpenMode::omMMFile:
    return "omMMFile";
  }
  return {};
}

namespace {

using detail::AnsiUpperTable;
using detail::Utf16UpperTable;

constexpr size_t cByteSkipSize = 256;
constexpr size_t cUnitSkipSize = 65536;

bool IsUtf16(const TEncoding* pEncoding) noexcept {
  return pEncoding == TEncoding::Unicode() || pEncoding == TEncoding::BigEndianUnicode();
}

bool IsUtf8(const TEncoding* pEncoding) noexcept {
  return pEncoding == TEncoding::UTF8() || pEncoding == GetUTF8EncodingNoBOM();
}

/// The search a parameter record runs.
enum class TKernel : uint8_t { kBytes, kUtf16LE, kUtf16BE, kUtf8Decoded };

TKernel KernelOf(const TSearchParams& pParams) noexcept {
  if (pParams.Encoding == TEncoding::Unicode())
    return TKernel::kUtf16LE;
  if (pParams.Encoding == TEncoding::BigEndianUnicode())
    return TKernel::kUtf16BE;
  if (pParams.SkipArray.size() == cUnitSkipSize)
    return TKernel::kUtf8Decoded;
  return TKernel::kBytes;
}

/// The UTF-16 units of a search pattern (its little-endian bytes).
std::u16string PatternUnits(const TSearchParams& pParams) {
  std::u16string units;
  const std::string& bytes = pParams.EncodedPattern;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                          static_cast<uint8_t>(bytes[i + 1]) << 8));
  return units;
}

struct TIdentityFold {
  template <typename TUnit> TUnit operator()(TUnit pUnit) const noexcept { return pUnit; }
};
struct TUnitFold {
  const char16_t* Table;
  char16_t operator()(char16_t pUnit) const noexcept { return Table[pUnit]; }
};

/// Horspool over one window of units. pAtTextStart: pUnits[0] is the first
/// unit of the text (a match there has the text start before it); otherwise
/// pUnits[0] is the carried neighbour of the previous window and matches
/// start at 1. pFinal: the text ends with the window (a match there has the
/// end after it); otherwise a whole-word match needs its following unit in
/// the window. pNextCandidate receives the first start not examined.
template <typename TUnit, typename TFold>
int64_t FindInWindow(const TUnit* pUnits, size_t pCount, bool pAtTextStart, bool pFinal,
                     const TUnit* pPattern, size_t pLength, const int32_t* pSkip, bool pWholeWord,
                     TFold pFold, size_t& pNextCandidate) noexcept {
  const size_t from = pAtTextStart ? 0 : 1;
  const size_t need = pWholeWord && !pFinal ? pLength + 1 : pLength;
  if (pCount < from + need) {
    pNextCandidate = from;
    return -1;
  }
  const size_t last = pCount - need;
  const TUnit tailUnit = pPattern[pLength - 1];
  for (size_t p = from; p <= last;) {
    const TUnit tail = pFold(pUnits[p + pLength - 1]);
    if (tail == tailUnit) {
      size_t j = pLength - 1;
      while (j > 0 && pFold(pUnits[p + j - 1]) == pPattern[j - 1])
        --j;
      if (j == 0) {
        if (!pWholeWord)
          return static_cast<int64_t>(p);
        const bool before = p == 0 || IsContentWordSeparator(pUnits[p - 1]);
        const bool after = p + pLength == pCount || IsContentWordSeparator(pUnits[p + pLength]);
        if (before && after)
          return static_cast<int64_t>(p);
      }
    }
    p += static_cast<size_t>(pSkip[tail]);
  }
  pNextCandidate = last + 1;
  return -1;
}

/// Where the bytes of a search come from.
class TByteSource {
public:
  virtual ~TByteSource() = default;
  /// Reads up to pSize bytes; fewer only at the end. Raises on failure.
  virtual size_t Fill(uint8_t* pBuffer, size_t pSize) = 0;
};

/// A file's bytes from pOffset: first the part of its head already read
/// (pHead, which ends at pOffset), then reads of the file. With pEnd (not
/// negative) the file ends there as far as the search goes: nothing is
/// asked beyond it (no read only to meet the end).
class TFileSource : public TByteSource {
public:
  TFileSource(const IPositionalReader& pFile, std::string_view pName, int64_t pOffset,
              std::string_view pHead = {}, int64_t pEnd = -1)
      : fFile(pFile), fName(pName), fOffset(pOffset), fHead(pHead), fEnd(pEnd) {}
  size_t Fill(uint8_t* pBuffer, size_t pSize) override {
    size_t filled = std::min(pSize, fHead.size());
    std::memcpy(pBuffer, fHead.data(), filled);
    fHead.remove_prefix(filled);
    if (filled == pSize || !fHead.empty())
      return filled;
    size_t ask = pSize - filled;
    if (fEnd >= 0)
      ask = std::min<size_t>(ask, fEnd > fOffset ? static_cast<size_t>(fEnd - fOffset) : 0);
    if (ask == 0)
      return filled;
    TLastError error;
    const int64_t read = fFile.ReadAt(fOffset, pBuffer + filled, ask, error);
    if (read < 0)
      throw EOSError(FormatPlaceholders(Translate("The file \"{0}\" could not be read: {1}"), fName,
                                        error.Message()),
                     error.Code);
    fOffset += read;
    return filled + static_cast<size_t>(read);
  }

private:
  const IPositionalReader& fFile;
  std::string_view fName;
  int64_t fOffset;
  std::string_view fHead;
  int64_t fEnd;
};

class TStreamSource : public TByteSource {
public:
  TStreamSource(ISequentialStream& pStream, std::string_view pPrefix)
      : fStream(pStream), fPrefix(pPrefix) {}
  size_t Fill(uint8_t* pBuffer, size_t pSize) override {
    size_t filled = std::min(pSize, fPrefix.size());
    std::memcpy(pBuffer, fPrefix.data(), filled);
    fPrefix.remove_prefix(filled);
    while (filled < pSize && !fEnded) {
      const auto ask = static_cast<uint32_t>(
          std::min<size_t>(pSize - filled, std::numeric_limits<uint32_t>::max()));
      uint32_t read = 0;
      const int32_t result = fStream.Read(pBuffer + filled, ask, read);
      if (result < 0)
        throw EStreamError(fmt::format("The stream could not be read (error 0x{:08X})",
                                       static_cast<uint32_t>(result)));
      if (read == 0)
        fEnded = true;
      filled += read;
    }
    return filled;
  }

private:
  ISequentialStream& fStream;
  std::string_view fPrefix;
  bool fEnded = false;
};

/// The buffer size for a text of pSizeHint bytes (negative: unknown).
size_t WindowFor(uint32_t pWindowSize, size_t pPatternLength, int64_t pSizeHint) {
  size_t window = std::max<size_t>(pWindowSize, 4 * (pPatternLength + 2));
  if (pSizeHint >= 0 && static_cast<uint64_t>(pSizeHint) + 1 < window)
    window = static_cast<size_t>(pSizeHint) + 1;
  return std::max<size_t>(window, 4 * (pPatternLength + 2));
}

bool IsCancelled(const std::shared_ptr<ICancellationIndicator>& pToken) {
  return pToken && pToken->IsCancellationRequested();
}

/// Upper-cases pCount bytes of pFrom into pTo with the code page's table,
/// sixteen ASCII bytes at a time (the table maps ASCII's letters alone).
void FoldBytes(const uint8_t* pFrom, size_t pCount, uint8_t* pTo) noexcept {
  const uint8_t* const table = AnsiUpperTable();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i before = _mm_set1_epi8('a' - 1);
  const __m128i after = _mm_set1_epi8('z' + 1);
  const __m128i caseBit = _mm_set1_epi8(0x20);
  for (; i + 16 <= pCount; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pFrom + i));
    // Signed compares pick ASCII's lower-case letters alone (the bytes from
    // 0x80 on compare as negative).
    const __m128i lower =
        _mm_and_si128(_mm_cmpgt_epi8(bytes, before), _mm_cmplt_epi8(bytes, after));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pTo + i),
                     _mm_sub_epi8(bytes, _mm_and_si128(lower, caseBit)));
    // The bytes beyond ASCII (a few in most texts) through the table.
    for (auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes)); high != 0;
         high &= high - 1) {
      const size_t k = i + static_cast<size_t>(std::countr_zero(high));
      pTo[k] = table[pFrom[k]];
    }
  }
#endif
  for (; i < pCount; ++i)
    pTo[i] = table[pFrom[i]];
}

/// The first start p in [pFrom, pLast] at which pText holds pPattern (pLength
/// bytes) and pAccepts(p) holds; -1 when none. Sixteen starts are tested at a
/// time by the pattern's first and last bytes, and only where both agree is
/// the rest compared. The caller keeps pLast + pLength within pText.
template <typename TAccepts>
int64_t FindBytes(const uint8_t* pText, size_t pFrom, size_t pLast, const uint8_t* pPattern,
                  size_t pLength, const TAccepts& pAccepts) noexcept {
  auto matchesAt = [&](size_t pStart) {
    return pText[pStart] == pPattern[0] && pText[pStart + pLength - 1] == pPattern[pLength - 1] &&
           (pLength <= 2 || std::memcmp(pText + pStart + 1, pPattern + 1, pLength - 2) == 0) &&
           pAccepts(pStart);
  };
  size_t p = pFrom;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(static_cast<char>(pPattern[0]));
  const __m128i last = _mm_set1_epi8(static_cast<char>(pPattern[pLength - 1]));
  // Starts p … p + 15 all lie within the range, and so do the bytes read.
  for (; p + 15 <= pLast; p += 16) {
    const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pText + p));
    const __m128i tails =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(pText + p + pLength - 1));
    auto both = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(tails, last))));
    while (both != 0) {
      const size_t start = p + static_cast<size_t>(std::countr_zero(both));
      if ((pLength <= 2 || std::memcmp(pText + start + 1, pPattern + 1, pLength - 2) == 0) &&
          pAccepts(start))
        return static_cast<int64_t>(start);
      both &= both - 1;
    }
  }
#endif
  for (; p <= pLast; ++p)
    if (matchesAt(p))
      return static_cast<int64_t>(p);
  return -1;
}

/// The buffers of the byte search, kept by each thread from file to file
/// while they are small (a large file's window is let go after it).
struct TByteSearchBuffers {
  static constexpr size_t cKeptCapacity = size_t{1} << 20;
  std::unique_ptr<uint8_t[]> Raw;
  std::unique_ptr<uint8_t[]> Folded;
  size_t RawCapacity = 0;
  size_t FoldedCapacity = 0;

  static uint8_t* Reserve(std::unique_ptr<uint8_t[]>& pBuffer, size_t& pCapacity, size_t pSize) {
    if (pCapacity < pSize) {
      pBuffer.reset(); // the old one first: the new one may be large
      pCapacity = 0;
      pBuffer.reset(new uint8_t[pSize]);
      pCapacity = pSize;
    }
    return pBuffer.get();
  }
  void Trim() noexcept {
    if (RawCapacity > cKeptCapacity) {
      Raw.reset();
      RawCapacity = 0;
    }
    if (FoldedCapacity > cKeptCapacity) {
      Folded.reset();
      FoldedCapacity = 0;
    }
  }
};
thread_local TByteSearchBuffers tByteSearchBuffers;

/// The byte search: windows of raw bytes, the last bytes of each carried to
/// the front of the next. A case-blind search upper-cases each window once,
/// into a copy (the word test reads the bytes as they are), block by block.
int64_t SearchBytes(TByteSource& pSource, const TSearchParams& pParams, uint32_t pWindowSize,
                    int64_t pSizeHint, int64_t pTextOffset,
                    const std::shared_ptr<ICancellationIndicator>& pToken) {
  const auto* pattern = reinterpret_cast<const uint8_t*>(pParams.EncodedPattern.data());
  const size_t length = pParams.EncodedPattern.size();
  const size_t window = WindowFor(pWindowSize, length, pSizeHint);
  const size_t capacity = window + length + 2;
  TByteSearchBuffers& buffers = tByteSearchBuffers;
  struct TTrim {
    TByteSearchBuffers& Buffers;
    ~TTrim() { Buffers.Trim(); }
  } trim{buffers};
  uint8_t* const buffer = TByteSearchBuffers::Reserve(buffers.Raw, buffers.RawCapacity, capacity);
  // A case-blind search folds the window a block at a time into a copy that
  // stays in the processor's cache, and searches each block as it is made.
  constexpr size_t cFoldBlock = 32 * 1024;
  uint8_t* const folded =
      pParams.IgnoreCase
          ? TByteSearchBuffers::Reserve(buffers.Folded, buffers.FoldedCapacity, cFoldBlock + length)
          : nullptr;
  const bool wholeWord = pParams.WholeWordOnly;
  size_t carried = 0;
  bool atStart = true;
  int64_t base = pTextOffset;
  for (;;) {
    if (IsCancelled(pToken))
      return -1;
    const size_t want = capacity - carried;
    const size_t got = pSource.Fill(buffer + carried, want);
    const size_t count = carried + got;
    const bool final = got < want;
    // Starts from 0 at the text's start, else from 1 (byte 0 is the carried
    // neighbour of the window before); a whole-word match short of the
    // text's end needs the byte after it in the window.
    const size_t from = atStart ? 0 : 1;
    const size_t need = wholeWord && !final ? length + 1 : length;
    size_t next = from;
    if (count >= from + need) {
      const size_t last = count - need;
      // Starts pStart + pShift, the word test on the bytes as they are.
      auto accepts = [&](size_t pStart, size_t pShift) {
        if (!wholeWord)
          return true;
        const size_t start = pStart + pShift;
        const bool before = start == 0 || IsContentWordSeparator(buffer[start - 1]);
        const bool after =
            start + length == count || IsContentWordSeparator(buffer[start + length]);
        return before && after;
      };
      if (!folded) {
        const int64_t hit = FindBytes(buffer, from, last, pattern, length,
                                      [&](size_t pStart) { return accepts(pStart, 0); });
        if (hit >= 0)
          return base + hit;
      } else {
        for (size_t block = from; block <= last; block += cFoldBlock) {
          const size_t blockLast = std::min(last, block + cFoldBlock - 1);
          FoldBytes(buffer + block, blockLast - block + length, folded);
          const int64_t hit =
              FindBytes(folded, 0, blockLast - block, pattern, length,
                        [&](size_t pStart) { return accepts(pStart, block); });
          if (hit >= 0)
            return base + static_cast<int64_t>(block) + hit;
        }
      }
      next = last + 1;
    }
    if (final)
      return -1;
    const size_t keep = next == 0 ? 0 : next - 1;
    std::memmove(buffer, buffer + keep, count - keep);
    carried = count - keep;
    base += static_cast<int64_t>(keep);
    atStart = atStart && keep == 0;
  }
}

/// Decodes the whole UTF-8 sequences of pBytes into pUnits; returns the
/// bytes used (a cut last sequence stays unless pFinal).
size_t DecodeUtf8Units(const uint8_t* pBytes, size_t pCount, bool pFinal, std::u16string& pUnits) {
  const std::string_view text(reinterpret_cast<const char*>(pBytes), pCount);
  const size_t usable = pFinal ? pCount : detail::CompleteUtf8Length(text);
  const std::string_view complete = text.substr(0, usable);
  const size_t first = pUnits.size();
  pUnits.resize(first + usable); // At most one unit per byte.
  char16_t* out = pUnits.data() + first;
  for (size_t pos = 0; pos < usable;) {
    if (pBytes[pos] < 0x80) {
      *out++ = pBytes[pos++];
      continue;
    }
    const char32_t value = detail::DecodeUtf8(complete, pos);
    if (value > 0xFFFF) {
      *out++ = static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
    } else {
      *out++ = static_cast<char16_t>(value);
    }
  }
  pUnits.resize(static_cast<size_t>(out - pUnits.data()));
  return usable;
}

/// The unit search: windows decoded to UTF-16 units (from UTF-16 LE or BE
/// or from UTF-8), the last units of each carried to the next.
int64_t SearchUnits(TByteSource& pSource, const TSearchParams& pParams, TKernel pKernel,
                    uint32_t pWindowSize, int64_t pSizeHint, int64_t pTextOffset,
                    const std::shared_ptr<ICancellationIndicator>& pToken) {
  const std::u16string pattern = PatternUnits(pParams);
  const size_t length = pattern.size();
  const size_t window = WindowFor(pWindowSize, length * 2, pSizeHint);
  std::unique_ptr<uint8_t[]> raw(new uint8_t[window + 4]);
  std::u16string units;
  size_t rawCarried = 0;
  bool atStart = true;
  int64_t unitBase = 0;
  for (;;) {
    if (IsCancelled(pToken))
      return -1;
    const size_t want = window + 4 - rawCarried;
    const size_t got = pSource.Fill(raw.get() + rawCarried, want);
    const size_t count = rawCarried + got;
    const bool final = got < want;
    size_t used = 0;
    if (pKernel == TKernel::kUtf8Decoded) {
      used = DecodeUtf8Units(raw.get(), count, final, units);
    } else {
      const bool bigEndian = pKernel == TKernel::kUtf16BE;
      const size_t first = units.size();
      units.resize(first + count / 2);
      char16_t* out = units.data() + first;
      for (; used + 1 < count; used += 2) {
        const uint8_t low = raw[used + (bigEndian ? 1 : 0)];
        const uint8_t high = raw[used + (bigEndian ? 0 : 1)];
        *out++ = static_cast<char16_t>(high << 8 | low);
      }
      if (final)
        used = count; // An odd last byte holds no character.
    }
    std::memmove(raw.get(), raw.get() + used, count - used);
    rawCarried = count - used;
    size_t next = 0;
    const int64_t hit =
        pParams.IgnoreCase
            ? FindInWindow(units.data(), units.size(), atStart, final, pattern.data(), length,
                           pParams.SkipArray.data(), pParams.WholeWordOnly,
                           TUnitFold{Utf16UpperTable()}, next)
            : FindInWindow(units.data(), units.size(), atStart, final, pattern.data(), length,
                           pParams.SkipArray.data(), pParams.WholeWordOnly, TIdentityFold{}, next);
    if (hit >= 0) {
      const int64_t unit = unitBase + hit;
      return pKernel == TKernel::kUtf8Decoded ? unit : pTextOffset + 2 * unit;
    }
    if (final)
      return -1;
    const size_t keep = next == 0 ? 0 : next - 1;
    units.erase(0, keep);
    unitBase += static_cast<int64_t>(keep);
    atStart = atStart && keep == 0;
  }
}

int64_t RunSearch(TByteSource& pSource, const TSearchParams& pParams, uint32_t pWindowSize,
                  int64_t pSizeHint, int64_t pTextOffset,
                  const std::shared_ptr<ICancellationIndicator>& pToken) {
  if (pParams.EncodedPattern.empty())
    return 0;
  if (!pParams.CanMatch)
    return -1;
  const TKernel kernel = KernelOf(pParams);
  if (kernel == TKernel::kBytes)
    return SearchBytes(pSource, pParams, pWindowSize, pSizeHint, pTextOffset, pToken);
  return SearchUnits(pSource, pParams, kernel, pWindowSize, pSizeHint, pTextOffset, pToken);
}

} // namespace

// ---------------------------------------------------------------------------
// TSearchParams

TSearchParams TSearchParams::Create(std::string_view pPattern, const TEncoding* pEncoding,
                                    bool pIgnoreCase, bool pWholeWordOnly) {
  TSearchParams result;
  result.IgnoreCase = pIgnoreCase;
  result.WholeWordOnly = pWholeWordOnly;
  result.Encoding = pEncoding;
  const bool ascii = TTextFileContentSearch::ContainsOnlyAsciiCharacters(pPattern);
  // Units are compared upper-cased on both sides, with the same tables that
  // fold the windows, so pattern and text always agree on one case rule.
  if (IsUtf16(pEncoding) || (IsUtf8(pEncoding) && pIgnoreCase && !ascii)) {
    std::u16string units = Utf8ToUtf16(pPattern);
    if (pIgnoreCase)
      for (char16_t& unit : units)
        unit = Utf16UpperTable()[unit];
    for (const char16_t unit : units) {
      result.EncodedPattern.push_back(static_cast<char>(unit & 0xFF));
      result.EncodedPattern.push_back(static_cast<char>(unit >> 8));
    }
    result.SkipArray.assign(cUnitSkipSize, static_cast<int32_t>(units.size()));
    for (size_t i = 0; i + 1 < units.size(); ++i)
      result.SkipArray[units[i]] = static_cast<int32_t>(units.size() - 1 - i);
    return result;
  }
  if (IsUtf8(pEncoding)) {
    result.EncodedPattern = std::string(pPattern);
  } else {
    result.EncodedPattern = pEncoding->GetBytes(pPattern);
    // A character the code page cannot hold comes back as "?": such a text
    // cannot occur in the file, and the "?" must not match a real one.
    if (std::count(result.EncodedPattern.begin(), result.EncodedPattern.end(), '?') !=
        std::count(pPattern.begin(), pPattern.end(), '?'))
      result.CanMatch = false;
  }
  if (pIgnoreCase)
    for (char& byte : result.EncodedPattern)
      byte = static_cast<char>(AnsiUpperTable()[static_cast<uint8_t>(byte)]);
  result.SkipArray = CreateSkipArray(result.EncodedPattern, TEncoding::ANSI());
  return result;
}

TSkipArray TSearchParams::CreateSkipArray(std::string_view pText, const TEncoding* pEncoding) {
  if (pEncoding == TEncoding::ANSI() || IsUtf8(pEncoding)) {
    TSkipArray skip(cByteSkipSize, static_cast<int32_t>(pText.size()));
    for (size_t i = 0; i + 1 < pText.size(); ++i) {
      const auto byte = static_cast<uint8_t>(pText[i]);
      const auto distance = static_cast<int32_t>(pText.size() - 1 - i);
      skip[byte] = distance;
      if (byte >= 'A' && byte <= 'Z')
        skip[byte + 32] = distance;
      else if (byte >= 'a' && byte <= 'z')
        skip[byte - 32] = distance;
    }
    return skip;
  }
  const std::u16string units = Utf8ToUtf16(pText);
  TSkipArray skip(cUnitSkipSize, static_cast<int32_t>(units.size()));
  for (size_t i = 0; i + 1 < units.size(); ++i) {
    const auto distance = static_cast<int32_t>(units.size() - 1 - i);
    skip[units[i]] = distance;
    skip[Utf16UpperTable()[units[i]]] = distance;
  }
  return skip;
}

// ---------------------------------------------------------------------------
// TTextFileContentSearch

TTextFileContentSearch::TTextFileContentSearch(
    std::string_view pPattern, ISequentialStream& pStream, bool pIgnoreCase, bool pWholeWordOnly,
    std::shared_ptr<ICancellationIndicator> pCancellationToken, uint32_t pWindowSize)
    : fPattern(pPattern), fStream(&pStream), fCancellationToken(std::move(pCancellationToken)),
      fWindowSize(pWindowSize) {
  // The detection bytes are read here and handed to the search first.
  fSample.resize(cEncodingDetectionSize);
  size_t filled = 0;
  while (filled < fSample.size()) {
    uint32_t read = 0;
    const int32_t result =
        pStream.Read(fSample.data() + filled, static_cast<uint32_t>(fSample.size() - filled), read);
    if (result < 0)
      throw EStreamError(fmt::format("The stream could not be read (error 0x{:08X})",
                                     static_cast<uint32_t>(result)));
    if (read == 0)
      break;
    filled += read;
  }
  fSample.resize(filled);
  if (fSample.empty()) {
    fEmpty = true;
    return;
  }
  Prepare(pPattern, pIgnoreCase, pWholeWordOnly, fSample, true);
}

TTextFileContentSearch::TTextFileContentSearch(
    std::string_view pPattern, std::string_view pFileName, bool pIgnoreCase, bool pWholeWordOnly,
    TOpenMode pOpenMode, std::shared_ptr<ICancellationIndicator> pCancellationToken,
    uint32_t pWindowSize)
    : fPattern(pPattern), fFileName(pFileName), fCancellationToken(std::move(pCancellationToken)),
      fWindowSize(pWindowSize) {
  if (TDebug::IsActive())
    TDebug::Log(fmt::format("Searching {} with plain-text search", fFileName));
  fOwnedFile = detail::OpenContentFile(fFileName);
  fFile = fOwnedFile.get();
  PrepareFile(pPattern, pIgnoreCase, pWholeWordOnly);
  fUsesWindows = fFile && pOpenMode == TOpenMode::omMMFile && !IsUtf8(fSearchParams.Encoding);
}

TTextFileContentSearch::TTextFileContentSearch(
    std::string_view pPattern, const IPositionalReader& pFile, bool pIgnoreCase,
    bool pWholeWordOnly, std::shared_ptr<ICancellationIndicator> pCancellationToken,
    uint32_t pWindowSize)
    : fPattern(pPattern), fFile(&pFile), fFileName(pFile.Path()),
      fCancellationToken(std::move(pCancellationToken)), fWindowSize(pWindowSize) {
  if (TDebug::IsActive())
    TDebug::Log(fmt::format("Searching {} with plain-text search", fFileName));
  PrepareFile(pPattern, pIgnoreCase, pWholeWordOnly);
  fUsesWindows = fFile && !IsUtf8(fSearchParams.Encoding);
}

void TTextFileContentSearch::PrepareFile(std::string_view pPattern, bool pIgnoreCase,
                                         bool pWholeWordOnly) {
  // One read takes the detection bytes and, for most text files, the whole
  // file: the search goes on from what it holds.
  constexpr size_t cHeadSize = 64 * 1024;
  static_assert(cHeadSize >= cEncodingDetectionSize);
  TLastError error;
  fHead.reset(new char[cHeadSize]);
  // A file opened just now whose size the open saw is read to that size:
  // a read asked for more would come back short and be repeated only to
  // meet the end (bytes appended since the open are as if appended after
  // the search).
  const int64_t sizeAtOpen = fFile->SizeAtOpen();
  const bool endKnown = sizeAtOpen >= 0 && sizeAtOpen < static_cast<int64_t>(cHeadSize);
  const size_t ask = endKnown ? static_cast<size_t>(sizeAtOpen) : cHeadSize;
  const int64_t read = ask == 0 ? 0 : fFile->ReadAt(0, fHead.get(), ask, error);
  if (read < 0)
    throw EOSError(FormatPlaceholders(Translate("The file \"{0}\" could not be read: {1}"),
                                      fFileName, error.Message()),
                   error.Code);
  fHeadLength = static_cast<size_t>(read);
  fHeadIsAll = endKnown || fHeadLength < cHeadSize;
  if (fHeadLength == 0) {
    fHead.reset();
    fOwnedFile.reset();
    fFile = nullptr;
    fEmpty = true;
    return;
  }
  Prepare(pPattern, pIgnoreCase, pWholeWordOnly,
          std::string_view(fHead.get(), std::min(fHeadLength, cEncodingDetectionSize)), true);
}

TTextFileContentSearch::~TTextFileContentSearch() = default;

void TTextFileContentSearch::Prepare(std::string_view pPattern, bool pIgnoreCase,
                                     bool pWholeWordOnly, std::string_view pSample,
                                     bool pFullDetection) {
  const detail::TDetectedEncoding detected = detail::DetectEncoding(pSample, pFullDetection);
  fDetectedEncoding = detected.Encoding;
  fPreambleLength = detected.PreambleLength;
  const bool asciiPattern = ContainsOnlyAsciiCharacters(pPattern);
  const TEncoding* search = TEncoding::ANSI();
  if (IsUtf16(detected.Encoding)) {
    search = detected.Encoding;
    // Without a mark UTF-16 is only a guess from zero bytes, which binary
    // files have too: a file is also searched as bytes.
    if (detected.PreambleLength == 0 && !fStream)
      fAlternativeParams = std::make_unique<TSearchParams>(
          TSearchParams::Create(pPattern, TEncoding::ANSI(), pIgnoreCase, pWholeWordOnly));
  } else if (IsUtf8(detected.Encoding) && !asciiPattern)
    search = detected.Encoding;
  else if (detected.AsciiOnly && !asciiPattern) {
    // The first bytes are plain ASCII: the text may be UTF-8 as well as the
    // code page. A stream is read once, as UTF-8; a file is searched in
    // both forms.
    search = GetUTF8EncodingNoBOM();
    if (!fStream)
      fAlternativeParams = std::make_unique<TSearchParams>(
          TSearchParams::Create(pPattern, TEncoding::ANSI(), pIgnoreCase, pWholeWordOnly));
  }
  fSearchParams = TSearchParams::Create(pPattern, search, pIgnoreCase, pWholeWordOnly);
}

int64_t TTextFileContentSearch::SearchWith(const TSearchParams& pParams) {
  const auto textOffset = static_cast<int64_t>(fPreambleLength);
  if (fStream) {
    TStreamSource source(*fStream, std::string_view(fSample).substr(fPreambleLength));
    return RunSearch(source, pParams, fWindowSize, -1, textOffset, fCancellationToken);
  }
  // A head shorter than asked was the whole file; else its size at the
  // open (when the opener saw it) or now.
  int64_t size = static_cast<int64_t>(fHeadLength);
  TLastError error;
  if (!fHeadIsAll && (size = fFile->SizeAtOpen()) < 0 && !fFile->GetSize(size, error))
    size = -1;
  const std::string_view head = std::string_view(fHead.get(), fHeadLength).substr(
      std::min(fPreambleLength, fHeadLength));
  TFileSource source(*fFile, fFileName, static_cast<int64_t>(fHeadLength), head,
                     size < 0 ? -1 : std::max(size, static_cast<int64_t>(fHeadLength)));
  return RunSearch(source, pParams, fWindowSize, size < 0 ? -1 : size - textOffset, textOffset,
                   fCancellationToken);
}

int64_t TTextFileContentSearch::Search() {
  if (fEmpty || (!fStream && !fFile))
    return -1;
  if (fSearchParams.EncodedPattern.empty())
    return 0;
  const int64_t result = SearchWith(fSearchParams);
  if (result >= 0 || !fAlternativeParams || IsCancelled(fCancellationToken))
    return result;
  return SearchWith(*fAlternativeParams);
}

bool TTextFileContentSearch::ContainsOnlyAsciiCharacters(std::string_view pText) noexcept {
  return std::all_of(pText.begin(), pText.end(),
                     [](char pChar) { return static_cast<uint8_t>(pChar) < 0x80; });
}

int64_t
TTextFileContentSearch::Search(std::string_view pPattern, std::string_view pFileName,
                               TOpenMode pOpenMode, bool pIgnoreCase, bool pWholeWordOnly,
                               const std::shared_ptr<ICancellationIndicator>& pCancellationToken) {
  if (pPattern.empty())
    return 0;
  TTextFileContentSearch search(pPattern, pFileName, pIgnoreCase, pWholeWordOnly, pOpenMode,
                                pCancellationToken);
  const int64_t result = search.Search();
  if (TDebug::IsActive())
    TDebug::Log(fmt::format("Plain-text search complete for file: {}", pFileName));
  return result;
}

int64_t
TTextFileContentSearch::Search(std::string_view pPattern, const IPositionalReader& pFile,
                               bool pIgnoreCase, bool pWholeWordOnly,
                               const std::shared_ptr<ICancellationIndicator>& pCancellationToken) {
  if (pPattern.empty())
    return 0;
  TTextFileContentSearch search(pPattern, pFile, pIgnoreCase, pWholeWordOnly, pCancellationToken);
  const int64_t result = search.Search();
  if (TDebug::IsActive())
    TDebug::Log(fmt::format("Plain-text search complete for file: {}", pFile.Path()));
  return result;
}

int64_t
TTextFileContentSearch::Search(std::string_view pPattern, ISequentialStream& pStream,
                               bool pIgnoreCase, bool pWholeWordOnly,
                               const std::shared_ptr<ICancellationIndicator>& pCancellationToken) {
  if (pPattern.empty())
    return 0;
  TTextFileContentSearch search(pPattern, pStream, pIgnoreCase, pWholeWordOnly, pCancellationToken);
  const int64_t result = search.Search();
  TDebug::Log("IStream-Plain-text search complete");
  return result;
}

// ---------------------------------------------------------------------------
// TContentRegEx

struct TContentRegEx::TImpl {
  pcre2_code* Code = nullptr;
  std::string Text;
  ~TImpl() { pcre2_code_free(Code); }
};

namespace {

/// The match data of this thread: one pair of offsets serves every
/// expression, since only whether there is a match is asked.
pcre2_match_data* ThreadMatchData() {
  struct THolder {
    pcre2_match_data* Data = pcre2_match_data_create(1, nullptr);
    ~THolder() { pcre2_match_data_free(Data); }
  };
  thread_local THolder holder;
  return holder.Data;
}

/// The match context of this thread: its offset limit changes per slice.
pcre2_match_context* ThreadMatchContext() {
  struct THolder {
    pcre2_match_context* Context = pcre2_match_context_create(nullptr);
    ~THolder() { pcre2_match_context_free(Context); }
  };
  thread_local THolder holder;
  return holder.Context;
}

std::string RegExErrorText(int pCode) {
  PCRE2_UCHAR buffer[256];
  const int length = pcre2_get_error_message(pCode, buffer, sizeof buffer);
  return length < 0
             ? fmt::format("error {}", pCode)
             : std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

} // namespace

TContentRegEx::TContentRegEx(std::string_view pRegEx, bool pIgnoreCase)
    : fImpl(std::make_unique<TImpl>()) {
  fImpl->Text = std::string(pRegEx);
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_USE_OFFSET_LIMIT;
  if (pIgnoreCase)
    options |= PCRE2_CASELESS;
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  fImpl->Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pRegEx.data()), pRegEx.size(), options,
                              &errorCode, &errorOffset, nullptr);
  if (!fImpl->Code)
    throw EArgumentException(FormatPlaceholders(
        Translate("The regular expression \"{0}\" is invalid at offset {1}: {2}"), pRegEx,
        static_cast<uint64_t>(errorOffset), RegExErrorText(errorCode)));
  // Without JIT (not built in, or no executable memory) the interpreter
  // runs under the same limits.
  pcre2_jit_compile(fImpl->Code, PCRE2_JIT_COMPLETE);
}

TContentRegEx::~TContentRegEx() = default;

bool TContentRegEx::Matches(std::string_view pText,
                            const ICancellationIndicator* pCancellation) const {
  pcre2_match_data* data = ThreadMatchData();
  pcre2_match_context* context = ThreadMatchContext();
  if (!data || !context)
    throw std::bad_alloc();
  pcre2_set_match_limit(context, cMatchLimit);
  pcre2_set_depth_limit(context, cDepthLimit);
  pcre2_set_heap_limit(context, cHeapLimitKiB);
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(pText.data());
  // Start positions are tried a slice at a time (the whole text stays the
  // subject, so matches and look-behinds reach across slices): between
  // slices the search can be cancelled, however costly each position is.
  size_t start = 0;
  for (;;) {
    const size_t limit = std::min(pText.size(), start + cStartSlice);
    pcre2_set_offset_limit(context, limit);
    int result =
        pcre2_match(fImpl->Code, subject, pText.size(), start, PCRE2_NOTEMPTY, data, context);
    if (result == PCRE2_ERROR_JIT_STACKLIMIT)
      // The JIT stack is small and fixed; the interpreter keeps its frames
      // on the heap under the heap and depth limits.
      result = pcre2_match(fImpl->Code, subject, pText.size(), start, PCRE2_NOTEMPTY | PCRE2_NO_JIT,
                           data, context);
    if (result >= 0)
      return true;
    if (result != PCRE2_ERROR_NOMATCH)
      throw EInvalidOperation(FormatPlaceholders(
          Translate(
              "The regular expression \"{0}\" is too complex for this text and was stopped: {1}"),
          fImpl->Text, RegExErrorText(result)));
    if (limit >= pText.size())
      return false;
    if (pCancellation && pCancellation->IsCancellationRequested())
      return false;
    // The next slice begins at a character (a byte that continues one is
    // no start position).
    start = limit + 1;
    while (start < pText.size() && (static_cast<uint8_t>(pText[start]) & 0xC0) == 0x80)
      ++start;
    if (start >= pText.size())
      return false;
  }
}

// ---------------------------------------------------------------------------
// TFileContentSearch

namespace {

constexpr std::string_view cPlainTextFileTypes =
    "*.asc;*.latex;*.log;*.nfo;*.tex;*.txt;*.1st;*.csv;*.xml";
constexpr std::string_view cArchiveFileTypes =
    "*.7z;*.7zip;*.ace;*.arc;*.arj;*.b64;*.bkf;*.bz2;*.bza;*.c2d;*.cab;*.cdi;*.cpio;*.deb;*.dmg;"
    "*.enc;*.gca;*.gho;*.gz;*.gza;*.ha;*.img;*.imz;*.iso;*.ize;*.lha;*.lzh;*.nrg;*.pak;*.pdi;"
    "*.pk3;*.rar;*.rpm;*.sit;*.tar;*.tbz;*.tgz;*.tz;*.uue;*.v2i;*.wim;*.z;*.zip";
constexpr std::string_view cSourceCodeFileTypes =
    "*.*proj;*.a;*.ahk;*.asm;*.bml;*.bdsgroup;*.bpg;*.bpi;*.bpk;*.bpr;*.c;*.cbl;*.cpp;*.cs;*.cvs*;"
    "*.*dbg;*.dcp*;*.dcr;*.dcu*;*.def;*.dess;*.dfm;*.dof;*.dpk;*.dpr;*.drc;*.dtd;*.elf;*.exp;"
    "*.fmx;*.frm;*.h;*.hpp;*.hmx;*.hmxp;*.??html;*.idl;*.inc;*.inl;*.ise;*.ism;*.iss;*.java;"
    "*.json;*.jsl;*.lib;*.lic;*.lpk;*.mak;*.mk;*.map;*.mds;*.ncp;*.nrmap;*.o;*.obj;*.pas;*.pch;"
    "*.pdb;*.pfx;*.pl;*.ps1*;*.py;*.rc;*.rc2;*.rdl;*.res;*.resx;*.resources;*.rgs;*.scs;*.shfb;"
    "*.sln;*.snippet;*.src;*.suo;*.svn*;*.swd;*.swt;*.targets;*.tcLLP;*.tcScript;*.tcl;*.trx;"
    "*.tlb;*.tt;*.vb;*.vbp;*.vbs;*.vbw;*.vcproj;*.vsp;*.vsprops;*.vssettings;*.vstemplate;"
    "*.wsdl;*.wxl;*.wxs;*.xaml;*.xdr;*.xfm;*.xsd;*.xsl";
constexpr std::string_view cWebFileTypes =
    "*ascx;*.asmx;*.asp;*.aspx;*.cfm;*.cgi;*.css;*.htacces;*.htpassword;*.htm;*.html;*.htt;*.js;"
    "*.mht;*.php;*.php?;*.shtml;*.url";

/// The file-type lists, compiled once.
struct TFileTypeMasks {
  TFileMask PlainText{cPlainTextFileTypes};
  TFileMask Archive{cArchiveFileTypes};
  TFileMask SourceCode{cSourceCodeFileTypes};
  TFileMask Web{cWebFileTypes};
};

const TFileTypeMasks& Masks() {
  static const TFileTypeMasks masks;
  return masks;
}

const char* cLoadWarning =
    "WARNING: An error occurred while trying to load the content. Results may be incomplete.";

/// Reads the first cMaxFileTextSize bytes of a file and decodes them.
std::string ReadPlainFileText(const IPositionalReader& pFile) {
  TLastError error;
  int64_t size = 0;
  if (!pFile.GetSize(size, error))
    throw EOSError(FormatPlaceholders(Translate("The file \"{0}\" could not be read: {1}"),
                                      pFile.Path(), error.Message()),
                   error.Code);
  std::string bytes(static_cast<size_t>(std::min<int64_t>(size, cMaxFileTextSize)), '\0');
  const int64_t read = pFile.ReadAt(0, bytes.data(), bytes.size(), error);
  if (read < 0)
    throw EOSError(FormatPlaceholders(Translate("The file \"{0}\" could not be read: {1}"),
                                      pFile.Path(), error.Message()),
                   error.Code);
  bytes.resize(static_cast<size_t>(read));
  return detail::DecodeFileBytes(bytes);
}

/// The white space of snippets: 0, 9, 10, 13 and 32.
bool IsSnippetSpace(char32_t pChar) noexcept {
  return pChar == 0 || pChar == 9 || pChar == 10 || pChar == 13 || pChar == 32;
}

/// The start of the code point before pPos.
size_t PreviousCharStart(std::string_view pText, size_t pPos) noexcept {
  size_t pos = pPos - 1;
  for (int i = 0; i < 3 && pos > 0 && (static_cast<uint8_t>(pText[pos]) & 0xC0) == 0x80; ++i)
    --pos;
  return pos;
}

/// Whether the pattern's code points occur at pPos; pEnd receives the end.
bool MatchesAt(std::string_view pText, size_t pPos, const std::u32string& pPattern,
               bool pIgnoreCase, size_t& pEnd) noexcept {
  size_t pos = pPos;
  for (const char32_t expected : pPattern) {
    if (pos >= pText.size())
      return false;
    char32_t actual = detail::DecodeUtf8(pText, pos);
    if (pIgnoreCase)
      actual = detail::UpperChar(actual);
    if (actual != expected)
      return false;
  }
  pEnd = pos;
  return true;
}

/// Appends the text [pFrom, pTo) with snippet white space as spaces.
void AppendSnippetText(std::string& pOut, std::string_view pText, size_t pFrom, size_t pTo) {
  for (size_t pos = pFrom; pos < pTo;) {
    const size_t start = pos;
    const char32_t value = detail::DecodeUtf8(pText, pos);
    if (IsSnippetSpace(value))
      pOut.push_back(' ');
    else
      pOut.append(pText.substr(start, pos - start));
  }
}

} // namespace

std::string_view TFileContentSearch::PlainTextFileTypes() noexcept {
  return cPlainTextFileTypes;
}
std::string_view TFileContentSearch::ArchiveFileTypes() noexcept {
  return cArchiveFileTypes;
}
std::string_view TFileContentSearch::SourceCodeFileTypes() noexcept {
  return cSourceCodeFileTypes;
}
std::string_view TFileContentSearch::WebFileTypes() noexcept {
  return cWebFileTypes;
}

namespace {

/// The rule of the file search for a file named pName: plain-text and
/// archive files by the plain search (pPlainSearch), others through their
/// document reader (made ready by pInitialize) when it can open them, else
/// by the plain search, with the load warning when that finds nothing.
bool ContainsByRule(std::string_view pName, const std::function<int64_t()>& pPlainSearch,
                    const std::function<void(TIFilterSearch&)>& pInitialize,
                    std::string_view pPattern, bool pIgnoreCase, bool pWholeWordOnly,
                    const std::shared_ptr<ICancellationIndicator>& pCancellationToken) {
  const std::string name = TPath::ExtractFileName(pName);
  if (Masks().PlainText.Matches(name) || Masks().Archive.Matches(name))
    return pPlainSearch() != -1;
  TIFilterSearch filter(pCancellationToken);
  bool initializationFailed = false;
  try {
    pInitialize(filter);
  } catch (const EOSError& e) {
    TDebug::Log("IFilter Initialization failed. Running plain text search as fallback");
    TDebug::Log(e.what());
    initializationFailed = true;
  }
  if (filter.IsReady()) {
    const bool result = filter.Matches(pPattern, pIgnoreCase, pWholeWordOnly);
    if (TDebug::IsActive())
      TDebug::Log(fmt::format("IFilter search for file \"{}\" complete.", pName));
    return result;
  }
  const bool found = pPlainSearch() != -1;
  if (!found && initializationFailed && !IsCancelled(pCancellationToken))
    throw EOSError(cLoadWarning);
  return found;
}

} // namespace

bool TFileContentSearch::FileContains(
    std::string_view pFileName, std::string_view pPattern, bool pIgnoreCase, bool pWholeWordOnly,
    const std::shared_ptr<ICancellationIndicator>& pCancellationToken) {
  return ContainsByRule(
      pFileName,
      [&] {
        return TTextFileContentSearch::Search(pPattern, pFileName, TOpenMode::omMMFile, pIgnoreCase,
                                              pWholeWordOnly, pCancellationToken);
      },
      [&](TIFilterSearch& pFilter) { pFilter.InitializeForFile(pFileName); }, pPattern, pIgnoreCase,
      pWholeWordOnly, pCancellationToken);
}

bool TFileContentSearch::FileContains(
    std::string_view pFileName, const std::vector<std::string>& pPatterns, bool pIgnoreCase,
    bool pWholeWordOnly, const std::shared_ptr<ICancellationIndicator>& pCancellationToken) {
  for (const std::string& pattern : pPatterns)
    if (!FileContains(pFileName, pattern, pIgnoreCase, pWholeWordOnly, pCancellationToken))
      return false;
  return true;
}

bool TFileContentSearch::FileContains(
    const IPositionalReader& pFile, std::string_view pPattern, bool pIgnoreCase,
    bool pWholeWordOnly, const std::shared_ptr<ICancellationIndicator>& pCancellationToken) {
  return ContainsByRule(
      pFile.Path(),
      [&] {
        return TTextFileContentSearch::Search(pPattern, pFile, pIgnoreCase, pWholeWordOnly,
                                              pCancellationToken);
      },
      [&](TIFilterSearch& pFilter) { pFilter.InitializeForReader(pFile); }, pPattern, pIgnoreCase,
      pWholeWordOnly, pCancellationToken);
}

bool TFileContentSearch::FileContains(
    const IPositionalReader& pFile, const std::vector<std::string>& pPatterns, bool pIgnoreCase,
    bool pWholeWordOnly, const std::shared_ptr<ICancellationIndicator>& pCancellationToken) {
  for (const std::string& pattern : pPatterns)
    if (!FileContains(pFile, pattern, pIgnoreCase, pWholeWordOnly, pCancellationToken))
      return false;
  return true;
}

bool TFileContentSearch::FileContains(
    ISequentialStream& pStream, std::string_view pPattern, bool pIgnoreCase, bool pWholeWordOnly,
    const std::shared_ptr<ICancellationIndicator>& pCancellationToken) {
  return TTextFileContentSearch::Search(pPattern, pStream, pIgnoreCase, pWholeWordOnly,
                                        pCancellationToken) != -1;
}

namespace {

/// A sequential stream over bytes held in memory.
class TBytesStream : public ISequentialStream {
public:
  explicit TBytesStream(std::string_view pData) : fData(pData) {}
  int32_t Read(void* pBuffer, uint32_t pSize, uint32_t& pRead) override {
    pRead = static_cast<uint32_t>(std::min<size_t>(pSize, fData.size()));
    std::memcpy(pBuffer, fData.data(), pRead);
    fData.remove_prefix(pRead);
    return pRead < pSize ? S_FALSE : S_OK;
  }
  int32_t Write(const void*, uint32_t, uint32_t& pWritten) override {
    pWritten = 0;
    return STG_E_WRITEFAULT;
  }

private:
  std::string_view fData;
};

/// The most bytes of a stream that cannot seek that are held in memory to
/// search it for several terms.
constexpr size_t cMaxBufferedStream = 4 * static_cast<size_t>(cContentSearchWindowSize);

} // namespace

bool TFileContentSearch::FileContains(
    ISequentialStream& pStream, const std::vector<std::string>& pPatterns, bool pIgnoreCase,
    bool pWholeWordOnly, const std::shared_ptr<ICancellationIndicator>& pCancellationToken) {
  if (pPatterns.size() <= 1) {
    for (const std::string& pattern : pPatterns)
      if (!FileContains(pStream, pattern, pIgnoreCase, pWholeWordOnly, pCancellationToken))
        return false;
    return true;
  }
  // Each term is searched from the stream's start: the search of one term
  // leaves the stream where it stopped.
  if (auto* seekable = dynamic_cast<IStream*>(&pStream)) {
    int64_t start = 0;
    if (seekable->Seek(0, TSeekOrigin::soCurrent, start) >= 0) {
      for (size_t i = 0; i < pPatterns.size(); ++i) {
        int64_t position = 0;
        if (i > 0 && seekable->Seek(start, TSeekOrigin::soBeginning, position) < 0)
          throw EStreamError("The stream could not be moved back to its start");
        if (!FileContains(pStream, pPatterns[i], pIgnoreCase, pWholeWordOnly, pCancellationToken))
          return false;
      }
      return true;
    }
  }
  std::string data;
  char buffer[65536];
  for (;;) {
    uint32_t read = 0;
    const int32_t result = pStream.Read(buffer, sizeof buffer, read);
    if (result < 0)
      throw EStreamError(fmt::format("The stream could not be read (error 0x{:08X})",
                                     static_cast<uint32_t>(result)));
    if (read == 0)
      break;
    if (data.size() + read > cMaxBufferedStream)
      throw EStreamError(
          fmt::format("The stream is larger than {} bytes and cannot be searched for several terms",
                      cMaxBufferedStream));
    data.append(buffer, read);
  }
  for (const std::string& pattern : pPatterns) {
    TBytesStream stream(data);
    if (!FileContains(stream, pattern, pIgnoreCase, pWholeWordOnly, pCancellationToken))
      return false;
  }
  return true;
}

namespace {

/// The rule of GetFileText for a file named pName: pReadPlain reads the
/// plain-text kinds, pInitialize readies the document reader of the others.
std::string TextByRule(std::string_view pName, const std::function<std::string()>& pReadPlain,
                       const std::function<void(TIFilterSearch&)>& pInitialize,
                       const std::shared_ptr<ICancellationIndicator>& pCancellationToken) {
  const std::string name = TPath::ExtractFileName(pName);
  const TFileTypeMasks& masks = Masks();
  if (masks.PlainText.Matches(name) || masks.Archive.Matches(name) ||
      masks.SourceCode.Matches(name) || masks.Web.Matches(name)) {
    try {
      return pReadPlain();
    } catch (const EOSError& e) {
      TDebug::Log(fmt::format("GetMatchingTextSnippet: {}", e.what()));
      return {};
    } catch (const EStreamError& e) {
      TDebug::Log(fmt::format("GetMatchingTextSnippet: {}", e.what()));
      return {};
    }
  }
  TIFilterSearch filter(pCancellationToken);
  try {
    pInitialize(filter);
  } catch (const EOSError& e) {
    TDebug::Log("GetMatchingTextSnippet: IFilter Initialization failed.");
    TDebug::Log(e.what());
    return {};
  }
  if (!filter.IsReady())
    return {};
  return filter.GetFileContent();
}

} // namespace

std::string
TFileContentSearch::GetFileText(std::string_view pFileName,
                                const std::shared_ptr<ICancellationIndicator>& pCancellationToken) {
  return TextByRule(
      pFileName, [&] { return ReadPlainFileText(*detail::OpenContentFile(pFileName)); },
      [&](TIFilterSearch& pFilter) { pFilter.InitializeForFile(pFileName); }, pCancellationToken);
}

std::string
TFileContentSearch::GetFileText(const IPositionalReader& pFile,
                                const std::shared_ptr<ICancellationIndicator>& pCancellationToken) {
  return TextByRule(
      pFile.Path(), [&] { return ReadPlainFileText(pFile); },
      [&](TIFilterSearch& pFilter) { pFilter.InitializeForReader(pFile); }, pCancellationToken);
}

std::string TFileContentSearch::GetTextSnippet(std::string_view pText, std::string_view pPattern,
                                               bool pIgnoreCase, bool pWholeWordOnly) {
  const std::u32string pattern = detail::ToCodePoints(pPattern, pIgnoreCase);
  if (pattern.empty())
    return {};
  size_t start = std::string_view::npos;
  for (size_t pos = 0; pos < pText.size();) {
    size_t matchEnd = 0;
    if (MatchesAt(pText, pos, pattern, pIgnoreCase, matchEnd)) {
      bool accepted = true;
      if (pWholeWordOnly) {
        size_t cursor = pos;
        const char32_t first = detail::DecodeUtf8(pText, cursor);
        size_t lastStart = PreviousCharStart(pText, matchEnd);
        const char32_t last = detail::DecodeUtf8(pText, lastStart);
        bool before = pos == 0 || IsContentWordSeparator(first);
        if (!before) {
          size_t previous = PreviousCharStart(pText, pos);
          before = IsContentWordSeparator(detail::DecodeUtf8(pText, previous));
        }
        bool after = matchEnd >= pText.size() || IsContentWordSeparator(last);
        if (!after) {
          size_t following = matchEnd;
          after = IsContentWordSeparator(detail::DecodeUtf8(pText, following));
        }
        accepted = before && after;
      }
      if (accepted) {
        start = pos;
        break;
      }
    }
    detail::DecodeUtf8(pText, pos);
  }
  if (start == std::string_view::npos)
    return {};
  constexpr size_t cShortText = 150;
  constexpr size_t cHalf = 75;
  // Count characters only as far as the rule needs them.
  size_t characters = 0;
  for (size_t pos = 0; pos < pText.size() && characters < cShortText; ++characters)
    detail::DecodeUtf8(pText, pos);
  if (characters < cShortText)
    return std::string(pText);
  std::string snippet;
  size_t from = start;
  size_t taken = 0;
  while (from > 0 && taken < cHalf) {
    from = PreviousCharStart(pText, from);
    ++taken;
  }
  if (from == 0) {
    AppendSnippetText(snippet, pText, 0, start);
    snippet.push_back(' ');
  } else {
    snippet = "...";
    AppendSnippetText(snippet, pText, from, start);
  }
  size_t to = start;
  const size_t wanted = pattern.size() + cHalf + 1;
  for (size_t count = 0; count < wanted && to < pText.size(); ++count)
    detail::DecodeUtf8(pText, to);
  AppendSnippetText(snippet, pText, start, to);
  if (to < pText.size())
    snippet += "...";
  return snippet;
}

std::string TFileContentSearch::GetMatchingTextSnippet(
    std::string_view pFileName, std::string_view pPattern, bool pIgnoreCase, bool pWholeWordOnly,
    const std::shared_ptr<ICancellationIndicator>& pCancellationToken) {
  std::string text;
  try {
    text = GetFileText(pFileName, pCancellationToken);
  } catch (const EOSError& e) {
    TDebug::Log(fmt::format("GetMatchingTextSnippet: {}", e.what()));
    return {};
  }
  return GetTextSnippet(text, pPattern, pIgnoreCase, pWholeWordOnly);
}

bool TFileContentSearch::ContentMatchesRegEx(
    std::string_view pFileName, bool pIgnoreCase, std::string_view pRegEx,
    const std::shared_ptr<ICancellationIndicator>& pCancellationToken) {
  const TContentRegEx regEx(pRegEx, pIgnoreCase);
  return ContentMatchesRegEx(pFileName, regEx, pCancellationToken);
}

bool TFileContentSearch::ContentMatchesRegEx(
    std::string_view pFileName, const TContentRegEx& pRegEx,
    const std::shared_ptr<ICancellationIndicator>& pCancellationToken) {
  const std::string text = GetFileText(pFileName, pCancellationToken);
  if (IsCancelled(pCancellationToken))
    return false;
  return pRegEx.Matches(text, pCancellationToken.get());
}

bool TFileContentSearch::ContentMatchesRegEx(
    const IPositionalReader& pFile, const TContentRegEx& pRegEx,
    const std::shared_ptr<ICancellationIndicator>& pCancellationToken) {
  const std::string text = GetFileText(pFile, pCancellationToken);
  if (IsCancelled(pCancellationToken))
    return false;
  return pRegEx.Matches(text, pCancellationToken.get());
}

} // namespace norvane
