// The interfaces of the item family: the values every source delivers while it
// walks a folder (IHierarchicalBase), the item every list, view and export
// handles (IHierarchicalObject), the element of a scanned tree
// (IHierarchicalElement), and the parts of the scan root, the root registry
// and the root operations that an item calls. Later folders implement them:
// enumerators (sources/), roots and trees (model/roots/, ntfs/), file
// operations (fileops/).
#pragma once

#include "concurrency/GenericsEnumerator.h"
#include "concurrency/GenericsObservable.h"
#include "concurrency/ThreadingFutures.h"
#include "foundation/DateUtils.h"
#include "foundation/ItemModelTypes.h"
#include "foundation/PathUtils.h"
#include "foundation/ShellColumnId.h"
#include "model/metadata/SizeFormats.h"
#include "platform/Enums.h"
#include "platform/Exceptions.h"
#include "platform/Guid.h"
#include "platform/PositionalFile.h"
#include "shell/ShellTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class IHierarchicalEnumerator; // the pull iterator over one folder level (sources/)
class IHierarchicalRoot;
class IHierarchicalElement;
class IBasicSizeData; // a size total (model/metadata/)
class IStream;        // a read stream over an item's content

// ---------------------------------------------------------------------------
// The values of one entry

/// The few values every source delivers while it enumerates: name, path,
/// attributes, the dates, the sizes, and which further columns it can give
/// at once (GetAdditionalMetaData; their values are read through
/// IVariantMetaDataProvider::GetMetaData of the same object). An enumerator
/// implements it for its current entry; an item for itself. Implementations
/// may be used by one thread at a time unless they say otherwise.
class IHierarchicalBase : public virtual IMetaDataFormatter {
public:
  static constexpr TGuid IID{"{AFE4EB94-3895-45B0-A70F-D36162B0B925}"};
  /// The name without folder.
  virtual std::string GetObjectName() = 0;
  /// The name as GetObjectName answers it, lent where the item keeps it (valid
  /// while the item lives and its name is not set anew), else copied into
  /// pScratch: sorts read every row's name without a copy.
  virtual std::string_view GetObjectNameView(std::string& pScratch) {
    pScratch = GetObjectName();
    return pScratch;
  }
  /// The full path as the source writes it.
  virtual std::string GetFullPath() = 0;
  virtual TAttributes GetAttributes() = 0;
  /// UTC FILETIME; the empty time (0) when unknown.
  virtual TVellFileTime GetLastAccessDate() = 0;
  virtual TVellFileTime GetLastChangeDate() = 0;
  virtual int64_t GetSize() = 0;
  /// The allocated (on-disk) size.
  virtual int64_t GetAllocated() = 0;
  virtual bool IsFolder() = 0;
  /// Columns the source delivers besides the values above.
  virtual TMetaDataArray GetAdditionalMetaData() = 0;
};

/// An entry whose content a reader of its own serves rather than the file
/// system (a file inside an NTFS image that is not mounted, whose path no
/// file system answers). The content search asks for it before it opens an
/// entry by its path. One thread at a time, as the entry.
class IItemContentSource {
public:
  static constexpr TGuid IID{"{8E0C7AFC-576C-47CD-AE29-392518E29F36}"};
  virtual ~IItemContentSource() = default;
  /// A reader of the entry's unnamed data stream (pStreamName empty) or of
  /// its named stream pStreamName, valid on its own after the entry moves
  /// on; null when the entry is read through its path. Raises EOSError
  /// with the reason when the content cannot be opened.
  virtual std::unique_ptr<IPositionalReader> OpenContent(std::string_view pStreamName) = 0;
};

/// A root whose entries no file system serves by their paths (the folders
/// of a WebDAV server): the entries of its index read their content through
/// it. Thread-safe.
class IRootContentSource {
public:
  virtual ~IRootContentSource() = default;
  /// A reader of the unnamed data stream of the entry pFullPath, valid on
  /// its own. Raises EOSError with the reason when it cannot be read.
  /// Blocking (the bytes may come over the network).
  virtual std::unique_ptr<IPositionalReader> OpenRootItemContent(const std::string& pFullPath) = 0;
};

/// The reader an entry's IItemContentSource gives for pStreamName; null when
/// the entry has none or is read through its path. Raises as OpenContent.
inline std::unique_ptr<IPositionalReader> OpenItemContent(IMetaDataFormatter& pItem,
                                                          std::string_view pStreamName = {}) {
  auto* source = dynamic_cast<IItemContentSource*>(&pItem);
  return source ? source->OpenContent(pStreamName) : nullptr;
}

// ---------------------------------------------------------------------------
// The item

/// An item of a result list, view, export or file operation: a file, folder
/// or file collection with the values copied from its source entry, every
/// other column answered lazily through its metadata cache. Items may be
/// read from any thread.
class IHierarchicalObject : public virtual IHierarchicalBase {
public:
  static constexpr TGuid IID{"{F80F9C85-3540-49B0-A0B0-4EF3B9685793}"};
  virtual THierarchicalObjectType GetObjectType() = 0;
  /// The scan root the item belongs to; nullptr for free-standing items and
  /// after Dispose.
  virtual std::shared_ptr<IHierarchicalRoot> GetRoot() = 0;
  /// Copies the values of a source entry (an enumerator's current entry)
  /// into the item; the source's further columns land in the item's cache.
  /// Called while the item is being built, by the thread that builds it.
  virtual void Assign(IHierarchicalBase& pSource) = 0;
};

/// The states of a tree element (bit n of TFolderStates is value n).
enum class TFolderState : uint8_t {
  fsScanning,
  fsRemoving,
  fsSubFolderScanningFinished,
  fsContainsLongPaths,
  fsUpdatePending,
  fsDetectedDuringRefresh,
  fsIsXMLImport,
  fsCreatedForComparison,
  fsIsDummyForComparison,
  fsDummySubFoldersAdded,
  fsIsRoot,
  fsDisposed
};
std::string_view EnumTypeName(TFolderState);
std::string_view EnumIdentifier(TFolderState pValue);
using TFolderStates = TEnumSet<TFolderState>;

/// The children of a tree element, in the tree's order.
using TElementEnumerable = IEnumerable<std::shared_ptr<IHierarchicalElement>>;

/// An element of a scanned tree (the trees of the volume index implement
/// it). Only name and slot are fixed here for GetEnumeratorFiltered,
/// AddSizes and SubSizes; their effects belong to the tree.
class IHierarchicalElement : public virtual IHierarchicalObject {
public:
  static constexpr TGuid IID{"{39006070-2A13-4BCF-B142-C111D065DB74}"};
  /// The parent element; nullptr for the root element.
  virtual std::shared_ptr<IHierarchicalElement> GetParent() = 0;
  /// A future of the children that the level lets through.
  virtual std::shared_ptr<IFuture<std::shared_ptr<TElementEnumerable>>>
  GetEnumeratorFiltered(const TRecursionLevel& pLevel) = 0;
  /// The child named pName whose kind is in pObjectTypes (nullptr when
  /// there is none); made when pCreate is true.
  virtual void GetSubFolder(std::shared_ptr<IHierarchicalElement>& pChild, const std::string& pName,
                            bool pCreate, THierarchicalObjectTypes pObjectTypes) = 0;
  virtual TFolderStates GetFolderState() = 0;
  /// Atomic change of the state set.
  virtual void ChangeFolderStatesInterlocked(TFolderStates pInclude, TFolderStates pExclude) = 0;
  /// Adds a child's size figures to the element's totals.
  virtual void AddSizes(const std::shared_ptr<IBasicSizeData>& pSizes) = 0;
  /// Subtracts them again.
  virtual void SubSizes(const std::shared_ptr<IBasicSizeData>& pSizes) = 0;
};

// ---------------------------------------------------------------------------
// What an item asks of its root

/// The states of a scan root, one bit each, held in a 32-bit word.
enum class TRootState : uint8_t {
  rsUninitialized = 0,
  rsScanning = 1,
  rsUpdating = 2,
  rsDisposed = 3,
  rsCanceled = 4,
  rsSingleItem = 5,
  rsGrowthKnown = 7,
  rsHidden = 8,
  rsQueryMetaData = 9,
  rsMonitored = 10,
  rsLimitedMetaData = 11,
  rsScanFinished = 12
};
std::string_view EnumTypeName(TRootState);
std::string_view EnumIdentifier(TRootState pValue);
/// The root state set (a root starts with rsUninitialized + rsQueryMetaData,
/// 0x201).
using TRootStates = TEnumSet<TRootState>;

/// A scan root: the entry point of one scanned location. Its column texts
/// are those of the root node (vt_PathDelimiter, vt_ProtocolPrefix, the root
/// columns). Thread-safe.
///
/// A root may also offer IDisposeToken, IMetaDataSupplier (the supplier of
/// its items), IObservable<std::shared_ptr<IHierarchicalObject>> (told of
/// item changes) and IRootOperations.
class IHierarchicalRoot : public virtual IMetaDataFormatter {
public:
  static constexpr TGuid IID{"{6CB2AFAA-CCB4-44AC-AEDF-72D2009DB520}"};
  /// An enumerator over the children of pItem (of the root when nullptr);
  /// nullptr when the source cannot enumerate it.
  virtual std::shared_ptr<IHierarchicalEnumerator>
  CreateEnumeratorForPath(THierarchicalEnumeratorFlags pFlags,
                          const std::shared_ptr<IHierarchicalBase>& pItem) = 0;
  /// The tree element of a path below the root.
  virtual void FindElement(std::shared_ptr<IHierarchicalElement>& pElement,
                           const std::string& pPath, bool pCreate,
                           THierarchicalObjectTypes pObjectTypes,
                           const std::shared_ptr<IHierarchicalElement>& pStartElement) = 0;
  /// The root's path.
  virtual std::string GetPath() = 0;
  /// The element of the root folder.
  virtual std::shared_ptr<IHierarchicalElement> GetRootElement() = 0;
  virtual TRootStates GetRootState() = 0;
  /// Replaces the whole state word.
  virtual void SetRootState(TRootStates pStates) = 0;
  /// The root kind (the class name of the root object).
  virtual std::string GetRootClassName() = 0;
  /// The initial fill (scan) of the root.
  virtual void Initialize() = 0;
  /// The root's path.
  virtual std::string ToString() = 0;
  virtual void Dispose() = 0;
  /// Adds the states atomically (a compare-and-swap loop, so a concurrent
  /// change of another bit is never lost); true when the set changed.
  virtual bool IncludeRootStates(TRootStates pStates) = 0;
  /// Removes the states atomically; answers the set as it was before.
  virtual TRootStates ExcludeRootStates(TRootStates pStates) = 0;
  /// How paths below this root compare: byte for byte for native (POSIX)
  /// paths, ignoring case for Windows-form ones (the default); roots of
  /// sources that ignore case (NTFS volumes) answer a case-insensitive one.
  virtual std::shared_ptr<IStringEqualityComparer> GetPathComparer() {
    return TConcurrentPathComparer::Instance();
  }
};

/// Is told when roots join (tvoAdd) or leave (tvoRemove) a registry.
using IRootObserver = IObserver<std::shared_ptr<IHierarchicalRoot>>;

/// A root that groups other roots under one node (offered by the grouping
/// service a registry resolves unnamed from the global container).
class IVirtualRoot {
public:
  static constexpr TGuid IID{"{9EF99888-DE07-4760-831D-81398608DC8F}"};
  virtual ~IVirtualRoot() = default;
  virtual void Add(const std::shared_ptr<IHierarchicalRoot>& pRoot) = 0;
  virtual void Remove(const std::shared_ptr<IHierarchicalRoot>& pRoot) = 0;
};

/// The registry of scan roots, as far as items use it. Thread-safe.
class IScanRoots : public IEnumerable<std::shared_ptr<IHierarchicalRoot>> {
public:
  static constexpr TGuid IID{"{A5F3D8D8-7034-439C-BF63-C3AA91531A69}"};
  /// Takes a root out.
  virtual void Remove(const std::shared_ptr<IHierarchicalRoot>& pRoot) = 0;
  /// The existing root for the path or a new one. Raises
  /// ENotSupportedException for a path no source accepts,
  /// EInvalidArgumentValue for an empty path, EAbort when the user gave up.
  virtual std::shared_ptr<IHierarchicalRoot> CreateRootIfNotExists(const std::string& pPath,
                                                                   bool pAddToList) = 0;
  /// The registered root of a path; nullptr when none.
  virtual std::shared_ptr<IHierarchicalRoot> FindRoot(const std::string& pPath) = 0;
  virtual int GetCount() = 0;
  /// The oldest root; nullptr for an empty registry.
  virtual std::shared_ptr<IHierarchicalRoot> GetFirst() = 0;
};

/// The file operations of a root, as far as items use them (resolved per
/// protocol prefix by the file-operation layer). Thread-safe.
class IRootOperations {
public:
  static constexpr TGuid IID{"{A542FB0A-E9DF-446A-80BC-0017F73D90B3}"};
  virtual ~IRootOperations() = default;
  /// Whether the item exists and can be used. The base raises
  /// EInvalidOperation for file collections.
  virtual bool CheckIfValid(const std::shared_ptr<IHierarchicalObject>& pItem) = 0;
  /// A stream over the item's content; nullptr when there is none (remote
  /// sources answer nullptr for items above 1 MiB unless pForce).
  virtual std::shared_ptr<IStream> OpenStream(const std::shared_ptr<IHierarchicalObject>& pItem,
                                              bool pForce) = 0;
};

/// Makes enumerators for paths: the enumerator framework (sources/)
/// registers its factory under this interface in the global container, so
/// that items can make a child enumerator without including sources/.
/// Thread-safe.
class IHierarchicalEnumeratorFactory {
public:
  virtual ~IHierarchicalEnumeratorFactory() = default;
  /// An enumerator for the path (never nullptr). Raises
  /// ENotSupportedException when no enumerator class accepts the path.
  virtual std::shared_ptr<IHierarchicalEnumerator>
  CreateForPath(const std::string& pPath, THierarchicalEnumeratorFlags pFlags,
                bool pHandleWildcards) = 0;
  /// The same for a path below a root whose enumerator is pRootEnumerator
  /// (the options' root enumerator). The default ignores pRootEnumerator.
  virtual std::shared_ptr<IHierarchicalEnumerator>
  CreateForPathBelowRoot(const std::string& pPath, THierarchicalEnumeratorFlags pFlags,
                         const std::shared_ptr<IHierarchicalEnumerator>& pRootEnumerator,
                         bool pHandleWildcards) {
    (void)pRootEnumerator;
    return CreateForPath(pPath, pFlags, pHandleWildcards);
  }
  /// The enumerator as its column formatter (its vt_ProtocolPrefix text
  /// chooses the root class; other interfaces it offers are reached from
  /// it by dynamic_pointer_cast): model/ knows the enumerator only by name.
  /// nullptr for nullptr. The default raises ENotImplemented, so a factory
  /// that roots are made through overrides it.
  virtual std::shared_ptr<IMetaDataFormatter>
  AsFormatter(const std::shared_ptr<IHierarchicalEnumerator>& pEnumerator) {
    (void)pEnumerator;
    throw ENotImplemented("IHierarchicalEnumeratorFactory.AsFormatter");
  }
};

} // namespace norvane
