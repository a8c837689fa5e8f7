/*
 * Turns the mount table into one level of drive items. The first step reads the table into a list
 * of mount points filtered by drive type, and later steps move an index over that list. Name,
 * path, child enumerator and volume name all come from the mount point under the index, so they
 * need a successful step first. Running off the end clears the list, and the following step reads
 * the table afresh. The drive roots of the Computer folder are gathered by running such an
 * enumerator to its end.
 */
#include "sources/filesystem/FileSystemEnumeratorDrives.h"

#include "model/metadata/MetaDataColumns.h"
#include "model/roots/RootRegistry.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/MountTable.h"

#include <vector>

namespace norvane {

// ---------------------------------------------------------------------------
// TDriveEnumerator

TDriveEnumerator::TDriveEnumerator(TDriveTypes pDriveTypes, THierarchicalEnumeratorOptions pOptions)
    : TBaseHierarchicalEnumerator(std::move(pOptions)), fAllowedDriveTypes(pDriveTypes) {}

std::shared_ptr<IHierarchicalEnumerator>
TDriveEnumerator::CreateForPath(const std::string& pPath,
                                const THierarchicalEnumeratorOptions& pOptions) {
  if (!IsComputerFolderPath(pPath))
    return nullptr;
  return std::make_shared<TDriveEnumerator>(TDriveTypes{}, pOptions);
}

bool TDriveEnumerator::Next() {
  if (!fRead) {
    fDrives.clear();
    // The real file systems, as the drive list and findmnt --real see them
    // (no /dev/shm, no cgroup tree).
    std::vector<TDriveMount> mounts;
    if (TLastError error = ReadDriveMounts(mounts); error.Failed())
      DebugLog("The drives cannot be listed: the mount table cannot be read: " + error.Message());
    for (const TDriveMount& drive : mounts) {
      const TMountEntry& mount = drive.Entry;
      const TDriveType type = GetCachedDriveType(mount.MountPoint);
      if (type == TDriveType::dtNoRootDir || type == TDriveType::dtUnknown)
        continue;
      // An empty allowed set means no restriction, so it is tested first; Contains alone would
      // reject every drive of a default enumerator.
      if (!fAllowedDriveTypes.Empty() && !fAllowedDriveTypes.Contains(type))
        continue;
      fDrives.push_back(mount.MountPoint);
    }
    // Set after a failed table read too: the failure is logged and the walk goes on with what the
    // list holds instead of raising.
    fRead = true;
    fDrive = -1;
  }
  if (fDrive + 1 < static_cast<ptrdiff_t>(fDrives.size())) {
    ++fDrive;
    return true;
  }
  // The base keeps its stored flags for heoDefault, so this rewinds the list without changing the
  // options.
  Reset({THierarchicalEnumeratorFlag::heoDefault});
  return false;
}

void TDriveEnumerator::Reset(THierarchicalEnumeratorFlags pFlags) {
  fRead = false;
  fDrives.clear();
  fDrive = -1;
  TBaseHierarchicalEnumerator::Reset(pFlags);
}

std::string TDriveEnumerator::GetObjectName() {
  if (fDrive < 0 || fDrive >= static_cast<ptrdiff_t>(fDrives.size()))
    throw EInvalidOperation("This enumerator does not have a current object. Did you call Next()?");
  return fDrives[static_cast<size_t>(fDrive)];
}

std::string TDriveEnumerator::GetFullPath() {
  return IncludeTrailingSlash(GetObjectName());
}

std::shared_ptr<IHierarchicalEnumerator> TDriveEnumerator::GetChildHierarchicalEnumerator() {
  return THierarchicalEnumeratorFactory::CreateForPath(GetFullPath(), GetChildOptions(), true);
}

std::string TDriveEnumerator::GetFormattedString(const TShellColumnId& pColumn) {
  if (pColumn == RootVolumeColumn)
    return TVolumeInformationCache::GetDriveInformation(GetObjectName())->GetVolumeName();
  return TBaseHierarchicalEnumerator::GetFormattedString(pColumn);
}

// ---------------------------------------------------------------------------
// TComputerDriveRoots

std::vector<std::string> TComputerDriveRoots::GetDriveRoots(bool pLocalOnly) {
  TDriveTypes types;
  if (pLocalOnly)
    types = TDriveTypes{TDriveType::dtRemovable, TDriveType::dtFixed};
  // A local object is enough because the loop asks for no child; GetChildOptions would need an
  // enumerator owned by a shared pointer.
  TDriveEnumerator drives(types);
  std::vector<std::string> result;
  while (drives.Next())
    result.push_back(drives.GetObjectName());
  return result;
}

} // namespace norvane
