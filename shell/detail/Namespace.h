// The desktop namespace behind the item id lists: what each list of ids
// stands for (a file-system path, a place in the trash, an image, a remote
// URL, a virtual folder), reading texts into ids, and the names, attributes
// and children of every location. Only the shell layer uses it; the public
// surface is shell/ItemIdList.h and shell/Vistrel.h.
#pragma once

#include "platform/FileSystem.h"
#include "shell/ItemIdList.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::detail {

/// What a list of ids stands for.
enum class TLocationKind : uint8_t {
  lkDesktop,
  lkComputer,
  lkNetwork,
  lkTrash,
  /// A virtual folder that has no content here.
  lkOtherVirtual,
  /// A drive of "This PC" (the mount point itself).
  lkDrive,
  /// A file or folder of the file system (also the files of the desktop).
  lkFileSystem,
  /// An item in the trash (a name of its files/ folder, or below it).
  lkTrashEntry,
  lkVDiskRoot,
  lkVDiskEntry,
  lkRemoteRoot,
  lkRemoteEntry,
  lkSearch
};

/// The facts of a location that follow from its ids alone.
struct TLocation {
  TLocationKind Kind = TLocationKind::lkOtherVirtual;
  /// The native path (file system, drive, trash entry, the desktop), the
  /// "vdisk:" path, or empty.
  std::string Path;
  /// The URL of remote locations.
  std::string Url;
};

/// Describes a valid list of ids (CheckItemIds accepted it).
TLocation Describe(const TItemIds& pIds);

/// The ids of a text of the forms Parse reads directly (native paths, file
/// URIs, the virtual-folder URIs and class ids, "vdisk:" paths, remote URLs,
/// UNC paths); nullopt for any other text. Reads the file system only to
/// find the image file of a "vdisk:" path.
std::optional<TItemIds> IdsFromText(std::string_view pText);

/// The ids of an absolute native path, "." and ".." resolved by the text
/// and repeated "/" dropped ("/" alone: "This PC" > "/").
TItemIds IdsFromNativePath(std::string_view pPath);

/// Whether the location exists: file-system and trash items by lstat (a
/// link counts, whether or not its target does); every other kind is there.
bool LocationExists(const TLocation& pLocation);

/// The name of the last id in one of the forms of TItemIdListDisplayNameFormat
/// (dnfNormal, dnfInFolder, dnfRelativeParsing); the desktop for no ids.
std::string LastIdName(const TItemIds& pIds, TItemIdListDisplayNameFormat pFormat);

/// The absolute parsing name: Parse reads it back to an item equal by
/// display comparison (the same ids for every list Parse itself makes).
std::string AbsoluteParsingName(const TItemIds& pIds, const TLocation& pLocation);

/// The attribute bits of pMask that the location has.
uint32_t LocationAttributes(const TItemIds& pIds, const TLocation& pLocation, uint32_t pMask);

/// The name as display text: valid UTF-8 as it is, else each byte that
/// starts no valid sequence as U+FFFD.
std::string DisplayText(std::string_view pName);

/// Percent-encoding of URL paths: every byte outside the unreserved
/// characters and "/" as %XX; the decoding leaves a broken escape as it is.
std::string PercentEncode(std::string_view pText, bool pKeepSlash);
std::string PercentDecode(std::string_view pText);

/// The original name of a trash entry from info/<name>.trashinfo (the last
/// element of its Path= key, decoded); empty when it cannot be read.
std::string TrashOriginalName(std::string_view pTrashName);

/// One child of a listed folder.
struct TChild {
  TItemId Id;
  /// The d_type of a file-system child (DT_UNKNOWN elsewhere).
  unsigned char Type = 0;
};

/// Lists the children of a folder location one at a time, in the order the
/// source yields them (a file-system folder in getdents order). One thread
/// at a time.
class TChildLister {
public:
  /// Opens the listing. A file-system folder that cannot be opened raises
  /// EVistrelError with the system's code and the path; a location without
  /// content lists nothing.
  TChildLister(const TItemIds& pFolder, const TLocation& pLocation);
  /// The next child; false after the last. A read failure in the middle of
  /// a folder raises EVistrelError (the listing is not ended quietly).
  bool Next(TChild& pChild);

private:
  std::vector<TChild> fFixed;
  size_t fFixedPos = 0;
  std::string fFolderPath;
  TFileDescriptor fFd;
  std::unique_ptr<TDirectoryReader> fReader;
};

} // namespace norvane::detail
