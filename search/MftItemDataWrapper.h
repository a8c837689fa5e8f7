// The light item through which a search's conditions read one index entry:
// it is re-pointed at each entry of a table snapshot without copying, lends
// the name and the full path to the string conditions and builds the path
// only when a condition asks for it.
#pragma once

#include "ntfs/IndexTables.h"
#include "ntfs/MftRecords.h"
#include "search/SearchInterfaces.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class IMftRoot;

/// One index entry as an item for the conditions of a search.
///
/// Assign(const TMftEntryView&) keeps the view: its name stays in the
/// snapshot it came from, which must outlive the use; Assign(const
/// TMftItemData&) copies the entry. The full path (the root's path of the
/// parent record followed by the object name) is built on the first request
/// and kept until the next Assign; the path of the parent folder is kept
/// across entries of the same folder, so a list of one folder's files builds
/// it once.
///
/// With normalised names the object name is the entry's name in Unicode
/// normalisation form D with its non-spacing and spacing combining marks
/// removed ("Café" reads "Cafe"); a name that already is in form D is read
/// unchanged (marks kept), and a name that does not convert (not valid
/// UTF-8) is read unconverted. The full path then ends with that name.
///
/// Columns: own columns outside the item's table answer no value
/// (cNoPlainValue) and, as text, the file column text of the full path;
/// columns of other property sets are read from the file at the full path.
/// Never raises for an unsupported column.
///
/// Content: an entry of an index over a "vdisk:" image (or a partition of
/// one) is read through the volume the index reads (IItemContentSource);
/// entries of mounted volumes and walked trees are read through their paths.
///
/// One thread at a time (the evaluating thread); the root is shared and
/// thread-safe.
class TMftItemDataWrapper : public TInterfacedObject,
                            public IMftItemDataWrapper,
                            public IItemContentSource {
public:
  /// A wrapper over entries of pRoot (may be nullptr: paths are then the bare
  /// name and the protocol prefix is read from the file columns).
  TMftItemDataWrapper(std::shared_ptr<IMftRoot> pRoot, bool pUseNormalizedName);
  static std::shared_ptr<TMftItemDataWrapper> Create(std::shared_ptr<IMftRoot> pRoot,
                                                     bool pUseNormalizedName);

  // IMftItemDataWrapper
  void Assign(const TMftItemData& pNewItem) override;
  void Assign(const TMftEntryView& pEntry) override;
  TMftItemData GetItem() override;
  TVellFileTime GetCreationDate() override;
  int32_t GetHardlinks() override;
  int64_t GetADSSize() override;

  // IHierarchicalBase
  std::string GetObjectName() override;
  std::string GetFullPath() override;
  TAttributes GetAttributes() override;
  TVellFileTime GetLastAccessDate() override;
  TVellFileTime GetLastChangeDate() override;
  /// 0 for folders, else Size.
  int64_t GetSize() override;
  /// 0 for folders and for entries of size 0, else SizeOnDisk.
  int64_t GetAllocated() override;
  /// The directory attribute (0x10) is set.
  bool IsFolder() override;
  /// One column: Hardlinks.
  TMetaDataArray GetAdditionalMetaData() override;

  // IMetaDataFormatter
  std::string GetFormattedString(const TShellColumnId& pViewType) override;
  int64_t GetPlainValue(const TShellColumnId& pViewType) override;

  // IMetaDataTextView
  /// The name (Name, Title, the pattern targets' object name) and the full
  /// path (Path, Path (encoded)) are lent without a copy; other columns are
  /// built into pScratch.
  std::string_view GetFormattedStringView(const TShellColumnId& pColumn,
                                          std::string& pScratch) override;

  // IItemContentSource
  /// The stream of the entry's record on the image's volume, named by the
  /// full path; null for a folder, for an entry without a record, and for
  /// roots that are not "vdisk:" index roots. Raises EOSError as
  /// TMftDataStream::Open.
  std::unique_ptr<IPositionalReader> OpenContent(std::string_view pStreamName) override;

  /// Points the wrapper at entry pIndex of pList and decodes only its name;
  /// the other fields are decoded when first asked for, so a condition on
  /// names alone never reads them. With pFolderEntry the entry is read as the
  /// search reads the folder table's entries: sizes 0 (named streams
  /// included) and one hard link. pList (and its snapshot) must outlive the
  /// use, until the next Assign.
  void Assign(const TEntryList& pList, size_t pIndex, bool pFolderEntry = false);

  /// The object name (normalised when the wrapper normalises), lent: valid
  /// until the next Assign.
  std::string_view GetObjectNameView();
  std::string_view GetObjectNameView(std::string& pScratch) override {
    (void)pScratch;
    return GetObjectNameView();
  }
  /// The full path, lent: valid until the next Assign.
  const std::string& GetFullPathRef();
  /// The entry as assigned (its name as stored, never normalised); decodes
  /// it when it was assigned from a list.
  const TMftEntryView& GetEntryView() {
    if (fList)
      DecodeEntry();
    return fEntry;
  }
  bool UsesNormalizedName() const noexcept { return fUseNormalizedName; }

private:
  /// Forgets what was computed for the previous entry.
  void EntryChanged() noexcept;
  /// The fields of an entry assigned from a list (fList set), then fList
  /// cleared.
  void DecodeEntry() noexcept;
  const TMftEntryView& Entry() {
    if (fList)
      DecodeEntry();
    return fEntry;
  }
  const std::string& ProtocolPrefix();

  const bool fUseNormalizedName;
  const std::shared_ptr<IMftRoot> fRoot;
  /// The current entry; its Name points into a snapshot or into fNewItem.
  TMftEntryView fEntry;
  /// The owned copy of an entry given by value.
  TMftItemData fNewItem;
  /// Set while the entry pointed at by fList/fIndex is decoded up to its
  /// name only.
  const TEntryList* fList = nullptr;
  size_t fIndex = 0;
  bool fFolderEntry = false;

  /// Normalised name of the current entry: 0 not computed, 1 the stored name
  /// unchanged, 2 fNormalizedName.
  uint8_t fNormalizedState = 0;
  std::string fNormalizedName;
  std::vector<int32_t> fCodePoints; // conversion buffer, keeps its capacity

  bool fFullPathValid = false;
  std::string fFullpath;
  /// The folder path of fParentRecord (with its trailing delimiter).
  int64_t fParentRecord = -1;
  bool fParentPathValid = false;
  std::string fParentPath;

  bool fProtocolPrefixValid = false;
  std::string fProtocolPrefix;
};

} // namespace norvane
