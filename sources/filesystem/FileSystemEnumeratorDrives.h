// The drive enumerator of the file-system enumerators: the drives under the
// Computer folder, which on Linux are the mount points of real file systems.
// Kept apart from FileSystemEnumerator.h because the volume information it
// reads has a class of the same name as the platform layer's volume record.
#pragma once

#include "platform/FileSystem.h"
#include "sources/filesystem/DriveInformation.h"
#include "model/roots/RootRegistry.h"
#include "sources/filesystem/HierarchicalEnumerator.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The drives under the Computer folder: on Linux the mount points of real
/// file systems (in place of the letters A to Z), in mount-table order. A
/// mount whose drive type is dtNoRootDir (gone) or dtUnknown (proc, sysfs,
/// cgroup and the other pseudo file systems) is no drive; with an allowed
/// set, only mounts of those types are listed. One thread at a time.
class TDriveEnumerator : public TBaseHierarchicalEnumerator {
public:
  /// pDriveTypes empty: every drive.
  explicit TDriveEnumerator(TDriveTypes pDriveTypes = {},
                            THierarchicalEnumeratorOptions pOptions = {});

  /// Accepts exactly the name of the Computer folder ("This PC", case
  /// ignored, or its class-id path "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
  /// nullptr for any other path.
  static std::shared_ptr<IHierarchicalEnumerator>
  CreateForPath(const std::string& pPath, const THierarchicalEnumeratorOptions& pOptions);
  static std::string ProtocolPrefix() { return "file:"; }

  /// The next drive; the mount table is read on the first call after
  /// creation or Reset. False after the last one.
  bool Next() override;
  void Reset(THierarchicalEnumeratorFlags pFlags) override;
  /// The factory's enumerator for the drive's folder (masks handled).
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override;
  /// The mount point ("/", "/home").
  std::string GetObjectName() override;
  /// The mount point with trailing "/".
  std::string GetFullPath() override;
  std::string GetEnumeratedPath() override { return {}; }
  /// The directory attribute.
  TAttributes GetAttributes() override { return FILE_ATTRIBUTE_DIRECTORY; }
  /// RootVolumeColumn: the volume name of the drive; the rest as the base.
  std::string GetFormattedString(const TShellColumnId& pColumn) override;
  std::string GetPathDelimiter() const override { return "/"; }
  std::string IncludeTrailingPathDelimiter(std::string_view pPath) const override {
    return IncludeTrailingSlash(pPath);
  }
  std::string GetProtocolPrefix() const override { return ProtocolPrefix(); }

private:
  TDriveTypes fAllowedDriveTypes;
  std::vector<std::string> fDrives;
  bool fRead = false;
  /// Index into fDrives of the current drive; -1 before the first.
  ptrdiff_t fDrive = -1;
};

/// The drive list of the Computer folder for the root registry: the mount
/// points TDriveEnumerator lists. Thread-safe (each call reads the mount table).
class TComputerDriveRoots : public IDriveRoots {
public:
  std::vector<std::string> GetDriveRoots(bool pLocalOnly) override;
};

} // namespace norvane
