// The own-column table and the operations on column ids (see
// MetaDataColumns.h).
#include "model/metadata/MetaDataColumns.h"

#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "model/metadata/detail/Lookup3.h"
#include "platform/Enums.h"
#include "platform/Exceptions.h"
#include "services/GlobalContainer.h"
#include "shell/ColumnCatalogue.h"
#include "shell/ShellTypes.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace norvane {

namespace {

using V = TViewType;
using A = TAlignment;
using C = TColumnCategory;

// System.FileAllocationSize.
constexpr TShellColumnId kAllocationSizeColumn{TGuid{"{B725F130-47EF-101A-A5F1-02608C9EEBAC}"}, 18};
// Used in both directions: ToShellColumnId resolves this name to get the system column of
// vt_Files, and TryFromName maps the same text back to vt_Files.
constexpr std::string_view kFileCountName = "System.FileCount";

// A fixed system column, or the marker (invalid id) of vt_Files, which the
// shell layer names.
const std::array<TViewTypeInfo, cViewTypeCount> kViewTypes = {{
    {V::vt_Name, "Name", "Name", true, TShellColumns::Name(), 150, A::taLeftJustify, C::ccCommon,
     "filename"},
    {V::vt_DisplayPath, "Path", "Path", true, TShellColumns::Path(), 280, A::taLeftJustify,
     C::ccCommon, "parentlink"},
    {V::vt_Size, "Size", "Real Size", true, TShellColumns::Size(), 85, A::taRightJustify,
     C::ccCommon, "size"},
    {V::vt_Allocated, "Allocated", "Allocated Space", true, kAllocationSizeColumn, 85,
     A::taRightJustify, C::ccCommon, ""},
    {V::vt_Percent, "% of Parent", "% of Parent", true, TShellColumnId{}, 85, A::taCenter,
     C::ccOthers, ""},
    {V::vt_Wasted, "Wasted", "Wasted Space", true, TShellColumnId{}, 85, A::taRightJustify,
     C::ccOthers, ""},
    {V::vt_CDSize, "Optical media size", "Optical media size", true, TShellColumnId{}, 85,
     A::taRightJustify, C::ccOthers, ""},
    {V::vt_Files, "Files", "Files", true, TShellColumnId{}, 55, A::taRightJustify, C::ccOthers, ""},
    {V::vt_Folders, "Folders", "Folders", true, TShellColumnId{}, 55, A::taRightJustify,
     C::ccOthers, ""},
    {V::vt_LastChange, "Last Modified", "Last Modified Date", true, TShellColumns::WriteTime(), 100,
     A::taLeftJustify, C::ccDateAndTime, "LastModifiedTime"},
    {V::vt_LastAccess, "Last Accessed", "Last Accessed Date", true, TShellColumns::AccessTime(),
     100, A::taLeftJustify, C::ccDateAndTime, "DisplayDate"},
    {V::vt_CreationDate, "Creation Date", "Creation Date", true, TShellColumns::CreateTime(), 100,
     A::taLeftJustify, C::ccDateAndTime, "created"},
    {V::vt_Owner, "Owner", "Owner", true, TShellColumns::Owner(), 125, A::taLeftJustify,
     C::ccCommon, "CreatedBy"},
    {V::vt_Attributes, "Attributes", "Attributes", true, TShellColumns::Attributes(), 70,
     A::taLeftJustify, C::ccCommon, ""},
    {V::vt_FileType, "Type", "Type", true, TShellColumns::ElementType(), 140, A::taLeftJustify,
     C::ccOthers, "filetype"},
    {V::vt_Extension, "File Extension", "File Extension", true, TShellColumns::FileExtension(), 80,
     A::taLeftJustify, C::ccCommon, "filetype"},
    {V::vt_DisplayPathWithoutName, "Folder Path", "Path (Without Name)", true,
     TShellColumns::ParentFolder(), 280, A::taLeftJustify, C::ccCommon, "parentlink"},
    {V::vt_CompressionRate, "Compression Rate", "Compression Rate", true, TShellColumnId{}, 60,
     A::taCenter, C::ccOthers, ""},
    {V::vt_Permissions, "Permissions", "Permissions", true, TShellColumnId{}, 500, A::taLeftJustify,
     C::ccPermissions, ""},
    {V::vt_DirLevel, "Dir Level (Relative)", "Dir Level (Relative)", true, TShellColumnId{}, 55,
     A::taRightJustify, C::ccOthers, ""},
    {V::vt_AverageFileSize, "Avg. File Size", "Avg. File Size", true, TShellColumnId{}, 85,
     A::taRightJustify, C::ccOthers, ""},
    {V::vt_Version, "File Version", "File Version", true, TShellColumns::FileVersion(), 115,
     A::taLeftJustify, C::ccOthers, ""},
    {V::vt_Error, "Error", "Error", true, TShellColumnId{}, 280, A::taLeftJustify, C::ccOthers, ""},
    {V::vt_Annotation, "Annotation", "Annotation", true, TShellColumnId{}, 180, A::taLeftJustify,
     C::ccOthers, ""},
    {V::vt_Title, "Title", "Title", true, TShellColumnId{}, 180, A::taLeftJustify, C::ccOthers, ""},
    {V::vt_CurrentDate, "Current Date", "Current Date", true, TShellColumnId{}, 100,
     A::taLeftJustify, C::ccOthers, ""},
    {V::vt_Hardlinks, "Hardlinks", "Hardlinks", true, TShellColumnId{}, 85, A::taRightJustify,
     C::ccOthers, ""},
    {V::vt_ADS, "Alternate Data Streams", "Alternate Data Streams", true, TShellColumnId{}, 85,
     A::taRightJustify, C::ccOthers, ""},
    {V::vt_MD5, "MD5 Checksum", "MD5 Checksum", true, TShellColumnId{}, 125, A::taLeftJustify,
     C::ccChecksum, ""},
    {V::vt_UserFullName, "Full User Name", "Full User Name", true, TShellColumnId{}, 180,
     A::taLeftJustify, C::ccOthers, ""},
    {V::vt_UserComment, "User Comment", "User Comment", true, TShellColumnId{}, 180,
     A::taLeftJustify, C::ccOthers, ""},
    {V::vt_OfficeAuthor, "Author", "Author", true, TShellColumns::Author(), 180, A::taLeftJustify,
     C::ccOthers, "CreatedBy"},
    {V::vt_OfficeLastSaveDate, "Last Save Date", "Last Save Date", true, TShellColumns::SaveTime(),
     100, A::taLeftJustify, C::ccOthers, ""},
    {V::vt_SizeChange, "Growth", "Growth", true, TShellColumnId{}, 90, A::taRightJustify,
     C::ccOthers, ""},
    {V::vt_SizeChangePercent, "% Growth", "% Growth", true, TShellColumnId{}, 90, A::taRightJustify,
     C::ccOthers, ""},
    {V::vt_SizeChangeLastWeek, "Growth last Week", "Growth last Week", true, TShellColumnId{}, 90,
     A::taRightJustify, C::ccOthers, ""},
    {V::vt_SizeChangeLastMonth, "Growth last Month", "Growth last Month", true, TShellColumnId{},
     90, A::taRightJustify, C::ccOthers, ""},
    {V::vt_PathLength, "Path Length", "Path Length", true, TShellColumnId{}, 100, A::taRightJustify,
     C::ccOthers, ""},
    {V::vt_SHA256, "SHA256 Checksum", "SHA256 Checksum", true, TShellColumnId{}, 180,
     A::taLeftJustify, C::ccChecksum, ""},
    {V::vt_InheritPermissions, "Inherited Permissions", "Inherited Permissions", true,
     TShellColumnId{}, 400, A::taLeftJustify, C::ccPermissions, ""},
    {V::vt_OwnPermissions, "Own Permissions", "Own Permissions", true, TShellColumnId{}, 300,
     A::taLeftJustify, C::ccPermissions, ""},
    {V::vt_LinkTarget, "Link Target", "Link Target", true, TShellColumns::ShortcutTarget(), 280,
     A::taLeftJustify, C::ccOthers, ""},
    {V::vt_FilesChange, "Files Increase", "Files Increase", true, TShellColumnId{}, 55,
     A::taRightJustify, C::ccOthers, ""},
    {V::vt_FRN, "File Reference Number", "File Reference Number", true, TShellColumnId{}, 150,
     A::taRightJustify, C::ccOthers, ""},
    {V::vt_UserQuotaUsage, "Quota Usage", "Quota Usage", true, TShellColumnId{}, 150,
     A::taRightJustify, C::ccOthers, ""},
    {V::vt_UserQuotaLimit, "Quota Limit", "Quota Limit", true, TShellColumnId{}, 150,
     A::taRightJustify, C::ccOthers, ""},
    {V::vt_LongHintText, "Long Hint", "Long Hint", true, TShellColumnId{}, 150, A::taRightJustify,
     C::ccOthers, ""},
    {V::vt_Cost, "Cost (Allocated)", "Cost (Allocated)", true, TShellColumnId{}, 100,
     A::taRightJustify, C::ccOthers, ""},
    {V::vt_Description, "Description", "Description", true, TShellColumns::Title(), 150,
     A::taLeftJustify, C::ccOthers, ""},
    {V::vt_OwnerSID, "Owner SID", "Owner SID", true, TShellColumnId{}, 150, A::taRightJustify,
     C::ccOthers, ""},
    {V::vt_EffectiveFullPath, "Effective Path", "Effective Path", true, TShellColumnId{}, 150,
     A::taRightJustify, C::ccOthers, ""},
    {V::vt_DirLevelAbsolute, "Dir Level", "Dir Level", true, TShellColumnId{}, 150,
     A::taRightJustify, C::ccOthers, ""},
    {V::vt_MatchReason, "Match reason", "Match reason", true, TShellColumnId{}, 150,
     A::taRightJustify, C::ccOthers, ""},
    {V::vt_NameWithoutExtension, "Name without Extension", "Name without Extension", true,
     TShellColumnId{}, 150, A::taLeftJustify, C::ccOthers, ""},
    {V::vt_VersionCount, "Number of Versions", "Number of Versions", true, TShellColumnId{}, 150,
     A::taRightJustify, C::ccOthers, ""},
    {V::vt_ProtocolPrefix, "Protocol prefix", "Protocol prefix", false, TShellColumnId{}, 150,
     A::taRightJustify, C::ccOthers, ""},
    {V::vt_LocalPathOnRemoteSystem, "Local path on remote system", "Local path on remote system",
     true, TShellColumnId{}, 150, A::taLeftJustify, C::ccOthers, ""},
    {V::vt_FullPath, "Path (encoded)", "Path (encoded)", true, TShellColumns::Path(), 280,
     A::taLeftJustify, C::ccOthers, "parentlink"},
    {V::vt_PathWithoutName, "Folder Path (encoded)", "Folder Path (encoded)", true,
     TShellColumns::ParentFolder(), 280, A::taLeftJustify, C::ccOthers, "parentlink"},
    {V::vt_ErrorCode, "Error Code", "Error Code", true, TShellColumnId{}, 55, A::taRightJustify,
     C::ccOthers, ""},
    {V::vt_ObjectID, "Object ID", "Object ID", true, TShellColumnId{}, 150, A::taRightJustify,
     C::ccOthers, ""},
    {V::vt_ImageIndex, "Image Index", "Image Index", false, TShellColumnId{}, 150,
     A::taRightJustify, C::ccOthers, ""},
    {V::vt_PathDelimiter, "Path Delimiter", "Path Delimiter", false, TShellColumnId{}, 150,
     A::taRightJustify, C::ccOthers, ""},
    {V::vt_GroupID, "Group ID", "Group ID", true, TShellColumnId{}, 150, A::taRightJustify,
     C::ccOthers, ""},
    {V::vt_NameLength, "Name length", "Name length", true, TShellColumnId{}, 150, A::taRightJustify,
     C::ccOthers, ""},
    {V::vt_SimilarFilename, "Similar Filename", "Similar Filename", true, TShellColumnId{}, 150,
     A::taRightJustify, C::ccOthers, ""},
}};

// Indexed by the numeric value of TColumnCategory through NameOf, so the order here has to follow
// the order of the enumerators.
constexpr std::array<std::string_view, 5> kCategoryNames = {
    "ccCommon", "ccDateAndTime", "ccChecksum", "ccPermissions", "ccOthers"};

// Looks a name up by the enumerator's numeric value, which therefore has to count up from zero in
// the order of the array.
template <typename E, size_t N>
std::string_view NameOf(const std::array<std::string_view, N>& pNames, E pValue) {
  const auto index = static_cast<size_t>(pValue);
  // A value beyond the array gives an empty view instead of a read past the end; with the five
  // category names, index 4 is the last that yields text.
  return index < N ? pNames[index] : std::string_view{};
}

// Builds the caption from the row alone, so TryFromName can compare the captions of all rows
// without going back through GetInfo.
std::string CaptionOf(const TViewTypeInfo& pInfo, bool pLongForm) {
  // The cost caption is put together from two separately translated words, so it ignores both
  // pLongForm and the row's own caption text. Untranslated, it reads "Cost (Allocated)" in either
  // form.
  if (pInfo.ViewType == V::vt_Cost)
    return Translate("Cost") + " (" + Translate("Allocated") + ")";
  const std::string_view text = pLongForm ? pInfo.LongCaption : pInfo.Caption;
  // Rows marked as not translatable, such as vt_ImageIndex, keep their table text in every
  // language.
  return pInfo.Translatable ? Translate(text) : std::string(text);
}

// Strips all double quotes from both ends, balanced or not, so that ""Size" becomes Size. The
// result is a view into the caller's text and must not outlive it.
std::string_view Unquoted(std::string_view pName) {
  while (!pName.empty() && pName.front() == '"')
    pName.remove_prefix(1);
  // If the name consisted of quotes alone, the first loop has already emptied it; the empty check
  // keeps back() from being called on an empty view.
  while (!pName.empty() && pName.back() == '"')
    pName.remove_suffix(1);
  return pName;
}

// Tests the family only, not the property id. Callers therefore pair it with TryGetPatternTarget,
// which decides whether the id stands for a target.
bool IsPatternTargetColumn(const TShellColumnId& pColumn) {
  return pColumn.FormatId == cPatternTargetFormatId;
}

} // namespace

// --- Enumerations ---------------------------------------------------------------

std::string_view EnumTypeName(TColumnCategory) {
  return "TColumnCategory";
}
std::string_view EnumIdentifier(TColumnCategory pValue) {
  return NameOf(kCategoryNames, pValue);
}

// Gives the translated heading of a category. The switch has no default label, so a compiler can
// warn when a new enumerator lacks a case; a value outside the enumeration drops through to the
// throw.
std::string CategoryCaption(TColumnCategory pCategory) {
  switch (pCategory) {
  case C::ccCommon:
    return Translate("Common");
  case C::ccDateAndTime:
    return Translate("Date and Time");
  case C::ccChecksum:
    return Translate("Checksum");
  case C::ccPermissions:
    return Translate("Permissions");
  case C::ccOthers:
    return Translate("Others");
  }
  throw UnknownEnum(pCategory);
}

const TViewTypeSet& GrowthViewTypes() {
  // Built once on the first call, which the language makes thread-safe for local statics, so the
  // returned reference stays valid for later callers. InFixedMetaDataSet tests against this same
  // set.
  static const TViewTypeSet kGrowth{V::vt_SizeChange, V::vt_SizeChangePercent,
                                    V::vt_SizeChangeLastWeek, V::vt_SizeChangeLastMonth,
                                    V::vt_FilesChange};
  return kGrowth;
}

// --- TMetaDataHelper ------------------------------------------------------------

const TViewTypeInfo& TMetaDataHelper::GetInfo(TViewType pValue) {
  // The enumerator's value is the row position, and the ViewType stored in the row is not
  // compared. Rows must therefore stand in enumerator order: a row inserted in the wrong place
  // would silently shift the caption, width and category of those after it.
  const auto index = static_cast<size_t>(pValue);
  // The array size is fixed by cViewTypeCount, so this catches values outside the enumeration but
  // not a forgotten row: fewer initialisers than elements leave the last rows value-initialised.
  if (index >= kViewTypes.size())
    throw UnknownEnum(pValue);
  return kViewTypes[index];
}

std::string TMetaDataHelper::GetCaption(TViewType pValue, bool pLongForm) {
  return CaptionOf(GetInfo(pValue), pLongForm);
}

// Yields the system column that corresponds to a view type. Types without one, such as vt_Percent,
// give an invalid id, so callers have to test IsValid before using the result.
TShellColumnId TMetaDataHelper::ToShellColumnId(TViewType pValue) {
  // The table row for vt_Files holds an empty id, so its column is looked up by name on each call
  // instead of being read from the row.
  if (pValue == V::vt_Files)
    return TShellColumnIdText::FromString(kFileCountName);
  return GetInfo(pValue).SystemColumn;
}

// Reverse of ToShellColumnId. Where rows share a system column the first one wins:
// TShellColumns::Path() gives vt_DisplayPath, not the later vt_FullPath, and
// TShellColumns::ParentFolder() gives vt_DisplayPathWithoutName.
std::optional<TViewType> TMetaDataHelper::TryFromShellColumnId(const TShellColumnId& pColumn) {
  // Many rows have no system column and carry an empty id. Without this check an empty argument
  // would match the first of them, vt_Percent.
  if (!pColumn.IsValid())
    return std::nullopt;
  // Compares through ToShellColumnId rather than the row's SystemColumn field, because the field
  // is empty for vt_Files and that column would otherwise not be found.
  for (const TViewTypeInfo& info : kViewTypes)
    if (ToShellColumnId(info.ViewType) == pColumn)
      return info.ViewType;
  return std::nullopt;
}

// Accepts, in this order, the two special names, the enumerator name without its "vt_" prefix, and
// the short or long caption. An empty or unmatched name gives nullopt rather than an exception,
// which lets FromCanonicalName go on to other kinds of column.
std::optional<TViewType> TMetaDataHelper::TryFromName(std::string_view pName) {
  const std::string_view name = Unquoted(pName);
  if (name.empty())
    return std::nullopt;
  // Has to come before the identifier search, which would otherwise be free to match this name
  // with vt_FullPath; here it stands for vt_DisplayPath.
  if (SameText(name, "Fullpath"))
    return V::vt_DisplayPath;
  if (SameText(name, kFileCountName))
    return V::vt_Files;
  // The prefix is put back so that "Size" is compared as "vt_Size". A name that already carries
  // the prefix would become "vt_vt_Size" and not match in this pass.
  const std::string identifier = "vt_" + std::string(name);
  // All identifiers are tried before any caption, because captions go through Translate and can
  // differ by language while identifiers stay the same.
  for (const TViewTypeInfo& info : kViewTypes)
    if (SameText(EnumIdentifier(info.ViewType), identifier))
      return info.ViewType;
  // Captions are matched in table order, row by row, with the short form before the long one. "Dir
  // Level" has no matching identifier and is found here as vt_DirLevelAbsolute, since the caption
  // of vt_DirLevel reads "Dir Level (Relative)".
  for (const TViewTypeInfo& info : kViewTypes)
    if (SameText(CaptionOf(info, false), name) || SameText(CaptionOf(info, true), name))
      return info.ViewType;
  return std::nullopt;
}

// --- Hash -----------------------------------------------------------------------

uint32_t TShellColumnIdHash::Hash(const TShellColumnId& pColumn) noexcept {
  // The id's binary form: the GUID's fields little-endian, its eight bytes,
  // the property id little-endian.
  std::array<uint8_t, 20> bytes{};
  const TGuid& guid = pColumn.FormatId;
  // Shifting out single bytes gives the same layout on any host byte order, which copying the
  // struct would not. A Data1 of 0xB725F130 is stored as 30 F1 25 B7.
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<uint8_t>(guid.Data1 >> (8 * i));
  // Data2 fills bytes 4 and 5 and Data3 bytes 6 and 7, both low byte first.
  for (int i = 0; i < 2; ++i) {
    bytes[4 + i] = static_cast<uint8_t>(guid.Data2 >> (8 * i));
    bytes[6 + i] = static_cast<uint8_t>(guid.Data3 >> (8 * i));
  }
  // Data4 is already a byte sequence, so it is copied unchanged to bytes 8 to 15.
  std::memcpy(bytes.data() + 8, guid.Data4.data(), 8);
  // The property id fills the last four bytes, 16 to 19; 18 is stored as 12 00 00 00 in
  // hexadecimal.
  for (int i = 0; i < 4; ++i)
    bytes[16 + i] = static_cast<uint8_t>(pColumn.PropertyId >> (8 * i));
  // The hash depends on the byte layout above and on the start value 0, so changing either changes
  // the result for the same column.
  return detail::HashLittle(bytes.data(), bytes.size(), 0);
}

// Lets the type serve as the hasher of unordered containers. The 32-bit value is widened, so where
// size_t has 64 bits the upper half is zero.
size_t TShellColumnIdHash::operator()(const TShellColumnId& pColumn) const noexcept {
  return Hash(pColumn);
}

// --- TMetaDataColumnHelper ------------------------------------------------------

bool TMetaDataColumnHelper::InMetaDataSet(const TShellColumnId& pColumn,
                                          const TViewTypeSet& pViewTypes) {
  // The family has to be checked first, because property ids are unique only within a format id.
  // System.FileAllocationSize has property id 18, which as a view type would be row 18,
  // vt_Permissions.
  return TShellColumnIdHelper::IsMetaDataColumn(pColumn) &&
         pViewTypes.ContainsId(pColumn.PropertyId);
}

bool TMetaDataColumnHelper::InFixedMetaDataSet(const TShellColumnId& pColumn) {
  return InMetaDataSet(pColumn, GrowthViewTypes());
}

bool TMetaDataColumnHelper::IsContainedIn(const TShellColumnId& pColumn,
                                          const TMetaDataArray& pColumns) {
  // A linear search on the id exactly as given: an own column and the system column it corresponds
  // to count as different. Without and Distinct call it per element, so their cost grows with the
  // product of the list lengths.
  return std::find(pColumns.begin(), pColumns.end(), pColumn) != pColumns.end();
}

// Replaces an own column by its system counterpart, for example the own id of vt_Size by
// TShellColumns::Size(). Other columns pass through unchanged, and an own column without a
// counterpart comes back as an invalid id.
TShellColumnId TMetaDataColumnHelper::Normalize(const TShellColumnId& pColumn) {
  if (!TShellColumnIdHelper::IsMetaDataColumn(pColumn))
    return pColumn;
  // The property id is raw data and may exceed the enumeration. Checking it before the cast yields
  // an invalid id where ToShellColumnId would throw.
  if (pColumn.PropertyId >= cViewTypeCount)
    return TShellColumnId{};
  return TMetaDataHelper::ToShellColumnId(static_cast<TViewType>(pColumn.PropertyId));
}

// Produces the text under which a column can be named, trying own columns, pattern targets and the
// two count columns before the shell's names. FromCanonicalName goes the opposite way.
std::string TMetaDataColumnHelper::GetCanonicalName(const TShellColumnId& pColumn) {
  // Dropping three characters removes the "vt_" prefix, so vt_Size becomes "Size"; TryFromName
  // adds the prefix again. The range check comes first because GetMetaData is to be given an
  // existing view type.
  if (TShellColumnIdHelper::IsMetaDataColumn(pColumn) && pColumn.PropertyId < cViewTypeCount)
    return std::string(EnumIdentifier(GetMetaData(pColumn)).substr(3));
  TPatternTarget target{};
  // Pattern target identifiers also have a three-character prefix, so ptaFileContent becomes
  // "FileContent".
  if (IsPatternTargetColumn(pColumn) && TryGetPatternTarget(pColumn, target))
    return std::string(EnumIdentifier(target).substr(3));
  if (pColumn == ChildCountColumn)
    return "Vell.ChildCount";
  if (pColumn == ItemCountColumn)
    return "Vell.ItemCount";
  // Own columns with a valid view type have returned above, so Normalize changes only own ids
  // whose property id is out of range, turning them into the invalid id.
  const TShellColumnId normalized = Normalize(pColumn);
  std::string name = TShellColumnIdText::ToString(normalized);
  // Columns without a registered name fall back to their key text, the form FromCanonicalName
  // hands to TryParseKeyText.
  return name.empty() ? TShellColumnIdText::KeyText(normalized) : name;
}

// Tries the interpretations from most to least specific, and the first hit wins. Own columns come
// first, so "Size" gives the own column of vt_Size and not the system column.
std::optional<TShellColumnId> TMetaDataColumnHelper::FromCanonicalName(std::string_view pName) {
  if (const std::optional<TViewType> viewType = TMetaDataHelper::TryFromName(pName))
    return MetaDataColumn(*viewType);
  if (const std::optional<TPatternTarget> target = TPatternTargetHelper::TryFromCaption(pName))
    return TPatternTargetHelper::ToShellColumnId(*target);
  if (SameText(pName, "Vell.ChildCount") || SameText(pName, "ChildCount"))
    return ChildCountColumn;
  if (SameText(pName, "Vell.ItemCount") || SameText(pName, "ItemCount"))
    return ItemCountColumn;
  // The full name is tried first, then the same name with "System." in front, so that
  // "Photo.DateTaken" can be found as "System.Photo.DateTaken". Names that already start with the
  // prefix skip the second lookup.
  TShellColumnId column = TShellColumnIdText::FromString(pName);
  if (!column.IsValid() && !pName.starts_with("System."))
    column = TShellColumnIdText::FromString("System." + std::string(pName));
  // Key text is the last resort. The return value is not used; whether the column has become valid
  // decides below.
  if (!column.IsValid())
    TShellColumnIdText::TryParseKeyText(pName, column);
  if (!column.IsValid())
    return std::nullopt;
  // The document save date is always addressed through the own column.
  if (column == TShellColumns::SaveTime())
    return MetaDataColumn(V::vt_OfficeLastSaveDate);
  // Other system columns are returned as they are, even if an own column corresponds to them:
  // "System.Author" is not turned into the own column of vt_OfficeAuthor.
  return column;
}

// Gives the translated text shown for a column. GetColumnInfo reuses it as the title of the two
// count columns.
std::string TMetaDataColumnHelper::GetDescription(const TShellColumnId& pColumn) {
  if (TShellColumnIdHelper::IsMetaDataColumn(pColumn) && pColumn.PropertyId < cViewTypeCount)
    return TMetaDataHelper::GetCaption(GetMetaData(pColumn));
  TPatternTarget target{};
  if (IsPatternTargetColumn(pColumn) && TryGetPatternTarget(pColumn, target))
    return TPatternTargetHelper::GetCaption(target);
  if (pColumn == ChildCountColumn)
    return Translate("Child item count");
  if (pColumn == ItemCountColumn)
    return Translate("Items total");
  if (pColumn == UserGroupColumn)
    return Translate("User/Group");
  if (pColumn == PermissionAddedColumn)
    return Translate("Permission added");
  if (pColumn == PermissionRemovedColumn)
    return Translate("Permission removed");
  if (pColumn == InheritanceColumn)
    return Translate("Inheritance");
  // For the remaining columns the property's display name is preferred, then its registered name,
  // then the key text, so a column unknown to the shell still gets a label.
  const std::string display = TShellColumnIdText::DisplayName(pColumn);
  if (!display.empty())
    return Translate(display);
  const std::string name = TShellColumnIdText::ToString(pColumn);
  return name.empty() ? TShellColumnIdText::KeyText(pColumn) : name;
}

// Collects title, width and alignment. Columns known here are filled from the table or from
// constants; the rest go to a provider registered for their format id or, failing that, to the
// property system.
TColumnInfo TMetaDataColumnHelper::GetColumnInfo(const TShellColumnId& pColumn) {
  TColumnInfo info;
  info.fShellColumn = pColumn;
  // Fills the three display fields of info, captured by reference; fShellColumn is set beforehand
  // because this helper does not touch it.
  auto fixed = [&](std::string pTitle, int32_t pWidth, TAlignment pAlignment) {
    info.fTitle = std::move(pTitle);
    info.fWidth = pWidth;
    info.fAlignment = pAlignment;
  };
  if (TShellColumnIdHelper::IsMetaDataColumn(pColumn) && pColumn.PropertyId < cViewTypeCount) {
    const TViewTypeInfo& own = TMetaDataHelper::GetInfo(GetMetaData(pColumn));
    fixed(TMetaDataHelper::GetCaption(own.ViewType), own.Width, own.Alignment);
  } else if (pColumn == ChildCountColumn || pColumn == ItemCountColumn) {
    fixed(GetDescription(pColumn), 55, TAlignment::taRightJustify);
  } else if (pColumn == UserGroupColumn) {
    fixed(Translate("User/Group"), 160, TAlignment::taLeftJustify);
  } else if (pColumn == PermissionAddedColumn) {
    fixed(Translate("Permission added"), 180, TAlignment::taLeftJustify);
  } else if (pColumn == PermissionRemovedColumn) {
    fixed(Translate("Permission removed"), 180, TAlignment::taLeftJustify);
  } else if (pColumn == InheritanceColumn) {
    fixed(Translate("Inheritance"), 80, TAlignment::taLeftJustify);
  } else {
    // Providers are registered under the text of the format id, so one provider serves a whole
    // family of columns. A failed lookup leaves the pointer null, which selects the property
    // system below; exceptions of other types pass to the caller.
    std::shared_ptr<IColumnInfoProvider> provider;
    try {
      provider =
          TVellGlobalContainer::Global().Resolve<IColumnInfoProvider>(pColumn.FormatId.ToString());
    } catch (const EResolveException&) {
      // No provider for this family: the property table describes it.
    }
    if (provider) {
      // The provider writes into the info that already holds fShellColumn, whereas the branch
      // below replaces the whole structure.
      provider->GetColumnInfo(pColumn, info);
    } else {
      info = TVellShellColumnProvider::GetColumnInfoFromPropertySystem(pColumn);
      if (pColumn == VolumeFreeSpaceColumn)
        info.fAlignment = TAlignment::taRightJustify;
    }
  }
  // Applies to every branch: a missing or tiny width becomes 100, so 0 and 19 are replaced while
  // 20 is kept. The narrowest own columns are 55 wide and are not affected.
  if (info.fWidth < 20)
    info.fWidth = 100;
  return info;
}

TColumnCategory TMetaDataColumnHelper::GetCategory(const TShellColumnId& pColumn) {
  // Reads the table directly, without the exception GetInfo would throw, so the range check in the
  // condition is what keeps the index inside the array.
  if (TShellColumnIdHelper::IsMetaDataColumn(pColumn) && pColumn.PropertyId < cViewTypeCount)
    return kViewTypes[pColumn.PropertyId].Category;
  if (pColumn == PatternTargetColumn(TPatternTarget::ptaFileType) || pColumn == ChildCountColumn ||
      pColumn == ItemCountColumn)
    return C::ccCommon;
  return C::ccOthers;
}

// Three own columns have a matching target, and pattern target columns are converted back to the
// target they were made from. Everything else throws, including the system counterparts of the
// three, since the id is not normalised first.
TPatternTarget TMetaDataColumnHelper::ToPatternTarget(const TShellColumnId& pColumn) {
  if (pColumn == MetaDataColumn(V::vt_DisplayPath))
    return TPatternTarget::ptaFullPath;
  if (pColumn == MetaDataColumn(V::vt_Owner))
    return TPatternTarget::ptaOwner;
  if (pColumn == MetaDataColumn(V::vt_Name))
    return TPatternTarget::ptaObjectName;
  TPatternTarget target{};
  if (IsPatternTargetColumn(pColumn) && TryGetPatternTarget(pColumn, target))
    return target;
  throw EUnknownValueException("Given TMetaData cannot be converted to TPatternTarget");
}

// Maps a column to the field name used for searching. A column without one gives the text
// "unknown" rather than an empty string or an exception, so callers have to compare with that
// word.
std::string TMetaDataColumnHelper::ToSearchFieldName(const TShellColumnId& pColumn) {
  if (TShellColumnIdHelper::IsMetaDataColumn(pColumn) && pColumn.PropertyId < cViewTypeCount) {
    const std::string_view field = kViewTypes[pColumn.PropertyId].SearchField;
    // An empty SearchField marks an own column that has no field, such as vt_Wasted. Different
    // columns may share one: vt_FileType and vt_Extension both give "filetype".
    return field.empty() ? "unknown" : std::string(field);
  }
  TPatternTarget target{};
  if (IsPatternTargetColumn(pColumn) && TryGetPatternTarget(pColumn, target)) {
    switch (target) {
    case TPatternTarget::ptaObjectName:
      return "filename";
    case TPatternTarget::ptaParentFolderName:
    case TPatternTarget::ptaAnyParentFolderName:
      return "parentlink";
    case TPatternTarget::ptaFileType:
      return "filetype";
    // Both content targets use the same field, so the distinction in letter case is lost in the
    // returned name.
    case TPatternTarget::ptaFileContent:
    case TPatternTarget::ptaFileContentCaseInsensitive:
      return "body";
    default:
      return "unknown";
    }
  }
  // Only these three system columns are recognised. TShellColumns::Size() gives "unknown" although
  // the own column of vt_Size gives "size".
  if (pColumn == TShellColumns::LastSavedBy())
    return "LastModifiedBy";
  if (pColumn == TShellColumns::Photo_DateTaken())
    return "ImageDateCreated";
  if (pColumn == TShellColumns::Keywords())
    return "keywords";
  return "unknown";
}

// --- TPatternTargetHelper -------------------------------------------------------

std::string TPatternTargetHelper::GetCaption(TPatternTarget pValue) {
  return PatternTargetCaption(pValue);
}

std::optional<TPatternTarget> TPatternTargetHelper::TryFromCaption(std::string_view pCaption) {
  // Relies on the targets being numbered without gaps from 0 and on ptaFileType being the last; a
  // target added after it would not be found until this bound is changed. ToShellColumnId uses the
  // same limit.
  for (uint8_t i = 0; i <= static_cast<uint8_t>(TPatternTarget::ptaFileType); ++i) {
    const auto target = static_cast<TPatternTarget>(i);
    // This is an exact comparison, unlike the SameText used for view types, and surrounding quotes
    // are not removed.
    if (GetCaption(target) == pCaption)
      return target;
  }
  return std::nullopt;
}

TShellColumnId TPatternTargetHelper::ToShellColumnId(TPatternTarget pValue) {
  // Rejects values past the last target before an id is built from them, so a bad cast surfaces
  // here and not as a column that belongs to no target.
  if (static_cast<uint8_t>(pValue) > static_cast<uint8_t>(TPatternTarget::ptaFileType))
    throw EUnknownEnumException("TPatternTarget " + std::to_string(static_cast<unsigned>(pValue)) +
                                " cannot be converted to TMetaData");
  return PatternTargetColumn(pValue);
}

// --- TMetaDataArrayHelper -------------------------------------------------------

TMetaDataArray TMetaDataArrayHelper::Without(const TMetaDataArray& pColumns,
                                             const TMetaDataArray& pOther) {
  // Order and repetitions of the first list are kept: {Size, Name, Size} without {Name} gives
  // {Size, Size}.
  TMetaDataArray result;
  for (const TShellColumnId& column : pColumns)
    if (!TMetaDataColumnHelper::IsContainedIn(column, pOther))
      result.push_back(column);
  return result;
}

// Keeps the first occurrence of each column in its original position and drops invalid ids, so
// {Size, invalid, Name, Size} becomes {Size, Name}.
TMetaDataArray TMetaDataArrayHelper::Distinct(const TMetaDataArray& pColumns) {
  TMetaDataArray result;
  for (const TShellColumnId& column : pColumns)
    if (column.IsValid() && !TMetaDataColumnHelper::IsContainedIn(column, result))
      result.push_back(column);
  return result;
}

} // namespace norvane
