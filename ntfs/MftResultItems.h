// The result items a search hands out for the matches of an index, made in
// batches: one allocation holds the items of a batch with their names and one
// reference to the root, and every item of the batch shares the batch's owner.
// An item answers its copied values (name, folder, dates, attributes, size)
// itself and makes the full item (TMftFileSystemData: metadata cache, icons,
// set values) only when a column beyond those is asked for, so that a search
// that matches millions of entries makes no heap object per match.
#pragma once

#include "model/HierarchicalInterfaces.h"
#include "model/metadata/MetaDataColumns.h"
#include "model/metadata/SizeData.h"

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
class TMftResultBatch;
class TMftResultItemBody;

/// One matched index entry. Values copied from the entry stay as they were
/// at the match (a rename or deletion in the index later does not change
/// them), as for TMftFileSystemData, which answers every other column: it is
/// made on first need from the same values and from then on answers
/// everything, so what was set on it (SetValue, sizes) is what the item shows.
/// Its metadata changes are reported with this item, not the full item.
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
  int64_t GetParentMftRecordNumber() const noexcept { return fParent; }
  /// Whether the full item has been made (for tests and measurements).
  bool HasFullItem() const noexcept { return fBodyPtr.load(std::memory_order_acquire) != nullptr; }

private:
  friend class TMftResultBatch;
  friend class TMftResultBatchBuilder;
  friend class TMftResultItemBody;

  /// The full item, made on first call. Never nullptr.
  TMftResultItemBody& Body();
  TMftResultItemBody* ExistingBody() const noexcept {
    return fBodyPtr.load(std::memory_order_acquire);
  }
  /// The entry as an index record, for the full item.
  TMftItemData ToItemData() const;
  std::string FolderPath();

  TMftResultBatch* fBatch = nullptr;
  uint32_t fNameOffset = 0;
  uint32_t fNameLength = 0;
  int64_t fParent = -1;
  TFileTime fCreationDate = 0;
  TFileTime fLastChangeDate = 0;
  TFileTime fLastAccessDate = 0;
  int64_t fSize = 0;
  int64_t fSizeOnDisk = 0;
  int64_t fADSSizeOnDisk = 0;
  TAttributes fAttributes = 0;
  int32_t fHardlinks = 0;
  std::atomic<bool> fDisposed{false};
  /// Guards the making of the full item (one byte: items are many).
  std::atomic_flag fBodyLock;
  std::shared_ptr<TMftResultItemBody> fBody; // Written once under fBodyLock.
  std::atomic<TMftResultItemBody*> fBodyPtr{nullptr};
  /// The folder path once readable; published once.
  std::atomic<const std::string*> fFolderPath{nullptr};
};

/// Collects the matches of one batch and hands them out as items. One thread.
class TMftResultBatchBuilder {
public:
  /// Items of pRoot (may be nullptr: free-standing items, folder path empty).
  explicit TMftResultBatchBuilder(std::shared_ptr<IHierarchicalRoot> pRoot);
  ~TMftResultBatchBuilder();

  /// Copies the entry's values and name.
  void Add(const TMftEntryView& pEntry);
  void Add(const TMftItemData& pItem);
  size_t Size() const noexcept { return fEntries.size(); }
  bool Empty() const noexcept { return fEntries.empty(); }
  /// The items in the order added, all sharing one owner (one allocation for
  /// the batch); the builder is empty afterwards.
  std::vector<std::shared_ptr<IHierarchicalObject>> Finish();

private:
  /// The copied values of one match; its name is in fNames.
  struct TEntry {
    uint32_t NameOffset;
    uint32_t NameLength;
    int64_t Parent;
    TFileTime CreationDate;
    TFileTime LastChangeDate;
    TFileTime LastAccessDate;
    int64_t Size;
    int64_t SizeOnDisk;
    int64_t ADSSizeOnDisk;
    TAttributes Attributes;
    int32_t Hardlinks;
  };
  std::shared_ptr<IHierarchicalRoot> fRoot;
  std::vector<TEntry> fEntries;
  std::string fNames;
};

} // namespace norvane
