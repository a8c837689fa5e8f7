// The light item over one index entry: names lent from the snapshot, the
// normalised name and the full path computed once per entry, the columns of
// the item table answered from the entry's own fields.
#include "search/MftItemDataWrapper.h"

#include "foundation/AsciiText.h"
#include "foundation/IOFileInfo.h"
#include "foundation/ItemModelTypes.h"
#include "foundation/PathRules.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/SysUtilsVariants.h"
#include "model/HierarchicalObject.h"
#include "model/metadata/SizeFormats.h"
#include "ntfs/MftDataStream.h"
#include "ntfs/VirtualDisk.h"
#include "ntfs/NtfsInterfaces.h"
#include "services/Localization.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/GlobalOptionsCommon.h"
#include "settings/PatternLists.h"

#include <fmt/format.h>
#include <utf8proc.h>

namespace norvane {

namespace {

// Presents one index entry at a time as an item, so that a single object can be moved over many
// entries. An Assign call swaps the entry in and drops the name and path derived from the previous
// one; when it comes from a list, just the name is read and DecodeEntry fetches the other fields
// later. The column methods answer from these fields where they can and otherwise look the column
// up by full path. The parent folder's path and the root's protocol prefix outlive an Assign,
// which makes runs of siblings cheap.
constexpr int64_t cOpticalSectorSize = 2048;
/// The delimiter of native paths, which every index root writes.
constexpr std::string_view cPathDelimiter = "/";
/// The pattern targets' "File or Folder Name" column.
const TShellColumnId cObjectNameColumn = PatternTargetColumn(TPatternTarget::ptaObjectName);

// Rounds up to whole sectors by integer division: 5000 becomes (5000 + 2047) / 2048 = 3 sectors,
// so 6144, while 2048 stays 2048. Zero and negative sizes come back unchanged.
int64_t RoundUpToSector(int64_t pSize) {
  if (pSize <= 0)
    return pSize;
  return (pSize + cOpticalSectorSize - 1) / cOpticalSectorSize * cOpticalSectorSize;
}

// Covers nonspacing and spacing marks; enclosing marks (category Me) do not count and stay in the
// name.
bool IsCombiningMark(int32_t pCodePoint) {
  const utf8proc_category_t category = utf8proc_category(pCodePoint);
  return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC;
}

/// pName in form D without its combining marks, into pOut; false when the
/// name stays as it is (already in form D, or not convertible).
bool NormalizeName(std::string_view pName, std::vector<int32_t>& pCodePoints, std::string& pOut) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(pName.data());
  const auto length = static_cast<utf8proc_ssize_t>(pName.size());
  constexpr auto options = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_STABLE);
  // The caller's buffer only grows, so it is reused from name to name. Its size is a first guess,
  // since decomposition can give more code points than expected.
  if (pCodePoints.size() < pName.size() + 4)
    pCodePoints.resize(pName.size() + 4);
  utf8proc_ssize_t count =
      utf8proc_decompose(bytes, length, pCodePoints.data(),
                         static_cast<utf8proc_ssize_t>(pCodePoints.size()), options);
  if (count > static_cast<utf8proc_ssize_t>(pCodePoints.size())) {
    // The buffer was too small: once more with the size the call asked for.
    pCodePoints.resize(static_cast<size_t>(count));
    count = utf8proc_decompose(bytes, length, pCodePoints.data(),
                               static_cast<utf8proc_ssize_t>(pCodePoints.size()), options);
  }
  // A negative count is an error of utf8proc, for instance on invalid UTF-8. pOut is left
  // untouched on every path that returns false, so the caller must then use the original name.
  if (count < 0 || count > static_cast<utf8proc_ssize_t>(pCodePoints.size()))
    return false;

  // Already in form D when the decomposition encodes to the very same bytes.
  bool same = true;
  size_t position = 0;
  utf8proc_uint8_t encoded[4];
  for (utf8proc_ssize_t i = 0; i < count && same; ++i) {
    const utf8proc_ssize_t size = utf8proc_encode_char(pCodePoints[i], encoded);
    // The length test comes first so that the comparison never reads past the end of pName.
    same = position + static_cast<size_t>(size) <= pName.size() &&
           std::char_traits<char>::compare(pName.data() + position,
                                           reinterpret_cast<const char*>(encoded),
                                           static_cast<size_t>(size)) == 0;
    position += static_cast<size_t>(size);
  }
  // Equal bytes so far are not enough: the decomposition must also have used up the whole name, or
  // it could be a mere prefix of it.
  if (same && position == pName.size())
    return false;

  pOut.clear();
  for (utf8proc_ssize_t i = 0; i < count; ++i) {
    // For example "é" stored as the bytes C3 A9 decomposes to "e" and U+0301; the bytes differ
    // from the name, the mark is dropped here and pOut becomes "e".
    if (IsCombiningMark(pCodePoints[i]))
      continue;
    const utf8proc_ssize_t size = utf8proc_encode_char(pCodePoints[i], encoded);
    pOut.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(size));
  }
  return true;
}

} // namespace

TMftItemDataWrapper::TMftItemDataWrapper(std::shared_ptr<IMftRoot> pRoot, bool pUseNormalizedName)
    : fUseNormalizedName(pUseNormalizedName), fRoot(std::move(pRoot)) {}

std::shared_ptr<TMftItemDataWrapper> TMftItemDataWrapper::Create(std::shared_ptr<IMftRoot> pRoot,
                                                                 bool pUseNormalizedName) {
  return std::make_shared<TMftItemDataWrapper>(std::move(pRoot), pUseNormalizedName);
}

// --- The entry ----------------------------------------------------------------------

void TMftItemDataWrapper::EntryChanged() noexcept {
  // State 0 means not worked out yet, 1 that the entry's own name is used, 2 that fNormalizedName
  // holds the result. The parent path is left alone on purpose: it is checked against the record
  // number of the parent, not against the entry.
  fNormalizedState = 0;
  fFullPathValid = false;
}

void TMftItemDataWrapper::Assign(const TMftEntryView& pEntry) {
  fList = nullptr;
  fEntry = pEntry;
  EntryChanged();
}

// Keeps a pointer to pList, so the list must live until the entry is decoded or another one is
// assigned. Until then the fields of fEntry other than the name still belong to the previous entry
// and must be read through Entry(), not directly.
void TMftItemDataWrapper::Assign(const TEntryList& pList, size_t pIndex, bool pFolderEntry) {
  fList = &pList;
  fIndex = pIndex;
  fFolderEntry = pFolderEntry;
  fEntry.Name = pList.GetName(pIndex);
  EntryChanged();
}

// Needs fList to be set; clearing it marks the entry as decoded. The cached name and path stay
// valid, because the entry is still the same one.
void TMftItemDataWrapper::DecodeEntry() noexcept {
  fEntry = fList->GetEntry(fIndex);
  fList = nullptr;
  // An entry assigned as a folder reports no sizes and one hard link, whatever the list stores in
  // those fields.
  if (fFolderEntry) {
    fEntry.Size = 0;
    fEntry.SizeOnDisk = 0;
    fEntry.ADSSizeOnDisk = 0;
    fEntry.NumberOfHardlinks = 1;
  }
}

void TMftItemDataWrapper::Assign(const TMftItemData& pNewItem) {
  fList = nullptr;
  // Copied into the member first, and the fields below are read from that copy, so that a name
  // lent to fEntry does not depend on how long pNewItem lives.
  fNewItem = pNewItem;
  const TMftCommonHardlinkData& common = fNewItem.MftHardlinkData.MftCommonHardlinkData;
  const TMftUniqueHardlinkData& unique = fNewItem.MftHardlinkData.MftUniqueHardlinkData;
  fEntry.Name = unique.Name;
  fEntry.MftRecordNumber = common.MftRecordNumber;
  fEntry.ParentFRN = unique.ParentFRN;
  fEntry.CreationDate = common.CreationDate;
  fEntry.LastChangeDate = common.LastChangeDate;
  fEntry.LastAccessDate = common.LastAccessDate;
  fEntry.Attributes = common.Attributes;
  fEntry.Size = fNewItem.MftFileSizeData.Size;
  fEntry.SizeOnDisk = fNewItem.MftFileSizeData.SizeOnDisk;
  fEntry.ADSSizeOnDisk = fNewItem.MftFileSizeData.ADSSizeOnDisk;
  fEntry.NumberOfHardlinks = fNewItem.NumberOfHardlinks;
  fEntry.DOSName = unique.DOSName;
  EntryChanged();
}

TMftItemData TMftItemDataWrapper::GetItem() {
  return Entry().ToItemData();
}

// --- Names and paths ---------------------------------------------------------------

std::string_view TMftItemDataWrapper::GetObjectNameView() {
  // Without normalisation the view goes straight to the entry's name, and no state is computed.
  if (!fUseNormalizedName)
    return fEntry.Name;
  if (fNormalizedState == 0) {
    // ASCII names are in form D and have no marks: the common case costs a scan.
    fNormalizedState =
        !IsAsciiText(fEntry.Name) && NormalizeName(fEntry.Name, fCodePoints, fNormalizedName) ? 2
                                                                                              : 1;
  }
  // The view may point into fNormalizedName, which a later entry overwrites, so callers must not
  // hold it across an Assign.
  return fNormalizedState == 2 ? std::string_view(fNormalizedName) : fEntry.Name;
}

std::string TMftItemDataWrapper::GetObjectName() {
  return std::string(GetObjectNameView());
}

const std::string& TMftItemDataWrapper::GetFullPathRef() {
  if (fFullPathValid)
    return fFullpath;
  const std::string_view name = GetObjectNameView();
  // Without a root there is no folder to ask, and the name alone serves as the path.
  if (!fRoot) {
    fFullpath.assign(name);
  } else {
    // Entries of the same folder in a row share one lookup. The root is asked again when the
    // parent differs or when the last answer was the placeholder.
    if (!fParentPathValid || fParentRecord != Entry().ParentFRN) {
      fParentRecord = Entry().ParentFRN;
      fParentPath = fRoot->GetFullPathOfRecord(fParentRecord, {});
      // A chain that cannot be read now may be readable for the next entry.
      fParentPathValid = fParentPath != TLocalization::TranslateText("calculating...");
    }
    if (fParentPathValid) {
      // The parent path already ends with the separator, so the name is appended directly:
      // "/data/" and "a.txt" give "/data/a.txt".
      fFullpath.assign(fParentPath);
      fFullpath.append(name);
    } else {
      fFullpath.assign(fParentPath); // "calculating...", without the name
    }
  }
  // Set for the placeholder too: this entry keeps showing it until the next Assign, while
  // fParentPathValid makes the next entry ask the root again.
  fFullPathValid = true;
  return fFullpath;
}

std::string TMftItemDataWrapper::GetFullPath() {
  return GetFullPathRef();
}

// Dereferences fRoot, so the caller must have checked it. The prefix depends on the root alone and
// is asked for once; a root without a hierarchical root leaves it empty, and that answer is kept
// as well.
const std::string& TMftItemDataWrapper::ProtocolPrefix() {
  if (!fProtocolPrefixValid) {
    if (std::shared_ptr<IHierarchicalRoot> root = fRoot->GetHierarchicalRoot())
      fProtocolPrefix = root->GetFormattedString(MetaDataColumn(TViewType::vt_ProtocolPrefix));
    fProtocolPrefixValid = true;
  }
  return fProtocolPrefix;
}

// --- Plain fields ---------------------------------------------------------------------

TAttributes TMftItemDataWrapper::GetAttributes() {
  return Entry().Attributes;
}

TVellFileTime TMftItemDataWrapper::GetCreationDate() {
  return Entry().CreationDate;
}

TVellFileTime TMftItemDataWrapper::GetLastAccessDate() {
  return Entry().LastAccessDate;
}

TVellFileTime TMftItemDataWrapper::GetLastChangeDate() {
  return Entry().LastChangeDate;
}

int64_t TMftItemDataWrapper::GetSize() {
  return IsFolder() ? 0 : Entry().Size;
}

int64_t TMftItemDataWrapper::GetAllocated() {
  // A file of size zero reports no allocation even if its entry holds a size on disk.
  if (IsFolder() || Entry().Size == 0)
    return 0;
  return Entry().SizeOnDisk;
}

bool TMftItemDataWrapper::IsFolder() {
  return Entry().IsFolder();
}

int32_t TMftItemDataWrapper::GetHardlinks() {
  return Entry().NumberOfHardlinks;
}

int64_t TMftItemDataWrapper::GetADSSize() {
  return Entry().ADSSizeOnDisk;
}

TMetaDataArray TMftItemDataWrapper::GetAdditionalMetaData() {
  return {MetaDataColumn(TViewType::vt_Hardlinks)};
}

// --- Columns ------------------------------------------------------------------------

int64_t TMftItemDataWrapper::GetPlainValue(const TShellColumnId& pViewType) {
  TViewType viewType;
  if (!TryGetViewType(pViewType, viewType)) {
    if (TShellColumnIdHelper::IsMetaDataColumn(pViewType))
      return cNoPlainValue; // an own column this program does not know
    // Columns from outside the program's own set are looked up by path, and a value that does not
    // convert to a number counts as no value.
    return VarToInt64Def(GetFileColumnValue(GetFullPathRef(), pViewType), cNoPlainValue);
  }
  switch (viewType) {
  case TViewType::vt_Size:
    return GetSize();
  case TViewType::vt_Allocated:
    return GetAllocated();
  // Rounds the size GetSize reports, so a folder stays at 0 here.
  case TViewType::vt_CDSize:
    return RoundUpToSector(GetSize());
  case TViewType::vt_LastChange:
    return GetLastChangeDate().Date;
  case TViewType::vt_LastAccess:
    return GetLastAccessDate().Date;
  case TViewType::vt_CreationDate:
    return GetCreationDate().Date;
  case TViewType::vt_Attributes:
    return TAttributesHelper::ToFileAttributes(GetAttributes());
  case TViewType::vt_DirLevel:
    return 0;
  case TViewType::vt_Hardlinks:
    return GetHardlinks();
  case TViewType::vt_ADS:
    return GetADSSize();
  case TViewType::vt_PathLength:
    return static_cast<int64_t>(CharCount(GetFullPathRef()));
  case TViewType::vt_DirLevelAbsolute:
    return TPath::GetDepth(GetFullPathRef(), cPathDelimiter);
  default:
    // No value: a condition on a column the entry does not carry does not
    // match this entry, and the search goes on.
    return cNoPlainValue;
  }
}

// The result points either into this object or into pScratch, which saves a copy for names and
// paths. It is valid only while pScratch is unchanged and the same entry is assigned, so the
// caller must keep both.
std::string_view TMftItemDataWrapper::GetFormattedStringView(const TShellColumnId& pColumn,
                                                             std::string& pScratch) {
  TViewType viewType;
  if (!TryGetViewType(pColumn, viewType)) {
    // This column has no view type, so it has to be recognised before the lookup by path.
    if (pColumn == cObjectNameColumn)
      return GetObjectNameView();
    pScratch = GetFileColumnText(GetFullPathRef(), pColumn);
    return pScratch;
  }
  switch (viewType) {
  case TViewType::vt_Name:
  case TViewType::vt_Title:
    return GetObjectNameView();
  case TViewType::vt_DisplayPath:
  case TViewType::vt_FullPath:
    return GetFullPathRef();
  // The size columns go through the getters instead of the raw fields, so the text follows the
  // same rules for folders and empty files as GetPlainValue.
  case TViewType::vt_Size:
    pScratch = TSizeFormatHelper::FormatSize(ItemSizeFormat(), GetSize());
    return pScratch;
  case TViewType::vt_Allocated:
    pScratch = TSizeFormatHelper::FormatSize(ItemSizeFormat(), GetAllocated());
    return pScratch;
  case TViewType::vt_ADS:
    pScratch = TSizeFormatHelper::FormatSize(ItemSizeFormat(), GetADSSize());
    return pScratch;
  case TViewType::vt_CDSize:
    pScratch = TSizeFormatHelper::FormatSize(ItemSizeFormat(), RoundUpToSector(GetSize()));
    return pScratch;
  case TViewType::vt_CreationDate:
    pScratch = GetCreationDate().ToString(TSettingsProcessValues::GetItemDateFormat());
    return pScratch;
  case TViewType::vt_LastChange:
    pScratch = GetLastChangeDate().ToString(TSettingsProcessValues::GetItemDateFormat());
    return pScratch;
  case TViewType::vt_LastAccess:
    pScratch = GetLastAccessDate().ToString(TSettingsProcessValues::GetItemDateFormat());
    return pScratch;
  case TViewType::vt_Attributes:
    pScratch = TAttributesHelper::ToString(GetAttributes());
    return pScratch;
  case TViewType::vt_Hardlinks:
    pScratch = fmt::format("{}", GetHardlinks());
    return pScratch;
  case TViewType::vt_Extension:
    pScratch = TPath::ExtractFileExtension(GetObjectNameView(), 32);
    return pScratch;
  case TViewType::vt_NameWithoutExtension:
    pScratch = TPath::RemoveFileExtension(GetObjectNameView());
    return pScratch;
  // Without a root this case must leave the switch, because ProtocolPrefix would dereference a
  // null pointer; the column is then looked up by path like an unhandled one.
  case TViewType::vt_ProtocolPrefix:
    if (fRoot)
      return ProtocolPrefix();
    break;
  default:
    break;
  }
  pScratch = GetFileColumnText(GetFullPathRef(), pColumn);
  return pScratch;
}

// --- Content ------------------------------------------------------------------------

std::unique_ptr<IPositionalReader> TMftItemDataWrapper::OpenContent(std::string_view pStreamName) {
  // Only an index of an image has records that no file system serves; a
  // walked index (its numbers are its own) and a mounted volume read paths.
  if (!fRoot || IsFolder())
    return nullptr;
  // A remote walked index (a WebDAV server) reads through its root.
  if (auto source = std::dynamic_pointer_cast<IRootContentSource>(fRoot))
    return pStreamName.empty() ? source->OpenRootItemContent(std::string(GetFullPathRef()))
                               : nullptr;
  const std::string drive = fRoot->GetPath();
  // The files of an ISO image (a walked index) have no records: the
  // image's reader takes them out.
  if (IsIsoImageRoot(drive))
    return pStreamName.empty() ? OpenIsoImageContent(GetFullPathRef()) : nullptr;
  // Placed after the content source and ISO checks, since those need no record number. From here
  // on a real record is required, which virtual roots and negative numbers do not offer.
  if (std::dynamic_pointer_cast<IVirtualMftRoot>(fRoot) || Entry().MftRecordNumber < 0)
    return nullptr;
  if (!drive.starts_with(cVDiskPrefix))
    return nullptr;
  // The only branch that can serve a named stream; the two branches above that read through a root
  // or an ISO image return nullptr for one.
  return OpenMftDataStream(drive, Entry().MftRecordNumber, pStreamName, GetFullPathRef());
}

std::string TMftItemDataWrapper::GetFormattedString(const TShellColumnId& pViewType) {
  std::string scratch;
  const std::string_view text = GetFormattedStringView(pViewType, scratch);
  // Comparing the data pointers tells whether the text was built in scratch. If so the string is
  // handed back without another copy, which relies on GetFormattedStringView returning the whole
  // of scratch; a view into this object is copied, so the result outlives the next Assign.
  if (text.data() == scratch.data())
    return scratch;
  return std::string(text);
}

} // namespace norvane
