// The batched result items of index matches.
#include "ntfs/MftResultItems.h"

#include "foundation/PathRules.h"
#include "model/HierarchicalObject.h"
#include "model/metadata/SizeFormats.h"
#include "ntfs/IndexTables.h"
#include "ntfs/MftDataStream.h"
#include "ntfs/MftFileSystemData.h"
#include "ntfs/MftRecords.h"
#include "ntfs/NtfsInterfaces.h"
#include "ntfs/VirtualDisk.h"
#include "ntfs/detail/IndexArena.h"
#include "ntfs/detail/ShortCopy.h"
#include "platform/Exceptions.h"
#include "platform/Sanitizers.h"
#include "services/Localization.h"
#include "settings/DiskSpaceOptions.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <utility>

namespace norvane {

namespace {
constexpr TAttributes cFolderAttribute = 0x10;
} // namespace

// ---------------------------------------------------------------------------
// TMftResultBatch

TMftResultBatch::TMftResultBatch(TPass, std::shared_ptr<IHierarchicalRoot> pRoot,
                                 IMftRoot* pMftRoot,
                                 std::shared_ptr<const detail::TEntryArena> pArena,
                                 std::shared_ptr<const detail::TEntryArena> pOwnArena,
                                 std::vector<int64_t> pParents, TResultColumns pColumns,
                                 const TEntryRef* pRefs, const uint16_t* pParentSlots)
    : TResultBlock(std::move(pColumns)), fRoot(std::move(pRoot)), fMftRoot(pMftRoot),
      fArena(std::move(pArena)), fOwnArena(std::move(pOwnArena)), fParents(std::move(pParents)),
      fRefs(pRefs), fParentSlots(pParentSlots), fFolderTexts(fParents.size()) {}

TMftResultBatch::~TMftResultBatch() = default;

const std::string* TMftResultBatch::TFolderTexts::Keep(std::string pText) {
  fTexts.push_back(std::make_unique<const std::string>(std::move(pText)));
  return fTexts.back().get();
}

TMftResultBatch::TFolderTexts::TFolder& TMftResultBatch::TFolderTexts::Folder(uint16_t pSlot) {
  if (fFolders.empty())
    fFolders.resize(fFolderCount);
  return fFolders[pSlot];
}

template <typename TMake>
const std::string* TMftResultBatch::TFolderTexts::Path(uint16_t pSlot, const void* pTable,
                                                       uint64_t pSequence, const TMake& pMake) {
  {
    std::lock_guard lock(fLock);
    const TFolder& folder = Folder(pSlot);
    if (folder.Path && folder.Table == pTable && folder.Sequence == pSequence)
      return folder.Path;
  }
  // Made outside the lock (it reads the index); a table that changed
  // meanwhile makes the next reader make it again.
  std::string text;
  if (!pMake(text))
    return nullptr;
  std::lock_guard lock(fLock);
  TFolder& folder = Folder(pSlot);
  if (folder.Path && *folder.Path == text) {
    folder.Table = pTable;
    folder.Sequence = pSequence;
    return folder.Path;
  }
  folder = TFolder{Keep(std::move(text)), pTable, pSequence};
  return folder.Path;
}

template <typename TMake>
const std::string* TMftResultBatch::TFolderTexts::Column(uint16_t pSlot, const std::string* pPath,
                                                         const TMake& pMake) {
  {
    std::lock_guard lock(fLock);
    const TFolder& folder = Folder(pSlot);
    if (folder.Column && folder.ColumnOf == pPath)
      return folder.Column;
  }
  std::string text;
  if (!pMake(text))
    return nullptr;
  std::lock_guard lock(fLock);
  TFolder& folder = Folder(pSlot);
  if (folder.ColumnOf != pPath || !folder.Column || *folder.Column != text) {
    folder.Column = Keep(std::move(text));
    folder.ColumnOf = pPath;
  }
  return folder.Column;
}

std::unique_ptr<IHierarchicalObject> TMftResultBatch::MakeItem(uint32_t pRow) {
  return std::make_unique<TMftResultItem>(*this, pRow);
}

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

struct alignas(16) TMftResultItem::TExtra {
  /// The folder path once read: a text of the block (TFolderTexts), which
  /// the rows of the folder share; published once.
  std::atomic<const std::string*> FolderPath{nullptr};
  /// The full item's owner once made; published once (the first made wins).
  std::atomic<std::shared_ptr<TMftResultItemBody>*> Body{nullptr};

  TExtra() = default;
  TExtra(const TExtra&) = delete;
  TExtra& operator=(const TExtra&) = delete;
  ~TExtra() { delete Body.load(std::memory_order_acquire); }
};

TMftResultItem::TMftResultItem(TMftResultBatch& pBatch, uint32_t pRow)
    : fBatch(pBatch), fRow(pRow) {}

TMftResultItem::~TMftResultItem() {
  delete ExistingExtra();
}

TResultBlock& TMftResultItem::GetResultBlock() const noexcept {
  return fBatch;
}

TMftResultItem::TExtra& TMftResultItem::Extra() {
  static_assert(alignof(TExtra) > cFlags, "the flags live in the address's low bits");
  uintptr_t bits = fExtra.load(std::memory_order_acquire);
  if (TExtra* extra = reinterpret_cast<TExtra*>(bits & ~cFlags))
    return *extra;
  auto made = std::make_unique<TExtra>();
  const auto address = reinterpret_cast<uintptr_t>(made.get());
  // The flags may change meanwhile (Dispose): tried again with them.
  while (!fExtra.compare_exchange_weak(bits, (bits & cFlags) | address, std::memory_order_acq_rel,
                                       std::memory_order_acquire))
    if (TExtra* extra = reinterpret_cast<TExtra*>(bits & ~cFlags))
      return *extra; // another thread published first
  return *made.release();
}

TMftResultItemBody* TMftResultItem::ExistingBody() const noexcept {
  TExtra* extra = ExistingExtra();
  if (!extra)
    return nullptr;
  const std::shared_ptr<TMftResultItemBody>* body = extra->Body.load(std::memory_order_acquire);
  return body ? body->get() : nullptr;
}

bool TMftResultItem::HasFullItem() const noexcept {
  return ExistingBody() != nullptr;
}

int64_t TMftResultItem::GetParentMftRecordNumber() const noexcept {
  return fBatch.Parent(fRow);
}

std::string_view TMftResultItem::GetObjectNameView() const noexcept {
  return fBatch.Name(fRow);
}

TMftEntryView TMftResultItem::Entry() const noexcept {
  TMftEntryView entry;
  fBatch.Arena(fRow).Decode(fBatch.fRefs[fRow], GetParentMftRecordNumber(), entry);
  if ((fBatch.Flags(fRow) & TMftResultBatch::cFolderEntry) != 0) {
    // As the search reads the folder table (TMftItemDataWrapper).
    entry.Size = 0;
    entry.SizeOnDisk = 0;
    entry.ADSSizeOnDisk = 0;
    entry.NumberOfHardlinks = 1;
  }
  return entry;
}

TMftResultItemBody& TMftResultItem::Body() {
  if (TMftResultItemBody* body = ExistingBody())
    return *body;
  TExtra& extra = Extra();
  // Made outside any lock (it may take a while and never calls back here);
  // whoever publishes first wins, the others' full items are dropped.
  std::weak_ptr<IHierarchicalObject> owner;
  if (std::shared_ptr<TResultBlock> block = fBatch.weak_from_this().lock())
    owner = std::shared_ptr<IHierarchicalObject>(block, this);
  auto made = std::make_unique<std::shared_ptr<TMftResultItemBody>>(
      MakeConstructed<TMftResultItemBody>(Disposed() ? nullptr : fBatch.fRoot, Entry().ToItemData(),
                                          owner, extra.FolderPath.load(std::memory_order_acquire)));
  std::shared_ptr<TMftResultItemBody>* expected = nullptr;
  if (!extra.Body.compare_exchange_strong(expected, made.get(), std::memory_order_seq_cst))
    return **expected;
  TMftResultItemBody& body = **made.release();
  // Dispose marks the item before it looks for a full item; this looks for
  // the mark after publishing, so one of the two disposes it.
  if ((fExtra.load(std::memory_order_seq_cst) & cDisposed) != 0)
    body.Dispose();
  return body;
}

uint16_t TMftResultItem::ParentSlot() const noexcept {
  return fBatch.fParentSlots[fRow];
}

const std::string* TMftResultItem::KeptFolderPath() {
  if (TExtra* existing = ExistingExtra())
    if (const std::string* folder = existing->FolderPath.load(std::memory_order_acquire))
      return folder;
  IMftRoot* root = Disposed() ? nullptr : fBatch.fMftRoot;
  if (!root)
    return nullptr;
  // The rows of a folder share its path while the folder table stays as it
  // was; each row keeps the one it answered first (a painted row's path
  // stays while the index changes).
  const std::shared_ptr<IFolderDictionary> table = root->GetFolders();
  const std::string* path = fBatch.fFolderTexts.Path(
      ParentSlot(), table.get(), table ? table->GetSequence() : 0, [&](std::string& pText) {
        pText = root->GetFullPathOfRecord(GetParentMftRecordNumber(), {});
        // The chain may become readable later.
        return pText != TLocalization::TranslateText("calculating...");
      });
  if (!path)
    return nullptr;
  const std::string* expected = nullptr;
  if (!Extra().FolderPath.compare_exchange_strong(expected, path, std::memory_order_acq_rel))
    return expected; // another thread kept one first
  return path;
}

std::string TMftResultItem::FolderPath() {
  if (const std::string* folder = KeptFolderPath())
    return *folder;
  IMftRoot* root = Disposed() ? nullptr : fBatch.fMftRoot;
  return root ? root->GetFullPathOfRecord(GetParentMftRecordNumber(), {}) : std::string();
}

std::string TMftResultItem::DisplayFolder() {
  const std::string* folder = KeptFolderPath();
  if (!folder)
    return Body().GetFormattedString(MetaDataColumn(TViewType::vt_DisplayPathWithoutName));
  // The column is made from the folder path alone: the first row of a
  // folder asks its full item, as every row did before; the rows that
  // answer the same path share what it answered.
  const std::string* column =
      fBatch.fFolderTexts.Column(ParentSlot(), folder, [&](std::string& pText) {
        pText = Body().GetFormattedString(MetaDataColumn(TViewType::vt_DisplayPathWithoutName));
        return !Disposed();
      });
  return column ? *column
                : Body().GetFormattedString(MetaDataColumn(TViewType::vt_DisplayPathWithoutName));
}

std::string TMftResultItem::GetFormattedString(const TShellColumnId& pColumn) {
  // The columns every list and export asks of every row are answered from
  // the block's copies and the entry's record, as the full item answers
  // them, without making one per row (it costs about 1 KB); an item that
  // has one (a value was set on it) answers through it.
  TViewType type;
  if (!ExistingBody() && TryGetViewType(pColumn, type)) {
    switch (type) {
    case TViewType::vt_Name:
    case TViewType::vt_Title:
      return std::string(GetObjectNameView());
    case TViewType::vt_Size:
      // A folder's size depends on its root (walked indexes show it).
      if (!fBatch.IsFolder(fRow))
        return TSizeFormatHelper::FormatSize(ItemSizeFormat(), fBatch.RawSize(fRow));
      break;
    case TViewType::vt_LastChange:
      return Entry().LastChangeDate.ToString(TSettingsProcessValues::GetItemDateFormat());
    case TViewType::vt_DisplayPathWithoutName:
      if (!Disposed() && fBatch.fRoot)
        return DisplayFolder();
      break;
    default:
      break;
    }
  }
  return Body().GetFormattedString(pColumn);
}

int64_t TMftResultItem::GetPlainValue(const TShellColumnId& pColumn) {
  // The size is asked of every match (the result summary adds it up, the
  // size sort keys it): answered from the copied values as the full item
  // would, without making one.
  if (pColumn == MetaDataColumn(TViewType::vt_Size) && !ExistingBody())
    return IsFolder() ? cNoValue : fBatch.RawSize(fRow);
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
  return Entry().Attributes;
}

TVellFileTime TMftResultItem::GetLastAccessDate() {
  if (TMftResultItemBody* body = ExistingBody())
    return body->GetLastAccessDate();
  // An empty date is read through the full item's cache; a date earlier
  // than the last change shows the change (as the full item does).
  const TMftEntryView entry = Entry();
  if (entry.LastAccessDate.ToInt64() != 0)
    return TVellFileTime(std::max(entry.LastAccessDate.ToInt64(), entry.LastChangeDate.ToInt64()));
  return Body().GetLastAccessDate();
}

TVellFileTime TMftResultItem::GetLastChangeDate() {
  if (TMftResultItemBody* body = ExistingBody())
    return body->GetLastChangeDate();
  return Entry().LastChangeDate;
}

int64_t TMftResultItem::GetSize() {
  if (TMftResultItemBody* body = ExistingBody())
    return body->GetSize();
  return fBatch.RawSize(fRow);
}

int64_t TMftResultItem::GetAllocated() {
  return Body().GetAllocated();
}

bool TMftResultItem::IsFolder() {
  if (TMftResultItemBody* body = ExistingBody())
    return (body->GetAttributes() & cFolderAttribute) != 0;
  return fBatch.IsFolder(fRow);
}

THierarchicalObjectType TMftResultItem::GetObjectType() {
  return IsFolder() ? THierarchicalObjectType::htFolder : THierarchicalObjectType::htFile;
}

std::shared_ptr<IHierarchicalRoot> TMftResultItem::GetRoot() {
  if (TMftResultItemBody* body = ExistingBody())
    return body->GetRoot();
  if (Disposed())
    return nullptr;
  return fBatch.fRoot;
}

std::unique_ptr<IPositionalReader> TMftResultItem::OpenContent(std::string_view pStreamName) {
  // Only an index of an image has records that no file system serves; a
  // walked index (its numbers are its own) and a mounted volume read paths.
  const std::shared_ptr<IHierarchicalRoot> root = GetRoot();
  if (!root || IsFolder())
    return nullptr;
  // A remote walked index (a WebDAV server) reads through its root.
  if (auto source = std::dynamic_pointer_cast<IRootContentSource>(root))
    return pStreamName.empty() ? source->OpenRootItemContent(GetFullPath()) : nullptr;
  const std::string drive = root->GetPath();
  // The files of an ISO image (a walked index) have no records: the
  // image's reader takes them out.
  if (IsIsoImageRoot(drive))
    return pStreamName.empty() ? OpenIsoImageContent(GetFullPath()) : nullptr;
  if (std::dynamic_pointer_cast<IVirtualMftRoot>(root))
    return nullptr;
  const int64_t record = Entry().MftRecordNumber;
  if (record < 0 || !drive.starts_with(cVDiskPrefix))
    return nullptr;
  return OpenMftDataStream(drive, record, pStreamName, GetFullPath());
}

void TMftResultItem::Assign(IHierarchicalBase& pSource) {
  Body().Assign(pSource);
}

TVariant TMftResultItem::GetMetaData(const TShellColumnId& pColumn) {
  return Body().GetMetaData(pColumn);
}

void TMftResultItem::Dispose() {
  fExtra.fetch_or(cDisposed, std::memory_order_seq_cst);
  // Looked for after the mark (see Body).
  if (TExtra* extra = ExistingExtra())
    if (std::shared_ptr<TMftResultItemBody>* body = extra->Body.load(std::memory_order_seq_cst))
      (*body)->Dispose();
}

void TMftResultItem::SetSize(int64_t pValue) {
  Body().SetSize(pValue);
}

int64_t TMftResultItem::GetSize() const {
  if (TMftResultItemBody* body = ExistingBody())
    return static_cast<const IBasicSizeData&>(*body).GetSize();
  return fBatch.RawSize(fRow);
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
    : TMftResultBatchBuilder(pRoot, dynamic_cast<IMftRoot*>(pRoot.get())) {}

TMftResultBatchBuilder::TMftResultBatchBuilder(std::shared_ptr<IHierarchicalRoot> pRoot,
                                               IMftRoot* pMftRoot, TResultRowMemory* pMemory)
    : fRoot(std::move(pRoot)), fMftRoot(pMftRoot),
      // A batch of its own shares no memory with others: the rest of
      // shared memory would stay with it.
      fOwnMemory(pMemory ? nullptr : std::make_unique<TResultRowMemory>(false)),
      fMemory(pMemory ? *pMemory : *fOwnMemory) {}

TMftResultBatchBuilder::~TMftResultBatchBuilder() = default;

namespace {
/// Bytes of the row columns per row: size, record, name end, parent place
/// and kind, in that order in the piece (each column's start stays aligned
/// for its type).
constexpr size_t cRowBytes =
    sizeof(int64_t) + sizeof(TEntryRef) + sizeof(uint32_t) + sizeof(uint16_t) + sizeof(uint8_t);
} // namespace

void TMftResultBatchBuilder::SizeRows(size_t pRows) {
  TRowMemoryPiece piece = fMemory.Take(pRows * cRowBytes);
  auto* const sizes = reinterpret_cast<int64_t*>(piece.Data);
  auto* const refs = reinterpret_cast<TEntryRef*>(sizes + pRows);
  auto* const nameEnds = reinterpret_cast<uint32_t*>(refs + pRows);
  auto* const parentSlots = reinterpret_cast<uint16_t*>(nameEnds + pRows);
  auto* const kinds = reinterpret_cast<uint8_t*>(parentSlots + pRows);
  if (fRows > 0) {
    std::memcpy(sizes, fSizes, fRows * sizeof(*sizes));
    std::memcpy(refs, fRefs, fRows * sizeof(*refs));
    std::memcpy(nameEnds, fNameEnds, fRows * sizeof(*nameEnds));
    std::memcpy(parentSlots, fParentSlots, fRows * sizeof(*parentSlots));
    std::memcpy(kinds, fKinds, fRows * sizeof(*kinds));
  }
  fRowsPiece = std::move(piece);
  fSizes = sizes;
  fRefs = refs;
  fNameEnds = nameEnds;
  fParentSlots = parentSlots;
  fKinds = kinds;
  fRowRoom = pRows;
}

void TMftResultBatchBuilder::SizeNames(size_t pBytes) {
  TRowMemoryPiece piece = fMemory.Take(pBytes);
  if (fNameBytes > 0)
    std::memcpy(piece.Data, fNames, fNameBytes);
  fNamesPiece = std::move(piece);
  fNames = reinterpret_cast<char*>(fNamesPiece.Data);
  fNameRoom = pBytes;
}

void TMftResultBatchBuilder::MakeRoom(size_t pNameBytes) {
  if (fRows == cMaxBlockRows)
    SealBlock();
  if (fRows == fRowRoom)
    SizeRows(std::min(std::max<size_t>(2 * fRows, 64), cMaxBlockRows));
  if (fNameBytes + pNameBytes > fNameRoom) {
    if (fNameBytes + pNameBytes > cMaxNameBytes)
      throw EArgumentOutOfRangeException("Argument out of range");
    // A guess a little short grows where it lies, else the names move.
    const size_t need = fNameBytes + pNameBytes;
    if (fMemory.Extend(fNamesPiece,
                       std::min(std::max(need, fNameRoom + fNameRoom / 8), cMaxNameBytes)))
      fNameRoom = fNamesPiece.Bytes;
    else
      SizeNames(std::min(std::max({2 * fNameRoom, need, size_t{1024}}), cMaxNameBytes));
  }
}

namespace {
/// Bytes CopyRecordName may write past the name's end.
constexpr size_t cNameCopySpill = 16;
static_assert(detail::TEntryArena::cReadableFromName >= 16);

/// CopyShortBytes of a name that lies in an arena's record, where 16 bytes
/// from its start may be read (TEntryArena::cReadableFromName): a name of
/// up to 32 bytes takes two copies of 16 and no branch on its length (names
/// of every length come mixed); up to cNameCopySpill bytes past its end are
/// written too. The race checker would see bytes of a record being written
/// read: it gets the exact copy.
__attribute__((always_inline)) inline void CopyRecordName(char* pTo, const char* pFrom,
                                                          size_t pSize) noexcept {
#if !defined(NORVANE_RACE_CHECKED)
  if (pSize <= 32) [[likely]] {
    const size_t tail = std::max<size_t>(pSize, 16) - 16;
    std::memcpy(pTo, pFrom, 16);
    std::memcpy(pTo + tail, pFrom + tail, 16);
    return;
  }
#endif
  detail::CopyShortBytes(pTo, pFrom, pSize);
}
} // namespace

// In line: the search adds every match through it.
__attribute__((always_inline)) inline void
TMftResultBatchBuilder::AddRow(int64_t pParent, TEntryRef pRef, uint32_t pKind,
                               std::string_view pName, int64_t pSize) {
  if (fRows == fRowRoom || fNameBytes + pName.size() > fNameRoom) [[unlikely]]
    MakeRoom(pName.size());
  // Matches come folder by folder: a parent is kept once per run.
  if (fParents.empty() || fParents.back() != pParent)
    fParents.push_back(pParent);
  detail::CopyShortBytes(fNames + fNameBytes, pName.data(), pName.size());
  fNameBytes += pName.size();
  fParentSlots[fRows] = static_cast<uint16_t>(fParents.size() - 1);
  fNameEnds[fRows] = static_cast<uint32_t>(fNameBytes);
  fSizes[fRows] = pSize;
  fKinds[fRows] = static_cast<uint8_t>(pKind);
  fRefs[fRows] = pRef;
  ++fRows;
}

bool TMftResultBatchBuilder::KeepsRecordsOf(const TEntryList& pList) {
  if (!fArena)
    fArena = pList.ShareStorage();
  return fArena && pList.GetStorage() == fArena.get();
}

void TMftResultBatchBuilder::Add(const TEntryList& pList, size_t pIndex,
                                 const TMftEntryView& pEntry, bool pFolderEntry) {
  const uint32_t folder =
      (pEntry.Attributes & cFolderAttribute) != 0 ? TMftResultBatch::cFolderRow : 0;
  if (KeepsRecordsOf(pList)) {
    AddRow(pEntry.ParentFRN, pList.GetRefs()[pIndex],
           folder | (pFolderEntry ? TMftResultBatch::cFolderEntry : 0u), pEntry.Name,
           pFolderEntry ? 0 : pEntry.Size);
    return;
  }
  // Another table's storage (or none that can be kept): a copy, with the
  // folder table's reading applied.
  TMftItemData item = pEntry.ToItemData();
  if (pFolderEntry) {
    item.MftFileSizeData = {};
    item.NumberOfHardlinks = 1;
  }
  Add(item);
}

void TMftResultBatchBuilder::AddEvery(const TEntryList& pList, size_t pBegin, size_t pEnd,
                                      bool pFolderEntry, int64_t pLeftOut) {
  using TListedRecord = detail::TEntryArena::TListedRecord;
  const detail::TEntryArena& arena = *pList.GetStorage();
  const bool keyed = arena.GetParentKind() == detail::TEntryArena::TParent::FromList;
  const std::span<const TEntryRef> refs = pList.GetRefs();
  const uint32_t kind = pFolderEntry ? TMftResultBatch::cFolderEntry : 0u;
  // Runs within one folder's list (one parent), short enough to stay in
  // the cache between decoding and copying.
  constexpr size_t cRun = 128;
  std::array<TListedRecord, cRun> records;
  size_t partBegin = 0;
  size_t partEnd = 0;
  size_t partNumber = SIZE_MAX;
  // The columns' places and counts are kept in locals while rows are
  // written: the names' bytes may alias anything, and the members would be
  // read again after every name.
  size_t rows = 0;
  size_t nameBytes = 0;
  size_t rowRoom = 0;
  size_t nameRoom = 0;
  char* names = nullptr;
  int64_t* sizes = nullptr;
  TEntryRef* rowRefs = nullptr;
  uint32_t* nameEnds = nullptr;
  uint16_t* parentSlots = nullptr;
  uint8_t* kinds = nullptr;
  bool haveParent = false;
  int64_t lastParent = 0;
  uint16_t parentSlot = 0;
  auto load = [&] {
    haveParent = !fParents.empty();
    lastParent = haveParent ? fParents.back() : 0;
    parentSlot = static_cast<uint16_t>(haveParent ? fParents.size() - 1 : 0);
    rows = fRows;
    nameBytes = fNameBytes;
    rowRoom = fRowRoom;
    nameRoom = fNameRoom;
    names = fNames;
    sizes = fSizes;
    rowRefs = fRefs;
    nameEnds = fNameEnds;
    parentSlots = fParentSlots;
    kinds = fKinds;
  };
  auto store = [&] {
    fRows = rows;
    fNameBytes = nameBytes;
  };
  load();
  for (size_t end = std::min(pEnd, refs.size()); end > pBegin;) {
    const int64_t key = pList.ListAt(end - 1, partBegin, partEnd, partNumber).GetKey();
    const size_t begin = std::max({pBegin, partBegin, end - std::min(end, cRun)});
    // The lines this run's rows go to are asked for, owned, before the
    // records are decoded: the decoding waits on no memory, and the rows
    // are then written to lines at hand instead of each new line stopping
    // the writes for a trip to memory.
    {
      const size_t count = std::min(end - begin, rowRoom - rows);
      auto ask = [](const void* pFrom, size_t pBytes) {
        const auto* from = static_cast<const char*>(pFrom);
        for (size_t offset = 0; offset < pBytes; offset += 64)
          detail::PrefetchLineForWriting(from + offset);
      };
      ask(sizes + rows, count * sizeof(*sizes));
      ask(rowRefs + rows, count * sizeof(*rowRefs));
      ask(nameEnds + rows, count * sizeof(*nameEnds));
      ask(parentSlots + rows, count * sizeof(*parentSlots));
      ask(kinds + rows, count * sizeof(*kinds));
      ask(names + nameBytes, std::min(nameRoom - nameBytes, count * 32));
    }
    arena.DecodeListedDown(refs, begin, end, keyed ? key : -1, records.data());
    const size_t count = end - begin;
    // A run of a file table's list (one parent) with room for all its rows
    // and none left out, the mostly taken road: its columns are written one
    // after another, each a plain loop, rather than every column a row at a
    // time (too many places at once for the processor's registers).
    size_t runNameBytes = 0;
    bool leftOut = false;
    for (size_t k = 0; k < count; ++k) {
      runNameBytes += records[k].Name.size();
      leftOut |= records[k].MftRecordNumber == pLeftOut;
    }
    if (keyed && !leftOut && rows + count <= rowRoom &&
        nameBytes + runNameBytes + cNameCopySpill <= nameRoom) {
      if (!haveParent || lastParent != key) [[unlikely]] {
        fParents.push_back(key);
        haveParent = true;
        lastParent = key;
        parentSlot = static_cast<uint16_t>(fParents.size() - 1);
      }
      for (size_t k = 0; k < count; ++k) {
        const std::string_view name = records[k].Name;
        CopyRecordName(names + nameBytes, name.data(), name.size());
        nameBytes += name.size();
        nameEnds[rows + k] = static_cast<uint32_t>(nameBytes);
      }
      for (size_t k = 0; k < count; ++k)
        sizes[rows + k] = pFolderEntry ? 0 : records[k].Size;
      for (size_t k = 0; k < count; ++k)
        kinds[rows + k] = static_cast<uint8_t>(
            ((records[k].Attributes & cFolderAttribute) != 0 ? TMftResultBatch::cFolderRow : 0u) |
            kind);
      for (size_t k = 0; k < count; ++k)
        parentSlots[rows + k] = parentSlot;
      for (size_t k = 0; k < count; ++k)
        rowRefs[rows + k] = refs[end - 1 - k];
      rows += count;
      end = begin;
      continue;
    }
    for (size_t k = 0; k < count; ++k) {
      const TListedRecord& record = records[k];
      if (record.MftRecordNumber == pLeftOut) [[unlikely]]
        continue;
      const std::string_view name = record.Name;
      const int64_t parent = record.ParentFRN;
      const int64_t size = pFolderEntry ? 0 : record.Size;
      const uint32_t folder =
          (record.Attributes & cFolderAttribute) != 0 ? TMftResultBatch::cFolderRow : 0u;
      if (rows == rowRoom || nameBytes + name.size() > nameRoom) [[unlikely]] {
        store();
        MakeRoom(name.size());
        load();
      }
      if (!haveParent || lastParent != parent) [[unlikely]] {
        fParents.push_back(parent);
        haveParent = true;
        lastParent = parent;
        parentSlot = static_cast<uint16_t>(fParents.size() - 1);
      }
      detail::CopyShortBytes(names + nameBytes, name.data(), name.size());
      nameBytes += name.size();
      parentSlots[rows] = parentSlot;
      nameEnds[rows] = static_cast<uint32_t>(nameBytes);
      sizes[rows] = size;
      kinds[rows] = static_cast<uint8_t>(folder | kind);
      rowRefs[rows] = refs[end - 1 - k];
      ++rows;
    }
    end = begin;
  }
  store();
}

void TMftResultBatchBuilder::Add(const TMftItemData& pItem) {
  if (!fOwnArena)
    fOwnArena = std::make_shared<detail::TEntryArena>(detail::TEntryArena::TParent::Stored);
  const TEntryRef ref = fOwnArena->Append(pItem);
  const bool folder =
      (pItem.MftHardlinkData.MftCommonHardlinkData.Attributes & cFolderAttribute) != 0;
  AddRow(pItem.MftHardlinkData.MftUniqueHardlinkData.ParentFRN, ref,
         TMftResultBatch::cOwnRecord | (folder ? TMftResultBatch::cFolderRow : 0u),
         pItem.MftHardlinkData.MftUniqueHardlinkData.Name, pItem.MftFileSizeData.Size);
}

void TMftResultBatchBuilder::Reserve(size_t pEntries, size_t pNameBytes) {
  const size_t rows = std::min(fRows + pEntries, cMaxBlockRows);
  if (rows > fRowRoom)
    SizeRows(rows);
  if (const size_t names = std::min<size_t>(fNameBytes + pNameBytes, cMaxNameBytes);
      names > fNameRoom)
    SizeNames(names);
}

void TMftResultBatchBuilder::SealBlock() {
  if (fRows == 0)
    return;
  // The blocks stay in the result list: no more spare room than a few per
  // cent of what they hold.
  auto spare = [](size_t pRoom, size_t pUsed) { return pRoom - pUsed > pUsed / 16 + 16; };
  if (spare(fRowRoom, fRows))
    SizeRows(fRows);
  // The names' piece is mostly the last one cut: its rest goes back to the
  // next block's rows.
  if (fMemory.Shrink(fNamesPiece, fNameBytes))
    fNameRoom = fNameBytes;
  else if (spare(fNameRoom, fNameBytes))
    SizeNames(fNameBytes);
  if (spare(fParents.capacity(), fParents.size()))
    fParents.shrink_to_fit();
  fSealedRows += fRows;
  fSealedNameBytes += fNameBytes;
  TResultColumns columns;
  columns.Count = static_cast<uint32_t>(fRows);
  columns.Names = fNames;
  columns.NameBytes = fNameBytes;
  columns.NameEnds = fNameEnds;
  columns.Sizes = fSizes;
  columns.Flags = fKinds;
  columns.RowsPiece = std::move(fRowsPiece.Keeper);
  columns.NamesPiece = std::move(fNamesPiece.Keeper);
  // The columns become the block's as they are.
  fSealed.push_back(std::make_shared<TMftResultBatch>(TMftResultBatch::TPass{}, fRoot, fMftRoot,
                                                      fArena, fOwnArena, std::move(fParents),
                                                      std::move(columns), fRefs, fParentSlots));
  fParents.clear();
  fRowsPiece = {};
  fNamesPiece = {};
  fSizes = nullptr;
  fRefs = nullptr;
  fNameEnds = nullptr;
  fParentSlots = nullptr;
  fKinds = nullptr;
  fNames = nullptr;
  fRows = 0;
  fNameBytes = 0;
  fRowRoom = 0;
  fNameRoom = 0;
}

std::vector<std::shared_ptr<TMftResultBatch>> TMftResultBatchBuilder::FinishBlocks() {
  SealBlock();
  std::vector<std::shared_ptr<TMftResultBatch>> blocks = std::move(fSealed);
  fSealed.clear();
  fSealedRows = 0;
  fSealedNameBytes = 0;
  fArena.reset();
  fOwnArena.reset();
  return blocks;
}

std::vector<std::shared_ptr<IHierarchicalObject>> TMftResultBatchBuilder::Finish() {
  std::vector<std::shared_ptr<IHierarchicalObject>> items;
  items.reserve(Size());
  for (const std::shared_ptr<TMftResultBatch>& block : FinishBlocks())
    for (uint32_t row = 0; row < block->Count(); ++row)
      items.push_back(block->Item(row));
  return items;
}

} // namespace norvane
