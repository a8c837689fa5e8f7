// The media, file types and the export settings of each medium.
#include "settings/ExportTypes.h"

#include "platform/Locale.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace norvane {

// Supplies the names of four enumerations and holds the export settings of each medium, from their
// defaults to the lookup by medium or file type. TMediaOptions builds one TMediaSettings per
// TMediaType ordinal, and its lookups hand out those shared objects, so a change made through one
// pointer is seen by every holder. Inside TMediaSettings all changeable values sit in fValues
// behind fLock, while the medium is const and read without it. Accessors lock for a single value,
// and copying and assigning go through Snapshot to get a consistent whole.
std::string_view EnumTypeName(TMediaType) {
  return "TMediaType";
}
std::string_view EnumIdentifier(TMediaType pValue) {
  switch (pValue) {
  case TMediaType::cmScreen:
    return "cmScreen";
  case TMediaType::cmExcel:
    return "cmExcel";
  case TMediaType::cmText:
    return "cmText";
  case TMediaType::cmPrinter:
    return "cmPrinter";
  case TMediaType::cmHTML:
    return "cmHTML";
  case TMediaType::cmCSV:
    return "cmCSV";
  case TMediaType::cmXML:
    return "cmXML";
  case TMediaType::cmMail:
    return "cmMail";
  case TMediaType::cmTouchUI:
    return "cmTouchUI";
  case TMediaType::cmPDF:
    return "cmPDF";
  }
  // Reached only by a value cast from outside the enumeration, such as 10; the caller gets an
  // empty name instead of an exception.
  return {};
}

std::string_view EnumTypeName(TFileFilter) {
  return "TFileFilter";
}
std::string_view EnumIdentifier(TFileFilter pValue) {
  static constexpr std::string_view cNames[] = {
      "ffAllFiles",  "ffSupported",     "ffText",          "ffHtml",   "ffSQL",
      "ffCSS",       "ffEml",           "ffMsg",           "ffCsv",    "ffxmlZippedSave",
      "ffXmlZippedOpen", "ffXml",       "ffXslt",          "ffRtf",    "ffPng",
      "ffJpeg",      "ffBmp",           "ffGif",           "ffZip",    "ffPdf",
      "ffBatch",     "ffExec",          "ffExcelOpen",     "ffExcelSave", "ffWord",
      "ffPowerPoint", "ffPublisher",    "ffAccess",        "ffMdb",    "ffFireBird",
      "ffConfig",    "ffSQLite",        "ffUndefined",
  };
  // Guards the length of the table, not its order: 33 names must match ffUndefined (32) + 1. A
  // value inserted before ffUndefined without a name stops the build, but two swapped names, or a
  // value added after ffUndefined, go unnoticed.
  static_assert(std::size(cNames) == static_cast<size_t>(TFileFilter::ffUndefined) + 1);
  auto ordinal = static_cast<size_t>(pValue);
  return ordinal < std::size(cNames) ? cNames[ordinal] : std::string_view{};
}

std::string_view EnumTypeName(TListSeparatorType) {
  return "TListSeparatorType";
}
std::string_view EnumIdentifier(TListSeparatorType pValue) {
  switch (pValue) {
  case TListSeparatorType::lsDefault:
    return "lsDefault";
  case TListSeparatorType::lsSemicolon:
    return "lsSemicolon";
  case TListSeparatorType::lsComma:
    return "lsComma";
  case TListSeparatorType::lsTab:
    return "lsTab";
  case TListSeparatorType::lsSpace:
    return "lsSpace";
  case TListSeparatorType::lsPipe:
    return "lsPipe";
  }
  return {};
}

std::string_view EnumTypeName(THeaderSetting) {
  return "THeaderSetting";
}
std::string_view EnumIdentifier(THeaderSetting pValue) {
  switch (pValue) {
  case THeaderSetting::ColumnHeaders:
    return "ColumnHeaders";
  case THeaderSetting::SummaryInformation:
    return "SummaryInformation";
  }
  return {};
}

// ---------------------------------------------------------------------------
// TMediaSettings

namespace {

// The user's list separator. The locale has no such item on this system; as
// the desktop's spreadsheets do, a locale whose decimal separator is the
// comma separates lists with semicolons, every other one with commas.
std::string LocaleListSeparator() {
  return GetFormatSettings()->DecimalSeparator == "," ? ";" : ",";
}

std::string DefaultSeparatorOf(TMediaType pMediaType) {
  switch (pMediaType) {
  case TMediaType::cmScreen:
  case TMediaType::cmExcel:
  case TMediaType::cmPrinter:
  case TMediaType::cmTouchUI:
  case TMediaType::cmPDF:
    return "\t";
  case TMediaType::cmText:
  case TMediaType::cmMail:
    return " ";
  case TMediaType::cmHTML:
    // Closes one cell and opens the next, so joining a and b gives "a</td><td>b"; the outermost
    // tags have to come from whoever writes the row.
    return "</td><td>";
  case TMediaType::cmCSV:
    // Read once, when the settings object is built, and then kept as text; a later locale change
    // does not alter existing settings.
    return LocaleListSeparator();
  case TMediaType::cmXML:
    return "\r\n";
  }
  throw UnknownEnum(pMediaType);
}

} // namespace

TMediaSettings::TMediaSettings(TMediaType pMediaType) : fMediaType(pMediaType) {
  fValues.DefaultSeperator = DefaultSeparatorOf(pMediaType); // raises for an unknown medium
  const bool screenOrXml = pMediaType == TMediaType::cmScreen || pMediaType == TMediaType::cmXML;

  const THierarchicalObjectTypes foldersAndCollections{THierarchicalObjectType::htFolder,
                                                       THierarchicalObjectType::htFileCollection};
  fValues.RecursionLevel =
      TRecursionLevel::Create(MetaDataColumn(cDirLevelColumnNumber), TRecursionLevel::cUnlimited,
                              false, foldersAndCollections);
  // False for cmScreen, cmXML and cmHTML, true for the other seven media. This and the next
  // assignment have the last word on both fields, whatever Create put there.
  fValues.RecursionLevel.IncludeExpandedOnly = !(screenOrXml || pMediaType == TMediaType::cmHTML);
  fValues.RecursionLevel.HierarchicalObjectTypes = foldersAndCollections;

  fValues.UseDetailsViewColumns = !screenOrXml;
  fValues.HeaderSettings = {THeaderSetting::ColumnHeaders, THeaderSetting::SummaryInformation};
  fValues.AppendtoFiles = true;
  fValues.UseBoldTextAndColors = false;
  fValues.ExpandableReport = pMediaType == TMediaType::cmHTML;
  fValues.PrintMargins = TRect{100, 100, 100, 100};
  fValues.ListSeparator = TListSeparatorType::lsDefault;
}

// Only the values need the source's lock, since its medium never changes. The new object starts
// with a lock of its own.
TMediaSettings::TMediaSettings(const TMediaSettings& pMediaSettings)
    : TPersistent(), fMediaType(pMediaSettings.fMediaType), fValues(pMediaSettings.Snapshot()) {}

// Copies all fields under one read lock, so a setter on another thread cannot leave the copy half
// old and half new. The lock is released on return, and callers work on their own copy.
TMediaSettings::TValues TMediaSettings::Snapshot() const {
  TReadLock lock(fLock);
  return fValues;
}

void TMediaSettings::Assign(const TPersistent& pSource) {
  const auto* source = dynamic_cast<const TMediaSettings*>(&pSource);
  if (!source) {
    TPersistent::Assign(pSource);
    return;
  }
  // Besides saving a copy, this keeps a setter that runs between the snapshot and the store from
  // being undone by the older values.
  if (source == this)
    return;
  // Taken under the source's lock, stored under ours: never both at once, so
  // two settings assigned to each other on two threads cannot deadlock.
  TValues values = source->Snapshot();
  TWriteLock lock(fLock);
  // The default separator text moves along with the rest: a cmText object assigned from a cmCSV
  // one then separates with the CSV text under lsDefault.
  fValues = std::move(values);
}

// Generates a locked getter and setter for fields passed by value. The Name argument must match
// both the field in TValues and the method suffix in the class. The returned copy is made before
// the lock is released.
#define NORVANE_MEDIA_ACCESSORS(Type, Name)                                                    \
  Type TMediaSettings::Get##Name() const {                                                     \
    TReadLock lock(fLock);                                                                     \
    return fValues.Name;                                                                       \
  }                                                                                            \
  void TMediaSettings::Set##Name(Type pValue) {                                                \
    TWriteLock lock(fLock);                                                                    \
    fValues.Name = pValue;                                                                     \
  }

NORVANE_MEDIA_ACCESSORS(THeaderSettings, HeaderSettings)
NORVANE_MEDIA_ACCESSORS(bool, AppendtoFiles)
NORVANE_MEDIA_ACCESSORS(bool, ExpandableReport)
NORVANE_MEDIA_ACCESSORS(bool, UseDetailsViewColumns)
NORVANE_MEDIA_ACCESSORS(bool, UseBoldTextAndColors)
#undef NORVANE_MEDIA_ACCESSORS

TRect TMediaSettings::GetPrintMargins() const {
  TReadLock lock(fLock);
  return fValues.PrintMargins;
}
void TMediaSettings::SetPrintMargins(const TRect& pValue) {
  TWriteLock lock(fLock);
  fValues.PrintMargins = pValue;
}

TRecursionLevel TMediaSettings::GetRecursionLevel() const {
  TReadLock lock(fLock);
  return fValues.RecursionLevel;
}
// Replaces the whole level, including the expanded-only flag and the object types that have
// setters of their own below.
void TMediaSettings::SetRecursionLevel(const TRecursionLevel& pValue) {
  TWriteLock lock(fLock);
  fValues.RecursionLevel = pValue;
}

TListSeparatorType TMediaSettings::GetListSeparatorEnum() const {
  TReadLock lock(fLock);
  return fValues.ListSeparator;
}
void TMediaSettings::SetListSeparatorEnum(TListSeparatorType pValue) {
  TWriteLock lock(fLock);
  fValues.ListSeparator = pValue;
}

std::string TMediaSettings::GetListSeparator() const {
  TReadLock lock(fLock);
  switch (fValues.ListSeparator) {
  case TListSeparatorType::lsDefault:
    break;
  case TListSeparatorType::lsSemicolon:
    return ";";
  case TListSeparatorType::lsComma:
    return ",";
  case TListSeparatorType::lsTab:
    return "\t";
  case TListSeparatorType::lsSpace:
    return " ";
  case TListSeparatorType::lsPipe:
    return "|";
  }
  // The medium's own separator also stands in for a damaged stored choice,
  // which would otherwise make every export of the medium fail.
  return fValues.DefaultSeperator;
}

// The choice must fall back to lsDefault, or an explicit one would hide the new text. The medium's
// original default is overwritten: after "#", choosing lsComma gives ",", and returning to
// lsDefault gives "#" again. Both fields change under one lock, so GetListSeparator cannot see a
// mixed pair.
void TMediaSettings::SetListSeparator(std::string pValue) {
  TWriteLock lock(fLock);
  fValues.ListSeparator = TListSeparatorType::lsDefault;
  fValues.DefaultSeperator = std::move(pValue);
}

// Takes no lock itself because GetHeaderSettings does. Column headers are not considered, even for
// CSV.
bool TMediaSettings::IncludeHeader() const {
  return GetHeaderSettings().Contains(THeaderSetting::SummaryInformation);
}

// Edits the set in place under one write lock; a separate get and set could lose a change made in
// between. Passing false with both parts present leaves ColumnHeaders for cmExcel, but an empty
// set for cmCSV.
void TMediaSettings::SetIncludeHeader(bool pValue) {
  TWriteLock lock(fLock);
  THeaderSettings& settings = fValues.HeaderSettings;
  const bool csv = fMediaType == TMediaType::cmCSV;
  if (pValue) {
    settings.Include(THeaderSetting::SummaryInformation);
    if (csv)
      settings.Include(THeaderSetting::ColumnHeaders);
  } else {
    settings.Exclude(THeaderSetting::SummaryInformation);
    if (csv)
      settings.Exclude(THeaderSetting::ColumnHeaders);
  }
}

bool TMediaSettings::IncludeExpandedOnly() const {
  TReadLock lock(fLock);
  return fValues.RecursionLevel.IncludeExpandedOnly;
}
// Changes just this flag; reading the level, editing it and writing it back could overwrite
// another thread's change to the object types.
void TMediaSettings::SetIncludeExpandedOnly(bool pValue) {
  TWriteLock lock(fLock);
  fValues.RecursionLevel.IncludeExpandedOnly = pValue;
}

THierarchicalObjectTypes TMediaSettings::IncludedObjectTypes() const {
  TReadLock lock(fLock);
  return fValues.RecursionLevel.HierarchicalObjectTypes;
}
void TMediaSettings::SetIncludedObjectTypes(THierarchicalObjectTypes pValue) {
  TWriteLock lock(fLock);
  fValues.RecursionLevel.HierarchicalObjectTypes = pValue;
}

// ---------------------------------------------------------------------------
// TMediaOptions

TMediaOptions::TMediaOptions() {
  // Relies on the media having ordinals 0 to 9 without gaps. Raising cMediaTypeCount past the
  // enumeration makes the TMediaSettings constructor raise; a medium added without raising it gets
  // no entry and GetItem rejects it.
  for (int ordinal = 0; ordinal < cMediaTypeCount; ++ordinal)
    fItems[ordinal] = std::make_shared<TMediaSettings>(static_cast<TMediaType>(ordinal));
}

std::shared_ptr<TMediaSettings> TMediaOptions::GetItem(TMediaType pMedium) const {
  auto ordinal = static_cast<size_t>(pMedium);
  if (ordinal >= fItems.size())
    throw UnknownEnum(pMedium);
  return fItems[ordinal];
}

void TMediaOptions::Assign(const IMediaOptions& pMediaOptions) {
  for (int ordinal = 0; ordinal < cMediaTypeCount; ++ordinal) {
    auto medium = static_cast<TMediaType>(ordinal);
    // Values are copied into the existing objects, so pointers handed out earlier stay valid and
    // show the new settings. Each medium is locked separately: a reader may meet some media
    // updated and others not, and an exception midway leaves the earlier ones changed.
    fItems[ordinal]->Assign(*pMediaOptions.GetItem(medium));
  }
}

std::shared_ptr<TMediaSettings> TMediaOptions::GetSettingsForFileType(TFileFilter pFileType) const {
  switch (pFileType) {
  case TFileFilter::ffHtml:
    return GetItem(TMediaType::cmHTML);
  case TFileFilter::ffCsv:
    return GetItem(TMediaType::cmCSV);
  case TFileFilter::ffxmlZippedSave:
  case TFileFilter::ffXmlZippedOpen:
  case TFileFilter::ffXml:
    return GetItem(TMediaType::cmXML);
  case TFileFilter::ffExcelSave:
    return GetItem(TMediaType::cmExcel);
  // Also catches types such as ffExcelOpen and ffPdf, and values outside the enumeration, so the
  // file type itself never causes an exception here.
  default:
    return GetItem(TMediaType::cmText);
  }
}

} // namespace norvane
