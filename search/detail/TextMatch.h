// The string tests of the column conditions: a value folded once and
// compared with an item's column text in place (starts with, contains, ends
// with, whole words), and the reading of a column's text without a copy
// where the item can lend it. Nothing here allocates per item once the
// calling thread's buffers have grown to the longest text seen.
#pragma once

#include "foundation/ShellColumnId.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {
class IMetaDataFormatter;
}

namespace norvane::detail {

/// The text of one column of pItem: lent by the item when it offers
/// IMetaDataTextView, else copied into pScratch. Valid until the next call
/// with the same pScratch or on the same item.
std::string_view ItemColumnText(IMetaDataFormatter& pItem, const TShellColumnId& pColumn,
                                std::string& pScratch);

/// A buffer of the calling thread for column texts (one per slot, so that a
/// condition may hold two texts at once).
std::string& ThreadTextScratch(unsigned pSlot = 0);

/// Unicode simple case folding of one code point (the rule of the file
/// masks: lower of upper).
char32_t FoldForComparison(char32_t pCodePoint) noexcept;

/// One of the 35 characters that separate whole words: NUL, TAB, LF, CR,
/// the blank and the ASCII punctuation except "+" and "=".
constexpr bool IsWordDelimiter(char32_t pCharacter) noexcept {
  return pCharacter == 0 || pCharacter == 9 || pCharacter == 10 || pCharacter == 13 ||
         (pCharacter >= 32 && pCharacter <= 42) || (pCharacter >= 44 && pCharacter <= 47) ||
         (pCharacter >= 58 && pCharacter <= 60) || (pCharacter >= 62 && pCharacter <= 64) ||
         (pCharacter >= 91 && pCharacter <= 96) || (pCharacter >= 123 && pCharacter <= 126);
}

/// A value compared without regard to case with many texts. Folded once;
/// the texts are folded on the fly (ASCII texts byte by byte, others into a
/// buffer of the calling thread). A byte that is not valid UTF-8 is a
/// character of its own that equals only itself. Immutable after
/// construction; thread-safe.
class TFoldedText {
public:
  TFoldedText() = default;
  explicit TFoldedText(std::string_view pValue);

  bool Empty() const noexcept { return fFolded.empty(); }
  bool StartsWith(std::string_view pText) const;
  bool EndsWith(std::string_view pText) const;
  bool Contains(std::string_view pText) const;
  /// The same tests where the value must stand as a whole word: the text
  /// around it is a word delimiter or the end of the text. Contains tries
  /// every occurrence.
  bool StartsWithWord(std::string_view pText) const;
  bool EndsWithWord(std::string_view pText) const;
  bool ContainsWord(std::string_view pText) const;

private:
  /// Folds pText into the thread's buffer.
  static const std::vector<char32_t>& FoldThreadText(std::string_view pText);
  bool FoldedAt(const std::vector<char32_t>& pText, size_t pPosition) const noexcept;

  std::vector<char32_t> fFolded;
  /// The value is ASCII: then fAsciiFolded holds it lower-cased.
  bool fAscii = true;
  std::string fAsciiFolded;
};

} // namespace norvane::detail
