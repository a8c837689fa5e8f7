// Feeds arbitrary masks and names to the name matcher: the first byte picks
// the mask rules, the text up to the first NUL is the mask, the rest the
// name. The byte comparison of ASCII names (and of names without a character
// that folds to ASCII) must answer as the Unicode rule does, and the
// case-blind byte search as a plain scan; a name the mask (or the same text
// as a regular expression) matches must hold what the scan of stored names
// looks for (and what a storage chunk's trigram filter of the name holds),
// and a name that holds a text that decides must match; a crash
// or a disagreement is a finding. The byte search is taken at each of its
// widths (the flag byte picks one).
#include "foundation/AsciiText.h"
#include "foundation/FileMask.h"
#include "foundation/RegExMatcher.h"
#include "ntfs/detail/NameFilter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace norvane;

namespace {

size_t PlainFind(std::string_view pText, std::string_view pNeedle) {
  for (size_t i = 0; i + pNeedle.size() <= pText.size(); ++i)
    if (AsciiFoldedAt(pText, i, pNeedle))
      return i;
  return std::string_view::npos;
}

bool PairAt(std::string_view pText, size_t pPosition) {
  for (const auto& pair : cFoldsToAsciiPairs)
    if (pPosition + 1 < pText.size() && static_cast<unsigned char>(pText[pPosition]) == pair[0] &&
        static_cast<unsigned char>(pText[pPosition + 1]) == pair[1])
      return true;
  return false;
}

size_t PlainFindOrFolding(std::string_view pText, std::string_view pNeedle) {
  for (size_t i = 0; i < pText.size(); ++i)
    if (PairAt(pText, i) ||
        (i + pNeedle.size() <= pText.size() && AsciiFoldedAt(pText, i, pNeedle)))
      return i;
  return std::string_view::npos;
}

bool Holds(std::string_view pName, std::string_view pText) {
  return pText.empty() || FindAsciiFolded(pName, pText) != std::string_view::npos ||
         HasCharFoldingToAscii(pName);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  if (pSize == 0)
    return 0;
  const unsigned flags = pData[0];
  const std::string_view text(reinterpret_cast<const char*>(pData + 1), pSize - 1);
  const size_t split = text.find('\0');
  const std::string_view mask = text.substr(0, split);
  const std::string_view name = split == std::string_view::npos ? "" : text.substr(split + 1);
  const TFileMaskRules rules{(flags & 1u) != 0, (flags & 2u) != 0, (flags & 4u) != 0,
                             (flags & 8u) == 0};
  // Bits 5 and 6 keep the case-blind find to a width (16, 32 or 64 start
  // positions at a time; 0: the widest the processor has).
  static const TFoldedSearchWidth widest = GetFoldedSearchWidth();
  constexpr TFoldedSearchWidth cWidths[] = {TFoldedSearchWidth::fsw64, TFoldedSearchWidth::fsw16,
                                            TFoldedSearchWidth::fsw32, TFoldedSearchWidth::fsw64};
  LimitFoldedSearchWidth(std::min(widest, cWidths[(flags >> 5) & 3u]));
  const TFileMask compiled(mask, rules);
  if (compiled.Matches(name) != compiled.MatchesByUnicodeRule(name))
    std::abort();
  // The mask's bytes made ASCII and lower case, as a needle.
  std::string needle(mask.substr(0, 24));
  for (char& c : needle)
    c = static_cast<char>(kAsciiLower[static_cast<unsigned char>(c) & 0x7Fu]);
  const size_t found = FindAsciiFolded(name, needle);
  if (found != PlainFind(name, needle))
    std::abort();
  TTextBytes bytes = TTextBytes::tbAscii;
  if (FindAsciiFoldedClassifying(name, needle, bytes) != found)
    std::abort();
  if (found == std::string_view::npos && bytes != ClassifyTextBytes(name))
    std::abort();
  if ((ClassifyTextBytes(name) == TTextBytes::tbAscii) != IsAsciiText(name))
    std::abort();
  if (!needle.empty() &&
      FindAsciiFoldedOrFolding(name, needle, 0) != PlainFindOrFolding(name, needle))
    std::abort();
  if (compiled.MatchesByUnicodeRule(name) && !Holds(name, compiled.RequiredAsciiText()))
    std::abort();
  // Where the required text decides, a name that holds it matches.
  if (compiled.RequiredTextDecides() &&
      FindAsciiFolded(name, compiled.RequiredAsciiText()) != std::string_view::npos &&
      !compiled.MatchesByUnicodeRule(name))
    std::abort();
  // A storage chunk's name filter holds what every matching name holds.
  static std::vector<uint64_t> filter(detail::TNameFilter::WordsFor(4096));
  detail::TNameFilter::Clear(filter.data(), 4096);
  detail::TNameFilter::AddName(filter.data(), name);
  if (compiled.MatchesByUnicodeRule(name) &&
      !detail::TNameFilter::MayHold(filter.data(), compiled.RequiredAsciiText()))
    std::abort();
  // A name added with the one before it (whose beginning it may share)
  // sets what the two set added alone.
  {
    static std::vector<uint64_t> alone(filter.size());
    static std::vector<uint64_t> chained(filter.size());
    detail::TNameFilter::Clear(alone.data(), 4096);
    detail::TNameFilter::Clear(chained.data(), 4096);
    detail::TNameFilter::AddName(alone.data(), mask);
    detail::TNameFilter::AddName(alone.data(), name);
    detail::TNameFilter::AddName(chained.data(), mask);
    detail::TNameFilter::AddName(chained.data(), name, mask);
    if (alone != chained)
      std::abort();
  }
  // The mask's text as a regular expression.
  std::string error;
  const auto regEx = TRegExMatcher::Compile(mask, (flags & 16u) == 0, error);
  if (regEx && regEx->Matches(name)) {
    const TRegExLiterals& literals = regEx->Literals();
    if (!Holds(name, literals.Text) || !detail::TNameFilter::MayHold(filter.data(), literals.Text))
      std::abort();
    if (literals.HasFirstBytes &&
        (name.empty() ||
         (!literals.FirstBytes[static_cast<unsigned char>(name[0])] && !PairAt(name, 0))))
      std::abort();
  }
  return 0;
}
