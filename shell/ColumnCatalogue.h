// The catalogue of well-known column ids with the fixed property table that
// names them (what a Linux desktop can answer about a file, a folder or a
// volume), and the path, drive and size helpers the whole program calls:
// special folders, accessibility of drives, free space, size texts.
#pragma once

#include "foundation/ShellColumnId.h"
#include "platform/ErrorCodes.h"
#include "platform/SpecialFolders.h"
#include "shell/ShellTypes.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace norvane {

// --- The property table ----------------------------------------------------------

/// Where the value of a property comes from on this desktop.
enum class TPropertySource : uint8_t {
  /// The file's own status (statx): names, sizes, dates, attributes, owner, path.
  psFileSystem,
  /// The file system that holds it (statvfs and the mount table).
  psVolume,
  /// The type database (shared-mime-info) by name.
  psFileType,
  /// The file's content, read by a format library (images, media, documents).
  psContent,
  /// Nothing here answers it (mail stores, cloud providers, Windows files):
  /// the column exists for stored settings and stays empty.
  psNone
};
std::string_view EnumTypeName(TPropertySource);
std::string_view EnumIdentifier(TPropertySource pValue);

/// One property the desktop can name.
struct TPropertyDescription {
  TShellColumnId Key;
  /// "System.Size" style; unique without regard to case.
  std::string_view CanonicalName;
  /// The English display name ("Size").
  std::string_view DisplayName;
  TPropertyDisplayType DisplayType = TPropertyDisplayType::pdtString;
  TPropertySource Source = TPropertySource::psNone;
};

/// The fixed table in place of the desktop's property-description registry.
/// Every key of the catalogue below is in it except the invalid id, custom
/// ids and VellDriveListFreePercentage (a column of the program's own).
/// Immutable: thread-safe.
class TPropertySystem {
public:
  /// Every description, in catalogue order, each key once.
  static std::span<const TPropertyDescription> Descriptions() noexcept;
  /// The description of the key; nullptr when there is none.
  static const TPropertyDescription* FindByKey(const TShellColumnId& pKey) noexcept;
  /// The description whose canonical name equals pName without regard to
  /// case; nullptr when there is none.
  static const TPropertyDescription* FindByName(std::string_view pName) noexcept;
};

// --- The catalogue -----------------------------------------------------------------

/// The format id of the shell layer's custom columns.
inline constexpr TGuid cCustomColumnFormatId{"{4D91EDC5-E746-417F-8005-102A96A266C2}"};

/// The well-known column ids (static members only). Volume_FreeSpace is the
/// same id as FreeSize and Volume_TotalSpace the same as FullCapacity.
class TShellColumns {
public:
  TShellColumns() = delete;

  /// A custom column: cCustomColumnFormatId with any property id.
  static constexpr TShellColumnId CreateCustomId(uint32_t p_Pid) {
    return {cCustomColumnFormatId, p_Pid};
  }
  /// True exactly when the format id is cCustomColumnFormatId.
  static constexpr bool IsCustomColumnId(const TShellColumnId& pColumn) {
    return pColumn.FormatId == cCustomColumnFormatId;
  }

#define NORVANE_COLUMN(Name, Guid, Pid)                                                            \
  static constexpr TShellColumnId Name() {                                                         \
    return {TGuid{Guid}, Pid};                                                                     \
  }

  NORVANE_COLUMN(Name, "{B725F130-47EF-101A-A5F1-02608C9EEBAC}", 10)
  NORVANE_COLUMN(StorageType, "{B725F130-47EF-101A-A5F1-02608C9EEBAC}", 4)
  NORVANE_COLUMN(Size, "{B725F130-47EF-101A-A5F1-02608C9EEBAC}", 12)
  NORVANE_COLUMN(ElementType, "{28636AA6-953D-11D2-B5D6-00C04FD918D0}", 11)
  NORVANE_COLUMN(WriteTime, "{B725F130-47EF-101A-A5F1-02608C9EEBAC}", 14)
  NORVANE_COLUMN(CreateTime, "{B725F130-47EF-101A-A5F1-02608C9EEBAC}", 15)
  NORVANE_COLUMN(AccessTime, "{B725F130-47EF-101A-A5F1-02608C9EEBAC}", 16)
  NORVANE_COLUMN(ItemDate, "{F7DB74B4-4287-4103-AFBA-F1B13DCD75CF}", 100)
  NORVANE_COLUMN(Attributes, "{B725F130-47EF-101A-A5F1-02608C9EEBAC}", 13)
  NORVANE_COLUMN(ParentFolder, "{E3E0584C-B788-4A5A-BB20-7F5A44C9ACDD}", 6)
  NORVANE_COLUMN(FullCapacity, "{9B174B35-40FF-11D2-A27E-00C04FC30871}", 3)
  NORVANE_COLUMN(FreeSize, "{9B174B35-40FF-11D2-A27E-00C04FC30871}", 2)
  NORVANE_COLUMN(FileSystem, "{9B174B35-40FF-11D2-A27E-00C04FC30871}", 4)
  NORVANE_COLUMN(NetworkLocation, "{28636AA6-953D-11D2-B5D6-00C04FD918D0}", 4)
  NORVANE_COLUMN(Author, "{F29F85E0-4FF9-1068-AB91-08002B27B3D9}", 4)
  NORVANE_COLUMN(SaveTime, "{F29F85E0-4FF9-1068-AB91-08002B27B3D9}", 13)
  NORVANE_COLUMN(ContentCreated, "{F29F85E0-4FF9-1068-AB91-08002B27B3D9}", 12)
  NORVANE_COLUMN(LastSavedBy, "{F29F85E0-4FF9-1068-AB91-08002B27B3D9}", 8)
  NORVANE_COLUMN(LastPrinted, "{F29F85E0-4FF9-1068-AB91-08002B27B3D9}", 11)
  NORVANE_COLUMN(Owner, "{9B174B33-40FF-11D2-A27E-00C04FC30871}", 4)
  NORVANE_COLUMN(Title, "{F29F85E0-4FF9-1068-AB91-08002B27B3D9}", 2)
  NORVANE_COLUMN(Keywords, "{F29F85E0-4FF9-1068-AB91-08002B27B3D9}", 5)
  NORVANE_COLUMN(Comment, "{F29F85E0-4FF9-1068-AB91-08002B27B3D9}", 6)
  NORVANE_COLUMN(FileDescription, "{0CEF7D53-FA64-11D1-A203-0000F81FEDEE}", 3)
  NORVANE_COLUMN(FileExtension, "{E4F10A3C-49E6-405D-8288-A23BD4EEAA6C}", 100)
  NORVANE_COLUMN(Path, "{28636AA6-953D-11D2-B5D6-00C04FD918D0}", 30)
  static constexpr TShellColumnId Invalid() {
    return {};
  }
  NORVANE_COLUMN(VellDriveListFreePercentage, "{F00DFA49-BAE7-47EA-8A4A-722D0E703962}", 2)
  NORVANE_COLUMN(FromAddress, "{E3E0584C-B788-4A5A-BB20-7F5A44C9ACDD}", 13)
  NORVANE_COLUMN(FromName, "{E3E0584C-B788-4A5A-BB20-7F5A44C9ACDD}", 14)
  NORVANE_COLUMN(ToAddresses, "{E3E0584C-B788-4A5A-BB20-7F5A44C9ACDD}", 16)
  NORVANE_COLUMN(ToName, "{E3E0584C-B788-4A5A-BB20-7F5A44C9ACDD}", 17)
  NORVANE_COLUMN(BccName, "{E3E0584C-B788-4A5A-BB20-7F5A44C9ACDD}", 3)
  NORVANE_COLUMN(CcName, "{E3E0584C-B788-4A5A-BB20-7F5A44C9ACDD}", 5)
  NORVANE_COLUMN(DateSend, "{E3E0584C-B788-4A5A-BB20-7F5A44C9ACDD}", 19)
  NORVANE_COLUMN(DateReceived, "{E3E0584C-B788-4A5A-BB20-7F5A44C9ACDD}", 20)
  NORVANE_COLUMN(HasAttachments, "{9C1FCF74-2D97-41BA-B4AE-CB2E3661A6E4}", 8)
  NORVANE_COLUMN(Store, "{E3E0584C-B788-4A5A-BB20-7F5A44C9ACDD}", 15)
  NORVANE_COLUMN(AttachmentNames, "{E3E0584C-B788-4A5A-BB20-7F5A44C9ACDD}", 21)
  NORVANE_COLUMN(ConversationID, "{DC8F80BD-AF1E-4289-85B6-3DFC1B493992}", 100)
  NORVANE_COLUMN(Subject, "{F29F85E0-4FF9-1068-AB91-08002B27B3D9}", 3)
  NORVANE_COLUMN(CcAddress, "{E3E0584C-B788-4A5A-BB20-7F5A44C9ACDD}", 4)
  NORVANE_COLUMN(BCcAddress, "{E3E0584C-B788-4A5A-BB20-7F5A44C9ACDD}", 2)
  NORVANE_COLUMN(Volume_FreeSpace, "{9B174B35-40FF-11D2-A27E-00C04FC30871}", 2)
  NORVANE_COLUMN(Volume_TotalSpace, "{9B174B35-40FF-11D2-A27E-00C04FC30871}", 3)
  NORVANE_COLUMN(ThumbnailLargeUri, "{64440492-4C8B-11D1-8B70-080036B11A03}", 48)
  NORVANE_COLUMN(Media_Copyright, "{64440492-4C8B-11D1-8B70-080036B11A03}", 11)
  NORVANE_COLUMN(Media_Rating, "{64440492-4C8B-11D1-8B70-080036B11A03}", 9)
  NORVANE_COLUMN(Image_BitDepth, "{6444048F-4C8B-11D1-8B70-080036B11A03}", 7)
  NORVANE_COLUMN(Image_Dimensions, "{6444048F-4C8B-11D1-8B70-080036B11A03}", 13)
  NORVANE_COLUMN(Image_HorizontalResolution, "{6444048F-4C8B-11D1-8B70-080036B11A03}", 5)
  NORVANE_COLUMN(Image_HorizontalSize, "{6444048F-4C8B-11D1-8B70-080036B11A03}", 3)
  NORVANE_COLUMN(Image_VerticalResolution, "{6444048F-4C8B-11D1-8B70-080036B11A03}", 6)
  NORVANE_COLUMN(Image_VerticalSize, "{6444048F-4C8B-11D1-8B70-080036B11A03}", 4)
  /// Resolved by its canonical name "System.Image.Compression" through the
  /// property table; the invalid id where the table does not name it.
  static TShellColumnId Image_Compression();
  NORVANE_COLUMN(Photo_DateTaken, "{14B81DA1-0135-4D31-96D9-6CBFC9671A99}", 36867)
  NORVANE_COLUMN(Photo_CameraModel, "{14B81DA1-0135-4D31-96D9-6CBFC9671A99}", 272)
  NORVANE_COLUMN(Photo_CameraManufacturer, "{14B81DA1-0135-4D31-96D9-6CBFC9671A99}", 271)
  NORVANE_COLUMN(Photo_Aperture, "{14B81DA1-0135-4D31-96D9-6CBFC9671A99}", 37378)
  NORVANE_COLUMN(Photo_Event, "{14B81DA1-0135-4D31-96D9-6CBFC9671A99}", 18248)
  NORVANE_COLUMN(Photo_ExposureTime, "{14B81DA1-0135-4D31-96D9-6CBFC9671A99}", 33434)
  NORVANE_COLUMN(Photo_ExposureProgram, "{14B81DA1-0135-4D31-96D9-6CBFC9671A99}", 34850)
  NORVANE_COLUMN(Photo_FNumber, "{14B81DA1-0135-4D31-96D9-6CBFC9671A99}", 33437)
  NORVANE_COLUMN(Photo_Flash, "{14B81DA1-0135-4D31-96D9-6CBFC9671A99}", 37385)
  NORVANE_COLUMN(Photo_FocalLength, "{14B81DA1-0135-4D31-96D9-6CBFC9671A99}", 37386)
  NORVANE_COLUMN(Photo_ISOSpeed, "{14B81DA1-0135-4D31-96D9-6CBFC9671A99}", 34855)
  NORVANE_COLUMN(Photo_Orientation, "{14B81DA1-0135-4D31-96D9-6CBFC9671A99}", 274)
  NORVANE_COLUMN(Photo_OrientationText, "{A9EA193C-C511-498A-A06B-58E2776DCC28}", 100)
  NORVANE_COLUMN(Photo_ShutterSpeed, "{14B81DA1-0135-4D31-96D9-6CBFC9671A99}", 37377)
  NORVANE_COLUMN(Photo_ExifVersion, "{D35F743A-EB2E-47F2-A286-844132CB1427}", 100)
  NORVANE_COLUMN(Media_Publisher, "{64440492-4C8B-11D1-8B70-080036B11A03}", 30)
  NORVANE_COLUMN(Media_Composer, "{64440492-4C8B-11D1-8B70-080036B11A03}", 19)
  NORVANE_COLUMN(Audio_EncodingBitrate, "{64440490-4C8B-11D1-8B70-080036B11A03}", 4)
  NORVANE_COLUMN(Audio_SampleRate, "{64440490-4C8B-11D1-8B70-080036B11A03}", 5)
  NORVANE_COLUMN(Media_Duration, "{64440490-4C8B-11D1-8B70-080036B11A03}", 3)
  NORVANE_COLUMN(Music_Media_Year, "{56A3372E-CE9C-11D2-9F0E-006097C686F6}", 5)
  NORVANE_COLUMN(Music_AlbumArtist, "{56A3372E-CE9C-11D2-9F0E-006097C686F6}", 13)
  NORVANE_COLUMN(Music_AlbumTitle, "{56A3372E-CE9C-11D2-9F0E-006097C686F6}", 4)
  NORVANE_COLUMN(Music_Artist, "{56A3372E-CE9C-11D2-9F0E-006097C686F6}", 2)
  NORVANE_COLUMN(Music_BeatsPerMinute, "{56A3372E-CE9C-11D2-9F0E-006097C686F6}", 35)
  NORVANE_COLUMN(Music_Genre, "{56A3372E-CE9C-11D2-9F0E-006097C686F6}", 11)
  NORVANE_COLUMN(Music_Lyrics, "{56A3372E-CE9C-11D2-9F0E-006097C686F6}", 12)
  NORVANE_COLUMN(Music_Mood, "{56A3372E-CE9C-11D2-9F0E-006097C686F6}", 39)
  NORVANE_COLUMN(Music_TrackNumber, "{56A3372E-CE9C-11D2-9F0E-006097C686F6}", 7)
  NORVANE_COLUMN(FileVersion, "{0CEF7D53-FA64-11D1-A203-0000F81FEDEE}", 4)
  NORVANE_COLUMN(ProductVersion, "{0CEF7D53-FA64-11D1-A203-0000F81FEDEE}", 8)
  NORVANE_COLUMN(ProductName, "{0CEF7D53-FA64-11D1-A203-0000F81FEDEE}", 7)
  NORVANE_COLUMN(InternalName, "{0CEF7D53-FA64-11D1-A203-0000F81FEDEE}", 5)
  NORVANE_COLUMN(ShortcutTarget, "{B9B4B3FC-2B51-4A42-B5D8-324146AFCF25}", 2)
  NORVANE_COLUMN(StorageProviderUIStatus, "{E77E90DF-6271-4F5B-834F-2DD1F245DDA4}", 2)
  NORVANE_COLUMN(StorageProviderState, "{E77E90DF-6271-4F5B-834F-2DD1F245DDA4}", 3)
  NORVANE_COLUMN(SearchSummary, "{560C36C0-503A-11CF-BAA1-00004C752A9A}", 2)
#undef NORVANE_COLUMN
};

/// Equal format ids and property ids (the equality of the record).
constexpr bool IsEqualShellColumnId(const TShellColumnId& pA, const TShellColumnId& pB) {
  return pA == pB;
}

// --- Special folders, paths and drives ---------------------------------------------
//
// ExpandPathVariables, IsDriveRootPath, HasFileExtension and SamePath are
// path rules of the foundation (foundation/PathRules.h); the functions
// below add what needs the file system, the mount table or the shell's
// folders.

/// The special folder's path (platform/SpecialFolders.h); the x86 program
/// and system folders fall back to their plain counterparts; empty for a
/// folder that has none here.
std::string GetSpecialFolderPath(TVellShellFolder pFolder);

/// True when the path names an existing entry (a link itself counts) or an
/// accessible drive root. Never raises.
bool PathExists(std::string_view pPath);
/// Starts with a drive letter, is a UNC path or server, or is an absolute
/// native path.
bool IsFileSystemPathSyntax(std::string_view pPath);
/// False for "\\?\" paths; else the first ":" comes after at least two
/// characters and the text before it, without surrounding double quotes,
/// is longer than 2 characters ("ftp:", "vdisk:"; not "C:" nor "ab:").
bool HasProtocolPrefix(std::string_view pPath);
/// After surrounding single quotes and leading blanks are removed, the
/// path starts with "search-ms:" in any letter case.
bool IsSearchMsPath(std::string_view pPath);

/// Asks to log on to or unlock a drive the user cannot reach: true when the
/// drive is reachable afterwards. Installed by the user interface while it
/// shows a window; called on the thread that checks the drive.
using TDriveAuthenticator = std::function<bool(std::string_view pPath, bool pInteractive)>;
/// Installs (or with an empty function removes) the authenticator.
/// Thread-safe.
void SetDriveAuthenticator(TDriveAuthenticator pAuthenticator);

/// The free-space query of a drive root (total bytes and bytes free for the
/// caller). By default the file system's (statvfs); a source of remote
/// drives, or a test, installs its own.
using TFreeSpaceQuery =
    std::function<TLastError(std::string_view pRoot, uint64_t& pTotal, uint64_t& pFree)>;
/// Installs (or with an empty function removes) the query. Thread-safe.
void SetFreeSpaceQuery(TFreeSpaceQuery pQuery);

/// True when the drive of the path answers a free-space query. A UNC server
/// path is accessible. On a log-on failure (1326), "cannot be accessed"
/// (1920), a locked volume (0x80310000), path or network path not found (3,
/// 53) or access denied (5) the installed authenticator is asked and, when
/// it succeeds, the query is repeated; without an authenticator the drive
/// is not accessible (also after a failed log-on). Every other failure: not
/// accessible. Never raises; the thread's last error is left unchanged.
/// Blocking (file system; a network drive can take long).
bool IsDriveAccessible(std::string_view pPath, bool pInteractive);
/// A UNC path or server, or a native path on a network file system (NFS,
/// SMB/CIFS, SSHFS and other FUSE network mounts, by the mount table).
bool IsNetworkPath(std::string_view pPath);
/// The character at the 1-based index is "\" or "/" (false outside the text).
bool IsPathSeparatorAt(std::string_view pText, size_t pIndex);
/// The path without one trailing delimiter ("/" in a native path, "\" or "/"
/// in any other); the native root "/" stays.
std::string RemoveTrailingSeparator(std::string_view pPath);

/// The entry's size as a signed number.
int64_t FindDataFileSize(const TFindData& pEntry);
/// The size of the entry at the path (a link's own size, not followed); -1
/// when nothing is found.
int64_t GetFileSizeOfPath(std::string_view pPath);
/// The size of the file system that holds the path and the bytes free for
/// the caller. On failure both are -1 and the result is false. Blocking.
bool GetDiskSpace(std::string_view pPath, int64_t& pTotal, int64_t& pFree);
/// Empty for a negative size. Else in bytes ("512 bytes") below 1 KB and in
/// the largest binary unit with three significant digits, truncated ("1.21
/// MB", "12.3 GB", "999 KB"); with pInKB the size in whole kilobytes rounded
/// up with thousands separators ("1,235 KB").
std::string FormatFileSize(int64_t pSize, bool pInKB);
/// Logical comparison: the program's natural order without its tie-break
/// (foundation/NaturalOrder.h): runs of digits by value, everything else
/// without regard to case (a2 < a10). Negative, 0 or positive.
int CompareTextLogical(std::string_view pA, std::string_view pB);

} // namespace norvane
