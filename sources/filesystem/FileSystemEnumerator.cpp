/*
 * Lists a POSIX folder entry by entry and hands out enumerators for its sub-folders, so that a
 * caller can walk a tree. Next drives a small state machine: it opens the folder when needed,
 * reads one record and takes its status, for a link also the status of the target. The getters
 * answer from that stored entry until the next call; link count and named streams are read only on
 * request. Enumerators of one walk share a TFileSystemWalkState, whose set of device and inode
 * pairs keeps links from entering a folder twice. An enumerator can also stand on a single object
 * instead of listing a folder.
 */
#include "sources/filesystem/FileSystemEnumerator.h"

#include "foundation/Exceptions.h"
#include "foundation/IOFileInfo.h"
#include "foundation/SecurityPrivileges.h"
#include "foundation/SecurityUser.h"
#include "model/metadata/MetaDataColumns.h"
#include "platform/Exceptions.h"
#include "platform/FileMetadata.h"
#include "services/Debug.h"
#include "services/NetUrl.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <strings.h>

namespace norvane {
namespace {

/// The integrity-stream bit of Windows, which the program uses to mark an
/// entry with several hard links or named streams.
constexpr TAttributes cLinksOrStreamsAttribute = 0x8000;

/// Paths whose length reaches this are opened relative to the parent's open
/// folder: the kernel refuses longer paths by name.
constexpr size_t cLongPathLength = PATH_MAX - 1;

/// The path without trailing "/" ("/" stays): a trailing "/" would make the
/// kernel follow a link in the last component.
std::string WithoutTrailingSlash(std::string_view pPath) {
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.remove_suffix(1);
  return std::string(pPath);
}

/// The path with every link resolved; empty with pError set when it cannot be.
std::string ResolvePath(const std::string& pPath, int& pError) {
  // With a null buffer realpath allocates the result itself, so it has to be released with free
  // after it is copied.
  char* resolved = ::realpath(pPath.c_str(), nullptr);
  if (!resolved) {
    pError = errno;
    return {};
  }
  std::string result(resolved);
  std::free(resolved);
  pError = 0;
  return result;
}

/// pOuter contains pInner (or is it); both resolved absolute paths.
bool Contains(std::string_view pOuter, std::string_view pInner) {
  // "/" needs its own answer: it already ends in the separator, so the boundary test below would
  // look at the first letter of "/a" and say no.
  if (pOuter == "/")
    return true;
  if (pInner.size() < pOuter.size() || pInner.substr(0, pOuter.size()) != pOuter)
    return false;
  // The match must end at a component boundary: "/a/b" contains "/a/b" and "/a/b/c", but not
  // "/a/bc", where the character at index 4 is "c".
  return pInner.size() == pOuter.size() || pInner[pOuter.size()] == '/';
}

// True in both directions, because a link to a folder above is as unwanted as one to a folder
// below: either would list the same entries twice.
bool Related(std::string_view pPath1, std::string_view pPath2) {
  return Contains(pPath1, pPath2) || Contains(pPath2, pPath1);
}

bool HasFlag(THierarchicalEnumeratorFlags pFlags, THierarchicalEnumeratorFlag pFlag) {
  return pFlags.Contains(pFlag);
}

constexpr TShellColumnId FileColumn(uint32_t pViewType) {
  return TShellColumnId{cMetaDataFormatId, pViewType};
}

} // namespace

// ---------------------------------------------------------------------------
// TFileSystemWalkState

bool TFileSystemWalkState::Enter(uint64_t pDevice, uint64_t pInode) {
  // Test and insertion happen under one lock, so of two threads that reach the same folder exactly
  // one gets true.
  std::lock_guard lock(fLock);
  return fVisited.emplace(pDevice, pInode).second;
}

// ---------------------------------------------------------------------------
// TBaseFileSystemEnumerator

TBaseFileSystemEnumerator::TBaseFileSystemEnumerator(std::string pPath,
                                                     THierarchicalEnumeratorOptions pOptions)
    : TBaseHierarchicalEnumerator(std::move(pOptions)) {
  if (pPath.empty())
    throw EInvalidArgumentValue("pPath", "", "no qualified path identifier");
  // The trailing "/" is an invariant of fPath: entry paths are built as fPath + fName. Calls that
  // must not follow a link in the last component strip it again.
  fPath = IncludeTrailingSlash(pPath);
  // A root that is to read with the backup privilege enables it at once.
  if (HasFlag(GetFlags(), THierarchicalEnumeratorFlag::heoUseBackupPrivilege) &&
      !GetOptions().RootEnumerator && !TPrivilege::GetBackupPrivilege())
    TDebug::Log(fmt::format("The backup privilege could not be enabled for {}", fPath));
}

TBaseFileSystemEnumerator::~TBaseFileSystemEnumerator() = default;

// Forgets the entry and what was derived from it. fStatus keeps its old content, which is why the
// getters test fHasEntry before they read it.
void TBaseFileSystemEnumerator::ClearEntry() noexcept {
  fHasEntry = false;
  fName.clear();
  fFullPath.clear();
  fAttributes = 0;
  fTargetStatus.reset();
  // INT64_MIN means "not queried yet" and is what QueryStreamsAndLinks tests; 0 would be a valid
  // answer.
  fADSSize = INT64_MIN;
  fNumberOfHardLinks = -1;
  fCanDescend.reset();
}

// Children receive fWalk from their parent, so the creating branch serves the enumerator a walk
// starts from. If its path cannot be resolved, the root path is empty and FollowLink skips the
// comparison with the root.
std::shared_ptr<TFileSystemWalkState> TBaseFileSystemEnumerator::GetWalk() {
  if (!fWalk) {
    // This enumerator is the root of its walk: its own folder counts as
    // entered, so no link inside leads back into it.
    int error = 0;
    fWalk = std::make_shared<TFileSystemWalkState>(ResolvePath(WithoutTrailingSlash(fPath), error));
    TFileStatus status;
    if (!GetFileStatus(WithoutTrailingSlash(fPath), true, status).Failed())
      fWalk->Enter(status.Device, status.Inode);
  }
  return fWalk;
}

void TBaseFileSystemEnumerator::RaiseFolderError(const TLastError& pError) {
  throw EOSErrorHelper::CreateFromLastError(pError, WithoutTrailingSlash(fPath));
}

// Makes up to three attempts, each further one only after access was denied: as the process is,
// with the backup privilege, and as the configured account. fStream is set only after success. The
// impersonation belongs to the calling Next and ends with it.
void TBaseFileSystemEnumerator::Open(TImpersonation& pImpersonation) {
  auto stream = std::make_shared<TDirectoryStream>();
  const std::string folder = WithoutTrailingSlash(fPath);
  // A folder the caller named may be a link (that is what was asked for);
  // below it, only links decided on are followed.
  const bool followLink = !fOrigin || fOrigin->LinkTarget.has_value();
  const auto openOnce = [&] {
    // Opening by bare name from the parent's descriptor avoids both the length limit and another
    // pass through the links in the full path.
    if (fOrigin && fOrigin->ParentStream && fOrigin->ParentStream->IsOpen())
      return stream->Open(fOrigin->ParentStream->Descriptor(), fOrigin->Name.c_str(), followLink);
    return stream->Open(AT_FDCWD, folder.c_str(), followLink);
  };
  const THierarchicalEnumeratorFlags flags = GetFlags();
  const bool useBackup = HasFlag(flags, THierarchicalEnumeratorFlag::heoUseBackupPrivilege);
  TLastError error = openOnce();
  if (error.Code == ERROR_ACCESS_DENIED && !useBackup && TPrivilege::GetBackupPrivilege())
    error = openOnce();
  // Under forced impersonation Next has logged on already, so another log-on is not tried. A
  // success code without an active impersonation changes nothing, hence the second test of Active.
  if (error.Code == ERROR_ACCESS_DENIED && !pImpersonation.Active() &&
      !HasFlag(flags, THierarchicalEnumeratorFlag::heoForceUserImpersonation) &&
      TUser::LogOn(useBackup, fPath, pImpersonation) == ERROR_SUCCESS && pImpersonation.Active())
    // A configured account may read what this process may not; the folder
    // stays open with the access it was opened with.
    error = openOnce();
  // Released after success and failure alike, so that a child does not keep its parent's folder
  // open. A later reopening, for example after Reset, goes by the full path.
  if (fOrigin)
    fOrigin->ParentStream.reset();
  if (!error.Failed() && fOrigin && fOrigin->LinkTarget) {
    // The link may have been changed since the decision to follow it: only
    // the folder that was decided on (and recorded) is read.
    TFileStatus opened;
    // The status is taken from the open descriptor and not from the path, so what is compared is
    // the very folder that will be read.
    error = GetFileStatusOfDescriptor(stream->Descriptor(), folder, opened);
    if (!error.Failed() && (opened.Device != fOrigin->LinkTarget->first ||
                            opened.Inode != fOrigin->LinkTarget->second))
      error = TLastError::FromCode(ERROR_CANT_RESOLVE_FILENAME);
  }
  if (error.Failed()) {
    // Raised once; the next Next answers the end instead of failing again.
    fState = TState::Ended;
    RaiseFolderError(error);
  }
  // The starting folder is recorded as visited before the first entry is delivered, so that link
  // decisions already find it in the set.
  if (!fOrigin)
    GetWalk();
  fStream = std::move(stream);
  fState = TState::Open;
}

bool TBaseFileSystemEnumerator::Next() {
  // Under forced impersonation every read runs as the configured account.
  // The scope is the call's own: an impersonation is begun and ended on one
  // thread, and one enumerator may be used on several threads in turn.
  TImpersonation impersonation;
  if (HasFlag(GetFlags(), THierarchicalEnumeratorFlag::heoForceUserImpersonation)) {
    const uint32_t code =
        TUser::LogOn(HasFlag(GetFlags(), THierarchicalEnumeratorFlag::heoUseBackupPrivilege), fPath,
                     impersonation);
    // fState is not touched here, so the next call tries the log-on again.
    if (code != ERROR_SUCCESS)
      throw EOSErrorHelper::CreateFromCodeAndText(code, WithoutTrailingSlash(fPath));
  }
  return ReadNext(impersonation);
}

// Created opens the folder and goes on as Open; the end of the list leads back to Created, so a
// further call lists the folder anew. ClearEntry runs before anything can fail, so a failed read
// leaves no current entry.
bool TBaseFileSystemEnumerator::ReadNext(TImpersonation& pImpersonation) {
  switch (fState) {
  // StandOnObject has already made the object current, so the first Next answers the end and the
  // one after it stands on the object again.
  case TState::SingleObject:
    ClearEntry();
    fState = TState::SingleObjectDone;
    return false;
  case TState::SingleObjectDone:
    StandOnObject(fSingleObjectPath);
    return true;
  case TState::Ended:
    // The folder failed in its middle and that was raised; this is its end.
    fState = TState::Created;
    return false;
  case TState::Created:
    ClearEntry();
    Open(pImpersonation);
    break;
  case TState::Open:
    break;
  }
  ClearEntry();
  TDirectoryRecord record;
  TLastError error;
  if (!fStream->Next(record, error)) {
    // The stream is dropped, not closed: a child may still open its folder
    // relative to it.
    fStream.reset();
    if (error.Failed()) {
      // Ended makes the next call answer false once. With Created it would reopen the folder and
      // deliver the entries read so far a second time.
      fState = TState::Ended;
      RaiseFolderError(error);
    }
    fState = TState::Created;
    return false;
  }
  fName.assign(record.Name);
  error = fStream->Status(fName.c_str(), false, fStatus);
  if (error.Failed()) {
    // Removed since it was listed, or not to be examined: reported for this
    // entry; the next call goes on with the following one.
    std::string path = fPath + fName;
    fName.clear();
    throw EOSErrorHelper::CreateFromLastError(error, path);
  }
  fAttributes = fStatus.Attributes;
  // fStatus stays that of the link, so size and dates are the link's own; only the directory bit
  // is taken over from the target. A link whose target cannot be examined has no fTargetStatus and
  // does not gain that bit.
  if (fStatus.IsSymbolicLink()) {
    TFileStatus target;
    if (!fStream->Status(fName.c_str(), true, target).Failed()) {
      fTargetStatus = target;
      if (target.IsDirectory())
        fAttributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
  }
  fHasEntry = true;
  return true;
}

// Drops only this enumerator's share of the stream; a child that still needs the folder holds its
// own. The next Next starts from the beginning, or stands on the single object again.
void TBaseFileSystemEnumerator::Reset(THierarchicalEnumeratorFlags pFlags) {
  fStream.reset();
  ClearEntry();
  fState = fSingleObjectPath.empty() ? TState::Created : TState::SingleObjectDone;
  TBaseHierarchicalEnumerator::Reset(pFlags);
}

void TBaseFileSystemEnumerator::StandOnObject(const std::string& pPathToObject) {
  // The argument may be fSingleObjectPath itself, so the work is done on a copy.
  const std::string path = WithoutTrailingSlash(pPathToObject);
  TFileStatus status;
  TLastError error = GetFileStatus(path, false, status);
  // Whatever the cause, the caller sees "file not found", with the original errno kept beside it.
  // Nothing has been changed yet, so an earlier entry survives the failure.
  if (error.Failed())
    throw EOSErrorHelper::CreateFromLastError(TLastError{ERROR_FILE_NOT_FOUND, error.Errno},
                                              pPathToObject);
  ClearEntry();
  fStream.reset();
  fSingleObjectPath = path;
  fStatus = status;
  fAttributes = status.Attributes;
  if (status.IsSymbolicLink()) {
    TFileStatus target;
    if (!GetFileStatus(path, true, target).Failed()) {
      fTargetStatus = target;
      if (target.IsDirectory())
        fAttributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
  }
  // Splits the path so that fPath + fName names the object again: "/home/a.txt" gives "/home/" and
  // "a.txt", "/a" gives "/" and "a", "a.txt" gives "./" and "a.txt". "/" has an empty name.
  const size_t slash = path.rfind('/');
  if (path == "/" || slash == std::string::npos) {
    fName = path == "/" ? std::string() : path;
    fPath = path == "/" ? std::string("/") : std::string("./");
  } else {
    fName = path.substr(slash + 1);
    fPath = slash == 0 ? std::string("/") : path.substr(0, slash + 1);
  }
  // Set here and not left to GetFullPath, which would put together "//" for the root and "./a.txt"
  // for a relative name.
  fFullPath = (fAttributes & FILE_ATTRIBUTE_DIRECTORY) ? IncludeTrailingSlash(path) : path;
  fHasEntry = true;
  fState = TState::SingleObject;
}

bool TBaseFileSystemEnumerator::HasCurrentObject() const {
  return fHasEntry;
}

std::string TBaseFileSystemEnumerator::NameWithoutCurrentObject() {
  throw EInvalidOperation("This enumerator does not have a current object. Did you call Next()?");
}

std::string TBaseFileSystemEnumerator::GetObjectName() {
  if (!fHasEntry)
    return NameWithoutCurrentObject();
  return fName;
}

std::string TBaseFileSystemEnumerator::GetFullPath() {
  if (!fHasEntry)
    return fPath + NameWithoutCurrentObject();
  // Built on first request and kept until ClearEntry. Links to folders carry the directory bit and
  // so get the trailing "/" too.
  if (fFullPath.empty()) {
    fFullPath = fPath + fName;
    if (fAttributes & FILE_ATTRIBUTE_DIRECTORY)
      fFullPath += '/';
  }
  return fFullPath;
}

std::string TBaseFileSystemEnumerator::GetEnumeratedPath() {
  return fPath;
}

TAttributes TBaseFileSystemEnumerator::GetAttributes() {
  // The query has to come first, because it may add the links-or-streams bit to the value returned
  // below.
  if (fHasEntry && HasFlag(GetFlags(), THierarchicalEnumeratorFlag::heoTrackHardLinksAndADS))
    QueryStreamsAndLinks();
  return fAttributes;
}

// Changes only the value held for the current entry, nothing on disk. IsFolder and CanDescend
// decide by this value, and the next entry replaces it.
void TBaseFileSystemEnumerator::SetAttributes(TAttributes pAttributes) {
  fAttributes = pAttributes;
}

bool TBaseFileSystemEnumerator::IsFolder() {
  return fHasEntry && (fAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int64_t TBaseFileSystemEnumerator::GetSize() {
  if (!fHasEntry || IsFolder())
    return 0;
  return static_cast<int64_t>(fStatus.Size);
}

int64_t TBaseFileSystemEnumerator::GetAllocated() {
  if (!fHasEntry || IsFolder())
    return 0;
  auto allocated = static_cast<int64_t>(fStatus.AllocatedSize);
  // Each name of a file carries an equal share, so the sum over all its names counts the file
  // about once: 8192 bytes allocated plus 4096 in streams, with 3 names, gives 12288 / 3 = 4096.
  // The division drops a remainder.
  if (HasFlag(GetFlags(), THierarchicalEnumeratorFlag::heoTrackHardLinksAndADS) &&
      QueryStreamsAndLinks()) {
    allocated += fADSSize;
    if (fNumberOfHardLinks > 1)
      allocated /= fNumberOfHardLinks;
  }
  return allocated;
}

TVellFileTime TBaseFileSystemEnumerator::GetLastAccessDate() {
  return fHasEntry ? TVellFileTime(fStatus.LastAccess) : TVellFileTime();
}

// Answers the time the content was last written; the time of the last status change comes from
// GetLastModifyDate.
TVellFileTime TBaseFileSystemEnumerator::GetLastChangeDate() {
  return fHasEntry ? TVellFileTime(fStatus.LastWrite) : TVellFileTime();
}

TVellFileTime TBaseFileSystemEnumerator::GetCreationDate() {
  // A file system need not record a creation time; a missing one is passed on as 0.
  return fHasEntry ? TVellFileTime(fStatus.Creation.value_or(0)) : TVellFileTime();
}

TVellFileTime TBaseFileSystemEnumerator::GetLastModifyDate() {
  return fHasEntry ? TVellFileTime(fStatus.StatusChange) : TVellFileTime();
}

std::string TBaseFileSystemEnumerator::GetOwner() {
  if (!fHasEntry)
    return {};
  std::string name = UserNameOfUid(fStatus.Owner);
  // A user id without a name, such as that of a deleted account, is shown as its SID text.
  return name.empty() ? UserSidText(fStatus.Owner) : name;
}

// Reads streams and link count once per entry and answers whether there is more than one name or
// any stream data. The bit is set on each call, so it returns even after SetAttributes has
// replaced the attributes.
bool TBaseFileSystemEnumerator::QueryStreamsAndLinks() {
  if (!fHasEntry)
    return false;
  if (fADSSize == INT64_MIN) {
    // Set before the listing, so a failure counts as "no streams" and is logged once, not repeated
    // by every getter.
    fADSSize = 0;
    // A folder's link count counts its sub-folders' "..": it is one name.
    fNumberOfHardLinks =
        fStatus.IsDirectory() ? 1 : static_cast<int64_t>(std::max<uint64_t>(fStatus.LinkCount, 1));
    if (!fStatus.IsSymbolicLink()) {
      std::vector<TNamedStream> streams;
      TLastError error = ListNamedStreams(fPath + fName, streams);
      if (error.Failed())
        TDebug::Log(fmt::format("Named streams of {} could not be read: {}", fPath + fName,
                                error.Message()));
      for (const TNamedStream& stream : streams)
        fADSSize += static_cast<int64_t>(stream.Size);
    }
  }
  const bool result = fADSSize > 0 || fNumberOfHardLinks > 1;
  if (result)
    fAttributes |= cLinksOrStreamsAttribute;
  return result;
}

int64_t TBaseFileSystemEnumerator::GetPlainValue(const TShellColumnId& pColumn) {
  if (pColumn == FileColumn(ViewType::vt_Hardlinks)) {
    if (!HasFlag(GetFlags(), THierarchicalEnumeratorFlag::heoTrackHardLinksAndADS))
      return 1;
    QueryStreamsAndLinks();
    // Without a current entry the count is still -1, which is answered as 1.
    return fNumberOfHardLinks < 1 ? 1 : fNumberOfHardLinks;
  }
  return TBaseHierarchicalEnumerator::GetPlainValue(pColumn);
}

std::string TBaseFileSystemEnumerator::GetFormattedString(const TShellColumnId& pColumn) {
  if (pColumn == FileColumn(ViewType::vt_PathDelimiter))
    return "/";
  if (pColumn == FileColumn(ViewType::vt_OwnerSID))
    return fHasEntry ? UserSidText(fStatus.Owner) : std::string();
  if (pColumn == PathPrefixColumn)
    return {};
  // Columns outside the metadata set, and the author column, are read from the file itself; the
  // others are left to the base class, as are all the remaining ones when there is no entry.
  if (fHasEntry && (!TShellColumnIdHelper::IsMetaDataColumn(pColumn) ||
                    pColumn == FileColumn(ViewType::vt_OfficeAuthor)))
    return GetFileColumnText(GetFullPath(), pColumn);
  return TBaseHierarchicalEnumerator::GetFormattedString(pColumn);
}

TVariant TBaseFileSystemEnumerator::GetMetaData(const TShellColumnId& pColumn) {
  TVariant value = TBaseHierarchicalEnumerator::GetMetaData(pColumn);
  // A value of the base class wins; the file is asked only when that one is empty.
  if (value.IsEmptyOrNull() && fHasEntry)
    return GetFileColumnValue(GetFullPath(), pColumn);
  return value;
}

std::unique_ptr<TObjectWithSecurity> TBaseFileSystemEnumerator::GetSecurityObject() {
  return std::make_unique<TFileSecurity>(fHasEntry ? GetFullPath() : fPath);
}

// Presents the enumerated folder itself as a current entry. A failure of the file system is logged
// and answered with nullptr, so callers must test the result.
std::shared_ptr<IHierarchicalEnumerator> TBaseFileSystemEnumerator::GetFolderEnumerator() {
  try {
    return TCustomFileSystemEnumerator::CreateForObject(fPath, GetOptions());
  } catch (const EOSError& error) {
    TDebug::Log(fmt::format("Folder {} cannot be read as an item: {}", fPath, error.what()));
    return nullptr;
  }
}

// Decides whether links in this folder may be followed without heoFollowLinks. Children get the
// answer from their parent, so the work below is done only where none was handed over, and then
// once.
bool TBaseFileSystemEnumerator::ReachedThroughLink() {
  if (fParentWasSymLink)
    return *fParentWasSymLink;
  TFileStatus own;
  bool result = false;
  if (!GetFileStatus(WithoutTrailingSlash(fPath), false, own).Failed() && own.IsSymbolicLink()) {
    result = true;
  } else {
    // A folder that holds nothing but links counts as reached through one
    // (an empty folder too); the visited set keeps that from ever cycling.
    result = true;
    try {
      // The search runs on a clone, so the position and current entry of this enumerator stay as
      // they are. One real sub-folder makes the answer false; plain files do not matter.
      auto clone = std::dynamic_pointer_cast<TBaseFileSystemEnumerator>(Clone());
      while (clone && clone->Next()) {
        if (clone->IsFolder() && !(clone->fAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
          result = false;
          break;
        }
      }
    } catch (const EOSError& error) {
      TDebug::Log(fmt::format("Folder {} could not be read to decide on its links: {}", fPath,
                              error.what()));
      result = false;
    }
  }
  fParentWasSymLink = result;
  return result;
}

bool TBaseFileSystemEnumerator::CanDescend() {
  if (!fHasEntry || !(fAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  if (!(fAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return true;
  // The answer must be remembered: Enter says yes only once per target, so asking again for the
  // same entry would turn a yes into a no.
  if (fCanDescend)
    return *fCanDescend;
  bool result = false;
  const bool followLinks = HasFlag(GetFlags(), THierarchicalEnumeratorFlag::heoFollowLinks);
  if (followLinks || ReachedThroughLink()) {
    const std::string source = fPath + fName;
    int error = 0;
    std::string target = fTargetStatus ? ResolvePath(source, error) : std::string();
    if (target.empty()) {
      TDebug::Log(fmt::format("Link destination for {} could not be resolved with ErrorCode {}. "
                              "The link is not entered.",
                              source, error ? ErrorFromErrno(error) : ERROR_CANT_RESOLVE_FILENAME));
    } else if (FollowLink(source, target, GetWalk()->GetRootPath())) {
      // Entering comes last, so that a link refused by FollowLink does not mark its target as
      // visited. GetWalk in the condition above has made sure that fWalk exists.
      result = fWalk->Enter(fTargetStatus->Device, fTargetStatus->Inode);
      if (!result)
        TDebug::Log(fmt::format("Link {} leads to {}, which this walk has entered already.", source,
                                target));
    }
  }
  fCanDescend = result;
  return result;
}

bool TBaseFileSystemEnumerator::FollowLink(std::string_view pLinkSourcePath,
                                           std::string_view pLinkDestinationPath,
                                           std::string_view pRootPath) {
  if (pLinkDestinationPath.empty())
    return false;
  // With root "/data", a link to "/data/y" is refused because the walk covers that folder, and one
  // to "/" because it contains the root; "/mnt/z" passes.
  if (!pRootPath.empty() && Related(pRootPath, pLinkDestinationPath))
    return false;
  const std::string source = WithoutTrailingSlash(pLinkSourcePath);
  const size_t slash = source.rfind('/');
  if (slash != std::string::npos) {
    int error = 0;
    // The root test is not enough below a followed link. If "/data/l" leads to "/mnt/z", a link
    // "/data/l/up" to "/mnt" is unrelated to "/data", but its folder resolves to "/mnt/z", which
    // lies inside "/mnt", so it is refused.
    std::string folder =
        ResolvePath(slash == 0 ? std::string("/") : source.substr(0, slash), error);
    if (!folder.empty() && Related(pLinkDestinationPath, folder))
      return false;
  }
  return true;
}

std::shared_ptr<IHierarchicalEnumerator>
TBaseFileSystemEnumerator::GetChildHierarchicalEnumerator() {
  if (!fHasEntry || fName.empty() || !IsFolder() || !CanDescend())
    return nullptr;
  std::shared_ptr<TBaseFileSystemEnumerator> child = CreateChild(GetFullPath());
  // The shared walk state makes the visited set hold for the whole tree and not only for one
  // folder.
  child->fWalk = GetWalk();
  child->fParentWasSymLink = (fAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  TChildOrigin origin;
  origin.Name = fName;
  // Open compares the folder it gets with this pair, so the child reads the target that was
  // decided on here or fails.
  if (fStatus.IsSymbolicLink() && fTargetStatus)
    origin.LinkTarget = std::make_pair(fTargetStatus->Device, fTargetStatus->Inode);
  child->fBelowLink = fBelowLink || origin.LinkTarget.has_value();
  // Below a link the full path would pass through that link again, and it may point elsewhere by
  // now. The length test covers long paths: with a PATH_MAX of 4096, a folder path of 4000 and a
  // name of 95 characters reach the limit of 4095. The shared stream keeps this folder open until
  // the child has opened its own.
  if (fBelowLink || fPath.size() + fName.size() >= cLongPathLength)
    origin.ParentStream = fStream;
  child->fOrigin = std::move(origin);
  return child;
}

// Takes absolute paths, with or without "file:" in any case, and sets pNativePath only when it
// answers true. A path that exists but is no folder is refused; one that cannot be examined is
// accepted, so its error appears when the folder is opened. A trailing "/" skips the examination.
bool TBaseFileSystemEnumerator::AcceptsPath(const std::string& pPath, std::string& pNativePath) {
  std::string path = pPath;
  if (path.size() >= 5 && strncasecmp(path.c_str(), "file:", 5) == 0)
    path = TURL::StripProtocol(path);
  if (path.empty() || path.front() != '/')
    return false;
  if (path.back() != '/') {
    TFileStatus status;
    if (!GetFileStatus(path, true, status).Failed() && !status.IsDirectory())
      return false;
  }
  pNativePath = std::move(path);
  return true;
}

// ---------------------------------------------------------------------------
// TCustomFileSystemEnumerator, TFileSystemEnumerator

std::shared_ptr<IHierarchicalEnumerator>
TCustomFileSystemEnumerator::CreateForPath(const std::string& pPath,
                                           const THierarchicalEnumeratorOptions& pOptions) {
  std::string path;
  if (!AcceptsPath(pPath, path))
    return nullptr;
  return std::make_shared<TCustomFileSystemEnumerator>(path, pOptions);
}

std::shared_ptr<IHierarchicalEnumerator>
TCustomFileSystemEnumerator::CreateForObject(const std::string& pPathToObject,
                                             const THierarchicalEnumeratorOptions& pOptions) {
  // The constructor first takes the object's own path as the folder; StandOnObject then replaces
  // it with the parent folder and raises when the object does not exist.
  auto result = std::make_shared<TFileSystemEnumerator>(pPathToObject, pOptions);
  result->StandOnObject(pPathToObject);
  return result;
}

// The copy starts before the first entry of the same folder. It takes over neither position nor
// walk state, so it keeps a visited set of its own.
std::shared_ptr<IHierarchicalEnumerator> TCustomFileSystemEnumerator::Clone() {
  return std::make_shared<TCustomFileSystemEnumerator>(GetEnumeratedPath(), GetOptions());
}

// Overridden so that sub-folders are listed by the same class as their parent. The result is not
// ready for a walk by itself: GetChildHierarchicalEnumerator adds the walk state and the origin.
std::shared_ptr<TBaseFileSystemEnumerator>
TCustomFileSystemEnumerator::CreateChild(std::string pPath) {
  return std::make_shared<TCustomFileSystemEnumerator>(std::move(pPath), GetChildOptions());
}

std::shared_ptr<IHierarchicalEnumerator>
TFileSystemEnumerator::CreateForPath(const std::string& pPath,
                                     const THierarchicalEnumeratorOptions& pOptions) {
  std::string path;
  if (!AcceptsPath(pPath, path))
    return nullptr;
  return std::make_shared<TFileSystemEnumerator>(path, pOptions);
}

std::shared_ptr<IHierarchicalEnumerator> TFileSystemEnumerator::Clone() {
  return std::make_shared<TFileSystemEnumerator>(GetEnumeratedPath(), GetOptions());
}

// As in the base class, but keeps the whole tree in TFileSystemEnumerator; without it the levels
// below the first would fall back to TCustomFileSystemEnumerator.
std::shared_ptr<TBaseFileSystemEnumerator> TFileSystemEnumerator::CreateChild(std::string pPath) {
  return std::make_shared<TFileSystemEnumerator>(std::move(pPath), GetChildOptions());
}

} // namespace norvane
