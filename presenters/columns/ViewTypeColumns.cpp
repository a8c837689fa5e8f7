/*
 * Holds the set of columns of a view together with their visibility, width and order on each
 * output medium, stores the set in the settings, and carries it to and from the header of a tree.
 * fMap finds a column by its id and fColumnIndexAll gives the fixed index order. Both must name
 * the same columns, because the code looks up in one what it finds in the other.
 * fColumnOrderVisible is a cache of the display order for one medium and is dropped with
 * InvalidateColumnOrder. Column i of the tree is the column at index i, whatever its position on
 * screen. ApplyToHeader sets this up, and ExtractColumnSettings depends on it when it reads the
 * user's changes back.
 */
#include "presenters/columns/ViewTypeColumns.h"

#include "concurrency/Validators.h"
#include "foundation/Version.h"
#include "model/ModelRecords.h"
#include "model/metadata/ColumnInfoProvider.h"
#include "model/metadata/MetaDataColumns.h"
#include "platform/Exceptions.h"
#include "services/GlobalContainer.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/OptionsReaderWriter.h"
#include "ui/VirtualStringTree.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>

namespace norvane {

namespace {

// Amounts, for which the largest value is wanted on top. DefaultSortDirection starts these columns
// descending and all other columns ascending.
constexpr TViewType cDescendingViewTypes[] = {TViewType::vt_Size,
                                              TViewType::vt_Allocated,
                                              TViewType::vt_Percent,
                                              TViewType::vt_Wasted,
                                              TViewType::vt_CDSize,
                                              TViewType::vt_Files,
                                              TViewType::vt_Folders,
                                              TViewType::vt_CompressionRate,
                                              TViewType::vt_AverageFileSize,
                                              TViewType::vt_ADS,
                                              TViewType::vt_SizeChange,
                                              TViewType::vt_SizeChangePercent,
                                              TViewType::vt_SizeChangeLastWeek,
                                              TViewType::vt_SizeChangeLastMonth,
                                              TViewType::vt_Cost};

// Section names of the sort options in the settings, indexed by the value of TMediaType. The order
// has to follow that enumeration, and a changed name would no longer find what was stored under
// the old one.
constexpr std::string_view cMediaNames[cMediaTypeCount] = {
    "cmScreen", "cmExcel", "cmText", "cmPrinter", "cmHTML",
    "cmCSV",    "cmXML",   "cmMail", "cmTouchUI", "cmPDF"};

// The free-space column was once stored under the volume property set.
constexpr TShellColumnId cOldFreeSpaceColumn{TGuid{"{EE078ABB-E874-41A0-8C36-0A0B1F756184}"}, 2};
// The property id is 2 in both, so Migrate in effect exchanges only the property set.
constexpr TShellColumnId cFreeSpaceColumn{TGuid{"{9B174B35-40FF-11D2-A27E-00C04FC30871}"}, 2};

// The one column with special treatment: it is fixed on the screen, has a minimum width in the
// tree and serves as the tree's main column.
constexpr TShellColumnId cNameColumn = MetaDataColumn(TViewType::vt_Name);

// Expands a media set into a list. An empty set stands for every medium, so a caller that means
// "no medium" must not come here; Merge tests the set itself for that reason.
std::vector<TMediaType> MediaOf(TMediaTypes pMedia) {
  std::vector<TMediaType> result;
  for (int m = 0; m < cMediaTypeCount; ++m)
    if (pMedia.Empty() || pMedia.Contains(static_cast<TMediaType>(m)))
      result.push_back(static_cast<TMediaType>(m));
  return result;
}

// Half to even, as the stored widths were always rounded.
int32_t RoundEven(double pValue) {
  // std::nearbyint follows the current rounding mode, which is to nearest even unless the program
  // changes it: 2.5 becomes 2 and 3.5 becomes 4.
  return static_cast<int32_t>(std::nearbyint(pValue));
}

// Words the medium for an exception text, so a failure in here must not take the place of the
// exception being raised.
std::string MediaDisplayName(TMediaType pMedia) {
  try {
    return TMediaTypeHelper::DisplayName(pMedia);
  } catch (const std::exception&) {
    return std::string(EnumIdentifier(pMedia)); // the touch layout has no display name
  }
}

// Has to run after each read of a stored id, since another read of the same element brings the old
// id back.
void Migrate(TShellColumnId& pId) {
  if (pId == cOldFreeSpaceColumn)
    pId = cFreeSpaceColumn;
}

// Enters pSection (when given) and leaves it again on every path.
class TEnteredSection {
public:
  TEnteredSection(IOptionsReaderWriter& pStorage, std::string_view pSection, TCreationOption pMode)
      : fStorage(pStorage) {
    // An empty section name means "work where the storage stands": nothing is entered, yet Ok() is
    // true. For a given name Ok() tells whether the section could be entered.
    fEntered = pSection.empty() ? false : pStorage.MoveToChildSection(pSection, pMode);
    fOk = pSection.empty() || fEntered;
  }
  ~TEnteredSection() {
    // Goes up only when the constructor went down, so the storage ends where the caller had it,
    // also when an exception passes through.
    if (fEntered)
      fStorage.MoveToParentSection();
  }
  // A copy would leave the section a second time and move the storage one level too high.
  TEnteredSection(const TEnteredSection&) = delete;
  TEnteredSection& operator=(const TEnteredSection&) = delete;
  bool Ok() const { return fOk; }

private:
  IOptionsReaderWriter& fStorage;
  bool fEntered = false;
  bool fOk = false;
};

int ProgramMajorVersion() {
  std::string_view text = TVersion::ProgramVersionText();
  // atoi stops at the first character that is not a digit, so "9.4" gives 9, and text without
  // leading digits gives 0. The copy into a string supplies the terminating zero that a
  // string_view need not have.
  return std::atoi(std::string(text).c_str());
}

} // namespace

// --- TColumnSortOptions ------------------------------------------------------------------

TColumnSortOptions TColumnSortOptions::Create(const TShellColumnId& pColumn) {
  TColumnSortOptions result;
  result.SortColumn = pColumn;
  result.SortDirection = DefaultSortDirection(pColumn);
  return result;
}

TSortDirection TColumnSortOptions::DefaultSortDirection(const TShellColumnId& pColumn) {
  // The property id means a view type only inside the program's own property set. Other sets use
  // the same small numbers for other things, so the set is tested first.
  if (TShellColumnIdHelper::IsMetaDataColumn(pColumn))
    for (TViewType v : cDescendingViewTypes)
      if (pColumn.PropertyId == static_cast<uint32_t>(v))
        return TSortDirection::sdDescending;
  return TSortDirection::sdAscending;
}

// Differs from default options when applied to a header: NoSorting takes the sort mark away, while
// options that merely name no sort column leave the header's present sorting in place.
TColumnSortOptions TColumnSortOptions::NoSortingOptions() {
  TColumnSortOptions result;
  result.NoSorting = true;
  return result;
}

void TColumnSortOptions::Write(IOptionsReaderWriter& pWriter) const {
  pWriter.WriteInteger("SortDirection", static_cast<int32_t>(SortDirection));
  pWriter.WriteString("SortColumnGUID", SortColumn.FormatId.ToString());
  pWriter.WriteInteger("SortColumnID", static_cast<int32_t>(SortColumn.PropertyId));
  pWriter.WriteBool("SortNoSorting", NoSorting);
}

// Reads into local variables and copies them only when all four values are there, so a false
// result leaves the options as they were. TViewTypeColumns::ReadProperties relies on this to keep
// the present sorting.
bool TColumnSortOptions::Read(IOptionsReaderWriter& pReader) {
  int32_t direction = 0;
  std::string guidText;
  int32_t id = 0;
  bool noSorting = false;
  if (!pReader.ReadInteger("SortDirection", direction) ||
      !pReader.ReadString("SortColumnGUID", guidText) || !pReader.ReadInteger("SortColumnID", id) ||
      !pReader.ReadBool("SortNoSorting", noSorting))
    return false;
  // A damaged GUID counts as a missing value: the record stays as it was.
  std::optional<TGuid> guid = TGuid::TryParse(guidText);
  if (!guid)
    return false;
  // Only the low byte counts, and within it only 1 means descending. 257, for instance, has the
  // low byte 1 and reads as descending, while 0 and 2 both read as ascending.
  SortDirection =
      (direction & 0xFF) == 1 ? TSortDirection::sdDescending : TSortDirection::sdAscending;
  SortColumn = TShellColumnId{*guid, static_cast<uint32_t>(id)};
  NoSorting = noSorting;
  return true;
}

// --- TColumnSettings ---------------------------------------------------------------------

TColumnSettings::TColumnSettings(const TColumnInfo& pColumnInfo, TMediaType pMedia)
    : Visible(pColumnInfo.fVisibleByDefault), Width(pColumnInfo.fWidth) {
  // The two paged media start with twice the default width, so a default of 100 becomes 200.
  if (pMedia == TMediaType::cmPrinter || pMedia == TMediaType::cmPDF)
    Width *= 2;
}

// Width is kept for 96 pixels per inch and converted on the way out: 100 becomes 150 at 144. A
// resolution of zero or less counts as unknown and leaves the width as it is.
int32_t TColumnSettings::GetScaledWidth(int pPPI) const {
  if (pPPI == 96 || pPPI <= 0)
    return Width;
  return RoundEven(static_cast<double>(Width) * pPPI / 96.0);
}

// The inverse of GetScaledWidth: 150 taken from a display at 144 is stored as 100. Both must use
// the same resolution, or the column would grow or shrink with every round of applying and
// extracting.
void TColumnSettings::SetScaledWidth(int32_t pWidth, int pPPI) {
  Width = pPPI == 96 || pPPI <= 0 ? pWidth : RoundEven(static_cast<double>(pWidth) * 96.0 / pPPI);
}

void TColumnSettings::WriteProperties(IOptionsReaderWriter& pWriter,
                                      std::string_view pSection) const {
  TEnteredSection scope(pWriter, pSection, TCreationOption::coIfNotExists);
  pWriter.WriteBool("Visible", Visible);
  pWriter.WriteInteger("Width", Width);
  pWriter.WriteInteger("Order", Order);
  pWriter.WriteBool("Fixed", Fixed);
}

// True when at least one value was found. Missing values keep what the object had, except the
// order, which falls back to 0.
bool TColumnSettings::ReadProperties(IOptionsReaderWriter& pReader, std::string_view pSection) {
  TEnteredSection scope(pReader, pSection, TCreationOption::coNever);
  if (!scope.Ok())
    return false;
  bool found = pReader.ReadBool("Visible", Visible);
  int32_t width = 0;
  if (pReader.ReadInteger("Width", width)) {
    // A negative width from the settings is raised to 0.
    Width = std::max<int32_t>(width, 0);
    found = true;
  }
  int32_t order = 0;
  bool hasOrder = pReader.ReadInteger("Order", order);
  // Set even when nothing was read. Several columns may end up with order 0 this way, and
  // NormalizeColumnOrder spreads them out again.
  Order = std::max<int32_t>(order, 0);
  found = hasOrder || found;
  // The read stands on the left of the "or", so it runs even when something was found already. The
  // other way round, a hit would skip it and Fixed would not be loaded.
  found = pReader.ReadBool("Fixed", Fixed) || found;
  return found;
}

// --- TColumnInfoCollection ---------------------------------------------------------------

TColumnInfoCollection::TColumnInfoCollection(const TColumnInfo& pColumnInfo, TMediaTypes pMedia) {
  for (TMediaType m : MediaOf(pMedia))
    fDictionary[m] = std::make_shared<TColumnSettings>(pColumnInfo, m);
}

// On a miss pSettings is set to null, so a pointer left over from an earlier call is not mistaken
// for a hit.
bool TColumnInfoCollection::TryGetValue(TMediaType pMedia, TColumnSettingsRef& pSettings) const {
  auto it = fDictionary.find(pMedia);
  pSettings = it == fDictionary.end() ? nullptr : it->second;
  return pSettings != nullptr;
}

std::vector<TMediaType> TColumnInfoCollection::GetKeys() const {
  std::vector<TMediaType> keys;
  for (const auto& [media, settings] : fDictionary)
    keys.push_back(media);
  return keys;
}

// For media the caller knows to be present; a missing one raises an exception. The reference can
// be written through although the method is const, because the settings are held by pointer.
TColumnSettings& TColumnInfoCollection::GetItem(TMediaType pMedia) const {
  auto it = fDictionary.find(pMedia);
  if (it == fDictionary.end())
    throw EInvalidArgumentValue("pMedia", MediaDisplayName(pMedia), "");
  return *it->second;
}

// Clones each entry, so the two collections share no settings afterwards. pSource must be a
// different collection, since this one is emptied before the copying starts.
void TColumnInfoCollection::Assign(const TColumnInfoCollection& pSource) {
  fDictionary.clear();
  for (const auto& [media, settings] : pSource.fDictionary)
    fDictionary[media] = settings->Clone();
}

// False for a collection without media, so such a column counts as hidden everywhere.
bool TColumnInfoCollection::IsVisibleInAnyMedia() const {
  return std::any_of(fDictionary.begin(), fDictionary.end(),
                     [](const auto& pEntry) { return pEntry.second->Visible; });
}

// Replaces settings already held for the medium with empty defaults, so callers ask ContainsKey
// first when the present ones matter.
void TColumnInfoCollection::AddMedia(TMediaType pMedia) {
  fDictionary[pMedia] = std::make_shared<TColumnSettings>(EmptyColumnInfo(), pMedia);
}

void TColumnInfoCollection::SetSettings(TMediaType pMedia, TColumnSettingsRef pSettings) {
  fDictionary[pMedia] = std::move(pSettings);
}

void TColumnInfoCollection::WriteProperties(IOptionsReaderWriter& pWriter,
                                            std::string_view pSection) const {
  TEnteredSection scope(pWriter, pSection, TCreationOption::coIfNotExists);
  // Items left from an earlier write would otherwise stay beside the new ones and be read as
  // settings of further media.
  pWriter.EraseCurrentSection();
  pWriter.WriteObjectType("TColumnInfoCollection");
  // The items do not name their medium. The reader assigns them by position, so writing and
  // reading have to pass through the same media in the same order.
  for (const auto& [media, settings] : fDictionary) {
    pWriter.MoveToChildSection("Item", TCreationOption::coAlways);
    settings->WriteProperties(pWriter, {});
    pWriter.MoveToParentSection();
  }
}

bool TColumnInfoCollection::ReadProperties(IOptionsReaderWriter& pReader,
                                           std::string_view pSection) {
  TEnteredSection scope(pReader, pSection, TCreationOption::coNever);
  if (!scope.Ok() || !pReader.MoveToFirstChild())
    return false;
  bool result = false;
  // Pairs the stored items with the media held here, first with first. It ends with whichever runs
  // out sooner: surplus items are ignored, and media without an item keep their settings.
  auto it = fDictionary.begin();
  while (it != fDictionary.end()) {
    result = it->second->ReadProperties(pReader, {}) || result;
    ++it;
    // Tests for the end of the media before it moves the storage, so no further item is entered
    // that nothing could receive.
    if (it == fDictionary.end() || !pReader.MoveToNextSibling())
      break;
  }
  // Undoes MoveToFirstChild. The section itself is left by the scope object afterwards.
  pReader.MoveToParentSection();
  return result;
}

// --- TColumn -----------------------------------------------------------------------------

TColumn::TColumn(const TShellColumnId& pMetaData, TMediaTypes pMediaTypes) : MetaData(pMetaData) {
  TColumnInfo info = TMetaDataColumnHelper::GetColumnInfo(pMetaData);
  Alignment = info.fAlignment;
  fMedia = std::make_shared<TColumnInfoCollection>(info, pMediaTypes);
  // GetItem raises an exception for a medium the column lacks, so the screen is touched only when
  // the given media include it, an empty set meaning all of them.
  if (pMetaData == cNameColumn &&
      (pMediaTypes.Empty() || pMediaTypes.Contains(TMediaType::cmScreen)))
    fMedia->GetItem(TMediaType::cmScreen).Fixed = true;
}

// A blank column for loading: it carries the id of the name column until told otherwise, so
// whoever reads into it must clear the id first if a missing one has to be noticed.
TColumn::TColumn(TMediaTypes pMediaTypes) : MetaData(cNameColumn) {
  fMedia = std::make_shared<TColumnInfoCollection>(EmptyColumnInfo(), pMediaTypes);
}

// Gives the copy its own media collection. Sharing the pointer would let a width changed in one
// column set show up in the other.
TColumn::TColumn(const TColumn& pSource)
    : Alignment(pSource.Alignment), MetaData(pSource.MetaData),
      SanitizeWhenHidden(pSource.SanitizeWhenHidden),
      fMedia(std::make_shared<TColumnInfoCollection>()) {
  fMedia->Assign(*pSource.fMedia);
}

void TColumn::Assign(const TColumn& pSource) {
  Alignment = pSource.Alignment;
  MetaData = pSource.MetaData;
  SanitizeWhenHidden = pSource.SanitizeWhenHidden;
  // An existing collection is refilled, not exchanged, so a reference to it stays valid. Pointers
  // to the single settings in it do not follow, because Assign puts new objects in their place.
  if (!fMedia)
    fMedia = std::make_shared<TColumnInfoCollection>();
  fMedia->Assign(*pSource.fMedia);
}

std::string TColumn::GetCaption() const {
  auto longCaption = [](const TShellColumnId& pId) {
    // The number is checked before it is turned into a view type, since an id read from the
    // settings can hold a value beyond the known ones.
    if (TShellColumnIdHelper::IsMetaDataColumn(pId) && pId.PropertyId < cViewTypeCount)
      return TMetaDataHelper::GetCaption(TMetaDataColumnHelper::GetMetaData(pId), true);
    return TMetaDataColumnHelper::GetDescription(pId);
  };
  std::string caption = longCaption(MetaData);
  // A relative column says nothing without its base, so the caption of the reference column
  // follows in brackets. The reference comes from the settings at the time of the call, so headers
  // need new captions after it changes.
  if (TBaseColumInfoProvider::ShouldIncludeRelativeViewType(MetaData)) {
    TShellColumnId reference = cAllocatedColumn;
    try {
      reference = TVELLDiskSpaceGlobalOptions::Instance().GetDefaultViewTypeForPercent();
    } catch (const EInvalidOperation&) {
      // No settings (tests, tools): the built-in reference column.
    }
    caption += " (" + longCaption(reference) + ")";
  }
  return caption;
}

void TColumn::WriteMetaData(IOptionsReaderWriter& pWriter) const {
  pWriter.MoveToChildSection("MetaData", TCreationOption::coIfNotExists);
  pWriter.MoveToChildSection("Column", TCreationOption::coIfNotExists);
  pWriter.WriteString("fmtid", MetaData.FormatId.ToString());
  pWriter.WriteInteger("pid", static_cast<int32_t>(MetaData.PropertyId));
  // Two steps up match the two steps down above, which returns the storage to the column's own
  // section.
  pWriter.MoveToParentSection();
  pWriter.MoveToParentSection();
}

// The inner section is left before the outer one, because the scope objects end in the reverse
// order of their creation.
bool TColumn::ReadMetaData(IOptionsReaderWriter& pReader) {
  TEnteredSection metaData(pReader, "MetaData", TCreationOption::coNever);
  if (!metaData.Ok())
    return false;
  TEnteredSection column(pReader, "Column", TCreationOption::coNever);
  if (!column.Ok())
    return false;
  // The two halves of the id are read independently of each other, so a false result can come with
  // one of them already replaced.
  bool ok = true;
  std::string fmtid;
  if (pReader.ReadString("fmtid", fmtid)) {
    // A malformed id is damaged data: this column is skipped, the rest of
    // the settings stays readable.
    if (std::optional<TGuid> guid = TGuid::TryParse(fmtid))
      MetaData.FormatId = *guid;
    else
      ok = false;
  } else {
    ok = false;
  }
  int32_t pid = 0;
  if (pReader.ReadInteger("pid", pid))
    MetaData.PropertyId = static_cast<uint32_t>(pid);
  else
    ok = false;
  return ok;
}

void TColumn::WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pSection) const {
  TEnteredSection scope(pWriter, pSection, TCreationOption::coIfNotExists);
  pWriter.WriteInteger("Alignment", static_cast<int32_t>(Alignment));
  fMedia->WriteProperties(pWriter, "Media");
  WriteMetaData(pWriter);
  pWriter.WriteBool("SanitizeWhenHidden", SanitizeWhenHidden);
}

bool TColumn::ReadProperties(IOptionsReaderWriter& pReader, std::string_view pSection) {
  TEnteredSection scope(pReader, pSection, TCreationOption::coNever);
  if (!scope.Ok())
    return false;
  // Later reads can turn a false back to true: with a stored SanitizeWhenHidden the result is true
  // even when the id was not read. A caller that needs the id therefore has to test it separately,
  // as TViewTypeColumns::ReadProperties does.
  bool result = true;
  int32_t alignment = 0;
  // The stored number is limited to the three alignments before the cast, so 5 becomes 2 and no
  // value without a meaning enters the enumeration.
  if (pReader.ReadInteger("Alignment", alignment))
    Alignment = static_cast<TAlignment>(std::clamp(alignment & 0xFF, 0, 2));
  else
    result = false;
  result = fMedia->ReadProperties(pReader, "Media") || result;
  if (!ReadMetaData(pReader))
    result = false;
  result = pReader.ReadBool("SanitizeWhenHidden", SanitizeWhenHidden) || result;
  return result;
}

namespace {

struct TXmlTag {
  TViewType ViewType;
  std::string_view Tag;
  // False for tags that are written but not recognised when they come in again;
  // GetViewTypeByXMLTagName passes over them.
  bool ReadBack;
};

// The tags are matched as text and need not resemble the view type, as "CurrentData" for
// vt_CurrentDate shows. A changed spelling would no longer match data written with the present
// one.
constexpr TXmlTag cXmlTags[] = {
    {TViewType::vt_Name, "Name", true},
    {TViewType::vt_Percent, "Percent", true},
    {TViewType::vt_Owner, "Owner", true},
    {TViewType::vt_Attributes, "Attributes", true},
    {TViewType::vt_DisplayPathWithoutName, "PathWithoutName", true},
    {TViewType::vt_CompressionRate, "Compression", true},
    {TViewType::vt_Permissions, "Permissions", true},
    {TViewType::vt_DirLevel, "DirLevel", true},
    {TViewType::vt_AverageFileSize, "AverageFileSize", true},
    {TViewType::vt_Error, "ErrorMessage", true},
    {TViewType::vt_Annotation, "Annotation", true},
    {TViewType::vt_Title, "Title", false},
    {TViewType::vt_CurrentDate, "CurrentData", true},
    {TViewType::vt_UserFullName, "UserFullName", true},
    {TViewType::vt_UserComment, "UserComment", true},
    {TViewType::vt_SizeChange, "SizeChange", false},
    {TViewType::vt_SizeChangePercent, "SizeChangePercent", false},
    {TViewType::vt_SizeChangeLastWeek, "SizeChangeLastWeek", false},
    {TViewType::vt_SizeChangeLastMonth, "SizeChangeLastMonth", false},
    {TViewType::vt_PathLength, "PathLength", true},
    {TViewType::vt_InheritPermissions, "InheritPermissions", true},
    {TViewType::vt_OwnPermissions, "OwnPermissions", true},
    {TViewType::vt_LinkTarget, "LinkTarget", true},
    {TViewType::vt_FilesChange, "FileChange", false},
    {TViewType::vt_Cost, "Cost", false},
    {TViewType::vt_Description, "Description", false},
};

bool SameAscii(std::string_view pA, std::string_view pB) {
  // The lengths are compared first, because std::equal reads as many characters from pB as pA has.
  return pA.size() == pB.size() && std::equal(pA.begin(), pA.end(), pB.begin(), [](char a, char b) {
           // tolower is undefined for negative values, which a plain char can hold for bytes above
           // 127, hence the cast.
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

} // namespace

// Raises an exception for each column without a row in the table, which includes metadata columns
// such as vt_Size and all columns from other property sets.
std::string TColumn::MetaDataToXMLTagName(const TShellColumnId& pMetaData) {
  if (TShellColumnIdHelper::IsMetaDataColumn(pMetaData)) {
    TViewType v = TMetaDataColumnHelper::GetMetaData(pMetaData);
    for (const TXmlTag& tag : cXmlTags)
      if (tag.ViewType == v)
        return std::string(tag.Tag);
  }
  throw EInvalidArgumentValue("pMetaData", TMetaDataColumnHelper::GetDescription(pMetaData), "");
}

// A miss sets pViewType to vt_Name, the same value that the tag "Name" gives, so only the return
// value tells them apart. "title" is a miss as well, because its row is not read back.
bool TColumn::GetViewTypeByXMLTagName(std::string_view pTagName, TViewType& pViewType) {
  for (const TXmlTag& tag : cXmlTags)
    if (tag.ReadBack && SameAscii(tag.Tag, pTagName)) {
      pViewType = tag.ViewType;
      return true;
    }
  pViewType = TViewType::vt_Name;
  return false;
}

// --- TViewTypeColumns --------------------------------------------------------------------

TViewTypeColumns::TViewTypeColumns(TMediaTypes pMediaTypes) : fMediaTypes(pMediaTypes) {
  fMap.reserve(66);
  // There is one slot for each medium that exists, not only for those of this set, so a medium can
  // be added later without resizing.
  fSortOptions.fill(TColumnSortOptions::Default());
}

TViewTypeColumns::TViewTypeColumns(const TViewTypeColumns& pColumns)
    : TViewTypeColumns(pColumns.GetMediaTypes()) {
  Assign(pColumns);
}

std::vector<TMediaType> TViewTypeColumns::Media() const {
  return MediaOf(fMediaTypes);
}

TColumnRef TViewTypeColumns::TryGetColumn(const TShellColumnId& pMetaData) const {
  auto it = fMap.find(pMetaData);
  return it == fMap.end() ? nullptr : it->second;
}

// For callers that take the column's presence for granted. TryGetColumn answers the same question
// with null in place of an exception.
TColumn& TViewTypeColumns::GetColumn(const TShellColumnId& pMetaData) const {
  auto it = fMap.find(pMetaData);
  if (it == fMap.end())
    throw EInvalidArgumentValue("pViewType", TMetaDataColumnHelper::GetDescription(pMetaData), "");
  return *it->second;
}

// Delivers the columns in index order, not as displayed. The list is a snapshot that holds
// references, so callers may change the set while they go through it.
std::vector<TColumnRef> TViewTypeColumns::GetColumns() const {
  std::vector<TColumnRef> result;
  result.reserve(fColumnIndexAll.size());
  for (const TShellColumnId& id : fColumnIndexAll)
    result.push_back(TryGetColumn(id));
  return result;
}

// Derives the width for one medium: a default of 100 becomes 160 on the touch layout, 12 in text
// and CSV, where the division drops the remainder, and stays 100 elsewhere. It replaces the width
// from the TColumnSettings constructor, including the doubling for printer and PDF.
void TViewTypeColumns::ApplyDefaultWidth(TColumn& pColumn, TMediaType pMedia) const {
  TColumnInfo info = TMetaDataColumnHelper::GetColumnInfo(pColumn.MetaData);
  int32_t width = info.fWidth;
  if (pMedia == TMediaType::cmTouchUI)
    width = RoundEven(width * 1.6);
  else if (pMedia == TMediaType::cmText || pMedia == TMediaType::cmCSV)
    width = static_cast<int32_t>(static_cast<uint32_t>(width) / 8);
  pColumn.Media().GetItem(pMedia).Width = width;
}

void TViewTypeColumns::AddColumnAt(const TShellColumnId& pMetaData, int& pIndex,
                                   TMediaTypes pHiddenIn, TMediaTypes pMediaTypes,
                                   bool pSanitizeWhenHidden) {
  // A second entry could not enter the map but would still take a slot in the index order, and the
  // two would no longer match.
  if (fMap.count(pMetaData))
    throw EInvalidArgumentValue("pMetaData", TMetaDataColumnHelper::GetDescription(pMetaData),
                                "The column is already in the set.");
  auto column = std::make_shared<TColumn>(pMetaData, pMediaTypes);
  column->SanitizeWhenHidden = pSanitizeWhenHidden;
  for (TMediaType m : MediaOf(pMediaTypes)) {
    TColumnSettings& settings = column->Media().GetItem(m);
    // An empty pHiddenIn means hidden nowhere. It is asked directly and does not go through
    // MediaOf, where empty would mean every medium.
    settings.Visible = !pHiddenIn.Contains(m);
    settings.Order = pIndex;
    ApplyDefaultWidth(*column, m);
  }
  fMap.emplace(pMetaData, column);
  // The map already holds the new column, so the index list grows by one and the slot at pIndex
  // exists. With three columns present and pIndex 3 the list becomes four long and slot 3 is
  // filled. pIndex has to equal the former count, or it would overwrite another column's slot.
  fColumnIndexAll.resize(fMap.size());
  fColumnIndexAll[static_cast<size_t>(pIndex)] = pMetaData;
  // Advances the caller's counter, so Initialize can add one column after another. The cached
  // display order is not dropped here; the callers do that when they are done.
  ++pIndex;
}

void TViewTypeColumns::AddColumn(const TShellColumnId& pMetaData, TMediaTypes pHiddenIn) {
  int index = GetCount();
  // Appends behind the last column. The final argument marks the column as removable, so the next
  // Sanitize takes it out if it is hidden on every medium by then.
  AddColumnAt(pMetaData, index, pHiddenIn, fMediaTypes, true);
  InvalidateColumnOrder();
}

// Must not be called while the media set is empty: empty means every medium, and including one
// would narrow the set to just that one. PrepareMedia checks for this. Columns that already have
// settings for the medium keep them.
void TViewTypeColumns::AddMediaType(TMediaType pMedia) {
  fMediaTypes.Include(pMedia);
  for (auto& [id, column] : fMap)
    if (!column->Media().ContainsKey(pMedia))
      column->AddMedia(pMedia);
}

void TViewTypeColumns::ClearColumns() {
  fMap.clear();
  fColumnIndexAll.clear();
  InvalidateColumnOrder();
}

void TViewTypeColumns::RemoveColumns(const TMetaDataArray& pIds) {
  if (pIds.empty() || fMap.empty())
    return;
  for (const TShellColumnId& id : pIds) {
    // This reference keeps the column alive, and its orders readable, beyond the point where it
    // leaves the map.
    TColumnRef removed = TryGetColumn(id);
    if (!removed)
      continue;
    for (TMediaType m : Media()) {
      TColumnSettingsRef removedSettings;
      if (!removed->Media().TryGetValue(m, removedSettings))
        continue;
      // Closes the gap in the order of this medium. With orders 0, 1, 2 and 3, removing the column
      // at 1 turns 2 and 3 into 1 and 2. Each removal is finished before the next, so the orders
      // compared are current.
      for (auto& [otherId, column] : fMap) {
        TColumnSettingsRef settings;
        if (column != removed && column->Media().TryGetValue(m, settings) &&
            settings->Order > removedSettings->Order)
          --settings->Order;
      }
    }
    fMap.erase(id);
  }
  fColumnIndexAll = TMetaDataArrayHelper::Without(fColumnIndexAll, pIds);
  InvalidateColumnOrder();
}

// Takes over the columns as clones, with their index order. The media set and the sort options of
// this object are not touched. The source must be another object, because this one is emptied
// first; the overload for the interface checks that.
void TViewTypeColumns::Assign(const TViewTypeColumns& pColumns) {
  fMap.clear();
  fColumnIndexAll.clear();
  for (const TColumnRef& column : pColumns.GetColumns()) {
    fMap.emplace(column->MetaData, column->Clone());
    fColumnIndexAll.push_back(column->MetaData);
  }
  InvalidateColumnOrder();
}

// Overwrites the columns both sets have, appends those only the source has, and keeps the rest.
// Merging B and C into A and B gives A, B with the source's settings, and C.
void TViewTypeColumns::Merge(const TViewTypeColumns& pColumns) {
  for (const TColumnRef& column : pColumns.GetColumns()) {
    if (TColumnRef own = TryGetColumn(column->MetaData)) {
      // Fills the existing column object, so references to it that others hold see the new
      // settings.
      own->Assign(*column);
    } else {
      fColumnIndexAll.push_back(column->MetaData);
      fMap.emplace(column->MetaData, column->Clone());
    }
  }
  // Here an empty media set means no medium: only the set's own media sort.
  for (int m = 0; m < cMediaTypeCount; ++m)
    if (fMediaTypes.Contains(static_cast<TMediaType>(m)))
      SetSortOptions(static_cast<TMediaType>(m),
                     pColumns.GetSortOptions(static_cast<TMediaType>(m)));
}

void TViewTypeColumns::BuildVisibleOrder(TMediaType pMedia) {
  // The cache serves one medium at a time, and asking for another rebuilds it. An empty cache
  // counts as not built, so a set without visible columns is worked out again on each call.
  if (!fColumnOrderVisible.empty() && fCurrentColumnOrderMediaType == pMedia)
    return;
  fCurrentColumnOrderMediaType = pMedia;
  std::vector<std::pair<int32_t, TShellColumnId>> visible;
  for (const TShellColumnId& id : fColumnIndexAll) {
    TColumnSettingsRef settings;
    // at() would throw for an id that is in the index order but not in the map, so the two have to
    // be kept in step.
    const TColumnRef& column = fMap.at(id);
    if (column->Media().TryGetValue(pMedia, settings) && settings->Visible)
      visible.emplace_back(settings->Order, id);
  }
  // Equal orders keep index order (stable).
  std::stable_sort(visible.begin(), visible.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  fColumnOrderVisible.clear();
  for (const auto& [order, id] : visible)
    fColumnOrderVisible.push_back(id);
}

int TViewTypeColumns::GetVisibleCount(TMediaType pMedia) {
  BuildVisibleOrder(pMedia);
  return static_cast<int>(fColumnOrderVisible.size());
}

// pIndex counts the visible columns in display order, which differs from the index order used by
// GetColumnIdAt as soon as columns are hidden or moved.
TColumnSettings& TViewTypeColumns::GetVisibleColumnSettings(TMediaType pMedia, int pIndex) {
  BuildVisibleOrder(pMedia);
  if (pIndex < 0 || pIndex >= static_cast<int>(fColumnOrderVisible.size()))
    throw ERangeError(fmt::format("Visible column index {} out of range", pIndex));
  return GetColumn(fColumnOrderVisible[static_cast<size_t>(pIndex)]).Media().GetItem(pMedia);
}

std::vector<TColumnRef> TViewTypeColumns::GetVisibleColumns(TMediaType pMedia) {
  BuildVisibleOrder(pMedia);
  std::vector<TColumnRef> result;
  for (const TShellColumnId& id : TMetaDataArray(fColumnOrderVisible))
    result.push_back(TryGetColumn(id));
  return result;
}

void TViewTypeColumns::ShowSizeChangeColumns(TMediaTypes pMediaTypes) {
  // Raises an exception when the set has no such column, so callers need a set that contains both
  // change columns.
  TColumn& change = GetColumn(MetaDataColumn(TViewType::vt_SizeChange));
  TColumn& percent = GetColumn(MetaDataColumn(TViewType::vt_SizeChangePercent));
  for (TMediaType m : MediaOf(pMediaTypes)) {
    TColumnSettingsRef a;
    TColumnSettingsRef b;
    if (!change.Media().TryGetValue(m, a) || !percent.Media().TryGetValue(m, b))
      continue;
    // Shows the pair only where both are hidden. If one of them is visible, the user has already
    // chosen between them and that choice stands.
    if (!a->Visible && !b->Visible)
      a->Visible = b->Visible = true;
  }
  InvalidateColumnOrder();
}

void TViewTypeColumns::Sanitize() {
  TMetaDataArray marked;
  for (const TColumnRef& column : GetColumns()) {
    if (column->SanitizeWhenHidden && !column->Media().IsVisibleInAnyMedia()) {
      marked.push_back(column->MetaData);
      // Goes on without asking the validator, so no column is marked twice.
      continue;
    }
    std::shared_ptr<IValueValidator<TShellColumnId>> validator;
    try {
      // Validators are registered under the text of a property set, one for each family of
      // columns. The lookup throws when there is none, which is the ordinary case for a family
      // without validation.
      validator = TVellGlobalContainer::Global().Resolve<IValueValidator<TShellColumnId>>(
          column->MetaData.FormatId.ToString());
    } catch (const std::exception&) {
      // No validator for this family: the column stays.
    }
    if (validator) {
      validator->SetValue(column->MetaData);
      if (!validator->IsValid())
        marked.push_back(column->MetaData);
    }
  }
  if (!marked.empty())
    RemoveColumns(marked);
  // Runs even when nothing was removed, since orders read from the settings can collide or leave
  // gaps.
  NormalizeColumnOrder();
}

// Seats each column at the place its order names. One that finds its place taken is inserted
// behind the occupant, and one beyond the end is appended. With A, B and C at orders 0, 0 and 1, B
// goes in behind A, C then finds B at place 1 and goes in behind it, and the result is 0, 1 and 2.
void TViewTypeColumns::NormalizeColumnOrder() {
  const size_t n = fColumnIndexAll.size();
  for (TMediaType m : Media()) {
    std::vector<std::optional<TShellColumnId>> places(n);
    bool changed = false;
    for (const TShellColumnId& id : fColumnIndexAll) {
      TColumnSettingsRef settings;
      if (!fMap.at(id)->Media().TryGetValue(m, settings))
        continue;
      // A negative order (only from an edited file) goes to the end.
      size_t o = settings->Order < 0 ? places.size() : static_cast<size_t>(settings->Order);
      if (o >= places.size()) {
        places.push_back(id);
        changed = true;
      } else if (places[o]) {
        places.insert(places.begin() + static_cast<std::ptrdiff_t>(o) + 1, id);
        changed = true;
      } else {
        places[o] = id;
      }
    }
    // When no column collided and none was out of range, the orders are left exactly as they are.
    if (!changed)
      continue;
    TMetaDataArray ordered;
    // Leaves out the places nobody took. Orders 0, 7 and 1 give A, C, two places' worth of gap
    // handling and B at the end, which are then numbered 0, 1 and 2.
    for (const auto& slot : places)
      if (slot && std::find(ordered.begin(), ordered.end(), *slot) == ordered.end())
        ordered.push_back(*slot);
    for (size_t i = 0; i < ordered.size(); ++i)
      fMap.at(ordered[i])->Media().GetItem(m).Order = static_cast<int32_t>(i);
  }
}

// Places the columns behind pStart on every medium of the set: with pStart 2 two columns get 3 and
// 4. An id that is not in the set is skipped but still uses up its number.
void TViewTypeColumns::RenumberColumns(const TMetaDataArray& pIds, int32_t pStart) {
  for (size_t i = 0; i < pIds.size(); ++i) {
    TColumnRef column = TryGetColumn(pIds[i]);
    if (!column)
      continue;
    for (TMediaType m : Media()) {
      TColumnSettingsRef settings;
      if (column->Media().TryGetValue(m, settings))
        settings->Order = pStart + 1 + static_cast<int32_t>(i);
    }
  }
}

// --- settings ----------------------------------------------------------------------------

void TViewTypeColumns::WriteProperties(IOptionsReaderWriter& pWriter,
                                       std::string_view pSection) const {
  TEnteredSection scope(pWriter, pSection, TCreationOption::coIfNotExists);
  // Removes what an earlier write left, so columns that have since been taken out of the set do
  // not return at the next read.
  pWriter.EraseCurrentSection();
  pWriter.WriteObjectType(ClassName());
  for (const TColumnRef& column : GetColumns()) {
    pWriter.MoveToChildSection("Item", TCreationOption::coAlways);
    column->WriteProperties(pWriter, {});
    pWriter.MoveToParentSection();
  }
  // Written behind the items, because the reader stops at the first sibling that is not named
  // "Item".
  pWriter.MoveToChildSection("SortOptions", TCreationOption::coAlways);
  for (int m = 0; m < cMediaTypeCount; ++m) {
    pWriter.MoveToChildSection(cMediaNames[m], TCreationOption::coAlways);
    fSortOptions[static_cast<size_t>(m)].Write(pWriter);
    pWriter.MoveToParentSection();
  }
  pWriter.MoveToParentSection();
}

// Accepts settings of the same major number, the one before it and newer ones. With the program at
// 9, a stored 8 is read and a stored 7 is not. Text without a leading number gives 0, which counts
// as unknown and is read.
bool TViewTypeColumns::IsTooOldToRead(std::string_view pLastReadAppVersion, int pProgramMajor) {
  int stored = std::atoi(std::string(pLastReadAppVersion).c_str());
  return stored > 0 && pProgramMajor - stored > 1;
}

// Lays stored columns over those the set already has, so what is present before the call decides
// how the elements are treated. If the settings are too old, the section is missing or it has no
// children, the result is false and nothing has changed.
bool TViewTypeColumns::ReadProperties(IOptionsReaderWriter& pReader, std::string_view pSection) {
  if (IsTooOldToRead(pReader.GetLastReadAppVersion(), ProgramMajorVersion()))
    return false;
  TEnteredSection scope(pReader, pSection, TCreationOption::coNever);
  if (!scope.Ok())
    return false;
  if (!pReader.MoveToFirstChild())
    return false;
  bool result = false;
  bool more = true;
  // A column whose id cannot be read (a damaged fmtid) is skipped: it must
  // not take the place of another column.
  auto readColumn = [&](TColumn& pTemp) {
    bool read = pTemp.ReadProperties(pReader, {});
    result = read || result;
    Migrate(pTemp.MetaData);
  };
  // Moves to the following element and says whether it is another column. A sibling with a
  // different name, such as the sort options, ends the list.
  auto next = [&]() { return pReader.MoveToNextSibling() && pReader.ReadCurrentName() == "Item"; };

  // Phase one: the stored elements in order onto the columns the set has.
  const TMetaDataArray existing = fColumnIndexAll;
  // Collects the ids found in the settings, so that the columns they do not mention can be told
  // apart afterwards.
  TMetaDataArray newOrder;
  int last = -1;
  bool endedEarly = false;
  for (size_t k = 0; k < existing.size() && more; ++k) {
    // Starts from the defaults of the k-th present column, which fill in for values the element
    // lacks. The element may turn out to belong to a different column; its stored id decides that.
    TColumn temp(existing[k], fMediaTypes);
    bool idOk = true;
    {
      // Whether the stored id itself is readable.
      TColumn idOnly(fMediaTypes);
      // Cleared so that only the stored id can make it valid. The variable temp cannot serve for
      // this test, because it starts with a valid id and would hide a failed read.
      idOnly.MetaData = TShellColumnId{};
      idOnly.ReadProperties(pReader, {});
      idOk = idOnly.MetaData.IsValid();
    }
    readColumn(temp);
    if (idOk) {
      if (TColumnRef present = TryGetColumn(temp.MetaData)) {
        // The element is read again, this time over the present settings of the column it really
        // belongs to. If the set holds A and B and the first element is B, the first read filled
        // gaps with A's defaults; this one keeps B's own values wherever the element has none.
        temp.Assign(*present);
        temp.ReadProperties(pReader, {});
        Migrate(temp.MetaData);
        present->Assign(temp);
      }
      newOrder.push_back(temp.MetaData);
    }
    more = next();
    if (!more) {
      last = static_cast<int>(k);
      endedEarly = true;
    }
  }
  // Columns the settings do not mention move behind the stored ones. With five columns and three
  // elements the last index is 2, and the two columns left over get orders 3 and 4.
  if (endedEarly && last < static_cast<int>(existing.size()) - 1)
    RenumberColumns(TMetaDataArrayHelper::Without(existing, newOrder), last);

  // Phase two: the remaining elements add columns (or update present ones).
  while (more) {
    TColumn temp(fMediaTypes);
    // The blank column starts with the id of the name column. Without this line an element with an
    // unreadable id would pass the test below and overwrite that column.
    temp.MetaData = TShellColumnId{};
    readColumn(temp);
    if (temp.MetaData.IsValid()) {
      if (TColumnRef present = TryGetColumn(temp.MetaData)) {
        present->Assign(temp);
      } else {
        fMap.emplace(temp.MetaData, temp.Clone());
        fColumnIndexAll.push_back(temp.MetaData);
      }
    }
    more = next();
  }
  // Goes back up to the section of the set, because the sort options are searched among its
  // children.
  pReader.MoveToParentSection();
  InvalidateColumnOrder();

  if (pReader.MoveToChildSection("SortOptions", TCreationOption::coNever)) {
    for (int m = 0; m < cMediaTypeCount; ++m) {
      if (!pReader.MoveToChildSection(cMediaNames[m], TCreationOption::coNever))
        continue;
      // Begins with the present options, which Read leaves alone when a value is missing or
      // damaged, so a bad entry does not reset the sorting.
      TColumnSortOptions options = GetSortOptions(static_cast<TMediaType>(m));
      options.Read(pReader);
      SetSortOptions(static_cast<TMediaType>(m), options);
      pReader.MoveToParentSection();
    }
    pReader.MoveToParentSection();
  }
  return result;
}

// Leaves the set without columns. TViewTypeListColumns overrides this to build its columns anew.
void TViewTypeColumns::ResetToFactorySettings() {
  ClearColumns();
  fSortOptions.fill(TColumnSortOptions::Default());
}

void TViewTypeColumns::Assign(const IViewTypeColumns& pSource) {
  // The copying below empties this object first, so assigning it to itself would lose every
  // column.
  if (&pSource == this)
    return;
  if (auto columns = dynamic_cast<const TViewTypeColumns*>(&pSource)) {
    Assign(*columns);
    return;
  }
  // Another implementation of the interface is copied through its stored form: it writes itself
  // into a scratch store and this object reads the result.
  TXMLOptionsReaderWriter scratch;
  scratch.EnsureWriteSettings();
  const_cast<IViewTypeColumns&>(pSource).WriteProperties(scratch, "Columns");
  // With no columns present, ReadProperties skips its first phase and adds each readable element
  // as a new column.
  ClearColumns();
  ReadProperties(scratch, "Columns");
}

// --- views -------------------------------------------------------------------------------

TMediaType TViewTypeColumns::DefaultScreenMedia() {
  try {
    return TVELLDiskSpaceGlobalOptions::Instance().GetDefaultScreenMediaType();
  } catch (const EInvalidOperation&) {
    return TMediaType::cmScreen;
  }
}

int TViewTypeColumns::ControlPPI(const TVirtualStringTree& pTree) {
  (void)pTree;
  // Widget coordinates are device-independent: Qt scales them to the
  // monitor, so a tree's logical resolution is always 96.
  return 96;
}

// A column need not have settings for the preferred screen layout. Falling back to the plain
// screen keeps the GetItem that follows from throwing for columns that have only that medium.
TMediaType TViewTypeColumns::ScreenMediaOf(const TColumn& pColumn) const {
  TMediaType m = DefaultScreenMedia();
  return pColumn.Media().ContainsKey(m) ? m : TMediaType::cmScreen;
}

// A negative index, which a header without a sort column can give, stands for the name column. An
// index past the end throws.
TShellColumnId TViewTypeColumns::GetColumnIdAt(int pIndex) const {
  if (pIndex < 0)
    return cNameColumn;
  return fColumnIndexAll.at(static_cast<size_t>(pIndex));
}

// With pVisibleOnly the result is the rank among the visible columns as displayed, otherwise the
// index in the set, which is also the tree's column number. The result is -1 when the column is
// not found, which for the first case includes hidden columns.
int TViewTypeColumns::IndexOfColumn(const TShellColumnId& pMetaData, bool pVisibleOnly) {
  TMediaType m = DefaultScreenMedia();
  if (!fMediaTypes.Empty() && !fMediaTypes.Contains(m))
    m = TMediaType::cmScreen;
  BuildVisibleOrder(m);
  const TMetaDataArray& ids = pVisibleOnly ? fColumnOrderVisible : fColumnIndexAll;
  auto it = std::find(ids.begin(), ids.end(), pMetaData);
  return it == ids.end() ? -1 : static_cast<int>(it - ids.begin());
}

// Makes an output medium look like the screen by copying visibility, order and width. The medium
// is added first, so each column has settings to receive the copy. Each column must also have
// settings for the screen, because GetItem throws otherwise.
void TViewTypeColumns::PrepareMedia(TMediaType pMedia, bool pMailAsText) {
  if (!fMediaTypes.Empty() && !fMediaTypes.Contains(pMedia))
    AddMediaType(pMedia);
  double factor = 1.0;
  if (pMedia == TMediaType::cmText || pMedia == TMediaType::cmCSV ||
      (pMedia == TMediaType::cmMail && pMailAsText))
    factor = 0.155;
  if (pMedia == TMediaType::cmScreen)
    return;
  for (const TColumnRef& column : GetColumns()) {
    const TColumnSettings& screen = column->Media().GetItem(TMediaType::cmScreen);
    TColumnSettings& target = column->Media().GetItem(pMedia);
    target.Visible = screen.Visible;
    target.Order = screen.Order;
    // Rounds up so that text columns do not come out too narrow: 100 becomes 15.5 and then 16. The
    // small amount taken off first keeps a product that is whole but stored slightly too large,
    // such as 31, from becoming 32.
    target.Width = static_cast<int32_t>(std::ceil(screen.Width * factor - 1e-9));
  }
}

namespace {

Qt::Alignment ToQt(TAlignment pAlignment) {
  switch (pAlignment) {
  case TAlignment::taRightJustify:
    return Qt::AlignRight | Qt::AlignVCenter;
  case TAlignment::taCenter:
    return Qt::AlignHCenter | Qt::AlignVCenter;
  case TAlignment::taLeftJustify:
    break;
  }
  // Reached for left alignment and also for a value outside the enumeration, so the function
  // returns in every case.
  return Qt::AlignLeft | Qt::AlignVCenter;
}

} // namespace

void TViewTypeColumns::ApplyToHeader(TVTHeader& pHeader, bool pApplyWidths, int pPPI) {
  // Comes first because it can remove columns and change orders, and everything below depends on
  // the final count.
  Sanitize();
  TVirtualStringTree& tree = pHeader.Treeview();
  const int ppi = pPPI > 0 ? pPPI : ControlPPI(tree);
  // Remembered before the columns are cleared or added, since that may change what the header
  // reports.
  const TColumnIndex oldSortColumn = pHeader.SortColumn();
  const TSortDirection oldDirection = pHeader.SortDirection();

  TVirtualTreeColumns& columns = pHeader.Columns();
  // Afterwards the tree has exactly as many columns as the set, and the loop below gives tree
  // column i the settings of the column at index i. Surplus columns make it start over, while
  // missing ones are only added.
  if (columns.Count() > GetCount())
    columns.Clear();
  while (columns.Count() < GetCount())
    columns.Add();
  // Positions first at their final values, in position order, so that
  // moving one column does not shift another already placed.
  std::vector<std::pair<int32_t, int>> positions;
  int i = 0;
  for (const TColumnRef& column : GetColumns()) {
    TVirtualTreeColumn& treeColumn = columns[i];
    const TColumnSettings& settings = column->Media().GetItem(ScreenMediaOf(*column));
    std::string caption = column->GetCaption();
    treeColumn.SetText(caption);
    treeColumn.SetAlignment(ToQt(column->Alignment));
    // At least 120 at 96 pixels per inch, which makes 180 at 144.
    if (column->MetaData == cNameColumn)
      treeColumn.SetMinWidth(RoundEven(120.0 * ppi / 96.0));
    // Starts from the present options, so those not mentioned here are kept.
    TVTColumnOptions options = treeColumn.Options();
    if (settings.Fixed)
      options.Include(TVTColumnOption::coFixed);
    if (settings.Visible)
      options.Include(TVTColumnOption::coVisible);
    else
      options.Exclude(TVTColumnOption::coVisible);
    options.Include(TVTColumnOption::coSmartResize);
    treeColumn.SetOptions(options);
    if (pApplyWidths)
      treeColumn.SetWidth(settings.GetScaledWidth(ppi));
    positions.emplace_back(settings.Order, i);
    ++i;
  }
  // The pairs compare by order and then by index, so columns with equal orders stay in index
  // order.
  std::stable_sort(positions.begin(), positions.end());
  // The rank is used and not the stored order, so gaps vanish: orders 0, 2 and 5 become positions
  // 0, 1 and 2.
  for (size_t p = 0; p < positions.size(); ++p)
    columns[positions[p].second].SetPosition(static_cast<TColumnIndex>(p));

  const TColumnSortOptions sort = GetSortOptions(TMediaType::cmScreen);
  // There are three cases: sorting switched off removes the mark, a stored sort column is applied,
  // and with neither the header keeps the sorting it had before.
  if (sort.NoSorting) {
    pHeader.SetSortColumn(NoColumn);
  } else if (sort.IsSorted()) {
    pHeader.SetSortDirection(sort.SortDirection);
    pHeader.SetSortColumn(IndexOfColumn(sort.SortColumn, false));
  } else {
    pHeader.SetSortDirection(oldDirection);
    // The tree may have fewer columns than before. An old sort column 7 with five columns left
    // becomes 4.
    pHeader.SetSortColumn(std::clamp<TColumnIndex>(oldSortColumn, NoColumn, GetCount() - 1));
  }
  pHeader.SetMainColumn(IndexOfColumn(cNameColumn, false));
}

void TViewTypeColumns::ApplyToTree(TVirtualStringTree& pTree, int pPPI) {
  ApplyToHeader(pTree.Header(), true, pPPI);
  // Calls the handler with a made-up left click on the sort column, so the owner of the tree
  // reacts as it would to the user. After sorting was switched off the column passed on is
  // NoColumn, which the handler has to accept.
  if (pTree.OnHeaderClick) {
    TVTHeaderHitInfo hit;
    hit.Column = pTree.Header().SortColumn();
    hit.Button = Qt::LeftButton;
    hit.HitPosition = TVTHeaderHitPositions{TVTHeaderHitPosition::hhiOnColumn};
    pTree.OnHeaderClick(pTree.Header(), hit);
  }
}

// The counterpart of ApplyToHeader: it takes width, position and visibility from the tree and
// assumes that tree column i is still the column at index i.
void TViewTypeColumns::ExtractColumnSettings(TVTHeader& pHeader, TMediaType pMedia, int pPPI) {
  TVirtualTreeColumns& columns = pHeader.Columns();
  const int ppi = pPPI > 0 ? pPPI : ControlPPI(pHeader.Treeview());
  int i = 0;
  for (const TColumnRef& column : GetColumns()) {
    // Raised at the first column the tree lacks; the settings of the columns before it have been
    // taken over by then.
    if (i >= columns.Count())
      throw ERangeError(fmt::format(
          "{}.ExtractColumnSettings(): lColumnIndex ( {}) is larger than pListColumns.Count: {}",
          ClassName(), i, columns.Count()));
    TColumnSettings& settings = column->Media().GetItem(pMedia);
    settings.SetScaledWidth(columns[i].KeptWidth(), ppi);
    settings.Order = columns[i].Position();
    settings.Visible = columns[i].Visible();
    ++i;
  }
  // Only the screen takes its sorting from the header. The sort options of other media stay as
  // they are.
  if (pMedia == TMediaType::cmScreen) {
    if (pHeader.SortColumn() < 0) {
      SetSortOptions(pMedia, TColumnSortOptions::NoSortingOptions());
    } else {
      TColumnSortOptions options;
      options.SortColumn = GetColumnIdAt(pHeader.SortColumn());
      options.SortDirection = pHeader.SortDirection();
      SetSortOptions(pMedia, options);
    }
  }
  // Positions and visibility may have changed, so the cached display order can no longer be used.
  InvalidateColumnOrder();
}

// --- TViewTypeListColumns ----------------------------------------------------------------

TViewTypeListColumns::TViewTypeListColumns(const TMetaDataArray& pColumns)
    : TViewTypeListColumns(pColumns, pColumns.size() > 3 ? GetDefaultVisibleColumns() : pColumns) {}

// pVisibleColumns may name columns that are not in pColumns; they have no effect here. The
// constructor above passes the default selection only for more than three columns, so a list of
// three or fewer shows them all.
TViewTypeListColumns::TViewTypeListColumns(const TMetaDataArray& pColumns,
                                           const TMetaDataArray& pVisibleColumns)
    : TViewTypeColumns(TMediaTypes{TMediaType::cmScreen}) {
  // For the moment the index order names columns the map does not have. Initialize takes these ids
  // as its input and brings the two into step.
  fColumnIndexAll = TMetaDataArrayHelper::Distinct(pColumns);
  fVisibleColumns = TMetaDataArrayHelper::Distinct(pVisibleColumns);
  Initialize(false);
}

void TViewTypeListColumns::Initialize(bool pForce) {
  if (!fMap.empty()) {
    if (!pForce)
      return;
    fMap.clear();
  }
  // Works on a copy, because AddColumnAt fills the same list again. The ids are those in the set
  // now, so a forced rebuild also covers columns added since construction and does not bring back
  // removed ones.
  const TMetaDataArray ids = fColumnIndexAll;
  fColumnIndexAll.clear();
  int index = 0;
  for (const TShellColumnId& id : ids) {
    bool visible =
        std::find(fVisibleColumns.begin(), fVisibleColumns.end(), id) != fVisibleColumns.end();
    TMediaTypes hidden = visible ? TMediaTypes{} : TMediaTypes{TMediaType::cmScreen};
    // The last argument keeps Sanitize from removing these columns when they are hidden, so the
    // user can still switch them on.
    AddColumnAt(id, index, hidden, TMediaTypes{TMediaType::cmScreen}, false);
  }
  InvalidateColumnOrder();
}

// Unlike the base method this keeps the columns and returns only their visibility, order, width
// and sorting to the defaults.
void TViewTypeListColumns::ResetToFactorySettings() {
  Initialize(true);
  fSortOptions.fill(TColumnSortOptions::Default());
}

// The widest selection, with eleven columns. The variants for a presenter start from it and take
// out what does not suit.
TMetaDataArray TViewTypeListColumns::GetDefaultVisibleColumns() {
  using V = TViewType;
  TMetaDataArray result;
  for (V v : {V::vt_Name, V::vt_DisplayPathWithoutName, V::vt_Size, V::vt_Allocated,
              V::vt_LastChange, V::vt_LastAccess, V::vt_FileType, V::vt_Owner, V::vt_Attributes,
              V::vt_CreationDate, V::vt_MatchReason})
    result.push_back(MetaDataColumn(v));
  return result;
}

TMetaDataArray TViewTypeListColumns::GetDefaultVisibleColumns(const TPresenterID& pPresenterID) {
  // Stays empty for any other presenter, and the overload for key names then removes both optional
  // columns.
  std::string_view key;
  if (pPresenterID == TKnownPresenters::BiggestSearch)
    key = "BiggestSearch";
  else if (pPresenterID == TKnownPresenters::TopFilesList)
    key = "TopFilesList";
  else if (pPresenterID == TKnownPresenters::TemporarySearch)
    key = "TemporarySearch";
  return GetDefaultVisibleColumns(key);
}

std::shared_ptr<IViewTypeColumns>
TViewTypeColumnsFactory::CreateColumns(const TPresenterID& pPresenter) {
  // The set starts without columns and only knows which of them are to be visible.
  return std::make_shared<TViewTypeListColumns>(
      TMetaDataArray{}, TViewTypeListColumns::GetDefaultVisibleColumns(pPresenter));
}

void TViewTypeColumnsFactory::Register() {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  // Registers only when nothing is registered yet, so repeated calls do no harm and a factory put
  // in earlier stays in place.
  if (!container.IsRegistered<IViewTypeColumnsFactory>()) {
    container.RegisterType<IViewTypeColumnsFactory, TViewTypeColumnsFactory>().AsSingleton();
    container.Build();
  }
}

// The allocated size stays only for "BiggestSearch" and "TopFilesList", the match reason only for
// "TemporarySearch". Each of these three keys keeps ten of the eleven columns, and any other key
// keeps nine.
TMetaDataArray TViewTypeListColumns::GetDefaultVisibleColumns(std::string_view pPresenterKeyName) {
  TMetaDataArray result = GetDefaultVisibleColumns();
  auto drop = [&](TViewType pViewType) {
    result.erase(std::remove(result.begin(), result.end(), MetaDataColumn(pViewType)),
                 result.end());
  };
  if (pPresenterKeyName != "BiggestSearch" && pPresenterKeyName != "TopFilesList")
    drop(TViewType::vt_Allocated);
  if (pPresenterKeyName != "TemporarySearch")
    drop(TViewType::vt_MatchReason);
  return result;
}

} // namespace norvane
