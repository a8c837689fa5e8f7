// The result items a search hands out for the matches of an index, made in
// blocks (model/search/ResultBlock.h): a match is a compact row of its
// block (where its record lies, its parent, a copy of its name and size),
// not an object, and its item is made only when someone asks for it. An
// item refers to its entry's record in the index's storage, whose records
// never change (a changed entry is a new record; the old storage lives while
// the block holds it), so it reads its values (dates, attributes) from there
// when asked; the name and size, asked of every row in order (sorts, the
// result summary), are read from the block's copies. It makes the full item
// (TMftFileSystemData: metadata cache, icons, set values) only when a column
// beyond those is asked for.
#pragma once

#include "model/HierarchicalInterfaces.h"
#include "model/metadata/MetaDataColumns.h"
#include "model/metadata/SizeData.h"
#include "model/search/ResultBlock.h"
#include "ntfs/detail/IndexArena.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

struct TMftItemData;
struct TMftEntryView;
class IMftRoot;
class TEntryList;
class TMftResultBatch;
class TMftResultItemBody;

/// One matched index entry. Its values are those of the entry at the match:
/// they are read from the entry's record, which a rename or deletion in the
/// index later does not change, as for TMftFileSystemData, which answers
/// every other column: it is made on first need from the same values and
/// from then on answers everything, so what was set on it (SetValue, sizes)
/// is what the item shows. Its metadata changes are reported with this
/// item, not the full item.
///
/// Made by its block (TMftResultBatch::Item) and owned by it: hold it only
/// through the shared pointers the block gives out (they share the block's
/// owner). Thread-safe as TMftFileSystemData.
class TMftResultItem final : public virtual IHierarchicalObject,
                             public virtual IVariantMetaDataProvider,
                             public virtual IDisposable,
                             public virtual IBasicSizeData,
                             public virtual IViewTypeSetter,
                             public virtual IImageProvider,
                             public IItemContentSource,
                             public IResultBlockRow {
public:
  TMftResultItem(TMftResultBatch& pBatch, uint32_t pRow);
  ~TMftResultItem() override;
  TMftResultItem(const TMftResultItem&) = delete;
  TMftResultItem& operator=(const TMftResultItem&) = delete;

  // IMetaDataFormatter
  std::string GetFormattedString(const TShellColumnId& pColumn) override;
  int64_t GetPlainValue(const TShellColumnId& pColumn) override;

  // IHierarchicalBase
  std::string GetObjectName() override;
  std::string_view GetObjectNameView(std::string& pScratch) override;
  /// The folder (the root's path of the parent record, kept once readable)
  /// followed by the name; the full item's once it exists.
  std::string GetFullPath() override;
  TAttributes GetAttributes() override;
  TVellFileTime GetLastAccessDate() override;
  TVellFileTime GetLastChangeDate() override;
  int64_t GetSize() override;
  int64_t GetAllocated() override;
  bool IsFolder() override;
  TMetaDataArray GetAdditionalMetaData() override { return {}; }

  // IHierarchicalObject
  THierarchicalObjectType GetObjectType() override;
  std::shared_ptr<IHierarchicalRoot> GetRoot() override;
  void Assign(IHierarchicalBase& pSource) override;

  // IVariantMetaDataProvider
  TVariant GetMetaData(const TShellColumnId& pColumn) override;
  // IDisposable
  /// The root is let go (GetRoot answers nullptr) and the full item, if
  /// made, is disposed.
  void Dispose() override;
  // IBasicSizeData
  void SetSize(int64_t pValue) override;
  int64_t GetSize() const override;
  void SetAllocated(int64_t pValue) override;
  int64_t GetAllocated() const override;
  void SetFiles(int64_t pValue) override;
  int64_t GetFiles() const override;
  void Add(const std::shared_ptr<IBasicSizeData>& pOther) override;
  void Subtract(const std::shared_ptr<IBasicSizeData>& pOther) override;
  void SetAll(int64_t pValue) override;
  // IViewTypeSetter
  void SetValue(const TShellColumnId& pColumn, const TVariant& pValue) override;
  // IImageProvider
  bool GetImage(TImageKind pImageKind, int pLongestEdge, int& pImageIndex) override;
  // IItemContentSource
  /// The stream of the entry's record on the volume of a "vdisk:" index
  /// root (an image that no file system serves, as the search's own entry
  /// reads it); null for a folder, an entry without a record and other
  /// roots, whose entries are read through their paths. Raises EOSError as
  /// TMftDataStream::Open. Blocking.
  std::unique_ptr<IPositionalReader> OpenContent(std::string_view pStreamName) override;
  // IResultBlockRow
  TResultBlock& GetResultBlock() const noexcept override;
  uint32_t GetResultRow() const noexcept override { return fRow; }

  /// The name, lent from the block (valid while the item lives).
  std::string_view GetObjectNameView() const noexcept;
  int64_t GetParentMftRecordNumber() const noexcept;
  /// Whether the full item has been made (for tests and measurements).
  bool HasFullItem() const noexcept;

private:
  /// What an item makes on first need: its folder path and its full item.
  struct TExtra;

  // Low bit of fExtra (TExtra is aligned to 16); changes once.
  static constexpr uintptr_t cDisposed = 1;
  static constexpr uintptr_t cFlags = 15;

  bool Disposed() const noexcept {
    return (fExtra.load(std::memory_order_acquire) & cDisposed) != 0;
  }
  TExtra* ExistingExtra() const noexcept {
    return reinterpret_cast<TExtra*>(fExtra.load(std::memory_order_acquire) & ~cFlags);
  }
  /// Made on first call. Never nullptr.
  TExtra& Extra();
  /// The full item, made on first call. Never nullptr.
  TMftResultItemBody& Body();
  TMftResultItemBody* ExistingBody() const noexcept;
  /// Every value of the entry, as the search read it.
  TMftEntryView Entry() const noexcept;
  std::string FolderPath();
  /// The folder column as the full item shows it, kept once per folder of
  /// the block.
  std::string DisplayFolder();
  uint16_t ParentSlot() const noexcept;
  /// The folder path this item answers (kept once read); nullptr while
  /// it cannot be read.
  const std::string* KeptFolderPath();

  TMftResultBatch& fBatch;
  const uint32_t fRow;
  /// The TExtra once made (published once), with cDisposed in its low bit.
  std::atomic<uintptr_t> fExtra{0};
};

/// The rows of one batch of matches of an index and the items made of them.
/// Made by TMftResultBatchBuilder; thread-safe as TResultBlock.
class TMftResultBatch final : public TResultBlock {
  struct TPass {};

public:
  /// Rows with the kinds and places the builder collected (see there): the
  /// common columns, and the records and parent places in pColumns' rows
  /// piece too.
  TMftResultBatch(TPass, std::shared_ptr<IHierarchicalRoot> pRoot, IMftRoot* pMftRoot,
                  std::shared_ptr<const detail::TEntryArena> pArena,
                  std::shared_ptr<const detail::TEntryArena> pOwnArena,
                  std::vector<int64_t> pParents, TResultColumns pColumns, const TEntryRef* pRefs,
                  const uint16_t* pParentSlots);
  ~TMftResultBatch() override;

  /// The row's parent folder record.
  int64_t Parent(uint32_t pRow) const noexcept { return fParents[fParentSlots[pRow]]; }
  /// Every parent folder of the block's rows (each once per run of rows).
  const std::vector<int64_t>& Parents() const noexcept { return fParents; }
  /// The root the rows belong to (nullptr for free-standing rows).
  const std::shared_ptr<IHierarchicalRoot>& Root() const noexcept { return fRoot; }
  /// The index storage the block shares (nullptr when it shares none).
  const detail::TEntryArena* SharedStorage() const noexcept { return fArena.get(); }
  /// The storage of the row's record when it lies in the shared one, with
  /// the record in pRef; nullptr for a row whose record is a copy.
  const detail::TEntryArena* SharedRecord(uint32_t pRow, TEntryRef& pRef) const noexcept {
    if ((Flags(pRow) & cOwnRecord) != 0)
      return nullptr;
    pRef = fRefs[pRow];
    return fArena.get();
  }

protected:
  std::unique_ptr<IHierarchicalObject> MakeItem(uint32_t pRow) override;

private:
  friend class TMftResultItem;
  friend class TMftResultBatchBuilder;

  // The kinds of rows (TResultBlock's flags beside its folder mark).
  /// An entry of the folder table, which a search reads with sizes 0 and
  /// one hard link.
  static constexpr uint8_t cFolderEntry = 2;
  /// The record lies in the block's own storage (entries that came as copies).
  static constexpr uint8_t cOwnRecord = 4;

  const detail::TEntryArena& Arena(uint32_t pRow) const noexcept {
    return (Flags(pRow) & cOwnRecord) != 0 ? *fOwnArena : *fArena;
  }

  const std::shared_ptr<IHierarchicalRoot> fRoot;
  /// The root as index root (nullptr when it is none), asked once per block.
  IMftRoot* const fMftRoot;
  /// The index's storage (kept: the table may move on to new storage).
  const std::shared_ptr<const detail::TEntryArena> fArena;
  /// Copies of entries that came without shareable storage.
  const std::shared_ptr<const detail::TEntryArena> fOwnArena;
  /// The rows' parent folders (a row holds its place in here).
  const std::vector<int64_t> fParents;
  /// In the block's rows piece.
  const TEntryRef* const fRefs;
  const uint16_t* const fParentSlots;

  /// The folder texts the rows of one folder share: the folder path as
  /// the index reads it now, and the folder column made from it, each made
  /// once per version of the folder table. The texts live as long as the
  /// block, so that an item can keep the one it answered. Thread-safe.
  class TFolderTexts {
  public:
    explicit TFolderTexts(size_t pFolders) : fFolderCount(pFolders) {}
    /// The path of the folder at pSlot as pMake(text) makes it, made again
    /// after the folder table changed (pTable, pSequence); nullptr when
    /// pMake keeps nothing (it returns false).
    template <typename TMake>
    const std::string* Path(uint16_t pSlot, const void* pTable, uint64_t pSequence,
                            const TMake& pMake);
    /// The folder column made by pMake(text) from pPath (a text of Path).
    template <typename TMake>
    const std::string* Column(uint16_t pSlot, const std::string* pPath, const TMake& pMake);

  private:
    struct TFolder {
      const std::string* Path = nullptr;
      const void* Table = nullptr;
      uint64_t Sequence = 0;
      const std::string* Column = nullptr;
      const std::string* ColumnOf = nullptr;
    };
    const std::string* Keep(std::string pText);
    /// The folder at pSlot; the folders are made on the first call (most
    /// blocks of a search never show a folder). Under fLock.
    TFolder& Folder(uint16_t pSlot);
    const size_t fFolderCount;
    std::mutex fLock;
    std::vector<TFolder> fFolders;                          // by parent slot; guarded by fLock
    std::vector<std::unique_ptr<const std::string>> fTexts; // guarded by fLock
  };
  TFolderTexts fFolderTexts;
};

/// Collects the matches of one batch and hands them out as blocks (or
/// items). One thread.
class TMftResultBatchBuilder {
public:
  /// Items of pRoot (may be nullptr: free-standing items, folder path empty).
  explicit TMftResultBatchBuilder(std::shared_ptr<IHierarchicalRoot> pRoot);
  /// The same, with pRoot as index root (dynamic_cast<IMftRoot*>, nullptr
  /// when it is none) already known: for a caller that makes many batches,
  /// whose rows' memory comes from pMemory when given (it must outlive the
  /// builder; the blocks need not), else from the heap.
  TMftResultBatchBuilder(std::shared_ptr<IHierarchicalRoot> pRoot, IMftRoot* pMftRoot,
                         TResultRowMemory* pMemory = nullptr);
  ~TMftResultBatchBuilder();

  /// Entry pIndex of pList, which pEntry holds decoded (pList.GetEntry), as
  /// the search reads it (pFolderEntry: an entry of the folder table). The
  /// batch keeps the list's storage and copies of the name and size, not
  /// the entry's other values; a list whose storage cannot be shared is
  /// copied as Add(TMftItemData) does.
  void Add(const TEntryList& pList, size_t pIndex, const TMftEntryView& pEntry, bool pFolderEntry);
  /// Whether Add keeps pList's entries by reference into its storage: then
  /// Add reads only the fields of TEntryList::GetListedFields. Else it
  /// copies every field.
  bool KeepsRecordsOf(const TEntryList& pList);
  /// Every entry of pList[pBegin, pEnd) but the one of record pLeftOut,
  /// from the last down, as Add adds each; KeepsRecordsOf(pList) must hold.
  /// The records are decoded in runs, no view made per entry: the walk of
  /// a search that every entry matches.
  void AddEvery(const TEntryList& pList, size_t pBegin, size_t pEnd, bool pFolderEntry,
                int64_t pLeftOut);
  /// Copies the entry into the batch's own storage. EArgumentException for a
  /// name longer than 32768 bytes.
  void Add(const TMftItemData& pItem);
  /// Room for pEntries more matches with pNameBytes of names in all, so
  /// that a batch whose size is known about grows in one step.
  void Reserve(size_t pEntries, size_t pNameBytes);
  size_t Size() const noexcept { return fSealedRows + fRows; }
  /// The bytes of the names of the matches collected.
  size_t NameBytes() const noexcept { return fSealedNameBytes + fNameBytes; }
  bool Empty() const noexcept { return Size() == 0; }
  /// The matches in the order added, as blocks of up to 65,536 rows; the
  /// builder is empty afterwards.
  std::vector<std::shared_ptr<TMftResultBatch>> FinishBlocks();
  /// The items of FinishBlocks' rows, in order (every item made).
  std::vector<std::shared_ptr<IHierarchicalObject>> Finish();

private:
  /// A row's parent place in its block is a 16-bit number.
  static constexpr size_t cMaxBlockRows = size_t{1} << 16;
  /// A block's names end at 32-bit offsets.
  static constexpr size_t cMaxNameBytes = UINT32_MAX;
  /// One match: where its record lies, its kind (TMftResultBatch's row
  /// flags), its name and size as the search read them.
  void AddRow(int64_t pParent, TEntryRef pRef, uint32_t pKind, std::string_view pName,
              int64_t pSize);
  /// Room for one more row with a name of pNameBytes (a new block when this
  /// one is full). EArgumentOutOfRangeException when the block's names
  /// would outgrow their 32-bit ends.
  void MakeRoom(size_t pNameBytes);
  /// The row columns moved to a piece for pRows rows (up to cMaxBlockRows,
  /// at least fRows).
  void SizeRows(size_t pRows);
  /// The names moved to a piece of pBytes (at least fNameBytes).
  void SizeNames(size_t pBytes);
  /// The rows collected so far become a block of their own.
  void SealBlock();
  std::shared_ptr<IHierarchicalRoot> fRoot;
  IMftRoot* const fMftRoot;
  /// Where the rows' memory comes from: the caller's, else fOwnMemory.
  std::unique_ptr<TResultRowMemory> fOwnMemory;
  TResultRowMemory& fMemory;
  /// The index storage the matches' records lie in (the first list's).
  std::shared_ptr<const detail::TEntryArena> fArena;
  /// The batch's own storage for copied entries; made on first need.
  std::shared_ptr<detail::TEntryArena> fOwnArena;
  /// The rows of the block being collected, column by column as the block
  /// keeps them (so that it takes them without a copy), in two pieces of
  /// memory: the row columns (sizes, records, name ends, parent places,
  /// kinds) for fRowRoom rows, and fNameRoom bytes of names. They are sized
  /// ahead (Reserve, MakeRoom) and each row is written in place: the first
  /// fRows rows, fNameBytes bytes of names.
  size_t fRows = 0;
  size_t fNameBytes = 0;
  size_t fRowRoom = 0;
  size_t fNameRoom = 0;
  std::vector<int64_t> fParents; // once per run of rows of one folder
  TRowMemoryPiece fRowsPiece;
  TRowMemoryPiece fNamesPiece;
  int64_t* fSizes = nullptr;
  TEntryRef* fRefs = nullptr;
  uint32_t* fNameEnds = nullptr;
  uint16_t* fParentSlots = nullptr;
  uint8_t* fKinds = nullptr;
  char* fNames = nullptr;
  /// The blocks already full, and their rows.
  std::vector<std::shared_ptr<TMftResultBatch>> fSealed;
  size_t fSealedRows = 0;
  size_t fSealedNameBytes = 0;
};

} // namespace norvane
