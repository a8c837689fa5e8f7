/*
 * Holds a fixed table of property descriptions with lookups by key and by name, and answers
 * questions about paths, drives and sizes. The first lookup builds two hash indexes that point
 * into the table; neither changes afterwards. The free-space query and the drive authenticator are
 * replaceable hooks shared by all threads: they are copied under one mutex and called after it is
 * released. A drive check runs the query, may hand a failure to the authenticator, and then runs
 * the query again. PathExists sends drive roots through that check and looks up the status of
 * other paths, while the syntax helpers decide from the text alone.
 */
#include "shell/ColumnCatalogue.h"

#include "concurrency/Core.h"
#include "foundation/NaturalOrder.h"
#include "foundation/PathRules.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "platform/FileMetadata.h"
#include "platform/FileSystem.h"
#include "platform/Locale.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <mutex>
#include <unordered_map>

namespace norvane {

std::string_view EnumTypeName(TPropertySource) {
  return "TPropertySource";
}
std::string_view EnumIdentifier(TPropertySource pValue) {
  // There is no default case, so a compiler that checks enum switches can point out a newly added
  // source without a name here. A value outside the enum falls through to the empty view below.
  switch (pValue) {
  case TPropertySource::psFileSystem:
    return "psFileSystem";
  case TPropertySource::psVolume:
    return "psVolume";
  case TPropertySource::psFileType:
    return "psFileType";
  case TPropertySource::psContent:
    return "psContent";
  case TPropertySource::psNone:
    return "psNone";
  }
  return {};
}

// --- The property table ----------------------------------------------------------

namespace {

using C = TShellColumns;
using D = TPropertyDisplayType;
using S = TPropertySource;

// The keys of the catalogue with the names the desktop's property system
// gives them. Keys that two catalogue entries share (FreeSize and
// Volume_FreeSpace) appear once. The program's own drive column
// (VellDriveListFreePercentage) is described by the column provider.
const std::array kDescriptions{
    TPropertyDescription{C::Name(), "System.ItemNameDisplay", "Name", D::pdtString,
                         S::psFileSystem},
    TPropertyDescription{C::StorageType(), "System.ItemTypeText", "Type", D::pdtString,
                         S::psFileType},
    TPropertyDescription{C::Size(), "System.Size", "Size", D::pdtNumber, S::psFileSystem},
    TPropertyDescription{C::ElementType(), "System.ItemType", "Item type", D::pdtString,
                         S::psFileType},
    TPropertyDescription{C::WriteTime(), "System.DateModified", "Date modified", D::pdtDateTime,
                         S::psFileSystem},
    TPropertyDescription{C::CreateTime(), "System.DateCreated", "Date created", D::pdtDateTime,
                         S::psFileSystem},
    TPropertyDescription{C::AccessTime(), "System.DateAccessed", "Date accessed", D::pdtDateTime,
                         S::psFileSystem},
    TPropertyDescription{C::ItemDate(), "System.ItemDate", "Date", D::pdtDateTime, S::psFileSystem},
    TPropertyDescription{C::Attributes(), "System.FileAttributes", "Attributes", D::pdtString,
                         S::psFileSystem},
    TPropertyDescription{C::ParentFolder(), "System.ItemFolderPathDisplay", "Folder path",
                         D::pdtString, S::psFileSystem},
    TPropertyDescription{C::FullCapacity(), "System.Capacity", "Total size", D::pdtNumber,
                         S::psVolume},
    TPropertyDescription{C::FreeSize(), "System.FreeSpace", "Free space", D::pdtNumber,
                         S::psVolume},
    TPropertyDescription{C::FileSystem(), "System.Volume.FileSystem", "File system", D::pdtString,
                         S::psVolume},
    TPropertyDescription{C::NetworkLocation(), "System.NetworkLocation", "Network location",
                         D::pdtString, S::psVolume},
    TPropertyDescription{C::Author(), "System.Author", "Authors", D::pdtString, S::psContent},
    TPropertyDescription{C::SaveTime(), "System.Document.DateSaved", "Date last saved",
                         D::pdtDateTime, S::psContent},
    TPropertyDescription{C::ContentCreated(), "System.Document.DateCreated", "Content created",
                         D::pdtDateTime, S::psContent},
    TPropertyDescription{C::LastSavedBy(), "System.Document.LastAuthor", "Last saved by",
                         D::pdtString, S::psContent},
    TPropertyDescription{C::LastPrinted(), "System.Document.DatePrinted", "Date last printed",
                         D::pdtDateTime, S::psContent},
    TPropertyDescription{C::Owner(), "System.FileOwner", "Owner", D::pdtString, S::psFileSystem},
    TPropertyDescription{C::Title(), "System.Title", "Title", D::pdtString, S::psContent},
    TPropertyDescription{C::Keywords(), "System.Keywords", "Tags", D::pdtString, S::psContent},
    TPropertyDescription{C::Comment(), "System.Comment", "Comments", D::pdtString, S::psContent},
    TPropertyDescription{C::FileDescription(), "System.FileDescription", "File description",
                         D::pdtString, S::psNone},
    TPropertyDescription{C::FileExtension(), "System.FileExtension", "File extension", D::pdtString,
                         S::psFileSystem},
    TPropertyDescription{C::Path(), "System.ParsingPath", "Path", D::pdtString, S::psFileSystem},
    TPropertyDescription{C::FromAddress(), "System.Message.FromAddress", "From address",
                         D::pdtString, S::psNone},
    TPropertyDescription{C::FromName(), "System.Message.FromName", "From", D::pdtString, S::psNone},
    TPropertyDescription{C::ToAddresses(), "System.Message.ToAddress", "To address", D::pdtString,
                         S::psNone},
    TPropertyDescription{C::ToName(), "System.Message.ToName", "To", D::pdtString, S::psNone},
    TPropertyDescription{C::BccName(), "System.Message.BccName", "BCC", D::pdtString, S::psNone},
    TPropertyDescription{C::CcName(), "System.Message.CcName", "CC", D::pdtString, S::psNone},
    TPropertyDescription{C::DateSend(), "System.Message.DateSent", "Date sent", D::pdtDateTime,
                         S::psNone},
    TPropertyDescription{C::DateReceived(), "System.Message.DateReceived", "Date received",
                         D::pdtDateTime, S::psNone},
    TPropertyDescription{C::HasAttachments(), "System.Message.HasAttachments", "Has attachments",
                         D::pdtBoolean, S::psNone},
    TPropertyDescription{C::Store(), "System.Message.Store", "Store", D::pdtString, S::psNone},
    TPropertyDescription{C::AttachmentNames(), "System.Message.AttachmentNames", "Attachments",
                         D::pdtString, S::psNone},
    TPropertyDescription{C::ConversationID(), "System.Message.ConversationID", "Conversation ID",
                         D::pdtString, S::psNone},
    TPropertyDescription{C::Subject(), "System.Subject", "Subject", D::pdtString, S::psContent},
    TPropertyDescription{C::CcAddress(), "System.Message.CcAddress", "CC address", D::pdtString,
                         S::psNone},
    TPropertyDescription{C::BCcAddress(), "System.Message.BccAddress", "BCC address", D::pdtString,
                         S::psNone},
    TPropertyDescription{C::ThumbnailLargeUri(), "System.ThumbnailLargeUri", "Thumbnail",
                         D::pdtString, S::psNone},
    TPropertyDescription{C::Media_Copyright(), "System.Copyright", "Copyright", D::pdtString,
                         S::psContent},
    TPropertyDescription{C::Media_Rating(), "System.Rating", "Rating", D::pdtNumber, S::psContent},
    TPropertyDescription{C::Image_BitDepth(), "System.Image.BitDepth", "Bit depth", D::pdtNumber,
                         S::psContent},
    TPropertyDescription{C::Image_Dimensions(), "System.Image.Dimensions", "Dimensions",
                         D::pdtString, S::psContent},
    TPropertyDescription{C::Image_HorizontalResolution(), "System.Image.HorizontalResolution",
                         "Horizontal resolution", D::pdtNumber, S::psContent},
    TPropertyDescription{C::Image_HorizontalSize(), "System.Image.HorizontalSize", "Width",
                         D::pdtNumber, S::psContent},
    TPropertyDescription{C::Image_VerticalResolution(), "System.Image.VerticalResolution",
                         "Vertical resolution", D::pdtNumber, S::psContent},
    TPropertyDescription{C::Image_VerticalSize(), "System.Image.VerticalSize", "Height",
                         D::pdtNumber, S::psContent},
    TPropertyDescription{TShellColumnId{TGuid{"{14B81DA1-0135-4D31-96D9-6CBFC9671A99}"}, 259},
                         "System.Image.Compression", "Compression", D::pdtEnumerated, S::psContent},
    TPropertyDescription{C::Photo_DateTaken(), "System.Photo.DateTaken", "Date taken",
                         D::pdtDateTime, S::psContent},
    TPropertyDescription{C::Photo_CameraModel(), "System.Photo.CameraModel", "Camera model",
                         D::pdtString, S::psContent},
    TPropertyDescription{C::Photo_CameraManufacturer(), "System.Photo.CameraManufacturer",
                         "Camera maker", D::pdtString, S::psContent},
    TPropertyDescription{C::Photo_Aperture(), "System.Photo.Aperture", "Aperture", D::pdtNumber,
                         S::psContent},
    TPropertyDescription{C::Photo_Event(), "System.Photo.Event", "Event", D::pdtString,
                         S::psContent},
    TPropertyDescription{C::Photo_ExposureTime(), "System.Photo.ExposureTime", "Exposure time",
                         D::pdtNumber, S::psContent},
    TPropertyDescription{C::Photo_ExposureProgram(), "System.Photo.ExposureProgram",
                         "Exposure program", D::pdtEnumerated, S::psContent},
    TPropertyDescription{C::Photo_FNumber(), "System.Photo.FNumber", "F-stop", D::pdtNumber,
                         S::psContent},
    TPropertyDescription{C::Photo_Flash(), "System.Photo.Flash", "Flash mode", D::pdtEnumerated,
                         S::psContent},
    TPropertyDescription{C::Photo_FocalLength(), "System.Photo.FocalLength", "Focal length",
                         D::pdtNumber, S::psContent},
    TPropertyDescription{C::Photo_ISOSpeed(), "System.Photo.ISOSpeed", "ISO speed", D::pdtNumber,
                         S::psContent},
    TPropertyDescription{C::Photo_Orientation(), "System.Photo.Orientation", "Orientation",
                         D::pdtEnumerated, S::psContent},
    TPropertyDescription{C::Photo_OrientationText(), "System.Photo.OrientationText",
                         "Orientation text", D::pdtString, S::psContent},
    TPropertyDescription{C::Photo_ShutterSpeed(), "System.Photo.ShutterSpeed", "Shutter speed",
                         D::pdtNumber, S::psContent},
    TPropertyDescription{C::Photo_ExifVersion(), "System.Photo.ExifVersion", "EXIF version",
                         D::pdtString, S::psContent},
    TPropertyDescription{C::Media_Publisher(), "System.Media.Publisher", "Publisher", D::pdtString,
                         S::psContent},
    TPropertyDescription{C::Media_Composer(), "System.Music.Composer", "Composers", D::pdtString,
                         S::psContent},
    TPropertyDescription{C::Audio_EncodingBitrate(), "System.Audio.EncodingBitrate", "Bit rate",
                         D::pdtNumber, S::psContent},
    TPropertyDescription{C::Audio_SampleRate(), "System.Audio.SampleRate", "Sample rate",
                         D::pdtNumber, S::psContent},
    TPropertyDescription{C::Media_Duration(), "System.Media.Duration", "Length", D::pdtNumber,
                         S::psContent},
    TPropertyDescription{C::Music_Media_Year(), "System.Media.Year", "Year", D::pdtNumber,
                         S::psContent},
    TPropertyDescription{C::Music_AlbumArtist(), "System.Music.AlbumArtist", "Album artist",
                         D::pdtString, S::psContent},
    TPropertyDescription{C::Music_AlbumTitle(), "System.Music.AlbumTitle", "Album", D::pdtString,
                         S::psContent},
    TPropertyDescription{C::Music_Artist(), "System.Music.Artist", "Contributing artists",
                         D::pdtString, S::psContent},
    TPropertyDescription{C::Music_BeatsPerMinute(), "System.Music.BeatsPerMinute",
                         "Beats-per-minute", D::pdtString, S::psContent},
    TPropertyDescription{C::Music_Genre(), "System.Music.Genre", "Genre", D::pdtString,
                         S::psContent},
    TPropertyDescription{C::Music_Lyrics(), "System.Music.Lyrics", "Lyrics", D::pdtString,
                         S::psContent},
    TPropertyDescription{C::Music_Mood(), "System.Music.Mood", "Mood", D::pdtString, S::psContent},
    TPropertyDescription{C::Music_TrackNumber(), "System.Music.TrackNumber", "#", D::pdtNumber,
                         S::psContent},
    TPropertyDescription{C::FileVersion(), "System.FileVersion", "File version", D::pdtString,
                         S::psNone},
    TPropertyDescription{C::ProductVersion(), "System.Software.ProductVersion", "Product version",
                         D::pdtString, S::psNone},
    TPropertyDescription{C::ProductName(), "System.Software.ProductName", "Product name",
                         D::pdtString, S::psNone},
    TPropertyDescription{C::InternalName(), "System.InternalName", "Internal name", D::pdtString,
                         S::psNone},
    TPropertyDescription{C::ShortcutTarget(), "System.Link.TargetParsingPath", "Target",
                         D::pdtString, S::psFileSystem},
    TPropertyDescription{C::StorageProviderUIStatus(), "System.StorageProviderUIStatus", "Status",
                         D::pdtString, S::psNone},
    TPropertyDescription{C::StorageProviderState(), "System.StorageProviderState", "Availability",
                         D::pdtEnumerated, S::psNone},
    TPropertyDescription{C::SearchSummary(), "System.Search.AutoSummary", "Summary", D::pdtString,
                         S::psContent},
};

// Many columns share a format id and differ only in the property id, so the property id must
// spread the entries. The multiplier is odd, so with a 64-bit size_t two different property ids
// under one format id cannot produce the same hash.
struct TColumnIdHash {
  size_t operator()(const TShellColumnId& pKey) const noexcept {
    return std::hash<TGuid>()(pKey.FormatId) ^ (size_t{pKey.PropertyId} * 0x9E3779B97F4A7C15ull);
  }
};

// Must stay paired with TTextEqual: names that compare equal have to hash equal, or a lookup of
// "system.size" would search the wrong bucket and miss "System.Size". Change the case rule in both
// or in neither.
struct TTextHash {
  size_t operator()(std::string_view pText) const noexcept { return HashTextIgnoreCase(pText); }
};
struct TTextEqual {
  bool operator()(std::string_view pA, std::string_view pB) const noexcept {
    return SameText(pA, pB);
  }
};

// Owns no descriptions. The mapped pointers refer to elements of kDescriptions and the keys of
// ByName are views of their CanonicalName, which works because the table is constant and lives as
// long as the program.
struct TIndexes {
  std::unordered_map<TShellColumnId, const TPropertyDescription*, TColumnIdHash> ByKey;
  std::unordered_map<std::string_view, const TPropertyDescription*, TTextHash, TTextEqual> ByName;
};

// Built once, on first use (thread-safe static initialisation), never changed.
const TIndexes& Indexes() {
  static const TIndexes indexes = [] {
    TIndexes result;
    // Iterates by reference on purpose: the address of a loop copy would dangle as soon as the
    // iteration ended.
    for (const TPropertyDescription& description : kDescriptions) {
      // emplace keeps the first entry when a key repeats. A second row with the same key or name
      // would still show up in Descriptions() but could not be reached through that index, so new
      // rows need a key and a canonical name of their own.
      result.ByKey.emplace(description.Key, &description);
      result.ByName.emplace(description.CanonicalName, &description);
    }
    return result;
  }();
  return indexes;
}

} // namespace

// The span views the table itself, so it stays valid for the whole run, and the pointers returned
// by the two Find methods point at elements of this same span.
std::span<const TPropertyDescription> TPropertySystem::Descriptions() noexcept {
  return kDescriptions;
}

// Ids are compared by value, so a lookup with Volume_FreeSpace finds the FreeSize row, both being
// property 2 of the same format id. VellDriveListFreePercentage has no row and gives nullptr,
// which callers have to expect.
const TPropertyDescription* TPropertySystem::FindByKey(const TShellColumnId& pKey) noexcept {
  const auto& byKey = Indexes().ByKey;
  const auto found = byKey.find(pKey);
  return found == byKey.end() ? nullptr : found->second;
}

// Matches the whole canonical name, not the display name: "SYSTEM.SIZE" finds the row, plain
// "Size" does not. The argument is only used during the call, so a temporary string is fine.
const TPropertyDescription* TPropertySystem::FindByName(std::string_view pName) noexcept {
  const auto& byName = Indexes().ByName;
  const auto found = byName.find(pName);
  return found == byName.end() ? nullptr : found->second;
}

// Resolved on the first call and then cached, whatever the result was. The table row for this
// property spells out its GUID and 259 instead of calling this method, because the name is
// resolved through that very table and the call would be circular.
TShellColumnId TShellColumns::Image_Compression() {
  static const TShellColumnId id = TShellColumnIdText::FromString("System.Image.Compression");
  return id;
}

// --- Special folders --------------------------------------------------------------

std::string GetSpecialFolderPath(TVellShellFolder pFolder) {
  // The folder's own location wins; the switch below is reached only when the platform layer has
  // none.
  std::string path = TSpecialFolders::GetSpecialFolderPath(pFolder);
  if (!path.empty())
    return path;
  // Falls back exactly one step, from an x86 folder to its plain counterpart. If that one has no
  // path either, the caller gets an empty string, as for every other folder without a path.
  switch (pFolder) {
  case TVellShellFolder::SF_PROGRAM_FILESX86:
    return TSpecialFolders::GetSpecialFolderPath(TVellShellFolder::SF_PROGRAM_FILES);
  case TVellShellFolder::SF_PROGRAM_FILES_COMMONX86:
    return TSpecialFolders::GetSpecialFolderPath(TVellShellFolder::SF_PROGRAM_FILES_COMMON);
  case TVellShellFolder::SF_SYSTEMX86:
    return TSpecialFolders::GetSpecialFolderPath(TVellShellFolder::SF_SYSTEM);
  default:
    return path;
  }
}

// --- Paths and drives --------------------------------------------------------------

namespace {

// Protects the two function objects, not the calls made through them. Readers copy a hook under
// the lock and call the copy after releasing it, so a call may still be running, or about to
// start, when a setter has already returned. Whatever a hook captures must outlive such late
// calls.
std::mutex gHooksLock;
TDriveAuthenticator gAuthenticator; // Guarded by gHooksLock.
TFreeSpaceQuery gFreeSpaceQuery;    // Guarded by gHooksLock.

// The default behind QueryFreeSpace. On failure the two outputs keep the values the caller gave
// them, so callers must look at the error before using them.
TLastError FileSystemFreeSpace(std::string_view pRoot, uint64_t& pTotal, uint64_t& pFree) {
  TVolumeInformation info;
  const TLastError error = GetVolumeInformationOfPath(pRoot, info);
  if (!error.Failed()) {
    pTotal = info.TotalBytes;
    pFree = info.FreeBytes;
  }
  return error;
}

// The single way to ask for free space, so an installed query affects both IsDriveAccessible and
// GetDiskSpace.
TLastError QueryFreeSpace(std::string_view pRoot, uint64_t& pTotal, uint64_t& pFree) {
  TFreeSpaceQuery query;
  {
    // The inner block ends the lock before the query runs. A query can block for long on a network
    // drive, and one that called SetFreeSpaceQuery itself would deadlock on this non-recursive
    // mutex if it were still held.
    std::lock_guard lock(gHooksLock);
    query = gFreeSpaceQuery;
  }
  return query ? query(pRoot, pTotal, pFree) : FileSystemFreeSpace(pRoot, pTotal, pFree);
}

// Restores the thread's last error when the check ends, on every path.
class TKeepLastError {
public:
  TKeepLastError() : fCode(GetLastError()) {}
  ~TKeepLastError() { SetLastError(fCode); }
  // A copy would restore the same code a second time, at the end of its own lifetime, and could
  // overwrite an error set in between.
  TKeepLastError(const TKeepLastError&) = delete;
  TKeepLastError& operator=(const TKeepLastError&) = delete;

private:
  uint32_t fCode;
};

// The drive part with a trailing delimiter; the path itself when it has none.
std::string DriveRootOf(std::string_view pPath) {
  std::string drive = TPath::GetDrive(pPath);
  return drive.empty() ? std::string(pPath) : drive;
}

constexpr uint32_t kLockedVolume = 0x80310000u;

// Selects the failures after which a log-on or an unlock may make the drive reachable. "Path not
// found" and "network path not found" are among them, so a missing share also leads to the
// authenticator. Any other code ends the check without asking.
bool MayAuthenticate(uint32_t pCode) {
  switch (pCode) {
  case ERROR_LOGON_FAILURE:
  case 1920: // ERROR_CANT_ACCESS_FILE
  case kLockedVolume:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_BAD_NETPATH:
  case ERROR_ACCESS_DENIED:
    return true;
  default:
    return false;
  }
}

// Compares the complete type name with regard to case, which is why "nfs" and "nfs4" are separate
// entries and a bare "fuse" does not match. A type that is not listed makes IsNetworkPath answer
// false for its mounts.
bool IsNetworkFileSystem(std::string_view pType) {
  static constexpr std::array<std::string_view, 16> kTypes{
      "nfs",       "nfs4",          "cifs", "smb3",       "smbfs",       "ncpfs", "afs",
      "ceph",      "glusterfs",     "9p",   "fuse.sshfs", "fuse.rclone", "davfs", "fuse.davfs2",
      "fuse.s3fs", "fuse.glusterfs"};
  return std::find(kTypes.begin(), kTypes.end(), pType) != kTypes.end();
}

} // namespace

// An empty function is a valid argument and removes the hook; IsDriveAccessible then reports a
// failed drive as not accessible without asking anyone.
void SetDriveAuthenticator(TDriveAuthenticator pAuthenticator) {
  std::lock_guard lock(gHooksLock);
  gAuthenticator = std::move(pAuthenticator);
}

// With an empty function QueryFreeSpace goes back to the volume information of the file system.
void SetFreeSpaceQuery(TFreeSpaceQuery pQuery) {
  std::lock_guard lock(gHooksLock);
  gFreeSpaceQuery = std::move(pQuery);
}

// Runs at most two queries with at most one authentication between them. For example, error 5
// (access denied) asks the authenticator and, if that returns true, repeats the query; a code
// outside MayAuthenticate returns false after the first query.
bool IsDriveAccessible(std::string_view pPath, bool pInteractive) {
  if (TPathListRules::IsUncServer(pPath))
    return true;
  // Has to be constructed before the first query, since it saves the code that is current at this
  // point. Its destructor then covers each return below, including the one after the authenticator
  // has run.
  TKeepLastError keep;
  const std::string root = DriveRootOf(pPath);
  uint64_t total = 0;
  uint64_t free = 0;
  const TLastError error = QueryFreeSpace(root, total, free);
  if (!error.Failed())
    return true;
  if (!MayAuthenticate(error.Code))
    return false;
  TDriveAuthenticator authenticator;
  {
    // Copied under the lock and called outside it: the authenticator may wait for the user, and
    // other threads must be able to use the hooks meanwhile.
    std::lock_guard lock(gHooksLock);
    authenticator = gAuthenticator;
  }
  // Without anyone to log on or unlock the drive it stays unreachable,
  // whatever the failure was (a failed log-on included).
  if (!authenticator || !authenticator(pPath, pInteractive))
    return false;
  // The second query has the last word. An authenticator that reports success while the drive
  // still does not answer leads to false, and it is not asked again.
  return !QueryFreeSpace(root, total, free).Failed();
}

bool PathExists(std::string_view pPath) {
  if (pPath.empty())
    return false;
  // A drive root is judged by whether its drive answers, which can involve the authenticator.
  // Interaction is requested only on the main thread; on other threads the authenticator receives
  // false for pInteractive.
  if (IsDriveRootPath(pPath))
    return IsDriveAccessible(pPath, IsMainThread());
  TFileStatus status;
  // The trailing separator must go first: with "link/" the system would resolve the link, while
  // "link" names the link itself. A link whose target is gone therefore still exists here.
  return !GetFileStatus(RemoveTrailingSeparator(pPath), false, status).Failed();
}

// Looks at the text only, so a path that passes need not exist. The emptiness test has to precede
// front(), which is undefined on an empty view.
bool IsFileSystemPathSyntax(std::string_view pPath) {
  return TPathUtils::StartsWithDriveLetter(pPath) || TPathListRules::IsUNCPath(pPath) ||
         TPathListRules::IsUncServer(pPath) || (!pPath.empty() && pPath.front() == '/');
}

bool HasProtocolPrefix(std::string_view pPath) {
  // Needed because such a path carries a drive colon further in: in "\\?\C:\x" the text before the
  // colon is "\\?\C", five characters, which would otherwise count as a protocol.
  if (pPath.starts_with(cLongPathPrefix))
    return false;
  const size_t colon = pPath.find(':');
  if (colon == std::string_view::npos || colon < 2)
    return false;
  std::string_view prefix = pPath.substr(0, colon);
  // Handles two kinds of quoting. In "\"ftp\":" both quotes stand before the colon; when the whole
  // path is quoted only the opening one does. Without this step a quoted drive path could gain
  // length from its quote: "\"C:\x\"" is reduced to "C" here and correctly fails the test below.
  if (prefix.size() >= 2 && prefix.front() == '"' && prefix.back() == '"')
    prefix = prefix.substr(1, prefix.size() - 2);
  else if (!prefix.empty() && prefix.front() == '"')
    prefix.remove_prefix(1);
  return CharCount(prefix) > 2;
}

bool IsSearchMsPath(std::string_view pPath) {
  std::string_view text = pPath;
  // The quotes come off before the blanks, so "' search-ms:x'" matches, whereas a blank in front
  // of the opening quote keeps the quotes in place and the text does not match. A lone quote is
  // not taken as a pair.
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
    text = text.substr(1, text.size() - 2);
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  return StartsWithText(text, "search-ms:");
}

bool IsNetworkPath(std::string_view pPath) {
  if (TPathListRules::IsUNCPath(pPath) || TPathListRules::IsUncServer(pPath))
    return true;
  // The text tests come first, so the volume lookup, which touches the file system, is made only
  // for native paths that are not virtual disk paths.
  if (!IsNativePath(pPath) || IsVDiskPath(pPath))
    return false;
  TVolumeInformation info;
  // A failed lookup counts as "not a network path", so false can also mean that the volume could
  // not be determined.
  return !GetVolumeInformationOfPath(pPath, info).Failed() &&
         IsNetworkFileSystem(info.FileSystemName);
}

bool IsPathSeparatorAt(std::string_view pText, size_t pIndex) {
  // The lower bound must be tested first, because 0 - 1 wraps around in size_t. For "a/b", index 2
  // reads the "/" and gives true; 0 and 4 lie outside and give false.
  return pIndex >= 1 && pIndex <= pText.size() &&
         (pText[pIndex - 1] == '\\' || pText[pIndex - 1] == '/');
}

// Removes one delimiter, not a run: "/a//" becomes "/a/". Which characters count depends on the
// kind of path, so a native name that ends in "\" keeps it. An empty path is returned before
// back() could be called on it.
std::string RemoveTrailingSeparator(std::string_view pPath) {
  if (pPath.empty() || pPath == "/" || !IsDelimiterIn(pPath, pPath.back()))
    return std::string(pPath);
  return std::string(pPath.substr(0, pPath.size() - 1));
}

int64_t FindDataFileSize(const TFindData& pEntry) {
  return static_cast<int64_t>(pEntry.Size);
}

// Keeps "missing" and "no size" apart: -1 when there is no entry, 0 for a folder. FormatFileSize
// turns the first into an empty text and the second into "0 bytes".
int64_t GetFileSizeOfPath(std::string_view pPath) {
  TFileStatus status;
  if (pPath.empty() || GetFileStatus(RemoveTrailingSeparator(pPath), false, status).Failed())
    return -1;
  // A folder's entry carries no size, as in a folder listing.
  return status.IsDirectory() ? 0 : static_cast<int64_t>(status.Size);
}

// Passes the path as given rather than its drive root, and does not consult the authenticator. The
// thread's last error is set on both outcomes, in contrast to IsDriveAccessible, which preserves
// it.
bool GetDiskSpace(std::string_view pPath, int64_t& pTotal, int64_t& pFree) {
  uint64_t total = 0;
  uint64_t free = 0;
  const TLastError error = pPath.empty() ? TLastError::FromCode(ERROR_PATH_NOT_FOUND)
                                         : QueryFreeSpace(pPath, total, free);
  if (error.Failed()) {
    pTotal = -1;
    pFree = -1;
    SetLastError(error.Code);
    return false;
  }
  // A plain cast would turn values above INT64_MAX negative; UINT64_MAX would become -1, the very
  // value that signals failure.
  const auto clamp = [](uint64_t pValue) {
    return static_cast<int64_t>(std::min<uint64_t>(pValue, INT64_MAX));
  };
  pTotal = clamp(total);
  pFree = clamp(free);
  SetLastError(ERROR_SUCCESS);
  return true;
}

std::string FormatFileSize(int64_t pSize, bool pInKB) {
  if (pSize < 0)
    return {};
  // The shared pointer is held until the return so that the separators used further down stay
  // valid and come from one consistent set of settings.
  const std::shared_ptr<const TFormatSettings> settings = GetFormatSettings();
  const auto size = static_cast<uint64_t>(pSize);
  if (pInKB) {
    // Rounds up, so a file that is not empty never shows as 0 KB: 1 byte gives 1, 1024 give 1,
    // 1025 give 2.
    const uint64_t kilobytes = size / 1024 + (size % 1024 != 0 ? 1 : 0);
    return FormatWithThousands(static_cast<int64_t>(kilobytes), settings->ThousandSeparator) + " KB";
  }
  if (size < 1024)
    return fmt::format("{} bytes", size);
  static constexpr std::array<std::string_view, 6> kUnits{"KB", "MB", "GB", "TB", "PB", "EB"};
  size_t unit = 0;
  uint64_t scale = 1024;
  // Keeps scale equal to 1024 to the power of unit + 1, and the first condition stops at the last
  // unit. 1,048,575 bytes stay at "1023 KB", since 1,048,575 / 1024 is 1023; one byte more moves
  // on to "1.00 MB".
  while (unit + 1 < kUnits.size() && size / scale >= 1024) {
    scale *= 1024;
    ++unit;
  }
  // Three significant digits, cut rather than rounded (a size never shows
  // more than it is); whole numbers from 1000 to 1023 keep all four digits.
  const uint64_t whole = size / scale;
  const uint64_t rest = size % scale;
  // Gives two decimals below 10, one below 100 and none above. For 1,270,000 bytes whole is 1 and
  // rest is 221,424; 221,424 * 100 / 1,048,576 cuts to 21, which gives "1.21 MB".
  int decimals = whole < 10 ? 2 : whole < 100 ? 1 : 0;
  uint64_t fraction = 0;
  if (decimals > 0) {
    // Since rest is smaller than scale, the fraction stays below factor and cannot carry over into
    // the whole number.
    const uint64_t factor = decimals == 2 ? 100 : 10;
    // rest / scale * factor without overflow: scale is at most 2^60.
    fraction = static_cast<uint64_t>((static_cast<unsigned __int128>(rest) * factor) / scale);
  }
  if (decimals == 0)
    return fmt::format("{} {}", whole, kUnits[unit]);
  // The nested width pads the fraction with zeros to the number of decimals. 1075 bytes give whole
  // 1 and fraction 4, which must read "1.04 KB"; without the padding it would read "1.4 KB".
  return fmt::format("{}{}{:0{}} {}", whole, settings->DecimalSeparator, fraction, decimals,
                     kUnits[unit]);
}

// A result of 0 does not mean identical texts: names that differ only in case compare equal. A
// sort that needs one fixed order for such names must add its own tie-break.
int CompareTextLogical(std::string_view pA, std::string_view pB) {
  return CompareTextNaturalIgnoringTies(pA, pB);
}

} // namespace norvane
