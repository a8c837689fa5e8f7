// Directory enumerators that answer folder walks from an NTFS index instead of
// the disk: THierarchicalMftEnumerator lists one folder level from the tables
// of a filled index root; TMixedFileSystemEnumerator lists a drive with plain
// directory reads while the drive's index fills in the background and hands
// its sub-folders to the index once the fill has ended. Only the mixed one is
// registered with the enumerator factory (RegisterMftEnumerators).
#pragma once

#include "ntfs/MftRecords.h"
#include "ntfs/NtfsInterfaces.h"
#include "platform/Guid.h"
#include "sources/filesystem/HierarchicalEnumerator.h"
#include "sources/filesystem/NTApiEnumerator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace norvane {

/// The record numbers behind an index enumerator's items.
class IMftRecordNumberProvider {
public:
  static constexpr TGuid IID{"{3F0B6C2E-9A41-4D7B-8E25-6C1D0A9F47B3}"};
  virtual ~IMftRecordNumberProvider() = default;
  /// The current item's record number (valid after Next answered true).
  virtual int64_t GetCurrentMftRecordNumber() = 0;
  /// The record number of the listed folder.
  virtual int64_t GetParentMftRecordNumber() = 0;
};

/// One folder level of an index root: its sub-folders first, then its files,
/// each in table order; the root folder (its own sub-folder) is never listed.
/// Paths are the root's ("/"-separated, the listed folder with a trailing
/// "/"). The lists are copies taken from the tables on the first Next, so
/// the walk never reads a table list another thread changes. Create with the
/// static Create functions (std::make_shared). One thread at a time, like
/// every enumerator.
class THierarchicalMftEnumerator : public TBaseHierarchicalEnumerator,
                                   public IMftRecordNumberProvider {
public:
  /// Lists folder pParentMftRecordNumber of pRoot under the path pParent.
  /// Without a root a new THierarchicalMftRoot for pParent is made that
  /// fills on the calling thread when Scan is called (not here).
  static std::shared_ptr<THierarchicalMftEnumerator>
  Create(std::shared_ptr<IHierarchicalMftRoot> pRoot, const std::string& pParent,
         THierarchicalEnumeratorOptions pOptions, int64_t pParentMftRecordNumber,
         bool pFoldersOnly);
  /// The child form: lists folder pParentMftRecordNumber, whose path is
  /// pParent's full path of its current item; the options lose heoNoCaching.
  static std::shared_ptr<THierarchicalMftEnumerator>
  CreateChild(IHierarchicalEnumerator& pParent, THierarchicalEnumeratorOptions pOptions,
              std::shared_ptr<IHierarchicalMftRoot> pRoot, int64_t pParentMftRecordNumber,
              bool pFoldersOnly);
  /// Lists pPath (a volume root: mount point or "vdisk:" path) from a new
  /// index root over it, filled synchronously before this returns. A fill
  /// that fails raises EOSError with the fill's message (nothing listed).
  static std::shared_ptr<THierarchicalMftEnumerator>
  CreateFilled(const std::string& pPath, THierarchicalEnumeratorOptions pOptions);
  /// The factory's form: nullptr unless the reader may index the path
  /// (TBaseMftEnumerator::IsAllowed); otherwise CreateFilled.
  static std::shared_ptr<IHierarchicalEnumerator>
  CreateForPath(const std::string& pPath, const THierarchicalEnumeratorOptions& pOptions);

  /// Do not call directly: use the Create functions.
  THierarchicalMftEnumerator(std::shared_ptr<IHierarchicalMftRoot> pRoot, std::string pPath,
                             THierarchicalEnumeratorOptions pOptions,
                             int64_t pParentMftRecordNumber, bool pFoldersOnly);

  /// A new enumerator on the same root, folder, options and folders-only
  /// flag, before its first item.
  std::shared_ptr<IHierarchicalEnumerator> Clone();

  // --- IHierarchicalEnumerator ---
  /// The first call copies the folder's lists from the root's tables (the
  /// file table gains an empty list for a folder without files).
  bool Next() override;
  /// Drops the lists; the next Next copies them anew.
  void Reset(THierarchicalEnumeratorFlags pFlags) override;
  /// nullptr unless the current item is a folder other than the listed one.
  /// A folder that is no reparse point: an index enumerator on the same
  /// root. A reparse-point folder is never entered through the index: with
  /// heoFollowLinks an NT-API enumerator over its path when the file-system
  /// rules allow following it (its target resolves outside the scan root
  /// and the folder holding it), else nullptr.
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override;

  // --- The current item (valid after Next answered true) ---
  std::string GetObjectName() override;
  std::string GetEnumeratedPath() override { return fPath; }
  TAttributes GetAttributes() override;
  bool IsFolder() override { return fIsFolderIndex; }
  /// 0 for folders.
  int64_t GetSize() override;
  /// 0 for folders and empty files; the allocation, and with
  /// heoTrackHardLinksAndADS for a file with named streams or several names
  /// (allocation + named streams) divided by the name count.
  int64_t GetAllocated() override;
  /// Bytes allocated to named streams; 0 for folders.
  int64_t GetADSSize();
  TVellFileTime GetCreationDate() override;
  TVellFileTime GetLastAccessDate() override;
  TVellFileTime GetLastChangeDate() override;
  /// 1 for folders.
  int32_t GetNumberOfHardlinks();
  /// vt_Hardlinks and vt_ADS from the record; the rest as the base.
  int64_t GetPlainValue(const TShellColumnId& pColumn) override;
  /// New attributes for the current item. For a file the index entry changes
  /// too, through the file table's own operation (under its lock); for a
  /// folder only this enumerator's copy changes. False without a current
  /// item or when the table no longer holds the entry (the copy still
  /// changes).
  bool SetAttributes(TAttributes pAttributes);

  // --- IMftRecordNumberProvider ---
  int64_t GetCurrentMftRecordNumber() override;
  int64_t GetParentMftRecordNumber() override { return fParentMftRecordNumber; }

  std::string GetPathDelimiter() const override { return "/"; }
  std::string IncludeTrailingPathDelimiter(std::string_view pPath) const override {
    return IncludeTrailingSlash(pPath);
  }
  std::string GetProtocolPrefix() const override { return ProtocolPrefix(); }
  static std::string ProtocolPrefix() { return "file:"; }

  const std::shared_ptr<IHierarchicalMftRoot>& GetRoot() const noexcept { return fRoot; }

private:
  bool HasCurrent() const noexcept;

  const bool fFoldersOnly;
  const int64_t fParentMftRecordNumber;
  std::string fPath; // the listed folder, with trailing "/"
  int32_t fCurrentItemIndex = -1;
  bool fIsFolderIndex = true;
  bool fListsLoaded = false;
  std::vector<TMftHardlinkData> fCurrentFolderList;
  std::vector<TMftItemData> fCurrentFileList;
  const std::shared_ptr<IHierarchicalMftRoot> fRoot;
};

/// Lists a drive with plain directory reads while the drive's index fills in
/// the background; once the fill has ended, the next child level is served
/// from the index. All enumerators of one walk share one root; the first
/// step below the drive's own level starts its fill, and while it runs each
/// such step waits 50 ms so that the fill has the disk. Cancel cancels the
/// root's fill. Create with std::make_shared (or CreateForPath). One thread
/// at a time.
class TMixedFileSystemEnumerator : public TCustomNTApiEnumerator {
public:
  /// The drive's own level: a new index root for pPath (a volume root), not
  /// filled yet, filling asynchronously when started.
  TMixedFileSystemEnumerator(std::string pPath, THierarchicalEnumeratorOptions pOptions);
  /// A child level that shares pRoot.
  TMixedFileSystemEnumerator(std::string pPath, THierarchicalEnumeratorOptions pOptions,
                             std::shared_ptr<IHierarchicalMftRoot> pRoot);

  /// nullptr unless the reader may index the path (TBaseMftEnumerator::
  /// IsAllowed); otherwise a drive-level enumerator.
  static std::shared_ptr<IHierarchicalEnumerator>
  CreateForPath(const std::string& pPath, const THierarchicalEnumeratorOptions& pOptions);

  /// Below the drive's level: starts the fill when the root was never
  /// filled, and waits 50 ms while it runs; then the directory read.
  bool Next() override;
  /// The directory reader's reset; then the root's fill is canceled and a
  /// new, unfilled root for the same path takes its place (for this
  /// enumerator; children made before keep theirs).
  void Reset(THierarchicalEnumeratorFlags pFlags) override;
  /// nullptr for files. Root canceled: a directory-read child when the
  /// file-system rules enter the folder. Root not filled or filling: a
  /// reparse-point folder as before, any other folder a mixed child.
  /// Root filled: a reparse-point folder with heoFollowLinks as before, any
  /// other folder an index enumerator for its record number (options
  /// without heoNoCaching and without root enumerator). nullptr otherwise.
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override;
  std::shared_ptr<IHierarchicalEnumerator> Clone() override;

  /// Cancels the root's fill. Thread-safe.
  void Cancel();
  bool IsCanceled();

  bool IsRootLevel() const noexcept { return fIsRootLevel; }
  const std::shared_ptr<IHierarchicalMftRoot>& GetRoot() const noexcept { return fRoot; }

protected:
  std::shared_ptr<TBaseFileSystemEnumerator> CreateChild(std::string pPath) override;

private:
  enum class TChildKind : uint8_t { Mixed, DirectoryRead };

  const bool fIsRootLevel;
  std::shared_ptr<IHierarchicalMftRoot> fRoot;
  TChildKind fChildKind = TChildKind::Mixed;
};

/// The record number of a folder of a filled index root from its path
/// (pPath starts with the root's path; names compared exactly, else
/// ignoring case as NTFS does); −1 when the index holds no such folder.
/// Thread-safe as the root's tables.
int64_t FindMftFolderRecord(IHierarchicalMftRoot& pRoot, std::string_view pPath);

/// Registers TMixedFileSystemEnumerator with the enumerator factory (asked
/// before the classes registered later). Called once at start-up by the
/// index's service registration, and by tests.
void RegisterMftEnumerators();

} // namespace norvane
