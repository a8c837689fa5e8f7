// Compiled regular expressions (see RegExMatcher.h).
#include "foundation/RegExMatcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>
#include <vector>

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
  result->fLiterals = TRegExLiterals::Of(pPattern);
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

namespace {

/// One item of a pattern at the level being read.
struct TAtom {
  enum class TKind : uint8_t { Literal, Group, Start, Other } Kind = TKind::Other;
  char Char = 0;
  /// A group's inside.
  std::string_view Inner;
  /// Under a quantifier; Optional when it allows none.
  bool Repeated = false;
  bool Optional = false;
};

bool IsAsciiAlnum(char pChar) {
  return (pChar >= '0' && pChar <= '9') || (pChar >= 'a' && pChar <= 'z') ||
         (pChar >= 'A' && pChar <= 'Z');
}

/// The bytes of the escape at pAt (a backslash), as far as where the
/// pattern goes on: two, three for "\c" and the character it takes.
size_t EscapeLength(std::string_view pPattern, size_t pAt) {
  return pAt + 1 < pPattern.size() && pPattern[pAt + 1] == 'c' ? 3 : 2;
}

/// The end of the character class that starts at pOpen ("[") : the position
/// of its "]"; npos when it does not end.
size_t ClassEnd(std::string_view pPattern, size_t pOpen) {
  size_t i = pOpen + 1;
  if (i < pPattern.size() && pPattern[i] == '^')
    ++i;
  if (i < pPattern.size() && pPattern[i] == ']')
    ++i; // a "]" first is a member
  while (i < pPattern.size()) {
    if (pPattern[i] == '\\') {
      // "\Q" quotes up to "\E", "]" too: not followed here. "\c" takes the
      // character after it, whatever it is ("\c]" is a control character).
      if (i + 1 < pPattern.size() && pPattern[i + 1] == 'Q')
        return std::string_view::npos;
      i += EscapeLength(pPattern, i);
    } else if (pPattern[i] == '[' && i + 1 < pPattern.size() && pPattern[i + 1] == ':') {
      // A POSIX class only when ":]" comes before any "]" or "[:" (an
      // escaped "]" or backslash is passed over), as PCRE2 reads it; else
      // the "[" is a member.
      size_t end = std::string_view::npos;
      for (size_t j = i + 2; j < pPattern.size(); ++j) {
        if (pPattern[j] == '\\' && j + 1 < pPattern.size() &&
            (pPattern[j + 1] == ']' || pPattern[j + 1] == '\\')) {
          ++j;
        } else if (pPattern[j] == ']' ||
                   (pPattern[j] == '[' && j + 1 < pPattern.size() && pPattern[j + 1] == ':')) {
          break;
        } else if (pPattern[j] == ':' && j + 1 < pPattern.size() && pPattern[j + 1] == ']') {
          end = j;
          break;
        }
      }
      i = end == std::string_view::npos ? i + 1 : end + 2;
    } else if (pPattern[i] == ']') {
      return i;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

/// A quantifier "{n}", "{n,}" or "{n,m}" at pOpen: its end (after "}") and
/// whether n is 0; false when the brace is none.
bool ReadBraces(std::string_view pPattern, size_t pOpen, size_t& pEnd, bool& pZero) {
  size_t i = pOpen + 1;
  const size_t digits = i;
  while (i < pPattern.size() && pPattern[i] >= '0' && pPattern[i] <= '9')
    ++i;
  if (i == digits)
    return false;
  pZero = pPattern.substr(digits, i - digits).find_first_not_of('0') == std::string_view::npos;
  if (i < pPattern.size() && pPattern[i] == ',') {
    ++i;
    while (i < pPattern.size() && pPattern[i] >= '0' && pPattern[i] <= '9')
      ++i;
  }
  if (i >= pPattern.size() || pPattern[i] != '}')
    return false;
  pEnd = i + 1;
  return true;
}

/// The items of pPattern at its top level, and whether it has alternatives
/// there ("|"). False when the pattern holds what this reading does not
/// know for sure (then nothing is to be concluded).
bool ReadAtoms(std::string_view pPattern, std::vector<TAtom>& pAtoms, bool& pAlternatives) {
  pAlternatives = false;
  size_t i = 0;
  while (i < pPattern.size()) {
    const char c = pPattern[i];
    TAtom atom;
    switch (c) {
    case '\\': {
      if (i + 1 >= pPattern.size())
        return false;
      const char escaped = pPattern[i + 1];
      if (static_cast<unsigned char>(escaped) >= 0x80)
        return false;
      if (!IsAsciiAlnum(escaped)) {
        atom.Kind = TAtom::TKind::Literal;
        atom.Char = escaped;
      } else if (std::string_view("dDwWsSbBhHvVRAzZGXK").find(escaped) == std::string_view::npos) {
        return false; // escapes with arguments, back references, quoting
      }
      i += 2;
      break;
    }
    case '[': {
      const size_t end = ClassEnd(pPattern, i);
      if (end == std::string_view::npos)
        return false;
      i = end + 1;
      break;
    }
    case '(': {
      // Only plain and non-capturing groups: "(?" otherwise sets options,
      // looks around or names, "(*" is a verb.
      size_t inner = i + 1;
      if (inner < pPattern.size() && pPattern[inner] == '*')
        return false;
      if (inner < pPattern.size() && pPattern[inner] == '?') {
        if (inner + 1 >= pPattern.size() || pPattern[inner + 1] != ':')
          return false;
        inner += 2;
      }
      int depth = 1;
      size_t j = inner;
      while (j < pPattern.size() && depth > 0) {
        if (pPattern[j] == '\\') {
          j += EscapeLength(pPattern, j);
          continue;
        }
        if (pPattern[j] == '[') {
          const size_t end = ClassEnd(pPattern, j);
          if (end == std::string_view::npos)
            return false;
          j = end + 1;
          continue;
        }
        if (pPattern[j] == '(' && j + 1 < pPattern.size() &&
            (pPattern[j + 1] == '*' ||
             (pPattern[j + 1] == '?' && (j + 2 >= pPattern.size() || pPattern[j + 2] != ':'))))
          return false;
        depth += pPattern[j] == '(' ? 1 : pPattern[j] == ')' ? -1 : 0;
        ++j;
      }
      if (depth != 0 || j > pPattern.size())
        return false;
      atom.Kind = TAtom::TKind::Group;
      atom.Inner = pPattern.substr(inner, j - 1 - inner);
      i = j;
      break;
    }
    case ')':
      return false;
    case '|':
      pAlternatives = true;
      ++i;
      break;
    case '^':
      atom.Kind = TAtom::TKind::Start;
      ++i;
      break;
    case '*':
    case '+':
    case '?':
    case '{': {
      size_t end = i + 1;
      bool zero = c != '+';
      if (c == '{' && !ReadBraces(pPattern, i, end, zero)) {
        // A brace that is no quantifier here stands for itself, but other
        // versions of the engine read more forms ("{,3}") as quantifiers:
        // what stands before it may be missing, the braces are unknown.
        if (!pAtoms.empty())
          pAtoms.back().Optional = true;
        // Only digits, commas and blanks can make one.
        const size_t close = pPattern.find_first_not_of("0123456789, ", i + 1);
        i = close != std::string_view::npos && pPattern[close] == '}' ? close + 1 : i + 1;
        break;
      }
      if (pAtoms.empty())
        return false;
      pAtoms.back().Repeated = true;
      pAtoms.back().Optional = pAtoms.back().Optional || zero;
      // A lazy or possessive mark.
      if (end < pPattern.size() && (pPattern[end] == '?' || pPattern[end] == '+'))
        ++end;
      i = end;
      continue; // no atom of its own
    }
    default:
      if (c != '.' && c != '$' && static_cast<unsigned char>(c) < 0x80) {
        atom.Kind = TAtom::TKind::Literal;
        atom.Char = c;
      }
      ++i;
      break;
    }
    if (c == '|')
      continue;
    pAtoms.push_back(atom);
  }
  return true;
}

char LowerAscii(char pChar) {
  return pChar >= 'A' && pChar <= 'Z' ? static_cast<char>(pChar - 'A' + 'a') : pChar;
}

/// The first item of pAlternative when it is a literal character that must
/// be there.
bool FirstLiteral(std::string_view pAlternative, char& pChar) {
  std::vector<TAtom> atoms;
  bool alternatives = false;
  if (!ReadAtoms(pAlternative, atoms, alternatives) || alternatives || atoms.empty() ||
      atoms.front().Kind != TAtom::TKind::Literal || atoms.front().Optional)
    return false;
  pChar = atoms.front().Char;
  return true;
}

/// The alternatives of a group's inside, at its top level.
std::vector<std::string_view> SplitAlternatives(std::string_view pInner) {
  std::vector<std::string_view> parts;
  int depth = 0;
  size_t begin = 0;
  for (size_t i = 0; i < pInner.size(); ++i) {
    const char c = pInner[i];
    if (c == '\\') {
      i += EscapeLength(pInner, i) - 1;
    } else if (c == '[') {
      const size_t end = ClassEnd(pInner, i);
      if (end == std::string_view::npos)
        return {};
      i = end;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == '|' && depth == 0) {
      parts.push_back(pInner.substr(begin, i - begin));
      begin = i + 1;
    }
  }
  parts.push_back(pInner.substr(begin));
  return parts;
}

} // namespace

TRegExLiterals TRegExLiterals::Of(std::string_view pPattern) {
  TRegExLiterals literals;
  std::vector<TAtom> atoms;
  bool alternatives = false;
  if (!ReadAtoms(pPattern, atoms, alternatives) || alternatives)
    return literals;
  // Runs of literals that must be there; a repeated one ends its run (what
  // follows it need not be next to it).
  std::string run;
  auto endRun = [&] {
    if (run.size() > literals.Text.size())
      literals.Text = run;
    run.clear();
  };
  for (const TAtom& atom : atoms) {
    if (atom.Kind != TAtom::TKind::Literal || atom.Optional) {
      endRun();
      continue;
    }
    run.push_back(LowerAscii(atom.Char));
    if (atom.Repeated)
      endRun();
  }
  endRun();

  if (atoms.size() < 2 || atoms[0].Kind != TAtom::TKind::Start || atoms[0].Repeated ||
      atoms[1].Optional)
    return literals;
  std::vector<char> firsts;
  if (atoms[1].Kind == TAtom::TKind::Literal) {
    firsts.push_back(atoms[1].Char);
  } else if (atoms[1].Kind == TAtom::TKind::Group) {
    for (std::string_view alternative : SplitAlternatives(atoms[1].Inner)) {
      char first = 0;
      if (!FirstLiteral(alternative, first))
        return literals;
      firsts.push_back(first);
    }
  }
  if (firsts.empty())
    return literals;
  literals.HasFirstBytes = true;
  for (const char first : firsts) {
    const char lower = LowerAscii(first);
    literals.FirstBytes[static_cast<unsigned char>(lower)] = true;
    if (lower >= 'a' && lower <= 'z')
      literals.FirstBytes[static_cast<unsigned char>(lower - 'a' + 'A')] = true;
  }
  return literals;
}

} // namespace norvane
