// The regular-expression wrappers of StringUtils.h over PCRE2 (8-bit, UTF
// mode with Unicode properties; subjects need not be valid UTF-8).
#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include "foundation/StringUtils.h"

#include "platform/Exceptions.h"

#include <pcre2.h>

#include <memory>

namespace norvane {

namespace {

// Lets unique_ptr release a compiled pattern through PCRE2's own function, also when FirstMatch or
// the formatting of an error throws.
struct TCodeDeleter {
  void operator()(pcre2_code* pCode) const noexcept { pcre2_code_free(pCode); }
};
// The callers declare the match data after the code, so it is released first.
struct TMatchDataDeleter {
  void operator()(pcre2_match_data* pData) const noexcept { pcre2_match_data_free(pData); }
};
using TCode = std::unique_ptr<pcre2_code, TCodeDeleter>;
using TMatchData = std::unique_ptr<pcre2_match_data, TMatchDataDeleter>;

// Takes both the positive codes of pcre2_compile and the negative ones of matching. A negative
// length means PCRE2 has no text for the code or the buffer is too small; the bare number is
// reported then.
std::string ErrorText(int pErrorCode) {
  PCRE2_UCHAR buffer[256];
  const int length = pcre2_get_error_message(pErrorCode, buffer, sizeof buffer);
  if (length < 0) return "error " + std::to_string(pErrorCode);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

// PCRE2 takes a pointer even for an empty text; a view may hold nullptr.
PCRE2_SPTR Units(std::string_view pText) noexcept {
  return reinterpret_cast<PCRE2_SPTR>(pText.empty() ? "" : pText.data());
}

// Never returns null: a bad pattern throws. Tolerance for invalid UTF-8 covers only the subject;
// the pattern itself must be valid. Each call compiles anew.
TCode Compile(std::string_view pPattern, uint32_t pOptions) {
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code* code =
      pcre2_compile(Units(pPattern), pPattern.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | pOptions, &errorCode,
                    &errorOffset, nullptr);
  if (code == nullptr) {
    throw EArgumentException(FormatPlaceholders(
        "Invalid regular expression \"{0}\" at offset {1}: {2}", pPattern,
        static_cast<uint64_t>(errorOffset), ErrorText(errorCode)));
  }
  return TCode(code);
}

/// Runs the first match; returns the match data or nullptr when nothing matches.
TMatchData FirstMatch(const TCode& pCode, std::string_view pPattern, std::string_view pText) {
  // Sizing the data from the pattern leaves room for every group, so a successful match never
  // returns 0 for too few slots.
  TMatchData data(pcre2_match_data_create_from_pattern(pCode.get(), nullptr));
  if (!data) throw std::bad_alloc();
  const int rc = pcre2_match(pCode.get(), Units(pText), pText.size(), 0, 0, data.get(), nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return nullptr;
  // Other negative codes, such as an exceeded match limit, are failures and must not pass for "no
  // match".
  if (rc < 0) {
    throw EInvalidOperation(FormatPlaceholders("Matching the regular expression \"{0}\" failed: {1}",
                                               pPattern, ErrorText(rc)));
  }
  return data;
}

} // namespace

// Searches anywhere in the text, ignoring case: "b" matches "ABC". A pattern meant for the whole
// text needs its own anchors.
bool MatchesRegEx(std::string_view pPattern, std::string_view pText) {
  const TCode code = Compile(pPattern, PCRE2_CASELESS);
  return FirstMatch(code, pPattern, pText) != nullptr;
}

// Returns a position counted from 1, in bytes and not characters, or -1 with pLength -1 when
// nothing matches. An empty match has length 0.
int64_t RegExFirstMatch(std::string_view pPattern, std::string_view pText, int64_t& pLength) {
  pLength = -1;
  const TCode code = Compile(pPattern, PCRE2_CASELESS);
  const TMatchData data = FirstMatch(code, pPattern, pText);
  if (!data) return -1;
  // The offset of this match, not of the first occurrence of its text: "b$"
  // on "abab" matches at the last "b".
  const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data.get());
  pLength = static_cast<int64_t>(vector[1] - vector[0]);
  // For "b$" on "abab" the vector holds 3 and 4, so the result is 4 and the length 1.
  return static_cast<int64_t>(vector[0]) + 1;
}

// Group 0 is the whole match. No match, a group number the pattern lacks and a group that took no
// part all give an empty text.
std::string RegExGroupValue(std::string_view pPattern, std::string_view pText, size_t pN) {
  const TCode code = Compile(pPattern, PCRE2_CASELESS);
  const TMatchData data = FirstMatch(code, pPattern, pText);
  if (!data || pN >= pcre2_get_ovector_count(data.get())) return {};
  const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data.get());
  // In "(a)|(b)" on "b", group 1 is unset. PCRE2_UNSET is the largest size value, so substr would
  // throw on it.
  if (vector[2 * pN] == PCRE2_UNSET) return {};
  return std::string(pText.substr(vector[2 * pN], vector[2 * pN + 1] - vector[2 * pN]));
}

std::string RegExReplace(std::string_view pText, std::string_view pPattern,
                         std::string_view pReplacement, bool pSingleLine, bool pCaseSensitive) {
  // '^' and '$' match at every line here, unlike in the functions above; pSingleLine only lets '.'
  // cross line ends.
  uint32_t options = PCRE2_MULTILINE;
  if (!pCaseSensitive) options |= PCRE2_CASELESS;
  if (pSingleLine) options |= PCRE2_DOTALL;
  const TCode code = Compile(pPattern, options);
  // A first guess: a text of 100 bytes gets 214. The loop enlarges it when the result is longer.
  std::string output(pText.size() + pText.size() / 2 + 64, '\0');
  for (;;) {
    // Both input and output: capacity going in, result length coming out, so it is set again for
    // each attempt.
    PCRE2_SIZE length = output.size();
    const int rc = pcre2_substitute(
        code.get(), Units(pText), pText.size(), 0,
        PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY,
        nullptr, nullptr, Units(pReplacement), pReplacement.size(),
        reinterpret_cast<PCRE2_UCHAR*>(output.data()), &length);
    if (rc == PCRE2_ERROR_NOMEMORY) {
      output.resize(length); // PCRE2 reported the size it needs
      continue;
    }
    // The replacement follows PCRE2's syntax, where "$1" inserts a group, so a malformed
    // replacement also ends here.
    if (rc < 0) {
      throw EArgumentException(FormatPlaceholders(
          "Replacing \"{0}\" by \"{1}\" failed: {2}", pPattern, pReplacement, ErrorText(rc)));
    }
    // Cuts the unused rest of the buffer; the length excludes the terminating zero.
    output.resize(length);
    return output;
  }
}

} // namespace norvane
