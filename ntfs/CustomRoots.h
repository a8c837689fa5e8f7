// The roots derived from the index root: the change-tracking root of a volume
// (TFileChangeMftRoot; its invented record numbers, fallback entries, single
// entry reads and exclude list - the change monitor that feeds it joins it
// later), the root filled by walking a folder tree with its directory
// enumerator (TVirtualMftRoot, its fill a tree of parallel work items) and
// the SharePoint root that answers searches remotely instead of holding an
// index (TVirtualSharepointMftRoot).
#pragma once

#include "ntfs/MftRoot.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norvane {

class IHierarchicalEnumerator;

/// An index root that follows its volume's changes after the fill. Here: the
/// numbering of entries that have no real record number (from 0x80000000),
/// the entry of one path read from the volume or the fallback entry, the
/// reset before a refill and the exclude list. The change monitor, the
/// handling of changes and the batch of re-reads come with the monitor; they
/// attach at SetRootState (watch on/off) and at ApplyChangedItem. Thread-safe.
class TFileChangeMftRoot : public THierarchicalMftRoot, public IFileChangeMftRoot {
public:
  /// The index root's construction, numbering from 0x80000000, the default
  /// excludes (the user's configuration and data folders, each with a
  /// trailing "/").
  explicit TFileChangeMftRoot(const std::string& pPath, TNotifyEvent pWorkDoneEvent = {},
                              bool pFillAsync = true);
  explicit TFileChangeMftRoot(const TResolveArgs& pArgs);

  /// The next invented record number (atomic increment). Thread-safe.
  int64_t NextUID();
  /// The index root's reset, then the numbering starts again at 0x80000000.
  void ResetState() override;
  /// The watch follows 0x400 (the seam for the change monitor), then the
  /// state is replaced.
  void SetRootState(TRootStates pStates) override;

  void SetFileChangeExcludes(const std::vector<std::string>& pExcludes) override;
  std::vector<std::string> GetFileChangeExcludes() override;
  /// False for an empty path and for a path strictly below an exclude;
  /// true otherwise (also without excludes).
  bool IsChangeAllowed(const std::string& pPath);

  /// The entry of pPath (a file or folder in folder pParent): its record read
  /// from the volume, carrying the name under which it was reported; the
  /// fallback entry when it cannot be read. Never raises for an unreadable
  /// path.
  virtual void FillItemData(TMftItemData& pItem, int64_t pParent, const std::string& pPath,
                            bool pIsFolder);
  /// The entry of a path that cannot be read: dates 1 tick, a new invented
  /// number, attributes 0x10 for a folder else 0, sizes not computed yet,
  /// hard links not counted (-1), the name of the path.
  void CreateFallbackItemData(TMftItemData& pItem, const std::string& pPath, int64_t pParent,
                              bool pIsFolder);
  /// FillItemData, then the root's add (the change handling's add).
  void AddChangedItem(int64_t pParent, const std::string& pPath, bool pIsFolder);

  /// The default excludes of this machine.
  static std::vector<std::string> DefaultFileChangeExcludes();

protected:
  /// Whether the change monitor watches the root (the seam: true between a
  /// state with 0x400 and one without).
  bool IsWatching() const { return fWatching.load(std::memory_order_acquire); }

private:
  std::atomic<int64_t> fUIDCounter{kFirstVirtualRecordNumber - 1};
  std::atomic<bool> fWatching{false};
  mutable std::mutex fExcludesLock;
  std::vector<std::string> fFileChangeExcludes; // Guarded by fExcludesLock.
};

/// An index filled by walking a source (a folder tree, a WebDAV share) with
/// its directory enumerator: one work item per folder level, run in parallel
/// on the root's fill pool; every entry gets NextUID, the root folder is 5.
/// An unreadable folder ends only its own level and leaves one scan error
/// entry. Paths compare byte for byte (native folders keep their case).
class TVirtualMftRoot : public TFileChangeMftRoot, public virtual IVirtualMftRoot {
public:
  using TFileChangeMftRoot::TFileChangeMftRoot;

  int64_t NextUID() override { return TFileChangeMftRoot::NextUID(); }
  /// The enumerator of the root path from the enumerator factory (wildcards
  /// handled, the settings' enumerator flags) in a TVirtualMftRootWorkItem
  /// for folder 5. Raises what the factory raises (the fill then fails).
  std::shared_ptr<IWorkItem>
  CreateFillWorkItem(const std::shared_ptr<TMftFillSession>& pSession) override;
  /// Always false: there is no $MFT to read single records from.
  bool ReadMftItemByNumber(int64_t pRecordNumber, TMftItemData& pItem) override;
  /// -1: nothing to estimate from.
  int64_t GetLastMftRecordNumberInUse() override { return -1; }
  /// The entry from a single-object enumerator of the path; the fallback
  /// entry when it cannot be read.
  void FillItemData(TMftItemData& pItem, int64_t pParent, const std::string& pPath,
                    bool pIsFolder) override;
  std::shared_ptr<IStringEqualityComparer> GetPathComparer() override;
};

/// The fill of one folder level of an enumeration-filled root: each child
/// gets NextUID and is added; each sub-folder gets a work item of its own on
/// the root's fill pool. Pauses (100 ms steps) and cancellation are checked
/// before every entry and before a child is queued. An error in a sub-folder
/// ends that level with one scan error entry; an error in the root folder's
/// level fails the fill.
class TVirtualMftRootWorkItem : public TBasicWorkItem {
public:
  TVirtualMftRootWorkItem(std::shared_ptr<TVirtualMftRoot> pRoot,
                          std::shared_ptr<TMftFillSession> pSession,
                          std::shared_ptr<IHierarchicalEnumerator> pEnumerator, int64_t pParentUID);
  void DoWork() override;

  /// The number of the entry added last (-1 before the first).
  int64_t GetUID() const { return fUID.load(std::memory_order_acquire); }

private:
  /// Adds the scan error entry of this level (its folder and the message).
  void AddLevelError(const std::string& pMessage);
  /// Waits while paused; true when the item or the fill was canceled.
  bool Stopped();

  const std::shared_ptr<TVirtualMftRoot> fRoot;
  const std::shared_ptr<TMftFillSession> fSession;
  const std::shared_ptr<IHierarchicalEnumerator> fEnumerator;
  const int64_t fParentUID;
  std::atomic<int64_t> fUID{-1};
};

/// A SharePoint library as a root: no index is copied; searches run remotely
/// through the library's search service. Filled (0x1000) from construction;
/// Scan does nothing. Without a SharePoint source registered, the enumerators
/// are absent (nullptr) and searches of the root report that. Thread-safe.
class TVirtualSharepointMftRoot : public TBaseRoot,
                                  public IHasSearchEnumerator,
                                  public IRefreshable {
public:
  /// {IScanRoots, enumerator, path}: the work-done event from the owner's
  /// IRefreshEvent; 0x1 cleared, 0x1000 set.
  explicit TVirtualSharepointMftRoot(const TResolveArgs& pArgs);

  std::shared_ptr<IHierarchicalElement> GetRootElement() override;
  /// vt_ProtocolPrefix "sharepoint:", vt_PathDelimiter "/", else the base's.
  std::string GetFormattedString(const TShellColumnId& pColumn) override;
  /// For no item the root enumerator; else the base's.
  std::shared_ptr<IHierarchicalEnumerator>
  CreateEnumeratorForPath(THierarchicalEnumeratorFlags pFlags,
                          const std::shared_ptr<IHierarchicalBase>& pItem) override;
  /// Nothing to fill: the state stays as it is.
  void Initialize() override {}
  void Scan() {}
  /// The work-done event with this root as sender, when set.
  void Refresh(bool pFlag) override;
  /// The search of every name below pPath through the library's search
  /// service; nullptr while no SharePoint source is built in.
  std::shared_ptr<IHierarchicalEnumerator> GetSearchEnumerator(const std::string& pPath) override;

protected:
  bool Fill() override { return true; }

private:
  TNotifyEvent fWorkDoneEvent;
};

} // namespace norvane
