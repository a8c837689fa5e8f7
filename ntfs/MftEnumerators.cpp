// The index enumerators: one folder level read from copies of the root's
// tables, and the mixed drive enumerator that switches to them after the fill.
#include "ntfs/MftEnumerators.h"

#include "foundation/StringUtils.h"
#include "foundation/IOFilesMetadata.h"
#include "ntfs/IndexTables.h"
#include "ntfs/MftReader.h"
#include "ntfs/MftRoot.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace norvane {

namespace {

// Next pays this pause on each call below the drive's level while the fill is pending or running.
// A folder with 200 entries thus takes about 200 × 50 ms = 10 s longer to list if the fill lasts
// that long.
constexpr auto cFillWait = std::chrono::milliseconds(50);

// Gives the state as a plain integer, so a caller can take one snapshot and test several mft_state
// masks against it.
uint32_t StateBits(IMftRoot& pRoot) { return static_cast<uint32_t>(pRoot.GetRootState().Bits()); }

// Works on its own copy of the options, so the enumerator that passes them on keeps its flags.
THierarchicalEnumeratorOptions WithoutNoCaching(THierarchicalEnumeratorOptions pOptions) {
  pOptions.Flags.Exclude(THierarchicalEnumeratorFlag::heoNoCaching);
  return pOptions;
}

// An entry with unknown attributes counts as an ordinary folder, whatever bits the unknown marker
// contains, and can therefore be entered through the index.
bool IsReparsePoint(TAttributes pAttributes) {
  return (pAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && pAttributes != cUnknownAttributes;
}

} // namespace

// ---------------------------------------------------------------------------
// Folder look-up

int64_t FindMftFolderRecord(IHierarchicalMftRoot& pRoot, std::string_view pPath) {
  std::string rootPath = pRoot.GetPath();
  std::string_view rest = pPath;
  const std::string_view rootView = std::string_view(rootPath);
  // The root's trailing slash is dropped so that root "/mnt/data/" matches both "/mnt/data" and
  // "/mnt/data/x". A root of just "/" keeps its slash, as nothing would remain of it.
  const std::string_view rootBare =
      rootView.size() > 1 && rootView.back() == '/' ? rootView.substr(0, rootView.size() - 1) : rootView;
  // The root prefix is compared exactly; ignoring case applies to the folder names below it.
  if (rest.substr(0, rootBare.size()) != rootBare)
    return -1;
  rest.remove_prefix(rootBare.size());
  // With root "/" the remainder of "/home/a" is "home/a", which has no leading slash but is still
  // below the root, hence the test on rootBare's last character.
  if (!rest.empty() && rest.front() != '/' && rootBare.back() != '/')
    return -1; // "/mnt/database" is not below "/mnt/data"
  // The walk goes down from the root one name at a time, so a path equal to the root's own gives
  // the root's record number without any table look-up.
  int64_t record = kRootFolderRecordNumber;
  while (!rest.empty()) {
    // Slashes are skipped one by one, so doubled and trailing ones do not count as empty names.
    if (rest.front() == '/') {
      rest.remove_prefix(1);
      continue;
    }
    // For "docs/old", end is 4, name becomes "docs" and rest becomes "/old"; the next round strips
    // that slash. Without a further slash rest becomes empty and this is the last name.
    const size_t end = rest.find('/');
    const std::string_view name = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    const std::vector<TMftHardlinkData> children = pRoot.GetSubFolders(record);
    int64_t found = -1;
    // An exact match is looked for first because NTFS can hold two names in one folder that differ
    // only in case. The record test skips the root's entry for itself, which would leave the walk
    // standing still.
    for (const auto& child : children)
      if (child.MftUniqueHardlinkData.Name == name && child.MftCommonHardlinkData.MftRecordNumber != record) {
        found = child.MftCommonHardlinkData.MftRecordNumber;
        break;
      }
    // Without an exact match, the first name in table order that is equal apart from case is
    // taken.
    if (found < 0)
      for (const auto& child : children)
        if (SameText(child.MftUniqueHardlinkData.Name, name) &&
            child.MftCommonHardlinkData.MftRecordNumber != record) {
          found = child.MftCommonHardlinkData.MftRecordNumber;
          break;
        }
    // One name that cannot be found fails the whole look-up; the record of the deepest folder
    // reached is not returned.
    if (found < 0)
      return -1;
    record = found;
  }
  return record;
}

// ---------------------------------------------------------------------------
// THierarchicalMftEnumerator

THierarchicalMftEnumerator::THierarchicalMftEnumerator(std::shared_ptr<IHierarchicalMftRoot> pRoot,
                                                       std::string pPath,
                                                       THierarchicalEnumeratorOptions pOptions,
                                                       int64_t pParentMftRecordNumber, bool pFoldersOnly)
    : TBaseHierarchicalEnumerator(std::move(pOptions)),
      fFoldersOnly(pFoldersOnly),
      fParentMftRecordNumber(pParentMftRecordNumber),
      fPath(IncludeTrailingSlash(pPath)),
      fRoot(std::move(pRoot)) {}

std::shared_ptr<THierarchicalMftEnumerator>
THierarchicalMftEnumerator::Create(std::shared_ptr<IHierarchicalMftRoot> pRoot, const std::string& pParent,
                                   THierarchicalEnumeratorOptions pOptions, int64_t pParentMftRecordNumber,
                                   bool pFoldersOnly) {
  const std::string path = IncludeTrailingSlash(pParent);
  // The last argument selects a fill on the calling thread. CreateFilled depends on this, as it
  // reads the fill error directly after Scan.
  if (!pRoot)
    pRoot = std::make_shared<THierarchicalMftRoot>(path, TNotifyEvent{}, false);
  return std::make_shared<THierarchicalMftEnumerator>(std::move(pRoot), path, std::move(pOptions),
                                                      pParentMftRecordNumber, pFoldersOnly);
}

std::shared_ptr<THierarchicalMftEnumerator>
THierarchicalMftEnumerator::CreateChild(IHierarchicalEnumerator& pParent, THierarchicalEnumeratorOptions pOptions,
                                        std::shared_ptr<IHierarchicalMftRoot> pRoot,
                                        int64_t pParentMftRecordNumber, bool pFoldersOnly) {
  // The path is taken from the parent now, so the parent must still stand on the folder to list.
  // It may move on afterwards, since the child holds its own string.
  return std::make_shared<THierarchicalMftEnumerator>(std::move(pRoot), pParent.GetFullPath(),
                                                      WithoutNoCaching(std::move(pOptions)),
                                                      pParentMftRecordNumber, pFoldersOnly);
}

std::shared_ptr<THierarchicalMftEnumerator>
THierarchicalMftEnumerator::CreateFilled(const std::string& pPath, THierarchicalEnumeratorOptions pOptions) {
  auto enumerator = Create(nullptr, pPath, std::move(pOptions), kRootFolderRecordNumber, false);
  // The outcome of the fill is read from the root afterwards, and an empty message counts as
  // success. On failure the exception releases the enumerator, and with it this function's hold on
  // the root.
  enumerator->fRoot->Scan();
  const std::string error = enumerator->fRoot->GetLastFillError();
  if (!error.empty())
    throw EOSError(error);
  return enumerator;
}

std::shared_ptr<IHierarchicalEnumerator>
THierarchicalMftEnumerator::CreateForPath(const std::string& pPath, const THierarchicalEnumeratorOptions& pOptions) {
  // The check comes first, so a refused path costs neither a new root nor a scan.
  if (!TBaseMftEnumerator::IsAllowed(pPath, pOptions.Flags))
    return nullptr;
  return CreateFilled(pPath, pOptions);
}

// The clone shares the filled root, so no new scan is needed, but it copies its own lists on its
// first Next and may therefore see later table changes.
std::shared_ptr<IHierarchicalEnumerator> THierarchicalMftEnumerator::Clone() {
  return std::make_shared<THierarchicalMftEnumerator>(fRoot, fPath, GetOptions(), fParentMftRecordNumber,
                                                      fFoldersOnly);
}

// Runs in two phases over one index: fIsFolderIndex tells which list fCurrentItemIndex refers to.
// With sub-folders A and B and file c, the calls give A, B, c and then false.
bool THierarchicalMftEnumerator::Next() {
  if (!fListsLoaded) {
    fListsLoaded = true;
    fCurrentItemIndex = -1;
    fIsFolderIndex = true;
    // A folders-only walk leaves the file table alone, so fCurrentFileList stays empty.
    if (!fFoldersOnly)
      fCurrentFileList = fRoot->GetFolderFiles(fParentMftRecordNumber);
    fCurrentFolderList = fRoot->GetSubFolders(fParentMftRecordNumber);
  }
  if (fIsFolderIndex) {
    // The root folder is its own sub-folder: never list a folder in itself.
    while (++fCurrentItemIndex < static_cast<int32_t>(fCurrentFolderList.size()))
      if (fCurrentFolderList[static_cast<size_t>(fCurrentItemIndex)].MftCommonHardlinkData.MftRecordNumber !=
          fParentMftRecordNumber)
        return true;
    if (fFoldersOnly)
      return false;
    // Both fields change together: the index restarts before the first file, and from here on the
    // accessors read the file list.
    fIsFolderIndex = false;
    fCurrentItemIndex = -1;
  }
  // The index stops at the list's size, so with two files it stays at 2 however often Next is
  // called again. HasCurrent is then false and the answer remains false.
  if (fCurrentItemIndex < static_cast<int32_t>(fCurrentFileList.size()))
    ++fCurrentItemIndex;
  return fCurrentItemIndex < static_cast<int32_t>(fCurrentFileList.size());
}

// Clearing fListsLoaded makes the next Next fetch from the root again. The index goes back to -1
// so that the accessors see no current item until then.
void THierarchicalMftEnumerator::Reset(THierarchicalEnumeratorFlags pFlags) {
  TBaseHierarchicalEnumerator::Reset(pFlags);
  fListsLoaded = false;
  fCurrentFolderList.clear();
  fCurrentFileList.clear();
  fCurrentItemIndex = -1;
  fIsFolderIndex = true;
}

// False before the first Next (index -1) and after the last item (index at or past the list's
// size). The accessors call this before they index a list, so they return a neutral value instead
// of reading out of range.
bool THierarchicalMftEnumerator::HasCurrent() const noexcept {
  if (fCurrentItemIndex < 0)
    return false;
  const size_t index = static_cast<size_t>(fCurrentItemIndex);
  return fIsFolderIndex ? index < fCurrentFolderList.size() : index < fCurrentFileList.size();
}

std::shared_ptr<IHierarchicalEnumerator> THierarchicalMftEnumerator::GetChildHierarchicalEnumerator() {
  if (!HasCurrent() || !fIsFolderIndex)
    return nullptr;
  const TMftHardlinkData& folder = fCurrentFolderList[static_cast<size_t>(fCurrentItemIndex)];
  const int64_t record = folder.MftCommonHardlinkData.MftRecordNumber;
  // Next already skips this entry; the test here also rules out a child that lists the same folder
  // again, which would make a recursive walk endless.
  if (record == fParentMftRecordNumber)
    return nullptr;
  // The child gets the same root, so going down a level costs table copies and no new scan.
  if (!IsReparsePoint(folder.MftCommonHardlinkData.Attributes))
    return CreateChild(*this, GetChildOptions(), fRoot, record, fFoldersOnly);
  // A junction or link is not entered through the index (its target is
  // elsewhere); it may be followed on disk under the file-system rules.
  if (!GetFlags().Contains(THierarchicalEnumeratorFlag::heoFollowLinks))
    return nullptr;
  const std::string path = GetFullPath();
  // The overload with an error code is used so that a dangling link or an unreadable target ends
  // this branch with nullptr instead of an exception that would stop the walk.
  std::error_code error;
  const std::string target = std::filesystem::canonical(path, error).string();
  if (error)
    return nullptr;
  if (!TBaseFileSystemEnumerator::FollowLink(path, target, fRoot->GetPath()))
    return nullptr;
  return TNTApiEnumerator::CreateForPath(IncludeTrailingSlash(path), WithoutNoCaching(GetChildOptions()));
}

std::string THierarchicalMftEnumerator::GetObjectName() {
  if (!HasCurrent())
    return {};
  const size_t index = static_cast<size_t>(fCurrentItemIndex);
  return fIsFolderIndex ? fCurrentFolderList[index].MftUniqueHardlinkData.Name
                        : fCurrentFileList[index].MftHardlinkData.MftUniqueHardlinkData.Name;
}

// Without a current item the answer is the unknown marker, not 0, which would read as an item with
// no attributes set.
TAttributes THierarchicalMftEnumerator::GetAttributes() {
  if (!HasCurrent())
    return cUnknownAttributes;
  const size_t index = static_cast<size_t>(fCurrentItemIndex);
  return fIsFolderIndex ? fCurrentFolderList[index].MftCommonHardlinkData.Attributes
                        : fCurrentFileList[index].MftHardlinkData.MftCommonHardlinkData.Attributes;
}

int64_t THierarchicalMftEnumerator::GetSize() {
  if (!HasCurrent() || fIsFolderIndex)
    return 0;
  return fCurrentFileList[static_cast<size_t>(fCurrentItemIndex)].MftFileSizeData.Size;
}

int64_t THierarchicalMftEnumerator::GetAllocated() {
  if (!HasCurrent() || fIsFolderIndex)
    return 0;
  const TMftItemData& item = fCurrentFileList[static_cast<size_t>(fCurrentItemIndex)];
  const TMftFileSizeData& sizes = item.MftFileSizeData;
  if (sizes.Size == 0)
    return 0;
  // The "not computed" marker counts as no streams, so that it does not enter the sum as if it
  // were a size.
  const int64_t streams = sizes.ADSSizeOnDisk == cMftNotComputed ? 0 : sizes.ADSSizeOnDisk;
  if (!GetFlags().Contains(THierarchicalEnumeratorFlag::heoTrackHardLinksAndADS) ||
      (streams <= 0 && item.NumberOfHardlinks <= 1))
    return sizes.SizeOnDisk;
  // Sharing the space over the names keeps a walk that meets all of them from counting it several
  // times. With 8192 bytes, 4096 bytes of streams and 3 names, each name reports 12288 / 3 = 4096.
  // The division rounds down.
  const int64_t total = sizes.SizeOnDisk + streams;
  return item.NumberOfHardlinks > 1 ? total / item.NumberOfHardlinks : total;
}

// May return cMftNotComputed as it stands in the record; callers have to test for it before
// calculating, as GetAllocated and GetPlainValue do.
int64_t THierarchicalMftEnumerator::GetADSSize() {
  if (!HasCurrent() || fIsFolderIndex)
    return 0;
  return fCurrentFileList[static_cast<size_t>(fCurrentItemIndex)].MftFileSizeData.ADSSizeOnDisk;
}

TVellFileTime THierarchicalMftEnumerator::GetCreationDate() {
  if (!HasCurrent())
    return {};
  const size_t index = static_cast<size_t>(fCurrentItemIndex);
  return fIsFolderIndex ? fCurrentFolderList[index].MftCommonHardlinkData.CreationDate
                        : fCurrentFileList[index].MftHardlinkData.MftCommonHardlinkData.CreationDate;
}

TVellFileTime THierarchicalMftEnumerator::GetLastAccessDate() {
  if (!HasCurrent())
    return {};
  const size_t index = static_cast<size_t>(fCurrentItemIndex);
  return fIsFolderIndex ? fCurrentFolderList[index].MftCommonHardlinkData.LastAccessDate
                        : fCurrentFileList[index].MftHardlinkData.MftCommonHardlinkData.LastAccessDate;
}

TVellFileTime THierarchicalMftEnumerator::GetLastChangeDate() {
  if (!HasCurrent())
    return {};
  const size_t index = static_cast<size_t>(fCurrentItemIndex);
  return fIsFolderIndex ? fCurrentFolderList[index].MftCommonHardlinkData.LastChangeDate
                        : fCurrentFileList[index].MftHardlinkData.MftCommonHardlinkData.LastChangeDate;
}

int32_t THierarchicalMftEnumerator::GetNumberOfHardlinks() {
  if (!HasCurrent() || fIsFolderIndex)
    return 1;
  return fCurrentFileList[static_cast<size_t>(fCurrentItemIndex)].NumberOfHardlinks;
}

int64_t THierarchicalMftEnumerator::GetCurrentMftRecordNumber() {
  if (!HasCurrent())
    return -1;
  const size_t index = static_cast<size_t>(fCurrentItemIndex);
  return fIsFolderIndex ? fCurrentFolderList[index].MftCommonHardlinkData.MftRecordNumber
                        : fCurrentFileList[index].MftHardlinkData.MftCommonHardlinkData.MftRecordNumber;
}

int64_t THierarchicalMftEnumerator::GetPlainValue(const TShellColumnId& pColumn) {
  if (pColumn == MetaDataColumn(TViewType::vt_Hardlinks))
    return GetNumberOfHardlinks();
  if (pColumn == MetaDataColumn(TViewType::vt_ADS)) {
    const int64_t streams = GetADSSize();
    // The marker of the index tables is translated into the one for column values, so a column
    // does not take it for a byte count.
    return streams == cMftNotComputed ? cNoPlainValue : streams;
  }
  return TBaseHierarchicalEnumerator::GetPlainValue(pColumn);
}

bool THierarchicalMftEnumerator::SetAttributes(TAttributes pAttributes) {
  if (!HasCurrent())
    return false;
  const size_t index = static_cast<size_t>(fCurrentItemIndex);
  if (fIsFolderIndex) {
    fCurrentFolderList[index].MftCommonHardlinkData.Attributes = pAttributes;
    return true;
  }
  TMftItemData& item = fCurrentFileList[index];
  // The local copy changes before the table is asked, so GetAttributes shows the new value even
  // when the table refuses.
  item.MftHardlinkData.MftCommonHardlinkData.Attributes = pAttributes;
  const auto files = fRoot->GetFiles();
  // Parent, record number and name are all passed because a file with several hard links shares
  // one record number among its names. Without a file table the answer is false.
  return files && files->SetAttributes(item.MftHardlinkData.MftUniqueHardlinkData.ParentFRN,
                                       item.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber,
                                       item.MftHardlinkData.MftUniqueHardlinkData.Name, pAttributes);
}

// ---------------------------------------------------------------------------
// TMixedFileSystemEnumerator

TMixedFileSystemEnumerator::TMixedFileSystemEnumerator(std::string pPath, THierarchicalEnumeratorOptions pOptions)
    : TCustomNTApiEnumerator(pPath, std::move(pOptions)), fIsRootLevel(true) {
  // The base received a copy of pPath, not the moved string, because the path is needed again
  // here. The last argument selects the background fill.
  fRoot = std::make_shared<THierarchicalMftRoot>(IncludeTrailingSlash(pPath), TNotifyEvent{}, true);
}

TMixedFileSystemEnumerator::TMixedFileSystemEnumerator(std::string pPath, THierarchicalEnumeratorOptions pOptions,
                                                       std::shared_ptr<IHierarchicalMftRoot> pRoot)
    : TCustomNTApiEnumerator(std::move(pPath), std::move(pOptions)), fIsRootLevel(false), fRoot(std::move(pRoot)) {}

std::shared_ptr<IHierarchicalEnumerator>
TMixedFileSystemEnumerator::CreateForPath(const std::string& pPath, const THierarchicalEnumeratorOptions& pOptions) {
  if (!TBaseMftEnumerator::IsAllowed(pPath, pOptions.Flags))
    return nullptr;
  return std::make_shared<TMixedFileSystemEnumerator>(pPath, pOptions);
}

bool TMixedFileSystemEnumerator::Next() {
  if (!fIsRootLevel) {
    // The drive's own level does not start the fill, so listing just that level builds no index.
    // The first Next on a child level does, and the enumerators sharing the root then find it
    // started.
    if ((StateBits(*fRoot) & mft_state::NotFilled) != 0)
      fRoot->Scan();
    // The state is read again because Scan may have changed it. A filled or canceled root causes
    // no pause.
    if ((StateBits(*fRoot) & (mft_state::NotFilled | mft_state::Filling)) != 0)
      std::this_thread::sleep_for(cFillWait);
  }
  return TCustomNTApiEnumerator::Next();
}

void TMixedFileSystemEnumerator::Reset(THierarchicalEnumeratorFlags pFlags) {
  TCustomNTApiEnumerator::Reset(pFlags);
  // Cancel has to come before the exchange, since it acts on whatever fRoot points to; afterwards
  // it would stop the new root and leave the old fill running.
  Cancel();
  fRoot = std::make_shared<THierarchicalMftRoot>(fRoot->GetPath(), TNotifyEvent{}, true);
}

std::shared_ptr<IHierarchicalEnumerator> TMixedFileSystemEnumerator::GetChildHierarchicalEnumerator() {
  if (!HasCurrentObject() || !IsFolder())
    return nullptr;
  // One snapshot serves all the decisions below, so a fill that ends meanwhile cannot make two of
  // them contradict each other.
  const uint32_t state = StateBits(*fRoot);
  const bool reparse = IsReparsePoint(GetAttributes());
  // fChildKind must be set before the base method runs, because it decides which class CreateChild
  // builds for the new level.
  const auto directoryRead = [this] {
    fChildKind = TChildKind::DirectoryRead;
    return TCustomNTApiEnumerator::GetChildHierarchicalEnumerator();
  };
  // Canceled is tested ahead of the other bits, so a canceled root gives plain directory reads
  // even if another bit is set too.
  if ((state & mft_state::Canceled) != 0)
    return directoryRead();
  if ((state & (mft_state::NotFilled | mft_state::Filling)) != 0) {
    if (reparse)
      return directoryRead();
    fChildKind = TChildKind::Mixed;
    return TCustomNTApiEnumerator::GetChildHierarchicalEnumerator();
  }
  if ((state & mft_state::Filled) != 0) {
    if (reparse && GetFlags().Contains(THierarchicalEnumeratorFlag::heoFollowLinks))
      return directoryRead();
    const std::string path = GetFullPath();
    // The current item comes from a directory read, which leaves its index record to be found by
    // path. A folder that the index does not hold gets no child.
    const int64_t record = FindMftFolderRecord(*fRoot, path);
    if (record < 0)
      return nullptr;
    THierarchicalEnumeratorOptions options = WithoutNoCaching(GetOptions());
    options.RootEnumerator = nullptr;
    return THierarchicalMftEnumerator::Create(fRoot, path, std::move(options), record, false);
  }
  // Reached when the state has none of the bits tested above.
  return nullptr;
}

// Chooses by the fChildKind set just before. A mixed child receives fRoot, which makes it a level
// below the drive and lets its Next start the fill.
std::shared_ptr<TBaseFileSystemEnumerator> TMixedFileSystemEnumerator::CreateChild(std::string pPath) {
  if (fChildKind == TChildKind::DirectoryRead)
    return std::make_shared<TNTApiEnumerator>(std::move(pPath), GetChildOptions());
  return std::make_shared<TMixedFileSystemEnumerator>(std::move(pPath), GetChildOptions(), fRoot);
}

// A clone of the drive's level gets a new root with a fill of its own. A clone of a child level
// shares the root, so canceling either one stops the fill for both.
std::shared_ptr<IHierarchicalEnumerator> TMixedFileSystemEnumerator::Clone() {
  if (fIsRootLevel)
    return std::make_shared<TMixedFileSystemEnumerator>(GetEnumeratedPath(), GetOptions());
  return std::make_shared<TMixedFileSystemEnumerator>(GetEnumeratedPath(), GetOptions(), fRoot);
}

void TMixedFileSystemEnumerator::Cancel() {
  // A root that does not implement ITerminatable is left running without an error.
  if (auto terminatable = std::dynamic_pointer_cast<ITerminatable>(fRoot))
    terminatable->Terminate();
}

// The state belongs to the root, so a cancel through one enumerator shows in all that share it.
bool TMixedFileSystemEnumerator::IsCanceled() { return (StateBits(*fRoot) & mft_state::Canceled) != 0; }

// ---------------------------------------------------------------------------
// Registration

void RegisterMftEnumerators() {
  THierarchicalEnumeratorFactory::RegisterEnumerator(
      THierarchicalEnumeratorClass::Of<TMixedFileSystemEnumerator>("TMixedFileSystemEnumerator"), true);
}

} // namespace norvane
