// The scan root base: state bits, tokens, the fill bracket, texts of the root
// node and the walk from a path to its tree element.
#include "model/roots/Root.h"

#include "foundation/FileMask.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/SysUtilsVariants.h"
#include "model/HierarchicalObject.h"
#include "model/metadata/MetaDataColumns.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/Locale.h"
#include "services/NetUrl.h"
#include "settings/DiskSpaceOptions.h"
#include "shell/ColumnCatalogue.h"

#include <algorithm>
#include <any>
#include <cctype>
#include <cmath>
#include <fmt/format.h>
#include <utility>

namespace norvane {

namespace {

// The enumerator's ordinal is the bit position in fState, so ordinals must stay below 32.
constexpr uint32_t Bit(TRootState pState) {
  return uint32_t{1} << static_cast<uint32_t>(pState);
}

constexpr uint32_t Bits(TRootStates pStates) {
  return static_cast<uint32_t>(pStates.Bits());
}

TShellColumnId Column(TViewType pViewType) {
  return MetaDataColumn(pViewType);
}

// Never returns an empty text: GetFillError reports success with an empty string, so an exception
// with an empty what() needs a substitute.
std::string MessageOf(const std::exception_ptr& pError) {
  try {
    std::rethrow_exception(pError);
  } catch (const std::exception& e) {
    std::string message = e.what();
    return message.empty() ? std::string("The fill failed.") : message;
  } catch (...) {
    return "The fill failed with an unknown error.";
  }
}

// An absent argument and an empty std::any both give nullptr. any_cast matches the exact type, so
// a shared_ptr to a class derived from T is rejected with the exception; callers must store it as
// shared_ptr<T>.
template <typename T> std::shared_ptr<T> ArgOf(const TResolveArgs& pArgs, size_t pIndex) {
  if (pArgs.size() <= pIndex || !pArgs[pIndex].has_value())
    return nullptr;
  if (const auto* value = std::any_cast<std::shared_ptr<T>>(&pArgs[pIndex]))
    return *value;
  throw EArgumentException(fmt::format("Root argument {} has the wrong type ({}).", pIndex,
                                       pArgs[pIndex].type().name()));
}

// Unlike the first two arguments the path is mandatory, and a string literal stored as const char*
// does not count as std::string.
std::string PathOf(const TResolveArgs& pArgs) {
  if (pArgs.size() < 3)
    throw EArgumentException("A root is made with {IScanRoots, enumerator, path}.");
  if (const auto* value = std::any_cast<std::string>(&pArgs[2]))
    return *value;
  throw EArgumentException("The third root argument must be the path (std::string).");
}

// Compares byte by byte. The size test comes first because std::equal reads as many characters of
// pRight as pLeft has; the casts keep tolower defined for bytes above 0x7F.
bool SameTextIgnoringCase(std::string_view pLeft, std::string_view pRight) {
  return pLeft.size() == pRight.size() &&
         std::equal(pLeft.begin(), pLeft.end(), pRight.begin(), [](char pA, char pB) {
           return std::tolower(static_cast<unsigned char>(pA)) ==
                  std::tolower(static_cast<unsigned char>(pB));
         });
}

} // namespace

// dynamic_cast passes a null instance through as null, so missing options and options of another
// class both end in the empty flag set.
THierarchicalEnumeratorFlags SettingsEnumeratorFlags() {
  auto* options = dynamic_cast<TVELLDiskSpaceGlobalOptions*>(TVellGlobalOptions::Instance());
  return options ? options->GetHierarchicalEnumeratorOptions() : THierarchicalEnumeratorFlags{};
}

TBaseRoot::TBaseRoot(std::string pPath)
    : fPath(std::move(pPath)), fDisposeToken(std::make_shared<TDisposeToken>()),
      fObservers(std::make_shared<TObservable<std::shared_ptr<IHierarchicalObject>>>()) {}

TBaseRoot::TBaseRoot(const TResolveArgs& pArgs)
    : fPath(PathOf(pArgs)), fDisposeToken(std::make_shared<TDisposeToken>()),
      fObservers(std::make_shared<TObservable<std::shared_ptr<IHierarchicalObject>>>()),
      fOwner(ArgOf<IScanRoots>(pArgs, 0)),
      fRootEnumerator(ArgOf<IHierarchicalEnumerator>(pArgs, 1)) {}

TBaseRoot::~TBaseRoot() {
  TBaseRoot::Dispose();
}

// --- Lifetime ---------------------------------------------------------------

void TBaseRoot::Dispose() {
  // The token goes first: IsDisposed and IsCanceled read it, so they answer true before the state
  // bits below are in. The Cancel at the end also leaves rsCanceled set, so a disposed root
  // carries both bits.
  fDisposeToken->Dispose();
  fState.fetch_or(Bit(TRootState::rsDisposed), std::memory_order_acq_rel);
  fState.fetch_and(~Bit(TRootState::rsMonitored), std::memory_order_acq_rel);
  fObservers->Dispose();
  Cancel();
}

void TBaseRoot::Cancel() {
  // The bit first: a token made after this call would not be canceled, the
  // bit stays.
  fState.fetch_or(Bit(TRootState::rsCanceled), std::memory_order_acq_rel);
  fCancellationToken.Get()->Cancel();
}

bool TBaseRoot::IsCanceled() const {
  // Asks the token as well as the bits, because Dispose marks the token before it sets rsDisposed,
  // and because SetRootState can replace the bits but not the token.
  if (fDisposeToken->IsDisposed())
    return true;
  return (fState.load(std::memory_order_acquire) &
          (Bit(TRootState::rsCanceled) | Bit(TRootState::rsDisposed))) != 0;
}

bool TBaseRoot::IsDisposed() const {
  return fDisposeToken->IsDisposed();
}

std::shared_ptr<ICancellationIndicator> TBaseRoot::GetCancellationIndicator() {
  // The token rather than the root, so queued work does not keep the root.
  return fCancellationToken.Get();
}

// --- States -------------------------------------------------------------------

TRootStates TBaseRoot::GetRootState() {
  return TRootStates::FromBits(fState.load(std::memory_order_acquire));
}

void TBaseRoot::SetRootState(TRootStates pStates) {
  // Replaces the whole word, including rsScanning and rsCanceled; to change single bits while
  // other threads use the root, take IncludeRootStates and ExcludeRootStates.
  fState.store(Bits(pStates), std::memory_order_release);
}

// True when at least one of the bits was clear before. With 0x1 set, including 0x3 answers true,
// and a second identical call answers false, so of several threads including one bit just one sees
// true.
bool TBaseRoot::IncludeRootStates(TRootStates pStates) {
  uint32_t bits = Bits(pStates);
  uint32_t old = fState.fetch_or(bits, std::memory_order_acq_rel);
  return (old | bits) != old;
}

// Returns the complete state from before the change, not just the bits removed, so a caller can
// tell whether a bit had been set.
TRootStates TBaseRoot::ExcludeRootStates(TRootStates pStates) {
  return TRootStates::FromBits(fState.fetch_and(~Bits(pStates), std::memory_order_acq_rel));
}

// --- Fill ---------------------------------------------------------------------

void TBaseRoot::Initialize() {
  // Only the thread that turns rsScanning on fills.
  if (fState.fetch_or(Bit(TRootState::rsScanning), std::memory_order_acq_rel) &
      Bit(TRootState::rsScanning))
    return;
  // Reached only by the thread that won rsScanning; the error of an earlier fill is cleared before
  // Fill starts, so a retry that succeeds leaves no old text behind.
  fState.fetch_and(~Bit(TRootState::rsUninitialized), std::memory_order_acq_rel);
  fFillError.Assign({});

  bool found = false;
  std::exception_ptr error;
  // Fill's exception is held until the state is settled; letting it out here would leave
  // rsScanning set and block every later Initialize.
  try {
    found = Fill();
  } catch (...) {
    error = std::current_exception();
  }

  // The end bits are in before rsScanning goes, so that a reader never sees
  // a root that neither scans nor has finished while a successful fill ends.
  if (error) {
    std::string message = MessageOf(error);
    fFillError.Assign(message);
    WriteMessage(
        fmt::format("{}.Initialize(): the fill of {} failed: {}", ClassName(), fPath, message),
        TMessageLevel::mlError);
  } else {
    // Without rsQueryMetaData, GetFormattedString and GetPlainValue no longer ask the cache to
    // query missing volume and file system values for a root where nothing was found.
    if (!found)
      fState.fetch_and(~Bit(TRootState::rsQueryMetaData), std::memory_order_acq_rel);
    if (!IsCanceled())
      fState.fetch_or(Bit(TRootState::rsScanFinished), std::memory_order_acq_rel);
  }
  // fetch_and hands back the state from before rsScanning went, so the checks below work on one
  // snapshot, whatever other threads change afterwards.
  uint32_t state = fState.fetch_and(~Bit(TRootState::rsScanning), std::memory_order_acq_rel);

  bool disposed = (state & Bit(TRootState::rsDisposed)) != 0 || IsDisposed();
  bool canceled = (state & Bit(TRootState::rsCanceled)) != 0;
  // A cancellation silences the notification only when Fill did not raise; a fill that failed is
  // reported even if it was canceled too. Disposal silences both.
  if (disposed || (canceled && !error))
    return;
  // GetRootElement may raise, but Initialize has to report the end of the fill. element then stays
  // null, so observers of tvoFinished must accept a null item.
  std::shared_ptr<IHierarchicalObject> element;
  try {
    element = GetRootElement();
  } catch (...) {
    HandleApplicationException(std::current_exception(), "TBaseRoot.Initialize");
  }
  fObservers->NotifyObservers(element, TElementOperation::tvoFinished);
}

// --- Paths and texts ------------------------------------------------------------

std::string TBaseRoot::GetTitle() {
  // No lock is held while computing, so two threads may both compute the title and the later one
  // is kept. An empty title counts as not computed and is tried again on the next call; a kept one
  // does not follow later changes of the supplier.
  std::string title = fTitle.Value();
  if (title.empty()) {
    title = ComputeTitle();
    fTitle.Assign(title);
  }
  return title;
}

std::string TBaseRoot::ComputeTitle() {
  std::string title;
  std::shared_ptr<IMetaDataSupplier> supplier = GetMetaDataSupplier();
  // A disposed root does not ask its supplier and goes straight to the path. An empty answer from
  // the supplier takes the same way.
  if (supplier && !GetRootState().Contains(TRootState::rsDisposed)) {
    std::shared_ptr<IMetaDataFormatter> element = GetRootElement();
    bool isFinal = true;
    title = VariantToText(supplier->GetValue(element, Column(TViewType::vt_Title), isFinal));
  }
  if (title.empty()) {
    title = ToString();
    TURL url;
    if (TURL::IsURL(title) && TURL::TryParse(title, url))
      title = url.AsUrl({TURLCompareOption::IgnoreCredentials, TURLCompareOption::DontEncodePath});
  }
  return title;
}

std::shared_ptr<IMetaDataCache> TBaseRoot::GetRootMetaDataCache() {
  // The cache is reached through TBaseHierarchicalObject, so a root element of another class
  // counts as having none.
  auto element = std::dynamic_pointer_cast<TBaseHierarchicalObject>(GetRootElement());
  return element ? element->GetMetaDataCache() : nullptr;
}

// The order of the branches matters: those above the rsDisposed check still answer on a disposed
// root, those below give an empty text. A new column must be placed on the right side of that
// check.
std::string TBaseRoot::GetFormattedString(const TShellColumnId& pColumn) {
  const bool queryIfMissing = GetRootState().Contains(TRootState::rsQueryMetaData);
  // pQuery is a parameter because the callers differ: the volume texts query only while
  // rsQueryMetaData is set, whereas protocol prefix and path delimiter are always queried, as path
  // lookup and operations depend on them.
  auto cacheText = [this](const TShellColumnId& pCacheColumn, bool pQuery) -> std::string {
    std::shared_ptr<IMetaDataCache> cache = GetRootMetaDataCache();
    if (!cache)
      return {};
    std::shared_ptr<IMetaDataFormatter> element = GetRootElement();
    return VariantToText(cache->GetValue(pCacheColumn, element, pQuery));
  };

  if (pColumn == RootFileSystemColumn || pColumn == RootVolumeColumn || pColumn == RootDriveColumn)
    return cacheText(pColumn, queryIfMissing);
  if (pColumn == Column(TViewType::vt_FullPath) || pColumn == Column(TViewType::vt_DisplayPath))
    return fPath;
  if (pColumn == Column(TViewType::vt_Name) || pColumn == Column(TViewType::vt_Title))
    return GetTitle();
  // The fill's own error wins over the error text of the root element, which is asked only when
  // the last fill left none.
  if (pColumn == Column(TViewType::vt_Error)) {
    std::string error = fFillError.Value();
    if (!error.empty())
      return error;
    std::shared_ptr<IHierarchicalElement> element = GetRootElement();
    return element ? element->GetFormattedString(pColumn) : std::string();
  }
  if (pColumn == Column(TViewType::vt_Percent)) {
    // A capacity of 0 means unknown here, since GetPlainValue falls back to 0 for the volume
    // columns; the test also prevents a division by zero.
    int64_t capacity = GetPlainValue(VolumeCapacityColumn);
    std::shared_ptr<IHierarchicalElement> element = GetRootElement();
    if (capacity == 0 || capacity == cNoPlainValue || !element)
      return {};
    // 1 allocated of 8 gives 12.5 and shows "12 %"; 3 of 8 gives 37.5 and shows "38 %".
    double percent = static_cast<double>(element->GetPlainValue(Column(TViewType::vt_Allocated))) *
                     100.0 / static_cast<double>(capacity);
    // nearbyint rounds halves to the even neighbour in the default mode.
    return fmt::format("{} %", static_cast<int64_t>(std::nearbyint(percent)));
  }
  if (pColumn == RootScanTimeColumn)
    return ScanCaption();
  if (pColumn == RootExcludedColumn) {
    int64_t excluded = GetPlainValue(pColumn);
    if (excluded == 0 || excluded == cNoPlainValue)
      return {};
    return ConcatWithSeparator(FormatWithThousands(excluded), "Excluded", " ");
  }
  if (GetRootState().Contains(TRootState::rsDisposed))
    return {};
  if (pColumn == RootPercentColumn) {
    int64_t value = GetPlainValue(pColumn);
    // The value counts 10000 per percent and the integer division cuts the rest off: 129999 shows
    // "12%", and "100%" appears only from 1000000 on.
    return value == cNoPlainValue ? std::string() : fmt::format("{}%", value / 10000);
  }
  if (pColumn == Column(TViewType::vt_ProtocolPrefix))
    return cacheText(pColumn, true);
  if (pColumn == Column(TViewType::vt_PathDelimiter)) {
    // Without a value from the source the root's own delimiter ("/").
    std::string delimiter = cacheText(pColumn, true);
    return delimiter.empty() ? std::string(1, fPathDelimiter) : delimiter;
  }
  std::shared_ptr<IHierarchicalElement> element = GetRootElement();
  return element ? element->GetFormattedString(pColumn) : std::string();
}

std::string TBaseRoot::ScanCaption() {
  const TVellFileTime stamp = GetScanTimeStamp();
  // A TDateTime counts days with the time of day as fraction, so floor gives the date and a
  // difference times 24 gives hours. A stamp of 0 becomes 0 and yields no caption.
  const TDateTime scan = stamp.ToInt64() > 0 ? stamp.ToLocalDateTime() : 0;
  if (scan <= 0)
    return {};
  const TDateTime now = CurrentTime().ToLocalDateTime();
  // Compares calendar days, not age: a scan at 23:50 seen at 00:10 is from another day and shows
  // its date, although it is 20 minutes old.
  const bool today = std::floor(scan) == std::floor(now);
  if (!today || GetRootState().Contains(TRootState::rsSingleItem))
    return fmt::format(" ({} {})", "Scan of",
                       TDateUtils::DateTimeToString(std::floor(scan), TDateFormat::dfDate, true));
  // Whole hours are counted, so 3 h 59 min gives 3 and no caption, while 4 h shows the time. A
  // stamp later today gives a negative count and no caption either.
  const auto hours = static_cast<int64_t>(std::floor((now - scan) * 24.0));
  if (hours <= 3)
    return {};
  return fmt::format(" ({} {})", "Scan of",
                     TDateUtils::DateTimeToString(scan, TDateFormat::dfTimeShort, true));
}

TVellFileTime TBaseRoot::CurrentTime() const {
  return TVellFileTime::Now();
}

int64_t TBaseRoot::GetPlainValue(const TShellColumnId& pColumn) {
  const bool queryIfMissing = GetRootState().Contains(TRootState::rsQueryMetaData);
  // Captures pColumn and the query flag; pDefault covers a missing cache as well as a value that
  // does not convert to an integer.
  auto cacheValue = [&](int64_t pDefault) -> int64_t {
    std::shared_ptr<IMetaDataCache> cache = GetRootMetaDataCache();
    if (!cache)
      return pDefault;
    std::shared_ptr<IMetaDataFormatter> element = GetRootElement();
    return VarToInt64Def(cache->GetValue(pColumn, element, queryIfMissing), pDefault);
  };
  // Columns with the root's format id are settled here and never reach the root element; one that
  // is not listed gives cNoPlainValue.
  if (pColumn.FormatId == RootColumnFormatId) {
    if (pColumn == RootClusterSizeColumn)
      return static_cast<int32_t>(cacheValue(0));
    if (pColumn == RootScanTimeColumn)
      return fScanTimeStamp.load(std::memory_order_acquire);
    return cNoPlainValue;
  }
  if (pColumn == VolumeFreeSpaceColumn || pColumn == VolumeCapacityColumn)
    return cacheValue(0);
  std::shared_ptr<IHierarchicalElement> element = GetRootElement();
  return element ? element->GetPlainValue(pColumn) : cNoPlainValue;
}

std::shared_ptr<IStringEqualityComparer> TBaseRoot::GetPathComparer() {
  return TConcurrentPathComparer::Instance();
}

void TBaseRoot::FindElement(std::shared_ptr<IHierarchicalElement>& pElement,
                            const std::string& pPath, bool pCreate,
                            THierarchicalObjectTypes pObjectTypes,
                            const std::shared_ptr<IHierarchicalElement>& pStartElement) {
  // Cleared first, so each early return below means "not found" and the caller never keeps a stale
  // element.
  pElement = nullptr;
  std::string path = pPath;
  bool isUrl = false;
  TURL url;
  // For a URL the start must be a URL too; its host serves as the mask the looked-up host is
  // matched against. Any mismatch ends the lookup before the tree is touched.
  if (TURL::IsURL(pPath) && TURL::TryParse(pPath, url)) {
    // A URL is looked up only below a root of the same scheme and host.
    const std::string basePath = pStartElement ? pStartElement->GetFullPath() : GetPath();
    TURL base;
    if (!TURL::IsURL(basePath) || !TURL::TryParse(basePath, base) ||
        !SameTextIgnoringCase(url.Protocol, base.Protocol) || !MatchesFileMask(url.Host, base.Host))
      return;
    path = url.AsUrl(); // without user name and password
    isUrl = true;
  }
  std::shared_ptr<IHierarchicalElement> current = pStartElement ? pStartElement : GetRootElement();
  if (!current)
    return;
  std::shared_ptr<IStringEqualityComparer> comparer = GetPathComparer();
  // Trailing separators are removed on both sides, so "/data/" finds the element of "/data".
  const std::string currentPath = RemoveTrailingSeparator(current->GetFullPath());
  path = RemoveTrailingSeparator(path);
  if (comparer->Equals(currentPath, path)) {
    pElement = current;
    return;
  }
  std::string delimiter = GetFormattedString(Column(TViewType::vt_PathDelimiter));
  // Only the first character of the delimiter is used, so names are split at a single character.
  const char separator = delimiter.empty() ? fPathDelimiter : delimiter.front();

  std::string rest;
  // The separator is part of the compared prefix, otherwise "/database" would count as lying below
  // "/data". With the start "/data", the path "/data/docs/a" leaves "docs/a" for the walk.
  const std::string currentWithSeparator = currentPath + separator;
  if (path.size() > currentWithSeparator.size() &&
      comparer->Equals(path.substr(0, currentWithSeparator.size()), currentWithSeparator)) {
    rest = path.substr(currentWithSeparator.size());
  } else if (currentPath.size() > path.size() + 1 &&
             comparer->Equals(currentPath.substr(0, path.size() + 1), path + separator)) {
    return; // the path lies above the start
  } else if (!path.empty() && path.front() == separator) {
    return; // another absolute path: not below this root
  } else {
    // A path that does not begin with the separator is taken as relative to the start element.
    rest = path;
  }
  while (!rest.empty() && rest.front() == separator)
    rest.erase(0, 1);
  if (isUrl)
    rest = PercentDecode(rest);

  std::shared_ptr<IHierarchicalElement> element;
  // Goes down one level per name. A name that is not found sets current to null, which ends the
  // loop with element null as well.
  while (!rest.empty() && current) {
    size_t end = rest.find(separator);
    std::string name = rest.substr(0, end);
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
    // Doubled separators produce empty names: "a//b" is walked like "a/b". Passing the empty name
    // on would matter, since GetSubFolder is asked with an empty name for the file collection
    // below.
    if (name.empty())
      continue;
    // Rebuilt from pObjectTypes for each level. Where the current element has folders, htFolder is
    // added so the walk can pass through a folder even if the caller wants another type; the final
    // type check still uses pObjectTypes alone.
    THierarchicalObjectTypes types = pObjectTypes;
    int64_t folders = current->GetPlainValue(Column(TViewType::vt_Folders));
    if (folders != cNoPlainValue && folders > 0)
      types.Include(THierarchicalObjectType::htFolder);
    // When only a file collection is wanted, the folders on the way must exist already; pCreate
    // then applies just to the collection itself at the end.
    bool create = pCreate && !(pObjectTypes ==
                               THierarchicalObjectTypes{THierarchicalObjectType::htFileCollection});
    element = nullptr;
    current->GetSubFolder(element, name, create, types);
    current = element;
  }
  if (!element)
    return;
  // For a pure collection request the path names the folder that holds it, so the collection is
  // fetched from the element found, unless that element is a collection already. In all other
  // cases an element of a type not asked for leaves pElement null.
  const THierarchicalObjectTypes collectionOnly{THierarchicalObjectType::htFileCollection};
  if (!(pObjectTypes == collectionOnly) ||
      element->GetObjectType() == THierarchicalObjectType::htFileCollection) {
    if (pObjectTypes.Contains(element->GetObjectType()))
      pElement = element;
    return;
  }
  std::shared_ptr<IHierarchicalElement> collection;
  element->GetSubFolder(collection, std::string(), pCreate, pObjectTypes);
  pElement = collection;
}

// Tests the registration first, so a missing factory gives nullptr and CreateEnumeratorForPath can
// answer nullptr in turn.
std::shared_ptr<IHierarchicalEnumeratorFactory> TBaseRoot::Factory() {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  if (!container.IsRegistered<IHierarchicalEnumeratorFactory>())
    return nullptr;
  return container.Resolve<IHierarchicalEnumeratorFactory>();
}

std::shared_ptr<IHierarchicalEnumerator>
TBaseRoot::CreateEnumeratorForPath(THierarchicalEnumeratorFlags pFlags,
                                   const std::shared_ptr<IHierarchicalBase>& pItem) {
  std::shared_ptr<IHierarchicalEnumeratorFactory> factory = Factory();
  if (!factory)
    return nullptr;
  // The union of both sets: a flag from the settings, such as following links, applies even when
  // the caller did not pass it, and a caller cannot switch it off.
  pFlags = THierarchicalEnumeratorFlags::FromBits(SettingsEnumeratorFlags().Bits() | pFlags.Bits());
  std::shared_ptr<IHierarchicalEnumerator> rootEnumerator = GetRootEnumerator();
  std::shared_ptr<IMetaDataFormatter> rootFormatter =
      rootEnumerator ? factory->AsFormatter(rootEnumerator) : nullptr;
  std::string prefix =
      rootFormatter ? rootFormatter->GetFormattedString(PathPrefixColumn) : std::string();

  std::shared_ptr<IHierarchicalElement> rootElement = GetRootElement();
  std::string path;
  auto itemAsElement = std::dynamic_pointer_cast<IHierarchicalElement>(pItem);
  // Three sources for the path: an item other than the root uses its full path, the root uses its
  // enumerator's path when a formatter exists, and otherwise its own path without prefix.
  if (pItem && !(itemAsElement && itemAsElement == rootElement)) {
    path = pItem->GetFormattedString(Column(TViewType::vt_FullPath));
    if (path.empty())
      return nullptr;
    path = prefix + path;
    constexpr uint32_t cReparsePoint = 0x400;
    // A link is entered when links are followed or when its parent is a link too. The check needs
    // a parent, so an item that is not an IHierarchicalElement skips it.
    if ((pItem->GetAttributes() & cReparsePoint) != 0 &&
        !pFlags.Contains(THierarchicalEnumeratorFlag::heoFollowLinks) && itemAsElement) {
      std::shared_ptr<IHierarchicalElement> parent = itemAsElement->GetParent();
      if (!parent || (parent->GetAttributes() & cReparsePoint) == 0)
        return nullptr; // a link below a plain folder is not entered
    }
  } else if (rootFormatter) {
    path = prefix + rootFormatter->GetFormattedString(Column(TViewType::vt_PathWithoutName));
  } else {
    path = GetFormattedString(Column(TViewType::vt_FullPath));
  }
  // Only ENotSupportedException, an unsupported path, turns into nullptr; other failures of the
  // factory reach the caller.
  try {
    return factory->CreateForPathBelowRoot(path, pFlags, rootEnumerator, true);
  } catch (const ENotSupportedException&) {
    return nullptr;
  }
}

// --- Items ----------------------------------------------------------------------

std::shared_ptr<IMetaDataSupplier> TBaseRoot::GetMetaDataSupplier() const {
  // The shared pointer is copied under the lock and used after it, so a supplier stays alive for
  // its caller even if SetMetaDataSupplier replaces it meanwhile.
  TReadLock lock(fLock);
  return fMetaDataSupplier;
}

TVariant TBaseRoot::GetValue(const std::shared_ptr<IMetaDataFormatter>& pItem,
                             const TShellColumnId& pColumn, bool& pIsFinal) {
  std::shared_ptr<IMetaDataSupplier> supplier = GetMetaDataSupplier();
  // Without a supplier pIsFinal keeps the value the caller gave it, so callers should initialize
  // it.
  return supplier ? supplier->GetValue(pItem, pColumn, pIsFinal) : TVariant::Null();
}

void TBaseRoot::Subscribe(
    const std::shared_ptr<IObserver<std::shared_ptr<IHierarchicalObject>>>& pObserver) {
  fObservers->Subscribe(pObserver);
}

void TBaseRoot::Unsubscribe(
    const std::shared_ptr<IObserver<std::shared_ptr<IHierarchicalObject>>>& pObserver) {
  fObservers->Unsubscribe(pObserver);
}

uint64_t TBaseRoot::ReserveSequence() {
  return fObservers->ReserveSequence();
}

void TBaseRoot::NotifyObservers(const std::shared_ptr<IHierarchicalObject>& pItem,
                                TElementOperation pOperation) {
  fObservers->NotifyObservers(pItem, pOperation);
}

void TBaseRoot::NotifyObservers(const std::shared_ptr<IHierarchicalObject>& pItem,
                                TElementOperation pOperation, uint64_t pSequence) {
  fObservers->NotifyObservers(pItem, pOperation, pSequence);
}

std::string TBaseRoot::ProtocolPrefix() {
  return GetFormattedString(Column(TViewType::vt_ProtocolPrefix));
}

std::shared_ptr<IRootOperations> TBaseRoot::GetRootOperations() {
  if (GetRootState().Contains(TRootState::rsDisposed))
    return nullptr;
  // The prefix selects the registration. Nothing is kept in the root: each call resolves again,
  // and CheckIfValid and OpenStream go through here every time.
  std::string prefix = ProtocolPrefix();
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  if (prefix.empty() || !container.IsRegistered<IRootOperations>(prefix))
    return nullptr;
  return container.Resolve<IRootOperations>(prefix, {SharedSelf<TBaseRoot>()});
}

bool TBaseRoot::CheckIfValid(const std::shared_ptr<IHierarchicalObject>& pItem) {
  std::shared_ptr<IRootOperations> operations = GetRootOperations();
  return operations && operations->CheckIfValid(pItem);
}

std::shared_ptr<IStream> TBaseRoot::OpenStream(const std::shared_ptr<IHierarchicalObject>& pItem,
                                               bool pForce) {
  std::shared_ptr<IRootOperations> operations = GetRootOperations();
  return operations ? operations->OpenStream(pItem, pForce) : nullptr;
}

std::shared_ptr<IHierarchicalEnumerator> TBaseRoot::GetRootEnumerator() const {
  TReadLock lock(fLock);
  return fRootEnumerator;
}

TVellFileTime TBaseRoot::GetScanTimeStamp() const {
  return TVellFileTime(fScanTimeStamp.load(std::memory_order_acquire));
}

void TBaseRoot::SetScanTimeStamp(TVellFileTime pTime) {
  // Stored as a raw 64-bit number, so readers need no lock; the release here pairs with the
  // acquire loads in GetScanTimeStamp and GetPlainValue.
  fScanTimeStamp.store(pTime.ToInt64(), std::memory_order_release);
}

void TBaseRoot::SetMetaDataSupplier(std::shared_ptr<IMetaDataSupplier> pSupplier) {
  TWriteLock lock(fLock);
  // swap moves the old supplier into the parameter, which outlives the lock, so a destructor it
  // may trigger runs after fLock is released and can call back into the root without a deadlock.
  fMetaDataSupplier.swap(pSupplier);
}

void TBaseRoot::SetRootEnumerator(std::shared_ptr<IHierarchicalEnumerator> pEnumerator) {
  TWriteLock lock(fLock);
  // Swapped for the same reason as the supplier: the previous enumerator is let go only once the
  // lock is free.
  fRootEnumerator.swap(pEnumerator);
}

} // namespace norvane
