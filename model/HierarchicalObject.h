// The item of every result list, view, export and file operation: a file,
// folder or remote object that holds the few values its source delivered while
// enumerating (name, attributes, dates, sizes) and answers every other column
// lazily through its own metadata cache, fed by the supplier of its scan root.
// Also the placeholder item that holds set values only (an error or a typed
// path that could not be resolved) and the item made for a typed-in path.
#pragma once

#include "concurrency/Core.h"
#include "model/HierarchicalInterfaces.h"
#include "model/metadata/MetaDataCache.h"
#include "model/metadata/MetaDataColumns.h"
#include "model/metadata/SizeData.h"
#include "shell/ShellTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace norvane {

/// The view type of one of the program's own columns; false (pViewType
/// untouched) for any other id.
bool TryGetViewType(const TShellColumnId& pColumn, TViewType& pViewType);

/// The size format lists use: the common settings' one, the program's
/// default before settings exist.
TSizeFormat ItemSizeFormat();

/// The common part of all items: the copied values, the link to the root,
/// the metadata cache made on first use, change notification.
///
/// Make instances (of the concrete classes) with MakeConstructed, or with the
/// classes' Create functions: change notifications start once construction
/// has ended, and the cache's update event needs the shared owner.
///
/// Lifetimes: the item holds its root by a counted reference that Dispose
/// clears (atomically, so readers on other threads see the root or nothing);
/// the cache's update event holds the item only weakly, so item and cache do
/// not keep each other alive and an event that arrives after the item went
/// does nothing.
///
/// Thread-safety: the copied values are written while the item is built
/// (Assign, SetValue by the building thread) and afterwards only by its owner;
/// reading them is thread-safe. The root, the cache, the last access date and
/// the cached full path may be read and filled by several threads at once.
class TBaseHierarchicalObject : public TInterfacedObjectWithConstructorFlag,
                                public virtual IHierarchicalObject,
                                public virtual IVariantMetaDataProvider,
                                public virtual IDisposable {
public:
  /// Stores the root and takes its dispose token when it offers one. All
  /// values start at zero, the attributes empty.
  explicit TBaseHierarchicalObject(std::shared_ptr<IHierarchicalRoot> pRoot);
  ~TBaseHierarchicalObject() override;
  TBaseHierarchicalObject(const TBaseHierarchicalObject&) = delete;
  TBaseHierarchicalObject& operator=(const TBaseHierarchicalObject&) = delete;

  // IVariantMetaDataProvider
  /// The value of a column as a variant: the numeric own columns (sizes,
  /// counts, attributes, levels) as 64-bit integers, the three dates as
  /// local date-times (Null when empty), every other own column as its text
  /// (Empty when the text is empty); other columns Empty.
  TVariant GetMetaData(const TShellColumnId& pColumn) override;

  // IHierarchicalBase
  std::string GetObjectName() override { return fName; }
  std::string_view GetObjectNameView(std::string& pScratch) override {
    (void)pScratch;
    return fName;
  }
  std::string GetFullPath() override;
  TAttributes GetAttributes() override { return fAttributes; }
  /// The last access date, read lazily through the cache when it is empty
  /// and a root is set (queried only while the root has rsQueryMetaData);
  /// never earlier than the last change date unless empty.
  TVellFileTime GetLastAccessDate() override;
  TVellFileTime GetLastChangeDate() override { return TVellFileTime(fLastChangeDate); }
  int64_t GetSize() override { return fSize; }
  int64_t GetAllocated() override { return fAllocated; }
  /// The directory attribute is set.
  bool IsFolder() override;
  /// None: an item's further columns are in its cache.
  TMetaDataArray GetAdditionalMetaData() override { return {}; }

  // IHierarchicalObject
  /// htFolder for folders, else htFile.
  THierarchicalObjectType GetObjectType() override;
  std::shared_ptr<IHierarchicalRoot> GetRoot() override;
  /// Copies attributes, creation date (the source's raw vt_CreationDate),
  /// access and change dates, name, size and allocated size; then every
  /// further column of the source (GetAdditionalMetaData, read through its
  /// IVariantMetaDataProvider) through SetValue, in order, so that they are
  /// answered from the cache without a query.
  void Assign(IHierarchicalBase& pSource) override;

  // IDisposable
  /// Clears the root and disposes the cache (which stops its background
  /// queries). Afterwards the item still answers its copied values; what
  /// needs the root answers as without root. A second call does nothing.
  void Dispose() override;

  TVellFileTime GetCreationDate() { return TVellFileTime(fCreationDate); }
  /// The compression states of the item (a size total's column); none here.
  virtual int64_t GetCompressionStates() { return 0; }
  /// The item's cache, made on first use and published once (concurrent
  /// first calls end with one cache). After Dispose it is the disposed cache,
  /// which answers Null. Never nullptr. Thread-safe.
  std::shared_ptr<IMetaDataCache> GetMetaDataCache();
  /// The cache when one exists; never makes one. Thread-safe.
  std::shared_ptr<IMetaDataCache> ExistingMetaDataCache() const;
  /// The root's supplier (nullptr without root or when the root has none).
  virtual std::shared_ptr<IMetaDataSupplier> GetMetaDataSupplier();
  /// Stores a value in the item's cache, never expiring.
  virtual void SetValue(const TShellColumnId& pColumn, const TVariant& pValue);
  /// Tells the root's observers (tvoChanged) that a value of the item
  /// changed: not while the item is being built, not without root, not once
  /// the root was disposed, not while the root is uninitialised. Runs on the
  /// calling thread (usually a worker of the cache).
  virtual void NotifyMetaDataUpdated(const TShellColumnId& pColumn);
  virtual void SetName(const std::string& pName) { fName = pName; }

protected:
  /// Guards the few members that several threads may fill at once (root,
  /// cache, cached full path). Held only to copy or swap a pointer, never
  /// across a call out, so a spin lock of one byte serves: items are many.
  class TItemLock {
  public:
    void lock() noexcept {
      while (fFlag.test_and_set(std::memory_order_acquire))
        std::this_thread::yield();
    }
    void unlock() noexcept { fFlag.clear(std::memory_order_release); }

  private:
    std::atomic_flag fFlag;
  };

  void AfterConstruction() override;
  /// This item as a formatter, for the cache and the supplier.
  std::shared_ptr<IMetaDataFormatter> SelfFormatter();
  /// Whether the root's state contains pState (false without root).
  bool RootStateContains(TRootState pState);
  /// Dispose ran (the root is gone). Any thread.
  bool WasDisposed() const noexcept { return fDisposed.load(std::memory_order_acquire); }

  std::string fName;
  int64_t fSize = 0;
  int64_t fAllocated = 0;
  /// Filled lazily by GetLastAccessDate on any thread, hence atomic.
  std::atomic<int64_t> fLastAccessDate{0};
  TFileTime fLastChangeDate = 0;
  TFileTime fCreationDate = 0;
  TAttributes fAttributes = 0;
  mutable TItemLock fItemLock;

private:
  TMetaDataUpdated MakeUpdateEvent();

  /// Cleared by Dispose; atomic so readers on other threads never see it torn.
  std::shared_ptr<IHierarchicalRoot> fRoot; // Guarded by fItemLock.
  /// The root's dispose token, taken once at construction (nullptr when the
  /// root has none).
  const std::shared_ptr<IDisposeToken> fRootDisposeToken;
  /// Published once by compare-and-swap; cleared by Dispose.
  std::shared_ptr<IMetaDataCache> fMetaDataCache; // Guarded by fItemLock.
  std::atomic<bool> fDisposed{false};
};

/// The item of every result list: a base item with the folder that holds it,
/// its file count, and the columns it computes itself.
class THierarchicalObject : public TBaseHierarchicalObject,
                            public virtual IBasicSizeData,
                            public virtual IViewTypeSetter,
                            public virtual IImageProvider {
public:
  /// An empty item on the root; its size is the no-value marker.
  explicit THierarchicalObject(std::shared_ptr<IHierarchicalRoot> pRoot);
  /// An item with the values of pSource (Assign, while no change is reported
  /// yet).
  THierarchicalObject(IHierarchicalBase& pSource, std::shared_ptr<IHierarchicalRoot> pRoot);

  /// A new empty item (size: no value). Thread-safe.
  static std::shared_ptr<THierarchicalObject> Create(std::shared_ptr<IHierarchicalRoot> pRoot);
  /// A new item with the values of a source entry (an enumerator's current
  /// entry). The size is the source's, not preset. Thread-safe; the source is
  /// read on the calling thread.
  static std::shared_ptr<THierarchicalObject> Create(IHierarchicalBase& pSource,
                                                     std::shared_ptr<IHierarchicalRoot> pRoot);
  /// The item for a path the user typed: on the root of its drive or share
  /// (made in pRoots when there is none), which is marked rsSingleItem and no
  /// longer uninitialised. With pCheckExistance, a root element that is not
  /// valid stops metadata queries of the root, and an item that is not valid
  /// carries error 2. A root that cannot be made gives an error placeholder
  /// for pFilePath: code 50 and the exception's text for
  /// ENotSupportedException and EInvalidArgumentValue, code 1067 for EAbort;
  /// other exceptions pass on. Never nullptr.
  static std::shared_ptr<IHierarchicalObject>
  CreateHierarchicalObjectFromPath(const std::string& pFilePath,
                                   const std::shared_ptr<IScanRoots>& pRoots, bool pCheckExistance);

  // IMetaDataFormatter
  /// The display text of a column: the item's own values for the columns it
  /// holds or computes, everything else from the cache (queried when
  /// missing) as text.
  std::string GetFormattedString(const TShellColumnId& pColumn) override;
  /// The numeric value of a column; cNoValue when it has none. The item's own
  /// values and computed columns directly, the counting columns from the
  /// cache.
  int64_t GetPlainValue(const TShellColumnId& pColumn) override;

  // IHierarchicalBase / IHierarchicalObject
  /// The cached full path; else the cache's vt_FullPath, else the
  /// supplier's, cached from then on. Thread-safe.
  std::string GetFullPath() override;
  /// Sets the folder first (the source's vt_PathWithoutName with a trailing
  /// delimiter), then the base values, then the file count (the source's
  /// vt_Files).
  void Assign(IHierarchicalBase& pSource) override;
  int64_t GetSize() override { return fSize; }
  int64_t GetAllocated() override { return fAllocated; }

  // IViewTypeSetter and the item's own setter
  /// Name, folder, full path, sizes, dates and attributes go into the item's
  /// fields (attributes from letters, or from a number where -1 is unknown;
  /// anything else unknown; dates that do not convert are empty) and the
  /// change is notified; every other column is stored in the cache.
  void SetValue(const TShellColumnId& pColumn, const TVariant& pValue) override;
  void SetName(const std::string& pName) override;

  // IBasicSizeData
  int64_t GetSize() const override { return fSize; }
  int64_t GetAllocated() const override { return fAllocated; }
  void SetSize(int64_t pValue) override { fSize = pValue; }
  void SetAllocated(int64_t pValue) override { fAllocated = pValue; }
  void SetFiles(int64_t pValue) override { fFiles = pValue; }
  /// 1 for a file whatever was set; the stored count otherwise.
  int64_t GetFiles() const override;
  /// Adds the other's size and allocated size (not the file count).
  void Add(const std::shared_ptr<IBasicSizeData>& pOther) override;
  void Subtract(const std::shared_ptr<IBasicSizeData>& pOther) override;
  /// Size and allocated size := pValue.
  void SetAll(int64_t pValue) override;

  // IImageProvider
  /// Without a root nothing is set and the result is false. For ikNormal and
  /// ikSelected the cached vt_ImageIndex (queried when the root allows
  /// metadata queries), else the icon of the item's kind and extension; -1
  /// when no icons are installed. Other kinds: -1 and false.
  bool GetImage(TImageKind pImageKind, int pLongestEdge, int& pImageIndex) override;

  /// The folder that holds the item, with a trailing delimiter.
  virtual std::string GetPath() { return fPath; }
  /// Sets the folder; the cached full path is dropped.
  void SetPath(const std::string& pFolderPath);
  /// Sets folder and name from a full path (a URL's name is URL-decoded);
  /// a path without parent folder becomes the name, the folder empty.
  void SetFullPath(const std::string& pFullPath);
  /// An enumerator over the item's children, from the enumerator factory
  /// registered in the global container; nullptr when no source accepts the
  /// path or no factory is registered.
  virtual std::shared_ptr<IHierarchicalEnumerator>
  CreateEnumerator(THierarchicalEnumeratorFlags pFlags);
  /// One line per column of the long tooltip (path, size, type, dates,
  /// attributes, owner, permissions): caption and value, without the final
  /// line break.
  virtual std::string GetLongHint();
  /// The content stream from the root's IRootOperations; nullptr when the
  /// root has none.
  std::shared_ptr<IStream> GetStream();

  /// The folder text with the root's delimiter appended when missing (a
  /// backslash without root); "" for "".
  std::string JoinFolderPath(const std::string& pFolder);

protected:
  /// Letters, or a number where -1 is unknown; anything else, and letters
  /// that are no attributes, give the unknown flag.
  void SetAttributesFrom(const TVariant& pValue);

  int64_t fFiles = 0;
  std::string fPath;

private:
  /// The delimiter of the root's paths (without root: "/" for native paths,
  /// else "\").
  std::string PathDelimiter();
  std::string FormatCacheValue(const TShellColumnId& pColumn);
  int64_t CacheValueAsInt64(const TShellColumnId& pColumn, bool pQueryIfMissing, int64_t pNull);
  std::shared_ptr<const std::string> CachedFullPath() const;
  void SetCachedFullPath(std::shared_ptr<const std::string> pPath);

  /// The full path once asked; nullptr until then.
  std::shared_ptr<const std::string> fFullPath; // Guarded by fItemLock.
};

/// A placeholder item that holds set values only (the value of every column
/// comes from its cache; its supplier answers a few path columns and refuses
/// the rest). Used for errors and typed paths that cannot be resolved.
class THierarchicalBaseDummy : public THierarchicalObject {
public:
  THierarchicalBaseDummy(const std::string& pFullPath, const std::string& pErrorMessage,
                         std::shared_ptr<IHierarchicalRoot> pRoot);

  /// A placeholder for pFullPath: vt_FullPath and vt_Name stored, vt_Error
  /// when pErrorMessage is not empty. Thread-safe.
  static std::shared_ptr<THierarchicalBaseDummy> Create(const std::string& pFullPath,
                                                        const std::string& pErrorMessage,
                                                        std::shared_ptr<IHierarchicalRoot> pRoot);
  /// A placeholder for pFullPath (the path it stands for, not its root),
  /// without root, carrying vt_ErrorCode pCode and vt_Error pMessage (the
  /// system's text for the code when pMessage is empty). Thread-safe.
  static std::shared_ptr<THierarchicalBaseDummy>
  CreateErrorItem(const std::string& pFullPath, uint32_t pCode, const std::string& pMessage);

  /// The cache's value as text (VariantToText).
  std::string GetFormattedString(const TShellColumnId& pColumn) override;
  std::string GetFullPath() override;
  /// The shared placeholder supplier.
  std::shared_ptr<IMetaDataSupplier> GetMetaDataSupplier() override;
  /// vt_Size, vt_Attributes and vt_Name also set their fields; every value is
  /// then stored in the cache, never expiring.
  void SetValue(const TShellColumnId& pColumn, const TVariant& pValue) override;
};

/// A placeholder tree element: a placeholder item that stands in a tree where
/// no element was found (comparisons, views of paths that are gone). Its
/// state set is [fsIsDummyForComparison]; the tree operations it cannot do
/// raise ENotImplemented.
class THierarchicalElementDummy : public THierarchicalBaseDummy,
                                  public virtual IHierarchicalElement {
public:
  using THierarchicalBaseDummy::THierarchicalBaseDummy;

  /// A placeholder element for pFullPath on pRoot. Thread-safe.
  static std::shared_ptr<THierarchicalElementDummy>
  Create(const std::string& pFullPath, std::shared_ptr<IHierarchicalRoot> pRoot);

  /// A new placeholder element for the parent folder of the full path, on
  /// the same root; nullptr when the path has no parent folder.
  std::shared_ptr<IHierarchicalElement> GetParent() override;
  /// Raises ENotImplemented.
  std::shared_ptr<IFuture<std::shared_ptr<TElementEnumerable>>>
  GetEnumeratorFiltered(const TRecursionLevel& pLevel) override;
  /// Raises ENotImplemented.
  void GetSubFolder(std::shared_ptr<IHierarchicalElement>& pChild, const std::string& pName,
                    bool pCreate, THierarchicalObjectTypes pObjectTypes) override;
  TFolderStates GetFolderState() override { return {TFolderState::fsIsDummyForComparison}; }
  /// Raises ENotImplemented.
  void ChangeFolderStatesInterlocked(TFolderStates pInclude, TFolderStates pExclude) override;
  /// Raises ENotImplemented.
  void AddSizes(const std::shared_ptr<IBasicSizeData>& pSizes) override;
  /// Raises ENotImplemented.
  void SubSizes(const std::shared_ptr<IBasicSizeData>& pSizes) override;
};

/// The supplier of placeholders: the path columns derived from the stored
/// full path; Null for the item id list, the error and the access date; any
/// other column raises EInvalidOperation "Querying meta data for a dummy
/// object is not possible. Use IViewTypeSetter instead to define a result for
/// viewtype<column description>". Stateless; thread-safe.
class THierarchicalDummyMetaDataSupplier : public TInterfacedObject, public IMetaDataSupplier {
public:
  /// The process-wide instance, made on first call. Thread-safe.
  static std::shared_ptr<IMetaDataSupplier> Instance();

  TVariant GetValue(const std::shared_ptr<IMetaDataFormatter>& pItem, const TShellColumnId& pColumn,
                    bool& pIsFinal) override;
};

} // namespace norvane
