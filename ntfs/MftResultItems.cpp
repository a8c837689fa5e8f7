// The batched result items of index matches.
#include "ntfs/MftResultItems.h"

#include "ntfs/IndexTables.h"
#include "ntfs/MftFileSystemData.h"
#include "ntfs/MftRecords.h"
#include "ntfs/NtfsInterfaces.h"
#include "platform/Exceptions.h"
#include "services/Localization.h"

#include <limits>
#include <thread>
#include <utility>

namespace norvane {

namespace {
constexpr TAttributes cFolderAttribute = 0x10;
} // namespace

/// The storage of one batch: the items, their names and the root.
class TMftResultBatch {
public:
  TMftResultBatch(std::shared_ptr<IHierarchicalRoot> pRoot, std::string pNames, size_t pCount)
      : fRoot(std::move(pRoot)), fMftRoot(dynamic_cast<IMftRoot*>(fRoot.get())),
        // Default-initialised: the members' own initialisers are the one
        // pass over the memory (no zeroing before them).
        fNames(std::move(pNames)), fItems(new TMftResultItem[pCount]) {}

  std::shared_ptr<IHierarchicalRoot> fRoot;
  /// The root as index root (nullptr when it is none), asked once per batch.
  IMftRoot* const fMftRoot;
  const std::string fNames;
  std::unique_ptr<TMftResultItem[]> fItems;
  /// The batch's own owner, for the items' shared pointers to themselves.
  std::weak_ptr<TMftResultBatch> fSelf;
};

/// The full item of a batched item: reports its metadata changes with the
/// batched item, which is the one the lists and views hold.
class TMftResultItemBody final : public TMftFileSystemData {
public:
  /// pFolderPath: the folder path the batched item already answered (it
  /// stays what the item shows), or nullptr.
  TMftResultItemBody(std::shared_ptr<IHierarchicalRoot> pRoot, const TMftItemData& pItem,
                     std::weak_ptr<IHierarchicalObject> pOwner, const std::string* pFolderPath)
      : TMftFileSystemData(std::move(pRoot), pItem), fOwner(std::move(pOwner)) {
    if (pFolderPath)
      KeepFolderPath(*pFolderPath);
  }

  void NotifyMetaDataUpdated(const TShellColumnId& pColumn) override {
    (void)pColumn;
    if (IsConstructing())
      return;
    std::shared_ptr<IHierarchicalObject> owner = fOwner.lock();
    std::shared_ptr<IHierarchicalRoot> root = GetRoot();
    if (!owner || !root)
      return;
    const TRootStates states = root->GetRootState();
    if (states.Contains(TRootState::rsUninitialized) || states.Contains(TRootState::rsDisposed))
      return;
    if (auto observers =
            std::dynamic_pointer_cast<IObservable<std::shared_ptr<IHierarchicalObject>>>(root))
      observers->NotifyObservers(owner, TElementOperation::tvoChanged);
  }

private:
  const std::weak_ptr<IHierarchicalObject> fOwner;
};

// ---------------------------------------------------------------------------
// TMftResultItem

TMftResultItem::~TMftResultItem() {
  delete fFolderPath.load(std::memory_order_acquire);
}

std::string_view TMftResultItem::GetObjectNameView() const noexcept {
  return std::string_view(fBatch->fNames).substr(fNameOffset, fNameLength);
}

TMftItemData TMftResultItem::ToItemData() const {
  TMftItemData item;
  item.MftFileSizeData.Size = fSize;
  item.MftFileSizeData.SizeOnDisk = fSizeOnDisk;
  item.MftFileSizeData.ADSSizeOnDisk = fADSSizeOnDisk;
  item.NumberOfHardlinks = fHardlinks;
  TMftCommonHardlinkData& common = item.MftHardlinkData.MftCommonHardlinkData;
  common.CreationDate = TVellFileTime(fCreationDate);
  common.LastChangeDate = TVellFileTime(fLastChangeDate);
  common.LastAccessDate = TVellFileTime(fLastAccessDate);
  common.Attributes = fAttributes;
  TMftUniqueHardlinkData& unique = item.MftHardlinkData.MftUniqueHardlinkData;
  unique.ParentFRN = fParent;
  unique.Name.assign(GetObjectNameView());
  return item;
}

TMftResultItemBody& TMftResultItem::Body() {
  if (TMftResultItemBody* body = ExistingBody())
    return *body;
  // Made outside the lock (it may take a while and never calls back here);
  // whoever publishes first wins.
  std::shared_ptr<TMftResultBatch> batch = fBatch->fSelf.lock();
  std::weak_ptr<IHierarchicalObject> owner;
  if (batch)
    owner = std::shared_ptr<IHierarchicalObject>(batch, this);
  std::shared_ptr<IHierarchicalRoot> root =
      fDisposed.load(std::memory_order_acquire) ? nullptr : fBatch->fRoot;
  auto made = MakeConstructed<TMftResultItemBody>(std::move(root), ToItemData(), owner,
                                                  fFolderPath.load(std::memory_order_acquire));
  if (fDisposed.load(std::memory_order_acquire))
    made->Dispose();
  while (fBodyLock.test_and_set(std::memory_order_acquire))
    std::this_thread::yield();
  if (!fBody) {
    fBody = made;
    fBodyPtr.store(fBody.get(), std::memory_order_release);
  }
  fBodyLock.clear(std::memory_order_release);
  return *ExistingBody();
}

std::string TMftResultItem::FolderPath() {
  if (const std::string* folder = fFolderPath.load(std::memory_order_acquire))
    return *folder;
  IMftRoot* root = fDisposed.load(std::memory_order_acquire) ? nullptr : fBatch->fMftRoot;
  if (!root)
    return {};
  std::string path = root->GetFullPathOfRecord(fParent, {});
  if (path == TLocalization::TranslateText("calculating..."))
    return path; // the chain may become readable later
  auto* computed = new std::string(std::move(path));
  const std::string* expected = nullptr;
  if (!fFolderPath.compare_exchange_strong(expected, computed, std::memory_order_acq_rel))
    delete computed; // another thread published the same text first
  return *fFolderPath.load(std::memory_order_acquire);
}

std::string TMftResultItem::GetFormattedString(const TShellColumnId& pColumn) {
  // The name is the tie-break of every sort key: answered from the copied
  // name as the full item would, without making one per row.
  if (!ExistingBody() && (pColumn == MetaDataColumn(TViewType::vt_Name) ||
                          pColumn == MetaDataColumn(TViewType::vt_Title)))
    return std::string(GetObjectNameView());
  return Body().GetFormattedString(pColumn);
}

int64_t TMftResultItem::GetPlainValue(const TShellColumnId& pColumn) {
  // The size is asked of every match (the result summary adds it up, the
  // size sort keys it): answered from the copied values as the full item
  // would, without making one.
  if (pColumn == MetaDataColumn(TViewType::vt_Size) && !ExistingBody())
    return IsFolder() ? cNoValue : fSize;
  return Body().GetPlainValue(pColumn);
}

std::string TMftResultItem::GetObjectName() {
  if (TMftResultItemBody* body = ExistingBody())
    return body->GetObjectName();
  return std::string(GetObjectNameView());
}

std::string_view TMftResultItem::GetObjectNameView(std::string& pScratch) {
  if (TMftResultItemBody* body = ExistingBody())
    return body->GetObjectNameView(pScratch);
  return GetObjectNameView();
}

std::string TMftResultItem::GetFullPath() {
  if (TMftResultItemBody* body = ExistingBody())
    return body->GetFullPath();
  std::string path = FolderPath();
  path += GetObjectNameView();
  return path;
}

TAttributes TMftResultItem::GetAttributes() {
  if (TMftResultItemBody* body = ExistingBody())
    return body->GetAttributes();
  return fAttributes;
}

TVellFileTime TMftResultItem::GetLastAccessDate() {
  TMftResultItemBody* body = ExistingBody();
  // An empty date is read through the full item's cache; a date earlier
  // than the last change shows the change (as the full item does).
  if (!body && fLastAccessDate != 0)
    return TVellFileTime(std::max(fLastAccessDate, fLastChangeDate));
  return (body ? *body : Body()).GetLastAccessDate();
}

TVellFileTime TMftResultItem::GetLastChangeDate() {
  if (TMftResultItemBody* body = ExistingBody())
    return body->GetLastChangeDate();
  return TVellFileTime(fLastChangeDate);
}

int64_t TMftResultItem::GetSize() {
  if (TMftResultItemBody* body = ExistingBody())
    return body->GetSize();
  return fSize;
}

int64_t TMftResultItem::GetAllocated() {
  return Body().GetAllocated();
}

bool TMftResultItem::IsFolder() {
  return (GetAttributes() & cFolderAttribute) != 0;
}

THierarchicalObjectType TMftResultItem::GetObjectType() {
  return IsFolder() ? THierarchicalObjectType::htFolder : THierarchicalObjectType::htFile;
}

std::shared_ptr<IHierarchicalRoot> TMftResultItem::GetRoot() {
  if (TMftResultItemBody* body = ExistingBody())
    return body->GetRoot();
  if (fDisposed.load(std::memory_order_acquire))
    return nullptr;
  return fBatch->fRoot;
}

void TMftResultItem::Assign(IHierarchicalBase& pSource) {
  Body().Assign(pSource);
}

TVariant TMftResultItem::GetMetaData(const TShellColumnId& pColumn) {
  return Body().GetMetaData(pColumn);
}

void TMftResultItem::Dispose() {
  fDisposed.store(true, std::memory_order_release);
  if (TMftResultItemBody* body = ExistingBody())
    body->Dispose();
}

void TMftResultItem::SetSize(int64_t pValue) {
  Body().SetSize(pValue);
}

int64_t TMftResultItem::GetSize() const {
  if (TMftResultItemBody* body = ExistingBody())
    return static_cast<const IBasicSizeData&>(*body).GetSize();
  return fSize;
}

void TMftResultItem::SetAllocated(int64_t pValue) {
  Body().SetAllocated(pValue);
}

int64_t TMftResultItem::GetAllocated() const {
  // The full item's rules (named streams, shared links) may read the disk.
  auto& body = const_cast<TMftResultItem*>(this)->Body();
  return static_cast<const IBasicSizeData&>(body).GetAllocated();
}

void TMftResultItem::SetFiles(int64_t pValue) {
  Body().SetFiles(pValue);
}

int64_t TMftResultItem::GetFiles() const {
  return const_cast<TMftResultItem*>(this)->Body().GetFiles();
}

void TMftResultItem::Add(const std::shared_ptr<IBasicSizeData>& pOther) {
  Body().Add(pOther);
}

void TMftResultItem::Subtract(const std::shared_ptr<IBasicSizeData>& pOther) {
  Body().Subtract(pOther);
}

void TMftResultItem::SetAll(int64_t pValue) {
  Body().SetAll(pValue);
}

void TMftResultItem::SetValue(const TShellColumnId& pColumn, const TVariant& pValue) {
  Body().SetValue(pColumn, pValue);
}

bool TMftResultItem::GetImage(TImageKind pImageKind, int pLongestEdge, int& pImageIndex) {
  return Body().GetImage(pImageKind, pLongestEdge, pImageIndex);
}

// ---------------------------------------------------------------------------
// TMftResultBatchBuilder

TMftResultBatchBuilder::TMftResultBatchBuilder(std::shared_ptr<IHierarchicalRoot> pRoot)
    : fRoot(std::move(pRoot)) {}

TMftResultBatchBuilder::~TMftResultBatchBuilder() = default;

void TMftResultBatchBuilder::Add(const TMftEntryView& pEntry) {
  if (fNames.size() + pEntry.Name.size() > std::numeric_limits<uint32_t>::max())
    throw EArgumentOutOfRangeException("Argument out of range");
  fEntries.push_back(TEntry{static_cast<uint32_t>(fNames.size()),
                            static_cast<uint32_t>(pEntry.Name.size()), pEntry.ParentFRN,
                            pEntry.CreationDate.ToInt64(), pEntry.LastChangeDate.ToInt64(),
                            pEntry.LastAccessDate.ToInt64(), pEntry.Size, pEntry.SizeOnDisk,
                            pEntry.ADSSizeOnDisk, pEntry.Attributes, pEntry.NumberOfHardlinks});
  fNames.append(pEntry.Name);
}

void TMftResultBatchBuilder::Add(const TMftItemData& pItem) {
  const TMftCommonHardlinkData& common = pItem.MftHardlinkData.MftCommonHardlinkData;
  const TMftUniqueHardlinkData& unique = pItem.MftHardlinkData.MftUniqueHardlinkData;
  TMftEntryView view;
  view.Name = unique.Name;
  view.MftRecordNumber = common.MftRecordNumber;
  view.ParentFRN = unique.ParentFRN;
  view.CreationDate = common.CreationDate;
  view.LastChangeDate = common.LastChangeDate;
  view.LastAccessDate = common.LastAccessDate;
  view.Attributes = common.Attributes;
  view.Size = pItem.MftFileSizeData.Size;
  view.SizeOnDisk = pItem.MftFileSizeData.SizeOnDisk;
  view.ADSSizeOnDisk = pItem.MftFileSizeData.ADSSizeOnDisk;
  view.NumberOfHardlinks = pItem.NumberOfHardlinks;
  Add(view);
}

std::vector<std::shared_ptr<IHierarchicalObject>> TMftResultBatchBuilder::Finish() {
  std::vector<std::shared_ptr<IHierarchicalObject>> items;
  if (fEntries.empty())
    return items;
  auto batch = std::make_shared<TMftResultBatch>(fRoot, std::move(fNames), fEntries.size());
  batch->fSelf = batch;
  items.reserve(fEntries.size());
  for (size_t i = 0; i < fEntries.size(); ++i) {
    const TEntry& entry = fEntries[i];
    TMftResultItem& item = batch->fItems[i];
    item.fBatch = batch.get();
    item.fNameOffset = entry.NameOffset;
    item.fNameLength = entry.NameLength;
    item.fParent = entry.Parent;
    item.fCreationDate = entry.CreationDate;
    item.fLastChangeDate = entry.LastChangeDate;
    item.fLastAccessDate = entry.LastAccessDate;
    item.fSize = entry.Size;
    item.fSizeOnDisk = entry.SizeOnDisk;
    item.fADSSizeOnDisk = entry.ADSSizeOnDisk;
    item.fAttributes = entry.Attributes;
    item.fHardlinks = entry.Hardlinks;
    items.emplace_back(batch, &item);
  }
  fEntries.clear();
  fNames = std::string();
  return items;
}

} // namespace norvane
