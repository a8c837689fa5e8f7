// The index search work items: the choice per root, the per-root and path
// conditions, the walk of the table snapshots in chunks over the search's
// pool (the whole tables, or the trees of the selected folders), and the
// hand-over of each run's snapshots to its live follower
// (search/MftRootFollower.cpp).
#include "search/SearchWorkItems.h"

#include "concurrency/GenericsEnumerator.h"
#include "concurrency/ThreadUtils.h"
#include "concurrency/ThreadingPool.h"
#include "foundation/IODirectory.h"
#include "foundation/PathRules.h"
#include "foundation/PathUtils.h"
#include "foundation/RegExMatcher.h"
#include "model/HierarchicalObject.h"
#include "model/search/Lists.h"
#include "ntfs/IndexReachability.h"
#include "ntfs/MftFileSystemData.h"
#include "ntfs/MftResultItems.h"
#include "ntfs/NtfsInterfaces.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/Threads.h"
#include "search/Expressions.h"
#include "search/ExpressionsColumns.h"
#include "search/ExpressionsValues.h"
#include "search/MftItemDataWrapper.h"
#include "search/MftRootFollower.h"
#include "search/RemoteSearchWorkItems.h"
#include "search/SearchOptions.h"
#include "search/detail/NameScan.h"
#include "services/Progress.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/PatternLists.h"
#include "shell/ColumnCatalogue.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace norvane {

namespace detail {

/// The entries of one table snapshot cut into chunks that several threads
/// take one at a time (the work item itself and its helpers on the pool),
/// so the walk is spread over the pool without any thread waiting for
/// another. Thread-safe: the cursor is atomic, the chunks are fixed.
class TEntryChunks {
public:
  /// A snapshot to walk, and whether its entries are folder entries.
  struct TPart {
    TEntrySnapshotPtr Snapshot;
    bool Folders = false;
  };
  struct TChunk {
    size_t List = 0; // index into fLists
    size_t Begin = 0;
    size_t End = 0;
  };

  /// No chunks yet: Cut and Publish give them, so that helpers can be
  /// queued (and their threads started) while the snapshots are taken.
  TEntryChunks() = default;
  /// The chunks of pParts (see Cut), published.
  TEntryChunks(std::span<const TPart> pParts, bool pPerList, size_t pChunkSize) {
    Cut(pParts, pPerList, pChunkSize);
    Publish();
  }
  /// One snapshot.
  TEntryChunks(const TEntrySnapshotPtr& pSnapshot, bool pFolders, bool pPerList, size_t pChunkSize)
      : TEntryChunks(std::span<const TPart>(std::array{TPart{pSnapshot, pFolders}}), pPerList,
                     pChunkSize) {}

  /// pPerList: one chunk per list (lists longer than pChunkSize split),
  /// for conditions that are slow per item (folder entries excepted); else
  /// each snapshot as one run cut every pChunkSize entries. The chunks of
  /// pParts in their order; an empty or missing snapshot adds none. Once,
  /// before Publish.
  void Cut(std::span<const TPart> pParts, bool pPerList, size_t pChunkSize) {
    for (size_t p = 0; p < pParts.size(); ++p) {
      const TEntrySnapshotPtr& snapshot = pParts[p].Snapshot;
      if (!snapshot || snapshot->GetEntryCount() == 0)
        continue;
      fParts.push_back(TWalked{pParts[p].Snapshot, pParts[p].Folders, nullptr});
      auto cut = [&](TEntryList pList) {
        const size_t index = fLists.size();
        const size_t size = pList.size();
        fLists.push_back(std::move(pList));
        fListParts.push_back(fParts.size() - 1);
        for (size_t begin = 0; begin < size;) {
          // The walk's first chunk is short: its matches reach the list (a
          // window's first page) before a whole chunk has been walked.
          const size_t length =
              fChunks.empty() ? std::min(pChunkSize, cFirstChunkSize) : pChunkSize;
          const size_t end = std::min(size, begin + length);
          fChunks.push_back(TChunk{index, begin, end});
          begin = end;
        }
      };
      if (pPerList && !pParts[p].Folders) {
        for (size_t i = 0; i < snapshot->GetListCount(); ++i)
          cut(snapshot->GetList(i));
      } else {
        cut(snapshot->GetAll());
      }
    }
  }
  /// Lets the walkers take the chunks (none when Cut was not called). A
  /// second call does nothing.
  void Publish() {
    {
      std::lock_guard lock(fFinishLock);
      if (fPublished.load(std::memory_order_relaxed))
        return;
      fPublished.store(true, std::memory_order_release);
    }
    fAllFinished.notify_all();
  }
  /// Blocking: until the chunks are published, looking at pStop every
  /// 100 ms; false when pStop answered true first.
  bool WaitPublished(const std::function<bool()>& pStop) {
    if (fPublished.load(std::memory_order_acquire))
      return true;
    std::unique_lock lock(fFinishLock);
    while (!fPublished.load(std::memory_order_acquire)) {
      if (pStop())
        return false;
      fAllFinished.wait_for(lock, std::chrono::milliseconds(100));
    }
    return true;
  }

  /// The next chunk not yet taken, whether it holds folder entries and the
  /// scan of its snapshot's names (null when the names are tested one by
  /// one); false when all are taken. Once published.
  bool Next(const TEntryList*& pList, size_t& pBegin, size_t& pEnd, bool& pFolders,
            TNameScan*& pScan) {
    const size_t index = fNext.fetch_add(1, std::memory_order_relaxed);
    if (index >= fChunks.size())
      return false;
    const TChunk& chunk = fChunks[index];
    pList = &fLists[chunk.List];
    pBegin = chunk.Begin;
    pEnd = chunk.End;
    const TWalked& part = fParts[fListParts[chunk.List]];
    pFolders = part.Folders;
    pScan = part.Scan.get();
    return true;
  }

  size_t ChunkCount() const noexcept { return fChunks.size(); }
  /// The helpers queued to walk beside the item that made the chunks. On
  /// that item's thread.
  size_t HelperCount() const noexcept { return fHelpers; }
  void HelperAdded() noexcept { ++fHelpers; }
  /// The snapshots walked (those with entries), in order.
  size_t PartCount() const noexcept { return fParts.size(); }
  const TEntrySnapshot& PartSnapshot(size_t pPart) const noexcept {
    return *fParts[pPart].Snapshot;
  }
  /// Sets the scan of part pPart's names for the walk's name test. Before
  /// the chunks are shared.
  void SetNameScan(size_t pPart, std::unique_ptr<TNameScan> pScan) noexcept {
    fParts[pPart].Scan = std::move(pScan);
  }

  /// A taken chunk is done with: evaluated and listed, or given up.
  void Finished() {
    if (fFinished.fetch_add(1, std::memory_order_acq_rel) + 1 != fChunks.size())
      return;
    std::lock_guard lock(fFinishLock);
    fAllFinished.notify_all();
  }
  /// Blocking: waits until every chunk is done with, looking at pStop every
  /// 100 ms; false when pStop answered true first. Once published.
  bool WaitAllFinished(const std::function<bool()>& pStop) {
    std::unique_lock lock(fFinishLock);
    while (fFinished.load(std::memory_order_acquire) < fChunks.size()) {
      if (pStop())
        return false;
      fAllFinished.wait_for(lock, std::chrono::milliseconds(100));
    }
    return true;
  }

private:
  static constexpr size_t cFirstChunkSize = 512;
  struct TWalked {
    TEntrySnapshotPtr Snapshot;
    bool Folders = false;
    std::unique_ptr<TNameScan> Scan;
  };
  std::vector<TWalked> fParts;
  std::vector<TEntryList> fLists;
  std::vector<size_t> fListParts; // the part of each list
  std::vector<TChunk> fChunks;
  std::atomic<size_t> fNext{0};
  std::atomic<size_t> fFinished{0};
  std::atomic<bool> fPublished{false}; // Set under fFinishLock.
  size_t fHelpers = 0;                 // Only the making item's thread.
  std::mutex fFinishLock;
  std::condition_variable fAllFinished; // Waited on with fFinishLock.
};

} // namespace detail

namespace {

/// Entries per chunk of a plain walk: large enough that the per-chunk costs
/// (one atomic step, one batch into the result list) vanish, small enough
/// that the threads of the pool share the work evenly.
constexpr size_t kChunkSize = 4096;
/// Entries per chunk when the condition reads file content or shell
/// properties: each entry may take milliseconds.
constexpr size_t kSlowChunkSize = 64;
/// Bytes of a typical file name, for the room of a batch's names.
constexpr size_t cNameBytesGuess = 32;
/// The room per name a batch of matches reserves, in 64ths of a byte: the
/// mean length of the names this thread listed last (a volume's names are
/// alike), a thirty-second more. A batch's names grow at a copy when the
/// room is short, and give back more than a sixteenth spare at a copy: in
/// whole bytes, a mean of 12.1 rounded up to 13 and a little more was
/// spare enough to copy every batch of short names.
constexpr size_t cGuessUnits = 64;
thread_local size_t tNameBytesGuess = cNameBytesGuess * cGuessUnits;

/// The room for the names of pEntries matches.
size_t NameRoomFor(size_t pEntries) {
  return (pEntries * tNameBytesGuess + cGuessUnits - 1) / cGuessUnits;
}
/// Cancellation is looked at every this many entries in the hot loops.
constexpr size_t kCheckInterval = 64;
/// Entries a walk that every entry matches adds between its looks at
/// cancellation.
constexpr size_t kEveryEntryRun = 512;
/// How often a work item looks whether its root's fill has ended.
constexpr auto kFillPollInterval = std::chrono::milliseconds(5);

bool IsFilling(IMftRoot& pRoot) {
  return (static_cast<uint32_t>(pRoot.GetRootState().Bits()) & mft_state::Filling) != 0;
}

/// The delimiter of a path's own family: "\" for Windows-form paths (stored
/// settings, remote sources), "/" for everything native.
char DelimiterOf(std::string_view pPath) {
  return IsWindowsFormPath(pPath) ? '\\' : '/';
}

/// Whether the root's location still exists: its folder, or for an image
/// root ("vdisk:/x.img/") the image file or device.
bool RootLocationExists(const std::string& pPath) {
  if (IsVDiskPath(pPath)) {
    std::string image = pPath.substr(cVDiskPrefix.size());
    while (image.size() > 1 && image.back() == '/')
      image.pop_back();
    std::error_code ignored;
    return std::filesystem::exists(image, ignored);
  }
  return DirectoryExistsNT(pPath);
}

/// The settings' content file types as a condition; null when this process
/// has no settings object (tests) or no factory for the condition.
std::shared_ptr<IExpression> ContentIncludeExpression() {
  auto* options = dynamic_cast<TVELLDiskSpaceGlobalOptions*>(TVellGlobalOptions::Instance());
  if (!options) {
    DebugLog("Search: no settings, content is searched in every file type");
    return nullptr;
  }
  return options->GetContentIncludeExpression();
}

} // namespace

// ---------------------------------------------------------------------------
// TBaseSearchWorkItem

namespace {
std::shared_ptr<ICancellationIndicator> TokenOf(const std::shared_ptr<IMftSearch>& pSearch) {
  if (!pSearch)
    throw EArgumentNilException("pSearch");
  return pSearch->GetCancellationToken();
}
} // namespace

TBaseSearchWorkItem::TBaseSearchWorkItem(std::shared_ptr<IMftSearch> pSearch,
                                         std::shared_ptr<IHierarchicalRoot> pRoot)
    : TBasicWorkItem(TokenOf(pSearch), nullptr), fSearch(std::move(pSearch)),
      fRoot(std::move(pRoot)) {
  SetFireOnWorkDoneSynchronized(false);
}

TBaseSearchWorkItem::TBaseSearchWorkItem(std::shared_ptr<IMftSearch> pSearch,
                                         std::shared_ptr<IHierarchicalRoot> pRoot,
                                         std::shared_ptr<ICancellationIndicator> pRunToken)
    : TBasicWorkItem(pRunToken, nullptr), fSearch(std::move(pSearch)), fRoot(std::move(pRoot)) {
  if (!fSearch)
    throw EArgumentNilException("pSearch");
  if (!pRunToken)
    throw EArgumentNilException("pRunToken");
  SetFireOnWorkDoneSynchronized(false);
}

std::shared_ptr<IWorkItem>
TBaseSearchWorkItem::CreateForSearch(const std::shared_ptr<IMftSearch>& pSearch,
                                     const std::shared_ptr<IHierarchicalRoot>& pRoot) {
  // 1. The index server, when the settings enable one (it falls back to the
  // local work item when its request fails).
  if (std::shared_ptr<IWorkItem> item = TIndexServerSearchWorkItem::CreateWorkItem(pSearch, pRoot))
    return item;
  return CreateLocalForSearch(pSearch, pRoot);
}

std::shared_ptr<IWorkItem>
TBaseSearchWorkItem::CreateLocalForSearch(const std::shared_ptr<IMftSearch>& pSearch,
                                          const std::shared_ptr<IHierarchicalRoot>& pRoot) {
  auto mftRoot = std::dynamic_pointer_cast<IMftRoot>(pRoot);
  // 2. An index filled by enumeration.
  if (mftRoot && std::dynamic_pointer_cast<IVirtualMftRoot>(pRoot))
    return std::make_shared<TVirtualMftSearchWorkItem>(pSearch, mftRoot);
  // 3. An NTFS volume read from its master file table.
  if (mftRoot)
    return std::make_shared<TMftSearchWorkItem>(pSearch, mftRoot);
  // 4. A SharePoint root.
  return std::make_shared<TSharepointSearchWorkItem>(pSearch, pRoot);
}

bool TBaseSearchWorkItem::ContainsMetaDataExpression(
    const std::shared_ptr<IExpression>& pExpression, const TMetaDataArray& pMetaData,
    bool pContainsOnly) {
  enum class TResult { Undecided, False, True };
  TResult result = TResult::Undecided;
  TExpressionHelper::ForEachExpression(pExpression, [&](const std::shared_ptr<IExpression>& pNode) {
    if ((result == TResult::True && !pContainsOnly) || (result == TResult::False && pContainsOnly))
      return;
    if (auto column = std::dynamic_pointer_cast<IMetaDataExpression>(pNode)) {
      const TShellColumnId id = column->GetMetaData();
      const bool contained = std::find(pMetaData.begin(), pMetaData.end(), id) != pMetaData.end();
      result = contained ? TResult::True : TResult::False;
    }
  });
  return result == TResult::True;
}

const TMetaDataArray& TBaseSearchWorkItem::MultiThreadingColumns() {
  static const TMetaDataArray columns{TExpressionColumns::FileContent(),
                                      TExpressionColumns::FileContentNoCase(),
                                      TShellColumns::Photo_DateTaken(), TShellColumns::Keywords()};
  return columns;
}

bool TBaseSearchWorkItem::Stopped() {
  return IsApplicationTerminated() || CheckCanceled();
}

bool TBaseSearchWorkItem::MatchesSafely(IMetaDataFormatter& pItem, const IExpression& pExpression,
                                        const TBaseExpression* pFast) {
  // A regular expression that gives up answers "no match" deep inside the
  // tree; the thread's failure count tells this item apart from one that
  // does not match (a thread-local load before and after; the count moves
  // only on failure).
  const uint64_t regExFailures = RegExFailuresOnThisThread();
  bool matches = false;
  try {
    // The node base answers without handing out a result object.
    matches = (pFast ? pFast->MatchValue(pItem) : pExpression.Matches(pItem)->Value()) ==
              TMatchResultValue::Match;
  } catch (const EOSError& error) {
    NoteUnreadableItem(pItem, error.what());
  } catch (const std::exception& error) {
    NoteEvaluationError(error.what());
  } catch (...) {
    NoteEvaluationError(DescribeException(std::current_exception()));
  }
  if (RegExFailuresOnThisThread() != regExFailures) [[unlikely]]
    fSearch->AddUncheckedNames(1);
  return matches;
}

void TBaseSearchWorkItem::NoteEvaluationError(const std::string& pMessage) {
  // One line per work item and a count at its end: a condition that fails on
  // every entry must not write a million lines.
  if (fEvaluationErrors.fetch_add(1, std::memory_order_relaxed) != 0)
    return;
  const std::string path = fRoot ? fRoot->GetPath() : std::string("(no root)");
  DebugLog(fmt::format("Search: an item of {} could not be evaluated and does not match: {}", path,
                       pMessage));
  if (fEvaluationErrorReported->exchange(true))
    return;
  try {
    if (std::shared_ptr<ISearch> search = fSearch->AsSearch())
      if (std::shared_ptr<TResultList> errors = search->GetErrorList())
        errors->Add(THierarchicalBaseDummy::Create(
            path, std::string(cEvaluationErrorText) + pMessage, fRoot));
  } catch (...) {
    HandleApplicationException(std::current_exception(), "Search: reporting items not searched");
  }
}

void TBaseSearchWorkItem::NoteUnreadableItem(IMetaDataFormatter& pItem,
                                             const std::string& pMessage) {
  fEvaluationErrors.fetch_add(1, std::memory_order_relaxed);
  if (fUnreadableItemsListed->fetch_add(1, std::memory_order_relaxed) >= cMaxUnreadableItemsListed)
    return;
  try {
    const std::string path = pItem.GetFormattedString(TExpressionColumns::FullPath());
    DebugLog(fmt::format("Search: {} could not be read and does not match: {}", path, pMessage));
    if (std::shared_ptr<ISearch> search = fSearch->AsSearch())
      if (std::shared_ptr<TResultList> errors = search->GetErrorList()) {
        // A file: the status bar tells files from folders by the attributes.
        std::shared_ptr<THierarchicalBaseDummy> error =
            THierarchicalBaseDummy::Create(path, pMessage, fRoot);
        error->SetValue(TExpressionColumns::Attributes(), TVariant::FromInt(FILE_ATTRIBUTE_NORMAL));
        errors->Add(error);
      }
  } catch (...) {
    HandleApplicationException(std::current_exception(), "Search: reporting an unreadable file");
  }
}

void TBaseSearchWorkItem::ReportEvaluationErrors() {
  const int64_t errors = fEvaluationErrors.load(std::memory_order_relaxed);
  if (errors > 1)
    DebugLog(fmt::format("Search: {} items of {} could not be evaluated and do not match", errors,
                         fRoot ? fRoot->GetPath() : std::string("(no root)")));
}

bool TBaseSearchWorkItem::EvaluateItem(IMetaDataFormatter& pItem, const IExpression& pExpression,
                                       const TBaseExpression* pFast) {
  fSearch->IncrementSearchedItemsCount();
  if (Stopped())
    return false;
  const bool matches = MatchesSafely(pItem, pExpression, pFast);
  return matches && !Stopped();
}

// ---------------------------------------------------------------------------
// TMftBaseSearchWorkItem

namespace {
std::shared_ptr<IMftRoot> NotNull(std::shared_ptr<IMftRoot> pRoot) {
  if (!pRoot)
    throw EArgumentNilException("pRoot");
  return pRoot;
}
std::shared_ptr<IHierarchicalRoot> HierarchicalOf(const std::shared_ptr<IMftRoot>& pRoot) {
  return NotNull(pRoot)->GetHierarchicalRoot();
}
} // namespace

TMftBaseSearchWorkItem::TMftBaseSearchWorkItem(std::shared_ptr<IMftSearch> pSearch,
                                               std::shared_ptr<IMftRoot> pRoot,
                                               std::shared_ptr<IMultiExpression> pExpression)
    : TBaseSearchWorkItem(std::move(pSearch), HierarchicalOf(pRoot)), fMftRoot(std::move(pRoot)),
      fExpression(std::move(pExpression)),
      fMatcher(dynamic_cast<const TBaseExpression*>(fExpression.get())),
      fUseNormalizedName(
          fSearch->GetSearchOptions() &&
          fSearch->GetSearchOptions()->GetFlags().Contains(TSearchFlag::MatchNormalizedText)),
      fRowsRoot(dynamic_cast<IMftRoot*>(fRoot.get())) {
  if (!fExpression)
    throw EArgumentNilException("pExpression");
}

TMftBaseSearchWorkItem::TMftBaseSearchWorkItem(std::shared_ptr<IMftSearch> pSearch,
                                               std::shared_ptr<IMftRoot> pRoot,
                                               std::shared_ptr<IMultiExpression> pExpression,
                                               std::shared_ptr<ICancellationIndicator> pRunToken)
    : TBaseSearchWorkItem(std::move(pSearch), HierarchicalOf(pRoot), std::move(pRunToken)),
      fMftRoot(std::move(pRoot)), fExpression(std::move(pExpression)),
      fMatcher(dynamic_cast<const TBaseExpression*>(fExpression.get())),
      fUseNormalizedName(
          fSearch->GetSearchOptions() &&
          fSearch->GetSearchOptions()->GetFlags().Contains(TSearchFlag::MatchNormalizedText)),
      fRowsRoot(dynamic_cast<IMftRoot*>(fRoot.get())) {
  if (!fExpression)
    throw EArgumentNilException("pExpression");
}

namespace {
/// The per-root condition without the path condition (not yet flattened).
std::shared_ptr<TExpressionAnd> RootConditions(const IMftSearchOptions& pOptions) {
  auto expression = std::make_shared<TExpressionAnd>();
  if (std::shared_ptr<IExpression> source = pOptions.GetSearchExpression())
    expression->Add(source->Clone());
  // Content is never read from offline files (it would recall them).
  TMftSearchOptions::ApplyExpressionToContentExpressions(
      expression, std::make_shared<TSkipOfflineFilesExpression>());
  std::shared_ptr<IExpression> collectedTypes;
  if (!TMftSearchOptions::HasFileTypeLimitation(expression, collectedTypes))
    if (std::shared_ptr<IExpression> include = ContentIncludeExpression())
      TMftSearchOptions::ApplyExpressionToContentExpressions(expression, include);
  return expression;
}

/// Whether a selected path restricts the search of the root pRootPath: it
/// lies strictly below it, or it is no rooted path.
bool RestrictsRoot(const std::string& pPath, const std::string& pRootPath) {
  return !TPath::IsRooted(pPath) || TPath::IsSubPathOf(pRootPath, pPath);
}
} // namespace

std::shared_ptr<IMultiExpression>
TMftBaseSearchWorkItem::GetRootExpression(const IMftSearchOptions& pOptions,
                                          const std::string& pRootPath) {
  std::shared_ptr<TExpressionAnd> expression = RootConditions(pOptions);
  expression->Add(GetPathExpression(pOptions, pRootPath));
  // An empty path condition is dropped here, so it never restricts.
  expression->Flatten(true);
  return expression;
}

bool TMftBaseSearchWorkItem::GetLocationsToWalk(const IMftSearchOptions& pOptions,
                                                const std::string& pRootPath,
                                                std::vector<std::string>& pLocations,
                                                bool& pDirectOnly) {
  pLocations.clear();
  pDirectOnly = pOptions.GetFlags().Contains(TSearchFlag::ExcludeSubfolders);
  std::shared_ptr<IPatterns> paths = pOptions.GetSearchPaths();
  if (!paths)
    return false;
  const std::vector<std::shared_ptr<IPattern>> patterns = paths->ToArray();
  TStringList texts;
  for (const std::shared_ptr<IPattern>& pattern : patterns)
    texts.push_back(pattern->GetPattern());
  // The same parts as GetPathExpression, each of them a folder to walk.
  for (const std::shared_ptr<IPattern>& pattern : patterns) {
    const std::string text = pattern->GetPattern();
    const bool location = dynamic_cast<const TLocationPattern*>(pattern.get()) != nullptr;
    if (pDirectOnly && TPath::Equals(text, pRootPath)) {
      if (!location)
        return false;
      pLocations.push_back(text);
      continue;
    }
    if (!RestrictsRoot(text, pRootPath))
      continue;
    if (!location || !TPath::IsRooted(text))
      return false;
    if (pDirectOnly || !TPath::IsSubPathOf(texts, text))
      pLocations.push_back(text);
  }
  return !pLocations.empty();
}

std::shared_ptr<IMultiExpression>
TMftBaseSearchWorkItem::GetPathExpression(const IMftSearchOptions& pOptions,
                                          const std::string& pRootPath) {
  auto result = std::make_shared<TExpressionOr>();
  std::shared_ptr<IPatterns> paths = pOptions.GetSearchPaths();
  if (!paths)
    return result;
  const std::vector<std::shared_ptr<IPattern>> patterns = paths->ToArray();
  TStringList texts;
  for (const std::shared_ptr<IPattern>& pattern : patterns)
    texts.push_back(pattern->GetPattern());
  const bool excludeSubfolders = pOptions.GetFlags().Contains(TSearchFlag::ExcludeSubfolders);

  for (const std::shared_ptr<IPattern>& pattern : patterns) {
    const std::string text = pattern->GetPattern();
    const bool restricts = RestrictsRoot(text, pRootPath);
    if (dynamic_cast<const TLocationPattern*>(pattern.get())) {
      // A literal path: its own condition, not the pattern rules (no
      // wildcards, no variables, letter case kept).
      if (excludeSubfolders && (restricts || TPath::Equals(text, pRootPath)))
        result->Add(std::make_shared<TLocationExpression>(text, true, false));
      else if (!excludeSubfolders && restricts && !TPath::IsSubPathOf(texts, text))
        result->Add(std::make_shared<TLocationExpression>(text, false, false));
      continue;
    }
    if (excludeSubfolders) {
      // Everything two or more levels below the path: "<path>/*/*".
      const char delimiter = DelimiterOf(text);
      std::string mask = text;
      if (mask.empty() || mask.back() != delimiter)
        mask.push_back(delimiter);
      mask += '*';
      mask.push_back(delimiter);
      mask += '*';
      std::shared_ptr<IExpression> deeper =
          TWildcardPattern(mask, TPatternType::ptyExclude).ToExpression();
      if (TPath::Equals(text, pRootPath))
        result->Add(TMultiExpression::Combine<TExpressionAnd>({deeper}));
      else if (restricts)
        result->Add(TMultiExpression::Combine<TExpressionAnd>({pattern->ToExpression(), deeper}));
    } else if (restricts && !TPath::IsSubPathOf(texts, text)) {
      result->Add(pattern->ToExpression());
    }
  }
  return result;
}

std::shared_ptr<TMftItemDataWrapper> TMftBaseSearchWorkItem::CreateWrapper() {
  return TMftItemDataWrapper::Create(fMftRoot, fUseNormalizedName);
}

void TMftBaseSearchWorkItem::AddResults(TMftResultBatchBuilder& pBatch) {
  if (pBatch.Empty())
    return;
  try {
    std::vector<std::shared_ptr<TMftResultBatch>> blocks = pBatch.FinishBlocks();
    std::shared_ptr<TResultList> list = fSearch->GetMainResultList();
    // The program's list takes the blocks as they are (no item per match);
    // any other list the items, through its enumerator.
    if (auto results = std::dynamic_pointer_cast<TSearchResultList>(list)) {
      for (const std::shared_ptr<TMftResultBatch>& block : blocks)
        results->AddBlock(block);
    } else {
      std::vector<std::shared_ptr<IHierarchicalObject>> items;
      for (const std::shared_ptr<TMftResultBatch>& block : blocks)
        for (uint32_t row = 0; row < block->Count(); ++row)
          items.push_back(block->Item(row));
      list->AddRange(
          TDeletionSafeEnumerator<std::shared_ptr<IHierarchicalObject>>::Create(std::move(items)));
    }
  } catch (...) {
    // The batch is dropped; the matches of other batches stay listed.
    HandleApplicationException(std::current_exception(), "Search: adding matches");
  }
}

namespace {

#if defined(__x86_64__)
bool HasAvx2() noexcept {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return has;
}

/// Entries ChooseCandidatesWide tests at most per call.
constexpr size_t cWideEntries = 512;

/// For each set of eight lanes, the set ones from the last down, a byte
/// each: where the candidates of eight references go, without a branch.
constexpr std::array<uint64_t, 256> cLanesDown = [] {
  std::array<uint64_t, 256> table{};
  for (unsigned lanes = 0; lanes < 256; ++lanes) {
    unsigned count = 0;
    for (unsigned lane = 8; lane-- > 0;)
      if ((lanes >> lane & 1) != 0)
        table[lanes] |= uint64_t{lane} << (8 * count++);
  }
  return table;
}();

/// ChooseEntries' test of the candidate bits, eight references at a time,
/// down from pEnd while all eight lie in chunk pChunk (whose candidates are
/// pCandidates), for cWideEntries entries at most: the candidates' indexes
/// less pBegin, from the last down, go to pFound (room for cWideEntries + 8)
/// and their count to pCount. Returns where it stopped: the caller goes on
/// one by one.
__attribute__((target("avx2,popcnt"))) size_t
ChooseCandidatesWide(const TEntryRef* pRefs, size_t pBegin, size_t pEnd, uint32_t pChunk,
                     const uint64_t* pCandidates, uint32_t* pFound, size_t& pCount) {
  const __m256i chunk = _mm256_set1_epi32(static_cast<int>(pChunk));
  const __m256i offsetMask =
      _mm256_set1_epi32(static_cast<int>(detail::TEntryArena::cMaxChunkSize - 1));
  const __m256i bitMask = _mm256_set1_epi32(31);
  // The bits as 32-bit words (the same bits, in little-endian order).
  const auto* words = reinterpret_cast<const int*>(pCandidates);
  const size_t last = pEnd - std::min(pEnd - pBegin, cWideEntries);
  size_t count = 0;
  size_t i = pEnd;
  for (; i >= last + 8; i -= 8) {
    if ((i & 15) < 8 && i >= pBegin + 256)
      detail::PrefetchLine(pRefs + (i - 256));
    const __m256i refs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pRefs + i - 8));
    const __m256i same = _mm256_cmpeq_epi32(
        _mm256_srli_epi32(refs, static_cast<int>(detail::TEntryArena::cOffsetBits)), chunk);
    if (_mm256_movemask_epi8(same) != -1)
      break;
    const __m256i slots = _mm256_srli_epi32(_mm256_and_si256(refs, offsetMask),
                                            static_cast<int>(detail::TNameScan::cSlotBits));
    const __m256i held = _mm256_i32gather_epi32(words, _mm256_srli_epi32(slots, 5), 4);
    const __m256i bits = _mm256_srlv_epi32(held, _mm256_and_si256(slots, bitMask));
    const auto lanes =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(bits, 31))));
    // All eight places written, as many kept as there are candidates.
    const __m256i order =
        _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(cLanesDown[lanes])));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(pFound + count),
        _mm256_add_epi32(order, _mm256_set1_epi32(static_cast<int>(i - 8 - pBegin))));
    count += static_cast<size_t>(__builtin_popcount(lanes));
  }
  pCount = count;
  return i;
}
#endif

/// Marks an entry of ChooseEntries' choice whose name is known to pass.
constexpr size_t cPassed = size_t{1} << (sizeof(size_t) * 8 - 1);

/// The entries of pRefs[pBegin, pEnd), from the last down, whose names the
/// walk must test, and (with cPassed) those that pass by pScan's bits alone
/// (pNegated: the name test is negated). Appended to pChosen.
void ChooseEntries(std::span<const TEntryRef> pRefs, size_t pBegin, size_t pEnd,
                   detail::TNameScan& pScan, bool pNegated, std::vector<size_t>& pChosen) {
  using detail::TNameScan;
  const TEntryRef* const refs = pRefs.data();
  // The references are the only read here that is not in the cache (the
  // scan's bits are): the lines ahead are asked for, as the processor does
  // not follow a run downwards across pages.
  constexpr size_t cRefsAhead = 256;
  auto prefetch = [&](size_t pIndex) {
    if ((pIndex & 15) == 0 && pIndex >= pBegin + cRefsAhead)
      detail::PrefetchLine(refs + (pIndex - cRefsAhead));
  };
  size_t i = pEnd; // entries [pBegin, i) are left
  while (i > pBegin) {
    // The run of entries whose records lie in one chunk of the storage.
    const uint32_t chunk = refs[i - 1] >> detail::TEntryArena::cOffsetBits;
    auto inChunk = [&](TEntryRef pRef) {
      return pRef >> detail::TEntryArena::cOffsetBits == chunk;
    };
    const uint64_t* const candidates = pScan.Candidates(chunk);
    // Names the scan found passing are not read again.
    const uint64_t* const decided = candidates ? pScan.Decided(chunk) : nullptr;
    if (candidates && !pNegated) {
      // The common walk: few candidates, each a match when decided.
      auto choose = [&](size_t pIndex, TEntryRef pRef) {
        pChosen.push_back(decided && TNameScan::IsCandidate(decided, pRef) ? pIndex | cPassed
                                                                           : pIndex);
      };
      for (bool left = false; !left && i > pBegin;) {
#if defined(__x86_64__)
        if (HasAvx2()) {
          std::array<uint32_t, cWideEntries + 8> found;
          size_t count = 0;
          i = ChooseCandidatesWide(refs, pBegin, i, chunk, candidates, found.data(), count);
          for (size_t k = 0; k < count; ++k)
            choose(pBegin + found[k], refs[pBegin + found[k]]);
        }
#endif
        // Eight at most, or up to the chunk's end.
        for (const size_t stop = i - std::min<size_t>(i - pBegin, 8); i > stop; --i) {
          prefetch(i);
          const TEntryRef ref = refs[i - 1];
          if (!inChunk(ref)) {
            left = true;
            break;
          }
          if (TNameScan::IsCandidate(candidates, ref)) [[unlikely]]
            choose(i - 1, ref);
        }
      }
      continue;
    }
    for (; i > pBegin && inChunk(refs[i - 1]); --i) {
      prefetch(i);
      const TEntryRef ref = refs[i - 1];
      if (!candidates) {
        pChosen.push_back(i - 1);
      } else if (TNameScan::IsCandidate(candidates, ref)) {
        // A name that passes the test fails its negation.
        if (!decided || !TNameScan::IsCandidate(decided, ref))
          pChosen.push_back(i - 1);
      } else {
        // A name that fails the test passes its negation.
        pChosen.push_back((i - 1) | cPassed);
      }
    }
  }
}

} // namespace

bool TMftBaseSearchWorkItem::SearchEntries(const TEntryList& pList, size_t pBegin, size_t pEnd,
                                           bool pFolders, TMftItemDataWrapper& pWrapper,
                                           const IExpression& pExpression,
                                           const TBaseExpression* pFast, detail::TNameScan* pScan,
                                           TResultRowMemory* pMemory) {
  if (pBegin >= pEnd)
    return true;
  // Counted up front, in one burst: the counter is shared by every thread of
  // the search, and the search's "nothing examined" test must see this
  // chunk even while it is still being evaluated.
  fSearch->AddSearchedItemsCount(static_cast<int32_t>(pEnd - pBegin));
  // The matches share one allocation and refer to their records: no heap
  // object per match.
  TMftResultBatchBuilder batch(fRoot, fRowsRoot, pMemory);
  TNameTest nameTest;
  const bool byName = pFast && pFast->GetNameTest(nameTest);
  // The folder's own list of the entry decoded (the walk meets a folder's
  // entries one after another): its folder is looked up once.
  TEntryList part;
  size_t partBegin = 0;
  size_t partEnd = 0;
  size_t partNumber = SIZE_MAX;
  auto assign = [&](size_t pIndex) {
    if (pIndex < partBegin || pIndex >= partEnd)
      part = pList.ListAt(pIndex, partBegin, partEnd, partNumber);
    pWrapper.Assign(part, pIndex - partBegin, pFolders);
  };
  // Entry pIndex, its name known to pass (pPassed) or not yet tested:
  // tested, evaluated and collected.
  // A name that passed decides the match: only what the result row keeps
  // is decoded (where the rows keep the records by reference).
  const bool lightMatches =
      byName && nameTest.Decides && !fUseNormalizedName && batch.KeepsRecordsOf(pList);
  size_t listedNumber = SIZE_MAX; // the list of the match listed last
  auto evaluate = [&](size_t pIndex, bool pPassed) {
    if (pPassed && lightMatches) {
      const TMftEntryView view = pList.GetListedFields(pIndex, listedNumber);
      if (view.MftRecordNumber != kRootFolderRecordNumber)
        batch.Add(pList, pIndex, view, pFolders);
      return;
    }
    if (byName) {
      if (!pPassed) {
        // The name first, read in place; most entries end here, and the
        // wrapper is pointed only at those that pass.
        const uint64_t regExFailures = RegExFailuresOnThisThread();
        std::string_view name;
        if (fUseNormalizedName) {
          assign(pIndex);
          name = pWrapper.GetObjectNameView();
        } else {
          name = pList.GetName(pIndex);
        }
        if (!nameTest.Passes(name)) {
          if (RegExFailuresOnThisThread() != regExFailures) [[unlikely]]
            fSearch->AddUncheckedNames(1);
          return;
        }
      }
      if (!fUseNormalizedName || pPassed)
        assign(pIndex);
      if (!nameTest.Decides && !MatchesSafely(pWrapper, pExpression, pFast))
        return;
    } else {
      // Decoded up to the name; a name condition reads no other field.
      assign(pIndex);
      if (!MatchesSafely(pWrapper, pExpression, pFast))
        return;
    }
    const TMftEntryView& view = pWrapper.GetEntryView();
    // The root folder is the volume itself, not something in it.
    // By the walked list, which shares the snapshot's storage (the part
    // is a bare view of it).
    if (view.MftRecordNumber != kRootFolderRecordNumber)
      batch.Add(pList, pIndex, view, pFolders);
  };

  // Names read in place only: the scan reads the stored names, not the
  // accent-free ones.
  detail::TNameScan* const scan = byName && !fUseNormalizedName ? pScan : nullptr;
  // No name of the storage can pass the test: nothing here matches.
  if (scan && !nameTest.Negated && scan->NothingPasses())
    return !Stopped();
  if (scan) {
    // First the chunk's candidates tell which entries' names are to be
    // read (a bit each, the names unread); then only those are read, their
    // records asked for a few ahead.
    std::vector<size_t> chosen;
    chosen.reserve((pEnd - pBegin) / 16);
    ChooseEntries(pList.GetRefs(), pBegin, pEnd, *scan, nameTest.Negated, chosen);
    // Most entries chosen are matches (their names hold the text): the
    // batch grows once.
    batch.Reserve(chosen.size(), NameRoomFor(chosen.size()));
    constexpr size_t cAhead = 8;
    for (size_t k = 0; k < chosen.size(); ++k) {
      if ((k + 1) % kCheckInterval == 0 && Stopped())
        return false; // the batch of this run is dropped
      if (k + cAhead < chosen.size())
        pList.Prefetch(chosen[k + cAhead] & ~cPassed);
      evaluate(chosen[k] & ~cPassed, (chosen[k] & cPassed) != 0);
    }
  } else {
    // A mask that every name matches ("*"): no name is read to test it.
    const bool everyName = byName && nameTest.AnyOf.empty() && !nameTest.Negated &&
                           nameTest.Mask && nameTest.Mask->MatchesAll();
    if (everyName && lightMatches) {
      // Every entry a match: the rows are made in runs, their records
      // decoded one run at a time, and the batch grows once.
      batch.Reserve(pEnd - pBegin, NameRoomFor(pEnd - pBegin));
      for (size_t end = pEnd; end > pBegin;) {
        if (Stopped())
          return false; // the batch of this run is dropped
        const size_t begin = end - std::min(end - pBegin, kEveryEntryRun);
        batch.AddEvery(pList, begin, end, pFolders, kRootFolderRecordNumber);
        end = begin;
      }
    } else {
      size_t checked = 0;
      for (size_t i = pEnd; i-- > pBegin;) {
        if (++checked % kCheckInterval == 0 && Stopped())
          return false; // the batch of this run is dropped
        pList.Prefetch(i >= 8 ? i - 8 : pEnd);
        evaluate(i, everyName);
      }
    }
  }
  if (Stopped())
    return false;
  if (batch.Size() >= 16) {
    const size_t mean = (batch.NameBytes() * cGuessUnits + batch.Size() - 1) / batch.Size();
    tNameBytesGuess = mean + mean / 32 + 1;
  }
  AddResults(batch);
  return true;
}

bool TMftBaseSearchWorkItem::SearchChunks(detail::TEntryChunks& pChunks,
                                          const std::shared_ptr<IMultiExpression>& pExpression) {
  const std::shared_ptr<IMultiExpression>& expression = pExpression ? pExpression : fExpression;
  const auto* fast = dynamic_cast<const TBaseExpression*>(expression.get());
  std::shared_ptr<TMftItemDataWrapper> wrapper = CreateWrapper();
  if (!pChunks.WaitPublished([this] { return Stopped(); }))
    return false;
  const TEntryList* list = nullptr;
  size_t begin = 0;
  size_t end = 0;
  bool folders = false;
  detail::TNameScan* scan = nullptr;
  // The rows of the walk's matches, one chunk's after another's.
  TResultRowMemory memory;
  while (pChunks.Next(list, begin, end, folders, scan)) {
    struct TDone {
      detail::TEntryChunks& Chunks;
      ~TDone() { Chunks.Finished(); }
    } done{pChunks};
    if (Stopped() ||
        !SearchEntries(*list, begin, end, folders, *wrapper, *expression, fast, scan, &memory))
      return false;
  }
  return true;
}

bool TMftBaseSearchWorkItem::SearchSnapshot(const TEntrySnapshotPtr& pSnapshot, bool pFolders,
                                            const std::shared_ptr<IMultiExpression>& pExpression) {
  const TSnapshotToSearch part{pSnapshot, pFolders};
  return SearchSnapshots(std::span(&part, 1), pExpression);
}

bool TMftBaseSearchWorkItem::SearchSnapshots(std::span<const TSnapshotToSearch> pSnapshots,
                                             const std::shared_ptr<IMultiExpression>& pExpression) {
  size_t entries = 0;
  for (const TSnapshotToSearch& snapshot : pSnapshots)
    entries += snapshot.Snapshot ? snapshot.Snapshot->GetEntryCount() : 0;
  if (entries == 0)
    return true;
  const std::shared_ptr<detail::TEntryChunks> chunks = BeginWalk(entries, pExpression);
  return FinishWalk(chunks, pSnapshots, pExpression);
}

bool TMftBaseSearchWorkItem::SlowWalk() const {
  std::shared_ptr<IMftSearchOptions> options = fSearch->GetSearchOptions();
  return options && options->GetFlags().Contains(TSearchFlag::MultiThreading);
}

std::shared_ptr<detail::TEntryChunks>
TMftBaseSearchWorkItem::BeginWalk(size_t pEntries,
                                  const std::shared_ptr<IMultiExpression>& pExpression) {
  auto chunks = std::make_shared<detail::TEntryChunks>();
  const size_t chunkSize = SlowWalk() ? kSlowChunkSize : kChunkSize;
  AddHelpers(chunks, (pEntries + chunkSize - 1) / chunkSize, pExpression);
  return chunks;
}

void TMftBaseSearchWorkItem::AddHelpers(const std::shared_ptr<detail::TEntryChunks>& pChunks,
                                        size_t pChunkCount,
                                        const std::shared_ptr<IMultiExpression>& pExpression) {
  const std::shared_ptr<IMultiExpression>& expression = pExpression ? pExpression : fExpression;
  // Helpers on the pool take chunks beside this item; each ends when none is
  // left, so nobody waits for anybody (but for the chunks to be published).
  // The processors this process may run on (a process bound to some of
  // them gets no more threads than it has processors).
  const bool slow = SlowWalk();
  const auto processors = static_cast<size_t>(std::max(1, ProcessorCount()));
  const size_t wantedHelpers =
      std::min<size_t>(std::max<size_t>(pChunkCount, 1) - 1, processors - 1 + (slow ? 4 : 0));
  if (wantedHelpers <= pChunks->HelperCount())
    return;
  std::shared_ptr<TWorkerThreadPool> pool = fSearch->GetThreadPool();
  if (!pool)
    return;
  // A pool above its minimum adds one worker per 400 ms; the helpers are
  // wanted now, so the minimum covers them (each queued item then brings
  // its own worker).
  const int wanted = static_cast<int>(std::min<size_t>(wantedHelpers + 1, processors));
  if (pool->MinWorkerThreads() < wanted)
    pool->SetMinWorkerThreads(wanted);
  try {
    while (pChunks->HelperCount() < wantedHelpers) {
      // Under this item's token: a helper of a run that ended adds nothing
      // to the next run's list.
      auto helper = std::make_shared<TMftFileListSearchWorkItem>(fSearch, fMftRoot, pChunks,
                                                                 expression, CancellationTokenOf());
      helper->ShareEvaluationErrorReport(*this);
      pool->AddWorkItem(helper, TPriority::Normal);
      pChunks->HelperAdded();
    }
  } catch (const EInvalidOperation& error) {
    // The pool is ending (the search was discarded): this item still walks
    // every chunk, or stops at its next check.
    DebugLog(fmt::format("Search: no helpers for {}: {}", fRoot->GetPath(), error.what()));
  }
}

bool TMftBaseSearchWorkItem::FinishWalk(const std::shared_ptr<detail::TEntryChunks>& pChunks,
                                        std::span<const TSnapshotToSearch> pSnapshots,
                                        const std::shared_ptr<IMultiExpression>& pExpression) {
  detail::TEntryChunks& chunks = *pChunks;
  const std::shared_ptr<IMultiExpression>& expression = pExpression ? pExpression : fExpression;
  // However this ends, the helpers waiting for the chunks are let go.
  struct TPublish {
    detail::TEntryChunks& Chunks;
    ~TPublish() { Chunks.Publish(); }
  } publish{chunks};
  std::vector<detail::TEntryChunks::TPart> parts;
  for (const TSnapshotToSearch& snapshot : pSnapshots)
    parts.push_back({snapshot.Snapshot, snapshot.Folders});
  const bool slow = SlowWalk();
  chunks.Cut(parts, slow, slow ? kSlowChunkSize : kChunkSize);
  // A condition that begins with a name test reads the stored names chunk
  // by chunk for what every passing name holds (the walk's helpers share
  // the scan).
  TNameTest nameTest;
  if (const auto* fast = dynamic_cast<const TBaseExpression*>(expression.get());
      !fUseNormalizedName && fast && fast->GetNameTest(nameTest))
    for (size_t p = 0; p < chunks.PartCount(); ++p)
      chunks.SetNameScan(p, detail::TNameScan::Create(chunks.PartSnapshot(p),
                                                      detail::TNameRequirement::Of(nameTest)));
  // More chunks than expected (a table that grew since): more helpers.
  AddHelpers(pChunks, chunks.ChunkCount(), pExpression);
  chunks.Publish();
  if (!SearchChunks(chunks, expression))
    return false;
  // Helpers may still evaluate the chunks they took; the snapshot is listed
  // once they are done (a change applied after it must find its rows).
  return chunks.WaitAllFinished([this] { return Stopped(); });
}

bool TMftBaseSearchWorkItem::SearchItems(const std::vector<TMftItemData>& pItems) {
  if (pItems.empty())
    return true;
  std::shared_ptr<TMftItemDataWrapper> wrapper = CreateWrapper();
  TMftResultBatchBuilder batch(fRoot, fRowsRoot);
  for (size_t i = pItems.size(); i-- > 0;) {
    const TMftItemData& item = pItems[i];
    if (item.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber == kRootFolderRecordNumber)
      continue;
    wrapper->Assign(item);
    if (EvaluateItem(*wrapper, *fExpression, fMatcher))
      batch.Add(item);
    else if (Stopped())
      return false; // nothing of this batch is added
  }
  if (Stopped())
    return false;
  AddResults(batch);
  return true;
}

// ---------------------------------------------------------------------------
// TVirtualMftSearchWorkItem

namespace {
std::shared_ptr<IMultiExpression> BuildRootExpression(const std::shared_ptr<IMftSearch>& pSearch,
                                                      const std::shared_ptr<IMftRoot>& pRoot) {
  if (!pSearch)
    throw EArgumentNilException("pSearch");
  std::shared_ptr<IMftSearchOptions> options = pSearch->GetSearchOptions();
  if (!options)
    throw EArgumentNilException("pSearch.GetSearchOptions");
  std::shared_ptr<IMultiExpression> expression =
      TMftBaseSearchWorkItem::GetRootExpression(*options, NotNull(pRoot)->GetPath());
  // Slow columns: the file lists are spread over the pool in small pieces.
  if (TBaseSearchWorkItem::ContainsMetaDataExpression(
          expression, TBaseSearchWorkItem::MultiThreadingColumns(), false))
    options->IncludeFlags(TSearchFlags{TSearchFlag::MultiThreading});
  return expression;
}
} // namespace

TVirtualMftSearchWorkItem::TVirtualMftSearchWorkItem(std::shared_ptr<IMftSearch> pSearch,
                                                     std::shared_ptr<IMftRoot> pRoot)
    : TMftBaseSearchWorkItem(pSearch, pRoot, BuildRootExpression(pSearch, pRoot)),
      fFollower(std::make_shared<TMftRootFollower>(fSearch, fMftRoot, fExpression,
                                                   CancellationTokenOf())) {
  const std::shared_ptr<IMftSearchOptions> options = fSearch->GetSearchOptions();
  if (GetLocationsToWalk(*options, fMftRoot->GetPath(), fWalkLocations, fWalkDirectOnly)) {
    std::shared_ptr<TExpressionAnd> walk = RootConditions(*options);
    walk->Flatten(true);
    fWalkExpression = std::move(walk);
  }
}

TVirtualMftSearchWorkItem::~TVirtualMftSearchWorkItem() = default;

void TVirtualMftSearchWorkItem::DoWork() {
  // However DoWork ends before the run's walk is complete (cancelled,
  // raising, no tables), the follower is let go: it would never be armed.
  struct TEnd {
    TVirtualMftSearchWorkItem& Item;
    bool Following = false;
    ~TEnd() {
      try {
        if (!Following)
          Item.fFollower->Dispose();
        Item.ReportEvaluationErrors();
      } catch (...) {
        HandleApplicationException(std::current_exception(), "Search: ending a root's search");
      }
    }
  } end{*this};
  if (Stopped())
    return;
  // Read through the search, which keeps what this run read: a fill of the
  // root that ends after this read and leaves other tables runs it again.
  const TRunTables read = fSearch->ReadRunTables(CancellationTokenOf(), *fMftRoot);
  const std::shared_ptr<IFileDictionary>& files = read.Files;
  const std::shared_ptr<IFolderDictionary>& folders = read.Folders;
  if (!files || !folders)
    return;
  std::shared_ptr<IMftSearchOptions> options = fSearch->GetSearchOptions();
  const TSearchFlags flags = options ? options->GetFlags() : TSearchFlags{};
  const bool filling = read.Filling;
  // The follower keeps this run's results current until the run ends; the
  // search lets it go then.
  fSearch->AddRunFollower(CancellationTokenOf(), fFollower);

  // Once the tree is complete, a search of folders below the root costs
  // those folders.
  if (!filling && fWalkExpression) {
    if (!SearchLocations(*files, *folders, flags))
      return;
  } else {
    // Subscribed before each snapshot: a change is in the snapshot (its
    // sequence at or below the snapshot's) or reaches the follower. The
    // folder table comes first, also when no folder is listed: a folder
    // moved while the files are evaluated makes them be evaluated again.
    const std::shared_ptr<ICancellationIndicator>& token = CancellationTokenOf();
    const bool withFolders = flags.Contains(TSearchFlag::IncludeFolders);
    // Entries without a path (their parent chain does not reach the root
    // folder) are left out, as the listing leaves them out: the root decided
    // which once, so a sound volume pays nothing here and no entry pays.
    // While the root fills, its parents are still arriving.
    const std::shared_ptr<const TIndexReachability> reachability =
        filling ? nullptr : fMftRoot->GetReachability();
    auto reachable = [&](TEntrySnapshotPtr pSnapshot) {
      return reachability ? reachability->Reachable(pSnapshot) : pSnapshot;
    };
    fFollower->SnapshotsFiltered(reachability);
    fFollower->Follow(folders->GetItemDataObservable(), true, withFolders);
    if (!withFolders)
      fFollower->SnapshotTaken(true, folders->GetSequence());
    // Both snapshots first, then one walk over them: the folders' chunks
    // follow the files' on the same helpers, which are queued before the
    // snapshots so that their threads start while the tables are copied.
    TSnapshotToSearch snapshots[2];
    const size_t expected =
        (flags.Contains(TSearchFlag::Includefiles) ? static_cast<size_t>(files->FileCount()) : 0) +
        (withFolders ? folders->GetCount() : 0);
    const std::shared_ptr<detail::TEntryChunks> walk = BeginWalk(expected, nullptr);
    struct TLetGo {
      detail::TEntryChunks& Chunks;
      ~TLetGo() { Chunks.Publish(); }
    } letGo{*walk};
    if (flags.Contains(TSearchFlag::Includefiles)) {
      fFollower->Follow(files->GetItemDataObservable(), false, true);
      TEntrySnapshotPtr snapshot = files->CollectListsForWalk(nullptr, token);
      fSearch->KeepWalkSnapshot(files, snapshot);
      fFollower->SnapshotTaken(false, snapshot->GetSequence());
      snapshots[0] = {reachable(std::move(snapshot)), false};
    }
    if (Stopped())
      return;
    if (withFolders) {
      TEntrySnapshotPtr snapshot = folders->CollectFolders(nullptr, token);
      fFollower->SnapshotTaken(true, snapshot->GetSequence());
      snapshots[1] = {reachable(std::move(snapshot)), true};
    }
    if (Stopped() || !FinishWalk(walk, snapshots, nullptr))
      return;
  }
  // What the snapshots hold is listed: changes after them apply from now on,
  // in 500 ms batches on the pool.
  fFollower->Arm();
  // The run lasts while the root fills.
  while (filling && IsFilling(*fMftRoot) && !Stopped())
    std::this_thread::sleep_for(kFillPollInterval);
  if (Stopped())
    return;
  // What the fill added and is still queued is part of this run's result.
  fFollower->ApplyPending(*this);
  end.Following = true;
}

bool TVirtualMftSearchWorkItem::ResolveLocation(IFolderDictionary& pFolders,
                                                const std::string& pLocation,
                                                int64_t& pRecord) const {
  pRecord = kRootFolderRecordNumber;
  const std::string rootPath = fMftRoot->GetPath();
  if (SamePath(pLocation, rootPath))
    return true;
  if (DepthBelowLocation(pLocation, rootPath) == 0)
    return false;
  // The names after the root path, each a sub-folder of the one before.
  std::string_view root = rootPath;
  while (root.size() > 1 && root.back() == '/')
    root.remove_suffix(1);
  std::string_view rest = std::string_view(pLocation).substr(root.size());
  while (!rest.empty()) {
    const size_t end = rest.find('/');
    const std::string_view name = rest.substr(0, end);
    if (!name.empty() && !pFolders.TryGetSubFolder(pRecord, name, pRecord))
      return false;
    if (end == std::string_view::npos)
      break;
    rest.remove_prefix(end + 1);
  }
  return true;
}

bool TVirtualMftSearchWorkItem::SearchLocations(IFileDictionary& pFiles,
                                                IFolderDictionary& pFolders, TSearchFlags pFlags) {
  const bool withFiles = pFlags.Contains(TSearchFlag::Includefiles);
  const bool withFolders = pFlags.Contains(TSearchFlag::IncludeFolders);
  // Subscribed before the snapshots; the folder table also for its moves.
  fFollower->Follow(pFolders.GetItemDataObservable(), true, withFolders);
  if (withFiles)
    fFollower->Follow(pFiles.GetItemDataObservable(), false, true);
  std::vector<int64_t> selected;
  for (const std::string& location : fWalkLocations) {
    int64_t record = -1;
    if (ResolveLocation(pFolders, location, record))
      selected.push_back(record);
  }
  if (selected.empty() || Stopped()) {
    // No selected folder is in the index (yet): every change is new.
    fFollower->SnapshotTaken(true, pFolders.GetSequence(), {});
    if (withFiles)
      fFollower->SnapshotTaken(false, pFiles.GetSequence(), {});
    return !Stopped();
  }
  const std::shared_ptr<ICancellationIndicator>& token = CancellationTokenOf();
  const TEntrySnapshotPtr subFolders = pFolders.CollectSubFolders(selected, fWalkDirectOnly, token);
  // The folders whose lists are walked: the selected ones and, below them,
  // every folder found. The two snapshots hold those folders' entries only:
  // a folder made (and filled) between them is not among them, and what
  // the tables add to it reaches the follower as new.
  std::vector<int64_t> listed = selected;
  if (!fWalkDirectOnly) {
    const TEntryList found = subFolders->GetAll();
    listed.reserve(listed.size() + found.size());
    for (size_t i = 0; i < found.size(); ++i)
      listed.push_back(found.GetEntry(i).MftRecordNumber);
  }
  fFollower->SnapshotTaken(true, subFolders->GetSequence(), listed);
  if (withFiles) {
    const TEntrySnapshotPtr lists = pFiles.CollectFolderLists(listed, token);
    fFollower->SnapshotTaken(false, lists->GetSequence(), listed);
    if (Stopped() || !SearchSnapshot(lists, false, fWalkExpression))
      return false;
  }
  if (Stopped())
    return false;
  if (withFolders)
    return !Stopped() && SearchSnapshot(subFolders, true, fWalkExpression);
  return true;
}

void TVirtualMftSearchWorkItem::UpdateElement(const TMftItemData& pValue,
                                              TElementOperation pOperation) {
  fFollower->UpdateElement(pValue, pOperation);
}

void TVirtualMftSearchWorkItem::UpdateElementInSequence(const TMftItemData& pValue,
                                                        TElementOperation pOperation,
                                                        uint64_t pSequence) {
  fFollower->UpdateElementInSequence(pValue, pOperation, pSequence);
}

void TVirtualMftSearchWorkItem::ReportRootScanErrors() {
  // What the fill could not read (a sub-folder it could not open, records
  // it could not parse) is missing from every search of the root: the
  // search says so, each entry once however often it runs.
  try {
    const std::vector<std::shared_ptr<IHierarchicalObject>> rootErrors = fMftRoot->GetScanErrors();
    if (rootErrors.empty())
      return;
    if (std::shared_ptr<ISearch> search = fSearch->AsSearch())
      if (std::shared_ptr<TResultList> errors = search->GetErrorList())
        for (const std::shared_ptr<IHierarchicalObject>& error : rootErrors)
          if (!errors->Contains(error))
            errors->Add(error);
  } catch (...) {
    HandleApplicationException(std::current_exception(),
                               "Search: reporting the root's scan errors");
  }
}

void TVirtualMftSearchWorkItem::WorkDone() {
  TMftBaseSearchWorkItem::WorkDone();
  ReportRootScanErrors();
  if (fSearch->GetSearchedItemsCount() != 0)
    return;
  const std::string path = fRoot->GetPath();
  if (RootLocationExists(path))
    return;
  try {
    if (std::shared_ptr<ISearch> search = fSearch->AsSearch())
      if (std::shared_ptr<TResultList> errors = search->GetErrorList())
        errors->Add(THierarchicalBaseDummy::Create(path, path, fRoot));
  } catch (...) {
    HandleApplicationException(std::current_exception(), "Search: reporting a missing root");
  }
}

// ---------------------------------------------------------------------------
// TMftSearchWorkItem

TMftSearchWorkItem::TMftSearchWorkItem(std::shared_ptr<IMftSearch> pSearch,
                                       std::shared_ptr<IMftRoot> pRoot)
    : TVirtualMftSearchWorkItem(std::move(pSearch), std::move(pRoot)) {}

TMftSearchWorkItem::~TMftSearchWorkItem() = default;

// ---------------------------------------------------------------------------
// TMftFileListSearchWorkItem

TMftFileListSearchWorkItem::TMftFileListSearchWorkItem(
    std::shared_ptr<IMftSearch> pSearch, std::shared_ptr<IMftRoot> pRoot,
    std::vector<TMftItemData> pFiles, std::shared_ptr<IMultiExpression> pExpression)
    : TMftBaseSearchWorkItem(std::move(pSearch), std::move(pRoot), std::move(pExpression)),
      fFiles(std::move(pFiles)) {}

namespace {
std::shared_ptr<ICancellationIndicator>
RunTokenOr(const std::shared_ptr<IMftSearch>& pSearch,
           std::shared_ptr<ICancellationIndicator> pRunToken) {
  return pRunToken ? std::move(pRunToken) : TokenOf(pSearch);
}
} // namespace

TMftFileListSearchWorkItem::TMftFileListSearchWorkItem(
    std::shared_ptr<IMftSearch> pSearch, std::shared_ptr<IMftRoot> pRoot,
    std::shared_ptr<detail::TEntryChunks> pChunks, std::shared_ptr<IMultiExpression> pExpression,
    std::shared_ptr<ICancellationIndicator> pRunToken)
    : TMftBaseSearchWorkItem(pSearch, std::move(pRoot), std::move(pExpression),
                             RunTokenOr(pSearch, std::move(pRunToken))),
      fChunks(std::move(pChunks)) {}

TMftFileListSearchWorkItem::TMftFileListSearchWorkItem(
    std::shared_ptr<IMftSearch> pSearch, std::shared_ptr<IMftRoot> pRoot,
    const TEntrySnapshotPtr& pSnapshot, bool pFolders,
    std::shared_ptr<IMultiExpression> pExpression)
    : TMftFileListSearchWorkItem(
          std::move(pSearch), std::move(pRoot),
          std::make_shared<detail::TEntryChunks>(pSnapshot, pFolders, false, kChunkSize),
          std::move(pExpression)) {}

TMftFileListSearchWorkItem::TMftFileListSearchWorkItem(
    std::shared_ptr<IMftSearch> pSearch, std::shared_ptr<IMftRoot> pRoot,
    std::shared_ptr<TMftRootFollower> pFollower, std::shared_ptr<IMultiExpression> pExpression)
    : TMftBaseSearchWorkItem(std::move(pSearch), std::move(pRoot), std::move(pExpression),
                             pFollower ? pFollower->GetRunToken() : nullptr),
      fFollower(std::move(pFollower)) {}

TMftFileListSearchWorkItem::~TMftFileListSearchWorkItem() = default;

void TMftFileListSearchWorkItem::DoWork() {
  if (Stopped())
    return;
  if (fFollower)
    fFollower->ApplyPending(*this);
  else if (fChunks)
    SearchChunks(*fChunks);
  else
    SearchItems(fFiles);
  ReportEvaluationErrors();
}

} // namespace norvane
