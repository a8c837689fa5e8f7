// The trigram filter of one storage chunk's names: one bit per hashed run of
// three characters that some name of the chunk holds, in the form the search's
// case-blind byte scan compares (ASCII letters lower-cased, and the four
// characters beyond ASCII that fold to an ASCII letter taken as that letter).
// A chunk whose filter lacks a trigram of a text no name of it holds, so the
// search skips it without reading its names. A chunk is filtered only once it
// is complete (it never changes after), so a filter is exact for ever: it may
// answer "may hold" for a chunk that does not (a shared bit), never the
// reverse. Used by the entry arena (ntfs/detail/IndexArena.h) and the name
// scan of the search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace norvane::detail {

class TNameFilter {
public:
  /// Texts shorter than this have no trigram: every filter may hold them.
  static constexpr size_t cShortestText = 3;

  /// Words (64 bits) of the filter of a chunk of pChunkSize bytes, the
  /// first of which holds the filter's size: one bit per two bytes of the
  /// chunk, a power of two, 512 at least and 32,768 at most (a chunk of
  /// 64 KB, the largest, holds some 1,500 names and 5,000 to 10,000
  /// distinct trigrams).
  static size_t WordsFor(size_t pChunkSize) noexcept;
  /// Makes an empty filter in pWords (WordsFor(pChunkSize) of them).
  static void Clear(uint64_t* pWords, size_t pChunkSize) noexcept;
  /// Adds the trigrams of the name pName. pPrevious: a name added to the
  /// same filter before (the one before it in a chunk, mostly), whose
  /// beginning pName may share: the trigrams that lie wholly in the bytes
  /// both begin with are in the filter already and are not made again.
  static void AddName(uint64_t* pWords, std::string_view pName,
                      std::string_view pPrevious = {}) noexcept;
  /// AddName of a name known to be all ASCII (its writer checked it).
  static void AddAsciiName(uint64_t* pWords, std::string_view pName,
                           std::string_view pPrevious = {}) noexcept;
  /// False only when no name added to pWords holds pLowerText (ASCII,
  /// lower case) with ASCII letter case ignored, nor under simple case
  /// folding. Texts shorter than cShortestText or not all ASCII: true.
  static bool MayHold(const uint64_t* pWords, std::string_view pLowerText) noexcept;
};

} // namespace norvane::detail
