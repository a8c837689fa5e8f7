// The result items a search hands out for the matches of an index, made in
// batches: one allocation holds the items of a batch, and every item of the
// batch shares the batch's owner. An item is a reference to its entry's
// record in the index's storage, whose records never change (a changed entry
// is a new record; the old storage lives while something holds it), so it
// reads its values (dates, attributes) from there when asked and copies
// only its name and size at the match (asked of every row in order, they
// are kept in the batch). It makes the full item (TMftFileSystemData: metadata
// cache, icons, set values) only when a column beyond those is asked for, so
// that a search that matches millions of entries makes no heap object per
// match.
#pragma once

#include "model/HierarchicalInterfaces.h"
#include "model/metadata/MetaDataColumns.h"
#include "model/metadata/SizeData.h"
#include "ntfs/detail/IndexArena.h"

#include <atomic>
#include <cstdint>
#include <memory>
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
/// Lives in its batch: hold it only through the shared pointers the batch
/// gives out (they share the batch's owner). Thread-safe as TMftFileSystemData.
class TMftResultItem final : public virtual IHierarchicalObject,
                             public virtual IVariantMetaDataProvider,
                             public virtual IDisposable,
                             public virtual IBasicSizeData,
                             public virtual IViewTypeSetter,
                             public virtual IImageProvider {
public:
  TMftResultItem() = default;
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

  /// The name, lent from the batch (valid while the item lives).
  std::string_view GetObjectNameView() const noexcept;
  int64_t GetParentMftRecordNumber() const noexcept;
  /// Whether the full item has been made (for tests and measurements).
  bool HasFullItem() const noexcept;

private:
  friend class TMftResultBatch;
  friend class TMftResultBatchBuilder;

  /// What an item makes on first need: its folder path and its full item.
  struct TExtra;

  // Low bits of fExtra (TExtra is aligned to 16). cDisposed changes once;
  // the others are written before the batch is handed out.
  static constexpr uintptr_t cDisposed = 1;
  static constexpr uintptr_t cFolder = 2;
  /// An entry of the folder table, which a search reads with sizes 0 and
  /// one hard link.
  static constexpr uintptr_t cFolderEntry = 4;
  /// The record lies in the batch's own storage (entries that came as copies).
  static constexpr uintptr_t cOwnRecord = 8;
  static constexpr uintptr_t cFlags = 15;

  TMftResultBatch& Batch() const noexcept;
  bool Disposed() const noexcept { return (fExtra.load(std::memory_order_acquire) & cDisposed) != 0; }
  bool Has(uintptr_t pFlag) const noexcept {
    return (fExtra.load(std::memory_order_relaxed) & pFlag) != 0;
  }
  TExtra* ExistingExtra() const noexcept {
    return reinterpret_cast<TExtra*>(fExtra.load(std::memory_order_acquire) & ~cFlags);
  }
  /// Made on first call. Never nullptr.
  TExtra& Extra();
  /// The full item, made on first call. Never nullptr.
  TMftResultItemBody& Body();
  TMftResultItemBody* ExistingBody() const noexcept;
  const detail::TEntryArena& Arena() const noexcept;
  /// Every value of the entry, as the search read it.
  TMftEntryView Entry() const noexcept;
  std::string FolderPath();

  // Items are many: 16 bytes beside the interfaces' table pointers.
  TEntryRef fRef = 0;
  uint16_t fSlot = 0;       // the item's place in its batch
  uint16_t fParentSlot = 0; // its parent's place in the batch's parents
  /// The TExtra once made (published once), with the flags in its low bits.
  std::atomic<uintptr_t> fExtra{0};
};

/// Collects the matches of one batch and hands them out as items. One thread.
class TMftResultBatchBuilder {
public:
  /// Items of pRoot (may be nullptr: free-standing items, folder path empty).
  explicit TMftResultBatchBuilder(std::shared_ptr<IHierarchicalRoot> pRoot);
  ~TMftResultBatchBuilder();

  /// Entry pIndex of pList, which pEntry holds decoded (pList.GetEntry), as
  /// the search reads it (pFolderEntry: an entry of the folder table). The
  /// batch keeps the list's storage and copies of the name and size, not
  /// the entry's other values; a list whose storage cannot be shared is
  /// copied as Add(TMftItemData) does.
  void Add(const TEntryList& pList, size_t pIndex, const TMftEntryView& pEntry, bool pFolderEntry);
  /// Copies the entry into the batch's own storage. EArgumentException for a
  /// name longer than 32768 bytes.
  void Add(const TMftItemData& pItem);
  size_t Size() const noexcept { return fEntries.size(); }
  bool Empty() const noexcept { return fEntries.empty(); }
  /// The items in the order added, sharing one owner per batch (one
  /// allocation for up to 65,536 items); the builder is empty afterwards.
  std::vector<std::shared_ptr<IHierarchicalObject>> Finish();

private:
  /// One match: where its record lies.
  struct TEntry {
    int64_t Parent;
    TEntryRef Ref;
    uint32_t Kind;    // TMftResultItem's flags
    uint32_t NameEnd; // where its name ends in fNames
    int64_t Size;     // as the search read it
  };
  void AddName(std::string_view pName);
  std::shared_ptr<IHierarchicalRoot> fRoot;
  /// The index storage the matches' records lie in (the first list's).
  std::shared_ptr<const detail::TEntryArena> fArena;
  /// The batch's own storage for copied entries; made on first need.
  std::shared_ptr<detail::TEntryArena> fOwnArena;
  std::vector<TEntry> fEntries;
  std::string fNames;
};

} // namespace norvane
