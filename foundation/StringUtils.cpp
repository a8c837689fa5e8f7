// The text routines of StringUtils.h except regular expressions
// (StringUtilsRegEx.cpp), number and date reading (StringUtilsParse.cpp) and
// settings secrets (StringUtilsSecrets.cpp).
#include "foundation/StringUtils.h"

#include "foundation/detail/Utf8.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <array>
#include <utf8proc.h>

namespace norvane {

namespace detail {

// The comparison, search and hash routines below share this mapping, so they agree on what equal
// means. Long s, U+017F, goes up to U+0053 and down to U+0073, the same as a plain "S".
char32_t FoldCodePoint(char32_t pCodePoint) noexcept {
  if (pCodePoint < 0x80) {
    return (pCodePoint >= 'A' && pCodePoint <= 'Z') ? pCodePoint + 32 : pCodePoint;
  }
  if (pCodePoint > 0x10FFFF)
    return pCodePoint;
  // Upper then lower joins the letters that differ only by their upper form
  // (dotless i, long s, the Kelvin sign), as an ordinal upper-case compare does.
  const auto value = static_cast<utf8proc_int32_t>(pCodePoint);
  return static_cast<char32_t>(utf8proc_tolower(utf8proc_toupper(value)));
}

// Maps one code point to one, so changing case does not alter the number of characters, though
// their UTF-8 length may differ.
char32_t UpperCodePoint(char32_t pCodePoint) noexcept {
  if (pCodePoint < 0x80) {
    return (pCodePoint >= 'a' && pCodePoint <= 'z') ? pCodePoint - 32 : pCodePoint;
  }
  if (pCodePoint > 0x10FFFF)
    return pCodePoint;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(pCodePoint)));
}

char32_t LowerCodePoint(char32_t pCodePoint) noexcept {
  if (pCodePoint < 0x80) {
    return (pCodePoint >= 'A' && pCodePoint <= 'Z') ? pCodePoint + 32 : pCodePoint;
  }
  if (pCodePoint > 0x10FFFF)
    return pCodePoint;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(pCodePoint)));
}

// fOffsets[i] is the byte where code point i starts, with one extra entry for the end of the text.
// "aé" has offsets 0, 1 and 3, so a match of n code points at i covers the bytes from fOffsets[i]
// to fOffsets[i + n], even at the very end.
TFoldedCodePoints FoldText(std::string_view pText) {
  TFoldedCodePoints result;
  result.fCodePoints.reserve(pText.size());
  result.fOffsets.reserve(pText.size() + 1);
  size_t pos = 0;
  while (pos < pText.size()) {
    result.fOffsets.push_back(pos);
    result.fCodePoints.push_back(FoldCodePoint(DecodeNext(pText, pos)));
  }
  result.fOffsets.push_back(pText.size());
  return result;
}

} // namespace detail

namespace {

using detail::AppendUtf8;
using detail::DecodeNext;
using detail::EncodeUtf8;
using detail::FoldCodePoint;

bool IsAscii(std::string_view pText) noexcept {
  return std::all_of(pText.begin(), pText.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Covers the printable ASCII characters that are not letters, digits or blank; control characters
// and bytes of multibyte sequences give false.
bool IsAsciiPunctuation(char c) noexcept {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

// Independent of the locale, unlike std::tolower, and bytes outside A to Z pass unchanged, so
// UTF-8 sequences stay intact.
char AsciiLower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
char AsciiUpper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

/// Bytes of pText that match pPrefix ignoring case, or npos.
size_t MatchPrefixIgnoreCase(std::string_view pText, std::string_view pPrefix) noexcept {
  // The two positions advance separately because equal characters may differ in length: the Kelvin
  // sign takes 3 bytes and matches a 1-byte "k", so the result is 3. An empty prefix returns 0,
  // which counts as a match.
  size_t textPos = 0;
  size_t prefixPos = 0;
  while (prefixPos < pPrefix.size()) {
    if (textPos >= pText.size())
      return std::string_view::npos;
    if (FoldCodePoint(DecodeNext(pText, textPos)) !=
        FoldCodePoint(DecodeNext(pPrefix, prefixPos))) {
      return std::string_view::npos;
    }
  }
  return textPos;
}

/// Byte index where pSuffix starts in pText ignoring case, or npos. Counts
/// code points instead of folding copies, so it needs no memory.
size_t MatchSuffixIgnoreCase(std::string_view pText, std::string_view pSuffix) noexcept {
  // An empty suffix matches at the end, so EndsWithText returns true for it.
  if (pSuffix.empty())
    return pText.size();
  // For pure ASCII one byte is one character, so the tails can be compared directly without
  // counting code points.
  if (IsAscii(pText) && IsAscii(pSuffix)) {
    if (pSuffix.size() > pText.size())
      return std::string_view::npos;
    const size_t start = pText.size() - pSuffix.size();
    for (size_t i = 0; i < pSuffix.size(); ++i) {
      if (AsciiLower(pText[start + i]) != AsciiLower(pSuffix[i]))
        return std::string_view::npos;
    }
    return start;
  }
  const size_t textCount = detail::CodePointCount(pText);
  const size_t suffixCount = detail::CodePointCount(pSuffix);
  if (suffixCount > textCount)
    return std::string_view::npos;
  // Folding is one code point to one, so the suffix covers the last
  // suffixCount code points of the text or does not match at all.
  const size_t start = detail::ByteOffsetOfCodePoint(pText, textCount - suffixCount);
  const std::string_view tail = pText.substr(start);
  // The match has to use up the whole tail. For "5 " plus a Kelvin sign and the suffix "k" the
  // tail starts at byte 2 and is 3 bytes long; 3 bytes match, so 2 is returned.
  return MatchPrefixIgnoreCase(tail, pSuffix) == tail.size() ? start : std::string_view::npos;
}

/// [start, end) of the first match of pPart ignoring case at or after pFrom.
std::pair<size_t, size_t> FindTextRange(std::string_view pText, std::string_view pPart,
                                        size_t pFrom) {
  constexpr auto npos = std::string_view::npos;
  // An empty part is reported as not found, unlike std::string_view::find, which would return
  // pFrom.
  if (pPart.empty() || pFrom >= pText.size())
    return {npos, npos};
  if (IsAscii(pText) && IsAscii(pPart)) {
    const auto it =
        std::search(pText.begin() + static_cast<std::ptrdiff_t>(pFrom), pText.end(), pPart.begin(),
                    pPart.end(), [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
    if (it == pText.end())
      return {npos, npos};
    const auto start = static_cast<size_t>(it - pText.begin());
    return {start, start + pPart.size()};
  }
  const detail::TFoldedCodePoints text = detail::FoldText(pText);
  const detail::TFoldedCodePoints part = detail::FoldText(pPart);
  // Turns the byte position into a code point index. One in the middle of a sequence moves on to
  // the next start: with offsets 0, 2, 3 a pFrom of 1 gives index 1, which is byte 2.
  const auto firstIt = std::lower_bound(text.fOffsets.begin(), text.fOffsets.end(), pFrom);
  const auto firstIndex = static_cast<size_t>(firstIt - text.fOffsets.begin());
  const size_t index = text.fCodePoints.find(part.fCodePoints, firstIndex);
  if (index == std::u32string::npos)
    return {npos, npos};
  return {text.fOffsets[index], text.fOffsets[index + part.fCodePoints.size()]};
}

/// Byte index where the last code point starts (0 for an empty text).
size_t LastCodePointStart(std::string_view pText) noexcept {
  // Walks from the front, so it splits the text just as the other DecodeNext loops do; the cost
  // grows with the length of the text.
  size_t last = 0;
  for (size_t pos = 0; pos < pText.size();) {
    last = pos;
    DecodeNext(pText, pos);
  }
  return last;
}

std::string Repeat(char32_t pChar, size_t pCount) {
  const std::string one = EncodeUtf8(pChar);
  std::string result;
  result.reserve(one.size() * pCount);
  for (size_t i = 0; i < pCount; ++i)
    result += one;
  return result;
}

std::string FormatPlaceholdersCore(std::string_view pTemplate, const std::string_view* pValues,
                                   size_t pCount) {
  // Placeholders have a single digit, so one to nine values are accepted; an empty value list
  // throws as well.
  if (pCount == 0 || pCount > 9)
    throw ENotSupportedException(std::string(cOnlyNinePlaceholdersMessage));
  std::string result;
  result.reserve(pTemplate.size() + 32);
  const size_t size = pTemplate.size();
  size_t i = 0;
  while (i < size) {
    const char c = pTemplate[i];
    // Escapes are resolved in the template but not in the values. A template "C:\temp" would get a
    // tab, whereas the same path passed as a value stays as it is.
    if (c == '\\' && i + 1 < size) {
      const char next = pTemplate[i + 1];
      char replacement = 0;
      switch (next) {
      case 't':
      case 'T':
        replacement = '\t';
        break;
      case 'r':
      case 'R':
        replacement = '\r';
        break;
      case 'n':
      case 'N':
        replacement = '\n';
        break;
      case '\\':
        replacement = '\\';
        break;
      // With an unknown escape the backslash is copied as text and the next character is read
      // normally, so a placeholder after a backslash is still filled in.
      default:
        break;
      }
      if (replacement != 0) {
        result += replacement;
        i += 2;
        continue;
      }
    } else if (c == '{' && i + 2 < size && pTemplate[i + 1] >= '0' && pTemplate[i + 1] <= '9' &&
               pTemplate[i + 2] == '}') {
      const auto index = static_cast<size_t>(pTemplate[i + 1] - '0');
      // A number without a value stays in the text: "{2}" with two values is copied literally.
      if (index < pCount) {
        // The inserted value is not scanned again, so braces or backslashes inside it cannot
        // trigger further replacement.
        result += pValues[index];
        i += 3;
        continue;
      }
    }
    result += c;
    ++i;
  }
  return result;
}

} // namespace

// ---------------------------------------------------------------------------
// Placeholder formatting

std::string FormatPlaceholdersArray(std::string_view pTemplate,
                                    std::initializer_list<std::string_view> pValues) {
  return FormatPlaceholdersCore(pTemplate, pValues.begin(), pValues.size());
}

std::string FormatPlaceholdersArray(std::string_view pTemplate, const TStringList& pValues) {
  // The views point into pValues, which outlives the call; only the views are copied, not the
  // texts.
  std::vector<std::string_view> views(pValues.begin(), pValues.end());
  return FormatPlaceholdersCore(pTemplate, views.data(), views.size());
}

std::string FormatPlaceholdersArray(std::string_view pTemplate,
                                    const std::vector<std::string_view>& pValues) {
  return FormatPlaceholdersCore(pTemplate, pValues.data(), pValues.size());
}

std::string FormatPlaceholders1(std::string_view pTemplate, std::string_view pArg0) {
  // The address of the single argument serves as an array of one element.
  return FormatPlaceholdersCore(pTemplate, &pArg0, 1);
}

std::string FormatPlaceholders2(std::string_view pTemplate, std::string_view pArg0,
                                std::string_view pArg1) {
  const std::string_view values[] = {pArg0, pArg1};
  return FormatPlaceholdersCore(pTemplate, values, 2);
}

std::string FormatPlaceholders3(std::string_view pTemplate, std::string_view pArg0,
                                std::string_view pArg1, std::string_view pArg2) {
  const std::string_view values[] = {pArg0, pArg1, pArg2};
  return FormatPlaceholdersCore(pTemplate, values, 3);
}

std::string FormatPlaceholdersInt(std::string_view pTemplate, std::string_view pArg0,
                                  int64_t pNumber) {
  // The temporary string lives until the full expression ends, so the view of it stays valid
  // throughout the call.
  return FormatPlaceholders2(pTemplate, pArg0, std::to_string(pNumber));
}

std::string FormatPlaceholdersInt1(std::string_view pTemplate, int64_t pNumber) {
  return FormatPlaceholders1(pTemplate, std::to_string(pNumber));
}

std::string FormatPlaceholdersInt2(std::string_view pTemplate, int64_t pFirst, int64_t pSecond) {
  return FormatPlaceholders2(pTemplate, std::to_string(pFirst), std::to_string(pSecond));
}

// ---------------------------------------------------------------------------
// Case-insensitive basics

std::string PercentDecode(std::string_view pText) {
  std::string result;
  result.reserve(pText.size());
  for (size_t i = 0; i < pText.size(); ++i) {
    // An escape needs two characters after the percent sign. A cut-off or non-hex one such as "%4"
    // or "%zz" is copied as it stands.
    const int high = pText[i] == '%' && i + 2 < pText.size() ? HexDigitValue(pText[i + 1]) : -1;
    const int low = high >= 0 ? HexDigitValue(pText[i + 2]) : -1;
    if (low >= 0) {
      result += static_cast<char>(high * 16 + low);
      // With the loop's own step this passes the whole escape, so decoded output is not decoded
      // twice: "%2541" gives "%41".
      i += 2;
    } else {
      result += pText[i];
    }
  }
  return result;
}

// Folds only A to Z and compares byte by byte; other letters must match exactly, so "É" and "é"
// differ here while SameText treats them as equal.
bool SameAsciiText(std::string_view pA, std::string_view pB) noexcept {
  if (pA.size() != pB.size())
    return false;
  for (size_t i = 0; i < pA.size(); ++i) {
    char a = pA[i], b = pB[i];
    if (a >= 'A' && a <= 'Z')
      a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z')
      b = static_cast<char>(b - 'A' + 'a');
    if (a != b)
      return false;
  }
  return true;
}

bool SameText(std::string_view pA, std::string_view pB) noexcept {
  return CompareText(pA, pB) == 0;
}

// Orders by folded code point, not by language rules. When one text is a prefix of the other, the
// shorter comes first: "ab" against "ABC" gives -1.
int CompareText(std::string_view pA, std::string_view pB) noexcept {
  size_t a = 0;
  size_t b = 0;
  while (a < pA.size() && b < pB.size()) {
    const char32_t left = FoldCodePoint(DecodeNext(pA, a));
    const char32_t right = FoldCodePoint(DecodeNext(pB, b));
    if (left != right)
      return left < right ? -1 : 1;
  }
  if (a < pA.size())
    return 1;
  if (b < pB.size())
    return -1;
  return 0;
}

bool StartsWithText(std::string_view pText, std::string_view pPrefix) noexcept {
  // The matched length can be 0 for an empty prefix, so the test has to be against npos and not
  // against 0.
  return MatchPrefixIgnoreCase(pText, pPrefix) != std::string_view::npos;
}

bool EndsWithText(std::string_view pText, std::string_view pSuffix) noexcept {
  return MatchSuffixIgnoreCase(pText, pSuffix) != std::string_view::npos;
}

// The result is a byte offset into pText. The length of the match is not returned, and it may
// differ from pPart's when the text is not ASCII.
size_t FindText(std::string_view pText, std::string_view pPart, size_t pFrom) {
  return FindTextRange(pText, pPart, pFrom).first;
}

std::string UpperCase(std::string_view pText) {
  // Decodes and re-encodes each character, so the result can be longer or shorter than the input;
  // the reserve is just a starting size.
  std::string result;
  result.reserve(pText.size());
  for (size_t pos = 0; pos < pText.size();)
    AppendUtf8(result, detail::UpperCodePoint(DecodeNext(pText, pos)));
  return result;
}

std::string LowerCase(std::string_view pText) {
  std::string result;
  result.reserve(pText.size());
  for (size_t pos = 0; pos < pText.size();)
    AppendUtf8(result, detail::LowerCodePoint(DecodeNext(pText, pos)));
  return result;
}

// Uses the same folding as CompareText, so texts that SameText calls equal get the same hash.
// Changing the folding in one of them alone would break hashed lookups.
size_t HashTextIgnoreCase(std::string_view pText) noexcept {
  // FNV-1a over the folded code points.
  uint64_t hash = 14695981039346656037ull;
  for (size_t pos = 0; pos < pText.size();) {
    uint32_t value = FoldCodePoint(DecodeNext(pText, pos));
    // Four bytes per code point, lowest first, regardless of how many bytes it took in UTF-8.
    for (int i = 0; i < 4; ++i) {
      hash ^= value & 0xFF;
      hash *= 1099511628211ull;
      value >>= 8;
    }
  }
  return static_cast<size_t>(hash);
}

size_t CharCount(std::string_view pText) noexcept {
  return detail::CodePointCount(pText);
}

// Removes blanks and the control characters below them, including tab, line breaks and NUL. The
// unsigned cast keeps bytes from 0x80 up from comparing as negative. The result is a view, so it
// is valid only as long as the caller's text.
std::string_view TrimLeft(std::string_view pText) noexcept {
  size_t start = 0;
  while (start < pText.size() && static_cast<unsigned char>(pText[start]) <= ' ')
    ++start;
  return pText.substr(start);
}

std::string_view TrimRight(std::string_view pText) noexcept {
  size_t end = pText.size();
  while (end > 0 && static_cast<unsigned char>(pText[end - 1]) <= ' ')
    --end;
  return pText.substr(0, end);
}

std::string_view Trim(std::string_view pText) noexcept {
  return TrimRight(TrimLeft(pText));
}

// ---------------------------------------------------------------------------
// Splitting and joining

namespace {

bool At(std::string_view pText, size_t pPos, std::string_view pPart) noexcept {
  // The size test comes first because substr throws for a position beyond the end, and callers do
  // ask for one after a closing quote.
  return pPos <= pText.size() && pText.substr(pPos).starts_with(pPart);
}

/// Reads a quoted text that starts at pPos (at the opening quote): the content
/// with doubled quotes as one, and the position after the closing quote (the
/// end of the text when it is not closed).
std::pair<std::string, size_t> ExtractQuoted(std::string_view pText, size_t pPos,
                                             std::string_view pQuote) {
  // For "a""b"c, quotes included, the content is a"b and the position is 6, at the c. A doubled
  // quote has to be tested before a closing one, or the text would end at its first half.
  std::string content;
  size_t pos = pPos + pQuote.size();
  while (pos < pText.size()) {
    if (At(pText, pos, pQuote)) {
      if (At(pText, pos + pQuote.size(), pQuote)) {
        content += pQuote;
        pos += 2 * pQuote.size();
        continue;
      }
      return {std::move(content), pos + pQuote.size()};
    }
    content += pText[pos++];
  }
  return {std::move(content), pText.size()};
}

/// The position of the next delimiter outside quotes from pPos, or the size.
size_t FindDelimiterOutsideQuotes(std::string_view pText, size_t pPos, std::string_view pDelimiter,
                                  std::string_view pQuote) {
  // A quote anywhere in an item hides delimiters, not just one at its start: in a"x,y",b the comma
  // at 6 is found, not the one at 3.
  while (pPos < pText.size()) {
    if (At(pText, pPos, pDelimiter))
      return pPos;
    if (At(pText, pPos, pQuote)) {
      pPos = ExtractQuoted(pText, pPos, pQuote).second;
      continue;
    }
    ++pPos;
  }
  return pText.size();
}

} // namespace

TStringList SplitQuoted(std::string_view pText, char32_t pDelimiter, char32_t pQuote,
                        unsigned pFlags) {
  const bool keepQuotes = (pFlags & cSplitKeepQuotes) != 0;
  const bool trim = (pFlags & cSplitTrim) != 0;
  const bool skipEmpty = (pFlags & cSplitSkipEmpty) != 0;
  const std::string delimiter = EncodeUtf8(pDelimiter);
  const std::string quote = EncodeUtf8(pQuote);
  TStringList result;
  size_t pos = 0;
  // An empty text gives an empty list, not a list with one empty item.
  while (pos < pText.size()) {
    std::string item;
    bool wasQuoted = false;
    if (At(pText, pos, quote)) {
      auto [content, after] = ExtractQuoted(pText, pos, quote);
      item = keepQuotes ? quote + content + quote : std::move(content);
      // Text between the closing quote and the next delimiter belongs to the same item: "a"b,c
      // gives ab and c.
      const size_t end = FindDelimiterOutsideQuotes(pText, after, delimiter, quote);
      item.append(pText.substr(after, end - after));
      pos = end;
      wasQuoted = true;
    } else {
      const size_t end = FindDelimiterOutsideQuotes(pText, pos, delimiter, quote);
      item.assign(pText.substr(pos, end - pos));
      pos = end;
    }
    // Trimming follows the unquoting, so blanks just inside the quotes are removed as well.
    if (trim) {
      item = std::string(Trim(item));
      // Blanks before the opening quote kept the item from being read as
      // quoted; after trimming it is unquoted like one.
      if (!keepQuotes && !wasQuoted && At(item, 0, quote)) {
        auto [content, after] = ExtractQuoted(item, 0, quote);
        item = content + item.substr(after);
      }
    }
    if (!(item.empty() && skipEmpty))
      result.push_back(std::move(item));
    if (pos < pText.size()) {
      pos += delimiter.size();
      // A delimiter at the very end stands for one more, empty item: "a," gives "a" and "". The
      // loop would stop without adding it.
      if (pos >= pText.size() && !skipEmpty)
        result.emplace_back();
    }
  }
  return result;
}

void SplitQuotedToList(std::string_view pText, TStringList& pList, char32_t pDelimiter,
                       char32_t pQuote, unsigned pFlags) {
  // Replaces what pList held, whereas AddSplitToList appends.
  pList = SplitQuoted(pText, pDelimiter, pQuote, pFlags);
}

TStringList SplitToList(std::string_view pText, std::string_view pSeparator, bool pSkipEmpty) {
  TStringList result;
  AddSplitToList(pText, result, pSeparator, pSkipEmpty);
  return result;
}

void AddSplitToList(std::string_view pText, TStringList& pList, std::string_view pSeparator,
                    bool pSkipEmpty) {
  std::string_view rest = pText;
  // An empty separator is found at every position, so the loop would not end; the whole trimmed
  // text is then added as one item.
  if (!pSeparator.empty()) {
    for (size_t found = rest.find(pSeparator); found != std::string_view::npos;
         found = rest.find(pSeparator)) {
      const std::string_view item = Trim(rest.substr(0, found));
      if (!(item.empty() && pSkipEmpty))
        pList.emplace_back(item);
      // The remainder is trimmed after each cut, so with a blank as separator a run of blanks
      // splits once: "a  b" gives "a" and "b".
      rest = Trim(rest.substr(found + pSeparator.size()));
    }
  }
  rest = Trim(rest);
  // An empty remainder is dropped whatever pSkipEmpty says, unlike in SplitQuoted: "a,,b," gives
  // "a", "" and "b" when empty items are kept.
  if (!rest.empty())
    pList.emplace_back(rest);
}

std::string JoinStrings(const TStringList& pList, std::string_view pSeparator) {
  std::string result;
  for (const std::string& item : pList) {
    // Tests the text built so far, not the index, so empty items at the front add no separator:
    // "", "a", "b" joined by a comma give "a,b".
    if (!result.empty())
      result += pSeparator;
    result += item;
  }
  return result;
}

std::string JoinListQuoted(const TStringList& pList, std::string_view pSeparator,
                           std::string_view pQuote) {
  std::string result;
  for (size_t i = 0; i < pList.size(); ++i) {
    // Goes by index, so an empty first item still appears, as a pair of quotes followed by the
    // separator.
    if (i > 0)
      result += pSeparator;
    result += pQuote;
    result += pList[i];
    result += pQuote;
  }
  return result;
}

std::string ConcatWithSeparator(std::string_view pFirst, std::string_view pSecond,
                                std::string_view pSeparator) {
  if (pSecond.empty())
    return std::string(pFirst);
  if (pFirst.empty())
    return std::string(pSecond);
  std::string result(pFirst);
  // One existing separator on either side is enough. An existing one is not removed, so "a/" and
  // "/b" give "a//b". The left side is compared exactly, the right side ignoring case.
  if (!pFirst.ends_with(pSeparator) && !StartsWithText(pSecond, pSeparator))
    result += pSeparator;
  result += pSecond;
  return result;
}

// ---------------------------------------------------------------------------
// Quoting, prefixes and suffixes

bool IsEnclosedIn(std::string_view pText, std::string_view pEnclosure) noexcept {
  // Three characters at least, so a single quote cannot serve as both ends and an empty pair of
  // quotes does not count as enclosed.
  return !pEnclosure.empty() && detail::CodePointCount(pText) >= 3 &&
         StartsWithText(pText, pEnclosure) && EndsWithText(pText, pEnclosure);
}

std::string QuoteString(std::string_view pText, char32_t pQuote) {
  const std::string quote = EncodeUtf8(pQuote);
  // Empty text stays empty, and text already enclosed is returned as it is, so quoting twice
  // changes nothing.
  if (pText.empty() || IsEnclosedIn(pText, quote))
    return std::string(pText);
  return quote + std::string(pText) + quote;
}

std::string UnquoteString(std::string_view pText, char32_t pQuote) {
  if (!IsEnclosedIn(pText, EncodeUtf8(pQuote)))
    return std::string(pText);
  // Cuts one character from each end by decoding instead of using the quote's byte length, because
  // IsEnclosedIn ignores case and may accept a form of another length. For "ab" with its quotes,
  // bytes 1 and 2 remain.
  size_t firstEnd = 0;
  DecodeNext(pText, firstEnd);
  const size_t lastStart = LastCodePointStart(pText);
  return std::string(pText.substr(firstEnd, lastStart - firstEnd));
}

std::string IncludeLeadingChar(std::string_view pText, char32_t pChar) {
  const std::string one = EncodeUtf8(pChar);
  // Empty text stays empty instead of becoming the lone character; the other Include functions do
  // the same.
  if (pText.empty() || pText.starts_with(one))
    return std::string(pText);
  return one + std::string(pText);
}

std::string IncludeTrailingChar(std::string_view pText, char32_t pChar) {
  const std::string one = EncodeUtf8(pChar);
  if (pText.empty() || pText.ends_with(one))
    return std::string(pText);
  return std::string(pText) + one;
}

std::string ExcludeLeadingChar(std::string_view pText, char32_t pChar) {
  const std::string one = EncodeUtf8(pChar);
  if (pText.starts_with(one))
    pText.remove_prefix(one.size());
  return std::string(pText);
}

std::string ExcludeTrailingChar(std::string_view pText, char32_t pChar) {
  const std::string one = EncodeUtf8(pChar);
  if (pText.ends_with(one))
    pText.remove_suffix(one.size());
  return std::string(pText);
}

std::string IncludeLeadingText(std::string_view pText, std::string_view pPrefix) {
  if (pText.empty() || StartsWithText(pText, pPrefix))
    return std::string(pText);
  return std::string(pPrefix) + std::string(pText);
}

std::string IncludeTrailingText(std::string_view pText, std::string_view pSuffix) {
  if (pText.empty() || EndsWithText(pText, pSuffix))
    return std::string(pText);
  return std::string(pText) + std::string(pSuffix);
}

std::string ExcludeLeadingText(std::string_view pText, std::string_view pPrefix) {
  const size_t matched = MatchPrefixIgnoreCase(pText, pPrefix);
  // Removes the length matched in pText, which may differ from the size of pPrefix.
  if (matched != std::string_view::npos)
    pText.remove_prefix(matched);
  return std::string(pText);
}

std::string ExcludeTrailingText(std::string_view pText, std::string_view pSuffix) {
  const size_t start = MatchSuffixIgnoreCase(pText, pSuffix);
  // An empty suffix gives the text's size as start, so nothing is cut.
  if (start != std::string_view::npos)
    pText = pText.substr(0, start);
  return std::string(pText);
}

std::string ExcludeLeadingTextAll(std::string_view pText, std::string_view pPrefix) {
  if (pPrefix.empty())
    return std::string(pText);
  // Removes repetitions ignoring case: "aAab" without "a" is "b". The test for more than 0 bytes
  // ensures that each round shortens the text.
  for (size_t matched = MatchPrefixIgnoreCase(pText, pPrefix);
       matched != std::string_view::npos && matched > 0;
       matched = MatchPrefixIgnoreCase(pText, pPrefix)) {
    pText.remove_prefix(matched);
  }
  return std::string(pText);
}

std::string ExcludeTrailingTextAll(std::string_view pText, std::string_view pSuffix) {
  // An empty suffix would "end" every text and never stop.
  if (pSuffix.empty())
    return std::string(pText);
  // Compares bytes exactly, so case matters here: "xAa" without "a" is "xA".
  while (pText.ends_with(pSuffix))
    pText.remove_suffix(pSuffix.size());
  return std::string(pText);
}

std::string CaptionToPlainText(std::string_view pCaption) {
  std::string result;
  result.reserve(pCaption.size());
  for (const char c : pCaption) {
    // Every ampersand is dropped, doubled ones too. "&Save_as..." becomes "Save as".
    if (c == '&')
      continue;
    result += (c == '_') ? ' ' : c;
  }
  // Works on groups of three, so six dots vanish and four leave one.
  while (result.ends_with("..."))
    result.resize(result.size() - 3);
  return result;
}

std::string PadText(std::string_view pText, size_t pLength, bool pPadLeft, char32_t pChar) {
  // pLength counts characters, not bytes. Text that is long enough is returned whole, so the
  // subtraction below cannot go under zero.
  const size_t count = detail::CodePointCount(pText);
  if (count >= pLength)
    return std::string(pText);
  const std::string padding = Repeat(pChar, pLength - count);
  return pPadLeft ? padding + std::string(pText) : std::string(pText) + padding;
}

std::string TruncateWithEllipsis(std::string_view pText, size_t pLength, bool pFromStart,
                                 char32_t pChar) {
  if (pLength == 0)
    return {};
  const size_t count = detail::CodePointCount(pText);
  if (count <= pLength)
    return std::string(pText);
  if (pFromStart) {
    // Takes the last pLength characters and then gives up the first of them for the mark: "abcdef"
    // at length 4 goes from "cdef" to "…def" when pChar is the ellipsis.
    std::string_view kept = pText.substr(detail::ByteOffsetOfCodePoint(pText, count - pLength));
    size_t firstEnd = 0;
    DecodeNext(kept, firstEnd);
    return EncodeUtf8(pChar) + std::string(kept.substr(firstEnd));
  }
  // The mirror case: "abcdef" at length 4 goes from "abcd" to "abc…". At length 1 only the mark is
  // left.
  std::string_view kept = pText.substr(0, detail::ByteOffsetOfCodePoint(pText, pLength));
  return std::string(kept.substr(0, LastCodePointStart(kept))) + EncodeUtf8(pChar);
}

// ---------------------------------------------------------------------------
// Searching and tests

bool ContainsSubstring(std::string_view pText, std::string_view pPart, bool pIgnoreCase) {
  // An empty part counts as not contained; find alone would report it at position 0.
  if (pPart.empty())
    return false;
  return pIgnoreCase ? FindText(pText, pPart) != std::string_view::npos
                     : pText.find(pPart) != std::string_view::npos;
}

bool ContainsChar(std::string_view pText, char32_t pChar) noexcept {
  for (size_t pos = 0; pos < pText.size();) {
    if (DecodeNext(pText, pos) == pChar)
      return true;
  }
  return false;
}

// True when the two texts share a character, so swapping the arguments would not change the
// result, although ContainsOnlyChars takes the text first.
bool ContainsAnyChar(std::string_view pChars, std::string_view pText) noexcept {
  for (size_t pos = 0; pos < pText.size();) {
    if (ContainsChar(pChars, DecodeNext(pText, pos)))
      return true;
  }
  return false;
}

bool ContainsOnlyChars(std::string_view pText, std::string_view pChars) noexcept {
  // Empty text gives false, so a true result also tells the caller that there is at least one
  // character.
  if (pText.empty() || pChars.empty())
    return false;
  for (size_t pos = 0; pos < pText.size();) {
    if (!ContainsChar(pChars, DecodeNext(pText, pos)))
      return false;
  }
  return true;
}

bool ContainsWildcards(std::string_view pText) noexcept {
  return pText.find_first_of("*?") != std::string_view::npos;
}

bool StartsWithWildcard(std::string_view pText) noexcept {
  return !pText.empty() && (pText.front() == '*' || pText.front() == '?');
}

std::string CutAtFirstWildcard(std::string_view pText) {
  // Without a wildcard find_first_of returns npos, and substr then keeps the whole text.
  return std::string(pText.substr(0, pText.find_first_of("*?")));
}

bool HasEscapedSeparator(std::string_view pText) noexcept {
  return pText.find("\\/") != std::string_view::npos ||
         pText.find("\\\\") != std::string_view::npos;
}

bool IsFormatTemplate(std::string_view pText) noexcept {
  // The specifier must be followed by a blank or stand between double quotes. "Copy %s now"
  // qualifies, while "Copy %s" at the end of the text does not.
  for (size_t i = 0; i + 1 < pText.size(); ++i) {
    if (pText[i] != '%')
      continue;
    const char kind = AsciiLower(pText[i + 1]);
    if (kind != 's' && kind != 'd')
      continue;
    if (i + 2 < pText.size() && pText[i + 2] == ' ')
      return true;
    if (i > 0 && pText[i - 1] == '"' && i + 2 < pText.size() && pText[i + 2] == '"')
      return true;
  }
  return false;
}

size_t CountChar(std::string_view pText, char32_t pChar) noexcept {
  size_t count = 0;
  for (size_t pos = 0; pos < pText.size();) {
    if (DecodeNext(pText, pos) == pChar)
      ++count;
  }
  return count;
}

size_t CountSubstring(std::string_view pText, std::string_view pPart) noexcept {
  if (pPart.empty())
    return 0;
  size_t count = 0;
  // Continues after each hit, so overlapping ones are not counted: "aa" occurs twice in "aaaa".
  for (size_t found = pText.find(pPart); found != std::string_view::npos;
       found = pText.find(pPart, found + pPart.size())) {
    ++count;
  }
  return count;
}

// Positions here are 1-based bytes, with 0 for not found: the last "/" of "a/b/c" is at 4.
size_t LastPos(std::string_view pText, std::string_view pPart) noexcept {
  if (pPart.empty())
    return 0;
  const size_t found = pText.rfind(pPart);
  return found == std::string_view::npos ? 0 : found + 1;
}

size_t PosIgnoreCase(std::string_view pText, std::string_view pPart, size_t pOffset) noexcept {
  // pOffset is 1-based as well, and 0 or a value beyond the text finds nothing.
  if (pPart.empty() || pOffset < 1 || pOffset > pText.size())
    return 0;
  // Ignores case for ASCII letters only, comparing bytes without allocating; FindText is the one
  // that folds other letters. "abc" in "xABC" from 1 gives 2.
  const auto it = std::search(pText.begin() + static_cast<std::ptrdiff_t>(pOffset - 1), pText.end(),
                              pPart.begin(), pPart.end(),
                              [](char a, char b) { return AsciiUpper(a) == AsciiUpper(b); });
  return it == pText.end() ? 0 : static_cast<size_t>(it - pText.begin()) + 1;
}

std::string LeftOfNthOccurrence(std::string_view pText, std::string_view pPart, size_t pN) {
  if (pPart.empty() || pN == 0)
    return std::string(pText);
  size_t from = 0;
  for (size_t occurrence = 1;; ++occurrence) {
    const size_t found = pText.find(pPart, from);
    if (found == std::string_view::npos)
      return std::string(pText);
    if (occurrence == pN)
      return std::string(pText.substr(0, found));
    // Moves one character past the start of the hit, not past its end, so overlapping hits count,
    // unlike in CountSubstring: the second "aa" in "aaa" starts at 1, and "a" is returned. With
    // fewer than pN hits the whole text comes back.
    from = found;
    DecodeNext(pText, from); // one character after the hit
  }
}

std::string ExtractAfter(std::string_view pText, std::string_view pPart) {
  const size_t position = LastPos(pText, pPart);
  if (position == 0)
    return std::string(pText);
  // Subtracting 1 turns the position 0-based. For "a/b/c" and "/" this is 4 - 1 + 1 = 4, which
  // leaves "c".
  return std::string(pText.substr(position - 1 + pPart.size()));
}

bool SameString(std::string_view pA, std::string_view pB, bool pIgnoreCase) noexcept {
  return pIgnoreCase ? SameText(pA, pB) : pA == pB;
}

bool SameStringWithFlags(std::string_view pA, std::string_view pB, unsigned pFlags) {
  std::string a(pA);
  std::string b(pB);
  // Each side is unquoted on its own, so a quoted text equals the same text without quotes.
  if (pFlags & cSameUnquote) {
    a = UnquoteString(a, U'"');
    b = UnquoteString(b, U'"');
  }
  return SameString(a, b, (pFlags & cSameIgnoreCase) != 0);
}

namespace {
std::string WideToUtf8(std::wstring_view pWide) {
  std::string result;
  result.reserve(pWide.size());
  for (const wchar_t c : pWide) {
    // Treats each wchar_t as one code point, as fits the 32-bit type on Linux. A negative value
    // becomes very large through the cast and so ends as the replacement character.
    const auto value = static_cast<char32_t>(c);
    AppendUtf8(result, value <= 0x10FFFF ? value : U'\uFFFD');
  }
  return result;
}
} // namespace

bool SameWideString(std::wstring_view pWide, std::string_view pText) {
  return WideToUtf8(pWide) == pText;
}

bool StartsWithWide(std::wstring_view pWide, std::string_view pText) {
  // The view refers to a temporary that lives until the end of this expression, which is long
  // enough for the test.
  return std::string_view(WideToUtf8(pWide)).starts_with(pText);
}

bool IsWordDelimiter(char32_t pChar, bool pWide) noexcept {
  switch (pChar) {
  case 0:
  case '\t':
  case '\n':
  case '\r':
  case ' ':
    return true;
  // These two are ASCII punctuation, so they must be excluded before the test at the end, which
  // would call them delimiters in wide mode.
  case '+':
  case '=':
    return false;
  default:
    break;
  }
  // Must come before the cast to char, which would keep just the low byte and take U+012C for a
  // comma.
  if (!pWide || pChar >= 0x80)
    return false;
  return IsAsciiPunctuation(static_cast<char>(pChar));
}

// ---------------------------------------------------------------------------
// Replacing

std::string StringReplace(std::string_view pText, std::string_view pOld, std::string_view pNew,
                          unsigned pFlags) {
  // An empty search text would match at every position, so the text is returned unchanged.
  if (pOld.empty())
    return std::string(pText);
  const bool all = (pFlags & rfReplaceAll) != 0;
  const bool ignoreCase = (pFlags & rfIgnoreCase) != 0;
  std::string result;
  result.reserve(pText.size());
  size_t from = 0; // bytes of pText written or replaced so far
  // Copies the untouched stretch before a hit, adds pNew and moves on; the hits must therefore
  // arrive in order and without overlap.
  const auto replace = [&](size_t pStart, size_t pEnd) {
    result.append(pText.substr(from, pStart - from));
    result.append(pNew);
    from = pEnd;
  };
  // Folded copies are needed only when case is ignored and one of the texts is not ASCII;
  // otherwise the search below works on the bytes themselves.
  if (ignoreCase && !(IsAscii(pText) && IsAscii(pOld))) {
    // Fold once; matches may differ in byte length from pOld (Kelvin sign).
    const detail::TFoldedCodePoints text = detail::FoldText(pText);
    const detail::TFoldedCodePoints old = detail::FoldText(pOld);
    const size_t count = old.fCodePoints.size();
    for (size_t index = text.fCodePoints.find(old.fCodePoints); index != std::u32string::npos;
         index = text.fCodePoints.find(old.fCodePoints, index + count)) {
      // Code point indexes are turned back into byte ranges of the original text, so everything
      // outside the hits keeps its case.
      replace(text.fOffsets[index], text.fOffsets[index + count]);
      if (!all)
        break;
    }
  } else {
    const auto equal = [ignoreCase](char a, char b) {
      return ignoreCase ? AsciiLower(a) == AsciiLower(b) : a == b;
    };
    // Searches pText from the end of the last hit and not the result, so a pNew that contains pOld
    // cannot be replaced again or keep the loop running.
    for (;;) {
      const auto it = std::search(pText.begin() + static_cast<std::ptrdiff_t>(from), pText.end(),
                                  pOld.begin(), pOld.end(), equal);
      if (it == pText.end())
        break;
      const auto start = static_cast<size_t>(it - pText.begin());
      replace(start, start + pOld.size());
      if (!all)
        break;
    }
  }
  result.append(pText.substr(from));
  return result;
}

void ReplaceTextInPlace(std::string& pText, std::string_view pOld, std::string_view pNew) {
  pText = StringReplace(pText, pOld, pNew, rfReplaceAll | rfIgnoreCase);
}

void ReplaceAllInPlace(std::string& pText, const TStringList& pOldTexts, std::string_view pNew) {
  // The passes run one after another, so a later text can also match what an earlier pass
  // inserted.
  for (const std::string& old : pOldTexts)
    ReplaceTextInPlace(pText, old, pNew);
}

void ReplacePairsInPlace(std::string& pText, const TStringList& pOldTexts, size_t pCount,
                         const TStringList& pNewTexts) {
  // Checked before the first replacement, so pText is unchanged when this throws.
  if (pCount > pOldTexts.size() || pCount > pNewTexts.size()) {
    throw EArgumentOutOfRangeException(FormatPlaceholders(
        "ReplacePairsInPlace: {0} pairs asked for, but there are {1} old and {2} new texts.",
        pCount, pOldTexts.size(), pNewTexts.size()));
  }
  // Pairs are applied in turn, not at once: with a to b followed by b to c, an "a" ends as "c".
  // The order of the lists therefore matters.
  for (size_t i = 0; i < pCount; ++i)
    ReplaceTextInPlace(pText, pOldTexts[i], pNewTexts[i]);
}

std::string DeleteAllOccurrences(std::string_view pText, std::string_view pPart, unsigned pFlags) {
  // Without rfReplaceAll only the first hit goes. Text that closes up around a deletion is not
  // searched again: "aabb" without "ab" is "ab".
  return StringReplace(pText, pPart, {}, pFlags);
}

std::string ReplaceCharsOf(std::string_view pText, std::string_view pChars, std::string_view pNew) {
  std::string result(pText);
  for (size_t pos = 0; pos < pChars.size();) {
    const std::string one = EncodeUtf8(DecodeNext(pChars, pos));
    // Replaces ignoring case, one pass per character, so a character of pNew that comes later in
    // pChars is replaced too.
    result = StringReplace(result, one, pNew, rfReplaceAll | rfIgnoreCase);
  }
  return result;
}

std::string ReplaceInvisibleChars(std::string_view pText, std::string_view pNew) {
  // The size must equal the number of assignments below: 2 + 32 + 2 + 1 = 37. Unused entries would
  // be 0 and make NUL count as invisible; too few would write past the end. The table is built
  // once, on the first call.
  static const std::array<char32_t, 37> sInvisible = [] {
    std::array<char32_t, 37> table{};
    size_t i = 0;
    table[i++] = 0x200E;
    table[i++] = 0x200F;
    for (char32_t c = 0xFDD0; c <= 0xFDEF; ++c)
      table[i++] = c;
    table[i++] = 0xFFFE;
    table[i++] = 0xFFFF;
    table[i++] = 0x0005;
    return table;
  }();
  std::string result(pText);
  for (const char32_t c : sInvisible) {
    // Looking first avoids building a new string for each of the characters that do not occur.
    if (ContainsChar(result, c))
      result = StringReplace(result, EncodeUtf8(c), pNew, rfReplaceAll);
  }
  return result;
}

std::string RemoveCharsOf(std::string_view pText, std::string_view pChars) {
  std::string result;
  result.reserve(pText.size());
  for (size_t pos = 0; pos < pText.size();) {
    const size_t start = pos;
    // Compares exactly, unlike ReplaceCharsOf, and copies the kept bytes from the source without
    // encoding them again.
    if (!ContainsChar(pChars, DecodeNext(pText, pos)))
      result.append(pText.substr(start, pos - start));
  }
  return result;
}

std::string DoubleChar(std::string_view pText, char32_t pChar) {
  std::string result;
  result.reserve(pText.size() + 8);
  for (size_t pos = 0; pos < pText.size();) {
    const size_t start = pos;
    const bool match = DecodeNext(pText, pos) == pChar;
    result.append(pText.substr(start, pos - start));
    // Doubles each occurrence without checking whether it is already doubled: "a'b" gives "a''b",
    // and two quotes become four.
    if (match)
      result.append(pText.substr(start, pos - start));
  }
  return result;
}

std::string NormalizeLineBreaks(std::string_view pText, char32_t pChar) {
  // A pChar of 0 means that line breaks are removed, not replaced.
  const std::string one = pChar == 0 ? std::string() : EncodeUtf8(pChar);
  // The pair goes first; otherwise its CR and LF would be replaced separately and one break would
  // become two.
  std::string result = StringReplace(pText, "\r\n", one, rfReplaceAll);
  result = StringReplace(result, "\r", one, rfReplaceAll);
  result = StringReplace(result, "\n", one, rfReplaceAll);
  if (!one.empty())
    result = StringReplace(result, one + one, one, rfReplaceAll);
  return result;
}

std::string WildcardToRegEx(std::string_view pText) {
  std::string result;
  result.reserve(pText.size() * 2);
  for (size_t i = 0; i < pText.size(); ++i) {
    const char c = pText[i];
    // Star and question mark are punctuation too, so they have to be handled before the escaping
    // branch. "a.b*" becomes "a\.b.*". No anchors are added, so matching the whole text is up to
    // the caller.
    if (c == '*') {
      result += ".*";
    } else if (c == '?') {
      result += '.';
    } else if (c == '\r' && i + 1 < pText.size() && pText[i + 1] == '\n') {
      result += "\\r\\n";
      // Skips the LF, which has already been written as part of the pair.
      ++i;
    } else if (IsAsciiPunctuation(c)) {
      // Every ASCII punctuation character escaped is a literal in PCRE2.
      result += '\\';
      result += c;
    } else {
      result += c;
    }
  }
  return result;
}

std::string EscapeControlChars(const std::bitset<256>& pChars) {
  std::string result = "[";
  // Starts at 1, so a NUL in the set is left out. The others appear in ascending order: CR and "-"
  // give "[\r\-]".
  for (unsigned i = 1; i < 256; ++i) {
    if (!pChars.test(i))
      continue;
    switch (i) {
    case '\r':
      result += "\\r";
      break;
    case '\n':
      result += "\\n";
      break;
    case '\t':
      result += "\\t";
      break;
    // These would end, negate or form ranges in a bracket expression, or act as escape or
    // delimiter, so they get a backslash.
    case '/':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '-':
      result += '\\';
      result += static_cast<char>(i);
      break;
    default:
      AppendUtf8(result, static_cast<char32_t>(i)); // bytes 0x80..0xFF as U+0080..U+00FF
      break;
    }
  }
  result += ']';
  return result;
}

// ---------------------------------------------------------------------------
// Comparer

bool TConcurrentIStringComparer::Equals(std::string_view pLeft, std::string_view pRight) const {
  // Equals and GetHashCode both go through NormalizeKey and fold alike, so equal keys get equal
  // hashes. A change to one has to be made to the other as well.
  return SameText(NormalizeKey(pLeft), NormalizeKey(pRight));
}

size_t TConcurrentIStringComparer::GetHashCode(std::string_view pValue) const {
  return HashTextIgnoreCase(NormalizeKey(pValue));
}

// Returns the key unchanged; differences in case are dealt with by SameText and
// HashTextIgnoreCase.
std::string TConcurrentIStringComparer::NormalizeKey(std::string_view pKey) const {
  return std::string(pKey);
}

std::shared_ptr<IStringEqualityComparer> TConcurrentIStringComparer::Instance() {
  return InstanceOf<TConcurrentIStringComparer>();
}

} // namespace norvane
