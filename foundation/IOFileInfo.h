// The value of any column for a file known only by its path: the program's
// own columns (owner, hard links, checksums, link target ...), the drive
// columns, and the desktop's property columns, as value and as display text.
//
// Callers: items that exist only as a path (remote and plain sources, the
// details pane, exports, the query language's property conditions). There is
// no desktop property system below the user interface, so shell properties
// have no value here and cannot be written. Values that cannot be read are
// null; every routine may run on any thread.
#pragma once

#include "foundation/ShellColumnId.h"
#include "foundation/SysUtilsVariants.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The numbers of the program's own columns that this unit answers (the
/// ordinals of the item model's column enumeration; stored settings carry
/// them, so they never change).
namespace ViewType {
inline constexpr uint32_t vt_Name = 0;
inline constexpr uint32_t vt_DisplayPath = 1;
inline constexpr uint32_t vt_Size = 2;
inline constexpr uint32_t vt_Allocated = 3;
inline constexpr uint32_t vt_Wasted = 5;
inline constexpr uint32_t vt_CDSize = 6;
inline constexpr uint32_t vt_Files = 7;
inline constexpr uint32_t vt_LastChange = 9;
inline constexpr uint32_t vt_LastAccess = 10;
inline constexpr uint32_t vt_CreationDate = 11;
inline constexpr uint32_t vt_Owner = 12;
inline constexpr uint32_t vt_Attributes = 13;
inline constexpr uint32_t vt_FileType = 14;
inline constexpr uint32_t vt_Extension = 15;
inline constexpr uint32_t vt_DisplayPathWithoutName = 16;
inline constexpr uint32_t vt_CompressionRate = 17;
inline constexpr uint32_t vt_Permissions = 18;
inline constexpr uint32_t vt_AverageFileSize = 20;
inline constexpr uint32_t vt_Version = 21;
inline constexpr uint32_t vt_Error = 22;
inline constexpr uint32_t vt_Hardlinks = 26;
inline constexpr uint32_t vt_ADS = 27;
inline constexpr uint32_t vt_MD5 = 28;
inline constexpr uint32_t vt_UserFullName = 29;
inline constexpr uint32_t vt_UserComment = 30;
inline constexpr uint32_t vt_OfficeAuthor = 31;
inline constexpr uint32_t vt_OfficeLastSaveDate = 32;
inline constexpr uint32_t vt_SizeChange = 33;
inline constexpr uint32_t vt_SizeChangeLastWeek = 35;
inline constexpr uint32_t vt_SizeChangeLastMonth = 36;
inline constexpr uint32_t vt_PathLength = 37;
inline constexpr uint32_t vt_SHA256 = 38;
inline constexpr uint32_t vt_InheritPermissions = 39;
inline constexpr uint32_t vt_OwnPermissions = 40;
inline constexpr uint32_t vt_LinkTarget = 41;
inline constexpr uint32_t vt_FRN = 43;
inline constexpr uint32_t vt_Description = 48;
inline constexpr uint32_t vt_OwnerSID = 49;
inline constexpr uint32_t vt_EffectiveFullPath = 50;
inline constexpr uint32_t vt_DirLevelAbsolute = 51;
inline constexpr uint32_t vt_NameWithoutExtension = 53;
inline constexpr uint32_t vt_PathWithoutName = 58;
inline constexpr uint32_t vt_ErrorCode = 59;
inline constexpr uint32_t vt_ImageIndex = 61;
inline constexpr uint32_t vt_PathDelimiter = 62;
} // namespace ViewType

/// The column id of one of the program's own columns.
constexpr TShellColumnId OwnColumn(uint32_t pViewType) noexcept {
  return TShellColumnId{cMetaDataFormatId, pViewType};
}

/// Columns of the volume that holds a path.
inline constexpr TGuid cVolumeSpaceFormatId{"{9B174B35-40FF-11D2-A27E-00C04FC30871}"};
inline constexpr uint32_t cVolumeFreeSpaceId = 2;
inline constexpr uint32_t cVolumeCapacityId = 3;
inline constexpr TGuid cDriveColumnsFormatId{"{EE078ABB-E874-41A0-8C36-0A0B1F756184}"};
inline constexpr uint32_t cDriveClusterSizeId = 1;
inline constexpr uint32_t cDriveFileSystemId = 4;
inline constexpr uint32_t cDriveVolumeNameId = 53;
inline constexpr TGuid cItemIdListFormatId{"{A2D3665D-67FB-4EF0-BD8E-BB58150487DF}"};
inline constexpr uint32_t cItemIdListId = 2147483635u;

/// HRESULTs of SetShellPropertyForPath.
inline constexpr uint32_t E_UNEXPECTED = 0x8000FFFFu;
inline constexpr uint32_t E_NOINTERFACE = 0x80004002u;

/// The value of pColumn for pPath: null for an empty path or "\", for a
/// value that cannot be read and for a column without value here. Dates
/// come in local time. Blocking: may read the file (checksums) and the
/// account databases.
TVariant GetFileColumnValue(std::string_view pPath, const TShellColumnId& pColumn);
/// The display text of that value: sizes in the default size format
/// (FormatDefaultSize), other values as the column formats them; the texts
/// of columns that are not the program's own lose direction marks and
/// other invisible characters.
std::string GetFileColumnText(std::string_view pPath, const TShellColumnId& pColumn);
/// A desktop property of the path: null, as no property system exists
/// below the user interface.
TVariant GetShellPropertyValue(std::string_view pPath, const TShellColumnId& pColumn);
/// The shell text of the first column with a value: empty here.
std::string GetShellColumnsText(std::string_view pPath, const std::vector<TShellColumnId>& pColumns,
                                int pHighIndex);
/// Writes a desktop property: E_UNEXPECTED for a path that names nothing,
/// else E_NOINTERFACE (no item here offers a property store). Never raises.
uint32_t SetShellPropertyForPath(std::string_view pPath, const TShellColumnId& pColumn,
                                 const TVariant& pValue);

/// A size with an automatic unit, no decimals and the unit's name: "0
/// Bytes", "1 Byte", "1023 Bytes", "2 KB", "15 MB" ... (1024 per step,
/// rounded to the nearest whole unit). Pure.
std::string FormatDefaultSize(uint64_t pSize);

} // namespace norvane
