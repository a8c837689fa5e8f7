// The enumerator framework: IHierarchicalEnumerator, the pull iterator over ONE
// folder level of any source, its option record, the base classes that give
// every enumerator its column values and texts, and the factory that asks the
// registered enumerator classes, in their fixed order, which one reads a path.
#pragma once

#include "concurrency/Core.h"
#include "concurrency/GenericsEnumerator.h"
#include "foundation/DateUtils.h"
#include "foundation/ItemModelTypes.h"
#include "foundation/ShellColumnId.h"
#include "foundation/SysUtilsVariants.h"
#include "model/HierarchicalInterfaces.h"
#include "platform/Guid.h"
#include "shell/ShellTypes.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class TVellGlobalContainer;
class IHierarchicalEnumerator;
class ISizeData;         // model/metadata/SizeData.h
class IViewTypeSetter;   // model/metadata/MetaDataColumns.h
class IMetaDataSupplier; // model/metadata/MetaDataCache.h

// ---------------------------------------------------------------------------
// Options

/// What every enumerator carries and copies into its children: the flags
/// (foundation/ItemModelTypes.h) and the enumerator of the scan root. An
/// enumerator created with an empty RootEnumerator is a root itself; it then
/// answers itself as root without holding a counted reference to itself.
/// A value type.
struct THierarchicalEnumeratorOptions {
  THierarchicalEnumeratorFlags Flags;
  std::shared_ptr<IHierarchicalEnumerator> RootEnumerator;

  static THierarchicalEnumeratorOptions Create(THierarchicalEnumeratorFlags pFlags,
                                               std::shared_ptr<IHierarchicalEnumerator> pRoot) {
    return {pFlags, std::move(pRoot)};
  }
  /// No flags, no root.
  static THierarchicalEnumeratorOptions Empty() { return {}; }
};

// ---------------------------------------------------------------------------
// The enumerator

/// A pull iterator over the items of one folder level of a source. Call Next
/// first; the item operations (those of IHierarchicalBase and the column
/// operations) are valid only after Next answered true. GetChildHierarchical-
/// Enumerator is asked per folder item. One enumerator is used by one thread
/// at a time; a child may be used on another thread than its parent.
class IHierarchicalEnumerator : public virtual IHierarchicalBase {
public:
  static constexpr TGuid IID{"{FA77A698-4E30-4BDC-A394-ED3B8A7BD56F}"};
  /// Moves to the next item; false at the end (the enumerator then releases
  /// its OS handles). Raises EOSError for a failure in the middle of the
  /// level (never taken for its end).
  virtual bool Next() = 0;
  /// Restarts before the first item; pFlags replaces the options' flags
  /// unless it is exactly {heoDefault}.
  virtual void Reset(THierarchicalEnumeratorFlags pFlags) = 0;
  /// An enumerator over the current item's children; nullptr for files and
  /// for folders that are not to be entered.
  virtual std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() = 0;
};

/// Implemented by enumerators that wrap another one (the nested and filter
/// enumerators), so that interfaces of the wrapped object stay reachable.
class IWrappingEnumerator {
public:
  virtual ~IWrappingEnumerator() = default;
  virtual std::shared_ptr<IHierarchicalEnumerator> GetWrappedEnumerator() = 0;
};

/// "Supports" for enumerators: the object itself when it is a T, else the
/// enumerators it wraps, outermost first; nullptr when none is a T.
template <typename T>
std::shared_ptr<T> SupportsInterface(const std::shared_ptr<IHierarchicalEnumerator>& pEnumerator) {
  std::shared_ptr<IHierarchicalEnumerator> current = pEnumerator;
  while (current) {
    if (auto found = std::dynamic_pointer_cast<T>(current))
      return found;
    auto wrapper = std::dynamic_pointer_cast<IWrappingEnumerator>(current);
    current = wrapper ? wrapper->GetWrappedEnumerator() : nullptr;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Column values

/// The column values and texts that every item source shares: the raw value
/// (GetPlainValue) is the class's own; the variant and the fallback texts
/// derive from it.
class TBaseVariantMetaDataProvider : public TInterfacedObjectWithConstructorFlag,
                                     public virtual IMetaDataFormatter,
                                     public virtual IVariantMetaDataProvider {
public:
  /// GetMetaData(*this, pColumn).
  TVariant GetMetaData(const TShellColumnId& pColumn) override;
  /// The fallback texts: vt_Size, vt_Allocated through the byte-size
  /// format; vt_Files, vt_Folders, vt_Hardlinks, vt_PathLength,
  /// vt_DirLevelAbsolute, vt_VersionCount as decimal; the three dates as
  /// local date-time; vt_Attributes as letters; "" for no value and for
  /// anything else (PathPrefixColumn included).
  std::string GetFormattedString(const TShellColumnId& pColumn) override;

  /// The variant of a column of pObject: the numeric own columns as 64-bit
  /// integers, the dates as local date-times, other own columns as their
  /// non-empty text, a foreign column with property id 0x7FFFFFF3 as the
  /// interface it names (when the object has it; only the item id list is
  /// known here); Null for everything else and for no value.
  static TVariant GetMetaData(IMetaDataFormatter& pObject, const TShellColumnId& pColumn);
};

/// The base of every enumerator: the defaults of the item operations, the
/// raw values and texts of the program's own columns, path joining with the
/// source's delimiter, the root enumerator and the enumerable of full paths.
/// Create with std::make_shared (the root refers to itself through the
/// shared pointer). One thread at a time, like every enumerator.
class TBaseHierarchicalEnumerator : public TBaseVariantMetaDataProvider,
                                    public virtual IHierarchicalEnumerator,
                                    public IEnumerable<std::string> {
public:
  explicit TBaseHierarchicalEnumerator(THierarchicalEnumeratorOptions pOptions);

  // --- Column values (see the tables in the .cpp) ---
  std::string GetFormattedString(const TShellColumnId& pColumn) override;
  int64_t GetPlainValue(const TShellColumnId& pColumn) override;

  /// "\\"; the Unix variant "/".
  virtual std::string GetPathDelimiter() const;
  /// The folder this enumerator lists, as the source writes it.
  virtual std::string GetEnumeratedPath() = 0;
  /// Bits of the source kind (vt SourceFlagsColumn); 0 here.
  virtual int32_t GetSourceFlags() { return 0; }
  /// Stores pFlags unless they are exactly {heoDefault}.
  void Reset(THierarchicalEnumeratorFlags pFlags) override;
  /// IncludeTrailingPathDelimiter(GetEnumeratedPath()) + GetObjectName().
  std::string GetFullPath() override;
  /// The directory attribute (0x10).
  bool IsFolder() override;
  int64_t GetSize() override { return 0; }
  int64_t GetAllocated() override { return GetSize(); }
  TVellFileTime GetLastAccessDate() override { return {}; }
  TVellFileTime GetLastChangeDate() override { return {}; }
  virtual TVellFileTime GetCreationDate() { return {}; }
  virtual std::string GetOwner() { return {}; }
  /// An enumerator of the folder that holds the current item; nullptr here.
  virtual std::shared_ptr<IHierarchicalEnumerator> GetFolderEnumerator() { return nullptr; }
  TMetaDataArray GetAdditionalMetaData() override { return {}; }
  /// The path with the source's delimiter at its end.
  virtual std::string IncludeTrailingPathDelimiter(std::string_view pPath) const;
  /// The source-kind prefix of this class's items ("file:" ...). The base
  /// raises ENotImplemented "Base Enumerator implementation has no protocol
  /// specific prefix. Please override class function ProtocolPrefix in
  /// class <class name>".
  virtual std::string GetProtocolPrefix() const;

  /// The options as given; the root enumerator of a root is empty here.
  const THierarchicalEnumeratorOptions& GetOptions() const { return fOptions; }
  /// The options a child of this enumerator gets: the same flags and this
  /// enumerator's root (itself when it is a root).
  THierarchicalEnumeratorOptions GetChildOptions();
  /// The enumerator of the scan root: the stored one, or this one for a
  /// root.
  std::shared_ptr<IHierarchicalEnumerator> GetRootEnumerator();
  THierarchicalEnumeratorFlags GetFlags() const { return fOptions.Flags; }

  /// The full paths of the items (Next and GetFullPath of this enumerator).
  std::shared_ptr<IEnumerator<std::string>> GetEnumerator() override;

  /// "\" appended unless the text ends with "\" or "/" (an empty text
  /// becomes "\"). Pure.
  static std::string IncludeTrailingBackslash(std::string_view pPath);
  /// "/" appended unless the text is empty or ends with "/". Pure.
  static std::string IncludeTrailingSlash(std::string_view pPath);
  /// The source prefix of a URL: the scheme for schemes other than http(s);
  /// "azureblob:" for the public blob-storage host, "sharepoint:" for the
  /// public SharePoint host, "webdav:" when the URL looks like WebDAV/HTTP,
  /// else "sharepoint:" (an on-premises server).
  static std::string GetPrefixFromUrl(std::string_view pUrl);

  /// The size figures of one file: size, allocated size, file count 1,
  /// folder count 0 and the compression state by the compressed attribute.
  static void CalculateFileSize(IHierarchicalBase& pItem, ISizeData& pSizeData);
  /// The same five values written under vt_Size, vt_Allocated, vt_Files,
  /// vt_Folders and CompressionStateColumn.
  static void CalculateFileSize(IHierarchicalBase& pItem, IViewTypeSetter& pSetter);
  /// The figures as a supplier answers them for pObject: size and allocated
  /// size; with pIncludeHardLinksAndADS the streams (vt_ADS) added to the
  /// allocated size and that divided by a link count (vt_Hardlinks) above 1;
  /// file count 1, folder count 0 and the compression state from vt_Attributes
  /// when the supplier has it. What the supplier raises goes to the caller.
  static void CalculateFileSize(IMetaDataSupplier& pSupplier,
                                const std::shared_ptr<IMetaDataFormatter>& pObject,
                                bool pIncludeHardLinksAndADS, ISizeData& pSizeData);

protected:
  /// The depth of the enumerated folder (computed once).
  int64_t GetParentPathDepth();

private:
  THierarchicalEnumeratorOptions fOptions;
  std::optional<int64_t> fParentPathDepth;
};

/// The base of "/"-separated sources: "/" as delimiter, and vt_DisplayPath
/// as the URL-decoded full path.
class TBaseHierarchicalEnumeratorUnix : public TBaseHierarchicalEnumerator {
public:
  using TBaseHierarchicalEnumerator::TBaseHierarchicalEnumerator;
  std::string GetFormattedString(const TShellColumnId& pColumn) override;
  std::string GetPathDelimiter() const override { return "/"; }
  std::string IncludeTrailingPathDelimiter(std::string_view pPath) const override {
    return IncludeTrailingSlash(pPath);
  }
};

// TImageKind and IImageProvider are in concurrency/Interfaces.h: items have
// icons too.

/// An enumerator whose items have icons: folders the theme's folder icon,
/// files the icon of their extension's type (small size).
class TBaseVisualHierarchicalEnumerator : public TBaseHierarchicalEnumerator,
                                          public IImageProvider {
public:
  using TBaseHierarchicalEnumerator::TBaseHierarchicalEnumerator;
  /// The icon index of the current item at pSize pixels; -1 when none.
  virtual int GetImageIndex(int pSize = 16);
  bool GetImage(TImageKind pImageKind, int pLongestEdge, int& pImageIndex) override;
};

/// The full paths of an enumerator's items: current = its GetFullPath, move
/// next = its Next. One consumer at a time.
class TStringsHierarchicalObjectEnumerator : public TInterfacedObject,
                                             public IEnumerator<std::string> {
public:
  explicit TStringsHierarchicalObjectEnumerator(
      std::shared_ptr<IHierarchicalEnumerator> pHierarchicalEnumerator);
  std::shared_ptr<IEnumerator<std::string>> GetEnumerator() override;
  std::string GetCurrent() const override;
  bool MoveNext() override;
  /// Restarts with pFlags (see IHierarchicalEnumerator::Reset).
  void Reset(THierarchicalEnumeratorFlags pFlags);

private:
  std::shared_ptr<IHierarchicalEnumerator> fHierarchicalEnumerator;
  bool fPositioned = false;
};

/// True when the object's vt_ProtocolPrefix text is "file:", "webdav:" or
/// "vdisk:" (ASCII case ignored); false for nullptr.
bool IsFileSystemProtocol(IMetaDataFormatter* pObject);

// ---------------------------------------------------------------------------
// Enumerator classes and the factory

/// A reference to an enumerator class: its name and its class-level
/// operations. Make one with Of<T>(): T::CreateForPath(path, options) (an
/// enumerator when T reads the path, nullptr otherwise) and
/// T::ProtocolPrefix() are taken when T has them; otherwise calling them
/// raises ENotImplemented with the texts of the base class.
struct THierarchicalEnumeratorClass {
  using TCreateForPath = std::function<std::shared_ptr<IHierarchicalEnumerator>(
      const std::string& pPath, const THierarchicalEnumeratorOptions& pOptions)>;

  std::string ClassName;
  TCreateForPath CreateForPath;
  std::function<std::string()> ProtocolPrefix;

  template <typename T> static THierarchicalEnumeratorClass Of(std::string pClassName);
};

/// "<class> does not have an implementation for the factory method
/// CreateForPath()." as ENotImplemented.
[[noreturn]] void RaiseNoCreateForPath(const std::string& pClassName);
/// The ENotImplemented of a class without ProtocolPrefix.
[[noreturn]] void RaiseNoProtocolPrefix(const std::string& pClassName);

template <typename T>
THierarchicalEnumeratorClass THierarchicalEnumeratorClass::Of(std::string pClassName) {
  THierarchicalEnumeratorClass result;
  result.ClassName = pClassName;
  if constexpr (requires(const std::string& p, const THierarchicalEnumeratorOptions& o) {
                  {
                    T::CreateForPath(p, o)
                    } -> std::convertible_to<std::shared_ptr<IHierarchicalEnumerator>>;
                })
    result.CreateForPath = [](const std::string& pPath,
                              const THierarchicalEnumeratorOptions& pOptions) {
      return std::shared_ptr<IHierarchicalEnumerator>(T::CreateForPath(pPath, pOptions));
    };
  else
    result.CreateForPath = [pClassName](const std::string&, const THierarchicalEnumeratorOptions&)
        -> std::shared_ptr<IHierarchicalEnumerator> { RaiseNoCreateForPath(pClassName); };
  if constexpr (requires {
                  { T::ProtocolPrefix() } -> std::convertible_to<std::string>;
                })
    result.ProtocolPrefix = [] { return std::string(T::ProtocolPrefix()); };
  else
    result.ProtocolPrefix = [pClassName]() -> std::string { RaiseNoProtocolPrefix(pClassName); };
  return result;
}

/// The process-wide list of enumerator classes, asked front to back. The
/// program registers its classes at start-up in this order (those asked
/// first at the front): SharePoint, mixed file system, virtual disk, WebDAV,
/// NT-API, network computer, class-C address range, shell, share, Win32 file
/// system, drive. Classes without a counterpart here come later; the factory
/// works with whatever is registered. Thread-safe (registration under a
/// write lock, lookups under a read lock; class operations are called
/// outside the lock).
class THierarchicalEnumeratorFactory {
public:
  /// Inserts the class at the front (pPriorityHigh) or appends it. A class
  /// of the same name already registered is replaced in place.
  static void RegisterEnumerator(THierarchicalEnumeratorClass pEnumeratorClass, bool pPriorityHigh);
  /// The names of the registered classes in asking order (a snapshot).
  static std::vector<std::string> GetRegisteredClassNames();
  /// Puts pClasses in place of the whole list and answers the list it
  /// replaced (for a start-up that builds the list at once, and for tests
  /// that need a list of their own).
  static std::vector<THierarchicalEnumeratorClass>
  ExchangeRegisteredClasses(std::vector<THierarchicalEnumeratorClass> pClasses);

  /// The enumerator for a path, never nullptr:
  /// - EInvalidArgumentValue ("pPath", "Path may not be empty") for "".
  /// - A dotted IPv4 address with wildcards in its last part and a "shell:"
  ///   text (a place of the desktop's namespace) go unsplit; a URL is split
  ///   by its wildcard part (a malformed one raises
  ///   ENotSupportedException with the conversion error's text); a native
  ///   path that names an existing entry goes unsplit ("*" and "?" are
  ///   characters of its names); anything else into folder and mask.
  /// - The first registered class whose CreateForPath answers wins (logged).
  /// - With pHandleWildcards and a mask holding "*" or "?" other than "*"
  ///   alone, the result is wrapped in a TFileFilterEnumerator.
  /// - ENotSupportedException "This path type is not supported: <path>"
  ///   when no class accepts the path.
  /// What a class's CreateForPath raises goes to the caller.
  static std::shared_ptr<IHierarchicalEnumerator>
  CreateForPath(const std::string& pPath, const THierarchicalEnumeratorOptions& pOptions,
                bool pHandleWildcards);
  /// Clears pList and adds the protocol prefix of every registered class in
  /// list order, each prefix once.
  static void GetKnownEnumeratorsProtocols(std::vector<std::string>& pList);
};

/// Registers the factory in pContainer as IHierarchicalEnumeratorFactory
/// (model/HierarchicalInterfaces.h), so that items reach it without
/// including sources/.
void RegisterEnumeratorFactory(TVellGlobalContainer& pContainer);

} // namespace norvane
