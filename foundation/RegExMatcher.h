// A regular expression compiled once (PCRE2, 8-bit UTF mode with Unicode
// properties, JIT where available) and searched from many threads without a
// lock: each thread keeps its own match data. Match and depth limits bound
// the work of one search, so a hostile expression cannot hang a search.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace norvane {

/// Limits of one search of a subject.
struct TRegExLimits {
  /// Backtracking steps (PCRE2 match limit).
  uint32_t MatchLimit = 1000000;
  /// Nesting depth of backtracking (PCRE2 depth limit; the JIT bounds its
  /// stack by itself).
  uint32_t DepthLimit = 10000;
};

/// The answer of one search.
enum class TRegExResult : uint8_t { rrNoMatch, rrMatch, rrError };

namespace detail {
/// The searches of this thread that ended in rrError. Bumped only on that
/// path, so that a caller can tell "no match" from "could not tell" around
/// a call that searches inside (a condition over an item) without passing
/// anything down: read it before and after. constinit: read without a
/// thread-local wrapper call.
extern constinit thread_local uint64_t tRegExFailures;
} // namespace detail

/// The number of searches on the calling thread that ended in rrError
/// (limits hit, engine failures) since the thread began. Cheap: one
/// thread-local load.
inline uint64_t RegExFailuresOnThisThread() noexcept {
  return detail::tRegExFailures;
}

/// What every subject a pattern matches holds, read from the pattern's text,
/// for a scan of many subjects ahead of the engine. Conservative: what the
/// reading cannot tell for sure is left out (a pattern with alternatives at
/// its top level, inline options or escapes with arguments tells nothing).
/// Plain value.
struct TRegExLiterals {
  /// Lower-case ASCII text that every matched subject holds, ASCII letter
  /// case ignored, unless the subject has a character beyond ASCII that
  /// folds to ASCII (cFoldsToAsciiPairs): the pattern's longest run of
  /// literal characters outside groups. Empty when there is none.
  std::string Text;
  /// The pattern is anchored at the subject's start ("^") by a literal
  /// character or a group whose alternatives each begin with one: a matched
  /// subject begins with a byte marked in FirstBytes (both cases of a
  /// letter), or with a character beyond ASCII that folds to ASCII.
  bool HasFirstBytes = false;
  std::array<bool, 256> FirstBytes{};

  /// Reads pPattern (as Compile takes it). Pure.
  static TRegExLiterals Of(std::string_view pPattern);
};

/// A compiled regular expression. Immutable after Compile; Search is
/// thread-safe and allocates nothing after a thread's first search.
class TRegExMatcher {
public:
  TRegExMatcher(const TRegExMatcher&) = delete;
  TRegExMatcher& operator=(const TRegExMatcher&) = delete;
  ~TRegExMatcher();

  /// Compiles pPattern (UTF | UCP | MATCH_INVALID_UTF, with CASELESS when
  /// pIgnoreCase). Null with the engine's message in pError (with the
  /// offset) when the pattern does not compile. Thread-safe.
  static std::shared_ptr<const TRegExMatcher> Compile(std::string_view pPattern, bool pIgnoreCase,
                                                      std::string& pError,
                                                      TRegExLimits pLimits = {});

  /// Whether the expression finds a match anywhere in pSubject (bytes that
  /// are not UTF-8 never match a character but do not fail the search).
  /// rrError when a limit was hit or the engine failed; pError (when given)
  /// then holds the message (only filling it may raise, for lack of
  /// memory); it is counted in RegExFailuresOnThisThread. Thread-safe; no
  /// lock.
  TRegExResult Search(std::string_view pSubject, std::string* pError = nullptr) const;
  /// Search as a flag: errors count as no match (and in
  /// RegExFailuresOnThisThread).
  bool Matches(std::string_view pSubject) const noexcept {
    return Search(pSubject) == TRegExResult::rrMatch;
  }
  /// Whether the JIT compiled the expression.
  bool IsJitCompiled() const noexcept { return fJit; }
  const std::string& Pattern() const noexcept { return fPattern; }
  /// TRegExLiterals::Of the pattern, read once at Compile.
  const TRegExLiterals& Literals() const noexcept { return fLiterals; }

private:
  TRegExMatcher() = default;

  std::string fPattern;
  TRegExLiterals fLiterals;
  void* fCode = nullptr;    // pcre2_code_8*
  void* fContext = nullptr; // pcre2_match_context_8*, read only after Compile
  bool fJit = false;
};

/// The engine's text for an error code of PCRE2.
std::string RegExErrorText(int pErrorCode);

} // namespace norvane
