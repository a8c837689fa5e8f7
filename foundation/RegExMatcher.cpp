// Compiled regular expressions (see RegExMatcher.h).
#include "foundation/RegExMatcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

namespace norvane {

namespace detail {
constinit thread_local uint64_t tRegExFailures = 0;
} // namespace detail

namespace {

/// The match data of one thread: one pair of offsets is all a search needs
/// (PCRE2 reports a match also when the groups do not fit).
class TThreadMatchData {
public:
  TThreadMatchData() : fData(pcre2_match_data_create(1, nullptr)) {}
  ~TThreadMatchData() { pcre2_match_data_free(fData); }
  TThreadMatchData(const TThreadMatchData&) = delete;
  TThreadMatchData& operator=(const TThreadMatchData&) = delete;
  pcre2_match_data* Get() const noexcept { return fData; }

private:
  pcre2_match_data* fData;
};

} // namespace

std::string RegExErrorText(int pErrorCode) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(pErrorCode, buffer, sizeof buffer) < 0)
    return fmt::format("regular expression error {}", pErrorCode);
  return reinterpret_cast<const char*>(buffer);
}

TRegExMatcher::~TRegExMatcher() {
  pcre2_match_context_free(static_cast<pcre2_match_context*>(fContext));
  pcre2_code_free(static_cast<pcre2_code*>(fCode));
}

std::shared_ptr<const TRegExMatcher> TRegExMatcher::Compile(std::string_view pPattern,
                                                            bool pIgnoreCase, std::string& pError,
                                                            TRegExLimits pLimits) {
  pError.clear();
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (pIgnoreCase)
    options |= PCRE2_CASELESS;
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pPattern.data()), pPattern.size(),
                                   options, &errorCode, &errorOffset, nullptr);
  if (!code) {
    pError = fmt::format("{} at offset {}", RegExErrorText(errorCode), errorOffset);
    return nullptr;
  }
  std::shared_ptr<TRegExMatcher> result(new TRegExMatcher());
  result->fPattern = std::string(pPattern);
  result->fCode = code;
  // Without the JIT (not built for this machine) the interpreter answers.
  result->fJit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  if (!context) {
    pError = "out of memory";
    return nullptr;
  }
  pcre2_set_match_limit(context, pLimits.MatchLimit);
  pcre2_set_depth_limit(context, pLimits.DepthLimit);
  result->fContext = context;
  return result;
}

TRegExResult TRegExMatcher::Search(std::string_view pSubject, std::string* pError) const {
  thread_local TThreadMatchData matchData;
  if (!matchData.Get()) {
    ++detail::tRegExFailures;
    if (pError)
      *pError = "out of memory";
    return TRegExResult::rrError;
  }
  const int rc = pcre2_match(static_cast<const pcre2_code*>(fCode),
                             reinterpret_cast<PCRE2_SPTR>(pSubject.empty() ? "" : pSubject.data()),
                             pSubject.size(), 0, 0, matchData.Get(),
                             static_cast<pcre2_match_context*>(fContext));
  if (rc >= 0)
    return TRegExResult::rrMatch;
  if (rc == PCRE2_ERROR_NOMATCH)
    return TRegExResult::rrNoMatch;
  ++detail::tRegExFailures;
  if (pError)
    *pError = RegExErrorText(rc);
  return TRegExResult::rrError;
}

} // namespace norvane
