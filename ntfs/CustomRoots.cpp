// The change-tracking root's numbering, single-entry reads and excludes, the
// enumeration-filled root and its parallel fill, and the SharePoint root.
#include "ntfs/CustomRoots.h"

#include "foundation/Exceptions.h"
#include "foundation/IOFilesMetadata.h"
#include "foundation/PathUtils.h"
#include "model/HierarchicalObject.h"
#include "model/metadata/MetaDataColumns.h"
#include "ntfs/IndexTables.h"
#include "ntfs/MftFileSystemData.h"
#include "ntfs/MftRecords.h"
#include "ntfs/MftVolumeInformation.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/SpecialFolders.h"
#include "sources/filesystem/HierarchicalEnumerator.h"
#include "sources/filesystem/NTApiEnumerator.h"

#include <any>
#include <fmt/format.h>

namespace norvane {

namespace {

std::string FileNameOf(const std::string& pPath) {
  std::string_view path = pPath;
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string WithTrailingSlash(std::string pPath) {
  if (pPath.empty() || pPath.back() != '/')
    pPath += '/';
  return pPath;
}

/// pPath lies strictly below pFolder (pFolder ends with "/").
bool IsStrictlyBelow(const std::string& pFolder, const std::string& pPath) {
  return pPath.size() > pFolder.size() && pPath.compare(0, pFolder.size(), pFolder) == 0;
}

std::string ErrorMessageOf(const std::exception_ptr& pError) {
  try {
    std::rethrow_exception(pError);
  } catch (EOSError& e) {
    return EOSErrorHelper::GetMessageWithoutPath(e);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error.";
  }
}

} // namespace

// --- TFileChangeMftRoot ------------------------------------------------------------

TFileChangeMftRoot::TFileChangeMftRoot(const std::string& pPath, TNotifyEvent pWorkDoneEvent,
                                       bool pFillAsync)
    : THierarchicalMftRoot(pPath, std::move(pWorkDoneEvent), pFillAsync),
      fFileChangeExcludes(DefaultFileChangeExcludes()) {}

TFileChangeMftRoot::TFileChangeMftRoot(const TResolveArgs& pArgs)
    : THierarchicalMftRoot(pArgs), fFileChangeExcludes(DefaultFileChangeExcludes()) {}

std::vector<std::string> TFileChangeMftRoot::DefaultFileChangeExcludes() {
  std::vector<std::string> excludes;
  for (TVellShellFolder folder : {TVellShellFolder::SF_APPDATA, TVellShellFolder::SF_LOCAL_APPDATA,
                                  TVellShellFolder::SF_WINDOWS}) {
    std::string path = TSpecialFolders::GetSpecialFolderPath(folder);
    if (!path.empty())
      excludes.push_back(WithTrailingSlash(std::move(path)));
  }
  return excludes;
}

int64_t TFileChangeMftRoot::NextUID() {
  return fUIDCounter.fetch_add(1, std::memory_order_acq_rel) + 1;
}

void TFileChangeMftRoot::ResetState() {
  THierarchicalMftRoot::ResetState();
  fUIDCounter.store(kFirstVirtualRecordNumber - 1, std::memory_order_release);
}

void TFileChangeMftRoot::SetRootState(TRootStates pStates) {
  const uint32_t bits = static_cast<uint32_t>(pStates.Bits());
  if ((bits & mft_state::Disposed) != 0)
    fWatching.store(false, std::memory_order_release);
  else if ((bits & mft_state::AutomaticUpdates) != 0)
    fWatching.store(true, std::memory_order_release); // the monitor attaches here
  else if ((static_cast<uint32_t>(GetRootState().Bits()) & mft_state::AutomaticUpdates) != 0)
    fWatching.store(false, std::memory_order_release);
  THierarchicalMftRoot::SetRootState(pStates);
}

void TFileChangeMftRoot::SetFileChangeExcludes(const std::vector<std::string>& pExcludes) {
  std::lock_guard lock(fExcludesLock);
  fFileChangeExcludes = pExcludes;
}

std::vector<std::string> TFileChangeMftRoot::GetFileChangeExcludes() {
  std::lock_guard lock(fExcludesLock);
  return fFileChangeExcludes;
}

bool TFileChangeMftRoot::IsChangeAllowed(const std::string& pPath) {
  if (pPath.empty())
    return false;
  std::lock_guard lock(fExcludesLock);
  for (const std::string& exclude : fFileChangeExcludes)
    if (IsStrictlyBelow(WithTrailingSlash(exclude), pPath))
      return false;
  return true;
}

void TFileChangeMftRoot::CreateFallbackItemData(TMftItemData& pItem, const std::string& pPath,
                                                int64_t pParent, bool pIsFolder) {
  pItem.Reset();
  TMftCommonHardlinkData& common = pItem.MftHardlinkData.MftCommonHardlinkData;
  // One tick, not the empty time: the entry has dates, they are unknown.
  common.CreationDate = TVellFileTime(1);
  common.LastChangeDate = TVellFileTime(1);
  common.LastAccessDate = TVellFileTime(1);
  common.MftRecordNumber = NextUID();
  common.Attributes = pIsFolder ? cMftAttributeDirectory : 0;
  TMftUniqueHardlinkData& unique = pItem.MftHardlinkData.MftUniqueHardlinkData;
  unique.ParentFRN = pParent;
  unique.Name = FileNameOf(pPath);
  unique.DOSName = false;
  pItem.MftFileSizeData.Size = cMftNotComputed;
  pItem.MftFileSizeData.SizeOnDisk = cMftNotComputed;
  pItem.MftFileSizeData.ADSSizeOnDisk = cMftNotComputed;
  pItem.NumberOfHardlinks = -1;
}

void TFileChangeMftRoot::FillItemData(TMftItemData& pItem, int64_t pParent,
                                      const std::string& pPath, bool pIsFolder) {
  try {
    const int64_t record = GetFileRecordNumber(pPath);
    std::shared_ptr<IMftVolumeInformation> volume =
        TMftVolumeInformationCache::GetMftVolumeInformation(VolumePath());
    pItem.Reset();
    if (!volume)
      throw EOSError("The volume cannot be read.", 21);
    volume->ReadMftItemData(pItem, record);
    if (pItem.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber < 0)
      throw EOSError("The record cannot be read.", 1392);
    pItem.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = pParent;
    pItem.MftHardlinkData.MftUniqueHardlinkData.Name = FileNameOf(pPath);
    pItem.MftHardlinkData.MftUniqueHardlinkData.DOSName = false;
  } catch (const EOSError&) {
    CreateFallbackItemData(pItem, pPath, pParent, pIsFolder);
  }
}

void TFileChangeMftRoot::AddChangedItem(int64_t pParent, const std::string& pPath, bool pIsFolder) {
  TMftItemData item;
  FillItemData(item, pParent, pPath, pIsFolder);
  AddItem(item);
}

// --- TVirtualMftRoot -------------------------------------------------------------------

std::shared_ptr<IWorkItem>
TVirtualMftRoot::CreateFillWorkItem(const std::shared_ptr<TMftFillSession>& pSession) {
  THierarchicalEnumeratorOptions options =
      THierarchicalEnumeratorOptions::Create(SettingsEnumeratorFlags(), nullptr);
  std::shared_ptr<IHierarchicalEnumerator> enumerator =
      THierarchicalEnumeratorFactory::CreateForPath(VolumePath(), options, true);
  auto item = std::make_shared<TVirtualMftRootWorkItem>(
      SharedSelf<TVirtualMftRoot>(), pSession, std::move(enumerator), kRootFolderRecordNumber);
  return item;
}

bool TVirtualMftRoot::ReadMftItemByNumber(int64_t pRecordNumber, TMftItemData& pItem) {
  (void)pRecordNumber;
  (void)pItem;
  return false;
}

void TVirtualMftRoot::FillItemData(TMftItemData& pItem, int64_t pParent, const std::string& pPath,
                                   bool pIsFolder) {
  try {
    std::shared_ptr<IHierarchicalEnumerator> enumerator =
        TCustomNTApiEnumerator::CreateForObject(pPath);
    if (!enumerator)
      throw EOSError("The object cannot be read.", 2);
    pItem.Reset();
    pItem.AssignFromObject(*enumerator, NextUID(), pParent);
  } catch (const EOSError&) {
    CreateFallbackItemData(pItem, pPath, pParent, pIsFolder);
  }
}

std::shared_ptr<IStringEqualityComparer> TVirtualMftRoot::GetPathComparer() {
  return TBaseRoot::GetPathComparer();
}

// --- TVirtualMftRootWorkItem -----------------------------------------------------------

TVirtualMftRootWorkItem::TVirtualMftRootWorkItem(
    std::shared_ptr<TVirtualMftRoot> pRoot, std::shared_ptr<TMftFillSession> pSession,
    std::shared_ptr<IHierarchicalEnumerator> pEnumerator, int64_t pParentUID)
    : TBasicWorkItem(pSession->Token()), fRoot(std::move(pRoot)), fSession(std::move(pSession)),
      fEnumerator(std::move(pEnumerator)), fParentUID(pParentUID) {
  SetFireOnWorkDoneSynchronized(false);
}

bool TVirtualMftRootWorkItem::Stopped() {
  return CheckCanceled() || fSession->IsCanceled();
}

void TVirtualMftRootWorkItem::AddLevelError(const std::string& pMessage) {
  std::string folder = fRoot->GetFullPathOfRecord(fParentUID, {});
  if (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  // The scan-error entry holds no root: the error list is the root's, and
  // it must not keep the root alive.
  fRoot->AddError(THierarchicalBaseDummy::CreateErrorItem(folder, 0, pMessage));
}

void TVirtualMftRootWorkItem::DoWork() {
  if (!fEnumerator)
    return;
  try {
    // A share signs in once before its walk; a WebDAV source signs in itself.
    if (fParentUID == kRootFolderRecordNumber && !fRoot->IsWebPath())
      fRoot->AuthenticateRemoteStorage();
    TMftItemData item;
    while (!Stopped()) {
      if (!fEnumerator->Next())
        break;
      const int64_t uid = fRoot->NextUID();
      fUID.store(uid, std::memory_order_release);
      item.Reset();
      item.AssignFromObject(*fEnumerator, uid, fParentUID);
      if (Stopped())
        return;
      fRoot->AddItemTo(*fSession, item);
      if (!fEnumerator->IsFolder())
        continue;
      std::shared_ptr<IHierarchicalEnumerator> child =
          fEnumerator->GetChildHierarchicalEnumerator();
      if (!child || Stopped())
        continue;
      auto childItem =
          std::make_shared<TVirtualMftRootWorkItem>(fRoot, fSession, std::move(child), uid);
      std::shared_ptr<IWorkerThreadPool> pool = fSession->Pool();
      if (pool) {
        if (!pool->AddWorkItem(childItem, TPriority::Normal) && !fSession->IsCanceled())
          fSession->SetError("The walk of a sub-folder could not be queued.");
      } else if (fRoot->FillsAsynchronously()) {
        return; // the pool was released: the fill was canceled
      } else {
        childItem->DoWork(); // a fill on the calling thread walks depth first
      }
    }
  } catch (...) {
    if (Stopped())
      return;
    if (fParentUID == kRootFolderRecordNumber) {
      // The root folder itself cannot be read: the fill fails.
      try {
        std::rethrow_exception(std::current_exception());
      } catch (const std::exception& e) {
        fSession->SetError(e.what());
      } catch (...) {
        fSession->SetError("The root folder cannot be read.");
      }
      return;
    }
    AddLevelError(ErrorMessageOf(std::current_exception()));
  }
}

// --- TVirtualSharepointMftRoot ---------------------------------------------------------

TVirtualSharepointMftRoot::TVirtualSharepointMftRoot(const TResolveArgs& pArgs) : TBaseRoot(pArgs) {
  if (auto owner = GetOwner())
    if (auto refresh = std::dynamic_pointer_cast<IRefreshEvent>(owner))
      fWorkDoneEvent = refresh->GetRefreshEvent();
  // There is nothing to fill: the library is searched remotely.
  ExcludeRootStates(TRootStates::FromBits(mft_state::NotFilled));
  IncludeRootStates(TRootStates::FromBits(mft_state::Filled));
}

std::shared_ptr<IHierarchicalElement> TVirtualSharepointMftRoot::GetRootElement() {
  return THierarchicalElementDummy::Create(GetPath(), SharedSelf<TBaseRoot>());
}

std::string TVirtualSharepointMftRoot::GetFormattedString(const TShellColumnId& pColumn) {
  if (pColumn == MetaDataColumn(TViewType::vt_ProtocolPrefix))
    return "sharepoint:";
  if (pColumn == MetaDataColumn(TViewType::vt_PathDelimiter))
    return "/";
  return TBaseRoot::GetFormattedString(pColumn);
}

std::shared_ptr<IHierarchicalEnumerator> TVirtualSharepointMftRoot::CreateEnumeratorForPath(
    THierarchicalEnumeratorFlags pFlags, const std::shared_ptr<IHierarchicalBase>& pItem) {
  if (!pItem)
    return GetRootEnumerator();
  return TBaseRoot::CreateEnumeratorForPath(pFlags, pItem);
}

void TVirtualSharepointMftRoot::Refresh(bool pFlag) {
  (void)pFlag;
  if (fWorkDoneEvent)
    fWorkDoneEvent(this);
}

std::shared_ptr<IHierarchicalEnumerator>
TVirtualSharepointMftRoot::GetSearchEnumerator(const std::string& pPath) {
  (void)pPath;
  return nullptr;
}

} // namespace norvane
