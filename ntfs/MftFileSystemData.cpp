// The result item of an index entry: copied values, lazily computed folder
// path, hard-link count and named-stream size.
#include "ntfs/MftFileSystemData.h"

#include "foundation/IOFilesMetadata.h"
#include "foundation/ItemModelTypes.h"
#include "model/metadata/SizeFormats.h"
#include "ntfs/MftRecords.h"
#include "ntfs/NtfsInterfaces.h"
#include "services/Localization.h"

#include <fmt/format.h>

namespace norvane {

namespace {

bool IsOwnColumn(const TShellColumnId& pColumn, TViewType pViewType) {
  return pColumn == MetaDataColumn(pViewType);
}

} // namespace

// pRoot is copied into the base, so it is still valid for the cast after it. Whether the root is
// virtual is settled here once and kept as a flag.
TMftFileSystemData::TMftFileSystemData(std::shared_ptr<IHierarchicalRoot> pRoot,
                                       const TMftItemData& pItem)
    : THierarchicalObject(pRoot),
      fVirtualRoot(std::dynamic_pointer_cast<IVirtualMftRoot>(pRoot) != nullptr),
      fParentMftRecordNumber(pItem.MftHardlinkData.MftUniqueHardlinkData.ParentFRN),
      fHardlinks(pItem.NumberOfHardlinks), fADSSizeOnDisk(pItem.MftFileSizeData.ADSSizeOnDisk) {
  const TMftCommonHardlinkData& common = pItem.MftHardlinkData.MftCommonHardlinkData;
  fName = pItem.MftHardlinkData.MftUniqueHardlinkData.Name;
  fCreationDate = common.CreationDate.ToInt64();
  fLastChangeDate = common.LastChangeDate.ToInt64();
  // Relaxed order is enough, as no other thread can know the object while it is being constructed.
  fLastAccessDate.store(common.LastAccessDate.ToInt64(), std::memory_order_relaxed);
  fAttributes = common.Attributes;
  // This is the file's whole allocation; GetAllocated adds the streams and divides by the names on
  // each call.
  fAllocated = pItem.MftFileSizeData.SizeOnDisk;
  fSize = pItem.MftFileSizeData.Size;
}

std::shared_ptr<TMftFileSystemData>
TMftFileSystemData::Create(std::shared_ptr<IHierarchicalRoot> pRoot, const TMftItemData& pItem) {
  return MakeConstructed<TMftFileSystemData>(std::move(pRoot), pItem);
}

std::shared_ptr<TMftFileSystemData>
TMftFileSystemData::CreateEmpty(std::shared_ptr<IHierarchicalRoot> pRoot) {
  TMftItemData empty;
  // Attributes are set to 0 explicitly; the other fields keep the defaults of TMftItemData.
  empty.MftHardlinkData.MftCommonHardlinkData.Attributes = 0;
  return Create(std::move(pRoot), empty);
}

// Null when the item has no root or its root is no IMftRoot, so callers have to test the result.
std::shared_ptr<IMftRoot> TMftFileSystemData::MftRoot() {
  return std::dynamic_pointer_cast<IMftRoot>(GetRoot());
}

bool TMftFileSystemData::IsVirtualRootItem() {
  // A disposed item has no root, so no virtual one.
  return fVirtualRoot && !WasDisposed();
}

std::string TMftFileSystemData::GetPath() {
  if (std::shared_ptr<const std::string> folder = FolderPath())
    return *folder;
  std::shared_ptr<IMftRoot> root = MftRoot();
  if (!root)
    return fPath;
  std::string path = root->GetFullPathOfRecord(fParentMftRecordNumber, {});
  // The placeholder is recognised by its translated text, so this must stay the same text that the
  // root returns. It is handed out but not cached, otherwise the item would show it for good.
  if (path == TLocalization::TranslateText("calculating..."))
    return path; // the chain may become readable later
  auto computed = std::make_shared<const std::string>(std::move(path));
  // Whoever publishes first wins; every thread computes the same text.
  std::lock_guard lock(fItemLock);
  // Tested again under the lock because the path was computed outside it: a path that SetValue
  // stored meanwhile must not be overwritten.
  if (!fFolderPath)
    fFolderPath = std::move(computed);
  return *fFolderPath;
}

// Joins the two without a separator, so the folder path has to end with one.
std::string TMftFileSystemData::GetFullPath() {
  return GetPath() + fName;
}

int32_t TMftFileSystemData::GetHardlinks() {
  int32_t count = fHardlinks.load(std::memory_order_acquire);
  // A count below 1 means not known yet. The first call then asks the file system by path, and
  // later calls use the stored count. Two threads may both ask; the later store stays.
  if (count < 1) {
    count = GetHardLinkCount(GetFullPath(), 1);
    fHardlinks.store(count, std::memory_order_release);
  }
  return count;
}

int64_t TMftFileSystemData::GetADSSizeOnDisk() {
  int64_t size = fADSSizeOnDisk.load(std::memory_order_acquire);
  // cNoValue marks a size not yet determined. A stored 0 is a real result and is not queried
  // again.
  if (size == cNoValue) {
    size = static_cast<int64_t>(GetAlternateStreamsSize(GetFullPath()));
    fADSSizeOnDisk.store(size, std::memory_order_release);
  }
  return size;
}

// Streams are added before the division, so they are shared out too: 8192 bytes plus 4096 bytes of
// streams with 2 names gives 12288 / 2 = 6144. The first call may access the disk for both values.
int64_t TMftFileSystemData::GetAllocated() {
  if (IsVirtualRootItem())
    return THierarchicalObject::GetAllocated();
  int64_t allocated = fAllocated;
  // The marker must leave before the arithmetic, which would turn it into a plausible size.
  if (allocated == cNoValue)
    return allocated;
  // Stream sizes are fetched just for items flagged as having streams, which spares the others a
  // possible disk query. Unknown attributes do not count as the flag.
  if ((fAttributes & cMftAttributeAlternateDataStreams) != 0 && fAttributes != cUnknownAttributes)
    allocated += GetADSSizeOnDisk();
  int32_t links = GetHardlinks();
  if (links >= 2)
    allocated /= links; // the space is shared out over the names
  return allocated;
}

int64_t TMftFileSystemData::GetPlainValue(const TShellColumnId& pColumn) {
  if (TShellColumnIdHelper::IsMetaDataColumn(pColumn)) {
    // Folders give no value for size and allocation, and this comes before the test for a virtual
    // root, so it holds for folders there as well.
    if (IsFolder() &&
        (IsOwnColumn(pColumn, TViewType::vt_Size) || IsOwnColumn(pColumn, TViewType::vt_Allocated)))
      return cNoValue;
    // Items of a virtual root skip the values computed here and take those of the base class.
    if (!IsVirtualRootItem()) {
      if (IsOwnColumn(pColumn, TViewType::vt_Hardlinks))
        return GetHardlinks();
      if (IsOwnColumn(pColumn, TViewType::vt_ADS))
        return GetADSSizeOnDisk();
      if (IsOwnColumn(pColumn, TViewType::vt_Allocated))
        return GetAllocated();
    }
  }
  return THierarchicalObject::GetPlainValue(pColumn);
}

std::string TMftFileSystemData::GetFormattedString(const TShellColumnId& pColumn) {
  if (TShellColumnIdHelper::IsMetaDataColumn(pColumn) && !IsVirtualRootItem()) {
    // Folders show blank text where GetPlainValue gives no value. For files the branch falls
    // through, and the base class formats the number.
    if (IsOwnColumn(pColumn, TViewType::vt_Size) || IsOwnColumn(pColumn, TViewType::vt_Allocated)) {
      if (IsFolder())
        return {};
    } else if (IsOwnColumn(pColumn, TViewType::vt_Hardlinks)) {
      return fmt::format("{}", GetHardlinks());
    }
  }
  return THierarchicalObject::GetFormattedString(pColumn);
}

void TMftFileSystemData::SetValue(const TShellColumnId& pColumn, const TVariant& pValue) {
  THierarchicalObject::SetValue(pColumn, pValue);
  // The base class has stored the new path by now. Its GetPath is called by qualified name because
  // the override would return the old cached folder path.
  if (IsOwnColumn(pColumn, TViewType::vt_FullPath) ||
      IsOwnColumn(pColumn, TViewType::vt_PathWithoutName))
    KeepFolderPath(THierarchicalObject::GetPath());
}

// Returns a shared pointer, so the text stays alive for the caller even if KeepFolderPath replaces
// it right after the lock is released.
std::shared_ptr<const std::string> TMftFileSystemData::FolderPath() const {
  std::lock_guard lock(fItemLock);
  return fFolderPath;
}

void TMftFileSystemData::KeepFolderPath(std::string pFolderPath) {
  auto path = std::make_shared<const std::string>(std::move(pFolderPath));
  std::lock_guard lock(fItemLock);
  // After the swap, path holds the old text. The lock was declared later and is released first, so
  // the old string is freed outside it.
  fFolderPath.swap(path);
}

} // namespace norvane
