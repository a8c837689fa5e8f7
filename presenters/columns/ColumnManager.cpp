/*
 * Builds the lists of columns that can be offered for a view, family by family, and writes the
 * chosen visibility back. A caller takes a type from GetColumnTypes, passes it to GetColumns and
 * returns the edited entries through ApplyChanges, which hands each one to SetColumnVisible.
 * TBaseColumnManager lists the shell columns of the property catalogue and the program's own
 * columns; TColumnManager ties them to one set of view columns and one media type and adds file
 * groups, extensions, users and file ages. fCustomColumns links both classes: it is the list of
 * own columns and also the filter that keeps these out of the shell list.
 */
#include "presenters/columns/ColumnManager.h"

#include "foundation/Exceptions.h"
#include "foundation/Product.h"
#include "foundation/StringUtils.h"
#include "model/metadata/MetaDataColumns.h"
#include "platform/Exceptions.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/FileTypeGroups.h"
#include "settings/ModelCollections.h"
#include "shell/ColumnCatalogue.h"
#include "ui/Translate.h"

#include <algorithm>

namespace norvane {

namespace {

// A further family of the item model's own columns; never a plain desktop
// column.
constexpr TGuid cOwnFamilyFormatId{"{F074E564-364D-42FA-B848-3BA8DCB31D0E}"};

bool StartsWith(std::string_view pText, std::string_view pPrefix) {
  // substr stops at the end of a shorter text, which then simply compares unequal. The comparison
  // is case-sensitive.
  return pText.substr(0, pPrefix.size()) == pPrefix;
}

// True when the program has a column of its own for this shell property; GetShellColumns leaves
// such ids out so that the same value is not offered twice.
bool IsOwnEquivalent(const TShellColumnId& pId) {
  return TMetaDataHelper::TryFromShellColumnId(pId).has_value();
}

std::string Trim(std::string_view pText, std::string_view pChars) {
  size_t first = pText.find_first_not_of(pChars);
  // A text made up only of pChars has no first character to keep and gives an empty string.
  if (first == std::string_view::npos)
    return {};
  size_t last = pText.find_last_not_of(pChars);
  return std::string(pText.substr(first, last - first + 1));
}

// Null when the options raise EInvalidOperation; the callers then work without file groups. Other
// exceptions pass through.
std::shared_ptr<IFileTypeGroups> SettingsFileTypes() {
  try {
    return TVELLDiskSpaceGlobalOptions::Instance().GetFileTypes();
  } catch (const EInvalidOperation&) {
    return nullptr;
  }
}

// Null under the same condition as above. Without a mapper GetColumnIndex finds nothing, and
// SetColumnVisible raises when it needs an index for a new column.
std::shared_ptr<IColumnsMapper> SettingsMapper() {
  try {
    return TVELLDiskSpaceGlobalOptions::Instance().GetCustomColumnsMapper();
  } catch (const EInvalidOperation&) {
    return nullptr;
  }
}

} // namespace

// --- TBaseColumnManager ------------------------------------------------------------------

TBaseColumnManager::TBaseColumnManager(const TMetaDataArray& pCustomColumns)
    : fCustomColumns(TMetaDataArrayHelper::Distinct(pCustomColumns)) {}

// These prefixes select catalogue properties in the second step of GetShellColumns; the folder
// columns of the first step do not have to match them. Having no final dot, they also match longer
// names that merely begin the same way.
const std::vector<std::string_view>& TBaseColumnManager::IncludedPrefixes() {
  static const std::vector<std::string_view> prefixes = {
      "System.GPS",   "System.Audio", "System.Image", "System.Link",    "System.Media",
      "System.Music", "System.Photo", "System.Video", "System.Document"};
  return prefixes;
}

// Applied to the whole shell list, folder columns included. The final dot limits a match to
// members of the family, which is why "System.Device." and "System.Devices." are separate entries.
const std::vector<std::string_view>& TBaseColumnManager::ExcludedPrefixes() {
  static const std::vector<std::string_view> prefixes = {
      "System.PropGroup.",        "System.Search.",
      "System.DeviceInterface.",  "System.Logon.",
      "System.AppUserModel.",     "System.Generic.",
      "System.IdentityProvider.", "System.Launcher.",
      "System.Printer.",          "System.PrintStatus.",
      "System.PROFILE.",          "System.SAM.",
      "System.ScanStatus.",       "System.SecondaryTile.",
      "System.StructuredQuery.",  "System.Winx.",
      "System.Computer.",         "System.Devices.",
      "System.Device.",           "System.Calendar.",
      "System.Contact.",          "System.Journal.",
      "System.Wireless."};
  return prefixes;
}

TColumnTypes TBaseColumnManager::GetColumnTypes() {
  TColumnTypes types{{ColumnTypeShell, Translate("Shell/Windows Explorer columns"), {}}};
  if (!fCustomColumns.empty())
    types.push_back({ColumnTypeMetaData, Translate("Miscellaneous"), {}});
  return types;
}

TColumnInfoArray TBaseColumnManager::GetColumns(const TColumnType& pColType) {
  if (pColType.ID == ColumnTypeShell)
    return GetShellColumns();
  if (pColType.ID == ColumnTypeMetaData)
    return GetOwnColumns();
  throw EInvalidOperation("Unknown column type requested: " + pColType.Caption);
}

bool TBaseColumnManager::SetColumnVisible(const TCanonicalColumnInfo& pColInfo, bool pVisible) {
  (void)pColInfo;
  (void)pVisible;
  throw ENotImplemented("Base class cannot apply changes, as it doesn't know the columns.");
}

bool TBaseColumnManager::ApplyChanges(const TColumnInfoArray& pColumns) {
  bool changed = false;
  // The call stands left of the ||, so it runs for each column; with changed first, the short
  // circuit would skip all columns after the first change. An exception leaves the columns before
  // it already applied.
  for (const TCanonicalColumnInfo& column : pColumns)
    changed = SetColumnVisible(column, column.Visible) || changed;
  return changed;
}

bool TBaseColumnManager::IsColumnVisible(const TShellColumnId& pColumnID) {
  (void)pColumnID;
  return false;
}

// Takes the keys whose source is the file system, the volume or the file type, in catalogue order
// and not yet normalized.
TMetaDataArray TBaseColumnManager::GetFolderColumns() {
  TMetaDataArray ids;
  for (const TPropertyDescription& d : TPropertySystem::Descriptions())
    if (d.Source == TPropertySource::psFileSystem || d.Source == TPropertySource::psVolume ||
        d.Source == TPropertySource::psFileType)
      ids.push_back(d.Key);
  return ids;
}

// Collects candidates from two sources, then filters and removes duplicates. IsColumnVisible is
// virtual, so a derived class supplies the Visible flags of this list.
TColumnInfoArray TBaseColumnManager::GetShellColumns() {
  TColumnInfoArray list;
  // 1. What a folder view shows, less the columns the program has as its own.
  for (const TShellColumnId& id : GetFolderColumns()) {
    // Normalizing comes first because the own-column test and the later duplicate check compare
    // ids.
    TShellColumnId n = TMetaDataColumnHelper::Normalize(id);
    if (!n.IsValid() || IsOwnEquivalent(n))
      continue;
    list.push_back({n, IsColumnVisible(n), TShellColumnIdText::DisplayName(n),
                    TMetaDataColumnHelper::GetCanonicalName(n)});
  }
  // 2. The media and document properties of the catalogue.
  for (const TPropertyDescription& d : TPropertySystem::Descriptions()) {
    // Properties without a canonical or a display name are skipped, since they could be neither
    // matched by prefix nor shown to the user.
    if (!d.Key.IsValid() || d.CanonicalName.empty() || d.DisplayName.empty())
      continue;
    TShellColumnId n = TMetaDataColumnHelper::Normalize(d.Key);
    if (!n.IsValid() || IsOwnEquivalent(n))
      continue;
    std::string canonical = TMetaDataColumnHelper::GetCanonicalName(n);
    if (std::none_of(IncludedPrefixes().begin(), IncludedPrefixes().end(),
                     [&](std::string_view p) { return StartsWith(canonical, p); }))
      continue;
    list.push_back({n, IsColumnVisible(n), TShellColumnIdText::DisplayName(n), canonical});
  }
  // 3. Families never offered, and the own columns offered elsewhere.
  for (size_t i = list.size(); i-- > 0;) {
    const TCanonicalColumnInfo& c = list[i];
    bool excluded = std::any_of(ExcludedPrefixes().begin(), ExcludedPrefixes().end(),
                                [&](std::string_view p) { return StartsWith(c.CanonicalName, p); });
    if (excluded || TMetaDataColumnHelper::IsContainedIn(c.ColumnID, fCustomColumns))
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // 4. Each column once, at its first position.
  TColumnInfoArray result;
  // A property found by both steps keeps its folder column place, because those entries were added
  // first.
  for (TCanonicalColumnInfo& c : list)
    if (std::none_of(result.begin(), result.end(),
                     [&](const TCanonicalColumnInfo& r) { return r.ColumnID == c.ColumnID; }))
      result.push_back(std::move(c));
  return result;
}

TColumnInfoArray TBaseColumnManager::GetOwnColumns() {
  TColumnInfoArray result;
  // The entries follow the order of fCustomColumns, which the constructor made free of duplicates.
  for (const TShellColumnId& id : fCustomColumns)
    result.push_back({id, IsColumnVisible(id), TMetaDataColumnHelper::GetDescription(id),
                      "ZUV." + CategoryCaption(TMetaDataColumnHelper::GetCategory(id)) + "." +
                          TMetaDataColumnHelper::GetCanonicalName(id)});
  return result;
}

// --- TColumnManager ----------------------------------------------------------------------

TColumnManager::TColumnManager(const TMetaDataArray& pZUVColumns,
                               TViewTypeColumns* pViewTypeColumns, TMediaType pMediaType,
                               std::vector<TGuid> pSupportedColumnTypes,
                               std::shared_ptr<IFileTypeGroups> pFileTypes,
                               std::shared_ptr<IColumnsMapper> pMapper)
    : TBaseColumnManager(pZUVColumns), fViewTypeColumns(pViewTypeColumns), fMediaType(pMediaType),
      fSupportedColumnTypes(std::move(pSupportedColumnTypes)),
      fFileTypes(pFileTypes ? std::move(pFileTypes) : SettingsFileTypes()),
      fMapper(pMapper ? std::move(pMapper) : SettingsMapper()) {
  // Own columns that the view already has but the given list lacks are added, so GetOwnColumns
  // lists them too and they leave the shell list. The IsContainedIn test keeps the list free of
  // duplicates.
  if (fViewTypeColumns)
    for (const TShellColumnId& id : fViewTypeColumns->GetColumnIds())
      if (TShellColumnIdHelper::IsMetaDataColumn(id) &&
          !TMetaDataColumnHelper::IsContainedIn(id, fCustomColumns))
        fCustomColumns.push_back(id);
}

bool TColumnManager::Supports(const TGuid& pType) const {
  // An empty list of supported types means no restriction.
  return fSupportedColumnTypes.empty() ||
         std::find(fSupportedColumnTypes.begin(), fSupportedColumnTypes.end(), pType) !=
             fSupportedColumnTypes.end();
}

// The supported list narrows the types, and some need content as well: own columns need a
// non-empty fCustomColumns, and extensions, users and ages need a visible column in the view. The
// {0} in the hints is left in place for whoever shows them.
TColumnTypes TColumnManager::GetColumnTypes() {
  TColumnTypes types;
  if (Supports(ColumnTypeShell))
    types.push_back({ColumnTypeShell, Translate("Shell/Windows Explorer columns"), {}});
  if (Supports(ColumnTypeMetaData) && !fCustomColumns.empty())
    types.push_back({ColumnTypeMetaData,
                     FormatPlaceholders1(Translate("{0} columns"), ProductInfo().ProductName()),
                     {}});
  if (Supports(ColumnTypeFileGroups))
    types.push_back({ColumnTypeFileGroups, Translate("Statistics for file groups"),
                     Translate("Space occupied by file group \"{0}\"")});
  // No scan root offers tallies here yet: a family is offered when the view
  // already shows one of its columns.
  struct {
    TGuid Id;
    const char* Caption;
    const char* Hint;
  } families[] = {{ColumnTypeExtensions, TrNoop("Statistics for file extensions"),
                   TrNoop("Space occupied by \"{0}\" files")},
                  {ColumnTypeUsers, TrNoop("Statistics for users"),
                   TrNoop("Space occupied by elements owned by {0}")},
                  {ColumnTypeFileAges, TrNoop("Statistics for file ages"),
                   TrNoop("Space occupied by elements created, changed or accessed since {0}")}};
  // The captions are only marked in the table and translated here, so they follow the language in
  // use at the time of the call.
  for (const auto& f : families)
    if (Supports(f.Id) && !GetViewColumnsOfType(f.Id).empty())
      types.push_back({f.Id, Translate(f.Caption), Translate(f.Hint)});
  return types;
}

// Supports is not asked here: it limits what GetColumnTypes offers, not what can be listed.
TColumnInfoArray TColumnManager::GetColumns(const TColumnType& pColType) {
  if (pColType.ID == ColumnTypeShell)
    return GetShellColumns();
  if (pColType.ID == ColumnTypeMetaData)
    return GetOwnColumns();
  if (pColType.ID == ColumnTypeFileAges)
    return GetViewFamilyColumns(ColumnTypeFileAges, "FileAges.");
  if (pColType.ID == ColumnTypeFileGroups)
    return GetFileGroupColumns();
  if (pColType.ID == ColumnTypeExtensions)
    return GetViewFamilyColumns(ColumnTypeExtensions, "Extensions.");
  if (pColType.ID == ColumnTypeUsers)
    return GetViewFamilyColumns(ColumnTypeUsers, "Users.");
  throw EInvalidOperation("Unknown column type requested: " + pColType.Caption);
}

bool TColumnManager::IsColumnVisible(const TShellColumnId& pColumnID) {
  if (!fViewTypeColumns)
    return false;
  // A column unknown to the view counts as not visible. The flag belongs to fMediaType alone; the
  // same column may differ for another media type.
  TColumnRef column = fViewTypeColumns->TryGetColumn(pColumnID);
  return column && column->Media()[fMediaType].Visible;
}

// Any format id outside the program's own families counts as a shell column, including ids that
// the catalogue does not know.
bool TColumnManager::IsPlainShellColumn(const TShellColumnId& pId) {
  for (const TGuid& g : {ColumnTypeFileAges, ColumnTypeFileGroups, ColumnTypeExtensions,
                         ColumnTypeUsers, ColumnTypeMetaData, cOwnFamilyFormatId})
    if (pId.FormatId == g)
      return false;
  return true;
}

// Returns only columns visible for fMediaType. A family column that was hidden therefore
// disappears from GetViewFamilyColumns, and its family from GetColumnTypes once none is left.
TMetaDataArray TColumnManager::GetViewColumnsOfType(const TGuid& pType) {
  TMetaDataArray result;
  if (!fViewTypeColumns)
    return result;
  for (const TColumnRef& column : fViewTypeColumns->GetVisibleColumns(fMediaType)) {
    if (!column)
      continue;
    bool match = pType == ColumnTypeShell ? IsPlainShellColumn(column->MetaData)
                                          : column->MetaData.FormatId == pType;
    if (match)
      result.push_back(column->MetaData);
  }
  return result;
}

// Finds the index under which the map holds a name, or -1 when there is none or the mapper is not
// a TColumnsMapper. The cast also gives null for a null mapper.
int32_t TColumnManager::GetColumnIndex(std::string_view pKey) {
  auto* map = dynamic_cast<TColumnsMapper*>(fMapper.get());
  if (!map)
    return -1;
  int32_t found = -1;
  // The lowest index wins, whatever the order of the map: matching entries 7 and 3 give 3.
  for (const auto& [id, name] : *map)
    if (SameText(name, pKey) && (found < 0 || id < found))
      found = id;
  return found;
}

TColumnInfoArray TColumnManager::GetFileGroupColumns() {
  TColumnInfoArray result;
  // Without groups there is simply nothing to list.
  if (!fFileTypes)
    return result;
  for (int32_t i = 0; i < fFileTypes->Count(); ++i) {
    std::shared_ptr<IFileTypeGroup> group = fFileTypes->GetItem(i);
    if (!group)
      continue;
    std::string caption = group->GetCaption();
    // A group without an index gets -1, stored as 0xFFFFFFFF. All such groups share this id, so
    // only the caption tells them apart; SetColumnVisible uses it to get a real index.
    TShellColumnId id{ColumnTypeFileGroups, static_cast<uint32_t>(GetColumnIndex(caption))};
    bool visible = static_cast<int32_t>(id.PropertyId) != -1 && IsColumnVisible(id);
    result.push_back({id, visible, caption, "FileTypeGroups." + caption});
  }
  return result;
}

// Lists the family's columns that the view shows, which is why each entry is marked visible
// without asking again. Canonical names are the prefix plus the caption, with the file group in
// between for extensions.
TColumnInfoArray TColumnManager::GetViewFamilyColumns(const TGuid& pType,
                                                      std::string_view pPrefix) {
  TColumnInfoArray result;
  for (const TShellColumnId& id : GetViewColumnsOfType(pType)) {
    std::string caption;
    try {
      caption = TMetaDataColumnHelper::GetColumnInfo(id).fTitle;
    } catch (const std::exception&) {
      // The key text stands in for the title, so the column stays in the list and can still be
      // hidden.
      caption = TShellColumnIdText::KeyText(id); // its name is gone from the map
    }
    std::string canonical(pPrefix);
    if (pType == ColumnTypeExtensions) {
      // "*.mp4" becomes "mp4". With a group captioned "Video" the canonical name is then
      // "Extensions.Video.mp4", without one "Extensions.mp4".
      std::string key = Trim(caption, "*.");
      std::string group;
      if (fFileTypes && fFileTypes->Count() > 0) {
        // The clamp turns an index outside the list into the nearest valid one: -1 becomes 0, the
        // first group. It needs the Count test above, since with no groups the upper bound would
        // be -1, below the lower one.
        int32_t index =
            std::clamp(fFileTypes->GetGroupIndexByExtension(key), 0, fFileTypes->Count() - 1);
        if (auto g = fFileTypes->GetItem(index))
          group = g->GetCaption();
      }
      // Without any file group the group part is left out.
      canonical += group.empty() ? key : group + "." + key;
    } else {
      canonical += caption;
    }
    result.push_back({id, true, caption, canonical});
  }
  return result;
}

// Changes the column in place when the view has it, and otherwise adds it when it is to be shown.
// An existing column reports a change only if its flag for fMediaType really differed.
bool TColumnManager::SetColumnVisible(const TCanonicalColumnInfo& pColInfo, bool pVisible) {
  if (!fViewTypeColumns)
    throw EInvalidOperation("ViewTypeColumns are required to apply changes.");
  TShellColumnId id = pColInfo.ColumnID;
  // A shell property with an own equivalent is replaced by that column, so the view does not get
  // two columns for one value.
  if (IsPlainShellColumn(id))
    if (std::optional<TViewType> own = TMetaDataHelper::TryFromShellColumnId(id))
      id = MetaDataColumn(*own);
  if (TColumnRef column = fViewTypeColumns->TryGetColumn(id)) {
    TColumnSettings& settings = column->Media()[fMediaType];
    bool changed = settings.Visible != pVisible;
    settings.Visible = pVisible;
    // The cached order depends on which columns are visible, so it must be rebuilt after the flag
    // is written.
    fViewTypeColumns->InvalidateColumnOrder();
    return changed;
  }
  // Hiding a column the view lacks changes nothing. Leaving before the index is resolved also
  // means that no mapper is needed for it.
  if (!pVisible)
    return false;
  if (static_cast<int32_t>(id.PropertyId) == -1) {
    if (!fMapper)
      throw EInvalidOperation("A name map is required to show the column " + pColInfo.Caption);
    std::string key = pColInfo.Caption;
    // Leading asterisks are not part of the key: "*.txt" is looked up as ".txt". A caption of
    // asterisks alone gives an empty key, because erase then removes everything.
    key.erase(0, key.find_first_not_of('*'));
    id.PropertyId = static_cast<uint32_t>(fMapper->GetIndex(key));
  }
  // The new column is to appear for this media type only, so all the others go into the hidden
  // set.
  TMediaTypes hidden;
  for (int m = 0; m < cMediaTypeCount; ++m)
    if (static_cast<TMediaType>(m) != fMediaType)
      hidden.Include(static_cast<TMediaType>(m));
  if (!fViewTypeColumns->TryGetColumn(id))
    fViewTypeColumns->AddColumn(id, hidden);
  return true;
}

} // namespace norvane
