// TMftFileSystemData: the result item a search hands out for one entry of an
// index. It copies the entry's values and computes its folder path, hard-link
// count and named-stream size only when asked (from its root's tables and the
// file system), so that building millions of matches stays cheap.
#pragma once

#include "model/HierarchicalObject.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace norvane {

struct TMftItemData;
class IMftRoot;

/// One matched entry of an index as a result item. Values copied from the
/// entry are fixed after construction; the lazily computed ones (folder path,
/// hard-link count, named-stream size) are published atomically, so the item
/// may be read from any thread. The entry's own record number is not kept.
class TMftFileSystemData : public THierarchicalObject {
public:
  /// The item for pItem of pRoot's index: name, parent, dates, attributes,
  /// hard-link count, allocated size (SizeOnDisk), named-stream size, size.
  /// pRoot may be nullptr (a free-standing item: its folder path stays empty).
  TMftFileSystemData(std::shared_ptr<IHierarchicalRoot> pRoot, const TMftItemData& pItem);
  /// A new item (see the constructor). Thread-safe.
  static std::shared_ptr<TMftFileSystemData> Create(std::shared_ptr<IHierarchicalRoot> pRoot,
                                                    const TMftItemData& pItem);
  /// An empty item of pRoot whose values are set afterwards (SetValue), as the
  /// scan-error entries of an enumeration-filled root are. Thread-safe.
  static std::shared_ptr<TMftFileSystemData> CreateEmpty(std::shared_ptr<IHierarchicalRoot> pRoot);

  /// The folder that holds the entry, with a trailing delimiter: the root's
  /// full path of the parent record, computed on first request and kept.
  /// "calculating..." while the parent chain cannot be read (not kept).
  std::string GetPath() override;
  /// The folder path followed by the name; a full path set through SetValue
  /// (error entries) wins.
  std::string GetFullPath() override;
  /// Index roots: allocated size, plus the named streams when the entry has
  /// them (0x8000), shared out over the names when it has two or more.
  /// Enumeration-filled roots: the inherited value.
  int64_t GetAllocated() override;
  /// Folders: no value for Size and Allocated. Index roots: Hardlinks and
  /// Alternate Data Streams computed here. Everything else inherited.
  int64_t GetPlainValue(const TShellColumnId& pColumn) override;
  /// Index roots: Size and Allocated empty for a folder, Hardlinks in
  /// decimal. Everything else inherited.
  std::string GetFormattedString(const TShellColumnId& pColumn) override;
  /// The inherited setter; a full path or folder set here becomes the
  /// item's folder path.
  void SetValue(const TShellColumnId& pColumn, const TVariant& pValue) override;

  int64_t GetParentMftRecordNumber() const noexcept { return fParentMftRecordNumber; }
  /// The number of names; read once from the file system when the index did
  /// not count it (below 1), 1 when it cannot be read.
  int32_t GetHardlinks();
  /// The bytes of the named streams, summed once from the file system when
  /// the index did not compute them.
  int64_t GetADSSizeOnDisk();

protected:
  /// Takes a folder path computed elsewhere for this entry (a batched item
  /// that read it before its full item was made) as the one kept.
  void KeepFolderPath(std::string pFolderPath);

private:
  /// The item's root as index root; nullptr for none.
  std::shared_ptr<IMftRoot> MftRoot();
  /// True when the root is filled by enumeration (IVirtualMftRoot).
  bool IsVirtualRootItem();

  /// The root fills by enumeration (IVirtualMftRoot), told once at
  /// construction: asked for every column of every row.
  const bool fVirtualRoot;
  const int64_t fParentMftRecordNumber;
  std::atomic<int32_t> fHardlinks;
  std::atomic<int64_t> fADSSizeOnDisk;
  /// The folder path once computed (nullptr before).
  std::shared_ptr<const std::string> FolderPath() const;

  /// The folder path once computed; published once.
  std::shared_ptr<const std::string> fFolderPath; // Guarded by fItemLock.
};

} // namespace norvane
