// Reading of dates typed by the user (StringUtils.h TryParseDateText): the
// date parser of DateUtils.h with the length checks that tell a date from
// other text with separators in it.
#include "foundation/StringUtils.h"

#include "foundation/DateUtils.h"
#include "platform/Locale.h"

#include <cmath>

namespace norvane {

bool TryParseDateText(std::string_view pText, double& pValue, const TFormatSettings& pSettings) {
  pValue = 0;
  const std::string& dateSeparator = pSettings.DateSeparator;
  if (dateSeparator.empty() || pText.find(dateSeparator) == std::string_view::npos) return false;
  if (dateSeparator != "\\" && pText.find('\\') != std::string_view::npos) return false;
  TDateTime parsed = 0;
  if (!TryStrToDateTime(pText, parsed, pSettings)) return false;
  const size_t length = CharCount(pText);
  // Where times and dates share their separator (Finnish "05.03.2024" and
  // "14.30"), the separator tells nothing: a time is what follows a blank.
  const std::string_view timeMark = pSettings.TimeSeparator == dateSeparator
                                        ? std::string_view(" ")
                                        : std::string_view(pSettings.TimeSeparator);
  const bool dateOnly = parsed == std::trunc(parsed) &&
                        (timeMark.empty() || Trim(pText).find(timeMark) == std::string_view::npos);
  bool accepted;
  if (dateOnly) {
    accepted = length > 5 && length <= CharCount(pSettings.ShortDateFormat) + 2;
  } else {
    accepted = length > 10 && length <= CharCount(pSettings.ShortDateFormat) +
                                            CharCount(pSettings.LongTimeFormat) + 3;
  }
  if (!accepted) return false;
  pValue = parsed;
  return true;
}

bool TryParseDateText(std::string_view pText, double& pValue) {
  return TryParseDateText(pText, pValue, *GetFormatSettings());
}

} // namespace norvane
