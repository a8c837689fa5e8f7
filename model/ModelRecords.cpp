// The item model's records and helpers (see ModelRecords.h).
#include "model/ModelRecords.h"

#include "concurrency/Core.h"
#include "foundation/Exceptions.h"
#include "model/metadata/SizeFormats.h"
#include "platform/Exceptions.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>

namespace norvane {

namespace {

// Decides which items a recursion level lets through, counts files and folders per root, builds
// the option records of exports and summaries, maps media to names and file filters, and edits
// arrays of items. The export factories are layered: chart, unattended and list options start from
// TExportOptions::Create, which itself starts from TExportSettings::Create, and then overwrite
// single fields. The map of counters is guarded by a reader-writer lock, whereas the counters in
// it are atomic and are added to outside that lock. Depth limits are compared with the value
// below, which stands for no limit both in ShouldInclude and in IsAncestorWithinLevels.
constexpr int64_t cUnlimitedLevel = 2147483647;

/// Asks the level's view; a level with view restrictions but no view is a
/// caller's mistake that must not pass silently.
bool HasState(const TRecursionLevel& pLevel, IMetaDataFormatter& pNode, TViewState pState) {
  // Tested only when a restriction is set and the item has passed the earlier tests, so a level
  // without restrictions needs no view, and a missing view goes unreported for items that were
  // refused before.
  if (!pLevel.QueryablePresenter)
    throw EInvalidOperation(
        "A recursion level restricted to selected, checked, initialised or expanded items "
        "needs the view to ask");
  return pLevel.QueryablePresenter->HasViewState(pNode, pState);
}

} // namespace

// --- TRecursionLevelHelper ----------------------------------------------------

bool TRecursionLevelHelper::ShouldInclude(const TRecursionLevel& pLevel,
                                          const std::shared_ptr<IMetaDataFormatter>& pData,
                                          bool pForEnumeration) {
  if (!pData)
    throw EArgumentNilException("pData");
  // The object supplies the kind, the element the folder state and the parent. Data that is
  // neither skips the removal and kind tests and is judged by its values and view states alone.
  auto object = std::dynamic_pointer_cast<IHierarchicalObject>(pData);
  auto element = std::dynamic_pointer_cast<IHierarchicalElement>(pData);
  if (object) {
    // Stands outside the pForEnumeration condition, so an item being removed is refused for
    // walking as well as for showing.
    if (element && element->GetFolderState().Contains(TFolderState::fsRemoving))
      return false;
    if (!pForEnumeration && !pLevel.HierarchicalObjectTypes.Contains(object->GetObjectType()))
      return false;
  }

  // The depth column is an upper limit, whereas any other column is a lower limit, hence the
  // opposite comparisons in the two branches.
  if (pLevel.MetaData == MetaDataColumn(cDirLevelColumnNumber)) {
    // The unlimited level never reads the depth, so an item without a depth passes here and fails
    // only under a finite limit.
    if (std::llround(pLevel.Value) != cUnlimitedLevel) {
      const int64_t depth = pData->GetPlainValue(pLevel.MetaData);
      // With Value 2, depth 2 passes and depth 3 fails. The missing depth is tested by itself so
      // that its marker is not compared as a number, and the negated comparison makes a
      // not-a-number limit fail here too.
      if (depth == cNoPlainValue || !(pLevel.Value >= static_cast<double>(depth)))
        return false;
    }
  } else {
    const int64_t value = pData->GetPlainValue(pLevel.MetaData);
    // A not-a-number limit fails every comparison, as it should.
    if (!(static_cast<double>(value) >= pLevel.Value))
      return false;
  }

  // A limit of zero or less switches the size filter off. With a limit of 1000, a value of 999 is
  // refused and 1000 passes.
  if (pLevel.FilterSmallerThan > 0 &&
      pData->GetPlainValue(pLevel.FilterSmallerThanMetaData) < pLevel.FilterSmallerThan)
    return false;

  // The view is asked only for ms_Selected and ms_Checked; another mark state, such as ms_All,
  // adds no restriction.
  if (pLevel.MarkState == TMarkState::ms_Selected &&
      !HasState(pLevel, *pData, TViewState::vsSelected))
    return false;
  if (pLevel.MarkState == TMarkState::ms_Checked &&
      !HasState(pLevel, *pData, TViewState::vsChecked))
    return false;
  if (pLevel.IncludeInitializedOnly && !HasState(pLevel, *pData, TViewState::vsInitialized))
    return false;
  // An item is shown when its parent is expanded, but walked into when it is expanded itself. For
  // a child B of a collapsed folder A, the test outside enumeration asks A and refuses B, while
  // during enumeration B's own state decides.
  if (pLevel.IncludeExpandedOnly) {
    std::shared_ptr<IMetaDataFormatter> node = pData;
    if (!pForEnumeration && element) {
      std::shared_ptr<IHierarchicalElement> parent = element->GetParent();
      // Leaves the whole method without asking the view. This works because the expanded test is
      // the last one; a test added after this block would be skipped for items without a parent.
      if (!parent)
        return true;
      node = parent;
    }
    if (!HasState(pLevel, *node, TViewState::vsExpanded))
      return false;
  }
  return true;
}

std::string TRecursionLevelHelper::ToString(const TRecursionLevel& pLevel,
                                            const TSizeFormat& pSizeFormat) {
  // llround rounds halves away from zero, so a level of 1023.5 is formatted as 1024.
  return TSizeFormatHelper::FormatSize(pSizeFormat, std::llround(pLevel.Value));
}

std::string TRecursionLevelHelper::ToString(const TRecursionLevel& pLevel) {
  return ToString(pLevel, TSizeFormat::Create(TSizeUnit::suAuto, 0, TIncludeUnit::iuAlways));
}

// --- TItemCountsByRoot --------------------------------------------------------

std::shared_ptr<TAtomicItemCount> TItemCountsByRoot::GetOrAdd(const std::string& pRootPath) {
  {
    // Workers asking for a known root share the read lock and do not hold each other up; only a
    // new root needs the write lock.
    TReadLock lock(fLock);
    auto found = fCounts.find(pRootPath);
    if (found != fCounts.end())
      return found->second;
  }
  // The read lock ended with its block, so the thread does not ask for the write lock while still
  // holding the other.
  TWriteLock lock(fLock);
  // Another worker may have made it between the two locks: keep the first.
  auto [position, inserted] = fCounts.try_emplace(pRootPath);
  // try_emplace leaves a null pointer under a new key. It is filled while the write lock is still
  // held, so that readers, which use the pointer without a null test, find a counter there.
  if (inserted)
    position->second = std::make_shared<TAtomicItemCount>();
  return position->second;
}

TItemCount TItemCountsByRoot::Get(const std::string& pRootPath) const {
  TReadLock lock(fLock);
  auto found = fCounts.find(pRootPath);
  // Looks up without inserting, so asking for an unknown root adds no entry and the read lock is
  // enough.
  return found == fCounts.end() ? TItemCount{} : found->second->Snapshot();
}

bool TItemCountsByRoot::Contains(const std::string& pRootPath) const {
  TReadLock lock(fLock);
  return fCounts.contains(pRootPath);
}

TItemCount TItemCountsByRoot::Total() const {
  TReadLock lock(fLock);
  TItemCount total;
  // The lock keeps the map still, not the counters: workers holding one can go on adding during
  // the loop, so the sum may mix slightly different moments.
  for (const auto& [path, count] : fCounts) {
    const TItemCount one = count->Snapshot();
    total.IncreaseFilesCount(one.Files);
    total.IncreaseFolderCount(one.Folders);
  }
  return total;
}

std::vector<std::pair<std::string, TItemCount>> TItemCountsByRoot::Snapshot() const {
  TReadLock lock(fLock);
  std::vector<std::pair<std::string, TItemCount>> result;
  result.reserve(fCounts.size());
  // Copies the figures rather than the shared counters, so later additions do not change the
  // result.
  for (const auto& [path, count] : fCounts)
    result.emplace_back(path, count->Snapshot());
  return result;
}

void TItemCountsByRoot::Remove(const std::string& pRootPath) {
  TWriteLock lock(fLock);
  // Drops only the map's reference. A worker still holding the counter can add to it, but those
  // amounts no longer reach Get or Total, and the next GetOrAdd for this path starts a new counter
  // at zero.
  fCounts.erase(pRootPath);
}

void TItemCountsByRoot::Clear() {
  TWriteLock lock(fLock);
  fCounts.clear();
}

int TItemCountsByRoot::GetCount() const {
  TReadLock lock(fLock);
  return static_cast<int>(fCounts.size());
}

// --- Export and summary options -----------------------------------------------

TExportSettings TExportSettings::Create(const std::shared_ptr<IHierarchicalObject>& pRootFolder,
                                        const TRecursionLevel& pRecursionLevel,
                                        TPresenters pPresenters, bool pExplicitAsync,
                                        std::string_view pSheetName) {
  TExportSettings result;
  result.RecursionLevel = pRecursionLevel;
  result.RootFolder = std::dynamic_pointer_cast<TMetaDataFormatterEnumerable>(pRootFolder);
  result.Presenter = std::move(pPresenters);
  result.SheetName = std::string(pSheetName);
  result.WYSIWYG = false;
  const THierarchicalObjectTypes kinds = pRecursionLevel.HierarchicalObjectTypes;
  // pExplicitAsync wins over the thread: a run started on the main thread with it set gets the
  // options that are not modal.
  const TProgressOptions options =
      IsMainThread() && !pExplicitAsync ? cModalExportProgressOptions : cExportProgressOptions;
  result.Progress = CreateProgressControl(options, "");
  // Set on the control itself, so that the null control of a run without
  // user interface carries the title too.
  if (!kinds.Empty() && !kinds.Contains(THierarchicalObjectType::htFile))
    result.Progress->SetCaption(Translate("Folders"));
  return result;
}

std::shared_ptr<IHierarchicalObject> TExportSettings::HierarchicalObject() const {
  // Casts the enumerable view back to the item it was taken from in Create. A root that could not
  // be enumerated was already dropped there, so it yields nullptr here as well.
  return std::dynamic_pointer_cast<IHierarchicalObject>(RootFolder);
}

TExportOptions TExportOptions::Create(const std::shared_ptr<IHierarchicalObject>& pRootFolder,
                                      std::string_view pFilePath) {
  using T = THierarchicalObjectType;
  TExportOptions result;
  // pExplicitAsync is false, so the calling thread alone picks the progress options, also for the
  // chart and unattended options built on this.
  result.Settings = TExportSettings::Create(
      pRootFolder,
      TRecursionLevel::Create(MetaDataColumn(cDirLevelColumnNumber), TRecursionLevel::cUnlimited,
                              false, {T::htFolder, T::htFileCollection}),
      {}, false, "");
  result.FilePath = std::string(pFilePath);
  return result;
}

TExportOptions
TExportOptions::ChartExportOptions(const std::shared_ptr<IHierarchicalObject>& pRootFolder,
                                   std::string_view pFilePath, int32_t pImageWidth,
                                   int32_t pImageHeight) {
  TExportOptions result = Create(pRootFolder, pFilePath);
  result.ImageWidth = pImageWidth;
  result.ImageHeight = pImageHeight;
  return result;
}

TExportOptions
TExportOptions::UnattendedExportOptions(const std::shared_ptr<IHierarchicalObject>& pRootFolder,
                                        std::string_view pFilePath, TMediaType pMediaType) {
  TExportOptions result = Create(pRootFolder, pFilePath);
  result.MediaType = pMediaType;
  return result;
}

TExportOptions TExportOptions::ListExportOptions(std::string_view pFilePath, TMediaType pMediaType,
                                                 std::string_view pTitle,
                                                 bool pSelectedElementsOnly,
                                                 bool pCheckedElementsOnly) {
  TExportOptions result = Create(nullptr, pFilePath);
  // An empty set is not a wildcard: outside enumeration, ShouldInclude refuses every hierarchical
  // object under such a level.
  result.Settings.RecursionLevel.HierarchicalObjectTypes = {};
  // Create has already captioned its control "Folders" because of its kinds, so emptying them
  // afterwards is not enough and a new control replaces it. This one is modal whatever the calling
  // thread.
  result.Settings.Progress = CreateProgressControl(cModalExportProgressOptions, "");
  result.MediaType = pMediaType;
  result.Title = std::string(pTitle);
  // Both flags may be set; the set then holds both states.
  if (pSelectedElementsOnly)
    result.RequiredStates.Include(TMarkState::ms_Selected);
  if (pCheckedElementsOnly)
    result.RequiredStates.Include(TMarkState::ms_Checked);
  return result;
}

TSummaryFormatOptions TSummaryFormatOptions::Create(TMarkState pMarkState, TFilesFolders pContext,
                                                    bool pIncludeSize,
                                                    const TSizeFormat& pSizeFormat,
                                                    std::string_view pTitle) {
  TSummaryFormatOptions result;
  result.MarkState = pMarkState;
  result.Context = pContext;
  result.IncludeSize = pIncludeSize;
  result.SizeFormat = pSizeFormat;
  result.Title = std::string(pTitle);
  return result;
}

// --- Media types --------------------------------------------------------------

std::string TMediaTypeHelper::ToIdentifier(TMediaType pValue) {
  // There is no default case, so a medium added to the enumeration ends in the exception below
  // until it gets its own case. The identifiers are not translated and stay the same in every
  // language.
  switch (pValue) {
  case TMediaType::cmScreen:
    return "SCREEN";
  case TMediaType::cmExcel:
    return "EXCEL";
  case TMediaType::cmText:
    return "TEXT";
  case TMediaType::cmPrinter:
    return "PRINTER";
  case TMediaType::cmHTML:
    return "HTML";
  case TMediaType::cmCSV:
    return "CSV";
  case TMediaType::cmXML:
    return "XML";
  case TMediaType::cmMail:
    return "EMAIL";
  case TMediaType::cmPDF:
    return "PDF";
  case TMediaType::cmTouchUI:
    break;
  }
  throw UnknownEnum(pValue);
}

std::string TMediaTypeHelper::DisplayName(TMediaType pValue) {
  switch (pValue) {
  case TMediaType::cmScreen:
    return {};
  case TMediaType::cmExcel:
    return Translate("Excel");
  case TMediaType::cmText:
    return Translate("Text");
  case TMediaType::cmPrinter:
    return Translate("Printer");
  case TMediaType::cmHTML:
    return Translate("HTML");
  case TMediaType::cmCSV:
    return Translate("CSV");
  case TMediaType::cmXML:
    return Translate("XML");
  case TMediaType::cmMail:
    return Translate("Email");
  case TMediaType::cmPDF:
    return Translate("PDF");
  case TMediaType::cmTouchUI:
    break;
  }
  throw UnknownEnum(pValue);
}

TFileFilter TMediaTypeHelper::ToFileFilter(TMediaType pValue) {
  switch (pValue) {
  case TMediaType::cmExcel:
    return TFileFilter::ffExcelSave;
  case TMediaType::cmText:
    return TFileFilter::ffText;
  case TMediaType::cmHTML:
    return TFileFilter::ffHtml;
  case TMediaType::cmCSV:
    return TFileFilter::ffCsv;
  case TMediaType::cmXML:
    return TFileFilter::ffxmlZippedSave;
  case TMediaType::cmPDF:
    return TFileFilter::ffPdf;
  // Unlike the two name methods, this one answers values outside the enumeration with ffUndefined
  // instead of throwing.
  default:
    return TFileFilter::ffUndefined;
  }
}

TFileFilters TMediaTypeHelper::ToFileFilters(TMediaType pValue) {
  // A medium without files gives a set built from ffUndefined, not an empty initialiser.
  return {ToFileFilter(pValue)};
}

TMediaType TMediaTypeHelper::FromFileFilter(TFileFilter pFilter) {
  // Several filters share a medium, so going back through ToFileFilter may give another filter:
  // ffRtf becomes cmText, which maps to ffText.
  switch (pFilter) {
  case TFileFilter::ffText:
  case TFileFilter::ffRtf:
    return TMediaType::cmText;
  case TFileFilter::ffHtml:
    return TMediaType::cmHTML;
  case TFileFilter::ffCsv:
    return TMediaType::cmCSV;
  case TFileFilter::ffxmlZippedSave:
  case TFileFilter::ffXmlZippedOpen:
  case TFileFilter::ffXml:
    return TMediaType::cmXML;
  // The stylesheet filter writes a workbook, so it is Excel's.
  case TFileFilter::ffXslt:
  case TFileFilter::ffExcelOpen:
  case TFileFilter::ffExcelSave:
    return TMediaType::cmExcel;
  case TFileFilter::ffPdf:
    return TMediaType::cmPDF;
  default:
    break;
  }
  throw UnknownEnum(pFilter);
}

TFileFilters TMediaTypesHelper::ToFileFilters(TMediaTypes pTypes, TFileFilter& pDefault) {
  TFileFilters result;
  // Set before the loop so that an empty set of media does not leave the caller's old value in
  // place.
  pDefault = TFileFilter::ffUndefined;
  // Each member found overwrites pDefault, so the rising order of the ordinals decides which
  // filter remains the default.
  for (int ordinal = 0; ordinal < cMediaTypeCount; ++ordinal) {
    const auto medium = static_cast<TMediaType>(ordinal);
    if (!pTypes.Contains(medium))
      continue;
    result = TFileFilters::FromBits(result.Bits() | TMediaTypeHelper::ToFileFilters(medium).Bits());
    pDefault = TMediaTypeHelper::ToFileFilter(medium);
  }
  if (!result.Empty())
    result.Include(TFileFilter::ffAllFiles);
  return result;
}

TFileFilter TMediaTypesHelper::DefaultFileFilter(TMediaTypes pTypes) {
  TFileFilter result = TFileFilter::ffUndefined;
  // Only the output argument is wanted; the returned set is dropped.
  ToFileFilters(pTypes, result);
  return result;
}

// --- File operations ----------------------------------------------------------

std::string TFileOperationTypeHelper::ToString(TFileOperationType pValue) {
  using T = TFileOperationType;
  switch (pValue) {
  case T::MoveOperation:
    return Translate("Move");
  case T::CopyOperation:
    return Translate("Copy");
  case T::DeleteOperation:
  case T::DeleteNoUndoOperation:
    return Translate("Delete");
  case T::ZipOperation:
    return Translate("Zip");
  case T::ExecOperation:
    return Translate("Execute");
  case T::CompressOperation:
    return Translate("Compress");
  case T::DeCompressOperation:
    return Translate("Decompress");
  case T::PasteOperation:
    return Translate("Paste");
  case T::NoOperation:
    return {};
  }
  // Reached by values outside the enumeration, which get an empty name here, whereas the media
  // names throw.
  return {};
}

// --- Arrays of items ----------------------------------------------------------

void AppendHierarchicalObjects(THierarchicalObjects& pItems, const THierarchicalObjects& pMore) {
  // pMore must not be pItems itself, because a vector cannot insert a range of its own elements.
  pItems.insert(pItems.end(), pMore.begin(), pMore.end());
}

void CollectHierarchicalObjects(
    THierarchicalObjects& pItems,
    const std::shared_ptr<IEnumerable<std::shared_ptr<IHierarchicalObject>>>& pSource) {
  if (!pSource)
    return;
  // The callback stores items without a null test, so users of the array check for null
  // themselves, as ExpandFileCollections does.
  ForEach(pSource->GetEnumerator(), [&pItems](const std::shared_ptr<IHierarchicalObject>& pItem) {
    pItems.push_back(pItem);
  });
}

bool IsAncestorWithinLevels(const std::shared_ptr<IHierarchicalObject>& pAncestor,
                            const std::shared_ptr<IHierarchicalObject>& pItem, int32_t pLevels) {
  if (!pAncestor || !pItem)
    return false;
  std::shared_ptr<IHierarchicalRoot> root = pAncestor->GetRoot();
  // Roots are compared by identity: two root objects for the same path would count as different
  // trees.
  if (!root || root != pItem->GetRoot())
    return false;
  // For the unlimited level the root's element is recognised directly, without relying on the
  // item's chain of parents to reach it.
  if (pLevels == cUnlimitedLevel) {
    std::shared_ptr<IHierarchicalElement> top = root->GetRootElement();
    if (top && std::dynamic_pointer_cast<IHierarchicalObject>(top) == pAncestor)
      return true;
  }
  auto ancestorElement = std::dynamic_pointer_cast<IHierarchicalElement>(pAncestor);
  auto current = std::dynamic_pointer_cast<IHierarchicalElement>(pItem);
  if (!ancestorElement || !current)
    return false;
  std::shared_ptr<IHierarchicalElement> ancestorParent = ancestorElement->GetParent();
  std::shared_ptr<IHierarchicalElement> itemParent = current->GetParent();
  // Items with the same parent cannot lie on each other's chain of parents, so the walk is spared.
  // An item compared with itself also ends here when it has a parent.
  if (ancestorParent && itemParent && ancestorParent == itemParent)
    return false;
  int64_t budget = pLevels;
  // Each parent is charged first, then the budget is tested, then the parent is compared. Take a
  // file in collection C, in folder F, in folder G, with pLevels 1: C is free, F brings the budget
  // to 0 and still matches, G brings it to -1 and fails. With pLevels 0, only C can match.
  for (std::shared_ptr<IHierarchicalElement> parent = itemParent; parent;
       parent = parent->GetParent()) {
    if (parent->GetObjectType() != THierarchicalObjectType::htFileCollection)
      --budget;
    if (budget < 0)
      return false;
    if (parent == ancestorElement)
      return true;
  }
  return false;
}

void THierarchicalObjectsHelper::ExpandFileCollections(THierarchicalObjects& pItems) {
  const TRecursionLevel filesOnly =
      TRecursionLevel::Create(MetaDataColumn(cDirLevelColumnNumber), TRecursionLevel::cUnlimited,
                              false, {THierarchicalObjectType::htFile});
  // Runs backwards because the array changes on the way: files are appended behind the index and
  // erasing moves only later entries, so the positions still to visit stay put. With [A, C, B] and
  // C holding x and y, index 1 gives [A, C, B, x, y], then [A, B, x, y], and index 0 is still A.
  // The decrement inside the condition also keeps the unsigned index from wrapping on an empty
  // array.
  for (size_t index = pItems.size(); index-- > 0;) {
    // A copy, not a reference, since push_back may move the array's storage while the collection
    // is still in use.
    const std::shared_ptr<IHierarchicalObject> item = pItems[index];
    if (!item || item->GetObjectType() != THierarchicalObjectType::htFileCollection)
      continue;
    auto collection = std::dynamic_pointer_cast<IHierarchicalElement>(item);
    // A collection that is no tree element cannot be enumerated here and stays in the array as it
    // is.
    if (!collection)
      continue;
    auto future = collection->GetEnumeratorFiltered(filesOnly);
    // Waits for the result. When there is no future or no enumerable, the collection is still
    // erased below, with nothing in its place.
    std::shared_ptr<TElementEnumerable> files = future ? future->GetValue() : nullptr;
    if (files)
      ForEach(files->GetEnumerator(),
              [&pItems](const std::shared_ptr<IHierarchicalElement>& pFile) {
                // The kind is tested again although the level asks for files only, so nothing else
                // is appended whatever the enumeration hands out.
                if (pFile && pFile->GetObjectType() == THierarchicalObjectType::htFile)
                  pItems.push_back(pFile);
              });
    // Erased only after its files were appended: if the enumeration throws, the collection is
    // still in the array, along with the files appended up to then.
    pItems.erase(pItems.begin() + static_cast<std::ptrdiff_t>(index));
  }
}

} // namespace norvane
