// String tests of the column conditions, folded in place.
#include "search/detail/TextMatch.h"

#include "foundation/AsciiText.h"
#include "search/ExpressionInterfaces.h"
#include "shell/ShellTypes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <typeinfo>
#include <utf8proc.h>

namespace norvane::detail {

namespace {

/// Code points above Unicode stand for bytes that are not valid UTF-8.
constexpr char32_t cInvalidByteBase = 0x110000;

// Writes one folded code point per character, so positions in pOut count characters and not bytes:
// "Äb" (bytes C3 84 62) gives the two entries E4 and 62. Clearing keeps the capacity, which is
// what lets a thread's buffer be reused without allocating.
void FoldInto(std::string_view pText, std::vector<char32_t>& pOut) {
  pOut.clear();
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(pText.data());
  const auto size = static_cast<utf8proc_ssize_t>(pText.size());
  utf8proc_ssize_t position = 0;
  while (position < size) {
    const unsigned char byte = bytes[position];
    if (byte < 0x80) {
      pOut.push_back(kAsciiLower[byte]);
      ++position;
      continue;
    }
    utf8proc_int32_t codePoint = 0;
    const utf8proc_ssize_t length = utf8proc_iterate(bytes + position, size - position, &codePoint);
    if (length <= 0) {
      // The byte FF becomes 1100FF, which no real character can equal. Just one byte is skipped,
      // so a valid character right after it is still decoded.
      pOut.push_back(cInvalidByteBase + byte);
      ++position;
      continue;
    }
    pOut.push_back(FoldForComparison(static_cast<char32_t>(codePoint)));
    position += length;
  }
}

/// The last item class seen on this thread and where its text view lies.
/// Every object of one class has its bases at the same offsets, so the
/// cross-cast is done once per class instead of once per entry.
struct TTextViewCache {
  // Compared by address. Null matches no class, so the first call does the cast; a second
  // type_info object for the same class would merely cause another cast.
  const std::type_info* Type = nullptr;
  std::ptrdiff_t Offset = 0;
  // Remembers a failed cast too, so that items without a text view do not repeat it.
  bool HasView = false;
};

IMetaDataTextView* TextViewOf(IMetaDataFormatter& pItem) {
  thread_local TTextViewCache cache;
  const std::type_info& type = typeid(pItem);
  if (cache.Type != &type) {
    auto* view = dynamic_cast<IMetaDataTextView*>(&pItem);
    cache.Type = &type;
    cache.HasView = view != nullptr;
    // The distance in bytes from the formatter base to the view base, possibly negative: with the
    // formatter at 0x1010 and the view at 0x1000 it is -16. Later items of the class add it to
    // their own address.
    cache.Offset = view ? reinterpret_cast<char*>(view) - reinterpret_cast<char*>(&pItem) : 0;
    return view;
  }
  if (!cache.HasView)
    return nullptr;
  return reinterpret_cast<IMetaDataTextView*>(reinterpret_cast<char*>(&pItem) + cache.Offset);
}

} // namespace

std::string_view ItemColumnText(IMetaDataFormatter& pItem, const TShellColumnId& pColumn,
                                std::string& pScratch) {
  if (IMetaDataTextView* view = TextViewOf(pItem))
    return view->GetFormattedStringView(pColumn, pScratch);
  pScratch = pItem.GetFormattedString(pColumn);
  return pScratch;
}

// The slot wraps at four, so slot 5 is the same buffer as slot 1 and overwrites its text.
std::string& ThreadTextScratch(unsigned pSlot) {
  thread_local std::array<std::string, 4> scratch;
  return scratch[pSlot % scratch.size()];
}

// Going to upper case first joins characters that share one capital: the final sigma (03C2) and
// the plain sigma (03C3) both become 03A3 and then 03C3. Values from cInvalidByteBase on are
// returned as they are, since they are no code points that utf8proc could map.
char32_t FoldForComparison(char32_t pCodePoint) noexcept {
  if (pCodePoint < 0x80)
    return kAsciiLower[pCodePoint];
  if (pCodePoint >= cInvalidByteBase)
    return pCodePoint;
  const auto value = static_cast<utf8proc_int32_t>(pCodePoint);
  return static_cast<char32_t>(utf8proc_tolower(utf8proc_toupper(value)));
}

// Fills fFolded for every value, as the word tests and the fallbacks of the other tests read it.
// The byte form is added for ASCII values alone, where one byte is one character.
TFoldedText::TFoldedText(std::string_view pValue) {
  FoldInto(pValue, fFolded);
  fAscii = IsAsciiText(pValue);
  if (fAscii) {
    fAsciiFolded.reserve(pValue.size());
    for (const char character : pValue)
      fAsciiFolded.push_back(static_cast<char>(kAsciiLower[static_cast<unsigned char>(character)]));
  }
}

// The next call on the same thread overwrites the returned buffer, so a caller must be done with
// one text before it folds another.
const std::vector<char32_t>& TFoldedText::FoldThreadText(std::string_view pText) {
  thread_local std::vector<char32_t> buffer;
  FoldInto(pText, buffer);
  return buffer;
}

// An empty value matches at each position up to and including the end of the text.
bool TFoldedText::FoldedAt(const std::vector<char32_t>& pText, size_t pPosition) const noexcept {
  if (pPosition + fFolded.size() > pText.size())
    return false;
  for (size_t i = 0; i < fFolded.size(); ++i)
    if (pText[pPosition + i] != fFolded[i])
      return false;
  return true;
}

// The ASCII paths compare bytes while both sides are ASCII and fold the
// text only when they meet a byte of a longer character (which may fold to
// an ASCII letter, as the Kelvin sign does).

bool TFoldedText::StartsWith(std::string_view pText) const {
  if (fAscii) {
    // Length alone settles it just for an ASCII text, where bytes and characters count the same.
    if (pText.size() < fAsciiFolded.size() && IsAsciiText(pText))
      return false;
    const size_t length = std::min(pText.size(), fAsciiFolded.size());
    size_t i = 0;
    for (; i < length; ++i) {
      const auto byte = static_cast<unsigned char>(pText[i]);
      if (byte >= 0x80)
        break;
      if (kAsciiLower[byte] != static_cast<unsigned char>(fAsciiFolded[i]))
        return false;
    }
    if (i == fAsciiFolded.size())
      return true;
  }
  // Reached when the loop met a byte of a longer character, or when the value is not ASCII. For
  // the value "k" and the Kelvin sign (bytes E2 84 AA) the loop stops at i = 0, and the folded
  // text then matches.
  return FoldedAt(FoldThreadText(pText), 0);
}

bool TFoldedText::EndsWith(std::string_view pText) const {
  if (fAscii) {
    if (pText.size() < fAsciiFolded.size() && IsAsciiText(pText))
      return false;
    const size_t length = std::min(pText.size(), fAsciiFolded.size());
    size_t i = 0;
    for (; i < length; ++i) {
      // Reading backwards by bytes works because every byte of a multi-byte UTF-8 character is
      // 0x80 or above: a lower byte is a whole character.
      const auto byte = static_cast<unsigned char>(pText[pText.size() - 1 - i]);
      if (byte >= 0x80)
        break;
      if (kAsciiLower[byte] !=
          static_cast<unsigned char>(fAsciiFolded[fAsciiFolded.size() - 1 - i]))
        return false;
    }
    if (i == fAsciiFolded.size())
      return true;
  }
  const std::vector<char32_t>& text = FoldThreadText(pText);
  // The size test comes first, as the unsigned subtraction would wrap for a text shorter than the
  // value.
  return text.size() >= fFolded.size() && FoldedAt(text, text.size() - fFolded.size());
}

bool TFoldedText::Contains(std::string_view pText) const {
  if (fFolded.empty())
    return true;
  if (fAscii) {
    // ASCII bytes are whole characters, so a byte match is a match in any
    // text; a text with longer characters may still match through them.
    if (FindAsciiFolded(pText, fAsciiFolded) != std::string_view::npos)
      return true;
    if (IsAsciiText(pText))
      return false;
  }
  const std::vector<char32_t>& text = FoldThreadText(pText);
  if (text.size() < fFolded.size())
    return false;
  for (size_t i = 0; i + fFolded.size() <= text.size(); ++i)
    if (FoldedAt(text, i))
      return true;
  return false;
}

bool TFoldedText::StartsWithWord(std::string_view pText) const {
  const std::vector<char32_t>& text = FoldThreadText(pText);
  if (!FoldedAt(text, 0))
    return false;
  // FoldedAt has shown that the text is at least as long as the value, so the index is in range.
  // The value "log" is accepted in "Log.txt", where "." follows, and refused in "logs.txt".
  return text.size() == fFolded.size() || IsWordDelimiter(text[fFolded.size()]);
}

bool TFoldedText::EndsWithWord(std::string_view pText) const {
  const std::vector<char32_t>& text = FoldThreadText(pText);
  if (text.size() < fFolded.size() || !FoldedAt(text, text.size() - fFolded.size()))
    return false;
  return text.size() == fFolded.size() || IsWordDelimiter(text[text.size() - fFolded.size() - 1]);
}

bool TFoldedText::ContainsWord(std::string_view pText) const {
  const std::vector<char32_t>& text = FoldThreadText(pText);
  // An empty value is found as a word in an empty text alone; a text shorter than the value gives
  // false through the same comparison.
  if (fFolded.empty() || text.size() < fFolded.size())
    return text.size() == fFolded.size();
  for (size_t i = 0; i + fFolded.size() <= text.size(); ++i) {
    if (!FoldedAt(text, i))
      continue;
    // In "catalog log" the value "log" first matches at 4, where the "a" before it refuses it; the
    // search goes on and accepts it at 8, between the blank and the end.
    const bool before = i == 0 || IsWordDelimiter(text[i - 1]);
    const size_t end = i + fFolded.size();
    const bool after = end == text.size() || IsWordDelimiter(text[end]);
    if (before && after)
      return true;
  }
  return false;
}

} // namespace norvane::detail
