// The text routines every subsystem shares: placeholder formatting of messages,
// splitting and joining with quotes, prefixes and suffixes, case-insensitive
// search and replace, thin wrappers over PCRE2, reading numbers with units and
// dates typed by the user, the word-delimiter test of highlighting, protection
// of secret settings values, and the process-wide case-insensitive comparer
// for text keys.
//
// Conventions of the whole file:
// - Texts are UTF-8. A byte that is not valid UTF-8 counts as one character of
//   its own and is passed through unchanged, so names from disk survive.
// - Positions are 1-based byte offsets into the UTF-8 text (what substr needs
//   after subtracting 1); 0 means "not found" unless a routine says otherwise.
// - Lengths that a caller gives in characters count code points.
// - "Ignoring case" folds each code point with utf8proc's simple case mapping
//   (one code point to one), independent of the process locale.
// - Every routine is reentrant and may be called from any thread.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace norvane {

struct TFormatSettings; // platform/Locale.h

using TStringList = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Placeholder formatting

/// The message for a placeholder call with no values or with more than nine.
inline constexpr std::string_view cOnlyNinePlaceholdersMessage =
    "Only 1 - 9 placeholders are supported.";

/// Builds a message from a template with the numbered placeholders "{0}" to
/// "{8}". The template's escapes are applied first, in one pass from left to
/// right: backslash + "t", "r", "n" (either case) become TAB, CR and LF, two
/// backslashes become one. Then each "{i}" with a value becomes that value.
/// Values are inserted verbatim and never scanned again, so braces, "%" or
/// backslashes in a value are kept as they are. A placeholder without a value
/// ("{3}" with three values) and any other brace text stay as written, so a
/// message is never lost because a translation and its caller disagree.
/// Raises ENotSupportedException (cOnlyNinePlaceholdersMessage) for an empty
/// value list or more than nine values. Thread-safe.
std::string FormatPlaceholdersArray(std::string_view pTemplate,
                                    std::initializer_list<std::string_view> pValues);
std::string FormatPlaceholdersArray(std::string_view pTemplate, const TStringList& pValues);
std::string FormatPlaceholdersArray(std::string_view pTemplate,
                                    const std::vector<std::string_view>& pValues);

/// FormatPlaceholdersArray with one, two or three values.
std::string FormatPlaceholders1(std::string_view pTemplate, std::string_view pArg0);
std::string FormatPlaceholders2(std::string_view pTemplate, std::string_view pArg0,
                                std::string_view pArg1);
std::string FormatPlaceholders3(std::string_view pTemplate, std::string_view pArg0,
                                std::string_view pArg1, std::string_view pArg2);

/// A text and a number ("{0}" the text, "{1}" the decimal number).
std::string FormatPlaceholdersInt(std::string_view pTemplate, std::string_view pArg0,
                                  int64_t pNumber);
/// One number as "{0}".
std::string FormatPlaceholdersInt1(std::string_view pTemplate, int64_t pNumber);
/// Two numbers as "{0}" and "{1}".
std::string FormatPlaceholdersInt2(std::string_view pTemplate, int64_t pFirst, int64_t pSecond);

namespace detail {
inline std::string_view PlaceholderText(std::string_view pValue) {
  return pValue;
}
inline std::string_view PlaceholderText(const std::string& pValue) {
  return pValue;
}
inline std::string_view PlaceholderText(const char* pValue) {
  return pValue ? std::string_view(pValue) : std::string_view();
}
template <typename T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)&&(!std::is_same_v<T, char>)std::string
    PlaceholderText(T pValue) {
  return std::to_string(pValue);
}
} // namespace detail

/// Convenience form: 1 to 9 values, each a text or an integer.
/// FormatPlaceholders("Cannot open {0} ({1})", path, code).
template <typename... TArgs>
std::string FormatPlaceholders(std::string_view pTemplate, const TArgs&... pArgs) {
  static_assert(sizeof...(TArgs) >= 1 && sizeof...(TArgs) <= 9,
                "Only 1 - 9 placeholders are supported.");
  const auto keep = [](const auto& pArg) { return std::string(detail::PlaceholderText(pArg)); };
  const TStringList values{keep(pArgs)...};
  return FormatPlaceholdersArray(pTemplate, values);
}

// ---------------------------------------------------------------------------
// Case-insensitive basics (utf8proc simple case folding)

/// True when the texts are equal ignoring case.
bool SameText(std::string_view pA, std::string_view pB) noexcept;
/// True when the texts are equal ignoring the case of ASCII letters only (the
/// rule of names in stored formats: element names, class names, keywords).
bool SameAsciiText(std::string_view pA, std::string_view pB) noexcept;
/// <0, 0, >0 like strcmp, comparing folded code points.
int CompareText(std::string_view pA, std::string_view pB) noexcept;
/// The text begins / ends with the part ignoring case (an empty part: true).
bool StartsWithText(std::string_view pText, std::string_view pPrefix) noexcept;
bool EndsWithText(std::string_view pText, std::string_view pSuffix) noexcept;
/// Byte index (0-based) of the first occurrence of pPart ignoring case at or
/// after byte pFrom, or std::string::npos. An empty part is never found.
size_t FindText(std::string_view pText, std::string_view pPart, size_t pFrom = 0);
/// The text with every code point mapped to upper / lower case (simple mapping).
std::string UpperCase(std::string_view pText);
std::string LowerCase(std::string_view pText);
/// A hash that agrees with SameText: equal ignoring case, equal hash.
size_t HashTextIgnoreCase(std::string_view pText) noexcept;

/// The number of characters (code points; an invalid byte counts as one).
size_t CharCount(std::string_view pText) noexcept;

/// The value (0-15) of a hexadecimal digit in either case; -1 for any other
/// character.
constexpr int HexDigitValue(char pChar) noexcept {
  if (pChar >= '0' && pChar <= '9')
    return pChar - '0';
  if (pChar >= 'A' && pChar <= 'F')
    return pChar - 'A' + 10;
  if (pChar >= 'a' && pChar <= 'f')
    return pChar - 'a' + 10;
  return -1;
}

/// The text with every "%XX" escape (two hexadecimal digits) turned back into
/// its byte; a "%" that starts no escape is kept as it is.
std::string PercentDecode(std::string_view pText);

/// The text without leading / trailing characters up to and including blank
/// (controls and blank, as typed input and settings values carry them).
std::string_view Trim(std::string_view pText) noexcept;
std::string_view TrimLeft(std::string_view pText) noexcept;
std::string_view TrimRight(std::string_view pText) noexcept;

// ---------------------------------------------------------------------------
// Splitting and joining

/// Flags of SplitQuoted.
inline constexpr unsigned cSplitKeepQuotes = 1; ///< quoted items keep their quotes
inline constexpr unsigned cSplitTrim = 2;       ///< items are trimmed (and then unquoted)
inline constexpr unsigned cSplitSkipEmpty = 4;  ///< empty items are dropped

/// Splits at the delimiter outside quotes. An item that begins with the quote
/// is read up to its closing quote (a doubled quote inside stands for one;
/// text between the closing quote and the next delimiter is kept after it);
/// an unclosed quote runs to the end of the text. Any other item is the raw
/// text up to the next delimiter outside quotes. A delimiter that ends the
/// text adds one more empty item unless cSplitSkipEmpty is set.
TStringList SplitQuoted(std::string_view pText, char32_t pDelimiter, char32_t pQuote,
                        unsigned pFlags);
/// Empties pList and fills it with SplitQuoted's items.
void SplitQuotedToList(std::string_view pText, TStringList& pList, char32_t pDelimiter,
                       char32_t pQuote, unsigned pFlags);

/// Splits at every occurrence of the separator (case-sensitive); every item is
/// trimmed; empty items are skipped when pSkipEmpty is set; an empty trailing
/// remainder is never added. An empty separator gives the trimmed text alone.
TStringList SplitToList(std::string_view pText, std::string_view pSeparator, bool pSkipEmpty);
void AddSplitToList(std::string_view pText, TStringList& pList, std::string_view pSeparator,
                    bool pSkipEmpty);

/// The items joined with the separator; the separator goes before an item only
/// when something has been written already (leading empty items vanish).
std::string JoinStrings(const TStringList& pList, std::string_view pSeparator);
/// Every item enclosed in the quote text, joined by the separator.
std::string JoinListQuoted(const TStringList& pList, std::string_view pSeparator,
                           std::string_view pQuote);
/// First and second joined by the separator unless the first already ends
/// with it (case-sensitive) or the second begins with it (ignoring case);
/// an empty part gives the other one.
std::string ConcatWithSeparator(std::string_view pFirst, std::string_view pSecond,
                                std::string_view pSeparator);

/// Appends every text of a range.
template <typename TRange> void AddStringsToList(TStringList& pList, const TRange& pTexts) {
  for (const auto& text : pTexts)
    pList.emplace_back(text);
}

// ---------------------------------------------------------------------------
// Quoting, prefixes and suffixes

/// The text has at least 3 characters and begins and ends with pEnclosure
/// (ignoring case).
bool IsEnclosedIn(std::string_view pText, std::string_view pEnclosure) noexcept;
/// The quote put at both ends unless the text is empty or already enclosed.
std::string QuoteString(std::string_view pText, char32_t pQuote);
/// A text enclosed in the quote loses its first and last character.
std::string UnquoteString(std::string_view pText, char32_t pQuote);

std::string IncludeLeadingChar(std::string_view pText, char32_t pChar);
std::string IncludeTrailingChar(std::string_view pText, char32_t pChar);
std::string ExcludeLeadingChar(std::string_view pText, char32_t pChar);
std::string ExcludeTrailingChar(std::string_view pText, char32_t pChar);
/// The prefix / suffix added unless present (ignoring case); empty stays empty.
std::string IncludeLeadingText(std::string_view pText, std::string_view pPrefix);
std::string IncludeTrailingText(std::string_view pText, std::string_view pSuffix);
/// The prefix / suffix removed once when present (ignoring case).
std::string ExcludeLeadingText(std::string_view pText, std::string_view pPrefix);
std::string ExcludeTrailingText(std::string_view pText, std::string_view pSuffix);
/// The prefix removed while present (ignoring case); empty prefix: unchanged.
std::string ExcludeLeadingTextAll(std::string_view pText, std::string_view pPrefix);
/// The suffix removed while present (case-sensitive); empty suffix: unchanged.
std::string ExcludeTrailingTextAll(std::string_view pText, std::string_view pSuffix);

/// A menu caption as plain text: "&" removed, "_" as blank, trailing "..." removed.
std::string CaptionToPlainText(std::string_view pCaption);
/// Filled with pChar on the left (pPadLeft) or right up to pLength characters.
std::string PadText(std::string_view pText, size_t pLength, bool pPadLeft, char32_t pChar);
/// Cut to pLength characters: pFromStart keeps the end and puts pChar first,
/// else keeps the start and puts pChar last. Length 0 gives an empty text.
std::string TruncateWithEllipsis(std::string_view pText, size_t pLength, bool pFromStart,
                                 char32_t pChar);

// ---------------------------------------------------------------------------
// Searching and tests

bool ContainsSubstring(std::string_view pText, std::string_view pPart, bool pIgnoreCase);
bool ContainsChar(std::string_view pText, char32_t pChar) noexcept;
/// Some character of pChars occurs in pText (false for empty pChars).
bool ContainsAnyChar(std::string_view pChars, std::string_view pText) noexcept;
/// Every character of pText occurs in pChars (false when either is empty).
bool ContainsOnlyChars(std::string_view pText, std::string_view pChars) noexcept;
bool ContainsWildcards(std::string_view pText) noexcept;
bool StartsWithWildcard(std::string_view pText) noexcept;
/// The text before its first "*" or "?"; the whole text when there is none.
std::string CutAtFirstWildcard(std::string_view pText);
/// The text contains a backslash followed by "/" or by another backslash.
bool HasEscapedSeparator(std::string_view pText) noexcept;
/// The text holds "%s" or "%d" followed by a blank, or one of them in double
/// quotes (a command template that receives a file name); either case.
bool IsFormatTemplate(std::string_view pText) noexcept;
size_t CountChar(std::string_view pText, char32_t pChar) noexcept;
/// Non-overlapping case-sensitive occurrences (0 for an empty part).
size_t CountSubstring(std::string_view pText, std::string_view pPart) noexcept;
/// 1-based position of the last occurrence, 0 when absent or pPart is empty.
size_t LastPos(std::string_view pText, std::string_view pPart) noexcept;
/// 1-based position of pPart at or after 1-based pOffset, comparing with ASCII
/// letters upper-cased; 0 when absent, pPart is empty or pOffset is past the end.
size_t PosIgnoreCase(std::string_view pText, std::string_view pPart, size_t pOffset = 1) noexcept;
/// The text before the n-th occurrence of pPart (each search starts one
/// character after the previous hit); the whole text when there are fewer.
std::string LeftOfNthOccurrence(std::string_view pText, std::string_view pPart, size_t pN);
/// The text after the last occurrence of pPart; the whole text when pPart
/// does not occur (or is empty).
std::string ExtractAfter(std::string_view pText, std::string_view pPart);

/// Equality, ignoring case when pIgnoreCase is set.
bool SameString(std::string_view pA, std::string_view pB, bool pIgnoreCase) noexcept;
/// Flags of SameStringWithFlags.
inline constexpr unsigned cSameIgnoreCase = 1; ///< compared ignoring case
inline constexpr unsigned cSameUnquote = 2;    ///< both unquoted (double quote) first
bool SameStringWithFlags(std::string_view pA, std::string_view pB, unsigned pFlags);
/// Exact equality / prefix test of a platform wide text (UTF-32 on Linux)
/// with a UTF-8 text.
bool SameWideString(std::wstring_view pWide, std::string_view pText);
bool StartsWithWide(std::wstring_view pWide, std::string_view pText);

/// A delimiter of words for highlighting and content search: the narrow set is
/// NUL, TAB, LF, CR and blank; the wide set adds ASCII punctuation except "+"
/// and "=". Characters above U+00FF never are.
bool IsWordDelimiter(char32_t pChar, bool pWide) noexcept;

// ---------------------------------------------------------------------------
// Reading numbers and dates typed by the user. The separators and date
// formats come from format settings (platform/Locale.h); the overloads
// without settings take the user's (GetFormatSettings()). None raises: failure
// is the result, and the value is 0 then.

/// A whole number in groups of three digits joined by pSeparator
/// ("1.234.567"); the sign stays in front. The default separator is the
/// settings' thousand separator (the "%.0n" form of a count).
std::string FormatWithThousands(int64_t pValue, std::string_view pSeparator);
std::string FormatWithThousands(int64_t pValue);

/// False for an empty text; true when every character is a decimal digit
/// (any Unicode decimal digit) or, with pAllowSeparators, the settings'
/// decimal or thousand separator.
bool IsNumberText(std::string_view pText, bool pAllowSeparators, const TFormatSettings& pSettings);
bool IsNumberText(std::string_view pText, bool pAllowSeparators);

/// Reads a number with an optional unit: "1.234,5 kg", "50%", "12 $", "5,-".
/// The unit is the text after the last blank when a non-digit follows it, or
/// else the text from the last "%", "€" or "$". Thousand separators must
/// group by three; a trailing decimal separator followed by "-" is dropped.
/// The number is a plain decimal (sign, digits, the settings' decimal
/// separator, exponent); anything else, or a value out of the range of a
/// double, gives false with pValue 0 (pUnit keeps the unit that was found).
bool ParseNumberWithUnit(std::string_view pText, double& pValue, std::string& pUnit,
                         const TFormatSettings& pSettings);
bool ParseNumberWithUnit(std::string_view pText, double& pValue, std::string& pUnit);

/// Reads a date (and time) the user typed, as TDateTime (DateUtils.h), with
/// the settings' date format. Only texts that hold the date separator (and
/// no backslash unless that is the separator) are tried; a date alone needs
/// more than 5 and at most the short date format's length + 2 characters, a
/// date with time more than 10 and at most short date + long time format
/// lengths + 3. False (pValue 0) otherwise.
bool TryParseDateText(std::string_view pText, double& pValue, const TFormatSettings& pSettings);
bool TryParseDateText(std::string_view pText, double& pValue);

// ---------------------------------------------------------------------------
// Replacing

/// Flags of StringReplace and DeleteAllOccurrences.
inline constexpr unsigned rfReplaceAll = 1;
inline constexpr unsigned rfIgnoreCase = 2;

/// pOld replaced by pNew: the first occurrence, or all with rfReplaceAll;
/// ignoring case with rfIgnoreCase. An empty pOld changes nothing. Replaced
/// text is not searched again.
std::string StringReplace(std::string_view pText, std::string_view pOld, std::string_view pNew,
                          unsigned pFlags);
/// Every occurrence of pOld replaced by pNew, ignoring case.
void ReplaceTextInPlace(std::string& pText, std::string_view pOld, std::string_view pNew);
/// ReplaceTextInPlace for each old text in order.
void ReplaceAllInPlace(std::string& pText, const TStringList& pOldTexts, std::string_view pNew);
/// ReplaceTextInPlace of pOldTexts[i] by pNewTexts[i] for i in [0, pCount).
/// Raises EArgumentOutOfRangeException when pCount exceeds either list
/// (before anything is replaced).
void ReplacePairsInPlace(std::string& pText, const TStringList& pOldTexts, size_t pCount,
                         const TStringList& pNewTexts);
/// pPart replaced by nothing with the flags (rfReplaceAll, rfIgnoreCase).
std::string DeleteAllOccurrences(std::string_view pText, std::string_view pPart, unsigned pFlags);
/// Each character of pChars, in order, replaced everywhere by pNew (ignoring case).
std::string ReplaceCharsOf(std::string_view pText, std::string_view pChars, std::string_view pNew);
/// The 37 invisible code points (U+200E, U+200F, U+FDD0..U+FDEF, U+FFFE,
/// U+FFFF, U+0005) replaced by pNew.
std::string ReplaceInvisibleChars(std::string_view pText, std::string_view pNew);
/// The text without every character that occurs in pChars.
std::string RemoveCharsOf(std::string_view pText, std::string_view pChars);
/// Every pChar doubled (escaping by doubling).
std::string DoubleChar(std::string_view pText, char32_t pChar);
/// CR LF, CR and LF each replaced by pChar, then each pair of pChar by one
/// (left to right), so one empty line collapses. With U+0000 as pChar the
/// line breaks are removed.
std::string NormalizeLineBreaks(std::string_view pText, char32_t pChar);
/// A wildcard mask ("*", "?") as a regular expression matching the same texts:
/// metacharacters escaped, CR LF as "\r\n", "*" as ".*", "?" as ".", "/" as "\/".
std::string WildcardToRegEx(std::string_view pText);
/// The byte set as a regular-expression class "[...]": members U+0001..U+00FF
/// in order, CR, LF and TAB as "\r", "\n", "\t"; "/", "[", "\", "]", and the
/// class operators "^" and "-" escaped with a backslash.
std::string EscapeControlChars(const std::bitset<256>& pChars);

// ---------------------------------------------------------------------------
// Regular expressions (PCRE2, UTF mode with Unicode properties; texts that
// are not valid UTF-8 are matched too). An invalid pattern raises
// EArgumentException with PCRE2's message and the offset in the pattern.

/// The text matches the pattern somewhere, ignoring case.
bool MatchesRegEx(std::string_view pPattern, std::string_view pText);
/// 1-based byte position of the first match ignoring case, and its length in
/// bytes in pLength; -1 and -1 when there is no match.
int64_t RegExFirstMatch(std::string_view pPattern, std::string_view pText, int64_t& pLength);
/// Group n of the first match ignoring case (0: the whole match); empty when
/// there is no match or no such group.
std::string RegExGroupValue(std::string_view pPattern, std::string_view pText, size_t pN);
/// Every match replaced. Multi-line always; ignoring case unless
/// pCaseSensitive; "." also matches line breaks with pSingleLine. The
/// replacement uses PCRE2's syntax: "$1" or "${1}" for a group, "$$" for "$";
/// a group that did not take part is empty.
std::string RegExReplace(std::string_view pText, std::string_view pPattern,
                         std::string_view pReplacement, bool pSingleLine, bool pCaseSensitive);

// ---------------------------------------------------------------------------
// Secret settings values (logins, mail passwords: the properties that the
// settings mark as encrypted). New values are encrypted with libsodium's
// secretbox (XSalsa20-Poly1305) under a random 32-byte key kept in a key file
// of mode 0600; the old scrambled hexadecimal form is still read, so existing
// settings load, and is reported so that the caller saves the value again.

/// The key file: "$XDG_CONFIG_HOME/Norvane/settings.key", with
/// "~/.config" when XDG_CONFIG_HOME is unset, empty or relative.
std::string DefaultSettingsKeyFile();

/// A secret settings value read back from its stored form.
struct TSettingSecret {
  std::string Value;            ///< the value in clear
  bool StoredInOldForm = false; ///< read from the old scrambled form: store
                                ///< ProtectSettingValue(Value) in its place
};

/// The stored form of a secret value: "nv1:" and the hexadecimal nonce and
/// box. The key file is created on first use (folder 0700, file 0600, written
/// under a temporary name and linked into place, so concurrent first uses by
/// several processes agree on one key). An empty value stays empty.
/// Raises EOSError when the key file cannot be created or read.
/// Thread-safe; blocking (file access).
std::string ProtectSettingValue(std::string_view pValue,
                                const std::string& pKeyFile = DefaultSettingsKeyFile());

/// Reads a stored secret value. The encrypted form is opened with the key
/// file; any other text is the old scrambled form and is decoded with
/// pOldKey (the property's 16-bit key), with StoredInOldForm set. Raises
/// EConvertError when an encrypted value was altered or was written with
/// another key, EOSError when the key file is missing or unreadable; the
/// stored text is never changed here, so nothing is lost. Thread-safe; blocking.
TSettingSecret UnprotectSettingValue(std::string_view pStored, uint16_t pOldKey,
                                     const std::string& pKeyFile = DefaultSettingsKeyFile());

/// Decodes the old scrambled form (hexadecimal digits, two per byte) with its
/// 16-bit key. Reading stops at the first character that is no hexadecimal
/// digit; an odd last digit is ignored. Only for reading old settings: new
/// values are written with ProtectSettingValue.
std::string UnscrambleFromHex(std::string_view pHex, uint16_t pKey);

// ---------------------------------------------------------------------------
// Process-wide comparer for case-insensitive text keys

/// Equality and hash of texts for dictionaries and sets keyed by text.
class IStringEqualityComparer {
public:
  virtual ~IStringEqualityComparer() = default;
  virtual bool Equals(std::string_view pLeft, std::string_view pRight) const = 0;
  virtual size_t GetHashCode(std::string_view pValue) const = 0;
};

/// The shared case-insensitive comparer of text keys (switch names, setting
/// names, registry keys, extensions). Equality and hash pass each text
/// through NormalizeKey first, then fold case, so equal keys hash alike.
/// Subclasses override NormalizeKey only and publish their own instance with
/// InstanceOf<TSubclass>(). Stateless; thread-safe.
class TConcurrentIStringComparer : public IStringEqualityComparer {
public:
  bool Equals(std::string_view pLeft, std::string_view pRight) const final;
  size_t GetHashCode(std::string_view pValue) const final;

  /// The key as it is compared; this class returns it unchanged.
  virtual std::string NormalizeKey(std::string_view pKey) const;

  /// The process-wide comparer of this class, created on first request and
  /// kept to the end of the program. Thread-safe.
  static std::shared_ptr<IStringEqualityComparer> Instance();

protected:
  /// One comparer per class T (a subclass of TConcurrentIStringComparer),
  /// created once on first request from any thread.
  template <typename T> static std::shared_ptr<IStringEqualityComparer> InstanceOf() {
    static_assert(std::is_base_of_v<TConcurrentIStringComparer, T>);
    static const std::shared_ptr<IStringEqualityComparer> sInstance = std::make_shared<T>();
    return sInstance;
  }
};

/// Hash and equality of a comparer for unordered containers (and the
/// concurrent dictionaries): TConcurrentDictionary<std::string, V,
/// TComparerHash, TComparerEqual>. Default-constructed they use
/// TConcurrentIStringComparer::Instance(); pass another comparer (one that
/// normalises keys) to both.
struct TComparerHash {
  std::shared_ptr<IStringEqualityComparer> fComparer = TConcurrentIStringComparer::Instance();
  size_t operator()(std::string_view pValue) const { return fComparer->GetHashCode(pValue); }
};
struct TComparerEqual {
  std::shared_ptr<IStringEqualityComparer> fComparer = TConcurrentIStringComparer::Instance();
  bool operator()(std::string_view pA, std::string_view pB) const {
    return fComparer->Equals(pA, pB);
  }
};

/// The same rules as TConcurrentIStringComparer without the indirection, for
/// keys that need no normalisation:
/// std::unordered_map<std::string, V, TIStringHash, TIStringEqual>.
struct TIStringHash {
  using is_transparent = void;
  size_t operator()(std::string_view pValue) const noexcept { return HashTextIgnoreCase(pValue); }
};
struct TIStringEqual {
  using is_transparent = void;
  bool operator()(std::string_view pA, std::string_view pB) const noexcept {
    return SameText(pA, pB);
  }
};

} // namespace norvane
