// The one wildcard matcher of the program: a file mask ("*.txt;readme.*")
// compiled once and matched against many names without allocating. Name
// searches, patterns, mask lists, file groups, folder walks and the file
// routines all match through it, so a mask means the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// How the text of a mask is read.
struct TFileMaskRules {
  /// ";" separates masks of which one must match. Off: the whole text is
  /// one mask and ";" an ordinary character.
  bool MultipleMasks = true;
  /// Blanks and tabs around each mask belong to it. Off: they are dropped.
  bool KeepSpaces = false;
  /// The shell's tails: a trailing "*.*" is "any run", a trailing "." also
  /// stands for "no dot at all". Off: "." is an ordinary character.
  bool ShellTails = true;
  /// "*" and "?" are wildcards. Off: every character stands for itself
  /// (a text compared whole, case ignored).
  bool Wildcards = true;
};

/// A file mask compiled once and matched against many names: the matcher of
/// every name search, so a match allocates nothing and decodes the name once.
///
/// The rules (a mask of the user's, as the desktop's file dialogs read it):
/// - Several masks may be given, separated by ";" (unless the rules say
///   otherwise); blanks around each are dropped unless KeepSpaces, empty
///   pieces are dropped (they would otherwise match every name). A name
///   matches when one piece matches. A mask without any piece ("", ";",
///   "  ") matches nothing.
/// - "*" stands for any run of characters (also none), "?" for exactly one
///   character. Characters are code points; a byte that is not valid UTF-8
///   counts as one character of its own and matches only itself.
/// - Letters are compared without regard to case by Unicode simple case
///   folding (utf8proc, one code point to one), the same rule as SameText:
///   "Ä" matches "ä", the Kelvin sign matches "k"; "ß" does not match "SS".
///   Names are compared as they are (no Unicode normalisation).
/// - A piece that ends in "*.*" ends in "any run": "*.*" matches every name,
///   also one without a dot, and "a*.*" every name starting with "a".
/// - A piece that ends in a single "." (a trailing dot, "*." or "readme.")
///   also matches, without that dot, a name that has no "." at all: "*."
///   matches "README" and "name." but not "a.txt".
/// A value type: copyable; Matches is const and thread-safe.
class TFileMask {
public:
  /// The mask that matches nothing.
  TFileMask() = default;
  /// Compiles pMask by pRules; any text is a valid mask.
  explicit TFileMask(std::string_view pMask, TFileMaskRules pRules = {});

  /// True when pName (a name, UTF-8 or native bytes) matches. Allocates
  /// nothing for names of up to 1024 bytes. Thread-safe. A name of ASCII
  /// bytes is compared byte for byte (its characters are its bytes and fold
  /// to ASCII), and so is any name without a character that folds to ASCII
  /// when the mask is ASCII without "?" (its ASCII letters can only meet
  /// the name's ASCII bytes); any other name is decoded and folded.
  bool Matches(std::string_view pName) const noexcept;
  /// The same answer, every name decoded and folded as a non-ASCII one is:
  /// the rule the byte comparison of ASCII names must agree with.
  bool MatchesByUnicodeRule(std::string_view pName) const noexcept;

  /// Lower-case ASCII text that every matching name holds, ASCII letter
  /// case ignored, unless the name has a character beyond ASCII that folds
  /// to ASCII (HasCharFoldingToAscii, foundation/AsciiText.h): the longest
  /// run without "?" of a mask of one piece. Empty when the mask has no such run. Points into the
  /// mask.
  std::string_view RequiredAsciiText() const noexcept;
  /// True when holding RequiredAsciiText (ASCII letter case ignored) is
  /// all a name needs to match: a mask of one piece "*text*" whose text is
  /// ASCII without "?". A search that found the text in a name's bytes then
  /// knows the answer without testing the name.
  bool RequiredTextDecides() const noexcept;
  /// True when every name matches (a piece "*" or "*.*").
  bool MatchesAll() const noexcept { return fMatchesAll; }
  /// True when no name can match (no piece).
  bool IsEmpty() const noexcept { return fPieces.empty() && !fMatchesAll; }
  /// The text the mask was compiled from.
  const std::string& Text() const noexcept { return fText; }

private:
  enum class TPieceKind : uint8_t { pkExact, pkPrefix, pkSuffix, pkGeneral };
  struct TSegment {
    uint32_t Offset;
    uint32_t Length;
    /// The segment holds a "?".
    bool HasAnyChar = false;
  };
  struct TPiece {
    TPieceKind Kind = TPieceKind::pkGeneral;
    bool LeadingStar = false;
    bool TrailingStar = false;
    /// The name must have no "." (the trailing-dot form).
    bool RequireNoDot = false;
    /// Segments between the stars, in order.
    std::vector<TSegment> Segments;
    /// Sum of the segments' lengths: the fewest characters a name needs.
    uint32_t MinLength = 0;
    /// Every folded character is ASCII (or "?"): only then can an ASCII
    /// name match the piece.
    bool Ascii = true;
  };

  /// The piece's segments placed by pMatchAt (segment, position) and, for
  /// those between stars, pFind (segment, start, end: the leftmost place or
  /// npos) over a name of pSize characters: the one placing rule of both
  /// roads.
  template <typename TMatchAt, typename TFind>
  static bool MatchesSegments(const TPiece& pPiece, size_t pSize, const TMatchAt& pMatchAt,
                              const TFind& pFind) noexcept;
  template <typename TView>
  bool MatchesPiece(const TPiece& pPiece, const TView& pName, bool pHasDot) const noexcept;
  /// Whether the piece can match, read from the name's ends; pDecided is
  /// false when a piece with stars inside passed and needs MatchesPiece.
  bool MayMatchPiece(const TPiece& pPiece, const unsigned char* pName, size_t pSize, bool pHasDot,
                     bool& pDecided) const noexcept;
  bool MatchesFront(const TSegment& pSegment, const unsigned char* pName, size_t pSize,
                    size_t& pEnd) const noexcept;
  bool MatchesBack(const TSegment& pSegment, const unsigned char* pName,
                   size_t pSize) const noexcept;
  bool MatchesAsciiPiece(const TPiece& pPiece, const unsigned char* pName, size_t pSize,
                         bool pHasDot) const noexcept;
  bool MatchesAscii(std::string_view pName, bool pHasDot) const noexcept;
  bool MatchesUnicode(std::string_view pName, bool pHasDot) const noexcept;
  void AddPiece(std::string_view pPiece);
  void AddCompiledPiece(std::string_view pPiece, bool pRequireNoDot);

  std::string fText;
  TFileMaskRules fRules;
  /// Folded code points of every segment; cAnyChar stands for "?".
  std::vector<char32_t> fChars;
  /// The same characters as bytes where they are ASCII (cAnyByte for "?",
  /// 0xFF for a character beyond ASCII), for the byte comparison.
  std::string fAsciiChars;
  std::vector<TPiece> fPieces;
  bool fMatchesAll = false;
  /// A piece asks whether the name has a dot.
  bool fNeedsDotTest = false;
  /// Every piece is ASCII and without "?": then bytes also decide for a
  /// name beyond ASCII that has no character folding to ASCII.
  bool fBytesDecide = true;
  /// The mask is one "*text*" of ASCII without "?": the one search of its
  /// text also reads the name's bytes.
  bool fContainsOnly = false;
};

/// The one-shot form of TFileMask: pFileName matches one of the
/// ";"-separated masks of pMask. Compiles the mask on each call: hot paths
/// keep a TFileMask. Thread-safe.
bool MatchesFileMask(std::string_view pFileName, std::string_view pMask);

/// pText starts with pPrefix, letters compared by the masks' case folding.
/// Pure; allocates nothing.
bool StartsWithFolded(std::string_view pText, std::string_view pPrefix) noexcept;

/// The mask as the shell's mask rules adjust it before matching: a mask
/// whose last three characters are "*.*" (any case) gets ".*" appended, so
/// that "name*.*" asks for a dot; any other mask is returned unchanged.
std::string AdjustWildcardMask(std::string_view pMask);

} // namespace norvane
