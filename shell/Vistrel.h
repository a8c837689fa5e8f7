// TVistrel, the folder engine under the shell lists, trees and several
// enumerators: it stands on one folder of the namespace (shell/ItemIdList.h)
// and on at most one current item in it, enumerates the folder with its
// filter and file-system rules, and answers what the controls ask of the
// current item: attributes, names, type, icon, overlay, column texts and
// values. The commands and context menus that run on its items are built
// on its public state by the menu code; the engine itself starts nothing.
#pragma once

#include "foundation/FileMask.h"
#include "foundation/SysUtilsVariants.h"
#include "platform/Enums.h"
#include "shell/ColumnInfo.h"
#include "shell/ItemIdList.h"
#include "shell/ItemIdListCollection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

namespace detail {
class TChildLister;
}
class IWorkItem;
class TVellShellChangeNotifier;

/// The result of an enumeration step that may run in the background.
enum class TEnumResult : uint8_t { sbnNoMoreItems, sbnOK, sbnAsync };
std::string_view EnumTypeName(TEnumResult);
std::string_view EnumIdentifier(TEnumResult pValue);

/// What the shell controls show; the engine reads soShowNethood,
/// soShowRecycleBin, soShowHidden, soShowFiles and soFileSystemOnly.
enum class TVellShellShowOption : uint8_t {
  soShowNethood,
  soShowRecycleBin,
  soShowErrorMessages,
  soShowHidden,
  soShowFiles,
  soShowContextMenuOnTop,
  soColorCompressed,
  soColorEncrypted,
  soFileSystemOnly,
  soNoFillOnStartup,
  soShowShellNames
};
std::string_view EnumTypeName(TVellShellShowOption);
std::string_view EnumIdentifier(TVellShellShowOption pValue);
using TVellShellShowOptions = TEnumSet<TVellShellShowOption>;

/// The cached answer of HasSubFolders.
enum class THasSubFolders : uint8_t { hsfUnknown, hsfYes, hsfNo };

/// Default column states (the shell's SHCOLSTATE values).
inline constexpr uint32_t SHCOLSTATE_ONBYDEFAULT = 0x10;
inline constexpr uint32_t SHCOLSTATE_HIDDEN = 0x100;

/// The engine. Not thread-safe: one engine belongs to one thread at a time
/// (controls use theirs on the main thread, an enumerator on its thread).
class TVistrel {
public:
  /// No folder, no item, filter "*", error messages shown.
  TVistrel();
  /// The settings, filter and folder of another engine (not its item).
  explicit TVistrel(const TVistrel* pCopyFrom);
  /// AbsoluteItemIdList := the item parsed from the path.
  explicit TVistrel(std::string_view pObjectPath);
  /// AbsoluteItemIdList := the item.
  explicit TVistrel(const TItemIdListPtr& pAbsoluteItemIdList);
  /// Cancels a pending background enumeration.
  ~TVistrel();
  TVistrel(const TVistrel&) = delete;
  TVistrel& operator=(const TVistrel&) = delete;

  /// "TVistrel V12.2.0.930".
  static std::string Version() { return "TVistrel V12.2.0.930"; }

  // --- Folder and item ------------------------------------------------------------

  const TItemIdListPtr& FolderIdList() const noexcept { return fFolderIdList; }
  /// Sets the folder (nullptr: none). EVistrelError ERROR_PATH_NOT_FOUND (3)
  /// for an invalid item, and for a "search-ms:" folder below the root unless
  /// AcceptSearchFolderPaths. The same object again restarts the
  /// enumeration; any change clears the current item.
  void SetFolderIdList(const TItemIdListPtr& pFolder);
  /// The folder's path with a trailing "/"; empty without one.
  std::string Folder() const;
  /// Nothing when the text is the current folder (and not empty); else the
  /// folder parsed from the path.
  void SetFolder(std::string_view pPath);
  /// The folder that is listed: the folder itself, or the target of a
  /// folder link; nullptr without a folder or when it is no folder. A link
  /// whose target is a folder becomes the folder.
  TItemIdListPtr ShellFolder();
  /// The folder's special-folder value; SF_INVALID without a folder.
  TVellShellFolder SpecialFolder() const;
  /// The same value again clears the current item; another value sets the
  /// folder to that special folder.
  void SetSpecialFolder(TVellShellFolder pFolder);

  /// The current item relative to the folder (one id); nullptr for none.
  const TItemIdListPtr& ItemIdList() const noexcept { return fItemIdList; }
  void SetItemIdList(const TItemIdListPtr& pItem);
  /// The queued background enumeration; nullptr for none.
  const std::shared_ptr<IWorkItem>& PendingEnumeration() const noexcept {
    return fShellFolderEnumeratorWorkItem;
  }
  /// Folder and current item together (the folder alone without an item).
  TItemIdListPtr AbsoluteItemIdList();
  /// Sets folder and item from an absolute item: nullptr raises
  /// EInvalidArgumentValue "\"nil\" is not a valid value that can be
  /// assigned to TVistrel.AbsoluteItemIdList"; an invalid one EVistrelError
  /// 3 with "\r\n" and its path; the desktop makes the desktop the folder
  /// without an item.
  void SetAbsoluteItemIdList(const TItemIdListPtr& pItem);
  /// The file-system name of the current item (its last path element; a
  /// drive its mount point); empty without folder or item.
  std::string ObjectName();
  /// Finds an item by name: a text with "/" is parsed as a path; otherwise
  /// the name in the folder (EVistrelError "Cannot find Object with empty
  /// name", "No active folder was set.", or "Error: Cannot find Object
  /// \"<name>\" in Folder \"<folder>\"").
  void SetObjectName(std::string_view pName);
  std::string FullPath();
  void SetFullPath(std::string_view pPath) { SetObjectName(pPath); }
  TVellShellFolder SpecialObject();
  void SetSpecialObject(TVellShellFolder pFolder);
  /// The folder becomes the current item.
  bool SelectParent();
  /// A current item that is a folder becomes the folder; true when it can be
  /// listed.
  bool BrowseObject();
  /// The folder is set and valid; without pFolderOnly also a valid current
  /// item (or the desktop as folder), or items in MultiObjects.
  bool CheckIfValid(bool pFolderOnly);
  /// The items that commands on several items run on: made empty, over the
  /// listed folder as base, on first use; dropped when the folder changes.
  TItemIdListCollection& MultiObjects();

  // --- Enumeration ------------------------------------------------------------------

  /// The next item of the folder that passes the rules and the filter
  /// becomes the current item; false at the end (the enumeration is then
  /// dropped and the next call starts again). A folder that cannot be listed
  /// raises EVistrelError with the system's code (3 to 12175) and the
  /// folder's path; a read failure in the middle of a folder raises too.
  /// With FileSystemOnly, items that are neither in nor above the file
  /// system are skipped, except the computer, the network and the trash.
  bool Next();
  /// The step of a control that may list in the background: a pending
  /// background enumeration is cancelled first. With a notifier and a
  /// folder that should be listed in the background
  /// (TShellControlHelper::ShouldEnumerateAsync), a folder enumerator work
  /// item is queued that delivers every item to the notifier's
  /// item-id-list handler: sbnAsync. Otherwise Next: sbnOK or
  /// sbnNoMoreItems. Blocking for up to a second while a slow folder is
  /// probed.
  TEnumResult Next(TVellShellChangeNotifier* pChangeNotifier);
  /// Drops the enumeration in progress.
  void ResetEnumeration();

  /// ";"-separated wildcard masks; "*" or empty: everything.
  std::string Filter() const;
  void SetFilter(std::string_view pFilter);
  /// Folders always match, and everything in the links folder.
  bool FilterMatch();

  // --- The current item ---------------------------------------------------------------

  /// The bits of pAttributes the current item has (SFGAO_*); 0 when nothing
  /// is valid. With FileSystemOnly, BROWSABLE alone is not given to a stream.
  uint32_t GetAttributes(uint32_t pAttributes);
  /// A folder; with FileSystemOnly a folder in the file system that is no
  /// stream.
  bool IsFolder();
  bool IsHidden() { return GetAttributes(SFGAO_HIDDEN) != 0; }
  bool IsLink() { return GetAttributes(SFGAO_LINK) != 0; }
  /// The current item is a drive (a mount point of "This PC", or "/").
  bool IsDrive();
  /// The folder is a file-system folder (not the desktop).
  bool IsFileSystemFolder();
  /// Whether the current item has sub-folders (cached per item). Without a
  /// valid item the folder must be the desktop, else EInvalidOperation "No
  /// valid folder is currently assigned".
  bool HasSubFolders();
  TVellShellFolder IsSpecialObject() { return SpecialObject(); }
  /// Whether the current item is shown under the options.
  bool ShowObjectAccordingShowOptions(const TVellShellShowOptions& pShowOptions);
  /// The display name of the current item (in-folder or normal). Without a
  /// current item EInvalidOperation "TVistrel cannot return the current
  /// object's name if there is no current object."
  std::string GetShellObjectName(bool pInFolderName);
  /// A short description of the current item: its type, size and date of
  /// change, one a line (what a desktop shows as a tool tip); empty when
  /// nothing is valid.
  std::string GetInfoTip(bool pUseSlowInfoTip);
  /// The date of change as a local date-time; 0 without one.
  TDateTime GetLastChangeDate();
  /// The size of Folder() + ObjectName(); -1 when missing.
  int64_t GetFileSize();
  /// The display name of the desktop.
  static std::string GetDesktopName();

  /// The MIME type of the current item ("inode/directory" for folders of any
  /// kind that are no files); empty when nothing is valid.
  std::string ContentType();
  /// The type name the lists show (the MIME type's comment; "Folder" for
  /// virtual folders and drives).
  std::string TypeName();
  /// The icon names of the current item, best first.
  std::vector<std::string> IconNames();
  /// The small system-image-list index of the current item, closed / open.
  int IconNumber();
  int SelectedIconNumber();
  static int GetDesktopIconIndex();
  /// The overlay of the current item: 1 for a link, 0 for a share, else -1.
  int GetOverlayIndex();

  // --- Columns ---------------------------------------------------------------------------

  /// The number of detail columns of the folder (the first ones of the
  /// column numbers), 0 without a folder.
  int ColumnCount();
  /// The text of a column of the current item (or its title with pHeader);
  /// column 0 of an item is its in-folder name.
  std::string GetColumnText(int pColumnIndex, bool pHeader);
  std::string GetColumnText(const TShellColumnId& pColumnId, bool pHeader);
  std::string GetColumnText(const TShellColumnId& pColumnId, bool pHeader,
                            TVariant& pColumnVariant);
  /// The value of a column of the current item; dates as local date-times;
  /// unassigned without a folder or item.
  TVariant GetColumnValue(const TShellColumnId& pColumnId);
  /// The id of a column number (256: the drive list's free-space percentage);
  /// TShellColumns::Invalid() for a number the folder has no column for.
  TShellColumnId GetShColumnIdFromColumnNumber(int pColumnNumber);
  /// -1 for the invalid id, 256 for the free-space percentage, else the
  /// first column number 0..319 of the id, -1 when none.
  int GetIndexOfShColumnId(const TShellColumnId& pColumnId);
  /// Width (pixels at the screen's density; 0 for a column that is not on
  /// by default) and alignment of a column number.
  TAlignment GetColumnInfo(int pColumnIndex, int& pWidth);
  /// The description of a column number. EInvalidOperation
  /// "GetColumnInfo() can only be called if a valid folder was set." without
  /// a folder.
  void GetColumnInfo(int pColumnIndex, TColumnInfo& pColumnInfo);
  void GetColumnInfo(const TShellColumnId& pShellColumn, TColumnInfo& pColumnInfo);
  /// SHCOLSTATE bits of a column number; 0 for none.
  uint32_t GetDefaultColumnState(int pColumnIndex);
  int GetSortColumn() const { return 0; }

  // --- Settings ------------------------------------------------------------------------

  bool FileSystemOnly = false;
  bool ShowErrorMessages = true;
  bool ShowContextMenuOnTop = false;
  bool ForNavigation = false;
  bool ReadOnly = false;
  bool AsyncContextMenuOperations = true;
  bool AcceptSearchFolderPaths = false;

private:
  void ClearItem();
  std::vector<TShellColumnId> Columns();
  /// The item the current item stands for when a link folder was bound.
  TItemIdListPtr ListedFolder();

  TItemIdListPtr fFolderIdList;
  /// The folder as listed (a link's target); nullptr until bound.
  TItemIdListPtr fBoundFolder;
  TItemIdListPtr fItemIdList;
  TItemIdListPtr fAbsoluteIdList;
  std::unique_ptr<detail::TChildLister> fObjects;
  std::shared_ptr<TItemIdListCollection> fMultiObjects;
  std::vector<std::string> fFilter;
  std::vector<TFileMask> fMasks;
  THasSubFolders fHasSubFolders = THasSubFolders::hsfUnknown;
  /// The pending background enumeration, cancelled before another starts
  /// and when the engine goes.
  std::shared_ptr<IWorkItem> fShellFolderEnumeratorWorkItem;
};

} // namespace norvane
