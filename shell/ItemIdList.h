// Item id lists: the program's handle on one location of the desktop's
// namespace - a file or folder, a mount point under "This PC", a "vdisk:"
// image root, the trash and what lies in it, the network, a remote URL, a
// search-results folder - with its path, display names, parent and
// ancestors, comparison, attributes, special-folder identity, property
// values and commands. Beside it: the special folders of the shell layer
// (the XDG user folders as xdg-user-dir reports them, home, the desktop,
// "This PC", the trash, templates), the search-results folder and the link
// helper (symbolic links and .desktop files of type Link).
//
// The serialized form of an item id list is the program's own and is kept by
// stored view states and settings, so it is byte-stable: the same location
// always gives the same bytes, and bytes read back give the same bytes again.
//
//   list  := id* 0x00 0x00                  (the desktop is the empty list)
//   id    := size:uint16le kind:uint8 payload[size - 3]      (3 <= size)
//
// | kind | payload                                                         |
// |------|-----------------------------------------------------------------|
// | 0x1F | virtual folder: its 16-byte class id (GUID in memory order)     |
// | 0x2F | drive: the mount point, an absolute native path ("/", "/home")  |
// | 0x31 | entry: one name as the kernel returns it (no "/", no NUL)       |
// | 0x41 | "vdisk:" root: the absolute native path of the image file       |
// | 0x51 | remote root: "scheme://authority" (scheme in lower case)        |
// | 0x61 | search folder: the query text                                   |
//
// Structure: the desktop holds virtual folders, entries (the files of the
// desktop folder) and search folders; "This PC" holds drives and "vdisk:"
// roots; the network holds remote roots; the trash holds entries (the names
// in its files/ folder); drives, "vdisk:" roots, remote roots and entries
// hold entries. Any other sequence is damaged data.
//
// A file-system path always becomes "This PC" > the drive "/" > its names,
// whatever is mounted where, so that parsing a path does not depend on the
// mount table; the other mount points appear as drives of "This PC" when it
// is listed, and their children are found through them ([This PC][/home][u]
// and [This PC][/][home][u] name the same folder: equal by display
// comparison, different by exact comparison).
#pragma once

#include "platform/Guid.h"
#include "platform/SpecialFolders.h"
#include "shell/ShellTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// ---------------------------------------------------------------------------
// Attribute bits of items (the shell's SFGAO values)

inline constexpr uint32_t SFGAO_CANCOPY = 0x1;
inline constexpr uint32_t SFGAO_CANMOVE = 0x2;
inline constexpr uint32_t SFGAO_CANLINK = 0x4;
inline constexpr uint32_t SFGAO_STORAGE = 0x8;
inline constexpr uint32_t SFGAO_CANRENAME = 0x10;
inline constexpr uint32_t SFGAO_CANDELETE = 0x20;
inline constexpr uint32_t SFGAO_HASPROPSHEET = 0x40;
inline constexpr uint32_t SFGAO_DROPTARGET = 0x100;
inline constexpr uint32_t SFGAO_SYSTEM = 0x1000;
inline constexpr uint32_t SFGAO_LINK = 0x10000;
inline constexpr uint32_t SFGAO_SHARE = 0x20000;
inline constexpr uint32_t SFGAO_READONLY = 0x40000;
inline constexpr uint32_t SFGAO_HIDDEN = 0x80000;
inline constexpr uint32_t SFGAO_STREAM = 0x400000;
inline constexpr uint32_t SFGAO_STORAGEANCESTOR = 0x800000;
inline constexpr uint32_t SFGAO_REMOVABLE = 0x2000000;
inline constexpr uint32_t SFGAO_BROWSABLE = 0x8000000;
inline constexpr uint32_t SFGAO_FILESYSANCESTOR = 0x10000000;
inline constexpr uint32_t SFGAO_FOLDER = 0x20000000;
inline constexpr uint32_t SFGAO_FILESYSTEM = 0x40000000;
inline constexpr uint32_t SFGAO_HASSUBFOLDER = 0x80000000;

// ---------------------------------------------------------------------------
// The ids of a list

/// The kind byte of one id (see the table at the top of this file).
enum class TItemIdKind : uint8_t {
  idkVirtualFolder = 0x1F,
  idkDrive = 0x2F,
  idkEntry = 0x31,
  idkVDiskRoot = 0x41,
  idkRemoteRoot = 0x51,
  idkSearch = 0x61
};
std::string_view EnumTypeName(TItemIdKind);
std::string_view EnumIdentifier(TItemIdKind pValue);

/// One id of a list: its kind and payload. A value type.
struct TItemId {
  TItemIdKind Kind = TItemIdKind::idkEntry;
  std::string Payload;

  static TItemId VirtualFolder(const TGuid& pClassId);
  static TItemId Drive(std::string_view pMountPoint) {
    return {TItemIdKind::idkDrive, std::string(pMountPoint)};
  }
  static TItemId Entry(std::string_view pName) {
    return {TItemIdKind::idkEntry, std::string(pName)};
  }
  /// The class id of a virtual folder id; the empty GUID for any other id.
  TGuid ClassId() const;
  bool operator==(const TItemId&) const = default;
};

/// The ids of a list, from the desktop down.
using TItemIds = std::vector<TItemId>;

/// The class ids of the virtual folders (their "::{...}" parsing names).
struct TShellClassIds {
  static constexpr TGuid Computer{"{20D04FE0-3AEA-1069-A2D8-08002B30309D}"};
  static constexpr TGuid Network{"{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}"};
  static constexpr TGuid RecycleBin{"{645FF040-5081-101B-9F08-00AA002F954E}"};
};

/// The serialized form of the ids. Raises EInvalidArgumentValue when an id
/// does not fit (a payload longer than 65532 bytes) or breaks a rule of its
/// kind (see CheckItemIds). Pure; thread-safe.
std::string ItemIdsToBytes(const TItemIds& pIds);
/// Reads the serialized form. Every size is checked against the data and
/// every id against the rules of its kind and place, so damaged or hostile
/// data (stored settings, another process) is refused with EVistrelError
/// ERROR_INVALID_DATA (13) and a text that says what is wrong and where;
/// nothing is read outside pBytes. Pure; thread-safe.
TItemIds BytesToItemIds(std::string_view pBytes);
/// Empty when the ids form a valid list, else the reason: an empty or
/// too-long payload, a name with "/" or NUL or that is "." or "..", a mount
/// point or image path that is not absolute or has a trailing "/", a remote
/// root that is not "scheme://authority", an unknown kind, or an id in a
/// place where it cannot stand. Pure.
std::string CheckItemIds(const TItemIds& pIds);

// ---------------------------------------------------------------------------
// The interface

class IItemIdList;
using TItemIdListPtr = std::shared_ptr<IItemIdList>;

/// One location of the namespace. Every operation that yields another item
/// returns a new object. Items made from a path resolve on first need (the
/// path is then checked against the file system); Parse and every
/// constructor are cheap. Thread-safe: resolution and the caches run under
/// the item's lock, so a thread that asks while another resolves waits for
/// the answer instead of seeing the item as invalid.
class IItemIdList : public ICommandInvokable {
public:
  static constexpr TGuid IID{"{A2D3665D-67FB-4EF0-BD8E-BB58150487DF}"};

  /// A new item: these ids followed by those of pItemIdList2 (taken as
  /// relative); without an argument this item itself. An invalid side gives
  /// an invalid item; a combination that breaks the structure rules raises
  /// EVistrelError ERROR_INVALID_DATA.
  virtual TItemIdListPtr Concat(const TItemIdListPtr& pItemIdList2 = nullptr) = 0;
  /// The first pFragments ids (0: the desktop; Depth or more: a copy).
  /// EInvalidArgumentValue "TVellItemIdList.GetStartItemIdList: The paramter
  /// pFragments must be greater or equal 0." for a negative count.
  virtual TItemIdListPtr GetStartItemIdList(int32_t pFragments) = 0;
  /// Without the last id. EVistrelError "Could not get the parent ItemIdList
  /// for invalid ItemIdList: " (invalid item) or "Could not get the parent
  /// ItemIdList for: " (the desktop), each with the debug information.
  virtual TItemIdListPtr GetParent() = 0;
  /// The last id alone (a relative one-id list).
  virtual TItemIdListPtr GetLastPart() = 0;
  /// False without another item, true for the same object. ilcDisplay: two
  /// items with paths (neither the desktop) are equal when the paths are
  /// (trailing separators ignored; native paths case-sensitive); else as
  /// CompareTo. ilcExact: the same ids.
  virtual bool Equals(const TItemIdListPtr& pItemIdList2, TItemIdListComparison pComparison) = 0;
  /// 0 for the same location; -1 without another item; else negative or
  /// positive by the ids (kind, then payload bytes, id by id; a shorter list
  /// that is a start of the other comes first). ilcDisplay decides by the
  /// paths first when both have one.
  virtual int32_t CompareTo(const TItemIdListPtr& pItemIdList2,
                            TItemIdListComparison pComparison) = 0;
  /// The serialized ids, resolving them on first use; nullptr when the item
  /// is invalid. (The name callers know the raw list by.)
  virtual std::shared_ptr<const std::string> WindowsPointer() = 0;
  /// The ids; empty for an invalid item (test IsInvalid first).
  virtual TItemIds Ids() = 0;
  /// The file-system path ("vdisk:" paths for items in an image), or empty
  /// for a location without one. An item made from a path answers the path
  /// text without resolving.
  virtual std::string Path() = 0;
  /// The number of ids; 0 for the desktop and for an invalid item.
  virtual int32_t Depth() = 0;
  virtual bool IsInvalid() = 0;
  /// The special folder the item is, determined on first request (SF_INVALID
  /// for an invalid item).
  virtual TVellShellFolder SpecialFolder() = 0;
  virtual bool IsSpecialFolder(TVellShellFolder pSpecialFolderToCheck) = 0;
  /// The name in one of the display forms. Display forms (dnfNormal,
  /// dnfInFolder, dnfRelativeForAddressBar) are UTF-8: bytes of a name that
  /// are not UTF-8 show as U+FFFD. Parsing forms (dnfRelativeParsing,
  /// dnfAbsoluteParsing, dnfPhysicalPath, dnfPath) keep the bytes, and
  /// Parse(DisplayName(dnfAbsoluteParsing)) finds the item again (the same
  /// ids for every item Parse makes; an item below a drive other than "/"
  /// comes back through "/", equal by display comparison). Empty for an
  /// invalid item (dnfPath and dnfPreferPhysical: its text).
  virtual std::string DisplayName(TItemIdListDisplayNameFormat pDisplayFormat) = 0;
  /// The file-system name: the last element of the path (a drive keeps its
  /// whole mount point); the in-folder parsing name for items without path.
  virtual std::string Name() = 0;
  /// DisplayName(dnfPreferPhysical), or the text the item was made from when
  /// that is empty and longer than one character.
  virtual std::string DisplayPath() = 0;
  /// The item a link (a symbolic link, a .desktop file of type Link) points
  /// to; the item itself otherwise and when the target cannot be had.
  virtual TItemIdListPtr LinkTarget() = 0;
  /// False without a child. True when the child's ids start with these and
  /// are longer (equal ids count only with pAcceptsEquals). Otherwise, with
  /// ilcDisplay and a path here: the child's path lies below it (or equals
  /// it, with pAcceptsEquals).
  virtual bool IsParentOf(const TItemIdListPtr& pChildItemIdList, bool pAcceptsEquals,
                          TItemIdListComparison pComparisonType) = 0;
  /// HasAttributes(SFGAO_FOLDER).
  virtual bool IsFolder() = 0;
  /// False only for a one-id list whose special folder is
  /// SF_FILESYSTEMFOLDER or SF_UNKNOWN (a child id relative to some folder).
  virtual bool IsAbsolute() = 0;
  /// True for the network and what lies in it, for remote roots, for drives
  /// on network file systems and for search folders; false for an invalid
  /// item.
  virtual bool IsSlow() = 0;
  /// The ids (or the invalid mark) have been determined; does not resolve.
  virtual bool IsResolved() = 0;
  /// The attribute bits of pAttributes the item has (SFGAO_*), computed from
  /// the file system for file-system items; 0 for an invalid item.
  /// SFGAO_HASSUBFOLDER reads the folder, so ask for it only when needed.
  virtual uint32_t GetAttributes(uint32_t pAttributes) = 0;
  /// Any bit of pAttributes set. SFGAO_BROWSABLE alone: a valid folder that
  /// is not in the trash.
  virtual bool HasAttributes(uint32_t pAttributes) = 0;
  /// Looks at the location again: false when it no longer exists (the item
  /// stays as it is), true otherwise; the cached path, special folder and
  /// attributes are forgotten.
  virtual bool Reload() = 0;
  /// The value of one property (TShellColumns: name, size, dates,
  /// attributes, type, owner, path, extension, link target, drive space);
  /// empty when the item has none.
  virtual TShellPropertyValue GetPropertyValue(const TShellColumnId& pShellColumnId) = 0;
  /// The display texts of the columns: the first non-empty one with
  /// pFirstOnly, else the non-empty ones joined by "\r\n".
  virtual std::string GetShellInformation(const TShellColumnIdArray& pSHColumns,
                                          bool pFirstOnly) = 0;
  /// Writes a property. Only the dates of file-system items can be written
  /// here (WriteTime and AccessTime; a date is taken as local time);
  /// anything else raises EVistrelError ERROR_NOT_SUPPORTED (50), a failed
  /// write EVistrelError with the system's code.
  virtual void SetPropertyValue(const TShellColumnId& pKey, const TShellPropertyValue& pValue) = 0;
  /// Creates a sub-folder and returns its item. An empty name means "New
  /// Folder" (translated); while the name is taken, " (1)", " (2)" ... are
  /// tried. EVistrelError with the system's code when the folder cannot be
  /// made, ERROR_NOT_SUPPORTED for a location that is no file-system folder.
  virtual TItemIdListPtr CreateNewFolder(std::string_view pNewFolderName) = 0;
  /// Renames the item in its folder (the name must be a plain name: no "/",
  /// not "." or ".."). EVistrelError "Element cannot be renamed" without
  /// SFGAO_CANRENAME; ERROR_ALREADY_EXISTS (183) when the name is taken
  /// (nothing is replaced); the system's code on failure. With pUpdatePidl
  /// the item then stands for the new name.
  virtual void Rename(std::string_view pNewName, bool pUpdatePidl) = 0;
};

/// Carries out the commands an item does not carry out itself (every verb
/// but open, explore, rename, new folder, terminal, delete): the context
/// menus of the user interface install it. Thread: the caller's.
class IItemCommandHandler {
public:
  virtual ~IItemCommandHandler() = default;
  /// True when the command was carried out; false when the handler does not
  /// know it. Failures raise.
  virtual bool InvokeCommand(const TItemIdListPtr& pItem, const TShellCommand& pCommand) = 0;
};
/// Installs the handler (nullptr removes it). Thread-safe.
void SetItemCommandHandler(std::shared_ptr<IItemCommandHandler> pHandler);
std::shared_ptr<IItemCommandHandler> GetItemCommandHandler();

/// The drives of "This PC": mount points, in the order to show them.
using TComputerDrivesQuery = std::function<std::vector<std::string>()>;
/// Installs the query (empty restores the default). The default lists the
/// mount points of the real file systems (platform/MountTable.h: pseudo file
/// systems such as proc, sysfs and cgroup are left out), each once. The
/// enumerators install theirs, so that "This PC" lists what their drive
/// enumerator lists. Thread-safe.
void SetComputerDrivesQuery(TComputerDrivesQuery pQuery);
/// Installs the query of the "vdisk:" roots that "This PC" lists after the
/// drives (the index registers its NTFS images); empty removes it.
/// Thread-safe.
void SetComputerImageRootsQuery(TComputerDrivesQuery pQuery);
/// The drives of "This PC" now, then the "vdisk:" roots of the image query
/// that are not among them. Thread-safe; blocking (reads the mount table).
std::vector<std::string> GetComputerDrives();

// ---------------------------------------------------------------------------
// The implementation

/// An item id list. Created unresolved (from a path text), resolved (ids)
/// or invalid. See IItemIdList for the contract; everything here is
/// thread-safe.
class TVellItemIdList : public TInterfacedObject,
                        public IItemIdList,
                        public IMetaDataFormatter,
                        public IHasDebugInfo {
public:
  /// Resolved from ids (taken as they are; CheckItemIds must accept them,
  /// else EVistrelError ERROR_INVALID_DATA).
  explicit TVellItemIdList(TItemIds pIds);
  /// From a path text, resolved on first need: an empty text gives "This
  /// PC", "\\*" the network; a path keeps its text (a trailing separator
  /// dropped unless the text is a root of at most three characters).
  explicit TVellItemIdList(std::string_view pPath);
  /// An item that is invalid from the start and keeps pText as its path text.
  static std::shared_ptr<TVellItemIdList> CreateInvalid(std::string_view pText);
  /// The ids of a file-system path built from its text alone, without
  /// looking at the file system (the item is valid whether or not the path
  /// exists). A relative or empty text gives an invalid item.
  static std::shared_ptr<TVellItemIdList> CreateSimpleIdList(std::string_view pPath);
  /// A relative list (the ids of a child below some folder, as the folder
  /// engine keeps its current item): only each id's payload rules are
  /// checked (EVistrelError ERROR_INVALID_DATA), not its place.
  static std::shared_ptr<TVellItemIdList> CreateRelative(TItemIds pIds);
  /// From the serialized form (BytesToItemIds: raises on damaged data).
  static std::shared_ptr<TVellItemIdList> LoadFromBytes(std::string_view pBytes);

  /// The shared invalid item of failed lookups (no ids, no text).
  static TItemIdListPtr NullItemIdList();

  /// The item of a text: "" gives the null item; a text in double quotes
  /// loses them; "\\*" the network; a native path "This PC" > "/" > its
  /// names (checked on first need; "." and ".." elements and repeated "/"
  /// are resolved by the text); "file:" URIs their path; "trash:///x",
  /// "computer:///", "network:///" the virtual folders; "::{GUID}" a virtual
  /// folder, optionally followed by "\" or "/" and names inside it; "vdisk:"
  /// paths an image root and the path inside it; "scheme://host/path" a
  /// remote root and its names (percent-decoded); "\\server\share\x" the
  /// remote root "smb://server" and its names. Any other text is read as a
  /// display-name path: its first element a special folder's display name
  /// ("This PC", "Trash", "Documents" ...) and the rest found by name in
  /// that folder (with pCompleteScan also from "This PC" and the desktop).
  /// Never raises: a text that names nothing gives an invalid item that keeps
  /// the text (so Path and DisplayPath still show what was asked for).
  /// Expands no variables and does not make relative texts absolute
  /// (TPathUtils::MakeCanonic first).
  static TItemIdListPtr Parse(std::string_view pPath, bool pCompleteScan = false);

  /// The item of a special folder. Items of SF_DESKTOP and the file-system
  /// folders are cached with pFromCache (the same object every time; see
  /// ResetSpecialFolderCache); "This PC" and Quick Access are made anew each
  /// time. SF_QUICKACCESS gives the SF_LINKS item (Quick Access is a
  /// Windows 10 folder). A value without a location here (SF_CONTROLS,
  /// SF_PRINTERS ..., a user folder that does not exist) and SF_INVALID give
  /// an invalid item; invalid items are not cached.
  static TItemIdListPtr CreateForSpecialFolder(TVellShellFolder pSpecialFolder,
                                               bool pFromCache = true);
  /// The special folder whose in-folder display name (or "::{GUID}" parsing
  /// name) is pDisplayName, ASCII letter case ignored; nullptr for none.
  static TItemIdListPtr CreateForSpecialFolder(std::string_view pDisplayName);
  /// A search-results folder for the query in the scope (TVellSearchFolder).
  static TItemIdListPtr CreateSearchFolder(std::string_view pQuery,
                                           const TItemIdListPtr& pSearchScope);
  /// Forgets the cached special folders and the display-name dictionary,
  /// for when the user's folders changed (user-dirs.dirs, $HOME). Items
  /// handed out before stay valid. Thread-safe.
  static void ResetSpecialFolderCache();

  /// The network folder is the item or lies above it.
  static bool IsNetworkPidl(const TItemIdListPtr& pFullPidl);
  /// False for SF_UNKNOWN, SF_INVALID and a special folder without item;
  /// else that folder's IsParentOf(child, pAcceptsEquals, ilcExact).
  static bool IsParentOf(TVellShellFolder pParentFolder, const TItemIdListPtr& pChildItemIdList,
                         bool pAcceptsEquals);

  /// The serialized form of the item (ItemIdsToBytes of its ids). Raises
  /// EVistrelError ERROR_FILE_NOT_FOUND (2) for an invalid item.
  std::string SaveToBytes();

  // ICommandInvokable. Invalid item: EVistrelError 2 with the path text.
  // saDefault, saOpen: the desktop's default application (xdg-open) for the
  // path or URL; saExplore: the folder, or the folder holding the item;
  // saRename: ENotSupportedException "saRename not supported. Use Rename
  // instead."; saCreateNewFolder: CreateNewFolder(destination);
  // saOpenCommandPrompt: the terminal emulator (/usr/bin/x-terminal-emulator)
  // started with the folder as its working folder, from an argument vector
  // ("Only for file system objects a command promnpt can be opened." without
  // a path); saDeleteNoUndo: the file, link or folder with everything below
  // it removed for good (links are removed, never followed); saBdeUnlock:
  // ERROR_NOT_SUPPORTED. Every other command goes to the installed
  // IItemCommandHandler; without one, or when it does not know the command,
  // EVistrelError ERROR_NOT_SUPPORTED with the verb and DisplayPath.
  void InvokeCommand(const TShellCommand& pCommand) override;

  // IItemIdList
  TItemIdListPtr Concat(const TItemIdListPtr& pItemIdList2 = nullptr) override;
  TItemIdListPtr GetStartItemIdList(int32_t pFragments) override;
  TItemIdListPtr GetParent() override;
  TItemIdListPtr GetLastPart() override;
  bool Equals(const TItemIdListPtr& pItemIdList2, TItemIdListComparison pComparison) override;
  int32_t CompareTo(const TItemIdListPtr& pItemIdList2, TItemIdListComparison pComparison) override;
  std::shared_ptr<const std::string> WindowsPointer() override;
  TItemIds Ids() override;
  std::string Path() override;
  int32_t Depth() override;
  bool IsInvalid() override;
  TVellShellFolder SpecialFolder() override;
  bool IsSpecialFolder(TVellShellFolder pSpecialFolderToCheck) override;
  std::string DisplayName(TItemIdListDisplayNameFormat pDisplayFormat) override;
  std::string Name() override;
  std::string DisplayPath() override;
  TItemIdListPtr LinkTarget() override;
  bool IsParentOf(const TItemIdListPtr& pChildItemIdList, bool pAcceptsEquals,
                  TItemIdListComparison pComparisonType) override;
  bool IsFolder() override;
  bool IsAbsolute() override;
  bool IsSlow() override;
  bool IsResolved() override;
  uint32_t GetAttributes(uint32_t pAttributes) override;
  bool HasAttributes(uint32_t pAttributes) override;
  bool Reload() override;
  TShellPropertyValue GetPropertyValue(const TShellColumnId& pShellColumnId) override;
  std::string GetShellInformation(const TShellColumnIdArray& pSHColumns, bool pFirstOnly) override;
  void SetPropertyValue(const TShellColumnId& pKey, const TShellPropertyValue& pValue) override;
  TItemIdListPtr CreateNewFolder(std::string_view pNewFolderName) override;
  void Rename(std::string_view pNewName, bool pUpdatePidl) override;

  // IMetaDataFormatter
  /// GetShellInformation({column}, true).
  std::string GetFormattedString(const TShellColumnId& pViewType) override;
  /// The property as a 64-bit number (dates as file times); cNoPlainValue
  /// when there is none or it is no number.
  int64_t GetPlainValue(const TShellColumnId& pViewType) override;

  // IHasDebugInfo
  /// "FPath: <text>, fSpecialFolder: <SF_...>, " and "Not Resolved yet",
  /// "Invalid" or "Valid"; Verbose adds ", Depth: n" and the in-folder names
  /// of the ancestors joined by "\".
  std::string GetInfo(TItemIdListInfoLevel pLevel) override;

protected:
  struct TUnresolved {};
  /// An unresolved item over pText (no checks), or an invalid one.
  TVellItemIdList(TUnresolved, std::string pText, bool pInvalid);

  /// Sets the special folder the item is known to be (5.105's factories).
  void SetSpecialFolderValue(TVellShellFolder pValue);

private:
  friend class TVellSearchFolder;
  /// The resolved ids, resolving first; nullptr for an invalid item.
  std::shared_ptr<const TItemIds> Resolved();
  /// Replaces the ids (Rename); forgets the caches.
  void ReplaceIds(TItemIds pIds);
  TItemIdListPtr Self();

  mutable std::mutex fLock;
  /// Guarded by fLock. The resolved ids; nullptr while unresolved or invalid.
  std::shared_ptr<const TItemIds> fIds;
  /// Guarded by fLock. The serialized form of fIds, made on first request.
  std::shared_ptr<const std::string> fBytes;
  /// Guarded by fLock. Resolution has run (fIds null then means invalid).
  bool fResolved = false;
  /// Guarded by fLock. The text the item was made from ("-": none).
  std::string fText = "-";
  /// Guarded by fLock. The special folder; SF_INVALID: not determined yet.
  TVellShellFolder fSpecialFolder = TVellShellFolder::SF_INVALID;
  /// Guarded by fLock. The path computed from the ids, once.
  std::optional<std::string> fPath;
};

/// Static tests on any item.
struct TItemIdListHelper {
  /// An item named "*.zip": true unless pFileSystemOnly; otherwise, with
  /// pFileSystemOnly, sub-folders and (file system or file-system ancestor);
  /// without it, sub-folders.
  static bool HasSubFolders(const TItemIdListPtr& pItemIdList, bool pFileSystemOnly);
  /// A folder that is also a stream (an archive).
  static bool IsFileAndFolder(const TItemIdListPtr& pItemIdList);
  /// No item, or an invalid one.
  static bool IsNullOrInvalid(const TItemIdListPtr& pItemIdList);
};

// ---------------------------------------------------------------------------
// Special folders

/// The shell layer's view of the special folders. Thread-safe as far as the
/// environment is (no thread may change it while another asks).
class TShellSpecialFolders {
public:
  /// A user folder as `xdg-user-dir` reports it: the value of
  /// $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config/user-dirs.dirs)
  /// when the file names the folder; else the environment variable of that
  /// name when it holds an absolute path; else $HOME/Desktop for the
  /// desktop and $HOME for every other folder. Without trailing "/" (except
  /// "/"). Empty when the home folder is unknown.
  static std::string UserDir(TXdgUserDir pDir);
  /// The file-system folder of a special folder: the user folders by
  /// UserDir (SF_DESKTOPDIRECTORY desktop, SF_PERSONAL documents,
  /// SF_MYPICTURES, SF_MY_MUSIC, SF_MY_VIDEOS, SF_DOWNLOADS, SF_TEMPLATES),
  /// SF_PROFILE home, and the other folders as platform/SpecialFolders.h
  /// maps them; empty for one without a folder here (also for the virtual
  /// folders: the trash, "This PC" and the network).
  static std::string FolderPath(TVellShellFolder pFolder);
  /// The trash of the user: $XDG_DATA_HOME/Trash (default
  /// ~/.local/share/Trash), holding files/ and info/.
  static std::string TrashFolder();
};

// ---------------------------------------------------------------------------
// Search folder

/// A search-results folder: the query and the scope it was built for. Its
/// content is what the program's search finds; it has no path and is slow.
class TVellSearchFolder : public TVellItemIdList {
public:
  /// An empty query (after trimming) or a missing or invalid scope gives an
  /// invalid item.
  TVellSearchFolder(std::string_view pQuery, TItemIdListPtr pSearchScope);
  const TItemIdListPtr& SearchScope() const { return fSearchScope; }
  /// The query ("System.Generic.String:" in front when it has no ":").
  const std::string& Query() const { return fQuery; }
  bool IsSlow() override;

private:
  TItemIdListPtr fSearchScope;
  std::string fQuery;
};

// ---------------------------------------------------------------------------
// Links

/// What kind of link a file is.
enum class TShellLinkKind : uint8_t {
  /// A symbolic link.
  lkSymbolicLink,
  /// A .desktop file of type Link (its URL= key names the target).
  lkDesktopLink
};
std::string_view EnumTypeName(TShellLinkKind);
std::string_view EnumIdentifier(TShellLinkKind pValue);

/// A link as read from the file system. A value type.
struct TShellLink {
  TShellLinkKind Kind = TShellLinkKind::lkSymbolicLink;
  /// The link's own path.
  std::string LinkPath;
  /// The target: for a symbolic link the path it leads to (a relative link
  /// made absolute against the link's folder, not resolved further); for a
  /// .desktop link the URL= value ("file:" URIs as paths).
  std::string Target;
  /// The .desktop file's Name= and Icon=; empty for symbolic links.
  std::string Name;
  std::string Icon;
};

/// Reads and writes links. Thread-safe.
struct TShellLinkHelper {
  /// The link at pPath: a symbolic link, or a file named "*.desktop" whose
  /// [Desktop Entry] group has Type=Link and a URL (the file is read only
  /// for that name, at most 64 KB). None for anything else, without opening
  /// other files.
  static std::optional<TShellLink> GetShellLink(std::string_view pPath);
  /// The same for an item with the link attribute.
  static std::optional<TShellLink> GetShellLink(const TItemIdListPtr& pItemIdList);
  /// The item the link stores; nullptr when there is no link or target. The
  /// target's existence is not checked.
  static TItemIdListPtr Resolve(std::string_view pPath);
  static TItemIdListPtr Resolve(const TItemIdListPtr& pSourceItemIdList);
  /// A symbolic link to the source in the folder pDestination, named
  /// pLinkName or, when that is empty, after the source's name; returns its
  /// item. nullptr for an invalid source, an empty destination or a source
  /// without path. EVistrelError with the system's code (183 when the name
  /// is taken: nothing is replaced) when the link cannot be made.
  static TItemIdListPtr AddLinkTo(const TItemIdListPtr& pSourceItemIdList,
                                  std::string_view pDestination, std::string_view pLinkName);
};

} // namespace norvane
