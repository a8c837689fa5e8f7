// The wildcard matcher (see FileMask.h): masks are compiled into folded
// segments; names are read from their ends first and folded only when a
// mask with stars inside has to look at their middle.
#include "foundation/FileMask.h"

#include "foundation/AsciiText.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <utf8proc.h>

namespace norvane {

namespace {

/// Stands for "?" among the folded code points of a mask.
constexpr char32_t cAnyChar = 0xFFFFFFFFu;
/// A byte that starts no valid UTF-8 sequence is this base plus the byte:
/// above every code point, so it equals only the same byte.
constexpr char32_t cInvalidByteBase = 0x110000u;

/// Names up to this many bytes are folded into a buffer on the stack.
constexpr size_t cStackNameBytes = 1024;

/// Stands for "?" among the byte forms of a mask's characters; a character
/// that is no ASCII after folding is cNoAsciiByte. Neither is the byte of
/// any ASCII name.
constexpr unsigned char cAnyByte = 0x80;
constexpr unsigned char cNoAsciiByte = 0xFF;

/// The code point at pText[pPos] and its length in pLength. Well-formed
/// UTF-8 (WTF-8: surrogates are taken, so names from NTFS keep theirs);
/// anything else is one invalid byte.
char32_t DecodeAt(const unsigned char* pText, size_t pSize, size_t pPos, size_t& pLength) noexcept {
  const unsigned char lead = pText[pPos];
  const size_t left = pSize - pPos;
  auto continuation = [&](size_t pIndex) {
    return pIndex < left && (pText[pPos + pIndex] & 0xC0u) == 0x80u;
  };
  if (lead < 0x80u) {
    pLength = 1;
    return lead;
  }
  if (lead >= 0xC2u && lead <= 0xDFu && continuation(1)) {
    pLength = 2;
    return (char32_t(lead & 0x1Fu) << 6) | (pText[pPos + 1] & 0x3Fu);
  }
  if (lead >= 0xE0u && lead <= 0xEFu && continuation(1) && continuation(2)) {
    const char32_t cp = (char32_t(lead & 0x0Fu) << 12) | (char32_t(pText[pPos + 1] & 0x3Fu) << 6) |
                        (pText[pPos + 2] & 0x3Fu);
    if (cp >= 0x800u) {
      pLength = 3;
      return cp;
    }
  } else if (lead >= 0xF0u && lead <= 0xF4u && continuation(1) && continuation(2) &&
             continuation(3)) {
    const char32_t cp = (char32_t(lead & 0x07u) << 18) | (char32_t(pText[pPos + 1] & 0x3Fu) << 12) |
                        (char32_t(pText[pPos + 2] & 0x3Fu) << 6) | (pText[pPos + 3] & 0x3Fu);
    if (cp >= 0x10000u && cp <= 0x10FFFFu) {
      pLength = 4;
      return cp;
    }
  }
  pLength = 1;
  return cInvalidByteBase + lead;
}

char32_t FoldByUtf8proc(char32_t pCodePoint) noexcept {
  const auto value = static_cast<utf8proc_int32_t>(pCodePoint);
  return static_cast<char32_t>(utf8proc_tolower(utf8proc_toupper(value)));
}

/// The two-byte range of UTF-8 (Latin, Greek, Cyrillic, Hebrew, Arabic ...),
/// where most non-ASCII letters of names lie, folded once into a table.
constexpr char32_t cFoldTableSize = 0x800;

const std::array<char32_t, cFoldTableSize>& FoldTable() noexcept {
  static const auto table = [] {
    std::array<char32_t, cFoldTableSize> made{};
    for (char32_t cp = 0; cp < cFoldTableSize; ++cp)
      made[cp] = cp < 0x80u ? kAsciiLower[cp] : FoldByUtf8proc(cp);
    return made;
  }();
  return table;
}

/// Simple case folding, the rule of SameText: lower case of the upper case.
char32_t Fold(char32_t pCodePoint) noexcept {
  if (pCodePoint < 0x80u)
    return kAsciiLower[pCodePoint];
  if (pCodePoint < cFoldTableSize)
    return FoldTable()[pCodePoint];
  if (pCodePoint > 0x10FFFFu || (pCodePoint >= 0xD800u && pCodePoint <= 0xDFFFu))
    return pCodePoint;
  return FoldByUtf8proc(pCodePoint);
}

/// A name already decoded and folded into code points.
struct TFoldedName {
  const char32_t* Data;
  size_t Length;
  size_t size() const noexcept { return Length; }
  char32_t operator[](size_t pIndex) const noexcept { return Data[pIndex]; }
};

/// Decodes and folds pName into pOut (room for pName.size() code points);
/// returns the number of code points.
size_t FoldName(std::string_view pName, char32_t* pOut) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(pName.data());
  const std::array<char32_t, cFoldTableSize>& table = FoldTable();
  const size_t size = pName.size();
  size_t count = 0;
  for (size_t pos = 0; pos < size;) {
    const unsigned char byte = bytes[pos];
    if (byte < 0x80u) {
      pOut[count++] = kAsciiLower[byte];
      ++pos;
      continue;
    }
    size_t length;
    const char32_t cp = DecodeAt(bytes, size, pos, length);
    pOut[count++] = cp < cFoldTableSize ? table[cp] : Fold(cp);
    pos += length;
  }
  return count;
}

/// The folded code point that ends at pEnd (pEnd > 0) and where it starts:
/// the longest well-formed sequence ending there, else the last byte alone.
/// Agrees with reading the text from the front: a well-formed sequence never
/// begins inside another.
char32_t FoldedBefore(const unsigned char* pText, size_t pEnd, size_t& pStart) noexcept {
  const unsigned char last = pText[pEnd - 1];
  if (last < 0x80u) {
    pStart = pEnd - 1;
    return kAsciiLower[last];
  }
  size_t lead = pEnd - 1;
  while (lead > 0 && (pText[lead] & 0xC0u) == 0x80u && pEnd - lead < 4)
    --lead;
  size_t length;
  const char32_t cp = DecodeAt(pText, pEnd, lead, length);
  if (lead + length == pEnd && cp < cInvalidByteBase) {
    pStart = lead;
    return Fold(cp);
  }
  pStart = pEnd - 1;
  return cInvalidByteBase + last;
}

std::string_view TrimBlanks(std::string_view pText) noexcept {
  while (!pText.empty() && (pText.front() == ' ' || pText.front() == '\t'))
    pText.remove_prefix(1);
  while (!pText.empty() && (pText.back() == ' ' || pText.back() == '\t'))
    pText.remove_suffix(1);
  return pText;
}

} // namespace

TFileMask::TFileMask(std::string_view pMask, TFileMaskRules pRules) : fText(pMask), fRules(pRules) {
  size_t pos = 0;
  while (pos <= pMask.size()) {
    size_t end = pRules.MultipleMasks ? pMask.find(';', pos) : std::string_view::npos;
    if (end == std::string_view::npos)
      end = pMask.size();
    const std::string_view piece = pMask.substr(pos, end - pos);
    AddPiece(pRules.KeepSpaces ? piece : TrimBlanks(piece));
    pos = end + 1;
  }
  if (fMatchesAll)
    fPieces.clear();
  fContainsOnly = fBytesDecide && fPieces.size() == 1 && fPieces[0].Kind == TPieceKind::pkGeneral &&
                  fPieces[0].LeadingStar && fPieces[0].TrailingStar &&
                  fPieces[0].Segments.size() == 1 && !fPieces[0].RequireNoDot;
}

void TFileMask::AddPiece(std::string_view pPiece) {
  // Empty pieces ("a;;b", a trailing ";") are no mask; taken as one they
  // would match every name.
  if (pPiece.empty())
    return;
  if (!fRules.Wildcards || !fRules.ShellTails) {
    AddCompiledPiece(pPiece, false);
    return;
  }
  // "*.*" at the end stands for any name, also one without a dot.
  if (pPiece.size() >= 3 && pPiece.substr(pPiece.size() - 3) == "*.*")
    pPiece.remove_suffix(2);
  AddCompiledPiece(pPiece, false);
  // A trailing dot also stands for "no extension": without the dot, for a
  // name that has no dot.
  if (pPiece.back() == '.')
    AddCompiledPiece(pPiece.substr(0, pPiece.size() - 1), true);
}

void TFileMask::AddCompiledPiece(std::string_view pPiece, bool pRequireNoDot) {
  TPiece piece;
  piece.RequireNoDot = pRequireNoDot;
  fNeedsDotTest = fNeedsDotTest || pRequireNoDot;
  const auto* bytes = reinterpret_cast<const unsigned char*>(pPiece.data());
  bool inSegment = false;
  size_t stars = 0;
  for (size_t pos = 0; pos < pPiece.size();) {
    size_t length;
    const char32_t cp = DecodeAt(bytes, pPiece.size(), pos, length);
    pos += length;
    if (cp == U'*' && fRules.Wildcards) {
      if (piece.Segments.empty() && !inSegment)
        piece.LeadingStar = true;
      inSegment = false;
      ++stars;
      continue;
    }
    if (!inSegment) {
      piece.Segments.push_back({static_cast<uint32_t>(fChars.size()), 0, false});
      inSegment = true;
    }
    const bool anyChar = cp == U'?' && fRules.Wildcards;
    const char32_t folded = anyChar ? cAnyChar : Fold(cp);
    fChars.push_back(folded);
    const unsigned char byte = anyChar          ? cAnyByte
                               : folded < 0x80u ? static_cast<unsigned char>(folded)
                                                : cNoAsciiByte;
    fAsciiChars.push_back(static_cast<char>(byte));
    piece.Ascii = piece.Ascii && byte != cNoAsciiByte;
    piece.Segments.back().HasAnyChar = piece.Segments.back().HasAnyChar || anyChar;
    ++piece.Segments.back().Length;
    ++piece.MinLength;
  }
  piece.TrailingStar = stars > 0 && !inSegment;
  if (stars > 0 && piece.Segments.empty() && !pRequireNoDot) {
    fMatchesAll = true;
    return;
  }
  if (stars == 0)
    piece.Kind = TPieceKind::pkExact;
  else if (piece.Segments.empty())
    piece.Kind = TPieceKind::pkSuffix; // "*" for names without a dot
  else if (piece.Segments.size() == 1 && !piece.LeadingStar)
    piece.Kind = TPieceKind::pkPrefix;
  else if (piece.Segments.size() == 1 && !piece.TrailingStar)
    piece.Kind = TPieceKind::pkSuffix;
  else
    piece.Kind = TPieceKind::pkGeneral;
  fBytesDecide = fBytesDecide && piece.Ascii &&
                 std::none_of(piece.Segments.begin(), piece.Segments.end(),
                              [](const TSegment& pSegment) { return pSegment.HasAnyChar; });
  fPieces.push_back(std::move(piece));
}

template <typename TMatchAt, typename TFind>
bool TFileMask::MatchesSegments(const TPiece& pPiece, size_t pSize, const TMatchAt& pMatchAt,
                                const TFind& pFind) noexcept {
  switch (pPiece.Kind) {
  case TPieceKind::pkExact:
    return pPiece.Segments.empty() ? pSize == 0
                                   : pSize == pPiece.MinLength && pMatchAt(pPiece.Segments[0], 0);
  case TPieceKind::pkPrefix:
    return pMatchAt(pPiece.Segments[0], 0);
  case TPieceKind::pkSuffix:
    return pMatchAt(pPiece.Segments[0], pSize - pPiece.Segments[0].Length);
  case TPieceKind::pkGeneral:
    break;
  }
  // Stars between segments: the first segment is held at the start and the
  // last at the end unless a star stands there; every segment between is
  // taken at its leftmost place, which never loses a match for "*" and "?".
  size_t first = 0;
  size_t last = pPiece.Segments.size();
  size_t start = 0;
  size_t end = pSize;
  if (!pPiece.LeadingStar) {
    if (!pMatchAt(pPiece.Segments[0], 0))
      return false;
    start = pPiece.Segments[0].Length;
    first = 1;
  }
  if (!pPiece.TrailingStar && last > first) {
    const TSegment& segment = pPiece.Segments[last - 1];
    if (end - start < segment.Length || !pMatchAt(segment, end - segment.Length))
      return false;
    end -= segment.Length;
    --last;
  }
  for (size_t index = first; index < last; ++index) {
    const TSegment& segment = pPiece.Segments[index];
    if (end - start < segment.Length)
      return false;
    const size_t found = pFind(segment, start, end);
    if (found == std::string_view::npos)
      return false;
    start = found + segment.Length;
  }
  return true;
}

template <typename TView>
bool TFileMask::MatchesPiece(const TPiece& pPiece, const TView& pName,
                             bool pHasDot) const noexcept {
  const size_t size = pName.size();
  if (size < pPiece.MinLength || (pPiece.RequireNoDot && pHasDot))
    return false;
  const char32_t* chars = fChars.data();
  auto matchAt = [&](const TSegment& pSegment, size_t pPos) {
    const char32_t* segment = chars + pSegment.Offset;
    for (uint32_t i = 0; i < pSegment.Length; ++i)
      if (segment[i] != cAnyChar && segment[i] != pName[pPos + i])
        return false;
    return true;
  };
  auto find = [&](const TSegment& pSegment, size_t pStart, size_t pEnd) {
    const char32_t head = chars[pSegment.Offset];
    for (size_t pos = pStart; pos + pSegment.Length <= pEnd; ++pos)
      if ((head == cAnyChar || head == pName[pos]) && matchAt(pSegment, pos))
        return pos;
    return std::string_view::npos;
  };
  return MatchesSegments(pPiece, size, matchAt, find);
}

bool TFileMask::MatchesFront(const TSegment& pSegment, const unsigned char* pName, size_t pSize,
                             size_t& pEnd) const noexcept {
  const char32_t* chars = fChars.data() + pSegment.Offset;
  size_t pos = 0;
  for (uint32_t i = 0; i < pSegment.Length; ++i) {
    if (pos >= pSize)
      return false;
    char32_t cp;
    if (pName[pos] < 0x80u) {
      cp = kAsciiLower[pName[pos]];
      ++pos;
    } else {
      size_t length;
      cp = Fold(DecodeAt(pName, pSize, pos, length));
      pos += length;
    }
    if (chars[i] != cAnyChar && chars[i] != cp)
      return false;
  }
  pEnd = pos;
  return true;
}

bool TFileMask::MatchesBack(const TSegment& pSegment, const unsigned char* pName,
                            size_t pSize) const noexcept {
  const char32_t* chars = fChars.data() + pSegment.Offset;
  size_t end = pSize;
  for (uint32_t i = pSegment.Length; i > 0; --i) {
    if (end == 0)
      return false;
    size_t start;
    const char32_t cp = FoldedBefore(pName, end, start);
    if (chars[i - 1] != cAnyChar && chars[i - 1] != cp)
      return false;
    end = start;
  }
  return true;
}

bool TFileMask::MayMatchPiece(const TPiece& pPiece, const unsigned char* pName, size_t pSize,
                              bool pHasDot, bool& pDecided) const noexcept {
  pDecided = true;
  // A name has at least as many bytes as characters.
  if (pSize < pPiece.MinLength || (pPiece.RequireNoDot && pHasDot))
    return false;
  if (pPiece.Segments.empty())
    return pPiece.Kind != TPieceKind::pkExact || pSize == 0;
  size_t end = 0;
  switch (pPiece.Kind) {
  case TPieceKind::pkExact:
    return MatchesFront(pPiece.Segments[0], pName, pSize, end) && end == pSize;
  case TPieceKind::pkPrefix:
    return MatchesFront(pPiece.Segments[0], pName, pSize, end);
  case TPieceKind::pkSuffix:
    return MatchesBack(pPiece.Segments[0], pName, pSize);
  case TPieceKind::pkGeneral:
    break;
  }
  // Stars inside: the fixed ends reject most names before the whole name is
  // folded; what passes is decided over the folded name.
  if (!pPiece.LeadingStar && !MatchesFront(pPiece.Segments.front(), pName, pSize, end))
    return false;
  if (!pPiece.TrailingStar && !MatchesBack(pPiece.Segments.back(), pName, pSize))
    return false;
  pDecided = false;
  return true;
}

bool TFileMask::Matches(std::string_view pName) const noexcept {
  if (fMatchesAll)
    return true;
  if (fContainsOnly) {
    // Found as bytes, the text is there in any name (ASCII bytes are whole
    // characters); not found, only a character folding to ASCII may still
    // make it.
    const TSegment& segment = fPieces[0].Segments[0];
    TTextBytes bytes = TTextBytes::tbAscii;
    if (FindAsciiFoldedClassifying(
            pName, std::string_view(fAsciiChars.data() + segment.Offset, segment.Length), bytes) !=
        std::string_view::npos)
      return true;
    return bytes == TTextBytes::tbOther && MatchesUnicode(pName, false);
  }
  const bool hasDot = fNeedsDotTest && std::memchr(pName.data(), '.', pName.size()) != nullptr;
  switch (ClassifyTextBytes(pName)) {
  case TTextBytes::tbAscii:
    return MatchesAscii(pName, hasDot);
  case TTextBytes::tbNoFoldingToAscii:
    if (fBytesDecide)
      return MatchesAscii(pName, hasDot);
    break;
  case TTextBytes::tbOther:
    break;
  }
  return MatchesUnicode(pName, hasDot);
}

std::string_view TFileMask::RequiredAsciiText() const noexcept {
  if (fMatchesAll || fPieces.size() != 1)
    return {};
  // Each segment of the one piece is placed in every name it matches; an
  // ASCII character of it meets an ASCII byte of either case or one of the
  // characters beyond ASCII that fold to ASCII.
  std::string_view best;
  for (const TSegment& segment : fPieces[0].Segments) {
    if (segment.HasAnyChar || segment.Length <= best.size())
      continue;
    const std::string_view text(fAsciiChars.data() + segment.Offset, segment.Length);
    if (std::all_of(text.begin(), text.end(),
                    [](char pByte) { return static_cast<unsigned char>(pByte) < 0x80; }))
      best = text;
  }
  return best;
}

bool TFileMask::RequiredTextDecides() const noexcept {
  if (fMatchesAll || fPieces.size() != 1)
    return false;
  // ASCII bytes are characters of their own in any name, and fold to the
  // text's lower-case bytes: a name that holds them holds the folded text.
  const TPiece& piece = fPieces[0];
  return piece.Kind == TPieceKind::pkGeneral && piece.LeadingStar && piece.TrailingStar &&
         !piece.RequireNoDot && piece.Segments.size() == 1 && !piece.Segments[0].HasAnyChar &&
         piece.Segments[0].Length >= 1 && RequiredAsciiText().size() == piece.Segments[0].Length;
}

bool TFileMask::MatchesByUnicodeRule(std::string_view pName) const noexcept {
  if (fMatchesAll)
    return true;
  const bool hasDot = fNeedsDotTest && std::memchr(pName.data(), '.', pName.size()) != nullptr;
  return MatchesUnicode(pName, hasDot);
}

bool TFileMask::MatchesAsciiPiece(const TPiece& pPiece, const unsigned char* pName, size_t pSize,
                                  bool pHasDot) const noexcept {
  // An ASCII name is a run of one-byte characters that fold to bytes: a
  // piece with a character beyond ASCII cannot match it, and every other
  // piece compares bytes. (A name beyond ASCII comes here only for masks
  // whose pieces are ASCII without "?", see Matches.)
  if (!pPiece.Ascii || pSize < pPiece.MinLength || (pPiece.RequireNoDot && pHasDot))
    return false;
  if (pPiece.Segments.empty())
    return pPiece.Kind != TPieceKind::pkExact || pSize == 0;
  const std::string_view name(reinterpret_cast<const char*>(pName), pSize);
  const char* chars = fAsciiChars.data();
  auto matchAt = [&](const TSegment& pSegment, size_t pPos) {
    const std::string_view segment(chars + pSegment.Offset, pSegment.Length);
    if (!pSegment.HasAnyChar)
      return AsciiFoldedAt(name, pPos, segment);
    for (uint32_t i = 0; i < pSegment.Length; ++i) {
      const auto want = static_cast<unsigned char>(segment[i]);
      if (want != cAnyByte && want != kAsciiLower[pName[pPos + i]])
        return false;
    }
    return true;
  };
  auto find = [&](const TSegment& pSegment, size_t pStart, size_t pEnd) {
    if (!pSegment.HasAnyChar)
      return FindAsciiFolded(name.substr(0, pEnd),
                             std::string_view(chars + pSegment.Offset, pSegment.Length), pStart);
    for (size_t pos = pStart; pos + pSegment.Length <= pEnd; ++pos)
      if (matchAt(pSegment, pos))
        return pos;
    return std::string_view::npos;
  };
  return MatchesSegments(pPiece, pSize, matchAt, find);
}

bool TFileMask::MatchesAscii(std::string_view pName, bool pHasDot) const noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(pName.data());
  for (const TPiece& piece : fPieces)
    if (MatchesAsciiPiece(piece, bytes, pName.size(), pHasDot))
      return true;
  return false;
}

bool TFileMask::MatchesUnicode(std::string_view pName, bool pHasDot) const noexcept {
  // Exact names, prefixes and suffixes read only as much of the name as they
  // compare, from its front or its end; pieces with stars inside that pass
  // that test are matched over the folded name afterwards.
  const auto* bytes = reinterpret_cast<const unsigned char*>(pName.data());
  uint64_t undecided = 0;
  for (size_t index = 0; index < fPieces.size(); ++index) {
    bool decided;
    if (MayMatchPiece(fPieces[index], bytes, pName.size(), pHasDot, decided)) {
      if (decided)
        return true;
      undecided |= index < 64 ? uint64_t{1} << index : 0;
    }
  }
  if (undecided == 0 && fPieces.size() <= 64)
    return false;
  auto matchUndecided = [&](const auto& pView) {
    for (size_t index = 0; index < fPieces.size(); ++index)
      if ((index >= 64 || (undecided >> index) & 1u) &&
          fPieces[index].Kind == TPieceKind::pkGeneral &&
          MatchesPiece(fPieces[index], pView, pHasDot))
        return true;
    return false;
  };
  if (pName.size() <= cStackNameBytes) {
    char32_t folded[cStackNameBytes];
    const size_t count = FoldName(pName, folded);
    return matchUndecided(TFoldedName{folded, count});
  }
  // Longer than any file name; only a caller matching whole texts gets here.
  std::unique_ptr<char32_t[]> folded(new (std::nothrow) char32_t[pName.size()]);
  if (!folded)
    return false;
  const size_t count = FoldName(pName, folded.get());
  return matchUndecided(TFoldedName{folded.get(), count});
}

bool MatchesFileMask(std::string_view pFileName, std::string_view pMask) {
  return TFileMask(pMask).Matches(pFileName);
}

bool StartsWithFolded(std::string_view pText, std::string_view pPrefix) noexcept {
  const auto* text = reinterpret_cast<const unsigned char*>(pText.data());
  const auto* prefix = reinterpret_cast<const unsigned char*>(pPrefix.data());
  size_t t = 0;
  for (size_t p = 0; p < pPrefix.size();) {
    if (t >= pText.size())
      return false;
    size_t prefixLength, textLength;
    const char32_t want = Fold(DecodeAt(prefix, pPrefix.size(), p, prefixLength));
    const char32_t have = Fold(DecodeAt(text, pText.size(), t, textLength));
    if (want != have)
      return false;
    p += prefixLength;
    t += textLength;
  }
  return true;
}

std::string AdjustWildcardMask(std::string_view pMask) {
  std::string result(pMask);
  if (pMask.size() >= 3 && pMask[pMask.size() - 3] == '*' && pMask[pMask.size() - 2] == '.' &&
      pMask.back() == '*')
    result += ".*";
  return result;
}

} // namespace norvane
