/*
 * Turns typed or pasted text, file names and clicked rows into decisions for the pattern editors,
 * without touching a widget. Most functions stand alone and answer from their arguments; the list
 * separator comes from the locale and the content search defaults from the global options.
 * SplitAndNormaliseExtensions cuts groups into parts and sends each through NormaliseExtension, so
 * both share one rule for what an extension may hold.
 */
#include "searchui/PatternGridRules.h"

#include "foundation/ItemModelTypes.h"
#include "foundation/StringUtils.h"
#include "platform/Locale.h"
#include "settings/Options.h"
#include "settings/PatternLists.h"

#include <algorithm>
#include <climits>

namespace norvane {

// Looks at the positions of a few characters and compiles nothing, so an expression that is still
// being typed can count already.
bool LooksLikeRegEx(std::string_view pText) {
  if (pText.find('|') != std::string_view::npos)
    return true;
  // A UNC path starts with two backslashes; only a later pair is an escape.
  const size_t pair = pText.rfind("\\\\");
  // The last pair decides. In \\srv\x the only pair is at 0 and does not count; in \\srv\\x the
  // last one is at 5 and does.
  if (pair != std::string_view::npos && pair > 0)
    return true;
  // The first bracket of each kind is compared: "a)b(c)" has ")" at 1 and "(" at 3, so it does not
  // count.
  const size_t open = pText.find('(');
  const size_t close = pText.find(')');
  return open != std::string_view::npos && close != std::string_view::npos && open < close;
}

bool HasUnescapedBackslash(std::string_view pText) {
  for (size_t i = 0; i < pText.size(); ++i) {
    if (pText[i] != '\\')
      continue;
    // Backslashes are used up in pairs from the left: of three in a row the first two are one
    // escape and the third stands alone, which gives true.
    if (i + 1 < pText.size() && pText[i + 1] == '\\') {
      ++i; // an escaped backslash
      continue;
    }
    return true;
  }
  return false;
}

std::optional<TShellColumnId> GuessRowTarget(const TShellColumnId& pCurrent, std::string_view pText,
                                             const std::vector<TShellColumnId>& pAvailable) {
  const TShellColumnId guess = TCustomPattern::GuessTarget(pText);
  if (std::find(pAvailable.begin(), pAvailable.end(), guess) == pAvailable.end())
    return std::nullopt;
  const TShellColumnId displayPath = MetaDataColumn(TViewType::vt_DisplayPath);
  const bool currentIsNameOrPath =
      pCurrent == MetaDataColumn(TViewType::vt_Name) || pCurrent == displayPath;
  const bool guessIsPath = guess == MetaDataColumn(TViewType::vt_FullPath) || guess == displayPath;
  // With the display path as current target and a guess that is neither path column, the flags are
  // true and false and the guess goes through. The last test stops a switch to the column the row
  // already has.
  if (currentIsNameOrPath == guessIsPath || guess == pCurrent)
    return std::nullopt;
  return guess;
}

std::vector<bool> ShiftRangeSelection(const std::vector<bool>& pSelected, int pClicked) {
  const int count = static_cast<int>(pSelected.size());
  std::vector<bool> result(pSelected.size(), false);
  // An empty list ends here too, since no row number is below a count of 0.
  if (pClicked < 0 || pClicked >= count)
    return pSelected;
  // These start values mean "no other row selected": hi = -1 is below each valid click, so the
  // first branch takes over and its max turns -1 into row 0.
  int lo = INT_MAX;
  int hi = -1;
  for (int i = 0; i < count; ++i)
    if (i != pClicked && pSelected[static_cast<size_t>(i)]) {
      lo = std::min(lo, i);
      hi = std::max(hi, i);
    }
  int from = 0;
  int to = 0;
  if (hi < pClicked) {
    from = std::max(hi, 0);
    to = pClicked;
  } else if (pClicked < lo) {
    from = pClicked;
    to = lo;
  } else if (pClicked - lo < hi - pClicked) {
    // Inside the span the shorter side wins. With rows 2 and 9 selected, a click on 4 compares 2
    // with 5 and gives 2..4; a click on 6 compares 4 with 3 and gives 6..9.
    from = lo;
    to = pClicked;
  } else {
    from = pClicked;
    to = hi;
  }
  // The result began with all rows off, so earlier selected rows outside the range lose their
  // selection.
  for (int i = from; i <= to; ++i)
    result[static_cast<size_t>(i)] = true;
  return result;
}

TPatternFileForm PatternFileFormFor(std::string_view pFileName) {
  const size_t slash = pFileName.find_last_of("/\\");
  const size_t dot = pFileName.rfind('.');
  // A dot before the last slash belongs to a folder: "lists.txt/export" has no extension and takes
  // the XML form.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return TPatternFileForm::pffXml;
  const std::string_view extension = pFileName.substr(dot);
  if (SameText(extension, ".txt"))
    return TPatternFileForm::pffText;
  if (SameText(extension, ".csv"))
    return TPatternFileForm::pffCsv;
  return TPatternFileForm::pffXml;
}

std::string SystemListSeparator() {
  // The result is one character in both cases; callers that need a char take its front().
  return GetFormatSettings()->DecimalSeparator == "," ? ";" : ",";
}

bool IsPatternXmlText(std::string_view pText) {
  std::string_view text = Trim(pText);
  // Exported files start with the UTF-8 byte order mark.
  if (text.starts_with("\xEF\xBB\xBF"))
    text = Trim(text.substr(3));
  for (std::string_view start : {"<?xml", "<TPatternList", "<GlobalOptions"})
    if (text.size() >= start.size() && SameText(text.substr(0, start.size()), start))
      return true;
  return false;
}

TExtensionResult NormaliseExtension(std::string_view pText) {
  TExtensionResult result;
  const std::string_view text = Trim(pText);
  // Pure wildcards would match all files, so they are refused without a message, like an empty
  // text.
  if (text.empty() || text == "*" || text == "*.*")
    return result;
  // Only the leading "*" and "." in front of the extension go: inner dots
  // belong to it ("tar.gz"), and a doubled "**.h" is still "*.h".
  size_t start = text.find_first_not_of('*');
  if (start == std::string_view::npos)
    return result;
  // One dot goes at most. For "*.*proj" start moves from 1 to 2, the rest is "*proj", and the
  // result is "*.*proj" again.
  if (text[start] == '.')
    ++start;
  const std::string_view rest = text.substr(start);
  if (rest.empty())
    return result;
  if (rest.find_first_of("/\\:\"<>|") != std::string_view::npos) {
    result.Check = TExtensionCheck::ecInvalidCharacters;
    return result;
  }
  result.Check = TExtensionCheck::ecAccepted;
  result.Normalised = "*." + std::string(rest);
  return result;
}

const std::vector<std::string>& DefaultFileContentIncludes() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<std::string> defaults = TGlobalOptions::DefaultFileContentIncludes();
  return defaults;
}

std::vector<std::string> SplitAndNormaliseExtensions(const std::vector<std::string>& pGroups) {
  std::vector<std::string> result;
  for (const std::string& group : pGroups) {
    std::string part;
    // The quote state belongs to one group; a quote left open does not reach into the next.
    bool quoted = false;
    auto flush = [&] {
      const TExtensionResult checked = NormaliseExtension(part);
      if (checked.Check == TExtensionCheck::ecAccepted)
        result.push_back(checked.Normalised);
      part.clear();
    };
    for (char c : group) {
      // The quote itself is dropped, but a ";" inside a pair stays in the part: "a;b";c gives
      // *.a;b and *.c.
      if (c == '"')
        quoted = !quoted;
      else if (c == ';' && !quoted)
        flush();
      else
        part += c;
    }
    // The last part has no ";" behind it and would be lost without this call.
    flush();
  }
  return result;
}

} // namespace norvane
