/*
 * Answers one column for one path and turns the answer into display text. GetFileColumnValue sends
 * the program's own columns to a switch over their numbers and the rest to a second routine that
 * knows the volume columns and otherwise asks GetShellPropertyValue, which gives null.
 * GetFileColumnText starts from that same value, so both agree on what a column holds, and adds
 * only the formatting. Nothing is cached between calls: each value is worked out anew from the
 * path.
 */
#include "foundation/IOFileInfo.h"

#include "foundation/Exceptions.h"
#include "foundation/FileTypeMasks.h"
#include "foundation/HashUtils.h"
#include "foundation/IOFiles.h"
#include "foundation/IOFilesMetadata.h"
#include "foundation/PathRules.h"
#include "foundation/PathUtils.h"
#include "foundation/SecurityAccessControl.h"
#include "foundation/SecurityUser.h"
#include "foundation/StringUtils.h"
#include "foundation/Version.h"
#include "platform/Diagnostics.h"
#include "platform/FileMetadata.h"
#include "platform/FileSystem.h"

#include <cmath>
#include <fmt/format.h>
#include <optional>

namespace norvane {

namespace {

// Adjacent literals join without a separator, so each has to end with ";" unless the next one
// continues the pattern, as "*." and "olb;" do. Some endings, such as "*.dic", are also in
// kDocuments; the two lists serve different columns, so the overlap does no harm.
constexpr std::string_view kProgramAndSystemFiles =
    "*.0058;*.005b;*.005e;*.0096;*.1031;*.acm;*.ax;*.bin;*.bpl;*.cjstyles;*.cnv;*.com;*.cpl;*.dat;"
    "*.de;*.dic;*.dll*;*.drv;*.ds;*.dub;*.e32;*.efi;*.exe;*.fae;*.fil;*.flt;*.flt_1031;*.fon;*.fpi;"
    "*.fr;*.gsp;*.hxi;*.hxs;*.ico;*.iec;*.ime;*.ja;*.lex;*.lnk;*.msstyles;*.mui*;*.node;*.ocx;*."
    "olb;"
    "*.old;*.otf;*.prearm;*.pyd;*.r0;*.rbf;*.rc;*.res*;*.rll*;*.rs;*.sam;*.scr;*.sfx;*.svn-base;"
    "*.svndll;*.svnexe;*.sys;*.tlb;*.tmp;*.tsp;*.ttc;*.ttf;*.vdm;*.w10;*.winmd;*.x64;*.x86;*.xll*;";
constexpr std::string_view kDocuments =
    "*.123;*.book;*.dic;*.doc;*.doc?;*.dot;*.dot?;*.fm;*.frx;*.lex;*.lwp;*.mde;*.mdt;*.mpp;*.mwp;"
    "*.nk2;*.odp;*.odt;*.odm;*.one*;*.pdf;*.pip;*.pot;*.potx;*.pps;*.ppt;*.ppt?;*.pwi;*.pub;*.rtf;"
    "*.sam;*.thmx;*.vdx;*.vsd;*.vsdx;*.vss;*.vst;*.vsx;*.wk?;*.xla;*.xlam;*.xlk;*.xls;*.xls?;*.xlt;"
    "*.xlt?";
// Appended directly to kDocuments, which ends without a separator. Without the leading ";" its
// last pattern and "*.eml" would run together as "*.xlt?*.eml".
constexpr std::string_view kAuthoredExtras = ";*.eml;*.exe;*.dll;*.msi";

// Tells GetFileColumnText which numbers are byte counts. Some of them, such as vt_Wasted and the
// size changes, have no case in OwnColumnValue; they arrive as null and are left to
// FormatVariantForColumn.
bool IsSizeColumn(uint32_t pViewType) {
  using namespace ViewType;
  switch (pViewType) {
  case vt_Size:
  case vt_Allocated:
  case vt_Wasted:
  case vt_CDSize:
  case vt_AverageFileSize:
  case vt_ADS:
  case vt_SizeChange:
  case vt_SizeChangeLastWeek:
  case vt_SizeChangeLastMonth:
    return true;
  default:
    return false;
  }
}

// The trailing delimiter goes first, so that a folder given as "/srv/data/" yields "data" and not
// an empty name.
std::string FileNameOf(std::string_view pPath) {
  return TPath::ExtractFileName(TPath::ExcludeTrailingPathDelimiter(pPath));
}

std::string FolderPartOf(std::string_view pPath) {
  try {
    return TPath::ExtractFilePath(TPath::ExcludeTrailingPathDelimiter(pPath));
  } catch (const EInvalidArgumentValue&) {
    return {}; // a root has no folder part
  }
}

std::string DisplayPathOf(std::string_view pPath) {
  return TPath::IsRooted(pPath) ? std::string(pPath) : TPath::MakeCanonic(pPath);
}

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. "é" is the
// bytes C3 A9: C3 counts, A9 does not, so the result is 1. The text is not checked for being valid
// UTF-8.
size_t CodePoints(std::string_view pText) {
  size_t count = 0;
  for (const unsigned char c : pText)
    count += (c & 0xC0) != 0x80;
  return count;
}

// A file time of 0 stands for no date and becomes null; converted, it would show up as a real day.
TVariant LocalDate(int64_t pFileTime) {
  if (pFileTime == 0)
    return TVariant::Null();
  return TVariant::FromDate(TVellFileTime(pFileTime).ToLocalDateTime());
}

// The file type's name without the desktop's type registry: "<EXT> File" as
// the desktop calls types it does not know.
std::string FileTypeName(std::string_view pPath) {
  // The root test comes before the folder test, because a root is a directory too and would
  // otherwise be called a file folder.
  if (IsDriveRootPath(pPath))
    return Translate("Drive");
  // A failed status is no error here: the path is then named by its extension alone, so a missing
  // "a.txt" still gives "TXT File".
  TFileStatus status;
  if (!GetFileStatus(pPath, true, status).Failed() && status.IsDirectory())
    return Translate("File folder");
  std::string extension = TPath::ExtractFileExtension(pPath, 32);
  // The extension carries its dot, so a length of 1 is a bare dot with nothing to name the type
  // by.
  if (extension.size() <= 1)
    return Translate("File");
  return fmt::format("{} {}", UpperCase(extension.substr(1)), Translate("File"));
}

// An unreadable file gives an empty text and a line in the debug log, so the two checksum columns
// hold text in either case. Only EOSError is caught; other exceptions reach the caller.
std::string HashText(std::string_view pPath, THashType pType) {
  try {
    return THashUtils::Calculate(pPath, pType, true);
  } catch (const EOSError& error) {
    DebugLog(fmt::format("No checksum of {}: {}", pPath, error.what()));
    return {};
  }
}

// Has a value only for items whose name is itself a SID. The prefix test sorts out ordinary names
// before the parser runs, and a name that merely starts like a SID fails in StringToSid and gives
// null. The account lookup may raise EOSError, which is logged and also ends as null.
TVariant Description(std::string_view pPath) {
  const std::string name = FileNameOf(pPath);
  if (!StartsWithText(name, "S-1"))
    return TVariant::Null(); // the desktop's title and comment have no value here
  std::optional<TSid> sid;
  if (!StringToSid(sid, name) || !sid)
    return TVariant::Null();
  try {
    return TVariant::FromString(
        fmt::format("{}: {}", Translate("Translated SID"), SidToUserName(&*sid)));
  } catch (const EOSError& error) {
    DebugLog(fmt::format("SID of {} not translated: {}", name, error.what()));
    return TVariant::Null();
  }
}

// Expects a number from ViewType, not a property number of another column format. The cases differ
// in how they report a missing value: some give null, others an empty text, so a caller must be
// ready for both.
TVariant OwnColumnValue(std::string_view pPath, uint32_t pViewType) {
  using namespace ViewType;
  switch (pViewType) {
  case vt_Name:
    return TVariant::FromString(FileNameOf(pPath));
  case vt_DisplayPath:
    return TVariant::FromString(DisplayPathOf(pPath));
  case vt_Size:
  case vt_Allocated:
  case vt_Attributes: {
    TFileStatus status;
    if (GetFileStatus(pPath, false, status).Failed())
      return TVariant::Null();
    // Attributes are answered before the folder test because they are valid for folders as well;
    // only the two sizes are forced to 0 there.
    if (pViewType == vt_Attributes)
      return TVariant::FromInt(status.Attributes);
    if (status.IsDirectory())
      return TVariant::FromInt(0);
    return TVariant::FromInt(
        static_cast<int64_t>(pViewType == vt_Size ? status.Size : status.AllocatedSize));
  }
  case vt_CDSize: {
    const int64_t size = GetSizeNT(pPath, false);
    if (size == cNoSize)
      return TVariant::Null();
    // Rounds up to whole 2048-byte sectors: 5000 / 2048 is 2, plus 1 gives 3 sectors or 6144
    // bytes, while 4096 divides evenly and stays. The cNoSize test has to come first, or the
    // marker would be rounded like a size.
    return TVariant::FromInt(size % 2048 == 0 ? size : (size / 2048 + 1) * 2048);
  }
  case vt_Files:
    return TVariant::FromInt(1);
  case vt_LastChange:
  case vt_LastAccess:
  case vt_CreationDate:
    try {
      return LocalDate(GetFileInfoColumnValue(pPath, static_cast<int>(pViewType)));
    } catch (const EOSError&) {
      return TVariant::Null(); // a missing or unreadable file has no dates
    }
  case vt_Owner:
    return TVariant::FromString(GetFileOwnerText(pPath));
  case vt_FileType:
    return TVariant::FromString(FileTypeName(pPath));
  case vt_Extension:
    return TVariant::FromString(TPath::ExtractFileExtension(pPath, 32));
  case vt_DisplayPathWithoutName:
  case vt_PathWithoutName:
    return TVariant::FromString(FolderPartOf(pPath));
  // The share of the size saved on disk, in percent: 10000 bytes occupying 4096 give 100 - 40.96 =
  // 59.04, so 59. A small file often occupies more than its size, which makes the rate negative;
  // anything below 1 is reported as 0.
  case vt_CompressionRate: {
    const int64_t size = GetSizeNT(pPath, false);
    if (size == cNoSize)
      return TVariant::Null();
    // An empty file ends here, which also keeps the division below from dividing by zero.
    if (size < 1)
      return TVariant::FromInt(0);
    const int64_t allocated = GetAllocatedSizeOfPath(pPath, false);
    if (allocated == cNoSize)
      return TVariant::Null();
    // nearbyint rounds halves to the even neighbour in the default mode.
    const double rate =
        std::nearbyint(100.0 - static_cast<double>(allocated) / static_cast<double>(size) * 100.0);
    return TVariant::FromInt(rate < 1 ? 0 : static_cast<int64_t>(rate));
  }
  case vt_Version: {
    const std::string name = FileNameOf(pPath);
    // A name without an extension is asked for a version too, since the masks could not recognise
    // a program by it.
    if (TPath::ExtractFileExtension(name).empty() ||
        MatchesExtensionMask(name, kProgramAndSystemFiles))
      return TVariant::FromString(TVersion::GetFileInfo(TFileInfoKey::fiFileVersion, pPath));
    return TVariant::FromString(""); // documents: the desktop's version property has no value here
  }
  case vt_Hardlinks: {
    const int32_t count = GetHardLinkCount(pPath, -1);
    return count < 0 ? TVariant::Null() : TVariant::FromInt(count);
  }
  case vt_ADS:
    return TVariant::FromInt(static_cast<int64_t>(GetAlternateStreamsSize(pPath)));
  case vt_MD5:
    return TVariant::FromString(HashText(pPath, THashType::ht_md5));
  case vt_SHA256:
    return TVariant::FromString(HashText(pPath, THashType::ht_sha256));
  case vt_UserFullName:
  case vt_UserComment: {
    const std::string owner = GetFileOwnerText(pPath);
    // GetFileOwnerText can return a message starting with "Error: " in place of a name. It must
    // not be looked up as an account, so these columns stay empty, while vt_Owner shows the
    // message itself.
    if (owner.empty() || owner.starts_with("Error: "))
      return TVariant::FromString("");
    return TVariant::FromString(pViewType == vt_UserFullName ? TUser::GetUserFullName(owner)
                                                             : TUser::GetUserComment(owner));
  }
  case vt_OfficeAuthor:
  case vt_OfficeLastSaveDate: {
    const std::string name = FileNameOf(pPath);
    // The mask decides which files are asked at all. As GetShellPropertyValue gives null for every
    // path, both ways currently end in null.
    if (MatchesExtensionMask(name, std::string(kDocuments) + std::string(kAuthoredExtras)))
      return GetShellPropertyValue(pPath, OwnColumn(pViewType));
    return TVariant::Null();
  }
  case vt_PathLength:
    // Measures the path exactly as passed in, in characters and not bytes; it is not made
    // canonical first.
    return TVariant::FromInt(static_cast<int64_t>(CodePoints(pPath)));
  case vt_LinkTarget:
    return TVariant::FromString(ResolvePathTarget(pPath, true, false));
  case vt_FRN:
    try {
      return TVariant::FromUInt(GetFileIndex(pPath));
    } catch (const EOSError&) {
      return TVariant::Null(); // no identifier of a file that cannot be read
    }
  case vt_Description:
    return Description(pPath);
  case vt_OwnerSID:
    return TVariant::FromString(GetFileOwnerSidString(pPath));
  case vt_EffectiveFullPath: {
    std::string target = ResolvePathTarget(pPath, true, false);
    // ResolvePathTarget gives an empty text when it has no target. This column then falls back to
    // the path itself, whereas vt_LinkTarget leaves the empty text.
    return TVariant::FromString(target.empty() ? DisplayPathOf(pPath) : target);
  }
  case vt_DirLevelAbsolute:
    // The delimiter has to match the style of the path, because depth is counted by it.
    return TVariant::FromInt(TPath::GetDepth(pPath, IsNativePath(pPath) ? "/" : "\\"));
  case vt_NameWithoutExtension:
    return TVariant::FromString(TPath::RemoveFileExtension(pPath));
  case vt_PathDelimiter:
    return TVariant::FromString(IsNativePath(pPath) ? "/" : "\\");
  case vt_Permissions:
    return TVariant::FromString(TFileSecurity::GetPermissions(pPath, TAclInheritance::aiAll));
  case vt_InheritPermissions:
    return TVariant::FromString(
        TFileSecurity::GetPermissions(pPath, TAclInheritance::aiInheritedOnly));
  case vt_OwnPermissions:
    return TVariant::FromString(
        TFileSecurity::GetPermissions(pPath, TAclInheritance::aiNonInheritedOnly));
  case vt_Error:
  case vt_ErrorCode:
  case vt_ImageIndex: // no system image list below the user interface
  default:
    return TVariant::Null();
  }
}

TVariant OtherColumnValue(std::string_view pPath, const TShellColumnId& pColumn) {
  // Format and property number must both match, since numbers repeat between formats: 2 is free
  // space here but vt_Size among the program's own columns. An unknown number in either format
  // falls through to GetShellPropertyValue.
  const bool volumeSpace =
      pColumn.FormatId == cVolumeSpaceFormatId &&
      (pColumn.PropertyId == cVolumeFreeSpaceId || pColumn.PropertyId == cVolumeCapacityId);
  const bool driveColumn =
      pColumn.FormatId == cDriveColumnsFormatId &&
      (pColumn.PropertyId == cDriveClusterSizeId || pColumn.PropertyId == cDriveFileSystemId ||
       pColumn.PropertyId == cDriveVolumeNameId);
  if (volumeSpace || driveColumn) {
    TVolumeInformation info;
    if (GetVolumeInformationOfPath(pPath, info).Failed())
      return TVariant::Null();
    if (pColumn.FormatId == cVolumeSpaceFormatId)
      return TVariant::FromInt(static_cast<int64_t>(
          pColumn.PropertyId == cVolumeFreeSpaceId ? info.FreeBytes : info.TotalBytes));
    if (pColumn.PropertyId == cDriveClusterSizeId)
      return TVariant::FromInt(static_cast<int64_t>(info.ClusterSize));
    return TVariant::FromString(pColumn.PropertyId == cDriveFileSystemId ? info.FileSystemName
                                                                         : info.VolumeName);
  }
  if (pColumn.FormatId == cItemIdListFormatId && pColumn.PropertyId == cItemIdListId)
    return TVariant::Null(); // item id lists belong to the shell layer
  return GetShellPropertyValue(pPath, pColumn);
}

} // namespace

TVariant GetFileColumnValue(std::string_view pPath, const TShellColumnId& pColumn) {
  if (pPath.empty() || pPath == "\\")
    return TVariant::Null();
  // This test must precede any use of PropertyId, which has its ViewType meaning only for the
  // program's own columns.
  if (TShellColumnIdHelper::IsMetaDataColumn(pColumn))
    return OwnColumnValue(pPath, pColumn.PropertyId);
  return OtherColumnValue(pPath, pColumn);
}

std::string GetFileColumnText(std::string_view pPath, const TShellColumnId& pColumn) {
  const TVariant value = GetFileColumnValue(pPath, pColumn);
  const bool own = TShellColumnIdHelper::IsMetaDataColumn(pColumn);
  if (own && IsSizeColumn(pColumn.PropertyId)) {
    // Negative values are left to FormatVariantForColumn. Cast to unsigned, -1 would wrap to the
    // largest 64-bit number and be shown as "16 EB".
    if (value.Kind() == TVariant::TKind::vkInteger && value.AsInt() >= 0)
      return FormatDefaultSize(static_cast<uint64_t>(value.AsInt()));
    if (value.Kind() == TVariant::TKind::vkUInt64)
      return FormatDefaultSize(value.AsUInt());
  }
  std::string text = FormatVariantForColumn(value, pColumn);
  return own ? text : ReplaceInvisibleChars(text, "");
}

TVariant GetShellPropertyValue(std::string_view, const TShellColumnId&) {
  return TVariant::Null();
}

std::string GetShellColumnsText(std::string_view, const std::vector<TShellColumnId>&, int) {
  return {};
}

uint32_t SetShellPropertyForPath(std::string_view pPath, const TShellColumnId&, const TVariant&) {
  // The status serves only to tell whether the path names something; nothing is written in either
  // case.
  TFileStatus status;
  if (pPath.empty() || GetFileStatus(pPath, false, status).Failed())
    return E_UNEXPECTED;
  return E_NOINTERFACE;
}

// From 1024 on, the value is rounded to a whole unit with halves going up: 1536 bytes are 1.5 KB
// and give "2 KB". 1048575 bytes are 1023.999 KB, which would round to 1024, so the loop moves on
// to "1 MB". It stops at the last unit, which is enough: the largest 64-bit size gives "16 EB".
std::string FormatDefaultSize(uint64_t pSize) {
  if (pSize < 1024)
    return fmt::format("{} {}", pSize, pSize == 1 ? Translate("Byte") : Translate("Bytes"));
  // Index 0 is KB, not bytes, because value has already been divided once when the loop starts.
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(pSize) / 1024.0;
  size_t unit = 0;
  // A value that rounds up to 1024 is shown in the next unit.
  while (std::round(value) >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{} {}", static_cast<uint64_t>(std::round(value)), kUnits[unit]);
}

} // namespace norvane
