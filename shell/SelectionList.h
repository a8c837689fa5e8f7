// The check-box selection of the shell trees and lists: which files and
// folders the user has ticked, kept in the most compact form (a folder whose
// whole content is ticked is one folder entry "dir/*"), the tri-state of any
// path, and the total size, file count and folder count of the selection,
// kept current by background folder-size calculations. Also the file-system
// probes (IsFile, IsFolder, ForceDirectories ...) that the shell layer uses.
//
// Locking: one reader/writer lock guards the entries. Every public operation
// takes it once; the operations that call each other (SetPaths into
// AddPathToSelection, the completion that ticks the parent folder) call the
// lock-free inner forms, so a writer never enters the lock twice. Events
// (OnChange, OnInvalidPath, OnCompletedCalculateFiles, the owner's refresh)
// are collected while the lock is held and run after it is released.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "shell/ItemIdList.h"
#include "shell/PathList.h"
#include "shell/ShellTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The check state of a path in a selection.
enum class TVellSelectionState : uint8_t {
  ssUnused,
  /// Not selectable (missing, an inaccessible drive, a link when links are
  /// not followed).
  ssDisabled,
  ssChecked,
  ssUnChecked,
  /// Partly selected: some entry lies below it.
  ssGrayed
};
std::string_view EnumTypeName(TVellSelectionState);
std::string_view EnumIdentifier(TVellSelectionState pValue);

/// Size, file count and folder count of a folder tree.
struct TFolderSizeResult {
  int64_t Size = 0;
  int32_t FileCount = 0;
  int32_t FolderCount = 0;
};

/// Computes folder sizes in the background for selection lists; the
/// background work items of the shell layer install the implementation.
class IFolderSizeCalculator {
public:
  virtual ~IFolderSizeCalculator() = default;
  /// Starts the calculation of the tree at pRootPath and returns at once.
  /// pOnDone is called once with the result, on the main thread, unless the
  /// token was cancelled first; it is never called for a cancelled token.
  virtual void Start(const std::string& pRootPath,
                     const std::shared_ptr<ICancellationIndicator>& pToken,
                     bool pFollowReparsePoint,
                     std::function<void(const TFolderSizeResult&)> pOnDone) = 0;
};
/// Installs the calculator (nullptr removes it: folder sizes are then not
/// counted). Thread-safe.
void SetFolderSizeCalculator(std::shared_ptr<IFolderSizeCalculator> pCalculator);
std::shared_ptr<IFolderSizeCalculator> GetFolderSizeCalculator();

/// The owner of a selection that shows it (the shell link mediator): told
/// to repaint check boxes.
class ISelectionListOwner {
public:
  virtual ~ISelectionListOwner() = default;
  /// pItem is the item whose check box changed; nullptr: all of them.
  virtual void RefreshCheckboxes(const TItemIdListPtr& pItem) = 0;
};

/// The common part of selection lists: the entries, events and totals.
class TVellBaseSelectionList {
public:
  using TInvalidPathEvent =
      std::function<void(TVellBaseSelectionList& pSender, const std::string& pPath)>;
  using TNotifyEvent = std::function<void(TVellBaseSelectionList& pSender)>;

  TVellBaseSelectionList();
  virtual ~TVellBaseSelectionList();
  TVellBaseSelectionList(const TVellBaseSelectionList&) = delete;
  TVellBaseSelectionList& operator=(const TVellBaseSelectionList&) = delete;

  /// The entries in order ("dir/*" for a whole folder). Thread-safe.
  std::vector<std::string> Paths() const;
  /// Replaces the selection: every path added as AddPathToSelection adds it.
  virtual void SetPaths(const std::vector<std::string>& pPaths) = 0;
  virtual TVellSelectionState GetSelectionState(std::string_view pPath, bool& pIsSubItemOf) = 0;
  virtual void AddPathToSelection(std::string_view pPath) = 0;
  virtual void RemovePathFromSelection(std::string_view pPath) = 0;
  virtual void Clear() = 0;
  /// The number of entries. Thread-safe.
  int Count() const;
  bool IsEmpty() const { return Count() == 0; }
  /// The entries, one a line.
  std::string ToString() const;

  /// Totals of the selection; 0 while negative. Thread-safe.
  int64_t Size() const;
  int32_t FileCount() const;
  int32_t FolderCount() const;

  TInvalidPathEvent OnInvalidPath;
  TNotifyEvent OnChange;
  TNotifyEvent OnCompletedCalculateFiles;
  std::weak_ptr<ISelectionListOwner> Parent;

protected:
  /// Runs the events collected under the lock. Call without the lock.
  void FlushEvents();
  void QueueEvent(std::function<void()> pEvent);

  mutable std::shared_mutex fLockObj;
  /// Guarded by fLockObj.
  std::vector<std::string> fList;
  struct TTotals {
    std::mutex Lock;
    bool Alive = true;       ///< Guarded by Lock: false once the list is gone.
    int64_t Size = 0;        ///< Guarded by Lock.
    int32_t FileCount = 0;   ///< Guarded by Lock.
    int32_t FolderCount = 0; ///< Guarded by Lock.
  };
  /// Shared with the size calculations in flight, which may end after the list.
  std::shared_ptr<TTotals> fTotals;

private:
  std::mutex fEventsLock;
  std::vector<std::function<void()>> fEvents; // Guarded by fEventsLock.
};

/// The selection of the shell controls. The entries are native paths (a
/// folder entry ends with "/*"). Public operations are thread-safe unless
/// noted; size results arrive on the main thread, so the list is destroyed
/// on the main thread.
class TVellSelectionList : public TVellBaseSelectionList {
public:
  TVellSelectionList();
  ~TVellSelectionList() override;

  /// A new list over the entries of another as they are (not added again)
  /// with its FollowReparsePoint, HandleShellLinks and CalculateSelectedFiles.
  static std::unique_ptr<TVellSelectionList> CreateCopy(TVellSelectionList& pSelectionList);
  /// SetPaths with the other list's entries.
  void Assign(TVellSelectionList& pSelectionList);

  /// Resets the sizes, then adds every path (inside one update).
  void SetPaths(const std::vector<std::string>& pPaths) override;
  /// Ticks the path: a missing path is reported to OnInvalidPath (and with
  /// RemoveInvalidPaths not added); entries below a partly ticked folder
  /// make way for its entry; a folder whose whole content is now ticked
  /// replaces its children's entries, upwards as far as it goes.
  void AddPathToSelection(std::string_view pPath) override;
  /// Unticks the path: below a ticked folder, the folder's entry is replaced
  /// by entries for everything else, level by level up to the ticked
  /// ancestor; below a partly ticked folder its entries go.
  void RemovePathFromSelection(std::string_view pPath) override;
  void AddPIDLToSelection(const TItemIdListPtr& pPidl);
  void RemovePIDLFromSelection(const TItemIdListPtr& pPidl);
  /// The state, and in pIsSubItemOf whether an ancestor's entry covers it.
  TVellSelectionState GetSelectionState(std::string_view pPath, bool& pIsSubItemOf) override;
  TVellSelectionState IsPathSelected(std::string_view pPath);
  /// "This PC" is grayed while a local path is ticked, the network while a
  /// remote one is; any other item by its path.
  TVellSelectionState IsPIDLSelected(const TItemIdListPtr& pPidl, bool& pIsSubItemOf);
  /// The highest folder whose whole content would be ticked with the path,
  /// the path itself when its folder is not complete; empty when a folder
  /// cannot be read.
  std::string CompletePathSelected(std::string_view pPath);
  /// The item of CompletePathSelected for the item's path; nullptr when it
  /// gives none.
  TItemIdListPtr CompletePIDLSelected(const TItemIdListPtr& pPidl);
  /// Entries equal to the old path become the new one; entries below it are
  /// moved with it. No lock, no size recalculation: owning thread only.
  void PathWasRenamed(std::string_view pOldPath, std::string_view pNewPath);
  /// Resets the sizes and removes every entry.
  void Clear() override;

  void BeginUpdate();
  /// The EndUpdate that closes the last bracket reports one change.
  void EndUpdate();
  static TVellSelectionState BoolToSelectionState(bool pValue) {
    return pValue ? TVellSelectionState::ssChecked : TVellSelectionState::ssUnChecked;
  }

  /// Writes one key per entry (the entry, escaped where it holds "%", "=",
  /// a line end or starts with ";", "#" or "["; an empty value) into the
  /// section of an INI file, replacing the section; the file is replaced
  /// atomically. Raises EOSError when it cannot be written.
  void SaveToIniFile(const std::string& pFileName, std::string_view pSection);
  /// Clear, then the entries of the section (a missing file or section: none).
  void LoadFromIniFile(const std::string& pFileName, std::string_view pSection);

  /// Every selected file: the file entries, then the files of each folder
  /// entry's tree depth-first (links never entered). Owning thread only.
  TVellPathList GetListOfAllFiles();
  /// The next selected file, or the empty text at the end.
  std::string FindNext();
  void ResetFindNext();

  /// The drive parts of the entries differ.
  bool DifferentDrives();
  bool IsLocalPathSelected();
  bool IsUNCPathSelected();

  bool HandleShellLinks = true;
  bool CalculateSelectedFiles = true;
  bool FollowReparsePoint = false;
  bool RemoveInvalidPaths = true;

  // --- File-system probes -----------------------------------------------------------

  /// The entry at the path (not followed): its name, attributes, size and
  /// times; false when there is none.
  static bool FindFirstFile(std::string_view pPath, TFindData& pFindData);
  /// The path without a trailing separator (native paths need no long form).
  static std::string GetUnicodeAPICallPath(std::string_view pPath);
  /// The entry exists and is no folder (a link counts as what it leads to).
  static bool IsFile(std::string_view pPath);
  static bool IsFolder(std::string_view pPath);
  /// Creates the folder and its missing parents. EInvalidOperation
  /// "VellForceDirectories() cannot be called with an empty path." for an
  /// empty path; false when a folder cannot be made.
  static bool ForceDirectories(std::string_view pFullPath);
  /// Creates the file empty (an existing file is emptied); false on failure.
  static bool CreateFile(std::string_view pFullPath);
  /// The folder part, with its separator, of the path without a trailing one.
  static std::string GetParentPathFromPath(std::string_view pPath);
  static bool IsFolderToIgnore(std::string_view pName) { return pName == "." || pName == ".."; }

private:
  struct TFindState;
  // The inner forms: the caller holds the lock (shared or exclusive).
  TVellSelectionState StateLocked(std::string_view pPath, bool& pIsSubItemOf);
  void AddLocked(std::string pPath);
  void RemoveLocked(std::string pPath, bool& pEmptied);
  bool NormalizeSelectionPath(std::string& pPath) const;
  bool IsCoveredBySelection(const std::string& pEntry) const;
  TVellSelectionState GetEntryState(const std::string& pEntry, bool& pIsSubItemOf) const;
  void RemoveEntriesBelow(std::string_view pPath);
  bool IsCompletelySelected(std::string_view pPath) const;
  std::string CompleteFolderSelection(std::string_view pFolder, std::string_view pPath) const;
  std::string ExpandCoveringSelection(std::string_view pFolder, std::string_view pExcluded);
  void RemoveEntryAt(size_t pIndex, bool pRecalculate);
  std::string ReplaceShortcut(std::string_view pPath, bool& pDisabled) const;
  bool InList(std::string_view pEntry) const;
  void DoChange(const std::string& pPath);
  void PerformSizeCalculation(const std::string& pRootPath, bool pSubtract);
  void AddFileSize(const std::string& pPath, int pFactor);
  void ResetSizeCalculation();

  std::atomic<int> fIsUpdating{0};
  /// The token of the size calculations; replaced on every reset.
  std::shared_ptr<ICancellationToken> fCancellationToken; // Guarded by fTokenLock.
  std::mutex fTokenLock;
  std::unique_ptr<TFindState> fFind;
};

} // namespace norvane
