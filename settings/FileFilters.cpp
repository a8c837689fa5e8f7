// The file types of the open and save dialogs (see FileFilters.h).
#include "settings/FileFilters.h"

#include "foundation/Exceptions.h"
#include "foundation/FileTypeMasks.h"
#include "foundation/StringUtils.h"

#include <array>
#include <fmt/format.h>

namespace norvane {

namespace {

// Builds dialog items and filter strings from sets of file types, and maps paths or mask lists
// back to those types. It all rests on one constant table indexed by the enum's ordinal, which
// Entry reads with a bounds check. The listing methods walk the ordinals upwards, so their output
// follows the enum's order, with the "All Files" kinds held back for separate treatment.
// GetFileType goes the opposite way and takes the first row that matches, which makes the order of
// the rows part of the behaviour.
struct TFileFilterEntry {
  // Held untranslated; GetCaption translates it on each call.
  std::string_view Caption;
  // One mask, from which the default extension is taken. It need not be the first in Masks: the
  // XSLT row has *.xslt here, while its list starts with *.xsl.
  std::string_view DefaultMask;
  // All masks of the type, separated by semicolons, in the form dialogs and MatchesExtensionMask
  // receive.
  std::string_view Masks;
};

// Rows must stand in the enum's order. Captions may repeat where two types differ only in their
// masks. The size is written out, so a missing row would be filled with empty texts without an
// error; a new type needs its row and a higher number. The last, empty row belongs to ffUndefined.
constexpr std::array<TFileFilterEntry, 33> kFileFilters = {{
    {"All Files", "*.*", "*.*"},
    {"All Files", "*.*", "*.*"},
    {"Text Files", "*.txt", "*.txt"},
    {"HTML Files", "*.html", "*.html;*.htm"},
    {"SQL Script", "*.sql", "*.sql"},
    {"CSS Style Sheets", "*.css", "*.css"},
    {"Mail Files", "*.eml", "*.eml"},
    {"Mail Files", "*.msg", "*.eml;*.msg"},
    {"CSV Files", "*.csv", "*.csv"},
    {"Bramlow Reports", "*.xml.zip", "*.xml.zip"},
    {"Bramlow Reports", "*.xml.zip", "*.xml.zip;*.xml"},
    {"XML Files", "*.xml", "*.xml"},
    {"XSLT Style Sheets", "*.xslt", "*.xsl;*.xslt"},
    {"Files in Rich Text Format (RTF)", "*.rtf", "*.rtf"},
    {"PNG Files", "*.png", "*.png"},
    {"JPEG Files", "*.jpg", "*.jpg;*.jpeg"},
    {"Bitmap Files", "*.bmp", "*.bmp"},
    {"GIF Files", "*.gif", "*.gif"},
    {"ZIP Files", "*.zip", "*.zip"},
    {"PDF Files", "*.pdf", "*.pdf"},
    {"Batch Files", "*.bat", "*.bat;*.cmd"},
    {"Executable Files", "*.exe", "*.exe;*.bat;*.cmd;*.vbs;*.ps1"},
    {"Microsoft Excel Files", "*.xlsx", "*.xlsx;*.xls;*.xlsm"},
    {"Microsoft Excel Files", "*.xlsx", "*.xlsx;*.xls"},
    {"Microsoft Word Documents", "*.docx", "*.doc;*.docx;*.dot;*.dotx"},
    {"Microsoft PowerPoint Documents", "*.pptx", "*.ppt;*.pptx;*.pot;*.potx"},
    {"Microsoft Publisher Documents", "*.pub", "*.pub;*.pubx"},
    {"Microsoft Access Files", "*.mdb", "*.mdb;*.accdb"},
    {"Microsoft Access Files", "*.mdb", "*.mdb"},
    {"Firebird Database Files", "*.fdb", "*.fdb"},
    {"Configuration Files", "*.config", "*.config"},
    {"SQLite Database Files", "*.sqlite", "*.sqlite"},
    {"", "", ""},
}};
// Catches a changed enum whose table was not resized. It compares counts only and cannot notice
// rows in the wrong order.
static_assert(kFileFilters.size() == static_cast<size_t>(TFileFilter::ffUndefined) + 1);

const TFileFilterEntry& Entry(TFileFilter pValue) {
  const auto index = static_cast<size_t>(pValue);
  // Protects against numbers cast to the enum. ffUndefined itself is a valid index and yields the
  // empty row.
  if (index >= kFileFilters.size())
    throw UnknownEnum(pValue);
  return kFileFilters[index];
}

constexpr uint8_t kLast = static_cast<uint8_t>(TFileFilter::ffUndefined);

/// The members a list shows one by one: the "All Files" kinds come apart,
/// and the open form of the Excel types is hidden behind the save form.
bool IsListedOnItsOwn(TFileFilters pFilters, TFileFilter pValue) {
  // These two are added by the callers after their loops, because their entry depends on the rest
  // of the set.
  if (pValue == TFileFilter::ffAllFiles || pValue == TFileFilter::ffSupported)
    return false;
  // The open form disappears only while the save form is in the same set; alone it is listed
  // normally.
  return !(pValue == TFileFilter::ffExcelOpen && pFilters.Contains(TFileFilter::ffExcelSave));
}

std::string FilterEntry(std::string_view pCaption, std::string_view pMasks, bool pShowExtension) {
  // With extensions the result is "Text Files (*.txt)|*.txt", without them "Text Files|*.txt". The
  // bar separates caption from masks, and the same character later joins whole entries.
  return pShowExtension ? fmt::format("{} ({})|{}", pCaption, pMasks, pMasks)
                        : fmt::format("{}|{}", pCaption, pMasks);
}

void AppendWith(std::string& pText, std::string_view pDelimiter, std::string_view pPart) {
  // Writes the delimiter only between parts, so the text neither starts nor ends with one: "" and
  // "A" give "A", then "B" gives "A|B".
  if (!pText.empty())
    pText += pDelimiter;
  pText += pPart;
}

} // namespace

// --- TFileTypeHelper ------------------------------------------------------------

std::string TFileTypeHelper::GetCaption(TFileFilter pValue) {
  const TFileFilterEntry& entry = Entry(pValue);
  // The empty caption of ffUndefined is returned directly instead of being looked up as a
  // translation.
  return entry.Caption.empty() ? std::string() : Translate(entry.Caption);
}

std::string TFileTypeHelper::GetDefaultMask(TFileFilter pValue) {
  return std::string(Entry(pValue).DefaultMask);
}

std::string TFileTypeHelper::GetDefaultExtension(TFileFilter pValue) {
  return GetFileTypeDefaultExtension(TFileTypeMask{GetDefaultMask(pValue)});
}

std::string TFileTypeHelper::GetMasks(TFileFilter pValue) {
  return std::string(Entry(pValue).Masks);
}

TFileTypeItem TFileTypeHelper::FillItem(TFileFilter pValue) {
  const std::string masks = GetMasks(pValue);
  return {GetCaption(pValue) + " (" + masks + ")", masks};
}

// --- TFileTypesHelper -----------------------------------------------------------

TFileFilters TFileTypesHelper::FromMasks(std::string_view pMasks) {
  TFileFilters result;
  for (const std::string& part : SplitToList(pMasks, ";", true)) {
    if (part.empty())
      continue;
    // "*.*" needs its own test because GetFileType starts at ffText and cannot return ffAllFiles.
    // Other masks are treated like file names. An unknown one adds ffUndefined, so "*.txt;*.foo"
    // yields two members.
    result.Include(part == "*.*" ? TFileFilter::ffAllFiles : TFileFilterUtils::GetFileType(part));
  }
  return result;
}

std::vector<TFileTypeItem> TFileTypesHelper::FillItems(TFileFilters pFilters) {
  std::vector<TFileTypeItem> items;
  for (uint8_t ordinal = 0; ordinal <= kLast; ++ordinal) {
    const auto value = static_cast<TFileFilter>(ordinal);
    if (pFilters.Contains(value) && IsListedOnItsOwn(pFilters, value))
      items.push_back(TFileTypeHelper::FillItem(value));
  }
  // The catch-all items come last whatever their ordinals. Both kinds become "*.*" here; a
  // combined "Supported Files" entry exists only in GetFilterString.
  for (TFileFilter allFiles : {TFileFilter::ffAllFiles, TFileFilter::ffSupported})
    if (pFilters.Contains(allFiles))
      items.push_back({Translate("All Files") + " (*.*)", "*.*"});
  return items;
}

std::vector<TFileTypeItem> TFileTypesHelper::FillItemsWithDefault(TFileFilters pFilters,
                                                                  TFileFilter pSelected) {
  // Taking the selected type out first keeps it from appearing twice once it is put at the front.
  std::vector<TFileTypeItem> items = FillItems(TFileFilters(pFilters).Exclude(pSelected));
  items.insert(items.begin(), TFileTypeHelper::FillItem(pSelected));
  return items;
}

// --- TFileFilterUtils -----------------------------------------------------------

TFileFilter TFileFilterUtils::GetFileType(std::string_view pFilePath) {
  auto matches = [&](TFileFilter pValue) {
    return MatchesExtensionMask(pFilePath, Entry(pValue).Masks);
  };
  // The first match wins, so a type higher in the table takes a shared extension: run.bat is a
  // batch file, though the executables list *.bat too, and a.xml.zip is a report before the ZIP
  // row is reached.
  for (uint8_t ordinal = static_cast<uint8_t>(TFileFilter::ffText);
       ordinal <= static_cast<uint8_t>(TFileFilter::ffSQLite); ++ordinal) {
    const auto value = static_cast<TFileFilter>(ordinal);
    // The open forms accept more than their save forms and would claim files too early: the report
    // form that includes *.xml would take plain XML files. They are tried after the loop, for
    // extensions no other row matched.
    if (value == TFileFilter::ffXmlZippedOpen || value == TFileFilter::ffExcelOpen)
      continue;
    if (matches(value))
      return value;
  }
  if (matches(TFileFilter::ffExcelOpen))
    return TFileFilter::ffExcelOpen;
  if (matches(TFileFilter::ffXmlZippedOpen))
    return TFileFilter::ffXmlZippedOpen;
  return TFileFilter::ffUndefined;
}

std::string TFileFilterUtils::GetFilterString(TFileFilters pFilters, bool pShowExtensionInCaption) {
  std::string result;
  std::string collectedMasks;
  for (uint8_t ordinal = 0; ordinal <= kLast; ++ordinal) {
    const auto value = static_cast<TFileFilter>(ordinal);
    if (!pFilters.Contains(value) || !IsListedOnItsOwn(pFilters, value))
      continue;
    const std::string masks = TFileTypeHelper::GetMasks(value);
    AppendWith(result, "|",
               FilterEntry(TFileTypeHelper::GetCaption(value), masks, pShowExtensionInCaption));
    AppendWith(collectedMasks, ";", masks);
  }
  const bool supported = pFilters.Contains(TFileFilter::ffSupported);
  // ffAllFiles takes precedence over ffSupported. ffSupported without any listed type has no masks
  // to combine, so it also becomes "All Files", at the end.
  if (pFilters.Contains(TFileFilter::ffAllFiles) || (collectedMasks.empty() && supported)) {
    AppendWith(result, "|", FilterEntry(Translate("All Files"), "*.*", pShowExtensionInCaption));
  } else if (supported) {
    // Combines the listed types and goes in front: ffText with ffSupported gives "Supported
    // Files|*.txt|Text Files|*.txt". The caption leaves out the masks whatever the caller asked
    // for.
    std::string front = FilterEntry(Translate("Supported Files"), collectedMasks, false);
    result = result.empty() ? front : front + "|" + result;
  }
  return result;
}

std::string TFileFilterUtils::GetFilterString(TFileFilters pFilters,
                                              TFileFilter pSelectedFileType) {
  const std::string selected = GetFilterString(TFileFilters{pSelectedFileType}, true);
  const std::string rest = GetFilterString(TFileFilters(pFilters).Exclude(pSelectedFileType), true);
  // Without this test a set holding just the selected type would end in a stray bar, which breaks
  // the pairing of captions and masks.
  return rest.empty() ? selected : selected + "|" + rest;
}

std::string TFileFilterUtils::GetDefaultExt(TFileFilters pFilters) {
  // The member with the lowest ordinal decides, not the one added first. A set without members
  // gives an empty extension.
  for (uint8_t ordinal = 0; ordinal <= kLast; ++ordinal)
    if (pFilters.Contains(static_cast<TFileFilter>(ordinal)))
      return TFileTypeHelper::GetDefaultExtension(static_cast<TFileFilter>(ordinal));
  return {};
}

} // namespace norvane
