// The item, the placeholder item and its supplier: copying an enumerator
// entry, the columns an item answers itself, lazy values through the item's
// cache, change notification to the root's observers, and the item for a
// typed-in path.
#include "model/HierarchicalObject.h"

#include "concurrency/GenericsObservable.h"
#include "foundation/Exceptions.h"
#include "foundation/PathRules.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "model/metadata/MetaDataSupplierBase.h"
#include "model/metadata/SizeFormats.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "services/GlobalContainer.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/GlobalOptionsCommon.h"
#include "shell/MimeTypes.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace norvane {

namespace {

// The directory bit of the Windows file attributes; IsFolder tests this bit alone, so a hidden or
// read-only folder still counts as a folder.
constexpr TAttributes cDirectoryAttribute = 0x10;
// The block size vt_CDSize rounds up to: a size of 1 gives 2048, and 2049 gives 4096.
constexpr int64_t cCDSectorSize = 2048;
/// Windows error codes a typed-in path can end with.
constexpr uint32_t cErrorFileNotFound = 2;
// Given to the error placeholder when no root can be made for the path, be it by an exception or
// by a null root.
constexpr uint32_t cErrorNotSupported = 50;
// Given when making the root ends in EAbort, so that a cancelled attempt can be told from a path
// no root supports.
constexpr uint32_t cErrorProcessAborted = 1067;

// Builds the column id for a view type; TryGetViewType below goes the other way.
TShellColumnId Own(TViewType pViewType) {
  return MetaDataColumn(pViewType);
}

} // namespace

// Tells the program's own columns from foreign ones. On false pViewType is left untouched, so a
// caller must not read it then.
bool TryGetViewType(const TShellColumnId& pColumn, TViewType& pViewType) {
  if (!TShellColumnIdHelper::IsMetaDataColumn(pColumn) || pColumn.PropertyId >= cViewTypeCount)
    return false;
  // The range test above must come first: casting a property id beyond the known view types would
  // give a value the switches in this code have no case for.
  pViewType = static_cast<TViewType>(pColumn.PropertyId);
  return true;
}

// Falls back to the default format when the global options do not exist, so sizes can be formatted
// without them.
TSizeFormat ItemSizeFormat() {
  TVELLCommonGlobalOptions* options = TVELLCommonGlobalOptions::Instance();
  return options ? options->GetSizeFormat() : TSizeFormat::Default();
}

namespace {

/// A date in a column value: date-times and numbers convert, everything
/// else (null, texts that are no number) is the empty date.
TVellFileTime VariantToFileTime(const TVariant& pValue) {
  return TVellFileTime(VarToInt64Def(pValue, 0));
}

/// Percent escapes decoded and "+" read as a blank, as a URL's name part is
/// written; a "%" that starts no escape stays.
std::string UrlDecode(std::string_view pText) {
  // Plus signs must be replaced before the escapes are decoded: "a%2Bb+c" becomes "a%2Bb c" and
  // then "a+b c". The other way round, the plus that came from "%2B" would be turned into a blank
  // as well.
  std::string plus(pText);
  std::replace(plus.begin(), plus.end(), '+', ' ');
  return PercentDecode(plus);
}

/// The name part of a path, URL-decoded when the path is a URL.
std::string NameOfPath(const std::string& pPath) {
  // The name is cut off before it is decoded, so an escaped slash inside it, as in "a%2Fb", does
  // not act as a folder delimiter.
  std::string name = TPath::ExtractFileName(pPath);
  return TPathUtils::IsURL(pPath) ? UrlDecode(name) : name;
}

/// The parent folder, "" for a text without one (never raises).
std::string ParentFolderOf(const std::string& pPath) {
  if (pPath.empty())
    return {};
  return TPath::GetParentFolder(pPath);
}

/// One line of the long tooltip: the caption and " :" padded to 30
/// characters, the value, a line break.
std::string PaddedCaptionLine(const std::string& pCaption, const std::string& pValue) {
  std::string line = pCaption + " :";
  // The width is taken with CharCount and not size(), since a caption with multi-byte characters
  // would otherwise get too few blanks. "Size :" has 6 characters and gets 24 blanks; a caption of
  // 28 or more characters gets none, and the value follows the colon directly.
  size_t count = CharCount(line);
  if (count < 30)
    line.append(30 - count, ' ');
  return line + pValue + "\n";
}

} // namespace

// ---------------------------------------------------------------------------
// Enumerations

std::string_view EnumTypeName(TFolderState) {
  return "TFolderState";
}

std::string_view EnumIdentifier(TFolderState pValue) {
  switch (pValue) {
  case TFolderState::fsScanning:
    return "fsScanning";
  case TFolderState::fsRemoving:
    return "fsRemoving";
  case TFolderState::fsSubFolderScanningFinished:
    return "fsSubFolderScanningFinished";
  case TFolderState::fsContainsLongPaths:
    return "fsContainsLongPaths";
  case TFolderState::fsUpdatePending:
    return "fsUpdatePending";
  case TFolderState::fsDetectedDuringRefresh:
    return "fsDetectedDuringRefresh";
  case TFolderState::fsIsXMLImport:
    return "fsIsXMLImport";
  case TFolderState::fsCreatedForComparison:
    return "fsCreatedForComparison";
  case TFolderState::fsIsDummyForComparison:
    return "fsIsDummyForComparison";
  case TFolderState::fsDummySubFoldersAdded:
    return "fsDummySubFoldersAdded";
  case TFolderState::fsIsRoot:
    return "fsIsRoot";
  case TFolderState::fsDisposed:
    return "fsDisposed";
  }
  // Reached for a value outside the enumerators above. A new state needs its own case, or its
  // identifier reads as an empty text.
  return {};
}

std::string_view EnumTypeName(TRootState) {
  return "TRootState";
}

std::string_view EnumIdentifier(TRootState pValue) {
  switch (pValue) {
  case TRootState::rsUninitialized:
    return "rsUninitialized";
  case TRootState::rsScanning:
    return "rsScanning";
  case TRootState::rsUpdating:
    return "rsUpdating";
  case TRootState::rsDisposed:
    return "rsDisposed";
  case TRootState::rsCanceled:
    return "rsCanceled";
  case TRootState::rsSingleItem:
    return "rsSingleItem";
  case TRootState::rsGrowthKnown:
    return "rsGrowthKnown";
  case TRootState::rsHidden:
    return "rsHidden";
  case TRootState::rsQueryMetaData:
    return "rsQueryMetaData";
  case TRootState::rsMonitored:
    return "rsMonitored";
  case TRootState::rsLimitedMetaData:
    return "rsLimitedMetaData";
  case TRootState::rsScanFinished:
    return "rsScanFinished";
  }
  // As for TFolderState: a state without a case gives an empty identifier.
  return {};
}

// ---------------------------------------------------------------------------
// TBaseHierarchicalObject

TBaseHierarchicalObject::TBaseHierarchicalObject(std::shared_ptr<IHierarchicalRoot> pRoot)
    : fRoot(pRoot), fRootDisposeToken(std::dynamic_pointer_cast<IDisposeToken>(pRoot)) {}

// The qualified name states what happens here anyway: in a destructor, virtual calls no longer
// reach derived classes. After an explicit Dispose this call does nothing.
TBaseHierarchicalObject::~TBaseHierarchicalObject() {
  TBaseHierarchicalObject::Dispose();
}

void TBaseHierarchicalObject::AfterConstruction() {
  // A cache made while the constructor ran (by Assign) got an event that
  // could not reach the item yet; now the item has its shared owner.
  if (std::shared_ptr<IMetaDataCache> cache = ExistingMetaDataCache())
    cache->SetOnMetaDataUpdated(MakeUpdateEvent());
}

TMetaDataUpdated TBaseHierarchicalObject::MakeUpdateEvent() {
  // Weak: the cache (and its queued queries) must neither keep the item
  // alive nor reach it once it has gone.
  std::weak_ptr<TInterfacedObject> weak = weak_from_this();
  // The raw pointer is used just while the locked shared pointer keeps the item alive, so it
  // cannot dangle. When this runs in a constructor, weak_from_this is still empty and the event
  // does nothing, which is why AfterConstruction sets a new one.
  TBaseHierarchicalObject* self = this;
  return [weak, self](const TShellColumnId& pColumn) {
    if (std::shared_ptr<TInterfacedObject> alive = weak.lock())
      self->NotifyMetaDataUpdated(pColumn);
  };
}

std::shared_ptr<IMetaDataFormatter> TBaseHierarchicalObject::SelfFormatter() {
  // Asked for every cached cell: the formatter is one of this object's own
  // bases, so no run-time cast is needed to reach it.
  std::shared_ptr<TInterfacedObject> self = weak_from_this().lock();
  if (!self)
    return SharedSelf<IMetaDataFormatter>(); // raises: not shared-owned
  // The aliasing constructor shares the item's reference count but points at its formatter base,
  // so the result keeps the whole item alive.
  return std::shared_ptr<IMetaDataFormatter>(std::move(self),
                                             static_cast<IMetaDataFormatter*>(this));
}

// Sorts the columns into three kinds: numbers taken from GetPlainValue, dates turned into local
// date-times, and the rest as the formatted text. A column that is not one of the program's own
// gives an empty variant.
TVariant TBaseHierarchicalObject::GetMetaData(const TShellColumnId& pColumn) {
  TViewType viewType;
  if (!TryGetViewType(pColumn, viewType))
    return {};
  switch (viewType) {
  case TViewType::vt_Size:
  case TViewType::vt_Allocated:
  case TViewType::vt_Files:
  case TViewType::vt_Folders:
  case TViewType::vt_Attributes:
  case TViewType::vt_DirLevel:
  case TViewType::vt_Hardlinks:
  case TViewType::vt_PathLength:
  case TViewType::vt_DirLevelAbsolute:
  case TViewType::vt_VersionCount:
    // A number that is not known goes out as the marker cNoValue, not as Null; the reader has to
    // test for it.
    return TVariant::FromInt(GetPlainValue(pColumn));
  case TViewType::vt_LastChange:
  case TViewType::vt_LastAccess:
  case TViewType::vt_CreationDate: {
    TVellFileTime date(GetPlainValue(pColumn));
    // Both 0 and cNoValue stand for a missing date. They must be caught before the conversion,
    // which would turn them into a real-looking date.
    if (date.Date == 0 || date.Date == cNoValue)
      return TVariant::Null();
    return TVariant::FromDate(date.ToLocalDateTime());
  }
  default: {
    // A column without text gives an empty variant instead of an empty string, so the receiver can
    // tell that there is no value.
    std::string text = GetFormattedString(pColumn);
    return text.empty() ? TVariant() : TVariant::FromString(text);
  }
  }
}

std::string TBaseHierarchicalObject::GetFullPath() {
  return fName;
}

// Reads the access date on first use and keeps it in an atomic field. While no date is found the
// field stays 0, and the next call asks the cache again.
TVellFileTime TBaseHierarchicalObject::GetLastAccessDate() {
  int64_t access = fLastAccessDate.load(std::memory_order_relaxed);
  // Without a root there is nothing to query, so the stored 0 is returned. With one, the cache may
  // start a query if the root has rsQueryMetaData; otherwise it gives just what it already holds.
  if (access == 0 && GetRoot()) {
    TVariant value = GetMetaDataCache()->GetValue(Own(TViewType::vt_LastAccess), SelfFormatter(),
                                                  RootStateContains(TRootState::rsQueryMetaData));
    access = VariantToFileTime(value).Date;
  }
  // An access earlier than the last change is an artefact of the source
  // (access times off, copied files): show the change instead.
  if (access != 0 && TVellFileTime(access) < TVellFileTime(fLastChangeDate))
    access = fLastChangeDate;
  // Several threads may get here at once; they all store the same value.
  fLastAccessDate.store(access, std::memory_order_relaxed);
  // With a last change of 200, a stored access of 100 returns 200, while an access of 0 stays 0,
  // because a missing date is not replaced by the change.
  return TVellFileTime(access);
}

bool TBaseHierarchicalObject::IsFolder() {
  return (fAttributes & cDirectoryAttribute) != 0;
}

THierarchicalObjectType TBaseHierarchicalObject::GetObjectType() {
  return IsFolder() ? THierarchicalObjectType::htFolder : THierarchicalObjectType::htFile;
}

// Hands out a copy taken under the lock, because Dispose may clear the field on another thread.
// The result is null after Dispose, so callers test it and then work on their own copy.
std::shared_ptr<IHierarchicalRoot> TBaseHierarchicalObject::GetRoot() {
  std::lock_guard lock(fItemLock);
  return fRoot;
}

// Copies the plain fields first and the source's further columns last. SetName and SetValue are
// virtual, so a derived class can also keep its cached path and its own fields in step.
void TBaseHierarchicalObject::Assign(IHierarchicalBase& pSource) {
  fAttributes = pSource.GetAttributes();
  int64_t creation = pSource.GetPlainValue(Own(TViewType::vt_CreationDate));
  // An unknown creation date is stored as 0, the form in which this class keeps a missing date.
  fCreationDate = creation == cNoValue ? 0 : creation;
  fLastAccessDate.store(pSource.GetLastAccessDate().Date, std::memory_order_relaxed);
  fLastChangeDate = pSource.GetLastChangeDate().Date;
  SetName(pSource.GetObjectName());
  fSize = pSource.GetSize();
  fAllocated = pSource.GetAllocated();

  TMetaDataArray additional = pSource.GetAdditionalMetaData();
  // Leaving here lets a source without further columns do without IVariantMetaDataProvider; the
  // cast below matters just for sources that name some.
  if (additional.empty())
    return;
  auto* provider = dynamic_cast<IVariantMetaDataProvider*>(&pSource);
  if (!provider)
    throw EInvalidOperation("The source entry \"" + pSource.GetObjectName() +
                            "\" names further columns but cannot give their values");
  // These come after the plain fields, so a further column that is also a field, such as vt_Size,
  // replaces the value copied above.
  for (const TShellColumnId& column : additional)
    SetValue(column, provider->GetMetaData(column));
}

// May be called several times and from several threads: the exchange lets one caller through, and
// the others return at once, possibly before that caller has finished.
void TBaseHierarchicalObject::Dispose() {
  if (fDisposed.exchange(true, std::memory_order_acq_rel))
    return;
  // This may be the last reference to the root. Swapping it into a local lets the root's
  // destructor run after fItemLock has been given back, so no foreign code runs while the lock is
  // held.
  std::shared_ptr<IHierarchicalRoot> root;
  {
    std::lock_guard lock(fItemLock);
    root.swap(fRoot);
  } // the root is released outside the lock
  // The cache stays in place, disposed: it answers Null and drops stores, so
  // readers never meet a missing cache.
  if (std::shared_ptr<IMetaDataCache> cache = ExistingMetaDataCache())
    cache->Dispose();
}

// Returns the cache if there is one and null otherwise, without creating it. Code that just has to
// drop or end cached values uses this, so that renaming or disposing an item does not build a
// cache first.
std::shared_ptr<IMetaDataCache> TBaseHierarchicalObject::ExistingMetaDataCache() const {
  std::lock_guard lock(fItemLock);
  return fMetaDataCache;
}

// Creates the cache on first use and does not return null. Two threads may each build one; the
// first to store its cache wins, and the loser's is disposed.
std::shared_ptr<IMetaDataCache> TBaseHierarchicalObject::GetMetaDataCache() {
  if (std::shared_ptr<IMetaDataCache> cache = ExistingMetaDataCache())
    return cache;
  // Built before the lock is taken: GetMetaDataSupplier goes through GetRoot, which takes
  // fItemLock itself.
  std::shared_ptr<IMetaDataCache> created =
      TMetaDataCache::Create(GetMetaDataSupplier(), MakeUpdateEvent(), true);
  std::shared_ptr<IMetaDataCache> published;
  {
    // Dispose sets fDisposed before it takes this lock, and this method tests fDisposed after
    // leaving it. If Dispose gets the lock first, the test below sees the flag; if it comes
    // second, it finds the published cache. Either way the cache ends up disposed. Testing before
    // publishing would leave a gap between the two.
    std::lock_guard lock(fItemLock);
    if (!fMetaDataCache)
      fMetaDataCache = created;
    published = fMetaDataCache;
  }
  if (published != created) {
    created->Dispose(); // lost the race: the published cache is used
    return published;
  }
  // Made while Dispose ran: it must not start queries for a disposed item.
  if (fDisposed.load(std::memory_order_acquire))
    created->Dispose();
  return created;
}

// The root doubles as the supplier of lazy values. The result is null without a root, or when the
// root does not implement the interface.
std::shared_ptr<IMetaDataSupplier> TBaseHierarchicalObject::GetMetaDataSupplier() {
  return std::dynamic_pointer_cast<IMetaDataSupplier>(GetRoot());
}

// Puts the value into the cache, creating it if needed; the fields of the item are not touched.
// Derived classes handle the columns that are fields first and pass the rest on to here.
void TBaseHierarchicalObject::SetValue(const TShellColumnId& pColumn, const TVariant& pValue) {
  GetMetaDataCache()->SetValue(pColumn, pValue, -1);
}

// False once the item has lost its root, so a disposed item does not ask for queries.
bool TBaseHierarchicalObject::RootStateContains(TRootState pState) {
  std::shared_ptr<IHierarchicalRoot> root = GetRoot();
  return root && root->GetRootState().Contains(pState);
}

// Tells the root's observers that this item changed. They receive the item and the kind of change
// but not the column, which is why pColumn goes unused.
void TBaseHierarchicalObject::NotifyMetaDataUpdated(const TShellColumnId& pColumn) {
  (void)pColumn;
  // This test has to be first: while the constructor runs there is no shared owner, and SharedSelf
  // below would raise.
  if (IsConstructing())
    return;
  std::shared_ptr<IHierarchicalRoot> root = GetRoot();
  // The item may still hold a root that is already disposed; the token taken in the constructor
  // shows that without a cast for each notification.
  if (!root || (fRootDisposeToken && fRootDisposeToken->IsDisposed()))
    return;
  if (root->GetRootState().Contains(TRootState::rsUninitialized))
    return;
  auto observers =
      std::dynamic_pointer_cast<IObservable<std::shared_ptr<IHierarchicalObject>>>(root);
  if (observers)
    observers->NotifyObservers(SharedSelf<IHierarchicalObject>(), TElementOperation::tvoChanged);
}

// ---------------------------------------------------------------------------
// THierarchicalObject

THierarchicalObject::THierarchicalObject(std::shared_ptr<IHierarchicalRoot> pRoot)
    : TBaseHierarchicalObject(std::move(pRoot)) {
  // An item made without a source has no known size until SetValue, SetAll or Assign gives it one.
  fSize = cNoValue;
}

THierarchicalObject::THierarchicalObject(IHierarchicalBase& pSource,
                                         std::shared_ptr<IHierarchicalRoot> pRoot)
    : TBaseHierarchicalObject(std::move(pRoot)) {
  // Inside the constructor no change is reported: nobody knows the item yet.
  THierarchicalObject::Assign(pSource);
}

// Items have to be owned by a shared pointer, because the cache queries and notifications take
// references to the item itself. That is what these functions provide.
std::shared_ptr<THierarchicalObject>
THierarchicalObject::Create(std::shared_ptr<IHierarchicalRoot> pRoot) {
  return MakeConstructed<THierarchicalObject>(std::move(pRoot));
}

std::shared_ptr<THierarchicalObject>
THierarchicalObject::Create(IHierarchicalBase& pSource, std::shared_ptr<IHierarchicalRoot> pRoot) {
  return MakeConstructed<THierarchicalObject>(pSource, std::move(pRoot));
}

// The root's delimiter wins, since it knows its kind of path. Without a root or an answer from it,
// the form of the stored folder decides between "/" and "\".
std::string THierarchicalObject::PathDelimiter() {
  if (std::shared_ptr<IHierarchicalRoot> root = GetRoot()) {
    std::string delimiter = root->GetFormattedString(Own(TViewType::vt_PathDelimiter));
    if (!delimiter.empty())
      return delimiter;
  }
  return IsNativePath(fPath) ? "/" : "\\";
}

// Gives the folder the trailing delimiter that GetFullPath relies on when it joins folder and
// name. With the delimiter "\", "C:\Data" becomes "C:\Data\" and "C:\" stays as it is. An empty
// folder stays empty, as a lone delimiter would name a root.
std::string THierarchicalObject::JoinFolderPath(const std::string& pFolder) {
  if (pFolder.empty())
    return {};
  std::string delimiter;
  if (std::shared_ptr<IHierarchicalRoot> root = GetRoot())
    delimiter = root->GetFormattedString(Own(TViewType::vt_PathDelimiter));
  // The form of pFolder decides here and not that of fPath, as PathDelimiter does it, because
  // fPath still holds the old folder or none at this point.
  if (delimiter.empty())
    delimiter = IsNativePath(pFolder) ? "/" : "\\";
  if (pFolder.size() >= delimiter.size() &&
      pFolder.compare(pFolder.size() - delimiter.size(), delimiter.size(), delimiter) == 0)
    return pFolder;
  return pFolder + delimiter;
}

void THierarchicalObject::Assign(IHierarchicalBase& pSource) {
  // The folder goes first because the base class may copy vt_FullPath as a further column, which
  // sets folder, name and path together. Set afterwards, the folder would overwrite it and drop
  // the stored path.
  SetPath(JoinFolderPath(pSource.GetFormattedString(Own(TViewType::vt_PathWithoutName))));
  TBaseHierarchicalObject::Assign(pSource);
  fFiles = pSource.GetPlainValue(Own(TViewType::vt_Files));
}

// Asks the cache with querying switched on, whatever the root's rsQueryMetaData state says.
std::string THierarchicalObject::FormatCacheValue(const TShellColumnId& pColumn) {
  return FormatVariantForColumn(GetMetaDataCache()->GetValue(pColumn, SelfFormatter(), true),
                                pColumn);
}

// pNull is returned when the value is missing or is no number, so each caller picks whether that
// reads as 0 or as cNoValue.
int64_t THierarchicalObject::CacheValueAsInt64(const TShellColumnId& pColumn, bool pQueryIfMissing,
                                               int64_t pNull) {
  TVariant value = GetMetaDataCache()->GetValue(pColumn, SelfFormatter(), pQueryIfMissing);
  return VarToInt64Def(value, pNull);
}

// Answers the columns it can build from its fields and leaves the rest to the cache. A new column
// without a case here is therefore looked up in the cache.
std::string THierarchicalObject::GetFormattedString(const TShellColumnId& pColumn) {
  TViewType viewType;
  if (!TryGetViewType(pColumn, viewType)) {
    // The volume belongs to the root, so the root answers for its items. Without a root the cache
    // is tried.
    if (pColumn == RootVolumeColumn) {
      if (std::shared_ptr<IHierarchicalRoot> root = GetRoot())
        return root->GetFormattedString(pColumn);
    }
    return FormatCacheValue(pColumn);
  }
  // The date format is a process setting behind a lock: read for dates only,
  // not for every cell of a list or an export.
  const auto dateFormat = [] { return TSettingsProcessValues::GetItemDateFormat(); };
  switch (viewType) {
  case TViewType::vt_Name:
  case TViewType::vt_Title:
    return fName;
  case TViewType::vt_Size:
    return TSizeFormatHelper::FormatSize(ItemSizeFormat(), GetSize());
  case TViewType::vt_Allocated:
    return TSizeFormatHelper::FormatSize(ItemSizeFormat(), GetAllocated());
  case TViewType::vt_Files:
    // A count: formatted as a byte size it would read "5 KB" for 5000 files.
    return FormatThousands(static_cast<double>(GetFiles()), "");
  case TViewType::vt_Folders:
    return FormatThousands(static_cast<double>(GetPlainValue(pColumn)), "");
  case TViewType::vt_LastChange:
    return GetLastChangeDate().ToString(dateFormat());
  case TViewType::vt_LastAccess:
    return GetLastAccessDate().ToString(dateFormat());
  case TViewType::vt_CreationDate:
    return GetCreationDate().ToString(dateFormat());
  case TViewType::vt_Attributes:
    return TAttributesHelper::ToString(GetAttributes());
  case TViewType::vt_FileType:
    // Folders get a fixed text, so a folder named "data.txt" is not shown with the type of a text
    // file.
    if (GetObjectType() == THierarchicalObjectType::htFolder)
      return Translate("Folder");
    return GetMimeTypes()->GetFileType(GetFormattedString(Own(TViewType::vt_Extension)));
  case TViewType::vt_Extension:
    return TPath::ExtractFileExtension(fName);
  case TViewType::vt_CompressionRate:
    // The plain value is a share multiplied by RatioScale. For a size of 1000 with 750 allocated
    // it is a quarter of RatioScale, which comes out here as 25 percent.
    return FormatPercent(static_cast<double>(GetPlainValue(pColumn)) * 100.0 / RatioScale,
                         ItemSizeFormat().Decimals, true);
  case TViewType::vt_DirLevel:
  case TViewType::vt_PathLength:
  case TViewType::vt_DirLevelAbsolute:
    return FormatThousands(static_cast<double>(GetPlainValue(pColumn)), "");
  case TViewType::vt_OfficeLastSaveDate: {
    // A query starts just when the root has rsQueryMetaData; otherwise a date not yet in the cache
    // is formatted as the empty date.
    TVariant value = GetMetaDataCache()->GetValue(pColumn, SelfFormatter(),
                                                  RootStateContains(TRootState::rsQueryMetaData));
    return VariantToFileTime(value).ToString(dateFormat());
  }
  case TViewType::vt_LongHintText:
    // GetLongHint calls back into this method for its own columns. vt_LongHintText is not among
    // them, so the calls come to an end.
    return GetLongHint();
  case TViewType::vt_NameWithoutExtension:
    return TPath::RemoveFileExtension(fName);
  case TViewType::vt_ProtocolPrefix: {
    std::shared_ptr<IHierarchicalRoot> root = GetRoot();
    return root ? root->GetFormattedString(pColumn) : std::string();
  }
  case TViewType::vt_FullPath:
    return GetFullPath();
  case TViewType::vt_PathWithoutName:
    return GetPath();
  default:
    return FormatCacheValue(pColumn);
  }
}

// The numeric counterpart of GetFormattedString. What a missing value reads as depends on the
// column: some give 0, others cNoValue, and a view type without a case gives cNoValue without
// asking the cache.
int64_t THierarchicalObject::GetPlainValue(const TShellColumnId& pColumn) {
  TViewType viewType;
  if (!TryGetViewType(pColumn, viewType)) {
    if (pColumn == CompressionStateColumn)
      return GetCompressionStates();
    return CacheValueAsInt64(pColumn, true, 0);
  }
  switch (viewType) {
  case TViewType::vt_Size:
    return GetSize();
  case TViewType::vt_Allocated:
    return GetAllocated();
  case TViewType::vt_CDSize: {
    int64_t size = GetSize();
    // The marker for an unknown size must not be rounded, or it would turn into an ordinary
    // number. A known size of 5000 gives 6144, three sectors.
    return size == cNoValue ? cNoValue : RoundUpToMultiple(size, cCDSectorSize);
  }
  case TViewType::vt_Files:
    return GetFiles();
  // This class keeps no count of subfolders.
  case TViewType::vt_Folders:
    return 0;
  case TViewType::vt_LastChange:
    return GetLastChangeDate().Date;
  case TViewType::vt_LastAccess:
    return GetLastAccessDate().Date;
  case TViewType::vt_CreationDate:
    return GetCreationDate().Date;
  case TViewType::vt_Attributes:
    return TAttributesHelper::ToFileAttributes(GetAttributes());
  case TViewType::vt_CompressionRate: {
    int64_t size = GetSize();
    int64_t allocated = GetAllocated();
    // A size of 4000 with 1000 allocated gives 0.75 times RatioScale. When the allocated space
    // reaches or exceeds the size, as is usual for small files, the rate is 0 and not negative;
    // the test for 0 keeps the division defined.
    if (allocated < size && size != 0)
      return std::llround((1.0 - static_cast<double>(allocated) / static_cast<double>(size)) *
                          RatioScale);
    return 0;
  }
  case TViewType::vt_DirLevel: {
    std::shared_ptr<IHierarchicalRoot> root = GetRoot();
    if (!root)
      return 0;
    // Fetched once and used for both depths, so they are counted alike. An item whose path is as
    // deep as the root's gets level 0.
    std::string delimiter = PathDelimiter();
    return TPath::GetDepth(GetFullPath(), delimiter) - TPath::GetDepth(root->GetPath(), delimiter);
  }
  case TViewType::vt_AverageFileSize: {
    // Asked through the virtual GetPlainValue, so a derived class with its own file count is
    // respected. Counts below 1 are caught next, which also avoids a division by zero. 10 bytes in
    // 4 files is 2.5 and rounds to 3.
    int64_t files = GetPlainValue(Own(TViewType::vt_Files));
    if (files < 1)
      return 0;
    return std::llround(static_cast<double>(GetSize()) / static_cast<double>(files));
  }
  case TViewType::vt_CurrentDate:
    return TVellFileTime::Now().Date;
  case TViewType::vt_Hardlinks:
  case TViewType::vt_ADS:
    return CacheValueAsInt64(pColumn, true, 0);
  case TViewType::vt_OfficeLastSaveDate: {
    TVariant value = GetMetaDataCache()->GetValue(pColumn, SelfFormatter(),
                                                  RootStateContains(TRootState::rsQueryMetaData));
    return VariantToFileTime(value).Date;
  }
  case TViewType::vt_PathLength:
    return static_cast<int64_t>(CharCount(GetFullPath()));
  case TViewType::vt_DirLevelAbsolute:
    return TPath::GetDepth(GetFullPath(), PathDelimiter());
  case TViewType::vt_VersionCount:
    // Unlike the hard links above, a missing version count reads as cNoValue, so it can be told
    // from a count of 0.
    return CacheValueAsInt64(pColumn, true, cNoValue);
  case TViewType::vt_ErrorCode:
    // Reads the stored code without starting a query; 0 stands for no code.
    return CacheValueAsInt64(pColumn, false, 0);
  default:
    return cNoValue;
  }
}

// The text behind the pointer is const and is replaced as a whole. The lock therefore covers just
// the copy of the pointer, and the caller reads the text without it, even if the path is changed
// meanwhile.
std::shared_ptr<const std::string> THierarchicalObject::CachedFullPath() const {
  std::lock_guard lock(fItemLock);
  return fFullPath;
}

void THierarchicalObject::SetCachedFullPath(std::shared_ptr<const std::string> pPath) {
  {
    std::lock_guard lock(fItemLock);
    fFullPath.swap(pPath);
  } // the old text is released outside the lock
}

// Tries four sources in turn: the stored text, a path already in the metadata cache, the supplier,
// and last the item's own folder and name.
std::string THierarchicalObject::GetFullPath() {
  if (std::shared_ptr<const std::string> cached = CachedFullPath())
    return *cached;
  std::string path;
  // Uses an existing cache and does not query, so asking for the path neither creates a cache nor
  // starts a background query.
  if (std::shared_ptr<IMetaDataCache> cache = ExistingMetaDataCache())
    path = VariantToText(cache->GetValue(Own(TViewType::vt_FullPath), SelfFormatter(), false));
  if (path.empty()) {
    if (std::shared_ptr<IMetaDataSupplier> supplier = GetMetaDataSupplier()) {
      bool isFinal = true;
      path =
          VariantToText(supplier->GetValue(SelfFormatter(), Own(TViewType::vt_FullPath), isFinal));
    }
    // Without a supplier (no root), or when it has no answer, the item's own
    // folder and name are the path.
    if (path.empty())
      path = fPath + fName;
  }
  // An empty result is not stored, so the next call tries the sources again.
  if (!path.empty())
    SetCachedFullPath(std::make_shared<const std::string>(path));
  return path;
}

// The old name lives on in two places, the stored path text and the cached vt_FullPath, and both
// have to go. The new name is set first, so that a path rebuilt after that contains it.
void THierarchicalObject::SetName(const std::string& pName) {
  fName = pName;
  SetCachedFullPath(nullptr);
  if (std::shared_ptr<IMetaDataCache> cache = ExistingMetaDataCache())
    cache->Invalidate(Own(TViewType::vt_FullPath));
}

// Expects the folder with its trailing delimiter, as GetFullPath simply appends the name:
// "C:\Data\" and "a.txt" give "C:\Data\a.txt". Pass other texts through JoinFolderPath first.
void THierarchicalObject::SetPath(const std::string& pFolderPath) {
  fPath = pFolderPath;
  SetCachedFullPath(nullptr);
  if (std::shared_ptr<IMetaDataCache> cache = ExistingMetaDataCache())
    cache->Invalidate(Own(TViewType::vt_FullPath));
}

void THierarchicalObject::SetFullPath(const std::string& pFullPath) {
  // A text without a parent folder becomes the name as a whole, and the folder is then empty.
  std::string parent = ParentFolderOf(pFullPath);
  if (!parent.empty())
    fName = NameOfPath(pFullPath);
  else
    fName = pFullPath;
  // The folder keeps its trailing delimiter, as every other way of setting it does.
  fPath = JoinFolderPath(parent);
  // The given text is kept word for word, because folder and name need not add up to it: for a URL
  // whose last part is "a%20b" the name is "a b", while the full path must keep the escape.
  SetCachedFullPath(std::make_shared<const std::string>(pFullPath));
  if (std::shared_ptr<IMetaDataCache> cache = ExistingMetaDataCache())
    cache->Invalidate(Own(TViewType::vt_FullPath));
}

// Accepts attributes as letters or as a number. What cannot be read, an empty value included,
// gives cUnknownAttributes and not 0, which would claim that no attribute is set.
void THierarchicalObject::SetAttributesFrom(const TVariant& pValue) {
  switch (pValue.Kind()) {
  case TVariant::TKind::vkString:
    try {
      fAttributes = TAttributesHelper::FromString(pValue.AsString());
    } catch (const EConvertError&) {
      // Letters that are no attributes: the attributes are not known.
      fAttributes = cUnknownAttributes;
    }
    break;
  case TVariant::TKind::vkBoolean:
  case TVariant::TKind::vkInteger:
  case TVariant::TKind::vkUInt64:
  case TVariant::TKind::vkDouble: {
    int64_t number = VarToInt64Def(pValue, -1);
    // The range takes in both signed and unsigned 32-bit numbers, as the same bits may arrive
    // either way: -2147483648 and 2147483648 both end as 0x80000000. -1 marks a failed conversion,
    // so a real -1 also reads as unknown. Larger numbers would lose bits in the cast.
    if (number == -1 || number < INT32_MIN || number > UINT32_MAX)
      fAttributes = cUnknownAttributes;
    else
      fAttributes = static_cast<TAttributes>(static_cast<uint32_t>(number));
    break;
  }
  default:
    fAttributes = cUnknownAttributes;
    break;
  }
}

// Writes the columns that are fields into the item and reports the change once at the end; other
// columns go to the cache.
void THierarchicalObject::SetValue(const TShellColumnId& pColumn, const TVariant& pValue) {
  TViewType viewType;
  if (!TryGetViewType(pColumn, viewType)) {
    TBaseHierarchicalObject::SetValue(pColumn, pValue);
    return;
  }
  switch (viewType) {
  case TViewType::vt_Name:
    SetName(VariantToText(pValue));
    break;
  case TViewType::vt_PathWithoutName: {
    std::string folder = VariantToText(pValue);
    if (folder.empty())
      return; // an empty folder leaves the path as it is, and nothing changed
    SetPath(JoinFolderPath(folder));
    break;
  }
  case TViewType::vt_FullPath:
    SetFullPath(VariantToText(pValue));
    break;
  case TViewType::vt_Size:
    // Null or a text that is no number makes the size unknown instead of 0.
    fSize = VarToInt64Def(pValue, cNoValue);
    break;
  case TViewType::vt_Allocated:
    fAllocated = VarToInt64Def(pValue, cNoValue);
    break;
  case TViewType::vt_LastChange:
    fLastChangeDate = VariantToFileTime(pValue).Date;
    break;
  case TViewType::vt_LastAccess:
    fLastAccessDate.store(VariantToFileTime(pValue).Date, std::memory_order_relaxed);
    break;
  case TViewType::vt_CreationDate:
    fCreationDate = VariantToFileTime(pValue).Date;
    break;
  case TViewType::vt_Attributes:
    SetAttributesFrom(pValue);
    break;
  default:
    TBaseHierarchicalObject::SetValue(pColumn, pValue);
    // Returns without the notification below: the value went to the cache, which has its own
    // update event leading to NotifyMetaDataUpdated, and reporting it here too could announce the
    // change twice.
    return;
  }
  NotifyMetaDataUpdated(pColumn);
}

int64_t THierarchicalObject::GetFiles() const {
  // GetObjectType is not declared const although asking for the type changes nothing here; the
  // cast makes it callable. A file counts as 1, whatever fFiles holds.
  auto* self = const_cast<THierarchicalObject*>(this);
  return self->GetObjectType() == THierarchicalObjectType::htFile ? 1 : fFiles;
}

// Adds plainly to what is there. A null argument changes nothing.
void THierarchicalObject::Add(const std::shared_ptr<IBasicSizeData>& pOther) {
  if (!pOther)
    return;
  fAllocated += pOther->GetAllocated();
  fSize += pOther->GetSize();
}

// The reverse of Add: with the same values it restores the former sums.
void THierarchicalObject::Subtract(const std::shared_ptr<IBasicSizeData>& pOther) {
  if (!pOther)
    return;
  fAllocated -= pOther->GetAllocated();
  fSize -= pOther->GetSize();
}

// Sets both sums to one value. An item made without a source starts with cNoValue as its size, so
// a sum built with Add should begin with SetAll(0).
void THierarchicalObject::SetAll(int64_t pValue) {
  fSize = pValue;
  fAllocated = pValue;
}

// Null means that the path cannot be listed, either because no factory is registered or because no
// source supports it. Other exceptions reach the caller.
std::shared_ptr<IHierarchicalEnumerator>
THierarchicalObject::CreateEnumerator(THierarchicalEnumeratorFlags pFlags) {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  if (!container.IsRegistered<IHierarchicalEnumeratorFactory>())
    return nullptr;
  try {
    return container.Resolve<IHierarchicalEnumeratorFactory>()->CreateForPath(GetFullPath(), pFlags,
                                                                              true);
  } catch (const ENotSupportedException&) {
    return nullptr; // no source reads this path
  }
}

// Builds the tooltip in the order of the columns listed. The values come from the virtual
// GetFormattedString, so derived classes show their own answers.
std::string THierarchicalObject::GetLongHint() {
  static constexpr TViewType cHintColumns[] = {
      TViewType::vt_DisplayPath, TViewType::vt_Size,       TViewType::vt_FileType,
      TViewType::vt_LastChange,  TViewType::vt_LastAccess, TViewType::vt_CreationDate,
      TViewType::vt_Attributes,  TViewType::vt_Owner,      TViewType::vt_Permissions};
  std::string hint;
  for (TViewType viewType : cHintColumns) {
    TShellColumnId column = Own(viewType);
    hint += PaddedCaptionLine(TMetaDataColumnHelper::GetDescription(column),
                              GetFormattedString(column));
  }
  if (!hint.empty())
    hint.pop_back(); // the final line break
  return hint;
}

// Null when the root is gone or does not offer IRootOperations; callers have to test for it.
std::shared_ptr<IStream> THierarchicalObject::GetStream() {
  auto operations = std::dynamic_pointer_cast<IRootOperations>(GetRoot());
  if (!operations)
    return nullptr;
  return operations->OpenStream(SharedSelf<IHierarchicalObject>(), true);
}

// There are three outcomes: a usable item, an item with a root that carries an error, or a
// placeholder without a root. With pCheckExistance false nothing is verified, and the first is
// returned whenever a root can be made.
std::shared_ptr<IHierarchicalObject> THierarchicalObject::CreateHierarchicalObjectFromPath(
    const std::string& pFilePath, const std::shared_ptr<IScanRoots>& pRoots, bool pCheckExistance) {
  const std::string rootPath = TPath::GetTopmostRootpath(pFilePath);
  std::shared_ptr<IHierarchicalRoot> root;
  // Every error placeholder stands for the typed path, so the list shows the
  // path the user asked for with its error, not the root of its drive.
  try {
    // The root is made for the topmost part of the path and not for the path itself, so that items
    // on the same drive can share one.
    root = pRoots->CreateRootIfNotExists(rootPath, true);
  } catch (const ENotSupportedException& e) {
    return THierarchicalBaseDummy::CreateErrorItem(pFilePath, cErrorNotSupported, e.what());
  } catch (const EInvalidArgumentValue& e) {
    return THierarchicalBaseDummy::CreateErrorItem(pFilePath, cErrorNotSupported, e.what());
  } catch (const EAbort& e) {
    return THierarchicalBaseDummy::CreateErrorItem(pFilePath, cErrorProcessAborted, e.what());
  }
  if (!root)
    return THierarchicalBaseDummy::CreateErrorItem(pFilePath, cErrorNotSupported, {});

  auto operations = std::dynamic_pointer_cast<IRootOperations>(root);
  root->IncludeRootStates({TRootState::rsSingleItem});
  // This block runs once for a new root, as it clears the state it tests. If the root element
  // turns out not to be valid, rsQueryMetaData is taken away, and later checked calls for this
  // root end in the error item at the bottom while that state stays off.
  if (root->GetRootState().Contains(TRootState::rsUninitialized)) {
    root->ExcludeRootStates({TRootState::rsUninitialized});
    if (pCheckExistance && operations && !operations->CheckIfValid(root->GetRootElement()))
      root->ExcludeRootStates({TRootState::rsQueryMetaData});
  }

  if (!pCheckExistance || root->GetRootState().Contains(TRootState::rsQueryMetaData)) {
    std::shared_ptr<THierarchicalObject> item = Create(root);
    // Must come before CheckIfValid, which needs an item that already has its path.
    item->SetValue(Own(TViewType::vt_FullPath), TVariant::FromString(pFilePath));
    item->SetValue(Own(TViewType::vt_DisplayPath), TVariant::FromString(pFilePath));
    // The root is usable but the item is not. The item is still returned with its root and the
    // typed path, and carries the error text and code as columns.
    if (pCheckExistance && operations && !operations->CheckIfValid(item)) {
      item->SetValue(Own(TViewType::vt_Error),
                     TVariant::FromString(GetSystemErrorMessage(cErrorFileNotFound)));
      item->SetValue(Own(TViewType::vt_ErrorCode), TVariant::FromInt(cErrorFileNotFound));
    }
    return item;
  }
  // Reached when existence has to be checked but the root does not allow queries.
  return THierarchicalBaseDummy::CreateErrorItem(pFilePath, cErrorFileNotFound, {});
}

// ---------------------------------------------------------------------------
// THierarchicalBaseDummy

THierarchicalBaseDummy::THierarchicalBaseDummy(const std::string& pFullPath,
                                               const std::string& pErrorMessage,
                                               std::shared_ptr<IHierarchicalRoot> pRoot)
    : THierarchicalObject(std::move(pRoot)) {
  // In this constructor body the virtual GetMetaDataSupplier already resolves to this class, so
  // the cache is tied to the placeholder supplier and not to the root. Were the cache created in a
  // base constructor, it would get the root as its supplier.
  std::shared_ptr<IMetaDataCache> cache = GetMetaDataCache();
  cache->SetValue(Own(TViewType::vt_FullPath), TVariant::FromString(pFullPath), -1);
  // Set directly and not through SetName, which would invalidate the vt_FullPath value just
  // stored, the one place a placeholder keeps its path.
  fName = TPath::ExtractFileName(pFullPath);
  if (!pErrorMessage.empty())
    cache->SetValue(Own(TViewType::vt_Error), TVariant::FromString(pErrorMessage), -1);
}

std::shared_ptr<THierarchicalBaseDummy>
THierarchicalBaseDummy::Create(const std::string& pFullPath, const std::string& pErrorMessage,
                               std::shared_ptr<IHierarchicalRoot> pRoot) {
  return MakeConstructed<THierarchicalBaseDummy>(pFullPath, pErrorMessage, std::move(pRoot));
}

std::shared_ptr<THierarchicalBaseDummy>
THierarchicalBaseDummy::CreateErrorItem(const std::string& pFullPath, uint32_t pCode,
                                        const std::string& pMessage) {
  // Created without a root, so the two SetValue calls below find nobody to notify.
  std::shared_ptr<THierarchicalBaseDummy> item = Create(pFullPath, {}, nullptr);
  item->SetValue(Own(TViewType::vt_ErrorCode), TVariant::FromInt(pCode));
  // The caller's message wins; an empty one is replaced by the system's text for the code, so a
  // code of 2 without a message reads as the system's "file not found" text.
  item->SetValue(Own(TViewType::vt_Error),
                 TVariant::FromString(pMessage.empty() ? GetSystemErrorMessage(pCode) : pMessage));
  return item;
}

// Sizes and dates come from the cache as plain text too, without the formats the base class
// applies. What the cache does not hold is asked of the placeholder supplier.
std::string THierarchicalBaseDummy::GetFormattedString(const TShellColumnId& pColumn) {
  return VariantToText(GetMetaDataCache()->GetValue(pColumn, SelfFormatter(), true));
}

// Bypasses the base class, whose stored text and folder are not filled for a placeholder; the path
// comes from the cache, where the constructor put it.
std::string THierarchicalBaseDummy::GetFullPath() {
  return GetFormattedString(Own(TViewType::vt_FullPath));
}

std::shared_ptr<IMetaDataSupplier> THierarchicalBaseDummy::GetMetaDataSupplier() {
  return THierarchicalDummyMetaDataSupplier::Instance();
}

// Every value goes into the cache, which GetFormattedString reads. Size, attributes and name are
// also mirrored in the fields, because inherited code reads those: IsFolder, for one, tests
// fAttributes. As in the constructor, the name bypasses SetName so that the cached path survives.
void THierarchicalBaseDummy::SetValue(const TShellColumnId& pColumn, const TVariant& pValue) {
  if (pColumn == Own(TViewType::vt_Size))
    fSize = VarToInt64Def(pValue, cNoValue);
  else if (pColumn == Own(TViewType::vt_Attributes))
    SetAttributesFrom(pValue);
  else if (pColumn == Own(TViewType::vt_Name))
    fName = VariantToText(pValue);
  GetMetaDataCache()->SetValue(pColumn, pValue, -1);
}

// ---------------------------------------------------------------------------
// THierarchicalElementDummy

namespace {
// Because of noreturn, the methods below may end with this call although some of them have a
// return type.
[[noreturn]] void RaisePlaceholderCannot(std::string_view pOperation) {
  throw ENotImplemented("THierarchicalElementDummy." + std::string(pOperation) +
                        " is not implemented: a placeholder element has no tree");
}
} // namespace

std::shared_ptr<THierarchicalElementDummy>
THierarchicalElementDummy::Create(const std::string& pFullPath,
                                  std::shared_ptr<IHierarchicalRoot> pRoot) {
  return MakeConstructed<THierarchicalElementDummy>(pFullPath, std::string(), std::move(pRoot));
}

// Makes a new placeholder on each call, so compare parents by path and not by pointer. Walking
// upwards ends with null when a path has no parent folder.
std::shared_ptr<IHierarchicalElement> THierarchicalElementDummy::GetParent() {
  std::string parent = ParentFolderOf(GetFullPath());
  if (parent.empty())
    return nullptr;
  return Create(parent, GetRoot());
}

std::shared_ptr<IFuture<std::shared_ptr<TElementEnumerable>>>
THierarchicalElementDummy::GetEnumeratorFiltered(const TRecursionLevel&) {
  RaisePlaceholderCannot("GetEnumeratorFiltered");
}

void THierarchicalElementDummy::GetSubFolder(std::shared_ptr<IHierarchicalElement>&,
                                             const std::string&, bool, THierarchicalObjectTypes) {
  RaisePlaceholderCannot("GetSubFolder");
}

void THierarchicalElementDummy::ChangeFolderStatesInterlocked(TFolderStates, TFolderStates) {
  RaisePlaceholderCannot("ChangeFolderStatesInterlocked");
}

void THierarchicalElementDummy::AddSizes(const std::shared_ptr<IBasicSizeData>&) {
  RaisePlaceholderCannot("AddSizes");
}

void THierarchicalElementDummy::SubSizes(const std::shared_ptr<IBasicSizeData>&) {
  RaisePlaceholderCannot("SubSizes");
}

// ---------------------------------------------------------------------------
// THierarchicalDummyMetaDataSupplier

std::shared_ptr<IMetaDataSupplier> THierarchicalDummyMetaDataSupplier::Instance() {
  // Made once; the supplier has no state, so sharing it is safe. Never
  // destroyed: a pool thread that still ends a fill while the process exits
  // makes error entries after static destruction has begun.
  static const auto* const instance = new std::shared_ptr<IMetaDataSupplier>(
      std::make_shared<THierarchicalDummyMetaDataSupplier>());
  return *instance;
}

// Derives a few columns from the item's full path, which must already be set: a request for
// vt_FullPath itself ends in the exception at the bottom. pIsFinal is changed just where the
// answer is not final; otherwise it keeps the caller's value.
TVariant
THierarchicalDummyMetaDataSupplier::GetValue(const std::shared_ptr<IMetaDataFormatter>& pItem,
                                             const TShellColumnId& pColumn, bool& pIsFinal) {
  // These columns may have nothing to tell, such as an item without an error, so they answer Null
  // and not the exception below.
  if (pColumn == ItemIdListColumn || pColumn == Own(TViewType::vt_Error) ||
      pColumn == Own(TViewType::vt_LastAccess)) {
    pIsFinal = false;
    return TVariant::Null();
  }
  auto fullPath = [&pItem] { return pItem->GetFormattedString(Own(TViewType::vt_FullPath)); };
  auto decoded = [](const std::string& pPath) {
    return TPathUtils::IsURL(pPath) ? UrlDecode(pPath) : pPath;
  };
  if (pColumn == Own(TViewType::vt_PathWithoutName))
    return TVariant::FromString(ParentFolderOf(fullPath()));
  if (pColumn == Own(TViewType::vt_DisplayPathWithoutName)) {
    pIsFinal = false;
    // Goes through the item and not straight to ParentFolderOf, so a folder set by SetValue is
    // used if there is one. Otherwise the request comes back to the branch above, which needs just
    // the full path, so the calls end.
    return TVariant::FromString(
        decoded(pItem->GetFormattedString(Own(TViewType::vt_PathWithoutName))));
  }
  if (pColumn == Own(TViewType::vt_DisplayPath)) {
    pIsFinal = false;
    return TVariant::FromString(decoded(fullPath()));
  }
  if (pColumn == Own(TViewType::vt_Name))
    return TVariant::FromString(NameOfPath(fullPath()));
  // A placeholder has no source for other columns; whoever shows one has to store its value with
  // SetValue beforehand.
  throw EInvalidOperation("Querying meta data for a dummy object is not possible. Use "
                          "IViewTypeSetter instead to define a result for viewtype" +
                          TMetaDataColumnHelper::GetDescription(pColumn));
}

// Finds the icon index for the normal and the selected image. Without a root it returns false and
// leaves pImageIndex untouched; for other image kinds it sets -1 and returns false.
bool THierarchicalObject::GetImage(TImageKind pImageKind, int pLongestEdge, int& pImageIndex) {
  (void)pLongestEdge; // one icon size until the user interface installs its lists
  if (!GetRoot())
    return false;
  if (pImageKind != TImageKind::ikNormal && pImageKind != TImageKind::ikSelected) {
    pImageIndex = -1;
    return false;
  }
  TVariant value = GetMetaDataCache()->GetValue(Own(TViewType::vt_ImageIndex), SelfFormatter(),
                                                RootStateContains(TRootState::rsQueryMetaData));
  // Without a value in the cache the system's icon index is used for now. The method still returns
  // true if the cached value is no number, with -1 as the index.
  pImageIndex = value.IsEmptyOrNull()
                    ? TDSMIntermediateValueSupplier::GetSystemImageIndex(SelfFormatter())
                    : VarToIntDef(value, -1);
  return true;
}

} // namespace norvane
