/*
 * Turns stored rename settings into rule objects, runs file names through them, and reads and
 * writes the settings as XML. CreateRule picks a rule class for a configuration, and ApplyRules
 * passes the output of one active rule to the next. Within a rule, Apply cuts the name by scope,
 * lets Transform edit that part and puts the rest back. Rules hold the cut-off part, and the
 * numbering rule its counter, in member fields, so one rule object must not serve two threads at
 * once. A numbering rule works only while a TRuleRun over its list is alive. The last functions
 * read and write path lists and format rename reports.
 */
#include "fileops/BulkRenameRules.h"

#include "foundation/Exceptions.h"
#include "foundation/NaturalOrder.h"
#include "foundation/StringUtils.h"
#include "foundation/SysUtils.h"
#include "platform/Enums.h"
#include "platform/Exceptions.h"
#include "services/Debug.h"

// Has to stand before pcre2.h: it makes the unsuffixed PCRE2 names used below mean the 8-bit
// functions, which take the char data of std::string.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <pugixml.hpp>
#include <unicode/ustring.h>
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace norvane {

// The switch has no default, so a number cast to the enum that matches no case reaches the throw
// at the end.
std::string RenamingScopeToText(TRenamingScope pScope) {
  switch (pScope) {
  case TRenamingScope::FileNameOnly:
    return Translate("Filename/Foldername only");
  case TRenamingScope::FileNameAndExtension:
    return Translate("Full name");
  case TRenamingScope::ExtensionOnly:
    return Translate("Extension only");
  }
  throw UnknownEnum(pScope);
}

namespace {

// --- Characters ------------------------------------------------------------------

/// The text cut into its characters (code points; a byte that starts no
/// valid UTF-8 sequence is a character of its own).
std::vector<std::string_view> Characters(std::string_view pText) {
  // The views point into pText, so the caller must keep that text alive and unchanged for as long
  // as it uses the result.
  std::vector<std::string_view> result;
  result.reserve(pText.size());
  size_t pos = 0;
  while (pos < pText.size()) {
    utf8proc_int32_t codePoint = 0;
    utf8proc_ssize_t length =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(pText.data() + pos),
                         static_cast<utf8proc_ssize_t>(pText.size() - pos), &codePoint);
    // A negative length reports an invalid sequence. Taking one byte keeps the loop moving, so
    // "a", the byte 0xFF and "b" give three characters, and joining all views gives back the exact
    // input.
    if (length <= 0)
      length = 1;
    result.push_back(pText.substr(pos, static_cast<size_t>(length)));
    pos += static_cast<size_t>(length);
  }
  return result;
}

/// pText (valid UTF-8) in upper or lower case by ICU's full linguistic
/// mapping under pLocale; unchanged when ICU cannot map it.
std::string MapCaseWithIcu(std::string_view pText, bool pUpper, const char* pLocale) {
  // Well within int32_t also after the growth of a case mapping (at most 3x).
  if (pText.empty() || pText.size() > INT32_MAX / 4)
    return std::string(pText);
  // ICU functions return at once when the error code passed in already holds a failure, so it
  // starts as U_ZERO_ERROR and is reset before each later call.
  UErrorCode error = U_ZERO_ERROR;
  int32_t sourceLength = 0;
  // UTF-16 never takes more units than UTF-8 takes bytes.
  std::u16string source(pText.size(), u'\0');
  u_strFromUTF8(source.data(), static_cast<int32_t>(source.size()), &sourceLength, pText.data(),
                static_cast<int32_t>(pText.size()), &error);
  if (U_FAILURE(error))
    return std::string(pText);
  // The 8 spare units take the usual small growth, such as "ß" becoming "SS" in upper case,
  // without a second pass.
  std::u16string mapped(static_cast<size_t>(sourceLength) + 8, u'\0');
  // Captures by reference, so a second call sees the enlarged buffer and clears the overflow error
  // left by the first.
  auto map = [&] {
    error = U_ZERO_ERROR;
    return pUpper ? u_strToUpper(mapped.data(), static_cast<int32_t>(mapped.size()),
                                 source.data(), sourceLength, pLocale, &error)
                  : u_strToLower(mapped.data(), static_cast<int32_t>(mapped.size()),
                                 source.data(), sourceLength, pLocale, &error);
  };
  int32_t mappedLength = map();
  // On overflow ICU still returns the full length it needs, so a second call with exactly that
  // size succeeds.
  if (error == U_BUFFER_OVERFLOW_ERROR) {
    mapped.assign(static_cast<size_t>(mappedLength), u'\0');
    mappedLength = map();
  }
  // A buffer filled to its last unit gives only a missing-terminator warning, which U_FAILURE does
  // not count. The length is carried separately, so no terminator is needed.
  if (U_FAILURE(error))
    return std::string(pText);
  // One UTF-16 unit becomes at most 3 bytes of UTF-8, and a surrogate pair becomes 4 bytes for 2
  // units, so three bytes a unit is enough.
  std::string result(static_cast<size_t>(mappedLength) * 3, '\0');
  int32_t resultLength = 0;
  error = U_ZERO_ERROR;
  u_strToUTF8(result.data(), static_cast<int32_t>(result.size()), &resultLength, mapped.data(),
              mappedLength, &error);
  if (U_FAILURE(error))
    return std::string(pText);
  result.resize(static_cast<size_t>(resultLength));
  return result;
}

// Joins the characters from pFrom up to but not including pTo. A pTo past the end is cut to the
// end, and an empty range gives an empty string.
std::string Join(const std::vector<std::string_view>& pCharacters, size_t pFrom, size_t pTo) {
  std::string result;
  for (size_t i = pFrom; i < pTo && i < pCharacters.size(); ++i)
    result += pCharacters[i];
  return result;
}

/// Every occurrence of pPart replaced by pBy, ignoring case (character by
/// character, case-folded), left to right, inserted text never scanned.
std::string ReplaceAllIgnoringCase(std::string_view pText, std::string_view pPart,
                                   std::string_view pBy) {
  if (pPart.empty())
    return std::string(pText);
  // Neither key loop has a step of its own: NextCharacterKey moves pos past the character it has
  // read.
  std::vector<char32_t> partKeys;
  for (size_t pos = 0; pos < pPart.size();)
    partKeys.push_back(NextCharacterKey(pPart, pos));
  // Keys serve only for comparing. The text that is kept is copied from pText through the offsets,
  // so its own upper and lower case survives.
  std::vector<char32_t> keys;
  std::vector<size_t> offsets; // byte offset of each character, and the end
  for (size_t pos = 0; pos < pText.size();) {
    offsets.push_back(pos);
    keys.push_back(NextCharacterKey(pText, pos));
  }
  // The closing offset lets offsets[i + 1] give the end of the last character too.
  offsets.push_back(pText.size());
  std::string result;
  size_t i = 0;
  while (i < keys.size()) {
    // The length test must come first, as it keeps std::equal from reading past the end of keys.
    if (i + partKeys.size() <= keys.size() &&
        std::equal(partKeys.begin(), partKeys.end(), keys.begin() + static_cast<ptrdiff_t>(i))) {
      result += pBy;
      // Jumps over the whole match, so matches never overlap: replacing "aa" by "b" in "aaa" gives
      // "ba".
      i += partKeys.size();
    } else {
      result += pText.substr(offsets[i], offsets[i + 1] - offsets[i]);
      ++i;
    }
  }
  return result;
}

// Called from Transform, not when a rule is built, so the stored text stays unexpanded for
// ToString and GetConfiguration.
std::string ExpandPlaceholders(std::string_view pText) {
  return TSystem::ExpandEnvironmentStrings(pText);
}

// Accepts blanks around the number but nothing else: " 12 " gives 12, while "12a" and an empty
// text throw EConvertError.
int32_t ParseStartValue(std::string_view pText) {
  const std::string_view text = Trim(pText);
  // Parsed in 64 bits so that a value just outside the 32-bit range is seen by the range test:
  // "2147483648" parses and is then refused.
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      value < INT32_MIN || value > INT32_MAX)
    throw EConvertError("'" + std::string(pText) + "' is not a valid integer value");
  return static_cast<int32_t>(value);
}

// --- Regular expressions -----------------------------------------------------------

/// A compiled pattern of a rule (PCRE2, UTF mode, names from disk may hold
/// invalid UTF-8), or the compiler's message.
class TRulePattern {
public:
  // Never throws for a bad pattern. It drops the old code and message first, so afterwards there
  // is either a usable fCode or the message that Substitute will hand on.
  void Compile(const std::string& pPattern) {
    fCode.reset();
    fError.clear();
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pPattern.data()),
                                     pPattern.size(), PCRE2_UTF | PCRE2_UCP |
                                     PCRE2_MATCH_INVALID_UTF, &errorCode, &errorOffset, nullptr);
    if (!code) {
      fError = ErrorText(errorCode) + " at offset " + std::to_string(errorOffset);
      return;
    }
    fCode = std::shared_ptr<pcre2_code>(code, TFree());
  }

  /// All non-empty matches replaced; false with pError for a failure.
  bool Substitute(std::string_view pText, const std::string& pReplacement, std::string& pResult,
                  std::string& pError) const {
    // A pattern that did not compile is reported here, at the time of use, with the message kept
    // by Compile.
    if (!fCode) {
      pError = fError;
      return false;
    }
    // A first guess only; a result that does not fit is handled by the retry below.
    std::string output(pText.size() + pReplacement.size() + 64, '\0');
    for (;;) {
      // In and out value: the buffer size going in, the written or needed length coming out. It
      // must be set again on each pass.
      PCRE2_SIZE length = output.size();
      // PCRE2_NOTEMPTY keeps a pattern such as "x*" from matching between characters and inserting
      // the replacement there. PCRE2_SUBSTITUTE_UNSET_EMPTY makes a group that took no part in the
      // match count as empty text instead of an error.
      const int rc = pcre2_substitute(
          fCode.get(), reinterpret_cast<PCRE2_SPTR>(pText.data()), pText.size(), 0,
          PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY |
              PCRE2_NOTEMPTY,
          nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(pReplacement.data()),
          pReplacement.size(), reinterpret_cast<PCRE2_UCHAR*>(output.data()), &length);
      // With PCRE2_SUBSTITUTE_OVERFLOW_LENGTH the call goes on counting after the buffer is full,
      // so length now holds the whole size needed, terminator included, and the next pass fits.
      if (rc == PCRE2_ERROR_NOMEMORY) {
        output.resize(length);
        continue;
      }
      // Zero is no failure: it means that nothing matched, and the output is then a copy of the
      // input.
      if (rc < 0) {
        pError = ErrorText(rc);
        return false;
      }
      // On success length leaves out the terminating zero, so this cuts the buffer to the text
      // itself.
      output.resize(length);
      pResult = std::move(output);
      return true;
    }
  }

private:
  static std::string ErrorText(int pCode) {
    PCRE2_UCHAR buffer[256];
    // The returned length leaves out the terminator and is negative for an unknown code, in which
    // case the bare number is shown.
    const int length = pcre2_get_error_message(pCode, buffer, sizeof buffer);
    return length > 0 ? std::string(reinterpret_cast<const char*>(buffer),
                                    static_cast<size_t>(length))
                      : "error " + std::to_string(pCode);
  }

  struct TFree {
    void operator()(pcre2_code* pCode) const { pcre2_code_free(pCode); }
  };
  // Null until a Compile succeeds. Copies of a TRulePattern share one compiled pattern, which
  // matching does not alter, and the last owner frees it through TFree.
  std::shared_ptr<pcre2_code> fCode;
  // The message of the last failed Compile, empty after a successful one.
  std::string fError;
};

/// The Perl-style replacement of the rules in PCRE2's own syntax: "\1" and
/// "\g<name>" (also "\g{name}" and "\g1") become "$1" and "${name}";
/// "$1", "${name}" and "$$" pass as they are.
std::string ToPcre2Replacement(std::string_view pText) {
  std::string result;
  for (size_t i = 0; i < pText.size(); ++i) {
    const char c = pText[i];
    if (c == '\\' && i + 1 < pText.size()) {
      const char next = pText[i + 1];
      // All digits that follow belong to the group number, and the braces mark where it ends:
      // "\12a" becomes "${12}a".
      if (next >= '0' && next <= '9') {
        size_t end = i + 1;
        while (end < pText.size() && pText[end] >= '0' && pText[end] <= '9')
          ++end;
        result += "${" + std::string(pText.substr(i + 1, end - i - 1)) + "}";
        // Stops on the last digit because the loop's own ++i moves on to the character after it.
        i = end - 1;
        continue;
      }
      if (next == 'g' && i + 2 < pText.size()) {
        const char open = pText[i + 2];
        // A zero close means that no bracket follows, so the backslash is treated like ordinary
        // text further down.
        const char close = open == '<' ? '>' : open == '{' ? '}' : '\0';
        if (close) {
          const size_t end = pText.find(close, i + 3);
          // Without the closing bracket, as in "\g<name", nothing is converted and the characters
          // are copied as they stand.
          if (end != std::string_view::npos) {
            result += "${" + std::string(pText.substr(i + 3, end - i - 3)) + "}";
            i = end;
            continue;
          }
        }
      }
      // Both backslashes are consumed together, so the second cannot start a group reference: two
      // backslashes and "1" become a plain "\1".
      if (next == '\\') {
        result += '\\';
        ++i;
        continue;
      }
    }
    result += c;
  }
  return result;
}

// --- Positions -------------------------------------------------------------------

/// The index (0-based) at which a text counted from 1 at pPosition goes into
/// pLength characters, from the left or the right.
size_t InsertIndex(size_t pLength, int64_t pPosition, bool pFromLeft) {
  const int64_t length = static_cast<int64_t>(pLength);
  // The clamp lets any position be used: below 1 counts as 1, and past the end counts as the end.
  // For 5 characters, position 2 gives index 1 from the left and 4 from the right, while position
  // 99 gives 5 and 0.
  const int64_t fromStart = std::clamp<int64_t>(pPosition, 1, length + 1) - 1;
  return static_cast<size_t>(pFromLeft ? fromStart : length - fromStart);
}

std::string PositionText(int32_t pPosition, bool pFromLeft) {
  // Agrees with InsertIndex, which treats 1 and everything below it as the very start or, counted
  // from the right, the very end.
  if (pPosition <= 1)
    return Translate(pFromLeft ? TranslateNoop("as prefix") : TranslateNoop("as suffix"));
  return FormatPlaceholders1(Translate(pFromLeft ? TranslateNoop("at position {0}")
                                                 : TranslateNoop("at position {0} from the right")),
                             std::to_string(pPosition));
}

std::string WithScope(std::string pText, TRenamingScope pScope) {
  return pText + " (" + RenamingScopeToText(pScope) + ")";
}

// --- Rules -----------------------------------------------------------------------

class TBaseRenamingRule : public IRenamingRule {
public:
  explicit TBaseRenamingRule(TRenamingScope pScope) : fScope(pScope) {}

  void SetActive(bool pValue) override { fActive = pValue; }
  bool IsActive() const override { return fActive; }

  // Goes through the source's configuration, so the source may be of another rule class; AssignOwn
  // then picks the fields its own class needs.
  void Assign(const IRenamingRule& pSource) override {
    const TRenamingConfiguration configuration = pSource.GetConfiguration();
    fActive = configuration.Active;
    fScope = configuration.Scope;
    AssignOwn(configuration);
  }

  // Extraction must run first, since RestoreScopePart relies on the fields it fills. With
  // FileNameOnly, "a.b.txt" hands "a.b" to Transform and gets ".txt" back afterwards.
  std::string Apply(std::string_view pSource) override {
    const std::string working = ExtractScopePart(pSource);
    return RestoreScopePart(Transform(working));
  }

protected:
  // Takes over the fields of the derived class. Assign has already set fActive and fScope when
  // this runs.
  virtual void AssignOwn(const TRenamingConfiguration& pConfiguration) = 0;
  // Gets only the part selected by the scope, without the dot that parts stem and extension. That
  // part can be empty, for instance under ExtensionOnly when the name has no extension.
  virtual std::string Transform(const std::string& pWorking) = 0;

  bool fActive = true;
  TRenamingScope fScope;

private:
  // The extension: the text after the last ".", none when it is empty or
  // longer than 32 characters. A name that starts with its only dot
  // (".gitignore") is all extension.
  std::string ExtractScopePart(std::string_view pName) {
    // Cleared on each call so that the answer for an earlier name cannot leak into this one.
    fAllExtension = false;
    const size_t dot = pName.rfind('.');
    // The test dot + 1 < size makes "name." count as having no extension, and its dot stays in the
    // stem.
    const bool hasExtension = dot != std::string_view::npos && dot + 1 < pName.size() &&
                              CharCount(pName.substr(dot + 1)) <= 32;
    const std::string_view stem = hasExtension ? pName.substr(0, dot) : pName;
    const std::string_view extension = hasExtension ? pName.substr(dot + 1) : std::string_view();
    switch (fScope) {
    case TRenamingScope::FileNameOnly:
      // Stays empty when there is no extension, which tells RestoreScopePart to add no dot.
      fExtensionToRestore = std::string(extension);
      return std::string(stem);
    case TRenamingScope::FileNameAndExtension:
      return std::string(pName);
    case TRenamingScope::ExtensionOnly:
      fFileNameToRestore = std::string(stem);
      // Tells ".gitignore", with an empty stem and an extension, from an empty name, where the
      // stem is empty too but no dot may be added.
      fAllExtension = hasExtension && stem.empty();
      return std::string(extension);
    }
    throw UnknownEnum(fScope);
  }

  std::string RestoreScopePart(std::string pTransformed) const {
    switch (fScope) {
    case TRenamingScope::FileNameOnly:
      return fExtensionToRestore.empty() ? pTransformed
                                         : pTransformed + "." + fExtensionToRestore;
    case TRenamingScope::FileNameAndExtension:
      return pTransformed;
    case TRenamingScope::ExtensionOnly:
      // A name that is all extension keeps its leading dot, so that a hidden
      // file stays hidden and keeps its meaning.
      if (fFileNameToRestore.empty() && !fAllExtension)
        return pTransformed;
      // An emptied extension takes its dot along, so "a.txt" becomes "a". A result that brings its
      // own dot gets no second one: ".bak" gives "a.bak".
      if (pTransformed.empty() || pTransformed.front() == '.')
        return fFileNameToRestore + pTransformed;
      return fFileNameToRestore + "." + pTransformed;
    }
    throw UnknownEnum(fScope);
  }

  // This field and the next are each written only under their own scope and are valid only from
  // ExtractScopePart to the RestoreScopePart of the same Apply call.
  std::string fFileNameToRestore;
  std::string fExtensionToRestore;
  bool fAllExtension = false;
};

// Under ExtensionOnly the text to search holds no leading dot, so a typed ".txt" could not match
// "txt". Only one dot is removed, and other scopes keep the text as it is.
std::string WithoutLeadingDot(std::string_view pText, TRenamingScope pScope) {
  if (pScope == TRenamingScope::ExtensionOnly && !pText.empty() && pText.front() == '.')
    pText.remove_prefix(1);
  return std::string(pText);
}

class TReplaceRule : public TBaseRenamingRule {
public:
  TReplaceRule(std::string_view pSource, std::string_view pDest, TRenamingScope pScope)
      : TBaseRenamingRule(pScope), fReplaceSource(WithoutLeadingDot(pSource, pScope)),
        fReplaceDest(WithoutLeadingDot(pDest, pScope)) {}

  std::string ToString() const override {
    return WithScope(FormatPlaceholders2(Translate("Replace \"{0}\" with \"{1}\""), fReplaceSource,
                                         fReplaceDest),
                     fScope);
  }
  TRenamingConfiguration GetConfiguration() const override {
    // The false marks a plain-text rule, so CreateRule builds this class again and not the
    // regular-expression one.
    return TRenamingConfiguration::CreateReplaceRuleConfiguration(fReplaceSource, fReplaceDest,
                                                                  fScope, false, fActive);
  }

protected:
  void AssignOwn(const TRenamingConfiguration& pConfiguration) override {
    fReplaceSource = pConfiguration.RemoveString;
    fReplaceDest = pConfiguration.InsertString;
  }
  // An empty fReplaceSource leaves the name unchanged, because ReplaceAllIgnoringCase returns its
  // input for an empty part.
  std::string Transform(const std::string& pWorking) override {
    return ReplaceAllIgnoringCase(pWorking, fReplaceSource, ExpandPlaceholders(fReplaceDest));
  }

  std::string fReplaceSource;
  std::string fReplaceDest;
};

// The regular-expression form of the replace rule. fPattern has to follow fReplaceSource, so both
// the constructor and AssignOwn compile it again. Matching is case-sensitive unless the pattern
// itself says otherwise, unlike in the base class.
class TReplaceRuleRegEx : public TReplaceRule {
public:
  TReplaceRuleRegEx(std::string_view pSource, std::string_view pDest, TRenamingScope pScope)
      : TReplaceRule(pSource, pDest, pScope) {
    fPattern.Compile(fReplaceSource);
  }

  std::string ToString() const override {
    return WithScope(
        FormatPlaceholders2(Translate("Replace Regular Expression \"{0}\" with \"{1}\""),
                            fReplaceSource, fReplaceDest),
        fScope);
  }
  TRenamingConfiguration GetConfiguration() const override {
    return TRenamingConfiguration::CreateReplaceRuleConfiguration(fReplaceSource, fReplaceDest,
                                                                  fScope, true, fActive);
  }

protected:
  void AssignOwn(const TRenamingConfiguration& pConfiguration) override {
    // The base must run first, as Compile reads the fReplaceSource it sets.
    TReplaceRule::AssignOwn(pConfiguration);
    fPattern.Compile(fReplaceSource);
  }
  std::string Transform(const std::string& pWorking) override {
    std::string result, error;
    // Placeholders are expanded first and the result is then converted to PCRE2 syntax. If the
    // pattern is bad or the substitution fails, the error is logged and the name passes through
    // unchanged, so one broken rule does not stop the others.
    if (fPattern.Substitute(pWorking, ToPcre2Replacement(ExpandPlaceholders(fReplaceDest)), result,
                            error))
      return result;
    TDebug::Log("Cannot apply RegEx replace Rule. Error: " + error);
    return pWorking;
  }

private:
  TRulePattern fPattern;
};

class TInsertRule : public TBaseRenamingRule {
public:
  TInsertRule(std::string_view pText, int32_t pAtPosition, bool pFromLeft, TRenamingScope pScope)
      : TBaseRenamingRule(pScope), fInsertText(pText), fInsertFromLeft(pFromLeft),
        fAtPosition(pAtPosition) {}

  std::string ToString() const override {
    return WithScope(FormatPlaceholders2(Translate("Insert \"{0}\" {1}"), fInsertText,
                                         PositionText(fAtPosition, fInsertFromLeft)),
                     fScope);
  }
  TRenamingConfiguration GetConfiguration() const override {
    return TRenamingConfiguration::CreateInsertRuleConfiguration(
        fInsertText, fAtPosition, fInsertFromLeft, fScope, fActive);
  }

protected:
  void AssignOwn(const TRenamingConfiguration& pConfiguration) override {
    fInsertText = pConfiguration.InsertString;
    fInsertFromLeft = pConfiguration.UsePositionFromLeft;
    fAtPosition = pConfiguration.Position;
  }
  std::string Transform(const std::string& pWorking) override {
    return InsertAt(pWorking, ExpandPlaceholders(fInsertText));
  }
  // Counts in characters, so a multi-byte character is never cut apart. With position 2, "X" put
  // into "abc" gives "aXbc" from the left and "abXc" from the right.
  std::string InsertAt(const std::string& pWorking, const std::string& pText) const {
    const std::vector<std::string_view> characters = Characters(pWorking);
    const size_t index = InsertIndex(characters.size(), fAtPosition, fInsertFromLeft);
    return Join(characters, 0, index) + pText + Join(characters, index, characters.size());
  }

  std::string fInsertText;
  bool fInsertFromLeft;
  int32_t fAtPosition;
};

// Inserts a running number. The counter is -1 outside a run and 0 or more inside it; BeginUpdate
// and EndUpdate switch between the two, and TRuleRun calls them.
class TSequencerRule : public TInsertRule, public IUpdatable {
public:
  TSequencerRule(int32_t pStartValue, int32_t pAtPosition, int32_t pPadLength, bool pFromLeft,
                 TRenamingScope pScope)
      : TInsertRule(std::to_string(pStartValue), pAtPosition, pFromLeft, pScope),
        fStartValue(pStartValue), fPadLength(pPadLength) {}

  // Starts a run at zero, so each run begins again with fStartValue.
  void BeginUpdate() override { fCurrentCounter = 0; }
  void EndUpdate() override { fCurrentCounter = -1; }
  bool IsUpdating() const override { return fCurrentCounter >= 0; }

  std::string ToString() const override {
    std::string text = FormatPlaceholders2(
        Translate("Insert consecutive number {0}, starting with {1}"),
        PositionText(fAtPosition, fInsertFromLeft), std::to_string(fStartValue));
    if (fPadLength > 0)
      text +=
          ". " + FormatPlaceholders1(Translate("Pad to length {0}"), std::to_string(fPadLength));
    return WithScope(std::move(text), fScope);
  }
  TRenamingConfiguration GetConfiguration() const override {
    return TRenamingConfiguration::CreateSequenceRuleConfiguration(
        fStartValue, fAtPosition, fPadLength, fInsertFromLeft, fScope, fActive);
  }

protected:
  void AssignOwn(const TRenamingConfiguration& pConfiguration) override {
    // Parsed before anything below is changed: text that is no number throws while the start
    // value, padding and insert settings are still the old ones.
    const int32_t start = ParseStartValue(pConfiguration.InsertString);
    TInsertRule::AssignOwn(pConfiguration);
    fStartValue = start;
    fPadLength = pConfiguration.Length;
  }
  // Each call uses up one number, so names must come in the order in which they are to be
  // numbered, and once each. Applying the rule twice to the same name gives two different numbers.
  std::string Transform(const std::string& pWorking) override {
    if (!IsUpdating())
      throw EInvalidOperation(
          "TSequencerRules have to be marked via \"BeginUpdate/EndUpdate\", so that the start "
          "and the end of the sequencing can be determined.");
    // 64-bit: a start near the top of the 32-bit range goes on counting.
    const int64_t number = int64_t{fStartValue} + fCurrentCounter;
    std::string text = std::to_string(number);
    // With start 9 and pad length 3 the first name gets "009" and the next "010". A number that is
    // already long enough is never shortened.
    const int64_t missing = int64_t{fPadLength} - static_cast<int64_t>(text.size());
    // At most 4096 zeros are added, so a huge pad length from the settings cannot ask for
    // gigabytes of memory for each name.
    if (missing >= 1)
      text.insert(0, static_cast<size_t>(std::min<int64_t>(missing, 4096)), '0');
    // GetConfiguration is built from fStartValue, so storing the latest number here does not shift
    // the start of a copied rule.
    fInsertText = text;
    ++fCurrentCounter;
    // Calls InsertAt directly, as the digits need no placeholder expansion.
    return InsertAt(pWorking, text);
  }

private:
  int32_t fStartValue;
  int32_t fPadLength;
  // Counts the numbers given out in the current run; -1 means that no run is open, and Transform
  // then throws.
  int64_t fCurrentCounter = -1;
};

// Works in two ways: with a non-empty fRemoveText it removes that text or pattern, otherwise it
// removes a range of characters by position and length. Transform and ToString both decide by
// whether fRemoveText is empty.
class TDeleteRule : public TBaseRenamingRule {
public:
  TDeleteRule(std::string_view pRemoveText, bool pUseRegEx, TRenamingScope pScope)
      : TBaseRenamingRule(pScope), fUseRegEx(pUseRegEx), fRemoveText(pRemoveText) {
    if (fUseRegEx)
      fPattern.Compile(fRemoveText);
  }
  TDeleteRule(int32_t pStartPosition, int32_t pDeleteLength, bool pFromLeft, TRenamingScope pScope)
      : TBaseRenamingRule(pScope), fStartPosition(pStartPosition), fDeleteLength(pDeleteLength),
        fDeleteFromLeft(pFromLeft) {}

  std::string ToString() const override {
    const std::string scope = RenamingScopeToText(fScope);
    if (!fRemoveText.empty())
      return FormatPlaceholders2(Translate(fUseRegEx
                                               ? TranslateNoop("Delete Regular Expression \"{0}\" ({1})")
                                               : TranslateNoop("Delete text \"{0}\" ({1})")),
                                 fRemoveText, scope);
    return FormatPlaceholders3(
        Translate(fDeleteFromLeft
                      ? TranslateNoop("Delete {0} characters, starting from position {1} ({2})")
                      : TranslateNoop(
                            "Delete {0} characters, starting from position {1} from the right ({2})")),
        std::to_string(fDeleteLength), std::to_string(fStartPosition), scope);
  }
  TRenamingConfiguration GetConfiguration() const override {
    return TRenamingConfiguration::CreateDeletionRuleConfiguration(
        fRemoveText, fStartPosition, fDeleteLength, fDeleteFromLeft, fScope, fUseRegEx, fActive);
  }

protected:
  void AssignOwn(const TRenamingConfiguration& pConfiguration) override {
    fRemoveText = pConfiguration.RemoveString;
    fStartPosition = pConfiguration.Position;
    fDeleteLength = pConfiguration.Length;
    fDeleteFromLeft = pConfiguration.UsePositionFromLeft;
    // When this is false an older fPattern may remain, but Transform does not consult it then.
    fUseRegEx = pConfiguration.UseRegex;
    if (fUseRegEx)
      fPattern.Compile(fRemoveText);
  }
  std::string Transform(const std::string& pWorking) override {
    if (!fRemoveText.empty() && fUseRegEx) {
      std::string result, error;
      // The empty replacement is what deletes the matches.
      if (fPattern.Substitute(pWorking, std::string(), result, error))
        return result;
      TDebug::Log("Cannot apply RegEx delete Rule. Error: " + error);
      return pWorking;
    }
    if (!fRemoveText.empty()) {
      std::string result = pWorking;
      // The texts are removed one after another, each from the result of the one before, so their
      // order can matter. "ab;c" turns "xabcy" into "xcy" and then "xy". An empty piece changes
      // nothing.
      for (const std::string& text : SplitQuoted(fRemoveText, U';', U'"', 0))
        result = ReplaceAllIgnoringCase(result, text, {});
      return result;
    }
    if (fDeleteLength <= 0)
      return pWorking;
    const std::vector<std::string_view> characters = Characters(pWorking);
    const int64_t length = static_cast<int64_t>(characters.size());
    // Checked in 64 bits: a start or length near the 32-bit top deletes to
    // the end instead of wrapping round.
    const int64_t start = std::max<int64_t>(fStartPosition, 1) - 1;
    // A start past the last character removes nothing; this covers an empty name as well.
    if (start >= length)
      return pWorking;
    const int64_t end = std::min<int64_t>(start + fDeleteLength, length);
    // From the right, the same range is mirrored. For "abcdef" with position 2 and length 3, start
    // is 1 and end is 4: from the left "bcd" goes and "aef" stays, from the right "cde" goes and
    // "abf" stays.
    const int64_t from = fDeleteFromLeft ? start : length - end;
    const int64_t to = fDeleteFromLeft ? end : length - start;
    return Join(characters, 0, static_cast<size_t>(from)) +
           Join(characters, static_cast<size_t>(to), characters.size());
  }

private:
  bool fUseRegEx = false;
  std::string fRemoveText;
  int32_t fStartPosition = 0;
  int32_t fDeleteLength = 0;
  bool fDeleteFromLeft = true;
  TRulePattern fPattern;
};

// Keeps the mode as a plain integer. A number that is none of the three known modes leaves names
// unchanged and gives an empty description instead of throwing.
class TUpperLowercaseRule : public TBaseRenamingRule {
public:
  // The user's locale is taken when the rule is made (on the GUI thread),
  // so that the preview's worker reads no environment.
  TUpperLowercaseRule(int32_t pMode, TRenamingScope pScope)
      : TBaseRenamingRule(pScope), fMode(pMode), fLocale(CaseLocaleOfEnvironment()) {}

  std::string ToString() const override {
    const std::string scope = RenamingScopeToText(fScope);
    switch (fMode) {
    case static_cast<int32_t>(TCaseMode::ToUpper):
      return FormatPlaceholders1(Translate("Convert to Uppercase ({0})"), scope);
    case static_cast<int32_t>(TCaseMode::ToLower):
      return FormatPlaceholders1(Translate("Convert to Lowercase ({0})"), scope);
    case static_cast<int32_t>(TCaseMode::FirstLetterToUpper):
      return FormatPlaceholders1(Translate("Convert first letters to uppercase ({0})"), scope);
    default: return {};
    }
  }
  TRenamingConfiguration GetConfiguration() const override {
    TRenamingConfiguration configuration =
        TRenamingConfiguration::CreateUpperLowercaseRuleConfiguration(TCaseMode::ToUpper, fScope,
                                                                      fActive);
    // The factory takes a TCaseMode, so it gets a placeholder mode and the real number is written
    // afterwards; an unknown mode thus survives a copy unchanged.
    configuration.Mode = fMode;
    return configuration;
  }

protected:
  // Takes over only the mode; the locale stays the one read when this object was made.
  void AssignOwn(const TRenamingConfiguration& pConfiguration) override {
    fMode = pConfiguration.Mode;
  }
  std::string Transform(const std::string& pWorking) override {
    switch (fMode) {
    case static_cast<int32_t>(TCaseMode::ToUpper):
      return ConvertCase(pWorking, TCaseMode::ToUpper, fLocale);
    case static_cast<int32_t>(TCaseMode::ToLower):
      return ConvertCase(pWorking, TCaseMode::ToLower, fLocale);
    case static_cast<int32_t>(TCaseMode::FirstLetterToUpper):
      return ConvertCase(pWorking, TCaseMode::FirstLetterToUpper, fLocale);
    default: return pWorking;
    }
  }

private:
  int32_t fMode;
  std::string fLocale;
};

} // namespace

// The first variable that is set and not empty decides, and later ones are not looked at. An empty
// result stands for no particular language.
std::string CaseLocaleOfEnvironment() {
  // The order in which setlocale(LC_CTYPE, "") looks.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0')
      continue;
    std::string_view name(value);
    // Cuts the character set and the modifier: "tr_TR.UTF-8" becomes "tr_TR". Cutting before the
    // comparison below also makes "C.UTF-8" count as "C".
    name = name.substr(0, name.find_first_of(".@"));
    if (name == "C" || name == "POSIX")
      return {};
    return std::string(name);
  }
  return {};
}

// The locale matters for letters whose mapping depends on the language, such as "i", which becomes
// a dotted capital in Turkish. Text that is not valid UTF-8 is accepted.
std::string ConvertCase(std::string_view pText, TCaseMode pMode, const std::string& pLocale) {
  if (pMode == TCaseMode::FirstLetterToUpper) {
    // Words split at blanks: runs of blanks become one, a leading run one
    // leading blank, trailing blanks go; the first character of each word
    // is upper-cased, the rest kept.
    std::string result;
    size_t pos = 0;
    bool first = true;
    while (pos < pText.size()) {
      const size_t start = pText.find_first_not_of(' ', pos);
      if (start == std::string_view::npos)
        break;
      size_t end = pText.find(' ', start);
      if (end == std::string_view::npos)
        end = pText.size();
      // Writes the single blank before a word, and before the first word only if the text began
      // with blanks: "  hello   big world " becomes " Hello Big World".
      if (!first || start > 0)
        result += ' ';
      first = false;
      const std::string_view word = pText.substr(start, end - start);
      // The word holds at least the non-blank character found at start, so front() has an element
      // to return.
      const std::string_view firstCharacter = Characters(word).front();
      // The call with ToUpper takes the branch below and does not recurse further. The result may
      // be longer than one character, as with "ß".
      result += ConvertCase(firstCharacter, TCaseMode::ToUpper, pLocale);
      // Skips the size of the source character, not of the mapped one, because the two can differ
      // in bytes.
      result += word.substr(firstCharacter.size());
      pos = end;
    }
    return result;
  }
  // A file name need not be UTF-8: the valid runs are mapped (with their
  // context, such as a final sigma), every other byte is kept as it is.
  const bool upper = pMode == TCaseMode::ToUpper;
  std::string result;
  result.reserve(pText.size());
  size_t runStart = 0;
  size_t pos = 0;
  for (std::string_view character : Characters(pText)) {
    // A lone byte at or above 0x80 starts no valid sequence.
    if (character.size() == 1 && static_cast<unsigned char>(character[0]) >= 0x80) {
      // Maps the valid run that ends just before this byte. The run is empty when two such bytes
      // follow each other, which adds nothing.
      result += MapCaseWithIcu(pText.substr(runStart, pos - runStart), upper, pLocale.c_str());
      result += character;
      // pos still points at the lone byte here, as it is moved only at the end of the loop, so the
      // next run starts one byte later.
      runStart = pos + 1;
    }
    pos += character.size();
  }
  // The run after the last lone byte, or the whole text when there was none.
  result += MapCaseWithIcu(pText.substr(runStart), upper, pLocale.c_str());
  return result;
}

// The returned rule is never null: a type that matches no case throws. A sequence rule also throws
// EConvertError when its InsertString is not a whole 32-bit number.
std::shared_ptr<IRenamingRule> CreateRule(const TRenamingConfiguration& pConfiguration) {
  const TRenamingConfiguration& c = pConfiguration;
  std::shared_ptr<IRenamingRule> rule;
  switch (c.RenamingType) {
  case TRenamingType::ReplaceRule:
    if (c.UseRegex)
      rule = std::make_shared<TReplaceRuleRegEx>(c.RemoveString, c.InsertString, c.Scope);
    else
      rule = std::make_shared<TReplaceRule>(c.RemoveString, c.InsertString, c.Scope);
    break;
  case TRenamingType::InsertRule:
    rule = std::make_shared<TInsertRule>(c.InsertString, c.Position, c.UsePositionFromLeft, c.Scope);
    break;
  case TRenamingType::SequenceRule:
    rule = std::make_shared<TSequencerRule>(ParseStartValue(c.InsertString), c.Position, c.Length,
                                            c.UsePositionFromLeft, c.Scope);
    break;
  case TRenamingType::DeleteRule:
    // The text decides which kind of deletion is built. UseRegex is passed on only with a text,
    // since a deletion by position has no pattern.
    if (!c.RemoveString.empty())
      rule = std::make_shared<TDeleteRule>(c.RemoveString, c.UseRegex, c.Scope);
    else
      rule = std::make_shared<TDeleteRule>(c.Position, c.Length, c.UsePositionFromLeft, c.Scope);
    break;
  case TRenamingType::UpperLowerCaseRule:
    rule = std::make_shared<TUpperLowercaseRule>(c.Mode, c.Scope);
    break;
  }
  if (!rule)
    throw UnknownEnum(c.RenamingType);
  // The constructors leave a rule active, so the stored flag has to be set afterwards.
  rule->SetActive(c.Active);
  return rule;
}

// Builds new rules from the configurations, so the copies share no working fields with the
// originals. A running counter is not carried over: a copied numbering rule needs its own
// TRuleRun. A copied case rule reads the locale from the environment again, on the thread that
// copies.
TRenamingRules CopyRules(const TRenamingRules& pRules) {
  TRenamingRules copies;
  copies.reserve(pRules.size());
  for (const auto& rule : pRules)
    copies.push_back(CreateRule(rule->GetConfiguration()));
  return copies;
}

// The order of the list matters, since each rule sees the name left by the one before. An inactive
// numbering rule is skipped and uses up no number. The result is not checked here and may be
// empty; IsValidNewName tests for that.
std::string ApplyRules(const TRenamingRules& pRules, std::string_view pName) {
  std::string name(pName);
  for (const auto& rule : pRules)
    if (rule->IsActive())
      name = rule->Apply(name);
  return name;
}

// Opens a run on each rule that keeps a counter, active or not. Create one before the first
// ApplyRules call of a batch and keep it until the last, as a new one restarts the numbering.
TRuleRun::TRuleRun(const TRenamingRules& pRules) {
  for (const auto& rule : pRules)
    if (auto* updatable = dynamic_cast<IUpdatable*>(rule.get())) {
      updatable->BeginUpdate();
      // Plain pointers without ownership: the rules must outlive this object, because the
      // destructor still calls them.
      fUpdatables.push_back(updatable);
    }
}

// Closing the run in the destructor also resets the counters when a batch is left by an exception.
TRuleRun::~TRuleRun() {
  for (IUpdatable* updatable : fUpdatables)
    updatable->EndUpdate();
}

// Checks a single name, not a path. A zero character is refused because system calls would end the
// name there, and "." and ".." because they denote folders.
bool IsValidNewName(std::string_view pName) noexcept {
  // "\\" too: a folder separator of the Windows-form paths the program
  // reads, so a name holding it is refused as the renames refuse it.
  return !pName.empty() && pName != "." && pName != ".." &&
         pName.find_first_of("/\\") == std::string_view::npos &&
         pName.find('\0') == std::string_view::npos;
}

// --- Rule-set XML ------------------------------------------------------------------

namespace {

// FieldBool compares with the same "True", so the two must change together.
const char* BoolText(bool pValue) { return pValue ? "True" : "False"; }

void AddField(pugi::xml_node pItem, const char* pName, std::string_view pText) {
  // The element is written even for an empty text and then has no content, which reads back as an
  // empty string.
  pugi::xml_node field = pItem.append_child(pName);
  if (!pText.empty())
    field.append_child(pugi::node_pcdata).set_value(std::string(pText).c_str());
}

/// The decimal value of a field, clamped to [pMin, pMax]; pDefault for a
/// field that holds no number.
int64_t FieldNumber(pugi::xml_node pItem, const char* pName, int64_t pMin, int64_t pMax,
                    int64_t pDefault) {
  // A missing element gives an empty text here and so ends in pDefault, just like an empty one.
  const std::string_view text = Trim(pItem.child(pName).text().get());
  if (text.empty())
    return pDefault;
  std::string_view digits = text;
  const bool negative = digits.front() == '-';
  if (negative || digits.front() == '+')
    digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return pDefault;
  // Any number of digits: a long one is simply past the range and clamped.
  const size_t significant = std::min(digits.find_first_not_of('0'), digits.size());
  // Leading zeros go first so that the digit count below measures the size of the number. A field
  // of zeros only leaves no digits, and value then stays 0.
  digits.remove_prefix(significant);
  int64_t value = 0;
  // Any number of 18 digits fits into 64 bits. A longer one becomes the largest value, which can
  // be negated without overflow and is then clamped like the rest.
  if (digits.size() > 18)
    value = std::numeric_limits<int64_t>::max();
  else
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (negative)
    value = -value;
  // A number outside the range is moved to the nearer limit, not replaced by pDefault: "-5" with a
  // minimum of 0 gives 0.
  return std::clamp(value, pMin, pMax);
}

bool FieldBool(pugi::xml_node pItem, const char* pName) {
  return SameAsciiText(Trim(pItem.child(pName).text().get()), "True");
}

} // namespace

std::string WriteRenamingConfigurationsXml(const TRenamingConfigurations& pConfigurations) {
  pugi::xml_document document;
  pugi::xml_node root = document.append_child("RenamingConfigurations");
  for (const TRenamingConfiguration& c : pConfigurations) {
    pugi::xml_node item = root.append_child("Item");
    // Type and scope are stored as the numbers of their enumerators, so renumbering those enums
    // would change the meaning of rule sets already saved.
    AddField(item, "RenamingType", std::to_string(static_cast<int>(c.RenamingType)));
    AddField(item, "Active", BoolText(c.Active));
    AddField(item, "Scope", std::to_string(static_cast<int>(c.Scope)));
    AddField(item, "RemoveString", c.RemoveString);
    AddField(item, "InsertString", c.InsertString);
    AddField(item, "Position", std::to_string(c.Position));
    AddField(item, "Length", std::to_string(c.Length));
    AddField(item, "UsePositionFromLeft", BoolText(c.UsePositionFromLeft));
    AddField(item, "UseRegex", BoolText(c.UseRegex));
    AddField(item, "Mode", std::to_string(c.Mode));
  }
  std::ostringstream out;
  // Written as UTF-8 without an XML declaration, which is what a parser assumes when none is
  // given.
  document.save(out, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

// Never reports an error: malformed XML, a doctype or another root element gives an empty list,
// and an unusable item is left out while the others are kept. The flag parse_ws_pcdata_single
// keeps values made of blanks only, such as a single blank to insert, which would otherwise be
// lost.
TRenamingConfigurations ReadRenamingConfigurationsXml(std::string_view pText) {
  TRenamingConfigurations result;
  pugi::xml_document document;
  // The doctype is parsed only to refuse it: pugixml expands no entity of
  // its own, and a rule set never has one.
  const pugi::xml_parse_result parsed =
      document.load_buffer(pText.data(), pText.size(),
                           pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata_single,
                           pugi::encoding_auto);
  if (!parsed)
    return result;
  for (pugi::xml_node node : document.children())
    if (node.type() == pugi::node_doctype)
      return result;
  const pugi::xml_node root = document.document_element();
  if (std::string_view(root.name()) != "RenamingConfigurations")
    return result;
  for (pugi::xml_node item : root.children("Item")) {
    // The limits lie one step outside the valid numbers on either side, so a wrong value lands on
    // -1 or 5 and is dropped below. Clamping to 0 and 4 would turn it into a different, valid
    // rule.
    const int64_t type = FieldNumber(item, "RenamingType", -1, 5, -1);
    const int64_t scope = FieldNumber(item, "Scope", -1, 3, -1);
    // A missing mode counts as 0, so an item without one is kept, but a number out of range still
    // drops it.
    const int64_t mode = FieldNumber(item, "Mode", -1, 3, 0);
    if (type < 0 || type > 4 || scope < 0 || scope > 2 || mode < 0 || mode > 2)
      continue;
    TRenamingConfiguration c;
    c.RenamingType = static_cast<TRenamingType>(type);
    c.Active = FieldBool(item, "Active");
    c.Scope = static_cast<TRenamingScope>(scope);
    // Both texts are taken untrimmed, since blanks at their ends can be part of what is to be
    // found or inserted.
    c.RemoveString = item.child("RemoveString").text().get();
    c.InsertString = item.child("InsertString").text().get();
    c.Position = static_cast<int32_t>(FieldNumber(item, "Position", 0, INT32_MAX, 0));
    c.Length = static_cast<int32_t>(FieldNumber(item, "Length", 0, INT32_MAX, 0));
    c.UsePositionFromLeft = FieldBool(item, "UsePositionFromLeft");
    c.UseRegex = FieldBool(item, "UseRegex");
    c.Mode = static_cast<int32_t>(mode);
    // These types count positions from 1, so a missing or zero position is raised to 1; the others
    // keep the value as read.
    switch (c.RenamingType) {
    case TRenamingType::InsertRule:
    case TRenamingType::SequenceRule:
    case TRenamingType::DeleteRule: c.Position = std::max(c.Position, 1); break;
    default: break;
    }
    // A start value that is no number would make CreateRule raise midway
    // through a load; it is clamped like the other numbers.
    if (c.RenamingType == TRenamingType::SequenceRule)
      c.InsertString = std::to_string(FieldNumber(item, "InsertString", 0, INT32_MAX, 1));
    result.push_back(std::move(c));
  }
  return result;
}

// --- Path lists, name lists and reports ------------------------------------------------

std::vector<std::string> ReadPathListText(std::string_view pText) {
  // Drops a UTF-8 byte order mark, which would otherwise become part of the first path.
  if (pText.substr(0, 3) == "\xEF\xBB\xBF")
    pText.remove_prefix(3);
  std::vector<std::string> paths;
  size_t pos = 0;
  while (pos < pText.size()) {
    // Either character ends a line, so lists with CR, LF or CRLF line ends are all read.
    size_t end = pText.find_first_of("\r\n", pos);
    if (end == std::string_view::npos)
      end = pText.size();
    const std::string_view line = Trim(pText.substr(pos, end - pos));
    // A line holding just a pair of quotes is taken as an empty path and so skipped, as blank
    // lines are.
    std::string path = line == "\"\"" ? std::string() : UnquoteString(line, U'"');
    if (!path.empty())
      paths.push_back(std::move(path));
    // Steps over at most one CR and then one LF, so CRLF counts as a single line end. Unless the
    // text is finished, pos stands on one of the two, so the loop always moves on.
    pos = end;
    if (pos < pText.size() && pText[pos] == '\r')
      ++pos;
    if (pos < pText.size() && pText[pos] == '\n')
      ++pos;
  }
  return paths;
}

// Ends each path, the last one too, with CRLF, unlike JoinNameList, which puts it only between
// lines.
std::string WritePathListText(const std::vector<std::string>& pPaths) {
  std::string text;
  for (const std::string& path : pPaths)
    text += path + "\r\n";
  return text;
}

// No line end follows the last entry, so a single name comes back unchanged and an empty list
// gives an empty text.
std::string JoinNameList(const std::vector<std::string>& pLines) {
  std::string text;
  for (size_t i = 0; i < pLines.size(); ++i) {
    if (i > 0)
      text += "\r\n";
    text += pLines[i];
  }
  return text;
}

namespace {

std::string CsvField(std::string_view pText, std::string_view pSeparator) {
  // Quotes are needed when the text holds the separator, a quote or a line break, and also when it
  // starts with "=", "+", "-" or "@". Both markers of FormatRenameReport therefore come out
  // quoted.
  const bool needsQuotes =
      pText.find(pSeparator) != std::string_view::npos ||
      pText.find_first_of("\"\r\n") != std::string_view::npos ||
      (!pText.empty() && std::string_view("=+-@").find(pText.front()) != std::string_view::npos);
  if (!needsQuotes)
    return std::string(pText);
  std::string field = "\"";
  for (const char c : pText) {
    // A quote inside the field is doubled, as CSV expects: a"b becomes "a""b".
    if (c == '"')
      field += '"';
    field += c;
  }
  field += '"';
  return field;
}

} // namespace

// With pCsv each field goes through CsvField; without it the parts are joined as they are, so a
// separator inside a path is not marked in any way.
std::string FormatRenameReport(const std::vector<TRenameReportLine>& pLines,
                               std::string_view pSeparator, bool pCsv) {
  std::vector<std::string> lines;
  lines.reserve(pLines.size());
  for (const TRenameReportLine& line : pLines) {
    // Equal paths get "=", changed ones "->". With ";" as separator, a CSV line for a rename from
    // /a/x to /a/y reads /a/x;"->";/a/y.
    const std::string_view marker = line.OldPath == line.NewPath ? "=" : "->";
    if (pCsv)
      lines.push_back(CsvField(line.OldPath, pSeparator) + std::string(pSeparator) +
                      CsvField(marker, pSeparator) + std::string(pSeparator) +
                      CsvField(line.NewPath, pSeparator));
    else
      lines.push_back(line.OldPath + std::string(pSeparator) + std::string(marker) +
                      std::string(pSeparator) + line.NewPath);
  }
  return JoinNameList(lines);
}

} // namespace norvane
