// The reader of local folders: TBaseFileSystemEnumerator walks one folder
// with the POSIX folder reader (getdents64 into a 64 KB buffer, statx per
// entry relative to the folder) and holds what every file-system enumerator
// shares: symbolic links as reparse points (their attribute 0x400), the decision
// whether a link is entered, hard links and named streams, the file-system
// columns. TFileSystemEnumerator is the class the factory appends; the NT-API
// enumerator (NTApiEnumerator.h) is the same reader under its own selection
// rules.
//
// Links are entered only when the options ask for it, only when their target
// lies outside the scan root and outside the folder holding the link, and
// never twice in one walk: a visited set of (device, inode) shared by the
// enumerators of a walk stops every cycle. A failure in the middle of a
// folder is raised, never taken for its end.
#pragma once

#include "foundation/SecurityAccessControl.h"
#include "platform/DirectoryReader.h"
#include "platform/FileSystem.h"
#include "sources/filesystem/HierarchicalEnumerator.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace norvane {

class TImpersonation;

/// What the enumerators of one walk share: the resolved path of the scan
/// root and the folders entered so far through links (and the root itself),
/// as (device, inode). Made by the root enumerator and handed to every child
/// it makes, so children never point back to their parents. Thread-safe:
/// children of one walk may run on several threads.
class TFileSystemWalkState {
public:
  /// pRootPath is the root folder with every link resolved ("" when it
  /// cannot be resolved).
  explicit TFileSystemWalkState(std::string pRootPath) : fRootPath(std::move(pRootPath)) {}
  const std::string& GetRootPath() const noexcept { return fRootPath; }
  /// Records the folder; false when this walk has entered it already.
  bool Enter(uint64_t pDevice, uint64_t pInode);

private:
  const std::string fRootPath;
  std::mutex fLock;
  std::set<std::pair<uint64_t, uint64_t>> fVisited; // Guarded by fLock.
};

/// The common file-system enumerator over one POSIX folder. Paths are native
/// ("/"-separated); a folder's full path ends with "/". Make instances with
/// std::make_shared (the framework's root handling needs the shared
/// pointer). One thread at a time.
///
/// Next raises EOSError:
/// - when the folder cannot be opened: code 3 with the path for a missing
///   folder, 5 for one without read permission, 267 for something that is
///   no folder; the enumerator is then at its end;
/// - when a read fails in the middle of the folder: the mapped code with the
///   folder's path; the next Next answers false (the end) instead of
///   starting again;
/// - when an entry listed cannot be examined (removed since, no search
///   permission): the code (2 for a removed entry) with the entry's full
///   path; the enumerator stays behind that entry, so the next Next goes on
///   with the following one.
/// A walk that catches these per item therefore reports each failure once
/// and goes on. A folder that denies access is tried once more after the
/// backup privilege (CAP_DAC_READ_SEARCH) could be enabled (at most once per
/// 500 ms in the process), unless heoUseBackupPrivilege asked for it at the
/// start already, and then once more as the configured account (TUser's
/// log-on) unless heoForceUserImpersonation is set. With
/// heoForceUserImpersonation every Next runs as the configured account and a
/// failed log-on raises EOSError with its code and the folder's path.
class TBaseFileSystemEnumerator : public TBaseHierarchicalEnumerator, public ISecurityInfo {
public:
  /// pPath is the folder to list (with or without trailing "/"). An empty
  /// path raises EInvalidArgumentValue ("pPath", "no qualified path
  /// identifier").
  TBaseFileSystemEnumerator(std::string pPath, THierarchicalEnumeratorOptions pOptions);
  ~TBaseFileSystemEnumerator() override;

  // --- IHierarchicalEnumerator ---
  bool Next() override;
  /// Closes the folder and forgets the current entry, then stores the flags
  /// as the base does.
  void Reset(THierarchicalEnumeratorFlags pFlags) override;
  /// For a folder entry that CanDescend allows, an enumerator of the same
  /// class over it (options and walk shared); nullptr otherwise.
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override;

  // --- The current entry ---
  std::string GetObjectName() override;
  std::string GetFullPath() override;
  /// Windows-style bits: read-only, hidden (leading "."), directory,
  /// reparse point (a symbolic link; with the directory bit when it leads to
  /// a folder), device, compressed and encrypted as the file system tells.
  /// With heoTrackHardLinksAndADS, bit 0x8000 marks an entry with more than
  /// one hard link or with named streams.
  TAttributes GetAttributes() override;
  bool IsFolder() override;
  /// 0 for folders; the size of a file (of a link: the length of its text).
  int64_t GetSize() override;
  /// 0 for folders; the blocks the file takes on disk. With
  /// heoTrackHardLinksAndADS the named streams are added and the sum is
  /// divided by the hard-link count.
  int64_t GetAllocated() override;
  TVellFileTime GetLastAccessDate() override;
  /// The last write time.
  TVellFileTime GetLastChangeDate() override;
  /// The birth time; empty where the file system keeps none.
  TVellFileTime GetCreationDate() override;
  /// The last status change (ctime).
  TVellFileTime GetLastModifyDate();
  /// The account name of the owner; the S-1-22 SID text when the system
  /// knows no name.
  std::string GetOwner() override;
  std::string GetEnumeratedPath() override;
  /// A single-object enumerator standing on the enumerated folder; nullptr
  /// when it cannot be read.
  std::shared_ptr<IHierarchicalEnumerator> GetFolderEnumerator() override;
  /// vt_Hardlinks: the link count with heoTrackHardLinksAndADS, else 1.
  int64_t GetPlainValue(const TShellColumnId& pColumn) override;
  /// vt_PathDelimiter "/", PathPrefixColumn empty, vt_OwnerSID the owner's
  /// S-1-22 SID text; columns that are not the program's own and
  /// vt_OfficeAuthor from the file-property layer for the full path; the
  /// rest as the base.
  std::string GetFormattedString(const TShellColumnId& pColumn) override;
  /// The base answer; where that is Null, the file-property layer's value
  /// for the full path. Blocking: may read the file.
  TVariant GetMetaData(const TShellColumnId& pColumn) override;
  /// The security of the current entry (of the enumerated folder without
  /// one).
  std::unique_ptr<TObjectWithSecurity> GetSecurityObject() override;
  std::string GetPathDelimiter() const override { return "/"; }
  std::string IncludeTrailingPathDelimiter(std::string_view pPath) const override {
    return IncludeTrailingSlash(pPath);
  }
  std::string GetProtocolPrefix() const override { return ProtocolPrefix(); }

  // --- Shared by the file-system enumerators ---
  /// True while the enumerator stands on an entry.
  virtual bool HasCurrentObject() const;
  /// Whether the current folder entry is entered: a real folder always; a
  /// link only with heoFollowLinks or when this folder was itself reached
  /// through a link, only when its target resolves, lies outside the scan
  /// root and outside the folder holding the link (FollowLink), and was not
  /// entered before in this walk. A link whose target cannot be resolved is
  /// never entered (debug log).
  virtual bool CanDescend();
  /// Link count and named streams of the current entry (once per entry):
  /// true when it has more than one link or named streams.
  virtual bool QueryStreamsAndLinks();
  /// Overwrites the attributes of the current entry.
  virtual void SetAttributes(TAttributes pAttributes);
  /// A new enumerator of this class over the same folder and options.
  virtual std::shared_ptr<IHierarchicalEnumerator> Clone() = 0;
  /// The status statx gave for the current entry (the link itself for a
  /// link). Only valid while HasCurrentObject.
  const TFileStatus& GetCurrentStatus() const noexcept { return fStatus; }

  /// "file:".
  static std::string ProtocolPrefix() { return "file:"; }
  /// Whether a link from pLinkSourcePath to the resolved pLinkDestinationPath
  /// may be followed under the scan root pRootPath: not when the target is
  /// empty, related to the root (one contains the other), or related to the
  /// resolved folder that holds the link. Looks at the file system.
  static bool FollowLink(std::string_view pLinkSourcePath, std::string_view pLinkDestinationPath,
                         std::string_view pRootPath);
  /// The path tests of the file-system enumerators: "file:" URLs lose their
  /// scheme; false for a text that is no native path and for an existing
  /// file named without trailing "/". pNativePath receives the path to list.
  static bool AcceptsPath(const std::string& pPath, std::string& pNativePath);

protected:
  /// How a child reaches its folder.
  struct TChildOrigin {
    /// The link's target as the decision saw it, for a followed link.
    std::optional<std::pair<uint64_t, uint64_t>> LinkTarget;
    /// The parent's open folder, kept for paths too long to open by name
    /// and below followed links.
    std::shared_ptr<TDirectoryStream> ParentStream;
    std::string Name;
  };

  /// Makes the child enumerator of this class for pPath (with trailing
  /// "/"); the caller hands it the walk and origin.
  virtual std::shared_ptr<TBaseFileSystemEnumerator> CreateChild(std::string pPath) = 0;
  /// Makes this enumerator stand on one object (a single-object
  /// enumerator): raises EOSError code 2 with the path when it is missing.
  void StandOnObject(const std::string& pPathToObject);
  /// What GetObjectName answers without a current entry: the file-system
  /// enumerator raises, the NT-API enumerator answers "".
  virtual std::string NameWithoutCurrentObject();

private:
  /// Created: the folder opens on the next Next. Open: reading. Ended: a
  /// failure in the middle was raised; the next Next answers the end.
  /// SingleObject: standing on the one object; SingleObjectDone: the next
  /// Next stands on it again.
  enum class TState : uint8_t { Created, Open, Ended, SingleObject, SingleObjectDone };

  bool ReadNext(TImpersonation& pImpersonation);
  void Open(TImpersonation& pImpersonation);
  void ClearEntry() noexcept;
  bool ReachedThroughLink();
  std::shared_ptr<TFileSystemWalkState> GetWalk();
  [[noreturn]] void RaiseFolderError(const TLastError& pError);

  std::string fPath; // the folder, with trailing "/"
  TState fState = TState::Created;
  std::shared_ptr<TDirectoryStream> fStream;
  std::shared_ptr<TFileSystemWalkState> fWalk;
  std::optional<TChildOrigin> fOrigin;
  std::optional<bool> fParentWasSymLink;
  /// This folder was reached through a followed link: its children are
  /// opened relative to it, so a link changed later cannot redirect them.
  bool fBelowLink = false;
  /// The object of a single-object enumerator; empty otherwise.
  std::string fSingleObjectPath;

  // The current entry.
  std::string fName;
  TFileStatus fStatus;
  TAttributes fAttributes = 0;
  bool fHasEntry = false;
  /// For a link: the status of its target (none when it does not resolve).
  std::optional<TFileStatus> fTargetStatus;
  std::string fFullPath; // built on demand
  int64_t fADSSize = INT64_MIN;
  int64_t fNumberOfHardLinks = -1;
  /// The link decision, made once per entry (it records the target).
  std::optional<bool> fCanDescend;
};

/// The file-system enumerator the factory appends: a POSIX folder as one
/// level of items. One thread at a time.
class TCustomFileSystemEnumerator : public TBaseFileSystemEnumerator {
public:
  using TBaseFileSystemEnumerator::TBaseFileSystemEnumerator;

  /// An enumerator for a native path (or a "file:" URL); nullptr when the
  /// path is no folder path (AcceptsPath).
  static std::shared_ptr<IHierarchicalEnumerator>
  CreateForPath(const std::string& pPath, const THierarchicalEnumeratorOptions& pOptions);
  /// An enumerator standing on the one object pPathToObject (a trailing "/"
  /// is ignored), used to refresh one item: its full path is the object's.
  /// Raises EOSError code 2 with the path when it does not exist.
  static std::shared_ptr<IHierarchicalEnumerator>
  CreateForObject(const std::string& pPathToObject,
                  const THierarchicalEnumeratorOptions& pOptions = {});

  std::shared_ptr<IHierarchicalEnumerator> Clone() override;

protected:
  std::shared_ptr<TBaseFileSystemEnumerator> CreateChild(std::string pPath) override;
};

/// The registered class.
class TFileSystemEnumerator : public TCustomFileSystemEnumerator {
public:
  using TCustomFileSystemEnumerator::TCustomFileSystemEnumerator;
  static std::shared_ptr<IHierarchicalEnumerator>
  CreateForPath(const std::string& pPath, const THierarchicalEnumeratorOptions& pOptions);
  std::shared_ptr<IHierarchicalEnumerator> Clone() override;

protected:
  std::shared_ptr<TBaseFileSystemEnumerator> CreateChild(std::string pPath) override;
};

} // namespace norvane
