// The item model's small records and helpers that need the items: which items
// a recursion level lets through, shared item counts that several workers add
// to, the export and summary options, the media types of output with their
// save-dialog filters, the names of file operations, helpers over arrays of
// items and the lock-free helpers of state-bit sets.
#pragma once

#include "concurrency/GenericsEnumerator.h"
#include "concurrency/ThreadUtils.h"
#include "foundation/ItemModelTypes.h"
#include "model/HierarchicalInterfaces.h"
#include "platform/Enums.h"
#include "services/Progress.h"
#include "settings/ExportTypes.h"
#include "settings/FileOperationTypes.h"
#include "shell/ShellTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace norvane {

template <typename T> class IPresenter; // a view over items (the presenters)

// ---------------------------------------------------------------------------
// Recursion level

/// What a recursion level decides about single items. Thread-safe as far as
/// the items and the level's view are.
struct TRecursionLevelHelper {
  /// Whether the level lets pData through. Items being removed never pass;
  /// the kind of item is tested only when not pForEnumeration (so folders
  /// are walked even when only files are shown); then the level's column
  /// (the depth column: at most Value deep, an item without depth fails;
  /// another column: at least Value), the size filter, and the restrictions
  /// to selected, checked, initialised and expanded items (the expanded
  /// test asks the item itself during enumeration, else its parent; an item
  /// without parent passes). EInvalidOperation when a view restriction is
  /// set but the level carries no view; EArgumentNilException for a null
  /// pData.
  static bool ShouldInclude(const TRecursionLevel& pLevel,
                            const std::shared_ptr<IMetaDataFormatter>& pData, bool pForEnumeration);
  /// The level's value rounded to an integer, formatted as a size in
  /// pSizeFormat.
  static std::string ToString(const TRecursionLevel& pLevel, const TSizeFormat& pSizeFormat);
  /// As above in (suAuto, 0 decimals, iuAlways).
  static std::string ToString(const TRecursionLevel& pLevel);
};

// ---------------------------------------------------------------------------
// Item counts shared by workers

/// A count of files and folders that several threads add to at once (each
/// addition is one atomic add, so none is lost). Thread-safe.
class TAtomicItemCount {
public:
  void IncreaseFilesCount(int64_t pAmount) noexcept {
    fFiles.fetch_add(pAmount, std::memory_order_relaxed);
  }
  void IncreaseFolderCount(int64_t pAmount) noexcept {
    fFolders.fetch_add(pAmount, std::memory_order_relaxed);
  }
  /// Adds both figures of pCount.
  void Add(const TItemCount& pCount) noexcept {
    IncreaseFilesCount(pCount.Files);
    IncreaseFolderCount(pCount.Folders);
  }
  /// The two figures now (each read atomically; a concurrent addition may
  /// be in one and not yet in the other).
  TItemCount Snapshot() const noexcept {
    return {fFiles.load(std::memory_order_relaxed), fFolders.load(std::memory_order_relaxed)};
  }
  void Reset() noexcept {
    fFiles.store(0, std::memory_order_relaxed);
    fFolders.store(0, std::memory_order_relaxed);
  }

private:
  std::atomic<int64_t> fFiles{0};
  std::atomic<int64_t> fFolders{0};
};

/// One atomic count per root, by root path (compared exactly, as native
/// paths are). Workers fetch their root's counter once (an atomic
/// find-or-insert, so two workers of a new root share one counter) and add
/// to it without any lock; readers take snapshots. Counters stay valid for
/// their holders after Remove or Clear. Thread-safe.
class TItemCountsByRoot {
public:
  /// The counter of a root, made on first use.
  std::shared_ptr<TAtomicItemCount> GetOrAdd(const std::string& pRootPath);
  /// The count of a root; zeros for a root without counter.
  TItemCount Get(const std::string& pRootPath) const;
  /// Whether a root has a counter.
  bool Contains(const std::string& pRootPath) const;
  /// The sum over all roots.
  TItemCount Total() const;
  /// Every root with its count, in no particular order.
  std::vector<std::pair<std::string, TItemCount>> Snapshot() const;
  void Remove(const std::string& pRootPath);
  void Clear();
  int GetCount() const;

private:
  mutable TSlimReaderWriterLock fLock;
  std::unordered_map<std::string, std::shared_ptr<TAtomicItemCount>> fCounts; // Guarded by fLock.
};

// ---------------------------------------------------------------------------
// State-bit sets

/// Adds pBits to pStates atomically (a concurrent change of other bits is
/// never lost); true when the set changed. Lock-free.
inline bool InterlockedIncludeStates(std::atomic<uint32_t>& pStates, uint32_t pBits) noexcept {
  const uint32_t before = pStates.fetch_or(pBits, std::memory_order_acq_rel);
  return (before | pBits) != before;
}
/// Removes pBits from pStates atomically; answers the set as it was before.
/// Lock-free.
inline uint32_t InterlockedExcludeStates(std::atomic<uint32_t>& pStates, uint32_t pBits) noexcept {
  return pStates.fetch_and(~pBits, std::memory_order_acq_rel);
}
/// The same for the sets of an enumeration (held as their 32-bit masks).
template <typename E>
bool InterlockedIncludeStates(std::atomic<uint32_t>& pStates, TEnumSet<E> pBits) noexcept {
  return InterlockedIncludeStates(pStates, static_cast<uint32_t>(pBits.Bits()));
}
template <typename E>
TEnumSet<E> InterlockedExcludeStates(std::atomic<uint32_t>& pStates, TEnumSet<E> pBits) noexcept {
  return TEnumSet<E>::FromBits(
      InterlockedExcludeStates(pStates, static_cast<uint32_t>(pBits.Bits())));
}

// ---------------------------------------------------------------------------
// Export and summary options

/// The views an export takes its columns from.
using TPresenters = std::vector<std::shared_ptr<IPresenter<IHierarchicalObject>>>;
/// Items as the exporters walk them.
using TMetaDataFormatterEnumerable = IEnumerable<std::shared_ptr<IMetaDataFormatter>>;

/// What one export run writes and how. A value; the progress control is
/// shared with the run.
struct TExportSettings {
  TRecursionLevel RecursionLevel;
  TPresenters Presenter;
  /// The root folder's enumerable view; nullptr when it has none.
  std::shared_ptr<TMetaDataFormatterEnumerable> RootFolder;
  std::shared_ptr<IVellProgressControl> Progress;
  bool UseBoldTextAndColors = false;
  std::string SheetName;
  bool WYSIWYG = false;

  /// Copies level, views and sheet name; makes the progress control: no
  /// title when the level's kinds are empty or include files, else
  /// "Folders"; modal (options 2059) when called on the main thread and not
  /// pExplicitAsync, else 2058.
  static TExportSettings Create(const std::shared_ptr<IHierarchicalObject>& pRootFolder,
                                const TRecursionLevel& pRecursionLevel, TPresenters pPresenters,
                                bool pExplicitAsync, std::string_view pSheetName);
  /// The root folder as an item, every exporter's start; nullptr when none.
  std::shared_ptr<IHierarchicalObject> HierarchicalObject() const;
};

/// The progress options of an export run on the main thread (modal) and
/// elsewhere.
inline constexpr TProgressOptions cModalExportProgressOptions = 2059;
inline constexpr TProgressOptions cExportProgressOptions = 2058;
/// An image size that was not given.
inline constexpr int32_t cImageSizeNotGiven = -1;

/// An export run: its settings, title, target file, medium, the mark states
/// items must have, and the image sizes of charts (cImageSizeNotGiven when
/// not given). A value.
struct TExportOptions {
  TExportSettings Settings;
  std::string Title;
  std::string FilePath;
  TMediaType MediaType = TMediaType::cmText;
  TEnumSet<TMarkState> RequiredStates;
  int32_t ImageWidth = cImageSizeNotGiven;
  int32_t ImageHeight = cImageSizeNotGiven;
  int32_t MinImageWidth = cImageSizeNotGiven;
  int32_t MinImageHeight = cImageSizeNotGiven;

  /// Folders and file collections of every depth below pRootFolder, no
  /// views, text medium, no title, no required states, no image sizes.
  static TExportOptions Create(const std::shared_ptr<IHierarchicalObject>& pRootFolder,
                               std::string_view pFilePath);
  /// Create, with the image size of the chart.
  static TExportOptions ChartExportOptions(const std::shared_ptr<IHierarchicalObject>& pRootFolder,
                                           std::string_view pFilePath, int32_t pImageWidth,
                                           int32_t pImageHeight);
  /// Create, for a medium (runs without user).
  static TExportOptions
  UnattendedExportOptions(const std::shared_ptr<IHierarchicalObject>& pRootFolder,
                          std::string_view pFilePath, TMediaType pMediaType);
  /// The export of a list: no root, no kinds in the level (the list's
  /// items are taken as they are), a fresh untitled modal progress, the
  /// medium and title, ms_Selected / ms_Checked required as asked.
  static TExportOptions ListExportOptions(std::string_view pFilePath, TMediaType pMediaType,
                                          std::string_view pTitle, bool pSelectedElementsOnly,
                                          bool pCheckedElementsOnly);
};

/// The summary lines of a view or export.
struct TSummaryFormatOptions {
  TMarkState MarkState = TMarkState::ms_All;
  bool IncludeSize = false;
  TSizeFormat SizeFormat;
  TFilesFolders Context = TFilesFolders::ffFilesAndFolders;
  std::string Title;

  static TSummaryFormatOptions Create(TMarkState pMarkState, TFilesFolders pContext,
                                      bool pIncludeSize, const TSizeFormat& pSizeFormat,
                                      std::string_view pTitle);
};

// ---------------------------------------------------------------------------
// Media types

/// Names and save-dialog filters of a medium. Pure; thread-safe.
struct TMediaTypeHelper {
  /// "SCREEN", "EXCEL", "TEXT", "PRINTER", "HTML", "CSV", "XML", "EMAIL",
  /// "PDF". EUnknownEnumException for cmTouchUI and ordinals outside the
  /// enumeration.
  static std::string ToIdentifier(TMediaType pValue);
  /// The translated name ("Excel", "Text", ...; "" for cmScreen).
  /// EUnknownEnumException as ToIdentifier.
  static std::string DisplayName(TMediaType pValue);
  /// The file filter of the medium's files; ffUndefined for media without
  /// files (screen, printer, mail, touch).
  static TFileFilter ToFileFilter(TMediaType pValue);
  /// The one-element set of ToFileFilter.
  static TFileFilters ToFileFilters(TMediaType pValue);
  /// The medium of a save-dialog filter (text and RTF: text; the XML
  /// filters: XML; XSLT and the Excel filters: Excel; ...).
  /// EUnknownEnumException for a filter of no medium.
  static TMediaType FromFileFilter(TFileFilter pFilter);
};

/// Save-dialog filters of a set of media. Pure; thread-safe.
struct TMediaTypesHelper {
  /// The filters of all members, plus ffAllFiles when there is any;
  /// pDefault is the filter of the highest-numbered member (ffUndefined for
  /// an empty set).
  static TFileFilters ToFileFilters(TMediaTypes pTypes, TFileFilter& pDefault);
  static TFileFilter DefaultFileFilter(TMediaTypes pTypes);
};

/// Names of file operations. Pure; thread-safe.
struct TFileOperationTypeHelper {
  /// The translated name ("Move", "Copy", "Delete" for both deletions,
  /// "Zip", "Execute", "Compress", "Decompress", "Paste"; "" for
  /// NoOperation).
  static std::string ToString(TFileOperationType pValue);
};

// ---------------------------------------------------------------------------
// Arrays of items

using THierarchicalObjects = std::vector<std::shared_ptr<IHierarchicalObject>>;

/// Appends pMore to pItems.
void AppendHierarchicalObjects(THierarchicalObjects& pItems, const THierarchicalObjects& pMore);
/// Appends the items pSource hands out (nothing for a null source).
void CollectHierarchicalObjects(
    THierarchicalObjects& pItems,
    const std::shared_ptr<IEnumerable<std::shared_ptr<IHierarchicalObject>>>& pSource);
/// Whether pAncestor is pItem's ancestor at most pLevels levels up (steps
/// to file collections are free): both on the same root; the root's own
/// element is every item's ancestor for the unlimited level; siblings never.
bool IsAncestorWithinLevels(const std::shared_ptr<IHierarchicalObject>& pAncestor,
                            const std::shared_ptr<IHierarchicalObject>& pItem, int32_t pLevels);

struct THierarchicalObjectsHelper {
  static int Count(const THierarchicalObjects& pItems) { return static_cast<int>(pItems.size()); }
  /// Replaces each file collection (that is a tree element) by the files of
  /// every depth below it, appended at the end. Blocking: waits for each
  /// collection's children; an exception of the tree passes on, the array
  /// then holds what was expanded so far.
  static void ExpandFileCollections(THierarchicalObjects& pItems);
};

} // namespace norvane
