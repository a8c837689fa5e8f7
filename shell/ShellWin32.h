// The shell layer's plain helpers that the item model and the enumerators
// call: the Windows-version flags (no meaning on Linux), the file lists of
// the desktop's clipboard and drag data (text/uri-list), the temporary
// folder, starting a program, the shell's texts, turning a path into an item
// id list, the desktop folder, the display text of property values and the
// volume-GUID form of paths. File masks are foundation/FileMask.h's.
//
// Windows shell services with no counterpart on this desktop are not here:
// resource strings of other modules, the shortcut wizard and posting key
// strokes (the user interface's), bind contexts, volume-GUID paths as items
// (no volume is named so here: such a path gives no item) and the
// count-prefixed clipboard blocks (the desktop hands files over as
// text/uri-list). The libraries of the Windows shell are the user folders of
// the same kind here.
#pragma once

#include "platform/Guid.h"
#include "platform/SpecialFolders.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class IItemIdList;
class TShellPropertyValue;
class TVariant;
struct TShellColumnId;

// ---------------------------------------------------------------------------
// Version flags

/// The three Windows-version flags that decisions of the shell layer and its
/// callers test. They are computed once, on first use, and never change.
/// On Linux none of them has a meaning, so all three are false there: code
/// that branches on them takes its "older system" path (which is the one
/// that needs no Windows 10/11 service).
struct TWindowsVersionFlags {
  /// Windows 8 or newer (major above 6, or 6 with minor 2 or more).
  bool Windows8OrLater = false;
  /// Windows 10 or newer (major 10 or more).
  bool Windows10OrLater = false;
  /// Windows 11: Windows 10 or newer with build 22000 or more.
  bool Windows11 = false;
};

/// The flags of the running system, computed once. Thread-safe.
const TWindowsVersionFlags& GetWindowsVersionFlags() noexcept;
/// Shorthands for the three flags. Thread-safe.
bool IsWindows8OrLater() noexcept;
bool IsWindows10OrLater() noexcept;
bool IsWindows11() noexcept;
/// Windows 10 with a build above 17134; false on Linux. Thread-safe.
bool IsDarkModeSupported() noexcept;

/// Attributes are not 0xFFFFFFFF (the "invalid attributes" value) and have
/// the reparse-point bit 0x400 (symbolic links on Linux). Pure.
constexpr bool IsReparsePointAttribute(uint32_t pAttributes) noexcept {
  return pAttributes != 0xFFFFFFFFu && (pAttributes & 0x400u) != 0;
}

// ---------------------------------------------------------------------------
// Clipboard and drag data

/// The MIME type of a list of URIs (RFC 2483): what the desktop offers for
/// files on the clipboard and in drag and drop.
inline constexpr std::string_view cUriListMimeType = "text/uri-list";
/// GNOME's clipboard format for copied or cut files: "copy" or "cut" on the
/// first line, then file URIs one per line.
inline constexpr std::string_view cGnomeCopiedFilesMimeType = "x-special/gnome-copied-files";

/// An entry of clipboard or drag data that names no local file, and why.
struct TRejectedUri {
  /// 1-based line of the entry in the data.
  size_t Line = 0;
  /// The entry as it was (cut to 256 bytes).
  std::string Text;
  /// Why it was not taken ("not a file URI", "invalid percent escape" ...).
  std::string Reason;
};

/// The local files of clipboard or drag data.
struct TUriListFiles {
  /// Absolute native paths, percent-decoded, in the order of the data.
  std::vector<std::string> FileNames;
  /// Entries that were not taken; never silently dropped.
  std::vector<TRejectedUri> Rejected;
  /// For the GNOME format: the files were cut, not copied.
  bool Cut = false;
};

/// True when the clipboard's offered formats (MIME types) include a file
/// list (text/uri-list or GNOME's copied files). Pure.
bool ClipboardHasFiles(const std::vector<std::string>& pFormats) noexcept;

/// The local files of text/uri-list data, parsed strictly (RFC 2483):
/// lines end in CR LF (a lone LF is accepted too); lines starting with "#"
/// are comments; empty lines are skipped. Each other line must be one URI:
/// a "file:" URI whose host is empty or "localhost" gives its path,
/// percent-decoded (bytes, so names that are not UTF-8 survive). Rejected,
/// with a reason: other schemes, other hosts, a relative path, a query or
/// fragment, blanks or control characters, bytes above 0x7F not escaped, a
/// "%" not followed by two hex digits, an escaped NUL or "/" character that
/// would change the path. Reads only inside pData. Pure; thread-safe.
TUriListFiles GetFileNamesFromUriList(std::string_view pData);

/// The files of GNOME's copied-files data: the first line "copy" or "cut"
/// sets Cut; the rest is read as GetFileNamesFromUriList reads its data. A
/// first line that is neither rejects that line and reads the rest.
TUriListFiles GetFileNamesFromGnomeCopiedFiles(std::string_view pData);

/// The local path of one file URI as GetFileNamesFromUriList takes it; an
/// empty text with the reason in pReason when it is not taken.
std::string FileUriToPath(std::string_view pUri, std::string* pReason = nullptr);

/// The "file://" URI of an absolute native path: every byte outside the
/// unreserved characters and "/" is percent-encoded. Pure.
std::string PathToFileUri(std::string_view pPath);

/// text/uri-list data for the paths (one URI per line, each ending in CR LF).
std::string MakeUriList(const std::vector<std::string>& pPaths);

// ---------------------------------------------------------------------------
// Temporary folder and starting programs

/// The system's temporary folder with a trailing "/": $TMPDIR when it is an
/// absolute path, else "/tmp/". Reads the environment. Thread-safe.
std::string GetTempDir();

/// Starts pFile: an executable file (or a program found on the search path)
/// with pParameters split by the command-line rules; any other file, folder
/// or address is opened with the desktop's default application (xdg-open;
/// pParameters are then not used). The child's input is /dev/null.
/// A path (a name with "/") that does not exist is not started. With pWait
/// the call waits without time limit for the process to end.
/// Returns whether the start succeeded; a failure is written to the debug
/// log with its reason and gives false. Blocking when pWait is true.
/// Thread-safe.
bool ShellExecuteAndWait(std::string_view pFile, std::string_view pParameters, bool pWait);

// ---------------------------------------------------------------------------
// Shell texts

/// The texts of the shell that other subsystems use as captions.
enum class TShellText : uint8_t {
  /// "In Folder": the column of a search result's folder.
  stInFolder,
  /// "New Folder": the name of a new folder.
  stNewFolder,
  /// "Refresh": the command that reads a folder again.
  stRefresh
};
/// The text in the user's language (the program's own catalogue). Thread-safe.
std::string GetShellText(TShellText pText);

/// The part pIndex (from 0) of a text whose parts are separated by "|";
/// pDefault when it has no such part. Pure.
std::string ResourceStringPart(std::string_view pText, int pIndex, std::string_view pDefault);

// ---------------------------------------------------------------------------
// Paths and item id lists

/// The item of a path: an empty path gives "This PC"; two characters with
/// ":" second get a "\"; with pShellFolder the path is a name (or names
/// parted by "/") below that folder, else the whole text is parsed
/// (TVellItemIdList::Parse). nullptr when nothing is found. Never raises.
std::shared_ptr<IItemIdList> ParsePathToItemIdList(const std::shared_ptr<IItemIdList>& pShellFolder,
                                                   std::string_view pPath);
/// The GUID of a path that starts with "\\?\volume{" (letter case
/// ignored): the 38 characters from the "{"; the empty GUID otherwise.
/// Pure. (Linux names no volumes this way; stored paths may still hold it.)
TGuid VolumeGuidFromPath(std::string_view pPath);
/// The desktop, the root of the namespace (the same object every time).
std::shared_ptr<IItemIdList> GetDesktopShellFolder();
/// The folder where saving into a library puts files: the documents,
/// pictures, music, videos or public-share user folder for the library of
/// that kind (TShellSpecialFolders::UserDir); empty for anything else, and
/// for no item or an invalid one.
std::string GetLibraryDefaultSaveFolderPath(TVellShellFolder pLibrary);
std::string GetLibraryDefaultSaveFolderPath(const std::shared_ptr<IItemIdList>& pLibrary);
/// The network resource of a remote item: its "scheme://authority" (the
/// server); empty for any other item.
std::string GetNetworkRemoteName(const std::shared_ptr<IItemIdList>& pItem);

// ---------------------------------------------------------------------------
// Display texts of property values

/// The text a list shows for a value of a column: sizes in kilobytes
/// ("1,235 KB", also below one kilobyte: "1 KB"), dates as the user's local
/// date and time, numbers and texts as they are, empty for no value.
std::string PropVariantToDisplayText(const TShellPropertyValue& pValue,
                                     const TShellColumnId& pColumn);
/// The same for a variant (TShellPropertyValue::FromVariant first).
std::string VariantToDisplayText(const TVariant& pValue, const TShellColumnId& pColumn);

} // namespace norvane
