// The index search work items: the choice per root, the per-root and path
// conditions, the walk of the table snapshots in chunks over the search's
// pool (the whole tables, or the trees of the selected folders), and the
// live following of a fill (sequence numbers against the snapshot, so an
// addition is evaluated exactly once).
#include "search/SearchWorkItems.h"

#include "concurrency/GenericsEnumerator.h"
#include "concurrency/ThreadUtils.h"
#include "concurrency/ThreadingPool.h"
#include "foundation/IODirectory.h"
#include "foundation/PathRules.h"
#include "foundation/PathUtils.h"
#include "model/HierarchicalObject.h"
#include "model/search/Lists.h"
#include "ntfs/MftFileSystemData.h"
#include "ntfs/MftResultItems.h"
#include "ntfs/NtfsInterfaces.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "search/Expressions.h"
#include "search/ExpressionsColumns.h"
#include "search/ExpressionsValues.h"
#include "search/MftItemDataWrapper.h"
#include "search/RemoteSearchWorkItems.h"
#include "search/SearchOptions.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/PatternLists.h"
#include "shell/ColumnCatalogue.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <thread>

namespace norvane {

namespace detail {

/// The entries of one table snapshot cut into chunks that several threads
/// take one at a time (the work item itself and its helpers on the pool),
/// so the walk is spread over the pool without any thread waiting for
/// another. Thread-safe: the cursor is atomic, the chunks are fixed.
class TEntryChunks {
public:
  struct TChunk {
    size_t List = 0; // index into fLists
    size_t Begin = 0;
    size_t End = 0;
  };

  /// pPerList: one chunk per list (lists longer than pChunkSize split),
  /// for conditions that are slow per item; else the whole snapshot as one
  /// run cut every pChunkSize entries.
  TEntryChunks(const TEntrySnapshotPtr& pSnapshot, bool pFolders, bool pPerList, size_t pChunkSize)
      : fFolders(pFolders) {
    auto cut = [&](TEntryList pList) {
      const size_t index = fLists.size();
      const size_t size = pList.size();
      fLists.push_back(std::move(pList));
      for (size_t begin = 0; begin < size; begin += pChunkSize)
        fChunks.push_back(TChunk{index, begin, std::min(size, begin + pChunkSize)});
    };
    if (pPerList) {
      for (size_t i = 0; i < pSnapshot->GetListCount(); ++i)
        cut(pSnapshot->GetList(i));
    } else {
      cut(pSnapshot->GetAll());
    }
  }

  /// The next chunk not yet taken; false when all are taken.
  bool Next(const TEntryList*& pList, size_t& pBegin, size_t& pEnd) {
    const size_t index = fNext.fetch_add(1, std::memory_order_relaxed);
    if (index >= fChunks.size())
      return false;
    const TChunk& chunk = fChunks[index];
    pList = &fLists[chunk.List];
    pBegin = chunk.Begin;
    pEnd = chunk.End;
    return true;
  }

  size_t ChunkCount() const noexcept { return fChunks.size(); }
  bool Folders() const noexcept { return fFolders; }

private:
  const bool fFolders;
  std::vector<TEntryList> fLists;
  std::vector<TChunk> fChunks;
  std::atomic<size_t> fNext{0};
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
/// Cancellation is looked at every this many entries in the hot loops.
constexpr size_t kCheckInterval = 64;
/// How often a work item looks whether its root's fill has ended.
constexpr auto kFillPollInterval = std::chrono::milliseconds(5);
/// The quiet period between two evaluations of a volume fill's additions.
constexpr int kUpdateInterval = 500;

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
  try {
    // The node base answers without handing out a result object.
    return (pFast ? pFast->MatchValue(pItem) : pExpression.Matches(pItem)->Value()) ==
           TMatchResultValue::Match;
  } catch (const std::exception& error) {
    NoteEvaluationError(error.what());
  } catch (...) {
    NoteEvaluationError(DescribeException(std::current_exception()));
  }
  return false;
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
          fSearch->GetSearchOptions()->GetFlags().Contains(TSearchFlag::MatchNormalizedText)) {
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

void TMftBaseSearchWorkItem::AddResults(std::vector<std::shared_ptr<IHierarchicalObject>>& pBatch) {
  if (pBatch.empty())
    return;
  try {
    std::shared_ptr<TResultList> list = fSearch->GetMainResultList();
    // The program's list takes the batch as it is; any other list through
    // its enumerator.
    if (auto results = std::dynamic_pointer_cast<TSearchResultList>(list))
      results->AddBatch(std::move(pBatch));
    else
      list->AddRange(
          TDeletionSafeEnumerator<std::shared_ptr<IHierarchicalObject>>::Create(std::move(pBatch)));
  } catch (...) {
    // The batch is dropped; the matches of other batches stay listed.
    HandleApplicationException(std::current_exception(), "Search: adding matches");
  }
  pBatch.clear();
}

bool TMftBaseSearchWorkItem::SearchEntries(const TEntryList& pList, size_t pBegin, size_t pEnd,
                                           bool pFolders, TMftItemDataWrapper& pWrapper,
                                           const IExpression& pExpression,
                                           const TBaseExpression* pFast) {
  if (pBegin >= pEnd)
    return true;
  // Counted up front, in one burst: the counter is shared by every thread of
  // the search, and the search's "nothing examined" test must see this
  // chunk even while it is still being evaluated.
  fSearch->AddSearchedItemsCount(static_cast<int32_t>(pEnd - pBegin));
  // The matches share one allocation: no heap object per match.
  TMftResultBatchBuilder batch(fRoot);
  size_t checked = 0;
  for (size_t i = pEnd; i-- > pBegin;) {
    if (++checked % kCheckInterval == 0 && Stopped())
      return false; // the batch of this run is dropped
    pList.Prefetch(i >= 8 ? i - 8 : pEnd);
    // Decoded up to the name; a name condition reads no other field.
    pWrapper.Assign(pList, i, pFolders);
    if (!MatchesSafely(pWrapper, pExpression, pFast))
      continue;
    const TMftEntryView& view = pWrapper.GetEntryView();
    // The root folder is the volume itself, not something in it.
    if (view.MftRecordNumber != kRootFolderRecordNumber)
      batch.Add(view);
  }
  if (Stopped())
    return false;
  std::vector<std::shared_ptr<IHierarchicalObject>> items = batch.Finish();
  AddResults(items);
  return true;
}

bool TMftBaseSearchWorkItem::SearchChunks(detail::TEntryChunks& pChunks,
                                          const std::shared_ptr<IMultiExpression>& pExpression) {
  const std::shared_ptr<IMultiExpression>& expression = pExpression ? pExpression : fExpression;
  const auto* fast = dynamic_cast<const TBaseExpression*>(expression.get());
  std::shared_ptr<TMftItemDataWrapper> wrapper = CreateWrapper();
  const TEntryList* list = nullptr;
  size_t begin = 0;
  size_t end = 0;
  while (pChunks.Next(list, begin, end)) {
    if (Stopped() ||
        !SearchEntries(*list, begin, end, pChunks.Folders(), *wrapper, *expression, fast))
      return false;
  }
  return true;
}

bool TMftBaseSearchWorkItem::SearchSnapshot(const TEntrySnapshotPtr& pSnapshot, bool pFolders,
                                            const std::shared_ptr<IMultiExpression>& pExpression) {
  if (!pSnapshot || pSnapshot->GetEntryCount() == 0)
    return true;
  const std::shared_ptr<IMultiExpression>& expression = pExpression ? pExpression : fExpression;
  std::shared_ptr<IMftSearchOptions> options = fSearch->GetSearchOptions();
  const bool slow = options && options->GetFlags().Contains(TSearchFlag::MultiThreading);
  auto chunks = std::make_shared<detail::TEntryChunks>(pSnapshot, pFolders, slow && !pFolders,
                                                       slow ? kSlowChunkSize : kChunkSize);
  // Helpers on the pool take chunks beside this item; each ends when none is
  // left, so nobody waits for anybody.
  const size_t helpers =
      std::min<size_t>(chunks->ChunkCount() - 1,
                       std::max(1U, std::thread::hardware_concurrency()) - 1 + (slow ? 4 : 0));
  if (helpers > 0) {
    if (std::shared_ptr<TWorkerThreadPool> pool = fSearch->GetThreadPool()) {
      // A pool above its minimum adds one worker per 400 ms; the helpers
      // are wanted now, so the minimum covers them (each queued item then
      // brings its own worker).
      const int wanted = static_cast<int>(
          std::min<size_t>(helpers + 1, std::max(1U, std::thread::hardware_concurrency())));
      if (pool->MinWorkerThreads() < wanted)
        pool->SetMinWorkerThreads(wanted);
      try {
        for (size_t i = 0; i < helpers; ++i) {
          auto helper =
              std::make_shared<TMftFileListSearchWorkItem>(fSearch, fMftRoot, chunks, expression);
          helper->ShareEvaluationErrorReport(*this);
          pool->AddWorkItem(helper, TPriority::Normal);
        }
      } catch (const EInvalidOperation& error) {
        // The pool is ending (the search was discarded): this item still
        // walks every chunk, or stops at its next check.
        DebugLog(fmt::format("Search: no helpers for {}: {}", fRoot->GetPath(), error.what()));
      }
    }
  }
  return SearchChunks(*chunks, expression);
}

bool TMftBaseSearchWorkItem::SearchItems(const std::vector<TMftItemData>& pItems) {
  if (pItems.empty())
    return true;
  std::shared_ptr<TMftItemDataWrapper> wrapper = CreateWrapper();
  TMftResultBatchBuilder batch(fRoot);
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
  std::vector<std::shared_ptr<IHierarchicalObject>> items = batch.Finish();
  AddResults(items);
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
    : TMftBaseSearchWorkItem(pSearch, pRoot, BuildRootExpression(pSearch, pRoot)) {
  const std::shared_ptr<IMftSearchOptions> options = fSearch->GetSearchOptions();
  if (GetLocationsToWalk(*options, fMftRoot->GetPath(), fWalkLocations, fWalkDirectOnly)) {
    std::shared_ptr<TExpressionAnd> walk = RootConditions(*options);
    walk->Flatten(true);
    fWalkExpression = std::move(walk);
  }
}

TVirtualMftSearchWorkItem::~TVirtualMftSearchWorkItem() = default;

void TVirtualMftSearchWorkItem::DoWork() {
  if (Stopped())
    return;
  std::shared_ptr<IFileDictionary> files = fMftRoot->GetFiles();
  std::shared_ptr<IFolderDictionary> folders = fMftRoot->GetFolders();
  if (!files || !folders)
    return;
  std::shared_ptr<IMftSearchOptions> options = fSearch->GetSearchOptions();
  const TSearchFlags flags = options ? options->GetFlags() : TSearchFlags{};

  // Additions are followed only while the root fills; the snapshot and the
  // subscription are made under one hold of each table's lock.
  const bool observing = IsFilling(*fMftRoot);
  std::shared_ptr<IMftItemDataObserver> observer;
  if (observing) {
    BeforeObserving();
    observer = SharedSelf<IMftItemDataObserver>();
  }
  // However DoWork ends (done, cancelled, raising), the item stops
  // following the fill before it returns.
  struct TEndObserving {
    TVirtualMftSearchWorkItem& Item;
    bool Active;
    ~TEndObserving() {
      try {
        if (Active)
          Item.EndObserving();
        Item.ReportEvaluationErrors();
      } catch (...) {
        HandleApplicationException(std::current_exception(), "Search: ending a root's search");
      }
    }
  } endObserving{*this, observing};
  {
    std::lock_guard lock(fTablesLock);
    fFileTable = files;
    fFolderTable = folders;
  }

  // Once the tree is complete, a search of folders below the root costs
  // those folders.
  if (!observing && fWalkExpression) {
    SearchLocations(*files, *folders, flags);
    return;
  }
  const std::shared_ptr<ICancellationIndicator>& token = CancellationTokenOf();
  if (flags.Contains(TSearchFlag::Includefiles)) {
    TEntrySnapshotPtr snapshot = files->CollectLists(observer, token);
    if (observing)
      SnapshotTaken(fFiles, snapshot->GetSequence());
    if (Stopped() || !SearchSnapshot(snapshot, false))
      return;
  }
  if (Stopped())
    return;
  if (flags.Contains(TSearchFlag::IncludeFolders)) {
    TEntrySnapshotPtr snapshot = folders->CollectFolders(observer, token);
    if (observing)
      SnapshotTaken(fFolders, snapshot->GetSequence());
    if (Stopped() || !SearchSnapshot(snapshot, true))
      return;
  }
  // Entries the fill still adds are evaluated as they come.
  while (observing && IsFilling(*fMftRoot) && !Stopped())
    std::this_thread::sleep_for(kFillPollInterval);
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
  std::vector<int64_t> selected;
  for (const std::string& location : fWalkLocations) {
    int64_t record = -1;
    if (ResolveLocation(pFolders, location, record))
      selected.push_back(record);
  }
  if (selected.empty() || Stopped())
    return !Stopped();
  const std::shared_ptr<ICancellationIndicator>& token = CancellationTokenOf();
  const TEntrySnapshotPtr subFolders = pFolders.CollectSubFolders(selected, fWalkDirectOnly, token);
  if (pFlags.Contains(TSearchFlag::Includefiles)) {
    // The files of the selected folders and, below them, of every folder
    // found.
    std::vector<int64_t> listed = selected;
    if (!fWalkDirectOnly) {
      const TEntryList found = subFolders->GetAll();
      listed.reserve(listed.size() + found.size());
      for (size_t i = 0; i < found.size(); ++i)
        listed.push_back(found.GetEntry(i).MftRecordNumber);
    }
    const TEntrySnapshotPtr lists = pFiles.CollectFolderLists(listed, token);
    if (Stopped() || !SearchSnapshot(lists, false, fWalkExpression))
      return false;
  }
  if (Stopped())
    return false;
  if (pFlags.Contains(TSearchFlag::IncludeFolders))
    return !Stopped() && SearchSnapshot(subFolders, true, fWalkExpression);
  return true;
}

void TVirtualMftSearchWorkItem::EndObserving() {
  std::shared_ptr<IMftItemDataObserver> self = SharedSelf<IMftItemDataObserver>();
  std::shared_ptr<IFileDictionary> files;
  std::shared_ptr<IFolderDictionary> folders;
  {
    std::lock_guard lock(fTablesLock);
    files = std::exchange(fFileTable, nullptr);
    folders = std::exchange(fFolderTable, nullptr);
  }
  try {
    if (files)
      files->GetItemDataObservable()->Unsubscribe(self);
    if (folders)
      folders->GetItemDataObservable()->Unsubscribe(self);
  } catch (...) {
    HandleApplicationException(std::current_exception(), "Search: ending the following of a fill");
  }
  // A notification already under way finishes before the gate closes; none
  // is handled afterwards, so nothing reaches the results after this item.
  {
    TWriteLock gate(fGate);
    fClosed = true;
  }
  ObservingEnded();
}

void TVirtualMftSearchWorkItem::SnapshotTaken(TFollowedTable& pTable, uint64_t pSequence) {
  std::vector<std::pair<TMftItemData, uint64_t>> pending;
  {
    std::lock_guard lock(pTable.PendingLock);
    pTable.SnapshotSequence.store(pSequence, std::memory_order_release);
    pending.swap(pTable.Pending);
  }
  // What arrived while the snapshot was being taken, newer than it.
  TReadLock gate(fGate);
  if (fClosed)
    return;
  for (const auto& [item, sequence] : pending)
    if (sequence > pSequence && !Stopped())
      ItemNotification(item);
}

void TVirtualMftSearchWorkItem::UpdateElement(const TMftItemData& pValue,
                                              TElementOperation pOperation) {
  // Without a number the addition cannot be placed against the snapshot;
  // treat it as newer (the tables always send numbers).
  UpdateElementInSequence(pValue, pOperation, TFollowedTable::kUnknown - 1);
}

void TVirtualMftSearchWorkItem::UpdateElementInSequence(const TMftItemData& pValue,
                                                        TElementOperation pOperation,
                                                        uint64_t pSequence) {
  if (pOperation != TElementOperation::tvoAdd)
    return;
  if (pValue.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber == kRootFolderRecordNumber)
    return;
  TFollowedTable& table = pValue.Isfolder() ? fFolders : fFiles;
  TReadLock gate(fGate);
  if (fClosed)
    return;
  uint64_t known = table.SnapshotSequence.load(std::memory_order_acquire);
  if (known == TFollowedTable::kUnknown) {
    std::lock_guard lock(table.PendingLock);
    known = table.SnapshotSequence.load(std::memory_order_acquire);
    if (known == TFollowedTable::kUnknown) {
      // The snapshot is still being taken: sorted out when it is.
      table.Pending.emplace_back(pValue, pSequence);
      return;
    }
  }
  if (pSequence <= known)
    return; // the snapshot holds it already
  if (Stopped())
    return;
  ItemNotification(pValue);
}

void TVirtualMftSearchWorkItem::ItemNotification(const TMftItemData& pItem) {
  // Evaluated at once, on the filling thread.
  std::shared_ptr<TMftItemDataWrapper> wrapper = CreateWrapper();
  TMftItemData item = pItem;
  if (item.Isfolder()) {
    item.MftFileSizeData = TMftFileSizeData{};
    item.NumberOfHardlinks = 1;
  }
  wrapper->Assign(item);
  if (EvaluateItem(*wrapper, *fExpression, fMatcher)) {
    std::vector<std::shared_ptr<IHierarchicalObject>> batch{
        TMftFileSystemData::Create(fRoot, item)};
    AddResults(batch);
  }
}

void TVirtualMftSearchWorkItem::WorkDone() {
  TMftBaseSearchWorkItem::WorkDone();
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
    : TVirtualMftSearchWorkItem(std::move(pSearch), std::move(pRoot)),
      fUpdateQueue(std::make_shared<TUpdateQueue<TMftItemData>>()) {}

TMftSearchWorkItem::~TMftSearchWorkItem() {
  fUpdateQueue->Clear();
  if (const std::shared_ptr<TUpdateAggregator>& aggregator = fUpdateAggregator)
    aggregator->Dispose();
}

void TMftSearchWorkItem::BeforeObserving() {
  // The aggregator's runs reach this item weakly: a queued run of an item
  // that has gone does nothing.
  std::weak_ptr<TMftSearchWorkItem> weakSelf =
      std::dynamic_pointer_cast<TMftSearchWorkItem>(SharedSelf<TBasicWorkItem>());
  auto aggregator = std::make_shared<TUpdateAggregator>(
      [weakSelf] {
        if (std::shared_ptr<TMftSearchWorkItem> self = weakSelf.lock())
          self->ProcessQueue();
      },
      true, kUpdateInterval, true);
  fUpdateAggregator = std::move(aggregator);
}

void TMftSearchWorkItem::ItemNotification(const TMftItemData& pItem) {
  // The fill thread only queues; the evaluation runs on the search's pool.
  fUpdateQueue->Add(TElementOperation::tvoAdd, pItem);
  if (const std::shared_ptr<TUpdateAggregator>& aggregator = fUpdateAggregator)
    aggregator->Execute();
}

std::vector<TMftItemData> TMftSearchWorkItem::TakeQueued() {
  return fUpdateQueue->ExtractUpdates().ExtractItems(TElementOperation::tvoAdd);
}

void TMftSearchWorkItem::ProcessQueue() {
  if (IsApplicationTerminated())
    return;
  // Under the gate: once this item stopped following the fill, the rest of
  // the queue is its own to evaluate, and no file-list item is queued after
  // it ended (the search would count itself finished too early).
  TReadLock gate(fGate);
  if (fClosed || Stopped())
    return;
  std::vector<TMftItemData> items = TakeQueued();
  if (items.empty())
    return;
  if (std::shared_ptr<TWorkerThreadPool> pool = fSearch->GetThreadPool()) {
    auto batch = std::make_shared<TMftFileListSearchWorkItem>(fSearch, fMftRoot, std::move(items),
                                                              fExpression);
    batch->ShareEvaluationErrorReport(*this);
    pool->AddWorkItem(batch, TPriority::Normal);
  }
}

void TMftSearchWorkItem::ObservingEnded() {
  if (const std::shared_ptr<TUpdateAggregator>& aggregator = fUpdateAggregator)
    aggregator->Dispose();
  if (Stopped()) {
    fUpdateQueue->Clear();
    return;
  }
  SearchItems(TakeQueued());
}

void TMftSearchWorkItem::WorkDone() {
  TVirtualMftSearchWorkItem::WorkDone();
  if (CheckCanceled())
    fUpdateQueue->Clear();
  if (const std::shared_ptr<TUpdateAggregator>& aggregator = fUpdateAggregator)
    aggregator->Dispose();
}

// ---------------------------------------------------------------------------
// TMftFileListSearchWorkItem

TMftFileListSearchWorkItem::TMftFileListSearchWorkItem(
    std::shared_ptr<IMftSearch> pSearch, std::shared_ptr<IMftRoot> pRoot,
    std::vector<TMftItemData> pFiles, std::shared_ptr<IMultiExpression> pExpression)
    : TMftBaseSearchWorkItem(std::move(pSearch), std::move(pRoot), std::move(pExpression)),
      fFiles(std::move(pFiles)) {}

TMftFileListSearchWorkItem::TMftFileListSearchWorkItem(
    std::shared_ptr<IMftSearch> pSearch, std::shared_ptr<IMftRoot> pRoot,
    std::shared_ptr<detail::TEntryChunks> pChunks, std::shared_ptr<IMultiExpression> pExpression)
    : TMftBaseSearchWorkItem(std::move(pSearch), std::move(pRoot), std::move(pExpression)),
      fChunks(std::move(pChunks)) {}

TMftFileListSearchWorkItem::TMftFileListSearchWorkItem(
    std::shared_ptr<IMftSearch> pSearch, std::shared_ptr<IMftRoot> pRoot,
    const TEntrySnapshotPtr& pSnapshot, bool pFolders,
    std::shared_ptr<IMultiExpression> pExpression)
    : TMftFileListSearchWorkItem(
          std::move(pSearch), std::move(pRoot),
          std::make_shared<detail::TEntryChunks>(pSnapshot, pFolders, false, kChunkSize),
          std::move(pExpression)) {}

TMftFileListSearchWorkItem::~TMftFileListSearchWorkItem() = default;

void TMftFileListSearchWorkItem::DoWork() {
  if (Stopped())
    return;
  if (fChunks)
    SearchChunks(*fChunks);
  else
    SearchItems(fFiles);
  ReportEvaluationErrors();
}

} // namespace norvane
